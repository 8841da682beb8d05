// The computer's turn over the real runtime: ranks, retreats onto its own
// recovery areas, areas and headquarters taken, attack positions, units it
// cannot hurt, holding and striking from where it stands, copy units, the
// turn's codes and its refusals.
#include <cstring>
#include <string>

#include "t2_rig.h"

namespace kz3::t2test {
namespace {

std::vector<ArcEntry> opponent_files() {
  const std::string ini = "[config]\nmsg=x\n";
  return {t2_battle_sounds(), {"KZ3WIN.INI", Bytes(ini.begin(), ini.end())}};
}

struct AiRig {
  Rig rig{opponent_files()};
  Tavernoki2Game& g = rig.rt().game;
  Tavernoki2Battle& b = g.battle;
  Tavernoki2Map& map = g.map;
  AiRig() {
    t2_battle_ready(g, 13, 8);
    scripted().delay_step = 15;
    // Type 0: a ground unit striking ground units at range 1, 3 moves.
    Tavernoki2UnitType& t = map.unit_types[0];
    t.type_flags = 0x05;
    t.attack = 30;
    t.defence = 20;
    t.attack_range = 1;
    t.move_points = 3;
    t.max_hp = 50;
    t.experience_threshold = 100;
    t.promotion_type = 0xFF;
    // Type 1: the same, taking areas; type 2: cannot strike at all.
    map.unit_types[1] = t;
    map.unit_types[1].type_flags = 0x15;
    map.unit_types[2] = t;
    map.unit_types[2].type_flags = 0x01;
    b.turn_side = b.side = 1;
    b.combat_scenes = 0;
  }
  ~AiRig() { g.screen = Tavernoki2Screen{}; }
  void unit(uint32_t u, uint32_t k, uint32_t r, uint8_t type = 0, int16_t hp = 50) {
    t2_put_unit(map, u, k, r, type);
    map.units[u].hp = hp;
    ++b.living[u >= 64 ? 0 : 1];
  }
  void area(uint32_t k, uint32_t r, uint8_t terrain, uint32_t owner) {
    Tavernoki2Cell& c = map.cells[r * 26 + k];
    c.terrain = terrain;
    c.cell_flags = static_cast<uint8_t>((c.cell_flags & ~4) | (owner ? 4 : 0));
  }
  Tavernoki2Code turn() { return tavernoki2_computer_turn(b); }
  std::pair<int, int> at(uint32_t u) { return {map.units[u].column, map.units[u].row}; }
};

TEST(Tavernoki2Opponent, Ranks) {
  AiRig r;
  r.unit(0, 1, 1);
  r.unit(1, 3, 1);
  r.unit(2, 5, 1, 1);
  r.area(5, 1, 5, 0);  // unit 2 stands on side 0's area
  r.map.unit_types[3] = r.map.unit_types[0];
  r.map.unit_types[3].type_flags = 0x0A;  // air, strikes air
  r.unit(3, 7, 1, 3);
  const Tavernoki2Code c = r.turn();
  ASSERT_EQ(c.error, Error::None);
  EXPECT_EQ(r.map.units[2].action_rank, 0);
  EXPECT_EQ(r.map.units[0].action_rank, 50);
  EXPECT_EQ(r.map.units[1].action_rank, 50);
  EXPECT_EQ(r.map.units[3].action_rank, 3);
  // The end of the turn lets every unit act again.
  for (uint32_t u : {0u, 1u, 2u, 3u}) EXPECT_EQ(r.map.units[u].unit_flags & 1, 0);
}

TEST(Tavernoki2Opponent, RetreatsOnlyWhenWeakWithAnAreaOfItsOwn) {
  struct Case {
    const char* what;
    int16_t hp;
    bool own_area;
    bool retreats;
  };
  const Case cases[] = {
      {"ratio 3", 15, true, true},
      {"ratio 4", 20, true, false},
      {"no area of its own", 15, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AiRig r;
    r.map.unit_types[0].type_flags = 0x01;  // strikes nothing: otherwise it holds
    r.unit(0, 2, 2, 0, c.hp);
    if (c.own_area) r.area(4, 2, 5, 1);
    ASSERT_EQ(r.turn().error, Error::None);
    const std::pair<int, int> want = c.retreats ? std::pair{4, 2} : std::pair{2, 2};
    EXPECT_EQ(r.at(0), want);
    EXPECT_EQ(r.map.units[0].action_rank, c.retreats ? 1 : 50);
  }
}

TEST(Tavernoki2Opponent, AFriendOnANearAreaOutscoresAFarOne) {
  for (const bool friend_near : {false, true}) {
    SCOPED_TRACE(friend_near);
    AiRig r;
    r.map.unit_types[0].type_flags = 0x01;
    r.unit(0, 0, 3, 0, 10);
    r.area(4, 3, 5, 1);  // four steps: one past its reach, 35
    if (friend_near) {
      r.area(0, 5, 5, 1);  // within reach with a friend on it, 45
      r.unit(1, 0, 5, 0);
    }
    ASSERT_EQ(r.turn().error, Error::None);
    // Toward the far area it moves its three steps; the friend's area wins
    // but is held, so it stays.
    const std::pair<int, int> want = friend_near ? std::pair{0, 3} : std::pair{3, 3};
    EXPECT_EQ(r.at(0), want);
  }
}

TEST(Tavernoki2Opponent, AHeadquartersBeatsAnAreaAndEndsTheTurn) {
  AiRig r;
  r.unit(0, 2, 2, 1);
  r.unit(64, 12, 7);
  r.area(4, 2, 6, 0);  // side 0's headquarters, 2 steps
  r.area(2, 4, 5, 0);  // side 0's area, 2 steps
  r.map.cells[2 * 26 + 5].cell_flags |= 1;  // a spawn mark next to the headquarters
  const Tavernoki2Code c = r.turn();
  ASSERT_EQ(c.error, Error::None);
  EXPECT_EQ(c.code, 3);
  EXPECT_EQ(r.at(0), (std::pair{4, 2}));
  for (uint32_t u = 1; u < 64; ++u) EXPECT_EQ(r.map.units[u].unit_flags, 0);  // no copy
}

TEST(Tavernoki2Opponent, AttackPositionsAndHolding) {
  struct Case {
    const char* what;
    uint8_t move_points;
    uint8_t defender_defence;
    std::pair<int, int> want_at;
    bool hurt;
  };
  const Case cases[] = {
      // The first free cell in reach and range, in cell order: (5, 1).
      {"moves next to the enemy and strikes", 3, 20, {5, 1}, true},
      {"cannot move: holds and strikes from its cell", 0, 20, {5, 1}, true},
      {"an enemy it cannot hurt: it only approaches", 3, 250, {4, 2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AiRig r;
    r.map.unit_types[0].move_points = c.move_points;
    r.map.unit_types[3] = r.map.unit_types[0];
    r.map.unit_types[3].defence = c.defender_defence;
    r.map.unit_types[3].attack = 1;
    if (c.move_points == 0) {
      r.unit(0, 5, 1);
    } else {
      r.unit(0, 2, 2);
    }
    r.unit(64, 5, 2, 3);
    ASSERT_EQ(r.turn().error, Error::None);
    EXPECT_EQ(r.at(0), c.want_at);
    EXPECT_EQ(r.map.units[64].hp < 50, c.hurt);
  }
}

TEST(Tavernoki2Opponent, ACopyUnitOnTheLastSpawnCell) {
  AiRig r;
  r.map.unit_types[0].type_flags = 0x01;
  r.unit(0, 2, 2);
  r.unit(64, 12, 7);  // an enemy it cannot strike
  r.map.cells[1 * 26 + 2].cell_flags |= 1;  // above
  r.map.cells[2 * 26 + 3].cell_flags |= 1;  // right: later in neighbour order
  const Tavernoki2Code c = r.turn();
  ASSERT_EQ(c.error, Error::None);
  EXPECT_EQ(c.code, 1);
  EXPECT_EQ(r.map.units[1].unit_flags, 6);  // alive copy (acted until the turn's end)
  EXPECT_EQ(r.at(1), (std::pair{3, 2}));
  EXPECT_EQ(r.map.cells[2 * 26 + 3].cell_flags & 1, 0);
  EXPECT_EQ(r.b.living[1], 2);
}

TEST(Tavernoki2Opponent, TheTurnsCodes) {
  {
    // The attacker falls to the counter-strike: the side has none left.
    AiRig r;
    r.map.unit_types[3] = r.map.unit_types[0];
    r.map.unit_types[3].attack = 200;
    r.map.unit_types[3].defence = 20;
    r.unit(0, 4, 2, 0, 5);
    r.unit(64, 5, 2, 3);
    r.map.unit_types[0].move_points = 0;
    r.map.unit_types[0].defence = 0;
    const Tavernoki2Code c = r.turn();
    ASSERT_EQ(c.error, Error::None);
    EXPECT_EQ(c.code, 4);
  }
  {
    AiRig r;
    r.unit(0, 4, 2);
    r.unit(64, 5, 2, 0, 1);
    const Tavernoki2Code c = r.turn();
    ASSERT_EQ(c.error, Error::None);
    EXPECT_EQ(c.code, 2);
  }
  AiRig r;
  r.unit(0, 4, 2);
  r.map.unit_types[0].max_hp = 0;
  EXPECT_EQ(r.turn().error, Error::ZeroTavernoki2MaximumHealth);
}

}  // namespace
}  // namespace kz3::t2test
