// The tavernoki demo end to end: the map under its line, one battle won by
// an attack from cell (1, 1) on the foe at (2, 1), and the save, played
// through the plug-in table and through `kz3-host play`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

using namespace kz3::e2e;

constexpr const char* kLine = "The battle begins.";

// The 640 x 400 screen sits 40 pixels down in the 640 x 480 view.
constexpr int kViewTop = 40;

// Screen places of the clicks: one to end the input wait after the line,
// the own unit, the attack choice of the command prompt, the foe, and one
// to dismiss the result.
struct Click {
  int x, y;
};
constexpr Click kClicks[] = {{320, 300}, {64, 88}, {260, 25}, {96, 88}, {320, 300}};

// FLAG01 after the battle: won (var16[18] 0), the foe's strength 0, the own
// unit's strength 8 and experience 1.
void expect_tavernoki_save(const std::string& save) {
  const std::string b = read_file(save + "/FLAG01");
  ASSERT_EQ(b.size(), 4096u);
  auto byte = [&](size_t at) { return uint8_t(b[at]); };
  EXPECT_EQ(byte(2216), 0x00);
  EXPECT_EQ(byte(2217), 0x00);
  EXPECT_EQ(byte(1280), 0x00) << "unit 32 is not destroyed";
  EXPECT_EQ(byte(1024), 0x08);
  EXPECT_EQ(byte(1029), 0x01) << "the attacker gained no experience";
}

// Pixel (192, 216), the middle of cell (5, 5): terrain 0, whose tiles are
// all index 15, the speaker colour 1.
void expect_map(const std::vector<uint8_t>& rgba) {
  EXPECT_TRUE(is(at(rgba, 192, 216), 3, 170, 255, 255));
}

void pointer(PluginSession& p, int x, int y, uint32_t phase, uint32_t button) {
  HostInputEvent e{};
  e.kind = KZ3_HOST_INPUT_MOUSE;
  e.value = button;
  e.phase = phase;
  e.x = float(x);
  e.y = float(y + kViewTop);
  p.send(e);
}

TEST(TavernokiDemo, ThroughThePluginTable) {
  E2eFolder f;
  ASSERT_TRUE(f.made) << "kz3-mkdemo failed";
  const std::string base = f.demos + "/tavernoki";
  PluginSession p;
  ASSERT_TRUE(p.open(base + "/game", base + "/save", f.cache, f.font, "tavernoki"));
  ASSERT_TRUE(p.wait_line(kLine)) << "no line; session error: " << p.failure;
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> px = p.capture(&w, &h);
  expect_line_drawn(layout_glyphs(p.layout_json()), px, w, h);
  ASSERT_FALSE(px.empty());
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 400);
  expect_map(px);
  for (const Click& c : kClicks) {
    // A move first, so the game sees the new place before the button.
    pointer(p, c.x, c.y, 2, 0);
    pointer(p, c.x, c.y, 1, 1);
    pointer(p, c.x, c.y, 0, 1);
  }
  expect_clean_end(p);
  expect_tavernoki_save(base + "/save");
}

TEST(TavernokiDemo, ThroughKz3Host) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const HostRun r = host_play(f, "tavernoki");
  expect_clean_exit(r);
  const std::string base = f.demos + "/tavernoki";
  const PngPixels png = read_png(base + "/log/capture.png");
  ASSERT_EQ(png.width, 640u);
  ASSERT_EQ(png.height, 400u);
  expect_map(png.rgba);
  expect_line_drawn(layout_glyphs(read_file(base + "/log/layout.json")), png.rgba, 640, 400);
  expect_tavernoki_save(base + "/save");
}

}  // namespace
