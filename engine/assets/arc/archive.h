// assets/arc/archive.h: the games' packed archives (ARC in its per-game index
// layouts, DAT, AWD, AWF): opening and indexing, name lookup, and the
// reference-counted entry data with its release cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/alloc.h"
#include "core/error.h"
#include "rows/game_descriptor.h"
#include "core/log.h"
#include "files/file.h"

namespace kz3 {

enum class ArchiveKind : uint8_t { Arc = 0, Dat = 1, Awd = 2, Awf = 3 };

// ArchiveOpenFlags bits.
inline constexpr uint32_t kArchiveStoredRaw = 2;     // ARC/DAT data used as stored
inline constexpr uint32_t kArchiveReleaseCache = 4;  // keep 16 released entries
inline constexpr uint32_t kArchiveStereo = 8;        // raw PCM is stereo
inline constexpr uint32_t kArchiveLenientEnd = 16;   // bit stream may end in zero bits

inline constexpr uint32_t kArchiveMaxEntries = 100000;
inline constexpr uint32_t kArchiveCacheCapacity = 16;
inline constexpr uint16_t kAudioFormatPcm = 1;
inline constexpr uint16_t kAudioFormatMp3 = 0x55;

enum class ArchiveFileOp : uint32_t { Open = 0, Seek = 1, Read = 3, Close = 6 };

// Tag 0: a failed file operation; tag 1: a failed metadata read; tag 2: an
// archive message of the given sub-kind.
struct ArchiveDiagnostic {
  uint8_t tag = 0;
  uint8_t sub_kind = 0;
  // tag 0
  const char* message = nullptr;
  uint64_t message_len = 0;
  ArchiveFileOp op = ArchiveFileOp::Open;
  int32_t err = 0;
  uint16_t line = 0;
  // tag 1
  Error error = Error::None;
  // tag 2
  const char* name = nullptr;
  uint64_t name_len = 0;
  uint64_t file_size = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t value = 0;  // count (3), AWD type (1), entry number (5)
  // sub-kind 7: the name of the index table the layout needs and lacks
  bool dat = false;    // sub-kind 3
};

struct ArchiveDiagHook {
  void* ctx = nullptr;
  Error (*fn)(void* ctx, const ArchiveDiagnostic& d) = nullptr;
};

// Prints one line per diagnostic; ctx is the engine's LogConsole.
Error arc_diag_report(void* console, const ArchiveDiagnostic& d);

// The constants of the scrambled index layouts, which the games' data fix.
// Without them, archives in those layouts cannot be opened.
struct ArchiveGameTables {
  const uint8_t* selvarinth2_dl_substitution = nullptr;  // Substituted39: 256 bytes
  const uint8_t* morivanta_permutation = nullptr;        // Permuted20: 20 positions
  uint8_t morivanta_key_mul = 0;
  uint8_t morivanta_key_add = 0;
};

// morivanta's index permutation and key steps are not known: none, so its
// ARC archives are refused at open with a line naming the missing table
// (its DAT archives, whose layout every game shares, open as usual).
inline constexpr const ArchiveGameTables* kMorivantaArcTables = nullptr;

// Owned by the caller; outlives every archive opened with it.
struct ArchiveIo {
  FileAccessContext* fac = nullptr;  // allocator and last_errno
  ArchiveDiagHook diag{};
  const FileHookTable* hooks = nullptr;
  const ArchiveGameTables* game_tables = nullptr;
};

struct ArchiveMetadata {
  uint64_t file_size = 0;
  uint32_t count = 0;
  uint32_t index_start = 0;
  uint32_t entry_size = 0;
  uint32_t name_width = 0;
  uint32_t offset_key = 0;
  uint32_t size_key = 0;
  uint32_t offset_pos = 0;
  uint32_t size_pos = 0;
  uint32_t name_pos = 0;
  uint32_t type_pos = 0;
  uint32_t extra1_pos = 0;
  uint32_t extra2_pos = 0;
  uint32_t fixed_layout = 0;
  ArchiveKind kind = ArchiveKind::Arc;
  uint8_t name_key = 0;
  Error error = Error::None;
};

struct ArchiveHandle;

struct ArchiveEntry {
  const char* name = nullptr;  // UTF-8, upper-cased, NUL-terminated
  uint8_t* data = nullptr;
  uint64_t data_cap = 0;  // allocation size; 0 when borrowed or empty
  uint32_t name_len = 0;
  uint32_t newer = 0;  // release-cache links (entry indexes)
  uint32_t older = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t loaded_size = 0;
  uint32_t extra1 = 0;  // audio archives: loop start
  uint32_t extra2 = 0;  // audio archives: loop end
  uint16_t type = 0;    // audio archives: format tag
  uint16_t refs = 0;
  uint8_t has_newer = 0;
  uint8_t has_older = 0;
  uint8_t borrowed = 0;
  uint8_t cached = 0;
  uint8_t read_failed = 0;
};

// One slot of an archive's name table: a short name in place, or a longer
// one's hash and place in the name block, and the entry's index.
struct alignas(16) ArchiveNameSlot {
  uint64_t lo = 0;
  uint64_t hi = 0;
};

// The handle of one entry's data: archive-backed (one per entry, made at
// open) or standalone (a loose file, freed with its last reference; its
// allocator, buffer, diagnostic hook and name copy live beside it).
struct ArchiveData {
  ArchiveEntry* entry = nullptr;
  ArchiveHandle* archive = nullptr;
  uint64_t index = 0;
  uint8_t owned = 0;
};

// Reads stored bytes in place of the archive's file (it may also serve
// offsets past the archive's size). BufferedReadFailed marks the entry.
struct ArchiveReadCallback {
  void* ctx = nullptr;
  Result<OwnedBytes> (*read)(void* ctx, uint64_t offset, uint32_t size) = nullptr;
};

struct ArchiveReleaseCache {
  uint32_t newest = 0;
  uint32_t oldest = 0;
  uint8_t has_newest = 0;
  uint8_t has_oldest = 0;
  uint32_t count = 0;
  uint32_t capacity = 0;
};

// The index arrays are owned through the archive's allocator and freed with
// the record; the entries' data is freed by its references (data.cpp).
struct ArchiveHandle {
  const ArchiveIo* io = nullptr;
  Allocator allocator{};
  ArchiveMetadata meta{};
  OwnedArray<ArchiveEntry> entries;
  uint64_t count = 0;
  OwnedBytes names;  // every entry name, NUL-terminated
  OwnedArray<ArchiveNameSlot> name_map;  // open addressing (name_table.cpp)
  uint64_t name_map_mask = 0;
  ArchiveReleaseCache cache{};
  uint32_t flags = 0;
  GameId game = GameId::QueltoAnim;
  FILE* file = nullptr;
  OwnedArray<ArchiveData> handles;
  const uint8_t* memory = nullptr;  // memory-resident image
  uint64_t memory_size = 0;
  uint8_t memory_resident = 0;
  ArchiveReadCallback read_cb{};
  uint8_t has_read_cb = 0;
  uint8_t open_option = 0;
  // References held by callers (not by the cache). While any is held a
  // close only marks the archive; the last release then frees it.
  uint64_t held = 0;
  uint8_t close_pending = 0;
  // Set when an entry first gets data of its own; until then the release
  // has no entry to free.
  uint8_t entries_own_data = 0;
};

// The kind an archive's path names: by its extension, without regard to
// case. No '.' answers MissingExtension.
Result<ArchiveKind> archive_kind_of(std::string_view path);

// Opens the archive file through the io's hooks; the path is used up to its
// first NUL.
Result<ArchiveHandle*> archive_open(const ArchiveIo& io, std::string_view path,
                                    GameId game, uint32_t flags);
// An archive whose whole image is already in memory (the caller keeps it
// alive until the archive is closed). `name` gives the kind by extension.
// Entries point into the image and are used as stored.
Result<ArchiveHandle*> archive_open_memory(const ArchiveIo& io,
                                           std::string_view name,
                                           std::span<const uint8_t> image,
                                           GameId game, uint32_t flags);
void archive_set_read_callback(ArchiveHandle& a, ArchiveReadCallback cb);

// Frees the archive, or, while callers still hold entries, drops the
// release cache and frees it with the last release.
Error archive_close(ArchiveHandle* a);

// The index of the entry with this name (upper-cased, as stored).
bool archive_find_index(const ArchiveHandle& a, std::string_view upper_name,
                        uint64_t* index);
// An entry's handle; it is made here (the same record every time), not at
// open, where making 10^5 of them would cost as much as reading the index.
inline ArchiveData* archive_data_at(ArchiveHandle& a, uint64_t index) {
  if (index >= a.count) return nullptr;
  return new (&a.handles[index]) ArchiveData{&a.entries[index], &a, index, 0};
}

// Reads an entry's stored bytes from the archive's file.
Result<OwnedBytes> archive_read_at(ArchiveHandle& a, uint64_t offset,
                                   uint32_t size);

Error archive_data_load(ArchiveData* d);
Error archive_data_release(ArchiveData* d);
Error archive_cache_touch(ArchiveHandle& a, uint64_t index);
Error archive_data_decode(ArchiveHandle& a, ArchiveEntry& e);

// Standalone data: a copy of the bytes (NUL after them), one reference.
Result<ArchiveData*> archive_data_from_memory(Allocator a,
                                              std::span<const uint8_t> bytes,
                                              ArchiveDiagHook diag);
Result<ArchiveData*> archive_data_from_memory_named(
    Allocator a, std::span<const uint8_t> bytes, std::string_view name,
    ArchiveDiagHook diag);
// Standalone data around bytes already loaded (owned from now on); the
// entry is named "<none>".
Result<ArchiveData*> audio_stream_create(OwnedBytes bytes, ArchiveDiagHook diag);
// The same under a name of its own (a loose file keeps its file name).
Result<ArchiveData*> archive_data_adopt_named(OwnedBytes bytes,
                                              std::string_view name,
                                              ArchiveDiagHook diag);

inline std::span<const uint8_t> archive_data_bytes(const ArchiveData& d) {
  return {d.entry->data, d.entry->loaded_size};
}
inline std::string_view archive_data_name(const ArchiveData& d) {
  return {d.entry->name, d.entry->name_len};
}

// The bit-stream LZ (ArcEntryCodec::BitStream).
Result<OwnedBytes> archive_bitstream_decode(Allocator a,
                                            std::span<const uint8_t> in,
                                            bool lenient_end);

}  // namespace kz3
