// games/selvarinth/engine_selvarinth.cpp: selvarinth's wiring row: the driver
// record with its executor over the Engine's graphics, animation, audio,
// map, backlog and presentation renderer, the movie hooks over the asset
// store, the movie player and the renderer, the session's stop request,
// the start action and the release.
#include <SDL_pixels.h>
#include <SDL_rect.h>

#include <cstddef>
#include <new>

#include "assets/arc/archive.h"
#include "assets/asset.h"
#include "audio/audio_interface.h"
#include "audio/movie.h"
#include "games/map/map.h"
#include "games/selvarinth/selvarinth.h"
#include "gfx/gfx_command.h"
#include "platform/platform.h"
#include "runtime/engine_runtime.h"
#include "text/text.h"
#include "text/text_output.h"

namespace kz3 {
namespace {

constexpr int32_t kTextureStatic = 0;   // SDL_TEXTUREACCESS_STATIC
constexpr int32_t kBlendModeBlend = 1;  // SDL_BLENDMODE_BLEND

using MovieWiring = SelvEngineMovie;

struct SelvWiring {
  SelvarinthDriver* driver = nullptr;
  SelvarinthExecutor exec{};
  MovieWiring movie{};
  // The VM's link: the text statements draw through the text output.
  TextHandlerTable text{};
  VmDriverLink link{};
};
static_assert(sizeof(SelvWiring) <= kVariantPayloadBytes);
static_assert(alignof(SelvWiring) <= 16);
static_assert(offsetof(SelvarinthDriver, services) == 0);
static_assert(offsetof(SelvarinthDriver, vm_link) == 3 * sizeof(void*));

SelvWiring& wiring(GameDriverState& d) { return *reinterpret_cast<SelvWiring*>(d.payload); }

EngineRuntime& rt_of(void* c) { return *static_cast<EngineRuntime*>(c); }
Engine& engine_of(void* c) { return *static_cast<Engine*>(c); }
MovieWiring& movie_of(void* c) { return *static_cast<MovieWiring*>(c); }
Movie* movie(void* m) { return static_cast<Movie*>(m); }

SelvAudioOps audio_ops(EngineRuntime& rt) {
  SelvAudioOps o;
  o.ctx = &rt;
  o.se_stop = [](void* c, uint32_t n) { return audio_se_stop(rt_of(c).engine->audio, n); };
  o.volume_fade = [](void* c, uint32_t ch, int32_t level, uint32_t ms, uint8_t a, uint8_t b) {
    return audio_channel_volume_fade(rt_of(c).engine->audio, ch, level,
                                     static_cast<int32_t>(ms > INT32_MAX ? INT32_MAX : ms), a, b);
  };
  o.voice_archive = [](void* c, std::string_view name) {
    const Result<bool> r = audio_voice_archive_select(rt_of(c).assets, name, 3);
    if (!r.ok()) return r.error;
    // A missing archive is recorded; the voices are then silent.
    if (!r.value) asset_note_missing(rt_of(c).assets, AssetType::Voice, name);
    return Error::None;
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
  o.play_stream = [](void* c, const void* stream, uint32_t channel, uint8_t loop) {
    const auto* f = static_cast<const LoadedFile*>(stream);
    return audio_channel_play_file(rt_of(c).engine->audio, channel, f->data, loop);
  };
  return o;
}

SelvScreenOps screen_ops(Engine& e) {
  SelvScreenOps o;
  o.ctx = &e;
  o.copy = [](void* c, void* texture, GfxRect s, GfxRect d, uint8_t site) {
    GfxContext& g = engine_of(c).gfx;
    const SDL_Rect src{s.x, s.y, s.w, s.h}, dst{d.x, d.y, d.w, d.h};
    if (platform_render_copy(g.renderer, static_cast<SDL_Texture*>(texture), &src, &dst) < 0)
      return gfx_report_sdl(g, site);
    return Error::None;
  };
  o.present = [](void* c) {
    platform_present_frame(engine_of(c).gfx.renderer);
    return Error::None;
  };
  return o;
}

Error entry_of(Result<ArchiveData*> r, std::string_view name, LoadedFile* out) {
  *out = LoadedFile{};
  if (!r.ok()) return r.error;
  if (!r.value) return Error::None;
  const std::span<const uint8_t> bytes = archive_data_bytes(*r.value);
  out->data = r.value;
  out->name = name;
  out->bytes = bytes.data();
  out->size = bytes.size();
  out->found = 1;
  return Error::None;
}

// TXT and STR: the text output's mode 3 (measured instead of drawn while
// flag 12 is set).
Error draw_text(void* ctx, void* payload, std::string_view text) {
  if (!payload) return Error::GameNotConstructed;
  EngineRuntime& rt = rt_of(ctx);
  TextDriver t = text_driver_with_fonts(rt.draw_state, rt.fonts, rt.memory);
  return text_hook_draw_mode3(t, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

Error construct(EngineModuleContext& c) {
  GameDriverState& d = c.state;
  Engine& e = c.engine;
  EngineRuntime& rt = c.rt;
  SelvWiring& w = *new (d.payload) SelvWiring();
  SelvarinthExecutor& x = w.exec;
  x.gfx = &e.gfx;
  x.anim = &rt.anim;
  x.memory = &rt.memory;
  x.map = e.map;
  x.backlog = &rt.backlog;
  x.log = e.output;
  x.audio = audio_ops(rt);
  x.screen = screen_ops(e);
  x.diag = platform_game_diag_hook(rt.platform);
  if (e.map) x.map_mode_requested = x.map_mode_seen = e.map->mode;
  void* mem = allocator_alloc(e.allocator, sizeof(SelvarinthDriver), alignof(SelvarinthDriver));
  if (!mem) return Error::OutOfMemory;
  auto* driver = new (mem) SelvarinthDriver();
  selvarinth_driver_init(*driver, &rt.services, &x, &rt.save);
  driver->engine = &e;
  w.text.context = &rt;
  w.text.draw_mode3 = draw_text;
  w.link.vm = rt.vm;
  w.link.text = &w.text;
  driver->vm_link = &w.link;
  w.movie = {&e, &rt, driver};
  driver->movie_hooks = selvarinth_engine_movie_hooks(w.movie);
  // The movie player is built: it plays the movie's own sound.
  driver->movie.support = 1;
  driver->stop = {&e, [](void* ctx) {
                    Engine& en = engine_of(ctx);
                    const PrePollHook& h = en.pre_poll;
                    return h.enabled && h.fn && h.ctx ? h.fn(*h.ctx) : Error::None;
                  }};
  driver->flush = {&e, [](void* ctx) { return gfx_present_if_dirty(engine_of(ctx).gfx); }};
  w.driver = driver;
  d.driver_payload = driver;
  d.driver_tag = static_cast<uint8_t>(rt.descriptor->driver);
  return Error::None;
}

// The start: the module's switch, then the music, sound and voice levels.
Error start(EngineModuleContext& c) {
  SelvarinthDriver* d = wiring(c.state).driver;
  if (!d) return Error::GameNotConstructed;
  d->started = 1;
  const CmdVolume levels[] = {{0, -1500}, {1, -1500}, {4, -500}};
  for (const CmdVolume& v : levels)
    if (const Error e = sys_command(c.rt.services, engine_command(EngineCommandKind::ChannelVolume, v));
        e != Error::None)
      return e;
  return Error::None;
}

Error install_hooks(EngineModuleContext& c) {
  SelvarinthDriver* d = wiring(c.state).driver;
  if (!d) return Error::GameNotConstructed;
  selvarinth_install_anim_hooks(c.rt.anim, *d);
  return Error::None;
}

Error release(EngineModuleContext& c) {
  SelvWiring& w = wiring(c.state);
  if (w.driver) {
    selvarinth_remove_anim_hooks(c.rt.anim, *w.driver);
    selvarinth_movie_release(*w.driver);
    const Allocator a = c.engine.allocator;
    w.driver->~SelvarinthDriver();
    allocator_free(a, w.driver, sizeof(SelvarinthDriver), alignof(SelvarinthDriver));
  }
  w.~SelvWiring();
  return Error::None;
}

}  // namespace

SelvMovieHooks selvarinth_engine_movie_hooks(SelvEngineMovie& w) {
  SelvMovieHooks h;
  h.ctx = &w;
  h.archive_open = [](void* c, std::string_view name) -> Result<ArchiveHandle*> {
    MovieWiring& m = movie_of(c);
    if (m.driver->movie.archive) return Error::MovieArchiveAlreadyOpen;
    return asset_open_archive(m.rt->assets, AssetType::Movie, name, 2);
  };
  h.archive_entry = [](void*, ArchiveHandle& a, std::string_view name, LoadedFile* out) {
    return entry_of(asset_archive_find(a, name), name, out);
  };
  h.asset_entry = [](void* c, std::string_view name, LoadedFile* out) {
    return entry_of(asset_find(movie_of(c).rt->assets, AssetType::Voice, name), name, out);
  };
  h.release_entry = [](void*, LoadedFile& f) {
    const Error e = f.data ? archive_data_release(f.data) : Error::None;
    f = LoadedFile{};
    return e;
  };
  h.open = [](void* c, const LoadedFile& video, const LoadedFile& audio, int32_t w,
              int32_t h) -> Result<void*> {
    MovieWiring& m = movie_of(c);
    const Result<Movie*> r =
        _movie_load(m.engine->movie_host, video.bytes, video.size, audio.found ? audio.bytes : nullptr,
                    audio.found ? audio.size : 0, w, h);
    if (!r.ok()) return r.error;
    return static_cast<void*>(r.value);
  };
  h.close = [](void*, void* m) { (void)movie_free(movie(m)); };
  h.set_volume = [](void*, void* m, uint32_t percent) {
    movie(m)->volume = percent;
    movie(m)->gain_pending = 0;
    return Error::None;
  };
  h.start = [](void*, void* m) {
    const Result<bool> r = movie_play(*movie(m));
    return r.ok() ? Error::None : r.error;
  };
  h.finished = [](void*, void* m) -> Result<uint8_t> {
    return static_cast<uint8_t>(movie_finished(*movie(m)) ? 1 : 0);
  };
  h.elapsed = [](void*, void* m) { return movie_elapsed(*movie(m)); };
  h.seek = [](void*, void* m, int32_t target) { return movie_seek(*movie(m), target); };
  h.draw = [](void*, void* m) { return movie_draw(*movie(m)); };
  h.frame = [](void*, void* m) -> Result<SelvFrame> {
    const Movie& mv = *movie(m);
    SelvFrame f;
    if (!mv.rgba) return f;
    // No picture scaled into the frame buffer yet.
    if (!mv.frame_ready) return Error::UninitializedMoviePixels;
    f.pixels = mv.rgba;
    f.length = mv.rgba_size;
    f.pitch = mv.target_width * 4;
    f.valid = 1;
    return f;
  };
  h.texture_create = [](void* c, uint32_t w, uint32_t h) -> Result<void*> {
    GfxContext& g = movie_of(c).engine->gfx;
    SDL_Texture* t = platform_create_texture(g.renderer, SDL_PIXELFORMAT_ABGR8888,
                                             kTextureStatic, static_cast<int32_t>(w),
                                             static_cast<int32_t>(h));
    if (!t) return gfx_report_sdl(g, 9);
    return static_cast<void*>(t);
  };
  h.texture_setup = [](void* c, void* t) {
    if (platform_set_texture_blend_mode(static_cast<SDL_Texture*>(t), kBlendModeBlend) < 0)
      return gfx_report_sdl(movie_of(c).engine->gfx, 10);
    return Error::None;
  };
  h.texture_upload = [](void* c, void* t, const uint8_t* px, uint64_t, uint32_t pitch) {
    if (platform_update_texture(static_cast<SDL_Texture*>(t), nullptr, px,
                                static_cast<int32_t>(pitch)) < 0)
      return gfx_report_sdl(movie_of(c).engine->gfx, 11);
    return Error::None;
  };
  h.texture_destroy = [](void*, void* t) { platform_destroy_texture(static_cast<SDL_Texture*>(t)); };
  h.archive_close = [](void*, ArchiveHandle* a) { (void)archive_close(a); };
  return h;
}

extern const GameModuleRow kSelvarinthModule = {construct, start, install_hooks, release};

}  // namespace kz3
