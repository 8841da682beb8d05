// ivra/cursor_test.cpp: the cursor shapes with their alternating frames and
// the menu-bar mode.
#include <gtest/gtest.h>

#include "ivra/ivra_fixture.h"

namespace kz3::testing {
namespace {

class IvraCursorTest : public IvraTest {
 public:
  void SetUp() override {
    IvraTest::SetUp();
    s.cursors.ready = 1;
    s.overlays_ready = 1;
    s.overlays[kIvraMenuBarOverlay].registered = 1;
  }
  void set_flags(uint16_t v) { ASSERT_EQ(vm_sysvar_write(rig.memory, SysVar::Flags, v), Error::None); }
  void clean_screen() {
    gfx.slots[0].dirty_flag = 0;
    gfx.slots[0].dirty = {};
  }
};

TEST_F(IvraCursorTest, ShapesPickTheirHandles) {
  ASSERT_EQ(ivra_cursor_shape_set(s, 20), Error::None);
  EXPECT_EQ(cursor_shown, std::vector<int>{40});
  EXPECT_EQ(ivra_cursor_shape_get(s).value, 20u);
  clock += 15;
  ASSERT_EQ(ivra_cursor_step(s), Error::None);
  EXPECT_EQ(cursor_shown.back(), 41);
  EXPECT_EQ(ivra_cursor_shape_set(s, 21), Error::InvalidIvraCursor);
  EXPECT_EQ(ivra_cursor_shape_get(s).value, 20u);

  s.cursors.ready = 0;
  EXPECT_EQ(ivra_cursor_shape_set(s, 1), Error::UninitializedIvraCursor);
  EXPECT_EQ(ivra_cursor_shape_get(s).error, Error::UninitializedIvraCursor);
}

TEST_F(IvraCursorTest, FramesAlternateOnTheirTicks) {
  const uint32_t t = clock;
  ASSERT_EQ(ivra_cursor_shape_set(s, 3), Error::None);
  // The frame shown after stepping at each time (handle 6 frame 0, 7 frame 1).
  struct Step {
    uint32_t at;
    int shown;
  };
  const Step steps[] = {{14, 6}, {15, 7}, {15, 7}, {30, 7}, {509, 7}, {510, 6},
                        {525, 6}, {1004, 6}, {1005, 7}, {1005, 7}};
  for (const Step& k : steps) {
    SCOPED_TRACE(k.at);
    clock = t + k.at;
    ASSERT_EQ(ivra_cursor_step(s), Error::None);
    EXPECT_EQ(cursor_shown.back(), k.shown);
  }
  // A second step at the same time changes nothing.
  const size_t before = cursor_shown.size();
  ASSERT_EQ(ivra_cursor_step(s), Error::None);
  EXPECT_EQ(cursor_shown.size(), before);
}

TEST_F(IvraCursorTest, EnterNeedsFlagsBitZero) {
  ASSERT_EQ(ivra_cursor_shape_set(s, 5), Error::None);
  clean_screen();
  cursor_shown.clear();
  bool entered = true;
  set_flags(0xFFFE);
  ASSERT_EQ(ivra_menu_bar_enter(s, &entered), Error::None);
  EXPECT_FALSE(entered);
  EXPECT_EQ(s.bar.mode, 0);
  EXPECT_EQ(s.overlays[kIvraMenuBarOverlay].visible, 0);
  EXPECT_TRUE(cursor_shown.empty());
  EXPECT_EQ(gfx.slots[0].dirty_flag, 0);

  // A pending command or a busy settings screen keeps the bar away too.
  set_flags(1);
  s.pending = 1;
  ASSERT_EQ(ivra_menu_bar_enter(s, &entered), Error::None);
  EXPECT_FALSE(entered);
  s.pending = 0;
  s.settings_screen = {1, 1};
  ASSERT_EQ(ivra_menu_bar_enter(s, &entered), Error::None);
  EXPECT_FALSE(entered);
}

TEST_F(IvraCursorTest, EnterThenLeaveRestoresShapeAndVisibility) {
  ASSERT_EQ(ivra_cursor_shape_set(s, 5), Error::None);
  cursor_visible = 0;
  set_flags(1);
  clean_screen();
  bool entered = false;
  ASSERT_EQ(ivra_menu_bar_enter(s, &entered), Error::None);
  EXPECT_TRUE(entered);
  EXPECT_EQ(s.bar.mode, 1);
  EXPECT_EQ(s.overlays[kIvraMenuBarOverlay].visible, 1);
  EXPECT_EQ(cursor_shown.back(), 0);
  EXPECT_EQ(cursor_visible, 1);
  EXPECT_EQ(gfx.slots[0].dirty_flag, 1);
  // Entering again while on answers entered and changes nothing.
  cursor_shown.clear();
  ASSERT_EQ(ivra_menu_bar_enter(s, &entered), Error::None);
  EXPECT_TRUE(entered);
  EXPECT_TRUE(cursor_shown.empty());

  ASSERT_EQ(ivra_cursor_reset(s), Error::None);
  EXPECT_EQ(s.bar.mode, 0);
  EXPECT_EQ(s.bar.hovered, 0xFFFF);
  EXPECT_EQ(s.overlays[kIvraMenuBarOverlay].visible, 0);
  EXPECT_EQ(ivra_cursor_shape_get(s).value, 5u);
  EXPECT_EQ(cursor_shown.back(), 10);
  EXPECT_EQ(cursor_visible, 0);

  // Leaving while off changes nothing, not even the dirty rectangle.
  clean_screen();
  cursor_shown.clear();
  ASSERT_EQ(ivra_cursor_reset(s), Error::None);
  EXPECT_EQ(gfx.slots[0].dirty_flag, 0);
  EXPECT_TRUE(cursor_shown.empty());
}

TEST_F(IvraCursorTest, UnregisteredBarOverlay) {
  s.overlays[kIvraMenuBarOverlay].registered = 0;
  set_flags(1);
  bool entered = false;
  EXPECT_EQ(ivra_menu_bar_enter(s, &entered), Error::UnregisteredIvraOverlay);
  EXPECT_FALSE(entered);
  // Without overlays or cursors ready the bar is not entered at all.
  s.overlays_ready = 0;
  ASSERT_EQ(ivra_menu_bar_enter(s, &entered), Error::None);
  EXPECT_FALSE(entered);
}

}  // namespace
}  // namespace kz3::testing
