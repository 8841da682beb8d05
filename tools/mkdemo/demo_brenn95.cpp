// demo_brenn95.cpp: the brenn95 demo. KZ3WIN.INI names the search path MES;CG
// and the start script; START.MES shows CG/PIC.BMP (system 29), applies the
// palette (system 22 [2]), writes "Hello, world.", waits for a press (core
// 22), plays a half-second effect to its end (core 25 [128]), loads a 2 x 2
// dungeon (CG/MAP.DAT, CG/WALL.DAT for all three wall styles, CG/PAL.DAT)
// at (144, 80), places the player at (0, 0) facing +x,
// draws the standing view and waits for one player action (system 38), then
// saves the live image into FLAG1 (system 33 [1, 1]), which the game folder
// ships as 8,192 zero bytes for the host to seed the save folder with. The runtime finds
// every file along the search path, KZ3WIN.EXE too, which therefore lies in
// MES/.
#include "demo_brenn95.h"

#include <algorithm>

#include "brenn95_mes.h"

namespace kz3::tools {
namespace {

constexpr uint32_t kSectionRva = 0x1000, kSectionRaw = 0x200;
constexpr uint8_t kSysBitmap = 29, kSysPalette = 22, kSysSave = 33, kCoreWait = 22,
                  kSysMap = 38, kCoreService = 25;
constexpr uint16_t kAudioCommands = 128, kSoundChannel = 3;
constexpr uint32_t kSoundRate = 11025, kSoundFrames = kSoundRate / 2, kSoundHalfPeriod = 25;
constexpr uint32_t kPicWidth = 160, kPicHeight = 80, kPicX = 80, kPicY = 40, kColours = 3;

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// A 32 x 32 monochrome cursor, hot spot (0, 0): the hot spot, the bitmap
// header (height doubled for the mask), two palette entries, the colour
// rows and the mask rows.
std::vector<uint8_t> cursor_image() {
  std::vector<uint8_t> c;
  demo_put16(c, 0, 0);
  demo_put16(c, 2, 0);
  demo_put32(c, 4, 40);
  demo_put32(c, 8, 32);
  demo_put32(c, 12, 64);
  demo_put16(c, 16, 1);
  demo_put16(c, 18, 1);
  c.resize(4 + 40, 0);
  for (uint8_t v : {0, 0, 0, 0, 255, 255, 255, 0}) c.push_back(v);
  c.resize(c.size() + 32 * 4 * 2, 0);
  return c;
}

// The group directory of one cursor image (RT_CURSOR id 1).
std::vector<uint8_t> cursor_group() {
  std::vector<uint8_t> g;
  demo_put16(g, 0, 0);
  demo_put16(g, 2, 2);
  demo_put16(g, 4, 1);
  demo_put16(g, 6, 32);
  demo_put16(g, 8, 64);
  demo_put16(g, 10, 1);
  demo_put16(g, 12, 1);
  demo_put32(g, 14, uint32_t(cursor_image().size()));
  demo_put16(g, 18, 1);
  return g;
}

}  // namespace

std::vector<uint8_t> demo_brenn95_exe() {
  const std::vector<DemoResource> res = {{"", 1, 1, cursor_image()}, {"", 12, 202, cursor_group()}};
  return demo_pe_file(kSectionRaw,
                      {{".rsrc", kSectionRva, 0x40000040, demo_resource_section(res, kSectionRva)}},
                      0);
}

std::vector<uint8_t> demo_brenn95_picture() {
  constexpr uint32_t kPixels = 54 + 4 * kColours;
  std::vector<uint8_t> b(kPixels + kPicWidth * kPicHeight, 0);
  b[0] = 'B';
  b[1] = 'M';
  demo_put32(b, 2, uint32_t(b.size()));
  demo_put32(b, 10, kPixels);
  demo_put32(b, 14, 40);
  demo_put32(b, 18, kPicWidth);
  demo_put32(b, 22, kPicHeight);
  demo_put16(b, 26, 1);
  demo_put16(b, 28, 8);
  demo_put32(b, 38, kPicX);  // the resolution fields are the picture's position
  demo_put32(b, 42, kPicY);
  demo_put32(b, 46, kColours);
  // Blue, green, red, 0: colour 1 red, colour 2 blue.
  const uint8_t palette[kColours * 4] = {0, 0, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0};
  std::copy(palette, palette + sizeof palette, b.begin() + 54);
  for (uint32_t row = 0; row < kPicHeight; ++row)
    for (uint32_t col = 0; col < kPicWidth; ++col)
      b[kPixels + row * kPicWidth + col] = col < kPicWidth / 2 ? 1 : 2;
  return b;
}

std::vector<uint8_t> demo_brenn95_map() {
  // Cells (0, 0) and (1, 0) have a style-1 wall on their +x side; (1, 0)
  // holds event 5.
  std::vector<uint8_t> b(4 + 4 * 4, 0);
  demo_put16(b, 0, 2);
  demo_put16(b, 2, 2);
  demo_put16(b, 4, 0x0100);
  demo_put16(b, 8, 0x0100);
  demo_put16(b, 10, 5);
  return b;
}

std::vector<uint8_t> demo_brenn95_walls() {
  // Pieces 0-36 (the walls) fill the first 351,040 bytes, 37-44 (ceilings
  // and floors) the rest.
  std::vector<uint8_t> b(491840, 2);
  std::fill(b.begin(), b.begin() + 351040, uint8_t{1});
  return b;
}

std::vector<uint8_t> demo_brenn95_map_palette() {
  std::vector<uint8_t> b(1024, 0);
  b[4 + 2] = 0xFF;  // entry 1: 00 00 FF 00, red
  b[8 + 1] = 0xFF;  // entry 2: 00 FF 00 00, green
  return b;
}

std::vector<uint8_t> demo_brenn95_sound() {
  std::vector<uint8_t> w = bytes_of("RIFF....WAVEfmt ");
  demo_put32(w, 16, 16);
  demo_put16(w, 20, 1);  // PCM
  demo_put16(w, 22, 1);  // mono
  demo_put32(w, 24, kSoundRate);
  demo_put32(w, 28, kSoundRate);  // bytes a second
  demo_put16(w, 32, 1);           // block align
  demo_put16(w, 34, 8);           // bits
  for (char c : std::string_view("data")) w.push_back(uint8_t(c));
  demo_put32(w, 40, kSoundFrames);
  for (uint32_t i = 0; i < kSoundFrames; ++i)
    w.push_back((i / kSoundHalfPeriod) % 2 ? 0x40 : 0xC0);
  demo_put32(w, 4, uint32_t(w.size() - 8));
  return w;
}

std::vector<uint8_t> demo_brenn95_mes() {
  Brenn95Mes m;
  m.system(kSysBitmap, {b95_str("PIC.BMP")});
  m.system(kSysPalette, {b95_num(2)});
  m.text("Hello, world.");
  m.core(kCoreWait);
  // Load SE.WAV into channel 3 (a 1 s ring taken by one 1 s chunk, 1 s
  // pre-filled, no loop), play it and wait for its end.
  m.core(kCoreService, {b95_num(kAudioCommands), b95_num(0), b95_num(kSoundChannel),
                        b95_str("SE.WAV"), b95_num(1), b95_num(1), b95_num(1), b95_num(0)});
  m.core(kCoreService, {b95_num(kAudioCommands), b95_num(1), b95_num(kSoundChannel)});
  m.core(kCoreService, {b95_num(kAudioCommands), b95_num(4), b95_num(kSoundChannel)});
  m.system(kSysMap, {b95_num(256), b95_num(144), b95_num(80), b95_num(1666), b95_str("MAP.DAT"),
                     b95_str("WALL.DAT"), b95_str("WALL.DAT"), b95_str("WALL.DAT"),
                     b95_str("PAL.DAT")});
  m.system(kSysMap, {b95_num(257), b95_num(0), b95_num(0), b95_num(0)});
  m.system(kSysMap, {b95_num(259)});
  m.system(kSysMap, {b95_num(261)});
  m.system(kSysSave, {b95_num(1), b95_num(1)});
  m.end();
  return m.finish();
}

Demo demo_brenn95() {
  Demo d{"brenn95", {}, {}, {}};
  d.input =
      "# kz3-host input of the brenn95 demo: the runtime publishes no recent\n"
      "# line, so the input waits until the picture shows; a click outside the\n"
      "# dungeon view goes on to the dungeon, whose ceiling shows green (the\n"
      "# text is written between the two: a click that comes while it is, is\n"
      "# not the one the game waits for, so the click is given three times; the\n"
      "# dungeon takes no click outside its view). The text layout and a\n"
      "# capture are kept, then the left button held ahead of the player walks\n"
      "# one cell forward, the game saves FLAG1 and ends with status 0.\n"
      "waitpixel 100 60 ff0000\n"
      "pointer 20 20 down 1\n"
      "wait 50\n"
      "pointer 20 20 up 1\n"
      "wait 1000\n"
      "pointer 20 20 down 1\n"
      "wait 50\n"
      "pointer 20 20 up 1\n"
      "wait 1000\n"
      "pointer 20 20 down 1\n"
      "wait 50\n"
      "pointer 20 20 up 1\n"
      "waitpixel 154 90 00ff00\n"
      "layout log/layout.json\n"
      "capture log/capture.png\n"
      "pointer 320 180 down 1\n"
      "wait 300\n"
      "pointer 320 180 up 1\n"
      "expect-exit 0\n";
  d.game_files.push_back({"KZ3WIN.INI", bytes_of("[config]\r\n"
                                                 "path=MES;CG\r\n"
                                                 "startup=START.MES\r\n"
                                                 "tree=MES\r\n"
                                                 "useplaybgm=1\r\n"
                                                 "useplayse=1\r\n"
                                                 "useplayvoice=1\r\n"
                                                 "useskipvoice=1\r\n"
                                                 "[debug]\r\n"
                                                 "usecapskanalock=0\r\n"
                                                 "userightbuttonskip=0\r\n")});
  d.game_files.push_back({"MES/KZ3WIN.EXE", demo_brenn95_exe()});
  d.game_files.push_back({"MES/START.MES", demo_brenn95_mes()});
  d.game_files.push_back({"CG/PIC.BMP", demo_brenn95_picture()});
  d.game_files.push_back({"CG/SE.WAV", demo_brenn95_sound()});
  d.game_files.push_back({"CG/MAP.DAT", demo_brenn95_map()});
  d.game_files.push_back({"CG/WALL.DAT", demo_brenn95_walls()});
  d.game_files.push_back({"CG/PAL.DAT", demo_brenn95_map_palette()});
  d.game_files.push_back({"FLAG1", std::vector<uint8_t>(8192, 0)});
  return d;
}

}  // namespace kz3::tools
