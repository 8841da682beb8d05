// The input step through a fake platform table: host-driven and standalone
// key handling, the press window, hook-consumed presses, window events, hot
// keys, the input reset, pointer clamps and the controller's sticks and
// triggers.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "config/config.h"
#include "ui/input.h"
#include "platform/platform_context.h"

namespace kz3 {
namespace {

// The state behind the fake platform table, reached through the global g because the fakes capture
// nothing. Events carry no times here: a step can take whatever is queued, and the clock moves
// only when a test changes now.
struct Fake {
  std::deque<SDL_Event> events;
  uint32_t now = 1000;
  std::vector<std::string> calls;
  bool quit_answer = false;
  int16_t axes[6] = {};
  int32_t mouse_x = 0, mouse_y = 0;
  // Window pixels per logical unit. The two conversions divide and multiply by it, so 0 gives a
  // logical position that is not a finite number.
  float scale = 1.0f;
};
Fake* g = nullptr;

// The actions that a step can trigger only write their name to calls, so a test compares names and
// order in one check.
PlatformTable fake_table(PlatformContext* pc) {
  PlatformTable t{};
  t.poll_event = [](void*, SDL_Event* e) {
    if (g->events.empty()) return false;
    *e = g->events.front();
    g->events.pop_front();
    return true;
  };
  t.get_ticks = [](void*) { return g->now; };
  t.controller_axis = [](void*, GameController*, int32_t axis) { return g->axes[axis]; };
  t.controller_joystick = [](void*, GameController*) { return static_cast<Joystick*>(nullptr); };
  t.joystick_instance_id = [](void*, Joystick*) { return 7; };
  t.mouse_state = [](void*, int32_t* x, int32_t* y) {
    *x = g->mouse_x;
    *y = g->mouse_y;
    return 0u;
  };
  t.window_to_logical = [](void*, int32_t x, int32_t y, float* lx, float* ly) {
    *lx = float(x) / g->scale;
    *ly = float(y) / g->scale;
  };
  t.logical_to_window = [](void*, float lx, float ly, int32_t* x, int32_t* y) {
    *x = int32_t(lx * g->scale);
    *y = int32_t(ly * g->scale);
  };
  t.warp_mouse = [](void*, int32_t x, int32_t y) {
    g->calls.push_back("warp " + std::to_string(x) + "," + std::to_string(y));
  };
  t.platform = pc;
  t.invalidate_screen = [](PlatformContext&) {
    g->calls.push_back("invalidate");
    return Error::None;
  };
  t.confirm_quit = [](PlatformContext&) {
    g->calls.push_back("confirm");
    return QuitAnswer{Error::None, g->quit_answer};
  };
  t.exit_forward = [](const ExitForwardHook&, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) {
    g->calls.push_back("quit");
    return Error::None;
  };
  t.save_screenshot = [](PlatformContext&) {
    g->calls.push_back("screenshot");
    return Error::None;
  };
  t.toggle_fullscreen = [](PlatformContext&) {
    g->calls.push_back("fullscreen");
    return Error::None;
  };
  t.step_window_scale = [](PlatformContext&, bool grow) {
    g->calls.push_back(grow ? "grow" : "shrink");
    return Error::None;
  };
  // Returning an error other than None lets the hot key test see that the step passes a platform
  // action's result on.
  t.enter_debugger = [](PlatformContext&) {
    g->calls.push_back("debugger");
    return Error::Unimplemented;
  };
  t.set_wheel_state = [](PlatformContext&, int32_t d) {
    g->calls.push_back("wheel " + std::to_string(d));
  };
  t.step_cursor_animation = [](PlatformContext&) {
    g->calls.push_back("cursor");
    return Error::None;
  };
  return t;
}

constexpr uint32_t kWin = 5;

// Scan code and key code are set apart from each other, since the step uses both. The window
// defaults to the one in main_window.
SDL_Event key(bool down, SDL_Scancode scan, SDL_Keycode sym, uint32_t window = kWin) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = window;
  e.key.keysym.scancode = scan;
  e.key.keysym.sym = sym;
  return e;
}
SDL_Event button(bool down, uint8_t b) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = kWin;
  e.button.button = b;
  return e;
}
SDL_Event window_event(uint8_t ev) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = kWin;
  e.window.event = ev;
  return e;
}

class InputStep : public ::testing::Test {
 protected:
  void SetUp() override {
    g = &fake;
    table = fake_table(&pc);
    s.platform = &table;
    s.settings = &options;
    // This points into options, and debugger_enabled points at debug, so a test can change either
    // later and the next step sees it.
    s.bindings = options.button_bindings.data();
    s.main_window = kWin;
    s.logical_width = 640;
    s.logical_height = 480;
    s.debugger_enabled = &debug;
  }
  void TearDown() override { g = nullptr; }
  void push(SDL_Event e) { fake.events.push_back(e); }
  // Asking for an action also takes the queued events, so tests may push events and call this
  // without input_poll_events.
  bool pressed(uint32_t a) {
    const InputPressed p = input_gamepad_button(s, a);
    EXPECT_EQ(p.error, Error::None);
    return p.pressed;
  }

  Fake fake;
  PlatformContext pc;
  PlatformTable table;
  EngineOptions options;
  uint8_t debug = 0;
  InputState s;
};

TEST_F(InputStep, BothShiftKeysInHostAndStandaloneMode) {
  // Host-driven mode tracks the two keys apart, so releasing left Shift leaves action 6 held by
  // right Shift. In standalone mode the first release clears it. Both end at 0, which leaves the
  // state ready for the second pass.
  for (uint8_t host : {1, 0}) {
    SCOPED_TRACE(int(host));
    s.host_driven = host;
    push(key(true, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT));
    push(key(true, SDL_SCANCODE_RSHIFT, SDLK_RSHIFT));
    push(key(false, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT));
    ASSERT_EQ(input_poll_events(s), Error::None);
    EXPECT_EQ(s.held[6], host ? 1 : 0);
    push(key(false, SDL_SCANCODE_RSHIFT, SDLK_RSHIFT));
    ASSERT_EQ(input_poll_events(s), Error::None);
    EXPECT_EQ(s.held[6], 0);
  }
}

TEST_F(InputStep, PressAndReleaseInOneStepIsSeenFor30Ms) {
  s.host_driven = 1;
  push(key(true, SDL_SCANCODE_RETURN, SDLK_RETURN));
  push(key(false, SDL_SCANCODE_RETURN, SDLK_RETURN));
  EXPECT_TRUE(pressed(0));
  // The key is already up again, so the answers that follow come from the time of the press, not
  // from held.
  EXPECT_EQ(s.held[0], 0);
  // The window includes 29 ms after the press and excludes 30.
  fake.now += 29;
  EXPECT_TRUE(pressed(0));
  fake.now += 1;
  EXPECT_FALSE(pressed(0));
  // Actions run from 0 to 15, and 16 is an error instead of an unpressed button.
  EXPECT_EQ(input_gamepad_button(s, 16).error, Error::InvalidInput);
}

// The clock starts at 0 with the platform: in its first 30 ms an action
// that was never pressed, or not since the input reset, is not pressed
// (a game's first input wait would otherwise end by itself, and Ctrl would
// read as message skip).
TEST_F(InputStep, NoPressWindowWithoutAPress) {
  s.host_driven = 1;
  // At time 0 a press time of zero would look brand new, so an action without a press must be told
  // apart by something other than its time.
  fake.now = 0;
  for (uint32_t a = 0; a < kInputActions; ++a) EXPECT_FALSE(pressed(a)) << a;
  fake.now = 12;
  push(key(true, SDL_SCANCODE_RETURN, SDLK_RETURN));
  push(key(false, SDL_SCANCODE_RETURN, SDLK_RETURN));
  EXPECT_TRUE(pressed(0));
  EXPECT_FALSE(pressed(7));
  input_reset(s);
  // Only 8 ms have passed since the press at 12, well inside the 30 ms window, so the false answer
  // must come from the reset.
  fake.now = 20;
  EXPECT_FALSE(pressed(0));
}

TEST_F(InputStep, HookConsumedPressReleasesNothing) {
  s.host_driven = 1;
  bool consume = true;
  // The hook reads consume through its context pointer, so the test can switch between eating and
  // passing events without installing another hook.
  s.event_hook = {&consume,
                  [](void* c, const SDL_Event&) {
                    return InputEventAnswer{Error::None, uint8_t(*static_cast<bool*>(c))};
                  },
                  1};
  // A consumed press sets nothing; its release releases nothing.
  push(button(true, 1));
  ASSERT_EQ(input_poll_events(s), Error::None);
  EXPECT_EQ(s.held[0], 0);
  // A source that did press is released even when the hook eats the release.
  consume = false;
  push(key(true, SDL_SCANCODE_SPACE, SDLK_SPACE));
  ASSERT_EQ(input_poll_events(s), Error::None);
  EXPECT_EQ(s.held[9], 1);
  consume = true;
  // The press got through and the hook eats this release. The action must be let go all the same,
  // or it would stay held with the key up.
  push(key(false, SDL_SCANCODE_SPACE, SDLK_SPACE));
  ASSERT_EQ(input_poll_events(s), Error::None);
  EXPECT_EQ(s.held[9], 0);
  // A hook error ends the step and leaves the rest queued.
  s.event_hook.fn = [](void*, const SDL_Event&) { return InputEventAnswer{Error::OutOfMemory, 0}; };
  push(button(true, 1));
  push(button(true, 3));
  EXPECT_EQ(input_poll_events(s), Error::OutOfMemory);
  // The event that failed has already left the queue, and the one after it is untouched.
  EXPECT_EQ(fake.events.size(), 1u);
}

TEST_F(InputStep, WindowCloseAskedAndDeclined) {
  push(window_event(14));
  // This second event shows that a declined close does not end the step: the invalidate comes
  // after the question, in the same poll.
  push(window_event(3));
  ASSERT_EQ(input_poll_events(s), Error::None);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"confirm", "invalidate"}));
  // With a yes the step ends with ExitRequested, which the caller has to pass on.
  fake.quit_answer = true;
  push(window_event(14));
  EXPECT_EQ(input_poll_events(s), Error::ExitRequested);
}

TEST_F(InputStep, HotKeys) {
  struct Case {
    uint8_t host, debug;
    SDL_Keycode key;
    std::vector<std::string> calls;
    Error result;
  } cases[] = {
      {1, 0, SDLK_F10, {"screenshot"}, Error::None},
      {1, 0, SDLK_F11, {"fullscreen"}, Error::None},
      {1, 0, SDLK_F12, {}, Error::None},
      {1, 1, SDLK_F12, {"debugger"}, Error::Unimplemented},
      {1, 0, SDLK_MINUS, {}, Error::None},
      {0, 0, SDLK_MINUS, {"shrink"}, Error::None},
      {0, 0, SDLK_EQUALS, {"grow"}, Error::None},
  };
  for (const Case& c : cases) {
    fake.calls.clear();
    s.host_driven = c.host;
    debug = c.debug;
    // The scan code is the same in every case, so the key code alone selects the hot key. Minus
    // and equals act in standalone mode, and F12 needs the debugger flag.
    push(key(true, SDL_SCANCODE_A, c.key));
    EXPECT_EQ(input_poll_events(s), c.result) << c.key;
    EXPECT_EQ(fake.calls, c.calls) << c.key;
  }
}

TEST_F(InputStep, WheelAndCursorEvent) {
  s.user_event = 0x8001;
  SDL_Event w{};
  w.type = SDL_MOUSEWHEEL;
  w.wheel.windowID = kWin;
  // The sign is turned on the way: -2 from the wheel arrives at set_wheel_state as 2.
  w.wheel.y = -2;
  push(w);
  SDL_Event u{};
  // The cursor animation is driven by a user event, recognised by comparing its type with
  // user_event, so both must hold the same number.
  u.type = 0x8001;
  push(u);
  ASSERT_EQ(input_poll_events(s), Error::None);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"wheel 2", "cursor"}));
}

TEST_F(InputStep, ResetForgetsHeldActionsAndMovesTheGeneration) {
  s.host_driven = 1;
  push(key(true, SDL_SCANCODE_TAB, SDLK_TAB));
  ASSERT_EQ(input_poll_events(s), Error::None);
  // A press is stamped with the generation in force when it arrives. This lets a caller tell a
  // press made before a reset from one made after it.
  EXPECT_EQ(s.press_generation[15], 0u);
  input_reset(s);
  EXPECT_EQ(s.input_generation, 1u);
  EXPECT_EQ(s.held[15], 0);
  // An entry of -1 means that no key is recorded there, so a reset leaves no key to be released
  // later.
  for (int32_t k : s.key_table) EXPECT_EQ(k, -1);
  fake.now += 100;
  EXPECT_FALSE(pressed(15));
  push(key(true, SDL_SCANCODE_TAB, SDLK_TAB));
  ASSERT_EQ(input_poll_events(s), Error::None);
  EXPECT_EQ(s.press_generation[15], 1u);
}

TEST_F(InputStep, HostHooksRunAroundTheStep) {
  s.host_driven = 1;
  int posts = 0;
  bool skip = false;
  s.post_step.ctx = &posts;
  s.post_step.fn = [](void* c, bool sk) {
    ++*static_cast<int*>(c);
    g->calls.push_back(sk ? "skip" : "noskip");
  };
  // An error from pre_poll ends the step before an event is taken. The Ctrl press stays queued and
  // is handled by the next step, once the hook is disabled.
  s.pre_poll = {nullptr, [](void*) { return Error::HostStopRequested; }, 1};
  push(key(true, SDL_SCANCODE_LCTRL, SDLK_LCTRL));
  EXPECT_EQ(input_poll_events(s), Error::HostStopRequested);
  EXPECT_EQ(fake.events.size(), 1u);
  s.pre_poll.enabled = 0;
  ASSERT_EQ(input_poll_events(s), Error::None);
  // One call after two steps: the step that pre_poll stopped did not reach post_step.
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(fake.calls.back(), "skip");
  (void)skip;
}

TEST_F(InputStep, PointerClamps) {
  InputPointerOps p{nullptr, table.mouse_state, table.window_to_logical, 640, 480};
  struct Case {
    // Valid positions run from 0 to 639 and 0 to 479. A pointer at 640, 480 is one past the edge
    // and is pulled back to 639, 479.
    int32_t wx, wy, x, y;
  } cases[] = {{-5, -1, 0, 0}, {640, 480, 639, 479}, {100, 479, 100, 479}, {9999, 3, 639, 3}};
  for (const Case& c : cases) {
    fake.mouse_x = c.wx;
    fake.mouse_y = c.wy;
    const InputPosition r = input_get_mouse_position(p);
    EXPECT_EQ(r.error, Error::None);
    EXPECT_EQ(r.x, c.x);
    EXPECT_EQ(r.y, c.y);
  }
  fake.scale = 0.0f;  // 0 / 0
  fake.mouse_x = 0;
  EXPECT_EQ(input_get_mouse_position(p).error, Error::InvalidLogicalPosition);
}

TEST_F(InputStep, ControllerSticksAndTriggers) {
  // 45 degrees reads as up and right; 0.49 as nothing.
  EXPECT_TRUE(input_gamepad_stick_direction(2, 0.7f, -0.7f));
  EXPECT_TRUE(input_gamepad_stick_direction(5, 0.7f, -0.7f));
  EXPECT_FALSE(input_gamepad_stick_direction(3, 0.7f, -0.7f));
  // At 30 degrees above the horizontal, up and right both still hold, so neighbouring directions
  // overlap and a diagonal need not be exact.
  const float c30 = std::cos(float(M_PI) / 6), s30 = std::sin(float(M_PI) / 6);
  EXPECT_TRUE(input_gamepad_stick_direction(5, c30, -s30));
  EXPECT_TRUE(input_gamepad_stick_direction(2, c30, -s30));
  EXPECT_FALSE(input_gamepad_stick_direction(2, 0.49f, 0.0f));
  EXPECT_FALSE(input_gamepad_stick_direction(5, 0.49f, 0.0f));
  // An opened controller: triggers at 1633 and 1634, the dead zone.
  int dummy = 0;
  // Any non-null pointer counts as an opened controller, because the fakes ignore the handle. It
  // is cleared at the end, before dummy goes out of scope.
  s.controller = reinterpret_cast<_SDL_GameController*>(&dummy);
  options.button_bindings[21] = 13;
  fake.axes[4] = 1633;
  fake.now += 100;
  EXPECT_FALSE(pressed(13));
  fake.axes[4] = 1634;
  EXPECT_TRUE(pressed(13));
  // The raw value is divided by 32700, so 3270 is 0.1. The default dead zone turns it into 0, and
  // a dead zone of 0 lets it through.
  fake.axes[0] = 3270;  // 0.1
  EXPECT_EQ(input_gamepad_axis(s, 0), 0.0f);
  options.dead_zone = 0;
  EXPECT_FLOAT_EQ(input_gamepad_axis(s, 0), 0.1f);
  // D-pad mode: the left stick pushed up reads as action 2.
  options.left_stick = kStickDpad;
  // Up is negative on the vertical axis, as in the direction checks above.
  fake.axes[1] = -32700;
  EXPECT_TRUE(pressed(2));
  options.controller_enabled = 0;
  // The clock has not moved since the stick read as pressed, so this also shows that a stick
  // leaves no 30 ms press window.
  EXPECT_FALSE(pressed(2));
  s.controller = nullptr;
}

TEST_F(InputStep, StickMovesThePointerAtMostSpeedPer33Ms) {
  int dummy = 0;
  s.controller = reinterpret_cast<_SDL_GameController*>(&dummy);
  // Both sticks are pushed fully to the right, yet the pointer gets one warp of 16 pixels, from
  // 100 to 116, and keeps its y.
  fake.axes[0] = 32700;
  fake.axes[2] = 32700;
  fake.mouse_x = 100;
  fake.mouse_y = 50;
  ASSERT_EQ(input_poll_events(s), Error::None);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"warp 116,50"}));
  ASSERT_EQ(input_poll_events(s), Error::None);  // within 33 ms: nothing
  EXPECT_EQ(fake.calls.size(), 1u);
  s.controller = nullptr;
}

}  // namespace
}  // namespace kz3
