// The selvarinth2 demo end to end: the notice naming the two missing voice
// archives, the screen in palette colour 1 with a crossfaded block of
// colour 2 under the line "Hello, world.", a click and a save, played
// through the plug-in table and through `kz3-host play`.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

using namespace kz3::e2e;

constexpr const char* kNotice =
    "Missing voice archives:\n\t\"pr.arc\"\n\t\"sp.arc\"\nVoice archives from both game discs "
    "must be copied into the game directory,\notherwise some voices may be missing.";

// The 640 x 400 screen: colour 1 (32, 64, 128) and the block of colour 2
// (200, 40, 40) at (480, 360)-(543, 391).
void expect_screen(const std::vector<uint8_t>& rgba) {
  EXPECT_TRUE(is(at(rgba, 100, 300), 32, 64, 128, 255));
  EXPECT_TRUE(is(at(rgba, 512, 384), 200, 40, 40, 255));
}

// FLAG01: the script's name and the empty ring's count 0xFFFF in var16[18].
void expect_selvarinth2_save(const std::string& save) {
  const std::string b = read_file(save + "/FLAG01");
  ASSERT_EQ(b.size(), 4096u);
  EXPECT_EQ(b.substr(0, 10), std::string("START.MES\0", 10));
  EXPECT_EQ(uint8_t(b[2216]), 0xFF);
  EXPECT_EQ(uint8_t(b[2217]), 0xFF);
}

TEST(Selvarinth2Demo, ThroughThePluginTable) {
  E2eFolder f;
  ASSERT_TRUE(f.made) << "kz3-mkdemo failed";
  const std::string base = f.demos + "/selvarinth2";
  PluginSession p;
  ASSERT_TRUE(p.open(base + "/game", base + "/save", f.cache, f.font, "selvarinth2"));
  ASSERT_TRUE(p.wait_line("Hello, world.")) << "no line; session error: " << p.failure;
  int notices = 0;
  for (const std::string& l : p.rec.logs()) notices += l.find(kNotice) != std::string::npos;
  EXPECT_EQ(notices, 1);
  EXPECT_TRUE(p.rec.saw_event("notice"));
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> px = p.capture(&w, &h);
  expect_line_drawn(layout_glyphs(p.layout_json()), px, w, h);
  ASSERT_FALSE(px.empty());
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 400);
  expect_screen(px);
  p.click();
  EXPECT_TRUE(p.poll_until([&] { return p.last_poll == 0; }, 30)) << p.failure;
  EXPECT_TRUE(p.exited());
  const std::string state = p.engine_state();
  EXPECT_EQ(json_int(state, "exit_status"), 0) << state;
  expect_selvarinth2_save(base + "/save");
  const std::string bytes = read_file(base + "/save/FLAG01");
  char described[4096] = "";
  EXPECT_GT(p.t->describe_save(bytes.data(), bytes.size(),
                               "{\"profile\":\"selvarinth2\",\"file_name\":\"FLAG01\"}", described,
                               sizeof described),
            0);
  EXPECT_NE(std::string(described).find("START.MES"), std::string::npos) << described;
  for (const std::string& l : p.rec.logs()) EXPECT_EQ(l.find("*ERROR*"), std::string::npos) << l;
}

TEST(Selvarinth2Demo, ThroughKz3Host) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const HostRun r = host_play(f, "selvarinth2");
  expect_clean_exit(r);
  // One notice, naming the two missing archives only.
  std::istringstream lines(r.out);
  std::vector<std::string> notices;
  for (std::string l; std::getline(lines, l);)
    if (l.rfind("event notice ", 0) == 0) notices.push_back(l);
  ASSERT_EQ(notices.size(), 1u) << r.out;
  for (const char* part : {"Missing voice archives:", "pr.arc", "sp.arc",
                           "otherwise some voices may be missing."})
    EXPECT_NE(notices[0].find(part), std::string::npos) << part;
  EXPECT_EQ(notices[0].find("boy.arc"), std::string::npos);
  EXPECT_EQ(notices[0].find("girl.arc"), std::string::npos);
  const std::string base = f.demos + "/selvarinth2";
  const PngPixels png = read_png(base + "/log/capture.png");
  ASSERT_EQ(png.width, 640u);
  ASSERT_EQ(png.height, 400u);
  expect_screen(png.rgba);
  expect_selvarinth2_save(base + "/save");
}

}  // namespace
