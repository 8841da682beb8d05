// runtime/session_hooks.h: the engine side of the session interface. The engine
// thread reaches its Session only through these functions: the host hooks
// of the HostInterface, the poll hook, the presenter hooks and window
// listener that the platform layer calls, the frame capture producer, the
// rendering request application and the input reset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/error.h"
#include "runtime/engine_record.h"
#include "session/session.h"

struct SDL_Window;
struct SDL_Renderer;

namespace kz3 {

// Where frames are presented now.
struct PresentationTarget {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t window_id = 0;
  Error error = Error::None;  // EngineNotReady: the other fields are zero
};
PresentationTarget session_current_renderer(Session& s);

// --- Host hooks (the HostInterface's slots) -------------------------------

Error session_attach_engine(Session& s, Engine& e);
void session_update_engine_flag(Session& s);
void session_notice(Session& s, const char* text, size_t len);
void session_report_fatal(Session& s, const char* text, size_t len);
// The LogConsole's fatal-report hook (ctx: the Session); answers None.
Error session_report_fatal_void(void* session, const char* text, size_t len);
bool session_confirm_quit(Session& s);
void session_cursor_failed(Session& s);
// The RunConfig's restart hook (ctx: the Session): HostRestartRequested.
Error session_request_restart(void* session);

// The special runtimes' keyboard view: key_states[scan], 0 past 231.
uint8_t session_key_state(Session& s, uint32_t scan_code);
// The recent text line (the Engine's text-line hook; ctx is the Session).
void session_publish_text_line(void* session, const char* text, size_t len,
                               const void* source);
void session_set_frame_rate(Session& s, uint32_t limit);

// --- Platform callbacks (ctx: the Session) ---------------------------------

void session_on_cursor_failed(void* session, SDL_Renderer* renderer);
void session_on_frame_presented(void* session, SDL_Renderer* renderer);
void session_set_surface(void* session, SDL_Window* window,
                         SDL_Renderer* renderer, int32_t width, int32_t height);

// --- Poll hook, capture, rendering and input ---------------------------------

// 0 to go on, HostStopRequested to stop, any other code ends the caller's
// loop with that error.
Error session_poll_hook(Session& s);
// Sleeps `ms` milliseconds on the Session's condition: a stop request ends
// the sleep at once (HostStopRequested); a pause or the background is
// served as the poll hook serves it, and the sleep then goes on to its end.
Error session_sleep(Session& s, uint32_t ms);
// One poll's frame statistics at `now_ns` of the boot-time clock; the caller
// holds mutex.
void session_frame_statistics(Session& s, uint64_t now_ns);
// Stores the frame of the presentation target when a capture is requested.
Error session_capture_frame(Session& s);
void session_apply_screen_filter(Session& s);
void session_reset_input(Session& s);
bool session_close_popup_menus(GameDriverState& d);

// The hooks in the HostInterface's slot order.
extern const HostHooks kSessionHostHooks;

}  // namespace kz3
