// The classic-bytecmd demo end to end under the profile classic-pc98: KZ.EXE
// makes the launch choose the byte-command dialect; START.MES sets flag 3,
// inverts columns 10-20 of lines 50-74 (each line shown twice), prints
// "Hello" and waits for a confirm, which the click gives; then it saves
// flag block 2 as FLAG2 and the game ends. Played through the plug-in table
// and through `kz3-host play`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

using namespace kz3::e2e;

// The inverted band is white; below it the screen stays black.
void expect_screen(const std::vector<uint8_t>& rgba) {
  EXPECT_TRUE(is(at(rgba, 120, 120), 255, 255, 255, 255)) << "line 60, shown twice";
  EXPECT_TRUE(is(at(rgba, 300, 300), 0, 0, 0, 255));
}

bool has_bytes(const std::string& file, size_t at, const std::vector<uint8_t>& bytes) {
  if (file.size() < at + bytes.size()) return false;
  for (size_t i = 0; i < bytes.size(); ++i)
    if (uint8_t(file[at + i]) != bytes[i]) return false;
  return true;
}

// FLAG2: the MES name, flag 3 = 5 in the flag mirror, and the text
// variables' base and window that the machine set up.
void expect_flag2(const std::string& save) {
  const std::string f = read_file(save + "/FLAG2");
  ASSERT_EQ(f.size(), 3072u);
  EXPECT_EQ(f.substr(0, 32), std::string("START.MES") + std::string(23, '\0'));
  EXPECT_EQ(uint8_t(f[33]), 0x50);
  EXPECT_TRUE(has_bytes(f, 544, {0x56, 0xE2}));
  EXPECT_TRUE(has_bytes(f, 632, {0x05, 0x00}));
}

TEST(ClassicBytecmdDemo, ThroughThePluginTable) {
  E2eFolder f;
  ASSERT_TRUE(f.made) << "kz3-mkdemo failed";
  const std::string base = f.demos + "/classic-bytecmd";
  PluginSession p;
  ASSERT_TRUE(p.open(base + "/game", base + "/save", f.cache, f.font, "classic-pc98"));
  ASSERT_TRUE(p.wait_line("Hello")) << "no line; session error: " << p.failure;
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> px = p.capture(&w, &h);
  ASSERT_FALSE(px.empty());
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 400);
  expect_screen(px);
  p.click();
  expect_clean_end(p);
  expect_flag2(base + "/save");
}

TEST(ClassicBytecmdDemo, ThroughKz3Host) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const HostRun r = host_play(f, "classic-bytecmd");
  expect_clean_exit(r);
  const std::string base = f.demos + "/classic-bytecmd";
  const PngPixels png = read_png(base + "/log/capture.png");
  ASSERT_EQ(png.width, 640u);
  ASSERT_EQ(png.height, 400u);
  expect_screen(png.rgba);
  expect_flag2(base + "/save");
}

}  // namespace
