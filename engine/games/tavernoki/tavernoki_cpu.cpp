// games/tavernoki/tavernoki_cpu.cpp: the computer side: one unit's decision by its
// group flags (close combat, firing from range, capturing bases, heading for
// the terrain-1 or terrain-2 cell) and the searches it is built on.
#include "games/tavernoki/tavernoki_private.h"

namespace kz3 {

using namespace tk;

namespace {

// Movement is read signed; a negative value makes within() refuse every cell.
int16_t movement_of(const TavernokiMap& m, uint8_t unit) {
  return static_cast<int8_t>(m.types[m.units[unit].type].movement);
}

// A cost within a movement allowance: costs read unsigned, so an
// unreached cell (255) or a long way never passes for a short move.
bool within(uint8_t cost, int16_t movement) { return movement >= 0 && cost <= movement; }

Error scratch_push(TavernokiMap& m, uint16_t cell) {
  // A full list is reported as an error before anything is written past its end.
  if (m.scratch_count >= kTkScratch) return Error::TavernokiAiScratchExhausted;
  m.scratch[m.scratch_count++] = cell;
  return Error::None;
}

}  // namespace

// Returns the first match in the order left, down, up, right, not the cheapest. Mode 1 asks for a
// cell without a unit and ignores the mask; other modes ask for a cell with none of the mask bits
// set in move.
Result<uint16_t> tavernoki_cpu_free_neighbour(TavernokiMap& m, uint32_t cell, int16_t movement,
                                              uint8_t mask, uint8_t mode) {
  if (!on_map(cell)) return Error::InvalidTavernokiTile;
  for (char d : {'l', 'd', 'u', 'r'}) {
    const uint16_t n = neighbour(m.cells[cell], d);
    if (n == kTkNone) continue;
    const TavernokiCell& c = m.cells[n];
    if (!within(c.cost, movement)) continue;
    if (mode == 1 ? c.unit == 255 : (c.move & mask) == 0) return n;
  }
  return kTkNone;
}

// Finds how far a unit can get toward a goal beyond its reach. It walks back from the goal over
// ever lower costs until it meets the unit's own cell, then picks the farthest usable cell along
// that path. The costs must come from tavernoki_map_compute_moves for this unit. The answer is
// also left in aim_cell.
Result<uint16_t> tavernoki_cpu_step_toward(TavernokiMap& m, uint32_t own, uint32_t goal,
                                           int16_t movement) {
  if (!on_map(own) || !on_map(goal)) return Error::InvalidTavernokiTile;
  m.scratch_count = 0;
  KZ3_TRY(scratch_push(m, static_cast<uint16_t>(goal)));
  // Each further cell must cost strictly less than the last one, so the walk cannot circle. Cells
  // costing 100 or more are not used as steps.
  uint32_t best = 100;
  uint32_t current = goal;
  bool complete = false;
  while (!complete) {
    // The step next to the goal tolerates move bit 4, while later steps do not.
    const uint8_t mask = current == goal ? 0x0A : 0x0E;
    uint16_t candidate = kTkNone;
    bool reached_own = false;
    for (char d : {'r', 'u', 'd', 'l'}) {
      const uint16_t n = neighbour(m.cells[current], d);
      if (n == kTkNone) continue;
      // Meeting the own cell ends the walk at once, whatever its cost or move bits, and overrides
      // a candidate found earlier in this pass.
      if (n == own) {
        reached_own = true;
        break;
      }
      const TavernokiCell& c = m.cells[n];
      if ((c.move & mask) == 0 && c.cost < best) {
        candidate = n;
        best = c.cost;
      }
    }
    if (reached_own) {
      KZ3_TRY(scratch_push(m, static_cast<uint16_t>(own)));
      break;
    }
    // No cheaper open neighbour means a dead end. The walk does not go back to try another branch;
    // it empties the list and answers kTkNone.
    if (candidate == kTkNone) {
      m.scratch_count = 0;
      m.aim_cell = kTkNone;
      return kTkNone;
    }
    KZ3_TRY(scratch_push(m, candidate));
    if (best == 0) complete = true;
    current = candidate;
  }
  // From the own end: the path cell nearest the goal whose cost, and every
  // cost after it toward the own cell, is within the allowance.
  const uint64_t last = m.scratch_count - 1;  // the own end
  // The list runs from the goal at index 0 to the own end at last. With costs 9, 7, 5, 3, 0 and
  // movement 5, k goes from 4 to 3 to 2 and stops because 7 is too dear, so the cell of cost 5 is
  // chosen.
  uint64_t k = last;
  while (k > 0 && within(m.cells[m.scratch[k - 1]].cost, movement)) --k;
  uint16_t answer = m.scratch[k];
  // The chosen cell may be one the unit cannot stop on. An open neighbour within the allowance is
  // tried first, then the next path cell toward the own end, until one is usable or the own end is
  // reached.
  while (answer != own && (m.cells[answer].move & 0x1A)) {
    KZ3_TRY_TAKE(free, tavernoki_cpu_free_neighbour(m, answer, movement, 0x1E, 0));
    if (free != kTkNone) {
      answer = free;
      break;
    }
    if (k >= last) break;
    answer = m.scratch[++k];
  }
  m.scratch_count = 0;
  m.aim_cell = answer;
  return answer;
}

// Marks, shades and fights from r.cell, so a move must already be recorded there.
Error tavernoki_cpu_attack(TavernokiMap& m, const TavernokiMapServices& s,
                           const TavernokiCpuUnit& r, uint32_t target) {
  KZ3_TRY_TAKE(count, tavernoki_map_mark_targets(m, r.cell));
  (void)count;
  // Shades the cells that mark_targets left at 0, which makes the attackable ones stand out.
  for (TavernokiCell& c : m.cells)
    if (c.mark == 0) c.display |= 2;
  KZ3_TRY(tavernoki_map_redraw(m, s));
  KZ3_TRY(tavernoki_map_set_cursor(m, s, target));
  KZ3_TRY_TAKE(fought, tavernoki_map_combat(m, s, r.cell, target));
  (void)fought;
  return Error::None;
}

// Picks the attackable target of lowest movement cost, below 50, and a cell to fire on it from.
// The target goes to target_cell and the firing cell to aim_cell. The answer is 1 even when no
// firing cell exists, so callers must test aim_cell as well.
Result<uint8_t> tavernoki_cpu_choose_ranged_target(TavernokiMap& m, const TavernokiCpuUnit& r,
                                                   uint16_t filter) {
  KZ3_TRY_TAKE(type, unit_type_of(m, r.unit));
  const int16_t movement = static_cast<int8_t>(type->movement);
  uint32_t best = 50;
  uint16_t target = kTkNone, firing = kTkNone;
  for (uint64_t i = 0; i < m.target_count; ++i) {
    const TavernokiCpuTarget& t = m.targets[i];
    // A filter of 0xFFFF admits every type.
    if (filter != 0xFFFF && static_cast<int8_t>(t.type) != static_cast<int16_t>(filter)) continue;
    if (m.units[t.unit].strength == 0 || !on_map(t.cell)) continue;
    KZ3_TRY_TAKE(rel, tavernoki_map_attack_relation(m, r.unit, t.unit));
    // A relation of 2 means the unit cannot attack this target, here and in the other searches.
    if (rel == 2 || m.cells[t.cell].cost >= best) continue;
    target = t.cell;
    best = m.cells[t.cell].cost;
    // The range is flooded afresh from each nearer target and the old firing cell dropped, so the
    // final pair always belongs together.
    tavernoki_map_flood_range(m, type->range, t.cell);
    firing = kTkNone;
    // Low marks are tried first, and the mark equal to the range is left out. With range 3, marks
    // 1 and 2 are searched; with range 1 there is no firing cell.
    for (uint32_t mk = 1; type->range >= 2 && mk < type->range && firing == kTkNone; ++mk) {
      for (uint32_t c = 0; c < kTkCells; ++c) {
        const TavernokiCell& x = m.cells[c];
        // The cell must be within this unit's movement and free of the 0x1E bits, unless bit 0x20
        // is set, which admits it regardless of them.
        if (x.mark == mk && within(x.cost, movement) &&
            ((x.move & 0x1E) == 0 || (x.move & 0x20))) {
          firing = static_cast<uint16_t>(c);
          break;
        }
      }
    }
  }
  m.target_cell = target;
  m.aim_cell = firing;
  return static_cast<uint8_t>(target != kTkNone);
}

Result<uint16_t> tavernoki_cpu_nearest_goal(TavernokiMap& m, const TavernokiCpuUnit* record,
                                            uint8_t flag) {
  // Flag 0 seeks terrain that heals the acting side, flag 1 that of the opponent. For side 1 this
  // gives 128 and 64, for side 0 the reverse.
  const uint16_t mask = ((m.side != 0) != (flag != 0)) ? 128 : 64;
  // A record already standing on matching terrain is answered with its own cell. Callers that want
  // a different cell pass no record.
  if (record && on_map(record->cell) && (m.rules[m.cells[record->cell].terrain & 15].events & mask))
    return record->cell;
  // The lowest cost wins, ties going to the higher cell (209 cells never
  // fill the scratch list).
  bool base[16];
  for (uint32_t t = 0; t < 16; ++t) base[t] = (m.rules[t].events & mask) != 0;
  uint16_t answer = kTkNone;
  uint8_t best = 255;
  for (uint32_t c = 0; c < kTkCells; ++c) {
    const TavernokiCell& x = m.cells[c];
    if (!base[x.terrain & 15]) continue;
    // Unreached cells and cells with move bit 2 are skipped. Flag 0 also skips cost 0, so the
    // search cannot settle on the cell the costs start from.
    if (x.cost == 255 || (flag == 0 && x.cost == 0) || (x.move & 2)) continue;
    if (x.cost <= best) {
      best = x.cost;
      answer = static_cast<uint16_t>(c);
    }
  }
  return answer;
}

Result<uint16_t> tavernoki_cpu_weakest_in_range(TavernokiMap& m, uint32_t cell) {
  if (!on_map(cell) || m.cells[cell].unit == 255) return Error::InvalidTavernokiUnit;
  const uint8_t unit = m.cells[cell].unit;
  KZ3_TRY_TAKE(type, unit_type_of(m, unit));
  // This overwrites the marks in the cells, so marks from an earlier flood cannot be used after
  // the call.
  tavernoki_map_flood_range(m, type->range, cell);
  // Starting at 9 lets a full strength of 8 qualify. Ties go to the earlier target: strengths 5,
  // 3, 3 give the second.
  uint32_t best = 9;
  uint16_t answer = kTkNone;
  for (uint64_t i = 0; i < m.target_count; ++i) {
    const TavernokiCpuTarget& t = m.targets[i];
    if (!on_map(t.cell) || static_cast<int8_t>(m.cells[t.cell].mark) <= 0) continue;
    const uint8_t st = m.units[t.unit].strength;
    if (st == 0 || st >= best) continue;
    KZ3_TRY_TAKE(rel, tavernoki_map_attack_relation(m, unit, t.unit));
    if (rel == 2) continue;
    answer = t.cell;
    best = st;
  }
  return answer;
}

namespace {

// The move of a decision: the record's cell follows a successful move.
Result<bool> move_to(TavernokiMap& m, const TavernokiMapServices& s, TavernokiCpuUnit& r,
                     uint32_t aim) {
  KZ3_TRY_TAKE(moved, tavernoki_map_move_unit(m, s, r.cell, aim));
  // The record must follow the unit, because later steps attack and finish from r.cell. A refused
  // move leaves it unchanged.
  if (moved) r.cell = static_cast<uint16_t>(aim);
  return moved != 0;
}

// The goal itself when it is free and within the allowance, else the step
// toward it (none: kTkNone).
Result<uint16_t> aim_for(TavernokiMap& m, const TavernokiCpuUnit& r, uint16_t goal,
                         int16_t movement) {
  // An occupied goal is treated like a distant one, so the unit heads for a cell on the way to it.
  if (within(m.cells[goal].cost, movement) && m.cells[goal].unit == 255) return goal;
  return tavernoki_cpu_step_toward(m, r.cell, goal, movement);
}

// The first neighbour in `order` holding an enemy unit the unit can attack.
Result<uint16_t> attackable_neighbour(TavernokiMap& m, uint32_t cell, uint8_t unit,
                                      std::initializer_list<char> order, bool weakest) {
  uint16_t answer = kTkNone;
  uint32_t best = 9;
  for (char d : order) {
    const uint16_t n = neighbour(m.cells[cell], d);
    if (n == kTkNone) continue;
    const TavernokiCell& c = m.cells[n];
    if (!(c.move & 2) || c.unit == 255) continue;
    KZ3_TRY_TAKE(rel, tavernoki_map_attack_relation(m, unit, c.unit));
    if (rel == 2) continue;
    // Without weakest, the order of directions decides. With it, all four neighbours are compared
    // by strength, and the earlier direction wins a tie.
    if (!weakest) return n;
    if (m.units[c.unit].strength < best) {
      best = m.units[c.unit].strength;
      answer = n;
    }
  }
  return answer;
}

}  // namespace

// Takes one unit through its whole action and answers with the code of tavernoki_map_end_action.
// The move costs for r.cell and the target list must be ready before the call. The stages stand in
// the order they can run, and next names the one to enter, so control moves only downward.
Result<uint16_t> tavernoki_cpu_unit_turn(TavernokiMap& m, const TavernokiMapServices& s,
                                         TavernokiCpuUnit& r) {
  KZ3_TRY_TAKE(type, unit_type_of(m, r.unit));
  const uint16_t g = r.group;
  const int16_t movement = static_cast<int8_t>(type->movement);
  KZ3_TRY(tavernoki_map_set_cursor(m, s, r.cell));
  bool moved = false, attacked = false;
  enum { kRanged, kBases, kDefault, kAttack } next = (g & 0x82) ? kRanged : kBases;

  // Flag 2 without 0x80 is close combat. An attackable neighbour is fought on the spot, the
  // weakest first, before any movement is considered.
  if ((g & 0x82) == 2) {
    KZ3_TRY_TAKE(weak, attackable_neighbour(m, r.cell, r.unit, {'r', 'l', 'u', 'd'}, true));
    if (weak != kTkNone) {
      m.target_cell = weak;
      KZ3_TRY(tavernoki_cpu_attack(m, s, r, weak));
      return tavernoki_map_end_action(m, s, r);
    }
    uint32_t best = 100;
    uint16_t chosen = kTkNone;
    for (uint64_t i = 0; i < m.target_count; ++i) {
      const TavernokiCpuTarget& t = m.targets[i];
      if (m.units[t.unit].strength == 0 || !on_map(t.cell)) continue;
      const uint8_t cost = m.cells[t.cell].cost;
      if (cost == 255 || cost >= best) continue;
      KZ3_TRY_TAKE(rel, tavernoki_map_attack_relation(m, r.unit, t.unit));
      if (rel == 2) continue;
      const int16_t reach = movement_of(m, t.unit);
      bool open = false;
      for (char d : {'r', 'd', 'u', 'l'}) {
        const uint16_t n = neighbour(m.cells[t.cell], d);
        if (n != kTkNone && (m.cells[n].move & 0x1A) == 0 && within(m.cells[n].cost, reach))
          open = true;
      }
      if (!open) continue;
      chosen = t.cell;
      best = cost;
    }
    if (chosen == kTkNone) {
      // With no target chosen, next is still kRanged, so the unit goes on to the target search
      // below.
      m.aim_cell = m.target_cell = kTkNone;
    } else {
      m.target_cell = chosen;
      // Looks for an empty cell beside the target within this unit's allowance. Finding one means
      // moving and fighting in the same action.
      KZ3_TRY_TAKE(aim, tavernoki_cpu_free_neighbour(m, chosen, movement, 0, 1));
      m.aim_cell = aim;
      if (aim != kTkNone) {
        KZ3_TRY_TAKE(ok, move_to(m, s, r, aim));
        (void)ok;
        // The attack is dropped if the move raised an event; end_action then reports its outcome.
        if (m.event_result == 0) KZ3_TRY(tavernoki_cpu_attack(m, s, r, chosen));
        return tavernoki_map_end_action(m, s, r);
      }
      // The target is too far for this turn, so the unit approaches and the closing attack stage
      // takes whatever is in reach from there.
      KZ3_TRY_TAKE(step, tavernoki_cpu_step_toward(m, r.cell, chosen, movement));
      if (step != kTkNone) {
        KZ3_TRY_TAKE(ok, move_to(m, s, r, step));
        (void)ok;
      }
      if (m.event_result != 0) return tavernoki_map_end_action(m, s, r);
      moved = true;
      next = kAttack;
    }
  }

  if (next == kRanged) {
    next = kBases;
    uint8_t found = 0;
    // Flag 0x40 gives targets of type 6 priority. If none qualifies, the search is repeated over
    // all types.
    if (g & 0x40) {
      KZ3_TRY_TAKE(f, tavernoki_cpu_choose_ranged_target(m, r, 6));
      found = f;
    }
    if (!found) {
      KZ3_TRY_TAKE(f, tavernoki_cpu_choose_ranged_target(m, r, 0xFFFF));
      found = f;
    }
    if (found && m.aim_cell != kTkNone) {
      const uint16_t target = m.target_cell;
      KZ3_TRY_TAKE(ok, move_to(m, s, r, m.aim_cell));
      (void)ok;
      if (m.event_result != 0) return tavernoki_map_end_action(m, s, r);
      KZ3_TRY(tavernoki_cpu_attack(m, s, r, target));
      return tavernoki_map_end_action(m, s, r);
    }
    // A target was found but no firing cell within reach, so the unit closes in and then tries the
    // closing attack stage.
    if (found) {
      KZ3_TRY_TAKE(aim, tavernoki_cpu_step_toward(m, r.cell, m.target_cell, movement));
      if (aim != kTkNone) {
        KZ3_TRY_TAKE(ok, move_to(m, s, r, aim));
        (void)ok;
      }
      if (m.event_result != 0) return tavernoki_map_end_action(m, s, r);
      moved = true;
      next = kAttack;
    } else {
      tavernoki_map_flood_range(m, 19, r.cell);
      uint32_t best = 50;
      uint16_t chosen = kTkNone;
      for (uint64_t i = 0; i < m.target_count; ++i) {
        const TavernokiCpuTarget& t = m.targets[i];
        if (m.units[t.unit].strength == 0 || !on_map(t.cell)) continue;
        const int8_t mark = static_cast<int8_t>(m.cells[t.cell].mark);
        if (mark < 0 || static_cast<uint32_t>(mark) >= best) continue;
        KZ3_TRY_TAKE(rel, tavernoki_map_attack_relation(m, r.unit, t.unit));
        if (rel == 2) continue;
        chosen = t.cell;
        best = static_cast<uint32_t>(mark);
      }
      if (chosen == kTkNone) {
        m.aim_cell = kTkNone;
      } else {
        tavernoki_map_flood_range(m, 19, chosen);
        uint16_t aim = kTkNone;
        uint32_t at_mark = 0;
        // Marks fall with distance from the chosen target: 18 is distance 2, since 20 - 18 = 2.
        // Counting down therefore finds the nearest usable cell that is not adjacent to it.
        for (uint32_t mk = 18; mk >= 1 && aim == kTkNone; --mk) {
          for (uint32_t c = 0; c < kTkCells; ++c) {
            const TavernokiCell& x = m.cells[c];
            if (x.mark == mk && x.cost != 255 && (x.move & 0x1E) == 0) {
              aim = static_cast<uint16_t>(c);
              at_mark = mk;
              break;
            }
          }
        }
        if (aim == kTkNone) {
          m.aim_cell = kTkNone;
        } else {
          m.aim_cell = aim;
          m.target_cell = chosen;
          const uint8_t aim_cost = m.cells[aim].cost;
          // 20 - at_mark is the distance to the target. A mark of 17 gives 3, which suits a range
          // of 3 or more. The cell must also be reachable now, so a unit that merely steps toward
          // it does not fire from here.
          const bool in_range = 20 - at_mark <= type->range && within(aim_cost, movement);
          bool go = true;
          if (!within(aim_cost, movement)) {
            KZ3_TRY_TAKE(step, tavernoki_cpu_step_toward(m, r.cell, aim, movement));
            if (step == kTkNone) {
              go = false;
            } else {
              KZ3_TRY_TAKE(ok, move_to(m, s, r, step));
              (void)ok;
              moved = true;
            }
          } else {
            KZ3_TRY_TAKE(ok, move_to(m, s, r, aim));
            (void)ok;
            moved = true;
          }
          if (go && in_range) {
            KZ3_TRY(tavernoki_cpu_attack(m, s, r, chosen));
            attacked = true;
          }
        }
      }
    }
  }

  if (next == kBases) {
    next = kDefault;
    // A unit that moved in the ranged stage may not move again and goes straight to the attack
    // stage.
    if (moved) {
      next = kAttack;
    } else if (g & 0x20) {
      // Flag 1 seeks the opponent's healing terrain, and passing the record lets a unit already on
      // it be recognised.
      KZ3_TRY_TAKE(goal, tavernoki_cpu_nearest_goal(m, &r, 1));
      bool go_bit3 = true;
      if (goal != kTkNone) {
        const uint16_t sc = m.side != 0 ? m.terrain1_cell : m.terrain2_cell;
        const uint8_t s_cost = on_map(sc) ? m.cells[sc].cost : 255;
        const uint8_t g_cost = m.cells[goal].cost;
        // The base is preferred when it costs no more than the terrain cell, or when either cost
        // is 255. Costs of 6 for the base and 9 for the cell choose the base; 9 and 6 leave the
        // choice to flag 8.
        if (s_cost == 255 || g_cost == 255 || g_cost <= s_cost) {
          if (goal == r.cell) {
            // A unit already on the base holds it unless a computer record is in a neighbouring
            // cell. With such a neighbour it is free to move on.
            bool guarded = false;
            for (uint64_t i = 0; i < m.cpu_count; ++i) {
              const uint16_t c = m.cpu[i].cell;
              const TavernokiCell& x = m.cells[goal];
              if (c == x.up || c == x.down || c == x.left || c == x.right) guarded = true;
            }
            if (!guarded) {
              next = kAttack;
              go_bit3 = false;
            }
          } else {
            KZ3_TRY_TAKE(aim, aim_for(m, r, goal, movement));
            if (aim != kTkNone) {
              KZ3_TRY_TAKE(ok, move_to(m, s, r, aim));
              (void)ok;
              if (m.event_result != 0) return tavernoki_map_end_action(m, s, r);
              next = kAttack;
              go_bit3 = false;
            }
          }
        }
      }
      if (go_bit3 && (g & 8)) next = kBases;  // handled below
      if (go_bit3 && !(g & 8)) next = kDefault;
    } else if (!(g & 8)) {
      next = kDefault;
    } else {
      next = kBases;
    }
    if (next == kBases) {
      next = kDefault;
      // The computer, side 1, heads for terrain1_cell here, while the default stage below sends it
      // to terrain2_cell.
      const uint16_t h = m.side == 0 ? m.terrain2_cell : m.terrain1_cell;
      if (on_map(h) && m.cells[h].cost != 255) {
        uint16_t aim = kTkNone;
        if (within(m.cells[h].cost, movement)) {
          if (m.cells[h].unit == 255) {
            aim = h;
          } else {
            // The cell is in reach but occupied, so an empty cell next to it will do. If there is
            // none, the default stage takes over.
            KZ3_TRY_TAKE(free, tavernoki_cpu_free_neighbour(m, h, movement, 0, 1));
            aim = free;
          }
        } else {
          KZ3_TRY_TAKE(step, tavernoki_cpu_step_toward(m, r.cell, h, movement));
          aim = step;
        }
        if (aim != kTkNone) {
          KZ3_TRY_TAKE(ok, move_to(m, s, r, aim));
          (void)ok;
          if (m.event_result != 0) return tavernoki_map_end_action(m, s, r);
          next = kAttack;
        }
      }
    }
  }

  if (next == kDefault) {
    if (attacked) return tavernoki_map_end_action(m, s, r);
    const uint16_t goal = m.side == 0 ? m.terrain1_cell : m.terrain2_cell;
    // A unit already on its goal stays there, and its action ends without a move.
    if (goal == r.cell || !on_map(goal)) return tavernoki_map_end_action(m, s, r);
    KZ3_TRY_TAKE(aim, aim_for(m, r, goal, movement));
    if (aim != kTkNone) {
      KZ3_TRY_TAKE(ok, move_to(m, s, r, aim));
      (void)ok;
    }
    // The default stage ends the action without an attack, even if the move brought the unit next
    // to an enemy.
    return tavernoki_map_end_action(m, s, r);
  }

  // Attack if possible.
  if (attacked) return tavernoki_map_end_action(m, s, r);
  uint16_t target = kTkNone;
  // Flag 0x80 takes the weakest target in range of the present cell. Other units take the first
  // attackable neighbour in the order left, up, down, right.
  if (g & 0x80) {
    KZ3_TRY_TAKE(t, tavernoki_cpu_weakest_in_range(m, r.cell));
    target = t;
  } else {
    KZ3_TRY_TAKE(t, attackable_neighbour(m, r.cell, r.unit, {'l', 'u', 'd', 'r'}, false));
    target = t;
    m.target_cell = t;
  }
  // Having no target is not an error: the action is closed all the same, so the unit counts as
  // having acted.
  if (target != kTkNone) KZ3_TRY(tavernoki_cpu_attack(m, s, r, target));
  return tavernoki_map_end_action(m, s, r);
}

}  // namespace kz3
