// The demos of the rkt editions end to end, each played through the plug-in
// table and through `kz3-host play` to its first line, a capture, a click
// and exit 0: selvarinth-rkt's blend of 200 over 100 at level 128 with its
// message-skip file and save, morivanta2-sp's window colour with the
// default hero name in its save, and sudrevik-sp's window colour, with the
// counter of its background rotation in its save.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

using namespace kz3::e2e;

struct RktDemo {
  const char* name;
  uint8_t r, g, b;  // the capture's pixel (320, 240)
  size_t save_size;
  // The save's bytes the demo fixes: offset, bytes.
  std::vector<std::pair<size_t, std::vector<uint8_t>>> bytes;
  bool skip_file;  // MesSkip.dat: 5,000 bytes, byte 1 = 0x40
  int clicks;      // after the capture, a second apart
};

const RktDemo kDemos[] = {
    {"selvarinth-rkt", 150, 150, 150, 8192, {}, true, 1},
    {"morivanta2-sp", 40, 80, 160, 32768,
     {{1000, {0x81, 0x40, 0x81, 0x40, 0x00}}, {1100, {0x81, 0x40, 0x81, 0x40, 0x00}}}, false, 1},
    // The background rotation waits for input too: a second click ends it
    // when the first one's press no longer counts.
    {"sudrevik-sp", 40, 80, 160, 16384, {{8476, {0x01, 0x00, 0x00, 0x00}}}, false, 2},
};

class RktDemoTest : public ::testing::TestWithParam<RktDemo> {};

void expect_save(const RktDemo& d, const std::string& save) {
  const std::string b = read_file(save + "/FLAG01");
  ASSERT_EQ(b.size(), d.save_size);
  EXPECT_EQ(b.substr(0, 10), std::string("START.MES\0", 10));
  for (const auto& [at, want] : d.bytes)
    for (size_t k = 0; k < want.size(); ++k)
      EXPECT_EQ(uint8_t(b[at + k]), want[k]) << d.name << " byte " << at + k;
  const std::string skip_path = save + "/MesSkip.dat";
  if (!d.skip_file) {
    EXPECT_FALSE(exists(skip_path));
    return;
  }
  const std::string skip = read_file(skip_path);
  ASSERT_EQ(skip.size(), 5000u);
  for (size_t k = 0; k < skip.size(); ++k)
    EXPECT_EQ(uint8_t(skip[k]), k == 1 ? 0x40 : 0x00) << "MesSkip.dat byte " << k;
}

TEST_P(RktDemoTest, ThroughThePluginTable) {
  const RktDemo& d = GetParam();
  E2eFolder f;
  ASSERT_TRUE(f.made) << "kz3-mkdemo failed";
  const std::string base = f.demos + "/" + d.name;
  PluginSession p;
  ASSERT_TRUE(p.open(base + "/game", base + "/save", f.cache, f.font, d.name));
  ASSERT_TRUE(p.wait_line("Hello, world.")) << "no line; session error: " << p.failure;
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> px = p.capture(&w, &h);
  expect_line_drawn(layout_glyphs(p.layout_json()), px, w, h);
  ASSERT_EQ(px.size(), 640u * 480u * 4u);
  EXPECT_TRUE(is(at(px, 320, 240), d.r, d.g, d.b, 255))
      << int(at(px, 320, 240)[0]) << " " << int(at(px, 320, 240)[1]) << " "
      << int(at(px, 320, 240)[2]);
  for (int i = 0; i < d.clicks; ++i) {
    if (i > 0) p.poll_until([] { return false; }, 1.0);
    p.click();
  }
  expect_clean_end(p);
  expect_save(d, base + "/save");
}

TEST_P(RktDemoTest, ThroughKz3Host) {
  const RktDemo& d = GetParam();
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const HostRun r = host_play(f, d.name);
  expect_clean_exit(r);
  const std::string base = f.demos + "/" + d.name;
  const PngPixels png = read_png(base + "/log/capture.png");
  ASSERT_EQ(png.width, 640u);
  ASSERT_EQ(png.height, 480u);
  EXPECT_TRUE(is(at(png.rgba, 320, 240), d.r, d.g, d.b, 255));
  expect_save(d, base + "/save");
}

INSTANTIATE_TEST_SUITE_P(Editions, RktDemoTest, ::testing::ValuesIn(kDemos),
                         [](const ::testing::TestParamInfo<RktDemo>& i) {
                           std::string n = i.param.name;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
