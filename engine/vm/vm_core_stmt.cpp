// vm/vm_core_stmt.cpp: the core VM's statements. Text, assignments, jumps and
// lines are the game VM's own code over the core's side; System and Util
// calls, MES jumps and calls, menus and procedures go to the owner. Also the
// parameter lists with their raw slots, the flat menu entries and the
// expression entry points.
#include <cstring>
#include <utility>

#include "vm/vm_core_private.h"

namespace kz3 {
namespace {

// What the core VM's statements do their own way beside the game VM's.
struct CoreSide {
  using Vm = CoreVm;
  static VmReader& reader(Vm& vm) { return vm.reader; }
  static VmMemory& memory(Vm& vm) { return *vm.reader.memory; }
  static const GameDescriptor& descriptor(Vm& vm) { return *vm.descriptor; }
  static Result<uint32_t> eval(Vm& vm) { return vm_core_eval_kzw(vm); }
  static Error raise(Vm& vm, DiagnosticKind k, uint64_t value) {
    return vm_core_raise(vm, k, value);
  }
  // The core VM keeps no hash of the script name.
  static void written(Vm&, uint64_t) {}
  static Error log_byte(Vm& vm, uint8_t byte) { return vm.owner.byte_log(vm.owner.context, byte); }
  static Error log_opcode(Vm& vm, uint8_t slot) { return vm_core_sysvar_flags_test(vm, slot); }
  static Error backlog_begin(Vm& vm, bool next) {
    return vm_core_engine_kind(vm, next ? CoreEngineRequestKind::BacklogBeginNext
                                        : CoreEngineRequestKind::BacklogBegin);
  }
  static uint8_t* text_buffer(Vm& vm) { return vm.text_buffer; }
  // No translation; STR text stops at every lead byte of the fetch.
  static Result<VmTextRead> read_text(Vm& vm, bool txt) {
    return vm_read_text<vm_txt_lead>(vm.reader, vm.text_buffer, txt);
  }
  // Text capture, then the text to the owner (nothing carries a font weight
  // or a translated flag).
  static Error text_out(Vm& vm, std::string_view text, bool txt, bool prefixed, uint8_t) {
    CoreEngineRequest capture;
    capture.kind = CoreEngineRequestKind::TextCapture;
    capture.text = text;
    KZ3_TRY(vm_core_engine(vm, capture));
    GameHookRequest hook;
    hook.tag = GameHookTag::Text;
    hook.text.text = text;
    hook.text.handler = txt ? vm.descriptor->txt_handler : vm.descriptor->str_handler;
    hook.text.has_handler = !hook.text.handler.empty();
    hook.text.text_kind = txt ? 1 : 0;
    hook.text.prefixed = prefixed;
    return vm_core_game(vm, hook);
  }
};

Result<bool> core_flag(CoreVm& vm, uint8_t i) { return vm_flag_test(*vm.reader.memory, i); }
Error core_flag_set(CoreVm& vm, uint8_t i) { return vm_flag_set(*vm.reader.memory, i); }
Error core_flag_clear(CoreVm& vm, uint8_t i) { return vm_flag_clear(*vm.reader.memory, i); }

// The number of a list's first parameter (slot 0; 0 for an empty list); a
// first parameter that is not a number is refused.
Result<uint32_t> core_first_number(const CoreVm& vm, const VmParams& p) {
  if (p.count != 0 && p.entries[0].kind != kParamNumber)
    return Error::InvalidTavernoki2NumericParameter;
  return vm.params[0].number;
}

// Reads a parameter list and its first number in a frame of its own, so that
// the parameter block is not on the stack while a nested run goes.
[[gnu::noinline]] Result<uint32_t> core_pick_number(CoreVm& vm) {
  VmParams params;
  KZ3_TRY(vm_core_read_params(vm, params));
  return core_first_number(vm, params);
}

struct CoreName {
  char text[kCoreParamText + 1] = {};
  std::string_view view() const { return vm_cstr_slice(text, sizeof text); }
};

// The same for the name in the first parameter.
[[gnu::noinline]] Result<CoreName> core_pick_name(CoreVm& vm) {
  VmParams params;
  KZ3_TRY(vm_core_read_params(vm, params));
  KZ3_TRY_READ(name, vm_string_param(params, 0));
  CoreName out;
  std::memcpy(out.text, name.data(), name.size() < kCoreParamText ? name.size() : kCoreParamText);
  return out;
}

// --- System and Util ---------------------------------------------------------------

Error core_call_request(CoreVm& vm, GameHookTag tag, std::string_view name, VmParams& params,
                        uint32_t n) {
  GameHookRequest hook;
  hook.tag = tag;
  hook.call = CallRequest{name, &params, n};
  return vm_core_game(vm, hook);
}

// Kept out of the frames of nested runs.
[[gnu::noinline]] Error core_stmt_sys(CoreVm& vm, uint8_t kind) {
  const bool old_log = kind == 32;
  if (old_log) {
    KZ3_TRY(vm_core_sysvar_flags_test(vm, kSlotSys));
  } else {
    KZ3_TRY_READ(enabled, core_flag(vm, kFlagBacklogEnabled));
    KZ3_TRY_READ(sys, core_flag(vm, kFlagBacklogSys));
    if (enabled && sys) {
      KZ3_TRY(core_flag_set(vm, kFlagBacklogRecording));
      KZ3_TRY(CoreSide::log_byte(vm, vm.reader.memory->profile->opcode_slots[kSlotSys]));
    }
  }
  KZ3_TRY_READ(n, vm_core_eval_kzw(vm));
  VmParams params;
  KZ3_TRY(vm_core_read_params(vm, params));
  KZ3_TRY(core_call_request(vm, GameHookTag::System, kCoreSystemName, params, n));
  if (old_log) {
    KZ3_TRY_READ(rec, core_flag(vm, kFlagBacklogRecording));
    if (rec) return core_flag_clear(vm, kFlagBacklogRecording);
    return Error::None;
  }
  KZ3_TRY_READ(enabled, core_flag(vm, kFlagBacklogEnabled));
  KZ3_TRY_READ(sys, core_flag(vm, kFlagBacklogSys));
  if (enabled && sys) return core_flag_clear(vm, kFlagBacklogRecording);
  return Error::None;
}

// Kept out of the frames of nested runs.
[[gnu::noinline]] Error core_stmt_util(CoreVm& vm, uint8_t) {
  VmParams params;
  KZ3_TRY(vm_core_read_params(vm, params));
  KZ3_TRY_READ(n, core_first_number(vm, params));
  return core_call_request(vm, GameHookTag::Util, kCoreUtilName, params, n);
}

// --- MES jumps and calls -------------------------------------------------------

Error core_mes_call(CoreVm& vm, std::string_view callee, uint8_t kind) {
  if (vm.mes_depth >= kCoreMesCallDepth) return Error::MesCallStackOverflow;
  MesCallFrame& f = vm.mes_frames[vm.mes_depth];
  f.caller = vm_core_code_save(vm);
  if (kind == 36) f.saved = vm.procedures;
  // The caller's name: at most 12 bytes (31 for mescall_kzw), then a NUL.
  std::memset(f.name, 0, sizeof f.name);
  const VmMemory& m = *vm.reader.memory;
  const size_t keep = kind == 37 ? 31 : 12;
  for (size_t i = 0; i < keep && vm_mem_fits(m, i, 1) && m.image[i] != 0; ++i)
    f.name[i] = static_cast<char>(m.image[i]);
  ++vm.mes_depth;
  vm_core_code_reset(vm);
  KZ3_TRY(vm.owner.mes_load(vm.owner.context, vm, callee));
  KZ3_TRY(vm.owner.mes_run(vm.owner.context, vm));
  if (vm.mes_depth == 0) return Error::MesCallStackUnderflow;
  --vm.mes_depth;
  MesCallFrame& back = vm.mes_frames[vm.mes_depth];
  // The caller's code slice and base come back at once; its IP and script
  // only when the call returns normally.
  VmCodeState slice = back.caller;
  slice.ip = vm.reader.ip;
  vm_core_code_load(vm, slice);
  if (kind != 37) {
    // An interrupt leaves the callee's script loaded so that it unwinds to
    // the top.
    KZ3_TRY_READ(interrupted, core_flag(vm, kFlagInterrupt));
    if (interrupted) return Error::None;
  }
  vm.reader.ip = back.caller.ip;
  if (kind == 36) vm.procedures = back.saved;
  char name[sizeof back.name + 1] = {};
  std::memcpy(name, back.name, sizeof back.name);
  KZ3_TRY(vm.owner.mes_load(vm.owner.context, vm, vm_cstr_slice(name, sizeof name)));
  back = MesCallFrame{};
  return Error::None;
}

Error core_stmt_mes(CoreVm& vm, uint8_t kind) {
  CoreName name;
  {
    KZ3_TRY_READ(pick, core_pick_name(vm));
    name = pick;
  }
  switch (kind) {
    case 33:
      KZ3_TRY(vm.owner.mes_load(vm.owner.context, vm, name.view()));
      return core_flag_set(vm, kFlagInterrupt);
    case 34: vm_core_set_mes_name(vm, name.view()); return Error::None;
    default: return core_mes_call(vm, name.view(), kind);
  }
}

// --- Menus and procedures ----------------------------------------------------------

// Kept out of the frames of nested runs.
[[gnu::noinline]] Error core_stmt_defmenu(CoreVm& vm, uint8_t) {
  VmParams params;
  KZ3_TRY(vm_core_read_params(vm, params));
  KZ3_TRY_READ(target, vm_read_u32(vm.reader));
  KZ3_TRY_READ(n, core_first_number(vm, params));
  KZ3_TRY(vm_core_menu_define(vm, n));
  GameHookRequest hook;
  hook.tag = GameHookTag::MenuDefine;
  hook.menu.entry_number = n;
  hook.menu.empty_body = target == uint64_t{vm.reader.ip} + 1;
  KZ3_TRY(vm_core_game(vm, hook));
  vm.reader.ip = target;
  return Error::None;
}

Error core_stmt_defmenu_kzw(CoreVm& vm, uint8_t) {
  VmReader& r = vm.reader;
  KZ3_TRY_READ(m, vm_core_eval_kzw(vm));
  if (m >= kCoreKzwMenus) return vm_core_raise(vm, DiagnosticKind::menu_number, m);
  KZ3_TRY_READ(target, vm_read_u32(r));
  r.ip = target;
  KZ3_TRY_READ(count, vm_read_byte(r));
  KzwMenuSet& set = vm.kzw_menus[m];
  // The count changes only once every pair is read.
  for (uint32_t i = 0; i < count; ++i) {
    if (i == 100) return Error::MenuEntryOverflow;
    KZ3_TRY_READ(a, vm_read_u32(r));
    KZ3_TRY_READ(b, vm_read_u32(r));
    set.pairs[i][0] = a;
    set.pairs[i][1] = b;
  }
  set.count = count;
  return Error::None;
}

Error core_stmt_menuexec(CoreVm& vm, uint8_t) {
  GameHookRequest hook;
  hook.tag = GameHookTag::MenuExec;
  return vm_core_game(vm, hook);
}

Error core_stmt_defproc(CoreVm& vm, uint8_t) {
  VmReader& r = vm.reader;
  KZ3_TRY_READ(n, vm_core_eval_kzw(vm));
  if (n >= kProcedureCount) return vm_core_raise(vm, DiagnosticKind::procedure_define, n);
  VmCodeState entry = vm_core_code_save(vm);
  entry.ip = r.ip + 4;
  vm.procedures.entries[n] = entry;
  KZ3_TRY_READ(target, vm_read_u32(r));
  r.ip = target;
  return Error::None;
}

// call_old_log's list: the recording flag ends before its number is checked.
[[gnu::noinline]] Result<uint32_t> core_pick_number_old_log(CoreVm& vm) {
  VmParams params;
  KZ3_TRY(vm_core_read_params(vm, params));
  KZ3_TRY_READ(rec, core_flag(vm, kFlagBacklogRecording));
  if (rec) KZ3_TRY(core_flag_clear(vm, kFlagBacklogRecording));
  return core_first_number(vm, params);
}

Error core_stmt_call(CoreVm& vm, uint8_t kind) {
  if (kind == 43) {
    KZ3_TRY(vm_core_sysvar_flags_test(vm, kSlotCall));
    KZ3_TRY_READ(n, core_pick_number_old_log(vm));
    return vm.owner.mes_call_indexed(vm.owner.context, vm, n);
  }
  KZ3_TRY_READ(was, core_flag(vm, kFlagProcedureCall));
  KZ3_TRY(core_flag_clear(vm, kFlagProcedureCall));
  KZ3_TRY_READ(n, core_pick_number(vm));
  KZ3_TRY(vm.owner.mes_call_indexed(vm.owner.context, vm, n));
  if (was) return core_flag_set(vm, kFlagProcedureCall);
  return Error::None;
}

// --- Dispatch ---------------------------------------------------------------------

Error core_stmt_game(CoreVm& vm, uint8_t kind) {
  GameHookRequest hook;
  hook.tag = GameHookTag::Statement;
  hook.statement_kind = kind;
  return vm_core_game(vm, hook);
}

using CoreStatementFn = Error (*)(CoreVm& vm, uint8_t kind);
using CoreStatementTable = std::array<CoreStatementFn, 256>;

constexpr CoreStatementTable make_core_statements() {
  CoreStatementTable t{};
  for (CoreStatementFn& f : t) f = [](CoreVm&, uint8_t) { return Error::InvalidStatementOperation; };
  t[0] = [](CoreVm&, uint8_t) { return Error::UnboundStatement; };
  for (size_t k = 1; k <= 8; ++k) t[k] = vm_stmt_text<CoreSide>;
  t[74] = vm_stmt_text<CoreSide>;
  vm_put_assignments<CoreSide>(t, std::make_index_sequence<20>());
  t[29] = vm_stmt_jz<CoreSide>;
  t[30] = vm_stmt_jmp<CoreSide>;
  t[31] = t[32] = core_stmt_sys;
  for (size_t k = 33; k <= 37; ++k) t[k] = core_stmt_mes;
  t[38] = core_stmt_defmenu;
  t[39] = core_stmt_defmenu_kzw;
  t[40] = core_stmt_menuexec;
  t[41] = core_stmt_defproc;
  t[42] = t[43] = core_stmt_call;
  t[44] = core_stmt_util;
  t[45] = t[46] = t[73] = vm_stmt_line<CoreSide>;
  for (size_t k = 47; k <= 71; ++k) t[k] = core_stmt_game;
  t[72] = [](CoreVm&, uint8_t) { return Error::UnprefixedText; };
  return t;
}

constinit const CoreStatementTable kCoreStatements = make_core_statements();

}  // namespace

Error vm_core_exec(CoreVm& vm, uint8_t kind) { return kCoreStatements[kind](vm, kind); }

// --- Parameters -----------------------------------------------------------------

Error vm_core_read_params(CoreVm& vm, VmParams& p) {
  VmReader& r = vm.reader;
  for (CoreParamSlot& s : vm.params) s = CoreParamSlot{};
  p = VmParams{};
  p.diag_context = &vm;
  p.diag = vm_core_diagnostic;
  p.valid = 1;
  uint32_t n = 0;
  for (;;) {
    KZ3_TRY_READ(type, vm_read_byte(r));
    if (type == 0) return Error::None;
    if (n == kCoreParamSlots) return Error::Tavernoki2ParameterOverflow;
    CoreParamSlot& slot = vm.params[n];
    VmParam& e = p.entries[n];
    slot.kind = type;
    e.kind = type;
    if (type == kParamNumber) {
      KZ3_TRY_READ(v, vm_core_eval_kzw(vm));
      slot.number = v;
      e.value[0] = static_cast<uint8_t>(v);
      e.value[1] = static_cast<uint8_t>(v >> 8);
      e.value[2] = static_cast<uint8_t>(v >> 16);
      e.value[3] = static_cast<uint8_t>(v >> 24);
    } else if (type == kParamString) {
      for (size_t i = 0;; ++i) {
        KZ3_TRY_READ(b, vm_read_byte(r));
        if (b == 0) break;
        if (i == kCoreParamText) return Error::Tavernoki2ParameterStringOverflow;
        slot.text[i] = static_cast<char>(b);
        e.value[i] = b;
      }
    }
    p.count = ++n;
  }
}

// --- Menus ----------------------------------------------------------------------

Error vm_core_menu_define(CoreVm& vm, uint32_t n) {
  VmMemory& m = *vm.reader.memory;
  if (!vm.menu_ready) {
    if (!vm_mem_fits(m, kVmMenuEntryAddresses, 4 * kCoreFlatMenuEntries)) return Error::OutOfBounds;
    std::memset(m.image + kVmMenuEntryAddresses, 0, 4 * kCoreFlatMenuEntries);
    std::memset(vm.menu_slots, 0xFF, sizeof vm.menu_slots);
    vm.menu_count = 0;
    vm.menu_ready = 1;
  }
  if (n >= kCoreFlatMenuEntries || vm.menu_count >= kCoreFlatMenuEntries)
    return Error::Tavernoki2MenuOverflow;
  KZ3_TRY(vm_mem_write32(m, kVmMenuEntryNumbers + 4 * uint64_t{vm.menu_count}, n));
  ++vm.menu_count;
  uint32_t slot = 0;
  for (; slot < kCoreFlatMenuEntries; ++slot) {
    KZ3_TRY_READ(address, vm_mem_read32(m, kVmMenuEntryAddresses + 4 * uint64_t{slot}));
    if (address == 0) break;
  }
  if (slot == kCoreFlatMenuEntries) return Error::Tavernoki2MenuOverflow;
  vm.menu_slots[n] = static_cast<uint8_t>(slot);
  if (!vm.code_base_known) return Error::MissingDebugCodeOrigin;
  return vm_mem_write32(m, kVmMenuEntryAddresses + 4 * uint64_t{slot}, vm.reader.ip + vm.code_base);
}

// --- Logging and names ------------------------------------------------------------

Error vm_core_sysvar_flags_test(CoreVm& vm, uint8_t slot) {
  return vm_log_opcode_to(*vm.reader.memory, slot, vm.owner.byte_log, vm.owner.context);
}

void vm_core_set_mes_name(CoreVm& vm, std::string_view name) {
  const size_t nul = name.find('\0');
  if (nul != std::string_view::npos) name = name.substr(0, nul);
  const size_t n = name.size() < kCoreMesName ? name.size() : kCoreMesName;
  std::memset(vm.next_mes, 0, sizeof vm.next_mes);
  std::memcpy(vm.next_mes, name.data(), n);
  vm.mes_load_pending = 1;
}

// --- Expressions ------------------------------------------------------------------

// The reader's table is the descriptor's with operators 37 and 38 refused
// (vm_core_init), so the game VM's evaluator applies vm_expr_op_core.
Result<uint32_t> vm_core_eval_kzw(CoreVm& vm) { return vm_eval_kzw(vm.reader); }

Error vm_expr_op_core(VmReader& r, uint8_t op) {
  if (op == 0 || op > 36) return Error::InvalidStatementOperation;
  return vm_expr_op_game(r, op);
}

}  // namespace kz3
