// The morivanta demo end to end: a walking map drawn from 8-bit sheets under
// the line "Hello, world.", a click, the player walking a path into a zone
// and a save, played through the plug-in table and through `kz3-host play`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

using namespace kz3::e2e;

// The save's bytes the demo's end fixes.
void expect_morivanta_save(const std::string& save) {
  const std::string b = read_file(save + "/FLAG01");
  ASSERT_EQ(b.size(), 8192u);
  EXPECT_EQ(b.substr(0, 10), std::string("START.MES\0", 10));
  auto bytes = [&](size_t at, std::vector<uint8_t> want) {
    for (size_t k = 0; k < want.size(); ++k)
      EXPECT_EQ(uint8_t(b[at + k]), want[k]) << "byte " << at + k;
  };
  bytes(4224, {0xB8, 0x10, 0x00, 0x00});  // the system-variable base
  bytes(4234, {0x03, 0x00});              // the last path step faced right
  bytes(4264, {0x07, 0x00});              // the zone the player stands in
}

// A map tile (sheet index 1) and the player (sheet index 2) in a frame.
void expect_map(const std::vector<uint8_t>& px) {
  EXPECT_TRUE(is(at(px, 8, 300), 32, 64, 128, 255));
  EXPECT_TRUE(is(at(px, 170, 170), 200, 40, 40, 255));
}

TEST(MorivantaDemo, ThroughThePluginTable) {
  E2eFolder f;
  ASSERT_TRUE(f.made) << "kz3-mkdemo failed";
  const std::string base = f.demos + "/morivanta";
  PluginSession p;
  ASSERT_TRUE(p.open(base + "/game", base + "/save", f.cache, f.font, "morivanta"));
  ASSERT_TRUE(p.wait_line("Hello, world.")) << "no line; session error: " << p.failure;
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> px = p.capture(&w, &h);
  expect_line_drawn(layout_glyphs(p.layout_json()), px, w, h);
  ASSERT_EQ(px.size(), 640u * 480u * 4u);
  // The game's screen is 640 x 400; rows keep the frame's width of 640.
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 400);
  expect_map(px);
  p.click();
  expect_clean_end(p);
  expect_morivanta_save(base + "/save");
}

TEST(MorivantaDemo, ThroughKz3Host) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const HostRun r = host_play(f, "morivanta");
  expect_clean_exit(r);
  const std::string base = f.demos + "/morivanta";
  const PngPixels png = read_png(base + "/log/capture.png");
  ASSERT_EQ(png.width, 640u);
  ASSERT_EQ(png.height, 400u);
  expect_map(png.rgba);
  expect_morivanta_save(base + "/save");
}

}  // namespace
