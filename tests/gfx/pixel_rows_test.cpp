// The row conversions on the way from a decoded image to the screen: each
// vector form against its plain loop, and the frame conversion against
// SDL_ConvertPixels, for every width around the vector edges.
#include <SDL_pixels.h>
#include <SDL_surface.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/cpu.h"
#include "core/pixel_rows.h"

namespace kz3 {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes random_bytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

// Opaque rows copy their colour bytes; a pixel below 255 (the first, one in
// a vector block, one in the tail) stops the copy right before it, in every
// form alike. The guard byte past the row is never written.
TEST(PixelRows, OpaqueRgbaToRgbStopsAtTheFirstTranslucentPixel) {
  std::mt19937 rng(11);
  for (uint32_t w = 0; w < 70; ++w) {
    for (int64_t stop : {int64_t{-1}, int64_t{0}, int64_t{w} / 2, int64_t{w} - 1}) {
      if (stop >= int64_t{w}) continue;
      for (uint8_t alpha : {uint8_t{0}, uint8_t{254}}) {
        SCOPED_TRACE(::testing::Message() << "width " << w << " stop " << stop << " alpha "
                                          << int(alpha));
        Bytes src = random_bytes(rng, size_t{w} * 4);
        for (uint32_t x = 0; x < w; ++x) src[x * 4 + 3] = 255;
        if (stop >= 0) src[size_t(stop) * 4 + 3] = alpha;
        const Bytes before = random_bytes(rng, size_t{w} * 3 + 1);
        Bytes want = before;
        const uint32_t copied = stop >= 0 ? uint32_t(stop) : w;
        for (uint32_t x = 0; x < copied; ++x)
          for (int k = 0; k < 3; ++k) want[x * 3 + k] = src[x * 4 + k];
        Bytes plain = before, fast = before;
        EXPECT_EQ(px_rgba_opaque_to_rgb_row_plain(src.data(), plain.data(), w), stop < 0);
        EXPECT_EQ(plain, want);
        EXPECT_EQ(px_rgba_opaque_to_rgb_row(src.data(), fast.data(), w), stop < 0);
        EXPECT_EQ(fast, want);
#if defined(__x86_64__) || defined(__i386__)
        if (cpu_has_ssse3()) {
          Bytes vec = before;
          EXPECT_EQ(px_rgba_opaque_to_rgb_row_ssse3(src.data(), vec.data(), w), stop < 0);
          EXPECT_EQ(vec, want);
        }
#endif
      }
    }
  }
}

// RGB888 words with any fourth byte become the RGBA bytes SDL's own
// conversion to ABGR8888 gives, into another row or in place.
TEST(PixelRows, XrgbToAbgrMatchesSdl) {
  std::mt19937 rng(12);
  for (uint32_t w = 1; w < 70; ++w) {
    SCOPED_TRACE(::testing::Message() << "width " << w);
    const Bytes src = random_bytes(rng, size_t{w} * 4);
    Bytes want(size_t{w} * 4);
    ASSERT_EQ(SDL_ConvertPixels(int(w), 1, SDL_PIXELFORMAT_RGB888, src.data(), int(w * 4),
                                SDL_PIXELFORMAT_ABGR8888, want.data(), int(w * 4)),
              0);
    Bytes plain(size_t{w} * 4 + 1, 0xAB), fast(size_t{w} * 4 + 1, 0xAB);
    px_xrgb_to_abgr_row_plain(src.data(), plain.data(), w);
    px_xrgb_to_abgr_row(src.data(), fast.data(), w);
    EXPECT_EQ(plain.back(), 0xAB);
    EXPECT_EQ(fast.back(), 0xAB);
    plain.pop_back();
    fast.pop_back();
    EXPECT_EQ(plain, want);
    EXPECT_EQ(fast, want);
#if defined(__x86_64__) || defined(__i386__)
    Bytes vec(size_t{w} * 4);
    px_xrgb_to_abgr_row_sse2(src.data(), vec.data(), w);
    EXPECT_EQ(vec, want);
    if (cpu_has_avx2()) {
      Bytes wide(size_t{w} * 4);
      px_xrgb_to_abgr_row_avx2(src.data(), wide.data(), w);
      EXPECT_EQ(wide, want);
    }
#endif
    Bytes in_place = src;
    px_xrgb_to_abgr_row(in_place.data(), in_place.data(), w);
    EXPECT_EQ(in_place, want);
  }
}

// RGB24 rows become the RGB888 colour bytes SDL's conversion writes (its
// fourth byte is left as it was by SDL and set to 255 here; nothing reads it).
TEST(PixelRows, RgbToXrgbMatchesSdlInTheColourBytes) {
  std::mt19937 rng(13);
  for (uint32_t w = 1; w < 70; ++w) {
    SCOPED_TRACE(::testing::Message() << "width " << w);
    const Bytes src = random_bytes(rng, size_t{w} * 3);
    Bytes want(size_t{w} * 4, 0);
    ASSERT_EQ(SDL_ConvertPixels(int(w), 1, SDL_PIXELFORMAT_RGB24, src.data(), int(w * 3),
                                SDL_PIXELFORMAT_RGB888, want.data(), int(w * 4)),
              0);
    for (uint32_t x = 0; x < w; ++x) want[x * 4 + 3] = 255;
    Bytes got(size_t{w} * 4 + 1, 0xAB);
    px_rgb_to_xrgb_row(src.data(), got.data(), w);
    EXPECT_EQ(got.back(), 0xAB);
    got.pop_back();
    EXPECT_EQ(got, want);
  }
}

// Every form of the keyed copy gives a byte loop's bytes, for rows of every
// length around the vector widths, with the bytes between rows untouched;
// a row copied onto itself stays as it is.
TEST(PixelRows, KeyedRowFormsAgreeWithAByteLoop) {
  using Form = void (*)(uint8_t*, const uint8_t*, size_t, size_t, size_t, uint8_t);
  struct Named {
    const char* name;
    Form form;
    bool runs;
  };
  const Named forms[] = {
      {"dispatched", px_keyed_rows, true},
      {"select", px_keyed_rows_select, true},
#if defined(__x86_64__) || defined(__i386__)
      {"sse2", px_keyed_rows_sse2, cpu_has_sse2()},
      {"avx2", px_keyed_rows_avx2, cpu_has_avx2()},
      {"avx512", px_keyed_rows_avx512, cpu_has_avx512bw_vl()},
#endif
  };
  std::mt19937 rng(84);
  constexpr size_t kPitch = 300;
  for (size_t n = 0; n <= 260; ++n) {
    // Three rows; the bytes around each row (past n, before the next) must
    // stay as they were.
    Bytes source(3 * kPitch), start(3 * kPitch);
    const uint8_t key = static_cast<uint8_t>(rng());
    for (size_t i = 0; i < source.size(); ++i) {
      source[i] = rng() % 3 == 0 ? key : static_cast<uint8_t>(rng());
      start[i] = static_cast<uint8_t>(rng());
    }
    Bytes want = start;
    for (size_t r = 0; r < 3; ++r)
      for (size_t j = 0; j < n && j < kPitch; ++j)
        if (source[r * kPitch + j] != key) want[r * kPitch + j] = source[r * kPitch + j];
    const size_t len = std::min(n, kPitch);
    for (const Named& f : forms) {
      if (!f.runs) continue;
      Bytes got = start;
      f.form(got.data(), source.data(), len, 3, kPitch, key);
      EXPECT_EQ(got, want) << f.name << ", " << len << " bytes";
      Bytes self = source;
      f.form(self.data(), self.data(), len, 3, kPitch, key);
      EXPECT_EQ(self, source) << f.name << " onto itself, " << len << " bytes";
    }
  }
}

}  // namespace
}  // namespace kz3
