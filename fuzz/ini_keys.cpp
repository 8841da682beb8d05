// Feeds whole INI files through the INI key dispatcher as the internal
// command line does, then through ivra's saved-settings filter, with the
// configuration's warning handler writing to a null stream.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "config/config.h"
#include "core/ini.h"
#include "config/ini_keys.h"

namespace {

FILE* null_stream() {
  static FILE* f = std::fopen("/dev/null", "w");
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kz3;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  LogConsole console;
  console.out = null_stream();
  console.err = null_stream();
  for (int pass = 0; pass < 2; ++pass) {
    EngineOptions options;
    GameProfile profile;
    ConfigLoader loader;
    loader.options = &options;
    loader.profile = &profile;
    loader.console = &console;
    options.diag_hook = ConfigDiagHook{&loader, cfg_handler_cb};
    // The second pass runs as ivra, whose rule is tried first.
    if (pass == 1) options.runtime_game = GameId::Ivra;
    (void)ini_parse_text(text, ini_cmdline_callback, &options);
    IniVolumeContext volume{&options, Error::None};
    (void)ini_parse_text(text, ini_value_volume, &volume);
    IniConfigMsg msg;
    (void)ini_parse_text(text, ini_read_config_msg, &msg);
    if (msg.length > sizeof msg.text) __builtin_trap();
    if (options.transition_speed != options.transition_speed ||
        options.transition_speed < 0.0 || options.transition_speed > 10.0 ||
        options.msg_skip_delay > 5000 || options.cursor_speed > 128 ||
        !(options.dead_zone >= 0.0f && options.dead_zone <= 1.0f))
      __builtin_trap();
  }
  return 0;
}
