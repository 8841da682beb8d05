// input.h: pointer, key and controller input: the InputState of the
// input step, the step itself with its hot keys and window events, the
// is-action-pressed query with the controller's sticks and triggers, the
// pointer queries, and the parsers of the controller settings that the INI
// key dispatcher calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "error.h"

union SDL_Event;
struct _SDL_GameController;

namespace kz3 {

struct EngineOptions;
struct PlatformTable;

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

// The action of a controller binding value (used up to its first NUL,
// compared ignoring ASCII case): -1 for "none" and for any unknown text.
int32_t input_binding_action_parse(std::string_view value);

// The behaviour of an analog stick: "disabled" 0, "CURSOR" 1, "DPAD" 2,
// ignoring ASCII case. Anything else is reported through the options'
// diagnostic hook (invalid stick configuration) and answers 0.
int32_t parse_stick_behavior(EngineOptions& o, std::string_view value);

}  // namespace kz3
