// The selvarinth-2021 demo end to end on the runtime of its own: a picture
// of two bands from data.arc under the line "Hello, world.", a sound from
// image/music.arc, a click and FLAG1, played through the plug-in table and
// through `kz3-host play` with the profile the detector finds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

using namespace kz3::e2e;

// The 640 x 400 screen: the picture's red top and green bottom band, black
// around it, the white line in rows 0 to 19.
void expect_screen(const std::vector<uint8_t>& rgba) {
  EXPECT_TRUE(is(at(rgba, 320, 190), 170, 0, 0, 255));
  EXPECT_TRUE(is(at(rgba, 320, 210), 0, 170, 0, 255));
  EXPECT_TRUE(is(at(rgba, 10, 300), 0, 0, 0, 255));
  int white = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 640; ++x) white += is(at(rgba, x, y), 255, 255, 255, 255);
  EXPECT_GT(white, 0) << "no text in rows 0 to 19";
}

// FLAG1: the script's name, flag 3, word 5 and the numbers of the text
// window's system values; everything else 0.
void expect_flag1(const std::string& save) {
  const std::string b = read_file(save + "/FLAG1");
  ASSERT_EQ(b.size(), 60540u);
  std::string want(60540, '\0');
  want.replace(0, 9, "START.MES");
  want[67] = 0x09;
  want[4170] = 0x34;
  want[4171] = 0x12;
  for (size_t at_ : {4792u, 4796u, 4808u, 4812u, 4876u}) want[at_] = 0x10;
  want[4804] = 0x07;
  want[4864] = static_cast<char>(0x80);
  want[4865] = 0x02;
  want[4868] = static_cast<char>(0x90);
  want[4869] = 0x01;
  for (size_t i = 0; i < want.size(); ++i)
    ASSERT_EQ(static_cast<uint8_t>(b[i]), static_cast<uint8_t>(want[i])) << "byte " << i;
}

void expect_sound(const E2eFolder& f) {
  const std::string audio = read_file(f.audio);
  EXPECT_NE(audio.find_first_not_of('\0'), std::string::npos) << "no sound in SDL's disk audio";
}

TEST(Selvarinth2021Demo, ThroughThePluginTable) {
  E2eFolder f;
  ASSERT_TRUE(f.made) << "kz3-mkdemo failed";
  const std::string base = f.demos + "/selvarinth-2021";
  PluginSession p;
  ASSERT_TRUE(p.open(base + "/game", base + "/save", f.cache, f.font, "selvarinth-2021"));
  ASSERT_TRUE(p.wait_line("Hello, world.")) << "no line; session error: " << p.failure;
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> px = p.capture(&w, &h);
  ASSERT_FALSE(px.empty());
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 400);
  expect_screen(px);
  p.click();
  expect_clean_end(p);
  expect_flag1(base + "/save");
  expect_sound(f);
}

TEST(Selvarinth2021Demo, ThroughKz3HostWithTheDetectedProfile) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  // The runtime looks for Kosugi, which Debian does not package:
  // kz3-host's DotGothic16 stands for it.
  const HostRun r = host_play(f, "selvarinth-2021");
  expect_clean_exit(r);
  const std::string base = f.demos + "/selvarinth-2021";
  const PngPixels png = read_png(base + "/log/capture.png");
  ASSERT_EQ(png.width, 640u);
  ASSERT_EQ(png.height, 400u);
  expect_screen(png.rgba);
  expect_flag1(base + "/save");
  expect_sound(f);
}

}  // namespace
