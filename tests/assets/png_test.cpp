// PNG decoding and encoding through libpng.
#include <gtest/gtest.h>
#include <png.h>

#include "assets/cg/cg.h"
#include "support.h"

namespace kz3 {
namespace {

using test::Bytes;
using test::CountingHeap;

// Writes a PNG with libpng itself, so that the decoder meets files it did
// not make.
Bytes make_png(uint32_t w, uint32_t h, int color, int depth, int interlace,
               const Bytes& rows) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point, so it has to be set before the calls
  // that can fail. The fixture then records a test failure and returns an empty file.
  if (setjmp(png_jmpbuf(png))) {
    ADD_FAILURE() << "libpng failed while writing the fixture";
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep d, size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), d, d + n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, depth, color, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // A palette image must have its PLTE chunk before the pixel data, so it is set before
  // png_write_info(). There are two entries, so the rows may only hold 0 and 1.
  if (color == PNG_COLOR_TYPE_PALETTE) {
    png_color pal[2] = {{0, 0, 0}, {255, 255, 255}};
    png_set_PLTE(png, info, pal, 2);
  }
  png_write_info(png, info);
  // Taking the stride from the buffer covers every colour type and depth: 60 bytes in 3 rows give
  // 20, as 5 RGBA pixels need. The height must not be 0.
  const size_t stride = rows.size() / h;
  std::vector<png_bytep> ptrs(h);
  for (uint32_t y = 0; y < h; ++y) ptrs[y] = const_cast<png_bytep>(rows.data() + y * stride);
  // png_write_image() runs all the passes itself, so interlaced fixtures take the same full rows
  // as plain ones.
  png_write_image(png, ptrs.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Keeps each diagnostic, and copies libpng's message texts by their length so that they can still
// be compared after the call returns. The hook points at this object, which must outlive its use.
struct Diags {
  std::vector<CgDiagnostic> seen;
  std::vector<std::string> texts;
  static void fn(void* ctx, const CgDiagnostic& d) {
    auto* s = static_cast<Diags*>(ctx);
    s->seen.push_back(d);
    if (d.kind == CgDiagKind::PngMessage) s->texts.emplace_back(d.text, d.text_len);
  }
  CgDiagHook hook() { return {this, fn, true}; }
};

// The step 7 is odd, so the byte values repeat only after 256 bytes, and a shifted or swapped
// channel shows up as a mismatch.
Bytes gradient(uint32_t w, uint32_t h, int channels) {
  Bytes b(size_t{w} * h * channels);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

TEST(PngDecode, RgbaAndRgb) {
  const Bytes rgba = gradient(5, 3, 4);
  CountingHeap heap;
  Result<PngDecodeResult> r =
      cg_png_decode(nullptr, heap.allocator(), make_png(5, 3, PNG_COLOR_TYPE_RGBA, 8, 0, rgba), {});
  ASSERT_TRUE(r.ok()) << error_name(r.error);
  CgImage* img = r.value.image;
  EXPECT_EQ(img->width, 5u);
  EXPECT_EQ(img->height, 3u);
  EXPECT_TRUE(img->has_alpha);
  EXPECT_EQ(img->bpp, 24u);
  EXPECT_EQ(Bytes(img->pixels, img->pixels + img->pixels_len), rgba);
  EXPECT_EQ(r.value.missing, 0u);
  EXPECT_FALSE(r.value.padded);
  EXPECT_EQ(cg_free(img), Error::None);

  const Bytes rgb = gradient(3, 2, 3);
  r = cg_png_decode(nullptr, heap.allocator(), make_png(3, 2, PNG_COLOR_TYPE_RGB, 8, 0, rgb), {});
  ASSERT_TRUE(r.ok());
  img = r.value.image;
  EXPECT_FALSE(img->has_alpha);
  EXPECT_EQ(img->bpp, 24u);
  // RGB input is widened to four bytes per pixel with an opaque alpha, so pixel p moves from
  // offset 3p to 4p.
  for (size_t p = 0; p < 6; ++p) {
    EXPECT_EQ(img->pixels[4 * p], rgb[3 * p]);
    EXPECT_EQ(img->pixels[4 * p + 1], rgb[3 * p + 1]);
    EXPECT_EQ(img->pixels[4 * p + 2], rgb[3 * p + 2]);
    EXPECT_EQ(img->pixels[4 * p + 3], 255);
  }
  EXPECT_EQ(cg_free(img), Error::None);
  EXPECT_EQ(heap.live, 0);
}

// Neither 13 nor 11 is a multiple of 8, so the Adam7 pattern is cut off at the right and bottom
// edges as well.
TEST(PngDecode, InterlacedImagesAreDeinterlaced) {
  for (int color : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGBA}) {
    const int ch = color == PNG_COLOR_TYPE_RGB ? 3 : 4;
    const Bytes px = gradient(13, 11, ch);
    Result<PngDecodeResult> r =
        cg_png_decode(nullptr, {}, make_png(13, 11, color, 8, PNG_INTERLACE_ADAM7, px), {});
    ASSERT_TRUE(r.ok());
    const CgImage* img = r.value.image;
    for (size_t p = 0; p < 13 * 11; ++p)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(img->pixels[4 * p + c], px[ch * p + c]) << "pixel " << p;
    EXPECT_FALSE(r.value.padded);
    EXPECT_EQ(cg_free(r.value.image), Error::None);
  }
}

TEST(PngDecode, Refusals) {
  struct Case {
    const char* what;
    Bytes file;
    Error want;
    uint16_t site;  // 0: none expected
  };
  // Seven bytes are one short of a PNG signature. The 16-bit files have an accepted colour type
  // and fail on row size instead: two RGBA pixels take 16 bytes where 8-bit samples take 8.
  const Case cases[] = {
      {"seven bytes", Bytes{0x89, 'P', 'N', 'G', 13, 10, 26}, Error::InvalidSignature, 91},
      {"not a png", Bytes(64, 'x'), Error::InvalidSignature, 91},
      {"grey", make_png(4, 4, PNG_COLOR_TYPE_GRAY, 8, 0, Bytes(16, 9)), Error::UnsupportedColorType, 114},
      {"palette", make_png(4, 4, PNG_COLOR_TYPE_PALETTE, 8, 0, Bytes(16, 1)), Error::UnsupportedColorType, 114},
      {"16-bit rgba", make_png(2, 2, PNG_COLOR_TYPE_RGBA, 16, 0, Bytes(32, 1)), Error::UnexpectedRowBytes, 0},
      {"16-bit rgb", make_png(2, 2, PNG_COLOR_TYPE_RGB, 16, 0, Bytes(24, 1)), Error::UnexpectedRowBytes, 0},
  };
  for (const Case& c : cases) {
    CountingHeap heap;
    Diags diags;
    Result<PngDecodeResult> r = cg_png_decode(nullptr, heap.allocator(), c.file, diags.hook());
    EXPECT_EQ(r.error, c.want) << c.what;
    // A refusal must release whatever was allocated before it.
    EXPECT_EQ(heap.live, 0) << c.what;
    if (c.site) {
      ASSERT_FALSE(diags.seen.empty()) << c.what;
      // The site is looked up in the last diagnostic, since others may come before it.
      EXPECT_EQ(diags.seen.back().kind, CgDiagKind::PngSite);
      EXPECT_EQ(diags.seen.back().site, c.site) << c.what;
    }
  }
}

TEST(PngDecode, TruncatedFileReadsZerosOrFails) {
  const Bytes full = make_png(64, 64, PNG_COLOR_TYPE_RGB, 8, 0, gradient(64, 64, 3));
  // The first cut removes the 12-byte IEND chunk and 8 bytes before it, the second loses about
  // half the file, and the third leaves the signature, IHDR and 7 bytes of the next chunk.
  for (size_t keep : {full.size() - 20, full.size() / 2, size_t{40}}) {
    Diags diags;
    Bytes cut(full.begin(), full.begin() + static_cast<long>(keep));
    Result<PngDecodeResult> r = cg_png_decode(nullptr, {}, cut, diags.hook());
    // Both outcomes are accepted, but neither may be silent: a success has to count the bytes that
    // were missing, and a failure has to carry a message.
    if (r.ok()) {
      EXPECT_GT(r.value.missing, 0u) << keep;
      EXPECT_EQ(cg_free(r.value.image), Error::None);
    } else {
      EXPECT_EQ(r.error, Error::LibraryFailure) << keep;
      ASSERT_FALSE(diags.texts.empty());  // libpng's own error text
    }
  }
}

// A chunk that claims two gigabytes of a 200-byte file: zeros stand in for
// the missing bytes only up to a bound, then the read fails instead of
// running the CRC over gigabytes of zeros.
TEST(PngDecode, AChunkClaimingFarPastTheEndStopsTheRead) {
  const Bytes full = make_png(8, 8, PNG_COLOR_TYPE_RGB, 8, 0, gradient(8, 8, 3));
  Bytes bomb(full.begin(), full.begin() + 33);  // signature and IHDR
  // The length 0x7FFFFFF0 is just within the PNG maximum of 0x7FFFFFFF, so it isn't refused as
  // such. The lower-case first letter marks the chunk as ancillary, so libpng skips over its data
  // instead of rejecting an unknown critical chunk.
  const uint8_t chunk[8] = {0x7F, 0xFF, 0xFF, 0xF0, 'r', 'u', 'S', 't'};
  bomb.insert(bomb.end(), chunk, chunk + 8);
  bomb.resize(200, 0x55);
  Diags diags;
  Result<PngDecodeResult> r = cg_png_decode(nullptr, {}, bomb, diags.hook());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error, Error::LibraryFailure);
  ASSERT_FALSE(diags.texts.empty());
  // The text shows that the read itself was stopped, and not that a checksum failed later.
  EXPECT_EQ(diags.texts.back(), "Read past the end of the input");
}

TEST(PngEncode, RoundTrip) {
  CountingHeap heap;
  CgImage* img = cg_alloc(heap.allocator(), 7, 5).value;
  // The pattern runs through the alpha bytes too, so the round trip also shows that colour isn't
  // altered by transparency.
  for (uint64_t i = 0; i < img->pixels_len; ++i) img->pixels[i] = static_cast<uint8_t>(i * 13);
  Result<PngEncodeResult> enc = cg_png_encode(nullptr, heap.allocator(), *img);
  ASSERT_TRUE(enc.ok());
  EXPECT_TRUE(enc.value.written);
  EXPECT_FALSE(enc.value.failed);
  Result<PngDecodeResult> dec = cg_png_decode(nullptr, heap.allocator(), enc.value.bytes.bytes(), {});
  ASSERT_TRUE(dec.ok());
  EXPECT_TRUE(dec.value.image->has_alpha);
  EXPECT_EQ(Bytes(dec.value.image->pixels, dec.value.image->pixels + dec.value.image->pixels_len),
            Bytes(img->pixels, img->pixels + img->pixels_len));
  EXPECT_EQ(cg_free(dec.value.image), Error::None);
  EXPECT_EQ(cg_free(img), Error::None);
  // The encoded bytes come from the counted heap as well and must go before the balance is
  // checked.
  enc.value.bytes.reset();
  EXPECT_EQ(heap.live, 0);
}

TEST(PngWrite, StorageChecks) {
  // The faults are added one on top of another, and each new error hides the one before. So pixel
  // storage is checked first, then the palette, and only then whether the image is direct.
  CgImage* idx = cg_alloc_indexed({}, 4, 4).value;
  EXPECT_EQ(cg_png_encode(nullptr, {}, *idx).error, Error::ExpectedDirect);
  idx->palette_len = 1000;
  EXPECT_EQ(cg_png_encode(nullptr, {}, *idx).error, Error::InvalidPaletteStorage);
  idx->pixels_len = 15;
  EXPECT_EQ(cg_png_encode(nullptr, {}, *idx).error, Error::InvalidPixelStorage);
  // The true lengths are put back so that cg_free() sees the image as it was allocated.
  idx->pixels_len = 16;
  idx->palette_len = 1024;
  EXPECT_EQ(cg_free(idx), Error::None);

  CgImage* img = cg_alloc({}, 4, 4).value;
  // A direct 4 x 4 image has 4 bytes per pixel, 64 in all.
  img->pixels_len = 63;
  EXPECT_EQ(cg_png_encode(nullptr, {}, *img).error, Error::InvalidPixelStorage);
  img->pixels_len = 64;
  EXPECT_EQ(cg_free(img), Error::None);
}

TEST(PngWrite, FailingStreamStopsAtTheHeader) {
  CgImage* img = cg_alloc({}, 4, 4).value;
  Diags diags;
  std::vector<PngMessage> messages;
  PngMessageHook mh{&messages,
                    [](void* ctx, const PngMessage& m) {
                      static_cast<std::vector<PngMessage>*>(ctx)->push_back(m);
                    },
                    true};
  // The stream refuses its very first write, so the failure falls in the header stage.
  PngOutputStream out{nullptr, [](void*, const uint8_t*, size_t) { return false; }, nullptr};
  Result<PngWriteResult> r = cg_write_png(*img, out, mh, diags.hook());
  // A failed stream isn't an error of the call: the result is ok, and the value says that nothing
  // was written and at which stage it stopped.
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value.written);
  ASSERT_TRUE(r.value.failed);
  EXPECT_EQ(r.value.failed_stage, PngWriteStage::WriteHeader);
  // One libpng error reaches both hooks, once each.
  ASSERT_EQ(diags.texts.size(), 1u);
  EXPECT_EQ(diags.texts[0], "Write Error");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].is_error);
  EXPECT_EQ(diags.seen.back().kind, CgDiagKind::PngSite);
  EXPECT_EQ(diags.seen.back().site, 198);
  EXPECT_EQ(cg_free(img), Error::None);
}

TEST(PngEncode, OutOfMemoryInTheWriter) {
  // The image comes from the default allocator, so the size limit below affects only the encoder.
  CgImage* img = cg_alloc({}, 16, 16).value;
  CountingHeap heap;
  heap.max_size = 64;  // the output list cannot grow past its first steps
  Result<PngEncodeResult> r = cg_png_encode(nullptr, heap.allocator(), *img);
  // A refused allocation during output is reported as OutOfMemory, not as a failed write inside an
  // ok result.
  EXPECT_EQ(r.error, Error::OutOfMemory);
  EXPECT_EQ(heap.live, 0);
  EXPECT_EQ(cg_free(img), Error::None);
}

}  // namespace
}  // namespace kz3
