// The blend and fill rows against their plain loops, and the masked view
// blend against a per-pixel oracle: random rectangles, odd widths around
// the vector edges, rows that share bytes, and every mask class.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/pixel_blend.h"
#include "gfx/gfx.h"

namespace kz3 {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes noise(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

// The weights the callers use (a level L: L + 1 and 256 - L; a mask step q:
// 32q - 15 and 272 - 32q) and random pairs summing to 257 or less.
std::vector<std::pair<uint32_t, uint32_t>> weights(std::mt19937& rng) {
  std::vector<std::pair<uint32_t, uint32_t>> w = {{1, 256}, {256, 1}, {129, 128}, {257, 0}};
  for (uint32_t q = 1; q <= 7; ++q) w.push_back({32 * q - 15, 272 - 32 * q});
  for (int i = 0; i < 6; ++i) {
    const uint32_t a = rng() % 258;
    w.push_back({a, rng() % (258 - a)});
  }
  return w;
}

// Separate rows, and rows inside one buffer where the destination is a
// source, starts before one or starts inside one (the plain loop then
// reads bytes it wrote): the fast form gives the plain loop's bytes, and
// the bytes around the destination stay.
TEST(PixelBlend, MixAgreesWithThePlainLoop) {
  std::mt19937 rng(21);
  const auto ws = weights(rng);
  for (size_t n : {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{33}, size_t{63},
                   size_t{97}, size_t{191}, size_t{1000}}) {
    // Offsets of a, b and d in one shared buffer; {-1, -1, -1}: apart.
    const int layouts[][3] = {{-1, -1, -1}, {0, 4000, 0},  {4000, 0, 0},
                              {40, 4000, 0}, {0, 4000, 40}, {0, 0, 3},   {5, 2000, 0}};
    for (const auto& l : layouts)
      for (const auto& weight : ws) {
        const uint32_t wa = weight.first, wb = weight.second;
        SCOPED_TRACE(::testing::Message() << "n " << n << " layout " << l[0] << "," << l[1]
                                          << "," << l[2] << " weights " << wa << "," << wb);
        const Bytes shared = noise(rng, 6000);
        const Bytes a0 = noise(rng, n), b0 = noise(rng, n), d0 = noise(rng, n + 64);
        Bytes plain_buf = shared, fast_buf = shared;
        Bytes pa = a0, pb = b0, pd = d0, fa = a0, fb = b0, fd = d0;
        auto run = [&](Bytes& buf, Bytes& a, Bytes& b, Bytes& d, bool fast) {
          const uint8_t* ap = l[0] < 0 ? a.data() : buf.data() + l[0];
          const uint8_t* bp = l[0] < 0 ? b.data() : buf.data() + l[1];
          uint8_t* dp = l[0] < 0 ? d.data() + 32 : buf.data() + l[2];
          if (fast)
            px_mix_bytes(ap, bp, dp, n, wa, wb);
          else
            px_mix_bytes_plain(ap, bp, dp, n, wa, wb);
        };
        run(plain_buf, pa, pb, pd, false);
        run(fast_buf, fa, fb, fd, true);
        EXPECT_EQ(fast_buf, plain_buf);
        EXPECT_EQ(fd, pd);
      }
  }
}

// The formula itself, checked once against numbers worked by hand.
TEST(PixelBlend, MixFormula) {
  const uint8_t a[3] = {255, 0, 100}, b[3] = {0, 255, 200};
  uint8_t d[3];
  px_mix_bytes_plain(a, b, d, 3, 129, 128);
  EXPECT_EQ(d[0], (255 * 129) >> 8);
  EXPECT_EQ(d[1], (255 * 128) >> 8);
  EXPECT_EQ(d[2], (100 * 129 + 200 * 128) >> 8);
}

// Random rectangles of a pitched surface, odd widths and every alpha edge:
// the fill gives the plain loop's bytes and leaves the bytes outside the
// rectangle alone.
TEST(PixelBlend, FillAgreesWithThePlainLoop) {
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    const size_t pitch = 3 * (1 + rng() % 140) + rng() % 5;
    const size_t rows = 1 + rng() % 6;
    const size_t max_pixels = pitch / 3;
    const size_t x = rng() % max_pixels;
    const size_t pixels = rng() % (max_pixels - x + 1);
    const uint32_t alpha = round < 3 ? uint32_t(round) * 127 : rng() % 256;
    const uint32_t colour = rng() & 0xFFFFFF;
    const uint32_t keep = 256 - alpha, add1 = alpha + 1;
    const uint32_t add[3] = {(colour & 0xFF) * add1, ((colour >> 8) & 0xFF) * add1,
                             ((colour >> 16) & 0xFF) * add1};
    SCOPED_TRACE(::testing::Message() << "pitch " << pitch << " rows " << rows << " x " << x
                                      << " pixels " << pixels << " alpha " << alpha);
    const Bytes start = noise(rng, pitch * rows);
    Bytes plain = start, fast = start;
    px_fill_blend_rgb_plain(plain.data() + 3 * x, pitch, pixels, rows, keep, add);
    px_fill_blend_rgb(fast.data() + 3 * x, pitch, pixels, rows, keep, add);
    ASSERT_EQ(fast, plain);
    for (size_t r = 0; r < rows; ++r)
      for (size_t i = 0; i < pitch; ++i)
        if (i < 3 * x || i >= 3 * (x + pixels)) ASSERT_EQ(plain[r * pitch + i], start[r * pitch + i]);
  }
}

// The masked view blend, pixel by pixel as written: 0 takes view 1, 8 and
// above view 2, 1..7 the weights 32q - 15 and 272 - 32q.
void oracle(const PixelView& v1, GfxRect r, const PixelView& v2, GfxPoint p2, const PixelView& v3,
            GfxPoint p3, uint64_t stride, const uint8_t* mask) {
  for (int32_t i = 0; i < r.h; ++i)
    for (int32_t j = 0; j < r.w; ++j) {
      const uint8_t q = mask[uint64_t(r.y + i) * stride + uint64_t(r.x + j)];
      const uint8_t* a = v1.pixels + size_t(r.y + i) * v1.pitch + size_t(r.x + j) * 3;
      const uint8_t* b = v2.pixels + size_t(p2.y + i) * v2.pitch + size_t(p2.x + j) * 3;
      uint8_t* d = v3.pixels + size_t(p3.y + i) * v3.pitch + size_t(p3.x + j) * 3;
      for (int k = 0; k < 3; ++k)
        d[k] = q == 0   ? a[k]
               : q >= 8 ? b[k]
                        : uint8_t((a[k] * (32u * q - 15) + b[k] * (272u - 32u * q)) >> 8);
    }
}

PixelView view_of(Bytes& b, int32_t w, int32_t h, int32_t pitch) {
  return {b.data(), b.size(), pitch, w, h, 3};
}

// Masks of runs and of scattered bytes from every class (0, each weight,
// 8, above 8), on views whose rows follow each other with no gap (the rows
// then run as one) and on pitched views; the result is the oracle's.
// The run's end against a byte-by-byte scan: runs of every mask class
// (0, one weight, 8 and above, the whole byte range) of random lengths
// around the vector blocks, started at every offset near a block edge and
// ended by a byte just outside the range on either side.
TEST(PixelBlend, RunEndAgreesWithAByteScan) {
  std::mt19937 rng(67);
  const std::pair<uint8_t, uint8_t> ranges[] = {{0, 0}, {4, 4}, {7, 7}, {8, 255}, {0, 255},
                                                {1, 254}, {255, 255}};
  auto scan = [](const Bytes& q, size_t k, size_t n, uint8_t lo, uint8_t hi) {
    while (k < n && q[k] >= lo && q[k] <= hi) ++k;
    return k;
  };
  for (const auto& [lo, hi] : ranges)
    for (size_t run : {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{33}, size_t{127},
                       size_t{128}, size_t{129}, size_t{160}, size_t{500}})
      for (int breaker = 0; breaker < 3; ++breaker) {
        // A run of in-range bytes, then a byte below lo, above hi, or
        // random, then more random bytes.
        Bytes q(run + 300);
        for (size_t i = 0; i < run; ++i) q[i] = static_cast<uint8_t>(lo + rng() % (hi - lo + 1));
        for (size_t i = run; i < q.size(); ++i) q[i] = static_cast<uint8_t>(rng());
        if (breaker == 0 && lo > 0) q[run] = static_cast<uint8_t>(lo - 1);
        if (breaker == 1 && hi < 255) q[run] = static_cast<uint8_t>(hi + 1);
        for (size_t k : {size_t{0}, size_t{1}, size_t{3}, size_t{31}, size_t{32}})
          for (size_t n : {run, run + 1, run + 40, q.size(), size_t{0}}) {
            SCOPED_TRACE(::testing::Message() << "range " << int(lo) << ".." << int(hi) << " run "
                                              << run << " k " << k << " n " << n);
            const size_t want = k >= n ? k : scan(q, k, n, lo, hi);
            EXPECT_EQ(px_run_end(q.data(), k, n, lo, hi), want);
            EXPECT_EQ(px_run_end_plain(q.data(), k, n, lo, hi), want);
          }
      }
}

TEST(PixelBlend, MaskedViewBlendAgreesWithTheOracle) {
  std::mt19937 rng(77);
  for (int round = 0; round < 200; ++round) {
    const bool tight = round % 2 == 0;
    const int32_t w = 1 + int32_t(rng() % 150), h = 1 + int32_t(rng() % 5);
    const int32_t pitch = tight ? 3 * w : 3 * w + 1 + int32_t(rng() % 7);
    const int32_t rw = tight ? w : 1 + int32_t(rng() % uint32_t(w));
    const int32_t rx = tight ? 0 : int32_t(rng() % uint32_t(w - rw + 1));
    const uint64_t stride = tight ? uint64_t(w) : uint64_t(w) + rng() % 4;
    Bytes mask(stride * uint64_t(h));
    const int style = round % 4;
    for (size_t i = 0; i < mask.size();) {
      const uint8_t classes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 200, 255};
      const uint8_t v = classes[rng() % sizeof classes];
      const size_t run = style == 0 ? 1 : 1 + rng() % (style == 1 ? 4 : 200);
      for (size_t k = 0; k < run && i < mask.size(); ++k) mask[i++] = v;
    }
    SCOPED_TRACE(::testing::Message() << "round " << round << " w " << w << " h " << h
                                      << " rect x " << rx << " w " << rw);
    Bytes one = noise(rng, size_t(pitch) * h), two = noise(rng, size_t(pitch) * h);
    const Bytes three = noise(rng, size_t(pitch) * h);
    Bytes want = three, got = three;
    const GfxRect r{rx, 0, rw, h};
    PixelView v1 = view_of(one, w, h, pitch), v2 = view_of(two, w, h, pitch);
    PixelView vw = view_of(want, w, h, pitch), vg = view_of(got, w, h, pitch);
    oracle(v1, r, v2, {rx, 0}, vw, {rx, 0}, stride, mask.data());
    const GfxBlendViewResult res =
        gfx_blend_masked_view(v1, r, v2, {rx, 0}, vg, {rx, 0}, stride, mask);
    ASSERT_EQ(res.error, Error::None);
    ASSERT_TRUE(res.done);
    ASSERT_EQ(got, want);
  }
}

}  // namespace
}  // namespace kz3
