// plugin/save_folder.cpp: save folder preparation. Both folders are opened once as
// handles; game files are read beneath the game folder's handle without
// following links, and every copy goes through AtomicFile without replacing
// (a temporary ".kz3seed.<pid>.<n>" file, synced, moved in with
// RENAME_NOREPLACE or a hard link, then the folder synced); temporaries of
// a seeding killed mid-write are removed first.
#include "plugin/save_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "plugin/host_path.h"
#include "plugin/host_text.h"
#include "plugin/save_rules.h"
#include "rows/profile_table.h"

namespace kz3 {

namespace {

constexpr std::string_view kTempWriter = "kz3seed";

size_t seed_temp_name(void*, char* buf, size_t cap) {
  return atomic_temp_name(kTempWriter, buf, cap);
}

bool entry_exists(int dir_fd, const std::string& name) {
  struct stat st;
  return fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

enum class SeedKind : uint8_t { Save, Settings, Thumbnail };

struct SeedTarget {
  SeedKind kind;
  std::string name;  // the name written in the save folder
  uint32_t number;   // save slot or thumbnail number
};

bool classify(const std::string& name, std::string_view profile, SeedTarget* out) {
  const SaveName save = host_parse_save_name(name, profile);
  if (save.recognised) {
    *out = {SeedKind::Save, save.canonical, save.slot};
    return true;
  }
  const ProfileRow* row = profile_find(profile);
  if (!row || !row->settings_and_thumbnails) return false;
  if (host_equals_ignore_case(name, "KZ3WIN.INI")) {
    *out = {SeedKind::Settings, "KZ3WIN.INI", 0};
    return true;
  }
  const ThumbnailName thumb = host_parse_thumbnail_name(name);
  if (thumb.recognised) {
    *out = {SeedKind::Thumbnail, thumb.canonical, thumb.number};
    return true;
  }
  return false;
}

// Whether a file may be copied: right length and, once the folder was
// seeded, no progress of its own.
bool content_fits(const SeedTarget& t, const std::string& bytes, std::string_view profile,
                  bool first) {
  switch (t.kind) {
    case SeedKind::Save: {
      if (!host_is_valid_save_size(bytes.size(), profile)) return false;
      if (first) return true;
      const auto data = std::span<const uint8_t>(
          reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      if (host_is_classic_profile(profile))
        return std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0; });
      const std::string script = host_read_save_script(data, profile);
      return script.empty() || host_is_initial_script(script) ||
             !host_is_player_slot(t.number, profile);
    }
    case SeedKind::Thumbnail:
      return bytes.size() == kThumbnailBytes;
    case SeedKind::Settings:
      return bytes.find('\0') == std::string::npos;
  }
  return false;
}

void prepare(std::string_view game_root, std::string_view save_root, std::string_view profile,
             const ReplaceOps* ops) {
  const HostFd save_fd = host_open_directory(save_root);
  if (!save_fd.valid()) return;  // nothing can be written there
  // One listing serves both the removal of a killed seeding's temporaries
  // and the names already there (the removed ones not among them).
  std::vector<std::string> names;
  (void)host_list_directory(save_fd.get(), SIZE_MAX, &names);  // none when unreadable
  std::unordered_set<std::string> existing;
  for (const std::string& n : names)
    if (!atomic_remove_stale_temp(save_fd.get(), n, kTempWriter))
      existing.insert(host_ascii_lower(n));
  const bool first = !entry_exists(save_fd.get(), std::string(kSaveFolderMarker));

  const HostFd game_fd = host_open_directory(game_root);
  if (!game_fd.valid()) return;
  std::vector<std::string> game_names;
  if (!host_list_directory(game_fd.get(), kSeedListingLimit, &game_names)) return;
  std::sort(game_names.begin(), game_names.end());

  bool copy_failed = false;
  std::unordered_set<std::string> handled;
  std::string bytes;
  for (const std::string& name : game_names) {
    SeedTarget target;
    if (!classify(name, profile, &target)) continue;
    const std::string lower = host_ascii_lower(target.name);
    if (!handled.insert(lower).second) continue;
    if (existing.count(lower)) continue;
    if (target.kind != SeedKind::Save && !first) continue;
    if (target.kind == SeedKind::Thumbnail) {
      char save_name[32];
      std::snprintf(save_name, sizeof save_name, "flag%02u", target.number + 1);
      if (existing.count(save_name)) continue;  // the user has that save
    }
    if (!host_file_read_small(game_fd.get(), name, kSeedFileLimit, &bytes)) continue;
    if (!content_fits(target, bytes, profile, first)) continue;
    const auto data = std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (host_write_file_once(save_fd.get(), target.name, data, ops))
      existing.insert(lower);
    else
      copy_failed = true;
  }

  // A marker after a failed copy would stop the next create from retrying
  // the settings and thumbnails, and from restoring saves with progress.
  if (first && !copy_failed) {
    const auto text = std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(kSaveFolderMarkerText.data()),
        kSaveFolderMarkerText.size());
    (void)host_write_file_once(save_fd.get(), kSaveFolderMarker, text, ops);
  }
}

}  // namespace

bool host_write_file_once(int dir_fd, std::string_view name, std::span<const uint8_t> bytes,
                          const ReplaceOps* ops) noexcept {
  try {
    if (entry_exists(dir_fd, std::string(name))) return true;
  } catch (...) {
    return false;
  }
  ReplaceFailure why;
  auto file = AtomicFile::create(dir_fd, 0600, &why, seed_temp_name, nullptr, ops);
  if (!file.ok()) return false;
  if (file.value.write_all(bytes, &why) != Error::None) return false;
  if (file.value.commit(name, ReplacePolicy::NoReplace, &why) == Error::None) return true;
  // Created by someone else meanwhile: theirs stays, and counts as there.
  return why.step == ReplaceStep::Rename && why.err == EEXIST;
}

void host_prepare_save_folder(std::string_view game_root, std::string_view save_root,
                              std::string_view profile, const ReplaceOps* ops) noexcept {
  try {
    prepare(game_root, save_root, profile, ops);
  } catch (...) {
    // Out of memory: stop here; without the marker the next create retries.
  }
}

}  // namespace kz3
