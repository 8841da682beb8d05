// A battle's units over the real runtime's layer and screen with a clock
// that each input step moves by one tick: the damage arithmetic and the
// prediction, placing units, a side's turn start, the animated move, the
// attack targets, the area capture's refusals, the view's cursor, scroll,
// focus and picking, the highlights, the end of an action and the battle
// result with its roster, caption and music.
#include <cstring>

#include "t2_rig.h"

namespace kz3::t2test {
namespace {

struct BattleRig {
  Rig rig{{t2_battle_sounds()}};
  Tavernoki2Game& g = rig.rt().game;
  Tavernoki2Battle& b = g.battle;
  Tavernoki2UiContext& ui = g.ui;
  Tavernoki2Map& map = g.map;
  explicit BattleRig(uint8_t w = 13, uint8_t h = 8) {
    t2_battle_ready(g, w, h);
    scripted().delay_step = 15;
  }
  ~BattleRig() { g.screen = Tavernoki2Screen{}; }
  Tavernoki2LayerEntry& entry(uint32_t k, uint32_t r, uint32_t off) {
    return tavernoki2_layer_entry(g.layer, tavernoki2_cell_entry(k, r).value + off);
  }
  uint32_t music_rate() { return rig.m().services.channels[0].rate; }
};

Tavernoki2UnitType unit_type(uint8_t attack, uint8_t defence, uint16_t max_hp) {
  Tavernoki2UnitType t;
  t.attack = attack;
  t.defence = defence;
  t.max_hp = max_hp;
  return t;
}

TEST(Tavernoki2Combat, Damage) {
  struct Case {
    const char* what;
    int16_t attacker_hp, attacker_max;
    uint8_t attack;
    uint16_t experience;
    int16_t defender_hp;
    Tavernoki2UnitType defender;
    int32_t bonus;
    int32_t want;
  };
  const Case cases[] = {
      // power 30, guard 10: 45,000 / 101 >> 3 = 55, capped at 50.
      {"capped at the defender's health", 50, 50, 30, 0, 50, unit_type(0, 20, 50), 0, 50},
      {"a terrain bonus", 100, 100, 20, 0, 100, unit_type(0, 30, 100), 2, 10},
      // Health 35 of 100: factor 82, power 82; 672,400 / 1,601 >> 3.
      {"a wounded attacker", 35, 100, 100, 0, 100, unit_type(0, 50, 100), 0, 52},
      {"a whole attacker", 100, 100, 100, 0, 100, unit_type(0, 50, 100), 0, 78},
      // Half the experience joins the attack.
      {"experience", 100, 100, 100, 20, 100, unit_type(0, 50, 100), 0, 94},
      // Guard 0: the square of the power times the health, over 8.
      {"no guard", 100, 100, 2, 0, 100, unit_type(0, 10, 100), 0, 100 * 4 / 8},
      // Power 75 and 73 with guard 0: 35,156 and 33,306 before the cap, which
      // comes before the 16 bits they would wrap in.
      {"past 32,767 with experience", 50, 50, 30, 90, 50, unit_type(0, 10, 50), 0, 50},
      {"past 32,767 by attack", 50, 50, 73, 0, 50, unit_type(0, 10, 50), 0, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tavernoki2Unit a, d;
    a.hp = c.attacker_hp;
    a.experience = c.experience;
    d.hp = c.defender_hp;
    const Tavernoki2Number r = tavernoki2_damage(a, d, c.attack, c.attacker_max, c.defender, c.bonus);
    ASSERT_EQ(r.error, Error::None);
    EXPECT_EQ(r.value, c.want);
  }
  Tavernoki2Unit a, d;
  a.hp = 10;
  d.hp = 10;
  EXPECT_EQ(tavernoki2_damage(a, d, 1, 0, unit_type(0, 1, 10), 0).error,
            Error::ZeroTavernoki2MaximumHealth);
  EXPECT_EQ(tavernoki2_damage(a, d, 1, 10, unit_type(0, 1, 0), 0).error,
            Error::ZeroTavernoki2MaximumHealth);
  a.hp = 11;
  EXPECT_EQ(tavernoki2_damage(a, d, 1, 10, unit_type(0, 1, 10), 0).error,
            Error::InvalidTavernoki2HealthRatio);
}

TEST(Tavernoki2Combat, PredictionAndBestTarget) {
  BattleRig r;
  Tavernoki2Map& m = r.map;
  m.unit_types[1] = unit_type(20, 30, 100);
  m.unit_types[1].type_flags = 0x05;  // ground, strikes ground
  m.unit_types[1].attack_range = 1;
  m.unit_types[2] = unit_type(0, 30, 100);
  m.unit_types[2].type_flags = 0x01;
  m.terrains[0].defence_ground = 2;
  t2_put_unit(m, 64, 2, 2, 1);
  m.units[64].hp = 100;
  t2_put_unit(m, 0, 3, 2, 2);
  m.units[0].hp = 100;
  const uint32_t target = 2 * 26 + 3;
  Tavernoki2Number p = tavernoki2_predict_attack(m, 64, target);
  ASSERT_EQ(p.error, Error::None);
  EXPECT_EQ(p.value, 90);
  // Leaving 1 of 50: 2 percent; a kill: 0.
  m.unit_types[2].max_hp = 50;
  m.units[0].hp = 12;  // 11 damage
  p = tavernoki2_predict_attack(m, 64, target);
  EXPECT_EQ(p.value, 2);
  m.units[0].hp = 11;
  EXPECT_EQ(tavernoki2_predict_attack(m, 64, target).value, 0);
  // The best target: an enemy in range it can strike.
  ASSERT_EQ(tavernoki2_movement_map(m, 0, 64), Error::None);
  Tavernoki2BudgetStep best = tavernoki2_best_target(m, 64, 2 * 26 + 2);
  ASSERT_EQ(best.error, Error::None);
  EXPECT_TRUE(best.found);
  EXPECT_EQ(best.cell, target);
  // An air unit it cannot strike is never chosen.
  m.unit_types[2].type_flags = 0x02;
  best = tavernoki2_best_target(m, 64, 2 * 26 + 2);
  EXPECT_FALSE(best.found);
}

TEST(Tavernoki2Units, DeployingAndTurns) {
  BattleRig r;
  Tavernoki2Map& m = r.map;
  m.unit_types[4].max_hp = 40;
  Tavernoki2Deployed d = tavernoki2_deploy_unit(m, 0, 3 * 26 + 4, 4);
  ASSERT_EQ(d.error, Error::None);
  ASSERT_TRUE(d.placed);
  EXPECT_EQ(d.unit, 64u);
  EXPECT_EQ(m.units[64].hp, 40);
  EXPECT_EQ(m.cells[3 * 26 + 4].unit, 64);
  // A full half places nothing and is no error.
  for (uint32_t i = 0; i < 64; ++i) m.units[i].unit_flags = 2;
  d = tavernoki2_deploy_unit(m, 1, 0, 4);
  EXPECT_EQ(d.error, Error::None);
  EXPECT_FALSE(d.placed);
  EXPECT_EQ(tavernoki2_deploy_unit(m, 2, 0, 4).error, Error::InvalidTavernoki2Side);
  EXPECT_EQ(tavernoki2_deploy_unit(m, 0, 0, 96).error, Error::InvalidTavernoki2Unit);
  // A turn start counts the living units; a side with none answers 4.
  for (uint32_t i = 0; i < 64; ++i) m.units[i].unit_flags = 0;
  r.b.turn_side = 1;
  Tavernoki2Code c = tavernoki2_begin_side_turn(r.b);
  EXPECT_EQ(c.code, 4);
  EXPECT_EQ(r.b.side, 1);
  r.b.turn_side = 0;
  c = tavernoki2_begin_side_turn(r.b);
  EXPECT_EQ(c.code, 0);
  EXPECT_EQ(r.b.living[0], 1);
  // A unit on its own side's recovery area is healed.
  m.units[64].hp = 1;
  m.cells[3 * 26 + 4].terrain = 5;
  ASSERT_EQ(tavernoki2_begin_side_turn(r.b).error, Error::None);
  EXPECT_EQ(m.units[64].hp, 40);
  m.units[64].hp = 1;
  m.cells[3 * 26 + 4].cell_flags |= 4;  // the other side's
  ASSERT_EQ(tavernoki2_begin_side_turn(r.b).error, Error::None);
  EXPECT_EQ(m.units[64].hp, 1);
  r.b.turn_side = 2;
  EXPECT_EQ(tavernoki2_begin_side_turn(r.b).error, Error::InvalidTavernoki2Side);
}

TEST(Tavernoki2Units, AMoveToANeighbourIsOneStep) {
  BattleRig r;
  Tavernoki2Map& m = r.map;
  m.unit_types[0].picture = 41;
  t2_put_unit(m, 64, 2, 2);
  ASSERT_EQ(tavernoki2_draw_unit_index(r.ui, 64), Error::None);
  EXPECT_EQ(r.entry(2, 2, 0).over_b, 41 + 0x4000);
  ASSERT_EQ(tavernoki2_movement_map(m, 0, 64), Error::None);
  const uint64_t start = scripted().now;
  const Tavernoki2Moved mv = tavernoki2_move_unit(true, 64, r.ui, m, 2 * 26 + 3);
  ASSERT_EQ(mv.error, Error::None);
  EXPECT_EQ(scripted().now - start, 10u * 15u);
  EXPECT_EQ(mv.unit.column, 3);
  EXPECT_EQ(mv.unit.row, 2);
  EXPECT_EQ(m.units[64].column, 2);  // the map's record waits for the confirmation
  EXPECT_EQ(m.cells[2 * 26 + 2].cell_flags & 2, 0);
  EXPECT_EQ(m.cells[2 * 26 + 3].unit, 64);
  EXPECT_EQ(r.entry(2, 2, 0).over_b, 0);
  EXPECT_EQ(r.entry(3, 2, 0).over_b, 41 + 0x4000);
  EXPECT_EQ(r.ui.preview_valid, 1);
  EXPECT_EQ(tavernoki2_move_unit(false, 64, r.ui, m, 0).error, Error::NoTavernoki2SelectedActor);
}

// A step's ten ticks count from its start, through the focus's scroll
// steps: a step whose focus scrolls one column lasts no longer.
TEST(Tavernoki2Units, AStepThatScrollsLastsTenTicks) {
  BattleRig r(26, 16);
  Tavernoki2Map& m = r.map;
  t2_put_unit(m, 64, 11, 3);
  ASSERT_EQ(tavernoki2_movement_map(m, 0, 64), Error::None);
  const uint64_t start = scripted().now;
  const Tavernoki2Moved mv = tavernoki2_move_unit(true, 64, r.ui, m, 3 * 26 + 12);
  ASSERT_EQ(mv.error, Error::None);
  EXPECT_EQ(r.g.view.first_column, 1);
  EXPECT_EQ(r.g.layer.view_x, 3u);
  EXPECT_EQ(scripted().now - start, 10u * 15u);
}

TEST(Tavernoki2Units, AttackTargetsAndTheEndOfAnAction) {
  BattleRig r;
  Tavernoki2Map& m = r.map;
  m.unit_types[1].type_flags = 0x05;
  m.unit_types[1].attack_range = 1;
  m.unit_types[2].type_flags = 0x01;
  m.unit_types[3].type_flags = 0x02;  // flying: out of its classes
  t2_put_unit(m, 64, 2, 2, 1);
  t2_put_unit(m, 65, 6, 6, 1);
  t2_put_unit(m, 0, 3, 2, 2);
  t2_put_unit(m, 1, 2, 1, 3);
  t2_put_unit(m, 2, 5, 5, 2);  // out of range
  r.b.side = 0;
  r.b.living[0] = 2;
  r.b.selected_unit = 64;
  r.b.selected_unit_valid = 1;
  r.b.selected_cell = 2 * 26 + 2;
  r.b.selected_cell_valid = 1;
  ASSERT_EQ(tavernoki2_finish_move(r.b, r.ui), Error::None);
  EXPECT_EQ(r.b.mode, 4);
  ASSERT_EQ(r.b.targets.count, 1u);
  EXPECT_EQ(r.b.targets.cells[0], 2u * 26 + 3);
  EXPECT_TRUE(r.entry(3, 2, 0).marks & kT2MarkHighlight);
  // No target: the action ends; unit 65 is still to act.
  m.units[0].unit_flags = 0;
  ASSERT_EQ(tavernoki2_finish_move(r.b, r.ui), Error::None);
  EXPECT_EQ(r.b.mode, 0);
  EXPECT_EQ(r.b.outcome, 0);
  EXPECT_EQ(m.units[64].unit_flags & 1, 1);
  EXPECT_TRUE(r.entry(2, 2, 79).marks & kT2MarkActed);
  // The last one ends the side's turn.
  r.b.selected_unit = 65;
  const Tavernoki2Code left = tavernoki2_end_unit_action(r.b, r.ui, m);
  ASSERT_EQ(left.error, Error::None);
  EXPECT_EQ(left.code, 0);
  r.b.selected_unit_valid = 0;
  EXPECT_EQ(tavernoki2_end_unit_action(r.b, r.ui, m).error, Error::NoTavernoki2SelectedActor);
}

TEST(Tavernoki2Units, AreaCaptureStaysOnTheLayer) {
  BattleRig r(26, 16);
  Tavernoki2Map& m = r.map;
  // Not a recovery area, or skipped: nothing.
  EXPECT_EQ(tavernoki2_take_recovery_area(r.ui, 2 * 26 + 2, 0), Error::None);
  m.cells[2 * 26 + 0].terrain = 5;
  EXPECT_EQ(tavernoki2_take_recovery_area(r.ui, 2 * 26 + 0, 1), Error::None);
  // Its picture reaches a column of entries either side and two half-rows
  // below: the first and last columns and the last rows cannot take it.
  struct Case {
    uint32_t k, r;
  };
  for (const Case c : {Case{0, 2}, Case{25, 2}, Case{2, 15}, Case{3, 15}}) {
    SCOPED_TRACE(c.k * 100 + c.r);
    m.cells[c.r * 26 + c.k].terrain = 5;
    EXPECT_EQ(tavernoki2_take_recovery_area(r.ui, c.r * 26 + c.k, 0),
              Error::InvalidTavernoki2GridPosition);
  }
}

TEST(Tavernoki2View, CursorScrollAndFocus) {
  BattleRig r(26, 16);
  Tavernoki2MapView& v = r.g.view;
  Tavernoki2Changed c = tavernoki2_cursor_show(v, 2, 3);
  EXPECT_TRUE(c.changed);
  EXPECT_TRUE(r.entry(2, 3, 80).marks & kT2MarkCursor);
  EXPECT_FALSE(tavernoki2_cursor_show(v, 2, 3).changed);
  ASSERT_EQ(tavernoki2_cursor_hide(v), Error::None);
  EXPECT_FALSE(r.entry(2, 3, 80).marks & kT2MarkCursor);
  EXPECT_TRUE(tavernoki2_cursor_show(v, 2, 3).changed);
  // Focus on column 1 from first column 5: five steps of five ticks.
  r.g.layer.view_x = 15;
  v.first_column = 5;
  v.first_row = 0;
  const uint64_t start = scripted().now;
  ASSERT_EQ(tavernoki2_view_focus(r.ui, 1, 3), Error::None);
  EXPECT_EQ(v.first_column, 0);
  EXPECT_EQ(r.g.layer.view_x, 0u);
  EXPECT_EQ(scripted().now - start, 5u * 5u * 15u);
  // A scroll past the background's size is dropped.
  EXPECT_FALSE(tavernoki2_view_scroll(v, -3, 0).changed);
  EXPECT_EQ(tavernoki2_view_focus(r.ui, 26, 0), Error::InvalidTavernoki2UnitPosition);
  r.map.width = 12;
  EXPECT_EQ(tavernoki2_view_focus(r.ui, 1, 1), Error::InvalidTavernoki2FocusGeometry);
}

TEST(Tavernoki2View, Picking) {
  BattleRig r(26, 16);
  Tavernoki2MapView& v = r.g.view;
  // First column 0: no scroll to the left, the cell of column 0 is picked.
  Tavernoki2Picked p = tavernoki2_map_pick_cell(v, r.ui, r.map, 30, 100);
  ASSERT_EQ(p.error, Error::None);
  EXPECT_TRUE(p.picked);
  EXPECT_EQ(p.cell, 1u * 26 + 0);
  // First column 2: the same place scrolls left and picks nothing.
  v.first_column = 2;
  r.g.layer.view_x = 6;
  p = tavernoki2_map_pick_cell(v, r.ui, r.map, 30, 100);
  ASSERT_EQ(p.error, Error::None);
  EXPECT_FALSE(p.picked);
  EXPECT_EQ(v.first_column, 1);
  // The last column shown: x 600 picks.
  v.first_column = 13;
  r.g.layer.view_x = 39;
  p = tavernoki2_map_pick_cell(v, r.ui, r.map, 600, 100);
  ASSERT_EQ(p.error, Error::None);
  EXPECT_TRUE(p.picked);
  EXPECT_EQ(p.cell % 26, 25u);
  // Odd columns sit half a cell lower.
  v.first_column = 0;
  r.g.layer.view_x = 0;
  p = tavernoki2_map_pick_cell(v, r.ui, r.map, 8 + 48 + 10, 8 + 24 + 10);
  EXPECT_TRUE(p.picked);
  EXPECT_EQ(p.cell, 1u);
  r.map.loaded = 0;
  EXPECT_EQ(tavernoki2_map_pick_cell(v, r.ui, r.map, 30, 100).error, Error::NoTavernoki2Map);
}

TEST(Tavernoki2View, HighlightsSkipCellsOffTheLayer) {
  BattleRig r(26, 16);
  uint8_t mask[kT2MapCells] = {};
  mask[3 * 26 + 4] = 1;
  ASSERT_EQ(tavernoki2_highlight_reachable(r.ui, mask), Error::None);
  EXPECT_TRUE(r.entry(4, 3, 0).marks & kT2MarkHighlight);
  const uint64_t off_layer = 15 * 26 + 1;
  EXPECT_EQ(tavernoki2_highlight_cells(r.ui, &off_layer, 1), Error::InvalidTavernoki2GridPosition);
  ASSERT_EQ(tavernoki2_clear_highlights(r.ui), Error::None);
  EXPECT_FALSE(r.entry(4, 3, 0).marks & kT2MarkHighlight);
}

TEST(Tavernoki2Result, RosterCaptionAndMusic) {
  struct Case {
    const char* what;
    int32_t turns_left;
    uint16_t side, index;
    uint16_t caption;
    uint32_t music;
  };
  const Case cases[] = {
      {"no result", 3, 0, 0, 0, 9},
      {"index 2, side 0", 3, 0, 2, 1, 9},
      {"index 3, side 0", 3, 0, 3, 2, 9},
      {"index 4, side 0", 3, 0, 4, 3, 8},
      {"index 6, side 1", 3, 1, 6, 1, 9},
      {"index 5, side 1", 3, 1, 5, 2, 9},
      {"out of turns", -1, 1, 2, 6, 8},
      {"out of turns, no index", -1, 0, 0, 6, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BattleRig r;
    uint8_t area[2] = {0xAA, 0xAA};
    r.b.roster_area = area;
    r.b.turns_left = c.turns_left;
    r.b.turn_side = c.side;
    const Tavernoki2Code out = tavernoki2_battle_result(r.b, c.index);
    ASSERT_EQ(out.error, Error::None);
    EXPECT_EQ(out.code, c.caption);
    EXPECT_EQ(r.music_rate(), 10000 + c.music);
    EXPECT_EQ(area[0] | area[1], 0);  // no living unit among 64..95: the count alone
    EXPECT_EQ(r.b.combat_scenes, 0);
    EXPECT_EQ(r.b.notice_mode, 1);
  }
  BattleRig r;
  t2_put_unit(r.map, 64, 1, 1, 5);
  r.map.units[64].unit_flags |= 4;
  r.map.units[64].experience = 7;
  t2_put_unit(r.map, 100, 2, 1, 5);  // 96 and above never count
  uint8_t small[5] = {};
  r.b.roster_area = small;
  EXPECT_EQ(tavernoki2_battle_result(r.b, 0).error, Error::Tavernoki2RosterOutputTooSmall);
  uint8_t area[6] = {};
  r.b.roster_area = area;
  ASSERT_EQ(tavernoki2_battle_result(r.b, 0).error, Error::None);
  EXPECT_EQ(Bytes(area, area + 6), (Bytes{0x01, 0x00, 0x05, 0xC0, 0x07, 0x00}));
  r.b.turn_side = 2;
  EXPECT_EQ(tavernoki2_battle_result(r.b, 2).error, Error::InvalidTavernoki2Side);
  r.b.turn_side = 0;
  EXPECT_EQ(tavernoki2_battle_result(r.b, 7).error, Error::InvalidTavernoki2PhaseResult);
}

}  // namespace
}  // namespace kz3::t2test
