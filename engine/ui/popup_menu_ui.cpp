// ui/popup_menu_ui.cpp: the UI service table the popup menus run on: UI text
// through the FontState, icons and cursors through the CursorService, the
// game window's events, paced presentation, the clock and the session's
// poll hook through the InputState and the platform context.
#include <cstring>

#include "ui/cursor.h"
#include "ui/input.h"
#include "ui/popup_menu.h"
#include "text/text.h"

namespace kz3 {
namespace {

// Without a font state, text measures as width 0 with no error, and draw likewise succeeds without
// drawing.
UiWidth measure(UiContext& c, const char* text) {
  if (!c.fonts) return {0, Error::None};
  return ui_measure_text(*c.fonts, text);
}

Error draw(UiContext& c, SDL_Surface* dst, int32_t x, int32_t y, const char* text,
           GfxColor colour) {
  if (!c.fonts) return Error::None;
  return ui_draw_text(*c.fonts, dst, x, y, text, colour);
}

// Answers a pointer held in the cursor service's own array, or null outside 0 to icon_count - 1:
// with 4 icons, 3 is the last valid number, while 4 and -1 give null.
SDL_Surface* icon(UiContext& c, int32_t n) {
  if (!c.cursor || n < 0 || uint64_t(n) >= c.cursor->icon_count) return nullptr;
  return c.cursor->icon_surfaces[n];
}

void report_menu(UiContext& c, uint8_t kind, int32_t value) {
  if (c.menu_sink.report) c.menu_sink.report(c.menu_sink.ctx, kind, value);
}

// Never answers None: an absent sink, or one that returns None, becomes FatalCallbackReturned, so
// a caller that checks the result can't carry on after a window error.
Error report_window(UiContext& c, uint8_t kind, const char* text, size_t len) {
  if (!c.window_sink.report) return Error::FatalCallbackReturned;
  const Error e = c.window_sink.report(c.window_sink.ctx, kind, text, len);
  return e == Error::None ? Error::FatalCallbackReturned : e;
}

Error window_event(UiContext& c, const SDL_Event& event) {
  if (!c.input || !c.input->platform) return Error::None;
  // The fields are read by their byte offsets in SDL2's window event: window id at 8, event id at
  // 12. The event type isn't tested here, so the caller must pass window events only.
  const auto* b = reinterpret_cast<const uint8_t*>(&event);
  uint32_t window;
  std::memcpy(&window, b + 8, 4);
  if (window != c.input->main_window) return Error::None;
  const PlatformTable& p = *c.input->platform;
  const uint8_t ev = b[12];
  // SDL2's shown, exposed, resized, size changed, maximized and restored: after these the window's
  // contents may be stale.
  if (ev == 1 || ev == 3 || ev == 5 || ev == 6 || ev == 8 || ev == 9)
    return p.invalidate_screen(*p.platform);
  if (ev == 14) {
    const QuitAnswer a = p.confirm_quit(*p.platform);
    if (a.error != Error::None) return a.error;
    if (!a.quit) return Error::None;
    const Error q = p.exit_forward(ExitForwardHook{}, 0, 0, 0, 0, 0);
    // A successful exit_forward still answers an error, ExitRequested, which carries the confirmed
    // quit up through the callers; a declined quit answers None.
    return q == Error::None ? Error::ExitRequested : q;
  }
  return Error::None;
}

Error present(UiContext& c) {
  if (!c.gfx) return Error::UnboundOperation;
  return gfx_update_paced(*c.gfx);
}

void default_cursor(UiContext& c) {
  if (c.cursor) (void)cursor_engine_command(*c.cursor, 24, 0, 0, false);  // always answers 0
}

Error restore_cursor(UiContext& c) {
  if (!c.cursor) return Error::None;
  return cursor_engine_command(*c.cursor, 23, 0, 0, false);
}

uint32_t ticks(UiContext& c) { return c.platform ? platform_svc_get_ticks(*c.platform) : 0; }

Error wait_frame(UiContext& c, uint32_t interval) {
  if (!c.platform) return Error::UnboundOperation;
  // The mark lives in the context, so pacing carries over from one call to the next.
  return platform_svc_wait_frame(*c.platform, &c.frame_mark, interval);
}

Error pre_poll(UiContext& c) {
  if (c.input && c.input->pre_poll.enabled && c.input->pre_poll.fn)
    return c.input->pre_poll.fn(c.input->pre_poll.ctx);
  return Error::None;
}

// Without an input state this stays 0, so comparing two readings shows no change.
uint64_t generation(UiContext& c) { return c.input ? c.input->input_generation : 0; }

void menu_console(void* ctx, uint8_t kind, int32_t value) {
  popup_menu_report_menu(*static_cast<LogConsole*>(ctx), kind, value);
}
Error window_console(void* ctx, uint8_t kind, const char* text, size_t len) {
  return popup_menu_report_window(*static_cast<LogConsole*>(ctx), kind, text, len);
}

// Filled by position, in UiServices' member order. present, restore_cursor and pre_poll share one
// signature, so swapping them would still compile.
constexpr UiServices kUiServices = {
    measure,        draw,  icon,       report_menu, report_window, window_event, present,
    default_cursor, restore_cursor, ticks, wait_frame, pre_poll, generation,
};

}  // namespace

const UiServices& ui_services() { return kUiServices; }

// The sink keeps the console's address, so the console must outlive it.
PopupMenuDiagSink popup_menu_console_sink(LogConsole& console) {
  return {&console, menu_console};
}
PopupDiagSink popup_window_console_sink(LogConsole& console) {
  return {&console, window_console};
}

}  // namespace kz3
