// Capture and view exports: the request, wait and copy protocol against a
// stand-in capture producer on the engine thread, and the attach, refresh
// and detach rules against a stand-in platform layer, including the lock
// order between the view exports and the platform's window listener.
#include <cstring>
#include <mutex>
#include <thread>

#include "session/session_fixture.h"

namespace kz3::test {
namespace {

// Stores a capture as the engine's producer does (mutex held by caller).
void store_capture(Session& s, uint32_t w, uint32_t h, uint8_t seed) {
  Result<OwnedBytes> px = OwnedBytes::make(s.allocator, size_t{w} * h * 4);
  ASSERT_TRUE(px.ok());
  for (size_t i = 0; i < px.value.size(); ++i)
    px.value.data()[i] = static_cast<uint8_t>(seed + i);
  s.capture_pixels = std::move(px.value);
  s.capture_width = w;
  s.capture_height = h;
  s.capture_serial = std::max(s.capture_serial + 1, s.frame_generation + 1);
  ++s.capture_count;
  s.cond.broadcast();
}

enum class Producer { Serve, Fail, Ignore };

// An engine that presents (has a surface) and answers capture requests.
struct PresentingEngine {
  std::atomic<Producer> mode{Producer::Serve};
  std::atomic<int> served{0};

  EngineBody::Fn fn() {
    return [this](Session& s) {
      HostLock lock(s.mutex);
      s.surface_handle = reinterpret_cast<void*>(0x5000);
      s.state = SessionState::Running;
      s.cond.broadcast();
      while (!s.stop_requested) {
        // A failure is produced only once a host thread waits for it, as a
        // real engine fails at its next present, after the host began to wait.
        const bool serve = mode == Producer::Serve ||
                           (mode == Producer::Fail && s.host_calls > 0);
        if (s.capture_requested && serve) {
          s.capture_requested = 0;
          if (mode == Producer::Serve) {
            store_capture(s, 3, 2, static_cast<uint8_t>(served * 16));
          } else {
            ++s.capture_generation;
            s.cond.broadcast();
            session_record_message(s, kMessageCaptureFailed,
                                   "NativeCaptureTooLarge");
          }
          ++served;
        }
        s.cond.wait_until(s.mutex, host_monotonic_ns() + 1000000);
      }
      s.surface_handle = nullptr;
      return EngineMainResult{0, Error::None};
    };
  }
};

class SessionCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionCreateConfig c = cs.make();
    ASSERT_EQ(bkz3_ios_session_create(&c, h.out()), 0);
  }
  void start_engine() {
    ASSERT_EQ(bkz3_ios_session_start(h.get()), 0);
    HostLock lock(h.s().mutex);
    while (!h.s().surface_handle) h.s().cond.wait(h.s().mutex);
  }

  TempTree t;
  ConfigStrings cs{t};
  PresentingEngine engine;
  EngineBody body{engine.fn()};
  SessionHandle h;
};

TEST_F(SessionCapture, RequestWaitAndCopy) {
  EXPECT_EQ(bkz3_ios_session_request_capture(h.get()), 2);  // no surface yet
  start_engine();
  EXPECT_EQ(bkz3_ios_session_wait_capture(h.get(), 0), 2);  // nothing asked
  ASSERT_EQ(bkz3_ios_session_request_capture(h.get()), 0);
  ASSERT_EQ(bkz3_ios_session_wait_capture(h.get(), 10000), 0);
  EXPECT_EQ(bkz3_ios_session_wait_capture(h.get(), 0), 0);  // still stored

  CaptureInfo info{};
  info.size = sizeof info;
  uint64_t size = 0;
  EXPECT_EQ(bkz3_ios_session_copy_capture(h.get(), &info, nullptr, 0, &size), 1);
  EXPECT_EQ(size, 24u);
  EXPECT_EQ(info.width, 3u);
  EXPECT_EQ(info.height, 2u);
  EXPECT_EQ(info.stride, 12u);
  EXPECT_EQ(info.serial, 1u);
  uint8_t small[23];
  EXPECT_EQ(bkz3_ios_session_copy_capture(h.get(), &info, small, 23, &size), 1);
  uint8_t px[32];
  std::memset(px, 0xEE, sizeof px);
  ASSERT_EQ(bkz3_ios_session_copy_capture(h.get(), &info, px, sizeof px, &size), 0);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(px[i], i) << i;
  EXPECT_EQ(px[24], 0xEE);
  EXPECT_EQ(bkz3_ios_session_copy_capture(h.get(), &info, px, sizeof px, &size), 2);
  EXPECT_EQ(size, 0u);

  // The next capture has a larger serial, also when frames are counted.
  {
    HostLock lock(h.s().mutex);
    h.s().frame_generation = 10;
  }
  ASSERT_EQ(bkz3_ios_session_request_capture(h.get()), 0);
  ASSERT_EQ(bkz3_ios_session_wait_capture(h.get(), 10000), 0);
  ASSERT_EQ(bkz3_ios_session_copy_capture(h.get(), &info, px, sizeof px, &size), 0);
  EXPECT_EQ(info.serial, 11u);
  EXPECT_EQ(px[0], 16);

  info.size = 23;
  EXPECT_EQ(bkz3_ios_session_copy_capture(h.get(), &info, px, sizeof px, &size), -1);
  info.size = 24;
  EXPECT_EQ(bkz3_ios_session_copy_capture(h.get(), &info, px, sizeof px, nullptr), -1);
  EXPECT_EQ(bkz3_ios_session_copy_capture(h.get(), nullptr, px, sizeof px, &size), -1);
}

TEST_F(SessionCapture, AFailedCaptureWakesTheWaiterWithEight) {
  engine.mode = Producer::Fail;
  start_engine();
  ASSERT_EQ(bkz3_ios_session_request_capture(h.get()), 0);
  EXPECT_EQ(bkz3_ios_session_wait_capture(h.get(), 10000), 8);
  EXPECT_EQ(error_text_of(h.get()), "NativeCaptureTooLarge");
  EXPECT_EQ(info_of(h.get()).last_message_kind, 8);
}

TEST_F(SessionCapture, WaitAnswersByState) {
  engine.mode = Producer::Ignore;
  start_engine();
  ASSERT_EQ(bkz3_ios_session_request_capture(h.get()), 0);
  EXPECT_EQ(bkz3_ios_session_wait_capture(h.get(), 0), 5);
  const uint64_t start = host_monotonic_ns();
  EXPECT_EQ(bkz3_ios_session_wait_capture(h.get(), 30), 5);
  EXPECT_GE(host_monotonic_ns() - start, 25000000u);
  ASSERT_EQ(bkz3_ios_session_lifecycle(h.get(), 2), 0);
  EXPECT_EQ(bkz3_ios_session_wait_capture(h.get(), 1000), 2);
  ASSERT_EQ(bkz3_ios_session_lifecycle(h.get(), 1), 0);
  ASSERT_EQ(bkz3_ios_session_lifecycle(h.get(), 4), 0);
  EXPECT_EQ(bkz3_ios_session_wait_capture(h.get(), 1000), 2);
  ASSERT_EQ(bkz3_ios_session_lifecycle(h.get(), 5), 0);

  // A stop wakes a waiter, which answers 3.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(bkz3_ios_session_request_stop(h.get()), 0);
  });
  EXPECT_EQ(bkz3_ios_session_wait_capture(h.get(), 10000), 3);
  stopper.join();
  EXPECT_EQ(bkz3_ios_session_request_capture(h.get()), 2);
}

TEST_F(SessionCapture, AStoredCaptureIsReturnedEvenAfterAStop) {
  start_engine();
  ASSERT_EQ(bkz3_ios_session_request_capture(h.get()), 0);
  ASSERT_EQ(bkz3_ios_session_wait_capture(h.get(), 10000), 0);
  ASSERT_EQ(bkz3_ios_session_request_stop(h.get()), 0);
  ASSERT_EQ(bkz3_ios_session_join(h.get(), 10000), 0);
  EXPECT_EQ(bkz3_ios_session_wait_capture(h.get(), 0), 0);
  ASSERT_EQ(bkz3_ios_session_lifecycle(h.get(), 6), 0);
  EXPECT_EQ(bkz3_ios_session_wait_capture(h.get(), 0), 3);
}

// A capture wait on one host thread while another stops, joins and destroys:
// the waiter answers 3 and is gone before the Session is freed.
TEST_F(SessionCapture, DestroyWaitsForAWaiterToLeave) {
  engine.mode = Producer::Ignore;
  start_engine();
  ASSERT_EQ(bkz3_ios_session_request_capture(h.get()), 0);
  Bkz3Session* handle = h.get();
  std::atomic<int32_t> waited{99};
  std::thread waiter([&] { waited = bkz3_ios_session_wait_capture(handle, 10000); });
  {
    const uint64_t deadline = host_monotonic_ns() + 10000000000ull;
    HostLock lock(h.s().mutex);
    while (h.s().host_calls == 0 && host_monotonic_ns() < deadline)
      h.s().cond.wait_until(h.s().mutex, host_monotonic_ns() + 1000000);
  }
  ASSERT_EQ(bkz3_ios_session_request_stop(handle), 0);
  ASSERT_EQ(bkz3_ios_session_join(handle, 10000), 0);
  ASSERT_EQ(bkz3_ios_session_destroy(handle), 0);
  h.forget();
  waiter.join();
  EXPECT_EQ(waited.load(), 3);
}

class SessionView : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionCreateConfig c = cs.make();
    ASSERT_EQ(bkz3_ios_session_create(&c, h.out()), 0);
  }
  void set_surface(void* handle) {
    HostLock lock(h.s().mutex);
    h.s().surface_handle = handle;
  }

  TempTree t;
  ConfigStrings cs{t};
  PlatformScope platform;
  EngineBody body{run_until_stopped};
  SessionHandle h;
  Kz3NativeWindow window{};
  Kz3NativeWindow other{};
};

TEST_F(SessionView, AttachRules) {
  EXPECT_EQ(bkz3_ios_session_attach_view(h.get(), nullptr), -1);
  EXPECT_EQ(bkz3_ios_session_attach_view(nullptr, &window), -1);
  FakePlatform::attach_answer = 0;
  EXPECT_EQ(bkz3_ios_session_attach_view(h.get(), &window), -2);
  EXPECT_EQ(h.s().native_view, nullptr);
  FakePlatform::attach_answer = 1;
  ASSERT_EQ(bkz3_ios_session_attach_view(h.get(), &window), 0);
  EXPECT_EQ(FakePlatform::attached.load(), &window);
  EXPECT_EQ(bkz3_ios_session_attach_view(h.get(), &other), -2);
  EXPECT_EQ(FakePlatform::attach_calls.load(), 2);
  ASSERT_EQ(bkz3_ios_session_detach_view(h.get()), 0);
  ASSERT_EQ(bkz3_ios_session_start(h.get()), 0);
  EXPECT_EQ(bkz3_ios_session_attach_view(h.get(), &other), -2);
}

TEST_F(SessionView, DetachRules) {
  EXPECT_EQ(bkz3_ios_session_detach_view(nullptr), -1);
  EXPECT_EQ(bkz3_ios_session_detach_view(h.get()), 0);  // nothing attached
  EXPECT_EQ(FakePlatform::detach_calls.load(), 0);
  ASSERT_EQ(bkz3_ios_session_attach_view(h.get(), &window), 0);
  ASSERT_EQ(bkz3_ios_session_start(h.get()), 0);
  EXPECT_EQ(bkz3_ios_session_detach_view(h.get()), -2);  // thread runs
  ASSERT_EQ(bkz3_ios_session_request_stop(h.get()), 0);
  ASSERT_EQ(bkz3_ios_session_join(h.get(), 10000), 0);
  FakePlatform::detach_answer = 0;
  EXPECT_EQ(bkz3_ios_session_detach_view(h.get()), -2);
  EXPECT_EQ(h.s().native_view, &window);
  FakePlatform::detach_answer = 1;
  EXPECT_EQ(bkz3_ios_session_detach_view(h.get()), 0);
  EXPECT_EQ(h.s().native_view, nullptr);
  EXPECT_EQ(FakePlatform::attached.load(), nullptr);
}

TEST_F(SessionView, RefreshRules) {
  EXPECT_EQ(bkz3_ios_session_refresh_view(nullptr), -1);
  EXPECT_EQ(bkz3_ios_session_refresh_view(h.get()), 2);  // no view
  ASSERT_EQ(bkz3_ios_session_attach_view(h.get(), &window), 0);
  EXPECT_EQ(bkz3_ios_session_refresh_view(h.get()), 2);  // nothing presents
  set_surface(&other);
  EXPECT_EQ(bkz3_ios_session_refresh_view(h.get()), 0);
  EXPECT_EQ(FakePlatform::refresh_calls.load(), 1);
  FakePlatform::refresh_answer = 0;
  EXPECT_EQ(bkz3_ios_session_refresh_view(h.get()), -2);
  set_surface(nullptr);
}

TEST_F(SessionView, MissingPlatformRefusesAndSaysWhy) {
  session_testing_set_platform(nullptr);
  EXPECT_EQ(bkz3_ios_session_attach_view(h.get(), &window), -2);
  EXPECT_EQ(h.s().native_view, nullptr);
  EXPECT_EQ(t.read(t.log()),
            "Platform layer is not built: platform_attach_native_window\n");
}

// The platform's window listener takes the Session's mutex inside the
// platform's own lock while host threads refresh the view, which takes the
// platform's lock. The view export must not hold the Session's mutex across
// its platform call, or the two threads deadlock.
TEST_F(SessionView, RefreshDoesNotHoldTheSessionMutexIntoThePlatform) {
  static std::mutex facade;  // stands in for the platform's facade_mutex
  FakePlatform::on_refresh = [] { std::lock_guard<std::mutex> g(facade); };
  ASSERT_EQ(bkz3_ios_session_attach_view(h.get(), &window), 0);
  set_surface(&other);
  Session& s = h.s();
  std::atomic<bool> done{false};
  std::thread listener([&] {
    for (uint32_t i = 1; !done; ++i) {
      std::lock_guard<std::mutex> g(facade);
      HostLock lock(s.mutex);  // session_set_surface
      s.surface_width = i;
    }
  });
  for (int i = 0; i < 3000; ++i)
    ASSERT_EQ(bkz3_ios_session_refresh_view(h.get()), 0) << i;
  done = true;
  listener.join();
  ASSERT_EQ(bkz3_ios_session_detach_view(h.get()), 0);
  set_surface(nullptr);
}

// Host threads racing view calls: each call is served or refused with -13
// while another is inside the platform, never both at once.
TEST_F(SessionView, ConcurrentViewCallsAreSerialised) {
  static std::atomic<int> inside{0}, overlap{0};
  inside = overlap = 0;
  FakePlatform::on_refresh = [] {
    if (++inside > 1) ++overlap;
    std::this_thread::yield();
    --inside;
  };
  ASSERT_EQ(bkz3_ios_session_attach_view(h.get(), &window), 0);
  set_surface(&other);
  std::atomic<int> busy{0};
  auto hammer = [&] {
    for (int i = 0; i < 2000; ++i) {
      const int32_t r = bkz3_ios_session_refresh_view(h.get());
      if (r == -13) ++busy;
      else EXPECT_EQ(r, 0);
    }
  };
  std::thread a(hammer), b(hammer);
  a.join();
  b.join();
  EXPECT_EQ(overlap.load(), 0);
  ASSERT_EQ(bkz3_ios_session_detach_view(h.get()), 0);
  set_surface(nullptr);
}

}  // namespace
}  // namespace kz3::test
