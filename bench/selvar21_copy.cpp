// selvar21_copy.cpp: selvarinth-2021's keyed image copy (graphics command
// 16: pixels of index 8 leave the destination) of a whole 640 x 400 buffer,
// beside SDL2 blitting an INDEX8 surface with colour key 8 onto another
// INDEX8 surface of the same palette (SDL_BlitSurface), and memcpy of the
// buffer. The two results are compared once, byte for byte, from the same
// destination.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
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
    for (int y = 0; y < kH; ++y)
      std::memcpy(static_cast<uint8_t*>(dst->pixels) + size_t(y) * dst->pitch,
                  start.data() + size_t(y) * kW, kW);
  }
  void ours() { selvarinth2021_copy_image(*vm, 1, 0, true); }
  int peer() { return SDL_BlitSurface(src, nullptr, dst, nullptr); }
  bool same() {
    reset();
    ours();
    if (peer() != 0) return false;
    for (int y = 0; y < kH; ++y)
      if (std::memcmp(vm->buffers[0].pixels + size_t(y) * kW,
                      static_cast<const uint8_t*>(dst->pixels) + size_t(y) * dst->pitch, kW) != 0) {
        std::fprintf(stderr, "row %d differs from SDL's\n", y);
        return false;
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

void BM_sdl_colour_key_blit(benchmark::State& st) {
  Scene& s = scene();
  for (auto _ : st) {
    if (s.peer() != 0) return st.SkipWithError(SDL_GetError());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kPixels));
}

void BM_memcpy_buffer(benchmark::State& st) { bench::BM_memcpy(st, kPixels); }

BENCHMARK(BM_selvar21_keyed_copy);
BENCHMARK(BM_sdl_colour_key_blit);
BENCHMARK(BM_memcpy_buffer);

}  // namespace
}  // namespace kz3

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!kz3::scene().same()) {
    std::fprintf(stderr, "the keyed copy and SDL's colour-key blit differ\n");
    return 1;
  }
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  kz3::bench::print_summary({"selvar21 keyed copy, 640x400 indices, key 8",
                             "SDL_BlitSurface INDEX8, colour key 8",
                             rep.seconds_of("BM_selvar21_keyed_copy"),
                             rep.seconds_of("BM_sdl_colour_key_blit"), 1.0,
                             rep.seconds_of("BM_memcpy_buffer")});
  benchmark::Shutdown();
  return rep.exit_code();
}
