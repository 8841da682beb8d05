// runtimes/tavernoki2/tavernoki2_grid.cpp: searches on the battle map's
// grid of columns, every odd column half a cell lower: neighbours, the plain
// distance map, the movement map with terrain and zones of control, the
// reachable mask, paths back from a target, the step toward a far cell
// within a budget, and the lists of areas and spawn cells. The movement map
// runs breadth-first from a fixed ring of cells and leaves the same bytes a
// level by level scan would; the distance map, which nothing blocks, is the
// hex distance. Their results stay in the cells.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtimes/tavernoki2/tavernoki2_battle.h"

namespace kz3 {
namespace {

constexpr uint32_t kStride = 26;

uint32_t gw(const Tavernoki2Map& m) { return tavernoki2_map_columns(m); }
uint32_t gh(const Tavernoki2Map& m) { return tavernoki2_map_rows(m); }

bool cell_valid(const Tavernoki2Map& m, uint64_t n) { return tavernoki2_cell_valid(m, n); }

// Neighbours of a valid cell of a map of w columns and h rows, in the
// game's order. The searches pass the size they read once, since their
// stores into the cells could otherwise be the map's size for all the
// compiler knows.
uint32_t neighbours(uint32_t w, uint32_t h, uint32_t n, uint32_t out[6]) {
  const uint32_t k = n % kStride, r = n / kStride;
  const bool right = k + 1 < w;
  uint32_t c = 0;
  if (r > 0) out[c++] = n - 26;
  if (k > 0) out[c++] = n - 1;
  if (right) out[c++] = n + 1;
  if (r + 1 < h) {
    out[c++] = n + 26;
    if (k & 1) {
      out[c++] = n + 25;
      if (right) out[c++] = n + 27;
    }
  }
  if (!(k & 1) && r > 0) {
    if (k > 0) out[c++] = n - 27;
    if (right) out[c++] = n - 25;
  }
  return c;
}
uint32_t neighbours(const Tavernoki2Map& m, uint32_t n, uint32_t out[6]) {
  return neighbours(gw(m), gh(m), n, out);
}

// The same six places for the breadth-first searches, without branches:
// where the map has no neighbour, `none`, a cell the search never changes
// (its start, at distance 0). A search's results do not depend on the
// order in which a level's cells are reached.
inline void around(uint32_t w, uint32_t h, uint32_t n, uint32_t none, uint32_t out[6]) {
  const uint32_t k = n % kStride, r = n / kStride;
  const bool odd = k & 1, up = r > 0, down = r + 1 < h, left = k > 0, right = k + 1 < w;
  out[0] = up ? n - 26 : none;
  out[1] = left ? n - 1 : none;
  out[2] = right ? n + 1 : none;
  out[3] = down ? n + 26 : none;
  out[4] = odd ? (down ? n + 25 : none) : (up && left ? n - 27 : none);
  out[5] = odd ? (down && right ? n + 27 : none) : (up && right ? n - 25 : none);
}

// A breadth-first queue of cells: each cell is queued once at most, and a
// step writes its candidate past the tail whether or not it keeps it.
struct CellQueue {
  uint16_t cells[kT2MapCells + 1];
  uint32_t head = 0, tail = 0;
  void push_if(uint32_t n, bool keep) {
    cells[tail] = static_cast<uint16_t>(n);
    tail += keep;
  }
};

bool enemy_of(uint32_t unit, uint32_t side) { return (unit >= 64) == (side != 0); }

Error list_append(Tavernoki2CellList& l, uint64_t cell) {
  if (l.count >= kT2MapCells) return Error::Tavernoki2PathOverflow;
  l.cells[l.count++] = cell;
  return Error::None;
}

int8_t sdist(const Tavernoki2Cell& c) { return static_cast<int8_t>(c.move_distance); }

// The back-track of a path search: from x toward the start, through cells
// of falling distance. Cells from which it failed are remembered, so each
// is tried once.
struct Backtrack {
  const Tavernoki2Map& map;
  uint32_t start;
  Tavernoki2CellList& list;
  bool failed[kT2MapCells] = {};
};

Result<bool> backtrack(Backtrack& b, uint32_t x, uint32_t depth) {
  if (depth >= kT2MapCells) return Error::Tavernoki2PathOverflow;
  if (b.failed[x]) return false;
  uint32_t nb[6];
  const uint32_t count = neighbours(b.map, x, nb);
  const int8_t d = sdist(b.map.cells[x]);
  if (d == 1) {
    for (uint32_t i = 0; i < count; ++i)
      if (nb[i] == b.start) {
        KZ3_TRY(list_append(b.list, b.start));
        return true;
      }
    b.failed[x] = true;
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const Tavernoki2Cell& c = b.map.cells[nb[i]];
    if (sdist(c) >= d || (c.move_flags & 1)) continue;
    const Result<bool> r = backtrack(b, nb[i], depth + 1);
    if (r.error != Error::None) return r.error;
    if (r.value) {
      KZ3_TRY(list_append(b.list, nb[i]));
      return true;
    }
  }
  b.failed[x] = true;
  return false;
}

}  // namespace

Tavernoki2Neighbours tavernoki2_cell_neighbours(const Tavernoki2Map& map, uint64_t cell) {
  Tavernoki2Neighbours out;
  if (!map.loaded) {
    out.error = Error::Tavernoki2MapNotLoaded;
    return out;
  }
  if (!cell_valid(map, cell)) {
    out.error = Error::InvalidTavernoki2Tile;
    return out;
  }
  out.count = neighbours(map, static_cast<uint32_t>(cell), out.cells);
  return out;
}

Error tavernoki2_range_map(Tavernoki2Map& map, uint64_t origin) {
  if (!map.loaded) return Error::Tavernoki2MapNotLoaded;
  if (!cell_valid(map, origin)) return Error::InvalidTavernoki2Tile;
  // Nothing blocks this search, and a shortest path between two cells
  // never leaves the rectangle they span, so the breadth-first distance is
  // the hex distance, worked out per cell through cube coordinates; cells
  // past 49 steps stay at 127.
  const uint32_t w = gw(map), h = gh(map);
  const int32_t k0 = static_cast<int32_t>(origin % kStride);
  const int32_t z0 = static_cast<int32_t>(origin / kStride) - (k0 - (k0 & 1)) / 2;
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t k = 0; k < w; ++k) {
      const int32_t kk = static_cast<int32_t>(k);
      const int32_t dx = kk - k0, dz = static_cast<int32_t>(r) - (kk - (kk & 1)) / 2 - z0;
      const int32_t dy = -dx - dz;
      const int32_t d = std::max({std::abs(dx), std::abs(dy), std::abs(dz)});
      map.cells[r * kStride + k].range_distance = static_cast<uint8_t>(d <= 49 ? d : 127);
    }
  return Error::None;
}

Error tavernoki2_movement_map(Tavernoki2Map& map, uint32_t side, uint64_t unit) {
  if (!map.loaded) return Error::Tavernoki2MapNotLoaded;
  if (side > 1) return Error::InvalidTavernoki2Side;
  if (unit >= kT2Units) return Error::InvalidTavernoki2Unit;
  const Tavernoki2Unit& u = map.units[unit];
  if (u.type >= kT2UnitTypes) return Error::InvalidTavernoki2Unit;
  if (u.column >= gw(map) || u.row >= gh(map)) return Error::InvalidTavernoki2Tile;
  const uint8_t move_class = map.unit_types[u.type].move_class;
  const uint32_t w = gw(map), h = gh(map);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t k = 0; k < w; ++k) {
      Tavernoki2Cell& c = map.cells[r * kStride + k];
      if (c.column != k || c.row != r) return Error::InvalidTavernoki2TileCoordinates;
      c.move_flags = 0;
      c.range_distance = 0;
    }
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t k = 0; k < w; ++k) {
      const uint32_t n = r * kStride + k;
      Tavernoki2Cell& c = map.cells[n];
      if (c.terrain > 6) return Error::InvalidTavernoki2Terrain;
      if (c.cell_flags & 0x81) {
        c.move_flags = 8;
        c.move_distance = 255;
        continue;
      }
      uint8_t t = 0;
      if (c.cell_flags & 2) {
        if (c.unit & 0x80) return Error::InvalidTavernoki2Unit;
        if (enemy_of(c.unit, side)) {
          uint32_t nb[6];
          const uint32_t count = neighbours(w, h, n, nb);
          for (uint32_t i = 0; i < count; ++i) map.cells[nb[i]].move_flags |= 1;
          t = 4;
        } else {
          t = c.unit == unit ? 0 : 2;
        }
      }
      if (!(map.terrains[c.terrain].allowed_classes & move_class)) t |= 8;
      c.move_flags |= t;
      c.move_distance = t < 4 ? 127 : 255;
    }
  const uint32_t origin = uint32_t{u.row} * kStride + u.column;
  map.cells[origin].move_distance = 0;
  // Breadth-first from the unit's cell: a cell entered in a zone of control
  // carries bit 7 (a negative distance) and is never expanded; cells marked
  // 255 are never entered.
  CellQueue q;
  q.push_if(origin, true);
  while (q.head < q.tail) {
    const uint32_t n = q.cells[q.head++];
    const Tavernoki2Cell& from = map.cells[n];
    const int32_t d = sdist(from);
    if (d < 0 || d >= 126 || (from.move_flags & 0x0C)) continue;
    uint32_t nb[6];
    around(w, h, n, origin, nb);
    for (uint32_t i = 0; i < 6; ++i) {
      Tavernoki2Cell& c = map.cells[nb[i]];
      const bool nearer = sdist(c) > d + 1;
      const auto entered = static_cast<uint8_t>((c.move_flags & 1) << 7 | (d + 1));
      c.move_distance = nearer ? entered : c.move_distance;
      q.push_if(nb[i], nearer);
    }
  }
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t k = 0; k < w; ++k) map.cells[r * kStride + k].move_distance &= 0x7F;
  return Error::None;
}

Error tavernoki2_reachable_cells(Tavernoki2Map& map, uint64_t unit, uint8_t* out) {
  if (!map.loaded) return Error::Tavernoki2MapNotLoaded;
  if (unit >= kT2Units || map.units[unit].type >= kT2UnitTypes) return Error::InvalidTavernoki2Unit;
  const uint8_t points = map.unit_types[map.units[unit].type].move_points;
  std::memset(out, 0, kT2MapCells);
  const uint32_t w = gw(map), h = gh(map);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t k = 0; k < w; ++k) {
      Tavernoki2Cell& c = map.cells[r * kStride + k];
      // 127 is never within reach, whatever the move points.
      if (c.move_distance > points || c.move_distance >= 127 || (c.move_flags & 4)) {
        c.move_distance = 255;
      } else if (!(c.move_flags & 2)) {
        out[r * kStride + k] = 1;
      }
    }
  return Error::None;
}

Error tavernoki2_find_path(const Tavernoki2Map& map, uint64_t start, uint64_t target,
                           Tavernoki2CellList& out) {
  out.count = 0;
  if (!map.loaded) return Error::Tavernoki2MapNotLoaded;
  if (!cell_valid(map, start) || !cell_valid(map, target)) return Error::InvalidTavernoki2Tile;
  Backtrack b{map, static_cast<uint32_t>(start), out};
  const Result<bool> r = backtrack(b, static_cast<uint32_t>(target), 0);
  if (r.error != Error::None) return r.error;
  return list_append(out, target);
}

Tavernoki2BudgetStep tavernoki2_budget_step(const Tavernoki2Map& map, uint64_t start,
                                            uint64_t target, int32_t budget) {
  if (!map.loaded) return {0, false, Error::Tavernoki2MapNotLoaded};
  if (!cell_valid(map, start) || !cell_valid(map, target))
    return {0, false, Error::InvalidTavernoki2Tile};
  const Tavernoki2Cell& t = map.cells[target];
  if ((t.move_flags & 6) || t.move_distance == 127) return {};
  if (budget >= sdist(t)) return {target, true, Error::None};
  Tavernoki2CellList path;
  if (Error e = tavernoki2_find_path(map, start, target, path); e != Error::None)
    return {0, false, e};
  uint64_t j = 0;
  while (j < path.count && sdist(map.cells[path.cells[j]]) != budget) ++j;
  if (j == path.count) return {0, false, Error::InvalidTavernoki2BudgetPath};
  for (; j > 0; --j) {
    const uint32_t p = static_cast<uint32_t>(path.cells[j]);
    const Tavernoki2Cell& c = map.cells[p];
    if (!(c.move_flags & 2)) return {p, true, Error::None};
    uint32_t nb[6];
    const uint32_t count = neighbours(map, p, nb);
    uint32_t found = kT2MapCells;
    for (uint32_t i = 0; i < count; ++i) {
      const Tavernoki2Cell& o = map.cells[nb[i]];
      if (!(o.cell_flags & 2) && o.move_distance == c.move_distance) found = nb[i];
    }
    if (found < kT2MapCells) return {found, true, Error::None};
  }
  return {};
}

Error tavernoki2_area_cells(const Tavernoki2Map& map, uint32_t side, uint32_t enemy,
                            Tavernoki2CellList& out) {
  out.count = 0;
  if (!map.loaded) return Error::Tavernoki2MapNotLoaded;
  if (side > 1) return Error::InvalidTavernoki2Side;
  const uint32_t owner = side ^ (enemy ? 1 : 0);
  for (uint32_t r = 0; r < gh(map); ++r)
    for (uint32_t k = 0; k < gw(map); ++k) {
      const Tavernoki2Cell& c = map.cells[r * kStride + k];
      const bool kind = enemy ? c.terrain >= 5 : c.terrain == 5;
      if (kind && ((c.cell_flags >> 2) & 1) == owner) KZ3_TRY(list_append(out, r * kStride + k));
    }
  return Error::None;
}

Error tavernoki2_spawn_cells(const Tavernoki2Battle& battle, const Tavernoki2Map& map,
                             uint64_t cell, Tavernoki2CellList& out) {
  out.count = 0;
  if (!map.loaded) return Error::Tavernoki2MapNotLoaded;
  if (!cell_valid(map, cell)) return Error::InvalidTavernoki2Tile;
  if (battle.side > 1) return Error::InvalidTavernoki2Side;
  if (battle.living[battle.side] >= 32) return Error::None;
  uint32_t nb[6];
  const uint32_t count = neighbours(map, static_cast<uint32_t>(cell), nb);
  for (uint32_t i = 0; i < count; ++i)
    if (map.cells[nb[i]].cell_flags & 1) KZ3_TRY(list_append(out, nb[i]));
  return Error::None;
}

}  // namespace kz3
