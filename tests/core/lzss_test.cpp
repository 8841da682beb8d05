// LZSS: the stream's edge cases, the output limit, truncated streams, the
// checked entry, allocation failures, and agreement with a plain ring decoder.
#include "core/lzss.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/test_heap.h"

namespace kz3 {
namespace {

using Bytes = std::vector<uint8_t>;

using testing::TestHeap;

Bytes decode(const Bytes& in, size_t limit) {
  auto r = lzss_decompress({}, in, limit);
  EXPECT_EQ(r.error, Error::None);
  return Bytes(r.value.data(), r.value.data() + r.value.size());
}

// The textbook decoder: a 4,096-byte ring, written byte by byte.
Bytes ring_decode(const Bytes& in, size_t limit) {
  if (limit == 0) limit = 4294967295u;
  uint8_t ring[4096] = {};
  size_t r = 4078, i = 0;
  Bytes out;
  while (i < in.size() && out.size() < limit) {
    const unsigned flags = in[i++];
    for (int bit = 0; bit < 8; ++bit) {
      if (flags >> bit & 1) {
        if (i >= in.size()) return out;
        out.push_back(in[i]);
        ring[r] = in[i++];
        r = (r + 1) & 4095;
      } else {
        if (in.size() - i < 2) break;
        size_t p = in[i] | (in[i + 1] & 0xF0) << 4;
        const size_t len = (in[i + 1] & 0x0F) + 3u;
        i += 2;
        for (size_t k = 0; k < len && out.size() < limit; ++k) {
          const uint8_t c = ring[p & 4095];
          ++p;
          out.push_back(c);
          ring[r] = c;
          r = (r + 1) & 4095;
        }
      }
    }
  }
  return out;
}

TEST(Lzss, EdgeCasesOfTheStream) {
  struct Case { const char* what; Bytes in; size_t limit; Bytes out; };
  const Case cases[] = {
      {"eight literals", {0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"empty input", {}, 0, {}},
      {"first reference reads zeros", {0x00, 0xEE, 0xF0}, 0, {0, 0, 0}},
      {"overlapping run", {0x01, 'A', 0xEE, 0xF2}, 0, Bytes(6, 'A')},
      {"literals pass the limit", {0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, 4,
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"reference stops at the limit", {0x00, 0xEE, 0xFF}, 4, {0, 0, 0, 0}},
      {"reference with one byte left", {0x01, 'x', 0xEE}, 0, {'x'}},
      {"second flag with reference bit, then one byte",
       {0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0x12}, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"literal missing", {0xFF, 'a', 'b'}, 0, {'a', 'b'}},
      {"lone flag byte", {0xFF}, 0, {}},
      // Ring position 4,077 is an initial zero; 4,078 holds 'A' by then.
      {"reference straddles the start", {0x01, 'A', 0xED, 0xF1}, 0,
       {'A', 0, 'A', 0, 'A'}},
      // The limit stops the reference, then the group's literal still comes.
      {"literal after the limit", {0x02, 0xEE, 0xF3, 'X', 0x01, 'Y'}, 4,
       {0, 0, 0, 0, 'X'}},
      // No new group starts once the limit is reached.
      {"limit between groups", {0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 9}, 8,
       {1, 2, 3, 4, 5, 6, 7, 8}},
      // Position 4,095 wraps to 0 inside the reference.
      {"position wraps", {0x00, 0xFF, 0xF0}, 0, {0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.in, c.limit), c.out) << c.what;
}

// A stream of 4,096 literals 0..255 repeated, then references that reach back
// exactly 4,096 bytes (position == r) and just under it.
TEST(Lzss, ReferencesAcrossTheWholeRing) {
  Bytes in, want;
  for (int g = 0; g < 512; ++g) {
    in.push_back(0xFF);
    for (int k = 0; k < 8; ++k) {
      const uint8_t b = static_cast<uint8_t>((g * 8 + k) * 7);
      in.push_back(b);
      want.push_back(b);
    }
  }
  // r is back at 4,078 now; position 4,078 is the first byte written.
  in.insert(in.end(), {0x00, 0xEE, 0xFF, 0xEF, 0xFF, 0xEE, 0xF0, 0x00, 0x00,
                       0x01, 0x00, 0x12, 0x00, 0x00, 0x34, 0x10, 0x00, 0x00});
  const Bytes got = decode(in, 0);
  EXPECT_EQ(got, ring_decode(in, 0));
  ASSERT_GE(got.size(), 4096u + 18);
  for (size_t k = 0; k < 18; ++k) EXPECT_EQ(got[4096 + k], want[k]) << k;
}

TEST(Lzss, AgreesWithTheRingDecoderOnArbitraryStreams) {
  std::mt19937 rng(77);
  for (int round = 0; round < 300; ++round) {
    Bytes in(rng() % 3000);
    const unsigned bias = rng() % 4;
    for (auto& b : in) {
      b = static_cast<uint8_t>(rng());
      // Some rounds favour references to positions that were written.
      if (bias == 0 && (rng() & 3) == 0) b = 0xEE;
    }
    const size_t limit = (round % 3 == 0) ? rng() % 5000 : 0;
    ASSERT_EQ(decode(in, limit), ring_decode(in, limit))
        << "round " << round << " limit " << limit;
  }
}

TEST(Lzss, LongRunsGrowTheOutput) {
  // 'Q' at position 4,078, then only 18-byte references to it.
  Bytes in = {0x01, 'Q'};
  for (int k = 0; k < 7; ++k) in.insert(in.end(), {0xEE, 0xFF});
  for (int g = 0; g < 8000; ++g) {
    in.push_back(0x00);
    for (int k = 0; k < 8; ++k) in.insert(in.end(), {0xEE, 0xFF});
  }
  const Bytes got = decode(in, 0);
  EXPECT_EQ(got, Bytes(1 + 7 * 18 + 8000u * 8 * 18, 'Q'));
  EXPECT_EQ(got, ring_decode(in, 0));
}

TEST(Lzss, OutOfMemoryAtAnyGrowthLeavesNothing) {
  Bytes in = {0x01, 'Q'};
  for (int k = 0; k < 7; ++k) in.insert(in.end(), {0xEE, 0xFF});
  for (int g = 0; g < 200; ++g) {
    in.push_back(0x00);
    for (int k = 0; k < 8; ++k) in.insert(in.end(), {0xEE, 0xFF});
  }
  for (int n = 1;; ++n) {
    TestHeap heap;
    heap.fail_at = n;
    {
      auto r = lzss_decompress(heap.allocator(), in, 0);
      if (heap.calls < n) {
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value.size(), 1 + 7 * 18 + 200u * 8 * 18);
        break;
      }
      EXPECT_EQ(r.error, Error::OutOfMemory) << "allocation " << n;
    }
    EXPECT_EQ(heap.live, 0) << "allocation " << n;
  }
}

// A stream of whole groups whose references reach back a chosen distance
// (short ones overlap what they write), so that long outputs go through
// every copy the decoder has. `far` lets distances reach the whole ring.
Bytes make_stream(std::mt19937& rng, size_t groups, bool far) {
  Bytes in;
  size_t size = 0;
  for (size_t g = 0; g < groups; ++g) {
    const size_t flag_at = in.size();
    in.push_back(0);
    const unsigned literal_odds = rng() % 8;  // out of 8, per group
    for (int bit = 0; bit < 8; ++bit) {
      if (rng() % 8 < literal_odds) {
        in[flag_at] |= static_cast<uint8_t>(1 << bit);
        in.push_back(static_cast<uint8_t>(rng()));
        ++size;
        continue;
      }
      const size_t len = 3 + rng() % 16;
      const size_t dist = far ? 1 + rng() % 4096 : 1 + rng() % 24;
      const size_t pos = (4078 + size - dist) & 4095;
      in.push_back(static_cast<uint8_t>(pos & 0xFF));
      in.push_back(static_cast<uint8_t>((pos >> 4 & 0xF0) | (len - 3)));
      size += len;
    }
  }
  return in;
}

// The whole-group path against the ring decoder, with and without a limit,
// and the checked entry at, below and above the decoded size.
TEST(Lzss, LongStreamsAgreeWithTheRingDecoder) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 40; ++round) {
    Bytes in = make_stream(rng, 50 + rng() % 2000, round % 2 == 0);
    // Some streams end inside a group.
    if (round % 3 == 0) in.resize(in.size() - rng() % 9);
    const Bytes want = ring_decode(in, 0);
    ASSERT_EQ(decode(in, 0), want) << "round " << round;
    const size_t limit = 1 + rng() % (want.size() + 10);
    ASSERT_EQ(decode(in, limit), ring_decode(in, limit)) << "round " << round;
    for (const size_t expected : {want.size(), want.size() - 1, want.size() + 1, limit}) {
      for (const bool plain : {false, true}) {
        auto r = plain ? lzss_decompress_exact_plain({}, in, expected)
                       : lzss_decompress_exact({}, in, expected);
        if (expected > want.size()) {
          EXPECT_EQ(r.error, Error::TruncatedInput) << "round " << round;
          continue;
        }
        ASSERT_TRUE(r.ok()) << "round " << round << " expected " << expected;
        ASSERT_EQ(Bytes(r.value.data(), r.value.data() + r.value.size()),
                  Bytes(want.begin(), want.begin() + static_cast<ptrdiff_t>(expected)))
            << "round " << round << " expected " << expected << " plain " << plain;
      }
    }
  }
}

// Every short period (the output repeats the last `dist` bytes) at every
// length, with the reference at several distances from the first output
// byte, including those that reach before it and the one that starts
// exactly `dist` bytes in; a second reference repeats the first one's bytes
// at once. The literals after them keep every entry, the checked one too,
// in its whole-group loop up to there. The vector and the plain copy both
// agree with the ring decoder.
TEST(Lzss, ShortPeriodsAtEveryLengthAndStart) {
  for (size_t dist = 1; dist <= 17; ++dist) {
    for (size_t len = 3; len <= 18; ++len) {
      for (const size_t start : {size_t{0}, dist - 1, dist, dist + 1, size_t{16}, size_t{37}}) {
        Bytes in;
        size_t flag_at = 0, items = 8, size = 0;
        auto item = [&](bool literal) {
          if (items == 8) {
            flag_at = in.size();
            in.push_back(0);
            items = 0;
          }
          if (literal) in[flag_at] |= static_cast<uint8_t>(1u << items);
          ++items;
        };
        auto literal = [&](uint8_t b) {
          item(true);
          in.push_back(b);
          ++size;
        };
        auto reference = [&](size_t back, size_t n) {
          item(false);
          const size_t pos = (4078 + size - back) & 4095;
          in.push_back(static_cast<uint8_t>(pos & 0xFF));
          in.push_back(static_cast<uint8_t>((pos >> 4 & 0xF0) | (n - 3)));
          size += n;
        };
        for (size_t k = 0; k < start; ++k) literal(static_cast<uint8_t>(0x41 + k * 7));
        reference(dist, len);
        reference(dist, 18);
        for (int k = 0; k < 200; ++k) literal(static_cast<uint8_t>(0x80 + k));
        const Bytes want = ring_decode(in, 0);
        ASSERT_EQ(want.size(), size);
        const std::string what = "dist " + std::to_string(dist) + " len " +
                                 std::to_string(len) + " start " + std::to_string(start);
        ASSERT_EQ(decode(in, 0), want) << what;
        auto fast = lzss_decompress_exact({}, in, size);
        auto plain = lzss_decompress_exact_plain({}, in, size);
        ASSERT_TRUE(fast.ok() && plain.ok()) << what;
        ASSERT_EQ(Bytes(fast.value.data(), fast.value.data() + size), want) << what;
        ASSERT_EQ(Bytes(plain.value.data(), plain.value.data() + size), want) << what;
        size_t whole = 0;
        auto sized = lzss_decompress_sized({}, in, 0, &whole);
        ASSERT_TRUE(sized.ok()) << what;
        ASSERT_EQ(Bytes(sized.value.data(), sized.value.data() + sized.value.size()), want)
            << what;
      }
    }
  }
}

TEST(LzssExact, SizesNoStreamCanReachAreRefusedWithoutAnAllocation) {
  // 17 bytes give at most 144.
  const Bytes in = {0x00, 0xEE, 0xFF, 0xEE, 0xFF, 0xEE, 0xFF, 0xEE, 0xFF,
                    0xEE, 0xFF, 0xEE, 0xFF, 0xEE, 0xFF, 0xEE, 0xFF};
  EXPECT_EQ(decode(in, 0).size(), 144u);
  TestHeap heap;
  EXPECT_EQ(lzss_decompress_exact(heap.allocator(), in, size_t{1} << 40).error,
            Error::TruncatedInput);
  EXPECT_EQ(heap.calls, 0);
  auto r = lzss_decompress_exact(heap.allocator(), in, 144);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(Bytes(r.value.data(), r.value.data() + r.value.size()), Bytes(144, 0));
}

TEST(LzssExact, HandsBackExactlyTheExpectedSize) {
  const Bytes eight = {0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
  struct Case { const char* what; Bytes in; size_t expected; Error err; Bytes out; };
  const Case cases[] = {
      {"exact", eight, 8, Error::None, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"literals past the size are dropped", eight, 5, Error::None, {1, 2, 3, 4, 5}},
      {"short stream", eight, 9, Error::TruncatedInput, {}},
      {"truncated reference", {0x01, 'x', 0xEE}, 2, Error::TruncatedInput, {}},
      {"nothing expected", eight, 0, Error::None, {}},
      {"reference cut at the size", {0x00, 0xEE, 0xFF}, 4, Error::None, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    TestHeap heap;
    {
      auto r = lzss_decompress_exact(heap.allocator(), c.in, c.expected);
      EXPECT_EQ(r.error, c.err) << c.what;
      if (r.ok()) {
        EXPECT_EQ(Bytes(r.value.data(), r.value.data() + r.value.size()), c.out)
            << c.what;
      }
    }
    EXPECT_EQ(heap.live, 0) << c.what;
  }
}

// The sized entry hands back what lzss_decompress gives with the same limit,
// and the size of the whole stream, from a block no larger than the input
// can fill.
TEST(LzssSized, AgreesWithTheMeasuredDecode) {
  std::mt19937 rng(77);
  for (int round = 0; round < 60; ++round) {
    Bytes in = make_stream(rng, 1 + rng() % 600, round % 2 == 0);
    if (round % 3 == 0) in.resize(in.size() - rng() % 9);
    const size_t whole_size = decode(in, 0).size();
    for (const size_t limit : {size_t{0}, whole_size, whole_size - 1, whole_size + 1,
                               size_t{1} + rng() % (whole_size + 1), size_t{1} << 40}) {
      size_t whole = 0;
      auto r = lzss_decompress_sized({}, in, limit, &whole);
      ASSERT_TRUE(r.ok()) << "round " << round << " limit " << limit;
      ASSERT_EQ(Bytes(r.value.data(), r.value.data() + r.value.size()),
                decode(in, limit == size_t{1} << 40 ? 0 : limit))
          << "round " << round << " limit " << limit;
      EXPECT_EQ(whole, whole_size) << "round " << round << " limit " << limit;
    }
  }
  struct Case {
    const char* what;
    Bytes in;
    size_t limit;
    size_t size, whole;
  };
  const Case cases[] = {
      {"nothing", {}, 5, 0, 0},
      {"reference cut at the limit", {0x00, 0xEE, 0xFF}, 4, 4, 18},
      {"literals past the limit", {0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, 5, 8, 8},
      {"groups after the limit", {0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0x01, 9}, 8, 8, 9},
      {"a lone byte at the end", {0x00, 0xEE, 0xF0, 0x01}, 3, 3, 3},
  };
  for (const Case& c : cases) {
    size_t whole = 99;
    auto r = lzss_decompress_sized({}, c.in, c.limit, &whole);
    ASSERT_TRUE(r.ok()) << c.what;
    EXPECT_EQ(r.value.size(), c.size) << c.what;
    EXPECT_EQ(whole, c.whole) << c.what;
  }
  // A header's claim does not size the block: 17 bytes give at most 144.
  const Bytes in = {0x00, 0xEE, 0xFF, 0xEE, 0xFF, 0xEE, 0xFF, 0xEE, 0xFF,
                    0xEE, 0xFF, 0xEE, 0xFF, 0xEE, 0xFF, 0xEE, 0xFF};
  TestHeap heap;
  {
    auto r = lzss_decompress_sized(heap.allocator(), in, size_t{1} << 40, nullptr);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value.size(), 144u);
  }
  ASSERT_EQ(heap.sizes.size(), 1u);
  EXPECT_LE(heap.sizes[0], 2u * 144 + 64);
  EXPECT_EQ(heap.live, 0);
}

}  // namespace
}  // namespace kz3
