// demo_classic.h: the classic demo: a game folder holding one container of
// every layout the classic data set recognises, a hashed system archive and
// a volume stream, with STARTUP calling GO.MES (on a FAT12 image, inside an
// "mdataX" data file), which prints the full-width letters of "GO" in the
// demo's own bitmap font and waits for a confirm.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "demo.h"

namespace kz3::tools {

Demo demo_classic();
// A script in the statement dialect that prints `text` in single bytes and
// waits for a confirm.
std::vector<uint8_t> demo_classic_script(std::string_view text);
// GO.MES: prints the full-width "GO", waits for a confirm and ends.
std::vector<uint8_t> demo_classic_go_mes();

// The classic-statement demo, played under the profile classic-x68000: a
// folder of "KZ3.X" and START.MES, which fills a block in the text's
// background colour, prints "Hello", waits for a confirm and saves FLAG3.
Demo demo_classic_statement();
std::vector<uint8_t> demo_classic_statement_mes();

// The opcode-loop demo (demo_classic_opcode.cpp): SYSTEM.MLL and START.MES,
// which fills a box in colour 2, prints "Hello", waits for a confirm and
// saves flag block 1.
Demo demo_classic_opcode();
std::vector<uint8_t> demo_classic_opcode_mes();

}  // namespace kz3::tools
