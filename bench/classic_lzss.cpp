// bench_classic_lzss: the classic containers' two bit-stream LZSS decoders,
// each on a 2 MiB output (text-like data of a fixed seed, packed once at
// start-up into literals and copies), beside a plain decoder of the same
// stream: the same 64-bit bit buffer refilled 8 bytes at a time, the output
// as its own window, allocated once at the most the stream can give, each
// byte written once (a copy that does not overlap its source one memcpy,
// any other byte by byte, a literal one store), timed in pairs
// (bench::run_in_pairs). And, for a decoder linear in its output, one
// decode of the 2 MiB against eight of the same text cut into streams of
// 256 KiB, each output held until the eighth is done, so that both read
// and write the same amount of memory afresh; also in pairs. The outputs
// are checked to be the same bytes first. Prints the summary rows.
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
constexpr size_t kSmall = kDecoded / 8;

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

// The plain decoder.
template <uint32_t kWindow, uint32_t kFirst, unsigned kPositionBits, bool kEndMark>
struct Plain {
  static constexpr uint32_t kMask = kWindow - 1;
  static constexpr unsigned kCopyBits = 1 + kPositionBits + 4;

  // The most output a stream of n bytes gives: 17 bytes a copy token, at
  // most the cap and the copy finished past it.
  static size_t most(size_t n) {
    const size_t from_input = (n * 8 * 17 + kCopyBits - 1) / kCopyBits;
    const size_t cap = kz3::kClassicLzssCap + 16;
    return from_input < cap ? from_input : cap;
  }

  // Decodes into `out` (room for most(n) bytes); answers the output's size.
  static size_t decode(const uint8_t* in, size_t n, uint8_t* out) {
    const uint8_t* p = in;
    const uint8_t* const end = in + n;
    uint64_t bits = 0;
    unsigned have = 0;
    size_t o = 0;
    while (o < kz3::kClassicLzssCap) {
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
      if (bits >> 63) {
        if (have < 9) break;
        out[o++] = static_cast<uint8_t>(bits >> 55);
        bits <<= 9;
        have -= 9;
        continue;
      }
      if (have < kCopyBits) break;
      const uint32_t pos = static_cast<uint32_t>(bits >> (63 - kPositionBits)) & kMask;
      if (kEndMark && pos == 0) break;
      const size_t len = ((bits >> (63 - kPositionBits - 4)) & 15) + 2;
      bits <<= kCopyBits;
      have -= kCopyBits;
      // Output byte j went to window position (kFirst + j) mod kWindow.
      size_t back = (kFirst + o - pos) & kMask;
      if (back == 0) back = kWindow;
      uint8_t* const to = out + o;
      if (back > o) {
        for (size_t k = 0; k < len; ++k) to[k] = o + k >= back ? out[o + k - back] : 0;
      } else if (back >= len) {
        std::memcpy(to, to - back, len);
      } else {
        const uint8_t* const from = to - back;
        for (size_t k = 0; k < len; ++k) to[k] = from[k];
      }
      o += len;
    }
    return o;
  }

  // One decode into an output allocated for it, as ours allocates one.
  static size_t run(const Bytes& in) {
    const std::unique_ptr<uint8_t[]> out(new uint8_t[most(in.size())]);
    const size_t n = decode(in.data(), in.size(), out.get());
    benchmark::DoNotOptimize(out.get());
    benchmark::ClobberMemory();
    return n;
  }
};
using Plain4k = Plain<4096, 1, 12, true>;
using Plain2k = Plain<2048, 2031, 11, false>;

constexpr int kSlices = 8;

struct Streams {
  Bytes plain, s4k, s2k;
  Bytes slices4k[kSlices], slices2k[kSlices];  // 256 KiB of the text each
};

const Streams& streams() {
  static const Streams s = [] {
    Streams r;
    r.plain = make_text();
    r.s4k = kz3::tools::classic_lzss4k_pack(r.plain);
    r.s2k = kz3::tools::classic_lzss2k_pack(r.plain);
    for (int i = 0; i < kSlices; ++i) {
      const Bytes slice(r.plain.begin() + i * kSmall, r.plain.begin() + (i + 1) * kSmall);
      r.slices4k[i] = kz3::tools::classic_lzss4k_pack(slice);
      r.slices2k[i] = kz3::tools::classic_lzss2k_pack(slice);
    }
    return r;
  }();
  return s;
}

using Decode = kz3::Result<kz3::OwnedBytes> (*)(kz3::Allocator, std::span<const uint8_t>);
constexpr Decode kOurs4k = kz3::classic_lzss4k_decode;
constexpr Decode kOurs2k = kz3::classic_lzss2k_decode;

bool ours(Decode decode, const Bytes& in) {
  const kz3::Result<kz3::OwnedBytes> r = decode({}, in);
  benchmark::DoNotOptimize(r.value.data());
  return r.ok();
}

// The slices in order, every output held until the last is done.
bool ours_slices(Decode decode, const Bytes (&slices)[kSlices]) {
  kz3::Result<kz3::OwnedBytes> held[kSlices];
  bool ok = true;
  for (int i = 0; i < kSlices; ++i) {
    held[i] = decode({}, slices[i]);
    benchmark::DoNotOptimize(held[i].value.data());
    ok = held[i].ok() && ok;
  }
  return ok;
}

template <class Run>
void run_ours(benchmark::State& state, Run&& run) {
  for (auto _ : state)
    if (!run()) return state.SkipWithError("decode failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDecoded));
}

void BM_classic_lzss4k(benchmark::State& s) {
  run_ours(s, [] { return ours(kOurs4k, streams().s4k); });
}
void BM_classic_lzss2k(benchmark::State& s) {
  run_ours(s, [] { return ours(kOurs2k, streams().s2k); });
}
void BM_classic_lzss4k_slices(benchmark::State& s) {
  run_ours(s, [] { return ours_slices(kOurs4k, streams().slices4k); });
}
void BM_classic_lzss2k_slices(benchmark::State& s) {
  run_ours(s, [] { return ours_slices(kOurs2k, streams().slices2k); });
}

void BM_plain_lzss4k(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Plain4k::run(streams().s4k));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDecoded));
}
void BM_plain_lzss2k(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Plain2k::run(streams().s2k));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDecoded));
}

// One decode of ours and one of the plain decoder in turn.
void BM_pairs_lzss4k(benchmark::State& state) {
  const Bytes& in = streams().s4k;
  kz3::bench::run_in_pairs(
      state, 1, [&] { return ours(kOurs4k, in); },
      [&] { benchmark::DoNotOptimize(Plain4k::run(in)); });
}
void BM_pairs_lzss2k(benchmark::State& state) {
  const Bytes& in = streams().s2k;
  kz3::bench::run_in_pairs(
      state, 1, [&] { return ours(kOurs2k, in); },
      [&] { benchmark::DoNotOptimize(Plain2k::run(in)); });
}

// One decode of 2 MiB and the eight of its slices in turn.
void BM_pairs_4k_sizes(benchmark::State& state) {
  const Streams& s = streams();
  kz3::bench::run_in_pairs(
      state, 1, [&] { return ours(kOurs4k, s.s4k); },
      [&] { return ours_slices(kOurs4k, s.slices4k); });
}
void BM_pairs_2k_sizes(benchmark::State& state) {
  const Streams& s = streams();
  kz3::bench::run_in_pairs(
      state, 1, [&] { return ours(kOurs2k, s.s2k); },
      [&] { return ours_slices(kOurs2k, s.slices2k); });
}

BENCHMARK(BM_classic_lzss4k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_lzss4k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pairs_lzss4k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_classic_lzss2k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_lzss2k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pairs_lzss2k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_classic_lzss4k_slices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_classic_lzss2k_slices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pairs_4k_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pairs_2k_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_memcpy, 2MiB, kDecoded)->Unit(benchmark::kMillisecond);

// Ours and the plain decoder give `size` bytes of the text from `at` on.
template <class P>
bool same(Decode decode, const Bytes& in, size_t at, size_t size) {
  const Bytes& text = streams().plain;
  const kz3::Result<kz3::OwnedBytes> ours = decode({}, in);
  Bytes peer(P::most(in.size()));
  const size_t n = P::decode(in.data(), in.size(), peer.data());
  return ours.ok() && ours.value.size() == size && n == size &&
         std::memcmp(ours.value.data(), peer.data(), size) == 0 &&
         std::memcmp(peer.data(), text.data() + at, size) == 0;
}

bool all_agree() {
  const Streams& s = streams();
  bool ok = same<Plain4k>(kOurs4k, s.s4k, 0, kDecoded) && same<Plain2k>(kOurs2k, s.s2k, 0, kDecoded);
  for (int i = 0; i < kSlices; ++i)
    ok = ok && same<Plain4k>(kOurs4k, s.slices4k[i], i * kSmall, kSmall) &&
         same<Plain2k>(kOurs2k, s.slices2k[i], i * kSmall, kSmall);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const Streams& s = streams();
  if (!all_agree()) {
    std::fprintf(stderr, "decoders disagree on the benchmark streams\n");
    return 1;
  }
  std::printf("streams: %zu bytes (4 KiB window), %zu bytes (2 KiB window), %zu decoded\n",
              s.s4k.size(), s.s2k.size(), kDecoded);
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  const double copy_s = rep.seconds_of("BM_memcpy/2MiB");
  kz3::bench::print_pair_rows(rep, "classic LZSS decode 2 MiB, 4 KiB window",
                              "plain decoder, output as window", "BM_pairs_lzss4k",
                              "BM_classic_lzss4k", "BM_plain_lzss4k", 1.2, copy_s);
  kz3::bench::print_pair_rows(rep, "classic LZSS decode 2 MiB, 2 KiB window",
                              "plain decoder, output as window", "BM_pairs_lzss2k",
                              "BM_classic_lzss2k", "BM_plain_lzss2k", 1.2, copy_s);
  // Linear in size: one decode of 2 MiB costs what eight of 256 KiB cost.
  kz3::bench::print_pair_rows(rep, "classic LZSS 2 MiB in one, 4 KiB window",
                              "the same in 8 streams of 256 KiB", "BM_pairs_4k_sizes",
                              "BM_classic_lzss4k", "BM_classic_lzss4k_slices", 0.9);
  kz3::bench::print_pair_rows(rep, "classic LZSS 2 MiB in one, 2 KiB window",
                              "the same in 8 streams of 256 KiB", "BM_pairs_2k_sizes",
                              "BM_classic_lzss2k", "BM_classic_lzss2k_slices", 0.9);
  benchmark::Shutdown();
  return rep.exit_code();
}
