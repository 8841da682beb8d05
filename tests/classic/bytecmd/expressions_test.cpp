// Postfix expressions: token encodings, the operators with their zero and
// wrap rules, letters as array bases, flags and their bounds, the random
// generator, the stack and token limits, where an expression stops, and
// the quoted operand.
#include "bytecmd_support.h"

namespace kz3::testing {
namespace {

struct ExprCase {
  const char* what;
  Bytes code;
  uint16_t value;
  int stop;  // offset of the program counter afterwards
};

// Each call overwrites code memory from 0x4000 but leaves data memory, flags and the random seed
// of `r` alone, so calls on one rig build on each other. `stop` receives the number of bytes
// consumed, which shows where the evaluator halted, not just what it returned.
uint16_t eval(ByteRig& r, const Bytes& code, uint16_t* stop = nullptr) {
  std::copy(code.begin(), code.end(), r.state->code + 0x4000);
  // Without this byte a short expression would run on into what an earlier, longer one left
  // behind: `{0x01}` evaluated after `{0x08, 0x04, 0x00}` would go on to read the old 0x04.
  r.state->code[0x4000 + code.size()] = ';';  // ends any expression
  uint16_t pc = 0x4000;
  const uint16_t v = classic_eval_rpn(*r.state, pc);
  if (stop) *stop = static_cast<uint16_t>(pc - 0x4000);
  return v;
}

TEST(ByteCommandExpressions, TokensAndOperators) {
  // One-byte numbers hold their value plus 0x11, so 0x13 is 2. An operator that finds fewer than
  // two values ends the evaluation after being consumed: in `0x13 * 0x14` the 2 stays as the
  // result and 0x14 is never read, hence stop 2.
  const ExprCase cases[] = {
      {"0x11 is 0", {0x11}, 0, 1},
      {"0x17 is 6", {0x17}, 6, 1},
      {"0x10 0x2A is 42", {0x10, 0x2A}, 42, 2},
      {"0x18 0x01 0x00 is 256, big-endian", {0x18, 0x01, 0x00}, 256, 3},
      {"the last value is the result", {0x12, 0x13}, 2, 2},
      {"+ wraps", {0x18, 0xFF, 0xFF, 0x12, '+'}, 0, 5},
      {"* wraps", {0x18, 0x01, 0x00, 0x18, 0x01, 0x00, '*'}, 0, 7},
      {"2 - 5 gives 0", {0x13, 0x16, '-'}, 0, 3},
      {"5 - 2", {0x16, 0x13, '-'}, 3, 3},
      {"3 / 0 gives 0", {0x14, 0x11, '/'}, 0, 3},
      {"7 / 2 rounds down", {0x10, 7, 0x13, '/'}, 3, 4},
      {"3 % 0 gives 0", {0x14, 0x11, '%'}, 0, 3},
      {"7 % 4", {0x10, 7, 0x15, '%'}, 3, 4},
      {"!", {0x12, 0x13, '!'}, 1, 3},
      {"=", {0x13, 0x13, '='}, 1, 3},
      {"< and > compare unsigned", {0x18, 0xFF, 0xFF, 0x12, '>'}, 1, 5},
      {"<", {0x12, 0x13, '<'}, 1, 3},
      {"&", {0x10, 0x0C, 0x10, 0x0A, '&'}, 8, 5},
      {"|", {0x10, 0x0C, 0x10, 0x0A, '|'}, 14, 5},
      {"^", {0x10, 0x0C, 0x10, 0x0A, '^'}, 6, 5},
      {"a leading operator is consumed and gives 0", {'+', 0x13}, 0, 1},
      {"one value then an operator gives that value", {0x13, '*', 0x14}, 2, 2},
      {"an end byte is not consumed", {0x13, ','}, 2, 1},
      {"an empty expression is 0", {','}, 0, 0},
  };
  for (const ExprCase& c : cases) {
    SCOPED_TRACE(c.what);
    ByteRig r;
    uint16_t stop = 0;
    EXPECT_EQ(eval(r, c.code, &stop), c.value);
    EXPECT_EQ(stop, c.stop);
  }
}

TEST(ByteCommandExpressions, LettersFlagsAndMemoryOperators) {
  ByteRig r;
  EXPECT_EQ(r.letter('A'), 0x1C80);
  EXPECT_EQ(r.letter('@'), 0x1C5D);
  // `\` scales the index by two, so element 1 is the word at 0x1C5D + 2 and element 3 the word at
  // 0x1C5D + 6.
  EXPECT_EQ(eval(r, {'@', 0x12, '\\'}), 0x3000) << "`@` element 1: the code load offset";
  EXPECT_EQ(eval(r, {'@', 0x14, '\\'}), 0x9000) << "`@` element 3: the image offset";
  // Stored low byte first, so the `#` read of the same address gives 0xEF. There the index is 10,
  // not 5, because `#` counts bytes.
  store_le16(r.state->data + 0x1C8A, 0xBEEF);
  EXPECT_EQ(eval(r, {'A', 0x16, '\\'}), 0xBEEF) << "A, 5, \\ reads the word at 0x1C8A";
  EXPECT_EQ(eval(r, {'A', 0x10, 10, '#'}), 0xEF) << "A, 10, # reads the byte at 0x1C8A";
  // The low byte sits at the last address and the high byte at the first, so a word read at 0xFFFF
  // must wrap to give 0x1234.
  r.state->data[0xFFFF] = 0x34;
  r.state->data[0x0000] = 0x12;
  EXPECT_EQ(eval(r, {0x18, 0xFF, 0xFF, 0x11, '\\'}), 0x1234) << "the word wraps";
  EXPECT_EQ(eval(r, {0x18, 0xFF, 0xFF, 0x12, '#'}), 0x12) << "the byte address wraps";

  // Flags are packed two to a byte from 0x1800, the even one in the low nibble. Flag 1023 is in
  // byte 511, which is 0x19FF, and takes the high nibble, 0xA; flag 1022 takes the 5.
  r.state->data[0x19FF] = 0xA5;
  r.state->data[0x1800] = 0x3C;
  EXPECT_EQ(eval(r, {0x08, 0x03, 0xFF}), 0xA) << "flag 1023: the high nibble of 0x19FF";
  EXPECT_EQ(eval(r, {0x08, 0x03, 0xFE}), 0x5);
  EXPECT_EQ(eval(r, {0x08, 0x04, 0x00}), 0) << "flag 1024 reads 0";
  EXPECT_EQ(eval(r, {0x01}), 0xC) << "0x01 is flag 0";
  EXPECT_EQ(eval(r, {0x02}), 0x3);
  // Only the low nibble of 0x17 is kept. Flag 258 is the low half of byte 129, and its neighbour
  // 259 is 0, so the whole mirror byte reads 7.
  classic_bytecmd_set_flag(*r.state, 258, 0x17);
  EXPECT_EQ(eval(r, {0x08, 0x01, 0x02}), 7) << "0x08 0x01 0x02 is flag 258";
  EXPECT_EQ(r.memory->bytes[kByteCommandFlagMirror + 129], 7) << "the mirror follows";
}

TEST(ByteCommandExpressions, RandomNumbers) {
  ByteRig r;
  uint16_t stop = 0;
  // The range follows `?` as a number token of its own, here 100, so three bytes are consumed. The
  // exact result depends on the rig's starting seed, which is why the range 0 check below takes a
  // fresh rig.
  EXPECT_EQ(eval(r, {'?', 0x10, 0x64}, &stop), 94);
  EXPECT_EQ(stop, 3);
  EXPECT_EQ(r.state->random_seed, 0x3AF6C1FFu);
  ByteRig z;
  EXPECT_EQ(eval(z, {'?', 0x11}), 0) << "range 0";
  EXPECT_EQ(z.state->random_seed, 0x3AF6C1FFu) << "the seed still advances";
}

TEST(ByteCommandExpressions, StackAndTokenLimits) {
  ByteRig r;
  Bytes sixty_five;
  // Number i carries the value i + 1, so the result tells which push was the last to be kept: 64
  // means that the stack held 64 values and ignored the 65th.
  for (int i = 0; i < 65; ++i) sixty_five.insert(sixty_five.end(), {0x10, uint8_t(i + 1)});
  uint16_t stop = 0;
  EXPECT_EQ(eval(r, sixty_five, &stop), 64) << "the 65th push is dropped";
  EXPECT_EQ(stop, 130) << "its bytes are still consumed";
  // 300 one-byte numbers: the evaluation ends after 256 tokens.
  EXPECT_EQ(eval(r, Bytes(300, 0x12), &stop), 1);
  // The stack is full long before this point and every value is 1, so only the stop offset proves
  // the token limit.
  EXPECT_EQ(stop, 256);
}

TEST(ByteCommandExpressions, TokenClasses) {
  EXPECT_EQ(classic_token_class(0x00), ByteTokenClass::Flag);
  EXPECT_EQ(classic_token_class(0x0F), ByteTokenClass::Flag);
  EXPECT_EQ(classic_token_class(0x1F), ByteTokenClass::Number);
  EXPECT_EQ(classic_token_class('?'), ByteTokenClass::Random);
  EXPECT_EQ(classic_token_class('@'), ByteTokenClass::Letter);
  EXPECT_EQ(classic_token_class('Z'), ByteTokenClass::Letter);
  for (uint8_t op : {'!', '#', '%', '&', '*', '+', '-', '/', '<', '=', '>', '\\', '^', '|'})
    EXPECT_EQ(classic_token_class(op), ByteTokenClass::Operator) << op;
  // The list mixes character and integer literals, so its element type must be spelled out for the
  // loop to compile.
  for (uint8_t end : std::initializer_list<uint8_t>{0x20, 0x22, ',', '{', '}', '[', 'a', 0x7F,
                                                         0x99, 0xFF})
    EXPECT_EQ(classic_token_class(end), ByteTokenClass::End) << int(end);
}

TEST(ByteCommandExpressions, QuotedOperand) {
  struct Case {
    const char* what;
    Bytes code;
    std::string text;
    int consumed;
  };
  // `consumed` includes the quotes or the closing 0x00. Text past 128 bytes is dropped but still
  // read, so 200 bytes take 1 + 200 + 1 = 202. The opening quote is not among the 256 bytes
  // examined, which makes the unclosed case stop at 257.
  const Case cases[] = {
      {"quoted", quote("AB"), "AB", 4},
      {"no opening quote, ended by 0x00", {'A', 'B', 0x00, 'C'}, "AB", 3},
      {"empty", {0x22, 0x22}, "", 2},
      {"200 bytes keep 128", Bytes{0x22} + Bytes(200, 'x') + Bytes{0x22}, std::string(128, 'x'),
       202},
      {"300 bytes end after 256 examined", Bytes{0x22} + Bytes(300, 'y'), std::string(128, 'y'),
       257},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ByteRig r;
    // No end byte is added here, unlike in `eval`: each case closes itself or runs into the limit
    // on bytes examined.
    std::copy(c.code.begin(), c.code.end(), r.state->code + 0x4000);
    uint16_t pc = 0x4000;
    char out[kByteCommandQuotedKeep];
    const size_t n = classic_read_quoted(*r.state, pc, out);
    EXPECT_EQ(std::string(out, n), c.text);
    EXPECT_EQ(pc, 0x4000 + c.consumed);
  }
}

}  // namespace
}  // namespace kz3::testing
