// plugin/save_rules.h: the games' save files as the host adapter sees them without
// running the engine: which names are saves of a profile and which slot
// they hold, which lengths are valid, which slots are the player's own, and
// in which script a save was made. Also the name of ivra's thumbnails.
//
// An empty profile means "no profile" (the lenient rules for an unknown
// game); a text that is no profile id matches no save.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kz3 {

struct SaveName {
  bool recognised = false;
  uint32_t slot = 0;
  std::string canonical;  // the upper-cased name
};

// "FLAG" and 1 to 10 digits, written exactly as one of the profile's name
// forms writes that number (FLAG07 for "FLAG%02u", FLAG7 for "FLAG%u").
SaveName host_parse_save_name(std::string_view name, std::string_view profile);

// ivra's thumbnails: "%02u.dat" of a number up to 4,294,967,294.
struct ThumbnailName {
  bool recognised = false;
  uint32_t number = 0;
  std::string canonical;  // the "%02u.dat" form
};
ThumbnailName host_parse_thumbnail_name(std::string_view name);

inline constexpr size_t kThumbnailBytes = 153600;  // 320 x 240, rgb555le
inline constexpr uint32_t kThumbnailWidth = 320;
inline constexpr uint32_t kThumbnailHeight = 240;

bool host_is_player_slot(uint64_t slot, std::string_view profile);
bool host_is_valid_save_size(size_t length, std::string_view profile);

// The six classic DOS/PC-98/X68000/FM Towns profiles and "vadizi".
bool host_is_classic_profile(std::string_view profile);

// The upper-cased script name at the start of a save ("START.MES"), or
// empty when the field holds none. Classic saves carry no script name.
std::string host_read_save_script(std::span<const uint8_t> bytes, std::string_view profile);

// Whether a script name is one of the two scripts that set up a game's
// initial state: a save made there holds no progress.
bool host_is_initial_script(std::string_view script);

}  // namespace kz3
