// ui/input.h: pointer, key and controller input: the InputState of the
// input step, the step itself with its hot keys and window events, the
// is-action-pressed query with the controller's sticks and triggers, the
// pointer queries. The parsers of the controller settings are in
// config/controller_settings.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/alloc.h"
#include "core/error.h"

union SDL_Event;
struct SDL_Renderer;
struct _SDL_GameController;

namespace kz3 {

struct EngineOptions;
struct PlatformTable;
struct GameDriverState;

inline constexpr size_t kInputActions = 16;
inline constexpr size_t kInputKeyTable = 236;  // 232 scan codes, 4 mouse buttons
inline constexpr uint32_t kInputPressWindowMs = 30;

// The event hook's answer (the per-game event hook).
struct InputEventAnswer {
  Error error = Error::None;
  uint8_t handled = 0;
};

struct InputState {
  const EngineOptions* settings = nullptr;  // the controller settings (read only)
  const int32_t* bindings = nullptr;        // 21 buttons, then the two triggers
  void* platform_ctx = nullptr;
  const PlatformTable* platform = nullptr;  // platform operations and engine services
  struct {
    void* ctx = nullptr;
    InputEventAnswer (*fn)(void* ctx, const SDL_Event& event) = nullptr;
    uint8_t enabled = 0;
  } event_hook;
  uint64_t input_generation = 0;
  uint64_t press_generation[kInputActions] = {};
  _SDL_GameController* controller = nullptr;
  const uint8_t* debugger_enabled = nullptr;
  struct {
    void* ctx = nullptr;
    void (*fn)(void* ctx) = nullptr;
    uint8_t enabled = 0;
  } step_hook;
  struct {
    void* ctx = nullptr;
    Error (*fn)(void* ctx) = nullptr;
    uint8_t enabled = 0;
  } pre_poll;
  struct {
    void* ctx = nullptr;
    void (*fn)(void* ctx, bool skip) = nullptr;
  } post_step;
  uint8_t host_driven = 0;
  uint32_t press_tick[kInputActions] = {};
  // Whether press_tick holds a press made since the last input reset: an
  // action never pressed has no press window, whatever the clock reads.
  uint8_t press_ticked[kInputActions] = {};
  uint32_t last_cursor_tick = 0;
  uint8_t held[kInputActions] = {};
  int32_t key_table[kInputKeyTable];
  uint32_t user_event = 0xFFFFFFFFu;
  uint32_t main_window = 0;
  int32_t logical_width = 0;
  int32_t logical_height = 0;

  InputState() {
    for (int32_t& k : key_table) k = -1;
  }
};

// The Session's input reset: a new input generation, an empty key table,
// no held actions, no press ticks.
void input_reset(InputState& s);

// One input step.
Error input_poll_events(InputState& s);

// The action of a key code (-1 none).
int32_t input_key_action(int32_t key);

struct InputPressed {
  Error error = Error::None;
  bool pressed = false;
};
// The is-action-pressed query: runs one input step first.
InputPressed input_gamepad_button(InputState& s, uint32_t action);
// Axis 0 left x, 1 left y, 2 right x, 3 right y, in [-1, 1] with the dead zone.
float input_gamepad_axis(InputState& s, int32_t axis);
bool input_gamepad_stick_direction(uint32_t action, float x, float y);

struct InputPosition {
  int32_t x = 0;
  int32_t y = 0;
  Error error = Error::None;
};
// The pointer in logical coordinates, clamped to [0, size - 1].
struct InputPointerOps {
  void* ctx = nullptr;
  uint32_t (*mouse_state)(void* ctx, int32_t* x, int32_t* y) = nullptr;
  void (*window_to_logical)(void* ctx, int32_t x, int32_t y, float* lx, float* ly) = nullptr;
  int32_t width = 0;
  int32_t height = 0;
};
InputPosition input_get_mouse_position(const InputPointerOps& p);

// ---- Typed text -------------------------------------------------------------

// A 32-byte field holding a NUL-terminated Shift-JIS name.
inline constexpr size_t kNameFieldBytes = 32;
// The name before its NUL (0 to 31 bytes); "UnterminatedTextInput" when
// none of the 32 bytes is NUL.
Result<std::string_view> name_field_slice(const uint8_t (&field)[kNameFieldBytes]);

// A driver's typed-text record (1,032 bytes): the text the game reads as
// Shift-JIS, its caret and flags. The game sets `active` while it accepts
// typed text.
inline constexpr size_t kTextInputBytes = 1024;
struct TextInputTarget {
  uint32_t caret = 0;  // byte offset into text
  uint8_t text[kTextInputBytes] = {};
  uint8_t more = 0;       // the composition continues past the caret
  uint8_t active = 0;
  uint8_t composing = 0;  // 0 after a commit
  uint8_t committed = 0;  // 1 after a commit
};
static_assert(sizeof(TextInputTarget) == 1032);

// Committed text in full-width Shift-JIS: letters become full-width
// letters, half-width katakana full-width katakana, other single bytes the
// full-width question mark.
Error text_input_commit_fullwidth(TextInputTarget& t, Allocator a, std::string_view utf8);
// Composition text with its caret counted in characters; no full-width
// conversion; the flags are left as they are.
Error text_input_store_composition(TextInputTarget& t, Allocator a, std::string_view utf8,
                                   uint32_t caret_chars);

// A text event as the forwarding reads it.
enum class TextEventKind : uint8_t { Commit = 0, Composition = 1, Other = 2 };
struct TextEventView {
  TextEventKind kind = TextEventKind::Other;
  std::string_view text;
  int32_t caret = 0;
  Error error = Error::None;  // UnterminatedTextInput for a text without NUL
};
TextEventView input_text_event_view(const SDL_Event& event);
// The typed-text forwarding of the event hook: never handles the event.
InputEventAnswer input_text_event_forward(TextInputTarget& t, Allocator a,
                                          const TextEventView& view);

// ---- The per-game event hook ----------------------------------------------------

// The InputState's event hook for the games whose descriptor row names one:
// the run-state guard, the settings mirrors around the row's event hook.
// `ctx` is the GameDriverState.
InputEventAnswer input_handle_event(void* ctx, const SDL_Event& event);
// The run-state guard's refusal of a driver in `bound_state` (None: the
// hooks may run).
Error input_driver_refusal(uint8_t bound_state);

// ---- The native tactics runtime's pointer -------------------------------------

struct TacticsPointerRecord {
  SDL_Renderer* renderer = nullptr;
  int32_t x = 0;
  int32_t y = 0;
  struct {
    void* ctx = nullptr;
    // flag set: the stored y is moved up by 40
    Error (*fn)(void* ctx, uint8_t* flag) = nullptr;
  } position_hook;
};
// Reads the facade's pointer directly (window to logical for the record's
// renderer), stores it in the record and answers it.
InputPosition input_set_pointer_position(TacticsPointerRecord& r);
// The same from a window position already read (the conversion's input).
InputPosition input_store_pointer_position(TacticsPointerRecord& r, float lx, float ly);

}  // namespace kz3
