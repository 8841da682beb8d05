// GP4, GPR and GPX, and the pixel-stream coder they share.
#include <gtest/gtest.h>

#include "assets/cg/cg.h"
#include "support.h"

namespace kz3 {
namespace {

using test::Bytes;
using test::MsbWriter;

// Builds GP4, GPR and GPX files in memory, decodes them and compares pixels, palette, error codes
// and diagnostics with values worked out by hand. Codes are spelled as strings of 0 and 1, which
// bits() packs from the high bit down, and gp4_file() and gpr() put the headers in front. Seen
// gathers what the decoder reports; its hook carries the address of the object, so a Seen has to
// outlive the decode call it is passed to. A successful decode leaves the image with the test,
// which returns it through cg_free(); some failure cases run on a CountingHeap to show that no
// block stays behind.
struct Seen {
  std::vector<CgDiagnostic> d;
  static void fn(void* ctx, const CgDiagnostic& x) { static_cast<Seen*>(ctx)->d.push_back(x); }
  CgDiagHook hook() { return {this, fn, true}; }
  size_t count(CgDiagKind k) const {
    size_t n = 0;
    for (const auto& x : d) n += x.kind == k;
    return n;
  }
};

// The header is 40 bytes: four big-endian words of position and size, then 16 palette words from
// offset 8. Sizes are stored less one, so a width of 0 wraps to 0xFFFF and claims 65,536 pixels;
// the Errors test relies on that.
Bytes gp4_file(uint16_t width, uint16_t height, const Bytes& stream) {
  Bytes f(40, 0);
  test::put16be(f, 0, 12);
  test::put16be(f, 2, 34);
  test::put16be(f, 4, static_cast<uint16_t>(width - 1));
  test::put16be(f, 6, static_cast<uint16_t>(height - 1));
  test::put16be(f, 8, 0xF0F0);  // palette entry 0
  test::append(f, stream);
  return f;
}

// Characters other than 0 and 1 are skipped, so the spaces in the test strings only separate the
// codes for the reader.
void bits(MsbWriter& w, const char* s) {
  for (; *s; ++s)
    if (*s == '0' || *s == '1') w.bit(*s == '1');
}

// Copies the pixels out, so the result stays usable after cg_free() and gtest can print both sides
// of a mismatch.
Bytes pixels(const CgImage* img) { return Bytes(img->pixels, img->pixels + img->pixels_len); }

// Pixels are coded in groups four columns wide. A width of 3 holds no whole group, so an empty
// stream is enough, the pixels stay zero and read_past_end stays false.
TEST(Gp4, NarrowImageReadsNoBit) {
  Seen seen;
  Result<CgDecodeResult> r = gp4_decode({}, gp4_file(3, 2, {}), seen.hook());
  ASSERT_TRUE(r.ok());
  CgImage* img = r.value.image;
  EXPECT_EQ(img->width, 3u);
  EXPECT_EQ(img->height, 2u);
  EXPECT_EQ(img->x, 12u);
  EXPECT_EQ(img->y, 34u);
  EXPECT_EQ(img->bpp, 8u);
  EXPECT_EQ(pixels(img), Bytes(6, 0));
  // Palette word 0xF0F0 comes out as 12, 15 and 1 times 17, in the order blue, green, red, with a
  // fourth byte of 0.
  EXPECT_EQ(img->palette[0], 204);
  EXPECT_EQ(img->palette[1], 255);
  EXPECT_EQ(img->palette[2], 17);
  EXPECT_EQ(img->palette[3], 0);
  EXPECT_TRUE(seen.d.empty());
  EXPECT_FALSE(r.value.details.stream.read_past_end);
  EXPECT_EQ(cg_free(img), Error::None);
}

TEST(Gp4, LiteralRowsKeepTheirContextAcrossGroups) {
  MsbWriter w;
  // The leading 0 selects a literal row; each pixel is then a count of one-bits ended by a 0, used
  // as an index into a context row. The first pixel uses row 16 and later ones the row of the
  // pixel to their left. Index 3 yields 3 and moves it to the front of row 16.
  bits(w, "0 1110 0 0 0");  // group 0: 3, 3, 3, 3
  bits(w, "0 0 0 0 0");     // group 1: row 16 now starts with 3
  Seen seen;
  Result<CgDecodeResult> r = gp4_decode({}, gp4_file(10, 1, w.bytes), seen.hook());
  ASSERT_TRUE(r.ok());
  // A width of 10 gives two whole groups; columns 8 and 9 belong to none and keep their zeros.
  EXPECT_EQ(pixels(r.value.image), (Bytes{3, 3, 3, 3, 3, 3, 3, 3, 0, 0}));
  EXPECT_TRUE(seen.d.empty());
  EXPECT_EQ(cg_free(r.value.image), Error::None);
}

TEST(Gp4, CopyFromTheRowAboveRepeatsIt) {
  MsbWriter w;
  // Row p starts out as p, p + 1, p + 2 and so on. Index 2 in row 16 gives 2, index 1 in row 2
  // gives 3, index 0 in row 3 gives 3, and index 2 in row 3 gives 5.
  bits(w, "0 110 10 0 110");  // literal row: 2, 3, 3, 5
  // The leading 1 selects a copy. Each copied row takes the row directly above it, which may
  // itself have just been written, so one source row fills all three.
  bits(w, "1 10 111 0 1");     // copy a = 0, b = -1, count 3
  Seen seen;
  Result<CgDecodeResult> r = gp4_decode({}, gp4_file(4, 4, w.bytes), seen.hook());
  ASSERT_TRUE(r.ok());
  const Bytes row{2, 3, 3, 5};
  Bytes want;
  for (int i = 0; i < 4; ++i) test::append(want, row);
  EXPECT_EQ(pixels(r.value.image), want);
  EXPECT_EQ(r.value.details.stream.oob_reads, 0u);
  EXPECT_EQ(cg_free(r.value.image), Error::None);
}

TEST(Gp4, CopyPastTheBottomCountsWhatItCannotWrite) {
  MsbWriter w;
  bits(w, "0 1110 0 0 0");
  bits(w, "1 10 111 0 1");  // three rows from row 1 on, in an image of two
  Seen seen;
  Result<CgDecodeResult> r = gp4_decode({}, gp4_file(4, 2, w.bytes), seen.hook());
  ASSERT_TRUE(r.ok());
  // Row 1 copies row 0 normally. Row 2 reads row 1 but lies outside the image: 4 bad writes. Row 3
  // reads row 2, also outside: 4 bad reads and 4 more bad writes.
  EXPECT_EQ(r.value.details.stream.oob_writes, 8u);
  EXPECT_EQ(r.value.details.stream.oob_reads, 4u);
  EXPECT_EQ(seen.count(CgDiagKind::Gp4InvalidWrite), 8u);
  EXPECT_EQ(seen.count(CgDiagKind::Gp4InvalidRead), 4u);
  // Twelve reports stay within the sixteen that are passed on singly, so no summary follows.
  EXPECT_EQ(seen.count(CgDiagKind::Gp4PixelSummary), 0u);
  EXPECT_EQ(pixels(r.value.image), Bytes(8, 3));
  EXPECT_EQ(cg_free(r.value.image), Error::None);
}

TEST(Gp4, CopyFromLeftOfTheFirstGroupReadsZeros) {
  MsbWriter w;
  bits(w, "1 0 1000 0 0");  // a = -1, b = 0, count 2
  Seen seen;
  Result<CgDecodeResult> r = gp4_decode({}, gp4_file(4, 2, w.bytes), seen.hook());
  ASSERT_TRUE(r.ok());
  // Two rows of four pixels, each with its source one group to the left of column 0.
  ASSERT_EQ(seen.count(CgDiagKind::Gp4InvalidRead), 8u);
  // The source column is 0 - 4 in unsigned 32-bit arithmetic, and the diagnostic keeps the wrapped
  // value.
  EXPECT_EQ(seen.d[0].x, 0xFFFFFFFCu);
  EXPECT_EQ(seen.d[0].y, 0u);
  EXPECT_EQ(cg_free(r.value.image), Error::None);
}

TEST(Gp4, ManyBadPixelsPrintSixteenLinesAndASummary) {
  MsbWriter w;
  bits(w, "1 0 1000 111 111111 1111111111");  // a = -1, count 1,102
  Seen seen;
  Result<CgDecodeResult> r = gp4_decode({}, gp4_file(4, 1, w.bytes), seen.hook());
  ASSERT_TRUE(r.ok());
  const CgStreamDetails& d = r.value.details.stream;
  // All 1,102 rows of 4 pixels read from outside, which makes 4,408. Only the first row lands in
  // the image, so the bad writes are 4 fewer.
  EXPECT_EQ(d.oob_reads, 4408u);
  EXPECT_EQ(d.oob_writes, 4404u);
  // The totals in the details count every bad pixel, while the hook gets 16 single reports and one
  // summary of the rest.
  ASSERT_EQ(seen.d.size(), 17u);
  const CgDiagnostic& s = seen.d.back();
  EXPECT_EQ(s.kind, CgDiagKind::Gp4PixelSummary);
  EXPECT_EQ(s.reads + s.writes, 4408u + 4404u - 16u);
  // The read share of the summary is derived from the reports actually seen, so the check doesn't
  // depend on how reads and writes alternate among the first sixteen.
  EXPECT_EQ(s.reads, 4408u - seen.count(CgDiagKind::Gp4InvalidRead));
  EXPECT_EQ(cg_free(r.value.image), Error::None);
}

TEST(Gp4, EarlyEndDecodesOnWithZeros) {
  Seen seen;
  // One zero byte holds 8 bits. The first literal row takes 5, so the second runs out after 3 and
  // the remaining pixels come from implied zeros.
  Result<CgDecodeResult> r = gp4_decode({}, gp4_file(4, 3, Bytes{0x00}), seen.hook());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value.details.stream.read_past_end);
  // Many bits are read past the end, yet the hook hears of it once.
  EXPECT_EQ(seen.count(CgDiagKind::Gp4ReadPastEnd), 1u);
  EXPECT_EQ(cg_free(r.value.image), Error::None);
}

// Past the end every row is the literal row of entry 0, its context as the
// stream left it; a tall image is filled without reading on.
TEST(Gp4, EarlyEndRowsFollowTheContextTheStreamLeft) {
  MsbWriter w;
  // Index 1 in row 16 gives 1 and moves it to the front, so an all-zero literal row now decodes as
  // 1 1 1 1 instead of 0 0 0 0.
  bits(w, "0 10 0 0 0");  // one literal row: 1 1 1 1 (entry 1, then 1s)
  Result<CgDecodeResult> r = gp4_decode({}, gp4_file(8, 4096, w.bytes), {});
  ASSERT_TRUE(r.ok());
  const Bytes px = pixels(r.value.image);
  // The second group starts from the context row the first one changed.
  for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(px[i], 1) << i % 8 << "," << i / 8;
  EXPECT_TRUE(r.value.details.stream.read_past_end);
  EXPECT_EQ(cg_free(r.value.image), Error::None);
}

// A 40-byte file claiming 32768 x 32767 pixels is refused before anything
// is allocated: the cap is 2^26 pixels.
TEST(Gp4, AClaimedHugeImageAllocatesNothing) {
  test::CountingHeap heap;
  EXPECT_EQ(gp4_decode(heap.allocator(), gp4_file(32768, 32767, {}), {}).error,
            Error::DimensionOverflow);
  // 8193 x 8192 is 67,117,056, just one row of 8,192 pixels over the cap, so this pins the limit
  // where the first case only shows that one exists.
  EXPECT_EQ(gp4_decode(heap.allocator(), gp4_file(8193, 8192, {}), {}).error,
            Error::DimensionOverflow);
  EXPECT_EQ(heap.allocations, 0u);
}

TEST(Gp4, Errors) {
  // One byte less than the fixed header.
  EXPECT_EQ(gp4_decode({}, Bytes(39, 0), {}).error, Error::TruncatedInput);
  MsbWriter w;
  // A context row has 16 entries, so fifteen one-bits give the largest index, 15, and one more has
  // no entry to select.
  bits(w, "0 1111111111111111");  // a sixteenth one-bit
  test::CountingHeap heap;
  EXPECT_EQ(gp4_decode(heap.allocator(), gp4_file(4, 1, w.bytes), {}).error,
            Error::InvalidPaletteIndex);
  // The decode fails inside the stream, so any image already allocated must have been released by
  // then.
  EXPECT_EQ(heap.live, 0);
  // 65,536 x 65,536 indices are past the image cap.
  EXPECT_EQ(gp4_decode({}, gp4_file(0, 0, {}), {}).error, Error::DimensionOverflow);
}

// --- The pixel-stream coder ---------------------------------------------------

CgImage* indexed(uint32_t w, uint32_t h) { return cg_alloc_indexed({}, w, h).value; }

TEST(PixelStream, RunsInRowOrder) {
  MsbWriter s;
  // A leading 1 marks a literal of eight bits, a leading 0 a run that copies from earlier pixels.
  bits(s, "1 00000001 1 00000010");  // row 0: 1, 2
  bits(s, "0 10 000 1 0");           // run along -1, length 2: spills into row 1
  bits(s, "1 00000111 1 00001000 1 00001001");
  CgImage* img = indexed(3, 2);
  EXPECT_EQ(pixel_stream_unpack(*img, s.bytes, false, 0), Error::None);
  // The run writes the last pixel of row 0 and the first of row 1. Row 1 is still decoded from its
  // column 0, so the literal 7 overwrites the spilled 2; that is why three literals follow and not
  // two.
  EXPECT_EQ(pixels(img), (Bytes{1, 2, 2, 7, 8, 9}));
  EXPECT_EQ(cg_free(img), Error::None);
}

TEST(PixelStream, BadReferences) {
  struct Case {
    const char* what;
    uint32_t w, h;
    bool column;
    const char* bits;
    Error want;
    Bytes after;
  };
  // The first two runs write one pixel before they leave the image, and that pixel stays in place
  // after the error. In the third the source lies outside at the very first pixel, so nothing is
  // written. The cut literal has 7 bits left in its padded byte where it needs 8.
  const Case cases[] = {
      {"run past the last pixel", 2, 1, false, "1 00000101 0 10 000 1 0",
       Error::InvalidPixelReference, {5, 5}},
      {"run past the bottom", 1, 2, true, "1 00000100 0 10 000 1 0",
       Error::InvalidPixelReference, {4, 4}},
      {"source before the image", 2, 1, false, "0 11 0111 1 0", Error::InvalidPixelReference,
       {0, 0}},
      {"empty stream", 2, 2, false, "", Error::EndOfBuffer, {0, 0, 0, 0}},
      {"literal cut short", 1, 1, false, "1 0000", Error::EndOfBuffer, {0}},
  };
  for (const Case& c : cases) {
    MsbWriter s;
    bits(s, c.bits);
    CgImage* img = indexed(c.w, c.h);
    EXPECT_EQ(pixel_stream_unpack(*img, s.bytes, c.column, 0), c.want) << c.what;
    EXPECT_EQ(pixels(img), c.after) << c.what;
    EXPECT_EQ(cg_free(img), Error::None);
  }
  // With no pixels to fill, an empty stream is a success, unlike the 2 x 2 case above.
  CgImage* none = indexed(0, 5);
  EXPECT_EQ(pixel_stream_unpack(*none, {}, false, 0), Error::None);
  EXPECT_EQ(cg_free(none), Error::None);
}

TEST(PixelStream, LengthCodes) {
  struct Case {
    const char* code;
    uint32_t n;
  };
  // Leading zeros choose the class, and each class begins where the one before it ends: 2 + 1 = 3,
  // 4 + 3 = 7, 8 + 7 = 15, 16 + 63 = 79, 80 + 255 = 335, 336 + 1 = 337. The first five codes are
  // the largest of their class, so a wrong base or bit count changes the row length.
  const Case cases[] = {{"1 1", 3},          {"01 11", 7},          {"001 111", 15},
                        {"0001 111111", 79}, {"00001 11111111", 335}, {"00000 0000000001", 337}};
  for (const Case& c : cases) {
    // One literal, then a same-line run of n: a row of n + 1 equal indices.
    MsbWriter s;
    bits(s, "1 00001001 0 10 000");
    bits(s, c.code);
    CgImage* img = indexed(c.n + 1, 1);
    EXPECT_EQ(pixel_stream_unpack(*img, s.bytes, false, 0), Error::None) << c.code;
    EXPECT_EQ(pixels(img), Bytes(c.n + 1, 9)) << c.code;
    EXPECT_EQ(cg_free(img), Error::None);
  }
}

Bytes gpr(const char* sig, uint16_t w, uint16_t h, uint16_t flags, const Bytes& color,
          const Bytes& alpha) {
  Bytes f;
  test::append(f, sig);
  test::put16(f, 4, 1);
  test::put16(f, 6, 2);
  test::put16(f, 8, w);
  test::put16(f, 10, h);
  test::put16(f, 12, flags);
  // A signature ending in m has a separate alpha stream, whose offset is stored at 14, so its
  // header is 18 bytes. Otherwise the colour stream starts at 14.
  if (sig[3] == 'm') {
    test::put32(f, 14, static_cast<uint32_t>(18 + color.size()));
    test::append(f, color);
    test::append(f, alpha);
  } else {
    test::append(f, color);
  }
  return f;
}

TEST(Gpr, ColourLiteralsNearCopiesAndAlpha) {
  MsbWriter c;
  bits(c, "0 111111111111111");  // 31, 31, 31
  bits(c, "0 000010000100001");  // 1, 1, 1
  bits(c, "10 000000");          // near copy of the pixel before
  MsbWriter a;
  bits(a, "1 00100000 1 00000000 1 00011111");  // 32, 0, 31
  Result<CgDecodeResult> r = gpr_decode({}, gpr("R15m", 3, 1, 0, c.bytes, a.bytes), {});
  ASSERT_TRUE(r.ok()) << error_name(r.error);
  CgImage* img = r.value.image;
  // Five-bit colour 31 widens to 255 and 1 to 8. Alpha is stored inverted on a scale of 0 to 32:
  // 32 becomes 0, 0 becomes 255 and 31 becomes 7.
  EXPECT_EQ(pixels(img), (Bytes{255, 255, 255, 0, 8, 8, 8, 255, 8, 8, 8, 7}));
  // The flag stays false although the alpha bytes have been filled in.
  EXPECT_FALSE(img->has_alpha);
  EXPECT_EQ(img->bpp, 0u);
  EXPECT_EQ(img->x, 1u);
  EXPECT_EQ(cg_free(img), Error::None);
}

TEST(Gpr, Errors) {
  EXPECT_EQ(gpr_decode({}, Bytes(13, 0), {}).error, Error::TruncatedInput);
  Bytes m = gpr("R15m", 1, 1, 0, {}, {});
  // Long enough for the 14-byte header but one byte short of the alpha offset that this signature
  // needs.
  m.resize(17);
  EXPECT_EQ(gpr_decode({}, m, {}).error, Error::TruncatedInput);
  // The two colour bytes hold the full 16 bits of one literal pixel, so only the alpha offset is
  // at fault: it equals the file size and leaves no byte to read.
  Bytes past = gpr("R15m", 1, 1, 0, Bytes{0x00, 0x00}, {});
  test::put32(past, 14, static_cast<uint32_t>(past.size()));
  EXPECT_EQ(gpr_decode({}, past, {}).error, Error::InvalidOffset);
  EXPECT_EQ(gpr_decode({}, gpr("R16n", 1, 1, 0, {}, {}), {}).error, Error::InvalidSignature);
  test::CountingHeap heap;
  EXPECT_EQ(gpr_decode(heap.allocator(), gpr("R15n", 2, 2, 0, {}, {}), {}).error,
            Error::EndOfBuffer);
  EXPECT_EQ(heap.live, 0);
}

TEST(Gpx, ColumnOrderAndPalette) {
  // The header is 10 bytes followed by 236 palette entries of 3 bytes: 10 + 708 = 718. They fill
  // entries 10 to 245.
  Bytes f(718, 0);
  test::put16(f, 4, 2);
  test::put16(f, 6, 2);
  test::put16(f, 8, 5);  // any order but 0 is column order
  f[10] = 0x11;          // entry 10: t0, t1, t2
  f[11] = 0x22;
  f[12] = 0x33;
  MsbWriter s;
  bits(s, "1 00000001 1 00000010 1 00000011 1 00000100");
  test::append(f, s.bytes);
  Result<CgDecodeResult> r = gpx_decode({}, f, {});
  ASSERT_TRUE(r.ok());
  CgImage* img = r.value.image;
  // The literals 1 and 2 go down column 0, and 3 and 4 down column 1; read by rows that is 1, 3,
  // 2, 4.
  EXPECT_EQ(pixels(img), (Bytes{1, 3, 2, 4}));
  // The three bytes are stored in reverse order with 255 added. Entries outside the stored range
  // stay zero, including their fourth byte.
  EXPECT_EQ(Bytes(img->palette + 40, img->palette + 44), (Bytes{0x33, 0x22, 0x11, 255}));
  EXPECT_EQ(Bytes(img->palette, img->palette + 40), Bytes(40, 0));
  EXPECT_EQ(Bytes(img->palette + 246 * 4, img->palette + 1024), Bytes(40, 0));
  EXPECT_EQ(img->palette[245 * 4 + 3], 255);
  EXPECT_EQ(cg_free(img), Error::None);
  EXPECT_EQ(gpx_decode({}, Bytes(717, 0), {}).error, Error::TruncatedInput);
}

}  // namespace
}  // namespace kz3
