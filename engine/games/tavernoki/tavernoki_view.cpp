// games/tavernoki/tavernoki_view.cpp: what the map shows and how the player steers
// it: cells, the cursor, the information panel, the two-line message box,
// blinking and animated cells, the pointer and direction keys, two-choice
// prompts and questions.
#include "games/tavernoki/tavernoki_private.h"

namespace kz3 {

using namespace tk;

// Draws the map, its information panel and its message box, and turns pointer and button input
// into cursor moves and answers. All drawing and input goes through the TavernokiMapServices
// passed in, while TavernokiMap holds the state shared between the functions: cursor, blink and
// animation phases, pointer, buttons, last click and the message position. The interactive
// functions loop over reading the pointer, waiting a frame and calling tavernoki_map_animate until
// a button ends them. Cells are painted over the cursor, so it is erased or marked as not drawn
// around cell drawing and then shown again.
Error tavernoki_map_draw_cell(TavernokiMap& m, const TavernokiMapServices& s, uint32_t cell) {
  if (!on_map(cell)) return Error::InvalidTavernokiTile;
  const TavernokiCell& c = m.cells[cell];
  // Each terrain has four 32-bit tiles, one per animation phase, hence 16 bytes per terrain and 4
  // per phase: terrain 2 in phase 3 is at offset 44.
  KZ3_TRY_TAKE(tile, exe_u32(s, tkva::TerrainTiles + c.terrain * 16u + c.phase * 4u));
  TavernokiDrawCommand d;
  d.type = 0;
  // Cells are 32 pixels square with the first at (16, 40), so column 3, row 2 lands at (112, 104).
  // tavernoki_map_poll_pointer reverses the same mapping.
  d.x = 16 + 32 * c.column;
  d.y = 40 + 32 * c.row;
  d.tile = tile;
  d.flags = c.display;
  // Bit 0x80 hides the unit only during blink phase 1; the terrain below is still drawn.
  const bool hidden = (c.display & 0x80) && m.blink_phase == 1;
  if (c.unit != 255 && !hidden) {
    if (c.unit >= kTkUnits) return Error::InvalidTavernokiUnit;
    const uint32_t table = c.side == 0 ? tkva::Side0Sprites : tkva::Side1Sprites;
    KZ3_TRY_TAKE(overlay, exe_u32(s, table + 4u * m.units[c.unit].type));
    d.overlay = overlay;
    d.overlay_present = 1;
  }
  return draw(s, d);
}

Error tavernoki_map_redraw(TavernokiMap& m, const TavernokiMapServices& s) {
  // The cursor has to go before the cells change beneath it, and comes back on top once they are
  // all drawn.
  KZ3_TRY(erase_cursor(m, s));
  for (uint32_t i = 0; i < kTkCells; ++i) KZ3_TRY(tavernoki_map_draw_cell(m, s, i));
  return show_cursor(m, s);
}

Error tavernoki_map_draw_text(TavernokiMap&, const TavernokiMapServices& s, int32_t x,
                              std::span<const uint8_t> bytes, uint8_t foreground) {
  size_t n = 0;
  while (n < bytes.size() && bytes[n] != 0) ++n;
  // Clears 8 pixels for each byte before the NUL or the end of the span, which equals 16 for each
  // two-byte character.
  KZ3_TRY(fill(s, x, 3, static_cast<int32_t>(8 * n), 16, 0));
  // Bytes are taken in pairs, the first as the high half of the character code. With an odd length
  // the last byte has its area cleared but draws nothing.
  for (size_t i = 0; i + 1 < n; i += 2)
    KZ3_TRY(glyph(s, x + static_cast<int32_t>(8 * i), 3,
                 static_cast<uint16_t>(bytes[i] << 8 | bytes[i + 1]), 0, foreground));
  return Error::None;
}

namespace {

// A number in `digits` glyphs from (x, y), after its area is cleared.
Error number(const TavernokiMapServices& s, int32_t x, int32_t y, uint32_t digits,
             uint32_t tens, uint32_t units, uint32_t hundreds = 0) {
  KZ3_TRY(fill(s, x, y, static_cast<int32_t>(8 * digits), 16, 0));
  // The digits are right-aligned in this array: a width of 2 starts at the tens, a width of 3 at
  // the hundreds.
  uint32_t d[3] = {hundreds, tens, units};
  for (uint32_t k = 0; k < digits; ++k)
    KZ3_TRY(glyph(s, x + static_cast<int32_t>(8 * k), y,
                 static_cast<uint16_t>('0' + d[3 - digits + k]), 0, 11));
  return Error::None;
}

// Shows the value modulo 100 with a leading zero: 7 appears as 07 and 123 as 23.
Error two(const TavernokiMapServices& s, int32_t x, int32_t y, uint32_t v) {
  return number(s, x, y, 2, (v / 10) % 10, v % 10);
}
// Attack and defence: the tens digit is not reduced.
Error two_wide(const TavernokiMapServices& s, int32_t x, int32_t y, uint32_t v) {
  return number(s, x, y, 2, v / 10, v % 10);
}
// Shows the value modulo 1000 with leading zeros, so 7 appears as 007.
Error three(const TavernokiMapServices& s, int32_t x, int32_t y, uint32_t v) {
  return number(s, x, y, 3, (v / 10) % 10, v % 10, (v / 100) % 10);
}
// Fills the same 16 pixels as a two-digit number, so it fully replaces one.
Error dashes(const TavernokiMapServices& s, int32_t x, int32_t y) {
  KZ3_TRY(fill(s, x, y, 16, 16, 0));
  KZ3_TRY(glyph(s, x, y, '-', 0, 11));
  return glyph(s, x + 8, y, '-', 0, 11);
}

Error tile_at(const TavernokiMapServices& s, int32_t x, int32_t y, uint32_t tile) {
  TavernokiDrawCommand d;
  d.type = 0;
  d.x = x, d.y = y, d.tile = tile;
  return draw(s, d);
}

}  // namespace

Error tavernoki_map_draw_info_panel(TavernokiMap& m, const TavernokiMapServices& s) {
  // The cursor position indexes the cell array next, so a position off the map must be refused
  // first.
  if (m.cursor_col >= kTkColumns || m.cursor_row >= kTkRows) return Error::InvalidTavernokiTile;
  const TavernokiCell& c = m.cells[cell_of(m.cursor_col, m.cursor_row)];
  // Both pointers are set together or stay null together, which is why testing u alone is enough
  // before t is used.
  const TavernokiUnit* u = nullptr;
  const TavernokiUnitType* t = nullptr;
  if (c.unit != 255) {
    KZ3_TRY_TAKE(type, unit_type_of(m, c.unit));
    u = &m.units[c.unit];
    t = type;
  }
  uint32_t sprite = 0x5040;
  if (u) {
    KZ3_TRY_TAKE(v, exe_u32(s, (c.side == 0 ? tkva::Side0Sprites : tkva::Side1Sprites) + 4u * u->type));
    sprite = v;
  }
  KZ3_TRY(tile_at(s, 352, 3, sprite));
  KZ3_TRY_TAKE(terrain, exe_u32(s, tkva::TerrainTiles + c.terrain * 16u + c.phase * 4u));
  KZ3_TRY(tile_at(s, 80, 4, terrain));
  if (u) {
    KZ3_TRY(tavernoki_map_draw_text(m, s, 392, t->name, 6));
    KZ3_TRY_TAKE(label, exe_read(s, (t->cls & kTkClassRanged) ? tkva::ClassRanged : tkva::ClassPlain, 128));
    KZ3_TRY(tavernoki_map_draw_text(m, s, 488, label, 6));
    KZ3_TRY(two(s, 544, 3, u->strength));
    // Attack and defence are shown as quarters plus one: a stored 13 gives 13 / 4 + 1 = 4.
    KZ3_TRY(two_wide(s, 448, 20, t->attack / 4u + 1));
    KZ3_TRY(two_wide(s, 488, 20, t->defence / 4u + 1));
    KZ3_TRY(two(s, 408, 20, t->movement));
    KZ3_TRY(two(s, 544, 20, u->experience));
  } else {
    KZ3_TRY_TAKE(name, exe_read(s, tkva::NoUnitName, 128));
    KZ3_TRY(tavernoki_map_draw_text(m, s, 392, name, 0));
    KZ3_TRY_TAKE(label, exe_read(s, tkva::NoUnitClass, 128));
    KZ3_TRY(tavernoki_map_draw_text(m, s, 488, label, 0));
    // These are the positions of the five unit numbers above, so nothing of a previously shown
    // unit remains.
    for (const auto& [x, y] : {std::pair{544, 3}, {448, 20}, {488, 20}, {408, 20}, {544, 20}})
      KZ3_TRY(dashes(s, x, y));
  }
  // The mask keeps the rule index within 0 to 15 whatever the terrain holds.
  const TavernokiTerrainRule& r = m.rules[c.terrain & 15];
  KZ3_TRY(three(s, 136, 3, r.factor[1]));
  KZ3_TRY(three(s, 136, 20, r.factor[0]));
  KZ3_TRY(two(s, 576, 11, static_cast<uint32_t>(m.turns_left)));
  return present(s);
}

Error tavernoki_map_draw_message_box(TavernokiMap& m, const TavernokiMapServices& s) {
  for (int32_t k = 0; k < 10; ++k) {
    KZ3_TRY(glyph(s, 176 + 8 * k, 3, 0x8140, 0, 0));
    KZ3_TRY(glyph(s, 176 + 8 * k, 20, 0x8140, 0, 0));
  }
  // Writing restarts at the top left. A lead byte still waiting in pending_lead is kept.
  m.msg_col = m.msg_line = 0;
  return Error::None;
}

// Position, colour and a half-read character live in the map, so a text may be delivered in
// several calls, even split in the middle of a character.
Error tavernoki_map_draw_message_text(TavernokiMap& m, const TavernokiMapServices& s,
                                      std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes) {
    if (b == 0) break;
    // NUL and line feed are tested before pairing, so they act at once even while a lead byte is
    // waiting. A line feed on the second line clears the box instead of going further down.
    if (b == 0x0A) {
      if (m.msg_line == 1)
        KZ3_TRY(tavernoki_map_draw_message_box(m, s));
      else
        ++m.msg_line;
      continue;
    }
    if (!m.pending_flag) {
      m.pending_lead = b;
      m.pending_flag = 1;
      continue;
    }
    const uint16_t ch = static_cast<uint16_t>(m.pending_lead << 8 | b);
    m.pending_flag = 0;
    m.pending_lead = 0;
    // The high nibble of the colour goes to the glyph's first colour argument and the low one to
    // its second: 0x17 passes 1 and 7.
    if (m.msg_line < 2)
      KZ3_TRY(glyph(s, 176 + 16 * m.msg_col, m.msg_line == 0 ? 3 : 20, ch, m.msg_colour >> 4,
                   m.msg_colour & 15));
    // A line holds 11 characters of 16 pixels, after which writing wraps to the next line.
    if (++m.msg_col == 11) {
      m.msg_col = 0;
      ++m.msg_line;
    }
    if (m.msg_line >= 2) KZ3_TRY(tavernoki_map_draw_message_box(m, s));
  }
  return Error::None;
}

Error tavernoki_map_animate(TavernokiMap& m, const TavernokiMapServices& s) {
  // At most one step per tick value, however often the loops call this. Without a tick callback
  // the tick is 0 and nothing moves.
  const uint64_t tick = s.tick ? s.tick(s.ctx) : 0;
  if (tick <= m.last_tick) return Error::None;
  m.last_tick = tick;
  ++m.frame_counter;
  const uint32_t cursor = cell_of(m.cursor_col, m.cursor_row);
  for (uint32_t i = 0; i < kTkCells; ++i) {
    TavernokiCell& c = m.cells[i];
    // A marked cell without a unit is redrawn on every step, one with a unit only when the counter
    // reaches 15, which the mask at the end makes every sixteenth step.
    if ((c.display & 8) && !(c.unit != 255 && m.frame_counter != 15)) {
      if (c.unit != 255) {
        // The old phase decides the bit: going from 0 to 1 sets 0x80, so the draw below leaves the
        // unit out; going back to 0 clears it and the unit reappears.
        const uint8_t was = m.blink_phase;
        m.blink_phase ^= 1;
        c.display = static_cast<uint8_t>(was == 0 ? c.display | 0x80 : c.display & 0x7F);
      }
      KZ3_TRY(tavernoki_map_draw_cell(m, s, i));
      // The cell was just painted over the cursor; clearing the mark tells show_cursor after the
      // loop that it has to be drawn again.
      if (i == cursor) m.cursor_drawn = 0;
    }
    if (c.animated && m.anim_divider == 0) {
      c.phase = (c.phase + 1) & 3;
      KZ3_TRY(tavernoki_map_draw_cell(m, s, i));
      if (i == cursor) m.cursor_drawn = 0;
    }
  }
  KZ3_TRY(show_cursor(m, s));
  // Counts 0 to 5 and starts over, so animated cells advance one of their four phases on every
  // sixth step.
  m.anim_divider = m.anim_divider < 5 ? m.anim_divider + 1 : 0;
  m.frame_counter &= 15;
  return present(s);
}

namespace {

// Reads the pointer and the buttons; answers whether the position moved.
Result<bool> read_pointer(TavernokiMap& m, const TavernokiMapServices& s) {
  if (!s.pointer) return Error::MissingTavernokiOriginalServices;
  KZ3_TRY_TAKE(p, s.pointer(s.ctx));
  const bool moved = p.x != m.pointer_x || p.y != m.pointer_y;
  m.pointer_x = p.x;
  m.pointer_y = p.y;
  KZ3_TRY_TAKE(left, button(s, 0));
  KZ3_TRY_TAKE(right, button(s, 1));
  m.buttons_held = static_cast<uint16_t>((left ? 1 : 0) + (right ? 2 : 0));
  // Exactly one button makes a click: 1 for the left, -1 for the right. Both together or none give
  // 0, and each read overwrites the previous click.
  m.click = m.buttons_held == 1 ? 1 : m.buttons_held == 2 ? -1 : 0;
  return moved;
}

// Frames, animation and reads while a button is held.
Error while_held(TavernokiMap& m, const TavernokiMapServices& s) {
  // Continues until a read finds both buttons up. That last read also sets click to 0, so a caller
  // that still needs the click must save it beforehand.
  while (m.buttons_held != 0) {
    KZ3_TRY(wait_frame(s));
    KZ3_TRY(tavernoki_map_animate(m, s));
    KZ3_TRY_TAKE(moved, read_pointer(m, s));
    (void)moved;
  }
  return Error::None;
}

// Options sit on the second line of the box, and column counts 16-pixel characters: column 4
// starts at x = 240.
Error show_option(TavernokiMap& m, const TavernokiMapServices& s, int16_t column, uint8_t colour,
                  std::span<const uint8_t> text) {
  m.msg_col = column;
  m.msg_line = 1;
  m.msg_colour = colour;
  KZ3_TRY(tavernoki_map_draw_message_text(m, s, text));
  return present(s);
}

}  // namespace

Result<uint8_t> tavernoki_map_poll_pointer(TavernokiMap& m, const TavernokiMapServices& s) {
  // Waiting for the release first means that one long press is delivered as one click.
  KZ3_TRY(while_held(m, s));
  KZ3_TRY_TAKE(moved, read_pointer(m, s));
  // A pointer at rest answers 0 even inside the message box; only a movement updates the cursor or
  // the hover position.
  if (!moved) return uint8_t{0};
  const int32_t x = m.pointer_x, y = m.pointer_y;
  // The map area is 19 by 11 cells. A pointer at (100, 110) gives column 84 / 32 = 2 and row 70 /
  // 32 = 2.
  if (x >= 16 && x < 624 && y >= 40 && y < 392) {
    m.hover_row = m.hover_col = kTkNone;
    m.cursor_col = static_cast<uint16_t>((x - 16) / 32);
    m.cursor_row = static_cast<uint16_t>((y - 40) / 32);
    return uint8_t{0};
  }
  if (x >= 176 && x < 336 && y >= 3 && y < 37) {
    m.hover_col = static_cast<uint16_t>((x - 176) / 16);
    // Rows are 16 pixels high in a 34-pixel band, so y = 35 and 36 give row 2, which
    // tavernoki_map_choose_two ignores.
    m.hover_row = static_cast<uint16_t>((y - 3) / 16);
    return uint8_t{1};
  }
  return uint8_t{0};
}

// Lets the player pick between the texts at a and b. Returns 0 or 1 for the option selected when
// the left button is pressed, or 9 for the right button.
Result<uint16_t> tavernoki_map_choose_two(TavernokiMap& m, const TavernokiMapServices& s,
                                          uint32_t a, uint32_t b) {
  KZ3_TRY(erase_cursor(m, s));
  m.cursor_visible = 0;
  KZ3_TRY_TAKE(text_a, exe_read(s, a, 128));
  KZ3_TRY_TAKE(text_b, exe_read(s, b, 128));
  KZ3_TRY(show_option(m, s, 0, 0x60, text_a));
  KZ3_TRY(show_option(m, s, 4, 0x17, text_b));
  // Matches the colours just drawn, with the first option marked. If m.choice is 1 on entry, the
  // first pass notices the difference and redraws both.
  uint16_t shown = 0;
  for (;;) {
    m.click = 0;
    KZ3_TRY_TAKE(in_box, tavernoki_map_poll_pointer(m, s));
    if (!in_box) {
      KZ3_TRY_TAKE(left, button(s, 4));
      if (left) {
        m.choice = 0;
      } else {
        KZ3_TRY_TAKE(right, button(s, 5));
        if (right) m.choice = 1;
      }
    } else if (m.hover_row == 1) {
      // Columns 1 to 2 select the first option and 4 to 6 the second; anywhere else the selection
      // stays as it was.
      if (m.hover_col >= 1 && m.hover_col <= 2) m.choice = 0;
      if (m.hover_col >= 4 && m.hover_col <= 6) m.choice = 1;
    }
    if (m.choice != shown) {
      KZ3_TRY(show_option(m, s, 0, m.choice == 0 ? 0x60 : 0x17, text_a));
      KZ3_TRY(show_option(m, s, 4, m.choice == 1 ? 0x60 : 0x17, text_b));
      shown = m.choice;
    }
    if (m.click != 0) {
      // Saved because while_held resets m.click as it waits for the release.
      const int32_t click = m.click;
      KZ3_TRY(while_held(m, s));
      m.cursor_visible = 1;
      KZ3_TRY(show_cursor(m, s));
      return click < 0 ? uint16_t{9} : m.choice;
    }
    KZ3_TRY(wait_frame(s));
    KZ3_TRY(tavernoki_map_animate(m, s));
  }
}

Result<int32_t> tavernoki_map_cursor_loop(TavernokiMap& m, const TavernokiMapServices& s) {
  KZ3_TRY(tavernoki_map_draw_info_panel(m, s));
  m.click = 0;
  for (;;) {
    // Button numbers 2 to 5 move the pointer up, down, left and right by one pixel. The first one
    // found held wins the round.
    for (uint32_t key = 2; key <= 5; ++key) {
      KZ3_TRY_TAKE(held, button(s, key));
      if (!held) continue;
      int32_t x = m.pointer_x, y = m.pointer_y;
      switch (key) {
        case 2: y = y > 0 ? y - 1 : 0; break;
        case 3: y = y < 400 ? y + 1 : 400; break;
        case 4: x = x > 0 ? x - 1 : 0; break;
        default: x = x < 640 ? x + 1 : 640; break;
      }
      if (!s.warp) return Error::MissingTavernokiOriginalServices;
      // Moves the pointer, not the map cursor; the poll further down sees the movement and works
      // out the cell.
      KZ3_TRY(s.warp(s.ctx, {x, y}));
      const uint64_t start = s.tick ? s.tick(s.ctx) : 0;
      // Paces a held key to one pixel per tick. The wait also ends when the wait flag is set or
      // the key is released; without a tick callback only those two can end it.
      for (;;) {
        if (s.wait_flag) {
          KZ3_TRY_TAKE(set, s.wait_flag(s.ctx));
          if (set) break;
        }
        if ((s.tick ? s.tick(s.ctx) : 0) != start) break;
        KZ3_TRY_TAKE(still, button(s, key));
        if (!still) break;
        KZ3_TRY(wait_frame(s));
      }
      // Forgetting the last tick lets the next animation step run for any tick above 0.
      m.last_tick = 0;
      break;
    }
    const uint32_t before = cell_of(m.cursor_col, m.cursor_row);
    KZ3_TRY_TAKE(in_box, tavernoki_map_poll_pointer(m, s));
    (void)in_box;
    if (cell_of(m.cursor_col, m.cursor_row) != before) {
      KZ3_TRY(erase_cursor(m, s));
      KZ3_TRY(show_cursor(m, s));
      KZ3_TRY(tavernoki_map_draw_info_panel(m, s));
    }
    KZ3_TRY(wait_frame(s));
    KZ3_TRY(tavernoki_map_animate(m, s));
    if (m.click != 0) return m.click;
  }
}

Error tavernoki_map_wait_input(TavernokiMap& m, const TavernokiMapServices& s) {
  m.waiting_click = 1;
  // Picks up buttons that are already down, so that while_held can wait them out and the press
  // that led here is not taken as the answer.
  KZ3_TRY_TAKE(moved, read_pointer(m, s));
  (void)moved;
  KZ3_TRY(while_held(m, s));
  while (m.buttons_held == 0) {
    KZ3_TRY(wait_frame(s));
    KZ3_TRY(tavernoki_map_animate(m, s));
    KZ3_TRY_TAKE(again, read_pointer(m, s));
    (void)again;
  }
  m.waiting_click = 0;
  return Error::None;
}

Result<uint16_t> tavernoki_map_show_message(TavernokiMap& m, const TavernokiMapServices& s,
                                            uint32_t address) {
  m.state = 7;
  // Preselects the first answer, since tavernoki_map_choose_two starts from the current choice.
  m.choice = 0;
  KZ3_TRY(prompt(m, s, address));
  // The table entry holds the address of the answer's text, not the text, which
  // tavernoki_map_choose_two then reads.
  KZ3_TRY_TAKE(a, exe_u32(s, tkva::AnswerA));
  KZ3_TRY_TAKE(b, exe_u32(s, tkva::AnswerB));
  KZ3_TRY_TAKE(choice, tavernoki_map_choose_two(m, s, a, b));
  if (choice == 9) return uint16_t{9};
  // The first answer is returned as 2 and the second as 1; 9 for the right button passes through
  // unchanged.
  return static_cast<uint16_t>(choice == 0 ? 2 : 1);
}

Error tavernoki_map_set_cursor(TavernokiMap& m, const TavernokiMapServices& s, uint32_t cell) {
  if (!on_map(cell)) return Error::InvalidTavernokiTile;
  // Must come before the coordinates change, while they still describe where the cursor is drawn.
  KZ3_TRY(erase_cursor(m, s));
  m.cursor_col = m.drawn_col = m.cells[cell].column;
  m.cursor_row = m.drawn_row = m.cells[cell].row;
  KZ3_TRY(show_cursor(m, s));
  return tavernoki_map_draw_info_panel(m, s);
}

}  // namespace kz3
