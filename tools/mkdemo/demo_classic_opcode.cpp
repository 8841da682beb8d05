// demo_classic_opcode.cpp: the classic opcode-loop demo's game folder, a DOS
// edition marked by SYSTEM.MLL. START.MES fills (80, 100)-(167, 149) with
// colour 2, prints "Hello", waits for a confirm, saves flag block 1 and ends.
#include "demo_classic.h"

namespace kz3::tools {

std::vector<uint8_t> demo_classic_opcode_mes() {
  std::vector<uint8_t> s = {0x10, 0x00};
  s.resize(16, 0);  // the dictionary, unused
  const uint8_t code[] = {
      0x5B, 0x01, 0x0A, 0x00, 0x01, 0x64, 0x00, 0x01, 0x14, 0x00,  // fill columns 10..20,
      0x01, 0x95, 0x00, 0x01, 0x02, 0x00, 0x00,                    // lines 100..149, colour 2
      0x4A, 0x02, 'H',  'e',  'l',  'l',  'o',  0x00,              // "Hello"
      0x66,                                                        // wait for a confirm
      0x74, 0x01, 0x01, 0x00, 0x00,                                // save flag block 1
      0x00};
  s.insert(s.end(), std::begin(code), std::end(code));
  return s;
}

Demo demo_classic_opcode() {
  Demo d{"classic-opcode", {}, {}, {}};
  d.input =
      "# kz3-host input of the classic opcode-loop demo: START.MES fills a red\n"
      "# box, prints \"Hello\" and waits for a confirm; the click ends the wait,\n"
      "# the game saves FLAG1 and ends.\n"
      "waitline Hello\n"
      "capture log/capture.png\n"
      "pointer 320 200 down 1\n"
      "wait 50\n"
      "pointer 320 200 up 1\n"
      "expect-exit 0\n";
  d.game_files = {
      {"SYSTEM.MLL", std::vector<uint8_t>(16, 0x4D)},
      {"START.MES", demo_classic_opcode_mes()},
  };
  return d;
}

}  // namespace kz3::tools
