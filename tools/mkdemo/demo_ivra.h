// demo_ivra.h: the ivra demo (a flag, a solid picture saved as a save slot's
// thumbnail, a line, a click, a save) and its parts, exposed for the tests.
#pragma once

#include <cstdint>
#include <vector>

#include "demo.h"

namespace kz3::tools {

Demo demo_ivra();
// KZ3WIN.EXE: the pictures, cursors and settings-screen resources.
std::vector<uint8_t> demo_ivra_exe();
// START.MES.
std::vector<uint8_t> demo_ivra_mes();

}  // namespace kz3::tools
