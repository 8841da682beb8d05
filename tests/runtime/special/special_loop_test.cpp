// The special runtimes' run loops: brenn95's top-level statuses and script
// chaining, the selvarinth-2021 loop's polls, and the classic loops: the
// opcode-loop dialect's byte loop with its choice menu, the byte-command
// dialect's chaining, the statement dialect's missing scripts, and the
// pending text line.
#include <memory>

#include "core/byte_order.h"
#include "special_fixture.h"
#include "support/file_tree.h"

namespace kz3::special_test {
namespace {

// --- brenn95 ------------------------------------------------------------------------------

// The stand-in runtime: a script of run answers and what the loop did.
struct FakeBrenn {
  std::deque<Brenn95Run> runs;
  // This is the name field the loop reads for a chained script. Left zeroed, it is an empty name.
  uint8_t next[32] = {};
  std::string start = "START.MES";
  std::vector<std::string> loads;
  std::vector<uint32_t> flows;
  Error load_error = Error::None;
};
// The loop is handed the address of a FakeBrenn as its opaque runtime, and these casts turn it
// back. That holds only while these services alone look behind the pointer.
FakeBrenn& brenn(Brenn95Runtime& r) { return *reinterpret_cast<FakeBrenn*>(&r); }
const FakeBrenn& brenn(const Brenn95Runtime& r) {
  return *reinterpret_cast<const FakeBrenn*>(&r);
}

Brenn95Services brenn_services() {
  Brenn95Services s;
  s.create = [](const SpecialLaunch&, const RuntimeHostHooks&) -> Result<Brenn95Runtime*> {
    return Error::Unimplemented;
  };
  s.output = [](const Brenn95Runtime&) { return SpecialOutput{}; };
  s.start_script = [](const Brenn95Runtime& r) { return std::string_view(brenn(r).start); };
  s.load_script = [](Brenn95Runtime& r, std::string_view name) {
    brenn(r).loads.emplace_back(name);
    return brenn(r).load_error;
  };
  s.run_script = [](Brenn95Runtime& r) {
    FakeBrenn& b = brenn(r);
    // When the listed answers run out, status 0 finishes the run, so a test with too few of them
    // ends instead of looping.
    if (b.runs.empty()) return Brenn95Run{Error::None, 0};
    const Brenn95Run run = b.runs.front();
    b.runs.pop_front();
    return run;
  };
  s.next_script = [](const Brenn95Runtime& r) -> const uint8_t* { return brenn(r).next; };
  s.set_top_flow = [](Brenn95Runtime& r, uint32_t f) { brenn(r).flows.push_back(f); };
  s.destroy = [](Brenn95Runtime*) {};
  return s;
}

struct BrennRun {
  // Must stay declared before row: members are initialised in order of declaration, and row is
  // built from it.
  Brenn95Services sv = brenn_services();
  SpecialRuntimeRow row = brenn95_row(sv);
  FakeBrenn fake;
  Error run() {
    SpecialRuntime rt;
    rt.row = &row;
    rt.payload = &fake;
    return brenn95_special_run(rt);
  }
};

TEST(Brenn95Loop, ChainsScriptsUntilTheTopLevelFinishes) {
  BrennRun b;
  // Status 1 runs START.MES again without a load, status 5 loads the name in the next field, and
  // status 0 finishes. Flow 0x10000000 is set once for the whole chain, not once per script, and
  // 0x10000 at the finish.
  b.fake.runs = {{Error::None, 1}, {Error::None, 5}, {Error::None, 0}};
  std::memcpy(b.fake.next, "NEXT.MES", 9);
  EXPECT_EQ(b.run(), Error::None);
  EXPECT_EQ(b.fake.loads, (std::vector<std::string>{"START.MES", "NEXT.MES"}));
  EXPECT_EQ(b.fake.flows, (std::vector<uint32_t>{0x10000000, 0x10000}));
}

TEST(Brenn95Loop, AChainedNameEndsWithinItsField) {
  BrennRun b;
  b.fake.runs = {{Error::None, 5}, {Error::None, 0}};
  std::memset(b.fake.next, 'A', 31);  // 31 bytes and the NUL
  EXPECT_EQ(b.run(), Error::None);
  EXPECT_EQ(b.fake.loads.back(), std::string(31, 'A'));

  BrennRun full;
  full.fake.runs = {{Error::None, 5}};
  // With no NUL in the field, the loop must report an error and not read past it. The error comes
  // before the chained load, so START.MES stays the only one.
  std::memset(full.fake.next, 'A', 32);
  EXPECT_EQ(full.run(), Error::UnterminatedBrenn95ScriptName);
  EXPECT_EQ(full.fake.loads.size(), 1u);
}

TEST(Brenn95Loop, StatusesAndErrorsEndTheRun) {
  struct Case {
    std::deque<Brenn95Run> runs;
    Error load;
    Error want;
  };
  // Statuses 2, 3 and 4 share one error. The StackOverflow row has status 1, which alone would let
  // the run go on, so it shows that the error is looked at first.
  const Case cases[] = {
      {{{Error::None, 2}}, Error::None, Error::UnhandledBrenn95TopLevelFlow},
      {{{Error::None, 3}}, Error::None, Error::UnhandledBrenn95TopLevelFlow},
      {{{Error::None, 4}}, Error::None, Error::UnhandledBrenn95TopLevelFlow},
      {{{Error::StackOverflow, 1}}, Error::None, Error::StackOverflow},
      // The game's own end: its script asks for it, or its window is closed.
      {{{Error::NativeScriptExit, 0}}, Error::None, Error::None},
      {{{Error::NativeQuitRequested, 0}}, Error::None, Error::None},
      {{}, Error::Brenn95ScriptExceedsCodeBank, Error::Brenn95ScriptExceedsCodeBank},
  };
  for (const Case& c : cases) {
    BrennRun b;
    b.fake.runs = c.runs;
    b.fake.load_error = c.load;
    EXPECT_EQ(b.run(), c.want) << error_name(c.want);
    // The first flow is set only once the start script has loaded, so a failed load leaves none.
    // The finishing flow 0x10000 is absent from these runs, even from the two that return no
    // error.
    EXPECT_EQ(b.fake.flows.size(), c.load == Error::None ? 1u : 0u);
  }
  // The start name stops at its first NUL, and at 260 bytes.
  BrennRun b;
  // The length is given because a plain C string would stop at the NUL: five characters, the NUL
  // and four more make 10.
  b.fake.start = std::string("A.MES\0junk", 10);
  EXPECT_EQ(b.run(), Error::None);
  EXPECT_EQ(b.fake.loads.front(), "A.MES");
  BrennRun l;
  l.fake.start = std::string(300, 'L');
  EXPECT_EQ(l.run(), Error::None);
  EXPECT_EQ(l.fake.loads.front().size(), 260u);
}

// --- selvarinth-2021 --------------------------------------------------------------------------

TEST(Selvarinth2021Loop, PollsBeforeEvery256thStepNeverTheFirst) {
  platform_reset();
  const std::string root = kz3::testing::make_temp_folder("kz3-selvar21-");
  kz3::testing::write_file(root + "/script.arc", "arc");
  Selvarinth2021Services sv = selvarinth2021_services();
  // The script's last frame ends at step 600.
  sv.vm_run = [](Selvarinth2021Vm& vm, uint64_t count, uint64_t* ran) {
    *ran = 0;
    // Keeps to what the loop relies on: at most count steps, the number run handed back through
    // ran, and an early stop once no frame is left.
    while (*ran < count && vm.frame_count != 0) {
      ++*ran;
      if (++vm.step_count == 600) vm.frame_count = 0;
    }
    return Error::None;
  };
  RowScope scope(ProfileRuntime::Selvarinth2021, selvarinth2021_row(sv));
  LaunchArgs args;
  args.profile = "selvarinth-2021";
  args.game = args.save = root;
  SpecialRuntime rt = engine_launch_special(args.make());
  ASSERT_EQ(rt.error, Error::None);
  auto& h = *static_cast<Selvarinth2021Runtime*>(rt.payload);
  // Starts the record afresh after the launch, so that the counts below belong to the run alone.
  classic_script() = ClassicScript{};
  EXPECT_EQ(rt.row->run(rt), Error::None);
  // The steps run before each poll.
  ASSERT_EQ(classic_script().xors.size(), 2u);
  // A poll comes when the next step would be the 256th, the 512th and so on: after 255 steps, then
  // 256 later at 511. The third would come at 767, but the script ends at 600.
  EXPECT_EQ(classic_script().xors[0][0], 255);
  EXPECT_EQ(classic_script().xors[1][0], 511);
  EXPECT_EQ(h.vm->step_count, 600u);
  EXPECT_EQ(h.vm->redraw_pending, 0);
  EXPECT_GE(classic_script().presents, 2);  // the first frame and the pending redraw

  // A step budget, and a stop from the poll.
  h.vm->frame_count = 1;
  // The run before left frame_count at 0, so the VM is given a frame again and counts from zero.
  h.vm->step_count = 0;
  // 100 is below the first poll at 255, so the budget ends this run before any poll.
  h.vm->step_budget = 100;
  EXPECT_EQ(rt.row->run(rt), Error::None);
  EXPECT_EQ(h.vm->step_count, 100u);
  // A budget of 0 is no limit. Only the poll can end the next run, by carrying input.quit over to
  // vm->quit.
  h.vm->step_budget = 0;
  h.vm->input.quit = 1;
  EXPECT_EQ(rt.row->run(rt), Error::None);
  EXPECT_EQ(h.vm->quit, 1);
  // The step count goes on from 100, but the way to the first poll is measured from the start of
  // the run, so the stop comes at 355 and not at 255.
  EXPECT_EQ(h.vm->step_count, 100u + 255u);
  engine_special_teardown(rt);
  kz3::testing::remove_tree(root);
}

// --- classic ------------------------------------------------------------------------------------

// An opcode-loop state over a memory and planes of its own.
struct BlockRig {
  std::unique_ptr<ClassicMemory> memory = std::make_unique<ClassicMemory>();
  std::unique_ptr<OpcodeLoopState> s = std::make_unique<OpcodeLoopState>();
  std::vector<uint8_t> plane = std::vector<uint8_t>(kClassicPlaneBytes);
  ClassicPlanes planes;
  ClassicTextOutput text;
  std::vector<std::string> published;
  ClassicServices sv = classic_services();
  Error poll_answer = Error::None;
  int polls = 0;

  BlockRig() {
    // Also empties the scripted inputs and recorded calls that the rigs share. Build the rig first
    // and set those afterwards; building another rig drops them.
    platform_reset();
    planes.planes[0] = plane.data();
    s->memory = memory.get();
    s->planes = &planes;
    s->text = &text;
    s->hooks = sv.machine_hooks;
    // The rig's own address is kept here and given to the poll callback in run, so a rig must not
    // be moved once it is built.
    text.publisher = {this, [](void* ctx, const char* t, size_t n, const void*) {
                        static_cast<BlockRig*>(ctx)->published.emplace_back(t, n);
                      }};
    text.publish_enabled = 1;
    // The text window of layout 0: columns 0 to 79, 16-pixel lines.
    store_le16(memory->bytes + 0xE270, 0);
    store_le16(memory->bytes + 0xE274, 79);
    memory->bytes[0xE280] = 16;
  }
  Error run(const std::string& script) {
    classic_game().add("GO.MES", script);
    // The last two fields are a context and the host poll. The poll is counted and answers with
    // poll_answer, so a test can stop a run from outside its script.
    const ClassicBlockRun r{s.get(), sv.opcode_execute, sv.plane_xor_rect, this,
                            [](void* ctx) {
                              auto& rig = *static_cast<BlockRig*>(ctx);
                              ++rig.polls;
                              return rig.poll_answer;
                            }};
    return classic_block_run(r, "GO.MES");
  }
  // Opcode 0x39 opens a menu of the given choices, returning after the 0x00.
  void menu(std::vector<std::array<uint16_t, 2>> choices, std::vector<uint32_t> values = {}) {
    // Captures by value, since the opcode runs after menu has returned and its parameters are
    // gone.
    classic_script().opcode = [=](OpcodeLoopState& st, uint8_t op, uint16_t& pc) {
      if (op != 0x39) return ClassicOpcodeResult{};
      st.choice_count = choices.size();
      for (size_t i = 0; i < choices.size(); ++i) {
        st.choice_columns[i] = choices[i][0];
        st.choice_rows[i] = choices[i][1];
        st.choice_values[i] = i < values.size() ? values[i] : static_cast<uint32_t>(i + 1);
      }
      st.menu_pending = 1;
      // Here pc is already past the opcode. In kMenuScript 0x39 is at offset 2 and pc is 3, so the
      // menu returns to 4, the last 0x00, where the script ends.
      st.menu_return = static_cast<uint16_t>(pc + 1);
      return ClassicOpcodeResult{};
    };
  }
};

// Header 02 00, opcode 0x39, the segment's end, then the end of the script.
const std::string kMenuScript("\x02\x00\x39\x00\x00", 5);

// The pointer stays at (0, 0), which the menu does not take as a position, so these inputs act
// through their keys alone.
ClassicInput keys(uint8_t confirm, uint8_t cancel, uint8_t up = 0, uint8_t down = 0) {
  ClassicInput in;
  in.confirm = confirm;
  in.cancel = cancel;
  in.up = up;
  in.down = down;
  return in;
}

TEST(ClassicBlockLoop, AFirstPairPointingAtTheEndFinishes) {
  BlockRig rig;
  EXPECT_EQ(rig.run(std::string("\x02\x00\x00", 3)), Error::None);
  // The header word 0x0002 points at the third byte, a 0x00, which ends the script at once.
  // Reading it still counts as a step.
  EXPECT_EQ(rig.s->status, 4);
  EXPECT_EQ(rig.s->step_count, 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rig.memory->bytes + 0xE000)), "GO.MES");
  // A load error ends the run with it.
  EXPECT_EQ(classic_block_run({rig.s.get(), rig.sv.opcode_execute, rig.sv.plane_xor_rect}, "NO.MES"),
            Error::FileNotFound);
}

TEST(ClassicBlockLoop, HighlightsSpanTheWindowOrTheirWidth) {
  struct Case {
    size_t choices;
    int64_t right;
  };
  // Column 10 starts at pixel 80. With three choices the highlight reaches the window's edge, (79
  // + 1) * 8 - 1 = 639; with five it is 312 pixels wide, so 80 + 312 - 1 = 391.
  for (const Case& c : {Case{3, 639}, Case{5, 391}}) {
    BlockRig rig;
    std::vector<std::array<uint16_t, 2>> list;
    for (size_t i = 0; i < c.choices; ++i) list.push_back({10, static_cast<uint16_t>(100 + 16 * i)});
    rig.menu(list);
    classic_script().inputs = {keys(1, 0)};
    ASSERT_EQ(rig.run(kMenuScript), Error::None);
    ASSERT_FALSE(classic_script().xors.empty());
    // Left, top, right and bottom, all inside the highlight: row 100 with 16-pixel lines gives a
    // bottom of 115.
    const auto& x = classic_script().xors.front();
    EXPECT_EQ(x[0], 80) << c.choices;
    EXPECT_EQ(x[1], 100);
    EXPECT_EQ(x[2], c.right) << c.choices;
    EXPECT_EQ(x[3], 115);
    // Drawn, then removed: plane 0 is as it was.
    EXPECT_EQ(classic_script().xors.size(), 2u);
    for (uint8_t b : rig.plane) ASSERT_EQ(b, 0);
  }
}

TEST(ClassicBlockLoop, TheMenuFollowsKeysAndThePointer) {
  struct Case {
    const char* what;
    std::vector<ClassicInput> inputs;
    uint8_t chosen;
  };
  ClassicInput pointer_third = keys(1, 0);
  // The point (90, 133) is inside the third choice, which starts at x 80 and covers y 132 to 147.
  // Confirm is in the same input, so the pointer must move the choice before the key is taken.
  pointer_third.x = 90;
  pointer_third.y = 133;
  ClassicInput at_origin = keys(1, 0);
  // Moves stop at either end and do not wrap round. Up and down in one input do not cancel out: on
  // the first choice up has nowhere to go, and down still moves to the second.
  const Case cases[] = {
      {"up on the first does nothing", {keys(0, 0, 1, 0), keys(1, 0)}, 10},
      {"up with down moves to the second", {keys(0, 0, 1, 1), keys(1, 0)}, 20},
      {"down twice", {keys(0, 0, 0, 1), keys(0, 0, 0, 1), keys(1, 0)}, 30},
      {"down past the last stays", {keys(0, 0, 0, 1), keys(0, 0, 0, 1), keys(0, 0, 0, 1), keys(1, 0)}, 30},
      {"the pointer picks the third", {pointer_third}, 30},
      {"a pointer at (0, 0) changes nothing", {at_origin}, 10},
  };
  for (const Case& c : cases) {
    BlockRig rig;
    rig.menu({{10, 100}, {10, 116}, {10, 132}}, {10, 20, 30});
    classic_script().inputs.assign(c.inputs.begin(), c.inputs.end());
    ASSERT_EQ(rig.run(kMenuScript), Error::None) << c.what;
    EXPECT_EQ(rig.s->small[kOpcodeChosenValue], c.chosen) << c.what;
    // 1 is a choice made and 2 a cancel; 0 is left when no answer came.
    EXPECT_EQ(rig.s->small[kOpcodeMenuResult], 1) << c.what;
    EXPECT_EQ(rig.s->status, 4) << c.what;
    for (uint8_t b : rig.plane) ASSERT_EQ(b, 0) << c.what;
  }
}

TEST(ClassicBlockLoop, ChoosingCancellingAndGivingUp) {
  {  // The low byte of the value; the control key chooses too.
    BlockRig rig;
    rig.menu({{10, 100}}, {0x1FF});
    ClassicInput control;
    control.control = 1;
    classic_script().inputs = {control};
    ASSERT_EQ(rig.run(kMenuScript), Error::None);
    EXPECT_EQ(rig.s->small[kOpcodeChosenValue], 0xFF);
  }
  {  // No choices: chosen 1, nothing drawn.
    BlockRig rig;
    rig.menu({});
    classic_script().inputs = {keys(1, 0)};
    ASSERT_EQ(rig.run(kMenuScript), Error::None);
    EXPECT_EQ(rig.s->small[kOpcodeChosenValue], 1);
    EXPECT_TRUE(classic_script().xors.empty());
  }
  {  // Cancel.
    BlockRig rig;
    rig.menu({{10, 100}, {10, 116}});
    classic_script().inputs = {keys(0, 1)};
    ASSERT_EQ(rig.run(kMenuScript), Error::None);
    EXPECT_EQ(rig.s->small[kOpcodeMenuResult], 2);
    EXPECT_EQ(rig.s->status, 4);
  }
  {  // A poll limit of 1: the first poll without input ends the run in state 3.
    BlockRig rig;
    rig.menu({{10, 100}, {10, 116}});
    // No inputs are listed, so the one wait the limit allows goes unanswered. Giving up still
    // takes the highlight off the plane.
    rig.s->wait_limit = 1;
    ASSERT_EQ(rig.run(kMenuScript), Error::None);
    EXPECT_EQ(rig.s->status, 3);
    EXPECT_EQ(classic_script().waits, 1);
    EXPECT_EQ(rig.s->small[kOpcodeMenuResult], 0);
    for (uint8_t b : rig.plane) ASSERT_EQ(b, 0);
  }
  {  // A poll limit of 0 waits until something answers.
    BlockRig rig;
    rig.menu({{10, 100}});
    // Fifty empty inputs and then a cancel: each wait takes one, so the menu ends on the 51st.
    for (int i = 0; i < 50; ++i) classic_script().inputs.push_back(ClassicInput{});
    classic_script().inputs.push_back(keys(0, 1));
    ASSERT_EQ(rig.run(kMenuScript), Error::None);
    EXPECT_EQ(classic_script().waits, 51);
    EXPECT_EQ(rig.s->status, 4);
  }
}

TEST(ClassicBlockLoop, TheStatementLimitEndsTheRun) {
  BlockRig rig;
  // The end byte would be the sixth step. The count goes up before it is held against the limit,
  // so the run stops at 4, the first count above 3.
  rig.s->step_limit = 3;
  EXPECT_EQ(rig.run(std::string("\x02\x00\x01\x01\x01\x01\x01\x00", 8)), Error::None);
  EXPECT_EQ(rig.s->status, 4);
  EXPECT_EQ(rig.s->step_count, 4u);
  // An opcode that says stop.
  BlockRig stop;
  classic_script().opcode = [](OpcodeLoopState&, uint8_t, uint16_t&) {
    // The second field says whether to go on: 0 ends the run without an error.
    return ClassicOpcodeResult{Error::None, 0};
  };
  EXPECT_EQ(stop.run(std::string("\x02\x00\x41\x01\x00", 5)), Error::None);
  EXPECT_EQ(stop.s->step_count, 1u);
  // An opcode's error ends the run with it.
  BlockRig bad;
  classic_script().opcode = [](OpcodeLoopState&, uint8_t, uint16_t&) {
    // This result also says to go on, but the error wins.
    return ClassicOpcodeResult{Error::BadImmediate, 1};
  };
  EXPECT_EQ(bad.run(std::string("\x02\x00\x41\x00", 4)), Error::BadImmediate);
}

TEST(ClassicBlockLoop, BytesThatNeverMeetTheHostStillSeeItsStop) {
  BlockRig rig;
  // The script has no end byte and no menu that would wait on the host, so only the loop's own
  // regular poll can end this run.
  rig.poll_answer = Error::HostStopRequested;
  // Nothing but ignored bytes, no limit: the position wraps forever.
  EXPECT_EQ(rig.run(std::string(65536, '\x01')), Error::HostStopRequested);
  EXPECT_EQ(rig.polls, 1);
  // The poll comes before the step it belongs to is counted, so the count is one short of
  // kBlockPollEvery.
  EXPECT_EQ(rig.s->step_count, kBlockPollEvery - 1);
}

TEST(ClassicText, FlushPublishesTheTrimmedLine) {
  struct Case {
    std::string line;
    std::vector<std::string> want;
  };
  const Case cases[] = {{"  Hi\r\n", {"Hi"}}, {" \t\r\n", {}}, {"a b", {"a b"}}};
  for (const Case& c : cases) {
    ClassicTextOutput t;
    std::vector<std::string> got;
    t.publisher = {&got, [](void* ctx, const char* s, size_t n, const void*) {
                     static_cast<std::vector<std::string>*>(ctx)->emplace_back(s, n);
                   }};
    t.publish_enabled = 1;
    // The line is copied without a NUL; pending alone tells the flush how long it is.
    std::memcpy(t.line, c.line.data(), c.line.size());
    t.pending = c.line.size();
    classic_text_flush(t);
    EXPECT_EQ(got, c.want) << c.line;
    // Only published lines count. The blank line adds none, yet pending still goes back to 0.
    EXPECT_EQ(t.lines, c.want.size());
    EXPECT_EQ(t.pending, 0u);
  }
}

// --- The byte-command and statement dialects through the kind's loop -------------------------------

class ClassicLoop : public ::testing::Test {
 protected:
  void SetUp() override { platform_reset(); }
  void TearDown() override {
    // A teardown made by the test itself leaves no payload, so a runtime is not released twice.
    if (rt.payload) engine_special_teardown(rt);
  }
  // Overwrites rt, the test's hold on any runtime launched before, so a second run in one test
  // needs a teardown first. A launch error is returned as the run's.
  Error run(const std::string& profile) {
    LaunchArgs args;
    args.profile = profile;
    args.game = args.save = "/";
    rt = engine_launch_special(args.make());
    if (rt.error != Error::None) return rt.error;
    return rt.row->run(rt);
  }
  ClassicMachine& machine() { return *static_cast<ClassicHost*>(rt.payload)->machine; }
  ClassicServices sv = classic_services();
  RowScope scope{ProfileRuntime::LegacyPlatform, classic_row(sv)};
  SpecialRuntime rt;
};

TEST_F(ClassicLoop, ByteCommandScriptsChainAndFinish) {
  // With KZ.EXE among the game's files, classic-pc98 runs the byte-command dialect; the tests
  // below leave it out and get the statement dialect.
  classic_game().add("KZ.EXE");
  classic_game().add("START.MES");
  // Status 3 asks for a chain, which takes the next name from chains, and 0 finishes. Two chains
  // after START.MES make three loads.
  classic_script().runs = {{Error::None, 3}, {Error::None, 3}, {Error::None, 0}};
  classic_script().chains = {"B.MES", "C.MES"};
  EXPECT_EQ(run("classic-pc98"), Error::None);
  EXPECT_EQ(classic_script().loads, (std::vector<std::string>{"START.MES", "B.MES", "C.MES"}));
  EXPECT_EQ(machine().byte_command->status, 4);
  EXPECT_EQ(machine().byte_command->chain_pending, 0);
}

TEST_F(ClassicLoop, AChainedStatementScriptThatIsMissingEndsTheRun) {
  classic_game().add("START.MES");
  classic_script().chains = {"GONE.MES"};
  EXPECT_EQ(run("classic-pc98"), Error::None);
  // Unlike a start script that cannot be loaded, a chained one that is not there is a normal end:
  // no error, and run_state 4.
  EXPECT_EQ(machine().statement.run_state, 4);
  EXPECT_EQ(classic_script().loads.back(), "GONE.MES");
}

TEST_F(ClassicLoop, AMissingStartScriptIsTheRunsError) {
  classic_game().add("START.MES");
  // The file is still listed in the game, so the launch finds its entry script and the error comes
  // from the load during the run.
  classic_script().missing = {"START.MES"};
  EXPECT_EQ(run("classic-pc98"), Error::FileNotFound);
  // The walk's own stop reason stays.
  classic_script() = ClassicScript{};
  engine_special_teardown(rt);
  classic_script().walk_status = 4;
  EXPECT_EQ(run("classic-pc98"), Error::None);
  EXPECT_EQ(machine().statement.run_state, 0);
}

}  // namespace
}  // namespace kz3::special_test
