// config/config.h: the engine's configuration records. EngineOptions holds every
// setting with its default; the internal command line, the INI key
// dispatcher and the game selection write it, engine set-up reads it.
// RunConfig is what the internal command line hands back to engine main.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "core/alloc.h"
#include "core/error.h"
#include "rows/game_id.h"
#include "core/ini.h"
#include "core/log.h"

namespace kz3 {

using OwnedText = OwnedBytes;
struct FileAccessContext;
struct ReplaceOps;

// Indexes of EngineOptions::archive_slots, in the assets' AssetType order.
enum class ArchiveSlot : uint8_t {
  Bg = 0,
  Mes,
  Bgm,
  Voice,
  Voice2,
  Voice3,
  Voice4,
  VoiceSub,
  Effect,
  Data,
  Priv,
  Movie,
  SysSe,
};
inline constexpr size_t kArchiveSlotCount = 13;

// Indexes of EngineOptions::button_bindings: SDL's game-controller button
// numbers, then the two triggers.
enum class ControllerButton : uint8_t {
  A = 0,
  B,
  X,
  Y,
  Back,
  Guide,
  Start,
  LeftStick,
  RightStick,
  LeftShoulder,
  RightShoulder,
  Up,
  Down,
  Left,
  Right,
  Misc1,
  Paddle1,
  Paddle2,
  Paddle3,
  Paddle4,
  Touchpad,
  LeftTrigger,
  RightTrigger,
};
inline constexpr size_t kControllerButtonCount = 23;

// Stick behaviours of LEFTANALOG / RIGHTANALOG.
inline constexpr int32_t kStickDisabled = 0;
inline constexpr int32_t kStickCursor = 1;
inline constexpr int32_t kStickDpad = 2;

enum class ConfigDiagKind : uint8_t {
  UnknownIniValue = 0,  // section, key
  InvalidStick = 1,     // value
  DeadZone = 2,         // value, from_command_line
  CursorSpeed = 3,      // value, from_command_line
  Unexpected = 4,
};

// A complaint of a value handler; the texts are borrowed for the call.
struct ConfigDiagnostic {
  ConfigDiagKind kind = ConfigDiagKind::Unexpected;
  std::string_view section;
  std::string_view key;
  std::string_view value;
  uint8_t from_command_line = 0;
};

struct ConfigDiagHook {
  void* ctx = nullptr;
  void (*fn)(void* ctx, const ConfigDiagnostic& d) = nullptr;
};

struct ArchiveSlotConfig {
  OwnedText name;  // none: data() is null
  uint8_t enabled = 0;
};

struct EngineOptions {
  explicit EngineOptions(Allocator a = {}) : allocator(a) {}
  EngineOptions(const EngineOptions&) = delete;
  EngineOptions& operator=(const EngineOptions&) = delete;

  Allocator allocator{};
  ConfigDiagHook diag_hook{};
  std::array<ArchiveSlotConfig, kArchiveSlotCount> archive_slots{};
  OwnedText cd_drive;
  OwnedText start_mes;
  double transition_speed = 1.0;
  OwnedText font_path;
  OwnedText executable_path;
  OwnedText tavernoki_exe_sha256;  // the accepted executable's SHA-256 (64 hex digits)
  OwnedText title;
  int32_t font_face = -1;
  int32_t music_volume = -1;
  int32_t se_volume = -1;
  int32_t effect_volume = -1;
  int32_t voice_volume = -1;
  int32_t monitor_screen = 0;
  int32_t item_window_x = 0;
  int32_t item_window_y = 0;
  uint32_t msg_skip_delay = 16;
  float dead_zone = 0.15f;
  uint32_t cursor_speed = 16;
  int32_t left_stick = kStickCursor;
  int32_t right_stick = kStickCursor;
  uint8_t controller_enabled = 1;
  uint8_t controller_ui = 0;
  // The INI flags.
  uint8_t notify = 0;
  uint8_t config_effect = 0;
  uint8_t bg_type = 0;
  uint8_t mes_type = 1;
  uint8_t data_type = 0;
  uint8_t config_music = 0;
  uint8_t music_on = 0;
  uint8_t effect_on = 0;
  uint8_t voice_on = 0;
  uint8_t kettei = 0;
  uint8_t ivra_voice_mes = 1;
  uint8_t ivra_map_movie = 1;
  uint8_t ivra_movie = 1;
  uint8_t ivra_hell = 0;
  uint8_t ivra_flip = 1;
  uint8_t ivra_scale = 1;
  uint8_t config_sound = 0;
  uint8_t config_screen = 0;
  uint8_t config_voice = 0;
  uint8_t texthook_clipboard = 0;
  uint8_t texthook_stdout = 0;
  uint8_t no_warp_mouse = 0;
  uint8_t map_no_wallslide = 0;
  // Actions of the controller binding parser: -1 none, 0 activate, 1
  // cancel, 2..5 up/down/left/right, 7 control, 9 space, 11/12 page up/down.
  std::array<int32_t, kControllerButtonCount> button_bindings{
      0, 1, 7, 9, -1, -1, -1, -1, -1, 11, 12, 2,
      3, 4, 5, -1, -1, -1, -1, -1, -1, -1, -1};
  std::array<uint8_t, kControllerButtonCount> button_binding_set{};
  Error ini_error = Error::None;
  uint8_t experimental_games = 0;
  std::array<uint8_t, 2> debugger_switches{};
  uint8_t start_in_debugger = 0;
  std::optional<GameId> requested_game;
  std::optional<GameId> runtime_game;
  uint8_t english_edition = 0;
  uint8_t game_from_command_line = 0;
  uint8_t tavernoki_script_mode = 1;

  ArchiveSlotConfig& slot(ArchiveSlot s) {
    return archive_slots[static_cast<size_t>(s)];
  }
  const ArchiveSlotConfig& slot(ArchiveSlot s) const {
    return archive_slots[static_cast<size_t>(s)];
  }
};

// A text field is "none" until something is stored.
inline bool text_present(const OwnedText& t) { return t.data() != nullptr; }

// The selected game's profile.
struct GameProfile {
  Allocator allocator{};
  std::optional<GameId> game;
};

// The context of the internal command line. The sticky error stops `main`
// after the current step; warnings that cannot be printed land here too.
struct ConfigLoader {
  Allocator allocator{};
  EngineOptions* options = nullptr;
  GameProfile* profile = nullptr;
  LogConsole* console = nullptr;
  std::string_view version;  // the engine's build identifier
  OwnedText positional_path;
  Error sticky_error = Error::None;
  std::mutex mutex;  // guards sticky_error
};

// The first error wins.
void config_loader_set_sticky(ConfigLoader& loader, Error e);
Error config_loader_sticky(ConfigLoader& loader);
// For WarningSink::set_sticky_error (ctx is the ConfigLoader).
void config_loader_set_sticky_cb(void* ctx, Error e);

// --- Value handlers -------------------------------------------------------

// Writes the warning line of the diagnostic; failures become the loader's
// sticky error. Install with ConfigDiagHook{&loader, cfg_handler_cb}.
void cfg_handler(ConfigLoader& loader, const ConfigDiagnostic& d);
void cfg_handler_cb(void* ctx, const ConfigDiagnostic& d);

void ini_value_cursor_speed(EngineOptions& o, std::string_view value,
                            bool from_command_line);
void ini_value_dead_zone(EngineOptions& o, std::string_view value,
                         bool from_command_line);
// The transition-speed rule shared by the option and the INI key.
void config_set_transition_speed(EngineOptions& o, std::string_view value);
// The message-skip-delay rule shared by the option and the INI key.
void config_set_msg_skip_delay(EngineOptions& o, std::string_view value);

struct FloatPrefix {
  double value = 0.0;
  size_t length = 0;  // 0: no number
};
FloatPrefix parse_float_prefix(std::string_view text);

// The whole text as one 32-bit float; nullopt when it is not one number.
std::optional<float> parse_float32_whole(std::string_view text);

// Stores an owned copy (cut at the first NUL) in `field`; with `convert`,
// text that is not already UTF-8 is converted from Shift-JIS. On failure
// the field keeps its old text.
Error config_set_string(EngineOptions& o, OwnedText& field,
                        std::string_view value, bool convert);

// The parts one after another in a new NUL-terminated text.
Result<OwnedText> config_join(Allocator a, std::initializer_list<std::string_view> parts);

// "*WARNING*(main:<function>:<line>): <message>\n" to the error stream.
Error main_log_warning(LogConsole& console, std::string_view function,
                       int32_t line, std::string_view message);

// "Invalid value for <name>: \"<value>\"".
Result<OwnedText> main_log_invalid_value(Allocator a, std::string_view name,
                                         std::string_view value);

// The per-key handler of ini_load_file (ctx is the EngineOptions).
bool ini_cmdline_callback(void* ctx, const IniEntry& entry);

// The key filter engine main uses for ivra's saved settings.
struct IniVolumeContext {
  EngineOptions* options = nullptr;
  Error error = Error::None;
};
bool ini_value_volume(void* ctx, const IniEntry& entry);

}  // namespace kz3
