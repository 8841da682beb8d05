// The commands 0x99-0xB9: the if chain and the while loop with their
// completions, subroutines and handlers, MES calls and chains, operands
// and the commas between and after them, flags and flag blocks, the text
// window, page fills, audio, file loads, and the nesting limits of calls
// and code runs.
#include "bytecmd_support.h"

namespace kz3::testing {
namespace {

// A = A + 1, as statements.
const Bytes kIncA = {0x9A, 'A', 'A', 0x12, '+'};

struct TextCase {
  const char* what;
  Bytes code;
  std::string text;
  uint16_t a;  // letter A afterwards
};

TEST(ByteCommandCommands, ControlFlow) {
  const Bytes zero_a = {0x9A, 'A', 0x11};
  const TextCase cases[] = {
      {"a false if without a comma ends after its block",
       Bytes{0x9D, 0x11, '{'} + quote("A") + Bytes{'}'} + quote("B") + Bytes{0}, "B", 0x1C80},
      {"cond1 false, cond2 true runs B only and ends after C",
       Bytes{0x9D, 0x11, '{'} + quote("A") + Bytes{'}', ',', 0x9D, 0x12, '{'} + quote("B") +
           Bytes{'}', ',', '{'} + quote("C") + Bytes{'}'} + quote("D") + Bytes{0},
       "BD", 0x1C80},
      {"a true first condition skips every later part",
       Bytes{0x9D, 0x12, '{'} + quote("A") + Bytes{'}', ',', 0x9D, 0x12, '{'} + quote("B") +
           Bytes{'}', ',', '{'} + quote("C") + Bytes{'}'} + quote("D") + Bytes{0},
       "AD", 0x1C80},
      {"the else part",
       Bytes{0x9D, 0x11, '{'} + quote("A") + Bytes{'}', ',', '{'} + quote("C") + Bytes{'}'} +
           quote("D") + Bytes{0},
       "CD", 0x1C80},
      {"a break in an if in a while leaves the while",
       zero_a + Bytes{0x9E, 0x12, '{'} + kIncA + Bytes{0x9D, 'A', 0x14, '=', '{', 0xA0, '}'} +
           quote("x") + Bytes{'}'} + quote("E") + Bytes{0},
       "xxE", 3},
      {"a continue in an if re-tests the condition",
       zero_a + Bytes{0x9E, 'A', 0x14, '<', '{'} + kIncA +
           Bytes{0x9D, 'A', 0x12, '=', '{', 0x9F, '}'} + quote("y") + Bytes{'}'} + Bytes{0},
       "yy", 3},
      {"0x9E then 0x9D takes the condition after 0x9D",
       zero_a + Bytes{0x9E, 0x9D, 'A', 0x15, '<', '{'} + kIncA + Bytes{'}'} + quote("z") +
           Bytes{0},
       "z", 4},
      {"a subroutine defined by 0xA4 runs by 0xA5; an undefined one does nothing",
       Bytes{0xA4, 0x12, ',', '{'} + quote("s") + Bytes{'}', 0xA5, 0x12, 0xA5, 0x13, 0xA5, 0x12,
                                                          0xA5, 0x10, 64, '}'},
       "ss", 0x1C80},
      {"a break in a subroutine is dropped",
       Bytes{0xA4, 0x11, '{', 0xA0, '}', 0xA5, 0x11} + quote("after") + Bytes{0}, "after",
       0x1C80},
      {"0x9A A 5 then a comma ends the block; 0xB1 5 then a comma does not",
       Bytes{'{', 0x9A, 'A', 0x16, ','} + quote("x") + Bytes{'}', '{', 0xB1, 0x16, ','} +
           quote("y") + Bytes{'}'} + Bytes{0},
       "y", 5},
      {"0x9A A , 5 sets A like 0x9A A 5", Bytes{0x9A, 'A', ',', 0x16, '}'}, "", 5},
      {"0x9A with a byte that is no letter changes nothing", Bytes{0x9A, 'a', 0x16, '}'}, "",
       0x1C80},
      {"0xAC runs code at a position, a break there is dropped",
       Bytes{0xAC, 0x18, 0x30, 0x05, '}'} + quote("a") + Bytes{0x81, 0x94}, "a", 0x1C80},
      {"0xA1 with an expression skips its block",
       Bytes{0xA1, 0x12, ',', '{'} + quote("no") + Bytes{'}'} + quote("k") + Bytes{0}, "k",
       0x1C80},
      {"0xB1 skips its block", Bytes{0xB1, 0x12, '{'} + quote("no") + Bytes{'}', 0}, "", 0x1C80},
      {"0xB7 reads up to 8 items and leaves the 9th comma",
       Bytes{'{', 0xB7, 0x11, ',', 0x12, ',', 0x22, 'q', 0x22, ',', 0x12, ',', 0x12, ',', 0x12,
             ',', 0x12, ',', 0x12, ',', 0x12, ','} +
           quote("x") + Bytes{'}'} + quote("k") + Bytes{0},
       "k", 0x1C80},
      {"0xB9 consumes its comma and name", Bytes{0xB9, 0x12, ','} + quote("N") + Bytes{0}, "",
       0x1C80},
      {"0xB0 stops the run", Bytes{0xB0} + quote("no"), "", 0x1C80},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    ByteRig r;
    const MesRunResult res = r.run(c.code);
    EXPECT_EQ(res.error, Error::None);
    EXPECT_EQ(r.line(), c.text);
    EXPECT_EQ(r.letter('A'), c.a);
  }
  ByteRig r;
  EXPECT_EQ(r.run({0xB0}).completion, kMesStop);
  EXPECT_EQ(r.state->status, 4);
}

// If chains whose skips wrap round the code memory onto the chain again:
// the chain reads at most kClassicScanLimit bytes, which count toward the
// present that lets the host stop the run, and the passes after it count
// toward the step limit.
TEST(ByteCommandCommands, IfChainsThatWrapRoundTheCodeMemoryEnd) {
  struct Case {
    const char* what;
    Bytes code;
    uint8_t completion;  // without a host stop
  };
  // 0xAC runs the chain at 0x3006 or 0x3007; its blocks end only round the
  // memory, at the `}` just before the chain's own `, 0x9D`. After the
  // chain the first script comes back to it for ever and meets the step
  // limit; the second ends.
  const Case cases[] = {
      {"the parts after one that ran",
       {0xAC, 0x18, 0x30, 0x06, 0x20, 0x08, 0x9D, 0x10, 0x7D, 0x2C, 0x9D, 0x12, 0x7B, 0x7B},
       kMesStop},
      {"false parts of the else-if loop",
       {0xAC, 0x18, 0x30, 0x07, 0x20, 0x7D, 0x2C, 0x9D, 0x11, 0x7B, 0x20, 0x10},
       kMesEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool stop : {true, false}) {
      ByteRig r;
      r.stop_at_present = stop ? 1 : 0;
      r.state->step_limit = 50;
      const MesRunResult res = r.run(c.code);
      if (stop) {
        EXPECT_EQ(res.error, Error::HostStopRequested);
        EXPECT_LT(r.state->step_count, 8u) << "the chain's bytes asked for the present";
      } else {
        EXPECT_EQ(res.error, Error::None);
        EXPECT_EQ(res.completion, c.completion);
        if (c.completion == kMesStop) {
          EXPECT_EQ(r.state->status, 4);
          EXPECT_EQ(r.state->step_count, 51u);
        }
        EXPECT_GE(r.presents, 1u);
      }
    }
  }
}

// Every hook call that does I/O is a poll point: in a loop of such calls
// the pass after the first presents, and the host's stop there ends the
// run (the step limit would end it only after many more).
TEST(ByteCommandCommands, IoHooksArePollPoints) {
  struct Case {
    const char* what;
    Bytes io;
  };
  const Case cases[] = {
      {"a flag save", {0xB4, 0x12, ',', 0x13}},
      {"a flag load", {0xB4, 0x11, ',', 0x13}},
      {"audio", {0xB6, 0x13}},
      {"a file into the data memory", Bytes{0xAE} + quote("D") + Bytes{0x11}},
      {"a missing picture", Bytes{0xAD} + quote("NONE")},
      {"a MES call", Bytes{0xA3} + quote("C")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ByteRig r;
    r.files["D"] = {1, 2};
    r.files["C"] = {0x00};
    r.state->step_limit = 1000;
    r.stop_at_present = 1;
    const MesRunResult res = r.run(Bytes{0x9E, 0x12, '{'} + c.io + Bytes{'}'});
    EXPECT_EQ(res.error, Error::HostStopRequested);
    EXPECT_EQ(r.state->step_count, 3u) << "the pass after the first call presents";
  }
}

TEST(ByteCommandCommands, FlagsLettersAndArrays) {
  ByteRig r;
  // Expressions stand one after another: a `,` separates them.
  r.run({0x99, 0x14, ',', 0x10, 0x15,            // flag 3 = 21 AND 15
         0x99, 0x18, 0x04, 0x00, ',', 0x16,      // flag 1024: nothing
         0x9B, 'B', 0x13, ',', 0x18, 0x12, 0x34, // B[2] = 0x1234
         0x9C, 'B', 0x10, 10, ',', 0x10, 0x99,   // B byte 10 = 0x99
         0x9B, 'a', 0x12, ',', 0x17,             // no letter: base 0
         '}'});
  EXPECT_EQ(r.flag(1024 - 1), 0);
  EXPECT_EQ(r.flag(3), 5);
  EXPECT_EQ(r.memory->bytes[kByteCommandFlagMirror + 1], 0x50);
  EXPECT_EQ(r.state->data[0x1800 + 512], 0) << "nothing beyond the flags";
  EXPECT_EQ(r.word(0x1C84), 0x1234);
  EXPECT_EQ(r.state->data[0x1C8A], 0x99);
  EXPECT_EQ(r.word(2), 6);
}

TEST(ByteCommandCommands, CallAnotherMes) {
  ByteRig r;
  r.files["SUB"] = Bytes{0xA4, 0x11, '{'} + quote("t") + Bytes{'}', 0x9A, 'A', 0x16, 0x99,
                                                               0x14, ',', 0x13, '}'};
  const Bytes caller = Bytes{0xA4, 0x11, '{'} + quote("s") + Bytes{'}', 0xB3, 0x12, '{', '}',
                                                                  0xA3} +
                       quote("SUB") + Bytes{0xA5, 0x11, '}'};
  const MesRunResult res = r.run(caller);
  EXPECT_EQ(res.error, Error::None);
  EXPECT_EQ(r.line(), "s") << "the caller's subroutine 0 is back";
  EXPECT_EQ(r.letter('A'), 5) << "letter changes stay";
  EXPECT_EQ(r.flag(3), 2) << "flag changes stay";
  EXPECT_EQ(classic_mes_name(*r.memory), "T.MES");
  EXPECT_EQ(r.state->code[0x3000], 0xA4);
  EXPECT_EQ(r.state->code[0x3000 + caller.size()], '}') << "the caller's code is back";
  EXPECT_EQ(r.state->handlers[1], 0) << "handlers stay as the load left them";

  ByteRig gone;  // a missing MES: the load's error
  EXPECT_EQ(gone.run(Bytes{0xA3} + quote("GONE")).error, Error::FileNotFound);
  ByteRig empty;  // an empty name does nothing
  EXPECT_EQ(empty.run(Bytes{0xA3, 0x22, 0x22} + quote("k") + Bytes{0}).error, Error::None);
  EXPECT_EQ(empty.line(), "k");
  EXPECT_EQ(empty.loads.size(), 1u);
  ByteRig stops;  // a stop in the called MES passes through without restoring
  stops.files["SUB"] = {0xB0};
  EXPECT_EQ(stops.run(Bytes{0xA3} + quote("SUB")).completion, kMesStop);
  EXPECT_EQ(classic_mes_name(*stops.memory), "SUB");
}

TEST(ByteCommandCommands, ChainNames) {
  ByteRig r;
  const std::string hundred(100, 'N');
  EXPECT_EQ(r.run(Bytes{0xA2} + quote(hundred) + quote("no")).completion, kMesChain);
  EXPECT_EQ(r.state->chain_pending, 1);
  EXPECT_EQ(std::string(r.state->chain_name, r.state->chain_length), hundred.substr(0, 64));
  EXPECT_EQ(r.line(), "");
  ByteRig e;
  EXPECT_EQ(e.run({0xA2, 0x22, 0x22}).completion, kMesChain);
  EXPECT_EQ(e.state->chain_pending, 1) << "an empty name still chains";
  EXPECT_EQ(e.state->chain_length, 0u);
}

// Calls, code runs and loops nest only below the nesting limit, so a
// script that calls itself ends instead of exhausting the engine's stack.
TEST(ByteCommandCommands, NestingLimits) {
  ByteRig self;
  self.files["R"] = Bytes{0x9A, 'A', 'A', 0x12, '+', 0xA3} + quote("R") + Bytes{0};
  self.state->step_limit = 100000;
  Result<uint16_t> at = classic_mes_load(*self.state, "R");
  ASSERT_TRUE(at.ok());
  uint16_t pc = at.value;
  const MesRunResult res = classic_mes_run(*self.state, pc, 0);
  EXPECT_EQ(res.error, Error::None);
  EXPECT_EQ(res.completion, kMesEnd);
  EXPECT_EQ(self.loads.size(), 1u + kByteCommandNestLimit);
  EXPECT_EQ(self.letter('A'), 0x1C80 + kByteCommandNestLimit + 1);

  ByteRig run;  // 0xAC running its own position
  run.state->step_limit = 100000;
  const MesRunResult ran = run.run({0x9A, 'A', 'A', 0x12, '+', 0xAC, 0x18, 0x30, 0x00, '}'});
  EXPECT_EQ(ran.completion, kMesEnd);
  EXPECT_EQ(run.letter('A'), 0x1C80 + kByteCommandNestLimit + 1);

  for (uint32_t depth : {kByteCommandNestLimit, kByteCommandNestLimit + 5}) {
    SCOPED_TRACE(depth);
    ByteRig loop;  // a true while too deep to run its block returns
    loop.state->step_limit = 1000;
    const MesRunResult w = loop.run(Bytes{0x9E, 0x12, '{', '}'} + quote("k") + Bytes{0}, depth);
    EXPECT_EQ(w.completion, kMesEnd);
    EXPECT_EQ(loop.state->status, 0);
    EXPECT_EQ(loop.line(), "k");
  }
}

TEST(ByteCommandCommands, FlagBlocks) {
  ByteRig r;
  r.run({0x99, 0x12, ',', 0x16, 0x99, 0x14, ',', 0x16, 0xB4, 0x12, ',', 0x13, '}'});
  ASSERT_EQ(r.saves.size(), 1u);
  EXPECT_EQ(r.saves[0].first, 2);
  const Bytes& b = r.saves[0].second;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data())), "T.MES");
  EXPECT_EQ(b[32], 0x50) << "flag 1";
  EXPECT_EQ(b[33], 0x50) << "flag 3";

  // Loads: nothing stored keeps the flags; a whole block replaces them; a
  // short block applies only what it holds whole.
  ByteRig none;
  none.run({0x99, 0x11, ',', 0x13, 0xB4, 0x13, ',', 0x12, '}'});
  EXPECT_EQ(none.flag(0), 2);
  struct Case {
    const char* what;
    size_t size;
    uint8_t flag0;
  };
  const Case cases[] = {{"a whole block", kClassicFlagBlock, 9},
                        {"name and flags", 600, 9},
                        {"shorter than the flags", 300, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ByteRig l;
    Bytes block(c.size, 0);
    block[32] = 0x09;
    if (c.size >= 546) block[544] = 0x56;
    l.stored[4] = block;
    l.run({0x99, 0x11, ',', 0x13, 0xB4, 0x11, ',', 0x15, '}'});
    EXPECT_EQ(l.flag(0), c.flag0);
    EXPECT_EQ(l.memory->bytes[kByteCommandFlagMirror] & 0x0F, c.flag0);
  }
}

TEST(ByteCommandCommands, TextWindowAndNumbers) {
  ByteRig r;
  classic_write_system_var(*r.memory, 20, 0x1000);  // half-width digits
  r.run({0xA7, 0x12, ',', 0x13, ',', 0x10, 40, ',', 0x10, 100,  // window 1, 2, 40, 100
         0xA8, 0x14, ',', 0x10, 50,                             // cursor 3, 50
         0xA9, 0x15,                                            // colour 4
         0xAB, 0x10, 42, '}'});
  EXPECT_EQ(classic_read_system_var(*r.memory, 13), 1);
  EXPECT_EQ(classic_read_system_var(*r.memory, 14), 2);
  EXPECT_EQ(classic_read_system_var(*r.memory, 15), 40);
  EXPECT_EQ(classic_read_system_var(*r.memory, 16), 100);
  EXPECT_EQ(classic_read_system_var(*r.memory, 18), 50);
  EXPECT_EQ(classic_read_system_var(*r.memory, 19), 4);
  EXPECT_EQ(r.line(), "42");
  r.run({0xAA, 0x16, '}'});  // clear in colour 5: the line is published
  EXPECT_EQ(r.recorder.lines, (std::vector<std::string>{"42"}));
  EXPECT_EQ(r.planes.at(0, 8, 2), 5);
  EXPECT_EQ(r.planes.at(0, 0, 2), 0) << "column 0 is outside the window";
}

TEST(ByteCommandCommands, PageRectangles) {
  ByteRig r;
  r.planes.set(0, 80, 50, 3);
  r.run({0xB5, 0x12, ',', 0x10, 10, ',', 0x10, 50, ',', 0x10, 20, ',', 0x10, 74, '}'});
  EXPECT_EQ(r.planes.at(0, 80, 50), 3 ^ 15);
  EXPECT_EQ(r.planes.at(0, 167, 74), 15);
  EXPECT_EQ(r.planes.at(0, 168, 74), 0);
  EXPECT_EQ(r.planes.at(0, 167, 75), 0);
  EXPECT_EQ(r.planes.at(0, 79, 50), 0);
  r.run({0xB5, 0x11, ',', 0x10, 10, ',', 0x10, 50, ',', 0x10, 10, ',', 0x10, 50, '}'});
  EXPECT_EQ(r.planes.at(0, 80, 50), 0) << "m = 0 fills with colour 0";
  EXPECT_EQ(r.planes.at(0, 88, 50), 15);
  r.run({0xB5, 0x13, ',', 0x11, ',', 0x11, ',', 0x10, 79, ',', 0x10, 100, '}'});
  EXPECT_EQ(r.planes.at(0, 0, 0), 0) << "other m: nothing";
}

TEST(ByteCommandCommands, AudioCommands) {
  ByteRig r;
  r.run({0xB6, 0x12, 0xB6, 0x13, 0xB6, 0x14, 0xB6, 0x15, 0xB6, 0x11, '}'});
  EXPECT_EQ(r.audio, (std::vector<ClassicAudioTag>{ClassicAudioTag::PlayFile,
                                                   ClassicAudioTag::Stop,
                                                   ClassicAudioTag::FadeOut}));
}

TEST(ByteCommandCommands, WaitForConfirm) {
  struct Case {
    const char* what;
    std::vector<ClassicInput> inputs;
    uint32_t limit;
    uint32_t waits;
    uint8_t status;
  };
  ClassicInput confirm;
  confirm.confirm = 1;
  ClassicInput control;
  control.control = 1;
  const Case cases[] = {{"confirm on the third frame", {{}, {}, confirm}, 0, 3, 0},
                        {"control counts as confirm", {control}, 0, 1, 0},
                        {"the wait limit gives up", {}, 3, 3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ByteRig r;
    r.inputs.assign(c.inputs.begin(), c.inputs.end());
    r.state->wait_limit = c.limit;
    r.run(quote("Hi") + Bytes{0xA6} + quote("after") + Bytes{0});
    EXPECT_EQ(r.recorder.lines, (std::vector<std::string>{"Hi"}));
    EXPECT_EQ(r.presents, 1u);
    EXPECT_EQ(r.waits, c.waits);
    EXPECT_EQ(r.state->status, c.status);
    EXPECT_EQ(r.line(), "after");
  }
  // With an operand: one poll; a confirm runs handler 1.
  for (uint8_t press : {0, 1}) {
    ByteRig r;
    ClassicInput in;
    in.confirm = press;
    r.inputs = {in};
    r.run(Bytes{0xB3, 0x12, ',', '{'} + quote("h") + Bytes{'}', 0xA6, 0x11, '}'});
    EXPECT_EQ(r.waits, 1u);
    EXPECT_EQ(r.line(), press ? "h" : "");
  }
}

TEST(ByteCommandCommands, LoadIntoDataMemoryAndItems) {
  ByteRig r;
  r.files["D"] = {1, 2, 3, 4};
  r.run(Bytes{0xAE} + quote("D") + Bytes{',', 0x18, 0x20, 0x00} +        // at 0x2000
        Bytes{0xAE} + quote("D") + Bytes{0x18, 0xFF, 0xFE} +             // at 0xFFFE: two
        Bytes{0xAE} + quote("NONE") + Bytes{0x12} +                       // ignored
        Bytes{0x9A, 'S', 0x13, 0xAF, 0x12, ',', 0x22, 'x', 0x22, ',', 0x13} + quote("k") +
        Bytes{0});
  EXPECT_EQ(r.state->data[0x2000], 1);
  EXPECT_EQ(r.state->data[0x2003], 4);
  EXPECT_EQ(r.state->data[0xFFFF], 2);
  EXPECT_EQ(r.state->data[0x0000], 0) << "nothing wraps";
  EXPECT_EQ(r.result(), 0) << "0xAF sets S = 0";
  EXPECT_EQ(r.line(), "k");
}

}  // namespace
}  // namespace kz3::testing
