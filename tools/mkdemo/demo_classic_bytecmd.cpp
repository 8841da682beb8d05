// demo_classic_bytecmd.cpp: the byte-command dialect's demo: a folder with
// "KZ.EXE", which makes the classic launch choose that dialect, and a
// START.MES that sets flag 3 to 5, inverts a band of the screen, prints
// "Hello", waits for a confirm, saves flag block 2 and ends.
#include "demo.h"

namespace kz3::tools {

std::vector<uint8_t> demo_classic_bytecmd_mes() {
  return {
      0x99, 0x14, 0x2C, 0x16,                                      // flag 3 = 5
      0xB5, 0x12, 0x2C, 0x10, 0x0A, 0x2C, 0x10, 0x32, 0x2C, 0x10,  // XOR 15 over columns
      0x14, 0x2C, 0x10, 0x4A,                                      // 10-20, lines 50-74
      0x22, 'H', 'e', 'l', 'l', 'o', 0x22,                         // "Hello"
      0xA6,                                                        // wait for a confirm
      0xB4, 0x12, 0x2C, 0x13,                                      // save flag block 2
      0x7D,                                                        // end
  };
}

Demo demo_classic_bytecmd() {
  Demo d{"classic-bytecmd", {}, {}, {}};
  d.input =
      "# kz3-host input of the classic-bytecmd demo: START.MES inverts a band\n"
      "# of the screen, prints \"Hello\" and waits for a confirm; the click\n"
      "# ends the wait, the script saves FLAG2 and the game ends.\n"
      "waitline Hello\n"
      "capture log/capture.png\n"
      "pointer 320 200 down 1\n"
      "wait 50\n"
      "pointer 320 200 up 1\n"
      "expect-exit 0\n";
  d.game_files = {
      {"KZ.EXE", std::vector<uint8_t>(16, 0x4D)},
      {"START.MES", demo_classic_bytecmd_mes()},
  };
  return d;
}

}  // namespace kz3::tools
