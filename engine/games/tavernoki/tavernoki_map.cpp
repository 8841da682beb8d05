// games/tavernoki/tavernoki_map.cpp: the map's state and VM data (map block, unit
// table, unit types, terrain rules), Util 0 with its sub-functions, and the
// guarded host services the other map files share.
#include "games/tavernoki/tavernoki_private.h"

namespace kz3 {
namespace tk {

// Turns VM memory into the map's cells, units and rules, and answers the script's map calls.
// util_map reads the sub-function number, runs it and ends a successful call by waiting for both
// buttons. Sub-function 0 stores the data offsets that later reloads use, so it must come first. A
// load parses cells before it places units, because parsing resets each cell. The small helpers
// here check a host service before calling it, and drawing passes through one command record.
Error draw(const TavernokiMapServices& s, const TavernokiDrawCommand& c) {
  if (!s.bound || !s.draw) return Error::MissingTavernokiOriginalServices;
  return s.draw(s.ctx, c);
}

Error fill(const TavernokiMapServices& s, int32_t x, int32_t y, int32_t w, int32_t h,
           uint8_t colour) {
  TavernokiDrawCommand c;
  c.type = 2;
  c.x = x, c.y = y, c.w = w, c.h = h, c.colour = colour;
  return draw(s, c);
}

// A default command has type 4, which the executor takes as present.
Error present(const TavernokiMapServices& s) { return draw(s, TavernokiDrawCommand{}); }

Error glyph(const TavernokiMapServices& s, int32_t x, int32_t y, uint16_t ch, uint8_t bg,
            uint8_t fg) {
  TavernokiDrawCommand c;
  c.type = 3;
  c.x = x, c.y = y, c.character = ch, c.background = bg, c.foreground = fg;
  return draw(s, c);
}

Error frame(const TavernokiMapServices& s) {
  if (!s.run_frame) return Error::MissingTavernokiOriginalServices;
  return s.run_frame(s.ctx);
}

// The frame runs first and the pause follows; a missing pacer just means no pause.
Error wait_frame(const TavernokiMapServices& s) {
  KZ3_TRY(frame(s));
  return s.pace_frame ? s.pace_frame(s.ctx) : Error::None;
}

Result<uint8_t> button(const TavernokiMapServices& s, uint32_t n) {
  if (!s.button) return Error::MissingTavernokiOriginalServices;
  return s.button(s.ctx, n);
}

Result<std::span<const uint8_t>> exe_read(const TavernokiMapServices& s, uint32_t address,
                                          uint64_t count) {
  if (!s.bound || !s.exe_read) return Error::MissingTavernokiOriginalServices;
  return s.exe_read(s.ctx, address, count);
}

// The bytes are copied rather than read through a pointer, since the address need not be aligned.
Result<uint32_t> exe_u32(const TavernokiMapServices& s, uint32_t address) {
  KZ3_TRY_TAKE(b, exe_read(s, address, 4));
  if (b.size() < 4) return Error::EndOfBuffer;
  uint32_t v;
  std::memcpy(&v, b.data(), 4);
  return v;
}

// The last tick is cleared only when the entry succeeded, so no tick from before the run is
// carried on.
Error run_entry(TavernokiMap& m, const TavernokiMapServices& s, uint32_t entry) {
  if (!s.run_entry) return Error::MissingTavernokiOriginalServices;
  KZ3_TRY(s.run_entry(s.ctx, entry));
  m.last_tick = 0;
  return Error::None;
}

Error write_var16(const TavernokiMapServices& s, uint32_t n, uint16_t v) {
  if (!s.vm || !s.vm->memory) return Error::OutOfBounds;
  VmMemory& mem = *s.vm->memory;
  return vm_mem_write16(mem, vm_var16_offset(mem, n), v);
}

// Both the unit number and the type byte it holds are checked against 64. The pointer leads into
// m.types, so a reload changes what it shows.
Result<const TavernokiUnitType*> unit_type_of(const TavernokiMap& m, uint32_t unit) {
  if (unit >= kTkUnits) return Error::InvalidTavernokiUnit;
  const uint8_t t = m.units[unit].type;
  if (t >= kTkUnits) return Error::InvalidTavernokiUnit;
  return &m.types[t];
}

// Takes a fixed 128 bytes, all of which must lie in the image, however short the message is.
Error message_at(TavernokiMap& m, const TavernokiMapServices& s, uint32_t address) {
  KZ3_TRY_TAKE(text, exe_read(s, address, 128));
  return tavernoki_map_draw_message_text(m, s, text);
}

Error prompt(TavernokiMap& m, const TavernokiMapServices& s, uint32_t address) {
  KZ3_TRY(fill(s, 167, 1, 185, 37, 0));
  KZ3_TRY(tavernoki_map_draw_message_box(m, s));
  m.msg_colour = 7;
  KZ3_TRY(message_at(m, s, address));
  return present(s);
}

// Restores the cell where the cursor was drawn, not where it is now, because cursor_col and
// cursor_row may have moved since. The flag is cleared only after the redraw, so a failed erase
// can be tried again.
Error erase_cursor(TavernokiMap& m, const TavernokiMapServices& s) {
  if (!m.cursor_drawn) return Error::None;
  if (m.drawn_col >= kTkColumns || m.drawn_row >= kTkRows) return Error::InvalidTavernokiTile;
  KZ3_TRY(tavernoki_map_draw_cell(m, s, cell_of(m.drawn_col, m.drawn_row)));
  m.cursor_drawn = 0;
  return Error::None;
}

Error show_cursor(TavernokiMap& m, const TavernokiMapServices& s) {
  if (!m.cursor_visible || m.cursor_drawn) return Error::None;
  TavernokiDrawCommand c;
  c.type = 1;
  // The grid starts at pixel (16, 40) with 32-pixel cells: column 18, row 10 lands at (592, 360).
  c.x = 16 + 32 * m.cursor_col;
  c.y = 40 + 32 * m.cursor_row;
  KZ3_TRY(draw(s, c));
  // Remember the place for erase_cursor, which needs it once the cursor moves on.
  m.drawn_col = m.cursor_col;
  m.drawn_row = m.cursor_row;
  m.cursor_drawn = 1;
  return Error::None;
}

// Shows a message and returns the cursor loop's answer. The cursor is erased on the normal way
// out; if the loop fails it stays drawn, and cursor_drawn still says so.
Result<int32_t> ask_cell(TavernokiMap& m, const TavernokiMapServices& s, uint32_t address) {
  KZ3_TRY(tavernoki_map_draw_message_box(m, s));
  m.msg_colour = 7;
  KZ3_TRY(message_at(m, s, address));
  KZ3_TRY(present(s));
  KZ3_TRY(show_cursor(m, s));
  KZ3_TRY_TAKE(click, tavernoki_map_cursor_loop(m, s));
  KZ3_TRY(erase_cursor(m, s));
  return click;
}

void clear_shading(TavernokiMap& m) {
  // Keeps only bit 2, the acted mark: a display of 0x8F becomes 4, and the shade, blink and hidden
  // bits go.
  for (TavernokiCell& c : m.cells) c.display &= 4;
}

}  // namespace tk

using namespace tk;

void tavernoki_map_init(TavernokiMap& m) {
  m = TavernokiMap{};
  for (TavernokiCell& c : m.cells) c = TavernokiCell{};
}

// Size and bounds are checked before a cell is changed: 841 is a 5-byte header plus 209 cells of 4
// bytes. Each cell is reset, which also removes its unit, so the units must be placed again
// afterwards.
Error tavernoki_map_parse_cells(TavernokiMap& m, const VmMemory& mem, uint32_t offset) {
  if (!vm_mem_fits(mem, offset, 841)) return Error::OutOfBounds;
  const uint8_t* b = mem.image + offset;
  uint16_t w, h;
  std::memcpy(&w, b + 1, 2);
  std::memcpy(&h, b + 3, 2);
  if (w != kTkColumns || h != kTkRows) return Error::InvalidTavernokiMapSize;
  for (uint32_t i = 0; i < kTkCells; ++i) {
    TavernokiCell& c = m.cells[i];
    const uint8_t v = b[5 + 4 * i];
    const uint32_t col = i % kTkColumns, row = i / kTkColumns;
    c = TavernokiCell{};
    c.terrain = v & 15;
    // The low four bits are the terrain, and the next three a phase kept only from terrain 5 up:
    // 0x75 gives terrain 5, phase 7, while 0x73 gives terrain 3, phase 0 and animated.
    c.phase = c.terrain >= 5 ? (v >> 4) & 7 : 0;
    c.animated = c.terrain < 5;
    // Links are cell indices, with kTkNone at the edges. Cell 19, the first of row 1, has 0 above,
    // 38 below, 20 to the right and none to the left.
    c.up = row == 0 ? kTkNone : static_cast<uint16_t>(i - kTkColumns);
    c.down = row == kTkRows - 1 ? kTkNone : static_cast<uint16_t>(i + kTkColumns);
    c.left = col == 0 ? kTkNone : static_cast<uint16_t>(i - 1);
    c.right = col == kTkColumns - 1 ? kTkNone : static_cast<uint16_t>(i + 1);
    c.column = static_cast<uint8_t>(col);
    c.row = static_cast<uint8_t>(row);
    // If a terrain occurs more than once, the last cell found is kept.
    if (c.terrain == 2) m.terrain2_cell = static_cast<uint16_t>(i);
    if (c.terrain == 1) m.terrain1_cell = static_cast<uint16_t>(i);
  }
  return Error::None;
}

namespace {

// Dereferences unchecked; util_map has tested both pointers before its sub-functions come here.
const VmMemory& memory_of(const TavernokiMapServices& s) { return *s.vm->memory; }

// Reads 64 records of 8 bytes. Only the low four bits of the first byte are strength, and acted is
// cleared, so a reload lets units act again.
Error read_units(TavernokiMap& m, const VmMemory& mem) {
  const uint32_t at = m.offsets[kTkUnitsOff];
  if (!vm_mem_fits(mem, at, 512)) return Error::OutOfBounds;
  for (uint32_t u = 0; u < kTkUnits; ++u) {
    const uint8_t* r = mem.image + at + 8 * u;
    TavernokiUnit& x = m.units[u];
    x.strength = r[0] & 15;
    x.type = r[1];
    x.column = r[3];
    x.row = r[4];
    x.experience = r[5];
    x.acted = 0;
  }
  return Error::None;
}

// Needs freshly parsed cells and types already read. Units 0 to 31 are side 0 and 32 to 63 side 1.
// A strength of 0 means no unit: it is skipped before its position and type are checked, and is
// not counted.
Error place_units(TavernokiMap& m) {
  m.side_count[0] = m.side_count[1] = 0;
  for (uint32_t u = 0; u < kTkUnits; ++u) {
    const TavernokiUnit& x = m.units[u];
    if (x.strength == 0) continue;
    if (x.column >= kTkColumns || x.row >= kTkRows) return Error::InvalidTavernokiTile;
    TavernokiCell& c = m.cells[cell_of(x.column, x.row)];
    c.unit = static_cast<uint8_t>(u);
    c.side = u >= 32;
    ++m.side_count[c.side];
    if (x.type >= kTkUnits) return Error::InvalidTavernokiUnit;
    // A ranged type's range of 127 and more would turn its range marks
    // negative: refused, so the targets' flood never meets one. A melee
    // type's range byte is not read there.
    const TavernokiUnitType& t = m.types[x.type];
    if ((t.cls & kTkClassRanged) && t.range >= 127) return Error::InvalidTavernokiUnit;
  }
  return Error::None;
}

Error closing_wait(const TavernokiMapServices& s) {
  if (!s.bound || !s.wait_release) return Error::MissingTavernokiOriginalServices;
  KZ3_TRY(s.wait_release(s.ctx, 0));
  return s.wait_release(s.ctx, 1);
}

}  // namespace

// Needs the offsets from sub-function 0. An error part-way returns at once, leaving what was
// already read in place.
Error tavernoki_map_reload(TavernokiMap& m, const TavernokiMapServices& s, bool with_terrain) {
  if (!m.loaded) return Error::MissingTavernokiMap;
  const VmMemory& mem = memory_of(s);
  KZ3_TRY(tavernoki_map_parse_cells(m, mem, m.offsets[kTkMap]));
  KZ3_TRY(read_units(m, mem));
  const uint32_t types = m.offsets[kTkTypes];
  // 64 records of 33 bytes: movement, 16 costs, four single bytes and a 12-byte name.
  if (!vm_mem_fits(mem, types, 2112)) return Error::OutOfBounds;
  for (uint32_t t = 0; t < kTkUnits; ++t) {
    const uint8_t* r = mem.image + types + 33 * t;
    TavernokiUnitType& x = m.types[t];
    x.movement = r[0];
    std::memcpy(x.costs, r + 1, 16);
    x.cls = r[17];
    x.attack = r[18];
    x.defence = r[19];
    x.range = r[20];
    std::memcpy(x.name, r + 21, 12);
  }
  if (with_terrain) {
    const uint32_t at = m.offsets[kTkTerrain];
    if (!vm_mem_fits(mem, at, 272)) return Error::OutOfBounds;
    for (uint32_t t = 0; t < 16; ++t) {
      // Only the last three bytes of each 17-byte record are used; the final one read is 14 + 17 *
      // 15 + 2 = 271, just inside the 272 checked.
      const uint8_t* r = mem.image + at + 14 + 17 * t;
      m.rules[t] = {{r[0], r[1]}, r[2]};
    }
  }
  // Last, because it checks each unit against the types read above.
  return place_units(m);
}

namespace {

Error sub_initialise(TavernokiMap& m, const TavernokiMapServices& s, VmParams& p) {
  // The reads go in the order 2, 3, 4, 5, 7, 8, 6.
  static constexpr uint32_t kOrder[] = {2, 3, 4, 5, 7, 8};
  for (uint32_t k = 0; k < 6; ++k) {
    KZ3_TRY_TAKE(v, _vm_expr_param(*s.vm, p, kOrder[k], "TK1 Map"));
    // The slot is the loop's position, not the parameter number: parameter 7 fills kTkReport and 8
    // fills kTkEvents, since 6 is the turn count.
    m.offsets[k] = v;
  }
  KZ3_TRY_TAKE(turns, _vm_expr_param(*s.vm, p, 6, "TK1 Map"));
  // The low 16 bits are taken as signed, so 0xFFFF gives -1 turns.
  m.turns_left = m.initial_turns = static_cast<int16_t>(turns & 0xFFFF);
  // Set before the reload, which refuses to run while loaded is 0.
  m.loaded = 1;
  KZ3_TRY(tavernoki_map_reload(m, s, true));
  VmMemory& mem = *s.vm->memory;
  if (!vm_mem_fits(mem, m.offsets[kTkEvents], 24)) return Error::OutOfBounds;
  std::memset(mem.image + m.offsets[kTkEvents], 0xFF, 24);
  m.cursor_col = m.cursor_row = 0;
  m.anim_divider = 0;
  m.last_tick = 0;
  return Error::None;
}

Error sub_pick(TavernokiMap& m, const TavernokiMapServices& s) {
  m.anim_divider = 0;
  m.last_tick = 0;
  KZ3_TRY_TAKE(click, tavernoki_map_cursor_loop(m, s));
  if (click > 0) {
    // Column 3, row 5 is stored as 3 * 256 + 5 = 773. No cell on the grid packs to more than 18 *
    // 256 + 10 = 4618, so 0xFFFF can stand for no pick; variable 19 is then left as it was.
    KZ3_TRY(write_var16(s, 18, static_cast<uint16_t>(m.cursor_col * 256 + m.cursor_row)));
    return write_var16(s, 19, m.cursor_col);
  }
  return write_var16(s, 18, 0xFFFF);
}

// A lighter reload: types and terrain rules stay as last read, and placement checks the units
// against those.
Error sub_reload_cells(TavernokiMap& m, const TavernokiMapServices& s) {
  if (!m.loaded) return Error::MissingTavernokiMap;
  const VmMemory& mem = memory_of(s);
  KZ3_TRY(tavernoki_map_parse_cells(m, mem, m.offsets[kTkMap]));
  KZ3_TRY(read_units(m, mem));
  KZ3_TRY(place_units(m));
  return tavernoki_map_redraw(m, s);
}

}  // namespace

Error util_map(TavernokiMap& m, const TavernokiMapServices& s, VmParams& p) {
  if (!s.vm || !s.vm->memory) return Error::MissingTavernokiOriginalServices;
  KZ3_TRY_TAKE(sub, _vm_expr_param(*s.vm, p, 1, "TK1 Map"));
  switch (sub) {
    case 0: KZ3_TRY(sub_initialise(m, s, p)); break;
    case 1: KZ3_TRY(tavernoki_map_battle(m, s)); break;
    case 4:
      KZ3_TRY(tavernoki_map_reload(m, s, false));
      KZ3_TRY(tavernoki_map_redraw(m, s));
      KZ3_TRY(tavernoki_map_draw_info_panel(m, s));
      break;
    case 5: KZ3_TRY(sub_pick(m, s)); break;
    case 6: KZ3_TRY(tavernoki_map_redraw(m, s)); break;
    case 7: KZ3_TRY(sub_reload_cells(m, s)); break;
    // Other numbers do nothing, yet still reach the closing wait. An error in a sub-function
    // returns before it.
    default: break;
  }
  return closing_wait(s);
}

}  // namespace kz3
