// demo_tavernoki.cpp: the tavernoki demo: loose files in the game folder (the
// start script in the game's opcode column and memory layout, the battle
// data, a tile sheet), a made-up KZ3WIN.EXE holding the map module's tile
// numbers, texts and group table, KZ3WIN.INI whose msg names the first of
// the executable's two strings, and KZ3SDL2.INI accepting that executable
// (whose icon the start-up reads).
// One battle is played: the own unit at (1, 1) attacks the foe at (2, 1),
// which the msg setting makes a sure kill, and the game saves FLAG01.
#include "demo_tavernoki.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>

#include "demo_script.h"
#include "lzss_pack.h"
#include "rows/game_descriptor.h"
#include "text/translation.h"
#include "vm/vm.h"

namespace kz3::tools {
namespace {

// The game's title in Shift-JIS (half-width katakana), as the settings
// file holds it.
constexpr const char* kTitle = "\xc0\xcd\xde\xd9\xc6\xb6";
// The line the script shows above the map.
constexpr const char* kLine = "The battle begins.";
// The executable's first msg string, and what KZ3WIN.INI names.
constexpr const char* kMsg = "tavernoki-demo";

// Where BATTLE.DAT's parts lie, from the start of the file, and where the
// script loads it in the file-data area (past the script itself).
constexpr uint32_t kMapAt = 0, kTypesAt = 0x400, kTerrainAt = 0xC40, kReportAt = 0xD50,
                   kEventsAt = 0xD60, kBattleSize = 0xD78;
constexpr uint32_t kLoadAt = 0x10000;
// The unit table, in the byte-flag area of the layout.
constexpr uint32_t kUnitsAt = 1024;

// Tile numbers: pixel offsets into the 640-pixel-wide sheet.
constexpr uint32_t kTileTerrain = 0, kTileOwn = 32, kTileFoe = 64;
constexpr uint32_t kSheetWidth = 640, kSheetHeight = 192;

// The executable: one section at RVA 0x5C000 (virtual address 0x45C000),
// file offset 0x400, 0x1000 bytes.
constexpr uint32_t kSectionVa = 0x45C000, kSectionRva = 0x5C000, kSectionRaw = 0x400,
                   kSectionSize = 0x1000;
// Its resource section, after the data in the file and in the image (a
// section is moved up from its file offset to its address, never down).
constexpr uint32_t kIconRva = 0x5D000;

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The map module draws texts as byte pairs, one glyph each; a space after
// every letter shows the letter alone.
std::string spaced(std::string_view s) {
  std::string out;
  for (char c : s) {
    out += c;
    out += ' ';
  }
  return out;
}

// The executable's data block: tile numbers, the group table, the texts and
// the option addresses.
std::vector<uint8_t> exe_section() {
  std::vector<uint8_t> s(kSectionSize, 0);
  auto at = [](uint32_t va) { return size_t{va - kSectionVa}; };
  auto text = [&](uint32_t va, size_t room, const std::string& t) {
    if (t.size() < room) std::memcpy(&s[at(va)], t.data(), t.size());
  };
  for (uint32_t t = 0; t < 16; ++t)
    for (uint32_t p = 0; p < 4; ++p) put32(s, at(0x45CA3C) + t * 16 + p * 4, kTileTerrain);
  put32(s, at(0x45CB3C) + 0 * 4, kTileOwn);   // side 0, type 0
  put32(s, at(0x45CAE4) + 32 * 4, kTileFoe);  // side 1, type 32
  // The group table: relative type 0 (type 32) in group 0; the other nine
  // pairs name no type.
  for (uint32_t g = 0; g < 10; ++g) s[at(0x45CB8C) + 2 * g] = g == 0 ? 0 : 0x7F;
  text(0x45CBA0, 16, spaced("none"));
  text(0x45CBB0, 4, spaced("R"));
  text(0x45CBB4, 4, spaced("M"));
  text(0x45CBB8, 4, spaced("-"));
  // The options, in the free room after the option addresses.
  struct Option {
    uint32_t slot;
    const char* text;
  };
  const Option options[] = {{0x45CBBC, "End"}, {0x45CBC0, "Quit"}, {0x45CBC4, "Yes"},
                            {0x45CBC8, "No"},  {0x45CBCC, "Move"}, {0x45CBD0, "Attack"}};
  uint32_t free_va = 0x45CBD4;
  for (const Option& o : options) {
    const std::string t = spaced(o.text);
    text(free_va, 0x45CC58 - free_va, t);
    put32(s, at(o.slot), free_va);
    free_va += uint32_t(t.size()) + 1;
  }
  text(0x45CC58, 20, spaced("You won"));
  text(0x45CC6C, 28, spaced("You lost"));
  text(0x45CC88, 20, spaced("End turn?"));
  text(0x45CC9C, 20, spaced("Withdraw?"));
  text(0x45CCB0, 24, spaced("Battle menu"));
  text(0x45CCC8, 56, spaced("Command?"));
  text(0x45CD00, 28, spaced("Pick a unit"));
  text(0x45CD1C, 16, spaced("Where?"));
  text(0x45CD2C, 28, spaced("No target"));
  text(0x45CD48, 28, spaced("Which foe?"));
  text(0x45CD64, 12, "demo-two");
  text(0x45CD70, 32, kMsg);
  return s;
}

// The tile sheet as GP8: the terrain tile all index 15, the two unit
// sprites (index 15 keyed out around them), the empty-cell sprite and the
// cursor frame.
std::vector<uint8_t> tile_sheet() {
  std::vector<uint8_t> px(size_t{kSheetWidth} * kSheetHeight, 0);
  auto fill = [&](uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint8_t index) {
    for (uint32_t y = y0; y < y0 + h; ++y)
      for (uint32_t x = x0; x < x0 + w; ++x) px[size_t{y} * kSheetWidth + x] = index;
  };
  fill(kTileTerrain, 0, 32, 32, 15);
  fill(kTileOwn, 0, 32, 32, 15);
  fill(kTileOwn + 6, 6, 20, 20, 4);
  fill(kTileFoe, 0, 32, 32, 15);
  fill(kTileFoe + 6, 6, 20, 20, 2);
  fill(0, 160, 32, 32, 7);  // the cursor: a frame
  fill(2, 162, 28, 28, 15);
  std::vector<uint8_t> f(8 + 1024, 0);
  put16(f, 4, kSheetWidth);
  put16(f, 6, kSheetHeight);
  // Palette entries are blue, green, red, unused; entry 15 is set by the
  // script's speaker colour.
  const uint8_t rgb[16][3] = {{0, 0, 0},       {0, 0, 170},   {170, 0, 0},   {170, 0, 170},
                              {0, 170, 0},     {0, 170, 170}, {170, 170, 0}, {170, 170, 170},
                              {85, 85, 85},    {85, 85, 255}, {255, 85, 85}, {255, 85, 255},
                              {85, 255, 85},   {85, 255, 255}, {255, 255, 85}, {255, 255, 255}};
  for (int i = 0; i < 16; ++i) {
    f[8 + 4 * i] = rgb[i][2];
    f[8 + 4 * i + 1] = rgb[i][1];
    f[8 + 4 * i + 2] = rgb[i][0];
  }
  // Rows bottom first, padded to four bytes (640 already is).
  std::vector<uint8_t> rows;
  rows.reserve(px.size());
  for (uint32_t y = kSheetHeight; y-- > 0;)
    rows.insert(rows.end(), px.begin() + size_t{y} * kSheetWidth,
                px.begin() + size_t{y + 1} * kSheetWidth);
  const std::vector<uint8_t> packed = lzss_pack_greedy(rows);
  f.insert(f.end(), packed.begin(), packed.end());
  return f;
}

// A unit type record (33 bytes): allowance, 16 terrain costs, class,
// attack, defence, range, name.
void put_type(std::vector<uint8_t>& b, size_t at, uint8_t cls, uint8_t attack,
              std::string_view name) {
  b[at] = 3;
  for (int t = 0; t < 16; ++t) b[at + 1 + t] = 1;
  b[at + 17] = cls;
  b[at + 18] = attack;
  b[at + 19] = 20;
  std::memcpy(&b[at + 21], name.data(), std::min<size_t>(name.size(), 12));
}

// The resource section: one 32 x 32 icon (4-bit, id 20) and its group
// (id 1); the game's start-up reads the icon when it hides the cursor.
std::vector<uint8_t> icon_section() {
  constexpr uint32_t kRoot = 0, kIconType = 32, kGroupType = 56, kIconLang = 80,
                     kGroupLang = 104, kIconLeaf = 128, kGroupLeaf = 144, kIconData = 160;
  constexpr uint32_t kIconSize = 40 + 16 * 4 + 32 * 16 + 32 * 4, kGroupSize = 6 + 14;
  constexpr uint32_t kGroupData = kIconData + kIconSize;
  std::vector<uint8_t> s(kGroupData + kGroupSize, 0);
  auto directory = [&](uint32_t at, uint32_t id, uint32_t target) {
    put16(s, at + 14, 1);
    put32(s, at + 16, id);
    put32(s, at + 20, target);
  };
  put16(s, kRoot + 14, 2);
  put32(s, kRoot + 16, 3);
  put32(s, kRoot + 20, 0x80000000u | kIconType);
  put32(s, kRoot + 24, 14);
  put32(s, kRoot + 28, 0x80000000u | kGroupType);
  directory(kIconType, 20, 0x80000000u | kIconLang);
  directory(kGroupType, 1, 0x80000000u | kGroupLang);
  directory(kIconLang, 0x411, kIconLeaf);
  directory(kGroupLang, 0x411, kGroupLeaf);
  put32(s, kIconLeaf, kIconRva + kIconData);
  put32(s, kIconLeaf + 4, kIconSize);
  put32(s, kGroupLeaf, kIconRva + kGroupData);
  put32(s, kGroupLeaf + 4, kGroupSize);
  // The icon: a bitmap header of twice the height (colour rows, then the
  // mask), 16 grey levels, colour index 7 everywhere, the mask clear.
  put32(s, kIconData, 40);
  put32(s, kIconData + 4, 32);
  put32(s, kIconData + 8, 64);
  put16(s, kIconData + 12, 1);
  put16(s, kIconData + 14, 4);
  for (uint32_t i = 0; i < 16; ++i)
    for (uint32_t k = 0; k < 3; ++k) s[kIconData + 40 + 4 * i + k] = uint8_t(i * 17);
  for (uint32_t i = 0; i < 32 * 16; ++i) s[kIconData + 40 + 64 + i] = 0x77;
  put16(s, kGroupData + 2, 1);  // icons
  put16(s, kGroupData + 4, 1);
  put16(s, kGroupData + 6 + 12, 20);
  return s;
}

std::string hex_sha256(const std::vector<uint8_t>& bytes) {
  uint8_t d[32];
  sha256(bytes, d);
  static const char* k = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) out += k[b >> 4], out += k[b & 15];
  return out;
}

std::string input() {
  // Each click at a place of the 640 x 400 screen, which the 640 x 480 view
  // shows 40 pixels down: a move first, so the game sees the new place
  // before the button, then the button down and up.
  auto click = [](int x, int y) {
    const std::string at = std::to_string(x) + " " + std::to_string(y + 40);
    return "pointer " + at + " move\nwait 300\npointer " + at + " down 1\nwait 150\npointer " +
           at + " up 1\nwait 600\n";
  };
  return std::string(
             "# kz3-host input of the tavernoki demo: waits for the line above the map,\n"
             "# keeps a capture, ends the input wait, then selects the own unit at cell\n"
             "# (1, 1), chooses attack, hits the foe at (2, 1), dismisses the result and\n"
             "# ends with status 0.\n"
             "waitline ") +
         kLine + "\ncapture log/capture.png\nlayout log/layout.json\n" + click(320, 300) + click(64, 88) +
         click(260, 25) + click(96, 88) + click(320, 300) + "expect-exit 0\n";
}

}  // namespace

std::vector<uint8_t> demo_tavernoki_exe() {
  return demo_pe_file(kSectionRaw,
                      {{".data", kSectionRva, 0xC0000040, exe_section()},
                       {".rsrc", kIconRva, 0x40000040, icon_section()}},
                      1);
}

std::vector<uint8_t> demo_tavernoki_battle() {
  std::vector<uint8_t> b(kBattleSize, 0);
  put16(b, kMapAt + 1, 19);
  put16(b, kMapAt + 3, 11);  // every cell terrain 0
  put_type(b, kTypesAt + 0 * 33, 0x10, 30, "Hero");
  put_type(b, kTypesAt + 32 * 33, 0x10, 20, "Foe");
  for (uint32_t t = 0; t < 16; ++t) {
    b[kTerrainAt + 14 + 17 * t] = 100;
    b[kTerrainAt + 14 + 17 * t + 1] = 100;
  }
  return b;
}

std::vector<uint8_t> demo_tavernoki_mes() {
  const GameDescriptor* d = game_descriptor(GameId::Tavernoki);
  const uint8_t dst =
      d && d->profile ? d->profile->sysvar[static_cast<size_t>(SysVar::DstSurface)] : 1;
  const uint32_t flags = d && d->layout ? d->layout->flag_area_offset : 128;
  const uint32_t base = (d && d->layout ? d->layout->file_data_offset : 8192) + kLoadAt;
  MesWriter w(mes_opcodes_of(d && d->opcodes ? *d->opcodes : kVmOpcodesD));
  auto unit_byte = [&](uint32_t unit, uint32_t field, uint32_t value) {
    w.set_flag(static_cast<uint16_t>(kUnitsAt + 8 * unit + field - flags), mes_num(value));
  };
  // The procedures the map runs after a combat (100), at an event cell (101)
  // and at a captured base (102): nothing to do here.
  for (uint32_t proc = 100; proc <= 102; ++proc) {
    w.defproc_begin(proc);
    w.defproc_end();
  }
  w.sys(7, {mes_p(0), mes_p("BATTLE.DAT"), mes_p(kLoadAt)});  // load into file data
  w.set_sysvar16(dst, {mes_num(1)});
  w.sys(8, {mes_p("TILES.GP8")});  // the sheet into slot 1
  w.set_sysvar16(dst, {mes_num(0)});
  w.sys(23, {mes_p(1)});              // speaker colour 1: palette entry 15
  // The game starts with both text colours 0, the screen's black: the line
  // is drawn in entry 15 on 0, as the game's scripts set it.
  w.sys(12, {mes_p(0x0F)});
  w.util(100, {mes_p(9), mes_p(0xF0F)});
  // Unit 0 (type 0, strength 8) at (1, 1); unit 32 (type 32, strength 5)
  // at (2, 1).
  for (const auto& [unit, strength, type, column] :
       {std::tuple{0u, 8u, 0u, 1u}, std::tuple{32u, 5u, 32u, 2u}}) {
    unit_byte(unit, 0, strength);
    unit_byte(unit, 1, type);
    unit_byte(unit, 3, column);
    unit_byte(unit, 4, 1);
  }
  w.util(0, {mes_p(0), mes_p(base + kMapAt), mes_p(kUnitsAt), mes_p(base + kTypesAt),
             mes_p(base + kTerrainAt), mes_p(5), mes_p(base + kReportAt),
             mes_p(base + kEventsAt)});
  w.util(0, {mes_p(6)});  // draw the map
  w.str(kLine);
  w.sys(11, {mes_p(0)});  // input wait: the line reaches the host
  w.util(0, {mes_p(1)});  // the battle
  w.sys(4, {mes_p(1), mes_p(1)});  // save FLAG01
  w.end();
  return w.finish();
}

Demo demo_tavernoki() {
  Demo d{"tavernoki", input(), {}, {}};
  const std::vector<uint8_t> exe = demo_tavernoki_exe();
  d.game_files.push_back(
      {"KZ3WIN.INI", bytes_of(std::string("[CONFIG]\r\nTITLE=") + kTitle + "\r\nmsg=\"" + kMsg +
                              "\"\r\n")});
  d.game_files.push_back(
      {"KZ3SDL2.INI", bytes_of("[tavernoki]\r\nexe_sha256=" + hex_sha256(exe) + "\r\n")});
  d.game_files.push_back({"KZ3WIN.EXE", exe});
  d.game_files.push_back({"START.MES", demo_tavernoki_mes()});
  d.game_files.push_back({"BATTLE.DAT", demo_tavernoki_battle()});
  d.game_files.push_back({"TILES.GP8", tile_sheet()});
  return d;
}

}  // namespace kz3::tools
