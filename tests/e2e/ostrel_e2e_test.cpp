// The ostrel demo end to end, as `scripts/run demo ostrel` plays it (the
// games' own font in the resource folder): the game has no profile and
// engine main refuses it by default, so kz3-main creates the session under
// vorimel's, admits the experimental games and runs
// engine main on "--game ostrel", keeps a capture when the line shows and
// clicks. The line, the blend in the capture, the save's bytes and the exit
// status show what the game did.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

using namespace kz3::e2e;

TEST(OstrelDemo, ThroughKz3Main) {
  E2eFolder f;
  ASSERT_TRUE(f.made) << "kz3-mkdemo failed";
  const std::string base = f.demos + "/ostrel";
  const std::string resources = games_font_resources(f);
  ASSERT_FALSE(resources.empty()) << "fontconfig finds no DotGothic16";
  const int status = run_command(
      "timeout 120 " + std::string(KZ3_MAIN_TOOL) + " --game-root " + base + "/game --save " +
      base + "/save --resources " + resources + " --log " + base +
      "/log/runtime.log --profile vorimel --experimental-games --capture " + base + "/log/capture.png --click -- " +
      "--game ostrel " + base + "/game >" + f.root + "/out.txt 2>" + f.root + "/err.txt");
  const std::string out = read_file(f.root + "/out.txt"), err = read_file(f.root + "/err.txt");
  ASSERT_EQ(status, 0) << out << err;
  EXPECT_EQ(out.substr(0, out.find('\n')), "line Hello, world.") << out;
  EXPECT_EQ(err.find("*ERROR*"), std::string::npos) << err;

  // The mask's bands: P, the weights 113 and 144, Q.
  const PngPixels png = read_png(base + "/log/capture.png");
  ASSERT_EQ(png.width, 640u);
  ASSERT_EQ(png.height, 480u);
  EXPECT_TRUE(is(at(png.rgba, 490, 370), 32, 64, 128, 255));
  EXPECT_TRUE(is(at(png.rgba, 512, 370), 126, 50, 79, 255));
  EXPECT_TRUE(is(at(png.rgba, 540, 370), 200, 40, 40, 255));
  // The line at the text cursor (0, 0), a 16-pixel cell each character:
  // drawn white over the black screen.
  std::vector<GlyphBox> boxes;
  const std::string line = "Hello, world.";
  for (size_t i = 0; i < line.size(); ++i)
    boxes.push_back({8.0 * double(i), 0, 8, 16, line.substr(i, 1)});
  expect_line_drawn(boxes, png.rgba, 640, 480);

  const std::string b = read_file(base + "/save/FLAG01");
  ASSERT_EQ(b.size(), 8192u);
  EXPECT_EQ(b.substr(0, 10), std::string("START.MES\0", 10));
  EXPECT_EQ(uint8_t(b[4128]), 1) << "flag 4000";
  EXPECT_EQ(b.substr(4776, 5), std::string("demo\0", 5));
  EXPECT_EQ(b.substr(4234, 4), std::string("\x04\x00\x01\x00", 4)) << "var16[3] and [4]";
}

}  // namespace
