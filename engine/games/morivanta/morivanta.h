// games/morivanta/morivanta.h: the morivanta module: the driver record engine
// set-up builds, its request executor with the backlog, surface and texture
// hooks, and the game's System and Util handlers.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <string_view>

#include "core/alloc.h"
#include "core/diag_game.h"
#include "core/error.h"
#include "gfx/gfx.h"
#include "system/sys.h"
#include "ui/menu.h"
#include "vm/vm.h"

struct SDL_Surface;

namespace kz3 {

struct AnimContext;
struct SaveBackend;
struct MapState;
struct FontState;

// ===========================================================================
// Requests
// ===========================================================================

enum class MorivantaReq : uint8_t {
  Diagnostic = 0, WaitSlot = 1, RestartSlots = 2, WaitAll = 3, SeFade = 4, SeStop = 5,
  VoicePlay = 6, VoiceStop = 7, PaletteSet = 8, PaletteUpdate = 9, ProgressiveCopy = 10,
  ScreenDirty = 11, TextureBlend = 12, TextureUpdate = 13, TextureAlpha = 14,
  RenderClear = 15, RenderCopy = 16, Present = 17, TextureDestroy = 18,
};
inline constexpr uint8_t kMorivantaRequestTypes = 19;

// One request; the fields a type does not use stay zero.
struct MorivantaRequest {
  MorivantaReq type = MorivantaReq::ScreenDirty;
  uint32_t values[2] = {};           // Diagnostic: the message's numbers
  uint16_t kind = 0;                 // Diagnostic: game-catalogue kind
  uint32_t slot = 0;                 // WaitSlot
  int32_t level = 0;                 // SeFade, hundredths of dB
  uint32_t duration = 0;             // SeFade
  uint32_t channel = 0;              // SeFade, SeStop, VoicePlay, VoiceStop
  uint8_t flag_a = 0, flag_b = 0;    // SeFade: stop at the end, wait
  std::string_view name;             // VoicePlay
  const uint8_t* colours = nullptr;  // PaletteSet: 4-byte entries
  uint64_t colours_length = 0;
  uint32_t first = 0, count = 0;     // PaletteSet, PaletteUpdate
  GfxRect rect{};                    // ProgressiveCopy source
  uint32_t src = 0;
  GfxPoint point{};
  uint32_t dst = 0;
  uint32_t step = 0;
  uint8_t masked = 0, mode = 0;
  void* texture = nullptr;           // 12, 13, 14, 16, 18
  const void* pixels = nullptr;      // TextureUpdate
  uint64_t byte_length = 0;
  uint64_t pitch = 0;
  int32_t width = 0, height = 0;
  uint8_t bytes_per_pixel = 0;
  uint8_t site = 0;                  // SDL failure site
  uint8_t alpha = 0;                 // TextureAlpha
  GfxRect src_rect{}, dst_rect{};    // RenderCopy
  uint8_t has_src = 0, has_dst = 0;
};

// ===========================================================================
// Executor context
// ===========================================================================

// The audio front end as the executor uses it (set-up fills it over the
// AudioInterface; tests record).
struct MorivantaAudioOps {
  void* ctx = nullptr;
  Error (*volume_fade)(void* ctx, uint32_t channel, int32_t level, uint32_t duration,
                       uint8_t stop, uint8_t wait) = nullptr;
  Error (*se_stop)(void* ctx, uint32_t n) = nullptr;
  Error (*voice_play)(void* ctx, uint32_t channel, std::string_view name) = nullptr;
  Error (*voice_stop)(void* ctx, uint32_t n) = nullptr;
  // The invalid-channel warning: type 0 a sound-effect channel (site of the
  // SE fade), 1 a voice channel (site of the voice play).
  Error (*warn)(void* ctx, uint8_t type, uint32_t channel) = nullptr;
};

// The host textures and the main renderer. Each call answers false when
// the SDL call failed (the executor then reports its site).
struct MorivantaTextureOps {
  void* ctx = nullptr;
  void* (*create)(void* ctx, int32_t w, int32_t h) = nullptr;  // null: failed
  void (*destroy)(void* ctx, void* texture) = nullptr;
  bool (*blend)(void* ctx, void* texture) = nullptr;
  bool (*query)(void* ctx, void* texture, int32_t* w, int32_t* h) = nullptr;
  bool (*update)(void* ctx, void* texture, const void* pixels, int32_t pitch) = nullptr;
  bool (*alpha)(void* ctx, void* texture, uint8_t alpha) = nullptr;
  bool (*clear)(void* ctx) = nullptr;
  bool (*copy)(void* ctx, void* texture, const GfxRect* src, const GfxRect* dst) = nullptr;
  void (*present)(void* ctx) = nullptr;
  // The SDL failure reporter: the site's line and the reporter's code.
  Error (*failure)(void* ctx, uint8_t site) = nullptr;
};

// A growable list of pointers.
struct MorivantaList {
  void** items = nullptr;
  size_t length = 0;
  size_t capacity = 0;
};

struct MorivantaExecutor {
  Allocator allocator{};
  GfxContext* gfx = nullptr;
  AnimContext* anim = nullptr;
  MorivantaAudioOps audio{};
  MorivantaTextureOps textures{};
  GameDiagHook diag{};
  BacklogRing* backlog = nullptr;
  LogConsole* log = nullptr;
  FontState* font = nullptr;   // the glyph style of the settings mirror
  MorivantaMirror mirror{};
  MorivantaList surfaces{};    // SDL_Surface*
  MorivantaList texture_list{};
};

// Frees every texture of the list, then every surface; the first error is
// none (the calls cannot fail) and the lists are left empty.
void morivanta_executor_release(MorivantaExecutor& x);

// ===========================================================================
// Driver record
// ===========================================================================

// The map slot's way to the map module: operation n with its arguments
// (the numbers in the operation's order). Null: the map is not built.
struct MorivantaMapOps {
  void* ctx = nullptr;  // the MapState
  Error (*call)(void* ctx, uint32_t n, const uint32_t args[3]) = nullptr;
  // How many numbers (0..3) operation n reads from p1 on.
  uint32_t (*numbers)(uint32_t n) = nullptr;
  // Sprite n's script command byte (nothing for a sprite that is not there).
  Error (*sprite_command)(void* ctx, uint32_t sprite, uint8_t command) = nullptr;
};

// The operations over the engine's map state (none without one).
MorivantaMapOps morivanta_map_ops(MapState* m);

inline constexpr uint32_t kMorivantaPaletteBytes = 1024;
inline constexpr uint32_t kMorivantaLowPaletteBytes = 64;

// The Util state (timers, clock) beside the spin state the update hook runs.
struct MorivantaUtilState {
  uint32_t timer = 0;
  uint32_t move_ticks = 2;
  uint32_t switch_word = 1;
  uint32_t clock_start = 0;
  uint32_t paced = 0;  // the last paced time of the frame pacing
};

// The record. Its first four words are the DriverPayloadHead: the engine
// service table (word 0, the VM's link word for this family), the engine,
// a spare word and the VM's link.
struct MorivantaDriver;
Error morivanta_exec_command(MorivantaExecutor& x, MorivantaDriver& d, const MorivantaRequest& r);

struct MorivantaDriver {
  EngineServiceTable* services = nullptr;
  void* engine = nullptr;
  void* engine_own = nullptr;
  VmDriverLink* vm_link = nullptr;
  Allocator allocator{};
  SaveBackend* saves = nullptr;
  MorivantaExecutor* exec = nullptr;
  // Slot 1: the request executor (morivanta_exec_command; tests record).
  Error (*request)(MorivantaExecutor& x, MorivantaDriver& d, const MorivantaRequest& r) = nullptr;
  MorivantaMapOps map{};
  MapState* map_state = nullptr;
  // The update hook's spin state and the link it reaches it through.
  MorivantaUpdateState spin{};
  VmDriverLink link{};
  MorivantaUtilState util{};
  uint8_t palette_save[kMorivantaPaletteBytes] = {};
  uint8_t low_palette[kMorivantaLowPaletteBytes] = {};
};

// Fills `d` (zeroed state, timer 0, move ticks 2, the link to its spin
// state) over the engine's table and the executor.
void morivanta_driver_init(MorivantaDriver& d, Allocator a, EngineServiceTable* services,
                           MorivantaExecutor* exec, SaveBackend* saves);

// The start action: the timer word cleared and the switch word set to 1.
Error morivanta_start(MorivantaDriver& d);

// ===========================================================================
// Executor and hooks
// ===========================================================================

Error morivanta_exec_command(MorivantaExecutor& x, MorivantaDriver& d, const MorivantaRequest& r);

struct MorivantaBacklogAnswer {
  uint32_t value = 0;
  Error error = Error::None;
};
MorivantaBacklogAnswer morivanta_backlog(MorivantaExecutor& x, uint32_t op, uint32_t argument);

struct MorivantaView {
  PixelView view{};
  Error error = Error::None;
};
MorivantaView morivanta_surface_get(MorivantaExecutor& x, uint32_t slot);
MorivantaView morivanta_create_surface(MorivantaExecutor& x, int32_t w, int32_t h, uint8_t site);
Result<void*> morivanta_create_texture(MorivantaExecutor& x, int32_t w, int32_t h, uint8_t site);

// Pixels of an 8-bit view expanded into a 32-bit one through the graphics
// palette (R, G, B, 255); the transparent index (-1: none) becomes 0.
Error morivanta_blit_region(MorivantaExecutor& x, const PixelView& dst, const GfxPoint* src_point,
                            const PixelView& src, const GfxRect* dst_rect, int32_t transparent);

// ===========================================================================
// System and Util handlers
// ===========================================================================

Error morivanta_system_call(MorivantaDriver& d, uint32_t n, VmParams& p);
Error morivanta_util_call(MorivantaDriver& d, uint32_t n, VmParams& p);

// The descriptor row's handler slots (payload: the MorivantaDriver).
Error morivanta_system_slot(void* payload, uint32_t n, VmParams& p);
Error morivanta_util_slot(void* payload, uint32_t n, VmParams& p);

// The descriptor row's settings mirror (the executor's mirror with the
// graphics and text state).
void morivanta_settings_mirror(GameDriverState& d);

// The Util slot names (94..144) of the descriptor row.
using MorivantaUtilNames = std::array<std::string_view, 601>;
extern const MorivantaUtilNames kUtilNamesMorivanta;

}  // namespace kz3
