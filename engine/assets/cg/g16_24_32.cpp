// assets/cg/g16_24_32.cpp: the G16, G24 and G32 formats: an 8-byte header and
// LZSS-packed rows of 15-bit, BGR or BGRA pixels padded to four bytes,
// stored bottom first (G16 of some games top first).
#include <cstring>

#include "assets/cg/cg.h"
#include "core/lzss.h"

namespace kz3 {

// Turns one packed image into RGBA in a single pass. The four 16-bit words at the start give
// position and size, the rest is unpacked into padded rows, and each row is then converted by a
// loop for its depth. Each size check comes before the allocation it protects, and the image stays
// in a CgRef until the end, so a failure on the way frees it.
Result<CgDecodeResult> gxx_decode(Allocator a, CgBytes data, uint32_t depth,
                                  bool g16_top_down, const CgDiagHook& hook) {
  if (data.size() < 8) return Error::TruncatedInput;
  const uint8_t* f = data.data();
  auto le16 = [](const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); };
  const uint32_t x = le16(f), y = le16(f + 2), w = le16(f + 4), h = le16(f + 6);
  if (depth != 16 && depth != 24 && depth != 32) {
    CgDiagnostic d;
    d.kind = CgDiagKind::GxxDecodeBpp;
    d.depth = depth;
    cg_diag_emit(hook, d);
    return Error::UnsupportedBitDepth;
  }
  const size_t bytes_pp = depth / 8;
  // Rows are padded to a multiple of four bytes: at depth 24, a width of 5 gives 15 bytes, rounded
  // up to 16.
  const uint64_t stride = (uint64_t{bytes_pp} * w + 3) & ~uint64_t{3};
  if (stride * h > UINT32_MAX) return Error::DimensionOverflow;
  if (uint64_t{w} * h >= kCgMaxPixels) return Error::DimensionOverflow;
  size_t whole = 0;
  Result<OwnedBytes> u = lzss_decompress_sized(a, data.subspan(8), stride * h, &whole);
  if (!u.ok()) return u.error;
  // The row loop computes its addresses from stride and h alone, so only an exact size may pass.
  if (whole != stride * h) {
    CgDiagnostic d;
    d.kind = CgDiagKind::GxxPixelSize;
    d.expected = stride * h;
    d.actual = static_cast<uint32_t>(whole);
    d.depth = depth;
    cg_diag_emit(hook, d);
    return Error::UnexpectedPixelDataSize;
  }
  Result<CgImage*> r = cg_alloc_from_header(a, {x, y, w, h, depth, false}, false, false);
  if (!r.ok()) return r.error;
  CgRef img = CgRef::adopt(r.value);
  const bool top_down = depth == 16 && g16_top_down;
  for (uint32_t row = 0; row < h; ++row) {
    const uint8_t* s = u.value.data() + (top_down ? row : h - 1 - row) * stride;
    uint8_t* d = img->pixels + size_t{row} * w * 4;
    switch (depth) {
      case 16:
        for (uint32_t i = 0; i < w; ++i, s += 2, d += 4) {
          // Five bits per channel move to the top of a byte and the low three stay 0, so 0x7FFF
          // gives 248, 248, 248.
          const uint32_t v = s[0] | s[1] << 8;
          d[0] = static_cast<uint8_t>((v >> 7) & 0xF8);
          d[1] = static_cast<uint8_t>((v >> 2) & 0xF8);
          d[2] = static_cast<uint8_t>((v << 3) & 0xFF);
          d[3] = 255;
        }
        break;
      case 24:
        cg_bgr_row_to_rgba(s, d, w);
        break;
      default:
        for (uint32_t i = 0; i < w; ++i, s += 4, d += 4) {
          d[0] = s[2];
          d[1] = s[1];
          d[2] = s[0];
          d[3] = s[3];
        }
        break;
    }
  }
  CgDecodeResult out;
  out.image = img.release();
  return out;
}

}  // namespace kz3
