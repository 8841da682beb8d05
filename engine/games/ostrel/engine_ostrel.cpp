// games/ostrel/engine_ostrel.cpp: ostrel's wiring row: the state over the
// Engine's graphics, animation, audio, backlog and INI volumes, the driver
// record and the release. The game has no start action.
#include <new>

#include "audio/audio_interface.h"
#include "config/config.h"
#include "games/ostrel/ostrel.h"
#include "platform/platform.h"
#include "runtime/engine_runtime.h"

namespace kz3 {
namespace {

struct OstrelWiring {
  OstrelDriver* driver = nullptr;
  OstrelState state{};
};
static_assert(sizeof(OstrelWiring) <= kVariantPayloadBytes);
static_assert(alignof(OstrelWiring) <= 16);

OstrelWiring& wiring(GameDriverState& d) { return *reinterpret_cast<OstrelWiring*>(d.payload); }

EngineRuntime& rt_of(void* c) { return *static_cast<EngineRuntime*>(c); }

// glimt2's operations over the Engine's audio, without the voice and
// archive ones, which no ostrel call reaches.
void audio_ops(OstrelState& s, EngineRuntime& rt) {
  s.audio = glimt2_engine_audio_ops(rt);
  s.audio.voice_play = nullptr;
  s.audio.voice_stop = nullptr;
  s.audio.archive_select = nullptr;
  s.se_stop = [](void* c, uint32_t n) { return audio_se_stop(rt_of(c).engine->audio, n); };
}

// The module's volumes follow the INI's MUSIC, EFFECT and VOICE values.
void mirror_init(OstrelMirror& m, EngineOptions* o) {
  if (!o) return;
  int32_t* values[3] = {&o->music_volume, &o->effect_volume, &o->voice_volume};
  for (int i = 0; i < 3; ++i) {
    m.engine[i] = reinterpret_cast<uint32_t*>(values[i]);
    m.values[i].current = m.values[i].last = *m.engine[i];
  }
}

Error construct(EngineModuleContext& c) {
  GameDriverState& d = c.state;
  Engine& e = c.engine;
  EngineRuntime& rt = c.rt;
  OstrelWiring& w = *new (d.payload) OstrelWiring();
  OstrelState& s = w.state;
  s.gfx = &e.gfx;
  s.anim = &rt.anim;
  s.memory = &rt.memory;
  s.backlog = &rt.backlog;
  s.log = e.output;
  s.diag = platform_game_diag_hook(rt.platform);
  audio_ops(s, rt);
  mirror_init(s.mirror, e.options);
  void* mem = allocator_alloc(e.allocator, sizeof(OstrelDriver), alignof(OstrelDriver));
  if (!mem) return Error::OutOfMemory;
  auto* driver = new (mem) OstrelDriver();
  ostrel_driver_init(*driver, &rt.services, &s, &rt.save);
  driver->engine = &e;
  driver->link.menu = &rt.menu;
  w.driver = driver;
  d.driver_payload = driver;
  d.driver_tag = static_cast<uint8_t>(rt.descriptor->driver);
  return Error::None;
}

Error release(EngineModuleContext& c) {
  OstrelWiring& w = wiring(c.state);
  if (w.driver) {
    const Allocator a = c.engine.allocator;
    w.driver->~OstrelDriver();
    allocator_free(a, w.driver, sizeof(OstrelDriver), alignof(OstrelDriver));
  }
  w.~OstrelWiring();
  return Error::None;
}

}  // namespace

void ostrel_settings_mirror(GameDriverState& d) {
  if (!d.driver_payload || wiring(d).driver != d.driver_payload) return;
  menu_settings_mirror_ostrel(wiring(d).state.mirror);
}

extern const GameModuleRow kOstrelModule = {construct, nullptr, nullptr, release};

}  // namespace kz3
