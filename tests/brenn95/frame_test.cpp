// The frame step on a real runtime over a fake clock and event queue: key
// codes from keys and buttons, the ring's limit, the 100 ms button pause,
// waits and their slices under Ctrl, held keys through the launcher's
// query, the deferred palette, the pointer, the runtime lock, and the
// cursor refresh.
#include <gtest/gtest.h>

#include <thread>

#include "brenn95/brenn95_fixture.h"

namespace kz3::b95test {
namespace {

std::vector<uint32_t> drain(Brenn95Runtime& r) {
  std::vector<uint32_t> out;
  for (uint32_t k; (k = brenn95_read_key(r)) != 0;) out.push_back(k);
  return out;
}

struct FrameRig : Brenn95Rig {
  FrameRig() { EXPECT_EQ(create(), Error::None); }
  Error step(uint32_t budget) { return brenn95_frame_step(rt(), budget); }
};

TEST(Brenn95Frame, KeysAndButtonsBecomeKeyCodes) {
  struct Case {
    const char* what;
    std::vector<SDL_Event> events;
    std::vector<uint32_t> want;
  };
  const Case cases[] = {
      {"Up", {key_event(true, SDLK_UP)}, {3, 7}},
      {"keypad 2 and a key up", {key_event(true, SDLK_KP_2), key_event(false, SDLK_KP_2)}, {4, 7, 7}},
      {"Return over waiting codes", {key_event(true, SDLK_LEFT), key_event(true, SDLK_RETURN)}, {1, 7}},
      {"Escape", {key_event(true, SDLK_ESCAPE)}, {2, 7}},
      {"an unmapped key", {key_event(true, SDLK_a)}, {}},
      {"right button", {button_event(true, 3)}, {2}},
      {"middle button", {button_event(true, 2)}, {}},
  };
  for (const Case& c : cases) {
    FrameRig rig;
    fake().events.assign(c.events.begin(), c.events.end());
    ASSERT_EQ(rig.step(0), Error::None) << c.what;
    EXPECT_EQ(drain(rig.rt()), c.want) << c.what;
  }
}

TEST(Brenn95Frame, TheRingHoldsFifteenCodes) {
  FrameRig rig;
  for (uint32_t i = 1; i <= 16; ++i) brenn95_push_key(rig.rt(), 3);
  EXPECT_EQ(drain(rig.rt()).size(), 15u);
  brenn95_push_key(rig.rt(), 5);
  EXPECT_EQ(brenn95_post_key(rig.rt(), 1), Error::None);  // 1 empties the ring first
  EXPECT_EQ(drain(rig.rt()), std::vector<uint32_t>{1});
}

TEST(Brenn95Frame, AButtonPausesThePollForAHundredMilliseconds) {
  FrameRig rig;
  fake().events = {button_event(true, 1), button_event(false, 1), button_event(true, 1)};
  ASSERT_EQ(rig.step(0), Error::None);
  EXPECT_EQ(drain(rig.rt()), std::vector<uint32_t>{1});
  ASSERT_EQ(rig.step(99), Error::None);
  EXPECT_EQ(fake().events.size(), 2u);
  ASSERT_EQ(rig.step(4), Error::None);
  EXPECT_EQ(drain(rig.rt()), std::vector<uint32_t>{7});
  fake().events.push_back(SDL_Event{});
  fake().events.back().type = SDL_QUIT;
  fake().now += 200;
  ASSERT_EQ(rig.step(0), Error::None);  // the last press
  fake().now += 200;
  EXPECT_EQ(rig.step(0), Error::NativeQuitRequested);
}

TEST(Brenn95Frame, WaitsSliceAndCtrlCutsThemToZeroBudgetSteps) {
  struct Case {
    const char* what;
    bool ctrl;
    uint32_t ms;
    uint32_t mode;
    int64_t start_ago;  // -1: no start stamp
    uint64_t polls;
    uint32_t slept;
  };
  const Case cases[] = {
      {"40 ms under Ctrl", true, 40, 1, -1, 3, 0},
      {"30 ms from a stamp 50 ms old", false, 30, 1, 50, 1, 0},
      {"a zero budget", false, 0, 0, -1, 1, 0},
      {"40 ms", false, 40, 1, -1, 5 + 5 + 4, 40},  // 15 ms slices, 4 ms sleeps
      {"a plain step of 10 ms", true, 10, 0, -1, 1 + 3, 10},
  };
  for (const Case& c : cases) {
    FrameRig rig;
    if (c.ctrl) rig.launcher.keys = {228};
    const uint64_t polls = rig.launcher.polls;
    const uint32_t before = fake().now;
    std::optional<uint32_t> start;
    if (c.start_ago >= 0) start = fake().now - static_cast<uint32_t>(c.start_ago);
    ASSERT_EQ(brenn95_wait_ms(rig.rt(), c.ms, c.mode, start), Error::None) << c.what;
    EXPECT_EQ(rig.launcher.polls - polls, c.polls) << c.what;
    EXPECT_EQ(fake().now - before, c.slept) << c.what;
  }
}

TEST(Brenn95Frame, TheLaunchersPollAndKeyQueryDecide) {
  FrameRig rig;
  rig.launcher.poll_answer = Error::HostStopRequested;
  EXPECT_EQ(rig.step(0), Error::HostStopRequested);
  rig.launcher.poll_answer = Error::None;

  // Held keys come from the launcher's query when it has one; injected
  // events never reach SDL's state.
  rig.launcher.keys = {82};
  fake().sdl_keys = {81};
  EXPECT_EQ(brenn95_virtual_key_held(rig.rt(), 38).value, true);
  EXPECT_EQ(brenn95_virtual_key_held(rig.rt(), 40).value, false);
  EXPECT_EQ(brenn95_virtual_key_held(rig.rt(), 0).value, false);
  EXPECT_EQ(brenn95_virtual_key_held(rig.rt(), 65).error, Error::UnboundBrenn95MapVirtualKey);
  rig.launcher.keys = {225};
  EXPECT_TRUE(brenn95_shift_held(rig.rt()));
  EXPECT_FALSE(brenn95_ctrl_held(rig.rt()));

  FrameRig sdl;
  sdl.rt().launcher_hooks.key_query_present = 0;
  fake().sdl_keys = {81, 224};
  EXPECT_EQ(brenn95_virtual_key_held(sdl.rt(), 40).value, true);
  EXPECT_TRUE(brenn95_ctrl_held(sdl.rt()));
  fake().buttons = 1;
  EXPECT_TRUE(brenn95_left_button_held(sdl.rt()));
  // The right button counts as Ctrl and Shift with the skip switch.
  fake().buttons = 4;
  fake().sdl_keys.clear();
  EXPECT_FALSE(brenn95_ctrl_held(sdl.rt()));
  sdl.rt().config.userightbuttonskip = 1;
  EXPECT_TRUE(brenn95_ctrl_held(sdl.rt()));
  EXPECT_TRUE(brenn95_shift_held(sdl.rt()));
}

TEST(Brenn95Frame, TheAnimationTickRunsTheDeferredPaletteAndCounts) {
  FrameRig rig;
  Brenn95Runtime& r = rig.rt();
  r.palette_pending = 1;
  r.palette_hooks.countdown = 1;
  r.guest[7160 + 4 * 9] = 0x44;
  // Before the first script: no tick happens.
  ASSERT_EQ(rig.step(0), Error::None);
  EXPECT_EQ(rig.dword(14032), 0u);
  store_le32(r.guest + 8324, 0x10000000);
  fake().now += 15;
  ASSERT_EQ(rig.step(0), Error::None);  // the countdown 1 -> 0
  EXPECT_EQ(r.palette_pending, 1);
  EXPECT_EQ(rig.dword(14032), 1u);
  fake().now += 15;
  ASSERT_EQ(rig.step(0), Error::None);  // it was 0: the target is applied
  EXPECT_EQ(r.palette_pending, 0);
  EXPECT_EQ(r.guest[8892 + 4 * 9], 0x44);
  EXPECT_EQ(r.raster->applied_palette[4 * 9], 0x44);
  // No tick while the lock is held.
  fake().now += 15;
  ASSERT_EQ(brenn95_lock(r), Error::None);
  ASSERT_EQ(rig.step(0), Error::None);
  brenn95_unlock(r);
  EXPECT_EQ(rig.dword(14032), 2u);
  // The pointer: stored on motion, read under the lock.
  fake().mouse_x = 123;
  fake().mouse_y = 45;
  fake().events = {motion_event()};
  ASSERT_EQ(rig.step(0), Error::None);
  const Result<Brenn95Point> p = brenn95_read_pointer_position(r);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.value.x, 123);
  EXPECT_EQ(p.value.y, 45);
  // Entered from another thread, the lock answers Unexpected.
  Error other = Error::None;
  std::thread t([&] { other = brenn95_lock(r); });
  t.join();
  EXPECT_EQ(other, Error::Unexpected);
}

// A cursor interface that records what it was asked.
struct FakeCursors {
  std::vector<FacadeCursor*> made_current;
  uint32_t defaults = 0;
  bool started = true;
  Brenn95Point pointer{};
  FacadeCursor* current = nullptr;
  Brenn95CursorInterface ops() {
    Brenn95CursorInterface o;
    o.context = this;
    o.swap = [](void* ctx, FacadeCursor* c) {
      FakeCursors& f = *static_cast<FakeCursors*>(ctx);
      FacadeCursor* before = f.current;
      f.current = c;
      f.made_current.push_back(c);
      return before;
    };
    o.set_default = [](void* ctx) {
      ++static_cast<FakeCursors*>(ctx)->defaults;
      return Error::None;
    };
    o.pointer = [](void* ctx) -> Result<Brenn95Point> { return static_cast<FakeCursors*>(ctx)->pointer; };
    o.run_started = [](void* ctx) { return static_cast<FakeCursors*>(ctx)->started; };
    return o;
  }
};

TEST(Brenn95Frame, TheCursorRefreshShowsTheFrameInsideTheHotRectangle) {
  auto* frame0 = reinterpret_cast<FacadeCursor*>(0x10);
  auto* base = reinterpret_cast<FacadeCursor*>(0x20);
  auto* before = reinterpret_cast<FacadeCursor*>(0x30);
  Brenn95CursorState c;
  c.frames[0] = frame0;
  c.frames_loaded = 1;
  FakeCursors f;
  f.current = before;
  f.pointer = {640, 400};  // the rectangle's far corner is inside
  ASSERT_EQ(brenn95_cursor_refresh(c, f.ops(), true), Error::None);
  EXPECT_EQ(f.current, frame0);
  EXPECT_EQ(c.saved, before);
  f.pointer = {641, 0};
  ASSERT_EQ(brenn95_cursor_refresh(c, f.ops(), true), Error::None);
  EXPECT_EQ(f.defaults, 1u);
  ASSERT_EQ(brenn95_cursor_refresh(c, f.ops(), false), Error::None);
  EXPECT_EQ(f.defaults, 2u);
  c.active = 0;
  EXPECT_EQ(brenn95_cursor_refresh(c, f.ops(), true), Error::MissingBrenn95DefaultCursor);
  c.base = base;
  ASSERT_EQ(brenn95_cursor_refresh(c, f.ops(), true), Error::None);
  EXPECT_EQ(f.current, base);
  c.frame = 2;
  EXPECT_EQ(brenn95_cursor_refresh(c, f.ops(), true), Error::InvalidBrenn95CursorFrame);
  f.started = false;
  ASSERT_EQ(brenn95_cursor_refresh(c, f.ops(), true), Error::None);
  EXPECT_EQ(f.defaults, 3u);
  // The runtime's own: resources looked up by group, the arrow by default.
  FrameRig rig;
  const Brenn95CursorInterface ops = brenn95_cursor_interface(rig.rt());
  EXPECT_TRUE(ops.lookup(ops.context, 202).ok());
  EXPECT_EQ(ops.lookup(ops.context, 203).error, Error::UnboundBrenn95CursorResource);
  EXPECT_EQ(brenn95_cursor_set_default(rig.rt()), Error::None);
  EXPECT_NE(rig.rt().arrow, nullptr);
}

}  // namespace
}  // namespace kz3::b95test
