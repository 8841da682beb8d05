// games/tavernoki/tavernoki_private.h: what the tavernoki module's files share: the
// early-return helpers, the guarded host services of the map and small
// readers of the executable's data.
#pragma once

#include <cstring>

#include "games/tavernoki/tavernoki_map.h"

namespace kz3::tk {

inline bool on_map(uint32_t cell) { return cell < kTkCells; }
inline uint16_t cell_of(uint32_t column, uint32_t row) {
  return static_cast<uint16_t>(row * kTkColumns + column);
}

// The four neighbours in a named order ("udlr" letters).
inline uint16_t neighbour(const TavernokiCell& c, char dir) {
  switch (dir) {
    case 'u': return c.up;
    case 'd': return c.down;
    case 'l': return c.left;
    default: return c.right;
  }
}

// Guarded services: unbound services answer MissingTavernokiOriginalServices.
Error draw(const TavernokiMapServices& s, const TavernokiDrawCommand& c);
Error fill(const TavernokiMapServices& s, int32_t x, int32_t y, int32_t w, int32_t h,
           uint8_t colour);
Error present(const TavernokiMapServices& s);
Error glyph(const TavernokiMapServices& s, int32_t x, int32_t y, uint16_t ch, uint8_t bg,
            uint8_t fg);
Error frame(const TavernokiMapServices& s);
// One frame of a loop that waits for the player, paced to the frame period.
Error wait_frame(const TavernokiMapServices& s);
Result<uint8_t> button(const TavernokiMapServices& s, uint32_t n);
Result<std::span<const uint8_t>> exe_read(const TavernokiMapServices& s, uint32_t address,
                                          uint64_t count);
Result<uint32_t> exe_u32(const TavernokiMapServices& s, uint32_t address);
Error run_entry(TavernokiMap& m, const TavernokiMapServices& s, uint32_t entry);
// var16[n] of the script.
Error write_var16(const TavernokiMapServices& s, uint32_t n, uint16_t v);

// The unit on a cell and its type, InvalidTavernokiUnit past 63.
Result<const TavernokiUnitType*> unit_type_of(const TavernokiMap& m, uint32_t unit);

// The prompt: fill (167, 1, 185, 37), clear the box, colour 7, the
// 128-byte text at `address`, present.
Error prompt(TavernokiMap& m, const TavernokiMapServices& s, uint32_t address);
// The 128-byte message text at `address` into the box.
Error message_at(TavernokiMap& m, const TavernokiMapServices& s, uint32_t address);
// Erases the drawn cursor (redraws its cell).
Error erase_cursor(TavernokiMap& m, const TavernokiMapServices& s);
// Draws the cursor at the cursor cell when visible and not drawn.
Error show_cursor(TavernokiMap& m, const TavernokiMapServices& s);
// The box's prompt at `address` (colour 7), then the cursor loop with the
// cursor shown and erased after it: the click.
Result<int32_t> ask_cell(TavernokiMap& m, const TavernokiMapServices& s, uint32_t address);
// display flags &= 4 on every cell.
void clear_shading(TavernokiMap& m);

}  // namespace kz3::tk
