// session/session_view.cpp: the capture exports (request, wait for and copy out a
// screenshot of the next presented frame) and the view exports that hand
// the host's native window to the platform layer and take it back.
//
// The view exports call the platform layer without the Session's mutex: the
// platform's window listener takes that mutex inside the platform's own
// lock. The mutex is held only to check and claim the view (view_call_active)
// and to store the outcome, so the checks stay atomic.
#include <cstring>

#include "session/session.h"
#include "session/session_export.h"
#include "session/session_seams.h"

using namespace kz3;

namespace {

void drop_capture(Session& s) {
  s.capture_pixels.reset();
  s.capture_width = 0;
  s.capture_height = 0;
}

// A view call claims the view under mutex and releases the claim after its
// platform call; a freeing path waits for it. Caller holds mutex.
void begin_view_call(Session& s) {
  s.view_call_active = 1;
  session_host_call_begin(s);
}
void end_view_call(Session& s) {
  s.view_call_active = 0;
  session_host_call_end(s);
}

}  // namespace

extern "C" {

BKZ3_API int32_t bkz3_ios_session_request_capture(Bkz3Session* handle) {
  return session_export_with(handle, [&](Session& s) {
    HostLock lock(s.mutex);
    if (!s.surface_handle || s.stop_requested)
      return session_result(SessionResult::NotNow);
    drop_capture(s);
    s.capture_requested = 1;
    session_mark_poll_pending(s);
    s.cond.broadcast();
    return session_result(SessionResult::Ok);
  });
}

BKZ3_API int32_t bkz3_ios_session_wait_capture(Bkz3Session* handle,
                                               uint32_t timeout_ms) {
  return session_export_with(handle, [&](Session& s) {
    HostLock lock(s.mutex);
    const uint64_t generation = s.capture_generation;
    const uint64_t deadline =
        host_monotonic_ns() + static_cast<uint64_t>(timeout_ms) * 1000000u;
    if (s.capture_size() != 0) return session_result(SessionResult::Ok);
    // Declared after the lock: ends the host call while mutex is still held.
    struct HostCall {
      Session& s;
      explicit HostCall(Session& x) : s(x) { session_host_call_begin(s); }
      ~HostCall() { session_host_call_end(s); }
    } call(s);
    for (;;) {
      if (s.stop_requested || session_state_terminal(s.state))
        return session_result(SessionResult::Stopped);
      if (s.host_paused || s.background || !s.surface_handle)
        return session_result(SessionResult::NotNow);
      if (s.capture_generation != generation)
        return session_result(SessionResult::CaptureFailed);
      if (!s.capture_requested) return session_result(SessionResult::NotNow);
      if (host_monotonic_ns() >= deadline)
        return session_result(SessionResult::TimedOut);
      s.cond.wait_until(s.mutex, deadline);
      if (s.capture_size() != 0) return session_result(SessionResult::Ok);
    }
  });
}

BKZ3_API int32_t bkz3_ios_session_copy_capture(Bkz3Session* handle,
                                               CaptureInfo* info, void* buffer,
                                               uint64_t capacity,
                                               uint64_t* out_size) {
  return session_export_with(handle, [&](Session& s) {
    if (!info || !out_size || info->size < sizeof(CaptureInfo))
      return session_result(SessionResult::InvalidArgument);
    HostLock lock(s.mutex);
    const uint64_t size = s.capture_size();
    *out_size = size;
    if (size == 0) return session_result(SessionResult::NotNow);
    info->size = sizeof(CaptureInfo);
    info->width = s.capture_width;
    info->height = s.capture_height;
    info->stride = s.capture_width * 4;
    info->serial = s.capture_serial;
    if (!buffer || capacity < size)
      return session_result(SessionResult::BufferTooSmall);
    std::memcpy(buffer, s.capture_pixels.data(), static_cast<size_t>(size));
    drop_capture(s);
    return session_result(SessionResult::Ok);
  });
}

BKZ3_API int32_t bkz3_ios_session_attach_view(Bkz3Session* handle,
                                              Kz3NativeWindow* window) {
  return session_export_with(handle, [&](Session& s) {
    if (!window) return session_result(SessionResult::InvalidArgument);
    {
      HostLock lock(s.mutex);
      if (s.state != SessionState::Created || s.native_view)
        return session_result(SessionResult::WrongState);
      if (s.view_call_active) return session_result(SessionResult::Busy);
      begin_view_call(s);
    }
    const SessionPlatformOps& platform = session_platform();
    const int32_t taken = platform.attach_native_window(window);
    if (!platform.available)
      session_log_platform_missing(s, "platform_attach_native_window");
    HostLock lock(s.mutex);
    if (taken == 1) {
      s.native_view_record = *window;
      s.native_view = &s.native_view_record;
    }
    end_view_call(s);
    return taken == 1 ? session_result(SessionResult::Ok)
                      : session_result(SessionResult::WrongState);
  });
}

BKZ3_API int32_t bkz3_ios_session_refresh_view(Bkz3Session* handle) {
  return session_export_with(handle, [&](Session& s) {
    {
      HostLock lock(s.mutex);
      if (!s.native_view || !s.surface_handle)
        return session_result(SessionResult::NotNow);
      if (s.view_call_active) return session_result(SessionResult::Busy);
      begin_view_call(s);
    }
    const SessionPlatformOps& platform = session_platform();
    const int32_t done = platform.refresh_view();
    if (!platform.available) session_log_platform_missing(s, "platform_refresh_view");
    HostLock lock(s.mutex);
    end_view_call(s);
    return done == 1 ? session_result(SessionResult::Ok)
                     : session_result(SessionResult::WrongState);
  });
}

BKZ3_API int32_t bkz3_ios_session_detach_view(Bkz3Session* handle) {
  return session_export_with(handle, [&](Session& s) {
    Kz3NativeWindow* view = nullptr;
    {
      HostLock lock(s.mutex);
      if (s.engine_thread_started && !s.joined)
        return session_result(SessionResult::WrongState);
      if (!s.native_view) return session_result(SessionResult::Ok);
      if (s.view_call_active) return session_result(SessionResult::Busy);
      begin_view_call(s);
      view = s.native_view;
    }
    const SessionPlatformOps& platform = session_platform();
    const int32_t released = platform.detach_native_window(view);
    if (!platform.available)
      session_log_platform_missing(s, "platform_detach_native_window");
    HostLock lock(s.mutex);
    if (released == 1) s.native_view = nullptr;
    end_view_call(s);
    return released == 1 ? session_result(SessionResult::Ok)
                         : session_result(SessionResult::WrongState);
  });
}

}  // extern "C"
