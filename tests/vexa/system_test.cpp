// vexa's own System bodies over the recording engine (commands, VM memory of
// vexa's layout) with a recording request executor.
#include <gtest/gtest.h>

#include <vector>

#include "vexa/vexa_fixture.h"

namespace kz3::testing {
namespace {

// Feeds parameter lists to vexa's System bodies and checks what comes out on two separate paths:
// engine commands collected in rig.commands, and executor requests collected in requests. Most
// bodies use one path, so several tests also check that the other stayed empty. Both lists grow
// over calls and are cleared between cases. expect_rect compares field by field, so a failure
// names the field that is wrong.
void expect_rect(GfxRect got, GfxRect want) {
  EXPECT_EQ(got.x, want.x);
  EXPECT_EQ(got.y, want.y);
  EXPECT_EQ(got.w, want.w);
  EXPECT_EQ(got.h, want.h);
}

TEST_F(VexaSystemTest, FillBackgroundCountsXInColumns) {
  ASSERT_EQ(vm_sysvar_write(rig.memory, SysVar::DstSurface, 3), Error::None);
  // Columns are 8 pixels wide and both corners are included. Columns 2 to 3 give x = 16 and a
  // width of 16, and rows 10 to 19 give a height of 10. The slot comes from DstSurface, not from a
  // parameter.
  ASSERT_EQ(sub(3, Params().num(2).num(2).num(10).num(3).num(19)), Error::None);
  const auto c = only_command<CmdRectSlot>(EngineCommandKind::FillBackground);
  expect_rect(c.r, {16, 10, 16, 10});
  EXPECT_EQ(c.slot, 3u);
}

TEST_F(VexaSystemTest, CopiesPlaceTheirDestinationInColumns) {
  struct Case {
    uint32_t n;
    EngineCommandKind kind;
  };
  for (const Case& k : {Case{0, EngineCommandKind::Copy}, Case{20, EngineCommandKind::ProgressiveCopy},
                        Case{3, EngineCommandKind::Exchange}}) {
    SCOPED_TRACE(k.n);
    rig.commands.clear();
    // Only x values are scaled: column 5 becomes 40 while the y of 6 is used as it is.
    ASSERT_EQ(sub(3, Params().num(k.n).num(1).num(0).num(1).num(7).num(2).num(5).num(6).num(4)),
              Error::None);
    const auto c = only_command<CmdCopy>(k.kind);
    expect_rect(c.r, {8, 0, 8, 8});
    EXPECT_EQ(c.src, 2u);
    EXPECT_EQ(c.p.x, 40);
    EXPECT_EQ(c.p.y, 6);
    EXPECT_EQ(c.dst, 4u);
  }
  rig.commands.clear();
  ASSERT_EQ(vm_sysvar_write(rig.memory, SysVar::MaskColor, 9), Error::None);
  // Both points are scaled in the same way, 2 to 16 and 6 to 48. The mask colour is read from the
  // system variable written just above.
  ASSERT_EQ(sub(3, Params().num(5).num(0).num(0).num(0).num(0).num(1).num(2).num(3).num(4)
                       .num(6).num(7).num(8)),
            Error::None);
  const auto c = only_command<CmdCompose>(EngineCommandKind::Compose);
  EXPECT_EQ(c.bg_point.x, 16);
  EXPECT_EQ(c.p.x, 48);
  EXPECT_EQ(c.p.y, 7);
  EXPECT_EQ(c.dst, 8u);
  EXPECT_EQ(c.mask, 9u);
}

TEST_F(VexaSystemTest, CoordinatesThatOverflowAreRefused) {
  struct Case {
    const char* what;
    Params p;
  };
  // Each case overflows in one place. In the first, 0x20000000 columns times 8 is 2 to the 32nd;
  // in the second the start is 0, but the width of 0x10000001 columns times 8 no longer fits a
  // signed 32-bit value.
  const Case cases[] = {
      {"x0", Params().num(2).num(0x20000000).num(0).num(0x20000000).num(0)},
      {"width", Params().num(2).num(0).num(0).num(0x10000000).num(0)},
      {"height", Params().num(2).num(0).num(0x80000000u).num(0).num(0x7FFFFFFF)},
      {"p6", Params().num(0).num(0).num(0).num(0).num(0).num(0).num(0x20000000).num(0).num(0)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Params p = k.p;
    EXPECT_EQ(vexa_dispatch(d, 3, p.p), Error::CoordinateOverflow);
  }
  EXPECT_TRUE(rig.commands.empty());
}

TEST_F(VexaSystemTest, AnimationFunctions) {
  struct Case {
    uint32_t n;
    EngineCommandKind kind;
    uint32_t a, b;
  };
  // The call passes 4 and 9 each time. Only the stream start uses both, the single-slot functions
  // put 0 in b, and the two that stop all slots ignore both.
  const Case cases[] = {
      {0, EngineCommandKind::StartStream, 4, 9}, {1, EngineCommandKind::StartSlot, 4, 0},
      {2, EngineCommandKind::StopSlotAtHalt, 4, 0}, {3, EngineCommandKind::StopSlot, 4, 0},
      {5, EngineCommandKind::StopAllAtHalt, 0, 0}, {6, EngineCommandKind::StopAll, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.n);
    rig.commands.clear();
    ASSERT_EQ(sub(0, Params().num(k.n).num(4).num(9)), Error::None);
    const auto c = only_command<CmdPair>(k.kind);
    EXPECT_EQ(c.a, k.a);
    EXPECT_EQ(c.b, k.b);
  }
  rig.commands.clear();
  // Function 20 goes to the executor instead of the engine. Its second value is scaled like a
  // column, 3 to 24, and the third passes unchanged.
  ASSERT_EQ(sub(0, Params().num(20).num(7).num(3).num(5)), Error::None);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].kind, uint8_t(VexaKind::AnimSlotSet));
  EXPECT_EQ(requests[0].slot, 7u);
  EXPECT_EQ(requests[0].words[0], 24u);
  EXPECT_EQ(requests[0].words[1], 5u);
  EXPECT_TRUE(rig.commands.empty());
}

TEST_F(VexaSystemTest, NotImplementedReportsFailOnlyWhereTheyShould) {
  struct Case {
    uint32_t sub;
    uint32_t n;
    uint16_t kind;
    Error error;
  };
  // Functions reported under the general kinds fail the call, while animation function 4 and the
  // one under sub 4 report and carry on.
  const Case cases[] = {
      {0, 4, kVexaDiagAnim4, Error::None},
      {0, 7, kVexaDiagAnim, Error::FatalCallbackReturned},
      {0, 21, kVexaDiagAnim, Error::FatalCallbackReturned},
      {3, 7, kVexaDiagImage, Error::FatalCallbackReturned},
      {4, 0, kVexaDiagSys22, Error::None},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.kind);
    requests.clear();
    EXPECT_EQ(sub(k.sub, Params().num(k.n)), k.error);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].report.kind, k.kind);
  }
  // Even a report that normally succeeds must pass on an error from the hook, or a request to exit
  // would be lost.
  report_answer = Error::ExitRequested;
  EXPECT_EQ(sub(0, Params().num(4)), Error::ExitRequested);
  EXPECT_TRUE(rig.commands.empty());
}

TEST_F(VexaSystemTest, ScreenSurfaceAndUnbuiltBodies) {
  ASSERT_EQ(sub(5, Params().num(3)), Error::None);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].kind, uint8_t(VexaKind::SetScreenSurface));
  EXPECT_EQ(requests[0].slot, 3u);
  // A missing parameter reports under the call's name and gives 0.
  ASSERT_EQ(sub(5, Params()), Error::None);
  ASSERT_EQ(rig.missing.size(), 1u);
  EXPECT_EQ(rig.missing[0].first, "vexa_set_screen_surface");
  // requests was not cleared after the first call, so back picks the one made without a parameter.
  EXPECT_EQ(requests.back().slot, 0u);

  // A number with no slot and an operation with nothing bound to it give different errors.
  EXPECT_EQ(sub(30, Params()), Error::InvalidDriverSlot);
  EXPECT_EQ(sub(21, Params().num(26)), Error::UnboundOperation);
}

}  // namespace
}  // namespace kz3::testing
