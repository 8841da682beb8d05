// The opcode-loop dialect's operands: postfix expressions with their
// operators, stack and token limits and random numbers; variable references
// of the fourteen kinds with their index expressions and wrapping; argument
// lists; and the nesting and scan limits that keep script data from
// recursing or spinning without end.
#include "opcode_support.h"

namespace kz3::testing {
namespace {

struct Eval {
  uint32_t value;
  uint16_t end;
};
Eval eval_at(OpcodeRig& r, const Bytes& code, uint16_t at = 0x200) {
  for (size_t i = 0; i < code.size(); ++i) r.state->code[static_cast<uint16_t>(at + i)] = code[i];
  uint16_t pc = at;
  const uint32_t v = classic_eval_expr(*r.state, pc);
  return {v, static_cast<uint16_t>(pc - at)};
}

Bytes imm32(uint32_t v) {
  return {0x04, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

TEST(OpcodeExpression, ImmediatesAndEnds) {
  struct Case {
    const char* what;
    Bytes code;
    uint32_t value;
    uint16_t length;
  };
  const Case cases[] = {
      {"empty", {0x00, 0x05}, 1, 1},
      {"immediate 0", {0x01, 0x00, 0x00}, 0, 3},
      {"two bytes", {0x02, 0x34, 0x12, 0x00}, 0x1234, 4},
      {"three bytes", {0x03, 0x56, 0x34, 0x12, 0x00}, 0x123456, 5},
      {"four bytes", {0x04, 0x78, 0x56, 0x34, 0x12, 0x00}, 0x12345678, 6},
      {"top of two", {0x01, 0x07, 0x01, 0x09, 0x00}, 9, 5},
      {"operator on one value does nothing", {0x01, 0x07, 0x20, 0x00}, 7, 4},
      {"operator alone", {0x21, 0x00}, 0, 2},
  };
  for (const Case& c : cases) {
    OpcodeRig r;
    const Eval e = eval_at(r, c.code);
    EXPECT_EQ(e.value, c.value) << c.what;
    EXPECT_EQ(e.end, c.length) << c.what;
  }
}

TEST(OpcodeExpression, Operators) {
  struct Case {
    uint8_t op;
    uint32_t a, b, result;
  };
  const Case cases[] = {
      {0x20, 6, 7, 42},           {0x20, 0x10000, 0x10000, 0},  // wraps
      {0x21, 7, 2, 3},            {0x21, 7, 0, 7},
      {0x22, 7, 3, 1},            {0x22, 7, 0, 0},
      {0x23, 2, 3, 5},            {0x23, 0xFFFFFFF0, 0x20, 0xFFFFFFFF},
      {0x24, 5, 2, 3},            {0x24, 2, 5, 0},
      {0x25, 0xC, 0xA, 0x8},      {0x26, 0xC, 0xA, 0xE},
      {0x27, 4, 9, 4},            {0x28, 3, 3, 1},
      {0x28, 3, 4, 0},            {0x29, 3, 4, 1},
      {0x2A, 3, 4, 1},            {0x2A, 4, 4, 0},
      {0x2B, 4, 4, 1},            {0x2C, 5, 4, 1},
      {0x2C, 4, 4, 0},            {0x2D, 4, 4, 1},
      {0x2E, 2, 0, 0},            {0x2E, 2, 3, 1},
      {0x2F, 0, 0, 0},            {0x2F, 0, 3, 1},
  };
  for (const Case& c : cases) {
    OpcodeRig r;
    const Eval e = eval_at(r, cat({imm32(c.a), imm32(c.b), {c.op, 0x00}}));
    EXPECT_EQ(e.value, c.result) << std::hex << int(c.op) << " " << c.a << " " << c.b;
    EXPECT_EQ(e.end, 12) << std::hex << int(c.op);
  }
}

TEST(OpcodeExpression, Random) {
  OpcodeRig r;
  // The first draw from the start seed, in 0..99.
  EXPECT_EQ(eval_at(r, {0x32, 0x00, 0x00, 0x63, 0x00, 0x00}).value, 31u);
  EXPECT_EQ(r.state->random_seed, 0x19950630u * 1664525u + 1013904223u);
  // lo above hi: always lo, and the seed still moves.
  for (int i = 0; i < 5; ++i) {
    const uint32_t seed = r.state->random_seed;
    const Eval e = eval_at(r, {0x32, 0x0A, 0x00, 0x05, 0x00, 0x00});
    EXPECT_EQ(e.value, 10u);
    EXPECT_EQ(e.end, 6);
    EXPECT_NE(r.state->random_seed, seed);
  }
  // lo = hi.
  EXPECT_EQ(eval_at(r, {0x32, 0x07, 0x00, 0x07, 0x00, 0x00}).value, 7u);
}

// 64 values fill the stack: a 65th immediate is left where it is and met
// again until the 256 tokens are spent; a variable's value is read and
// dropped.
TEST(OpcodeExpression, StackAndTokenLimits) {
  OpcodeRig r;
  Bytes code;
  for (int i = 1; i <= 64; ++i) code.insert(code.end(), {0x01, static_cast<uint8_t>(i)});
  Bytes with_var = code;
  code.insert(code.end(), {0x01, 0x99, 0x00});
  Eval e = eval_at(r, code);
  EXPECT_EQ(e.value, 64u);
  EXPECT_EQ(e.end, 128) << "the 65th immediate stays unread";

  r.state->small[0x30] = 0x55;
  with_var.insert(with_var.end(), {0x0B, 0x30, 0x00, 0x00});
  e = eval_at(r, with_var);
  EXPECT_EQ(e.value, 64u);
  EXPECT_EQ(e.end, 128 + 4);

  // 300 one-byte tokens: the expression stops after 256 of them.
  Bytes many(300, 0x20);
  e = eval_at(r, many);
  EXPECT_EQ(e.end, 256);
}

// Variable kinds: base, width, memory and index step; every byte address
// wraps on its own.
TEST(OpcodeVariables, Kinds) {
  struct Case {
    uint8_t kind;
    uint16_t offset;
    uint8_t index;
    uint16_t address;
    uint8_t large;
    uint8_t width;
  };
  const Case cases[] = {
      {0x05, 0x0010, 3, 0x0013, 0, 1}, {0x06, 0x0010, 3, 0x1016, 0, 2},
      {0x07, 0x0010, 3, 0x181C, 0, 4}, {0x08, 0x0002, 3, 0x4003, 1, 1},
      {0x09, 0x0002, 3, 0x4006, 1, 2}, {0x0A, 0x0002, 3, 0x400C, 1, 4},
      {0x0B, 0x0010, 0, 0x0010, 0, 1}, {0x0C, 0x0010, 0, 0x1010, 0, 2},
      {0x0D, 0x0010, 0, 0x1810, 0, 4}, {0x0E, 0x0010, 0, 0x1A20, 0, 1},
      {0x0F, 0x0010, 0, 0x1B98, 0, 2}, {0x10, 0x0010, 0, 0x1A10, 0, 2},
      {0x11, 0x0010, 0, 0x1010, 0, 2}, {0x12, 0x0010, 0, 0x1B30, 0, 2},
      {0x40, 0x0010, 3, 0x0013, 0, 1},  // any other byte is kind 0
      {0xFF, 0x0010, 3, 0x0013, 0, 1},
  };
  for (const Case& c : cases) {
    OpcodeRig r;
    r.set_small16(0x1A02, 0x4000);  // the pointer of kinds 3 to 5 at offset 2
    Bytes code = {c.kind};
    put16(code, c.offset);
    const bool indexed = c.kind <= 0x0A || c.kind > 0x12;
    if (indexed) code.insert(code.end(), {0x01, c.index, 0x00});
    code.push_back(0xEE);
    for (size_t i = 0; i < code.size(); ++i) r.state->code[0x300 + i] = code[i];
    uint16_t pc = 0x300;
    const OpcodeVarRef v = classic_eval_var_address(*r.state, pc);
    EXPECT_EQ(v.address, c.address) << std::hex << int(c.kind);
    EXPECT_EQ(v.large, c.large) << std::hex << int(c.kind);
    EXPECT_EQ(v.width, c.width) << std::hex << int(c.kind);
    EXPECT_EQ(r.state->code[pc], 0xEE) << std::hex << int(c.kind);
  }
}

TEST(OpcodeVariables, ReadsAndWritesWrap) {
  OpcodeRig r;
  // Kind 4, pointer 0xFFFF, index 1: the word at large 0x0001 and 0x0002.
  r.set_small16(0x1A00, 0xFFFF);
  r.state->large[0x0001] = 0x34;
  r.state->large[0x0002] = 0x12;
  EXPECT_EQ(eval_at(r, {0x09, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00}).value, 0x1234u);
  // A four-byte value at small 0x3FFE wraps to 0 and 1.
  const OpcodeVarRef top{0x3FFE, 0, 4};
  classic_write_var(*r.state, top, 0xA1B2C3D4);
  EXPECT_EQ(r.state->small[0x3FFE], 0xD4);
  EXPECT_EQ(r.state->small[0x3FFF], 0xC3);
  EXPECT_EQ(r.state->small[0x0000], 0xB2);
  EXPECT_EQ(r.state->small[0x0001], 0xA1);
  EXPECT_EQ(classic_read_var(*r.state, top), 0xA1B2C3D4u);
  // An address above 0x3FFF is taken modulo the small memory.
  const OpcodeVarRef high{0x7005, 0, 1};
  classic_write_var(*r.state, high, 0x1FF);
  EXPECT_EQ(r.state->small[0x3005], 0xFF);
  EXPECT_EQ(classic_read_var(*r.state, high), 0xFFu) << "one byte, zero-extended";
  // The large memory wraps at 0x10000.
  const OpcodeVarRef end{0xFFFF, 1, 2};
  classic_write_var(*r.state, end, 0xBEEF);
  EXPECT_EQ(r.state->large[0xFFFF], 0xEF);
  EXPECT_EQ(r.state->large[0x0000], 0xBE);
}

// Index expressions nest 16 deep; the 17th is not read and indexes with 0,
// so its bytes are read as the enclosing expression's next tokens.
TEST(OpcodeVariables, IndexNestLimit) {
  for (const uint32_t depth : {kOpcodeIndexNestLimit, kOpcodeIndexNestLimit + 1}) {
    OpcodeRig r;
    Bytes code;
    for (uint32_t i = 0; i < depth; ++i) code.insert(code.end(), {0x05, 0x00, 0x00});
    // The innermost index: 1; then every level's end byte.
    code.insert(code.end(), {0x01, 0x01, 0x00});
    for (uint32_t i = 0; i < depth; ++i) code.push_back(0x00);
    const Eval e = eval_at(r, code);
    if (depth == kOpcodeIndexNestLimit) {
      // Every level reads its index: all the end bytes are taken.
      EXPECT_EQ(e.end, code.size());
    } else {
      // The 17th reference reads no index: 01 01 00 ends the 16th index
      // expression as tokens of its own, and one end byte is left over.
      EXPECT_EQ(e.end, code.size() - 1);
    }
  }
}

// References whose index expressions start further references all through
// the code memory end, whatever the code holds.
TEST(OpcodeVariables, RecursionThroughTheWholeCodeMemoryEnds) {
  for (const uint8_t fill : {uint8_t{0x05}, uint8_t{0x08}, uint8_t{0x0A}}) {
    OpcodeRig r;
    std::memset(r.state->code, fill, sizeof r.state->code);
    uint16_t pc = 0;
    (void)classic_eval_expr(*r.state, pc);
    pc = 0;
    (void)classic_eval_var_address(*r.state, pc);
    pc = 0;
    const OpcodeArgList a = classic_eval_arg_list(*r.state, pc);
    EXPECT_EQ(a.count, kOpcodeArgMax);
  }
}

TEST(OpcodeArgList, Items) {
  OpcodeRig r;
  r.set_small16(0x1B88 + 4, 0x2222);
  r.set_small16(0x1B88 + 6, 0x3333);
  const Bytes code = cat({imm(5),
                          {0x0F, 0x04, 0x00, 0x00},  // the word at 0x1B8C, its 0x00 consumed
                          {0x0F, 0x06, 0x00},        // 0x1B8E, no 0x00 after it
                          str("AB"),
                          imm(9),
                          {0x00, 0xEE}});
  for (size_t i = 0; i < code.size(); ++i) r.state->code[0x400 + i] = code[i];
  uint16_t pc = 0x400;
  const OpcodeArgList a = classic_eval_arg_list(*r.state, pc);
  ASSERT_EQ(a.count, 5u);
  EXPECT_EQ(a.values[0], 5u);
  EXPECT_EQ(a.values[1], 0x2222u);
  EXPECT_EQ(a.values[2], 0x3333u);
  EXPECT_EQ(a.strings[3], 1);
  EXPECT_EQ(a.positions[3], 0x400 + 4 + 4 + 3 + 1);
  EXPECT_EQ(r.state->code[a.positions[3]], 'A');
  EXPECT_EQ(a.values[4], 9u);
  EXPECT_EQ(r.state->code[pc], 0xEE);
}

TEST(OpcodeArgList, SeventeenExpressionsKeepSixteen) {
  OpcodeRig r;
  Bytes code;
  for (int i = 0; i < 17; ++i) code.insert(code.end(), {0x01, static_cast<uint8_t>(i), 0x00});
  code.push_back(0x00);
  for (size_t i = 0; i < code.size(); ++i) r.state->code[0x400 + i] = code[i];
  uint16_t pc = 0x400;
  const OpcodeArgList a = classic_eval_arg_list(*r.state, pc);
  ASSERT_EQ(a.count, 16u);
  EXPECT_EQ(a.values[15], 15u);
  EXPECT_EQ(pc, 0x400 + 16 * 3) << "on the 17th";
}

// A string without an end byte within 256 bytes: the list moves past the
// bytes it examined.
TEST(OpcodeArgList, UnendedString) {
  OpcodeRig r;
  r.state->code[0x500] = 0x11;
  std::memset(r.state->code + 0x501, 'x', 300);
  uint16_t pc = 0x500;
  const OpcodeArgList a = classic_eval_arg_list(*r.state, pc);
  EXPECT_EQ(a.strings[0], 1);
  EXPECT_EQ(a.positions[0], 0x501);
  EXPECT_GE(a.count, 1u);
}

}  // namespace
}  // namespace kz3::testing
