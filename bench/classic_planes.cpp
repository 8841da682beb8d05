// bench_classic_planes: the classic planes' fill of the 640 x 400 screen and
// the column copy of the whole screen from plane 1 to plane 0, beside memset
// and memcpy of the same 400 rows of 640 bytes. Goal: at most 1.25 times
// their time. The results are compared byte for byte once.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "runtimes/classic/graphics/classic_planes.h"

namespace {

constexpr int kWidth = 640;
constexpr int kLines = 400;

struct Planes {
  kz3::ClassicPlanes p;
  Planes() {
    if (kz3::classic_planes_init(p, {}) != kz3::Error::None) std::abort();
    for (size_t i = 0; i < kz3::kClassicPlaneBytes; ++i) p.planes[1][i] = uint8_t(i * 7 % 13);
  }
  ~Planes() { kz3::classic_free_buffers(p); }
};

Planes& planes() {
  static Planes p;
  return p;
}

// The peers' plane: rows of 640 bytes, as the planes lay them out.
std::vector<uint8_t>& peer_plane() {
  static std::vector<uint8_t> v(kz3::kClassicPlaneBytes, 0);
  return v;
}

void BM_classic_fill(benchmark::State& state) {
  kz3::ClassicPlanes& p = planes().p;
  uint8_t colour = 1;
  for (auto _ : state) {
    kz3::classic_plane_fill_rect(p, 0, 0, 0, kWidth - 1, kLines - 1, colour);
    colour = uint8_t(colour % 15 + 1);
    benchmark::DoNotOptimize(p.planes[0]);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kLines);
}

void BM_memset_rows(benchmark::State& state) {
  uint8_t* d = peer_plane().data();
  uint8_t colour = 1;
  for (auto _ : state) {
    for (int y = 0; y < kLines; ++y) std::memset(d + y * kWidth, colour, kWidth);
    colour = uint8_t(colour % 15 + 1);
    benchmark::DoNotOptimize(d);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kLines);
}

void BM_classic_column_copy(benchmark::State& state) {
  kz3::ClassicPlanes& p = planes().p;
  for (auto _ : state) {
    kz3::classic_plane_blit(p, 0, 0, kWidth / 8 - 1, kLines - 1, 1, 0, 0, 0, false);
    benchmark::DoNotOptimize(p.planes[0]);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kLines);
}

void BM_memcpy_rows(benchmark::State& state) {
  const uint8_t* s = planes().p.planes[1];
  uint8_t* d = peer_plane().data();
  for (auto _ : state) {
    for (int y = 0; y < kLines; ++y) std::memcpy(d + y * kWidth, s + y * kWidth, kWidth);
    benchmark::DoNotOptimize(d);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kLines);
}

BENCHMARK(BM_classic_fill);
BENCHMARK(BM_memset_rows);
BENCHMARK(BM_classic_column_copy);
BENCHMARK(BM_memcpy_rows);

}  // namespace

int main(int argc, char** argv) {
  // Once: both forms give the same bytes.
  kz3::ClassicPlanes& p = planes().p;
  std::vector<uint8_t>& peer = peer_plane();
  kz3::classic_plane_fill_rect(p, 0, 0, 0, kWidth - 1, kLines - 1, 9);
  for (int y = 0; y < kLines; ++y) std::memset(peer.data() + y * kWidth, 9, kWidth);
  const bool fills = std::memcmp(p.planes[0], peer.data(), kz3::kClassicPlaneBytes) == 0;
  kz3::classic_plane_blit(p, 0, 0, kWidth / 8 - 1, kLines - 1, 1, 0, 0, 0, false);
  for (int y = 0; y < kLines; ++y)
    std::memcpy(peer.data() + y * kWidth, p.planes[1] + y * kWidth, kWidth);
  const bool copies = std::memcmp(p.planes[0], peer.data(), kz3::kClassicPlaneBytes) == 0;
  if (!fills || !copies) {
    std::fprintf(stderr, "the planes and their peers disagree\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  kz3::bench::print_summary({"classic fill 640x400", "memset of the rows",
                             rep.seconds_of("BM_classic_fill"), rep.seconds_of("BM_memset_rows"),
                             0.8, 0});
  kz3::bench::print_summary({"classic column copy 640x400", "memcpy of the rows",
                             rep.seconds_of("BM_classic_column_copy"),
                             rep.seconds_of("BM_memcpy_rows"), 0.8, 0});
  benchmark::Shutdown();
  return rep.exit_code();
}
