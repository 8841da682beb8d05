// bench_lzss: lzss_decompress beside a plain ring-buffer LZSS decoder on the
// same stream (16 MiB of image-like data, compressed once at start-up).
// Prints both throughputs and their ratio; the goal is at least 1.5.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench_support.h"
#include "lzss.h"

namespace {

using kz3::bench::Bytes;
constexpr size_t kDecoded = 16u << 20;

// 24-bit "pictures": gradients, flat areas and repeated tiles with a little
// noise, so the stream mixes literals with references of every length.
Bytes make_image_data() {
  Bytes d(kDecoded);
  std::mt19937 rng(5);
  const size_t width = 640 * 3;
  for (size_t i = 0; i < d.size(); ++i) {
    const size_t x = i % width, y = i / width;
    uint8_t v;
    switch ((y / 32 + x / 256) % 4) {
      case 0: v = static_cast<uint8_t>(x / 3 + y); break;        // gradient
      case 1: v = static_cast<uint8_t>(0x40 + (y / 32) % 7); break;  // flat
      case 2: v = static_cast<uint8_t>((x / 3 / 8 + y / 8) % 2 ? 0xE0 : 0x10); break;
      default: v = static_cast<uint8_t>(rng()); break;            // noise
    }
    if ((rng() & 63) == 0) v ^= static_cast<uint8_t>(rng() & 7);
    d[i] = v;
  }
  return d;
}

// The textbook decoder: a 4,096-byte ring and one byte at a time.
Bytes ring_decode(const Bytes& in) {
  uint8_t ring[4096] = {};
  size_t r = 4078, i = 0;
  Bytes out;
  while (i < in.size()) {
    unsigned flags = in[i++];
    for (int bit = 0; bit < 8; ++bit, flags >>= 1) {
      if (flags & 1) {
        if (i >= in.size()) return out;
        const uint8_t c = in[i++];
        out.push_back(c);
        ring[r++ & 4095] = c;
      } else {
        if (i + 2 > in.size()) return out;
        const size_t p = in[i] | (in[i + 1] & 0xF0) << 4;
        const size_t len = (in[i + 1] & 0x0F) + 3u;
        i += 2;
        for (size_t k = 0; k < len; ++k) {
          const uint8_t c = ring[(p + k) & 4095];
          out.push_back(c);
          ring[r++ & 4095] = c;
        }
      }
    }
  }
  return out;
}

const Bytes& stream() {
  static const Bytes s = kz3::bench::lzss_encode(make_image_data(), 4096);
  return s;
}

void BM_lzss_decompress(benchmark::State& state) {
  const Bytes& in = stream();
  for (auto _ : state) {
    auto r = kz3::lzss_decompress({}, in, 0);
    benchmark::DoNotOptimize(r.value.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDecoded));
}

void BM_textbook_ring(benchmark::State& state) {
  const Bytes& in = stream();
  for (auto _ : state) {
    Bytes out = ring_decode(in);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDecoded));
}

BENCHMARK(BM_lzss_decompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_textbook_ring)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const Bytes& in = stream();
  auto ours = kz3::lzss_decompress({}, in, 0);
  const Bytes peer = ring_decode(in);
  if (!ours.ok() || ours.value.size() != peer.size() ||
      std::memcmp(ours.value.data(), peer.data(), peer.size()) != 0) {
    std::fprintf(stderr, "decoders disagree on the benchmark stream\n");
    return 1;
  }
  std::printf("stream: %zu compressed bytes, %zu decoded\n", in.size(), peer.size());
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours_mb = reporter.rate_of("BM_lzss_decompress") / 1e6;
  const double peer_mb = reporter.rate_of("BM_textbook_ring") / 1e6;
  if (ours_mb > 0 && peer_mb > 0) {
    std::printf("lzss_decompress: %.1f MB/s, textbook ring decoder: %.1f MB/s, "
                "ratio %.2f (goal >= 1.50)\n", ours_mb, peer_mb, ours_mb / peer_mb);
  }
  benchmark::Shutdown();
  return 0;
}
