// The planes' primitives and the 256-colour decoder as the views and the
// statement dialect use them: a picture past the planes' last row, the last
// image rectangle and its copy, 5-bit palette channels.
#include "graphics_support.h"

namespace kz3::testing {
namespace {

TEST(ClassicPlanesUse, PictureRowsStopAtThePlanesEnd) {
  TestPlanes t;
  ClassicImage img;
  img.width = 8;
  img.height = 60;
  img.y = 600;
  Result<OwnedBytes> px = OwnedBytes::make({}, 8 * 60);
  ASSERT_TRUE(px.ok());
  std::memset(px.value.data(), 0x35, 8 * 60);
  img.pixels = std::move(px.value);
  classic_plane_copy_region(t.p, 1, img);
  int rows = 0;
  for (int y = 0; y < 640; ++y) rows += t.at(1, 0, y) == 5;
  EXPECT_EQ(rows, 40);
  EXPECT_EQ(t.at(1, 7, 639), 5);
}

TEST(ClassicPlanesUse, LastImageRectangle) {
  for (const uint16_t marker : {0, 1}) {
    StatementRig rig;
    ClassicMemory& m = *rig.memory;
    put_word(m, 0xE308, marker);
    classic_record_image_rect(*rig.state, 3, 40, 12, 100);
    EXPECT_EQ(word_at(m, 0xE312), 3);
    EXPECT_EQ(word_at(m, 0xE314), 40);
    EXPECT_EQ(word_at(m, 0xE316), 12);
    EXPECT_EQ(word_at(m, 0xE318), 100);
    EXPECT_EQ(word_at(m, 0xE2FE), marker ? 3 : 0);
    EXPECT_EQ(word_at(m, 0xE304), marker ? 100 : 0);
  }
}

TEST(ClassicPlanesUse, FiveBitChannels) {
  Bytes f;
  append_be16(f, 0);
  append_be16(f, 0);
  append_be16(f, 0);  // 1 x 1
  append_be16(f, 0);
  append_be16(f, 0xF840);  // green 31, red 1, blue 0
  f.resize(524, 0);
  const ClassicImage256 img = classic_decode_image({}, f);
  ASSERT_EQ(img.error, Error::None);
  EXPECT_EQ(img.palette[0], 8);    // red 1
  EXPECT_EQ(img.palette[1], 255);  // green 31
  EXPECT_EQ(img.palette[2], 0);
  EXPECT_EQ(img.palette[3], 255);
}

}  // namespace
}  // namespace kz3::testing
