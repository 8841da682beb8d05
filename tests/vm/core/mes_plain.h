// mes_plain.h: a plain checked stack machine of the native runtime's MES
// expression bytes, written straight from their table: one switch over the
// byte, every read checked. The tests and the fuzz target compare
// mes_eval_expr with it; the benchmark measures it beside mes_eval_expr.
#pragma once

#include <cstdint>

#include "vm/mes_helpers.h"

namespace kz3::test {

struct MesPlain {
  MesExprState& s;
  MesCodeReader& r;

  bool word(uint64_t at, uint16_t* v) const {
    if (s.memory == nullptr || at + 2 > s.memory_size) return false;
    *v = static_cast<uint16_t>(s.memory[at] | s.memory[at + 1] << 8);
    return true;
  }
  bool flag(uint32_t n, uint16_t* v) const {
    const uint64_t at = 32 + n / 2;
    if (s.memory == nullptr || at >= s.memory_size) return false;
    *v = (n & 1) ? s.memory[at] >> 4 : s.memory[at] & 0x0F;
    return true;
  }
  // An inline constant: 0x30-0x3F, or 7, 8, 9 and their bytes.
  Error constant(uint8_t b, uint16_t* v) const {
    if (b >= 0x30 && b <= 0x3F) {
      *v = b - 0x30;
      return Error::None;
    }
    if (b < 7 || b > 9) return Error::InvalidConstant;
    uint32_t value = 0;
    for (int i = 0; i < b - 6; ++i) {
      if (r.position >= r.length) return Error::EndOfCode;
      value = value << 6 | r.code[r.position++] >> 2;
    }
    *v = static_cast<uint16_t>(value);
    return Error::None;
  }
  // The constant that follows an operator.
  Error inline_constant(uint16_t* v) const {
    if (r.position >= r.length) return Error::EndOfCode;
    const uint8_t b = r.code[r.position++];
    return constant(b, v);
  }
  Error push(uint16_t v) const {
    if (s.stack_count >= kMesStackSize) return Error::StackOverflow;
    s.stack[s.stack_count++] = v;
    return Error::None;
  }
  Error pop(uint16_t* v) const {
    if (s.stack_count > kMesStackSize) return Error::StackOverflow;
    if (s.stack_count == 0) return Error::StackUnderflow;
    *v = s.stack[--s.stack_count];
    return Error::None;
  }

  Result<uint16_t> eval() const {
    if (s.stack_count > kMesStackSize) return Error::StackOverflow;
    bool marked = false;
    uint64_t mark = 0;
    for (;;) {
      if (r.code == nullptr || r.position >= r.length) return Error::EndOfCode;
      const uint8_t b = r.code[r.position++];
      uint16_t x = 0, y = 0, v = 0;
      switch (b) {
        case 0x03:
          KZ3_TRY(pop(&v));
          return v;
        case 0x07: case 0x08: case 0x09:
          KZ3_TRY(constant(b, &v));
          KZ3_TRY(push(v));
          break;
        case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25:
        case 0x26: case 0x27: case 0x28: case 0x29: case 0x2A:
          if (s.stack_count > kMesStackSize) return Error::StackOverflow;
          if (s.stack_count < 2) return Error::StackUnderflow;
          KZ3_TRY(pop(&y));
          KZ3_TRY(pop(&x));
          switch (b) {
            case 0x20: v = static_cast<uint16_t>(x + y); break;
            case 0x21: v = x < y ? 0 : static_cast<uint16_t>(x - y); break;
            case 0x22: v = static_cast<uint16_t>(uint32_t{x} * y); break;
            case 0x23:
              if (y == 0) return Error::DivisionByZero;
              v = x / y;
              break;
            case 0x24:
              if (y == 0) return Error::DivisionByZero;
              v = x % y;
              break;
            case 0x25: v = x | y; break;
            case 0x26: v = x & y; break;
            case 0x27: v = x == y; break;
            case 0x28: v = x != y; break;
            case 0x29: v = x > y; break;
            default: v = x < y; break;
          }
          KZ3_TRY(push(v));
          break;
        case 0x2B: case 0x2C: {
          if (s.stack_count < 2) return Error::StackUnderflow;
          const bool array = marked && s.stack_count > mark;
          KZ3_TRY(pop(&y));  // the index
          KZ3_TRY(pop(&x));  // the value below it
          if (b == 0x2C) {
            const uint64_t at = 2334 + uint64_t{x} + y;
            if (s.memory == nullptr || at >= s.memory_size) return Error::MemoryAccessOutOfBounds;
            v = s.memory[at];
          } else if (array) {
            if (!word(2134 + 2 * uint64_t{y}, &v)) return Error::MemoryAccessOutOfBounds;
          } else {
            uint16_t origin = 0;
            if (!word(2134, &origin)) return Error::MemoryAccessOutOfBounds;
            const uint16_t index = static_cast<uint16_t>(y - (origin >> 1));
            if (!word(2334 + uint64_t{x} + 2 * uint64_t{index}, &v))
              return Error::MemoryAccessOutOfBounds;
          }
          if (b == 0x2B) marked = false;
          KZ3_TRY(push(v));
          break;
        }
        case 0x2D: {
          uint16_t k = 0;
          KZ3_TRY(inline_constant(&k));
          if (!flag(k, &v)) return Error::MemoryAccessOutOfBounds;
          KZ3_TRY(push(v));
          break;
        }
        case 0x2E:
          KZ3_TRY(pop(&x));
          if (!flag(x, &v)) return Error::MemoryAccessOutOfBounds;
          KZ3_TRY(push(v));
          break;
        case 0x2F: {
          uint16_t k = 0;
          KZ3_TRY(inline_constant(&k));
          s.random_seed = static_cast<uint16_t>(s.random_seed * 5 + 1);
          if (k == 0) return Error::DivisionByZero;
          KZ3_TRY(push(s.random_seed % k));
          break;
        }
        default:
          if (b >= 0x30 && b <= 0x3F) {
            KZ3_TRY(push(b - 0x30));
          } else if (b >= 0x40 && b <= 0x5A) {
            if (!word(1952 + 2 * uint64_t{b}, &v)) return Error::MemoryAccessOutOfBounds;
            if (s.stack_count >= kMesStackSize) return Error::StackOverflow;
            if (b == 0x40) {
              marked = true;
              mark = s.stack_count;
            }
            KZ3_TRY(push(v));
          }
          break;  // any other byte is passed over
      }
      // The 0x40 marker holds while the stack is deeper than at its push.
      if (marked && s.stack_count <= mark) marked = false;
    }
  }
};

inline Result<uint16_t> mes_plain_eval(MesExprState& s, MesCodeReader& r) {
  return MesPlain{s, r}.eval();
}

}  // namespace kz3::test
