// runtime/movie_host.cpp: the engine's MovieHost: the forwarders through which both
// movie callers reach the Engine's tick clock, its movie catalogue hook and
// the sound services of the mixer's Master bus.
#include "audio/movie.h"
#include "platform/platform.h"
#include "runtime/engine_record.h"

namespace kz3 {
namespace {

Engine& engine_of(void* ctx) { return *static_cast<Engine*>(ctx); }

uint32_t host_clock(void*) { return platform_get_ticks(); }

Error host_report(void* ctx, const MovieDiagnostic& d) {
  Engine& e = engine_of(ctx);
  if (!e.movie_diag.fn) return Error::MovieEngineNotConstructed;
  return e.movie_diag.fn(e.movie_diag.ctx, d);
}

int32_t percent_of(uint32_t volume) {
  return volume > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(volume);
}

MovieAudioOpen host_audio_open(void* ctx, StreamSource* source, uint32_t volume) {
  return {audio_start_voice_percent(engine_of(ctx).mixer, source, percent_of(volume)),
          Error::None};
}

Error host_set_volume(void* ctx, int32_t channel, uint32_t volume) {
  if (channel < 0 ||
      !audio_set_voice_volume(engine_of(ctx).mixer, static_cast<uint32_t>(channel),
                              percent_of(volume)))
    return Error::InvalidStreamVoice;
  return Error::None;
}

Error host_set_gain(void* ctx, int32_t channel, float gain) {
  if (channel < 0 ||
      !audio_set_voice_volume_f(engine_of(ctx).mixer, static_cast<uint32_t>(channel), gain))
    return Error::InvalidStreamVoice;
  return Error::None;
}

// Clears the Master voice only while it still plays this movie's source: the
// movie's audio may have ended and its voice gone to another sound.
Error host_audio_close(void* ctx, int32_t channel, const StreamSource* source) {
  if (channel >= 0) audio_release_voice(engine_of(ctx).mixer, static_cast<uint32_t>(channel), source);
  return Error::None;
}

}  // namespace

void movie_host_for_engine(Engine& e, MovieHost& h) {
  h = MovieHost{};
  h.allocator = e.allocator;
  h.renderer = e.gfx.renderer;
  h.ctx = &e;
  h.clock = host_clock;
  h.report = host_report;
  h.audio_open = host_audio_open;
  h.set_volume = host_set_volume;
  h.set_gain = host_set_gain;
  h.audio_close = host_audio_close;
  h.flags = 0;
}

}  // namespace kz3
