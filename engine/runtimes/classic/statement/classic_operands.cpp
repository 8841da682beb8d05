// runtimes/classic/statement/classic_operands.cpp: the statement dialect's operand
// encodings: numbers of six-bit digit bytes, postfix expressions over a
// stack of 64 words, operand lists and the skipping of blocks. Positions
// wrap within the 64 KiB code copy, and no scan reads more than
// kClassicScanLimit bytes, so crafted code always ends.
#include "runtimes/classic/statement/classic_statement.h"

#include <cstring>

#include "runtimes/classic/statement/classic_expression_private.h"

namespace kz3 {

using classic_expression::digit;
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
  return classic_eval_inline(s, position);
}

uint32_t classic_mes_skip_block(const StatementDialectState& s, uint16_t& position) {
  // The next 0x01, at most once round the code copy.
  uint32_t read = 0;
  if (s.code[position] != 0x01) {
    const void* ahead = std::memchr(s.code + position, 0x01, kClassicBankBytes - position);
    const void* behind = ahead ? nullptr : std::memchr(s.code, 0x01, position);
    const void* found = ahead ? ahead : behind;
    if (!found) return kClassicBankBytes;
    const uint16_t at = static_cast<uint16_t>(static_cast<const uint8_t*>(found) - s.code);
    read = static_cast<uint16_t>(at - position);
    position = at;
  }
  uint32_t open = 0;
  for (uint32_t i = 0; i < kClassicScanLimit; ++i) {
    const uint8_t b = s.code[position++];
    if (b == 0x01) {
      ++open;
    } else if (b == 0x00 && --open == 0) {
      return read + i + 1;
    }
  }
  return read + kClassicScanLimit;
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
