// bench_selvarinth_blend_fill: selvarinth's blend fill (request 11) of a
// whole 640 x 480 RGB24 slot at alpha 127 beside a plain row loop with the
// same formula (16-bit sums, the colour's adds laid out once for a row, a
// loop the compiler vectorises), whose picture must equal ours byte for
// byte; and, as a second comparison, beside SDL's blit of a filled RGB24
// surface with an alpha modulation of 127 (every byte within 1 of ours).
// The program's allocations during the runs are counted.
#include <benchmark/benchmark.h>

#include <SDL_surface.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bench_support.h"
#include "games/selvarinth/selvarinth.h"
#include "gfx/gfx.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

}  // namespace

// Every allocation through new is counted. Out of line, so that GCC does
// not pair the inlined malloc and free with new and delete expressions.
[[gnu::noinline]] void* operator new(size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace kz3 {
namespace {

constexpr int kW = 640, kH = 480;
constexpr uint32_t kColour = 0x204080;  // bytes 0x80, 0x40, 0x20
constexpr uint8_t kAlpha = 127;

void paint(SDL_Surface* s) {
  auto* px = static_cast<uint8_t*>(s->pixels);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW * 3; ++x) px[size_t(y) * s->pitch + x] = uint8_t((x * 7 + y * 3) % 251);
}

struct World {
  PlatformContext pc;
  GfxContext gfx;
  SelvarinthExecutor x;
  SDL_Surface* peer = nullptr;
  SDL_Surface* plain = nullptr;
  SDL_Surface* colour = nullptr;
  World() {
    GfxConfig cfg;
    cfg.depth = 24;
    cfg.surfaces[0] = {kW, kH};
    if (gfx_init(gfx, Allocator{}, bench::quiet_engine_services(pc), cfg, "bench", true, 1.0,
                 false) != Error::None)
      std::abort();
    x.gfx = &gfx;
    peer = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 24, SDL_PIXELFORMAT_RGB24);
    plain = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 24, SDL_PIXELFORMAT_RGB24);
    colour = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 24, SDL_PIXELFORMAT_RGB24);
    if (!peer || !plain || !colour) std::abort();
    // The fill's colour bytes in memory order: 0x80, 0x40, 0x20.
    if (SDL_FillRect(colour, nullptr, SDL_MapRGB(colour->format, 0x80, 0x40, 0x20)) != 0 ||
        SDL_SetSurfaceBlendMode(colour, SDL_BLENDMODE_BLEND) != 0 ||
        SDL_SetSurfaceAlphaMod(colour, kAlpha) != 0)
      std::abort();
    paint(gfx.slots[0].surface);
    paint(peer);
    paint(plain);
  }
  SelvarinthRequest request() const {
    SelvarinthRequest r;
    r.type = static_cast<uint8_t>(SelvReq::BlendFill);
    r.slot = 0;
    r.rect = {0, 0, kW, kH};
    r.colour = kColour;
    r.alpha = kAlpha;
    return r;
  }
};

World& world() {
  static World w;
  return w;
}

// The strong peer: the fill's formula over each row's bytes in 16-bit
// sums, the adds of the colour's three bytes laid out once for a row.
// The alpha and colour as a request carries them, values known at run time.
uint8_t g_alpha = kAlpha;
uint32_t g_colour = kColour;

void plain_fill(SDL_Surface* s) {
  constexpr int kRow = kW * 3;
  const uint16_t keep = uint16_t(256 - g_alpha);
  const uint8_t c[3] = {uint8_t(g_colour), uint8_t(g_colour >> 8), uint8_t(g_colour >> 16)};
  uint16_t add[kRow];
  for (int i = 0; i < kRow; ++i) add[i] = uint16_t(c[i % 3] * (g_alpha + 1));
  for (int y = 0; y < kH; ++y) {
    uint8_t* p = static_cast<uint8_t*>(s->pixels) + size_t(y) * s->pitch;
    // The product kept to 16 bits, so that the loop is vectorised in
    // 16-bit lanes.
    for (int i = 0; i < kRow; ++i) {
      const uint16_t x = p[i];
      const uint16_t sum = uint16_t(x * keep) + add[i];
      p[i] = uint8_t(sum >> 8);
    }
  }
}

void BM_blend_fill(benchmark::State& state) {
  World& w = world();
  const SelvarinthRequest r = w.request();
  const uint64_t before = g_allocations.load();
  for (auto _ : state) {
    if (selvarinth_exec_command(w.x, r) != Error::None) state.SkipWithError("the fill failed");
    benchmark::DoNotOptimize(w.gfx.slots[0].surface->pixels);
    benchmark::ClobberMemory();
  }
  state.counters["allocations"] = double(g_allocations.load() - before);
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}

void BM_sdl_blit(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    if (SDL_BlitSurface(w.colour, nullptr, w.peer, nullptr) != 0)
      state.SkipWithError(SDL_GetError());
    benchmark::DoNotOptimize(w.peer->pixels);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}

void BM_plain_row_loop(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    plain_fill(w.plain);
    benchmark::DoNotOptimize(w.plain->pixels);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}

BENCHMARK(BM_blend_fill)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_plain_row_loop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_sdl_blit)->Unit(benchmark::kMicrosecond);

// One fill and one plain fill from the same picture agree byte for byte;
// SDL's blit agrees within 1 a byte.
bool same_picture() {
  World& w = world();
  if (selvarinth_exec_command(w.x, w.request()) != Error::None) return false;
  plain_fill(w.plain);
  for (int y = 0; y < kH; ++y)
    if (std::memcmp(static_cast<const uint8_t*>(w.gfx.slots[0].surface->pixels) +
                        size_t(y) * w.gfx.slots[0].surface->pitch,
                    static_cast<const uint8_t*>(w.plain->pixels) + size_t(y) * w.plain->pitch,
                    size_t(kW) * 3) != 0) {
      std::fprintf(stderr, "row %d differs from the plain row loop's\n", y);
      return false;
    }
  if (SDL_BlitSurface(w.colour, nullptr, w.peer, nullptr) != 0) return false;
  const auto* a = static_cast<const uint8_t*>(w.gfx.slots[0].surface->pixels);
  const auto* b = static_cast<const uint8_t*>(w.peer->pixels);
  const int pa = w.gfx.slots[0].surface->pitch, pb = w.peer->pitch;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW * 3; ++x) {
      const int d = int(a[size_t(y) * pa + x]) - int(b[size_t(y) * pb + x]);
      if (d > 1 || d < -1) {
        std::fprintf(stderr, "byte %d of row %d: %d against %d\n", x, y, a[size_t(y) * pa + x],
                     b[size_t(y) * pb + x]);
        return false;
      }
    }
  paint(w.gfx.slots[0].surface);
  paint(w.peer);
  paint(w.plain);
  return true;
}

}  // namespace
}  // namespace kz3

int main(int argc, char** argv) {
  if (!kz3::same_picture()) return 1;
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  const double ours = rep.seconds_of("BM_blend_fill");
  kz3::bench::print_summary({"selvarinth blend fill, 640 x 480 RGB24, alpha 127",
                             "plain row loop", ours, rep.seconds_of("BM_plain_row_loop"), 1.2});
  kz3::bench::print_summary({"selvarinth blend fill, 640 x 480 RGB24, alpha 127",
                             "SDL_BlitSurface (second comparison)", ours,
                             rep.seconds_of("BM_sdl_blit"), 0});
  benchmark::Shutdown();
  return rep.exit_code();
}
