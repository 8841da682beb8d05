// bench_selvarinth_blend_fill: selvarinth's blend fill (request 11) of a
// whole 640 x 480 RGB24 slot at alpha 127 beside SDL's blit of a filled
// RGB24 surface with an alpha modulation of 127 onto a surface of the same
// size. The two pictures are compared once (every byte within 1); the
// program's allocations during the runs are counted.
#include <benchmark/benchmark.h>

#include <SDL_surface.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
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
    colour = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 24, SDL_PIXELFORMAT_RGB24);
    if (!peer || !colour) std::abort();
    // The fill's colour bytes in memory order: 0x80, 0x40, 0x20.
    if (SDL_FillRect(colour, nullptr, SDL_MapRGB(colour->format, 0x80, 0x40, 0x20)) != 0 ||
        SDL_SetSurfaceBlendMode(colour, SDL_BLENDMODE_BLEND) != 0 ||
        SDL_SetSurfaceAlphaMod(colour, kAlpha) != 0)
      std::abort();
    paint(gfx.slots[0].surface);
    paint(peer);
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

BENCHMARK(BM_blend_fill)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_sdl_blit)->Unit(benchmark::kMicrosecond);

// One fill and one blit from the same picture agree within 1 a byte.
bool same_picture() {
  World& w = world();
  if (selvarinth_exec_command(w.x, w.request()) != Error::None) return false;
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
  return true;
}

}  // namespace
}  // namespace kz3

int main(int argc, char** argv) {
  if (!kz3::same_picture()) return 1;
  return kz3::bench::run_beside_peer(
      argc, argv, {"selvarinth blend fill, 640 x 480 RGB24, alpha 127", "SDL_BlitSurface",
                   "BM_blend_fill", "BM_sdl_blit", 1.0});
}
