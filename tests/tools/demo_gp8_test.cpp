// kz3-mkdemo's GP8 writer, read back through the library's decoder: the
// position and size, the palette as given, and the indices in their rows
// whatever the row padding and however the rows pack.
#include <gtest/gtest.h>

#include <vector>

#include "assets/cg/cg.h"
#include "media.h"

namespace kz3::tools {
namespace {

TEST(DemoMedia, Gp8RoundTripsThroughTheDecoder) {
  std::vector<uint8_t> palette(1024);
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 7 + 1);
  struct Case {
    const char* what;
    uint16_t width, height;
    std::vector<uint8_t> indices;  // top row first
  };
  std::vector<uint8_t> runs(16 * 16, 2);
  runs[5] = 9;          // in the top row
  runs[16 * 15] = 4;    // the bottom row's first
  const Case cases[] = {
      {"rows padded to four bytes, stored bottom first", 3, 2, {1, 2, 3, 4, 5, 6}},
      {"long runs of one index", 16, 16, runs},
      {"one pixel", 1, 1, {255}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> file = gp8_write(5, 6, c.width, c.height, palette, c.indices);
    Result<CgDecodeResult> r = gp8_decode(Allocator{}, file, CgDiagHook{});
    ASSERT_TRUE(r.ok()) << c.what << ": " << error_name(r.error);
    CgImage* im = r.value.image;
    EXPECT_FALSE(r.value.details.size.mismatch) << c.what;
    EXPECT_EQ(im->x, 5u) << c.what;
    EXPECT_EQ(im->y, 6u) << c.what;
    ASSERT_EQ(im->width, c.width) << c.what;
    ASSERT_EQ(im->height, c.height) << c.what;
    ASSERT_EQ(im->palette_len, 1024u) << c.what;
    EXPECT_EQ(std::vector<uint8_t>(im->palette, im->palette + 1024), palette) << c.what;
    EXPECT_EQ(std::vector<uint8_t>(im->pixels, im->pixels + c.indices.size()), c.indices) << c.what;
    EXPECT_EQ(cg_free(im), Error::None);
  }
}

}  // namespace
}  // namespace kz3::tools
