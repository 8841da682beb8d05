// vm/hooks.h: the per-game side of the VM: text drawing through the game's
// callbacks, the driver handle and its hook table, the modules' update-hook records, and the per-game driver record
// (GameDriverState) that holds a game's module.
#pragma once

#include "core/alloc.h"
#include "gfx/engine_command.h"
#include "vm/services.h"

namespace kz3 {

// ===========================================================================
// Text drawing
// ===========================================================================

struct TextDrawState {
  float scale = 1.0f;
  int32_t pixel_x = 0;
  uint16_t pixel_mode_x = 0;
  int16_t pixel_mode_cell_x = 0;
  int16_t pixel_mode_cell_y = 0;
  uint16_t pen_y = 0;
  int16_t last_cursor_x = 0;
  int16_t last_cursor_y = 0;
  uint8_t exact_wrap = 0;
  uint8_t pixel_mode = 0;
  uint8_t code_page = 0;
  uint8_t proportional = 0;
  uint8_t pen_valid = 0;
};

struct TextDrawCallbacks {
  void* context = nullptr;
  Error (*draw)(void* ctx, int32_t x, int32_t y, uint32_t surface,
                uint32_t codepoint) = nullptr;
  Error (*measure)(void* ctx, uint32_t codepoint, uint32_t* width) = nullptr;
};

// Draws one run of text at the script's text cursor. The text ends at
// `length` or at a NUL inside it.
Error vm_draw_text(TextDrawState& st, VmMemory& m, const uint8_t* text,
                   size_t length, uint8_t mode, uint32_t font_size,
                   const TextDrawCallbacks& cb);

// ===========================================================================
// Driver hooks
// ===========================================================================

struct GameDriver {
  void* payload = nullptr;
  uint8_t tag = 0;  // low four bits: the DriverKind
};

// The head of every driver payload: the EngineServiceTable is word 0 for
// driver kinds 0, 1, 2, 5, 6 and 7 and word 2 for the others; word 3 links
// the VM's per-kind records.
struct VmDriverLink;
struct DriverPayloadHead {
  void* word0 = nullptr;
  void* word1 = nullptr;
  void* word2 = nullptr;
  VmDriverLink* vm = nullptr;
};

// The handle the slots get: the driver, then the game's MenuRunState.
struct DriverHandle {
  GameDriver driver;
  MenuRunState* menu = nullptr;
};

struct DriverHookTable {
  Error (*game_statement)(DriverHandle& h, GameVmState& vm, uint8_t kind) = nullptr;
  Error (*system)(DriverHandle& h, GameVmState& vm, const CallRequest& r) = nullptr;
  Error (*util)(DriverHandle& h, GameVmState& vm, const CallRequest& r) = nullptr;
  Error (*text)(DriverHandle& h, GameVmState& vm, const TextRequest& r) = nullptr;
  Error (*update)(DriverHandle& h, GameVmState& vm, std::string_view name) = nullptr;
  Error (*menu_state)(DriverHandle& h, GameVmState& vm, const MenuDefinition& d) = nullptr;
  Error (*menu_exec)(DriverHandle& h, GameVmState& vm) = nullptr;
};

// The family text handlers of the Text module (each receives the variant
// payload and the text); a missing one answers "Unimplemented".
struct TextHandlerTable {
  void* context = nullptr;
  Error (*output)(void* ctx, void* payload, std::string_view text, uint8_t translated) = nullptr;
  Error (*draw_mode2)(void* ctx, void* payload, std::string_view text) = nullptr;
  Error (*draw_mode3)(void* ctx, void* payload, std::string_view text) = nullptr;
  Error (*draw_vm_string)(void* ctx, void* payload, std::string_view text) = nullptr;
  Error (*draw_buffer)(void* ctx, void* payload, std::string_view text) = nullptr;
  Error (*draw_mode1)(void* ctx, void* payload, std::string_view text) = nullptr;
  Error (*draw_text)(void* ctx, void* payload, std::string_view text, uint8_t text_kind,
                     uint8_t prefixed) = nullptr;
};

// The rkt editions' text output (slot 3).
struct RktTextState {
  TextDrawState draw{};
  uint32_t font_size = 16;
  TextDrawCallbacks glyphs{};
  uint8_t surface9 = 0;  // text went to surface 9
  void* command_context = nullptr;
  Error (*command)(void* ctx, const EngineCommand& c) = nullptr;  // gfx_command_execute
};

// pallowen's module as the game statements reach it.
struct PallowenVmState {
  uint8_t suspended = 0;  // the update hook does nothing
  void* context = nullptr;
  Error (*text_output)(void* ctx, std::string_view text) = nullptr;
  Error (*statement_exec)(void* ctx, uint8_t kind, VmParams& params) = nullptr;
  Error (*menu_prepare)(void* ctx) = nullptr;
  Error (*text_clear)(void* ctx) = nullptr;
  Error (*commit_message)(void* ctx) = nullptr;
  // Reports a fatal driver fault {code word, kind byte}; not expected back.
  Error (*fault)(void* ctx, uint32_t code, uint8_t kind) = nullptr;
  Error (*clock_tick)(void* ctx) = nullptr;  // pallowen_clock_tick
  Error (*load_gpx)(void* ctx) = nullptr;    // pallowen_load_gpx, the pending view
};

// vexa's reflector is a block of 21 x 17 cells (row-major). Its first
// frame takes a cell from the image where any of the game's three cell
// masks is non-zero; every other cell is 1 (transparent).
inline constexpr uint32_t kReflectorColumns = 21;
inline constexpr uint32_t kReflectorRows = 17;
inline constexpr uint32_t kReflectorCells = kReflectorColumns * kReflectorRows;
struct ReflectorCellMasks {
  uint8_t masks[3][kReflectorCells];
};

// The per-kind records of the update hook.
struct VexaUpdateState {
  uint8_t loaded = 0;
  uint8_t frames[4][kReflectorRows][kReflectorColumns] = {};  // 1 = transparent
  uint32_t last_ms = 0;
  uint32_t step = 0;
  // The game's switch: at 1, byte 21 of the flag area set to 1 stops the
  // reflector.
  uint32_t config = 0;
  // The surface slot the reflector draws into.
  uint32_t target = 0;
  void* context = nullptr;
  Result<uint32_t> (*ticks)(void* ctx) = nullptr;
  // Loads "maporb.gp8": pixels (one byte each), width, height; found 0 when
  // missing. The image stays the loader's until `release`.
  Error (*load_image)(void* ctx, std::string_view name, const uint8_t** pixels,
                      uint32_t* width, uint32_t* height, uint8_t* found) = nullptr;
  Error (*image_loaded)(void* ctx) = nullptr;  // hands the image on
  void (*release)(void* ctx) = nullptr;
  // vexa_translate_grid_cells: the next frame from the previous one.
  Error (*translate)(void* ctx, const uint8_t (*src)[21], uint8_t (*dst)[21]) = nullptr;
  Error (*command)(void* ctx, const EngineCommand& c) = nullptr;
  // The target surface as bytes: one byte per pixel.
  Error (*surface)(void* ctx, uint32_t slot, uint8_t** pixels, uint32_t* pitch,
                   uint32_t* width, uint32_t* height) = nullptr;
  Error (*redraw)(void* ctx, int32_t x, int32_t y, int32_t w, int32_t h) = nullptr;
};

struct MorivantaUpdateState {
  uint8_t active = 0;
  uint32_t position = 0;  // 0..1799
  uint32_t speed = 0;     // 0..65
  uint32_t last_ms = 0;
  uint32_t click = 0;     // 0..2
  uint8_t overlay = 0;
  EngineServiceTable* services = nullptr;
};

// selvarinth2's palette fade and particles (petals, sparkles). The palettes
// are in the VM palette's layout (blue, green, red, spare per entry).
inline constexpr uint32_t kGlimtFadeEntries = 236;
inline constexpr uint32_t kGlimtPetals = 30;
inline constexpr uint32_t kGlimtSparkles = 200;
struct GlimtPetal {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t phase = 0;  // 0..2: its delay and its frame period
  uint32_t frame = 0;
  uint32_t delay = 0;
  uint32_t moves = 0;
};
struct GlimtSparkle {
  uint8_t active = 0;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t steps = 0;
};
struct Glimt2UpdateState {
  uint8_t fade_active = 0;
  uint8_t palette[256][4] = {};
  uint8_t target[kGlimtFadeEntries][4] = {};
  uint32_t fade_ms = 0;
  uint8_t petals_active = 0;
  uint8_t petal_spawn = 0;
  uint32_t petal_counter = 0;
  uint32_t petal_count = 0;
  GlimtPetal petals[kGlimtPetals];
  uint32_t petal_ms = 0;
  uint8_t sparkles_active = 0;
  uint8_t sparkle_spawn = 0;
  uint32_t sparkle_counter = 0;
  uint32_t sparkle_count = 0;
  GlimtSparkle sparkles[kGlimtSparkles];
  uint32_t sparkle_ms = 0;
  // Sprite sizes and the surface slot the sprites are taken from.
  int32_t petal_size = 16;
  int32_t sparkle_size = 8;
  uint32_t sprite_surface = 0;
  void* context = nullptr;
  Result<uint32_t> (*ticks)(void* ctx) = nullptr;
  Result<uint32_t> (*rand)(void* ctx) = nullptr;
  Error (*command)(void* ctx, const EngineCommand& c) = nullptr;
};

// brenn's shortcut keys and item-window cursor. The input numbers are the
// input module's; the callbacks are the game module's.
struct BrennUpdateState {
  uint8_t blocked = 0;           // a window blocks the shortcuts
  uint8_t item_window_open = 0;
  uint32_t cursor_row = 0;       // 0..9
  uint8_t sound_on = 0;
  uint8_t overlay_option = 0;
  void* context = nullptr;
  Result<uint8_t> (*pressed)(void* ctx, uint32_t input) = nullptr;
  // Reports a pressed input to the engine (with its key text, or none).
  Error (*report)(void* ctx, uint32_t input, std::string_view key) = nullptr;
  Error (*item_window_toggle)(void* ctx) = nullptr;  // menu_item_window_open
  Result<uint8_t> (*window_may_open)(void* ctx, uint32_t window) = nullptr;
  Error (*window_request_open)(void* ctx, uint32_t window) = nullptr;
  Error (*toggle_action)(void* ctx) = nullptr;       // menu_toggle_action
  Error (*play)(void* ctx, std::string_view sound) = nullptr;  // its command 19
  Error (*cursor_bar)(void* ctx, int32_t y, int32_t width) = nullptr;  // its command 25
  Result<uint8_t> (*overlay_query)(void* ctx) = nullptr;
  Error (*overlay_draw)(void* ctx, uint32_t window, uint32_t colour) = nullptr;
};

// The inputs brenn's shortcuts poll.
inline constexpr uint32_t kBrennInputUp = 4, kBrennInputDown = 5, kBrennInputItem = 9,
                          kBrennInputSecond = 13, kBrennInputFirst = 14,
                          kBrennInputAction = 15;

Error glimt2_update_step(Glimt2UpdateState& s);
Error brenn_update_step(BrennUpdateState& s, const VmMemory& m);

struct TavernokiUpdateState {
  uint8_t fade_active = 0;
  void* context = nullptr;
  // One step of audio_volume_fade_pair with the seven request adapters.
  Error (*fade_step)(void* ctx) = nullptr;
};

struct IvraUpdateState {
  void* context = nullptr;
  Error (*update)(void* ctx, VmParams& params, uint32_t value) = nullptr;
};

// What the VM's slots find through word 3 of a driver payload.
struct VmDriverLink {
  GameVmState* vm = nullptr;
  MenuRunState* menu = nullptr;  // glimt2 and morivanta statements
  const TextHandlerTable* text = nullptr;
  RktTextState* rkt = nullptr;
  PallowenVmState* pallowen = nullptr;
  VexaUpdateState* vexa = nullptr;
  MorivantaUpdateState* morivanta = nullptr;
  TavernokiUpdateState* tavernoki = nullptr;
  IvraUpdateState* ivra = nullptr;
  Glimt2UpdateState* glimt2 = nullptr;
  BrennUpdateState* brenn = nullptr;
};

// The unwrapped driver, or "IncompatibleDriverVm".
Result<GameDriver> sys_game_handle_check(const DriverHandle& h,
                                         const GameVmState& vm);

Error vm_game_statement(DriverHandle& h, GameVmState& vm, uint8_t kind);
Error vm_hook_text(DriverHandle& h, GameVmState& vm, const TextRequest& r);
Error vm_hook_update(DriverHandle& h, GameVmState& vm, std::string_view name);
Error vm_hook_menu_state(DriverHandle& h, GameVmState& vm,
                         const MenuDefinition& d);
Error vm_hook_menu_exec(DriverHandle& h, GameVmState& vm);

// One step of morivanta's scrolling side panels (also run by a Util call).
Error morivanta_scroll_step(MorivantaUpdateState& s);

// The VM's slots with slots 1 and 2 answering "Unimplemented" until the
// System and Util dispatchers are set in.
DriverHookTable vm_driver_hook_table();

struct PopupHost;

// The per-game driver record. Its variant payload belongs to the per-game
// modules; engine main hands it over zeroed.
inline constexpr size_t kGameDriverStateBytes = 33408;
inline constexpr size_t kVariantPayloadBytes = 33104;
struct GameDriverState {
  Allocator allocator{};
  GameId game = GameId::QueltoAnim;
  uint8_t bound_state = 0;  // 0 created .. 5 destroyed
  uint8_t variant_tag = 0;
  uint8_t popup_menus_available = 0;
  PopupHost* popup = nullptr;  // the popup menus (popup_menu.h)

  // Engine set-up: the module's record, the bound driver and its hooks.
  alignas(16) uint8_t payload[kVariantPayloadBytes]{};
  void* driver_payload = nullptr;  // the GameDriver: payload and tag
  uint8_t driver_tag = 0;          // low four bits: the DriverKind
  MenuRunState* menu = nullptr;    // the game's menu state, when it has one
  GameVmState* vm = nullptr;
  GameDriverState* self = nullptr;
  const DriverHookTable* hooks = nullptr;
  uint8_t hooks_installed = 0;
  // menu_settings_sync around every guarded call; absent while the game
  // keeps no mirrored menu settings.
  struct {
    void* ctx = nullptr;
    void (*fn)(void* ctx, GameDriverState& d) = nullptr;
  } menu_sync;
};

}  // namespace kz3
