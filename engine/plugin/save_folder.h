// plugin/save_folder.h: seeding of the save folder from the game folder. Some
// games ship their initial system save, sample saves and (ivra) settings
// and thumbnails beside the game; the engine reads saves only from the save
// folder, so the adapter copies them there before a session starts, never
// replacing anything the user already has.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "files/file.h"

namespace kz3 {

// The marker left in a save folder once it has been seeded.
inline constexpr std::string_view kSaveFolderMarker = ".kz3-initialized-v1";
inline constexpr std::string_view kSaveFolderMarkerText = "KZ3 save initialization v1\n";

// Game-folder names considered at most, and the largest file copied.
inline constexpr size_t kSeedListingLimit = 4096;
inline constexpr size_t kSeedFileLimit = 1048576;

// Copies the game folder's saves (and ivra's settings and thumbnails) into
// the save folder. The first time, it also leaves the marker, but only when
// no copy failed, so that a failed copy is tried again at the next create.
// Reports nothing; never throws. `ops` replaces the system calls of the
// writes (tests); null means the real ones.
void host_prepare_save_folder(std::string_view game_root, std::string_view save_root,
                              std::string_view profile, const ReplaceOps* ops = nullptr) noexcept;

// Creates `name` in the folder `dir_fd` holding exactly `bytes`, atomically
// and never replacing an entry of that name: true when the file was written
// or an entry of that name exists (also one created meanwhile), false when
// the write failed. Throws nothing.
bool host_write_file_once(int dir_fd, std::string_view name, std::span<const uint8_t> bytes,
                          const ReplaceOps* ops = nullptr) noexcept;

}  // namespace kz3
