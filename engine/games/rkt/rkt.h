// games/rkt/rkt.h: the module of the rkt editions (selvarinth-rkt,
// morivanta2-sp, sudrevik-sp): the driver record engine set-up builds, the
// request executor the family's handlers drive graphics, audio, animation,
// the map and the overlay through, and the family's backlog hook.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/alloc.h"
#include "core/error.h"
#include "games/overlay/overlay_layers.h"
#include "gfx/gfx.h"
#include "system/sys.h"
#include "vm/hooks.h"
#include "vm/services.h"
#include "vm/vm.h"

namespace kz3 {

struct AnimContext;
struct MapState;
struct SaveBackend;

// ===========================================================================
// Requests
// ===========================================================================

enum class RktReq : uint8_t {
  Forward = 0, AnimRun = 1, AnimRebase = 2, SeStop = 3, SeFade = 4, VoicePlay = 5,
  VoiceStop = 6, DisplayFadeIn = 7, DisplayFadeOut = 8, CopyToScreen = 9, FillSlot = 10,
  Blend = 11, MaskedBlend = 12, OverlayUpdate = 13, Map = 14, RefreshScreen = 15,
};
inline constexpr uint8_t kRktRequestTypes = 16;

// One request; the fields a type does not use stay zero.
struct RktRequest {
  RktReq type = RktReq::RefreshScreen;
  const void* forward = nullptr;  // Forward: the opaque payload handed on
  uint32_t slot = 0;              // AnimRun, FillSlot
  uint32_t channel = 0;           // SeStop, SeFade, VoicePlay, VoiceStop
  int32_t volume = 0;             // SeFade, hundredths of dB
  uint32_t duration = 0;          // SeFade, display fades (ms)
  uint8_t stop = 0, wait = 0;     // SeFade; VoicePlay's wait
  std::string_view name;          // VoicePlay, Map (palette and bitmap files)
  uint32_t colour = 0;            // DisplayFadeOut, FillSlot
  uint8_t show = 0;               // FillSlot
  GfxRect rect{};                 // CopyToScreen, Blend's source A, MaskedBlend's source
  uint32_t src = 0;               // CopyToScreen, Blend's source A, MaskedBlend
  GfxPoint point{};               // Blend, MaskedBlend: the destination point
  uint32_t dst = 0;
  GfxPoint point_b{};             // Blend: source B
  uint32_t src_b = 0;
  uint8_t level = 0;              // Blend
  uint32_t args[3] = {};          // Map
  uint8_t map_sub = 0;            // Map: the sub-command (low 5 bits)
};

// ===========================================================================
// Executor context
// ===========================================================================

// The audio front end as the executor uses it (set-up fills it over the
// engine's audio; tests record).
struct RktAudioOps {
  void* ctx = nullptr;
  Error (*se_stop)(void* ctx, uint32_t n) = nullptr;
  Error (*volume_fade)(void* ctx, uint32_t channel, int32_t volume, uint32_t duration,
                       uint8_t stop, uint8_t wait) = nullptr;
  // Plays `name` as a voice on mixer channel `channel`.
  Error (*voice_play)(void* ctx, uint32_t channel, std::string_view name) = nullptr;
  Error (*voice_stop)(void* ctx, uint32_t n) = nullptr;
  Result<bool> (*playing)(void* ctx, uint32_t channel) = nullptr;
  // The invalid-channel warning: type 0 a sound-effect channel (the SE
  // fade's site), 1 a voice channel (the voice play's site).
  Error (*warn)(void* ctx, uint8_t type, uint32_t channel) = nullptr;
};

struct RktPlatformOps {
  void* ctx = nullptr;
  Error (*delay)(void* ctx, uint32_t ms) = nullptr;
};

// The handler of request 0.
struct RktFallback {
  void* ctx = nullptr;
  Error (*handle)(void* ctx, const RktRequest& r) = nullptr;
};

struct RktDriver;

struct RktExecutor {
  GfxContext* gfx = nullptr;
  AnimContext* anim = nullptr;
  RktAudioOps audio{};
  RktPlatformOps platform{};
  RktFallback fallback{};
  MapState* map = nullptr;
  BacklogRing* backlog = nullptr;
  RktDriver* driver = nullptr;
  // The map mode the executor asks for and the one it last saw.
  uint32_t map_mode_requested = 0;
  uint32_t map_mode_seen = 0;
};

// ===========================================================================
// Driver record
// ===========================================================================

using RktExecFn = Error (*)(RktExecutor& x, RktDriver& d, const RktRequest& r);

// An engine command executor (gfx_command_execute with its context).
struct RktCommandSink {
  void* ctx = nullptr;
  Error (*fn)(void* ctx, const EngineCommand& c) = nullptr;
};

struct RktBacklogAnswer {
  uint32_t value = 0;
  Error error = Error::None;
};

inline constexpr uint32_t kRktCacheEntries = 4;
inline constexpr uint32_t kRktSkipBytes = 5000;
inline constexpr uint32_t kRktSkipBits = kRktSkipBytes * 8;
inline constexpr uint32_t kRktBgmName = 128;
inline constexpr uint32_t kRktVoiceName = 64;

// One nested MES file: its bytes (from the driver's allocator).
struct RktMesEntry {
  uint8_t* data = nullptr;
  uint64_t length = 0;
};

// A nested MES run in progress, innermost first. A buffer the cache lets
// go while its run executes it passes to the run (`owned`), which frees it
// when it ends.
struct RktRun {
  RktMesEntry buffer{};
  bool owned = false;
  RktRun* outer = nullptr;
};

// The record. Its first four words are the driver payload head of the
// family: the allocator (two words), the engine service table (word 2, the
// System dispatcher's link) and the VM's link (word 3).
struct RktDriver {
  Allocator allocator{};
  EngineServiceTable* services = nullptr;
  VmDriverLink* vm_link = nullptr;
  VmDriverLink link{};
  // The text output (TXT and STR); its command callback is rkt_text_command.
  RktTextState text{};
  void* engine = nullptr;
  SaveBackend* saves = nullptr;
  RktExecutor* exec = nullptr;
  // The request executor (rkt_exec_command; tests record).
  RktExecFn request = nullptr;
  // What the overlay update reads; its byte overlay_layers_on is the record's.
  RktOverlay overlay{};
  RktMesEntry cache[kRktCacheEntries] = {};
  uint32_t bg_cycle_counter = 0;
  char bgm_name[kRktBgmName] = {};
  uint8_t bgm_pending = 0;
  char voice_name[kRktVoiceName] = {};
  uint8_t voice_pending = 0;
  uint8_t skip[kRktSkipBytes] = {};
  // Where the text output's commands go after rkt_text_command.
  RktCommandSink text_commands{};
  // Set by the start action; nothing reads it.
  uint8_t started = 0;
  // The nested MES runs executing now, and the VM frame they run
  // (vm_frame_step; tests fake it).
  RktRun* runs = nullptr;
  Error (*frame_step)(GameVmState& vm) = nullptr;
};

// Fills `d` over the engine's table, the executor (whose back pointer and
// map-mode words it sets) and the save backend, with the VM's link to the
// text output; the overlay kind follows the GameId (20: the window layers,
// 21 and 22: the band).
Error rkt_driver_init(RktDriver& d, GameId game, Allocator a, EngineServiceTable* services,
                      RktExecutor* exec, SaveBackend* saves);

// Frees the MES-file cache's buffers.
void rkt_driver_release(RktDriver& d);

// The display update's overlay hook of selvarinth-rkt (context: the
// RktDriver; none yet draws nothing).
Error rkt_overlay_hook(void* ctx);

// The start action: the started byte set to 1, then engine command 16.
Error rkt_start(RktDriver& d);

// ===========================================================================
// Executor and backlog
// ===========================================================================

Error rkt_exec_command(RktExecutor& x, RktDriver& d, const RktRequest& r);

// Operation = low 3 bits of `op`.
RktBacklogAnswer rkt_backlog(RktExecutor& x, uint32_t op, uint32_t argument);

// The command callback of the text output (context: the RktDriver). The
// text capture it is handed after text to surface 9 first turns the
// overlay layers on and runs request 13; every command then goes on to
// the record's text_commands.
Error rkt_text_command(void* ctx, const EngineCommand& c);

// ===========================================================================
// System handler
// ===========================================================================

Error rkt_system_call(RktDriver& d, uint32_t n, VmParams& p);
// The descriptor row's handler slot (payload: the RktDriver).
Error rkt_system_slot(void* payload, uint32_t n, VmParams& p);

// ===========================================================================
// Util handler
// ===========================================================================

// morivanta2-sp's default hero name, a family and a given name of two
// double-byte characters each. The edition's own text is not known here:
// these are two full-width spaces each.
inline constexpr uint8_t kRktHeroFamilyName[4] = {0x81, 0x40, 0x81, 0x40};
inline constexpr uint8_t kRktHeroGivenName[4] = {0x81, 0x40, 0x81, 0x40};

Error rkt_util_call(RktDriver& d, uint32_t n, VmParams& p);
Error rkt_util_slot(void* payload, uint32_t n, VmParams& p);

// The Util slot names of the three descriptor rows: "selvarinth_rkt_util"
// everywhere.
using RktUtilNames = std::array<std::string_view, 601>;
extern const RktUtilNames kUtilNamesRkt;

}  // namespace kz3
