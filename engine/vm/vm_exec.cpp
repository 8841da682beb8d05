// vm/vm_exec.cpp: the game VM's statement loop in both forms, the fetch and
// decoding of one statement, script loading, the recent-operation ring, the
// MES call stack and procedure calls. Nested runs are recursion through
// vm_frame_step, counted so that a runaway script cannot exhaust the stack.
#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "vm/vm_stmt_private.h"

namespace kz3 {

Error vm_state_init(GameVmState& vm, const GameDescriptor& d, VmMemory& memory,
                    const VmServiceTable& services) {
  if (d.opcodes == nullptr || d.layout == nullptr || d.profile == nullptr ||
      d.flag_masks == nullptr)
    return Error::UnsupportedGame;
  vm.service_context = services.context;
  vm.services = services;
  vm.descriptor = &d;
  vm.memory = &memory;
  VmReader& r = vm.reader;
  r.memory = &memory;
  r.service_context = services.context;
  r.rand = services.rand;
  r.backlog_push_byte = services.backlog_push_byte;
  r.forward_event = services.forward_event;
  r.forward = services.forward;
  r.expr = &vm_expression_table(d.expression);
  r.stack_count = 0;
  r.log_cached = 0;
  vm_code_reset_file_data(vm);
  vm.script_code = vm_code_save(vm);
  return Error::None;
}

VmCodeState vm_code_save(const GameVmState& vm) { return vm_code_save_of(vm); }

void vm_code_load(GameVmState& vm, const VmCodeState& c) { vm_code_load_of(vm, c); }

void vm_code_reset_file_data(GameVmState& vm) {
  vm_code_load(vm, vm_code_area(*vm.memory, kVmFileDataEnd));
  vm.code_absent = 0;
}

VmCodeState vm_code_area(const VmMemory& m, uint64_t end) {
  const uint64_t start = m.layout->file_data_offset;
  if (end > m.size) end = m.size;
  VmCodeState c;
  if (m.image != nullptr && start < end) {
    c.code = m.image + start;
    c.length = end - start;
  }
  c.base = static_cast<uint32_t>(start);
  c.base_known = 1;
  return c;
}

// --- Requests ---------------------------------------------------------------

Error vm_host_request(GameVmState& vm, HostRequestKind kind) {
  HostRequest r;
  r.kind = kind;
  return vm.services.text_command_execute(vm.service_context, vm, r);
}

Error vm_hook_request(GameVmState& vm, const GameHookRequest& r) {
  return vm.services.text_service_execute(vm.service_context, vm, r);
}

Error vm_raise_host(GameVmState& vm, const VmDiagnostic& d) {
  HostRequest r;
  r.kind = HostRequestKind::VmDiagnostic;
  r.diagnostic = &d;
  const Error e = vm.services.text_command_execute(vm.service_context, vm, r);
  return e == Error::None ? Error::FatalExitReturned : e;
}

Error vm_missing(GameVmState& vm, std::string_view what, Error code) {
  if (vm.services.missing == nullptr) return code;
  char text[160];
  const int n = std::snprintf(text, sizeof text, "%.*s is not built",
                              static_cast<int>(what.size() > 120 ? 120 : what.size()),
                              what.data());
  vm.services.missing(vm.service_context, {text, n > 0 ? static_cast<size_t>(n) : 0}, code);
  return code;
}

// --- Script name and recent operations ------------------------------------

void vm_script_name_changed(GameVmState& vm) { vm.name_hash_valid = 0; }

uint32_t vm_script_hash(GameVmState& vm) {
  if (vm.name_hash_valid) return vm.name_hash;
  uint32_t h = 0;
  uint32_t len = 0;
  Result<std::string_view> name = vm_script_name(*vm.memory);
  if (name.ok()) {
    h = 0x811C9DC5u;
    for (char c : name.value) {
      h ^= static_cast<uint8_t>(c);
      h *= 16777619u;
    }
    len = static_cast<uint32_t>(name.value.size());
  }
  vm.name_hash = h;
  vm.name_length = len;
  vm.name_hash_valid = 1;
  return h;
}

namespace {

// The ring's push, inlined into the statement fetch: the name's hash is
// computed only after the name changed. The slot follows from the count of
// statements, and the entry takes two stores.
[[gnu::always_inline]] inline void recent_op_store(GameVmState& vm, uint32_t hash,
                                                   uint32_t position, uint8_t opcode,
                                                   uint8_t kind) {
  vm_recent_store(vm.recent[vm.statements % kRecentOps], hash, position, opcode, kind);
  ++vm.statements;
}

// The script name's hash: kept until the name changes.
[[gnu::always_inline]] inline uint32_t name_hash(GameVmState& vm) {
  return vm.name_hash_valid ? vm.name_hash : vm_script_hash(vm);
}

}  // namespace

void vm_recent_op_push(GameVmState& vm, uint32_t position, uint8_t opcode, uint8_t kind) {
  recent_op_store(vm, name_hash(vm), position, opcode, kind);
}

void vm_recent_op_set_number(GameVmState& vm, uint32_t number) {
  if (vm.statements == 0) return;
  RecentOp& op = vm.recent[(vm.statements - 1) % kRecentOps];
  op.number = static_cast<uint16_t>(number < 0xFFFE ? number : 0xFFFE);
}

RktSubEntry vm_rkt_sub_entry(const GameVmState& vm, uint32_t n) {
  RktSubEntry out;
  if (n >= vm.rkt_sub_count) return out;
  const uint64_t at = uint64_t{vm.memory->layout->file_data_offset} + 4 + 4 * uint64_t{n};
  if (at + 4 > kVmFileDataEnd) return out;
  Result<uint32_t> v = vm_mem_read32(*vm.memory, at);
  if (!v.ok()) return out;
  out.offset = v.value;
  out.found = 1;
  return out;
}

// --- Script loading ---------------------------------------------------------

Error vm_memory_copy_file(GameVmState& vm, const LoadedFile& f, uint32_t offset) {
  if (f.size > 0xFFFFFFFFull) return Error::AssetTooLarge;
  const uint64_t dest = uint64_t{offset} + vm.memory->layout->file_data_offset;
  if (dest > 0xFFFFFFFFull) return Error::OutOfBounds;
  HostRequest before;
  before.kind = HostRequestKind::MemoryWriteBegin;
  before.value = static_cast<uint32_t>(dest);
  before.length = static_cast<uint32_t>(f.size);
  KZ3_TRY(vm.services.text_command_execute(vm.service_context, vm, before));
  if (!vm_mem_fits(*vm.memory, dest, f.size)) return Error::OutOfBounds;
  if (f.size != 0) std::memmove(vm.memory->image + dest, f.bytes, f.size);
  if (dest < uint64_t{vm.name_length} + 1) vm_script_name_changed(vm);
  HostRequest after = before;
  after.kind = HostRequestKind::MemoryWritten;
  after.text = f.name;
  return vm.services.text_command_execute(vm.service_context, vm, after);
}

Error vm_set_mes_name(GameVmState& vm, std::string_view name) {
  VmMemory& m = *vm.memory;
  const size_t nul = name.find('\0');
  if (nul != std::string_view::npos) name = name.substr(0, nul);
  if (name.data() != reinterpret_cast<const char*>(m.image)) {
    if (!vm_mem_fits(m, 0, uint64_t{name.size()} + 1)) return Error::OutOfBounds;
    std::memmove(m.image, name.data(), name.size());
    m.image[name.size()] = 0;
  }
  vm_script_name_changed(vm);
  KZ3_TRY_READ(stored, vm_script_name(m));
  char* text = reinterpret_cast<char*>(m.image);
  for (size_t i = 0; i < stored.size(); ++i)
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
  LoadedFile f;
  KZ3_TRY(vm.services.open_file(vm.service_context, 0, stored, &f));
  if (!f.found) {
    VmDiagnostic d = vm_diagnostic(DiagnosticKind::load_mes,
                                   reinterpret_cast<uintptr_t>(stored.data()), stored.size());
    return vm_raise_host(vm, d);
  }
  const Error copied = vm_memory_copy_file(vm, f, 0);
  KZ3_TRY(vm.services.release_file(vm.service_context, f));
  KZ3_TRY(copied);
  if (vm.descriptor->sub_table_scope_menus) {
    // The code follows the sub table; IP stays the caller's to set.
    const uint32_t ip = vm.reader.ip;
    const uint64_t table = m.layout->file_data_offset;
    Result<uint32_t> count = vm_mem_read32(m, table);
    vm_code_reset_file_data(vm);
    vm.rkt_sub_count = 0;
    if (count.ok() && count.value <= 4096) {
      const uint64_t code = table + 4 + 4 * uint64_t{count.value};
      if (code <= kVmFileDataEnd && code <= m.size) {
        VmCodeState c;
        c.code = m.image + code;
        c.length = (kVmFileDataEnd < m.size ? kVmFileDataEnd : m.size) - code;
        c.base = static_cast<uint32_t>(code);
        c.base_known = 1;
        vm_code_load(vm, c);
        vm.rkt_sub_count = count.value;
      }
    }
    vm.script_code = vm_code_save(vm);
    vm.reader.ip = ip;
  }
  return Error::None;
}

void vm_stmt_set_mes_name(GameVmState& vm, std::string_view name) {
  const size_t n = name.size() < 32 ? name.size() : 32;
  std::memset(vm.pending_mes, 0, sizeof vm.pending_mes);
  std::memcpy(vm.pending_mes, name.data(), n);
  vm.mes_load_pending = 1;
}

// --- Statement fetch ----------------------------------------------------------

namespace {

bool sjis_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF); }

// A fetched statement (opcode `b` of kind `k` at `position`): the ring of
// recent operations, then its code. The entry is stored first, so that the
// fetched values need not outlive the statement.
[[gnu::always_inline]] inline StatementStep run_fetched(GameVmState& vm,
                                                        VmPlainMemory& plain_memory, uint32_t hash,
                                                        uint32_t position, uint8_t b, uint8_t k) {
  recent_op_store(vm, hash, position, b, k);
  if (vm_plain_statement(vm.reader, k, vm.memory, plain_memory,
                         [&vm](uint64_t address) { vm_assigned(vm, address); }))
    return {Error::None, 1};
  return {kVmStatements[k](vm, k), 1};
}

// One statement: the fetch of its opcode, the ring of recent operations and
// the call of its code. Inlined into both statement loops. Where the game
// never logs a code byte, no read of a loop's run logs, in a statement or
// between them: each loop rules logging out once for its run (the masks are
// the game's and stay the same) and restores the reader's setting when it
// ends; otherwise each read decides.
[[gnu::always_inline]] inline StatementStep fetch_and_run(GameVmState& vm, const FetchRows& rows,
                                                           VmPlainMemory& plain_memory) {
  VmReader& r = vm.reader;
  // The script name's hash comes first: where it must be computed again,
  // nothing read below has to be read again after the call.
  const uint32_t hash = name_hash(vm);
  if (r.code == nullptr || r.ip >= r.code_length) return {Error::EndOfCode, 0};
  const std::array<uint8_t, 256>& map = *rows.map;
  const uint8_t end = rows.end;
  uint8_t b = r.code[r.ip];
  uint8_t k = map[b];
  if (k != 0 && r.log_cached == 1) [[likely]] {
    // An opcode whose reading is never logged, consumed in place: the code
    // holds it.
    const uint32_t position = r.ip++;
    return run_fetched(vm, plain_memory, hash, position, b, k);
  }
  while (k == 0 && b == 0xFF && b != end) {
    if (!vm.code_base_known) return {Error::MissingDebugCodeOrigin, 0};
    // The breakpoint byte is not consumed: the debugger armed this address.
    // While the hook runs the instruction address is one past it, as it is
    // after any fetched opcode.
    if (vm.services.breakpoint == nullptr) return {Error::Unimplemented, 0};
    ++r.ip;
    Result<uint8_t> replaced =
        vm.services.breakpoint(vm.service_context, uint64_t{vm.code_base} + r.ip - 1);
    --r.ip;
    if (!replaced.ok()) return {replaced.error, 0};
    b = replaced.value;
    k = map[b];
  }
  const uint32_t position = r.ip;
  if (k != 0) {
    Result<uint8_t> consumed = vm_read_byte(r);
    if (!consumed.ok()) return {consumed.error, 0};
  } else if (b == end) {
    return {Error::None, 0};
  } else {
    k = rows.text_kinds[sjis_lead(b) ? 0 : 1];
  }
  // A breakpoint's hook may have changed the name.
  return run_fetched(vm, plain_memory, name_hash(vm), position, b, k);
}

// A statement on its own decides the logging of its bytes, as each loop does
// for its run.
[[gnu::always_inline]] inline StatementStep exec_statement(GameVmState& vm, const FetchRows& rows) {
  const StatementLogging logging(vm.reader, rows.never_logs);
  VmPlainMemory plain_memory;
  return fetch_and_run(vm, rows, plain_memory);
}

// One engine frame between statements, inlined into the statement loops.
// One request record serves the four calls; only its kind changes.
[[gnu::always_inline]] inline Error engine_frame(GameVmState& vm, HostRequest& request) {
  request.kind = HostRequestKind::InputStep;
  KZ3_TRY(vm.services.text_command_execute(vm.service_context, vm, request));
  request.kind = HostRequestKind::AnimationTick;
  KZ3_TRY(vm.services.text_command_execute(vm.service_context, vm, request));
  request.kind = HostRequestKind::Idle;
  KZ3_TRY(vm.services.text_command_execute(vm.service_context, vm, request));
  const std::string_view hook = vm.descriptor->update_hook;
  if (!hook.empty() && !vm.update_busy) [[unlikely]] {
    vm.update_busy = 1;
    GameHookRequest r;
    r.tag = GameHookTag::Update;
    r.update = hook;
    KZ3_TRY(vm_hook_request(vm, r));
    vm.update_busy = 0;
  }
  request.kind = HostRequestKind::Present;
  return vm.services.text_command_execute(vm.service_context, vm, request);
}

}  // namespace

StatementStep vm_exec_statement(GameVmState& vm) { return exec_statement(vm, FetchRows(vm)); }

Error vm_engine_frame(GameVmState& vm) {
  HostRequest request;
  return engine_frame(vm, request);
}

// --- The loop -----------------------------------------------------------------

namespace {

// Counts the nested statement loops of one VM.
struct NestGuard {
  GameVmState& vm;
  bool entered;
  explicit NestGuard(GameVmState& v) : vm(v), entered(++v.nested_runs <= kVmMaxNestedRuns) {}
  ~NestGuard() { --vm.nested_runs; }
};

}  // namespace

namespace {

Error run_continuous(GameVmState& vm) {
  NestGuard guard(vm);
  if (!guard.entered) return Error::ControlStackOverflow;
  const FetchRows rows(vm);
  const StatementLogging logging(vm.reader, rows.never_logs);
  VmPlainMemory plain_memory;
  HostRequest request;
  for (;;) {
    const StatementStep step = fetch_and_run(vm, rows, plain_memory);
    if (step.error != Error::None || !step.ran) [[unlikely]] return step.error;
    if (vm.mes_load_pending) {
      char name[33];
      std::memcpy(name, vm.pending_mes, sizeof name);
      KZ3_TRY(vm_set_mes_name(vm, vm_cstr_slice(name, sizeof name)));
      vm.reader.ip = 0;
      vm.mes_load_pending = 0;
      vm.pending_mes[0] = 0;
    }
    KZ3_TRY(engine_frame(vm, request));
  }
}

}  // namespace

Error vm_run_interruptible(GameVmState& vm) {
  NestGuard guard(vm);
  if (!guard.entered) return Error::ControlStackOverflow;
  ++vm.run_depth;
  VmMemory& m = *vm.memory;
  const uint32_t interrupt = m.masks->masks[kFlagInterrupt];
  // A game without an interrupt flag (0xFFFF) is never interrupted.
  const bool interruptible = interrupt != kFlagUndefined && interrupt != 0;
  const Result<uint64_t> flags_at = vm_flags_offset_checked(m);
  if (interruptible && !flags_at.ok()) return flags_at.error;
  const FetchRows rows(vm);
  const StatementLogging logging(vm.reader, rows.never_logs);
  VmPlainMemory plain_memory;
  HostRequest request;
  for (;;) {
    if (interruptible) {
      const uint16_t flags = load_le16(m.image + flags_at.value);
      if (flags & interrupt) {
        if (vm.run_depth > 1) {
          --vm.run_depth;
          return Error::None;
        }
        KZ3_TRY(vm_sysvar_write(m, SysVar::Flags, static_cast<uint16_t>(flags & ~interrupt)));
        // The script starts again from its first byte. An rkt script's code
        // follows its own sub table: the runs that unwound may have given a
        // caller's code back, so it is taken up again.
        if (vm.descriptor->sub_table_scope_menus) vm_code_load(vm, vm.script_code);
        vm.reader.ip = 0;
      }
    }
    const StatementStep step = fetch_and_run(vm, rows, plain_memory);
    if (step.error != Error::None || !step.ran) [[unlikely]] {
      if (step.error != Error::None) return step.error;
      --vm.run_depth;
      return Error::None;
    }
    KZ3_TRY(engine_frame(vm, request));
  }
}

Error vm_frame_step(GameVmState& vm) {
  if (vm.descriptor->continuous_run) return run_continuous(vm);
  return vm_run_interruptible(vm);
}

Error vm_nested_run(GameVmState& vm) { return vm_frame_step(vm); }

Error vm_run_procedure_entry(GameVmState& vm, uint32_t n) {
  if (n >= kProcedureCount) return Error::OutOfBounds;
  // The script's code, restored on every path: a failing procedure must not
  // leave the VM on the entry's code.
  const uint8_t* code = vm.reader.code;
  const uint64_t length = vm.reader.code_length;
  const uint32_t ip = vm.reader.ip, base = vm.code_base;
  const uint8_t base_known = vm.code_base_known, absent = vm.code_absent;
  const VmCodeState& e = vm.procedures.entries[n];
  vm.reader.code = e.code;
  vm.reader.code_length = e.code ? e.length : 0;
  vm.code_base = e.base;
  vm.code_base_known = e.base_known;
  vm.reader.ip = e.ip;
  vm.code_absent = e.code == nullptr;
  const Error result = vm_frame_step(vm);
  vm.reader.code = code;
  vm.reader.code_length = length;
  vm.reader.ip = ip;
  vm.code_base = base;
  vm.code_base_known = base_known;
  vm.code_absent = absent;
  return result;
}

// --- Procedures ---------------------------------------------------------------

Error vm_call_procedure(GameVmState& vm, uint32_t n) {
  if (n >= kProcedureCount)
    return vm_raise_host(vm, vm_diagnostic(DiagnosticKind::procedure_call, n));
  const VmCodeState saved = vm_code_save(vm);
  // An undefined procedure runs with no code and ends with "EndOfCode".
  vm_code_load(vm, vm.procedures.entries[n]);
  KZ3_TRY(vm_nested_run(vm));
  vm_code_load(vm, saved);
  return Error::None;
}

Error vm_log_opcode_to(VmMemory& m, uint8_t slot, Error (*log)(void* ctx, uint8_t byte),
                       void* ctx) {
  KZ3_TRY_READ(open, vm_flag_test(m, kFlagBacklogOpen));
  if (!open) return Error::None;
  KZ3_TRY(vm_flag_set(m, kFlagBacklogRecording));
  KZ3_TRY_READ(enabled, vm_flag_test(m, kFlagBacklogEnabled));
  if (!enabled) return Error::None;
  return log(ctx, m.profile->opcode_slots[slot]);
}

Error vm_log_opcode(GameVmState& vm, uint8_t slot) {
  return vm_log_opcode_to(*vm.memory, slot, vm.services.backlog_push_byte, vm.service_context);
}

}  // namespace kz3
