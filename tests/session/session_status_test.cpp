// The status exports: session info, the recent line and the session error
// with small buffers, frame timing, the rendering request state machine,
// the host switches and the quit reply.
#include <cstring>

#include "session/session_fixture.h"

namespace kz3::test {
namespace {

// Drives the status exports of a fresh session per test without starting an engine. The tests
// write the Session's fields themselves, under the lock that guards them, then call the export and
// compare what it hands back with what was written. The handle is declared last, so it is
// destroyed first, while the platform scope, the config strings and the folder still exist.
class SessionStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionCreateConfig c = cs.make();
    ASSERT_EQ(bkz3_ios_session_create(&c, h.out()), 0);
  }
  Session& s() { return h.s(); }

  TempTree t;
  ConfigStrings cs{t};
  PlatformScope platform;
  SessionHandle h;
};

TEST_F(SessionStatus, InfoFillsEveryFieldButTheReservedWord) {
  {
    HostLock lock(s().mutex);
    s().surface_width = 640;
    s().surface_height = 480;
    s().skip_active = 1;
    s().surface_handle = reinterpret_cast<void*>(0x1234);
    s().window_id = 3;
    s().input_window_id = 3;
    s().virtual_mouse = 1;
    s().last_message_kind = 6;
    // Stored unsigned but reported signed: 0xFFFFFFFE is 2^32 - 2, which the host must read as -2.
    s().exit_status = 0xFFFFFFFE;
    s().poll_count = 11;
    s().error_count = 12;
    s().frame_generation = 13;
    s().presented_frames = 14;
  }
  FakePlatform::text_input = true;
  FakePlatform::overlay = 1;
  SessionInfo info;
  // The 0xAB fill exposes a field the export leaves alone, which is how the reserved word is
  // recognized below. The size has to be set after the fill, because the export checks it.
  std::memset(&info, 0xAB, sizeof info);
  info.size = 80;
  ASSERT_EQ(bkz3_ios_session_get_info(h.get(), &info), 0);
  EXPECT_EQ(info.size, 80u);
  EXPECT_EQ(info.abi_version, 0x00010001u);
  EXPECT_EQ(info.state, 0u);
  EXPECT_EQ(info.surface_width, 640u);
  EXPECT_EQ(info.surface_height, 480u);
  // Five conditions are on, giving the five low bits: the skip, the surface, text input, the
  // virtual mouse and the cursor overlay.
  EXPECT_EQ(info.flags, 0x1Fu);
  EXPECT_EQ(info.window_id, 3u);
  EXPECT_EQ(info.last_message_kind, 6);
  EXPECT_EQ(info.exit_status, -2);
  EXPECT_EQ(info.reserved, 0xABABABABu);
  EXPECT_EQ(info.poll_count, 11u);
  EXPECT_EQ(info.error_count, 12u);
  EXPECT_EQ(info.frame_generation, 13u);
  EXPECT_EQ(info.surface_handle, 0x1234u);
  EXPECT_EQ(info.presented_frames, 14u);

  // Text input is reported only while the output window takes the input.
  {
    HostLock lock(s().mutex);
    // Three of the five conditions end here and at the overlay below, so 0x1F loses three bits and
    // 0x9 remains, for the skip and the virtual mouse. Text input is still on in the platform;
    // only the differing window ids hide it.
    s().input_window_id = 4;
    s().surface_handle = nullptr;
  }
  FakePlatform::overlay = 0;
  ASSERT_EQ(bkz3_ios_session_get_info(h.get(), &info), 0);
  EXPECT_EQ(info.flags, 0x9u);

  info.size = 79;
  EXPECT_EQ(bkz3_ios_session_get_info(h.get(), &info), -1);
  EXPECT_EQ(bkz3_ios_session_get_info(h.get(), nullptr), -1);
  EXPECT_EQ(bkz3_ios_session_get_info(nullptr, &info), -1);
}

TEST_F(SessionStatus, RecentLineWithSmallBuffers) {
  char buf[32];
  // Starting both at 99 shows that the export writes zeros even when it returns 4 for no line yet.
  uint64_t len = 99, serial = 99;
  EXPECT_EQ(bkz3_ios_session_copy_recent_line(h.get(), buf, sizeof buf, &len, &serial), 4);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(serial, 0u);
  {
    // The recent line has a lock of its own, separate from the Session's mutex.
    HostLock lock(s().text_line_lock);
    std::memcpy(s().text_line, "twenty bytes of text", 20);
    s().text_line_length = 20;
    s().text_line_serial = 5;
  }
  std::memset(buf, '#', sizeof buf);
  // Ten bytes cannot hold the twenty, so nothing is copied, not even a part, but the needed length
  // and the serial are still reported. The host can then retry with a larger buffer.
  EXPECT_EQ(bkz3_ios_session_copy_recent_line(h.get(), buf, 10, &len, &serial), 1);
  EXPECT_EQ(len, 20u);
  EXPECT_EQ(serial, 5u);
  EXPECT_EQ(buf[0], '#');
  // A null buffer is accepted with capacity 0, as a way to ask for the length. With a capacity of
  // 5, as further down, it is an invalid argument.
  EXPECT_EQ(bkz3_ios_session_copy_recent_line(h.get(), nullptr, 0, &len, &serial), 1);
  EXPECT_EQ(len, 20u);
  EXPECT_EQ(bkz3_ios_session_copy_recent_line(h.get(), buf, 20, &len, &serial), 0);
  EXPECT_EQ(std::string(buf, 20), "twenty bytes of text");
  EXPECT_EQ(buf[20], '#');  // no terminating zero
  EXPECT_EQ(bkz3_ios_session_copy_recent_line(h.get(), nullptr, 5, &len, &serial), -1);
  EXPECT_EQ(bkz3_ios_session_copy_recent_line(h.get(), buf, 32, nullptr, &serial), -1);
  EXPECT_EQ(bkz3_ios_session_copy_recent_line(h.get(), buf, 32, &len, nullptr), -1);
}

TEST_F(SessionStatus, ErrorIsCopiedWhenNew) {
  SessionError err;
  std::memset(&err, 0x5A, sizeof err);
  err.size = sizeof err;
  // The second argument is the count the host saw last. While it equals the Session's error count,
  // here 0 and 0, the result is 4 and the record is not written.
  EXPECT_EQ(bkz3_ios_session_get_error(h.get(), 0, &err), 4);
  EXPECT_EQ(err.code, 0x5A5A5A5A);  // untouched
  // Called without the mutex, unlike session_record_message, which the tests call with it held.
  session_post_message(s(), kMessageNotice, "hello");
  ASSERT_EQ(bkz3_ios_session_get_error(h.get(), 0, &err), 0);
  EXPECT_EQ(err.size, 4112u);
  EXPECT_EQ(err.code, 6);
  EXPECT_EQ(err.count, 1u);
  EXPECT_STREQ(err.text, "hello");
  EXPECT_EQ(err.text[4095], 0);  // NUL-padded
  EXPECT_EQ(bkz3_ios_session_get_error(h.get(), 1, &err), 4);
  session_post_message(s(), kMessageNotice, "again");
  EXPECT_EQ(bkz3_ios_session_get_error(h.get(), 1, &err), 0);
  EXPECT_EQ(err.count, 2u);
  err.size = 4111;
  EXPECT_EQ(bkz3_ios_session_get_error(h.get(), 0, &err), -1);
  EXPECT_EQ(bkz3_ios_session_get_error(h.get(), 0, nullptr), -1);
}

TEST_F(SessionStatus, FrameTimingResetsTheLargestInterval) {
  {
    HostLock lock(s().mutex);
    s().presented_frames = 60;
    // Sixty frames have 59 intervals between them.
    s().frame_interval_count = 59;
    s().frame_interval_sum_ns = 990000000;
    s().frame_interval_max_ns = 40000000;
  }
  FrameTiming ft;
  std::memset(&ft, 0x11, sizeof ft);
  ft.size = 40;
  ASSERT_EQ(bkz3_ios_session_take_frame_timing(h.get(), &ft), 0);
  EXPECT_EQ(ft.size, 40u);
  EXPECT_EQ(ft.reserved, 0u);
  EXPECT_EQ(ft.presented_frames, 60u);
  EXPECT_EQ(ft.interval_count, 59u);
  EXPECT_EQ(ft.interval_sum_ns, 990000000u);
  EXPECT_EQ(ft.interval_max_ns, 40000000u);
  // Taking the timing clears only the maximum; the interval count carries on. The maximum
  // therefore covers the time since the previous take.
  ASSERT_EQ(bkz3_ios_session_take_frame_timing(h.get(), &ft), 0);
  EXPECT_EQ(ft.interval_max_ns, 0u);
  EXPECT_EQ(ft.interval_count, 59u);
  ft.size = 39;
  EXPECT_EQ(bkz3_ios_session_take_frame_timing(h.get(), &ft), -1);
}

TEST_F(SessionStatus, RenderingRequestStateMachine) {
  RenderingRequest req{16, 2, 30, 0};
  uint64_t id = 77;
  RenderingState st{};
  st.size = 40;
  ASSERT_EQ(bkz3_ios_session_get_rendering(h.get(), &st), 0);
  EXPECT_EQ(st.status, 0);
  EXPECT_EQ(st.last_request_id, 0u);
  EXPECT_EQ(st.applied.size, 16u);

  struct Bad {
    RenderingRequest r;
    int32_t want;
  };
  // In order: a view mode above 2, a frame limit above 240, a short size and a nonzero last word.
  // The id is set to 77 before each try, so a 0 afterwards proves the refusal cleared it.
  const Bad bad[] = {{{16, 3, 30, 0}, -1},
                     {{16, 0, 241, 0}, -1},
                     {{15, 0, 30, 0}, -1},
                     {{16, 0, 30, 1}, -1}};
  for (const Bad& b : bad) {
    id = 77;
    EXPECT_EQ(bkz3_ios_session_set_rendering(h.get(), &b.r, &id), b.want);
    EXPECT_EQ(id, 0u);
  }
  EXPECT_EQ(bkz3_ios_session_set_rendering(h.get(), nullptr, &id), -1);
  EXPECT_EQ(bkz3_ios_session_set_rendering(h.get(), &req, nullptr), -1);

  ASSERT_EQ(bkz3_ios_session_set_rendering(h.get(), &req, &id), 0);
  EXPECT_EQ(id, 1u);
  // Only one request may be outstanding. The refused one uses up no id, which is why the next
  // accepted request gets 2.
  EXPECT_EQ(bkz3_ios_session_set_rendering(h.get(), &req, &id), -13);
  EXPECT_EQ(id, 0u);
  // Neither 0 nor 2 has been handed out yet, so both are invalid, whereas a finished id gives 4.
  EXPECT_EQ(bkz3_ios_session_cancel_rendering(h.get(), 0), -1);
  EXPECT_EQ(bkz3_ios_session_cancel_rendering(h.get(), 2), -1);
  ASSERT_EQ(bkz3_ios_session_cancel_rendering(h.get(), 1), 0);
  ASSERT_EQ(bkz3_ios_session_get_rendering(h.get(), &st), 0);
  EXPECT_EQ(st.status, BKZ3_RENDERING_CANCELED_BY_HOST);
  EXPECT_EQ(st.last_request_id, 1u);
  EXPECT_EQ(st.completed_request_id, 1u);
  EXPECT_EQ(bkz3_ios_session_cancel_rendering(h.get(), 1), 4);

  // A request that the engine is applying cannot be canceled; once it is
  // applied the cancel finds it finished.
  ASSERT_EQ(bkz3_ios_session_set_rendering(h.get(), &req, &id), 0);
  EXPECT_EQ(id, 2u);
  {
    HostLock lock(s().mutex);  // what the poll hook does when it takes it
    s().rendering.request_pending = 0;
    s().rendering.pending_request_id = 0;
    s().rendering.apply_in_progress = 1;
  }
  EXPECT_EQ(bkz3_ios_session_cancel_rendering(h.get(), 2), -13);
  EXPECT_EQ(bkz3_ios_session_set_rendering(h.get(), &req, &id), -13);
  {
    HostLock lock(s().mutex);
    // Plays the engine finishing request 2: the completed id catches up with the last id and the
    // applied settings take the requested mode and limit.
    s().rendering.apply_in_progress = 0;
    s().rendering.completed_request_id = 2;
    s().rendering.applied_settings = {2, 30};
  }
  EXPECT_EQ(bkz3_ios_session_cancel_rendering(h.get(), 2), 4);
  ASSERT_EQ(bkz3_ios_session_get_rendering(h.get(), &st), 0);
  EXPECT_EQ(st.applied.view_mode, 2u);
  EXPECT_EQ(st.applied.fps_limit, 30u);

  // A stop cancels the pending request and refuses new ones.
  ASSERT_EQ(bkz3_ios_session_set_rendering(h.get(), &req, &id), 0);
  ASSERT_EQ(bkz3_ios_session_request_stop(h.get()), 0);
  ASSERT_EQ(bkz3_ios_session_get_rendering(h.get(), &st), 0);
  EXPECT_EQ(st.status, BKZ3_RENDERING_CANCELED_BY_STOP);
  EXPECT_EQ(st.completed_request_id, 3u);
  EXPECT_EQ(bkz3_ios_session_set_rendering(h.get(), &req, &id), 3);
  EXPECT_EQ(id, 0u);
  st.size = 39;
  EXPECT_EQ(bkz3_ios_session_get_rendering(h.get(), &st), -1);
}

TEST_F(SessionStatus, HostSwitchesReachThePlatform) {
  ASSERT_EQ(bkz3_ios_session_set_virtual_mouse_active(h.get(), 1), 0);
  EXPECT_EQ(s().virtual_mouse, 1);
  EXPECT_EQ(FakePlatform::virtual_mouse.load(), 1);
  ASSERT_EQ(bkz3_ios_session_set_pointer_cursor_active(h.get(), 1), 0);
  EXPECT_EQ(FakePlatform::pointer_cursor.load(), 1);
  EXPECT_EQ(bkz3_ios_session_set_virtual_mouse_active(h.get(), 2), -1);
  EXPECT_EQ(bkz3_ios_session_set_pointer_cursor_active(h.get(), 2), -1);
  EXPECT_EQ(bkz3_ios_session_set_virtual_mouse_active(nullptr, 1), -1);
  ASSERT_EQ(bkz3_ios_session_request_stop(h.get()), 0);
  // After a stop the switches are refused before they reach the platform, so the fake keeps the 1
  // from before.
  EXPECT_EQ(bkz3_ios_session_set_virtual_mouse_active(h.get(), 0), 3);
  EXPECT_EQ(bkz3_ios_session_set_pointer_cursor_active(h.get(), 0), 3);
  EXPECT_EQ(FakePlatform::virtual_mouse.load(), 1);
  EXPECT_EQ(FakePlatform::pointer_cursor.load(), 1);
}

TEST_F(SessionStatus, HostSwitchesSayWhenThePlatformIsMissing) {
  session_testing_set_platform(nullptr);
  // The value is stored although the platform call fails, so -5 does not mean the switch was
  // ignored.
  EXPECT_EQ(bkz3_ios_session_set_virtual_mouse_active(h.get(), 1), -5);
  EXPECT_EQ(s().virtual_mouse, 1);  // kept for the engine's start
  EXPECT_EQ(bkz3_ios_session_set_pointer_cursor_active(h.get(), 1), -5);
  EXPECT_EQ(t.read(t.log()),
            "Platform layer is not built: platform_set_virtual_mouse_active\n"
            "Platform layer is not built: platform_set_pointer_cursor_active\n");
}

TEST_F(SessionStatus, QuitReply) {
  EXPECT_EQ(bkz3_ios_session_reply_quit(h.get(), 0, 1), -2);  // none pending
  {
    HostLock lock(s().mutex);
    s().quit_pending = 1;
    session_record_message(s(), kMessageQuitQuestion,
                           "Quit game? Any unsaved progress will be lost.");
    // Recording the question raises the error count, and that new count is the request's id, so it
    // must be read after the message and under the same lock.
    s().quit_request_id = s().error_count;
  }
  const uint64_t id = s().quit_request_id;
  // Neither an invalid answer nor a wrong id uses up the question: the correct reply after them is
  // still accepted.
  EXPECT_EQ(bkz3_ios_session_reply_quit(h.get(), id, 2), -1);
  EXPECT_EQ(bkz3_ios_session_reply_quit(h.get(), id + 1, 1), -2);
  EXPECT_EQ(bkz3_ios_session_reply_quit(h.get(), id, 1), 0);
  EXPECT_EQ(s().quit_reply, 1);
  EXPECT_EQ(s().quit_replied, 1);
  EXPECT_EQ(bkz3_ios_session_reply_quit(h.get(), id, 0), -2);  // second reply
  EXPECT_EQ(bkz3_ios_session_reply_quit(nullptr, id, 0), -1);
}

}  // namespace
}  // namespace kz3::test
