// vexa's Util bodies over the recording engine: the clock and cursor-rest
// results in VM variables, the paced waits, the requests the effect calls
// build and the music commands. Parameter 0 is the Util number.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "files/file.h"
#include "support/file_tree.h"
#include "vexa/vexa_fixture.h"

namespace kz3::testing {
namespace {

// Drives vexa's Util calls through `sub` or vexa_dispatch and judges them by what they leave
// behind: VM variables, the rig's clock and frame count, recorded commands and requests. A test
// sets the clock or a hook first, makes the call, then reads those records. VexaSceneTest adds
// animation slots and loads that succeed with nothing in them; VexaDreamTest adds an executable in
// a temporary folder and glyph hooks. `kinds` cuts recorded commands down to their kinds, so that
// a test can compare their order without the payloads.
std::vector<EngineCommandKind> kinds(const std::vector<EngineCommand>& cs) {
  std::vector<EngineCommandKind> out;
  for (const auto& c : cs) out.push_back(c.number);
  return out;
}

TEST_F(VexaSystemTest, GetTimeSplitsTheTimeSinceTheReset) {
  rig.clock = 5000;
  ASSERT_EQ(sub(12, Params().num(14).num(0)), Error::None);
  rig.clock = 5000 + 3723500;
  ASSERT_EQ(sub(12, Params().num(14).num(1)), Error::None);
  EXPECT_EQ(vm(4242)[0], 1);
  EXPECT_EQ(vm(4252)[0], 2);
  EXPECT_EQ(vm(4264)[0], 3);
  // Across the clock's wrap.
  d.time_base = 0xFFFFFF00u;
  // The base lies 256 ms before the wrap, so the clock now reads less than the base. Unsigned
  // subtraction still gives the right span: 1 minute in variable 12 and 1 second in variable 18.
  rig.clock = 61000 - 0x100;  // 61,000 ms after the base
  ASSERT_EQ(sub(12, Params().num(14).num(1)), Error::None);
  EXPECT_EQ(rig.var16(12), 1);
  EXPECT_EQ(rig.var16(18), 1);
}

TEST_F(VexaSystemTest, CheckCursorAnswersOnceTheCursorRested) {
  static int32_t cursor_x = 10;
  cursor_x = 10;
  rig.t.mouse_position = [](void*, int32_t* x, int32_t* y) {
    *x = cursor_x;
    *y = 5;
    return Error::None;
  };
  rig.clock = 1000;
  ASSERT_EQ(sub(13, Params().num(15).num(0).num(500)), Error::None);
  struct Step {
    uint32_t clock;
    int32_t x;
    uint16_t rested;
  };
  const Step steps[] = {
      {1200, 10, 0},  // before the interval
      {1500, 11, 0},  // moved: the rest starts again at 1500
      {1900, 11, 0},
      {2000, 11, 1},
  };
  // The steps share one running rest and must stay in this order. At 1500 the 500 ms are over, but
  // x went from 10 to 11, so counting restarts; 1900 is 400 ms into the new rest, and 2000 is
  // exactly 500, which already counts.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.clock);
    rig.clock = s.clock;
    cursor_x = s.x;
    // A leftover 7 in variable 18 tells a written 0 from a variable left untouched.
    vm(4264)[0] = 7;
    ASSERT_EQ(sub(13, Params().num(15).num(1)), Error::None);
    EXPECT_EQ(rig.var16(18), s.rested);
  }
}

TEST_F(VexaSystemTest, DelayRunsFramesForFifteenMillisecondsEach) {
  rig.clock = 1000;
  ASSERT_EQ(sub(14, Params().num(16).num(0)), Error::None);
  EXPECT_EQ(rig.frames(), 0u);
  ASSERT_EQ(sub(14, Params().num(16).num(4)), Error::None);
  EXPECT_EQ(rig.frames(), 4u);
  EXPECT_EQ(rig.clock, 1060u);
  // A target past the clock's range returns at once.
  rig.clock = 0xFFFFFF00u;
  // 100 frames need 1,500 ms, but the clock is 256 ms short of its wrap; the count stays at the 4
  // frames run before.
  ASSERT_EQ(sub(14, Params().num(16).num(100)), Error::None);
  EXPECT_EQ(rig.frames(), 4u);
}

TEST_F(VexaSystemTest, WaitUntil2PacesSixteenMillisecondFrames) {
  rig.clock = 1000;
  ASSERT_EQ(sub(28, Params().num(212).num(900)), Error::None);
  EXPECT_EQ(rig.frames(), 0u);
  // The frames end at 1016, 1032 and 1048. 1032 is still short of 1040, so a third frame runs and
  // the wait overshoots by 8 ms; a target already passed, as 900 above, runs no frame.
  ASSERT_EQ(sub(28, Params().num(212).num(1040)), Error::None);
  EXPECT_EQ(rig.frames(), 3u);
  EXPECT_EQ(rig.clock, 1048u);
}

TEST_F(VexaSystemTest, EffectCallsBuildTheirRequests) {
  struct Case {
    const char* what;
    uint32_t sub;
    Params p;
    VexaKind kind;
    GfxRect rect;
    uint32_t slot;
    int32_t source;
  };
  // For the fades of Util 10 the first four numbers are inclusive bounds, with columns of 8
  // pixels: columns 1 to 3 give x 8 and width 3 * 8 = 24, rows 2 to 9 give y 2 and height 8. The
  // next number is the slot, then 0 picks right and 1 down. Source -1 means none.
  const Case cases[] = {
      {"blink", 6, Params().num(5), VexaKind::BlinkFade, {64, 0, 512, 288}, 0, -1},
      {"fade right, no source", 9, Params().num(10).num(1).num(2).num(3).num(9).num(4).num(0),
       VexaKind::FadeRight, {8, 2, 24, 8}, 4, -1},
      {"fade down from slot 2", 9,
       Params().num(10).num(1).num(2).num(3).num(9).num(4).num(1).num(7), VexaKind::FadeDown,
       {8, 2, 24, 8}, 4, 2},
      {"fade progressive", 19, Params().num(21).num(3), VexaKind::FadeProgressive,
       {64, 0, 512, 288}, 3, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    requests.clear();
    Params p = k.p;
    ASSERT_EQ(vexa_dispatch(d, k.sub, p.p), Error::None);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, uint8_t(k.kind));
    EXPECT_EQ(requests[0].rect.x, k.rect.x);
    EXPECT_EQ(requests[0].rect.y, k.rect.y);
    EXPECT_EQ(requests[0].rect.w, k.rect.w);
    EXPECT_EQ(requests[0].rect.h, k.rect.h);
    EXPECT_EQ(requests[0].slot, k.slot);
    EXPECT_EQ(requests[0].source, k.source);
  }
  // A missing source parameter is no source, without a report.
  EXPECT_TRUE(rig.missing.empty());
}

TEST_F(VexaSystemTest, BgmPlayRestoresFullVolumeOnlyInMusicMode) {
  std::memcpy(vm(0), "START.MES", 10);
  Params first = Params().num(201).str("BGM01");  // the command points into it
  // Called directly, not through `sub`: that takes the parameters by value, and the command's text
  // pointer would outlive the copy before it is read below.
  ASSERT_EQ(vexa_dispatch(d, 23, first.p), Error::None);
  EXPECT_EQ(kinds(rig.commands), (std::vector<EngineCommandKind>{EngineCommandKind::PlayMusic}));
  const auto play = engine_command_payload<CmdText>(rig.commands[0]);
  EXPECT_EQ(std::string(play.text, play.len), "BGM01");
  EXPECT_EQ(play.value, 0u);

  rig.commands.clear();
  std::memcpy(vm(0), "MUSICMODE.MES", 14);
  ASSERT_EQ(sub(23, Params().num(201).str("BGM02")), Error::None);
  EXPECT_EQ(kinds(rig.commands), (std::vector<EngineCommandKind>{
                                     EngineCommandKind::ChannelVolume, EngineCommandKind::PlayMusic}));
  const auto volume = engine_command_payload<CmdVolume>(rig.commands[0]);
  EXPECT_EQ(volume.channel, 0u);
  EXPECT_EQ(volume.volume, 0);

  // With no NUL left in VM memory the name at its start has no end. This wipes the variables too,
  // so it has to come last.
  std::memset(vm(0), 'x', rig.memory.size);
  EXPECT_EQ(sub(23, Params().num(201).str("BGM03")), Error::UnterminatedString);
}

TEST_F(VexaSystemTest, TicksAndChannelQueriesLandInTheirVariables) {
  rig.clock = 0x12345678;
  ASSERT_EQ(sub(26, Params().num(210)), Error::None);
  EXPECT_EQ(rig.var32(16), 0x12345678u);
  static uint32_t asked = 99;
  rig.t.channel_active = [](void*, uint32_t ch) -> Result<uint8_t> {
    asked = ch;
    return uint8_t(1);
  };
  ASSERT_EQ(sub(25, Params().num(203)), Error::None);
  EXPECT_EQ(asked, 1u);
  EXPECT_EQ(rig.var16(18), 1);
  // Byte 4384 is the start of 32-bit variable 13; the 5 makes sure the zero checked below was
  // written by the call.
  vm(4384)[0] = 5;
  ASSERT_EQ(sub(29, Params().num(214)), Error::None);
  EXPECT_EQ(rig.var32(13), 0u);
}

}  // namespace
}  // namespace kz3::testing

namespace kz3::testing {
namespace {

TEST_F(VexaSystemTest, WaitUntilNeedsBothProceduresAndPacesItsFrames) {
  static const uint8_t kCode[] = {0};
  rig.vm->procedures.entries[110].code = kCode;
  rig.vm->procedures.entries[110].length = 1;
  rig.clock = 1000;
  // Only procedure 110 has code so far. The wait is refused with a report before any frame, though
  // the clock is a full second short of 2000; since that report answers None, the call itself
  // supplies the error.
  EXPECT_EQ(sub(27, Params().num(211).num(2000)), Error::FatalCallbackReturned);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].report.kind, kVexaDiagWaitUntil);
  EXPECT_EQ(rig.frames(), 0u);

  rig.vm->procedures.entries[111].code = kCode;
  rig.vm->procedures.entries[111].length = 1;
  // No button: paced frames until the tick; the first frame runs even when
  // the tick has passed.
  ASSERT_EQ(sub(27, Params().num(211).num(500)), Error::None);
  EXPECT_EQ(rig.frames(), 1u);
  EXPECT_EQ(rig.clock, 1016u);
  ASSERT_EQ(sub(27, Params().num(211).num(1040)), Error::None);
  EXPECT_EQ(rig.frames(), 3u);
  EXPECT_EQ(rig.clock, 1048u);
}

}  // namespace
}  // namespace kz3::testing

namespace kz3::testing {
namespace {

// Sets up an animation context for the save and restore calls. The base SetUp has already given
// the driver the address of `state`, so services added here reach it. The load hooks answer
// success with an empty file, which lets a restore run to its end without files on disk.
class VexaSceneTest : public VexaSystemTest {
 protected:
  void SetUp() override {
    VexaSystemTest::SetUp();
    anim.layout.slot_limit = 100;
    services.anim = &anim;
    state.services = &services;
    // Both loads find nothing: the image warns, the data file is reported.
    rig.t.asset_load = [](void*, std::string_view, LoadedFile* f) {
      *f = LoadedFile{};
      return Error::None;
    };
    rig.t.cg_load = [](void*, const LoadedFile&, CgImage**) { return Error::None; };
    rig.t.asset_release = [](void*, CgImage*) { return Error::None; };
    rig.vm->services.open_file = [](void*, uint32_t, std::string_view, LoadedFile* f) {
      *f = LoadedFile{};
      return Error::None;
    };
  }
  AnimContext anim;
  VexaServices services;
};

TEST_F(VexaSceneTest, RestoreNeedsBothKeptNames) {
  EXPECT_EQ(sub(16, Params().num(18)), Error::FatalCallbackReturned);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].report.kind, kVexaDiagRestore);

  const char image[] = "BG01.GP8\0junk";
  // The view covers 13 bytes, an embedded NUL and `junk` included. The kept name stops after the 8
  // bytes before that NUL and ends in one of its own.
  state.last_image = std::string_view(image, sizeof image - 1);
  ASSERT_EQ(sub(15, Params().num(17)), Error::None);
  EXPECT_EQ(d.saved_image.text(), "BG01.GP8");
  EXPECT_EQ(d.saved_image.data()[8], 0);
  EXPECT_TRUE(d.saved_data.empty());
  EXPECT_EQ(sub(16, Params().num(18)), Error::FatalCallbackReturned);
  EXPECT_TRUE(rig.commands.empty());
}

TEST_F(VexaSceneTest, RestoreRestartsTheSlotsThatRan) {
  anim.slots[0].state = AnimSlotState::Running;
  anim.slots[3].state = AnimSlotState::Running;
  anim.slots[12].state = AnimSlotState::Running;  // past the ten kept
  ASSERT_EQ(sub(17, Params().num(19)), Error::None);
  EXPECT_EQ(rig.var16(18), 1);
  state.last_image = "BG01.GP8";
  state.last_data = "ANIM.DAT";
  ASSERT_EQ(sub(15, Params().num(17)), Error::None);
  rig.commands.clear();
  ASSERT_EQ(sub(16, Params().num(18)), Error::None);
  std::vector<std::pair<EngineCommandKind, uint32_t>> got;
  // The image that is not found leaves a warning among the commands; it is skipped so that the
  // list holds the stream and slot starts alone. Slots come in rising order, StartStream before
  // StartSlot, and slot 12 is absent.
  for (const auto& c : rig.commands)
    if (c.number != EngineCommandKind::SystemWarning)
      got.push_back({c.number, sys_command_field(c, 0)});
  const std::vector<std::pair<EngineCommandKind, uint32_t>> want = {
      {EngineCommandKind::StartStream, 0}, {EngineCommandKind::StartSlot, 0},
      {EngineCommandKind::StartStream, 3}, {EngineCommandKind::StartSlot, 3}};
  EXPECT_EQ(got, want);
  // The kept names survive a restore.
  ASSERT_EQ(sub(16, Params().num(18)), Error::None);

  for (auto& s : anim.slots) s.state = AnimSlotState::Stopped;
  ASSERT_EQ(sub(20, Params().num(22)), Error::None);
  EXPECT_EQ(rig.var16(18), 0);
  anim.slots[50].state = AnimSlotState::Running;
  ASSERT_EQ(sub(20, Params().num(22)), Error::None);
  EXPECT_EQ(rig.var16(18), 1);
}

}  // namespace
}  // namespace kz3::testing

namespace kz3::testing {
namespace {

// The dream text over an executable image in a temporary game folder, with
// glyph hooks that record what is drawn and every input held (the waits end
// at once).
class VexaDreamTest : public VexaSystemTest {
 protected:
  void SetUp() override {
    VexaSystemTest::SetUp();
    files.confined = 1;
    files.root_dir = open(tree.game.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    files.warn = [](const WarningSink&, FileWarnKind, int32_t, std::string_view, int,
                    std::string_view) {};
    services.files = &files;
    state.services = &services;
    d.text = &text;
    d.glyphs.context = &drawn;
    // Appends the code point as one char, enough for the ASCII texts used here; `drawn` then holds
    // the lines joined without breaks.
    d.glyphs.draw = [](void* ctx, int32_t, int32_t, uint32_t, uint32_t cp) {
      static_cast<std::string*>(ctx)->push_back(char(cp));
      return Error::None;
    };
    d.glyphs.measure = [](void*, uint32_t, uint32_t* w) {
      *w = 8;
      return Error::None;
    };
    for (uint32_t i = 0; i < 16; ++i) rig.held.insert(i);
  }
  void TearDown() override { close(files.root_dir); }
  void put_exe(std::string image) { write_file(tree.game + "/KZ3WIN.EXE", image); }

  TempTree tree{"kz3-vexa-dream-"};
  FileAccessContext files;
  VexaServices services;
  TextDrawState text;
  std::string drawn;
};

// The first line read, at 0x60FDC, lies above the second, at 0x60FC8, and the last is lower still,
// so drawing order is not file order. The other bytes are zero, so lines elsewhere are empty and
// add nothing. Of the 70 L's 63 are drawn and the rest dropped.
TEST_F(VexaDreamTest, JapaneseEditionStartsAtItsFirstOffsetAndCutsLongLines) {
  std::string image(0x61100, '\0');
  image.replace(0x60FDC, 70, std::string(70, 'L'));  // no NUL within 63 bytes
  image.replace(0x60FC8, 6, "SECOND");
  image.replace(0x60DCC, 4, "LAST");
  put_exe(image);
  ASSERT_EQ(sub(21, Params().num(26)), Error::None);
  EXPECT_EQ(drawn, std::string(63, 'L') + "SECOND" + "LAST");
  EXPECT_EQ(requests.back().kind, uint8_t(VexaKind::Unhide));
}

TEST_F(VexaDreamTest, ExecutablesTooShortOrMissingAreRefused) {
  d.edition = 1;
  put_exe(std::string(0x60E40, 'x'));
  // 0x60E40 bytes are too few for this edition, and the file is refused before a glyph is drawn or
  // a request made.
  EXPECT_EQ(sub(21, Params().num(26)), Error::InvalidDreamExecutable);
  EXPECT_TRUE(drawn.empty());
  EXPECT_TRUE(requests.empty());
  unlink((tree.game + "/KZ3WIN.EXE").c_str());
  EXPECT_EQ(sub(21, Params().num(26)), Error::ExecutableReadFailed);
  // The configured name is read instead of the default.
  d.executable = "GAME.EXE";
  put_exe(std::string(0x61100, 'x'));
  // A long KZ3WIN.EXE is back in the folder, but GAME.EXE is not there: a configured name has no
  // fallback to the default.
  EXPECT_EQ(sub(21, Params().num(26)), Error::ExecutableReadFailed);
}

}  // namespace
}  // namespace kz3::testing
