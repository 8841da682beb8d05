// platform/facade_core.cpp: the facade's shared state, SDL start-up and shut-down, the
// end-of-session reset, the bridge from SDL's log to the Android log and the
// host, and the window-exposed notification the settings post.
#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/android_log.h"
#include "platform/facade_state.h"

namespace kz3 {
namespace {

// Constructed when the library is loaded, destroyed when it is unloaded.
FacadeState facade_state;

// Adapts SDL's log callback to platform_log_bridge, which takes the priority as a plain int.
void sdl_log_output(void* userdata, int category, SDL_LogPriority priority,
                    const char* message) {
  platform_log_bridge(userdata, category, static_cast<int>(priority), message);
}

}  // namespace

// Hands out a reference to the one static state. It takes no lock, so callers hold the mutex that
// guards the fields they touch.
FacadeState& facade() { return facade_state; }

// Writes to the Android log first, then to the host's callback if one is set. The callback and its
// user pointer are copied under log_callback_mutex but called after it is released, so a host
// callback can log again or replace itself without deadlocking on that non-recursive mutex. The
// user pointer must therefore outlive a call already under way.
void facade_log(int32_t android_priority, int32_t host_level, const char* tag,
                const char* message) {
  android_log_write(android_priority, tag, message);
  FacadeState& f = facade();
  PlatformHostLogFn fn;
  void* user;
  {
    std::lock_guard<std::mutex> lock(f.log_callback_mutex);
    fn = f.host_log;
    user = f.host_log_user;
  }
  if (fn) fn(user, host_level, tag, message);
}

namespace {
// Null means there is no readiness condition, and audio start-up goes ahead.
std::atomic<PlatformAudioReadyFn> g_audio_ready{nullptr};
}  // namespace

void platform_set_audio_readiness(PlatformAudioReadyFn fn) { g_audio_ready.store(fn); }

// Answers 0 on success and -1 on failure. Audio is split from the other flags and started last,
// because it alone has a readiness check and a fallback driver.
int32_t platform_init_subsystems(uint32_t flags) {
  FacadeState& f = facade();
  std::lock_guard<std::recursive_mutex> lock(f.facade_mutex);
  if (flags & SDL_INIT_VIDEO) {
    // The hints must be set before SDL_InitSubSystem, since SDL picks its video driver there.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
  }
  if (!(flags & SDL_INIT_AUDIO)) return SDL_InitSubSystem(flags) == 0 ? 0 : -1;
  const uint32_t others = flags & ~static_cast<uint32_t>(SDL_INIT_AUDIO);
  if (others && SDL_InitSubSystem(others) != 0) return -1;
  const PlatformAudioReadyFn ready = g_audio_ready.load();
  if (ready && !ready()) {
    SDL_SetError("SDL audio needs the Android JNI setup");
    return -1;
  }
#ifdef __ANDROID__
  SDL_SetHint(SDL_HINT_AUDIODRIVER, "openslES");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) return 0;
  SDL_SetHint(SDL_HINT_AUDIODRIVER, "dummy");
  return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 ? 0 : -1;
#else
  // The driver SDL_AUDIODRIVER names, else SDL's own choice among the
  // drivers it was built with; "dummy" only when none of them starts.
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    // Override priority is needed because a plain SDL_SetHint does not replace a value from the
    // environment. Resetting afterwards, whether or not the silent driver started, keeps
    // open_playback from taking "dummy" for a driver the user named.
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    const int r = SDL_InitSubSystem(SDL_INIT_AUDIO);
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    if (r != 0) return -1;
  }
  const char* driver = SDL_GetCurrentAudioDriver();
  char line[128];
  std::snprintf(line, sizeof line, "SDL audio driver: %s", driver ? driver : "none");
  facade_log(kAndroidLogInfo, 1, "kz3", line);
  return 0;
#endif
}

void platform_quit_subsystems(uint32_t flags) {
  // Forgets the engine's callback before SDL stops audio, so a callback still running afterwards
  // finds none and writes silence. The device itself is not closed here.
  if (flags & SDL_INIT_AUDIO) platform_reset_audio_state();
  FacadeState& f = facade();
  {
    std::lock_guard<std::recursive_mutex> lock(f.facade_mutex);
    if (flags & SDL_INIT_VIDEO) {
      // SDL destroys the textures with the video subsystem; the records stay.
      for (size_t i = 0; i < f.cursors.size(); ++i)
        facade_cursor_drop_textures(f.cursors[i], false);
      f.textures.clear();
      f.registry_filter = 0;
      f.clear_colours.clear();
      f.windows.clear();
      facade_windows_changed(f);
      f.focus_window = nullptr;
    }
  }
  SDL_QuitSubSystem(flags);
}

// Returns the static state to its starting values so that another session can begin in the same
// process. Audio is closed first, and presentation_mutex is released before facade_mutex is taken,
// so the two are not nested here.
void platform_shutdown_presentation() {
  FacadeState& f = facade();
  platform_close_audio_device(true);
  f.paused_total_ticks.store(0);
  f.pause_started_ticks.store(0);
  f.text_input_active.store(0);
  {
    std::lock_guard<std::mutex> lock(f.presentation_mutex);
    PresentationState& p = f.presentation;
    p.readback.reset();
    p.column_table.reset();
    p.row_scratch.reset();
    p.presented.reset();
    p.presented_xrgb = false;
    p.presented_width = 0;
    p.presented_height = 0;
    p.buffer_width = 0;
    p.buffer_height = 0;
    f.screen_filter.store(0);
    platform_gles_release(p.gles);
  }
  {
    std::lock_guard<std::recursive_mutex> lock(f.facade_mutex);
    facade_free_all_cursors(f);
    f.clear_colours.clear();
    f.windows.clear();
    facade_windows_changed(f);
    f.textures.clear();
    f.registry_filter = 0;
    f.virtual_mouse_active = 0;
    f.pointer_cursor_active = 0;
    f.global_pointer_x = 0;
    f.global_pointer_y = 0;
    f.global_button_mask = 0;
    f.pointer_known = 0;
    f.recentre_requested = 0;
    f.focus_window = nullptr;
    f.not_paused = 1;
    f.show_cursor_state = 1;
    f.last_present_result.store(0);
    f.overlay_visible.store(0);
  }
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
}

void platform_set_log_callback(PlatformHostLogFn fn, void* user) {
  FacadeState& f = facade();
  std::lock_guard<std::mutex> lock(f.log_callback_mutex);
  // Both fields change under one lock, so facade_log cannot pair a new function with an old user
  // pointer.
  f.host_log = fn;
  f.host_log_user = user;
  android_log_set_echo(fn == nullptr);
  // Clearing the callback leaves this hook installed: SDL's messages still reach facade_log, and
  // the echo is on again.
  if (fn) SDL_LogSetOutputFunction(sdl_log_output, nullptr);
}

// Maps SDL's priority to an Android priority and a host level from 0 to 3. A warning, for example,
// becomes Android priority 5 and level 2; an unknown priority counts as info, 4 and 1.
void platform_log_bridge(void*, int, int priority, const char* message) {
  if (!message || !*message) return;
  int32_t android_priority = kAndroidLogInfo;
  int32_t level = 1;
  switch (priority) {
    case SDL_LOG_PRIORITY_VERBOSE:
    case SDL_LOG_PRIORITY_DEBUG:
      android_priority = kAndroidLogDebug;
      level = 0;
      break;
    case SDL_LOG_PRIORITY_INFO:
      break;
    case SDL_LOG_PRIORITY_WARN:
      android_priority = kAndroidLogWarn;
      level = 2;
      break;
    case SDL_LOG_PRIORITY_ERROR:
    case SDL_LOG_PRIORITY_CRITICAL:
      android_priority = kAndroidLogError;
      level = 3;
      break;
    default:
      break;
  }
  facade_log(android_priority, level, "kz3-sdl", message);
}

void platform_post_exposed() {
  FacadeState& f = facade();
  std::lock_guard<std::recursive_mutex> lock(f.facade_mutex);
  const ptrdiff_t i = facade_current_index(f);
  // A negative index means there is no current window, so nothing is posted.
  if (i < 0) return;
  SDL_Event ev;
  std::memset(&ev, 0, sizeof ev);
  ev.type = SDL_WINDOWEVENT;
  ev.window.windowID = SDL_GetWindowID(f.windows[static_cast<size_t>(i)].window);
  ev.window.event = SDL_WINDOWEVENT_EXPOSED;
  // SDL copies the event into its queue, so a local variable is enough.
  SDL_PushEvent(&ev);
}

}  // namespace kz3
