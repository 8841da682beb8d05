// classic_planes.cpp: the classic graphics planes and their primitives. Each
// primitive first works out, in 64-bit arithmetic, the range of lines and
// pixels that both its source and its destination hold, and then touches
// only that range: a rectangle past the plane draws nothing and a negative
// start never wraps. Keyed copies select their rows through px_keyed_rows.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/byte_order.h"
#include "core/pixel_rows.h"
#include "gfx/gfx.h"
#include "runtimes/classic/graphics/classic_records.h"

namespace kz3 {
namespace {

constexpr int64_t kPlanesRowBytes = 640;

uint8_t* planes_plane(ClassicPlanes& p, uint32_t plane) {
  return plane < kClassicPlaneCount ? p.planes[plane] : nullptr;
}

int64_t planes_min(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t planes_max(int64_t a, int64_t b) { return a > b ? a : b; }

// Rectangle arithmetic is exact: 8 x a column and x1 - x0 + 1 of 64-bit
// coordinates do not fit 64 bits. Coordinates within +-2^40 (any a script
// can reach through its 16-bit values) take the same steps in 64 bits.
using PlanesWide = __int128;
constexpr int64_t kPlanesNarrow = int64_t{1} << 40;

bool planes_narrow(std::initializer_list<int64_t> values) {
  for (int64_t v : values)
    if (v <= -kPlanesNarrow || v >= kPlanesNarrow) return false;
  return true;
}

// The first and last k (inclusive) in 0..count - 1 for which both a + k and
// b + k lie in 0..limit - 1; empty when first > last. Both ends, when the
// span is not empty, are below 2^63, and so are a + k and b + k.
struct PlanesSpan {
  int64_t first = 0;
  int64_t last = -1;
};
template <class T = PlanesWide>
PlanesSpan planes_span(T a, T b, T count, int64_t limit) {
  T first = 0;
  if (-a > first) first = -a;
  if (-b > first) first = -b;
  T last = count - 1;
  if (limit - 1 - a < last) last = limit - 1 - a;
  if (limit - 1 - b < last) last = limit - 1 - b;
  if (first > last) return {};
  return {static_cast<int64_t>(first), static_cast<int64_t>(last)};
}

template <class T = PlanesWide>
T planes_count(int64_t lo, int64_t hi) {
  return hi < lo ? 0 : T{hi} - lo + 1;
}

// Clips a rectangle to the screen: 0 <= x <= width - 1, 0 <= y <= last line.
bool planes_clip(const ClassicPlanes& p, int64_t& x0, int64_t& y0, int64_t& x1, int64_t& y1) {
  x0 = planes_max(x0, 0);
  y0 = planes_max(y0, 0);
  x1 = planes_min(x1, int64_t{p.width} - 1);
  y1 = planes_min(y1, classic_planes_last_line(p));
  // A width above the row length never reaches outside the buffer.
  x1 = planes_min(x1, kPlanesRowBytes - 1);
  y1 = planes_min(y1, int64_t{kClassicPlaneRows} - 1);
  return x0 <= x1 && y0 <= y1;
}

void planes_mark(ClassicPlanes& p, uint32_t plane) {
  if (plane == 0) p.changed = 1;
}

// The shared copy of the column and pixel copies: a rectangle of w pixels
// and h lines from (sx, sy) of one plane to (dx, dy) of another, lines
// limited to `line_limit`, pixels to the screen width.
template <class T>
void planes_copy(ClassicPlanes& p, T sx, T sy, T w, T h, uint32_t source, T dx, T dy,
                 uint32_t destination, bool keyed, int64_t line_limit) {
  uint8_t* src = planes_plane(p, source);
  uint8_t* dst = planes_plane(p, destination);
  if (!src || !dst) return;
  planes_mark(p, destination);
  const PlanesSpan lines = planes_span(sy, dy, h, planes_min(line_limit, kClassicPlaneRows));
  const PlanesSpan pixels = planes_span(sx, dx, w, planes_min(p.width, kPlanesRowBytes));
  if (lines.first > lines.last || pixels.first > pixels.last) return;
  const size_t n = static_cast<size_t>(pixels.last - pixels.first + 1);
  const size_t count = static_cast<size_t>(lines.last - lines.first + 1);
  const uint8_t* s = src + static_cast<int64_t>(sy + lines.first) * kPlanesRowBytes +
                     static_cast<int64_t>(sx + pixels.first);
  uint8_t* d = dst + static_cast<int64_t>(dy + lines.first) * kPlanesRowBytes +
               static_cast<int64_t>(dx + pixels.first);
  if (!keyed) {
    // Within one line memmove gives what a copy byte by byte in the
    // stated direction gives; different lines never overlap.
    for (size_t i = 0; i < count; ++i, s += kPlanesRowBytes, d += kPlanesRowBytes)
      std::memmove(d, s, n);
    return;
  }
  if (source != destination || sy != dy) {
    px_keyed_rows(d, s, n, count, kPlanesRowBytes, p.key_colour);
    return;
  }
  // Each line onto itself: the copy in its stated direction never reads a
  // byte it has written, so each line is the select over a copy of its
  // source. Onto the same pixels nothing changes.
  if (s == d) return;
  uint8_t line[kPlanesRowBytes];
  for (size_t i = 0; i < count; ++i, s += kPlanesRowBytes, d += kPlanesRowBytes) {
    std::memcpy(line, s, n);
    px_keyed_rows(d, line, n, 1, 0, p.key_colour);
  }
}

}  // namespace


Error classic_planes_init(ClassicPlanes& p, Allocator a) {
  p = ClassicPlanes{};
  p.allocator = a;
  for (uint8_t*& plane : p.planes) {
    plane = static_cast<uint8_t*>(allocator_alloc_cleared(a, kClassicPlaneBytes, 8));
    if (!plane) {
      classic_free_buffers(p);
      return Error::OutOfMemory;
    }
  }
  for (uint32_t i = 0; i < 16; ++i) p.palette16[i] = kClassicStartPalette[i % 8];
  std::memcpy(p.palette256, kClassicDefaultPalette256.data(), sizeof p.palette256);
  return Error::None;
}

void classic_free_buffers(ClassicPlanes& p) {
  for (uint8_t*& plane : p.planes) {
    if (plane) {
      std::memset(plane, 0xAA, kClassicPlaneBytes);
      allocator_free(p.allocator, plane, kClassicPlaneBytes, 8);
    }
    plane = nullptr;
  }
}

void classic_planes_view(const ClassicPlanes& p, GfxClassicMachine& m) {
  m.pixels = p.planes[0];
  m.pixels_len = p.planes[0] ? kClassicPlaneBytes : 0;
  m.width = p.width;
  m.height = p.height;
  std::memcpy(m.palette16, p.palette16, sizeof m.palette16);
  std::memcpy(m.palette256, p.palette256, sizeof m.palette256);
  m.brightness = p.brightness;
  m.colour_mode = p.full_colour;
  m.scale_512 = p.line_480;
  m.line_double = p.line_double;
}

int64_t classic_planes_last_line(const ClassicPlanes& p) {
  return p.line_480 ? int64_t{kClassicTallLines} - 1 : int64_t{p.height} - 1;
}

void classic_plane_fill_rect(ClassicPlanes& p, uint32_t plane, int64_t x0, int64_t y0, int64_t x1,
                             int64_t y1, uint8_t colour) {
  uint8_t* dst = planes_plane(p, plane);
  if (!dst || !planes_clip(p, x0, y0, x1, y1)) return;
  const uint8_t v = p.full_colour ? colour : static_cast<uint8_t>(colour & 0x0F);
  const size_t n = static_cast<size_t>(x1 - x0 + 1);
  for (int64_t y = y0; y <= y1; ++y) std::memset(dst + y * kPlanesRowBytes + x0, v, n);
  planes_mark(p, plane);
}

void classic_plane_xor_rect(ClassicPlanes& p, uint32_t plane, int64_t x0, int64_t y0, int64_t x1,
                            int64_t y1, uint8_t value) {
  uint8_t* dst = planes_plane(p, plane);
  if (!dst || !planes_clip(p, x0, y0, x1, y1)) return;
  for (int64_t y = y0; y <= y1; ++y) {
    uint8_t* row = dst + y * kPlanesRowBytes;
    for (int64_t x = x0; x <= x1; ++x) row[x] ^= value;
  }
  planes_mark(p, plane);
}

void classic_plane_copy_region(ClassicPlanes& p, uint32_t plane, const ClassicImage& image) {
  uint8_t* dst = planes_plane(p, plane);
  const uint64_t w = image.width;
  const uint64_t h = image.height;
  if (!dst || w == 0 || h == 0) return;
  planes_mark(p, plane);
  const uint64_t width = planes_min(p.width, kPlanesRowBytes);
  const uint64_t n = image.x < width ? planes_min(w, width - image.x) : 0;
  const std::span<const uint8_t> src = image.pixels.bytes();
  for (uint64_t i = 0; i < h && image.y + i < kClassicPlaneRows; ++i) {
    // A picture whose buffer is shorter than its size draws what it holds.
    if (i * w >= src.size()) break;
    const uint64_t take = planes_min(n, src.size() - i * w);
    uint8_t* row = dst + (image.y + i) * kPlanesRowBytes + image.x;
    const uint8_t* from = src.data() + i * w;
    for (uint64_t j = 0; j < take; ++j) row[j] = from[j] & 0x0F;
  }
}

void classic_plane_swap_rect(ClassicPlanes& p, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                             uint32_t source, int64_t dx, int64_t dy, uint32_t destination) {
  uint8_t* a = planes_plane(p, source);
  uint8_t* b = planes_plane(p, destination);
  if (!a || !b || x1 < x0 || y1 < y0) return;
  if (source == 0 || destination == 0) p.changed = 1;
  const PlanesWide sx = PlanesWide{x0} * 8;
  const PlanesWide tx = PlanesWide{dx} * 8;
  const PlanesSpan lines = planes_span<PlanesWide>(y0, dy, planes_count(y0, y1), kClassicPlaneRows);
  const PlanesSpan pixels =
      planes_span(sx, tx, planes_count(x0, x1) * 8, planes_min(p.width, kPlanesRowBytes));
  if (lines.first > lines.last || pixels.first > pixels.last) return;
  const auto s0 = static_cast<int64_t>(sx + pixels.first);
  const auto t0 = static_cast<int64_t>(tx + pixels.first);
  const int64_t n = pixels.last - pixels.first + 1;
  // Byte by byte, lines top to bottom and pixels left to right: a swap of
  // a rectangle with an overlapping one of the same plane depends on it.
  for (int64_t i = lines.first; i <= lines.last; ++i) {
    uint8_t* s = a + static_cast<int64_t>(y0 + PlanesWide{i}) * kPlanesRowBytes + s0;
    uint8_t* d = b + static_cast<int64_t>(dy + PlanesWide{i}) * kPlanesRowBytes + t0;
    for (int64_t j = 0; j < n; ++j) std::swap(s[j], d[j]);
  }
}

void classic_plane_blit(ClassicPlanes& p, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                        uint32_t source, int64_t dx, int64_t dy, uint32_t destination, bool keyed) {
  if (source >= kClassicPlaneCount || destination >= kClassicPlaneCount || x1 < x0 || y1 < y0)
    return;
  if (planes_narrow({x0, y0, x1, y1, dx, dy})) {
    planes_copy<int64_t>(p, x0 * 8, y0, planes_count<int64_t>(x0, x1) * 8,
                         planes_count<int64_t>(y0, y1), source, dx * 8, dy, destination, keyed,
                         kClassicPlaneRows);
    return;
  }
  planes_copy<PlanesWide>(p, PlanesWide{x0} * 8, y0, planes_count(x0, x1) * 8,
                          planes_count(y0, y1), source, PlanesWide{dx} * 8, dy, destination, keyed,
                          kClassicPlaneRows);
}

void classic_plane_copy_keyed(ClassicPlanes& p, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                              uint32_t source, int64_t dx, int64_t dy, uint32_t destination,
                              bool keyed) {
  if (source >= kClassicPlaneCount || destination >= kClassicPlaneCount || x1 < x0 || y1 < y0)
    return;
  const int64_t lines = classic_planes_last_line(p) + 1;
  if (planes_narrow({x0, y0, x1, y1, dx, dy})) {
    planes_copy<int64_t>(p, x0, y0, planes_count<int64_t>(x0, x1), planes_count<int64_t>(y0, y1),
                         source, dx, dy, destination, keyed, lines);
    return;
  }
  planes_copy<PlanesWide>(p, x0, y0, planes_count(x0, x1), planes_count(y0, y1), source, dx, dy,
                          destination, keyed, lines);
}

void classic_record_image_rect(ClassicStatementContext& c, uint16_t column, uint16_t y,
                               uint16_t columns, uint16_t height) {
  const uint16_t v[4] = {column, y, columns, height};
  std::memcpy(c.image_rect, v, sizeof v);
  if (!c.memory) return;
  uint8_t* m = c.memory->bytes;
  for (uint32_t i = 0; i < 4; ++i) store_le16(m + 0xE312 + 2 * i, v[i]);
  if (load_le16(m + 0xE308) != 0)
    for (uint32_t i = 0; i < 4; ++i) store_le16(m + 0xE2FE + 2 * i, v[i]);
}

void classic_put_image(ClassicPlanes& p, uint32_t plane, int64_t x, int64_t y, uint32_t width,
                       uint32_t height, std::span<const uint8_t> pixels,
                       std::span<const uint8_t, 1024> palette, bool take_palette) {
  uint8_t* dst = planes_plane(p, plane);
  if (!dst) return;
  p.full_colour = 1;
  if (take_palette) {
    std::memcpy(p.palette256, palette.data(), sizeof p.palette256);
    p.brightness = 15;
    for (uint32_t i = 0; i < 16; ++i) {
      const uint8_t* e = palette.data() + 4 * i;
      p.palette16[i] = static_cast<uint16_t>((e[1] >> 4) << 8 | (e[0] & 0xF0) | e[2] >> 4);
    }
  }
  planes_mark(p, plane);
  if (width == 0 || height == 0) return;
  const int64_t w = width;
  const PlanesSpan lines = planes_span<PlanesWide>(y, 0, height, classic_planes_last_line(p) + 1);
  const PlanesSpan columns = planes_span<PlanesWide>(x, 0, w, planes_min(p.width, kPlanesRowBytes));
  if (columns.first > columns.last) return;
  for (int64_t i = lines.first; i <= lines.last; ++i) {
    const uint64_t from = static_cast<uint64_t>(i * w + columns.first);
    if (from >= pixels.size()) break;
    const uint64_t n = planes_min(columns.last - columns.first + 1,
                                  static_cast<int64_t>(pixels.size() - from));
    std::memcpy(dst + (y + i) * kPlanesRowBytes + x + columns.first, pixels.data() + from,
                static_cast<size_t>(n));
  }
}

void classic_palette_push(ClassicMemory& m, const uint16_t (&palette)[16]) {
  const uint32_t at = 0xE294 + 16u * m.bytes[kClassicModeByte];
  for (uint32_t i = 0; i < 16; ++i) store_le16(m.bytes + at + 2 * i, palette[i]);
}

}  // namespace kz3
