// session/session_wire.h: the named values of the session interface's input
// exports (lifecycle events, actions, hooks, pointer types), each asserted
// equal to the public header's constant. The plug-in adapter, which calls
// those exports, uses the same names.
#pragma once

#include <cstdint>

#include "kz3/session.h"

namespace kz3 {

// The lifecycle events of bkz3_ios_session_lifecycle.
enum class LifecycleEvent : uint32_t {
  Resume = 1,
  Pause = 2,
  Pause2 = 3,
  EnterBackground = 4,
  LeaveBackground = 5,
  DropCapture = 6,
};

// The host actions of bkz3_ios_session_action.
enum class HostAction : uint32_t {
  Return = 1,
  Escape = 2,
  Ctrl = 3,
  Backspace = 4,
  Up = 6,
  Down = 7,
  Left = 8,
  Right = 9,
};

static_assert(uint32_t(LifecycleEvent::Resume) == BKZ3_LIFECYCLE_RESUME &&
              uint32_t(LifecycleEvent::Pause) == BKZ3_LIFECYCLE_PAUSE &&
              uint32_t(LifecycleEvent::Pause2) == BKZ3_LIFECYCLE_PAUSE_2 &&
              uint32_t(LifecycleEvent::EnterBackground) == BKZ3_LIFECYCLE_ENTER_BACKGROUND &&
              uint32_t(LifecycleEvent::LeaveBackground) == BKZ3_LIFECYCLE_LEAVE_BACKGROUND &&
              uint32_t(LifecycleEvent::DropCapture) == BKZ3_LIFECYCLE_DROP_CAPTURE);
static_assert(uint32_t(HostAction::Return) == BKZ3_ACTION_RETURN &&
              uint32_t(HostAction::Escape) == BKZ3_ACTION_ESCAPE &&
              uint32_t(HostAction::Ctrl) == BKZ3_ACTION_CTRL &&
              uint32_t(HostAction::Backspace) == BKZ3_ACTION_BACKSPACE &&
              uint32_t(HostAction::Up) == BKZ3_ACTION_UP &&
              uint32_t(HostAction::Down) == BKZ3_ACTION_DOWN &&
              uint32_t(HostAction::Left) == BKZ3_ACTION_LEFT &&
              uint32_t(HostAction::Right) == BKZ3_ACTION_RIGHT);

// The hook numbers of bkz3_ios_session_hook.
enum class SessionHook : uint32_t { Hook1 = 1, Hook2 = 2 };
static_assert(uint32_t(SessionHook::Hook1) == BKZ3_HOOK_1 &&
              uint32_t(SessionHook::Hook2) == BKZ3_HOOK_2);

// The PointerEvent types: a position, a press or release at a position or
// where the pointer is, a wheel step, a relative motion, an input reset.
enum class PointerType : uint32_t {
  Move = 1,
  Press = 2,
  Release = 3,
  Reset = 4,
  Wheel = 5,
  Relative = 6,
  PressInPlace = 7,
  ReleaseInPlace = 8,
  Reset2 = 9,
};
static_assert(uint32_t(PointerType::Move) == BKZ3_POINTER_MOVE &&
              uint32_t(PointerType::Press) == BKZ3_POINTER_PRESS &&
              uint32_t(PointerType::Release) == BKZ3_POINTER_RELEASE &&
              uint32_t(PointerType::Reset) == BKZ3_POINTER_RESET &&
              uint32_t(PointerType::Wheel) == BKZ3_POINTER_WHEEL &&
              uint32_t(PointerType::Relative) == BKZ3_POINTER_RELATIVE &&
              uint32_t(PointerType::PressInPlace) == BKZ3_POINTER_PRESS_IN_PLACE &&
              uint32_t(PointerType::ReleaseInPlace) == BKZ3_POINTER_RELEASE_IN_PLACE &&
              uint32_t(PointerType::Reset2) == BKZ3_POINTER_RESET_2);
inline bool pointer_type_valid(uint32_t type) { return type >= 1 && type <= 9; }
inline bool pointer_type_needs_button(PointerType t) {
  return t == PointerType::Press || t == PointerType::Release ||
         t == PointerType::PressInPlace || t == PointerType::ReleaseInPlace;
}

}  // namespace kz3
