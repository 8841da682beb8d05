// plugin/host_status.cpp: the slots that change how the game is presented (view
// mode, presentation mode, frame-rate limit, options, volume) and those that
// read what the engine does (status record, engine-state JSON, capture,
// latest text line, last error, the picture's place in the view). A
// rendering change waits in the wrapper until the session takes it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin/host_seams.h"
#include "plugin/host_session.h"
#include "plugin/host_text.h"

namespace kz3 {
namespace {

// Null counts as empty, and any word outside these four means off.
bool option_true(const char* value) {
  const std::string v = host_ascii_lower(value ? value : "");
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

// The platform's codes pass through unchanged: 0 copied, -1 no frame, -2 buffer too small.
// capture_running keeps to the same three.
int32_t copy_presented(void* buffer, size_t capacity, int32_t* width, int32_t* height) {
  return host_platform().copy_presented_frame(buffer, capacity, width, height);
}

// Asks the engine for a fresh capture and falls back to the last presented frame when none can be
// had now. The wait lasts up to kHostCaptureWaitMs and is made without the wrapper's mutex, so
// polls can go on meanwhile.
int32_t capture_running(HostPluginSession& s, const SessionInfo& info, void* buffer,
                        size_t capacity, int32_t* width, int32_t* height) {
  // Generation 0 means nothing has been presented, so there is no frame to fall back to.
  const bool frames = info.frame_generation != 0;
  if (bkz3_ios_session_request_capture(s.engine) != 0)
    return frames ? copy_presented(buffer, capacity, width, height) : -1;
  const int32_t waited = bkz3_ios_session_wait_capture(s.engine, kHostCaptureWaitMs);
  if (waited == BKZ3_SESSION_NOT_NOW)
    return frames ? copy_presented(buffer, capacity, width, height) : -1;
  // Any other failure of the wait is final; only BKZ3_SESSION_NOT_NOW leads to the fallback.
  if (waited != 0) return -1;
  CaptureInfo ci{};
  ci.size = sizeof ci;
  uint64_t size = 0;
  const int32_t r = bkz3_ios_session_copy_capture(s.engine, &ci, buffer, capacity, &size);
  if (ci.width == 0 || ci.height == 0) return -1;
  // The dimensions are handed out for a short buffer too, so the caller can work out the size it
  // needs and try again.
  if (r == 0 || r == BKZ3_SESSION_BUFFER_TOO_SMALL) {
    *width = static_cast<int32_t>(ci.width);
    *height = static_cast<int32_t>(ci.height);
    return r == 0 ? 0 : -2;
  }
  return -1;
}

}  // namespace

// Called by the setter and again by every poll of a running session. rendering_pending is cleared
// only once the engine accepts the request, so a busy or failed attempt is repeated by a later
// poll.
int32_t host_apply_rendering(HostPluginSession& s) {
  if (!s.engine || !s.rendering_pending || s.stopping) return 0;
  // An earlier request is withdrawn before a new one is made. If the engine is busy with it, both
  // the id and the pending flag stay, and the new values wait.
  if (s.rendering_request_id != 0) {
    if (bkz3_ios_session_cancel_rendering(s.engine, s.rendering_request_id) == BKZ3_SESSION_BUSY)
      return 0;
    s.rendering_request_id = 0;
  }
  RenderingRequest request{};
  request.size = sizeof request;
  // Host mode 0 becomes engine mode 1, 1 becomes 2, and any other value becomes 0.
  request.view_mode = s.view_mode == 0 ? 1u : (s.view_mode == 1 ? 2u : 0u);
  // Limits outside 1 to 240 are sent as 0, so 60 stays 60 while 500 and -1 both give 0.
  request.fps_limit = s.fps_limit >= 1 && s.fps_limit <= 240 ? static_cast<uint32_t>(s.fps_limit) : 0;
  uint64_t id = 0;
  const int32_t r = bkz3_ios_session_set_rendering(s.engine, &request, &id);
  if (r == BKZ3_SESSION_BUSY) return 0;
  // The pending flag is still set here, so the caller sees the error and the change is kept.
  if (r != 0) return r;
  s.rendering_request_id = id;
  s.rendering_pending = false;
  return 0;
}

// The platform settings take effect at once, while the engine's part may wait. A result of 0
// therefore also covers a change that is still pending.
int32_t host_plugin_set_rendering(HostPluginSession* s, int32_t view_mode, int32_t screen_filter,
                                  int32_t fps_limit) noexcept {
  if (!s) return -1;
  try {
    HostSessionLock lock(s->mutex);
    if (!s->engine) return -1;
    // The raw host values are stored; host_apply_rendering converts them at sending time, so
    // several changes made while the engine is busy collapse into the last one.
    s->view_mode = view_mode;
    s->screen_filter = screen_filter;
    s->fps_limit = fps_limit;
    s->rendering_pending = true;
    const HostPlatformOps& platform = host_platform();
    // screen_filter is what the platform takes as its presentation mode, and host_content_rect
    // uses the same field to place the picture.
    platform.set_presentation_mode(screen_filter);
    // Mode 2 is drawn with platform scanlines; the engine itself is asked for mode 0 in that case.
    platform.set_scanlines(view_mode == 2 ? 1 : 0);
    return host_apply_rendering(*s);
  } catch (...) {
    return -1;
  }
}

// Dispatches on the key. Keys that are not known give -1, and so do values that a known key cannot
// use.
int32_t host_plugin_set_option(HostPluginSession* s, const char* key, const char* value) noexcept {
  if (!s || !key) return -1;
  try {
    const std::string_view k(key);
    const bool on = option_true(value);
    const HostPlatformOps& platform = host_platform();
    if (k == "super_resolution") {
      platform.set_super_resolution(on ? 1 : 0);
      return 0;
    }
    if (k == "master_volume") {
      const char* text = value ? value : "";
      char* end = nullptr;
      float v = std::strtof(text, &end);
      // end == text means no number was found. NaN and infinity are refused too, and the old
      // volume stays.
      if (end == text || !std::isfinite(v)) return -1;
      // Values above 1 and up to 100 are read as percentages: "75" gives 0.75 and "1" stays full
      // volume. "250" is not divided, and the clamp below makes it 1.
      if (v > 1.0f && v <= 100.0f) v /= 100.0f;
      v = std::fmin(1.0f, std::fmax(0.0f, v));
      {
        HostSessionLock lock(s->mutex);
        s->master_volume = v;
      }
      // The wrapper's mutex is already released when the platform is called.
      platform.set_master_volume(v);
      return 0;
    }
    if (k == "recover_audio") {
      // Switching this option off asks for nothing and counts as success.
      if (!on) return 0;
      platform.request_audio_reopen();
      // The platform answers 1 for a usable device, the reverse of the slot's convention, hence
      // the conversion.
      return platform.reopen_audio_device() ? 0 : -1;
    }
    if (k == "mute_audio") {
      HostSessionLock lock(s->mutex);
      s->user_muted = on;
      // Lost audio focus keeps the sound muted even when the user unmutes. user_muted still
      // records the user's own choice separately.
      platform.set_user_mute(on || s->audio_focus_lost ? 1 : 0);
      return 0;
    }
    if (k == "pointer_cursor_active") {
      Bkz3Session* engine = nullptr;
      {
        HostSessionLock lock(s->mutex);
        engine = s->engine;
        if (!engine) return -1;
        s->pointer_cursor = on;
      }
      return bkz3_ios_session_set_pointer_cursor_active(engine, on ? 1 : 0);
    }
    // These keys are accepted without any effect, so a host that sends them does not get the error
    // meant for unknown keys.
    for (const char* accepted : {"custom_font_path", "custom_font_policy", "translation_font_path",
                                 "custom_font_scripts", "custom_font_has_shaping_tables",
                                 "text_layout_tracking"})
      if (k == accepted) return 0;
    return -1;
  } catch (...) {
    return -1;
  }
}

int32_t host_plugin_set_master_volume(HostPluginSession* s, float volume) noexcept {
  if (!s) return -1;
  try {
    // Unlike the "master_volume" option, this takes no percentages: 50 is clamped to 1. A value
    // that is not finite becomes full volume instead of an error.
    const float v = std::isfinite(volume) ? std::fmin(1.0f, std::fmax(0.0f, volume)) : 1.0f;
    {
      HostSessionLock lock(s->mutex);
      s->master_volume = v;
    }
    host_platform().set_master_volume(v);
    return 0;
  } catch (...) {
    return -1;
  }
}

void host_plugin_get_status(HostPluginSession* s, HostStatus* status) noexcept {
  // The caller states its record's size first; a smaller one is left untouched, since clearing it
  // would write past its end.
  if (!status || status->size < sizeof(HostStatus)) return;
  std::memset(status, 0, sizeof *status);
  status->size = sizeof(HostStatus);
  // With no session the host still gets a valid record, all zero except for its size.
  if (!s || !s->engine) return;
  SessionInfo info{};
  info.size = sizeof info;
  if (bkz3_ios_session_get_info(s->engine, &info) == 0) {
    status->running = info.state == BKZ3_SESSION_STATE_BOOTING ||
                      info.state == BKZ3_SESSION_STATE_RUNNING;
    status->paused = info.state == BKZ3_SESSION_STATE_PAUSED;
    // The furthest stage wins. A paused session that has shown a frame still reports 8, because
    // frame_generation is tested first; if no case fits, the phase stays 0.
    if (info.frame_generation != 0 || info.state == BKZ3_SESSION_STATE_RUNNING)
      status->phase = 8;
    else if (info.flags & BKZ3_SESSION_FLAG_SURFACE)
      status->phase = 6;
    else if (info.state == BKZ3_SESSION_STATE_BOOTING)
      status->phase = 4;
    status->surface_width = info.surface_width;
    status->surface_height = info.surface_height;
    status->skip_active = (info.flags & BKZ3_SESSION_FLAG_SKIP_ACTIVE) ? 1 : 0;
    status->frame_generation = info.frame_generation;
  }
  FrameTiming timing{};
  timing.size = sizeof timing;
  if (bkz3_ios_session_take_frame_timing(s->engine, &timing) == 0) {
    status->interval_count = timing.interval_count;
    status->interval_sum_ns = timing.interval_sum_ns;
    status->interval_max_ns = timing.interval_max_ns;
    // Tells a host whether the interval fields were filled, since an interval count of 0 could
    // also be a real reading.
    status->timing_valid = 1;
  }
}

// Returns 0 with terminated JSON, 1 when the buffer is too small and -1 on failure. The engine's
// own diagnostics come first; the JSON built below is used when they are not available.
int32_t host_plugin_copy_engine_state(HostPluginSession* s, char* buffer,
                                      size_t capacity) noexcept {
  if (!s || !buffer || capacity == 0 || !s->engine) return -1;
  try {
    uint64_t length = 0;
    const int32_t r =
        host_engine_ops().copy_diagnostics_json(s->engine, buffer, capacity - 1, &length);
    // A short buffer is reported at once, not answered with the smaller JSON, so the host can
    // retry with more room.
    if (r == BKZ3_SESSION_BUFFER_TOO_SMALL) return 1;
    if (r == 0 && length < capacity) {
      buffer[length] = '\0';
      return 0;
    }
    // The records start zeroed and the results of both queries are ignored, so a failed query
    // shows up as zeros in the JSON.
    SessionInfo info{};
    info.size = sizeof info;
    (void)bkz3_ios_session_get_info(s->engine, &info);
    RenderingState rendering{};
    rendering.size = sizeof rendering;
    (void)bkz3_ios_session_get_rendering(s->engine, &rendering);
    std::string profile;
    int32_t screen_filter = 0;
    bool virtual_mouse = false, pointer_cursor = false, muted = false, focus_lost = false;
    float volume = 0;
    {
      // The wrapper's fields are copied together under the mutex, and the formatting works on the
      // copies after it is released.
      HostSessionLock lock(s->mutex);
      profile = host_json_escape(s->profile);
      screen_filter = s->screen_filter;
      virtual_mouse = s->virtual_mouse;
      pointer_cursor = s->pointer_cursor;
      muted = s->user_muted;
      focus_lost = s->audio_focus_lost;
      volume = s->master_volume;
    }
    using ull = unsigned long long;
    const int n = std::snprintf(
        buffer, capacity,
        "{\"schema\":\"brivantor.engine_state.v1\",\"engineId\":\"kz3\",\"engine\":\"kz3\","
        "\"profile\":\"%s\",\"state\":%u,\"width\":%u,\"height\":%u,\"frames\":%llu,"
        "\"generation\":%llu,\"polls\":%llu,\"last_result\":%d,\"exit_status\":%d,"
        "\"screen_filter\":%u,\"fps_limit\":%u,\"rendering_requested_gen\":%llu,"
        "\"rendering_applied_gen\":%llu,\"rendering_result\":%d,\"view_mode\":%d,"
        "\"virtual_mouse_active\":%s,\"native_virtual_mouse_active\":%s,"
        "\"pointer_cursor_active\":%s,\"cursor_visible\":%s,\"text_input_active\":%s,"
        "\"skip_active\":%s,\"user_muted\":%s,\"audio_focus_lost\":%s,\"master_volume\":%.3f}",
        profile.c_str(), info.state, info.surface_width, info.surface_height,
        static_cast<ull>(info.presented_frames), static_cast<ull>(info.frame_generation),
        static_cast<ull>(info.poll_count), info.last_message_kind, info.exit_status,
        rendering.applied.view_mode, rendering.applied.fps_limit,
        static_cast<ull>(rendering.last_request_id),
        static_cast<ull>(rendering.completed_request_id), rendering.status, screen_filter,
        bool_text(virtual_mouse), bool_text((info.flags & BKZ3_SESSION_FLAG_VIRTUAL_MOUSE) != 0),
        bool_text(pointer_cursor), bool_text((info.flags & BKZ3_SESSION_FLAG_CURSOR_OVERLAY) != 0),
        bool_text((info.flags & BKZ3_SESSION_FLAG_TEXT_INPUT) != 0),
        bool_text((info.flags & BKZ3_SESSION_FLAG_SKIP_ACTIVE) != 0), bool_text(muted),
        bool_text(focus_lost), static_cast<double>(volume));
    if (n < 0) return -1;
    // snprintf returns the length the whole text needs. With a capacity of 512 and a need of 700
    // the buffer holds 511 bytes and a terminator, and the answer is 1.
    return static_cast<size_t>(n) >= capacity ? 1 : 0;
  } catch (...) {
    return -1;
  }
}

int32_t host_plugin_capture(HostPluginSession* s, void* buffer, size_t capacity, int32_t* width,
                            int32_t* height) noexcept {
  // The sizes are cleared ahead of the checks, so every early failure leaves 0 by 0.
  if (width) *width = 0;
  if (height) *height = 0;
  if (!s || !buffer || capacity == 0 || !width || !height || !s->engine) return -1;
  try {
    SessionInfo info{};
    info.size = sizeof info;
    if (bkz3_ios_session_get_info(s->engine, &info) != 0) return -1;
    // A paused session is not asked for a new capture; its last presented frame is used directly.
    if (info.state == BKZ3_SESSION_STATE_PAUSED)
      return copy_presented(buffer, capacity, width, height);
    if (info.state == BKZ3_SESSION_STATE_RUNNING)
      return capture_running(*s, info, buffer, capacity, width, height);
    return -1;
  } catch (...) {
    return -1;
  }
}

int32_t host_plugin_copy_recent_line(HostPluginSession* s, uint64_t* marker, char* aux,
                                     size_t aux_capacity, char* buffer,
                                     size_t capacity) noexcept {
  if (!s || !s->engine) return -1;
  // aux receives nothing but an empty string.
  if (aux && aux_capacity != 0) aux[0] = '\0';
  const bool has_buffer = buffer && capacity != 0;
  uint64_t length = 0, serial = 0;
  // Without a usable buffer the call passes null and 0, which still lets the marker be fetched.
  const int32_t r = bkz3_ios_session_copy_recent_line(
      s->engine, has_buffer ? buffer : nullptr, has_buffer ? capacity - 1 : 0, &length, &serial);
  if (marker) *marker = serial;
  if (r == 0) {
    if (has_buffer) buffer[length] = '\0';
    return 0;
  }
  if (has_buffer) buffer[0] = '\0';
  if (r == BKZ3_SESSION_NOTHING) return -1;
  // Positive engine codes are negated, so 3 becomes -3 and 0 remains the only sign of success.
  return r > 0 ? -r : r;
}

const char* host_plugin_last_error(HostPluginSession* s) noexcept {
  // The returned pointer must stay valid after the mutex is released, so the text is copied to a
  // string owned by the calling thread. It holds until that thread calls this slot again.
  static thread_local std::string text;
  try {
    text.clear();
    if (!s) return text.c_str();
    HostSessionLock lock(s->mutex);
    if (!s->engine) return text.c_str();
    (void)host_fetch_session_error(*s, nullptr);
    text = s->last_error;
    return text.c_str();
  } catch (...) {
    text.clear();
    return text.c_str();
  }
}

int32_t host_plugin_get_content_rect(HostPluginSession* s, int32_t* x, int32_t* y,
                                     int32_t* width, int32_t* height) noexcept {
  if (!s || !x || !y || !width || !height) return -1;
  try {
    HostSessionLock lock(s->mutex);
    // A view without a positive size has no place for the picture.
    if (!s->engine || s->view_width < 1 || s->view_height < 1) return -1;
    uint32_t gw = 0, gh = 0;
    host_game_size(*s, &gw, &gh);
    // The rectangle is computed in doubles and rounded to the nearest pixel. Width and height are
    // kept at 1 or more, so a width of 0.3 gives 1 instead of an empty rectangle.
    const HostRect r = host_content_rect(s->screen_filter, s->view_width, s->view_height, gw, gh,
                                         s->view_density);
    *x = static_cast<int32_t>(std::lround(r.x));
    *y = static_cast<int32_t>(std::lround(r.y));
    *width = std::max<int32_t>(1, static_cast<int32_t>(std::lround(r.width)));
    *height = std::max<int32_t>(1, static_cast<int32_t>(std::lround(r.height)));
    return 0;
  } catch (...) {
    return -1;
  }
}

}  // namespace kz3
