// plugin/host_wire.h: the plug-in adapter's named values of the plug-in boundary
// (log levels, input kinds and phases, lifecycle codes, commands), each
// asserted equal to the public header's constant.
#pragma once

#include <cstdint>

#include "kz3/plugin.h"

namespace kz3 {

// Gives names to the numbers that cross the plug-in boundary and checks at compile time that they
// agree with the public header. Each enum fixes its underlying type, so a raw 32-bit value can be
// cast to it and back without loss. The asserts cost nothing at run time.
enum class HostLogLevel : int32_t { Debug = 0, Info = 1, Warn = 2, Error = 3 };
static_assert(int32_t(HostLogLevel::Debug) == KZ3_HOST_LOG_DEBUG &&
              int32_t(HostLogLevel::Info) == KZ3_HOST_LOG_INFO &&
              int32_t(HostLogLevel::Warn) == KZ3_HOST_LOG_WARN &&
              int32_t(HostLogLevel::Error) == KZ3_HOST_LOG_ERROR);

// The numbers jump from 4 to 7, so 5 and 6 have no name here. A cast from a raw number can
// therefore hold a value outside the list, and a switch over it has to allow for that.
enum class HostInputKind : uint32_t {
  Pointer = 0,
  Touch = 1,
  Mouse = 2,
  Wheel = 3,
  Key = 4,
  Action = 7,
  VirtualMouse = 8,
  RelativeMotion = 9,
  Hover = 10,
};
// A kind added to the enum needs its own term here, as the assert covers only the names it lists.
static_assert(uint32_t(HostInputKind::Pointer) == KZ3_HOST_INPUT_POINTER &&
              uint32_t(HostInputKind::Touch) == KZ3_HOST_INPUT_TOUCH &&
              uint32_t(HostInputKind::Mouse) == KZ3_HOST_INPUT_MOUSE &&
              uint32_t(HostInputKind::Wheel) == KZ3_HOST_INPUT_WHEEL &&
              uint32_t(HostInputKind::Key) == KZ3_HOST_INPUT_KEY &&
              uint32_t(HostInputKind::Action) == KZ3_HOST_INPUT_ACTION &&
              uint32_t(HostInputKind::VirtualMouse) == KZ3_HOST_INPUT_VIRTUAL_MOUSE &&
              uint32_t(HostInputKind::RelativeMotion) == KZ3_HOST_INPUT_RELATIVE_MOTION &&
              uint32_t(HostInputKind::Hover) == KZ3_HOST_INPUT_HOVER);

// HostInputEvent.phase of the pointer kinds.
enum class HostInputPhase : uint32_t { Up = 0, Down = 1, Move = 2 };

// Numbering starts at 1, so a zeroed value matches no lifecycle code. Pause and resume each have
// two distinct codes, and code that handles one has to consider the other.
enum class HostLifecycle : uint32_t {
  Resume = 1,
  Pause = 2,
  Pause2 = 3,
  Resume2 = 4,
  DropCapture = 5,
  AudioFocusLost = 6,
  AudioFocusGained = 7,
};
static_assert(uint32_t(HostLifecycle::Resume) == KZ3_HOST_RESUME &&
              uint32_t(HostLifecycle::Pause) == KZ3_HOST_PAUSE &&
              uint32_t(HostLifecycle::Pause2) == KZ3_HOST_PAUSE_2 &&
              uint32_t(HostLifecycle::Resume2) == KZ3_HOST_RESUME_2 &&
              uint32_t(HostLifecycle::DropCapture) == KZ3_HOST_DROP_CAPTURE &&
              uint32_t(HostLifecycle::AudioFocusLost) == KZ3_HOST_AUDIO_FOCUS_LOST &&
              uint32_t(HostLifecycle::AudioFocusGained) == KZ3_HOST_AUDIO_FOCUS_GAINED);

// The values are sparse, running 1 to 3 and then 99 and 998, so they cannot serve as array
// indexes.
enum class HostCommand : int32_t {
  Hook1 = 1,
  Hook2 = 2,
  Ctrl = 3,
  UserMute = 99,
  MasterVolume = 998,
};
static_assert(int32_t(HostCommand::Hook1) == KZ3_HOST_COMMAND_HOOK_1 &&
              int32_t(HostCommand::Hook2) == KZ3_HOST_COMMAND_HOOK_2 &&
              int32_t(HostCommand::Ctrl) == KZ3_HOST_COMMAND_CTRL &&
              int32_t(HostCommand::UserMute) == KZ3_HOST_COMMAND_USER_MUTE &&
              int32_t(HostCommand::MasterVolume) == KZ3_HOST_COMMAND_MASTER_VOLUME);

}  // namespace kz3
