// games/brenn/brenn.h: the brenn module: the driver record engine set-up
// builds, the request executor, the item bar (its own host window or a band
// of the screen), the System handler, the first-person dungeon and the Util
// calls, and the start-up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/alloc.h"
#include "core/diag_game.h"
#include "core/error.h"
#include "gfx/gfx.h"
#include "ui/menu.h"
#include "vm/vm.h"

struct SDL_Surface;

namespace kz3 {

struct AnimContext;
struct SaveBackend;
struct CgImage;
struct VmDriverLink;
struct SnapshotItemWindow;
struct SnapshotDungeon;

// ===========================================================================
// Requests
// ===========================================================================

// The request record is the menus' BrennRequest: a 96-byte payload of the
// fields below, in order, then the type (0..21).
namespace brenn_req {
inline constexpr uint8_t Diagnostic = 0, Auxiliary = 1, AnimWait = 2, AnimRepoint = 3,
                         AnimDraw = 4, Voice = 5, FadedOut = 6, Shown = 7, ScreenDirty = 8,
                         RectDirty = 9, Fill = 10, OverlayOn = 11, OverlayOff = 12,
                         SurfaceFill = 13, OverlayBlit = 14, ColourKey = 15, SlotClean = 16,
                         Lock = 17, Unlock = 18, BindButton = 19, Notify = 20,
                         WaitRelease = 21;
}  // namespace brenn_req

struct BrennRectArgs {  // 9, 10 (colour), 16 (slot only)
  uint32_t slot = 0;
  GfxRect rect{};
  uint32_t colour = 0;
};
struct BrennSurfaceFillArgs {  // 13
  SDL_Surface* surface = nullptr;
  uint8_t use_surface = 0;
  uint32_t overlay = 0;
  GfxRect rect{};
  uint8_t site = 0;
  uint8_t rgba[4] = {};
};
struct BrennOverlayBlitArgs {  // 14
  uint32_t slot = 0;
  uint32_t overlay = 0;
  GfxRect src{};
  GfxRect dst{};
  uint8_t site = 0;
};
struct BrennColourKeyArgs {  // 15
  uint32_t slot = 0;
  uint8_t site = 0;
  uint8_t enable = 0;
  uint8_t rgb[3] = {};
};
struct BrennNameArgs {  // 5
  const char* name = nullptr;
  uint64_t length = 0;
};

template <class T>
BrennRequest brenn_request(uint8_t type, const T& args) {
  static_assert(sizeof(T) <= sizeof(BrennRequest::payload));
  BrennRequest r;
  std::memcpy(r.payload, &args, sizeof(T));
  r.kind = type;
  return r;
}
inline BrennRequest brenn_request(uint8_t type) {
  BrennRequest r;
  r.kind = type;
  return r;
}
template <class T>
T brenn_request_args(const BrennRequest& r) {
  static_assert(sizeof(T) <= sizeof(BrennRequest::payload));
  T t;
  std::memcpy(&t, r.payload, sizeof(T));
  return t;
}

// ===========================================================================
// Executor context
// ===========================================================================

// The platform calls behind the item bar's host window (set-up fills them
// with the facade; tests fake them). Handles are opaque; a null handle is a
// failure of the call that made it. Draw calls answer SDL's status.
struct BrennWindowOps {
  void* ctx = nullptr;
  void* (*create_window)(void* ctx, const char* title, int32_t x, int32_t y, int32_t w,
                         int32_t h) = nullptr;
  void* (*create_renderer)(void* ctx, void* window) = nullptr;
  int32_t (*draw_colour)(void* ctx, void* renderer, uint8_t r, uint8_t g, uint8_t b,
                         uint8_t a) = nullptr;
  int32_t (*logical_size)(void* ctx, void* renderer, int32_t w, int32_t h) = nullptr;
  void* (*create_texture)(void* ctx, void* renderer, uint32_t format, int32_t w,
                          int32_t h) = nullptr;
  int32_t (*update_texture)(void* ctx, void* texture, const void* pixels,
                            int32_t pitch) = nullptr;
  int32_t (*clear)(void* ctx, void* renderer) = nullptr;
  int32_t (*copy)(void* ctx, void* renderer, void* texture) = nullptr;
  void (*present)(void* ctx, void* renderer) = nullptr;
  void (*show)(void* ctx, void* window, bool shown) = nullptr;
  uint32_t (*window_id)(void* ctx, void* window) = nullptr;
  // null window: the main (presentation) window.
  void (*position)(void* ctx, void* window, int32_t* x, int32_t* y) = nullptr;
  void (*mouse)(void* ctx, int32_t* x, int32_t* y) = nullptr;  // window coordinates
  void* (*mouse_focus)(void* ctx) = nullptr;
  void (*destroy)(void* ctx, void* window, void* renderer, void* texture) = nullptr;
};

// What the executor reaches of the engine. A null part answers an error.
struct BrennExecutor {
  EngineServiceTable* services = nullptr;  // commands, inputs, clock, channels
  GfxContext* gfx = nullptr;
  AnimContext* anim = nullptr;
  GameDiagHook diag{};  // the game catalogue
  // The voice on channel 4 (audio_channel_play of the voice kind).
  void* audio_ctx = nullptr;
  Error (*play_voice)(void* ctx, std::string_view name) = nullptr;
  // One input step and a 16 ms delay of the waits for a release.
  void* input_ctx = nullptr;
  Error (*poll)(void* ctx) = nullptr;
  Error (*delay)(void* ctx, uint32_t ms) = nullptr;
  // Press state of input 9 for the item bar's Space key (op 15).
  Error (*space)(void* ctx, bool held) = nullptr;
  // The controller bindings and which of them the user set.
  int32_t* bindings = nullptr;            // 21 buttons
  const uint8_t* user_bound = nullptr;    // 21 flags
  // Types 1 and 20 go to the host's executor and notification callback.
  void* host_ctx = nullptr;
  Error (*auxiliary)(void* ctx, const BrennRequest& r) = nullptr;
  Error (*notify)(void* ctx, uint32_t value) = nullptr;
  Error (*quit)(void* ctx) = nullptr;  // the menu's request kind 0
  BrennWindowOps window{};
  BrennMirror mirror{};
};

// ===========================================================================
// The dungeon
// ===========================================================================

inline constexpr uint32_t kDungeonMaxSide = 20;
inline constexpr uint32_t kDungeonCodes = 22;

struct DungeonSlice {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
};

struct DungeonState {
  DungeonSlice walls[3]{};
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t facing = 0;  // 0 east, 1 north, 2 west, 3 south
  uint32_t x = 0;
  uint32_t y = 0;
  uint8_t cells[kDungeonMaxSide][kDungeonMaxSide][4] = {};  // [y][x]
  GfxColor palette[16]{};
  uint8_t codes[kDungeonCodes] = {};
  uint8_t last_passed = 0;
};

// The pixel target of a drawing: 3 bytes per pixel.
struct DungeonView {
  uint8_t* pixels = nullptr;
  uint64_t size = 0;
  int64_t pitch = 0;
};

struct DungeonRecord {
  uint32_t x = 0;
  uint32_t y = 0;
  uint8_t images[8] = {};
};

inline constexpr uint32_t kWallImages = 45;
struct WallImage {
  uint16_t width;
  uint16_t height;
};
inline constexpr WallImage kWallImageSizes[kWallImages] = {
    {88, 480},  {84, 440},  {60, 312},  {88, 432},  {144, 432}, {84, 312},  {48, 312},
    {20, 312},  {28, 480},  {112, 480}, {92, 368},  {28, 480},  {264, 480}, {112, 368},
    {28, 368},  {40, 368},  {92, 208},  {116, 480}, {84, 412},  {32, 268},  {80, 412},
    {40, 412},  {84, 412},  {84, 260},  {36, 260},  {412, 480}, {228, 408}, {92, 296},
    {144, 420}, {228, 480}, {268, 288}, {156, 256}, {44, 232},  {112, 224}, {36, 224},
    {48, 240},  {180, 288}, {320, 104}, {320, 168}, {320, 104}, {320, 168}, {320, 104},
    {320, 168}, {640, 104}, {640, 168}};
// The byte offset of image k in a wall slice.
uint64_t dungeon_wall_offset(uint32_t k);

Error dungeon_visible_cells(DungeonState& s, uint32_t x, uint32_t y, uint32_t facing);
// Draws one record; the catalogue errors go through `diag`.
Error dungeon_draw_cg(const DungeonState& s, const DungeonView& v, const DungeonRecord& r,
                      uint32_t type, const GameDiagHook& diag);
// The records frame 0..4 draws, in order, with their wall types: the
// ceiling and the floor, then the draw list's walk over the visible walls.
Error dungeon_frame_walk(const DungeonState& s, uint32_t frame, void* ctx,
                        Error (*fn)(void* ctx, const DungeonRecord& r, uint32_t type));
// Sets the w x h pixels at (x, y) to black (zero bytes), the view's clear
// before a frame; rows past the view's end are left alone.
void dungeon_clear(const DungeonView& v, uint64_t x, uint64_t y, uint64_t w, uint64_t h);
// Draws frame 0..4 without the surface, pacing and present steps.
Error dungeon_draw_frame(const DungeonState& s, const DungeonView& v, uint32_t frame,
                         const GameDiagHook& diag);

// ===========================================================================
// The item bar
// ===========================================================================

struct BrennItemHost {
  void* window = nullptr;
  void* renderer = nullptr;
  void* texture = nullptr;
  int32_t offset[2] = {};  // [ITEMWIN] X and Y
  int32_t selected = -1;
};

// ===========================================================================
// Driver record
// ===========================================================================

inline constexpr uint32_t kBrennBadEnds = 13;

struct BrennUtilState {
  GfxRect default_offset{};
  int32_t offset_x = 0;
  int32_t offset_y = 0;
  uint8_t offset_active = 0;
  CgImage* bad_end[kBrennBadEnds] = {};
  uint8_t bad_end_shown[kBrennBadEnds] = {};
};

// The driver record. Its first four words are the DriverPayloadHead every
// payload starts with: the allocator (two words), the EngineServiceTable
// (word 2) and the VM's link (word 3).
struct BrennDriver {
  Allocator allocator{};
  EngineServiceTable* services = nullptr;
  VmDriverLink* vm_link = nullptr;
  SaveBackend* save = nullptr;
  BrennExecutor* exec = nullptr;
  DungeonState dungeon{};
  // The item bar: the menus' record (available = enabled, open = shown,
  // in_screen = embedded, left/right held = the two clicks) and its host.
  BrennItemWindow bar{};
  BrennItemHost bar_host{};
  // The menus' context holds the driver's menu and message fields: save and
  // load menus (allowed = enabled, requested = opened), the built-in sound
  // flag (sound), the music name, the message-overlay flag
  // (message_on_overlay), the message mode (hide_available) and the
  // dungeon's frame time (move_speed).
  BrennMenuContext menu{};
  uint32_t cursor_value = 0;
  uint32_t pacing_count = 0;
  uint32_t pacing_tick = 0;
  BrennUtilState util{};
};

// Fills `d` (the record constructor): a memory layout of another game, or
// a save backend that does not start with the services' VM memory, gives
// the default record and succeeds.
Error brenn_driver_init(BrennDriver& d, EngineServiceTable* services, SaveBackend* save,
                        BrennExecutor* exec);
void brenn_driver_release(BrennDriver& d);  // the bad-end images

// The executor and the host hooks.
Error brenn_exec_command(BrennExecutor& x, BrennDriver& d, const BrennRequest& r);
Error brenn_display_fade(BrennExecutor& x, BrennDriver& d, const uint32_t* colour,
                         uint32_t duration, const EffectProgress& progress);
PixelViewResult brenn_surface_select(BrennExecutor& x, bool overlay, uint32_t n,
                                     SDL_Surface** surface, bool* must_lock);
Result<uint8_t> brenn_surface_dirty(BrennExecutor& x, uint32_t n);

// Runs a request through the record's executor.
Error brenn_run(BrennDriver& d, const BrennRequest& r);
// The game catalogue's warning or error `kind` (request type 0).
Error brenn_warn(BrennDriver& d, uint16_t kind, uint32_t a = 0, uint32_t b = 0);
Error brenn_error(BrennDriver& d, uint16_t kind, uint32_t a = 0, uint32_t b = 0);

// The item bar and the dungeon as the campaign trace's snapshot shows them.
void brenn_snapshot(const BrennDriver& d, SnapshotItemWindow& bar, SnapshotDungeon& dungeon);

// Start-up: volumes, the S and L buttons, the embedded bar with the
// controller interface.
Error brenn_start(BrennDriver& d, bool controller_ui);

// The item bar: its operations (0..16), the window open, the toggle and
// System 22.
Error brenn_item_window_exec(BrennDriver& d, uint32_t argument, uint8_t op);
Error brenn_item_window_open(BrennDriver& d, int32_t x, int32_t y);
Error brenn_play_builtin_se(BrennDriver& d, std::string_view name);
// Fills the menus' bar record's callbacks with this module's.
void brenn_item_window_bind(BrennDriver& d);

// The System and Util handlers; the descriptor row's slots take the record.
Error brenn_system_call(BrennDriver& d, uint32_t n, VmParams& p);
Error brenn_util_call(BrennDriver& d, uint32_t n, VmParams& p);
Error brenn_system(void* payload, uint32_t n, VmParams& p);
Error brenn_util(void* payload, uint32_t n, VmParams& p);

// The flag masks of the descriptor row (music bit 0x0004).
extern const FlagMaskTable kFlagMasksBrenn;
// The descriptor row's Util names (0..13).
using UtilNames = std::array<std::string_view, 601>;
extern const UtilNames kUtilNamesBrenn;

}  // namespace kz3

namespace kz3 {

struct GameDriverState;
struct InputEventAnswer;
struct GameMenuAnswer;

// The descriptor row's hooks over a bound driver state.
InputEventAnswer brenn_event_hook(GameDriverState& d, const SDL_Event& e);
GameMenuAnswer brenn_game_menu(GameDriverState& d);
void brenn_settings_mirror(GameDriverState& d);
// The item bar's two click flags, cleared when the session resets input.
void brenn_clear_clicks(GameDriverState& d);

}  // namespace kz3
