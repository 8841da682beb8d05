// vm/mes_helpers.cpp: the native assembly runtime's expression evaluator,
// parameter-list reader and block skipper. Every read of the code and of
// the script memory is checked; the evaluator keeps its position and stack
// depth in locals and writes them back on every way out.
#include "vm/mes_helpers.h"

#include <array>

#include "core/byte_order.h"

namespace kz3 {
namespace {

// No 0x40 marker: no stack depth is above it.
constexpr uint64_t kNoMarker = ~uint64_t{0};

// The u16 at `at` of the script memory.
inline bool mes_word(const MesExprState& s, uint64_t at, uint16_t* v) {
  if (s.memory == nullptr || at >= s.memory_size || s.memory_size - at < 2) return false;
  *v = load_le16(s.memory + at);
  return true;
}

inline bool mes_byte(const MesExprState& s, uint64_t at, uint8_t* v) {
  if (s.memory == nullptr || at >= s.memory_size) return false;
  *v = s.memory[at];
  return true;
}

// Flag n: the low nibble of byte 32 + n/2 for even n, its high nibble for
// odd n.
inline bool mes_flag(const MesExprState& s, uint32_t n, uint16_t* v) {
  uint8_t b = 0;
  if (!mes_byte(s, kMesFlagBytes + n / 2, &b)) return false;
  *v = (n & 1) ? static_cast<uint16_t>(b >> 4) : static_cast<uint16_t>(b & 0x0F);
  return true;
}

// A constant whose first byte `b` has been read: 0x30-0x3F, or 7, 8, 9 with
// one, two or three bytes of which the upper six bits count.
inline Error mes_constant(uint8_t b, const uint8_t* code, uint64_t length, uint64_t& pos,
                          uint16_t* v) {
  if (b >= 0x30 && b <= 0x3F) {
    *v = static_cast<uint16_t>(b - 0x30);
    return Error::None;
  }
  if (b < 0x07 || b > 0x09) return Error::InvalidConstant;
  const unsigned n = b - 0x06u;
  if (length - pos < n) return Error::EndOfCode;
  uint32_t value = 0;
  for (unsigned i = 0; i < n; ++i) value = value << 6 | code[pos + i] >> 2;
  pos += n;
  *v = static_cast<uint16_t>(value);
  return Error::None;
}

// The inline constant that follows an operator (0x2D, 0x2F).
inline Error mes_inline_constant(const uint8_t* code, uint64_t length, uint64_t& pos,
                                 uint16_t* v) {
  if (pos >= length) return Error::EndOfCode;
  const uint8_t b = code[pos++];
  return mes_constant(b, code, length, pos, v);
}

}  // namespace

// The top of the stack lives in `top` (stack[n - 1] in memory is stale while
// n > 0): a push stores the old top, a binary operator reads one value from
// memory. Every way out writes the top, the depth and the position back.
// Each byte's handler jumps to the next byte's itself, through one table
// of the bytes; bytes without a handler are skipped.
Result<uint16_t> mes_eval_expr(MesExprState& s, MesCodeReader& r) {
#define KZ3_MES_ROW16(l) &&l, &&l, &&l, &&l, &&l, &&l, &&l, &&l, &&l, &&l, &&l, &&l, &&l, &&l, &&l, &&l
  static const void* const kJump[256] = {
      // 0x00-0x0F: 0x03 ends, 0x07-0x09 start constants.
      &&skip, &&skip, &&skip, &&end, &&skip, &&skip, &&skip, &&constant, &&constant,
      &&constant, &&skip, &&skip, &&skip, &&skip, &&skip, &&skip,
      KZ3_MES_ROW16(skip),
      // 0x20-0x2F: the operators.
      &&add, &&sub, &&mul, &&div, &&rem, &&bit_or, &&bit_and, &&eq, &&ne, &&gt, &&lt,
      &&word_read, &&byte_read, &&flag_const, &&flag_top, &&random,
      KZ3_MES_ROW16(digit),
      // 0x40 the marker, 0x41-0x5A the variables.
      &&marker_push, &&variable, &&variable, &&variable, &&variable, &&variable, &&variable,
      &&variable, &&variable, &&variable, &&variable, &&variable, &&variable, &&variable,
      &&variable, &&variable,
      &&variable, &&variable, &&variable, &&variable, &&variable, &&variable, &&variable,
      &&variable, &&variable, &&variable, &&variable, &&skip, &&skip, &&skip, &&skip, &&skip,
      KZ3_MES_ROW16(skip), KZ3_MES_ROW16(skip), KZ3_MES_ROW16(skip), KZ3_MES_ROW16(skip),
      KZ3_MES_ROW16(skip), KZ3_MES_ROW16(skip), KZ3_MES_ROW16(skip), KZ3_MES_ROW16(skip),
      KZ3_MES_ROW16(skip), KZ3_MES_ROW16(skip)};
#undef KZ3_MES_ROW16
  const uint8_t* const code = r.code;
  const uint64_t length = code != nullptr ? r.length : 0;
  uint64_t pos = r.position;
  uint16_t* const stack = s.stack;
  uint64_t n = s.stack_count;
  uint64_t marker = kNoMarker;
  Error e = Error::None;
  uint16_t top = 0;
  uint16_t v = 0;  // the value a push takes
  uint8_t b = 0;
  if (n > kMesStackSize) {
    e = Error::StackOverflow;
    goto out;
  }
  if (n != 0) top = stack[n - 1];
#define KZ3_MES_NEXT()          \
  do {                          \
    if (pos >= length) {        \
      e = Error::EndOfCode;     \
      goto out;                 \
    }                           \
    b = code[pos++];            \
    goto* kJump[b];             \
  } while (0)
#define KZ3_MES_BINARY(expr)             \
  {                                      \
    if (n < 2) goto underflow;           \
    const uint16_t x = stack[n - 2];     \
    const uint16_t y = top;              \
    top = static_cast<uint16_t>(expr);   \
    --n;                                 \
    if (n <= marker) marker = kNoMarker; \
    KZ3_MES_NEXT();                      \
  }
  KZ3_MES_NEXT();
skip:
  KZ3_MES_NEXT();
digit:
  v = static_cast<uint16_t>(b - 0x30);
  goto push;
constant:
  if ((e = mes_constant(b, code, length, pos, &v)) != Error::None) goto out;
  goto push;
variable:
  if (!mes_word(s, kMesVariables + 2u * b, &v)) goto memory;
  goto push;
marker_push:
  if (!mes_word(s, kMesVariables + 2u * b, &v)) goto memory;
  if (n == kMesStackSize) goto overflow;
  marker = n;
  goto push;
flag_const: {
  uint16_t k = 0;
  if ((e = mes_inline_constant(code, length, pos, &k)) != Error::None) goto out;
  if (!mes_flag(s, k, &v)) goto memory;
  goto push;
}
flag_top:
  if (n == 0) goto underflow;
  if (!mes_flag(s, top, &top)) goto memory;
  KZ3_MES_NEXT();
random: {
  uint16_t k = 0;
  if ((e = mes_inline_constant(code, length, pos, &k)) != Error::None) goto out;
  s.random_seed = static_cast<uint16_t>(s.random_seed * 5u + 1u);
  if (k == 0) {
    e = Error::DivisionByZero;
    goto out;
  }
  v = static_cast<uint16_t>(s.random_seed % k);
  goto push;
}
end:
  if (n == 0) goto underflow;
  --n;
  r.position = pos;
  s.stack_count = n;
  return top;
word_read:
byte_read: {
  if (n < 2) goto underflow;
  const uint16_t i = top, base = stack[n - 2];
  uint16_t value = 0;
  if (b == 0x2C) {
    uint8_t byte = 0;
    if (!mes_byte(s, kMesIndexedBase + base + i, &byte)) goto memory;
    value = byte;
  } else if (n > marker) {
    if (!mes_word(s, kMesWordArray + 2u * i, &value)) goto memory;
  } else {
    uint16_t origin = 0;
    if (!mes_word(s, kMesWordArray, &origin)) goto memory;
    const uint16_t index = static_cast<uint16_t>(i - (origin >> 1));
    if (!mes_word(s, kMesIndexedBase + base + 2u * index, &value)) goto memory;
  }
  if (b == 0x2B) marker = kNoMarker;
  top = value;
  --n;
  if (n <= marker) marker = kNoMarker;
  KZ3_MES_NEXT();
}
add: KZ3_MES_BINARY(x + y)
sub: KZ3_MES_BINARY(x < y ? 0 : x - y)
mul: KZ3_MES_BINARY(uint32_t{x} * y)
div:
  if (n >= 2 && top == 0) goto by_zero;
  KZ3_MES_BINARY(x / y)
rem:
  if (n >= 2 && top == 0) goto by_zero;
  KZ3_MES_BINARY(x % y)
bit_or: KZ3_MES_BINARY(x | y)
bit_and: KZ3_MES_BINARY(x & y)
eq: KZ3_MES_BINARY(x == y)
ne: KZ3_MES_BINARY(x != y)
gt: KZ3_MES_BINARY(x > y)
lt: KZ3_MES_BINARY(x < y)
push:
  if (n == kMesStackSize) goto overflow;
  if (n != 0) stack[n - 1] = top;
  top = v;
  ++n;
  KZ3_MES_NEXT();
#undef KZ3_MES_BINARY
#undef KZ3_MES_NEXT
by_zero:
  e = Error::DivisionByZero;
  goto out;
overflow:
  e = Error::StackOverflow;
  goto out;
underflow:
  e = Error::StackUnderflow;
  goto out;
memory:
  e = Error::MemoryAccessOutOfBounds;
out:
  if (n != 0 && n <= kMesStackSize) stack[n - 1] = top;
  r.position = pos;
  s.stack_count = n;
  return e;
}

namespace {

Error read_list(MesExprState& s, MesParamList& out) {
  MesCodeReader& r = s.reader;
  const uint64_t length = r.code != nullptr ? r.length : 0;
  for (;;) {
    if (r.position >= length) return Error::EndOfCode;
    const uint8_t b = r.code[r.position];
    MesParam p;
    p.value = r.position;
    if (b == 1) {
      p.kind = MesParamKind::Block;
      KZ3_TRY(mes_skip_block(r));
    } else if (b == 6) {
      p.kind = MesParamKind::String;
      uint64_t at = r.position + 1;
      while (at < length && r.code[at] != 6) ++at;
      if (at >= length) return Error::EndOfCode;
      r.position = at + 1;
    } else if (b == 2) {
      p.kind = MesParamKind::Empty;
      p.value = 0;
    } else if ((b >= 0x07 && b <= 0x09) || (b >= 0x20 && b <= 0x5A)) {
      p.kind = MesParamKind::Number;
      KZ3_TRY_READ(v, mes_eval_expr(s, r));
      p.value = v;
    } else {
      return Error::None;
    }
    out.entries[out.count++] = p;
    if (r.position >= length) return Error::EndOfCode;
    if (r.code[r.position] != 2) return Error::None;
    ++r.position;
    if (out.count >= kMesParamCount) return Error::None;
  }
}

}  // namespace

Error mes_read_params(MesExprState& s, MesParamList& out) {
  out = MesParamList{};
  const Error e = read_list(s, out);
  s.last_params = out;
  return e;
}

Error mes_skip_block(MesCodeReader& r) {
  const uint8_t* const code = r.code;
  const uint64_t length = code != nullptr ? r.length : 0;
  uint64_t pos = r.position;
  Error e = Error::EndOfCode;
  for (;;) {
    if (pos >= length) goto out;
    if (code[pos++] == 1) break;
  }
  for (uint32_t depth = 1;;) {
    if (pos >= length) goto out;
    const uint8_t b = code[pos++];
    if (b == 0) {
      if (--depth == 0) {
        e = Error::None;
        goto out;
      }
    } else if (b == 1) {
      if (depth == kMesBlockDepthMax) {
        e = Error::BlockNestingOverflow;
        goto out;
      }
      ++depth;
    } else if (b == 4 && pos < length && (code[pos] == 0x29 || code[pos] == 0x2A)) {
      // A jump or call: its opcode and u32 operand are never 0 or 1.
      if (length - pos < 5) goto out;
      pos += 5;
    }
  }
out:
  r.position = pos;
  return e;
}

}  // namespace kz3
