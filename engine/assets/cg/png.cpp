// assets/cg/png.cpp: PNG decoding of game images and PNG encoding of RGBA
// images, both through libpng with its default settings. libpng reports
// errors by long jump: every call that can fail runs inside
// png_guarded_call, and nothing with a destructor lives across one.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "assets/cg/cg.h"
#include "core/buffer.h"

namespace kz3 {
namespace {

// Past the end of the input bytes read as zero, but only this many: a read
// that goes further is a chunk claiming more bytes than the file has, which
// can no longer decode (its CRC and every later chunk header read as zero),
// and a claimed length of gigabytes would cost seconds of CRC over zeros.
constexpr uint64_t kPngMaxMissing = uint64_t{1} << 20;

// position starts at 8 because cg_png_decode has by then compared the signature directly in data.
// It also rejects inputs under 8 bytes, so position starts no further than length.
struct PngMemorySource {
  const uint8_t* data = nullptr;
  uint64_t length = 0;
  uint64_t position = 8;
  uint64_t missing = 0;
};

void report_site(const CgDiagHook& hook, uint16_t site) {
  CgDiagnostic d;
  d.kind = CgDiagKind::PngSite;
  d.site = site;
  cg_diag_emit(hook, d);
}

// Both the read and the write struct are created with a PngDiagnostics as their error pointer, so
// this serves either, and that object must outlive the png struct.
PngDiagnostics* png_writer_error_ptr(png_structp png) {
  return static_cast<PngDiagnostics*>(png_get_error_ptr(png));
}

// A message goes to the diagnostic hook first and then, if enabled, to the message hook. Only
// warnings are counted, and the count stops at UINT64_MAX instead of wrapping to zero.
void png_report_message(PngDiagnostics& d, bool is_error, const char* text,
                        size_t len) {
  if (!is_error && d.warnings != UINT64_MAX) ++d.warnings;
  CgDiagnostic cd;
  cd.kind = CgDiagKind::PngMessage;
  cd.text = text;
  cd.text_len = len;
  cd.is_error = is_error;
  cg_diag_emit(d.cg, cd);
  if (d.message.enabled && d.message.fn)
    d.message.fn(d.message.ctx, PngMessage{text, len, is_error});
}

// libpng requires that an error handler does not return. The jump lands in the setjmp of the
// png_guarded_call that is running, which then returns false.
void png_on_error(png_structp png, png_const_charp text) {
  if (PngDiagnostics* d = png_writer_error_ptr(png))
    png_report_message(*d, true, text, text ? std::strlen(text) : 0);
  png_longjmp(png, 1);
}

void png_on_warning(png_structp png, png_const_charp text) {
  if (PngDiagnostics* d = png_writer_error_ptr(png))
    png_report_message(*d, false, text, text ? std::strlen(text) : 0);
}

// A short input reads as zero bytes and is counted in missing, up to
// kPngMaxMissing bytes past the end.
void png_mem_read_cb(png_structp png, png_bytep dst, size_t n) {
  auto* s = static_cast<PngMemorySource*>(png_get_io_ptr(png));
  const uint64_t avail = s->position < s->length ? s->length - s->position : 0;
  const size_t k = n < avail ? n : static_cast<size_t>(avail);
  // Tests the budget before anything is written. missing never exceeds kPngMaxMissing, so the
  // subtraction cannot wrap: with 1048570 bytes already missing, a read that is 10 short exceeds
  // the remaining 6 and raises an error.
  if (n - k > kPngMaxMissing - s->missing)
    png_error(png, "Read past the end of the input");
  if (k) std::memcpy(dst, s->data + s->position, k);
  if (k < n) std::memset(dst + k, 0, n - k);
  // Advances by real bytes only, so position stops at length and later reads find nothing
  // available.
  s->position += k;
  const uint64_t short_by = n - k;
  s->missing = s->missing > UINT64_MAX - short_by ? UINT64_MAX
                                                  : s->missing + short_by;
}

using PngStep = void (*)(png_structp png, void* arg);

// Runs one step and turns a libpng error into a false return. The jump target is valid only while
// this frame is live, so it is set again for each step, and a call that may raise an error must
// not be made after the return. The step must not own anything with a destructor, since the jump
// skips it.
bool png_guarded_call(png_structp png, PngStep step, void* arg) {
  jmp_buf* jb = png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf));
  if (!jb) return false;
  if (setjmp(*jb)) return false;
  step(png, arg);
  return true;
}

// Carries arguments into the guarded steps and results out of them. It lives in the caller's
// frame, not in the one that calls setjmp, so its fields keep their values after a jump.
struct ReadState {
  png_infop info = nullptr;
  uint8_t* pixels = nullptr;
  uint32_t height = 0;
  size_t stride = 0;
  int passes = 1;
};

void png_reader_read_info(png_structp png, void* arg) {
  png_read_info(png, static_cast<ReadState*>(arg)->info);
}

// De-interlacing is the one transformation asked of libpng.
void png_reader_update_info(png_structp png, void* arg) {
  auto* s = static_cast<ReadState*>(arg);
  // Must come before png_read_update_info, which settles the row layout. The result is 1 for a
  // plain image and 7 for an Adam7 one.
  s->passes = png_set_interlace_handling(png);
  png_read_update_info(png, s->info);
}

// Each row lands at the start of its image row; RGB rows are widened to
// RGBA afterwards, in place.
void png_read_rows_step(png_structp png, void* arg) {
  auto* s = static_cast<ReadState*>(arg);
  // Each pass goes over all rows again with the same row pointers, because libpng merges the
  // pixels of a pass into what earlier passes left there.
  for (int pass = 0; pass < s->passes; ++pass)
    for (uint32_t y = 0; y < s->height; ++y)
      png_read_row(png, s->pixels + y * s->stride, nullptr);
}

// Works from the right end so that no unread pixel is overwritten. With width 2, pixel 1 moves
// from bytes 3-5 to bytes 4-7, then pixel 0 from bytes 0-2 to bytes 0-3. From the left, the alpha
// of pixel 0 would destroy byte 3, the red of pixel 1.
void widen_rgb_rows(CgImage& img) {
  const size_t stride = size_t{img.width} * 4;
  for (uint32_t y = 0; y < img.height; ++y) {
    uint8_t* row = img.pixels + y * stride;
    for (size_t x = img.width; x-- > 0;) {
      // All three samples are read before the first write because source and target can overlap:
      // for x = 1, writing red to byte 4 replaces the source green.
      const uint8_t r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
      row[4 * x] = r;
      row[4 * x + 1] = g;
      row[4 * x + 2] = b;
      row[4 * x + 3] = 255;
    }
  }
}

// --- Writing ---------------------------------------------------------------

struct WriterState {
  png_infop info = nullptr;
  // Allocated by png_malloc and freed in cg_write_png, whether or not the later steps succeed. It
  // stays null if the allocation fails or is not reached.
  png_bytepp rows = nullptr;
  const PngOutputStream* stream = nullptr;
  size_t rows_bytes = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

void png_mem_write_error(png_structp png, png_bytep data, size_t n) {
  auto* s = static_cast<const PngOutputStream*>(png_get_io_ptr(png));
  // A refused write becomes a libpng error, which abandons the current step and makes
  // png_guarded_call return false.
  if (!s->write(s->ctx, data, n)) png_error(png, "Write Error");
}

void png_mem_flush_error(png_structp png) {
  auto* s = static_cast<const PngOutputStream*>(png_get_io_ptr(png));
  // A stream may leave flush null, as cg_png_encode does; that counts as success.
  if (s->flush && !s->flush(s->ctx)) png_error(png, "Flush Error");
}

void png_writer_set_mem_io(png_structp png, void* arg) {
  auto* w = static_cast<WriterState*>(arg);
  // libpng takes a plain void pointer, so the const is cast away here; both callbacks restore it
  // when they fetch the stream.
  png_set_write_fn(png, const_cast<PngOutputStream*>(w->stream),
                   png_mem_write_error, png_mem_flush_error);
}

void png_writer_set_header(png_structp png, void* arg) {
  auto* w = static_cast<WriterState*>(arg);
  png_set_IHDR(png, w->info, w->width, w->height, 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, w->info);
}

void png_writer_alloc_rows(png_structp png, void* arg) {
  auto* w = static_cast<WriterState*>(arg);
  // On failure png_malloc raises a libpng error instead of returning null, which is why this
  // allocation is a guarded step of its own.
  w->rows = static_cast<png_bytepp>(png_malloc(png, w->rows_bytes));
}

void png_writer_write_image(png_structp png, void* arg) {
  png_write_image(png, static_cast<WriterState*>(arg)->rows);
}

void png_writer_write_end(png_structp png, void*) { png_write_end(png, nullptr); }

// failed records that the buffer could not grow, which cg_png_encode could not otherwise tell from
// another libpng error.
struct PngMemoryWriter {
  ByteBuffer list;
  bool failed = false;
};

bool png_mem_append(void* ctx, const uint8_t* bytes, size_t n) {
  auto* w = static_cast<PngMemoryWriter*>(ctx);
  if (w->list.append({bytes, n}) != Error::None) {
    w->failed = true;
    return false;
  }
  return true;
}

}  // namespace

// Checks the signature, reads the header, allocates the image, then reads rows straight into it.
// From the moment the info struct exists, failures leave through fail, which gives up the image
// and the libpng structs together.
Result<PngDecodeResult> cg_png_decode(void*, Allocator a, CgBytes data,
                                      const CgDiagHook& hook) {
  PngDiagnostics diag;
  diag.cg = hook;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &diag,
                                           png_on_error, png_on_warning);
  if (!png) {
    report_site(hook, 80);
    return Error::OutOfMemory;
  }
  ReadState st;
  st.info = png_create_info_struct(png);
  if (!st.info) {
    report_site(hook, 86);
    png_destroy_read_struct(&png, nullptr, nullptr);
    return Error::OutOfMemory;
  }
  CgRef img;
  auto fail = [&](Error e) -> Result<PngDecodeResult> {
    (void)img.reset();  // the only reference: cannot fail
    png_destroy_read_struct(&png, &st.info, nullptr);
    return e;
  };
  // The size test comes first because png_sig_cmp reads eight bytes.
  if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) {
    report_site(hook, 91);
    return fail(Error::InvalidSignature);
  }
  PngMemorySource src;
  src.data = data.data();
  src.length = data.size();
  png_set_read_fn(png, &src, png_mem_read_cb);
  // Tells libpng that the signature has been consumed, matching the starting position of 8 in
  // PngMemorySource. Without it libpng would look for a signature in the first chunk.
  png_set_sig_bytes(png, 8);
  if (!png_guarded_call(png, png_reader_read_info, &st))
    return fail(Error::LibraryFailure);

  png_uint_32 width = 0, height = 0;
  int depth = 0, color = -1, interlace = 0;
  if (png_get_IHDR(png, st.info, &width, &height, &depth, &color, &interlace,
                   nullptr, nullptr) != 1) {
    report_site(hook, 109);
    return fail(Error::LibraryFailure);
  }
  // Grey and palette images stop here, so the code below has only three or four channels to deal
  // with.
  if (color != PNG_COLOR_TYPE_RGB && color != PNG_COLOR_TYPE_RGBA) {
    report_site(hook, 114);
    return fail(Error::UnsupportedColorType);
  }
  Result<CgImage*> ar = cg_alloc(a, width, height);
  if (!ar.ok()) return fail(ar.error);
  img = CgRef::adopt(ar.value);
  img->has_alpha = color == PNG_COLOR_TYPE_RGBA;
  img->bpp = 24;

  if (!png_guarded_call(png, png_reader_update_info, &st))
    return fail(Error::LibraryFailure);
  // 16-bit samples (RGB and RGBA alike) are refused here.
  const size_t row_bytes = png_get_rowbytes(png, st.info);
  // Guards the row reads against overrunning the image: at width 10, 8-bit RGB gives 30 bytes and
  // passes, while 16-bit RGB gives 60 and is refused.
  if (row_bytes != size_t{width} * (img->has_alpha ? 4 : 3))
    return fail(Error::UnexpectedRowBytes);

  st.pixels = img->pixels;
  st.height = height;
  st.stride = size_t{width} * 4;
  if (!png_guarded_call(png, png_read_rows_step, &st))
    return fail(Error::LibraryFailure);
  // Has to wait until the last pass is done, since later passes expect the three-byte layout that
  // earlier ones left in the row.
  if (!img->has_alpha) widen_rgb_rows(*img);

  png_destroy_read_struct(&png, &st.info, nullptr);
  PngDecodeResult out;
  out.image = img.release();
  out.warnings = diag.warnings;
  // An input cut short by no more than the allowed amount can still decode; missing tells the
  // caller how many bytes were read as zero.
  out.missing = src.missing;
  out.padded = false;  // de-interlaced rows always fill the image row
  return out;
}

// Fails in two ways. An unsuitable image returns an Error before libpng is involved; a failure
// inside libpng or the stream returns a normal result with failed and failed_stage set, so callers
// must check both.
Result<PngWriteResult> cg_write_png(const CgImage& img,
                                    const PngOutputStream& out,
                                    const PngMessageHook& message_hook,
                                    const CgDiagHook& cg_hook) {
  const uint64_t n = uint64_t{img.width} * img.height;
  // An image with a palette is refused whatever its contents; these tests only choose which error
  // is returned.
  if (img.palette) {
    if (n > UINT32_MAX) return Error::DimensionOverflow;
    if (img.pixels_len < n) return Error::InvalidPixelStorage;
    if (img.palette_len < 1024) return Error::InvalidPaletteStorage;
    return Error::ExpectedDirect;
  }
  if (n >= kCgMaxPixels) return Error::DimensionOverflow;
  if (img.pixels_len < n * 4) return Error::InvalidPixelStorage;

  PngDiagnostics diag;
  diag.message = message_hook;
  diag.cg = cg_hook;
  PngWriteResult res;
  auto stage_failed = [&](PngWriteStage s, uint16_t site) {
    report_site(cg_hook, site);
    res.written = false;
    res.failed = true;
    res.failed_stage = s;
  };
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &diag,
                                            png_on_error, png_on_warning);
  if (!png) {
    stage_failed(PngWriteStage::CreateWriteStruct, 180);
    return res;
  }
  WriterState w;
  w.info = png_create_info_struct(png);
  if (!w.info) {
    stage_failed(PngWriteStage::CreateInfoStruct, 186);
    png_destroy_write_struct(&png, nullptr);
    res.warnings = diag.warnings;
    return res;
  }
  w.stream = &out;
  w.rows_bytes = size_t{img.height} * sizeof(png_bytep);
  w.width = img.width;
  w.height = img.height;

  // The order matters: output must be connected before the header is written, and the header must
  // precede the pixels. A failed allocation of the row table is also reported as WriteHeader.
  if (!png_guarded_call(png, png_writer_set_mem_io, &w)) {
    stage_failed(PngWriteStage::InitIo, 191);
  } else if (!png_guarded_call(png, png_writer_set_header, &w) ||
             !png_guarded_call(png, png_writer_alloc_rows, &w)) {
    stage_failed(PngWriteStage::WriteHeader, 198);
  } else {
    const size_t stride = size_t{img.width} * 4;
    // The rows point into the caller's pixels without copying, which relies on the check above
    // that pixels_len covers four bytes per pixel.
    for (uint32_t i = 0; i < img.height; ++i)
      w.rows[i] = img.pixels + i * stride;
    if (!png_guarded_call(png, png_writer_write_image, &w)) {
      stage_failed(PngWriteStage::WriteImage, 214);
    } else if (!png_guarded_call(png, png_writer_write_end, &w)) {
      stage_failed(PngWriteStage::WriteEnd, 221);
    } else {
      res.written = true;
    }
  }
  // Reached on success and on stage failures alike. The table belongs to libpng's allocator, so it
  // must be freed while png still exists.
  if (w.rows) png_free(png, w.rows);
  png_destroy_write_struct(&png, &w.info);
  res.warnings = diag.warnings;
  return res;
}

Result<PngEncodeResult> cg_png_encode(void*, Allocator a, const CgImage& img) {
  PngMemoryWriter writer{ByteBuffer(a), false};
  PngOutputStream stream{&writer, png_mem_append, nullptr};
  Result<PngWriteResult> r = cg_write_png(img, stream, {}, {});
  if (!r.ok()) return r.error;
  // A failed append reaches libpng as a write error and comes back as a failed stage; testing the
  // flag first turns it into OutOfMemory. Other stage failures are passed on in the result, where
  // bytes may then hold an incomplete file.
  if (writer.failed) return Error::OutOfMemory;
  PngEncodeResult out;
  out.bytes = writer.list.release();
  out.warnings = r.value.warnings;
  out.written = r.value.written;
  out.failed = r.value.failed;
  out.failed_stage = r.value.failed_stage;
  return out;
}

}  // namespace kz3
