// The map's rules: the cost field, the attack relation, range marks, combat,
// and the computer side's searches and decisions.
#include "tavernoki/map_fixture.h"

namespace kz3::testing {
namespace {

// These tests check the rules by placing units and terrain in the VM image, loading them and
// calling the rule functions directly. Computing moves fills the cost of the cells, marking
// targets fills their marks, and combat changes the units and writes a report to VM memory. The
// computer side builds on this: its searches and unit turns need the costs and the target list in
// place first, which the derived CpuTest prepares. Units 0 to 31 belong to side 0 and those from
// 32 up to side 1.
class RulesTest : public ::testing::Test {
 protected:
  // A report starts with a unit index, so 0xEE still standing in its first byte means that no
  // combat was reported.
  void SetUp() override { std::memset(r.vm(MapRig::kReportAt), 0xEE, 11); }
  uint8_t cost(uint32_t col, uint32_t row) { return r.m.cells[MapRig::cell(col, row)].cost; }
  uint8_t mark(uint32_t col, uint32_t row) { return r.m.cells[MapRig::cell(col, row)].mark; }
  MapRig r;
};

TEST_F(RulesTest, CostsFollowZonesOfControl) {
  r.unit(0, 0, 0, 8, 0);
  r.unit(32, 5, 0, 8, 0);
  ASSERT_EQ(r.load(), Error::None);
  ASSERT_EQ(tavernoki_map_compute_moves(r.m, MapRig::cell(0, 0)).value, 1);
  struct Case {
    uint32_t col, row;
    uint8_t cost;
  };
  // A cell beside the enemy at (5, 0) can be entered but not crossed. (5, 1) costs 6, yet (6, 1)
  // costs 9 instead of 7, because the way goes round through (4, 2), (5, 2) and (6, 2). (6, 0)
  // follows at 10. The far corner is unaffected: 18 + 10 = 28.
  for (const Case c : {Case{4, 0, 4}, Case{5, 0, 5}, Case{5, 1, 6}, Case{6, 1, 9},
                       Case{6, 0, 10}, Case{18, 10, 28}})
    EXPECT_EQ(cost(c.col, c.row), c.cost) << c.col << "," << c.row;
}

TEST_F(RulesTest, ACostPastTheByteStaysUnreached) {
  // Terrain 2 costs 60, terrain 1 costs 200; everything else is impassable.
  for (uint32_t c = 0; c < 19; ++c)
    for (uint32_t w = 0; w < 11; ++w) r.terrain(c, w, 3);
  r.terrain(0, 0, 0);
  r.terrain(1, 0, 2);
  r.terrain(2, 0, 1);
  uint8_t* t = r.type(0);
  std::memset(t + 1, 0, 16);
  // The bytes after the movement hold the cost for each terrain number, and 0 bars the terrain.
  t[1 + 0] = 1, t[1 + 2] = 60, t[1 + 1] = 200;
  r.unit(0, 0, 0, 8, 0);
  ASSERT_EQ(r.load(), Error::None);
  ASSERT_EQ(tavernoki_map_compute_moves(r.m, 0).value, 1);
  // 60 is more than the type's movement of 30, so the field is not cut off at what the unit can
  // walk in a turn.
  EXPECT_EQ(cost(1, 0), 60);
  // 60 + 200 = 260 would be 4 in a byte and look like a very short way; the cell keeps 255, the
  // mark for unreached.
  EXPECT_EQ(cost(2, 0), 255);
}

TEST_F(RulesTest, AttackRelationByClass) {
  struct Case {
    uint8_t attacker, target;
    uint16_t relation;
  };
  // The relation is not symmetric and depends on both classes. In the combat cases further down, a
  // pair with relation 1 costs both units strength and a pair with relation 0 only the defender.
  const Case cases[] = {{0x10, 0x01, 2}, {0x10, 0x20, 0}, {0x10, 0x00, 1}, {0x20, 0x11, 1},
                        {0x60, 0x21, 0}, {0x21, 0x20, 2}, {0x50, 0x00, 0}, {0x02, 0x00, 2}};
  r.unit(0, 0, 0, 8, 1);
  r.unit(32, 1, 0, 8, 2);
  for (const Case& c : cases) {
    r.type(1)[17] = c.attacker;
    r.type(2)[17] = c.target;
    // Type records are copied at load, so changed class bytes need a new load to count.
    ASSERT_EQ(r.load(), Error::None);
    EXPECT_EQ(tavernoki_map_attack_relation(r.m, 0, 32).value, c.relation)
        << int(c.attacker) << " " << int(c.target);
  }
}

TEST_F(RulesTest, RangedUnitsMarkTargetsBetweenTwoAndTheirRange) {
  r.type(1)[17] = 0x50;  // ranged
  r.type(1)[20] = 3;
  r.unit(0, 5, 5, 8, 1);
  r.unit(32, 6, 5, 8, 0);   // distance 1
  r.unit(33, 5, 7, 8, 0);   // distance 2
  r.unit(34, 8, 5, 8, 0);   // distance 3
  r.unit(35, 5, 1, 8, 0);   // distance 4
  ASSERT_EQ(r.load(), Error::None);
  auto count = tavernoki_map_mark_targets(r.m, MapRig::cell(5, 5));
  ASSERT_TRUE(count.ok());
  // With range 3 only distances 2 and 3 count: the neighbour is too close and distance 4 too far.
  // The mark falls with distance, 2 at distance 2 and 1 at distance 3, and a 0 means no target.
  EXPECT_EQ(count.value, 2);
  EXPECT_EQ(mark(6, 5), 0);
  EXPECT_EQ(mark(5, 7), 2);
  EXPECT_EQ(mark(8, 5), 1);
  EXPECT_EQ(mark(5, 1), 0);
}

struct CombatCase {
  uint8_t attacker_class;
  uint8_t attacker_after, defender_after;
  uint16_t random_after;
};

// Uses WithParamInterface because RulesTest is already a gtest Test; TestWithParam would bring in
// a second one.
class CombatTest : public RulesTest, public ::testing::WithParamInterface<CombatCase> {};

TEST_P(CombatTest, DrawsFactorsAndTheReport) {
  const CombatCase c = GetParam();
  r.type(1)[17] = c.attacker_class;
  r.unit(0, 1, 1, 8, 1);
  r.unit(32, 2, 1, 8, 0);
  ASSERT_EQ(r.load(), Error::None);
  auto fought = tavernoki_map_combat(r.m, r.s, MapRig::cell(1, 1), MapRig::cell(2, 1));
  ASSERT_TRUE(fought.ok()) << error_name(fought.error);
  EXPECT_EQ(fought.value, 1);
  EXPECT_EQ(r.m.units[0].strength, c.attacker_after);
  EXPECT_EQ(r.m.units[32].strength, c.defender_after);
  // Comparing the generator's state pins the draws themselves: one more or one fewer fails here
  // even if the strengths happen to agree.
  EXPECT_EQ(r.m.random, c.random_after);
  const std::vector<uint8_t> report(r.vm(MapRig::kReportAt), r.vm(MapRig::kReportAt) + 11);
  // Each unit starts with its index, at bytes 0 and 5, and has its strength before and after the
  // fight two and three bytes further on.
  EXPECT_EQ(report, (std::vector<uint8_t>{0, 0, 8, c.attacker_after, 1, 32, 0, 8,
                                          c.defender_after, 0, 0}));
  EXPECT_EQ(r.entries, (std::vector<uint32_t>{100}));
}

// Both cases start with 8 against 8. Class 0x10 gets hit back and drops to 4, while class 0x50
// stays at 8.
INSTANTIATE_TEST_SUITE_P(Relations, CombatTest,
                         ::testing::Values(CombatCase{0x10, 4, 7, 16317},  // mutual
                                           CombatCase{0x50, 8, 6, 7985}));  // one-sided

TEST_F(RulesTest, MsgSettingDestroysTheDefenderAndCapsExperience) {
  for (uint8_t before : {0, 39, 40}) {
    // Written and loaded afresh each round, since the defender was destroyed in the one before.
    // Experience goes from 0 to 1 and from 39 to 40, and stops there.
    r.unit(0, 1, 1, 8, 0, before);
    r.unit(32, 2, 1, 8, 0);
    r.type(0)[17] = 0x10;
    r.msg = 1;
    ASSERT_EQ(r.load(), Error::None);
    ASSERT_TRUE(tavernoki_map_combat(r.m, r.s, MapRig::cell(1, 1), MapRig::cell(2, 1)).ok());
    EXPECT_EQ(r.m.units[32].strength, 0);
    EXPECT_EQ(r.m.units[0].strength, 8);
    EXPECT_EQ(r.m.units[0].experience, before == 40 ? 40 : before + 1);
    // A destroyed unit also leaves its cell, which goes back to 255, and its side's count.
    EXPECT_EQ(r.m.cells[MapRig::cell(2, 1)].unit, 255);
    EXPECT_EQ(r.m.side_count[1], 0);
  }
}

TEST_F(RulesTest, DefenceOfZeroWithADrawOfZeroEndsTheCombat) {
  // Defence 0 and factor 0: P is the third draw alone.
  r.unit(0, 1, 1, 8, 0);
  r.unit(32, 2, 1, 8, 0);
  r.type(0)[17] = 0x10;
  r.type(0)[19] = 0;
  r.rule(0)[0] = 0;
  ASSERT_EQ(r.load(), Error::None);
  // Find a state whose third draw is 0.
  uint16_t start = 0;
  // The search covers the states 0 to 32767 and throws away two draws for each, as the third is
  // the one that matters.
  for (uint32_t s0 = 0; s0 < 32768; ++s0) {
    TavernokiMap probe;
    probe.random = static_cast<uint16_t>(s0);
    tavernoki_map_random(probe);
    tavernoki_map_random(probe);
    if (tavernoki_map_random(probe) == 0) {
      start = static_cast<uint16_t>(s0);
      break;
    }
  }
  // Set after the load, directly before the fight, so that combat's first draw starts from this
  // state.
  r.m.random = start;
  auto fought = tavernoki_map_combat(r.m, r.s, MapRig::cell(1, 1), MapRig::cell(2, 1));
  EXPECT_EQ(fought.error, Error::InvalidTavernokiDefense);
  // The fault shows up before anything is applied: no strength is lost and no report is written.
  EXPECT_EQ(r.m.units[0].strength, 8);
  EXPECT_EQ(r.vm(MapRig::kReportAt)[0], 0xEE);
}

// --- Computer side ----------------------------------------------------------------

class CpuTest : public RulesTest {
 protected:
  // Loads, hands side 1 the turn, computes unit u's moves and lists the
  // side-0 units as targets.
  TavernokiCpuUnit prepare(uint8_t u, uint16_t group) {
    EXPECT_EQ(r.load(), Error::None);
    r.m.side = 1;
    r.m.target_count = 0;
    for (uint8_t k = 0; k < 32; ++k) {
      const TavernokiUnit& x = r.m.units[k];
      // A unit without strength is not on the map, and its column and row mean nothing.
      if (x.strength == 0) continue;
      r.m.targets[r.m.target_count++] = {r.m.types[x.type].cls, MapRig::cell(x.column, x.row),
                                         x.type, k};
    }
    TavernokiCpuUnit rec;
    rec.unit = u;
    rec.group = group;
    rec.cell = MapRig::cell(r.m.units[u].column, r.m.units[u].row);
    // Comes after the load and needs the unit's own cell as its start. The searches and the unit's
    // turn go by the costs it leaves in the cells.
    EXPECT_TRUE(tavernoki_map_compute_moves(r.m, rec.cell).ok());
    return rec;
  }
};

TEST_F(CpuTest, CloseCombatAttacksTheWeakestNeighbourFirstInOrder) {
  struct Case {
    uint8_t right, left, up, down;
    uint8_t target;  // unit index
  };
  // Units: 0 right, 1 left, 2 up, 3 down (0 strength: no unit).
  const Case cases[] = {{5, 3, 0, 0, 1}, {3, 3, 0, 0, 0}, {0, 3, 3, 0, 1}, {0, 0, 4, 2, 3}};
  // Lowest strength wins, and on a tie the earlier place in the order right, left, up, down: with
  // 3 and 3 the right one is hit, and left goes before up.
  for (const Case& c : cases) {
    // This also blanks the type records, so the class of type 32 has to be set again below.
    r.blank_map();
    std::memset(r.vm(MapRig::kReportAt), 0xEE, 11);
    r.unit(32, 5, 5, 8, 32);
    r.unit(0, 6, 5, c.right, 0);
    r.unit(1, 4, 5, c.left, 0);
    r.unit(2, 5, 4, c.up, 0);
    r.unit(3, 5, 6, c.down, 0);
    r.type(32)[17] = 0x10;
    TavernokiCpuUnit rec = prepare(32, 0x02);
    auto state = tavernoki_cpu_unit_turn(r.m, r.s, rec);
    ASSERT_TRUE(state.ok()) << error_name(state.error);
    // With side 1 in turn the defender is the report's first unit.
    EXPECT_EQ(r.vm(MapRig::kReportAt)[0], c.target);
  }
}

TEST_F(CpuTest, GroupFlagsZeroWalkTowardTheTerrainTwoCellAndNeverAttack) {
  r.terrain(15, 5, 2);
  r.unit(32, 10, 5, 8, 32);
  r.unit(0, 9, 5, 1, 0);  // a weak enemy beside it
  // Movement 3 takes the unit from column 10 to 13; the goal at column 15 costs 5 and stays out of
  // reach this turn.
  r.type(32)[0] = 3;
  TavernokiCpuUnit rec = prepare(32, 0);
  auto state = tavernoki_cpu_unit_turn(r.m, r.s, rec);
  ASSERT_TRUE(state.ok()) << error_name(state.error);
  EXPECT_EQ(r.m.units[32].column, 13);
  EXPECT_EQ(r.m.units[32].row, 5);
  EXPECT_EQ(r.m.units[0].strength, 1);
  EXPECT_EQ(r.vm(MapRig::kReportAt)[0], 0xEE);
}

TEST_F(CpuTest, NearestGoalTakesTheHigherCellOnEqualCosts) {
  r.terrain(3, 5, 9);
  r.terrain(7, 5, 9);
  // This byte makes the cells of terrain 9 goals for the search.
  r.rule(9)[2] = 128;
  r.unit(32, 5, 5, 8, 32);
  prepare(32, 0);
  auto goal = tavernoki_cpu_nearest_goal(r.m, nullptr, 0);
  ASSERT_TRUE(goal.ok());
  // Both goals cost 2. Their cell numbers are 98 and 102, and the later one replaces the earlier
  // on a tie.
  EXPECT_EQ(goal.value, MapRig::cell(7, 5));
}

TEST_F(CpuTest, WeakestInRangeNeverAnswersANeighbour) {
  r.type(32)[17] = 0x50;
  r.type(32)[20] = 3;
  r.unit(32, 5, 5, 8, 32);
  r.unit(0, 6, 5, 1, 0);  // beside it, weakest
  r.unit(1, 5, 7, 5, 0);  // distance 2
  r.unit(2, 2, 5, 4, 0);  // distance 3
  prepare(32, 0x80);
  auto target = tavernoki_cpu_weakest_in_range(r.m, MapRig::cell(5, 5));
  ASSERT_TRUE(target.ok());
  // Strength 1 is ruled out at distance 1, so the choice is between 5 at distance 2 and 4 at
  // distance 3, the edge of the range.
  EXPECT_EQ(target.value, MapRig::cell(2, 5));
}

TEST_F(CpuTest, RangeOneStepsTowardItsTarget) {
  r.type(32)[17] = 0x50;
  // Ranged fire starts at distance 2, so a range of 1 leaves no distance to fire at. The unit
  // walks instead, from column 2 to 5 with movement 3.
  r.type(32)[20] = 1;
  r.type(32)[0] = 3;
  r.unit(32, 2, 5, 8, 32);
  r.unit(0, 15, 5, 8, 0);
  TavernokiCpuUnit rec = prepare(32, 0x80);
  auto state = tavernoki_cpu_unit_turn(r.m, r.s, rec);
  ASSERT_TRUE(state.ok()) << error_name(state.error);
  EXPECT_EQ(r.m.units[32].column, 5);
  EXPECT_EQ(r.m.units[32].row, 5);
  EXPECT_EQ(r.m.units[0].strength, 8);
}

TEST_F(CpuTest, LongWaysNeverPassForShortMoves) {
  // The terrain-2 cell next to the unit costs 130: read as a signed byte it
  // would look like a move of -126 for a unit of movement 3.
  for (uint32_t c = 0; c < 19; ++c)
    for (uint32_t w = 0; w < 11; ++w) r.terrain(c, w, 3);
  r.terrain(5, 5, 0);
  r.terrain(6, 5, 2);
  uint8_t* t = r.type(32);
  std::memset(t + 1, 0, 16);
  t[1] = 1, t[1 + 2] = 130;
  t[0] = 3;
  r.unit(32, 5, 5, 8, 32);
  TavernokiCpuUnit rec = prepare(32, 0);
  // Makes sure the field really holds 130, since otherwise the unit staying put would prove
  // nothing.
  ASSERT_EQ(cost(6, 5), 130);
  auto state = tavernoki_cpu_unit_turn(r.m, r.s, rec);
  ASSERT_TRUE(state.ok()) << error_name(state.error);
  EXPECT_EQ(r.m.units[32].column, 5);
}

}  // namespace
}  // namespace kz3::testing
