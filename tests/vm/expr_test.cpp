// Tests of the expression evaluator and the parameter lists in both
// encodings, run straight on the reader of a VM.
#include "vm_fixture.h"

namespace kz3 {
namespace {

using test::code;
using test::VmFixture;

// Evaluates `bytes` placed at the start of the code.
struct Eval {
  VmFixture f;
  explicit Eval(GameId g) : f(g) {}
  Result<uint32_t> run(const std::vector<uint8_t>& bytes) {
    f.place(bytes);
    f.vm->reader.ip = 0;
    f.vm->reader.stack_count = 0;
    f.diags.clear();
    return vm_eval_kzw(f.vm->reader);
  }
  std::string last_diag() const {
    return f.diags.empty() ? "" : std::string(vm_op_kind_name(f.diags.back().kind));
  }
};

TEST(VmExpr, Kz3Values) {
  Eval e(GameId::Vorimel);
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t value;
  };
  const Case cases[] = {
      {code(0xF1, 0x34, 0x12, 0xFF), 0x1234},
      {code(0x05, 0xFF), 5},
      {code(0x81, 0xFF), 129},
      {code(0x02, 0x03, 0xE1, 0xFF), 0xFFFFFFFF},
      {code(0xF2, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xEC, 0xFF), 1},  // 0xFFFFFFFF > 1
      {code(0x07, 0x02, 0xE4, 0xFF), 1},
      {code(0x00, 0x05, 0xE6, 0xFF), 0},  // logical and
      {code(0x06, 0x03, 0xE9, 0xFF), 7},  // bitwise or
  };
  for (const Case& c : cases) {
    Result<uint32_t> r = e.run(c.bytes);
    EXPECT_EQ(r.error, Error::None);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(e.f.vm->reader.ip, c.bytes.size());
    EXPECT_EQ(e.f.vm->reader.stack_count, 0);
  }
}

TEST(VmExpr, Kz3Failures) {
  Eval e(GameId::Vorimel);
  EXPECT_EQ(e.run(code(0xFF)).error, Error::FatalExitRequested);
  EXPECT_EQ(e.last_diag(), "stack_pop");
  EXPECT_EQ(e.run(code(0x05, 0x07, 0xFF)).error, Error::FatalExitRequested);
  EXPECT_EQ(e.last_diag(), "expression_end");
  EXPECT_EQ(e.run(code(0x05, 0x00, 0xE3, 0xFF)).error, Error::DivisionByZero);
  EXPECT_EQ(e.run(code(0x05, 0x00, 0xE4, 0xFF)).error, Error::ModuloByZero);
  EXPECT_EQ(e.run(code(0x00, 0xE5, 0xFF)).error, Error::ZeroRandomRange);
  const uint64_t length = e.f.vm->reader.code_length;
  e.f.vm->reader.code_length = 1;
  EXPECT_EQ(e.run(code(0x05, 0xFF)).error, Error::EndOfCode);
  e.f.vm->reader.code_length = length;
  e.f.diag_answer = Error::None;
  EXPECT_EQ(e.run(code(0xFF)).error, Error::FatalExitReturned);
  e.f.diag_answer = Error::FatalExitRequested;
  // The 1,024th value raises stack_push; 1,023 are held.
  std::vector<uint8_t> many(1024, 0x01);
  many.push_back(0xFF);
  EXPECT_EQ(e.run(many).error, Error::FatalExitRequested);
  EXPECT_EQ(e.last_diag(), "stack_push");
  EXPECT_EQ(e.f.vm->reader.stack_count, 1023);
}

TEST(VmExpr, MemoryOperators) {
  Eval e(GameId::Vorimel);
  const MemoryLayout& l = *e.f.desc.layout;
  e.f.bytes[l.flag_area_offset + 2] = 0xA5;
  EXPECT_EQ(e.run(code(0xF3, 0x02, 0x00, 0xFF)).value, 0xA5u);  // flag byte 2
  // Random: operator 18 takes the service's value modulo the range.
  e.f.random_value = 17;
  EXPECT_EQ(e.run(code(0x05, 0xE5, 0xFF)).value, 2u);
  // 16-bit variable 3 = 0x1234 through 0x80.
  e.f.bytes[l.var16_base + 6] = 0x34;
  e.f.bytes[l.var16_base + 7] = 0x12;
  EXPECT_EQ(e.run(code(0x80, 0x03, 0xFF)).value, 0x1234u);
  // ptr32_get32 (F5) with v = 0 reads system pointer n.
  e.f.bytes[l.sysptr32_base + 8] = 0x77;
  EXPECT_EQ(e.run(code(0x02, 0xF5, 0x00, 0xFF)).value, 0x77u);
  // A scaled index that does not fit 32 signed bits.
  EXPECT_EQ(e.run(code(0xF2, 0x00, 0x00, 0x00, 0x20, 0xF5, 0x00, 0xFF)).error,
            Error::PointerOffsetOverflow);
  // ptr16_get8 (C0) past the image raises its diagnostic.
  e.f.bytes[l.var16_base] = 0xFF;
  e.f.bytes[l.var16_base + 1] = 0xFF;
  EXPECT_EQ(e.run(code(0xF2, 0xFF, 0xFF, 0xFF, 0x00, 0xC0, 0x00, 0xFF)).error,
            Error::FatalExitRequested);
  EXPECT_EQ(e.last_diag(), "ptr16_get8");
}

TEST(VmExpr, FourBitFlags) {
  Eval e(GameId::Pallowen);
  const MemoryLayout& l = *e.f.desc.layout;
  e.f.bytes[l.flag_area_offset + 2] = 0x9C;
  EXPECT_EQ(e.run(code(0xF3, 0x05, 0x00, 0xFF)).value, 0xCu);  // odd: low
  EXPECT_EQ(e.run(code(0xF3, 0x04, 0x00, 0xFF)).value, 0x9u);  // even: high
  EXPECT_EQ(e.run(code(0x03, 0x05, 0xE1, 0xFF)).value, 0u);    // saturating
  EXPECT_EQ(e.run(code(0xA0, 0xFF)).error, Error::FatalExitRequested);
  EXPECT_EQ(e.last_diag(), "kzw_opcode_range");
  EXPECT_EQ(e.run(code(0x01, 0xF5, 0xFF)).error, Error::FatalExitRequested);
  EXPECT_EQ(e.last_diag(), "kzw_opcode_unbound");
  e.f.bytes[l.var32_base + 8] = 9;
  EXPECT_EQ(e.run(code(0x82, 0xFF)).value, 9u);
}

// What an evaluation leaves: its answer, the reader's position, the stack
// and the diagnostics raised.
struct Outcome {
  Error error = Error::None;
  uint32_t value = 0;
  uint32_t ip = 0;
  std::vector<uint32_t> stack;
  std::vector<uint8_t> diags;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "{" << error_name(o.error) << ", value " << o.value << ", ip " << o.ip << ", stack "
      << ::testing::PrintToString(o.stack) << ", diagnostics "
      << ::testing::PrintToString(o.diags) << "}";
}

// Evaluates `bytes` (the whole code) over `depth` values already on the
// stack. A decided "logging" sends every byte through the readers, the
// general way; undecided, the game's masks rule logging out and the fast
// loop runs.
Outcome evaluate(VmFixture& f, const std::vector<uint8_t>& bytes, uint16_t depth, bool readers) {
  VmReader& r = f.vm->reader;
  r.code = bytes.data();
  r.code_length = bytes.size();
  r.ip = 0;
  r.stack_count = depth;
  for (uint32_t i = 0; i < 1024; ++i) r.stack[i] = 0x1000 + i;
  r.log_cached = readers ? 2 : 0;
  f.diags.clear();
  const Result<uint32_t> v = vm_eval_kzw(r);
  r.log_cached = 0;
  Outcome o{v.error, v.ok() ? v.value : 0, r.ip, {}, {}};
  o.stack.assign(r.stack, r.stack + std::min<uint32_t>(r.stack_count, 1024));
  for (const VmDiagnostic& d : f.diags) o.diags.push_back(d.kind);
  return o;
}

TEST(VmExpr, FastLoopAgreesWithTheReaders) {
  // An image that ends inside the fourth 16-bit variable.
  VmFixture f(GameId::Vorimel);
  const uint64_t var16 = f.desc.layout->var16_base;
  f.mem.size = var16 + 7;
  for (int i = 0; i < 8; ++i) f.bytes[var16 + i] = static_cast<uint8_t>(0x31 * (i + 1));
  f.random_value = 7;
  const uint32_t* masks = f.desc.flag_masks->masks;
  ASSERT_TRUE(masks[kFlagBacklogRecording] == 0 || masks[kFlagBacklogEnabled] == 0);
  struct Case {
    std::vector<uint8_t> bytes;
    uint16_t depth;
  };
  const Case cases[] = {
      {code(0x80, 0x00, 0x80, 0x01, 0xE0, 0x05, 0xE2, 0xF1, 0x34, 0x12, 0xE1, 0x80, 0x02, 0xEF,
            0xFF), 0},
      {code(0x05, 0x00, 0xE3, 0xFF), 0},        // a pushed 0 meets division
      {code(0x05, 0x00, 0xE4, 0xFF), 0},        // and modulo
      {code(0x09, 0x80, 0x00, 0xE3, 0xFF), 0},  // a variable of 0x3162 divides
      {code(0x05, 0x80, 0x02, 0xE0, 0xFF), 0},  // the last variable that fits
      {code(0x05, 0x80, 0x03, 0xE0, 0xFF), 0},  // one byte past the image
      {code(0x05, 0xF1, 0x34), 0},              // operand past the code
      {code(0x05, 0x80), 0},
      {code(0x05, 0xE0), 0},                    // the code ends at the operator
      {code(0x05, 0xE0, 0xFF), 0},              // too few values
      {code(0xE0, 0xFF), 1},
      {code(0x05, 0xE0, 0xFF), 1022},           // a value pushed onto a full stack
      {code(0x05, 0x06, 0xE0, 0xFF), 1022},
      {code(0x05, 0xFF), 1023},
      {code(0xF1, 0x01, 0x00, 0xE0, 0xFF), 1022},
      {code(0x05, 0xE5, 0x03, 0xE0, 0xFF), 0},  // random, then the loop again
      {code(0xF3, 0x02, 0x00, 0x80, 0x00, 0xE2, 0xFF), 0},
      {code(0x05, 0x06, 0xFF), 0},              // two values at the end
      {code(0xFF), 0},
      {code(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes) + " over " + std::to_string(c.depth));
    EXPECT_EQ(evaluate(f, c.bytes, c.depth, false), evaluate(f, c.bytes, c.depth, true));
  }
  // Random expressions over the same bytes.
  const uint8_t alphabet[] = {0x00, 0x01, 0x05, 0x7F, 0x80, 0x80, 0x80, 0xF1, 0xE0, 0xE1,
                              0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB,
                              0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF3, 0xF5, 0xF6, 0x02, 0x03,
                              0x04, 0xFF};
  const uint16_t depths[] = {0, 0, 0, 1, 2, 1021, 1022, 1023};
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> bytes(1 + next() % 20);
    for (uint8_t& b : bytes) b = alphabet[next() % sizeof alphabet];
    const uint16_t depth = depths[next() % std::size(depths)];
    SCOPED_TRACE(::testing::PrintToString(bytes) + " over " + std::to_string(depth));
    ASSERT_EQ(evaluate(f, bytes, depth, false), evaluate(f, bytes, depth, true));
  }
}

std::vector<std::string> read(VmFixture& f, const std::vector<uint8_t>& bytes, Error* error,
                              uint32_t* ip = nullptr) {
  f.place(bytes);
  f.vm->reader.ip = 0;
  f.vm->reader.stack_count = 0;
  VmParams p;
  *error = vm_read_params(f.vm->reader, p);
  if (ip) *ip = f.vm->reader.ip;
  std::vector<std::string> out;
  for (uint32_t i = 0; i < p.count; ++i) out.push_back(test::param_text(p.entries[i]));
  return out;
}

TEST(VmParams, BothEncodings) {
  VmFixture kzw(GameId::Pallowen);
  Error e = Error::None;
  uint32_t ip = 0;
  EXPECT_TRUE(read(kzw, code(0xFF), &e, &ip).empty());
  EXPECT_EQ(ip, 1u);
  EXPECT_EQ(read(kzw, code(0xF5, 'A', 'B', 0xFF, 0x05, 0xFF, 0xFF), &e),
            (std::vector<std::string>{"s:AB", "n:5"}));
  EXPECT_EQ(e, Error::None);
  VmFixture kz3(GameId::Vorimel);
  EXPECT_EQ(read(kz3, code(0x02, 0x05, 0xFF, 0x01, 'X', 0x00, 0x00), &e),
            (std::vector<std::string>{"n:5", "s:X"}));
  EXPECT_EQ(e, Error::None);
  std::vector<uint8_t> s63 = {0x01};
  s63.insert(s63.end(), 63, 'a');
  s63.insert(s63.end(), {0x00, 0x00});
  read(kz3, s63, &e);
  EXPECT_EQ(e, Error::None);
  std::vector<uint8_t> s64 = {0x01};
  s64.insert(s64.end(), 64, 'a');
  s64.insert(s64.end(), {0x00, 0x00});
  read(kz3, s64, &e);
  EXPECT_EQ(e, Error::StringParameterOverflow);
  std::vector<uint8_t> s65 = {0x01};
  s65.insert(s65.end(), 65, 'a');
  read(kz3, s65, &e);
  EXPECT_EQ(e, Error::FatalExitRequested);
  EXPECT_EQ(vm_op_kind_name(kz3.diags.back().kind), "string_overflow");
  std::vector<uint8_t> many;
  for (int i = 0; i < 31; ++i) many.insert(many.end(), {0x02, 0x01, 0xFF});
  many.push_back(0x00);
  read(kz3, many, &e);
  EXPECT_EQ(vm_op_kind_name(kz3.diags.back().kind), "parameters_kz3");
}

TEST(VmParams, Accessors) {
  VmFixture f(GameId::Vorimel);
  f.place(code(0x02, 0x05, 0xFF, 0x01, 'X', 0x00, 0x00));
  VmParams p;
  ASSERT_EQ(vm_read_params(f.vm->reader, p), Error::None);
  EXPECT_EQ(vm_string_param(p, 1).value, "X");
  EXPECT_EQ(vm_string_param(p, 0).error, Error::FatalExitRequested);
  EXPECT_EQ(vm_op_kind_name(f.diags.back().kind), "string_kind");
  EXPECT_EQ(vm_string_param(p, 2).error, Error::FatalExitRequested);
  EXPECT_EQ(vm_op_kind_name(f.diags.back().kind), "string_count");
  VmParams empty;
  EXPECT_EQ(vm_string_param(empty, 0).error, Error::FatalDiagnosticContextUnavailable);
  EXPECT_EQ(vm_stmt_expr_param(f.vm->reader, p, 0, "x").value, 5u);
  // A missing number is reported and reads 0.
  Result<uint32_t> missing = vm_stmt_expr_param(f.vm->reader, p, 2, std::string_view("vm_stmt_call\0x", 14));
  EXPECT_EQ(missing.error, Error::None);
  EXPECT_EQ(missing.value, 0u);
  ASSERT_EQ(f.missing.size(), 1u);
  EXPECT_EQ(f.missing[0].name, "vm_stmt_call");
  EXPECT_EQ(f.missing[0].index, 2u);
  EXPECT_EQ(vm_stmt_expr_param(f.vm->reader, p, 1, "x").error, Error::FatalExitRequested);
  EXPECT_EQ(f.diags.back().value, 1u | (2ull << 32));
}

}  // namespace
}  // namespace kz3
