// demo_nelvista.cpp: the nelvista demo: its configuration file, MES.ARC with
// the start script in the game's opcode column and memory layout, BG.ARC
// with the panel picture, and the input file kz3-host plays it with.
#include "demo.h"

#include "arc_pack.h"
#include "demo_script.h"
#include "rows/game_descriptor.h"
#include "media.h"
#include "vm/vm.h"

namespace kz3::tools {
namespace {

// The line, こんにちは in Shift-JIS: the game's TXT takes two-byte characters.
constexpr const char* kLine = "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd";
constexpr const char* kLineUtf8 = "こんにちは";

// The game's memory layout: byte flags from 128, the heap from 2,632, the
// 16-bit variables from 2,180 (the heap's first word is variable 226).
constexpr uint16_t kFlagPanel = 2001, kFlagFont = 2002;
constexpr uint8_t kHeapWord0 = 226, kHeapWord1 = 227;

// 640 x 512: rows 0..127 the panel's colour, rows 256..383 its mask (byte 2
// of 32: opaque), the rest black.
std::vector<uint8_t> panel_g24() {
  constexpr int kW = 640, kH = 512;
  std::vector<uint8_t> rgb(static_cast<size_t>(kW) * kH * 3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * kW + x) * 3];
      if (y < 128) {
        p[0] = 40, p[1] = 80, p[2] = 160;
      } else if (y >= 256 && y < 384) {
        p[2] = 32;
      }
    }
  return g24_write(0, 0, kW, kH, rgb, G24Packing::Runs);
}

std::vector<uint8_t> start_mes() {
  const GameDescriptor* d = game_descriptor(GameId::Nelvista);
  const uint8_t dst = d && d->profile ? d->profile->sysvar[static_cast<size_t>(SysVar::DstSurface)] : 1;
  MesWriter w;
  w.set_sysvar16(dst, {mes_num(7)});
  w.sys(8, {mes_p("PANEL.G24")});
  w.set_sysvar16(dst, {mes_num(0)});
  w.set_flag(kFlagPanel, mes_num(1));
  w.sys(22, {mes_p(1)});  // the panel over the screen
  w.set_flag(kFlagFont, mes_num(4));  // TXT in the engine's font
  w.txt(kLine);
  w.sys(11, {mes_p(0)});  // input wait
  w.set_var16(kHeapWord0, mes_num(0x2211));
  w.set_var16(kHeapWord1, mes_num(0x4433));
  w.sys(4, {mes_p(1), mes_p(1)});  // save FLAG01
  w.set_var16(kHeapWord0, mes_num(0x6655));
  w.sys(4, {mes_p(8), mes_p(1), mes_p(0), mes_p(2)});  // heap bytes 0 and 1 into FLAG01
  w.end();
  return w.finish();
}

std::vector<uint8_t> bg_arc() {
  const uint8_t black[3] = {0, 0, 0};
  const std::vector<uint8_t> dummy = g24_write(0, 0, 1, 1, black, G24Packing::Literal);
  const std::vector<ArcPackEntry> entries = {
      {"PANEL.G24", panel_g24()}, {"DUMMY1.G24", dummy}, {"DUMMY2.G24", dummy}};
  std::vector<uint8_t> out;
  if (!arc_pack(ArcPackOptions{}, entries, &out).empty()) out.clear();
  return out;
}

std::string input() {
  return std::string(
             "# kz3-host input of the nelvista demo: waits for the line, keeps a capture\n"
             "# (the text panel over the screen), then clicks so the game saves, changes\n"
             "# two heap bytes of the save and ends with status 0.\n"
             "waitline ") +
         kLineUtf8 +
         "\n"
         "capture log/capture.png\n"
         "layout log/layout.json\n"
         "pointer 320 240 down 1\n"
         "wait 50\n"
         "pointer 320 240 up 1\n"
         "expect-exit 0\n";
}

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace

Demo demo_nelvista() {
  Demo d{"nelvista", input(), {}, {}};
  d.game_files.push_back(
      {"KZ3WIN.INI", bytes_of("[CONFIG]\r\nTITLE=NELVISTA\r\n[FILE]\r\nMES=MES.ARC\r\nPIC=BG.ARC\r\n")});
  d.game_files.push_back({"MES.ARC", demo_mes_arc(start_mes())});
  d.game_files.push_back({"BG.ARC", bg_arc()});
  return d;
}

}  // namespace kz3::tools
