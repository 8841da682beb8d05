// The battle map's grid on maps built in the test: neighbours of even and
// odd columns, the distance map's limit, the movement map with zones of
// control, friends and terrain (checked byte for byte against the level by
// level scan), the reachable mask, paths, the budget step, area and spawn
// lists, and the refusals.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "t2_rig.h"

namespace kz3::t2test {
namespace {

std::unique_ptr<Tavernoki2Map> grid_map(uint8_t w, uint8_t h) {
  auto m = std::make_unique<Tavernoki2Map>();
  m->width = w;
  m->height = h;
  m->loaded = 1;
  for (uint32_t n = 0; n < kT2MapCells; ++n) {
    m->cells[n].column = static_cast<uint8_t>(n % 26);
    m->cells[n].row = static_cast<uint8_t>(n / 26);
  }
  for (auto& t : m->terrains) t.allowed_classes = 1;
  for (uint32_t i = 0; i < kT2Units; ++i) m->units[i].index = static_cast<uint8_t>(i);
  m->unit_types[0].move_class = 1;
  m->unit_types[0].move_points = 3;
  return m;
}

uint32_t cell_of(uint32_t k, uint32_t r) { return r * 26 + k; }

void place(Tavernoki2Map& m, uint32_t unit, uint32_t k, uint32_t r, uint8_t type = 0) {
  Tavernoki2Unit& u = m.units[unit];
  u.unit_flags = 2;
  u.type = type;
  u.column = static_cast<uint8_t>(k);
  u.row = static_cast<uint8_t>(r);
  m.cells[cell_of(k, r)].cell_flags |= 2;
  m.cells[cell_of(k, r)].unit = static_cast<uint8_t>(unit);
}

std::vector<uint32_t> nbs(const Tavernoki2Map& m, uint32_t n) {
  const Tavernoki2Neighbours x = tavernoki2_cell_neighbours(m, n);
  EXPECT_EQ(x.error, Error::None);
  return {x.cells, x.cells + x.count};
}

std::vector<uint64_t> path(const Tavernoki2Map& m, uint32_t s, uint32_t t) {
  Tavernoki2CellList l;
  EXPECT_EQ(tavernoki2_find_path(m, s, t, l), Error::None);
  return {l.cells, l.cells + l.count};
}

TEST(Tavernoki2Grid, NeighboursOfEvenAndOddColumns) {
  auto m = grid_map(26, 27);
  EXPECT_EQ(nbs(*m, 27), (std::vector<uint32_t>{1, 26, 28, 53, 52, 54}));
  EXPECT_EQ(nbs(*m, 28), (std::vector<uint32_t>{2, 27, 29, 54, 1, 3}));
  EXPECT_EQ(nbs(*m, 0), (std::vector<uint32_t>{1, 26}));
  // An odd column in the last row has no diagonal neighbours.
  EXPECT_EQ(nbs(*m, cell_of(1, 26)), (std::vector<uint32_t>{cell_of(1, 25), cell_of(0, 26),
                                                            cell_of(2, 26)}));
  EXPECT_EQ(tavernoki2_cell_neighbours(*m, 702).error, Error::InvalidTavernoki2Tile);
  auto narrow = grid_map(3, 3);
  EXPECT_EQ(tavernoki2_cell_neighbours(*narrow, 3).error, Error::InvalidTavernoki2Tile);
  narrow->loaded = 0;
  EXPECT_EQ(tavernoki2_cell_neighbours(*narrow, 0).error, Error::Tavernoki2MapNotLoaded);
}

// Hex distance through cube coordinates of the odd-columns-down layout.
int cube_distance(int k1, int r1, int k2, int r2) {
  const int z1 = r1 - (k1 - (k1 & 1)) / 2, z2 = r2 - (k2 - (k2 & 1)) / 2;
  const int dx = k1 - k2, dz = z1 - z2, dy = -dx - dz;
  return std::max({std::abs(dx), std::abs(dy), std::abs(dz)});
}

TEST(Tavernoki2Grid, TheDistanceMapIsTheHexDistance) {
  // The largest map is 39 steps across, so the 49-step limit never shows:
  // from a corner every cell is reached.
  auto m = grid_map(26, 27);
  for (const auto& [k0, r0] : {std::pair{0, 0}, {25, 26}, {13, 13}, {1, 0}}) {
    ASSERT_EQ(tavernoki2_range_map(*m, cell_of(k0, r0)), Error::None);
    for (int r = 0; r < 27; ++r)
      for (int k = 0; k < 26; ++k)
        ASSERT_EQ(m->cells[cell_of(k, r)].range_distance, cube_distance(k0, r0, k, r))
            << k << "," << r;
  }
  ASSERT_EQ(tavernoki2_range_map(*m, 0), Error::None);
  EXPECT_EQ(m->cells[cell_of(25, 26)].range_distance, 39);
  // Nothing blocks it: enemies and walls count as open ground.
  m->cells[1].cell_flags = 0x81;
  ASSERT_EQ(tavernoki2_range_map(*m, 0), Error::None);
  EXPECT_EQ(m->cells[1].range_distance, 1);
}

// The distance map is worked out per cell; a plain breadth-first search
// over the neighbours, stopping at 49 steps, gives the same bytes on maps
// of every shape, from every cell.
TEST(Tavernoki2Grid, TheDistanceMapIsWhatABreadthFirstSearchGives) {
  for (const auto& [w, h] : {std::pair{1, 1}, {1, 27}, {26, 1}, {2, 9}, {3, 3}, {7, 4}, {9, 27},
                             {26, 27}}) {
    auto m = grid_map(static_cast<uint8_t>(w), static_cast<uint8_t>(h));
    for (int r0 = 0; r0 < h; ++r0)
      for (int k0 = 0; k0 < w; ++k0) {
        const uint32_t origin = cell_of(k0, r0);
        std::vector<uint8_t> want(kT2MapCells, 0xEE);
        for (int r = 0; r < h; ++r)
          for (int k = 0; k < w; ++k) want[cell_of(k, r)] = 127;
        std::vector<uint32_t> queue = {origin};
        want[origin] = 0;
        for (size_t at = 0; at < queue.size(); ++at) {
          const uint32_t n = queue[at];
          if (want[n] >= 49) continue;
          for (uint32_t next : nbs(*m, n))
            if (want[next] > want[n] + 1) {
              want[next] = static_cast<uint8_t>(want[n] + 1);
              queue.push_back(next);
            }
        }
        for (auto& c : m->cells) c.range_distance = 0xEE;
        ASSERT_EQ(tavernoki2_range_map(*m, origin), Error::None);
        for (uint32_t n = 0; n < kT2MapCells; ++n)
          ASSERT_EQ(m->cells[n].range_distance, want[n])
              << w << " x " << h << " from " << k0 << "," << r0 << ": cell " << n;
      }
  }
}

TEST(Tavernoki2Grid, ZonesOfControlEndAMove) {
  auto m = grid_map(8, 8);
  place(*m, 64, 3, 3);  // side 0's unit
  place(*m, 0, 4, 3);   // an enemy beside it
  ASSERT_EQ(tavernoki2_movement_map(*m, 0, 64), Error::None);
  uint8_t mask[kT2MapCells];
  ASSERT_EQ(tavernoki2_reachable_cells(*m, 64, mask), Error::None);
  // It can move away from the enemy.
  EXPECT_EQ(m->cells[cell_of(2, 3)].move_distance, 1);
  EXPECT_EQ(m->cells[cell_of(1, 3)].move_distance, 2);
  EXPECT_EQ(mask[cell_of(1, 3)], 1);
  // (3, 2) lies next to the enemy: entered, in the mask, but never passed
  // through, so (3, 1) beyond it takes the way round.
  const uint32_t zoc = cell_of(3, 2);
  EXPECT_EQ(m->cells[zoc].move_flags & 1, 1);
  EXPECT_EQ(m->cells[zoc].move_distance, 1);
  EXPECT_EQ(mask[zoc], 1);
  EXPECT_EQ(m->cells[cell_of(3, 1)].move_distance, 3);
  // The enemy's cell is never reachable.
  EXPECT_EQ(mask[cell_of(4, 3)], 0);
  EXPECT_EQ(m->cells[cell_of(4, 3)].move_flags & 4, 4);
  // A ring of zones: beyond them nothing is reached.
  auto walled = grid_map(5, 1);
  place(*walled, 64, 0, 0);
  place(*walled, 0, 3, 0);
  ASSERT_EQ(tavernoki2_movement_map(*walled, 0, 64), Error::None);
  EXPECT_EQ(walled->cells[2].move_distance, 2);
  EXPECT_EQ(walled->cells[4].move_distance, 127);
}

TEST(Tavernoki2Grid, FriendsArePassedButNeverStoppedOn) {
  // A corridor one row high: the unit, a friend, open ground.
  auto m = grid_map(5, 1);
  place(*m, 70, 0, 0);
  place(*m, 71, 1, 0);
  ASSERT_EQ(tavernoki2_movement_map(*m, 0, 70), Error::None);
  uint8_t mask[kT2MapCells];
  ASSERT_EQ(tavernoki2_reachable_cells(*m, 70, mask), Error::None);
  EXPECT_EQ(mask[0], 1);  // its own cell
  EXPECT_EQ(mask[1], 0);
  EXPECT_EQ(mask[2], 1);
  EXPECT_EQ(mask[3], 1);
  EXPECT_EQ(mask[4], 0);  // four steps: past its three points
  EXPECT_EQ(m->cells[4].move_distance, 255);
  EXPECT_EQ(path(*m, 0, 3), (std::vector<uint64_t>{0, 1, 2, 3}));
  // Terrain its class may not enter blocks like a wall.
  m->terrains[2].allowed_classes = 2;
  m->cells[2].terrain = 2;
  ASSERT_EQ(tavernoki2_movement_map(*m, 0, 70), Error::None);
  EXPECT_EQ(m->cells[2].move_flags & 8, 8);
  EXPECT_EQ(m->cells[3].move_distance, 127);
}

TEST(Tavernoki2Grid, PathsBackFromTheTarget) {
  auto m = grid_map(6, 6);
  place(*m, 64, 2, 2);
  ASSERT_EQ(tavernoki2_movement_map(*m, 0, 64), Error::None);
  const uint32_t s = cell_of(2, 2);
  EXPECT_EQ(path(*m, s, cell_of(3, 2)), (std::vector<uint64_t>{s, cell_of(3, 2)}));
  const std::vector<uint64_t> p = path(*m, s, cell_of(5, 5));
  ASSERT_EQ(p.size(), 1u + m->cells[cell_of(5, 5)].move_distance);
  for (size_t i = 1; i < p.size(); ++i) {
    const std::vector<uint32_t> around = nbs(*m, static_cast<uint32_t>(p[i]));
    EXPECT_NE(std::find(around.begin(), around.end(), p[i - 1]), around.end());
  }
  // Unreachable (walled in): the target alone.
  m->cells[cell_of(1, 0)].cell_flags = 0x80;
  m->cells[cell_of(0, 1)].cell_flags = 0x80;
  ASSERT_EQ(tavernoki2_movement_map(*m, 0, 64), Error::None);
  EXPECT_EQ(path(*m, s, cell_of(0, 0)), (std::vector<uint64_t>{cell_of(0, 0)}));
  Tavernoki2CellList l;
  EXPECT_EQ(tavernoki2_find_path(*m, s, 6, l), Error::InvalidTavernoki2Tile);
}

TEST(Tavernoki2Grid, APathOverAStaleMapEnds) {
  // Distances that fall everywhere but never reach 1 next to the start: every
  // cell is tried once and the target comes back alone.
  auto m = grid_map(26, 27);
  for (uint32_t n = 0; n < 702; ++n) m->cells[n].move_distance = static_cast<uint8_t>(126 - n % 120);
  Tavernoki2CellList l;
  ASSERT_EQ(tavernoki2_find_path(*m, 0, 701, l), Error::None);
  EXPECT_EQ(l.count, 1u);
}

TEST(Tavernoki2Grid, TheBudgetStep) {
  auto m = grid_map(6, 1);
  place(*m, 64, 0, 0);
  place(*m, 65, 1, 0);  // a friend on the first step
  ASSERT_EQ(tavernoki2_movement_map(*m, 0, 64), Error::None);
  // Within the budget: the target itself.
  Tavernoki2BudgetStep b = tavernoki2_budget_step(*m, 0, 3, 3);
  EXPECT_TRUE(b.found);
  EXPECT_EQ(b.cell, 3u);
  b = tavernoki2_budget_step(*m, 0, 5, 2);
  EXPECT_TRUE(b.found);
  EXPECT_EQ(b.cell, 2u);
  // A budget of 1 ends on the friend, with no free cell of its distance.
  b = tavernoki2_budget_step(*m, 0, 5, 1);
  EXPECT_EQ(b.error, Error::None);
  EXPECT_FALSE(b.found);
  // A target a friend holds is never a goal.
  EXPECT_FALSE(tavernoki2_budget_step(*m, 0, 1, 4).found);
  // Two rows: the friend's free neighbour at the same distance is taken.
  auto w = grid_map(6, 2);
  place(*w, 64, 0, 0);
  place(*w, 65, 1, 0);
  ASSERT_EQ(tavernoki2_movement_map(*w, 0, 64), Error::None);
  b = tavernoki2_budget_step(*w, 0, 5, 1);
  ASSERT_TRUE(b.found);
  EXPECT_EQ(w->cells[b.cell].move_distance, 1);
  EXPECT_EQ(w->cells[b.cell].cell_flags & 2, 0);
}

TEST(Tavernoki2Grid, AreaAndSpawnLists) {
  auto m = grid_map(4, 4);
  m->cells[cell_of(0, 0)].terrain = 5;                        // side 0's area
  m->cells[cell_of(1, 0)].terrain = 5;
  m->cells[cell_of(1, 0)].cell_flags = 4;                     // side 1's area
  m->cells[cell_of(2, 0)].terrain = 6;
  m->cells[cell_of(2, 0)].cell_flags = 4;                     // side 1's headquarters
  Tavernoki2CellList l;
  ASSERT_EQ(tavernoki2_area_cells(*m, 0, 0, l), Error::None);
  EXPECT_EQ(std::vector<uint64_t>(l.cells, l.cells + l.count), (std::vector<uint64_t>{0}));
  ASSERT_EQ(tavernoki2_area_cells(*m, 0, 1, l), Error::None);
  EXPECT_EQ(std::vector<uint64_t>(l.cells, l.cells + l.count), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(tavernoki2_area_cells(*m, 2, 0, l), Error::InvalidTavernoki2Side);
  EXPECT_EQ(l.count, 0u);
  // Spawn marks next to a cell, unless the side has 32 living units.
  m->cells[cell_of(1, 1)].cell_flags |= 1;
  m->cells[cell_of(3, 1)].cell_flags |= 1;
  Tavernoki2Battle battle;
  battle.side = 1;
  battle.living[1] = 31;
  ASSERT_EQ(tavernoki2_spawn_cells(battle, *m, cell_of(2, 1), l), Error::None);
  EXPECT_EQ(std::vector<uint64_t>(l.cells, l.cells + l.count),
            (std::vector<uint64_t>{cell_of(1, 1), cell_of(3, 1)}));
  battle.living[1] = 32;
  ASSERT_EQ(tavernoki2_spawn_cells(battle, *m, cell_of(2, 1), l), Error::None);
  EXPECT_EQ(l.count, 0u);
}

TEST(Tavernoki2Grid, MovementMapRefusals) {
  struct Case {
    const char* what;
    void (*spoil)(Tavernoki2Map&);
    uint32_t side;
    uint64_t unit;
    Error want;
  };
  const Case cases[] = {
      {"side 2", [](Tavernoki2Map&) {}, 2, 64, Error::InvalidTavernoki2Side},
      {"unit 128", [](Tavernoki2Map&) {}, 0, 128, Error::InvalidTavernoki2Unit},
      {"type 96", [](Tavernoki2Map& m) { m.units[64].type = 96; }, 0, 64,
       Error::InvalidTavernoki2Unit},
      {"off the map", [](Tavernoki2Map& m) { m.units[64].column = 4; }, 0, 64,
       Error::InvalidTavernoki2Tile},
      {"a cell's own row", [](Tavernoki2Map& m) { m.cells[27].row = 0; }, 0, 64,
       Error::InvalidTavernoki2TileCoordinates},
      {"terrain 7", [](Tavernoki2Map& m) { m.cells[2].terrain = 7; }, 0, 64,
       Error::InvalidTavernoki2Terrain},
      {"a unit byte with bit 7", [](Tavernoki2Map& m) {
         m.cells[2].cell_flags = 2;
         m.cells[2].unit = 0x80;
       }, 0, 64, Error::InvalidTavernoki2Unit},
      {"not loaded", [](Tavernoki2Map& m) { m.loaded = 0; }, 0, 64,
       Error::Tavernoki2MapNotLoaded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = grid_map(4, 4);
    place(*m, 64, 1, 1);
    c.spoil(*m);
    EXPECT_EQ(tavernoki2_movement_map(*m, c.side, c.unit), c.want);
  }
  // More move points than any distance: unreached cells stay out.
  auto m = grid_map(4, 1);
  place(*m, 64, 0, 0);
  m->cells[2].cell_flags = 0x80;
  m->unit_types[0].move_points = 200;
  ASSERT_EQ(tavernoki2_movement_map(*m, 0, 64), Error::None);
  uint8_t mask[kT2MapCells];
  ASSERT_EQ(tavernoki2_reachable_cells(*m, 64, mask), Error::None);
  EXPECT_EQ(mask[1], 1);
  EXPECT_EQ(mask[3], 0);
}

// The movement map as levels of scans over the cells, the way the game
// states it; the breadth-first form must leave the same bytes.
void movement_by_levels(Tavernoki2Map& m, uint32_t side, uint32_t unit) {
  const uint8_t cls = m.unit_types[m.units[unit].type].move_class;
  auto valid = [&](uint32_t n) { return n % 26 < m.width && n / 26 < m.height; };
  for (uint32_t n = 0; n < 702; ++n)
    if (valid(n)) m.cells[n].move_flags = m.cells[n].range_distance = 0;
  for (uint32_t n = 0; n < 702; ++n) {
    if (!valid(n)) continue;
    Tavernoki2Cell& c = m.cells[n];
    if (c.cell_flags & 0x81) {
      c.move_flags = 8;
      c.move_distance = 255;
      continue;
    }
    uint8_t t = 0;
    if (c.cell_flags & 2) {
      if ((c.unit >= 64) == (side != 0)) {
        for (uint32_t x : nbs(m, n)) m.cells[x].move_flags |= 1;
        t = 4;
      } else {
        t = c.unit == unit ? 0 : 2;
      }
    }
    if (!(m.terrains[c.terrain].allowed_classes & cls)) t |= 8;
    c.move_flags |= t;
    c.move_distance = t < 4 ? 127 : 255;
  }
  m.cells[m.units[unit].row * 26 + m.units[unit].column].move_distance = 0;
  for (int i = 1; i <= 126; ++i)
    for (uint32_t n = 0; n < 702; ++n) {
      if (!valid(n)) continue;
      const Tavernoki2Cell& c = m.cells[n];
      if (static_cast<int8_t>(c.move_distance) != i - 1 || (c.move_flags & 0x0C)) continue;
      for (uint32_t x : nbs(m, n)) {
        Tavernoki2Cell& o = m.cells[x];
        if (static_cast<int8_t>(o.move_distance) > i)
          o.move_distance = static_cast<uint8_t>((o.move_flags & 1) << 7 | i);
      }
    }
  for (uint32_t n = 0; n < 702; ++n)
    if (valid(n)) m.cells[n].move_distance &= 0x7F;
}

TEST(Tavernoki2Grid, MovementMapMatchesTheLevelScan) {
  std::mt19937 rng(60);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    auto m = grid_map(static_cast<uint8_t>(1 + rng() % 26), static_cast<uint8_t>(1 + rng() % 27));
    m->terrains[3].allowed_classes = 2;
    for (uint32_t n = 0; n < 702; ++n) {
      if (n % 26 >= m->width || n / 26 >= m->height) continue;
      const uint32_t roll = rng() % 20;
      if (roll == 0) m->cells[n].cell_flags = 0x80;
      if (roll == 1) m->cells[n].terrain = 3;
      if (roll == 2) m->cells[n].cell_flags = 1;
    }
    for (uint32_t u = 0; u < 128; u += 1 + rng() % 9) {
      const uint32_t k = rng() % m->width, r = rng() % m->height;
      if (m->cells[cell_of(k, r)].cell_flags & 2) continue;
      place(*m, u, k, r);
    }
    uint32_t mover = 128;
    for (uint32_t u = 0; u < 128 && mover == 128; ++u)
      if (m->units[u].unit_flags) mover = u;
    if (mover == 128) continue;
    const uint32_t side = mover >= 64 ? 0 : 1;
    auto want = std::make_unique<Tavernoki2Map>(*m);
    ASSERT_EQ(tavernoki2_movement_map(*m, side, mover), Error::None);
    movement_by_levels(*want, side, mover);
    EXPECT_EQ(std::memcmp(m->cells, want->cells, sizeof m->cells), 0);
  }
}

}  // namespace
}  // namespace kz3::t2test
