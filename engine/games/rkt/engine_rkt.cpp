// games/rkt/engine_rkt.cpp: the wiring row of the rkt editions: the driver
// record with its executor over the Engine's graphics, animation, audio,
// map, platform delay and backlog, the text output's glyph hooks and
// command executor, the start action, selvarinth-rkt's overlay hook and the
// release.
#include <cstddef>
#include <new>

#include "audio/audio_interface.h"
#include "platform/platform.h"
#include "runtime/engine_runtime.h"
#include "text/text.h"
#include "games/rkt/rkt.h"

namespace kz3 {
namespace {

// Builds, starts and tears down the rkt driver inside the payload bytes of a GameDriverState.
// construct places an RktWiring there, points its executor at the engine's parts, allocates the
// driver from the engine allocator and lets rkt_driver_init tie the two together. start,
// install_hooks and release find the driver again by casting the same payload, so construct has to
// run first. The driver keeps a pointer to the executor in the payload, so the payload must stay
// in place as long as the driver lives.
struct RktWiring {
  RktDriver* driver = nullptr;
  RktExecutor exec{};
};
static_assert(sizeof(RktWiring) <= kVariantPayloadBytes);
static_assert(alignof(RktWiring) <= 16);
// The payload pointer is handed on untyped, so these positions are a contract: a field added ahead
// of services or vm_link stops the build here.
static_assert(offsetof(RktDriver, services) == 2 * sizeof(void*));
static_assert(offsetof(RktDriver, vm_link) == 3 * sizeof(void*));

RktWiring& wiring(GameDriverState& d) { return *reinterpret_cast<RktWiring*>(d.payload); }

AudioInterface& audio_of(void* c) { return *static_cast<AudioInterface*>(c); }

// The lambdas capture nothing, so they convert to plain function pointers; the AudioInterface
// travels as ctx and must outlive the executor.
RktAudioOps audio_ops(AudioInterface& a) {
  RktAudioOps o;
  o.ctx = &a;
  o.se_stop = [](void* c, uint32_t n) { return audio_se_stop(audio_of(c), n); };
  o.volume_fade = [](void* c, uint32_t ch, int32_t level, uint32_t ms, uint8_t stop,
                     uint8_t wait) {
    // The fade takes a signed time, so larger values are capped: 3000000000 ms becomes 2147483647
    // instead of turning negative.
    return audio_channel_volume_fade(audio_of(c), ch, level,
                                     static_cast<int32_t>(ms > INT32_MAX ? INT32_MAX : ms), stop,
                                     wait);
  };
  o.voice_play = [](void* c, uint32_t ch, std::string_view name) {
    return audio_channel_play(audio_of(c), 3, ch, name, 0);
  };
  o.voice_stop = [](void* c, uint32_t n) { return audio_voice_stop(audio_of(c), n); };
  o.playing = [](void* c, uint32_t ch) { return audio_channel_playing(audio_of(c), ch); };
  o.warn = [](void* c, uint8_t type, uint32_t channel) {
    AudioInterface& au = audio_of(c);
    const uint8_t site =
        static_cast<uint8_t>(type == 0 ? AudioDiagSite::SeFade : AudioDiagSite::VoicePlay);
    // Without a diagnostic callback the warning is dropped. Either way the answer is None, so a
    // bad channel does not fail the request.
    if (au.diag) au.diag(au.diag_ctx, AudioDiagRecord{channel, nullptr, 0, site, type});
    return Error::None;
  };
  return o;
}

Error construct(EngineModuleContext& c) {
  GameDriverState& d = c.state;
  Engine& e = c.engine;
  EngineRuntime& rt = c.rt;
  // Placed before anything can fail, with driver still null, so a release after a failed construct
  // finds a valid wiring and skips the driver.
  RktWiring& w = *new (d.payload) RktWiring();
  RktExecutor& x = w.exec;
  x.gfx = &e.gfx;
  x.anim = &rt.anim;
  x.audio = audio_ops(e.audio);
  // The wait becomes a Sleep engine command with the milliseconds in word 0, so it takes the same
  // route as other engine commands.
  x.platform = {&rt, [](void* ctx, uint32_t ms) {
                  EngineRuntime& r = *static_cast<EngineRuntime*>(ctx);
                  EngineCommand sleep;
                  sleep.number = EngineCommandKind::Sleep;
                  engine_command_set_word(sleep, 0, ms);
                  return sys_command(r.services, sleep);
                }};
  // Set before rkt_driver_init, which copies the map's current mode into the executor.
  x.map = e.map;
  x.backlog = &rt.backlog;
  void* mem = allocator_alloc(e.allocator, sizeof(RktDriver), alignof(RktDriver));
  if (!mem) return Error::OutOfMemory;
  auto* driver = new (mem) RktDriver();
  if (Error err = rkt_driver_init(*driver, rt.descriptor->game, e.allocator, &rt.services, &x,
                                  &rt.save);
      err != Error::None) {
    // The wiring does not know this driver yet, so release could not free it; it has to go here.
    driver->~RktDriver();
    allocator_free(e.allocator, driver, sizeof(RktDriver), alignof(RktDriver));
    return err;
  }
  // The fields from here on are filled after rkt_driver_init because that call resets the whole
  // record and would wipe them.
  driver->engine = &e;
  driver->text.glyphs = TextDrawCallbacks{&rt.fonts, font_draw_glyph_hook, font_measure_hook};
  driver->text.font_size = rt.fonts.current_size;
  driver->text_commands = {&rt.services, [](void* ctx, const EngineCommand& cmd) {
                             return sys_command(*static_cast<EngineServiceTable*>(ctx), cmd);
                           }};
  w.driver = driver;
  d.driver_payload = driver;
  d.driver_tag = static_cast<uint8_t>(rt.descriptor->driver);
  return Error::None;
}

Error start(EngineModuleContext& c) {
  RktDriver* d = wiring(c.state).driver;
  return d ? rkt_start(*d) : Error::GameNotConstructed;
}

// Only selvarinth-rkt rebuilds its overlay for every presented frame.
Error install_hooks(EngineModuleContext& c) {
  RktDriver* d = wiring(c.state).driver;
  if (d && c.rt.descriptor->game == GameId::SelvarinthRkt)
    c.engine.gfx.update_hook = {d, rkt_overlay_hook, 1};
  return Error::None;
}

Error release(EngineModuleContext& c) {
  RktWiring& w = wiring(c.state);
  // The hook's context is the driver, so the hook goes before the driver is freed. Comparing the
  // function leaves a hook set by other code in place.
  if (c.engine.gfx.update_hook.fn == rkt_overlay_hook) c.engine.gfx.update_hook = {};
  if (w.driver) {
    // Copied out because the allocator is stored in the record that is destroyed before its memory
    // is returned.
    const Allocator a = w.driver->allocator;
    rkt_driver_release(*w.driver);
    w.driver->~RktDriver();
    allocator_free(a, w.driver, sizeof(RktDriver), alignof(RktDriver));
  }
  w.~RktWiring();
  return Error::None;
}

}  // namespace

extern const GameModuleRow kRktModule = {construct, start, install_hooks, release};

}  // namespace kz3
