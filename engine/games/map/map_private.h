// games/map/map_private.h: what the map module's files share: the data
// readers over VM memory, the mode's shapes, the diagnostic reports, the
// sprite moves and the operations each file implements.
#pragma once

#include <cstdint>

#include "games/map/map.h"

namespace kz3 {

// Catalogue kinds of the module's diagnostics.
enum class MapDiag : uint16_t {
  BitmapOverflow = 70, BitmapMissing = 71, PaletteMissing = 72,
  PaletteIncomplete = 73, PaletteLarge = 74, PathedWrongTile = 75,
  InvalidMoveDirection = 76, NoPlayer = 77, InvalidTarget = 78,
  TargetCollides = 79, PathingFailed = 80, TooManyTiles = 208,
  UnimplementedCommand = 210,
};

// A warning: the hook's answer (None lets the operation go on).
Error map_warn(MapState& s, MapDiag kind, std::initializer_list<uint32_t> values);
Error map_warn_text(MapState& s, MapDiag kind, std::string_view text);
// An error: the hook's code, FatalCallbackReturned when it answers None.
Error map_fail(MapState& s, MapDiag kind, std::initializer_list<uint32_t> values);

// A data block in VM memory: [base, end of the image).
struct MapData {
  const uint8_t* bytes = nullptr;
  uint64_t size = 0;
};
enum class MapPointer : uint8_t { Mpx, Ccd, Eve };
Result<MapData> map_data(const MapState& s, MapPointer p);
Result<uint8_t> map_read8(const MapData& d, uint64_t at);
Result<uint16_t> map_read16(const MapData& d, uint64_t at);

Error map_set_var16(MapState& s, uint32_t n, uint16_t v);

// Mode shapes.
inline uint32_t map_shift(const MapState& s) { return s.mode == 0 ? 2 : 4; }
inline uint8_t map_frame_mask(const MapState& s) { return s.mode == 0 ? 3 : 15; }
inline uint32_t map_dir_bits(const MapState& s, const MapSprite& sp) {
  return static_cast<uint32_t>(sp.direction) >> map_shift(s);
}
inline MapSprite* map_sprite(MapState& s, uint32_t n) {
  return n < s.sprite_count ? &s.sprites[n] : nullptr;
}

// Directions.
enum MapDir : uint32_t { kUp = 0, kDown = 1, kLeft = 2, kRight = 3 };

Error map_history_write(MapState& s, const MapSprite& sp);

// Whether a map cell is blocked; one outside the map counts as blocked.
Result<bool> map_cell_blocked(const MapState& s, uint64_t col, uint64_t row);
// Whether the engine's virtual button n is held.
Result<bool> map_held(MapState& s, uint32_t button);

// One move with collision; *moved tells moved or blocked.
Error map_try_move(MapState& s, MapSprite& sp, uint32_t d, bool animate, bool slide,
                   bool* moved);
Error map_move_diagonal(MapState& s, MapSprite& sp, uint32_t a, bool* moved);

// Operations of the sprite file.
Error map_exec_sprites(MapState& s, uint16_t* result);
Error map_tick(MapState& s);
Error map_tick_and_redraw(MapState& s);
Error map_move_sprite(MapState& s, uint32_t sprite, uint32_t d);
Error map_rewind_sprite_pos(MapState& s, uint32_t sprite, uint32_t k);
Error map_set_location_mode(MapState& s, uint32_t mode);
Error map_get_location(MapState& s);

// Operations of the path file.
Error map_path_sprite(MapState& s, uint32_t sprite, uint32_t tx, uint32_t ty);
Error map_path_step(MapState& s, MapSprite& sp);
Error map_path_finish(MapState& s);
Error map_get_pathing(MapState& s);
void map_lists_free(MapState& s);

// Operations of the drawing file.
Error map_load_tiles(MapState& s);
Error map_place_sprites(MapState& s);
Error map_draw_tiles(MapState& s);
Error map_load_palette(MapState& s, std::string_view name, uint32_t target);
Error map_load_bitmap(MapState& s, std::string_view name, uint32_t x, uint32_t row,
                      uint32_t target);

}  // namespace kz3
