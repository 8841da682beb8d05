// demo_vexa.cpp: the vexa demo: loose files in the game folder (the start
// script in the game's opcode column and memory layout, an 8-bit picture)
// and KZ3WIN.INI with the game's title. The script shows the picture,
// uploads its palette, fills a rectangle in background colour 2, says its
// line, waits for a click, sets flag bytes 10..19 to 1..10, reads the text
// colour pair (3, 2) back as 0x32 into var32[18], saves FLAG01 whole and
// flag bytes 10..19 into FLAG03, and ends.
#include "demo_vexa.h"

#include <string>

#include "demo_script.h"
#include "media.h"
#include "rows/game_descriptor.h"
#include "vm/vm.h"

namespace kz3::tools {
namespace {

constexpr const char* kTitle = "VE-XA - The Girl Who Keeps the Lantern at the Far Shore";
constexpr int kW = 640, kH = 400;

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::string input() {
  return std::string(
             "# kz3-host input of the vexa demo: waits for the line, keeps a capture,\n"
             "# then clicks so the game sets its flags, saves and ends with status 0.\n"
             "waitline ") +
         kDemoLine +
         "\n"
         "capture log/capture.png\n"
         "pointer 320 240 down 1\n"
         "wait 50\n"
         "pointer 320 240 up 1\n"
         "expect-exit 0\n";
}

}  // namespace

std::vector<uint8_t> demo_vexa_picture() {
  std::vector<uint8_t> palette(1024, 0);
  auto entry = [&](size_t n, uint8_t r, uint8_t g, uint8_t b) {
    palette[4 * n] = b;
    palette[4 * n + 1] = g;
    palette[4 * n + 2] = r;
  };
  entry(1, 32, 64, 128);
  entry(2, 200, 40, 40);
  const std::vector<uint8_t> indices(size_t(kW) * kH, 1);
  return gp8_write(0, 0, kW, kH, palette, indices);
}

std::vector<uint8_t> demo_vexa_mes() {
  const GameDescriptor* d = game_descriptor(GameId::Vexa);
  MesWriter w(mes_opcodes_of(d && d->opcodes ? *d->opcodes : kVmOpcodesC));
  // The picture into slot 0; its palette reaches the VM palette under the
  // palette-load flag, which the game's start-up sets, and System 9 [0]
  // makes the VM palette the display palette.
  w.sys(8, {mes_p("BG.GP8")});
  w.sys(9, {mes_p(0)});
  w.sys(23, {mes_p(0)});  // slot 0 is the screen: its palette goes up
  w.sys(12, {mes_p(0x20)});      // background colour 2
  w.sys(10, {mes_p(2), mes_p(60), mes_p(360), mes_p(67), mes_p(391)});  // x 480..543
  w.str(kDemoLine);
  w.sys(11, {mes_p(0)});  // input wait: the line reaches the host
  for (uint16_t n = 0; n < 10; ++n) w.set_flag(uint16_t(10 + n), mes_num(n + 1u));
  w.sys(12, {mes_p(0x32)});  // the text colour pair (3, 2)
  w.util(1, {});             // ... read back into var32[18]
  w.sys(4, {mes_p(1), mes_p(1)});                              // FLAG01, whole
  w.sys(4, {mes_p(8), mes_p(3), mes_p(10), mes_p(19)});        // FLAG03, flags 10..19
  w.end();
  return w.finish();
}

Demo demo_vexa() {
  Demo d{"vexa", input(), {}, {}};
  d.game_files.push_back({"KZ3WIN.INI", bytes_of(std::string("[CONFIG]\r\nTITLE=") + kTitle +
                                                 "\r\n")});
  d.game_files.push_back({"START.MES", demo_vexa_mes()});
  d.game_files.push_back({"BG.GP8", demo_vexa_picture()});
  return d;
}

}  // namespace kz3::tools
