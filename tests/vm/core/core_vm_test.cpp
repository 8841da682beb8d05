// Tests of the core VM: its set-up, the fetch with the breakpoint byte and
// the lead bytes, the requests around each statement, the statements that
// go to the owner (System, Util, MES jumps and calls, menus, procedures),
// the raw parameter slots, the run loop's interrupt test and nesting bound,
// and the file copy into VM memory.
#include <pthread.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "../plain_scripts.h"
#include "../vm_fixture.h"
#include "core_rig.h"

namespace kz3::test::core_vm {

// Opcode bytes of the rig's identity map.
enum Op : int {
  kTxtNewLog = 2, kSetFlag16 = 9, kSetVar16 = 17, kPtr32Set32 = 26, kJz = 29, kJmp = 30,
  kSys = 31, kSysOldLog = 32, kMesJmp = 33, kMesJmpKzw = 34, kMesCall = 35,
  kMesCallSave = 36, kMesCallKzw = 37, kDefMenu = 38, kDefMenuKzw = 39, kMenuExec = 40,
  kDefProc = 41, kCall = 42, kCallOldLog = 43, kUtil = 44, kLine = 45, kLineNewLog = 73,
};

// A parameter list of numbers (each a one-byte expression) and its end.
std::vector<uint8_t> numbers(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) {
    out.push_back(2);
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(0xFF);
  }
  out.push_back(0);
  return out;
}

// A parameter list of one string.
std::vector<uint8_t> name_param(const std::string& s) {
  std::vector<uint8_t> out{1};
  out.insert(out.end(), s.begin(), s.end());
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<uint8_t> le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

Error run(CoreRig& f, const std::vector<uint8_t>& bytes) {
  f.place(bytes);
  return vm_core_run(*f.vm);
}

// --- Set-up ---------------------------------------------------------------

TEST(CoreVmInit, RefusesAnOwnerWithoutARequiredSlot) {
  CoreRig f;
  ASSERT_EQ(f.init_error, Error::None);
  struct Case {
    const char* slot;
    void (*clear)(CoreVmOwner&);
    Error want;
  };
  const Case cases[] = {
      {"engine_request", [](CoreVmOwner& o) { o.engine_request = nullptr; }, Error::UnboundOperation},
      {"game_request", [](CoreVmOwner& o) { o.game_request = nullptr; }, Error::UnboundOperation},
      {"byte_log", [](CoreVmOwner& o) { o.byte_log = nullptr; }, Error::UnboundOperation},
      {"mes_load", [](CoreVmOwner& o) { o.mes_load = nullptr; }, Error::UnboundOperation},
      {"mes_run", [](CoreVmOwner& o) { o.mes_run = nullptr; }, Error::UnboundOperation},
      {"mes_call_indexed", [](CoreVmOwner& o) { o.mes_call_indexed = nullptr; },
       Error::UnboundOperation},
      {"breakpoint (optional)", [](CoreVmOwner& o) { o.breakpoint = nullptr; }, Error::None},
      {"rand (optional)", [](CoreVmOwner& o) { o.rand = nullptr; }, Error::None},
  };
  for (const Case& c : cases) {
    CoreVmOwner o = f.owner();
    c.clear(o);
    EXPECT_EQ(vm_core_init(*f.vm, f.desc, f.mem, o), c.want) << c.slot;
  }
  GameDescriptor no_map = f.desc;
  no_map.opcodes = nullptr;
  EXPECT_EQ(vm_core_init(*f.vm, no_map, f.mem, f.owner()), Error::UnsupportedGame);
}

TEST(CoreVmInit, CodeAreaIsTheFileDataAreaClippedToTheImage) {
  CoreRig f;
  const CoreVm& vm = *f.vm;
  EXPECT_EQ(vm.reader.code, f.bytes.data() + 8192);
  EXPECT_EQ(vm.reader.code_length, uint64_t{kCoreCodeAreaLength});
  EXPECT_EQ(vm.code_base, 8192u);
  EXPECT_EQ(vm.code_base_known, 1);
  EXPECT_EQ(vm.menu_slots[0], 0xFF);
  CoreRig small(ExpressionMap::Vexa, 10000);
  EXPECT_EQ(small.vm->reader.code_length, 10000u - 8192u);
  CoreRig none(ExpressionMap::Vexa, 4096);
  EXPECT_EQ(none.vm->reader.code, nullptr);
  EXPECT_EQ(vm_core_run(*none.vm), Error::EndOfCode);
}

// --- Fetch ------------------------------------------------------------------

TEST(CoreVmStep, RequestsAroundEveryStatementInOrder) {
  CoreRig f;
  f.record_passes = true;
  // set_var16_const8 0 = 5; end.
  ASSERT_EQ(run(f, code(kSetVar16, 0, 5, 0xFF, 0, 0)), Error::None);
  EXPECT_EQ(f.kinds(), (std::vector<int>{0, 6, 7, 8, 9, 0}));
  EXPECT_EQ(f.vm->reader.ip, 6u) << "the end opcode is consumed";
  EXPECT_EQ(f.u16(f.desc.layout->var16_base), 5);
  // An update item goes to the owner between requests 8 and 9, once at a
  // time.
  f.events.clear();
  f.vm->update_item = "UPDATE";
  f.on_game = [&f](const GameHookRequest& r) {
    EXPECT_EQ(f.vm->update_busy, r.tag == GameHookTag::Update ? 1 : 0);
    return Error::None;
  };
  ASSERT_EQ(run(f, code(kSetVar16, 0, 5, 0xFF, 0, 0)), Error::None);
  EXPECT_EQ(f.kinds(), (std::vector<int>{0, 6, 7, 8, 104, 9, 0}));
  EXPECT_EQ(f.events[4].text, "UPDATE");
  EXPECT_EQ(f.vm->update_busy, 0);
  // A failing request ends the run with its error.
  f.on_engine = [](const CoreEngineRequest& r) {
    return r.kind == CoreEngineRequestKind::Present ? Error::HostStopRequested : Error::None;
  };
  EXPECT_EQ(run(f, code(kSetVar16, 0, 5, 0xFF, 0, 0)), Error::HostStopRequested);
}

TEST(CoreVmStep, StatementBeginFailureRunsNothing) {
  CoreRig f;
  f.on_engine = [](const CoreEngineRequest& r) {
    return r.kind == CoreEngineRequestKind::StatementBegin ? Error::HostStopRequested
                                                           : Error::None;
  };
  f.place(code(kSetVar16, 0, 5, 0xFF, 0, 0));
  const StatementStep s = vm_core_step(*f.vm);
  EXPECT_EQ(s.error, Error::HostStopRequested);
  EXPECT_EQ(s.ran, 0);
  EXPECT_EQ(f.vm->reader.ip, 0u);
  EXPECT_EQ(f.vm->statements, 0u);
}

TEST(CoreVmStep, TextKindByTheCoreLeadBytes) {
  // The core VM counts 0xFA to 0xFC as lead bytes too.
  struct Case {
    uint8_t first;
    uint8_t kind;
  };
  const Case cases[] = {{0x81, 7}, {0x9F, 7}, {0xE0, 7}, {0xEF, 7}, {0xFA, 7}, {0xFB, 7},
                        {0xFC, 7}, {0xA0, 8}, {0xF0, 8}, {0xFD, 8}, {0x61, 8}};
  for (const Case& c : cases) {
    CoreRig f;
    f.place(code(c.first, 0x40, 0, 0));
    const StatementStep s = vm_core_step(*f.vm);
    EXPECT_EQ(s.error, Error::None) << int{c.first};
    EXPECT_EQ(f.vm->recent[0].kind, c.kind) << int{c.first};
    EXPECT_EQ(f.vm->recent[0].opcode, c.first);
    EXPECT_EQ(f.vm->recent[0].position, 0u);
    EXPECT_EQ(f.vm->recent[0].hash, 0u);
    EXPECT_EQ(f.vm->recent[0].number, 0xFFFF);
  }
}

TEST(CoreVmStep, BreakpointAddressIsTheBreakpointByte) {
  CoreRig f;
  // The 0xFF at IP 5 stands for set_var16_const8.
  f.on_breakpoint = [](uint64_t) -> Result<uint8_t> { return uint8_t{kSetVar16}; };
  ASSERT_EQ(run(f, code(kSetVar16, 0, 1, 0xFF, 0, 0xFF, 0, 7, 0xFF, 0, 0)), Error::None);
  EXPECT_EQ(f.breakpoints, (std::vector<uint64_t>{8192 + 5}));
  EXPECT_EQ(f.u16(f.desc.layout->var16_base), 7);
  EXPECT_EQ(f.vm->recent[1].opcode, kSetVar16);
  EXPECT_EQ(f.vm->recent[1].position, 5u);
  // A replacement that is the end opcode ends the script after the byte.
  f.on_breakpoint = [](uint64_t) -> Result<uint8_t> { return uint8_t{0}; };
  ASSERT_EQ(run(f, code(0xFF, kSetVar16, 0, 9, 0xFF, 0, 0)), Error::None);
  EXPECT_EQ(f.vm->reader.ip, 1u);
  // The owner's error, no owner, no code base.
  f.on_breakpoint = [](uint64_t) -> Result<uint8_t> { return Error::FatalExitRequested; };
  EXPECT_EQ(run(f, code(0xFF)), Error::FatalExitRequested);
  f.vm->code_base_known = 0;
  EXPECT_EQ(vm_core_step(*f.vm).error, Error::MissingDebugCodeOrigin);
  CoreVmOwner o = f.owner();
  o.breakpoint = nullptr;
  ASSERT_EQ(vm_core_init(*f.vm, f.desc, f.mem, o), Error::None);
  EXPECT_EQ(run(f, code(0xFF)), Error::Unimplemented);
}

TEST(CoreVmStep, KindsWithoutACoreStatement) {
  struct Case {
    uint8_t opcode;
    Error want;
  };
  const Case cases[] = {{72, Error::UnprefixedText},   {75, Error::InvalidStatementOperation},
                        {80, Error::InvalidStatementOperation},
                        {84, Error::InvalidStatementOperation}};
  for (const Case& c : cases) {
    CoreRig f;
    EXPECT_EQ(run(f, code(c.opcode, 0, 0, 0, 0, 0)), c.want) << int{c.opcode};
  }
  CoreRig f;
  EXPECT_EQ(vm_core_exec(*f.vm, 0), Error::UnboundStatement);
  EXPECT_EQ(vm_core_exec(*f.vm, 200), Error::InvalidStatementOperation);
}

// --- Statements shared with the game VM -------------------------------------

TEST(CoreVmStmt, JzJumpsUnlessTheValueIsExactlyOne) {
  for (int value : {0, 1, 2, 0x7F}) {
    CoreRig f;
    f.place(cat({code(kJz, value, 0xFF), le32(100)}));
    ASSERT_EQ(vm_core_step(*f.vm).error, Error::None) << value;
    EXPECT_EQ(f.vm->reader.ip, value == 1 ? 7u : 100u) << value;
  }
  CoreRig f;
  f.place(cat({code(kJmp), le32(0x1234)}));
  ASSERT_EQ(vm_core_step(*f.vm).error, Error::None);
  EXPECT_EQ(f.vm->reader.ip, 0x1234u);
  f.vm->reader.ip = static_cast<uint32_t>(f.vm->reader.code_length - 3);
  f.bytes[f.code_at() + f.vm->reader.ip] = kJmp;
  EXPECT_EQ(vm_core_step(*f.vm).error, Error::EndOfCode);
}

TEST(CoreVmStmt, AssignmentOutsideMemoryLeavesByEngineRequestOne) {
  // ptr32_set32 at index 0x01000000 of the system pointers: past the image.
  const std::vector<uint8_t> bytes = code(kPtr32Set32, 0xF2, 0, 0, 0, 1, 0xFF, 0, 5, 0xFF, 0, 0);
  CoreRig f;
  EXPECT_EQ(run(f, bytes), Error::FatalExitRequested);
  ASSERT_EQ(f.diags.size(), 1u);
  EXPECT_EQ(f.diags[0].kind, static_cast<uint8_t>(DiagnosticKind::ptr32_set32));
  f.diag_answer = Error::None;
  EXPECT_EQ(run(f, bytes), Error::FatalExitReturned);
  // set_flag_const16 writes the low byte; the continuation byte goes on.
  CoreRig g;
  ASSERT_EQ(run(g, code(kSetFlag16, 5, 0, 0xF1, 0x2C, 0x01, 0xFF, 1, 7, 0xFF, 0, 0)), Error::None);
  EXPECT_EQ(g.bytes[g.desc.layout->flag_area_offset + 5], 0x2C);
  EXPECT_EQ(g.bytes[g.desc.layout->flag_area_offset + 6], 7);
}

TEST(CoreVmStmt, ArgumentOperatorsAreRefused) {
  // The rkt map has operators 37 (F6) and 38 (F7); the core VM has no
  // argument area.
  for (uint8_t op : {0xF6, 0xF7}) {
    CoreRig f(ExpressionMap::Rkt);
    EXPECT_EQ(run(f, code(kSetVar16, 0, 1, op, 0, 0, 0xFF, 0, 0)), Error::InvalidStatementOperation)
        << int{op};
  }
  CoreRig f;
  f.place(code(0, 0, 0, 0));
  for (uint8_t op : {uint8_t{0}, uint8_t{37}, uint8_t{38}, uint8_t{39}})
    EXPECT_EQ(vm_expr_op_core(f.vm->reader, op), Error::InvalidStatementOperation) << int{op};
  f.vm->reader.stack_count = 0;
  ASSERT_EQ(vm_stack_push(f.vm->reader, 6), Error::None);
  ASSERT_EQ(vm_stack_push(f.vm->reader, 4), Error::None);
  EXPECT_EQ(vm_expr_op_core(f.vm->reader, 2), Error::None);
  EXPECT_EQ(f.vm->reader.stack[0], 2u);
  // The random operators take the owner's value.
  f.random_value = 47;
  f.place(code(0x0A, 0xE5, 0xFF));
  f.vm->reader.stack_count = 0;
  EXPECT_EQ(vm_core_eval_kzw(*f.vm).value, 7u);
}

TEST(CoreVmText, RequestsLoggingAndStopBytes) {
  CoreRig f;
  f.set_flags(0x40 | 0x80);  // backlog enabled and open
  // txt_new_log: two characters; then STR text that stops at 0xFA.
  ASSERT_EQ(run(f, code(kTxtNewLog, 0x82, 0xA0, 0x82, 0xA2, 0, 'a', 'b', 0xFA, 0x40, 0, 0)),
            Error::None);
  const uint8_t txt = f.desc.profile->opcode_slots[kSlotTxt];
  // Each text opens a backlog entry (request 2), is captured (4) and goes
  // to the owner (game request 3); no font weight.
  ASSERT_EQ(f.kinds(), (std::vector<int>{2, 4, 103, 2, 4, 103, 2, 4, 103}));
  EXPECT_EQ(f.events[1].text, "\x82\xA0\x82\xA2");
  EXPECT_EQ(f.events[2].value, 0x101u) << "TXT, prefixed";
  EXPECT_EQ(f.events[2].params[0], std::string(f.desc.txt_handler));
  EXPECT_EQ(f.events[4].text, "ab");
  EXPECT_EQ(f.events[5].value, 0u) << "STR, unprefixed";
  EXPECT_EQ(f.events[5].params[0], std::string(f.desc.str_handler));
  EXPECT_EQ(f.events[7].text, "\xFA\x40");
  // The prefixed kind's opcode byte and every text byte are logged while
  // recording.
  EXPECT_EQ(f.logged, (std::vector<uint8_t>{txt, 0x82, 0xA0, 0x82, 0xA2, 0, 'a', 'b', 0xFA, 0x40, 0}));
  EXPECT_EQ(f.flags(), 0x40 | 0x80) << "recording ends with the text";
  // A failing text request leaves the recording flag.
  f.events.clear();
  f.on_game = [](const GameHookRequest&) { return Error::FatalExitRequested; };
  EXPECT_EQ(run(f, code(kTxtNewLog, 0x82, 0xA0, 0, 0)), Error::FatalExitRequested);
  EXPECT_EQ(f.flags(), 0x40 | 0x80 | 0x100);
}

TEST(CoreVmText, LineStatements) {
  CoreRig f;
  const VmMemory& m = f.mem;
  ASSERT_EQ(vm_sysvar_write(f.mem, SysVar::TextStartX, 10), Error::None);
  ASSERT_EQ(vm_sysvar_write(f.mem, SysVar::TextCursorY, 20), Error::None);
  ASSERT_EQ(vm_sysvar_write(f.mem, SysVar::LineSpace, 16), Error::None);
  ASSERT_EQ(run(f, code(kLine, 0, kLine, 3, kLineNewLog, 0, 0)), Error::None);
  EXPECT_EQ(vm_sysvar_read(m, SysVar::TextCursorX).value, 10);
  EXPECT_EQ(vm_sysvar_read(m, SysVar::TextCursorY).value, 52);
  EXPECT_EQ(f.kinds(), (std::vector<int>{2}));
}

// --- System, Util and parameters ---------------------------------------------

TEST(CoreVmParams, SlotsAndLimits) {
  const std::string twenty(20, 'x');
  struct Case {
    const char* what;
    std::vector<uint8_t> params;
    Error want;
    std::vector<std::string> seen;
  };
  std::vector<uint8_t> thirty, thirty_one;
  for (int i = 0; i < 30; ++i) thirty.insert(thirty.end(), {2, 1, 0xFF});
  thirty_one = thirty;
  thirty_one.insert(thirty_one.end(), {2, 1, 0xFF});
  thirty.push_back(0);
  thirty_one.push_back(0);
  const Case cases[] = {
      {"20-byte string", name_param(twenty), Error::None, {"s:" + twenty}},
      {"21-byte string", name_param(twenty + "y"), Error::Tavernoki2ParameterStringOverflow, {}},
      {"other kinds take no operand", code(7, 2, 5, 0xFF, 0), Error::None, {"k7", "n:5"}},
      {"30 parameters", thirty, Error::None, std::vector<std::string>(30, "n:1")},
      {"31 parameters", thirty_one, Error::Tavernoki2ParameterOverflow, {}},
  };
  for (const Case& c : cases) {
    CoreRig f;
    EXPECT_EQ(run(f, cat({code(kSys, 9, 0xFF), c.params, code(0)})), c.want) << c.what;
    if (c.want != Error::None) continue;
    ASSERT_EQ(f.events.size(), 1u) << c.what;
    EXPECT_EQ(f.events[0].kind, 101) << c.what;
    EXPECT_EQ(f.events[0].text, "original_sys");
    EXPECT_EQ(f.events[0].value, 9u);
    EXPECT_EQ(f.events[0].params, c.seen) << c.what;
  }
  // The raw slots: kind, text and number as read; refilled by each list.
  CoreRig f;
  ASSERT_EQ(run(f, cat({code(kSys, 9, 0xFF, 1, 'A', 'B', 0, 2, 0xF1, 0x34, 0x12, 0xFF, 0),
                        code(kSys, 9, 0xFF, 2, 3, 0xFF, 0, 0)})),
            Error::None);
  EXPECT_EQ(f.vm->params[0].kind, 2);
  EXPECT_EQ(f.vm->params[0].number, 3u);
  EXPECT_EQ(f.vm->params[1].kind, 0) << "cleared by the second list";
  EXPECT_EQ(f.events[0].params, (std::vector<std::string>{"s:AB", "n:4660"}));
}

TEST(CoreVmStmt, SystemLogsItsOpcodeAndUtilWantsANumber) {
  CoreRig f;
  f.set_flags(0x40 | 0x200);  // backlog enabled, System logging
  ASSERT_EQ(run(f, cat({code(kSys, 4, 0xFF), numbers({1, 2}), code(0)})), Error::None);
  EXPECT_EQ(f.logged.front(), f.desc.profile->opcode_slots[kSlotSys]);
  EXPECT_EQ(f.flags(), 0x40 | 0x200) << "recording ends with the call";
  EXPECT_EQ(f.events.back().params, (std::vector<std::string>{"n:1", "n:2"}));
  f.events.clear();
  ASSERT_EQ(run(f, cat({code(kUtil), numbers({7, 8}), code(0)})), Error::None);
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.events[0].kind, 102);
  EXPECT_EQ(f.events[0].text, "original_util");
  EXPECT_EQ(f.events[0].value, 7u);
  EXPECT_EQ(run(f, cat({code(kUtil), name_param("X"), code(0)})),
            Error::InvalidTavernoki2NumericParameter);
  // An empty list is number 0.
  f.events.clear();
  ASSERT_EQ(run(f, code(kUtil, 0, 0)), Error::None);
  EXPECT_EQ(f.events[0].value, 0u);
}

// --- MES jumps and calls --------------------------------------------------------

TEST(CoreVmMes, JumpsLoadOrRecordTheName) {
  CoreRig f;
  f.files["NEXT.MES"] = code(0);
  f.place(cat({code(kMesJmp), name_param("NEXT.MES")}));
  ASSERT_EQ(vm_core_step(*f.vm).error, Error::None);
  EXPECT_EQ(f.loads, (std::vector<std::string>{"NEXT.MES"}));
  EXPECT_EQ(f.flags() & 0x10, 0x10) << "the interrupt";
  // mesjmp_kzw records at most 32 bytes of its name.
  const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  CoreRig g;
  g.place(cat({code(kMesJmpKzw), name_param("SHORT")}));
  ASSERT_EQ(vm_core_step(*g.vm).error, Error::None);
  EXPECT_STREQ(g.vm->next_mes, "SHORT");
  vm_core_set_mes_name(*g.vm, forty);
  EXPECT_EQ(std::string(g.vm->next_mes), forty.substr(0, 32));
  EXPECT_EQ(g.vm->mes_load_pending, 1);
  vm_core_set_mes_name(*g.vm, std::string_view("AB\0CD", 5));
  EXPECT_STREQ(g.vm->next_mes, "AB");
  EXPECT_EQ(g.vm->next_mes[3], 0);
}

TEST(CoreVmMes, SixthNestedCallOverflowsAndFiveFramesStay) {
  CoreRig f;
  // S0 calls S1 ... S5 calls S6.
  for (int i = 0; i < 6; ++i)
    f.files["S" + std::to_string(i)] =
        cat({code(kSetVar16, i, i + 1, 0xFF, 0), code(kMesCall), name_param("S" + std::to_string(i + 1)), code(0)});
  f.files["S6"] = code(0);
  EXPECT_EQ(f.start("S0", f.files["S0"]), Error::MesCallStackOverflow);
  EXPECT_EQ(f.vm->mes_depth, 5);
  for (int i = 0; i < 5; ++i) {
    const MesCallFrame& fr = f.vm->mes_frames[i];
    EXPECT_EQ(std::string(fr.name), "S" + std::to_string(i)) << i;
    EXPECT_EQ(fr.caller.ip, 11u) << i;  // after the call's parameters
    EXPECT_EQ(fr.caller.base, 8192u);
  }
  EXPECT_EQ(f.loads, (std::vector<std::string>{"S0", "S1", "S2", "S3", "S4", "S5"}));
}

TEST(CoreVmMes, CallReturnsToTheCallerAndReloadsIt) {
  CoreRig f;
  f.files["SUB"] = code(kSetVar16, 1, 9, 0xFF, 0, 0);
  const std::vector<uint8_t> main =
      cat({code(kMesCall), name_param("SUB"), code(kSetVar16, 2, 3, 0xFF, 0, 0)});
  ASSERT_EQ(f.start("MAIN", main), Error::None);
  EXPECT_EQ(f.loads, (std::vector<std::string>{"MAIN", "SUB", "MAIN"}));
  EXPECT_EQ(f.u16(f.desc.layout->var16_base + 2), 9);
  EXPECT_EQ(f.u16(f.desc.layout->var16_base + 4), 3);
  EXPECT_EQ(f.vm->mes_depth, 0);
  EXPECT_EQ(f.vm->mes_frames[0].name[0], 0) << "the frame is cleared";
  // An interrupt in the callee stops the caller there: the callee stays
  // loaded, the caller's code slice comes back with the callee's IP.
  CoreRig g;
  g.files["JUMP"] = cat({code(kMesJmp), name_param("NEW")});
  g.files["NEW"] = code(kSetVar16, 4, 1, 0xFF, 0, 0);
  ASSERT_EQ(g.start("MAIN", cat({code(kMesCall), name_param("JUMP"), code(kSetVar16, 5, 1, 0xFF, 0, 0)})),
            Error::None);
  EXPECT_EQ(g.loads, (std::vector<std::string>{"MAIN", "JUMP", "NEW"}));
  EXPECT_EQ(g.u16(g.desc.layout->var16_base + 8), 1) << "NEW ran from IP 0";
  EXPECT_EQ(g.u16(g.desc.layout->var16_base + 10), 0) << "the caller did not go on";
}

TEST(CoreVmMes, KzwCallSavesThirtyOneNameBytesAndAlwaysReturns) {
  CoreRig f;
  const std::string long_name(40, 'N');
  const std::string kept = long_name.substr(0, 31);
  // SUB jumps away (an interrupt); mescall_kzw still reloads its caller by
  // the 31 bytes it kept, which here is a script that ends at once.
  f.files["SUB"] = cat({code(kMesJmp), name_param("NEW")});
  f.files["NEW"] = code(0);
  f.files[kept] = code(0);
  f.on_engine = [&](const CoreEngineRequest& r) {
    if (r.kind == CoreEngineRequestKind::StatementBegin && f.vm->mes_depth == 1)
      EXPECT_EQ(std::string(f.vm->mes_frames[0].name), kept);
    return Error::None;
  };
  ASSERT_EQ(f.start(long_name, cat({code(kMesCallKzw), name_param("SUB"),
                                    code(kSetVar16, 6, 1, 0xFF, 0, 0)})),
            Error::None);
  EXPECT_EQ(f.loads, (std::vector<std::string>{long_name, "SUB", "NEW", kept}));
  EXPECT_EQ(f.vm->mes_depth, 0);
  EXPECT_EQ(f.vm->mes_frames[0].name[0], 0);
}

TEST(CoreVmMes, SaveProceduresCallRestoresTheTable) {
  CoreRig f;
  // MAIN's procedure 3 starts at 7; SUB defines its own at 9.
  f.files["SUB"] = cat({code(kLine, 1, kDefProc, 3, 0xFF), le32(10), code(0, 0)});
  const std::vector<uint8_t> main = cat({code(kDefProc, 3, 0xFF), le32(8), code(0),
                                          code(kMesCallSave), name_param("SUB"), code(0)});
  ASSERT_EQ(f.start("MAIN", main), Error::None);
  EXPECT_EQ(f.vm->procedures.entries[3].ip, 7u) << "the caller's table is back";
  EXPECT_EQ(f.vm->procedures.entries[3].code, f.bytes.data() + 8192);
}

// --- Menus ----------------------------------------------------------------------

TEST(CoreVmMenus, FlatEntriesRecordNumberAndAddress) {
  CoreRig f;
  // defmenu 3 with a body of one statement, then defmenu 4 with none.
  const std::vector<uint8_t> bytes =
      cat({code(kDefMenu), numbers({3}), le32(11), code(kLine, 1), code(kDefMenu), numbers({4}),
           le32(21), code(0)});
  ASSERT_EQ(run(f, bytes), Error::None);
  EXPECT_EQ(f.u32(kVmMenuEntryNumbers), 3u);
  EXPECT_EQ(f.u32(kVmMenuEntryNumbers + 4), 4u);
  EXPECT_EQ(f.u32(kVmMenuEntryAddresses), 8192u + 9u);
  EXPECT_EQ(f.u32(kVmMenuEntryAddresses + 4), 8192u + 20u);
  EXPECT_EQ(f.vm->menu_slots[3], 0);
  EXPECT_EQ(f.vm->menu_slots[4], 1);
  EXPECT_EQ(f.vm->menu_count, 2);
  ASSERT_EQ(f.kinds(), (std::vector<int>{105, 105}));
  EXPECT_EQ(f.events[0].value, 3u << 8);
  EXPECT_EQ(f.events[1].value, 4u << 8 | 1) << "an empty body";
}

TEST(CoreVmMenus, EntryFiftyOverflowsBeforeAnythingIsStored) {
  CoreRig f;
  f.bytes[kVmMenuEntryNumbers] = 0x5A;
  EXPECT_EQ(run(f, cat({code(kDefMenu), numbers({50}), le32(20), code(0)})),
            Error::Tavernoki2MenuOverflow);
  EXPECT_EQ(f.bytes[kVmMenuEntryNumbers], 0x5A);
  EXPECT_EQ(f.vm->menu_count, 0);
  EXPECT_TRUE(f.events.empty());
  EXPECT_EQ(run(f, cat({code(kDefMenu), name_param("A"), le32(20), code(0)})),
            Error::InvalidTavernoki2NumericParameter);
  // Fifty definitions fill the table.
  CoreRig g;
  std::vector<uint8_t> bytes;
  for (uint32_t i = 0; i < 51; ++i)
    bytes = cat({bytes, code(kDefMenu), numbers({static_cast<int>(i % 50)}), le32((i + 1) * 9)});
  EXPECT_EQ(run(g, bytes), Error::Tavernoki2MenuOverflow);
  EXPECT_EQ(g.vm->menu_count, 50);
}

TEST(CoreVmMenus, KzwMenusCheckIndexAndCount) {
  CoreRig f;
  EXPECT_EQ(run(f, cat({code(kDefMenuKzw, 5, 0xFF), le32(10), code(0)})), Error::FatalExitRequested);
  ASSERT_EQ(f.diags.size(), 1u);
  EXPECT_EQ(f.diags[0].kind, static_cast<uint8_t>(DiagnosticKind::menu_number));
  EXPECT_EQ(f.diags[0].value, 5u);
  // Two pairs, then a count of 101: 100 pairs stored, the old count kept.
  std::vector<uint8_t> table{2};
  table = cat({table, le32(1), le32(2), le32(3), le32(4)});
  ASSERT_EQ(run(f, cat({code(kDefMenuKzw, 1, 0xFF), le32(7), table, code(0)})), Error::None);
  EXPECT_EQ(f.vm->kzw_menus[1].count, 2u);
  EXPECT_EQ(f.vm->kzw_menus[1].pairs[1][1], 4u);
  std::vector<uint8_t> big{101};
  for (uint32_t i = 0; i < 101; ++i) big = cat({big, le32(i), le32(i + 1000)});
  EXPECT_EQ(run(f, cat({code(kDefMenuKzw, 1, 0xFF), le32(7), big})), Error::MenuEntryOverflow);
  EXPECT_EQ(f.vm->kzw_menus[1].count, 2u);
  EXPECT_EQ(f.vm->kzw_menus[1].pairs[99][1], 1099u);
  // A count of 0 empties the menu.
  ASSERT_EQ(run(f, cat({code(kDefMenuKzw, 1, 0xFF), le32(7), code(0, 0)})), Error::None);
  EXPECT_EQ(f.vm->kzw_menus[1].count, 0u);
}

// --- Procedures -------------------------------------------------------------------

TEST(CoreVmProcedures, DefineUpTo149) {
  CoreRig f;
  ASSERT_EQ(run(f, cat({code(kDefProc, 0x7F, 0xF1, 0x16, 0x00, 0xE0, 0xFF), le32(13), code(0, 0)})),
            Error::None);  // 0x7F + 0x16 = 149
  EXPECT_EQ(f.vm->procedures.entries[149].ip, 11u);
  EXPECT_EQ(f.vm->procedures.entries[149].base, 8192u);
  EXPECT_EQ(run(f, cat({code(kDefProc, 0x7F, 0xF1, 0x17, 0x00, 0xE0, 0xFF), le32(13), code(0, 0)})),
            Error::FatalExitRequested);
  EXPECT_EQ(f.diags.back().kind, static_cast<uint8_t>(DiagnosticKind::procedure_define));
  EXPECT_EQ(f.diags.back().value, 150u);
}

TEST(CoreVmProcedures, CallClearsAndRestoresTheProcedureFlag) {
  CoreRig f;
  f.set_flags(0x20);
  uint16_t inside = 0xFFFF;
  f.on_game = [&](const GameHookRequest&) {
    inside = f.flags();
    return Error::None;
  };
  // Procedure 1: menuexec; end. Then call 1.
  ASSERT_EQ(run(f, cat({code(kDefProc, 1, 0xFF), le32(9), code(kMenuExec, 0), code(kCall),
                        numbers({1}), code(0)})),
            Error::None);
  EXPECT_EQ(inside, 0);
  EXPECT_EQ(f.flags(), 0x20);
  EXPECT_EQ(run(f, cat({code(kCall), name_param("A"), code(0)})),
            Error::InvalidTavernoki2NumericParameter);
  // call_old_log clears the recording flag after its list.
  f.set_flags(0x100);
  ASSERT_EQ(run(f, cat({code(kDefProc, 1, 0xFF), le32(8), code(0), code(kCallOldLog),
                        numbers({1}), code(0)})),
            Error::None);
  EXPECT_EQ(f.flags(), 0);
}

struct Deep {
  Error result = Error::None;
  uint32_t runs = 0;
};

void* deep_run(void* arg) {
  Deep& d = *static_cast<Deep*>(arg);
  CoreRig f;
  // Procedure 0 calls itself.
  d.result = run(f, cat({code(kDefProc, 0, 0xFF), le32(12), code(kCall), numbers({0}),
                         code(kCall), numbers({0}), code(0)}));
  d.runs = f.vm->run_depth;
  return nullptr;
}

TEST(CoreVmRun, NestedRunsStopAt1024) {
  Deep d;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 16u << 20);
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &attr, deep_run, &d), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(d.result, Error::ControlStackOverflow);
  EXPECT_EQ(d.runs, kVmMaxNestedRuns) << "the 1,025th run is refused";
}

// --- The run loop's interrupt --------------------------------------------------

TEST(CoreVmRun, InterruptRestartsAtDepthOneAndUnwindsAbove) {
  CoreRig f;
  f.set_flags(0x10 | 0x1);
  f.place(code(kSetVar16, 0, 5, 0xFF, 0, 0));
  f.vm->reader.ip = 3;  // mid-statement: the interrupt restarts the script
  ASSERT_EQ(vm_core_run(*f.vm), Error::None);
  EXPECT_EQ(f.flags(), 0x1);
  EXPECT_EQ(f.u16(f.desc.layout->var16_base), 5);
  EXPECT_EQ(f.vm->statements, 1u);
  EXPECT_EQ(f.vm->run_depth, 0);
  // Nested at depth 2 the run ends at once and lowers the depth.
  f.set_flags(0x10);
  f.vm->run_depth = 1;
  f.vm->reader.ip = 3;
  ASSERT_EQ(vm_core_run(*f.vm), Error::None);
  EXPECT_EQ(f.vm->run_depth, 1);
  EXPECT_EQ(f.vm->reader.ip, 3u);
  EXPECT_EQ(f.flags(), 0x10);
  // An error leaves the depth as it is.
  f.vm->run_depth = 0;
  f.set_flags(0);
  EXPECT_EQ(run(f, code(75)), Error::InvalidStatementOperation);
  EXPECT_EQ(f.vm->run_depth, 1);
  // A mask of 0xFFFF counts as set: at depth 2 the run ends at once.
  f.masks.masks[kFlagInterrupt] = kFlagUndefined;
  f.vm->run_depth = 1;
  ASSERT_EQ(vm_core_run(*f.vm), Error::None);
  EXPECT_EQ(f.vm->run_depth, 1);
  // Flags outside VM memory.
  CoreRig small(ExpressionMap::Vexa, 2000);
  EXPECT_EQ(vm_core_run(*small.vm), Error::OutOfBounds);
}

// --- The run loop's own way with common statements ------------------------------

// What a run leaves: its answer, the position, the image, the requests and
// diagnostics, the ring of recent statements.
struct CoreOutcome {
  Error error = Error::None;
  uint32_t ip = 0;
  uint64_t statements = 0;
  std::vector<uint8_t> image;
  std::vector<std::string> events;
  std::vector<std::array<uint32_t, 5>> ring;
};

// How a run is set up (see the game VM's loop tests): the image's size, the
// var16 offset of the layout, and a change made with each engine request
// (numbered from 1) to the rig, its layout and a record the reader can be
// pointed at instead.
struct CoreSetup {
  uint64_t size = kVmMemorySize;
  uint32_t var16_base = 0xFFFFFFFF;  // the rig's
  std::function<void(CoreRig&, MemoryLayout&, VmMemory& other, int request)> on_request;
};

// Runs `script` with the backlog's enabled mask 0 (logging ruled out for the
// game: the loop runs plain set_var16_const8 and jz itself) or the rig's
// (logging off by the flags: their own code runs them).
CoreOutcome run_core(const std::vector<uint8_t>& script, bool ruled_out, const CoreSetup& setup) {
  CoreRig f(ExpressionMap::Vexa, setup.size);
  if (ruled_out) f.masks.masks[kFlagBacklogEnabled] = 0;
  MemoryLayout layout = *f.desc.layout;
  if (setup.var16_base != 0xFFFFFFFF) layout.var16_base = setup.var16_base;
  f.mem.layout = &layout;
  VmMemory other = f.mem;
  int requests = 0;
  f.on_engine = [&](const CoreEngineRequest&) {
    if (setup.on_request) setup.on_request(f, layout, other, ++requests);
    return Error::None;
  };
  f.step_budget = 400;  // a script that jumps back forever
  CoreOutcome o;
  o.error = run(f, script);
  o.ip = f.vm->reader.ip;
  o.statements = f.vm->statements;
  o.image.assign(f.bytes.data(), f.bytes.data() + f.bytes.size());
  for (const CoreEvent& e : f.events)
    o.events.push_back(std::to_string(e.kind) + "/" + e.text + "/" + std::to_string(e.value));
  for (const RecentOp& r : f.vm->recent)
    o.ring.push_back({r.hash, r.position, r.number, r.opcode, r.kind});
  return o;
}

CoreOutcome expect_same_core_runs(const std::vector<uint8_t>& script, const CoreSetup& setup) {
  const CoreOutcome a = run_core(script, true, setup), b = run_core(script, false, setup);
  EXPECT_EQ(a.error, b.error);
  EXPECT_EQ(a.ip, b.ip);
  EXPECT_EQ(a.statements, b.statements);
  EXPECT_TRUE(a.image == b.image);
  EXPECT_EQ(a.events, b.events);
  EXPECT_EQ(a.ring, b.ring);
  return a;
}

TEST(CoreVmRun, PlainStatementsLeaveWhatTheirOwnCodeLeaves) {
  const ExpressionTable& expr = vm_expression_table(ExpressionMap::Vexa);
  const PlainDialect dialect{kSetVar16, kJz, &expr};
  // The whole image, one that ends across var16[3], variables over the code.
  const uint32_t code = game_descriptor(GameId::Tavernoki)->layout->file_data_offset;
  for (const CoreSetup& setup :
       {CoreSetup{}, CoreSetup{9007, 9000, {}}, CoreSetup{kVmMemorySize, code, {}}}) {
    for (const std::vector<uint8_t>& script : plain_scripts(dialect)) {
      SCOPED_TRACE(::testing::PrintToString(script));
      expect_same_core_runs(script, setup);
    }
  }
  // With the StatementBegin of the fourth statement the memory changes;
  // then var16[3] = var16[0], var16[4] = var16[2] + 1.
  const uint8_t var16 = expr_byte(expr, 26), add = expr_byte(expr, 1);
  const std::vector<uint8_t> script = {kSetVar16, 0, 7, 0xFF, 0, kSetVar16, 1, 0, 0xFF, 0,
                                       kSetVar16, 2, 3, 0xFF, 0,
                                       kSetVar16, 3, var16, 0, 0xFF, 0,
                                       kSetVar16, 4, var16, 2, 1, add, 0xFF, 0, 0};
  struct Change {
    const char* what;
    std::function<void(CoreRig&, MemoryLayout&, VmMemory&)> change;
    Error error;
  };
  const Change changes[] = {
      {"the image shrinks to end inside var16[2]",
       [](CoreRig& f, MemoryLayout& l, VmMemory&) { f.mem.size = l.var16_base + 5; },
       Error::FatalExitRequested},
      {"the variables move 16 bytes on",
       [](CoreRig&, MemoryLayout& l, VmMemory&) { l.var16_base += 16; }, Error::None},
      {"the reader takes a record that ends inside var16[2]",
       [](CoreRig& f, MemoryLayout& l, VmMemory& other) {
         other = f.mem;
         other.size = l.var16_base + 5;
         f.vm->reader.memory = &other;
       },
       Error::FatalExitRequested},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    for (uint64_t size : {uint64_t{9100}, uint64_t{kVmMemorySize}}) {
      CoreSetup setup{size, static_cast<uint32_t>(size - 100), {}};
      setup.on_request = [&c](CoreRig& f, MemoryLayout& l, VmMemory& other, int request) {
        if (request == 16) c.change(f, l, other);
      };
      EXPECT_EQ(expect_same_core_runs(script, setup).error, c.error);
    }
  }
}

// --- Loading -------------------------------------------------------------------------

TEST(CoreVmCopy, AnnouncesTheWriteAndChecksItsRange) {
  CoreRig f;
  const uint8_t data[] = {1, 2, 3};
  LoadedFile file;
  file.name = std::string_view("A.MES\0junk", 10);
  file.bytes = data;
  file.size = 3;
  file.found = 1;
  EXPECT_EQ(vm_core_copy_to_memory(*f.vm, file, 0xFFFFF000u), Error::OutOfBounds);
  EXPECT_TRUE(f.events.empty()) << "refused before request 13";
  ASSERT_EQ(vm_core_copy_to_memory(*f.vm, file, 0), Error::None);
  ASSERT_EQ(f.kinds(), (std::vector<int>{13, 14}));
  EXPECT_EQ(f.events[0].value, uint64_t{8192} << 32 | 3);
  EXPECT_EQ(f.events[1].text, "A.MES");
  EXPECT_EQ(f.events[1].value, uint64_t{8192} << 32 | 3);
  EXPECT_EQ(f.bytes[8194], 3);
  // Past the end of VM memory: request 13 goes out, nothing is copied.
  f.events.clear();
  const uint32_t last = static_cast<uint32_t>(kVmMemorySize - 8192 - 2);
  EXPECT_EQ(vm_core_copy_to_memory(*f.vm, file, last), Error::OutOfBounds);
  EXPECT_EQ(f.kinds(), (std::vector<int>{13}));
  // Request 13's error is the answer.
  f.on_engine = [](const CoreEngineRequest&) { return Error::NativeFailure; };
  EXPECT_EQ(vm_core_copy_to_memory(*f.vm, file, 0), Error::NativeFailure);
  LoadedFile huge = file;
  huge.size = uint64_t{1} << 32;
  EXPECT_EQ(vm_core_copy_to_memory(*f.vm, huge, 0), Error::AssetTooLarge);
}

}  // namespace kz3::test::core_vm
