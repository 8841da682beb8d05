// The text window, the message line, the line break and the wait; the
// choice menu: its labels printed by script code (also from code whose
// frame has ended), its box, keys, pointer and answer, and a screen buffer
// smaller than the box.
#include <climits>
#include <cstring>

#include "selvar21_support.h"

namespace kz3::selvar21_test {
namespace {

void set_sys(Selvarinth2021Vm& vm, size_t i, int32_t n) {
  vm.system[i] = Selvarinth2021Value{};
  vm.system[i].number = n;
}

void print(Selvarinth2021Vm& vm, std::string_view t) {
  selvarinth2021_print_text(vm, reinterpret_cast<const uint8_t*>(t.data()), t.size());
}

std::vector<std::pair<int32_t, int32_t>> draw_places() {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (const Record::Draw& d : rec().draws) out.push_back({d.x, d.y});
  return out;
}

TEST(Selvar21Text, CursorRunsAndLines) {
  {
    // Two half-width characters at (0, 0): x 16, or the drawn width.
    VmRig rig;
    print(rig.vm(), "ab");
    EXPECT_EQ(draw_places(), (std::vector<std::pair<int32_t, int32_t>>{{0, 0}}));
    EXPECT_EQ(rig.vm().system[50].number, 16);
    EXPECT_EQ(rig.vm().system[51].number, 0);
    rec().draw_width = 30;
    set_sys(rig.vm(), 50, 0);
    print(rig.vm(), "ab");
    EXPECT_EQ(rig.vm().system[50].number, 30);
  }
  {
    // Ending at R - W / 2 starts a new line: y 368, 384, then back to 0.
    VmRig rig;
    set_sys(rig.vm(), 48, 16);
    set_sys(rig.vm(), 51, 368);
    print(rig.vm(), "ab");
    EXPECT_EQ(rig.vm().system[51].number, 384);
    print(rig.vm(), "ab");
    EXPECT_EQ(draw_places(), (std::vector<std::pair<int32_t, int32_t>>{{0, 368}, {0, 384}}));
    EXPECT_EQ(rig.vm().system[51].number, 0);
    EXPECT_EQ(rig.vm().system[50].number, 0);
  }
  {
    // A cursor outside the window starts at the left edge; a long text is
    // cut into runs, one a line; a two-byte character advances W.
    VmRig rig;
    set_sys(rig.vm(), 46, 40);
    set_sys(rig.vm(), 48, 80);
    set_sys(rig.vm(), 50, 700);
    print(rig.vm(), "\x82\xA0\x82\xA2xyz");
    EXPECT_EQ(draw_places(), (std::vector<std::pair<int32_t, int32_t>>{{40, 0}, {40, 16}}));
    EXPECT_EQ(rec().draws[0].text, "\x82\xA0\x82\xA2x");  // 16 + 16 + 8 reach R exactly
    EXPECT_EQ(rec().draws[1].text, "yz");
    EXPECT_EQ(rig.vm().system[50].number, 56);
  }
  {
    // A character that does not fit after the cursor starts a new line
    // before it is drawn.
    VmRig rig;
    set_sys(rig.vm(), 48, 100);
    set_sys(rig.vm(), 50, 90);
    print(rig.vm(), "\x82\xA0");
    EXPECT_EQ(draw_places(), (std::vector<std::pair<int32_t, int32_t>>{{0, 16}}));
  }
}

TEST(Selvar21Text, ColourAndMessageLine) {
  VmRig rig;
  set_sys(rig.vm(), 32, 3);
  set_sys(rig.vm(), 33, 0x13);
  print(rig.vm(), "abc");
  ASSERT_EQ(rec().draws.size(), 1u);
  EXPECT_EQ(rec().draws[0].colour, 7);  // the text colour is the background's
  set_sys(rig.vm(), 33, 0x15);
  print(rig.vm(), std::string(509, 'x'));  // 3 + 509 bytes: past 511, drawn all the same
  ASSERT_GT(rec().draws.size(), 1u);
  EXPECT_EQ(rec().draws[1].colour, 5);
  EXPECT_EQ(std::string(rig.vm().message, rig.vm().message_length), "abc");
  print(rig.vm(), std::string(508, 'y'));  // exactly 511
  EXPECT_EQ(rig.vm().message_length, 511u);
  selvarinth2021_flush_message(rig.vm());
  ASSERT_EQ(rec().lines.size(), 1u);
  EXPECT_EQ(rec().lines[0], "abc" + std::string(508, 'y'));
  EXPECT_EQ(rig.vm().message_length, 0u);
  selvarinth2021_flush_message(rig.vm());
  EXPECT_EQ(rec().lines.size(), 1u);  // an empty line is not handed over
}

TEST(Selvar21Text, SumsTakeSixtyFourBitsAndTheCursorWraps) {
  VmRig rig;
  // A window at the end of the 32-bit range: the run reaches past it.
  set_sys(rig.vm(), 46, INT_MAX - 1);
  set_sys(rig.vm(), 48, INT_MAX);
  set_sys(rig.vm(), 49, INT_MAX);
  set_sys(rig.vm(), 50, INT_MAX - 1);
  print(rig.vm(), "a");
  EXPECT_EQ(draw_places(), (std::vector<std::pair<int32_t, int32_t>>{{INT_MAX - 1, 0}}));
  EXPECT_EQ(rig.vm().system[50].number, INT_MAX - 1);
  EXPECT_EQ(rig.vm().system[51].number, 16);
  // The line break's cursor wraps to 32 bits.
  set_sys(rig.vm(), 51, INT_MAX);
  set_sys(rig.vm(), 35, 20);
  selvarinth2021_line_break(rig.vm());
  EXPECT_EQ(rig.vm().system[51].number, INT_MIN + 19);
  EXPECT_EQ(rig.vm().system[50].number, INT_MAX - 1);
}

TEST(Selvar21Text, TheLineBreakHandsTheLineOver) {
  VmRig rig;
  Script s;
  s.text("Hello").op(28).op(0).op(28).op(1).text("more");
  rig.mount_start(s);
  set_sys(rig.vm(), 46, 12);
  ASSERT_EQ(rig.run(), Error::None);
  EXPECT_EQ(rec().lines, std::vector<std::string>{"Hello"});
  EXPECT_EQ(draw_places(), (std::vector<std::pair<int32_t, int32_t>>{{12, 0}, {12, 16}}));
}

TEST(Selvar21Wait, EndsOnAClickConfirmOrControlAndOnAStop) {
  struct Case {
    const char* what;
    std::function<void(Selvarinth2021Input&)> input;
    size_t delays;  // 16 ms pauses before the input came
    bool quit;
  } cases[] = {
      {"a click", [](Selvarinth2021Input& in) { in.left_click = 1; }, 2, false},
      {"confirm", [](Selvarinth2021Input& in) { in.confirm = 1; }, 2, false},
      {"control held", [](Selvarinth2021Input& in) { in.control = 1; }, 2, false},
      {"the host's quit", [](Selvarinth2021Input& in) { in.quit = 1; }, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VmRig rig;
    rig.vm().input.confirm = 1;  // a latch from before the wait is cleared
    rig.vm().input.up = 1;
    rig.vm().message_length = 2;
    std::memcpy(rig.vm().message, "hi", 2);
    for (int i = 0; i < 2; ++i) rec().polls.push_back([](Selvarinth2021Input&) { return true; });
    auto input = c.input;
    rec().polls.push_back([input](Selvarinth2021Input& in) {
      input(in);
      return true;
    });
    selvarinth2021_wait_click(rig.vm());
    EXPECT_EQ(rec().lines, std::vector<std::string>{"hi"});
    EXPECT_EQ(rec().presented, std::vector<uint8_t>{1});  // forced
    EXPECT_EQ(rec().delays, std::vector<uint32_t>(c.delays, 16));
    EXPECT_EQ(rig.vm().quit, c.quit ? 1 : 0);
    EXPECT_EQ(rig.vm().input.confirm + rig.vm().input.left_click + rig.vm().input.up, 0);
  }
  // A stop from the poll, and a wait with the quit byte already set.
  VmRig rig;
  selvarinth2021_wait_click(rig.vm());
  EXPECT_EQ(rig.vm().quit, 1);
  EXPECT_EQ(rec().poll_count, 1);
  selvarinth2021_wait_click(rig.vm());
  EXPECT_EQ(rec().poll_count, 1);
}

// --- The choice menu ------------------------------------------------------------------------

// A script that declares choices with these values and labels (an empty
// label prints nothing), runs the menu and pushes 1000 after it.
Script menu_script(const std::vector<std::pair<int32_t, std::string>>& items) {
  Script s;
  for (const auto& [value, label] : items) {
    const auto after = s.label();
    s.push(value).jump(27, after);
    if (!label.empty()) s.text(label);
    s.op(1).place(after);
  }
  return s.push(11).push(29).op(24).push(1000);
}

TEST(Selvar21Menu, BoxLabelsAndAnswer) {
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, std::string>> items;
    int32_t top;
    std::vector<int32_t> label_rows;
  } cases[] = {
      {"three items", {{0, "One"}, {5, "Two"}, {9, "Three"}}, 296, {304, 328, 352}},
      {"six items", {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}, {5, "e"}, {6, "f"}}, 244,
       {252, 276, 300, 324, 348, 372}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VmRig rig;
    std::memset(rig.vm().buffers[0].pixels, 9, rig.vm().buffers[0].size);
    rig.mount_start(menu_script(c.items));
    std::vector<uint8_t> screen;  // buffer 0 while the menu waits
    rec().polls.push_back([&](Selvarinth2021Input& in) {
      const Selvarinth2021Buffer& b = rig.vm().buffers[0];
      screen.assign(b.pixels, b.pixels + b.size);
      in.confirm = 1;
      return true;
    });
    ASSERT_EQ(rig.run(), Error::None);
    ASSERT_EQ(rig.vm().stack_depth, 2u);
    EXPECT_EQ(rig.vm().stack[0].number, c.items[0].first + 1);
    EXPECT_EQ(rig.vm().stack[1].number, 1000);
    EXPECT_EQ(rig.vm().choice_count, 0u);
    // The labels, drawn at x 48 in colour 7 into the real screen size.
    ASSERT_EQ(rec().draws.size(), c.items.size());
    for (size_t k = 0; k < c.items.size(); ++k) {
      EXPECT_EQ(rec().draws[k].text, c.items[k].second);
      EXPECT_EQ(rec().draws[k].x, 48);
      EXPECT_EQ(rec().draws[k].y, c.label_rows[k]);
      EXPECT_EQ(rec().draws[k].colour, 7);
      EXPECT_EQ(rec().draws[k].width, 640u);
      EXPECT_EQ(rec().draws[k].height, 400u);
    }
    auto at = [&](int x, int y) { return screen[static_cast<size_t>(y) * 640 + x]; };
    EXPECT_EQ(at(100, c.top - 1), 9);  // above the box
    EXPECT_EQ(at(100, c.top), 7);       // the frame
    EXPECT_EQ(at(31, 300), 9);
    EXPECT_EQ(at(32, 300), 7);
    EXPECT_EQ(at(607, 300), 7);
    EXPECT_EQ(at(608, 300), 9);
    EXPECT_EQ(at(100, 383), 7);
    EXPECT_EQ(at(100, c.label_rows[0] - 2), 1);  // the first item selected
    EXPECT_EQ(at(37, c.label_rows[0]), 0);
    EXPECT_EQ(at(100, c.label_rows[0] + 22), 0);
    // Afterwards the screen is as it was, and must be shown again.
    for (uint8_t p : std::span<const uint8_t>(rig.vm().buffers[0].pixels, 640 * 400))
      ASSERT_EQ(p, 9);
    EXPECT_EQ(rig.vm().redraw_pending, 1);
  }
}

TEST(Selvar21Menu, KeysPointerAndValues) {
  using Input = std::function<bool(Selvarinth2021Input&)>;
  const Input idle = [](Selvarinth2021Input&) { return true; };
  struct Case {
    const char* what;
    std::vector<Input> polls;
    int32_t pushed;
  } cases[] = {
      {"up on the first selects the last",
       {[](Selvarinth2021Input& in) { in.up = 1; return true; },
        [](Selvarinth2021Input& in) { in.confirm = 1; return true; }},
       10},
      {"down twice, then down again wraps",
       {[](Selvarinth2021Input& in) { in.down = 1; return true; },
        [](Selvarinth2021Input& in) { in.down = 1; return true; },
        [](Selvarinth2021Input& in) { in.down = 1; return true; },
        [](Selvarinth2021Input& in) { in.confirm = 1; return true; }},
       1},
      {"a click on the second row picks it",
       {idle, [](Selvarinth2021Input& in) {
          in.x = 300;
          in.y = 296 + 8 + 24 + 10;
          in.left_click = 1;
          return true;
        }},
       6},
      {"pointing moves the selection, a click outside picks it",
       {[](Selvarinth2021Input& in) {
          in.x = 300;
          in.y = 296 + 8 + 48;
          return true;
        },
        [](Selvarinth2021Input& in) {
          in.x = 10;
          in.y = 10;
          in.left_click = 1;
          return true;
        }},
       10},
      {"the host's stop ends it with the selection of the moment",
       {[](Selvarinth2021Input& in) { in.down = 1; return true; },
        [](Selvarinth2021Input&) { return false; }},
       6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VmRig rig;
    rig.mount_start(menu_script({{0, "a"}, {5, "b"}, {9, "c"}}));
    for (const Input& p : c.polls) rec().polls.push_back(p);
    ASSERT_EQ(rig.run(), Error::None);
    ASSERT_GE(rig.vm().stack_depth, 1u);
    EXPECT_EQ(rig.vm().stack[0].number, c.pushed);
  }
}

TEST(Selvar21Menu, EdgeCases) {
  {
    // No items: 1, nothing drawn, no poll.
    VmRig rig;
    rig.mount_start(menu_script({}));
    ASSERT_EQ(rig.run(), Error::None);
    EXPECT_EQ(rig.vm().stack[0].number, 1);
    EXPECT_TRUE(rec().draws.empty());
    EXPECT_EQ(rec().poll_count, 0);
  }
  {
    // An empty label shows "OK"; the largest value wraps.
    VmRig rig;
    rig.mount_start(menu_script({{INT_MAX, ""}}));
    rec().polls.push_back([](Selvarinth2021Input& in) { in.confirm = 1; return true; });
    ASSERT_EQ(rig.run(), Error::None);
    ASSERT_EQ(rec().draws.size(), 1u);
    EXPECT_EQ(rec().draws[0].text, "OK");
    EXPECT_EQ(rig.vm().stack[0].number, INT_MIN);
  }
  {
    // A label printed by code whose frame has ended.
    VmRig rig;
    Script start, choices;
    const auto after = choices.label();
    choices.push(4).jump(27, after).text("Kept").op(1).place(after);
    start.push("CHOICES.MES").push(1).push(21).op(24).push(11).push(29).op(24);
    rig.mount_start(start, {{"CHOICES.MES", choices.finish()}});
    rec().polls.push_back([](Selvarinth2021Input& in) { in.confirm = 1; return true; });
    ASSERT_EQ(rig.run(), Error::None);
    ASSERT_EQ(rec().draws.size(), 1u);
    EXPECT_EQ(rec().draws[0].text, "Kept");
    EXPECT_EQ(rig.vm().stack[0].number, 5);
  }
  {
    // Label code running past 128 steps is cut off with what it printed;
    // the menu's frame goes on where it was.
    VmRig rig;
    Script s;
    const auto after = s.label(), loop = s.label();
    s.push(2).jump(27, after).text("Go").place(loop).jump(21, loop).place(after);
    s.push(11).push(29).op(24).push(3);
    rig.mount_start(s);
    rec().polls.push_back([](Selvarinth2021Input& in) { in.confirm = 1; return true; });
    ASSERT_EQ(rig.run(), Error::None);
    EXPECT_EQ(rec().draws[0].text, "Go");
    EXPECT_EQ((std::vector<int32_t>{rig.vm().stack[0].number, rig.vm().stack[1].number}),
              (std::vector<int32_t>{3, 3}));
  }
}

// A host stop while labels are collected: no label code runs after it, and
// the menu ends with the first item. Label code that runs the menu again
// (and again, at every level of frames) ends at the stop too.
TEST(Selvar21Menu, AStopEndsTheLabelCode) {
  {
    VmRig rig;
    Script s;
    const auto second = s.label(), after = s.label();
    // The first label waits for a click (the poll answers stop); the second
    // sets flag 7.
    s.push(3).jump(27, second).sys(29, 10).text("a").op(1).place(second);
    s.push(8).jump(27, after).push(5).push(7).op(12).text("b").op(1).place(after);
    s.sys(29, 11);
    rig.mount_start(s);
    ASSERT_EQ(rig.run(), Error::None);
    EXPECT_EQ(rec().poll_count, 1);
    EXPECT_EQ(rig.vm().flags[7], 0);
    EXPECT_EQ(rig.top(), 4);
  }
  {
    // Each label declares the two items again and runs the menu.
    VmRig rig;
    Script s;
    const auto menu = s.label(), second = s.label(), after = s.label();
    s.place(menu).push(3).jump(27, second).jump(21, menu).place(second);
    s.push(8).jump(27, after).jump(21, menu).place(after);
    s.sys(29, 11);
    rig.mount_start(s);
    ASSERT_EQ(rig.run(), Error::None);
    EXPECT_EQ(rec().poll_count, 1);
    EXPECT_EQ(rig.vm().quit, 1);
  }
}

TEST(Selvar21Menu, AScreenSmallerThanTheBoxIsNeverWrittenPast) {
  VmRig rig;
  Script s;
  // Command 0 makes buffer 0 100 x 100, then the menu runs.
  s.push(100).push(100).push(0).push(0).push(13).push(29).op(24);
  const auto after = s.label();
  s.push(1).jump(27, after).text("Label").op(1).place(after);
  s.push(11).push(29).op(24);
  rig.mount_start(s);
  std::vector<uint8_t> during;
  rec().polls.push_back([&](Selvarinth2021Input& in) {
    const Selvarinth2021Buffer& b = rig.vm().buffers[0];
    during.assign(b.pixels, b.pixels + b.size);
    in.confirm = 1;
    return true;
  });
  ASSERT_EQ(rig.run(), Error::None);
  EXPECT_EQ(rig.vm().buffers[0].size, 10000u);
  ASSERT_EQ(rec().draws.size(), 1u);
  EXPECT_EQ(rec().draws[0].width, 100u);
  EXPECT_EQ(rec().draws[0].height, 100u);
  // The box lies below row 99: nothing of it shows, nothing was written.
  ASSERT_EQ(during.size(), 10000u);
  for (uint8_t p : during) ASSERT_EQ(p, 0);
  EXPECT_EQ(rig.vm().stack[0].number, 2);
}

}  // namespace
}  // namespace kz3::selvar21_test
