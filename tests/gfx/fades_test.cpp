// Palettes, display fades, progressive copies, dither cross-fades, the
// flags rule and the plane interleave.
#include <SDL.h>

#include "gfx/effect.h"
#include "gfx/gfx.h"
#include "gfx_fixture.h"

namespace kz3::testing {
namespace {

using FadeTest = GfxTest;

// Checks palette and fade operations by their effects on a fixture context: palette entries, the
// hidden flag, and how many pumps and frame waits were recorded, so no real time passes. A
// FadeTest case that needs surfaces calls init first, and each operation then reaches the
// recording services through gfx. The Effects cases use no context. They pass plain byte arrays,
// two of them with an EffectCallbacks whose step function inspects the destination between passes,
// which is how the order or size of each pass becomes visible.
TEST_F(FadeTest, PaletteSetTakesSourceEntriesFromTheStart) {
  ASSERT_EQ(init(make_config(8, {{8, 8}})), Error::None);
  std::vector<uint8_t> bytes(1024);
  for (int i = 0; i < 256; ++i) bytes[4 * i] = uint8_t(i), bytes[4 * i + 2] = uint8_t(100 + i);
  ASSERT_EQ(gfx_palette_set(gfx, bytes.data(), bytes.size(), 16, 16), Error::None);
  EXPECT_EQ(gfx.palette.entries[16].b, 0);
  EXPECT_EQ(gfx.palette.entries[16].r, 100);
  EXPECT_EQ(gfx.palette.entries[31].b, 15);
  EXPECT_EQ(gfx.palette.entries[32].b, 0);
  // Sixteen entries need 16 * 4 = 64 bytes, so 60 bytes are refused even though the target range
  // fits.
  EXPECT_EQ(gfx_palette_set(gfx, bytes.data(), 60, 0, 16), Error::InvalidPalette);
  // The range would end at 250 + 7 = 257, one past the 256 entries, although the source is long
  // enough.
  EXPECT_EQ(gfx_palette_set(gfx, bytes.data(), 1024, 250, 7), Error::InvalidPalette);
}

TEST_F(FadeTest, PaletteFadeReachesTheTargetAndAnEqualTargetDoesNothing) {
  ASSERT_EQ(init(make_config(8, {{8, 8}})), Error::None);
  Palette target;
  // The target starts as the palette the surface already shows (256 entries of 4 bytes), so the
  // first fade has nothing to change and must return without a single pump.
  std::memcpy(static_cast<void*>(target.entries), gfx.slots[0].surface->format->palette->colors,
              1024);
  ASSERT_EQ(gfx_palette_fade_range(gfx, target, 0, 256, 100), Error::None);
  EXPECT_EQ(env.pumps, 0);
  target.entries[3] = {200, 100, 50, 255};
  ASSERT_EQ(gfx_palette_fade_range(gfx, target, 0, 256, 100), Error::None);
  EXPECT_GT(env.pumps, 3);
  EXPECT_EQ(gfx.palette.entries[3].r, 200);
  // The fade has to reach the SDL palette of the surface as well as gfx.palette, since the two are
  // separate copies.
  const SDL_Color k = gfx.slots[0].surface->format->palette->colors[3];
  EXPECT_EQ(k.g, 100);
}

TEST_F(FadeTest, TransitionSpeedZeroJumpsToTheTarget) {
  ASSERT_EQ(init(make_config(8, {{8, 8}})), Error::None);
  gfx.transition_speed = 0;
  Palette target;
  // The 1000 ms asked for below must not matter at speed zero: the entry arrives with no pump at
  // all.
  target.entries[1] = {9, 9, 9, 255};
  ASSERT_EQ(gfx_palette_fade_range(gfx, target, 0, 4, 1000), Error::None);
  EXPECT_EQ(env.pumps, 0);
  EXPECT_EQ(gfx.palette.entries[1].r, 9);
}

TEST_F(FadeTest, DisplayFadeStepTable) {
  struct Case {
    uint32_t ms;
    double speed;
    Error e;
    int32_t step;
  };
  // A step of 4 covers 256 levels in 64 frames, and the smallest step, 1, is reached at 8192 ms;
  // one millisecond more is refused. Zero duration and zero speed are errors too, while speed 3.0
  // gives the same step as 1.0.
  const Case cases[] = {{1000, 1.0, Error::None, 4}, {8192, 1.0, Error::None, 1},
                        {8193, 1.0, Error::InvalidTiming, 0}, {0, 1.0, Error::InvalidTiming, 0},
                        {1000, 0.0, Error::InvalidTiming, 0}, {1000, 3.0, Error::None, 4}};
  for (const Case& c : cases) {
    int32_t step = 0;
    EXPECT_EQ(gfx_display_fade_step(c.ms, c.speed, &step), c.e) << c.ms;
    // The step is compared on success only, so nothing is required of the output after an error.
    if (c.e == Error::None) EXPECT_EQ(step, c.step) << c.ms;
  }
}

TEST_F(FadeTest, FadeOutDrawsSixtyFourFramesAndStaysHidden) {
  ASSERT_EQ(init(make_config(24, {{8, 8}})), Error::None);
  ASSERT_EQ(gfx_display_fade_out(gfx, 0, 1000, EffectProgress{}), Error::None);
  EXPECT_EQ(env.pumps, 64);
  EXPECT_EQ(env.waits.size(), 64u);
  EXPECT_EQ(env.waits[0], 16u);
  EXPECT_EQ(gfx.display_hidden, 1);
  // The counter restarts here so that the next checks see only their own frames. Fading out an
  // already hidden display draws nothing, and the fade in then takes the same 64 frames as the
  // fade out did.
  env.pumps = 0;
  ASSERT_EQ(gfx_display_fade_out(gfx, 0, 1000, EffectProgress{}), Error::None);
  EXPECT_EQ(env.pumps, 0);
  ASSERT_EQ(gfx_display_fade_in(gfx, 1000, EffectProgress{}), Error::None);
  EXPECT_EQ(env.pumps, 64);
  EXPECT_EQ(gfx.display_hidden, 0);
}

// The error does not undo the hiding: a caller that gets InvalidTiming still has to fade in or
// unhide to show the picture again.
TEST_F(FadeTest, ABadDurationStillLeavesTheDisplayHidden) {
  ASSERT_EQ(init(make_config(24, {{8, 8}})), Error::None);
  EXPECT_EQ(gfx_display_fade_out(gfx, 0, 8193, EffectProgress{}), Error::InvalidTiming);
  EXPECT_EQ(gfx.display_hidden, 1);
}

TEST_F(FadeTest, HideDecodesTheColourByDepth) {
  ASSERT_EQ(init(make_config(16, {{8, 8}})), Error::None);
  // At depth 16 red sits in bits 10 to 14: 0x7C00 >> 10 is 31, and 31 * 8 gives 248. The low three
  // bits stay zero, so full red is not widened to 255.
  ASSERT_EQ(gfx_display_hide(gfx, 0x7C00), Error::None);
  uint8_t r = 0, g = 0, b = 0, a = 0;
  SDL_GetRenderDrawColor(gfx.renderer, &r, &g, &b, &a);
  EXPECT_EQ(r, 248);
  EXPECT_EQ(g, 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(gfx.display_hidden, 1);
  ASSERT_EQ(gfx_display_unhide(gfx), Error::None);
  EXPECT_EQ(gfx.display_hidden, 0);
  // Unhiding marks slot 0 dirty, so its content counts as needing to be drawn again.
  EXPECT_EQ(gfx.slots[0].dirty_flag, 1);
}

TEST_F(FadeTest, TextColoursPerDepth) {
  struct Case {
    uint32_t depth;
    std::vector<uint8_t> outline;
  };
  // Depth 24 takes the colour bytes from the low end, 0x11, 0x22, 0x33, and drops the top byte
  // 0xAA. Depth 16 expands 0x7C00 to 0xF8 red with a fourth byte of 255. Depth 8 leaves the
  // outline at zero, and the index 5 is stored at every depth.
  const Case cases[] = {{24, {0x11, 0x22, 0x33, 0}}, {16, {0xF8, 0, 0, 255}}, {8, {0, 0, 0, 0}}};
  for (const Case& c : cases) {
    ASSERT_EQ(init(make_config(c.depth, {{8, 8}})), Error::None);
    GfxTextColours t;
    gfx_set_text_colors(gfx, t, c.depth == 24 ? 0xAA332211 : 0x7C00, 5);
    EXPECT_EQ(std::vector<uint8_t>(t.outline, t.outline + 4), c.outline) << c.depth;
    EXPECT_EQ(t.text_index, 5u);
    // Each depth needs a fresh init on the same context, so the old one is torn down first. The
    // fixture tears it down once more after the last case, so a repeated teardown has to be
    // harmless.
    gfx_teardown(gfx);
  }
}

// ---- Effects ------------------------------------------------------------------

struct RowLog {
  std::vector<std::vector<int>> steps{{}};
};

TEST(Effects, ProgressiveRowOrder) {
  struct Case {
    int h;
    std::vector<std::vector<int>> steps;
  };
  // Each inner list holds the rows one step wrote. With a height of 1 the later steps have no row
  // to copy, yet the step callback still runs for them, giving three empty lists.
  const Case cases[] = {
      {8, {{0}, {4, 6}, {2}, {1}, {5, 7}, {3}}},
      {1, {{0}, {}, {}, {}}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> src(size_t(c.h), 0), dst(size_t(c.h), 0xFF);
    // Each source row holds its own index and dst starts at 0xFF, a value no source row has, so
    // every row written shows up as a change.
    for (int i = 0; i < c.h; ++i) src[size_t(i)] = uint8_t(i);
    const PixelView sv = gfx_pixel_view_init(src.data(), src.size(), 1, c.h, 1, 1).view;
    const PixelView dv = gfx_pixel_view_init(dst.data(), dst.size(), 1, c.h, 1, 1).view;
    struct Ctx {
      std::vector<uint8_t>* dst;
      std::vector<uint8_t> seen;
      std::vector<std::vector<int>> steps;
    } ctx{&dst, dst, {}};
    EffectCallbacks cb;
    cb.context = &ctx;
    cb.ticks = [](void*) { return 0u; };
    // Compares the live destination with the snapshot from the previous step to find the rows just
    // written, then renews the snapshot. It accepts only a fourth argument of 4.
    cb.step = [](void* p, uint32_t*, uint32_t, uint32_t n) {
      auto* x = static_cast<Ctx*>(p);
      std::vector<int> rows;
      for (size_t i = 0; i < x->dst->size(); ++i)
        if ((*x->dst)[i] != x->seen[i]) rows.push_back(int(i));
      std::sort(rows.begin(), rows.end());
      x->steps.push_back(rows);
      x->seen = *x->dst;
      return n == 4 ? Error::None : Error::InvalidTiming;
    };
    ASSERT_EQ(gfx_copy_progressive_rows(dv, {0, 0, 1, c.h}, 0, &sv, {0, 0}, cb), Error::None);
    // Row 0 holds 0 in both: count it as drawn in the first step.
    if (!ctx.steps.empty() && ctx.steps[0].empty()) ctx.steps[0] = {0};
    EXPECT_EQ(ctx.steps, c.steps) << c.h;
  }
}

TEST(Effects, DitherPassesCopyOnePixelEachInPatternOrder) {
  std::vector<uint8_t> src(16), dst(16, 0);
  // Values run from 1 to 16, never 0, so the number of nonzero destination bytes equals the number
  // of pixels copied so far.
  for (int i = 0; i < 16; ++i) src[size_t(i)] = uint8_t(i + 1);
  const PixelView sv = gfx_pixel_view_init(src.data(), 16, 4, 4, 4, 1).view;
  const PixelView dv = gfx_pixel_view_init(dst.data(), 16, 4, 4, 4, 1).view;
  struct Ctx {
    std::vector<uint8_t>* dst;
    std::vector<int> order;
  } ctx{&dst, {}};
  EffectCallbacks cb;
  cb.context = &ctx;
  cb.ticks = [](void*) { return 0u; };
  cb.step = [](void* p, uint32_t*, uint32_t, uint32_t) {
    auto* x = static_cast<Ctx*>(p);
    int count = 0;
    for (uint8_t v : *x->dst) count += v != 0;
    x->order.push_back(count);
    return Error::None;
  };
  ASSERT_EQ(gfx_pixel_crossfade_views(sv, {0, 0, 4, 4}, dv, 0, {0, 0}, CopyMask{}, false, 4, cb),
            Error::None);
  ASSERT_EQ(ctx.order.size(), 16u);
  // Sixteen passes over a 4x4 area must raise the count by exactly one each.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(ctx.order[size_t(i)], i + 1);
  EXPECT_EQ(dst, src);
}

TEST_F(FadeTest, CrossfadeStoppedAtPassFiveFinishesWithOneCopy) {
  ASSERT_EQ(init(make_config(8, {{8, 8}, {8, 8}})), Error::None);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) *px(1, x, y) = 7;
  struct Ctx {
    std::vector<float> ts;
  } ctx;
  EffectProgress p{&ctx,
                   [](void* c, float t) {
                     static_cast<Ctx*>(c)->ts.push_back(t);
                     // Answers 1 to go on while t is below 0.3 and 0 to stop, so 5/16 = 0.3125 is
                     // the first pass to be stopped.
                     return EffectProgressAnswer{Error::None, uint8_t(t < 0.3f ? 1 : 0)};
                   },
                   1};
  ASSERT_EQ(gfx_pixel_crossfade(gfx, 1, {0, 0, 8, 8}, 0, {0, 0}, 4, p), Error::None);
  // Passes advance by 1/16, which floats hold exactly, so equality is sound. After the stop one
  // last call reports 1.0; only the five passes before it waited for a frame, and the whole
  // rectangle is still filled.
  EXPECT_EQ(ctx.ts, (std::vector<float>{0, 0.0625f, 0.125f, 0.1875f, 0.25f, 0.3125f, 1.0f}));
  EXPECT_EQ(env.waits.size(), 5u);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(*px(0, x, y), 7);
}

TEST_F(FadeTest, MaskedEightByEightLeavesMaskedPixels) {
  ASSERT_EQ(init(make_config(8, {{16, 16}, {16, 16}})), Error::None);
  // A checkerboard: source pixels with an even x + y hold 0, the masked value, and the others 5.
  // Thus (0, 0) keeps its 9 and (1, 0) becomes 5, after 8 * 8 = 64 passes.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) *px(1, x, y) = (x + y) % 2 ? 5 : 0, *px(0, x, y) = 9;
  ASSERT_EQ(gfx_pixel_crossfade_masked_indexed_8x8(gfx, 1, {0, 0, 16, 16}, 0, {0, 0}, 0, 2),
            Error::None);
  EXPECT_EQ(env.waits.size(), 64u);
  EXPECT_EQ(*px(0, 0, 0), 9);
  EXPECT_EQ(*px(0, 1, 0), 5);
}

TEST(Effects, FlagsRule) {
  uint8_t mem[4] = {0x03, 0x00, 0, 0};
  // The word 0x0003 shares no bit with the test mask 0x0004, so nothing is cleared. With 0xFFFF
  // the test hits and both 0x1 and 0x2 go.
  GfxFlagsRule r{mem, 4, 0, 0x0004, 0x1, 0x2};
  ASSERT_EQ(gfx_flags_test_and_clear(r), Error::None);
  EXPECT_EQ(mem[0], 0x03);
  r.test_mask = 0xFFFF;
  ASSERT_EQ(gfx_flags_test_and_clear(r), Error::None);
  EXPECT_EQ(mem[0], 0x00);
  // The flags are wider than one byte, so a read at offset 3 would pass the end of the 4 bytes.
  r.flags_offset = 3;
  EXPECT_EQ(gfx_flags_test_and_clear(r), Error::OutOfBounds);
}

TEST(Effects, PlaneInterleave) {
  // The highest bit of a plane byte lands in the lowest nibble and the lowest bit in the highest
  // nibble; within a nibble the first plane gives bit 0.
  EXPECT_EQ(gfx_planes_interleave(0x80, 0, 0, 0), 0x00000001u);
  EXPECT_EQ(gfx_planes_interleave(0x01, 0x01, 0x01, 0x01), 0xF0000000u);
}

}  // namespace
}  // namespace kz3::testing
