// bench_pallowen_movie: the frame decoding of pallowen's movies (100 frames of
// 584 x 408 with literals and copies of every distance) beside a plain
// decoder written here (memcpy for literals, a byte loop for copies) on the
// same frames into the same kind of screen, and memcpy of the pixels.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench_support.h"
#include "games/pallowen/pallowen.h"

namespace {

constexpr uint32_t kW = 584, kH = 408, kFrames = 100, kPitch = 640, kRows = 480;
constexpr int16_t kShift[16] = {-20, -16, -12, -8, -6, -4, -2, -1, 0, 1, 2, 4, 6, 8, 12, 16};
constexpr int16_t kLeft[8] = {-1, -2, -4, -6, -8, -12, -16, -20};

struct Movie {
  std::vector<std::vector<uint8_t>> frames;
};

// Rows of literal runs and copies, the copy opcodes taken in turn so that
// every distance occurs.
const Movie& movie() {
  static const Movie m = [] {
    Movie out;
    std::mt19937 rng(7);
    unsigned op = 0x80;
    for (uint32_t f = 0; f < kFrames; ++f) {
      std::vector<uint8_t> d;
      for (uint32_t r = 0; r < kH; ++r) {
        uint32_t x = 0;
        while (x < kW) {
          const uint32_t left = kW - x;
          if ((rng() & 1) || left < 2) {
            const uint32_t n = std::min<uint32_t>(1 + rng() % 40, std::min<uint32_t>(left, 127));
            d.push_back(uint8_t(n));
            for (uint32_t k = 0; k < n; ++k) d.push_back(uint8_t(rng()));
            x += n;
          } else {
            const uint32_t n = std::min<uint32_t>(2 + rng() % 48, std::min<uint32_t>(left, 257));
            // The left copies need room on the row; the last rows' rightward
            // ones stay within the screen.
            unsigned p = op;
            op = op == 0xFF ? 0x80 : op + 1;
            if (!((p >> 4) & 7) && x + 56 < 20) p = 0x80;
            d.push_back(uint8_t(p));
            d.push_back(uint8_t(n - 2));
            x += n;
          }
        }
      }
      out.frames.push_back(std::move(d));
    }
    return out;
  }();
  return m;
}

// The peer: the same coding with memcpy for literals and a byte loop for
// every copy.
void plain_decode(const uint8_t* p, uint8_t* screen) {
  for (uint32_t r = 0; r < kH; ++r) {
    uint8_t* out = screen + (72 + r) * kPitch + 56;
    uint32_t x = 0;
    while (x < kW) {
      const uint8_t op = *p++;
      if (op < 0x80) {
        std::memcpy(out + x, p, op);
        p += op;
        x += op;
        continue;
      }
      const uint32_t n = uint32_t{*p++} + 2;
      const uint32_t up = (op >> 4) & 7;
      const int64_t dist = up ? -int64_t{up} * kPitch + kShift[op & 15] : kLeft[op & 7];
      const uint8_t* from = out + x + dist;
      for (uint32_t k = 0; k < n; ++k) out[x + k] = from[k];
      x += n;
    }
  }
}

std::vector<uint8_t> fresh_screen() {
  std::vector<uint8_t> s(kPitch * kRows);
  for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t(i * 31);
  return s;
}

void BM_movie_decode(benchmark::State& state) {
  const Movie& m = movie();
  std::vector<uint8_t> screen = fresh_screen();
  const kz3::PallowenMovieTarget t{screen.data(), screen.size(), kPitch, 56, 72};
  for (auto _ : state) {
    for (const auto& f : m.frames)
      if (kz3::pallowen_movie_decode_frame(f.data(), f.size(), kW, kH, t) != kz3::Error::None)
        state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(screen.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * kW * kH);
}

void BM_plain_decode(benchmark::State& state) {
  const Movie& m = movie();
  std::vector<uint8_t> screen = fresh_screen();
  for (auto _ : state) {
    for (const auto& f : m.frames) plain_decode(f.data(), screen.data());
    benchmark::DoNotOptimize(screen.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * kW * kH);
}

BENCHMARK(BM_movie_decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_decode)->Unit(benchmark::kMillisecond);
using kz3::bench::BM_memcpy;
BENCHMARK_CAPTURE(BM_memcpy, frames, size_t{kFrames} * kW * kH)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Identical pixels, checked once.
  std::vector<uint8_t> a = fresh_screen(), b = fresh_screen();
  const kz3::PallowenMovieTarget t{a.data(), a.size(), kPitch, 56, 72};
  for (const auto& f : movie().frames) {
    if (kz3::pallowen_movie_decode_frame(f.data(), f.size(), kW, kH, t) != kz3::Error::None) {
      std::fprintf(stderr, "the movie does not decode\n");
      return 1;
    }
    plain_decode(f.data(), b.data());
  }
  if (a != b) {
    std::fprintf(stderr, "decoders disagree on the benchmark movie\n");
    return 1;
  }
  return kz3::bench::run_beside_peer(
      argc, argv,
      {"pallowen movie, 100 frames of 584 x 408", "plain decoder", "BM_movie_decode",
       "BM_plain_decode", 1.0},
      "BM_memcpy/frames");
}
