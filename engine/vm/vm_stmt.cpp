// vm/vm_stmt.cpp: the statements of the game VM, one per StatementKind: text
// with its backlog logging, assignments, jumps, System and Util calls, MES
// jumps and calls, menus, procedures, line control, game statements and the
// rkt family's subs and scopes.
#include <cstring>
#include <utility>

#include "core/byte_order.h"
#include "vm/vm_stmt_private.h"

namespace kz3 {
namespace {

Result<bool> flag(GameVmState& vm, uint8_t i) { return vm_flag_test(*vm.memory, i); }

// Logs the byte the profile assigns to the slot, whatever byte the script itself used.
Error push_canonical(GameVmState& vm, uint8_t slot) {
  return vm.services.backlog_push_byte(vm.service_context, vm_profile_opcode(vm, slot));
}

Error raise(GameVmState& vm, DiagnosticKind k, uint64_t value = 0) {
  return vm_raise_host(vm, vm_diagnostic(k, value));
}

Error request(GameVmState& vm, HostRequestKind kind) { return vm_host_request(vm, kind); }

// --- Text ---------------------------------------------------------------------

Result<VmTextRead> read_translated(GameVmState& vm, bool* done) {
  VmReader& r = vm.reader;
  *done = false;
  VmTextRead out;
  // The caller must have checked that code is present and the IP lies inside it; the subtraction
  // below would otherwise wrap.
  const uint8_t* start = r.code + r.ip;
  const void* nul = std::memchr(start, 0, r.code_length - r.ip);
  // Without a terminator the IP stays put and done stays false, so the ordinary reader handles the
  // text.
  if (nul == nullptr) return out;
  const size_t n = static_cast<const uint8_t*>(nul) - start;
  uint8_t key[32] = {};
  const size_t after = r.code_length - (r.ip + n);
  // The key is what follows the text, starting at its NUL and padded with zeros. With code length
  // 100, IP 80 and 12 text bytes, 8 bytes are copied and 24 stay zero. This lets the lookup tell
  // equal texts at different places apart.
  std::memcpy(key, start + n, after < 32 ? after : 32);
  size_t length = 0;
  bool found = false;
  KZ3_TRY(vm.translation.lookup(vm.translation.context,
                                std::string_view(reinterpret_cast<const char*>(start), n),
                                key, vm.text_buffer, kVmTextBuffer - 1, &length, &found));
  if (!found) return out;
  // Clamped so that the terminator written next still fits in the buffer.
  if (length > kVmTextBuffer - 1) length = kVmTextBuffer - 1;
  vm.text_buffer[length] = 0;
  // Skips the original text and its NUL, however long the translation is.
  r.ip += static_cast<uint32_t>(n + 1);
  out.length = length;
  out.translated = 1;
  *done = true;
  return out;
}

// What the game VM's statements do their own way beside the core VM's.
struct GameSide {
  using Vm = GameVmState;
  static VmReader& reader(Vm& vm) { return vm.reader; }
  static VmMemory& memory(Vm& vm) { return *vm.memory; }
  static const GameDescriptor& descriptor(Vm& vm) { return *vm.descriptor; }
  static Result<uint32_t> eval(Vm& vm) { return vm_eval_kzw(vm.reader); }
  static Error raise(Vm& vm, DiagnosticKind k, uint64_t value) {
    return vm_raise_host(vm, vm_diagnostic(k, value));
  }
  static void written(Vm& vm, uint64_t address) { vm_assigned(vm, address); }
  static Error log_byte(Vm& vm, uint8_t byte) {
    return vm.services.backlog_push_byte(vm.service_context, byte);
  }
  static Error log_opcode(Vm& vm, uint8_t slot) { return vm_log_opcode(vm, slot); }
  static Error backlog_begin(Vm& vm, bool next) {
    return request(vm, next ? HostRequestKind::BacklogBeginNext : HostRequestKind::BacklogBegin);
  }
  static uint8_t* text_buffer(Vm& vm) { return vm.text_buffer; }
  // TXT text through the translation first, when one is in use.
  static Result<VmTextRead> read_text(Vm& vm, bool txt) {
    const VmReader& r = vm.reader;
    // These tests also establish what read_translated needs: a code pointer and an IP inside the
    // code.
    if (txt && vm.translation.enabled && vm.translation.lookup != nullptr &&
        r.code != nullptr && r.ip < r.code_length) {
      bool done = false;
      Result<VmTextRead> t = read_translated(vm, &done);
      // An error or a finished translation ends here. Otherwise the IP has not moved, and the
      // ordinary read starts at the same byte.
      if (!t.ok() || done) return t;
    }
    return vm_read_text<vm_str_stop>(vm.reader, vm.text_buffer, txt);
  }
  // Text capture, the font weight, then the text to the game's hook.
  static Error text_out(Vm& vm, std::string_view text, bool txt, bool prefixed,
                        uint8_t translated) {
    HostRequest capture;
    capture.kind = HostRequestKind::TextCapture;
    capture.text = text;
    // The capture and the font weight must both succeed before the hook sees the text; a failure
    // in either leaves it unsent.
    KZ3_TRY(vm.services.text_command_execute(vm.service_context, vm, capture));
    KZ3_TRY_READ(weight, vm_sysvar_read(*vm.memory, SysVar::FontWeight));
    HostRequest font;
    font.kind = HostRequestKind::FontWeight;
    font.value = weight;
    KZ3_TRY(vm.services.text_command_execute(vm.service_context, vm, font));
    GameHookRequest hook;
    hook.tag = GameHookTag::Text;
    hook.text.text = text;
    hook.text.handler = txt ? vm.descriptor->txt_handler : vm.descriptor->str_handler;
    hook.text.has_handler = !hook.text.handler.empty();
    hook.text.text_kind = txt ? 1 : 0;
    hook.text.prefixed = prefixed;
    hook.text.translated = translated;
    return vm_hook_request(vm, hook);
  }
};

// --- Assignments ------------------------------------------------------------

Error stmt_set_arg32(GameVmState& vm, uint8_t kind) {
  VmReader& r = vm.reader;
  uint32_t index = 0;
  // Kind 75 carries its first index as a 16-bit literal. The other kind computes it and keeps the
  // low 16 bits, so 0x10002 selects index 2.
  if (kind == 75) {
    KZ3_TRY_READ(i, vm_read_u16(r));
    index = i;
  } else {
    KZ3_TRY_READ(i, vm_eval_kzw(r));
    index = i & 0xFFFF;
  }
  // Each value is followed by a byte that says whether another comes. Starting at index 5, two
  // values fill 5 and 6, and a zero byte ends the list. Values stored before a failed read remain
  // stored.
  for (;;) {
    KZ3_TRY_READ(value, vm_eval_kzw(r));
    KZ3_TRY(vm_mem_write32(*vm.memory, vm_arg32_offset(*vm.memory, index), value));
    KZ3_TRY_READ(c, vm_read_byte(r));
    if (c == 0) return Error::None;
    // The index wraps from 65535 to 0.
    index = (index + 1) & 0xFFFF;
  }
}

// --- Calls --------------------------------------------------------------------

// Kept out of the frames of nested runs.
[[gnu::noinline]] Error stmt_sys(GameVmState& vm, bool old_log) {
  // The opcode byte is logged before the number and parameters are read, because those reads may
  // append their own bytes; the backlog thus keeps the script's order.
  if (old_log) {
    KZ3_TRY(vm_log_opcode(vm, kSlotSys));
  } else {
    KZ3_TRY_READ(enabled, flag(vm, kFlagBacklogEnabled));
    KZ3_TRY_READ(sys, flag(vm, kFlagBacklogSys));
    KZ3_TRY_READ(rec, flag(vm, kFlagBacklogRecording));
    if (enabled && sys && rec) KZ3_TRY(push_canonical(vm, kSlotSys));
  }
  KZ3_TRY_READ(n, vm_eval_kzw(vm.reader));
  // Recorded before the range and name checks, so the number is already noted when one of them
  // raises a diagnostic.
  vm_recent_op_set_number(vm, n);
  VmParams params;
  KZ3_TRY(vm_read_params(vm.reader, params));
  // The name table is indexed only below 256. By now the whole statement has been consumed, so the
  // IP stands behind it.
  if (n >= 256) return raise(vm, DiagnosticKind::system_number, n);
  const std::string_view* names = vm.descriptor->system_names;
  if (names == nullptr || names[n].empty())
    return raise(vm, DiagnosticKind::system_unimplemented, n);
  GameHookRequest hook;
  hook.tag = GameHookTag::System;
  // The request points at the parameter block in this frame, so it is valid only while the hook
  // runs.
  hook.call = CallRequest{names[n], &params, n};
  KZ3_TRY(vm_hook_request(vm, hook));
  if (old_log) {
    // Recording ends after the hook, and the flag is read anew because the hook may have changed
    // it.
    KZ3_TRY_READ(rec, flag(vm, kFlagBacklogRecording));
    if (rec) return vm_flag_clear(*vm.memory, kFlagBacklogRecording);
    return Error::None;
  }
  KZ3_TRY_READ(enabled, flag(vm, kFlagBacklogEnabled));
  KZ3_TRY_READ(sys, flag(vm, kFlagBacklogSys));
  if (enabled && sys) return vm_flag_clear(*vm.memory, kFlagBacklogRecording);
  return Error::None;
}

// Kept out of the frames of nested runs.
[[gnu::noinline]] Error stmt_util(GameVmState& vm) {
  VmParams params;
  KZ3_TRY(vm_read_params(vm.reader, params));
  // The utility number is itself parameter 0, so an empty list names no utility.
  if (params.count == 0) return raise(vm, DiagnosticKind::utility_empty);
  KZ3_TRY_READ(n, vm_stmt_expr_param(vm.reader, params, 0, "vm_stmt_util"));
  vm_recent_op_set_number(vm, n);
  const std::string_view* names = vm.descriptor->util_names;
  std::string_view name;
  // Index 600 is included, so a name table needs 601 entries.
  if (n <= 600) {
    if (names != nullptr) name = names[n];
    if (name.empty()) return raise(vm, DiagnosticKind::utility_unimplemented, n);
  } else {
    // Where large_util is set, all numbers above 600 share the name at index 0. The hook still
    // receives the real number: 700 arrives as 700.
    if (vm.descriptor->large_util && names != nullptr) name = names[0];
    if (name.empty()) return raise(vm, DiagnosticKind::utility_number, n);
  }
  GameHookRequest hook;
  hook.tag = GameHookTag::Util;
  hook.call = CallRequest{name, &params, n};
  return vm_hook_request(vm, hook);
}

// Reads a parameter list and one value or name of it in a frame of its own,
// so that the parameter block is not on the stack while a nested run goes.
struct ParamPick {
  uint32_t count = 0;
  uint32_t number = 0;
  char name[65] = {};
};

[[gnu::noinline]] Result<ParamPick> pick_number(GameVmState& vm, std::string_view what,
                                                bool only_if_present) {
  VmParams params;
  KZ3_TRY(vm_read_params(vm.reader, params));
  ParamPick out;
  out.count = params.count;
  // The count stays 0 here, which lets the caller tell a missing parameter from one that evaluates
  // to 0.
  if (only_if_present && params.count == 0) return out;
  KZ3_TRY_READ(n, vm_stmt_expr_param(vm.reader, params, 0, what));
  out.number = n;
  return out;
}

[[gnu::noinline]] Result<ParamPick> pick_name(GameVmState& vm) {
  VmParams params;
  KZ3_TRY(vm_read_params(vm.reader, params));
  KZ3_TRY_READ(name, vm_string_param(params, 0));
  ParamPick out;
  out.count = params.count;
  std::memcpy(out.name, name.data(), name.size());
  return out;
}

// Runs another script as a nested run and then returns to the caller. Kind 36 also restores the
// procedure table, while with the other kinds the callee's definitions stay in force. Kind 37
// returns to the caller without looking at the interrupt flag.
Error mes_call(GameVmState& vm, std::string_view callee, uint8_t kind) {
  if (vm.mes_depth >= kMesCallDepth) return Error::MesCallStackOverflow;
  MesCallFrame& f = vm.mes_frames[vm.mes_depth];
  // The parameters have been read already, so the saved IP is that of the statement after the
  // call.
  f.caller = vm_code_save(vm);
  std::memset(f.name, 0, sizeof f.name);
  Result<std::string_view> caller = vm_script_name(*vm.memory);
  if (caller.ok()) {
    // A 20-byte script name is kept whole for kind 37 and cut to its first 12 bytes for the
    // others.
    const size_t keep = kind == 37 ? 31 : 12;
    std::memcpy(f.name, caller.value.data(), caller.value.size() < keep ? caller.value.size() : keep);
  }
  if (kind == 36) f.saved = vm.procedures;
  ++vm.mes_depth;
  vm_code_reset_file_data(vm);
  vm.rkt_sub_count = 0;
  KZ3_TRY(vm_set_mes_name(vm, callee));
  KZ3_TRY(vm_nested_run(vm));
  // The depth is checked again because statements in the nested run work on the same VM; lowering
  // it from zero would select a frame outside the stack.
  if (vm.mes_depth == 0) return Error::MesCallStackUnderflow;
  --vm.mes_depth;
  MesCallFrame& back = vm.mes_frames[vm.mes_depth];
  // The caller's code slice and base come back at once; its IP and script
  // only when the call returns normally.
  VmCodeState slice = back.caller;
  slice.ip = vm.reader.ip;
  vm_code_load(vm, slice);
  if (kind != 37) {
    // An interrupt leaves the callee's script loaded so that it unwinds to
    // the top.
    const uint32_t mask = vm.memory->masks->masks[kFlagInterrupt];
    // In a game that leaves the interrupt flag undefined, each call counts as a normal return.
    if (mask != kFlagUndefined) {
      KZ3_TRY_READ(interrupted, flag(vm, kFlagInterrupt));
      // The frame is already popped, but the IP, the procedure table and the script name stay as
      // the callee left them.
      if (interrupted) return Error::None;
    }
  }
  vm.reader.ip = back.caller.ip;
  if (kind == 36) vm.procedures = back.saved;
  char name[33] = {};
  std::memcpy(name, back.name, sizeof back.name);
  KZ3_TRY(vm_set_mes_name(vm, vm_cstr_slice(name, sizeof name)));
  // The frame is emptied so that it keeps no pointer to the caller's code after the return.
  back.caller = VmCodeState{};
  std::memset(back.name, 0, sizeof back.name);
  return Error::None;
}

Error stmt_mes(GameVmState& vm, uint8_t kind) {
  char name[65];
  {
    KZ3_TRY_READ(pick, pick_name(vm));
    // Copied out of the inner block because callee is a view of this array and must stay valid
    // through the whole nested run.
    std::memcpy(name, pick.name, sizeof name);
  }
  const std::string_view callee = vm_cstr_slice(name, sizeof name);
  switch (kind) {
    // Switches the script and raises the interrupt, so the running loops unwind instead of
    // continuing the old one.
    case 33:
      KZ3_TRY(vm_set_mes_name(vm, callee));
      return vm_flag_set(*vm.memory, kFlagInterrupt);
    // Only changes the name; execution goes on in the current code.
    case 34: vm_stmt_set_mes_name(vm, callee); return Error::None;
    default: return mes_call(vm, callee, kind);
  }
}

// --- Menus and procedures -------------------------------------------------

// Kept out of the frames of nested runs.
[[gnu::noinline]] Error stmt_defmenu(GameVmState& vm) {
  VmParams params;
  KZ3_TRY(vm_read_params(vm.reader, params));
  KZ3_TRY_READ(target, vm_read_u32(vm.reader));
  KZ3_TRY_READ(n, vm_stmt_expr_param(vm.reader, params, 0, "vm_stmt_defmenu"));
  GameHookRequest hook;
  hook.tag = GameHookTag::MenuDefine;
  hook.menu.entry_number = n;
  // The body counts as empty when it is a single byte: with the IP at 120 after the operands,
  // target 121 is empty and 122 is not. The 64-bit sum cannot wrap at the top of the 32-bit range.
  hook.menu.empty_body = target == uint64_t{vm.reader.ip} + 1;
  KZ3_TRY(vm_hook_request(vm, hook));
  // The jump over the body comes after the hook, which therefore still finds the IP at the body's
  // first byte.
  vm.reader.ip = target;
  return Error::None;
}

Error stmt_defmenu_kzw(GameVmState& vm) {
  VmReader& r = vm.reader;
  KZ3_TRY_READ(n, vm_eval_kzw(r));
  // There are five menu sets, numbered 0 to 4.
  if (n >= 5) return raise(vm, DiagnosticKind::menu_number, n);
  KZ3_TRY_READ(target, vm_read_u32(r));
  // The pairs are stored at the target, and execution later resumes right behind them, not behind
  // this operand.
  r.ip = target;
  KZ3_TRY_READ(count, vm_read_byte(r));
  KzwMenuSet& set = vm.kzw_menus[n];
  set.count = 0;
  for (uint32_t i = 0; i < count && i < 100; ++i) {
    KZ3_TRY_READ(a, vm_read_u32(r));
    KZ3_TRY_READ(b, vm_read_u32(r));
    set.pairs[i][0] = a;
    set.pairs[i][1] = b;
    // The count grows with each complete pair, so a failed read leaves only whole pairs counted.
    set.count = i + 1;
  }
  // A count of 120 stores the first 100 pairs and then fails, with the other 20 left unread.
  if (count > 100) return Error::MenuEntryOverflow;
  return Error::None;
}

Error stmt_menuexec(GameVmState& vm) {
  if (vm.descriptor->sub_table_scope_menus) {
    KZ3_TRY_READ(pick, pick_number(vm, "vm_stmt_rkt_menuexec", true));
    // The scope is handed over through the VM, since the request carries no number. A missing
    // parameter means scope 0.
    vm.rkt_menu_arg = pick.count ? pick.number : 0;
  }
  GameHookRequest hook;
  hook.tag = GameHookTag::MenuExec;
  return vm_hook_request(vm, hook);
}

Error stmt_defproc(GameVmState& vm) {
  VmReader& r = vm.reader;
  KZ3_TRY_READ(n, vm_eval_kzw(r));
  if (n >= kProcedureCount) return raise(vm, DiagnosticKind::procedure_define, n);
  VmCodeState entry = vm_code_save(vm);
  // The body starts behind the four-byte target that is still to be read: with the IP at 200 the
  // procedure starts at 204, while the definition itself continues at the target.
  entry.ip = r.ip + 4;
  // The saved state includes the code slice and its base, so the procedure can be run after the VM
  // has switched to other code. An earlier definition of the same number is replaced.
  vm.procedures.entries[n] = entry;
  KZ3_TRY_READ(target, vm_read_u32(r));
  r.ip = target;
  return Error::None;
}

Error stmt_call(GameVmState& vm, bool old_log) {
  uint32_t n = 0;
  bool was = false;
  if (old_log) {
    KZ3_TRY(vm_log_opcode(vm, kSlotCall));
    KZ3_TRY_READ(pick, pick_number(vm, "vm_stmt_call_old_log", false));
    KZ3_TRY_READ(rec, flag(vm, kFlagBacklogRecording));
    // Cleared after the parameters were read and before the procedure runs, so recording covers
    // the call itself but not the procedure's statements.
    if (rec) KZ3_TRY(vm_flag_clear(*vm.memory, kFlagBacklogRecording));
    n = pick.number;
  } else {
    KZ3_TRY_READ(before, flag(vm, kFlagProcedureCall));
    was = before;
    // The flag is off during the parameter read and the procedure. It is set again only if it was
    // set before and the call succeeded.
    KZ3_TRY(vm_flag_clear(*vm.memory, kFlagProcedureCall));
    KZ3_TRY_READ(pick, pick_number(vm, "vm_stmt_call", false));
    n = pick.number;
  }
  KZ3_TRY(vm_call_procedure(vm, n));
  if (was) return vm_flag_set(*vm.memory, kFlagProcedureCall);
  return Error::None;
}

// --- rkt ----------------------------------------------------------------------

Error stmt_rkt(GameVmState& vm, uint8_t kind) {
  VmReader& r = vm.reader;
  switch (kind) {
    case 77: {
      KZ3_TRY_READ(target, vm_read_u32(r));
      // Stores the target in the pointer slot without jumping; execution goes on behind the
      // operand.
      return vm_mem_write32(*vm.memory, vm_sysptr32_raw_offset(*vm.memory, 8), target);
    }
    case 78: {
      KZ3_TRY_READ(n, vm_eval_kzw(r));
      const RktSubEntry e = vm_rkt_sub_entry(vm, n);
      // A number with no entry is not an error; the script simply continues with the next
      // statement.
      if (e.found) r.ip = e.offset;
      return Error::None;
    }
    case 79:
      // The whole table is copied, up to eight levels deep, and the new scope starts with no
      // procedure defined.
      if (vm.rkt_scope_depth < 8) vm.saved_procedures[vm.rkt_scope_depth++] = vm.procedures;
      vm.procedures = ProcedureTable{};
      return Error::None;
    case 80:
      // Leaving with no saved scope changes nothing, and the current procedures stay.
      if (vm.rkt_scope_depth == 0) return Error::None;
      vm.procedures = vm.saved_procedures[--vm.rkt_scope_depth];
      return Error::None;
    case 81: {
      KZ3_TRY_READ(pick, pick_number(vm, "vm_stmt_rkt_clear_menu", true));
      vm.rkt_menu_clear = pick.count ? pick.number : 0;
      // The serial changes with every request, so clearing the same number twice in a row still
      // counts as two requests.
      ++vm.rkt_menu_clear_serial;
      return Error::None;
    }
    case 82: {
      KZ3_TRY_READ(n, vm_eval_kzw(r));
      KZ3_TRY_READ(target, vm_read_u32(r));
      RktSub* slot = nullptr;
      for (RktSub& s : vm.rkt_subs)
        if (s.defined && s.number == n) {
          slot = &s;
          break;
        }
      if (slot == nullptr)
        for (RktSub& s : vm.rkt_subs)
          if (!s.defined) {
            slot = &s;
            break;
          }
      if (slot != nullptr) {
        // Both operands have been read, so the saved IP is the first byte of the sub's body and
        // needs no offset.
        slot->code = vm_code_save(vm);
        slot->number = n;
        slot->defined = 1;
      }
      // The body is skipped in every case; with no free slot the definition is dropped without an
      // error.
      r.ip = target;
      return Error::None;
    }
    case 83: {
      KZ3_TRY_READ(pick, pick_number(vm, "vm_stmt_rkt_call_sub", false));
      // The entry is copied before the run: the sub may redefine itself.
      VmCodeState sub{};
      bool found = false;
      for (const RktSub& s : vm.rkt_subs)
        if (s.defined && s.number == pick.number) {
          sub = s.code;
          found = true;
          break;
        }
      // Calling an unknown sub does nothing.
      if (!found) return Error::None;
      // Taken after the parameters were read, so execution resumes behind the call. It is loaded
      // back only when the nested run succeeds.
      const VmCodeState saved = vm_code_save(vm);
      vm_code_load(vm, sub);
      KZ3_TRY(vm_nested_run(vm));
      vm_code_load(vm, saved);
      return Error::None;
    }
    default: return Error::InvalidStatementOperation;
  }
}

// --- Dispatch -------------------------------------------------------------------

Error stmt_unbound(GameVmState&, uint8_t) { return Error::UnboundStatement; }
Error stmt_invalid(GameVmState&, uint8_t) { return Error::InvalidStatementOperation; }

Error stmt_skip4(GameVmState& vm, uint8_t) {
  // The operand is read and dropped, because the next statement starts four bytes further on.
  KZ3_TRY_READ(skipped, vm_read_u32(vm.reader));
  (void)skipped;
  return Error::None;
}

Error stmt_game(GameVmState& vm, uint8_t kind) {
  GameHookRequest hook;
  hook.tag = GameHookTag::Statement;
  // No operand is read here; the kind tells the hook which statement it has to carry out.
  hook.statement_kind = kind;
  return vm_hook_request(vm, hook);
}

constexpr VmStatementTable make_statement_table() {
  VmStatementTable t{};
  // Every byte gets a function first, so the dispatch can call any of the 256 entries without a
  // null test. The lines below replace those that have a statement.
  for (VmStatementFn& f : t) f = stmt_invalid;
  t[0] = stmt_unbound;
  for (size_t k = 1; k <= 8; ++k) t[k] = vm_stmt_text<GameSide>;
  t[74] = vm_stmt_text<GameSide>;
  vm_put_assignments<GameSide>(t, std::make_index_sequence<20>());
  t[29] = vm_stmt_jz<GameSide>;
  t[30] = vm_stmt_jmp<GameSide>;
  // The table holds plain function pointers, so a lambda without captures fixes the flag that
  // separates the two forms.
  t[31] = [](GameVmState& vm, uint8_t) { return stmt_sys(vm, false); };
  t[32] = [](GameVmState& vm, uint8_t) { return stmt_sys(vm, true); };
  for (size_t k = 33; k <= 37; ++k) t[k] = stmt_mes;
  t[38] = [](GameVmState& vm, uint8_t) { return stmt_defmenu(vm); };
  t[39] = [](GameVmState& vm, uint8_t) { return stmt_defmenu_kzw(vm); };
  t[40] = [](GameVmState& vm, uint8_t) { return stmt_menuexec(vm); };
  t[41] = [](GameVmState& vm, uint8_t) { return stmt_defproc(vm); };
  t[42] = [](GameVmState& vm, uint8_t) { return stmt_call(vm, false); };
  t[43] = [](GameVmState& vm, uint8_t) { return stmt_call(vm, true); };
  t[44] = [](GameVmState& vm, uint8_t) { return stmt_util(vm); };
  t[45] = t[46] = t[73] = vm_stmt_line<GameSide>;
  for (size_t k = 47; k <= 71; ++k) t[k] = stmt_game;
  t[72] = [](GameVmState&, uint8_t) { return Error::UnprefixedText; };
  t[75] = t[76] = stmt_set_arg32;
  for (size_t k = 77; k <= 83; ++k) t[k] = stmt_rkt;
  t[84] = stmt_skip4;
  return t;
}

}  // namespace

constinit const VmStatementTable kVmStatements = make_statement_table();

// No range check is needed: an 8-bit kind cannot exceed the last of the 256 entries.
Error vm_stmt_dispatch(GameVmState& vm, uint8_t kind) { return kVmStatements[kind](vm, kind); }

}  // namespace kz3
