// runtimes/tavernoki2/tavernoki2_battle.h: the native tactics game's records
// (the map with its cells, units and types, the map view, the unit and
// command windows, the UI context, the battle, the deployment, the combat,
// the references and the game record) and its operations: the grid, units,
// moves and combat arithmetic, the map view, the combat exchange, the
// windows, action end and battle result, the computer opponent and the
// battle map screen.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.h"
#include "runtimes/tavernoki2/tavernoki2_machine.h"
#include "runtimes/tavernoki2/tavernoki2_screen.h"

namespace kz3 {

// --- The battle's records ------------------------------------------------------------------

struct Tavernoki2Cell {
  uint8_t cell_flags = 0;
  uint8_t terrain = 0;
  uint8_t column = 0;
  uint8_t row = 0;
  uint8_t unit = 0;
  uint8_t move_distance = 0;
  uint8_t move_flags = 0;
  uint8_t range_distance = 0;
};
struct Tavernoki2Unit {
  uint8_t unit_flags = 0;  // bit 0 acted, 1 alive, 2 copy unit
  uint8_t index = 0;
  uint8_t type = 0;
  uint8_t action_rank = 0;
  uint8_t column = 0;
  uint8_t row = 0;
  int16_t hp = 0;
  uint16_t experience = 0;
};
static_assert(sizeof(Tavernoki2Unit) == 10);
struct Tavernoki2UnitType {
  uint8_t type_flags = 0;
  uint8_t reserved1 = 0;
  uint8_t attack = 0;
  uint8_t defence = 0;
  int8_t attack_range = 0;
  uint8_t promotion_type = 0;
  uint8_t reserved6 = 0;
  uint8_t move_class = 0;
  uint8_t move_points = 0;
  uint8_t attack_effect = 0;
  uint8_t name[18] = {};
  uint16_t picture = 0;
  uint16_t max_hp = 0;
  uint16_t experience_reward = 0;
  uint16_t experience_threshold = 0;
};
static_assert(sizeof(Tavernoki2UnitType) == 36);
struct Tavernoki2Terrain {
  uint8_t reserved[17] = {};
  uint8_t allowed_classes = 0;
  uint8_t defence_ground = 0;
  uint8_t defence_flying = 0;
};
static_assert(sizeof(Tavernoki2Terrain) == 20);
inline constexpr uint32_t kT2MapCells = 704;
inline constexpr uint32_t kT2Units = 128;
inline constexpr uint32_t kT2UnitTypes = 96;
struct Tavernoki2Map {
  uint8_t header[28] = {};
  uint8_t number = 0;
  uint8_t turn_limit = 0;
  uint8_t width = 0;
  uint8_t height = 0;
  uint8_t loaded = 0;
  uint8_t reserved[5] = {};
  Tavernoki2Cell cells[kT2MapCells];
  Tavernoki2Unit units[kT2Units];
  Tavernoki2UnitType unit_types[kT2UnitTypes];
  Tavernoki2Terrain terrains[7];
};
struct Tavernoki2CellList {
  uint64_t cells[kT2MapCells] = {};
  uint64_t count = 0;
};

struct Tavernoki2MapView {
  Tavernoki2MapLayer* layer = nullptr;
  int32_t last_pointer_x = 0, last_pointer_y = 0;
  uint16_t first_column = 0, first_row = 0;
  uint16_t cursor_last_column = 0, cursor_last_row = 0;
  uint16_t cursor_shown = 0;
  uint16_t cursor_column = 0, cursor_row = 0;
};

struct Tavernoki2UiContext;
struct Tavernoki2UnitScreen {
  Tavernoki2UiContext* ui = nullptr;
  Tavernoki2Map* map = nullptr;
  void* reserved = nullptr;
  int32_t* turns_left_ref = nullptr;
  Tavernoki2Widget info_widget;
  Tavernoki2Hotspot close_box;
  Tavernoki2Hotspot title_bar;
  struct User {
    Tavernoki2UnitScreen* screen = nullptr;
    uint32_t kind = 0;
  } close_user, title_user;
  uint64_t info_unit = 0;
  uint8_t info_has_unit = 0;
  uint8_t info_shown = 0;
};
struct Tavernoki2CommandWindow {
  Tavernoki2UiContext* ui = nullptr;
  Tavernoki2Screen* screen = nullptr;
  Tavernoki2Widget* map_widget = nullptr;
  uint16_t* combat_scenes_ref = nullptr;
  uint64_t nesting = 0;
  Tavernoki2Widget widget;
  Tavernoki2Hotspot hotspots[6];
  struct User {
    Tavernoki2CommandWindow* window = nullptr;
    uint32_t number = 0;
  } users[6];
  uint16_t result = 0;
  uint8_t running = 0;
};

// The two configuration texts under which the left side strikes ten times
// as hard and the right a tenth: none is known, so none matches.
inline constexpr std::span<const std::string_view> kTavernoki2DamagePhrases{};

struct Tavernoki2References;
struct Tavernoki2UiContext {
  Tavernoki2References* refs = nullptr;
  Tavernoki2MapView* view = nullptr;
  Tavernoki2Screen* screen = nullptr;
  uint16_t* turn_side_ref = nullptr;
  int32_t* turns_left_ref = nullptr;
  uint16_t* combat_scenes_ref = nullptr;
  uint8_t* notice_flag = nullptr;
  Tavernoki2Widget* map_widget = nullptr;
  void* step_hook_arg = nullptr;
  Error (*step_hook)(void* arg) = nullptr;
  Tavernoki2UnitScreen unit_screen;
  Tavernoki2CommandWindow command_window;
  uint16_t music_base = 0;
  uint8_t menu_open = 0;
  Tavernoki2Unit move_preview;
  uint8_t preview_valid = 0;
  std::span<const std::string_view> damage_phrases = kTavernoki2DamagePhrases;
};

struct Tavernoki2Battle {
  Tavernoki2UiContext* ui = nullptr;
  Tavernoki2Map* map = nullptr;
  Tavernoki2MapView* view = nullptr;
  Tavernoki2Screen* screen = nullptr;
  std::span<uint8_t> roster_area;
  uint64_t selected_cell = 0;
  uint8_t selected_cell_valid = 0;
  uint64_t selected_unit = 0;
  uint8_t selected_unit_valid = 0;
  Tavernoki2CellList targets;
  uint16_t side = 0;
  uint16_t living[2] = {};
  uint16_t outcome = 0;
  uint8_t mode = 0;
  Tavernoki2Widget map_widget;
  int32_t turns_left = 0;
  uint16_t turn_side = 0;
  uint16_t combat_scenes = 0;
  uint8_t notice_mode = 0;
  uint8_t map_screen_running = 0;
};

struct Tavernoki2Deployment {
  Tavernoki2UiContext* ui = nullptr;
  Tavernoki2References* refs = nullptr;
  Tavernoki2MapView* view = nullptr;
  Tavernoki2Map* map = nullptr;
  Tavernoki2Widget widget;
  int32_t last_pointer_x = 0, last_pointer_y = 0;
  uint16_t deploy_side = 0;
  uint8_t deploy_type = 0;
  uint8_t deploy_options = 0;
  uint16_t deploy_experience = 0;
  uint16_t answer = 0;
  uint8_t deploy_mode = 0;
  uint8_t drawn_once = 0;
};

struct Tavernoki2CombatRecord {
  void* archives = nullptr;
  void* holder = nullptr;
  Tavernoki2Map* map = nullptr;
  uint64_t request[3] = {};  // attacker, defender, one more word
  uint8_t initialised = 0;
  uint64_t script_offset[2] = {};
  uint64_t script_size[2] = {};
  uint8_t ring[4096] = {};
};

// The battle palette and ring: the last tile image's palette, the LZSS
// ring of the unit sheet and tile image, and whether a battle was loaded.
struct Tavernoki2PaletteStore {
  uint8_t map_palette[1024] = {};
  uint8_t map_ring[4096] = {};
  uint8_t battle_loaded = 0;
};
static_assert(sizeof(Tavernoki2PaletteStore) == 5121);

struct Tavernoki2References {
  Tavernoki2ArchiveReader* archives = nullptr;
  Tavernoki2DisplayContext* display = nullptr;
  Tavernoki2Services* services = nullptr;
  Tavernoki2Map* map = nullptr;
  Tavernoki2MapLayer* layer = nullptr;
  const uint8_t* sprites[14] = {};
  Tavernoki2PaletteStore* palette_store = nullptr;
  Tavernoki2Runtime* runtime = nullptr;
  Error (*read_ini)(Tavernoki2Runtime& rt) = nullptr;
  bool (*query_dirty)(Tavernoki2Runtime& rt) = nullptr;
  uint8_t zero[64] = {};
  Tavernoki2DisplayContext* display_again = nullptr;
  Tavernoki2Map* map_again = nullptr;
  Tavernoki2References* self = nullptr;
  uint8_t ring[4096] = {};
};

struct Tavernoki2Game {
  Tavernoki2Machine* machine = nullptr;
  Tavernoki2Runtime* runtime = nullptr;
  Error (*read_ini)(Tavernoki2Runtime& rt) = nullptr;
  bool (*query_dirty)(Tavernoki2Runtime& rt) = nullptr;
  Tavernoki2MapLayer layer;
  Tavernoki2Screen screen;
  Tavernoki2MapView view;
  Tavernoki2DisplayContext display_context;
  Tavernoki2References refs;
  Tavernoki2UiContext ui;
  Tavernoki2Battle battle;
  Tavernoki2Deployment deployment;
  Tavernoki2CombatRecord combat;
  Tavernoki2Map map;
  Tavernoki2PaletteStore palette_store;
};

// --- The map grid ---------------------------------------------------------------------------

struct Tavernoki2Neighbours {
  uint32_t cells[6] = {};
  uint32_t count = 0;
  Error error = Error::None;
};
struct Tavernoki2BudgetStep {
  uint64_t cell = 0;
  bool found = false;
  Error error = Error::None;
};
Tavernoki2Neighbours tavernoki2_cell_neighbours(const Tavernoki2Map& map, uint64_t cell);
// Hex distances from the origin into range_distance (127 past 49).
Error tavernoki2_range_map(Tavernoki2Map& map, uint64_t origin);
// Steps for the unit of the side into move_distance (127 unreachable) and
// what stands in the way into move_flags.
Error tavernoki2_movement_map(Tavernoki2Map& map, uint32_t side, uint64_t unit);
// out: 704 bytes, 1 where the unit may stop; cells out of reach get a
// move_distance of 255.
Error tavernoki2_reachable_cells(Tavernoki2Map& map, uint64_t unit, uint8_t* out);
// The start, every step and the target last; the target alone when no way
// leads there.
Error tavernoki2_find_path(const Tavernoki2Map& map, uint64_t start, uint64_t target,
                           Tavernoki2CellList& out);
Tavernoki2BudgetStep tavernoki2_budget_step(const Tavernoki2Map& map, uint64_t start,
                                            uint64_t target, int32_t budget);
// Recovery areas of the side (enemy 0), or the other side's recovery areas
// and headquarters (enemy 1).
Error tavernoki2_area_cells(const Tavernoki2Map& map, uint32_t side, uint32_t enemy,
                            Tavernoki2CellList& out);
Error tavernoki2_spawn_cells(const Tavernoki2Battle& battle, const Tavernoki2Map& map,
                             uint64_t cell, Tavernoki2CellList& out);

// --- Units, movement and combat, the map view, action end and battle result -----------------

// A map's size as far as its cells reach (26 columns, 27 rows at most).
inline uint32_t tavernoki2_map_columns(const Tavernoki2Map& m) { return m.width < 26 ? m.width : 26; }
inline uint32_t tavernoki2_map_rows(const Tavernoki2Map& m) { return m.height < 27 ? m.height : 27; }
inline bool tavernoki2_cell_valid(const Tavernoki2Map& m, uint64_t n) {
  return n < kT2MapCells && n % 26 < tavernoki2_map_columns(m) && n / 26 < tavernoki2_map_rows(m);
}
// The first of a cell's six layer entries (row-major over the 78 columns),
// or InvalidTavernoki2GridPosition for a cell off the layer.
Result<uint64_t> tavernoki2_cell_entry(uint64_t column, uint64_t row);
Tavernoki2LayerEntry& tavernoki2_layer_entry(Tavernoki2MapLayer& layer, uint64_t flat);
inline constexpr uint64_t kT2CellEntries[6] = {0, 1, 2, 78, 79, 80};
inline constexpr uint16_t kT2MarkHighlight = 0x08;
inline constexpr uint16_t kT2MarkCursor = 0x10;
inline constexpr uint16_t kT2MarkActed = 0x20;
inline constexpr uint16_t kT2MarkBadge = 0x40;

// What a UI context reaches of the game.
Tavernoki2Machine& tavernoki2_ui_machine(Tavernoki2UiContext& ui);
Tavernoki2Map& tavernoki2_ui_map(Tavernoki2UiContext& ui);
Tavernoki2MapLayer& tavernoki2_ui_layer(Tavernoki2UiContext& ui);

struct Tavernoki2Erased {
  bool erased = false;
  Error error = Error::None;
};
struct Tavernoki2Code {
  uint16_t code = 0;
  Error error = Error::None;
};
struct Tavernoki2Deployed {
  uint64_t unit = 0;
  bool placed = false;
  Error error = Error::None;
};
struct Tavernoki2Moved {
  Error error = Error::None;
  Tavernoki2Unit unit;
};
struct Tavernoki2Offered {
  bool offered = false;
  Error error = Error::None;
};
struct Tavernoki2Number {
  int32_t value = 0;
  Error error = Error::None;
};
struct Tavernoki2Picked {
  uint64_t cell = 0;
  bool picked = false;
  Error error = Error::None;
};
struct Tavernoki2Changed {
  bool changed = false;
  Error error = Error::None;
};
inline constexpr uint8_t kTavernoki2HealthFactor[11] = {70, 74, 78, 82, 85, 88, 91, 94, 96, 98, 100};

// The layer drawn where it changed and the screen presented.
Error tavernoki2_redraw_map(Tavernoki2UiContext& ui);
Error tavernoki2_draw_unit(Tavernoki2UiContext& ui, const Tavernoki2Unit& unit);
Error tavernoki2_draw_unit_index(Tavernoki2UiContext& ui, uint64_t n);
Tavernoki2Erased tavernoki2_erase_unit(Tavernoki2MapLayer& layer, uint64_t column, uint64_t row);
Error tavernoki2_flash_sprite(Tavernoki2UiContext& ui, const Tavernoki2Cell& cell, uint16_t sprite,
                              uint32_t ticks);
Error tavernoki2_blink_unit(Tavernoki2UiContext& ui, const Tavernoki2Unit& unit);
Error tavernoki2_unit_arrival(Tavernoki2UiContext& ui, Tavernoki2Map& map, uint64_t n);
Tavernoki2Code tavernoki2_begin_side_turn(Tavernoki2Battle& b);
Tavernoki2Deployed tavernoki2_deploy_unit(Tavernoki2Map& map, uint32_t side, uint64_t cell,
                                          uint32_t type);
Tavernoki2Moved tavernoki2_move_unit(bool selected, uint64_t n, Tavernoki2UiContext& ui,
                                     Tavernoki2Map& map, uint64_t target);
Tavernoki2Offered tavernoki2_list_attack_targets(Tavernoki2Battle& b, Tavernoki2UiContext& ui,
                                                 uint64_t origin);
Error tavernoki2_finish_move(Tavernoki2Battle& b, Tavernoki2UiContext& ui);
Error tavernoki2_take_recovery_area(Tavernoki2UiContext& ui, uint64_t cell, uint16_t skip);
// A timed notice whatever the notice mode (kept and put back), the covered
// cells cleared, the stack repainted when asked, the map redrawn, and the
// side's battle music again.
Error tavernoki2_battle_notice(Tavernoki2UiContext& ui, std::string_view text, bool repaint);
Tavernoki2Number tavernoki2_damage(const Tavernoki2Unit& attacker, const Tavernoki2Unit& defender,
                                   int32_t attack, int32_t attacker_max_hp,
                                   const Tavernoki2UnitType& defender_type, int32_t bonus);
Tavernoki2Number tavernoki2_predict_attack(const Tavernoki2Map& map, uint64_t attacker,
                                           uint64_t cell);
Tavernoki2BudgetStep tavernoki2_best_target(Tavernoki2Map& map, uint64_t unit, uint64_t origin);

Tavernoki2Changed tavernoki2_cursor_show(Tavernoki2MapView& v, uint64_t column, uint64_t row);
Error tavernoki2_cursor_hide(Tavernoki2MapView& v);
Tavernoki2Changed tavernoki2_view_scroll(Tavernoki2MapView& v, int32_t dx, int32_t dy);
Error tavernoki2_view_focus(Tavernoki2UiContext& ui, uint64_t column, uint64_t row);
Tavernoki2Picked tavernoki2_map_pick_cell(Tavernoki2MapView& v, Tavernoki2UiContext& ui,
                                          const Tavernoki2Map& map, int32_t px, int32_t py);
// The cell under a pointer inside the map window, without the edge zones.
Tavernoki2Picked tavernoki2_map_cell_at(const Tavernoki2MapView& v, const Tavernoki2Map& map,
                                        int32_t px, int32_t py);
Error tavernoki2_show_unit_info(Tavernoki2UiContext& ui, uint64_t cell);
Error tavernoki2_highlight_reachable(Tavernoki2UiContext& ui, const uint8_t* mask);
Error tavernoki2_highlight_cells(Tavernoki2UiContext& ui, const uint64_t* cells, uint64_t count);
Error tavernoki2_clear_highlights(Tavernoki2UiContext& ui);

Tavernoki2Code tavernoki2_end_unit_action(Tavernoki2Battle& b, Tavernoki2UiContext& ui,
                                          Tavernoki2Map& map);
Tavernoki2Code tavernoki2_battle_result(Tavernoki2Battle& b, uint16_t result);

// --- The combat exchange -------------------------------------------------------------------

struct Tavernoki2Survived {
  Error error = Error::None;
  bool survived = false;
};
// One exchange's two units: left is side 0's, right side 1's; each bonus
// is the defence of that unit's cell against the other's class.
struct Tavernoki2CombatPair {
  uint64_t left = 0, right = 0;
  uint16_t side = 0;
  uint8_t bonus_left = 0, bonus_right = 0;
};
// survived: the left unit lives on.
Tavernoki2Survived tavernoki2_combat_resolve(Tavernoki2Battle& b, Tavernoki2UiContext& ui,
                                             Tavernoki2Map& map, uint64_t attacker_cell,
                                             uint64_t defender_cell);
Tavernoki2Survived tavernoki2_combat_strike(Tavernoki2UiContext& ui, Tavernoki2Map& map,
                                            const Tavernoki2CombatPair& pair, uint64_t attacker,
                                            uint64_t defender);
Error tavernoki2_combat_remove_unit(Tavernoki2Battle& b, Tavernoki2UiContext& ui,
                                    Tavernoki2Map& map, uint64_t unit);
Error tavernoki2_level_up_notice(Tavernoki2UiContext& ui, uint64_t unit, const Tavernoki2Unit& old);
Error tavernoki2_combat_panel(Tavernoki2DisplayContext& c, int32_t x);

// --- The unit window and the command window ------------------------------------------------

// The unit window's event callback (user: its Tavernoki2UnitScreen) and its
// hotspots' (user: a Tavernoki2UnitScreen::User).
Tavernoki2WidgetAnswer tavernoki2_unit_screen(void* user, Tavernoki2Screen& s, Tavernoki2Widget& w);
Tavernoki2WidgetAnswer tavernoki2_unit_screen_run(void* user, Tavernoki2Screen& s,
                                                  Tavernoki2Hotspot& h);

// The command window's callbacks (user: the window record; a hotspot's: a
// Tavernoki2CommandWindow::User) and one hotspot's drawing.
Tavernoki2WidgetAnswer tavernoki2_command_window(void* user, Tavernoki2Screen& s,
                                                 Tavernoki2Widget& w);
Tavernoki2WidgetAnswer tavernoki2_command_hotspot(void* user, Tavernoki2Screen& s,
                                                  Tavernoki2Hotspot& h);
Error tavernoki2_command_button(Tavernoki2UiContext& ui, int32_t x, int32_t y,
                                const Tavernoki2Hotspot& h, uint32_t k, bool pressed,
                                uint16_t scenes);
// The window's widget and six hotspots tied to their callbacks and places.
void tavernoki2_command_window_prepare(Tavernoki2CommandWindow& cw);
// Side 0's units 64..95 in use with a type below 45, by type, then number.
uint32_t tavernoki2_unit_list(const Tavernoki2Map& map, uint64_t (&out)[32]);
Result<std::string_view> tavernoki2_format_list_number(char* buffer, size_t capacity,
                                                       int32_t value, uint32_t width);
// Two numbers, each at least 3 wide, joined by "/".
Result<std::string_view> tavernoki2_join_list_numbers(char (&buffer)[32], int32_t a, int32_t b);

// --- The computer opponent -------------------------------------------------------------------

// Plays side turn_side's units; the code: 1 the turn is over, 2 the other
// side has no unit left, 3 its headquarters was taken, 4 this side has none.
Tavernoki2Code tavernoki2_computer_turn(Tavernoki2Battle& b);

// --- The battle map screen and the deployment view ------------------------------------------

// The battle map widget's callback (user: the battle record) and the
// deployment view's (user: the deployment record).
Tavernoki2WidgetAnswer tavernoki2_map_event(void* user, Tavernoki2Screen& s, Tavernoki2Widget& w);
Tavernoki2WidgetAnswer tavernoki2_deploy_event(void* user, Tavernoki2Screen& s, Tavernoki2Widget& w);
struct Tavernoki2MenuResult {
  uint16_t result = 0;
  Error error = Error::None;
};
// Runs the command window at (x, y) until its run ends (or, with
// while_open, it leaves the stack); answers its result.
Tavernoki2MenuResult tavernoki2_run_command_menu(Tavernoki2CommandWindow& cw, int32_t x, int32_t y,
                                                 bool while_open);
Error tavernoki2_open_command_menu(Tavernoki2MapView& v, Tavernoki2UiContext& ui,
                                   Tavernoki2Battle& b, int32_t px, int32_t py);

}  // namespace kz3
