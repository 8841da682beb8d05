// runtime/trace_snapshot.h: the record of the campaign trace's snapshot
// line, which the engine fills and a game module's snapshot member
// completes with the objects of its own game (the trace writer in debug/
// serialises it). Every pointer member is null for a game without that
// object; a module points the ones of its game at the record's own storage.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kz3 {

struct SnapshotPoint {
  uint16_t x = 0;
  uint16_t y = 0;
};
// The map module's size, location and player sprite (x, y and frame absent
// without one).
struct SnapshotMap {
  uint32_t cols = 0, rows = 0;
  std::optional<uint16_t> x, y;
  std::optional<uint8_t> frame;
  uint16_t location = 0;
};
struct SnapshotDungeon {
  uint32_t width = 0, height = 0, x = 0, y = 0, direction = 0;
};

inline constexpr uint32_t kSnapshotFlagCells = 4096;
inline constexpr uint32_t kSnapshotHitboxes = 2048;
inline constexpr uint32_t kSnapshotAnimSlots = 400;

struct SnapshotMenuUi {
  uint16_t x_tiles = 0, center_y = 0, width_tiles = 0, top_y = 0, saved_page = 0;
  uint32_t selection = 0;
};
// The 27 fixed 16-bit variables of pallowen's record, in key order.
inline constexpr uint16_t kSnapshotPallowenVars[27] = {
    100, 101, 102, 103, 104, 200, 201, 209, 210, 211, 212, 213, 214, 215,
    216, 217, 218, 219, 220, 221, 222, 223, 224, 225, 226, 227, 228};
struct SnapshotPallowen {
  uint16_t values[27] = {};
};
struct SnapshotMapAvailability {
  uint16_t heap_base = 0;
  uint8_t pointer_variable = 0;
  uint16_t pointer_value = 0;
  uint16_t bytes[7] = {};
};
struct SnapshotIvra {
  bool native_ui_active = false;
  std::string_view native_ui_kind;  // empty: null
  bool topbar_active = false;
  uint16_t topbar_column = 0;
  uint16_t system_flags = 0;
  bool movie_loaded = false;
  std::optional<uint32_t> cursor_a6_offset;
  std::optional<SnapshotMapAvailability> map_availability;
};
struct SnapshotTavernokiUnit {
  uint8_t acted = 0, x = 0, y = 0, health = 0, kind = 0;
  uint16_t experience = 0;
};
struct SnapshotTavernokiParameter {
  uint16_t costs[16] = {};
  uint8_t movement = 0, flags = 0, attack = 0, defense = 0, range = 0;
};
struct SnapshotTavernokiTerrain {
  uint16_t ground = 0, air = 0, flags = 0;
};
struct SnapshotTavernokiTile {
  uint8_t terrain = 0, variant = 0, display = 0, unit = 0, passable = 0, side = 0, x = 0, y = 0,
          mine = 0, flags = 0, attack_distance = 0, distance = 0;
  uint16_t neighbors[4] = {};
};
struct SnapshotTavernoki {
  std::string_view compatibility;
  std::string_view phase;
  bool waiting_input = false;
  bool has_heap = false;
  uint16_t heap_base = 0;
  uint16_t heap_words[112] = {};
  uint16_t side = 0;
  int32_t turns = 0, initial_turns = 0;
  uint32_t friendly_count = 0, enemy_count = 0;
  int32_t actions_left = 0;
  int16_t cursor_x = 0, cursor_y = 0;
  uint16_t caption_choice = 0;
  int16_t caption_x = 0, caption_y = 0;
  uint16_t selected_source = 0, selected_destination = 0, selected_enemy = 0;
  uint16_t own_base = 0, enemy_base = 0;
  int32_t goal_result = 0;
  uint16_t result_kind = 0;
  SnapshotTavernokiUnit units[64];
  SnapshotTavernokiParameter parameters[64];
  SnapshotTavernokiTerrain terrains[16];
  SnapshotTavernokiTile tiles[209];
};
struct SnapshotReflector {
  uint16_t graphpoint = 0;
  uint16_t savepoints[8] = {};
  SnapshotPoint markers[8];
};
struct SnapshotItemWindow {
  bool enabled = false, open = false, use_overlay = false;
  int32_t selected = 0;
};
struct SnapshotHitbox {
  uint16_t id = 0, left = 0, top = 0, right = 0, bottom = 0;
};
struct SnapshotAnimProgress {
  uint64_t slot = 0;
  uint8_t state = 0;
  bool initialized = false;
  uint32_t ip = 0;
  uint32_t stall_count = 0;
};

struct SnapshotTraceRecord {
  uint64_t sequence = 0;
  uint32_t tick = 0;
  std::string_view mes;
  uint32_t ip = 0;
  std::optional<uint32_t> origin;
  uint32_t scope = 0;
  uint16_t call_depth = 0;
  uint16_t menu_count = 0;
  uint16_t menu_no = 0;
  bool menu_active = false;
  const SnapshotMenuUi* menu_ui = nullptr;
  const SnapshotPallowen* pallowen = nullptr;
  const SnapshotIvra* ivra = nullptr;
  const SnapshotTavernoki* tavernoki = nullptr;
  uint16_t variables[32] = {};
  uint32_t variables32[32] = {};
  uint16_t flags_raw[kSnapshotFlagCells] = {};  // the flag bytes
  uint32_t flag_cells = 0;  // written
  bool flags_truncated = false;
  std::optional<uint32_t> a6_offset;
  std::optional<uint32_t> hitbox_source;
  const SnapshotHitbox* hitboxes = nullptr;  // null: none
  uint32_t hitbox_count = 0;
  bool hitboxes_truncated = false;
  int32_t game_width = 0, game_height = 0;
  const SnapshotReflector* reflector = nullptr;
  const uint16_t* inventory = nullptr;  // 20 slots, or null
  uint16_t animation_states[kSnapshotAnimSlots] = {};
  uint32_t animation_slots = 0;
  SnapshotAnimProgress progress[kSnapshotAnimSlots];
  uint32_t progress_count = 0;
  uint32_t animation_frame_time = 0;
  const SnapshotItemWindow* item_window = nullptr;
  SnapshotMap map;
  SnapshotDungeon dungeon;

  // Where a module's snapshot member fills its game's objects; the
  // pointers above then point here.
  SnapshotMenuUi menu_ui_value;
  SnapshotPallowen pallowen_value;
  SnapshotIvra ivra_value;
  SnapshotTavernoki tavernoki_value;
  SnapshotItemWindow item_window_value;
  SnapshotReflector reflector_value;
  uint16_t inventory_value[20] = {};
  SnapshotHitbox hitbox_values[kSnapshotHitboxes];
};

}  // namespace kz3
