// bench_movie_draw: movie_draw of one decoded 640x480 YUV420P frame (scaled
// to 640x480 RGBA, uploaded to the texture, drawn), beside the same work
// done with the libraries alone: sws_scale with the same settings into a
// buffer of the same layout, then the upload, clear and copy of the same
// texture size. Shows that the player adds no copy of its own.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

extern "C" {
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "bench_support.h"
#include "audio/movie.h"
#include "platform/platform.h"
#include "support/movie_writer.h"

namespace kz3 {
namespace {

// Builds a two-frame MPEG-1 AVI in memory, has the player decode a frame of it, and then times
// converting, uploading and drawing that same frame over and over. Both drawing loops share one
// Scene: its renderer, its movie and the frame the movie holds. A set-up step that fails leaves
// the scene's ok false, and the two loops are then skipped.
constexpr int kW = 640, kH = 480;

struct Scene {
  SDL_Renderer* renderer = nullptr;
  MovieHost host;
  Movie* movie = nullptr;
  bool ok = false;
  Scene() {
    // Must come before the video subsystem starts; the 0 keeps a driver the caller has already
    // chosen.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    av_log_set_level(AV_LOG_QUIET);
    if (platform_init_subsystems(kPlatformInitVideo) != 0) return;
    SDL_Window* w = platform_create_window("bench", 0, 0, kW, kH, 0);
    renderer = w ? platform_create_renderer(w, -1, 0) : nullptr;
    if (!renderer) return;
    testing::AviLayout layout;
    layout.video = AV_CODEC_ID_MPEG1VIDEO;
    layout.width = kW;
    layout.height = kH;
    layout.fps = 25;
    layout.frames = 2;
    // Static, like the timing below: the movie is handed a bare pointer to each, so both must
    // outlive this constructor.
    static std::vector<uint8_t> avi = testing::write_avi(layout);
    host.renderer = renderer;
    host.report = [](void*, const MovieDiagnostic&) { return Error::None; };
    Result<Movie*> m = _movie_load(host, avi.data(), avi.size(), nullptr, 0, kW, kH);
    if (!m.ok() || !m.value) return;
    movie = m.value;
    static const MovieTiming kAtOnce{{1, 0}};
    movie->timing = &kAtOnce;
    if (!movie_play(*movie).value || movie_draw(*movie).value != 1) return;
    // The peer's scaler is set up for YUV420P and would misread the planes of a frame in another
    // format.
    ok = movie->video.frame && movie->video.frame->format == AV_PIX_FMT_YUV420P;
  }
};

// Built on the first call, which the benchmarks make before their timed loops, so decoding stays
// out of the figures.
Scene& scene() {
  static Scene s;
  return s;
}

void BM_MovieDraw(benchmark::State& state) {
  Scene& s = scene();
  if (!s.ok) {
    state.SkipWithError("no decoded frame");
    return;
  }
  for (auto _ : state) {
    s.movie->frame_pending = 1;  // draw the decoded frame again
    Result<int32_t> r = movie_draw(*s.movie);
    if (r.value != 1) {
      state.SkipWithError("draw failed");
      break;
    }
  }
  // Counts the RGBA output, 640 * 480 * 4 = 1,228,800 bytes a frame, as the peer does, so the two
  // rates compare.
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

void BM_SwsScaleAndUpload(benchmark::State& state) {
  Scene& s = scene();
  if (!s.ok) {
    state.SkipWithError("no decoded frame");
    return;
  }
  const AVFrame* f = s.movie->video.frame;
  SwsContext* sws = sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, kW, kH, AV_PIX_FMT_RGBA,
                                   SWS_BICUBIC, nullptr, nullptr, nullptr);
  std::vector<uint8_t> rgba(size_t(kW) * kH * 4);
  // RGBA is packed, so only the first plane is used; a row takes 640 * 4 = 2,560 bytes.
  uint8_t* planes[4] = {rgba.data(), nullptr, nullptr, nullptr};
  const int pitch[4] = {kW * 4, 0, 0, 0};
  // On a little-endian machine ABGR8888 lies in memory as R, G, B, A, the byte order sws_scale
  // writes here.
  SDL_Texture* t = platform_create_texture(s.renderer, SDL_PIXELFORMAT_ABGR8888,
                                           SDL_TEXTUREACCESS_STATIC, kW, kH);
  for (auto _ : state) {
    sws_scale(sws, f->data, f->linesize, 0, f->height, planes, pitch);
    SDL_UpdateTexture(t, nullptr, rgba.data(), kW * 4);
    SDL_RenderClear(s.renderer);
    SDL_RenderCopy(s.renderer, t, nullptr, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
  platform_destroy_texture(t);
  sws_freeContext(sws);
}

void BM_MemcpyFrame(benchmark::State& state) { bench::BM_memcpy(state, size_t(kW) * kH * 4); }

BENCHMARK(BM_MovieDraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwsScaleAndUpload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kz3

int main(int argc, char** argv) {
  return kz3::bench::run_beside_peer(
      argc, argv,
      {"Movie draw, 640x480 YUV420P to RGBA texture", "sws_scale + texture upload",
       "BM_MovieDraw", "BM_SwsScaleAndUpload", 0.95},
      "BM_MemcpyFrame");
}
