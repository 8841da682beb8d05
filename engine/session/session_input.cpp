// session/session_input.cpp: the input exports. Each checks the host's input, turns
// it into a 40-byte queue entry and appends it to the Session's input queue,
// which the engine thread drains at its next poll. Lifecycle events set the
// pause and background flags instead and clear the queue when input must
// not survive them.
#include <cmath>
#include <cstring>

#include "rows/profile_table.h"
#include "session/session.h"
#include "session/session_export.h"
#include "session/session_seams.h"
#include "core/utf8.h"

namespace kz3 {
namespace {

// Turns host calls into queued engine input under the session's mutex. Key, text, pointer and
// action calls check their arguments before locking, build an entry and meet in enqueue, which
// tests for a stop, then for a pause, then for room. The hook export repeats those tests itself
// because it must also test and set hook_pending in the same locked step. Lifecycle and reset
// calls bypass the append and write the flags, the queue or input_generation directly. Every
// successful path marks a poll as pending before it unlocks.
constexpr float kPointerExtraLimit = 16384.0f;

// Scan code of a HostAction for a profile, or 0 when none.
uint32_t action_scancode(uint32_t action, const ProfileRow& profile) {
  // A number outside HostAction matches no case and reaches the final 0, the same answer Backspace
  // gets in a profile without backspace_action.
  switch (static_cast<HostAction>(action)) {
    case HostAction::Return: return 40;
    case HostAction::Escape: return 41;
    case HostAction::Ctrl: return 224;  // Left Ctrl
    case HostAction::Backspace: return profile.backspace_action ? 42 : 0;
    case HostAction::Up: return 82;
    case HostAction::Down: return 81;
    case HostAction::Left: return 80;
    case HostAction::Right: return 79;
  }
  return 0;
}

InputEvent make_entry(InputEventKind kind) {
  InputEvent e{};
  e.kind = kind;
  return e;
}

InputEvent key_entry(uint32_t scancode, uint32_t down) {
  InputKeyPayload k;
  k.scancode = scancode;
  k.down = down ? 1 : 0;
  return input_entry(InputEventKind::Key, k);
}

// Created is the one state refused here. The stopped states are sorted out by enqueue beforehand,
// so a session that is still booting does take input.
bool accepts_input(const Session& s) {
  return s.state != SessionState::Created && !s.host_paused && !s.background;
}

// The common append step; takes mutex.
int32_t enqueue(Session& s, const InputEvent& e) {
  HostLock lock(s.mutex);
  // Tested before the pause flags, so a session that is both stopped and paused answers Stopped
  // rather than NotNow.
  if (session_state_terminal(s.state) || s.stop_requested)
    return session_result(SessionResult::Stopped);
  if (!accepts_input(s)) return session_result(SessionResult::NotNow);
  // A full queue refuses the new entry and keeps the ones already waiting.
  if (s.input_count >= kInputQueueCapacity)
    return session_result(SessionResult::QueueFull);
  s.input_queue[s.input_count++] = e;
  session_mark_poll_pending(s);
  return session_result(SessionResult::Ok);
}

bool pointer_valid(const PointerEvent& p) {
  // A larger size passes, so a host built with a longer struct is still accepted.
  if (p.size < sizeof(PointerEvent)) return false;
  if (!pointer_type_valid(p.type) || p.button > 3 || p.reserved != 0) return false;
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.a) ||
      !std::isfinite(p.b))
    return false;
  if (pointer_type_needs_button(static_cast<PointerType>(p.type)) && p.button == 0)
    return false;
  // Inclusive on both sides: 16384.0 and -16384.0 pass, 16385.0 does not. x and y only have to be
  // finite.
  return std::fabs(p.a) <= kPointerExtraLimit &&
         std::fabs(p.b) <= kPointerExtraLimit;
}

bool hook_allowed(std::string_view profile, uint32_t hook) {
  const ProfileRow* row = profile_find(profile);
  // The bound is tested before the shift. With hooks at 0b0110, hook 2 leaves a low bit of 1 and
  // is allowed, while hook 3 leaves 0 and is refused.
  return row && hook < 8 && (row->hooks >> hook & 1u) != 0;
}

}  // namespace

// Applies the same state and capacity tests as the exports but takes the entry as built, so
// checking the payload is up to the caller.
int32_t session_enqueue_input(Session& s, const InputEvent& e) {
  return enqueue(s, e);
}

}  // namespace kz3

using namespace kz3;

extern "C" {

BKZ3_API int32_t bkz3_ios_session_key(Bkz3Session* handle,
                                      const KeyEvent* event) {
  return session_export_with(handle, [&](Session& s) {
    if (!event || event->size < sizeof(KeyEvent) || event->down > 1 ||
        event->reserved != 0)
      return session_result(SessionResult::InvalidArgument);
    const uint32_t sc = event->scancode;
    if (sc < 4 || sc >= kKeyStateCount)
      return session_result(SessionResult::InvalidArgument);
    // These three codes get an answer of their own, so the host can tell them from a malformed
    // event.
    if (sc >= 67 && sc <= 69) return session_result(SessionResult::Unsupported);
    return enqueue(s, key_entry(sc, event->down));
  });
}

BKZ3_API int32_t bkz3_ios_session_text(Bkz3Session* handle, const char* bytes,
                                       uint64_t length) {
  return session_export_with(handle, [&](Session& s) {
    // The limit counts bytes, not characters: ten three-byte characters (30) fit, eleven (33) do
    // not.
    if (!bytes || length == 0 || length > 31)
      return session_result(SessionResult::InvalidArgument);
    const size_t n = static_cast<size_t>(length);
    if (std::memchr(bytes, 0, n) || !utf8_valid(bytes, n))
      return session_result(SessionResult::InvalidArgument);
    // Read before the Session's mutex is taken: the platform layer's own
    // lock comes first in the lock order.
    if (!session_platform().is_text_input_active())
      return session_result(SessionResult::NotNow);
    InputTextPayload t;
    std::memcpy(t.bytes, bytes, n);
    return enqueue(s, input_entry(InputEventKind::Text, t));
  });
}

BKZ3_API int32_t bkz3_ios_session_pointer(Bkz3Session* handle,
                                          const PointerEvent* event) {
  return session_export_with(handle, [&](Session& s) {
    if (!event || !pointer_valid(*event))
      return session_result(SessionResult::InvalidArgument);
    return enqueue(s, input_entry(InputEventKind::Pointer, *event));
  });
}

BKZ3_API int32_t bkz3_ios_session_action(Bkz3Session* handle, uint32_t action,
                                         uint32_t down) {
  return session_export_with(handle, [&](Session& s) {
    // The profile is fixed at creation; it is read without the mutex.
    const ProfileRow* profile = profile_find(s.profile.text());
    if (!profile || profile->session_profile < 0)
      return session_result(SessionResult::Unsupported);
    const uint32_t sc = action_scancode(action, *profile);
    if (sc == 0) return session_result(SessionResult::Unsupported);
    if (down > 1) return session_result(SessionResult::InvalidArgument);
    return enqueue(s, key_entry(sc, down));
  });
}

BKZ3_API int32_t bkz3_ios_session_hook(Bkz3Session* handle, uint32_t hook) {
  return session_export_with(handle, [&](Session& s) {
    if (!hook_allowed(s.profile.text(), hook))
      return session_result(SessionResult::Unsupported);
    // Held from the tests through to the append, so two calls cannot both find hook_pending clear.
    HostLock lock(s.mutex);
    if (session_state_terminal(s.state) || s.stop_requested)
      return session_result(SessionResult::Stopped);
    if (s.state != SessionState::Running || s.host_paused || s.background)
      return session_result(SessionResult::NotNow);
    const bool first = hook == uint32_t(SessionHook::Hook1);
    // A pending Hook1 holds back either kind of hook, while hook_active holds back Hook1 alone.
    if (s.hook_pending || (first && s.hook_active))
      return session_result(SessionResult::Busy);
    if (s.input_count >= kInputQueueCapacity)
      return session_result(SessionResult::QueueFull);
    InputHookPayload p;
    // Read under the lock that reset_input holds when it raises the counter, so hooks queued
    // before and after a reset carry different generations.
    p.generation = s.input_generation;
    if (first) {
      p.number = 1;
      s.hook_pending = 1;
    }
    s.input_queue[s.input_count++] =
        input_entry(first ? InputEventKind::Hook : InputEventKind::Hook2, p);
    session_mark_poll_pending(s);
    return session_result(SessionResult::Ok);
  });
}

BKZ3_API int32_t bkz3_ios_session_lifecycle(Bkz3Session* handle,
                                            uint32_t event) {
  return session_export_with(handle, [&](Session& s) {
    if (event < uint32_t(LifecycleEvent::Resume) || event > uint32_t(LifecycleEvent::DropCapture))
      return session_result(SessionResult::InvalidArgument);
    HostLock lock(s.mutex);
    switch (static_cast<LifecycleEvent>(event)) {
      case LifecycleEvent::Resume:
        s.host_paused = 0;
        // Resume lifts only the pause. While background is still set input stays refused, so the
        // queue is emptied too.
        if (s.background) session_clear_input_queue(s);
        break;
      case LifecycleEvent::Pause:
      case LifecycleEvent::Pause2:
        s.host_paused = 1;
        session_clear_input_queue(s);
        break;
      case LifecycleEvent::EnterBackground:
        s.background = 1;
        session_clear_input_queue(s);
        break;
      case LifecycleEvent::LeaveBackground:
        s.background = 0;
        if (s.host_paused) session_clear_input_queue(s);
        break;
      case LifecycleEvent::DropCapture:
        // The size is zeroed along with the pixels so that it never describes an image that is
        // gone.
        s.capture_pixels.reset();
        s.capture_width = 0;
        s.capture_height = 0;
        if (s.host_paused || s.background) session_clear_input_queue(s);
        break;
    }
    session_mark_poll_pending(s);
    s.cond.broadcast();
    return session_result(SessionResult::Ok);
  });
}

BKZ3_API int32_t bkz3_ios_session_reset_input(Bkz3Session* handle) {
  return session_export_with(handle, [&](Session& s) {
    HostLock lock(s.mutex);
    // Writing slot 0 and setting the count to 1 discards whatever was queued and cannot fail for
    // lack of room. No state test comes first, so this works on a paused session as well.
    s.input_queue[0] = make_entry(InputEventKind::Reset);
    s.input_count = 1;
    ++s.input_generation;
    s.hook_pending = 0;
    session_mark_poll_pending(s);
    return session_result(SessionResult::Ok);
  });
}

}  // extern "C"
