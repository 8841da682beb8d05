// vm/services.h: the tables through which the VM and the System calls reach
// the rest of the engine: the VM service table with
// its backlog and random numbers, and the engine service table.
#pragma once

#include "vm/params.h"

namespace kz3 {

struct EngineCommand;

// ===========================================================================
// VM service table
// ===========================================================================

// The VM's way to everything outside it, in slot order. Slots 1 to 4 are
// copied into the reader.
struct VmServiceTable {
  void* context = nullptr;
  Result<uint32_t> (*rand)(void* ctx) = nullptr;
  Error (*backlog_push_byte)(void* ctx, uint8_t byte) = nullptr;
  Error (*forward_event)(void* ctx, const MissingParamReport& r) = nullptr;
  Error (*forward)(void* ctx, const VmDiagnostic& d) = nullptr;
  Error (*text_command_execute)(void* ctx, GameVmState& vm,
                                const HostRequest& r) = nullptr;
  Error (*text_service_execute)(void* ctx, GameVmState& vm,
                                const GameHookRequest& r) = nullptr;
  // mode bit 0: 1 data file, 0 script.
  Error (*open_file)(void* ctx, uint32_t mode, std::string_view name,
                     LoadedFile* out) = nullptr;
  Error (*release_file)(void* ctx, LoadedFile& f) = nullptr;
  // Answers the byte a breakpoint replaced at this VM memory address.
  Result<uint8_t> (*breakpoint)(void* ctx, uint64_t address) = nullptr;
  // Optional: tells the host (a fatal message, kind -8) that a callee's
  // module is not built; the caller answers `code`.
  void (*missing)(void* ctx, std::string_view what, Error code) = nullptr;
};

// The backlog ring (text buffers in VM memory).
struct BacklogEntry {
  uint32_t length = 0;
  uint8_t finished = 0;
  uint8_t voice = 0;
  uint8_t spare[2] = {};
};
struct BacklogRing {
  VmMemory* memory = nullptr;
  BacklogEntry entries[kVmBacklogEntries];
  uint32_t head = 0;
  uint32_t oldest = 0;
  uint8_t empty = 1;
  // The warning "Backlog buffer overflow"; optional.
  void* diag_context = nullptr;
  void (*diag)(void* ctx, std::string_view function, std::string_view text) = nullptr;
};

Error backlog_push_byte_ring(BacklogRing& ring, uint8_t byte);
Error backlog_entry_begin(BacklogRing& ring);
Error backlog_entry_begin_next(BacklogRing& ring);
Error backlog_entry_end(BacklogRing& ring);

// The random generator of one Engine, seeded at set-up; tests inject theirs.
struct VmRandom {
  uint64_t state = 0;
  void* override_context = nullptr;
  Result<int64_t> (*override_next)(void* ctx) = nullptr;
};
void vm_random_seed(VmRandom& r, uint64_t seed);

// The engine's VM service context: what the services of this module use.
struct VmServiceContext {
  BacklogRing* backlog = nullptr;
  VmRandom random{};
  VmDiagSink* diag = nullptr;
  const GameVmState* vm = nullptr;
  AssetStore* assets = nullptr;
};

// The services of this module, over a VmServiceContext.
Result<uint32_t> vm_service_rand(void* ctx);
Error backlog_push_byte(void* ctx, uint8_t byte);
Error vm_service_forward_event(void* ctx, const MissingParamReport& r);
Error vm_service_forward(void* ctx, const VmDiagnostic& d);
Error vm_service_open_file(void* ctx, uint32_t mode, std::string_view name,
                           LoadedFile* out);
Error vm_service_release_file(void* ctx, LoadedFile& f);
// An asset of `type` as a LoadedFile (found 0 and no error when missing);
// an entry whose data was freed or never loaded is released and refused.
// A hit in an archive keeps a copy of the name in `slot` when one is given.
Error vm_asset_open(AssetStore& assets, AssetType type, std::string_view name,
                    LoadedFile* out, AssetNameSlot* slot = nullptr);
// Slot 9 until the debugger exists: "Unimplemented".
Result<uint8_t> vm_service_breakpoint_unbuilt(void* ctx, uint64_t address);

// A callback that produces one u32 for an argument, with its context. The
// game modules hand it to the display fades through callback_u32_adapter
// (the record as the adapter's context).
struct CallbackU32 {
  void* context = nullptr;
  uint32_t (*callback)(void* ctx, uint32_t argument) = nullptr;
};
// The u32 the record's callback produces for the argument; a record without
// a callback answers "UnboundOperation".
Result<uint32_t> callback_u32_adapter(const void* adapter, uint32_t argument);

// ===========================================================================
// Engine service table
// ===========================================================================

struct LocalTime {
  int32_t year = 0, month = 0, weekday = 0, day = 0, hour = 0, minute = 0,
          second = 0;
  uint8_t valid = 0;
};

// What the System implementations and the menus reach the engine through.
// One per Engine, filled by set-up.
struct EngineServiceTable {
  GameVmState* vm = nullptr;
  void* context = nullptr;
  void* engine_a = nullptr;
  void* engine_b = nullptr;
  Error (*command)(void* ctx, const EngineCommand& c) = nullptr;  // gfx_command_execute
  Result<uint8_t> (*input_state)(void* ctx, uint32_t input) = nullptr;
  Error (*mouse_position)(void* ctx, int32_t* x, int32_t* y) = nullptr;
  Error (*colors)(void* ctx, uint32_t* first, uint32_t* second) = nullptr;
  Result<uint8_t> (*channel_active)(void* ctx, uint32_t channel) = nullptr;
  Result<uint32_t> (*ticks)(void* ctx) = nullptr;  // sys_service_forward
  Result<int64_t> (*time)(void* ctx) = nullptr;
  Error (*localtime)(void* ctx, int64_t t, LocalTime* out) = nullptr;
  Error (*asset_load)(void* ctx, std::string_view name, LoadedFile* out) = nullptr;
  Error (*cg_load)(void* ctx, const LoadedFile& f, CgImage** out) = nullptr;
  Error (*asset_release)(void* ctx, CgImage* image) = nullptr;
  char save_name[7] = {};
  char digits[21] = {};
  uint8_t timed_wait = 1;
  uint8_t ready = 0;
  // Routes of the System and Util dispatch whose module is not built tell
  // the host through this hook (a fatal message naming what is missing).
  void* missing_context = nullptr;
  void (*missing)(void* ctx, std::string_view what, Error code) = nullptr;
};

}  // namespace kz3
