// runtimes/tavernoki2/tavernoki2_units.cpp: a battle's units on the map
// layer (drawn, erased, flashed, blinked), a side's turn start, new units,
// the animated move along a path, the attack targets after a move, taking a
// recovery area, and the combat arithmetic: damage, the predicted result
// and the best target.
#include <cstring>

#include "runtimes/tavernoki2/tavernoki2.h"

namespace kz3 {
namespace {

// The tick count each step of an animated move waits for, measured from the reset at the start of
// the step.
constexpr uint32_t kStepTicks = 10;
// Length of each half of a blink, off and on; the three blinks of tavernoki2_blink_unit wait 3 * 2
// * 3 = 18 ticks in all.
constexpr uint32_t kBlinkTicks = 3;

// "The recovery area is taken" in the game's text.
constexpr char kAreaTaken[] =
    "\x89\xF1\x95\x9C\x83\x47\x83\x8A\x83\x41\x82\xF0\x90\xE8\x97\xCC\x82\xB5\x82\xDC\x82\xB5\x82\xBD";

}  // namespace

// Follows refs, runtime and machine without a null test, so all three must be set before a battle
// function uses the UI.
Tavernoki2Machine& tavernoki2_ui_machine(Tavernoki2UiContext& ui) {
  return *ui.refs->runtime->machine;
}
Tavernoki2Map& tavernoki2_ui_map(Tavernoki2UiContext& ui) { return *ui.refs->map; }
Tavernoki2MapLayer& tavernoki2_ui_layer(Tavernoki2UiContext& ui) { return *ui.refs->layer; }

// Brings the layer's changes to the display. Functions that merely edit layer entries, such as
// tavernoki2_draw_unit and tavernoki2_erase_unit, show nothing until this runs. A failed layer
// draw skips the present.
Error tavernoki2_redraw_map(Tavernoki2UiContext& ui) {
  Tavernoki2Display& d = tavernoki2_ui_display(ui);
  const Tavernoki2LayerDraw r = tavernoki2_draw_layer(
      tavernoki2_ui_layer(ui), d.surfaces[0], d.surfaces[2], tavernoki2_overlay_sprites(), false);
  if (r.error != Error::None) return r.error;
  return tavernoki2_present_dirty(d);
}

// --- Drawing --------------------------------------------------------------------------

Error tavernoki2_draw_unit(Tavernoki2UiContext& ui, const Tavernoki2Unit& unit) {
  // Puts the unit's sprite and marks into the layer and flags the entries as dirty. The position
  // comes from the unit passed in, not from the map's record, which lets a move draw a copy along
  // its path.
  if (unit.type >= kT2UnitTypes) return Error::InvalidTavernoki2Unit;
  const Tavernoki2Map& map = tavernoki2_ui_map(ui);
  if (!map.loaded) return Error::Tavernoki2MapNotLoaded;
  // The column needs its own test because the flat number hides an overflow: row 0, column 27
  // gives 27, which is also row 1, column 1.
  if (!tavernoki2_cell_valid(map, uint64_t{unit.row} * 26 + unit.column) ||
      unit.column >= tavernoki2_map_columns(map))
    return Error::InvalidTavernoki2Tile;
  Tavernoki2MapLayer& layer = tavernoki2_ui_layer(ui);
  const Tavernoki2UnitType& t = map.unit_types[unit.type];
  KZ3_TRY(tavernoki2_set_cell_sprite(layer, unit.column, unit.row, t.picture,
                                     (t.type_flags & 2) != 0));
  KZ3_TRY_READ(e, tavernoki2_cell_entry(unit.column, unit.row));
  // The marks live on the cell's lower row of entries: the acted mark in the middle, the badge to
  // the left or right.
  Tavernoki2LayerEntry& mid = tavernoki2_layer_entry(layer, e + 79);
  Tavernoki2LayerEntry& left = tavernoki2_layer_entry(layer, e + 78);
  Tavernoki2LayerEntry& right = tavernoki2_layer_entry(layer, e + 80);
  // The old mark is removed before the flag is applied, so redrawing a unit that may act again
  // also clears its acted mark.
  mid.marks = static_cast<uint16_t>((mid.marks & ~kT2MarkActed) | ((unit.unit_flags & 1) ? kT2MarkActed : 0));
  mid.base |= kT2EntryDirty;
  if (unit.unit_flags & 4) {
    // A copy unit's badge sits on the right for indexes below 64 and on the left for the others.
    Tavernoki2LayerEntry& badge = unit.index < 64 ? right : left;
    badge.marks |= kT2MarkBadge;
    badge.base |= kT2EntryDirty;
  } else {
    // An ordinary unit clears both sides, since a badge left by an earlier occupant may be on
    // either.
    left.marks &= static_cast<uint16_t>(~kT2MarkBadge);
    right.marks &= static_cast<uint16_t>(~kT2MarkBadge);
    left.base |= kT2EntryDirty;
    right.base |= kT2EntryDirty;
  }
  return Error::None;
}

Error tavernoki2_draw_unit_index(Tavernoki2UiContext& ui, uint64_t n) {
  const Tavernoki2Map& map = tavernoki2_ui_map(ui);
  // The index is tested before the record is read, and the type before tavernoki2_draw_unit looks
  // it up.
  if (n >= kT2Units || map.units[n].type >= kT2UnitTypes) return Error::InvalidTavernoki2Unit;
  const Tavernoki2Unit copy = map.units[n];
  return tavernoki2_draw_unit(ui, copy);
}

Tavernoki2Erased tavernoki2_erase_unit(Tavernoki2MapLayer& layer, uint64_t column, uint64_t row) {
  const Result<uint64_t> e = tavernoki2_cell_entry(column, row);
  if (e.error != Error::None) return {false, e.error};
  // No unit sprite in the cell's first entry means there is nothing to erase: the answer is the
  // empty one, with no error, and the entries are not made dirty.
  if (tavernoki2_layer_entry(layer, e.value).over_b == 0) return {};
  for (uint64_t off : kT2CellEntries) {
    Tavernoki2LayerEntry& x = tavernoki2_layer_entry(layer, e.value + off);
    // Clears over_b alone. The recovery area's picture is kept in over_a, so it survives a unit
    // being lifted off.
    x.over_b = 0;
    x.base |= kT2EntryDirty;
  }
  // Takes back the marks tavernoki2_draw_unit may have set; left behind, they would show on an
  // empty cell.
  tavernoki2_layer_entry(layer, e.value + 79).marks &= static_cast<uint16_t>(~kT2MarkActed);
  tavernoki2_layer_entry(layer, e.value + 78).marks &= static_cast<uint16_t>(~kT2MarkBadge);
  tavernoki2_layer_entry(layer, e.value + 80).marks &= static_cast<uint16_t>(~kT2MarkBadge);
  return {true, Error::None};
}

// Leaves the sprite in the cell when it returns, so the caller must draw the next picture or the
// unit over it.
Error tavernoki2_flash_sprite(Tavernoki2UiContext& ui, const Tavernoki2Cell& cell, uint16_t sprite,
                              uint32_t ticks) {
  tavernoki2_reset_tick_count(tavernoki2_ui_input(ui));
  KZ3_TRY(tavernoki2_set_cell_sprite(tavernoki2_ui_layer(ui), cell.column, cell.row, sprite, false));
  KZ3_TRY(tavernoki2_redraw_map(ui));
  return tavernoki2_wait_ticks(ui, ticks);
}

Error tavernoki2_blink_unit(Tavernoki2UiContext& ui, const Tavernoki2Unit& unit) {
  // Each round ends with the unit drawn, so after a full run it is left visible. An error in the
  // off half returns with it erased.
  for (int i = 0; i < 3; ++i) {
    const Tavernoki2Erased e = tavernoki2_erase_unit(tavernoki2_ui_layer(ui), unit.column, unit.row);
    if (e.error != Error::None) return e.error;
    KZ3_TRY(tavernoki2_redraw_map(ui));
    KZ3_TRY(tavernoki2_wait_ticks(ui, kBlinkTicks));
    KZ3_TRY(tavernoki2_draw_unit(ui, unit));
    KZ3_TRY(tavernoki2_redraw_map(ui));
    KZ3_TRY(tavernoki2_wait_ticks(ui, kBlinkTicks));
  }
  return Error::None;
}

Error tavernoki2_unit_arrival(Tavernoki2UiContext& ui, Tavernoki2Map& map, uint64_t n) {
  KZ3_TRY(tavernoki2_play_combat_effect(tavernoki2_ui_machine(ui), 12));
  if (n >= kT2Units) return Error::InvalidTavernoki2Unit;
  // The blinking uses a copy, while the last draw reads the map's own record again.
  const Tavernoki2Unit copy = map.units[n];
  KZ3_TRY(tavernoki2_blink_unit(ui, copy));
  KZ3_TRY(tavernoki2_draw_unit_index(ui, n));
  return tavernoki2_redraw_map(ui);
}

// --- Turns and new units ----------------------------------------------------------------

Tavernoki2Code tavernoki2_begin_side_turn(Tavernoki2Battle& b) {
  if (b.turn_side > 1) return {0, Error::InvalidTavernoki2Side};
  Tavernoki2Map& map = *b.map;
  const uint32_t side = b.turn_side;
  // Side 0 owns units 64 to 127 and side 1 owns 0 to 63. tavernoki2_deploy_unit uses the same
  // split.
  const uint32_t first = side == 0 ? 64 : 0;
  uint16_t count = 0;
  for (uint32_t i = first; i < first + 64; ++i) {
    Tavernoki2Unit& u = map.units[i];
    // Flag 2 marks a unit in use; slots without it are neither counted nor healed.
    if (!(u.unit_flags & 2)) continue;
    if (u.type >= kT2UnitTypes) return {0, Error::InvalidTavernoki2Unit};
    // Counted before the position is checked, so a unit that stands off the map still keeps its
    // side alive.
    ++count;
    const uint64_t n = uint64_t{u.row} * 26 + u.column;
    if (u.column >= tavernoki2_map_columns(map) || !tavernoki2_cell_valid(map, n)) continue;
    const Tavernoki2Cell& c = map.cells[n];
    // Terrain 5 is a recovery area and bit 2 of its cell flags names the owner: a bit value of 4
    // means side 1. Only the owner's units are healed, straight to their maximum.
    if (c.terrain == 5 && ((c.cell_flags >> 2) & 1) == side) {
      if (Error e = tavernoki2_view_focus(*b.ui, u.column, u.row); e != Error::None) return {0, e};
      u.hp = static_cast<int16_t>(map.unit_types[u.type].max_hp);
    }
  }
  // Reached after the whole scan, so an error part way leaves the side and its living count as
  // they were, though units already passed may have been healed.
  b.side = b.turn_side;
  b.living[side] = count;
  // Code 4 reports a side with no units left; 0 means the turn can go on.
  return {static_cast<uint16_t>(count == 0 ? 4 : 0), Error::None};
}

// Fills the side's first free slot and puts the unit on the cell. With all 64 slots taken it
// returns the empty answer without an error, so the caller must look at the flag as well.
Tavernoki2Deployed tavernoki2_deploy_unit(Tavernoki2Map& map, uint32_t side, uint64_t cell,
                                          uint32_t type) {
  if (type >= kT2UnitTypes) return {0, false, Error::InvalidTavernoki2Unit};
  if (!map.loaded) return {0, false, Error::Tavernoki2MapNotLoaded};
  if (!tavernoki2_cell_valid(map, cell)) return {0, false, Error::InvalidTavernoki2Tile};
  if (side > 1) return {0, false, Error::InvalidTavernoki2Side};
  const uint32_t first = side == 0 ? 64 : 0;
  for (uint32_t i = first; i < first + 64; ++i) {
    Tavernoki2Unit& u = map.units[i];
    // A slot is free when its flags are all zero, not just when the in-use flag is clear.
    if (u.unit_flags) continue;
    // Plain assignment: the new unit starts in use, not yet acted and not a copy.
    u.unit_flags = 2;
    u.type = static_cast<uint8_t>(type);
    // Undoes row * 26 + column: cell 55 becomes column 3, row 2.
    u.column = static_cast<uint8_t>(cell % 26);
    u.row = static_cast<uint8_t>(cell / 26);
    u.hp = static_cast<int16_t>(map.unit_types[type].max_hp);
    u.experience = 0;
    // The cell's unit number and its occupied flag (2) change together, here as in
    // tavernoki2_move_unit; one without the other would leave a stale number or an occupant nobody
    // sees.
    map.cells[cell].unit = u.index;
    map.cells[cell].cell_flags |= 2;
    return {i, true, Error::None};
  }
  return {};
}

// --- Moves and targets ------------------------------------------------------------------

Tavernoki2Moved tavernoki2_move_unit(bool selected, uint64_t n, Tavernoki2UiContext& ui,
                                     Tavernoki2Map& map, uint64_t target) {
  // The map's occupancy moves at once, but the unit's own record keeps its old position. The walk
  // is animated with a copy, which becomes ui.move_preview, so the caller still has to commit or
  // undo the move.
  Tavernoki2Moved out;
  if (!selected) return {Error::NoTavernoki2SelectedActor, {}};
  if (n >= kT2Units || map.units[n].type >= kT2UnitTypes) return {Error::InvalidTavernoki2Unit, {}};
  if (!map.loaded) return {Error::Tavernoki2MapNotLoaded, {}};
  const Tavernoki2Unit& unit = map.units[n];
  const uint64_t start = uint64_t{unit.row} * 26 + unit.column;
  if (unit.column >= tavernoki2_map_columns(map) || !tavernoki2_cell_valid(map, start))
    return {Error::InvalidTavernoki2Tile, {}};
  Tavernoki2CellList path;
  // Searched first, so a failed search returns before the occupancy is changed.
  if (Error e = tavernoki2_find_path(map, start, target, path); e != Error::None) return {e, {}};
  // The start is cleared before the target is set: when both are the same cell, it ends up
  // occupied.
  map.cells[start].cell_flags &= static_cast<uint8_t>(~2);
  map.cells[start].unit = 0;
  map.cells[target].cell_flags |= 2;
  map.cells[target].unit = unit.index;
  Tavernoki2Unit w = unit;
  Tavernoki2MapLayer& layer = tavernoki2_ui_layer(ui);
  bool on_friend = false;
  uint64_t friend_unit = 0;
  // Entry 0 is the start, so the walk begins at 1. A path of one cell animates nothing and still
  // passes the check at the end.
  for (uint64_t i = 1; i < path.count; ++i) {
    const uint64_t p = path.cells[i];
    tavernoki2_reset_tick_count(tavernoki2_ui_input(ui));
    // Leaving a cell shared with a friend redraws that friend; erasing would wipe it from the map.
    if (on_friend) {
      if (Error e = tavernoki2_draw_unit_index(ui, friend_unit); e != Error::None) return {e, {}};
    } else {
      // The copy still holds the previous position here, because it is moved on further down.
      const Tavernoki2Erased e = tavernoki2_erase_unit(layer, w.column, w.row);
      if (e.error != Error::None) return {e.error, {}};
    }
    const Tavernoki2Cell& c = map.cells[p];
    // The target already carries the moving unit's number, and the comparison with n keeps the
    // mover from being taken for a friend there.
    on_friend = (c.move_flags & 2) && c.unit != n;
    if (on_friend) {
      friend_unit = c.unit;
      if (friend_unit >= kT2Units || map.units[friend_unit].type >= kT2UnitTypes)
        return {Error::InvalidTavernoki2Unit, {}};
    }
    w.column = static_cast<uint8_t>(p % 26);
    w.row = static_cast<uint8_t>(p / 26);
    if (Error e = tavernoki2_draw_unit(ui, w); e != Error::None) return {e, {}};
    if (Error e = tavernoki2_view_focus(ui, w.column, w.row); e != Error::None) return {e, {}};
    if (Error e = tavernoki2_redraw_map(ui); e != Error::None) return {e, {}};
    // The count was reset at the step's start, and again by each scroll
    // step of the focus: a step that scrolls ends that much sooner.
    if (Error e = tavernoki2_wait_tick_count(tavernoki2_ui_input(ui), kStepTicks); e != Error::None)
      return {e, {}};
  }
  if (uint64_t{w.row} * 26 + w.column != target) return {Error::Tavernoki2MovementPreviewMismatch, {}};
  // Published after the walk is known to have ended on the target, so a mismatch or a failed step
  // does not set a new preview.
  ui.move_preview = w;
  ui.preview_valid = 1;
  out.unit = w;
  return out;
}

Tavernoki2Offered tavernoki2_list_attack_targets(Tavernoki2Battle& b, Tavernoki2UiContext& ui,
                                                 uint64_t origin) {
  Tavernoki2Map& map = *b.map;
  // Must run first: it supplies the range_distance values read below. They are measured from
  // origin, since the selected unit's record may still hold its position from before the move.
  if (Error e = tavernoki2_range_map(map, origin); e != Error::None) return {false, e};
  if (!b.selected_unit_valid) return {false, Error::NoTavernoki2SelectedActor};
  if (b.selected_unit >= kT2Units || map.units[b.selected_unit].type >= kT2UnitTypes)
    return {false, Error::InvalidTavernoki2Unit};
  if (b.side > 1) return {false, Error::InvalidTavernoki2Side};
  const Tavernoki2UnitType& at = map.unit_types[map.units[b.selected_unit].type];
  // Shifts the attacker's target bits onto the ground (1) and air (2) bits of a defender's type.
  // Flags 4 give 1 and match ground alone; flags 12 give 3 and match both.
  const uint8_t classes = (at.type_flags >> 2) & 3;
  const int32_t range = at.attack_range;
  Tavernoki2CellList& list = b.targets;
  list.count = 0;
  // The opposing side's slots, so the split is the reverse of the one in
  // tavernoki2_begin_side_turn.
  const uint32_t first = b.side == 0 ? 0 : 64;
  for (uint32_t i = first; i < first + 64; ++i) {
    const Tavernoki2Unit& u = map.units[i];
    if (!(u.unit_flags & 2)) continue;
    if (u.type >= kT2UnitTypes) return {false, Error::InvalidTavernoki2Unit};
    const uint64_t n = uint64_t{u.row} * 26 + u.column;
    if (!(classes & map.unit_types[u.type].type_flags)) continue;
    if (u.column >= tavernoki2_map_columns(map) || !tavernoki2_cell_valid(map, n)) continue;
    Tavernoki2Cell& c = map.cells[n];
    if (static_cast<int8_t>(c.range_distance) > range) continue;
    if (list.count >= kT2MapCells) return {false, Error::Tavernoki2PathOverflow};
    c.move_flags |= 0x20;
    list.cells[list.count++] = n;
  }
  // No target leaves b.mode untouched, and tavernoki2_finish_move then ends the unit's action.
  if (list.count == 0) return {};
  if (Error e = tavernoki2_highlight_cells(ui, list.cells, list.count); e != Error::None)
    return {false, e};
  // Set once the cells are highlighted, so an error there does not leave the battle in target
  // mode.
  b.mode = 4;
  return {true, Error::None};
}

Error tavernoki2_finish_move(Tavernoki2Battle& b, Tavernoki2UiContext& ui) {
  // Mode 3 covers the time in which targets are looked up. It becomes 4 when there are some and 0
  // when the action ends; an error leaves it as it stands at that point.
  b.mode = 3;
  if (!b.selected_cell_valid) return Error::NoTavernoki2SelectedSource;
  if (!tavernoki2_cell_valid(*b.map, b.selected_cell)) return Error::InvalidTavernoki2Tile;
  KZ3_TRY(tavernoki2_view_focus(ui, b.selected_cell % 26, b.selected_cell / 26));
  const Tavernoki2Offered o = tavernoki2_list_attack_targets(b, ui, b.selected_cell);
  if (o.error != Error::None) return o.error;
  if (o.offered) return Error::None;
  b.mode = 0;
  const Tavernoki2Code left = tavernoki2_end_unit_action(b, ui, *b.map);
  if (left.error != Error::None) return left.error;
  // Code 0 from the end of the action settles the battle with outcome 1.
  if (left.code == 0) b.outcome = 1;
  return Error::None;
}

Error tavernoki2_take_recovery_area(Tavernoki2UiContext& ui, uint64_t cell, uint16_t skip) {
  if (skip) return Error::None;
  Tavernoki2Map& map = tavernoki2_ui_map(ui);
  if (!map.loaded) return Error::Tavernoki2MapNotLoaded;
  if (!tavernoki2_cell_valid(map, cell)) return Error::InvalidTavernoki2Tile;
  const Tavernoki2Cell c = map.cells[cell];
  // On other terrain there is nothing to take, and that is not an error.
  if (c.terrain != 5) return Error::None;
  // Layer rows are half a cell high and odd columns sit one half-row lower: row 2 gives 4 in
  // column 2 and 5 in column 3.
  const uint64_t k = c.column, r = c.row, h = 2 * r + (k & 1);
  // The picture spans a column of entries either side and two half-rows
  // below; it must stay on the layer by column and row.
  if (k < 1 || 3 * k + 3 > 77 || h + 2 > 31) return Error::InvalidTavernoki2GridPosition;
  const bool owner = (c.cell_flags >> 2) & 1;
  const uint16_t base = owner ? 90 : 226;
  Tavernoki2MapLayer& layer = tavernoki2_ui_layer(ui);
  const uint64_t e = h * kT2LayerColumns + 3 * k;
  // Writes over_a, apart from the unit's over_b, so erasing the unit and flashing leaves this
  // picture standing.
  const auto put = [&](uint64_t at, uint16_t sprite) {
    Tavernoki2LayerEntry& x = tavernoki2_layer_entry(layer, at);
    x.over_a = sprite;
    x.base |= kT2EntryDirty;
  };
  // Rows of 3, 5 and 5 entries, the lower two starting one entry further left. The sheet is 40
  // sprites wide, so base 90 takes 90 to 92, then 129 to 133, then 169 to 173.
  for (uint16_t i = 0; i < 3; ++i) put(e + i, static_cast<uint16_t>(base + i));
  for (uint16_t i = 0; i < 5; ++i) put(e + 77 + i, static_cast<uint16_t>(base + 39 + i));
  for (uint16_t i = 0; i < 5; ++i) put(e + 155 + i, static_cast<uint16_t>(base + 79 + i));
  Tavernoki2Machine& m = tavernoki2_ui_machine(ui);
  KZ3_TRY(tavernoki2_play_battle_music(m, 10));
  // The unit is lifted off for the flashes and drawn again from the map's record after them.
  const Tavernoki2Erased er = tavernoki2_erase_unit(layer, k, r);
  if (er.error != Error::None) return er.error;
  KZ3_TRY(tavernoki2_flash_sprite(ui, c, 355, 5));
  KZ3_TRY(tavernoki2_flash_sprite(ui, c, 358, 7));
  const uint16_t a = owner ? 438 : 435, b = owner ? 518 : 515;
  // Alternates two sprites over eight flashes of 8 ticks; with the two before, the waits come to 5
  // + 7 + 64 = 76 ticks.
  for (int i = 0; i < 8; ++i) KZ3_TRY(tavernoki2_flash_sprite(ui, c, i % 2 == 0 ? a : b, 8));
  const uint8_t standing = map.cells[cell].unit;
  // A number past 127 does not name a unit.
  if (standing & 0x80) return Error::InvalidTavernoki2Unit;
  KZ3_TRY(tavernoki2_draw_unit_index(ui, standing));
  KZ3_TRY(tavernoki2_redraw_map(ui));
  return tavernoki2_battle_notice(ui, kAreaTaken, true);
}

Error tavernoki2_battle_notice(Tavernoki2UiContext& ui, std::string_view text, bool repaint) {
  uint8_t kept = 0;
  // The flag is raised while the prompt is open and its old value is put back afterwards, so a
  // notice within a notice does not clear it early.
  if (ui.notice_flag) {
    kept = *ui.notice_flag;
    *ui.notice_flag = 1;
  }
  // The error is held in e instead of returned at once, so that the flag is restored on failure
  // too.
  Error e = tavernoki2_prompt(ui, text, true).error;
  if (e == Error::None) {
    Tavernoki2MapLayer& layer = tavernoki2_ui_layer(ui);
    // Zeroed before the repaint and the map redraw, so neither starts from the coverage left by
    // the prompt.
    std::memset(layer.covered, 0, sizeof layer.covered);
    if (repaint) e = tavernoki2_screen_repaint(*ui.screen, tavernoki2_screen_ops(ui));
    if (e == Error::None) e = tavernoki2_redraw_map(ui);
  }
  if (ui.notice_flag) *ui.notice_flag = kept;
  KZ3_TRY(e);
  const uint32_t side = ui.turn_side_ref ? *ui.turn_side_ref : 0;
  // The prompt is followed by the music of the side on turn: music_base for side 0 or when no side
  // is known, the next number for side 1.
  return tavernoki2_play_battle_music(tavernoki2_ui_machine(ui), ui.music_base + side);
}

// --- Combat arithmetic -------------------------------------------------------------------

Tavernoki2Number tavernoki2_damage(const Tavernoki2Unit& attacker, const Tavernoki2Unit& defender,
                                   int32_t attack, int32_t attacker_max_hp,
                                   const Tavernoki2UnitType& defender_type, int32_t bonus) {
  if (attacker_max_hp == 0) return {0, Error::ZeroTavernoki2MaximumHealth};
  // Health in tenths picks the factor: 7 of 12 gives 5. Health above the maximum can give 11, as
  // 14 of 12 does, and is refused before it indexes the table.
  const int32_t ra = attacker.hp * 10 / attacker_max_hp;
  if (ra < 0 || ra > 10) return {0, Error::InvalidTavernoki2HealthRatio};
  const int32_t a = attack * kTavernoki2HealthFactor[ra];
  const int32_t max_d = static_cast<int16_t>(defender_type.max_hp);
  if (max_d == 0) return {0, Error::ZeroTavernoki2MaximumHealth};
  const int32_t rd = defender.hp * 10 / max_d;
  if (rd < 0 || rd > 10) return {0, Error::InvalidTavernoki2HealthRatio};
  const int32_t d = defender_type.defence * kTavernoki2HealthFactor[rd];
  // Half the experience is added to the attack, which the factor scales in percent.
  const int32_t power = static_cast<int16_t>(static_cast<int16_t>(attacker.experience) / 2 + a / 100);
  const int32_t guard = static_cast<int16_t>(bonus + d / 100 - 10);
  // Worked through: power 12 against a maximum health of 10 gives 1440; a guard of 5 divides by 26
  // to give 55, and the shift by 3 leaves 6. The added 1 keeps the divisor from being zero when
  // guard is 0.
  const auto product = static_cast<uint32_t>(int64_t{power} * max_d * power);
  const auto divisor = static_cast<uint32_t>(guard * guard + 1);
  // Capped before it is taken as 16 bits: a strike past 32,767 would wrap
  // into healing.
  const uint32_t raw = (product / divisor) >> 3;
  // The cap is the defender's maximum health, not what it has left, so damage may exceed its
  // present health.
  if (int64_t{raw} > max_d) return {max_d, Error::None};
  return {static_cast<int16_t>(raw), Error::None};
}

// Returns the percentage of maximum health the defender would keep, not the damage, and changes
// nothing on the map. The cell must hold a unit number; whether it is marked as occupied is for
// the caller to check.
Tavernoki2Number tavernoki2_predict_attack(const Tavernoki2Map& map, uint64_t attacker,
                                           uint64_t cell) {
  if (attacker >= kT2Units || map.units[attacker].type >= kT2UnitTypes)
    return {0, Error::InvalidTavernoki2Unit};
  if (cell >= kT2MapCells) return {0, Error::InvalidTavernoki2Tile};
  const Tavernoki2Cell& c = map.cells[cell];
  if (c.unit & 0x80) return {0, Error::InvalidTavernoki2Unit};
  const Tavernoki2Unit& def = map.units[c.unit];
  if (def.type >= kT2UnitTypes) return {0, Error::InvalidTavernoki2Unit};
  if (c.terrain > 6) return {0, Error::InvalidTavernoki2Terrain};
  const Tavernoki2UnitType& dt = map.unit_types[def.type];
  const Tavernoki2UnitType& at = map.unit_types[map.units[attacker].type];
  const Tavernoki2Terrain& t = map.terrains[c.terrain];
  const int32_t bonus = (dt.type_flags & 2) ? t.defence_flying : t.defence_ground;
  const Tavernoki2Number dmg =
      tavernoki2_damage(map.units[attacker], def, at.attack, static_cast<int16_t>(at.max_hp), dt, bonus);
  if (dmg.error != Error::None) return dmg;
  const int32_t left = def.hp - dmg.value;
  // A defeated defender counts as 0, so no negative percentage comes back.
  if (left < 1) return {0, Error::None};
  // tavernoki2_damage has already refused a maximum of zero, so the division holds. It rounds
  // down: 10 health less 6, out of 12, leaves 33, while 1 out of 120 gives 0 like a defeat.
  return {left * 100 / static_cast<int16_t>(dt.max_hp), Error::None};
}

Tavernoki2BudgetStep tavernoki2_best_target(Tavernoki2Map& map, uint64_t unit, uint64_t origin) {
  // Distances are measured from origin, so a caller can try a cell the unit has not moved to yet.
  if (Error e = tavernoki2_range_map(map, origin); e != Error::None) return {0, false, e};
  if (unit >= kT2Units || map.units[unit].type >= kT2UnitTypes)
    return {0, false, Error::InvalidTavernoki2Unit};
  const Tavernoki2UnitType& at = map.unit_types[map.units[unit].type];
  const uint8_t classes = (at.type_flags >> 2) & 3;
  const int32_t range = at.attack_range;
  Tavernoki2BudgetStep best;
  int32_t best_score = 0;
  for (uint32_t r = 0; r < tavernoki2_map_rows(map); ++r)
    for (uint32_t k = 0; k < tavernoki2_map_columns(map); ++k) {
      const uint32_t n = r * 26 + k;
      const Tavernoki2Cell& c = map.cells[n];
      if (static_cast<int8_t>(c.range_distance) > range || !(c.move_flags & 4)) continue;
      // A cell with an unusable unit number is skipped here, whereas a failed prediction further
      // down ends the whole search.
      if ((c.unit & 0x80) || map.units[c.unit].type >= kT2UnitTypes) continue;
      if (!(classes & map.unit_types[map.units[c.unit].type].type_flags)) continue;
      const Tavernoki2Number left = tavernoki2_predict_attack(map, unit, n);
      if (left.error != Error::None) return {0, false, left.error};
      // Scores the share of health gone after the strike: 33 percent left scores 67 and a defeat
      // 100. Earlier wounds count, so a weakened unit is preferred.
      const int32_t score = 100 - left.value;
      // Strictly greater, so a tie keeps the first cell in row order, and a target that would stay
      // at full health scores 0 and is not chosen. With no choice made, the empty answer is
      // returned.
      if (score > best_score) {
        best_score = score;
        best = {n, true, Error::None};
      }
    }
  return best;
}

}  // namespace kz3
