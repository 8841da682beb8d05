// Whole battles (Util 0 sub-function 1) driven by a scripted pointer stream:
// the outcome in var16[18] and var16[19], the unit table, the computer
// side's records.
#include "tavernoki/map_fixture.h"

namespace kz3::testing {
namespace {

class BattleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r.unit(0, 1, 1, 8, 0);
    r.unit(32, 17, 9, 8, 40);  // a type no pair of the group table names
  }
  uint16_t var16(uint32_t n) { return r.sys.var16(n); }
  void set_var16(uint32_t n, uint16_t v) {
    ASSERT_EQ(vm_mem_write16(r.sys.memory, vm_var16_offset(r.sys.memory, n), v), Error::None);
  }
  // Opens the battle menu (right click) and takes option `option` of it,
  // then answers the question with "yes" (the second answer).
  void menu(uint16_t option) {
    r.click(0, 0, 1);
    if (option == 1) r.hold(0, 0, 1 << 5);
    r.click(0, 0, 0);
    r.hold(0, 0, 1 << 5);
    r.click(0, 0, 0);
  }
  MapRig r;
};

TEST_F(BattleTest, ZeroTurnsPlayOneTurnAndLoseForTime) {
  ASSERT_EQ(r.load(0), Error::None);
  menu(0);  // end the turn
  ASSERT_EQ(r.util({0, 1}), Error::None);
  EXPECT_EQ(var16(18), 1);
  EXPECT_EQ(var16(19), 0);
  EXPECT_EQ(r.m.state, 9);
}

TEST_F(BattleTest, WithdrawingLosesWithReasonOne) {
  ASSERT_EQ(r.load(3), Error::None);
  menu(1);
  ASSERT_EQ(r.util({0, 1}), Error::None);
  EXPECT_EQ(var16(18), 1);
  EXPECT_EQ(var16(19), 1);
}

TEST_F(BattleTest, AWonBattleKeepsTheReasonOfTheLastLostOne) {
  ASSERT_EQ(r.load(3), Error::None);
  menu(1);
  ASSERT_EQ(r.util({0, 1}), Error::None);
  ASSERT_EQ(var16(19), 1);
  // No side-1 unit: the first count check wins.
  r.unit(32, 17, 9, 0, 40);
  ASSERT_EQ(r.load(3), Error::None);
  ASSERT_EQ(r.util({0, 1}), Error::None);
  EXPECT_EQ(var16(18), 0);
  EXPECT_EQ(var16(19), 1);
}

TEST_F(BattleTest, AnErrorLeavesTheOutcomeAndTheUnitTable) {
  r.rule(5)[2] = 64;  // side 0's base heals its units to 8
  r.terrain(1, 1, 5);
  r.unit(0, 1, 1, 3, 0);
  ASSERT_EQ(r.load(3), Error::None);
  set_var16(18, 0x1111);
  set_var16(19, 0x2222);
  r.budget = 40;  // the right clicks of the stream's end never end the turn
  EXPECT_EQ(r.util({0, 1}), Error::ExitRequested);
  EXPECT_EQ(r.m.units[0].strength, 8);
  EXPECT_EQ(r.vm(MapRig::kUnitsAt)[0], 3);
  EXPECT_EQ(var16(18), 0x1111);
  EXPECT_EQ(var16(19), 0x2222);
  EXPECT_EQ(r.m.selected_cell, kTkNone);
}

TEST_F(BattleTest, OnlySideOneUnitsMatchingTheGroupTableAct) {
  struct Case {
    uint8_t type;
    bool moves;
  };
  for (const Case c : {Case{40, false}, Case{33, true}}) {
    MapRig b;
    b.terrain(17, 3, 2);  // the goal of group flags 0
    b.unit(0, 1, 1, 8, 0);
    b.unit(32, 17, 9, 8, c.type);
    // Pair 0: relative type 1 (unit type 33), group flags 0; the others
    // name no type.
    uint8_t* table = b.exe.data() + (0x45CB8C - kExeBlockBase);
    table[0] = 1;
    table[1] = 0;
    for (uint32_t g = 1; g < 10; ++g) table[2 * g] = 0x7F;
    ASSERT_EQ(b.load(0), Error::None);
    b.click(0, 0, 1);
    b.click(0, 0, 0);
    b.hold(0, 0, 1 << 5);
    b.click(0, 0, 0);
    ASSERT_EQ(b.util({0, 1}), Error::None) << int(c.type);
    EXPECT_EQ(b.m.units[32].row != 9, c.moves) << int(c.type);
  }
}

TEST_F(BattleTest, FinishedBattlesWriteStrengthAndExperienceOnly) {
  ASSERT_EQ(r.load(3), Error::None);
  r.vm(MapRig::kUnitsAt)[2] = 0x77;
  r.m.units[0].strength = 5;
  r.m.units[0].experience = 0x123;
  auto v = tavernoki_map_finish_battle(r.m, r.s, 0, 0);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(r.vm(MapRig::kUnitsAt)[0], 5);
  EXPECT_EQ(r.vm(MapRig::kUnitsAt)[5], 0x23);
  EXPECT_EQ(r.vm(MapRig::kUnitsAt)[2], 0x77);
}

}  // namespace
}  // namespace kz3::testing
