// games/tavernoki/tavernoki_map.h: tavernoki's tactical map: its state (19 by 11
// cells, 64 units, 64 unit types, 16 terrain rules), the host services every
// map operation reaches the engine through, Util 0 (`util_map`) with its
// sub-functions, drawing and prompts, the movement and combat rules, the
// computer side and the battle loop.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.h"
#include "vm/vm.h"

namespace kz3 {

inline constexpr uint32_t kTkColumns = 19;
inline constexpr uint32_t kTkRows = 11;
inline constexpr uint32_t kTkCells = kTkColumns * kTkRows;  // 209
inline constexpr uint16_t kTkNone = 0xFFFF;
inline constexpr uint32_t kTkUnits = 64;
inline constexpr uint32_t kTkScratch = 1000;
inline constexpr uint32_t kTkPath = 1000;

// Executable addresses the map reads.
namespace tkva {
inline constexpr uint32_t TerrainTiles = 0x45CA3C, Side1Sprites = 0x45CAE4,
                          Side0Sprites = 0x45CB3C, GroupTable = 0x45CB8C, NoUnitName = 0x45CBA0,
                          ClassRanged = 0x45CBB0, ClassPlain = 0x45CBB4, NoUnitClass = 0x45CBB8,
                          MenuEndTurn = 0x45CBBC, MenuWithdraw = 0x45CBC0, AnswerA = 0x45CBC4,
                          AnswerB = 0x45CBC8, CommandMove = 0x45CBCC, CommandAttack = 0x45CBD0,
                          Won = 0x45CC58, Lost = 0x45CC6C, AskEndTurn = 0x45CC88,
                          AskWithdraw = 0x45CC9C, MenuPrompt = 0x45CCB0, CommandPrompt = 0x45CCC8,
                          SelectPrompt = 0x45CD00, DestinationPrompt = 0x45CD1C,
                          NoTarget = 0x45CD2C, TargetPrompt = 0x45CD48, MsgFirst = 0x45CD70,
                          MsgSecond = 0x45CD64;
}  // namespace tkva

// A record of the drawing executor: 0 tile (with an optional keyed overlay),
// 1 cursor, 2 fill, 3 glyph, 4 present.
struct TavernokiDrawCommand {
  uint8_t type = 4;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t tile = 0;
  uint32_t overlay = 0;
  uint8_t overlay_present = 0;
  uint8_t flags = 0;  // bit 0 shade the tile; bits 1, 2 shade the overlay
  int32_t w = 0;      // fill
  int32_t h = 0;
  uint8_t colour = 0;
  uint16_t character = 0;  // glyph: one byte below 0x100, else lead x 256 + trail
  uint8_t background = 0;
  uint8_t foreground = 0;
};

struct TavernokiPoint {
  int32_t x = 0;
  int32_t y = 0;
};

// What every map operation reaches the engine through. The draw, release
// wait, executable read and msg check answer MissingTavernokiOriginalServices
// while `bound` is 0.
struct TavernokiMapServices {
  void* ctx = nullptr;
  GameVmState* vm = nullptr;
  uint8_t bound = 0;
  Error (*draw)(void* ctx, const TavernokiDrawCommand& c) = nullptr;
  Result<uint8_t> (*button)(void* ctx, uint32_t button) = nullptr;
  Error (*wait_release)(void* ctx, uint32_t button) = nullptr;
  Result<TavernokiPoint> (*pointer)(void* ctx) = nullptr;
  Error (*warp)(void* ctx, TavernokiPoint p) = nullptr;
  Error (*run_frame)(void* ctx) = nullptr;
  // Sleeps what is left of the frame period after a frame of a loop that
  // waits for the player (absent: such frames run unpaced).
  Error (*pace_frame)(void* ctx) = nullptr;
  uint64_t (*tick)(void* ctx) = nullptr;
  Error (*run_entry)(void* ctx, uint32_t entry) = nullptr;
  Result<std::span<const uint8_t>> (*exe_read)(void* ctx, uint32_t address, uint64_t count) = nullptr;
  Result<uint8_t> (*msg_check)(void* ctx) = nullptr;
  // Whether the VM wait flag is set (the cursor loop's key waits stop then).
  Result<uint8_t> (*wait_flag)(void* ctx) = nullptr;
};

struct TavernokiCell {
  uint16_t up = kTkNone, down = kTkNone, left = kTkNone, right = kTkNone;
  uint8_t terrain = 0;
  uint8_t phase = 0;
  uint8_t display = 0;  // 0 shade terrain, 1 shade unit, 2 acted, 3 blink, 7 hidden
  uint8_t unit = 255;
  uint8_t animated = 0;
  uint8_t side = 0;
  uint8_t column = 0;
  uint8_t row = 0;
  uint8_t event = 0;
  uint8_t move = 0;  // 0 enter, 1 enemy, 2 next to enemy, 3 impassable, 4 own, 5 start
  uint8_t mark = 0;
  uint8_t cost = 255;
};

struct TavernokiUnit {
  uint16_t experience = 0;
  uint8_t acted = 0;
  uint8_t column = 0;
  uint8_t row = 0;
  uint8_t strength = 0;
  uint8_t type = 0;
};

// Class bit of a ranged unit type (its range marks its targets).
inline constexpr uint8_t kTkClassRanged = 0x40;

struct TavernokiUnitType {
  uint8_t costs[16] = {};
  uint8_t movement = 0;
  uint8_t cls = 0;
  uint8_t attack = 0;
  uint8_t defence = 0;
  uint8_t range = 0;
  uint8_t name[12] = {};
};

struct TavernokiTerrainRule {
  uint16_t factor[2] = {};  // class bit 0 clear, set
  uint16_t events = 0;
};

struct TavernokiCpuUnit {
  uint16_t group = 0;
  uint16_t relative_type = 0;
  uint16_t cell = kTkNone;
  uint8_t weak = 0;
  uint8_t done = 0;
  uint8_t unit = 0;
};

struct TavernokiCpuTarget {
  uint16_t cls = 0;
  uint16_t cell = kTkNone;
  uint8_t type = 0;
  uint8_t unit = 0;
};

// Data offsets given by sub-function 0.
enum TavernokiOffset : uint8_t { kTkMap, kTkUnitsOff, kTkTypes, kTkTerrain, kTkReport, kTkEvents };

struct TavernokiMap {
  uint64_t cpu_count = 0;
  uint64_t target_count = 0;
  uint64_t scratch_count = 0;
  TavernokiCpuUnit cpu[32]{};
  TavernokiCpuTarget targets[32]{};
  uint16_t scratch[kTkScratch] = {};
  uint64_t path_length = 0;
  int32_t click = 0;
  int32_t event_result = 0;
  int32_t frame_counter = 0;
  int32_t anim_divider = 0;
  uint64_t last_tick = 0;
  int32_t turns_left = 0;
  int32_t initial_turns = 0;
  int32_t side_count[2] = {};
  uint32_t offsets[6] = {};
  uint8_t loaded = 0;
  int32_t pointer_x = 0;
  uint16_t terrain1_cell = kTkNone;
  uint16_t cursor_col = 0, cursor_row = 0;
  uint16_t drawn_col = 0, drawn_row = 0;
  int16_t msg_col = 0, msg_line = 0;
  uint16_t target_cell = kTkNone;
  int32_t pointer_y = 0;
  uint16_t side = 0;
  TavernokiCell cells[kTkCells]{};
  TavernokiTerrainRule rules[16]{};
  uint16_t hover_row = kTkNone, hover_col = kTkNone;
  uint16_t buttons_held = 0;
  uint16_t choice = 0;
  uint16_t result_reason = 0;
  uint16_t random = 5;
  uint16_t path[kTkPath] = {};
  TavernokiUnit units[kTkUnits]{};
  uint16_t aim_cell = kTkNone;
  uint16_t terrain2_cell = kTkNone;
  uint16_t selected_cell = kTkNone;
  uint8_t msg_colour = 0;
  uint8_t waiting_click = 0;
  uint8_t cursor_visible = 1;
  uint8_t pending_lead = 0, pending_flag = 0;
  TavernokiUnitType types[kTkUnits]{};
  uint8_t blink_phase = 0;
  uint8_t cursor_drawn = 0;
  uint8_t state = 0;  // 2..9: the phase of a running battle
};

// The map's state as set-up makes it (the template).
void tavernoki_map_init(TavernokiMap& m);

// Util 0 of the game: sub-function p1 with its parameters.
Error util_map(TavernokiMap& m, const TavernokiMapServices& s, VmParams& p);

// --- VM data ------------------------------------------------------------------
Error tavernoki_map_parse_cells(TavernokiMap& m, const VmMemory& mem, uint32_t offset);
Error tavernoki_map_reload(TavernokiMap& m, const TavernokiMapServices& s, bool with_terrain);

// --- Drawing, animation, input and prompts ----------------------------------------
Error tavernoki_map_draw_cell(TavernokiMap& m, const TavernokiMapServices& s, uint32_t cell);
Error tavernoki_map_redraw(TavernokiMap& m, const TavernokiMapServices& s);
Error tavernoki_map_draw_text(TavernokiMap& m, const TavernokiMapServices& s, int32_t x,
                              std::span<const uint8_t> bytes, uint8_t foreground);
Error tavernoki_map_draw_info_panel(TavernokiMap& m, const TavernokiMapServices& s);
Error tavernoki_map_draw_message_box(TavernokiMap& m, const TavernokiMapServices& s);
Error tavernoki_map_draw_message_text(TavernokiMap& m, const TavernokiMapServices& s,
                                      std::span<const uint8_t> bytes);
Error tavernoki_map_animate(TavernokiMap& m, const TavernokiMapServices& s);
Result<uint8_t> tavernoki_map_poll_pointer(TavernokiMap& m, const TavernokiMapServices& s);
Result<uint16_t> tavernoki_map_choose_two(TavernokiMap& m, const TavernokiMapServices& s,
                                          uint32_t a, uint32_t b);
Result<int32_t> tavernoki_map_cursor_loop(TavernokiMap& m, const TavernokiMapServices& s);
Error tavernoki_map_wait_input(TavernokiMap& m, const TavernokiMapServices& s);
Result<uint16_t> tavernoki_map_show_message(TavernokiMap& m, const TavernokiMapServices& s,
                                            uint32_t address);
Error tavernoki_map_set_cursor(TavernokiMap& m, const TavernokiMapServices& s, uint32_t cell);

// --- Rules ----------------------------------------------------------------------------
Result<uint8_t> tavernoki_map_compute_moves(TavernokiMap& m, uint32_t cell);
Result<uint16_t> tavernoki_map_attack_relation(const TavernokiMap& m, uint32_t attacker,
                                               uint32_t target);
void tavernoki_map_flood_range(TavernokiMap& m, uint8_t range, uint32_t cell);
Result<uint16_t> tavernoki_map_mark_targets(TavernokiMap& m, uint32_t cell);
Result<uint16_t> tavernoki_map_combat(TavernokiMap& m, const TavernokiMapServices& s,
                                      uint32_t a, uint32_t d);
void tavernoki_map_remove_unit(TavernokiMap& m, uint32_t cell);
Result<uint8_t> tavernoki_map_find_path(TavernokiMap& m, uint32_t destination);
Result<int16_t> tavernoki_map_terrain_event(TavernokiMap& m, const TavernokiMapServices& s,
                                            uint32_t cell);
Result<uint8_t> tavernoki_map_move_unit(TavernokiMap& m, const TavernokiMapServices& s,
                                        uint32_t from, uint32_t to);
Result<uint16_t> tavernoki_map_select_attack(TavernokiMap& m, const TavernokiMapServices& s,
                                             uint32_t cell);
// One draw of the 15-bit generator: 0..63.
uint8_t tavernoki_map_random(TavernokiMap& m);

// --- Computer side -----------------------------------------------------------------
Result<uint16_t> tavernoki_cpu_free_neighbour(TavernokiMap& m, uint32_t cell, int16_t movement,
                                              uint8_t mask, uint8_t mode);
Result<uint16_t> tavernoki_cpu_step_toward(TavernokiMap& m, uint32_t own, uint32_t goal,
                                           int16_t movement);
Result<uint16_t> tavernoki_cpu_nearest_goal(TavernokiMap& m, const TavernokiCpuUnit* record,
                                            uint8_t flag);
Result<uint16_t> tavernoki_cpu_weakest_in_range(TavernokiMap& m, uint32_t cell);
Result<uint8_t> tavernoki_cpu_choose_ranged_target(TavernokiMap& m, const TavernokiCpuUnit& r,
                                                   uint16_t filter);
Error tavernoki_cpu_attack(TavernokiMap& m, const TavernokiMapServices& s,
                           const TavernokiCpuUnit& r, uint32_t target);
Result<uint16_t> tavernoki_cpu_unit_turn(TavernokiMap& m, const TavernokiMapServices& s,
                                         TavernokiCpuUnit& r);

// --- Battle ---------------------------------------------------------------------------
Result<uint16_t> tavernoki_map_end_action(TavernokiMap& m, const TavernokiMapServices& s,
                                          TavernokiCpuUnit& r);
Result<uint16_t> tavernoki_map_finish_battle(TavernokiMap& m, const TavernokiMapServices& s,
                                             uint16_t value, uint16_t reason);
// Sub-function 1: one whole battle; the outcome in var16[18] and var16[19].
Error tavernoki_map_battle(TavernokiMap& m, const TavernokiMapServices& s);

}  // namespace kz3
