// brenn/system_test.cpp: brenn's System handler: cursors, animation
// numbers, the unimplemented slots, waits, menus, audio, copy pacing, the
// crossfade and the save slots with their staged loads.
#include "brenn/brenn_fixture.h"

namespace kz3::testing {
namespace {

// Calls brenn's System handlers by number and checks what they leave behind: queued commands, VM
// variables, menu flags, diagnostics and save files. Many handlers only queue commands, so the
// tests compare command types and fields and clear the list between steps. The save tests work on
// real files in the temporary folder and plant marker bytes at the edges of each span, to show
// exactly which part of VM memory a call changes.
class BrennSystem : public BrennTest {
 protected:
  void SetUp() override {
    BrennTest::SetUp();
    start();
  }
};

TEST_F(BrennSystem, CursorNumbers) {
  // 0 and 6 fit 30 + 2 * p1, and 13 and 16 fit 20 + 2 * p1. 7 and 17 are not valid: they warn,
  // fall back to cursor 30 and still succeed.
  struct Case {
    uint32_t p1, cursor;
    bool warned;
  } cases[] = {{0, 30, false}, {6, 42, false}, {7, 30, true}, {8, 44, false},
               {13, 46, false}, {16, 52, false}, {17, 30, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p1);
    // The records pile up over calls, so each case starts with empty ones.
    sys->commands.clear();
    reported.clear();
    ASSERT_EQ(sys_call(2, Params().num(4).num(c.p1)), Error::None);
    EXPECT_EQ(commands_of(26, 2), (std::vector<std::vector<uint32_t>>{{c.cursor, 2}}));
    if (c.warned) {
      ASSERT_EQ(reported.size(), 1u);
      EXPECT_EQ(reported[0].kind, 48);
      EXPECT_NE(reported[0].text.find("Invalid cursor number: " + std::to_string(c.p1)),
                std::string::npos);
    } else {
      EXPECT_TRUE(reported.empty());
    }
  }
}

TEST_F(BrennSystem, AnimationNumbersAndTheirLimit) {
  ASSERT_EQ(sys_call(3, Params().num(0).num(3).num(7)), Error::None);
  // The two parameters join into one animation number: 3 and 7 give 37.
  EXPECT_EQ(commands_of(29, 2), (std::vector<std::vector<uint32_t>>{{37, 37}}));
  sys->commands.clear();
  // 100 is refused before any command is queued, and both parameters go into the report.
  EXPECT_EQ(sys_call(3, Params().num(0).num(100).num(7)), Error::FatalCallbackReturned);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].kind, 156);
  EXPECT_EQ(reported[0].a, 100u);
  EXPECT_EQ(reported[0].b, 7u);
  EXPECT_TRUE(sys->commands.empty());
}

TEST_F(BrennSystem, SlotsThatDoNothingOrRefuse) {
  for (uint32_t n : {17u, 19u, 21u, 28u}) EXPECT_EQ(sys_call(n, Params().num(0)), Error::UnimplementedSystemCall);
  ASSERT_EQ(sys_call(10, Params().num(9)), Error::None);
  EXPECT_TRUE(sys->commands.empty());
  // A wait of 0 sleeps 16 ms itself (sys_wait would first capture text).
  ASSERT_EQ(sys_call(11, Params().num(0)), Error::None);
  EXPECT_EQ(sys->command_types(), std::vector<uint8_t>{14});
  EXPECT_EQ(commands_of(14, 1)[0][0], 16u);
}

// System 9, 23 and 27 without parameters report the missing sub-function
// under their own names and then act as sub-function 0.
TEST_F(BrennSystem, SlotsWithoutParametersReportTheirSubFunction) {
  struct Case {
    uint32_t system;
    const char* name;
  };
  // Both flags start at 0, so finding them at 1 afterwards proves that sub-function 0 really ran.
  d.menu.message_on_overlay = 0;
  d.menu.hide_available = 0;
  for (const Case c : {Case{9, "brenn_display"}, Case{23, "brenn_overlay"},
                       Case{27, "brenn_message"}}) {
    SCOPED_TRACE(c.system);
    sys->missing.clear();
    ASSERT_EQ(sys_call(c.system, Params()), Error::None);
    EXPECT_EQ(sys->missing,
              (std::vector<std::pair<std::string, uint32_t>>{{c.name, 0}}));
  }
  // Sub-function 0 ran: the message overlay and the message mode are on.
  EXPECT_EQ(d.menu.message_on_overlay, 1);
  EXPECT_EQ(d.menu.hide_available, 1);
  // A given sub-function is no report.
  sys->missing.clear();
  ASSERT_EQ(sys_call(27, Params().num(0)), Error::None);
  EXPECT_TRUE(sys->missing.empty());
}

TEST_F(BrennSystem, UnknownMenuSubFunctionNamesTheMenu) {
  EXPECT_EQ(sys_call(26, Params().num(9)), Error::FatalCallbackReturned);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].kind, 164);
  EXPECT_EQ(reported[0].text, "LoadMenu");
  // The menu's name takes the first argument's place, so the number 9 is found after the text.
  EXPECT_EQ(reported[0].after_text, 9u);
}

TEST_F(BrennSystem, MenusOpenOnlyWhenEnabled) {
  d.menu.sound = 1;
  // Saving is not enabled yet: the call succeeds, but only the error sound is played and no save
  // is requested.
  ASSERT_EQ(sys_call(25, Params().num(0)), Error::None);
  EXPECT_EQ(d.menu.save_requested, 0);
  ASSERT_EQ(sys_call(25, Params().num(1).num(1)), Error::None);
  ASSERT_EQ(sys_call(25, Params().num(0)), Error::None);
  EXPECT_EQ(d.menu.save_requested, 1);
  ASSERT_EQ(sys_call(25, Params().num(3)), Error::None);
  EXPECT_EQ(sys->var16(18), 1);
  ASSERT_EQ(commands_of(19, 0).size(), 2u);  // error.wav, then winopn.wav
}

TEST_F(BrennSystem, AudioFadesAndTheMusicBit) {
  ASSERT_EQ(sys_call(5, Params().num(1)), Error::None);
  EXPECT_EQ(commands_of(22, 4), (std::vector<std::vector<uint32_t>>{
                                    {0, uint32_t(-5000), 2000, 1u << 8}}));
  // With the music bit clear the name is kept and nothing plays.
  FlagMaskTable masks = kFlagMasksBrenn;
  sys->memory.masks = &masks;
  ASSERT_EQ(vm_flag_clear(sys->memory, 11), Error::None);
  sys->commands.clear();
  Params p;
  p.num(0).str("BGM01.WAV");
  ASSERT_EQ(brenn_system(&d, 5, p.p), Error::None);
  EXPECT_TRUE(sys->commands.empty());
  // The name is stored even though nothing plays.
  EXPECT_STREQ(reinterpret_cast<const char*>(d.menu.music_name), "BGM01.WAV");
  // The bit set (as at start-up): it plays.
  ASSERT_EQ(vm_flag_set(sys->memory, 11), Error::None);
  ASSERT_EQ(brenn_system(&d, 5, p.p), Error::None);
  EXPECT_EQ(commands_of(18, 0).size(), 1u);
}

// Copies p1..p7: x1, y1, x2, y2, source, x, y (and destination).
Params copy_params(uint32_t y1, uint32_t y2) {
  // The chain works on a temporary, so its contents are moved into the returned value before the
  // temporary ends.
  return std::move(Params().num(0).num(0).num(y1).num(10).num(y2).num(1).num(0).num(0).num(0));
}

TEST_F(BrennSystem, OneRowCopiesArePacedOneInFour) {
  // Four one-row copies pass without a sleep and the fifth brings a single one of 4 ms. Copies of
  // two rows, further down, are never held up in eight calls.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(sys_call(10, copy_params(5, 5)), Error::None);
  EXPECT_TRUE(commands_of(14, 1).empty());
  ASSERT_EQ(sys_call(10, copy_params(5, 5)), Error::None);
  EXPECT_EQ(commands_of(14, 1), (std::vector<std::vector<uint32_t>>{{4}}));
  sys->commands.clear();
  for (int i = 0; i < 8; ++i) ASSERT_EQ(sys_call(10, copy_params(10, 11)), Error::None);
  EXPECT_TRUE(commands_of(14, 1).empty());
}

Params crossfade_params() {
  Params p;
  p.num(7);
  // Parameter 5 names the surface faded in, 2, and parameter 8 the one it starts from, 4.
  for (int i = 1; i <= 8; ++i) p.num(i == 5 ? 2 : i == 8 ? 4 : 0);
  return p;
}

TEST_F(BrennSystem, CrossfadeBlendsInStepsOfEightThenCopies) {
  ASSERT_EQ(sys_call(10, crossfade_params()), Error::None);
  const auto blends = commands_of(8, 9);
  ASSERT_EQ(blends.size(), 32u);
  for (uint32_t i = 0; i < 32; ++i) {
    EXPECT_EQ(blends[i][4], 2u);
    // The strength runs from 0 to 8 * 31 = 248 and so never reaches full. The last copy, from
    // surface 2, completes the change.
    EXPECT_EQ(blends[i][8], 8 * i);
  }
  // 32 sleeps of 33 ms make the fade last a little over a second.
  EXPECT_EQ(commands_of(14, 1), std::vector<std::vector<uint32_t>>(32, {33}));
  const auto copies = commands_of(2, 5);
  ASSERT_EQ(copies.size(), 33u);
  EXPECT_EQ(copies[0][4], 4u);
  EXPECT_EQ(copies.back()[4], 2u);
  sys->commands.clear();
  // With this input held the blends and sleeps are skipped and just one copy is left.
  sys->held = {7};
  ASSERT_EQ(sys_call(10, crossfade_params()), Error::None);
  EXPECT_EQ(sys->command_types(), std::vector<uint8_t>{2});
}

TEST_F(BrennSystem, SavesWriteTheWholeImageAndClearTheVariables) {
  vm()[5] = 0x5A;
  ASSERT_EQ(sys_call(4, Params().num(1).num(1)), Error::None);
  const std::string file = saves->get("FLAG01");
  ASSERT_EQ(file.size(), 4096u);
  EXPECT_EQ(uint8_t(file[5]), 0x5A);
  // Markers on both sides of each edge: the clear covers bytes 128 to 2175, and 127 and 2176 keep
  // their 9.
  vm()[127] = vm()[128] = vm()[2175] = vm()[2176] = 9;
  ASSERT_EQ(sys_call(4, Params().num(6)), Error::None);
  EXPECT_EQ(vm()[127], 9);
  EXPECT_EQ(vm()[128], 0);
  EXPECT_EQ(vm()[2175], 0);
  EXPECT_EQ(vm()[2176], 9);
  // Sub-function 3 ORs the flag bytes into the file.
  std::string flags(4096, '\0');
  flags[200] = 0x01;
  saves->put("FLAG02", flags);
  // Differs from the file's bit, so the expected 0x03 can come only from joining both; a plain
  // overwrite would leave 0x02.
  vm()[200] = 0x02;
  ASSERT_EQ(sys_call(4, Params().num(3).num(2)), Error::None);
  EXPECT_EQ(uint8_t(saves->get("FLAG02")[200]), 0x03);
}

TEST_F(BrennSystem, VariableLoadAppliesOnlyAWholeSpan) {
  // A short file leaves VM memory as it was.
  saves->put("FLAG03", std::string(3000, '\x11'));
  vm()[300] = 0x22;
  // The file holds byte 300 but ends before the span does, and nothing is applied, not even the
  // part that is there.
  EXPECT_EQ(sys_call(4, Params().num(2).num(3)), Error::IndeterminateSaveData);
  EXPECT_EQ(vm()[300], 0x22);
  // A missing file changes nothing, creates nothing and answers 0.
  EXPECT_EQ(sys_call(4, Params().num(2).num(4)), Error::None);
  EXPECT_EQ(vm()[300], 0x22);
  EXPECT_EQ(saves->names().count("FLAG04"), 0u);
  // A whole file: bytes 128.. are taken, 0..127 stay.
  saves->put("FLAG05", std::string(4096, '\x33'));
  vm()[100] = 0x44;
  ASSERT_EQ(sys_call(4, Params().num(2).num(5)), Error::None);
  EXPECT_EQ(vm()[100], 0x44);
  EXPECT_EQ(vm()[300], 0x33);
}

TEST_F(BrennSystem, HeapLoadAppliesOnlyAWholeSpan) {
  // 3200 bytes include the byte looked at, 3140, but not the whole span, so a partial load would
  // show.
  saves->put("FLAG08", std::string(3200, '\x11'));
  vm()[3140] = 0x22;
  EXPECT_EQ(util_call(3, Params().num(3)), Error::IndeterminateSaveData);
  EXPECT_EQ(vm()[3140], 0x22);
  saves->put("FLAG08", std::string(4096, '\x11'));
  ASSERT_EQ(util_call(3, Params().num(3)), Error::None);
  EXPECT_EQ(vm()[3140], 0x11);
  // Bytes 3131 and 3232 stay 0 although the file has 0x11 there, so the span lies within 3132 to
  // 3231.
  EXPECT_EQ(vm()[3131], 0);
  EXPECT_EQ(vm()[3232], 0);
}

}  // namespace
}  // namespace kz3::testing
