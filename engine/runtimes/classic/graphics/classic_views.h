// runtimes/classic/graphics/classic_views.h: the records the statement dialect's views
// keep in its state: the map view shared by the dungeon view, the tile map
// and the map statement, the grid cursor of the tactical map view, and the
// ten display layers. Plain data; the machine holds them inline.
#pragma once

#include <cstdint>

namespace kz3 {

// The tile map's cells: at most 40 columns by 25 rows, each the map tile
// word and three character slots (character tile number + 1, 0 = empty).
inline constexpr uint32_t kClassicMapColumns = 40;
inline constexpr uint32_t kClassicMapRows = 25;
inline constexpr uint32_t kClassicMapCells = kClassicMapColumns * kClassicMapRows;
struct ClassicMapCell {
  uint16_t tile = 0;
  uint16_t slots[3] = {};
  bool operator==(const ClassicMapCell&) const = default;
};

// One of the leader's previous positions, newest first.
struct ClassicTrailEntry {
  uint16_t x = 0;
  uint16_t y = 0;
  uint8_t facing = 0;
};

// The map view record. Its start values are the template the state is set
// up with.
struct ClassicMapView {
  uint64_t bank = 1;       // 8 and above: bank 0 when drawing and stepping
  int32_t view_width = 0;  // pixels
  int32_t view_height = 0;
  uint16_t map_address = 0;
  uint16_t view_left = 18;  // columns
  uint16_t view_top = 40;   // pixels
  uint16_t map_width = 0;   // cells
  uint16_t map_height = 0;
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t facing = 0;  // 0..3
  uint16_t option = 0;
  uint8_t active = 0;
  uint8_t orientation = 0;  // 1: facing 0 is west
  uint8_t last_input = 0;
  uint8_t repeat = 0;
  ClassicMapCell cells[kClassicMapCells] = {};
  ClassicMapCell drawn[kClassicMapCells] = {};
  ClassicTrailEntry trail[10] = {};
  int16_t last_hit = -1;
  int16_t last_hover = -1;
  int16_t last_extra = -1;
};

// The grid cursor of the alternate-numbering statements, which the
// tactical map view draws.
struct ClassicGridCursor {
  uint64_t bank = 0;  // 8 and above: bank 0
  uint16_t table = 0;        // the cell table
  uint16_t entry_table = 0;  // the unit table
  uint16_t columns = 0;
  uint16_t rows = 0;
  uint16_t cursor_column = 0;
  uint16_t cursor_row = 0;
  uint16_t first_column = 0;  // the map cell shown at the top left
  uint16_t first_row = 0;
  uint8_t active = 0;
  uint8_t last_direction = 0;
  uint8_t repeat = 0;
};

// One display layer; all zero is off.
struct ClassicLayer {
  uint16_t start = 0;
  uint16_t position = 0;
  uint16_t loop_start[2] = {};
  uint16_t animation = 0;
  uint8_t state = 0;  // 0 off, 1 stop at the next end marker, 255 running
  uint8_t wait = 0;
  uint8_t loop_count[2] = {};
};
inline constexpr uint32_t kClassicLayers = 10;

}  // namespace kz3
