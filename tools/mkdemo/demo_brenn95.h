// demo_brenn95.h: the brenn95 demo (the native assembly runtime): a picture
// of two colour bands shown with its palette, a line of text, a click, a
// step in a small dungeon, a native save into FLAG1, and its parts, exposed
// for the tests.
#pragma once

#include <cstdint>
#include <vector>

#include "demo.h"

namespace kz3::tools {

Demo demo_brenn95();
// CG/PIC.BMP: an 8-bit 160 x 80 picture at (80, 40), three colours, the
// left half colour 1 (red), the right half colour 2 (blue).
std::vector<uint8_t> demo_brenn95_picture();
// CG/SE.WAV: 8-bit mono PCM at 11,025 Hz, a 0.5 s square wave (half
// period 25 samples).
std::vector<uint8_t> demo_brenn95_sound();
// MES/START.MES.
std::vector<uint8_t> demo_brenn95_mes();
// CG/MAP.DAT (2 x 2), CG/WALL.DAT (pieces 0-36 colour 1, 37-44 colour 2)
// and CG/PAL.DAT (entry 1 red, entry 2 green) of the demo's dungeon.
std::vector<uint8_t> demo_brenn95_map();
std::vector<uint8_t> demo_brenn95_walls();
std::vector<uint8_t> demo_brenn95_map_palette();
// A made-up KZ3WIN.EXE whose only cursor group is 202.
std::vector<uint8_t> demo_brenn95_exe();

}  // namespace kz3::tools
