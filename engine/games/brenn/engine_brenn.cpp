// games/brenn/engine_brenn.cpp: brenn's wiring row: the driver record with
// its executor over the Engine's graphics, animation, audio, input,
// controller bindings and platform window calls; the text handler and the
// update state the VM reaches through the record; the menus' callbacks;
// the start-up; and the release of the item bar's window, its renderer and
// texture and the bad-end pictures.
#include <new>

#include "audio/audio_interface.h"
#include "config/config.h"
#include "platform/platform.h"
#include "runtime/engine_runtime.h"
#include "runtime/engine_wait.h"
#include "text/text_output.h"
#include "games/brenn/brenn_private.h"

namespace kz3 {
namespace {

// Builds brenn's records inside the driver state's payload and offers them to the engine as a
// module row. construct fills the executor, driver, text handler and update step with callbacks,
// then publishes the driver pointer; start, release, the event and menu hooks and the snapshot
// find the records again through bound. Callbacks get one of two contexts: the executor, window
// and text callbacks get the runtime and use rt_of, while those of the update step and the menus
// get the driver and use drv. A new callback must cast to the one its table is given.
constexpr uint32_t kWindowHidden = 0x00000008;  // SDL_WINDOW_HIDDEN

// Holds the module's records in one block. They point into each other (the driver to link, link to
// text and update, update back to the driver), so the block must stay at its address from
// construct to release.
struct BrennWiring {
  BrennDriver driver{};
  BrennExecutor exec{};
  VmDriverLink link{};
  TextHandlerTable text{};
  BrennUpdateState update{};
  EngineRuntime* rt = nullptr;
};
// The payload is a fixed byte buffer, so a record that outgrows its size or alignment has to stop
// the build here.
static_assert(sizeof(BrennWiring) <= kVariantPayloadBytes);
static_assert(alignof(BrennWiring) <= 16);

BrennWiring& wiring(GameDriverState& d) { return *reinterpret_cast<BrennWiring*>(d.payload); }
// Gives the wiring only when the published driver pointer is the one inside this payload, so
// callers get null after release or when construct stopped early with no driver published. wiring
// itself is a bare cast without that check.
BrennWiring* bound(GameDriverState& d) {
  if (!d.driver_payload || &wiring(d).driver != d.driver_payload) return nullptr;
  return &wiring(d);
}
EngineRuntime& rt_of(void* ctx) { return *static_cast<EngineRuntime*>(ctx); }

// --- The platform window calls of the item bar --------------------------------------

BrennWindowOps window_ops() {
  BrennWindowOps w;
  w.create_window = [](void*, const char* title, int32_t x, int32_t y, int32_t wd,
                       int32_t h) -> void* {
    // The window is created hidden and becomes visible only through the show call below.
    return platform_create_window(title, x, y, wd, h, kWindowHidden);
  };
  w.create_renderer = [](void*, void* window) -> void* {
    return platform_create_renderer(static_cast<SDL_Window*>(window), -1, 0);
  };
  w.draw_colour = [](void*, void* r, uint8_t red, uint8_t g, uint8_t b, uint8_t a) {
    return platform_set_draw_color(static_cast<SDL_Renderer*>(r), red, g, b, a);
  };
  w.logical_size = [](void*, void* r, int32_t wd, int32_t h) {
    return platform_set_logical_size(static_cast<SDL_Renderer*>(r), wd, h);
  };
  w.create_texture = [](void*, void* r, uint32_t format, int32_t wd, int32_t h) -> void* {
    return platform_create_texture(static_cast<SDL_Renderer*>(r), format, 0, wd, h);
  };
  w.update_texture = [](void*, void* t, const void* pixels, int32_t pitch) {
    return platform_update_texture_rgb24(static_cast<SDL_Texture*>(t), nullptr, pixels, pitch);
  };
  w.clear = [](void*, void* r) { return platform_render_clear(static_cast<SDL_Renderer*>(r)); };
  w.copy = [](void*, void* r, void* t) {
    return platform_render_copy(static_cast<SDL_Renderer*>(r), static_cast<SDL_Texture*>(t),
                                nullptr, nullptr);
  };
  w.present = [](void*, void* r) { platform_present_frame(static_cast<SDL_Renderer*>(r)); };
  w.show = [](void*, void* window, bool shown) {
    if (shown) platform_show_window(static_cast<SDL_Window*>(window));
    else platform_hide_window(static_cast<SDL_Window*>(window));
  };
  // A null window stands for the engine's main window, here and in position.
  w.window_id = [](void* ctx, void* window) {
    return window ? platform_get_window_id(static_cast<SDL_Window*>(window))
                  : rt_of(ctx).engine->gfx.window_id;
  };
  w.position = [](void* ctx, void* window, int32_t* x, int32_t* y) {
    SDL_Window* win = window ? static_cast<SDL_Window*>(window) : rt_of(ctx).engine->gfx.window;
    *x = *y = 0;
    // With no main window either, the position stays 0, 0.
    if (win) platform_get_window_position(win, x, y);
  };
  w.mouse = [](void*, int32_t* x, int32_t* y) { platform_get_mouse_state(x, y); };
  w.mouse_focus = [](void*) -> void* { return platform_get_mouse_focus(); };
  // Goes from the inside out, because an SDL texture belongs to its renderer and the renderer to
  // its window. Null handles are skipped, so a partly built item bar can be torn down as well.
  w.destroy = [](void*, void* window, void* renderer, void* texture) {
    if (texture) platform_destroy_texture(static_cast<SDL_Texture*>(texture));
    if (renderer) platform_destroy_renderer(static_cast<SDL_Renderer*>(renderer));
    if (window) platform_destroy_window(static_cast<SDL_Window*>(window));
  };
  return w;
}

// --- Executor services ------------------------------------------------------------------

Error play_voice(void* ctx, std::string_view name) {
  return audio_channel_play(rt_of(ctx).engine->audio, 3, 4, name, 0);
}
Error poll(void* ctx) { return input_poll_events(rt_of(ctx).engine->input); }
Error delay(void* ctx, uint32_t ms) { return brenn_sleep(rt_of(ctx).services, ms); }
Error space(void* ctx, bool held) {
  EngineRuntime& rt = rt_of(ctx);
  InputState& in = rt.engine->input;
  // Writes input 9 by hand as if it had been pressed or let go, so the press time has to be kept
  // in step with the held state.
  in.held[9] = held ? 1 : 0;
  if (held) {
    Result<uint32_t> now = brenn_ticks(rt.services);
    // A failed clock read does not fail the press; it is recorded with tick 0.
    in.press_tick[9] = now.ok() ? now.value : 0;
    in.press_ticked[9] = 1;
  } else {
    in.press_tick[9] = 0;
    in.press_ticked[9] = 0;
  }
  return Error::None;
}
// Never returns success: the caller gets the hook's own error or ExitRequested, and unwinds either
// way.
Error quit(void* ctx) {
  Engine& e = *rt_of(ctx).engine;
  if (!e.exit_hook.fn) return Error::ExitRequested;
  const Error r = e.exit_hook.fn(e.exit_hook.ctx, 0);
  return r == Error::None ? Error::ExitRequested : r;
}

// --- The VM's text handler and update step ---------------------------------------------------

Error draw_text(void* ctx, void*, std::string_view text) {
  EngineRuntime& rt = rt_of(ctx);
  // The text driver is put together for each call, so a font size changed in between is picked up
  // by the next text.
  TextDriver td;
  td.state = &rt.draw_state;
  td.draw_vm_text = vm_draw_text;
  td.font_size = rt.fonts.current_size;
  td.glyphs = {&rt.fonts, font_draw_glyph_hook, font_measure_hook};
  td.vm = &rt.memory;
  return text_hook_draw_buffer(td, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

BrennDriver& drv(void* ctx) { return *static_cast<BrennDriver*>(ctx); }

Result<uint8_t> up_pressed(void* ctx, uint32_t input) {
  BrennDriver& d = drv(ctx);
  if (!d.services) return Error::UnboundOperation;
  return brenn_held(*d.services, input);
}
// Fills a slot of the update table and succeeds without doing anything, as up_overlay_draw does.
Error up_report(void*, uint32_t, std::string_view) { return Error::None; }
Error up_toggle(void* ctx) { return menu_item_window_toggle(drv(ctx).bar); }
// Window 0 is the save menu and any other number the load menu. The answers are the flags that
// scripts set through System 25 and 26, sub-function 1.
Result<uint8_t> up_may_open(void* ctx, uint32_t window) {
  const BrennMenuContext& m = drv(ctx).menu;
  return window == 0 ? m.save_allowed : m.load_allowed;
}
// Raises the same request flag as sub-function 0 of System 25 and 26, but without testing the
// permission; that test is up_may_open.
Error up_request_open(void* ctx, uint32_t window) {
  BrennMenuContext& m = drv(ctx).menu;
  (window == 0 ? m.save_requested : m.load_requested) = 1;
  return Error::None;
}
Error up_action(void* ctx) { return menu_message_hide(drv(ctx).menu); }
Error up_play(void* ctx, std::string_view name) { return brenn_play_builtin_se(drv(ctx), name); }
// The arguments arrive as y, then width, while the command takes width in field 0 and y in field
// 1.
Error up_cursor_bar(void* ctx, int32_t y, int32_t width) {
  BrennDriver& d = drv(ctx);
  if (!d.services) return Error::UnboundOperation;
  return sys_command_routed(*d.services,
                       GameCommand(bcmd::WarpPointer).f(0, uint32_t(width)).f(1, uint32_t(y)).c);
}
Result<uint8_t> up_overlay_query(void* ctx) { return drv(ctx).menu.message_on_overlay; }
Error up_overlay_draw(void*, uint32_t, uint32_t) { return Error::None; }

// --- The menus' callbacks ---------------------------------------------------------------

Error menu_pointer(void* ctx, int32_t* x, int32_t* y) {
  BrennDriver& d = drv(ctx);
  if (!d.services || !d.services->mouse_position) return Error::UnboundOperation;
  return d.services->mouse_position(d.services->context, x, y);
}
Error menu_window_offset(void* ctx, int32_t* x, int32_t* y) {
  BrennDriver& d = drv(ctx);
  if (!d.exec || !d.exec->window.position) return Error::UnboundOperation;
  // The null window asks for the main window's position, as window_ops defines it.
  d.exec->window.position(d.exec->window.ctx, nullptr, x, y);
  return Error::None;
}
Error menu_show(void* ctx, Menu& m, int32_t x, int32_t y) {
  BrennDriver& d = drv(ctx);
  if (!d.exec || !d.exec->window.ctx) return Error::UnboundOperation;
  // The driver holds no runtime pointer that is used here; the way to it is the window context,
  // which construct sets.
  return popup_menu_run(rt_of(d.exec->window.ctx).popup, m, x, y);
}
Error menu_confirm_quit(void* ctx, uint8_t* answer) {
  BrennDriver& d = drv(ctx);
  if (!d.exec || !d.exec->window.ctx) return Error::UnboundOperation;
  *answer = sys_hook_state_query(rt_of(d.exec->window.ctx).platform);
  return Error::None;
}

// --- The row ---------------------------------------------------------------------------------

Error construct(EngineModuleContext& c) {
  GameDriverState& d = c.state;
  Engine& e = c.engine;
  EngineRuntime& rt = c.rt;
  // Placement new into the payload: nothing frees this by itself, so release has to call the
  // destructor.
  BrennWiring& w = *new (d.payload) BrennWiring();
  w.rt = &rt;
  BrennExecutor& x = w.exec;
  x.services = &rt.services;
  x.gfx = &e.gfx;
  x.anim = &rt.anim;
  x.diag = platform_game_diag_hook(rt.platform);
  x.audio_ctx = x.input_ctx = x.host_ctx = &rt;
  x.play_voice = play_voice;
  x.poll = poll;
  x.delay = delay;
  x.space = space;
  x.quit = quit;
  // Without options the binding pointers keep their defaults. With them they point into the
  // options' own arrays, which must therefore outlive this record.
  if (e.options) {
    x.bindings = e.options->button_bindings.data();
    x.user_bound = e.options->button_binding_set.data();
  }
  x.window = window_ops();
  // Must follow the line above, which replaces the whole table, context included.
  x.window.ctx = &rt;
  menu_settings_mirror_brenn(x.mirror, e.gfx);
  BrennDriver& b = w.driver;
  b.allocator = e.allocator;
  KZ3_TRY(brenn_driver_init(b, &rt.services, &rt.save, &x));
  // Even after a successful init the services must be there, since brenn's calls and callbacks
  // work through them.
  if (!b.services) return Error::IncompatibleDriverState;
  b.vm_link = &w.link;
  if (e.options) {
    b.bar_host.offset[0] = e.options->item_window_x;
    b.bar_host.offset[1] = e.options->item_window_y;
  }
  // The view at construction is the base to which Util 0 adds its offsets.
  b.util.default_offset = e.gfx.slots[0].view;
  w.link.vm = rt.vm;
  w.text = {&rt, nullptr, nullptr, nullptr, nullptr, draw_text, nullptr, nullptr};
  w.link.text = &w.text;
  w.update = {};
  w.update.context = &b;
  w.update.pressed = up_pressed;
  w.update.report = up_report;
  w.update.item_window_toggle = up_toggle;
  w.update.window_may_open = up_may_open;
  w.update.window_request_open = up_request_open;
  w.update.toggle_action = up_action;
  w.update.play = up_play;
  w.update.cursor_bar = up_cursor_bar;
  w.update.overlay_query = up_overlay_query;
  w.update.overlay_draw = up_overlay_draw;
  w.link.brenn = &w.update;
  // The general menu wiring runs first so that the four callbacks set below are the ones that
  // remain.
  engine_brenn_menu_wire(rt, b.menu);
  b.menu.pointer = menu_pointer;
  b.menu.window_offset = menu_window_offset;
  b.menu.show = menu_show;
  b.menu.confirm_quit = menu_confirm_quit;
  // Published as the last step: an error return above leaves the driver pointer untouched, so a
  // record that was never finished is not handed out.
  d.driver_payload = &b;
  d.driver_tag = static_cast<uint8_t>(DriverKind::Brenn);
  return Error::None;
}

Error start(EngineModuleContext& c) {
  BrennWiring* w = bound(c.state);
  if (!w) return Error::GameNotConstructed;
  // Without options the controller interface counts as off.
  return brenn_start(w->driver, c.engine.options && c.engine.options->controller_ui);
}

Error release(EngineModuleContext& c) {
  BrennWiring* w = bound(c.state);
  if (w) {
    BrennItemHost& h = w->driver.bar_host;
    // The handles live in the driver's item bar record, so they are destroyed before that record
    // is reset and the driver released.
    if (w->exec.window.destroy) w->exec.window.destroy(w->exec.window.ctx, h.window, h.renderer,
                                                        h.texture);
    h = BrennItemHost{};
    brenn_driver_release(w->driver);
  }
  // Runs even when bound found nothing, as after a failed driver init, so construct must have
  // placed the record before release is called.
  wiring(c.state).~BrennWiring();
  c.state.driver_payload = nullptr;
  return Error::None;
}

}  // namespace

InputEventAnswer brenn_event_hook(GameDriverState& d, const SDL_Event& e) {
  BrennWiring* w = bound(d);
  if (!w) return {Error::GameNotConstructed, 0};
  // The window id is looked up anew for every event and also stored in the item bar; it is 0
  // without graphics.
  const uint32_t main_window = w->exec.gfx ? w->exec.gfx->window_id : 0;
  w->driver.bar.referred_window_id = main_window;
  return menu_event_brenn(w->driver.menu, main_window, e);
}

GameMenuAnswer brenn_game_menu(GameDriverState& d) {
  BrennWiring* w = bound(d);
  if (!w) return {Error::GameNotConstructed, 0};
  return menu_game_brenn(w->driver.menu);
}

void brenn_settings_mirror(GameDriverState& d) {
  BrennWiring* w = bound(d);
  if (w && w->exec.gfx) menu_settings_mirror_brenn(w->exec.mirror, *w->exec.gfx);
}

// Drops both held buttons of the item bar; without a constructed driver it does nothing.
void brenn_clear_clicks(GameDriverState& d) {
  if (BrennWiring* w = bound(d)) w->driver.bar.left_held = w->driver.bar.right_held = 0;
}

namespace {

void snapshot(EngineRuntime& rt, SnapshotTraceRecord& r) {
  // With no driver the record is left as the caller prepared it, its item_window pointer included.
  if (!rt.engine || !rt.engine->driver_state) return;
  const BrennWiring* w = bound(*rt.engine->driver_state);
  if (!w) return;
  brenn_snapshot(w->driver, r.item_window_value, r.dungeon);
  // Points into the same record, so a copy of the record would still refer to the original's
  // value.
  r.item_window = &r.item_window_value;
}

// The campaign trace's own calls of the game: Util 13, every time.
bool trace_calls(GameHookTag tag, uint32_t n) { return tag == GameHookTag::Util && n == 13; }

}  // namespace

// A const object at namespace scope is local to its file in C++ by default; extern is what lets
// other files link to this row.
extern const GameModuleRow kBrennModule = {construct, start, nullptr, release, snapshot, trace_calls};

}  // namespace kz3
