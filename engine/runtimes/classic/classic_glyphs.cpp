// classic_glyphs.cpp: two drawings into the classic planes from outside the
// dialects: TrueType glyphs, one character at a time, made one-colour by an
// alpha threshold; and fenwin's BMP pictures (4 or 8 bits, plain or 8-bit
// run-length), which never write outside their width x height and never
// read outside their bytes.
#include <SDL_surface.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cstring>

#include "core/byte_order.h"
#include "runtimes/classic/classic_hooks.h"

namespace kz3 {
namespace {

// Text and pictures take separate paths here. A character becomes UTF-8, then an SDL_ttf surface,
// and an alpha test writes one colour value per inked pixel straight into the plane. For a
// picture, bmp_read_info checks the header and fills a BmpInfo, then classic_decode_bmp builds the
// palette and settles where the pixels start. Only after that may a row decoder run, because the
// decoders trust those fields; they fill a zeroed width x rows buffer, which classic_put_image
// then draws.
constexpr uint8_t kGlyphAlphaMin = 95;  // above it a pixel is ink
constexpr int64_t kBmpScreenWidth = 640;
constexpr int64_t kBmpScreenHeight = 480;
constexpr int64_t kBmpSideMax = 4096;

// Returns the byte count, or 0 for a value UTF-8 cannot carry (a surrogate, or above 0x10FFFF). No
// terminator is written, so the caller must pass a zeroed buffer. U+3042 gives E3 81 82.
size_t glyph_utf8(uint32_t cp, char (&out)[5]) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | cp >> 6);
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | cp >> 12);
    out[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  if (cp > 0x10FFFF) return 0;
  out[0] = static_cast<char>(0xF0 | cp >> 18);
  out[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
  out[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// --- BMP -----------------------------------------------------------------------------

struct BmpInfo {
  size_t info = 0;         // where the info header starts
  uint64_t header = 0;     // its size
  // Sizes are 32-bit in the data but held in 64, so negating the lowest height or summing offsets
  // cannot overflow.
  int64_t width = 0;
  int64_t height = 0;      // negative: top-down
  uint32_t bits = 0;
  uint32_t compression = 0;
  uint64_t pixels = 0;     // where the pixels start
  bool pixels_follow = false;  // a bare info header: pixels after the table
};

bool bmp_read_info(std::span<const uint8_t> b, BmpInfo& i) {
  if (b.size() < 40) return false;
  // A leading 40 is the info header's own size, so there is no file header and no stored pixel
  // offset; classic_decode_bmp works the offset out once it knows the colour count.
  if (load_le32(b.data()) == 40) {
    i.info = 0;
    i.pixels_follow = true;
  } else {
    if (b[0] != 'B' || b[1] != 'M') return false;
    // 54 bytes is the 14-byte file header plus a 40-byte info header. In a shorter "BM" block the
    // letters themselves are read as the header size, at least 0x4D42, which the last check
    // refuses.
    if (b.size() > 53) {
      i.info = 14;
      i.pixels = load_le32(b.data() + 10);
    } else {
      i.info = 0;
      i.pixels_follow = true;
    }
  }
  const uint8_t* h = b.data() + i.info;
  if (b.size() - i.info < 40) return false;
  i.header = load_le32(h);
  i.width = static_cast<int32_t>(load_le32(h + 4));
  i.height = static_cast<int32_t>(load_le32(h + 8));
  i.bits = load_le16(h + 14);
  i.compression = load_le32(h + 16);
  const int64_t rows = i.height < 0 ? -i.height : i.height;
  return i.header >= 40 && i.header <= b.size() - i.info && i.width >= 1 &&
         i.width <= kBmpSideMax && i.height != 0 && rows <= kBmpSideMax &&
         (i.bits == 4 || i.bits == 8) && (i.compression == 0 || i.compression == 1);
}

// Plain rows, padded to four bytes; what the data does not hold stays 0.
void bmp_plain(std::span<const uint8_t> b, const BmpInfo& i, uint8_t* out, int64_t rows) {
  // Rounds a row up to whole 32-bit words: 5 pixels at 4 bits are 20 bits, so 4 bytes; at 8 bits
  // they are 40 bits, so 8 bytes.
  const uint64_t stride = (static_cast<uint64_t>(i.width) * i.bits + 31) / 32 * 4;
  for (int64_t r = 0; r < rows; ++r) {
    const uint64_t at = i.pixels + static_cast<uint64_t>(r) * stride;
    // Must come before the subtraction below, which would wrap for a row that starts past the end.
    if (at >= b.size()) break;
    const uint64_t have = std::min<uint64_t>(stride, b.size() - at);
    const uint8_t* src = b.data() + at;
    // A positive height means the rows are stored bottom first, so row 0 of the data lands on the
    // last output row.
    uint8_t* dst = out + (i.height > 0 ? rows - 1 - r : r) * i.width;
    if (i.bits == 8) {
      std::memcpy(dst, src, static_cast<size_t>(std::min<uint64_t>(have, i.width)));
    } else {
      // Two pixels a byte, high half first; an odd width leaves the last low half unused.
      const uint64_t n = std::min<uint64_t>(have * 2, i.width);
      for (uint64_t x = 0; x < n; ++x)
        dst[x] = static_cast<uint8_t>(x & 1 ? src[x / 2] & 0x0F : src[x / 2] >> 4);
    }
  }
}

// 8-bit run-length codes; writes only inside width x rows.
void bmp_rle(std::span<const uint8_t> b, const BmpInfo& i, uint8_t* out, int64_t rows) {
  const int64_t w = i.width;
  const auto row = [&](int64_t y) { return out + (i.height > 0 ? rows - 1 - y : y) * w; };
  const uint8_t* p = b.data() + i.pixels;
  const uint8_t* const end = b.data() + b.size();
  int64_t x = 0, y = 0;
  // Every code is at least two bytes, and y must stay below rows for row(y) to lie inside the
  // buffer.
  while (end - p >= 2 && y < rows) {
    const uint8_t count = p[0], value = p[1];
    p += 2;
    if (count > 0) {
      // A run stops at the line's end.
      const int64_t n = std::min<int64_t>(count, w - x);
      if (n > 0) {
        std::memset(row(y) + x, value, static_cast<size_t>(n));
        x += n;
      }
      continue;
    }
    if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      return;
    } else if (value == 2) {
      if (end - p < 2) return;
      x += p[0];
      y += p[1];
      p += 2;
      // Moved past the last row: nothing more can be written.
      if (y >= rows) return;
    } else {
      // The bytes consumed and the pixels written are limited separately: p advances by the whole
      // literal even when the row cuts it short, or the next code would be read from pixel data.
      const int64_t have = std::min<int64_t>(value, end - p);
      const int64_t n = std::min<int64_t>(have, w - x);
      if (n > 0) {
        std::memcpy(row(y) + x, p, static_cast<size_t>(n));
        x += n;
      }
      p += have;
      // Literals are padded to an even length: 3 pixels take 4 bytes.
      if ((value & 1) && p < end) ++p;
    }
  }
}

}  // namespace

void classic_draw_text(ClassicHost* h, ClassicPlanes& planes, uint32_t plane, int64_t x,
                       int64_t y, uint32_t code_point, bool wide, uint8_t colour) {
  if (!h || plane >= kClassicPlaneCount || !planes.planes[plane]) return;
  const uint32_t cp = code_point & 0x1FFFFF;
  TTF_Font* primary = h->fonts.primary;
  TTF_Font* secondary = h->fonts.secondary;
  TTF_Font* font = nullptr;
  int32_t baseline = 0;
  if (primary && TTF_GlyphIsProvided32(primary, cp)) {
    font = primary;
    baseline = h->fonts.primary_baseline;
  } else if (secondary && (!primary || TTF_GlyphIsProvided32(secondary, cp))) {
    font = secondary;
    baseline = h->fonts.secondary_baseline;
  }
  if (!font) return;
  char utf8[5] = {};
  if (glyph_utf8(cp, utf8) == 0) return;
  SDL_Surface* s = TTF_RenderUTF8_Blended(font, utf8, SDL_Color{255, 255, 255, 255});
  if (!s) return;
  const int64_t size = h->fonts.point_size;
  const int64_t cell = wide ? size : std::max<int64_t>(1, size / 2);
  // Skips rows above the baseline offset, but not so many that fewer than `size` remain when the
  // surface is tall enough: height 24, size 16 and baseline 10 give top 8.
  const int64_t top = std::clamp<int64_t>(baseline, 0, std::max<int64_t>(0, s->h - size));
  const int64_t rows = std::min<int64_t>(s->h - top, size);
  const int64_t columns = std::min<int64_t>(s->w, cell);
  // Plane rows are 640 bytes apart whatever the planes' width, so a wider limit would spill into
  // the next row.
  const int64_t width = std::min<int64_t>(planes.width, 640);
  const int64_t height = classic_planes_last_line(planes) + 1;
  const uint8_t ink = planes.full_colour ? colour : static_cast<uint8_t>(colour & 0x0F);
  uint8_t* dst = planes.planes[plane];
  if (SDL_LockSurface(s) == 0) {
    for (int64_t r = 0; r < rows; ++r) {
      const int64_t py = y + r;
      if (py < 0 || py >= height) continue;
      const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) +
                                                          (top + r) * s->pitch);
      for (int64_t c = 0; c < columns; ++c) {
        const int64_t px = x + c;
        if (px < 0 || px >= width) continue;
        if ((row[c] >> 24) > kGlyphAlphaMin) dst[py * 640 + px] = ink;
      }
    }
    SDL_UnlockSurface(s);
  }
  if (plane == 0) planes.changed = 1;
  SDL_FreeSurface(s);
}

Error classic_decode_bmp(ClassicHost*, const ClassicImageRequest& r, ClassicImageResult* out) {
  *out = ClassicImageResult{};
  const std::span<const uint8_t> b = r.bytes;
  BmpInfo i;
  // A picture that cannot be drawn is not an error: the result stays all zero and the caller gets
  // None.
  if (!r.planes || !bmp_read_info(b, i)) return Error::None;
  const uint8_t* h = b.data() + i.info;
  const int64_t rows = i.height < 0 ? -i.height : i.height;
  // The info header's two resolution fields are read as the picture's screen position.
  const int64_t rx = static_cast<int32_t>(load_le32(h + 24));
  const int64_t ry = static_cast<int32_t>(load_le32(h + 28));
  int64_t x = rx, y = ry;
  // A position that does not fit the whole picture on the screen is dropped for both axes: x 500
  // with width 200 reaches 700, so it is drawn at 0, 0.
  if (rx < 0 || ry < 0 || rx + i.width > kBmpScreenWidth || ry + rows > kBmpScreenHeight)
    x = y = 0;
  const uint32_t used = load_le32(h + 32);
  // Zero means a full table, 16 or 256 entries by depth; the cap of 256 keeps the copy inside the
  // 1024-byte palette.
  const uint64_t count = used != 0 ? std::min<uint32_t>(used, 256) : 1u << i.bits;
  const uint64_t table = i.info + i.header;
  if (table + 4 * count > b.size()) return Error::None;
  uint8_t palette[1024];
  // Entries the picture's table does not supply keep the default colours.
  std::memcpy(palette, kClassicDefaultPalette256.data(), sizeof palette);
  for (uint64_t k = 0; k < count; ++k) {
    // Table entries are stored blue, green, red; the palette wants red first.
    const uint8_t* e = b.data() + table + 4 * k;
    palette[4 * k] = e[2];
    palette[4 * k + 1] = e[1];
    palette[4 * k + 2] = e[0];
    palette[4 * k + 3] = 255;
  }
  if (i.pixels_follow) i.pixels = table + 4 * count;
  // bmp_rle forms its read pointer from this offset unchecked, so it must lie inside the data.
  if (i.pixels >= b.size()) return Error::None;
  Result<OwnedBytes> pixels = OwnedBytes::make(r.allocator, static_cast<size_t>(i.width * rows));
  if (!pixels.ok()) return Error::None;
  // Both decoders leave pixels unwritten for short data, and the run-length one for skipped
  // pixels; these must read as colour 0.
  std::memset(pixels.value.data(), 0, pixels.value.size());
  if (i.compression == 0)
    bmp_plain(b, i, pixels.value.data(), rows);
  else
    bmp_rle(b, i, pixels.value.data(), rows);
  classic_put_image(*r.planes, r.plane, x, y, static_cast<uint32_t>(i.width),
                    static_cast<uint32_t>(rows), pixels.value.bytes(),
                    std::span<const uint8_t, 1024>(palette), r.take_palette != 0);
  *out = {static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(i.width),
          static_cast<uint16_t>(rows), 1, Error::None};
  return Error::None;
}

}  // namespace kz3
