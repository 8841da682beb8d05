// The byte-command loader and statement loop: the load's cut and closing
// byte, blocks and their separators at each depth, the completions, the
// nesting limit, quoted text, the step limit and the quiet-pass present,
// block skipping, and the runner's chains.
#include "bytecmd_support.h"

namespace kz3::testing {
namespace {

TEST(ByteCommandLoad, CutsNamesAndClosesTheCode) {
  ByteRig r;
  r.state->subroutines[5] = 0x1234;
  r.state->handlers[0] = 0x4321;
  r.state->code[0x100] = 0xAB;  // below the load offset: kept
  r.files["A-VERY-LONG-NAME-OF-FORTY-BYTES-OF-TEXT.MES"] = Bytes(60000, 0x41);
  const std::string name = "A-VERY-LONG-NAME-OF-FORTY-BYTES-OF-TEXT.MES";
  Result<uint16_t> at = classic_mes_load(*r.state, name);
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(at.value, 0x3000);
  EXPECT_EQ(r.state->code[0x3000], 0x41);
  EXPECT_EQ(r.state->code[0x3000 + 53246], 0x41) << "53,247 bytes copied";
  EXPECT_EQ(r.state->code[0xFFFF], '}');
  EXPECT_EQ(r.state->code[0x100], 0xAB);
  EXPECT_EQ(classic_mes_name(*r.memory), name.substr(0, 31));
  EXPECT_EQ(r.state->subroutines[5], 0);
  EXPECT_EQ(r.state->handlers[0], 0);

  // A short file: `}` right after it, the old code beyond it stays.
  r.files["B"] = {0x01, 0x02};
  ASSERT_TRUE(classic_mes_load(*r.state, "B").ok());
  EXPECT_EQ(r.state->code[0x3002], '}');
  EXPECT_EQ(r.state->code[0x3003], 0x41);
  EXPECT_EQ(classic_mes_name(*r.memory), "B");

  // A missing file changes nothing.
  r.state->subroutines[1] = 9;
  Result<uint16_t> missing = classic_mes_load(*r.state, "NONE");
  EXPECT_EQ(missing.error, Error::FileNotFound);
  EXPECT_EQ(r.state->subroutines[1], 9);
  EXPECT_EQ(classic_mes_name(*r.memory), "B");
}

struct LoopCase {
  const char* what;
  Bytes code;
  uint32_t depth;
  uint8_t completion;
  std::string text;  // the pending line afterwards
  int consumed;      // bytes the run consumed, -1: not checked
};

TEST(ByteCommandLoop, StatementsBlocksAndCompletions) {
  const LoopCase cases[] = {
      {"a top-level block runs up to its comma, then goes on after it",
       quote("A") + Bytes{'{'} + quote("B") + Bytes{','} + quote("C") + Bytes{'}'} +
           quote("D") + Bytes{0},
       0, kMesEnd, "ABD", -1},
      {"a comma at the top level is ignored", quote("A") + Bytes{','} + quote("B") + Bytes{'}'},
       0, kMesEnd, "AB", 8},
      {"a comma inside a block ends it", quote("A") + Bytes{','} + quote("B"), 1, kMesEnd, "A",
       4},
      {"0x81 0x97 ends the run with continue", Bytes{0x81, 0x97} + quote("X"), 0, kMesContinue,
       "", 2},
      {"0x81 0x94 ends the run with break", Bytes{0x81, 0x94} + quote("X"), 0, kMesBreak, "", 2},
      {"a continue in a block leaves the block and the run",
       Bytes{'{', 0x81, 0x97, '}'} + quote("X"), 0, kMesContinue, "", 4},
      {"a quote ended by 0x00 consumes it", Bytes{0x22, 'H', 'i', 0x00} + quote("!") + Bytes{0},
       0, kMesEnd, "Hi!", 8},
      {"other bytes are stepped over", Bytes{0x01, 0x7E, 0x40} + quote("Z") + Bytes{0}, 0,
       kMesEnd, "Z", 7},
      {"a block at depth 48 is skipped and the loop goes on",
       Bytes{'{'} + quote("A") + Bytes{'}'} + quote("B") + Bytes{0}, 48, kMesEnd, "B", 9},
      {"a block at depth 47 runs", Bytes{'{'} + quote("A") + Bytes{'}'} + Bytes{0}, 47, kMesEnd,
       "A", 6},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.what);
    ByteRig r;
    const MesRunResult res = r.run(c.code, c.depth);
    EXPECT_EQ(res.error, Error::None);
    EXPECT_EQ(res.completion, c.completion);
    EXPECT_EQ(r.line(), c.text);
    if (c.consumed >= 0) {
      EXPECT_EQ(r.end, 0x3000 + c.consumed);
    }
  }
}

TEST(ByteCommandLoop, NewLinesInTextAndTwoByteCharacters) {
  ByteRig r;
  r.run(quote("A\rB") + Bytes{0x81, 0x93} + quote("C") + Bytes{0});
  EXPECT_EQ(classic_read_system_var(*r.memory, 18), 32) << "CR and 0x81 0x93 each start a line";
  EXPECT_EQ(r.line(), "ABC");
}

TEST(ByteCommandLoop, StepLimitStopsThePassAfterIt) {
  for (uint64_t limit : {1u, 3u, 10u}) {
    SCOPED_TRACE(limit);
    ByteRig r;
    r.state->step_limit = limit;
    const MesRunResult res = r.run(Bytes(40, 0x01) + Bytes{0});
    EXPECT_EQ(res.completion, kMesStop);
    EXPECT_EQ(r.state->status, 4);
    EXPECT_EQ(r.state->step_count, limit + 1);
    EXPECT_EQ(r.end, 0x3000 + limit) << "pass N + 1 consumed nothing";
  }
}

TEST(ByteCommandLoop, PendingChainReturnsBeforeReading) {
  ByteRig r;
  r.state->chain_pending = 1;
  const MesRunResult res = r.run(quote("A"));
  EXPECT_EQ(res.completion, kMesChain);
  EXPECT_EQ(r.end, 0x3000);
  EXPECT_EQ(r.line(), "");
}

// A loop that reaches no hook presents after kClassicPollSteps quiet passes;
// a host stop from that present ends the run.
TEST(ByteCommandLoop, QuietLoopPresentsAndSeesTheHostStop) {
  ByteRig r;
  r.state->step_limit = 3 * kClassicPollSteps;
  r.stop_at_present = 2;
  const MesRunResult res = r.run({0x9E, 0x12, '{', '}'});  // while 1 {}
  EXPECT_EQ(res.error, Error::HostStopRequested);
  EXPECT_EQ(r.presents, 2u);
  EXPECT_EQ(r.state->step_count, 2 * kClassicPollSteps);
  EXPECT_EQ(r.waits, 0u);
}

// Bytes that skips read count as quiet passes: a loop whose work is
// skipping a long block presents long before 65,536 passes.
TEST(ByteCommandLoop, SkippedBytesCountAsQuietPasses) {
  ByteRig r;
  r.state->step_limit = 400;
  // while 1 { if 0 { 1,000 bytes } }
  const Bytes code = Bytes{0x9E, 0x12, '{', 0x9D, 0x11, '{'} + Bytes(1000, 0x01) + Bytes{'}', '}'};
  EXPECT_EQ(r.run(code).completion, kMesStop);
  EXPECT_GE(r.presents, 1u);
  EXPECT_LE(r.presents, 3u);
}

TEST(ByteCommandSkip, OperandsQuotesAndNesting) {
  struct Case {
    const char* what;
    Bytes block;  // from its `{`
    uint16_t length;
  };
  const Case cases[] = {
      {"nested blocks", {'{', '{', '}', 0x01, '}', 'X'}, 5},
      {"a number's operand byte may be `}`", {'{', 0x10, '}', '}', 'X'}, 4},
      {"two operand bytes after 0x18", {'{', 0x18, '}', '}', '}', 'X'}, 5},
      {"a flag 0x00 with its operand", {'{', 0x00, '}', '}'}, 4},
      {"a quote hides braces", {'{', 0x22, '}', '{', 0x22, '}'}, 6},
      {"a two-byte character hides its trail", {'{', 0x81, '}', '}'}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ByteRig r;
    std::copy(c.block.begin(), c.block.end(), r.state->code + 0x4000);
    uint16_t pc = 0x4000;
    classic_skip_block(*r.state, pc);
    EXPECT_EQ(pc, 0x4000 + c.length);
  }
  ByteRig r;  // not on a `{`: nothing
  r.state->code[0x4000] = 'A';
  uint16_t pc = 0x4000;
  classic_skip_block(*r.state, pc);
  EXPECT_EQ(pc, 0x4000);
  // An unclosed block over a memory of 0x01 bytes stops after the scan limit.
  std::memset(r.state->code, 0x01, sizeof r.state->code);
  r.state->code[0x4000] = '{';
  classic_skip_block(*r.state, pc);
  EXPECT_EQ(pc, static_cast<uint16_t>(0x4001 + kClassicScanLimit));
}

TEST(ByteCommandLoop, BlockRunner) {
  ByteRig r;
  r.run(Bytes{0});
  const Bytes block = {'{', 0x22, 'A', 0x22, ',', 0x22, 'B', 0x22, '}'};
  std::copy(block.begin(), block.end(), r.state->code + 0x5000);
  EXPECT_EQ(classic_mes_run_block(*r.state, 0x5000, 0).completion, kMesEnd);
  EXPECT_EQ(r.line(), "A");
  EXPECT_EQ(classic_mes_run_block(*r.state, 0x5001, 0).completion, kMesEnd) << "no `{` to skip";
  EXPECT_EQ(r.line(), "AA");
  classic_mes_run_block(*r.state, 0x5000, kByteCommandNestLimit);
  EXPECT_EQ(r.line(), "AA") << "nothing runs at the nesting limit";
}

// The runner of the classic loop: chains carry the data memory, letters
// and flags over; the last MES's end gives status 4 and publishes the line.
TEST(ByteCommandRunner, ChainsKeepDataAndEnd) {
  ClassicServices sv;
  sv.mes_load = classic_mes_load;
  sv.mes_run = classic_mes_run;
  ByteRig r;
  r.files["ONE"] = Bytes{0x9A, 'A', 0x10, 7, 0x99, 0x12, ',', 0x16, 0xA4, 0x11, '{', '}', 0xA2} +
                   quote("TWO");
  r.files["TWO"] = Bytes{0x9A, 'B', 'A', 0xA2} + quote("THREE");
  r.files["THREE"] = Bytes{0x9A, 'C', 'B'} + quote("end") + Bytes{0};
  EXPECT_EQ(classic_byte_command_run(sv, *r.state, "ONE"), Error::None);
  EXPECT_EQ(r.loads, (std::vector<std::string>{"ONE", "TWO", "THREE"}));
  EXPECT_EQ(r.letter('C'), 7);
  EXPECT_EQ(r.flag(1), 5);
  EXPECT_EQ(r.state->subroutines[0], 0) << "a chain clears the subroutines";
  EXPECT_EQ(r.state->status, 4);
  EXPECT_EQ(r.recorder.lines, (std::vector<std::string>{"end"}));
  EXPECT_EQ(classic_mes_name(*r.memory), "THREE");

  // A chain to a missing MES ends with the loader's error; a stop keeps
  // the status it set.
  ByteRig missing;
  missing.files["ONE"] = Bytes{0xA2} + quote("GONE");
  EXPECT_EQ(classic_byte_command_run(sv, *missing.state, "ONE"), Error::FileNotFound);
  ByteRig waiting;
  waiting.state->wait_limit = 2;
  waiting.files["ONE"] = Bytes{0xA6, '}'};
  EXPECT_EQ(classic_byte_command_run(sv, *waiting.state, "ONE"), Error::None);
  EXPECT_EQ(waiting.state->status, 1);
}

// Each MES load is a poll point: a MES that chains to itself sees the
// host's stop at its first pass.
TEST(ByteCommandRunner, ChainLoopSeesTheHostStop) {
  ClassicServices sv;
  sv.mes_load = classic_mes_load;
  sv.mes_run = classic_mes_run;
  ByteRig r;
  r.files["ONE"] = Bytes{0xA2} + quote("ONE");
  r.state->step_limit = 1000;
  r.stop_at_present = 1;
  EXPECT_EQ(classic_byte_command_run(sv, *r.state, "ONE"), Error::HostStopRequested);
  EXPECT_EQ(r.loads, (std::vector<std::string>{"ONE"}));
  EXPECT_EQ(r.state->step_count, 1u);
}

}  // namespace
}  // namespace kz3::testing
