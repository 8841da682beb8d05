// ivra_blend.cpp: ivra's weighted blend over a 640 x 480 RGB24 slot at the
// weights 0..7 (n x 0x8000) and its masked blend with mask bytes cycling
// 0..8, beside a plain per-pixel blend written here with a 32 x 32 table
// per weight, and SDL_BlitSurface of the same surfaces as the copy floor.
// The results of ours and the plain blend are compared byte for byte once;
// SDL's allocations during our blends are counted.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "games/ivra/ivra.h"
#include "rows/game_descriptor.h"

namespace kz3 {
namespace {

// Times one round of nine blend passes, eight weighted and one masked, done by ivra's calls on the
// gfx slots and by plain loops on two separate SDL surfaces. A single Scene, built on first use,
// holds the pixels, the mask and the tables the benchmarks share. Before any timing, main has
// same() put both destinations back to one saved picture, run a round on each and compare the
// bytes; a mismatch ends the program. The timed loops don't reset the destinations, so each round
// blends onto what the last one left.
constexpr int kW = 640, kH = 480;
constexpr GfxRect kAll{0, 0, kW, kH};

// The plain peer: per weight a 32 x 32 table of the blended 5-bit
// component, per pixel the near test and three look-ups.
struct Plain {
  uint8_t table[8][32][32];
  Plain() {
    // Each share is cut to a whole number on its own before the sum: n = 4, s = 31, d = 10 gives
    // 15 + 5 = 20, stored as 160. The highest sum is 30, so the stored byte never passes 240.
    for (int n = 0; n < 8; ++n)
      for (int s = 0; s < 32; ++s)
        for (int d = 0; d < 32; ++d)
          table[n][s][d] = uint8_t(((n + 1) * s / 10 + (9 - n) * d / 10) * 8);
  }
  // Components are compared by their top five bits, and one that is more than 2 steps off makes
  // the pixel not near. 100 against 116 is 12 against 14 and still near; 100 against 120 is 12
  // against 15 and isn't. The same flag can be true for pixels whose low three bits differ.
  static bool near(const uint8_t* s, const uint8_t* d, bool* same) {
    bool n = true;
    *same = true;
    for (int k = 0; k < 3; ++k) {
      const int diff = (s[k] >> 3) - (d[k] >> 3);
      if (diff < -2 || diff > 2) n = false;
      if (diff != 0) *same = false;
    }
    return n;
  }
  void blend(const SDL_Surface* src, SDL_Surface* dst, int n) const {
    for (int y = 0; y < kH; ++y) {
      const uint8_t* s = static_cast<const uint8_t*>(src->pixels) + size_t(y) * src->pitch;
      uint8_t* d = static_cast<uint8_t*>(dst->pixels) + size_t(y) * dst->pitch;
      for (int x = 0; x < kW; ++x, s += 3, d += 3) {
        bool same = false;
        // A near pixel skips the table, whose rounding would darken even equal inputs: 7 and 7 at
        // n = 0 give 0 + 6. It takes the source bytes whole, or keeps its own when the five-bit
        // values already match.
        if (near(s, d, &same)) {
          if (!same) std::memcpy(d, s, 3);
          continue;
        }
        for (int k = 0; k < 3; ++k) d[k] = table[n][s[k] >> 3][d[k] >> 3];
      }
    }
  }
  void blend_masked(const SDL_Surface* src, SDL_Surface* dst, const uint8_t* mask) const {
    for (int y = 0; y < kH; ++y) {
      const uint8_t* s = static_cast<const uint8_t*>(src->pixels) + size_t(y) * src->pitch;
      uint8_t* d = static_cast<uint8_t*>(dst->pixels) + size_t(y) * dst->pitch;
      for (int x = 0; x < kW; ++x, s += 3, d += 3) {
        // The pixel weights follow an 8-byte header, one byte each in rows of kW. Above 7 the
        // destination stays, 0 copies the source, and 1..7 run from mostly source to mostly
        // destination: 1 picks table[7], 8/10 source, and 7 picks table[1], 2/10 source. There is
        // no near test here.
        const uint8_t m = mask[8 + size_t(y) * kW + x];
        if (m > 7) continue;
        if (m == 0) {
          std::memcpy(d, s, 3);
          continue;
        }
        for (int k = 0; k < 3; ++k) d[k] = table[8 - m][s[k] >> 3][d[k] >> 3];
      }
    }
  }
};

struct Scene {
  PlatformContext pc;
  GfxContext gfx;
  IvraState state;
  std::vector<uint8_t> image = std::vector<uint8_t>(kVmMemorySize);
  VmMemory memory;
  std::vector<uint8_t> mask = std::vector<uint8_t>(8 + size_t(kW) * kH);
  std::vector<uint8_t> dst_start;
  Plain plain;
  SDL_Surface* peer_src = nullptr;
  SDL_Surface* peer_dst = nullptr;

  Scene() {
    GfxConfig cfg;
    cfg.depth = 24;
    cfg.surfaces[0] = cfg.surfaces[1] = {kW, kH};
    cfg.screen = {kW, kH};
    if (gfx_init(gfx, Allocator{}, bench::quiet_engine_services(pc), cfg, "bench", true, 1.0,
                 false) != Error::None)
      std::abort();
    memory = bench::vm_memory_of(GameId::Ivra, image);
    state.gfx = &gfx;
    state.memory = &memory;
    paint(gfx.slots[1].surface, 7);
    paint(gfx.slots[0].surface, 3);
    dst_start = bytes(gfx.slots[0].surface);
    // The header holds width and height as 16-bit values, low byte first: 640 is 0x80, 0x02 and
    // 480 is 0xE0, 0x01.
    mask[4] = uint8_t(kW), mask[5] = uint8_t(kW >> 8), mask[6] = uint8_t(kH), mask[7] = uint8_t(kH >> 8);
    // 640 leaves 1 when divided by 9, so each row starts one value further on than the row above.
    // The value 8 covers the case that leaves a pixel alone.
    for (size_t i = 0; i < size_t(kW) * kH; ++i) mask[8 + i] = uint8_t(i % 9);
    peer_src = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 24, SDL_PIXELFORMAT_RGB24);
    peer_dst = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 24, SDL_PIXELFORMAT_RGB24);
    if (!peer_src || !peer_dst) std::abort();
    copy_into(gfx.slots[1].surface, peer_src);
    reset_peer();
  }

  static void paint(SDL_Surface* s, int seed) {
    for (int y = 0; y < s->h; ++y)
      for (int x = 0; x < s->w; ++x) {
        uint8_t* p = static_cast<uint8_t*>(s->pixels) + size_t(y) * s->pitch + size_t(x) * 3;
        p[0] = uint8_t(x * seed + y);
        p[1] = uint8_t(y * seed ^ x);
        p[2] = uint8_t((x + y) * seed);
      }
  }
  // Drops the row padding, so surfaces of different pitch can be compared and the result copied
  // back as rows of kW * 3 bytes.
  static std::vector<uint8_t> bytes(const SDL_Surface* s) {
    std::vector<uint8_t> v(size_t(s->w) * 3 * s->h);
    for (int y = 0; y < s->h; ++y)
      std::memcpy(v.data() + size_t(y) * s->w * 3,
                  static_cast<const uint8_t*>(s->pixels) + size_t(y) * s->pitch, size_t(s->w) * 3);
    return v;
  }
  static void copy_into(const SDL_Surface* from, SDL_Surface* to) {
    for (int y = 0; y < from->h; ++y)
      std::memcpy(static_cast<uint8_t*>(to->pixels) + size_t(y) * to->pitch,
                  static_cast<const uint8_t*>(from->pixels) + size_t(y) * from->pitch,
                  size_t(from->w) * 3);
  }
  void reset_ours() {
    SDL_Surface* d = gfx.slots[0].surface;
    for (int y = 0; y < d->h; ++y)
      std::memcpy(static_cast<uint8_t*>(d->pixels) + size_t(y) * d->pitch,
                  dst_start.data() + size_t(y) * kW * 3, size_t(kW) * 3);
  }
  void reset_peer() {
    for (int y = 0; y < kH; ++y)
      std::memcpy(static_cast<uint8_t*>(peer_dst->pixels) + size_t(y) * peer_dst->pitch,
                  dst_start.data() + size_t(y) * kW * 3, size_t(kW) * 3);
  }

  // Each pass blends onto the result of the one before, so peer() has to keep the same order of
  // weights, with the mask last. The first error ends the round.
  Error ours() {
    for (uint32_t n = 0; n < 8; ++n)
      if (Error e = ivra_blend(state, 1, kAll, 0, {0, 0}, n * 0x8000); e != Error::None) return e;
    return ivra_blend_masked(state, 1, kAll, 0, {0, 0}, mask.data(), mask.size());
  }
  void peer() {
    for (int n = 0; n < 8; ++n) plain.blend(peer_src, peer_dst, n);
    plain.blend_masked(peer_src, peer_dst, mask.data());
  }

  bool same() {
    reset_ours();
    reset_peer();
    if (ours() != Error::None) return false;
    peer();
    return bytes(gfx.slots[0].surface) == bytes(peer_dst);
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

void BM_ivra_blend(benchmark::State& st) {
  Scene& s = scene();
  bench::run_without_sdl_allocations(st, [&s] { return s.ours(); }, "ivra_blend failed",
                                     "allocs_per_call", 9);
}

void BM_plain_table_blend(benchmark::State& st) {
  Scene& s = scene();
  for (auto _ : st) {
    s.peer();
    benchmark::ClobberMemory();
  }
}

// The copy floor: nine blits of the same surfaces.
void BM_sdl_blit_copy(benchmark::State& st) {
  Scene& s = scene();
  for (auto _ : st) {
    for (int i = 0; i < 9; ++i)
      if (SDL_BlitSurface(s.peer_src, nullptr, s.peer_dst, nullptr) < 0)
        return st.SkipWithError(SDL_GetError());
    benchmark::ClobberMemory();
  }
}

// Benchmarks run in the order registered here. The blit leaves peer_dst equal to peer_src, and a
// plain weighted pass started from that would find every pixel near and skip the table.
BENCHMARK(BM_ivra_blend);
BENCHMARK(BM_plain_table_blend);
BENCHMARK(BM_sdl_blit_copy);

}  // namespace
}  // namespace kz3

int main(int argc, char** argv) {
  kz3::bench::count_sdl_allocations();
  benchmark::Initialize(&argc, argv);
  kz3::Scene& s = kz3::scene();
  if (!s.same()) {
    std::fprintf(stderr, "ivra's blends and the plain blend differ\n");
    return 1;
  }
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  kz3::bench::print_summary({"ivra blend (8 weights + mask)", "plain 32 x 32 table blend",
                             rep.seconds_of("BM_ivra_blend"),
                             rep.seconds_of("BM_plain_table_blend"), 1.0});
  kz3::bench::print_summary({"ivra blend (8 weights + mask)", "SDL_BlitSurface x 9 (copy floor)",
                             rep.seconds_of("BM_ivra_blend"), rep.seconds_of("BM_sdl_blit_copy"),
                             0});
  benchmark::Shutdown();
  return rep.exit_code();
}
