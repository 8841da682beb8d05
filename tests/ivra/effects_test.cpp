// ivra/effects_test.cpp: the full-screen effects on 640 x 480 slots: box
// outline, slides, greyscale, keyed composites, zoom into white, credits
// and the pointer glide.
#include <gtest/gtest.h>

#include "ivra/ivra_fixture.h"

namespace kz3::testing {
namespace {

using V = std::vector<uint8_t>;

// Full-size slots take the place of the base's small ones, since the effects here work on whole
// 640 x 480 pictures. Slot 1 is 1280 wide, and the credits test uses its right half, from x 640,
// as the background.
class IvraEffectTest : public IvraTest {
 public:
  GfxConfig surfaces() const override {
    return make_config(24, {{640, 480}, {1280, 480}, {640, 480}, {640, 480}, {8, 8}, {640, 480}});
  }
  // Hands the values to the hook dispatcher as number parameters, so an effect runs without a
  // script and its error comes straight back to the test.
  Error sub(uint32_t n, std::initializer_list<int64_t> values) {
    VmParams p = numbers(values);
    return ivra_hook_dispatch(s, n, p);
  }
  // Counts the recorded commands with number 14, the engine delays, and passes over the rest. Each
  // comparison adds 0 or 1.
  size_t delays() {
    size_t n = 0;
    for (const EngineCommand& c : rig.commands) n += engine_command_number(c) == 14;
    return n;
  }
};

// Because red equals the source column, one pixel read back tells how far the slide went: distance
// 9 ends on column 10 + 9 = 19.
TEST_F(IvraEffectTest, SlidesStepToTheirDistance) {
  // Slot 5 column k holds red k.
  for (int x = 0; x < 64; ++x) set_rgb(5, x, 0, uint8_t(x), 0, 0);
  struct Case {
    const char* name;
    int64_t d;
    uint32_t frames;
    uint8_t shown;  // red at the destination point afterwards
  };
  for (const Case& k : {Case{"no distance", 0, 2, 10}, Case{"one step", 3, 3, 13},
                        Case{"steps of 2", 9, 6, 19}}) {
    SCOPED_TRACE(k.name);
    // The counter runs on between cases, so it must go back to 0 for the exact frame count below.
    frames = 0;
    ASSERT_EQ(sub(18, {11, 10, 0, 4, 1, 5, k.d}), Error::None);
    EXPECT_EQ(frames, k.frames);
    EXPECT_EQ(rgb(0, 10, 0)[0], k.shown);
  }
  EXPECT_EQ(sub(18, {11, 10, 0, 4, 1, 5, -1}), Error::IvraSlideRange);
}

TEST_F(IvraEffectTest, PacedStepsWaitTheirPeriod) {
  // Drops whatever was recorded before, so that commands[0] below belongs to this effect.
  rig.commands.clear();
  ASSERT_EQ(sub(21, {14, 0, 0, 4, 4, 5, 17}), Error::None);
  // Steps at 8 and 16 are paced; the clock stands still, so each waits 15 ms.
  EXPECT_EQ(delays(), 2u);
  // A fatal check, because the next line indexes the first command and must not run on an empty
  // list.
  ASSERT_FALSE(rig.commands.empty());
  EXPECT_EQ(sys_command_field(rig.commands[0], 0), 15u);
}

TEST_F(IvraEffectTest, Greyscale) {
  // The expected grey is the plain mean: (248 + 0 + 16) / 3 = 88. The second pixel is the last one
  // of the picture, which shows that the whole area is covered.
  set_rgb(1, 0, 0, 248, 0, 16);
  set_rgb(1, 639, 479, 80, 80, 80);
  ASSERT_EQ(sub(22, {17}), Error::None);
  EXPECT_EQ(rgb(0, 0, 0), (V{88, 88, 88}));
  EXPECT_EQ(rgb(0, 639, 479), (V{80, 80, 80}));
}

TEST_F(IvraEffectTest, KeyedComposite) {
  set_rgb(1, 0, 0, 0, 248, 0);    // green: take B
  set_rgb(2, 0, 0, 7, 7, 7);
  set_rgb(1, 1, 0, 248, 0, 248);  // magenta: keep the screen
  set_rgb(0, 1, 0, 9, 9, 9);
  set_rgb(1, 2, 0, 1, 2, 3);
  // Slot 1 is A and slot 2 is B. The width of 3 gives one column to each rule: take B, keep the
  // screen, copy A.
  ASSERT_EQ(ivra_keyed_composite(s, 1, 2, 0, 0, 0, 0, 3), Error::None);
  EXPECT_EQ(rgb(0, 0, 0), (V{7, 7, 7}));
  EXPECT_EQ(rgb(0, 1, 0), (V{9, 9, 9}));
  EXPECT_EQ(rgb(0, 2, 0), (V{1, 2, 3}));

  // A column past slot A fails after the columns before it were drawn.
  set_rgb(2, 630, 0, 5, 5, 5);
  set_rgb(3, 0, 0, 4, 4, 4);
  fill(0, 0, 0, 0);
  // A starts at column 630 of 640, so 10 columns can be drawn and the one for x 10 fails. The
  // black fill before the call is what makes the untouched pixel visible.
  EXPECT_EQ(ivra_keyed_composite(s, 2, 3, 630, 0, 0, 0, 20), Error::IvraEffectSurfaceBounds);
  EXPECT_EQ(rgb(0, 0, 0), (V{5, 5, 5}));
  EXPECT_EQ(rgb(0, 10, 0), (V{0, 0, 0}));
  // A width of 0 is a success that draws nothing.
  EXPECT_EQ(ivra_keyed_composite(s, 2, 3, 0, 0, 0, 0, 0), Error::None);
}

TEST_F(IvraEffectTest, KeyedSlideEndsOnThePicture) {
  fill(2, 30, 40, 50);
  ASSERT_EQ(sub(23, {18}), Error::None);
  EXPECT_EQ(rgb(0, 0, 0), (V{30, 40, 50}));
  EXPECT_EQ(frames, 40u);
}

TEST_F(IvraEffectTest, ZoomIntoWhite) {
  fill(0, 10, 200, 30);
  ASSERT_EQ(sub(27, {25}), Error::None);
  // The points follow the diagonal: 320 gives row 240, and 639 gives 1917 / 4 = 479, the last row.
  for (int p : {0, 320, 639})
    EXPECT_EQ(rgb(0, p, p * 3 / 4), (V{248, 248, 248}));
  EXPECT_EQ(frames, 16u);
}

TEST_F(IvraEffectTest, BoxOutlineDrawsItsFirstRing) {
  // The ring is looked for on slot 3, not on the screen. Its far point is column 100 + 50 - 1 =
  // 149, row 100 + 40 = 140, and the inside stays black.
  ASSERT_EQ(sub(13, {5, 100, 100, 50, 40, 0, 3, 0}), Error::None);
  EXPECT_EQ(rgb(3, 100, 100), (V{248, 248, 248}));
  EXPECT_EQ(rgb(3, 149, 140), (V{248, 248, 248}));
  EXPECT_EQ(rgb(3, 120, 120), (V{0, 0, 0}));
  EXPECT_EQ(frames, 7u);
}

TEST_F(IvraEffectTest, CreditsSkippedAtOnce) {
  ASSERT_EQ(vm_sysvar_write(rig.memory, SysVar::Flags, 0x8000), Error::None);
  skip_answer = true;
  ASSERT_EQ(sub(28, {26}), Error::None);
  EXPECT_EQ(skip_asks, 2u);  // once in each phase
  EXPECT_EQ(frames, 0u);

  // The layout is held by pointer, so a changed copy is put in its place and the shared one keeps
  // its values.
  MemoryLayout far = *rig.memory.layout;
  far.file_data_offset = 8231929;
  rig.memory.layout = &far;
  EXPECT_EQ(sub(28, {26}), Error::IvraCreditsMask);
}

TEST_F(IvraEffectTest, CreditsFrameComposesTheStrip) {
  // Background at x 640.. of slot 1; a mask making the strip copy outright.
  fill(1, 20, 20, 20);
  const uint64_t at = rig.memory.layout->file_data_offset + 0x28400;
  const uint8_t mask[] = {0, 0, 0, 0, 4, 0, 1, 0, 0, 0, 0, 0};
  std::memcpy(rig.memory.image + at, mask, sizeof mask);
  // Must come after the fill, which would paint over this pixel. It belongs to the strip and is
  // expected on slot 2, while slot 0 shows the background.
  set_rgb(1, 0, 0, 200, 100, 0);
  uint32_t tick = clock;
  ASSERT_EQ(ivra_credits_frame(s, 0, 4, 480, 0, &tick), Error::None);
  EXPECT_EQ(rgb(2, 0, 0), (V{200, 100, 0}));
  EXPECT_EQ(rgb(0, 0, 100), (V{20, 20, 20}));
  EXPECT_EQ(frames, 1u);
}

TEST_F(IvraEffectTest, PointerGlide) {
  // The pointer operation answers with these two members. The glide's commands are only recorded,
  // so the pointer reads 50, 60 throughout, and a glide to that same point has nothing to do.
  pointer_x = 50;
  pointer_y = 60;
  rig.commands.clear();
  ASSERT_EQ(sub(29, {12, 50, 60}), Error::None);
  EXPECT_EQ(frames, 0u);
  EXPECT_TRUE(rig.commands.empty());

  ASSERT_EQ(sub(29, {12, 300, 200}), Error::None);
  ASSERT_FALSE(rig.commands.empty());
  // One command goes out per frame, and the last one must land exactly on the target.
  EXPECT_EQ(frames, rig.commands.size());
  const EngineCommand& last = rig.commands.back();
  EXPECT_EQ(engine_command_number(last), 25);
  EXPECT_EQ(sys_command_field(last, 0), 300u);
  EXPECT_EQ(sys_command_field(last, 1), 200u);
}

}  // namespace
}  // namespace kz3::testing
