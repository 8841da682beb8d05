// runtime/session_poll.cpp: the poll hook, the engine thread's one regular meeting
// point with its host, run once per script statement. It applies rendering
// and diagnostics requests, honours stop and pause, turns the queued host
// input into tagged SDL events, serves the game-menu requests, keeps the
// frame statistics and forces a present for a capture. It allocates nothing.
#include <SDL_error.h>
#include <time.h>

#include <cstring>

#include "platform/platform.h"
#include "runtime/engine_record.h"
#include "session/session.h"
#include "runtime/session_hooks.h"
#include "runtime/special_runtime.h"
#include "session/session_seams.h"

namespace kz3 {
namespace {

constexpr uint32_t kScanEscape = 41;
constexpr uint32_t kScanLeftCtrl = 224;
constexpr uint32_t kScanRightCtrl = 228;
constexpr uint64_t kMaxCountedIntervalNs = 5000000000ull;

struct HookRequest {
  bool set = false;
  uint64_t generation = 0;
  uint32_t number = 0;
};


// The answer of platform_push_event and the event builders.
Error pushed(int32_t result) {
  return result == 1 ? Error::None : Error::NativeInputQueueFailed;
}

Error push_window_event(uint32_t window_id, uint8_t code) {
  return pushed(platform_push_window_event(window_id, code));
}

void mark_redraw(Session& s) {
  Engine* e = s.engine;
  if (e && e->services) e->services->mark_dirty(*e);
  else if (SpecialRuntime* rt = s.special_runtime) special_act_redraw(*rt);
}

// The boot-time clock counts time in suspend too; false when unreadable.
bool boot_clock_ns(uint64_t* now) {
  timespec ts{};
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return false;
  *now = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
  return true;
}

}  // namespace

void session_frame_statistics(Session& s, uint64_t now) {
  if (!s.frame_clock_valid) {
    s.frame_clock_start = now;
    s.frame_clock_valid = 1;
  }
  const uint64_t elapsed = now - s.frame_clock_start;
  const uint64_t slot = static_cast<uint64_t>(
      static_cast<unsigned __int128>(s.target_fps) * elapsed / 1000000000u);
  if (s.frame_slot_valid && s.frame_slot == slot) return;
  s.frame_slot = slot;
  s.frame_slot_valid = 1;
  // The first elapsed time of the next slot: the poll hook's fast path
  // compares against it instead of dividing.
  const unsigned __int128 end =
      s.target_fps ? ((static_cast<unsigned __int128>(slot) + 1) * 1000000000u +
                      s.target_fps - 1) / s.target_fps
                   : ~static_cast<unsigned __int128>(0);
  s.frame_slot_end_ns = end > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(end);
  ++s.presented_frames;
  if (s.last_frame_valid) {
    const uint64_t interval = elapsed - s.last_frame_ns;
    if (elapsed > s.last_frame_ns && interval <= kMaxCountedIntervalNs) {
      ++s.frame_interval_count;
      s.frame_interval_sum_ns += interval;
      if (interval > s.frame_interval_max_ns) s.frame_interval_max_ns = interval;
    }
  }
  s.last_frame_ns = elapsed;
  s.last_frame_valid = 1;
}

namespace {

void pause_engine_audio(Engine& e, int32_t on) {
  if (e.mixer.open && e.mixer.device_id != 0) platform_pause_audio_device(e.mixer.device_id, on);
}

void flush_engine_event(Engine& e) {
  if (e.user_event_type != 0xFFFFFFFFu) platform_flush_event_type(e.user_event_type);
}

void log_sdl_failure(Session& s, const char* prefix) {
  const char* err = SDL_GetError();
  (void)session_log_write(s, prefix, std::strlen(prefix));
  if (err) (void)session_log_write(s, err, std::strlen(err));
  (void)session_log_write(s, "\n", 1);
}

// The pause, entered with mutex held. Answers None with mutex held when the
// host resumed, or HostStopRequested with mutex released.
Error run_pause(Session& s) {
  s.input_count = 0;
  ++s.input_generation;
  s.hook_pending = 0;
  s.mutex.unlock();
  session_reset_input(s);
  if (Engine* e = s.engine) {
    pause_engine_audio(*e, 1);
    flush_engine_event(*e);
  } else if (SpecialRuntime* rt = s.special_runtime) {
    special_act_pause_audio(*rt, true);
  }
  platform_set_paused(true);
  s.mutex.lock();
  s.state = s.stop_requested ? SessionState::Stopping : SessionState::Paused;
  for (;;) {
    if (s.stop_requested) break;
    if (!s.host_paused && !s.background) {
      s.state = SessionState::Paused;
      s.mutex.unlock();
      platform_set_paused(false);
      if (platform_reopen_audio_device() == 0)
        log_sdl_failure(s, "Audio output recovery failed: ");
      if (Engine* e = s.engine) {
        flush_engine_event(*e);
        pause_engine_audio(*e, 0);
      } else if (SpecialRuntime* rt = s.special_runtime) {
        special_act_pause_audio(*rt, false);
      }
      s.mutex.lock();
      return Error::None;
    }
    s.mutex.unlock();
    session_apply_screen_filter(s);
    session_state_capture().capture_state(s, 0, "poll_hook");
    s.mutex.lock();
    if (s.stop_requested) break;
    if ((s.host_paused || s.background) && !s.rendering.request_pending &&
        !s.diagnostics_requested) {
      s.cond.wait(s.mutex);
      if (s.stop_requested) break;
    }
  }
  s.state = SessionState::Stopping;
  s.mutex.unlock();
  platform_set_paused(false);
  return Error::HostStopRequested;
}

Error inject_key(Session& s, const InputEvent& in) {
  const PresentationTarget t = session_current_renderer(s);
  if (t.error != Error::None) return t.error;
  const InputKeyPayload key = input_payload<InputKeyPayload>(in);
  const uint32_t scan = key.scancode;
  const uint8_t down = key.down & 1u;
  if (scan >= kKeyStateCount) return Error::None;  // the export refuses these
  uint32_t input_window = 0;
  {
    HostLock lock(s.mutex);
    input_window = s.input_window_id;
  }
  if (scan == kScanEscape && down && t.window_id != input_window) {
    if (Error e = push_window_event(t.window_id, kPlatformWindowEventClose);
        e != Error::None)
      return e;
    HostLock lock(s.mutex);
    s.key_states[kScanEscape] = 1;
    return Error::None;
  }
  if (Error e = pushed(platform_push_key_event(t.window_id, scan, down != 0));
      e != Error::None)
    return e;
  HostLock lock(s.mutex);
  s.key_states[scan] = down;
  if (s.special_runtime)
    s.skip_active = (s.key_states[kScanLeftCtrl] || s.key_states[kScanRightCtrl]) ? 1 : 0;
  return Error::None;
}

Error inject_pointer(Session& s, const InputEvent& in) {
  const PointerEvent p = input_payload<PointerEvent>(in);
  const auto type = static_cast<PointerType>(p.type);
  if (type == PointerType::Reset || type == PointerType::Reset2) {
    session_reset_input(s);
    return Error::None;
  }
  const PresentationTarget t = session_current_renderer(s);
  if (t.error != Error::None) return t.error;
  if (t.width < 1 || t.height < 1) return Error::EngineNotReady;
  const float x = p.x;
  const float y = p.y;
  const float a = p.a;
  const float b = p.b;
  const uint32_t button = p.button;

  float px = 0;
  float py = 0;
  uint32_t warp_x = 0;
  uint32_t warp_y = 0;
  bool warp_valid = false;
  {
    HostLock lock(s.mutex);
    px = s.pointer_x;
    py = s.pointer_y;
    warp_x = s.warp_x;
    warp_y = s.warp_y;
    warp_valid = s.warp_valid != 0;
  }
  // Something other than the poll hook may have moved the pointer since the
  // last warp; then the platform's position wins.
  int32_t mx = 0;
  int32_t my = 0;
  platform_get_mouse_state(&mx, &my);
  int32_t lx = 0;
  int32_t ly = 0;
  platform_logical_to_window(t.renderer, px, py, &lx, &ly);
  const bool ours = warp_valid && mx == static_cast<int32_t>(warp_x) &&
                    my == static_cast<int32_t>(warp_y) &&
                    lx == static_cast<int32_t>(warp_x) &&
                    ly == static_cast<int32_t>(warp_y);
  if (!ours) platform_window_to_logical(t.renderer, mx, my, &px, &py);

  float nx = px;
  float ny = py;
  switch (type) {
    case PointerType::Move:
    case PointerType::Press:
    case PointerType::Release:
      nx = x;
      ny = y;
      break;
    case PointerType::Relative:
      nx = px + a;
      ny = py + b;
      break;
    case PointerType::Wheel:
    case PointerType::PressInPlace:
    case PointerType::ReleaseInPlace:
    case PointerType::Reset:
    case PointerType::Reset2:
      break;
  }
  const float max_x = static_cast<float>(t.width - 1);
  const float max_y = static_cast<float>(t.height - 1);
  // Comparisons written so that NaN lands on 0.
  nx = nx > 0.0f ? (nx < max_x ? nx : max_x) : 0.0f;
  ny = ny > 0.0f ? (ny < max_y ? ny : max_y) : 0.0f;

  int32_t wx = 0;
  int32_t wy = 0;
  platform_logical_to_window(t.renderer, nx, ny, &wx, &wy);
  platform_warp_mouse(t.window, wx, wy);
  {
    HostLock lock(s.mutex);
    s.pointer_x = nx;
    s.pointer_y = ny;
    s.warp_x = static_cast<uint32_t>(wx);
    s.warp_y = static_cast<uint32_t>(wy);
    s.warp_valid = 1;
  }
  mark_redraw(s);

  if (pointer_type_needs_button(type)) {
    const bool down = type == PointerType::Press || type == PointerType::PressInPlace;
    if (Error e = pushed(platform_push_mouse_button_event(
            t.window_id, static_cast<uint8_t>(button), down, wx, wy));
        e != Error::None)
      return e;
    HostLock lock(s.mutex);
    if (button < sizeof s.mouse_buttons) s.mouse_buttons[button] = down ? 1 : 0;
  } else if (type == PointerType::Wheel) {
    if (Error e = pushed(platform_push_mouse_wheel_event(
            t.window_id, static_cast<int32_t>(a), static_cast<int32_t>(b)));
        e != Error::None)
      return e;
  }
  return Error::None;
}

Error inject_text(Session& s, const InputEvent& in, const PresentationTarget& t) {
  uint32_t input_window = 0;
  {
    HostLock lock(s.mutex);
    input_window = s.input_window_id;
  }
  if (t.window_id != input_window || !platform_is_text_input_active())
    return Error::None;
  const InputTextPayload text = input_payload<InputTextPayload>(in);
  static_assert(kPlatformTextEventBytes == sizeof text.bytes);
  return pushed(platform_push_text_event(t.window_id, text.bytes));
}

bool hook_request_dropped(const Session& s, uint64_t generation) {
  return s.stop_requested || s.host_paused || s.background ||
         generation != s.input_generation;
}

// The hook-2 request: close a popup menu, else ask for the game menu.
void serve_hook2(Session& s, const HookRequest& h2, HookRequest& h1) {
  {
    HostLock lock(s.mutex);
    if (hook_request_dropped(s, h2.generation)) return;
  }
  if (SpecialRuntime* rt = s.special_runtime) {
    // Only tavernoki2 has a battle menu.
    if (!special_act_battle_menu(*rt))
      session_post_message(s, kMessageNotice,
                           "Battle menu is unavailable in the current game state.");
    return;
  }
  Engine* e = s.engine;
  if (e && e->driver_state && session_close_popup_menus(*e->driver_state)) return;
  s.mutex.lock();
  if (hook_request_dropped(s, h2.generation)) {
    s.mutex.unlock();
    return;
  }
  if (!s.hook_pending && !s.hook_active) {
    s.hook_pending = 1;
    h1 = {true, h2.generation, 2};
    s.mutex.unlock();
    return;
  }
  s.mutex.unlock();
  session_post_message(s, kMessageNotice,
                       "Game menu is unavailable while another engine command is active.");
}

Error serve_hook1(Session& s, const HookRequest& h1) {
  {
    HostLock lock(s.mutex);
    if (s.stop_requested || s.host_paused || s.background) return Error::None;
    if (h1.generation != s.input_generation || s.hook_pending != 1 ||
        s.hook_active == 1)
      return Error::None;
    s.hook_pending = 0;
    s.hook_active = 1;
  }
  auto done = [&s](Error e) {
    HostLock lock(s.mutex);
    s.hook_active = 0;
    return e;
  };
  const PresentationTarget t = session_current_renderer(s);
  if (t.error != Error::None) return done(t.error);
  uint32_t input_window = 0;
  {
    HostLock lock(s.mutex);
    input_window = s.input_window_id;
  }
  Engine* e = s.engine;
  bool opened = false;
  if ((h1.number == 1 || h1.number == 2) && t.window_id == input_window && e &&
      !e->gfx.display_hidden && e->driver_state && e->services) {
    if (Error err = e->services->menu_system_update(*e->driver_state, &opened);
        err != Error::None)
      return done(err);
  }
  if (!opened)
    session_post_message(s, kMessageNotice,
                         "Game menu is unavailable in the current game state.");
  return done(Error::None);
}

// Makes the next present happen now, so that the capture producer reads a
// frame.
Error capture_step(Session& s, const PresentationTarget& t) {
  if (SpecialRuntime* rt = s.special_runtime; rt && !s.engine) return special_act_capture(*rt);
  Engine* e = s.engine;
  if (!e) return Error::None;
  if (t.window != e->gfx.window)
    return push_window_event(t.window_id, kPlatformWindowEventExposed);
  if (e->gfx.display_hidden || !e->services) return Error::None;
  e->services->mark_dirty(*e);
  return e->services->present_if_dirty(*e);
}

}  // namespace

namespace {

// A pass while poll_pending is clear: running, nothing queued, no stop,
// pause, rendering, capture or diagnostics request. It does what the full pass does in
// that case (the screen filter would find no request and the queue is
// empty), taking mutex only for the statistics of a new frame period.
Error quiet_pass(Session& s) {
  // No diagnostics request is pending either (a request marks the word), so
  // the state capture would find nothing to do.
  // Only this thread writes the count and the frame clock fields.
  s.poll_count.store(s.poll_count.load(std::memory_order_relaxed) + 1,
                     std::memory_order_relaxed);
  if (uint64_t now = 0; boot_clock_ns(&now)) {
    // The clock only moves forward, so before the slot's end the slot is
    // the same and the statistics would not change.
    if (!s.frame_clock_valid || !s.frame_slot_valid ||
        now - s.frame_clock_start >= s.frame_slot_end_ns) {
      HostLock lock(s.mutex);
      session_frame_statistics(s, now);
    }
  }
  // The current window is looked up again only when the facade's windows
  // changed since the last lookup: the generation is read first, so a
  // change during the lookup makes the next pass look again.
  const uint64_t generation = platform_window_generation();
  if (!s.quiet_window_valid || s.quiet_window_generation != generation ||
      s.quiet_window_engine != s.engine || s.quiet_window_runtime != s.special_runtime) {
    const PresentationTarget t = session_current_renderer(s);
    s.quiet_window_generation = generation;
    s.quiet_window_engine = s.engine;
    s.quiet_window_runtime = s.special_runtime;
    s.quiet_window_id = t.window_id;
    s.quiet_window_error = t.error;
    s.quiet_window_valid = 1;
  }
  if (s.quiet_window_error != Error::None) return s.quiet_window_error;
  if (s.quiet_window_id != s.pointer_window_id) {
    session_reset_input(s);
    HostLock lock(s.mutex);
    s.warp_valid = 0;
    s.pointer_window_id = s.quiet_window_id;
  }
  return Error::None;
}

}  // namespace

Error session_sleep(Session& s, uint32_t ms) {
  const uint64_t deadline = host_monotonic_ns() + uint64_t{ms} * 1000000u;
  s.mutex.lock();
  for (;;) {
    if (s.stop_requested) {
      s.mutex.unlock();
      return Error::HostStopRequested;
    }
    if (s.host_paused || s.background) {
      if (run_pause(s) != Error::None) return Error::HostStopRequested;
      s.state = SessionState::Running;
      continue;
    }
    if (host_monotonic_ns() >= deadline) break;
    s.cond.wait_until(s.mutex, deadline);
  }
  s.mutex.unlock();
  return Error::None;
}

Error session_poll_hook(Session& s) {
  if (s.poll_pending.load(std::memory_order_acquire) == 0) return quiet_pass(s);
  session_apply_screen_filter(s);
  session_state_capture().capture_state(s, 0, "poll_hook");

  s.mutex.lock();
  if (s.stop_requested) {
    s.mutex.unlock();
    session_reset_input(s);
    return Error::HostStopRequested;
  }
  while (s.host_paused || s.background) {
    if (run_pause(s) != Error::None) return Error::HostStopRequested;
  }
  if (s.stop_requested) {
    s.state = SessionState::Stopping;
    s.mutex.unlock();
    session_reset_input(s);
    return Error::HostStopRequested;
  }
  s.state = SessionState::Running;
  InputEvent taken[kInputQueueCapacity];
  const size_t count = static_cast<size_t>(
      s.input_count < kInputQueueCapacity ? s.input_count : kInputQueueCapacity);
  std::memcpy(taken, s.input_queue, count * sizeof(InputEvent));
  s.input_count = 0;
  s.poll_count.store(s.poll_count.load(std::memory_order_relaxed) + 1,
                     std::memory_order_relaxed);
  if (uint64_t now = 0; boot_clock_ns(&now)) session_frame_statistics(s, now);
  const bool capture = s.capture_requested != 0;
  // Whatever is set now is served by the next pass too; anything the host
  // adds after the unlock marks the word again.
  const bool more = s.stop_requested || s.host_paused || s.background ||
                    s.rendering.request_pending || capture || s.diagnostics_requested;
  s.poll_pending.store(more ? 1 : 0, std::memory_order_relaxed);
  // Only the engine thread writes it, so the value stays good unlocked.
  const uint32_t pointer_window = s.pointer_window_id;
  s.mutex.unlock();

  const PresentationTarget t = session_current_renderer(s);
  if (t.error != Error::None) return t.error;
  if (t.window_id != pointer_window) {
    session_reset_input(s);
    HostLock lock(s.mutex);
    s.warp_valid = 0;
    s.pointer_window_id = t.window_id;
  }

  HookRequest h1;
  HookRequest h2;
  for (size_t i = 0; i < count; ++i) {
    const InputEvent& in = taken[i];
    Error e = Error::None;
    switch (in.kind) {
      case InputEventKind::Key:
        e = inject_key(s, in);
        break;
      case InputEventKind::Pointer:
        e = inject_pointer(s, in);
        break;
      case InputEventKind::Text:
        e = inject_text(s, in, t);
        break;
      case InputEventKind::Hook: {
        const InputHookPayload hook = input_payload<InputHookPayload>(in);
        h1 = {true, hook.generation, hook.number};
        break;
      }
      case InputEventKind::Hook2: {
        const uint64_t gen = input_payload<InputHookPayload>(in).generation;
        if (h2.set && h2.generation == gen)
          h2 = {};
        else
          h2 = {true, gen, 0};
        break;
      }
      case InputEventKind::Reset:
        session_reset_input(s);
        break;
    }
    if (e != Error::None) return e;
  }
  if (h2.set) serve_hook2(s, h2, h1);
  if (h1.set) {
    if (Error e = serve_hook1(s, h1); e != Error::None) return e;
  }
  if (capture) return capture_step(s, t);
  return Error::None;
}

}  // namespace kz3
