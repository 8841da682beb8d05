// assets/asset.h: the asset layer. Files are asked for by asset type and name and
// answered from the type's archive or from a loose file in the game folder;
// names that cannot be found are recorded in a small ring for diagnostics.
// Also the per-engine CG cache through which images are decoded.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/alloc.h"
#include "core/error.h"
#include "assets/arc/archive.h"
#include "assets/cg/cg.h"
#include "core/log.h"
#include "files/file.h"

namespace kz3 {

enum class AssetType : uint8_t {
  Bg = 0,
  Mes = 1,
  Bgm = 2,
  Voice = 3,
  Voice2 = 4,
  Voice3 = 5,
  Voice4 = 6,
  VoiceSub = 7,
  Effect = 8,
  Data = 9,
  Priv = 10,
  Movie = 11,
  SysSe = 12,
};
inline constexpr size_t kAssetTypeCount = 13;

// "bg", "mes", ...: the names used in missing-resource records.
std::string_view asset_type_name(AssetType t);

struct MissingResource {
  AssetType type = AssetType::Bg;
  char text[128] = {};
  uint8_t len = 0;
};
inline constexpr size_t kMissingRing = 32;

// An owned NUL-terminated copy of the name last loaded, replaced on each hit.
struct AssetNameSlot {
  OwnedBytes name;
};

struct CgCacheSlot {
  char* name = nullptr;
  uint64_t name_len = 0;
  CgRef image;  // the cache's own reference
  uint16_t hash = 0;
};

inline constexpr size_t kCgCacheSlots = 16;

struct CgCache {
  CgCacheSlot slots[kCgCacheSlots];
  uint64_t count = 0;
  uint64_t next_slot = 0;
  uint8_t recency[kCgCacheSlots] = {};
};

// Tag 0 a CG diagnostic; 1 an archive that set-up could not open; 2 a voice
// archive that could not be opened at run time; 3 a successful decode.
struct AssetDiagnostic {
  uint8_t tag = 0;
  CgDiagnostic cg{};
  const char* name = nullptr;
  uint64_t name_len = 0;
  AssetType type = AssetType::Bg;
  bool fatal = false;
  const CgDecodeResult* decode = nullptr;
};

struct AssetDiagHook {
  void* ctx = nullptr;
  Error (*fn)(void* ctx, const AssetDiagnostic& d) = nullptr;
};

// The engine's asset diagnostic hook; ctx is a WarningSink (its console
// prints, its sticky setter takes what cannot be printed).
Error asset_diag_report(void* sink, const AssetDiagnostic& d);

// One per engine; filled by engine set-up, not moved once archives are open
// (they keep a reference to `io`). asset_store_teardown frees it.
struct AssetStore {
  Allocator allocator{};
  ArchiveIo io{};
  ImageCodecHooks codecs = kPngCodecHooks;
  AssetDiagHook diag{};
  ArchiveHandle* archives[kAssetTypeCount] = {};
  AssetNameSlot mes_name;
  AssetNameSlot image_name;
  AssetNameSlot last_voice;
  AssetNameSlot data_name;
  CgCache cg_cache;
  uint64_t missing_head = 0;
  uint64_t missing_count = 0;
  uint64_t missing_notes = 0;
  GameId game = GameId::QueltoAnim;
  MissingResource missing[kMissingRing];

  // Audio loader: the last names found for BGM, SE and voicesub; sound
  // effects kept in the BGM archive; the archive each voice kind 3..6
  // selected last.
  AssetNameSlot bgm_name;
  AssetNameSlot se_name;
  AssetNameSlot voicesub_name;
  uint8_t se_in_bgm = 0;
  struct VoiceSelection {
    OwnedBytes name;
    uint8_t selected = 0;
  };
  VoiceSelection voice_select[4];

  AssetStore() = default;
  AssetStore(const AssetStore&) = delete;
  AssetStore& operator=(const AssetStore&) = delete;
};

void asset_store_teardown(AssetStore& s);

// The type's folder of the game's data format joined with the name; the name
// alone when the game keeps that type in the game folder.
Result<OwnedBytes> asset_type_path(const AssetStore& s, AssetType t,
                                   std::string_view name);
Result<OwnedBytes> asset_type_path(Allocator a, GameId game, AssetType t,
                                   std::string_view name);
// The path with its last component matched without regard to ASCII case;
// empty when there is no such file or the path leaves the game folder.
Result<OwnedBytes> asset_resolve_path(AssetStore& s, std::string_view path);

// Null (no error) when the archive is absent or damaged.
Result<ArchiveHandle*> asset_open_archive(AssetStore& s, AssetType t,
                                          std::string_view name,
                                          uint32_t flags);
// Puts an archive in the type's slot; the one it replaces is closed (its
// release is deferred while its entries are still held).
Error asset_set_archive(AssetStore& s, AssetType t, ArchiveHandle* a);

// Lookups: a loaded ArchiveData with one reference for the caller, or null.
Result<ArchiveData*> asset_archive_find(ArchiveHandle& a, std::string_view name);
Result<ArchiveData*> asset_find(AssetStore& s, AssetType t, std::string_view name);
Result<ArchiveData*> asset_load(AssetStore& s, AssetType t, std::string_view name,
                                AssetNameSlot* slot);
Result<ArchiveData*> asset_load_voice(AssetStore& s, std::string_view name);
Result<ArchiveData*> asset_load_file(AssetStore& s, AssetType t,
                                     std::string_view name);
void asset_note_missing(AssetStore& s, AssetType t, std::string_view name);

// Decodes a loaded asset through the CG cache: one reference for the
// caller; the asset stays the caller's.
Result<CgRef> cg_load_from_asset(AssetStore& s, const ArchiveData& asset);
void cg_diag_forward(void* store, const CgDiagnostic& d);

}  // namespace kz3
