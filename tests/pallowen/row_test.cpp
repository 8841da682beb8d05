// pallowen/row_test.cpp: the game's row as the dispatcher and set-up see it:
// Util names through util_dispatch, the handler and the menu hooks.
#include <gtest/gtest.h>

#include "pallowen/pallowen_fixture.h"

namespace kz3::testing {
namespace {

TEST_F(PallowenTest, UtilCallsThroughTheDispatcher) {
  const GameDescriptor& row = *game_descriptor(GameId::Pallowen);
  EXPECT_NE(row.event_hook, nullptr);
  EXPECT_NE(row.game_menu, nullptr);
  EXPECT_NE(row.settings_mirror, nullptr);
  sys->handle.driver.payload = &d;
  struct Case {
    uint32_t n;
    std::string_view name;
    Error want;
  };
  const Case cases[] = {
      {4, "util_plan", Error::UnboundDriverSlot},  // unnamed slots
      {16, "x", Error::UnboundDriverSlot},
      {28, "x", Error::UnboundDriverSlot},
      {31, "x", Error::UnboundDriverSlot},
      {30, "util_set_config_enabled", Error::None},
      {1, "util_credits", Error::IncompatibleDriverHandler},
  };
  for (const Case& c : cases) {
    Params p;
    p.num(c.n);
    const std::string_view name = c.n < 31 && !kUtilNamesPallowen[c.n].empty() && c.want == Error::None
                                      ? kUtilNamesPallowen[c.n]
                                      : c.name;
    EXPECT_EQ(util_dispatch(sys->handle, *sys->vm, {name, &p.p, c.n}), c.want) << c.n;
  }
  // Util 25 through the dispatcher reaches the band offset.
  Params p;
  p.num(25).num(7);
  ASSERT_EQ(util_dispatch(sys->handle, *sys->vm, {kUtilNamesPallowen[25], &p.p, 25}), Error::None);
  EXPECT_EQ(band, 7);
}

}  // namespace
}  // namespace kz3::testing
