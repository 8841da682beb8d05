// demo_ivra.cpp: the ivra demo. The game's folders (scripts and pictures in
// MISC) and a made-up KZ3WIN.EXE holding what ivra's start-up reads: G16
// pictures 162-165, the 42 cursor bitmaps 120-161 and the settings screen's
// ANIME and MASK 164. Its script sets flag byte 5 to 44, loads a solid
// (200, 100, 50) picture into slot 5, saves slot 5 as the thumbnail of save
// slot 1 (01.dat, which also shows it at (284, 56)), shows the line "Hello,
// world.", waits for a click and saves FLAG01. Its script is written in the
// game's opcode column over the game's memory profile.
#include "demo_ivra.h"

#include <algorithm>
#include <cstring>

#include "demo_script.h"
#include "lzss_pack.h"
#include "media.h"
#include "rows/game_descriptor.h"
#include "vm/vm.h"

namespace kz3::tools {
namespace {

constexpr int kW = 640, kH = 480;
constexpr uint32_t kSysSave = 4, kSysLoadImage = 8, kSysWait = 11;
constexpr uint32_t kUtilThumbnailSave = 2;
constexpr uint16_t kFlagByte = 5;
constexpr uint8_t kFlagValue = 44;
constexpr uint32_t kSlot = 5;

// The executable: the headers, then one resource section.
constexpr uint32_t kSectionRva = 0x1000, kSectionRaw = 0x200;

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> solid_g24(uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> rgb(static_cast<size_t>(kW) * kH * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = r, rgb[i + 1] = g, rgb[i + 2] = b;
  return g24_write(0, 0, kW, kH, rgb, G24Packing::Runs);
}

// A G16 picture of two pixels of one 15-bit colour.
std::vector<uint8_t> g16(uint16_t colour) {
  std::vector<uint8_t> raw;
  demo_put16(raw, 0, colour);
  demo_put16(raw, 2, colour);
  std::vector<uint8_t> f(8, 0);
  demo_put16(f, 4, 2);
  demo_put16(f, 6, 1);
  const std::vector<uint8_t> packed = lzss_pack_literal(raw);
  f.insert(f.end(), packed.begin(), packed.end());
  return f;
}

// An 8-bit cursor bitmap of 4 x 2 pixels, hotspot (1, 1): palette entry 0
// pure green (see-through), entry 1 white; the top-left pixel is white.
std::vector<uint8_t> cursor_bitmap() {
  std::vector<uint8_t> b(1064 + 8, 0);
  demo_put32(b, 0, 40);
  demo_put16(b, 4, 4);
  demo_put16(b, 8, 2);
  demo_put16(b, 14, 8);
  demo_put16(b, 24, 1);
  demo_put16(b, 28, 1);
  b[40 + 1] = 0xFF;
  b[44] = b[45] = b[46] = 0xFF;
  b[1064] = 1;
  return b;
}

}  // namespace

std::vector<uint8_t> demo_ivra_exe() {
  std::vector<DemoResource> res;
  for (uint32_t id = 162; id <= 165; ++id) res.push_back({"G16", 0, id, g16(0x7FFF)});
  for (uint32_t i = 0; i < 42; ++i) res.push_back({"", 2, 120 + i, cursor_bitmap()});
  res.push_back({"ANIME", 0, 164, std::vector<uint8_t>(402, 0)});
  res.push_back({"MASK", 0, 164, std::vector<uint8_t>(8, 0)});
  return demo_pe_file(kSectionRaw,
                      {{".rsrc", kSectionRva, 0x40000040, demo_resource_section(res, kSectionRva)}},
                      0);
}

std::vector<uint8_t> demo_ivra_mes() {
  const GameDescriptor& row = *game_descriptor(GameId::Ivra);
  const uint8_t dst_surface = row.profile->sysvar[static_cast<size_t>(SysVar::DstSurface)];
  MesWriter w(mes_opcodes_of(*row.opcodes));
  w.set_flag(kFlagByte, mes_num(kFlagValue));
  // The game's memory profile has no background colour to fill with: the
  // solid picture goes into slot 5 instead, then drawing goes to 0 again.
  w.set_sysvar16(dst_surface, {mes_num(kSlot)});
  w.sys(kSysLoadImage, {mes_p("FILL.G24")});
  w.set_sysvar16(dst_surface, {mes_num(0)});
  w.util(kUtilThumbnailSave, {mes_p(1)});
  w.text(kDemoLine);  // the game's text needs no statement byte
  w.sys(kSysWait, {mes_p(0)});            // input wait
  w.sys(kSysSave, {mes_p(1), mes_p(1)});  // save FLAG01
  w.end();
  return w.finish();
}

Demo demo_ivra() {
  Demo d{"ivra", {}, {}, {}};
  d.input = demo_click_input(
      "# kz3-host input of the ivra demo: waits for the first line, keeps a\n"
      "# capture of the screen with the thumbnail of save slot 1, then clicks\n"
      "# so the game saves and ends with status 0.\n");
  d.game_files.push_back({"KZ3WIN.INI", bytes_of("[CONFIG]\r\nTITLE=[iv]\r\n[FILE]\r\n"
                                                 "MES=MES.ARC\r\nPIC=BG.ARC\r\n")});
  d.game_files.push_back({"KZ3WIN.EXE", demo_ivra_exe()});
  d.game_files.push_back({"MISC/MES.ARC", demo_mes_arc(demo_ivra_mes())});
  d.game_files.push_back({"MISC/BG.ARC", demo_arc({{"FILL.G24", solid_g24(200, 100, 50)},
                                                   {"DUMMY1.G24", demo_dummy_g24()},
                                                   {"DUMMY2.G24", demo_dummy_g24()}})});
  return d;
}

}  // namespace kz3::tools
