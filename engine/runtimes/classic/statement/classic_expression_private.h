// runtimes/classic/statement/classic_expression_private.h: the statement dialect's
// postfix expressions, inlined where the walker's statements read them,
// since an expression is the commonest work of a script and a call for each
// costs as much as its few tokens.
#pragma once

#include "core/byte_order.h"
#include "runtimes/classic/statement/classic_statement.h"

namespace kz3 {
namespace classic_expression {

inline uint16_t digit(uint8_t b) { return static_cast<uint16_t>(b >> 2); }

inline uint8_t bank_byte(const ClassicMemory& m, uint32_t bank, uint32_t address) {
  return m.bytes[bank * kClassicBankBytes + (address & 0xFFFF)];
}

inline uint16_t flag_of(const ClassicMemory& m, uint16_t n) {
  if (n > 1023) return 0;
  const uint8_t b = m.bytes[0xE020 + n / 2];
  return n % 2 == 0 ? b & 0x0F : b >> 4;
}

// The operators 0x20-0x2A, which read nothing but the stack.
[[gnu::always_inline]] inline uint16_t arithmetic(uint8_t op, uint16_t a, uint16_t b) {
  switch (op) {
    case 0x20: return static_cast<uint16_t>(a + b);
    case 0x21: return b > a ? 0 : static_cast<uint16_t>(a - b);
    case 0x22: return static_cast<uint16_t>(uint32_t{a} * b);
    case 0x23: return b == 0 ? 0 : static_cast<uint16_t>(a / b);
    case 0x24: return b == 0 ? 0 : static_cast<uint16_t>(a % b);
    case 0x25: return a | b;
    case 0x26: return a & b;
    case 0x27: return a == b;
    case 0x28: return a != b;
    case 0x29: return a > b;
    default: return a < b;  // 0x2A
  }
}

// The operators 0x2B and 0x2C, which read the memory.
inline uint16_t apply(uint8_t op, uint16_t a, uint16_t b, const ClassicMemory& m) {
  if (op == 0x2B) {
    const uint32_t bank = a == 0xE256 ? 0 : classic_array_bank(m);
    const uint32_t at = (a + 2u * b) & 0xFFFF;
    return static_cast<uint16_t>(bank_byte(m, bank, at) | bank_byte(m, bank, at + 1) << 8);
  }
  return bank_byte(m, classic_array_bank(m), a + b);  // 0x2C
}

// The number after 0x07, 0x08 or 0x09 (`b`) at q: one to three digit bytes.
template <class At>
inline uint16_t number_after(At at, uint8_t b, uint32_t q) {
  uint16_t v = digit(at(q + 1));
  if (b == 0x08) v = static_cast<uint16_t>(v << 6 | digit(at(q + 2)));
  if (b == 0x09) v = static_cast<uint16_t>((v & 15) << 12 | digit(at(q + 2)) << 6 | digit(at(q + 3)));
  return v;
}

}  // namespace classic_expression

// A postfix expression, as classic_eval_expression.
[[gnu::always_inline]] inline Result<uint16_t> classic_eval_inline(StatementDialectState& s,
                                                                  uint16_t& position) {
  // The walker's commonest work, kept in one tight loop: the code, the
  // variables and the position live in locals. The position runs on
  // without wrapping and every read masks it to the 64 KiB ring, so the scan
  // limit is one comparison per token. The top of the stack stays in
  // `top`; the words under it are below[1..depth-1], and a push stores the
  // old top at below[depth] (the unused below[0] when the stack was empty).
  const uint8_t* code = s.code;
  const uint8_t* vars = s.memory->bytes + 0xE220;
  uint16_t below[kClassicExpressionStack + 1];
  uint16_t top = 0;
  uint32_t depth = 0;
  const auto push = [&](uint16_t v) {
    below[depth++] = top;
    top = v;
  };
  uint32_t q = position;
  const uint32_t end = q + kClassicScanLimit;
  const auto at = [code](uint32_t i) { return code[i & 0xFFFF]; };
  const auto done = [&](Result<uint16_t> r) {
    position = static_cast<uint16_t>(q);
    return r;
  };
  while (q < end) {
    const uint8_t b = at(q);
    switch (b) {
      case 0x40 ... 0x5A:
        if (depth >= kClassicExpressionStack) return done(Error::StackOverflow);
        push(load_le16(vars + 2u * (b - 0x40u)));
        ++q;
        continue;
      case 0x30 ... 0x3F:
        if (depth >= kClassicExpressionStack) return done(Error::StackOverflow);
        push(static_cast<uint16_t>(b - 0x30));
        ++q;
        continue;
      // One case per operator, so that a token costs one dispatch.
#define KZ3_OPERATOR(op)                                               \
  case op:                                                             \
    if (depth < 2) return done(Error::StackUnderflow);                 \
    ++q;                                                               \
    top = classic_expression::arithmetic(op, below[--depth], top);     \
    continue;
      KZ3_OPERATOR(0x20) KZ3_OPERATOR(0x21) KZ3_OPERATOR(0x22) KZ3_OPERATOR(0x23)
      KZ3_OPERATOR(0x24) KZ3_OPERATOR(0x25) KZ3_OPERATOR(0x26) KZ3_OPERATOR(0x27)
      KZ3_OPERATOR(0x28) KZ3_OPERATOR(0x29) KZ3_OPERATOR(0x2A)
#undef KZ3_OPERATOR
      case 0x2B: case 0x2C: {
        if (depth < 2) return done(Error::StackUnderflow);
        ++q;
        const uint16_t a = below[--depth];
        top = classic_expression::apply(b, a, top, *s.memory);
        continue;
      }
      case 0x03:
        ++q;
        return done(top);
      case 0x00:
        return done(top);
      case 0x07 ... 0x09: {
        // A number of one to three digit bytes.
        const uint16_t v = classic_expression::number_after(at, b, q);
        q += b - 0x05u;
        if (depth >= kClassicExpressionStack) return done(Error::StackOverflow);
        push(v);
        continue;
      }
      case 0x2D: case 0x2F: {
        uint16_t p = static_cast<uint16_t>(q + 1);
        const Result<uint16_t> n = classic_decode_operand(s, p);
        q += static_cast<uint16_t>(p - static_cast<uint16_t>(q));
        if (!n.ok()) return done(n.error);
        uint16_t v = 0;
        if (b == 0x2D) {
          v = classic_expression::flag_of(*s.memory, n.value);
        } else if (n.value != 0) {
          s.random = s.random * 1664525u + 1013904223u;
          v = static_cast<uint16_t>((s.random >> 16) % n.value);
        }
        if (depth >= kClassicExpressionStack) return done(Error::StackOverflow);
        push(v);
        continue;
      }
      case 0x2E:
        if (depth < 1) return done(Error::StackUnderflow);
        ++q;
        top = classic_expression::flag_of(*s.memory, top);
        continue;
      default:
        break;
    }
    break;
  }
  // A byte that is no token, or no end within the scan limit.
  s.error_position = static_cast<uint16_t>(q);
  s.bad_expression = at(q);
  return done(Error::BadExpressionOp);
}


// The core statement 0x0C, variable stores: `v expression`, more while
// 0x02 0x0C follows. Inline: the walker runs it without the dispatch of the
// other core statements.
[[gnu::always_inline]] inline ExecResult classic_assign_inline(StatementDialectState& s,
                                                               uint16_t& position) {
  uint32_t used = 0;
  for (;;) {
    const uint16_t from = position;
    const uint8_t v = s.code[position++];
    const Result<uint16_t> value = classic_eval_inline(s, position);
    if (!value.ok()) return ExecResult{value.error, 0};
    if (v >= 0x40 && v <= 0x5A) classic_set_variable(*s.memory, v, value.value);
    if (s.code[position] != 0x02 || s.code[static_cast<uint16_t>(position + 1)] != 0x0C)
      return {};
    position = static_cast<uint16_t>(position + 2);
    used += static_cast<uint16_t>(position - from);
    if (used >= kClassicScanLimit) return {};
  }
}

}  // namespace kz3
