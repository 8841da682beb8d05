// runtimes/tavernoki2/tavernoki2_opponent.cpp: the computer's side of a
// battle: its units ranked by fixed priorities, then each choosing a
// destination and a target by fixed scores (retreat, take an area, attack,
// approach, hold) and acting with the operations the player's battle map
// uses: the move, the area capture, a copy unit, the combat exchange and
// the end of the action.
#include <utility>

#include "runtimes/tavernoki2/tavernoki2.h"

namespace kz3 {
namespace {

// One rule's answer, with both places held as cell numbers. A rule that doesn't apply leaves found
// false, which sends choose on to the next rule; target counts only while attack is true.
struct Choice {
  uint64_t destination = 0;
  uint64_t target = 0;
  bool attack = false;
  bool found = false;
};

// The movement map holds 127 in cells the unit has no path to, so distances are compared only
// after this test or against the move points.
bool reachable(const Tavernoki2Cell& c) { return c.move_distance != 127; }
bool occupied(const Tavernoki2Cell& c) { return c.cell_flags & 2; }
// Rows are 26 cells apart however many columns the map uses: row 2, column 3 is cell 55.
uint64_t cell_of_unit(const Tavernoki2Unit& u) { return uint64_t{u.row} * 26 + u.column; }

// Has to pass before cell_of_unit's result indexes map.cells, since the row and column come
// straight from the unit's record.
Error unit_inside(const Tavernoki2Map& map, const Tavernoki2Unit& u) {
  if (!map.loaded) return Error::Tavernoki2MapNotLoaded;
  if (u.column >= tavernoki2_map_columns(map) || u.row >= tavernoki2_map_rows(map))
    return Error::InvalidTavernoki2Tile;
  return Error::None;
}

// The reachable free neighbour of a cell nearest the unit (the first in
// neighbour order among equals).
Result<bool> nearest_free_neighbour(const Tavernoki2Map& map, uint64_t cell, uint64_t& out) {
  const Tavernoki2Neighbours nb = tavernoki2_cell_neighbours(map, cell);
  if (nb.error != Error::None) return nb.error;
  bool found = false;
  for (uint32_t i = 0; i < nb.count; ++i) {
    const Tavernoki2Cell& c = map.cells[nb.cells[i]];
    if (!reachable(c) || occupied(c)) continue;
    // The found test comes first, so the caller's starting value of out is not used as an index.
    // Without a match, out keeps that value.
    if (!found || c.move_distance < map.cells[out].move_distance) {
      out = nb.cells[i];
      found = true;
    }
  }
  return found;
}

// A step toward the goal within the unit's move points, and the best target
// from there.
Result<Choice> step_toward(Tavernoki2Map& map, uint64_t unit, uint64_t goal, bool with_target) {
  // Needs the movement map of this same unit. The step may stop short of the goal, and an
  // unreachable goal gives an empty Choice rather than an error.
  const Tavernoki2Unit& u = map.units[unit];
  const int32_t points = static_cast<int8_t>(map.unit_types[u.type].move_points);
  const Tavernoki2BudgetStep st = tavernoki2_budget_step(map, cell_of_unit(u), goal, points);
  if (st.error != Error::None) return st.error;
  if (!st.found) return Choice{};
  Choice c;
  c.destination = st.cell;
  c.found = true;
  if (with_target) {
    // The target is sought from the cell the step really ends on, not from the goal, which may be
    // several turns away.
    const Tavernoki2BudgetStep t = tavernoki2_best_target(map, unit, st.cell);
    if (t.error != Error::None) return t.error;
    c.target = t.cell;
    c.attack = t.found;
  }
  return c;
}

// Scores the areas that play also lists as the side's own. The walk runs from the list's end and
// replaces the best only on a higher score, so the later listed cell wins a tie.
Result<Choice> retreat(Tavernoki2Map& map, uint32_t side, uint64_t unit) {
  Tavernoki2CellList areas;
  KZ3_TRY(tavernoki2_area_cells(map, side, 0, areas));
  const int32_t points = static_cast<int8_t>(map.unit_types[map.units[unit].type].move_points);
  int32_t best = 0;
  uint64_t goal = 0;
  for (uint64_t i = areas.count; i-- > 0;) {
    const uint64_t c = areas.cells[i];
    const Tavernoki2Cell& cell = map.cells[c];
    int32_t score = 0;
    uint64_t candidate = c;
    if (reachable(cell)) {
      // In reach scores 50 and farther off 35, less 5 for each of two move flags. The lowest
      // result, 25, still beats the 20 of waiting beside an area that can't be entered.
      score = static_cast<int8_t>(cell.move_distance) <= points ? 50 : 35;
      if (cell.move_flags & 2) score -= 5;
      if (cell.move_flags & 1) score -= 5;
    } else if (cell.move_flags & 4) {
      // Without a free neighbour the score stays 0, and the candidate can't become the goal.
      KZ3_TRY_READ(found, nearest_free_neighbour(map, c, candidate));
      if (found) score = 20;
    }
    if (score > best) {
      best = score;
      goal = candidate;
    }
  }
  if (best == 0) return Choice{};
  return step_toward(map, unit, goal, true);
}

// Ranks the areas listed with mode 1 by reach first: the lowest score within the move points is
// 30, while the highest beyond them is 15.
Result<Choice> take_area(Tavernoki2Map& map, uint32_t side, uint64_t unit) {
  Tavernoki2CellList areas;
  KZ3_TRY(tavernoki2_area_cells(map, side, 1, areas));
  const int32_t points = static_cast<int8_t>(map.unit_types[map.units[unit].type].move_points);
  int32_t best = 0;
  uint64_t goal = 0;
  for (uint64_t i = areas.count; i-- > 0;) {
    const uint64_t c = areas.cells[i];
    const Tavernoki2Cell& cell = map.cells[c];
    if (!reachable(cell)) continue;
    int32_t score;
    const bool friend_on = cell.move_flags & 2;
    if (static_cast<int8_t>(cell.move_distance) > points) {
      score = friend_on ? 10 : 15;
      if (cell.move_flags & 1) score -= 5;
    } else if (cell.terrain == 6) {
      // Terrain 6 gets the top score because act ends the turn with code 3 when such a cell is
      // taken.
      score = friend_on ? 40 : 100;
    } else {
      score = occupied(cell) ? 30 : 80;
    }
    if (score > best) {
      best = score;
      goal = c;
    }
  }
  if (best == 0) return Choice{};
  return step_toward(map, unit, goal, true);
}

// The cells of the other side's units the acting type can strike.
Error enemy_list(const Tavernoki2Map& map, uint32_t side, uint64_t unit, Tavernoki2CellList& out) {
  if (side > 1) return Error::InvalidTavernoki2Side;
  out.count = 0;
  // Bits 2-3 of the attacker's type are matched with bits 0-1 of the target's. An attacker with
  // only bit 3 set gets strikes 2 and lists only types that have bit 1.
  const uint8_t strikes = (map.unit_types[map.units[unit].type].type_flags >> 2) & 3;
  // Units 0-63 belong to side 1 and 64-127 to side 0, so this picks the opposing half.
  const uint32_t first = side == 0 ? 0 : 64;
  for (uint32_t i = first; i < first + 64; ++i) {
    const Tavernoki2Unit& e = map.units[i];
    if (!(e.unit_flags & 2)) continue;
    if (e.type >= kT2UnitTypes) return Error::InvalidTavernoki2Unit;
    if (!(strikes & map.unit_types[e.type].type_flags & 3)) continue;
    KZ3_TRY(unit_inside(map, e));
    if (out.count >= kT2MapCells) return Error::Tavernoki2PathOverflow;
    out.cells[out.count++] = cell_of_unit(e);
  }
  return Error::None;
}

// Pairs each enemy with the first free cell, row by row, that is within both move points and
// attack range. That cell is not necessarily the nearest one.
Result<Choice> attack_rule(Tavernoki2Map& map, uint64_t unit, const Tavernoki2CellList& enemies) {
  const Tavernoki2UnitType& t = map.unit_types[map.units[unit].type];
  const int32_t points = static_cast<int8_t>(t.move_points);
  int32_t best = 0;
  Choice out;
  for (uint64_t i = enemies.count; i-- > 0;) {
    const uint64_t e = enemies.cells[i];
    // Range distances are measured from this enemy and replaced on the next pass, so the cell scan
    // must follow directly. Move distances must still be those play built for the unit.
    KZ3_TRY(tavernoki2_range_map(map, e));
    // kT2MapCells lies past the last cell and stands for no cell found; it also stops the outer
    // loop after a hit.
    uint64_t at = kT2MapCells;
    for (uint32_t r = 0; r < tavernoki2_map_rows(map) && at == kT2MapCells; ++r)
      for (uint32_t k = 0; k < tavernoki2_map_columns(map); ++k) {
        const Tavernoki2Cell& c = map.cells[r * 26 + k];
        if (!occupied(c) && static_cast<int8_t>(c.move_distance) <= points &&
            static_cast<int8_t>(c.range_distance) <= t.attack_range) {
          at = r * 26 + k;
          break;
        }
      }
    if (at == kT2MapCells) continue;
    const Tavernoki2Number left = tavernoki2_predict_attack(map, unit, e);
    if (left.error != Error::None) return left.error;
    // A lower prediction scores higher: 30 gives 70. At 100 or more the score isn't above 0, so
    // the attack is passed over.
    const int32_t score = 100 - left.value;
    if (score > best) {
      best = score;
      out = {at, e, true, true};
    }
  }
  return out;
}

// Runs once attack_rule has turned down every listed enemy, so the step is taken without looking
// for a target.
Result<Choice> approach(Tavernoki2Map& map, uint64_t unit, const Tavernoki2CellList& enemies) {
  int32_t best = -1;
  uint64_t goal = 0;
  for (uint64_t i = enemies.count; i-- > 0;) {
    uint64_t n = 0;
    KZ3_TRY_READ(found, nearest_free_neighbour(map, enemies.cells[i], n));
    if (!found) continue;
    // Turns distance into a score: 4 steps give 123 and 9 give 118, so the enemy with the nearest
    // free neighbour wins.
    const int32_t closeness = 127 - map.cells[n].move_distance;
    if (closeness > best) {
      best = closeness;
      goal = n;
    }
  }
  if (best < 0) return Choice{};
  return step_toward(map, unit, goal, false);
}

// The first rule that finds something decides. w is health in tenths, so a unit at 3 or less tries
// to retreat before all else.
Result<Choice> choose(Tavernoki2Map& map, uint32_t side, uint64_t unit, int32_t w) {
  const Tavernoki2UnitType& t = map.unit_types[map.units[unit].type];
  if (w <= 3) {
    KZ3_TRY_READ(c, retreat(map, side, unit));
    if (c.found) return c;
  }
  // Bit 16 is the flag act also demands before it captures an area, so other types skip this rule.
  if (t.type_flags & 16) {
    KZ3_TRY_READ(c, take_area(map, side, unit));
    if (c.found) return c;
  }
  Tavernoki2CellList enemies;
  KZ3_TRY(enemy_list(map, side, unit, enemies));
  if (enemies.count != 0) {
    KZ3_TRY_READ(a, attack_rule(map, unit, enemies));
    if (a.found) return a;
    KZ3_TRY_READ(b, approach(map, unit, enemies));
    if (b.found) return b;
  }
  // Holding is the fallback and is marked found, so act gets a valid destination: the unit's own
  // cell, with a strike if a target is in range.
  const uint64_t own = cell_of_unit(map.units[unit]);
  const Tavernoki2BudgetStep bt = tavernoki2_best_target(map, unit, own);
  if (bt.error != Error::None) return bt.error;
  return Choice{own, bt.cell, bt.found, true};
}

// Lower ranks act earlier. Rank 0 goes to a unit standing on an area cell whose owner bit isn't
// its side.
Result<uint8_t> priority(const Tavernoki2Map& map, const Tavernoki2Unit& u, uint32_t side,
                         bool own_areas) {
  const Tavernoki2UnitType& t = map.unit_types[u.type];
  const Tavernoki2Cell& c = map.cells[cell_of_unit(u)];
  if (c.terrain >= 5 && ((c.cell_flags >> 2) & 1) != side) return uint8_t{0};
  if (t.max_hp == 0) return Error::ZeroTavernoki2MaximumHealth;
  // Integer division sets the limit just below four tenths: 19 of 50 gives 3 and qualifies, 20
  // gives 4 and doesn't. The zero test above guards the division.
  if (u.hp * 10 / static_cast<int16_t>(t.max_hp) <= 3 && own_areas) return uint8_t{1};
  if ((t.type_flags & 9) == 9) return uint8_t{2};
  if (t.type_flags & 2) return uint8_t((t.type_flags & 8) ? 3 : 4);
  if (!(t.type_flags & 16)) {
    // Longer range acts sooner: range 3 ranks 37, range 2 ranks 38, both ahead of the 50 for range
    // 1.
    if (t.attack_range >= 2) return static_cast<uint8_t>(40 - t.attack_range);
    if (t.attack_range == 1) return uint8_t{50};
  }
  // Among the rest, and all types with bit 16, faster units go first: 6 move points rank 74, 4
  // rank 76.
  return static_cast<uint8_t>(80 - t.move_points);
}

// One unit's action; the turn's code when the action ends it, else 0.
Result<uint16_t> act(Tavernoki2Battle& b, uint64_t unit, const Choice& ch) {
  Tavernoki2Map& map = *b.map;
  Tavernoki2UiContext& ui = *b.ui;
  Tavernoki2Unit& u = map.units[unit];
  KZ3_TRY(unit_inside(map, u));
  b.selected_unit = unit;
  b.selected_unit_valid = 1;
  b.selected_cell = cell_of_unit(u);
  b.selected_cell_valid = 1;
  b.outcome = 0;
  b.mode = 0;
  KZ3_TRY(tavernoki2_clear_highlights(ui));
  KZ3_TRY(tavernoki2_movement_map(map, b.side, unit));
  const Tavernoki2Moved mv = tavernoki2_move_unit(true, unit, ui, map, ch.destination);
  if (mv.error != Error::None) return mv.error;
  // The moved record comes back by value and replaces the unit's slot, so u shows the new state
  // from here on. Its type is therefore checked again before it is used as an index.
  u = mv.unit;
  b.selected_cell = ch.destination;
  ui.preview_valid = 0;
  ui.move_preview = Tavernoki2Unit{};
  KZ3_TRY(tavernoki2_forget_unit_info(ui));
  KZ3_TRY(tavernoki2_clear_highlights(ui));
  if (b.side > 1) return Error::InvalidTavernoki2Side;
  if (!tavernoki2_cell_valid(map, ch.destination)) return Error::InvalidTavernoki2Tile;
  if (u.type >= kT2UnitTypes) return Error::InvalidTavernoki2Unit;
  Tavernoki2Cell& d = map.cells[ch.destination];
  if (d.terrain >= 5 && d.terrain <= 6 && ((d.cell_flags >> 2) & 1) != b.side &&
      (map.unit_types[u.type].type_flags & 16)) {
    // The condition above established that the owner bit differs from the side, so flipping it
    // hands the area over. Terrain 6 keeps its bit and sets the outcome instead.
    if (d.terrain == 5)
      d.cell_flags ^= 4;
    else
      b.outcome = 3;
    KZ3_TRY(tavernoki2_take_recovery_area(ui, ch.destination, b.outcome));
    // Returns before any copy unit or combat, so a chosen attack is dropped.
    if (b.outcome == 3) return uint16_t{3};
  }
  Tavernoki2CellList spawn;
  KZ3_TRY(tavernoki2_spawn_cells(b, map, ch.destination, spawn));
  if (spawn.count != 0) {
    // Only the last listed cell is used, so one action adds at most one copy.
    const uint64_t c = spawn.cells[spawn.count - 1];
    map.cells[c].cell_flags &= static_cast<uint8_t>(~1);
    const uint32_t first = b.side == 0 ? 64 : 0;
    uint32_t slot = kT2Units;
    // Takes the lowest empty slot in the side's own half, where unit_flags 0 means empty.
    for (uint32_t i = first; i < first + 64 && slot == kT2Units; ++i)
      if (map.units[i].unit_flags == 0) slot = i;
    if (slot == kT2Units) return Error::NoTavernoki2FreeUnit;
    Tavernoki2Unit& copy = map.units[slot];
    copy.unit_flags = 2;
    copy.type = u.type;
    copy.column = static_cast<uint8_t>(c % 26);
    copy.row = static_cast<uint8_t>(c / 26);
    copy.hp = static_cast<int16_t>(map.unit_types[u.type].max_hp);
    copy.experience = 0;
    // The copy's index isn't set here, so each slot must already carry its own number.
    map.cells[c].unit = copy.index;
    map.cells[c].cell_flags |= 2;
    // Bit 0 marks the copy as having acted, so it doesn't count as ready this turn;
    // tavernoki2_computer_turn clears the bit afterwards.
    copy.unit_flags = 7;
    ++b.living[b.side];
    KZ3_TRY(tavernoki2_unit_arrival(ui, map, slot));
  }
  if (ch.attack) {
    // attack_rule may have left range distances measured from an enemy, so they are rebuilt from
    // the attacker's new cell before the exchange.
    KZ3_TRY(tavernoki2_range_map(map, ch.destination));
    const Tavernoki2Survived r = tavernoki2_combat_resolve(b, ui, map, ch.destination, ch.target);
    if (r.error != Error::None) return r.error;
  }
  // The own side is tested first: if the exchange leaves both sides empty, the code is 4, not 2.
  if (b.living[b.side] == 0) return uint16_t{4};
  if (b.living[b.side ^ 1] == 0) return uint16_t{2};
  // The unit may have fallen in the exchange, and then there is no action to end.
  if (map.units[unit].unit_flags & 2) {
    const Tavernoki2Code left = tavernoki2_end_unit_action(b, ui, map);
    if (left.error != Error::None) return left.error;
    if (left.code == 0) return uint16_t{1};
  }
  return uint16_t{0};
}

// Ranks are set once at the start, while each choice is made on the map as earlier units left it.
// Units are picked by turn_side but act works with b.side, so the two have to match.
Result<uint16_t> play(Tavernoki2Battle& b) {
  Tavernoki2Map& map = *b.map;
  Tavernoki2UiContext& ui = *b.ui;
  KZ3_TRY(tavernoki2_map_refresh_units(map));
  KZ3_TRY(tavernoki2_layer_place_units(map, tavernoki2_ui_layer(ui)));
  const uint32_t side = b.turn_side;
  if (side > 1) return Error::InvalidTavernoki2Side;
  Tavernoki2CellList own;
  KZ3_TRY(tavernoki2_area_cells(map, side, 0, own));
  uint64_t ranked[64];
  uint32_t count = 0;
  const uint32_t first = side == 0 ? 64 : 0;
  for (uint32_t i = first; i < first + 64; ++i) {
    Tavernoki2Unit& u = map.units[i];
    if (!(u.unit_flags & 2)) continue;
    if (u.type >= kT2UnitTypes) return Error::InvalidTavernoki2Unit;
    KZ3_TRY(unit_inside(map, u));
    KZ3_TRY_READ(rank, priority(map, u, side, own.count != 0));
    u.action_rank = rank;
    ranked[count++] = i;
  }
  // Neighbours swap only on a strictly higher priority: equal ones keep
  // their index order.
  for (uint32_t pass = 1; pass < count; ++pass)
    for (uint32_t j = count - 1; j > 0; --j)
      if (map.units[ranked[j - 1]].action_rank > map.units[ranked[j]].action_rank)
        std::swap(ranked[j - 1], ranked[j]);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t unit = ranked[i];
    Tavernoki2Unit& u = map.units[unit];
    // Actions since the ranking may have removed this unit or marked it as acted; only bit 1
    // without bit 0 means ready.
    if ((u.unit_flags & 3) != 2) continue;
    KZ3_TRY(tavernoki2_view_focus(ui, u.column, u.row));
    if (u.type >= kT2UnitTypes) return Error::InvalidTavernoki2Unit;
    KZ3_TRY(unit_inside(map, u));
    // Rebuilt for each unit, because distances belong to one unit and earlier moves changed which
    // cells are occupied.
    KZ3_TRY(tavernoki2_movement_map(map, side, unit));
    const Tavernoki2UnitType& t = map.unit_types[u.type];
    // Not covered by the ranking: priority returns 0 for a unit on a foreign area before it looks
    // at the maximum health.
    if (t.max_hp == 0) return Error::ZeroTavernoki2MaximumHealth;
    const int32_t w = u.hp * 10 / static_cast<int16_t>(t.max_hp);
    KZ3_TRY_READ(ch, choose(map, side, unit, w));
    KZ3_TRY_READ(code, act(b, unit, ch));
    if (code != 0) return code;
    bool any = false;
    for (uint32_t j = first; j < first + 64; ++j) any |= (map.units[j].unit_flags & 3) == 2;
    if (!any) return uint16_t{1};
  }
  return uint16_t{1};
}

}  // namespace

// Plays the turn, then readies the side's units and redraws, whichever code ended it. An error
// gives code 0, which a completed turn doesn't return.
Tavernoki2Code tavernoki2_computer_turn(Tavernoki2Battle& b) {
  const Result<uint16_t> r = play(b);
  if (r.error != Error::None) return {0, r.error};
  Tavernoki2Map& map = *b.map;
  Tavernoki2UiContext& ui = *b.ui;
  Tavernoki2MapLayer& layer = tavernoki2_ui_layer(ui);
  const uint32_t first = b.turn_side == 0 ? 64 : 0;
  for (uint32_t i = first; i < first + 64; ++i) {
    Tavernoki2Unit& u = map.units[i];
    if (!(u.unit_flags & 2)) continue;
    u.unit_flags &= static_cast<uint8_t>(~1);
    const Result<uint64_t> e = tavernoki2_cell_entry(u.column, u.row);
    if (e.error != Error::None) return {0, e.error};
    // The layer has 78 columns, so adding 79 moves one row down and one column right: entry 100
    // leads to 179.
    Tavernoki2LayerEntry& mid = tavernoki2_layer_entry(layer, e.value + 79);
    mid.marks &= static_cast<uint16_t>(~kT2MarkActed);
    // Marks the entry for repainting, so the redraw below shows the unit without its acted shade.
    mid.base |= kT2EntryDirty;
  }
  Tavernoki2Display& d = tavernoki2_ui_display(ui);
  const Tavernoki2LayerDraw drawn =
      tavernoki2_draw_layer(layer, d.surfaces[0], d.surfaces[2], tavernoki2_overlay_sprites(), true);
  if (drawn.error != Error::None) return {0, drawn.error};
  d.dirty = 1;
  if (Error e = tavernoki2_present(d, false); e != Error::None) return {0, e};
  return {r.value, Error::None};
}

}  // namespace kz3
