// assets/cg/cg.cpp: the CgImage record (allocation and reference counting),
// the multi-format decode dispatch and the two catalogues that turn image
// diagnostics into log lines.
#include "assets/cg/cg.h"

#include <climits>
#include <cstring>

namespace kz3 {
namespace {

// Creates, shares and frees image records, picks the decoder for an image type, and turns
// diagnostics into console text. The allocation functions build a record, attach its buffers and
// pass one reference to the caller; CgRef::share adds references and cg_free drops them, releasing
// the buffers with the last. Buffers must come from the record's own allocator with this
// alignment, because cg_free returns them that way. Diagnostics take two routes: cg_diag_report
// returns an error when it cannot express one, while cg_diag_report_write has no return value and
// leaves the error in the sink.
constexpr size_t kRecordAlign = 8;
constexpr uint64_t kPaletteBytes = 1024;

// The record remembers its allocator so that cg_free needs nothing but the pointer.
Result<CgImage*> alloc_record(Allocator a) {
  CgImage* img = allocator_new<CgImage>(a);
  if (!img) return Error::OutOfMemory;
  img->allocator = a;
  return img;
}

// Fills in the pixel buffer (zeroed unless the caller writes every byte).
Error alloc_pixels(CgImage* img, uint64_t bytes, bool zeroed = true) {
  // An image with no area is valid and has no buffer: pixels stays as the new record left it, and
  // cg_free skips it.
  if (bytes == 0) return Error::None;
  void* p = allocator_alloc(img->allocator, bytes, kRecordAlign);
  if (!p) return Error::OutOfMemory;
  if (zeroed) std::memset(p, 0, bytes);
  img->pixels = static_cast<uint8_t*>(p);
  // The length is stored only once the buffer exists, since cg_free passes it back to the
  // allocator as the block size.
  img->pixels_len = bytes;
  return Error::None;
}

// Declared apart from its definition to carry the format attribute, which lets the compiler check
// the arguments from the sixth on against the format in the fifth.
void warn(LogConsole& c, const char* file, const char* fn, int line,
          const char* fmt, ...) __attribute__((format(printf, 5, 6)));

void warn(LogConsole& c, const char* file, const char* fn, int line,
          const char* fmt, ...) {
  // Without an error stream the warning is dropped, and callers still count it as reported.
  if (!c.err) return;
  std::fprintf(c.err, "*WARNING*(%s:%s:%d): ", file, fn, line);
  va_list args;
  va_start(args, fmt);
  std::vfprintf(c.err, fmt, args);
  va_end(args);
  std::fputc('\n', c.err);
}

// site is both the lookup key and the line number printed in the warning.
struct PngSiteText {
  uint16_t site;
  const char* function;
  const char* text;
};

constexpr PngSiteText kPngSites[] = {
    {80, "png_read_init", "png_create_read_struct failed"},
    {86, "png_read_init", "png_create_info_struct failed"},
    {91, "png_read_init", "Invalid PNG signature"},
    {109, "png_read_init", "png_get_IHDR failed"},
    {114, "png_read_init", "Unsupported PNG color type"},
    {180, "png_write", "png_create_write_struct failed"},
    {186, "png_write", "png_create_info_struct failed"},
    {191, "png_write", "png_init_io failed"},
    {198, "png_write", "png_write_header failed"},
    {214, "png_write", "png_write_image failed"},
    {221, "png_write", "png_write_end failed"},
};

constexpr const char* kAkb = "kz3/lib/cg/akb";
constexpr const char* kGxx = "kz3/lib/cg/g16_24_32";
constexpr const char* kGp4 = "kz3/lib/cg/gp4";
constexpr const char* kGcc = "kz3/lib/cg/gcc";

// Gives the same numbers as the png_write rows of kPngSites. A value outside the enumerators
// yields 0 instead of failing.
int stage_line(PngWriteStage s) {
  switch (s) {
    case PngWriteStage::CreateWriteStruct: return 180;
    case PngWriteStage::CreateInfoStruct: return 186;
    case PngWriteStage::WriteHeader: return 198;
    case PngWriteStage::WriteImage: return 214;
    case PngWriteStage::WriteEnd: return 221;
    case PngWriteStage::InitIo: return 191;
  }
  return 0;
}

}  // namespace

Result<CgImage*> cg_alloc(Allocator a, uint32_t width, uint32_t height) {
  // Widened before multiplying: 65536 x 65536 would be 0 in 32 bits and slip under the cap.
  const uint64_t n = uint64_t{width} * height;
  if (n >= kCgMaxPixels) return Error::DimensionOverflow;
  Result<CgImage*> r = alloc_record(a);
  if (!r.ok()) return r;
  // CgRef holds the record while the buffers are attached, so an early error return does not
  // strand it; release() then hands that reference to the caller.
  CgRef img = CgRef::adopt(r.value);
  if (Error e = alloc_pixels(img.get(), n * 4); e != Error::None) return e;
  img->width = width;
  img->height = height;
  // Records a depth of 24 although the buffer has four bytes per pixel; bpp does not give the
  // buffer layout.
  img->bpp = 24;
  return img.release();
}

// Indexed images are capped like direct ones: a picture of 2^30 indices
// would already be a gigabyte that no game file describes.
Result<CgImage*> cg_alloc_indexed(Allocator a, uint32_t width,
                                  uint32_t height) {
  const uint64_t n = uint64_t{width} * height;
  if (n >= kCgMaxPixels) return Error::DimensionOverflow;
  Result<CgImage*> r = alloc_record(a);
  if (!r.ok()) return r;
  CgRef img = CgRef::adopt(r.value);
  void* pal = allocator_alloc(a, kPaletteBytes, kRecordAlign);
  if (!pal) return Error::OutOfMemory;
  std::memset(pal, 0, kPaletteBytes);
  // The palette is attached to the record before the pixels are requested, so if that second
  // allocation fails the palette goes with the record.
  img->palette = static_cast<uint8_t*>(pal);
  img->palette_len = kPaletteBytes;
  if (Error e = alloc_pixels(img.get(), n); e != Error::None) return e;
  img->width = width;
  img->height = height;
  img->bpp = 8;
  return img.release();
}

// Unlike cg_alloc_indexed, this attaches no palette even when indexed is true; indexed only
// selects one byte per pixel instead of four. With zeroed false the caller must write every pixel
// byte, as the contents are otherwise indeterminate. Position, depth and the alpha flag are copied
// from the header unchecked against each other.
Result<CgImage*> cg_alloc_from_header(Allocator a, const CgHeader& h,
                                      bool indexed, bool zeroed) {
  const uint64_t n = uint64_t{h.width} * h.height;
  if (n >= kCgMaxPixels) return Error::DimensionOverflow;
  Result<CgImage*> r = alloc_record(a);
  if (!r.ok()) return r;
  CgRef img = CgRef::adopt(r.value);
  if (Error e = alloc_pixels(img.get(), indexed ? n : n * 4, zeroed); e != Error::None)
    return e;
  img->x = h.x;
  img->y = h.y;
  img->width = h.width;
  img->height = h.height;
  img->bpp = h.bpp;
  img->has_alpha = h.has_alpha;
  return img.release();
}

Error cg_free(CgImage* img) {
  if (!img) return Error::None;
  // A count of 0 means nobody holds a reference. Decrementing it would wrap to the maximum, so the
  // record is left untouched and the error returned.
  if (img->refcount == 0) return Error::UnownedImage;
  if (--img->refcount != 0) return Error::None;
  // Copied out because the allocator is stored inside the record that is about to be deleted.
  const Allocator a = img->allocator;
  if (img->pixels && img->pixels_len)
    allocator_free(a, img->pixels, img->pixels_len, kRecordAlign);
  if (img->palette && img->palette_len)
    allocator_free(a, img->palette, img->palette_len, kRecordAlign);
  allocator_delete(a, img);
  return Error::None;
}

Result<CgRef> CgRef::share() const {
  // Sharing an empty reference gives another empty one, not an error.
  if (!p_) return CgRef();
  if (p_->refcount == 0) return Error::UnownedImage;
  // One more increment would wrap the count to 0, making a held image look unowned.
  if (p_->refcount == UINT32_MAX) return Error::ReferenceOverflow;
  // The count is raised first because adopt takes over a reference that has already been counted.
  ++p_->refcount;
  return adopt(p_);
}

// Expects the extension without its dot, in any ASCII case: "PNG" matches "png", but ".png" is
// rejected by length. *out is written only on a match.
bool cg_type_from_extension(std::string_view ext, CgType* out) {
  if (ext.size() != 3) return false;
  char e[3];
  for (int i = 0; i < 3; ++i) {
    char c = ext[static_cast<size_t>(i)];
    e[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  static constexpr struct {
    char name[4];
    CgType type;
  } kTypes[] = {{"akb", CgType::Akb}, {"gp4", CgType::Gp4},
                {"gp8", CgType::Gp8}, {"g16", CgType::G16},
                {"g24", CgType::G24}, {"g32", CgType::G32},
                {"gcc", CgType::Gcc}, {"gpr", CgType::Gpr},
                {"gpx", CgType::Gpx}, {"png", CgType::Png},
                {"mmo", CgType::Mmo}};
  for (const auto& t : kTypes) {
    // Compares exactly three bytes because e has no terminating NUL.
    if (std::memcmp(t.name, e, 3) == 0) {
      *out = t.type;
      return true;
    }
  }
  return false;
}

// The g16_top_down flag affects G16 only; G24 and G32 always pass false. PNG is the one type
// decoded through the replaceable codec hooks, so it alone can fail for want of a decoder.
Result<CgDecodeResult> cg_decode(Allocator a, CgBytes data, CgType type,
                                 const ImageCodecHooks& codecs,
                                 const CgDiagHook& hook, bool g16_top_down) {
  switch (type) {
    case CgType::Akb: return akb_decode(a, data, hook);
    case CgType::Gp8: return gp8_decode(a, data, hook);
    case CgType::Gcc: return gcc_decode(a, data, hook);
    case CgType::Mmo: return mmo_decode(a, data, hook);
    case CgType::Gp4: return gp4_decode(a, data, hook);
    case CgType::Gpr: return gpr_decode(a, data, hook);
    case CgType::Gpx: return gpx_decode(a, data, hook);
    case CgType::G16: return gxx_decode(a, data, 16, g16_top_down, hook);
    case CgType::G24: return gxx_decode(a, data, 24, false, hook);
    case CgType::G32: return gxx_decode(a, data, 32, false, hook);
    case CgType::Png: {
      if (!codecs.decode) return Error::UnexpectedUnsupportedCg;
      Result<PngDecodeResult> r = codecs.decode(codecs.ctx, a, data, hook);
      if (!r.ok()) return r.error;
      CgDecodeResult out;
      // The image pointer moves into the common result along with the PNG counters; no reference
      // is added.
      out.image = r.value.image;
      out.details.png = {r.value.warnings, r.value.missing, r.value.padded};
      return out;
    }
  }
  // Reached only when type holds a value outside the enumerators, for example one cast from an
  // integer.
  return Error::InvalidCgType;
}

// Returns None when the message was printed or had no stream to go to. An error means the
// diagnostic itself was malformed, or came from the console's own print function.
Error cg_diag_report(const CgDiagnostic& d, LogConsole& c) {
  switch (d.kind) {
    case CgDiagKind::ZeroDimension:
      warn(c, kAkb, "akb_decode", 42, "CG dimension is 0: %dx%d",
           static_cast<int>(d.width), static_cast<int>(d.height));
      return Error::None;
    case CgDiagKind::AkbUnpackedSize:
      if (d.compressed)
        warn(c, kAkb, "akb_decode", 55,
             "Unexpected decompressed size: %u (expected %u)", d.actual,
             static_cast<uint32_t>(d.expected));
      else
        warn(c, kAkb, "akb_decode", 76,
             "Unexpected decoded size: %u (expected %u)", d.actual,
             static_cast<uint32_t>(d.expected));
      return Error::None;
    case CgDiagKind::Gp8PixelSize:
      warn(c, "kz3/lib/cg/gp8", "gp8_decode", 47,
           "Unexpected size for GP8 pixel data (expected %u; got %u)",
           static_cast<uint32_t>(d.expected), d.actual);
      return Error::None;
    case CgDiagKind::GxxPixelSize: {
      const char* fn = nullptr;
      int line = 0;
      // The depth picks the function name and line to print. Any other depth has no text, so it is
      // returned as an error before anything is printed.
      switch (d.depth) {
        case 16: fn = "bgr555_to_rgba"; line = 36; break;
        case 24: fn = "bgr_to_rgba"; line = 79; break;
        case 32: fn = "bgra_to_rgba"; line = 119; break;
        default: return Error::InvalidDiagnosticBitDepth;
      }
      warn(c, kGxx, fn, line, "Unexpected size for CG: expected %u; got %u",
           static_cast<uint32_t>(d.expected), d.actual);
      return Error::None;
    }
    case CgDiagKind::GxxDecodeBpp:
      return log_printf_loc_arg(c, "*ERROR*(%s:%s:%d): unsupported bpp: %u\n",
                                {kGxx, "gxx_decode", 174}, d.depth);
    case CgDiagKind::GxxWriteBpp:
      return log_printf_loc_arg(c, "*ERROR*(%s:%s:%d): unsupported bpp: %u\n",
                                {kGxx, "gxx_write", 208}, d.depth);
    case CgDiagKind::InvalidType:
      return log_printf_loc_arg(c, "*ERROR*(%s:%s:%d): invalid CG type: %d\n",
                                {"kz3/lib/cg/cg", "_cg_load", 39},
                                static_cast<uint32_t>(d.type));
    case CgDiagKind::DoubleFree:
      return log_printf_loc(c, "*ERROR*(%s:%s:%d): double-free of CG\n",
                            {"kz3/lib/cg/cg", "cg_free", 194});
    case CgDiagKind::Gp4ReadPastEnd:
      warn(c, kGp4, "bitstream_read_bit", 46,
           "Attempted to read past the end of the file");
      return Error::None;
    case CgDiagKind::Gp4InvalidRead:
      warn(c, kGp4, "cg_get_px", 82,
           "Attempted to read from invalid pixel index: %u,%u", d.x, d.y);
      return Error::None;
    case CgDiagKind::Gp4InvalidWrite:
      warn(c, kGp4, "cg_write_px", 73,
           "Attempted to write to invalid pixel index: %u,%u", d.x, d.y);
      return Error::None;
    case CgDiagKind::GccUnpackedSize:
      warn(c, kGcc, "lzss_unpack", 261,
           "unexpected unpacked size: %u (expected %u)", d.actual,
           static_cast<uint32_t>(d.expected));
      return Error::None;
    case CgDiagKind::GccBlockMismatch:
      // This message goes to the normal output stream, so it obeys output_disabled, which the
      // warnings do not consult.
      if (!c.output_disabled && c.out) {
        std::fputs("???\n", c.out);
        std::fflush(c.out);
      }
      return Error::None;
    case CgDiagKind::GccUnsupportedType:
      warn(c, kGcc, "gcc_decode", 343, "unsupported CGG image type");
      return Error::None;
    case CgDiagKind::GccAlphaWidth:
      warn(c, kGcc, "gcc_decode", 365, "alpha width is too small");
      return Error::None;
    case CgDiagKind::GccAlphaHeight:
      warn(c, kGcc, "gcc_decode", 367, "alpha height is too small");
      return Error::None;
    case CgDiagKind::PngSite:
      for (const PngSiteText& s : kPngSites) {
        if (s.site == d.site) {
          // The text is passed as an argument to "%s", so a percent sign in it could not be taken
          // as a format directive.
          warn(c, "kz3/lib/cg/png", s.function, s.site, "%s", s.text);
          return Error::None;
        }
      }
      return Error::DiagnosticArgumentOutOfRange;
    case CgDiagKind::PngMessage:
      // Checked before the stream, so overlong text is an error even with nowhere to print. The
      // limit also comes ahead of the cast to int, which printf needs for the precision; with that
      // precision the text needs no terminating NUL.
      if (d.text_len > kMaxPrintableText) return Error::DiagnosticTooLong;
      if (c.err)
        std::fprintf(c.err, "libpng %s: %.*s\n", d.is_error ? "error" : "warning",
                     static_cast<int>(d.text_len), d.text ? d.text : "");
      return Error::None;
    case CgDiagKind::Gp4PixelSummary:
      warn(c, kGp4, "gp4_decode", 150,
           "%llu further invalid pixel reads and %llu further invalid pixel "
           "writes not shown",
           static_cast<unsigned long long>(d.reads),
           static_cast<unsigned long long>(d.writes));
      return Error::None;
  }
  return Error::DiagnosticArgumentOutOfRange;
}

// Each case returns once it is handled. Leaving the switch with break means the text was too long,
// and the line after it records that in the sink.
void cg_diag_report_write(const WarningSink& sink, const CgWriteDiagnostic& d) {
  LogConsole* c = sink.console;
  // One null pointer covers both a missing console and a console without an error stream.
  FILE* err = c ? c->err : nullptr;
  switch (d.tag) {
    case 0: {
      static constexpr const char* kNames[] = {
          "AKB", "GP4", "GP8", nullptr, nullptr, nullptr,
          "GCC", "GPR", "GPX", nullptr, "MMO"};
      // The table is indexed by the numeric type. Its null gaps and numbers from 11 up both count
      // as unexpected: type 6 gives "GCC", while 3 sets the sticky error.
      const char* name = d.cg_type < 11 ? kNames[d.cg_type] : nullptr;
      if (!name) {
        warning_sink_set_sticky(sink, Error::UnexpectedUnsupportedCg);
        return;
      }
      if (err) std::fprintf(err, "%s write not supported", name);
      return;
    }
    case 1:
      if (d.text_len > kMaxPrintableText) break;
      if (err)
        std::fprintf(err, "*WARNING*(%s:%s:%d): Write failure: %.*s\n", kGxx,
                     d.site == 189 ? "write_u16" : "gxx_write", d.site,
                     static_cast<int>(d.text_len), d.text ? d.text : "");
      return;
    case 2: {
      if (!c) return;
      // A nested diagnostic goes through the ordinary report, and its error, which cannot be
      // returned from here, is kept in the sink.
      if (Error e = cg_diag_report(d.nested, *c); e != Error::None)
        warning_sink_set_sticky(sink, e);
      return;
    }
    case 3:
      if (d.text_len > kMaxPrintableText) break;
      if (err)
        std::fprintf(err, "libpng %s: %.*s\n", d.is_error ? "error" : "warning",
                     static_cast<int>(d.text_len), d.text ? d.text : "");
      return;
    case 4:
      if (d.text_len > kMaxPrintableText) break;
      if (err)
        std::fprintf(err, "*WARNING*(%s:%s:%d): %.*s\n", "kz3/lib/cg/png",
                     "png_write", stage_line(d.stage),
                     static_cast<int>(d.text_len), d.text ? d.text : "");
      return;
    default:
      warning_sink_set_sticky(sink, Error::DiagnosticArgumentOutOfRange);
      return;
  }
  warning_sink_set_sticky(sink, Error::DiagnosticTooLong);
}

}  // namespace kz3
