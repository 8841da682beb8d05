// ui/menu.h: the game menus. The menu model (Menu, MenuItem) that popup menus
// show; brenn's system menu with its item window and message hiding,
// pallowen's menu table with its two windows and palette fade list, ivra's
// game menu; the host's game-menu request; and the drivers' state mirrors.
// The drivers' records here are embedded by the game modules, which fill
// the callbacks; every callback is required where it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/alloc.h"
#include "core/error.h"
#include "gfx/gfx.h"

union SDL_Event;

namespace kz3 {

struct GameDriverState;
struct FontState;
struct GfxContext;
struct VmMemory;
struct EngineServiceTable;
struct InputEventAnswer;
struct PopupHost;
struct TextInputTarget;

// ---- The menu model -----------------------------------------------------------

using MenuCommandFn = Error (*)(void* user);
using MenuChoiceFn = Error (*)(uint32_t index, void* user);

enum class MenuItemKind : uint32_t { Command = 0, Choice = 1, Submenu = 2, Separator = 3 };

struct Menu;

struct MenuItem {
  // command: key hint (owned, NUL-terminated; none without a hint), action
  char* key_hint = nullptr;
  uint64_t key_hint_len = 0;
  MenuCommandFn command = nullptr;
  // choice: action, the group's first id and size, the entry's index
  MenuChoiceFn choice = nullptr;
  void* user = nullptr;
  uint32_t group_first = 0;
  uint32_t group_size = 0;
  uint32_t group_index = 0;
  uint8_t checked = 0;
  Menu* submenu = nullptr;  // owned
  MenuItemKind kind = MenuItemKind::Separator;
  char* label = nullptr;  // owned, NUL-terminated; none for separators
  uint64_t label_len = 0;
  int32_t id = 0;
  int32_t icon = -1;
  uint8_t label_present = 0;
  // The popup layout's row offset and laid-out mark.
  uint32_t row_y = 0;
  uint8_t laid_out = 0;
  uint8_t enabled = 0;  // bit 0
  uint8_t usable = 0;
};

struct Menu {
  Allocator allocator{};
  Menu* parent = nullptr;
  MenuItem* items = nullptr;
  uint64_t count = 0;
  uint64_t capacity = 0;
  int32_t next_id = 0;
};

Result<Menu*> menu_new(Allocator a);
// Appends `item` (taking its owned buffers) and answers its id;
// "MenuIdOverflow" when the next id is 2^31 - 1.
Result<int32_t> menu_item_alloc(Menu& m, const MenuItem& item);
// A command (label and key hint copied up to their first NUL).
Result<int32_t> menu_item_add(Menu& m, int32_t icon, std::string_view label,
                              const char* key_hint, MenuCommandFn action, void* user);
Result<int32_t> menu_add_separator(Menu& m);
// A radio group of `entries` labels; answers the first id.
Result<int32_t> menu_add_choice_group(Menu& m, const char* const* labels, uint64_t label_count,
                                      uint32_t entries, uint32_t checked, MenuChoiceFn action,
                                      void* user);
// A submenu item that takes ownership of `sub`; "AlreadyOwnedSubmenu" and
// "CyclicMenuOwnership" leave `sub` with the caller.
Result<int32_t> menu_build_submenu(Menu& m, std::string_view label, Menu* sub);
// Frees the menu, its labels, key hints and submenus, and the Menu itself.
void menu_items_free(Menu* m);
MenuItem* menu_find_item(Menu& m, int32_t id);

// ---- brenn ------------------------------------------------------------------

// A brenn driver request: a 96-byte payload, then the kind.
struct BrennRequest {
  alignas(8) uint8_t payload[96] = {};
  uint8_t kind = 0;
};
using BrennRequestFn = Error (*)(void* ctx, const BrennRequest& r);

struct BrennItemCommand {
  uint32_t argument = 0;
  uint8_t number = 0;  // 0..16
};

// brenn's item bar window.
struct BrennItemWindow {
  uint8_t available = 0;
  uint8_t open = 0;
  uint8_t in_screen = 0;  // drawn on overlay 1 of the screen
  uint8_t shown = 0;
  uint8_t active = 0;
  uint8_t window_reference_mode = 0;
  uint8_t left_held = 0;
  uint8_t right_held = 0;
  uint8_t created = 0;  // the host window exists
  uint8_t opened = 0;   // set up at least once
  uint32_t window_id = 0;
  uint32_t referred_window_id = 0;  // the window the reference mode watches
  void* ctx = nullptr;
  Error (*execute)(void* ctx, const BrennItemCommand& c) = nullptr;
  Error (*play)(void* ctx, const char* name, size_t len) = nullptr;
  // Driver requests 4 to 7 (window events) and 15 (the Space key's state).
  void* request_ctx = nullptr;
  BrennRequestFn request = nullptr;
};

struct BrennMenuContext {
  Allocator allocator{};              // the menus are built with it
  EngineServiceTable* sys = nullptr;  // commands and the input action query
  VmMemory* vm = nullptr;             // conditions 10 and 11
  BrennItemWindow* item_window = nullptr;
  uint8_t blocking[3] = {};  // all three set: no system menu
  uint8_t save_allowed = 0;
  uint8_t save_requested = 0;
  uint8_t load_allowed = 0;
  uint8_t load_requested = 0;
  uint8_t sound = 0;
  uint8_t hide_available = 0;
  uint8_t message_hidden = 0;
  uint8_t message_on_overlay = 0;
  uint32_t move_speed = 0;
  uint8_t music_name[32] = {};
  void* ctx = nullptr;  // the driver's user data for the callbacks below
  Error (*pointer)(void* ctx, int32_t* x, int32_t* y) = nullptr;
  Error (*window_offset)(void* ctx, int32_t* x, int32_t* y) = nullptr;
  Error (*show)(void* ctx, Menu& m, int32_t x, int32_t y) = nullptr;
  BrennRequestFn request = nullptr;  // kind 0 quit, 1 entry state, 11/12 overlays
  Error (*confirm_quit)(void* ctx, uint8_t* answer) = nullptr;
  // The engine's frame wait while the message is hidden
  // (engine_wait_request_idle over `sys` and the message-hidden flag).
  Error (*wait_idle)(EngineServiceTable& sys, uint8_t* flag) = nullptr;
};

Error menu_system_build(BrennMenuContext& c);
Error menu_item_disable_request(BrennMenuContext& c, int32_t id);
Error menu_item_window_toggle(BrennItemWindow& w);
Error menu_message_hide(BrennMenuContext& c);

// ---- pallowen ---------------------------------------------------------------

struct MenuTableEntry {
  const char* label = nullptr;  // none: a separator
  const char* key_hint = nullptr;
  int32_t icon = -1;
  uint8_t action = 0;
  uint8_t has_action = 0;
};
inline constexpr size_t kPallowenMenuEntries = 7;
extern const MenuTableEntry kPallowenMenuTable[kPallowenMenuEntries];

struct PallowenWindow {
  uint8_t open = 0;
  uint8_t initialised = 0;
  void* surface = nullptr;  // none: not set up
  int32_t time_marker = -1;
  int32_t scroll = 0;
  uint32_t window_id = 0;
  uint8_t rects[2][16] = {};  // the status window's two rectangles
};

struct PallowenMenuDriver {
  VmMemory* vm = nullptr;
  void* ctx = nullptr;
  // Builds a Menu from the table, shows it and answers the chosen action
  // code (4: nothing with an action was chosen).
  Error (*menu)(void* ctx, const MenuTableEntry* table, size_t count, uint8_t* action) = nullptr;
  Error (*request)(void* ctx, uint8_t kind) = nullptr;  // 12 restart, 13 quit
  Error (*window_request)(void* ctx, uint8_t kind, PallowenWindow& w) = nullptr;  // 8, 9
  Error (*play)(void* ctx, const char* name, size_t len) = nullptr;  // request 11
  Error (*confirm_quit)(void* ctx, uint8_t* answer) = nullptr;
  Error (*state_query)(void* ctx, uint32_t query, uint32_t* answer) = nullptr;
  Error (*read_schedule)(void* ctx, PallowenWindow& w) = nullptr;
  Error (*draw_status_band)(void* ctx, PallowenWindow& w) = nullptr;
  // The schedule view's redraw, hit test and scroll; the status window's
  // redraw request (request 10; none bound: "UninitializedWindow").
  Error (*schedule_redraw)(void* ctx) = nullptr;
  Error (*hit_test)(void* ctx, int32_t x, int32_t y) = nullptr;
  Error (*scroll)(void* ctx, uint8_t forward) = nullptr;
  Error (*status_redraw)(void* ctx, const uint8_t (&rects)[2][16]) = nullptr;
  PallowenWindow schedule{};
  PallowenWindow status{};
  uint8_t screen_flag = 0;
  uint32_t main_window_id = 0;
  // The palette operation (pallowen_palette_set) and its graphics handle.
  void* gfx = nullptr;
  Error (*palette_set)(void* gfx, PallowenMenuDriver& d, const uint8_t* source,
                       const uint8_t* list, size_t count, uint32_t fade_ms,
                       bool (*keep_going)(PallowenMenuDriver& d)) = nullptr;
};

Error menu_system_show(PallowenMenuDriver& d);
Error pallowen_schedule_window_toggle(PallowenMenuDriver& d);
Error pallowen_status_window_toggle(PallowenMenuDriver& d);
// The schedule's time marker for a day code and a time (hours x 100 +
// minutes): a quarter-hour slot from 17:00 of the previous day, or -1.
int32_t pallowen_time_marker(int32_t day, int32_t time);
Error pallowen_palette_fade_list(PallowenMenuDriver& d, const uint8_t* source,
                                 bool include_26_to_41);
// The fade list's entries (at most 236) for the two conditions.
size_t pallowen_fade_indices(bool variable69_zero, bool include_26_to_41, uint8_t* out);

// ---- ivra ---------------------------------------------------------------------

inline constexpr size_t kIvraMenuSlots = 6;
struct GameMenu;
struct GameMenuSlot {
  GameMenu* menu = nullptr;
  uint32_t command = 0;
  uint8_t enabled = 0;
};
struct GameMenu {
  Allocator allocator{};
  Menu* menu = nullptr;
  GameMenuSlot slots[kIvraMenuSlots];
  uint32_t chosen = 0;
  uint8_t chosen_flag = 0;
};

struct IvraMenuDriver {
  VmMemory* vm = nullptr;
  Allocator allocator{};
  uint8_t menu_open = 0;
  uint8_t menu_available = 0;
  uint8_t suppressed = 0;
  // The chosen command (40001..40005) and its flag, both kept in the game
  // module's own record, which its update reads and clears together.
  uint32_t* pending = nullptr;
  uint8_t* pending_flag = nullptr;
  uint8_t ready[2] = {};  // both set: the driver may show the menu
  void* ctx = nullptr;
  Error (*show)(void* ctx, Menu& m) = nullptr;
  uint8_t show_enabled = 0;
  Error (*cursor_reset)(void* ctx) = nullptr;  // ivra_cursor_reset
};

// The state word: `flags` with VM bytes 2144 (bits 16-23) and 2128 (24-31).
Result<uint32_t> menu_read_vm_flags(const VmMemory& m);
bool ivra_game_menu_allowed(uint32_t state, uint32_t command);
Result<GameMenu*> ivra_game_menu_build(Allocator a, uint32_t state);
void menu_record_free(GameMenu* g);

// ---- The host's game-menu request ----------------------------------------------

struct GameMenuAnswer {
  Error error = Error::None;
  uint8_t handled = 0;
};

// The bodies the descriptor rows' game_menu hooks call on their records.
GameMenuAnswer menu_game_brenn(BrennMenuContext& c);
GameMenuAnswer menu_game_pallowen(PallowenMenuDriver& d);
GameMenuAnswer menu_game_ivra(IvraMenuDriver& d);

GameMenuAnswer game_menu_open(GameDriverState& d);
// The session's seam (EngineServiceOps::menu_system_update).
Error menu_system_update(GameDriverState& d, bool* opened);
// Opens a game menu through the popup module at (0, 0).
Error menu_open_game_menu(GameDriverState& d, PopupHost& host, Menu& m);

// ---- Driver state mirrors -----------------------------------------------------

template <class T>
struct Mirrored {
  T current{};
  T last{};
};

struct VexaMirror {
  Mirrored<uint8_t> flag;
  uint8_t* engine_flag = nullptr;
  uint32_t display_slot = 0;
  uint32_t font_size = 0;
  uint8_t blocks[2][16] = {};
  const uint8_t* engine_blocks[2] = {};
};
struct ValueMirror {  // selvarinth and the rkt editions
  Mirrored<uint32_t> value;
  uint32_t* engine = nullptr;
};
struct GlimtMirror {
  void* owner = nullptr;
  uint32_t words[2] = {};
  Mirrored<uint8_t> dirty[16];
  Mirrored<uint32_t> shadow_style;
};
struct ZoomGroup {
  GfxRect zoom{};
  uint8_t zoom_flag = 0;
};
struct BrennMirror {
  Mirrored<GfxRect> view;
  Mirrored<ZoomGroup> zoom;
};
struct MorivantaMirror {
  Mirrored<ZoomGroup> zoom;
  Mirrored<uint32_t> shadow_style;
};
struct OstrelMirror {
  Mirrored<uint32_t> values[3];
  uint32_t* engine[3] = {};
};
struct PallowenMirror {
  Mirrored<uint32_t> shadow_style;
  uint32_t shadow_index = 0;
  uint32_t text_index = 0;
};

void menu_settings_mirror_vexa(VexaMirror& m, const GfxContext& g, const FontState& f);
void menu_settings_mirror_value(ValueMirror& m);
void menu_settings_mirror_init(GlimtMirror& m, void* owner, uint32_t word_a, uint32_t word_b,
                               const GfxContext& g, const FontState& f);
void menu_settings_mirror_glimt(GlimtMirror& m, GfxContext& g, FontState& f);
void menu_settings_mirror_brenn(BrennMirror& m, GfxContext& g);
void menu_settings_mirror_morivanta(MorivantaMirror& m, GfxContext& g, FontState& f);
void menu_settings_mirror_ostrel(OstrelMirror& m);
void menu_settings_mirror_pallowen(PallowenMirror& m, FontState& f);

// Runs the active game's mirror (the descriptor row's hook); nothing for a
// game without one.
void menu_settings_sync(GameDriverState& d);

// ---- The per-game event hooks' bodies -------------------------------------------

// The window-event code of brenn and pallowen for an SDL window event id.
uint8_t menu_window_event_code(uint8_t sdl_event);

InputEventAnswer menu_event_brenn(BrennMenuContext& c, uint32_t game_window,
                                  const SDL_Event& e);
InputEventAnswer menu_event_pallowen(PallowenMenuDriver& d, const SDL_Event& e);

// ivra's menu bar along the top 21 pixels, its native settings screen and
// its typed-text record, as the event hook sees them.
struct IvraEventState {
  IvraMenuDriver* menu = nullptr;  // pending command, VM memory, cursor reset
  void* ctx = nullptr;
  // The pointer in game coordinates (input_get_mouse_position).
  Error (*pointer)(void* ctx, int32_t* x, int32_t* y) = nullptr;
  Error (*redraw)(void* ctx) = nullptr;  // the bar in its drawn state
  // ivra_skip_cursor_update: may show the bar.
  Error (*skip_cursor_update)(void* ctx, int32_t x, int32_t y, uint8_t* shown) = nullptr;
  TextInputTarget* text = nullptr;
  Allocator allocator{};
  int32_t highlighted = -1;  // 0..4
  int32_t armed = -1;
  uint8_t bar_shown = 0;
  uint8_t hold_off = 0;
  uint8_t native_active = 0;
  uint8_t native_text = 0;
};
InputEventAnswer menu_event_ivra(IvraEventState& s, const SDL_Event& e);

}  // namespace kz3
