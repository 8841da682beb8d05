// bench_lzss: lzss_decompress_exact and lzss_decompress beside a decoder
// that writes into an output of known size (with a little slack) and uses
// it as its window, copying references in blocks, on the same stream (16 MiB of image-like data, compressed once at
// start-up), and memcpy of the 16 MiB. Prints the summary rows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench_support.h"
#include "core/lzss.h"

namespace {

using kz3::bench::BM_memcpy;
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

// The peer: the decoded size is known, so the output is allocated once at
// that size plus kSlack bytes and serves as the window; positions before its
// first byte read as the ring's zeros. A reference at a distance of 16 or
// more is one 16-byte and one 2-byte copy (the slack takes what passes its
// length), a distance of 1 a fill, and the short overlapping ones go byte by
// byte.
constexpr size_t kSlack = 32;

size_t window_decode(const uint8_t* ip, const uint8_t* iend, uint8_t* out, size_t size) {
  size_t o = 0;
  while (ip < iend && o < size) {
    unsigned flags = *ip++;
    for (int bit = 0; bit < 8 && o < size; ++bit, flags >>= 1) {
      if (flags & 1) {
        if (ip == iend) return o;
        out[o++] = *ip++;
        continue;
      }
      if (iend - ip < 2) return o;
      const size_t pos = ip[0] | (ip[1] & 0xF0u) << 4;
      size_t len = (ip[1] & 0x0Fu) + 3;
      ip += 2;
      const size_t dist = (((4078 + o) - pos - 1) & 4095) + 1;
      if (len > size - o) len = size - o;
      uint8_t* d = out + o;
      if (dist > o) {
        for (size_t k = 0; k < len; ++k, ++o) out[o] = o >= dist ? out[o - dist] : 0;
        continue;
      }
      if (dist >= 16) {
        std::memcpy(d, d - dist, 16);
        std::memcpy(d + 16, d + 16 - dist, 2);
      } else if (dist == 1) {
        std::memset(d, d[-1], 18);
      } else {
        const uint8_t* s = d - dist;
        for (size_t k = 0; k < len; ++k) d[k] = s[k];
      }
      o += len;
    }
  }
  return o;
}

const Bytes& stream() {
  static const Bytes s = kz3::tools::lzss_pack_greedy(make_image_data(), 4096);
  return s;
}

void BM_lzss_decompress_exact(benchmark::State& state) {
  const Bytes& in = stream();
  for (auto _ : state) {
    auto r = kz3::lzss_decompress_exact({}, in, kDecoded);
    benchmark::DoNotOptimize(r.value.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDecoded));
}

void BM_lzss_decompress(benchmark::State& state) {
  const Bytes& in = stream();
  for (auto _ : state) {
    auto r = kz3::lzss_decompress({}, in, 0);
    benchmark::DoNotOptimize(r.value.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDecoded));
}

void BM_window_decoder(benchmark::State& state) {
  const Bytes& in = stream();
  for (auto _ : state) {
    const std::unique_ptr<uint8_t[]> out(new uint8_t[kDecoded + kSlack]);
    benchmark::DoNotOptimize(window_decode(in.data(), in.data() + in.size(), out.get(), kDecoded));
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDecoded));
}

BENCHMARK(BM_lzss_decompress_exact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lzss_decompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_window_decoder)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_memcpy, 16MiB, kDecoded)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const Bytes& in = stream();
  auto ours = kz3::lzss_decompress({}, in, 0);
  auto exact = kz3::lzss_decompress_exact({}, in, kDecoded);
  Bytes peer(kDecoded + kSlack);
  const size_t peer_size = window_decode(in.data(), in.data() + in.size(), peer.data(), kDecoded);
  if (!ours.ok() || !exact.ok() || ours.value.size() != kDecoded || peer_size != kDecoded ||
      std::memcmp(ours.value.data(), peer.data(), kDecoded) != 0 ||
      std::memcmp(exact.value.data(), peer.data(), kDecoded) != 0) {
    std::fprintf(stderr, "decoders disagree on the benchmark stream\n");
    return 1;
  }
  std::printf("stream: %zu compressed bytes, %zu decoded\n", in.size(), kDecoded);
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  const double peer_s = rep.seconds_of("BM_window_decoder");
  const double copy_s = rep.seconds_of("BM_memcpy/16MiB");
  kz3::bench::print_summary({"LZSS decode 16 MiB, size known", "output-window decoder",
                             rep.seconds_of("BM_lzss_decompress_exact"), peer_s, 1.3, copy_s});
  kz3::bench::print_summary({"LZSS decode 16 MiB, size unknown", "output-window decoder",
                             rep.seconds_of("BM_lzss_decompress"), peer_s, 0, copy_s});
  benchmark::Shutdown();
  return rep.exit_code();
}
