// games/vorimel/vorimel.h: the vorimel family (vorimel, tesparole, sirenhal): the driver
// record engine set-up builds, the request executors, the System and Util
// handlers, the start actions, the text and overlay hooks, and the
// name-entry character tables the Util calls share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/alloc.h"
#include "core/error.h"
#include "rows/game_descriptor.h"
#include "gfx/gfx.h"
#include "games/name_entry/name_entry.h"
#include "system/sys.h"
#include "vm/vm.h"

struct SDL_Surface;

namespace kz3 {

struct AnimContext;
struct SaveBackend;
struct GameDiagnostic;

// ===========================================================================
// Family rows: what differs between the three games
// ===========================================================================

// The save image of vorimel_savedata (byte offsets in VM memory and in the
// file alike).
struct VorimelSaveAreas {
  uint32_t image;          // whole image
  uint32_t variables_end;  // variable area 128 .. variables_end
  uint32_t block;          // the 200-byte block
  uint32_t ranged;         // ranged area ranged .. image
  uint32_t shared_begin;   // restored from "FLAG00" on load
  uint32_t shared_end;
  uint32_t transient;      // saved as 0; 0: none
};

// The variants of the slots that differ.
enum class VorimelFlavor : uint8_t { Vorimel = 0, Tesparole = 1, Sirenhal = 2 };

struct VorimelFamilyRow {
  VorimelFlavor flavor;
  VorimelSaveAreas save;
  uint32_t anim_group;        // N = group x p1 + p2
  uint32_t anim_slot_limit;   // 100 or 320
  uint8_t overlay;            // an overlay update exists
};

// The three rows, in VorimelFlavor order (the descriptor rows point here).
extern const VorimelFamilyRow kVorimelFamilyRows[3];
const VorimelFamilyRow& vorimel_family_row(VorimelFlavor f);

// ===========================================================================
// Requests
// ===========================================================================

// The family's request operations. Each game has its own numbering
// (vorimel_request_number); an operation the game lacks is never built.
enum class VorimelOp : uint8_t {
  Forward, CursorSet, AnimRun, AnimRebase, AnimQuery, SeStop, SeFade,
  VoicePlay, DisplayFadeIn, DisplayFadeOut, ScreenDirty, TextInput,
  ScreenTextureCopy, Present, BlendKeyed, BlendMaskColor, BlendVmMask,
  OverlayUpdate, BlendPair, CopyOrBlend, WindowClear, ScreenCopy,
  CopyColorMask, CrossfadePair, ScreenRestore, BlendAlphaPlane,
};
inline constexpr size_t kVorimelOps = 26;

// The game's request type number of `op`, or -1 when the game has none.
int vorimel_request_number(VorimelFlavor f, VorimelOp op);

// One request; the fields an operation does not use stay zero.
struct VorimelRequest {
  VorimelOp op = VorimelOp::ScreenDirty;
  const GameDiagnostic* forward = nullptr;   // Forward
  const uint32_t* timings = nullptr;         // CursorSet: null: defaults
  uint64_t timing_count = 0;
  uint32_t first = 0;                        // CursorSet first cursor
  uint32_t frames = 0;                       // CursorSet frame count
  uint32_t slot = 0;                         // animation slot
  uint8_t* result = nullptr;                 // AnimQuery
  uint32_t channel = 0;                      // SeStop, SeFade, VoicePlay
  int32_t volume = 0;                        // SeFade, hundredths of dB
  uint32_t duration = 0;                     // SeFade, fades (ms)
  uint8_t stop = 0;                          // SeFade
  uint8_t wait = 0;                          // SeFade, VoicePlay
  std::string_view name;                     // VoicePlay
  uint32_t colour = 0;                       // DisplayFadeOut
  uint8_t on = 0;                            // TextInput
  GfxRect rect{};                            // source rectangle
  GfxRect dest_rect{};                       // ScreenTextureCopy
  uint32_t src = 0;                          // (first) source surface
  GfxPoint point{};                          // destination point
  uint32_t dst = 0;                          // destination surface
  uint32_t mask_surface = 0;                 // BlendMaskColor
  uint8_t flag = 0;                          // BlendMaskColor
  uint32_t key = 0;                          // BlendKeyed (RGB555), CopyColorMask
  uint8_t alpha = 0;                         // BlendKeyed, BlendPair, CopyOrBlend
  uint64_t vm_offset = 0;                    // BlendVmMask mask, CrossfadePair table
  GfxPoint point2{};                         // second-source point
  uint32_t src2 = 0;                         // second source
};

// ===========================================================================
// Executor context and driver record
// ===========================================================================

// The audio service as the executors use it (set-up fills it over the
// AudioInterface; tests record).
struct VorimelAudioOps {
  void* ctx = nullptr;
  // Plays `name` on audio channel `channel` (kind: the AudioChannelKind).
  Error (*play)(void* ctx, uint8_t kind, uint32_t channel, std::string_view name,
                bool loop) = nullptr;
  Error (*se_stop)(void* ctx, uint32_t n) = nullptr;
  Error (*volume_fade)(void* ctx, uint32_t channel, int32_t volume,
                       uint32_t duration, uint8_t stop, uint8_t wait) = nullptr;
  Result<bool> (*playing)(void* ctx, uint32_t channel) = nullptr;
  // The audio service's invalid-channel warning: type 0 a sound-effect
  // channel, 1 a voice channel; the site as the audio catalogue numbers it.
  Error (*warn)(void* ctx, uint8_t type, uint8_t site, uint32_t channel) = nullptr;
};

struct AudioInterface;
// The operations over the engine's AudioInterface.
VorimelAudioOps vorimel_audio_ops(AudioInterface& a);

// The platform calls of the executors.
struct VorimelPlatformOps {
  void* ctx = nullptr;
  Error (*text_input)(void* ctx, bool on) = nullptr;
  Error (*render_copy)(void* ctx, GfxRect src, GfxRect dst) = nullptr;  // screen texture
  Error (*present)(void* ctx) = nullptr;
  // One engine frame (input step, animation tick, request 7, present).
  Error (*frame)(void* ctx) = nullptr;
};

// cursor_load of the text and input module: frames first..first+count-1,
// a null timing list meaning the default timings.
struct VorimelCursorOps {
  void* ctx = nullptr;
  Error (*load)(void* ctx, const uint32_t* timings, uint64_t timing_count,
                uint32_t first, uint32_t frames) = nullptr;
};

// The executor context: what the executors reach of the engine. A null
// pointer or operation answers an error naming the missing part.
struct VorimelExecContext {
  GfxContext* gfx = nullptr;
  AnimContext* anim = nullptr;
  VorimelAudioOps audio{};
  VorimelPlatformOps platform{};
  VorimelCursorOps cursor{};
  GameDiagHook diag{};          // the generic request handler (game_diag_report)
  BacklogRing* backlog = nullptr;
  LogConsole* log = nullptr;
};

struct VorimelDriver;
using VorimelExecFn = Error (*)(VorimelExecContext& ctx, VorimelDriver& d,
                                const VorimelRequest& r);
using VorimelBacklogFn = BacklogOpResult (*)(BacklogRing& ring, LogConsole* log,
                                             uint32_t op, uint32_t n);

inline constexpr uint32_t kVorimelParts = 9;
inline constexpr uint32_t kVorimelImeText = 1024;
inline constexpr uint32_t kTesparoleFlagRecords = 450;
inline constexpr uint32_t kTesparoleFlagRecordBytes = 70;
inline constexpr uint32_t kTesparoleFlagTable = 31500;

// tesparole's Util state.
struct TesparoleUtilState {
  uint32_t six_fields = 0x111678;   // 1, 1, 1, 6, 7, 8
  uint32_t four_bytes = 14;
  uint8_t four_extra = 0;
  uint32_t five_fields = 0xFFF02000;  // 0, 2, 0, 0, 0 under twelve set bits
  uint32_t nibbles = 0;
  uint32_t plain = 8;
  uint8_t save_area[10] = {};
  uint8_t armed = 0;
  int32_t armed_values[11] = {};  // x, y, w, h, first, second point, third, first point, second
  uint8_t flag_table[kTesparoleFlagTable] = {};
};

// The game state of the record (all three games; each uses its part).
struct VorimelState {
  uint32_t ime_cursor = 0;
  char ime_text[kVorimelImeText] = {};
  uint8_t ime_cursor_inside = 0;
  uint8_t ime_accepting = 0;
  uint8_t ime_composing = 0;
  uint8_t ime_committed = 0;
  uint32_t part_value[kVorimelParts] = {};
  char pending_sound[128] = {};
  uint8_t pending_sound_set = 0;
  char pending_voice[64] = {};
  uint8_t pending_voice_set = 0;
  uint8_t part_defined[kVorimelParts] = {};
  uint8_t part_visible[kVorimelParts] = {};
  uint8_t timer_enabled[8] = {};  // tesparole
  TesparoleUtilState tesparole{};
};

// The driver record. Its first four words are the DriverPayloadHead every
// payload starts with: the allocator (two words), the EngineServiceTable
// (word 2) and the VM's link (word 3, unused by this family).
struct VorimelDriver {
  Allocator allocator{};
  EngineServiceTable* services = nullptr;
  VmDriverLink* vm_link = nullptr;
  SaveBackend* save_backend = nullptr;
  void* engine = nullptr;
  VorimelExecContext* exec_context = nullptr;
  VorimelExecFn exec = nullptr;
  VorimelBacklogFn backlog_hook = nullptr;
  const VorimelFamilyRow* row = nullptr;
  DriverKind kind = DriverKind::Vorimel;
  VorimelState state{};
};

// What set-up hands the constructor.
struct VorimelDriverInit {
  EngineServiceTable* services = nullptr;
  SaveBackend* save_backend = nullptr;
  void* engine = nullptr;
  VorimelExecContext* exec_context = nullptr;
};

// Fills `out` for the game of `kind` (Vorimel, Tesparole or Sirenhal; any
// other kind answers IncompatibleDriverState): executor, backlog hook
// (backlog_ring_op), family row, state zeroed (tesparole's Util words
// preset).
Error vorimel_driver_init(VorimelDriver& out, DriverKind kind, Allocator a,
                          const VorimelDriverInit& init);
// The same in memory of `a`; vorimel_driver_destroy frees it.
Result<VorimelDriver*> vorimel_driver_create(DriverKind kind, Allocator a,
                                             const VorimelDriverInit& init);
void vorimel_driver_destroy(VorimelDriver* d);

// The executors: (executor context, driver record, request).
Error vorimel_exec_command(VorimelExecContext& ctx, VorimelDriver& d,
                           const VorimelRequest& r);
Error tesparole_exec_command(VorimelExecContext& ctx, VorimelDriver& d,
                             const VorimelRequest& r);
Error sirenhal_exec_command(VorimelExecContext& ctx, VorimelDriver& d,
                            const VorimelRequest& r);

// ===========================================================================
// System and Util handlers
// ===========================================================================

Error vorimel_system_call(VorimelDriver& d, uint32_t n, VmParams& p);
Error tesparole_system_call(VorimelDriver& d, uint32_t n, VmParams& p);
Error sirenhal_system_call(VorimelDriver& d, uint32_t n, VmParams& p);

Error vorimel_util_call(VorimelDriver& d, uint32_t n, VmParams& p);
Error tesparole_util_call(VorimelDriver& d, uint32_t n, VmParams& p);
Error sirenhal_util_call(VorimelDriver& d, uint32_t n, VmParams& p);

// The descriptor rows' handler slots (payload: the VorimelDriver); they
// choose by the record's DriverKind.
Error vorimel_family_system(void* payload, uint32_t n, VmParams& p);
Error vorimel_family_util(void* payload, uint32_t n, VmParams& p);

// ===========================================================================
// Set-up: start actions and hooks
// ===========================================================================

// Start actions of DriverKinds 10, 11 and 12.
Error vorimel_start(VorimelDriver& d);
Error tesparole_start(VorimelDriver& d);
Error sirenhal_start(VorimelDriver& d);
// The start action of the record's kind.
Error vorimel_family_start(VorimelDriver& d);

// Variant tag 11: before a text whose first byte is 0x60..0x6F and that is
// longer than 12 bytes, the overlay is rebuilt. A null record does nothing.
Error vorimel_text_hook(VorimelDriver* d, std::string_view text);
// The graphics context's overlay hooks (ctx: the VorimelDriver, null while
// the record is not set: 0 without drawing).
Error vorimel_overlay_hook(void* ctx);   // tag 11
Error sirenhal_overlay_hook(void* ctx);  // tag 13

// The overlay updates: the shared overlay layers, fed from the record.
Error vorimel_overlay_update(GfxContext& g, VorimelDriver& d);
Error sirenhal_overlay_update(VorimelDriver& d);

// The text input fields as the input path fills them (game code page).
void vorimel_ime_commit(VorimelDriver& d, std::string_view text);
void vorimel_ime_compose(VorimelDriver& d, std::string_view text, uint32_t cursor,
                         bool cursor_inside);

// The descriptor rows' Util names (601 slots; empty: none).
using UtilNames = std::array<std::string_view, 601>;
extern const UtilNames kUtilNamesVorimel;    // the seven Util calls
extern const UtilNames kUtilNamesTesparole;  // 0..255 "tesparole_util"
extern const UtilNames kUtilNamesSirenhal;   // 0..255 "sirenhal_util"

// Whether a player's name is one of the reserved words (vorimel's name
// check; the game's own list is its content and not held here).
bool vorimel_name_reserved(std::string_view name, std::span<const std::string_view> reserved);

// tesparole's packed flag table from "flagtxt" (Util 73, and the start
// action); a missing or unreadable file leaves the table as it was.
Error vorimel_flagtxt_load(VorimelDriver& d);

}  // namespace kz3
