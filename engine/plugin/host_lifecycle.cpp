// plugin/host_lifecycle.cpp: the slots that carry a session from create to its end:
// start, the host's native window (attach, size change, detach), the host's
// lifecycle codes, quit answers, stop and destroy. The engine thread starts
// once, when both a start request and a view are there; destroy joins it
// for a bounded time and otherwise abandons the session to it.
#include <cmath>
#include <cstring>

#include "plugin/host_seams.h"
#include "plugin/host_session.h"
#include "plugin/host_wire.h"

namespace kz3 {
namespace {

// The engine code a host lifecycle code becomes, after its effect on the
// wrapper and the platform; 0 sends nothing.
uint32_t apply_host_lifecycle(HostPluginSession& s, uint32_t code) {
  const HostPlatformOps& platform = host_platform();
  switch (static_cast<HostLifecycle>(code)) {
    case HostLifecycle::Resume:
    case HostLifecycle::Resume2:
      s.paused = false;
      return BKZ3_LIFECYCLE_RESUME;
    case HostLifecycle::Pause:
      s.paused = true;
      host_clear_input_state(s);
      platform.request_audio_reopen();
      return BKZ3_LIFECYCLE_PAUSE_2;
    case HostLifecycle::Pause2:
      s.paused = true;
      host_clear_input_state(s);
      return BKZ3_LIFECYCLE_PAUSE;
    case HostLifecycle::DropCapture:
      return BKZ3_LIFECYCLE_DROP_CAPTURE;
    case HostLifecycle::AudioFocusLost:
      s.audio_focus_lost = true;
      platform.set_user_mute(1);
      s.pending_input.clear();
      platform.request_audio_reopen();
      return BKZ3_LIFECYCLE_ENTER_BACKGROUND;
    case HostLifecycle::AudioFocusGained:
      s.audio_focus_lost = false;
      platform.set_user_mute(s.user_muted ? 1 : 0);
      return BKZ3_LIFECYCLE_LEAVE_BACKGROUND;
  }
  return 0;  // other codes are ignored
}

// Starts the engine thread; a failure leaves its message as the last error.
int32_t start_engine(HostPluginSession& s) {
  const int32_t r = bkz3_ios_session_start(s.engine);
  if (r == 0) {
    s.engine_started = true;
    return 0;
  }
  (void)host_fetch_session_error(s, nullptr);
  return r;
}

void drop_platform_window() { host_platform().set_native_window(nullptr, 0, 0, 1.0f); }

}  // namespace

bool host_fetch_session_error(HostPluginSession& s, SessionError* out) {
  if (!s.engine) return false;
  SessionError record{};
  record.size = sizeof record;
  if (bkz3_ios_session_get_error(s.engine, s.last_error_seq, &record) != 0) return false;
  s.last_error_seq = record.count;
  if (record.code < 0) s.last_error.assign(record.text, strnlen(record.text, sizeof record.text));
  if (out) *out = record;
  return true;
}

int32_t host_send_lifecycle(HostPluginSession& s, uint32_t code) {
  const int32_t r = bkz3_ios_session_lifecycle(s.engine, code);
  if (r == BKZ3_SESSION_QUEUE_FULL)
    s.pending_lifecycle = code;
  else if (s.pending_lifecycle == code)
    s.pending_lifecycle = 0;
  return r;
}

void host_clear_input_state(HostPluginSession& s) {
  s.pending_input.clear();
  s.touch_tracking = false;
  s.wheel_x = 0;
  s.wheel_y = 0;
}

int32_t host_plugin_start(HostPluginSession* s) noexcept {
  if (!s) return -1;
  try {
    HostSessionLock lock(s->mutex);
    if (!s->engine) return -1;
    s->start_requested = true;
    if (!s->engine_started && s->view_attached) return start_engine(*s);
    return 0;
  } catch (...) {
    return -1;
  }
}

int32_t host_plugin_attach_view(HostPluginSession* s, Kz3NativeWindow* window, int32_t width,
                                int32_t height, float density) noexcept {
  if (!s || !window) return -1;
  try {
    HostSessionLock lock(s->mutex);
    if (!s->engine) return -1;
    const HostPlatformOps& platform = host_platform();
    s->view_width = width;
    s->view_height = height;
    s->view_density = std::isfinite(density) && density > 0 ? density : 1.0f;
    platform.set_view_size(width, height, s->view_density);
    if (s->view_attached) {
      platform.set_native_window(window, width, height, s->view_density);
      (void)bkz3_ios_session_refresh_view(s->engine);
      if (!s->paused) (void)host_send_lifecycle(*s, BKZ3_LIFECYCLE_RESUME);
      return 0;
    }
    const int32_t r = bkz3_ios_session_attach_view(s->engine, window);
    if (r != 0) {
      (void)host_fetch_session_error(*s, nullptr);
      return r;
    }
    s->view_attached = true;
    if (s->start_requested && !s->engine_started && !s->stopping) return start_engine(*s);
    return 0;
  } catch (...) {
    return -1;
  }
}

void host_plugin_view_changed(HostPluginSession* s, int32_t width, int32_t height,
                              float density) noexcept {
  if (!s) return;
  try {
    HostSessionLock lock(s->mutex);
    if (!s->engine) return;
    s->view_width = width;
    s->view_height = height;
    if (std::isfinite(density) && density > 0) s->view_density = density;
    host_platform().set_view_size(width, height, s->view_density);
    (void)bkz3_ios_session_refresh_view(s->engine);
  } catch (...) {
  }
}

void host_plugin_detach_view(HostPluginSession* s) noexcept {
  if (!s) return;
  try {
    HostSessionLock lock(s->mutex);
    if (!s->engine) return;
    drop_platform_window();
    if (s->engine_started) {
      // The session keeps its view binding; the next attach gives the
      // platform the new window and resumes.
      (void)host_send_lifecycle(*s, BKZ3_LIFECYCLE_PAUSE_2);
    } else {
      (void)bkz3_ios_session_detach_view(s->engine);
      s->view_attached = false;
    }
  } catch (...) {
  }
}

void host_plugin_lifecycle(HostPluginSession* s, uint32_t code) noexcept {
  if (!s) return;
  try {
    HostSessionLock lock(s->mutex);
    if (!s->engine) return;
    const uint32_t engine_code = apply_host_lifecycle(*s, code);
    if (engine_code != 0) (void)host_send_lifecycle(*s, engine_code);
  } catch (...) {
  }
}

int32_t host_plugin_reply_quit(HostPluginSession* s, uint64_t request_id,
                               int32_t accept) noexcept {
  if (!s) return -1;
  try {
    Bkz3Session* engine = nullptr;
    {
      HostSessionLock lock(s->mutex);
      engine = s->engine;
      if (!engine) return -1;
      if (s->pending_quit_id == request_id) s->pending_quit_id = 0;
    }
    return bkz3_ios_session_reply_quit(engine, request_id, accept != 0 ? 1 : 0);
  } catch (...) {
    return -1;
  }
}

void host_plugin_request_stop(HostPluginSession* s) noexcept {
  if (!s) return;
  try {
    HostSessionLock lock(s->mutex);
    if (!s->engine) return;
    s->stopping = true;
    s->pending_input.clear();
    s->pending_lifecycle = 0;
    s->rendering_pending = false;
    if (s->pending_quit_id != 0) {
      (void)bkz3_ios_session_reply_quit(s->engine, s->pending_quit_id, 1);
      s->pending_quit_id = 0;
    }
    (void)bkz3_ios_session_request_stop(s->engine);
  } catch (...) {
  }
}

void host_plugin_destroy(HostPluginSession* s) noexcept {
  if (!s) return;
  const HostPlatformOps& platform = host_platform();
  platform.set_log_callback(nullptr, nullptr);
  platform.set_super_resolution(0);
  Bkz3Session* engine = s->engine;
  try {
    HostSessionLock lock(s->mutex);
    s->stopping = true;
    s->callbacks = HostCallbacks{};
    s->pending_input.clear();
    s->pending_lifecycle = 0;
    s->rendering_pending = false;
    engine = s->engine;
    if (engine) {
      SessionError latest{};
      if (host_fetch_session_error(*s, &latest) && latest.code == BKZ3_MESSAGE_QUIT_QUESTION)
        (void)bkz3_ios_session_reply_quit(engine, latest.count, 1);
      if (s->pending_quit_id != 0) {
        (void)bkz3_ios_session_reply_quit(engine, s->pending_quit_id, 1);
        s->pending_quit_id = 0;
      }
      (void)bkz3_ios_session_request_stop(engine);
    }
  } catch (...) {
    // Whatever was not done here, the stop below still ends the engine.
  }
  drop_platform_window();
  if (engine) {
    // A paused or backgrounded engine must be able to run to its end.
    (void)bkz3_ios_session_lifecycle(engine, BKZ3_LIFECYCLE_RESUME);
    (void)bkz3_ios_session_lifecycle(engine, BKZ3_LIFECYCLE_LEAVE_BACKGROUND);
    (void)bkz3_ios_session_request_stop(engine);
    const int32_t joined = bkz3_ios_session_join(engine, kHostDestroyJoinMs);
    platform.reset_audio_state();
    if (joined != 0) {
      // The engine thread frees the session when it finally ends.
      (void)bkz3_ios_session_abandon(engine);
    } else {
      if (s->view_attached) (void)bkz3_ios_session_detach_view(engine);
      (void)bkz3_ios_session_destroy(engine);
    }
    s->engine = nullptr;
    s->view_attached = false;
  }
  delete s;
}

}  // namespace kz3
