// demo_tavernoki.h: the tavernoki demo (a map, a line, one battle won by
// an attack, a save) and its parts.
#pragma once

#include <cstdint>
#include <vector>

#include "demo.h"

namespace kz3::tools {

Demo demo_tavernoki();
// KZ3WIN.EXE: a PE image whose one section holds the map module's data.
std::vector<uint8_t> demo_tavernoki_exe();
// BATTLE.DAT: the map, the unit types, the terrain rules and room for the
// combat report and the events.
std::vector<uint8_t> demo_tavernoki_battle();
// START.MES in tavernoki's opcode column.
std::vector<uint8_t> demo_tavernoki_mes();

}  // namespace kz3::tools
