// runtimes/brenn95/brenn95_assets.h: the brenn95 runtime's asset index: the
// files beneath the game folder by their normalised names, read once on
// demand, and the observations a trace sink receives of each lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/alloc.h"
#include "core/error.h"

namespace kz3 {

// --- Asset index -------------------------------------------------------------------

enum class Brenn95ObservationKind : uint8_t {
  RootBound = 0,
  Candidate = 1,
  Resolved = 2,
  Cached = 3,
  Opened = 4,
  Failed = 5,
};

struct Brenn95FileObservation {
  Brenn95ObservationKind kind = Brenn95ObservationKind::Candidate;
  std::string_view requested;
  std::string_view relative;
  std::string_view absolute;
  std::optional<uint64_t> mode;
  std::optional<uint64_t> inode;
  std::optional<std::string_view> error_name;
  std::optional<int32_t> fd;
};
using Brenn95Observer = void (*)(void* ctx, const Brenn95FileObservation& o);

struct Brenn95AssetEntry {
  OwnedBytes relative_path;  // components joined by '/', never empty
  OwnedBytes contents;
  uint8_t loaded = 0;  // contents hold the file's bytes
};

struct Brenn95AssetIndex {
  Allocator allocator{};
  OwnedBytes root;  // the game folder's real path
  // The game folder, open for the whole run: every asset is opened beneath
  // it one component at a time, never through a link.
  int root_fd = -1;
  void* observer_ctx = nullptr;
  Brenn95Observer observer = nullptr;
  Brenn95AssetEntry* entries = nullptr;
  uint64_t count = 0;
  uint64_t capacity = 0;
  OwnedBytes search_paths;  // folders separated by ';' (may be empty)
};

struct Brenn95AssetResult {
  std::span<const uint8_t> contents;
  std::string_view base_name;
  std::string_view relative_path;
  Error error = Error::None;
};

inline constexpr size_t kBrenn95AssetPathMax = 260;
inline constexpr uint64_t kBrenn95AssetReadMax = 67108864;

// Normalises a name into `buffer` (260 bytes).
Result<std::string_view> brenn95_normalize_asset_path(std::string_view name,
                                                      std::span<char, kBrenn95AssetPathMax> buffer);
// folder + '/' + name into the buffer; NoSpaceLeft when it does not fit.
Result<std::string_view> brenn95_join_asset_path(std::span<char> buffer, std::string_view folder,
                                                 std::string_view name);
// Walks the folder at `root_path` (resolved to its real path) into the index.
Error brenn95_build_asset_index(Brenn95AssetIndex& index, Allocator a, const char* root_path,
                                std::string_view search_paths, void* observer_ctx,
                                Brenn95Observer observer);
Brenn95AssetResult brenn95_find_asset(Brenn95AssetIndex& index, std::string_view name);
void brenn95_free_asset_index(Brenn95AssetIndex& index);

}  // namespace kz3
