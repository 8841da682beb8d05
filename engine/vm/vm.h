// vm/vm.h: the game VM, the script interpreter every game with a descriptor
// row runs on: the VM record with its reader, call stacks and procedure
// tables, the statement loop, text drawing, menus and the fatal-state
// report. It includes the rest of the VM's interface: memory (vm/memory.h),
// parameters and requests (vm/params.h), diagnostics and service tables
// (vm/services.h), and the per-game hooks (vm/hooks.h).
#pragma once

#include "rows/game_descriptor.h"
#include "vm/hooks.h"

namespace kz3 {

// ===========================================================================
// Game VM record
// ===========================================================================

// StatementKind: the 85 canonical statements (names of vm_stmt_kind_name).
inline constexpr uint8_t kStatementKinds = 85;

struct VmReader {
  VmMemory* memory = nullptr;
  const uint8_t* code = nullptr;  // absent: no code
  uint64_t code_length = 0;
  void* service_context = nullptr;
  Result<uint32_t> (*rand)(void* ctx) = nullptr;
  Error (*backlog_push_byte)(void* ctx, uint8_t byte) = nullptr;
  Error (*forward_event)(void* ctx, const MissingParamReport& r) = nullptr;
  Error (*forward)(void* ctx, const VmDiagnostic& d) = nullptr;
  const ExpressionTable* expr = nullptr;
  uint32_t ip = 0;
  uint16_t stack_count = 0;
  // 0: decide per read; 1: no logging (one statement or expression); 2:
  // logging (one expression).
  uint8_t log_cached = 0;
  uint32_t stack[1024] = {};
};

// A code slice with its base: the VM memory offset of its first byte.
struct VmCodeState {
  const uint8_t* code = nullptr;
  uint64_t length = 0;
  uint32_t base = 0;
  uint8_t base_known = 0;
  uint32_t ip = 0;
};

inline constexpr uint32_t kProcedureCount = 150;
struct ProcedureTable {
  VmCodeState entries[kProcedureCount];  // code absent: undefined
};

inline constexpr uint32_t kMesCallDepth = 128;
struct MesCallFrame {
  VmCodeState caller;
  ProcedureTable saved;
  char name[32] = {};
};

struct RecentOp {
  uint32_t hash = 0;
  uint32_t position = 0;
  uint16_t number = 0xFFFF;
  uint8_t opcode = 0;
  uint8_t kind = 0;
};
inline constexpr uint32_t kRecentOps = 64;
// Fills a ring entry of a statement just fetched (no number yet).
inline void vm_recent_store(RecentOp& op, uint32_t hash, uint32_t position, uint8_t opcode,
                            uint8_t kind) {
  op.hash = hash;
  op.position = position;
  op.number = 0xFFFF;
  op.opcode = opcode;
  op.kind = kind;
}

inline constexpr uint32_t kRktSubs = 256;
struct RktSub {
  VmCodeState code;
  uint32_t number = 0;
  uint8_t defined = 0;
};

struct KzwMenuSet {
  uint32_t count = 0;
  uint32_t pairs[100][2] = {};
};

// The optional translation of TXT text.
struct VmTranslation {
  uint8_t enabled = 0;
  void* context = nullptr;
  // Writes at most `capacity` bytes; answers found and the length.
  Error (*lookup)(void* ctx, std::string_view text, const uint8_t key[32],
                  uint8_t* out, size_t capacity, size_t* length,
                  bool* found) = nullptr;
};

// The nesting guard: every nested statement loop counts; the 1,025th
// answers "ControlStackOverflow".
inline constexpr uint32_t kVmMaxNestedRuns = 1024;

struct GameVmState {
  void* service_context = nullptr;
  VmServiceTable services{};
  const GameDescriptor* descriptor = nullptr;
  VmMemory* memory = nullptr;
  const AssetStore* assets = nullptr;  // missing names for the fatal report
  uint64_t statements = 0;
  ProcedureTable saved_procedures[8];
  MesCallFrame mes_frames[kMesCallDepth];
  ProcedureTable procedures;
  // The last statements run: statement number `statements - 1` is at
  // recent[(statements - 1) % kRecentOps] (see vm_recent_count and
  // vm_recent_head).
  RecentOp recent[kRecentOps];
  VmReader reader{};
  uint32_t code_base = 0;
  uint8_t code_base_known = 0;
  uint32_t run_depth = 0;
  uint32_t nested_runs = 0;
  uint32_t rkt_sub_count = 0;
  uint16_t mes_depth = 0;
  uint8_t rkt_scope_depth = 0;
  uint8_t mes_load_pending = 0;
  uint8_t update_busy = 0;
  char pending_mes[33] = {};
  uint8_t code_absent = 0;
  // rkt family: the current script's code (after its sub table, IP 0), on
  // which an interrupt starts the script again.
  VmCodeState script_code{};
  // Statements.
  KzwMenuSet kzw_menus[5];
  RktSub rkt_subs[kRktSubs];
  uint32_t rkt_menu_clear = 0;
  uint32_t rkt_menu_clear_serial = 0;
  uint32_t rkt_menu_arg = 0;
  VmTranslation translation{};
  // The script name's hash, kept while the name is unchanged.
  uint32_t name_hash = 0;
  uint32_t name_length = 0;  // bytes before the NUL
  uint8_t name_hash_valid = 0;
  // Scratch of the text statements (never live across a nested run).
  uint8_t text_buffer[4096] = {};
  // The System dispatcher's memo, by slot: the shared operation (or -1) of
  // the slot name last seen there, a row's own name (the same bytes at the
  // same place); both in one record, read together.
  struct SysSubMemo {
    std::string_view name;
    int8_t sub = 0;
  };
  SysSubMemo sys_sub[256] = {};
};

// Fills the record for a game: services, descriptor, memory, the reader
// with its copies of slots 1 to 4 and the initial code slice (the file-data
// area). The rest is zero.
Error vm_state_init(GameVmState& vm, const GameDescriptor& d, VmMemory& memory,
                    const VmServiceTable& services);

// The loop and one statement.
Error vm_frame_step(GameVmState& vm);
// Runs procedure table entry `n` (below kProcedureCount) with
// vm_frame_step in place of the script's code, which is restored on every
// path.
Error vm_run_procedure_entry(GameVmState& vm, uint32_t n);
Error vm_run_interruptible(GameVmState& vm);
inline Error vm_run_statements(GameVmState& vm) { return vm_run_interruptible(vm); }
// One engine frame between statements: input step, animation tick, request
// 7, the update hook (unless one runs), present. The waits share it.
Error vm_engine_frame(GameVmState& vm);
struct StatementStep {
  Error error = Error::None;
  uint8_t ran = 0;
};
StatementStep vm_exec_statement(GameVmState& vm);
Error vm_stmt_dispatch(GameVmState& vm, uint8_t kind);

// Readers of the operands at IP.
Result<uint8_t> vm_read_byte_logged(VmReader& r);
// Bytes whose logging is ruled out are read in place; the others go
// through the logging readers.
inline Result<uint8_t> vm_read_byte(VmReader& r) {
  if (r.log_cached == 1 && r.code != nullptr && r.ip < r.code_length) return r.code[r.ip++];
  return vm_read_byte_logged(r);
}
Result<uint16_t> vm_read_u16(VmReader& r);
Result<uint32_t> vm_read_u32_logged(VmReader& r);
inline Result<uint32_t> vm_read_u32(VmReader& r) {
  if (r.log_cached == 1 && r.code != nullptr && r.code_length >= 4 && r.ip <= r.code_length - 4) {
    const uint8_t* p = r.code + r.ip;
    r.ip += 4;
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
  }
  return vm_read_u32_logged(r);
}

// Scripts.
Error vm_set_mes_name(GameVmState& vm, std::string_view name);
void vm_stmt_set_mes_name(GameVmState& vm, std::string_view name);
// Call after anything but the VM wrote into the script name at offset 0.
void vm_script_name_changed(GameVmState& vm);
uint32_t vm_script_hash(GameVmState& vm);
void vm_recent_op_push(GameVmState& vm, uint32_t position, uint8_t opcode,
                       uint8_t kind);
void vm_recent_op_set_number(GameVmState& vm, uint32_t number);
// How many entries of the ring hold statements, and the slot written next,
// for either VM's record: both follow from its count of statements.
template <class Vm>
uint64_t vm_recent_count(const Vm& vm) {
  return vm.statements < kRecentOps ? vm.statements : kRecentOps;
}
template <class Vm>
uint64_t vm_recent_head(const Vm& vm) {
  return vm.statements % kRecentOps;
}
struct RktSubEntry {
  uint32_t offset = 0;
  uint8_t found = 0;
};
RktSubEntry vm_rkt_sub_entry(const GameVmState& vm, uint32_t n);
Error vm_log_opcode(GameVmState& vm, uint8_t slot);
Error vm_call_procedure(GameVmState& vm, uint32_t n);
// Copies a loaded file to the file-data area + offset, announcing the write
// before and after it (host requests 12 and 13).
Error vm_memory_copy_file(GameVmState& vm, const LoadedFile& f, uint32_t offset);

// Raises a diagnostic through the reader's diagnostic service: its error,
// or "FatalExitReturned" when it answers none.
Error vm_raise(VmReader& r, DiagnosticKind kind, uint64_t value = 0,
               uint64_t extra = 0);
// The same as a host request of kind 0.
Error vm_raise_host(GameVmState& vm, const VmDiagnostic& d);
// A callee whose module is not built: the host hears "<what> is not built"
// through the missing hook; answers `code`.
Error vm_missing(GameVmState& vm, std::string_view what, Error code = Error::Unimplemented);

// Expressions and parameters.
Result<uint32_t> vm_eval_kzw(VmReader& r);
Error vm_expr_op_game(VmReader& r, uint8_t op);
Error vm_stack_push(VmReader& r, uint32_t value);
Error vm_read_params(VmReader& r, VmParams& p);
Result<std::string_view> vm_string_param(const VmParams& p, uint32_t index);
Result<uint32_t> vm_stmt_expr_param(VmReader& r, const VmParams& p,
                                    uint32_t index, std::string_view name);
Result<uint32_t> _vm_expr_param(GameVmState& vm, const VmParams& p,
                                uint32_t index, std::string_view name);

// ===========================================================================
// Menus
// ===========================================================================

struct MenuScopeFrame {
  uint32_t pairs[kVmMenuEntries][2] = {};  // code position, entry number
  uint32_t count = 0;
};

struct MenuRunState {
  EngineServiceTable* services = nullptr;
  void* phase_context = nullptr;
  Error (*phase)(void* ctx, MenuRunState& m, uint8_t phase) = nullptr;
  void* procedure_context = nullptr;
  Error (*procedure_run)(void* ctx, uint8_t phase) = nullptr;  // optional
  // The menu event of each loop pass (0 to 5 served, 16 none). Without one
  // the default runs one engine frame and, for 16, sleeps 16 ms.
  void* event_context = nullptr;
  Error (*event)(void* ctx, MenuRunState& m, uint32_t event) = nullptr;
  uint64_t levels = 0;
  int32_t definitions = 0;
  uint32_t number_to_slot[kVmMenuEntries] = {};
  MenuScopeFrame frames[16];
  uint32_t level_stack[16] = {};
  uint8_t level_pushed[16] = {};
  uint32_t clear_serial = 0;
  uint8_t flat_ready = 0;
};

Error vm_game_menu_exec(MenuRunState& m);
Error vm_menu_run_procedure(MenuRunState& m, uint32_t n);
Error vm_menu_scope_load(MenuRunState& m, uint32_t index);

// ===========================================================================
// Fatal-state report
// ===========================================================================

// Builds the report of a VM (the vars, the recent operations, the missing
// names) and hands it to `write` once; no result.
void vm_fatal_state_text(const GameVmState& vm,
                         void (*write)(void* ctx, const char* text, size_t n),
                         void* ctx);

// The payload word that links the service table for a driver kind: 0 for
// kinds 0, 1, 2, 5, 6 and 7, 2 for the others.
constexpr uint8_t vm_handle_link_word(uint32_t kind) {
  return ((0xE7u >> (kind & 0x0F)) & 1u) != 0 ? 0 : 2;
}

// The service table a driver record links for the VM, in the payload word
// vm_handle_link_word names; null when the record,
// the kind or the loaded layout is not the running game's. Inline: every
// System and Util call asks it first.
inline const EngineServiceTable* vm_handle_services(const DriverHandle& h,
                                                    const GameVmState& vm) {
  const GameDriver& d = h.driver;
  if (d.payload == nullptr || vm.descriptor == nullptr || vm.memory == nullptr) return nullptr;
  const uint8_t kind = d.tag & 0x0F;
  const auto* head = static_cast<const DriverPayloadHead*>(d.payload);
  const auto* services = static_cast<const EngineServiceTable*>(
      vm_handle_link_word(kind) == 0 ? head->word0 : head->word2);
  // The kind must be the running game's family, and the loaded layout the
  // running game's.
  if (services == nullptr || services->vm != &vm ||
      static_cast<uint8_t>(vm.descriptor->driver) != kind ||
      vm.memory->layout->game != vm.descriptor->game)
    return nullptr;
  return services;
}

}  // namespace kz3
