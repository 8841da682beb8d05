// bench_classic_lzss: the classic containers' two bit-stream LZSS decoders,
// each on a 2 MiB output (text-like data of a fixed seed, packed once at
// start-up into literals and copies), beside a plain decoder of the same
// stream: a 64-bit bit buffer refilled 8 bytes at a time, the window indexed
// by mask, a copy that neither wraps nor overlaps done as one memcpy, the
// output allocated at its known size. The outputs are checked to be the same
// bytes first. Prints the summary rows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench_support.h"
#include "classic_pack.h"
#include "runtimes/classic/containers/classic_containers.h"

namespace {

using kz3::bench::BM_memcpy;
using kz3::bench::Bytes;
constexpr size_t kDecoded = 2u << 20;

// Words of a few lengths, now and then a line break or a number: a stream of
// copies of every length and distance with literals between them.
Bytes make_text() {
  static const char* const kWords[] = {
      "the ", "of ",   "a ",     "castle ",  "gate ", "opens ",     "slowly ",
      "and ", "you ",  "see ",   "nothing ", "but ",  "darkness ",  "beyond ",
      "it, ", "said ", "Mira. ", "Where ",   "is ",   "everyone? ", "\r\n"};
  std::mt19937 rng(2024);
  Bytes d;
  d.reserve(kDecoded + 32);
  while (d.size() < kDecoded) {
    const char* w = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
    d.insert(d.end(), w, w + std::strlen(w));
    if (rng() % 16 == 0) {
      char num[16];
      const int n = std::snprintf(num, sizeof num, "%u ", static_cast<unsigned>(rng() % 10000));
      d.insert(d.end(), num, num + n);
    }
  }
  d.resize(kDecoded);
  return d;
}

uint64_t peer_load_be64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// The plain decoder: the window a ring of its own beside the output.
template <uint32_t kWindow, uint32_t kFirst, unsigned kPositionBits, bool kEndMark>
size_t peer_decode(const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
  constexpr uint32_t kMask = kWindow - 1;
  constexpr unsigned kCopyBits = 1 + kPositionBits + 4;
  uint8_t window[kWindow] = {};
  uint32_t w = kFirst;
  const uint8_t* p = in;
  const uint8_t* const end = in + n;
  uint64_t bits = 0;
  unsigned have = 0;
  size_t o = 0;
  while (o < cap) {
    if (have < kCopyBits) {
      if (end - p >= 8) {
        bits |= peer_load_be64(p) >> have;
        p += (63 - have) >> 3;
        have |= 56;
      } else {
        while (have <= 56 && p < end) {
          bits |= uint64_t{*p++} << (56 - have);
          have += 8;
        }
      }
    }
    if (have == 0) break;
    if (bits >> 63) {
      if (have < 9) break;
      const uint8_t b = static_cast<uint8_t>(bits >> 55);
      bits <<= 9;
      have -= 9;
      out[o++] = b;
      window[w] = b;
      w = (w + 1) & kMask;
      continue;
    }
    if (have < kCopyBits) break;
    uint32_t pos = static_cast<uint32_t>(bits >> (63 - kPositionBits)) & kMask;
    if (kEndMark && pos == 0) break;
    const uint32_t len = static_cast<uint32_t>((bits >> (63 - kPositionBits - 4)) & 15) + 2;
    bits <<= kCopyBits;
    have -= kCopyBits;
    const bool apart = pos + len <= w || w + len <= pos;
    if (pos + len <= kWindow && w + len <= kWindow && apart) {
      std::memcpy(out + o, window + pos, len);
      std::memcpy(window + w, window + pos, len);
      o += len;
      w = (w + len) & kMask;
    } else {
      for (uint32_t k = 0; k < len; ++k) {
        const uint8_t b = window[pos];
        pos = (pos + 1) & kMask;
        out[o++] = b;
        window[w] = b;
        w = (w + 1) & kMask;
      }
    }
  }
  return o;
}

struct Streams {
  Bytes plain, s4k, s2k;
};

const Streams& streams() {
  static const Streams s = [] {
    Streams r;
    r.plain = make_text();
    r.s4k = kz3::tools::classic_lzss4k_pack(r.plain);
    r.s2k = kz3::tools::classic_lzss2k_pack(r.plain);
    return r;
  }();
  return s;
}

void BM_classic_lzss4k(benchmark::State& state) {
  const Bytes& in = streams().s4k;
  for (auto _ : state) {
    auto r = kz3::classic_lzss4k_decode({}, in);
    benchmark::DoNotOptimize(r.value.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDecoded));
}

void BM_classic_lzss2k(benchmark::State& state) {
  const Bytes& in = streams().s2k;
  for (auto _ : state) {
    auto r = kz3::classic_lzss2k_decode({}, in);
    benchmark::DoNotOptimize(r.value.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDecoded));
}

// The output is reserved at its known size plus the slack of one copy.
void BM_plain_lzss4k(benchmark::State& state) {
  const Bytes& in = streams().s4k;
  for (auto _ : state) {
    const std::unique_ptr<uint8_t[]> out(new uint8_t[kDecoded + 17]);
    benchmark::DoNotOptimize(
        peer_decode<4096, 1, 12, true>(in.data(), in.size(), out.get(), kDecoded));
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDecoded));
}

void BM_plain_lzss2k(benchmark::State& state) {
  const Bytes& in = streams().s2k;
  for (auto _ : state) {
    const std::unique_ptr<uint8_t[]> out(new uint8_t[kDecoded + 17]);
    benchmark::DoNotOptimize(
        peer_decode<2048, 2031, 11, false>(in.data(), in.size(), out.get(), kDecoded));
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDecoded));
}

BENCHMARK(BM_classic_lzss4k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_lzss4k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_classic_lzss2k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_lzss2k)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_memcpy, 2MiB, kDecoded)->Unit(benchmark::kMillisecond);

bool same(const kz3::Result<kz3::OwnedBytes>& ours, const Bytes& peer, size_t peer_size,
          const Bytes& plain) {
  return ours.ok() && ours.value.size() == kDecoded && peer_size == kDecoded &&
         std::memcmp(ours.value.data(), peer.data(), kDecoded) == 0 &&
         std::memcmp(peer.data(), plain.data(), kDecoded) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Streams& s = streams();
  Bytes peer4(kDecoded + 17), peer2(kDecoded + 17);
  const size_t n4 =
      peer_decode<4096, 1, 12, true>(s.s4k.data(), s.s4k.size(), peer4.data(), kDecoded);
  const size_t n2 =
      peer_decode<2048, 2031, 11, false>(s.s2k.data(), s.s2k.size(), peer2.data(), kDecoded);
  if (!same(kz3::classic_lzss4k_decode({}, s.s4k), peer4, n4, s.plain) ||
      !same(kz3::classic_lzss2k_decode({}, s.s2k), peer2, n2, s.plain)) {
    std::fprintf(stderr, "decoders disagree on the benchmark streams\n");
    return 1;
  }
  std::printf("streams: %zu bytes (4 KiB window), %zu bytes (2 KiB window), %zu decoded\n",
              s.s4k.size(), s.s2k.size(), kDecoded);
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  const double copy_s = rep.seconds_of("BM_memcpy/2MiB");
  kz3::bench::print_summary({"classic LZSS decode 2 MiB, 4 KiB window", "plain ring decoder",
                             rep.seconds_of("BM_classic_lzss4k"), rep.seconds_of("BM_plain_lzss4k"),
                             1.0, copy_s});
  kz3::bench::print_summary({"classic LZSS decode 2 MiB, 2 KiB window", "plain ring decoder",
                             rep.seconds_of("BM_classic_lzss2k"), rep.seconds_of("BM_plain_lzss2k"),
                             1.0, copy_s});
  benchmark::Shutdown();
  return rep.exit_code();
}
