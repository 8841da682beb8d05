// Tests of the native assembly runtime's MES readers: the expression
// evaluator's operators, constants, memory reads and failures, the
// parameter lists and the block skipper.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mes_plain.h"
#include "vm/mes_helpers.h"

namespace kz3::test::mes_helpers {

// A runtime's expression state over 4 KiB of script memory.
struct Mes {
  std::vector<uint8_t> memory = std::vector<uint8_t>(4096);
  std::vector<uint8_t> code;
  MesExprState s{};
  explicit Mes(std::vector<uint8_t> bytes, size_t memory_size = 4096) : code(std::move(bytes)) {
    memory.resize(memory_size);
    s.memory = memory.data();
    s.memory_size = memory.size();
    s.reader = MesCodeReader{code.data(), code.size(), 0};
  }
  Result<uint16_t> eval() { return mes_eval_expr(s, s.reader); }
  void word(size_t at, uint16_t v) {
    memory[at] = static_cast<uint8_t>(v);
    memory[at + 1] = static_cast<uint8_t>(v >> 8);
  }
};

TEST(MesEvalExpr, OperatorsAndConstants) {
  struct Case {
    const char* what;
    std::vector<uint8_t> code;
    uint16_t want;
    Error error;
  };
  const Case cases[] = {
      {"subtract", {0x35, 0x33, 0x21, 0x03}, 2, Error::None},
      {"subtract saturates", {0x33, 0x35, 0x21, 0x03}, 0, Error::None},
      {"two-byte constant", {0x08, 0x04, 0x08, 0x03}, 66, Error::None},
      {"three-byte constant cut to 16 bits", {0x09, 0xFC, 0xFC, 0xFC, 0x03}, 65535, Error::None},
      {"one-byte constant", {0x07, 0xFF, 0x03}, 63, Error::None},
      {"divide by zero", {0x31, 0x30, 0x23, 0x03}, 0, Error::DivisionByZero},
      {"remainder by zero", {0x31, 0x30, 0x24, 0x03}, 0, Error::DivisionByZero},
      {"add wraps", {0x09, 0xFC, 0xFC, 0xFC, 0x31, 0x20, 0x03}, 0, Error::None},
      {"multiply wraps", {0x09, 0x04, 0x00, 0x00, 0x07, 0x40, 0x22, 0x03}, 0, Error::None},
      {"divide", {0x3F, 0x34, 0x23, 0x03}, 3, Error::None},
      {"remainder", {0x3F, 0x34, 0x24, 0x03}, 3, Error::None},
      {"or, and", {0x3C, 0x33, 0x25, 0x36, 0x26, 0x03}, 6, Error::None},
      {"equal", {0x35, 0x35, 0x27, 0x03}, 1, Error::None},
      {"not equal", {0x35, 0x35, 0x28, 0x03}, 0, Error::None},
      {"greater: a > b with a below", {0x35, 0x33, 0x29, 0x03}, 1, Error::None},
      {"less", {0x35, 0x33, 0x2A, 0x03}, 0, Error::None},
      {"other bytes are ignored", {0x00, 0x35, 0x5B, 0xFF, 0x1F, 0x03}, 5, Error::None},
      {"end with nothing", {0x03}, 0, Error::StackUnderflow},
      {"operator with one value", {0x31, 0x20, 0x03}, 0, Error::StackUnderflow},
      {"no end", {0x31, 0x32}, 0, Error::EndOfCode},
      {"constant cut short", {0x09, 0x10, 0x10}, 0, Error::EndOfCode},
      {"flag constant of the wrong form", {0x2D, 0x20, 0x03}, 0, Error::InvalidConstant},
      {"random range 0", {0x2F, 0x30, 0x03}, 0, Error::DivisionByZero},
  };
  for (const Case& c : cases) {
    Mes m(c.code);
    const Result<uint16_t> r = m.eval();
    EXPECT_EQ(r.error, c.error) << c.what;
    EXPECT_EQ(r.value, c.want) << c.what;
  }
}

TEST(MesEvalExpr, ReaderAndStackAfterTheEnd) {
  // Values below the answer stay; the reader is left after 0x03.
  Mes m({0x31, 0x32, 0x03, 0x99});
  ASSERT_EQ(m.eval().value, 2);
  EXPECT_EQ(m.s.reader.position, 3u);
  EXPECT_EQ(m.s.stack_count, 1u);
  EXPECT_EQ(m.s.stack[0], 1);
  // A full stack refuses the next push; a count past the stack is refused.
  Mes full({0x31, 0x03});
  full.s.stack_count = kMesStackSize;
  EXPECT_EQ(full.eval().error, Error::StackOverflow);
  full.s.stack_count = kMesStackSize + 5;
  full.s.reader.position = 0;
  EXPECT_EQ(full.eval().error, Error::StackOverflow);
  // An empty code buffer ends at once.
  Mes empty({});
  empty.s.reader.code = nullptr;
  EXPECT_EQ(empty.eval().error, Error::EndOfCode);
}

TEST(MesEvalExpr, MemoryReads) {
  Mes m({});
  m.word(2080, 77);                    // the variable of byte 0x40
  m.word(2082, 11);                    // A
  m.word(2082 + 2 * 25, 26);           // Z
  m.word(2134, 6);                     // the word array's first word
  m.word(2136, 500);                   // its second
  m.memory[32 + 3] = 0x9C;             // flags 6 (low nibble) and 7 (high)
  m.memory[2334 + 10 + 3] = 0xAB;      // indexed byte
  m.word(2334 + 4 + 2 * (5 - 3), 999);  // indexed word: (5 - 6/2) * 2 from v = 4
  struct Case {
    const char* what;
    std::vector<uint8_t> code;
    uint16_t want;
  };
  const Case cases[] = {
      {"variable 0x40", {0x40, 0x03}, 77},
      {"variables A and Z", {0x41, 0x5A, 0x20, 0x03}, 37},
      {"0x40 then indexed word reads the word array", {0x40, 0x31, 0x2B, 0x03}, 500},
      {"indexed word from the base", {0x34, 0x35, 0x2B, 0x03}, 999},
      {"0x2B ends the 0x40 marker", {0x40, 0x31, 0x2B, 0x34, 0x35, 0x2B, 0x03}, 999},
      {"a stack back at the marker's depth ends it", {0x31, 0x40, 0x21, 0x34, 0x35, 0x2B, 0x03}, 999},
      {"indexed byte", {0x07, 0x28, 0x33, 0x2C, 0x03}, 0xAB},
      {"flag 6 is a low nibble", {0x2D, 0x36, 0x03}, 0xC},
      {"flag 7 is a high nibble", {0x37, 0x2E, 0x03}, 0x9},
  };
  for (const Case& c : cases) {
    m.code = c.code;
    m.s.reader = MesCodeReader{m.code.data(), m.code.size(), 0};
    m.s.stack_count = 0;
    const Result<uint16_t> r = m.eval();
    EXPECT_EQ(r.error, Error::None) << c.what;
    EXPECT_EQ(r.value, c.want) << c.what;
  }
}

TEST(MesEvalExpr, ReadsOutsideTheScriptMemory) {
  const std::vector<std::vector<uint8_t>> codes = {
      {0x41, 0x03}, {0x40, 0x03}, {0x2D, 0x30, 0x03}, {0x3F, 0x3F, 0x2C, 0x03},
      {0x31, 0x31, 0x2B, 0x03}};
  for (const auto& code : codes) {
    Mes m(code, 20);  // below the flags' first byte
    EXPECT_EQ(m.eval().error, Error::MemoryAccessOutOfBounds) << int{code[0]};
  }
  // The last indexed byte inside the memory is read; the next is refused.
  Mes edge({0x07, 0x04, 0x30, 0x2C, 0x03}, 2335);
  EXPECT_EQ(edge.eval().error, Error::MemoryAccessOutOfBounds);
  Mes inside({0x30, 0x30, 0x2C, 0x03}, 2335);
  EXPECT_EQ(inside.eval().error, Error::None);
}

TEST(MesEvalExpr, RandomAdvancesTheSeed) {
  Mes m({0x2F, 0x33, 0x03, 0x2F, 0x07, 0x40, 0x03});
  m.s.random_seed = 0;
  EXPECT_EQ(m.eval().value, 1);  // seed 1, 1 mod 3
  EXPECT_EQ(m.s.random_seed, 1);
  EXPECT_EQ(m.eval().value, 6);  // seed 6, 6 mod 16
  m.s.random_seed = 0xFFFF;
  m.s.reader.position = 0;
  EXPECT_EQ(m.eval().value, 0xFFFC % 3);  // 0xFFFF * 5 + 1 wraps to 0xFFFC
}

// The evaluator keeps its top value in a register and its position and
// depth in locals: on random expressions over the byte code's alphabet it
// answers what the plain machine answers, and on success leaves the same
// reader, stack and seed.
TEST(MesEvalExpr, AgreesWithThePlainMachine) {
  const uint8_t alphabet[] = {0x03, 0x07, 0x08, 0x09, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25,
                              0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
                              0x30, 0x31, 0x35, 0x3F, 0x40, 0x41, 0x42, 0x5A, 0x00, 0xFF};
  uint32_t x = 2024;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return x >> 16;
  };
  int answered = 0;
  for (int round = 0; round < 4000; ++round) {
    std::vector<uint8_t> code(1 + next() % 24);
    for (uint8_t& b : code) b = (next() % 8 == 0) ? static_cast<uint8_t>(next()) : alphabet[next() % sizeof alphabet];
    code.push_back(0x03);
    Mes a(code, round % 3 == 0 ? 2200 : 4096), b(code, round % 3 == 0 ? 2200 : 4096);
    for (size_t i = 0; i < a.memory.size(); ++i)
      a.memory[i] = b.memory[i] = static_cast<uint8_t>(next() % 5 == 0 ? next() : next() % 16);
    const uint64_t depth = next() % 4 == 0 ? kMesStackSize - next() % 3 : next() % 3;
    a.s.stack_count = b.s.stack_count = depth;
    for (uint64_t i = 0; i < depth; ++i) a.s.stack[i] = b.s.stack[i] = static_cast<uint16_t>(next());
    a.s.random_seed = b.s.random_seed = static_cast<uint16_t>(next());
    const Result<uint16_t> fast = a.eval();
    const Result<uint16_t> plain = test::mes_plain_eval(b.s, b.s.reader);
    ASSERT_EQ(fast.error, plain.error) << round;
    ASSERT_EQ(fast.value, plain.value) << round;
    EXPECT_EQ(a.s.random_seed, b.s.random_seed) << round;
    if (!fast.ok()) continue;
    ++answered;
    ASSERT_EQ(a.s.reader.position, b.s.reader.position) << round;
    ASSERT_EQ(a.s.stack_count, b.s.stack_count) << round;
    for (uint64_t i = 0; i < a.s.stack_count; ++i) ASSERT_EQ(a.s.stack[i], b.s.stack[i]) << round;
  }
  EXPECT_GT(answered, 400) << "too few expressions that end well to compare";
}

TEST(MesReadParams, KindsSeparatorsAndLimits) {
  // number 5, empty, string, block with a nested block, then a byte that ends the list.
  Mes m({0x35, 0x03, 2, 2, 6, 'A', 'B', 6, 2, 1, 9, 1, 0, 0, 2, 0x07, 0x08, 0x03, 0x10});
  MesParamList list;
  ASSERT_EQ(mes_read_params(m.s, list), Error::None);
  ASSERT_EQ(list.count, 5u);
  EXPECT_EQ(list.entries[0].kind, MesParamKind::Number);
  EXPECT_EQ(list.entries[0].value, 5u);
  EXPECT_EQ(list.entries[1].kind, MesParamKind::Empty);
  EXPECT_EQ(list.entries[2].kind, MesParamKind::String);
  EXPECT_EQ(list.entries[2].value, 4u);
  EXPECT_EQ(list.entries[3].kind, MesParamKind::Block);
  EXPECT_EQ(list.entries[3].value, 9u);
  EXPECT_EQ(list.entries[4].value, 2u);
  EXPECT_EQ(m.s.reader.position, 18u);
  EXPECT_EQ(m.s.last_params.count, 5u);
  // Sixteen entries: fifteen kept, the reader at the sixteenth.
  std::vector<uint8_t> sixteen;
  for (int i = 0; i < 16; ++i) sixteen.insert(sixteen.end(), {static_cast<uint8_t>(0x30 + i), 0x03, 2});
  Mes many(sixteen);
  ASSERT_EQ(mes_read_params(many.s, list), Error::None);
  EXPECT_EQ(list.count, 15u);
  EXPECT_EQ(list.entries[14].value, 14u);
  EXPECT_EQ(many.s.reader.position, 45u);
  // A list that is not a list: nothing read.
  Mes none({0x10, 0x35});
  ASSERT_EQ(mes_read_params(none.s, list), Error::None);
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(none.s.reader.position, 0u);
}

TEST(MesReadParams, FailuresKeepWhatWasRead) {
  struct Case {
    const char* what;
    std::vector<uint8_t> code;
    Error want;
    uint64_t kept;
  };
  const Case cases[] = {
      {"code ends after an entry", {0x35, 0x03}, Error::EndOfCode, 1},
      {"string without its end", {0x35, 0x03, 2, 6, 'A'}, Error::EndOfCode, 1},
      {"block without its end", {1, 1, 0}, Error::EndOfCode, 0},
      {"expression error", {0x35, 0x03, 2, 0x31, 0x30, 0x23, 0x03, 2}, Error::DivisionByZero, 1},
      {"empty code", {}, Error::EndOfCode, 0},
  };
  for (const Case& c : cases) {
    Mes m(c.code);
    MesParamList list;
    EXPECT_EQ(mes_read_params(m.s, list), c.want) << c.what;
    EXPECT_EQ(list.count, c.kept) << c.what;
    EXPECT_EQ(m.s.last_params.count, c.kept) << c.what;
  }
}

TEST(MesSkipBlock, NestingAndJumpOperands) {
  struct Case {
    const char* what;
    std::vector<uint8_t> code;
    Error want;
    uint64_t position;
  };
  const Case cases[] = {
      {"bytes before the block", {7, 7, 1, 5, 0, 9}, Error::None, 5},
      {"nested", {1, 1, 1, 0, 0, 0, 9}, Error::None, 6},
      {"jump operand 1 0 1 0 is one item", {1, 4, 0x29, 1, 0, 1, 0, 0, 9}, Error::None, 8},
      {"call operand", {1, 4, 0x2A, 0, 0, 0, 0, 0, 9}, Error::None, 8},
      {"4 before another byte counts nothing", {1, 4, 0, 9}, Error::None, 3},
      {"jump operand cut short", {1, 4, 0x29, 0, 0}, Error::EndOfCode, 2},
      {"no block", {5, 5}, Error::EndOfCode, 2},
      {"no close", {1, 1, 0}, Error::EndOfCode, 3},
  };
  for (const Case& c : cases) {
    MesCodeReader r{c.code.data(), c.code.size(), 0};
    EXPECT_EQ(mes_skip_block(r), c.want) << c.what;
    EXPECT_EQ(r.position, c.position) << c.what;
  }
}

TEST(MesSkipBlock, DepthStopsAt65535) {
  std::vector<uint8_t> deep(kMesBlockDepthMax, 1);
  deep.insert(deep.end(), kMesBlockDepthMax, 0);
  MesCodeReader r{deep.data(), deep.size(), 0};
  EXPECT_EQ(mes_skip_block(r), Error::None);
  EXPECT_EQ(r.position, deep.size());
  deep.insert(deep.begin(), 1);
  deep.push_back(0);
  MesCodeReader over{deep.data(), deep.size(), 0};
  EXPECT_EQ(mes_skip_block(over), Error::BlockNestingOverflow);
}

}  // namespace kz3::test::mes_helpers
