// bench_tavernoki2_keyed_copy: the tavernoki2 surface command 1 (a keyed
// copy) of a whole 640 x 400 surface onto another, half of whose source
// pixels are the key, beside SDL's 8-bit blit with a colour key
// (SDL_SetColorKey, SDL_BlitSurface of INDEX8 surfaces sharing a palette).
// Both give the same destination bytes (checked once before the runs).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "runtimes/tavernoki2/tavernoki2.h"

namespace {

constexpr uint32_t kW = 640, kH = 400;
constexpr uint8_t kKey = 0;

// Source pixels: runs of key and of colour, half of each.
uint8_t source_pixel(uint32_t x, uint32_t y) {
  // Colours run from 1 to 250 and so can never equal the key, 0. Runs are 7 pixels wide and swap
  // every 3 rows: at y = 0, x = 0 to 6 are colour and x = 7 to 13 are key.
  return ((x / 7 + y / 3) & 1) ? kKey : uint8_t(1 + (x * 7 + y * 13) % 250);
}
// Values 100 to 149, never the key, so a key pixel copied by just one side shows up in main's
// comparison.
uint8_t dest_pixel(uint32_t x, uint32_t y) { return uint8_t(100 + (x + y) % 50); }

// Owns both pixel buffers and the command that joins them. The surfaces hold raw pointers into src
// and dst, so the object is kept in place as a static in ours().
struct Ours {
  std::vector<uint8_t> src = std::vector<uint8_t>(size_t{kW} * kH);
  std::vector<uint8_t> dst = std::vector<uint8_t>(size_t{kW} * kH);
  kz3::Tavernoki2Display display;
  kz3::Tavernoki2DisplayContext context;
  kz3::Tavernoki2SurfaceCommand cmd;
  Ours() {
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x) {
        src[size_t{y} * kW + x] = source_pixel(x, y);
        dst[size_t{y} * kW + x] = dest_pixel(x, y);
      }
    // Surface 0 is the source and surface 1 the destination, as the command below names them.
    // Pitch equals width, so row y starts at y * kW.
    for (uint32_t i = 0; i < 2; ++i) {
      kz3::Tavernoki2Surface& s = display.surfaces[i];
      s.pixels = i == 0 ? src.data() : dst.data();
      s.size = size_t{kW} * kH;
      s.width = s.pitch = kW;
      s.height = kH;
    }
    context.display = &display;
    cmd.op = kz3::T2SurfaceOp::KeyedCopy;
    cmd.src_surface = 0;
    cmd.dst_surface = 1;
    cmd.width = kW;
    cmd.height = kH;
    cmd.key = kKey;
  }
  // Can be repeated without a reset: src does not change and key pixels leave dst as it was, so
  // each run writes the same bytes again.
  bool run() { return kz3::tavernoki2_surface_command(context, cmd) == kz3::Error::None; }
};

uint8_t sdl_source(int x, int y) { return source_pixel(uint32_t(x), uint32_t(y)); }
uint8_t sdl_dest(int x, int y) { return dest_pixel(uint32_t(x), uint32_t(y)); }

// Uses the same size, key and pixel functions as Ours, so both sides start from equal surfaces.
struct Sdl : kz3::bench::SdlKeyedSurfaces {
  Sdl() : SdlKeyedSurfaces(int(kW), int(kH), kKey, sdl_source, sdl_dest) {}
  bool run() { return blit(); }
};

Ours& ours() {
  static Ours o;
  return o;
}
Sdl& sdl() {
  static Sdl s;
  return s;
}

void BM_tavernoki2_keyed_copy(benchmark::State& state) {
  Ours& o = ours();
  for (auto _ : state) {
    if (!o.run()) return state.SkipWithError("copy failed");
    benchmark::DoNotOptimize(o.dst.data());
    benchmark::ClobberMemory();
  }
  // Counts the whole surface at one byte a pixel, key pixels included, so the rate can be set
  // beside the memcpy row. The cast comes first to keep the product in 64 bits.
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH);
}

void BM_sdl_keyed_blit(benchmark::State& state) {
  Sdl& s = sdl();
  for (auto _ : state) {
    if (!s.run()) return state.SkipWithError("blit failed");
    benchmark::DoNotOptimize(s.dst->pixels);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH);
}

void BM_memcpy_surface(benchmark::State& state) { kz3::bench::BM_memcpy(state, size_t{kW} * kH); }

BENCHMARK(BM_tavernoki2_keyed_copy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_sdl_keyed_blit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_memcpy_surface)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  Ours& o = ours();
  Sdl& s = sdl();
  // The order matters: s.ok is tested before the SDL surfaces are used, and both copies must have
  // run before the rows are compared.
  if (!s.ok || !o.run() || !s.run()) {
    std::fprintf(stderr, "the copies could not run: %s\n", SDL_GetError());
    return 1;
  }
  // Goes row by row and compares only kW bytes, since an SDL surface may have a pitch larger than
  // its width.
  for (uint32_t y = 0; y < kH; ++y)
    if (std::memcmp(o.dst.data() + size_t{y} * kW, s.destination_row(int(y)), kW) != 0) {
      std::fprintf(stderr, "the copies disagree in row %u\n", y);
      return 1;
    }
  return kz3::bench::run_beside_peer(argc, argv,
                                     {"tavernoki2 keyed copy 640x400, half key",
                                      "SDL_SetColorKey + SDL_BlitSurface (INDEX8)",
                                      "BM_tavernoki2_keyed_copy", "BM_sdl_keyed_blit", 1.0},
                                     "BM_memcpy_surface");
}
