// runtimes/brenn95/brenn95_map.h: the brenn95 runtime's dungeon map: the
// map state of the bound image, the context its drawing and steps run in,
// the view's segments, and the step actions of a walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/alloc.h"
#include "core/error.h"
#include "runtimes/brenn95/brenn95_assets.h"
#include "runtimes/brenn95/brenn95_interp.h"
#include "runtimes/brenn95/brenn95_raster.h"
#include "runtimes/brenn95/brenn95_sizes.h"

namespace kz3 {

struct Brenn95Runtime;

// --- Dungeon map ------------------------------------------------------------------------

struct Brenn95MapState {
  std::span<const uint8_t> cells;
  std::span<uint8_t> visited;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t direction = 0;  // 0 +x, 1 -y, 2 -x, 3 +y
  uint16_t wall = 0;
  uint16_t event = 0;
  uint16_t viewport_x = 0;
  uint16_t viewport_y = 0;
  uint16_t delay = 0;
  uint16_t projection[15] = {};
  uint8_t view[32] = {};
};

inline constexpr size_t kBrenn95MapCanvas = 84480;  // 352 x 240
struct Brenn95MapContext {
  std::span<uint8_t> guest;
  Brenn95Raster* display = nullptr;
  Brenn95Runtime* runtime = nullptr;
  // The host operations (context: the runtime).
  Brenn95AssetResult (*load_asset)(Brenn95Runtime& r, std::string_view search_path,
                                   std::string_view name) = nullptr;
  Result<std::span<uint8_t>> (*bank_slice)(Brenn95Runtime& r, uint64_t n) = nullptr;
  void (*clear_keys)(Brenn95Runtime& r) = nullptr;
  uint32_t (*read_key)(Brenn95Runtime& r) = nullptr;
  Error (*post_key)(Brenn95Runtime& r, uint32_t code) = nullptr;
  bool (*left_button_held)(Brenn95Runtime& r) = nullptr;
  Result<Brenn95Point> (*pointer_position)(Brenn95Runtime& r) = nullptr;
  Result<bool> (*virtual_key_held)(Brenn95Runtime& r, uint32_t code) = nullptr;
  Error (*wait)(Brenn95Runtime& r, uint32_t ms) = nullptr;
  Brenn95MapState state{};
  OwnedBytes assets[5];  // 0 the map image, 1-3 the wall images
  char names[5][kBrenn95NameField] = {};  // 0 map, 1-3 walls, 4 palette
  uint8_t palette[kBrenn95PaletteBytes] = {};
  std::span<const uint8_t> walls[3];
  uint8_t canvas[kBrenn95MapCanvas] = {};
  uint8_t bound = 0;
};

// A segment of the dungeon view: pieces laid left to right from (column x
// 16, row x 2); a piece byte of 255 ends the list, bit 7 mirrors a piece.
struct Brenn95MapSegment {
  uint16_t column = 0;
  uint16_t row = 0;
  uint8_t pieces[7] = {255, 255, 255, 255, 255, 255, 255};
};

// The map image's fit: ShortBrennMap, InvalidBrennMapSize,
// ShortBrennMapVisited, InvalidBrennMapPosition; nothing stored on failure.
Error brenn95_map_bind(Brenn95MapState& s, std::span<const uint8_t> image,
                       std::span<uint8_t> visited, uint16_t viewport_x, uint16_t viewport_y);
// The event and wall words, the projection and the view bytes of the
// player's cell and facing.
Error brenn95_map_compute_view(Brenn95MapState& s);
// Draws frame mode 0-4 of the view, stages it in slot 15 and copies it
// onto slot 0 at the viewport.
Error brenn95_map_draw_view(Brenn95MapContext& m, const Brenn95MapState& s, uint32_t mode);
// Draws one segment onto the map context's canvas from its wall images.
Error brenn95_sprite_compose(Brenn95MapContext& m, const Brenn95MapSegment& segment,
                             uint32_t style);
// The h rows of w bytes at `src` (one after another) written back to front
// into rows `stride` bytes apart at `dst` (the first byte of each lands
// last): a mirrored piece of the view. The plain form and the vector forms
// the view picks at run time give the same bytes.
void brenn95_reverse_rows(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst,
                          uint64_t stride);
void brenn95_reverse_rows_plain(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst,
                                uint64_t stride);
#if defined(__x86_64__) || defined(__i386__)
void brenn95_reverse_rows_ssse3(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst,
                                uint64_t stride);
void brenn95_reverse_rows_avx2(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst,
                               uint64_t stride);
#endif
// The map palette onto the display, uploaded and presented.
Error brenn95_map_show_palette(Brenn95MapContext& m);

// What the step actions of the map run through.
struct Brenn95MapSteps {
  Brenn95MapContext* map = nullptr;
  Error (*show_palette)(Brenn95MapContext& m) = nullptr;
  Error (*draw_view)(Brenn95MapContext& m, const Brenn95MapState& s, uint32_t mode) = nullptr;
  Result<uint32_t> (*read_command)(Brenn95MapContext& m) = nullptr;
  Error (*wait)(Brenn95MapContext& m, uint32_t ms) = nullptr;
};
Brenn95MapSteps brenn95_map_steps(Brenn95MapContext& m);
// Moves one cell forward or back; answers the result word.
Result<uint16_t> brenn95_map_move(const Brenn95MapSteps& ops, bool forward);
// Step action 0 forward, 1 back, 2 turn left, 3 turn right (others 0xFFFF).
Result<uint16_t> brenn95_map_step(const Brenn95MapSteps& ops, uint32_t action);
// One player command from the pointer and the held keys (0: none).
Result<uint32_t> brenn95_map_read_command(Brenn95MapContext& m);
Error brenn95_map_wait(Brenn95MapContext& m, uint32_t ms);

}  // namespace kz3
