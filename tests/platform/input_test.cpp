// Tests of injected input: the tag, the event filter of the poll, the
// facade's pointer and button state, focus while paused, text input.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform_fixture.h"
#include "support/memory_window.h"

namespace kz3 {
namespace {

using testing::MemoryWindow;
using testing::PlatformTest;

// Zeroing matters for the tag: bytes 48 to 55 start as zero, so an event cannot seem tagged
// because of what was left on the stack.
SDL_Event event_of(uint32_t type) {
  SDL_Event ev;
  std::memset(&ev, 0, sizeof ev);
  ev.type = type;
  return ev;
}

// Drains the queue through the facade; answers the types delivered.
std::vector<uint32_t> poll_all() {
  // Events that the poll filters out leave no trace in this list, so its length and content show
  // exactly what was let through.
  std::vector<uint32_t> types;
  SDL_Event ev;
  while (platform_poll_event(&ev) == 1) types.push_back(ev.type);
  return types;
}

TEST_F(PlatformTest, PushWritesTheTagAtByte48) {
  SDL_Event ev = event_of(SDL_KEYDOWN);
  ev.key.keysym.scancode = SDL_SCANCODE_A;
  ASSERT_EQ(platform_push_event(&ev), 1);
  // The push writes the tag into the caller's own event as well as the queued one, which is why it
  // can be checked here before the poll. Eight bytes are compared, without the literal's
  // terminator.
  EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t*>(&ev) + 48, "HSOI3ZKB", 8), 0);
  SDL_Event got;
  ASSERT_EQ(platform_poll_event(&got), 1);
  EXPECT_EQ(got.type, static_cast<uint32_t>(SDL_KEYDOWN));
  EXPECT_EQ(got.key.keysym.scancode, SDL_SCANCODE_A);
  EXPECT_TRUE(platform_event_is_tagged(&got));
}

TEST_F(PlatformTest, PollLetsOnlyTaggedKeyboardAndMouseEventsThrough) {
  struct Case {
    const char* what;
    uint32_t type;
    bool through_facade;  // pushed by platform_push_event (tagged)
    bool hand_tagged;     // tag written by hand, pushed with SDL_PushEvent
    bool delivered;
  };
  // Keyboard, mouse and text input events need the tag. Text editing, finger, controller and
  // joystick events are dropped even when they were pushed through the facade or carry the tag.
  // The gesture, window, quit and user events pass without it.
  const Case cases[] = {
      {"tagged key down", SDL_KEYDOWN, true, false, true},
      {"untagged key down", SDL_KEYDOWN, false, false, false},
      {"tagged key up", SDL_KEYUP, true, false, true},
      {"tagged button down", SDL_MOUSEBUTTONDOWN, true, false, true},
      {"untagged button down", SDL_MOUSEBUTTONDOWN, false, false, false},
      {"untagged motion", SDL_MOUSEMOTION, false, false, false},
      {"tagged wheel", SDL_MOUSEWHEEL, true, false, true},
      {"tagged text input", SDL_TEXTINPUT, true, false, true},
      {"text editing through the facade", SDL_TEXTEDITING, true, false, false},
      {"text editing tagged by hand", SDL_TEXTEDITING, false, true, false},
      {"finger down", SDL_FINGERDOWN, true, false, false},
      {"controller button, tagged by hand", SDL_CONTROLLERBUTTONDOWN, false, true, false},
      {"joystick axis", SDL_JOYAXISMOTION, true, false, false},
      {"multi gesture", SDL_MULTIGESTURE, false, false, true},
      {"window event", SDL_WINDOWEVENT, false, false, true},
      {"quit", SDL_QUIT, false, false, true},
      {"user event", SDL_USEREVENT, false, false, true},
  };
  for (const Case& c : cases) {
    // The check below counts events, so anything left from an earlier case or from SDL itself has
    // to go first.
    SDL_FlushEvents(0, 0xFFFFFFFFu);
    SDL_Event ev = event_of(c.type);
    if (c.hand_tagged) {
      const uint8_t tag[8] = {'H', 'S', 'O', 'I', '3', 'Z', 'K', 'B'};
      // SDL_PushEvent copies the whole event, so the tag reaches the queue. These cases then show
      // that the type is refused, not a missing tag.
      std::memcpy(reinterpret_cast<uint8_t*>(&ev) + 48, tag, 8);
    }
    const int pushed = c.through_facade ? platform_push_event(&ev) : SDL_PushEvent(&ev);
    // The push succeeds even for events that are not delivered: the refusal comes at the poll.
    ASSERT_EQ(pushed, 1) << c.what << ": " << SDL_GetError();
    const std::vector<uint32_t> got = poll_all();
    EXPECT_EQ(got.size(), c.delivered ? 1u : 0u) << c.what;
  }
}

// In SDL's text editing event the length field lies at byte 48, just where the tag would go.
// Tagging it would replace the 7 with tag bytes, so the push leaves this type untagged.
TEST_F(PlatformTest, TextEditingLengthIsNeverOverwritten) {
  SDL_Event ev = event_of(SDL_TEXTEDITING);
  ev.edit.length = 7;
  ASSERT_EQ(platform_push_event(&ev), 1);
  EXPECT_EQ(ev.edit.length, 7);
  EXPECT_FALSE(platform_event_is_tagged(&ev));
}

TEST_F(PlatformTest, ButtonsChangeMasksAndFlushClearsThem) {
  SDL_Window* window = nullptr;
  make_renderer(64, 48, &window);
  const uint32_t id = SDL_GetWindowID(window);
  platform_warp_mouse(window, 10, 12);
  // A button sets bit (button - 1): button 1 gives 1 and button 3 gives 4, together 5.
  for (uint8_t button : {1, 3, 4}) {
    SDL_Event ev = event_of(SDL_MOUSEBUTTONDOWN);
    ev.button.windowID = id;
    ev.button.button = button;
    ASSERT_EQ(platform_push_event(&ev), 1);
    EXPECT_TRUE(platform_event_is_tagged(&ev)) << int(button);
  }
  int32_t x = -1, y = -1;
  // Nothing has been polled yet, so the mask follows the push and not the delivery.
  EXPECT_EQ(platform_get_mouse_state(&x, &y), 0x5u);  // button 4 has no bit
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 12);

  SDL_Event quit = event_of(SDL_QUIT);
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
  // The flush clears the held buttons but leaves the pointer where it was, at (10, 12).
  platform_flush_injected_input();
  SDL_FlushEvent(SDL_WINDOWEVENT);  // SDL's own focus changes from the warp
  EXPECT_EQ(platform_get_mouse_state(&x, &y), 0u);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 12);
  // Only the untagged quit survives the flush (the warp's motion went too).
  EXPECT_EQ(poll_all(), std::vector<uint32_t>{SDL_QUIT});
}

// Warps to positions far outside the window land on its edges, and the
// moves between them are measured without overflow; a logical position
// far outside the view (or not a number) converts to the view's edge.
TEST_F(PlatformTest, WarpsStayInsideTheWindowAndTheirMovesNeverOverflow) {
  SDL_Window* window = nullptr;
  SDL_Renderer* r = make_renderer(640, 480, &window);
  SDL_FlushEvents(0, 0xFFFFFFFFu);
  struct Move {
    int32_t x, y;      // asked for
    int32_t at_x, at_y;  // where the pointer lands
    int32_t rel_x, rel_y;
  };
  // Gives the first move a known start, since each relative motion is measured from the place
  // before it.
  platform_warp_mouse(window, 0, 0);
  // Each row starts where the one above landed, and the motion is taken between landed positions,
  // not requested ones. The last row goes from (0, 479) to (320, 240), so it moves by 320 and 240
  // - 479 = -239. Subtracting the raw requests of the first two rows would overflow 32 bits.
  const Move moves[] = {{INT32_MAX, INT32_MAX, 639, 479, 639, 479},
                        {INT32_MIN, INT32_MIN, 0, 0, -639, -479},
                        {-100, 700, 0, 479, 0, 479},
                        {320, 240, 320, 240, 320, -239}};
  SDL_Event ev;
  // Removes the motion of the starting warp, so the first row sees only its own.
  while (platform_poll_event(&ev) == 1) {}
  for (const Move& m : moves) {
    SCOPED_TRACE(::testing::Message() << m.x << "," << m.y);
    platform_warp_mouse(window, m.x, m.y);
    bool seen = false;
    while (platform_poll_event(&ev) == 1) {
      // SDL's window events can arrive between the motions, so everything but a tagged motion is
      // passed over.
      if (ev.type != SDL_MOUSEMOTION || !platform_event_is_tagged(&ev)) continue;
      EXPECT_EQ(ev.motion.x, m.at_x);
      EXPECT_EQ(ev.motion.y, m.at_y);
      EXPECT_EQ(ev.motion.xrel, m.rel_x);
      EXPECT_EQ(ev.motion.yrel, m.rel_y);
      seen = true;
    }
    // Without this a warp that pushed no motion would go unnoticed, as the checks in the loop
    // would not run.
    EXPECT_TRUE(seen);
    int32_t x = -1, y = -1;
    platform_get_mouse_state(&x, &y);
    EXPECT_EQ(x, m.at_x);
    EXPECT_EQ(y, m.at_y);
  }
  ASSERT_EQ(platform_set_logical_size(r, 320, 240), 0);
  struct Logical {
    float x, y;
    int32_t wx, wy;
  };
  // The view is 320 x 240 at scale 2, so its last unit is (319, 239), which is window pixel (638,
  // 478) and not (639, 479). Converting a float beyond the int32 range, or a NaN, to an integer is
  // undefined in C++, so the limit has to be applied before the conversion.
  const Logical points[] = {{4294967295.0f, 2147483648.0f, 638, 478},
                            {-1e30f, std::nanf(""), 0, 0},
                            {100.0f, 50.0f, 200, 100}};
  for (const Logical& p : points) {
    int32_t wx = -1, wy = -1;
    platform_logical_to_window(r, p.x, p.y, &wx, &wy);
    EXPECT_EQ(wx, p.wx) << p.x;
    EXPECT_EQ(wy, p.wy) << p.y;
  }
}

TEST_F(PlatformTest, WarpWithoutEntryMovesTheGlobalPointer) {
  // Created by SDL directly, so the facade has no entry for this window. It is not in the
  // fixture's list either, so the test destroys it itself.
  SDL_Window* foreign = SDL_CreateWindow("foreign", 0, 0, 32, 32, 0);
  ASSERT_NE(foreign, nullptr);
  SDL_FlushEvents(0, 0xFFFFFFFFu);
  platform_warp_mouse(nullptr, 5, 6);  // global pointer only, nothing pushed
  SDL_FlushEvent(SDL_WINDOWEVENT);
  EXPECT_TRUE(poll_all().empty());
  // The motion is measured from the global position set by the null warp: 15 - 5 = 10 and 26 - 6 =
  // 20.
  platform_warp_mouse(foreign, 15, 26);
  SDL_FlushEvent(SDL_WINDOWEVENT);
  SDL_Event ev;
  ASSERT_EQ(platform_poll_event(&ev), 1);
  ASSERT_EQ(ev.type, static_cast<uint32_t>(SDL_MOUSEMOTION));
  EXPECT_EQ(ev.motion.x, 15);
  EXPECT_EQ(ev.motion.y, 26);
  EXPECT_EQ(ev.motion.xrel, 10);
  EXPECT_EQ(ev.motion.yrel, 20);
  int32_t x = 0, y = 0;
  platform_get_mouse_state(&x, &y);  // no current window: the global pointer
  EXPECT_EQ(x, 15);
  EXPECT_EQ(y, 26);
  SDL_DestroyWindow(foreign);
}

TEST_F(PlatformTest, FocusNeedsANativeWindowAndAClockThatRuns) {
  SDL_Window* window = nullptr;
  make_renderer(64, 48, &window);
  EXPECT_EQ(platform_get_mouse_focus(), nullptr);  // no native window yet
  MemoryWindow mw(64, 48);
  Kz3NativeWindow handle = mw.handle();
  ASSERT_EQ(platform_attach_native_window(&handle), 1);
  EXPECT_EQ(platform_get_mouse_focus(), window);
  // The window flags and the focus query have to agree, both here and while paused.
  EXPECT_NE(platform_get_window_flags(window) & SDL_WINDOW_MOUSE_FOCUS, 0u);
  platform_set_paused(true);
  EXPECT_EQ(platform_get_mouse_focus(), nullptr);
  EXPECT_EQ(platform_get_window_flags(window) & SDL_WINDOW_MOUSE_FOCUS, 0u);
  platform_set_paused(false);
  EXPECT_EQ(platform_get_mouse_focus(), window);
}

TEST_F(PlatformTest, TextInputSwitch) {
  platform_start_text_input();
  EXPECT_TRUE(platform_is_text_input_active());
  // SDL_QUERY reads the state without changing it. The facade's own flag and SDL's event state
  // have to switch together.
  EXPECT_EQ(SDL_EventState(SDL_TEXTINPUT, SDL_QUERY), SDL_ENABLE);
  platform_stop_text_input();
  EXPECT_FALSE(platform_is_text_input_active());
  EXPECT_EQ(SDL_EventState(SDL_TEXTINPUT, SDL_QUERY), SDL_DISABLE);
  // Switched back on so that the test does not end with text events disabled.
  platform_start_text_input();
}

TEST_F(PlatformTest, TopmostLogicalMouseUsesTheRendererScale) {
  SDL_Window* window = nullptr;
  SDL_Renderer* r = make_renderer(640, 480, &window);
  ASSERT_EQ(platform_set_logical_size(r, 320, 240), 0);
  // The warp is in window pixels. At scale 640 / 320 = 2 it reads back as the logical point (100,
  // 50).
  platform_warp_mouse(window, 200, 100);
  int32_t x = 0, y = 0;
  ASSERT_TRUE(platform_get_topmost_logical_mouse(&x, &y));
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 50);
}

// The builders the poll hook uses: each event arrives with the fields it was
// given, host keyboard and mouse events tagged, window events as SDL's own.
TEST_F(PlatformTest, BuiltHostEventsArriveAsBuilt) {
  platform_start_text_input();
  // No window is created in this test: the builders put the id into the event as given.
  const uint32_t id = 7;
  ASSERT_EQ(platform_push_key_event(id, SDL_SCANCODE_RETURN, true), 1);
  ASSERT_EQ(platform_push_key_event(id, SDL_SCANCODE_A, false), 1);
  ASSERT_EQ(platform_push_mouse_button_event(id, 3, true, 11, 12), 1);
  ASSERT_EQ(platform_push_mouse_wheel_event(id, 0, -2), 1);
  char text[kPlatformTextEventBytes];
  // With every byte filled, the builder has to end the text itself. The result keeps one byte less
  // than the buffer, the last being needed for the terminator.
  std::memset(text, 'x', sizeof text);  // no terminator of its own
  ASSERT_EQ(platform_push_text_event(id, text), 1);
  ASSERT_EQ(platform_push_window_event(id, kPlatformWindowEventClose), 1);

  SDL_Event ev;
  // Events arrive in the order they were pushed, so each poll below answers one push above.
  ASSERT_EQ(platform_poll_event(&ev), 1);
  EXPECT_EQ(ev.type, static_cast<uint32_t>(SDL_KEYDOWN));
  EXPECT_EQ(ev.key.windowID, id);
  EXPECT_EQ(ev.key.state, SDL_PRESSED);
  EXPECT_EQ(ev.key.keysym.scancode, SDL_SCANCODE_RETURN);
  // Only the scancode was passed in; the key symbol is derived from it.
  EXPECT_EQ(ev.key.keysym.sym, SDLK_RETURN);
  EXPECT_TRUE(platform_event_is_tagged(&ev));
  ASSERT_EQ(platform_poll_event(&ev), 1);
  EXPECT_EQ(ev.type, static_cast<uint32_t>(SDL_KEYUP));
  EXPECT_EQ(ev.key.state, SDL_RELEASED);
  EXPECT_EQ(ev.key.keysym.sym, SDLK_a);
  ASSERT_EQ(platform_poll_event(&ev), 1);
  EXPECT_EQ(ev.type, static_cast<uint32_t>(SDL_MOUSEBUTTONDOWN));
  EXPECT_EQ(ev.button.button, 3);
  EXPECT_EQ(ev.button.x, 11);
  EXPECT_EQ(ev.button.y, 12);
  // Null pointers are accepted when only the mask is wanted. Button 3 gives 1 << 2 = 4.
  EXPECT_EQ(platform_get_mouse_state(nullptr, nullptr), 0x4u);
  ASSERT_EQ(platform_poll_event(&ev), 1);
  EXPECT_EQ(ev.type, static_cast<uint32_t>(SDL_MOUSEWHEEL));
  EXPECT_EQ(ev.wheel.y, -2);
  ASSERT_EQ(platform_poll_event(&ev), 1);
  EXPECT_EQ(ev.type, static_cast<uint32_t>(SDL_TEXTINPUT));
  EXPECT_EQ(std::string(ev.text.text), std::string(kPlatformTextEventBytes - 1, 'x'));
  ASSERT_EQ(platform_poll_event(&ev), 1);
  EXPECT_EQ(ev.type, static_cast<uint32_t>(SDL_WINDOWEVENT));
  EXPECT_EQ(ev.window.event, SDL_WINDOWEVENT_CLOSE);
  EXPECT_FALSE(platform_event_is_tagged(&ev));
  EXPECT_EQ(platform_poll_event(&ev), 0);  // ends SDL's poll round

  // A flushed type is gone; the others stay.
  const Uint32 user = SDL_RegisterEvents(1);
  // The untagged user event and the window event are queued together, so one drain shows both the
  // removal and what stays.
  SDL_Event u = event_of(user);
  ASSERT_EQ(SDL_PushEvent(&u), 1);
  ASSERT_EQ(platform_push_window_event(id, kPlatformWindowEventExposed), 1);
  platform_flush_event_type(user);
  EXPECT_EQ(poll_all(), std::vector<uint32_t>{SDL_WINDOWEVENT});
}

}  // namespace
}  // namespace kz3
