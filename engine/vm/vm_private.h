// vm/vm_private.h: what the game VM's source files share and no other module
// uses: the diagnostic raise through a sink, the backlog logging decision
// of the readers, the nested-run guard and the code-state switches.
#pragma once

#include <array>

#include "rows/game_descriptor.h"
#include "vm/vm.h"

namespace kz3 {

// A raised diagnostic answers the sink's error, or "FatalExitReturned".
inline Error vm_raise_to(void* ctx, Error (*sink)(void*, const VmDiagnostic&),
                         const VmDiagnostic& d) {
  if (sink == nullptr) return Error::FatalDiagnosticContextUnavailable;
  const Error e = sink(ctx, d);
  return e == Error::None ? Error::FatalExitReturned : e;
}

inline VmDiagnostic vm_diagnostic(DiagnosticKind kind, uint64_t value = 0,
                                  uint64_t extra = 0) {
  VmDiagnostic d;
  d.kind = static_cast<uint8_t>(kind);
  d.value = value;
  d.extra = extra;
  return d;
}

// Whether the readers append the bytes they read to the backlog: masks 7
// and 5 both set.
Result<bool> vm_reader_logging(const VmReader& r);

// What the fetch reads of the game's rows and masks. They are the game's
// and stay the same while its VM runs, so a statement loop reads them once
// for its whole run (either VM's record).
struct FetchRows {
  const std::array<uint8_t, 256>* map;
  uint8_t end;
  uint8_t text_kinds[2];
  // A game whose masks leave the backlog's recording or enabled flag
  // undefined as 0 never logs a code byte.
  bool never_logs;
  template <class Vm>
  explicit FetchRows(const Vm& vm)
      : map(vm.descriptor->opcodes),
        end(vm.descriptor->end_opcode),
        text_kinds{vm.descriptor->text_kinds[0], vm.descriptor->text_kinds[1]} {
    const uint32_t* masks = vm.reader.memory->masks->masks;
    never_logs = masks[kFlagBacklogRecording] == 0 || masks[kFlagBacklogEnabled] == 0;
  }
};

// Where the game never logs, each statement reads its bytes without the
// logging test; when logging is possible, each read still tests the flags,
// which the statement itself may change. The reader's setting is restored
// afterwards, so a nested run or a read outside a statement decides for
// itself.
struct StatementLogging {
  VmReader& r;
  uint8_t saved;
  StatementLogging(VmReader& reader, bool never_logs) : r(reader), saved(reader.log_cached) {
    if (saved == 0 && never_logs) r.log_cached = 1;
  }
  StatementLogging(const StatementLogging&) = delete;
  StatementLogging& operator=(const StatementLogging&) = delete;
  ~StatementLogging() { r.log_cached = saved; }
};

// The code of each statement kind, by byte: 0 answers "UnboundStatement",
// a byte that is no kind "InvalidStatementOperation". The statement loop
// calls it directly.
using VmStatementFn = Error (*)(GameVmState& vm, uint8_t kind);
using VmStatementTable = std::array<VmStatementFn, 256>;
extern const VmStatementTable kVmStatements;

// A host request of one kind without payload.
Error vm_host_request(GameVmState& vm, HostRequestKind kind);
Error vm_hook_request(GameVmState& vm, const GameHookRequest& r);

// After an assignment's store at `address`: the script name's hash is
// computed again once the store reached the name.
inline void vm_assigned(GameVmState& vm, uint64_t address) {
  if (address <= vm.name_length) vm_script_name_changed(vm);
}

// The current code of the VM (slice, base, IP) and its restore.
VmCodeState vm_code_save(const GameVmState& vm);
void vm_code_load(GameVmState& vm, const VmCodeState& c);
// The same for either VM's record: both keep their reader, code base and
// code-absent flag under these names.
template <class Vm>
VmCodeState vm_code_save_of(const Vm& vm) {
  VmCodeState c;
  c.code = vm.code_absent ? nullptr : vm.reader.code;
  c.length = vm.code_absent ? 0 : vm.reader.code_length;
  c.base = vm.code_base;
  c.base_known = vm.code_base_known;
  c.ip = vm.reader.ip;
  return c;
}
template <class Vm>
void vm_code_load_of(Vm& vm, const VmCodeState& c) {
  vm.reader.code = c.code;
  vm.reader.code_length = c.code ? c.length : 0;
  vm.code_base = c.base;
  vm.code_base_known = c.base_known;
  vm.reader.ip = c.ip;
  vm.code_absent = c.code == nullptr;
}
// The file-data area from the layout's offset up to `end` (never past the
// image) as code at IP 0, its base known.
VmCodeState vm_code_area(const VmMemory& m, uint64_t end);
// The file-data area as the code, IP 0.
void vm_code_reset_file_data(GameVmState& vm);

// Where the system flags live, checked to lie inside the memory: fixed by
// the game's profile and memory, so a statement loop finds it once.
inline Result<uint64_t> vm_flags_offset_checked(const VmMemory& m) {
  const Result<uint64_t> at = vm_sysvar_offset(m, SysVar::Flags);
  if (at.ok() && !vm_mem_fits(m, at.value, 2)) return Error::OutOfBounds;
  return at;
}

// One engine frame: host requests 5, 6 and 7, the update hook, 8.
Error vm_engine_frame(GameVmState& vm);

// Takes up the VM's menu-clear serial (rkt family).
void vm_menu_sync_clear(MenuRunState& menu, const GameVmState& vm);

// Runs a nested statement loop on the current code.
Error vm_nested_run(GameVmState& vm);

// The old-log opcode step: with mask 6 set, set mask 7, and with mask 5 set
// too hand the canonical opcode byte of `slot` to `log`.
Error vm_log_opcode_to(VmMemory& m, uint8_t slot, Error (*log)(void* ctx, uint8_t byte),
                       void* ctx);

// The canonical opcode byte of a profile slot.
inline uint8_t vm_profile_opcode(const GameVmState& vm, uint8_t slot) {
  return vm.memory->profile->opcode_slots[slot];
}

// Text statements write into the VM's scratch buffer; its size.
inline constexpr size_t kVmTextBuffer = 4096;

}  // namespace kz3
