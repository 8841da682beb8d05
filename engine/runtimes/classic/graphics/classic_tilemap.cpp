// classic_tilemap.cpp: the scrolling tile map with walking characters. The
// map record, its tile grid, character list, patterns and regions lie in a
// bank of the memory (every address wraps at 64 KiB); the view keeps the
// cells it shows and the cells it last drew, so a draw touches only what
// changed. Screen positions are computed signed before they are tested.
#include <cstdlib>

#include "runtimes/classic/graphics/classic_graphics.h"

namespace kz3 {
namespace {

// Builds a view of 16 by 16 pixel tiles from a record in banked memory, puts characters over it
// and composes the result into plane 0. Building fills the view's cells and empties their slots,
// so it must come before the overlay, which fills the slots; drawing then compares the cells with
// those last drawn. The overlay also writes each pattern's size into its character entry, where
// the leader's step reads it back for its collision test. That step changes position and scroll in
// the bank, and the next build picks them up.
constexpr uint32_t kTilePlaneRow = 640;
// 40 tiles of 16 pixels fill one 640-byte plane row, so tile 41 starts at x 16, y 16.
constexpr uint32_t kTileSheetColumns = 40;

using TileBank = ClassicBankAccess;

// The map record's fields and its layout.
struct TileRecord {
  uint32_t d = 0;
  // Bank address of the grid: four header bytes, then the tile words row by row.
  uint16_t grid = 0;
  // The units differ: view_left counts 16-pixel columns, view_top counts pixels, and the width and
  // height count tiles.
  uint16_t view_left = 0, view_top = 0, view_width = 0, view_height = 0;
  uint16_t scroll_x = 0, scroll_y = 0, map_width = 0, map_height = 0;
  bool compact = false;
  uint16_t pattern_addresses = 0, pattern_numbers = 0;
  uint16_t characters = 0;
  uint32_t entry_bytes = 16;
};

// Takes a snapshot of the record. Later writes to the bank, such as the leader's new scroll, don't
// reach a copy already taken.
TileRecord tile_record(const TileBank& t, uint16_t d) {
  TileRecord r;
  r.d = d;
  r.grid = t.word(d);
  r.view_left = t.word(d + 10u);
  r.view_top = t.word(d + 12u);
  r.view_width = t.word(d + 14u);
  r.view_height = t.word(d + 16u);
  r.scroll_x = t.word(d + 26u);
  r.scroll_y = t.word(d + 28u);
  r.map_width = t.word(d + 30u);
  r.map_height = t.word(d + 32u);
  r.pattern_addresses = t.word(d + 40u);
  r.pattern_numbers = t.word(d + 42u);
  // The compact layout is recognised by a zero word at 36 and a pattern table that directly
  // follows the record: for d = 0x1000 the table address must be 0x1032. The mask lets the test
  // hold when the record wraps at the bank's end.
  r.compact = t.word(d + 36u) == 0 && r.pattern_addresses == ((d + 50u) & 0xFFFF);
  r.characters = t.word(r.compact ? d + 44u : d + 46u);
  r.entry_bytes = r.compact ? 20 : 16;
  return r;
}

// Capping the columns here and the rows below keeps row * columns + column inside the view's fixed
// cell arrays.
uint32_t tile_columns(const TileRecord& r) {
  return r.view_width < kClassicMapColumns ? r.view_width : kClassicMapColumns;
}
uint32_t tile_rows(const TileRecord& r) {
  return r.view_height < kClassicMapRows ? r.view_height : kClassicMapRows;
}

// In the other layout 0xCF doesn't end the list; its bit 7 merely hides that entry.
bool tile_list_end(const TileRecord& r, uint8_t flags) {
  return flags == 0xFF || (r.compact && flags == 0xCF);
}
bool tile_visible(uint8_t flags) { return (flags & 2) && !(flags & 0x80); }

uint32_t tile_entry(const TileRecord& r, uint32_t index) {
  return r.characters + index * r.entry_bytes;
}

// Makes no range check, so callers test x and y first. Cell (3, 2) of a 60-wide map is word 123,
// at grid + 250.
uint16_t tile_grid_word(const TileBank& t, const TileRecord& r, uint32_t x, uint32_t y) {
  return t.word(r.grid + 4u + 2u * (y * uint32_t{r.map_width} + x));
}

// The pattern of a character entry: its address (0: none).
uint16_t tile_pattern(const TileBank& t, const TileRecord& r, uint32_t entry) {
  // Each set has eight pattern numbers, and byte 10 picks one by facing and walking step: set 2
  // with frame 5 reads number 21. That number then indexes the table of pattern addresses.
  const uint8_t set = t.byte(entry + (r.compact ? 5u : 6u));
  const uint8_t frame = t.byte(entry + 10u);
  const uint8_t number = t.byte(r.pattern_numbers + 8u * set + frame);
  return t.word(r.pattern_addresses + 2u * number);
}

// The pixel of tile `tile`'s sheet block in a plane, 0 outside the screen.
uint8_t tile_pixel(const ClassicPlanes& p, uint32_t plane, uint32_t tile, uint32_t px,
                   uint32_t py) {
  const uint32_t x = (tile % kTileSheetColumns) * 16 + px;
  const uint32_t y = (tile / kTileSheetColumns) * 16 + py;
  // The test against the row length keeps a plane wider than 640 from reading into its next row.
  if (x >= p.width || x >= kTilePlaneRow || y >= p.height || !p.planes[plane]) return 0;
  return p.planes[plane][y * kTilePlaneRow + x];
}

// Pixel totals for one plane. A keyed plane uses 8 as its see-through value and holds nothing
// above it.
struct TileCounts {
  uint64_t eight = 0, above = 0, nonzero = 0;
  bool keyed() const { return eight != 0 && above == 0; }
};

// Which plane holds the character tiles: the one whose pixels look keyed.
uint32_t tile_character_plane(const ClassicMapView& v, const ClassicPlanes& p, uint32_t cells) {
  // Entry 0 counts plane 2 and entry 1 plane 3, over the character tiles now in the cells. A tile
  // shown in several cells counts once for each.
  TileCounts c[2];
  for (uint32_t i = 0; i < cells; ++i)
    for (uint16_t slot : v.cells[i].slots) {
      if (slot == 0) continue;
      const uint32_t tile = (slot - 1u) & 0xFFF;
      if ((tile % kTileSheetColumns) * 16 + 16 > p.width ||
          (tile / kTileSheetColumns) * 16 + 16 > p.height)
        continue;
      for (uint32_t k = 0; k < 2; ++k)
        for (uint32_t py = 0; py < 16; ++py)
          for (uint32_t px = 0; px < 16; ++px) {
            const uint8_t b = tile_pixel(p, 2 + k, tile, px, py);
            c[k].eight += b == 8;
            c[k].above += b > 8;
            c[k].nonzero += b != 0;
          }
    }
  const TileCounts& two = c[0];
  const TileCounts& three = c[1];
  // A keyed plane beats one that isn't, and between two keyed planes more eights win: 500 in plane
  // 3 against 300 in plane 2 gives 3. Ties stay with plane 2.
  if (three.keyed() && (!two.keyed() || two.eight < three.eight)) return 3;
  if (!two.keyed() && !three.keyed() && three.eight > two.eight) return 3;
  // With no eights in either plane, plane 3 is taken only if it alone has pixels. With no
  // characters in view the answer is 2.
  if (two.eight == 0 && three.eight == 0 && three.nonzero != 0 && two.nonzero == 0) return 3;
  return 2;
}

void tile_draw_cell(ClassicPlanes& p, const ClassicMapCell& cell, uint32_t plane, int64_t sx,
                    int64_t sy) {
  uint8_t* out = p.planes[0];
  if (!out) return;
  const int64_t width = p.width < kTilePlaneRow ? p.width : kTilePlaneRow;
  // The low 12 bits are the tile number; bit 15 of a map word marks a blocked cell for the leader.
  const uint32_t tile = cell.tile & 0xFFF;
  for (uint32_t py = 0; py < 16; ++py) {
    const int64_t y = sy + py;
    if (y < 0 || y >= p.height) continue;
    for (uint32_t px = 0; px < 16; ++px) {
      const int64_t x = sx + px;
      if (x < 0 || x >= width) continue;
      const uint8_t b = tile_pixel(p, 2, tile, px, py);
      uint8_t result = b & 7;
      // Bit 3 of a map pixel puts it in front of the characters, while bit 3 of a character pixel
      // makes it see-through. Later slots cover earlier ones: map 5 with slot pixels 8 and 3 gives
      // 3, but map 13 stays 5.
      if (!(b & 8))
        for (uint16_t slot : cell.slots) {
          if (slot == 0) continue;
          const uint8_t s = tile_pixel(p, plane, (slot - 1u) & 0xFFF, px, py);
          if (!(s & 8)) result = s & 7;
        }
      out[y * kTilePlaneRow + x] = result;
    }
  }
}

// A map smaller than the view starts at 0. The sum can't overflow, as its parts come from 16-bit
// fields.
uint32_t tile_scroll(uint32_t scroll, uint32_t shown, uint32_t size) {
  if (scroll + shown <= size) return scroll;
  return size > shown ? size - shown : 0u;
}

int64_t tile_abs(int64_t v) { return v < 0 ? -v : v; }

}  // namespace

void classic_map_build_cells(ClassicMapView& view, ClassicMemory& m, uint64_t bank, uint16_t d) {
  const TileBank t{classic_view_bank(m, bank)};
  const TileRecord r = tile_record(t, d);
  // A zero size leaves the cells of the previous build as they are.
  if (!r.view_width || !r.view_height || !r.map_width || !r.map_height) return;
  const uint32_t n = tile_columns(r), rows = tile_rows(r);
  // A scroll that would show columns past the map's edge shows its last
  // columns instead (a 50 on a 60-wide map in a 40-tile view is 20).
  const uint32_t sx = tile_scroll(r.scroll_x, n, r.map_width);
  const uint32_t sy = tile_scroll(r.scroll_y, rows, r.map_height);
  for (uint32_t i = 0; i < rows; ++i)
    for (uint32_t j = 0; j < n; ++j) {
      ClassicMapCell& c = view.cells[i * n + j];
      // Clearing the whole cell drops the old characters, and leaves tile 0 where the view reaches
      // past a small map.
      c = {};
      if (sy + i < r.map_height && sx + j < r.map_width) c.tile = tile_grid_word(t, r, sx + j, sy + i);
    }
}

void classic_map_overlay_characters(ClassicMapView& view, ClassicMemory& m, uint64_t bank,
                                    uint16_t d) {
  TileBank t{classic_view_bank(m, bank)};
  const TileRecord r = tile_record(t, d);
  const int32_t n = static_cast<int32_t>(tile_columns(r));
  const int32_t rows = static_cast<int32_t>(tile_rows(r));
  // The bound ends the walk over a list that has no end marker.
  for (uint32_t i = 0; i < 128; ++i) {
    const uint32_t e = tile_entry(r, i);
    const uint8_t flags = t.byte(e);
    if (tile_list_end(r, flags)) break;
    if (!tile_visible(flags)) continue;
    const uint16_t pattern = tile_pattern(t, r, e);
    if (pattern == 0) continue;
    const uint32_t pw = t.byte(pattern) < 8 ? t.byte(pattern) : 8u;
    const uint8_t raw_h = t.byte(pattern + (r.compact ? 1u : 2u));
    const uint32_t ph = raw_h < 8 ? raw_h : 8u;
    // The capped size is stored even when it is zero; the leader's step treats a zero there as 1.
    t.put_byte(e + 11u, static_cast<uint8_t>(pw));
    t.put_byte(e + 12u, static_cast<uint8_t>(ph));
    if (pw == 0 || ph == 0) continue;
    const uint32_t words = pattern + (r.compact ? 2u : 4u);
    const int32_t x = t.word(e + 1u), y = t.word(e + 3u);
    for (uint32_t row = 0; row < ph; ++row) {
      // Signed cell positions let a character that is partly off the view keep its visible tiles.
      const int32_t vr = y - r.scroll_y + static_cast<int32_t>(row);
      if (vr < 0 || vr >= rows) continue;
      for (uint32_t k = 0; k < pw; ++k) {
        const int32_t vc = x - r.scroll_x + static_cast<int32_t>(k);
        if (vc < 0 || vc >= n) continue;
        const uint16_t w = t.word(words + 2u * (row * pw + k));
        ClassicMapCell& c = view.cells[vr * n + vc];
        // The first free slot is taken, so list order becomes drawing order and a fourth character
        // on the same cell is dropped.
        for (uint16_t& slot : c.slots)
          if (slot == 0) {
            // The added 1 tells tile 0 from an empty slot; readers subtract it again.
            slot = static_cast<uint16_t>(w + 1);
            break;
          }
      }
    }
  }
}

bool classic_map_draw(ClassicMapView& view, ClassicMemory& m, ClassicPlanes& p, uint64_t bank,
                      uint16_t d, bool force) {
  const TileBank t{classic_view_bank(m, bank)};
  const TileRecord r = tile_record(t, d);
  const uint32_t n = tile_columns(r), rows = tile_rows(r);
  const uint32_t plane = tile_character_plane(view, p, n * rows);
  bool drawn = false;
  for (uint32_t i = 0; i < rows; ++i)
    for (uint32_t j = 0; j < n; ++j) {
      const int64_t sx = (int64_t{r.view_left} + j) * 16;
      const int64_t sy = int64_t{r.view_top} + 16 * int64_t{i};
      // A cell off the screen isn't recorded as drawn, so it still counts as changed later.
      if (sx >= p.width || sy >= p.height) continue;
      const uint32_t at = i * n + j;
      if (!force && view.cells[at] == view.drawn[at]) continue;
      view.drawn[at] = view.cells[at];
      tile_draw_cell(p, view.cells[at], plane, sx, sy);
      drawn = true;
    }
  if (drawn) p.changed = 1;
  return drawn;
}

void classic_map_move_leader(ClassicMapView& view, ClassicMemory& m, uint64_t bank, uint16_t d,
                             const ClassicViewInput& input) {
  TileBank t{classic_view_bank(m, bank)};
  const TileRecord r = tile_record(t, d);
  const uint32_t e = tile_entry(r, 0);
  const uint8_t flags = t.byte(e);
  if (!input.filled || (flags & 0x80)) return;
  const ClassicInput& in = input.input;
  const int32_t x = t.word(e + 1u), y = t.word(e + 3u);
  // Facings are even (0 up, 2 down, 4 right, 6 left), which leaves bit 0 for the walking step.
  // Directions are tried in order and only one axis moves per call.
  uint8_t facing = 0;
  int32_t dx = 0, dy = 0;
  if (in.up) {
    facing = 0, dy = -1;
  } else if (in.down) {
    facing = 2, dy = 1;
  } else if (in.left) {
    facing = 6, dx = -1;
  } else if (in.right) {
    facing = 4, dx = 1;
  } else if (in.confirm == 1) {
    const int64_t left = 16 * int64_t{r.view_left}, top = r.view_top;
    if (in.x < left || in.x >= left + 16 * int64_t{r.view_width} || in.y < top ||
        in.y >= top + 16 * int64_t{r.view_height})
      return;
    // The pointer's offset in pixels from the top left corner of the leader's cell.
    const int64_t u = in.x - 16 * (int64_t{r.view_left} + x - r.scroll_x);
    const int64_t v = in.y - top - 16 * (int64_t{y} - r.scroll_y);
    // A pointer within 11 pixels of the cell's centre on both axes asks for no step. Otherwise the
    // larger distance picks the axis, and a tie goes sideways: u = 40, v = 70 compares 32 with 62
    // and steps down.
    if (tile_abs(u - 8) <= 11 && tile_abs(v - 8) <= 11) return;
    if (tile_abs(u - 8) < tile_abs(v - 8)) {
      facing = v < 9 ? 0 : 2;
      dy = v < 9 ? -1 : 1;
    } else {
      facing = u < 9 ? 6 : 4;
      dx = u < 9 ? -1 : 1;
    }
  } else {
    return;
  }
  const uint8_t old = t.byte(e + 10u);
  // Going on in the same direction flips the step bit, 4 to 5 and back; a turn starts at the even
  // frame. This is stored before the collision tests, so a blocked leader still turns.
  const uint8_t now = (old & 0xFE) == facing ? static_cast<uint8_t>(facing | (~old & 1)) : facing;
  t.put_byte(e + 10u, now);

  const int32_t nx = x + dx, ny = y + dy;
  const int32_t w = t.byte(e + 11u) ? t.byte(e + 11u) : 1;
  const int32_t h = t.byte(e + 12u) ? t.byte(e + 12u) : 1;
  if (nx < 0 || ny < 0 || nx + w > r.map_width || ny + h > r.map_height) return;
  // Only the bottom row of the character is tested for blocked cells: one two tiles high moving to
  // row 5 tests row 6.
  for (int32_t k = 0; k < w; ++k)
    if (tile_grid_word(t, r, static_cast<uint32_t>(nx + k), static_cast<uint32_t>(ny + h - 1)) &
        0x8000)
      return;
  // Shifting from the oldest end keeps each entry until it has been copied. The new first entry is
  // the position being left, with the new facing.
  for (uint32_t i = 9; i > 0; --i) view.trail[i] = view.trail[i - 1];
  view.trail[0] = {static_cast<uint16_t>(x), static_cast<uint16_t>(y), now};
  t.put_word(e + 1u, static_cast<uint16_t>(nx));
  t.put_word(e + 3u, static_cast<uint16_t>(ny));
  if (r.view_width == 0 || r.view_height == 0) return;
  // Puts the leader in the middle, held to the map's edges: on a 60-wide map in a 40-tile view, 5
  // gives 0, 30 gives 10 and 55 gives 20.
  auto centre = [](int32_t at, int32_t view_size, int32_t map_size) {
    const int32_t most = map_size - view_size > 0 ? map_size - view_size : 0;
    const int32_t want = at - view_size / 2;
    const int32_t v = want < most ? want : most;
    return static_cast<uint16_t>(v > 0 ? v : 0);
  };
  t.put_word(d + 26u, centre(nx, r.view_width, r.map_width));
  t.put_word(d + 28u, centre(ny, r.view_height, r.map_height));
}

// Finds the first region holding the leader, edges included, or 0xFFFF. The compact layout has a
// single list of byte rectangles, ignores n and returns the region's id; the other picks list n of
// word rectangles and returns the index within it.
uint16_t classic_map_hit_query(ClassicMemory& m, uint64_t bank, uint16_t d, uint32_t n) {
  const TileBank t{classic_view_bank(m, bank)};
  const TileRecord r = tile_record(t, d);
  const uint32_t leader = tile_entry(r, 0);
  const uint32_t x = t.word(leader + 1u), y = t.word(leader + 3u);
  if (r.compact) {
    const uint16_t list = t.word(d + 46u);
    if (list == 0) return 0xFFFF;
    for (uint32_t i = 0; i < 128; ++i) {
      const uint32_t a = list + 5u * i;
      const uint8_t id = t.byte(a);
      if (id == 0xFF) break;
      if (t.byte(a + 1) <= x && x <= t.byte(a + 3) && t.byte(a + 2) <= y && y <= t.byte(a + 4))
        return id;
    }
    return 0xFFFF;
  }
  const uint16_t list = t.word(d + 48u + 2u * n);
  if (list == 0) return 0xFFFF;
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t a = list + 8u * i;
    const uint16_t x0 = t.word(a);
    if (x0 == 0xFFFF) break;
    if (x0 <= x && x <= t.word(a + 4) && t.word(a + 2) <= y && y <= t.word(a + 6))
      return static_cast<uint16_t>(i);
  }
  return 0xFFFF;
}

// Returns the first other visible character at most one cell from character k on both axes,
// diagonals included, or 0xFFFF. Character k itself needn't be visible.
uint16_t classic_map_hover_query(ClassicMemory& m, uint64_t bank, uint16_t d, uint32_t k) {
  const TileBank t{classic_view_bank(m, bank)};
  const TileRecord r = tile_record(t, d);
  const uint32_t of_k = tile_entry(r, k);
  const int32_t kx = t.word(of_k + 1u), ky = t.word(of_k + 3u);
  for (uint32_t i = 0; i < 64; ++i) {
    const uint32_t e = tile_entry(r, i);
    const uint8_t flags = t.byte(e);
    if (tile_list_end(r, flags)) break;
    if (i == k || !tile_visible(flags)) continue;
    if (std::abs(t.word(e + 1u) - kx) <= 1 && std::abs(t.word(e + 3u) - ky) <= 1)
      return static_cast<uint16_t>(i);
  }
  return 0xFFFF;
}

void classic_map_copy_tiles(ClassicMemory& m, uint64_t bank, uint16_t d, uint16_t x0,
                            uint16_t y0, uint16_t x1, uint16_t y1, uint16_t dx, uint16_t dy) {
  TileBank t{classic_view_bank(m, bank)};
  const uint16_t grid = t.word(d);
  // The row length comes from the grid's own header, not from the map record's width.
  const uint32_t stride = t.word(grid);
  if (stride == 0 || x1 < x0 || y1 < y0) return;
  // Both corners are included. The 32-bit counters let a corner of 0xFFFF end the loop instead of
  // wrapping.
  for (uint32_t y = y0; y <= y1; ++y)
    for (uint32_t x = x0; x <= x1; ++x) {
      const uint32_t from = grid + 4u + 2u * (y * stride + x);
      const uint32_t to = grid + 4u + 2u * ((dy + y - y0) * stride + dx + x - x0);
      t.put_word(to, t.word(from));
    }
}

}  // namespace kz3
