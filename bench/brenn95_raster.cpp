// bench_brenn95_raster: the brenn95 raster's whole-screen operations on 640 x
// 400 indexed surfaces (presenting to a host that does nothing): a copy, a
// fill and an exchange beside per-line memcpy, memset and std::swap_ranges
// of the same lines (goal: at most 1.1x their time), and a keyed copy
// beside SDL_BlitSurface with a colour key between two INDEX8 surfaces
// (goal: at least as fast). The results are checked equal once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "runtimes/brenn95/brenn95_raster.h"

namespace {

using namespace kz3;

// The same size serves the slots, the SDL surfaces and kScreen, so each pair moves 256,000 pixels
// a pass. The row numbers in same_results (399 and 123) assume at least 400 rows.
constexpr uint32_t kW = 640, kH = 400;
constexpr uint8_t kKey = 0;

Error no_present(void*, const Brenn95Surface&, uint8_t, const uint8_t*, Brenn95Rect) {
  return Error::None;
}

// Holds both sides of each pair on one picture: slot 1 and the SDL surface `from` start with the
// same bytes, slot 2 and `to` are written over. The benchmarks share this one object and its
// pixels, so what one writes the next one finds.
struct World {
  Brenn95Raster raster;
  SDL_Surface* from = nullptr;
  SDL_Surface* to = nullptr;
  World() {
    raster.ops.present = no_present;
    raster.palette_applied = 1;
    for (uint32_t n = 0; n < 3; ++n)
      if (brenn95_create_surface_slot(raster, n, kW, -static_cast<int32_t>(kH)) != Error::None)
        std::abort();
    // A picture with a quarter of its pixels in the key colour.
    uint8_t* src = raster.surfaces[1].pixels;
    // Bits 24 and 25 of the product pick the key pixels, scattering them so that a keyed copy
    // can't work in long runs. Pixel 0 gives 0 and is key; pixel 1 gives 158, 158 % 4 = 2, so it
    // gets 1 + 1 = 2. The other values stay within 1 to 200 and never equal kKey.
    for (uint64_t i = 0; i < raster.surfaces[1].length; ++i)
      src[i] = static_cast<uint8_t>((i * 2654435761u >> 24) % 4 == 0 ? kKey : 1 + i % 200);
    from = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 8, SDL_PIXELFORMAT_INDEX8);
    to = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 8, SDL_PIXELFORMAT_INDEX8);
    // SDL may pad its rows, so the destination steps by pitch; the source steps by kW, which needs
    // the slot's stride to be 640.
    for (uint32_t y = 0; y < kH; ++y)
      std::memcpy(static_cast<uint8_t*>(from->pixels) + y * from->pitch, src + y * kW, kW);
    // Neither SDL surface is given a palette of its own, so the blit carries the indices over
    // unchanged and its bytes can be compared with the slot's.
    SDL_SetColorKey(from, SDL_TRUE, kKey);
  }
  ~World() {
    SDL_FreeSurface(from);
    SDL_FreeSurface(to);
    for (uint32_t n = 0; n < 3; ++n) (void)brenn95_free_surface_slot(raster, n);
  }
  // Start of a row, stepped by the slot's own stride. Nothing is checked here: the slot must exist
  // and y must be below kH.
  uint8_t* line(uint32_t surface, uint32_t y) {
    return raster.surfaces[surface].pixels + uint64_t{y} * raster.surfaces[surface].stride;
  }
};

// Built on the first call, which same_results makes from main, so the set-up falls outside the
// timed loops.
World& world() {
  static World w;
  return w;
}

constexpr Brenn95Rect kScreen{0, 0, kW, kH};

void BM_copy(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    if (brenn95_slot_copy(w.raster, 1, kScreen, 2, 0, 0, false) != Error::None)
      state.SkipWithError("copy failed");
    // Makes the compiler treat the written pixels as read, so it can't drop or merge the passes;
    // the peers do the same.
    benchmark::ClobberMemory();
  }
}
void BM_memcpy_lines(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    for (uint32_t y = 0; y < kH; ++y) std::memcpy(w.line(2, y), w.line(1, y), kW);
    benchmark::ClobberMemory();
  }
}
void BM_fill(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    if (brenn95_slot_fill(w.raster, 2, kScreen, 7) != Error::None) state.SkipWithError("fill failed");
    benchmark::ClobberMemory();
  }
}
void BM_memset_lines(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    for (uint32_t y = 0; y < kH; ++y) std::memset(w.line(2, y), 7, kW);
    benchmark::ClobberMemory();
  }
}
// Writes both slots, unlike the copy and the fill: each pass undoes the one before.
void BM_exchange(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    if (brenn95_slot_exchange(w.raster, 1, kScreen, 2, 0, 0, false) != Error::None)
      state.SkipWithError("exchange failed");
    benchmark::ClobberMemory();
  }
}
void BM_swap_ranges_lines(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    for (uint32_t y = 0; y < kH; ++y) std::swap_ranges(w.line(1, y), w.line(1, y) + kW, w.line(2, y));
    benchmark::ClobberMemory();
  }
}
void BM_keyed_copy(benchmark::State& state) {
  World& w = world();
  // The key is state of the raster, not an argument of the copy, so it has to be set before the
  // call whose last argument is true.
  w.raster.key_colour = kKey;
  for (auto _ : state) {
    if (brenn95_slot_copy(w.raster, 1, kScreen, 2, 0, 0, true) != Error::None)
      state.SkipWithError("keyed copy failed");
    benchmark::ClobberMemory();
  }
}
void BM_sdl_blit_colour_key(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    if (SDL_BlitSurface(w.from, nullptr, w.to, nullptr) != 0) state.SkipWithError("blit failed");
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_copy);
BENCHMARK(BM_memcpy_lines);
BENCHMARK(BM_fill);
BENCHMARK(BM_memset_lines);
BENCHMARK(BM_exchange);
BENCHMARK(BM_swap_ranges_lines);
BENCHMARK(BM_keyed_copy);
BENCHMARK(BM_sdl_blit_colour_key);

// The keyed copy leaves what SDL's keyed blit leaves on the same start.
bool same_results() {
  World& w = world();
  // Both targets start at 9, so a skipped pixel shows: pixel 0 is key and must still hold 9 on
  // both sides, where an unkeyed copy would leave 0.
  std::memset(w.raster.surfaces[2].pixels, 9, w.raster.surfaces[2].length);
  for (uint32_t y = 0; y < kH; ++y) std::memset(static_cast<uint8_t*>(w.to->pixels) + y * w.to->pitch, 9, kW);
  w.raster.key_colour = kKey;
  if (brenn95_slot_copy(w.raster, 1, kScreen, 2, 0, 0, true) != Error::None) return false;
  if (SDL_BlitSurface(w.from, nullptr, w.to, nullptr) != 0) return false;
  for (uint32_t y = 0; y < kH; ++y)
    if (std::memcmp(w.line(2, y), static_cast<uint8_t*>(w.to->pixels) + y * w.to->pitch, kW) != 0)
      return false;
  // The copy is memcpy's, the fill memset's.
  std::vector<uint8_t> want(kW, 7);
  // The fill also wipes the keyed copy's result, so the plain copy below can't pass on pixels left
  // from it. The last row is the one compared, which catches a fill that stops short.
  if (brenn95_slot_fill(w.raster, 2, kScreen, 7) != Error::None ||
      std::memcmp(w.line(2, 399), want.data(), kW) != 0)
    return false;
  return brenn95_slot_copy(w.raster, 1, kScreen, 2, 0, 0, false) == Error::None &&
         std::memcmp(w.line(2, 123), w.line(1, 123), kW) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before the benchmarks: it compares slot 1 with `from`, and the exchanges overwrite
  // slot 1.
  if (!same_results()) {
    std::fprintf(stderr, "the raster and its peers disagree\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  bench::PeerReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Goals are the peer's time over the raster's: 10 us for memcpy against 11 us for the copy gives
  // 0.909, just the goal. The keyed copy's 1.0 asks for no more than SDL's time.
  const double goal = 1 / 1.1;
  // Times are looked up by name, so these strings must match the registered functions, and the run
  // through this reporter must come first.
  bench::print_summary({"brenn95 raster copy 640x400", "per-line memcpy",
                        reporter.seconds_of("BM_copy"), reporter.seconds_of("BM_memcpy_lines"),
                        goal, reporter.seconds_of("BM_memcpy_lines")});
  bench::print_summary({"brenn95 raster fill 640x400", "per-line memset",
                        reporter.seconds_of("BM_fill"), reporter.seconds_of("BM_memset_lines"),
                        goal, 0});
  bench::print_summary({"brenn95 raster exchange 640x400", "per-line std::swap_ranges",
                        reporter.seconds_of("BM_exchange"),
                        reporter.seconds_of("BM_swap_ranges_lines"), goal, 0});
  bench::print_summary({"brenn95 keyed copy 640x400", "SDL_BlitSurface, INDEX8 colour key",
                        reporter.seconds_of("BM_keyed_copy"),
                        reporter.seconds_of("BM_sdl_blit_colour_key"), 1.0, 0});
  benchmark::Shutdown();
  return reporter.exit_code();
}
