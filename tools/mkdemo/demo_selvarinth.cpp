// demo_selvarinth.cpp: the selvarinth demo: a grey picture loaded by System
// 8, its bottom band darkened by System 10's darken, the line "Hello,
// world.", a click and a save of the whole image. Its script is written in
// the game's opcode column (B) over the game's memory layout.
#include "demo.h"

#include "arc_pack.h"
#include "demo_script.h"
#include "lzss_pack.h"
#include "media.h"
#include "vm/vm.h"

namespace kz3::tools {
namespace {

constexpr int kW = 640, kH = 480;
constexpr uint8_t kGrey = 200;
constexpr uint32_t kSysLoadImage = 8, kSysGraphics = 10, kSysWait = 11, kSysSave = 4;
constexpr uint32_t kDarken = 11;

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> picture() {
  const std::vector<uint8_t> rgb(static_cast<size_t>(kW) * kH * 3, kGrey);
  return g24_write(0, 0, kW, kH, rgb, G24Packing::Runs);
}

std::vector<uint8_t> start_mes() {
  MesWriter w(mes_opcodes_of(kVmOpcodesB));
  w.sys(kSysLoadImage, {mes_p("SELV.G24")});
  // (0, 400)-(639, 479) at half on the destination surface (slot 0).
  w.sys(kSysGraphics, {mes_p(kDarken), mes_p(0), mes_p(400), mes_p(639), mes_p(479)});
  w.str(kDemoLine);
  w.sys(kSysWait, {});  // waits for a click
  w.sys(kSysSave, {mes_p(1), mes_p(1)});  // FLAG01, the whole image
  w.end();
  return w.finish();
}

std::vector<uint8_t> pack(std::vector<ArcPackEntry> entries) {
  std::vector<uint8_t> arc;
  // An empty archive is reported by the writer as a part it could not build.
  if (!arc_pack(ArcPackOptions{}, entries, &arc).empty()) arc.clear();
  return arc;
}

}  // namespace

Demo demo_selvarinth() {
  Demo d{"selvarinth", {}, {}, {}};
  d.input =
      "# kz3-host input of the selvarinth demo: waits for the first line,\n"
      "# keeps a capture of the darkened picture, then clicks so the game\n"
      "# saves and ends with status 0.\n"
      "waitline Hello, world.\n"
      "capture log/capture.png\n"
      "pointer 320 240 down 1\n"
      "wait 50\n"
      "pointer 320 240 up 1\n"
      "expect-exit 0\n";
  d.game_files.push_back(
      {"KZ3WIN.INI",
       bytes_of("[CONFIG]\r\nTITLE=Selvarinth\r\n[FILE]\r\nMES=MES.ARC\r\nPIC=BG.ARC\r\n")});
  const uint8_t end[1] = {0};
  d.game_files.push_back({"MES.ARC", pack({{"START.MES", lzss_pack_literal(start_mes())},
                                           {"DUMMY1.MES", lzss_pack_literal(end)},
                                           {"DUMMY2.MES", lzss_pack_literal(end)}})});
  d.game_files.push_back({"BG.ARC", pack({{"SELV.G24", picture()},
                                          {"DUMMY1.G24", demo_dummy_g24()},
                                          {"DUMMY2.G24", demo_dummy_g24()}})});
  return d;
}

}  // namespace kz3::tools
