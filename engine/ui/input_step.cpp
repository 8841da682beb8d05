// ui/input_step.cpp: the input step. Drains the platform's event queue, turns
// keys, mouse buttons and controller buttons into the 16 input actions,
// serves hot keys, window events, the wheel, controller hot-plug and the
// cursor animation event, moves the pointer with a stick, and answers the
// is-action-pressed query. Events are read by their SDL field offsets: only
// the platform layer includes SDL's event header.
#include <cmath>
#include <cstring>

#include "config/config.h"
#include "ui/input.h"
#include "platform/platform_context.h"

namespace kz3 {
namespace {

// An SDL event as raw bytes, read at the fields' offsets.
struct RawEvent {
  // An SDL2 event takes 56 bytes and may hold pointers, hence the size and alignment. Fields are
  // copied out with memcpy, so none is read through a mistyped pointer.
  alignas(8) uint8_t bytes[56] = {};
  SDL_Event* sdl() { return reinterpret_cast<SDL_Event*>(bytes); }
  uint32_t u32(size_t at) const {
    uint32_t v;
    std::memcpy(&v, bytes + at, 4);
    return v;
  }
  int32_t i32(size_t at) const { return int32_t(u32(at)); }
  uint8_t u8(size_t at) const { return bytes[at]; }
  uint32_t type() const { return u32(0); }
  // Offset 8 is the window id for window, key, mouse button and wheel events. Controller events
  // carry a device number there, so the value means nothing until the type is known.
  uint32_t window() const { return u32(8); }
};

constexpr uint32_t kWindowEvent = 0x200;
constexpr uint32_t kKeyDown = 0x300;
constexpr uint32_t kKeyUp = 0x301;
constexpr uint32_t kMouseDown = 0x401;
constexpr uint32_t kMouseUp = 0x402;
constexpr uint32_t kMouseWheel = 0x403;
constexpr uint32_t kPadDown = 0x651;
constexpr uint32_t kPadUp = 0x652;
constexpr uint32_t kPadAdded = 0x653;
constexpr uint32_t kPadRemoved = 0x654;

constexpr int32_t kKeyF10 = 0x40000043;
constexpr int32_t kKeyF11 = 0x40000044;
constexpr int32_t kKeyF12 = 0x40000045;

uint32_t now(InputState& s) { return s.platform->get_ticks(s.platform_ctx); }

// The caller must pass an action from 0 to 15, which indexes the arrays unchecked. The tick lets
// input_gamepad_button still see a short tap after its release has cleared held.
void press(InputState& s, int32_t action) {
  s.press_generation[action] = s.input_generation;
  s.held[action] = 1;
  s.press_tick[action] = now(s);
  s.press_ticked[action] = 1;
}

// Two inputs can share an action: Enter and the left button both give 0. With both down, letting
// go of Enter still finds 0 in the button's entry, so the action stays held.
bool still_held_elsewhere(const InputState& s, int32_t action) {
  for (int32_t a : s.key_table)
    if (a == action) return true;
  return false;
}

// Tracks keys and mouse buttons in host-driven mode. The key table remembers which action a
// physical key or button started, so its release ends that same action. Entries 0 to 231 are scan
// codes, 232 to 235 mouse buttons.
Error stage_a(InputState& s, const RawEvent& e, bool handled) {
  const uint32_t t = e.type();
  int32_t action = -1;
  size_t entry = 0;
  bool down = false;
  if (t == kMouseDown || t == kMouseUp) {
    const uint8_t button = e.u8(16);
    if (button >= 4) return Error::None;
    action = button == 1 ? 0 : button == 3 ? 1 : -1;
    entry = 232 + button;
    down = t == kMouseDown;
  } else {
    const int32_t scan = e.i32(16);
    action = input_key_action(e.i32(20));
    entry = scan >= 0 ? size_t(scan) : 0;
    down = t == kKeyDown;
    // A scan code outside the table has no entry to match its release with, so the press marks the
    // generation alone and leaves held and press_tick unchanged.
    if (scan < 0 || scan >= 232) {
      if (down && !handled && action >= 0) s.press_generation[action] = s.input_generation;
      return Error::None;
    }
  }
  if (down) {
    if (handled || action < 0) return Error::None;
    s.key_table[entry] = action;
    press(s, action);
    return Error::None;
  }
  const int32_t old = s.key_table[entry];
  // Emptied before the search below, or the released key would count as still holding its own
  // action.
  s.key_table[entry] = -1;
  // Without a recorded press, as after input_reset, the release falls back on the key's own
  // action. A handled release still counts if its press was recorded, or the action would stay
  // held.
  const int32_t release = old >= 0 ? old : action;
  if (release < 0 || (handled && old < 0)) return Error::None;
  if (release > 15) return Error::InvalidInput;
  if (!still_held_elsewhere(s, release)) s.held[release] = 0;
  return Error::None;
}

void log_controller(InputState& s, PlatformText name) {
  if (!s.platform->report_diagnostic_2) return;
  static const char* const kPrefix = "Opening controller: \"";
  char line[256];
  // The prefix is 21 characters, so a name cut to 200 plus the closing quote ends at 222 of the
  // 256 bytes.
  const size_t n = name.len < 200 ? name.len : 200;
  std::memcpy(line, kPrefix, 21);
  std::memcpy(line + 21, name.text, n);
  line[21 + n] = '"';
  s.platform->report_diagnostic_2(*s.platform->platform,
                                  PlatformDiagnostic::text(8, std::string_view(line, 22 + n)));
}

// Serves events the hook left unhandled, in both modes. In host-driven mode stage_a has already
// tracked keys and mouse buttons, so the cases here skip that part and keep the function keys.
Error stage_b(InputState& s, const RawEvent& e) {
  const PlatformTable& p = *s.platform;
  PlatformContext& pc = *p.platform;
  const uint32_t t = e.type();
  const bool main = e.window() == s.main_window;
  switch (t) {
    case kWindowEvent: {
      if (!main) return Error::None;
      const uint8_t ev = e.u8(12);
      if (ev == 1 || ev == 3 || ev == 5 || ev == 6 || ev == 8 || ev == 9)
        return p.invalidate_screen(pc);
      // SDL's close request. A confirmed quit travels as the error ExitRequested, which ends the
      // poll loop and reaches the caller; a failure of exit_forward takes its place.
      if (ev == 14) {
        const QuitAnswer a = p.confirm_quit(pc);
        if (a.error != Error::None) return a.error;
        if (!a.quit) return Error::None;
        const Error q = p.exit_forward(ExitForwardHook{}, 0, 0, 0, 0, 0);
        return q == Error::None ? Error::ExitRequested : q;
      }
      return Error::None;
    }
    case kKeyDown: {
      if (!main) return Error::None;
      const int32_t key = e.i32(20);
      if (!s.host_driven) {
        const int32_t action = input_key_action(key);
        if (action >= 0) press(s, action);
      }
      switch (key) {
        case kKeyF10:
          return p.save_screenshot(pc);
        case kKeyF11:
          return p.toggle_fullscreen(pc);
        case kKeyF12:
          return s.debugger_enabled && *s.debugger_enabled ? p.enter_debugger(pc) : Error::None;
        case '-':
          return s.host_driven ? Error::None : p.step_window_scale(pc, false);
        case '=':
          return s.host_driven ? Error::None : p.step_window_scale(pc, true);
        default:
          return Error::None;
      }
    }
    case kKeyUp: {
      if (s.host_driven || !main) return Error::None;
      const int32_t action = input_key_action(e.i32(20));
      if (action >= 0) s.held[action] = 0;
      return Error::None;
    }
    case kMouseDown:
    case kMouseUp: {
      if (s.host_driven || !main) return Error::None;
      const uint8_t button = e.u8(16);
      const int32_t action = button == 1 ? 0 : button == 3 ? 1 : -1;
      if (action < 0) return Error::None;
      if (t == kMouseDown)
        press(s, action);
      else
        s.held[action] = 0;
      return Error::None;
    }
    case kMouseWheel: {
      if (!main) return Error::None;
      const int32_t y = e.i32(20);
      if (y > 0) p.set_wheel_state(pc, 1);
      if (y < 0) p.set_wheel_state(pc, 2);
      return Error::None;
    }
    case kPadDown:
    case kPadUp: {
      if (!s.controller) return Error::None;
      Joystick* j = p.controller_joystick(s.platform_ctx, s.controller);
      if (p.joystick_instance_id(s.platform_ctx, j) != e.i32(8)) return Error::None;
      const uint8_t button = e.u8(12);
      // Buttons 0 to 20 own the first 21 bindings. Entries 21 and 22 belong to the triggers, so
      // button 21 would pick up a trigger's action.
      if (button > 20 || !s.bindings) return Error::None;
      const int32_t action = s.bindings[button];
      if (action < 0) return Error::None;
      if (action > 15) return Error::InvalidInput;
      if (t == kPadDown)
        press(s, action);
      else
        s.held[action] = 0;
      return Error::None;
    }
    case kPadAdded:
      // For this event offset 8 is a device index, not the instance id that the other controller
      // events carry. While one controller is open, further ones are ignored.
      if (!s.controller) s.controller = p.open_controller(s.platform_ctx, e.i32(8));
      return Error::None;
    case kPadRemoved: {
      if (!s.controller) return Error::None;
      Joystick* j = p.controller_joystick(s.platform_ctx, s.controller);
      if (p.joystick_instance_id(s.platform_ctx, j) != e.i32(8)) return Error::None;
      p.close_controller(s.platform_ctx, s.controller);
      s.controller = nullptr;
      const int32_t n = p.num_joysticks(s.platform_ctx);
      // Takes the first remaining game controller. If there is none, the pointer stays null and a
      // later added event can fill it.
      for (int32_t i = 0; i < n; ++i) {
        if (!p.is_game_controller(s.platform_ctx, i)) continue;
        log_controller(s, p.controller_name(s.platform_ctx, i));
        s.controller = p.open_controller(s.platform_ctx, i);
        break;
      }
      return Error::None;
    }
    default:
      // The type is registered at run time, so it cannot be a case label.
      if (t == s.user_event) return p.step_cursor_animation(pc);
      return Error::None;
  }
}

bool enabled(const InputState& s) { return s.settings && s.settings->controller_enabled; }

void controller_cursor(InputState& s) {
  const PlatformTable& p = *s.platform;
  const uint32_t t = now(s);
  // Unsigned subtraction survives the clock's wrap: from 0xFFFFFFF0 to 0x11 is 33 ms, so the move
  // runs. Polling more often does not speed up the pointer.
  if (t - s.last_cursor_tick < 33) return;
  s.last_cursor_tick = t;
  const bool left = s.settings->left_stick == kStickCursor;
  const bool right = s.settings->right_stick == kStickCursor;
  if (!left && !right) return;
  float mx = 0, my = 0;
  if (left) {
    mx = input_gamepad_axis(s, 0);
    my = input_gamepad_axis(s, 1);
  }
  if (right) {
    mx = std::fmax(-1.0f, std::fmin(1.0f, mx + input_gamepad_axis(s, 2)));
    my = std::fmax(-1.0f, std::fmin(1.0f, my + input_gamepad_axis(s, 3)));
  }
  int32_t wx = 0, wy = 0;
  p.mouse_state(s.platform_ctx, &wx, &wy);
  float lx = 0, ly = 0;
  p.window_to_logical(s.platform_ctx, wx, wy, &lx, &ly);
  const float w1 = float(s.logical_width - 1), h1 = float(s.logical_height - 1);
  auto clamp = [](float v, float hi) { return std::isnan(v) ? 0.0f : std::fmax(0.0f, std::fmin(v, hi)); };
  const float speed = float(s.settings->cursor_speed);
  // The inner clamp brings a pointer outside the picture to the edge before moving it. From x =
  // -20 a shift of 5 gives 5; without the clamp this step would end at 0.
  const float nx = clamp(clamp(lx, w1) + mx * speed, w1);
  const float ny = clamp(clamp(ly, h1) + my * speed, h1);
  int32_t tx = 0, ty = 0;
  p.logical_to_window(s.platform_ctx, nx, ny, &tx, &ty);
  if (tx != wx || ty != wy) p.warp_mouse(s.platform_ctx, tx, ty);
}

}  // namespace

// Answers lie between -1 and 15, so callers may index the 16-entry arrays after testing for a
// negative. Actions 2 to 5 are up, down, left and right, as in input_gamepad_stick_direction.
int32_t input_key_action(int32_t key) {
  switch (key) {
    case 13: case 0x40000058: return 0;
    case 27: return 1;
    case 0x40000052: return 2;
    case 0x40000051: return 3;
    case 0x40000050: return 4;
    case 0x4000004F: return 5;
    case 0x400000E1: case 0x400000E5: return 6;
    case 0x400000E0: case 0x400000E4: return 7;
    case 32: return 9;
    case 8: return 10;
    case 0x4000004B: return 11;
    case 0x4000004E: return 12;
    case 0x6C: return 13;
    case 0x73: return 14;
    case 9: return 15;
    default: return -1;
  }
}

void input_reset(InputState& s) {
  ++s.input_generation;
  for (int32_t& k : s.key_table) k = -1;
  std::memset(s.press_tick, 0, sizeof s.press_tick);
  // Zero ticks alone would not do: with the clock at 12 ms, 12 - 0 is under 30 and would read as a
  // fresh press.
  std::memset(s.press_ticked, 0, sizeof s.press_ticked);
  s.last_cursor_tick = 0;
  std::memset(s.held, 0, sizeof s.held);
}

// An error from a hook or a stage returns at once: later events stay queued, and the cursor move
// and post_step are skipped.
Error input_poll_events(InputState& s) {
  if (!s.platform) return Error::UnboundOperation;
  if (s.pre_poll.enabled && s.pre_poll.fn)
    if (Error e = s.pre_poll.fn(s.pre_poll.ctx); e != Error::None) return e;
  if (s.step_hook.enabled && s.step_hook.fn) s.step_hook.fn(s.step_hook.ctx);
  RawEvent ev;
  while (s.platform->poll_event(s.platform_ctx, ev.sdl())) {
    bool handled = false;
    if (s.event_hook.enabled && s.event_hook.fn) {
      const InputEventAnswer a = s.event_hook.fn(s.event_hook.ctx, *ev.sdl());
      if (a.error != Error::None) return a.error;
      handled = a.handled != 0;
    }
    const uint32_t t = ev.type();
    // Runs even for handled events, since a key recorded as down must still have its release
    // recorded.
    if (s.host_driven && ev.window() == s.main_window &&
        (t == kKeyDown || t == kKeyUp || t == kMouseDown || t == kMouseUp))
      if (Error e = stage_a(s, ev, handled); e != Error::None) return e;
    if (handled) continue;
    if (Error e = stage_b(s, ev); e != Error::None) return e;
  }
  if (enabled(s) && s.controller) controller_cursor(s);
  if (s.host_driven && s.post_step.fn) s.post_step.fn(s.post_step.ctx, s.held[7] != 0);
  return Error::None;
}

float input_gamepad_axis(InputState& s, int32_t axis) {
  const int16_t raw = s.controller && s.platform
                          ? s.platform->controller_axis(s.platform_ctx, s.controller, axis)
                          : 0;
  float v = float(raw) / 32700.0f;
  v = v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v;
  const float dz = s.settings ? s.settings->dead_zone : 0.15f;
  // Values past the dead zone are not rescaled: with 0.15, raw 4500 (0.138) gives 0, while raw
  // 5000 gives 0.153.
  if (v > -dz && v < dz) return 0.0f;
  return v;
}

// Each direction covers 120 degrees and overlaps its neighbours by 30, so a diagonal answers two:
// 45 degrees is both up and right, 20 degrees right alone. SDL's y grows downward, hence the
// negation.
bool input_gamepad_stick_direction(uint32_t action, float x, float y) {
  if (std::sqrt(x * x + y * y) < 0.5f) return false;
  double a = std::atan2(-double(y), double(x));
  if (a < 0) a += 2 * M_PI;
  const double deg = a * 180.0 / M_PI;
  // A small tolerance keeps the inclusive bounds inclusive after rounding.
  constexpr double e = 1e-9;
  switch (action) {
    case 2: return deg >= 30 - e && deg <= 150 + e;
    case 3: return deg >= 210 - e && deg <= 330 + e;
    case 4: return deg >= 120 - e && deg <= 240 + e;
    // This range crosses 0 degrees, so its bounds are joined with "or".
    case 5: return deg >= 300 - e || deg <= 60 + e;
    default: return false;
  }
}

InputPressed input_gamepad_button(InputState& s, uint32_t action) {
  if (action > 15) return {Error::InvalidInput, false};
  if (Error e = input_poll_events(s); e != Error::None) return {e, false};
  if (s.held[action]) return {Error::None, true};
  // A tap pressed and released within one poll leaves held at 0, yet still reads as pressed until
  // 30 ms after the press.
  if (s.press_ticked[action] && now(s) - s.press_tick[action] < kInputPressWindowMs)
    return {Error::None, true};
  if (!enabled(s)) return {Error::None, false};
  const EngineOptions& o = *s.settings;
  // Sticks and triggers are read directly from here on, because stage_b handles no axis events.
  // Buttons have already reached held.
  if (action >= 2 && action <= 5 && (o.left_stick == kStickDpad || o.right_stick == kStickDpad)) {
    if (o.left_stick == kStickDpad &&
        input_gamepad_stick_direction(action, input_gamepad_axis(s, 0), input_gamepad_axis(s, 1)))
      return {Error::None, true};
    if (o.right_stick == kStickDpad &&
        input_gamepad_stick_direction(action, input_gamepad_axis(s, 2), input_gamepad_axis(s, 3)))
      return {Error::None, true};
  }
  auto raw = [&](int32_t axis) {
    return s.controller ? s.platform->controller_axis(s.platform_ctx, s.controller, axis) : 0;
  };
  // Triggers use the raw axis value without the dead zone. An unbound trigger (-1) matches no
  // action, and a missing controller reads 0, below the threshold.
  if (s.bindings && int32_t(action) == s.bindings[21]) return {Error::None, raw(4) >= 1634};
  if (s.bindings && int32_t(action) == s.bindings[22]) return {Error::None, raw(5) >= 1634};
  return {Error::None, false};
}

InputPosition input_get_mouse_position(const InputPointerOps& p) {
  int32_t wx = 0, wy = 0;
  p.mouse_state(p.ctx, &wx, &wy);
  float lx = 0, ly = 0;
  p.window_to_logical(p.ctx, wx, wy, &lx, &ly);
  // NaN would pass both comparisons in the clamp below and reach the integer cast, which is
  // undefined for it.
  if (std::isnan(lx) || std::isnan(ly)) return {0, 0, Error::InvalidLogicalPosition};
  auto clamp = [](float v, int32_t size) {
    if (v < 0) return 0;
    // A width of 640 turns 700 into 639, and a size of 0 gives 0 rather than -1.
    if (v >= float(size)) return size - 1 < 0 ? 0 : size - 1;
    return int32_t(v);
  };
  return {clamp(lx, p.width), clamp(ly, p.height), Error::None};
}

}  // namespace kz3
