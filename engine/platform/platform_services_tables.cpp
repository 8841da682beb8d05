// platform_services_tables.cpp: the plain forwarders to SDL that the
// platform tables carry, and the filling of the seven tables with this
// layer's services.
#include <SDL_events.h>
#include <SDL_gamecontroller.h>
#include <SDL_joystick.h>
#include <SDL_surface.h>
#include <SDL_timer.h>
#include <SDL_video.h>

#include <cstring>

#include "platform/platform_context.h"

namespace kz3 {
namespace {

PlatformText text_of(const char* t) {
  PlatformText out;
  if (t) {
    out.text = t;
    out.len = std::strlen(t);
  }
  return out;
}

uint32_t fwd_register_events(void*, int32_t count) { return SDL_RegisterEvents(count); }
void fwd_delay(void*, uint32_t ms) { SDL_Delay(ms); }
int32_t fwd_num_joysticks(void*) { return SDL_NumJoysticks(); }
bool fwd_is_game_controller(void*, int32_t index) {
  return SDL_IsGameController(index) == SDL_TRUE;
}
PlatformText fwd_controller_name(void*, int32_t index) {
  return text_of(SDL_GameControllerNameForIndex(index));
}
GameController* fwd_open_controller(void*, int32_t index) {
  return SDL_GameControllerOpen(index);
}
void fwd_close_controller(void*, GameController* controller) {
  if (controller) SDL_GameControllerClose(controller);
}
Joystick* fwd_controller_joystick(void*, GameController* controller) {
  return controller ? SDL_GameControllerGetJoystick(controller) : nullptr;
}
int32_t fwd_joystick_instance_id(void*, Joystick* joystick) {
  return joystick ? SDL_JoystickInstanceID(joystick) : -1;
}
int16_t fwd_controller_axis(void*, GameController* controller, int32_t axis) {
  if (!controller) return 0;
  return SDL_GameControllerGetAxis(controller,
                                   static_cast<SDL_GameControllerAxis>(axis));
}
SDL_Surface* fwd_create_surface_from_pixels(void*, const uint8_t* rgba,
                                            int32_t width, int32_t height) {
  if (!rgba || width < 0 || height < 0 || width > INT32_MAX / 4) return nullptr;
  // SDL only reads the pixels of a surface made "from" them unless asked to
  // draw onto it; the cursor code never does.
  return SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(rgba), width,
                                            height, 32, width * 4,
                                            SDL_PIXELFORMAT_ABGR8888);
}
void fwd_free_surface(void*, SDL_Surface* surface) { SDL_FreeSurface(surface); }
int32_t fwd_add_timer(void*, uint32_t interval,
                      uint32_t (*callback)(uint32_t, void*), void* param) {
  return SDL_AddTimer(interval, callback, param);
}
bool fwd_remove_timer(void*, int32_t id) { return SDL_RemoveTimer(id) == SDL_TRUE; }
PlatformText fwd_get_error(void*) { return text_of(SDL_GetError()); }
PlatformText fwd_video_driver(void*) { return text_of(SDL_GetCurrentVideoDriver()); }

uint32_t ticks_of(void* ctx) {
  return platform_svc_get_ticks(*static_cast<PlatformContext*>(ctx));
}

}  // namespace

Error platform_tables_init(PlatformContext& c, PlatformTables* out) {
  if (!out) return Error::InvalidArgument;
  if (!c.console) return Error::UnboundOperation;
  *out = PlatformTables{};

  PlatformTable& p = out->platform;
  p.register_events = fwd_register_events;
  p.get_ticks = ticks_of;
  p.delay = fwd_delay;
  p.num_joysticks = fwd_num_joysticks;
  p.is_game_controller = fwd_is_game_controller;
  p.controller_name = fwd_controller_name;
  p.open_controller = fwd_open_controller;
  p.close_controller = fwd_close_controller;
  p.controller_joystick = fwd_controller_joystick;
  p.joystick_instance_id = fwd_joystick_instance_id;
  p.controller_axis = fwd_controller_axis;
  p.platform = &c;
  p.report_diagnostic = platform_svc_report_diagnostic;
  p.report_diagnostic_2 = platform_svc_report_diagnostic;
  p.invalidate_screen = platform_svc_invalidate_screen;
  p.confirm_quit = platform_svc_confirm_quit;
  p.save_screenshot = platform_svc_save_screenshot;
  p.toggle_fullscreen = platform_svc_toggle_fullscreen;
  p.step_window_scale = platform_svc_step_window_scale;
  p.enter_debugger = platform_svc_enter_debugger;
  p.set_wheel_state = platform_svc_set_wheel_state;
  p.step_cursor_animation = platform_svc_step_cursor_animation;
  p.pump_host = platform_svc_pump_host;
  p.test_game_flag = platform_svc_test_game_flag;

  CursorServiceTable& k = out->cursor;
  k.create_surface_from_pixels = fwd_create_surface_from_pixels;
  k.free_surface = fwd_free_surface;
  k.add_timer = fwd_add_timer;
  k.remove_timer = fwd_remove_timer;
  k.get_error = fwd_get_error;
  k.platform = &c;
  k.report_diagnostic = platform_svc_report_diagnostic;
  k.report_text_diagnostic = platform_svc_report_text_diagnostic;

  GraphicsHostServices& g = out->graphics;
  g.platform = &c;
  g.report_diagnostic = platform_svc_report_diagnostic;
  g.report_text_diagnostic = platform_svc_report_text_diagnostic;
  g.log_line = platform_svc_log_line;
  g.log_line_flush = platform_svc_log_line_flush;
  g.pump_host = platform_svc_pump_host;
  g.get_ticks = platform_svc_get_ticks;
  g.get_ticks_2 = platform_svc_get_ticks;
  g.wait_frame = platform_svc_wait_frame;
  g.host_notify = platform_svc_host_notify;

  out->audio = {platform_svc_pump_host, platform_svc_sleep, platform_svc_get_ticks};
  out->text = {platform_svc_set_clipboard_text, platform_svc_write_stdout,
               platform_svc_call_host_hook};

  PopupWindowServices& w = out->popup;
  w.get_ticks = ticks_of;
  w.video_driver = fwd_video_driver;

  out->single = {platform_svc_request_exit, platform_svc_report_fatal};
  return Error::None;
}

}  // namespace kz3
