// games/pallowen/engine_pallowen.cpp: pallowen's wiring row: the driver record with
// its executor over the Engine's graphics, text, animation, audio, main
// window and the module's host windows, the VM's statement and update hooks,
// the system menu's window requests, the start (the windows and sheets, the
// volume settings, the frame pictures) and the release of the module's
// surfaces and windows.
#include <SDL_pixels.h>
#include <SDL_rect.h>
#include <SDL_surface.h>

#include <cmath>
#include <cstring>
#include <new>

#include "audio/audio_diag.h"
#include "audio/audio_interface.h"
#include "games/pallowen/pallowen_private.h"
#include "platform/platform.h"
#include "runtime/engine_runtime.h"
#include "ui/menu.h"

namespace kz3 {
namespace {

// What set-up keeps in the state's payload for the game.
struct PallowenWiring {
  // The callback tables and the link keep addresses of this record and its members, so it must not
  // be moved or copied to another place while the game is running.
  PallowenDriver driver{};
  PallowenExecutor exec{};
  VmDriverLink link{};
  PallowenVmState vm{};
  PallowenMenuDriver menu{};
  PallowenMirror mirror{};
  // Set first in construct, because runtime() and the helpers built on it reach the engine through
  // this pointer.
  EngineRuntime* rt = nullptr;
};
// The record is built inside the fixed payload buffer, so one that outgrows it has to stop the
// build instead of overwriting what follows.
static_assert(sizeof(PallowenWiring) <= kVariantPayloadBytes);
static_assert(alignof(PallowenWiring) <= 16);

// Valid only once construct has built the record in the payload; the public hooks test
// driver_payload before calling this.
PallowenWiring& wiring(GameDriverState& d) { return *reinterpret_cast<PallowenWiring*>(d.payload); }
EngineRuntime& runtime(void* ctx) { return *static_cast<PallowenWiring*>(ctx)->rt; }
AudioInterface& audio(void* ctx) { return runtime(ctx).engine->audio; }
GfxContext& gfx(void* ctx) { return runtime(ctx).engine->gfx; }

// Turns an SDL result into an Error: zero and above pass, a negative one goes to the diagnostic
// hook with a site number that tells which call failed.
Error sdl(void* ctx, int32_t rc, uint8_t site) {
  if (rc >= 0) return Error::None;
  return diag_catalogue_sdl(static_cast<PallowenWiring*>(ctx)->exec.diag, site);
}

// The lambdas capture nothing, so each finds the audio interface through the ctx it is handed,
// which must be this wiring record.
PallowenAudioOps audio_ops(PallowenWiring& w) {
  PallowenAudioOps o;
  o.ctx = &w;
  o.play = [](void* c, uint8_t kind, uint32_t ch, std::string_view name, bool loop) {
    return audio_channel_play(audio(c), kind, ch, name, loop ? 1 : 0);
  };
  o.voice_stop = [](void* c, uint32_t n) { return audio_voice_stop(audio(c), n); };
  o.se_stop = [](void* c, uint32_t n) { return audio_se_stop(audio(c), n); };
  o.volume_fade = [](void* c, uint32_t ch, int32_t level, uint32_t ms, uint8_t stop, uint8_t wait) {
    // The fade time becomes signed for the audio call. Clamping turns 3000000000 into 2147483647,
    // where a plain cast would give a negative time.
    return audio_channel_volume_fade(audio(c), ch, level,
                                     static_cast<int32_t>(ms > INT32_MAX ? INT32_MAX : ms), stop,
                                     wait);
  };
  // Only emits a diagnostic record and touches no channel. Without a diagnostic hook the warning
  // is dropped, and the answer is None either way.
  o.warn_se = [](void* c, uint32_t channel) {
    AudioInterface& a = audio(c);
    if (a.diag)
      a.diag(a.diag_ctx, AudioDiagRecord{channel, nullptr, 0,
                                         static_cast<uint8_t>(AudioDiagSite::SeFade), 0});
    return Error::None;
  };
  return o;
}

constexpr uint32_t kWindowHidden = 0x00000008;  // SDL_WINDOW_HIDDEN
constexpr int32_t kTextureStatic = 0;

// The texture and renderer go before the window they belong to. Null members are skipped, so a
// half-built entry can be passed, and the reset means a second call finds nothing to destroy.
void destroy_window(HostWindowEntry& w) {
  if (w.texture) platform_destroy_texture(static_cast<SDL_Texture*>(w.texture));
  if (w.renderer) platform_destroy_renderer(static_cast<SDL_Renderer*>(w.renderer));
  if (w.window) platform_destroy_window(static_cast<SDL_Window*>(w.window));
  w = {};
}

// A hidden host window at the main window's position with its renderer and
// a texture of the display surface's format (RGB24 pixels through an RGB888
// texture, as the main window's).
Error create_window(void* c, const PallowenWindowRequest& q, HostWindowEntry* out) {
  // Bit 0 of the status picks the range of failure sites, and each step adds to it: a texture
  // failure is site 100 with the bit set and 60 without.
  const uint8_t base = q.status & 1 ? 96 : 56;
  char title[128];
  // The title is a view that need not end in a zero, so at most 127 bytes are copied and the
  // terminator is added by hand.
  const size_t n = q.title.size() < sizeof title - 1 ? q.title.size() : sizeof title - 1;
  std::memcpy(title, q.title.data(), n);
  title[n] = 0;
  GfxContext& g = gfx(c);
  int32_t x = 0, y = 0;
  // Without a main window the position stays 0, 0.
  if (g.window) platform_get_window_position(g.window, &x, &y);
  HostWindowEntry w;
  // Each handle is put into w as soon as it exists, so this frees exactly what has been built so
  // far. The caller's entry is written only at the very end, and a failure leaves it unchanged.
  auto fail = [&](uint8_t site) {
    destroy_window(w);
    return sdl(c, -1, site);
  };
  SDL_Window* window = platform_create_window(title, x, y, q.width, q.height, kWindowHidden);
  if (!window) return fail(base);
  w.window = window;
  SDL_Renderer* r = platform_create_renderer(window, -1, 0);
  if (!r) return fail(base + 1);
  w.renderer = r;
  if (platform_set_draw_color(r, 0, 0, 0, 255) < 0) return fail(base + 2);
  if (platform_set_logical_size(r, q.width, q.height) < 0) return fail(base + 3);
  const uint32_t format =
      g.display ? g.display->format->format : static_cast<uint32_t>(SDL_PIXELFORMAT_RGB24);
  SDL_Texture* t = nullptr;
  // RGB24 tries an RGB888 texture first. If that fails, or the display has another format, the
  // next line asks for the display's own format, and only when that fails too is it an error.
  if (format == SDL_PIXELFORMAT_RGB24)
    t = platform_create_texture(r, SDL_PIXELFORMAT_RGB888, kTextureStatic, q.width, q.height);
  if (!t) t = platform_create_texture(r, format, kTextureStatic, q.width, q.height);
  if (!t) return fail(base + 4);
  w.texture = t;
  const CursorService& icons = runtime(c).cursors;
  // The icon is optional: an index out of range or an empty place leaves the window without one
  // and is no failure.
  if (q.icon < icons.icon_count && icons.icon_surfaces && icons.icon_surfaces[q.icon])
    platform_set_window_icon(window, icons.icon_surfaces[q.icon]);
  w.width = static_cast<uint32_t>(q.width);
  w.height = static_cast<uint32_t>(q.height);
  w.id = platform_get_window_id(window);
  *out = w;
  return Error::None;
}

// The main window: its texture from the display surface (RGB24 rows, which
// the texture takes in its own format), then clear, copy and present; the
// sites of the status window's presentation when `alt`.
PallowenPlatformOps platform_ops(PallowenWiring& w) {
  PallowenPlatformOps o;
  o.ctx = &w;
  o.main_update = [](void* c, const PallowenRect& r, const uint8_t* pixels, int32_t pitch,
                     uint8_t alt) {
    GfxContext& g = gfx(c);
    if (!g.texture) return Error::MissingScreenTexture;
    const SDL_Rect q{r.x, r.y, r.w, r.h};
    // Writes only the texture; nothing shows on screen until main_present or main_outline runs.
    return sdl(c, platform_update_texture_rgb24(g.texture, &q, pixels, pitch), alt ? 84 : 78);
  };
  // A failed clear or copy returns before the present, so an incomplete frame is not shown.
  o.main_present = [](void* c, uint8_t alt) {
    GfxContext& g = gfx(c);
    if (!g.texture) return Error::MissingScreenTexture;
    KZ3_TRY(sdl(c, platform_render_clear(g.renderer), alt ? 85 : 79));
    KZ3_TRY(sdl(c, platform_render_copy(g.renderer, g.texture, nullptr, nullptr), alt ? 86 : 80));
    platform_present_frame(g.renderer);
    return Error::None;
  };
  // The rectangle is drawn on the renderer over the copied texture, not into the texture, so the
  // next main_present shows the picture without it.
  o.main_outline = [](void* c, const PallowenRect& r) {
    GfxContext& g = gfx(c);
    if (!g.texture) return Error::MissingScreenTexture;
    const SDL_Rect q{r.x, r.y, r.w, r.h};
    KZ3_TRY(sdl(c, platform_render_clear(g.renderer), 87));
    KZ3_TRY(sdl(c, platform_render_copy(g.renderer, g.texture, nullptr, nullptr), 88));
    KZ3_TRY(sdl(c, platform_set_draw_color(g.renderer, 255, 255, 255, 255), 89));
    KZ3_TRY(sdl(c, platform_render_draw_rect(g.renderer, &q), 90));
    // Clearing uses the current draw colour, so black is put back; otherwise the next clear would
    // paint white.
    KZ3_TRY(sdl(c, platform_set_draw_color(g.renderer, 0, 0, 0, 255), 91));
    platform_present_frame(g.renderer);
    return Error::None;
  };
  o.main_raise = [](void* c) {
    platform_raise_window(gfx(c).window);
    return Error::None;
  };
  // Answers by mouse focus and not keyboard focus: 1 while the pointer's window is the main one.
  o.main_focused = [](void* c) -> Result<uint8_t> {
    return static_cast<uint8_t>(platform_get_mouse_focus() == gfx(c).window);
  };
  o.main_position = [](void* c, int32_t* x, int32_t* y) {
    platform_get_window_position(gfx(c).window, x, y);
    return Error::None;
  };
  o.window_create = create_window;
  o.window_show = [](void*, HostWindowEntry& w, bool show) {
    if (show) platform_show_window(static_cast<SDL_Window*>(w.window));
    else platform_hide_window(static_cast<SDL_Window*>(w.window));
    return Error::None;
  };
  // A null rectangle updates the whole texture, so the surface must hold RGB24 rows for the
  // window's full width and height. Bit 0 of the status selects sites 93 to 95 in place of 66 to
  // 68.
  o.window_update = [](void* c, HostWindowEntry& w, SDL_Surface* s) {
    const uint8_t base = w.status & 1 ? 93 : 66;
    auto* r = static_cast<SDL_Renderer*>(w.renderer);
    KZ3_TRY(sdl(c, platform_update_texture_rgb24(static_cast<SDL_Texture*>(w.texture), nullptr,
                                                 s->pixels, s->pitch),
                base));
    KZ3_TRY(sdl(c, platform_render_clear(r), base + 1));
    KZ3_TRY(sdl(c, platform_render_copy(r, static_cast<SDL_Texture*>(w.texture), nullptr, nullptr),
                base + 2));
    platform_present_frame(r);
    return Error::None;
  };
  o.window_destroy = [](void*, HostWindowEntry& w) { destroy_window(w); };
  return o;
}

PallowenWiring& of(void* ctx) { return *static_cast<PallowenWiring*>(ctx); }

// The menu's records of the two windows from the module's: open, set up
// (the window and its canvas; the canvas is the window's surface), the id.
void sync_menu(PallowenWiring& w) {
  const PallowenScheduleWindow& s = w.driver.schedule;
  PallowenWindow& ms = w.menu.schedule;
  ms.open = s.shown;
  // Both the window and its canvas must be present; with only one of them the menu gets
  // initialised false and a null surface.
  ms.initialised = s.window_present && s.canvas_present;
  // The canvas's number is carried in the pointer field by casts, without looking up a surface
  // here.
  ms.surface = ms.initialised ? reinterpret_cast<void*>(static_cast<uintptr_t>(s.canvas.value)) : nullptr;
  ms.window_id = s.window.id;
  const PallowenStatusWindow& t = w.driver.status;
  PallowenWindow& mt = w.menu.status;
  // Any state other than 0 counts as open, while the schedule window has a plain shown flag.
  mt.open = t.state != 0;
  mt.initialised = t.window_present && t.canvas_present;
  mt.surface = mt.initialised ? reinterpret_cast<void*>(static_cast<uintptr_t>(t.canvas.value)) : nullptr;
  mt.window_id = t.window.id;
}

// The system menu through the module's popup menu slot.
Error system_menu(void* ctx, const MenuTableEntry* table, size_t count, uint8_t* action) {
  PallowenWiring& w = of(ctx);
  PopupMenuItem items[kPallowenMenuEntries];
  // Checked before the loop, since items is a fixed array on the stack and a longer table would
  // write past it.
  if (count > kPallowenMenuEntries) return Error::InvalidArgument;
  for (size_t i = 0; i < count; ++i) {
    const MenuTableEntry& e = table[i];
    // A string_view must not be built from a null pointer, so a missing label or key hint becomes
    // an empty view.
    items[i].label = e.label ? std::string_view(e.label) : std::string_view();
    items[i].shortcut = e.key_hint ? std::string_view(e.key_hint) : std::string_view();
    // Ids start at 1, so the first entry has id 1; the action itself travels in value.
    items[i].id = static_cast<uint32_t>(i + 1);
    items[i].value = e.action;
    items[i].has_value = e.has_action;
  }
  if (!w.driver.slots.menu_hook) return Error::UnboundOperation;
  // The items live only for this call, and the caller's action is written only when the hook
  // succeeds.
  Result<uint8_t> chosen = w.driver.slots.menu_hook(w.exec, w.driver, items, count);
  if (!chosen.ok()) return chosen.error;
  *action = chosen.value;
  return Error::None;
}

// Fills the menu's callbacks so that each request ends in a call on the module's driver, its slots
// or the runtime. Both context pointers are the wiring record, which the lambdas cast back.
void wire_menu(PallowenWiring& w, EngineRuntime& rt) {
  PallowenMenuDriver& m = w.menu;
  m.vm = &rt.memory;
  m.ctx = &w;
  m.gfx = &w;
  m.menu = system_menu;
  m.request = [](void* ctx, uint8_t kind) {
    PallowenCommand c;
    // Kind 12 restarts; every other kind is taken as exit.
    c.type = kind == 12 ? PallowenCommandType::Restart : PallowenCommandType::Exit;
    return pallowen_command(of(ctx).driver, c);
  };
  m.window_request = [](void* ctx, uint8_t kind, PallowenWindow& pw) {
    PallowenWiring& w = of(ctx);
    // The window is told apart by address: the menu's own schedule record means 0 and anything
    // else 1, so a copy of that record would be taken for the status window. Kind 8 passes true
    // and the rest false.
    return pallowen_window_show(w.driver, &pw == &w.menu.schedule ? 0 : 1, kind == 8);
  };
  m.read_schedule = [](void* ctx, PallowenWindow& pw) {
    // A negative scroll becomes 0 before the unsigned cast, which would otherwise turn -1 into
    // 4294967295.
    return pallowen_schedule_open(of(ctx).driver, pw.time_marker,
                                  static_cast<uint32_t>(pw.scroll < 0 ? 0 : pw.scroll));
  };
  m.draw_status_band = [](void* ctx, PallowenWindow&) { return pallowen_status_open(of(ctx).driver); };
  m.schedule_redraw = [](void* ctx) { return pallowen_schedule_window_update(of(ctx).driver); };
  // The byte table the menu passes is not used; the driver alone supplies what is presented.
  m.status_redraw = [](void* ctx, const uint8_t (&)[2][16]) {
    return pallowen_status_present(of(ctx).driver);
  };
  m.hit_test = [](void* ctx, int32_t x, int32_t y) {
    pallowen_hit_test(of(ctx).driver, x, y);
    return Error::None;
  };
  m.scroll = [](void* ctx, uint8_t forward) {
    return pallowen_schedule_scroll(of(ctx).driver, forward);
  };
  m.play = [](void* ctx, const char* name, size_t len) {
    PallowenCommand c;
    c.type = PallowenCommandType::SystemSound;
    c.name = std::string_view(name, len);
    return pallowen_command(of(ctx).driver, c);
  };
  m.confirm_quit = [](void* ctx, uint8_t* answer) {
    *answer = gfx_confirm_quit(gfx(ctx)) ? 1 : 0;
    return Error::None;
  };
  // The answer is written only if the input service is bound and succeeds.
  m.state_query = [](void* ctx, uint32_t query, uint32_t* answer) {
    EngineServiceTable& t = runtime(ctx).services;
    if (!t.input_state) return Error::UnboundOperation;
    Result<uint8_t> held = t.input_state(t.context, query);
    if (!held.ok()) return held.error;
    *answer = held.value;
    return Error::None;
  };
  // The menu's own progress callback is not passed on; the slot gets an empty EffectProgress.
  m.palette_set = [](void* ctx, PallowenMenuDriver&, const uint8_t* source, const uint8_t* list,
                     size_t count, uint32_t fade_ms, bool (*)(PallowenMenuDriver&)) {
    PallowenWiring& w = of(ctx);
    if (!w.driver.slots.palette_set) return Error::UnboundOperation;
    return w.driver.slots.palette_set(w.exec, w.driver, source, list, static_cast<uint32_t>(count),
                                      fade_ms, EffectProgress{});
  };
  // Copied once here; sync_menu refreshes the ids of the other two windows but not this one.
  m.main_window_id = rt.engine->gfx.window_id;
}

// Builds the record, fills the executor, then initialises the driver with it, and lastly ties in
// the VM hooks and the menu. No window or sheet is opened yet; that is left to start.
Error construct(EngineModuleContext& c) {
  GameDriverState& d = c.state;
  Engine& e = c.engine;
  EngineRuntime& rt = c.rt;
  // Placement new in the payload allocates nothing, which is why release runs the destructor by
  // hand.
  PallowenWiring& w = *new (d.payload) PallowenWiring();
  w.rt = &rt;
  PallowenExecutor& x = w.exec;
  x.gfx = &e.gfx;
  x.text = &rt.fonts;
  x.anim = &rt.anim;
  x.audio = audio_ops(w);
  x.platform = platform_ops(w);
  x.diag = platform_game_diag_hook(rt.platform);
  x.movies.ctx = &w;
  x.movies.open = [](void* ctx, std::string_view name, LoadedFile* out) {
    return vm_asset_open(runtime(ctx).assets, AssetType::Movie, name, out);
  };
  // Files go back through the VM's service table, read at the time of the call, so the service may
  // be bound after this point.
  x.movies.release = [](void* ctx, LoadedFile& f) {
    GameVmState& vm = *runtime(ctx).vm;
    if (!vm.services.release_file) return Error::UnboundOperation;
    return vm.services.release_file(vm.service_context, f);
  };
  pallowen_driver_init(w.driver, e.allocator, &rt.services, &x);
  // The driver gets the address and not the value, so it sees later changes to slot 0's zoom and
  // relies on the slot staying where it is. These fields are set after pallowen_driver_init so
  // that it cannot overwrite them.
  w.driver.band_offset = &e.gfx.slots[0].zoom.y;
  w.driver.save = &rt.save;
  w.driver.text_scale = rt.fonts.text_scale;
  w.driver.draw_text = pallowen_draw_text;
  w.driver.glyph_ctx = &rt.fonts;
  w.driver.draw_glyph = font_draw_glyph_hook;
  // Adapts the font hook's pair of error and advance to a Result; the last argument is not used.
  w.driver.glyph_advance = [](void* ctx, uint32_t code, uint32_t) -> Result<uint32_t> {
    const GlyphAdvance a = font_glyph_advance_hook(ctx, code);
    if (a.error != Error::None) return a.error;
    return a.advance;
  };
  w.vm.context = &w;
  w.vm.text_output = [](void* ctx, std::string_view text) {
    return pallowen_draw_text(static_cast<PallowenWiring*>(ctx)->driver, text);
  };
  w.vm.statement_exec = [](void* ctx, uint8_t kind, VmParams& p) {
    return pallowen_exec_statement(static_cast<PallowenWiring*>(ctx)->driver, kind, p);
  };
  w.vm.fault = [](void* ctx, uint32_t kind, uint8_t) {
    return pallowen_report(static_cast<PallowenWiring*>(ctx)->driver, static_cast<uint16_t>(kind), {});
  };
  w.vm.menu_prepare = [](void* ctx) {
    return pallowen_status_window_update(static_cast<PallowenWiring*>(ctx)->driver);
  };
  w.vm.text_clear = [](void* ctx) {
    return pallowen_clear_text_window(static_cast<PallowenWiring*>(ctx)->driver);
  };
  w.vm.commit_message = [](void* ctx) {
    return pallowen_commit_message(static_cast<PallowenWiring*>(ctx)->driver);
  };
  w.vm.clock_tick = [](void* ctx) { return pallowen_clock_tick(static_cast<PallowenWiring*>(ctx)->driver); };
  w.vm.load_gpx = [](void* ctx) { return pallowen_update_events(static_cast<PallowenWiring*>(ctx)->driver); };
  // The link, the hooks and the driver are members of one record, so the pointers between them
  // last as long as it does.
  w.link.vm = rt.vm;
  w.link.pallowen = &w.vm;
  w.driver.vm_link = &w.link;
  wire_menu(w, rt);
  // Set once everything above is wired, because the public hooks take a null payload to mean that
  // the game is not constructed.
  d.driver_payload = &w.driver;
  d.driver_tag = static_cast<uint8_t>(rt.descriptor->driver);
  return Error::None;
}

Error start(EngineModuleContext& c) {
  PallowenWiring& w = wiring(c.state);
  // The error is held until sync_menu has run, so the menu's records match the windows that were
  // opened even when the sheets failed.
  const Error e = pallowen_start_sheets(w.driver);
  sync_menu(w);
  KZ3_TRY(e);
  KZ3_TRY(pallowen_start_volumes(w.driver));
  return pallowen_start_frames(w.driver);
}

// The executor is released while the record is still alive, because it is a member and its
// callbacks point back into the record. The payload's memory itself is not freed here.
Error release(EngineModuleContext& c) {
  PallowenWiring& w = wiring(c.state);
  pallowen_executor_release(w.exec);
  w.~PallowenWiring();
  return Error::None;
}

}  // namespace

InputEventAnswer pallowen_event_hook(GameDriverState& d, const SDL_Event& e) {
  if (!d.driver_payload) return {};
  PallowenWiring& w = wiring(d);
  // The menu works on copies of the window state, and the game may have opened or closed a window
  // since the last event, so they are refreshed before each one.
  sync_menu(w);
  return menu_event_pallowen(w.menu, e);
}

GameMenuAnswer pallowen_game_menu(GameDriverState& d) {
  // Reported as an error here, where pallowen_event_hook returns an empty answer in the same case.
  if (!d.driver_payload) return {Error::GameNotConstructed, 0};
  PallowenWiring& w = wiring(d);
  sync_menu(w);
  return menu_game_pallowen(w.menu);
}

void pallowen_settings_mirror(GameDriverState& d) {
  if (!d.driver_payload) return;
  PallowenWiring& w = wiring(d);
  if (w.rt) menu_settings_mirror_pallowen(w.mirror, w.rt->fonts);
}

namespace {

// The pointers refer to values inside the same record, so a plain copy of it would still point at
// the original.
void snapshot(EngineRuntime& rt, SnapshotTraceRecord& r) {
  pallowen_snapshot(rt.memory, r.menu_ui_value, r.pallowen_value);
  r.menu_ui = &r.menu_ui_value;
  r.pallowen = &r.pallowen_value;
}

}  // namespace

// The third place is null, as this game supplies no function for it. The extern gives the row
// external linkage, which a namespace-scope const lacks by default.
extern const GameModuleRow kPallowenModule = {construct, start, nullptr, release, snapshot};

}  // namespace kz3
