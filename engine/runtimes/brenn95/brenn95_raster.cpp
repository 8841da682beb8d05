// runtimes/brenn95/brenn95_raster.cpp: the sixteen 8-bit indexed surfaces of
// the runtime and what scripts do with them: keyed and plain copies, the
// rectangle exchange, fills, glyph cells, the dissolve and the text-window
// clear. Drawing into the displayed surface is shown at once through the
// raster's `present` host operation. Checks come before any pixel is
// written; copies and fills work a line at a time.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/host_sync.h"
#include "runtimes/brenn95/brenn95_private.h"
#include "text/texthook_layout.h"

namespace kz3 {
namespace {

// The range test comes first because it guards the index into present; an n of
// kBrenn95SurfaceCount or more never reaches the array.
bool surface_ok(const Brenn95Raster& r, uint32_t n) {
  return n < kBrenn95SurfaceCount && r.present[n];
}

// The rectangle at (x, y) lies inside the surface (unsigned subtraction: no
// sum can overflow).
bool fits(const Brenn95Surface& s, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  // With width 640 and x 600, a w of 50 fails because only 40 columns remain. The x <= width test
  // must run first, or width - x would wrap to a huge value. An empty rectangle at the very edge
  // (x equal to width, w 0) still fits.
  return x <= s.width && w <= s.width - x && y <= s.height && h <= s.height - y;
}

// y is 64 bits wide so that the product with the 32-bit stride is formed in 64 bits. There is no
// bounds check here; callers test the rectangle or line first.
uint8_t* line_at(const Brenn95Surface& s, uint64_t y) { return s.pixels + y * s.stride; }

// The keyed copy of lines that do not overlap: every destination byte is
// written (its own value under the key), so the loop needs no branch and
// vectorises.
void keyed_apart(const uint8_t* __restrict src, uint8_t* __restrict dst, uint32_t w, uint8_t k) {
  for (uint32_t c = 0; c < w; ++c) {
    // As a mask, so that plain SSE2 (no byte blend) takes it 16 at a time.
    const uint8_t keep = static_cast<uint8_t>(-static_cast<int>(src[c] == k));
    // With key 15, a source byte 15 gives keep 0xFF and the destination keeps its value; a source
    // byte 7 gives keep 0 and the destination becomes 7.
    dst[c] = static_cast<uint8_t>((dst[c] & keep) | (src[c] & ~keep));
  }
}

// A copy of one line, keyed or not, left to right or, when the destination
// lies to the right of its source on the same line, right to left.
void copy_line(const uint8_t* src, uint8_t* dst, uint32_t w, std::optional<uint8_t> key) {
  if (!key) {
    // memmove, not memcpy: a plain copy within one line may overlap itself.
    std::memmove(dst, src, w);
    return;
  }
  const uint8_t k = *key;
  // keyed_apart promises the compiler through __restrict that the two runs share no byte, so only
  // runs that at most touch end to end may go there.
  if (src + w <= dst || dst + w <= src) {
    keyed_apart(src, dst, w, k);
    return;
  }
  // With the destination two bytes to the right, a forward loop would overwrite src[2] before
  // reading it, so the copy runs from the last byte down.
  if (dst > src) {
    for (uint32_t c = w; c-- > 0;)
      if (src[c] != k) dst[c] = src[c];
    return;
  }
  // Here the destination lies left of the source or on it, so ascending order reads each byte
  // before it is overwritten.
  for (uint32_t c = 0; c < w; ++c)
    if (src[c] != k) dst[c] = src[c];
}

}  // namespace

// Builds or replaces slot n. The new pixels are allocated and filled before the old ones are
// released, so every error return leaves the slot as it was.
Error brenn95_create_surface_slot(Brenn95Raster& r, uint32_t n, uint32_t width, int32_t height) {
  if (n >= kBrenn95SurfaceCount) return Error::InvalidRasterSurface;
  if (width == 0 || height == 0) return Error::InvalidIndexedSurface;
  // From 0xFFFFFFFD on, adding 3 to round the stride up would wrap past 32 bits.
  if (width >= 0xFFFFFFFDu) return Error::Overflow;
  // Lines are padded to a multiple of four bytes: width 638 gives stride 640, 640 stays 640, 641
  // gives 644.
  const uint32_t stride = (width + 3u) & ~3u;
  // The height is widened before it is negated, so even the lowest int32_t value has a valid
  // magnitude: -400 gives 400 rows.
  const uint64_t rows = height < 0 ? uint64_t{0} - static_cast<int64_t>(height)
                                   : static_cast<uint64_t>(height);
  const uint64_t bytes = rows * stride;  // at most 2^31 x 2^32: no overflow
  if (bytes > SIZE_MAX) return Error::OutOfMemory;
  auto* pixels = static_cast<uint8_t*>(allocator_alloc(r.allocator, static_cast<size_t>(bytes), 8));
  if (!pixels) return Error::OutOfMemory;
  std::memset(pixels, 15, static_cast<size_t>(bytes));
  Brenn95Surface& s = r.surfaces[n];
  // The allocator is told the size again on release, so the old length must be read before s is
  // overwritten.
  if (s.pixels) allocator_free(r.allocator, s.pixels, static_cast<size_t>(s.length), 8);
  s = {pixels, bytes, width, static_cast<uint32_t>(rows), stride};
  r.present[n] = 1;
  // The surface record holds the height without its sign; this flag is the one place where the
  // sign survives, and the glyph code and the present operation depend on it.
  r.top_down[n] = height < 0 ? 1 : 0;
  return Error::None;
}

// Clearing present is what retires the slot: surface_ok then refuses it, and a second release
// gives InvalidRasterSurface instead of freeing twice.
Error brenn95_free_surface_slot(Brenn95Raster& r, uint32_t n) {
  if (!surface_ok(r, n)) return Error::InvalidRasterSurface;
  Brenn95Surface& s = r.surfaces[n];
  if (s.pixels) allocator_free(r.allocator, s.pixels, static_cast<size_t>(s.length), 8);
  s = {};
  r.present[n] = 0;
  return Error::None;
}

void brenn95_raster_free(Brenn95Raster* r) {
  if (!r) return;
  // The surfaces go before the record, since their pointers and the allocator are stored in it.
  for (uint32_t n = 0; n < kBrenn95SurfaceCount; ++n)
    if (r->present[n]) (void)brenn95_free_surface_slot(*r, n);
  allocator_delete(r->allocator, r);
}

Result<Brenn95Surface> brenn95_surface_descriptor(const Brenn95Raster& r, uint32_t n) {
  if (!surface_ok(r, n)) return Error::InvalidRasterSurface;
  // The record is returned by value but its pixels still belong to the slot, so it must not be
  // used after the slot is freed or created again.
  return r.surfaces[n];
}

Error brenn95_raster_copy(const Brenn95Surface& src, Brenn95Rect rect, const Brenn95Surface& dst,
                          uint32_t x, uint32_t y, std::optional<uint8_t> key) {
  // Both rectangles are tested before the empty case is accepted, so an empty rectangle outside a
  // surface is still an error.
  if (!fits(src, rect.x, rect.y, rect.width, rect.height) ||
      !fits(dst, x, y, rect.width, rect.height))
    return Error::RasterRectangleOutOfBounds;
  if (rect.height == 0 || rect.width == 0) return Error::None;
  // Whole lines of equal strides on two surfaces lie one after another: one
  // copy of all of them.
  if (src.pixels != dst.pixels && rect.x == 0 && x == 0 && rect.width == src.stride &&
      rect.width == dst.stride && uint64_t{rect.width} * rect.height <= UINT32_MAX) {
    // The count passed to copy_line is 32 bits wide, hence the product test above. For 640-byte
    // lines and 400 rows this is a single copy of 256000 bytes.
    copy_line(line_at(src, rect.y), line_at(dst, y), rect.width * rect.height, key);
    return Error::None;
  }
  // Within one surface the source is read before it is overwritten: lines
  // run bottom up when the destination lies below its source.
  const bool upward = src.pixels == dst.pixels && y > rect.y;
  for (uint32_t i = 0; i < rect.height; ++i) {
    // Moving four lines down within one surface copies rows 3, 2, 1, 0. When only x differs, row
    // order does not matter and copy_line handles the overlap within each line.
    const uint32_t r = upward ? rect.height - 1 - i : i;
    copy_line(line_at(src, uint64_t{rect.y} + r) + rect.x, line_at(dst, uint64_t{y} + r) + x,
              rect.width, key);
  }
  return Error::None;
}

Error brenn95_present_slot_rect(Brenn95Raster& r, uint32_t surface, Brenn95Rect rect) {
  // A hidden surface or an empty rectangle succeeds before the palette is considered, so hidden
  // surfaces can be drawn on while no palette has been applied.
  if (surface != r.displayed || rect.width == 0 || rect.height == 0) return Error::None;
  if (!r.palette_applied) return Error::Brenn95PaletteNotApplied;
  if (!surface_ok(r, surface)) return Error::InvalidRasterSurface;
  if (!r.ops.present) return Error::None;
  return r.ops.present(r.ops.host, r.surfaces[surface], r.top_down[surface], r.applied_palette,
                       rect);
}

Error brenn95_slot_copy(Brenn95Raster& r, uint32_t src, Brenn95Rect rect, uint32_t dst, uint32_t x,
                        uint32_t y, bool keyed) {
  if (!surface_ok(r, src) || !surface_ok(r, dst)) return Error::InvalidRasterSurface;
  // The key is the raster's current key_colour at the time of the call; an empty optional selects
  // the plain copy.
  const std::optional<uint8_t> key = keyed ? std::optional<uint8_t>(r.key_colour) : std::nullopt;
  if (Error e = brenn95_raster_copy(r.surfaces[src], rect, r.surfaces[dst], x, y, key);
      e != Error::None)
    return e;
  // The area shown is the destination's, with the size of the source rectangle; the source surface
  // itself needs no redraw here, as a copy leaves it unchanged outside that area.
  return brenn95_present_slot_rect(r, dst, {x, y, rect.width, rect.height});
}

Error brenn95_slot_exchange(Brenn95Raster& r, uint32_t src, Brenn95Rect rect, uint32_t dst,
                            uint32_t x, uint32_t y, bool keyed) {
  // Surface 0 as destination turns the key on by itself while key_on_screen is set, even when the
  // caller asked for a plain exchange.
  const bool key_on = keyed || (r.key_on_screen && dst == 0);
  if (!surface_ok(r, src) || !surface_ok(r, dst)) return Error::InvalidRasterSurface;
  const Brenn95Surface& s = r.surfaces[src];
  const Brenn95Surface& d = r.surfaces[dst];
  if (!fits(s, rect.x, rect.y, rect.width, rect.height) || !fits(d, x, y, rect.width, rect.height))
    return Error::RasterRectangleOutOfBounds;
  const size_t w = rect.width;
  if (!key_on) {
    // A plain swap needs no scratch. Whole lines of equal strides lie one
    // after another: one swap of all of them.
    const bool whole = rect.x == 0 && x == 0 && w == s.stride && w == d.stride;
    if (whole) {
      uint8_t* from = line_at(s, rect.y);
      std::swap_ranges(from, from + w * rect.height, line_at(d, y));
      return brenn95_present_slot_rect(r, dst, {x, y, rect.width, rect.height});
    }
    for (uint32_t row = 0; row < rect.height; ++row) {
      uint8_t* sl = line_at(s, uint64_t{rect.y} + row) + rect.x;
      std::swap_ranges(sl, sl + w, line_at(d, uint64_t{y} + row) + x);
    }
    return brenn95_present_slot_rect(r, dst, {x, y, rect.width, rect.height});
  }
  // One block serves two arrays of w bytes: the first half carries pixels, the second marks which
  // columns of the first have been set.
  auto* scratch = static_cast<uint8_t*>(allocator_alloc(r.allocator, 2 * w, 1));
  if (!scratch) return Error::OutOfMemory;
  uint8_t* defined = scratch + w;
  std::memset(defined, 0, w);
  const uint8_t k = r.key_colour;
  Error e = Error::None;
  for (uint32_t row = 0; row < rect.height && e == Error::None; ++row) {
    uint8_t* sl = line_at(s, uint64_t{rect.y} + row) + rect.x;
    uint8_t* dl = line_at(d, uint64_t{y} + row) + x;
    // The whole line is tested before any of it is written. A key pixel in the destination has
    // nothing to hand over, so its column must already hold a value from an earlier row.
    for (size_t c = 0; c < w; ++c)
      if (dl[c] == k && !defined[c]) e = Error::UndefinedBrenn95ExchangeScratch;
    if (e != Error::None) break;
    for (size_t c = 0; c < w; ++c) {
      // A key pixel leaves the column's carried value alone. With key 15, destination pixels 5
      // then 15 and source pixels 7 then 9 in one column, the destination ends as 7, 9 and the
      // source as 5, 5.
      if (dl[c] == k) continue;
      scratch[c] = dl[c];
      defined[c] = 1;
    }
    // The destination takes the source's pixels before the source line is replaced from scratch;
    // the other order would lose them. By now each column of scratch has been set.
    for (size_t c = 0; c < w; ++c) dl[c] = sl[c] != k ? sl[c] : dl[c];
    std::memcpy(sl, scratch, w);
  }
  allocator_free(r.allocator, scratch, 2 * w, 1);
  if (e != Error::None) return e;
  return brenn95_present_slot_rect(r, dst, {x, y, rect.width, rect.height});
}

Error brenn95_slot_fill(Brenn95Raster& r, uint32_t surface, Brenn95Rect rect, uint8_t colour) {
  if (!surface_ok(r, surface)) return Error::InvalidRasterSurface;
  const Brenn95Surface& s = r.surfaces[surface];
  if (!fits(s, rect.x, rect.y, rect.width, rect.height)) return Error::RasterRectangleOutOfBounds;
  // fits has already limited the width to the surface's width, so equality with the stride means
  // lines without padding and one memset can cover all rows.
  if (rect.x == 0 && rect.width == s.stride) {
    std::memset(line_at(s, rect.y), colour, uint64_t{rect.width} * rect.height);
  } else if (rect.width != 0) {
    for (uint32_t row = 0; row < rect.height; ++row)
      std::memset(line_at(s, uint64_t{rect.y} + row) + rect.x, colour, rect.width);
  }
  return brenn95_present_slot_rect(r, surface, rect);
}

Error brenn95_fill_text_rect(Brenn95Raster& r, const Brenn95CornerFill& q) {
  // Negative columns are refused before the casts to unsigned. The 16-bit line numbers cannot be
  // negative.
  if (q.x1 < 0 || q.x2 < 0) return Error::InvalidGeometry;
  // Both corners are included and may come in either order: x1 15 and x2 8 give x 8 and width 8.
  const Brenn95Rect rect{static_cast<uint32_t>(std::min(q.x1, q.x2)), std::min(q.y1, q.y2),
                         static_cast<uint32_t>(std::abs(int64_t{q.x2} - q.x1) + 1),
                         static_cast<uint32_t>(std::abs(int32_t{q.y2} - q.y1) + 1)};
  return brenn95_slot_fill(r, q.surface, rect, q.colour);
}

// Paints only where the mask is set and clips each pixel to the surface, so the position may lie
// partly outside. It does not present; the caller does that once after its last pass.
Error brenn95_glyph_mask_fill(Brenn95Raster& r, uint32_t surface, const Brenn95GlyphMask& m,
                              int64_t x, uint32_t y, uint8_t colour) {
  if (!surface_ok(r, surface)) return Error::InvalidRasterSurface;
  const Brenn95Surface& s = r.surfaces[surface];
  const bool top_down = r.top_down[surface] != 0;
  for (uint32_t i = 0; i < m.height; ++i) {
    const uint64_t line = uint64_t{y} + i;
    // Line numbers only rise, so once one is past the bottom the rest are too.
    if (line >= s.height) break;
    const uint64_t stored = top_down ? line : s.height - 1 - line;
    uint8_t* out = line_at(s, stored);
    const uint8_t* in = m.bytes + uint64_t{i} * m.stride;
    for (uint32_t j = 0; j < m.width; ++j) {
      const int64_t col = x + j;
      if (col < 0 || col >= int64_t{s.width} || in[j] == 0) continue;
      out[col] = colour;
    }
  }
  return Error::None;
}

Error brenn95_draw_glyph(Brenn95Raster& r, const Brenn95GlyphCell& cell) {
  if (!surface_ok(r, cell.surface)) return Error::InvalidRasterSurface;
  if (!r.ops.rasterize_glyph) return Error::NativeServiceNotYetBound;
  const Brenn95GlyphRequest req{cell.cell_width, cell.cell_height,
                                static_cast<uint16_t>(cell.character & 0xFFFF),
                                static_cast<uint8_t>((cell.character >> 16) & 1)};
  Result<Brenn95GlyphMask> mask = r.ops.rasterize_glyph(r.ops.host, req);
  if (!mask.ok()) return mask.error;
  const Brenn95GlyphMask& m = mask.value;
  // These tests bound the reads of the mask: rows of at least width bytes, and length covering
  // stride times height.
  if (m.width == 0 || m.height == 0 || m.stride < m.width ||
      m.length < uint64_t{m.stride} * m.height || !m.bytes)
    return Error::InvalidBrenn95GlyphMask;
  const uint8_t colour = static_cast<uint8_t>(cell.attributes & 0xFF);
  const bool thick_x = !(cell.classes & 0x08);
  const bool thick_y = !(cell.classes & 0x80);
  // Signed and wider than the cell's x, so that x - 1 at column 0 becomes -1 and is clipped
  // instead of wrapping.
  const int64_t x = cell.x;
  KZ3_TRY(brenn95_glyph_mask_fill(r, cell.surface, m, x, cell.y, colour));
  if (thick_x) KZ3_TRY(brenn95_glyph_mask_fill(r, cell.surface, m, x - 1, cell.y, colour));
  if (thick_y) {
    // With neither class bit set the mask is painted at (x, y), (x - 1, y), (x - 1, y + 1) and (x,
    // y + 1), making each ink dot two by two. The diagonal pass is needed only when both
    // directions thicken.
    if (thick_x)
      KZ3_TRY(brenn95_glyph_mask_fill(r, cell.surface, m, x - 1, cell.y + 1u, colour));
    KZ3_TRY(brenn95_glyph_mask_fill(r, cell.surface, m, x, cell.y + 1u, colour));
  }
  // A double-byte character (bit 16 set) gives shift 0 and the full cell width; a single-byte one
  // gives shift 1, so a cell width of 16 becomes 8.
  const uint32_t shift = ((cell.character >> 16) & 0x1F) ^ 1;
  const uint32_t w = cell.cell_width >> shift;
  return brenn95_present_slot_rect(r, cell.surface,
                                   {cell.x, cell.y, std::max(w, m.width),
                                    std::max(cell.cell_height, m.height)});
}

Error brenn95_text_window_clear(Brenn95TextOut& t) {
  t.scaled_valid = 0;
  const std::span<uint8_t> g = t.guest;
  if (!b95_fits(g, b95::kWindowLeft, 2174 - b95::kWindowLeft + 1))
    return Error::MemoryAccessOutOfBounds;
  const uint16_t left = load_le16(g.data() + b95::kWindowLeft);
  const uint16_t top = load_le16(g.data() + b95::kWindowTop);
  const uint16_t right = load_le16(g.data() + b95::kWindowRight);
  const uint16_t bottom = load_le16(g.data() + b95::kWindowBottom);
  const uint16_t surface = load_le16(g.data() + b95::kTextPlane);
  // Window columns are 8 pixels wide and the right one is included: columns 0 to 79 become pixels
  // 0 to 639.
  const int32_t x1 = int32_t{left} * 8;
  const int32_t x2 = int32_t{right} * 8 + 7;
  if (!t.raster || !t.fill_text_rect) return Error::NativeServiceNotYetBound;
  KZ3_TRY(t.fill_text_rect(*t.raster, {x1, x2, top, bottom, surface, g[b95::kFillColour]}));
  // The fill accepts reversed corners, but the glyph tracking is updated only for a window in
  // proper order, as its width and height are computed without sorting.
  if (x2 >= x1 && bottom >= top && surface < kBrenn95SurfaceCount) {
    // Held from the list lookup to the rebuild, so that the list cannot change between them.
    HostLock lock(texthook_tracking_lock());
    if (TextGlyphList* list = texthook_glyph_list(surface)) {
      const bool changed =
          texthook_layout_invalidate_rect(*list, x1, top, x2 - x1 + 1, bottom - top + 1);
      if (surface == 0 && changed) texthook_layout_rebuild();
    }
  }
  // The cursor returns to the window's top left corner only after the fill has succeeded; a failed
  // clear leaves it where it was.
  store_le16(g.data() + b95::kCursorColumn, left);
  store_le16(g.data() + b95::kCursorLine, top);
  return Error::None;
}

Error brenn95_dissolve_copy(Brenn95Raster& r) {
  const std::span<const uint8_t> g = r.guest;
  if (!b95_fits(g, b95::kPictureLeft, 8)) return Error::MemoryAccessOutOfBounds;
  const int64_t l = load_le16(g.data() + b95::kPictureLeft);
  const int64_t t = load_le16(g.data() + b95::kPictureTop);
  const int64_t w = load_le16(g.data() + b95::kPictureWidth);
  const int64_t h = load_le16(g.data() + b95::kPictureHeight);
  // Either sum being zero would put the last column or line at -1.
  if (l + w == 0 || t + h == 0) return Error::RasterRectangleOutOfBounds;
  const int64_t x_end = 8 * (l + w) - 1;
  const int64_t x0 = std::min(8 * l, x_end);
  const int64_t width = std::abs(x_end - 8 * l) + 1;
  // The last line is rounded up to the end of its group of 16: top 0 and height 390 give 389 | 15
  // = 399.
  const int64_t bottom = (t + h - 1) | 15;
  const int64_t y0 = std::min(t, bottom);
  const int64_t height = std::abs(bottom - t) + 1;
  if (!surface_ok(r, 2) || !surface_ok(r, 0)) return Error::InvalidRasterSurface;
  const Brenn95Rect rect{static_cast<uint32_t>(x0), static_cast<uint32_t>(y0),
                         static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  if (!fits(r.surfaces[2], rect.x, rect.y, rect.width, rect.height) ||
      !fits(r.surfaces[0], rect.x, rect.y, rect.width, rect.height))
    return Error::RasterRectangleOutOfBounds;
  const Brenn95Surface& from = r.surfaces[2];
  const Brenn95Surface& to = r.surfaces[0];
  const bool copies = width >= 8 && height >= 16;
  // m selects the column and p the row of the one pixel copied from each 8 by 16 cell in a step.
  uint32_t m = 0x80;
  uint32_t p = 0;
  for (uint32_t step = 0; step < 128; ++step) {
    const uint32_t start = r.ops.now_ms ? r.ops.now_ms(r.ops.host) : 0;
    if (copies) {
      // The bit becomes a column counted from the left: 0x80 gives 0, 1 gives 7, 2 gives 6.
      const uint32_t k = 7 - static_cast<uint32_t>(__builtin_ctz(m));
      for (int64_t b = 0; b < height / 16; ++b) {
        const uint64_t line = static_cast<uint64_t>(y0 + 16 * b + p);
        for (int64_t gi = 0; gi < width / 8; ++gi) {
          const uint64_t col = static_cast<uint64_t>(x0 + 8 * gi + k);
          line_at(to, line)[col] = line_at(from, line)[col];
        }
      }
    }
    // Eight steps add 6 + 7 * 5 = 41 to p, which is 9 modulo 16. As 9 is odd, each column meets
    // all 16 rows in its 16 visits, so the 128 steps copy each pixel of a cell exactly once.
    p = (p + (m == 0x80 ? 6 : 5)) & 15;
    m = m == 0x80 ? 1 : m << 1;
    bool shift = false;
    if (r.ops.step_then_shift) {
      Result<bool> s = r.ops.step_then_shift(r.ops.host);
      if (!s.ok()) return s.error;
      shift = s.value;
    }
    // With shift reported, only every sixteenth step is shown and waited for, 8 of the 128; the
    // copying itself is never skipped.
    if (step % 16 == 0 || !shift) {
      KZ3_TRY(brenn95_present_slot_rect(r, 0, rect));
      if (r.ops.wait_since) KZ3_TRY(r.ops.wait_since(r.ops.host, start, 15));
    }
  }
  // Shows what the last steps copied if they were not presented in the loop.
  return brenn95_present_slot_rect(r, 0, rect);
}

Result<Brenn95Rect> brenn95_text_grid_rect(const MesParamList& p, size_t first) {
  int64_t v[4];
  for (size_t i = 0; i < 4; ++i) {
    Result<uint16_t> n = brenn95_numeric_param(p, first + i);
    if (!n.ok()) return n.error;
    v[i] = n.value;
  }
  // The right column is included up to its last pixel: parameters 2, 10, 5, 20 give x 16, width
  // 32, y 10 and height 11.
  const int64_t left = 8 * v[0], right = 8 * v[2] + 7;
  return Brenn95Rect{static_cast<uint32_t>(std::min(left, right)),
                     static_cast<uint32_t>(std::min(v[1], v[3])),
                     static_cast<uint32_t>(std::abs(right - left) + 1),
                     static_cast<uint32_t>(std::abs(v[3] - v[1]) + 1)};
}

Result<Brenn95Rect> brenn95_rect_from_corners(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
  // The limits are tested in 64 bits, before the casts below could cut a corner down to a
  // different value.
  if (x1 < 0 || y1 < 0 || x2 < 0 || y2 < 0 || x1 > UINT32_MAX || x2 > UINT32_MAX ||
      y1 > UINT32_MAX || y2 > UINT32_MAX)
    return Error::RasterRectangleOutOfBounds;
  return Brenn95Rect{static_cast<uint32_t>(std::min(x1, x2)), static_cast<uint32_t>(std::min(y1, y2)),
                     static_cast<uint32_t>(std::abs(x2 - x1) + 1),
                     static_cast<uint32_t>(std::abs(y2 - y1) + 1)};
}

}  // namespace kz3
