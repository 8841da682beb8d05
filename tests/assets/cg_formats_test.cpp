// The LZSS-packed CG formats: AKB, MMO, GCC, GP8 and G16/G24/G32.
#include <gtest/gtest.h>

#include <random>

#include "assets/cg/cg.h"
#include "support.h"

namespace kz3 {
namespace {

using test::Bytes;
using test::lzss_literals;

// Builds small CG files byte by byte, runs them through their decoders and compares the pixels,
// image fields and reported diagnostics with known values. The builders write a header at fixed
// offsets and append the body, mostly as LZSS literals, so the raw bytes a test lists are what the
// decoder sees after unpacking. Diagnostics reach a local recorder through a hook, and the
// recorder is cleared between calls wherever a count is checked. A decode that succeeds hands over
// an image, which the test reads first and then gives back with cg_free.
struct Seen {
  std::vector<CgDiagnostic> d;
  // Static so that it fits a plain function pointer; the recorder comes back through ctx, which
  // hook() fills with this object's address.
  static void fn(void* ctx, const CgDiagnostic& x) { static_cast<Seen*>(ctx)->d.push_back(x); }
  // The hook points at this object, so the recorder must stay in place and in scope until the
  // decode call returns.
  CgDiagHook hook() { return {this, fn, true}; }
};

// Copies the bytes out, so the result can be compared as a whole and does not depend on the image
// once it is freed.
Bytes pixels(const CgImage* img) { return Bytes(img->pixels, img->pixels + img->pixels_len); }

// The header holds two corners, not a size: width is x1 - x0 and height is y1 - y0. The first
// corner is stored in 32 bits and the second in 16.
Bytes akb(uint32_t flags, uint32_t x0, uint32_t y0, uint16_t x1, uint16_t y1, const Bytes& raw) {
  Bytes f;
  test::append(f, "AKB ");
  test::put32(f, 8, flags);
  test::put32(f, 16, x0);
  test::put32(f, 20, y0);
  test::put16(f, 24, x1);
  test::put16(f, 28, y1);
  // The last field ends at byte 30, so the header is brought up to 32 bytes before the packed data
  // starts there.
  f.resize(32);
  test::append(f, lzss_literals(raw));
  return f;
}

// Stored pixels are B, G, R. The top row adds the pixel to its left: 30,20,10 plus 1,1,1 gives
// 31,21,11. The bottom row adds the finished pixel above: 3,2,1 plus 30,20,10 gives 33,22,11, and
// 6,5,4 plus 31,21,11 gives 37,26,15. Alpha is filled with 255.
TEST(Akb, ThreeBytesPerPixelWithDeltas) {
  const Bytes raw{1, 2, 3, 4, 5, 6,     // stored row 0: the image's bottom row
                  10, 20, 30, 1, 1, 1};  // stored row 1: the top row
  test::CountingHeap heap;
  // Bit 30 of the flags selects three bytes per pixel. The corners 5,6 and 7,8 make a 2 x 2 image
  // placed at 5,6.
  Result<CgDecodeResult> r = akb_decode(heap.allocator(), akb(1u << 30, 5, 6, 7, 8, raw), {});
  ASSERT_TRUE(r.ok()) << error_name(r.error);
  CgImage* img = r.value.image;
  EXPECT_EQ(img->x, 5u);
  EXPECT_EQ(img->y, 6u);
  EXPECT_EQ(img->width, 2u);
  EXPECT_EQ(img->height, 2u);
  EXPECT_EQ(pixels(img), (Bytes{30, 20, 10, 255, 31, 21, 11, 255,  //
                                33, 22, 11, 255, 37, 26, 15, 255}));
  EXPECT_EQ(cg_free(img), Error::None);
  // A count of zero shows that the decoder's working buffers went back to the heap along with the
  // image.
  EXPECT_EQ(heap.live, 0);
}

TEST(Akb, FourBytesPerPixelAddTheirAlpha) {
  // One column, two rows, bottom row first. The top pixel B,G,R,A 250,0,0,10 becomes 0,0,250,10;
  // the lower one adds 1 to each channel, alpha included, which gives 1,1,251,11.
  const Bytes raw{1, 1, 1, 1, 250, 0, 0, 10};
  Result<CgDecodeResult> r = akb_decode({}, akb(0, 0, 0, 1, 2, raw), {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(pixels(r.value.image), (Bytes{0, 0, 250, 10, 1, 1, 251, 11}));
  EXPECT_EQ(cg_free(r.value.image), Error::None);
}

TEST(Akb, Errors) {
  Seen seen;
  // Both x corners are 3, so the width is 0 while the height is 1, and the diagnostic carries both
  // numbers.
  EXPECT_EQ(akb_decode({}, akb(0, 3, 0, 3, 1, {}), seen.hook()).error, Error::ZeroDimensions);
  ASSERT_EQ(seen.d.size(), 1u);
  EXPECT_EQ(seen.d[0].kind, CgDiagKind::ZeroDimension);
  EXPECT_EQ(seen.d[0].width, 0u);
  EXPECT_EQ(seen.d[0].height, 1u);

  seen.d.clear();
  // Here the first corner lies to the right of the second (4 against 3). That is refused without a
  // diagnostic, unlike an empty rectangle.
  EXPECT_EQ(akb_decode({}, akb(0, 4, 0, 3, 1, {}), seen.hook()).error, Error::InvalidRectangle);
  EXPECT_TRUE(seen.d.empty());

  // Two pixels of three bytes need 6 bytes, but the stream unpacks to 5. Too little data is an
  // error.
  EXPECT_EQ(akb_decode({}, akb(1u << 30, 0, 0, 2, 1, Bytes(5, 1)), seen.hook()).error,
            Error::UnexpectedPixelDataSize);
  ASSERT_EQ(seen.d.size(), 1u);
  EXPECT_EQ(seen.d[0].kind, CgDiagKind::AkbUnpackedSize);
  EXPECT_EQ(seen.d[0].expected, 6u);
  EXPECT_EQ(seen.d[0].actual, 5u);
  EXPECT_TRUE(seen.d[0].compressed);

  // Surplus data is accepted: 9 bytes unpack where 6 are needed, and the decode still succeeds.
  Result<CgDecodeResult> longer = akb_decode({}, akb(1u << 30, 0, 0, 2, 1, Bytes(9, 1)), {});
  ASSERT_TRUE(longer.ok());
  EXPECT_EQ(cg_free(longer.value.image), Error::None);

  // One byte less than the 32-byte header.
  EXPECT_EQ(akb_decode({}, Bytes(31, 0), {}).error, Error::TruncatedInput);
  Bytes bad = akb(0, 0, 0, 1, 1, Bytes(4, 0));
  bad[3] = 'X';
  EXPECT_EQ(akb_decode({}, bad, {}).error, Error::InvalidSignature);
}

// The corners are stored from 10,20 so that a test passes only a size. The alpha plane has its own
// width and height at 28 and 32, and s at 36 is the length of the packed colour, which tells where
// the alpha stream begins.
Bytes mmo(uint32_t w, uint32_t h, uint32_t aw, uint32_t ah, const Bytes& color_lz,
          const Bytes& alpha_lz, uint32_t s) {
  Bytes f(40, 0);
  test::put32(f, 4, 10);
  test::put32(f, 8, 20);
  test::put32(f, 12, 10 + w);
  test::put32(f, 16, 20 + h);
  test::put32(f, 28, aw);
  test::put32(f, 32, ah);
  test::put32(f, 36, s);
  test::append(f, color_lz);
  test::append(f, alpha_lz);
  return f;
}

// Colour rows of one line show the left delta: the first pixel 1,2,3 is stored as B,G,R, and the
// second adds 4,5,6 to it, giving 5,7,9, or 9,7,5 as RGB. Alpha values are taken as they are,
// without deltas.
TEST(Mmo, ColourAlphaAndTheirAbsence) {
  const Bytes color = lzss_literals({1, 2, 3, 4, 5, 6});
  const Bytes alpha = lzss_literals({100, 200});
  const auto s = static_cast<uint32_t>(color.size());
  // The wanted bpp and has_alpha follow from the header's alpha plane, not from whether its values
  // reach the pixels: a plane of another size still gives 32 and true, with alpha left at 255.
  struct Case {
    const char* what;
    Bytes file;
    uint32_t bpp;
    bool has_alpha;
    Bytes want;
  };
  const Case cases[] = {
      {"colour only", mmo(2, 1, 0, 0, color, {}, s), 24, false, {3, 2, 1, 255, 9, 7, 5, 255}},
      {"s = 0 with trailing data", mmo(2, 1, 0, 0, color, alpha, 0), 24, false,
       {3, 2, 1, 255, 9, 7, 5, 255}},
      {"alpha plane", mmo(2, 1, 2, 1, color, alpha, s), 32, true, {3, 2, 1, 100, 9, 7, 5, 200}},
      {"alpha plane of another size", mmo(2, 1, 1, 1, color, alpha, s), 32, true,
       {3, 2, 1, 255, 9, 7, 5, 255}},
  };
  for (const Case& c : cases) {
    Result<CgDecodeResult> r = mmo_decode({}, c.file, {});
    ASSERT_TRUE(r.ok()) << c.what;
    EXPECT_EQ(r.value.image->bpp, c.bpp) << c.what;
    EXPECT_EQ(r.value.image->has_alpha, c.has_alpha) << c.what;
    EXPECT_EQ(r.value.image->x, 10u);
    EXPECT_EQ(pixels(r.value.image), c.want) << c.what;
    EXPECT_EQ(cg_free(r.value.image), Error::None);
  }
  EXPECT_EQ(mmo_decode({}, Bytes(39, 0), {}).error, Error::TruncatedInput);
  EXPECT_EQ(mmo_decode({}, mmo(0, 1, 0, 0, color, {}, 0), {}).error, Error::ZeroDimensions);
  // Three pixels need 9 bytes of colour, but the stream holds 6.
  EXPECT_EQ(mmo_decode({}, mmo(3, 1, 0, 0, color, {}, 0), {}).error,
            Error::UnexpectedPixelDataSize);
  Bytes inverted = mmo(2, 1, 0, 0, color, {}, 0);
  // Overwrites the right edge with 9, left of the first corner's x of 10.
  test::put32(inverted, 12, 9);
  EXPECT_EQ(mmo_decode({}, inverted, {}).error, Error::InvalidRectangle);
}

// Shared by the GCC builders. The caller gives the header length because it depends on the type:
// 20 bytes for the "n" signatures here, 32 for "m".
Bytes gcc_header(const char* sig, uint16_t w, uint16_t h, size_t header) {
  Bytes f;
  test::append(f, sig);
  test::put16(f, 8, w);
  test::put16(f, 10, h);
  f.resize(header);
  return f;
}

// The plain type has no deltas, so 1,2,3,4,5,6 only has its channels swapped within each pixel.
// The masked type adds an alpha plane, and a mask that is too narrow leaves a warning but no
// failure.
TEST(Gcc, LzssVariants) {
  Bytes n = gcc_header("G24n", 2, 1, 20);
  test::append(n, lzss_literals({1, 2, 3, 4, 5, 6}));
  Result<CgDecodeResult> r = gcc_decode({}, n, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(pixels(r.value.image), (Bytes{3, 2, 1, 255, 6, 5, 4, 255}));
  EXPECT_EQ(r.value.image->bpp, 24u);
  EXPECT_FALSE(r.value.details.stream.size_mismatch);
  EXPECT_EQ(cg_free(r.value.image), Error::None);

  // "m": a mask of two runs of one byte each; its bits sit after the colour.
  Bytes m = gcc_header("G24m", 2, 1, 32);
  const Bytes color = lzss_literals({1, 2, 3, 4, 5, 6});
  // The packed colour length at 12 lets the decoder find the mask, which starts at 32 plus this
  // length. The mask's width and height follow at 24 and 26.
  test::put32(m, 12, static_cast<uint32_t>(color.size()));
  test::put16(m, 24, 2);
  test::put16(m, 26, 1);
  test::put32(m, 28, 1);
  test::append(m, color);
  test::append(m, Bytes{0x00, 10, 20});
  r = gcc_decode({}, m, {});
  ASSERT_TRUE(r.ok()) << error_name(r.error);
  EXPECT_EQ(pixels(r.value.image), (Bytes{3, 2, 1, 10, 6, 5, 4, 20}));
  EXPECT_TRUE(r.value.image->has_alpha);
  EXPECT_EQ(r.value.image->bpp, 32u);
  EXPECT_EQ(cg_free(r.value.image), Error::None);

  // Patches the same file to a mask of 1 x 2 for an image of 2 x 1. The only warning is about the
  // width; has_alpha stays true, but alpha is 255 and the values 10 and 20 are not used.
  test::put16(m, 24, 1);  // mask narrower than the image
  test::put16(m, 26, 2);
  Seen seen;
  r = gcc_decode({}, m, seen.hook());
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(seen.d.size(), 1u);
  EXPECT_EQ(seen.d[0].kind, CgDiagKind::GccAlphaWidth);
  EXPECT_TRUE(r.value.details.stream.alpha_width_small);
  EXPECT_TRUE(r.value.image->has_alpha);
  EXPECT_EQ(pixels(r.value.image), (Bytes{3, 2, 1, 255, 6, 5, 4, 255}));
  EXPECT_EQ(cg_free(r.value.image), Error::None);
}

TEST(Gcc, Errors) {
  Seen seen;
  Bytes x = gcc_header("X24n", 1, 1, 20);
  EXPECT_EQ(gcc_decode({}, x, seen.hook()).error, Error::InvalidSignature);
  ASSERT_EQ(seen.d.size(), 1u);
  EXPECT_EQ(seen.d[0].kind, CgDiagKind::GccUnsupportedType);
  // The width and height end at byte 12, so 11 bytes cannot hold them; the next line does the same
  // for the 32-byte header with 31.
  EXPECT_EQ(gcc_decode({}, Bytes(11, 0), {}).error, Error::TruncatedInput);
  EXPECT_EQ(gcc_decode({}, gcc_header("G24m", 1, 1, 31), {}).error, Error::TruncatedInput);

  seen.d.clear();
  Bytes short_color = gcc_header("G24n", 2, 1, 20);
  test::append(short_color, lzss_literals({1, 2, 3}));
  // Three of the six colour bytes are there. The error differs from the one AKB and MMO give for
  // short data, so callers can't treat them alike.
  EXPECT_EQ(gcc_decode({}, short_color, seen.hook()).error, Error::IndeterminateColorData);
  ASSERT_EQ(seen.d.size(), 1u);
  EXPECT_EQ(seen.d[0].kind, CgDiagKind::GccUnpackedSize);
  EXPECT_EQ(seen.d[0].expected, 6u);
  EXPECT_EQ(seen.d[0].actual, 3u);
}

// The body has two parts: control bits, whose byte length is stored at 16, and after them the
// value bytes those bits refer to.
Bytes r24(uint16_t w, uint16_t h, const test::LsbWriter& bits, const Bytes& values) {
  Bytes f = gcc_header("R24n", w, h, 20);
  test::put32(f, 16, static_cast<uint32_t>(bits.bytes.size()));
  test::append(f, bits.bytes);
  test::append(f, values);
  return f;
}

TEST(Gcc, RunLengthBlocks) {
  test::LsbWriter b;
  b.bit(0);  // run-length block
  b.bit(1);  // a run of
  // The length counts pixels, not bytes: the one value 1,2,3 is repeated to fill both pixels, 6
  // bytes in all.
  b.gamma(2);
  Result<CgDecodeResult> r = gcc_decode({}, r24(2, 1, b, {1, 2, 3}), {});
  ASSERT_TRUE(r.ok()) << error_name(r.error);
  EXPECT_EQ(pixels(r.value.image), (Bytes{3, 2, 1, 255, 3, 2, 1, 255}));
  EXPECT_EQ(r.value.details.stream.mismatched_blocks, 0u);
  EXPECT_EQ(cg_free(r.value.image), Error::None);
}

TEST(Gcc, RunSpillingIntoTheNextBlockCountsEveryLaterBlock) {
  // 21,846 pixels: blocks of 65,535 and 3 bytes; the first run covers all.
  test::LsbWriter b;
  b.bit(0);
  b.bit(1);
  // The run writes 21,846 x 3 = 65,538 bytes, 3 more than the first block should hold.
  b.gamma(21846);
  b.bit(0);
  b.bit(0);  // a run of 1
  Seen seen;
  Result<CgDecodeResult> r = gcc_decode({}, r24(21846, 1, b, {1, 2, 3, 4, 5, 6}), seen.hook());
  ASSERT_TRUE(r.ok()) << error_name(r.error);
  // The first block ends at 65,538 where 65,535 was due. The second adds 3 bytes and ends at
  // 65,541 where 65,538 was due, so it counts as well, although its own run has the right length.
  EXPECT_EQ(r.value.details.stream.mismatched_blocks, 2u);
  EXPECT_EQ(r.value.details.stream.actual, 65541u);
  EXPECT_EQ(seen.d.size(), 2u);
  // The last pixel still belongs to the first run. The second value 4,5,6 falls beyond the image
  // and does not show.
  EXPECT_EQ(Bytes(r.value.image->pixels + 4 * 21845, r.value.image->pixels + 4 * 21846),
            (Bytes{3, 2, 1, 255}));
  EXPECT_EQ(cg_free(r.value.image), Error::None);
}

TEST(Gcc, TransformBlock) {
  // W = {primary index 0, 0}, then the last column {3, 1, 2} of "123".
  test::LsbWriter b;
  b.bit(1);  // transform block
  // Five values are read: two bytes of primary index and three of colour. The sorted rotations of
  // 1,2,3 are 123, 231 and 312, with last column 3,1,2; row 0 restores 1,2,3, which becomes 3,2,1
  // as RGB.
  for (int i = 0; i < 5; ++i) {
    b.bit(0);  // single byte
    b.bit(0);  // delta-coded
    b.bit(0);  // taken from the value bytes
  }
  Result<CgDecodeResult> r = gcc_decode({}, r24(1, 1, b, {0, 0, 3, 1, 2}), {});
  ASSERT_TRUE(r.ok()) << error_name(r.error);
  EXPECT_EQ(pixels(r.value.image), (Bytes{3, 2, 1, 255}));
  EXPECT_EQ(cg_free(r.value.image), Error::None);

  // Three bytes give rows 0 to 2, so a first index byte of 3 points outside them. The next line
  // stops the values after three of five.
  EXPECT_EQ(gcc_decode({}, r24(1, 1, b, {3, 0, 3, 1, 2}), {}).error, Error::InvalidPrimaryIndex);
  EXPECT_EQ(gcc_decode({}, r24(1, 1, b, {0, 0, 3}), {}).error, Error::TruncatedInput);
}

// Rows are stored bottom first and padded to four bytes: width 3 takes 4, so two rows take 8.
// Dropping the padding and turning the rows round gives 4,5,6,1,2,3.
TEST(Gp8, RowsAndPalette) {
  Bytes f(8, 0);
  test::put16(f, 0, 7);
  test::put16(f, 4, 3);
  test::put16(f, 6, 2);
  Bytes pal(1024);
  for (size_t i = 0; i < pal.size(); ++i) pal[i] = static_cast<uint8_t>(i);
  test::append(f, pal);
  test::append(f, lzss_literals({1, 2, 3, 0, 4, 5, 6, 0}));
  Result<CgDecodeResult> r = gp8_decode({}, f, {});
  ASSERT_TRUE(r.ok());
  CgImage* img = r.value.image;
  EXPECT_EQ(pixels(img), (Bytes{4, 5, 6, 1, 2, 3}));
  EXPECT_EQ(img->x, 7u);
  EXPECT_EQ(img->bpp, 8u);
  EXPECT_EQ(Bytes(img->palette, img->palette + 1024), pal);
  EXPECT_FALSE(r.value.details.size.mismatch);
  EXPECT_EQ(cg_free(img), Error::None);

  // Keeps the 8-byte header and the 1,024-byte palette and replaces the pixel stream behind them.
  Bytes longer(f.begin(), f.begin() + 1032);
  test::append(longer, lzss_literals({1, 2, 3, 0, 4, 5, 6, 0, 9}));
  Seen seen;
  r = gp8_decode({}, longer, seen.hook());
  ASSERT_TRUE(r.ok());
  // Nine bytes instead of 8 decode with a warning and a set mismatch flag; a stream too short for
  // the rows fails.
  EXPECT_TRUE(r.value.details.size.mismatch);
  ASSERT_EQ(seen.d.size(), 1u);
  EXPECT_EQ(seen.d[0].kind, CgDiagKind::Gp8PixelSize);
  EXPECT_EQ(cg_free(r.value.image), Error::None);

  Bytes shorter(f.begin(), f.begin() + 1032);
  test::append(shorter, lzss_literals({1, 2, 3}));
  EXPECT_EQ(gp8_decode({}, shorter, {}).error, Error::UnexpectedPixelDataSize);
  EXPECT_EQ(gp8_decode({}, Bytes(1031, 0), {}).error, Error::TruncatedInput);
}

// The position is fixed at 3,4. The depth is not in this header, so each call to gxx_decode has to
// pass it.
Bytes gxx(uint16_t w, uint16_t h, const Bytes& raw) {
  Bytes f(8, 0);
  test::put16(f, 0, 3);
  test::put16(f, 2, 4);
  test::put16(f, 4, w);
  test::put16(f, 6, h);
  test::append(f, lzss_literals(raw));
  return f;
}

TEST(Gxx, Depths) {
  // Three pixels take 9 bytes and the row is padded to 12.
  Result<CgDecodeResult> r = gxx_decode({}, gxx(3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}), 24, false, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(pixels(r.value.image), (Bytes{3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255}));
  EXPECT_EQ(r.value.image->bpp, 24u);
  EXPECT_EQ(r.value.image->x, 3u);
  EXPECT_EQ(cg_free(r.value.image), Error::None);

  r = gxx_decode({}, gxx(1, 1, {1, 2, 3, 4}), 32, false, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(pixels(r.value.image), (Bytes{3, 2, 1, 4}));
  // The fourth byte reaches the output as alpha 4, yet has_alpha stays false at this depth.
  EXPECT_FALSE(r.value.image->has_alpha);
  EXPECT_EQ(r.value.image->bpp, 32u);
  EXPECT_EQ(cg_free(r.value.image), Error::None);

  // Two rows of one pixel: red first, then blue, padded to four bytes.
  const Bytes g16{0x00, 0x7C, 0, 0, 0x1F, 0x00, 0, 0};
  r = gxx_decode({}, gxx(1, 2, g16), 16, false, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(pixels(r.value.image), (Bytes{0, 0, 0xF8, 255, 0xF8, 0, 0, 255}));
  EXPECT_EQ(cg_free(r.value.image), Error::None);
  // The flag turns the row order round: without it the first stored row is the bottom one, with it
  // the top one.
  r = gxx_decode({}, gxx(1, 2, g16), 16, true, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(pixels(r.value.image), (Bytes{0xF8, 0, 0, 255, 0, 0, 0xF8, 255}));
  EXPECT_EQ(cg_free(r.value.image), Error::None);

  // A width of 0 is a valid empty image here, where AKB and MMO return an error.
  r = gxx_decode({}, gxx(0, 5, {}), 24, false, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value.image->pixels_len, 0u);
  EXPECT_EQ(cg_free(r.value.image), Error::None);
}

TEST(Gxx, Errors) {
  Seen seen;
  // The size must match exactly. One byte under and one over the padded 12 are both refused,
  // unlike AKB and GP8, which accept longer data.
  for (size_t n : {size_t{11}, size_t{13}}) {
    seen.d.clear();
    EXPECT_EQ(gxx_decode({}, gxx(3, 1, Bytes(n, 1)), 24, false, seen.hook()).error,
              Error::UnexpectedPixelDataSize);
    ASSERT_EQ(seen.d.size(), 1u);
    EXPECT_EQ(seen.d[0].kind, CgDiagKind::GxxPixelSize);
    EXPECT_EQ(seen.d[0].expected, 12u);
    EXPECT_EQ(seen.d[0].actual, n);
    EXPECT_EQ(seen.d[0].depth, 24u);
  }
  seen.d.clear();
  EXPECT_EQ(gxx_decode({}, gxx(1, 1, {}), 8, false, seen.hook()).error, Error::UnsupportedBitDepth);
  ASSERT_EQ(seen.d.size(), 1u);
  EXPECT_EQ(seen.d[0].kind, CgDiagKind::GxxDecodeBpp);
  EXPECT_EQ(gxx_decode({}, Bytes(7, 0), 24, false, {}).error, Error::TruncatedInput);
}

// The same five zero bytes fail in two ways, which shows that the type argument picks the decoder.
TEST(CgDecode, DispatchesByType) {
  Result<CgDecodeResult> r = cg_decode({}, gxx(1, 1, {1, 2, 3, 0}), CgType::G24, kPngCodecHooks, {}, false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(cg_free(r.value.image), Error::None);
  EXPECT_EQ(cg_decode({}, Bytes(5, 0), CgType::Png, kPngCodecHooks, {}, false).error,
            Error::InvalidSignature);
  EXPECT_EQ(cg_decode({}, Bytes(5, 0), CgType::Gpx, kPngCodecHooks, {}, false).error,
            Error::TruncatedInput);
}

// The row conversion the decoders share (whole words, and eight or four
// pixels a step where the processor has the vectors) against the plain byte
// loop, for every width around the word and vector edges.
TEST(CgRows, BgrToRgbaMatchesThePlainLoop) {
  std::mt19937 rng(5);
  for (uint32_t w = 0; w < 70; ++w) {
    Bytes src(size_t{w} * 3);
    for (uint8_t& b : src) b = static_cast<uint8_t>(rng());
    // The extra last byte of got is a guard: a vector store running past the row would change
    // 0xAB.
    Bytes want(size_t{w} * 4), got(size_t{w} * 4 + 1, 0xAB);
    for (uint32_t x = 0; x < w; ++x) {
      want[x * 4] = src[x * 3 + 2];
      want[x * 4 + 1] = src[x * 3 + 1];
      want[x * 4 + 2] = src[x * 3];
      want[x * 4 + 3] = 255;
    }
    cg_bgr_row_to_rgba(src.data(), got.data(), w);
    EXPECT_EQ(got.back(), 0xAB) << w;  // nothing written past the row
    got.pop_back();
    EXPECT_EQ(got, want) << w;
  }
}

// The delta row of three-byte AKB (converted and added to the finished row
// above in one step) against its plain form, for every width around the
// vector edges, with nothing written past the row.
TEST(CgRows, BgrAddRowMatchesThePlainLoop) {
  std::mt19937 rng(6);
  for (uint32_t w = 0; w < 70; ++w) {
    Bytes src(size_t{w} * 3), up(size_t{w} * 4);
    for (uint8_t& b : src) b = static_cast<uint8_t>(rng());
    for (uint8_t& b : up) b = static_cast<uint8_t>(rng());
    Bytes want(size_t{w} * 4), got(size_t{w} * 4 + 1, 0xAB);
    for (uint32_t x = 0; x < w; ++x) {
      for (uint32_t c = 0; c < 3; ++c)
        want[x * 4 + c] = static_cast<uint8_t>(src[x * 3 + 2 - c] + up[x * 4 + c]);
      // Alpha is set to 255 and not added, whatever the row above holds there.
      want[x * 4 + 3] = 255;
    }
    Bytes plain(size_t{w} * 4);
    // The plain version is checked against the loop as well, so both versions are held to the same
    // result.
    cg_bgr_row_add_rgba_plain(src.data(), up.data(), plain.data(), w);
    EXPECT_EQ(plain, want) << w;
    cg_bgr_row_add_rgba(src.data(), up.data(), got.data(), w);
    EXPECT_EQ(got.back(), 0xAB) << w;
    got.pop_back();
    EXPECT_EQ(got, want) << w;
  }
}

// A 37 x 5 picture of random bytes through G24 (rows padded and bottom
// first) and three-byte AKB (deltas against the finished pixels).
TEST(CgRows, RandomPicturesDecodeToTheirPixels) {
  constexpr uint32_t kW = 37, kH = 5;  // rows of 4 x 8 pixels and a tail of 5
  std::mt19937 rng(9);
  Bytes rgb(size_t{kW} * kH * 3);
  for (uint8_t& b : rgb) b = static_cast<uint8_t>(rng());
  Bytes want;
  for (size_t i = 0; i < rgb.size(); i += 3) want.insert(want.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});

  // 37 pixels take 111 bytes, rounded up to 112.
  const size_t stride = (size_t{kW} * 3 + 3) & ~size_t{3};
  Bytes g24(stride * kH, 0);
  Bytes akb_raw(size_t{kW} * kH * 3);
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x)
      for (uint32_t c = 0; c < 3; ++c) {
        const uint8_t v = rgb[(size_t{y} * kW + x) * 3 + c];
        g24[(kH - 1 - y) * stride + x * 3 + 2 - c] = v;
        // The reference mirrors the decoder: the pixel above, in the top row the one to the left,
        // and 0 for the first pixel.
        const uint8_t ref = y ? rgb[(size_t{y - 1} * kW + x) * 3 + c]
                              : x ? rgb[(size_t{y} * kW + x - 1) * 3 + c] : 0;
        // Differences wrap modulo 256: a value of 5 over 250 is stored as 11, and 250 + 11 comes
        // back to 5.
        akb_raw[(size_t{kH - 1 - y} * kW + x) * 3 + 2 - c] = static_cast<uint8_t>(v - ref);
      }
  Result<CgDecodeResult> r = gxx_decode({}, gxx(kW, kH, g24), 24, false, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(pixels(r.value.image), want);
  EXPECT_EQ(cg_free(r.value.image), Error::None);
  r = akb_decode({}, akb(1u << 30, 0, 0, kW, kH, akb_raw), {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(pixels(r.value.image), want);
  EXPECT_EQ(cg_free(r.value.image), Error::None);
}

}  // namespace
}  // namespace kz3
