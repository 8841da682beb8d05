// The selvarinth demo end to end: a five-frame movie played from
// STREAM.DAT, a grey picture whose bottom band the game's darken halves, the
// line "Hello, world.", a click, a measured routine and a save of the whole
// image, played through the plug-in table and through `kz3-host play`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

using namespace kz3::e2e;

// The save: the whole 8,192-byte image, the script's name first.
void expect_selvarinth_save(const std::string& save) {
  const std::string b = read_file(save + "/FLAG01");
  ASSERT_EQ(b.size(), 8192u);
  EXPECT_EQ(b.substr(0, 10), std::string("START.MES\0", 10));
  // System 24 measured a routine printing "ABC": 3 in variable 11.
  EXPECT_EQ(b.substr(4376, 4), std::string("\x03\0\0\0", 4));
}

// Above the band the picture's grey; in it, half of it.
void expect_darkened(const std::vector<uint8_t>& px) {
  EXPECT_TRUE(is(at(px, 320, 200), 200, 200, 200, 255));
  EXPECT_TRUE(is(at(px, 320, 440), 100, 100, 100, 255));
}

TEST(SelvarinthDemo, ThroughThePluginTable) {
  E2eFolder f;
  ASSERT_TRUE(f.made) << "kz3-mkdemo failed";
  const std::string base = f.demos + "/selvarinth";
  PluginSession p;
  ASSERT_TRUE(p.open(base + "/game", base + "/save", f.cache, f.font, "selvarinth"));
  ASSERT_TRUE(p.wait_line("Hello, world.")) << "no line; session error: " << p.failure;
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> px = p.capture(&w, &h);
  expect_line_drawn(layout_glyphs(p.layout_json()), px, w, h);
  ASSERT_EQ(px.size(), 640u * 480u * 4u);
  expect_darkened(px);
  p.click();
  EXPECT_TRUE(p.poll_until([&] { return p.last_poll == 0; }, 30)) << p.failure;
  EXPECT_TRUE(p.exited());
  const std::string state = p.engine_state();
  EXPECT_EQ(json_int(state, "exit_status"), 0) << state;
  expect_selvarinth_save(base + "/save");
  for (const std::string& l : p.rec.logs()) {
    EXPECT_EQ(l.find("*ERROR*"), std::string::npos) << l;
    EXPECT_EQ(l.find("util_movie"), std::string::npos) << l;  // the movie played
  }
}

TEST(SelvarinthDemo, ThroughKz3Host) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const HostRun r = host_play(f, "selvarinth");
  expect_clean_exit(r);
  EXPECT_EQ(r.out.find("util_movie"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("video: 640 x 480"), std::string::npos) << r.out;
  const std::string base = f.demos + "/selvarinth";
  const PngPixels png = read_png(base + "/log/capture.png");
  ASSERT_EQ(png.width, 640u);
  ASSERT_EQ(png.height, 480u);
  expect_darkened(png.rgba);
  expect_selvarinth_save(base + "/save");
}

}  // namespace
