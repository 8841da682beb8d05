// games/map/map.h: the walking-map module several games share: the map state
// one engine holds, the hooks set-up fills, and map_call, the one entry the
// games' map slots reach it through by operation number. Map data lives in VM
// memory behind the system pointers `mpx_offset`, `ccd_offset`, `eve_offset`;
// results go back into 16-bit script variables or onto surface slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/alloc.h"
#include "core/diag_game.h"
#include "core/error.h"
#include "gfx/engine_command.h"
#include "gfx/gfx.h"
#include "vm/memory.h"
#include "vm/params.h"
#include "vm/services.h"

namespace kz3 {

// Sizes of the grids and bitmaps the state carries.
inline constexpr uint32_t kMapMaxCells = 11655;
inline constexpr uint32_t kMapGridWidth = 640;
inline constexpr uint32_t kMapGridHeight = 480;
inline constexpr uint32_t kMapBitmapAWidth = 1280;
inline constexpr uint32_t kMapBitmapAHeight = 960;
inline constexpr uint32_t kMapBitmapBWidth = 640;
inline constexpr uint32_t kMapBitmapBHeight = 192;
inline constexpr uint32_t kMapBitmapASize = kMapBitmapAWidth * kMapBitmapAHeight;
inline constexpr uint32_t kMapBitmapBSize = kMapBitmapBWidth * kMapBitmapBHeight;
inline constexpr uint32_t kMapHistorySize = 32;

// Bounds that no real map comes near; both are on from set-up.
inline constexpr uint64_t kMapMovementWorkLimit = 64;     // tries per top-level move
inline constexpr uint64_t kMapPathWorkLimit = 1000000;    // heap pops per search

// Sprite flag bits.
inline constexpr uint8_t kMapSpriteVisible = 0x01;
inline constexpr uint8_t kMapSpriteAbove = 0x04;
inline constexpr uint8_t kMapSpriteCollides = 0x10;
inline constexpr uint8_t kMapSpriteCamera = 0x20;
inline constexpr uint8_t kMapSpritePlayer = 0x40;

// The cells, view cells and path nodes have no initializers: the state's
// large arrays start zero from the allocator and are written before read.
struct MapCell {
  int16_t lower;
  int16_t upper;
  uint8_t blocked;
};

struct MapSprite {
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t script_ptr = 0;  // ccd offset of the next script byte
  uint8_t flags = 0;
  uint8_t graphic = 0;
  uint8_t width = 0;
  uint8_t height = 0;
  uint8_t direction = 0;  // direction bits above the frame bits
  uint8_t script_index = 0;
  uint8_t command = 0;
  uint8_t repetitions = 0;  // 255: forever
};

struct ViewCell {
  int16_t lower;
  int16_t upper;
  int16_t sprite1;
  int16_t sprite2;
  uint8_t upper_from_b;
};

// A node of the path search. A node whose stamp is not the search's reads as
// reset (parent none, cost 0xFFFF, estimate 0x7FFF, not open), so a search
// does not clear the whole grid first.
struct PathNode {
  uint32_t parent;
  uint32_t stamp;
  uint16_t cost;
  uint16_t estimate;
  uint8_t not_open;
};

struct MapHistoryEntry {
  int32_t x = 0;
  int32_t y = 0;
  uint8_t direction = 0;
};

// A growable list of cell positions (x low, y high), through the allocator.
struct MapCellList {
  uint32_t* data = nullptr;
  uint64_t length = 0;
  uint64_t capacity = 0;
};

struct MapWorkLimit {
  uint64_t count = 0;
  uint8_t enabled = 0;
};

struct MapPathRecord {
  uint64_t generation = 0;
  uint32_t sprite = 0;
  uint8_t valid = 0;
  uint8_t saved_flags = 0;
  uint8_t saved_command = 0;
  uint8_t saved_repetitions = 0;
  uint32_t remaining = 0;
  uint16_t target_x = 0;
  uint16_t target_y = 0;
  uint8_t pending = 0;
};

// The engine's named-file load: a data file by name (found 0: none) and its
// release.
struct MapFileHooks {
  void* ctx = nullptr;
  Error (*load)(void* ctx, std::string_view name, LoadedFile* out) = nullptr;
  Error (*release)(void* ctx, LoadedFile& f) = nullptr;
};

// The game's facts the module reads, copied from its descriptor row.
struct MapGameFacts {
  // Holding the action button aborts a walked path while this byte of VM
  // memory is nonzero (the flag area's byte 4,067 for the game that has it).
  uint8_t path_action_abort = 0;
  uint64_t path_abort_byte = 0;
  uint8_t draw_unpaced = 0;  // draw_tiles never waits
};

struct MapState {
  Allocator allocator{};
  GameDiagHook diag{};
  const uint8_t* no_wallslide = nullptr;  // nonzero: no wall slide
  SurfaceServiceTableA surfaces{};
  MapWorkLimit path_limit{};
  MapWorkLimit move_limit{};
  uint64_t move_work = 0;
  EngineServiceTable* services = nullptr;  // input, pointer, clock, delay
  VmMemory* memory = nullptr;
  MapFileHooks files{};
  MapGameFacts facts{};

  MapSprite* sprites = nullptr;
  uint32_t sprite_count = 0;
  uint32_t sprite_capacity = 0;
  uint64_t sprite_generation = 0;

  MapCellList open{};
  MapCellList path{};
  MapPathRecord path_state{};
  uint32_t path_stamp = 0;

  uint32_t last_draw = 0;
  uint32_t mode = 0;
  uint32_t view_x = 0, view_y = 0, view_w = 0, view_h = 0;
  uint32_t map_w = 0, map_h = 0;
  uint32_t anchor_x = 0, anchor_y = 0;
  uint32_t location_mode = 0;
  MapHistoryEntry history[kMapHistorySize] = {};
  uint32_t history_index = 0;
  uint16_t last_location = 0xFFFF;
  uint8_t location_changed = 0;

  ViewCell view[kMapGridHeight][kMapGridWidth];
  MapCell cells[kMapMaxCells];
  PathNode nodes[kMapGridHeight][kMapGridWidth];
  uint8_t bitmap_a[kMapBitmapASize];
  uint8_t bitmap_b[kMapBitmapBSize];
  uint8_t palette_a[256][4];
  uint8_t palette_b[256][4];
};

// A zeroed state from the allocator (its large arrays are backed only where
// touched), with mode 0, the limits on and nothing loaded; null when the
// memory is not there. Free it with map_state_destroy.
MapState* map_state_create(Allocator a);
void map_state_destroy(MapState* s);

// The operations, by the map function numbers of the games' map slots.
enum class MapOp : uint32_t {
  LoadTilemap = 0, LoadSprite = 1, LoadTiles = 2, LoadSpriteScripts = 4,
  SetSpriteScript = 5, PlaceSprites = 6, SetSpriteState = 7, TickAndRedraw = 8,
  Tick = 9, DrawTiles = 10, DrawTiles2 = 11, SetLocationMode = 12, GetLocation = 13,
  MoveSprite = 14, PathSprite = 15, CancelSpritePathing = 16, GetPathing = 17,
  RewindSpritePos = 20, SetSpriteDirection = 22, LoadPalette = 24, LoadBitmap = 25,
};
inline constexpr uint32_t kMapOpSlots = 26;

// An operation's parameters, decoded by the game's slot: the numbers in the
// order of the operation, and the file name of load_palette and load_bitmap
// (which take the name first and then their numbers).
struct MapArgs {
  uint32_t n[3] = {};
  std::string_view name;
};

// What a slot reads for operation n: how many numbers, and whether a name
// string comes first. `known` is 0 for the numbers without an operation.
struct MapOpShape {
  uint8_t known = 0;
  uint8_t numbers = 0;
  uint8_t name_first = 0;
};
MapOpShape map_op_shape(uint32_t n);
// "load_tilemap", ...; empty for 3, 18, 19, 21, 23 and above 25.
std::string_view map_op_name(uint32_t n);

// Runs operation n. A number without an operation answers
// InvalidDriverSlot; the game's slot reports those itself.
Error map_call(MapState& s, uint32_t n, const MapArgs& args);

}  // namespace kz3
