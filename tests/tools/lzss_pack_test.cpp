// The three LZSS packing forms decode back to their input through the
// library's decoder, and each keeps the shape the demo files rely on.
#include <gtest/gtest.h>

#include <cstring>

#include "core/lzss.h"
#include "lzss_pack.h"

namespace kz3::tools {
namespace {

std::vector<uint8_t> unpack(const PackBytes& packed) {
  Result<OwnedBytes> r = lzss_decompress(Allocator{}, packed, 0);
  EXPECT_TRUE(r.ok());
  auto bytes = r.value.bytes();
  return {bytes.begin(), bytes.end()};
}

std::vector<uint8_t> sample(const char* kind, size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    if (!std::strcmp(kind, "zeros")) v[i] = 0;
    else if (!std::strcmp(kind, "noise")) v[i] = static_cast<uint8_t>(x >> 16);
    else if (!std::strcmp(kind, "pixels")) v[i] = static_cast<uint8_t>((i / 3 / 50) * 37 + i % 3);
    else v[i] = static_cast<uint8_t>("abcabcabd"[i % 9] + (i / 5000));
  }
  return v;
}

TEST(LzssPack, EveryFormRoundTrips) {
  for (const char* kind : {"zeros", "noise", "pixels", "text"}) {
    for (size_t n : {0u, 1u, 7u, 8u, 9u, 17u, 18u, 19u, 4095u, 4096u, 10000u, 65537u}) {
      const std::vector<uint8_t> src = sample(kind, n);
      EXPECT_EQ(unpack(lzss_pack_greedy(src)), src) << kind << " " << n << " greedy";
      EXPECT_EQ(unpack(lzss_pack_greedy(src, 16)), src) << kind << " " << n << " near";
      EXPECT_EQ(unpack(lzss_pack_literal(src)), src) << kind << " " << n << " literal";
      for (size_t unit : {1u, 2u, 3u, 4u, 6u})
        EXPECT_EQ(unpack(lzss_pack_runs(src, unit)), src) << kind << " " << n << " runs " << unit;
    }
  }
}

TEST(LzssPack, LiteralFormIsFlagFFThenUpToEightBytes) {
  const std::vector<uint8_t> src = sample("noise", 19);
  const PackBytes p = lzss_pack_literal(src);
  ASSERT_EQ(p.size(), 19u + 3u);
  EXPECT_EQ(p[0], 0xFF);
  EXPECT_EQ(p[9], 0xFF);
  EXPECT_EQ(p[18], 0xFF);  // the last group's flag too
  EXPECT_EQ(lzss_pack_literal(std::vector<uint8_t>{0}), (PackBytes{0xFF, 0x00}));
}

// Runs: a literal pixel, then references exactly 3 bytes back whose lengths
// are multiples of 3 up to 18.
TEST(LzssPack, RunsReferToThePreviousPixel) {
  std::vector<uint8_t> src;
  for (int i = 0; i < 40; ++i) src.insert(src.end(), {10, 20, 30});
  for (int i = 0; i < 5; ++i) src.insert(src.end(), {1, 2, 3});
  const PackBytes p = lzss_pack_runs(src, 3);
  size_t at = 0, out = 0;
  int references = 0;
  while (at < p.size()) {
    const uint8_t flag = p[at++];
    for (int bit = 0; bit < 8 && at < p.size(); ++bit) {
      if (flag & (1 << bit)) {
        ++at, ++out;
        continue;
      }
      const size_t pos = p[at] | (p[at + 1] & 0xF0) << 4;
      const size_t len = (p[at + 1] & 0x0F) + 3u;
      at += 2;
      EXPECT_EQ(pos, (4078 + out - 3) & 4095) << "at output " << out;
      EXPECT_EQ(len % 3, 0u);
      EXPECT_LE(len, 18u);
      out += len;
      ++references;
    }
  }
  EXPECT_EQ(out, src.size());
  // 39 copies of the first pixel: six of 18 bytes and one of 9; the four
  // copies of the last pixel: one of 12.
  EXPECT_EQ(references, 7 + 1);
  EXPECT_EQ(unpack(p), src);
}

}  // namespace
}  // namespace kz3::tools
