// games/tavernoki/tavernoki_rules.cpp: the map's rules: the movement cost field
// with zones of control, the attack relation, melee and ranged marks, the
// combat with its random draws and report, removal of destroyed units, the
// path a unit walks, the animated move, terrain events and the player's
// attack-target choice.
#include <array>

#include "games/tavernoki/tavernoki_private.h"

namespace kz3 {

using namespace tk;

// Each call advances the generator state kept in the map and returns its low six bits, 0 to 63.
// From state 0 the states run 1, 260, 1805 and the draws 1, 4, 13. Adding, dropping or reordering
// a call changes every later draw.
uint8_t tavernoki_map_random(TavernokiMap& m) {
  m.random = static_cast<uint16_t>((259u * m.random + 1) % 32768u);
  return static_cast<uint8_t>(m.random & 63);
}

// Returns 0 and leaves the stored fields alone when the cell is empty, holds the other side's unit
// or a unit that has acted. Otherwise it builds flags and costs in local arrays, spreads outward
// from the unit in cost order and returns 1. Bits of move: 1 enterable, 2 enemy, 4 zone of
// control, 8 impassable, 0x10 own unit, 0x20 the start. Path search, the move and the target
// choice read these fields later.
Result<uint8_t> tavernoki_map_compute_moves(TavernokiMap& m, uint32_t cell) {
  if (!on_map(cell)) return Error::InvalidTavernokiTile;
  const TavernokiCell& start = m.cells[cell];
  if (start.unit == 255 || start.side != m.side) return uint8_t{0};
  if (start.unit >= kTkUnits) return Error::InvalidTavernokiUnit;
  if (m.units[start.unit].acted) return uint8_t{0};
  KZ3_TRY_TAKE(type, unit_type_of(m, start.unit));
  // The fields are worked out in compact arrays and stored at the end.
  uint8_t move[kTkCells], cost[kTkCells], step[kTkCells];
  const TavernokiCell* cells = m.cells;
  auto around = [cells](uint32_t i) {
    const TavernokiCell& c = cells[i];
    return std::array<uint16_t, 4>{c.up, c.down, c.left, c.right};
  };
  std::memset(move, 1, sizeof move);
  std::memset(cost, 255, sizeof cost);
  for (uint32_t i = 0; i < kTkCells; ++i) step[i] = type->costs[cells[i].terrain & 15];
  for (uint32_t i = 0; i < kTkCells; ++i) {
    const TavernokiCell& c = m.cells[i];
    if (c.unit != 255) {
      if (c.side == m.side) {
        move[i] |= 0x10;
      } else {
        // An enemy cell loses bit 1 but keeps a zone bit set earlier by another enemy. Its
        // neighbours are marked as zone only while they still carry bit 1, so enemy cells already
        // visited are left out.
        move[i] = static_cast<uint8_t>((move[i] & 0xFC) | 2);
        for (const uint16_t n : around(i))
          if (n != kTkNone && (move[n] & 1)) move[n] |= 4;
      }
    }
    // A step cost of 0 means this unit type cannot enter the terrain. The mask 0xF6 drops the
    // enterable bit but keeps bit 2, so an enemy standing there is still known as one.
    if (step[i] == 0) move[i] = static_cast<uint8_t>((move[i] & 0xF6) | 8);
  }
  cost[cell] = 0;
  move[cell] |= 0x20;
  // The start's neighbours are seeded here and not through the main loop, so the start's own zone
  // bit is ignored: a unit that begins beside an enemy can still step away.
  for (const uint16_t n : around(cell))
    if (n != kTkNone && (move[n] & 1)) cost[n] = step[n];
  // Cells by cost, each level expanded once: a cell takes the cost of its
  // first touch, which comes from the lowest level (the order within a
  // level gives every touch the same cost).
  uint16_t next[kTkCells];
  // One linked list per cost from 1 to 79, chained through next. A cell costing 80 or more keeps
  // its cost but is not queued, so nothing spreads from it.
  uint16_t head[80];
  for (uint16_t& h : head) h = kTkNone;
  auto queue = [&](uint32_t at) {
    const uint8_t c = cost[at];
    if (c == 0 || c >= 80) return;
    next[at] = head[c];
    head[c] = static_cast<uint16_t>(at);
  };
  for (const uint16_t n : around(cell))
    if (n != kTkNone && cost[n] != 255) queue(n);
  for (uint32_t i = 1; i < 80; ++i) {
    for (uint16_t at = head[i]; at != kTkNone; at = next[at]) {
      const uint8_t f = move[at];
      // Enemy and impassable cells can hold a cost, but the spread stops at them.
      if (f & 0x0A) continue;
      // From a zone cell the spread reaches only enemies. If a zone cell costs 3 and the enemy
      // beside it has step 2, the enemy gets 5, while a free cell behind the zone must be reached
      // another way. This is also the one way an enemy cell gets a cost.
      const uint8_t want = (f & 4) ? 2 : 0;     // zone: enemies only; else free cells
      const uint8_t mask = (f & 4) ? 2 : 0x0A;
      for (const uint16_t n : around(at)) {
        if (n == kTkNone || cost[n] != 255 || (move[n] & mask) != want) continue;
        // A sum past 254 stays unreached instead of wrapping to a cheap cost.
        const uint32_t sum = step[n] + i;
        cost[n] = static_cast<uint8_t>(sum >= 255 ? 255 : sum);
        // An enemy on impassable terrain has step 0 and so gets the current cost i. Queueing it
        // would insert it into the list being walked, hence the strict comparison.
        if (cost[n] > i) queue(n);
      }
    }
  }
  for (uint32_t i = 0; i < kTkCells; ++i) {
    m.cells[i].move = move[i];
    m.cells[i].cost = cost[i];
  }
  return uint8_t{1};
}

// The result drives combat: 0 means only the target takes losses, 1 means both sides do, 2 means
// no attack is possible. The relation is not symmetric: class 0x10 against 0x20 gives 0, while
// 0x20 against 0x10 gives 2.
Result<uint16_t> tavernoki_map_attack_relation(const TavernokiMap& m, uint32_t attacker,
                                               uint32_t target) {
  KZ3_TRY_TAKE(a, unit_type_of(m, attacker));
  KZ3_TRY_TAKE(b, unit_type_of(m, target));
  const uint8_t k = a->cls & 0x71, t = b->cls, tk = t & 0x71;
  switch (k) {
    case 0x10: return uint16_t((t & 1) ? 2 : (t & 0x60) == 0 ? 1 : 0);
    case 0x11: return uint16_t((t & 1) ? 2 : tk == 0x20 ? 1 : 0);
    case 0x20: return uint16_t(tk == 0x21 ? 0 : tk == 0x11 ? 1 : 2);
    case 0x21: return uint16_t(!(t & 1) ? 2 : tk == 0x21 ? 1 : tk == 0x11 ? 0 : 2);
    case 0x50: return uint16_t((t & 1) ? 2 : 0);
    case 0x60: return uint16_t(tk == 0x11 || tk == 0x21 ? 0 : 2);
    default: return uint16_t{2};
  }
}

// With range 3 the marks are 3 at distance 1, 2 at distance 2, 1 at distance 3 and 0 beyond. The
// centre then becomes 255 and its linked neighbours 0, so adjacent cells are out of reach. The
// limit of 126 keeps distance marks positive when read as signed bytes.
void tavernoki_map_flood_range(TavernokiMap& m, uint8_t range, uint32_t cell) {
  if (!on_map(cell)) return;
  // The flood of marks (range + 1) - distance spreads over every cell
  // whatever stands there, so each cell's mark is that of its Manhattan
  // distance; ranges from 127 on (a ranged type's is refused at reload, a
  // melee type's the computer side may still flood with) mark nothing.
  const int32_t n = range < 127 ? range + 1 : 0;
  const int32_t col = static_cast<int32_t>(cell % kTkColumns);
  const int32_t row = static_cast<int32_t>(cell / kTkColumns);
  TavernokiCell* c0 = m.cells;
  for (int32_t r = 0; r < static_cast<int32_t>(kTkRows); ++r) {
    const int32_t left = n - (r < row ? row - r : r - row);  // n - the row's distance
    for (int32_t k = 0; k < static_cast<int32_t>(kTkColumns); ++k, ++c0) {
      const int32_t v = left - (k < col ? col - k : k - col);
      c0->mark = static_cast<uint8_t>(v > 0 ? v : 0);
    }
  }
  TavernokiCell& c = m.cells[cell];
  c.mark = 255;
  for (char d : {'u', 'd', 'l', 'r'}) {
    const uint16_t x = neighbour(c, d);
    if (x != kTkNone) m.cells[x].mark = 0;
  }
}

// Leaves a positive mark on each attackable enemy, 255 on the attacker and 0 elsewhere, and
// returns the number of targets. Old marks are wiped before the checks, so a bad cell leaves none
// behind.
Result<uint16_t> tavernoki_map_mark_targets(TavernokiMap& m, uint32_t cell) {
  for (TavernokiCell& c : m.cells) c.mark = 0;
  if (!on_map(cell) || m.cells[cell].unit == 255) return Error::InvalidTavernokiUnit;
  const uint8_t unit = m.cells[cell].unit;
  KZ3_TRY_TAKE(type, unit_type_of(m, unit));
  uint16_t count = 0;
  if (type->cls & kTkClassRanged) {
    tavernoki_map_flood_range(m, type->range, cell);
    for (TavernokiCell& c : m.cells) {
      // Read as signed, the attacker's 255 is -1, so this skips it along with the unmarked cells
      // and its mark survives.
      if (static_cast<int8_t>(c.mark) <= 0) continue;
      // A mark equal to the range means distance 1, which a ranged attack may not hit.
      bool keep = c.unit != 255 && c.mark != type->range && c.side != m.side;
      if (keep) {
        KZ3_TRY_TAKE(rel, tavernoki_map_attack_relation(m, unit, c.unit));
        keep = rel != 2;
      }
      if (keep)
        ++count;
      else
        c.mark = 0;
    }
    return count;
  }
  m.cells[cell].mark = 255;
  for (char d : {'u', 'd', 'l', 'r'}) {
    const uint16_t x = neighbour(m.cells[cell], d);
    if (x == kTkNone) continue;
    TavernokiCell& c = m.cells[x];
    if (c.unit == 255 || c.side == m.side) continue;
    KZ3_TRY_TAKE(rel, tavernoki_map_attack_relation(m, unit, c.unit));
    if (rel == 2) continue;
    c.mark = 1;
    ++count;
  }
  return count;
}

// Acts only on a unit whose strength is already 0, so callers must store the strength first. A
// second call finds the cell empty and returns, which keeps the side's count from dropping twice.
void tavernoki_map_remove_unit(TavernokiMap& m, uint32_t cell) {
  if (!on_map(cell)) return;
  TavernokiCell& c = m.cells[cell];
  if (c.unit >= kTkUnits || m.units[c.unit].strength != 0) return;
  // The count needs the cell's side, so it has to change before the side is reset below.
  --m.side_count[c.side & 1];
  TavernokiUnit& u = m.units[c.unit];
  u.column = u.row = 255;
  u.experience = 0;
  u.acted = 0;
  c.display = 0;
  c.unit = 255;
  c.side = 0;
}

namespace {

// Wraps to a signed 16-bit value: 40000 becomes -25536.
int32_t i16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }

uint16_t factor(const TavernokiMap& m, uint8_t terrain, const TavernokiUnitType& t) {
  return m.rules[terrain & 15].factor[t.cls & 1];
}

// (i16(s x 5P) - i16(X x o)) div i16(5P); negative gives 0.
Result<uint8_t> strength_after(int32_t s, int32_t p, int32_t x, int32_t o) {
  const int32_t d = i16(5 * p);
  if (d == 0) return Error::InvalidTavernokiDefense;
  // With s 10, p 50, x 60 and o 8 this is (2500 - 480) / 250, which truncates to 8, so two points
  // are lost. Each product is wrapped on its own before the subtraction.
  const int32_t v = (i16(s * 5 * p) - i16(x * o)) / d;
  return static_cast<uint8_t>(v < 0 ? 0 : v & 0xFF);
}

}  // namespace

// Returns 0 without a fight if either cell is empty or the relation forbids the attack, and 1
// after one. Losses are worked out first, then the report is written, then strengths, experience
// and removals are applied, and last the script runs.
Result<uint16_t> tavernoki_map_combat(TavernokiMap& m, const TavernokiMapServices& s,
                                      uint32_t a, uint32_t d) {
  if (!on_map(a) || !on_map(d)) return Error::InvalidTavernokiTile;
  TavernokiCell& ca = m.cells[a];
  TavernokiCell& cd = m.cells[d];
  if (ca.unit == 255 || cd.unit == 255) return uint16_t{0};
  KZ3_TRY_TAKE(rel, tavernoki_map_attack_relation(m, ca.unit, cd.unit));
  if (rel >= 2) return uint16_t{0};
  KZ3_TRY(fill(s, 167, 1, 185, 37, 0));
  KZ3_TRY(present(s));
  const uint8_t ua = ca.unit, ud = cd.unit;
  KZ3_TRY_TAKE(ta, unit_type_of(m, ua));
  KZ3_TRY_TAKE(td, unit_type_of(m, ud));
  if (!s.bound || !s.msg_check) return Error::MissingTavernokiOriginalServices;
  KZ3_TRY_TAKE(flag, s.msg_check(s.ctx));
  TavernokiUnit& A = m.units[ua];
  TavernokiUnit& D = m.units[ud];
  const int32_t va = A.experience, vd = D.experience;
  const int32_t sa = static_cast<int8_t>(A.strength), sd = static_cast<int8_t>(D.strength);
  uint8_t sa2 = static_cast<uint8_t>(A.strength), sd2 = static_cast<uint8_t>(D.strength);
  if (rel == 1) {
    const uint8_t t = ca.terrain;
    // The draws are taken in separate initialisers because those run in a fixed order; calls
    // inside one formula would not. An exchange uses four draws, a one-sided attack two.
    const int32_t r1 = tavernoki_map_random(m), r2 = tavernoki_map_random(m);
    const int32_t r3 = tavernoki_map_random(m), r4 = tavernoki_map_random(m);
    const int32_t A1 = ((va & 3) + 2 * va + ta->defence) * factor(m, t, *ta);
    const int32_t B1 = ((vd & 3) + 2 * vd + td->defence) * factor(m, t, *td);
    // With experience 5, defence 40, factor 120 and a draw of 10: (1 + 10 + 40) * 120 / 100 gives
    // 61, and P is 71.
    const int32_t P = static_cast<uint16_t>(A1 / 100 + r3);
    if (P == 0) return Error::InvalidTavernokiDefense;
    const int32_t X = 5 * vd + (va & 3) + r2 + td->attack;
    KZ3_TRY_TAKE(na, strength_after(sa, P, X, sd));
    const int32_t Q = static_cast<uint16_t>(B1 / 100 + r4);
    if (Q == 0) return Error::InvalidTavernokiDefense;
    const int32_t Y = 5 * va + (va & 3) + r1 + ta->attack;
    // Uses the attacker's strength from before the fight, not na, so both blows count as
    // simultaneous.
    KZ3_TRY_TAKE(nd, strength_after(sd, Q, Y, sa));
    sa2 = na, sd2 = nd;
  } else {
    const uint8_t t = cd.terrain;
    const int32_t r1 = tavernoki_map_random(m), r2 = tavernoki_map_random(m);
    const int32_t B1 = ((vd & 3) + 2 * vd + td->defence) * factor(m, t, *td);
    const int32_t Q = static_cast<uint16_t>(B1 / 100 + r2);
    if (Q == 0) return Error::InvalidTavernokiDefense;
    const int32_t Y = 5 * va + (va & 3) + r1 + ta->attack;
    KZ3_TRY_TAKE(nd, strength_after(sd, Q, Y, sa));
    sd2 = nd;
  }
  // A flag of 1 overrides the computed losses in favour of side 0: attacking, it destroys the
  // target unhurt; attacked, it loses nothing and destroys the attacker if the relation was 1. The
  // random draws have been spent either way.
  if (flag == 1) {
    if (m.side == 0) {
      sd2 = 0, sa2 = A.strength;
    } else if (rel == 1) {
      sa2 = 0, sd2 = D.strength;
    } else {
      sd2 = D.strength;
    }
  }
  if (!m.loaded) return Error::MissingTavernokiMap;
  VmMemory& mem = *s.vm->memory;
  const uint32_t at = m.offsets[kTkReport];
  // Checked before any strength changes, so a report that does not fit leaves both units as they
  // were.
  if (!vm_mem_fits(mem, at, 11)) return Error::OutOfBounds;
  const bool attacker_first = m.side == 0;
  // Each half holds unit, terrain, strength before, strength after and type. It must be filled
  // before the new strengths are stored. The attacker goes first when side 0 is in turn, otherwise
  // second, and the eleventh byte is the side.
  const uint8_t first[5] = {ua, ca.terrain, A.strength, sa2, A.type};
  const uint8_t second[5] = {ud, cd.terrain, D.strength, sd2, D.type};
  std::memcpy(mem.image + at, attacker_first ? first : second, 5);
  std::memcpy(mem.image + at + 5, attacker_first ? second : first, 5);
  mem.image[at + 10] = static_cast<uint8_t>(m.side);
  A.strength = sa2;
  D.strength = sd2;
  if (sa2 == 0) {
    D.experience = static_cast<uint16_t>(vd + 1 > 40 ? 40 : vd + 1);
    tavernoki_map_remove_unit(m, a);
  }
  if (sd2 == 0) {
    A.experience = static_cast<uint16_t>(A.experience + 1 > 40 ? 40 : A.experience + 1);
    tavernoki_map_remove_unit(m, d);
  }
  // The script entry takes its argument from variable 19, so the write has to come before the run.
  KZ3_TRY(write_var16(s, 19, 0));
  KZ3_TRY(run_entry(m, s, 100));
  return uint16_t{1};
}

namespace {

Error run_event(TavernokiMap& m, const TavernokiMapServices& s, uint8_t kind, uint8_t value) {
  KZ3_TRY(write_var16(s, 19, value));
  return run_entry(m, s, kind == 3 ? 101 : kind == 2 ? 100 : 102);
}

// Depth first over falling costs. A cell whose search failed fails again
// (the answer depends on the cell alone), so it is not searched twice.
struct PathSearch {
  TavernokiMap& m;
  bool failed[kTkCells] = {};

  // Appends cells from the destination back towards the start, taking the first cheaper neighbour
  // in the order up, left, right, down, not the cheapest. Costs fall strictly at each step, so the
  // recursion cannot loop.
  Result<bool> search(uint32_t cell, bool recursive) {
    const TavernokiCell& c = m.cells[cell];
    if (c.move & 0x20) return true;
    // A zone cell may end a move but not lie in the middle of one. The start is tested first and
    // is therefore exempt.
    if (recursive && (c.move & 4)) return false;
    if (failed[cell]) return false;
    for (char d : {'u', 'l', 'r', 'd'}) {
      const uint16_t n = neighbour(c, d);
      if (n == kTkNone) continue;
      const TavernokiCell& x = m.cells[n];
      // Bits 1 and 0x10 admit enterable cells and those held by own units, so a path may run
      // through friends but not enemies.
      if (x.cost >= c.cost || (x.move & 0x11) == 0) continue;
      if (m.path_length >= kTkPath) return Error::TavernokiPathExhausted;
      m.path[m.path_length++] = n;
      KZ3_TRY_TAKE(found, search(n, true));
      if (found) return true;
      --m.path_length;
    }
    failed[cell] = true;
    return false;
  }
};

}  // namespace

// Relies on the costs and flags stored by tavernoki_map_compute_moves for the moving unit. On
// success path[0] is the destination and the last entry the start; when no path exists the length
// is 0.
Result<uint8_t> tavernoki_map_find_path(TavernokiMap& m, uint32_t destination) {
  if (!on_map(destination)) return Error::InvalidTavernokiTile;
  m.path_length = 1;
  m.path[0] = static_cast<uint16_t>(destination);
  PathSearch p{m};
  KZ3_TRY_TAKE(found, p.search(destination, false));
  if (found) return uint8_t{1};
  m.path_length = 0;
  return uint8_t{0};
}

// Only the first two unit types of the side in turn trigger anything: 0 and 1 for side 0, 32 and
// 33 for side 1. Returns 1 with event_result 1, or 2 with event_result -1 after swapping terrain 3
// and 4 and running the script; otherwise both are 0.
Result<int16_t> tavernoki_map_terrain_event(TavernokiMap& m, const TavernokiMapServices& s,
                                            uint32_t cell) {
  m.event_result = 0;
  if (!on_map(cell) || m.cells[cell].unit == 255) return Error::MissingTavernokiUnit;
  TavernokiCell& c = m.cells[cell];
  if (c.unit >= kTkUnits) return Error::InvalidTavernokiUnit;
  const uint8_t type = m.units[c.unit].type;
  const uint8_t base = m.side == 0 ? 0 : 32;
  if (type != base && type != base + 1) return int16_t{0};
  const uint16_t e = m.rules[c.terrain & 15].events;
  if (e & (m.side == 0 ? 32 : 16)) {
    m.event_result = 1;
    return int16_t{1};
  }
  if (e & (m.side == 0 ? 128 : 64)) {
    if (c.terrain == 4)
      c.terrain = 3;
    else if (c.terrain == 3)
      c.terrain = 4;
    KZ3_TRY(write_var16(s, 19, c.unit));
    KZ3_TRY(run_entry(m, s, 102));
    KZ3_TRY(tavernoki_map_redraw(m, s));
    m.event_result = -1;
    return int16_t{2};
  }
  return int16_t{0};
}

// Returns 0 if the move is refused and 1 once done, including a move onto the unit's own cell,
// which skips the terrain events. It does not set the unit's acted flag.
Result<uint8_t> tavernoki_map_move_unit(TavernokiMap& m, const TavernokiMapServices& s,
                                        uint32_t from, uint32_t to) {
  if (!on_map(from) || !on_map(to)) return Error::InvalidTavernokiTile;
  TavernokiCell& src = m.cells[from];
  if (src.unit == 255 || src.unit >= kTkUnits || m.units[src.unit].acted || src.side != m.side)
    return uint8_t{0};
  // This must precede clear_shading, which wipes the bits tested here.
  if (m.cells[to].display & 3) return uint8_t{0};
  if (from == to) {
    clear_shading(m);
    KZ3_TRY(tavernoki_map_redraw(m, s));
    return uint8_t{1};
  }
  if (m.cells[to].unit != 255) return uint8_t{0};
  KZ3_TRY_TAKE(found, tavernoki_map_find_path(m, to));
  if (!found) return uint8_t{0};
  clear_shading(m);
  KZ3_TRY(tavernoki_map_redraw(m, s));
  const uint8_t unit = src.unit, display = src.display, side = src.side;
  // Drops the own-unit and start bits. The path search needs the start bit, so this can only
  // happen after it.
  src.move &= 0xCF;
  src.side = 0;
  src.display = 0;
  src.unit = 255;
  uint32_t previous = from;
  // What the moving unit covers is saved and put back on the next step, so a friend on the path
  // reappears. The path is read from its end, making the first step the start itself; these values
  // restore that cell as empty.
  uint8_t saved_unit = 255, saved_display = 0, saved_side = 0;
  while (m.path_length > 0) {
    --m.path_length;
    const uint32_t o = m.path[m.path_length];
    TavernokiCell& p = m.cells[previous];
    p.unit = saved_unit, p.display = saved_display, p.side = saved_side;
    TavernokiCell& c = m.cells[o];
    saved_unit = c.unit, saved_display = c.display, saved_side = c.side;
    c.unit = unit, c.display = display, c.side = side;
    KZ3_TRY(tavernoki_map_draw_cell(m, s, previous));
    KZ3_TRY(tavernoki_map_draw_cell(m, s, o));
    KZ3_TRY(frame(s));
    previous = o;
  }
  TavernokiCell& dst = m.cells[to];
  TavernokiUnit& u = m.units[unit];
  u.column = dst.column;
  u.row = dst.row;
  m.cursor_col = m.drawn_col = dst.column;
  m.cursor_row = m.drawn_row = dst.row;
  dst.move |= 0x30;
  KZ3_TRY_TAKE(event, tavernoki_map_terrain_event(m, s, to));
  (void)event;
  KZ3_TRY_TAKE(type, unit_type_of(m, unit));
  // The cell's event fires once, and only for types with class bit 0 clear: the script gets the
  // unit number, the event is cleared and the unit is left with strength 1.
  if (dst.event && !(type->cls & 1)) {
    KZ3_TRY(run_event(m, s, 3, unit));
    dst.event = 0;
    u.strength = 1;
  }
  return uint8_t{1};
}

// Expects the marks of tavernoki_map_mark_targets. Cells with mark 0 are shaded, then the player
// is asked until a negative click cancels with 0 or a valid target is fought and gives 1.
Result<uint16_t> tavernoki_map_select_attack(TavernokiMap& m, const TavernokiMapServices& s,
                                             uint32_t cell) {
  m.state = 5;
  for (TavernokiCell& c : m.cells)
    if (c.mark == 0) c.display |= 2;
  KZ3_TRY(tavernoki_map_redraw(m, s));
  KZ3_TRY(tavernoki_map_draw_info_panel(m, s));
  KZ3_TRY(fill(s, 167, 1, 185, 37, 0));
  for (;;) {
    KZ3_TRY_TAKE(click, ask_cell(m, s, tkva::TargetPrompt));
    if (click < 0) {
      clear_shading(m);
      KZ3_TRY(tavernoki_map_redraw(m, s));
      return uint16_t{0};
    }
    // Without this check a column past the edge would turn into a cell of the next row.
    if (m.cursor_col >= kTkColumns || m.cursor_row >= kTkRows) return Error::InvalidTavernokiTile;
    const uint32_t target = cell_of(m.cursor_col, m.cursor_row);
    const TavernokiCell& t = m.cells[target];
    // The enemy bit comes from the movement field and the mark from the target search; both must
    // agree. The signed test rejects the attacker's own 255.
    if ((t.move & 2) && static_cast<int8_t>(t.mark) >= 1) {
      clear_shading(m);
      KZ3_TRY(tavernoki_map_redraw(m, s));
      KZ3_TRY(tavernoki_map_draw_message_box(m, s));
      KZ3_TRY_TAKE(fought, tavernoki_map_combat(m, s, cell, target));
      (void)fought;
      KZ3_TRY(tavernoki_map_redraw(m, s));
      return uint16_t{1};
    }
    KZ3_TRY(fill(s, 167, 1, 185, 37, 0));
  }
}

}  // namespace kz3
