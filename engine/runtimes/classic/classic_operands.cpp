// runtimes/classic/classic_operands.cpp: the statement dialect's operand
// encodings: numbers of six-bit digit bytes, postfix expressions over a
// stack of 64 words, operand lists and the skipping of blocks. Positions
// wrap within the 64 KiB code copy, and no scan reads more than
// kClassicScanLimit bytes, so crafted code always ends.
#include "runtimes/classic/classic_statement.h"

#include <cstring>

namespace kz3 {
namespace {

uint16_t digit(uint8_t b) { return static_cast<uint16_t>(b >> 2); }

uint8_t bank_byte(const ClassicMemory& m, uint32_t bank, uint32_t address) {
  return m.bytes[bank * kClassicBankBytes + (address & 0xFFFF)];
}

uint16_t flag_of(const ClassicMemory& m, uint16_t n) {
  if (n > 1023) return 0;
  const uint8_t b = m.bytes[0xE020 + n / 2];
  return n % 2 == 0 ? b & 0x0F : b >> 4;
}

uint16_t apply(uint8_t op, uint16_t a, uint16_t b, const ClassicMemory& m) {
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
    case 0x2A: return a < b;
    case 0x2B: {
      const uint32_t bank = a == 0xE256 ? 0 : classic_array_bank(m);
      const uint32_t at = (a + 2u * b) & 0xFFFF;
      return static_cast<uint16_t>(bank_byte(m, bank, at) | bank_byte(m, bank, at + 1) << 8);
    }
    default: return bank_byte(m, classic_array_bank(m), a + b);  // 0x2C
  }
}

}  // namespace

Result<uint16_t> classic_decode_operand(StatementDialectState& s, uint16_t& position) {
  const uint8_t* code = s.code;
  const uint8_t b = code[position];
  if (b >= 0x30 && b <= 0x3F) {
    ++position;
    return static_cast<uint16_t>(b - 0x30);
  }
  uint16_t p = static_cast<uint16_t>(position + 1);
  uint16_t v = 0;
  switch (b) {
    case 0x07: v = digit(code[p++]); break;
    case 0x08:
      v = static_cast<uint16_t>(digit(code[p]) << 6 | digit(code[static_cast<uint16_t>(p + 1)]));
      p = static_cast<uint16_t>(p + 2);
      break;
    case 0x09:
      v = static_cast<uint16_t>((digit(code[p]) & 15) << 12 |
                                digit(code[static_cast<uint16_t>(p + 1)]) << 6 |
                                digit(code[static_cast<uint16_t>(p + 2)]));
      p = static_cast<uint16_t>(p + 3);
      break;
    default: return Error::BadImmediate;
  }
  position = p;
  return v;
}

Result<uint16_t> classic_eval_expression(StatementDialectState& s, uint16_t& position) {
  // The walker's commonest work: the code, the variables and the position
  // are kept in locals, and the position is handed back on every way out.
  const uint8_t* code = s.code;
  const uint8_t* vars = s.memory->bytes + 0xE220;
  uint16_t stack[kClassicExpressionStack];
  uint32_t depth = 0;
  uint16_t p = position;
  const auto done = [&](Result<uint16_t> r) {
    position = p;
    return r;
  };
  // Bytes read so far: each token moves a few bytes on the 64 KiB ring, so
  // the count adds their differences.
  uint32_t used = 0;
  for (uint16_t last = p; used < kClassicScanLimit;
       used += static_cast<uint16_t>(p - last), last = p) {
    const uint8_t b = code[p];
    if (b >= 0x40 && b <= 0x5A) {
      if (depth >= kClassicExpressionStack) return done(Error::StackOverflow);
      const uint32_t at = 2u * (b - 0x40u);
      stack[depth++] = static_cast<uint16_t>(vars[at] | vars[at + 1] << 8);
      ++p;
    } else if (b >= 0x30 && b <= 0x3F) {
      if (depth >= kClassicExpressionStack) return done(Error::StackOverflow);
      stack[depth++] = static_cast<uint16_t>(b - 0x30);
      ++p;
    } else if (b >= 0x20 && b <= 0x2C) {
      if (depth < 2) return done(Error::StackUnderflow);
      ++p;
      const uint16_t r = apply(b, stack[depth - 2], stack[depth - 1], *s.memory);
      stack[--depth - 1] = r;
    } else if (b == 0x00 || b == 0x03) {
      if (b == 0x03) ++p;
      return done(depth ? stack[depth - 1] : uint16_t{0});
    } else if (b >= 0x07 && b <= 0x09) {
      const Result<uint16_t> v = classic_decode_operand(s, p);
      if (!v.ok()) return done(v.error);
      if (depth >= kClassicExpressionStack) return done(Error::StackOverflow);
      stack[depth++] = v.value;
    } else if (b == 0x2D || b == 0x2F) {
      ++p;
      const Result<uint16_t> n = classic_decode_operand(s, p);
      if (!n.ok()) return done(n.error);
      uint16_t v = 0;
      if (b == 0x2D) {
        v = flag_of(*s.memory, n.value);
      } else if (n.value != 0) {
        s.random = s.random * 1664525u + 1013904223u;
        v = static_cast<uint16_t>((s.random >> 16) % n.value);
      }
      if (depth >= kClassicExpressionStack) return done(Error::StackOverflow);
      stack[depth++] = v;
    } else if (b == 0x2E) {
      if (depth < 1) return done(Error::StackUnderflow);
      ++p;
      stack[depth - 1] = flag_of(*s.memory, stack[depth - 1]);
    } else {
      break;
    }
  }
  // A byte that is no token, or no end within the scan limit.
  s.error_position = p;
  s.bad_expression = code[p];
  return done(Error::BadExpressionOp);
}

void classic_mes_skip_block(const StatementDialectState& s, uint16_t& position) {
  // The next 0x01, at most once round the code copy.
  if (s.code[position] != 0x01) {
    const void* ahead = std::memchr(s.code + position, 0x01, kClassicBankBytes - position);
    const void* behind = ahead ? nullptr : std::memchr(s.code, 0x01, position);
    const void* found = ahead ? ahead : behind;
    if (!found) return;
    position = static_cast<uint16_t>(static_cast<const uint8_t*>(found) - s.code);
  }
  uint32_t open = 0;
  for (uint32_t i = 0; i < kClassicScanLimit; ++i) {
    const uint8_t b = s.code[position++];
    if (b == 0x01) {
      ++open;
    } else if (b == 0x00 && --open == 0) {
      return;
    }
  }
}

Result<OperandList> classic_decode_operands(StatementDialectState& s, uint16_t& position) {
  OperandList out;
  for (;;) {
    const uint8_t b = s.code[position];
    const uint32_t k = out.count;
    if (b == 0x01) {
      out.values[k] = position;
      out.types[k] = ClassicOperandType::Block;
      classic_mes_skip_block(s, position);
    } else if (b == 0x06) {
      out.values[k] = position;
      out.types[k] = ClassicOperandType::String;
      uint32_t n = 1;
      while (n <= kClassicStringMax && s.code[static_cast<uint16_t>(position + n)] != 0x06) ++n;
      position = static_cast<uint16_t>(position + n + 1);
    } else if ((b >= 0x07 && b <= 0x09) || (b >= 0x20 && b <= 0x5A)) {
      KZ3_TRY_TAKE(v, classic_eval_expression(s, position));
      out.values[k] = v;
      out.types[k] = ClassicOperandType::Number;
    } else {
      break;
    }
    // The list ends at any byte but a separator, and after 16 operands
    // before one.
    if (++out.count == kClassicMaxOperands || s.code[position] != 0x02) break;
    ++position;
  }
  return out;
}

}  // namespace kz3
