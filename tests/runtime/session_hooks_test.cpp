// The engine-side session hooks on a created Session with a stand-in Engine
// attached by hand: the quit question, the recent text line, key states,
// frame rates and statistics, the cursor-failure notice, the window
// listener, popup menus, the input reset and a canceled rendering request.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/facade_state.h"
#include "platform/platform.h"
#include "ui/popup_menu.h"
#include "session/session_fixture.h"
#include "runtime/session_hooks.h"

namespace kz3::test {
namespace {

// Each test calls session hooks directly on a created Session and then reads the session fields or
// the C interface to see the effect. The service table below holds plain function pointers, so its
// callbacks count into these globals instead of into the fixture. SetUp zeroes both after the
// session exists, so a test sees only what its own calls add.
std::atomic<int> g_pacing_resets{0};
std::atomic<int> g_latch_clears{0};
void count_pacing(Engine&) { ++g_pacing_resets; }
void no_mark(Engine&) {}
Error no_present(Engine&) { return Error::None; }
void count_latch(GameDriverState&) { ++g_latch_clears; }
Error no_menu(GameDriverState&, bool* opened) {
  *opened = false;
  return Error::None;
}
// The initialisers are positional and must follow the member order of EngineServiceOps.
// count_pacing and no_mark share a signature, so swapping them would still compile and count the
// wrong event.
const EngineServiceOps kServices = {count_pacing, no_mark, no_present, count_latch, no_menu};

class SessionHooks : public ::testing::Test {
 protected:
  // Prepares the Engine but leaves it detached: tests that need it call attach(), and the others
  // exercise the paths for a null Engine.
  void SetUp() override {
    ASSERT_EQ(platform_init_subsystems(kPlatformInitVideo), 0);
    SessionCreateConfig c = cs.make();
    ASSERT_EQ(bkz3_ios_session_create(&c, h.out()), 0);
    engine.services = &kServices;
    engine.driver_state = &driver;
    g_pacing_resets = 0;
    g_latch_clears = 0;
  }
  // The session only borrows the fixture's Engine, so the pointer is cleared before the handle is
  // released. The platform goes down after the session, in the reverse of SetUp.
  void TearDown() override {
    h.s().engine = nullptr;
    h.release();
    platform_shutdown_presentation();
    platform_quit_subsystems(kPlatformInitVideo);
  }
  Session& s() { return h.s(); }
  void attach() { s().engine = &engine; }
  bool wait_until_pending() {
    // Ten seconds in nanoseconds. The deadline turns a question that is never raised into a false
    // return instead of an endless loop.
    const uint64_t deadline = host_monotonic_ns() + 10000000000ull;
    while (host_monotonic_ns() < deadline) {
      {
        // The inner scope drops the lock before the sleep, which leaves the mutex free for the
        // thread that has to set quit_pending.
        HostLock lock(s().mutex);
        if (s().quit_pending) return true;
      }
      usleep(1000);
    }
    return false;
  }

  // The declaration order matters: cs is built from tree, so tree has to come first and is
  // destroyed after it.
  TempTree tree;
  ConfigStrings cs{tree};
  SessionHandle h;
  Engine engine;
  GameDriverState driver;
};

TEST_F(SessionHooks, QuitQuestionWaitsForTheRightAnswer) {
  struct Case {
    uint32_t answer;
    bool want;
  };
  for (const Case c : {Case{1, true}, Case{0, false}}) {
    std::atomic<int> result{-1};
    // The question blocks its caller until it is answered, so it runs on a thread of its own. The
    // -1 in result means it has not returned yet.
    std::thread engine_thread([&] { result = session_confirm_quit(s()) ? 1 : 0; });
    ASSERT_TRUE(wait_until_pending());
    uint64_t id = 0;
    {
      HostLock lock(s().mutex);
      id = s().quit_request_id;
    }
    EXPECT_EQ(error_text_of(h.get()), "Quit game? Any unsaved progress will be lost.");
    EXPECT_EQ(info_of(h.get()).last_message_kind, BKZ3_MESSAGE_QUIT_QUESTION);
    EXPECT_EQ(bkz3_ios_session_reply_quit(h.get(), id + 1, c.answer), -2);
    // Gives a wrongly woken thread 20 ms to store its answer; without the pause the check for -1
    // could pass too early.
    usleep(20000);
    EXPECT_EQ(result.load(), -1);  // a wrong id leaves it waiting
    EXPECT_EQ(bkz3_ios_session_reply_quit(h.get(), id, c.answer), 0);
    engine_thread.join();
    EXPECT_EQ(result.load(), c.want ? 1 : 0);
    HostLock lock(s().mutex);
    EXPECT_EQ(s().quit_pending, 0);
  }
  // A stop while the question waits answers false without a reply.
  std::atomic<int> result{-1};
  std::thread engine_thread([&] { result = session_confirm_quit(s()) ? 1 : 0; });
  // The stop may only come once the question is pending. An earlier stop would lead the thread
  // into the already-stopped case that the last check covers.
  ASSERT_TRUE(wait_until_pending());
  ASSERT_EQ(bkz3_ios_session_request_stop(h.get()), 0);
  engine_thread.join();
  EXPECT_EQ(result.load(), 0);
  // Once stopped, the question is not even asked.
  EXPECT_FALSE(session_confirm_quit(s()));
}

TEST_F(SessionHooks, RecentLineSerialsAndCuts) {
  // The text line has a lock of its own, separate from the session mutex used elsewhere.
  auto serial = [&] {
    HostLock lock(s().text_line_lock);
    return s().text_line_serial;
  };
  // These supply two distinct addresses to publish with. "one" and "one more" under &a leave the
  // serial at 1, and "two" under &b moves it to 2.
  int a = 0, b = 0;
  session_publish_text_line(&s(), "one", 3, &a);
  EXPECT_EQ(serial(), 1u);
  session_publish_text_line(&s(), "one more", 8, &a);
  EXPECT_EQ(serial(), 1u);
  session_publish_text_line(&s(), "two", 3, &b);
  EXPECT_EQ(serial(), 2u);
  // The buffer is larger than the 2048 bytes expected below, so a shorter result comes from the
  // publishing side and not from the room given to the copy.
  char buf[4096];
  uint64_t len = 0, ser = 0;
  ASSERT_EQ(bkz3_ios_session_copy_recent_line(h.get(), buf, sizeof buf, &len, &ser), 0);
  EXPECT_EQ(std::string(buf, len), "two");

  const std::string ascii(3000, 'x');
  session_publish_text_line(&s(), ascii.data(), ascii.size(), &b);
  ASSERT_EQ(bkz3_ios_session_copy_recent_line(h.get(), buf, sizeof buf, &len, &ser), 0);
  EXPECT_EQ(len, 2048u);
  // Byte 2048 falls inside a three-byte character: it is left out whole.
  std::string mixed(2046, 'y');
  // Ten characters of three bytes bring the text to 2076 bytes. The first one takes bytes 2046 to
  // 2048 and so ends one past the last kept index, 2047, which leaves 2046.
  for (int i = 0; i < 10; ++i) mixed += "\xE3\x81\x82";
  session_publish_text_line(&s(), mixed.data(), mixed.size(), &a);
  ASSERT_EQ(bkz3_ios_session_copy_recent_line(h.get(), buf, sizeof buf, &len, &ser), 0);
  EXPECT_EQ(len, 2046u);
  session_publish_text_line(nullptr, "x", 1, &a);  // nothing, no crash
}

TEST_F(SessionHooks, KeyStatesStopAt231) {
  {
    HostLock lock(s().mutex);
    s().key_states[231] = 1;
  }
  EXPECT_EQ(session_key_state(s(), 231), 1);
  EXPECT_EQ(session_key_state(s(), 232), 0);
  // The largest 32-bit value must miss as well: a bound check on a signed copy would see -1 and
  // let it through to the array.
  EXPECT_EQ(session_key_state(s(), 0xFFFFFFFFu), 0);
}

TEST_F(SessionHooks, FrameRatesAndTheStatisticsRate) {
  attach();
  struct Case {
    uint32_t limit;
    uint32_t target;
  };
  // The Engine keeps the limit as given, while the session's target is held to 60: 240 stays 240
  // in frame_rate_limit and becomes 60 in target_fps. A limit of 0 also gives 60.
  const Case cases[] = {{0, 60}, {60, 60}, {240, 60}, {30, 30}, {1, 1}, {59, 59}};
  for (const Case& c : cases) {
    session_set_frame_rate(s(), c.limit);
    EXPECT_EQ(engine.gfx.frame_rate_limit, c.limit);
    HostLock lock(s().mutex);
    EXPECT_EQ(s().target_fps, c.target) << c.limit;
  }
  // The pacing restarts only when the limit changes.
  const int resets = g_pacing_resets;
  // The last row of the table left the limit at 59, so this call changes nothing. Another last row
  // would make it a change and break the comparison.
  session_set_frame_rate(s(), 59);
  EXPECT_EQ(g_pacing_resets.load(), resets);
  // A changed rate forgets the current frame slot.
  {
    HostLock lock(s().mutex);
    s().frame_slot_valid = 1;
  }
  session_set_frame_rate(s(), 20);
  {
    HostLock lock(s().mutex);
    EXPECT_EQ(s().frame_slot_valid, 0);
  }
  // Without an Engine the limit counts as none.
  s().engine = nullptr;
  // With an Engine attached 30 would give a target of 30; here the target comes out as for a limit
  // of 0.
  session_set_frame_rate(s(), 30);
  HostLock lock(s().mutex);
  EXPECT_EQ(s().target_fps, 60u);
}

TEST_F(SessionHooks, FrameStatisticsCountFramePeriods) {
  const uint64_t ms = 1000000;
  const uint64_t t0 = 1000 * ms;
  // The lock is held for the whole test, so the statistics function is called with the session
  // mutex already taken.
  HostLock lock(s().mutex);
  s().target_fps = 60;
  // Polls every 8 ms for one second: about 60 frame periods, each counted once.
  for (uint64_t t = 0; t <= 1000 * ms; t += 8 * ms) session_frame_statistics(s(), t0 + t);
  EXPECT_GE(s().presented_frames, 58u);
  EXPECT_LE(s().presented_frames, 61u);
  // The first frame has no predecessor, so n frames give n - 1 intervals.
  EXPECT_EQ(s().frame_interval_count, s().presented_frames - 1);
  // Polls come on an 8 ms grid, so a new period is noticed 16 or 24 ms after the previous one.
  EXPECT_LE(s().frame_interval_max_ns, 24 * ms);
  EXPECT_GE(s().frame_interval_max_ns, 16 * ms);
  // A 6-second gap is a new frame but not an interval.
  const uint64_t frames = s().presented_frames;
  const uint64_t intervals = s().frame_interval_count;
  session_frame_statistics(s(), t0 + 7000 * ms);
  EXPECT_EQ(s().presented_frames, frames + 1);
  EXPECT_EQ(s().frame_interval_count, intervals);
  // Two polls in one frame period count once.
  session_frame_statistics(s(), t0 + 7001 * ms);
  // Only 1 ms has passed since the last poll, which is well inside one period.
  EXPECT_EQ(s().presented_frames, frames + 1);
}

TEST_F(SessionHooks, CursorFailureIsOneNoticePerEpisode) {
  FacadeState& f = facade();
  auto generation = [&] {
    HostLock lock(s().mutex);
    return s().frame_generation;
  };
  f.last_present_result.store(-1);
  // Both calls raise the frame generation, but only the first one reports: generation 2, error
  // count 1.
  session_cursor_failed(s());
  session_cursor_failed(s());
  EXPECT_EQ(generation(), 2u);
  SessionInfo info = info_of(h.get());
  EXPECT_EQ(info.error_count, 1u);
  EXPECT_EQ(info.last_message_kind, BKZ3_MESSAGE_NOTICE);
  EXPECT_EQ(error_text_of(h.get()), "NativeCursorPresentationFailed");
  {
    HostLock lock(s().mutex);
    EXPECT_EQ(s().stop_requested, 0);  // the game goes on
    EXPECT_EQ(s().fault, 0);
  }
  f.last_present_result.store(0);
  // A call that finds a present result of 0 ends the episode, so the next failure is reported
  // again and the count reaches 2.
  session_cursor_failed(s());
  f.last_present_result.store(-1);
  session_cursor_failed(s());
  EXPECT_EQ(info_of(h.get()).error_count, 2u);
  // The facade state is not part of the fixture, so the failure value is taken back for whatever
  // runs next.
  f.last_present_result.store(0);
}

TEST_F(SessionHooks, WindowListenerFollowsTheEngineWindow) {
  SDL_Window* w = platform_create_window("kz3", 0, 0, 320, 200, 0);
  ASSERT_NE(w, nullptr);
  session_set_surface(&s(), w, nullptr, 320, 200);  // no Engine yet: ignored
  EXPECT_EQ(info_of(h.get()).surface_width, 0u);
  attach();
  // A zero width, a null window and a null session are refused one after the other, and the
  // recorded width stays 0.
  session_set_surface(&s(), w, nullptr, 0, 200);
  session_set_surface(&s(), nullptr, nullptr, 320, 200);
  session_set_surface(nullptr, w, nullptr, 320, 200);
  EXPECT_EQ(info_of(h.get()).surface_width, 0u);
  {
    HostLock lock(s().mutex);
    // A recognisable value set beforehand shows that a new surface leaves the window chosen for
    // input alone.
    s().input_window_id = 77;
  }
  session_set_surface(&s(), w, nullptr, 320, 200);
  const SessionInfo info = info_of(h.get());
  EXPECT_EQ(info.surface_width, 320u);
  EXPECT_EQ(info.surface_height, 200u);
  EXPECT_EQ(info.window_id, platform_get_window_id(w));
  EXPECT_EQ(info.surface_handle, reinterpret_cast<uintptr_t>(w));
  HostLock lock(s().mutex);
  EXPECT_EQ(s().input_window_id, 77u);
  // Unlocked by hand so that the window is not destroyed under the session mutex.
  lock.unlock();
  platform_destroy_window(w);
}

TEST_F(SessionHooks, ClosingPopupMenus) {
  PopupWindowServices platform{};
  platform.destroy_window = [](void*, SDL_Window*) {};
  platform.destroy_renderer = [](void*, SDL_Renderer*) {};
  platform.destroy_texture = [](void*, SDL_Texture*) {};
  PopupHost popup;
  popup_host_init(popup, Allocator{}, &platform, nullptr, nullptr, nullptr, 1);
  driver.popup = &popup;
  driver.popup_menus_available = 1;
  EXPECT_FALSE(session_close_popup_menus(driver));  // nothing open

  // A running root with an open child, a press and delayed work pending.
  PopupNode root, child;
  root.open = child.open = 1;
  root.child = &child;
  child.parent = &root;
  child.press = 1;
  root.press = 1;
  popup.running_root = &root;
  popup.open_list = &child;
  // Slots away from the start of both tables show that the clearing does not stop at the first
  // entry.
  popup.delayed_open[4].due = 12;
  popup.delayed_close[15].due = 99;
  driver.popup_menus_available = 0;
  // The true answer further down also proves that this refused call left the open menus as they
  // were.
  EXPECT_FALSE(session_close_popup_menus(driver));  // the game has none
  driver.popup_menus_available = 1;
  EXPECT_TRUE(session_close_popup_menus(driver));
  EXPECT_EQ(root.open, 0);
  EXPECT_EQ(child.open, 0);
  EXPECT_EQ(root.press, 0);
  EXPECT_EQ(child.press, 0);
  EXPECT_EQ(popup.open_list, nullptr);
  EXPECT_EQ(popup.running_root, nullptr);
  EXPECT_EQ(popup.delayed_open[4].due, 0u);
  EXPECT_EQ(popup.delayed_close[15].due, 0u);
}

TEST_F(SessionHooks, InputResetForgetsEverything) {
  attach();
  {
    HostLock lock(s().mutex);
    s().key_states[40] = 1;
    s().mouse_buttons[1] = 1;
    s().skip_active = 1;
  }
  engine.input.held[15] = 1;
  engine.input.press_tick[3] = 9;
  // The last entry gets a value other than -1, so finding -1 at both ends afterwards shows that
  // the reset covers the table to its end.
  engine.input.key_table[kInputKeyTable - 1] = 0;
  session_reset_input(s());
  EXPECT_EQ(engine.input.input_generation, 1u);
  EXPECT_EQ(engine.input.key_table[0], -1);
  EXPECT_EQ(engine.input.key_table[kInputKeyTable - 1], -1);
  EXPECT_EQ(engine.input.held[15], 0);
  EXPECT_EQ(engine.input.press_tick[3], 0u);
  EXPECT_EQ(g_latch_clears.load(), 1);
  HostLock lock(s().mutex);
  for (uint32_t k = 0; k < kKeyStateCount; ++k) EXPECT_EQ(s().key_states[k], 0) << k;
  EXPECT_EQ(s().mouse_buttons[1], 0);
  EXPECT_EQ(s().skip_active, 0);
}

TEST_F(SessionHooks, APendingRequestIsCanceledByAStop) {
  attach();
  {
    // The request and the stop are put in place under one lock, and the block ends before the
    // apply call, which therefore runs without the mutex held here.
    HostLock lock(s().mutex);
    s().rendering.pending_request_id = 5;
    s().rendering.pending_settings = {2, 30};
    s().rendering.request_pending = 1;
    s().stop_requested = 1;
    session_mark_poll_pending(s());
  }
  session_apply_screen_filter(s());
  RenderingState st{};
  st.size = sizeof st;
  ASSERT_EQ(bkz3_ios_session_get_rendering(h.get(), &st), 0);
  EXPECT_EQ(st.status, BKZ3_RENDERING_CANCELED_BY_STOP);
  // The request is completed and not just dropped: its id 5 is reported with the canceled status,
  // while the applied view mode stays 0.
  EXPECT_EQ(st.completed_request_id, 5u);
  EXPECT_EQ(st.applied.view_mode, 0u);
  HostLock lock(s().mutex);
  EXPECT_EQ(s().rendering.request_pending, 0);
}

TEST_F(SessionHooks, WithoutAnEngineThePollIsNotReady) {
  // attach() is not called here, so the three hooks meet a null Engine and must answer with an
  // error before using it.
  EXPECT_EQ(session_poll_hook(s()), Error::EngineNotReady);
  EXPECT_EQ(session_current_renderer(s()).error, Error::EngineNotReady);
  EXPECT_EQ(session_capture_frame(s()), Error::EngineNotReady);
}

}  // namespace
}  // namespace kz3::test
