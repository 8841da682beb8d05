// The classic opcode-loop demo end to end under the profile classic-dos
// (SYSTEM.MLL marks the dialect): a box in colour 2 (red), "Hello" as the
// recent line at the wait for a confirm, the click that ends the wait, and
// FLAG1 with the script's name, the system-variable base and the text
// variables. Played through the plug-in table and through `kz3-host play`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

using namespace kz3::e2e;

bool has_bytes(const std::string& file, size_t at, const std::vector<uint8_t>& bytes) {
  if (file.size() < at + bytes.size()) return false;
  for (size_t i = 0; i < bytes.size(); ++i)
    if (uint8_t(file[at + i]) != bytes[i]) return false;
  return true;
}

void expect_flag1(const std::string& save) {
  const std::string f = read_file(save + "/FLAG1");
  ASSERT_EQ(f.size(), 3072u);
  EXPECT_EQ(f.substr(0, 32), std::string("START.MES") + std::string(23, '\0'));
  EXPECT_TRUE(has_bytes(f, 544, {0x56, 0xE2}));
  EXPECT_TRUE(has_bytes(f, 632, {0x05, 0x00}));
  EXPECT_TRUE(has_bytes(f, 636, {0x07, 0x00}));
}

// The box (80, 100)-(167, 149) in red on black, in a frame `w` wide whose
// game screen lies `top` rows down.
void expect_box(const std::vector<uint8_t>& px, uint32_t w, uint32_t top) {
  auto p = [&](uint32_t x, uint32_t y) { return px.data() + (size_t{y + top} * w + x) * 4; };
  EXPECT_TRUE(is(p(120, 120), 255, 0, 0, 255));
  EXPECT_TRUE(is(p(80, 100), 255, 0, 0, 255));
  EXPECT_TRUE(is(p(167, 149), 255, 0, 0, 255));
  EXPECT_TRUE(is(p(168, 149), 0, 0, 0, 255));
  EXPECT_TRUE(is(p(300, 300), 0, 0, 0, 255));
}

TEST(ClassicOpcodeDemo, ThroughThePluginTable) {
  E2eFolder f;
  ASSERT_TRUE(f.made) << "kz3-mkdemo failed";
  const std::string base = f.demos + "/classic-opcode";
  const std::string res = games_font_resources(f);
  ASSERT_FALSE(res.empty()) << "fontconfig finds no DotGothic16";
  PluginSession p;
  ASSERT_TRUE(p.open(base + "/game", base + "/save", f.cache, res + "/fonts/DotGothic16-Regular.ttf",
                     "classic-dos"));
  ASSERT_TRUE(p.wait_line("Hello", 60)) << "session error: " << p.failure;
  int32_t w = 0, h = 0;
  std::vector<uint8_t> px = p.capture(&w, &h);
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 400);
  expect_box(px, 640, 0);
  p.click();
  expect_clean_end(p);
  expect_flag1(base + "/save");
}

TEST(ClassicOpcodeDemo, ThroughKz3Host) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const HostRun r = host_play(f, "classic-opcode");
  expect_clean_exit(r);
  const std::string base = f.demos + "/classic-opcode";
  const PngPixels png = read_png(base + "/log/capture.png");
  ASSERT_EQ(png.width, 640u);
  ASSERT_EQ(png.height, 400u);
  expect_box(png.rgba, 640, 0);
  expect_flag1(base + "/save");
}

}  // namespace
