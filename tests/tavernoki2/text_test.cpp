// Text on the 8-bit surfaces with a real font: the glyph's cell at a text
// scale, code page 932 and the half-width katakana, colours, the font
// slots, the string, text and label drawers, numbers and the interface
// boxes, gauges and sprite blocks.
#include <cstring>

#include "t2_rig.h"

namespace kz3::t2test {
namespace {

struct Box {
  int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = -1, y1 = -1;
  int64_t count = 0;
};
Box ink(const Tavernoki2Surface& s, uint8_t colour) {
  Box b;
  for (uint64_t y = 0; y < s.height; ++y)
    for (uint64_t x = 0; x < s.width; ++x)
      if (s.pixels[y * s.pitch + x] == colour) {
        b.x0 = std::min<int64_t>(b.x0, x);
        b.y0 = std::min<int64_t>(b.y0, y);
        b.x1 = std::max<int64_t>(b.x1, x);
        b.y1 = std::max<int64_t>(b.y1, y);
        ++b.count;
      }
  return b;
}

TEST(Tavernoki2Text, TheCellAtATextScale) {
  Rig rig({}, 1.5f);
  Tavernoki2Display& d = rig.m().display;
  Tavernoki2Surface& s = d.surfaces[1];
  // A black square (81 A1) fills most of its 24 x 24 cell.
  ASSERT_EQ(tavernoki2_draw_glyph(d, s, 1, 100, 100, 0x81A1, 5), Error::None);
  Box b = ink(s, 5);
  EXPECT_GE(b.x0, 100);
  EXPECT_GE(b.y0, 100);
  EXPECT_LE(b.x1, 123);
  EXPECT_LE(b.y1, 123);
  EXPECT_GT(b.x1 - b.x0, 16);  // wider than the unscaled cell
  // A single-byte character's cell is half as wide: 12.
  ASSERT_EQ(tavernoki2_draw_glyph(d, s, 0, 200, 100, 'W', 6), Error::None);
  b = ink(s, 6);
  EXPECT_GE(b.x0, 200);
  EXPECT_LE(b.x1, 211);
  EXPECT_EQ(d.dirty, 1);
}

TEST(Tavernoki2Text, CodesAndColours) {
  Rig rig;
  Tavernoki2Display& d = rig.m().display;
  Tavernoki2Surface& s = d.surfaces[1];
  const Tavernoki2RasterContext c{&s, &d};
  // 0xB1 is the half-width katakana U+FF71 for the string drawer...
  ASSERT_EQ(tavernoki2_draw_string(c, 0, 0, "\xb1", 8, 16, false, 3), Error::None);
  EXPECT_GT(ink(s, 3).count, 0);
  // ... and a space for the text drawer, which moves on 8 pixels.
  Tavernoki2Surface& screen = d.surfaces[0];
  ASSERT_EQ(tavernoki2_draw_text(d, 0, 0, std::string_view("\xb1\x01W", 3), 4), Error::None);
  const Box b = ink(screen, 4);
  EXPECT_GE(b.x0, 16);
  EXPECT_EQ(scripted().presents.size(), 1u);
  // Colour 16 draws nothing, 17 draws colour 1.
  ASSERT_EQ(tavernoki2_draw_glyph(d, s, 0, 300, 0, 'M', 16), Error::None);
  EXPECT_EQ(ink(s, 16).count, 0);
  ASSERT_EQ(tavernoki2_draw_glyph(d, s, 0, 300, 0, 'M', 17), Error::None);
  EXPECT_GT(ink(s, 1).count, 0);
  EXPECT_EQ(tavernoki2_draw_glyph(d, s, 1, 0, 0, 0x8259, 1), Error::InvalidTavernoki2Glyph);
  EXPECT_EQ(tavernoki2_draw_glyph(d, s, 0, 0, 0, 0, 1), Error::InvalidTavernoki2Glyph);
  // A lone lead byte at the end, after the characters before it.
  std::memset(s.pixels, 0, s.size);
  EXPECT_EQ(tavernoki2_draw_string(c, 0, 0, "A\x82", 8, 16, false, 2), Error::TruncatedTavernoki2Cp932);
  EXPECT_GT(ink(s, 2).count, 0);
  // Glyphs partly off the surface are cut.
  ASSERT_EQ(tavernoki2_draw_glyph(d, s, 1, -8, -8, 0x81A1, 7), Error::None);
  ASSERT_EQ(tavernoki2_draw_glyph(d, s, 1, 635, 765, 0x81A1, 7), Error::None);
}

TEST(Tavernoki2Text, SixteenFontSizes) {
  Rig rig;
  Tavernoki2Display& d = rig.m().display;
  for (uint16_t h = 4; h < 4 + 16; ++h) {
    d.text.cell_height = h;
    ASSERT_EQ(tavernoki2_draw_glyph(d, d.surfaces[1], 0, 0, 0, 'a', 1), Error::None) << h;
  }
  d.text.cell_height = 4;  // a size already open
  EXPECT_EQ(tavernoki2_draw_glyph(d, d.surfaces[1], 0, 0, 0, 'a', 1), Error::None);
  d.text.cell_height = 30;
  EXPECT_EQ(tavernoki2_draw_glyph(d, d.surfaces[1], 0, 0, 0, 'a', 1), Error::Tavernoki2FontCacheFull);
}

TEST(Tavernoki2Text, NumbersLabelsAndBoxes) {
  char buf[8];
  Result<std::string_view> n = tavernoki2_format_number(buf, sizeof buf, -42, 5);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n.value, "  -42");
  EXPECT_EQ(tavernoki2_format_number(buf, sizeof buf, 123, 0).value, "123");
  EXPECT_EQ(tavernoki2_format_number(buf, 3, -100, 0).error, Error::Tavernoki2InfoTextTooLong);
  EXPECT_EQ(tavernoki2_format_number(buf, sizeof buf, INT32_MIN, 0).error,
            Error::Tavernoki2InfoTextTooLong);

  Rig rig;
  Tavernoki2Display& d = rig.m().display;
  Tavernoki2Surface& s = d.surfaces[0];
  const Tavernoki2RasterContext c{&s, &d};
  ASSERT_EQ(tavernoki2_draw_label(c, 40, 40, std::string_view("Hi\0x", 4), true), Error::None);
  EXPECT_EQ(s.pixels[39 * 640 + 39], 12);
  EXPECT_EQ(s.pixels[47 * 640 + 56], 12);
  EXPECT_EQ(s.pixels[47 * 640 + 57], 0);
  EXPECT_GT(ink(s, 15).count, 0);
  EXPECT_EQ(d.text.cell_height, 16);
  ASSERT_EQ(tavernoki2_draw_frame_box(c, 100, 100, 110, 110), Error::None);
  EXPECT_EQ(s.pixels[100 * 640 + 100], 15);
  EXPECT_EQ(s.pixels[110 * 640 + 110], 14);
  EXPECT_EQ(s.pixels[105 * 640 + 105], 12);
  ASSERT_EQ(tavernoki2_draw_bevel_box(c, 200, 200, {0, 0, 5, 5}, true), Error::None);
  EXPECT_EQ(s.pixels[200 * 640 + 200], 14);
  EXPECT_EQ(s.pixels[204 * 640 + 204], 15);
  EXPECT_EQ(s.pixels[202 * 640 + 202], 0);
  ASSERT_EQ(tavernoki2_draw_gauge(c, 300, 300, 10, false), Error::None);
  EXPECT_EQ(s.pixels[300 * 640 + 309], 1);
  EXPECT_EQ(s.pixels[308 * 640 + 310], 2);
  ASSERT_EQ(tavernoki2_draw_gauge(c, 300, 320, 0, true), Error::None);
  EXPECT_EQ(s.pixels[320 * 640 + 300], 1);
  ASSERT_EQ(tavernoki2_draw_gauge_column(c, 500, true), Error::None);
  EXPECT_EQ(s.pixels[278 * 640 + 500], 9);
  EXPECT_EQ(s.pixels[283 * 640 + 500], 15);
  EXPECT_EQ(s.pixels[288 * 640 + 500], 6);
  // A sprite block: 24 rows, the key skipped.
  Tavernoki2Surface& sheet = d.surfaces[2];
  sheet.pixels[0] = 8;
  sheet.pixels[1] = 3;
  s.pixels[0] = 9;
  ASSERT_EQ(tavernoki2_blit_sprite(s, sheet, 0, 0, 0, 0, 2, 8, true), Error::None);
  EXPECT_EQ(s.pixels[0], 9);
  EXPECT_EQ(s.pixels[1], 3);
  EXPECT_EQ(tavernoki2_blit_sprite(s, sheet, 0, 0, 0, 760, 2, 8, true), Error::InvalidTavernoki2Sprite);
  EXPECT_EQ(tavernoki2_blit_sprite(s, sheet, 639, 0, 0, 0, 2, 8, true),
            Error::Tavernoki2DrawOutsideSurface);
}

}  // namespace
}  // namespace kz3::t2test
