// vm/vm_core.cpp: the core VM's record set-up, its statement fetch with the
// breakpoint byte and the recent-operation ring, the run loop with its
// interrupt test and the file copy into VM memory. Everything outside the
// VM is reached through the owner's callbacks; the reader's services lead
// there too, with this record as their context.
#include <cstring>

#include "core/byte_order.h"
#include "vm/vm_core_private.h"

namespace kz3 {

// --- The reader's services --------------------------------------------------

namespace {

CoreVm& core_of(void* ctx) { return *static_cast<CoreVm*>(ctx); }

Result<uint32_t> core_rand(void* ctx) {
  CoreVm& vm = core_of(ctx);
  return vm.owner.rand(vm.owner.context);
}

Error core_byte_log(void* ctx, uint8_t byte) {
  CoreVm& vm = core_of(ctx);
  return vm.owner.byte_log(vm.owner.context, byte);
}

Error core_missing_param(void* ctx, const MissingParamReport& r) {
  CoreVm& vm = core_of(ctx);
  return vm.owner.missing_param(vm.owner.context, r);
}

}  // namespace

Error vm_core_diagnostic(void* ctx, const VmDiagnostic& d) {
  CoreVm& vm = core_of(ctx);
  CoreEngineRequest r;
  r.kind = CoreEngineRequestKind::Diagnostic;
  r.diagnostic = &d;
  return vm_core_engine(vm, r);
}

Error vm_core_raise(CoreVm& vm, DiagnosticKind kind, uint64_t value) {
  return vm_raise_to(&vm, vm_core_diagnostic, vm_diagnostic(kind, value));
}

// --- Set-up -------------------------------------------------------------------

Error vm_core_init(CoreVm& vm, const GameDescriptor& d, VmMemory& memory,
                   const CoreVmOwner& owner) {
  if (d.opcodes == nullptr || memory.layout == nullptr || memory.profile == nullptr ||
      memory.masks == nullptr)
    return Error::UnsupportedGame;
  if (owner.engine_request == nullptr || owner.game_request == nullptr ||
      owner.byte_log == nullptr || owner.mes_load == nullptr || owner.mes_run == nullptr ||
      owner.mes_call_indexed == nullptr)
    return Error::UnboundOperation;
  vm.owner = owner;
  vm.descriptor = &d;
  // The descriptor's expressions, with the two operators of the argument
  // area marked as no operator of the core VM: vm_expr_op_game refuses an
  // operator number it does not know.
  vm.expr = vm_expression_table(d.expression);
  for (size_t b = 0; b < 256; ++b) {
    if (vm.expr.ops[b] != 37 && vm.expr.ops[b] != 38) continue;
    vm.expr.ops[b] = kCoreRefusedOperator;
    vm.expr.fast[b] = vm_expr_fast_class(static_cast<uint8_t>(b), kCoreRefusedOperator);
  }
  VmReader& r = vm.reader;
  r = VmReader{};
  r.memory = &memory;
  r.service_context = &vm;
  r.rand = owner.rand != nullptr ? core_rand : nullptr;
  r.backlog_push_byte = core_byte_log;
  r.forward_event = owner.missing_param != nullptr ? core_missing_param : nullptr;
  r.forward = vm_core_diagnostic;
  r.expr = &vm.expr;
  std::memset(vm.menu_slots, 0xFF, sizeof vm.menu_slots);
  vm_core_code_reset(vm);
  return Error::None;
}

void vm_core_code_reset(CoreVm& vm) {
  const VmMemory& m = *vm.reader.memory;
  // The area ends where the file data ends.
  const uint64_t end = uint64_t{m.layout->file_data_offset} + kCoreCodeAreaLength;
  vm_core_code_load(vm, vm_code_area(m, end < kVmFileDataEnd ? end : kVmFileDataEnd));
  vm.code_absent = 0;
}

VmCodeState vm_core_code_save(const CoreVm& vm) { return vm_code_save_of(vm); }

void vm_core_code_load(CoreVm& vm, const VmCodeState& c) { vm_code_load_of(vm, c); }

// --- Requests -------------------------------------------------------------------

Error vm_core_engine(CoreVm& vm, const CoreEngineRequest& r) {
  return vm.owner.engine_request(vm.owner.context, vm, r);
}

Error vm_core_engine_kind(CoreVm& vm, CoreEngineRequestKind kind) {
  CoreEngineRequest r;
  r.kind = kind;
  return vm_core_engine(vm, r);
}

Error vm_core_game(CoreVm& vm, const GameHookRequest& r) {
  return vm.owner.game_request(vm.owner.context, vm, r);
}

// --- Statement fetch ------------------------------------------------------------

namespace {

// The slot follows from the count of statements; the entry takes two
// stores.
[[gnu::always_inline]] inline void core_recent_push(CoreVm& vm, uint32_t position,
                                                    uint8_t opcode, uint8_t kind) {
  vm_recent_store(vm.recent[vm.statements % kRecentOps], 0, position, opcode, kind);
  ++vm.statements;
}

// A fetched statement (opcode `b` of kind `k` at `position`): the ring and
// its code. A plain statement calls nothing that reads the ring, so the
// entry follows it, the fetched values still at hand. The core VM keeps no
// hash of the script name.
[[gnu::always_inline]] inline StatementStep core_run_fetched(CoreVm& vm,
                                                             VmPlainMemory& plain_memory,
                                                             uint32_t position, uint8_t b,
                                                             uint8_t k) {
  const bool plain =
      vm_plain_statement(vm.reader, k, vm.reader.memory, plain_memory, [](uint64_t) {});
  core_recent_push(vm, position, b, k);
  if (plain) return {Error::None, 1};
  return {vm_core_exec(vm, k), 1};
}

// One statement: the request before it (through the caller's request
// record, whose kind it sets), the fetch of its opcode, the ring and the
// call of its code. Inlined into the run loop, which decides the
// logging of code bytes for its whole run as a statement on its own does
// for itself (see vm_core_step).
[[gnu::always_inline]] inline StatementStep core_step(CoreVm& vm, const FetchRows& rows,
                                                       VmPlainMemory& plain_memory,
                                                       CoreEngineRequest& request) {
  request.kind = CoreEngineRequestKind::StatementBegin;
  if (Error e = vm_core_engine(vm, request); e != Error::None) return {e, 0};
  VmReader& r = vm.reader;
  if (r.code == nullptr || r.ip >= r.code_length) return {Error::EndOfCode, 0};
  const std::array<uint8_t, 256>& map = *rows.map;
  uint8_t b = r.code[r.ip];
  uint8_t k = map[b];
  if (k != 0 && r.log_cached == 1) [[likely]] {
    // An opcode whose reading is never logged, consumed in place: the code
    // holds it.
    const uint32_t position = r.ip++;
    return core_run_fetched(vm, plain_memory, position, b, k);
  }
  while (k == 0 && b != rows.end) {
    if (b != 0xFF) {
      // Text: its first byte is not consumed.
      k = rows.text_kinds[vm_txt_lead(b) ? 0 : 1];
      core_recent_push(vm, r.ip, b, k);
      return {vm_core_exec(vm, k), 1};
    }
    // A breakpoint byte: the owner answers the byte it replaced at this
    // address, the address of the 0xFF itself (the fetch has not consumed it).
    if (!vm.code_base_known) return {Error::MissingDebugCodeOrigin, 0};
    if (vm.owner.breakpoint == nullptr) return {Error::Unimplemented, 0};
    Result<uint8_t> replaced =
        vm.owner.breakpoint(vm.owner.context, vm, uint64_t{vm.code_base} + r.ip);
    if (!replaced.ok()) return {replaced.error, 0};
    b = replaced.value;
    k = map[b];
  }
  const uint32_t position = r.ip;
  Result<uint8_t> consumed = vm_read_byte(r);
  if (!consumed.ok()) return {consumed.error, 0};
  if (k == 0) return {Error::None, 0};  // the end opcode
  return core_run_fetched(vm, plain_memory, position, b, k);
}

}  // namespace

StatementStep vm_core_step(CoreVm& vm) {
  const FetchRows rows(vm);
  const StatementLogging logging(vm.reader, rows.never_logs);
  VmPlainMemory plain_memory;
  CoreEngineRequest request;
  return core_step(vm, rows, plain_memory, request);
}

// --- The run loop -----------------------------------------------------------------

Error vm_core_run(CoreVm& vm) {
  // Every call and MES call nests a run: a runaway script must not exhaust
  // the stack.
  if (vm.run_depth >= kVmMaxNestedRuns) return Error::ControlStackOverflow;
  ++vm.run_depth;
  VmMemory& m = *vm.reader.memory;
  const uint32_t interrupt = m.masks->masks[kFlagInterrupt];
  const Result<uint64_t> flags_at = vm_flags_offset_checked(m);
  if (interrupt != 0 && interrupt != kFlagUndefined && !flags_at.ok()) return flags_at.error;
  const FetchRows rows(vm);
  // Where the game never logs a code byte, no read of the run logs: ruled
  // out once, the reader's setting restored when the run ends.
  const StatementLogging logging(vm.reader, rows.never_logs);
  VmPlainMemory plain_memory;
  CoreEngineRequest request;
  for (;;) {
    // A mask of 0xFFFF counts as set; a mask of 0 never holds.
    if (interrupt != 0) {
      bool hit = interrupt == kFlagUndefined;
      uint16_t flags = 0;
      if (!hit) {
        flags = load_le16(m.image + flags_at.value);
        hit = (flags & interrupt) != 0;
      }
      if (hit) {
        if (vm.run_depth > 1) {
          --vm.run_depth;
          return Error::None;
        }
        if (interrupt != kFlagUndefined)
          KZ3_TRY(vm_mem_write16(m, flags_at.value, static_cast<uint16_t>(flags & ~interrupt)));
        vm.reader.ip = 0;
      }
    }
    const StatementStep step = core_step(vm, rows, plain_memory, request);
    if (step.error != Error::None) return step.error;
    if (!step.ran) {
      --vm.run_depth;
      return Error::None;
    }
    for (CoreEngineRequestKind k : {CoreEngineRequestKind::AnimationTick, CoreEngineRequestKind::Idle,
                                    CoreEngineRequestKind::Present}) {
      request.kind = k;
      KZ3_TRY(vm_core_engine(vm, request));
    }
    if (vm.update_item.data() != nullptr && !vm.update_busy) [[unlikely]] {
      vm.update_busy = 1;
      GameHookRequest item;
      item.tag = GameHookTag::Update;
      item.update = vm.update_item;
      KZ3_TRY(vm_core_game(vm, item));
      vm.update_busy = 0;
    }
    request.kind = CoreEngineRequestKind::Secondary;
    KZ3_TRY(vm_core_engine(vm, request));
  }
}

// --- Loading ------------------------------------------------------------------------

Error vm_core_copy_to_memory(CoreVm& vm, const LoadedFile& f, uint32_t offset) {
  if (f.size > 0xFFFFFFFFull) return Error::AssetTooLarge;
  const uint64_t dest = uint64_t{offset} + kCoreCopyBase;
  if (dest > 0xFFFFFFFFull) return Error::OutOfBounds;
  CoreEngineRequest before;
  before.kind = CoreEngineRequestKind::MemoryWriteBegin;
  before.destination = static_cast<uint32_t>(dest);
  before.length = static_cast<uint32_t>(f.size);
  KZ3_TRY(vm_core_engine(vm, before));
  VmMemory& m = *vm.reader.memory;
  if (!vm_mem_fits(m, dest, f.size)) return Error::OutOfBounds;
  if (f.size != 0) std::memmove(m.image + dest, f.bytes, f.size);
  CoreEngineRequest after = before;
  after.kind = CoreEngineRequestKind::MemoryWritten;
  const size_t nul = f.name.find('\0');
  after.text = nul == std::string_view::npos ? f.name : f.name.substr(0, nul);
  return vm_core_engine(vm, after);
}

}  // namespace kz3
