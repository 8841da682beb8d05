// The poll hook as a running engine meets it: pause and resume with input
// made void, stop during a pause, diagnostics served while paused, Escape on
// a foreign window, text input, hook-2 requests, a capture while the
// display is hidden, and input queued while the engine polls without locks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "session/session_json.h"
#include "test_engine.h"

namespace kz3::test {
namespace {

class PollHook : public EngineMain {
 protected:
  // Queues entries under one hold of the mutex, so that no poll runs in
  // between; marks the poll hook's work as the exports do.
  void queue_locked(const InputEvent& e) {
    s().input_queue[s().input_count++] = e;
    session_mark_poll_pending(s());
  }
  static InputEvent key(uint32_t scan, bool down) {
    InputEvent e{};
    e.kind = InputEventKind::Key;
    std::memcpy(e.payload, &scan, 4);
    e.payload[4] = down ? 1 : 0;
    return e;
  }
  static InputEvent hook2(uint64_t generation) {
    InputEvent e{};
    e.kind = InputEventKind::Hook2;
    std::memcpy(e.payload, &generation, 8);
    return e;
  }
  Session& s() { return h.s(); }

  TestEngineScope scope;
};

TEST_F(PollHook, APauseVoidsQueuedInputAndResumes) {
  start_running();
  uint64_t generation = 0;
  {
    HostLock lock(s().mutex);
    generation = s().input_generation;
    for (uint32_t i = 0; i < 10; ++i) queue_locked(key(4 + i, true));
    s().host_paused = 1;
    session_mark_poll_pending(s());
    s().cond.broadcast();
  }
  ASSERT_TRUE(wait_for(s(), [&] { return s().state == SessionState::Paused; }));
  {
    HostLock lock(s().mutex);
    EXPECT_EQ(s().input_count, 0u);
    EXPECT_EQ(s().input_generation, generation + 1);
  }
  ASSERT_EQ(bkz3_ios_session_lifecycle(h.get(), BKZ3_LIFECYCLE_RESUME), 0);
  ASSERT_TRUE(wait_for(s(), [&] { return s().state == SessionState::Running; }));
  const uint64_t polls = info_of(h.get()).poll_count;
  ASSERT_TRUE(wait_for(s(), [&] { return s().poll_count > polls + 2; }));
  EXPECT_TRUE(events_of(SDL_KEYDOWN).empty());
  stop_and_join();
}

TEST_F(PollHook, AStopDuringThePauseEndsTheRun) {
  start_running();
  ASSERT_EQ(bkz3_ios_session_lifecycle(h.get(), BKZ3_LIFECYCLE_ENTER_BACKGROUND), 0);
  ASSERT_TRUE(wait_for(s(), [&] { return s().state == SessionState::Paused; }));
  stop_and_join();
  const SessionInfo info = info_of(h.get());
  EXPECT_EQ(info.state, BKZ3_SESSION_STATE_EXITED);
  EXPECT_EQ(info.exit_status, 0);
}

// The engine's sleeps wait on the Session: a sleep of 2^32 - 1 ms ends
// within 100 ms of the stop request and answers HostStopRequested.
TEST_F(PollHook, AStopEndsTheLongestSleep) {
  test_engine().sleep_ms = UINT32_MAX;
  start_running();
  ASSERT_TRUE(wait_until([] { return test_engine().sleeping == 1; }));
  usleep(20000);
  EXPECT_EQ(test_engine().sleeping, 1);
  const uint64_t t0 = host_monotonic_ns();
  ASSERT_EQ(bkz3_ios_session_request_stop(h.get()), 0);
  ASSERT_TRUE(wait_until([] { return test_engine().sleeping == 2; }));
  EXPECT_LT(host_monotonic_ns() - t0, 100000000ull);
  EXPECT_EQ(test_engine().sleep_answer.load(), Error::HostStopRequested);
  ASSERT_EQ(bkz3_ios_session_join(h.get(), 10000), 0);
  EXPECT_EQ(info_of(h.get()).state, BKZ3_SESSION_STATE_EXITED);
}

// A pause during a sleep is served as the poll hook serves it (the Session
// shows Paused); after the resume the sleep goes on to its end.
TEST_F(PollHook, APauseDuringASleepIsServedAndTheSleepGoesOn) {
  test_engine().sleep_ms = 1500;
  // Taken before the sleep can begin: the test sees the sleep begin only
  // some time after it did, which a busy machine makes long.
  const uint64_t t0 = host_monotonic_ns();
  start_running();
  ASSERT_TRUE(wait_until([] { return test_engine().sleeping == 1; }));
  ASSERT_EQ(bkz3_ios_session_lifecycle(h.get(), BKZ3_LIFECYCLE_PAUSE), 0);
  ASSERT_TRUE(wait_for(s(), [&] { return s().state == SessionState::Paused; }));
  usleep(50000);
  EXPECT_EQ(test_engine().sleeping, 1);
  ASSERT_EQ(bkz3_ios_session_lifecycle(h.get(), BKZ3_LIFECYCLE_RESUME), 0);
  ASSERT_TRUE(wait_until([] { return test_engine().sleeping == 2; }));
  EXPECT_GE(host_monotonic_ns() - t0, 1500000000ull);
  EXPECT_EQ(test_engine().sleep_answer.load(), Error::None);
  ASSERT_TRUE(wait_for(s(), [&] { return s().state == SessionState::Running; }));
  stop_and_join();
}

TEST_F(PollHook, DiagnosticsAreServedWhilePaused) {
  static const SessionStateCaptureOps ops = {
      1,
      [](Session& ss, uint32_t, std::string_view sp) {
        bool asked = false;
        {
          HostLock lock(ss.mutex);
          asked = ss.diagnostics_requested != 0;
        }
        if (!asked || sp != "poll_hook") return;
        Result<OwnedBytes> doc =
            OwnedBytes::copy_of(ss.allocator, {reinterpret_cast<const uint8_t*>("{\"p\":1}"), 7});
        if (doc.ok()) session_publish_diagnostics(ss, std::move(doc.value));
      },
      session_fatal_report_without_vm};
  session_testing_set_state_capture(&ops);
  start_running();
  ASSERT_EQ(bkz3_ios_session_lifecycle(h.get(), BKZ3_LIFECYCLE_PAUSE), 0);
  ASSERT_TRUE(wait_for(s(), [&] { return s().state == SessionState::Paused; }));
  char buf[64];
  uint64_t len = 0;
  EXPECT_EQ(bkz3_ios_session_copy_diagnostics_json(h.get(), buf, sizeof buf, &len), 0);
  EXPECT_EQ(std::string(buf, len), "{\"p\":1}");
  stop_and_join();
  session_testing_set_state_capture(nullptr);
}

TEST_F(PollHook, EscapeClosesAForeignWindowInsteadOfReachingTheGame) {
  start_running();
  SDL_Window* other = platform_create_window("dialog", 0, 0, 200, 100, 0);
  ASSERT_NE(other, nullptr);
  SDL_Renderer* r = platform_create_renderer(other, -1, 0);
  ASSERT_NE(r, nullptr);
  const uint32_t other_id = platform_get_window_id(other);
  ASSERT_TRUE(wait_for(s(), [&] { return s().pointer_window_id == other_id; }));
  const KeyEvent down{sizeof(KeyEvent), 41, 1, 0};
  const KeyEvent up{sizeof(KeyEvent), 41, 0, 0};
  ASSERT_EQ(bkz3_ios_session_key(h.get(), &down), 0);
  ASSERT_EQ(bkz3_ios_session_key(h.get(), &up), 0);
  ASSERT_TRUE(wait_until([&] { return !events_of(SDL_KEYUP).empty(); }));
  EXPECT_TRUE(events_of(SDL_KEYDOWN).empty());
  bool closed = false;
  for (const SDL_Event& ev : events_of(SDL_WINDOWEVENT))
    if (ev.window.windowID == other_id && ev.window.event == SDL_WINDOWEVENT_CLOSE) closed = true;
  EXPECT_TRUE(closed);
  EXPECT_EQ(events_of(SDL_KEYUP).front().key.windowID, other_id);
  platform_destroy_renderer(r);
  platform_destroy_window(other);
  stop_and_join();
}

// Quiet passes look the current window up again only after the facade's
// windows changed: each change must still reach the pointer's window.
TEST_F(PollHook, QuietPassesFollowTheCurrentWindowBothWays) {
  start_running();
  uint32_t own_id = 0;
  {
    HostLock lock(s().mutex);
    own_id = s().window_id;
  }
  auto some_polls = [&] {
    const uint64_t polls = info_of(h.get()).poll_count;
    return wait_for(s(), [&] { return s().poll_count > polls + 100; });
  };
  SDL_Window* other = platform_create_window("dialog", 0, 0, 200, 100, 0);
  ASSERT_NE(other, nullptr);
  // Without a renderer the new window is not current yet.
  ASSERT_TRUE(some_polls());
  SDL_Renderer* r = platform_create_renderer(other, -1, 0);
  ASSERT_NE(r, nullptr);
  const uint32_t other_id = platform_get_window_id(other);
  ASSERT_NE(other_id, own_id);
  ASSERT_TRUE(wait_for(s(), [&] { return s().pointer_window_id == other_id; }));
  platform_hide_window(other);
  ASSERT_TRUE(wait_for(s(), [&] { return s().pointer_window_id == own_id; }));
  platform_show_window(other);
  ASSERT_TRUE(wait_for(s(), [&] { return s().pointer_window_id == other_id; }));
  platform_destroy_renderer(r);
  ASSERT_TRUE(wait_for(s(), [&] { return s().pointer_window_id == own_id; }));
  platform_destroy_window(other);
  ASSERT_TRUE(some_polls());
  {
    HostLock lock(s().mutex);
    EXPECT_EQ(s().pointer_window_id, own_id);
  }
  stop_and_join();
}

TEST_F(PollHook, TextArrivesOnlyWhileTextInputIsOn) {
  PlatformScope host_platform;
  FakePlatform::text_input = true;  // the host side accepts text
  start_running();
  platform_stop_text_input();
  ASSERT_EQ(bkz3_ios_session_text(h.get(), "no", 2), 0);
  const uint64_t polls = info_of(h.get()).poll_count;
  ASSERT_TRUE(wait_for(s(), [&] { return s().poll_count > polls + 2; }));
  EXPECT_TRUE(events_of(SDL_TEXTINPUT).empty());
  platform_start_text_input();
  ASSERT_EQ(bkz3_ios_session_text(h.get(), "\xE3\x81\x82!", 4), 0);
  ASSERT_TRUE(wait_until([&] { return !events_of(SDL_TEXTINPUT).empty(); }));
  const SDL_Event ev = events_of(SDL_TEXTINPUT).front();
  EXPECT_STREQ(ev.text.text, "\xE3\x81\x82!");
  EXPECT_TRUE(tagged(ev));
  platform_stop_text_input();
  stop_and_join();
}

TEST_F(PollHook, PairedHook2RequestsCancelOut) {
  cs.profile = "brenn";
  start_running();
  {
    HostLock lock(s().mutex);
    queue_locked(hook2(s().input_generation));
    queue_locked(hook2(s().input_generation));
  }
  const uint64_t polls = info_of(h.get()).poll_count;
  ASSERT_TRUE(wait_for(s(), [&] { return s().poll_count > polls + 2; }));
  EXPECT_EQ(test_engine().menu_calls.load(), 0);
  {
    HostLock lock(s().mutex);
    for (int i = 0; i < 3; ++i) queue_locked(hook2(s().input_generation));
  }
  ASSERT_TRUE(wait_until([&] { return test_engine().menu_calls.load() == 1; }));
  // A request of an older generation is dropped.
  {
    HostLock lock(s().mutex);
    queue_locked(hook2(s().input_generation - 1));
  }
  const uint64_t later = info_of(h.get()).poll_count;
  ASSERT_TRUE(wait_for(s(), [&] { return s().poll_count > later + 2; }));
  EXPECT_EQ(test_engine().menu_calls.load(), 1);
  stop_and_join();
}

// The quiet pass takes no lock: keys a host thread queues while the engine
// polls flat out must each arrive once, in their order.
TEST_F(PollHook, InputQueuedDuringQuietPassesArrivesInOrder) {
  start_running();
  constexpr uint32_t kKeys = 300;
  std::thread host([&] {
    for (uint32_t i = 0; i < kKeys; ++i) {
      const KeyEvent down{sizeof(KeyEvent), 4 + i % 40, 1, 0};
      while (bkz3_ios_session_key(h.get(), &down) != 0) std::this_thread::yield();
      if (i % 7 == 0) std::this_thread::yield();
    }
  });
  host.join();
  ASSERT_TRUE(wait_until([&] { return events_of(SDL_KEYDOWN).size() >= kKeys; }));
  const std::vector<SDL_Event> keys = events_of(SDL_KEYDOWN);
  ASSERT_EQ(keys.size(), kKeys);
  for (uint32_t i = 0; i < kKeys; ++i)
    EXPECT_EQ(static_cast<uint32_t>(keys[i].key.keysym.scancode), 4 + i % 40) << i;
  // Quiet passes still count polls and frame periods.
  const SessionInfo before = info_of(h.get());
  ASSERT_TRUE(wait_for(s(), [&] { return s().poll_count > before.poll_count + 100; }));
  ASSERT_TRUE(wait_until([&] { return info_of(h.get()).presented_frames > before.presented_frames; }));
  stop_and_join();
}

TEST_F(PollHook, ACaptureWaitsWhileTheDisplayIsHidden) {
  start_running();
  // The engine thread takes the value itself: no write races its reads.
  auto hide = [](int v) {
    test_engine().hide_display = v;
    return wait_until([] { return test_engine().hide_display.load() == -1; });
  };
  ASSERT_TRUE(hide(1));
  const int presents = test_engine().presents;
  ASSERT_EQ(bkz3_ios_session_request_capture(h.get()), 0);
  EXPECT_EQ(bkz3_ios_session_wait_capture(h.get(), 50), BKZ3_SESSION_TIMED_OUT);
  EXPECT_EQ(test_engine().presents.load(), presents);
  ASSERT_TRUE(hide(0));
  EXPECT_EQ(bkz3_ios_session_wait_capture(h.get(), 10000), 0);
  stop_and_join();
}

}  // namespace
}  // namespace kz3::test
