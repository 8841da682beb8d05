// The CgImage record and the two image diagnostic catalogues.
#include <gtest/gtest.h>

#include "assets/cg/cg.h"
#include "support.h"

namespace kz3 {
namespace {

using test::CountingHeap;
using test::LogCapture;

// Checks how image records are allocated, counted and released, and how diagnostics turn into
// console text. An image starts with one reference; cg_free and the CgRef handle take references
// away, and the memory goes with the last one, which the counting heap confirms. The report tests
// fill a diagnostic, send it to a captured console and compare the exact line, the stream it went
// to and the returned error. Reports on writing pass their errors to a sink callback instead.
TEST(CgAlloc, SizeLimitsAndZeroFill) {
  Result<CgImage*> big = cg_alloc({}, 32768, 32768);
  EXPECT_EQ(big.error, Error::DimensionOverflow);
  // The pixel count no longer fits in 32 bits, so the limit has to hold before any product can
  // wrap.
  EXPECT_EQ(cg_alloc({}, 0xFFFFFFFF, 2).error, Error::DimensionOverflow);
  // Indexed images are capped like direct ones.
  EXPECT_EQ(cg_alloc_indexed({}, 32768, 32768).error, Error::DimensionOverflow);

  CountingHeap heap;
  Result<CgImage*> ok = cg_alloc(heap.allocator(), 3, 2);
  ASSERT_TRUE(ok.ok());
  CgImage* img = ok.value;
  // 3 x 2 pixels of four bytes each. The bpp of 24 describes the picture, not the storage.
  EXPECT_EQ(img->pixels_len, 24u);
  EXPECT_EQ(img->bpp, 24u);
  EXPECT_EQ(img->refcount, 1u);
  EXPECT_EQ(img->palette, nullptr);
  for (uint64_t i = 0; i < img->pixels_len; ++i) EXPECT_EQ(img->pixels[i], 0);
  EXPECT_EQ(cg_free(img), Error::None);
  EXPECT_EQ(heap.live, 0);

  // An empty image succeeds without a pixel buffer, so code that reads pixels must allow for a
  // null pointer when a dimension is 0.
  Result<CgImage*> empty = cg_alloc(heap.allocator(), 0, 100);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value->pixels, nullptr);
  EXPECT_EQ(heap.live, 1);  // the record only
  EXPECT_EQ(cg_free(empty.value), Error::None);
  EXPECT_EQ(heap.live, 0);

  Result<CgImage*> idx = cg_alloc_indexed(heap.allocator(), 5, 5);
  ASSERT_TRUE(idx.ok());
  // The palette takes 256 entries of four bytes; the pixels take one byte each, 5 x 5 = 25.
  EXPECT_EQ(idx.value->palette_len, 1024u);
  EXPECT_EQ(idx.value->pixels_len, 25u);
  EXPECT_EQ(idx.value->bpp, 8u);
  EXPECT_EQ(cg_free(idx.value), Error::None);
  EXPECT_EQ(heap.live, 0);
}

// Moves the failure from one allocation to the next. Whether the call fails or succeeds, nothing
// may stay allocated afterwards, so a failure late in the call must release what came before it.
TEST(CgAlloc, OutOfMemoryReleasesThePartialRecord) {
  for (uint64_t n = 0; n < 3; ++n) {
    CountingHeap heap;
    heap.fail_after = n;
    Result<CgImage*> r = cg_alloc_indexed(heap.allocator(), 4, 4);
    if (r.ok()) {
      EXPECT_EQ(cg_free(r.value), Error::None);
    } else {
      EXPECT_EQ(r.error, Error::OutOfMemory) << n;
    }
    EXPECT_EQ(heap.live, 0) << n;
  }
}

TEST(CgFree, CountsReferences) {
  EXPECT_EQ(cg_free(nullptr), Error::None);
  CountingHeap heap;
  CgImage* img = cg_alloc(heap.allocator(), 2, 2).value;
  // Stands in for a second owner. The first cg_free only lowers the count, so the record and its
  // pixels both stay live; the second releases them.
  img->refcount = 2;
  EXPECT_EQ(cg_free(img), Error::None);
  EXPECT_EQ(heap.live, 2);
  EXPECT_EQ(cg_free(img), Error::None);
  EXPECT_EQ(heap.live, 0);
}

// The image is a local variable with no references. The call must return the error before it
// lowers the count, which would wrap from 0 to the largest value, and before it frees anything.
TEST(CgFree, UnownedImageChangesNothing) {
  CgImage img;
  img.refcount = 0;
  EXPECT_EQ(cg_free(&img), Error::UnownedImage);
  EXPECT_EQ(img.refcount, 0u);
}

// The handle: share() adds a reference, reset() and the destructor give one
// back, a move hands it over; the image is freed with the last one.
TEST(CgRef, SharesAndGivesBack) {
  CountingHeap heap;
  {
    // adopt takes over the reference that cg_alloc returned and adds none, so the count is 1 until
    // share() makes it 2.
    CgRef a = CgRef::adopt(cg_alloc(heap.allocator(), 2, 2).value);
    ASSERT_TRUE(a);
    Result<CgRef> b = a.share();
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b.value.get(), a.get());
    EXPECT_EQ(a->refcount, 2u);
    // A move empties the source and leaves the count at 2; only the reset of c brings it down to
    // 1.
    CgRef c = std::move(b.value);
    EXPECT_FALSE(b.value);
    EXPECT_EQ(a->refcount, 2u);
    EXPECT_EQ(c.reset(), Error::None);
    EXPECT_FALSE(c);
    EXPECT_EQ(a->refcount, 1u);
    EXPECT_EQ(heap.live, 2);
    CgRef d;
    // The image now belongs to d alone, and its destructor at the end of the block releases it.
    d = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_EQ(heap.live, 2);
  }
  EXPECT_EQ(heap.live, 0);

  CgRef none;
  // Sharing an empty handle is no error and gives another empty one, so callers need to test the
  // value as well as the result.
  Result<CgRef> shared = none.share();
  ASSERT_TRUE(shared.ok());
  EXPECT_FALSE(shared.value);
  EXPECT_EQ(none.reset(), Error::None);
}

TEST(CgRef, ShareRefusesFullAndUnownedCounts) {
  CountingHeap heap;
  CgRef a = CgRef::adopt(cg_alloc(heap.allocator(), 1, 1).value);
  // One more reference would wrap the count to 0 and make a live image look unowned, so share()
  // refuses and leaves the count as it was.
  a->refcount = UINT32_MAX;
  EXPECT_EQ(a.share().error, Error::ReferenceOverflow);
  EXPECT_EQ(a->refcount, UINT32_MAX);
  a->refcount = 0;
  EXPECT_EQ(a.share().error, Error::UnownedImage);
  // release() hands out the pointer without touching the count. The test needs it because a handle
  // can't free an image whose count is 0.
  CgImage* raw = a.release();
  EXPECT_FALSE(a);
  EXPECT_EQ(CgRef::adopt(raw).reset(), Error::UnownedImage);  // already given back
  // Puts one reference back so that cg_free accepts the image and the heap ends empty.
  raw->refcount = 1;
  EXPECT_EQ(cg_free(raw), Error::None);
  EXPECT_EQ(heap.live, 0);
}

// Each line is matched in full, with its function name and number. Warnings go to the error stream
// only and return None, so the caller carries on.
TEST(CgDiagReport, WarningLines) {
  struct Case {
    CgDiagnostic d;
    const char* line;
  };
  auto d = [](CgDiagKind k) {
    CgDiagnostic x;
    x.kind = k;
    return x;
  };
  CgDiagnostic zero = d(CgDiagKind::ZeroDimension);
  zero.width = 0;
  zero.height = 7;
  CgDiagnostic akb1 = d(CgDiagKind::AkbUnpackedSize);
  akb1.expected = 12;
  akb1.actual = 11;
  // This flag picks between two lines: 55 speaks of the decompressed size, 76 of the decoded size.
  akb1.compressed = true;
  CgDiagnostic akb2 = akb1;
  akb2.compressed = false;
  CgDiagnostic gp8 = d(CgDiagKind::Gp8PixelSize);
  gp8.expected = 16;
  gp8.actual = 20;
  CgDiagnostic gxx = d(CgDiagKind::GxxPixelSize);
  gxx.expected = 24;
  gxx.actual = 23;
  // The depth chooses the function named in the line: 16 gives bgr555_to_rgba, 24 bgr_to_rgba and
  // 32 bgra_to_rgba.
  gxx.depth = 24;
  CgDiagnostic g16 = gxx;
  g16.depth = 16;
  CgDiagnostic g32 = gxx;
  g32.depth = 32;
  CgDiagnostic rd = d(CgDiagKind::Gp4InvalidRead);
  // Coordinates print as unsigned, so a position four left of the edge shows as 4294967292.
  rd.x = 0xFFFFFFFC;
  rd.y = 3;
  CgDiagnostic wr = d(CgDiagKind::Gp4InvalidWrite);
  wr.x = 4;
  wr.y = 9;
  CgDiagnostic gcc = d(CgDiagKind::GccUnpackedSize);
  gcc.expected = 9;
  gcc.actual = 3;
  CgDiagnostic site = d(CgDiagKind::PngSite);
  // For PNG the site number selects the function and the message as well as the printed line: 91
  // is a failed signature check on reading, 221 a failed end of writing.
  site.site = 91;
  CgDiagnostic wsite = d(CgDiagKind::PngSite);
  wsite.site = 221;
  CgDiagnostic msg = d(CgDiagKind::PngMessage);
  // Text from libpng goes out behind its own prefix, without the usual source position.
  msg.text = "IHDR: CRC error";
  msg.text_len = 15;
  msg.is_error = true;
  CgDiagnostic summary = d(CgDiagKind::Gp4PixelSummary);
  summary.reads = 3;
  summary.writes = 40;
  const Case cases[] = {
      {zero, "*WARNING*(kz3/lib/cg/akb:akb_decode:42): CG dimension is 0: 0x7\n"},
      {akb1, "*WARNING*(kz3/lib/cg/akb:akb_decode:55): Unexpected decompressed size: 11 (expected 12)\n"},
      {akb2, "*WARNING*(kz3/lib/cg/akb:akb_decode:76): Unexpected decoded size: 11 (expected 12)\n"},
      {gp8, "*WARNING*(kz3/lib/cg/gp8:gp8_decode:47): Unexpected size for GP8 pixel data (expected 16; got 20)\n"},
      {g16, "*WARNING*(kz3/lib/cg/g16_24_32:bgr555_to_rgba:36): Unexpected size for CG: expected 24; got 23\n"},
      {gxx, "*WARNING*(kz3/lib/cg/g16_24_32:bgr_to_rgba:79): Unexpected size for CG: expected 24; got 23\n"},
      {g32, "*WARNING*(kz3/lib/cg/g16_24_32:bgra_to_rgba:119): Unexpected size for CG: expected 24; got 23\n"},
      {d(CgDiagKind::Gp4ReadPastEnd), "*WARNING*(kz3/lib/cg/gp4:bitstream_read_bit:46): Attempted to read past the end of the file\n"},
      {rd, "*WARNING*(kz3/lib/cg/gp4:cg_get_px:82): Attempted to read from invalid pixel index: 4294967292,3\n"},
      {wr, "*WARNING*(kz3/lib/cg/gp4:cg_write_px:73): Attempted to write to invalid pixel index: 4,9\n"},
      {gcc, "*WARNING*(kz3/lib/cg/gcc:lzss_unpack:261): unexpected unpacked size: 3 (expected 9)\n"},
      {d(CgDiagKind::GccUnsupportedType), "*WARNING*(kz3/lib/cg/gcc:gcc_decode:343): unsupported CGG image type\n"},
      {d(CgDiagKind::GccAlphaWidth), "*WARNING*(kz3/lib/cg/gcc:gcc_decode:365): alpha width is too small\n"},
      {d(CgDiagKind::GccAlphaHeight), "*WARNING*(kz3/lib/cg/gcc:gcc_decode:367): alpha height is too small\n"},
      {site, "*WARNING*(kz3/lib/cg/png:png_read_init:91): Invalid PNG signature\n"},
      {wsite, "*WARNING*(kz3/lib/cg/png:png_write:221): png_write_end failed\n"},
      {msg, "libpng error: IHDR: CRC error\n"},
      {summary, "*WARNING*(kz3/lib/cg/gp4:gp4_decode:150): 3 further invalid pixel reads and 40 further invalid pixel writes not shown\n"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(cg_diag_report(c.d, log.console), Error::None) << c.line;
    EXPECT_EQ(log.err(), c.line);
    EXPECT_EQ(log.out(), "");
  }
}

// An error line is written first, then ExitRequested comes back; the report does not end the
// process itself, so the caller has to act on the result.
TEST(CgDiagReport, ErrorLinesRequestTheExit) {
  struct Case {
    CgDiagKind kind;
    uint32_t depth;
    int32_t type;
    const char* line;
  };
  const Case cases[] = {
      {CgDiagKind::GxxDecodeBpp, 12, 0, "*ERROR*(kz3/lib/cg/g16_24_32:gxx_decode:174): unsupported bpp: 12\n"},
      {CgDiagKind::GxxWriteBpp, 8, 0, "*ERROR*(kz3/lib/cg/g16_24_32:gxx_write:208): unsupported bpp: 8\n"},
      {CgDiagKind::InvalidType, 0, -1, "*ERROR*(kz3/lib/cg/cg:_cg_load:39): invalid CG type: -1\n"},
      {CgDiagKind::DoubleFree, 0, 0, "*ERROR*(kz3/lib/cg/cg:cg_free:194): double-free of CG\n"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    CgDiagnostic d;
    d.kind = c.kind;
    d.depth = c.depth;
    d.type = c.type;
    EXPECT_EQ(cg_diag_report(d, log.console), Error::ExitRequested);
    EXPECT_EQ(log.err(), c.line);
  }
}

TEST(CgDiagReport, OddCases) {
  LogCapture log;
  CgDiagnostic d;
  d.kind = CgDiagKind::GccBlockMismatch;
  EXPECT_EQ(cg_diag_report(d, log.console), Error::None);
  // This kind prints question marks to the output stream, not the error stream.
  EXPECT_EQ(log.out(), "???\n");
  // With output disabled the call still succeeds but adds nothing, so the captured text stays at
  // one line.
  log.console.output_disabled = 1;
  EXPECT_EQ(cg_diag_report(d, log.console), Error::None);
  EXPECT_EQ(log.out(), "???\n");

  d.kind = CgDiagKind::GxxPixelSize;
  // Only 16, 24 and 32 have a line of their own for this kind. A depth of 8 is refused, and
  // nothing is printed.
  d.depth = 8;
  EXPECT_EQ(cg_diag_report(d, log.console), Error::InvalidDiagnosticBitDepth);
  d.kind = CgDiagKind::PngMessage;
  // The length is one more than a signed 32-bit number can hold. The text itself is not set, so
  // the length has to be refused before any of it is read.
  d.text_len = uint64_t{1} << 31;
  EXPECT_EQ(cg_diag_report(d, log.console), Error::DiagnosticTooLong);
  d.kind = CgDiagKind::PngSite;
  d.site = 92;
  EXPECT_EQ(cg_diag_report(d, log.console), Error::DiagnosticArgumentOutOfRange);
  // Covers the three refusals above: none of them left part of a line behind.
  EXPECT_EQ(log.err(), "");
}

// Keeps the first error it is given and ignores later ones, so a follow-up failure can't hide the
// cause.
struct Sticky {
  Error first = Error::None;
  static void set(void* ctx, Error e) {
    auto* s = static_cast<Sticky*>(ctx);
    if (s->first == Error::None) s->first = e;
  }
};

TEST(CgDiagReportWrite, Tags) {
  struct Case {
    CgWriteDiagnostic d;
    const char* err;
    Error sticky;
  };
  // The tag decides which fields count: 0 uses cg_type, 1 the text and site, 2 the nested
  // diagnostic, 3 a library message, and 4 the text with its stage.
  auto w = [](uint8_t tag) {
    CgWriteDiagnostic d;
    d.tag = tag;
    return d;
  };
  CgWriteDiagnostic gcc = w(0);
  gcc.cg_type = 6;
  CgWriteDiagnostic png = w(0);
  // An unsupported type without a message of its own prints nothing and reports an error, where
  // type 6 prints its text and reports none.
  png.cg_type = 9;
  CgWriteDiagnostic gxx = w(1);
  gxx.text = "disk full";
  gxx.text_len = 9;
  gxx.site = 189;
  CgWriteDiagnostic nested = w(2);
  // A nested diagnostic prints as it would by itself, and its ExitRequested reaches the sink
  // callback.
  nested.nested.kind = CgDiagKind::InvalidType;
  nested.nested.type = -1;
  CgWriteDiagnostic lib = w(3);
  lib.text = "Write Error";
  lib.text_len = 11;
  lib.is_error = true;
  CgWriteDiagnostic stage = w(4);
  stage.text = "Write Error";
  stage.text_len = 11;
  stage.stage = PngWriteStage::WriteImage;
  CgWriteDiagnostic huge = w(4);
  huge.text_len = uint64_t{1} << 31;
  const Case cases[] = {
      {gcc, "GCC write not supported", Error::None},
      {png, "", Error::UnexpectedUnsupportedCg},
      {gxx, "*WARNING*(kz3/lib/cg/g16_24_32:write_u16:189): Write failure: disk full\n", Error::None},
      {nested, "*ERROR*(kz3/lib/cg/cg:_cg_load:39): invalid CG type: -1\n", Error::ExitRequested},
      {lib, "libpng error: Write Error\n", Error::None},
      {stage, "*WARNING*(kz3/lib/cg/png:png_write:214): Write Error\n", Error::None},
      {huge, "", Error::DiagnosticTooLong},
  };
  for (const Case& c : cases) {
    LogCapture log;
    Sticky sticky;
    WarningSink sink{&log.console, &sticky, Sticky::set};
    cg_diag_report_write(sink, c.d);
    EXPECT_EQ(log.err(), c.err);
    EXPECT_EQ(sticky.first, c.sticky) << c.err;
  }
}

// Case does not matter, but the whole extension must match: "pn" is only the start of a known one.
// t has no value until a lookup succeeds, hence ASSERT_TRUE before each read.
TEST(CgType, FromExtension) {
  CgType t;
  ASSERT_TRUE(cg_type_from_extension("GcC", &t));
  EXPECT_EQ(t, CgType::Gcc);
  ASSERT_TRUE(cg_type_from_extension("mmo", &t));
  EXPECT_EQ(t, CgType::Mmo);
  EXPECT_FALSE(cg_type_from_extension("pn", &t));
  EXPECT_FALSE(cg_type_from_extension("jpeg", &t));
  EXPECT_FALSE(cg_type_from_extension("bmp", &t));
}

}  // namespace
}  // namespace kz3
