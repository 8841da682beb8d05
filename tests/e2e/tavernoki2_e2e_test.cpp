// The tavernoki2 demo end to end: a red picture, "Hello" in white at the
// screen's top left, a silent sound, a click and FLAG1; then a battle in
// which the player opens the command window and its unit table, closes the
// table, selects the unit, moves it onto the enemy's recovery area next to
// it (taken with its notice) and sends it against the enemy, each confirmed
// on the prompt, the enemy falling and FLAG2 saved.
// Played through the plug-in table and through `kz3-host play` at
// 640 x 400, in DotGothic16 (given, and laid out by kz3-host), with the
// campaign trace's snapshot lines. The game shows no recent line: both
// wait on pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

using namespace kz3::e2e;

// Pixel (x, y) of an RGBA frame `w` wide.
const uint8_t* px_at(const std::vector<uint8_t>& px, uint32_t w, uint32_t x, uint32_t y) {
  return px.data() + (size_t{y} * w + x) * 4;
}

// Whether a white pixel lies in (0, 0)-(40, 16): the text "Hello".
bool text_drawn(const std::vector<uint8_t>& px, uint32_t w, uint32_t h) {
  for (uint32_t y = 0; y < 16 && y < h; ++y)
    for (uint32_t x = 0; x < 40 && x < w; ++x)
      if (is(px_at(px, w, x, y), 255, 255, 255, 255)) return true;
  return false;
}

bool has_bytes(const std::string& file, size_t at, const std::vector<uint8_t>& bytes) {
  if (file.size() < at + bytes.size()) return false;
  for (size_t i = 0; i < bytes.size(); ++i)
    if (uint8_t(file[at + i]) != bytes[i]) return false;
  return true;
}

// FLAG1: the script's name, the system-variable base, the heap, the text
// column after "Hello", the picture's place and size, the script's entry
// number that System 21 found and cg_offset.
void expect_flag1(const std::string& save) {
  const std::string f = read_file(save + "/FLAG1");
  ASSERT_EQ(f.size(), 4096u);
  EXPECT_EQ(f.substr(0, 10), std::string("START.MES\0", 10));
  EXPECT_TRUE(has_bytes(f, 2176, {0xB8, 0x08, 0x00, 0x00}));
  EXPECT_TRUE(has_bytes(f, 2232, {0x4A, 0x0A}));
  EXPECT_TRUE(has_bytes(f, 2250, {0x05, 0x00}));
  EXPECT_TRUE(has_bytes(f, 2266, {0x20, 0x01, 0xB8, 0x00, 0x40, 0x00, 0x20, 0x00}));
  EXPECT_TRUE(has_bytes(f, 2354, {0x08, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(has_bytes(f, 2390, {0x00, 0x00, 0x02, 0x00}));
}

// FLAG2, saved after the battle: its caption index in var16[18] and the
// data table's place (data_offset).
void expect_flag2(const std::string& save) {
  const std::string f = read_file(save + "/FLAG2");
  ASSERT_EQ(f.size(), 4096u);
  EXPECT_TRUE(has_bytes(f, 2216, {0x01, 0x00}));
  EXPECT_TRUE(has_bytes(f, 2394, {0x00, 0x00, 0x04, 0x00}));
}

bool snapshot_line(const std::string& line) {
  return line.find(R"("event":"snapshot","game":"tavernoki2")") != std::string::npos &&
         line.find(R"("mes":"START.MES")") != std::string::npos;
}

// A snapshot line of the loaded battle on map 1.
bool battle_line(const std::string& line) {
  return snapshot_line(line) && line.find(R"("loaded":true)") != std::string::npos &&
         line.find(R"("map":1})") != std::string::npos;
}

// The games' own font, whose Japanese glyphs the battle's prompts draw.
std::string games_font(const E2eFolder& f) {
  const std::string res = games_font_resources(f);
  return res.empty() ? "" : res + "/fonts/DotGothic16-Regular.ttf";
}

// The campaign trace on for the scope of one run.
struct CampaignTrace {
  CampaignTrace() { setenv("KZ3_CAMPAIGN_TRACE", "1", 1); }
  ~CampaignTrace() { unsetenv("KZ3_CAMPAIGN_TRACE"); }
};

TEST(Tavernoki2Demo, ThroughThePluginTable) {
  E2eFolder f;
  ASSERT_TRUE(f.made) << "kz3-mkdemo failed";
  const std::string base = f.demos + "/tavernoki2";
  const std::string font = games_font(f);
  ASSERT_FALSE(font.empty()) << "fontconfig finds no DotGothic16";
  CampaignTrace trace;
  PluginSession p;
  ASSERT_TRUE(p.open(base + "/game", base + "/save", f.cache, font, "tavernoki2"));
  int32_t w = 0, h = 0;
  std::vector<uint8_t> px;
  // The picture shows, then the text is drawn over the screen.
  const bool shown = p.poll_until(
      [&] {
        px = p.capture(&w, &h);
        return w == 640 && h == 400 && px.size() >= 640u * 400u * 4u &&
               is(px_at(px, 640, 300, 190), 248, 0, 0, 255) && text_drawn(px, 640, 400);
      },
      60);
  ASSERT_TRUE(shown) << "no picture and text (" << w << "x" << h << "); session error: "
                     << p.failure;
  EXPECT_TRUE(is(px_at(px, 640, 288, 184), 248, 0, 0, 255));  // the picture's corners
  EXPECT_TRUE(is(px_at(px, 640, 351, 215), 248, 0, 0, 255));
  EXPECT_TRUE(is(px_at(px, 640, 287, 184), 0, 0, 0, 255));
  EXPECT_TRUE(is(px_at(px, 640, 352, 215), 0, 0, 0, 255));
  p.click();
  // The battle: its red border, then the prompts in white.
  auto pixel_is = [&](uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
    return p.poll_until(
        [&] {
          px = p.capture(&w, &h);
          return w == 640 && h == 400 && px.size() >= 640u * 400u * 4u &&
                 is(px_at(px, 640, x, y), r, g, b, 255);
        },
        60);
  };
  ASSERT_TRUE(pixel_is(0, 0, 248, 0, 0)) << "no battle; session error: " << p.failure;
  // The player's turn has begun once a snapshot shows the battle map's
  // human side active.
  const bool turn = p.poll_until(
      [&] {
        for (const std::string& l : p.rec.logs())
          if (battle_line(l) && l.find(R"("human_active":true)") != std::string::npos) return true;
        return false;
      },
      60);
  ASSERT_TRUE(turn) << "no player's turn; session error: " << p.failure;
  // The session's view is 640 x 480: the game's 640 x 400 lies 40 rows down.
  auto click = [&](int32_t x, int32_t y, uint32_t button = 1) { p.click(x, y + 40, true, button); };
  click(320, 320, 3);  // the command window, its top edge white
  ASSERT_TRUE(pixel_is(400, 248, 255, 255, 255)) << "no command window; session error: " << p.failure;
  click(400, 320);  // its unit table, whose top edge is white
  ASSERT_TRUE(pixel_is(300, 48, 255, 255, 255)) << "no unit table; session error: " << p.failure;
  click(320, 200, 3);  // closed: the ground shows again
  ASSERT_TRUE(pixel_is(300, 48, 0, 120, 0)) << "the unit table stays; session error: " << p.failure;
  click(80, 152);  // the player's unit: the recovery area next to it is highlighted
  ASSERT_TRUE(pixel_is(104, 105, 255, 255, 255)) << "no selection; session error: " << p.failure;
  click(128, 128);  // the recovery area, where the unit moves
  ASSERT_TRUE(pixel_is(262, 182, 255, 255, 255)) << "no prompt; session error: " << p.failure;
  click(262, 182);  // yes
  ASSERT_TRUE(pixel_is(222, 278, 255, 255, 255)) << "no notice of the area; session error: " << p.failure;
  // The enemy is offered once the notice is gone: its highlight's top row.
  ASSERT_TRUE(pixel_is(152, 129, 255, 255, 255)) << "no target; session error: " << p.failure;
  click(176, 152);  // the enemy
  ASSERT_TRUE(pixel_is(262, 182, 255, 255, 255)) << "no prompt; session error: " << p.failure;
  click(262, 182);  // yes
  expect_clean_end(p);
  expect_flag1(base + "/save");
  expect_flag2(base + "/save");
  bool snapshot = false, battle = false;
  for (const std::string& l : p.rec.logs()) {
    snapshot = snapshot || snapshot_line(l);
    battle = battle || battle_line(l);
  }
  EXPECT_TRUE(snapshot);
  EXPECT_TRUE(battle);
}

TEST(Tavernoki2Demo, ThroughKz3Host) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  HostRun r;
  {
    // As scripts/run plays it: in the fonts kz3-host lays out.
    CampaignTrace trace;
    r = host_play(f, "tavernoki2", "", "", "640x400");
  }
  expect_clean_exit(r);
  const std::string base = f.demos + "/tavernoki2";
  const PngPixels png = read_png(base + "/log/capture.png");
  ASSERT_EQ(png.width, 640u);
  ASSERT_EQ(png.height, 400u);
  EXPECT_TRUE(is(px_at(png.rgba, 640, 300, 190), 248, 0, 0, 255));
  EXPECT_TRUE(text_drawn(png.rgba, 640, 400));
  expect_flag1(base + "/save");
  expect_flag2(base + "/save");
  const PngPixels battle = read_png(base + "/log/battle.png");
  ASSERT_EQ(battle.width, 640u);
  EXPECT_TRUE(is(px_at(battle.rgba, 640, 0, 0), 248, 0, 0, 255));  // the border
  // The trace's snapshot lines stay in the runtime log, out of the output.
  bool snapshot = false, battle_loaded = false;
  for (const std::string& line : lines_of(runtime_log(f))) {
    snapshot = snapshot || snapshot_line(line);
    battle_loaded = battle_loaded || battle_line(line);
  }
  EXPECT_TRUE(snapshot);
  EXPECT_TRUE(battle_loaded);
  EXPECT_EQ(r.out.find("\"event\":\"snapshot\""), std::string::npos) << r.out;
}

}  // namespace
