// bench_tavernoki2_gp8: a 640 x 400 GP8 picture (LZSS, rows bottom first)
// decoded into display surface 0 by the tavernoki2 runtime, beside the
// plain form: the library's LZSS decoder into one buffer of the rows, then
// one memcpy per row into the surface from the bottom up. Both give the same
// surface bytes (checked once before the runs).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "core/lzss.h"
#include "runtimes/tavernoki2/tavernoki2.h"

namespace {

constexpr uint32_t kW = 640, kH = 400;

struct Picture {
  std::vector<uint8_t> file;      // the GP8 file
  std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t{kW} * kH);
  kz3::Tavernoki2Surface surface;
  uint8_t ring[4096] = {};
  Picture() {
    // Rows as a game's picture has them: bands of flat colour, dithered
    // gradients and a noisy patch.
    std::vector<uint8_t> rows(size_t{kW} * kH);
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x) {
        uint8_t v;
        if (y < 120) v = uint8_t(16 + y / 8);
        else if (y < 260) v = uint8_t(64 + (x / 10 + ((x ^ y) & 1)) % 48);
        else if (x > 200 && x < 440) v = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
        else v = uint8_t(200 + (x / 32) % 8);
        rows[size_t{kH - 1 - y} * kW + x] = v;
      }
    file.resize(8 + 1024, 0);
    kz3::bench::put16(file, 4, kW);
    kz3::bench::put16(file, 6, kH);
    const auto packed = kz3::tools::lzss_pack_greedy(rows);
    file.insert(file.end(), packed.begin(), packed.end());
    surface.pixels = pixels.data();
    surface.size = pixels.size();
    surface.width = surface.pitch = kW;
    surface.height = kH;
  }
  std::span<const uint8_t> payload() const { return std::span(file).subspan(8 + 1024); }
};

Picture& picture() {
  static Picture p;
  return p;
}

bool decode_ours(Picture& p) {
  return kz3::tavernoki2_gp8_decode(kz3::Allocator{}, p.ring, p.surface, p.file, 0, false).error == kz3::Error::None;
}

// The peer: the library's sized LZSS decoder, then the rows bottom up.
bool decode_plain(Picture& p, std::vector<uint8_t>& out) {
  auto rows = kz3::lzss_decompress_sized(kz3::Allocator{}, p.payload(), size_t{kW} * kH, nullptr);
  if (!rows.ok() || rows.value.size() != size_t{kW} * kH) return false;
  const uint8_t* in = rows.value.data();
  for (uint32_t r = 0; r < kH; ++r)
    std::memcpy(out.data() + size_t{kH - 1 - r} * kW, in + size_t{r} * kW, kW);
  return true;
}

void BM_tavernoki2_gp8(benchmark::State& state) {
  Picture& p = picture();
  for (auto _ : state) {
    if (!decode_ours(p)) return state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(p.pixels.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH);
}

void BM_lzss_rows_memcpy(benchmark::State& state) {
  Picture& p = picture();
  std::vector<uint8_t> out(size_t{kW} * kH);
  for (auto _ : state) {
    if (!decode_plain(p, out)) return state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH);
}

void BM_memcpy_surface(benchmark::State& state) { kz3::bench::BM_memcpy(state, size_t{kW} * kH); }

BENCHMARK(BM_tavernoki2_gp8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_lzss_rows_memcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_memcpy_surface)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  Picture& p = picture();
  std::vector<uint8_t> plain(size_t{kW} * kH, 0);
  if (!decode_ours(p) || !decode_plain(p, plain) || plain != p.pixels) {
    std::fprintf(stderr, "the decoded surfaces disagree\n");
    return 1;
  }
  return kz3::bench::run_beside_peer(argc, argv,
                                     {"tavernoki2 GP8 640x400 into surface 0",
                                      "lzss_decompress_sized + memcpy per row",
                                      "BM_tavernoki2_gp8", "BM_lzss_rows_memcpy", 1 / 1.3},
                                     "BM_memcpy_surface");
}
