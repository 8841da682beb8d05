// rkt_blend.cpp: the rkt editions' blend request (request 11) over a whole
// 640 x 480 RGB24 slot, source B being the destination at the same point,
// at level 128, beside a plain row loop with the same formula over copies
// of the same surfaces (16-bit sums, a loop the compiler vectorises), whose
// result must equal ours byte for byte; and, as a second comparison, beside
// SDL2 blitting the same source with an alpha modulation of 128 onto the
// same RGB24 destination (SDL_BlitSurface, blend mode BLEND, surfaces of the
// slots' format and flags; every byte within 1). Allocations during our
// requests are counted, through SDL and through the engine's allocator.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "games/rkt/rkt.h"

namespace kz3 {
namespace {

constexpr int kW = 640, kH = 480;
constexpr uint32_t kSrc = 1, kDst = 0;
constexpr uint8_t kLevel = 128;

std::atomic<uint64_t> g_allocs{0};
SDL_malloc_func g_malloc;
SDL_calloc_func g_calloc;
SDL_realloc_func g_realloc;
SDL_free_func g_free;

void count_sdl_allocations() {
  SDL_GetMemoryFunctions(&g_malloc, &g_calloc, &g_realloc, &g_free);
  SDL_SetMemoryFunctions(
      [](size_t n) { ++g_allocs; return g_malloc(n); },
      [](size_t a, size_t b) { ++g_allocs; return g_calloc(a, b); },
      [](void* p, size_t n) { ++g_allocs; return g_realloc(p, n); }, [](void* p) { g_free(p); });
}

void* counted_alloc(void*, size_t n, size_t align) {
  ++g_allocs;
  return std::aligned_alloc(align < alignof(void*) ? alignof(void*) : align,
                            (n + align - 1) / align * align);
}
void counted_free(void*, void* p, size_t, size_t) { std::free(p); }
constexpr AllocatorOps kCounted{counted_alloc, counted_free};

void fill_pattern(SDL_Surface* s, int seed) {
  auto* px = static_cast<uint8_t*>(s->pixels);
  for (int y = 0; y < s->h; ++y)
    for (int x = 0; x < s->w * 3; ++x)
      px[size_t(y) * s->pitch + x] = uint8_t((x * (7 + seed) + y * (3 + seed) + seed * 41) % 251);
}

void copy_pixels(SDL_Surface* to, const SDL_Surface* from) {
  for (int y = 0; y < from->h; ++y)
    std::memcpy(static_cast<uint8_t*>(to->pixels) + size_t(y) * to->pitch,
                static_cast<const uint8_t*>(from->pixels) + size_t(y) * from->pitch,
                size_t(from->w) * 3);
}

struct Scene {
  PlatformContext pc;
  GfxContext gfx;
  RktExecutor x;
  RktDriver d;
  RktRequest r;
  // The peer's source and destination, and the destination's first image.
  SDL_Surface* peer_src = nullptr;
  SDL_Surface* peer_dst = nullptr;
  SDL_Surface* start = nullptr;
  // The plain loop's destination.
  SDL_Surface* plain_dst = nullptr;

  Scene() {
    GfxConfig cfg;
    cfg.depth = 24;
    for (int i = 0; i < 2; ++i) cfg.surfaces[i] = {kW, kH};
    cfg.screen = {kW, kH};
    const Allocator counted{nullptr, &kCounted};
    if (gfx_init(gfx, counted, bench::quiet_engine_services(pc), cfg, "bench", true, 1.0,
                 false) != Error::None)
      std::abort();
    x.gfx = &gfx;
    if (rkt_driver_init(d, GameId::SelvarinthRkt, counted, nullptr, &x, nullptr) != Error::None)
      std::abort();
    SDL_Surface* src = gfx.slots[kSrc].surface;
    SDL_Surface* dst = gfx.slots[kDst].surface;
    if (src->format->BytesPerPixel != 3 || dst->format->BytesPerPixel != 3) std::abort();
    fill_pattern(src, 1);
    fill_pattern(dst, 2);
    const uint32_t format = dst->format->format;
    peer_src = SDL_CreateRGBSurfaceWithFormat(src->flags, kW, kH, 24, format);
    peer_dst = SDL_CreateRGBSurfaceWithFormat(dst->flags, kW, kH, 24, format);
    start = SDL_CreateRGBSurfaceWithFormat(dst->flags, kW, kH, 24, format);
    plain_dst = SDL_CreateRGBSurfaceWithFormat(dst->flags, kW, kH, 24, format);
    if (!peer_src || !peer_dst || !start || !plain_dst) std::abort();
    copy_pixels(peer_src, src);
    copy_pixels(start, dst);
    if (SDL_SetSurfaceBlendMode(peer_src, SDL_BLENDMODE_BLEND) < 0 ||
        SDL_SetSurfaceAlphaMod(peer_src, kLevel) < 0)
      std::abort();
    r.type = RktReq::Blend;
    r.rect = {0, 0, kW, kH};
    r.src = kSrc;
    r.point_b = {0, 0};
    r.src_b = kDst;
    r.point = {0, 0};
    r.dst = kDst;
    r.level = kLevel;
  }

  Error ours() { return rkt_exec_command(x, d, r); }

  // The strong peer: each row's bytes blended in one loop of 16-bit sums,
  // the destination being source B.
  void plain() {
    // The level as the request carries it, a value known at run time only.
    const uint16_t wa = uint16_t(r.level + 1), wb = uint16_t(256 - r.level);
    for (int y = 0; y < kH; ++y) {
      const uint8_t* a = static_cast<const uint8_t*>(peer_src->pixels) + size_t(y) * peer_src->pitch;
      uint8_t* d = static_cast<uint8_t*>(plain_dst->pixels) + size_t(y) * plain_dst->pitch;
      // Each product kept to 16 bits, so that the loop is vectorised in
      // 16-bit lanes.
      for (int i = 0; i < kW * 3; ++i) {
        const uint16_t x = a[i], y = d[i];
        const uint16_t sum = uint16_t(x * wa) + uint16_t(y * wb);
        d[i] = uint8_t(sum >> 8);
      }
    }
  }
  int peer() {
    SDL_Rect at{0, 0, kW, kH};
    return SDL_BlitSurface(peer_src, nullptr, peer_dst, &at);
  }

  // One request and one blit from the same first destination: every byte
  // within 1.
  bool close() {
    copy_pixels(gfx.slots[kDst].surface, start);
    copy_pixels(peer_dst, start);
    copy_pixels(plain_dst, start);
    if (ours() != Error::None || peer() < 0) return false;
    plain();
    const SDL_Surface* a = gfx.slots[kDst].surface;
    for (int y = 0; y < kH; ++y)
      if (std::memcmp(static_cast<const uint8_t*>(a->pixels) + size_t(y) * a->pitch,
                      static_cast<const uint8_t*>(plain_dst->pixels) + size_t(y) * plain_dst->pitch,
                      size_t(kW) * 3) != 0) {
        std::fprintf(stderr, "row %d differs from the plain row loop's\n", y);
        return false;
      }
    for (int y = 0; y < kH; ++y) {
      const uint8_t* p = static_cast<const uint8_t*>(a->pixels) + size_t(y) * a->pitch;
      const uint8_t* q = static_cast<const uint8_t*>(peer_dst->pixels) + size_t(y) * peer_dst->pitch;
      for (int i = 0; i < kW * 3; ++i)
        if (std::abs(int(p[i]) - int(q[i])) > 1) {
          std::fprintf(stderr, "byte %d of row %d: %d against SDL's %d\n", i, y, p[i], q[i]);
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

constexpr int64_t kBytes = int64_t{kW} * kH * 3;

void BM_rkt_blend_request(benchmark::State& st) {
  Scene& s = scene();
  if (s.ours() != Error::None) return st.SkipWithError("the blend request failed");
  const uint64_t before = g_allocs.load();
  for (auto _ : st) {
    if (s.ours() != Error::None) return st.SkipWithError("the blend request failed");
    benchmark::ClobberMemory();
  }
  const uint64_t allocs = g_allocs.load() - before;
  st.counters["allocs_per_request"] = double(allocs) / double(st.iterations());
  st.SetBytesProcessed(int64_t(st.iterations()) * kBytes);
  if (allocs != 0) st.SkipWithError("the blend request allocated");
}

void BM_sdl_alpha_mod_blit(benchmark::State& st) {
  Scene& s = scene();
  for (auto _ : st) {
    if (s.peer() < 0) return st.SkipWithError(SDL_GetError());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * kBytes);
}

void BM_plain_row_loop(benchmark::State& st) {
  Scene& s = scene();
  for (auto _ : st) {
    s.plain();
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * kBytes);
}

BENCHMARK(BM_rkt_blend_request);
BENCHMARK(BM_plain_row_loop);
BENCHMARK(BM_sdl_alpha_mod_blit);

}  // namespace
}  // namespace kz3

int main(int argc, char** argv) {
  kz3::count_sdl_allocations();
  benchmark::Initialize(&argc, argv);
  if (!kz3::scene().close()) {
    std::fprintf(stderr, "the blend request differs from the plain loop or SDL's blit\n");
    return 1;
  }
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  kz3::bench::print_summary({"rkt blend request, 640x480 RGB24, level 128", "plain row loop",
                             rep.seconds_of("BM_rkt_blend_request"),
                             rep.seconds_of("BM_plain_row_loop"), 1.2});
  kz3::bench::print_summary({"rkt blend request, 640x480 RGB24, level 128",
                             "SDL_BlitSurface, alpha mod 128 (second comparison)",
                             rep.seconds_of("BM_rkt_blend_request"),
                             rep.seconds_of("BM_sdl_alpha_mod_blit"), 0});
  benchmark::Shutdown();
  return rep.exit_code();
}
