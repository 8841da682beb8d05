// selvarinth/util_test.cpp: the Util calls over a recording executor and
// engine with a fake clock: flag copies, names, input queries, the scroll,
// the trains, the timed wait and the routing.
#include <gtest/gtest.h>

#include "selvarinth/selvarinth_fixture.h"

namespace kz3::testing {
namespace {

using Req = SelvReq;

class SelvUtilTest : public SelvTest {
 protected:
  void SetUp() override {
    SelvTest::SetUp();
    record_requests();
  }
  std::vector<CmdMaskedCopy> masked_copies() const {
    std::vector<CmdMaskedCopy> out;
    for (const auto& c : sys.commands)
      if (c.number == EngineCommandKind::MaskedCopy)
        out.push_back(engine_command_payload<CmdMaskedCopy>(c));
    return out;
  }
};

TEST_F(SelvUtilTest, RoutesOnlyTheNumbersWithARow) {
  for (uint32_t n : {4u, 8u, 202u, 302u, 599u, 601u})
    EXPECT_EQ(util_call(n, Params{}.num(n)), Error::UnimplementedUtil) << n;
  EXPECT_EQ(util_call(500, Params{}.num(500)), Error::None);
  set32(25, 9);
  EXPECT_EQ(util_call(501, Params{}.num(501)), Error::None);
  EXPECT_EQ(sys.var32(25), 0u);
  EXPECT_EQ(util_call(19, Params{}.num(19)), Error::None);
  EXPECT_EQ(util_call(20, Params{}.num(20)), Error::None);
  EXPECT_EQ(diags, (std::vector<uint16_t>{33, 34}));
}

TEST_F(SelvUtilTest, CopyVar4ChecksTheWholeRangeFirst) {
  set16(2, 4000);
  flag(7) = 0x5A;
  Params ok = Params{}.num(5).num(95);
  for (int i = 0; i < 28; ++i) ok.num(7);
  // 28 values fit in the parameter block; the rest read as 0 with a warning.
  ASSERT_EQ(util_call(5, ok), Error::None);
  EXPECT_EQ(flag(4000), 0x5A);
  EXPECT_EQ(flag(4000 + 27), 0x5A);
  flag(4000) = 0;
  diags.clear();
  EXPECT_EQ(util_call(5, Params{}.num(5).num(96).num(7)), Error::FatalCallbackReturned);
  EXPECT_EQ(diags, (std::vector<uint16_t>{128}));
  EXPECT_EQ(flag(4000), 0);
  // The sum never wraps into range.
  set16(2, 10);
  EXPECT_EQ(util_call(5, Params{}.num(5).num(0xFFFFFFF8).num(7)), Error::FatalCallbackReturned);
  EXPECT_EQ(flag(10), 0);
  set16(2, 4000);
  // A count of 0 reads no more parameters.
  sys.missing.clear();
  EXPECT_EQ(util_call(5, Params{}.num(5).num(0)), Error::None);
  EXPECT_TRUE(sys.missing.empty());
  // A source flag past the area.
  set16(2, 10);
  EXPECT_EQ(util_call(5, Params{}.num(5).num(1).num(4096)), Error::FatalCallbackReturned);
  EXPECT_EQ(diags.back(), 129);
}

TEST_F(SelvUtilTest, MultiStrcmpComparesWithThePlayersName) {
  std::memcpy(vm() + 5280, "ABC", 4);
  ASSERT_EQ(util_call(17, Params{}.num(17).str("AB").str("ABC")), Error::None);
  EXPECT_EQ(sys.var32(18), 1u);
  ASSERT_EQ(util_call(17, Params{}.num(17).str("AB").str("ABCD")), Error::None);
  EXPECT_EQ(sys.var32(18), 0u);
}

TEST_F(SelvUtilTest, BackspacePressReportsOnlyTheFirstCall) {
  struct Step {
    bool down;
    uint32_t result;
    uint32_t state;
  };
  const Step steps[] = {{true, 1, 0xFFFFFFFF}, {true, 0, 0xFFFFFFFF}, {false, 0, 0},
                        {true, 1, 0xFFFFFFFF}};
  for (const Step& s : steps) {
    if (s.down) sys.held.insert(10);
    else sys.held.erase(10);
    ASSERT_EQ(util_call(70, Params{}.num(70)), Error::None);
    EXPECT_EQ(sys.var32(20), s.result);
    EXPECT_EQ(sys.var32(4), s.state);
  }
  sys.held.insert(7);
  ASSERT_EQ(util_call(7, Params{}.num(7)), Error::None);
  EXPECT_EQ(sys.var16(18), 1);
}

TEST_F(SelvUtilTest, ScrollCopies121RowsOfSlotNine) {
  ASSERT_EQ(util_call(16, Params{}.num(16).num(0).num(480).num(640).num(960).num(6)), Error::None);
  EXPECT_EQ(diags, (std::vector<uint16_t>{32}));
  std::vector<int32_t> ys;
  for (const auto& r : requests)
    if (r.type == static_cast<uint8_t>(Req::Blit)) {
      ys.push_back(r.rect.y);
      EXPECT_EQ(r.src_view.pixels, gfx_pixel_view_from_surface(gfx.slots[9].surface).view.pixels);
    }
  ASSERT_EQ(ys.size(), 121u);
  EXPECT_EQ(ys.front(), 480);
  EXPECT_EQ(ys[1], 476);
  EXPECT_EQ(ys.back(), 0);
  diags.clear();
  ASSERT_EQ(util_call(16, Params{}.num(16).num(0).num(480).num(640).num(960).num(5)), Error::None);
  EXPECT_TRUE(diags.empty());
}

TEST_F(SelvUtilTest, TrainsMoveLeftInPacedSteps) {
  ASSERT_EQ(util_call(201, Params{}.num(201)), Error::None);
  const auto out = masked_copies();
  ASSERT_EQ(out.size(), 73u);
  EXPECT_EQ(out.front().r.x, 2088);
  EXPECT_EQ(out.back().r.x, 2664);
  const CmdCopy last = engine_command_payload<CmdCopy>(sys.commands.back());
  EXPECT_EQ(sys.commands.back().number, EngineCommandKind::Copy);
  EXPECT_EQ(last.src, 2u);
  EXPECT_EQ(last.dst, 0u);
  // Each step sleeps the rest of 30 ms.
  size_t sleeps = 0;
  for (const auto& c : sys.commands) sleeps += c.number == EngineCommandKind::Sleep;
  EXPECT_EQ(sleeps, 73u);
  // The train in loads its picture first; without a loader it says so.
  EXPECT_EQ(util_call(200, Params{}.num(200)), Error::UnboundOperation);
  // With one (whose picture is missing: a warning), it enters from the right.
  sys.t.asset_load = [](void*, std::string_view, LoadedFile* out) {
    *out = LoadedFile{};
    return Error::None;
  };
  sys.t.cg_load = [](void*, const LoadedFile&, CgImage**) { return Error::None; };
  sys.t.asset_release = [](void*, CgImage*) { return Error::None; };
  sys.commands.clear();
  ASSERT_EQ(util_call(200, Params{}.num(200)), Error::None);
  const auto in = masked_copies();
  ASSERT_EQ(in.size(), 340u);
  EXPECT_EQ(in[0].r.w, 8);
  EXPECT_EQ(in[0].p.x, 632);
  EXPECT_EQ(in[0].src, 11u);
  EXPECT_EQ(in[79].r.w, 640);
  EXPECT_EQ(in[80].r.x, 8);
  EXPECT_EQ(in.back().r.x, 2080);
}

TEST_F(SelvUtilTest, EndWaitEndsOnTimeOnCancelOrOnAStop) {
  ASSERT_EQ(util_call(600, Params{}.num(600).num(0)), Error::None);
  EXPECT_TRUE(sys.commands.empty());
  sys.clock = 1000;
  ASSERT_EQ(util_call(600, Params{}.num(600).num(100)), Error::None);
  EXPECT_GE(sys.clock, 1100u);
  EXPECT_LE(sys.clock, 1116u);
  // Cancel with flag 4047 set ends it at once.
  flag(4047) = 1;
  sys.held.insert(1);
  sys.commands.clear();
  ASSERT_EQ(util_call(600, Params{}.num(600).num(100000)), Error::None);
  EXPECT_TRUE(sys.commands.empty());
  // A stop request ends it with its code even while nothing is polled.
  flag(4047) = 0;
  int asked = 0;
  d.stop = {&asked, [](void* ctx) {
              return ++*static_cast<int*>(ctx) >= 3 ? Error::HostStopRequested : Error::None;
            }};
  EXPECT_EQ(util_call(600, Params{}.num(600).num(0xFFFFFFFF)), Error::HostStopRequested);
  EXPECT_EQ(asked, 3);
  // A clock that wraps while the wait runs still ends a wait of 2^32 - 1 ms.
  d.stop = {};
  sys.t.ticks = [](void* ctx) -> Result<uint32_t> {
    return static_cast<SysRig*>(ctx)->clock += 0x10000000;
  };
  EXPECT_EQ(util_call(600, Params{}.num(600).num(0xFFFFFFFF)), Error::None);
}

TEST_F(SelvUtilTest, SlidesMarkSlotZeroThroughRequestFifteen) {
  ASSERT_EQ(util_call(11, Params{}.num(11)), Error::None);
  size_t marks = 0;
  for (const auto& r : requests) marks += r.type == static_cast<uint8_t>(Req::MarkRect);
  EXPECT_EQ(marks, 11u);
  EXPECT_EQ(requests.back().slot, 0u);
}

}  // namespace
}  // namespace kz3::testing
