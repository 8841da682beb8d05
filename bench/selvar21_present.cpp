// selvar21_present.cpp: selvarinth-2021's present turns the 640 x 400 screen
// of palette indices into the R, G, B, A frame through the display palette
// (16 entries, then black), beside SDL2 blitting an INDEX8 surface with the
// same palette onto an ABGR8888 surface (SDL_BlitSurface), and memcpy of the
// frame's bytes. The two frames are compared once, byte for byte.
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

// Both sides read the same indices and palette: ours from the vectors, SDL's from copies made once
// in the constructor. Neither blit changes its input, so runs can repeat without a reset.
struct Scene {
  std::vector<uint8_t> indices = std::vector<uint8_t>(kPixels);
  std::vector<uint8_t> frame = std::vector<uint8_t>(kPixels * 4);
  // Entries 16 to 255 stay zero, so index 200 comes out black; pixel 8 of row 0 gets it, as 8 * 7
  // % 19 = 18.
  Rgb palette[256] = {};
  SDL_Surface* src = nullptr;
  SDL_Surface* dst = nullptr;

  Scene() {
    for (size_t i = 0; i < 16; ++i) palette[i] = kSelvarinth2021StartPalette[i];
    // Must come before the colours are copied for SDL below, or the two sides would differ in
    // entry 9.
    palette[9] = {85, 85, 255};
    // Mostly the 16 colours, some indices past them (black).
    for (size_t i = 0; i < kPixels; ++i)
      indices[i] = static_cast<uint8_t>((i * 7 + i / kW * 13) % 19 == 18 ? 200 : (i * 5 + i / kW) % 16);
    src = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 8, SDL_PIXELFORMAT_INDEX8);
    // ABGR8888 names a packed 32-bit value; on a little-endian machine its bytes lie in memory as
    // R, G, B, A, the frame's order.
    dst = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_ABGR8888);
    if (!src || !dst) std::abort();
    SDL_Color colours[256];
    // Alpha is set to 255 because the comparison covers all four bytes of a pixel.
    for (size_t i = 0; i < 256; ++i) colours[i] = {palette[i].r, palette[i].g, palette[i].b, 255};
    if (SDL_SetPaletteColors(src->format->palette, colours, 0, 256) != 0) std::abort();
    // Row by row, since SDL may pad its rows: pitch can exceed the 640 bytes of indices.
    for (int y = 0; y < kH; ++y)
      std::memcpy(static_cast<uint8_t*>(src->pixels) + size_t(y) * src->pitch,
                  indices.data() + size_t(y) * kW, kW);
  }
  void ours() { selvarinth2021_expand_frame(frame.data(), indices.data(), kPixels, palette); }
  int peer() { return SDL_BlitSurface(src, nullptr, dst, nullptr); }
  bool same() {
    ours();
    if (peer() != 0) return false;
    // The frame is packed, row y starting at byte y * 2560, while SDL's rows start at multiples of
    // its pitch; padding is left out of the comparison.
    for (int y = 0; y < kH; ++y)
      if (std::memcmp(frame.data() + size_t(y) * kW * 4,
                      static_cast<const uint8_t*>(dst->pixels) + size_t(y) * dst->pitch, kW * 4) != 0) {
        std::fprintf(stderr, "row %d differs from SDL's\n", y);
        return false;
      }
    return true;
  }
};

// Built on the first call, which main makes through same(), so the set-up falls outside the timed
// loops.
Scene& scene() {
  static Scene s;
  return s;
}

void BM_selvar21_present_expand(benchmark::State& st) {
  Scene& s = scene();
  for (auto _ : st) {
    s.ours();
    benchmark::DoNotOptimize(s.frame.data());
    benchmark::ClobberMemory();
  }
  // Counts bytes written, 1,024,000 a frame, not the 256,000 indices read, so the rate compares
  // directly with the memcpy row.
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kPixels * 4));
}

void BM_sdl_index8_blit(benchmark::State& st) {
  Scene& s = scene();
  for (auto _ : st) {
    if (s.peer() != 0) return st.SkipWithError(SDL_GetError());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kPixels * 4));
}

void BM_memcpy_frame(benchmark::State& st) { bench::BM_memcpy(st, kPixels * 4); }

BENCHMARK(BM_selvar21_present_expand);
BENCHMARK(BM_sdl_index8_blit);
BENCHMARK(BM_memcpy_frame);

}  // namespace
}  // namespace kz3

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!kz3::scene().same()) {
    std::fprintf(stderr, "the present's frame and SDL's blit differ\n");
    return 1;
  }
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  // Times are looked up by name, so these strings must match the functions registered with
  // BENCHMARK.
  kz3::bench::print_summary({"selvar21 present, 640x400 indices through the palette",
                             "SDL_BlitSurface INDEX8 to ABGR8888",
                             rep.seconds_of("BM_selvar21_present_expand"),
                             rep.seconds_of("BM_sdl_index8_blit"), 1.0,
                             rep.seconds_of("BM_memcpy_frame")});
  benchmark::Shutdown();
  return rep.exit_code();
}
