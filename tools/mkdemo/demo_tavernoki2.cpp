// demo_tavernoki2.cpp: the tavernoki2 demo. KZ3WIN.INI names the game and
// its message setting; three archives in the game's own format hold the
// start script (stored as is), a 64 x 32 picture of palette entry 1 (red)
// at (288, 184) and a silent sound. The script sets the text colour to
// entry 15 (white), loads and shows the picture, draws "Hello", plays the
// sound, looks up its own script, waits for a click and saves FLAG1. Then a
// small battle: the script moves the data table (data_offset) past itself,
// loads map 1 (13 x 8 cells, the player's unit 64 next to a recovery area
// of the enemy's, on whose other side the enemy's unit 0 stands) and plays
// it; the player looks at the unit table, moves the unit onto the area,
// which changes hands, and strikes the enemy down; the battle ends with
// caption 1 and the script saves FLAG2. The battle's files: in
// DATA.ARC (LZSS) the unit types, the map, its background and the units'
// combat scripts; in BG.ARC the unit sheet, the tile image and the units'
// combat pictures; in MUSIC.ARC the battle music and combat effects, silent.
// The game shows no recent line: the host waits on pixels.
#include <cstring>
#include <string>

#include "demo.h"
#include "demo_script.h"
#include "media.h"
#include "runtimes/tavernoki2/tavernoki2_battle.h"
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

// LZSS of literals only: a flag byte of eight literals before each eight bytes.
std::vector<uint8_t> lzss_stored(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < in.size(); i += 8) {
    out.push_back(0xFF);
    for (size_t k = i; k < i + 8 && k < in.size(); ++k) out.push_back(in[k]);
  }
  return out;
}

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Type 0 (the player's): a ground unit that takes areas, striking for 30 at
// range 1, that moves 3 cells of class 1; type 1 (the enemy's): defence 20.
// Both have 50 HP, a picture from the unit sheet and an experience
// threshold of 100.
std::vector<uint8_t> unit_dat() {
  std::vector<uint8_t> f(3456, 0);
  for (size_t t = 0; t < 2; ++t) {
    Tavernoki2UnitType u;
    u.type_flags = t == 0 ? 0x15 : 0x01;
    u.defence = 20;
    u.promotion_type = 0xFF;
    if (t == 0) {
      u.attack = 30;
      u.attack_range = 1;
      u.move_class = 1;
      u.move_points = 3;
      u.experience_reward = 10;
    }
    u.picture = t == 0 ? 641 : 644;  // the unit sheet's first row
    u.experience_threshold = 100;    // the unit window's experience gauge divides by it
    u.max_hp = 50;
    u.name[0] = t == 0 ? 'A' : 'B';
    std::memcpy(&f[36 * t], &u, sizeof u);
  }
  return f;
}

constexpr uint8_t kMapW = 13, kMapH = 8;

// Map 1: its background's name, number, turn limit 5 and size, the cells
// (cell (2, 2) a recovery area, terrain 5, owned by the enemy's side 1),
// the player's unit on (1, 2) and the enemy's on (3, 2), and terrain kinds
// 0 and 5 open to class 1.
std::vector<uint8_t> map1() {
  std::vector<uint8_t> f(32, 0);
  std::memcpy(f.data(), "bg1.dat", 7);
  f[16] = 1;
  f[17] = 5;
  f[18] = kMapW;
  f[19] = kMapH;
  for (uint8_t r = 0; r < kMapH; ++r)
    for (uint8_t k = 0; k < kMapW; ++k) {
      const bool area = k == 2 && r == 2;
      f.insert(f.end(), {uint8_t(area ? 4 : 0), uint8_t(area ? 5 : 0), k, r, 0, 0, 0, 0});
    }
  const auto units_at = static_cast<uint16_t>(f.size());
  f.insert(f.end(), {0, 64, 0, 0, 1, 2, 0, 0, 0, 0});
  f.insert(f.end(), {0, 0, 1, 0, 3, 2, 0, 0, 0, 0});
  const auto terrain_at = static_cast<uint16_t>(f.size());
  std::vector<uint8_t> terrain(140, 0);
  terrain[17] = 0x01;           // terrain 0: class 1 may enter
  terrain[5 * 20 + 17] = 0x01;  // and terrain 5
  f.insert(f.end(), terrain.begin(), terrain.end());
  put16(f, 20, 32);
  put16(f, 24, units_at);
  put16(f, 26, 20);
  put16(f, 28, terrain_at);
  put16(f, 30, 140);
  return f;
}

// The background: 39 x 16 layer entries, all of tile 1 of "tiles.bmp".
std::vector<uint8_t> bg1() {
  std::vector<uint8_t> f(18, 0);
  std::memcpy(f.data(), "tiles.bmp", 9);
  f[16] = 3 * kMapW;
  f[17] = 2 * kMapH;
  for (int i = 0; i < 3 * kMapW * 2 * kMapH; ++i) f.insert(f.end(), {1, 0, 0, 0, 0, 0, 0, 0});
  return f;
}

// A combat script: eight poses, each ended at once.
std::vector<uint8_t> pose_script() {
  std::vector<uint8_t> s{8};
  for (int i = 0; i < 8; ++i) s.insert(s.end(), {17, 0});
  s.push_back(255);
  return s;
}

std::vector<uint8_t> battle_palette() {
  std::vector<uint8_t> palette(1024, 0);
  palette[4 * 1 + 0] = 200;               // entry 1: blue (the units)
  palette[4 * 2 + 1] = 120;               // entry 2: green (the ground)
  palette[4 * 14 + 2] = 248;              // entry 14: red 248
  for (int k = 0; k < 3; ++k) palette[4 * 15 + k] = 255;  // entry 15: white
  return palette;
}

std::vector<uint8_t> sheet(uint16_t w, uint16_t h, uint8_t index) {
  const std::vector<uint8_t> indices(size_t{w} * h, index);
  return gp8_write(0, 0, w, h, battle_palette(), indices);
}

std::vector<DemoFile> battle_sounds() {
  static const char* const kNames[29] = {
      "tk204.wav",  "tk205.wav",  "tk206.wav",  "tk207.wav",  "tk208.wav",  "tk209.wav",
      "tk215.wav",  "tk216.wav",  "tk2sea.wav", "tk2seb.wav", "tk2sec.wav", "tk2see.wav",
      "tk2sef.wav", "tk2seg.wav", "TK2SEH.wav", "TK2SEI.wav", "TK2SEJ.wav", "TK2SEK.wav",
      "TK2SEL.wav", "TK2SEM.wav", "TK2SEN.wav", "TK2SEO.wav", "TK2SEP.wav", "TK2SEQ.wav",
      "TK2SER.wav", "TK2SEE.wav", "TK2SEF.wav", "TK2SET.wav", "DEMO.WAV"};
  std::vector<DemoFile> out;
  for (const char* n : kNames) out.push_back({n, demo_silence()});
  return out;
}

// A click of the button at (x, y) and the 500 ms the battle's screens are
// given after it.
std::string click(int x, int y, int button = 1) {
  const std::string at = std::to_string(x) + " " + std::to_string(y);
  const std::string b = std::to_string(button);
  return "pointer " + at + " move\nwait 200\npointer " + at + " down " + b + "\nwait 100\npointer " +
         at + " up " + b + "\nwait 500\n";
}

std::string input() {
  return "# kz3-host input of the tavernoki2 demo: waits until the red picture\n"
         "# shows and the stem of \"Hello\"'s H is white (the demo font), keeps a\n"
         "# capture, clicks so the game saves FLAG1. Then the battle: once its\n"
         "# red border shows, a capture; a right click on the map opens the\n"
         "# command window (its top edge white), whose third button shows the\n"
         "# unit table (its top edge white), which a right click closes (the\n"
         "# ground green again); a click on the player's unit selects it (the\n"
         "# enemy's recovery area next to it highlighted white), a click on the\n"
         "# area moves it there, confirmed on the prompt; the area changes hands\n"
         "# with a notice, and once the enemy is offered (its highlight white)\n"
         "# the unit attacks it, confirmed; the enemy falls and the game saves\n"
         "# FLAG2 and ends with status 0. The game draws at 640 x 400: play\n"
         "# with --view 640x400.\n"
         "waitpixel 300 190 f80000\n"
         "waitpixel 1 7 ffffff\n"
         "capture log/capture.png\n"
         "pointer 320 200 move\nwait 300\npointer 320 200 down 1\nwait 150\n"
         "pointer 320 200 up 1\nwait 300\n"
         "waitpixel 0 0 f80000\n"
         "capture log/battle.png\n" +
         click(320, 320, 3) + "waitpixel 400 248 ffffff\n" + click(400, 320) +
         "waitpixel 300 48 ffffff\n" + click(320, 200, 3) + "waitpixel 300 48 007800\n" +
         click(80, 152) + "waitpixel 104 105 ffffff\n" + click(128, 128) +
         "waitpixel 262 182 ffffff\n" + click(262, 182) +
         "waitpixel 222 278 ffffff\nwaitpixel 152 129 ffffff\n" + click(176, 152) +
         "waitpixel 262 182 ffffff\n" + click(262, 182) + "expect-exit 0\n";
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
  // The data table past the script (data_offset, u32 at 2394: word 2 of
  // the pointer area), map 1 loaded and its battle played, then FLAG2.
  w.set_sysptr32(2, {mes_num(0x40000)});
  w.util(0, {mes_p(0), mes_p(1)});
  w.util(0, {mes_p(3)});
  w.sys(4, {mes_p(1), mes_p(2)});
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
  d.game_files.push_back({"BG.ARC", t2_archive({{"DEMO.GP8", demo_picture()},
                                                 {"unit.gp8", sheet(640, 384, 1)},
                                                 {"tiles.gp8", sheet(32, 24, 2)},
                                                 {"0.gp8", sheet(64, 64, 1)},
                                                 {"1.gp8", sheet(64, 64, 14)}})});
  d.game_files.push_back({"DATA.ARC", t2_archive({{"unit.dat", lzss_stored(unit_dat())},
                                                   {"map1.map", lzss_stored(map1())},
                                                   {"bg1.dat", lzss_stored(bg1())},
                                                   {"0.s4", lzss_stored(pose_script())},
                                                   {"1.s4", lzss_stored(pose_script())}})});
  d.game_files.push_back({"MUSIC.ARC", t2_archive(battle_sounds())});
  return d;
}

}  // namespace kz3::tools
