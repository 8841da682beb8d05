// selvarinth/anim_hook_test.cpp: the animation draw hook: the game's row leaves
// it idle; with the enable and wide bytes placed in a test row it repeats a
// drawn operation inside the portrait box and copies it from the script's
// surface.
#include <gtest/gtest.h>

#include <array>

#include "selvarinth/selvarinth_fixture.h"

namespace kz3::testing {
namespace {

std::array<int32_t, 4> fields(GfxRect r) { return {r.x, r.y, r.w, r.h}; }
std::array<int32_t, 2> fields(GfxPoint p) { return {p.x, p.y}; }

class SelvAnimHookTest : public SelvTest {
 protected:
  void SetUp() override {
    SelvTest::SetUp();
    anim.cb.draw = [](void* ctx, const AnimDrawOp& op) {
      static_cast<SelvAnimHookTest*>(ctx)->draws.push_back(op);
      return Error::None;
    };
    selvarinth_install_anim_hooks(anim, d);
  }
  // A test row: the enable byte at 0x3F000, the wide byte after it.
  void place_bytes(uint8_t enabled, uint8_t wide) {
    d.anim_draw = &row;
    vm()[0x3F000] = enabled;
    vm()[0x3F001] = wide;
  }
  Error hook(const AnimDecoded& op) { return anim.hooks.post_draw(anim.hooks.ctx, op); }
  static AnimDecoded copy_op(uint8_t kind, GfxRect r, GfxPoint at) {
    AnimDecoded op;
    op.kind = kind;
    op.src = 9;
    op.rect = r;
    op.dst = 0;
    op.dst_point = at;
    op.bg = 2;
    op.bg_point = {at.x + 1000, at.y};
    return op;
  }

  SelvAnimDrawRow row{0x3F000, 0x3F001};
  std::vector<AnimDrawOp> draws;
};

TEST_F(SelvAnimHookTest, GameRowAndClearEnableByteLeaveTheEngineDrawAlone) {
  ASSERT_NE(anim.hooks.post_draw, nullptr);
  EXPECT_EQ(kSelvarinthAnimDrawRow.anim_draw_enabled_at, kSelvOffsetUnset);
  EXPECT_EQ(kSelvarinthAnimDrawRow.anim_wide_at, kSelvOffsetUnset);
  // The game's row: even a kind the box refuses passes untouched.
  vm()[0x3F000] = 1;
  EXPECT_EQ(hook(copy_op(7, {0, 0, 10, 10}, {0, 400})), Error::None);
  place_bytes(0, 1);
  EXPECT_EQ(hook(copy_op(7, {0, 0, 10, 10}, {0, 400})), Error::None);
  EXPECT_TRUE(draws.empty());
  EXPECT_TRUE(sys.commands.empty());
}

TEST_F(SelvAnimHookTest, DrawIsClippedToTheBoxAndCopiedFromTheScriptSurface) {
  ASSERT_EQ(vm_sysvar_write(sys.memory, SysVar::DstSurface, 5), Error::None);
  struct Case {
    uint8_t wide, kind;
    GfxRect rect;
    GfxPoint at;
    GfxRect src;  // what is drawn
    GfxPoint to;
    uint32_t dst;
  };
  const Case cases[] = {
      // Starts above the narrow box: 12 rows cut off the top.
      {0, 0, {3, 4, 200, 20}, {50, 380}, {3, 16, 74, 8}, {138, 392}, 0},
      {1, 1, {3, 4, 200, 20}, {50, 350}, {3, 14, 106, 10}, {106, 360}, 0},
      // Inside the box: only the width and the left edge change.
      {0, 3, {0, 0, 40, 30}, {300, 420}, {0, 0, 40, 30}, {138, 420}, 0},
      // Compose kinds place it at their background point.
      {1, 5, {8, 8, 120, 16}, {7, 370}, {8, 8, 106, 16}, {106, 370}, 2},
      {0, 2, {8, 8, 20, 16}, {7, 390}, {8, 10, 20, 14}, {138, 392}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << int(c.kind) << " wide " << int(c.wide));
    draws.clear();
    sys.commands.clear();
    place_bytes(1, c.wide);
    ASSERT_EQ(hook(copy_op(c.kind, c.rect, c.at)), Error::None);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].type, 1);
    EXPECT_EQ(draws[0].src, 9u);
    EXPECT_EQ(draws[0].dst, c.dst);
    EXPECT_EQ(fields(draws[0].rect), fields(c.src));
    EXPECT_EQ(fields(draws[0].point), fields(c.to));
    ASSERT_EQ(sys.commands.size(), 1u);
    EXPECT_EQ(sys.commands[0].number, EngineCommandKind::Copy);
    const auto copy = engine_command_payload<CmdCopy>(sys.commands[0]);
    EXPECT_EQ(fields(copy.r), fields(GfxRect{c.to.x, c.to.y, c.src.w, c.src.h}));
    EXPECT_EQ(copy.src, 5u);
    EXPECT_EQ(fields(copy.p), fields(c.to));
    EXPECT_EQ(copy.dst, c.dst);
  }
}

TEST_F(SelvAnimHookTest, RefusedKindsEmptyDrawsAndOverflow) {
  place_bytes(1, 0);
  for (uint8_t kind : {4, 6, 7, 9, 15})
    EXPECT_EQ(hook(copy_op(kind, {0, 0, 8, 8}, {0, 400})), Error::UnexpectedAnimationDraw)
        << int(kind);
  // Ends above the box: nothing left to draw.
  EXPECT_EQ(hook(copy_op(0, {0, 0, 8, 8}, {0, 100})), Error::None);
  // Source row pushed past the 32-bit range by the clip.
  EXPECT_EQ(hook(copy_op(0, {0, INT32_MAX - 4, 8, 600}, {0, 0})), Error::CoordinateOverflow);
  EXPECT_TRUE(draws.empty());
  EXPECT_TRUE(sys.commands.empty());
  // An enable byte outside VM memory.
  row.anim_draw_enabled_at = 0xFFFFFFF0;
  EXPECT_EQ(hook(copy_op(0, {0, 0, 8, 8}, {0, 400})), Error::OutOfBounds);
}

TEST_F(SelvAnimHookTest, RemoveLeavesAnotherOwnersHookInPlace) {
  SelvarinthDriver other;
  selvarinth_remove_anim_hooks(anim, other);
  EXPECT_NE(anim.hooks.post_draw, nullptr);
  selvarinth_remove_anim_hooks(anim, d);
  EXPECT_EQ(anim.hooks.post_draw, nullptr);
  EXPECT_EQ(anim.hooks.ctx, nullptr);
}

}  // namespace
}  // namespace kz3::testing
