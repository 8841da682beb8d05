// The brenn demo end to end: a dungeon view under the line "Hello, world.",
// a click, one step forward and a save, played through the plug-in table
// and through `kz3-host play`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

using namespace kz3::e2e;

// The save's bytes the demo's end fixes.
void expect_brenn_save(const std::string& save) {
  const std::string b = read_file(save + "/FLAG01");
  ASSERT_EQ(b.size(), 4096u);
  EXPECT_EQ(b.substr(0, 10), std::string("START.MES\0", 10));
  auto bytes = [&](size_t at, std::vector<uint8_t> want) {
    for (size_t k = 0; k < want.size(); ++k)
      EXPECT_EQ(uint8_t(b[at + k]), want[k]) << "byte " << at + k;
  };
  bytes(2176, {0xB8, 0x08, 0x00, 0x00});  // the system-variable base
  bytes(2216, {0x03, 0xFF});              // the step passed a wall of image type 0
  bytes(2224, {0x14, 0x00});
  bytes(2226, {0x01, 0x00});              // x
  bytes(2228, {0x00, 0x00});              // y
  bytes(2186, {0x00, 0x00});              // facing east
}

TEST(BrennDemo, ThroughThePluginTable) {
  E2eFolder f;
  ASSERT_TRUE(f.made) << "kz3-mkdemo failed";
  const std::string base = f.demos + "/brenn";
  PluginSession p;
  ASSERT_TRUE(p.open(base + "/game", base + "/save", f.cache, f.font, "brenn"));
  ASSERT_TRUE(p.wait_line("Hello, world.")) << "no line; session error: " << p.failure;
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> px = p.capture(&w, &h);
  expect_line_drawn(layout_glyphs(p.layout_json()), px, w, h);
  ASSERT_EQ(px.size(), 640u * 480u * 4u);
  EXPECT_TRUE(is(at(px, 40, 50), 248, 0, 0, 255));    // the ceiling
  EXPECT_TRUE(is(at(px, 320, 240), 0, 248, 0, 255));  // the wall in front
  p.click();
  expect_clean_end(p);
  expect_brenn_save(base + "/save");
}

TEST(BrennDemo, ThroughKz3Host) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const HostRun r = host_play(f, "brenn");
  expect_clean_exit(r);
  const std::string base = f.demos + "/brenn";
  const PngPixels png = read_png(base + "/log/capture.png");
  ASSERT_EQ(png.width, 640u);
  ASSERT_EQ(png.height, 480u);
  EXPECT_TRUE(is(at(png.rgba, 40, 50), 248, 0, 0, 255));
  EXPECT_TRUE(is(at(png.rgba, 320, 240), 0, 248, 0, 255));
  expect_brenn_save(base + "/save");
}

}  // namespace
