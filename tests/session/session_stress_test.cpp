// Many create, start, stop, join, destroy cycles with input arriving from a
// second thread the whole time: no leak (the sanitizer build checks), no
// deadlock, and no lost wake-up (every join finishes well inside its
// deadline).
#include <mutex>
#include <thread>

#include "session/session_fixture.h"

namespace kz3::test {
namespace {

TEST(SessionStress, ThousandCyclesWithConcurrentInput) {
  TempTree t;
  ConfigStrings cs(t);
  PlatformScope platform;
  FakePlatform::text_input = true;
  // The engine waits for the stop with no time limit: only a broadcast can
  // wake it, so a lost wake-up shows as a join that times out.
  EngineBody body([](Session& s) {
    HostLock lock(s.mutex);
    if (!s.stop_requested) s.state = SessionState::Running;
    while (!s.stop_requested) {
      s.input_count = 0;  // the poll's drain
      s.cond.wait(s.mutex);
    }
    return EngineMainResult{0, Error::None};
  });

  std::mutex handle_lock;
  Bkz3Session* live = nullptr;
  std::atomic<bool> done{false};
  std::atomic<uint64_t> accepted{0}, calls{0};
  std::thread input([&] {
    const KeyEvent key{16, 40, 1, 0};
    const PointerEvent ptr{32, 2, 5, 5, 0, 0, 1, 0};
    while (!done) {
      std::unique_lock<std::mutex> g(handle_lock);
      if (!live) {
        g.unlock();
        std::this_thread::yield();
        continue;
      }
      for (int i = 0; i < 8; ++i) {
        int32_t r = 0;
        switch (i % 4) {
          case 0: r = bkz3_ios_session_key(live, &key); break;
          case 1: r = bkz3_ios_session_pointer(live, &ptr); break;
          case 2: r = bkz3_ios_session_text(live, "a", 1); break;
          case 3: r = bkz3_ios_session_lifecycle(live, i % 8 == 3 ? 2 : 1); break;
        }
        EXPECT_TRUE(r == 0 || r == 2 || r == 3 || r == -12) << r;
        if (r == 0) ++accepted;
        ++calls;
      }
    }
  });

  for (int cycle = 0; cycle < 1000; ++cycle) {
    Bkz3Session* h = nullptr;
    SessionCreateConfig c = cs.make();
    ASSERT_EQ(bkz3_ios_session_create(&c, &h), 0) << cycle;
    {
      std::lock_guard<std::mutex> g(handle_lock);
      live = h;
    }
    ASSERT_EQ(bkz3_ios_session_start(h), 0) << cycle;
    if (cycle % 2 == 0) std::this_thread::yield();
    ASSERT_EQ(bkz3_ios_session_request_stop(h), 0) << cycle;
    ASSERT_EQ(bkz3_ios_session_join(h, 10000), 0) << cycle;
    {
      std::lock_guard<std::mutex> g(handle_lock);
      live = nullptr;
    }
    SessionInfo info{};
    info.size = sizeof info;
    ASSERT_EQ(bkz3_ios_session_get_info(h, &info), 0);
    ASSERT_EQ(info.state, BKZ3_SESSION_STATE_EXITED) << cycle;
    ASSERT_EQ(bkz3_ios_session_destroy(h), 0) << cycle;
  }
  done = true;
  input.join();
  EXPECT_GT(calls.load(), 0u);
  EXPECT_EQ(session_registry().one_session_flag, 0);
}

// Abandon races the engine thread's end: whichever frees the Session, it is
// freed exactly once and the slot comes back.
TEST(SessionStress, AbandonRacesTheEngineThreadsEnd) {
  TempTree t;
  ConfigStrings cs(t);
  EngineBody body([](Session&) { return EngineMainResult{0, Error::None}; });
  for (int cycle = 0; cycle < 200; ++cycle) {
    Bkz3Session* h = nullptr;
    SessionCreateConfig c = cs.make();
    ASSERT_EQ(bkz3_ios_session_create(&c, &h), 0) << cycle;
    ASSERT_EQ(bkz3_ios_session_start(h), 0) << cycle;
    ASSERT_EQ(bkz3_ios_session_abandon(h), 0) << cycle;
  }
  SessionRegistry& reg = session_registry();
  HostLock lock(reg.lock);
  const uint64_t deadline = host_monotonic_ns() + 10000000000ull;
  while (reg.one_session_flag && host_monotonic_ns() < deadline)
    reg.slot_cond.wait_until(reg.lock, deadline);
  EXPECT_EQ(reg.one_session_flag, 0);
  EXPECT_EQ(reg.abandoned_session_count.load(), 0u);
}

}  // namespace
}  // namespace kz3::test
