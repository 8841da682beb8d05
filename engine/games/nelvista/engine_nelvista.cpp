// games/nelvista/engine_nelvista.cpp: the wiring row of nelvista: the driver record with
// its executor over the Engine's graphics, animation, audio, cursor,
// platform and quit services, the text handler of its TXT statements, the
// start action, the typed-text feed and the release.
#include <SDL_surface.h>

#include <new>

#include "audio/audio_diag.h"
#include "audio/audio_interface.h"
#include "core/diag_game.h"
#include "platform/platform.h"
#include "runtime/engine_runtime.h"
#include "text/text.h"
#include "text/text_output.h"
#include "games/nelvista/nelvista_private.h"

namespace kz3 {
namespace {

// What set-up keeps in the state's payload for the game: the record (made
// by its constructor), the executor it points at, the cursor mode word and
// the VM's link to the text handler.
struct NelvistaWiring {
  NelvistaDriver* driver = nullptr;
  EngineRuntime* rt = nullptr;
  NelvistaExecutor exec{};
  uint32_t cursor_mode = 0;
  TextHandlerTable text{};
  VmDriverLink link{};
};
// The wiring is built in place inside the state's payload bytes, so a field that makes it too
// large or too strictly aligned has to fail at compile time.
static_assert(sizeof(NelvistaWiring) <= kVariantPayloadBytes);
static_assert(alignof(NelvistaWiring) <= 16);

// Valid once construct has built the wiring in the payload and until release ends it.
NelvistaWiring& wiring(GameDriverState& d) {
  return *reinterpret_cast<NelvistaWiring*>(d.payload);
}
AudioInterface& audio_of(void* ctx) { return *static_cast<AudioInterface*>(ctx); }
EngineRuntime& rt_of(void* ctx) { return *static_cast<EngineRuntime*>(ctx); }

// The lambdas capture nothing, so they convert to plain function pointers, and the audio front end
// travels in ctx. It must outlive the returned table.
NelvistaAudioOps audio_ops(AudioInterface& a) {
  NelvistaAudioOps o;
  o.ctx = &a;
  o.play = [](void* c, uint8_t kind, uint32_t ch, std::string_view name) {
    return audio_channel_play(audio_of(c), kind, ch, name, 0);
  };
  o.se_stop = [](void* c, uint32_t n) { return audio_se_stop(audio_of(c), n); };
  // The fade time is unsigned here but signed in the audio call, so longer times are capped at
  // INT32_MAX and do not turn negative.
  o.volume_fade = [](void* c, uint32_t ch, int32_t level, uint32_t ms, uint8_t a, uint8_t b) {
    return audio_channel_volume_fade(audio_of(c), ch, level,
                                     static_cast<int32_t>(ms > INT32_MAX ? INT32_MAX : ms), a, b);
  };
  // Answers success whether or not a diagnostic sink is set, so a bad channel number is only
  // reported and does not stop the script.
  o.warn = [](void* c, uint8_t type, uint32_t channel) {
    AudioInterface& a = audio_of(c);
    const auto site = static_cast<uint8_t>(type == 0 ? AudioDiagSite::SeFade : AudioDiagSite::VoicePlay);
    if (a.diag) a.diag(a.diag_ctx, AudioDiagRecord{channel, nullptr, 0, site, type});
    return Error::None;
  };
  return o;
}

Error quit(void* ctx, uint32_t value) {
  const ExitHook& h = *static_cast<const ExitHook*>(ctx);
  // With no exit hook the answer is None, which the quit service reads as permission to quit.
  return h.fn ? h.fn(h.ctx, value) : Error::None;
}

uint8_t state_query(void* ctx) { return sys_hook_state_query(*static_cast<PlatformContext*>(ctx)); }

// --- TXT: the game's glyph tables or the engine's font -------------------------

Error text_request(void* ctx, uint8_t kind, uint32_t value) {
  NelvistaDriver& d = *static_cast<NelvistaDriver*>(ctx);
  NelvistaRequest r;
  if (kind == 0) {
    r.type = nreq::Diagnostic;
    r.diag.payload.put_u32(0, value);
  } else {
    r.type = nreq::SlotDirty;
    r.number = value;
  }
  return nelvista_run(d, r);
}

Error text_surface_get(void* ctx, uint32_t surface, TextPixelAccess* out) {
  NelvistaDriver& d = *static_cast<NelvistaDriver*>(ctx);
  const NelvistaSurfaceView v = nelvista_surface_get(*d.exec_context, d, surface, false);
  if (v.error != Error::None) return v.error;
  *out = {v.view.pixels, v.view.pitch, v.view.width, v.view.height, v.view.bpp, v.surface};
  return Error::None;
}
// Fills in the surface pointer alone; the pixel fields and the slot number stay at their defaults.
NelvistaSurfaceView view_of(const TextPixelAccess& a) {
  NelvistaSurfaceView v;
  v.surface = static_cast<SDL_Surface*>(a.handle);
  return v;
}
bool text_must_lock(void*, const TextPixelAccess& a) { return nelvista_flag_bit(view_of(a)); }
Error text_lock(void* ctx, const TextPixelAccess& a) {
  NelvistaDriver& d = *static_cast<NelvistaDriver*>(ctx);
  NelvistaSurfaceView v = view_of(a);
  return nelvista_surface_lock(*d.exec_context, d, v, 1);
}
void text_unlock(void* ctx, const TextPixelAccess& a) {
  NelvistaDriver& d = *static_cast<NelvistaDriver*>(ctx);
  nelvista_surface_unlock(*d.exec_context, d, view_of(a));
}

// The payload is the NelvistaDriver, handed on as the context of the request and surface hooks,
// which cast it back. The TextDriver is built anew for each string, so it picks up the current
// font size.
Error draw_vm_string(void* ctx, void* payload, std::string_view text) {
  EngineRuntime& rt = rt_of(ctx);
  if (!payload) return Error::GameNotConstructed;
  TextDriver t;
  t.state = &rt.draw_state;
  t.draw_vm_text = vm_draw_text;
  t.font_size = rt.fonts.current_size;
  t.glyphs = {&rt.fonts, font_draw_glyph_hook, font_measure_hook};
  t.vm = &rt.memory;
  t.request_ctx = payload;
  t.request = text_request;
  t.surfaces = {payload, text_surface_get, text_must_lock, text_lock, text_unlock};
  t.hang = 1;
  return text_hook_draw_vm_string(t, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// --- The row ------------------------------------------------------------------------

Error construct(EngineModuleContext& c) {
  GameDriverState& d = c.state;
  Engine& e = c.engine;
  EngineRuntime& rt = c.rt;
  // Built in place, so the addresses of exec, link, text and cursor_mode taken below stay good
  // only while the state itself does not move.
  NelvistaWiring& w = *new (d.payload) NelvistaWiring();
  w.rt = &rt;
  w.exec.gfx = &e.gfx;
  w.exec.anim = &rt.anim;
  w.exec.cursor = {&rt, engine_cursor_load, &w.cursor_mode};
  w.exec.audio = audio_ops(e.audio);
  w.exec.platform = {&rt, engine_text_input, engine_screen_copy, engine_screen_present};
  w.exec.diag = platform_game_diag_hook(rt.platform);
  w.exec.quit = {&rt.platform.exit_hook, quit};
  w.text.context = &rt;
  w.text.draw_vm_string = draw_vm_string;
  w.link.vm = rt.vm;
  w.link.text = &w.text;
  NelvistaDriverInit init;
  init.services = &rt.services;
  init.vm_link = &w.link;
  init.save_backend = &rt.save;
  init.exec_context = &w.exec;
  init.backlog_ring = &rt.backlog;
  init.backlog_log = e.output;
  init.query_ctx = &rt.platform;
  init.state_query = state_query;
  Result<NelvistaDriver*> made = nelvista_driver_create(e.allocator, init);
  // On failure the driver pointer stays null, which start and the event hooks test for.
  if (!made.ok()) return made.error;
  w.driver = made.value;
  // The event hooks compare this pointer with the wiring's own, so they begin to answer once it is
  // set.
  d.driver_payload = made.value;
  d.driver_tag = static_cast<uint8_t>(rt.descriptor->driver);
  return Error::None;
}

Error start(EngineModuleContext& c) {
  NelvistaDriver* d = wiring(c.state).driver;
  return d ? nelvista_start(*d) : Error::GameNotConstructed;
}

// The row needs an entry here, but construct has already wired everything this game uses.
Error install_hooks(EngineModuleContext&) { return Error::None; }

Error release(EngineModuleContext& c) {
  NelvistaWiring& w = wiring(c.state);
  // The record goes first because it holds pointers to the executor and the VM link inside the
  // wiring.
  nelvista_driver_destroy(w.driver);
  // The wiring was made by placement new in the payload, so its destructor is called by hand and
  // no memory is freed.
  w.~NelvistaWiring();
  return Error::None;
}

}  // namespace

// Sends the default text colours and then the optional request. The start action passes the
// default argument, which is not present, so it ends after the colours.
Error nelvista_start(NelvistaDriver& d, const NelvistaStartRequest& after) {
  KZ3_TRY_READ(t, sys_call_services(d.services, true));
  KZ3_TRY(sys_command_routed(*t, engine_command_default_text_colours()));
  if (!after.present) return Error::None;
  return nelvista_run(d, after.request);
}

// The descriptor row's typed-text feed and record (the GameDriverState's
// payload holds the wiring until the record is made).
InputEventAnswer nelvista_event_hook(GameDriverState& s, const SDL_Event& e) {
  NelvistaDriver* d = wiring(s).driver;
  // The wiring's driver must exist and be the state's current payload; otherwise the empty answer
  // leaves the event to others.
  if (!d || s.driver_payload != d) return {};
  return nelvista_ime_event(*d, e);
}

TextInputTarget* nelvista_text_target(GameDriverState& s) {
  NelvistaDriver* d = wiring(s).driver;
  return d && s.driver_payload == d ? &d->ime : nullptr;
}

// The entries are matched by position: construct, start, install_hooks, release.
extern const GameModuleRow kNelvistaModule = {construct, start, install_hooks, release};

}  // namespace kz3
