// session/session_status.cpp: the exports through which the host reads what the
// engine thread publishes (state, counters, frame timing, the recent text
// line, the session error), posts and follows rendering requests, switches
// the virtual mouse and pointer cursor, and answers the quit question.
#include <cstring>

#include "session/session.h"
#include "session/session_export.h"
#include "session/session_seams.h"

using namespace kz3;

extern "C" {

// Fills one snapshot for the host. The Session's own fields are copied under a single hold of its
// mutex, so state, counters and exit status agree with each other, while the two platform answers
// are sampled just before and may be slightly older.
BKZ3_API int32_t bkz3_ios_session_get_info(Bkz3Session* handle,
                                           SessionInfo* out) {
  return session_export_with(handle, [&](Session& s) {
    // The host sets size before the call. A larger struct is accepted, and size is then rewritten
    // to the part filled here; a smaller one is refused before anything is written to it.
    if (!out || out->size < sizeof(SessionInfo))
      return session_result(SessionResult::InvalidArgument);
    // The platform's states are read before the Session's mutex is taken:
    // the platform layer's lock comes first in the lock order.
    const SessionPlatformOps& platform = session_platform();
    const bool text_input = platform.is_text_input_active();
    const bool overlay = platform.is_cursor_overlay_visible() != 0;
    HostLock lock(s.mutex);
    out->size = sizeof(SessionInfo);
    out->abi_version = BKZ3_IOS_ABI_VERSION;
    out->state = static_cast<uint32_t>(s.state);
    out->surface_width = s.surface_width;
    out->surface_height = s.surface_height;
    uint32_t flags = 0;
    if (s.skip_active) flags |= BKZ3_SESSION_FLAG_SKIP_ACTIVE;
    if (s.surface_handle) flags |= BKZ3_SESSION_FLAG_SURFACE;
    // The platform's answer names no window, so the flag is raised only while the Session's
    // current window is also the one recorded for input.
    if (text_input && s.window_id == s.input_window_id)
      flags |= BKZ3_SESSION_FLAG_TEXT_INPUT;
    if (s.virtual_mouse) flags |= BKZ3_SESSION_FLAG_VIRTUAL_MOUSE;
    if (overlay) flags |= BKZ3_SESSION_FLAG_CURSOR_OVERLAY;
    out->flags = flags;
    out->window_id = s.window_id;
    out->last_message_kind = s.last_message_kind;
    out->exit_status = static_cast<int32_t>(s.exit_status);
    out->poll_count = s.poll_count;
    out->error_count = s.error_count;
    out->frame_generation = s.frame_generation;
    out->surface_handle = reinterpret_cast<uintptr_t>(s.surface_handle);
    out->presented_frames = s.presented_frames;
    return session_result(SessionResult::Ok);
  });
}

// Copies the latest text line and its serial, under the line's own lock instead of the Session's
// mutex. The bytes are not null-terminated, so the host must go by *out_length.
BKZ3_API int32_t bkz3_ios_session_copy_recent_line(Bkz3Session* handle,
                                                   char* buffer,
                                                   uint64_t capacity,
                                                   uint64_t* out_length,
                                                   uint64_t* out_serial) {
  return session_export_with(handle, [&](Session& s) {
    // A null buffer is allowed with capacity 0, which lets the host ask for the length first.
    if (!out_length || !out_serial || (!buffer && capacity != 0))
      return session_result(SessionResult::InvalidArgument);
    HostLock lock(s.text_line_lock);
    *out_length = s.text_line_length;
    *out_serial = s.text_line_serial;
    // Length and serial are already stored by now, so they are valid for these two refusals as
    // well. With a 12-byte line and capacity 8 the host gets BufferTooSmall and a length of 12,
    // and can retry; the line may have changed by then, which the serial shows.
    if (s.text_line_serial == 0) return session_result(SessionResult::Nothing);
    if (capacity < s.text_line_length)
      return session_result(SessionResult::BufferTooSmall);
    // An empty line with a nonzero serial is still Ok; the test keeps a null buffer away from
    // memcpy.
    if (s.text_line_length > 0)
      std::memcpy(buffer, s.text_line, static_cast<size_t>(s.text_line_length));
    return session_result(SessionResult::Ok);
  });
}

// Reads the frame counters and starts a new period for the maximum only. Count and sum are not
// reset here, so the host takes an average from the difference of two reads: 60 more intervals and
// 960000000 ns more give 16 ms a frame.
BKZ3_API int32_t bkz3_ios_session_take_frame_timing(Bkz3Session* handle,
                                                    FrameTiming* out) {
  return session_export_with(handle, [&](Session& s) {
    if (!out || out->size < sizeof(FrameTiming))
      return session_result(SessionResult::InvalidArgument);
    HostLock lock(s.mutex);
    out->size = sizeof(FrameTiming);
    out->reserved = 0;
    out->presented_frames = s.presented_frames;
    out->interval_count = s.frame_interval_count;
    out->interval_sum_ns = s.frame_interval_sum_ns;
    out->interval_max_ns = s.frame_interval_max_ns;
    // Cleared under the same lock as the read, so no interval falls between the two. Each call
    // consumes the maximum, so two independent callers would split it between them.
    s.frame_interval_max_ns = 0;
    return session_result(SessionResult::Ok);
  });
}

// Hands out the newest session error if the host has not seen it. The host passes back the count
// from its last call: with error_count 3, a seen_count of 2 gives the text and count 3, and a
// seen_count of 3 gives Nothing with *out untouched. Only the last text is kept, so a jump of more
// than one means earlier texts were replaced.
BKZ3_API int32_t bkz3_ios_session_get_error(Bkz3Session* handle,
                                            uint64_t seen_count,
                                            SessionError* out) {
  return session_export_with(handle, [&](Session& s) {
    if (!out || out->size < sizeof(SessionError))
      return session_result(SessionResult::InvalidArgument);
    HostLock lock(s.mutex);
    if (seen_count >= s.error_count) return session_result(SessionResult::Nothing);
    out->size = sizeof(SessionError);
    out->code = s.last_message_kind;
    out->count = s.error_count;
    std::memcpy(out->text, s.error_text, sizeof out->text);
    return session_result(SessionResult::Ok);
  });
}

// Posts a view mode and frame limit for the engine thread and returns at once with an id. The
// outcome is read through bkz3_ios_session_get_rendering once completed_request_id reaches that
// id.
BKZ3_API int32_t bkz3_ios_session_set_rendering(Bkz3Session* handle,
                                                const RenderingRequest* request,
                                                uint64_t* out_request_id) {
  return session_export_with(handle, [&](Session& s) {
    if (!request || !out_request_id)
      return session_result(SessionResult::InvalidArgument);
    *out_request_id = 0;
    if (request->size < sizeof(RenderingRequest) || request->reserved != 0)
      return session_result(SessionResult::InvalidArgument);
    HostLock lock(s.mutex);
    // Tested before the value ranges, so a stopping session answers Stopped even for settings that
    // are out of range.
    if (s.stop_requested || session_state_terminal(s.state))
      return session_result(SessionResult::Stopped);
    if (request->view_mode > 2 || request->fps_limit > 240)
      return session_result(SessionResult::InvalidArgument);
    RenderingRequestState& r = s.rendering;
    // One request at a time: a new one is refused while the last is waiting or being applied.
    // Cancelling relies on this, since at most one id can then lie above completed_request_id.
    if (r.request_pending || r.apply_in_progress)
      return session_result(SessionResult::Busy);
    // Ids grow by one and are used up even when the request is later cancelled. Zero stands for no
    // request, both in *out_request_id after a refusal and in pending_request_id.
    const uint64_t id = r.last_request_id + 1;
    r.last_request_id = id;
    r.pending_request_id = id;
    r.pending_settings = {request->view_mode, request->fps_limit};
    r.request_pending = 1;
    // The flag and the broadcast both follow the stored settings, under the mutex, so a thread
    // woken here finds the request complete.
    session_mark_poll_pending(s);
    *out_request_id = id;
    s.cond.broadcast();
    return session_result(SessionResult::Ok);
  });
}

// Reports the last outcome and the settings in force. Posting a request leaves the status alone,
// so the status answers a given id only once completed_request_id has reached it.
BKZ3_API int32_t bkz3_ios_session_get_rendering(Bkz3Session* handle,
                                                RenderingState* out) {
  return session_export_with(handle, [&](Session& s) {
    if (!out || out->size < sizeof(RenderingState))
      return session_result(SessionResult::InvalidArgument);
    HostLock lock(s.mutex);
    const RenderingRequestState& r = s.rendering;
    out->size = sizeof(RenderingState);
    out->status = static_cast<int32_t>(r.rendering_status);
    out->last_request_id = r.last_request_id;
    out->completed_request_id = r.completed_request_id;
    out->applied.size = sizeof(RenderingRequest);
    out->applied.view_mode = r.applied_settings.view_mode;
    out->applied.fps_limit = r.applied_settings.fps_limit;
    out->applied.reserved = 0;
    return session_result(SessionResult::Ok);
  });
}

// Withdraws a request the engine has not begun to apply. With last id 5 and completed id 4,
// cancelling 5 succeeds, 4 gives Nothing and 6 or 0 is InvalidArgument.
BKZ3_API int32_t bkz3_ios_session_cancel_rendering(Bkz3Session* handle,
                                                   uint64_t request_id) {
  return session_export_with(handle, [&](Session& s) {
    HostLock lock(s.mutex);
    RenderingRequestState& r = s.rendering;
    if (request_id == 0 || request_id > r.last_request_id)
      return session_result(SessionResult::InvalidArgument);
    if (request_id <= r.completed_request_id)
      return session_result(SessionResult::Nothing);
    // Once applying has begun the settings can no longer be withdrawn; the host waits for the
    // outcome instead.
    if (r.apply_in_progress) return session_result(SessionResult::Busy);
    r.pending_request_id = 0;
    r.pending_settings = {};
    r.request_pending = 0;
    // A cancelled id counts as completed, so a host waiting for it stops waiting, and a second
    // cancel of it gives Nothing. The applied settings stay as they were.
    r.completed_request_id = request_id;
    r.rendering_status = RenderingStatus::CanceledByHost;
    return session_result(SessionResult::Ok);
  });
}

BKZ3_API int32_t bkz3_ios_session_set_virtual_mouse_active(Bkz3Session* handle,
                                                           uint32_t active) {
  return session_export_with(handle, [&](Session& s) {
    if (active > 1) return session_result(SessionResult::InvalidArgument);
    {
      // The block ends the hold on the mutex before the platform is called, because the platform's
      // lock must be taken first in the lock order.
      HostLock lock(s.mutex);
      if (s.stop_requested || session_state_terminal(s.state))
        return session_result(SessionResult::Stopped);
      s.virtual_mouse = static_cast<uint8_t>(active);
    }
    const SessionPlatformOps& platform = session_platform();
    if (!platform.available) {
      // The Session keeps the switch for the engine's start; the platform
      // cannot be told now.
      session_log_platform_missing(s, "platform_set_virtual_mouse_active");
      return session_result(SessionResult::Unsupported);
    }
    platform.set_virtual_mouse_active(static_cast<int32_t>(active));
    return session_result(SessionResult::Ok);
  });
}

// Passes the switch straight to the platform. Unlike the virtual mouse, nothing is kept in the
// Session, so after Unsupported the host has to send it again.
BKZ3_API int32_t bkz3_ios_session_set_pointer_cursor_active(
    Bkz3Session* handle, uint32_t active) {
  return session_export_with(handle, [&](Session& s) {
    if (active > 1) return session_result(SessionResult::InvalidArgument);
    {
      HostLock lock(s.mutex);
      if (s.stop_requested || session_state_terminal(s.state))
        return session_result(SessionResult::Stopped);
    }
    const SessionPlatformOps& platform = session_platform();
    if (!platform.available) {
      session_log_platform_missing(s, "platform_set_pointer_cursor_active");
      return session_result(SessionResult::Unsupported);
    }
    platform.set_pointer_cursor_active(static_cast<int32_t>(active));
    return session_result(SessionResult::Ok);
  });
}

// Delivers the host's answer, 0 or 1, to the quit question that is open.
BKZ3_API int32_t bkz3_ios_session_reply_quit(Bkz3Session* handle,
                                             uint64_t quit_request_id,
                                             uint32_t answer) {
  return session_export_with(handle, [&](Session& s) {
    if (answer > 1) return session_result(SessionResult::InvalidArgument);
    HostLock lock(s.mutex);
    // The id must match the open question, so a late answer to an earlier one cannot settle it,
    // and the first answer stands: a second gives WrongState.
    if (!s.quit_pending || s.quit_request_id != quit_request_id ||
        s.quit_replied)
      return session_result(SessionResult::WrongState);
    s.quit_reply = static_cast<uint8_t>(answer);
    s.quit_replied = 1;
    // Wakes threads waiting on the Session's condition; the answer and its flag are both set
    // before the mutex is released, so they are seen together.
    s.cond.broadcast();
    return session_result(SessionResult::Ok);
  });
}

}  // extern "C"
