// games/tavernoki/tavernoki_battle.cpp: one whole battle (Util 0 sub-function 1):
// set-up of the event cells and the computer side's records, the player's
// turns (select, move, attack, end the turn, withdraw), the computer side's
// turns, and the two operations that close actions and battles.
#include "games/tavernoki/tavernoki_private.h"

namespace kz3 {

using namespace tk;

namespace {

// The pair goes to tavernoki_map_finish_battle. A loss carries reason 0 when the turns run out, 1
// after a withdrawal and 2 when the player's side has no units left.
struct Outcome {
  uint16_t value = 0;   // 0 won, 1 lost
  uint16_t reason = 0;  // of a lost battle
};

// Sets the acted flag at most once per turn. Draw stays false for a cell off the map, an empty
// cell or a unit that has already acted, so the caller repaints only on a real change.
void mark_acted(TavernokiMap& m, uint32_t cell, bool* draw) {
  *draw = false;
  if (!on_map(cell)) return;
  TavernokiCell& c = m.cells[cell];
  if (c.unit >= kTkUnits || m.units[c.unit].acted) return;
  m.units[c.unit].acted = 1;
  c.display |= 4;
  *draw = true;
}

Error acted_and_draw(TavernokiMap& m, const TavernokiMapServices& s, uint32_t cell) {
  bool draw_it;
  mark_acted(m, cell, &draw_it);
  return draw_it ? tavernoki_map_draw_cell(m, s, cell) : Error::None;
}

Error clear_box_present(TavernokiMap& m, const TavernokiMapServices& s) {
  KZ3_TRY(tavernoki_map_draw_message_box(m, s));
  return present(s);
}

// Event cells must be placed after the reload and before the first redraw. The computer's records
// come last because they are built from the reloaded units.
Error set_up(TavernokiMap& m, const TavernokiMapServices& s) {
  KZ3_TRY(tavernoki_map_reload(m, s, false));
  VmMemory& mem = *s.vm->memory;
  // Three entries of four bytes start 12 bytes into the events block, column at +0 and row at +2,
  // so entry 1 has its column at +16 and its row at +18. The bounds test covers all 12 bytes
  // before the first read.
  const uint64_t events = uint64_t{m.offsets[kTkEvents]} + 12;
  if (!vm_mem_fits(mem, events, 12)) return Error::OutOfBounds;
  for (uint32_t k = 0; k < 3; ++k) {
    const uint8_t col = mem.image[events + 4 * k], row = mem.image[events + 4 * k + 2];
    // A column of 255 marks an unused entry. It must be skipped before the range test, which would
    // otherwise reject the whole battle.
    if (col == 255) continue;
    if (col >= kTkColumns || row >= kTkRows) return Error::InvalidTavernokiTile;
    m.cells[cell_of(col, row)].event = 1;
  }
  m.anim_divider = 0;
  m.last_tick = 0;
  m.cursor_col = m.cursor_row = 0;
  KZ3_TRY(tavernoki_map_redraw(m, s));
  m.side = 1;
  m.cpu_count = 0;
  m.scratch_count = 0;
  KZ3_TRY_TAKE(table, exe_read(s, tkva::GroupTable, 20));
  if (table.size() < 20) return Error::InvalidTavernokiAiTable;
  bool taken[kTkUnits] = {};
  // The table holds ten pairs of relative type and group flags. Its row order fixes the order in
  // which the computer's units act, and a living unit whose type appears in no row gets no record
  // and therefore no turn.
  for (uint32_t g = 0; g < 10; ++g) {
    const int8_t rel = static_cast<int8_t>(table[2 * g]);
    for (uint32_t u = 32; u < kTkUnits; ++u) {
      const TavernokiUnit& x = m.units[u];
      // The taken flag keeps a unit to one record even if two rows name the same type. That bounds
      // cpu_count by the number of units from 32 up.
      if (taken[u] || x.strength == 0) continue;
      // Types of this side are stored 32 higher than in the table, so a unit of type 37 matches a
      // row holding 5.
      if (static_cast<int8_t>(x.type) - 32 != rel) continue;
      if (x.column >= kTkColumns || x.row >= kTkRows) return Error::InvalidTavernokiTile;
      TavernokiCpuUnit& r = m.cpu[m.cpu_count++];
      r = TavernokiCpuUnit{};
      r.group = table[2 * g + 1];
      // Widening through int16_t keeps the sign, so a table byte of 0xFF is stored as 0xFFFF and
      // not as 0x00FF.
      r.relative_type = static_cast<uint16_t>(static_cast<int16_t>(rel));
      r.cell = cell_of(x.column, x.row);
      r.unit = static_cast<uint8_t>(u);
      taken[u] = true;
    }
  }
  m.side = 0;
  m.cursor_visible = 1;
  KZ3_TRY(tavernoki_map_draw_info_panel(m, s));
  return tavernoki_map_redraw(m, s);
}

// Restores full strength, 8, to units of one side standing on terrain whose event bits include the
// given bit. The player's turn passes 64 and the computer's phase passes 128.
void heal(TavernokiMap& m, uint16_t side, uint16_t bit) {
  for (TavernokiCell& c : m.cells)
    if (c.unit < kTkUnits && c.side == side && (m.rules[c.terrain & 15].events & bit))
      m.units[c.unit].strength = 8;
}

// Answers 0 for the first choice and 9 when neither is taken, which is how both callers read it.
// The two strings are fetched on each call, after the prompt is drawn.
Result<uint16_t> option_prompt(TavernokiMap& m, const TavernokiMapServices& s, uint32_t text,
                               uint32_t a_at, uint32_t b_at) {
  KZ3_TRY(prompt(m, s, text));
  KZ3_TRY_TAKE(a, exe_u32(s, a_at));
  KZ3_TRY_TAKE(b, exe_u32(s, b_at));
  return tavernoki_map_choose_two(m, s, a, b);
}

enum class Turn : uint8_t { ToComputer, Lost, Won };
// Left at its defaults this means the turn passes to the computer, so an empty TurnEnd is the
// normal end of a turn.
struct TurnEnd {
  Turn turn = Turn::ToComputer;
  uint16_t reason = 0;
};

// The destination step of a move; answers when the action is over.
Error destination(TavernokiMap& m, const TavernokiMapServices& s, uint32_t cell) {
  m.state = 4;
  KZ3_TRY_TAKE(type, unit_type_of(m, m.cells[cell].unit));
  const uint8_t a = type->movement;
  for (TavernokiCell& c : m.cells) {
    // Costs read unsigned: a long way never looks like a short one.
    if (((c.move & 0x0A) && !(c.move & 0x10)) || c.cost > a || c.cost == 255) c.display |= 1;
  }
  // Plain assignment, not OR, because the loop above may have shaded the unit's own cell and that
  // shading has to go.
  m.cells[cell].display = 8;
  KZ3_TRY(erase_cursor(m, s));
  KZ3_TRY(tavernoki_map_redraw(m, s));
  KZ3_TRY(show_cursor(m, s));
  KZ3_TRY(fill(s, 167, 1, 185, 37, 0));
  for (;;) {
    KZ3_TRY_TAKE(click, ask_cell(m, s, tkva::DestinationPrompt));
    // Backing out here leaves the acted flag untouched, so the player can select the same unit
    // again.
    if (click < 0) {
      clear_shading(m);
      KZ3_TRY(tavernoki_map_redraw(m, s));
      return show_cursor(m, s);
    }
    if (m.cursor_col >= kTkColumns || m.cursor_row >= kTkRows) return Error::InvalidTavernokiTile;
    const uint32_t to = cell_of(m.cursor_col, m.cursor_row);
    KZ3_TRY_TAKE(moved, tavernoki_map_move_unit(m, s, cell, to));
    // A refused move costs nothing: the prompt area is cleared and the question is asked again.
    if (!moved) {
      KZ3_TRY(fill(s, 167, 1, 185, 37, 0));
      continue;
    }
    // An event raised by the move ends the action before any attack. With event_result still 0, an
    // attack is offered only if a target can be marked from the new cell.
    if (m.event_result == 0) {
      KZ3_TRY_TAKE(count, tavernoki_map_mark_targets(m, to));
      if (count) {
        KZ3_TRY_TAKE(attacked, tavernoki_map_select_attack(m, s, to));
        (void)attacked;
      }
    }
    // After a successful move the unit has used its action whether or not it attacked. The cell
    // passed is the destination, since the unit no longer stands on the old one.
    return acted_and_draw(m, s, to);
  }
}

// The command step for the selected unit; answers when the action is over.
Error command(TavernokiMap& m, const TavernokiMapServices& s, uint32_t cell) {
  for (;;) {
    m.state = 3;
    // The highlight bit is needed only while the prompt is open. Saving the whole byte and putting
    // it back also preserves any other display bits the cell had.
    const uint8_t remembered = m.cells[cell].display;
    m.cells[cell].display |= 8;
    m.choice = 0;
    KZ3_TRY_TAKE(answer,
            option_prompt(m, s, tkva::CommandPrompt, tkva::CommandMove, tkva::CommandAttack));
    m.cells[cell].display = remembered;
    KZ3_TRY(tavernoki_map_redraw(m, s));
    if (answer == 9) return Error::None;
    if (answer == 0) return destination(m, s, cell);
    KZ3_TRY_TAKE(count, tavernoki_map_mark_targets(m, cell));
    // With nothing to attack, the player is told so and returns to the move or attack choice
    // without losing the action.
    if (count == 0) {
      KZ3_TRY(prompt(m, s, tkva::NoTarget));
      KZ3_TRY(tavernoki_map_wait_input(m, s));
      continue;
    }
    KZ3_TRY_TAKE(attacked, tavernoki_map_select_attack(m, s, cell));
    // Only an answer of 1 uses up the unit. After any other result it stays ready and can be
    // selected again.
    if (attacked == 1) KZ3_TRY(acted_and_draw(m, s, cell));
    KZ3_TRY(tavernoki_map_redraw(m, s));
    KZ3_TRY(tavernoki_map_draw_info_panel(m, s));
    return show_cursor(m, s);
  }
}

// Selection takes two passes of the loop. A positive click sets pending, and the next pass acts on
// the cell under the cursor; any other click opens the menu. The side counts are tested and a
// frame runs between the two.
Result<TurnEnd> player_turn(TavernokiMap& m, const TavernokiMapServices& s) {
  bool pending = false;
  for (;;) {
    int32_t ready = 0;
    // Strength is read signed, so 0 and values from 128 up do not count as ready. The turn ends by
    // itself once no unit from 0 to 31 can act.
    for (uint32_t u = 0; u < 32; ++u)
      if (static_cast<int8_t>(m.units[u].strength) > 0 && !m.units[u].acted) ++ready;
    if (ready == 0) return TurnEnd{};
    bool menu = false;
    if (!pending) {
      m.state = 2;
      KZ3_TRY(show_cursor(m, s));
      KZ3_TRY(prompt(m, s, tkva::SelectPrompt));
      KZ3_TRY_TAKE(click, tavernoki_map_cursor_loop(m, s));
      if (click > 0) pending = true;
      else menu = true;
    } else {
      pending = false;
      // Cleared before the command so that the test after it sees only an event raised by this
      // action.
      m.event_result = 0;
      if (m.cursor_col >= kTkColumns || m.cursor_row >= kTkRows)
        return Error::InvalidTavernokiTile;
      const uint32_t cell = cell_of(m.cursor_col, m.cursor_row);
      const TavernokiCell& c = m.cells[cell];
      // Clicks on empty cells, on the other side's units or on units that have acted fall through
      // without any message.
      if (c.unit < kTkUnits && c.side == m.side && !m.units[c.unit].acted) {
        m.selected_cell = static_cast<uint16_t>(cell);
        // Movement costs and target marks have to be computed before command, because the
        // destination step shades cells by these costs.
        KZ3_TRY_TAKE(computed, tavernoki_map_compute_moves(m, cell));
        (void)computed;
        KZ3_TRY_TAKE(count, tavernoki_map_mark_targets(m, cell));
        (void)count;
        KZ3_TRY(command(m, s, cell));
      }
      m.selected_cell = kTkNone;
      if (m.event_result == 1) return TurnEnd{Turn::Won, 0};
    }
    while (menu) {
      menu = false;
      m.choice = 0;
      m.state = 6;
      KZ3_TRY_TAKE(answer,
              option_prompt(m, s, tkva::MenuPrompt, tkva::MenuEndTurn, tkva::MenuWithdraw));
      if (answer == 9) {
        KZ3_TRY(clear_box_present(m, s));
        break;
      }
      KZ3_TRY_TAKE(sure, tavernoki_map_show_message(m, s, answer == 0 ? tkva::AskEndTurn
                                                                 : tkva::AskWithdraw));
      // Declining the confirmation reopens the menu, while answer 9 above leaves it and returns to
      // unit selection.
      if (sure != 1) {
        menu = true;
        continue;
      }
      KZ3_TRY(clear_box_present(m, s));
      if (answer == 0) return TurnEnd{};
      return TurnEnd{Turn::Lost, 1};
    }
    // Tested after the action and before ready units are counted again, so a last attack that
    // empties side 1 wins at once and does not pass the turn. If both counts were 0, the loss
    // would be reported.
    if (m.side_count[0] == 0) return TurnEnd{Turn::Lost, 2};
    if (m.side_count[1] == 0) return TurnEnd{Turn::Won, 0};
    KZ3_TRY(frame(s));
  }
}

// Works through the cells, so it reaches units that stand on the map. Display bits are cleared on
// occupied cells only; shading on empty cells is the business of clear_shading.
Error reset_cells(TavernokiMap& m) {
  for (TavernokiCell& c : m.cells) {
    if (c.unit >= kTkUnits) continue;
    m.units[c.unit].acted = 0;
    c.display = 0;
  }
  return Error::None;
}

// The computer side's phase: 6 all records through, 7 won, 8 lost.
Result<uint16_t> computer_phase(TavernokiMap& m, const TavernokiMapServices& s) {
  KZ3_TRY(reset_cells(m));
  KZ3_TRY(tavernoki_map_redraw(m, s));
  KZ3_TRY(fill(s, 167, 1, 185, 37, 0));
  KZ3_TRY(present(s));
  KZ3_TRY(tavernoki_map_draw_info_panel(m, s));
  KZ3_TRY(tavernoki_map_draw_message_box(m, s));
  m.side = 1;
  heal(m, 1, 128);
  m.state = 8;
  // The target list is rebuilt for each phase from the player's living units. Later searches read
  // strength from the unit itself, so a target destroyed during the phase is passed over though
  // its entry remains.
  m.target_count = 0;
  for (uint32_t u = 0; u < 32; ++u) {
    const TavernokiUnit& x = m.units[u];
    if (x.strength == 0) continue;
    KZ3_TRY_TAKE(type, unit_type_of(m, u));
    if (x.column >= kTkColumns || x.row >= kTkRows) return Error::InvalidTavernokiTile;
    m.targets[m.target_count++] = {type->cls, cell_of(x.column, x.row), x.type,
                                   static_cast<uint8_t>(u)};
  }
  for (uint64_t i = 0; i < m.cpu_count; ++i) {
    TavernokiCpuUnit& r = m.cpu[i];
    // Strength 3 counts as weak and strength 4 does not. Both flags are set for every record
    // before the first one acts.
    r.weak = static_cast<int8_t>(m.units[r.unit].strength) < 4;
    r.done = m.units[r.unit].strength == 0;
  }
  for (uint64_t i = 0; i < m.cpu_count; ++i) {
    TavernokiCpuUnit& r = m.cpu[i];
    if (r.done == 1) continue;
    // Has to run before the decisions below, since the goal search and the step search both read
    // the costs it leaves in the cells.
    KZ3_TRY_TAKE(computed, tavernoki_map_compute_moves(m, r.cell));
    (void)computed;
    KZ3_TRY_TAKE(type, unit_type_of(m, r.unit));
    // A unit already on its healing terrain is restored to 8 and loses the weak flag, so it takes
    // an ordinary turn and does not retreat.
    if (on_map(r.cell) && (m.rules[m.cells[r.cell].terrain & 15].events & 128)) {
      m.units[r.unit].strength = 8;
      r.weak = 0;
      KZ3_TRY_TAKE(state, tavernoki_cpu_unit_turn(m, s, r));
      if (state == 7 || state == 8) return state;
      continue;
    }
    if (r.weak) {
      // With no record and flag 0 on side 1, the search looks for bit 128, the terrain that heals
      // this side. If none can be reached, the weak unit takes an ordinary turn instead.
      KZ3_TRY_TAKE(goal, tavernoki_cpu_nearest_goal(m, nullptr, 0));
      if (goal != kTkNone) {
        const int16_t movement = static_cast<int8_t>(type->movement);
        uint16_t aim = kTkNone;
        // A goal within the allowance is entered directly. With movement 4, a goal of cost 3 is
        // the aim itself, while one of cost 7 is approached through tavernoki_cpu_step_toward.
        if (movement >= 0 && m.cells[goal].cost <= movement) {
          aim = goal;
        } else {
          KZ3_TRY_TAKE(step, tavernoki_cpu_step_toward(m, r.cell, goal, movement));
          aim = step;
        }
        if (aim != kTkNone) {
          KZ3_TRY_TAKE(moved, tavernoki_map_move_unit(m, s, r.cell, aim));
          if (moved) r.cell = aim;
        }
        // Units with flag 0x80 may still fire after retreating, measured from r.cell, which by now
        // holds the new position.
        if (r.group & 0x80) {
          KZ3_TRY_TAKE(target, tavernoki_cpu_weakest_in_range(m, r.cell));
          if (target != kTkNone) KZ3_TRY(tavernoki_cpu_attack(m, s, r, target));
        }
        r.done = 1;
        KZ3_TRY(acted_and_draw(m, s, r.cell));
        clear_shading(m);
        KZ3_TRY(tavernoki_map_redraw(m, s));
        KZ3_TRY(tavernoki_map_animate(m, s));
        continue;
      }
    }
    KZ3_TRY_TAKE(state, tavernoki_cpu_unit_turn(m, s, r));
    if (state == 7 || state == 8) return state;
    KZ3_TRY(tavernoki_map_animate(m, s));
  }
  return uint16_t{6};
}

Result<Outcome> run_battle(TavernokiMap& m, const TavernokiMapServices& s) {
  KZ3_TRY(set_up(m, s));
  for (;;) {
    // Tested before the round and lowered after it, so a count of 0 still allows a round. Starting
    // from 2, rounds are played at 2, 1 and 0, and the battle is lost at -1.
    if (m.turns_left < 0) return Outcome{1, 0};
    m.side = 0;
    heal(m, 0, 64);
    m.state = 2;
    KZ3_TRY(tavernoki_map_draw_info_panel(m, s));
    KZ3_TRY_TAKE(end, player_turn(m, s));
    if (end.turn == Turn::Won) return Outcome{0, 0};
    if (end.turn == Turn::Lost) return Outcome{1, end.reason};
    KZ3_TRY_TAKE(phase, computer_phase(m, s));
    // Clears the acted flags the computer's units have just set, and runs before the phase result
    // is examined so that a finished battle is also drawn without them.
    KZ3_TRY(reset_cells(m));
    KZ3_TRY(tavernoki_map_redraw(m, s));
    m.target_count = 0;
    if (phase == 7) return Outcome{0, 0};
    if (phase == 8) return Outcome{1, 2};
    KZ3_TRY(reset_cells(m));
    KZ3_TRY(tavernoki_map_redraw(m, s));
    KZ3_TRY(tavernoki_map_draw_info_panel(m, s));
    --m.turns_left;
    KZ3_TRY(frame(s));
  }
}

}  // namespace

// Closes one computer action and answers 7 for won, 8 for lost or 9 to carry on. The caller stops
// the phase on 7 or 8.
Result<uint16_t> tavernoki_map_end_action(TavernokiMap& m, const TavernokiMapServices& s,
                                          TavernokiCpuUnit& r) {
  r.done = 1;
  KZ3_TRY(acted_and_draw(m, s, r.cell));
  clear_shading(m);
  KZ3_TRY(tavernoki_map_redraw(m, s));
  // An event of 1 favours the side now acting: side 0 gives 7, a win for the player, and side 1
  // gives 8, a loss.
  if (m.event_result == 1) return static_cast<uint16_t>(m.side + 7);
  if (m.side_count[1] == 0) return uint16_t{7};
  if (m.side_count[0] == 0) return uint16_t{8};
  return uint16_t{9};
}

Result<uint16_t> tavernoki_map_finish_battle(TavernokiMap& m, const TavernokiMapServices& s,
                                             uint16_t value, uint16_t reason) {
  KZ3_TRY(fill(s, 167, 1, 185, 37, 0));
  KZ3_TRY(tavernoki_map_draw_message_box(m, s));
  m.msg_colour = 7;
  KZ3_TRY(message_at(m, s, value ? tkva::Lost : tkva::Won));
  KZ3_TRY(present(s));
  if (!m.loaded) return Error::MissingTavernokiMap;
  VmMemory& mem = *s.vm->memory;
  // Unit records are 8 bytes apart, with strength at +0 and experience at +5, so unit 2 is written
  // at +16 and +21. The full 512 bytes are checked first, which avoids a partial write.
  const uint32_t at = m.offsets[kTkUnitsOff];
  if (!vm_mem_fits(mem, at, 512)) return Error::OutOfBounds;
  for (uint32_t u = 0; u < kTkUnits; ++u) {
    mem.image[at + 8 * u] = m.units[u].strength;
    mem.image[at + 8 * u + 5] = static_cast<uint8_t>(m.units[u].experience);
  }
  KZ3_TRY(tavernoki_map_wait_input(m, s));
  // After a win the reason field keeps whatever it held before.
  if (value) m.result_reason = reason;
  m.state = 9;
  return value;
}

Error tavernoki_map_battle(TavernokiMap& m, const TavernokiMapServices& s) {
  auto outcome = run_battle(m, s);
  if (!outcome.ok()) {
    // An error can leave player_turn before it clears the selection, so the selection is dropped
    // here before the error is passed on.
    m.selected_cell = kTkNone;
    return outcome.error;
  }
  auto value = tavernoki_map_finish_battle(m, s, outcome.value.value, outcome.value.reason);
  if (!value.ok()) {
    m.selected_cell = kTkNone;
    return value.error;
  }
  // Variable 18 receives the result and 19 the reason. Neither is written if the battle or its
  // closing step fails.
  KZ3_TRY(write_var16(s, 18, value.value));
  return write_var16(s, 19, m.result_reason);
}

}  // namespace kz3
