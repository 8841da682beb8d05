// graphics.cpp: the surface operations on 640x480 slots of an indexed and a
// direct-colour context, each beside memcpy or memset of the same bytes in
// the same run, and the dither cross-fades beside the straightforward
// per-pass strided pixel copy. Prints a summary row per pair.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "gfx/effect.h"
#include "gfx/gfx.h"

namespace kz3 {
namespace {

// Surface operations run on contexts that context() builds once per depth and keeps: copies and
// blends read slot 1 and write slot 0, whose contents carry over from one benchmark to the next.
// The cross-fades use no context; Views gives the library version and the hand-written naive_pass
// loops buffers of the same shape and contents. main looks times up by benchmark name, so the
// strings in its pair table must match the registered names exactly.
constexpr int kW = 640, kH = 480;

// Built on first use and kept until the process ends, so initialisation falls outside the timed
// loops. Any depth other than 8 selects c24, and the first such call fixes that context's depth. A
// failed gfx_init aborts, so no caller gets a half-made context.
GfxContext& context(uint32_t depth) {
  static PlatformContext pc;
  static GfxContext c8, c24;
  static bool made8 = false, made24 = false;
  GfxContext& c = depth == 8 ? c8 : c24;
  bool& made = depth == 8 ? made8 : made24;
  if (!made) {
    GfxConfig cfg;
    cfg.depth = depth;
    for (int i = 0; i < 3; ++i) cfg.surfaces[i] = {kW, kH};
    if (gfx_init(c, Allocator{}, bench::quiet_engine_services(pc), cfg, "bench", true, 1.0, false) != Error::None)
      std::abort();
    // Slot 1 holds a picture with some pixels in the mask colour.
    SDL_Surface* s = c.slots[1].surface;
    auto* px = static_cast<uint8_t*>(s->pixels);
    // x counts bytes up to the pitch, so row padding is filled too and a 24-bit pixel takes three
    // steps of the pattern. On the 8-bit surface a pixel is 0 where x * 7 + y is a multiple of
    // 251, as at x 35, y 6 (245 + 6).
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < s->pitch; ++x) px[size_t(y) * s->pitch + x] = uint8_t((x * 7 + y) % 251);
    made = true;
  }
  return c;
}

// Pixel bytes without row padding: 307,200 at depth 8 and 921,600 otherwise, the same sizes the
// memcpy and memset peers are registered with.
size_t frame_bytes(uint32_t depth) { return size_t(kW) * kH * (depth == 8 ? 1 : 3); }

void BM_copy(benchmark::State& st, uint32_t depth) {
  GfxContext& c = context(depth);
  for (auto _ : st) benchmark::DoNotOptimize(gfx_copy(c, 1, {0, 0, kW, kH}, 0, {0, 0}));
  st.SetBytesProcessed(int64_t(st.iterations() * frame_bytes(depth)));
}
void BM_copy_masked(benchmark::State& st, uint32_t depth) {
  GfxContext& c = context(depth);
  for (auto _ : st) benchmark::DoNotOptimize(gfx_copy_masked(c, 1, {0, 0, kW, kH}, 0, {0, 0}, 0));
  // Counts the whole frame, pixels left out by the mask included, so the rate compares directly
  // with BM_copy.
  st.SetBytesProcessed(int64_t(st.iterations() * frame_bytes(depth)));
}
void BM_fill(benchmark::State& st, uint32_t depth) {
  GfxContext& c = context(depth);
  for (auto _ : st) benchmark::DoNotOptimize(gfx_fill(c, 0, {0, 0, kW, kH}, 0x123456));
  st.SetBytesProcessed(int64_t(st.iterations() * frame_bytes(depth)));
}
void BM_blend(benchmark::State& st) {
  GfxContext& c = context(24);
  // Each iteration blends onto what the previous one left in slot 0, so the destination is not
  // reset between iterations.
  for (auto _ : st) benchmark::DoNotOptimize(gfx_blend(c, 1, {0, 0, kW, kH}, 0, {0, 0}, 100));
  st.SetBytesProcessed(int64_t(st.iterations() * frame_bytes(24)));
}
void BM_blend_masked(benchmark::State& st) {
  GfxContext& c = context(24);
  std::vector<uint8_t> mask(size_t(kW) * kH);
  // One mask byte a pixel, cycling through 0 to 19. As 640 is a multiple of 20, each row starts
  // again at 0 and the mask forms vertical stripes.
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = uint8_t(i % 20);
  for (auto _ : st)
    benchmark::DoNotOptimize(
        gfx_blend_masked(c, 1, {0, 0, kW, kH}, 0, {0, 0}, mask.data(), mask.size()));
  st.SetBytesProcessed(int64_t(st.iterations() * frame_bytes(24)));
}
void BM_palette_step(benchmark::State& st) {
  GfxContext& c = context(8);
  std::vector<uint8_t> bytes(1024);
  // Four bytes for each of 256 entries. The value wraps at 256, so the colours repeat every 64
  // entries: entry 64 starts at byte 256 and holds 0, 1, 2, 3 like entry 0.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
  for (auto _ : st) benchmark::DoNotOptimize(gfx_palette_set_and_update(c, bytes.data(), 1024, 0, 256));
  // The rate counts palette bytes, not the pixels of the frame.
  st.SetBytesProcessed(int64_t(st.iterations() * 1024));
}
void BM_display_fade_step(benchmark::State& st) {
  GfxContext& c = context(24);
  for (auto _ : st)
    benchmark::DoNotOptimize(gfx_render_display(c, c.texture, c.texture, {28, 29, 1, 30, 1, 0}));
  st.SetBytesProcessed(int64_t(st.iterations() * frame_bytes(24)));
}

using bench::BM_memcpy;
using bench::BM_memset;

// ---- Cross-fades ---------------------------------------------------------------

EffectCallbacks no_wait() {
  // The clock stands at 0 and step returns at once with success, so the callbacks add no waiting
  // and the timing is left with the pixel work.
  EffectCallbacks cb;
  cb.ticks = [](void*) { return 0u; };
  cb.step = [](void*, uint32_t*, uint32_t, uint32_t) { return Error::None; };
  cb.report = [](void*, uint8_t) {};
  return cb;
}

// s and d are views into src and dst, so the vectors must not be resized, and a copied Views would
// still point at the first one's buffers.
struct Views {
  std::vector<uint8_t> src, dst;
  PixelView s, d;
  explicit Views(uint8_t bpp)
      : src(size_t(kW) * kH * bpp), dst(size_t(kW) * kH * bpp) {
    // Every seventh byte is 0, which gives the masked fade on one-byte pixels something to skip.
    // dst starts as all zeros.
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i % 7);
    s = gfx_pixel_view_init(src.data(), src.size(), kW, kH, kW * bpp, bpp).view;
    d = gfx_pixel_view_init(dst.data(), dst.size(), kW, kH, kW * bpp, bpp).view;
  }
};

void BM_crossfade_4x4(benchmark::State& st) {
  Views v(3);
  const EffectCallbacks cb = no_wait();
  for (auto _ : st)
    benchmark::DoNotOptimize(
        gfx_pixel_crossfade_views(v.s, {0, 0, kW, kH}, v.d, 0, {0, 0}, CopyMask{}, false, 4, cb));
}
void BM_crossfade_8x8_masked(benchmark::State& st) {
  Views v(1);
  const EffectCallbacks cb = no_wait();
  CopyMask m;
  m.mode = 1;
  for (auto _ : st)
    benchmark::DoNotOptimize(
        gfx_pixel_crossfade_views(v.s, {0, 0, kW, kH}, v.d, 0, {0, 0}, m, true, 4, cb));
}

// The straightforward form: per pass, every pixel of the grid copied with
// its own index arithmetic.
void naive_pass(const std::vector<uint8_t>& src, std::vector<uint8_t>& dst, int bpp, int c0,
                int r0, int step, bool masked) {
  // Visits one pixel in each step x step block, at offset (c0, r0). With step 4 that is 160
  // columns by 120 rows, 19,200 pixels or a sixteenth of the frame.
  const uint8_t* s = src.data();
  uint8_t* d = dst.data();
  for (int r = r0; r < kH; r += step)
    for (int c = c0; c < kW; c += step) {
      // Byte offset in rows without padding: row 2, column 1 at 3 bytes a pixel is (1280 + 1) * 3
      // = 3843.
      const size_t at = (size_t(r) * kW + size_t(c)) * size_t(bpp);
      // Tests the first byte alone, which is the whole pixel because the masked callers pass bpp
      // 1.
      if (masked && s[at] == 0) continue;
      for (int k = 0; k < bpp; ++k) d[at + size_t(k)] = s[at + size_t(k)];
    }
}
void BM_naive_crossfade_4x4(benchmark::State& st) {
  Views v(3);
  for (auto _ : st) {
    for (const DitherCell& d : kDitherPattern) naive_pass(v.src, v.dst, 3, d.column, d.row, 4, false);
    benchmark::ClobberMemory();
  }
}
void BM_naive_crossfade_8x8_masked(benchmark::State& st) {
  Views v(1);
  for (auto _ : st) {
    // Each 4x4 cell is used in all four quadrants of an 8x8 block, the diagonal one second. Cell
    // (1, 2) gives (1, 2), (5, 6), (5, 2) and (1, 6), which together cover the same pixels as one
    // pass with step 4.
    for (const DitherCell& d : kDitherPattern) {
      naive_pass(v.src, v.dst, 1, d.column, d.row, 8, true);
      naive_pass(v.src, v.dst, 1, d.column + 4, d.row + 4, 8, true);
      naive_pass(v.src, v.dst, 1, d.column + 4, d.row, 8, true);
      naive_pass(v.src, v.dst, 1, d.column, d.row + 4, 8, true);
    }
    benchmark::ClobberMemory();
  }
}

// The second argument becomes the name's suffix, giving "BM_copy/indexed", the form main looks up.
BENCHMARK_CAPTURE(BM_copy, indexed, 8u);
BENCHMARK_CAPTURE(BM_copy, direct, 24u);
BENCHMARK_CAPTURE(BM_copy_masked, indexed, 8u);
BENCHMARK_CAPTURE(BM_copy_masked, direct, 24u);
BENCHMARK_CAPTURE(BM_fill, indexed, 8u);
BENCHMARK_CAPTURE(BM_fill, direct, 24u);
BENCHMARK(BM_blend);
BENCHMARK(BM_blend_masked);
BENCHMARK(BM_palette_step);
BENCHMARK(BM_display_fade_step);
BENCHMARK_CAPTURE(BM_memcpy, indexed, size_t(kW) * kH);
BENCHMARK_CAPTURE(BM_memcpy, direct, size_t(kW) * kH * 3);
BENCHMARK_CAPTURE(BM_memcpy, palette, size_t(1024));
BENCHMARK_CAPTURE(BM_memset, indexed, size_t(kW) * kH);
BENCHMARK_CAPTURE(BM_memset, direct, size_t(kW) * kH * 3);
BENCHMARK(BM_crossfade_4x4);
BENCHMARK(BM_naive_crossfade_4x4);
BENCHMARK(BM_crossfade_8x8_masked);
BENCHMARK(BM_naive_crossfade_8x8_masked);

}  // namespace
}  // namespace kz3

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  struct Pair {
    const char* what;
    const char* ours;
    const char* peer;
    const char* peer_name;
    // Smallest wanted ratio of the peer's time to ours: 0.5 allows twice the peer's time, 1.0 asks
    // to be no slower, and 0 sets no goal.
    double goal;
    const char* copy;  // memcpy of the same bytes (none: the peer when it is memcpy)
  };
  const Pair pairs[] = {
      {"copy 640x480, indexed", "BM_copy/indexed", "BM_memcpy/indexed", "memcpy", 0.5, nullptr},
      {"copy 640x480, direct", "BM_copy/direct", "BM_memcpy/direct", "memcpy", 0.5, nullptr},
      {"fill 640x480, indexed", "BM_fill/indexed", "BM_memset/indexed", "memset", 0.5, nullptr},
      {"fill 640x480, direct", "BM_fill/direct", "BM_memset/direct", "memset", 0.5, nullptr},
      {"masked copy 640x480, indexed", "BM_copy_masked/indexed", "BM_memcpy/indexed", "memcpy", 0,
       nullptr},
      {"masked copy 640x480, direct", "BM_copy_masked/direct", "BM_memcpy/direct", "memcpy", 0,
       nullptr},
      {"gfx_blend 640x480", "BM_blend", "BM_memcpy/direct", "memcpy", 0, nullptr},
      {"gfx_blend_masked 640x480", "BM_blend_masked", "BM_memcpy/direct", "memcpy", 0, nullptr},
      {"palette fade step", "BM_palette_step", "BM_memcpy/palette", "memcpy", 0, nullptr},
      {"display fade step 640x480", "BM_display_fade_step", "BM_memcpy/direct", "memcpy", 0,
       nullptr},
      {"4x4 cross-fade 640x480, RGB24", "BM_crossfade_4x4", "BM_naive_crossfade_4x4",
       "per-pass strided copy", 1.0, "BM_memcpy/direct"},
      {"8x8 masked cross-fade 640x480, indexed", "BM_crossfade_8x8_masked",
       "BM_naive_crossfade_8x8_masked", "per-pass strided copy", 1.0, "BM_memcpy/indexed"},
  };
  for (const Pair& p : pairs) {
    // An explicit copy wins; otherwise a memcpy peer doubles as the copy. The fill rows have
    // neither, so they pass 0 below. The choice reads the displayed peer_name, so rewording
    // "memcpy" in the table would change it.
    const char* copy = p.copy ? p.copy : std::strcmp(p.peer_name, "memcpy") == 0 ? p.peer : nullptr;
    kz3::bench::print_summary({p.what, p.peer_name, rep.seconds_of(p.ours),
                               rep.seconds_of(p.peer), p.goal, copy ? rep.seconds_of(copy) : 0});
  }
  benchmark::Shutdown();
  return rep.exit_code();
}
