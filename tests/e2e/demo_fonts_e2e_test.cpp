// Every demo kz3-host plays, as `scripts/run demo NAME` plays it: no --font,
// the fonts kz3-host lays out itself (DotGothic16 standing for every name
// the games and runtimes look for). Once the line shows, a capture (and the
// text layout, where the runtime keeps one) is taken; each glyph's box
// draws over its background, and the line's characters are glyphs of their
// own, not one placeholder pattern for every character.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

using namespace kz3::e2e;

struct DemoLine {
  const char* demo;
  const char* shown;    // the input line after which the line is on screen
  const char* profile;  // as scripts/run names it (empty: detected)
  const char* view;     // as scripts/run gives it (empty: 640x480)
  const char* text;     // the line, for runtimes that keep no text layout
};

const DemoLine kDemos[] = {
    {"vorimel", "waitline", "", "", nullptr},
    {"tesparole", "waitline", "", "", nullptr},
    {"sirenhal", "waitline", "", "", nullptr},
    {"vorimel-ja", "waitline", "", "", nullptr},
    {"vorimel-menu", "waitline", "", "", nullptr},
    {"nelvista", "waitline", "", "", nullptr},
    {"brenn", "waitline", "", "", nullptr},
    {"morivanta", "waitline", "", "", nullptr},
    {"tavernoki", "waitline", "", "", nullptr},
    {"vexa", "waitline", "", "", nullptr},
    {"pallowen", "waitline", "", "", nullptr},
    {"selvarinth-rkt", "waitline", "", "", nullptr},
    {"morivanta2-sp", "waitline", "", "", nullptr},
    {"sudrevik-sp", "waitline", "", "", nullptr},
    {"selvarinth2", "waitline", "", "", nullptr},
    {"selvarinth", "waitline", "", "", nullptr},
    {"ivra", "waitline", "", "", nullptr},
    {"brenn95", "waitpixel 154 90 00ff00", "", "", nullptr},
    {"classic", "waitline", "classic-pc98", "", "GO"},
    {"classic-statement", "waitline", "classic-x68000", "", "Hello"},
    {"classic-bytecmd", "waitline", "classic-pc98", "", "Hello"},
    {"classic-opcode", "waitline", "classic-dos", "", "Hello"},
    {"selvarinth-2021", "waitline", "", "", "Hello, world."},
    {"tavernoki2", "waitpixel 1 7 ffffff", "", "640x400", "Hello"},
};

// The runtimes without a text layout draw the line from the top left in
// 16-point text: a cell of 8 x 20 pixels a character.
std::vector<GlyphBox> cells(const std::string& text) {
  std::vector<GlyphBox> out;
  for (size_t i = 0; i < text.size(); ++i) out.push_back({8.0 * i, 0, 8, 20, text.substr(i, 1)});
  return out;
}

class DemoFonts : public ::testing::TestWithParam<DemoLine> {};

TEST_P(DemoFonts, TheLineShowsInKz3HostsFonts) {
  const DemoLine& c = GetParam();
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const std::string base = f.demos + "/" + c.demo;
  const std::string shot = f.root + "/line.png", layout = f.root + "/line.json";
  // The demo's own input, with the capture and the layout kept right after
  // the line shows; beside it, for the files it names.
  std::string input;
  bool placed = false;
  for (const std::string& line : lines_of(read_file(base + "/input.txt"))) {
    input += line + "\n";
    if (placed || line.rfind(c.shown, 0) != 0) continue;
    input += "capture " + shot + "\n";
    if (!c.text) input += "layout " + layout + "\n";
    placed = true;
  }
  ASSERT_TRUE(placed) << "no \"" << c.shown << "\" in the input";
  std::ofstream(base + "/line-input.txt") << input;
  const std::string profile = c.profile[0] ? std::string(" --profile ") + c.profile : "";
  const std::string view = c.view[0] ? std::string(" --view ") + c.view : "";
  HostRun r;
  r.status = run_command(std::string(KZ3_HOST_TOOL) + " play " + base + "/game --save " + base +
                         "/save" + profile + view + " --input " + base + "/line-input.txt >" +
                         f.root + "/out.txt 2>" + f.root + "/err.txt");
  r.out = read_file(f.root + "/out.txt");
  r.err = read_file(f.root + "/err.txt");
  expect_clean_exit(r);
  EXPECT_EQ(r.err.find("lacks"), std::string::npos) << r.err;
  const PngPixels png = read_png(shot);
  ASSERT_FALSE(png.rgba.empty()) << r.out << r.err;
  const std::vector<GlyphBox> boxes = c.text ? cells(c.text) : layout_glyphs(read_file(layout));
  expect_line_drawn(boxes, png.rgba, int(png.width), int(png.height));
  // Two different characters in boxes of one size draw differently.
  bool distinct = false;
  for (size_t i = 0; i < boxes.size() && !distinct; ++i)
    for (size_t k = i + 1; k < boxes.size() && !distinct; ++k) {
      const std::vector<bool> a = glyph_ink(boxes[i], png.rgba, int(png.width), int(png.height));
      const std::vector<bool> b = glyph_ink(boxes[k], png.rgba, int(png.width), int(png.height));
      distinct = boxes[i].text != boxes[k].text && a.size() == b.size() && a != b;
    }
  EXPECT_TRUE(distinct) << "every character draws the same pattern";
}

INSTANTIATE_TEST_SUITE_P(Demos, DemoFonts, ::testing::ValuesIn(kDemos), [](const auto& info) {
  std::string name = info.param.demo;
  for (char& ch : name)
    if (ch == '-') ch = '_';
  return name;
});

}  // namespace
