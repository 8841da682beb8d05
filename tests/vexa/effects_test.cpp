// The vexa screen effects on small 8-bit slots: which pixels each step takes,
// how many steps run, what the pacing waits, and the refusals that leave the
// pixels alone.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "games/vexa/vexa.h"
#include "gfx/gfx_fixture.h"

namespace kz3::testing {
namespace {

// Runs the vexa effects on real surfaces and judges them by the bytes they leave behind and by
// what the fake environment counts. init8 builds a target and a source with different fill values,
// so a copied pixel can be told from an untouched or a cleared one. record_steps hooks the pump
// callback, so each pump appends a packed copy of slot 0 to snapshots, and tests index it as y *
// width + x. Counters, warnings and snapshots pile up over calls, so a test that runs several
// cases resets them itself between cases.
class VexaEffectTest : public GfxTest {
 protected:
  // Slot 0 of w x h (and slot 1 of the same size as a source), both filled.
  void init8(int w, int h, uint8_t dst_fill = 5, uint8_t src_fill = 9) {
    // ASSERT rather than EXPECT, because a failed init must return before the fills write through
    // the slots' surfaces.
    ASSERT_EQ(init(make_config(8, {{uint32_t(w), uint32_t(h)}, {uint32_t(w), uint32_t(h)}})),
              Error::None);
    fill(0, dst_fill);
    fill(1, src_fill);
  }
  void fill(uint32_t slot, uint8_t v) {
    SDL_Surface* s = gfx.slots[slot].surface;
    // One memset per row, because the pitch of an SDL surface may be larger than its width.
    // Counting s->w bytes is right for 8-bit slots only, where a pixel is one byte.
    for (int y = 0; y < s->h; ++y) std::memset(px(slot, 0, y), v, size_t(s->w));
  }
  std::vector<uint8_t> pixels(uint32_t slot) {
    SDL_Surface* s = gfx.slots[slot].surface;
    std::vector<uint8_t> out;
    // Padding at the row ends is left out, so the result holds exactly w * h bytes.
    for (int y = 0; y < s->h; ++y) out.insert(out.end(), px(slot, 0, y), px(slot, 0, y) + s->w);
    return out;
  }
  // The pixels of slot 0 at every step.
  std::vector<std::vector<uint8_t>> snapshots;
  void record_steps() {
    env.on_pump = [this] {
      // The copy is taken inside the pump, so a snapshot holds what the effect had drawn by that
      // step. Returning None lets the effect go on.
      snapshots.push_back(pixels(0));
      return Error::None;
    };
  }
};

TEST_F(VexaEffectTest, BlinkFadeClosesInBandsAndTouchesNoRowBelow) {
  init8(8, 400);
  ASSERT_EQ(vexa_blink_fade(gfx, {0, 0, 8, 400}, 0), Error::None);
  // One pump shows the blink colour, which leaves fifty to close 400 rows, eight rows a step on
  // average.
  EXPECT_EQ(env.pumps, 51);
  for (uint8_t v : pixels(0)) ASSERT_EQ(v, 0);
  for (uint32_t w : env.waits) EXPECT_EQ(w, 4u);

  // These heights are so small that a single closing step must take the whole rectangle. It starts
  // at row 2, so untouched rows are checked above it as well as below.
  for (int h = 1; h <= 3; ++h) {
    SCOPED_TRACE(h);
    // The earlier run left zeros behind, and without a refill a row cleared by mistake would go
    // unnoticed.
    fill(0, 5);
    env.pumps = 0;
    snapshots.clear();
    record_steps();
    ASSERT_EQ(vexa_blink_fade(gfx, {0, 2, 8, h}, 0), Error::None);
    ASSERT_EQ(env.pumps, 2);
    // Row 2 at 8 pixels a row, so this is the top left pixel of the rectangle.
    EXPECT_EQ(snapshots[0][2 * 8], 7);  // the first step shows the blink colour
    for (int y = 0; y < 10; ++y)
      EXPECT_EQ(*px(0, 3, y), (y >= 2 && y < 2 + h) ? 0 : 5) << y;
    env.on_pump = nullptr;
  }
}

TEST_F(VexaEffectTest, SweepsTakeTheDitherOrderAndTheNeverTakenPixelsLast) {
  struct Case {
    const char* name;
    bool down;
  };
  for (const Case& k : {Case{"down", true}, Case{"right", false}}) {
    SCOPED_TRACE(k.name);
    // Rebuilding the fixture by hand gives the second direction fresh counters and waits.
    // snapshots belongs to this class and is not reset by SetUp, so it is cleared separately.
    TearDown();
    SetUp();
    init8(8, 8);
    snapshots.clear();
    record_steps();
    const Error e = k.down ? vexa_fade_down(gfx, {0, 0, 8, 8}, 0, 1)
                           : vexa_fade_right(gfx, {0, 0, 8, 8}, 0, 1);
    ASSERT_EQ(e, Error::None);
    ASSERT_EQ(snapshots.size(), 30u);
    // The first pump comes before any pixel has been taken, so changes start to show in snapshot
    // 1.
    for (uint8_t v : snapshots[0]) EXPECT_EQ(v, 5);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        // The first dither step takes the top left pixel of each 4 x 4 cell. On this 8 x 8 slot
        // those are the four pixels at x and y of 0 or 4.
        const bool first = y % 4 == 0 && x % 4 == 0;
        EXPECT_EQ(snapshots[1][y * 8 + x], first ? 9 : 5) << x << "," << y;
        // A negative dither entry marks a pixel that none of the ordered steps takes. Such pixels
        // still show 5 in snapshot 28, and the last step copies them.
        const bool never = kVexaDither[y % 4][x % 4] < 0;
        EXPECT_EQ(snapshots[28][y * 8 + x], never ? 5 : 9) << x << "," << y;
        EXPECT_EQ(snapshots[29][y * 8 + x], 9);
      }
    for (uint32_t w : env.waits) EXPECT_EQ(w, 10u);
  }
}

TEST_F(VexaEffectTest, SweepWithoutSourceClearsAndASmallSourceIsRefused) {
  ASSERT_EQ(init(make_config(8, {{8, 8}, {4, 4}})), Error::None);
  fill(0, 5);
  fill(1, 9);
  // A source of -1 means there is none, and the sweep then writes 0 instead of copying.
  ASSERT_EQ(vexa_fade_down(gfx, {0, 0, 8, 8}, 0, -1), Error::None);
  for (uint8_t v : pixels(0)) EXPECT_EQ(v, 0);
  // The sweep above left zeros, so the 5 is put back to prove that the refused call writes
  // nothing.
  fill(0, 5);
  EXPECT_EQ(vexa_fade_right(gfx, {0, 0, 8, 8}, 0, 1), Error::IndeterminateStorage);
  for (uint8_t v : pixels(0)) EXPECT_EQ(v, 5);
}

// Level 0 works in runs of two and level 1 in runs of four, and a run takes the pixel at half its
// length. At level 0 the run 10, 20 becomes 20; at level 1 the run 10 to 40 becomes 30. The fifth
// pixel starts a run that the edge cuts short, so it keeps its 50. Level 30 is an error, while
// level 20 on the last pixel only warns and changes nothing.
TEST_F(VexaEffectTest, PixelateTakesTheMiddleOfEachRunAndRefusesBadLevels) {
  init8(5, 2);
  const uint8_t row[5] = {10, 20, 30, 40, 50};
  struct Case {
    GfxRect r;
    uint32_t level;
    Error error;
    std::vector<uint8_t> want;
    size_t warnings;
  };
  const Case cases[] = {
      {{0, 0, 5, 1}, 0, Error::None, {20, 20, 40, 40, 50}, 0},
      {{0, 0, 5, 1}, 1, Error::None, {30, 30, 30, 30, 50}, 0},
      {{0, 0, 5, 1}, 30, Error::InvalidMagnitude, {10, 20, 30, 40, 50}, 0},
      {{4, 0, 1, 1}, 20, Error::None, {10, 20, 30, 40, 50}, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.level);
    // Restores the row, since a successful case overwrites it in place.
    std::memcpy(px(0, 0, 0), row, 5);
    env.warnings.clear();
    EXPECT_EQ(vexa_pixelate(gfx, k.r, 0, k.level), k.error);
    EXPECT_EQ(std::vector<uint8_t>(px(0, 0, 0), px(0, 0, 0) + 5), k.want);
    EXPECT_EQ(env.warnings_of(kPlatformDiagEffect), k.warnings);
  }
  // Pixelate changes the pixels in one go and does not pump, unlike the stepped effects.
  EXPECT_EQ(env.pumps, 0);
}

TEST_F(VexaEffectTest, FadeProgressiveClearsInterlacedRows) {
  init8(4, 8);
  record_steps();
  ASSERT_EQ(vexa_fade_progressive(gfx, {0, 0, 4, 5}, 0), Error::None);
  // Five rows take five steps, and one more pump follows.
  ASSERT_EQ(snapshots.size(), 6u);
  // Lists the rows whose first pixel is 0 in one snapshot. The rows come out in ascending order,
  // so the order of clearing shows only by comparing snapshots: 0, 4, 2, 1, then 3.
  auto cleared = [&](size_t s) {
    std::vector<int> rows;
    for (int y = 0; y < 8; ++y)
      if (snapshots[s][y * 4] == 0) rows.push_back(y);
    return rows;
  };
  EXPECT_EQ(cleared(0), (std::vector<int>{0}));
  EXPECT_EQ(cleared(1), (std::vector<int>{0, 4}));
  EXPECT_EQ(cleared(2), (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(cleared(3), (std::vector<int>{0, 1, 2, 4}));
  EXPECT_EQ(cleared(5), (std::vector<int>{0, 1, 2, 3, 4}));
}

using Effect = std::function<Error(GfxContext&)>;
// Each entry binds its own arguments, so one loop can run effects with different signatures. The
// sweeps pass -1 because the 16-bit setup has no slot 1 to copy from.
const std::pair<const char*, Effect> kDepthChecked[] = {
    {"blink", [](GfxContext& g) { return vexa_blink_fade(g, {0, 0, 4, 4}, 0); }},
    {"down", [](GfxContext& g) { return vexa_fade_down(g, {0, 0, 4, 4}, 0, -1); }},
    {"right", [](GfxContext& g) { return vexa_fade_right(g, {0, 0, 4, 4}, 0, -1); }},
    {"pixelate", [](GfxContext& g) { return vexa_pixelate(g, {0, 0, 4, 4}, 0, 0); }},
    {"progressive", [](GfxContext& g) { return vexa_fade_progressive(g, {0, 0, 4, 4}, 0); }},
};

TEST_F(VexaEffectTest, EveryDepthCheckedEffectRefusesADeeperScreen) {
  ASSERT_EQ(init(make_config(16, {{4, 4}})), Error::None);
  SDL_Surface* s = gfx.slots[0].surface;
  // Fills by pitch, not width, so the check at the end covers row padding too.
  std::memset(s->pixels, 0x33, size_t(s->pitch) * size_t(s->h));
  // Starts just under the accepted range of 8 to 12, so the first comparison passes. After that,
  // an effect must report another number than the one before it in the table.
  uint8_t site = 7;
  for (const auto& [name, run] : kDepthChecked) {
    SCOPED_TRACE(name);
    env.reports.clear();
    EXPECT_EQ(run(gfx), Error::FatalExitReturned);
    ASSERT_EQ(env.reports.size(), 1u);
    EXPECT_EQ(env.reports[0].first, 3);
    EXPECT_GE(env.reports[0].second, 8);
    EXPECT_LE(env.reports[0].second, 12);
    EXPECT_NE(env.reports[0].second, site);
    site = env.reports[0].second;
  }
  const uint8_t* p = static_cast<const uint8_t*>(s->pixels);
  for (int i = 0; i < s->pitch * s->h; ++i) ASSERT_EQ(p[i], 0x33);
  EXPECT_EQ(env.pumps, 0);
}

// A slot above 23, or one without a surface, is reported ("Invalid surface
// index", kind 1, with its number) and the effect runs on slot 0.
TEST_F(VexaEffectTest, SlotsPastTheTableOrWithoutASurfaceTakeSlotZero) {
  struct Case {
    const char* what;
    std::function<Error(GfxContext&)> run;
    uint32_t slot;
    // Cleared to 0 by the blink and the fades. It stays 5 where slot 0 is copied onto itself, or
    // where pixelate finds equal pixels.
    uint8_t pixel;  // slot 0's pixels afterwards
  };
  const Case cases[] = {
      {"blink_fade", [](GfxContext& g) { return vexa_blink_fade(g, {0, 0, 4, 4}, 24); }, 24, 0},
      {"fade_down", [](GfxContext& g) { return vexa_fade_down(g, {0, 0, 4, 4}, 30, -1); }, 30, 0},
      {"fade_down from 9",
       [](GfxContext& g) { return vexa_fade_down(g, {0, 0, 4, 4}, 0, 9); }, 9, 5},
      {"pixelate", [](GfxContext& g) { return vexa_pixelate(g, {0, 0, 4, 4}, 24, 0); }, 24, 5},
      {"fade_progressive",
       [](GfxContext& g) { return vexa_fade_progressive(g, {0, 0, 4, 4}, 99); }, 99, 0},
      {"fade_progressive on 5",
       [](GfxContext& g) { return vexa_fade_progressive(g, {0, 0, 4, 4}, 5); }, 5, 0},
  };
  init8(4, 4);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    fill(0, 5);
    env.warnings.clear();
    // Where the pixels stay 5 they cannot show that slot 0 was used, so the dirty flag has to.
    gfx.slots[0].dirty_flag = 0;
    EXPECT_EQ(k.run(gfx), Error::None);
    for (uint8_t v : pixels(0)) EXPECT_EQ(v, k.pixel);
    ASSERT_EQ(env.warnings_of(1), 1u);
    EXPECT_EQ(uint32_t(env.warnings[0].word), k.slot);
    EXPECT_EQ(gfx.slots[0].dirty_flag, 1);
  }
  // With slot 0 empty too, nothing is drawn: InvalidSurface.
  SDL_Surface* const kept = gfx.slots[0].surface;
  // The surface is only taken out of the slot, not freed, and is put back below.
  gfx.slots[0].surface = nullptr;
  EXPECT_EQ(vexa_blink_fade(gfx, {0, 0, 4, 4}, 24), Error::InvalidSurface);
  EXPECT_EQ(vexa_pixelate(gfx, {0, 0, 4, 4}, 1, 0), Error::None) << "slot 1 has a surface";
  gfx.slots[0].surface = kept;
  // A rectangle off the surface warns and succeeds.
  env.warnings.clear();
  EXPECT_EQ(vexa_blink_fade(gfx, {10, 10, 4, 4}, 1), Error::None);
  EXPECT_EQ(env.warnings_of(kPlatformDiagEffect), 1u);
}

TEST_F(VexaEffectTest, EachStepWaitsTheScaledTime) {
  for (double speed : {1.0, 2.5, 0.0}) {
    SCOPED_TRACE(speed);
    TearDown();
    SetUp();
    init8(4, 4);
    gfx.transition_speed = speed;
    const uint32_t start = env.now;
    ASSERT_EQ(vexa_blink_fade(gfx, {0, 0, 4, 4}, 0), Error::None);  // 2 steps of 4 ms
    // The clock moves on by two waits of 4 ms times the speed: 8 ms at 1.0, 20 ms at 2.5 and none
    // at 0.0.
    EXPECT_EQ(env.now - start, uint32_t(8 * speed));
  }
  gfx.transition_speed = -1.0;
  EXPECT_EQ(vexa_blink_fade(gfx, {0, 0, 4, 4}, 0), Error::InvalidTiming);
}

TEST_F(VexaEffectTest, ScaleHMovesTheDestinationAndSetsTheScaledFlag) {
  init8(8, 100);
  struct Case {
    int16_t offset;
    int32_t src_h, dst_y;
    uint8_t scaled;
  };
  // The source height shrinks by the size of the offset whatever its sign: 100 - 20 = 80 and 100 -
  // 30 = 70. The destination keeps the sign, and an offset of 0 leaves the scaled flag at 0.
  for (const Case& k : {Case{20, 80, 20, 1}, Case{-30, 70, -30, 1}, Case{0, 100, 0, 0}}) {
    SCOPED_TRACE(k.offset);
    gfx.slots[1].dirty_flag = 0;
    ASSERT_EQ(vexa_scale_h(gfx, 1, k.offset), Error::None);
    EXPECT_EQ(gfx.slots[1].view.y, 0);
    EXPECT_EQ(gfx.slots[1].view.h, k.src_h);
    EXPECT_EQ(gfx.slots[1].zoom.y, k.dst_y);
    EXPECT_EQ(gfx.slots[1].zoom_flag, k.scaled);
    EXPECT_EQ(gfx.slots[1].dirty_flag, 1);
  }
  // An empty slot warns (its own kind) and scales slot 0.
  ASSERT_EQ(vexa_scale_h(gfx, 40, 10), Error::None);
  EXPECT_EQ(env.warnings_of(29), 1u);
  EXPECT_EQ(gfx.slots[0].zoom.y, 10);
}

}  // namespace
}  // namespace kz3::testing
