// vm/vm_expr.cpp: the game VM's operand readers, the postfix expression
// evaluator of both encodings (kz3 and kzw) with its 38 operators, and the
// statement parameter lists with their accessors.
#include <cstring>

#include "core/byte_order.h"
#include "vm/vm_private.h"

namespace kz3 {

// --- Readers ----------------------------------------------------------------

Result<bool> vm_reader_logging(const VmReader& r) {
  if (r.log_cached != 0) return r.log_cached == 2;
  const VmMemory& m = *r.memory;
  // A mask of 0 never holds: no need to look at `flags`.
  if (m.masks->masks[kFlagBacklogRecording] == 0 ||
      m.masks->masks[kFlagBacklogEnabled] == 0)
    return false;
  Result<bool> recording = vm_flag_test(m, kFlagBacklogRecording);
  if (!recording.ok() || !recording.value) return recording;
  return vm_flag_test(m, kFlagBacklogEnabled);
}

namespace {

Error log_bytes(VmReader& r, const uint8_t* bytes, size_t n) {
  Result<bool> log = vm_reader_logging(r);
  if (!log.ok()) return log.error;
  if (!log.value) return Error::None;
  for (size_t i = 0; i < n; ++i)
    if (Error e = r.backlog_push_byte(r.service_context, bytes[i]); e != Error::None)
      return e;
  return Error::None;
}

}  // namespace

Result<uint8_t> vm_read_byte_logged(VmReader& r) {
  if (r.code == nullptr || r.ip >= r.code_length) return Error::EndOfCode;
  const uint8_t* p = r.code + r.ip;
  if (r.log_cached != 1)
    if (Error e = log_bytes(r, p, 1); e != Error::None) return e;
  ++r.ip;
  return *p;
}

Result<uint16_t> vm_read_u16(VmReader& r) {
  if (r.code == nullptr || r.code_length < 2 || r.ip > r.code_length - 2)
    return Error::EndOfCode;
  const uint8_t* p = r.code + r.ip;
  if (r.log_cached != 1)
    if (Error e = log_bytes(r, p, 2); e != Error::None) return e;
  r.ip += 2;
  return load_le16(p);
}

Result<uint32_t> vm_read_u32_logged(VmReader& r) {
  if (r.code == nullptr || r.code_length < 4 || r.ip > r.code_length - 4)
    return Error::EndOfCode;
  const uint8_t* p = r.code + r.ip;
  if (r.log_cached != 1)
    if (Error e = log_bytes(r, p, 4); e != Error::None) return e;
  r.ip += 4;
  return load_le32(p);
}

Error vm_raise(VmReader& r, DiagnosticKind kind, uint64_t value, uint64_t extra) {
  return vm_raise_to(r.service_context, r.forward, vm_diagnostic(kind, value, extra));
}

// --- Operand stack ----------------------------------------------------------

Error vm_stack_push(VmReader& r, uint32_t value) {
  if (r.stack_count >= 1024) return Error::StackOverflow;
  if (r.stack_count + 1 == 1024) return vm_raise(r, DiagnosticKind::stack_push);
  r.stack[r.stack_count++] = value;
  return Error::None;
}

namespace {

Error pop(VmReader& r, uint32_t* v) {
  if (r.stack_count > 1024) return Error::StackOverflow;
  if (r.stack_count == 0) return vm_raise(r, DiagnosticKind::stack_pop);
  *v = r.stack[--r.stack_count];
  return Error::None;
}

// A read for an operator: "OutOfBounds", or the operator's diagnostic when
// the value lies past the end of the image.
template <class Read>
Error push_read(VmReader& r, int64_t addr, unsigned width, DiagnosticKind past,
                bool has_diag, Read read) {
  const VmMemory& m = *r.memory;
  if (addr < 0) return Error::OutOfBounds;
  if (!vm_mem_fits(m, static_cast<uint64_t>(addr), width))
    return has_diag ? vm_raise(r, past) : Error::OutOfBounds;
  return vm_stack_push(r, read(m, static_cast<uint64_t>(addr)));
}

uint32_t rd8(const VmMemory& m, uint64_t a) { return m.image[a]; }
uint32_t rd16(const VmMemory& m, uint64_t a) { return load_le16(m.image + a); }
uint32_t rd32(const VmMemory& m, uint64_t a) { return load_le32(m.image + a); }

// A signed index scaled by 2 or 4 that must fit a signed 32-bit number.
Result<int64_t> scaled_index(uint32_t index, int64_t scale) {
  const int64_t v = static_cast<int64_t>(static_cast<int32_t>(index)) * scale;
  if (v > INT32_MAX || v < INT32_MIN) return Error::PointerOffsetOverflow;
  return v;
}

Error push_mem(VmReader& r, uint64_t addr, unsigned width) {
  const VmMemory& m = *r.memory;
  if (!vm_mem_fits(m, addr, width)) return Error::OutOfBounds;
  const uint32_t v = width == 1 ? rd8(m, addr) : width == 2 ? rd16(m, addr) : rd32(m, addr);
  return vm_stack_push(r, v);
}

Error push_flag4(VmReader& r, uint32_t n) {
  const VmMemory& m = *r.memory;
  const uint64_t at = m.layout->flag_area_offset + uint64_t{n / 2};
  if (!vm_mem_fits(m, at, 1)) return Error::OutOfBounds;
  const uint8_t b = m.image[at];
  return vm_stack_push(r, (n & 1) ? (b & 0x0F) : (b >> 4));
}

Result<uint32_t> read_mem(const VmMemory& m, uint64_t addr, unsigned width) {
  if (!vm_mem_fits(m, addr, width)) return Error::OutOfBounds;
  return width == 2 ? rd16(m, addr) : rd32(m, addr);
}

}  // namespace

Error vm_expr_op_game(VmReader& r, uint8_t op) {
  const VmMemory& m = *r.memory;
  const MemoryLayout& l = *m.layout;
  uint32_t a = 0, b = 0;
  if (op >= 1 && op <= 17) {
    KZ3_TRY(pop(r, &b));
    KZ3_TRY(pop(r, &a));
    uint32_t v = 0;
    switch (op) {
      case 1: v = a + b; break;
      case 2: v = a - b; break;
      case 3: v = a < b ? 0 : a - b; break;
      case 4: v = a * b; break;
      case 5:
        if (b == 0) return Error::DivisionByZero;
        v = a / b;
        break;
      case 6:
        if (b == 0) return Error::ModuloByZero;
        v = a % b;
        break;
      case 7: v = (a != 0 && b != 0); break;
      case 8: v = (a != 0 || b != 0); break;
      case 9: v = a & b; break;
      case 10: v = a | b; break;
      case 11: v = a ^ b; break;
      case 12: v = a < b; break;
      case 13: v = a > b; break;
      case 14: v = a <= b; break;
      case 15: v = a >= b; break;
      case 16: v = a == b; break;
      case 17: v = a != b; break;
    }
    return vm_stack_push(r, v);
  }
  switch (op) {
    case 18:
    case 19: {
      uint32_t range = 0;
      if (op == 18) {
        KZ3_TRY(pop(r, &range));
      } else {
        KZ3_TRY_READ(imm, vm_read_u16(r));
        range = imm;
      }
      if (range == 0) return Error::ZeroRandomRange;
      if (r.rand == nullptr) return Error::InvalidNativeRandom;
      KZ3_TRY_READ(rnd, r.rand(r.service_context));
      return vm_stack_push(r, rnd % range);
    }
    case 20: {
      KZ3_TRY_READ(imm, vm_read_u16(r));
      return vm_stack_push(r, imm);
    }
    case 21: {
      KZ3_TRY_READ(imm, vm_read_u32(r));
      return vm_stack_push(r, imm);
    }
    case 22: {
      KZ3_TRY_READ(imm, vm_read_u16(r));
      return push_mem(r, l.flag_area_offset + uint64_t{imm}, 1);
    }
    case 23: {
      KZ3_TRY_READ(imm, vm_read_u16(r));
      return push_flag4(r, imm);
    }
    case 24:
      KZ3_TRY(pop(r, &a));
      return push_mem(r, l.flag_area_offset + uint64_t{a}, 1);
    case 25:
      KZ3_TRY(pop(r, &a));
      return push_flag4(r, a);
    case 26: {
      KZ3_TRY_READ(imm, vm_read_byte(r));
      return push_mem(r, vm_var16_offset(m, imm), 2);
    }
    case 27: {
      KZ3_TRY_READ(imm, vm_read_u16(r));
      return push_mem(r, vm_var16_offset(m, imm), 2);
    }
    case 28:
      KZ3_TRY(pop(r, &a));
      return push_mem(r, vm_var16_offset(m, a), 2);
    case 29: {
      KZ3_TRY_READ(imm, vm_read_byte(r));
      return push_mem(r, vm_var32_offset(m, imm), 4);
    }
    case 30: {
      KZ3_TRY_READ(imm, vm_read_u16(r));
      return push_mem(r, vm_sysvar16_raw_offset(m, imm), 2);
    }
    case 31:
      KZ3_TRY(pop(r, &a));
      return push_mem(r, vm_sysvar16_raw_offset(m, a), 2);
    case 32: {  // ptr16_get8
      KZ3_TRY(pop(r, &a));
      KZ3_TRY_READ(v, vm_read_byte(r));
      KZ3_TRY_READ(base, read_mem(m, vm_var16_offset(m, v), 2));
      return push_read(r, int64_t{base} + a, 1, DiagnosticKind::ptr16_get8, true, rd8);
    }
    case 33: {  // ptr16_get16
      KZ3_TRY(pop(r, &a));
      KZ3_TRY_READ(v, vm_read_byte(r));
      uint64_t base = l.sysvar16_base;
      if (v != 0) {
        KZ3_TRY_READ(b16, read_mem(m, vm_var16_offset(m, v - 1u), 2));
        base = b16;
      }
      KZ3_TRY_READ(off, scaled_index(a, 2));
      return push_read(r, static_cast<int64_t>(base) + off, 2, DiagnosticKind::ptr16_get16,
                       true, rd16);
    }
    case 34:
    case 35: {  // ptr32_get8, ptr32_get16
      KZ3_TRY(pop(r, &a));
      KZ3_TRY_READ(v, vm_read_byte(r));
      if (v == 0) return Error::OutOfBounds;
      KZ3_TRY_READ(base, read_mem(m, vm_var32_offset(m, v - 1u), 4));
      if (op == 34)
        return push_read(r, int64_t{base} + a, 1, DiagnosticKind::ptr32_get8, true, rd8);
      KZ3_TRY_READ(off, scaled_index(a, 2));
      return push_read(r, int64_t{base} + off, 2, DiagnosticKind::ptr32_get16, true, rd16);
    }
    case 36: {  // ptr32_get32
      KZ3_TRY(pop(r, &a));
      KZ3_TRY_READ(v, vm_read_byte(r));
      uint64_t base = l.sysptr32_base;
      if (v != 0) {
        KZ3_TRY_READ(b32, read_mem(m, vm_var32_offset(m, v - 1u), 4));
        base = b32;
      }
      KZ3_TRY_READ(off, scaled_index(a, 4));
      return push_read(r, static_cast<int64_t>(base) + off, 4, DiagnosticKind::ptr32_get32,
                       true, rd32);
    }
    case 37: {
      KZ3_TRY_READ(imm, vm_read_u16(r));
      return push_mem(r, vm_arg32_offset(m, imm), 4);
    }
    case 38: {
      KZ3_TRY(pop(r, &a));
      KZ3_TRY_READ(off, scaled_index(a, 4));
      return push_read(r, int64_t{l.arg32_base} + off, 4, DiagnosticKind::ptr32_get32, true,
                       rd32);
    }
    default: return Error::InvalidStatementOperation;
  }
}

namespace {

// Decides the backlog logging once for the whole expression (operators do
// not write `flags`) and forgets it afterwards.
struct LogDecision {
  VmReader& r;
  uint8_t saved;
  explicit LogDecision(VmReader& reader) : r(reader), saved(reader.log_cached) {}
  Error decide() {
    if (saved != 0) return Error::None;
    Result<bool> log = vm_reader_logging(r);
    if (!log.ok()) return log.error;
    r.log_cached = log.value ? 2 : 1;
    return Error::None;
  }
  ~LogDecision() { r.log_cached = saved; }
};

// The end of an expression: exactly one value left.
Result<uint32_t> expression_end(VmReader& r) {
  if (r.stack_count == 0) return vm_raise(r, DiagnosticKind::stack_pop);
  if (r.stack_count > 1024) return Error::StackOverflow;
  --r.stack_count;
  if (r.stack_count != 0) return vm_raise(r, DiagnosticKind::expression_end);
  return r.stack[0];
}

// A call the compiler must make a jump: the fast loop and the operator it
// hands over call each other once per such operator, and the stack must not
// grow with the length of the expression.
#if defined(__clang__)
#define KZ3_TAIL [[clang::musttail]]
#else
#define KZ3_TAIL
#endif

// The general evaluator: every byte through the readers, every operator
// through vm_expr_op_game.
[[gnu::noinline]] Result<uint32_t> eval_general(VmReader& r) {
  LogDecision decision(r);
  KZ3_TRY(decision.decide());
  const bool logging = r.log_cached == 2;
  const uint8_t* ops = r.expr->ops;
  const bool kzw = (r.expr->flags & kExprKzw) != 0;
  if (!kzw && !logging && r.code != nullptr && r.stack_count < 1024)
    return vm_eval_kzw(r);
  const VmMemory& m = *r.memory;
  for (;;) {
    KZ3_TRY_READ(b, vm_read_byte(r));
    if (b == 0xFF) return expression_end(r);
    if (!kzw) {
      const uint8_t op = ops[b];
      if (op == 0) {
        KZ3_TRY(vm_stack_push(r, b));
      } else {
        KZ3_TRY(vm_expr_op_game(r, op));
      }
      continue;
    }
    if (b < 0x80) {
      KZ3_TRY(vm_stack_push(r, b));
    } else if (b < 0xA0) {
      Result<uint32_t> v = vm_mem_read32(m, vm_var32_offset(m, b - 0x80u));
      if (!v.ok()) return v.error;
      KZ3_TRY(vm_stack_push(r, v.value));
    } else if (b < 0xE0) {
      return vm_raise(r, DiagnosticKind::kzw_opcode_range, b);
    } else if (ops[b] == 0) {
      return vm_raise(r, DiagnosticKind::kzw_opcode_unbound, b);
    } else {
      KZ3_TRY(vm_expr_op_game(r, ops[b]));
    }
  }
}

// One operator of an unlogged kz3 expression the fast loop leaves to the
// general way: the byte just before the reader's position. Then the loop
// takes over again.
[[gnu::noinline]] Result<uint32_t> eval_kz3_general_op(VmReader& r) {
  const uint8_t b = r.code[r.ip - 1];
  if (b == 0xFF) return expression_end(r);  // a table whose classes are not filled
  const uint8_t saved = r.log_cached;
  r.log_cached = 1;
  const uint8_t op = r.expr->ops[b];
  const Error e = op == 0 ? vm_stack_push(r, b) : vm_expr_op_game(r, op);
  r.log_cached = saved;
  if (e != Error::None) return e;
  KZ3_TAIL return vm_eval_kzw(r);
}

}  // namespace

// kz3 expressions whose bytes are not logged take the fast loop: the bytes
// come straight from the code, and the position and the stack depth live in
// locals (a store into the stack could otherwise alias them). What holds for
// the whole expression is checked once here: a kz3 map, code, at most 1,023
// values on the stack, and logging ruled out for the expression or never
// possible (a mask of 0 never holds); anything else is the general
// evaluator's. Each operator the loop does not finish (too few values, a
// full stack, division by zero, an operand past the code or the image, the
// rarer operators) goes the general way from the same position, which
// raises what it should, so results stay those of the readers. Every way
// out of the loop is a jump, so it saves no registers.
[[gnu::aligned(64)]] Result<uint32_t> vm_eval_kzw(VmReader& r) {
  if (r.log_cached == 0) [[likely]] {
    const uint32_t* masks = r.memory->masks->masks;
    if (masks[kFlagBacklogRecording] != 0 && masks[kFlagBacklogEnabled] != 0)
      KZ3_TAIL return eval_general(r);
  } else if (r.log_cached != 1) {
    KZ3_TAIL return eval_general(r);
  }
  if ((r.expr->flags & kExprKzw) || r.code == nullptr || r.stack_count >= 1024)
    KZ3_TAIL return eval_general(r);
  // Each operator ends with the dispatch of the next byte: a jump through
  // the first half of the table by its class (all 32 values have an entry).
  // A value pushed right before a binary operator meets it through the
  // second half, the top of the stack as its left operand, without passing
  // through the stack.
  static const void* const kTargets[64] = {
      &&general, &&binary_1, &&binary_2, &&binary_3, &&binary_4, &&divide,
      &&modulo, &&binary_7, &&binary_8, &&binary_9, &&binary_10, &&binary_11,
      &&binary_12, &&binary_13, &&binary_14, &&binary_15, &&binary_16, &&binary_17,
      &&literal, &&end, &&imm16, &&general, &&general, &&general, &&general,
      &&general, &&var16, &&general, &&general, &&general, &&general, &&general,
      &&general, &&fused_1, &&fused_2, &&fused_3, &&fused_4, &&fused_5,
      &&fused_6, &&fused_7, &&fused_8, &&fused_9, &&fused_10, &&fused_11,
      &&fused_12, &&fused_13, &&fused_14, &&fused_15, &&fused_16, &&fused_17,
      &&general, &&general, &&general, &&general, &&general, &&general, &&general,
      &&general, &&general, &&general, &&general, &&general, &&general, &&general};
  if (r.ip >= r.code_length) return Error::EndOfCode;
  const uint8_t* const code = r.code;
  const uint8_t* p = code + r.ip;
  const uint8_t* const end = code + r.code_length;
  const uint8_t* const fast = r.expr->fast;
  uint32_t* const stack = r.stack;
  uint32_t n = r.stack_count;
  uint8_t b = 0;
  uint32_t v = 0;
#define KZ3_NEXT()                          \
  do {                                      \
    if (p >= end) goto end_of_code;         \
    b = *p++;                               \
    goto* kTargets[fast[b] & 31];           \
  } while (0)
  // Pushes `value` (the stack has room), or, before a binary operator with
  // a value under it, takes the operator with it.
#define KZ3_PUSH(value)                                   \
  do {                                                    \
    v = (value);                                          \
    if (n != 0 && p < end) {                              \
      const uint8_t k = fast[*p];                         \
      if (static_cast<uint8_t>(k - 1) < 17) {             \
        ++p;                                              \
        goto* kTargets[32 + k];                           \
      }                                                   \
    }                                                     \
    stack[n++] = v;                                       \
    KZ3_NEXT();                                           \
  } while (0)
#define KZ3_BINARY(label, fused, expr)                   \
  label:                                                 \
    if (n < 2) goto general;                             \
    {                                                    \
      const uint32_t a = stack[n - 2], c = stack[n - 1]; \
      stack[n - 2] = static_cast<uint32_t>(expr);        \
    }                                                    \
    --n;                                                 \
    KZ3_NEXT();                                          \
  fused : {                                              \
    const uint32_t a = stack[n - 1], c = v;              \
    stack[n - 1] = static_cast<uint32_t>(expr);          \
  }                                                      \
    KZ3_NEXT();
  KZ3_NEXT();
literal:
  if (n >= 1023) goto general;
  KZ3_PUSH(b);
  KZ3_BINARY(binary_1, fused_1, a + c)
  KZ3_BINARY(binary_2, fused_2, a - c)
  KZ3_BINARY(binary_3, fused_3, a < c ? 0 : a - c)
  KZ3_BINARY(binary_4, fused_4, a * c)
  KZ3_BINARY(binary_7, fused_7, a != 0 && c != 0)
  KZ3_BINARY(binary_8, fused_8, a != 0 || c != 0)
  KZ3_BINARY(binary_9, fused_9, a & c)
  KZ3_BINARY(binary_10, fused_10, a | c)
  KZ3_BINARY(binary_11, fused_11, a ^ c)
  KZ3_BINARY(binary_12, fused_12, a < c)
  KZ3_BINARY(binary_13, fused_13, a > c)
  KZ3_BINARY(binary_14, fused_14, a <= c)
  KZ3_BINARY(binary_15, fused_15, a >= c)
  KZ3_BINARY(binary_16, fused_16, a == c)
  KZ3_BINARY(binary_17, fused_17, a != c)
divide:
  if (n < 2 || stack[n - 1] == 0) goto general;
  stack[n - 2] /= stack[n - 1];
  --n;
  KZ3_NEXT();
modulo:
  if (n < 2 || stack[n - 1] == 0) goto general;
  stack[n - 2] %= stack[n - 1];
  --n;
  KZ3_NEXT();
fused_5:
  // Division by zero: the value is pushed and the operator goes the
  // general way.
  if (v == 0) goto fused_by_zero;
  stack[n - 1] /= v;
  KZ3_NEXT();
fused_6:
  if (v == 0) goto fused_by_zero;
  stack[n - 1] %= v;
  KZ3_NEXT();
fused_by_zero:
  stack[n++] = v;
  goto general;
imm16:
  if (n >= 1023 || end - p < 2) goto general;
  p += 2;
  KZ3_PUSH(load_le16(p - 2));
var16: {
  if (n >= 1023 || p >= end) goto general;
  const VmMemory& m = *r.memory;
  // Where the variable ends: inside the image.
  const uint64_t after = m.layout->var16_base + 2 * uint64_t{*p} + 2;
  if (after > m.size || after > kVmMemorySize || m.image == nullptr) goto general;
  ++p;
  KZ3_PUSH(load_le16(m.image + after - 2));
}
#undef KZ3_BINARY
#undef KZ3_PUSH
#undef KZ3_NEXT
end:
  r.ip = static_cast<uint32_t>(p - code);
  if (n == 1) {
    r.stack_count = 0;
    return stack[0];
  }
  r.stack_count = static_cast<uint16_t>(n);
  KZ3_TAIL return expression_end(r);
end_of_code:
  r.ip = static_cast<uint32_t>(p - code);
  r.stack_count = static_cast<uint16_t>(n);
  return Error::EndOfCode;
general:
  r.ip = static_cast<uint32_t>(p - code);
  r.stack_count = static_cast<uint16_t>(n);
  KZ3_TAIL return eval_kz3_general_op(r);
}

// --- Parameters -------------------------------------------------------------

namespace {

Error read_string(VmReader& r, VmParam& p, uint8_t terminator) {
  size_t stored = 0;
  for (;;) {
    KZ3_TRY_READ(b, vm_read_byte(r));
    if (b == terminator) {
      if (stored >= sizeof p.value) return Error::StringParameterOverflow;
      p.value[stored] = 0;
      return Error::None;
    }
    if (stored >= sizeof p.value) return vm_raise(r, DiagnosticKind::string_overflow);
    p.value[stored++] = b;
  }
}

void store_number(VmParam& p, uint32_t v) {
  p.value[0] = static_cast<uint8_t>(v);
  p.value[1] = static_cast<uint8_t>(v >> 8);
  p.value[2] = static_cast<uint8_t>(v >> 16);
  p.value[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

Error vm_read_params(VmReader& r, VmParams& p) {
  p.diag_context = r.service_context;
  p.diag = r.forward;
  p.valid = 1;
  uint32_t n = 0;
  if (r.expr->flags & kExprKzw) {
    for (;;) {
      if (r.code == nullptr || r.ip >= r.code_length) return Error::EndOfCode;
      const uint8_t b = r.code[r.ip];
      if (b == 0xFF) {
        KZ3_TRY_READ(end, vm_read_byte(r));
        (void)end;
        p.count = n;
        return Error::None;
      }
      if (n == kVmParamCount) return vm_raise(r, DiagnosticKind::parameters_kzw);
      VmParam& e = p.entries[n];
      if (b == 0xF5) {
        KZ3_TRY_READ(lead, vm_read_byte(r));
        (void)lead;
        e.kind = kParamString;
        KZ3_TRY(read_string(r, e, 0xFF));
      } else {
        e.kind = kParamNumber;
        KZ3_TRY_READ(v, vm_eval_kzw(r));
        store_number(e, v);
      }
      p.count = ++n;
    }
  }
  for (;;) {
    KZ3_TRY_READ(kind, vm_read_byte(r));
    if (kind == 0) {
      p.count = n;
      return Error::None;
    }
    if (n == kVmParamCount) return vm_raise(r, DiagnosticKind::parameters_kz3);
    VmParam& e = p.entries[n];
    e.kind = kind;
    if (kind == kParamNumber) {
      KZ3_TRY_READ(v, vm_eval_kzw(r));
      store_number(e, v);
    } else {
      KZ3_TRY(read_string(r, e, 0));
    }
    p.count = ++n;
  }
}

Result<std::string_view> vm_string_param(const VmParams& p, uint32_t index) {
  if (index >= p.count) {
    if (!p.valid) return Error::FatalDiagnosticContextUnavailable;
    return vm_raise_to(p.diag_context, p.diag, vm_diagnostic(DiagnosticKind::string_count));
  }
  if (index >= kVmParamCount) return Error::ParameterIndexOutOfBounds;
  const VmParam& e = p.entries[index];
  if (e.kind != kParamString) {
    if (!p.valid) return Error::FatalDiagnosticContextUnavailable;
    return vm_raise_to(p.diag_context, p.diag, vm_diagnostic(DiagnosticKind::string_kind));
  }
  const void* nul = std::memchr(e.value, 0, sizeof e.value);
  if (nul == nullptr) return Error::UnterminatedParameterString;
  return std::string_view(reinterpret_cast<const char*>(e.value),
                          static_cast<const uint8_t*>(nul) - e.value);
}

Result<uint32_t> vm_stmt_expr_param(VmReader& r, const VmParams& p, uint32_t index,
                                    std::string_view name) {
  if (static_cast<int32_t>(index) < 0 || index >= p.count) {
    const size_t nul = name.find('\0');
    MissingParamReport report{nul == std::string_view::npos ? name : name.substr(0, nul),
                              index};
    if (r.forward_event != nullptr)
      if (Error e = r.forward_event(r.service_context, report); e != Error::None) return e;
    return 0u;
  }
  if (index >= kVmParamCount) return Error::ParameterIndexOutOfBounds;
  const VmParam& e = p.entries[index];
  if (e.kind != kParamNumber)
    return vm_raise(r, DiagnosticKind::expression_kind,
                    uint64_t{index} | (uint64_t{p.count} << 32));
  return load_le32(e.value);
}

Result<uint32_t> _vm_expr_param(GameVmState& vm, const VmParams& p, uint32_t index,
                                std::string_view name) {
  return vm_stmt_expr_param(vm.reader, p, index, name);
}

}  // namespace kz3
