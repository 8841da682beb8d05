// glimt2/effects_test.cpp: the timed screen effects (paced wait, slides,
// skip check) and glimt2's palette restore.
#include <gtest/gtest.h>

#include "gfx/gfx_command.h"
#include "glimt2/glimt2_fixture.h"

namespace kz3::testing {
namespace {

class Glimt2EffectsTest : public Glimt2Test {
 public:
  void SetUp() override {
    Glimt2Test::SetUp();
    glimt2_driver_init(d, &rig.t, &s, nullptr);
    d.exec = [](Glimt2State& st, const Glimt2Command& c) {
      static_cast<Glimt2EffectsTest&>(*current).sent.push_back(c);
      return glimt2_exec_command(st, c);
    };
    v.services = &rig.t;
    v.ctx = this;
    v.mark = [](void*, GfxRect r) {
      static_cast<Glimt2EffectsTest&>(*current).marks.push_back(r);
      return Error::None;
    };
  }
  uint8_t* entry(uint32_t i) { return rig.image.data() + 0x802000 + 4 * i; }
  uint8_t* saved(uint32_t i) { return rig.image.data() + 0x802400 + 4 * i; }
  std::vector<uint32_t> sleeps() const {
    std::vector<uint32_t> out;
    for (const auto& c : rig.commands)
      if (c.number == EngineCommandKind::Sleep) out.push_back(engine_command_payload<CmdValue>(c).value);
    return out;
  }
  // The saved palette equal to the display's.
  void saved_as_display() {
    for (uint32_t i = 0; i < 256; ++i) {
      const GfxColor c = gfx.palette.entries[i];
      saved(i)[0] = c.b, saved(i)[1] = c.g, saved(i)[2] = c.r;
    }
  }

  Glimt2Driver d;
  EffectVariant v;
  std::vector<Glimt2Command> sent;
  std::vector<GfxRect> marks;
};

TEST_F(Glimt2EffectsTest, RestoreModeZeroFadesOnlyWhenTheHighEntriesDiffer) {
  saved_as_display();
  saved(100)[0] ^= 1;  // below 128: not compared in mode 0
  ASSERT_EQ(glimt2_palette_restore(d, 0), Error::None);
  EXPECT_EQ(rig.var16(18), 0);
  EXPECT_TRUE(rig.commands.empty());
  EXPECT_EQ(entry(100)[0], saved(100)[0]);

  saved(200)[1] ^= 1;  // green differs
  ASSERT_EQ(glimt2_palette_restore(d, 0), Error::None);
  EXPECT_EQ(rig.var16(18), 1);
  for (uint32_t i = 16; i < 236; ++i) ASSERT_EQ(entry(i)[0] | entry(i)[1] | entry(i)[2], 0) << i;
  EXPECT_EQ(entry(15)[1], saved(15)[1]);
  ASSERT_EQ(rig.commands.size(), 1u);
  const auto f = engine_command_payload<CmdFadePalette>(rig.commands[0]);
  EXPECT_EQ(rig.commands[0].number, EngineCommandKind::FadePalette);
  EXPECT_EQ(f.first, 0u);
  EXPECT_EQ(f.count, 236u);
  EXPECT_EQ(f.duration, 400u);
}

TEST_F(Glimt2EffectsTest, RestoreModeOneTakesTheSystemColours) {
  saved_as_display();
  const uint64_t flag = uint64_t{rig.memory.layout->flag_area_offset} + 2024;
  rig.image[flag] = 1;
  saved(12)[0] = 0x5A;
  ASSERT_EQ(glimt2_palette_restore(d, 1), Error::None);
  EXPECT_EQ(std::vector<uint8_t>(saved(0), saved(0) + 8),
            (std::vector<uint8_t>{0x00, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00}));
  EXPECT_EQ(saved(12)[0], 0x5A);  // past the ten system colours
}

TEST_F(Glimt2EffectsTest, RestoreComparesComponentsNotBytePositions) {
  // Display red 9, blue 0; the VM entry written blue 0, green 0, red 9 is
  // the same colour.
  saved_as_display();
  gfx.palette.entries[150].r = 9;
  gfx.palette.entries[150].b = 0;
  saved(150)[0] = 0, saved(150)[2] = 9;
  ASSERT_EQ(glimt2_palette_restore(d, 0), Error::None);
  EXPECT_EQ(rig.var16(18), 0);
}

TEST_F(Glimt2EffectsTest, BarSlideSavesTheBarThenRunsElevenPacedSteps) {
  ASSERT_EQ(datebar_slide(v, 0), Error::None);
  ASSERT_FALSE(rig.commands.empty());
  const CmdCopy first = engine_command_payload<CmdCopy>(rig.commands[0]);
  EXPECT_EQ(first.src, 7u);
  EXPECT_EQ(first.r.y, 106);
  EXPECT_EQ(first.r.h, 32);
  EXPECT_EQ(first.p.y, 1216);
  EXPECT_EQ(rig.frames(), 11u);
  EXPECT_EQ(marks.size(), 11u);
  EXPECT_EQ(sleeps(), std::vector<uint32_t>(11, 16));
  EXPECT_EQ(marks[0].y, 360);
  EXPECT_EQ(marks[0].h, 120);
}

TEST_F(Glimt2EffectsTest, BoxSlideRunsFiveSteps) {
  for (uint32_t mode : {0u, 1u}) {
    marks.clear();
    ASSERT_EQ(cursor_description_slide(v, mode), Error::None);
    ASSERT_EQ(marks.size(), 5u);
    EXPECT_EQ(marks[0].y, mode ? 430 : 398);
    EXPECT_EQ(marks[0].h, 42);
  }
}

TEST_F(Glimt2EffectsTest, SkipCheckAsksTheInputOnlyWithItsFlag) {
  rig.held.insert(1);
  Result<uint8_t> r = util_frame_skip_check(v);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, 0);
  EXPECT_EQ(rig.frames(), 1u);
  rig.image[uint64_t{rig.memory.layout->flag_area_offset} + 4047] = 1;
  v.mode_bits = 2;
  r = util_frame_skip_check(v);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, 1);
  EXPECT_EQ(rig.var32(18), 1u);
  EXPECT_EQ(rig.commands.back().number, EngineCommandKind::StopChannel);
}

TEST_F(Glimt2EffectsTest, SlowStepsAreNotPacedFurther) {
  uint32_t mark = rig.clock - 30;  // the last step ended 30 ms ago
  ASSERT_EQ(util_paced_frame_wait(v, 16, &mark), Error::None);
  EXPECT_TRUE(sleeps().empty());
  EXPECT_EQ(mark, rig.clock);
  ASSERT_EQ(util_paced_frame_wait(v, 16, &mark), Error::None);
  EXPECT_EQ(sleeps(), std::vector<uint32_t>{16});
}

}  // namespace
}  // namespace kz3::testing
