// debug/trace.h: the campaign trace, a JSON-lines file of what a game does
// while it is played: the one procedure every record is written through
// (under the trace lock, body then "\n", errno kept, shut down for good on
// the first failure), the opening of the file, the records of the engine
// (asset loads, fatal diagnostics, the game menu, traced System and Util
// calls, battle results, the end of the run, snapshots) and small JSON
// writers the native runtimes' trace writers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "core/error.h"
#include "core/json.h"
#include "core/log.h"
#include "runtime/engine_record.h"
#include "vm/vm.h"

namespace kz3 {

// --- The write procedure ------------------------------------------------------

// Serialises one record into the writer it is given.
struct TraceRecordFn {
  void* ctx = nullptr;
  Error (*write)(void* ctx, JsonWriter& w) = nullptr;
};
// Steps 1-8 of the write procedure: nothing when the trace is not open;
// "serialize" or "write" shut it down (the notice goes to the trace's
// console). The caller's errno is kept.
void debug_trace_write(CampaignTrace& t, TraceRecordFn record);
template <class F>
void debug_trace_write_with(CampaignTrace& t, F&& serialize) {
  using Fn = std::remove_reference_t<F>;
  debug_trace_write(t, TraceRecordFn{const_cast<void*>(static_cast<const void*>(&serialize)),
                                     [](void* c, JsonWriter& w) {
                                       return (*static_cast<Fn*>(c))(w);
                                     }});
}

// Closes the file when open and prints "KZ3 campaign trace disabled
// (<operation>): <error name>" once per run. The caller holds the lock (or
// is the only user, at opening).
void debug_trace_disable(CampaignTrace& t, std::string_view operation, Error e);

// The error name of a failed write(2).
Error debug_trace_write_error(int err);

// Makes the trace file `name` beneath the folder handle `dir`, or empties
// the one there: never through a link at its name, and only a regular file
// with one link (another link would make the trace another name of
// someone's file). The file is emptied only once the open descriptor has
// passed those checks.
Result<int32_t> debug_trace_open(int32_t dir, std::string_view name);

// --- Records ------------------------------------------------------------------

// The current script name: the bytes before the first NUL of VM memory;
// empty without one.
std::string_view debug_trace_mes(const VmMemory& m);

struct TraceParameter {
  uint32_t value = 0;
  bool present = false;
};
struct VmCallTraceRecord {
  std::string_view event;  // "syscall" or "utility"
  std::string_view mes;
  std::string_view handler;
  TraceParameter parameters[kVmParamCount];
  uint32_t parameter_count = 0;
  uint32_t tick = 0;
  uint32_t ip = 0;
  std::optional<uint32_t> origin;
  uint32_t scope = 0;
  uint32_t number = 0;
  bool returned = false;
};
Error debug_json_vm_call(JsonWriter& w, const VmCallTraceRecord& r);
void debug_trace_vm_call_event(CampaignTrace& t, const VmCallTraceRecord& r);

struct BattleResultTraceRecord {
  std::string_view mes;
  std::string_view compatibility;  // "original_tk1" or "pinned"
  std::string_view phase;
  int32_t goal_result = 0;
  uint32_t friendly_count = 0;
  uint32_t enemy_count = 0;
  std::optional<uint16_t> mission_index;
  std::optional<uint16_t> variable18;
  std::optional<uint16_t> variable19;
  uint16_t side = 0;
  uint16_t result_kind = 0;
  uint32_t tick = 0;
  uint32_t ip = 0;
  std::optional<uint32_t> origin;
  uint32_t scope = 0;
};
Error debug_json_battle_result(JsonWriter& w, const BattleResultTraceRecord& r);
void debug_trace_battle_result_event(CampaignTrace& t, const BattleResultTraceRecord& r);

// "asset-load" (request 13) and "vm-fatal" (request 0); other kinds write
// nothing.
void debug_trace_request(CampaignTrace& t, uint32_t tick, const GameVmState& vm,
                         const HostRequest& r);

struct GameMenuTraceRecord {
  uint64_t entries = 0;
  uint32_t window_id = 0;
  bool open = false;
};
void debug_trace_game_menu(CampaignTrace& t, uint32_t tick, const GameVmState& vm,
                           const GameMenuTraceRecord& menu);

// "execution-return", or "execution-error" with the error's name.
void debug_trace_run_end(CampaignTrace& t, uint32_t tick, const GameVmState& vm, Error run);

// The Util de-duplication's hash (wyhash, final version 4, default secret).
uint64_t debug_wyhash(std::string_view key, uint64_t seed);

// --- Shared JSON writers ------------------------------------------------------

enum class ParameterEntryKind : uint8_t { Empty = 0, Number = 1, LiteralString = 2, InlineBlock = 3 };
struct ParsedParameters {
  struct Entry {
    uint64_t payload = 0;
    ParameterEntryKind kind = ParameterEntryKind::Empty;
  } entries[15];
  uint64_t count = 0;
};
enum class VmKindFamily : uint8_t { Core = 0, System = 1 };
struct VmKind {
  VmKindFamily family = VmKindFamily::Core;
  uint8_t number = 0;
};
struct TracedOperation {
  uint64_t serial = 0;
  uint64_t entry_pc = 0;
  ParsedParameters parameters;
  std::optional<VmKind> operation;
  bool parsed = false;
};
struct TracePoint {
  uint16_t x = 0;
  uint16_t y = 0;
};
Error debug_json_param_entries(JsonWriter& w, const ParsedParameters& p);
Error debug_json_operation(JsonWriter& w, const TracedOperation& op);
Error debug_json_u16_block(JsonWriter& w, const uint16_t (&values)[32]);
Error debug_json_point(JsonWriter& w, TracePoint p);
Error debug_json_vm_kind(JsonWriter& w, VmKind k);

}  // namespace kz3
