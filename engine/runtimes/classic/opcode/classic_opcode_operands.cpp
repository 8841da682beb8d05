// runtimes/classic/opcode/classic_opcode_operands.cpp: the opcode-loop dialect's
// operands: postfix expressions over 32-bit values with their random
// numbers, variable references into the small (16 KiB) and large (64 KiB)
// memories with their index expressions, and argument lists.
//
// Index expressions may start further references of their own: they nest at
// most kOpcodeIndexNestLimit deep, and one top-level expression reads at
// most kClassicScanLimit tokens in all, so no script makes an operand
// recurse or spin without end.
#include "core/byte_order.h"
#include "runtimes/classic/opcode/classic_opcode.h"

namespace kz3 {
namespace opcode_operands {
namespace {

constexpr uint32_t kSmallMask = 0x3FFF;
constexpr uint32_t kExprTokens = 256;
constexpr uint32_t kExprStack = 64;
constexpr uint32_t kArgStringScan = 256;

// What one top-level evaluation has left: its index nesting and tokens.
struct EvalBudget {
  uint32_t depth = 0;
  uint32_t tokens = kClassicScanLimit;
};

constexpr auto next = classic_opcode_next;
constexpr auto next16 = classic_opcode_next16;

uint16_t small_word(const OpcodeLoopState& s, uint32_t at) {
  return static_cast<uint16_t>(s.small[at & kSmallMask] | s.small[(at + 1) & kSmallMask] << 8);
}

// Kind k of the reference byte: its base, its width and how far an index
// steps (0: no index).
struct VarKind {
  uint16_t base;
  uint8_t width;
  uint8_t shift;
  uint8_t indexed;
  uint8_t pointer;
};
constexpr VarKind kVarKinds[14] = {
    {0x0000, 1, 0, 1, 0}, {0x1000, 2, 1, 1, 0}, {0x1800, 4, 2, 1, 0}, {0x1A00, 1, 0, 1, 1},
    {0x1A00, 2, 1, 1, 1}, {0x1A00, 4, 2, 1, 1}, {0x0000, 1, 0, 0, 0}, {0x1000, 2, 0, 0, 0},
    {0x1800, 4, 0, 0, 0}, {0x1A10, 1, 0, 0, 0}, {0x1B88, 2, 0, 0, 0}, {0x1A00, 2, 0, 0, 0},
    {0x1000, 2, 0, 0, 0}, {0x1B20, 2, 0, 0, 0},
};

uint32_t eval(OpcodeLoopState& s, uint16_t& pc, EvalBudget& b);

// A reference at `pc`; `index(pc)` evaluates an index expression where the
// kind has one. Inlined into the expression loop, which it re-enters for an
// index.
template <class Index>
[[gnu::always_inline]] inline OpcodeVarRef var_reference(OpcodeLoopState& s, uint16_t& pc,
                                                          Index&& index) {
  const uint8_t v = next(s, pc);
  const uint16_t o = next16(s, pc);
  const VarKind& k = kVarKinds[v >= 0x05 && v <= 0x12 ? v - 0x05 : 0];
  uint16_t address = static_cast<uint16_t>(k.base + o);
  if (k.pointer) address = small_word(s, address);
  if (k.indexed) address = static_cast<uint16_t>(address + (index(pc) << k.shift));
  return {address, k.pointer, k.width};
}

// An index one level deeper, within the budget's nesting.
inline uint32_t nested_index(OpcodeLoopState& s, uint16_t& pc, EvalBudget& b) {
  if (b.depth >= kOpcodeIndexNestLimit) return 0;
  ++b.depth;
  const uint32_t index = eval(s, pc, b);
  --b.depth;
  return index;
}

uint32_t immediate(const OpcodeLoopState& s, uint16_t& pc, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v |= uint32_t{next(s, pc)} << (8 * i);
  return v;
}

uint32_t apply(uint8_t op, uint32_t a, uint32_t b) {
  switch (op & 0x0F) {
    case 0x0: return a * b;
    case 0x1: return b == 0 ? a : a / b;
    case 0x2: return b == 0 ? 0 : a % b;
    case 0x3: return a + b < a ? 0xFFFFFFFFu : a + b;
    case 0x4: return b > a ? 0 : a - b;
    case 0x5: return a & b;
    case 0x6: return a | b;
    case 0x7: return a;
    case 0x8: return a == b;
    case 0x9: return a != b;
    case 0xA: return a < b;
    case 0xB: return a <= b;
    case 0xC: return a > b;
    case 0xD: return a >= b;
    case 0xE: return a != 0 && b != 0;
    case 0xF: return a != 0 || b != 0;
  }
  return 0;
}

// The position and the token budget stay in locals, so that they live in
// registers; a nested index gets copies and hands the budget back.
uint32_t eval(OpcodeLoopState& s, uint16_t& pc_out, EvalBudget& b) {
  uint16_t pc = pc_out;
  if (s.code[pc] == 0x00) {
    pc_out = static_cast<uint16_t>(pc + 1);
    return 1;
  }
  uint32_t stack[kExprStack];
  uint32_t n = 0;
  uint32_t tokens = b.tokens;
  const auto index = [&](uint16_t& at) {
    b.tokens = tokens;
    uint16_t q = at;
    const uint32_t i = nested_index(s, q, b);
    at = q;
    tokens = b.tokens;
    return i;
  };
  for (uint32_t t = 0; t < kExprTokens && tokens != 0; ++t) {
    --tokens;
    const uint8_t token = s.code[pc];
    if (token == 0x00) {
      pc = static_cast<uint16_t>(pc + 1);
      break;
    }
    if (token >= 0x01 && token <= 0x04) {
      if (n == kExprStack) continue;  // met again until the budget is spent
      pc = static_cast<uint16_t>(pc + 1);
      stack[n++] = immediate(s, pc, token);
    } else if (token >= 0x20 && token <= 0x2F) {
      pc = static_cast<uint16_t>(pc + 1);
      if (n < 2) continue;
      stack[n - 2] = apply(token, stack[n - 2], stack[n - 1]);
      --n;
    } else if (token == 0x32) {
      if (n == kExprStack) continue;
      pc = static_cast<uint16_t>(pc + 1);
      const uint16_t lo = next16(s, pc);
      const uint16_t hi = next16(s, pc);
      s.random_seed = s.random_seed * 1664525u + 1013904223u;
      const uint32_t span = hi > lo ? uint32_t{hi} - lo : 0;
      stack[n++] = ((s.random_seed >> 16) % (span + 1)) + lo;
    } else {
      const OpcodeVarRef r = var_reference(s, pc, index);
      const uint32_t v = classic_read_var(s, r);
      if (n < kExprStack) stack[n++] = v;
    }
  }
  b.tokens = tokens;
  pc_out = pc;
  return n ? stack[n - 1] : 0;
}

}  // namespace
}  // namespace opcode_operands

uint32_t classic_eval_expr(OpcodeLoopState& s, uint16_t& pc) {
  opcode_operands::EvalBudget b;
  return opcode_operands::eval(s, pc, b);
}

OpcodeVarRef classic_eval_var_address(OpcodeLoopState& s, uint16_t& pc) {
  opcode_operands::EvalBudget b;
  return opcode_operands::var_reference(
      s, pc, [&](uint16_t& at) { return opcode_operands::nested_index(s, at, b); });
}

uint32_t classic_read_var(const OpcodeLoopState& s, const OpcodeVarRef& r) {
  const uint8_t* mem = r.large ? s.large : s.small;
  const uint32_t mask = r.large ? 0xFFFFu : opcode_operands::kSmallMask;
  const uint32_t at = r.address & mask;
  if (at + r.width <= mask + 1) {  // the common case: no wrap inside the value
    switch (r.width) {
      case 1: return mem[at];
      case 2: return load_le16(mem + at);
      default: return load_le32(mem + at);
    }
  }
  uint32_t v = 0;
  for (uint32_t i = 0; i < r.width; ++i) v |= uint32_t{mem[(at + i) & mask]} << (8 * i);
  return v;
}

void classic_write_var(OpcodeLoopState& s, const OpcodeVarRef& r, uint32_t value) {
  uint8_t* mem = r.large ? s.large : s.small;
  const uint32_t mask = r.large ? 0xFFFFu : opcode_operands::kSmallMask;
  const uint32_t at = r.address & mask;
  if (at + r.width <= mask + 1) {
    switch (r.width) {
      case 1: mem[at] = static_cast<uint8_t>(value); return;
      case 2: store_le16(mem + at, static_cast<uint16_t>(value)); return;
      default: store_le32(mem + at, value); return;
    }
  }
  for (uint32_t i = 0; i < r.width; ++i) mem[(at + i) & mask] = static_cast<uint8_t>(value >> (8 * i));
}

OpcodeArgList classic_eval_arg_list(OpcodeLoopState& s, uint16_t& pc) {
  OpcodeArgList a;
  while (a.count < kOpcodeArgMax) {
    const uint8_t b = s.code[pc];
    const uint32_t i = a.count;
    if (b == 0x00) {
      pc = static_cast<uint16_t>(pc + 1);
      break;
    }
    if (b == 0x0F) {
      pc = static_cast<uint16_t>(pc + 1);
      a.values[i] = opcode_operands::small_word(s, 0x1B88u + opcode_operands::next16(s, pc));
      if (s.code[pc] == 0x00) pc = static_cast<uint16_t>(pc + 1);
    } else if (b == 0x11) {
      pc = static_cast<uint16_t>(pc + 1);
      a.positions[i] = pc;
      a.strings[i] = 1;
      uint32_t k = 0;
      while (k < opcode_operands::kArgStringScan && s.code[static_cast<uint16_t>(pc + k)] != 0x00) ++k;
      // Past the end byte, or past the bytes examined when there was none.
      pc = static_cast<uint16_t>(pc + k + (k < opcode_operands::kArgStringScan ? 1 : 0));
    } else {
      a.values[i] = classic_eval_expr(s, pc);
    }
    ++a.count;
  }
  return a;
}

}  // namespace kz3
