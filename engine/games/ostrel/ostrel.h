// games/ostrel/ostrel.h: the ostrel module: the state both hooks receive,
// its command executor (animation slots, sound effects and the masked
// three-surface blend) with the volume mirror kept around every command,
// the backlog hook on the engine's ring, and the System and Util handlers.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/diag_game.h"
#include "core/error.h"
#include "games/glimt2/glimt2.h"
#include "gfx/gfx.h"
#include "system/sys.h"
#include "ui/menu.h"
#include "vm/hooks.h"
#include "vm/services.h"

namespace kz3 {

struct AnimContext;
struct SaveBackend;
struct LogConsole;
struct GameDriverState;

// ===========================================================================
// Commands
// ===========================================================================

enum class OstrelTag : uint8_t {
  Diagnostic = 0, RunSlotToEnd = 1, RepointSlots = 2, ResumeHalted = 3, StartSlot = 4,
  SeStop = 5, SeFade = 6, MaskedBlend = 7,
};
inline constexpr uint8_t kOstrelTagCount = 8;

// One command; the fields a tag does not use stay zero. The tag is a raw
// byte: the executor refuses the values it does not know.
struct OstrelCommand {
  uint8_t tag = 3;
  GameDiagnostic diag{};              // 0
  uint32_t slot = 0;                  // 1, 4
  uint32_t stream = 0;                // 4
  uint32_t offset = 0;                // 4: the animation file's offset
  int32_t level = 0;                  // 6: hundredths of dB
  uint32_t duration = 0;              // 6: ms
  uint32_t channel = 0;               // 5, 6
  uint8_t stop = 0, wait = 0;         // 6
  // 7: the mask bytes, H rows of `mask_width` bytes, and the three
  // surfaces: P's rectangle, where R (the destination) and Q start.
  const uint8_t* mask = nullptr;
  uint64_t mask_length = 0;
  GfxRect rect{};
  uint32_t p_slot = 0;
  GfxPoint r_point{};
  uint32_t r_slot = 0;
  GfxPoint q_point{};
  uint32_t q_slot = 0;
  uint16_t mask_width = 0;
  uint16_t mask_height = 0;  // carried, not read
};

// ===========================================================================
// State
// ===========================================================================

// The volume copies: 0 music (channel 0), 1 effects (channel 1), 2 voice
// (channel 4).
inline constexpr uint32_t kOstrelMusic = 0, kOstrelEffect = 1, kOstrelVoice = 2;

struct OstrelState {
  GfxContext* gfx = nullptr;
  AnimContext* anim = nullptr;
  VmMemory* memory = nullptr;
  BacklogRing* backlog = nullptr;
  LogConsole* log = nullptr;
  // The fade and the invalid-channel warning (glimt2's form; the voice
  // operations are not used) and the sound-effect stop.
  Glimt2AudioOps audio{};
  Error (*se_stop)(void* ctx, uint32_t channel) = nullptr;
  GameDiagHook diag{};
  // The three module volumes with their synchronised copies, over the
  // INI settings' MUSIC, EFFECT and VOICE values.
  OstrelMirror mirror{};
};

struct OstrelAnswer {
  uint32_t value = 0;
  Error error = Error::None;
};

// Runs one command between two syncs of the volume mirror. A tag above 7
// answers InvalidArgument.
Error ostrel_exec_command(OstrelState& s, const OstrelCommand& c);

// Backlog operations 0 clear, 1 begin, 2 end, 3 count, 4 entry address,
// 5 voice flag (operation's low 3 bits); 6 and 7 answer InvalidArgument.
OstrelAnswer ostrel_backlog(OstrelState& s, uint32_t op, uint32_t index);

// The module's volume i (0..2) as the script sees it.
inline uint32_t ostrel_volume(const OstrelState& s, uint32_t i) {
  return s.mirror.values[i < 3 ? i : 0].current;
}

// ===========================================================================
// Driver record, System and Util handlers
// ===========================================================================

// The record. Its first four words are the DriverPayloadHead: the engine
// service table (word 0), the engine, a spare word and the VM's link.
struct OstrelDriver {
  EngineServiceTable* services = nullptr;
  void* engine = nullptr;
  void* engine_own = nullptr;
  VmDriverLink* vm_link = nullptr;
  SaveBackend* saves = nullptr;
  OstrelState* state = nullptr;
  // The command executor (ostrel_exec_command; tests record).
  Error (*exec)(OstrelState& s, const OstrelCommand& c) = nullptr;
  VmDriverLink link{};
};

// Fills `d` over the engine's table, the state and the save backend; the
// executor is ostrel_exec_command.
void ostrel_driver_init(OstrelDriver& d, EngineServiceTable* services, OstrelState* state,
                        SaveBackend* saves);

// System N (0..22) with the call's parameters; the shared slots run
// sys_common.
Error ostrel_system_call(OstrelDriver& d, uint32_t n, VmParams& p);
Error ostrel_system_slot(void* payload, uint32_t n, VmParams& p);

// Util 6, 11 and 12; other numbers answer UnimplementedUtility.
Error ostrel_util_call(OstrelDriver& d, uint32_t n, VmParams& p);
Error ostrel_util_slot(void* payload, uint32_t n, VmParams& p);
using OstrelUtilNames = std::array<std::string_view, 601>;
extern const OstrelUtilNames kUtilNamesOstrel;

// The descriptor row's settings mirror (what the system menu runs).
void ostrel_settings_mirror(GameDriverState& d);

}  // namespace kz3
