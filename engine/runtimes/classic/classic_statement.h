// runtimes/classic/classic_statement.h: the statement dialect's own
// operations: the ten animated display layers that step before every
// statement and on every waiting frame, and the page wait.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "runtimes/classic/classic_graphics.h"

namespace kz3 {

// --- Display layers ------------------------------------------------------------------------

using ClassicLayers = std::span<ClassicLayer, kClassicLayers>;

// The frame area of an animation table: its script count N, the bytes D
// between the offset table and the first script, and the frame record size
// E that D implies (10 or 33).
struct ClassicLayerTable {
  uint16_t base = 0;
  uint8_t count = 0;
  uint32_t frame_area = 0;
  uint32_t record = 33;
};
ClassicLayerTable classic_layer_table(const ClassicMemory& m, uint16_t base);

// One step of layer n (0..9), and one step of every layer in order.
void classic_layer_update(ClassicLayers layers, ClassicMemory& m, ClassicPlanes& p, uint32_t n);
void classic_redraw_layers(ClassicLayers layers, ClassicMemory& m, ClassicPlanes& p);

// The layer command of the scripts: 0 load animation a, 1 start, 2 stop at
// the next end marker, 3 stop now, 4 play to the end now, 5 set the
// animation number to `value`, 6 every running layer stops at its end, 7
// all layers off. Other commands, and an index above 9 for 0 to 5, do
// nothing.
void classic_layer_command(ClassicLayers layers, ClassicMemory& m, ClassicPlanes& p,
                           uint32_t command, uint32_t index, uint16_t a, uint16_t value);

// The steps command 4 takes at most before it gives up on a layer.
inline constexpr uint32_t kClassicLayerPlaySteps = 4096;

// The address of the palette words of system variable 31 under the
// memory's layout, and the 16 words there.
uint16_t classic_mode_palette_address(const ClassicMemory& m);
std::array<uint16_t, 16> classic_get_mode_palette(const ClassicMemory& m);

// --- Waiting ---------------------------------------------------------------------------------

// The state's ten layers.
inline ClassicLayers classic_statement_layers(StatementDialectState& s) {
  return ClassicLayers(s.layers, kClassicLayers);
}

// The page wait: publishes the text line, presents, then steps the layers
// and waits a frame at a time until confirm (reported, latched, or the
// control key held). With a frame limit, reaching it ends the wait with
// stop reason 1. Hook errors pass through.
Error classic_text_flush_redraw(StatementDialectState& s);

}  // namespace kz3
