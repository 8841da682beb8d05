// runtimes/tavernoki2/tavernoki2_raster.cpp: drawing on the game's 8-bit
// surfaces: the GP8 decoder (LZSS into a scratch block after the ring's
// bytes, its rows then into the surface from the bottom up), fills, lines, outlines and the XOR outline, and the map layer
// of 16 x 24 sprite cells with its dirty bits, the cells hidden by windows
// and the built-in overlay sprites (badge, acted shade, cursor, highlight).
#include <cstring>

#include "core/byte_order.h"
#include "runtimes/tavernoki2/tavernoki2.h"

namespace kz3 {
namespace {

// Eight bytes of position and size (four little-endian 16-bit values) and 1,024 bytes of palette
// come before the stream.
constexpr uint64_t kGp8Header = 1032;
// Sprites per row of the sheet. The cell sprites' +40 offsets rely on this value to reach the
// picture directly below.
constexpr uint32_t kSheetSprites = 40;
constexpr uint32_t kCellW = 16;
constexpr uint32_t kCellH = 24;

// Room past a GP8 stream's scratch output: a reference writes up to 18 bytes
// from where it starts, however short it is.
constexpr uint64_t kGp8Slack = 32;

// One reference of a GP8 stream (3 to 18 bytes, `dist` 1 to 4,096 back)
// in the scratch output, whose 4,096 bytes before the stream hold the
// ring's. It may write up to 18 bytes; the decode overwrites the extra
// ones next, and only the stream's own bytes leave the scratch.
inline void gp8_reference(uint8_t* d, uint64_t dist, uint64_t len) {
  // At 18 or more back, source and target of both moves can't overlap, so fixed sizes work for
  // every length. The copy is split because a single 18-byte move has no plain register size.
  if (dist >= 18) {
    std::memcpy(d, d - dist, 16);
    std::memcpy(d + 16, d + 16 - dist, 2);
  } else if (dist == 1) {
    // One back means a run of the previous byte, so the 18 bytes can be set without reading what
    // is being written.
    std::memset(d, d[-1], 18);
  } else {
    // From 2 to 17 back, the source can run into the bytes being made: with dist 2 and len 5,
    // bytes A B give A B A B A. A block move would read places not yet written.
    const uint8_t* from = d - dist;  // a repeating run: each byte read once written
    for (uint64_t k = 0; k < len; ++k) d[k] = from[k];
  }
}

// Decodes the stream at in[at..n) into `out` (up to `total` bytes, with
// kGp8Slack bytes of room past them and the ring's 4,096 bytes before
// them); answers the bytes decoded and leaves `at` after the last input
// byte read. The stream stops at `total` exactly, in the middle of a group
// or of a reference too.
uint64_t gp8_stream(uint8_t* out, uint64_t total, const uint8_t* in, uint64_t n, uint64_t& at) {
  // Both the bytes made and the place in the ring: output byte `size` belongs to ring place 4,078
  // + size, modulo 4,096, so no separate ring index is kept.
  uint64_t size = 0;
  while (size < total && at < n) {
    // Whole groups far from the input's end and from the total: no checks
    // per item, a group's first literals in one move.
    while (n - at >= 32 && total - size >= 8 * 18 + 8) {
      // A group takes at most 17 input bytes, and the widest look-ahead, an 8-byte move after
      // seven references, ends at byte 23, within the 32 required. Its output is at most 8 x 18 =
      // 144 bytes, so 152 leave room for the moves' extra bytes.
      uint32_t flags = in[at++];
      uint32_t items = 8;
      for (;;) {
        // Counts the literals ahead, one per set low bit. Flags sit in 32 bits with the upper 24
        // clear, so the inverted value is never zero, as __builtin_ctz needs, and the run can't
        // pass the items left. Flags 0x07 give a run of 3, then five references.
        const uint32_t run = static_cast<uint32_t>(__builtin_ctz(~flags));
        if (run) {
          // Moves 8 bytes whatever the run; those past it are overwritten by the next item, as
          // size and at advance by the run alone.
          std::memcpy(out + size, in + at, 8);
          size += run;
          at += run;
          if (run == items) break;
          flags >>= run;
          items -= run;
        }
        // The run stopped at a clear bit, so the next item must be a reference.
        const uint32_t b0 = in[at], b1 = in[at + 1];
        at += 2;
        // The low byte and the high nibble of the second byte form a 12-bit ring place, not a
        // distance; the low nibble holds the length less 3.
        const uint64_t pos = b0 | ((b1 & 0xF0u) << 4);
        const uint64_t len = (b1 & 0x0Fu) + 3;
        // Turns the ring place into a distance back. With size 0, place 4,077 gives 1, and place
        // 4,078, the one about to be written, gives 4,096 rather than 0. Subtracting 1 before the
        // mask and adding it after makes that difference.
        const uint64_t dist = (((4078 + size) - pos - 1) & 0xFFF) + 1;
        gp8_reference(out + size, dist, len);
        size += len;
        if (--items == 0) break;
        flags >>= 1;
      }
    }
    // The fast loop can use up the input or leave less than a full group's room, so both ends are
    // tested again before another flag byte is read.
    if (size >= total || at >= n) break;
    // Near an end: one item at a time, each checked.
    const uint8_t flags = in[at++];
    // Bits are taken from the lowest up, as in the fast loop. The tests stop the group at the
    // first end met, and its remaining flags are ignored.
    for (int bit = 0; bit < 8 && size < total && at < n; ++bit) {
      if (flags & (1u << bit)) {
        out[size++] = in[at++];
        continue;
      }
      if (n - at < 2) {
        // Counts the lone byte as read, which also ends the outer loop; the caller sees a size
        // below total.
        at = n;  // an incomplete reference is dropped
        break;
      }
      const uint32_t b0 = in[at], b1 = in[at + 1];
      at += 2;
      const uint64_t pos = b0 | ((b1 & 0xF0u) << 4);
      uint64_t len = (b1 & 0x0Fu) + 3;
      // Cuts the last reference at the total. The copy may still write 18 bytes from there, which
      // is what kGp8Slack holds room for.
      if (len > total - size) len = total - size;
      const uint64_t dist = (((4078 + size) - pos - 1) & 0xFFF) + 1;
      gp8_reference(out + size, dist, len);
      size += len;
    }
  }
  return size;
}

// --- The overlay sprites ------------------------------------------------------------

// A 16 x 24 sprite from rows of 16 characters: '.' transparent, digits and
// letters a palette index (a = 10 ... f = 15).
constexpr void draw_rows(uint8_t* sprite, const char* const* rows, size_t n) {
  for (size_t r = 0; r < n; ++r)
    for (size_t c = 0; c < 16 && rows[r][c] != '\0'; ++c) {
      const char ch = rows[r][c];
      // A '0' gives the same value as '.', and so is transparent too. The letter case expects
      // lower case.
      const uint8_t v = ch == '.' ? 0
                        : ch <= '9' ? static_cast<uint8_t>(ch - '0')
                                    : static_cast<uint8_t>(ch - 'a' + 10);
      sprite[r * 16 + c] = v;
    }
}

// Builds the 14 sprites at compile time: 0 badge, 1 acted shade, 2 to 7 the cursor's pieces, 8 to
// 13 the highlight's. tavernoki2_draw_layer indexes them by these places, so the order must not
// change.
constexpr Tavernoki2OverlaySprites make_overlays() {
  // Zeroed first, so the 13 rows below each 11-row letter stay transparent.
  Tavernoki2OverlaySprites o{};
  // The badge: a small letter C in the upper half.
  constexpr const char* kBadge[] = {
      "................", "....66666.......", "...6effff6......", "..6ef6666f6.....",
      "..6f6....66.....", "..6f6...........", "..6f6...........", "..6f6....66.....",
      "..6ef6666f6.....", "...6effff6......", "....66666.......",
  };
  draw_rows(o.sprites[0], kBadge, sizeof kBadge / sizeof kBadge[0]);
  // The acted shade: a small letter E in the upper half.
  constexpr const char* kActed[] = {
      "................", "..66666666......", "..6effffff6.....", "..6f699999......",
      "..6f6...........", "..6effff6.......", "..6f69999.......", "..6f6...........",
      "..6effffff6.....", "..6999999996....", "..66666666......",
  };
  draw_rows(o.sprites[1], kActed, sizeof kActed / sizeof kActed[0]);
  // The cursor: a 48 x 48 frame with corner flourishes, cut into six pieces.
  uint8_t cursor[48][48] = {};
  // Where lines cross, the later write wins, so the order within this loop shapes the corners: row
  // 2, column 0 ends as colour 2, while row 2, column 47 ends as 7. Splitting it into one loop per
  // line would change those pixels.
  for (int i = 0; i < 48; ++i) {
    for (int t = 0; t < 2; ++t) {
      cursor[t][i] = cursor[47 - t][i] = cursor[i][t] = cursor[i][47 - t] = t == 0 ? 2 : 12;
    }
    cursor[2][i] = cursor[45][i] = cursor[i][2] = cursor[i][45] = 7;
  }
  // Each corner gets two arms of 10 pixels running inward along the frame, six of colour 15 and
  // four of 14, and a diagonal of 4 pixels. The diagonal is written last, so the corner pixel
  // itself is 14.
  for (int a = 0; a < 10; ++a) {
    for (int corner = 0; corner < 4; ++corner) {
      const int y = corner < 2 ? 3 : 44;
      const int x = corner % 2 == 0 ? 3 : 44;
      const int dx = corner % 2 == 0 ? 1 : -1;
      const int dy = corner < 2 ? 1 : -1;
      cursor[y][x + dx * a] = a < 6 ? 15 : 14;
      cursor[y + dy * a][x] = a < 6 ? 15 : 14;
      if (a < 4) cursor[y + dy * a][x + dx * a] = 14;
    }
  }
  // The highlight: colour 15 in the given rows and columns, row 47 and
  // column 47 empty.
  uint8_t high[48][48] = {};
  // These four steps make a frame two pixels thick with its outer corner pixels left out and one
  // pixel added inside each corner, which rounds it.
  for (int c = 1; c <= 45; ++c) high[0][c] = high[46][c] = 15;
  for (int c = 0; c <= 46; ++c) high[1][c] = high[45][c] = 15;
  for (int c : {0, 1, 2, 44, 45, 46}) high[2][c] = high[44][c] = 15;
  for (int r = 3; r <= 43; ++r)
    for (int c : {0, 1, 45, 46}) high[r][c] = 15;
  for (int p = 0; p < 6; ++p)
    for (int r = 0; r < 24; ++r)
      for (int c = 0; c < 16; ++c) {
        // Pieces run left to right, then down: piece 4 starts at row 24, column 16. This is the
        // numbering of the low three bits of an entry's marks.
        o.sprites[2 + p][r * 16 + c] = cursor[24 * (p / 3) + r][16 * (p % 3) + c];
        o.sprites[8 + p][r * 16 + c] = high[24 * (p / 3) + r][16 * (p % 3) + c];
      }
  return o;
}

constexpr Tavernoki2OverlaySprites kOverlays = make_overlays();

// Corners are inclusive and must be ordered, since the first is tested against zero and the second
// against the size. The 64-bit arguments let callers add positions and sizes without overflow.
bool inside(const Tavernoki2Surface& s, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  return x0 >= 0 && y0 >= 0 && x1 < static_cast<int64_t>(s.width) &&
         y1 < static_cast<int64_t>(s.height);
}
// The same test against the fixed screen, needed because a surface may be larger than what is
// presented.
bool on_screen(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  return x0 >= 0 && y0 >= 0 && x1 < kTavernoki2ScreenWidth && y1 < kTavernoki2ScreenHeight;
}

// Both corners are inclusive, so x0 = x1 fills one column. It checks nothing: callers test the
// bounds first.
void fill_span(Tavernoki2Surface& s, uint8_t colour, int64_t x0, int64_t y0, int64_t x1,
               int64_t y1) {
  for (int64_t y = y0; y <= y1; ++y)
    std::memset(s.pixels + y * s.pitch + x0, colour, static_cast<size_t>(x1 - x0 + 1));
}

// The checked span fill of the fill and the line (corners in any order).
Error fill_checked(Tavernoki2RasterContext c, uint8_t colour, int32_t x1, int32_t y1, int32_t x2,
                   int32_t y2, int64_t* box) {
  if (!c.target || !tavernoki2_surface_valid(*c.target)) return Error::InvalidTavernoki2Surface;
  const int64_t lx = x1 < x2 ? x1 : x2, hx = x1 < x2 ? x2 : x1;
  const int64_t ly = y1 < y2 ? y1 : y2, hy = y1 < y2 ? y2 : y1;
  if (!inside(*c.target, lx, ly, hx, hy)) return Error::Tavernoki2DrawOutsideSurface;
  fill_span(*c.target, colour, lx, ly, hx, hy);
  // The ordered corners go back for the caller's screen test; on an error box is left unset.
  box[0] = lx;
  box[1] = ly;
  box[2] = hx;
  box[3] = hy;
  return Error::None;
}

// Index 0 is transparent and leaves the pixel below, so an overlay can't draw colour 0.
void overlay_copy(uint8_t* dst, const uint8_t* src) {
  for (uint32_t i = 0; i < kT2SpriteBytes; ++i)
    if (src[i]) dst[i] = src[i];
}

uint32_t map_width(const Tavernoki2Map& m) { return tavernoki2_map_columns(m); }
uint32_t map_height(const Tavernoki2Map& m) { return tavernoki2_map_rows(m); }

Tavernoki2LayerEntry* entry_at(Tavernoki2MapLayer& l, uint64_t flat) {
  return &tavernoki2_layer_entry(l, flat);
}

}  // namespace

// Turns a flat index, row times columns plus column, into an entry. There is no range check;
// callers get their index from a checked grid position.
Tavernoki2LayerEntry& tavernoki2_layer_entry(Tavernoki2MapLayer& layer, uint64_t flat) {
  return layer.entries[flat / kT2LayerColumns][flat % kT2LayerColumns];
}

// Answers the flat index of a map cell's top left entry. A cell is 3 entries wide and 2 high, and
// odd columns sit one entry row lower: column 3, row 2 starts at entry row 5, entry column 9. The
// limit of 30 keeps the second row at 31 or less.
Result<uint64_t> tavernoki2_cell_entry(uint64_t column, uint64_t row) {
  const uint64_t half = 2 * row + (column & 1);
  if (column > 25 || half > 30) return Error::InvalidTavernoki2GridPosition;
  return half * kT2LayerColumns + 3 * column;
}

const Tavernoki2OverlaySprites& tavernoki2_overlay_sprites() { return kOverlays; }

bool tavernoki2_surface_valid(const Tavernoki2Surface& s) {
  // Dividing the size instead of multiplying pitch by height avoids overflow. A surface of height
  // 0 is valid.
  return s.pixels != nullptr && s.pitch >= s.width && (s.height == 0 || s.size / s.height >= s.pitch);
}

Tavernoki2Gp8Result tavernoki2_gp8_decode(Allocator a, uint8_t* ring, Tavernoki2Surface& s,
                                          std::span<const uint8_t> file, uint16_t y_override,
                                          bool use_override) {
  if (file.size() < kGp8Header) return {0, Error::TruncatedTavernoki2Gp8};
  if (!tavernoki2_surface_valid(s)) return {0, Error::InvalidTavernoki2Surface};
  const uint64_t x = load_le16(file.data());
  const uint64_t y = use_override ? y_override : load_le16(file.data() + 2);
  const uint64_t w = load_le16(file.data() + 4);
  const uint64_t h = load_le16(file.data() + 6);
  // Stream rows are padded to a multiple of 4 bytes: a width of 5 takes 8.
  const uint64_t pw = (w + 3) & ~uint64_t{3};
  // The padding is written too, so the padded width is held against the pitch, not the visible
  // width.
  if (x + pw > s.pitch || y + h > s.height) return {0, Error::Tavernoki2Gp8OutsideSurface};
  const uint64_t total = pw * h;
  uint64_t at = kGp8Header;
  // An empty image still sets the palette and last_image, but leaves the ring alone.
  if (total == 0) {
    std::memcpy(s.palette, file.data() + 8, 1024);
  } else {
    // The stream decodes into a scratch block after the 4,096 bytes its
    // ring holds before it: 4,078 zeros at ring places 0 to 4,077 and the
    // previous stream's last 18 bytes at 4,078 to 4,095 (output byte k
    // goes to ring place 4,078 + k). The rows then go into the surface from
    // the bottom up, and the ring keeps the last 4,096 bytes.
    const uint64_t bytes = 4096 + total + kGp8Slack;
    // Allocated before anything is changed, so running out of memory leaves palette, pixels and
    // ring as they were.
    auto* scratch = static_cast<uint8_t*>(allocator_alloc(a, bytes, 16));
    if (!scratch) return {0, Error::OutOfMemory};
    std::memcpy(s.palette, file.data() + 8, 1024);
    // Scratch byte j stands for ring place (j - 18) mod 4,096, so the ring's last 18 bytes come
    // first and the zeros for places 0 to 4,077 follow.
    std::memcpy(scratch, ring + 4078, 18);
    std::memset(scratch + 18, 0, 4078);
    uint8_t* const out = scratch + 4096;
    const uint64_t made = gp8_stream(out, total, file.data(), file.size(), at);
    // Whole rows, then what a stream that ended early gave of the next.
    for (uint64_t r = 0; r * pw < made; ++r) {
      // With padded rows of 8 and 20 bytes made, two rows are copied whole and the third gets 4
      // bytes.
      const uint64_t n = made - r * pw < pw ? made - r * pw : pw;
      std::memcpy(s.pixels + (y + h - 1 - r) * s.pitch + x, out + r * pw, n);
    }
    // Ring place (4,078 + k) mod 4,096 holds scratch byte 4,096 + k.
    const uint64_t first = (4078 + made) & 0xFFF;
    // The last 4,096 bytes start at scratch + made, and the oldest belongs at `first`. With 100
    // bytes made, first is 82: 4,014 bytes go to places 82 and up, and the last 82 wrap to the
    // start. A short stream thereby keeps part of the earlier history.
    std::memcpy(ring + first, scratch + made, 4096 - first);
    std::memcpy(ring, scratch + made + (4096 - first), first);
    allocator_free(a, scratch, bytes, 16);
    // By now the palette, the decoded rows and the ring are updated; last_image is not.
    if (made != total) return {at, Error::TruncatedTavernoki2Gp8};
  }
  s.last_image[0] = static_cast<uint16_t>(x);
  s.last_image[1] = static_cast<uint16_t>(y);
  s.last_image[2] = static_cast<uint16_t>(w);
  s.last_image[3] = static_cast<uint16_t>(h);
  return {at, Error::None};
}

Error tavernoki2_fill_rect(Tavernoki2RasterContext c, uint8_t colour, int32_t x1, int32_t y1,
                           int32_t x2, int32_t y2) {
  int64_t box[4];
  // Filling comes before the screen test, as fill_checked supplies the ordered box.
  KZ3_TRY(fill_checked(c, colour, x1, y1, x2, y2, box));
  if (!on_screen(box[0], box[1], box[2], box[3])) return Error::Tavernoki2InvalidDirtyRectangle;
  return tavernoki2_present_dirty(*c.display);
}

Error tavernoki2_draw_border(Tavernoki2RasterContext c) {
  if (!c.target || !tavernoki2_surface_valid(*c.target)) return Error::InvalidTavernoki2Surface;
  Tavernoki2Surface& s = *c.target;
  if (!inside(s, 0, 0, kTavernoki2ScreenWidth - 1, kTavernoki2ScreenHeight - 1))
    return Error::Tavernoki2DrawOutsideSurface;
  // Four bands of 8 pixels in colour 14; the side bands skip the rows already filled. They enclose
  // 624 x 384 pixels, which is 39 x 16 sprite cells, the area the map layer draws into. Nothing is
  // presented here.
  fill_span(s, 14, 0, 0, 639, 7);
  fill_span(s, 14, 0, 392, 639, 399);
  fill_span(s, 14, 0, 8, 7, 391);
  fill_span(s, 14, 632, 8, 639, 391);
  return Error::None;
}

Error tavernoki2_draw_line(Tavernoki2RasterContext c, uint8_t colour, int32_t x1, int32_t y1,
                           int32_t x2, int32_t y2) {
  // A slanted line is accepted and draws nothing; a single point passes as a line of one pixel.
  if (x1 != x2 && y1 != y2) return Error::None;
  int64_t box[4];
  return fill_checked(c, colour, x1, y1, x2, y2, box);
}

Error tavernoki2_draw_rect_outline(Tavernoki2RasterContext c, uint8_t colour, int32_t x1,
                                   int32_t y1, int32_t x2, int32_t y2) {
  const int32_t lx = x1 < x2 ? x1 : x2, hx = x1 < x2 ? x2 : x1;
  const int32_t ly = y1 < y2 ? y1 : y2, hy = y1 < y2 ? y2 : y1;
  // Each side is checked on its own, so an error can come after earlier sides are drawn. The
  // display is presented once, after all four.
  KZ3_TRY(tavernoki2_draw_line(c, colour, lx, ly, hx, ly));
  KZ3_TRY(tavernoki2_draw_line(c, colour, lx, hy, hx, hy));
  KZ3_TRY(tavernoki2_draw_line(c, colour, lx, ly, lx, hy));
  KZ3_TRY(tavernoki2_draw_line(c, colour, hx, ly, hx, hy));
  if (!on_screen(lx, ly, hx, hy)) return Error::Tavernoki2InvalidDirtyRectangle;
  return tavernoki2_present_dirty(*c.display);
}

Error tavernoki2_xor_outline(Tavernoki2Display& d, int16_t x, int16_t y, uint16_t w, uint16_t h) {
  Tavernoki2Surface& s = d.surfaces[0];
  if (!tavernoki2_surface_valid(s)) return Error::InvalidTavernoki2Surface;
  // Widened to 64 bits, since a 16-bit position plus a 16-bit size can pass the range of either.
  const int64_t x0 = x, y0 = y, x1 = x0 + w - 1, y1 = y0 + h - 1;
  if (w != 0 && h != 0) {
    if (!inside(s, x0, y0, x1, y1)) return Error::Tavernoki2DrawOutsideSurface;
    if (!on_screen(x0, y0, x1, y1)) return Error::Tavernoki2InvalidDirtyRectangle;
    // XOR with 15 flips the low four bits, turning index 3 into 12, so the same call again
    // restores the pixels. Rows and columns both include the corners, which are flipped twice and
    // keep their colour.
    for (int64_t row : {y0, y1})
      for (int64_t c = x0; c <= x1; ++c) s.pixels[row * s.pitch + c] ^= 15;
    for (int64_t col : {x0, x1})
      for (int64_t r = y0; r <= y1; ++r) s.pixels[r * s.pitch + col] ^= 15;
  } else if (x0 < 0 || y0 < 0 || x0 + w > static_cast<int64_t>(s.width) ||
             y0 + h > static_cast<int64_t>(s.height)) {
    return Error::Tavernoki2DrawOutsideSurface;
  }
  return tavernoki2_present_dirty(d);
}

Error tavernoki2_fetch_sprite(const Tavernoki2Surface& sheet, uint16_t word, uint8_t* buffer,
                              bool overlay) {
  // The low 14 bits are the sprite number, counted from 1; the top bits carry order or state and
  // are dropped here.
  const uint32_t n = word & 0x3FFF;
  if (n == 0) {
    // Number 0 means no sprite: a base clears the buffer, so the previous cell doesn't show
    // through, while an overlay leaves it.
    if (!overlay) std::memset(buffer, 0, kT2SpriteBytes);
    return Error::None;
  }
  // Sprite 41 is the first of the second row: x 0, y 24.
  const uint64_t sx = uint64_t{(n - 1) % kSheetSprites} * kCellW;
  const uint64_t sy = uint64_t{(n - 1) / kSheetSprites} * kCellH;
  if (!tavernoki2_surface_valid(sheet) || sx + kCellW > sheet.width || sy + kCellH > sheet.height)
    return Error::InvalidTavernoki2Sprite;
  for (uint32_t r = 0; r < kCellH; ++r) {
    const uint8_t* src = sheet.pixels + (sy + r) * sheet.pitch + sx;
    uint8_t* dst = buffer + r * kCellW;
    if (!overlay) {
      std::memcpy(dst, src, kCellW);
    } else {
      for (uint32_t c = 0; c < kCellW; ++c)
        if (src[c]) dst[c] = src[c];
    }
  }
  return Error::None;
}

Tavernoki2LayerDraw tavernoki2_draw_layer(Tavernoki2MapLayer& layer, Tavernoki2Surface& target,
                                          const Tavernoki2Surface& sheet,
                                          const Tavernoki2OverlaySprites& overlays, bool full) {
  Tavernoki2LayerDraw out;
  if (!tavernoki2_surface_valid(target)) return {0, Error::InvalidTavernoki2Raster};
  if (target.width < kTavernoki2ScreenWidth || target.height < kTavernoki2ScreenHeight ||
      layer.view_x + kT2CellColumns > kT2LayerColumns || layer.view_y + kT2CellRows > kT2LayerRows)
    return {0, Error::InvalidTavernoki2Viewport};
  uint8_t cell[kT2SpriteBytes];
  for (uint32_t r = 0; r < kT2CellRows; ++r) {
    for (uint32_t c = 0; c < kT2CellColumns; ++c) {
      Tavernoki2LayerEntry& e = layer.entries[layer.view_y + r][layer.view_x + c];
      // A covered cell is passed over with its dirty bit still set, so it is drawn once the window
      // is gone. A full draw ignores both tests.
      if (!full && (layer.covered[r][c] == 1 || !(e.base & kT2EntryDirty))) continue;
      e.base &= static_cast<uint16_t>(~kT2EntryDirty);
      auto fetch = [&](uint16_t word, bool overlay) {
        return tavernoki2_fetch_sprite(sheet, word, cell, overlay);
      };
      Error err = fetch(e.base, false);
      // The top two bits of each word give its level, and the higher level is drawn last. On equal
      // levels over_b goes on top. A zero over_b needs no case of its own, as fetching it changes
      // nothing.
      const uint16_t a = e.over_a, b = e.over_b;
      if (err == Error::None && (a != 0 || b != 0)) {
        if (a == 0) {
          err = fetch(b, true);
        } else if (b == 2) {
          err = fetch(a, true);
        } else if ((a >> 14) <= (b >> 14)) {
          err = fetch(a, true);
          if (err == Error::None) err = fetch(b, true);
        } else {
          err = fetch(b, true);
          if (err == Error::None) err = fetch(a, true);
        }
      }
      if (err != Error::None) return {out.cells, err};
      // Marks are laid over the sprites in this order: badge, shade, cursor, highlight, each
      // covering those before it.
      if (e.marks & 0x40) overlay_copy(cell, overlays.sprites[0]);
      if (e.marks & 0x20) overlay_copy(cell, overlays.sprites[1]);
      const uint32_t piece = e.marks & 7;
      // Piece values 6 and 7 have no sprite and are passed over; without this test they would
      // index outside their group.
      if (piece < 6) {
        if (e.marks & 0x10) overlay_copy(cell, overlays.sprites[2 + piece]);
        if (e.marks & 0x08) overlay_copy(cell, overlays.sprites[8 + piece]);
      }
      const uint64_t x = 8 + kCellW * c, y = 8 + kCellH * r;
      for (uint32_t row = 0; row < kCellH; ++row)
        std::memcpy(target.pixels + (y + row) * target.pitch + x, cell + row * kCellW, kCellW);
      // A full draw paints over the windows' cells, so their covered marks no longer hold.
      if (full) layer.covered[r][c] = 0;
      ++out.cells;
    }
  }
  return out;
}

Error tavernoki2_refresh_covered(Tavernoki2UiContext& ui, Tavernoki2MapLayer& layer) {
  // Starting from nothing uncovers cells whose window has closed; the dirty bits set in an earlier
  // call then bring them back.
  std::memset(layer.covered, 0, sizeof layer.covered);
  if (!ui.screen) return Error::None;
  const Tavernoki2Screen& s = *ui.screen;
  uint64_t visited = 0;
  for (const Tavernoki2Widget* w = s.head; w; w = w->next) {
    // Bounds the walk, so a list linked back on itself ends in an error instead of looping
    // forever.
    if (++visited > s.limit) return Error::Tavernoki2WidgetCycle;
    if (w == ui.map_widget || (w->flags & kT2WidgetHidden) || w->w < 1 || w->h < 1) continue;
    // Division truncates toward zero, so x down to -7 and y down to -15 still give cell 0; x = -8
    // would give -1. The test below rejects those before the indices are used.
    const int32_t cx = (w->x - 8) / 16, cy = (w->y - 8) / 24;
    // Sizes round up to whole cells (17 wide takes 2) and are capped at the grid, so a 640 x 400
    // widget at 0, 0 covers 39 x 16 cells instead of failing.
    const int32_t cols = (w->w + 15) / 16 < 39 ? (w->w + 15) / 16 : 39;
    const int32_t rows = (w->h + 23) / 24 < 16 ? (w->h + 23) / 24 : 16;
    if (w->x < -7 || w->y < -15 || cx + cols > 39 || cy + rows > 16)
      return Error::Tavernoki2WidgetOutsideGrid;
    for (int32_t r = cy; r < cy + rows; ++r)
      for (int32_t c = cx; c < cx + cols; ++c) {
        layer.covered[r][c] = 1;
        const uint64_t ly = layer.view_y + r, lx = layer.view_x + c;
        // Marked dirty while covered, so the next partial draw after uncovering repaints the map
        // there.
        if (ly < kT2LayerRows && lx < kT2LayerColumns) layer.entries[ly][lx].base |= kT2EntryDirty;
      }
  }
  return Error::None;
}

Error tavernoki2_set_cell_sprite(Tavernoki2MapLayer& layer, uint32_t column, uint32_t row,
                                 uint16_t first, bool high) {
  const uint64_t half = 2 * uint64_t{row} + (column & 1);
  if (column > 25 || half > 30) return Error::InvalidTavernoki2GridPosition;
  const uint64_t e = half * kT2LayerColumns + 3 * column;
  // The picture is a 3 x 2 block on the sheet, and the entries are a 3 x 2 block in the layer.
  // Offsets 78 to 80 are the entry row below, which holds while kT2LayerColumns is 78.
  constexpr uint16_t kOffsets[6] = {0, 1, 2, 40, 41, 42};
  constexpr uint64_t kEntries[6] = {0, 1, 2, 78, 79, 80};
  // Puts level 1 or 3 in the top bits. An over_a of level 2 therefore lies over a normal picture
  // and under a high one.
  const uint16_t base = static_cast<uint16_t>(first + (high ? 0xC000 : 0x4000));
  for (int i = 0; i < 6; ++i) {
    Tavernoki2LayerEntry& x = *entry_at(layer, e + kEntries[i]);
    x.over_b = static_cast<uint16_t>(base + kOffsets[i]);
    x.base |= kT2EntryDirty;
  }
  return Error::None;
}

Error tavernoki2_map_refresh_units(Tavernoki2Map& map) {
  if (!map.loaded) return Error::Tavernoki2MapNotLoaded;
  // The first pass drops cells whose unit is no longer active; the second writes each active unit
  // into its cell. Cells are stored 26 to a row whatever the map's width.
  for (uint32_t r = 0; r < map_height(map); ++r)
    for (uint32_t c = 0; c < map_width(map); ++c) {
      Tavernoki2Cell& cell = map.cells[r * 26 + c];
      if (!(cell.cell_flags & 2)) continue;
      // Unit numbers stop at 127, so this test comes before the number is used as an index.
      if (cell.unit & 0x80) return Error::InvalidTavernoki2Unit;
      if (!(map.units[cell.unit].unit_flags & 2)) {
        cell.cell_flags &= static_cast<uint8_t>(~2);
        cell.unit = 0;
      }
    }
  for (Tavernoki2Unit& u : map.units) {
    if (!(u.unit_flags & 2)) continue;
    if (u.column >= map_width(map) || u.row >= map_height(map)) return Error::InvalidTavernoki2Tile;
    Tavernoki2Cell& cell = map.cells[u.row * 26 + u.column];
    cell.cell_flags |= 2;
    cell.unit = u.index;
  }
  return Error::None;
}

Error tavernoki2_layer_place_units(Tavernoki2Map& map, Tavernoki2MapLayer& layer) {
  if (!map.loaded) return Error::Tavernoki2MapNotLoaded;
  for (uint32_t r = 0; r < map_height(map); ++r)
    for (uint32_t c = 0; c < map_width(map); ++c) {
      Tavernoki2Cell& cell = map.cells[r * 26 + c];
      // Placed in the first pass, so a unit on the same cell replaces this picture in over_b
      // during the second.
      if (cell.cell_flags & 1) KZ3_TRY(tavernoki2_set_cell_sprite(layer, c, r, 1157, false));
      if (!(cell.cell_flags & 2)) continue;
      if (cell.unit & 0x80) return Error::InvalidTavernoki2Unit;
      if (!(map.units[cell.unit].unit_flags & 2)) {
        cell.cell_flags &= static_cast<uint8_t>(~2);
        cell.unit = 0;
      }
    }
  for (Tavernoki2Unit& u : map.units) {
    if (!(u.unit_flags & 2)) continue;
    if (u.type > 95) return Error::InvalidTavernoki2Unit;
    if (u.column >= map_width(map) || u.row >= map_height(map)) return Error::InvalidTavernoki2Tile;
    const Tavernoki2UnitType& t = map.unit_types[u.type];
    // Its position check must come first: it keeps the entry indices used below, up to e + 80,
    // within the layer.
    KZ3_TRY(tavernoki2_set_cell_sprite(layer, u.column, u.row, t.picture, (t.type_flags & 2) != 0));
    const uint64_t e = (2 * uint64_t{u.row} + (u.column & 1)) * kT2LayerColumns + 3 * u.column;
    Tavernoki2LayerEntry& mid = *entry_at(layer, e + 79);
    mid.base |= kT2EntryDirty;
    // The bottom middle entry takes the acted shade, set or cleared from unit flag 1 without
    // touching the other marks.
    mid.marks = static_cast<uint16_t>((mid.marks & ~0x20) | ((u.unit_flags & 1) ? 0x20 : 0));
    Tavernoki2LayerEntry& left = *entry_at(layer, e + 78);
    Tavernoki2LayerEntry& right = *entry_at(layer, e + 80);
    if (u.unit_flags & 4) {
      // The badge goes to the bottom right entry for indices below 64 and to the bottom left for
      // the rest.
      Tavernoki2LayerEntry& badge = u.index < 64 ? right : left;
      badge.marks |= 0x40;
      badge.base |= kT2EntryDirty;
    } else {
      // Both sides are cleared and redrawn, whichever held the badge.
      left.marks &= static_cast<uint16_t>(~0x40);
      right.marks &= static_cast<uint16_t>(~0x40);
      left.base |= kT2EntryDirty;
      right.base |= kT2EntryDirty;
    }
    Tavernoki2Cell& cell = map.cells[u.row * 26 + u.column];
    cell.cell_flags |= 2;
    cell.unit = u.index;
  }
  return Error::None;
}

}  // namespace kz3
