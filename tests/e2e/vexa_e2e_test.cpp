// The vexa demo end to end under both editions' profiles: an 8-bit picture
// with a rectangle in the background colour under the line "Hello, world.",
// a click, ten flag bytes, the text colour pair read back, a whole save and
// a save of the flag bytes, played through the plug-in table and through
// `kz3-host play`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

using namespace kz3::e2e;

constexpr const char* kProfiles[] = {"vexa", "vexa-eng"};

// The picture (palette entry 1) and the filled rectangle x 480..543,
// y 360..391 (entry 2).
void expect_screen(const std::vector<uint8_t>& rgba) {
  EXPECT_TRUE(is(at(rgba, 100, 300), 32, 64, 128, 255));
  EXPECT_TRUE(is(at(rgba, 512, 384), 200, 40, 40, 255));
  EXPECT_TRUE(is(at(rgba, 479, 384), 32, 64, 128, 255));
  EXPECT_TRUE(is(at(rgba, 544, 384), 32, 64, 128, 255));
}

void expect_saves(const std::string& save) {
  const std::string whole = read_file(save + "/FLAG01");
  ASSERT_EQ(whole.size(), 8192u);
  EXPECT_EQ(whole.substr(0, 10), std::string("START.MES\0", 10));
  for (size_t k = 0; k < 10; ++k) EXPECT_EQ(uint8_t(whole[138 + k]), k + 1) << 138 + k;
  // var32[18]: the pair (3, 2) read back by the text colour query.
  EXPECT_EQ(whole.substr(4404, 4), std::string("\x32\0\0\0", 4));

  // A missing save comes into being as a slot of zeros before the range
  // goes in.
  const std::string flags = read_file(save + "/FLAG03");
  ASSERT_EQ(flags.size(), 8192u);
  for (size_t k = 0; k < flags.size(); ++k) {
    const uint8_t want = k >= 138 && k < 148 ? uint8_t(k - 137) : 0;
    EXPECT_EQ(uint8_t(flags[k]), want) << k;
  }
}

TEST(VexaDemo, ThroughThePluginTable) {
  for (const char* profile : kProfiles) {
    SCOPED_TRACE(profile);
    E2eFolder f;
    ASSERT_TRUE(f.made) << "kz3-mkdemo failed";
    const std::string base = f.demos + "/vexa";
    PluginSession p;
    ASSERT_TRUE(p.open(base + "/game", base + "/save", f.cache, f.font, profile));
    ASSERT_TRUE(p.wait_line("Hello, world.")) << "no line; session error: " << p.failure;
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
    EXPECT_NE(state.find(std::string("\"profile\":\"") + profile + "\""), std::string::npos)
        << state;
    expect_saves(base + "/save");
    const std::string bytes = read_file(base + "/save/FLAG01");
    char described[4096] = "";
    const std::string request =
        std::string("{\"profile\":\"") + profile + "\",\"file_name\":\"FLAG01\"}";
    EXPECT_GT(p.t->describe_save(bytes.data(), bytes.size(), request.c_str(), described,
                                 sizeof described),
              0);
    EXPECT_NE(std::string(described).find("START.MES"), std::string::npos) << described;
    for (const std::string& l : p.rec.logs())
      EXPECT_EQ(l.find("*ERROR*"), std::string::npos) << l;
  }
}

TEST(VexaDemo, ThroughKz3Host) {
  for (const char* profile : kProfiles) {
    SCOPED_TRACE(profile);
    E2eFolder f;
    ASSERT_TRUE(f.made);
    // The English edition's font is not packaged: kz3-host's DotGothic16
    // stands for it.
    const HostRun r = host_play(f, "vexa", profile);
    expect_clean_exit(r);
    const std::string base = f.demos + "/vexa";
    const PngPixels png = read_png(base + "/log/capture.png");
    ASSERT_EQ(png.width, 640u);
    ASSERT_EQ(png.height, 400u);
    expect_screen(png.rgba);
    expect_saves(base + "/save");
  }
}

}  // namespace
