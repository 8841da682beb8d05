// bench_pallowen_pixel_drop: one frame of pallowen's falling pixels (Util 23,
// 307,200 entries) beside a plain loop over the same arrays with the same
// generator, each iteration starting from the same state.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "games/pallowen/pallowen.h"

namespace {

// Times one frame in which the pixels of a 640x480 image fall down their columns, each drawn at
// its current row and then moved by its speed. World keeps the starting drops, the seed and the
// source image; each iteration copies the drops back and takes a fresh seed, so both loops do the
// same work. Before any timing, main runs the two versions side by side and exits with 1 if their
// screens or seeds differ.
constexpr int32_t kW = 640, kH = 480;

struct World {
  std::vector<kz3::PallowenDrop> start = std::vector<kz3::PallowenDrop>(kz3::kPallowenDrops);
  // Only sized here: this copy is taken before the constructor body fills start, and each
  // iteration refreshes it.
  std::vector<kz3::PallowenDrop> drops = start;
  std::vector<uint8_t> source = std::vector<uint8_t>(kW * kH);
  std::vector<uint8_t> screen = std::vector<uint8_t>(kW * kH);
  uint16_t seed0 = 1;
  World() {
    kz3::pallowen_pixel_drop_init(start.data(), &seed0);
    // Every seventh byte is 10, the value the plain pass leaves undrawn: i = 7 gives 10, i = 8
    // gives 104.
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i % 7 == 0 ? 10 : i * 13);
  }
  kz3::PixelView view(std::vector<uint8_t>& v) {
    kz3::PixelView p;
    p.pixels = v.data();
    p.size = v.size();
    p.pitch = kW;
    p.width = kW;
    p.height = kH;
    p.bpp = 1;
    return p;
  }
};

World& world() {
  static World w;
  return w;
}

// The peer: the same pass written plainly.
void plain_frame(kz3::PallowenDrop* d, const uint8_t* src, uint8_t* screen, uint32_t m,
                 uint16_t* seed) {
  uint16_t s = *seed;
  for (int32_t i = 0; i < kW * kH; ++i) {
    const int32_t x = i % kW, r = i / kW;
    const uint8_t c = src[r * kW + x];
    // A skipped entry takes no number from the generator, so which entries are skipped decides the
    // speeds of those after them.
    if (d[i].row > 479 || c == 10) continue;
    screen[d[i].row * kW + x] = c;
    d[i].row = int16_t(d[i].row + d[i].speed);
    const uint16_t v = uint16_t(s % m);
    // A remainder below 7 means a frame at rest. With m = 13, the successive seeds 1, 5724 and
    // 55989 leave 1, 4 and 11, so the speeds are 0, 0 and 11.
    d[i].speed = int16_t(v < 7 ? 0 : v);
    s = uint16_t(s * 5723u + 1u);
  }
  *seed = s;
}

void BM_pixel_drop(benchmark::State& state) {
  World& w = world();
  const kz3::PixelView screen = w.view(w.screen), source = w.view(w.source);
  for (auto _ : state) {
    std::memcpy(w.drops.data(), w.start.data(), w.start.size() * sizeof(kz3::PallowenDrop));
    uint16_t seed = w.seed0;
    if (kz3::pallowen_pixel_drop_frame(w.drops.data(), screen, source, 13, &seed) != kz3::Error::None)
      state.SkipWithError("frame failed");
    benchmark::DoNotOptimize(w.screen.data());
  }
}

void BM_plain_loop(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    std::memcpy(w.drops.data(), w.start.data(), w.start.size() * sizeof(kz3::PallowenDrop));
    uint16_t seed = w.seed0;
    plain_frame(w.drops.data(), w.source.data(), w.screen.data(), 13, &seed);
    benchmark::DoNotOptimize(w.screen.data());
  }
}

BENCHMARK(BM_pixel_drop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_plain_loop)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  World& w = world();
  std::vector<uint8_t> a(kW * kH), b(kW * kH);
  std::vector<kz3::PallowenDrop> da = w.start, db = w.start;
  uint16_t sa = w.seed0, sb = w.seed0;
  const kz3::PixelView va = w.view(a), src = w.view(w.source);
  // Sixteen successive frames, m = 13, 15 and so on to 43, each continuing from the drops and seed
  // of the one before.
  for (uint32_t m = 13; m <= 43; m += 2) {
    if (kz3::pallowen_pixel_drop_frame(da.data(), va, src, m, &sa) != kz3::Error::None) return 1;
    plain_frame(db.data(), w.source.data(), b.data(), m, &sb);
  }
  if (a != b || sa != sb) {
    std::fprintf(stderr, "the frames disagree\n");
    return 1;
  }
  return kz3::bench::run_beside_peer(
      argc, argv, {"pallowen falling pixels, one frame", "plain loop", "BM_pixel_drop",
                   "BM_plain_loop", 1.0});
}
