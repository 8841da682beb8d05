// assets/cg/akb.cpp: the AKB and MMO formats: LZSS-packed BGR(A) rows stored
// bottom first with byte-wise delta coding; MMO may carry a separately
// packed alpha plane.
#include <cstring>

#include "core/byte_order.h"
#include "assets/cg/cg.h"
#include "core/lzss.h"

namespace kz3 {

// Turns two packed image formats into RGBA images with four bytes per pixel, top row first. Both
// decoders check the rectangle in the header, unpack the colour data, allocate an image, fill it
// row by row and hand it to the caller in the result. They differ in where the deltas are undone:
// akb_decode does it in the output image, working down from the top row, while mmo_decode does it
// in the unpacked buffer before any pixel is converted. They share no state, and only akb_decode
// reports diagnostics through the hook.
Result<CgDecodeResult> akb_decode(Allocator a, CgBytes data,
                                  const CgDiagHook& hook) {
  if (data.size() < 32) return Error::TruncatedInput;
  const uint8_t* f = data.data();
  if (std::memcmp(f, "AKB ", 4) != 0) return Error::InvalidSignature;
  const uint32_t flags = load_le32(f + 8);
  const uint32_t x0 = load_le32(f + 16), y0 = load_le32(f + 20);
  const uint32_t x1 = load_le16(f + 24), y1 = load_le16(f + 28);
  // The subtractions below are unsigned, so a reversed rectangle would wrap to a huge size. Equal
  // corners pass here and are caught by the zero test.
  if (x1 < x0 || y1 < y0) return Error::InvalidRectangle;
  const uint32_t w = x1 - x0, h = y1 - y0;
  if (w == 0 || h == 0) {
    CgDiagnostic d;
    d.kind = CgDiagKind::ZeroDimension;
    d.width = w;
    d.height = h;
    cg_diag_emit(hook, d);
    return Error::ZeroDimensions;
  }
  if (uint64_t{w} * h >= kCgMaxPixels) return Error::DimensionOverflow;
  const bool three = (flags & (1u << 30)) != 0;
  const size_t b = three ? 3 : 4;
  const uint64_t need = uint64_t{w} * h * b;
  size_t whole = 0;
  Result<OwnedBytes> u = lzss_decompress_sized(a, data.subspan(32), need, &whole);
  if (!u.ok()) return u.error;
  // The row loop reads exactly need bytes, so shorter output must stop here. A longer result is
  // accepted.
  if (whole < need) {
    CgDiagnostic d;
    d.kind = CgDiagKind::AkbUnpackedSize;
    d.expected = need;
    d.actual = static_cast<uint32_t>(whole);
    d.compressed = three;
    cg_diag_emit(hook, d);
    return Error::UnexpectedPixelDataSize;
  }
  // The buffer is left unzeroed because the loop below writes every byte of a row before that row
  // is read.
  Result<CgImage*> r = cg_alloc_from_header(a, {x0, y0, w, h, 0, false}, false, false);
  if (!r.ok()) return r.error;
  CgRef img = CgRef::adopt(r.value);
  const size_t src_stride = size_t{w} * b, dst_stride = size_t{w} * 4;
  const uint8_t* src = u.value.data();
  // Row 0 adds each finished pixel to its right neighbour; every later row
  // adds the finished row above, byte by byte. Three-byte pixels keep alpha
  // 255, and their later rows are added as they are converted.
  for (uint32_t row = 0; row < h; ++row) {
    // Flips the picture: with h = 3, output rows 0, 1 and 2 read source rows 2, 1 and 0. Rows must
    // be done in ascending order, since each one reads the finished row above.
    const uint8_t* s = src + size_t{h - 1 - row} * src_stride;
    uint8_t* d = img->pixels + size_t{row} * dst_stride;
    if (three && row > 0) {
      cg_bgr_row_add_rgba(s, d - dst_stride, d, w);
      continue;
    }
    if (three) {
      cg_bgr_row_to_rgba(s, d, w);
    } else {
      for (uint32_t x = 0; x < w; ++x, s += 4) {
        uint8_t* p = d + size_t{x} * 4;
        p[0] = s[2];
        p[1] = s[1];
        p[2] = s[0];
        p[3] = s[3];
      }
    }
    if (row == 0) {
      // The first pixel is literal. Sums wrap modulo 256, so a delta of 10 after 250 gives 4.
      for (size_t i = 4; i < dst_stride; ++i)
        if (!three || (i & 3) != 3) d[i] = static_cast<uint8_t>(d[i] + d[i - 4]);
    } else {
      const uint8_t* up = d - dst_stride;
      for (size_t i = 0; i < dst_stride; ++i) d[i] = static_cast<uint8_t>(d[i] + up[i]);
    }
  }
  CgDecodeResult out;
  out.image = img.release();
  return out;
}

Result<CgDecodeResult> mmo_decode(Allocator a, CgBytes data,
                                  const CgDiagHook&) {
  if (data.size() < 40) return Error::TruncatedInput;
  const uint8_t* f = data.data();
  const uint32_t x0 = load_le32(f + 4), y0 = load_le32(f + 8);
  const uint32_t x1 = load_le32(f + 12), y1 = load_le32(f + 16);
  const uint32_t ax0 = load_le32(f + 20), ay0 = load_le32(f + 24);
  const uint32_t ax1 = load_le32(f + 28), ay1 = load_le32(f + 32);
  const uint64_t s = load_le32(f + 36);
  if (x1 < x0 || y1 < y0) return Error::InvalidRectangle;
  const uint32_t w = x1 - x0, h = y1 - y0;
  if (w == 0 || h == 0) return Error::ZeroDimensions;

  CgBytes color, alpha;
  uint32_t bpp = 24;
  bool has_alpha = false;
  // s is the packed colour length. With 100 bytes of data, s = 50 leaves 10 bytes of alpha and s =
  // 60 leaves none; s = 0 or s = 61 makes all 60 bytes after the header colour. s is 64 bits wide,
  // so 40 + s cannot wrap.
  if (s == 0 || 40 + s > data.size()) {
    color = data.subspan(40);
  } else if (40 + s == data.size()) {
    color = data.subspan(40, s);
  } else {
    color = data.subspan(40, s);
    alpha = data.subspan(40 + s);
    bpp = 32;
    has_alpha = true;
  }
  const uint64_t n = uint64_t{w} * h;
  if (n >= kCgMaxPixels) return Error::DimensionOverflow;
  Result<OwnedBytes> u = lzss_decompress_sized(a, color, n * 3, nullptr);
  if (!u.ok()) return u.error;
  if (u.value.size() < n * 3) return Error::UnexpectedPixelDataSize;

  uint8_t* up = u.value.data();
  const size_t stride = size_t{w} * 3;
  // The deltas run in stored order, so the first stored row is the base. It ends up at the bottom
  // of the image, whereas the base row of an AKB is the top one.
  for (size_t i = 3; i < stride; ++i) up[i] = static_cast<uint8_t>(up[i] + up[i - 3]);
  for (uint32_t row = 1; row < h; ++row) {
    uint8_t* cur = up + size_t{row} * stride;
    const uint8_t* prev = cur - stride;
    for (size_t i = 0; i < stride; ++i) cur[i] = static_cast<uint8_t>(cur[i] + prev[i]);
  }

  OwnedBytes plane;
  // Only the area of the alpha rectangle is compared, not its shape or position. On a mismatch, or
  // when the plane unpacks short, plane stays empty and the alpha from the colour conversion is
  // kept; a failed unpack ends the decode.
  if (has_alpha && ax1 >= ax0 && ay1 >= ay0 &&
      uint64_t{ax1 - ax0} * (ay1 - ay0) == n) {
    Result<OwnedBytes> ar = lzss_decompress_sized(a, alpha, n, nullptr);
    if (!ar.ok()) return ar.error;
    if (ar.value.size() >= n) plane = std::move(ar.value);
  }

  Result<CgImage*> r =
      cg_alloc_from_header(a, {x0, y0, w, h, bpp, has_alpha}, false, false);
  if (!r.ok()) return r.error;
  CgRef img = CgRef::adopt(r.value);
  for (uint32_t row = 0; row < h; ++row) {
    // Colour and alpha are both flipped here with the same source row, which keeps them aligned.
    const size_t srow = h - 1 - row;
    const uint8_t* sp = up + srow * stride;
    const uint8_t* ap = plane.data() ? plane.data() + srow * w : nullptr;
    uint8_t* d = img->pixels + size_t{row} * w * 4;
    cg_bgr_row_to_rgba(sp, d, w);
    if (ap)
      for (uint32_t x = 0; x < w; ++x) d[size_t{x} * 4 + 3] = ap[x];
  }
  CgDecodeResult out;
  out.image = img.release();
  return out;
}

}  // namespace kz3
