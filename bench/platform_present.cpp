// platform_present.cpp: the CPU side of the native-window present beside
// SDL's software stretch (nearest or linear) of the same 640x480 frame to
// the same size and memcpy of the buffer it writes, then the whole present
// through SDL, and the audio callback per 4,096-frame buffer beside a plain
// fixed-point volume loop at the same volume.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"

#include "kz3/native_window.h"
#include "platform/platform.h"
#include "platform/present_geometry.h"

namespace kz3 {
namespace {

constexpr int kFrameW = 640, kFrameH = 480;
constexpr int kViewW = 1920, kViewH = 1080;

std::vector<uint8_t> test_frame() {
  std::vector<uint8_t> f(size_t(kFrameW) * kFrameH * 4);
  for (int y = 0; y < kFrameH; ++y)
    for (int x = 0; x < kFrameW; ++x) {
      uint8_t* p = &f[(size_t(y) * kFrameW + x) * 4];
      p[0] = uint8_t(x * 7 + y);
      p[1] = uint8_t(128 + 100 * std::sin(x / 30.0));
      p[2] = uint8_t(y * 3);
      p[3] = 255;
    }
  return f;
}

// A window whose lock hands out one preallocated buffer and whose post does
// nothing, so the figures are the engine's own work.
struct BenchWindow {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t(kViewW + 16) * kViewH * 4);
  int32_t w = kViewW, h = kViewH;

  static BenchWindow* self(void* c) { return static_cast<BenchWindow*>(c); }
  static void nop(void*) {}
  static int32_t width(void* c) { return self(c)->w; }
  static int32_t height(void* c) { return self(c)->h; }
  static int32_t geometry(void* c, int32_t w, int32_t h, int32_t) {
    if (w > kViewW || h > kViewH) return -1;
    self(c)->w = w;
    self(c)->h = h;
    return 0;
  }
  static int32_t lock(void* c, Kz3WindowBuffer* b) {
    std::memset(b, 0, sizeof *b);
    b->width = self(c)->w;
    b->height = self(c)->h;
    b->stride = self(c)->w + 16;
    b->format = KZ3_WINDOW_FORMAT_RGBA_8888;
    b->bits = self(c)->pixels.data();
    return 0;
  }
  static int32_t post(void*) { return 0; }
  static constexpr Kz3NativeWindowOps kOps = {sizeof(Kz3NativeWindowOps), 1, nop, nop,
                                              width, height, geometry, lock, post};
  Kz3NativeWindow handle() { return {&kOps, this}; }
};

struct ScaleCase {
  int32_t mode;
  float density;
  int32_t filter;
  bool scanlines;
};

// The geometry one present computes for a case, and the window sized to it.
struct CaseGeometry {
  PresentRect crop, dst;
  PresentVisible vis;
  int32_t bw = 0, bh = 0;
  int vw() const { return vis.right - vis.left; }
  int vh() const { return vis.bottom - vis.top; }
};

CaseGeometry geometry_of(const ScaleCase& c) {
  PresentSettings s;
  s.view_width = kViewW;
  s.view_height = kViewH;
  s.density = c.density;
  s.mode = c.mode;
  s.filter = c.filter;
  CaseGeometry g;
  g.crop = present_crop(kFrameW, kFrameH, s);
  present_buffer_geometry(kFrameW, kFrameH, g.crop, s, &g.bw, &g.bh);
  g.dst = present_destination(g.bw, g.bh, kFrameW, kFrameH, s);
  g.vis = present_visible(g.dst, g.bw, g.bh);
  return g;
}

// One present's CPU work after the read-back: lock, bars, scale,
// scanlines, post.
void BM_PresentCpu(benchmark::State& state, ScaleCase c) {
  const std::vector<uint8_t> frame = test_frame();
  BenchWindow window;
  const CaseGeometry g = geometry_of(c);
  window.w = g.bw;
  window.h = g.bh;
  const FramePixels fp{frame.data(), kFrameW, kFrameH};
  ByteBuffer columns, rows;
  const Kz3NativeWindow handle = window.handle();
  for (auto _ : state) {
    Kz3WindowBuffer buf;
    handle.ops->lock(handle.ctx, &buf);
    const WindowPixels out{static_cast<uint8_t*>(buf.bits), buf.width, buf.height, buf.stride};
    const Error e = present_compose(out, fp, g.crop, g.dst, g.vis, c.filter, c.scanlines,
                                    columns, rows);
    handle.ops->unlock_and_post(handle.ctx);
    benchmark::DoNotOptimize(e);
    benchmark::ClobberMemory();
  }
  state.counters["out_w"] = g.vw();
  state.counters["out_h"] = g.vh();
}

// The peer does the same work with SDL's own software stretch into a
// buffer of the same size and stride: the bars filled with SDL_FillRect,
// the frame stretched into the visible part (nearest, or linear for filter
// 2), then, with scanlines, a plain darkening pass over the odd rows.
void BM_SdlStretch(benchmark::State& state, ScaleCase c) {
  std::vector<uint8_t> frame = test_frame();
  const CaseGeometry g = geometry_of(c);
  const int stride = g.bw + 16;
  std::vector<uint8_t> out(size_t(stride) * g.bh * 4);
  SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(frame.data(), kFrameW, kFrameH, 32,
                                                        kFrameW * 4, SDL_PIXELFORMAT_ABGR8888);
  SDL_Surface* dst = SDL_CreateRGBSurfaceWithFormatFrom(out.data(), g.bw, g.bh, 32, stride * 4,
                                                        SDL_PIXELFORMAT_ABGR8888);
  if (!src || !dst) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  const SDL_Rect crop{g.crop.x, g.crop.y, g.crop.w, g.crop.h};
  const SDL_Rect vis{g.vis.left, g.vis.top, g.vw(), g.vh()};
  const SDL_Rect bars[4] = {{0, 0, g.bw, g.vis.top},
                            {0, g.vis.bottom, g.bw, g.bh - g.vis.bottom},
                            {0, g.vis.top, g.vis.left, g.vh()},
                            {g.vis.right, g.vis.top, g.bw - g.vis.right, g.vh()}};
  const uint32_t black = SDL_MapRGBA(dst->format, 0, 0, 0, 255);
  for (auto _ : state) {
    for (const SDL_Rect& bar : bars)
      if (bar.w > 0 && bar.h > 0) SDL_FillRect(dst, &bar, black);
    SDL_Rect to = vis;
    const int r = c.filter == 2 ? SDL_SoftStretchLinear(src, &crop, dst, &to)
                                : SDL_SoftStretch(src, &crop, dst, &to);
    if (r != 0) {
      state.SkipWithError(SDL_GetError());
      break;
    }
    if (c.scanlines) {
      for (int y = g.vis.top | 1; y < g.vis.bottom; y += 2) {
        uint8_t* p = out.data() + (size_t(y) * stride + g.vis.left) * 4;
        for (int x = 0; x < g.vw(); ++x, p += 4) {
          p[0] = uint8_t(p[0] * 184u >> 8);
          p[1] = uint8_t(p[1] * 184u >> 8);
          p[2] = uint8_t(p[2] * 184u >> 8);
        }
      }
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  SDL_FreeSurface(dst);
  SDL_FreeSurface(src);
}

// memcpy of the whole buffer the present writes (picture and bars).
void BM_MemcpyBuffer(benchmark::State& state, ScaleCase c) {
  const CaseGeometry g = geometry_of(c);
  kz3::bench::BM_memcpy(state, size_t(g.bw) * g.bh * 4);
}

struct NamedCase {
  const char* name;  // benchmark suffix
  const char* row;   // summary row
  ScaleCase c;
  double goal;
};

// Filter 2 in the fit modes leaves the scaling to the compositor (a plain
// copy), so the bilinear cases use the density mode.
constexpr NamedCase kCases[] = {
    {"integer_nearest", "Present 640x480 to 1280x960, integer, nearest", {4, 1.0f, 1, false}, 2.0},
    {"fit_nearest", "Present 640x480 to 1440x1080, fit, nearest", {0, 1.0f, 1, false}, 2.0},
    {"density1_7_nearest", "Present 640x480 to 1088x816, density 1.7, nearest",
     {3, 1.7f, 1, false}, 2.0},
    {"density2_25_bilinear", "Present 640x480 to 1440x1080, density 2.25, bilinear",
     {3, 2.25f, 2, false}, 1.2},
    {"density2_25_bilinear_scanlines",
     "Present 640x480 to 1440x1080, density 2.25, bilinear, scanlines", {3, 2.25f, 2, true}, 1.2},
    {"density1_7_bilinear", "Present 640x480 to 1088x816, density 1.7, bilinear",
     {3, 1.7f, 2, false}, 1.2},
};

// The whole present: cursor overlay, SDL present, read-back, frame copy and
// the CPU path into the window.
void BM_WholePresent(benchmark::State& state, ScaleCase c) {
  if (platform_init_subsystems(kPlatformInitVideo) != 0) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  BenchWindow window;
  Kz3NativeWindow handle = window.handle();
  platform_set_native_window(&handle, kViewW, kViewH, c.density);
  platform_set_presentation_mode(c.mode);
  platform_set_scanlines(c.scanlines ? 1 : 0);
  if (platform_set_screen_filter(c.filter) != 0) state.SkipWithError("screen filter");
  SDL_Window* w = platform_create_window("bench", 0, 0, kFrameW, kFrameH, 0);
  SDL_Renderer* r = platform_create_renderer(w, -1, 0);
  SDL_Texture* t = platform_create_texture(r, SDL_PIXELFORMAT_ABGR8888,
                                           SDL_TEXTUREACCESS_STATIC, kFrameW, kFrameH);
  const std::vector<uint8_t> frame = test_frame();
  platform_update_texture(t, nullptr, frame.data(), kFrameW * 4);
  for (auto _ : state) {
    platform_render_copy(r, t, nullptr, nullptr);
    platform_present_frame(r);
  }
  platform_destroy_texture(t);
  platform_destroy_renderer(r);
  platform_destroy_window(w);
  platform_detach_native_window(nullptr);
  platform_set_scanlines(0);
  platform_shutdown_presentation();
  platform_quit_subsystems(kPlatformInitVideo);
}

BENCHMARK_CAPTURE(BM_WholePresent, mode4_integer_nearest, ScaleCase{4, 1.0f, 1, false})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WholePresent, mode3_density1_7_bilinear, ScaleCase{3, 1.7f, 2, false})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WholePresent, mode3_density1_7_bilinear_scanlines,
                  ScaleCase{3, 1.7f, 2, true})
    ->Unit(benchmark::kMillisecond);

void engine_mix(void*, uint8_t* stream, int len) {
  for (int i = 0; i + 2 <= len; i += 2) {
    const int16_t s = int16_t(i * 37);
    std::memcpy(stream + i, &s, 2);
  }
}

// One 4,096-frame stereo S16 buffer through the facade's callback: the
// engine's mix, then the master volume.
void BM_AudioCallback4096(benchmark::State& state) {
  if (platform_init_subsystems(kPlatformInitAudio) != 0) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  PlatformAudioSpec want;
  want.freq = 44100;
  want.format = kAudioS16;
  want.channels = 2;
  want.samples = 4096;
  want.callback = engine_mix;
  const uint32_t id = platform_audio_open_device(nullptr, 0, &want, nullptr, 0);
  if (!id) state.SkipWithError(SDL_GetError());
  platform_set_master_volume(float(state.range(0)) / 100.0f);
  std::vector<uint8_t> buf(4096 * 2 * 2);
  for (auto _ : state) {
    platform_audio_callback(nullptr, buf.data(), int(buf.size()));
    benchmark::DoNotOptimize(buf.data());
  }
  platform_set_master_volume(1.0f);
  platform_audio_close_device(id);
  platform_quit_subsystems(kPlatformInitAudio);
}

// The peer: the same mix, then the volume applied in place as a 15-bit
// fixed-point factor.
void BM_PlainVolume4096(benchmark::State& state) {
  std::vector<int16_t> buf(4096 * 2);
  const auto k = static_cast<int32_t>(std::lroundf(float(state.range(0)) / 100.0f * 32768.0f));
  for (auto _ : state) {
    engine_mix(nullptr, reinterpret_cast<uint8_t*>(buf.data()), int(buf.size() * 2));
    for (int16_t& s : buf) s = static_cast<int16_t>((k * s) >> 15);
    benchmark::DoNotOptimize(buf.data());
  }
}

BENCHMARK(BM_AudioCallback4096)->Arg(100)->Arg(50);
BENCHMARK(BM_PlainVolume4096)->Arg(50);

}  // namespace
}  // namespace kz3

int main(int argc, char** argv) {
  using namespace kz3;
  // The callback is measured, not a sound card: without a choice of the
  // caller's, SDL's dummy driver runs it on any machine.
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  for (const NamedCase& n : kCases) {
    const std::string suffix = n.name;
    benchmark::RegisterBenchmark(("BM_PresentCpu/" + suffix).c_str(), BM_PresentCpu, n.c)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_SdlStretch/" + suffix).c_str(), BM_SdlStretch, n.c)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_MemcpyBuffer/" + suffix).c_str(), BM_MemcpyBuffer, n.c)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  for (const NamedCase& n : kCases) {
    const std::string suffix = n.name;
    const CaseGeometry g = geometry_of(n.c);
    const char* peer = n.c.filter == 2 ? "SDL_SoftStretchLinear" : "SDL_SoftStretch";
    std::printf("%s: %dx%d in a %dx%d buffer\n", n.name, g.vw(), g.vh(), g.bw, g.bh);
    bench::print_summary({n.row, peer, rep.seconds_of("BM_PresentCpu/" + suffix),
                          rep.seconds_of("BM_SdlStretch/" + suffix), n.goal,
                          rep.seconds_of("BM_MemcpyBuffer/" + suffix)});
  }
  bench::print_summary({"Audio callback 4,096 frames, half volume", "plain (k x s) >> 15 loop",
                        rep.seconds_of("BM_AudioCallback4096/50"),
                        rep.seconds_of("BM_PlainVolume4096/50"), 1.5, 0});
  benchmark::Shutdown();
  return rep.exit_code();
}
