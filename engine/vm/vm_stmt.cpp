// vm/vm_stmt.cpp: the statements of the game VM, one per StatementKind: text
// with its backlog logging, assignments, jumps, System and Util calls, MES
// jumps and calls, menus, procedures, line control, game statements and the
// rkt family's subs and scopes.
#include <cstring>
#include <utility>

#include "core/byte_order.h"
#include "vm/vm_private.h"

namespace kz3 {
namespace {

Result<bool> flag(GameVmState& vm, uint8_t i) { return vm_flag_test(*vm.memory, i); }

Error push_canonical(GameVmState& vm, uint8_t slot) {
  return vm.services.backlog_push_byte(vm.service_context, vm_profile_opcode(vm, slot));
}

Error raise(GameVmState& vm, DiagnosticKind k, uint64_t value = 0) {
  return vm_raise_host(vm, vm_diagnostic(k, value));
}

Error request(GameVmState& vm, HostRequestKind kind) { return vm_host_request(vm, kind); }

// --- Text -------------------------------------------------------------------

bool txt_lead(uint8_t b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF) || (b >= 0xFA && b <= 0xFC);
}
bool str_stop(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF); }

struct TextRead {
  size_t length = 0;
  uint8_t translated = 0;
};

Result<TextRead> read_translated(GameVmState& vm, bool* done) {
  VmReader& r = vm.reader;
  *done = false;
  TextRead out;
  const uint8_t* start = r.code + r.ip;
  const void* nul = std::memchr(start, 0, r.code_length - r.ip);
  if (nul == nullptr) return out;
  const size_t n = static_cast<const uint8_t*>(nul) - start;
  uint8_t key[32] = {};
  const size_t after = r.code_length - (r.ip + n);
  std::memcpy(key, start + n, after < 32 ? after : 32);
  size_t length = 0;
  bool found = false;
  KZ3_TRY(vm.translation.lookup(vm.translation.context,
                                std::string_view(reinterpret_cast<const char*>(start), n),
                                key, vm.text_buffer, kVmTextBuffer - 1, &length, &found));
  if (!found) return out;
  if (length > kVmTextBuffer - 1) length = kVmTextBuffer - 1;
  vm.text_buffer[length] = 0;
  r.ip += static_cast<uint32_t>(n + 1);
  out.length = length;
  out.translated = 1;
  *done = true;
  return out;
}

Result<TextRead> read_text(GameVmState& vm, bool txt) {
  VmReader& r = vm.reader;
  if (txt && vm.translation.enabled && vm.translation.lookup != nullptr &&
      r.code != nullptr && r.ip < r.code_length) {
    bool done = false;
    Result<TextRead> t = read_translated(vm, &done);
    if (!t.ok() || done) return t;
  }
  TextRead out;
  size_t n = 0;
  for (;;) {
    if (r.code == nullptr || r.ip >= r.code_length) return Error::EndOfCode;
    const uint8_t b = r.code[r.ip];
    if (b == 0) {
      KZ3_TRY_READ(end, vm_read_byte(r));
      (void)end;
      break;
    }
    if (txt) {
      if (!txt_lead(b)) break;
      if (n + 2 > kVmTextBuffer - 2) return Error::TextBufferOverflow;
      KZ3_TRY_READ(c1, vm_read_byte(r));
      KZ3_TRY_READ(c2, vm_read_byte(r));
      vm.text_buffer[n++] = c1;
      vm.text_buffer[n++] = c2;
    } else {
      if (str_stop(b)) break;
      if (n + 1 > kVmTextBuffer - 1) return Error::TextBufferOverflow;
      KZ3_TRY_READ(c, vm_read_byte(r));
      vm.text_buffer[n++] = c;
    }
  }
  vm.text_buffer[n] = 0;
  out.length = n;
  return out;
}

// Kept out of the frames of nested runs.
[[gnu::noinline]] Error stmt_text(GameVmState& vm, uint8_t kind) {
  const bool logged = kind != 1 && kind != 4 && kind != 74;
  const bool prefixed = kind != 7 && kind != 8 && kind != 74;
  const bool txt = kind == 1 || kind == 2 || kind == 3 || kind == 7;
  const bool old = kind == 3 || kind == 6;
  const uint8_t slot = txt ? kSlotTxt : kSlotStr;
  if (logged && old) {
    if (kind == 3) {
      KZ3_TRY_READ(open, flag(vm, kFlagBacklogOpen));
      KZ3_TRY_READ(rec, flag(vm, kFlagBacklogRecording));
      if (!open && !rec) KZ3_TRY(request(vm, HostRequestKind::BacklogBeginNext));
    }
    KZ3_TRY_READ(open, flag(vm, kFlagBacklogOpen));
    if (open) KZ3_TRY(vm_flag_set(*vm.memory, kFlagBacklogRecording));
    KZ3_TRY_READ(enabled, flag(vm, kFlagBacklogEnabled));
    KZ3_TRY_READ(rec, flag(vm, kFlagBacklogRecording));
    if (enabled && rec) KZ3_TRY(push_canonical(vm, slot));
  } else if (logged) {
    const bool ivra_txt = txt && vm.descriptor->txt_sends_backlog_first;
    if (ivra_txt) KZ3_TRY(request(vm, HostRequestKind::BacklogBegin));
    KZ3_TRY_READ(enabled, flag(vm, kFlagBacklogEnabled));
    KZ3_TRY_READ(open, flag(vm, kFlagBacklogOpen));
    if (enabled && open) {
      if (!ivra_txt) KZ3_TRY(request(vm, HostRequestKind::BacklogBegin));
      KZ3_TRY(vm_flag_set(*vm.memory, kFlagBacklogRecording));
      if (prefixed) KZ3_TRY(push_canonical(vm, slot));
    }
  }
  KZ3_TRY_READ(text, read_text(vm, txt));
  const std::string_view view(reinterpret_cast<const char*>(vm.text_buffer), text.length);
  HostRequest capture;
  capture.kind = HostRequestKind::TextCapture;
  capture.text = view;
  KZ3_TRY(vm.services.text_command_execute(vm.service_context, vm, capture));
  KZ3_TRY_READ(weight, vm_sysvar_read(*vm.memory, SysVar::FontWeight));
  HostRequest font;
  font.kind = HostRequestKind::FontWeight;
  font.value = weight;
  KZ3_TRY(vm.services.text_command_execute(vm.service_context, vm, font));
  GameHookRequest hook;
  hook.tag = GameHookTag::Text;
  hook.text.text = view;
  hook.text.handler = txt ? vm.descriptor->txt_handler : vm.descriptor->str_handler;
  hook.text.has_handler = !hook.text.handler.empty();
  hook.text.text_kind = txt ? 1 : 0;
  hook.text.prefixed = prefixed;
  hook.text.translated = text.translated;
  KZ3_TRY(vm_hook_request(vm, hook));
  if (!logged) return Error::None;
  if (old) {
    KZ3_TRY_READ(rec, flag(vm, kFlagBacklogRecording));
    if (rec) return vm_flag_clear(*vm.memory, kFlagBacklogRecording);
    return Error::None;
  }
  KZ3_TRY_READ(enabled, flag(vm, kFlagBacklogEnabled));
  KZ3_TRY_READ(open, flag(vm, kFlagBacklogOpen));
  if (enabled && open) return vm_flag_clear(*vm.memory, kFlagBacklogRecording);
  return Error::None;
}

// --- Assignments ------------------------------------------------------------

enum class Idx : uint8_t { U8, U16, Expr };
enum class Dest : uint8_t { Flag8, Flag4, Var16, Var32, SysVar16, P16_8, P16_16, P32_32, P32_16, P32_8 };
enum class Val : uint8_t { Low8, Wrap4, Sat4, Low16, Sat16, Full };
enum class More : uint8_t { Byte, UntilFF, One };

struct AssignSpec {
  Idx idx;
  Dest dest;
  Val val;
  More more;
};

// Kinds 9 to 28; the diagnostic of each names the statement.
constexpr AssignSpec kAssign[20] = {
    {Idx::U16, Dest::Flag8, Val::Low8, More::Byte},      // set_flag_const16
    {Idx::U16, Dest::Flag4, Val::Sat4, More::UntilFF},   // set_flag_const16_kzw
    {Idx::U16, Dest::Flag8, Val::Wrap4, More::Byte},     // ..._4bit_wrap
    {Idx::U16, Dest::Flag8, Val::Sat4, More::Byte},      // ..._4bit_saturate
    {Idx::Expr, Dest::Flag8, Val::Low8, More::Byte},     // set_flag_expr
    {Idx::Expr, Dest::Flag4, Val::Sat4, More::UntilFF},  // set_flag_expr_kzw
    {Idx::Expr, Dest::Flag8, Val::Wrap4, More::Byte},
    {Idx::Expr, Dest::Flag8, Val::Sat4, More::Byte},
    {Idx::U8, Dest::Var16, Val::Low16, More::Byte},      // set_var16_const8
    {Idx::U16, Dest::Var16, Val::Sat16, More::UntilFF},  // set_var16_const16_kzw
    {Idx::Expr, Dest::Var16, Val::Sat16, More::UntilFF}, // set_var16_expr_kzw
    {Idx::U8, Dest::Var32, Val::Full, More::Byte},       // set_var32_const8
    {Idx::U8, Dest::Var32, Val::Full, More::One},        // set_var32_const8_kzw
    {Idx::U16, Dest::SysVar16, Val::Sat16, More::UntilFF},
    {Idx::Expr, Dest::SysVar16, Val::Sat16, More::UntilFF},
    {Idx::Expr, Dest::P16_8, Val::Low8, More::Byte},     // ptr16_set8
    {Idx::Expr, Dest::P16_16, Val::Low16, More::Byte},
    {Idx::Expr, Dest::P32_32, Val::Full, More::Byte},
    {Idx::Expr, Dest::P32_16, Val::Low16, More::Byte},
    {Idx::Expr, Dest::P32_8, Val::Low8, More::Byte},
};

// Statement kind to its diagnostic kind (set_flag_const16_kzw and
// set_flag_expr_kzw sit apart in the diagnostic numbering).
DiagnosticKind assign_diag(uint8_t kind) {
  switch (kind) {
    case 9: return DiagnosticKind::set_flag_const16;
    case 10: return DiagnosticKind::set_flag_const16_kzw;
    case 11: return DiagnosticKind::set_flag_const16_4bit_wrap;
    case 12: return DiagnosticKind::set_flag_const16_4bit_saturate;
    case 13: return DiagnosticKind::set_flag_expr;
    case 14: return DiagnosticKind::set_flag_expr_kzw;
    case 15: return DiagnosticKind::set_flag_expr_4bit_wrap;
    case 16: return DiagnosticKind::set_flag_expr_4bit_saturate;
    default: return static_cast<DiagnosticKind>(kind + 7);  // 17..28 -> 24..35
  }
}

constexpr unsigned dest_width(Dest d) {
  switch (d) {
    case Dest::Flag8: case Dest::Flag4: case Dest::P16_8: case Dest::P32_8: return 1;
    case Dest::Var16: case Dest::SysVar16: case Dest::P16_16: case Dest::P32_16: return 2;
    case Dest::Var32: case Dest::P32_32: return 4;
  }
  return 1;
}

// The destination address of index `index` (64-bit: never wraps). Inlined
// into each assignment, where `d` is a constant.
[[gnu::always_inline]] inline Result<uint64_t> assign_address(GameVmState& vm, Dest d, uint8_t v, uint64_t index) {
  const VmMemory& m = *vm.memory;
  const MemoryLayout& l = *m.layout;
  switch (d) {
    case Dest::Flag8: return l.flag_area_offset + index;
    case Dest::Flag4: return l.flag_area_offset + index / 2;
    case Dest::Var16: return l.var16_base + 2 * index;
    case Dest::Var32: return l.var32_base + 4 * index;
    case Dest::SysVar16: return l.sysvar16_base + 2 * index;
    case Dest::P16_8: {
      KZ3_TRY_READ(base, vm_mem_read16(m, vm_var16_offset(m, v)));
      return uint64_t{base} + index;
    }
    case Dest::P16_16: {
      uint64_t base = l.sysvar16_base;
      if (v != 0) {
        KZ3_TRY_READ(b, vm_mem_read16(m, vm_var16_offset(m, v - 1u)));
        base = b;
      }
      return base + 2 * index;
    }
    case Dest::P32_32: {
      uint64_t base = l.sysptr32_base;
      if (v != 0) {
        KZ3_TRY_READ(b, vm_mem_read32(m, vm_var32_offset(m, v - 1u)));
        base = b;
      }
      return base + 4 * index;
    }
    case Dest::P32_16:
    case Dest::P32_8: {
      if (v == 0) return Error::OutOfBounds;
      KZ3_TRY_READ(b, vm_mem_read32(m, vm_var32_offset(m, v - 1u)));
      return uint64_t{b} + (d == Dest::P32_16 ? 2 * index : index);
    }
  }
  return Error::OutOfBounds;
}

// One function per assignment kind, its row a constant: the index, the
// destination, the value and the continuation are settled when compiled.
// Kept out of the frames of nested runs.
template <uint8_t Kind>
[[gnu::noinline]] Error stmt_assign(GameVmState& vm, uint8_t) {
  constexpr AssignSpec s = kAssign[Kind - 9];
  VmReader& r = vm.reader;
  VmMemory& m = *vm.memory;
  uint32_t index = 0;
  switch (s.idx) {
    case Idx::U8: {
      KZ3_TRY_READ(i, vm_read_byte(r));
      index = i;
      break;
    }
    case Idx::U16: {
      KZ3_TRY_READ(i, vm_read_u16(r));
      index = i;
      break;
    }
    case Idx::Expr: {
      KZ3_TRY_READ(i, vm_eval_kzw(r));
      index = i;
      break;
    }
  }
  uint8_t v = 0;
  if (s.dest >= Dest::P16_8) {
    KZ3_TRY_READ(var, vm_read_byte(r));
    v = var;
  }
  constexpr unsigned width = dest_width(s.dest);
  for (;;) {
    KZ3_TRY_READ(value, vm_eval_kzw(r));
    if (s.idx == Idx::Expr) {
      if (static_cast<int32_t>(index) < 0) return Error::PointerOffsetOverflow;
      if (uint64_t{index} * width > 0xFFFFFFFFull) return Error::PointerOffsetOverflow;
    }
    KZ3_TRY_READ(addr, assign_address(vm, s.dest, v, index));
    if (!vm_mem_fits(m, addr, width)) return raise(vm, assign_diag(Kind));
    uint8_t* p = m.image + addr;
    switch (s.val) {
      case Val::Low8: *p = static_cast<uint8_t>(value); break;
      case Val::Wrap4: *p = static_cast<uint8_t>(value & 15); break;
      case Val::Sat4: {
        const uint8_t nib = static_cast<uint8_t>(value < 15 ? value : 15);
        if (s.dest == Dest::Flag4)
          *p = (index & 1) ? static_cast<uint8_t>((*p & 0xF0) | nib)
                           : static_cast<uint8_t>((*p & 0x0F) | nib << 4);
        else
          *p = nib;
        break;
      }
      case Val::Low16:
      case Val::Sat16: {
        const uint16_t w = s.val == Val::Low16 ? static_cast<uint16_t>(value)
                                               : static_cast<uint16_t>(value < 0xFFFF ? value : 0xFFFF);
        p[0] = static_cast<uint8_t>(w);
        p[1] = static_cast<uint8_t>(w >> 8);
        break;
      }
      case Val::Full:
        p[0] = static_cast<uint8_t>(value);
        p[1] = static_cast<uint8_t>(value >> 8);
        p[2] = static_cast<uint8_t>(value >> 16);
        p[3] = static_cast<uint8_t>(value >> 24);
        break;
    }
    if (addr <= vm.name_length) vm_script_name_changed(vm);
    bool more = false;
    switch (s.more) {
      case More::One: break;
      case More::Byte: {
        KZ3_TRY_READ(c, vm_read_byte(r));
        more = c != 0;
        break;
      }
      case More::UntilFF: {
        if (r.code == nullptr || r.ip >= r.code_length) return Error::EndOfCode;
        if (r.code[r.ip] == 0xFF) {
          KZ3_TRY_READ(end, vm_read_byte(r));
          (void)end;
        } else {
          more = true;
        }
        break;
      }
    }
    if (!more) return Error::None;
    switch (s.idx) {
      case Idx::U8: index = (index + 1) & 0xFF; break;
      case Idx::U16: index = (index + 1) & 0xFFFF; break;
      case Idx::Expr:
        if (index >= 0x7FFFFFFF) return Error::IndexOverflow;
        ++index;
        break;
    }
  }
}

Error stmt_set_arg32(GameVmState& vm, uint8_t kind) {
  VmReader& r = vm.reader;
  uint32_t index = 0;
  if (kind == 75) {
    KZ3_TRY_READ(i, vm_read_u16(r));
    index = i;
  } else {
    KZ3_TRY_READ(i, vm_eval_kzw(r));
    index = i & 0xFFFF;
  }
  for (;;) {
    KZ3_TRY_READ(value, vm_eval_kzw(r));
    KZ3_TRY(vm_mem_write32(*vm.memory, vm_arg32_offset(*vm.memory, index), value));
    KZ3_TRY_READ(c, vm_read_byte(r));
    if (c == 0) return Error::None;
    index = (index + 1) & 0xFFFF;
  }
}

// --- Calls --------------------------------------------------------------------

// Kept out of the frames of nested runs.
[[gnu::noinline]] Error stmt_sys(GameVmState& vm, bool old_log) {
  if (old_log) {
    KZ3_TRY(vm_log_opcode(vm, kSlotSys));
  } else {
    KZ3_TRY_READ(enabled, flag(vm, kFlagBacklogEnabled));
    KZ3_TRY_READ(sys, flag(vm, kFlagBacklogSys));
    KZ3_TRY_READ(rec, flag(vm, kFlagBacklogRecording));
    if (enabled && sys && rec) KZ3_TRY(push_canonical(vm, kSlotSys));
  }
  KZ3_TRY_READ(n, vm_eval_kzw(vm.reader));
  vm_recent_op_set_number(vm, n);
  VmParams params;
  KZ3_TRY(vm_read_params(vm.reader, params));
  if (n >= 256) return raise(vm, DiagnosticKind::system_number, n);
  const std::string_view* names = vm.descriptor->system_names;
  if (names == nullptr || names[n].empty())
    return raise(vm, DiagnosticKind::system_unimplemented, n);
  GameHookRequest hook;
  hook.tag = GameHookTag::System;
  hook.call = CallRequest{names[n], &params, n};
  KZ3_TRY(vm_hook_request(vm, hook));
  if (old_log) {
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
  if (params.count == 0) return raise(vm, DiagnosticKind::utility_empty);
  KZ3_TRY_READ(n, vm_stmt_expr_param(vm.reader, params, 0, "vm_stmt_util"));
  vm_recent_op_set_number(vm, n);
  const std::string_view* names = vm.descriptor->util_names;
  std::string_view name;
  if (n <= 600) {
    if (names != nullptr) name = names[n];
    if (name.empty()) return raise(vm, DiagnosticKind::utility_unimplemented, n);
  } else {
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

Error mes_call(GameVmState& vm, std::string_view callee, uint8_t kind) {
  if (vm.mes_depth >= kMesCallDepth) return Error::MesCallStackOverflow;
  MesCallFrame& f = vm.mes_frames[vm.mes_depth];
  f.caller = vm_code_save(vm);
  std::memset(f.name, 0, sizeof f.name);
  Result<std::string_view> caller = vm_script_name(*vm.memory);
  if (caller.ok()) {
    const size_t keep = kind == 37 ? 31 : 12;
    std::memcpy(f.name, caller.value.data(), caller.value.size() < keep ? caller.value.size() : keep);
  }
  if (kind == 36) f.saved = vm.procedures;
  ++vm.mes_depth;
  vm_code_reset_file_data(vm);
  vm.rkt_sub_count = 0;
  KZ3_TRY(vm_set_mes_name(vm, callee));
  KZ3_TRY(vm_nested_run(vm));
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
    if (mask != kFlagUndefined) {
      KZ3_TRY_READ(interrupted, flag(vm, kFlagInterrupt));
      if (interrupted) return Error::None;
    }
  }
  vm.reader.ip = back.caller.ip;
  if (kind == 36) vm.procedures = back.saved;
  char name[33] = {};
  std::memcpy(name, back.name, sizeof back.name);
  KZ3_TRY(vm_set_mes_name(vm, vm_cstr_slice(name, sizeof name)));
  back.caller = VmCodeState{};
  std::memset(back.name, 0, sizeof back.name);
  return Error::None;
}

Error stmt_mes(GameVmState& vm, uint8_t kind) {
  char name[65];
  {
    KZ3_TRY_READ(pick, pick_name(vm));
    std::memcpy(name, pick.name, sizeof name);
  }
  const std::string_view callee = vm_cstr_slice(name, sizeof name);
  switch (kind) {
    case 33:
      KZ3_TRY(vm_set_mes_name(vm, callee));
      return vm_flag_set(*vm.memory, kFlagInterrupt);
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
  hook.menu.empty_body = target == uint64_t{vm.reader.ip} + 1;
  KZ3_TRY(vm_hook_request(vm, hook));
  vm.reader.ip = target;
  return Error::None;
}

Error stmt_defmenu_kzw(GameVmState& vm) {
  VmReader& r = vm.reader;
  KZ3_TRY_READ(n, vm_eval_kzw(r));
  if (n >= 5) return raise(vm, DiagnosticKind::menu_number, n);
  KZ3_TRY_READ(target, vm_read_u32(r));
  r.ip = target;
  KZ3_TRY_READ(count, vm_read_byte(r));
  KzwMenuSet& set = vm.kzw_menus[n];
  set.count = 0;
  for (uint32_t i = 0; i < count && i < 100; ++i) {
    KZ3_TRY_READ(a, vm_read_u32(r));
    KZ3_TRY_READ(b, vm_read_u32(r));
    set.pairs[i][0] = a;
    set.pairs[i][1] = b;
    set.count = i + 1;
  }
  if (count > 100) return Error::MenuEntryOverflow;
  return Error::None;
}

Error stmt_menuexec(GameVmState& vm) {
  if (vm.descriptor->sub_table_scope_menus) {
    KZ3_TRY_READ(pick, pick_number(vm, "vm_stmt_rkt_menuexec", true));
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
  entry.ip = r.ip + 4;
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
    if (rec) KZ3_TRY(vm_flag_clear(*vm.memory, kFlagBacklogRecording));
    n = pick.number;
  } else {
    KZ3_TRY_READ(before, flag(vm, kFlagProcedureCall));
    was = before;
    KZ3_TRY(vm_flag_clear(*vm.memory, kFlagProcedureCall));
    KZ3_TRY_READ(pick, pick_number(vm, "vm_stmt_call", false));
    n = pick.number;
  }
  KZ3_TRY(vm_call_procedure(vm, n));
  if (was) return vm_flag_set(*vm.memory, kFlagProcedureCall);
  return Error::None;
}

Error new_line(GameVmState& vm) {
  KZ3_TRY_READ(b, vm_read_byte(vm.reader));
  if (b != 0) return Error::None;
  VmMemory& m = *vm.memory;
  KZ3_TRY_READ(start, vm_sysvar_read(m, SysVar::TextStartX));
  KZ3_TRY_READ(y, vm_sysvar_read(m, SysVar::TextCursorY));
  KZ3_TRY_READ(space, vm_sysvar_read(m, SysVar::LineSpace));
  KZ3_TRY(vm_sysvar_write(m, SysVar::TextCursorX, start));
  return vm_sysvar_write(m, SysVar::TextCursorY, static_cast<uint16_t>(y + space));
}

Error stmt_line(GameVmState& vm, uint8_t kind) {
  if (kind == 45) return new_line(vm);
  if (kind == 46) {
    KZ3_TRY(vm_log_opcode(vm, kSlotLine));
    KZ3_TRY(new_line(vm));
    KZ3_TRY_READ(rec, flag(vm, kFlagBacklogRecording));
    if (rec) return vm_flag_clear(*vm.memory, kFlagBacklogRecording);
    return Error::None;
  }
  KZ3_TRY(request(vm, HostRequestKind::BacklogBegin));
  KZ3_TRY_READ(enabled, flag(vm, kFlagBacklogEnabled));
  KZ3_TRY_READ(open, flag(vm, kFlagBacklogOpen));
  if (enabled && open) {
    KZ3_TRY(vm_flag_set(*vm.memory, kFlagBacklogRecording));
    KZ3_TRY(push_canonical(vm, kSlotLine));
  }
  KZ3_TRY(new_line(vm));
  KZ3_TRY_READ(enabled2, flag(vm, kFlagBacklogEnabled));
  KZ3_TRY_READ(open2, flag(vm, kFlagBacklogOpen));
  if (enabled2 && open2) return vm_flag_clear(*vm.memory, kFlagBacklogRecording);
  return Error::None;
}

// --- rkt ----------------------------------------------------------------------

Error stmt_rkt(GameVmState& vm, uint8_t kind) {
  VmReader& r = vm.reader;
  switch (kind) {
    case 77: {
      KZ3_TRY_READ(target, vm_read_u32(r));
      return vm_mem_write32(*vm.memory, vm_sysptr32_raw_offset(*vm.memory, 8), target);
    }
    case 78: {
      KZ3_TRY_READ(n, vm_eval_kzw(r));
      const RktSubEntry e = vm_rkt_sub_entry(vm, n);
      if (e.found) r.ip = e.offset;
      return Error::None;
    }
    case 79:
      if (vm.rkt_scope_depth < 8) vm.saved_procedures[vm.rkt_scope_depth++] = vm.procedures;
      vm.procedures = ProcedureTable{};
      return Error::None;
    case 80:
      if (vm.rkt_scope_depth == 0) return Error::None;
      vm.procedures = vm.saved_procedures[--vm.rkt_scope_depth];
      return Error::None;
    case 81: {
      KZ3_TRY_READ(pick, pick_number(vm, "vm_stmt_rkt_clear_menu", true));
      vm.rkt_menu_clear = pick.count ? pick.number : 0;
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
        slot->code = vm_code_save(vm);
        slot->number = n;
        slot->defined = 1;
      }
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
      if (!found) return Error::None;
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

Error stmt_jz(GameVmState& vm, uint8_t) {
  VmReader& r = vm.reader;
  KZ3_TRY_READ(v, vm_eval_kzw(r));
  KZ3_TRY_READ(target, vm_read_u32(r));
  if (v != 1) r.ip = target;
  return Error::None;
}

Error stmt_jump(GameVmState& vm, uint8_t) {
  VmReader& r = vm.reader;
  if (r.code == nullptr || r.code_length < 4 || r.ip > r.code_length - 4)
    return Error::EndOfCode;
  r.ip = load_le32(r.code + r.ip);
  return Error::None;
}

Error stmt_skip4(GameVmState& vm, uint8_t) {
  KZ3_TRY_READ(skipped, vm_read_u32(vm.reader));
  (void)skipped;
  return Error::None;
}

Error stmt_game(GameVmState& vm, uint8_t kind) {
  GameHookRequest hook;
  hook.tag = GameHookTag::Statement;
  hook.statement_kind = kind;
  return vm_hook_request(vm, hook);
}

template <size_t... I>
constexpr void put_assignments(VmStatementTable& t, std::index_sequence<I...>) {
  ((t[9 + I] = stmt_assign<static_cast<uint8_t>(9 + I)>), ...);
}

constexpr VmStatementTable make_statement_table() {
  VmStatementTable t{};
  for (VmStatementFn& f : t) f = stmt_invalid;
  t[0] = stmt_unbound;
  for (size_t k = 1; k <= 8; ++k) t[k] = stmt_text;
  t[74] = stmt_text;
  put_assignments(t, std::make_index_sequence<20>());
  t[29] = stmt_jz;
  t[30] = stmt_jump;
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
  t[45] = t[46] = t[73] = stmt_line;
  for (size_t k = 47; k <= 71; ++k) t[k] = stmt_game;
  t[72] = [](GameVmState&, uint8_t) { return Error::UnprefixedText; };
  t[75] = t[76] = stmt_set_arg32;
  for (size_t k = 77; k <= 83; ++k) t[k] = stmt_rkt;
  t[84] = stmt_skip4;
  return t;
}

}  // namespace

constinit const VmStatementTable kVmStatements = make_statement_table();

Error vm_stmt_dispatch(GameVmState& vm, uint8_t kind) { return kVmStatements[kind](vm, kind); }

}  // namespace kz3
