// pallowen/stmt_test.cpp: the statement set: colours, palettes, surface copies,
// animation files and slots, sound, waits and the statement numbering.
#include <gtest/gtest.h>

#include "pallowen/pallowen_fixture.h"

namespace kz3::testing {
namespace {

// Runs single statements by number through pallowen_exec_statement and checks their effect on the
// VM palette, the shown palette, the engine commands and the clock. Results are read back with
// vm_entry, with of_type, which picks engine commands by kind, or from the recorded driver
// commands. Colour numbers in statements 54 and 62 are shifted by 10 to reach the palette entry.
class StmtTest : public PallowenTest {
 public:
  Error stmt(uint8_t kind, Params p) { return pallowen_exec_statement(d, kind, p.p); }
  std::vector<uint8_t> vm_entry(uint32_t e) {
    return std::vector<uint8_t>(&vm(0x802000 + 4 * e), &vm(0x802000 + 4 * e) + 4);
  }
  std::vector<EngineCommand> of_type(EngineCommandKind k) const {
    std::vector<EngineCommand> out;
    for (const auto& c : sys->commands)
      if (c.number == k) out.push_back(c);
    return out;
  }
};

TEST_F(StmtTest, KindsOutsideTheSetAreRefused) {
  EXPECT_EQ(stmt(47, {}), Error::InvalidPallowenStatement);
  EXPECT_EQ(stmt(72, {}), Error::InvalidPallowenStatement);
}

TEST_F(StmtTest, SetColorWritesTheVmPaletteOnly) {
  ASSERT_EQ(stmt(62, Params().num(20).num(1).num(2).num(3)), Error::None);
  // Colour 20 is entry 20 + 10 = 30, which the statement leaves alone; colour 245 reaches the last
  // entry, 255.
  EXPECT_EQ(vm_entry(30), (std::vector<uint8_t>{0, 0, 0, 0}));
  ASSERT_EQ(stmt(62, Params().num(245).num(1).num(2).num(3)), Error::None);
  EXPECT_EQ(vm_entry(255), (std::vector<uint8_t>{3, 2, 1, 1}));  // blue, green, red, 1
  EXPECT_TRUE(sys->missing.empty());
}

TEST_F(StmtTest, TextColourWord) {
  ASSERT_EQ(stmt(54, Params().num(0x0102)), Error::None);
  const auto c = of_type(EngineCommandKind::TextColours);
  ASSERT_EQ(c.size(), 1u);
  // The high byte 1 becomes colour 11 and the low byte 2 becomes 12, while the variable keeps the
  // unshifted word.
  EXPECT_EQ(engine_command_field(c[0], 0), 11u);
  EXPECT_EQ(engine_command_field(c[0], 1), 12u);
  EXPECT_EQ(vm_sysvar_read(sys->memory, SysVar::BgColor).value, 0x0102);
}

TEST_F(StmtTest, ShowHideLeavesTheInterfaceEntries) {
  // Every entry starts at 7, so a 7 left afterwards marks one that was skipped. Entry 12 is
  // skipped only while variable 69 is 1; entry 30 is skipped either way.
  for (int e = 0; e < 256; ++e) gfx.palette.entries[e] = {7, 7, 7, 255};
  set_sysvar(69, 1);
  ASSERT_EQ(stmt(63, Params().num(100).num(110).num(120)), Error::None);
  EXPECT_EQ(gfx.palette.entries[12].r, 7);
  EXPECT_EQ(gfx.palette.entries[30].r, 7);
  EXPECT_EQ(gfx.palette.entries[42].r, 100);
  EXPECT_EQ(gfx.palette.entries[245].b, 120);
  set_sysvar(69, 0);
  ASSERT_EQ(stmt(63, Params().num(100).num(110).num(120)), Error::None);
  EXPECT_EQ(gfx.palette.entries[12].g, 110);
  EXPECT_EQ(gfx.palette.entries[30].r, 7);
}

TEST_F(StmtTest, CrossfadeStepsFromBlackToWhite) {
  record_commands();
  for (int e = 0; e < 256; ++e) gfx.palette.entries[e] = {0, 0, 0, 255};
  set_sysvar(19, 1);
  sys->held = {6};  // Shift does not cut it short while variable 19 is set
  ASSERT_EQ(stmt(65, Params().num(255).num(255).num(255)), Error::None);
  // Going from 0 to 255 takes 256 frames and as many palette shows.
  EXPECT_EQ(sys->frames(), 256u);
  EXPECT_EQ(gfx.palette.entries[100].r, 255);
  EXPECT_EQ(gfx.palette.entries[28].r, 0);  // 26..31 are not concerned
  size_t shown = 0;
  for (const auto& c : commands) shown += c.type == PallowenCommandType::PaletteShow;
  EXPECT_EQ(shown, 256u);

  // With variable 19 at 0 Shift finishes at once.
  for (int e = 0; e < 256; ++e) gfx.palette.entries[e] = {0, 0, 0, 255};
  set_sysvar(19, 0);
  sys->requests.clear();
  ASSERT_EQ(stmt(65, Params().num(255).num(255).num(255)), Error::None);
  EXPECT_EQ(sys->frames(), 1u);
  EXPECT_EQ(gfx.palette.entries[100].r, 255);
}

TEST_F(StmtTest, SurfaceCopiesInCells) {
  ASSERT_EQ(stmt(59, Params().num(3).num(10).num(3).num(10).num(1).num(4).num(20).num(2)), Error::None);
  ASSERT_EQ(stmt(60, Params().num(0).num(0).num(1).num(9).num(1).num(0).num(0).num(2)), Error::None);
  const auto c = engine_copies();
  ASSERT_EQ(c.size(), 2u);
  // Corners are inclusive and x counts cells of 8 pixels: 3 to 3 gives x 24 and width 8, and rows
  // 10 to 10 give height 1. Statement 60 gets width (1 - 0 + 1) * 8 = 16 and height 10.
  EXPECT_EQ(c[0], (std::vector<int32_t>{2, 24, 10, 8, 1, 1, 32, 20, 2}));
  EXPECT_EQ(c[1], (std::vector<int32_t>{3, 0, 0, 16, 10, 1, 0, 0, 2}));
  // A destination of 24 or more is refused before anything is drawn.
  EXPECT_EQ(stmt(59, Params().num(0).num(0).num(0).num(0).num(1).num(0).num(0).num(24)),
            Error::InvalidSurface);
  EXPECT_EQ(engine_copies().size(), 2u);
}

TEST_F(StmtTest, AnimationFilesAndSlots) {
  record_commands();
  // The service lambdas capture nothing, so what they share with the test is static. The list is
  // cleared because it would survive a repeated run in the same process.
  static std::vector<std::string> released;
  released.clear();
  static const uint8_t data[4] = {1, 2, 3, 4};
  sys->vm->services.open_file = [](void*, uint32_t mode, std::string_view name, LoadedFile* out) {
    EXPECT_EQ(mode, 1u);
    out->found = name == "x";
    out->bytes = data;
    out->size = 4;
    out->name = name;
    return Error::None;
  };
  sys->vm->services.release_file = [](void*, LoadedFile& f) {
    released.emplace_back(f.name);
    return Error::None;
  };
  ASSERT_EQ(stmt(66, Params().str("x").num(1)), Error::None);
  // File number 1 lands one stride of 0xB0000 into the file area, and loading it sends one command
  // for each of its slots, 10 to 19.
  const uint64_t at = sys->memory.layout->file_data_offset + 0xB0000;
  EXPECT_EQ(vm(at + 3), 4);
  EXPECT_EQ(released, std::vector<std::string>{"x"});  // the record is not kept
  ASSERT_EQ(commands.size(), 10u);
  for (uint32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(commands[i].sub, 2);
    EXPECT_EQ(commands[i].slot, 10 + i);
  }
  commands.clear();
  ASSERT_EQ(stmt(66, Params().num(17).num(3)), Error::None);
  ASSERT_EQ(stmt(66, Params().num(16).num(3).num(2)), Error::None);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].sub, 1);
  // Number 3 means slot 10 + 3 = 13. The address checked below is an offset inside the file area,
  // not a position in memory.
  EXPECT_EQ(commands[0].slot, 13u);
  EXPECT_EQ(commands[1].sub, 0);
  EXPECT_EQ(commands[1].second, 2u);
  EXPECT_EQ(commands[1].address, 0xB0000u);

  EXPECT_EQ(stmt(66, Params().str("missing")), Error::FatalCallbackReturned);
  EXPECT_EQ(stmt(66, {}), Error::FatalCallbackReturned);
  EXPECT_EQ(stmt(66, Params().num(5)), Error::FatalCallbackReturned);
  // In order: a file that is not found, no parameters, and a function number that is not known.
  EXPECT_EQ(diags, (std::vector<uint16_t>{248, 249, 250}));
}

TEST_F(StmtTest, AudioFunctions) {
  record_commands();
  d.music_offset = -300;
  ASSERT_EQ(stmt(70, Params().num(3).num(2)), Error::None);
  ASSERT_EQ(stmt(70, Params().num(5).num(100)), Error::None);
  ASSERT_EQ(stmt(70, Params().num(5)), Error::None);
  const auto fade = of_type(EngineCommandKind::ChannelVolumeChange);
  ASSERT_EQ(fade.size(), 1u);
  EXPECT_EQ(engine_command_field(fade[0], 2), 4500u);
  // The fade target is -5000 without the music offset. Function 5 adds it: 100 gives 0 - 300 =
  // -300, and no value gives -5000 - 300 = -5300.
  EXPECT_EQ(static_cast<int32_t>(engine_command_field(fade[0], 1)), -5000);
  const auto vol = of_type(EngineCommandKind::ChannelVolume);
  ASSERT_EQ(vol.size(), 2u);
  EXPECT_EQ(static_cast<int32_t>(engine_command_field(vol[0], 1)), -300);
  EXPECT_EQ(static_cast<int32_t>(engine_command_field(vol[1], 1)), -5300);
  EXPECT_EQ(stmt(70, Params().num(2)), Error::FatalCallbackReturned);
  EXPECT_EQ(diags, std::vector<uint16_t>{251});

  ASSERT_EQ(stmt(67, Params().str("bgm01.wav")), Error::None);
  ASSERT_EQ(stmt(70, Params().num(0)), Error::None);
  const auto music = of_type(EngineCommandKind::PlayMusic);
  ASSERT_EQ(music.size(), 1u);
  // 9 matches the length of the name bgm01.wav.
  EXPECT_EQ(engine_command_word(music[0], 1), 9u);
}

TEST_F(StmtTest, ClickWaitWithCtrlTakesOneFrameAndTheSkipDelay) {
  sys->held = {7};
  ASSERT_EQ(stmt(55, Params().num(0)), Error::None);
  EXPECT_EQ(sys->frames(), 1u);
  EXPECT_EQ(sys->clock, 1000u + 16u);
}

TEST_F(StmtTest, TimedWaitEndsWithTheTime) {
  ASSERT_EQ(stmt(55, Params().num(5)), Error::None);
  EXPECT_EQ(sys->clock, 1050u);
  // The unit is 10 ms, so 5 waits 50 ms: six frames of 8 ms make 48, and the seventh sleeps only
  // the last 2.
  EXPECT_EQ(sys->frames(), 7u);  // 8 ms steps over 50 ms
}

}  // namespace
}  // namespace kz3::testing
