// The ivra demo end to end: a flag set, a solid picture saved as save slot
// 1's thumbnail (01.dat) and shown in the save screen's frame, the line
// "Hello, world.", a click and a save, played through the plug-in table and
// through `kz3-host play`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

using namespace kz3::e2e;

// What the demo leaves in its save folder: FLAG01 with flag byte 5 (file
// byte 133) = 44, and the thumbnail of (200, 100, 50) as 15-bit 0x6586.
void expect_ivra_saves(const std::string& save) {
  const std::string flags = read_file(save + "/FLAG01");
  ASSERT_EQ(flags.size(), 4096u);
  EXPECT_EQ(uint8_t(flags[133]), 0x2C);
  const std::string thumb = read_file(save + "/01.dat");
  ASSERT_EQ(thumb.size(), 153600u);
  size_t other = 0;
  for (size_t i = 0; i + 1 < thumb.size(); i += 2)
    if (uint8_t(thumb[i]) != 0x86 || uint8_t(thumb[i + 1]) != 0x65) ++other;
  EXPECT_EQ(other, 0u);
}

TEST(IvraDemo, ThroughThePluginTable) {
  E2eFolder f;
  ASSERT_TRUE(f.made) << "kz3-mkdemo failed";
  const std::string base = f.demos + "/ivra";
  PluginSession p;
  ASSERT_TRUE(p.open(base + "/game", base + "/save", f.cache, f.font, "ivra"));
  ASSERT_TRUE(p.wait_line("Hello, world.")) << "no line; session error: " << p.failure;
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> px = p.capture(&w, &h);
  expect_line_drawn(layout_glyphs(p.layout_json()), px, w, h);
  ASSERT_EQ(px.size(), 640u * 480u * 4u);
  EXPECT_TRUE(is(at(px, 284, 56), 200, 96, 48, 255));    // the thumbnail's first pixel
  EXPECT_TRUE(is(at(px, 603, 295), 200, 96, 48, 255));   // and its last
  p.click();
  expect_clean_end(p);
  expect_ivra_saves(base + "/save");
}

TEST(IvraDemo, ThroughKz3Host) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const HostRun r = host_play(f, "ivra");
  expect_clean_exit(r);
  const std::string base = f.demos + "/ivra";
  const PngPixels png = read_png(base + "/log/capture.png");
  ASSERT_EQ(png.width, 640u);
  ASSERT_EQ(png.height, 480u);
  EXPECT_TRUE(is(at(png.rgba, 284, 56), 200, 96, 48, 255));
  expect_ivra_saves(base + "/save");
}

}  // namespace
