// The classic demo through `kz3-host play` as `scripts/run demo classic`
// plays it: detected as classic-pc98, the launch reports what it found in
// the demo's containers and picks GO.MES from STARTUP. The statement
// dialect runs it: GO.MES shows its line in the demo's own bitmap font, the
// click ends the wait and the game ends cleanly, with nothing saved.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_support.h"

namespace {

using namespace kz3::e2e;

constexpr const char* kReport =
    "classic: platform=pc98 dialect=classic_kz3 files=15 containers=10 members=16 archive=16 "
    "volumes=1 font=1 codepage=0 archivegame=1 start=GO.MES";

size_t entries_in(const std::string& folder) {
  size_t n = 0;
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Each glyph box of the line (16 x 16 from the text cursor's start, the
// top left corner) shows its glyph of QN4HN.FNT exactly: white where the
// glyph's bit is set, the black screen elsewhere. A line drawn with the
// runtime's placeholder patterns, or from the wrong glyph, differs.
void expect_font_glyphs(const std::string& font, const PngPixels& png) {
  struct Glyph {
    const char* text;
    size_t number;  // the glyph a half-width font file gives the Shift-JIS code
  };
  const Glyph line[] = {{"\xEF\xBC\xA7", 352}, {"\xEF\xBC\xAF", 360}};  // Ｇ 0x8266, Ｏ 0x826E
  for (size_t i = 0; i < std::size(line); ++i) {
    const size_t at = line[i].number * 32;
    ASSERT_GE(font.size(), at + 32);
    int ink = 0;
    for (int row = 0; row < 16; ++row) {
      const unsigned bits = uint8_t(font[at + 2 * row]) << 8 | uint8_t(font[at + 2 * row + 1]);
      for (int column = 0; column < 16; ++column) {
        const bool set = (bits >> (15 - column)) & 1;
        ink += set;
        const uint8_t* p = png.rgba.data() + (size_t(row) * png.width + 16 * i + column) * 4;
        const uint8_t v = set ? 255 : 0;
        EXPECT_TRUE(is(p, v, v, v, 255))
            << line[i].text << " at (" << column << ", " << row << "): " << int(p[0]) << ","
            << int(p[1]) << "," << int(p[2]);
      }
    }
    EXPECT_GE(ink, 30) << line[i].text << " has no glyph in the font";
  }
}

TEST(ClassicDemo, ThroughKz3Host) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  const std::string base = f.demos + "/classic";
  const HostRun r = host_play(f, "classic");
  EXPECT_NE(r.out.find("profile classic-pc98 (detected from QELSYS.DAT)\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(kReport), std::string::npos) << r.out << r.err;
  EXPECT_EQ(r.out.find("*ERROR*"), std::string::npos) << r.out;
  EXPECT_EQ(entries_in(base + "/save"), 0u);  // the demo saves nothing
  EXPECT_EQ(r.err.find("is not built"), std::string::npos) << r.err;
  expect_clean_exit(r);
  const PngPixels png = read_png(base + "/log/capture.png");
  ASSERT_EQ(png.width, 640u);
  ASSERT_EQ(png.height, 400u);
  expect_font_glyphs(read_file(base + "/game/QN4HN.FNT"), png);
  EXPECT_TRUE(is(at(png.rgba, 320, 200), 0, 0, 0, 255));
  EXPECT_TRUE(is(at(png.rgba, 600, 380), 0, 0, 0, 255));
}

}  // namespace
