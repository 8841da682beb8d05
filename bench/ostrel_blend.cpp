// bench_ostrel_blend: ostrel's masked three-surface blend (command 7) over
// 640 x 480 RGB24 slots, beside a run loop in this file over the same views
// (memcpy for runs of 0 and of 8, 16-bit sums for the blended runs). The mask is a
// third 0, a third 4 and a third 8 in bands of columns; an all-0 mask is
// measured beside memcpy of the same rows. The results are checked byte for
// byte once before the timed runs. The goal rows time ours and the peer in
// pairs (bench::run_in_pairs): 16 blends of one, then 16 of the other.
// Prints the summary rows.
#include <benchmark/benchmark.h>

#include <SDL_surface.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "games/ostrel/ostrel.h"

namespace {

using namespace kz3;

constexpr int kW = 640, kH = 480;
constexpr uint32_t kP = 1, kQ = 2, kR = 3;

struct World {
  PlatformContext pc;
  GfxContext gfx;
  OstrelState state;
  std::vector<uint8_t> mixed = std::vector<uint8_t>(size_t{kW} * kH);
  std::vector<uint8_t> zeros = std::vector<uint8_t>(size_t{kW} * kH, 0);
  World() {
    GfxConfig cfg;
    cfg.depth = 24;
    for (int i = 0; i < 4; ++i) cfg.surfaces[i] = {kW, kH};
    if (gfx_init(gfx, Allocator{}, bench::quiet_engine_services(pc), cfg, "bench", true, 1.0,
                 false) != Error::None)
      std::abort();
    for (uint32_t slot : {kP, kQ}) {
      SDL_Surface* s = gfx.slots[slot].surface;
      auto* px = static_cast<uint8_t*>(s->pixels);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < s->pitch; ++x)
          px[size_t(y) * s->pitch + x] = uint8_t((x * (slot == kP ? 7 : 13) + y) % 251);
    }
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        mixed[size_t(y) * kW + x] = x < kW / 3 ? 0 : x < 2 * kW / 3 ? 4 : 8;
    state.gfx = &gfx;
  }
  PixelView view(uint32_t slot) { return gfx_pixel_view_from_surface(gfx.slots[slot].surface).view; }
  OstrelCommand command(const std::vector<uint8_t>& mask) {
    OstrelCommand c;
    c.tag = static_cast<uint8_t>(OstrelTag::MaskedBlend);
    c.mask = mask.data();
    c.mask_length = mask.size();
    c.rect = {0, 0, kW, kH};
    c.p_slot = kP;
    c.q_slot = kQ;
    c.r_slot = kR;
    c.mask_width = kW;
    c.mask_height = kH;
    return c;
  }
};

World& world() {
  static World w;
  return w;
}

// Where the run from x of mask bytes equal to k (or, with `high`, of bytes
// of 8 and above) ends: eight bytes a step while all eight belong, then
// byte by byte.
int run_end(const uint8_t* m, int x, int w, uint8_t k, bool high) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kTop = 0x8080808080808080ull;
  const uint64_t same = 0x0101010101010101ull * k;
  for (; x + 8 <= w; x += 8) {
    uint64_t v;
    std::memcpy(&v, m + x, 8);
    if (high) {
      // Every byte has a bit above bit 2 set.
      const uint64_t t = v & 0xF8F8F8F8F8F8F8F8ull;
      if (((t | ((t & kLow7) + kLow7)) & kTop) != kTop) break;
    } else if (v != same) {
      break;
    }
  }
  while (x < w && (high ? m[x] >= 8 : m[x] == k)) ++x;
  return x;
}

// The peer: each row cut into runs of one mask class; a run of 0 is memcpy
// from the first view, a run of 8 and above memcpy from the second, a run of
// one weight 1..7 one loop of 16-bit sums over its bytes.
void run_blend(const PixelView& p, const PixelView& q, const PixelView& r, const uint8_t* mask) {
  for (int y = 0; y < kH; ++y) {
    const uint8_t* a = p.pixels + size_t(y) * p.pitch;
    const uint8_t* b = q.pixels + size_t(y) * q.pitch;
    uint8_t* d = r.pixels + size_t(y) * r.pitch;
    const uint8_t* m = mask + size_t(y) * kW;
    int x = 0;
    while (x < kW) {
      const uint8_t k = m[x];
      const int e = run_end(m, x, kW, k, k >= 8);
      if (k == 0) {
        std::memcpy(d + 3 * x, a + 3 * x, size_t(3 * (e - x)));
      } else if (k >= 8) {
        std::memcpy(d + 3 * x, b + 3 * x, size_t(3 * (e - x)));
      } else {
        const uint16_t wa = uint16_t(32 * k - 15), wb = uint16_t(272 - 32 * k);
        // Each product kept to 16 bits, so that the loop is vectorised in
        // 16-bit lanes.
        for (int i = 3 * x; i < 3 * e; ++i) {
          const uint16_t s = a[i], t = b[i];
          const uint16_t sum = uint16_t(s * wa) + uint16_t(t * wb);
          d[i] = uint8_t(sum >> 8);
        }
      }
      x = e;
    }
  }
}

// One blend of command `c`.
bool exec_blend(World& w, const OstrelCommand& c) {
  const bool ok = ostrel_exec_command(w.state, c) == Error::None;
  benchmark::DoNotOptimize(w.gfx.slots[kR].surface->pixels);
  benchmark::ClobberMemory();
  return ok;
}

// The peers over the slots' views: the run loop over the mixed mask, and
// memcpy of the rows from P into R.
struct Views {
  PixelView p, q, r;
  explicit Views(World& w) : p(w.view(kP)), q(w.view(kQ)), r(w.view(kR)) {}
};
void run_loop_once(const Views& v, const uint8_t* mask) {
  run_blend(v.p, v.q, v.r, mask);
  benchmark::DoNotOptimize(v.r.pixels);
  benchmark::ClobberMemory();
}
void memcpy_rows_once(const Views& v) {
  for (int y = 0; y < kH; ++y)
    std::memcpy(v.r.pixels + size_t(y) * v.r.pitch, v.p.pixels + size_t(y) * v.p.pitch,
                size_t{kW} * 3);
  benchmark::DoNotOptimize(v.r.pixels);
  benchmark::ClobberMemory();
}

void run_command(benchmark::State& state, const std::vector<uint8_t>& mask) {
  World& w = world();
  const OstrelCommand c = w.command(mask);
  for (auto _ : state)
    if (!exec_blend(w, c)) state.SkipWithError("blend failed");
}

void BM_blend(benchmark::State& state) { run_command(state, world().mixed); }
void BM_blend_zero_mask(benchmark::State& state) { run_command(state, world().zeros); }

void BM_run_loop(benchmark::State& state) {
  const Views v(world());
  for (auto _ : state) run_loop_once(v, world().mixed.data());
}

void BM_memcpy_rows(benchmark::State& state) {
  const Views v(world());
  for (auto _ : state) memcpy_rows_once(v);
}

// 16 blends of ours and 16 of the peer in turn: the run loop for the mixed
// mask, memcpy of the rows for the all-0 one.
void BM_pairs(benchmark::State& state) {
  World& w = world();
  const bool zeros = state.range(0) != 0;
  const OstrelCommand c = w.command(zeros ? w.zeros : w.mixed);
  const Views v(w);
  bench::run_in_pairs(
      state, 16, [&] { return exec_blend(w, c); },
      [&] { zeros ? memcpy_rows_once(v) : run_loop_once(v, w.mixed.data()); });
}

BENCHMARK(BM_blend)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_run_loop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_blend_zero_mask)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_memcpy_rows)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_pairs)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The command's result and the run loop's, byte for byte.
bool same_result(World& w, const std::vector<uint8_t>& mask) {
  const PixelView r = w.view(kR);
  const size_t bytes = size_t(r.pitch) * kH;
  std::memset(r.pixels, 0, bytes);
  if (ostrel_exec_command(w.state, w.command(mask)) != Error::None) return false;
  const std::vector<uint8_t> ours(r.pixels, r.pixels + bytes);
  std::memset(r.pixels, 0, bytes);
  run_blend(w.view(kP), w.view(kQ), r, mask.data());
  return std::memcmp(ours.data(), r.pixels, bytes) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  World& w = world();
  if (!same_result(w, w.mixed) || !same_result(w, w.zeros)) {
    std::fprintf(stderr, "the blends disagree\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  bench::PeerReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  bench::print_pair_rows(reporter, "ostrel masked blend 640x480, mask 0/4/8",
                         "run loop (memcpy, 16-bit sums)", "BM_pairs/0", "BM_blend", "BM_run_loop",
                         1.2);
  bench::print_pair_rows(reporter, "ostrel masked blend 640x480, all-0 mask", "memcpy of the rows",
                         "BM_pairs/1", "BM_blend_zero_mask", "BM_memcpy_rows", 0.85);
  benchmark::Shutdown();
  return reporter.exit_code();
}
