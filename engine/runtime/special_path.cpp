// runtime/special_path.cpp: engine main's path for the profiles that run on a
// special runtime: the font choice, the launch, the runtime's window handed
// to the Session (as the attach hook does for an Engine), the first poll,
// the kind's run loop, the fatal-state report and the teardown. Runs on the
// engine thread; the Session's mutex guards only its field updates.
#include "core/buffer.h"
#include "runtime/session_hooks.h"
#include "runtime/special_runtime.h"
#include "session/session_seams.h"

namespace kz3 {
namespace {

Result<OwnedBytes> copy_path(Allocator a, const OwnedBytes& p) {
  return OwnedBytes::copy_of(a, p.bytes(), true);
}

const char* c_text(const OwnedBytes& b) {
  return b.data() ? reinterpret_cast<const char*>(b.data()) : nullptr;
}

// The Session takes the runtime's window and size (the attach hook's steps
// 3 to 7 with the runtime's facts) and polls once.
Error publish_runtime(Session& s, SpecialRuntime& rt) {
  const SpecialOutput out = rt.row->output ? rt.row->output(rt) : SpecialOutput{};
  const uint32_t id = out.window ? platform_get_window_id(out.window) : 0;
  {
    HostLock lock(s.text_line_lock);
    s.text_line_source = nullptr;
  }
  uint32_t limit = 0;
  {
    HostLock lock(s.mutex);
    s.warp_valid = 0;
    s.skip_active = 0;
    s.surface_handle = out.window;
    s.window_id = id;
    s.input_window_id = id;
    s.pointer_window_id = id;
    s.surface_width = out.width;
    s.surface_height = out.height;
    s.state = s.stop_requested ? SessionState::Stopping : SessionState::Booting;
    session_mark_poll_pending(s);
    limit = s.rendering.applied_settings.fps_limit;
  }
  // The host's text layout is laid over the runtime's screen, as set-up
  // does for an Engine.
  session_text_capture().reset(out.width, out.height);
  session_set_frame_rate(s, limit);
  platform_set_present_hooks(&s, session_on_frame_presented, session_on_cursor_failed);
  platform_set_window_listener(&s, session_set_surface);
  return session_poll_hook(s);
}

void unpublish_runtime(Session& s) {
  s.special_runtime = nullptr;
  {
    HostLock lock(s.mutex);
    s.surface_handle = nullptr;
    s.window_id = 0;
  }
  HostLock global(session_global_lock());
  session_text_capture_set_screen_size_locked(0, 0);
}

}  // namespace

EngineMainResult engine_run_special(Session& s) {
  const std::string_view profile = s.profile.text();
  const ProfileRow* profile_row = profile_find(profile);
  const ProfileRuntime runtime =
      profile_row && special_runtime_kind(profile_row->runtime) ? profile_row->runtime
                                                                 : ProfileRuntime::LegacyPlatform;
  const SpecialRuntimeRow& row = special_runtime_row(runtime);
  if (!row.bound || !row.bound(row)) {
    special_post_not_built(s, runtime, profile);
    return {0, Error::Unimplemented};
  }

  // Fonts: the Session's own font, else the runtimes' choice; the
  // secondary is always the runtimes' choice (absent when it fails).
  const Allocator a = s.allocator;
  OwnedBytes primary;
  const bool own_font = !s.custom_font_path.empty() || !s.font_path.empty();
  if (own_font) {
    Result<OwnedBytes> p =
        copy_path(a, !s.custom_font_path.empty() ? s.custom_font_path : s.font_path);
    if (!p.ok()) return {0, p.error};
    primary = std::move(p.value);
  } else if (row.select_fonts) {
    Result<OwnedBytes> p = row.select_fonts(row, s);
    if (!p.ok()) return {0, p.error};
    primary = std::move(p.value);
  }
  OwnedBytes secondary;
  if (row.select_fonts)
    if (Result<OwnedBytes> p = row.select_fonts(row, s); p.ok()) secondary = std::move(p.value);

  SpecialLaunch launch;
  launch.allocator = a;
  launch.profile = profile;
  launch.game_root = c_text(s.game_root) ? c_text(s.game_root) : "";
  launch.save_root = c_text(s.save_root) ? c_text(s.save_root) : "";
  launch.primary_font = c_text(primary) ? c_text(primary) : "";
  launch.secondary_font = c_text(secondary);
  launch.resource_folder = c_text(s.resource_dir) ? c_text(s.resource_dir) : "";
  launch.custom_font = own_font ? c_text(primary) : nullptr;
  launch.hooks = special_host_hooks(s);
  launch.publisher = special_text_publisher(s);
  {
    HostLock lock(s.mutex);
    launch.text_scale = s.text_scale;
    launch.custom_font_flag = s.custom_font_flag;
  }
  SpecialRuntime rt = engine_launch_special(launch);
  if (rt.error != Error::None) return {0, rt.error};

  s.special_runtime = &rt;
  if (Error e = publish_runtime(s, rt); e != Error::None) {
    // A stop before the run is the first poll's answer, unchanged.
    unpublish_runtime(s);
    engine_special_teardown(rt);
    return {0, e};
  }

  Error e = rt.row->run ? rt.row->run(rt) : Error::Unimplemented;
  if (e == Error::HostStopRequested) e = Error::None;
  if (e != Error::None) session_state_capture().fatal_state_report(s);
  unpublish_runtime(s);
  engine_special_teardown(rt);
  return {0, e};
}

}  // namespace kz3
