// The tavernoki2 demo end to end: a red picture, "Hello" in white at the
// screen's top left, a silent sound, a click and FLAG1, played through the
// plug-in table and through `kz3-host play` at 640 x 400, with the
// campaign trace's snapshot line. The game shows no recent line: both wait
// on the picture's pixels and on a letter drawn in the demo font, which
// both name.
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

bool snapshot_line(const std::string& line) {
  return line.find(R"("event":"snapshot","game":"tavernoki2")") != std::string::npos &&
         line.find(R"("mes":"START.MES")") != std::string::npos;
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
  CampaignTrace trace;
  PluginSession p;
  ASSERT_TRUE(p.open(base + "/game", base + "/save", f.cache, f.font, "tavernoki2"));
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
  expect_clean_end(p);
  expect_flag1(base + "/save");
  bool snapshot = false;
  for (const std::string& l : p.rec.logs()) snapshot = snapshot || snapshot_line(l);
  EXPECT_TRUE(snapshot);
}

TEST(Tavernoki2Demo, ThroughKz3Host) {
  E2eFolder f;
  ASSERT_TRUE(f.made);
  HostRun r;
  {
    CampaignTrace trace;
    r = host_play(f, "tavernoki2", "", f.font, "640x400");
  }
  expect_clean_exit(r);
  const std::string base = f.demos + "/tavernoki2";
  const PngPixels png = read_png(base + "/log/capture.png");
  ASSERT_EQ(png.width, 640u);
  ASSERT_EQ(png.height, 400u);
  EXPECT_TRUE(is(px_at(png.rgba, 640, 300, 190), 248, 0, 0, 255));
  EXPECT_TRUE(text_drawn(png.rgba, 640, 400));
  expect_flag1(base + "/save");
  bool snapshot = false;
  size_t from = 0;
  for (size_t nl; (nl = r.out.find('\n', from)) != std::string::npos; from = nl + 1)
    snapshot = snapshot || snapshot_line(r.out.substr(from, nl - from));
  EXPECT_TRUE(snapshot) << r.out;
}

}  // namespace
