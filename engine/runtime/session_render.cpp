// runtime/session_render.cpp: what the poll hook and the quit question share: the
// application of the host's rendering request (the screen filter and the
// frame-rate limit), the reset of all input the host has built up, and the
// closing of open popup menus for the host's second hook.
#include <SDL_error.h>

#include <cstring>

#include "platform/platform.h"
#include "ui/popup_menu.h"
#include "runtime/engine_record.h"
#include "session/session.h"
#include "runtime/session_hooks.h"
#include "runtime/special_runtime.h"

namespace kz3 {

void session_apply_screen_filter(Session& s) {
  if (!s.engine && !s.special_runtime) return;
  uint64_t id = 0;
  RenderingSettings wanted{};
  {
    HostLock lock(s.mutex);
    if (s.stop_requested) {
      session_cancel_rendering_for_stop(s);
      return;
    }
    RenderingRequestState& r = s.rendering;
    if (!r.request_pending) return;
    id = r.pending_request_id;
    wanted = r.pending_settings;
    r.apply_in_progress = 1;
    r.pending_request_id = 0;
    r.pending_settings = {};
    r.request_pending = 0;
  }
  const bool ok = platform_set_screen_filter(static_cast<int32_t>(wanted.view_mode)) == 0;
  if (!ok) {
    static constexpr char kPrefix[] = "Screen filter application failed: ";
    const char* err = SDL_GetError();
    (void)session_log_write(s, kPrefix, sizeof kPrefix - 1);
    if (err) (void)session_log_write(s, err, std::strlen(err));
    (void)session_log_write(s, "\n", 1);
  } else {
    session_set_frame_rate(s, wanted.fps_limit);
    if (Engine* e = s.engine; e && e->services) e->services->mark_dirty(*e);
    if (SpecialRuntime* rt = s.special_runtime) special_act_redraw(*rt);
    const PresentationTarget t = session_current_renderer(s);
    if (t.error == Error::None)  // a lost redraw hint is harmless
      (void)platform_push_window_event(t.window_id, kPlatformWindowEventExposed);
  }
  HostLock lock(s.mutex);
  RenderingRequestState& r = s.rendering;
  if (ok) r.applied_settings = wanted;
  r.completed_request_id = id;
  r.rendering_status = ok ? RenderingStatus::Applied : RenderingStatus::ApplyFailed;
  r.apply_in_progress = 0;
  s.cond.broadcast();
}

void session_reset_input(Session& s) {
  {
    HostLock lock(s.mutex);
    s.skip_active = 0;
    std::memset(s.mouse_buttons, 0, sizeof s.mouse_buttons);
    std::memset(s.key_states, 0, sizeof s.key_states);
  }
  platform_flush_injected_input();
  if (Engine* e = s.engine) {
    input_reset(e->input);
    if (e->driver_state && e->services) e->services->clear_game_input_latch(*e->driver_state);
  } else if (SpecialRuntime* rt = s.special_runtime) {
    special_act_reset_input(*rt);
  }
}

bool session_close_popup_menus(GameDriverState& d) {
  if (!d.popup_menus_available || !d.popup) return false;
  return popup_menu_close_from_outside(*d.popup);
}

}  // namespace kz3
