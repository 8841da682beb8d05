// Fuzzes the movie player with hostile inputs: the bytes serve as the video
// input and, when the first byte asks for it, as the audio input too; then
// play, a hundred draws on a moving clock and up to fifty audio pulls.
// FFmpeg's own allocations are capped at 64 MiB.
#include <SDL.h>

#include <cstdlib>

extern "C" {
#include <libavutil/mem.h>
}

#include "fuzz_assets.h"
#include "audio/movie.h"
#include "platform/platform.h"

using namespace kz3;

namespace {

struct Host {
  MovieHost host;
  uint32_t now = 0;
  StreamSource* source = nullptr;
};

SDL_Renderer* g_renderer = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  av_max_alloc(64u << 20);
  if (platform_init_subsystems(kPlatformInitVideo) != 0) return 0;
  SDL_Window* w = platform_create_window("fuzz", 0, 0, 64, 48, 0);
  g_renderer = w ? platform_create_renderer(w, -1, 0) : nullptr;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  Host h;
  h.host.allocator = fuzz::bounded();
  h.host.renderer = g_renderer;
  h.host.ctx = &h;
  h.host.clock = [](void* c) { return static_cast<Host*>(c)->now; };
  h.host.report = [](void*, const MovieDiagnostic&) { return Error::None; };
  h.host.audio_open = [](void* c, StreamSource* s, uint32_t) {
    static_cast<Host*>(c)->source = s;
    return MovieAudioOpen{0, Error::None};
  };
  h.host.audio_close = [](void* c, int32_t, const StreamSource*) {
    static_cast<Host*>(c)->source = nullptr;
    return Error::None;
  };
  static const MovieTiming kPaced{{1, 1}};
  const uint8_t flags = data[0];
  const int32_t width = 1 + (data[1] & 0x7F);
  const int32_t height = 1 + (data[2] & 0x7F);
  const uint8_t* body = data + 3;
  const size_t n = size - 3;
  Result<Movie*> m = _movie_load(h.host, body, n, (flags & 1) ? body : nullptr, n, width, height);
  if (!m.ok() || !m.value) return 0;
  Movie& mv = *m.value;
  if (flags & 2) {
    mv.timing = &kPaced;
    mv.pacing = MoviePacing{15, 66, 10, 0, 0, 0, 0, 0, 10, 1};
  }
  Result<bool> played = movie_play(mv);
  if (played.ok() && played.value) {
    for (int i = 0; i < 100 && !movie_finished(mv); ++i) {
      Result<int32_t> r = movie_draw(mv);
      if (!r.ok()) break;
      if (h.source && i % 2 == 0) {
        const FillResult f = h.source->fill(h.source->ctx, h.source->buffer);
        if (f.error != Error::None || f.frames == 0) h.source = nullptr;
      }
      h.now += 40;
    }
  }
  (void)movie_free(m.value);
  return 0;
}
