// bench_sjis: sjis_to_utf8 beside a plain pair-table converter on the same
// Japanese-like texts: dialogue in double-byte characters, and a text rich
// in half-width katakana (one byte in, three out). The plain converter
// holds one four-byte cell per byte pair (the UTF-8 bytes, their count and
// whether the pair is one character), built beforehand from the engine's
// own decoding, looks each character up once and writes its UTF-8 bytes
// straight into an output that, like ours, it allocates on each call; its
// output must equal ours byte for byte. As a second comparison, beside
// glibc's iconv (CP932 to UTF-8), throughput only: iconv's CP932 maps a
// few characters differently. The goal row times ours and the plain
// converter in pairs (bench::run_in_pairs), one text of each in turn.
// Prints the summary rows.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <memory>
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

// Whether bytes b (at least 0x80) and t make one character: b leads a pair
// (0x80-0x9F, 0xE0-0xFF) and t may trail one (0x40-0xFC but 0x7F). Compares
// of the bytes themselves, without branches, so that the step to the next
// character need not wait for the look-up.
unsigned takes_pair(uint8_t b, uint8_t t) {
  const unsigned lead = uint8_t(b - 0xA0) >= 0x40;
  const unsigned trail = (uint8_t(t - 0x40) < 0xBD) & (t != 0x7F);
  return lead & trail;
}

// The plain converter's table: for lead byte b and next byte t, the UTF-8
// bytes of the character in the low three bytes and their count in bits
// 24-25.
struct PairTable {
  std::vector<uint32_t> cell = std::vector<uint32_t>(65536);
  bool consistent = true;  // takes_pair says what the decoding does
  PairTable() {
    for (unsigned b = 0; b < 256; ++b)
      for (unsigned t = 0; t < 256; ++t) {
        const uint8_t bytes[2] = {uint8_t(b), uint8_t(t)};
        const kz3::DecodedChar c = kz3::codepage_decode_char(kz3::CodePage::ShiftJis, bytes, 2);
        const uint32_t cp = c.codepoint;
        uint32_t v;
        if (cp < 0x80)
          v = cp | 1u << 24;
        else if (cp < 0x800)
          v = (0xC0 | cp >> 6) | (0x80 | (cp & 63)) << 8 | 2u << 24;
        else
          v = (0xE0 | cp >> 12) | (0x80 | (cp >> 6 & 63)) << 8 | (0x80 | (cp & 63)) << 16 |
              3u << 24;
        cell[b << 8 | t] = v;
        if (b >= 0x80) consistent &= (takes_pair(uint8_t(b), uint8_t(t)) != 0) == (c.length == 2);
      }
  }
};

const PairTable& pair_table() {
  static const PairTable t;
  return t;
}

// The plain converter: ASCII bytes copied, any other byte and the one after
// it (NUL after the last) looked up once, one four-byte store of the UTF-8
// bytes straight into the output. The output, sized for the call at three
// bytes a byte (as ours is sized for it), is allocated on each call, as
// ours must be; answers its size.
size_t plain_convert(const std::string& in, std::unique_ptr<uint8_t[]>& buffer) {
  const uint32_t* cells = pair_table().cell.data();
  const auto* s = reinterpret_cast<const uint8_t*>(in.data());
  const size_t n = in.size();
  buffer.reset(new uint8_t[3 * n + 4]);
  uint8_t* d = buffer.get();
  size_t i = 0;
  // Every byte but the last has a byte after it; the last sees a NUL.
  while (i + 1 < n) {
    const uint8_t b = s[i];
    if (b < 0x80) {
      *d++ = b;
      ++i;
      continue;
    }
    const uint32_t cell = cells[b << 8 | s[i + 1]];
    std::memcpy(d, &cell, 4);
    d += cell >> 24 & 3;
    i += 1 + takes_pair(b, s[i + 1]);
  }
  if (i < n) {
    const uint32_t cell = cells[s[i] << 8];
    std::memcpy(d, &cell, 4);
    d += cell >> 24 & 3;
  }
  return size_t(d - buffer.get());
}

// One conversion of `in` by each side.
void plain_once(const std::string& in, std::unique_ptr<uint8_t[]>& out) {
  benchmark::DoNotOptimize(plain_convert(in, out));
  benchmark::DoNotOptimize(out.get());
}
bool ours_once(const std::string& in) {
  auto r = kz3::sjis_to_utf8({}, in);
  benchmark::DoNotOptimize(r.value.data());
  return r.ok();
}

void BM_plain_pair_table(benchmark::State& state, bool half_width) {
  const std::string& in = text(half_width);
  std::unique_ptr<uint8_t[]> out;
  for (auto _ : state) plain_once(in, out);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_sjis_to_utf8(benchmark::State& state, bool half_width) {
  const std::string& in = text(half_width);
  for (auto _ : state) ours_once(in);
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

// One conversion of ours and one of the plain converter in turn.
void BM_pairs(benchmark::State& state, bool half_width) {
  const std::string& in = text(half_width);
  std::unique_ptr<uint8_t[]> out;
  kz3::bench::run_in_pairs(
      state, 1, [&] { return ours_once(in); }, [&] { plain_once(in, out); });
}

BENCHMARK_CAPTURE(BM_sjis_to_utf8, dialogue, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_plain_pair_table, dialogue, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_iconv_cp932, dialogue, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_sjis_to_utf8, half_width_kana, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_plain_pair_table, half_width_kana, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_iconv_cp932, half_width_kana, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_pairs, dialogue, false)->Unit(benchmark::kMillisecond);

// Ours and the plain converter's output, byte for byte, on both texts.
bool same_output() {
  for (bool half_width : {false, true}) {
    const std::string& in = text(half_width);
    auto ours = kz3::sjis_to_utf8({}, in);
    std::unique_ptr<uint8_t[]> plain;
    const size_t size = plain_convert(in, plain);
    if (!pair_table().consistent || !ours.ok() || ours.value.size() != size ||
        std::memcmp(ours.value.data(), plain.get(), size) != 0)
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!same_output()) {
    std::fprintf(stderr, "sjis_to_utf8 and the plain pair-table converter disagree\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  for (const char* t : {"dialogue", "half_width_kana"}) {
    const std::string k = t;
    const double ours = rep.seconds_of("BM_sjis_to_utf8/" + k);
    if (k == "dialogue")
      kz3::bench::print_pair_rows(rep, "Shift-JIS to UTF-8, " + k, "plain pair-table converter",
                                  "BM_pairs/" + k, "BM_sjis_to_utf8/" + k,
                                  "BM_plain_pair_table/" + k, 1.3);
    else
      kz3::bench::print_summary({"Shift-JIS to UTF-8, " + k, "plain pair-table converter", ours,
                                 rep.seconds_of("BM_plain_pair_table/" + k), 0, 0});
    kz3::bench::print_summary({"Shift-JIS to UTF-8, " + k, "iconv CP932 (second comparison)", ours,
                               rep.seconds_of("BM_iconv_cp932/" + k), 0, 0});
  }
  benchmark::Shutdown();
  return rep.exit_code();
}
