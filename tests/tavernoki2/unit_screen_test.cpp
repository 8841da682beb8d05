// The unit information window over the real runtime: drawing a unit (and a
// copy unit), its refusals, a dead unit's window, the close box and the
// title bar, and the window's place away from the pointer.
#include <cstring>

#include "t2_rig.h"

namespace kz3::t2test {
namespace {

// A battle with unit 64, of type 1, on column 2 and row 2, already chosen for the window. The rig
// is declared first because the references and the screen operations after it reach into its
// runtime, and members are initialised in the order of declaration.
struct InfoRig {
  Rig rig;
  Tavernoki2Game& g = rig.rt().game;
  Tavernoki2UnitScreen& us = g.ui.unit_screen;
  Tavernoki2Widget& w = g.ui.unit_screen.info_widget;
  Tavernoki2ScreenOps ops = tavernoki2_screen_ops(g.ui);
  InfoRig() {
    t2_battle_ready(g, 13, 8);
    Tavernoki2UnitType& t = g.map.unit_types[1];
    t.type_flags = 0x15;
    t.attack = 30;
    t.defence = 20;
    t.max_hp = 50;
    t.experience_threshold = 100;
    t.picture = 41;
    // Only the six letters are copied. The name's end is the zero byte already behind them, which
    // one of the refusals below overwrites.
    std::memcpy(t.name, "Knight", 6);
    t2_put_unit(g.map, 64, 2, 2, 1);
    g.map.units[64].hp = 9;
    g.map.terrains[0].defence_ground = 3;
    g.battle.turns_left = 123;
    us.info_unit = 64;
    us.info_has_unit = 1;
    w.x = 104;
    w.y = 56;
  }
  // Runs before the rig member is destroyed, so a window a test left open is no longer linked when
  // the runtime is torn down.
  ~InfoRig() { g.screen = Tavernoki2Screen{}; }
  // Hands the draw event straight to the window's handler without opening the widget, so the
  // screen's list stays as it was. The handler takes the event from the widget, which is why it is
  // set first.
  Tavernoki2WidgetAnswer draw() {
    w.event = kT2EventDraw;
    return tavernoki2_unit_screen(&us, g.screen, w);
  }
  uint8_t px(int x, int y) { return rig.m().display.surfaces[0].pixels[y * 640 + x]; }
};

TEST(Tavernoki2UnitScreen, DrawsAUnit) {
  InfoRig r;
  const Tavernoki2WidgetAnswer a = r.draw();
  ASSERT_EQ(a.error, Error::None);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(r.us.info_shown, 1);
  EXPECT_EQ(r.px(104 + 5, 56 + 30), 7);   // the ground class bar
  EXPECT_EQ(r.px(104 + 5, 56 + 55), 2);   // the occupation bar
  EXPECT_EQ(r.px(104 + 52, 56 + 100), 1);  // 18 percent of health: the gauge's first column
  // 9 of 50 health is 9 * 100 / 50 = 18, so columns 0 to 17 are filled and column 18 is the first
  // in the empty colour.
  EXPECT_EQ(r.px(104 + 52 + 18, 56 + 100), 2);
  // A copy unit needs no threshold: its bar stands where the experience was.
  r.g.map.units[64].unit_flags |= 4;
  // For an ordinary unit a zero threshold is refused as a zero divisor, as the next test shows.
  // The copy flag set above is what lets this draw succeed.
  r.g.map.unit_types[1].experience_threshold = 0;
  ASSERT_EQ(r.draw().error, Error::None);
  EXPECT_EQ(r.px(104 + 53, 56 + 110), 2);
  EXPECT_EQ(r.px(104 + 160, 56 + 110), 12);
}

TEST(Tavernoki2UnitScreen, Refusals) {
  struct Case {
    const char* what;
    void (*spoil)(InfoRig&);
    Error want;
  };
  // Each case spoils one thing in a rig that would otherwise draw. The memset overruns the name's
  // bytes so that no zero is left in them, and cell 2 * 26 + 2 is the one the unit stands in, at
  // 26 cells to a row.
  const Case cases[] = {
      {"no unit", [](InfoRig& r) { r.us.info_has_unit = 0; }, Error::NoTavernoki2InfoUnit},
      {"unit 128", [](InfoRig& r) { r.us.info_unit = 128; }, Error::InvalidTavernoki2Unit},
      {"a name without its end",
       [](InfoRig& r) { std::memset(reinterpret_cast<uint8_t*>(&r.g.map.unit_types[1]) + 10, 'x', 26); },
       Error::UnterminatedTavernoki2InfoName},
      {"no health", [](InfoRig& r) { r.g.map.unit_types[1].max_hp = 0; },
       Error::ZeroTavernoki2InfoDivisor},
      {"no threshold", [](InfoRig& r) { r.g.map.unit_types[1].experience_threshold = 0; },
       Error::ZeroTavernoki2InfoDivisor},
      {"terrain 7", [](InfoRig& r) { r.g.map.cells[2 * 26 + 2].terrain = 7; },
       Error::InvalidTavernoki2Terrain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new rig for each case, so that one case's damage cannot cause the next one's error.
    InfoRig r;
    c.spoil(r);
    const Tavernoki2WidgetAnswer a = r.draw();
    EXPECT_EQ(a.error, c.want);
    EXPECT_EQ(r.us.info_shown, 0);
  }
}

TEST(Tavernoki2UnitScreen, ADeadUnitsWindowAsksForARepaint) {
  InfoRig r;
  // Unlike a missing unit, a unit that is no longer alive is not an error: the window clears its
  // own flags and answers with a repaint. The flags are set to 3 first so that the clearing shows.
  r.g.map.units[64].unit_flags = 0;
  r.w.flags = 3;
  const Tavernoki2WidgetAnswer a = r.draw();
  ASSERT_EQ(a.error, Error::None);
  EXPECT_EQ(a.result, kT2ResultRepaint);
  EXPECT_EQ(r.w.flags, 0);
}

TEST(Tavernoki2UnitScreen, TheCloseBoxForgetsTheUnit) {
  InfoRig r;
  // The close box is tested at 180, 8 from the window's corner at 104, 56. The pointer is placed
  // before the window opens.
  scripted().pointer = {104 + 180, 56 + 8, Error::None};
  ASSERT_EQ(tavernoki2_widget_open(r.g.screen, r.ops, r.w), Error::None);
  EXPECT_EQ(r.us.info_shown, 1);
  // A cancel on the close box does nothing; a confirm closes the window.
  scripted().events.push_back(ev_button(scripted().window_id, 3, true));
  Tavernoki2Dispatch d = tavernoki2_screen_dispatch(r.g.screen, r.ops);
  ASSERT_EQ(d.error, Error::None);
  EXPECT_EQ(r.g.screen.head, &r.w);
  scripted().events.push_back(ev_button(scripted().window_id, 3, false));
  scripted().events.push_back(ev_button(scripted().window_id, 1, true));
  scripted().events.push_back(ev_button(scripted().window_id, 1, false));
  // The press and release take two dispatches. This one's answer is not looked at; the close must
  // come back from the second.
  tavernoki2_screen_dispatch(r.g.screen, r.ops);
  d = tavernoki2_screen_dispatch(r.g.screen, r.ops);
  ASSERT_EQ(d.error, Error::None);
  EXPECT_EQ(d.result, kT2ResultClose);
  EXPECT_EQ(r.g.screen.head, nullptr);
  EXPECT_EQ(r.us.info_has_unit, 0);
  EXPECT_EQ(r.draw().error, Error::NoTavernoki2InfoUnit);
}

TEST(Tavernoki2UnitScreen, TheWindowOpensAwayFromThePointer) {
  InfoRig r;
  Tavernoki2Input& in = r.rig.m().input;
  in.mouse_x = 100;
  in.mouse_y = 300;
  // Cleared so that the unit can only come from the lookup of the cell below.
  r.us.info_has_unit = 0;
  ASSERT_EQ(tavernoki2_show_unit_info(r.g.ui, 2 * 26 + 2), Error::None);
  // With the pointer at x 100, the window stands at the right, from 424 to 616, instead of at the
  // x of 104 set by the rig.
  EXPECT_EQ(r.w.x, 616 - 192);
  EXPECT_EQ(r.w.y, 32);
  EXPECT_EQ(r.g.screen.head, &r.w);
  EXPECT_EQ(r.us.info_shown, 1);
  // An empty cell only presents.
  r.g.screen = Tavernoki2Screen{};
  // Cell 0 holds no unit. The screen was emptied just before, since the window opened above would
  // otherwise still be its head.
  ASSERT_EQ(tavernoki2_show_unit_info(r.g.ui, 0), Error::None);
  EXPECT_EQ(r.g.screen.head, nullptr);
}

}  // namespace
}  // namespace kz3::t2test
