// morivanta/util_test.cpp: morivanta's Util calls over the recording engine,
// the fake clock and scripted buttons.
#include <gtest/gtest.h>

#include "morivanta/morivanta_fixture.h"

namespace kz3::testing {
namespace {

// Palette entries take four bytes each, so entry n starts at kVmPalette + 4 * n: offset 64 below
// is entry 16 and offset 68 is entry 17.
constexpr uint64_t kVmPalette = 0x802000;

// The second and third arguments are a start entry and a count. 250 + 10 reaches 260, past the 256
// entries, so the call reports kind 192 with both numbers and then fails.
TEST_F(MorivantaTest, SavePaletteRangeIsCheckedIn64Bits) {
  EXPECT_EQ(util(94, Params().num(0).num(250).num(10)), Error::FatalCallbackReturned);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].kind, 192);
  EXPECT_EQ(diags[0].a, 250u);
  EXPECT_EQ(diags[0].b, 10u);
  diags.clear();
  // A sum that wraps in 32 bits is still past the end.
  EXPECT_EQ(util(94, Params().num(0).num(0x7FFFFFFF).num(0x7FFFFFFF)), Error::FatalCallbackReturned);
  // 0xFFFFFFFF + 2 would wrap to 1 in 32 bits and look like a small range. It is refused too, but
  // with a different error from the sums above.
  EXPECT_EQ(util(94, Params().num(0).num(0xFFFFFFFF).num(2)), Error::PaletteStorageBounds);
  // The save copies from VM memory to the same offset in palette_save, so entry 10 lands at byte
  // 40, not at the start of the buffer.
  vm(kVmPalette + 4 * 10)[0] = 99;
  ASSERT_EQ(util(94, Params().num(0).num(10).num(2)), Error::None);
  EXPECT_EQ(d.palette_save[40], 99);
  EXPECT_EQ(util(98, Params()), Error::UnimplementedUtility);
  EXPECT_EQ(util(93, Params()), Error::UnimplementedUtility);
  EXPECT_EQ(util(145, Params()), Error::UnimplementedUtility);
}

TEST_F(MorivantaTest, BlendTowardsAColour) {
  // The weight is the percentage of the old colour that stays. At 100 the entry keeps its 100s, at
  // 0 it becomes the colour 255, 0, 0, and at 50 red is (100 + 255) / 2 = 177 with the half
  // dropped. The colour is passed as R, G, B but stored as B, G, R.
  struct Case {
    uint32_t weight;
    uint8_t b, g, r;
  };
  for (const Case& k : {Case{100, 100, 100, 100}, Case{0, 0, 0, 255}, Case{50, 50, 50, 177}}) {
    // The blend works in place, so both entries go back to 100 before each case; otherwise a case
    // would start from the result of the one before.
    std::memset(d.palette_save, 100, 8);
    ASSERT_EQ(util(136, Params().num(0).num(0).num(1).num(255).num(0).num(0).num(k.weight)),
              Error::None);
    EXPECT_EQ(d.palette_save[0], k.b) << k.weight;
    EXPECT_EQ(d.palette_save[1], k.g) << k.weight;
    EXPECT_EQ(d.palette_save[2], k.r) << k.weight;
    EXPECT_EQ(d.palette_save[4], 100);  // entry 1 is past the end
  }
  // Start 255 with count 257 would run on to entry 512, so it is refused.
  EXPECT_EQ(util(136, Params().num(0).num(255).num(257).num(0).num(0).num(0).num(0)),
            Error::PaletteStorageBounds);
}

// The source is the screen palette in gfx, and the result is read from VM memory as B, G, R. The
// grey-brown shift gives red the largest value (72), while pure white stays at 255 in each
// channel.
TEST_F(MorivantaTest, SepiaOfTheScreenPalette) {
  gfx.palette.entries[16] = {90, 60, 30, 255};  // R, G, B
  gfx.palette.entries[17] = {255, 255, 255, 255};
  ASSERT_EQ(util(105, Params()), Error::None);
  EXPECT_EQ(vm(kVmPalette + 64)[0], 60);
  EXPECT_EQ(vm(kVmPalette + 64)[1], 61);
  EXPECT_EQ(vm(kVmPalette + 64)[2], 72);
  EXPECT_EQ(vm(kVmPalette + 68)[0], 255);
  EXPECT_EQ(vm(kVmPalette + 68)[1], 255);
  EXPECT_EQ(vm(kVmPalette + 68)[2], 255);
  ASSERT_EQ(rig.commands.size(), 1u);
  // The single fade command covers 236 entries, fewer than the 256 of a full palette.
  EXPECT_EQ(engine_command_payload<CmdFadePalette>(rig.commands[0]).count, 236u);
}

TEST_F(MorivantaTest, ClockDigits) {
  // The digits are minutes then seconds, two each. 61,500 ms is 1 minute 1 second, giving 0 1 0 1;
  // 6,000,000 ms is 100 minutes, which does not fit and stops at 99:59.
  struct Case {
    uint32_t after;
    uint8_t digits[4];
  };
  for (const Case& k : {Case{61500, {0, 1, 0, 1}}, Case{6000000, {9, 9, 5, 9}},
                        Case{5999999, {9, 9, 5, 9}}, Case{0, {0, 0, 0, 0}}}) {
    // The clock starts at a value other than zero, so the digits come out right only if 142
    // subtracts the time stored by 141.
    rig.clock = 1000;
    ASSERT_EQ(util(141, Params()), Error::None);
    rig.clock += k.after;
    ASSERT_EQ(util(142, Params()), Error::None);
    // The four bytes hold plain values 0 to 9, not character codes.
    EXPECT_EQ(std::vector<uint8_t>(vm(8210), vm(8214)),
              std::vector<uint8_t>(k.digits, k.digits + 4))
        << k.after;
  }
}

// Calls 101 and 102 bracket one second on the fake clock, and 139 then waits on the timer they
// leave. That wait exceeds the limit, so it warns with kind 21 and sleeps for 20,000 ms.
TEST_F(MorivantaTest, TimerWaitIsCappedWithAWarning) {
  ASSERT_EQ(util(101, Params()), Error::None);
  rig.clock += 1000;
  ASSERT_EQ(util(102, Params()), Error::None);
  ASSERT_EQ(util(139, Params()), Error::None);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].kind, 21);
  EXPECT_EQ(sleeps(), std::vector<uint32_t>{20000});
  // A code from the warning ends the call before the wait.
  rig.commands.clear();
  d.util.timer = 30000;
  // diag_answer is what the diagnostic service returns, here in place of its usual success.
  diag_answer = Error::ExitRequested;
  EXPECT_EQ(util(139, Params()), Error::ExitRequested);
  EXPECT_TRUE(sleeps().empty());
}

// The picture swings to +4, then -4, and ends at 0 with the flag cleared, so no offset is left
// behind. Each of the three steps is followed by a 60 ms sleep, and y never moves.
TEST_F(MorivantaTest, QuakeShakesThroughTheMirror) {
  ASSERT_EQ(util(128, Params().num(0).num(0x12).num(0x31)), Error::None);
  ASSERT_EQ(zooms.size(), 3u);
  EXPECT_EQ(zooms[0].zoom.x, 4);
  EXPECT_EQ(zooms[0].zoom_flag, 1);
  EXPECT_EQ(zooms[1].zoom.x, -4);
  EXPECT_EQ(zooms[2].zoom.x, 0);
  EXPECT_EQ(zooms[2].zoom_flag, 0);
  for (const ZoomGroup& z : zooms) EXPECT_EQ(z.zoom.y, 0);
  EXPECT_EQ(sleeps(), (std::vector<uint32_t>{60, 60, 60}));
  // The shake reached the screen slot through the mirror.
  EXPECT_EQ(gfx.slots[0].zoom.x, 0);

  zooms.clear();
  // sleeps() is drawn from the recorded commands, so these must be cleared along with zooms before
  // the second shake is counted.
  rig.commands.clear();
  ASSERT_EQ(util(128, Params().num(0).num(0x00).num(0x92)), Error::None);
  ASSERT_EQ(zooms.size(), 1u);
  EXPECT_EQ(sleeps(), std::vector<uint32_t>{30});
}

TEST_F(MorivantaTest, MoveTickStopsOnShift) {
  // With key 6 held the tick still succeeds but skips its waits; once released, the same call
  // sleeps twice for 30 ms.
  rig.held.insert(6);
  ASSERT_EQ(util(103, Params()), Error::None);
  EXPECT_TRUE(sleeps().empty());
  rig.held.clear();
  ASSERT_EQ(util(103, Params()), Error::None);
  EXPECT_EQ(sleeps(), (std::vector<uint32_t>{30, 30}));
}

// The view is 640 x 400, so an image 640 wide leaves mode 2 no room to move. Only a 250 ms wait is
// queued, which is the command of type 14.
TEST_F(MorivantaTest, ScrollThatCannotMoveOnlyHolds) {
  ASSERT_EQ(util(127, Params().num(0).num(0).num(0).num(640).num(800).num(2)), Error::None);
  EXPECT_EQ(rig.command_types(), std::vector<uint8_t>{14});
  EXPECT_EQ(sleeps(), std::vector<uint32_t>{250});
  // Mode 0 copies the top of slot 9 once.
  rig.commands.clear();
  ASSERT_EQ(util(127, Params().num(0).num(0).num(0).num(640).num(800).num(0)), Error::None);
  EXPECT_EQ(rig.command_types(), std::vector<uint8_t>{2});
}

TEST_F(MorivantaTest, VerticalScrollGoesDownAndBack) {
  // An image 408 high leaves 408 - 400 = 8 lines to travel, in steps of 2. The turning point 8 is
  // drawn once, and the way back ends at 0.
  ASSERT_EQ(util(127, Params().num(0).num(0).num(0).num(640).num(408).num(4)), Error::None);
  std::vector<int32_t> ys;
  for (const auto& c : rig.commands)
    if (c.number == EngineCommandKind::Copy) ys.push_back(engine_command_payload<CmdCopy>(c).r.y);
  EXPECT_EQ(ys, (std::vector<int32_t>{2, 4, 6, 8, 6, 4, 2, 0}));
}

TEST_F(MorivantaTest, DiagonalScrollFollowsTheLineBothWays) {
  // The travel is 644 - 640 = 4 across and 404 - 400 = 4 down, so both axes advance by 2 per step
  // and reach the corner together.
  ASSERT_EQ(util(127, Params().num(0).num(0).num(0).num(644).num(404).num(6)), Error::None);
  std::vector<std::pair<int32_t, int32_t>> at;
  for (const auto& c : rig.commands)
    if (c.number == EngineCommandKind::Copy) {
      const auto k = engine_command_payload<CmdCopy>(c);
      at.push_back({k.r.x, k.r.y});
    }
  EXPECT_EQ(at, (std::vector<std::pair<int32_t, int32_t>>{{2, 2}, {4, 4}, {2, 2}, {0, 0}}));
}

// Starting the spin sets the animation tick interval to 50 and queues copies from slot 4; ending
// it clears the active mark and sets the interval to 16.
TEST_F(MorivantaTest, SpinStartAndEnd) {
  ASSERT_EQ(util(129, Params()), Error::None);
  EXPECT_EQ(d.spin.active, 1);
  EXPECT_EQ(anim.tick_interval, 50u);
  ASSERT_FALSE(rig.commands.empty());
  const auto first = engine_command_payload<CmdCopy>(rig.commands[0]);
  EXPECT_EQ(first.r.x, 143);
  EXPECT_EQ(first.r.w, 345);
  EXPECT_EQ(first.src, 4u);
  ASSERT_EQ(util(130, Params()), Error::None);
  EXPECT_EQ(d.spin.active, 0);
  EXPECT_EQ(anim.tick_interval, 16u);
}

TEST_F(MorivantaTest, BacklogNumberAppendsMarkedDigits) {
  ASSERT_EQ(vm_sysvar_write(rig.memory, SysVar::DisplayNumberFlags, 0x100), Error::None);
  ASSERT_EQ(util(111, Params().num(0).num(42)), Error::None);
  const uint8_t* text = vm(0x802E40);
  EXPECT_EQ(text[0], 0x01);
  EXPECT_EQ(text[1], '4');
  EXPECT_EQ(text[2], '2');
  EXPECT_EQ(text[3], 0x00);
  // The length counts the 0x01 and 0x00 marks around the digits: 1 + 2 + 1 = 4.
  EXPECT_EQ(backlog.entries[0].length, 4u);
}

}  // namespace
}  // namespace kz3::testing
