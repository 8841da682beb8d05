// platform_present.cpp: the CPU side of the native-window present, measured
// beside libswscale's bilinear scaler on the same 640x480 frame and output
// size in the same run, then the whole present through SDL, and the audio
// callback's cost per 4,096-frame buffer.
extern "C" {
#include <libswscale/swscale.h>
}

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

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

// One present's CPU work after the read-back (lock, bars, scale, scanlines,
// post), timed beside swscale scaling the frame to the same output size.
void BM_CpuScaleVsSwscale(benchmark::State& state, ScaleCase c) {
  const std::vector<uint8_t> frame = test_frame();
  BenchWindow window;
  PresentSettings s;
  s.view_width = kViewW;
  s.view_height = kViewH;
  s.density = c.density;
  s.mode = c.mode;
  s.filter = c.filter;
  const PresentRect crop = present_crop(kFrameW, kFrameH, s);
  int32_t bw = 0, bh = 0;
  present_buffer_geometry(kFrameW, kFrameH, crop, s, &bw, &bh);
  window.w = bw;
  window.h = bh;
  const PresentRect dst = present_destination(bw, bh, kFrameW, kFrameH, s);
  const PresentVisible vis = present_visible(dst, bw, bh);
  const int vw = vis.right - vis.left, vh = vis.bottom - vis.top;

  SwsContext* sws = sws_getContext(kFrameW, kFrameH, AV_PIX_FMT_RGBA, vw, vh,
                                   AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws) {
    state.SkipWithError("swscale context");
    return;
  }
  std::vector<uint8_t> sws_out(size_t(vw) * vh * 4);
  const uint8_t* src_planes[1] = {frame.data()};
  const int src_strides[1] = {kFrameW * 4};
  uint8_t* dst_planes[1] = {sws_out.data()};
  const int dst_strides[1] = {vw * 4};

  const FramePixels fp{frame.data(), kFrameW, kFrameH};
  ByteBuffer columns, rows;
  const Kz3NativeWindow handle = window.handle();
  double ours = 0, theirs = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    Kz3WindowBuffer buf;
    handle.ops->lock(handle.ctx, &buf);
    const WindowPixels out{static_cast<uint8_t*>(buf.bits), buf.width, buf.height, buf.stride};
    const Error e = present_compose(out, fp, crop, dst, vis, c.filter, c.scanlines,
                                    columns, rows);
    handle.ops->unlock_and_post(handle.ctx);
    benchmark::DoNotOptimize(e);
    const auto t1 = Clock::now();
    sws_scale(sws, src_planes, src_strides, 0, kFrameH, dst_planes, dst_strides);
    benchmark::DoNotOptimize(sws_out.data());
    const auto t2 = Clock::now();
    ours += std::chrono::duration<double, std::micro>(t1 - t0).count();
    theirs += std::chrono::duration<double, std::micro>(t2 - t1).count();
  }
  const double n = double(state.iterations());
  state.counters["ours_us"] = ours / n;
  state.counters["swscale_us"] = theirs / n;
  state.counters["swscale/ours"] = ours > 0 ? theirs / ours : 0;
  state.counters["out_w"] = vw;
  state.counters["out_h"] = vh;
  sws_freeContext(sws);
}

BENCHMARK_CAPTURE(BM_CpuScaleVsSwscale, mode4_integer_nearest, ScaleCase{4, 1.0f, 1, false})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CpuScaleVsSwscale, mode3_density1_7_nearest, ScaleCase{3, 1.7f, 1, false})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CpuScaleVsSwscale, mode3_density1_7_bilinear, ScaleCase{3, 1.7f, 2, false})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CpuScaleVsSwscale, mode3_density1_7_bilinear_scanlines,
                  ScaleCase{3, 1.7f, 2, true})
    ->Unit(benchmark::kMillisecond);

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

BENCHMARK(BM_AudioCallback4096)->Arg(100)->Arg(50);

}  // namespace
}  // namespace kz3

BENCHMARK_MAIN();
