// The frame capture producer on real facade renderers: size limits, the
// failure message, serials, and presents of other renderers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "session/session_fixture.h"
#include "runtime/session_hooks.h"

namespace kz3::test {
namespace {

// The session is created but no engine is started on it. The test thread takes the engine's part
// by capturing or presenting directly, with a bare Engine attached to the session.
class CaptureProducer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform_init_subsystems(kPlatformInitVideo), 0);
    SessionCreateConfig c = cs.make();
    ASSERT_EQ(bkz3_ios_session_create(&c, h.out()), 0);
    h.s().engine = &engine;
  }
  void TearDown() override {
    // The Engine is a member of the fixture and not the session's own, so it is detached before
    // the handle is released.
    h.s().engine = nullptr;
    h.release();
    for (auto& [w, r] : made_) {
      platform_destroy_renderer(r);
      platform_destroy_window(w);
    }
    // The hooks carry a pointer to this test's session, so they must not stay installed for the
    // next one.
    platform_set_present_hooks(nullptr, nullptr, nullptr);
    platform_shutdown_presentation();
    platform_quit_subsystems(kPlatformInitVideo);
  }
  SDL_Renderer* window_of(int w, int hgt) {
    SDL_Window* win = platform_create_window("cap", 0, 0, w, hgt, 0);
    EXPECT_NE(win, nullptr);
    SDL_Renderer* r = win ? platform_create_renderer(win, -1, 0) : nullptr;
    EXPECT_NE(r, nullptr);
    made_.push_back({win, r});
    // The facade reads back only frames that were cleared first.
    if (r) {
      EXPECT_EQ(platform_set_draw_color(r, 1, 2, 3, 255), 0);
      EXPECT_EQ(platform_render_clear(r), 0);
    }
    return r;
  }
  void request() {
    HostLock lock(h.s().mutex);
    h.s().surface_handle = &engine;  // the request export wants a surface
    h.s().capture_requested = 1;
    session_mark_poll_pending(h.s());
  }

  TempTree tree;
  ConfigStrings cs{tree};
  SessionHandle h;
  Engine engine;
  std::vector<std::pair<SDL_Window*, SDL_Renderer*>> made_;
};

// The limit is on bytes, at four per pixel. 16384 x 512 x 4 is 33554432, exactly 32 MiB, and
// passes; one more row adds 65536 bytes and is refused.
TEST_F(CaptureProducer, LimitsOfTheFrameSize) {
  window_of(16384, 513);
  request();
  EXPECT_EQ(session_capture_frame(h.s()), Error::NativeCaptureTooLarge);
  {
    // The block gives the lock back before request() takes it again.
    HostLock lock(h.s().mutex);
    EXPECT_EQ(h.s().capture_requested, 0);  // not retried
    EXPECT_EQ(h.s().capture_size(), 0u);
  }
  platform_destroy_renderer(made_.back().second);
  platform_destroy_window(made_.back().first);
  // Removed from the list so that TearDown does not destroy the same pair twice.
  made_.pop_back();

  window_of(16384, 512);
  request();
  EXPECT_EQ(session_capture_frame(h.s()), Error::None);
  HostLock lock(h.s().mutex);
  EXPECT_EQ(h.s().capture_width, 16384u);
  EXPECT_EQ(h.s().capture_height, 512u);
  ASSERT_EQ(h.s().capture_size(), 16384u * 512u * 4u);
  EXPECT_EQ(h.s().capture_count, 1u);
  // The last pixel holds the clear colour, which shows that the copy ran to the end of the buffer
  // and that the byte order is red, green, blue, alpha.
  const uint8_t* last = h.s().capture_pixels.data() + h.s().capture_size() - 4;
  EXPECT_EQ(last[0], 1);
  EXPECT_EQ(last[1], 2);
  EXPECT_EQ(last[2], 3);
  EXPECT_EQ(last[3], 255);
}

TEST_F(CaptureProducer, AFailedCaptureWakesTheWaiterWithItsName) {
  SDL_Renderer* r = window_of(16384, 600);
  platform_set_present_hooks(&h.s(), session_on_frame_presented, nullptr);
  request();
  // Starts at a value that differs from the expected result, so an unwritten answer shows.
  std::atomic<int32_t> waited{-100};
  std::thread host([&] { waited = bkz3_ios_session_wait_capture(h.get(), 10000); });
  // The present must come after the wait has begun, so that it has a waiter to wake. The lock is
  // dropped around each sleep to let the host thread in.
  for (;;) {  // until the host thread waits
    {
      HostLock lock(h.s().mutex);
      if (h.s().host_calls != 0) break;
    }
    usleep(1000);
  }
  platform_present_frame(r);
  host.join();
  EXPECT_EQ(waited.load(), BKZ3_SESSION_CAPTURE_FAILED);
  const SessionInfo info = info_of(h.get());
  EXPECT_EQ(info.last_message_kind, BKZ3_MESSAGE_CAPTURE_FAILED);
  EXPECT_EQ(error_text_of(h.get()), "NativeCaptureTooLarge");
  HostLock lock(h.s().mutex);
  EXPECT_EQ(h.s().capture_generation, 1u);
  // A failed capture is reported as a message and does not put the session into a fault.
  EXPECT_EQ(h.s().fault, 0);
}

TEST_F(CaptureProducer, SerialsAndOtherRenderers) {
  SDL_Renderer* old = window_of(64, 32);
  // The renderer made last is the presentation target, so the first one no longer counts.
  SDL_Renderer* current = window_of(32, 16);
  platform_set_present_hooks(&h.s(), session_on_frame_presented, nullptr);
  // A present of a renderer that is not the presentation target's: nothing.
  request();
  platform_present_frame(old);
  {
    HostLock lock(h.s().mutex);
    // The request stays pending, so the next present of the current renderer serves it without a
    // new one.
    EXPECT_EQ(h.s().capture_requested, 1);
    EXPECT_EQ(h.s().capture_size(), 0u);
    // With 7 set here, the next captured frame gets serial 8 and the one after it 9.
    h.s().frame_generation = 7;
  }
  platform_present_frame(current);
  uint64_t first = 0;
  {
    HostLock lock(h.s().mutex);
    EXPECT_EQ(h.s().capture_width, 32u);
    first = h.s().capture_serial;
    EXPECT_EQ(first, 8u);
  }
  request();
  platform_present_frame(current);
  HostLock lock(h.s().mutex);
  EXPECT_EQ(h.s().capture_serial, first + 1);
  EXPECT_EQ(h.s().capture_count, 2u);
}

}  // namespace
}  // namespace kz3::test
