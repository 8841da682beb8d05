// bench_sjis: sjis_to_utf8 beside glibc's iconv (CP932 to UTF-8) on the same
// Japanese-like texts: dialogue in double-byte characters, and a text rich
// in half-width katakana (one byte in, three out). Only throughput is
// compared: iconv's CP932 maps a few characters differently. Prints the
// summary rows.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/codepage.h"

namespace {

constexpr size_t kTextSize = 8u << 20;

// Lines of game-like dialogue: runs of kana and common kanji with
// punctuation, now and then an ASCII word or number, each line ending in
// CR LF. Built from pairs that both converters define. With `half_width`,
// most characters are half-width katakana instead.
std::string make_text(bool half_width) {
  std::vector<uint16_t> kana, kanji;
  for (uint32_t cp = 0x3041; cp <= 0x30F6; ++cp)
    if (kz3::sjis_encode_table[cp]) kana.push_back(kz3::sjis_encode_table[cp]);
  // JIS level 1: the 2,965 common kanji (lead bytes 0x88 to 0x98).
  for (uint32_t cp = 0x4E00; cp <= 0x9FA0; ++cp) {
    const uint16_t pair = kz3::sjis_encode_table[cp];
    if (pair >= 0x889F && pair <= 0x9872) kanji.push_back(pair);
  }
  const uint16_t punctuation[] = {0x8141, 0x8142, 0x8148, 0x8149, 0x8175, 0x8176};
  std::mt19937 rng(9);
  std::string s;
  s.reserve(kTextSize + 256);
  auto put = [&s](uint16_t pair) {
    s.push_back(static_cast<char>(pair >> 8));
    s.push_back(static_cast<char>(pair & 0xFF));
  };
  while (s.size() < kTextSize) {
    const unsigned chars = 12 + rng() % 30;
    for (unsigned c = 0; c < chars; ++c) {
      const unsigned r = rng() % 100;
      if (half_width && r < 75) {
        s.push_back(static_cast<char>(0xA1 + rng() % 63));  // U+FF61 to U+FF9F
      } else if (r < 58) {
        put(kana[rng() % kana.size()]);
      } else if (r < 90) {
        put(kanji[rng() % kanji.size()]);
      } else if (r < 97) {
        put(punctuation[rng() % 6]);
      } else {
        // An ASCII word or number inside the line.
        const unsigned len = 2 + rng() % 6;
        for (unsigned k = 0; k < len; ++k)
          s.push_back(static_cast<char>(r == 99 ? '0' + rng() % 10 : 'A' + rng() % 26));
      }
    }
    s += "\r\n";
  }
  return s;
}

const std::string& text(bool half_width) {
  static const std::string dialogue = make_text(false);
  static const std::string kana = make_text(true);
  return half_width ? kana : dialogue;
}

void BM_sjis_to_utf8(benchmark::State& state, bool half_width) {
  const std::string& in = text(half_width);
  for (auto _ : state) {
    auto r = kz3::sjis_to_utf8({}, in);
    benchmark::DoNotOptimize(r.value.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_iconv_cp932(benchmark::State& state, bool half_width) {
  const std::string& in = text(half_width);
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv has no CP932");
    return;
  }
  std::vector<char> out(in.size() * 3 + 1);
  for (auto _ : state) {
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char* dst = out.data();
    size_t dst_left = out.size();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) {
      state.SkipWithError("iconv failed on the text");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

BENCHMARK_CAPTURE(BM_sjis_to_utf8, dialogue, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_iconv_cp932, dialogue, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_sjis_to_utf8, half_width_kana, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_iconv_cp932, half_width_kana, true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  for (const char* t : {"dialogue", "half_width_kana"}) {
    const std::string k = t;
    kz3::bench::print_summary({"Shift-JIS to UTF-8, " + k, "iconv CP932",
                               rep.seconds_of("BM_sjis_to_utf8/" + k),
                               rep.seconds_of("BM_iconv_cp932/" + k), 3.0, 0});
  }
  benchmark::Shutdown();
  return rep.exit_code();
}
