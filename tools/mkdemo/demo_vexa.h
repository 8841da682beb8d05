// demo_vexa.h: the vexa demo (an 8-bit picture, a filled rectangle in the
// background colour, a line, a click, ten flag bytes, the text colour pair
// read back, a whole save and a byte-range save) and its parts.
#pragma once

#include <cstdint>
#include <vector>

#include "demo.h"

namespace kz3::tools {

Demo demo_vexa();
// BG.GP8: 640 x 400, palette entry 1 (32, 64, 128) and 2 (200, 40, 40),
// every pixel index 1.
std::vector<uint8_t> demo_vexa_picture();
// START.MES in vexa's opcode column.
std::vector<uint8_t> demo_vexa_mes();

}  // namespace kz3::tools
