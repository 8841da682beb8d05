// detect_ini.cpp: the detector's INI reader on arbitrary bytes, with the
// title it finds classified, as the INI stage does with a game's file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plugin/detect/ini.h"
#include "plugin/detect/title.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kz3::IniEntryList entries;
  kz3::IniKeyMap map;
  (void)kz3::host_ini_parse(text, &entries, &map);
  if (entries.size() < map.size()) __builtin_trap();
  bool unsupported = false;
  for (const auto& [key, value] : entries)
    (void)kz3::host_detect_profile_from_title(value, &unsupported);
  (void)kz3::host_detect_profile_from_title(text, &unsupported);
  return 0;
}
