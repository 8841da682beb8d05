// The battle map's command window and unit table over the real runtime with
// scripted pointer and buttons: the scenes switch, the questions, the list
// of units, its pages, its low-health marks and its number texts.
#include <cstring>
#include <functional>
#include <vector>

#include "t2_rig.h"

namespace kz3::t2test {
namespace {

Tavernoki2WidgetAnswer map_stub(void*, Tavernoki2Screen&, Tavernoki2Widget&) { return {}; }

struct CommandRig {
  Rig rig;
  Tavernoki2Game& g = rig.rt().game;
  Tavernoki2UiContext& ui = g.ui;
  Tavernoki2CommandWindow& cw = g.ui.command_window;
  Tavernoki2ScreenOps ops = tavernoki2_screen_ops(g.ui);
  std::function<void()> on_step;
  CommandRig() {
    t2_battle_ready(g, 13, 8);
    Tavernoki2Widget& m = g.battle.map_widget;
    m.callback = map_stub;
    m.w = 640;
    m.h = 400;
    ui.map_widget = &m;
    cw.map_widget = &m;
    tavernoki2_command_window_prepare(cw);
    cw.widget.x = 264;
    cw.widget.y = 104;
    cw.widget.w = 144;
    cw.widget.h = 140;
    ui.step_hook_arg = this;
    ui.step_hook = [](void* self) {
      auto& r = *static_cast<CommandRig*>(self);
      if (r.on_step) r.on_step();
      return Error::None;
    };
  }
  ~CommandRig() {
    ui.step_hook = nullptr;
    g.screen = Tavernoki2Screen{};
  }
  void open() {
    ASSERT_EQ(tavernoki2_widget_open(g.screen, ops, g.battle.map_widget), Error::None);
    ASSERT_EQ(tavernoki2_widget_open(g.screen, ops, cw.widget), Error::None);
  }
  void click(uint8_t button) {
    scripted().events.push_back(ev_button(scripted().window_id, button, true));
    scripted().events.push_back(ev_button(scripted().window_id, button, false));
  }
  void motion() { scripted().events.push_back(ev_motion(scripted().window_id, 1, 1)); }
  uint8_t px(int x, int y) { return rig.m().display.surfaces[0].pixels[y * 640 + x]; }
  // Units 64.. of type 1 with the health given.
  void units(uint32_t n, int16_t hp = 100) {
    Tavernoki2UnitType& t = g.map.unit_types[1];
    t.max_hp = 100;
    t.experience_threshold = 100;
    std::memcpy(t.name, "Pike", 4);
    for (uint32_t i = 0; i < n; ++i) {
      t2_put_unit(g.map, 64 + i, i % 13, i / 13, 1);
      g.map.units[64 + i].hp = hp;
    }
  }
};

TEST(Tavernoki2Command, TheScenesButtonTwiceRestoresTheSwitch) {
  CommandRig r;
  r.open();
  const uint16_t before = r.g.battle.combat_scenes;
  scripted().pointer = {264 + 30, 104 + 90, Error::None};
  for (int i = 0; i < 2; ++i) {
    r.click(1);
    const Tavernoki2Dispatch d = tavernoki2_screen_dispatch(r.g.screen, r.ops);
    ASSERT_EQ(d.error, Error::None);
    EXPECT_EQ(r.g.battle.combat_scenes, i == 0 ? before ^ 1 : before);
  }
  EXPECT_EQ(r.cw.nesting, 0u);
}

TEST(Tavernoki2Command, RefusingToSurrenderKeepsTheWindow) {
  CommandRig r;
  r.open();
  scripted().pointer = {264 + 30, 104 + 115, Error::None};
  r.click(1);   // the button, and its release
  r.motion();   // the prompt waits for a release
  r.click(3);   // "no"
  const Tavernoki2Dispatch d = tavernoki2_screen_dispatch(r.g.screen, r.ops);
  ASSERT_EQ(d.error, Error::None);
  EXPECT_FALSE(d.ended);
  EXPECT_EQ(r.g.battle.map_widget.flags, kT2WidgetDisabled);
  EXPECT_TRUE(tavernoki2_widget_in_stack(r.g.screen, r.cw.widget));
  EXPECT_EQ(r.cw.result, 0);
  // Yes to ending the turn: every widget is let go.
  scripted().pointer = {264 + 30, 104 + 42, Error::None};
  r.click(1);
  r.motion();
  r.click(1);
  const Tavernoki2Dispatch end = tavernoki2_screen_dispatch(r.g.screen, r.ops);
  ASSERT_EQ(end.error, Error::None);
  EXPECT_TRUE(end.ended);
  EXPECT_EQ(r.cw.result, 1);
  EXPECT_EQ(r.g.screen.head, nullptr);
}

TEST(Tavernoki2Command, TheUnitList) {
  CommandRig r;
  r.units(3);
  r.g.map.units[64].type = 2;
  r.g.map.units[65].type = 45;  // never listed
  uint64_t list[32];
  ASSERT_EQ(tavernoki2_unit_list(r.g.map, list), 2u);
  EXPECT_EQ(list[0], 66u);  // type 1 before type 2
  EXPECT_EQ(list[1], 64u);
  char buf[32];
  const Result<std::string_view> j = tavernoki2_join_list_numbers(buf, 5, 30);
  ASSERT_EQ(j.error, Error::None);
  EXPECT_EQ(j.value, "  5/ 30");
  char small[2];
  EXPECT_EQ(tavernoki2_format_list_number(small, sizeof small, 123, 2).error,
            Error::Tavernoki2RosterTextTooLong);
}

// What the table shows at each input step: row 1's line, the Next button,
// and whether row 0's health is drawn in the warning colours.
struct Seen {
  uint8_t row1_line, next_edge;
  bool warned;
};

std::vector<Seen> run_table(CommandRig& r, uint32_t units, int16_t hp, int next_clicks) {
  r.units(units, hp);
  std::vector<Seen> seen;
  r.on_step = [&] {
    bool warned = false;
    for (int y = 87; y <= 97; ++y)
      for (int x = 371; x <= 400; ++x) warned |= r.px(x, y) == 2 || r.px(x, y) == 3;
    seen.push_back({r.px(300, 111), r.px(300, 312), warned});
  };
  scripted().pointer = {112 + 200, 48 + 270, Error::None};
  r.motion();
  for (int i = 0; i < next_clicks; ++i) {
    r.click(1);
    r.motion();
  }
  r.click(3);
  r.cw.widget.event = static_cast<int16_t>(kT2EventPointer + 3);
  const Tavernoki2WidgetAnswer a = tavernoki2_command_window(&r.cw, r.g.screen, r.cw.widget);
  EXPECT_EQ(a.error, Error::None);
  EXPECT_EQ(a.result, kT2ResultRepaint);
  r.on_step = nullptr;
  return seen;
}

TEST(Tavernoki2Command, PagesOfSixteen) {
  {
    CommandRig r;
    const std::vector<Seen> s = run_table(r, 16, 100, 0);
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s[1].row1_line, 14);
    EXPECT_EQ(s[1].next_edge, 12);  // no Next button
  }
  CommandRig r;
  const std::vector<Seen> s = run_table(r, 17, 100, 2);
  // Steps: the first, then per Next click its press, its release's step,
  // and the closing cancel.
  std::vector<uint8_t> lines;
  for (const Seen& x : s) lines.push_back(x.row1_line);
  ASSERT_GE(s.size(), 6u);
  EXPECT_EQ(s[1].next_edge, 15);
  EXPECT_EQ(s[1].row1_line, 14);  // the first page
  EXPECT_EQ(s[3].row1_line, 12);  // the second: one row
  EXPECT_EQ(s[5].row1_line, 14);  // and back to the first
}

TEST(Tavernoki2Command, LowHealthIsMarked) {
  for (const auto& [hp, warned] : {std::pair{int16_t{19}, true}, {int16_t{20}, false}}) {
    SCOPED_TRACE(hp);
    CommandRig r;
    const std::vector<Seen> s = run_table(r, 1, hp, 0);
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s[1].warned, warned);
  }
}

}  // namespace
}  // namespace kz3::t2test
