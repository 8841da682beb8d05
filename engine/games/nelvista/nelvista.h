// games/nelvista/nelvista.h: the nelvista module: the driver record engine
// set-up builds, its request executor and surface hooks, the System and
// Util handlers, the start action and the typed-text feed of the name entry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/alloc.h"
#include "core/diag_game.h"
#include "core/error.h"
#include "gfx/gfx.h"
#include "rows/game_descriptor.h"
#include "system/sys.h"
#include "ui/input.h"
#include "vm/vm.h"

struct SDL_Surface;

namespace kz3 {

struct AnimContext;
struct SaveBackend;

// ===========================================================================
// Requests
// ===========================================================================

// The request types of nelvista_exec_command.
namespace nreq {
inline constexpr uint8_t Diagnostic = 0, CursorAnimation = 1, CursorMode = 2, AnimRun = 3,
                         AnimRestart = 4, SeStop = 5, SeFade = 6, VoicePlay = 7, SubVoicePlay = 8,
                         FadeIn = 9, FadeOut = 10, SlotDirty = 11, ScreenDirty = 12,
                         OverlayShow = 13, TextInput = 14, ScreenCopy = 15, Present = 16,
                         Zoom = 17, Quit = 18;
inline constexpr uint8_t kCount = 19;
}  // namespace nreq

// One request; the fields a type does not use stay zero.
struct NelvistaRequest {
  GameDiagnostic diag{};               // 0
  const uint32_t* durations = nullptr;  // 1: null: the cursor service's own
  uint64_t duration_count = 0;
  uint32_t first = 0;                  // 1: first cursor number
  uint32_t frames = 0;                 // 1: 1..4
  // 2 cursor mode, 3 animation slot, 5 and 6 SE channel, 7 voice channel,
  // 11 slot, 13 overlay, 17 source slot, 18 exit value.
  uint32_t number = 0;
  uint32_t dest = 0;                   // 17: destination slot
  int32_t level = 0;                   // 6: hundredths of dB
  uint32_t duration = 0;               // 6, 9, 10, 17 (ms)
  uint32_t colour = 0;                 // 10
  uint8_t flag_a = 0;                  // 6; 14: 1 on, 0 off
  uint8_t flag_b = 0;                  // 6
  std::string_view name;               // 7, 8
  GfxRect rect{};                      // 15 source, 17 the zoom's start
  GfxRect rect2{};                     // 15 destination
  uint8_t type = 0;                    // 0..18
};

// A surface slot or an overlay as pixels.
struct NelvistaSurfaceView {
  PixelView view{};
  SDL_Surface* surface = nullptr;
  uint32_t number = 0;
  uint8_t overlay = 0;
  Error error = Error::None;
};

// ===========================================================================
// Executor context and driver record
// ===========================================================================

// The audio front end as the executor uses it (set-up fills it over the
// AudioInterface; tests record).
struct NelvistaAudioOps {
  void* ctx = nullptr;
  // Plays `name` on audio channel `channel` (kind: the AudioChannelKind).
  Error (*play)(void* ctx, uint8_t kind, uint32_t channel, std::string_view name) = nullptr;
  Error (*se_stop)(void* ctx, uint32_t n) = nullptr;
  Error (*volume_fade)(void* ctx, uint32_t channel, int32_t level, uint32_t duration,
                       uint8_t flag_a, uint8_t flag_b) = nullptr;
  // The invalid-channel warning: type 0 an SE channel, 1 a voice channel.
  Error (*warn)(void* ctx, uint8_t type, uint32_t channel) = nullptr;
};

struct NelvistaPlatformOps {
  void* ctx = nullptr;
  Error (*text_input)(void* ctx, bool on) = nullptr;
  // The screen texture to the presentation renderer (request 15).
  Error (*render_copy)(void* ctx, GfxRect src, GfxRect dst) = nullptr;
  Error (*present)(void* ctx) = nullptr;
};

// The cursor service: cursor_load and its mode word.
struct NelvistaCursorOps {
  void* ctx = nullptr;
  Error (*load)(void* ctx, const uint32_t* durations, uint64_t count, uint32_t first,
                uint32_t frames) = nullptr;
  uint32_t* mode = nullptr;
};

// The host's quit callback: its error, 0 meaning "quit now".
struct NelvistaQuitOps {
  void* ctx = nullptr;
  Error (*quit)(void* ctx, uint32_t value) = nullptr;
};

// The executor: what requests and hooks reach of the engine. A null part
// answers an error naming it.
struct NelvistaExecutor {
  GfxContext* gfx = nullptr;
  AnimContext* anim = nullptr;
  NelvistaCursorOps cursor{};
  NelvistaAudioOps audio{};
  NelvistaPlatformOps platform{};
  GameDiagHook diag{};
  NelvistaQuitOps quit{};
};

struct NelvistaDriver;
using NelvistaExecFn = Error (*)(NelvistaExecutor& x, NelvistaDriver& d, const NelvistaRequest& r);
using NelvistaBacklogFn = BacklogOpResult (*)(BacklogRing& ring, LogConsole* log, uint32_t op,
                                              uint32_t arg);
using NelvistaQueryFn = uint8_t (*)(void* ctx);

inline constexpr uint32_t kNelvistaImeText = 1024;

// The driver record. Its first four words are the DriverPayloadHead every
// payload starts with: the allocator (two words), the EngineServiceTable
// (word 2) and the VM's link (word 3: the text handler of TXT).
struct NelvistaDriver {
  Allocator allocator{};
  EngineServiceTable* services = nullptr;
  VmDriverLink* vm_link = nullptr;
  SaveBackend* save_backend = nullptr;
  NelvistaExecutor* exec_context = nullptr;
  // The GfxContext's transition-time factor, read at every use.
  const double* transition_factor = nullptr;

  // Hooks, in slot order.
  NelvistaExecFn exec = nullptr;
  uint32_t (*state_word)(NelvistaExecutor& x, NelvistaDriver& d) = nullptr;
  BacklogRing* backlog_ring = nullptr;
  LogConsole* backlog_log = nullptr;
  NelvistaBacklogFn backlog = nullptr;  // backlog_ring_op
  void* query_ctx = nullptr;
  NelvistaQueryFn state_query = nullptr;  // the quit question; 1: yes
  NelvistaSurfaceView (*surface_get)(NelvistaExecutor& x, NelvistaDriver& d, uint32_t n,
                                     bool overlay) = nullptr;
  bool (*flag_bit)(const NelvistaSurfaceView& v) = nullptr;
  Error (*surface_lock)(NelvistaExecutor& x, NelvistaDriver& d, NelvistaSurfaceView& v,
                        uint8_t site) = nullptr;
  void (*surface_unlock)(NelvistaExecutor& x, NelvistaDriver& d,
                         const NelvistaSurfaceView& v) = nullptr;
  Error (*surface_fill)(NelvistaExecutor& x, NelvistaDriver& d, const NelvistaSurfaceView& v,
                        GfxRect r, uint32_t colour, uint8_t site) = nullptr;
  Error (*surface_blit)(NelvistaExecutor& x, NelvistaDriver& d, const NelvistaSurfaceView& src,
                        GfxRect src_rect, const NelvistaSurfaceView& dst,
                        GfxRect* dst_rect) = nullptr;

  // The game state (zero at set-up). The typed text: `ime.caret` is the
  // text's length (the u16 value), `ime.text` the buffered Shift-JIS text,
  // and the state bytes 0..3 are `more` (a composition shows), `active`,
  // `composing` (Return ended the entry) and `committed` (Escape cancelled
  // it).
  TextInputTarget ime{};
  char pending_bgm[128] = {};
  uint8_t pending_bgm_set = 0;
  char pending_voice[64] = {};
  uint8_t pending_voice_set = 0;
  uint32_t spare32 = 0;
  uint16_t spare16 = 0;
  uint8_t prepared_voice = 0;  // Util 12
  uint8_t text_input_on = 0;   // request 14's last switch
};

// What set-up hands the constructor.
struct NelvistaDriverInit {
  EngineServiceTable* services = nullptr;
  VmDriverLink* vm_link = nullptr;
  SaveBackend* save_backend = nullptr;
  NelvistaExecutor* exec_context = nullptr;
  BacklogRing* backlog_ring = nullptr;
  LogConsole* backlog_log = nullptr;
  void* query_ctx = nullptr;
  NelvistaQueryFn state_query = nullptr;
};

// Fills `out` with 0xAA, then its fields: the hooks below, the transition
// factor of the executor's graphics context, the game state zero.
Error nelvista_driver_init(NelvistaDriver& out, Allocator a, const NelvistaDriverInit& init);
Result<NelvistaDriver*> nelvista_driver_create(Allocator a, const NelvistaDriverInit& init);
void nelvista_driver_destroy(NelvistaDriver* d);

// The executor and the hooks.
Error nelvista_exec_command(NelvistaExecutor& x, NelvistaDriver& d, const NelvistaRequest& r);
uint32_t nelvista_state_word(NelvistaExecutor& x, NelvistaDriver& d);
NelvistaSurfaceView nelvista_surface_get(NelvistaExecutor& x, NelvistaDriver& d, uint32_t n,
                                         bool overlay);
bool nelvista_flag_bit(const NelvistaSurfaceView& v);
Error nelvista_surface_lock(NelvistaExecutor& x, NelvistaDriver& d, NelvistaSurfaceView& v,
                            uint8_t site);
void nelvista_surface_unlock(NelvistaExecutor& x, NelvistaDriver& d, const NelvistaSurfaceView& v);
Error nelvista_surface_fill(NelvistaExecutor& x, NelvistaDriver& d, const NelvistaSurfaceView& v,
                            GfxRect r, uint32_t colour, uint8_t site);
Error nelvista_surface_blit(NelvistaExecutor& x, NelvistaDriver& d, const NelvistaSurfaceView& src,
                            GfxRect src_rect, const NelvistaSurfaceView& dst, GfxRect* dst_rect);

// ===========================================================================
// System and Util handlers, start action, typed text
// ===========================================================================

Error nelvista_system_call(NelvistaDriver& d, uint32_t n, VmParams& p);
Error nelvista_util_call(NelvistaDriver& d, uint32_t n, VmParams& p);
// The descriptor row's handler slots (payload: the NelvistaDriver).
Error nelvista_system(void* payload, uint32_t n, VmParams& p);
Error nelvista_util(void* payload, uint32_t n, VmParams& p);

// The start action's fixed request after command 16. The value pair the
// start action names (13 and -1500) fits no request type of the executor
// (type 13 with -1500 would fail the start with InvalidOverlay), so it is
// kept empty: nothing is sent until the request is known.
struct NelvistaStartRequest {
  bool present = false;
  NelvistaRequest request{};
};
inline constexpr NelvistaStartRequest kNelvistaStartRequest{};
// Command 16 (the text colours), then `after` when it is present.
Error nelvista_start(NelvistaDriver& d, const NelvistaStartRequest& after = kNelvistaStartRequest);

// The typed-text feed while request 14 has text input on: a commit
// (UTF-8) is appended in Shift-JIS up to 1,023 bytes, a composition shows
// (state byte 0), Return ends the entry (byte 2), Escape cancels it (byte 3).
// Nothing happens while text input is off.
Error nelvista_ime_commit(NelvistaDriver& d, std::string_view utf8);
void nelvista_ime_compose(NelvistaDriver& d, std::string_view utf8);
void nelvista_ime_key(NelvistaDriver& d, int32_t sym);
// The same from a raw SDL event (text input 0x303, editing 0x302, key down
// 0x300); never handled, so keys still reach the input step.
InputEventAnswer nelvista_ime_event(NelvistaDriver& d, const SDL_Event& e);
// The descriptor row's event hook and text-input target over the record
// that set-up made (nothing before it exists).
InputEventAnswer nelvista_event_hook(GameDriverState& s, const SDL_Event& e);
TextInputTarget* nelvista_text_target(GameDriverState& s);

// The descriptor row's Util names (0..16).
extern const std::array<std::string_view, 601> kUtilNamesNelvista;

// The two lists of location names (Shift-JIS) Util 4 compares with; list
// 0's entries 1 and 3 are names that come with the game data and are kept
// empty here, matching nothing.
std::string_view nelvista_location_name(uint32_t list, uint32_t index);

}  // namespace kz3
