// demo_brenn.h: the brenn demo (a dungeon view, a line, a click, a step
// forward, a save) and its parts, exposed for the tests.
#pragma once

#include <cstdint>
#include <vector>

#include "demo.h"

namespace kz3::tools {

Demo demo_brenn();
// DUNGEON.DAT: the 2 x 2 map, the palette and one wall-image slice.
std::vector<uint8_t> demo_brenn_dungeon();
// START.MES.
std::vector<uint8_t> demo_brenn_mes();

}  // namespace kz3::tools
