// assets/cg/gp8.cpp: the GP8 format: a 256-entry palette and LZSS-packed 8-bit
// indices, rows padded to four bytes and stored bottom first.
#include <cstring>

#include "assets/cg/cg.h"
#include "core/lzss.h"

namespace kz3 {

Result<CgDecodeResult> gp8_decode(Allocator a, CgBytes data,
                                  const CgDiagHook& hook) {
  constexpr size_t kHeader = 8, kPalette = 1024;
  if (data.size() < kHeader + kPalette) return Error::TruncatedInput;
  const uint8_t* f = data.data();
  auto le16 = [](const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); };
  const uint32_t x = le16(f), y = le16(f + 2), w = le16(f + 4), h = le16(f + 6);
  // Rows are stored padded to four bytes: w = 5 gives (5 + 3) & ~3 = 8, so three bytes of each
  // stored row are padding.
  const size_t stride = (size_t{w} + 3) & ~size_t{3};
  const uint64_t expected = uint64_t{stride} * h;
  size_t whole = 0;
  Result<OwnedBytes> u =
      lzss_decompress_sized(a, data.subspan(kHeader + kPalette), expected, &whole);
  if (!u.ok()) return u.error;
  CgSizeDetails det;
  // Too few bytes is fatal, because the row copy below would run past the data. A surplus is
  // reported through the hook and recorded in det, and decoding goes on.
  if (whole != expected) {
    CgDiagnostic d;
    d.kind = CgDiagKind::Gp8PixelSize;
    d.expected = expected;
    d.actual = static_cast<uint32_t>(whole);
    cg_diag_emit(hook, d);
    det = {expected, whole, true};
    if (whole < expected) return Error::UnexpectedPixelDataSize;
  }
  Result<CgImage*> r = cg_alloc_from_header(a, {x, y, w, h, 8, false}, true, false);
  if (!r.ok()) return r.error;
  CgRef img = CgRef::adopt(r.value);
  void* pal = allocator_alloc(a, kPalette, 8);
  if (!pal) return Error::OutOfMemory;
  std::memcpy(pal, f + kHeader, kPalette);
  img->palette = static_cast<uint8_t*>(pal);
  img->palette_len = kPalette;
  // Flips the rows and drops their padding: with h = 3, image row 0 comes from stored row 2. The
  // test on w skips the loop for a zero-width image.
  for (uint32_t row = 0; row < h && w; ++row)
    std::memcpy(img->pixels + size_t{row} * w,
                u.value.data() + size_t{h - 1 - row} * stride, w);
  CgDecodeResult out;
  out.image = img.release();
  out.details.size = det;
  return out;
}

}  // namespace kz3
