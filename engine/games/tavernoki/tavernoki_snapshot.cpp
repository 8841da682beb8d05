// games/tavernoki/tavernoki_snapshot.cpp: the tactical battle as the campaign
// trace's snapshot line shows it: the phase named after the map state, the
// script's heap words, and the map's units, unit types, terrain rules and
// cells field by field in the order the map keeps them.
#include <cstring>

#include "games/tavernoki/tavernoki.h"
#include "runtime/trace_snapshot.h"

namespace kz3 {
namespace {

// The map state byte of a running battle (2..9) by name; anything else is
// a map with no battle running.
std::string_view phase_of(uint8_t state) {
  switch (state) {
    case 2: return "human";         // the player chooses a unit
    case 3: return "unit_menu";     // its command
    case 4: return "movement";      // its destination
    case 5: return "attack";        // its target
    case 6: return "turn_menu";     // the battle menu
    case 7: return "confirmation";  // a yes/no question
    case 8: return "ai";            // the computer side's turn
    case 9: return "finished";
    default: return "idle";
  }
}

}  // namespace

void tavernoki_snapshot(const TavernokiVariant& v, const VmMemory& mem, SnapshotTavernoki& out) {
  const TavernokiMap& m = v.map;
  // An executable checked against a digest the run configuration names is
  // "pinned"; the edition the engine knows by its own digest is the original.
  uint8_t own[32];
  const bool original = !v.has_digest || (tavernoki_digest_parse(kTavernokiExeDigest, own) &&
                                          std::memcmp(own, v.digest, 32) == 0);
  out.compatibility = original ? "original_tk1" : "pinned";
  out.phase = phase_of(m.state);
  out.waiting_input = m.waiting_click != 0;
  // Only a heap at the layout's own value is known to hold the words.
  if (const Result<uint16_t> heap = vm_sysvar_read(mem, SysVar::Heap);
      heap.ok() && mem.layout && heap.value == mem.layout->heap_initial &&
      vm_mem_fits(mem, heap.value, 224)) {
    out.has_heap = true;
    out.heap_base = heap.value;
    const uint8_t* p = mem.image + heap.value;
    for (uint32_t i = 0; i < 112; ++i)
      out.heap_words[i] = static_cast<uint16_t>(p[2 * i] | p[2 * i + 1] << 8);
  }
  out.side = m.side;
  out.turns = m.turns_left;
  out.initial_turns = m.initial_turns;
  out.friendly_count = static_cast<uint32_t>(m.side_count[0]);
  out.enemy_count = static_cast<uint32_t>(m.side_count[1]);
  // The units of the side in turn that may still act.
  int32_t left = 0;
  for (uint32_t u = m.side ? 32 : 0, end = u + 32; u < end; ++u)
    left += m.units[u].strength != 0 && m.units[u].acted == 0;
  out.actions_left = left;
  out.cursor_x = static_cast<int16_t>(m.cursor_col);
  out.cursor_y = static_cast<int16_t>(m.cursor_row);
  out.caption_choice = m.choice;
  out.caption_x = m.msg_col;
  out.caption_y = m.msg_line;
  out.selected_source = m.selected_cell;
  out.selected_destination = m.aim_cell;
  out.selected_enemy = m.target_cell;
  // The computer side defends the terrain-1 cell and heads for the
  // terrain-2 cell: the player's base is the second.
  out.own_base = m.terrain2_cell;
  out.enemy_base = m.terrain1_cell;
  out.goal_result = m.event_result;
  out.result_kind = m.result_reason;
  for (uint32_t i = 0; i < kTkUnits; ++i) {
    const TavernokiUnit& u = m.units[i];
    out.units[i] = {u.acted, u.column, u.row, u.strength, u.type, u.experience};
    const TavernokiUnitType& t = m.types[i];
    SnapshotTavernokiParameter& p = out.parameters[i];
    for (uint32_t k = 0; k < 16; ++k) p.costs[k] = t.costs[k];
    p.movement = t.movement;
    p.flags = t.cls;
    p.attack = t.attack;
    p.defense = t.defence;
    p.range = t.range;
  }
  for (uint32_t i = 0; i < 16; ++i)
    out.terrains[i] = {m.rules[i].factor[0], m.rules[i].factor[1], m.rules[i].events};
  for (uint32_t i = 0; i < kTkCells; ++i) {
    const TavernokiCell& c = m.cells[i];
    out.tiles[i] = {c.terrain, c.phase,  c.display, c.unit, c.animated, c.side,
                    c.column,  c.row,    c.event,   c.move, c.mark,     c.cost,
                    {c.up, c.down, c.left, c.right}};
  }
}

}  // namespace kz3
