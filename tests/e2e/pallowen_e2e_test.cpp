// The pallowen demo end to end: a time box drawn from a parts sheet under the
// line "Hello, world.", a click, a schedule entry and a save, played through
// the plug-in table and through `kz3-host play`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

using namespace kz3::e2e;

// The time box of 13:30: the hour's units, the minutes' tens and units, in
// the picture's colours 101, 103 and 100.
void expect_time_box(const std::vector<uint8_t>& px) {
  EXPECT_TRUE(is(at(px, 30, 20), 20, 200, 100, 255));
  EXPECT_TRUE(is(at(px, 54, 20), 60, 200, 100, 255));
  EXPECT_TRUE(is(at(px, 70, 20), 0, 200, 100, 255));
}

// The save: the whole image, the schedule entry of location 2 at 9:30 (value
// 4 kept as 6) and variable 116 at 0 in the file.
void expect_pallowen_save(const std::string& save) {
  const std::string b = read_file(save + "/FLAG1");
  ASSERT_EQ(b.size(), 3736u);
  EXPECT_EQ(b.substr(0, 10), std::string("START.MES\0", 10));
  EXPECT_EQ(uint8_t(b[2819]), 0x60);
  EXPECT_EQ(uint8_t(b[368]), 0);
  EXPECT_EQ(uint8_t(b[369]), 0);
}

TEST(PallowenDemo, ThroughThePluginTable) {
  E2eFolder f;
  ASSERT_TRUE(f.made) << "kz3-mkdemo failed";
  const std::string base = f.demos + "/pallowen";
  PluginSession p;
  ASSERT_TRUE(p.open(base + "/game", base + "/save", f.cache, f.font, "pallowen"));
  ASSERT_TRUE(p.wait_line("Hello, world.")) << "no line; session error: " << p.failure;
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> px = p.capture(&w, &h);
  expect_line_drawn(layout_glyphs(p.layout_json()), px, w, h);
  ASSERT_EQ(px.size(), 640u * 480u * 4u);
  expect_time_box(px);
  p.click();
  expect_clean_end(p);
  expect_pallowen_save(base + "/save");
}

TEST(PallowenDemo, ThroughKz3Host) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const HostRun r = host_play(f, "pallowen");
  expect_clean_exit(r);
  const std::string base = f.demos + "/pallowen";
  const PngPixels png = read_png(base + "/log/capture.png");
  ASSERT_EQ(png.width, 640u);
  ASSERT_EQ(png.height, 480u);
  expect_time_box(png.rgba);
  expect_line_drawn(layout_glyphs(read_file(base + "/log/layout.json")), png.rgba, 640, 480);
  expect_pallowen_save(base + "/save");
}

}  // namespace
