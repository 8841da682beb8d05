// config/ini_keys.h: the engine's INI key dispatcher (one table of recognised
// section and key pairs writing EngineOptions) and the two [config] readers
// of the tavernoki module.
#pragma once

#include <cstdint>
#include <string_view>

#include "config/config.h"
#include "core/error.h"
#include "core/ini.h"

namespace kz3 {

struct IniKeyStatus {
  bool handled = false;          // false with no error: an unknown key
  Error error = Error::None;     // a text that could not be stored
};
IniKeyStatus ini_dispatch_key(EngineOptions& o, std::string_view section,
                              std::string_view key, std::string_view value);

// [config] msg and [config] sound for the tavernoki module (ctx is the out
// record); both always answer continue.
struct IniConfigMsg {
  uint64_t length = 0;
  char text[1023] = {};
};
bool ini_read_config_msg(void* ctx, const IniEntry& entry);
bool ini_read_config_sound(void* ctx, const IniEntry& entry);  // ctx: uint8_t*

}  // namespace kz3
