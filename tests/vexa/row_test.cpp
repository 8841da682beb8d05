// vexa's descriptor row through the real System and Util dispatchers: which
// numbers reach the module, which the shared code, and which are refused.
#include <gtest/gtest.h>

#include "rows/sys_names.h"
#include "vexa/vexa_fixture.h"

namespace kz3::testing {
namespace {

class VexaRowTest : public VexaSystemTest {
 protected:
  void SetUp() override {
    VexaSystemTest::SetUp();
    rig.handle.driver = {&d, static_cast<uint8_t>(rig.row.driver)};
  }
  Error util(uint32_t n, Params p) {
    const std::string_view name = n <= 600 ? kUtilNamesVexa[n] : std::string_view();
    return util_dispatch(rig.handle, *rig.vm, {name, &p.p, n});
  }
  Error system(uint32_t n, Params p) {
    const std::string_view name = n < kSystemSlotCount ? rig.row.system_names[n] : "x";
    return sys_dispatch(rig.handle, *rig.vm, {name, &p.p, n});
  }
};

TEST_F(VexaRowTest, UtilNumbersWithoutARowAreRefused) {
  struct Case {
    uint32_t n;
    Error want;
  };
  const Case cases[] = {
      {0, Error::UnboundDriverSlot}, {2, Error::UnboundDriverSlot},
      {23, Error::UnboundDriverSlot}, {215, Error::UnboundDriverSlot},
      {601, Error::InvalidDriverSlot},
  };
  for (const Case& k : cases) EXPECT_EQ(util(k.n, Params().num(k.n)), k.want) << k.n;
  // The handler itself answers UnimplementedUtil past the dispatcher's checks.
  for (uint32_t n : {0u, 2u, 99u, 215u, 600u}) {
    Params p = Params().num(n);
    EXPECT_EQ(vexa_util(&d, n, p.p), Error::UnimplementedUtil) << n;
  }
  EXPECT_TRUE(rig.commands.empty());
}

TEST_F(VexaRowTest, UtilRowsReachTheirBodies) {
  rig.clock = 777;
  ASSERT_EQ(util(210, Params().num(210)), Error::None);
  EXPECT_EQ(rig.var32(16), 777u);
  ASSERT_EQ(util(5, Params().num(5)), Error::None);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].kind, uint8_t(VexaKind::BlinkFade));
  // The shared report of 27 and 213 carries each its own number.
  for (uint32_t n : {27u, 213u}) {
    rig.commands.clear();
    EXPECT_EQ(util(n, Params().num(n)), Error::None) << n;
    ASSERT_EQ(rig.commands.size(), 1u) << n;
    EXPECT_EQ(rig.commands[0].number, EngineCommandKind::SystemWarning);
    EXPECT_EQ(sys_command_field(rig.commands[0], 0), n);
  }
}

TEST_F(VexaRowTest, SystemSlotsOfTheModuleAndTheRefusedOnes) {
  ASSERT_EQ(vm_sysvar_write(rig.memory, SysVar::DstSurface, 1), Error::None);
  ASSERT_EQ(system(10, Params().num(2).num(0).num(0).num(0).num(0)), Error::None);
  ASSERT_EQ(rig.commands.size(), 1u);
  EXPECT_EQ(rig.commands[0].number, EngineCommandKind::FillBackground);
  EXPECT_EQ(system(6, Params()), Error::UnboundDriverSlot);
  // Unnamed slots stop at the name check; past it, the handler refuses 24.
  EXPECT_EQ(system(24, Params()), Error::UnboundDriverSlot);
  Params none;
  EXPECT_EQ(vexa_system(&d, 24, none.p), Error::UnimplementedSystemCall);
  ASSERT_EQ(system(23, Params().num(1)), Error::None);
  EXPECT_EQ(requests.back().kind, uint8_t(VexaKind::SetScreenSurface));
}

}  // namespace
}  // namespace kz3::testing
