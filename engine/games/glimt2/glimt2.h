// games/glimt2/glimt2.h: the glimt2 module (selvarinth2): the state every
// hook receives, its command executor over graphics, animation, audio and
// the map module, the voice archive choice, the path-walk query and the
// backlog hook on the engine's ring.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/diag_game.h"
#include "core/error.h"
#include "games/glimt2/glimt2_effects.h"
#include "gfx/engine_command.h"
#include "gfx/gfx.h"
#include "system/sys.h"
#include "ui/menu.h"
#include "vm/hooks.h"
#include "vm/services.h"

namespace kz3 {

struct AnimContext;
struct SaveBackend;
struct MapState;
struct FontState;
struct LogConsole;

// ===========================================================================
// Commands
// ===========================================================================

enum class Glimt2Tag : uint8_t {
  Diagnostic = 0, WarningBox = 1, RunSlotToEnd = 2, RestartAnimations = 3, SeFade = 4,
  VoicePlay = 5, VoiceStop = 6, PaletteSet = 7, PaletteApply = 8, PaletteSetApply = 9,
  ProgressiveCopy = 10, Map = 11, Fill = 12, MaskedCopy = 13, InvalidateCurrent = 14,
};
inline constexpr uint8_t kGlimt2TagCount = 15;
inline constexpr uint8_t kGlimt2MapSubCount = 18;

// One command; the fields a tag does not use stay zero. The tag is a raw
// byte so that a record built from outside (a fuzzer, a bad caller) can
// carry any value: the executor refuses the ones it does not know.
struct Glimt2Command {
  uint8_t tag = 14;
  GameDiagnostic diag{};               // 0
  std::string_view text;               // 1: warning text; 5: voice name
  uint32_t slot = 0;                   // 2
  int32_t level = 0;                   // 4: hundredths of dB
  uint32_t duration = 0;               // 4: ms
  uint32_t channel = 0;                // 4, 5, 6
  uint8_t stop = 0, wait = 0;          // 4
  const uint8_t* data = nullptr;       // 7, 9: 4-byte palette entries
  uint64_t data_length = 0;
  uint32_t first = 0, count = 0;       // 7, 8, 9
  uint8_t flags = 0;                   // 8: bit 0 also invalidates the current slot
  GfxRect rect{};                      // 10, 12, 13 (source rectangle for copies)
  uint32_t src = 0;                    // 10, 13
  GfxPoint point{};                    // 10, 13
  uint32_t dst = 0;                    // 10, 12 (the filled slot), 13
  uint32_t param_a = 0, param_b = 0;   // 10: the skipped index and the step (ms)
  uint32_t colour = 0;                 // 12
  uint8_t mask_colour = 0, threshold = 0;  // 13
  uint32_t p1 = 0, p2 = 0, p3 = 0;     // 11
  uint8_t sub = 0;                     // 11: low 5 bits
};

// ===========================================================================
// State
// ===========================================================================

// The audio front end as the module uses it (set-up fills it over the
// AudioInterface and the asset store; tests record).
struct Glimt2AudioOps {
  void* ctx = nullptr;
  Error (*volume_fade)(void* ctx, uint32_t channel, int32_t level, uint32_t duration,
                       uint8_t stop, uint8_t wait) = nullptr;
  Error (*voice_play)(void* ctx, uint32_t channel, std::string_view name) = nullptr;
  Error (*voice_stop)(void* ctx, uint32_t n) = nullptr;
  // The invalid-channel warning: type 0 a sound-effect channel, 1 a voice
  // channel.
  Error (*warn)(void* ctx, uint8_t type, uint32_t channel) = nullptr;
  // Selects the archive voice kind `kind` reads from; *selected is false
  // when no such archive is there.
  Error (*archive_select)(void* ctx, uint8_t kind, std::string_view name,
                          bool* selected) = nullptr;
};

struct EngineRuntime;
// The audio operations over the Engine's audio and assets.
Glimt2AudioOps glimt2_engine_audio_ops(EngineRuntime& rt);

// The host's message hook: where warning boxes go (none: the runtime log).
struct Glimt2MessageHook {
  void* ctx = nullptr;
  void (*show)(void* ctx, const char* text, size_t length) = nullptr;
};

struct Glimt2State {
  GfxContext* gfx = nullptr;
  AnimContext* anim = nullptr;
  VmMemory* memory = nullptr;
  MapState* map = nullptr;
  BacklogRing* backlog = nullptr;
  FontState* font = nullptr;
  LogConsole* log = nullptr;
  Glimt2AudioOps audio{};
  GameDiagHook diag{};
  Glimt2MessageHook message{};
  // The font value and the 16 surface flags with their synchronised copies.
  GlimtMirror mirror{};
};

struct Glimt2Answer {
  uint32_t value = 0;
  Error error = Error::None;
};

// Runs one command between two syncs of the settings mirror. A tag above 14
// or a map sub-command above 17 answers InvalidArgument.
Error glimt2_exec_command(Glimt2State& s, const Glimt2Command& c);

// Voice types 0..3 select the archives of voice kinds 3..6; a type above 3
// answers InvalidVoiceArchiveIndex and selects nothing.
Error glimt2_select_voice_archive(Glimt2State& s, uint32_t type, std::string_view name,
                                  bool* selected);

// The map's path-walk flag (0 without a map).
uint8_t glimt2_path_walk_active(const Glimt2State& s);

// Backlog operations 0 clear, 1 begin, 2 end, 3 count, 4 entry address
// (operation's low 3 bits); 5..7 answer InvalidArgument.
Glimt2Answer glimt2_backlog(Glimt2State& s, uint32_t op, uint32_t index);

// ===========================================================================
// Driver record and System handler
// ===========================================================================

// The program's fixed palettes (4-byte entries in VM order: blue, green,
// red, spare). The game's values are not known: kGlimt2PaletteTables holds
// ramps of this engine's choice (glimt2_util.cpp); tests hand the driver
// tables of their own.
struct Glimt2PaletteTables {
  uint8_t low[16][4];
  uint8_t middle[48][4];
  uint8_t full_static[256][4];
  uint8_t full_flower[256][4];
  uint8_t end[16][4];
  uint8_t blocks[16][172][4];
  uint8_t sepia[64][220][4];
  uint8_t colour[64][220][4];
};
extern const Glimt2PaletteTables kGlimt2PaletteTables;

// The record. Its first four words are the DriverPayloadHead: the engine
// service table (word 0, the VM's link word for this family), the engine,
// a spare word and the VM's link.
struct Glimt2Driver {
  EngineServiceTable* services = nullptr;
  void* engine = nullptr;
  void* engine_own = nullptr;
  VmDriverLink* vm_link = nullptr;
  SaveBackend* saves = nullptr;
  Glimt2State* state = nullptr;
  // The command executor (glimt2_exec_command; tests record).
  Error (*exec)(Glimt2State& s, const Glimt2Command& c) = nullptr;
  // The palette fade and the petals and sparkles the update hook runs.
  Glimt2UpdateState update{};
  const Glimt2PaletteTables* tables = &kGlimt2PaletteTables;
  // The first 4 KiB of VM memory as Util 90 kept them.
  uint8_t stash[4096] = {};
  uint8_t stash_valid = 0;
  uint32_t last_map_step = 0;  // ms
  // Set by the start action: the settings mirror is in use, and the update
  // state may run.
  uint8_t mirror_ready = 0;
  uint8_t update_enabled = 0;
  VmDriverLink link{};
};

// Fills `d` over the engine's table, the state and the save backend; the
// executor is glimt2_exec_command.
void glimt2_driver_init(Glimt2Driver& d, EngineServiceTable* services, Glimt2State* state,
                        SaveBackend* saves);

// The start action: the voice archive check (a host message naming every
// missing archive; the game goes on), the mirror switch, an empty palette
// apply and the update state switched on.
Error glimt2_start(Glimt2Driver& d);

// Where the animation palette goes: 4-byte entries.
struct Glimt2PaletteSink {
  void* ctx = nullptr;
  Error (*set)(void* ctx, const uint8_t* bytes, size_t length) = nullptr;
};
// The animation palette hook: 236 entries of 3 bytes at `address` in VM
// memory handed on as 944 bytes, each entry's three bytes and a 1.
Error glimt2_palette_hook(const VmMemory& m, uint64_t address, const Glimt2PaletteSink& sink);
// Installs the palette hook in the animation context: the address
// instruction (150) of a stream hands the entries at file base + offset to
// the driver's executor, which sets display entries 0..235 from them and
// shows them. The removal leaves another driver's hooks alone.
void glimt2_install_anim_hooks(AnimContext& a, Glimt2Driver& d);
void glimt2_remove_anim_hooks(AnimContext& a, const Glimt2Driver& d);

// System N (0..20) with the call's parameters.
Error glimt2_system_call(Glimt2Driver& d, uint32_t n, VmParams& p);
// The descriptor row's System slot (payload: the Glimt2Driver).
Error glimt2_system_slot(void* payload, uint32_t n, VmParams& p);

// The descriptor row's settings mirror (the state's mirror with the
// graphics and text state).
struct GameDriverState;
void glimt2_settings_mirror(GameDriverState& d);

// Util N (90..125); 98, 121 and the numbers outside answer UnimplementedUtil.
Error glimt2_util_call(Glimt2Driver& d, uint32_t n, VmParams& p);
Error glimt2_util_slot(void* payload, uint32_t n, VmParams& p);
// The Util slot names (90..125) of the descriptor row.
using Glimt2UtilNames = std::array<std::string_view, 601>;
extern const Glimt2UtilNames kUtilNamesGlimt2;

// glimt2's effect variant over its driver: reports, palette uploads and
// loads, and fills through the driver's command executor; the live palette
// and the surface marks of its graphics context and state. It has no movie
// archive.
EffectVariant glimt2_effect_variant(Glimt2Driver& d);

}  // namespace kz3
