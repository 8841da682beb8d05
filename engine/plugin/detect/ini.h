// plugin/detect/ini.h: the detector's own INI reader. It turns a game's INI file (or the
// "KZ3SDL2.INI" overlay) into a map from full key ("SECTION.KEY", both
// upper-cased) to value and a list of the same pairs in file order. The
// engine's INI parser used while a game runs has rules of its own.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kz3 {

using IniKeyMap = std::unordered_map<std::string, std::string>;
using IniEntryList = std::vector<std::pair<std::string, std::string>>;

// Longest line the reader accepts, after the carriage return and a leading
// byte-order mark are removed.
inline constexpr size_t kHostIniMaxLine = 199;

// Adds the text's pairs to `entries` and `map` (neither is cleared, so a
// second file can be parsed on top of a first). False for a text holding a
// NUL byte or an over-long line; pairs of earlier lines stay added.
bool host_ini_parse(std::string_view text, IniEntryList* entries, IniKeyMap* map);

}  // namespace kz3
