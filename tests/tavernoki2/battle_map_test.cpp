// The battle map screen over the real runtime with scripted pointer and
// buttons: clicks the idle map ignores, a refused move, a headquarters
// taken, a cancel while copies are offered, the host's turn menu, the
// deployment view placing a unit, the unit window following the clicks,
// and whole plays of the map's run: moves (onto a recovery area, and
// followed by the command window) that leave the battle going, a visit
// to the unit table before the side's last unit acts, and clicks held as
// hosts hold them.
#include <cstring>
#include <functional>
#include <vector>

#include "t2_rig.h"

namespace kz3::t2test {
namespace {

// What the player does next, once the screen it is meant for shows: a
// click on a map cell (x, y its column and row), at (x, y) of the command
// window, on the prompt, or at screen pixel (x, y) of the unit table;
// the button released at once or after `held_ms` of the clock.
struct Act {
  enum Where { kCell, kMenu, kPrompt, kTable } where;
  int32_t x = 0, y = 0;
  uint8_t button = 1;
  uint32_t held_ms = 0;
};

struct MapRig {
  Rig rig{{t2_battle_sounds()}};
  Tavernoki2Game& g = rig.rt().game;
  Tavernoki2Battle& b = g.battle;
  Tavernoki2UiContext& ui = g.ui;
  Tavernoki2Map& map = g.map;
  Tavernoki2ScreenOps ops = tavernoki2_screen_ops(g.ui);
  std::function<void()> on_step;
  MapRig() {
    t2_battle_ready(g, 13, 8);
    scripted().delay_step = 15;
    Tavernoki2UnitType& t = map.unit_types[0];
    t.type_flags = 0x15;  // ground, strikes ground, takes areas
    t.max_hp = 50;
    t.attack = 30;
    t.attack_range = 1;
    t.experience_threshold = 100;
    t.picture = 41;
    map.unit_types[1] = t;
    map.unit_types[1].type_flags = 0x01;
    Tavernoki2Widget& w = b.map_widget;
    w = Tavernoki2Widget{};
    w.user = &b;
    w.callback = tavernoki2_map_event;
    w.w = 640;
    w.h = 400;
    ui.map_widget = &w;
    b.side = 0;
    b.turn_side = 0;
    b.map_screen_running = 1;
    ui.step_hook_arg = this;
    ui.step_hook = [](void* self) {
      auto& r = *static_cast<MapRig*>(self);
      if (r.on_step) r.on_step();
      return r.stop ? Error::HostStopRequested : Error::None;
    };
  }
  ~MapRig() {
    ui.step_hook = nullptr;
    g.screen = Tavernoki2Screen{};
  }
  void open() { ASSERT_EQ(tavernoki2_widget_open(g.screen, ops, b.map_widget), Error::None); }
  static InputPosition cell_centre(int32_t k, int32_t r) {
    return {8 + 48 * k + 24, 8 + 48 * r + 24 + (k & 1 ? 24 : 0), Error::None};
  }
  static void press(uint8_t button) {
    scripted().events.push_back(ev_button(scripted().window_id, button, true));
    scripted().events.push_back(ev_button(scripted().window_id, button, false));
  }
  // A click on a cell: the press, then a step for the release unless a
  // wait inside the press's event took it.
  Tavernoki2Dispatch click(uint32_t k, uint32_t r, uint8_t button = 1) {
    scripted().pointer = cell_centre(static_cast<int32_t>(k), static_cast<int32_t>(r));
    press(button);
    const Tavernoki2Dispatch d = tavernoki2_screen_dispatch(g.screen, ops);
    if (d.error == Error::None && !d.ended && !scripted().events.empty())
      tavernoki2_screen_dispatch(g.screen, ops);
    return d;
  }
  Tavernoki2LayerEntry& entry(uint32_t k, uint32_t r, uint32_t off) {
    return tavernoki2_layer_entry(g.layer, tavernoki2_cell_entry(k, r).value + off);
  }
  uint8_t px(int x, int y) { return rig.m().display.surfaces[0].pixels[y * 640 + x]; }

  bool prompt_up() {
    const Tavernoki2Widget* top = g.screen.head;
    return top && top != &b.map_widget && top->w == 640;
  }
  bool menu_up() {
    return ui.command_window.running && tavernoki2_widget_in_stack(g.screen, ui.command_window.widget);
  }
  bool ready(const Act& a) {
    const Tavernoki2CommandWindow& cw = ui.command_window;
    switch (a.where) {
      case Act::kCell: return !prompt_up() && !menu_up() && cw.nesting == 0;
      case Act::kMenu: return !prompt_up() && menu_up();
      case Act::kPrompt: return prompt_up();
      case Act::kTable: return cw.nesting > 0 && !menu_up();
    }
    return false;
  }
  void take(const Act& a) {
    InputPosition& p = scripted().pointer;
    const Tavernoki2Widget& cw = ui.command_window.widget;
    if (a.where == Act::kCell)
      p = cell_centre(a.x, a.y);
    else if (a.where == Act::kMenu)
      p = {cw.x + a.x, cw.y + a.y, Error::None};
    else if (a.where == Act::kTable)
      p = {a.x, a.y, Error::None};
    if (a.held_ms == 0) return press(a.button);
    Scripted& sc = scripted();
    sc.events.push_back(ev_button(sc.window_id, a.button, true));
    sc.later.push_back({sc.now + a.held_ms, ev_button(sc.window_id, a.button, false)});
  }
  // The map's run as a turn plays it (dispatch steps until one ends it),
  // the acts taken one after the other; it stops two steps after the last
  // act's events were read, or when a step budget runs out.
  Tavernoki2Dispatch play(const std::vector<Act>& acts) {
    size_t next = 0;
    int steps = 0, idle = 0;
    on_step = [&] {
      if (++steps > 3000) stop = true;
      if (!scripted().events.empty() || !scripted().later.empty()) return;
      if (next == acts.size()) {
        ++idle;
      } else if (ready(acts[next])) {
        take(acts[next++]);
      }
    };
    Tavernoki2Dispatch d{};
    while (idle < 2) {
      d = tavernoki2_screen_dispatch(g.screen, ops);
      if (d.error != Error::None || d.ended) break;
    }
    on_step = nullptr;
    stop = false;
    EXPECT_EQ(next, acts.size()) << "acts left";
    return d;
  }
  bool stop = false;
};

TEST(Tavernoki2BattleMap, TheIdleMapIgnoresOtherClicks) {
  MapRig r;
  t2_put_unit(r.map, 64, 2, 2);
  r.map.units[64].unit_flags |= 1;  // acted
  t2_put_unit(r.map, 0, 4, 2, 1);   // an enemy
  r.map.units[64].hp = r.map.units[0].hp = 50;
  r.open();
  for (const auto& [k, row] : {std::pair{2u, 2u}, {4u, 2u}, {6u, 2u}}) {
    SCOPED_TRACE(k);
    r.entry(8, 1, 0).marks |= kT2MarkHighlight;
    const Tavernoki2Dispatch d = r.click(k, row);
    ASSERT_EQ(d.error, Error::None);
    EXPECT_FALSE(d.ended);
    EXPECT_EQ(r.b.mode, 0);
    EXPECT_EQ(r.b.selected_unit_valid, 0);
    EXPECT_EQ(r.b.outcome, 0);
    EXPECT_FALSE(r.entry(8, 1, 0).marks & kT2MarkHighlight);
  }
}

TEST(Tavernoki2BattleMap, ARefusedMovePutsTheUnitBack) {
  MapRig r;
  t2_put_unit(r.map, 64, 2, 2);
  r.map.units[64].hp = 50;
  r.open();
  ASSERT_EQ(r.click(2, 2).error, Error::None);
  ASSERT_EQ(r.b.mode, 1);
  EXPECT_TRUE(r.entry(3, 2, 0).marks & kT2MarkHighlight);
  // The question that follows the move is answered no.
  bool answered = false;
  r.on_step = [&] {
    Tavernoki2Widget* top = r.g.screen.head;
    if (!answered && top && top != &r.b.map_widget && top->w == 640) {
      scripted().events.push_back(ev_button(scripted().window_id, 3, true));
      scripted().events.push_back(ev_button(scripted().window_id, 3, false));
      answered = true;
    }
  };
  ASSERT_EQ(r.click(3, 2).error, Error::None);
  EXPECT_TRUE(answered);
  EXPECT_EQ(r.b.mode, 0);
  EXPECT_EQ(r.map.units[64].column, 2);
  EXPECT_EQ(r.map.cells[2 * 26 + 2].cell_flags & 2, 2);
  EXPECT_EQ(r.map.cells[2 * 26 + 3].cell_flags & 2, 0);
  EXPECT_EQ(r.ui.preview_valid, 0);
}

TEST(Tavernoki2BattleMap, TakingTheHeadquartersEndsTheScreen) {
  MapRig r;
  t2_put_unit(r.map, 64, 2, 2);
  r.map.units[64].hp = 50;
  Tavernoki2Cell& hq = r.map.cells[2 * 26 + 3];
  hq.terrain = 6;
  hq.cell_flags |= 4;                         // side 1's
  r.map.cells[2 * 26 + 4].cell_flags |= 1;  // a spawn mark next to it
  r.b.notice_mode = 1;                        // confirmations answer yes
  r.open();
  ASSERT_EQ(r.click(2, 2).error, Error::None);
  const Tavernoki2Dispatch d = r.click(3, 2);
  ASSERT_EQ(d.error, Error::None);
  EXPECT_TRUE(d.ended);
  EXPECT_EQ(r.b.outcome, 3);
  EXPECT_EQ(r.b.targets.count, 0u);  // no spawn choice
  EXPECT_EQ(r.map.units[64].column, 3);
  EXPECT_EQ(r.g.screen.head, nullptr);
}

TEST(Tavernoki2BattleMap, ACancelAmongCopiesEndsTheAction) {
  MapRig r;
  t2_put_unit(r.map, 64, 2, 2);
  t2_put_unit(r.map, 65, 9, 6);
  r.map.units[64].hp = r.map.units[65].hp = 50;
  r.map.cells[2 * 26 + 4].cell_flags |= 1;
  r.b.notice_mode = 1;
  r.b.living[0] = 2;
  r.open();
  ASSERT_EQ(r.click(2, 2).error, Error::None);
  ASSERT_EQ(r.click(3, 2).error, Error::None);
  ASSERT_EQ(r.b.mode, 2);
  ASSERT_EQ(r.b.targets.count, 1u);
  // A click the mode ignores keeps the offer.
  ASSERT_EQ(r.click(8, 5).error, Error::None);
  EXPECT_EQ(r.b.mode, 2);
  EXPECT_EQ(r.b.targets.count, 1u);
  const Tavernoki2Dispatch d = r.click(8, 5, 3);
  ASSERT_EQ(d.error, Error::None);
  EXPECT_EQ(r.b.mode, 0);
  EXPECT_EQ(r.map.units[64].unit_flags & 1, 1);
  EXPECT_EQ(r.b.outcome, 0);  // unit 65 is still to act
}

TEST(Tavernoki2BattleMap, TheHostsMenuRequestOpensTheTurnMenu) {
  MapRig r;
  t2_put_unit(r.map, 64, 2, 2);
  r.open();
  scripted().pointer = {639, 100, Error::None};
  int16_t seen_x = -1, seen_y = -1;
  r.on_step = [&] {
    Tavernoki2CommandWindow& cw = r.ui.command_window;
    if (cw.running && seen_x < 0 && tavernoki2_widget_in_stack(r.g.screen, cw.widget)) {
      seen_x = cw.widget.x;
      seen_y = cw.widget.y;
      // The host asks again: the open window is closed.
      EXPECT_TRUE(tavernoki2_battle_menu_request(r.rig.rt()));
    }
  };
  ASSERT_TRUE(tavernoki2_battle_menu_request(r.rig.rt()));
  const Tavernoki2Dispatch d = tavernoki2_screen_dispatch(r.g.screen, r.ops);
  ASSERT_EQ(d.error, Error::None);
  EXPECT_FALSE(d.ended);
  EXPECT_EQ(seen_x, 488);
  EXPECT_EQ(seen_y, 104);
  EXPECT_EQ(r.b.outcome, 0);
  EXPECT_EQ(r.ui.command_window.running, 0);
  EXPECT_FALSE(tavernoki2_widget_in_stack(r.g.screen, r.ui.command_window.widget));
}

TEST(Tavernoki2BattleMap, TheDeploymentViewPlacesAUnit) {
  MapRig r;
  Tavernoki2Deployment& dp = r.g.deployment;
  dp.widget = Tavernoki2Widget{};
  dp.widget.user = &dp;
  dp.widget.callback = tavernoki2_deploy_event;
  dp.widget.w = 640;
  dp.widget.h = 400;
  dp.deploy_mode = 1;
  dp.deploy_side = 0;
  dp.deploy_type = 0;
  dp.deploy_options = 0x40;
  dp.deploy_experience = 7;
  ASSERT_EQ(tavernoki2_widget_open(r.g.screen, r.ops, dp.widget), Error::None);
  EXPECT_EQ(dp.drawn_once, 1);
  scripted().pointer = {8 + 48 * 2 + 24, 8 + 48 * 1 + 24, Error::None};
  scripted().events.push_back(ev_button(scripted().window_id, 1, true));
  scripted().events.push_back(ev_button(scripted().window_id, 1, false));
  const Tavernoki2Dispatch d = tavernoki2_screen_dispatch(r.g.screen, r.ops);
  ASSERT_EQ(d.error, Error::None);
  EXPECT_TRUE(d.ended);
  EXPECT_EQ(dp.answer, 1);
  EXPECT_EQ(r.map.units[64].unit_flags, 6);  // alive, a copy
  EXPECT_EQ(r.map.units[64].experience, 7);
  EXPECT_EQ(r.map.cells[1 * 26 + 2].unit, 64);
}

// A second unit clicked while the unit window is on top is shown in it.
TEST(Tavernoki2BattleMap, TheUnitWindowShowsTheNextUnit) {
  MapRig r;
  t2_put_unit(r.map, 64, 2, 2);
  r.map.units[64].unit_flags |= 1;  // acted: the click selects nothing
  r.map.unit_types[1].type_flags = 0x02;
  t2_put_unit(r.map, 0, 4, 2, 1);   // an enemy of the air class
  r.map.units[64].hp = r.map.units[0].hp = 50;
  r.open();
  const Tavernoki2Widget& w = r.ui.unit_screen.info_widget;
  ASSERT_EQ(r.click(2, 2).error, Error::None);
  ASSERT_EQ(r.g.screen.head, &w);
  EXPECT_EQ(r.px(w.x + 5, w.y + 44), 7);  // the ground class bar
  ASSERT_EQ(r.click(4, 2).error, Error::None);
  EXPECT_EQ(r.ui.unit_screen.info_unit, 0u);
  EXPECT_EQ(r.px(w.x + 5, w.y + 44), 1);  // the air class bar
}

// A confirmed move forgets the unit the window showed: the window leaves
// the stack and nothing that repaints the stack later fails on it.
TEST(Tavernoki2BattleMap, AMoveLeavesTheBattleGoing) {
  struct Case {
    const char* what;
    bool recovery_area;
    std::vector<Act> after;  // what follows the move
  };
  const Case cases[] = {
      {"onto an enemy recovery area", true, {}},
      {"then the command window's close box", false,
       {{Act::kCell, 6, 6, 3}, {Act::kMenu, 126, 14}}},
      {"then the command window dragged", false,
       {{Act::kCell, 6, 6, 3}, {Act::kMenu, 60, 14}, {Act::kMenu, 60, 14}, {Act::kMenu, 126, 14}}},
      {"then a no to ending the turn", false,
       {{Act::kCell, 6, 6, 3}, {Act::kMenu, 72, 48}, {Act::kPrompt, 0, 0, 3}, {Act::kMenu, 126, 14}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MapRig r;
    t2_put_unit(r.map, 64, 2, 2);  // an occupation unit
    t2_put_unit(r.map, 65, 9, 6);
    r.map.units[64].hp = r.map.units[65].hp = 50;
    r.b.living[0] = 2;
    Tavernoki2Cell& area = r.map.cells[2 * 26 + 3];
    if (c.recovery_area) {
      area.terrain = 5;
      area.cell_flags |= 4;  // side 1's
      r.b.notice_mode = 1;
    }
    r.open();
    std::vector<Act> acts{{Act::kCell, 2, 2}, {Act::kCell, 3, 2}};
    if (!c.recovery_area) acts.push_back({Act::kPrompt, 0, 0, 1});
    acts.insert(acts.end(), c.after.begin(), c.after.end());
    const Tavernoki2Dispatch d = r.play(acts);
    ASSERT_EQ(d.error, Error::None);
    EXPECT_FALSE(d.ended);
    EXPECT_EQ(r.b.outcome, 0);
    EXPECT_EQ(r.map.units[64].column, 3);
    EXPECT_EQ(r.map.units[64].unit_flags & 1, 1);
    EXPECT_EQ(area.cell_flags & 4, 0);  // a taken area is side 0's
    EXPECT_EQ(r.ui.unit_screen.info_has_unit, 0);
    EXPECT_FALSE(tavernoki2_widget_in_stack(r.g.screen, r.ui.unit_screen.info_widget));
    EXPECT_FALSE(tavernoki2_widget_in_stack(r.g.screen, r.ui.command_window.widget));
    EXPECT_EQ(r.g.screen.head, &r.b.map_widget);
  }
}

// The command window's run ends when the unit table closes it: the map's
// clicks after it are the map's own, and the side's last unit ends the turn.
TEST(Tavernoki2BattleMap, TheUnitTableBeforeTheLastAction) {
  MapRig r;
  t2_put_unit(r.map, 64, 2, 2);
  t2_put_unit(r.map, 0, 11, 6, 1);  // an enemy far away
  r.map.units[64].hp = r.map.units[0].hp = 50;
  r.b.living[0] = r.b.living[1] = 1;
  r.b.notice_mode = 1;
  r.open();
  const Tavernoki2Dispatch d = r.play({{Act::kCell, 6, 6, 3},
                                       {Act::kMenu, 72, 72},  // the unit table
                                       {Act::kTable, 320, 200, 3},
                                       {Act::kCell, 2, 2},
                                       {Act::kCell, 2, 3}});
  ASSERT_EQ(d.error, Error::None);
  EXPECT_TRUE(d.ended);
  EXPECT_EQ(r.b.outcome, 1);
  EXPECT_EQ(r.map.units[64].row, 3);
  EXPECT_EQ(r.map.units[64].unit_flags & 1, 1);
  EXPECT_EQ(r.ui.command_window.running, 0);
  EXPECT_EQ(r.g.screen.head, nullptr);
}

// Hosts hold every press for a while, as a real click lasts some 100 ms,
// over many dispatch steps: a click that acted is taken once. Each play
// moves the unit from (2, 2) to (3, 2), next to the enemy, which is offered
// (mode 4) unless the attack is given up (mode 0, the unit has acted).
TEST(Tavernoki2BattleMap, AHeldClickActsOnce) {
  struct Case {
    const char* what;
    bool notices;
    std::vector<Act> acts;
    uint8_t mode;
  };
  const Act yes{Act::kPrompt, 0, 0, 1};
  const Case cases[] = {
      {"the unit selected, then moved elsewhere", false,
       {{Act::kCell, 2, 2, 1, 150}, {Act::kCell, 3, 2}, yes}, 4},
      {"the selection given up, then the unit moved", false,
       {{Act::kCell, 2, 2}, {Act::kCell, 2, 2, 3, 150}, {Act::kCell, 2, 2}, {Act::kCell, 3, 2}, yes},
       4},
      {"the move confirmed by its notice", true, {{Act::kCell, 2, 2}, {Act::kCell, 3, 2, 1, 3000}}, 4},
      {"the attack given up", false,
       {{Act::kCell, 2, 2}, {Act::kCell, 3, 2}, yes, {Act::kCell, 8, 5, 3, 150}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MapRig r;
    t2_put_unit(r.map, 64, 2, 2);
    t2_put_unit(r.map, 65, 9, 6);
    t2_put_unit(r.map, 0, 4, 2, 1);
    r.map.units[64].hp = r.map.units[65].hp = r.map.units[0].hp = 50;
    r.b.living[0] = 2;
    r.b.living[1] = 1;
    r.b.notice_mode = c.notices ? 1 : 0;
    r.open();
    const Tavernoki2Dispatch d = r.play(c.acts);
    ASSERT_EQ(d.error, Error::None);
    EXPECT_FALSE(d.ended);
    EXPECT_EQ(r.map.units[64].column, 3);
    EXPECT_EQ(r.map.units[64].row, 2);
    EXPECT_EQ(r.b.mode, c.mode);
    EXPECT_EQ(r.map.units[64].unit_flags & 1, c.mode == 0 ? 1 : 0);
    EXPECT_EQ((r.entry(4, 2, 0).marks & kT2MarkHighlight) != 0, c.mode == 4);
    EXPECT_FALSE(r.prompt_up());
    EXPECT_FALSE(r.menu_up());
  }
}

}  // namespace
}  // namespace kz3::t2test
