// games/glimt2/engine_glimt2.cpp: glimt2's wiring row: the state over the
// Engine's graphics, animation, audio, map and backlog, the driver record
// with its update state, the start action, the animation palette hook and
// the release.
#include <new>

#include "audio/audio_interface.h"
#include "games/glimt2/glimt2.h"
#include "platform/platform.h"
#include "runtime/engine_runtime.h"

namespace kz3 {

namespace {
// The row functions share one Glimt2Wiring, built in place in the payload bytes of the
// GameDriverState, which holds the state and a pointer to a separately allocated driver.
// Construction must come first: it fills the state with pointers into the engine and the runtime,
// then ties the driver to that state. Start and hook installation reach the driver through the
// wiring and answer GameNotConstructed when it is null. Audio and update callbacks recover the
// EngineRuntime from an untyped context, so the runtime must outlive their holders.
EngineRuntime& rt_of(void* c) { return *static_cast<EngineRuntime*>(c); }
}  // namespace

// The audio operations over the Engine's audio and assets (ostrel uses
// them too).
Glimt2AudioOps glimt2_engine_audio_ops(EngineRuntime& rt) {
  Glimt2AudioOps o;
  o.ctx = &rt;
  // The duration is capped before the cast to a signed type: 3000000000 ms becomes 2147483647
  // instead of a negative number.
  o.volume_fade = [](void* c, uint32_t ch, int32_t level, uint32_t ms, uint8_t stop,
                     uint8_t wait) {
    return audio_channel_volume_fade(rt_of(c).engine->audio, ch, level,
                                     static_cast<int32_t>(ms > INT32_MAX ? INT32_MAX : ms), stop,
                                     wait);
  };
  o.voice_play = [](void* c, uint32_t ch, std::string_view name) {
    return audio_channel_play(rt_of(c).engine->audio, 3, ch, name, 0);
  };
  o.voice_stop = [](void* c, uint32_t n) { return audio_voice_stop(rt_of(c).engine->audio, n); };
  o.warn = [](void* c, uint8_t type, uint32_t channel) {
    AudioInterface& a = rt_of(c).engine->audio;
    const uint8_t site =
        static_cast<uint8_t>(type == 0 ? AudioDiagSite::SeFade : AudioDiagSite::VoicePlay);
    if (a.diag) a.diag(a.diag_ctx, AudioDiagRecord{channel, nullptr, 0, site, type});
    return Error::None;
  };
  // On an error *selected keeps the caller's value; it is written only when the lookup itself
  // succeeds.
  o.archive_select = [](void* c, uint8_t kind, std::string_view name, bool* selected) {
    const Result<bool> r = audio_voice_archive_select(rt_of(c).assets, name, kind);
    if (!r.ok()) return r.error;
    *selected = r.value;
    return Error::None;
  };
  return o;
}

namespace {

struct Glimt2Wiring {
  Glimt2Driver* driver = nullptr;
  Glimt2State state{};
};
// The wiring is placed directly in the payload bytes, so a field added to Glimt2State can break
// this limit.
static_assert(sizeof(Glimt2Wiring) <= kVariantPayloadBytes);
static_assert(alignof(Glimt2Wiring) <= 16);

Glimt2Wiring& wiring(GameDriverState& d) { return *reinterpret_cast<Glimt2Wiring*>(d.payload); }

void update_services(Glimt2UpdateState& u, EngineRuntime& rt) {
  u.context = &rt;
  u.ticks = [](void* c) -> Result<uint32_t> {
    EngineServiceTable& t = rt_of(c).services;
    if (!t.ticks) return Error::UnboundOperation;
    return t.ticks(t.context);
  };
  u.rand = [](void* c) { return vm_service_rand(&rt_of(c).vm_context); };
  u.command = [](void* c, const EngineCommand& cmd) { return sys_command(rt_of(c).services, cmd); };
}

Error construct(EngineModuleContext& c) {
  GameDriverState& d = c.state;
  Engine& e = c.engine;
  EngineRuntime& rt = c.rt;
  Glimt2Wiring& w = *new (d.payload) Glimt2Wiring();
  Glimt2State& s = w.state;
  s.gfx = &e.gfx;
  s.anim = &rt.anim;
  s.memory = &rt.memory;
  s.map = e.map;
  s.backlog = &rt.backlog;
  s.font = &rt.fonts;
  s.log = e.output;
  s.audio = glimt2_engine_audio_ops(rt);
  s.diag = platform_game_diag_hook(rt.platform);
  if (e.gfx.notice_hook.fn)
    s.message = {&e.gfx, [](void* g, const char* text, size_t length) {
                   const GfxHook<GfxTextHookFn>& h = static_cast<GfxContext*>(g)->notice_hook;
                   (void)h.fn(h.ctx, text, length);
                 }};
  menu_settings_mirror_init(s.mirror, &s, 0, 0, e.gfx, rt.fonts);
  // If this allocation fails, the wiring already exists with a null driver, a condition that
  // start, install_hooks and release each check for.
  void* mem = allocator_alloc(e.allocator, sizeof(Glimt2Driver), alignof(Glimt2Driver));
  if (!mem) return Error::OutOfMemory;
  auto* driver = new (mem) Glimt2Driver();
  glimt2_driver_init(*driver, &rt.services, &s, &rt.save);
  driver->engine = &e;
  driver->link.menu = &rt.menu;
  update_services(driver->update, rt);
  w.driver = driver;
  // The same pointer is kept here and in the wiring; glimt2_settings_mirror compares the two
  // before it uses the state.
  d.driver_payload = driver;
  d.driver_tag = static_cast<uint8_t>(rt.descriptor->driver);
  return Error::None;
}

Error start(EngineModuleContext& c) {
  Glimt2Driver* d = wiring(c.state).driver;
  return d ? glimt2_start(*d) : Error::GameNotConstructed;
}

Error install_hooks(EngineModuleContext& c) {
  Glimt2Driver* d = wiring(c.state).driver;
  if (!d) return Error::GameNotConstructed;
  glimt2_install_anim_hooks(c.rt.anim, *d);
  return Error::None;
}

// The hooks go first because they were installed with this driver. The free repeats the size and
// alignment of the allocation in construct, and the wiring is destroyed last because it holds the
// driver pointer.
Error release(EngineModuleContext& c) {
  Glimt2Wiring& w = wiring(c.state);
  if (w.driver) {
    glimt2_remove_anim_hooks(c.rt.anim, *w.driver);
    const Allocator a = c.engine.allocator;
    w.driver->~Glimt2Driver();
    allocator_free(a, w.driver, sizeof(Glimt2Driver), alignof(Glimt2Driver));
  }
  w.~Glimt2Wiring();
  return Error::None;
}

}  // namespace

// The settings mirror of the descriptor row (menu_settings_sync runs it).
void glimt2_settings_mirror(GameDriverState& d) {
  // The null test comes first so that the payload bytes are not read as a wiring when no driver is
  // recorded.
  if (!d.driver_payload || wiring(d).driver != d.driver_payload) return;
  Glimt2State& s = wiring(d).state;
  if (s.gfx && s.font) menu_settings_mirror_glimt(s.mirror, *s.gfx, *s.font);
}

// A const object at namespace scope has internal linkage by default; extern makes the row visible
// to other source files.
extern const GameModuleRow kGlimt2Module = {construct, start, install_hooks, release};

}  // namespace kz3
