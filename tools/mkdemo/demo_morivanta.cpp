// demo_morivanta.cpp: the morivanta demo: a 40 x 25 walking map drawn from an
// 8-bit tile sheet and sprite sheet, the line "Hello, world.", a click, the
// player walking a path into a zone, and a save. Its archives are DAT
// archives named by the configuration file; its script is written in the
// game's opcode column, whose bytes for the statements used here (pointer
// stores, sys, STR, jz) are those of the common map, over the game's memory
// layout.
#include "demo.h"

#include "dat_pack.h"
#include "demo_script.h"
#include "lzss_pack.h"
#include "media.h"
#include "rows/game_descriptor.h"
#include "vm/vm.h"

namespace kz3::tools {
namespace {

// Where the script puts things, counted from the start of the file-data
// area (the script itself lies at 0): the map files and the image area the
// sheets pass through on their way to their slots.
constexpr uint32_t kMpxAt = 0x10000, kCcdAt = 0x11000, kEveAt = 0x12000;
constexpr uint32_t kCgAt = 0x100000;

// The map: 40 x 25 cells of tile 0, shown whole (the view is the map).
constexpr uint16_t kMapW = 40, kMapH = 25;
// The player: 2 x 2 tiles at (10, 10), walking to the zone at (20, 10).
constexpr uint8_t kPlayerX = 10, kPlayerY = 10, kPlayerFlags = 0x71, kIdle = 0x0F;
constexpr uint8_t kRight = 3;
constexpr uint16_t kZone = 7;
// The path's target cell; the sprite ends one row above it.
constexpr uint32_t kTargetX = 20, kTargetY = 11;

// The colours the sheets' indices show: entry 1 the tiles, entry 2 the player.
constexpr uint32_t kTileColour = 0x00204080;    // B 128, G 64, R 32
constexpr uint32_t kPlayerColour = 0x00C82828;  // B 40, G 40, R 200

// The map slot's sub-functions used here.
enum MapCall : uint32_t {
  kLoadTilemap = 0, kLoadSprite = 1, kLoadTiles = 2, kLoadSpriteScripts = 4, kPlaceSprites = 6,
  kTick = 9, kDrawTiles = 10, kSetLocationMode = 12, kGetLocation = 13, kPathSprite = 15,
  kGetPathing = 17,
};
constexpr uint32_t kSysLoadFile = 7, kSysLoadImage = 8, kSysPalette = 9, kSysWait = 11,
                   kSysMap = 17, kSysSave = 4;
constexpr uint8_t kResult = 18;  // the 16-bit variable the map answers in

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// mpx: width, height, then 3 bytes a cell: lower tile 0, no upper tile
// (0x3FF split over the two fields), not blocked.
std::vector<uint8_t> map_mpx() {
  std::vector<uint8_t> b(4 + size_t{kMapW} * kMapH * 3);
  put16(b, 0, kMapW);
  put16(b, 2, kMapH);
  for (size_t i = 4; i < b.size(); i += 3) {
    put16(b, i, 0xFC00);
    b[i + 2] = 0x0F;
  }
  return b;
}

// ccd: the four table offsets, one sprite (the player, script 0), the
// script table, the idle script, one start entry and the sprite's tiles
// (tile 0 of the sprite sheet for every direction and frame).
std::vector<uint8_t> map_ccd() {
  constexpr uint16_t kSprites = 8, kScripts = 24, kScript0 = 28, kStarts = 32, kTiles = 40;
  std::vector<uint8_t> b(kTiles + 4 * 32, 0);
  put16(b, 0, kSprites);
  put16(b, 2, kScripts);
  put16(b, 4, kStarts);
  put16(b, 6, kTiles);
  b[kSprites + 0] = kPlayerFlags;
  b[kSprites + 2] = 2;  // width
  b[kSprites + 3] = 2;  // height
  put16(b, kSprites + 4, kPlayerX);
  put16(b, kSprites + 6, kPlayerY);
  b[kSprites + 8] = kRight << 2;
  b[kSprites + 14] = 0xFF;  // the end of the sprite table
  put16(b, kScripts, kScript0);
  b[kScript0] = kIdle;
  b[kStarts + 2] = kPlayerX;
  b[kStarts + 3] = kPlayerY;
  return b;
}

// eve: the zone {id 7, x 20..21, y 10..11, every direction}, then the end.
std::vector<uint8_t> map_eve() {
  std::vector<uint8_t> b(24, 0);
  const uint16_t zone[] = {kZone, 20, 10, 21, 12};
  for (size_t i = 0; i < 5; ++i) put16(b, i * 2, zone[i]);
  b[10] = 0x0F;
  put16(b, 12, 0xFFFF);
  return b;
}

// A 16 x 16 sheet of one index; its palette shows entries 1 and 2 as the
// script sets them.
std::vector<uint8_t> sheet(uint8_t index) {
  std::vector<uint8_t> palette(1024, 0);
  for (uint32_t e = 1; e <= 2; ++e) {
    const uint32_t c = e == 1 ? kTileColour : kPlayerColour;
    for (uint32_t k = 0; k < 3; ++k) palette[e * 4 + k] = static_cast<uint8_t>(c >> (8 * k));
  }
  const std::vector<uint8_t> pixels(16 * 16, index);
  return gp8_write(0, 0, 16, 16, palette, pixels);
}

// Index of VM address `at` counted in words from the system-pointer base.
uint32_t word_index(uint32_t at) { return (at - kLayoutMorivanta.sysptr32_base) / 4; }

MesExpr var_is(uint8_t n, uint32_t v) { return mes_eq(mes_var16(n), mes_num(v)); }

std::vector<uint8_t> start_mes() {
  const GameDescriptor* d = game_descriptor(GameId::Morivanta);
  const MemoryProfile* prof = d ? d->profile : &kProfileMorivanta;
  const auto ptr = [&](SysPtr p) { return prof->sysptr[static_cast<size_t>(p)]; };
  const uint8_t dst = prof->sysvar[static_cast<size_t>(SysVar::DstSurface)];
  MesWriter w;
  auto map = [&](std::vector<MesParam> params) { w.sys(kSysMap, params); };
  // The map files, the image area and the map block (view 0, 0 of 40 x 25,
  // camera anchor at the middle).
  w.set_sysptr32(ptr(SysPtr::CgOffset), {mes_num(kCgAt)});
  w.set_sysptr32(ptr(SysPtr::MpxOffset), {mes_num(kMpxAt)});
  w.set_sysptr32(ptr(SysPtr::CcdOffset), {mes_num(kCcdAt)});
  w.set_sysptr32(ptr(SysPtr::EveOffset), {mes_num(kEveAt)});
  w.sys(kSysLoadFile, {mes_p("FIELD.MPX"), mes_p(kMpxAt)});
  w.sys(kSysLoadFile, {mes_p("FIELD.CCD"), mes_p(kCcdAt)});
  w.sys(kSysLoadFile, {mes_p("FIELD.EVE"), mes_p(kEveAt)});
  w.set_sysptr32(word_index(kVmMapArea + 4),
                 {mes_num(0), mes_num(0), mes_num(0), mes_num(0), mes_num(0), mes_num(0),
                  mes_num(kMapW), mes_num(kMapH), mes_num(kMapW / 2), mes_num(kMapH / 2)});
  // The palette: entries 1 and 2 in VM memory, then set and uploaded.
  w.set_sysptr32(word_index(kVmPaletteOffset + 4), {mes_num(kTileColour), mes_num(kPlayerColour)});
  w.sys(kSysPalette, {mes_p(5), mes_p(0), mes_p(236)});
  // The tile sheet into slot 2, the sprite sheet into slot 3.
  w.set_sysvar16(dst, {mes_num(2)});
  w.sys(kSysLoadImage, {mes_p("TILES.GP8")});
  w.set_sysvar16(dst, {mes_num(3)});
  w.sys(kSysLoadImage, {mes_p("SPRITE.GP8")});
  w.set_sysvar16(dst, {mes_num(0)});
  map({mes_p(kLoadTilemap)});
  map({mes_p(kLoadSpriteScripts)});
  map({mes_p(kLoadSprite), mes_p(0), mes_p(0), mes_p(kRight)});
  map({mes_p(kLoadTiles)});
  map({mes_p(kPlaceSprites)});
  map({mes_p(kDrawTiles)});
  w.str(kDemoLine);
  w.sys(kSysWait, {});  // no parameter: the input wait (0 is a timed wait here)
  // The walk: one step a frame until no path is pending.
  map({mes_p(kPathSprite), mes_p(0), mes_p(kTargetX), mes_p(kTargetY)});
  const auto walk = w.label();
  w.place(walk);
  for (uint32_t step : {kTick, kLoadTiles, kPlaceSprites, kDrawTiles}) map({mes_p(step)});
  map({mes_p(kGetPathing)});
  w.jz(var_is(kResult, 0), walk);
  map({mes_p(kSetLocationMode), mes_p(1)});
  map({mes_p(kGetLocation)});
  w.sys(kSysSave, {mes_p(1), mes_p(1)});  // FLAG01
  w.end();
  return w.finish();
}

// A DAT archive of the entries, empty when it cannot be built.
std::vector<uint8_t> dat_of(const std::vector<ArcPackEntry>& entries) {
  std::vector<uint8_t> out;
  if (!dat_pack(DatPackOptions{}, entries, &out).empty()) out.clear();
  return out;
}

constexpr const char* kInputComment =
    "# kz3-host input of the morivanta demo: waits for the first line, keeps a\n"
    "# capture of the map with the player, then clicks so the player walks into\n"
    "# the zone, the game saves and ends with status 0.\n";

}  // namespace

Demo demo_morivanta() {
  Demo d{"morivanta", demo_click_input(kInputComment), {}, {}};
  // The title 月影坂 in Shift-JIS.
  d.game_files.push_back({"KZ3WIN.INI", bytes_of("[CONFIG]\r\nTITLE=\x8c\x8e\x89\x65\x8d\xe2\r\n"
                                                 "[FILE]\r\nMES=MES.DAT\r\nPIC=BG.DAT\r\n"
                                                 "SEQ=DATA.DAT\r\n")});
  // Scripts are LZSS-packed; pictures and data are stored as they are.
  d.game_files.push_back({"MES.DAT", dat_of({{"START.MES", lzss_pack_literal(start_mes())}})});
  d.game_files.push_back({"BG.DAT", dat_of({{"TILES.GP8", sheet(1)}, {"SPRITE.GP8", sheet(2)}})});
  d.game_files.push_back({"DATA.DAT", dat_of({{"FIELD.MPX", map_mpx()},
                                              {"FIELD.CCD", map_ccd()},
                                              {"FIELD.EVE", map_eve()}})});
  return d;
}

}  // namespace kz3::tools
