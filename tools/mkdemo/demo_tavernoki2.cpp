// demo_tavernoki2.cpp: the tavernoki2 demo. KZ3WIN.INI names the game and
// its message setting; three archives in the game's own format hold the
// start script (stored as is), a 64 x 32 picture of palette entry 1 (red)
// at (288, 184) and a silent sound. The script sets the text colour to
// entry 15 (white), loads and shows the picture, draws "Hello", plays the
// sound, looks up its own script, waits for a click and saves FLAG1. The
// game shows no recent line: the host waits on the picture's pixels.
#include <string>

#include "demo.h"
#include "demo_script.h"
#include "media.h"
#include "runtimes/tavernoki2/tavernoki2.h"
#include "vm/vm.h"

namespace kz3::tools {
namespace {

constexpr uint16_t kPicX = 288, kPicY = 184, kPicW = 64, kPicH = 32;

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The game's archive: a count, 28-byte entries (a 20-byte name, size,
// offset, each scrambled with the game's keys), then the data.
std::vector<uint8_t> t2_archive(const std::vector<DemoFile>& entries) {
  std::vector<uint8_t> b(4 + 28 * entries.size(), 0);
  put32(b, 0, static_cast<uint32_t>(entries.size()));
  uint32_t at = static_cast<uint32_t>(b.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t e = 4 + 28 * i;
    if (entries[i].name.size() >= 20) return {};
    for (size_t k = 0; k < 20; ++k) {
      const uint8_t c = k < entries[i].name.size() ? static_cast<uint8_t>(entries[i].name[k]) : 0;
      b[e + k] = c ^ kTavernoki2ArcKeys.name;
    }
    const uint32_t size = static_cast<uint32_t>(entries[i].bytes.size());
    put32(b, e + 20, size ^ kTavernoki2ArcKeys.size);
    put32(b, e + 24, at ^ kTavernoki2ArcKeys.offset);
    b.insert(b.end(), entries[i].bytes.begin(), entries[i].bytes.end());
    at += size;
  }
  return b;
}

std::vector<uint8_t> demo_picture() {
  std::vector<uint8_t> palette(1024, 0);
  palette[4 * 1 + 2] = 248;  // entry 1: red 248 (blue, green, red, unused)
  for (int k = 0; k < 3; ++k) palette[4 * 15 + k] = 255;  // entry 15: white
  const std::vector<uint8_t> indices(size_t{kPicW} * kPicH, 1);
  return gp8_write(kPicX, kPicY, kPicW, kPicH, palette, indices);
}

std::vector<uint8_t> demo_silence() {
  const std::vector<int16_t> samples(2205, 0);
  return wav_write_mono16(22050, samples);
}

std::string input() {
  return "# kz3-host input of the tavernoki2 demo: waits until the red picture\n"
         "# shows and the stem of \"Hello\"'s H is white (the demo font), keeps a\n"
         "# capture, clicks so the game saves FLAG1 and ends with status 0. The\n"
         "# game draws at 640 x 400: play with --view 640x400.\n"
         "waitpixel 300 190 f80000\n"
         "waitpixel 1 7 ffffff\n"
         "capture log/capture.png\n"
         "pointer 320 200 move\nwait 300\npointer 320 200 down 1\nwait 150\n"
         "pointer 320 200 up 1\nwait 300\n"
         "expect-exit 0\n";
}

}  // namespace

std::vector<uint8_t> demo_tavernoki2_mes() {
  MesWriter w(mes_opcodes_of(*kTavernoki2Descriptor.opcodes));
  w.sys(12, {mes_p(15)});          // text colour: entry 15
  w.sys(8, {mes_p("DEMO.GP8")});   // the picture
  w.sys(9, {mes_p(0)});            // shown
  w.str("Hello");
  w.sys(5, {mes_p(0), mes_p("DEMO.WAV")});
  w.sys(21, {mes_p(0)});           // the script's own entry in MES.ARC
  w.sys(11, {mes_p(0)});           // a click
  w.sys(4, {mes_p(1), mes_p(1)});  // FLAG1
  w.end();
  return w.finish();
}

Demo demo_tavernoki2() {
  Demo d{"tavernoki2", input(), {}, {}};
  d.game_files.push_back(
      {"KZ3WIN.INI",
       bytes_of("[CONFIG]\r\nTITLE=\xc0\xcd\xde\xd9\xc6\xb6"
                "2\r\nmsg=demo\r\n")});
  d.game_files.push_back({"MES.ARC", t2_archive({{"START.MES", demo_tavernoki2_mes()}})});
  d.game_files.push_back({"BG.ARC", t2_archive({{"DEMO.GP8", demo_picture()}})});
  d.game_files.push_back({"MUSIC.ARC", t2_archive({{"DEMO.WAV", demo_silence()}})});
  return d;
}

}  // namespace kz3::tools
