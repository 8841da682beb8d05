// demo_ostrel.h: the ostrel demo (two pictures blended under a mask of three
// bands, the volume levels read, a settings text stored, a line, a click
// and a save) and its script.
#pragma once

#include <cstdint>
#include <vector>

#include "demo.h"

namespace kz3::tools {

Demo demo_ostrel();
// START.MES in ostrel's opcode column, over its memory layout.
std::vector<uint8_t> demo_ostrel_mes();

}  // namespace kz3::tools
