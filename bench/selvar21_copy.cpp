// selvar21_copy.cpp: selvarinth-2021's keyed image copy (graphics command
// 16: pixels of index 8 leave the destination) of a whole 640 x 400 buffer,
// beside a select loop in 16-byte lanes (SSE2: a compare with the key, then
// and, andnot and or) over the same rows, clipped as the copy clips them,
// and as a second comparison SDL2 blitting an INDEX8 surface with colour
// key 8 onto another INDEX8 surface of the same palette (SDL_BlitSurface);
// memcpy of the buffer gives the bandwidth. The three results are compared
// once, byte for byte, from the same destination. The goal row times ours
// and the select loop in pairs (bench::run_in_pairs).
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <emmintrin.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "runtimes/selvarinth2021/selvarinth2021.h"

namespace kz3 {
namespace {

constexpr int kW = 640, kH = 400;
constexpr size_t kPixels = size_t{kW} * kH;

struct Scene {
  Selvarinth2021Vm* vm = nullptr;
  std::vector<uint8_t> start = std::vector<uint8_t>(kPixels);
  SDL_Surface* src = nullptr;
  SDL_Surface* dst = nullptr;

  Scene() {
    Result<Selvarinth2021Vm*> made = selvarinth2021_vm_new({}, "", "");
    if (!made.ok()) std::abort();
    vm = made.value;
    uint8_t* from = vm->buffers[1].pixels;
    // A picture with about a quarter of its pixels in the key colour.
    for (size_t i = 0; i < kPixels; ++i) {
      from[i] = static_cast<uint8_t>((i * 11 + i / kW * 3) % 16);
      start[i] = static_cast<uint8_t>((i * 3 + 1) % 16);
    }
    src = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 8, SDL_PIXELFORMAT_INDEX8);
    dst = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 8, SDL_PIXELFORMAT_INDEX8);
    if (!src || !dst) std::abort();
    SDL_Color colours[256];
    for (size_t i = 0; i < 256; ++i) {
      const Rgb c = i < 16 ? kSelvarinth2021StartPalette[i] : Rgb{};
      // Distinct colours, so that SDL keeps the indices as they are.
      colours[i] = {c.r, c.g, static_cast<uint8_t>(i), 255};
    }
    if (SDL_SetPaletteColors(src->format->palette, colours, 0, 256) != 0 ||
        SDL_SetPaletteColors(dst->format->palette, colours, 0, 256) != 0 ||
        SDL_SetColorKey(src, SDL_TRUE, 8) != 0)
      std::abort();
    for (int y = 0; y < kH; ++y)
      std::memcpy(static_cast<uint8_t*>(src->pixels) + size_t(y) * src->pitch,
                  from + size_t(y) * kW, kW);
    reset();
  }
  void reset() {
    std::memcpy(vm->buffers[0].pixels, start.data(), kPixels);
    std::memcpy(vm->buffers[2].pixels, start.data(), kPixels);
    for (int y = 0; y < kH; ++y)
      std::memcpy(static_cast<uint8_t*>(dst->pixels) + size_t(y) * dst->pitch,
                  start.data() + size_t(y) * kW, kW);
  }
  void ours() { selvarinth2021_copy_image(*vm, 1, 0, true); }
  int sdl() { return SDL_BlitSurface(src, nullptr, dst, nullptr); }
  // The select loop: buffer 1 onto buffer 2 (which starts as buffer 0
  // does), the image rectangle clipped by both buffers.
  void select() {
    const Selvarinth2021Buffer& from = vm->buffers[1];
    Selvarinth2021Buffer& to = vm->buffers[2];
    const uint32_t w = from.image_width ? from.image_width : from.width;
    const uint32_t h = from.image_height ? from.image_height : from.height;
    const uint32_t width = std::min(from.width, to.width), height = std::min(from.height, to.height);
    if (from.image_x >= width) return;
    const uint32_t n = std::min(w, width - from.image_x);
    const __m128i key = _mm_set1_epi8(8);
    for (uint32_t y = from.image_y; y < height && y - from.image_y < h; ++y) {
      const uint8_t* s = from.pixels + size_t{y} * from.width + from.image_x;
      uint8_t* d = to.pixels + size_t{y} * to.width + from.image_x;
      uint32_t i = 0;
      for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const __m128i keep = _mm_cmpeq_epi8(a, key);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                         _mm_or_si128(_mm_and_si128(keep, b), _mm_andnot_si128(keep, a)));
      }
      for (; i < n; ++i) d[i] = s[i] == 8 ? d[i] : s[i];
    }
  }
  bool same() {
    reset();
    ours();
    select();
    if (sdl() != 0) return false;
    for (int y = 0; y < kH; ++y) {
      const uint8_t* row = vm->buffers[0].pixels + size_t(y) * kW;
      if (std::memcmp(row, static_cast<const uint8_t*>(dst->pixels) + size_t(y) * dst->pitch,
                      kW) != 0 ||
          std::memcmp(row, vm->buffers[2].pixels + size_t(y) * kW, kW) != 0) {
        std::fprintf(stderr, "row %d differs from SDL's or the select loop's\n", y);
        return false;
      }
    }
    return true;
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

void BM_selvar21_keyed_copy(benchmark::State& st) {
  Scene& s = scene();
  for (auto _ : st) {
    s.ours();
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kPixels));
}

void BM_select_loop(benchmark::State& st) {
  Scene& s = scene();
  for (auto _ : st) {
    s.select();
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kPixels));
}

void BM_sdl_colour_key_blit(benchmark::State& st) {
  Scene& s = scene();
  for (auto _ : st) {
    if (s.sdl() != 0) return st.SkipWithError(SDL_GetError());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kPixels));
}

// 16 copies of ours, then 16 of the select loop, in turn.
void BM_pairs(benchmark::State& st) {
  Scene& s = scene();
  bench::run_in_pairs(
      st, 16, [&] { s.ours(); benchmark::ClobberMemory(); },
      [&] { s.select(); benchmark::ClobberMemory(); });
}

void BM_memcpy_buffer(benchmark::State& st) { bench::BM_memcpy(st, kPixels); }

BENCHMARK(BM_selvar21_keyed_copy);
BENCHMARK(BM_select_loop);
BENCHMARK(BM_sdl_colour_key_blit);
BENCHMARK(BM_memcpy_buffer);
BENCHMARK(BM_pairs);

}  // namespace
}  // namespace kz3

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!kz3::scene().same()) {
    std::fprintf(stderr, "the keyed copy, the select loop and SDL's colour-key blit differ\n");
    return 1;
  }
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  const std::string row = "selvar21 keyed copy, 640x400 indices, key 8";
  kz3::bench::print_pair_rows(rep, row, "select loop, 16-byte lanes", "BM_pairs",
                              "BM_selvar21_keyed_copy", "BM_select_loop", 1.2,
                              rep.seconds_of("BM_memcpy_buffer"));
  kz3::bench::print_summary({row, "SDL_BlitSurface INDEX8, colour key 8 (second comparison)",
                             rep.seconds_of("BM_selvar21_keyed_copy"),
                             rep.seconds_of("BM_sdl_colour_key_blit"), 0,
                             rep.seconds_of("BM_memcpy_buffer")});
  benchmark::Shutdown();
  return rep.exit_code();
}
