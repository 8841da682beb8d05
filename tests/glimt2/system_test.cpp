// glimt2/system_test.cpp: the System families over a recording executor in
// front of the real one, the engine's recorded commands and the real save
// backend in a temporary folder.
#include <gtest/gtest.h>

#include <SDL_surface.h>

#include "gfx/gfx_command.h"
#include "glimt2/glimt2_fixture.h"
#include "saves/save_fixture.h"

namespace kz3::testing {
namespace {

// Calls the System families as a script would and checks both the commands they send and their
// effects. The set-up puts a recorder before the executor: a command is kept in sent and then run
// for real, except tag 0, the report of a diagnostic, which is answered with report_answer. Work
// queued for the engine instead appears in rig.commands, and results for the script land in VM
// variables. Save calls use a temporary folder whose backend shares the rig's memory, so files and
// VM bytes can be compared.
class Glimt2SystemTest : public Glimt2Test {
 public:
  void SetUp() override {
    Glimt2Test::SetUp();
    saves.backend.memory = &rig.memory;
    glimt2_driver_init(d, &rig.t, &s, &saves.backend);
    d.exec = [](Glimt2State& st, const Glimt2Command& c) {
      // The executor is a function without captures, so the running test is found through current;
      // the cast holds because only this fixture installs it.
      auto& self = static_cast<Glimt2SystemTest&>(*current);
      self.sent.push_back(c);
      if (c.tag == 0) return self.report_answer;
      return glimt2_exec_command(st, c);
    };
  }
  Error sys(uint32_t n, Params p) { return glimt2_system_call(d, n, p.p); }
  std::vector<uint8_t> tags() const {
    std::vector<uint8_t> out;
    for (const auto& c : sent) out.push_back(c.tag);
    return out;
  }
  uint8_t* vm(uint64_t at) { return rig.image.data() + at; }

  SaveDir saves;
  Glimt2Driver d;
  std::vector<Glimt2Command> sent;
  Error report_answer = Error::None;
  uint32_t input_steps = 0;
};

// Entries run to 256, and a sum in 32 bits would let bad ranges through: 0xFFFFFFFF + 1 wraps to
// 0, and 1 + 0x7FFFFFFF turns negative when signed. 200 + 57 is one too many, while 200 + 56 just
// fits.
TEST_F(Glimt2SystemTest, PaletteFiveChecksTheRangeInSixtyFourBits) {
  struct Case {
    uint32_t first, count;
    Error want;
  };
  const Case cases[] = {
      {200, 57, Error::InvalidPaletteRange},
      {0xFFFFFFFFu, 1, Error::InvalidPaletteRange},  // -1
      {1, 0x7FFFFFFF, Error::InvalidPaletteRange},
      {200, 56, Error::None},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.first);
    sent.clear();
    EXPECT_EQ(sys(9, Params().num(5).num(k.first).num(k.count)), k.want);
    if (k.want != Error::None) {
      // A refused range must stop before the first command, or the palette data would be half
      // changed.
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(tags(), (std::vector<uint8_t>{7, 8}));
    // Entries are four bytes wide in VM memory from 0x802000, so entry 200 lies 800 (0x320) bytes
    // in and 56 entries take 224 bytes.
    EXPECT_EQ(sent[0].data, vm(0x802320));
    EXPECT_EQ(sent[0].data_length, 224u);
    EXPECT_EQ(sent[1].first, 200u);
    EXPECT_EQ(sent[1].count, 56u);
    EXPECT_EQ(sent[1].flags, 0);
  }
}

// Graphics 5, the pixel crossfade: the inclusive corners become a
// rectangle and the executor's step-taking progressive copy runs with
// mode 255 and step 10: 16 passes 10 ms apart, then the whole block.
TEST_F(Glimt2SystemTest, PixelCrossfadeRunsTheSteppedCopy) {
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) *px(1, x, y) = 6;
  count_passes(300, 200, 8, 4, 6);
  // Corners (2, 3)-(9, 6) of slot 1 to (300, 200) of slot 0.
  ASSERT_EQ(sys(10, Params().num(5).num(2).num(3).num(9).num(6).num(1).num(300).num(200).num(0)),
            Error::None);
  ASSERT_EQ(tags(), (std::vector<uint8_t>{10}));
  EXPECT_EQ(sent[0].param_a, 255u);
  EXPECT_EQ(sent[0].param_b, 10u);
  EXPECT_EQ(env.waits, std::vector<uint32_t>(16, 10));
  // An 8 x 4 block: two pixels a pass (one per 4 x 4 cell).
  ASSERT_EQ(passes.size(), 16u);
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(passes[i], int(2 * (i + 1))) << i;
  // The column and the row just past the block; a size one too large would reach them.
  EXPECT_NE(*px(0, 308, 200), 6);
  EXPECT_NE(*px(0, 300, 204), 6);
}

// The argument picks the way: 4 queues one engine fade of 200 ms over 236 entries, while 255 moves
// the palette here, one unit a round, until it matches the target in VM memory.
TEST_F(Glimt2SystemTest, PaletteSevenFadesOrStepsOneUnit) {
  ASSERT_EQ(sys(9, Params().num(7).num(4)), Error::None);
  ASSERT_FALSE(rig.commands.empty());
  const EngineCommand& f = rig.commands.back();
  ASSERT_EQ(f.number, EngineCommandKind::FadePalette);
  EXPECT_EQ(engine_command_payload<CmdFadePalette>(f).duration, 200u);
  EXPECT_EQ(engine_command_payload<CmdFadePalette>(f).count, 236u);

  // Entry 5 three units of red away, entry 6 one unit of blue: three rounds.
  for (uint32_t i = 0; i < 236; ++i) {
    // The target starts as a copy of the present palette, stored blue, green, red, so only the two
    // entries changed below have any way to go.
    const GfxColor c = gfx.palette.entries[i];
    uint8_t* e = vm(0x802000 + 4 * i);
    e[0] = c.b, e[1] = c.g, e[2] = c.r;
  }
  vm(0x802000 + 20)[2] = static_cast<uint8_t>(gfx.palette.entries[5].r + 3);
  vm(0x802000 + 24)[0] = static_cast<uint8_t>(gfx.palette.entries[6].b + 1);
  // The wanted values are read before the call, since the call changes the palette they were
  // worked out from.
  const uint8_t red = vm(0x802000 + 20)[2], blue = vm(0x802000 + 24)[0];
  sent.clear();
  ASSERT_EQ(sys(9, Params().num(7).num(255)), Error::None);
  // The largest difference, 3, sets the number of rounds. Entry 6 arrives after the first and has
  // to stay there for the other two.
  EXPECT_EQ(tags(), (std::vector<uint8_t>{8, 8, 8}));
  EXPECT_EQ(gfx.palette.entries[5].r, red);
  EXPECT_EQ(gfx.palette.entries[6].b, blue);
}

TEST_F(Glimt2SystemTest, PaletteSixHandsTheUpdateStateItsTarget) {
  // The last of the 236 entries, so a loop that ends early is noticed. VM memory holds blue first
  // and the target holds red first, which turns 1, 2, 3 into 3, 2, 1.
  uint8_t* e = vm(0x802000 + 4 * 235);
  e[0] = 1, e[1] = 2, e[2] = 3;
  // The fade takes the clock's reading at the call as its time.
  rig.clock = 5000;
  ASSERT_EQ(sys(9, Params().num(6)), Error::None);
  EXPECT_EQ(d.update.fade_active, 1);
  EXPECT_EQ(d.update.fade_ms, 5000u);
  EXPECT_EQ(d.update.target[235][0], 3);
  EXPECT_EQ(d.update.target[235][1], 2);
  EXPECT_EQ(d.update.target[235][2], 1);
}

TEST_F(Glimt2SystemTest, AudioFadesDifferOnlyInTime) {
  for (uint32_t sub : {1u, 2u}) {
    ASSERT_EQ(sys(5, Params().num(sub)), Error::None);
    const auto v = engine_command_payload<CmdVolumeChange>(rig.commands.back());
    EXPECT_EQ(v.channel, 0u);
    EXPECT_EQ(v.volume, -5000);
    EXPECT_EQ(v.duration, sub == 1 ? 1000u : 250u);
    EXPECT_EQ(v.flag_a, 1);
  }
}

// Each family reports under its own kind and puts the sub-command number in the payload, so 17
// gives 144 for both 3 and 23. If the report answers None the call still fails with
// FatalCallbackReturned; any error of the report's own, such as ExitRequested, is handed back
// instead.
TEST_F(Glimt2SystemTest, UnbuiltSubCommandsReportTheirNumber) {
  struct Case {
    uint32_t n, sub;
    uint16_t kind;
  };
  const Case cases[] = {{2, 2, 137}, {17, 3, 144}, {3, 8, 138}, {4, 3, 139}, {9, 0, 142},
                        {10, 3, 143}, {18, 5, 145}, {6, 3, 141}, {5, 5, 140}, {17, 23, 144}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.n * 100 + k.sub);
    sent.clear();
    EXPECT_EQ(sys(k.n, Params().num(k.sub)), Error::FatalCallbackReturned);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].diag.kind, k.kind);
    EXPECT_EQ(sent[0].diag.payload.u32(0), k.sub);
  }
  report_answer = Error::ExitRequested;
  EXPECT_EQ(sys(2, Params().num(2)), Error::ExitRequested);
}

TEST_F(Glimt2SystemTest, SaveDataTwoReadsTheWholeRangeOrNothing) {
  // A short file leaves VM memory as it was.
  saves.put("FLAG03", std::string(2000, '\x5A'));
  // A pattern the file does not contain. Byte 1999 is the last one a partial read of the 2,000
  // byte file could reach, so the checks at both ends show that nothing was stored before the
  // length was known to be enough.
  std::memset(vm(128), 0x11, 4096 - 128);
  EXPECT_EQ(sys(4, Params().num(2).num(3)), Error::IndeterminateSaveData);
  EXPECT_EQ(*vm(128), 0x11);
  EXPECT_EQ(*vm(1999), 0x11);
  // A whole file is taken from byte 128 on.
  saves.put("FLAG03", std::string(4096, '\x5A'));
  EXPECT_EQ(sys(4, Params().num(2).num(3)), Error::None);
  EXPECT_EQ(*vm(128), 0x5A);
  // The first 128 bytes are not part of what is loaded, so they keep their old value though the
  // file covers them.
  EXPECT_EQ(*vm(127), 0);
}

TEST_F(Glimt2SystemTest, SaveDataTwoWithAShortLayoutOpensNothing) {
  MemoryLayout small = *rig.memory.layout;
  // The loaded range begins at byte 128, so a save length of 100 ends before it starts. The call
  // must refuse this rather than work out a negative length.
  small.save_length = 100;
  rig.memory.layout = &small;
  saves.put("FLAG01", std::string(4096, '\x5A'));
  EXPECT_EQ(sys(4, Params().num(2).num(1)), Error::OutOfBounds);
  EXPECT_EQ(*vm(128), 0);
}

TEST_F(Glimt2SystemTest, SaveDataWritesTheSaveLength) {
  // Ten bytes, so the closing zero is copied too; the comparison below gives the length as 10 to
  // include it.
  std::memcpy(vm(0), "START.MES", 10);
  ASSERT_EQ(sys(4, Params().num(1).num(1)), Error::None);
  const std::string file = saves.get("FLAG01");
  ASSERT_EQ(file.size(), 4096u);
  EXPECT_EQ(file.substr(0, 10), std::string("START.MES\0", 10));
}

TEST_F(Glimt2SystemTest, BacklogCountIsStoredLessOne) {
  ASSERT_EQ(sys(18, Params().num(0)), Error::None);
  ASSERT_EQ(sys(18, Params().num(3)), Error::None);
  // The script gets the highest index and not the count. An empty ring therefore gives 0 - 1,
  // which is 0xFFFF in 16 bits, and a full one gives 63.
  EXPECT_EQ(rig.var16(18), 0xFFFF);
  masks.masks[kFlagBacklogEnabled] = 0x0100;
  masks.masks[kFlagBacklogOpen] = 0x0200;
  masks.masks[kFlagBacklogRecording] = 0x0400;
  set_flags(0x0100);
  for (int i = 0; i < 65; ++i) {
    ASSERT_EQ(sys(18, Params().num(1)), Error::None);
    ASSERT_EQ(sys(18, Params().num(2)), Error::None);
  }
  ASSERT_EQ(sys(18, Params().num(3)), Error::None);
  EXPECT_EQ(rig.var16(18), 63);
  // 16-bit variable 18 lives at address 2216, and the count must be visible both ways.
  EXPECT_EQ(vm_mem_read16(rig.memory, 2216).value, 63);
  ASSERT_EQ(sys(18, Params().num(4).num(0)), Error::None);
  EXPECT_EQ(rig.var32(18), 8402496u);
}

// Script numbers and map command numbers differ, as in 7 to 6 or 22 to 17, and the table pins the
// pairs. Three arguments are passed every time; those a command does not take must go out as 0, so
// 12 sends p1 alone. The call's answer is left unchecked because only the translation matters
// here.
TEST_F(Glimt2SystemTest, MapSubCommandsSendTheirMapCommands) {
  struct Case {
    uint32_t sub;
    uint8_t kind;
    uint32_t p1, p2, p3;
  };
  const Case cases[] = {{0, 0, 0, 0, 0}, {1, 1, 1, 2, 3}, {7, 6, 1, 2, 0}, {12, 9, 1, 0, 0},
                        {20, 15, 1, 2, 0}, {22, 17, 1, 2, 0}, {17, 14, 0, 0, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sub);
    sent.clear();
    (void)sys(17, Params().num(k.sub).num(1).num(2).num(3));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].tag, 11);
    EXPECT_EQ(sent[0].sub, k.kind);
    EXPECT_EQ(sent[0].p1, k.p1);
    EXPECT_EQ(sent[0].p2, k.p2);
    EXPECT_EQ(sent[0].p3, k.p3);
  }
  // No script is given while a path walk runs.
  map->path_state.pending = 1;
  sent.clear();
  EXPECT_EQ(sys(17, Params().num(5).num(0).num(1)), Error::None);
  EXPECT_TRUE(sent.empty());
}

// Variable 18 tells the call whether to wait: 0xFFFE adds a wait for release as the last engine
// command, and 0 does not. The map commands go out first in a fixed order, 7, 2, 5, 8.
TEST_F(Glimt2SystemTest, MapEightRedrawsAndWaitsOnlyAfterTheMarker) {
  for (uint16_t marker : {uint16_t{0}, uint16_t{0xFFFE}}) {
    SCOPED_TRACE(marker);
    sent.clear();
    rig.commands.clear();
    // The map steps leave 16-bit variable 18 alone on an empty map; the
    // marker is set beforehand.
    d.exec = [](Glimt2State&, const Glimt2Command& c) {
      // Commands are recorded but not run, so none of them can overwrite the marker the call reads
      // afterwards.
      static_cast<Glimt2SystemTest&>(*current).sent.push_back(c);
      return Error::None;
    };
    ASSERT_EQ(vm_mem_write16(rig.memory, 2216, marker), Error::None);
    ASSERT_EQ(sys(17, Params().num(8)), Error::None);
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[0].sub, 7);
    EXPECT_EQ(sent[1].sub, 2);
    EXPECT_EQ(sent[2].sub, 5);
    EXPECT_EQ(sent[3].sub, 8);  // the status panel's redraw request
    ASSERT_FALSE(rig.commands.empty());
    const CmdCopy copy = engine_command_payload<CmdCopy>(rig.commands[0]);
    EXPECT_EQ(rig.commands[0].number, EngineCommandKind::Copy);
    EXPECT_EQ(copy.src, 4u);
    EXPECT_EQ(copy.r.w, 640);
    EXPECT_EQ(copy.r.h, 80);
    EXPECT_EQ(copy.p.y, 8);
    EXPECT_EQ(copy.dst, 0u);
    const bool waited = rig.commands.back().number == EngineCommandKind::WaitRelease;
    EXPECT_EQ(waited, marker == 0xFFFE);
  }
}

TEST_F(Glimt2SystemTest, KeyWaitWaitsForAPressThenForTheRelease) {
  // Each frame's input step lets go of one held input.
  rig.vm->services.text_command_execute = [](void*, GameVmState&, const HostRequest& r) {
    auto& self = static_cast<Glimt2SystemTest&>(*current);
    // Other host requests are let through uncounted, so input_steps is the number of frames
    // waited.
    if (r.kind == HostRequestKind::InputStep) {
      ++self.input_steps;
      // Nothing is held in the first step, the press comes in the second and the third lets go. A
      // wait that took the empty first frame for a release would end too early.
      if (self.input_steps == 2) self.rig.held.insert(1);  // pressed during the second frame
      else if (self.input_steps > 2 && !self.rig.held.empty()) self.rig.held.erase(self.rig.held.begin());
    }
    return Error::None;
  };
  ASSERT_EQ(sys(20, Params()), Error::None);
  // Two frames before the press, one while it is held.
  EXPECT_EQ(input_steps, 3u);
  EXPECT_TRUE(rig.held.empty());
}

}  // namespace
}  // namespace kz3::testing
