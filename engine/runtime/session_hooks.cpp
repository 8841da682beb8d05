// runtime/session_hooks.cpp: the hooks through which the engine thread meets its
// Session: attaching the Engine, the engine flag, notices and fatal reports,
// the quit question, the restart request, the recent text line, the frame
// rate, and the platform's cursor-failure hook and window listener. They
// hold the Session's mutex only for field updates, never across a call into
// the platform layer.
#include <cstring>

#include "platform/platform.h"
#include "runtime/engine_record.h"
#include "session/session.h"
#include "runtime/session_hooks.h"
#include "runtime/special_runtime.h"
#include "session/session_seams.h"

namespace kz3 {
namespace {

// Moves state between the engine thread and its Session. Attaching stores the Engine, copies its
// window details, sets the frame rate, registers the platform callbacks and ends with one poll.
// Callbacks then arrive with the Session as an untyped context, and the cursor callback acts only
// if its renderer is the current one. The text line is guarded by its own lock, apart from the
// Session's mutex.
constexpr uint32_t kStatisticsDefaultRate = 60;

}  // namespace

// Filled by position: the notice and fatal hooks share a signature, so swapping them would still
// compile.
const HostHooks kSessionHostHooks = {
    session_attach_engine, session_poll_hook,    session_update_engine_flag,
    session_notice,        session_report_fatal, session_confirm_quit,
    session_capture_frame, session_cursor_failed, session_sleep,
};

// The fields are filled after the tests have passed, so a target with an error carries zeros.
PresentationTarget session_current_renderer(Session& s) {
  PresentationTarget t;
  if (!s.engine && !s.special_runtime) {
    t.error = Error::EngineNotReady;
    return t;
  }
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  int32_t w = 0;
  int32_t h = 0;
  if (!platform_get_current_window(&window, &renderer, &w, &h) || !window ||
      !renderer) {
    t.error = Error::EngineNotReady;
    return t;
  }
  t.window = window;
  t.renderer = renderer;
  t.width = w;
  t.height = h;
  t.window_id = platform_get_window_id(window);
  return t;
}

// The Engine pointer is set first because the frame rate and poll calls below read it. The first
// poll's answer becomes the result.
Error session_attach_engine(Session& s, Engine& e) {
  s.engine = &e;
  e.text_line_hook = {&s, session_publish_text_line, 1};
  {
    HostLock lock(s.text_line_lock);
    s.text_line_source = nullptr;
  }
  uint32_t limit = 0;
  {
    HostLock lock(s.mutex);
    // Without a valid warp, the next pointer event starts from the platform's own position.
    s.warp_valid = 0;
    s.skip_active = 0;
    s.surface_width = e.gfx.screen_width;
    s.surface_height = e.gfx.screen_height;
    s.surface_handle = e.gfx.window;
    s.window_id = e.gfx.window_id;
    s.input_window_id = e.gfx.window_id;
    s.pointer_window_id = e.gfx.window_id;
    s.state = s.stop_requested ? SessionState::Stopping : SessionState::Booting;
    session_mark_poll_pending(s);
    limit = s.rendering.applied_settings.fps_limit;
  }
  // Called outside the block above because it takes the mutex itself.
  session_set_frame_rate(s, limit);
  platform_set_present_hooks(&s, session_on_frame_presented,
                             session_on_cursor_failed);
  platform_set_window_listener(&s, session_set_surface);
  return session_poll_hook(s);
}

// Without an Engine the field is left alone; key injection maintains it for a special runtime.
void session_update_engine_flag(Session& s) {
  Engine* e = s.engine;
  if (!e) return;
  HostLock lock(s.mutex);
  s.skip_active = e->skip_flag;
}

void session_notice(Session& s, const char* text, size_t len) {
  session_post_message(s, kMessageNotice, {text ? text : "", text ? len : 0});
}

void session_report_fatal(Session& s, const char* text, size_t len) {
  session_post_message(s, kMessageFatal, {text ? text : "", text ? len : 0});
  session_state_capture().fatal_state_report(s);
}

Error session_report_fatal_void(void* session, const char* text, size_t len) {
  if (session) session_report_fatal(*static_cast<Session*>(session), text, len);
  return Error::None;
}

// Blocks the engine thread until a reply or a stop, and answers true only for a yes without a
// stop. Old replies are cleared under the lock before the question is recorded, so a stale one
// cannot answer it.
bool session_confirm_quit(Session& s) {
  session_reset_input(s);
  HostLock lock(s.mutex);
  if (s.stop_requested) return false;
  s.quit_pending = 1;
  s.quit_reply = 0;
  s.quit_replied = 0;
  session_record_message(s, kMessageQuitQuestion,
                         "Quit game? Any unsaved progress will be lost.");
  s.quit_request_id = s.error_count;
  for (;;) {
    // The lock guard still counts on holding the mutex, so each unlock here needs its lock before
    // the loop is left.
    s.mutex.unlock();
    session_apply_screen_filter(s);
    session_state_capture().capture_state(s, 0, "poll_hook");
    s.mutex.lock();
    if (s.stop_requested || s.quit_replied) break;
    // A request that came in while unlocked is served before waiting, since its wake-up may
    // already have passed.
    if (s.rendering.request_pending || s.diagnostics_requested) continue;
    s.cond.wait(s.mutex);
  }
  const bool yes = s.quit_replied && s.quit_reply && !s.stop_requested;
  s.quit_pending = 0;
  s.quit_reply = 0;
  s.quit_replied = 0;
  return yes;
}

// The error is answered even for a null session, where no flag is set.
Error session_request_restart(void* session) {
  if (session) {
    Session& s = *static_cast<Session*>(session);
    HostLock lock(s.mutex);
    s.restart_requested = 1;
  }
  return Error::HostRestartRequested;
}

uint8_t session_key_state(Session& s, uint32_t scan_code) {
  if (scan_code >= kKeyStateCount) return 0;
  HostLock lock(s.mutex);
  return s.key_states[scan_code];
}

// The serial changes with the source: from 0, source A gives 1, A again keeps 1, B gives 2. A null
// source on the very first line also gives 1.
void session_publish_text_line(void* session, const char* text, size_t len,
                               const void* source) {
  if (!session) return;
  Session& s = *static_cast<Session*>(session);
  if (!text) len = 0;
  HostLock lock(s.text_line_lock);
  if (source != s.text_line_source)
    ++s.text_line_serial;
  else if (s.text_line_serial == 0)
    s.text_line_serial = 1;
  s.text_line_source = source;
  const size_t kept = session_utf8_cut(text, len, kTextLineBytes);
  if (kept > 0) std::memcpy(s.text_line, text, kept);
  s.text_line_length = kept;
}

void session_set_frame_rate(Session& s, uint32_t limit) {
  uint32_t f = 0;
  if (Engine* e = s.engine) {
    f = limit;
    if (e->gfx.frame_rate_limit != limit) {
      e->gfx.frame_rate_limit = limit;
      if (e->services) e->services->reset_pacing(*e);
    }
  } else if (SpecialRuntime* rt = s.special_runtime) {
    // Each kind paces itself by the limit, or keeps its own pacing (then
    // the statistics count at the default rate).
    f = special_act_frame_rate(*rt, limit);
  }
  // Limits of 1 to 59 are counted as given; 0, 60 and 144 all count at 60.
  const uint32_t rate = (f >= 1 && f <= 59) ? f : kStatisticsDefaultRate;
  HostLock lock(s.mutex);
  if (rate != s.target_fps) {
    s.target_fps = rate;
    // Slot numbers depend on the rate: ten seconds is slot 600 at 60 but 300 at 30, so the old
    // slot cannot be compared.
    s.frame_slot = 0;
    s.frame_slot_valid = 0;
  }
}

void session_on_cursor_failed(void* session, SDL_Renderer* renderer) {
  if (!session) return;
  Session& s = *static_cast<Session*>(session);
  const PresentationTarget t = session_current_renderer(s);
  if (t.error != Error::None || t.renderer != renderer) return;
  session_cursor_failed(s);
}

// Successful presents pass through here too: a call counts a frame, then a zero present result
// ends the failure episode. Fail, fail, success, fail gives notices at the first and fourth.
void session_cursor_failed(Session& s) {
  {
    HostLock lock(s.mutex);
    ++s.frame_generation;
  }
  const bool failed = platform_get_present_result() != 0;
  HostLock lock(s.mutex);
  if (!failed) {
    s.cursor_failure_noticed = 0;
    return;
  }
  // A pointer that cannot be drawn is worth one notice per episode; the
  // game itself is unaffected, so it goes on.
  if (s.cursor_failure_noticed) return;
  s.cursor_failure_noticed = 1;
  session_record_message(s, kMessageNotice, "NativeCursorPresentationFailed");
}

// The pointer window id is left alone: the poll hook compares it with the current window to detect
// a change and reset input.
void session_set_surface(void* session, SDL_Window* window, SDL_Renderer*,
                         int32_t width, int32_t height) {
  if (!session || !window || width < 1 || height < 1) return;
  Session& s = *static_cast<Session*>(session);
  if (!s.engine && !s.special_runtime) return;
  const uint32_t id = platform_get_window_id(window);
  HostLock lock(s.mutex);
  s.surface_handle = window;
  s.window_id = id;
  s.surface_width = static_cast<uint32_t>(width);
  s.surface_height = static_cast<uint32_t>(height);
}

}  // namespace kz3
