// classic_containers.h: the classic data set's container index. The folder
// scan walks the game folder, maps every loose file by its upper-cased name
// and hands the files that may be containers (disk images and packed data
// files) to the probe, which recognises the layout and lists the members.
// Also the readers that the file lookup builds on: FAT12 cluster chains, the
// two bit-stream LZSS decoders, files joined from segments and the hashed
// archive's header.
//
// Every file is reached beneath the game folder's handle, never through a
// link: subfolders are opened from their parent's handle, and the host file
// map and the container list keep paths relative to the game folder.
#pragma once

#include <sys/types.h>

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/alloc.h"
#include "core/error.h"
#include "runtimes/classic/containers/classic_keys.h"

namespace kz3 {

// A growable array owned through an Allocator. It grows by half its
// capacity plus 8 elements; a failed growth leaves it as it was.
template <class T>
class ClassicArray {
 public:
  explicit ClassicArray(Allocator a = {}) : a_(a) {}
  ClassicArray(ClassicArray&& o) noexcept
      : a_(o.a_),
        p_(std::exchange(o.p_, nullptr)),
        n_(std::exchange(o.n_, 0)),
        cap_(std::exchange(o.cap_, 0)) {}
  ClassicArray& operator=(ClassicArray&& o) noexcept {
    if (this != &o) {
      reset();
      a_ = o.a_;
      p_ = std::exchange(o.p_, nullptr);
      n_ = std::exchange(o.n_, 0);
      cap_ = std::exchange(o.cap_, 0);
    }
    return *this;
  }
  ClassicArray(const ClassicArray&) = delete;
  ClassicArray& operator=(const ClassicArray&) = delete;
  ~ClassicArray() { reset(); }

  Error push_back(T&& v) {
    if (n_ == cap_) {
      if (Error e = grow(n_ + 1); e != Error::None) return e;
    }
    new (&p_[n_]) T(std::move(v));
    ++n_;
    return Error::None;
  }
  Error push_back(const T& v) requires std::is_trivially_copyable_v<T> {
    T copy = v;
    return push_back(std::move(copy));
  }
  // Moves every element of `front` before the first element, in its order;
  // `front` is left empty. On OutOfMemory both arrays are as they were.
  Error prepend(ClassicArray&& front) {
    if (front.n_ == 0) return Error::None;
    if (n_ + front.n_ > cap_) {
      if (Error e = grow(n_ + front.n_); e != Error::None) return e;
    }
    for (size_t i = n_; i-- > 0;) {
      new (&p_[i + front.n_]) T(std::move(p_[i]));
      p_[i].~T();
    }
    for (size_t i = 0; i < front.n_; ++i) new (&p_[i]) T(std::move(front.p_[i]));
    n_ += front.n_;
    front.reset();
    return Error::None;
  }
  void reset() {
    if (p_) {
      for (size_t i = n_; i-- > 0;) p_[i].~T();
      allocator_free(a_, p_, cap_ * sizeof(T), alignof(T));
    }
    p_ = nullptr;
    n_ = cap_ = 0;
  }

  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  T& operator[](size_t i) { return p_[i]; }
  const T& operator[](size_t i) const { return p_[i]; }
  T* begin() { return p_; }
  T* end() { return p_ + n_; }
  const T* begin() const { return p_; }
  const T* end() const { return p_ + n_; }
  std::span<T> span() { return {p_, n_}; }
  std::span<const T> span() const { return {p_, n_}; }
  Allocator allocator() const { return a_; }

 private:
  Error grow(size_t need) {
    size_t cap = cap_;
    while (cap < need) {
      const size_t step = cap / 2 + 8;
      if (step > SIZE_MAX / sizeof(T) - cap) return Error::OutOfMemory;
      cap += step;
    }
    auto* q = static_cast<T*>(allocator_alloc(a_, cap * sizeof(T), alignof(T)));
    if (!q) return Error::OutOfMemory;
    for (size_t i = 0; i < n_; ++i) {
      new (&q[i]) T(std::move(p_[i]));
      p_[i].~T();
    }
    if (p_) allocator_free(a_, p_, cap_ * sizeof(T), alignof(T));
    p_ = q;
    cap_ = cap;
    return Error::None;
  }

  Allocator a_{};
  T* p_ = nullptr;
  size_t n_ = 0;
  size_t cap_ = 0;
};

// --- Records ------------------------------------------------------------

// The layout of a recognised container. Readers look only at its low four
// bits (classic_container_kind).
enum class ClassicContainerKind : uint8_t {
  LooseMdata = 0,      // "mdataX" data file; location = byte offset
  NamedIndex = 1,      // "kz3disk.asm" or FM Towns CD-ROM data file
  PositionIndex = 2,   // 20-byte index scrambled by position
  CountedIndex = 3,    // counted 19-byte plain index
  BlockImage = 4,      // 8 KiB blocks; location = block x 8,192 + offset
  FatImage = 5,        // FAT12 floppy; location = first cluster, plus skip
  SeededIndex = 6,     // seeded, rotated 20-byte index
  ChainedHeaders = 7,  // chained 16-byte headers
  SignedArchive = 8,   // begins with the "MORIVANT.ARC" signature
};

// How a member's stored bytes become its contents.
enum class ClassicCompression : uint8_t {
  Stored = 0,
  Lzss4k = 1,  // bit-stream LZSS, 4,096-byte window, over all stored bytes
  Marker = 2,  // first byte "N": stored; "P": 2,048-byte window LZSS; else stored
};

struct ClassicContainer {
  OwnedBytes path;  // relative to the game folder, with a NUL after it
  ClassicContainerKind kind = ClassicContainerKind::LooseMdata;
};

inline uint8_t classic_container_kind(const ClassicContainer& c) {
  return static_cast<uint8_t>(c.kind) & 0x0F;
}

struct ClassicMember {
  OwnedBytes name;         // a to z upper-cased, at most 16 bytes, NUL after it
  uint64_t container = 0;  // index in the container list
  uint32_t location = 0;   // by the container's kind (above)
  uint32_t size = 0;       // bytes as stored in the container
  uint32_t skip = 0;       // bytes skipped at the start of the cluster chain (kind 5)
  ClassicCompression compression = ClassicCompression::Stored;
};

inline constexpr size_t kClassicMemberNameMax = 16;

// A loose file of the game folder: its upper-cased name and its path
// relative to the game folder (each with a NUL after it).
struct ClassicHostFile {
  OwnedBytes name;
  OwnedBytes path;
};

// Upper-cased loose-file names to paths; the first file inserted under a
// name keeps it. Walks in the order of insertion.
class ClassicFileMap {
 public:
  explicit ClassicFileMap(Allocator a = {}) : files_(a) {}
  // Keeps `name` and `path` when the name is new (answers true); otherwise
  // frees both (answers false).
  Result<bool> insert(OwnedBytes name, OwnedBytes path);
  // The path of a name, compared on at most its first 256 bytes; null
  // when the map has none.
  const OwnedBytes* find(std::string_view name) const;
  std::span<const ClassicHostFile> files() const { return files_.span(); }
  size_t size() const { return files_.size(); }

 private:
  size_t slot_of(std::string_view name) const;
  Error rehash(size_t slots);

  ClassicArray<ClassicHostFile> files_;
  OwnedArray<uint32_t> slots_;  // index + 1 into files_; 0 is empty
};

inline constexpr size_t kClassicNameLookupMax = 256;

// --- How files are reached ------------------------------------------------

// One entry of a folder listing; `type` is the DT_* value the listing
// gives (DT_UNKNOWN when it gives none).
using ClassicListEntryFn = Error (*)(void* ctx, std::string_view name, uint8_t type);

// What the scan and the readers open and list, every slot required: tests
// count opens, fail them, or list folders without entry types.
struct ClassicFileOps {
  void* ctx = nullptr;
  // A regular file beneath a folder handle, no link followed (the default
  // is file_open_regular_at).
  Result<int> (*open_file)(void* ctx, int dir_fd, std::string_view name) = nullptr;
  // A folder beneath a folder handle, no link followed.
  Result<int> (*open_folder)(void* ctx, int dir_fd, std::string_view name) = nullptr;
  // Calls `entry` for each entry of an open folder ("." and ".." among
  // them), in the order the system lists them; answers a listing error or
  // the first error `entry` answers.
  Error (*list)(void* ctx, int dir_fd, ClassicListEntryFn entry, void* entry_ctx) = nullptr;
};

extern const ClassicFileOps kClassicFileOps;

// A folder handle and the operations that open files beneath it.
struct ClassicFolder {
  int fd = -1;
  const ClassicFileOps* files = &kClassicFileOps;
};

// Opens a path relative to the folder ("SUB/FILE.DAT"): each folder on the
// way from its parent's handle, then the file, none through a link.
Result<int> classic_open_beneath(const ClassicFolder& folder, std::string_view path);

// --- Segmented files and volume sets --------------------------------------------

// A logical file held by segment files: segment i holds logical bytes
// starts[i] to starts[i] + lengths[i] - 1 from byte 0 of paths[i] (relative
// to the game folder), segments in increasing order.
struct ClassicJoinedFile {
  explicit ClassicJoinedFile(Allocator a = {}) : paths(a), starts(a), lengths(a) {}
  ClassicArray<OwnedBytes> paths;
  ClassicArray<uint64_t> starts;
  ClassicArray<uint64_t> lengths;
};

// The system archive: segments as above whose logical bytes begin at
// bases[i] in their files, and the tables its header holds.
struct ClassicHashedArchive {
  explicit ClassicHashedArchive(Allocator a = {}) : paths(a), starts(a), bases(a), lengths(a) {}
  ClassicArray<OwnedBytes> paths;
  ClassicArray<uint64_t> starts;
  ClassicArray<uint64_t> bases;
  ClassicArray<uint64_t> lengths;
  OwnedArray<uint16_t> name_hashes;  // one per entry, in entry order
  OwnedBytes entries;                // 6 bytes per entry
  std::array<uint8_t, 256> hash_table{};
};

// A file of a volume set: where its bytes lie in the joined volumes.
struct ClassicVolumeMember {
  OwnedBytes name;  // upper-cased, NUL after it
  uint64_t location = 0;
  uint32_t size = 0;
  ClassicCompression compression = ClassicCompression::Stored;
};

// Numbered volumes of one stem (NAME.000, NAME.001, ...) read as one stream,
// and the files found in it.
struct ClassicVolumeSet {
  explicit ClassicVolumeSet(Allocator a = {}) : segments(a), members(a) {}
  ClassicJoinedFile segments;
  ClassicArray<ClassicVolumeMember> members;
};

// --- The data set's head --------------------------------------------------

// The loader's file view: the scan fills the head, the loader the rest.
struct ClassicDataSet {
  Allocator allocator{};
  OwnedBytes game_folder;  // absolute, with a NUL after it
  ClassicArray<ClassicContainer> containers;
  ClassicArray<ClassicMember> members;
  ClassicFileMap host_files;
  // How files are opened and listed, and the key bytes of the scrambled
  // indexes: the real ones unless a test gives others.
  const ClassicFileOps* files = &kClassicFileOps;
  ClassicKeys keys = kClassicKeys;

  // The loader's part: the game folder's handle (every later read opens
  // its file beneath it; owned, -1 before the load), the hashed system
  // archive, the volume sets, and the flag that MAIN.HMS stands in for
  // MAIN.MES.
  int folder_fd = -1;
  ClassicHashedArchive archive;
  uint8_t archive_present = 0;
  ClassicArray<ClassicVolumeSet> volume_sets;
  uint8_t hangul = 0;
};

// Starts an empty data set for a game folder (an absolute path, else
// "InvalidPath"); `files` null takes kClassicFileOps, a table with an empty
// slot is refused ("InvalidArgument").
Error classic_data_set_init(ClassicDataSet* ds, Allocator a, std::string_view game_folder,
                            const ClassicFileOps* files = nullptr);

// --- The scan and the probe -------------------------------------------------

// Scans an absolute folder with the given depth (the loader: the game folder
// and 0). Its entries are taken in byte order of their names; subfolders
// are scanned depth first, down to four levels below the game folder, and
// a folder named "alts" (any case) is passed over. A missing folder, or one
// that is not a folder, holds nothing. Listing errors and OutOfMemory are
// answered; a file that fails its probe is left out.
Error classic_scan_folder(ClassicDataSet& ds, std::string_view folder, uint32_t depth);

// Whether a file of this name may be a container.
bool classic_is_candidate(std::string_view name);

struct ClassicProbeResult {
  Error error = Error::None;
  bool recognised = false;
};

// Probes the file `name` beneath `dir_fd`, recorded as `path` (relative to
// the game folder) when a layout accepts it. What a failing probe appended
// stays.
ClassicProbeResult classic_probe_container(ClassicDataSet& ds, int dir_fd, std::string_view name,
                                           std::string_view path);

// --- FAT12 images -------------------------------------------------------------

inline constexpr uint64_t kClassicFatImageSize = 1261568;

// The six boot-sector fields that are read, with the PC-98 2HD defaults.
struct ClassicFatLayout {
  uint32_t bytes_per_sector = 1024;
  uint32_t sectors_per_cluster = 1;
  uint32_t reserved_sectors = 1;
  uint32_t fat_count = 2;
  uint32_t root_entries = 192;
  uint32_t sectors_per_fat = 2;
};

struct ClassicFatGeometry {
  uint64_t fat_offset = 0;
  uint64_t fat_length = 0;
  uint64_t root_offset = 0;
  uint64_t root_length = 0;
  uint64_t data_start = 0;
  uint32_t cluster_size = 0;
  bool fat_usable = false;  // FAT of 1 to 65,536 bytes and clusters not empty
};

// The boot sector's fields when every one is in range, else all six
// defaults; fewer than 24 bytes give the defaults.
ClassicFatLayout classic_fat_layout(std::span<const uint8_t> boot);
ClassicFatGeometry classic_fat_geometry(const ClassicFatLayout& l);

// One probe's view of a FAT12 image; the FAT is read once, when first
// needed, and kept for every folder and ".DAT" file of the image. Each
// folder is walked once, however many entries name its first cluster.
struct ClassicFatImage {
  int fd = -1;
  ClassicFatGeometry geometry{};
  uint64_t container = 0;
  OwnedBytes fat;
  uint8_t fat_state = 0;  // 0 not read yet, 1 read, 2 came up short
  std::bitset<4096> walked;  // first clusters of the folders walked
};

// Lists the files of a directory's bytes (32-byte entries) and, below four
// levels at most, of its folders, each folder once (the first entry that
// names it); the members of "mdataX" files found on the image too. Read
// errors and OutOfMemory are answered; what was listed before stays.
Error classic_fat_walk_directory(ClassicDataSet& ds, ClassicFatImage& image,
                                 std::span<const uint8_t> dir, uint32_t depth);

// Reads a cluster chain into `out` from its first cluster, past `skip`
// bytes: at most out.size() bytes and 4,096 clusters. Answers the bytes
// read; a chain or file that ends early gives fewer.
Result<size_t> classic_fat_read_chain(int fd, std::span<const uint8_t> fat, uint64_t data_start,
                                      uint32_t cluster_size, uint32_t first_cluster, uint32_t skip,
                                      std::span<uint8_t> out);

// --- Scrambled indexes ----------------------------------------------------

// An "mdataX" index in place: the running XOR undone and the first byte
// recovered with the five keys; `loose` (not on a disk image) lets the
// first-name repair know A1.C5.
void classic_mdata_unscramble(std::span<uint8_t> index, const std::array<uint8_t, 5>& keys,
                              bool loose);
// An index scrambled by position, byte i counted from the index's start.
void classic_position_unscramble(std::span<uint8_t> index, uint8_t key);

// --- Bit-stream LZSS ------------------------------------------------------------

// Decoding stops once the output holds this many bytes; a copy in progress
// is finished, so up to 16 bytes more can come out.
inline constexpr size_t kClassicLzssCap = 2097152;

// 4,096-byte window, first write position 1, position 0 ends the stream.
Result<OwnedBytes> classic_lzss4k_decode(Allocator a, std::span<const uint8_t> in);
// 2,048-byte window, first write position 2,031, no end mark.
Result<OwnedBytes> classic_lzss2k_decode(Allocator a, std::span<const uint8_t> in);

// --- Reading segmented files and the hashed archive ------------------------------

inline constexpr uint32_t kClassicArchiveCountMin = 16;
inline constexpr uint32_t kClassicArchiveCountMax = 8192;

// Fill all of `out` from the logical bytes at `offset`; each segment file
// is opened and closed again. A range not wholly inside the segments, or a
// segment file shorter than its length: "InvalidArchive".
Error classic_segments_read_at(const ClassicFolder& folder, const ClassicJoinedFile& file,
                               uint64_t offset, std::span<uint8_t> out);
Error classic_archive_read_at(const ClassicFolder& folder, const ClassicHashedArchive& archive,
                              uint64_t offset, std::span<uint8_t> out);

// Checks and loads the archive's hash table, name hashes and entry table.
// Answers whether the archive is valid; only OutOfMemory is an error.
Result<bool> classic_archive_read_header(Allocator a, const ClassicFolder& folder,
                                         ClassicHashedArchive& archive);
// Frees every owned part of the archive record.
void classic_archive_free(ClassicHashedArchive& archive);

}  // namespace kz3
