// Tests of the statement loop, script loading and the statements: one
// whole script under vorimel's tables, then the statements one by one.
#include <array>
#include <cstring>
#include <functional>

#include "plain_scripts.h"
#include "vm_fixture.h"

namespace kz3 {
namespace {

using test::code;
using test::rkt_script;
using test::VmFixture;

std::vector<uint8_t> hello_script() {
  return code(0x0B, 0x08, 0xFF, 0x01, "BG.G24", 0x00, 0x00,                       //
              0x02, "Hello, world.", 0x00,                                        //
              0x0B, 0x0B, 0xFF, 0x02, 0x00, 0xFF, 0x00,                           //
              0x0B, 0x05, 0xFF, 0x02, 0x04, 0xFF, 0x01, "SE01.WAV", 0x00, 0x02,   //
              0x00, 0xFF, 0x00,                                                   //
              0x0B, 0x0B, 0xFF, 0x02, 0x50, 0xFF, 0x00,                           //
              0x0B, 0x04, 0xFF, 0x02, 0x01, 0xFF, 0x02, 0x01, 0xFF, 0x00,         //
              0x00);
}

void expect_hello_run(const char* name) {
  VmFixture f(GameId::Vorimel);
  for (int n : {4, 5, 8, 11}) f.system_names[n] = "sys_name";
  ASSERT_EQ(vm_memory_setup(f.mem), Error::None);
  const std::vector<uint8_t> script = hello_script();
  ASSERT_EQ(script.size(), 72u);
  f.files["START.MES"] = script;
  ASSERT_EQ(vm_set_mes_name(*f.vm, name), Error::None);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.bytes.data())), "START.MES");
  f.log.clear();
  ASSERT_EQ(vm_frame_step(*f.vm), Error::None);
  EXPECT_EQ(f.vm->statements, 6u);
  const std::vector<int> frame = {5, 6, 7, 8};
  std::vector<int> want;
  auto sys = [&] {
    want.push_back(101);
    want.insert(want.end(), frame.begin(), frame.end());
  };
  sys();
  want.insert(want.end(), {3, 4, 103});
  want.insert(want.end(), frame.begin(), frame.end());
  for (int i = 0; i < 4; ++i) sys();
  EXPECT_EQ(f.kinds(), want);
  std::vector<std::pair<uint32_t, std::vector<std::string>>> calls;
  for (const auto& r : f.log)
    if (r.kind == 101) calls.push_back({r.value, r.params});
  using P = std::vector<std::string>;
  const std::vector<std::pair<uint32_t, P>> want_calls = {
      {8, P{"s:BG.G24"}}, {11, P{"n:0"}}, {5, P{"n:4", "s:SE01.WAV", "n:0"}},
      {11, P{"n:80"}}, {4, P{"n:1", "n:1"}}};
  EXPECT_EQ(calls, want_calls);
  const auto& text = f.log[7];
  EXPECT_EQ(f.log[5].text, "Hello, world.");
  EXPECT_EQ(text.kind, 103);
  EXPECT_EQ(text.value, 0u);  // no handler
  const uint32_t positions[] = {0x00, 0x0C, 0x1B, 0x22, 0x36, 0x3D};
  const uint16_t numbers[] = {8, 0xFFFF, 11, 5, 11, 4};
  ASSERT_EQ(vm_recent_count(*f.vm), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(f.vm->recent[i].position, positions[i]) << i;
    EXPECT_EQ(f.vm->recent[i].number, numbers[i]) << i;
    EXPECT_EQ(f.vm->recent[i].hash, 0x4090998Au) << i;
  }
  EXPECT_EQ(f.released, std::vector<std::string>{"START.MES"});
}

TEST(VmLoop, RunsAWholeScript) {
  expect_hello_run("START.MES");
  expect_hello_run("start.mes");
}

TEST(VmLoop, EndOpcodeAtTheStartRunsNothing) {
  VmFixture f(GameId::Vorimel);
  ASSERT_EQ(f.load("A.MES", code(0x00)), Error::None);
  f.log.clear();
  ASSERT_EQ(vm_frame_step(*f.vm), Error::None);
  EXPECT_EQ(f.vm->statements, 0u);
  EXPECT_EQ(f.vm->reader.ip, 0u);
  EXPECT_TRUE(f.log.empty());
}

TEST(VmLoop, MissingScriptRaisesLoadMes) {
  VmFixture f(GameId::Vorimel);
  EXPECT_EQ(vm_set_mes_name(*f.vm, "NONE.MES"), Error::FatalExitRequested);
  ASSERT_EQ(f.diags.size(), 1u);
  EXPECT_EQ(f.diags[0].kind, static_cast<uint8_t>(DiagnosticKind::load_mes));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.diags[0].value), f.diags[0].extra),
            "NONE.MES");
  f.diag_answer = Error::None;
  EXPECT_EQ(vm_set_mes_name(*f.vm, "NONE.MES"), Error::FatalExitReturned);
}

TEST(VmLoop, UpdateHookRunsOncePerStepAndStopsOnError) {
  VmFixture f(GameId::Tavernoki);
  ASSERT_EQ(f.load("A.MES", code(0x04, 0x01, 0x05, 0xFF, 0x00, 0x00)), Error::None);
  f.log.clear();
  ASSERT_EQ(vm_frame_step(*f.vm), Error::None);
  EXPECT_EQ(f.kinds(), (std::vector<int>{5, 6, 7, 104, 8}));
  EXPECT_EQ(f.log[3].text, "tavernoki_update");
  f.vm->reader.ip = 0;
  f.on_hook = [](const GameHookRequest&) { return Error::Unimplemented; };
  EXPECT_EQ(vm_frame_step(*f.vm), Error::Unimplemented);
  EXPECT_EQ(f.vm->update_busy, 1);
}

TEST(VmLoop, InterruptRestartsAtDepthOneAndUnwindsNestedRuns) {
  VmFixture f(GameId::Vorimel);
  // Procedure 1 sets the interrupt bit (var16 flags = 0x8000 via sysvar),
  // then the caller would go on; the nested run returns at once.
  // defproc 1 { set_sysvar... } is column A: use ptr16_set16 (06) on the
  // flags variable (07): index 2, v = 0 (system-variable base), value 0x8000.
  std::vector<uint8_t> s = code(0x12, 0x01, 0xFF);  // defproc 1
  const uint32_t body = static_cast<uint32_t>(s.size() + 4);
  std::vector<uint8_t> proc = code(0x07, 0x02, 0xFF, 0x00, 0xF2, 0x00, 0x80, 0x00, 0x00, 0xFF,
                                   0x00, 0x03, 0x00, 0x00, 0x01, 0xFF, 0x00, 0x00);
  const uint32_t after = body + static_cast<uint32_t>(proc.size());
  s.insert(s.end(), {static_cast<uint8_t>(after), static_cast<uint8_t>(after >> 8), 0, 0});
  s.insert(s.end(), proc.begin(), proc.end());
  // call 1, then set flag byte 1 = 1 (only reached after the restart), end.
  std::vector<uint8_t> main_part = code(0x0F, 0x02, 0x01, 0xFF, 0x00,             //
                                        0x03, 0x01, 0x00, 0x01, 0xFF, 0x00, 0x00);
  s.insert(s.end(), main_part.begin(), main_part.end());
  ASSERT_EQ(f.load("A.MES", s), Error::None);
  // The script restarts for ever; the 50th present ends the run.
  int presents = 0;
  f.on_host = [&](const HostRequest& r) {
    if (r.kind == HostRequestKind::Present && ++presents == 50) return Error::Unimplemented;
    return Error::None;
  };
  EXPECT_EQ(vm_frame_step(*f.vm), Error::Unimplemented) << std::hex << f.flags();
  // Neither the procedure's store after the interrupt nor the caller's
  // store after the call ever ran; the nested run unwound to depth 1.
  EXPECT_EQ(f.bytes[f.desc.layout->flag_area_offset + 0], 0);
  EXPECT_EQ(f.bytes[f.desc.layout->flag_area_offset + 1], 0);
  EXPECT_LE(f.vm->run_depth, 2u);
  EXPECT_GT(f.vm->statements, 20u);
}

TEST(VmLoop, RktRestartRunsTheLoadedScriptFromItsFirstCodeByte) {
  VmFixture f(GameId::SelvarinthRkt);
  f.util_names[5] = "util_five";
  // A (two subs): defproc 1 { mesjmp "X.MES" }, call 1, end. The procedure
  // call gives A's code back as the interrupt unwinds it; the restart must
  // still take X's own code, which starts 8 bytes earlier than A's.
  std::vector<uint8_t> a = code(0x14, 0x01, 0xFF, 17, 0, 0, 0,             //
                                0x0E, 0x01, "X.MES", 0x00, 0x00, 0x00,     //
                                0x11, 0x02, 0x01, 0xFF, 0x00, 0x00);
  std::vector<uint8_t> x = rkt_script(0, code(0x12, 0x02, 0x05, 0xFF, 0x00, 0x00));
  x.resize(32, 0);  // from A's code start, X would read zeros and end at once
  f.files["X.MES"] = x;
  ASSERT_EQ(f.load("A.MES", rkt_script(2, a)), Error::None);
  ASSERT_EQ(vm_frame_step(*f.vm), Error::None);
  EXPECT_EQ(f.values(102), std::vector<uint32_t>{5});
  EXPECT_EQ(f.vm->code_base, f.desc.layout->file_data_offset + 4);
  EXPECT_EQ(f.vm->run_depth, 0u);
}

// What a run of statements leaves: its answer, the position, the image (and
// the spare one of a run that moves its memory), the requests and
// diagnostics, the bytes sent to the backlog and the ring of recent
// statements.
struct RunOutcome {
  Error error = Error::None;
  uint32_t ip = 0;
  uint64_t statements = 0;
  std::vector<uint8_t> image;
  std::vector<uint8_t> spare;
  std::vector<int> kinds;
  std::vector<std::string> texts;
  std::vector<uint8_t> diags;
  std::vector<uint8_t> backlog;
  std::vector<std::array<uint32_t, 5>> ring;
};

// What a run can change while it runs: the layout the memory record names
// (a copy of the game's), the record itself, a record the reader can be
// pointed at instead, and a spare image.
struct RunMemory {
  VmFixture& f;
  MemoryLayout& layout;
  VmMemory& other;
  std::vector<uint8_t>& spare;
};

// How a run is set up: the image's size, the var16 offset of its layout
// (0xFFFFFFFF: the game's), and a change made before each host request
// (numbered from 1).
struct RunSetup {
  uint64_t size = kVmMemorySize;
  uint32_t var16_base = 0xFFFFFFFF;
  std::function<void(RunMemory&, int request)> before_request;
};

// Runs `script` under vorimel's tables with the backlog's recording flag
// undefined (always held) and this enabled mask: 0 rules logging out for
// the whole game, a bit the flags do not hold turns it off byte by byte,
// and kFlagUndefined logs every code byte read.
RunOutcome run_with_backlog(const std::vector<uint8_t>& script, uint32_t enabled,
                            const RunSetup& setup = {}) {
  VmFixture f(GameId::Vorimel, setup.size);
  for (int n : {4, 5, 8, 11}) f.system_names[n] = "sys_name";
  FlagMaskTable masks = *f.desc.flag_masks;
  masks.masks[kFlagBacklogRecording] = kFlagUndefined;
  masks.masks[kFlagBacklogEnabled] = enabled;
  f.mem.masks = &masks;
  MemoryLayout layout = *f.desc.layout;
  if (setup.var16_base != 0xFFFFFFFF) layout.var16_base = setup.var16_base;
  f.mem.layout = &layout;
  VmMemory other = f.mem;
  std::vector<uint8_t> spare;
  RunMemory memory{f, layout, other, spare};
  f.place(script);
  f.vm->reader.ip = 0;
  // A script that jumps back forever is stopped.
  int requests = 0;
  f.on_host = [&](const HostRequest&) {
    if (setup.before_request) setup.before_request(memory, requests + 1);
    return ++requests > 400 ? Error::FatalExitRequested : Error::None;
  };
  RunOutcome o;
  o.error = vm_frame_step(*f.vm);
  o.ip = f.vm->reader.ip;
  o.statements = f.vm->statements;
  o.image = f.bytes;
  o.spare = spare;
  for (const test::Recorded& r : f.log) {
    o.kinds.push_back(r.kind);
    o.texts.push_back(r.text + "/" + std::to_string(r.value));
  }
  for (const VmDiagnostic& d : f.diags) o.diags.push_back(d.kind);
  o.backlog = f.backlog;
  for (const RecentOp& r : f.vm->recent)
    o.ring.push_back({r.hash, r.position, r.number, r.opcode, r.kind});
  return o;
}

void expect_same_run(const RunOutcome& a, const RunOutcome& b) {
  EXPECT_EQ(a.error, b.error);
  EXPECT_EQ(a.ip, b.ip);
  EXPECT_EQ(a.statements, b.statements);
  EXPECT_TRUE(a.image == b.image);
  EXPECT_TRUE(a.spare == b.spare);
  EXPECT_EQ(a.kinds, b.kinds);
  EXPECT_EQ(a.texts, b.texts);
  EXPECT_EQ(a.diags, b.diags);
  EXPECT_EQ(a.ring, b.ring);
}

TEST(VmLoop, StatementsRunAlikeWithTheBacklogRuledOutOffOrLogging) {
  // var16[1] += var16[0]; var16[0] -= 1; jz (var16[0] == 0) -> 0; end; with
  // var16[0] = 3 set first.
  const std::vector<uint8_t> loop =
      code(0x04, 0x00, 0x03, 0xFF, 0x00,                                 //
           0x04, 0x01, 0x80, 0x01, 0x80, 0x00, 0xE0, 0xFF, 0x00,           //
           0x04, 0x00, 0x80, 0x00, 0x01, 0xE1, 0xFF, 0x00,                 //
           0x09, 0x80, 0x00, 0x00, 0xEF, 0xFF, 0x05, 0x00, 0x00, 0x00,     //
           0x00);
  std::vector<std::vector<uint8_t>> scripts = {
      hello_script(),
      loop,
      code(0x09, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x7F),  // a jump past the code
      code(0x04, 0x01, 0x80),                          // an expression that never ends
      code(0x04, 0x00, 0x01, 0xE3, 0xFF, 0x00),        // a division by zero
      code(0x02, "Text", 0x00, 0x04, 0x02, 0x05, 0xFF, 0x01, 0x00),
  };
  // Assignments of every form the column has (flags by constant and by
  // expression, 16-bit variables, stores through 16- and 32-bit pointers)
  // and jumps over the first eight variables, at random. Most expressions
  // are well formed (values and operators in postfix order), so that the
  // scripts run on; some are random bytes.
  uint32_t seed = 99;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  const uint8_t values[] = {0x00, 0x01, 0x05, 0x80};
  const uint8_t operators[] = {0xE0, 0xE1, 0xE6, 0xEF};
  const uint8_t operands[] = {0x00, 0x01, 0x05, 0x80, 0x80, 0xE0, 0xE1, 0xE3, 0xEF, 0xFF};
  const uint8_t statements[] = {0x03, 0x04, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x09};
  for (int i = 0; i < 40; ++i) {
    std::vector<uint8_t> s;
    const auto value = [&](uint8_t b) {
      s.push_back(b);
      if (b == 0x80) s.push_back(static_cast<uint8_t>(next() % 8));
    };
    const auto expression = [&] {
      if (next() % 8 == 0) {
        for (uint32_t k = next() % 6; k > 0; --k) value(operands[next() % sizeof operands]);
      } else {
        value(values[next() % sizeof values]);
        for (uint32_t k = next() % 3; k > 0; --k) {
          value(values[next() % sizeof values]);
          s.push_back(operators[next() % sizeof operators]);
        }
      }
      s.push_back(0xFF);
    };
    for (int n = 0; n < 8; ++n) {
      const uint8_t op = statements[next() % sizeof statements];
      s.push_back(op);
      if (op == 0x03) s.insert(s.end(), {static_cast<uint8_t>(next() % 8), 0x00});
      if (op == 0x04) s.push_back(static_cast<uint8_t>(next() % 8));
      if (op >= 0x05 && op <= 0x08) expression();
      if (op >= 0x06 && op <= 0x08) s.push_back(static_cast<uint8_t>(next() % 4));
      expression();
      if (op == 0x09) {
        s.insert(s.end(), {static_cast<uint8_t>(next() % 60), 0, 0, 0});
      } else {
        // The continuation byte; another value follows one that is not 0.
        if (next() % 6 == 0) {
          s.push_back(0x01);
          expression();
        }
        s.push_back(0x00);
      }
    }
    s.push_back(0x00);
    scripts.push_back(s);
  }
  for (const std::vector<uint8_t>& script : scripts) {
    SCOPED_TRACE(::testing::PrintToString(script));
    const RunOutcome ruled_out = run_with_backlog(script, 0);
    const RunOutcome off = run_with_backlog(script, 0x4000);
    const RunOutcome logged = run_with_backlog(script, kFlagUndefined);
    EXPECT_TRUE(ruled_out.backlog.empty());
    EXPECT_TRUE(off.backlog.empty());
    EXPECT_FALSE(logged.backlog.empty());
    for (const RunOutcome* o : {&off, &logged}) expect_same_run(*o, ruled_out);
  }
  // Logged, the loop's statements send each of their bytes once a pass
  // (the end opcode is not consumed).
  const RunOutcome logged = run_with_backlog(loop, kFlagUndefined);
  std::vector<uint8_t> want(loop.begin(), loop.begin() + 5);
  for (int pass = 0; pass < 3; ++pass) want.insert(want.end(), loop.begin() + 5, loop.end() - 1);
  EXPECT_EQ(logged.backlog, want);
}

// Where the game never logs a code byte, the loop runs set_var16_const8 and
// jz itself when their expressions are plain; with logging merely off their
// own code runs them. Both must leave the same: over the whole image, a
// small image whose end cuts the variables, variables over the script name
// (whose hash the ring holds), and memory that changes while the loop runs.
TEST(VmLoop, PlainStatementsLeaveWhatTheirOwnCodeLeaves) {
  const GameDescriptor& d = *game_descriptor(GameId::Vorimel);
  const test::PlainDialect dialect{test::opcode_of(*d.opcodes, 17), test::opcode_of(*d.opcodes, 29),
                                   &vm_expression_table(d.expression)};
  const std::vector<std::vector<uint8_t>> scripts = test::plain_scripts(dialect);
  // Variables 0 to 2 inside the image, 3 across its end; variables over the
  // script name, and over the code.
  const RunSetup small{9007, 9000, {}};
  const RunSetup over_name{kVmMemorySize, 0, {}};
  const RunSetup over_code{kVmMemorySize, d.layout->file_data_offset, {}};
  for (const RunSetup* setup :
       {&small, &over_name, &over_code, static_cast<const RunSetup*>(nullptr)}) {
    for (const std::vector<uint8_t>& script : scripts) {
      SCOPED_TRACE(::testing::PrintToString(script));
      const RunSetup use = setup ? *setup : RunSetup{};
      expect_same_run(run_with_backlog(script, 0, use), run_with_backlog(script, 0x4000, use));
    }
  }
  // With the last request of the prelude's three statements the memory
  // changes; then var16[3] = var16[0], var16[4] = var16[2] + 1. The
  // variables lie past the system variables, which stay inside.
  const uint8_t sv = dialect.set_var16, var16 = test::expr_byte(*dialect.expr, 26),
                add = test::expr_byte(*dialect.expr, 1);
  const std::vector<uint8_t> script = {sv, 0, 7, 0xFF, 0, sv, 1, 0, 0xFF, 0, sv, 2, 3, 0xFF, 0,
                                       sv, 3, var16, 0, 0xFF, 0,
                                       sv, 4, var16, 2, 1, add, 0xFF, 0, 0};
  struct Change {
    const char* what;
    std::function<void(RunMemory&)> change;
    Error error;  // the run's answer with the change
  };
  const auto at_twelve = [](std::function<void(RunMemory&)> change) {
    return [change](RunMemory& m, int request) {
      if (request == 12) change(m);
    };
  };
  const Change changes[] = {
      {"the image shrinks to end inside var16[2]",
       [](RunMemory& m) { m.f.mem.size = m.layout.var16_base + 5; }, Error::FatalExitRequested},
      {"the variables move 16 bytes on", [](RunMemory& m) { m.layout.var16_base += 16; },
       Error::None},
      {"another image with var16[0] = 0x55 and var16[2] = 0x1233",
       [](RunMemory& m) {
         m.spare = m.f.bytes;
         const size_t at = m.layout.var16_base;
         m.spare[at] = 0x55;
         m.spare[at + 4] = 0x33;
         m.spare[at + 5] = 0x12;
         m.f.mem.image = m.spare.data();
       },
       Error::None},
      // Expressions read through the reader's record, assignments write
      // through the VM's.
      {"the reader takes a record that ends inside var16[2]",
       [](RunMemory& m) {
         m.other = m.f.mem;
         m.other.size = m.layout.var16_base + 5;
         m.f.vm->reader.memory = &m.other;
       },
       Error::OutOfBounds},
      {"the VM's record ends inside var16[2], the reader's does not",
       [](RunMemory& m) {
         m.other = m.f.mem;
         m.f.vm->reader.memory = &m.other;
         m.f.mem.size = m.layout.var16_base + 5;
       },
       Error::FatalExitRequested},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    for (uint64_t size : {uint64_t{9100}, uint64_t{kVmMemorySize}}) {
      const RunSetup setup{size, static_cast<uint32_t>(size - 100), at_twelve(c.change)};
      const RunOutcome plain = run_with_backlog(script, 0, setup);
      expect_same_run(plain, run_with_backlog(script, 0x4000, setup));
      EXPECT_EQ(plain.error, c.error);
    }
  }
  // The values the other image gives.
  const RunSetup moved{9100, 9000, at_twelve(changes[2].change)};
  const RunOutcome plain = run_with_backlog(script, 0, moved);
  EXPECT_EQ(plain.spare[9006], 0x55);
  EXPECT_EQ(plain.spare[9008] | plain.spare[9009] << 8, 0x1234);
}

}  // namespace
}  // namespace kz3
