// platform/platform_services_tables.cpp: the forwarders that the platform tables
// carry (to the facade, and to SDL where the facade has no operation of its
// own), the popup window's renderer services, and the filling of the seven
// tables. Forwarders that need the game window or renderer find them in the
// graphics context (PlatformGfx) passed as their first argument.
#include <SDL_events.h>
#include <SDL_gamecontroller.h>
#include <SDL_joystick.h>
#include <SDL_render.h>
#include <SDL_surface.h>
#include <SDL_timer.h>
#include <SDL_video.h>

#include <cstring>

#include "platform/platform.h"
#include "platform/platform_context.h"

namespace kz3 {
namespace {

// Adapts the platform facade, and a few direct SDL calls, to plain function pointers and gathers
// them into tables that other engine code can call through. The forwarders take a context pointer
// first; those that need a window or renderer cast it, and the others leave it unnamed. Strings go
// out through text_of as pointer and length. Popup steps that can fail pass SDL's error text to a
// sink, whose answer becomes their result. platform_tables_init checks its inputs, clears the
// output and fills the tables by position, so the order of entries there matters as much as the
// functions themselves.
constexpr uint32_t kPopupWindowFlags =
    SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_POPUP_MENU;
// The flags are 0x10, 0x10000 and 0x80000, which add up to 0x90010. The assertion stops the build
// if an SDL header or an edit changes the combined value.
static_assert(kPopupWindowFlags == 0x90010);

// Kinds of the popup window's catalogue that carry SDL's error text.
constexpr uint8_t kPopupUpdateFailed = 13;
constexpr uint8_t kPopupClearFailed = 14;
constexpr uint8_t kPopupCopyFailed = 15;
constexpr uint8_t kPopupDrawColourFailed = 18;
// These numbers reach the sink as its kind argument, so they must stay in step with the popup
// catalogue that the sink looks them up in.
constexpr uint8_t kPopupLogicalSizeFailed = 19;

// Wraps the string without copying it: the result points into the caller's storage and lasts no
// longer than that does. A null pointer gives a default PlatformText, so callers need no null
// check of their own. The length leaves out the terminator, so "abc" gives 3.
PlatformText text_of(const char* t) {
  PlatformText out;
  if (t) {
    out.text = t;
    out.len = std::strlen(t);
  }
  return out;
}

// The cast is unchecked, so ctx has to be a PlatformGfx or null. A null context becomes a null
// window, which is handed on to the facade as it is.
SDL_Window* game_window(void* ctx) {
  return ctx ? static_cast<PlatformGfx*>(ctx)->window : nullptr;
}
SDL_Renderer* game_renderer(void* ctx) {
  return ctx ? static_cast<PlatformGfx*>(ctx)->renderer : nullptr;
}

// ---- Input forwarders ------------------------------------------------------

uint32_t platform_svc_register_events(void*, int32_t count) {
  // SDL answers with the first of count consecutive event types, or 0xFFFFFFFF when too few user
  // types are left. Failure is therefore the all-ones value, not 0.
  return SDL_RegisterEvents(count);
}
bool platform_svc_poll_event(void*, SDL_Event* event) {
  return platform_poll_event(event) != 0;
}
// The popup table carries this forwarder too, so popup and input code read the same clock.
uint32_t platform_svc_ticks(void*) { return platform_get_ticks(); }
// SDL waits at least ms milliseconds; scheduling can make the wait longer.
void platform_svc_delay(void*, uint32_t ms) { SDL_Delay(ms); }
int32_t platform_svc_num_joysticks(void*) { return platform_num_joysticks(); }
bool platform_svc_is_game_controller(void*, int32_t index) {
  return platform_is_game_controller(index);
}
// A null name from the facade comes out as a default PlatformText. Otherwise the text is still the
// facade's own string, so a caller that keeps it must copy it.
PlatformText platform_svc_controller_name(void*, int32_t index) {
  return text_of(platform_controller_name(index));
}
GameController* platform_svc_open_controller(void*, int32_t index) {
  return platform_open_controller(index);
}
void platform_svc_close_controller(void*, GameController* controller) {
  // A null controller is dropped here, so a caller can close a slot that was never opened.
  if (controller) platform_close_controller(controller);
}
Joystick* platform_svc_controller_joystick(void*, GameController* controller) {
  return controller ? platform_controller_joystick(controller) : nullptr;
}
// Null handles pass along the chain: a null controller gives a null joystick above, and a null
// joystick gives -1 here, the value SDL itself uses for an invalid instance id.
int32_t platform_svc_joystick_instance_id(void*, Joystick* joystick) {
  return joystick ? platform_joystick_instance_id(joystick) : -1;
}
// A null controller reads as 0, the same as a centred stick.
int16_t platform_svc_controller_axis(void*, GameController* controller, int32_t axis) {
  return controller ? platform_controller_axis(controller, axis) : 0;
}
uint32_t platform_svc_get_mouse_state(void*, int32_t* x, int32_t* y) {
  return platform_get_mouse_state(x, y);
}
void platform_svc_window_to_logical(void* ctx, int32_t x, int32_t y, float* lx,
                                    float* ly) {
  // The conversion depends on the game's renderer, so ctx must be the graphics context; a null ctx
  // sends a null renderer to the facade.
  platform_window_to_logical(game_renderer(ctx), x, y, lx, ly);
}
void platform_svc_logical_to_window(void* ctx, float lx, float ly, int32_t* x,
                                    int32_t* y) {
  platform_logical_to_window(game_renderer(ctx), lx, ly, x, y);
}
void platform_svc_warp_mouse(void* ctx, int32_t x, int32_t y) {
  platform_warp_mouse(game_window(ctx), x, y);
}

// ---- Cursor forwarders -----------------------------------------------------

// Only the built-in arrow exists: every id asks for it.
FacadeCursor* platform_svc_create_system_cursor(void*, int32_t) {
  return platform_create_system_cursor(0);
}
// The surface borrows the pixels instead of copying them, so rgba must outlive it and stays the
// caller's to free. On a little-endian machine ABGR8888 means the bytes R, G, B, A in memory. The
// result is null when the arguments are refused or SDL fails.
SDL_Surface* platform_svc_create_surface_from_pixels(void*, const uint8_t* rgba,
                                                     int32_t width, int32_t height) {
  // The width limit keeps the pitch, width * 4, inside int32: the largest width let through is
  // 536,870,911, with a pitch of 2,147,483,644.
  if (!rgba || width < 0 || height < 0 || width > INT32_MAX / 4) return nullptr;
  // SDL only reads the pixels of a surface made "from" them unless asked to
  // draw onto it; the cursor code never does.
  return SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(rgba), width,
                                            height, 32, width * 4,
                                            SDL_PIXELFORMAT_ABGR8888);
}
FacadeCursor* platform_svc_create_color_cursor(void*, SDL_Surface* surface,
                                               int32_t hot_x, int32_t hot_y) {
  return platform_create_color_cursor(surface, hot_x, hot_y);
}
FacadeCursor* platform_svc_create_mono_cursor(void*, const uint8_t* data,
                                              const uint8_t* mask, int32_t w,
                                              int32_t h, int16_t hot_x,
                                              int16_t hot_y) {
  return platform_create_mono_cursor(data, mask, w, h, hot_x, hot_y);
}
// For a surface from platform_svc_create_surface_from_pixels this releases the surface alone, not
// the borrowed pixels. SDL accepts null here.
void platform_svc_free_surface(void*, SDL_Surface* surface) { SDL_FreeSurface(surface); }
void platform_svc_free_cursor(void*, FacadeCursor* cursor) { platform_free_cursor(cursor); }
void platform_svc_set_cursor(void*, FacadeCursor* cursor) { platform_set_cursor(cursor); }
int32_t platform_svc_show_cursor(void*, int32_t toggle) {
  // Just the lowest bit reaches the facade: 2 becomes 0, 3 becomes 1 and -1 becomes 1.
  // platform_svc_set_cursor_visibility passes its value on unmasked, so the two are not
  // interchangeable.
  return platform_show_cursor(toggle & 1);
}
// SDL runs the callback on its own timer thread, so whatever param points to must be fit for use
// from there until the timer has ended. The callback returns the next interval, or 0 to stop. An
// id of 0 means that no timer was made.
int32_t platform_svc_add_timer(void*, uint32_t interval,
                               uint32_t (*callback)(uint32_t, void*), void* param) {
  return SDL_AddTimer(interval, callback, param);
}
bool platform_svc_remove_timer(void*, int32_t id) { return SDL_RemoveTimer(id) == SDL_TRUE; }
// Through the facade, so that keyboard and mouse types carry the injected
// tag and the poll lets them through. An event an SDL filter dropped is no
// failure.
Error platform_svc_push_event(void*, uint32_t type) {
  SDL_Event event;
  // SDL_Event is a union, so the whole of it is cleared; otherwise a receiver could read stack
  // leftovers from the fields besides type.
  std::memset(&event, 0, sizeof event);
  event.type = type;
  return platform_push_event(&event) < 0 ? Error::Sdl : Error::None;
}
// The text lies in SDL's own error buffer, which a later SDL failure overwrites, so it should be
// read straight after the call that failed.
PlatformText platform_svc_get_error(void*) { return text_of(SDL_GetError()); }

// ---- Popup window services -------------------------------------------------

// A failed step goes to the popup's catalogue with SDL's error text; the
// catalogue's answer is the step's answer.
Error popup_report(const PopupDiagSink& sink, uint8_t kind) {
  // Without a report function there is no catalogue to ask, and the step fails with the plain SDL
  // error.
  if (!sink.report) return Error::Sdl;
  // The sink gets a pointer into SDL's error buffer, so it must use or copy the text before it
  // makes SDL calls that could replace it.
  const char* text = SDL_GetError();
  const Error e = sink.report(sink.ctx, kind, text, std::strlen(text));
  // The step has failed whatever the sink says. An answer of None is turned into an error, so a
  // caller can return this result directly without a failure passing for success.
  return e == Error::None ? Error::FatalCallbackReturned : e;
}

SDL_Window* platform_svc_create_popup_window(void*, int32_t x, int32_t y, int32_t w,
                                             int32_t h) {
  return platform_create_window("", x, y, w, h, kPopupWindowFlags);
}
void platform_svc_destroy_window(void*, SDL_Window* window) {
  platform_destroy_window(window);
}
uint32_t platform_svc_get_window_id(void*, SDL_Window* window) {
  return platform_get_window_id(window);
}
SDL_Renderer* platform_svc_create_renderer(void*, SDL_Window* window) {
  // In SDL's terms, -1 takes the first render driver that supports the flags, and 0 asks for no
  // particular feature.
  return platform_create_renderer(window, -1, 0);
}
void platform_svc_destroy_renderer(void*, SDL_Renderer* renderer) {
  platform_destroy_renderer(renderer);
}
// Must run before the first platform_svc_present_surface, whose clear uses the black draw colour
// set here. The first failing step ends the call, so the logical size stays unset when the colour
// fails.
Error platform_svc_prepare_renderer(void*, SDL_Renderer* renderer, int32_t width,
                                    int32_t height, const PopupDiagSink& sink) {
  if (platform_set_draw_color(renderer, 0, 0, 0, 255) != 0)
    return popup_report(sink, kPopupDrawColourFailed);
  if (platform_set_logical_size(renderer, width, height) != 0)
    return popup_report(sink, kPopupLogicalSizeFailed);
  return Error::None;
}
SDL_Texture* platform_svc_create_texture(void*, SDL_Renderer* renderer, uint32_t format,
                                         int32_t width, int32_t height) {
  // Static access suits a texture that is filled by whole updates, as platform_svc_present_surface
  // does, and is not locked for writing.
  return platform_create_texture(renderer, format, SDL_TEXTUREACCESS_STATIC, width,
                                 height);
}
void platform_svc_destroy_texture(void*, SDL_Texture* texture) {
  platform_destroy_texture(texture);
}
// Uploads the whole texture, clears, stretches the texture over the whole target and then
// presents. A failure returns before the present, so a half-drawn frame is not shown. The pitch is
// the length of a source row in bytes.
Error platform_svc_present_surface(void*, SDL_Renderer* renderer, SDL_Texture* texture,
                                   const void* pixels, int32_t pitch,
                                   const PopupDiagSink& sink) {
  if (platform_update_texture(texture, nullptr, pixels, pitch) != 0)
    return popup_report(sink, kPopupUpdateFailed);
  if (platform_render_clear(renderer) != 0) return popup_report(sink, kPopupClearFailed);
  if (platform_render_copy(renderer, texture, nullptr, nullptr) != 0)
    return popup_report(sink, kPopupCopyFailed);
  platform_present_frame(renderer);
  return Error::None;
}
SDL_Window* platform_svc_get_mouse_focus(void*) { return platform_get_mouse_focus(); }
// The buttons come from the plain mouse state. The position starts from there too, but is replaced
// by the logical one when the facade has it: with 400,300 plain and 200,150 logical the caller
// gets 200,150. Both coordinates change together, so the two systems do not mix. Either output
// pointer may be null.
uint32_t platform_svc_get_logical_mouse_state(void*, int32_t* x, int32_t* y) {
  int32_t rx = 0, ry = 0;
  const uint32_t buttons = platform_get_mouse_state(&rx, &ry);
  int32_t lx = 0, ly = 0;
  if (platform_get_topmost_logical_mouse(&lx, &ly)) {
    rx = lx;
    ry = ly;
  }
  if (x) *x = rx;
  if (y) *y = ry;
  return buttons;
}
PlatformText platform_svc_get_video_driver(void*) {
  // SDL returns null while no video driver is initialised, which text_of turns into a default
  // PlatformText.
  return text_of(SDL_GetCurrentVideoDriver());
}
int32_t platform_svc_set_cursor_visibility(void*, int32_t value) {
  return platform_show_cursor(value);
}

}  // namespace

// The tables keep the address of c, so the context must outlive them and must not move. Both
// checks come before the first write: on an error *out is left as it was.
Error platform_tables_init(PlatformContext& c, PlatformTables* out) {
  if (!out) return Error::InvalidArgument;
  if (!c.console) return Error::UnboundOperation;
  *out = PlatformTables{};

  // The entries are matched to the table's fields by position. Exchanging two of the same
  // signature still compiles and then calls the wrong function, so a new field needs its entry at
  // the same place here.
  out->platform = {
      platform_svc_register_events,
      platform_svc_poll_event,
      platform_svc_ticks,
      platform_svc_delay,
      platform_svc_num_joysticks,
      platform_svc_is_game_controller,
      platform_svc_controller_name,
      platform_svc_open_controller,
      platform_svc_close_controller,
      platform_svc_controller_joystick,
      platform_svc_joystick_instance_id,
      platform_svc_controller_axis,
      platform_svc_get_mouse_state,
      platform_svc_window_to_logical,
      platform_svc_logical_to_window,
      platform_svc_warp_mouse,
      &c,
      platform_svc_report_diagnostic,
      platform_svc_report_diagnostic,
      platform_svc_invalidate_screen,
      platform_svc_confirm_quit,
      platform_exit_forward_unbound,
      platform_svc_save_screenshot,
      platform_svc_toggle_fullscreen,
      platform_svc_step_window_scale,
      platform_svc_enter_debugger,
      platform_svc_set_wheel_state,
      platform_svc_step_cursor_animation,
      platform_svc_pump_host,
      platform_svc_test_game_flag,
  };

  // The mouse and coordinate forwarders are the ones in the platform table, so cursor and input
  // code convert positions in the same way.
  out->cursor = {
      platform_svc_create_system_cursor,
      platform_svc_create_surface_from_pixels,
      platform_svc_create_color_cursor,
      platform_svc_create_mono_cursor,
      platform_svc_free_surface,
      platform_svc_free_cursor,
      platform_svc_set_cursor,
      platform_svc_show_cursor,
      platform_svc_add_timer,
      platform_svc_remove_timer,
      platform_svc_push_event,
      platform_svc_get_mouse_state,
      platform_svc_window_to_logical,
      platform_svc_logical_to_window,
      platform_svc_warp_mouse,
      platform_svc_get_error,
      &c,
      platform_svc_report_diagnostic,
      platform_svc_report_text_diagnostic,
  };

  // Here the context comes first, ahead of the functions. One tick function fills two neighbouring
  // slots, so both report the same time.
  out->graphics = {
      &c,
      platform_svc_report_diagnostic,
      platform_svc_report_text_diagnostic,
      platform_svc_log_line,
      platform_svc_log_line_flush,
      platform_svc_pump_host,
      platform_svc_get_ticks,
      platform_svc_get_ticks,
      platform_svc_wait_frame,
      platform_svc_host_notify,
  };

  // Unlike the three tables above, this one and those that follow are given no context pointer.
  out->audio = {platform_svc_pump_host, platform_svc_sleep, platform_svc_get_ticks};
  out->text = {platform_svc_set_clipboard_text, platform_svc_write_stdout,
               platform_svc_call_host_hook};

  // None of these forwarders reads its context argument. Polling is shared with the platform
  // table, so an event taken through one table is no longer there for the other.
  out->popup = {
      platform_svc_create_popup_window,
      platform_svc_destroy_window,
      platform_svc_get_window_id,
      platform_svc_create_renderer,
      platform_svc_destroy_renderer,
      platform_svc_prepare_renderer,
      platform_svc_create_texture,
      platform_svc_destroy_texture,
      platform_svc_present_surface,
      platform_svc_get_mouse_focus,
      platform_svc_get_logical_mouse_state,
      platform_svc_ticks,
      platform_svc_get_video_driver,
      platform_svc_set_cursor_visibility,
      platform_svc_poll_event,
  };

  out->single = {platform_svc_request_exit, platform_svc_report_fatal};
  return Error::None;
}

}  // namespace kz3
