// The native call entry and the statement executor on a real runtime: the
// command trace line and the call record, the core commands (print number,
// waits, text colours, animation control, bank code) and the text window's
// line advance.
#include <gtest/gtest.h>

#include "brenn95/brenn95_fixture.h"

namespace kz3::b95test {
namespace {

// The characters the script prints, in place of the text module.
struct TextCapture {
  std::vector<Brenn95Character> chars;
  static TextCapture*& capture() {
    static TextCapture* c = nullptr;
    return c;
  }
};

Error capture_text(void*, Brenn95Interpreter&, Brenn95Character c) {
  TextCapture::capture()->chars.push_back(c);
  return Error::None;
}

TEST(Brenn95Calls, ACallIsTracedAndRecordedThenForgotten) {
  Brenn95Rig rig;
  ASSERT_EQ(rig.play({2, 0, 4, 0x34, 0}), Error::None);
  const std::vector<std::string> lines = rig.launcher.events("command");
  ASSERT_EQ(lines.size(), 1u);
  const std::string& l = lines[0];
  const size_t t = l.find("\"ticks\":") + 8;
  EXPECT_EQ(l, "{\"event\":\"command\",\"ticks\":" + l.substr(t, l.find(',', t) - t) +
                   ",\"tag\":\"system\",\"raw\":52,\"pc\":4}");
  EXPECT_EQ(rig.rt().last_operation, 0x3401);
  EXPECT_EQ(rig.rt().has_last_operation, 1);
  EXPECT_EQ(rig.rt().last_operation_pc, 4u);
  EXPECT_EQ(rig.rt().last_call.has_operation, 0);
  EXPECT_EQ(rig.rt().call_counter, 1u);
}

TEST(Brenn95Calls, NestedCallsWriteTwoLines) {
  // Core 20 runs bank 1's code at 0, which calls core 23.
  Brenn95Rig rig;
  Brenn95Mes m;
  m.raw({12, 98}).raw(kz3::tools::b95_number(1));  // word 2148 := bank 1
  m.core(20, {b95_num(0)});
  m.end();
  rig.game_file("MES/START.MES", bytes_text(m.finish()));
  ASSERT_EQ(rig.create(), Error::None);
  uint8_t* bank1 = rig.rt().banks.banks[1].data;
  bank1[0] = 23;  // core 23: clear the text window
  bank1[1] = 0;
  ASSERT_EQ(rig.play({}), Error::None);
  const std::vector<std::string> lines = rig.launcher.events("command");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"raw\":20"), std::string::npos);
  EXPECT_NE(lines[1].find("\"raw\":23,\"pc\":1}"), std::string::npos);
  EXPECT_EQ(rig.rt().last_call.has_operation, 0);
  EXPECT_EQ(rig.rt().loader.current_bank, 1u);
}

TEST(Brenn95Calls, PrintNumberByTheAttributeByte) {
  struct Case {
    uint8_t attribute;
    uint16_t n;
    std::vector<uint16_t> want;
    bool single;
  };
  const Case cases[] = {
      {0x13, 7, {'0', '0', '7'}, true},
      {0x00, 7, {0x5682}, false},
      {0x02, 123, {0x5B82, 0x5282}, false},  // a first "digit" of 12
  };
  for (const Case& c : cases) {
    Brenn95Rig rig;
    Brenn95Mes m;
    TextCapture text;
    m.core(21, {b95_num(c.n)});
    m.end();
    rig.game_file("MES/START.MES", bytes_text(m.finish()));
    ASSERT_EQ(rig.create(), Error::None);
    rig.rt().guest[2175] = c.attribute;
    TextCapture::capture() = &text;
    rig.rt().interp.hooks.put_text = capture_text;
    ASSERT_EQ(rig.play({}), Error::None) << int(c.attribute);
    ASSERT_EQ(text.chars.size(), c.want.size()) << int(c.attribute);
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(text.chars[i].code, c.want[i]) << int(c.attribute) << " " << i;
      EXPECT_EQ(text.chars[i].double_byte, c.single ? 0 : 1);
    }
  }
}

TEST(Brenn95Calls, WaitsModifiersAndTextColours) {
  Brenn95Rig rig;
  Brenn95Mes m;
  m.core(22, {b95_str("AB")});            // the modifier word into A and B
  m.core(24, {b95_num(0x0712), b95_num(0x0005)});
  m.core(24, {b95_str("C"), b95_str("D")});
  m.core(22, {b95_num(100)});             // a skippable wait
  m.end();
  rig.game_file("MES/START.MES", bytes_text(m.finish()));
  ASSERT_EQ(rig.create(), Error::None);
  rig.launcher.keys = {224, 225};  // Ctrl and Shift held
  const uint32_t before = fake().now;
  ASSERT_EQ(rig.play({}), Error::None);
  EXPECT_EQ(rig.word(2082), 0x101);
  EXPECT_EQ(rig.word(2084), 0x101);
  EXPECT_EQ(rig.word(2172), 0x0712);
  EXPECT_EQ(rig.word(2082 + 4), 0x0712);
  EXPECT_EQ(rig.word(2082 + 6), 0x0005);
  EXPECT_EQ(rig.rt().raster->key_colour, 5);
  EXPECT_EQ(rig.rt().raster->key_on_screen, 0);
  EXPECT_LT(fake().now - before, 100u);  // Ctrl cut it short

  // A negative time (-100) waits whatever is held.
  Brenn95Rig hard;
  Brenn95Mes w;
  w.core(22, {b95_num(0xFF9C)});
  w.end();
  hard.game_file("MES/START.MES", bytes_text(w.finish()));
  ASSERT_EQ(hard.create(), Error::None);
  hard.launcher.keys = {224};
  const uint32_t start = fake().now;
  ASSERT_EQ(hard.play({}), Error::None);
  EXPECT_GE(fake().now - start, 100u);
}

// Core 17 reads Ctrl once the voices have settled: Ctrl held as the page
// wait starts and let go while the voice in slot 1 plays on skips nothing.
FakeLauncher* g_voice_keys = nullptr;

TEST(Brenn95Calls, ThePageWaitReadsCtrlAfterTheVoicesSettle) {
  Brenn95Rig rig;
  Brenn95Mes m;
  m.core(17);
  m.end();
  rig.game_file("MES/START.MES", bytes_text(m.finish()));
  ASSERT_EQ(rig.create(), Error::None);
  Brenn95SoundHooks& h = rig.rt().sound_hooks;
  h.useskipvoice = 0;
  h.sound_slot_op = [](Brenn95Runtime&, uint32_t slot) -> Result<Brenn95SlotState> {
    return slot == 1 ? Brenn95SlotState{1, 1, 0} : Brenn95SlotState{};
  };
  h.sound_command_4 = [](Brenn95Runtime&, uint32_t) {
    fake().now += 300;  // the voice plays to its end
    g_voice_keys->keys.clear();
    return Error::None;
  };
  h.sound_command_3 = [](Brenn95Runtime&, uint32_t) { return Error::None; };
  g_voice_keys = &rig.launcher;
  rig.launcher.keys = {224};
  const uint32_t start = fake().now;
  fake().events = {button_event(true, 1), button_event(false, 1)};
  fake().events_from = start + 1000;
  ASSERT_EQ(rig.play({}), Error::None);
  g_voice_keys = nullptr;
  EXPECT_GE(fake().now - start, 1000u);
  EXPECT_TRUE(fake().events.empty());
}

TEST(Brenn95Calls, AnimationControlChecksItsChannel) {
  struct Case {
    const char* what;
    std::vector<kz3::tools::B95Param> params;
    Error want;
  };
  const Case cases[] = {
      {"s 2 c 10", {b95_num(2), b95_num(10)}, Error::InvalidBrenn95AnimationChannel},
      {"s 11", {b95_num(11), b95_num(10)}, Error::None},
      {"s 3 c 9", {b95_num(3), b95_num(9)}, Error::None},
      {"s 0 defines from the script's bank", {b95_num(0), b95_num(1), b95_num(2)}, Error::None},
      {"s 0 program 10", {b95_num(0), b95_num(1), b95_num(10)},
       Error::InvalidBrenn95AnimationProgram},
      {"s 10 with four numbers", {b95_num(10), b95_num(1), b95_num(2), b95_num(3), b95_num(4)},
       Error::InvalidBrenn95AnimationSurfaceList},
      {"s 10 names", {b95_num(10), b95_str("EF")}, Error::None},
      {"s 9", {b95_num(9), b95_num(0)}, Error::None},
  };
  for (const Case& c : cases) {
    Brenn95Rig rig;
    Brenn95Mes m;
    m.core(26, c.params);
    m.end();
    EXPECT_EQ(rig.play(m.finish()), c.want) << c.what;
    if (std::string(c.what) == "s 10 names") {
      EXPECT_EQ(rig.word(1952 + 2 * 'E'), 0);
      EXPECT_EQ(rig.word(1952 + 2 * 'F'), 1);
    }
  }
}

TEST(Brenn95Calls, TheClockStatementReadsNoParameterList) {
  Brenn95Rig rig;
  // 4 0x33, a skipped byte, the letter C, index 0, then a byte 2.
  rig.game_file("MES/START.MES", bytes_text(script_of({4, 0x33, 0, 'C', 0x30, 3, 2})));
  ASSERT_EQ(rig.create(), Error::None);
  setenv("TZ", "UTC", 1);
  tzset();
  fake().realtime = 883612800000 + 1234;  // 1998-01-01 00:00:01.234 UTC
  rig.rt().interp.expr.last_params.count = 9;
  ASSERT_EQ(rig.play({}), Error::None);
  EXPECT_EQ(rig.word(2082 + 4), 0x1998);
  EXPECT_EQ(rig.rt().interp.expr.last_params.count, 9u);
}

TEST(Brenn95Calls, TheLineAdvanceWrapsAtTheWindowsBottom) {
  struct Case {
    float scale;
    uint16_t line;
    uint16_t want;
  };
  // A line wraps when the next one would pass the bottom line: at 368,
  // 368 + 16 + 16 > 399.
  const Case cases[] = {{1.0f, 384, 0}, {1.0f, 368, 0}, {1.0f, 352, 368}, {1.5f, 100, 124}};
  for (const Case& c : cases) {
    std::vector<uint8_t> guest(kBrenn95GuestSize, 0);
    Brenn95TextOut t;
    t.guest = guest;
    t.scale = c.scale;
    store_le16(guest.data() + 2160, 2);    // left column
    store_le16(guest.data() + 2162, 0);    // top line
    store_le16(guest.data() + 2166, 399);  // bottom line
    store_le16(guest.data() + 2170, c.line);
    guest[2176] = 16;  // spacing
    ASSERT_EQ(brenn95_text_newline(t), Error::None);
    EXPECT_EQ(load_le16(guest.data() + 2170), c.want) << c.scale << " " << c.line;
    EXPECT_EQ(load_le16(guest.data() + 2168), 2);
  }
}

}  // namespace
}  // namespace kz3::b95test
