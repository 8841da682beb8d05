// pallowen/util_test.cpp: the Util handler: its numbering, the crossfade
// rectangles, the photo slide, the zoom, the quake, the animation wait, the
// falling pixels, the credits, the band effects and the start's volumes.
#include <gtest/gtest.h>

#include "pallowen/pallowen_fixture.h"

namespace kz3::testing {
namespace {

// Calls the utilities by number through util and compares what they leave behind: engine copies,
// recorded draws and crossfades, band offsets, glyphs, pixels, palette entries and frame counts. A
// recorder has to be switched on before the call it is to see, and tests that repeat a call often
// clear its list in between. Some cases sit at the ends of the 32-bit range, where the arithmetic
// must stop or refuse and not wrap.
TEST_F(PallowenTest, UtilNumbersWithoutAFunction) {
  for (uint32_t n : {4u, 16u, 28u, 31u, 600u}) EXPECT_EQ(util(n, {}), Error::UnimplementedUtility) << n;
  EXPECT_EQ(util(30, {}), Error::None);
  EXPECT_TRUE(kUtilNamesPallowen[4].empty());
  EXPECT_EQ(kUtilNamesPallowen[23], "util_pixel_drop");
}

TEST_F(PallowenTest, CrossfadeRectanglesAreCellsAcrossAndPixelsDown) {
  record_crossfades();
  struct Case {
    std::vector<uint32_t> p;
    std::vector<int32_t> rect;  // empty: nothing drawn
    Error want = Error::None;
  };
  // Parameters are the source, then x1, y1, x2, y2 with inclusive corners and x in cells of 8
  // pixels. The first case gives x 2 * 8 = 16, width (2 - 2 + 1) * 8 = 8 and height 1.
  const Case cases[] = {
      {{1, 2, 10, 2, 10}, {16, 10, 8, 1}},
      {{1, 0, 0, 79, 479}, {0, 0, 640, 480}},
      {{1, 5, 10, 4, 10}, {}},                       // x2 < x1: nothing
      {{1, 0, 10, 0, 9}, {}},                        // y2 < y1: nothing
      {{1, 0, 0x7FFFFFFFu, 0, 0x80000000u}, {}},     // 2 rows when wrapped in 32 bits
      {{1, 0, 0x80000000u, 0, 0x7FFFFFFFu}, {}, Error::InvalidArgument},  // 2^32 rows
  };
  for (const Case& c : cases) {
    crossfades.clear();
    Params p;
    for (uint32_t v : c.p) p.num(v);
    // The corners compare as signed numbers. 0x80000000 is the lowest one, so as y2 it lies above
    // y1 and nothing is drawn, and as y1 it makes a height too large for 32 bits.
    ASSERT_EQ(util(0, p), c.want);
    if (c.rect.empty()) {
      EXPECT_TRUE(crossfades.empty());
      continue;
    }
    ASSERT_EQ(crossfades.size(), 1u);
    const PallowenCrossfade& r = crossfades[0];
    EXPECT_EQ((std::vector<int32_t>{r.rect.x, r.rect.y, r.rect.w, r.rect.h}), c.rect);
    EXPECT_EQ(r.point.x, c.rect[0]);
    EXPECT_EQ(r.point.y, c.rect[1]);
    EXPECT_EQ(r.src, 1u);
    EXPECT_EQ(r.dst, 0u);
    EXPECT_EQ(durations[0], 20u);
  }
}

TEST_F(PallowenTest, PhotoSlideDrawsSixFramesEachWay) {
  for (uint32_t dir : {0u, 1u}) {
    sys->commands.clear();
    sys->requests.clear();
    ASSERT_EQ(util(6, Params().num(dir)), Error::None);
    std::vector<int32_t> xs;
    for (const auto& c : engine_copies())
      if (c[0] == 3) xs.push_back(c[6]);
    // The 340 pixels are covered in five moves of 68, so with both end positions drawn there are
    // six frames.
    const std::vector<int32_t> want = dir == 0 ? std::vector<int32_t>{-340, -272, -204, -136, -68, 0}
                                               : std::vector<int32_t>{0, -68, -136, -204, -272, -340};
    EXPECT_EQ(xs, want);
    EXPECT_EQ(sys->frames(), 6u);
  }
}

TEST_F(PallowenTest, ZoomGrowsInSevenStepsThenCopiesTheSlot) {
  record_draws();
  ASSERT_EQ(util(10, {}), Error::None);
  EXPECT_EQ((std::vector<int32_t>(d.util.zoom_step, d.util.zoom_step + 4)),
            (std::vector<int32_t>{7, 9, 40, 30}));
  std::vector<PallowenRect> steps;
  for (const auto& r : draws)
    if (r.type == PallowenDrawType::Blit && r.scaled) steps.push_back(r.dst_rect);
  ASSERT_EQ(steps.size(), 7u);
  // The offset shrinks by 7 a frame, from 7 * 7 = 49 to 7. The last scaled frame is one step short
  // of full size, 640 - 40 = 600 by 480 - 30 = 450, and the plain copy at the end completes the
  // picture.
  EXPECT_EQ(steps[0].x, 49);
  EXPECT_EQ(steps[6].x, 7);
  EXPECT_EQ(steps[6].y, 9);
  EXPECT_EQ(steps[6].w, 600);
  EXPECT_EQ(steps[6].h, 450);
  const auto copies = engine_copies();
  ASSERT_FALSE(copies.empty());
  EXPECT_EQ(copies.back(), (std::vector<int32_t>{2, 0, 0, 640, 480, 1, 0, 0, 0}));
  EXPECT_EQ(x.surfaces.count, 0u);  // the work copy is freed
}

TEST_F(PallowenTest, QuakeAlternatesAroundTheBase) {
  record_commands();
  band = 5;
  ASSERT_EQ(util(26, Params().num(3)), Error::None);
  // With base 5 and count 3 the offsets are 5 - 3, 5, 5 - 2, 5, 5 - 1, 5: the swing dies down and
  // the band ends where it began.
  EXPECT_EQ(offsets, (std::vector<int32_t>{2, 5, 3, 5, 4, 5}));
  offsets.clear();
  ASSERT_EQ(util(26, Params().num(0)), Error::None);
  ASSERT_EQ(util(26, Params().num(static_cast<uint32_t>(-2))), Error::None);
  EXPECT_TRUE(offsets.empty());
  band = INT32_MIN + 1;  // base - n below the i32 range: refused, not wrapped
  EXPECT_EQ(util(26, Params().num(2)), Error::InvalidArgument);
}

TEST_F(PallowenTest, BandScrollAndBandPlaceStayInRange) {
  record_commands();
  band = 0;
  ASSERT_EQ(util(22, Params().num(10)), Error::None);
  // A step of 4 is taken only while it stays within the target, so a target of 10 gives 4 and 8
  // but not 12, and the band stops short of it.
  EXPECT_EQ(offsets, (std::vector<int32_t>{4, 8}));
  offsets.clear();
  ASSERT_EQ(util(22, Params().num(3)), Error::None);  // below offset + 4: at once
  EXPECT_TRUE(offsets.empty());
  band = INT32_MAX - 2;  // offset + 4 past the i32 range ends at once
  ASSERT_EQ(util(22, Params().num(static_cast<uint32_t>(INT32_MAX))), Error::None);
  EXPECT_TRUE(offsets.empty());
  EXPECT_EQ(util(2, Params().num(1)), Error::InvalidArgument);  // 371 + offset
}

TEST_F(PallowenTest, MessageBandShowsOnceAndHidesOnlyWhenShown) {
  record_commands();
  band = 10;
  ASSERT_EQ(util(2, Params().num(0)), Error::None);
  EXPECT_TRUE(sys->commands.empty());
  ASSERT_EQ(util(2, Params().num(1)), Error::None);
  ASSERT_EQ(util(2, Params().num(1)), Error::None);
  const auto shown = engine_copies();
  ASSERT_EQ(shown.size(), 4u);
  // The first copy takes screen row 371 + 10 = 381 to row 80 of surface 4. Hiding later copies row
  // 160 of that surface back to the same place.
  EXPECT_EQ(shown[0], (std::vector<int32_t>{2, 0, 381, 640, 74, 0, 0, 80, 4}));
  EXPECT_EQ(shown[2][0], 3);
  ASSERT_EQ(util(2, Params().num(0)), Error::None);
  EXPECT_EQ(engine_copies().back(), (std::vector<int32_t>{2, 0, 160, 640, 74, 4, 0, 381, 0}));
  // Two shows and one hide leave one halt and one release, so the repeated show sends no second
  // halt.
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].sub, 3);  // halt slot 1
  EXPECT_EQ(commands[1].sub, 4);
}

TEST_F(PallowenTest, AnimationWaitTestsButtonsBeforeTheSlot) {
  struct Case {
    std::set<uint32_t> held;
    uint32_t result;
  };
  // Buttons 0 and 1 come first and give 1 even on a stopped slot. The stopped slot comes next and
  // gives 0, so Ctrl gives 1 only while the slot runs.
  const Case cases[] = {{{0}, 1}, {{1}, 1}, {{7}, 0}, {{}, 0}};
  for (const Case& c : cases) {
    sys->held = c.held;
    ASSERT_EQ(util(24, Params().num(1).num(2)), Error::None);  // slot 12, stopped
    EXPECT_EQ(sys->var32(18), c.result);
  }
  // Ctrl ends a wait on a running slot.
  anim->slots[12].state = AnimSlotState::Running;
  sys->held = {7};
  ASSERT_EQ(util(24, Params().num(1).num(2)), Error::None);
  EXPECT_EQ(sys->var32(18), 1u);
}

TEST_F(PallowenTest, FallingPixelsSkipColourTenAndBrightenToWhite) {
  // Odd columns hold the skipped colour 10 and even ones 77. Odd columns of the target must keep
  // their 5, so a pixel that drifted into a neighbouring column would also fail the test.
  for (int yy = 0; yy < 480; ++yy)
    for (int xx = 0; xx < 640; ++xx) pixel(1, xx, yy) = static_cast<uint8_t>(xx % 2 ? 10 : 77);
  for (int yy = 0; yy < 480; ++yy)
    for (int xx = 0; xx < 640; ++xx) pixel(0, xx, yy) = 5;
  for (int e = 0; e < 256; ++e) gfx.palette.entries[e] = {3, 100, 250, 255};
  ASSERT_EQ(util(23, {}), Error::None);
  bool drawn = false;
  for (int yy = 0; yy < 480; ++yy)
    for (int xx = 0; xx < 640; ++xx) {
      if (xx % 2) EXPECT_EQ(pixel(0, xx, yy), 5) << xx << "," << yy;
      drawn = drawn || pixel(0, xx, yy) == 77;
    }
  EXPECT_TRUE(drawn);
  EXPECT_EQ(gfx.palette.entries[50].r, 255);
  EXPECT_EQ(gfx.palette.entries[50].g, 255);
  EXPECT_EQ(gfx.palette.entries[30].r, 3);  // 26..41 left alone
  EXPECT_EQ(gfx.palette.entries[9].r, 3);
  EXPECT_EQ(sys->frames(), 16u);
}

TEST_F(PallowenTest, FallingPixelsRefuseOtherSurfaces) {
  SDL_Surface* small = gfx.slots[1].surface;
  gfx.slots[1].surface = SDL_CreateRGBSurfaceWithFormat(0, 640, 100, 8, SDL_PIXELFORMAT_INDEX8);
  // EXPECT and not ASSERT, so that the lines below still run after a failure: they free the small
  // surface and give the slot its own one back.
  EXPECT_EQ(util(23, {}), Error::InvalidPixelDropSurface);
  SDL_FreeSurface(gfx.slots[1].surface);
  gfx.slots[1].surface = small;
}

TEST_F(PallowenTest, CreditLineOfTheNames) {
  // 0xFF ends a name. The family name is empty, so the line is one space and the two letters of
  // the given name, three glyphs.
  const uint8_t family[16] = {0xFF};
  const uint8_t given[16] = {'A', 'B', 0xFF};
  std::memcpy(&vm(0xE34), family, 16);
  std::memcpy(&vm(0xE44), given, 16);
  ASSERT_EQ(util(21, Params().num(2)), Error::None);
  ASSERT_EQ(glyphs.size(), 3u);
  EXPECT_EQ(glyphs[0].code, 0x20u);
  EXPECT_EQ(glyphs[1].code, uint32_t{'A'});
  for (const Glyph& g : glyphs) EXPECT_EQ(g.y, 252);
  EXPECT_EQ(glyphs[0].x, 9);
  EXPECT_EQ(glyphs[1].x, 9 + 16);  // half of font size 32
  EXPECT_EQ(x.style_requested, 2u);

  glyphs.clear();
  ASSERT_EQ(util(21, Params().num(7)), Error::None);
  ASSERT_EQ(glyphs.size(), 5u);
  EXPECT_EQ(glyphs[0].y, 292);
  EXPECT_EQ(glyphs[1].x, 9 + 32);
}

TEST_F(PallowenTest, StartVolumes) {
  struct Case {
    uint32_t setting, kept;
    int32_t level;
  };
  // Settings are capped at 191, and the level works out as (setting - 191) * 6000 / 191, rounded
  // towards zero: 96 gives -570000 / 191 = -2984, and 0 gives -6000.
  const Case cases[] = {{96, 96, -2984}, {200, 191, 0}, {0, 0, -6000}, {191, 191, 0}};
  for (const Case& c : cases) {
    sys->commands.clear();
    d.volumes[0] = d.volumes[1] = d.volumes[2] = c.setting;
    ASSERT_EQ(pallowen_start_volumes(d), Error::None);
    EXPECT_EQ(d.volumes[1], c.kept);
    EXPECT_EQ(d.levels[2], c.level);
    ASSERT_EQ(sys->commands.size(), 3u);
    EXPECT_EQ(engine_command_field(sys->commands[2], 0), 4u);
    EXPECT_EQ(static_cast<int32_t>(engine_command_field(sys->commands[2], 1)), c.level);
  }
}

}  // namespace
}  // namespace kz3::testing
