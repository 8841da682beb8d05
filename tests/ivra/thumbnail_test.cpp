// ivra/thumbnail_test.cpp: save thumbnails over the real save backend in a
// temporary folder: names, capture and reduction, drawing, reading back
// into VM memory, and a failed write that leaves the old file whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "ivra/ivra_fixture.h"
#include "ivra/ivra_save_folder.h"

namespace kz3::testing {
namespace {

using V = std::vector<uint8_t>;

// Runs the thumbnail calls through ivra_hook_dispatch against files in a temporary folder. Capture
// (call 11) halves the 640x480 surface in slot 5 to 320x240 16-bit pixels, writes them to a
// numbered file and shows them in slot 0. Load (call 10) reads such a file into VM memory and
// shows it at the same place. IvraTest must stay the first base, so that rig exists before
// IvraSaveFolder takes the address of its memory.
class IvraThumbnailTest : public IvraTest, public IvraSaveFolder {
 public:
  IvraThumbnailTest() : IvraSaveFolder(&rig.memory, "/tmp/kz3-ivra-thumb-XXXXXX") {}
  GfxConfig surfaces() const override {
    return make_config(24, {{640, 480}, {8, 8}, {8, 8}, {8, 8}, {8, 8}, {640, 480}});
  }
  void SetUp() override {
    IvraTest::SetUp();
    // Set after the base SetUp, so that the calls under test reach the temporary folder.
    s.saves = &saves.backend;
  }
  Error sub(uint32_t n, std::initializer_list<int64_t> values) {
    VmParams p = numbers(values);
    return ivra_hook_dispatch(s, n, p);
  }
};

TEST_F(IvraThumbnailTest, Names) {
  struct Case {
    uint32_t slot;
    const char* name;
  };
  // The number is padded to two digits but never cut: the largest 32-bit slot gives 14 characters,
  // which fit in buf with its terminator.
  for (const Case& k : {Case{7, "07.dat"}, Case{0, "00.dat"}, Case{123, "123.dat"},
                        Case{4294967295u, "4294967295.dat"}}) {
    char buf[17];
    const Result<std::string_view> n = ivra_thumbnail_name(k.slot, buf);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(n.value, k.name);
  }
}

TEST_F(IvraThumbnailTest, CaptureShowsAndWrites) {
  fill(5, 200, 100, 50);
  ASSERT_EQ(sub(11, {2, 1}), Error::None);
  const V file = read_file("01.dat");
  ASSERT_EQ(file.size(), kIvraThumbnailBytes);
  // Five bits a channel, low byte first: 200, 100, 50 become 25, 12, 6, and 25 << 10 | 12 << 5 | 6
  // is 0x6586.
  for (size_t i = 0; i < file.size(); i += 2) {
    ASSERT_EQ(file[i], 0x86) << i;
    ASSERT_EQ(file[i + 1], 0x65) << i;
  }
  // The picture covers x 284 to 603 and y 56 to 295. Both corners are checked from inside and from
  // one pixel outside. Green 100 comes back as 12 x 8 = 96.
  EXPECT_EQ(rgb(0, 284, 56), (V{200, 96, 48}));
  EXPECT_EQ(rgb(0, 603, 295), (V{200, 96, 48}));
  EXPECT_EQ(rgb(0, 283, 56), (V{0, 0, 0}));
  EXPECT_EQ(rgb(0, 604, 295), (V{0, 0, 0}));
  EXPECT_EQ(gfx.slots[0].dirty_flag, 1);
}

TEST_F(IvraThumbnailTest, ReductionAveragesOnlyWhereGreenDiffers) {
  // Pixel pair (0, 0)-(1, 0): red and blue differ, green the same: A kept.
  set_rgb(5, 0, 0, 80, 80, 8);
  set_rgb(5, 1, 0, 160, 80, 200);
  set_rgb(5, 0, 1, 80, 80, 8);
  set_rgb(5, 1, 1, 160, 80, 200);
  // Pair (2, 0)-(3, 0): green 10 against 20: averaged to 15; the lower row
  // green 0: differs from 15 by 4 or more, so the two rows average too.
  set_rgb(5, 2, 0, 0, 80, 0);
  set_rgb(5, 3, 0, 0, 160, 0);
  ASSERT_EQ(sub(11, {2, 3}), Error::None);
  const V file = read_file("03.dat");
  ASSERT_EQ(file.size(), kIvraThumbnailBytes);
  const uint16_t first = uint16_t(file[0] | file[1] << 8);
  EXPECT_EQ(first, uint16_t(10 << 10 | 10 << 5 | 1));
  // The upper pair gives green 15; with the lower row's 0 that is 15 / 2, rounded down to 7.
  const uint16_t second = uint16_t(file[2] | file[3] << 8);
  EXPECT_EQ(second, uint16_t(7 << 5));
}

TEST_F(IvraThumbnailTest, LoadCopiesIntoVmMemoryAndShows) {
  V bytes(kIvraThumbnailBytes);
  for (size_t i = 0; i < bytes.size(); i += 2) bytes[i] = 0x86, bytes[i + 1] = 0x65;
  bytes[0] = 0x1F, bytes[1] = 0x00;  // blue 31 at the top-left
  write_file("07.dat", bytes);
  ASSERT_EQ(sub(10, {1, 7, 100}), Error::None);
  // The offset counts from address 8192, so 100 lands at 8292.
  EXPECT_EQ(std::memcmp(rig.memory.image + 8292, bytes.data(), bytes.size()), 0);
  EXPECT_EQ(rgb(0, 284, 56), (V{0, 0, 248}));
  EXPECT_EQ(rgb(0, 285, 56), (V{200, 96, 48}));
}

TEST_F(IvraThumbnailTest, LoadRefusals) {
  // No file: nothing changes.
  gfx.slots[0].dirty_flag = 0;
  V before(rig.memory.image + 8192, rig.memory.image + 8192 + kIvraThumbnailBytes);
  // A missing file is no error to the script; only the untouched memory and dirty flag show that
  // nothing was loaded.
  ASSERT_EQ(sub(10, {1, 9, 0}), Error::None);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), rig.memory.image + 8192));
  EXPECT_EQ(gfx.slots[0].dirty_flag, 0);

  struct Case {
    const char* name;
    size_t size;
    int64_t offset;
    Error want;
  };
  // The last two files have the right size, so only the offset can refuse them: 0xFFFFE000 + 8192
  // is exactly 2^32, and the other start leaves 100 bytes of memory.
  const Case cases[] = {
      {"one byte more", kIvraThumbnailBytes + 1, 0, Error::InvalidIvraThumbnail},
      {"one byte less", kIvraThumbnailBytes - 1, 0, Error::InvalidIvraThumbnail},
      {"offset wrapping 32 bits", kIvraThumbnailBytes, 0xFFFFE000, Error::InvalidIvraThumbnail},
      {"past VM memory", kIvraThumbnailBytes, int64_t(kVmMemorySize) - 8192 - 100, Error::OutOfBounds},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    write_file("05.dat", V(k.size, 0x11));
    EXPECT_EQ(sub(10, {1, 5, k.offset}), k.want);
    // A drawn 0x1111 pixel would be (32, 64, 136), so black shows that the refusal came before
    // drawing.
    EXPECT_EQ(rgb(0, 284, 56), (V{0, 0, 0}));
  }
}

TEST_F(IvraThumbnailTest, OtherSurfaceDepthsAreRefused) {
  // A 16-bit screen: nothing is written.
  SDL_Surface* old = gfx.slots[0].surface;
  SDL_Surface* s16 = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 16, SDL_PIXELFORMAT_RGB565);
  ASSERT_NE(s16, nullptr);
  gfx.slots[0].surface = s16;
  EXPECT_EQ(sub(11, {2, 4}), Error::InvalidIvraThumbnailSurface);
  // The slot gets its own surface back before the 16-bit one is freed, so it never points at freed
  // memory.
  gfx.slots[0].surface = old;
  SDL_FreeSurface(s16);
  EXPECT_EQ(access(path("04.dat").c_str(), F_OK), -1);
}

// The replacement's write stops halfway: the old thumbnail stays byte for
// byte.
TEST_F(IvraThumbnailTest, AFailedWriteKeepsTheOldFile) {
  V old(kIvraThumbnailBytes, 0x42);
  write_file("02.dat", old);
  static ReplaceOps half;
  half = kReplaceOps;
  // The first call reports a short write, so the writer has to call again for the rest and then
  // meets the full disk. The lambda captures nothing, as a plain function pointer requires; hence
  // the static flag.
  half.write = [](void*, int fd, const void* buf, size_t n) -> ssize_t {
    static bool wrote = false;
    if (!wrote) {
      wrote = true;
      return ::write(fd, buf, n / 2);
    }
    errno = ENOSPC;
    return -1;
  };
  saves.state.ops = &half;
  fill(5, 200, 100, 50);
  EXPECT_EQ(sub(11, {2, 2}), Error::IvraThumbnailWriteFailed);
  EXPECT_EQ(read_file("02.dat"), old);
  saves.state.ops = &kReplaceOps;
}

}  // namespace
}  // namespace kz3::testing
