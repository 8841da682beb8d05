// vintalia/vintalia_test.cpp: vexa's and tavernoki's shared calls over a real
// VM memory image of vexa's layout and a recording engine.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "games/vintalia/vintalia.h"
#include "gfx/gfx_command.h"
#include "system/sys_fixture.h"

namespace kz3::testing {
namespace {

// Checks vintalia_dispatch by the commands it hands to the engine and the music level it keeps in
// `state`. These constants are entry numbers; parameter 0 then picks the sub-function within most
// of the entries tested. The usual path is `level` for a starting point, `call` for the step under
// test, then `only_command` and engine_command_payload to read the single command back. The
// command list grows from call to call, so a test clears it before the next `only_command`. Some
// tests change what the rig answers, to follow failing commands and missing parameters.
constexpr uint32_t kAudio = 0, kCursor = 1, kPalette = 3, kGraphics = 4, kColours = 6;

class VintaliaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.services = &rig.t;
    // The rig's own services keep the rig as their context; these reach
    // the test through `current`.
    current = this;
    rig.t.command = [](void*, const EngineCommand& c) {
      auto& self = *current;
      self.rig.commands.push_back(c);
      // Keeps command 35's block as it was when the command ran.
      if (c.number == EngineCommandKind::SetPalette) {
        const auto p = engine_command_payload<CmdSetPalette>(c);
        // A repeated block is 256 bytes, 64 entries of 4; a full one is 1,024 bytes, 256 entries.
        // Reading 1,024 from the short one would run past its end.
        self.palette_block.assign(p.bytes, p.bytes + (p.repeat ? 256 : 1024));
      }
      // The command is recorded before this answer is given, so a test that makes it an error
      // still sees what was sent.
      return self.command_answer;
    };
    rig.t.channel_active = [](void*, uint32_t ch) -> Result<uint8_t> {
      auto& self = *current;
      return static_cast<uint8_t>(ch == 0 && self.music_playing);
    };
    rig.t.colors = [](void*, uint32_t* a, uint32_t* b) {
      auto& self = *current;
      *a = self.colours[0];
      *b = self.colours[1];
      return Error::None;
    };
  }

  Error call(uint32_t entry, Params p) { return vintalia_dispatch(state, entry, p.p); }
  // Sets the music level through audio 5 and forgets its command.
  void level(uint32_t v) {
    ASSERT_EQ(call(kAudio, Params().num(5).num(v)), Error::None);
    rig.commands.clear();
  }
  EngineCommand only_command() {
    EXPECT_EQ(rig.commands.size(), 1u);
    return rig.commands.empty() ? EngineCommand{} : rig.commands.back();
  }

  SysRig rig{GameId::Vexa};
  VintaliaState state;
  Error command_answer = Error::None;
  bool music_playing = false;
  uint32_t colours[2] = {};
  std::vector<uint8_t> palette_block;
  static inline VintaliaTest* current = nullptr;
};

// A level maps to level * 156 - 5000: 30 gives 4680 - 5000 = -320 and 0 gives -5000. 31 is a case
// of its own, since the line would give -164 there and full level has to be 0. 32 is back on the
// line with -8.
TEST(VintaliaVolume, FullLevelIsZeroAndOthersFollowTheLine) {
  struct Case {
    uint32_t level;
    int32_t volume;
  };
  for (const Case& k : {Case{31, 0}, Case{30, -320}, Case{0, -5000}, Case{32, -8}, Case{10, -3440}})
    EXPECT_EQ(vintalia_volume(k.level), k.volume) << k.level;
}

TEST_F(VintaliaTest, MusicFadesFollowTheLevel) {
  struct Case {
    uint32_t from, sub, p2, p3;
    CmdVolumeChange sent;
    uint8_t level_after;
  };
  // A fade lasts 100 ms for each level crossed plus 50: 10 to 20 gives 1,050 ms and 0 to 30 gives
  // 3,050. Its volume is that of the new level. In `sent`, flag_a is the stop at the end and
  // flag_b the wait; parameter 1 is set to 99 below to show that it does not matter.
  const Case cases[] = {
      // Upwards never stops; downwards stops with p3; 7 does not wait, 4 does.
      {10, 7, 20, 1, {0, -1880, 1050, 1, 0, 0}, 20},
      {20, 7, 10, 1, {0, -3440, 1050, 1, 1, 0}, 10},
      {20, 4, 10, 0, {0, -3440, 1050, 1, 0, 1}, 10},
      // Only the low byte of p2 counts.
      {0, 4, 0x11E, 0, {0, 30 * 156 - 5000, 3050, 1, 0, 1}, 30},
  };
  for (const Case& k : cases) {
    level(k.from);
    ASSERT_EQ(call(kAudio, Params().num(k.sub).num(99).num(k.p2).num(k.p3)), Error::None);
    const EngineCommand c = only_command();
    EXPECT_EQ(c.number, EngineCommandKind::ChannelVolumeChange);
    const auto v = engine_command_payload<CmdVolumeChange>(c);
    EXPECT_EQ(v.channel, k.sent.channel);
    EXPECT_EQ(v.volume, k.sent.volume) << k.from << "->" << k.p2;
    EXPECT_EQ(v.duration, k.sent.duration);
    EXPECT_EQ(v.selector, k.sent.selector);
    EXPECT_EQ(v.flag_a, k.sent.flag_a) << "stop " << k.from << "->" << k.p2;
    EXPECT_EQ(v.flag_b, k.sent.flag_b);
    EXPECT_EQ(state.music_level, k.level_after);
    rig.commands.clear();
  }
}

// Nothing is sent even though parameter 3 asks for a stop: with no level to cross there is no fade
// to end. Sub-function 9 differs here and stops the channel.
TEST_F(VintaliaTest, FadeToTheCurrentLevelSendsNothing) {
  level(12);
  EXPECT_EQ(call(kAudio, Params().num(4).num(0).num(12).num(1)), Error::None);
  EXPECT_TRUE(rig.commands.empty());
}

// A failed fade leaves the stored level as it was. Otherwise `state` would hold 20 or 3 while the
// channel still plays at 12, and the next fade would get its duration and direction from the wrong
// start.
TEST_F(VintaliaTest, FailingFadeKeepsTheLevel) {
  level(12);
  command_answer = Error::InvalidAudioChannel;
  EXPECT_EQ(call(kAudio, Params().num(7).num(0).num(20).num(0)), Error::InvalidAudioChannel);
  EXPECT_EQ(state.music_level, 12);
  EXPECT_EQ(call(kAudio, Params().num(10).num(0).num(3)), Error::InvalidAudioChannel);
  EXPECT_EQ(state.music_level, 12);
}

TEST_F(VintaliaTest, FadeOutAtTheCurrentLevelStopsAtOnce) {
  level(14);
  ASSERT_EQ(call(kAudio, Params().num(9).num(14)), Error::None);
  const EngineCommand c = only_command();
  EXPECT_EQ(c.number, EngineCommandKind::StopChannel);
  EXPECT_EQ(engine_command_payload<CmdValue>(c).value, 0u);
  rig.commands.clear();
  // 10 takes the level from p2, stops at the end and does not wait.
  ASSERT_EQ(call(kAudio, Params().num(10).num(14).num(4)), Error::None);
  const auto v = engine_command_payload<CmdVolumeChange>(only_command());
  EXPECT_EQ(v.volume, 4 * 156 - 5000);
  EXPECT_EQ(v.duration, 1050u);
  EXPECT_EQ(v.flag_a, 1);
  EXPECT_EQ(v.flag_b, 0);
  EXPECT_EQ(state.music_level, 4);
}

// One call has three outcomes, chosen by channel 0's activity and the level. 10 to 31 crosses 21
// levels, so the fade takes 21 * 100 + 50 = 2,150 ms. It also stores 31, which is why the same
// call made again stops the music.
TEST_F(VintaliaTest, BackToFullVolume) {
  // Silent: nothing.
  level(10);
  EXPECT_EQ(call(kAudio, Params().num(18)), Error::None);
  EXPECT_TRUE(rig.commands.empty());
  EXPECT_EQ(state.music_level, 10);
  // Playing at 10: a fade to 0 dB over 2,150 ms, not stopping.
  music_playing = true;
  ASSERT_EQ(call(kAudio, Params().num(18)), Error::None);
  const auto v = engine_command_payload<CmdVolumeChange>(only_command());
  EXPECT_EQ(v.channel, 0u);
  EXPECT_EQ(v.volume, 0);
  EXPECT_EQ(v.duration, 2150u);
  EXPECT_EQ(v.selector, 1);
  EXPECT_EQ(v.flag_a, 0);
  EXPECT_EQ(v.flag_b, 0);
  EXPECT_EQ(state.music_level, 31);
  rig.commands.clear();
  // Playing at 31: the music stops.
  ASSERT_EQ(call(kAudio, Params().num(18)), Error::None);
  const EngineCommand c = only_command();
  EXPECT_EQ(c.number, EngineCommandKind::StopChannel);
  EXPECT_EQ(engine_command_payload<CmdValue>(c).value, 0u);
}

TEST_F(VintaliaTest, MissingParametersAreReportedAndReadAsZero) {
  // 5 without p1: the level and the volume become silent.
  ASSERT_EQ(call(kAudio, Params().num(5)), Error::None);
  ASSERT_EQ(rig.missing.size(), 1u);
  EXPECT_EQ(rig.missing[0], std::make_pair(std::string("vintalia_audio"), 1u));
  const EngineCommand c = only_command();
  EXPECT_EQ(c.number, EngineCommandKind::ChannelVolume);
  EXPECT_EQ(engine_command_payload<CmdVolume>(c).channel, 0u);
  EXPECT_EQ(engine_command_payload<CmdVolume>(c).volume, -5000);
  EXPECT_EQ(state.music_level, 0);
  rig.missing.clear();
  rig.commands.clear();

  // audio 0 without parameters: index 0 reported, then the string fails.
  EXPECT_NE(call(kAudio, Params()), Error::None);
  // The missing parameter 0 reads as 0 and so picks sub-function 0. A single entry here shows that
  // the string's failure is not reported as a second missing parameter.
  ASSERT_EQ(rig.missing.size(), 1u);
  EXPECT_EQ(rig.missing[0], std::make_pair(std::string("vintalia_audio"), 0u));
  EXPECT_TRUE(rig.commands.empty());
  rig.missing.clear();

  // A report that answers a code ends the call.
  rig.missing_answer = Error::ExitRequested;
  EXPECT_EQ(call(kCursor, Params().num(3)), Error::ExitRequested);
  EXPECT_TRUE(rig.commands.empty());
}

// The low twelve bits of a colour are green, red and blue, four bits each, widened by 17: 0x1080
// loses its top digit, leaving red 8 * 17 = 136. Palette bytes are in the order blue, green, red,
// zero. In sub-function 0 a colour left out means the VM's own palette and is not reported as
// missing.
TEST_F(VintaliaTest, PaletteColoursAndFades) {
  // 0x0F0 is pure red: 64 entries {B 0, G 0, R 255, 0} repeated by the executor.
  ASSERT_EQ(call(kPalette, Params().num(0).num(0x0F0)), Error::None);
  auto set = engine_command_payload<CmdSetPalette>(only_command());
  EXPECT_EQ(set.repeat, 1);
  EXPECT_EQ(set.first, 0u);
  EXPECT_EQ(set.count, 256u);
  ASSERT_EQ(palette_block.size(), 256u);
  for (size_t i = 0; i < 256; i += 4) {
    EXPECT_EQ(palette_block[i], 0);
    EXPECT_EQ(palette_block[i + 1], 0);
    EXPECT_EQ(palette_block[i + 2], 255);
    EXPECT_EQ(palette_block[i + 3], 0);
  }
  rig.commands.clear();

  // Without p1: the VM palette as it stands.
  const uint8_t* vm_palette = rig.image.data() + 0x802000;
  ASSERT_EQ(call(kPalette, Params().num(0)), Error::None);
  set = engine_command_payload<CmdSetPalette>(only_command());
  // Comparing addresses shows that the command points at the palette in VM memory, not at a copy.
  EXPECT_EQ(set.bytes, vm_palette);
  EXPECT_EQ(set.repeat, 0);
  rig.commands.clear();

  struct Fade {
    uint32_t colour;
    uint8_t r, g, b;
  };
  for (const Fade& f : {Fade{0xF00, 0, 255, 0}, Fade{0x00F, 0, 0, 255}, Fade{0xFFF, 255, 255, 255},
                        Fade{0x1080, 136, 0, 0}}) {
    ASSERT_EQ(call(kPalette, Params().num(1).num(f.colour)), Error::None);
    const EngineCommand c = only_command();
    EXPECT_EQ(c.number, EngineCommandKind::FadePaletteColour);
    const auto k = engine_command_payload<CmdFadeColour>(c);
    EXPECT_EQ(k.duration, 240u);
    EXPECT_EQ(k.count, 256u);
    EXPECT_EQ(k.r, f.r) << std::hex << f.colour;
    EXPECT_EQ(k.g, f.g) << std::hex << f.colour;
    EXPECT_EQ(k.b, f.b) << std::hex << f.colour;
    rig.commands.clear();
  }

  // The crossfade counts only p1's low four bits.
  ASSERT_EQ(call(kPalette, Params().num(2).num(0x13)), Error::None);
  const EngineCommand c = only_command();
  EXPECT_EQ(c.number, EngineCommandKind::FadePalette);
  const auto fade = engine_command_payload<CmdFadePalette>(c);
  EXPECT_EQ(fade.bytes, vm_palette);
  EXPECT_EQ(fade.first, 0u);
  EXPECT_EQ(fade.count, 256u);
  // 0x13 counts as 3, and 3 * 240 ms is 720.
  EXPECT_EQ(fade.duration, 720u);
  EXPECT_TRUE(rig.missing.empty());
}

TEST_F(VintaliaTest, PaletteRefusesAnImageWithoutTheVmPalette) {
  // The palette takes 256 * 4 = 1,024 bytes, so an image ending 1,000 bytes into it is 24 short.
  // Just the recorded size changes; the buffer stays whole.
  rig.memory.size = 0x802000 + 1000;
  EXPECT_EQ(call(kPalette, Params().num(1)), Error::OutOfBounds);
  EXPECT_TRUE(rig.commands.empty());
}

TEST_F(VintaliaTest, UnimplementedSubFunctionsRaiseTheirCatalogueEntry) {
  struct Case {
    uint32_t entry, sub;
    uint8_t catalogue;
  };
  // The catalogue number is the entry plus 6, from audio's 6 to graphics' 10. It travels in byte
  // 15 of the runtime record, while `value` holds the sub-function asked for.
  const Case cases[] = {{kAudio, 1, 6}, {kAudio, 19, 6}, {kCursor, 7, 7}, {2, 7, 8},
                        {kPalette, 5, 9}, {kGraphics, 7, 10}, {kGraphics, 21, 10}};
  for (const Case& k : cases) {
    rig.diagnostics.clear();
    EXPECT_EQ(call(k.entry, Params().num(k.sub)), Error::ExitRequested);
    ASSERT_EQ(rig.diagnostics.size(), 1u);
    const VmDiagnostic& d = rig.diagnostics[0];
    EXPECT_EQ(d.kind, static_cast<uint8_t>(DiagnosticKind::runtime));
    EXPECT_EQ(d.runtime_record[15], k.catalogue);
    EXPECT_EQ(d.value, k.sub);
  }
  EXPECT_TRUE(rig.commands.empty());
  // A report that gives no code still fails the call.
  rig.vm->services.text_command_execute = [](void*, GameVmState&, const HostRequest&) {
    return Error::None;
  };
  EXPECT_EQ(call(kGraphics, Params().num(7)), Error::FatalExitReturned);
}

TEST_F(VintaliaTest, GraphicsHandsItsCallToTheSharedOperations) {
  // 20 is the progressive copy; 0 without parameters is the plain copy.
  ASSERT_EQ(call(kGraphics, Params().num(20).num(0).num(0).num(8).num(8).num(1).num(0).num(0).num(0)),
            Error::None);
  ASSERT_FALSE(rig.commands.empty());
  EXPECT_EQ(rig.commands.back().number, EngineCommandKind::ProgressiveCopy);
  rig.commands.clear();
  rig.missing.clear();
  // Parameter 0 reads as 0, the plain copy, and the call still succeeds and sends its command with
  // the others missing too.
  EXPECT_EQ(call(kGraphics, Params()), Error::None);
  ASSERT_FALSE(rig.missing.empty());
  EXPECT_EQ(rig.missing[0], std::make_pair(std::string("vintalia_graphics"), 0u));
  ASSERT_FALSE(rig.commands.empty());
  EXPECT_EQ(rig.commands.back().number, EngineCommandKind::Copy);
}

TEST_F(VintaliaTest, CursorCommands) {
  ASSERT_EQ(call(kCursor, Params().num(4).num(3)), Error::None);
  auto c = only_command();
  EXPECT_EQ(c.number, EngineCommandKind::LoadCursor);
  EXPECT_EQ(engine_command_payload<CmdPair>(c).a, 6u);
  EXPECT_EQ(engine_command_payload<CmdPair>(c).b, 2u);
  rig.commands.clear();
  ASSERT_EQ(call(kCursor, Params().num(3).num(100).num(200)), Error::None);
  c = only_command();
  EXPECT_EQ(c.number, EngineCommandKind::WarpPointer);
  EXPECT_EQ(engine_command_payload<CmdPair>(c).a, 100u);
  EXPECT_EQ(engine_command_payload<CmdPair>(c).b, 200u);
}

// The first colour goes four bits up: 3 becomes 0x30. 18 is 0x12, and the result 0x32 shows that
// its bit 4 does not add to the first colour, as a plain sum would give 0x42. The variable is at
// byte 4404, read once directly and once through the rig.
TEST_F(VintaliaTest, TextColoursPackIntoVar32Of18) {
  colours[0] = 3;
  colours[1] = 18;
  ASSERT_EQ(call(kColours, Params()), Error::None);
  uint32_t v = 0;
  std::memcpy(&v, rig.image.data() + 4404, 4);
  EXPECT_EQ(v, 0x32u);
  EXPECT_EQ(rig.var32(18), 0x32u);
}

// Entries run from 0 to 6, so 7 is the first one refused. The second state has no services set,
// and is refused even for entry 0, which otherwise exists.
TEST_F(VintaliaTest, UnknownEntryAndUnwiredStateAreRefused) {
  EXPECT_EQ(call(7, Params().num(0)), Error::InvalidDriverSlot);
  VintaliaState empty;
  Params p;
  EXPECT_EQ(vintalia_dispatch(empty, 0, p.p), Error::IncompatibleDriverState);
}

// An entry is found by the name at a game's system position, not by the position itself: vexa's 2
// leads to entry 1, tavernoki's 3 to entry 2, and 5 leads to audio in both. A name that is not
// known gives -1, which is no entry.
TEST(VintaliaEntries, TheGamesSlotNamesReachTheirEntries) {
  struct Case {
    GameId game;
    uint32_t system;
    int entry;
  };
  const Case cases[] = {{GameId::Vexa, 2, 1},      {GameId::Vexa, 5, 0},      {GameId::Vexa, 9, 3},
                        {GameId::Vexa, 14, 5},     {GameId::Tavernoki, 3, 2}, {GameId::Tavernoki, 10, 4},
                        {GameId::Tavernoki, 5, 0}};
  for (const Case& k : cases) {
    const GameDescriptor* row = game_descriptor(k.game);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->system_names, nullptr);
    EXPECT_EQ(vintalia_entry_for_name(row->system_names[k.system]), k.entry)
        << row->system_names[k.system];
  }
  EXPECT_EQ(vintalia_entry_for_name("vintalia_get_text_colors"), 6);
  EXPECT_EQ(vintalia_entry_for_name("sys_wait"), -1);
}

}  // namespace
}  // namespace kz3::testing
