// games/ivra/engine_ivra.cpp: ivra's wiring row: the module state over the
// Engine's graphics, animation, audio, fonts, cursors, input, files and
// settings writer; the driver record the System and Util calls receive; the
// text handler and the update the VM reaches through it; the menu bar's
// event state and the game menu; the start action; the animation, overlay
// and present hooks; and the release.

#include <new>

#include "assets/arc/archive.h"
#include "assets/asset.h"
#include "audio/audio_interface.h"
#include "config/config.h"
#include "config/ini_save.h"
#include "core/ascii.h"
#include "files/file.h"
#include "games/ivra/ivra.h"
#include "games/ivra/ivra_movie.h"
#include "games/ivra/ivra_private.h"
#include "gfx/engine_command.h"
#include "platform/platform.h"
#include "runtime/engine_runtime.h"
#include "system/sys.h"
#include "text/text_output.h"
#include "ui/input.h"
#include "ui/menu.h"

namespace kz3 {
namespace {

constexpr int32_t kTextureStreaming = 1;  // SDL_TEXTUREACCESS_STREAMING
constexpr uint8_t kSoundEffect = 1;       // the audio loader's kinds
// These are channel numbers, not loader kinds: the voice plays as kind 3 on channel 4, the sound
// effect as kind 1 on channel 3.
constexpr uint32_t kVoiceChannel = 4, kSoundChannel = 3;
constexpr int32_t kSilent = -5000;
constexpr int32_t kFadeOutMs = 3000;

// Everything the game keeps between calls, built in place inside the driver state's payload. Its
// parts hold pointers to each other and serve as callback contexts, so it must not be copied or
// moved after construct.
struct IvraWiring {
  IvraDriver driver{};
  IvraState state{};
  VmDriverLink link{};
  TextHandlerTable text{};
  IvraUpdateState update{};
  IvraMenuDriver menu{};
  IvraEventState events{};
  uint8_t click_latch = 0;
  EngineRuntime* rt = nullptr;
  GameDriverState* driver_state = nullptr;
};
// The record is placed in a fixed byte buffer, so outgrowing it has to stop the build instead of
// overwriting what follows.
static_assert(sizeof(IvraWiring) <= kVariantPayloadBytes);
static_assert(alignof(IvraWiring) <= 16);

// Reinterprets the payload without a check, so it holds only once construct has run. Entry points
// that may come earlier go through bound.
IvraWiring& wiring(GameDriverState& d) { return *reinterpret_cast<IvraWiring*>(d.payload); }
IvraWiring* bound(GameDriverState& d) {
  // construct stores the address of this very driver member and release clears it, so a null or a
  // different address means that no ivra record lives in the payload.
  if (!d.driver_payload || &wiring(d).driver != d.driver_payload) return nullptr;
  return &wiring(d);
}
// The callbacks wired here with the record as context get it back through this cast. The animation
// hooks are different: their context is the IvraState.
IvraWiring& w_of(void* ctx) { return *static_cast<IvraWiring*>(ctx); }
EngineRuntime& rt_of(void* ctx) { return *w_of(ctx).rt; }
Engine& engine_of(void* ctx) { return *rt_of(ctx).engine; }
AudioInterface& audio_of(void* ctx) { return engine_of(ctx).audio; }

uint32_t font_weight(EngineRuntime& rt) {
  const Result<uint16_t> w = vm_sysvar_read(rt.memory, SysVar::FontWeight);
  // A failed read of the system variable falls back to weight 0 instead of failing the font call.
  return w.ok() ? w.value : 0;
}

// --- The engine operations of the module ------------------------------------------

Error read_game_file(void* ctx, std::string_view name, OwnedBytes* out, bool* found) {
  EngineRuntime& rt = rt_of(ctx);
  *found = false;
  // A name that leads out of the game folder is not there.
  Result<OwnedBytes> path = asset_resolve_path(rt.assets, name);
  if (!path.ok()) return path.error;
  // An empty path is not an error: the caller gets None with found still false. A path that
  // resolves but cannot be read does return an error, and out is written only on success.
  if (path.value.empty()) return Error::None;
  Result<OwnedBytes> bytes = file_read(rt.files, path.value.text());
  if (!bytes.ok()) return bytes.error;
  *out = std::move(bytes.value);
  *found = true;
  return Error::None;
}

// A picture asset decoded through the engine's own services.
Error load_picture(void* ctx, std::string_view name, CgRef* image) {
  EngineRuntime& rt = rt_of(ctx);
  *image = CgRef{};
  LoadedFile f;
  if (const Error e = engine_service_asset_load(&rt, name, &f); e != Error::None) return e;
  // A missing picture is reported as success with an empty image, so callers must look at the
  // image as well as the error.
  if (!f.found) return Error::None;
  if (!f.data) return Error::InvalidAssetHandle;
  Result<CgRef> decoded = cg_load_from_asset(rt.assets, *f.data);
  // The archive data is released before the decode result is looked at, so a failed decode does
  // not leak it. If both fail, the decode error is the one returned.
  const Error released = archive_data_release(f.data);
  if (!decoded.ok()) return decoded.error;
  *image = std::move(decoded.value);
  return released;
}

// Fills the table of calls the game code makes into the engine. The lambdas capture nothing and so
// become plain function pointers; each finds its engine through ctx, which must outlive the table.
IvraEngineOps engine_ops(IvraWiring& w) {
  IvraEngineOps o;
  o.ctx = &w;
  o.frame = [](void* c) {
    EngineRuntime& rt = rt_of(c);
    // The VM pointer is looked up on each call, so a VM attached after construction is found.
    return rt.vm ? sys_engine_frame(*rt.vm) : Error::UnboundOperation;
  };
  o.sleep = [](void* c, uint32_t ms) {
    const AudioPlatformServices& p = audio_of(c).platform;
    // Without a platform sleep this returns at once and reports nothing, whereas a missing pump is
    // an error.
    if (p.sleep) (void)p.sleep(p.ctx, ms);
  };
  o.ticks = [](void* c) {
    const AudioPlatformServices& p = audio_of(c).platform;
    // Falls back to the platform clock when the audio services bring none, so there is a time to
    // return either way.
    return p.ticks ? p.ticks(p.ctx) : platform_get_ticks();
  };
  o.text_input = [](void* c, bool on) { (void)engine_text_input(&rt_of(c), on); };
  o.voice_play = [](void* c, std::string_view name) {
    return audio_channel_play(audio_of(c), 3, kVoiceChannel, name, 0);
  };
  o.channel_active = [](void* c, uint32_t channel) -> Result<uint8_t> {
    EngineServiceTable& t = rt_of(c).services;
    if (!t.channel_active) return Error::UnboundOperation;
    return t.channel_active(t.context, channel);
  };
  o.font_mark = [](void* c, IvraFontMark* out) {
    EngineRuntime& rt = rt_of(c);
    // Together with font_restore this brackets a temporary font change: the mark is taken, another
    // size is selected, and the marked one is asked for again.
    out->loaded = rt.fonts.current_valid;
    out->index = rt.fonts.current;
    out->size = rt.fonts.current_size;
    out->style = font_weight(rt);
    return Error::None;
  };
  o.font_select = [](void* c, uint32_t size) {
    EngineRuntime& rt = rt_of(c);
    return font_get(rt.fonts, size, font_weight(rt));
  };
  o.font_restore = [](void* c, const IvraFontMark& m) {
    // The font is requested again by size and style, not by index, and with the marked style even
    // if the weight variable has changed since. With no font loaded at the mark, the current one
    // stays.
    if (m.loaded) (void)font_get(rt_of(c).fonts, m.size, m.style);
  };
  o.cursor_set = [](void*, void* handle) { platform_set_cursor(static_cast<FacadeCursor*>(handle)); };
  o.cursor_show = [](void*, int32_t value) { return platform_show_cursor(value); };
  o.cursor_create = [](void*, SDL_Surface* surface, int32_t hx, int32_t hy) -> void* {
    return platform_create_color_cursor(surface, hx, hy);
  };
  o.cursor_free = [](void*, void* handle) { platform_free_cursor(static_cast<FacadeCursor*>(handle)); };
  o.read_game_file = read_game_file;
  o.channel_volume = [](void* c, uint32_t channel, int32_t level) {
    return audio_channel_set_volume(audio_of(c), channel, level);
  };
  o.se_stop = [](void* c, uint32_t n) { return audio_se_stop(audio_of(c), n); };
  o.se_fade_out = [](void* c, uint32_t channel) {
    AudioInterface& a = audio_of(c);
    const Result<bool> playing = audio_channel_playing(a, channel);
    if (!playing.ok()) return playing.error;
    // An idle channel counts as already faded, so no fade is started on it and the call succeeds.
    if (!playing.value) return Error::None;
    return audio_channel_volume_fade(a, channel, kSilent, kFadeOutMs, 1, 0);
  };
  o.se_invalid = [](void* c, uint32_t n) { audio_se_play_warn(audio_of(c), n); };
  o.skip_query = [](void* c, bool* skip) {
    *skip = engine_of(c).skip_flag != 0;
    return Error::None;
  };
  o.pointer = [](void* c, int32_t* x, int32_t* y) {
    return engine_service_mouse_position(&rt_of(c), x, y);
  };
  o.sound = [](void* c, std::string_view name) {
    return audio_channel_play(audio_of(c), kSoundEffect, kSoundChannel, name, 0);
  };
  o.button = [](void* c, uint32_t n) { return engine_service_input_state(&rt_of(c), n); };
  o.pump = [](void* c) {
    const AudioPlatformServices& p = audio_of(c).platform;
    return p.pump ? p.pump(p.ctx) : Error::UnboundOperation;
  };
  o.warp = [](void* c, int32_t x, int32_t y) {
    // The coordinates travel in the command's unsigned words; a negative one keeps its bits, -1
    // becoming 0xFFFFFFFF.
    return ivra_engine_command(w_of(c).state, EngineCommandKind::WarpPointer, uint32_t(x),
                               uint32_t(y));
  };
  // The host feeds no input queue of its own to this engine: there is
  // nothing the host can move past while a button is waited on.
  o.host_input_check = [](void*, uint32_t) { return Error::None; };
  o.request_exit = [](void* c) {
    Engine& e = engine_of(c);
    // This never returns None: after a successful exit hook, or with no hook, the answer is
    // ExitRequested, which unwinds the callers like an error. A failing hook passes on its own
    // error.
    if (!e.exit_hook.fn) return Error::ExitRequested;
    const Error r = e.exit_hook.fn(e.exit_hook.ctx, 0);
    return r == Error::None ? Error::ExitRequested : r;
  };
  o.load_picture = load_picture;
  o.texture_create = [](void* c) -> void* {
    // Format and access must match texture_upload, which writes 24-bit RGB rows into this texture.
    return platform_create_texture(engine_of(c).gfx.renderer, SDL_PIXELFORMAT_RGB24,
                                   kTextureStreaming, kIvraScreenW, kIvraScreenH);
  };
  o.texture_free = [](void*, void* t) { platform_destroy_texture(static_cast<SDL_Texture*>(t)); };
  o.channel_play = [](void* c, uint32_t channel, uint8_t kind, std::string_view name) {
    return audio_channel_play(audio_of(c), kind, channel, name, 0);
  };
  o.channel_stop = [](void* c, uint32_t channel) { return audio_channel_stop(audio_of(c), channel); };
  o.save_settings = [](void* c, const std::array<uint8_t, 6>& values) {
    EngineRuntime& rt = rt_of(c);
    // The context is built anew for each save, so the settings are written against the engine
    // options of that moment.
    IniSaveContext ini{rt.allocator, rt.engine->options, &rt.files, nullptr};
    return ini_save_settings(ini, values);
  };
  o.set_mes = [](void* c, std::string_view name) {
    EngineRuntime& rt = rt_of(c);
    return rt.vm ? vm_set_mes_name(*rt.vm, name) : Error::UnboundOperation;
  };
  o.texture_upload = [](void*, void* t, SDL_Surface* s) {
    // The null rectangle means the whole texture. The surface's own pitch is passed because its
    // rows may be padded beyond 3 bytes a pixel.
    return platform_update_texture_rgb24(static_cast<SDL_Texture*>(t), nullptr, s->pixels, s->pitch);
  };
  o.texture_render = [](void* c, void* t) {
    return platform_render_copy(engine_of(c).gfx.renderer, static_cast<SDL_Texture*>(t), nullptr,
                                nullptr);
  };
  return o;
}

// --- The text handler and the update -------------------------------------------------

Error glyph_draw(void* ctx, int32_t x, int32_t y, uint32_t row, uint32_t cp) {
  return ivra_draw_glyph(w_of(ctx).state, x, y, row, cp);
}
Error wiring_measure(void* ctx, uint32_t cp, uint32_t* width) {
  return font_measure_hook(&rt_of(ctx).fonts, cp, width);
}

Error draw_text(void* ctx, void*, std::string_view text, uint8_t text_kind, uint8_t prefixed) {
  EngineRuntime& rt = rt_of(ctx);
  TextDriver td = text_driver_with_fonts(rt.draw_state, rt.fonts, rt.memory);
  // The text driver is rebuilt on each call over the engine's fonts, then its glyph calls are
  // replaced so that characters are drawn by the game's own routine while widths still come from
  // the font code.
  td.glyphs = {ctx, glyph_draw, wiring_measure};
  // The kind is reduced to whether it is 1; 0, 2 and higher values are treated alike.
  return text_hook_draw_ivra(td, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                             text_kind == 1, prefixed != 0);
}

Error update(void* ctx, VmParams& params, uint32_t value) {
  // The VM's value is the sub-command and goes first here, ahead of the parameters.
  return ivra_hook_dispatch(w_of(ctx).state, value, params);
}

// --- The menu bar and the game menu ---------------------------------------------------

Error menu_cursor_reset(void* ctx) { return ivra_cursor_reset(w_of(ctx).state); }
Error menu_show(void* ctx, Menu& m) {
  IvraWiring& w = w_of(ctx);
  return menu_open_game_menu(*w.driver_state, w.rt->popup, m);
}
Error event_pointer(void* ctx, int32_t* x, int32_t* y) {
  return engine_service_mouse_position(w_of(ctx).rt, x, y);
}
// The bar is drawn with its hovered item when the screen is next presented.
Error event_redraw(void* ctx) {
  IvraWiring& w = w_of(ctx);
  const int32_t h = w.events.highlighted;
  // Only items 0 to 4 count as hits. A highlight of -1 or of 5 and up becomes kIvraNoHit, since a
  // plain cast would turn -1 into 65535.
  w.state.bar.hovered = h >= 0 && h <= 4 ? uint16_t(h) : kIvraNoHit;
  ivra_mark_screen(w.state);
  return Error::None;
}
Error event_enter(void* ctx, int32_t, int32_t, uint8_t* shown) {
  bool entered = false;
  // shown is written even when the call fails, so the caller is not left with a stale value.
  const Error e = ivra_menu_bar_enter(w_of(ctx).state, &entered);
  *shown = entered ? 1 : 0;
  return e;
}

// --- The hooks of the graphics context ----------------------------------------------------

Error overlay_update_hook(void* ctx) { return ivra_overlay_update(w_of(ctx).state); }
Error present_hook(void* ctx) { return ivra_present_hook(w_of(ctx).state); }

// --- The row ---------------------------------------------------------------------------

Error construct(EngineModuleContext& c) {
  GameDriverState& d = c.state;
  Engine& e = c.engine;
  EngineRuntime& rt = c.rt;
  // A layout that is not set yet passes; only one that belongs to another game is refused. Both
  // checks come before the payload is touched, so a refusal leaves it as it was.
  if (rt.memory.layout && rt.memory.layout->game != GameId::Ivra) return Error::IncompatibleGameState;
  if (d.game != GameId::Ivra) return Error::IncompatibleDriverState;
  // Placement new starts the record's lifetime inside the payload. Nothing frees it by itself, so
  // release has to call the destructor by hand.
  IvraWiring& w = *new (d.payload) IvraWiring();
  w.rt = &rt;
  w.driver_state = &d;
  IvraState& s = w.state;
  s.allocator = e.allocator;
  s.services = &rt.services;
  s.gfx = &e.gfx;
  s.anim = &rt.anim;
  s.memory = &rt.memory;
  s.backlog = &rt.backlog;
  s.log = e.output;
  s.settings = e.options;
  // The table keeps the record's address and reaches the engine through w.rt, which is why rt is
  // set first.
  s.ops = engine_ops(w);
  ivra_movie_ops_over_engine(e, s.movie.ops);
  // The context here is the font store itself, as the font hooks expect, unlike in draw_text,
  // where it is the record and wiring_measure translates.
  s.glyphs = {&rt.fonts, font_draw_glyph_hook, font_measure_hook};
  if (e.options && !e.options->executable_path.empty())
    s.executable = ascii_before_nul(e.options->executable_path.text());
  s.saves = &rt.save;
  // The latch lives in the record and the state only points at it, so ivra_clear_clicks resets the
  // same byte the game code sees.
  s.click_latch = &w.click_latch;

  IvraDriver& drv = w.driver;
  drv.services = &rt.services;
  drv.vm_link = &w.link;
  drv.state = &s;
  drv.saves = &rt.save;
  w.text.context = &w;
  w.text.draw_text = draw_text;
  w.update = {&w, update};
  // The link is how the VM reaches the game: it leads to the text table and the update entry, both
  // of which carry the record as context. The VM pointer is taken as it stands at construction.
  w.link.vm = rt.vm;
  w.link.menu = &rt.menu;
  w.link.text = &w.text;
  w.link.ivra = &w.update;

  IvraMenuDriver& m = w.menu;
  // Despite its name this field receives the VM's memory, not the VM.
  m.vm = &rt.memory;
  m.allocator = e.allocator;
  m.menu_available = 1;
  m.ready[0] = m.ready[1] = 1;
  // The menu gets pointers to the state's pending command and its flag, so both sides share one
  // copy.
  m.pending = &s.pending_command;
  m.pending_flag = &s.pending;
  m.ctx = &w;
  m.show = menu_show;
  m.show_enabled = 1;
  m.cursor_reset = menu_cursor_reset;
  IvraEventState& ev = w.events;
  ev.menu = &m;
  ev.ctx = &w;
  ev.pointer = event_pointer;
  ev.redraw = event_redraw;
  ev.skip_cursor_update = event_enter;
  ev.allocator = e.allocator;
  // Typed text goes to the driver record (ivra_event_hook), not to a text
  // target of the menu's.

  d.driver_payload = &drv;
  d.driver_tag = static_cast<uint8_t>(DriverKind::Ivra);
  return Error::None;
}

// Sub-command 0 with no parameters, once; then the text colours.
Error start(EngineModuleContext& c) {
  IvraWiring* w = bound(c.state);
  if (!w) return Error::GameNotConstructed;
  VmParams none;
  // A failing sub-command ends the start here, before the text colours are sent.
  if (const Error e = ivra_hook_dispatch(w->state, 0, none); e != Error::None) return e;
  return sys_command(c.rt.services, engine_command_default_text_colours());
}

Error install_hooks(EngineModuleContext& c) {
  IvraWiring* w = bound(c.state);
  if (!w) return Error::GameNotConstructed;
  AnimHooks& h = c.rt.anim.hooks;
  // The animation hooks get the state and the graphics hooks below get the whole record. Each
  // callback casts to its own type, so the two contexts must not be swapped.
  h.ctx = &w->state;
  h.draw_call = ivra_anim_hook_fn;
  h.skip_query = ivra_flag_query;
  GfxContext& g = c.engine.gfx;
  g.update_hook = {w, overlay_update_hook, 1};
  g.present_hook = {w, present_hook, 1};
  return Error::None;
}

Error release(EngineModuleContext& c) {
  IvraWiring& w = wiring(c.state);
  AnimHooks& h = c.rt.anim.hooks;
  // Hooks are taken down only if they are still this game's, so any installed since by other code
  // survive. This comes first because they point into the record destroyed below.
  if (h.ctx == &w.state) h = AnimHooks{};
  GfxContext& g = c.engine.gfx;
  if (g.update_hook.fn == overlay_update_hook) g.update_hook = {};
  if (g.present_hook.fn == present_hook) g.present_hook = {};
  IvraState& s = w.state;
  // The engine's own cursor comes back before the game's are freed.
  if (s.cursors.ready && c.rt.cursors.default_cursor) platform_set_cursor(c.rt.cursors.default_cursor);
  // Overlay and state are released while the operations and engine pointers in the record still
  // work; the destructor must come after both.
  ivra_overlay_release(s);
  ivra_state_release(s);
  w.~IvraWiring();
  // From here on bound returns null, so late events and menu queries get an error instead of
  // reaching the destroyed record.
  c.state.driver_payload = nullptr;
  return Error::None;
}

}  // namespace

InputEventAnswer ivra_event_hook(GameDriverState& d, const SDL_Event& e) {
  IvraWiring* w = bound(d);
  if (!w) return {Error::GameNotConstructed, 0};
  if (const TextEventView text = input_text_event_view(e); text.kind == TextEventKind::Commit) {
    // A commit carrying an error ends the event here. A good one is stored with the driver, and
    // the event then still goes on to the menu bar.
    if (text.error != Error::None) return {text.error, 0};
    if (const Error err = ivra_collect_text(w->driver, d.allocator, text.text); err != Error::None)
      return {err, 0};
  }
  IvraEventState& ev = w->events;
  // The bar's state is the module's: it may have been left by the update,
  // the game menu or the settings screen since the last event.
  ev.bar_shown = w->state.bar.mode;
  return menu_event_ivra(ev, e);
}

GameMenuAnswer ivra_game_menu(GameDriverState& d) {
  IvraWiring* w = bound(d);
  if (!w) return {Error::GameNotConstructed, 0};
  // Copied afresh on each call, so the game menu follows the settings screen's busy state without
  // being told of changes.
  w->menu.suppressed = w->state.settings_screen.busy;
  return menu_game_ivra(w->menu);
}

void ivra_clear_clicks(GameDriverState& d) {
  // With no ivra record in the payload this does nothing and reports nothing.
  if (IvraWiring* w = bound(d)) w->click_latch = 0;
}

namespace {

void snapshot(EngineRuntime& rt, SnapshotTraceRecord& r) {
  // Tracing must not fail the run, so a missing engine, driver state or record just leaves the
  // trace record without ivra data.
  if (!rt.engine || !rt.engine->driver_state) return;
  const IvraWiring* w = bound(*rt.engine->driver_state);
  if (!w) return;
  ivra_snapshot(w->state, r.ivra_value);
  // The pointer refers to storage inside r itself, so a copy of r would still point at the
  // original.
  r.ivra = &r.ivra_value;
}

// The campaign trace's own System calls of the game.
bool trace_calls(GameHookTag tag, uint32_t n) {
  if (tag != GameHookTag::System) return false;
  return n == 8 || n == 10 || n == 11 || n == 12 || n == 22 || n == 23 || n == 24;
}

}  // namespace

// The entries are matched by position. construct has to come before start and install_hooks, which
// both refuse an unbound state, and release undoes construct and the hooks.
extern const GameModuleRow kIvraModule = {construct, start,    install_hooks,
                                          release,   snapshot, trace_calls};

}  // namespace kz3
