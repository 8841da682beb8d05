// classic_tactical.cpp: the strategy map of the grid cursor statement: 19 by
// 9 cells of 32 x 32 pixels with terrain, units and the cursor, and the
// cursor's coordinates in a status box. Pictures come from whichever plane
// holds graphics; without any, the view is drawn in coloured squares.
#include "core/codepage.h"
#include "runtimes/classic/graphics/classic_graphics.h"

namespace kz3 {
namespace {

// Repaints the strategy map on plane 0 from the grid cursor record and the tables it points to in
// one memory bank. The layers go down in a fixed order, terrain, units, cursor frame and
// coordinates, because each is painted over the one before. Terrain and unit pictures are looked
// for separately, so one can use pictures while the other falls back to squares. The coordinates
// borrow the text output's position and colour variables, which are put back afterwards.
constexpr uint32_t kTacticalNone = 4;  // no plane holds the pictures
constexpr int64_t kTacticalCell = 32;

// Whether more than 3 of 64 bytes sampled 37 apart from `from` are not 0.
bool tactical_has_graphics(const ClassicPlanes& p, uint32_t plane, uint64_t from) {
  const uint8_t* b = p.planes[plane];
  // 20480 bytes are 32 lines of 640, one row of cell pictures; the samples themselves end at
  // `from` + 2331.
  if (!b || from + 20480 > kClassicPlaneBytes) return false;
  uint32_t set = 0;
  for (uint64_t k = 0; k < 64; ++k) set += b[from + 37 * k] != 0;
  return set > 3;
}

uint32_t tactical_plane(const ClassicPlanes& p, uint64_t from) {
  // Plane 0 is left out because it is the one being painted; the lowest plane that qualifies wins.
  for (uint32_t plane = 1; plane <= 3; ++plane)
    if (tactical_has_graphics(p, plane, from)) return plane;
  return kTacticalNone;
}

uint8_t tactical_terrain_colour(uint8_t t) {
  switch (t) {
    case 0: return 1;
    case 5:
    case 9: return 6;
    case 8: return 4;
    case 43: return 12;
    case 56: return 2;
    default: return 7;
  }
}

void tactical_fill(ClassicPlanes& p, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                   uint8_t colour) {
  classic_plane_fill_rect(p, 0, x0, y0, x1, y1, colour);
}

// Two decimal digits (value modulo 100) at a text column of row 368.
void tactical_digits(StatementDialectState& s, uint32_t column, uint32_t value) {
  ClassicMemory& m = *s.memory;
  classic_write_system_var(m, 17, static_cast<uint16_t>(column));
  classic_write_system_var(m, 18, 368);
  // Larger values lose their upper digits: 107 prints as 07.
  const uint8_t digits[2] = {static_cast<uint8_t>('0' + value / 10 % 10),
                             static_cast<uint8_t>('0' + value % 10)};
  for (uint8_t d : digits) {
    const DecodedChar c = codepage_decode_char(static_cast<CodePage>(s.text->code_page), &d, 1);
    classic_text_append_char(*s.text, c.codepoint);
    classic_text_draw_char(*s.text, m, *s.planes, c.codepoint, false);
    classic_text_advance(*s.text, m, false);
  }
}

}  // namespace

void classic_tactical_view_update(StatementDialectState& s) {
  const ClassicGridCursor& g = s.grid;
  if (g.active != 1 || !s.memory || !s.planes || !s.text) return;
  ClassicMemory& m = *s.memory;
  ClassicPlanes& p = *s.planes;
  const ClassicBank bank = classic_view_bank(m, g.bank);
  const uint32_t terrain = tactical_plane(p, 0);
  const uint32_t units = tactical_plane(p, uint64_t{320} * p.width);

  // A first cell outside the map gives zero visible cells instead of letting the unsigned
  // subtractions below wrap.
  const bool shown = g.first_column < g.columns && g.first_row < g.rows;
  const uint32_t columns_left = shown ? uint32_t{g.columns} - g.first_column : 0u;
  const uint32_t rows_left = shown ? uint32_t{g.rows} - g.first_row : 0u;
  const uint32_t vc = columns_left < 19u ? columns_left : 19u;
  const uint32_t vr = rows_left < 9u ? rows_left : 9u;
  auto corner = [](uint32_t v) { return 16 + kTacticalCell * int64_t{v}; };

  for (uint32_t l = 0; l < vr; ++l)
    for (uint32_t c = 0; c < vc; ++c) {
      // Cells are numbered row by row over the whole map, not the view. With 30 columns, map row 3
      // and column 7 give cell 97, whose terrain byte is 5 + 4 * 97 = 393 bytes past the table;
      // the mask wraps the address inside the 64 KiB bank.
      const uint64_t cell = uint64_t{g.first_row + l} * g.columns + g.first_column + c;
      const uint8_t t = bank[(g.table + 5 + 4 * cell) & 0xFFFF];
      const int64_t x0 = corner(c), y0 = corner(l);
      if (terrain != kTacticalNone) {
        const int64_t sx = (t & 15) * kTacticalCell;
        const int64_t sy = t < 80 ? kTacticalCell * (t / 16) : 160;
        classic_plane_copy_keyed(p, sx, sy, sx + 31, sy + 31, terrain, x0, y0, 0, false);
      } else {
        tactical_fill(p, x0, y0, x0 + 31, y0 + 31, tactical_terrain_colour(t));
        tactical_fill(p, x0, y0, x0 + 31, y0, 0);
        tactical_fill(p, x0, y0, x0, y0 + 31, 0);
      }
    }

  for (uint32_t i = 0; i < 64; ++i) {
    const uint32_t e = g.entry_table + 8 * i;
    const uint8_t present = bank[e & 0xFFFF], kind = bank[(e + 1) & 0xFFFF];
    const uint8_t side = bank[(e + 2) & 0xFFFF];
    const uint32_t x = bank[(e + 3) & 0xFFFF], y = bank[(e + 4) & 0xFFFF];
    if (present == 0 || kind == 0xFF) continue;
    // The lower bound is tested first so that the unsigned difference cannot wrap.
    if (x < g.first_column || x - g.first_column >= vc || y < g.first_row ||
        y - g.first_row >= vr)
      continue;
    const int64_t x0 = corner(x - g.first_column), y0 = corner(y - g.first_row);
    if (units != kTacticalNone) {
      // Kinds from 19 up share the twentieth picture, at x 608.
      const int64_t sx = kTacticalCell * (kind < 19 ? kind : 19);
      const int64_t sy = side == 0 ? 320 : 352;
      // Keyed, unlike the terrain copy, so the ground shows through around the unit.
      classic_plane_copy_keyed(p, sx, sy, sx + 31, sy + 31, units, x0, y0, 0, true);
    } else {
      tactical_fill(p, x0 + 6, y0 + 6, x0 + 25, y0 + 25, side == 0 ? 5 : 2);
      tactical_fill(p, x0 + 8, y0 + 8, x0 + 23, y0 + 23, 7);
    }
  }

  if (g.cursor_column >= g.first_column && uint32_t{g.cursor_column} - g.first_column < vc &&
      g.cursor_row >= g.first_row && uint32_t{g.cursor_row} - g.first_row < vr) {
    const int64_t x0 = corner(g.cursor_column - g.first_column);
    const int64_t y0 = corner(g.cursor_row - g.first_row);
    tactical_fill(p, x0, y0, x0 + 31, y0 + 1, 7);
    tactical_fill(p, x0, y0 + 30, x0 + 31, y0 + 31, 7);
    tactical_fill(p, x0, y0, x0 + 1, y0 + 31, 7);
    tactical_fill(p, x0 + 30, y0, x0 + 31, y0 + 31, 7);
  }

  // The boxes start at pixels 520 and 584, which are text columns 65 and 73. They are cleared
  // first because colour 6 has no background and would leave the old digits showing.
  tactical_fill(p, 520, 368, 543, 383, 0);
  tactical_fill(p, 584, 368, 607, 383, 0);
  const uint16_t column = classic_read_system_var(m, 17);
  const uint16_t row = classic_read_system_var(m, 18);
  const uint16_t colour = classic_read_system_var(m, 19);
  classic_write_system_var(m, 19, 6);
  tactical_digits(s, 65, g.cursor_column);
  tactical_digits(s, 73, g.cursor_row);
  classic_write_system_var(m, 17, column);
  classic_write_system_var(m, 18, row);
  classic_write_system_var(m, 19, colour);
  p.changed = 1;
}

}  // namespace kz3
