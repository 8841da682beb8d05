// Operands of the statement dialect: numbers, postfix expressions (their
// operators, stack limits, errors and the scan limit), operand lists and
// block skipping, over a code copy written by the tests.
#include "statement_support.h"

namespace kz3::testing {
namespace {

constexpr uint16_t kAt = 0x100;

void code_at(StatementDialectState& s, uint16_t at, const Bytes& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) s.code[static_cast<uint16_t>(at + i)] = bytes[i];
}

struct Eval {
  Result<uint16_t> r;
  uint16_t end = 0;
};
Eval eval(StatementDialectState& s, const Bytes& bytes) {
  code_at(s, kAt, bytes);
  uint16_t p = kAt;
  Eval e{classic_eval_expression(s, p), 0};
  e.end = static_cast<uint16_t>(p - kAt);
  return e;
}

TEST(ClassicExpressions, ValuesAndErrors) {
  struct Case {
    Bytes code;
    Error error;
    uint16_t value;
    uint16_t end;
  };
  const Case cases[] = {
      {{0x35, 0x33, 0x20, 0x03}, Error::None, 8, 4},
      {{0x33, 0x35, 0x21, 0x03}, Error::None, 0, 4},  // never below 0
      {{0x20, 0x03}, Error::StackUnderflow, 0, 0},
      {{0x2E, 0x03}, Error::StackUnderflow, 0, 0},
      {{0x07, 0xFF, 0x03}, Error::None, 63, 3},
      {{0x08, 0x04, 0x08, 0x03}, Error::None, 66, 4},
      {{0x09, 0xFC, 0xFC, 0xFC, 0x03}, Error::None, 65535, 5},
      {{0x09, 0xFC, 0xFC, 0xFC, 0x31, 0x20, 0x03}, Error::None, 0, 7},  // wraps
      {{0x37, 0x33, 0x22, 0x03}, Error::None, 21, 4},
      {{0x37, 0x33, 0x23, 0x03}, Error::None, 2, 4},
      {{0x37, 0x30, 0x23, 0x03}, Error::None, 0, 4},  // a / 0
      {{0x37, 0x33, 0x24, 0x03}, Error::None, 1, 4},
      {{0x37, 0x30, 0x24, 0x03}, Error::None, 0, 4},  // a mod 0
      {{0x35, 0x33, 0x25, 0x03}, Error::None, 7, 4},
      {{0x35, 0x36, 0x26, 0x03}, Error::None, 4, 4},
      {{0x35, 0x35, 0x27, 0x03}, Error::None, 1, 4},
      {{0x35, 0x35, 0x28, 0x03}, Error::None, 0, 4},
      {{0x36, 0x35, 0x29, 0x03}, Error::None, 1, 4},
      {{0x36, 0x35, 0x2A, 0x03}, Error::None, 0, 4},
      {{0x31, 0x32, 0x00}, Error::None, 2, 2},  // 0x00 stays; the top counts
      {{0x03}, Error::None, 0, 1},
      {{0x2D, 0x20, 0x03}, Error::BadImmediate, 0, 1},
  };
  for (const Case& c : cases) {
    StatementFake f;
    const Eval e = eval(*f.state, c.code);
    EXPECT_EQ(e.r.error, c.error) << ::testing::PrintToString(c.code);
    if (c.error == Error::None) {
      EXPECT_EQ(e.r.value, c.value) << ::testing::PrintToString(c.code);
      EXPECT_EQ(e.end, c.end) << ::testing::PrintToString(c.code);
    }
  }
}

TEST(ClassicExpressions, StackHolds64Values) {
  StatementFake f;
  Bytes code(64, 0x31);
  code.push_back(0x03);
  EXPECT_EQ(eval(*f.state, code).r.value, 1);
  code.insert(code.begin(), 0x31);
  EXPECT_EQ(eval(*f.state, code).r.error, Error::StackOverflow);
}

TEST(ClassicExpressions, UnknownByteIsRecorded) {
  StatementFake f;
  const Eval e = eval(*f.state, {0x31, 0x32, 0x5B, 0x03});
  EXPECT_EQ(e.r.error, Error::BadExpressionOp);
  EXPECT_EQ(f.state->error_position, kAt + 2);
  EXPECT_EQ(f.state->bad_expression, 0x5B);
}

TEST(ClassicExpressions, MemoryFlagsAndRandom) {
  StatementFake f;
  ClassicMemory& m = *f.memory;
  put_word(m, 0xE222, 0x1234);  // variable A
  EXPECT_EQ(eval(*f.state, {0x41, 0x03}).r.value, 0x1234);
  // The word array: bank 0 for 0xE256, else the bank of system variable 7.
  put_word(m, 0xE256 + 4, 0xBEEF);
  put_word(m, 0x20000 + 0x1004, 0xCAFE);
  m.bytes[0x20000 + 0x1003] = 0x77;
  classic_write_system_var(m, 7, 2);
  EXPECT_EQ(eval(*f.state, {0x09, 0x38, 0x24, 0x58, 0x32, 0x2B, 0x03}).r.value, 0xBEEF);
  EXPECT_EQ(eval(*f.state, {0x09, 0x04, 0x00, 0x00, 0x32, 0x2B, 0x03}).r.value, 0xCAFE);  // 0x1000 + 4
  EXPECT_EQ(eval(*f.state, {0x09, 0x04, 0x00, 0x00, 0x33, 0x2C, 0x03}).r.value, 0x77);
  classic_write_system_var(m, 7, 9);  // 8 and above: bank 1
  m.bytes[0x10000 + 0x1003] = 0x66;
  EXPECT_EQ(eval(*f.state, {0x09, 0x04, 0x00, 0x00, 0x33, 0x2C, 0x03}).r.value, 0x66);
  // Flags of four bits: flag 5 is the high nibble of 0xE022.
  m.bytes[0xE022] = 0xA3;
  EXPECT_EQ(eval(*f.state, {0x2D, 0x35, 0x03}).r.value, 0xA);
  EXPECT_EQ(eval(*f.state, {0x34, 0x2E, 0x03}).r.value, 0x3);
  EXPECT_EQ(eval(*f.state, {0x2D, 0x09, 0x00, 0x10, 0x00, 0x03}).r.value, 0) << "flag 1,024";
  // The first random number below 10 after set-up.
  EXPECT_EQ(eval(*f.state, {0x2F, 0x3A, 0x03}).r.value, 9);
  const uint32_t state = f.state->random;
  EXPECT_EQ(eval(*f.state, {0x2F, 0x30, 0x03}).r.value, 0);
  EXPECT_EQ(f.state->random, state) << "n = 0 leaves the state alone";
}

TEST(ClassicExpressions, AnEndlessExpressionStopsAtTheScanLimit) {
  StatementFake f;
  // 31, then 31 20 over the whole code copy: the stack never grows past 3.
  for (uint32_t i = 0; i < 65536; ++i) f.state->code[i] = i == 0 || i % 2 == 1 ? 0x31 : 0x20;
  uint16_t p = 0;
  const Result<uint16_t> r = classic_eval_expression(*f.state, p);
  EXPECT_EQ(r.error, Error::BadExpressionOp);
  EXPECT_EQ(f.state->error_position, p);
}

TEST(ClassicOperands, ListsOfNumbersStringsAndBlocks) {
  StatementFake f;
  StatementDialectState& s = *f.state;
  // 5, "AB", a block with a nested block, 2 + 3, then the end.
  code_at(s, kAt, {0x35, 0x03, 0x02, 0x06, 0x41, 0x42, 0x06, 0x02, 0x01, 0x01, 0x00, 0x31,
                   0x00, 0x02, 0x32, 0x33, 0x20, 0x03, 0x00});
  uint16_t p = kAt;
  const Result<OperandList> r = classic_decode_operands(s, p);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value.count, 4u);
  EXPECT_EQ(r.value.types[0], ClassicOperandType::Number);
  EXPECT_EQ(r.value.values[0], 5);
  EXPECT_EQ(r.value.types[1], ClassicOperandType::String);
  EXPECT_EQ(r.value.values[1], kAt + 3);
  EXPECT_EQ(r.value.types[2], ClassicOperandType::Block);
  EXPECT_EQ(r.value.values[2], kAt + 8);
  EXPECT_EQ(r.value.values[3], 5);
  EXPECT_EQ(p, kAt + 18) << "the ending byte stays";

  // At most 16 operands, even when a separator follows.
  Bytes many;
  for (int i = 0; i < 18; ++i) many.insert(many.end(), {0x31, 0x03, 0x02});
  code_at(s, kAt, many);
  p = kAt;
  EXPECT_EQ(classic_decode_operands(s, p).value.count, 16u);
  EXPECT_EQ(p, kAt + 47) << "the separator after the 16th stays";

  // An expression error ends the list with it.
  code_at(s, kAt, {0x31, 0x03, 0x02, 0x20, 0x03});
  p = kAt;
  EXPECT_EQ(classic_decode_operands(s, p).error, Error::StackUnderflow);
}

TEST(ClassicOperands, SkipBlockFindsTheMatchingEnd) {
  StatementFake f;
  StatementDialectState& s = *f.state;
  code_at(s, kAt, {0x35, 0x36, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x44});
  uint16_t p = kAt;
  classic_mes_skip_block(s, p);
  EXPECT_EQ(p, kAt + 8);
  // A code copy with no 0x01 leaves the position where it was.
  StatementFake g;
  uint16_t q = 0x1234;
  classic_mes_skip_block(*g.state, q);
  EXPECT_EQ(q, 0x1234);
}

}  // namespace
}  // namespace kz3::testing
