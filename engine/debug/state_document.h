// debug/state_document.h: the engine-state JSON document ("brivantor.
// engine_state.v1") that the host asks a running session for: the capture
// context one capture collects from the Session, the document of a game on
// the script VM, the document of the four native runtimes (each read
// through a plain view of the fields it keeps), and the small routines
// that shape names, operation texts and digests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/alloc.h"
#include "core/error.h"
#include "core/json.h"
#include "session/session.h"
#include "vm/vm.h"

namespace kz3 {

struct AssetStore;
struct EngineOptions;
struct GfxContext;
struct MemoryFileList;
struct Engine;

// The largest document the Session keeps.
inline constexpr size_t kStateDocumentLimit = 262144;

// The session-side facts of one capture.
struct StateCaptureContext {
  std::string_view profile;
  std::string_view status;     // "ok", "paused", "fault_cached"
  std::string_view safepoint;  // "poll_hook", "fault_handler"
  uint64_t timestamp_ms = 0;
  uint64_t frame_count = 0;
  uint64_t presented_frames = 0;
  uint64_t polls = 0;
  bool fatal = false;              // "kz3_fatal" in faultContext
  std::string_view error_text;     // empty: none
  uint64_t recent_line_sequence = 0;
  uint64_t recent_line_length = 0;
  std::span<const std::string_view> recent_logs;  // oldest first, at most 64
  uint32_t state = 0;
  int32_t last_error_code = 0;
  int32_t exit_status = 0;
};

// --- Shared routines ------------------------------------------------------------

// The name cut at its first NUL; an absolute name ("/...", "\...", "C:\...")
// reduced to what follows its last separator, any other name unchanged.
std::string_view debug_safe_base_name(std::string_view name);

// "0x1f:sys#12" (with the number) / "0x1f:sys" into out (64 bytes); the
// length written.
size_t debug_format_op_with_number(char out[64], uint8_t opcode, uint8_t kind,
                                   uint16_t number);
size_t debug_format_op(char out[64], uint8_t opcode, uint8_t kind);
// "var16[<index>]" into out (20 bytes); the length written.
size_t debug_format_var_name(char out[20], uint32_t index);

// FNV-1a with 64-bit state, and its 16 lowercase hex digits.
struct Fnv64 {
  uint64_t h = 0xcbf29ce484222325ull;
  void byte(uint8_t b) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  void bytes(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) byte(p[i]);
  }
};
void debug_hex64(char out[16], uint64_t v);
// The little-endian value of `width` bytes at `at`; 0 when they do not lie
// inside VM memory.
uint64_t debug_vm_read_or_zero(const VmMemory& m, uint64_t at, unsigned width);

// --- Script-VM form ---------------------------------------------------------------

// What the script-VM document reads of an Engine. A part that is not ready
// is written as 0, null, false or empty.
struct ScriptVmSources {
  const GameVmState* vm = nullptr;  // with its VmMemory
  bool vm_ready = false;
  const GfxContext* gfx = nullptr;
  bool gfx_ready = false;
  const AssetStore* assets = nullptr;
  bool assets_ready = false;
  const EngineOptions* options = nullptr;  // archive names, English edition
  const MemoryFileList* files = nullptr;   // files copied into VM memory
};
ScriptVmSources debug_sources_of(const Engine& e);

Result<OwnedBytes> debug_capture_write_from(Allocator a, const ScriptVmSources& src,
                                            const StateCaptureContext& c);
// The document of an attached Engine.
Result<OwnedBytes> debug_capture_write(const Engine& e, const StateCaptureContext& c);

// --- Native-runtime form ------------------------------------------------------

// The assembly game (tag 0).
inline constexpr size_t kAssemblyStateBlock = 25464;
struct AssemblyStateView {
  int32_t screen_width = 0;
  int32_t screen_height = 0;
  uint64_t native_calls = 0;
  uint64_t script_position = 0;
  const uint8_t* state_block = nullptr;  // kAssemblyStateBlock bytes, flags first
  bool sound_slot_used[16] = {};
  uint64_t scope_depth = 0;
  uint64_t service_count = 0;
  uint64_t last_command_position = 0;
};

// The tactics game (tag 1): its own script VM and battle menus. The open
// menus are a list of nodes reached through `next`.
inline constexpr size_t kTacticsFlagBytes = 384;
inline constexpr uint16_t kTacticsCallDepth = 5;
struct TacticsStateView {
  VmMemory memory{};
  uint32_t position = 0;
  uint64_t steps = 0;
  uint32_t wait_mode = 0;
  uint8_t control_mode = 0;
  const uint8_t* flags = nullptr;  // kTacticsFlagBytes
  const MesCallFrame* frames = nullptr;
  uint16_t depth = 0;
  const RecentOp* recent = nullptr;  // kRecentOps entries
  uint64_t recent_count = 0;
  uint64_t recent_next = 0;
  bool battle_loaded = false;
  uint8_t battle_menu_flags[2] = {};
  const void* battle_menu = nullptr;
  const void* open_menus = nullptr;  // head
  uint64_t open_menu_count = 0;
  const void* (*next)(const void* node) = nullptr;
};

// The legacy-platform interpreter (tag 2).
inline constexpr size_t kClassicFlagBytes = 512;
struct ClassicStateView {
  uint16_t screen_height = 0;
  uint16_t screen_width = 0;
  bool music_open = false;
  char script_name[32] = {};
  const char* long_name = nullptr;
  uint64_t long_name_length = 0;  // at most 64
  uint16_t position = 0;
  uint64_t steps = 0;
  uint8_t wait_code = 0;
  const uint8_t* flags = nullptr;  // kClassicFlagBytes
  uint8_t dialect = 0;
  uint8_t platform = 0;
  uint64_t script_length = 0;
  const char* bgm_name = nullptr;
  uint64_t bgm_name_length = 0;  // at most 64
};

// The 2021 runtime (tag 3).
inline constexpr size_t kSelvar21FlagBytes = 4096;
inline constexpr size_t kSelvar21Vars = 256;
struct Selvar21Frame {
  uint64_t name_length = 0;  // at most 64
  uint64_t position = 0;
  const char* name = nullptr;
  bool library = false;
  bool procedure = false;
};
struct Selvar21StateView {
  uint16_t screen_width = 0;
  uint16_t screen_height = 0;
  bool sound_set = false;
  uint64_t frame_count = 0;  // at most 32
  const Selvar21Frame* frames = nullptr;
  uint64_t stack_pointer = 0;
  uint64_t steps = 0;
  uint64_t pending_choices = 0;
  bool halted = false;
  const uint8_t* flags = nullptr;  // kSelvar21FlagBytes
  const uint16_t* vars = nullptr;  // kSelvar21Vars
};

// One of the four, by the low two bits of `tag`.
struct NativeStateView {
  uint8_t tag = 0;
  const AssemblyStateView* assembly = nullptr;
  const TacticsStateView* tactics = nullptr;
  const ClassicStateView* classic = nullptr;
  const Selvar21StateView* selvar21 = nullptr;
};
Result<OwnedBytes> debug_capture_write_alt(Allocator a, const NativeStateView& v,
                                           const StateCaptureContext& c);

}  // namespace kz3
