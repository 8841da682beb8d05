// The dungeon view composer on a real runtime: which pieces of which wall
// image land where for the view bytes, mirrored pieces, the walk of the
// frame tables, staging in slot 15 and the copy onto slot 0, and the
// vector forms of a mirrored piece's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "brenn95/brenn95_fixture.h"
#include "brenn95/map_images.h"
#include "core/cpu.h"

namespace kz3::b95test::view {
namespace {

constexpr uint8_t kBackground = 0xB7;

struct ViewRig {
  Brenn95Rig rig;
  Brenn95MapContext* mc = nullptr;
  Brenn95MapState state;
  explicit ViewRig(size_t style0_bytes = kFullWallBytes) {
    EXPECT_EQ(rig.create(), Error::None);
    mc = rig.rt().hitbox.services;
    for (int style = 0; style < 3; ++style) {
      std::vector<uint8_t> wall = wall_image(style);
      if (style == 0) wall.resize(style0_bytes);
      Result<OwnedBytes> copy = OwnedBytes::copy_of(rig.rt().allocator, wall);
      EXPECT_TRUE(copy.ok());
      mc->assets[style + 1] = std::move(copy.value);
    }
    rig.rt().guest[8376] = kBackground;
    state.viewport_x = 144;
    state.viewport_y = 80;
  }
  Error draw(uint32_t mode) { return brenn95_map_draw_view(*mc, state, mode); }
  // The frame as staged in slot 15.
  uint8_t* staged() const { return rig.runtime->raster->surfaces[15].pixels; }
  uint8_t at(uint32_t x, uint32_t y) const { return staged()[y * 352 + x]; }
  uint8_t screen(uint32_t x, uint32_t y) const {
    const Brenn95Surface& s = rig.runtime->raster->surfaces[0];
    return s.pixels[uint64_t{y} * s.stride + x];
  }
};

TEST(Brenn95MapView, ThePackedPiecesStartWhereTheSizesBeforeThemEnd) {
  EXPECT_EQ(piece_offset(37), 351040u);
  EXPECT_EQ(piece_offset(43), 435520u);
  EXPECT_EQ(piece_offset(44), 463680u);
  // The composer reads them there: mode 0's ceiling is piece 37, mode 3's
  // ceiling and floor pieces 43 and 44, all from wall image 1.
  ViewRig v;
  ASSERT_EQ(v.draw(0), Error::None);
  EXPECT_EQ(v.at(0, 0), wall_byte(0, 351040));
  ASSERT_EQ(v.draw(3), Error::None);
  EXPECT_EQ(v.at(0, 0), wall_byte(0, 435520));
  EXPECT_EQ(v.at(0, 160), wall_byte(0, 463680));
}

TEST(Brenn95MapView, NoWallsShowBackgroundCeilingAndFloor) {
  ViewRig v;
  ASSERT_EQ(v.draw(0), Error::None);
  // Ceiling 37 then m37 across the top 80 rows, floor 38, m38 from row 160.
  EXPECT_EQ(v.at(0, 0), piece_byte(0, 37, 0, 0));
  EXPECT_EQ(v.at(175, 79), piece_byte(0, 37, 175, 79));
  EXPECT_EQ(v.at(176, 0), piece_byte(0, 37, 175, 0));
  EXPECT_EQ(v.at(351, 5), piece_byte(0, 37, 0, 5));
  EXPECT_EQ(v.at(10, 160), piece_byte(0, 38, 10, 0));
  EXPECT_EQ(v.at(351, 239), piece_byte(0, 38, 0, 79));
  for (uint32_t y : {80u, 120u, 159u})
    for (uint32_t x : {0u, 200u, 351u}) EXPECT_EQ(v.at(x, y), kBackground) << x << "," << y;
  // Staged, then copied onto slot 0 at the viewport.
  EXPECT_EQ(v.screen(144, 80), v.at(0, 0));
  EXPECT_EQ(v.screen(144 + 351, 80 + 239), v.at(351, 239));
  for (uint32_t y = 0; y < 240; ++y)
    for (uint32_t x : {0u, 175u, 351u}) EXPECT_EQ(v.screen(144 + x, 80 + y), v.at(x, y));
}

TEST(Brenn95MapView, TheBackgroundShowsOnlyBetweenCeilingAndFloor) {
  for (uint32_t mode = 0; mode <= 4; ++mode) {
    ViewRig v;
    std::vector<uint8_t> frames[2];
    for (uint8_t colour : {0x11, 0x22}) {
      v.rig.rt().guest[8376] = colour;
      std::memset(v.staged(), colour, 84480);  // whatever the last frame left
      ASSERT_EQ(v.draw(mode), Error::None) << mode;
      frames[colour == 0x22].assign(v.staged(), v.staged() + 84480);
    }
    for (uint32_t y = 0; y < 240; ++y) {
      const bool between = y >= 80 && y < 160;
      const bool same =
          std::equal(frames[0].begin() + y * 352, frames[0].begin() + (y + 1) * 352,
                     frames[1].begin() + y * 352);
      EXPECT_EQ(same, !between) << "mode " << mode << " row " << y;
      if (between) EXPECT_EQ(frames[1][y * 352 + 100], 0x22) << "mode " << mode << " row " << y;
    }
  }
}

TEST(Brenn95MapView, ViewBytesPickEntriesImagesAndJumps) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, uint8_t>> view;
    uint32_t mode;
    std::vector<std::tuple<uint32_t, uint32_t, int, uint32_t, uint32_t, uint32_t>> pixels;
    // (canvas x, y, style, piece, piece column, row); style -1: background
  };
  const Case cases[] = {
      // Entry 6: pieces 3, 4, m4, m3 from (48, 32); the walk stops there, so
      // entry 7 (V15: piece 1 at the same place) is not drawn.
      {"V5 = 1",
       {{5, 1}, {15, 1}},
       0,
       {{48, 32, 0, 3, 0, 0}, {96, 32, 0, 4, 0, 0}, {176, 32, 0, 4, 79, 0},
        {255, 32, 0, 4, 0, 0}, {256, 32, 0, 3, 47, 0}, {303, 207, 0, 3, 0, 175}}},
      // Entry 0 from wall image 2 jumps to entry 3: entry 1 (V3) is not drawn.
      {"V4 = 2",
       {{4, 2}, {3, 1}},
       0,
       {{0, 0, 1, 0, 0, 0}, {47, 32, 1, 0, 47, 32}, {0, 239, 1, 0, 0, 239}}},
      // V4 = 0 goes on to entry 1: m3 at (0, 32).
      {"V4 = 0, V3 = 3",
       {{3, 3}},
       0,
       {{0, 32, 2, 3, 47, 0}, {47, 32, 2, 3, 0, 0}, {0, 31, 0, 37, 0, 31}}},
      // Style 3 draws from image 3, whose pieces sit 45 entries on.
      {"mode 3, V5 = 3", {{5, 3}}, 3, {{0, 0, 2, 25, 0, 0}, {223, 239, 2, 25, 223, 239}}},
      {"mode 4, V5 = 1", {{5, 1}}, 4, {{128, 0, 0, 25, 223, 0}, {351, 0, 0, 25, 0, 0}}},
      {"mode 1, V27 = 2", {{27, 2}}, 1, {{128, 80, 1, 16, 0, 0}, {176, 80, 1, 16, 47, 0}}},
      {"mode 2, V16 = 1", {{16, 1}}, 2, {{112, 72, 0, 23, 0, 0}, {160, 72, 0, 24, 0, 0}}},
  };
  for (const Case& c : cases) {
    ViewRig v;
    for (auto [index, value] : c.view) v.state.view[index] = value;
    ASSERT_EQ(v.draw(c.mode), Error::None) << c.name;
    for (auto [x, y, style, piece, col, row] : c.pixels)
      EXPECT_EQ(v.at(x, y), piece_byte(style, piece, col, row))
          << c.name << " at " << x << "," << y;
  }
}

// The vector forms of a mirrored piece's rows give the plain form's bytes,
// for every width around their lanes' and rows apart as in the canvas; the
// plain form writes each row back to front and nothing between the rows.
TEST(Brenn95MapView, ReversedRowFormsMatchThePlainOne) {
  using Form = void (*)(const uint8_t*, uint32_t, uint32_t, uint8_t*, uint64_t);
  std::vector<std::pair<const char*, Form>> forms = {{"dispatched", brenn95_reverse_rows}};
#if defined(__x86_64__) || defined(__i386__)
  if (cpu_has_ssse3()) forms.emplace_back("ssse3", brenn95_reverse_rows_ssse3);
  if (cpu_has_avx2()) forms.emplace_back("avx2", brenn95_reverse_rows_avx2);
#endif
  constexpr uint32_t kRows = 3;
  for (uint32_t w = 0; w <= 100; ++w) {
    std::vector<uint8_t> src(size_t{w} * kRows);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37 + 11);
    const uint64_t stride = w + 7;
    std::vector<uint8_t> want(stride * kRows, 0xEE);
    brenn95_reverse_rows_plain(src.data(), w, kRows, want.data(), stride);
    for (uint32_t r = 0; r < kRows; ++r)
      for (uint64_t c = 0; c < stride; ++c)
        ASSERT_EQ(want[r * stride + c], c < w ? src[r * w + w - 1 - c] : 0xEE) << w;
    for (const auto& [name, form] : forms) {
      std::vector<uint8_t> got(stride * kRows, 0xEE);
      form(src.data(), w, kRows, got.data(), stride);
      EXPECT_EQ(got, want) << name << ", width " << w;
    }
  }
}

TEST(Brenn95MapView, Failures) {
  struct Case {
    const char* name;
    size_t style0_bytes;
    int view_index;  // set to `view_value` (-1: none)
    uint8_t view_value;
    uint32_t mode;
    Error error;
  };
  const Case cases[] = {
      {"view byte 4 with pieces", kFullWallBytes, 4, 4, 0, Error::InvalidBrennMapWallStyle},
      {"view byte 7 with pieces", kFullWallBytes, 5, 7, 3, Error::InvalidBrennMapWallStyle},
      {"mode 5", kFullWallBytes, -1, 0, 5, Error::InvalidBrennMapFrameMode},
      {"piece 44 one byte short", kFullWallBytes - 1, -1, 0, 3, Error::ShortBrennMapWallData},
      {"one byte short, mode 0", kFullWallBytes - 1, -1, 0, 0, Error::None},
  };
  for (const Case& c : cases) {
    ViewRig v(c.style0_bytes);
    if (c.view_index >= 0) v.state.view[c.view_index] = c.view_value;
    const uint8_t before = v.screen(144, 80);
    std::memset(v.staged(), 0x5C, 84480);
    EXPECT_EQ(v.draw(c.mode), c.error) << c.name;
    if (c.error == Error::None) continue;
    EXPECT_EQ(v.screen(144, 80), before) << c.name;  // not copied
    // Nothing of a frame that fails is staged, not even the pieces before
    // the one that fails.
    EXPECT_EQ(std::count(v.staged(), v.staged() + 84480, 0x5C), 84480) << c.name;
  }
}

TEST(Brenn95MapView, SegmentsOutsideTheirLimits) {
  ViewRig v;
  for (int i = 0; i < 3; ++i) v.mc->walls[i] = v.mc->assets[i + 1].bytes();
  struct Case {
    const char* name;
    Brenn95MapSegment segment;
    uint32_t style;
    Error error;
  };
  const Case cases[] = {
      {"style 2 piece 40", {0, 0, {40, 255, 255, 255, 255, 255, 255}}, 2,
       Error::InvalidBrennMapSegment},
      {"style 2 piece 36", {0, 0, {36, 255, 255, 255, 255, 255, 255}}, 2, Error::None},
      {"piece 82", {0, 0, {82, 255, 255, 255, 255, 255, 255}}, 0, Error::InvalidBrennMapSegment},
      {"past the right edge", {20, 0, {0, 255, 255, 255, 255, 255, 255}}, 0,
       Error::InvalidBrennMapSegmentRectangle},
      {"past the bottom", {0, 1, {0, 255, 255, 255, 255, 255, 255}}, 0,
       Error::InvalidBrennMapSegmentRectangle},
      {"the row runs over", {0, 0, {43, 43, 255, 255, 255, 255, 255}}, 0,
       Error::InvalidBrennMapSegmentRectangle},
      {"style 3, empty", {0, 0, {255, 0, 0, 0, 0, 0, 0}}, 3, Error::None},
      {"style 3 with a piece", {0, 0, {0, 255, 255, 255, 255, 255, 255}}, 3,
       Error::InvalidBrennMapWallStyle},
  };
  for (const Case& c : cases)
    EXPECT_EQ(brenn95_sprite_compose(*v.mc, c.segment, c.style), c.error) << c.name;
}

TEST(Brenn95MapView, TheStagingSlotAndWallImagesMustBeThere) {
  {
    ViewRig v;
    ASSERT_EQ(brenn95_create_surface_slot(*v.rig.rt().raster, 15, 352, 240), Error::None);
    EXPECT_EQ(v.draw(0), Error::InvalidBrenn95MapStagingSurface);  // bottom-up
    ASSERT_EQ(brenn95_create_surface_slot(*v.rig.rt().raster, 15, 350, -240), Error::None);
    EXPECT_EQ(v.draw(0), Error::InvalidBrenn95MapStagingSurface);
    ASSERT_EQ(brenn95_free_surface_slot(*v.rig.rt().raster, 15), Error::None);
    EXPECT_EQ(v.draw(0), Error::InvalidRasterSurface);
  }
  {
    ViewRig v;
    v.mc->assets[2].reset();
    EXPECT_EQ(v.draw(0), Error::MissingBrenn95MapWallAsset);
  }
  {
    // A viewport that leaves no room on slot 0.
    ViewRig v;
    v.state.viewport_x = 300;
    EXPECT_EQ(v.draw(0), Error::RasterRectangleOutOfBounds);
  }
}

TEST(Brenn95MapView, TheDelayWaitsBeforeTheCopy) {
  ViewRig v;
  v.state.delay = 4;
  fake().tick_step = 0;
  const uint32_t before = fake().now;
  ASSERT_EQ(v.draw(0), Error::None);
  EXPECT_GE(fake().now - before, 60u);
}

}  // namespace
}  // namespace kz3::b95test::view
