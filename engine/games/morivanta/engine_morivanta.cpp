// games/morivanta/engine_morivanta.cpp: morivanta's wiring row: the driver
// record with its executor over the Engine's graphics, animation, audio,
// textures and backlog, the start action and the release of what the
// executor created.
#include <SDL_blendmode.h>
#include <SDL_pixels.h>
#include <SDL_rect.h>

#include <new>

#include "audio/audio_interface.h"
#include "platform/platform.h"
#include "runtime/engine_runtime.h"
#include "games/morivanta/morivanta.h"

namespace kz3 {
namespace {

// Lives inside GameDriverState's payload bytes from construct to release. The driver keeps a
// pointer to exec, so the payload must not move while the driver exists.
struct MorivantaWiring {
  MorivantaDriver* driver = nullptr;
  MorivantaExecutor exec{};
};
// construct builds the record in place in the payload, so it has to fit there and ask for no more
// than 16-byte alignment.
static_assert(sizeof(MorivantaWiring) <= kVariantPayloadBytes);
static_assert(alignof(MorivantaWiring) <= 16);

MorivantaWiring& wiring(GameDriverState& d) {
  return *reinterpret_cast<MorivantaWiring*>(d.payload);
}

AudioInterface& audio_of(void* c) { return *static_cast<AudioInterface*>(c); }

// The lambdas capture nothing, which lets them be stored as plain function pointers. They reach
// the audio state through ctx alone, so the AudioInterface must outlive the returned table.
MorivantaAudioOps audio_ops(AudioInterface& a) {
  MorivantaAudioOps o;
  o.ctx = &a;
  o.volume_fade = [](void* c, uint32_t ch, int32_t level, uint32_t ms, uint8_t stop,
                     uint8_t wait) {
    // A duration above INT32_MAX would turn negative in the cast, so 0x80000000 is passed on as
    // 2147483647.
    return audio_channel_volume_fade(audio_of(c), ch, level,
                                     static_cast<int32_t>(ms > INT32_MAX ? INT32_MAX : ms), stop,
                                     wait);
  };
  o.se_stop = [](void* c, uint32_t n) { return audio_se_stop(audio_of(c), n); };
  o.voice_play = [](void* c, uint32_t ch, std::string_view name) {
    return audio_channel_play(audio_of(c), 3, ch, name, 0);
  };
  o.voice_stop = [](void* c, uint32_t n) { return audio_voice_stop(audio_of(c), n); };
  // Answers None with or without a hook, so the warning itself does not stop the caller.
  o.warn = [](void* c, uint8_t type, uint32_t channel) {
    AudioInterface& a = audio_of(c);
    const uint8_t site = static_cast<uint8_t>(type == 0 ? AudioDiagSite::SeFade : AudioDiagSite::VoicePlay);
    if (a.diag) a.diag(a.diag_ctx, AudioDiagRecord{channel, nullptr, 0, site, type});
    return Error::None;
  };
  return o;
}

EngineRuntime& rt_of(void* c) { return *static_cast<EngineRuntime*>(c); }
SDL_Renderer* renderer(void* c) { return rt_of(c).engine->gfx.renderer; }
SDL_Texture* tex(void* t) { return static_cast<SDL_Texture*>(t); }
// Null stays null, which SDL takes as the whole texture or the whole target. Otherwise the result
// points into the caller's out, which must live until the SDL call is done.
const SDL_Rect* rect(const GfxRect* r, SDL_Rect& out) {
  if (!r) return nullptr;
  out = {r->x, r->y, r->w, r->h};
  return &out;
}

// SDL_TEXTUREACCESS_STATIC (the renderer's header is the platform layer's).
constexpr int32_t kTextureStatic = 0;

// SDL answers 0 for success; the comparisons turn that into the true these hooks promise. The
// renderer is looked up through the runtime on each call, not stored here.
MorivantaTextureOps texture_ops(EngineRuntime& rt) {
  MorivantaTextureOps o;
  o.ctx = &rt;
  o.create = [](void* c, int32_t w, int32_t h) -> void* {
    // On a little-endian machine this format lies in memory as R, G, B, A bytes.
    return platform_create_texture(renderer(c), SDL_PIXELFORMAT_ABGR8888,
                                   kTextureStatic, w, h);
  };
  o.destroy = [](void*, void* t) { platform_destroy_texture(tex(t)); };
  o.blend = [](void*, void* t) {
    return platform_set_texture_blend_mode(tex(t), SDL_BLENDMODE_BLEND) == 0;
  };
  o.query = [](void*, void* t, int32_t* w, int32_t* h) {
    return platform_query_texture(tex(t), nullptr, nullptr, w, h) == 0;
  };
  o.update = [](void*, void* t, const void* pixels, int32_t pitch) {
    return platform_update_texture(tex(t), nullptr, pixels, pitch) == 0;
  };
  o.alpha = [](void*, void* t, uint8_t a) { return platform_set_texture_alpha_mod(tex(t), a) == 0; };
  o.clear = [](void* c) { return platform_render_clear(renderer(c)) == 0; };
  o.copy = [](void* c, void* t, const GfxRect* s, const GfxRect* d) {
    // Two separate buffers, since both rectangles have to be valid during the same call.
    SDL_Rect a, b;
    return platform_render_copy(renderer(c), tex(t), rect(s, a), rect(d, b)) == 0;
  };
  o.present = [](void* c) { platform_present_frame(renderer(c)); };
  o.failure = [](void* c, uint8_t site) {
    return diag_catalogue_sdl(platform_game_diag_hook(rt_of(c).platform), site);
  };
  return o;
}

Error construct(EngineModuleContext& c) {
  GameDriverState& d = c.state;
  Engine& e = c.engine;
  EngineRuntime& rt = c.rt;
  // Built before anything can fail: if the driver's allocation fails below, release still finds a
  // valid record with a null driver.
  MorivantaWiring& w = *new (d.payload) MorivantaWiring();
  MorivantaExecutor& x = w.exec;
  x.allocator = e.allocator;
  x.gfx = &e.gfx;
  x.anim = &rt.anim;
  x.audio = audio_ops(e.audio);
  x.textures = texture_ops(rt);
  x.diag = platform_game_diag_hook(rt.platform);
  x.backlog = &rt.backlog;
  x.log = e.output;
  x.font = &rt.fonts;
  menu_settings_mirror_morivanta(x.mirror, e.gfx, rt.fonts);
  void* mem = allocator_alloc(e.allocator, sizeof(MorivantaDriver), alignof(MorivantaDriver));
  if (!mem) return Error::OutOfMemory;
  auto* driver = new (mem) MorivantaDriver();
  // This resets the whole driver record, so the engine, menu and map fields have to be set after
  // it.
  morivanta_driver_init(*driver, e.allocator, &rt.services, &x, &rt.save);
  driver->engine = &e;
  driver->link.menu = &rt.menu;
  driver->map_state = e.map;
  driver->map = morivanta_map_ops(e.map);
  w.driver = driver;
  // Points at the driver on the heap, not at the wiring in d.payload; morivanta_settings_mirror
  // compares the two to recognise its own state.
  d.driver_payload = driver;
  d.driver_tag = static_cast<uint8_t>(rt.descriptor->driver);
  return Error::None;
}

Error start(EngineModuleContext& c) {
  MorivantaDriver* d = wiring(c.state).driver;
  return d ? morivanta_start(*d) : Error::GameNotConstructed;
}

// Undoes construct, and also copes with one that stopped at OutOfMemory, when there is no driver
// to free.
Error release(EngineModuleContext& c) {
  MorivantaWiring& w = wiring(c.state);
  // Every texture, then every surface the executor made.
  morivanta_executor_release(w.exec);
  if (w.driver) {
    // Copied out because the driver that holds it is destroyed before its block is freed.
    const Allocator a = w.driver->allocator;
    w.driver->~MorivantaDriver();
    allocator_free(a, w.driver, sizeof(MorivantaDriver), alignof(MorivantaDriver));
  }
  // Only the destructor runs: the bytes belong to GameDriverState.
  w.~MorivantaWiring();
  return Error::None;
}

}  // namespace

// The settings mirror of the descriptor row (menu_settings_sync runs it).
void morivanta_settings_mirror(GameDriverState& d) {
  // Does nothing before a driver exists. The second test makes sure the payload holds this game's
  // wiring, as construct stores the same pointer in both places.
  if (!d.driver_payload || wiring(d).driver != d.driver_payload) return;
  MorivantaExecutor& x = wiring(d).exec;
  if (x.gfx && x.font) menu_settings_mirror_morivanta(x.mirror, *x.gfx, *x.font);
}

// The extern is needed because a const at namespace scope is otherwise private to its file.
extern const GameModuleRow kMorivantaModule = {construct, start, nullptr, release};

}  // namespace kz3
