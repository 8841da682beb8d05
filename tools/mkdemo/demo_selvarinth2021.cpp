// demo_selvarinth2021.cpp: the selvarinth-2021 demo, for the runtime of its
// own: a picture of two bands loaded onto the screen with the start
// palette, a flag and a word variable set, a sound, the line "Hello,
// world." with a line break that hands it to the host, a wait for a click
// and FLAG1. Its archives hold scrambled names and packed entries: the
// script in script.arc, the picture in data.arc and the sound in
// image/music.arc (the runtime looks in the game's folder "image" too).
// There is no INI. The detector needs a file that identifies the engine
// before it looks at the archives' names: the edition's installer manifest
// glimt_inst.xml is that file (its content is never read).
#include "demo.h"

#include "demo_script.h"
#include "selvarinth_pack.h"

namespace kz3::tools {
namespace {

// The start palette's colours as an image file stores them (R, G, B).
constexpr uint8_t kStartPalette[48] = {0,   0,   0,   0,   0,   170, 170, 0,   0,   170, 0,   170,
                                       0,   170, 0,   0,   170, 170, 170, 170, 0,   255, 255, 255,
                                       85,  85,  85,  85,  85,  255, 255, 85,  85,  255, 85,  255,
                                       85,  255, 85,  85,  255, 255, 255, 255, 85,  255, 255, 255};

// 64 x 32 at (288, 184): the first 16 stored rows (the bottom half) in
// index 4, green; the last 16 (the top half) in index 2, red.
std::vector<uint8_t> picture() {
  std::vector<uint8_t> rows(64 * 32, 2);
  std::fill(rows.begin(), rows.begin() + 64 * 16, 4);
  return selvarinth_image_write(288, 184, 64, 32, kStartPalette, rows);
}

// Every argument is pushed by instructions 50 and 51, the last pushed
// first popped; instruction 24 runs system call N with sub-function s.
std::vector<uint8_t> start_mes() {
  SelvarinthScript s;
  s.push(0).push("BG.IMG").push(6).push(13).push(29).op(24);  // the picture into buffer 0
  s.push(9).push(3).op(12);                                   // flag 3 = 9
  s.push(4660).push(5).op(13);                                // word 5 = 0x1234
  s.push(0).push("SE.WAV").push(1).push(15).op(24);           // the sound, no loop
  s.text(kDemoLine).op(28).op(0);                             // the line, handed over
  s.push(10).push(29).op(24);                                 // a click
  s.push(1).push(1).push(14).op(24);                          // FLAG1
  s.op(0);
  return s.finish();
}

}  // namespace

Demo demo_selvarinth2021() {
  Demo d{"selvarinth-2021", {}, {}, {}};
  // The runtime draws its text into the screen's own pixels: there is no
  // text layout to write.
  d.input =
      "# kz3-host input of the selvarinth-2021 demo: waits for the line,\n"
      "# keeps a capture of the picture under it, lets the sound play for\n"
      "# half a second, then clicks so the game saves FLAG1 and ends with\n"
      "# status 0.\n"
      "waitline Hello, world.\n"
      "capture log/capture.png\n"
      "wait 500\n"
      "pointer 320 240 down 1\n"
      "wait 50\n"
      "pointer 320 240 up 1\n"
      "expect-exit 0\n";
  d.game_files.push_back({"script.arc", selvarinth_arc_write({{"START.MES", start_mes()}})});
  d.game_files.push_back({"data.arc", selvarinth_arc_write({{"BG.IMG", picture()}})});
  d.game_files.push_back({"image/music.arc", selvarinth_arc_write({{"SE.WAV", demo_se_wav()}})});
  const std::string_view manifest = "<?xml version=\"1.0\"?>\n<install title=\"Selvarinth\"/>\n";
  d.game_files.push_back({"glimt_inst.xml", {manifest.begin(), manifest.end()}});
  return d;
}

}  // namespace kz3::tools
