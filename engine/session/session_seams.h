// session/session_seams.h: the neighbours the session interface calls and that live
// in other subsystems: engine main (the engine thread's body, replaceable by
// tests), the platform layer's view, cursor and text-input functions, the
// text capture with its layout model, and the state capture. Each is reached
// through one table or pointer, so the real functions are wired in one
// place: the platform's are the facade's. Tests may put the stand-ins that
// answer that a neighbour is missing in their place.
#pragma once

#include <cstdint>
#include <string_view>

#include "session/session.h"
#include "text/text_layout.h"

namespace kz3 {

// The engine thread's body: runs the game for the Session.
using SessionEngineMainFn = EngineMainResult (*)(Session& session);

// The platform layer as the session exports call it. Results follow the
// platform functions: attach, refresh and detach answer 1 when done, 0 when
// refused. `available` is 0 in a table that stands for a missing platform
// layer (kSessionPlatformMissing, which refuses everything).
struct SessionPlatformOps {
  uint8_t available;
  int32_t (*attach_native_window)(Kz3NativeWindow* window);
  int32_t (*refresh_view)();
  int32_t (*detach_native_window)(Kz3NativeWindow* window);
  void (*shutdown_presentation)();
  bool (*is_text_input_active)();
  int32_t (*is_cursor_overlay_visible)();
  void (*set_virtual_mouse_active)(int32_t on);
  void (*set_pointer_cursor_active)(int32_t on);
};

// The text capture's global state (subsystem 9).
struct SessionTextCaptureOps {
  // texthook_reset: takes session_global_lock itself.
  void (*reset)(uint32_t width, uint32_t height);
  // Empties the 16 recent-line slots and clears the layout model
  // (texthook_deinit); the caller holds session_global_lock.
  void (*clear_locked)();
  // Optional. Stores the screen size the layout's canvas is taken from; the
  // caller holds session_global_lock.
  void (*set_screen_size_locked)(uint32_t width, uint32_t height);
  // Optional (texthook_layout_snapshot). The caller holds
  // text_layout_cache_lock. Without it there is no layout.
  void (*layout_snapshot)(TextLayoutSnapshot* out);
};

// The state capture (subsystem 11) and the VM's fatal-state report.
struct SessionStateCaptureOps {
  // 0 while the state capture is missing: the diagnostics export then
  // answers from the Session alone instead of asking the engine thread.
  uint8_t available;
  // debug_capture_state: publishes the engine-state document when the host
  // asked for one (mode 0 at the poll safepoint, 1 from the fatal report).
  void (*capture_state)(Session& s, uint32_t mode, std::string_view safepoint);
  // vm_fatal_state_report: the report to the runtime log, then a capture at
  // "fault_handler".
  void (*fatal_state_report)(Session& s);
};

SessionEngineMainFn session_engine_main();
const SessionPlatformOps& session_platform();
const SessionTextCaptureOps& session_text_capture();
const SessionStateCaptureOps& session_state_capture();

// The state capture's fatal-report slot: the VM's report
// (vm_fatal_state_text) to the runtime log, then the state capture at
// "fault_handler".
void vm_fatal_state_report(Session& s);

// Appends "Platform layer is not built: <what>" to the runtime log.
void session_log_platform_missing(Session& s, std::string_view what);

// The platform layer's facade functions: the default platform table.
extern const SessionPlatformOps kSessionPlatformFacade;

// The stand-ins for missing neighbours.
extern const SessionPlatformOps kSessionPlatformMissing;
extern const SessionTextCaptureOps kSessionTextCaptureMissing;
// The text capture over the text module's tracking (texthook_layout.h): the
// default of session_text_capture().
extern const SessionTextCaptureOps kSessionTextCaptureTexthook;
extern const SessionStateCaptureOps kSessionStateCaptureMissing;
// The state capture (debug/state_capture.cpp): the default of
// session_state_capture().
extern const SessionStateCaptureOps kSessionStateCaptureDebug;

// The fatal report while the script VM is missing: no Engine can be attached,
// so only the state capture at "fault_handler" runs.
void session_fatal_report_without_vm(Session& s);

// The optional slots, with their fallbacks.
void session_text_capture_set_screen_size_locked(uint32_t width,
                                                 uint32_t height);
void session_text_layout_snapshot(TextLayoutSnapshot* out);

}  // namespace kz3
