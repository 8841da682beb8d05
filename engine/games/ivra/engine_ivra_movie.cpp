// games/ivra/engine_ivra_movie.cpp: the movie command's operations over the real
// Engine: its MovieHost and the movie player, the presentation renderer, the
// gamepad's button 1, and audio channel 5 with its bus.
#include "audio/audio_interface.h"
#include "audio/movie.h"
#include "games/ivra/ivra_movie.h"
#include "platform/platform.h"
#include "runtime/engine_record.h"
#include "runtime/engine_runtime.h"
#include "ui/input.h"

namespace kz3 {
namespace {

constexpr uint32_t kMovieChannel = 5;
constexpr uint32_t kSkipButton = 1;

Engine& movie_engine(void* c) { return *static_cast<Engine*>(c); }

}  // namespace

// The lambdas capture nothing, so they convert to the plain function pointers of the record and
// reach the engine only through `ctx`. The record borrows `e` and its `movie_host`, so the engine
// has to outlive it.
void ivra_movie_ops_over_engine(Engine& e, IvraMovieOps& ops) {
  ops = IvraMovieOps{};
  ops.ctx = &e;
  ops.host = &e.movie_host;
  ops.load = [](void*, MovieHost& host, std::span<const uint8_t> avi, std::span<const uint8_t> wav,
                int32_t width, int32_t height) {
    // An empty `wav` span goes down as a null pointer with size 0, so a movie without separate
    // sound has one fixed form.
    return _movie_load(host, avi.data(), avi.size(), wav.empty() ? nullptr : wav.data(), wav.size(),
                       width, height);
  };
  ops.play = [](void*, Movie& m) { return movie_play(m); };
  ops.draw = [](void*, Movie& m) { return movie_draw(m); };
  ops.finished = [](void*, const Movie& m) { return movie_finished(m); };
  ops.free = [](void*, Movie* m) { return movie_free(m); };
  ops.present = [](void* c) { platform_present_frame(movie_engine(c).gfx.renderer); };
  ops.button_held = [](void* c) -> Result<uint8_t> {
    const InputPressed p = input_gamepad_button(movie_engine(c).input, kSkipButton);
    // The error is passed on first, so a failed gamepad read is not mistaken for a button that is
    // up.
    if (p.error != Error::None) return p.error;
    return static_cast<uint8_t>(p.pressed ? 1 : 0);
  };
  ops.channel_play = [](void* c, ArchiveData* data) {
    return audio_channel_play_file(movie_engine(c).audio, kMovieChannel, data, 0);
  };
  ops.channel_stop = [](void* c) { return audio_channel_stop(movie_engine(c).audio, kMovieChannel); };
  ops.channel_bus_reset = [](void* c) {
    return audio_channel_set_bus_volume(movie_engine(c).audio, kMovieChannel, 1.0f);
  };
  // An engine without a runtime is accepted; `sound_owner` then keeps the default from the reset
  // at the top.
  if (e.runtime) ops.sound_owner = e.runtime->assets.io.diag;
}

}  // namespace kz3
