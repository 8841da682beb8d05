// demo_ostrel.cpp: the ostrel demo. Two 24-bit pictures, one filled
// (32, 64, 128) and one (200, 40, 40), are loaded into slots 2 and 3; a
// 64 x 32 mask written into VM memory (columns 0-20 byte 0, 21-42 byte 4,
// 43-63 byte 8) blends them into the screen at (480, 360); then the volume
// levels are read, the text "demo" is stored for the settings screen, the
// line "Hello, world." shows, a click ends the wait and slot 1 is saved.
// ostrel has no profile: the demo runs through kz3-main on the engine's own
// command line.
#include "demo_ostrel.h"

#include "arc_pack.h"
#include "demo_script.h"
#include "media.h"
#include "rows/game_descriptor.h"
#include "vm/vm.h"

namespace kz3::tools {
namespace {

constexpr uint32_t kMaskAt = 5000;
constexpr uint16_t kMaskW = 64, kMaskH = 32;
constexpr uint32_t kSysSave = 4, kSysLoadImage = 8, kSysGraphics = 10, kSysWait = 11,
                   kSysTextColours = 12;

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> filled_g24(uint8_t r, uint8_t g, uint8_t b) {
  constexpr int kW = 640, kH = 480;
  std::vector<uint8_t> rgb(static_cast<size_t>(kW) * kH * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = r, rgb[i + 1] = g, rgb[i + 2] = b;
  return g24_write(0, 0, kW, kH, rgb, G24Packing::Runs);
}

// BG.ARC: the two pictures and a dummy (the reader finds the layout from
// three entries); empty when it cannot be built.
std::vector<uint8_t> pictures_arc() {
  const std::vector<ArcPackEntry> entries = {{"BLUE.G24", filled_g24(32, 64, 128)},
                                             {"RED.G24", filled_g24(200, 40, 40)},
                                             {"DUMMY1.G24", demo_dummy_g24()}};
  std::vector<uint8_t> out;
  if (!arc_pack(ArcPackOptions{}, entries, &out).empty()) out.clear();
  return out;
}

uint8_t mask_byte(uint32_t column) { return column <= 20 ? 0 : column <= 42 ? 4 : 8; }

}  // namespace

std::vector<uint8_t> demo_ostrel_mes() {
  const GameDescriptor& row = *game_descriptor(GameId::Ostrel);
  const MemoryLayout& layout = *row.layout;
  const uint8_t dst_surface = row.profile->sysvar[static_cast<size_t>(SysVar::DstSurface)];
  MesWriter w(mes_opcodes_of(*row.opcodes));
  // The pictures: P into slot 2, Q into slot 3, then drawing goes to 0 again.
  w.set_sysvar16(dst_surface, {mes_num(2)});
  w.sys(kSysLoadImage, {mes_p("BLUE.G24")});
  w.set_sysvar16(dst_surface, {mes_num(3)});
  w.sys(kSysLoadImage, {mes_p("RED.G24")});
  w.set_sysvar16(dst_surface, {mes_num(0)});
  // The mask: u16 width, u16 height, then its rows, stored a word at a time
  // (counted from the system-pointer base), one statement a row.
  const uint32_t first = (kMaskAt - layout.sysptr32_base) / 4;
  w.set_sysptr32(first, {mes_num(kMaskW | uint32_t{kMaskH} << 16)});
  for (uint32_t y = 0; y < kMaskH; ++y) {
    std::vector<MesExpr> words;
    for (uint32_t x = 0; x < kMaskW; x += 4) {
      uint32_t v = 0;
      for (uint32_t k = 0; k < 4; ++k) v |= uint32_t{mask_byte(x + k)} << (8 * k);
      words.push_back(mes_num(v));
    }
    w.set_sysptr32(first + 1 + y * kMaskW / 4, words);
  }
  // P's rectangle (0, 0)-(63, 31) of slot 2, Q at (0, 0) of slot 3, onto
  // (480, 360) of slot 0.
  w.sys(kSysGraphics, {mes_p(10), mes_p(0), mes_p(0), mes_p(63), mes_p(31), mes_p(2), mes_p(0),
                       mes_p(0), mes_p(3), mes_p(480), mes_p(360), mes_p(0), mes_p(kMaskAt)});
  w.util(12, {});
  w.util(6, {mes_p(1), mes_p("demo")});
  // The game starts with both text colours black, the screen's colour: the
  // line is drawn white on black, as the game's scripts set it.
  w.sys(kSysTextColours, {mes_p(0), mes_p(0xFFFFFF)});
  w.str(kDemoLine);
  w.sys(kSysWait, {mes_p(0)});  // input wait
  w.sys(kSysSave, {mes_p(1), mes_p(1)});  // save FLAG01
  w.end();
  return w.finish();
}

Demo demo_ostrel() {
  Demo d{"ostrel", {}, {}, {}};
  d.game_files.push_back({"KZ3WIN.INI", bytes_of("[CONFIG]\r\nTITLE=Os-Trel\r\n[FILE]\r\n"
                                                 "MES=MES.ARC\r\nPIC=BG.ARC\r\n")});
  d.game_files.push_back({"MES.ARC", demo_mes_arc(demo_ostrel_mes())});
  d.game_files.push_back({"BG.ARC", pictures_arc()});
  return d;
}

}  // namespace kz3::tools
