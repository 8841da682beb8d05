// The classic-statement demo end to end, under the profile classic-x68000:
// START.MES fills columns 10-20 of lines 100-149 in the text's background
// colour (palette word 0xF00, green), prints "Hello", which the page wait
// publishes, waits for a confirm, and saves the game as FLAG3 once the click
// ends the wait. Played through the plug-in table and through
// `kz3-host play`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

using namespace kz3::e2e;

const uint8_t* px_at(const std::vector<uint8_t>& px, uint32_t w, uint32_t x, uint32_t y) {
  return px.data() + (size_t{y} * w + x) * 4;
}

// The fill shows in green; the rest of the screen stays black.
void expect_frame(const std::vector<uint8_t>& px, uint32_t w, uint32_t h) {
  ASSERT_EQ(w, 640u);
  ASSERT_EQ(h, 400u);
  ASSERT_GE(px.size(), size_t{w} * h * 4);
  EXPECT_TRUE(is(px_at(px, w, 120, 120), 0, 255, 0, 255));
  EXPECT_TRUE(is(px_at(px, w, 80, 100), 0, 255, 0, 255));
  EXPECT_TRUE(is(px_at(px, w, 167, 149), 0, 255, 0, 255));
  EXPECT_TRUE(is(px_at(px, w, 300, 300), 0, 0, 0, 255));
  EXPECT_TRUE(is(px_at(px, w, 168, 120), 0, 0, 0, 255));
}

bool has_bytes(const std::string& file, size_t at, const std::vector<uint8_t>& bytes) {
  if (file.size() < at + bytes.size()) return false;
  for (size_t i = 0; i < bytes.size(); ++i)
    if (uint8_t(file[at + i]) != bytes[i]) return false;
  return true;
}

// FLAG3: the memory from 0xE000 on: the script's name, the base of the
// system variables (variable 0x40), the first system variable, the cursor
// column after "Hello" and the text colour.
void expect_flag3(const std::string& save) {
  const std::string f = read_file(save + "/FLAG3");
  ASSERT_EQ(f.size(), 3072u);
  EXPECT_EQ(f.substr(0, 32), std::string("START.MES") + std::string(23, '\0'));
  EXPECT_TRUE(has_bytes(f, 544, {0x56, 0xE2}));
  EXPECT_TRUE(has_bytes(f, 598, {0x1E, 0xE3}));
  EXPECT_TRUE(has_bytes(f, 632, {0x05, 0x00}));
  EXPECT_TRUE(has_bytes(f, 636, {0x40, 0x00}));
}

std::string games_font(const E2eFolder& f) {
  const std::string res = games_font_resources(f);
  return res.empty() ? "" : res + "/fonts/DotGothic16-Regular.ttf";
}

TEST(ClassicStatementDemo, ThroughThePluginTable) {
  E2eFolder f;
  ASSERT_TRUE(f.made) << "kz3-mkdemo failed";
  const std::string base = f.demos + "/classic-statement";
  const std::string font = games_font(f);
  ASSERT_FALSE(font.empty()) << "fontconfig finds no DotGothic16";
  PluginSession p;
  ASSERT_TRUE(p.open(base + "/game", base + "/save", f.cache, font, "classic-x68000"));
  ASSERT_TRUE(p.wait_line("Hello")) << p.failure;
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> px = p.capture(&w, &h);
  expect_frame(px, uint32_t(w), uint32_t(h));
  p.click();
  expect_clean_end(p);
  expect_flag3(base + "/save");
}

TEST(ClassicStatementDemo, ThroughKz3Host) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const std::string base = f.demos + "/classic-statement";
  const HostRun r = host_play(f, "classic-statement");
  expect_clean_exit(r);
  const PngPixels png = read_png(base + "/log/capture.png");
  expect_frame(png.rgba, png.width, png.height);
  expect_flag3(base + "/save");
}

}  // namespace
