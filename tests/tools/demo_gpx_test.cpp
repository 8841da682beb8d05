// kz3-mkdemo's GPX writer and the bit-stream packer, read back through the
// library's decoders: the position, size, colours 10..245 and indices of a
// picture whatever its width (the pixel stream ends mid-byte), and bytes of
// every value through the archive's bit-stream decoder.
#include <gtest/gtest.h>

#include <vector>

#include "assets/arc/archive.h"
#include "assets/cg/cg.h"
#include "bitstream_pack.h"
#include "media.h"

namespace kz3::tools {
namespace {

TEST(DemoMedia, GpxRoundTripsThroughTheDecoder) {
  std::vector<uint8_t> colours(236 * 3);
  for (size_t i = 0; i < colours.size(); ++i) colours[i] = static_cast<uint8_t>(i * 5 + 3);
  struct Case {
    uint16_t width, height;
  };
  for (const Case c : {Case{1, 1}, Case{3, 2}, Case{16, 5}}) {
    std::vector<uint8_t> indices(size_t{c.width} * c.height);
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>(255 - 37 * i);
    const std::vector<uint8_t> file = gpx_write(7, 9, c.width, c.height, colours, indices);
    Result<CgDecodeResult> r = gpx_decode(Allocator{}, file, CgDiagHook{});
    ASSERT_TRUE(r.ok()) << c.width << ": " << error_name(r.error);
    CgImage* im = r.value.image;
    EXPECT_EQ(im->x, 7u);
    EXPECT_EQ(im->y, 9u);
    ASSERT_EQ(im->width, c.width);
    ASSERT_EQ(im->height, c.height);
    EXPECT_EQ(std::vector<uint8_t>(im->pixels, im->pixels + indices.size()), indices) << c.width;
    // Entry 10 + k is colour k: {blue, green, red} from {red, green, blue}.
    for (uint32_t k : {0u, 90u, 235u}) {
      const uint8_t* e = im->palette + 4 * (10 + k);
      EXPECT_EQ(e[0], colours[3 * k + 2]) << k;
      EXPECT_EQ(e[1], colours[3 * k + 1]) << k;
      EXPECT_EQ(e[2], colours[3 * k]) << k;
    }
    EXPECT_EQ(cg_free(im), Error::None);
  }
}

TEST(DemoMedia, BitstreamPackRoundTripsThroughTheDecoder) {
  std::vector<uint8_t> all(256);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
  for (const std::vector<uint8_t>& in : {std::vector<uint8_t>{}, std::vector<uint8_t>{0x5A}, all}) {
    const std::vector<uint8_t> packed = bitstream_pack_literal(in);
    Result<OwnedBytes> out = archive_bitstream_decode(Allocator{}, packed, false);
    ASSERT_TRUE(out.ok()) << in.size() << ": " << error_name(out.error);
    EXPECT_EQ(std::vector<uint8_t>(out.value.data(), out.value.data() + out.value.size()), in);
  }
}

}  // namespace
}  // namespace kz3::tools
