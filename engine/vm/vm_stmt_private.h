// vm/vm_stmt_private.h: the statements the game VM and the core VM run
// alike: text with its backlog steps, the assignment family, the jumps and
// the line statements. Each is a template over a side, a struct of static
// functions naming the record (`Vm`) and what differs between the two VMs:
//   VmReader& reader(Vm&);  VmMemory& memory(Vm&);
//   const GameDescriptor& descriptor(Vm&);
//   Result<uint32_t> eval(Vm&);                  the expression evaluator
//   Error raise(Vm&, DiagnosticKind, uint64_t);  a statement's diagnostic
//   void written(Vm&, uint64_t address);         after an assignment's store
//   Error log_byte(Vm&, uint8_t);                a canonical opcode byte
//   Error log_opcode(Vm&, uint8_t slot);         the old-log opcode step
//   Error backlog_begin(Vm&, bool next);         requests 1 and 2 (next)
//   Result<VmTextRead> read_text(Vm&, bool txt); the text into text_buffer
//   uint8_t* text_buffer(Vm&);
//   Error text_out(Vm&, std::string_view, bool txt, bool prefixed,
//                  uint8_t translated);          the text's requests
#pragma once

#include <cstdint>
#include <utility>

#include "core/byte_order.h"
#include "vm/vm_private.h"

namespace kz3 {

// --- Text -------------------------------------------------------------------

// Lead bytes of two-byte TXT characters.
constexpr bool vm_txt_lead(uint8_t b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF) || (b >= 0xFA && b <= 0xFC);
}
// The lead bytes at which the game VM's STR text stops.
constexpr bool vm_str_stop(uint8_t b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF);
}

struct VmTextRead {
  size_t length = 0;
  uint8_t translated = 0;
};

// Reads the text at IP into `buffer` (kVmTextBuffer bytes, NUL-terminated):
// TXT in byte pairs while the byte at IP is a lead byte, STR byte by byte
// until a byte `stop` names; a NUL is consumed and ends either, any other
// stop byte is left.
template <bool (*Stop)(uint8_t)>
Result<VmTextRead> vm_read_text(VmReader& r, uint8_t* buffer, bool txt) {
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
      if (!vm_txt_lead(b)) break;
      if (n + 2 > kVmTextBuffer - 2) return Error::TextBufferOverflow;
      KZ3_TRY_READ(c1, vm_read_byte(r));
      KZ3_TRY_READ(c2, vm_read_byte(r));
      buffer[n++] = c1;
      buffer[n++] = c2;
    } else {
      if (Stop(b)) break;
      if (n + 1 > kVmTextBuffer - 1) return Error::TextBufferOverflow;
      KZ3_TRY_READ(c, vm_read_byte(r));
      buffer[n++] = c;
    }
  }
  buffer[n] = 0;
  VmTextRead out;
  out.length = n;
  return out;
}

// Kinds 1 to 8 and 74. Kept out of the frames of nested runs.
template <class Side>
[[gnu::noinline]] Error vm_stmt_text(typename Side::Vm& vm, uint8_t kind) {
  VmMemory& m = Side::memory(vm);
  const auto flag = [&m](uint8_t i) { return vm_flag_test(m, i); };
  const bool logged = kind != 1 && kind != 4 && kind != 74;
  const bool prefixed = kind != 7 && kind != 8 && kind != 74;
  const bool txt = kind == 1 || kind == 2 || kind == 3 || kind == 7;
  const bool old = kind == 3 || kind == 6;
  const uint8_t opcode = m.profile->opcode_slots[txt ? kSlotTxt : kSlotStr];
  if (logged && old) {
    if (kind == 3) {
      KZ3_TRY_READ(open, flag(kFlagBacklogOpen));
      KZ3_TRY_READ(rec, flag(kFlagBacklogRecording));
      if (!open && !rec) KZ3_TRY(Side::backlog_begin(vm, true));
    }
    KZ3_TRY_READ(open, flag(kFlagBacklogOpen));
    if (open) KZ3_TRY(vm_flag_set(m, kFlagBacklogRecording));
    KZ3_TRY_READ(enabled, flag(kFlagBacklogEnabled));
    KZ3_TRY_READ(rec, flag(kFlagBacklogRecording));
    if (enabled && rec) KZ3_TRY(Side::log_byte(vm, opcode));
  } else if (logged) {
    const bool first = txt && Side::descriptor(vm).txt_sends_backlog_first;
    if (first) KZ3_TRY(Side::backlog_begin(vm, false));
    KZ3_TRY_READ(enabled, flag(kFlagBacklogEnabled));
    KZ3_TRY_READ(open, flag(kFlagBacklogOpen));
    if (enabled && open) {
      if (!first) KZ3_TRY(Side::backlog_begin(vm, false));
      KZ3_TRY(vm_flag_set(m, kFlagBacklogRecording));
      if (prefixed) KZ3_TRY(Side::log_byte(vm, opcode));
    }
  }
  KZ3_TRY_READ(text, Side::read_text(vm, txt));
  const std::string_view view(reinterpret_cast<const char*>(Side::text_buffer(vm)), text.length);
  KZ3_TRY(Side::text_out(vm, view, txt, prefixed, text.translated));
  if (!logged) return Error::None;
  if (old) {
    KZ3_TRY_READ(rec, flag(kFlagBacklogRecording));
    if (rec) return vm_flag_clear(m, kFlagBacklogRecording);
    return Error::None;
  }
  KZ3_TRY_READ(enabled, flag(kFlagBacklogEnabled));
  KZ3_TRY_READ(open, flag(kFlagBacklogOpen));
  if (enabled && open) return vm_flag_clear(m, kFlagBacklogRecording);
  return Error::None;
}

// --- Assignments ------------------------------------------------------------

namespace vm_assign {

enum class Idx : uint8_t { U8, U16, Expr };
enum class Dest : uint8_t { Flag8, Flag4, Var16, Var32, SysVar16, P16_8, P16_16, P32_32, P32_16, P32_8 };
enum class Val : uint8_t { Low8, Wrap4, Sat4, Low16, Sat16, Full };
enum class More : uint8_t { Byte, UntilFF, One };

struct Spec {
  Idx idx;
  Dest dest;
  Val val;
  More more;
};

// Kinds 9 to 28; the diagnostic of each names the statement.
inline constexpr Spec kSpecs[20] = {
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
constexpr DiagnosticKind diag(uint8_t kind) {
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

constexpr unsigned width(Dest d) {
  switch (d) {
    case Dest::Flag8: case Dest::Flag4: case Dest::P16_8: case Dest::P32_8: return 1;
    case Dest::Var16: case Dest::SysVar16: case Dest::P16_16: case Dest::P32_16: return 2;
    case Dest::Var32: case Dest::P32_32: return 4;
  }
  return 1;
}

// The destination address of index `index` (64-bit: never wraps). Inlined
// into each assignment, where `d` is a constant.
[[gnu::always_inline]] inline Result<uint64_t> address(const VmMemory& m, Dest d, uint8_t v,
                                                       uint64_t index) {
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

}  // namespace vm_assign

// One function per assignment kind (9 to 28), its row a constant: the
// index, the destination, the value and the continuation are settled when
// compiled. Kept out of the frames of nested runs.
template <class Side, uint8_t Kind>
[[gnu::noinline]] Error vm_stmt_assign(typename Side::Vm& vm, uint8_t) {
  using namespace vm_assign;
  constexpr Spec s = kSpecs[Kind - 9];
  VmReader& r = Side::reader(vm);
  VmMemory& m = Side::memory(vm);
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
      KZ3_TRY_READ(i, Side::eval(vm));
      index = i;
      break;
    }
  }
  uint8_t v = 0;
  if (s.dest >= Dest::P16_8) {
    KZ3_TRY_READ(var, vm_read_byte(r));
    v = var;
  }
  constexpr unsigned w = width(s.dest);
  for (;;) {
    KZ3_TRY_READ(value, Side::eval(vm));
    if (s.idx == Idx::Expr) {
      if (static_cast<int32_t>(index) < 0) return Error::PointerOffsetOverflow;
      if (uint64_t{index} * w > 0xFFFFFFFFull) return Error::PointerOffsetOverflow;
    }
    KZ3_TRY_READ(addr, address(m, s.dest, v, index));
    if (!vm_mem_fits(m, addr, w)) return Side::raise(vm, diag(Kind), 0);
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
        const uint16_t h = s.val == Val::Low16 ? static_cast<uint16_t>(value)
                                               : static_cast<uint16_t>(value < 0xFFFF ? value : 0xFFFF);
        p[0] = static_cast<uint8_t>(h);
        p[1] = static_cast<uint8_t>(h >> 8);
        break;
      }
      case Val::Full:
        p[0] = static_cast<uint8_t>(value);
        p[1] = static_cast<uint8_t>(value >> 8);
        p[2] = static_cast<uint8_t>(value >> 16);
        p[3] = static_cast<uint8_t>(value >> 24);
        break;
    }
    Side::written(vm, addr);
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

// Fills `table[9..28]` with the side's assignments.
template <class Side, class Table, size_t... I>
constexpr void vm_put_assignments(Table& t, std::index_sequence<I...>) {
  ((t[9 + I] = vm_stmt_assign<Side, static_cast<uint8_t>(9 + I)>), ...);
}

// --- Jumps ------------------------------------------------------------------

// jz: expr, u32 target; only the value 1 falls through.
template <class Side>
Error vm_stmt_jz(typename Side::Vm& vm, uint8_t) {
  VmReader& r = Side::reader(vm);
  KZ3_TRY_READ(v, Side::eval(vm));
  KZ3_TRY_READ(target, vm_read_u32(r));
  if (v != 1) r.ip = target;
  return Error::None;
}

// --- The loops' own way for the commonest statements -------------------------

// An expression as the loops read it in place: the table's classes of its
// bytes and the var16 variables inside the image.
struct VmPlainExpr {
  const uint8_t* fast;
  const uint8_t* var16;
  uint64_t var16_count;
};

// The classes of imm16 and var16 values: their operator numbers.
inline constexpr uint8_t kExprFastImm16 = 20;
inline constexpr uint8_t kExprFastVar16 = 26;

// A value the expression pushes at `p`: a literal, an imm16 or a var16
// inside the image; false for anything else.
[[gnu::always_inline]] inline bool vm_plain_operand(const VmPlainExpr& x, const uint8_t*& p,
                                                    const uint8_t* end, uint32_t& v) {
  if (p >= end) return false;
  const uint8_t k = x.fast[*p];
  if (k == kExprFastVar16) [[likely]] {
    if (end - p < 2 || p[1] >= x.var16_count) return false;
    v = load_le16(x.var16 + 2 * uint32_t{p[1]});
    p += 2;
    return true;
  }
  if (k == kExprFastLiteral) {
    v = *p++;
    return true;
  }
  if (k != kExprFastImm16 || end - p < 3) return false;
  v = load_le16(p + 1);
  p += 3;
  return true;
}

// Binary operator `k` (1 to 17) of `a` and `c`; false for a division by
// zero, which goes the general way.
[[gnu::always_inline]] inline bool vm_plain_binary(uint8_t k, uint32_t a, uint32_t c,
                                                   uint32_t& v) {
  switch (k) {
    case 1: v = a + c; return true;
    case 2: v = a - c; return true;
    case 3: v = a < c ? 0 : a - c; return true;
    case 4: v = a * c; return true;
    case 5:
      if (c == 0) return false;
      v = a / c;
      return true;
    case 6:
      if (c == 0) return false;
      v = a % c;
      return true;
    case 7: v = a != 0 && c != 0; return true;
    case 8: v = a != 0 || c != 0; return true;
    case 9: v = a & c; return true;
    case 10: v = a | c; return true;
    case 11: v = a ^ c; return true;
    case 12: v = a < c; return true;
    case 13: v = a > c; return true;
    case 14: v = a <= c; return true;
    case 15: v = a >= c; return true;
    case 16: v = a == c; return true;
    default: v = a != c; return true;
  }
}

// What vm_eval_kzw's fast loop answers for the expression at `at` (before
// `end`) on an empty stack, `at` then past it: false for anything that loop
// would not finish itself (the end of the code, an operator it leaves to
// the general way, a division by zero, a variable past the image, too few
// or too many values at the end) and for more than eight values at once;
// nothing has changed then.
[[gnu::always_inline]] inline bool vm_plain_expr(const VmPlainExpr& x, const uint8_t*& at,
                                                 const uint8_t* end, uint32_t& out) {
  // The top of the stack stays in a register; `below` holds the rest. A
  // value pushed right before a binary operator meets it without passing
  // through the stack.
  uint32_t below[8];
  uint32_t top = 0;
  uint32_t n = 1;
  const uint8_t* p = at;
  if (!vm_plain_operand(x, p, end, top)) return false;  // too few values for anything else
  for (;;) {
    if (p >= end) return false;
    const uint8_t k = x.fast[*p];
    if (k == kExprFastEnd) {
      if (n != 1) return false;
      out = top;
      at = p + 1;
      return true;
    }
    uint32_t v = 0;
    if (vm_plain_operand(x, p, end, v)) {
      const uint8_t op = p < end ? x.fast[*p] : 0;
      if (op >= 1 && op <= 17) {
        ++p;
        if (!vm_plain_binary(op, top, v, top)) return false;
        continue;
      }
      if (n == 8) return false;
      below[n - 1] = top;
      top = v;
      ++n;
      continue;
    }
    if (k < 1 || k > 17 || n < 2) return false;
    ++p;
    if (!vm_plain_binary(k, below[n - 2], top, top)) return false;
    --n;
  }
}

// Where the plain statements find the var16 variables: kept by a statement
// loop for its run, and derived again as soon as what it was derived from
// (the reader's memory record, its image, size and var16 offset) changed.
// Only the comparison waits for the record; the variables' reads do not.
struct VmPlainMemory {
  const VmMemory* memory = nullptr;
  const uint8_t* image = nullptr;
  uint64_t size = 0;
  uint64_t var16_base = 0;
  // The var16 area and how many of its variables lie inside the image
  // (none: null).
  uint8_t* var16 = nullptr;
  uint64_t var16_count = 0;
};

[[gnu::noinline]] inline void vm_plain_memory_derive(VmPlainMemory& c, const VmMemory& m) {
  const uint64_t base = m.layout->var16_base;
  c = VmPlainMemory{&m, m.image, m.size, base};
  const uint64_t limit = m.size < kVmMemorySize ? m.size : kVmMemorySize;
  if (m.image == nullptr || base > limit) return;
  c.var16 = m.image + base;
  c.var16_count = (limit - base) / 2;
}

// Runs statement `kind` at the reader's position (its opcode consumed) the
// way its own code would, where that is plain: a single set_var16_const8
// (kind 17) or a jz (kind 29) whose expressions vm_plain_expr finishes,
// bytes never logged, an empty stack, and the VM's assignments writing to
// the record its expressions read (`assigned`). `written(address)` follows
// the store as the VM's assignments do. Answers false, nothing changed,
// for anything else: the statement's own code runs it then.
template <class Written>
[[gnu::always_inline]] inline bool vm_plain_statement(VmReader& r, uint8_t kind,
                                                      const VmMemory* assigned,
                                                      VmPlainMemory& c, Written written) {
  if (kind != 17 && kind != 29) return false;  // set_var16_const8, jz
  if (r.log_cached != 1 || r.code == nullptr || r.stack_count != 0 || r.memory != assigned ||
      (r.expr->flags & kExprKzw) != 0)
    return false;
  const VmMemory& m = *r.memory;
  if (&m != c.memory || m.image != c.image || m.size != c.size ||
      m.layout->var16_base != c.var16_base) [[unlikely]]
    vm_plain_memory_derive(c, m);
  if (c.var16 == nullptr || r.ip >= r.code_length) return false;
  const VmPlainExpr x{r.expr->fast, c.var16, c.var16_count};
  const uint8_t* const code = r.code;
  const uint8_t* const end = code + r.code_length;
  const uint8_t* p = code + r.ip;
  uint32_t v = 0;
  if (kind == 29) {
    if (!vm_plain_expr(x, p, end, v) || end - p < 4) return false;
    const uint32_t target = load_le32(p);
    r.ip = v != 1 ? target : static_cast<uint32_t>(p + 4 - code);
    return true;
  }
  const uint8_t index = *p++;
  // One assignment: the byte after the expression ends it. The statement's
  // own code reads that byte after the store, so a store that reaches it
  // (variables over the code) is left to that code.
  if (!vm_plain_expr(x, p, end, v) || p >= end || *p != 0 || index >= x.var16_count)
    return false;
  uint8_t* at = c.var16 + 2 * uint32_t{index};
  if (reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(at) < 2) return false;
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
  written(c.var16_base + 2 * uint64_t{index});
  r.ip = static_cast<uint32_t>(p + 1 - code);
  return true;
}

// jmp: the u32 target straight from the code, not logged.
template <class Side>
Error vm_stmt_jmp(typename Side::Vm& vm, uint8_t) {
  VmReader& r = Side::reader(vm);
  if (r.code == nullptr || r.code_length < 4 || r.ip > r.code_length - 4)
    return Error::EndOfCode;
  r.ip = load_le32(r.code + r.ip);
  return Error::None;
}

// --- Lines --------------------------------------------------------------------

// The operand byte: 0 starts a new text line.
template <class Side>
Error vm_new_line(typename Side::Vm& vm) {
  KZ3_TRY_READ(b, vm_read_byte(Side::reader(vm)));
  if (b != 0) return Error::None;
  VmMemory& m = Side::memory(vm);
  KZ3_TRY_READ(start, vm_sysvar_read(m, SysVar::TextStartX));
  KZ3_TRY_READ(y, vm_sysvar_read(m, SysVar::TextCursorY));
  KZ3_TRY_READ(space, vm_sysvar_read(m, SysVar::LineSpace));
  KZ3_TRY(vm_sysvar_write(m, SysVar::TextCursorX, start));
  return vm_sysvar_write(m, SysVar::TextCursorY, static_cast<uint16_t>(y + space));
}

// Kinds 45 line, 46 line_old_log, 73 line_new_log.
template <class Side>
Error vm_stmt_line(typename Side::Vm& vm, uint8_t kind) {
  VmMemory& m = Side::memory(vm);
  if (kind == 45) return vm_new_line<Side>(vm);
  if (kind == 46) {
    KZ3_TRY(Side::log_opcode(vm, kSlotLine));
    KZ3_TRY(vm_new_line<Side>(vm));
    KZ3_TRY_READ(rec, vm_flag_test(m, kFlagBacklogRecording));
    if (rec) return vm_flag_clear(m, kFlagBacklogRecording);
    return Error::None;
  }
  KZ3_TRY(Side::backlog_begin(vm, false));
  KZ3_TRY_READ(enabled, vm_flag_test(m, kFlagBacklogEnabled));
  KZ3_TRY_READ(open, vm_flag_test(m, kFlagBacklogOpen));
  if (enabled && open) {
    KZ3_TRY(vm_flag_set(m, kFlagBacklogRecording));
    KZ3_TRY(Side::log_byte(vm, m.profile->opcode_slots[kSlotLine]));
  }
  KZ3_TRY(vm_new_line<Side>(vm));
  KZ3_TRY_READ(enabled2, vm_flag_test(m, kFlagBacklogEnabled));
  KZ3_TRY_READ(open2, vm_flag_test(m, kFlagBacklogOpen));
  if (enabled2 && open2) return vm_flag_clear(m, kFlagBacklogRecording);
  return Error::None;
}

}  // namespace kz3
