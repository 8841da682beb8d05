// The opcode-loop dialect's byte loop and control flow: loading and the start
// position, loops and switches on the control stack, ifs, calls and their
// returns, the choice menu with its layout and input, runs of other scripts,
// chaining, the step limit, and the limits that keep a script from nesting
// or spinning without end.
#include "opcode_support.h"

namespace kz3::testing {
namespace {

// A script being written at code position 0x10 on, with places to patch.
struct Asm {
  Bytes code;
  uint16_t here() const { return static_cast<uint16_t>(kScriptStart + code.size()); }
  Asm& op(const Bytes& b) {
    code.insert(code.end(), b.begin(), b.end());
    return *this;
  }
  // A 16-bit operand to patch later: its index in `code`.
  size_t hole() {
    code.insert(code.end(), {0, 0});
    return code.size() - 2;
  }
  void patch(size_t at, uint16_t v) {
    code[at] = static_cast<uint8_t>(v);
    code[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  Bytes file() const { return opcode_script(code); }
};

// `C` storing one expression into a one-byte variable at small `at`.
Bytes store8(uint8_t at, const Bytes& expr) { return cat({{'C', 0x0B, at, 0x00}, expr, {0x00}}); }

TEST(OpcodeRunner, LoadsAndEnds) {
  OpcodeRig r;
  r.files["A_NAME_LONGER_THAN_THIRTY_ONE_BYTES.MES"] = opcode_script({'0', 0x05, 0x90, '0', 0x00, '1'});
  std::memset(r.memory->bytes + 0xE000, 0xAA, 40);
  ASSERT_EQ(r.run("A_NAME_LONGER_THAN_THIRTY_ONE_BYTES.MES"), Error::None);
  EXPECT_EQ(r.state->status, 4);
  EXPECT_EQ(r.state->pc, kScriptStart + 5) << "past the 0x00";
  EXPECT_EQ(r.state->step_count, 5u) << "ignored bytes are fetched too";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.memory->bytes + 0xE000)),
            "A_NAME_LONGER_THAN_THIRTY_ONE_B");
  EXPECT_EQ(r.memory->bytes[0xE01F], 0);
  EXPECT_EQ(r.memory->bytes[0xE020], 0xAA);

  OpcodeRig missing;
  EXPECT_EQ(missing.run("NONE.MES"), Error::FileNotFound);
}

TEST(OpcodeRunner, StepLimitEndsOnTheNextFetch) {
  for (const uint64_t limit : {1u, 7u, 20u}) {
    OpcodeRig r;
    r.files["START.MES"] = opcode_script(Bytes(64, '0'));
    r.state->step_limit = limit;
    ASSERT_EQ(r.run(), Error::None);
    EXPECT_EQ(r.state->status, 4);
    EXPECT_EQ(r.state->step_count, limit + 1);
    EXPECT_EQ(r.state->pc, kScriptStart + limit);
  }
}

TEST(OpcodeLoadFileAt, CopiesWhatFitsAndPassesErrors) {
  OpcodeRig r;
  r.files["F"] = Bytes(40, 0x5A);
  r.files["F"][0] = 0x34;
  r.files["F"][1] = 0x12;
  Result<uint16_t> w = classic_load_file_at(*r.state, "F", 1, 0xFFF0);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w.value, 0x1234);
  EXPECT_EQ(r.state->code[0xFFFF], 0x5A);
  EXPECT_EQ(r.state->code[0x0000], 0x00) << "nothing past the end of the code memory";
  std::memset(r.state->code, 0x77, 16);
  w = classic_load_file_at(*r.state, "G", 1, 0);
  EXPECT_EQ(w.error, Error::FileNotFound);
  EXPECT_EQ(r.state->code[0], 0x77);
}

// A loop summing 0..4 with `3`, `C` and `8`; its exit pops the frame.
TEST(OpcodeControl, WhileLoopSums) {
  OpcodeRig r;
  Asm a;
  a.op({'C', 0x0D, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00});  // sum = 0
  a.op(store8(0x20, {0x01, 0x00, 0x00}));                 // i = 0
  a.op({'3'});
  const size_t exit = a.hole();
  a.op({0x0B, 0x20, 0x00, 0x01, 0x05, 0x2A, 0x00});  // i < 5
  a.op({'C', 0x0D, 0x10, 0x00, 0x0D, 0x10, 0x00, 0x0B, 0x20, 0x00, 0x23, 0x00, 0x00});
  a.op(store8(0x20, {0x0B, 0x20, 0x00, 0x01, 0x01, 0x23, 0x00}));
  a.op({'8'});
  a.patch(exit, a.here());
  a.op({'7', 0x00});
  a.op(store8(0x21, {0x01, 0x63, 0x00}));  // after the loop
  a.op({0x00});
  r.files["START.MES"] = a.file();
  ASSERT_EQ(r.run(), Error::None);
  EXPECT_EQ(r.small16(0x1810), 10);
  EXPECT_EQ(r.state->small[0x20], 5);
  EXPECT_EQ(r.state->small[0x21], 0x63);
  EXPECT_EQ(r.state->control_depth, 0u);
}

// A false while jumps to its exit with its frame pushed; `7 00` there pops
// it; `7 00` without a frame stays on the 0x00 and the segment ends.
TEST(OpcodeControl, FalseWhileAndPops) {
  OpcodeRig r;
  r.exec(cat({{'3'}, at16(0x700), {0x01, 0x00, 0x00}}));
  EXPECT_EQ(r.pc, 0x700);
  ASSERT_EQ(r.state->control_depth, 1u);
  EXPECT_EQ(r.state->control[0].kind, 1);
  EXPECT_EQ(r.state->control[0].exit, 0x700);
  EXPECT_EQ(r.state->control[0].start, 0x103);
  r.exec({'7', 0x00, 0x99}, 0x700);
  EXPECT_EQ(r.pc, 0x702);
  EXPECT_EQ(r.state->control_depth, 0u);
  r.exec({'7', 0x00, 0x99}, 0x700);
  EXPECT_EQ(r.pc, 0x701) << "on the 0x00 byte";
  // A jump whose low byte is not 0.
  r.exec({'7', 0x01, 0x09});
  EXPECT_EQ(r.pc, 0x0901);

  // In a run: the segment ends on that 0x00.
  OpcodeRig run;
  run.files["START.MES"] = opcode_script(cat({{'7', 0x00}, store8(0x20, imm(1)), {0x00}}));
  ASSERT_EQ(run.run(), Error::None);
  EXPECT_EQ(run.state->small[0x20], 0);
  EXPECT_EQ(run.state->status, 4);
}

TEST(OpcodeControl, SwitchCases) {
  struct Case {
    const char* what;
    Bytes values;  // up to and with the 0x00
    bool frame;
    bool jumps;
  };
  const Case cases[] = {
      {"match", {0x01, 0x02, 0x00, 0x01, 0x03, 0x00, 0x00}, true, false},
      {"no match", {0x01, 0x02, 0x00, 0x01, 0x04, 0x00, 0x00}, true, true},
      {"empty list", {0x00}, true, true},
      {"no frame compares with 0", {0x01, 0x00, 0x00, 0x00}, false, false},
  };
  for (const Case& c : cases) {
    OpcodeRig r;
    if (c.frame) {
      r.exec(cat({{'4'}, at16(0x800), imm(3)}));
      ASSERT_EQ(r.state->control_depth, 1u);
      EXPECT_EQ(r.state->control[0].value, 3u);
      EXPECT_EQ(r.state->control[0].kind, 2);
    }
    r.exec(cat({{'5'}, at16(0x900), c.values}), 0x200);
    EXPECT_EQ(r.pc, c.jumps ? 0x900 : 0x200 + 3 + c.values.size()) << c.what;
  }
}

TEST(OpcodeControl, IfElseAndConditionalJump) {
  OpcodeRig r;
  // A false if jumps to its else part; the else opcode with the same mark
  // goes on into it.
  r.exec(cat({{'1'}, at16(7), at16(0x600), {0x01, 0x00, 0x00}}));
  EXPECT_EQ(r.pc, 0x600);
  EXPECT_EQ(r.state->branch_mark, 7);
  r.exec(cat({{'2'}, at16(7), at16(0x650)}), 0x600);
  EXPECT_EQ(r.pc, 0x605);
  // A true if clears the mark: the else opcode jumps to its end.
  r.exec(cat({{'1'}, at16(8), at16(0x600), {0x01, 0x01, 0x00}}));
  EXPECT_EQ(r.pc, 0x108);
  EXPECT_EQ(r.state->branch_mark, 0);
  r.exec(cat({{'2'}, at16(8), at16(0x650)}), 0x600);
  EXPECT_EQ(r.pc, 0x650);

  r.exec(cat({{'?'}, at16(0x300), at16(0x400), {0x01, 0x01, 0x00}}));
  EXPECT_EQ(r.pc, 0x400);
  r.exec(cat({{'?'}, at16(0x300), at16(0x400), {0x01, 0x00, 0x00}}));
  EXPECT_EQ(r.pc, 0x300);
  // `9` below the menu marker: jump when the list is empty or starts with 0.
  r.exec(cat({{'9'}, at16(0x500), at16(100), {0x00}}));
  EXPECT_EQ(r.pc, 0x500);
  r.exec(cat({{'9'}, at16(0x500), at16(100), imm(0), {0x00}}));
  EXPECT_EQ(r.pc, 0x500);
  r.exec(cat({{'9'}, at16(0x500), at16(100), imm(2), {0x00}}));
  EXPECT_EQ(r.pc, 0x10A);
}

// A call loads its overlay at 31,000, pushes a call frame and jumps; `A`
// pops through loop frames to it. Without a call frame `A` empties the stack.
TEST(OpcodeControl, CallsAndReturns) {
  OpcodeRig r;
  r.files["OVL.BIN"] = {0xEE, 0xEE, 0x42};
  r.exec(cat({{'@'}, at16(0x300), at16(0x400), {0x01, 0x00, 0x00}}));
  EXPECT_EQ(r.pc, 0x300) << "a false condition";
  EXPECT_EQ(r.state->control_depth, 0u);
  r.exec(cat({{'@'}, at16(0x300), at16(0x400), {0x00}, str("OVL.BIN"), {0x00}}));
  EXPECT_EQ(r.pc, 0x400);
  EXPECT_EQ(r.state->code[31000 + 2], 0x42);
  ASSERT_EQ(r.state->control_depth, 1u);
  EXPECT_EQ(r.state->control[0].exit, 0x100 + 6 + 9 + 1);
  r.exec(cat({{'3'}, at16(0x700), imm(1)}), 0x400);
  r.exec(cat({{'4'}, at16(0x700), imm(1)}), 0x400);
  ASSERT_EQ(r.state->control_depth, 3u);
  r.exec({'A'}, 0x500);
  EXPECT_EQ(r.pc, 0x100 + 16);
  EXPECT_EQ(r.state->control_depth, 0u);

  // A missing overlay is ignored; no call frame: A pops everything.
  r.exec(cat({{'@'}, at16(0x300), at16(0x400), {0x00}, str("NONE"), {0x00}}));
  EXPECT_EQ(r.pc, 0x400);
  r.exec(cat({{'3'}, at16(0x700), imm(1)}), 0x400);
  r.state->control[0].kind = 2;  // the call frame made a switch
  r.exec({'A'}, 0x500);
  EXPECT_EQ(r.pc, 0x501);
  EXPECT_EQ(r.state->control_depth, 0u);
}

TEST(OpcodeControl, PushOnAFullStackIsDropped) {
  OpcodeRig r;
  for (int i = 0; i < 64; ++i) r.exec(cat({{'4'}, at16(0x700), imm(static_cast<uint16_t>(i))}));
  ASSERT_EQ(r.state->control_depth, 64u);
  r.exec(cat({{'3'}, at16(0x700), imm(0)}));
  EXPECT_EQ(r.state->control_depth, 64u);
  EXPECT_EQ(r.pc, 0x700) << "the jump still happens";
  EXPECT_EQ(r.state->control[63].value, 63u);
}

// --- The menu ----------------------------------------------------------------------------

// A menu of `n` choices with values 11, 12, ...: each prints its label;
// after the menu the script stores the result and ends.
Bytes menu_script(uint32_t n) {
  Asm a;
  a.op({'9'});
  const size_t target = a.hole();
  a.op(cat({at16(31000), {0x00}}));
  for (uint32_t i = 0; i < n; ++i)
    a.op(cat({{';', 0x01, static_cast<uint8_t>(11 + i), 0x00, 0x00},
              {'J', 0x02, static_cast<uint8_t>('a' + i % 26), 0x00}}));
  a.op({0x00});
  a.patch(target, a.here());
  a.op(store8(0x30, imm(0x55)));
  a.op({0x00});
  return a.file();
}

ClassicInput key(uint8_t ClassicInput::*k) {
  ClassicInput in;
  in.*k = 1;
  return in;
}

TEST(OpcodeMenu, ChoicesAndResults) {
  struct Case {
    const char* what;
    uint32_t choices;
    std::vector<ClassicInput> inputs;
    uint8_t result;  // 0x0BBE
    uint8_t chosen;  // 0x0FA4
  };
  const Case cases[] = {
      {"no choices, confirmed", 0, {key(&ClassicInput::confirm)}, 1, 1},
      {"the first", 3, {key(&ClassicInput::confirm)}, 1, 11},
      {"control confirms", 3, {key(&ClassicInput::control)}, 1, 11},
      {"up on the first changes nothing", 3, {key(&ClassicInput::up), key(&ClassicInput::confirm)}, 1, 11},
      {"down to the last, no wrap", 3,
       {key(&ClassicInput::down), key(&ClassicInput::down), key(&ClassicInput::down),
        key(&ClassicInput::confirm)},
       1, 13},
      {"down then up", 3, {key(&ClassicInput::down), key(&ClassicInput::up), key(&ClassicInput::confirm)}, 1, 11},
      {"cancel", 3, {key(&ClassicInput::down), key(&ClassicInput::cancel)}, 2, 0},
  };
  for (const Case& c : cases) {
    OpcodeRig r;
    r.files["START.MES"] = menu_script(c.choices);
    r.inputs.assign(c.inputs.begin(), c.inputs.end());
    ASSERT_EQ(r.run(), Error::None) << c.what;
    EXPECT_EQ(r.state->small[kOpcodeMenuResult], c.result) << c.what;
    EXPECT_EQ(r.state->small[kOpcodeChosenValue], c.chosen) << c.what;
    EXPECT_EQ(r.state->small[0x30], 0x55) << c.what << ": goes on at the return position";
    EXPECT_EQ(r.state->status, 4) << c.what;
    EXPECT_EQ(r.state->menu_pending, 0) << c.what;
    // The highlight is gone again (where no label's glyph reaches).
    for (int y : {0, 1, 16, 17, 32})
      for (int x = 0; x < 640; x += 8) ASSERT_EQ(r.planes.at(0, x, y), 0) << c.what;
  }
}

TEST(OpcodeMenu, WaitLimitEndsTheRun) {
  OpcodeRig r;
  r.files["START.MES"] = menu_script(2);
  r.state->wait_limit = 3;
  ASSERT_EQ(r.run(), Error::None);
  EXPECT_EQ(r.state->status, 3);
  EXPECT_EQ(r.waits, 3u);
  EXPECT_EQ(r.state->small[0x30], 0);
  EXPECT_EQ(r.planes.at(0, 0, 0), 0) << "the highlight is removed";
}

TEST(OpcodeMenu, FortyChoicesKeepThirtyTwo) {
  OpcodeRig r;
  r.files["START.MES"] = menu_script(40);
  r.inputs.push_back(key(&ClassicInput::confirm));
  ASSERT_EQ(r.run(), Error::None);
  EXPECT_EQ(r.state->choice_count, 32u);
  EXPECT_EQ(r.state->small[kOpcodeMenuResult], 1);
}

// Choices go down the window a line at a time, then to a new column half
// the window wide; a pointer on a choice selects it.
TEST(OpcodeMenu, LayoutAndPointer) {
  OpcodeRig r;
  // Window columns 10..60, lines 100..150: three lines of 16 fit.
  classic_write_system_var(*r.memory, 13, 10);
  classic_write_system_var(*r.memory, 14, 100);
  classic_write_system_var(*r.memory, 15, 60);
  classic_write_system_var(*r.memory, 16, 150);
  r.files["START.MES"] = menu_script(5);
  ClassicInput point;
  point.x = 35 * 8 + 3;  // column 35, the second column of choices
  point.y = 116 + 5;
  ClassicInput confirm = point;
  confirm.confirm = 1;
  r.inputs = {point, confirm};
  ASSERT_EQ(r.run(), Error::None);
  const OpcodeLoopState& s = *r.state;
  const uint16_t columns[] = {10, 10, 10, 35, 35};
  const uint16_t rows[] = {100, 116, 132, 100, 116};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(s.choice_columns[i], columns[i]) << i;
    EXPECT_EQ(s.choice_rows[i], rows[i]) << i;
  }
  EXPECT_EQ(s.small[kOpcodeChosenValue], 15);
  EXPECT_EQ(s.selection, 4u);
}

// The highlight: XOR 7 over the choice's line; a vertical list of up to four
// choices reaches the window's right edge.
TEST(OpcodeMenu, HighlightWhileWaiting) {
  OpcodeRig r;
  classic_write_system_var(*r.memory, 15, 40);
  r.files["START.MES"] = menu_script(2);
  r.state->wait_limit = 1;
  r.state->hooks.wait_frame = [](ClassicMachine* m, ClassicInput* out) {
    OpcodeRig& rig = OpcodeRig::of(m);
    ++rig.waits;
    *out = ClassicInput{};
    // Seen from inside the wait: the first choice's line, columns 0..40.
    EXPECT_EQ(rig.planes.at(0, 0, 0), 7);
    EXPECT_EQ(rig.planes.at(0, 40 * 8 + 7, 15), 7);
    EXPECT_EQ(rig.planes.at(0, 41 * 8, 15), 0);
    EXPECT_EQ(rig.planes.at(0, 0, 16), 0);
    return Error::None;
  };
  ASSERT_EQ(r.run(), Error::None);
  EXPECT_EQ(r.waits, 1u);
  EXPECT_EQ(r.state->status, 3);
}

// The menu presents once as it opens; the first highlight waits for the
// next present.
TEST(OpcodeMenu, PresentsOnceBeforeTheAnswer) {
  OpcodeRig r;
  r.files["START.MES"] = menu_script(2);
  r.inputs.push_back(key(&ClassicInput::confirm));
  ASSERT_EQ(r.run(), Error::None);
  EXPECT_EQ(r.waits, 1u);
  EXPECT_EQ(r.presents, 1u) << "nothing after the answer presents either";
  EXPECT_EQ(r.state->small[kOpcodeChosenValue], 11);
}

// --- Other scripts ---------------------------------------------------------------------------

TEST(OpcodeScripts, RunAnotherRestoresTheCodeMemory) {
  OpcodeRig r;
  r.files["SUB.MES"] = opcode_script(cat({store8(0x40, imm(0x21)), {'4'}, at16(0x99), imm(5), {0x00}}));
  const Bytes main = cat({{'o'}, str("SUB.MES"), {0x00}, store8(0x41, imm(0x22)), {0x00}});
  r.files["START.MES"] = opcode_script(main);
  ASSERT_EQ(r.run(), Error::None);
  EXPECT_EQ(r.state->small[0x40], 0x21);
  EXPECT_EQ(r.state->small[0x41], 0x22) << "went on after the operands";
  EXPECT_EQ(r.state->control_depth, 1u) << "the control stack is shared";
  const Bytes file = opcode_script(main);
  for (size_t i = 0; i < file.size(); ++i) ASSERT_EQ(r.state->code[i], file[i]) << i;
  EXPECT_EQ(r.state->run_depth, 0);

  // A missing script is the run's error.
  OpcodeRig missing;
  missing.files["START.MES"] = opcode_script(cat({{'o'}, str("NONE.MES"), {0x00, 0x00}}));
  EXPECT_EQ(missing.run(), Error::FileNotFound);
}

TEST(OpcodeScripts, RunningItselfStopsAtTheNestLimit) {
  OpcodeRig r;
  r.files["SELF.MES"] = opcode_script(cat({{'o'}, str("SELF.MES"), {0x00}, {0x00}}));
  r.files["START.MES"] = r.files["SELF.MES"];
  ASSERT_EQ(r.run(), Error::None);
  EXPECT_EQ(r.loads.size(), 1u + kOpcodeRunNestLimit);
  EXPECT_EQ(r.state->status, 4);
}

TEST(OpcodeScripts, ChainAndOverlay) {
  OpcodeRig r;
  r.files["NEXT.MES"] = opcode_script(cat({store8(0x50, imm(7)), {0x00}}));
  r.files["OVL"] = {0, 0, 0x5A};
  r.files["START.MES"] =
      opcode_script(cat({{'4'}, at16(0x99), imm(5), {'n'}, str("OVL"), {0x00}, {'n'}, str("NONE"),
                         {0x00}, {'m'}, str("NEXT.MES"), {0x00}, {0x00}}));
  ASSERT_EQ(r.run(), Error::None);
  EXPECT_EQ(r.state->small[0x50], 7);
  EXPECT_EQ(r.state->control_depth, 0u) << "emptied by the chain";
  EXPECT_EQ(r.state->code[31002], 0x5A);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.memory->bytes + 0xE000)), "NEXT.MES");

  OpcodeRig missing;
  missing.files["START.MES"] = opcode_script(cat({{'m'}, str("NONE"), {0x00, 0x00}}));
  EXPECT_EQ(missing.run(), Error::FileNotFound);
}

// --- Bounded work ------------------------------------------------------------------------------

// A loop that calls no hook presents after kClassicPollSteps fetches; a host
// stop from that present ends the run.
TEST(OpcodeBounds, HookLessLoopPresentsAndStops) {
  OpcodeRig r;
  Asm a;
  a.op({'3'});
  const size_t exit = a.hole();
  a.op({0x00});  // the empty condition: 1
  a.op({'8'});
  a.patch(exit, 0x20);
  r.files["START.MES"] = a.file();
  r.stop_at_present = 1;
  EXPECT_EQ(r.run(), Error::HostStopRequested);
  EXPECT_EQ(r.presents, 1u);
  EXPECT_EQ(r.state->step_count, kClassicPollSteps);

  // Inside a run of another script too.
  OpcodeRig nested;
  nested.files["LOOP.MES"] = a.file();
  nested.files["START.MES"] = opcode_script(cat({{'o'}, str("LOOP.MES"), {0x00, 0x00}}));
  nested.stop_at_present = 1;
  EXPECT_EQ(nested.run(), Error::HostStopRequested);
  EXPECT_EQ(nested.presents, 1u);
}

// Value lists, stores and text over a code memory without a 0x00 end.
TEST(OpcodeBounds, ScansWithoutAnEndStop) {
  const Bytes heads[] = {{'5', 0x00, 0x01}, {'C', 0x0B, 0x00, 0x00}, {'J', 0x02}, {'J', 0x41}};
  for (const Bytes& head : heads) {
    OpcodeRig r;
    std::memset(r.state->code, head[0] == 'J' ? 0x41 : 0x01, sizeof r.state->code);
    const ClassicOpcodeResult res = r.exec(head, 0);
    EXPECT_EQ(res.error, Error::None) << head[0];
    EXPECT_EQ(res.go_on, 1) << head[0];
  }
}

}  // namespace
}  // namespace kz3::testing
