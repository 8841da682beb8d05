// The game VM's request executors over a request context with counting
// services, the run-state guard of the driver hooks, the engine hooks (exit,
// restart, game service table) and memory files.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/main.h"
#include "platform/platform_context.h"
#include "runtime/engine_record.h"
#include "runtime/engine_requests.h"
#include "vm/vm_fixture.h"

namespace kz3::test {
namespace {

// Runs the VM's request executors and the driver guard against services that record their calls,
// so a test sees which service a request reached and which Error came back. Requests wires a
// RequestContext to a Counts; a numbered request enters through text_command_execute_kind, a
// tagged one through text_service_execute. Guard adds a GameDriverState, whose bound_state decides
// whether the recording hook table is called. The hooks find their counters by pointer, so tests
// reset Counts and Hooks by assignment and keep them in place. The EngineHooks tests use neither
// fixture and call the engine functions directly.
struct Counts {
  int input = 0, anim = 0, present = 0, bold = 0, draw = 0, faults = 0, before = 0;
  Error input_answer = Error::None;
  std::vector<std::string> drawn;
  std::string fault;
};

struct Requests : ::testing::Test {
  VmFixture vmf{GameId::Vorimel};
  Counts n;
  RequestContext c;
  void SetUp() override {
    c.services.ctx = &n;
    c.services.input_step = [](void* x) {
      ++static_cast<Counts*>(x)->input;
      return static_cast<Counts*>(x)->input_answer;
    };
    c.services.animation_tick = [](void* x) { return ++static_cast<Counts*>(x)->anim, Error::None; };
    c.services.present = [](void* x) { return ++static_cast<Counts*>(x)->present, Error::None; };
    // Its fixed error lets a test tell that a service's own answer comes back unchanged.
    c.services.bold = [](void* x, uint16_t) { return ++static_cast<Counts*>(x)->bold, Error::MissingFont; };
    c.services.draw_text = [](void* x, GameVmState&, std::string_view t) {
      auto* k = static_cast<Counts*>(x);
      ++k->draw;
      k->drawn.emplace_back(t);
      return Error::None;
    };
    c.fault_ctx = &n;
    c.fault = [](void* x, std::string_view w) {
      ++static_cast<Counts*>(x)->faults;
      static_cast<Counts*>(x)->fault = std::string(w);
    };
    c.memory = &vmf.mem;
  }
  void TearDown() override { memory_files_free(c.files); }
  Error fixed(uint8_t kind, HostRequest r = {}) {
    return text_command_execute_kind(c, *vmf.vm, kind, r);
  }
};

TEST_F(Requests, FixedRequestsReachTheirServicesOnce) {
  EXPECT_EQ(fixed(5), Error::None);
  EXPECT_EQ(fixed(6), Error::None);
  // Four requests raise three counts by one each: kind 7 succeeds without touching input, anim or
  // present, and it is absent from the kinds that must answer UnboundOperation further down.
  EXPECT_EQ(fixed(7), Error::None);
  EXPECT_EQ(fixed(8), Error::None);
  EXPECT_EQ(n.input, 1);
  EXPECT_EQ(n.anim, 1);
  EXPECT_EQ(n.present, 1);
  EXPECT_EQ(fixed(4), Error::MissingFont);
  EXPECT_EQ(n.faults, 0);
}

TEST_F(Requests, AHostStopEndsTheInputStepWithItsAnswer) {
  n.input_answer = Error::HostStopRequested;
  EXPECT_EQ(fixed(5), Error::HostStopRequested);
}

TEST_F(Requests, UnknownKindsAreProgramFaultsThatTellTheHost) {
  for (uint8_t kind : {uint8_t{14}, uint8_t{255}}) {
    // Assigning a new value clears the counts but keeps the address that c.services.ctx and
    // c.fault_ctx hold.
    n = Counts{};
    EXPECT_EQ(fixed(kind), Error::Unexpected) << int(kind);
    EXPECT_EQ(n.faults, 1) << int(kind);
    EXPECT_EQ(n.input + n.anim + n.present, 0);
  }
  n = Counts{};
  GameHookRequest r;
  // Tag 7 is refused as a fault, while the Guard tests send 200 and reach the statement hook.
  r.tag = static_cast<GameHookTag>(7);
  EXPECT_EQ(text_service_execute(&c, *vmf.vm, r), Error::Unexpected);
  EXPECT_EQ(n.faults, 1);
}

TEST_F(Requests, RequestsWithoutTheirServiceAnswerUnbound) {
  c.services = {};
  for (uint8_t kind : {uint8_t{4}, uint8_t{5}, uint8_t{6}, uint8_t{8}})
    EXPECT_EQ(fixed(kind), Error::UnboundOperation) << int(kind);
  // Diagnostics without a sink, too.
  EXPECT_EQ(fixed(9), Error::UnboundOperation);
}

TEST_F(Requests, MemoryFilesAreKeptInAddressOrderAndForgotten) {
  HostRequest r;
  // The view is 10 bytes long and has a zero byte after B.MES; the name is cut there, as the
  // stored entry shows below.
  r.text = std::string_view("B.MES\0junk", 10);
  r.value = 0x200;
  r.length = 0x100;
  ASSERT_EQ(fixed(13, r), Error::None);
  r.text = "a.S4";
  r.value = 0x100;
  r.length = 0x80;
  ASSERT_EQ(fixed(13, r), Error::None);
  r.text = "x.bin";
  r.value = 0x400;
  r.length = 4;
  ASSERT_EQ(fixed(13, r), Error::None);
  ASSERT_EQ(c.files.count, 3u);
  EXPECT_EQ(c.files.entries[0].name.text(), "a.S4");
  EXPECT_EQ(c.files.entries[0].kind, 3u);
  EXPECT_EQ(c.files.entries[1].name.text(), "B.MES");
  EXPECT_EQ(c.files.entries[1].kind, 2u);
  EXPECT_EQ(c.files.entries[2].kind, 4u);

  r.text = "noext";
  EXPECT_EQ(fixed(13, r), Error::IndeterminateFilenameExtension);
  c.files.strict = 1;
  r.text = "over.a";
  // With the length of 4 left from x.bin this covers 0x250 to 0x253, inside B.MES at 0x200 to
  // 0x2FF. With strict set, the overlap is refused and the count stays at 3.
  r.value = 0x250;
  EXPECT_EQ(fixed(13, r), Error::OverlappingMemoryFile);
  EXPECT_EQ(c.files.count, 3u);

  HostRequest forget;
  // The last byte is 0x170 + 0x91 - 1 = 0x200: the range takes the tail of a.S4 (0x100 to 0x17F)
  // and just the first byte of B.MES. A partial touch drops the whole entry.
  forget.value = 0x170;
  forget.length = 0x91;  // touches both the first and the second
  ASSERT_EQ(fixed(12, forget), Error::None);
  ASSERT_EQ(c.files.count, 1u);
  EXPECT_EQ(c.files.entries[0].name.text(), "x.bin");
}

TEST_F(Requests, MemoryFilesGrowPastTheirCapacity) {
  for (uint32_t i = 0; i < 40; ++i) {
    HostRequest r;
    r.text = "f.a";
    // Addresses fall from 40000 to 36100, so each new entry belongs in front of those already
    // held. The ranges lie 100 apart and are 10 long, so none overlap, and the repeated name is
    // accepted.
    r.value = 40000 - 100 * i;
    r.length = 10;
    ASSERT_EQ(fixed(13, r), Error::None);
  }
  ASSERT_EQ(c.files.count, 40u);
  for (size_t i = 1; i < c.files.count; ++i)
    EXPECT_LT(c.files.entries[i - 1].start, c.files.entries[i].start);
}

// --- Payload requests and the guard -------------------------------------------------

struct Hooks {
  std::vector<std::string> calls;
  int syncs = 0;
};
// The table's entries capture nothing, so they reach the running test's Hooks through this
// pointer. Guard sets it in SetUp and clears it in TearDown; a recorded call outside that span
// would go through null.
Hooks* g_hooks = nullptr;

DriverHookTable recording_table() {
  DriverHookTable t;
  t.game_statement = [](DriverHandle&, GameVmState&, uint8_t k) {
    g_hooks->calls.push_back("statement " + std::to_string(k));
    return Error::None;
  };
  t.system = [](DriverHandle&, GameVmState&, const CallRequest& r) {
    g_hooks->calls.push_back("system " + std::string(r.name));
    return Error::None;
  };
  t.util = [](DriverHandle&, GameVmState&, const CallRequest&) {
    g_hooks->calls.push_back("util");
    // The one hook in this table that fails, so that a test can see a driver hook's answer come
    // back to the caller.
    return Error::InvalidArgument;
  };
  t.text = [](DriverHandle&, GameVmState&, const TextRequest& r) {
    g_hooks->calls.push_back("text " + std::string(r.text));
    return Error::None;
  };
  t.update = [](DriverHandle&, GameVmState&, std::string_view n) {
    g_hooks->calls.push_back("update " + std::string(n));
    return Error::None;
  };
  t.menu_state = [](DriverHandle&, GameVmState&, const MenuDefinition&) {
    g_hooks->calls.push_back("menu");
    return Error::None;
  };
  t.menu_exec = [](DriverHandle&, GameVmState&) {
    g_hooks->calls.push_back("exec");
    return Error::None;
  };
  return t;
}

// The driver state holds plain pointers to the hook table and the VM, so both must outlive it. d
// is declared after table and is therefore destroyed before it, and the VM belongs to the base
// fixture, which goes last.
struct Guard : Requests {
  Hooks hooks;
  DriverHookTable table = recording_table();
  std::unique_ptr<GameDriverState> d = std::make_unique<GameDriverState>();
  void SetUp() override {
    Requests::SetUp();
    g_hooks = &hooks;
    d->vm = vmf.vm.get();
    d->hooks = &table;
    d->menu_sync = {&hooks, [](void* x, GameDriverState&) { ++static_cast<Hooks*>(x)->syncs; }};
    c.driver = d.get();
  }
  void TearDown() override {
    g_hooks = nullptr;
    Requests::TearDown();
  }
  Error service(const GameHookRequest& r) { return text_service_execute(&c, *vmf.vm, r); }
};

TEST_F(Guard, EachBoundStateAllowsOrRefusesWithoutSideEffects) {
  struct Case {
    uint8_t state;
    Error want;
  };
  const Case cases[] = {{0, Error::GameNotConstructed}, {1, Error::GameNotInitialized},
                        {2, Error::None},                {3, Error::None},
                        {4, Error::GameInitializationFailed}, {5, Error::GameNotConstructed}};
  for (const Case& k : cases) {
    hooks = Hooks{};
    d->bound_state = k.state;
    GameHookRequest r;
    r.tag = GameHookTag::System;
    r.call.name = "sys_x";
    EXPECT_EQ(service(r), k.want) << int(k.state);
    const bool allowed = k.want == Error::None;
    EXPECT_EQ(hooks.calls.size(), allowed ? 1u : 0u) << int(k.state);
    // One allowed call runs the menu sync twice; a refused one runs neither the hook nor the sync,
    // so the guard has to decide before it does either.
    EXPECT_EQ(hooks.syncs, allowed ? 2 : 0) << int(k.state);
  }
}

TEST_F(Guard, PayloadKindsReachTheirSlots) {
  d->bound_state = 3;
  // One request is reused throughout, so fields set earlier stay: tag 200 still carries
  // statement_kind 9, and the recorded list shows "statement 9" twice.
  GameHookRequest r;
  r.tag = GameHookTag::Statement;
  r.statement_kind = 9;
  EXPECT_EQ(service(r), Error::None);
  r.tag = static_cast<GameHookTag>(200);  // any kind above 7: a game statement
  EXPECT_EQ(service(r), Error::None);
  r.tag = GameHookTag::Util;
  EXPECT_EQ(service(r), Error::InvalidArgument);
  r.tag = GameHookTag::Update;
  r.update = "vorimel_update";
  EXPECT_EQ(service(r), Error::None);
  r.tag = GameHookTag::MenuDefine;
  EXPECT_EQ(service(r), Error::None);
  r.tag = GameHookTag::MenuExec;
  EXPECT_EQ(service(r), Error::None);
  EXPECT_EQ(hooks.calls, (std::vector<std::string>{"statement 9", "statement 9", "util",
                                                   "update vorimel_update", "menu", "exec"}));
}

TEST_F(Guard, TextWithAHandlerPointerGoesToTheGameOtherwiseTheEngineDraws) {
  d->bound_state = 3;
  GameHookRequest r;
  r.tag = GameHookTag::Text;
  r.text.text = "hello";
  EXPECT_EQ(service(r), Error::None);
  EXPECT_EQ(n.drawn, std::vector<std::string>{"hello"});
  EXPECT_TRUE(hooks.calls.empty());
  // An empty name whose pointer is set still names a handler.
  static const char kEmpty[] = "";
  r.text.handler = std::string_view(kEmpty, 0);
  EXPECT_EQ(service(r), Error::None);
  EXPECT_EQ(hooks.calls, std::vector<std::string>{"text hello"});
  // Still 1 from the first request: the second text went to the game's hook instead of being drawn
  // as well.
  EXPECT_EQ(n.draw, 1);
}

TEST_F(Guard, TheTextHookRunsBeforeTheEnginesDrawingAndItsErrorStopsIt) {
  d->bound_state = 3;
  c.text_hook = {&n, [](void* x, GameVmState&, std::string_view) {
                   auto* k = static_cast<Counts*>(x);
                   ++k->before;
                   // The answer hangs on the order. On the first request draw is still 0, so the
                   // hook allows it and the drawing makes it 1; on the second it refuses. Drawing
                   // first would make even the first request fail.
                   return k->draw == 0 ? Error::None : Error::InvalidSurface;
                 }};
  GameHookRequest r;
  r.tag = GameHookTag::Text;
  r.text.text = "a";
  EXPECT_EQ(service(r), Error::None);
  EXPECT_EQ(service(r), Error::InvalidSurface);
  EXPECT_EQ(n.before, 2);
  EXPECT_EQ(n.draw, 1);
}

TEST(EngineHooks, DestroyingABoundStateFreesNothing) {
  auto* d = allocator_new<GameDriverState>(Allocator{});
  ASSERT_NE(d, nullptr);
  d->bound_state = 3;
  // A state that is still bound (3) is refused and stays allocated, which is why the next line may
  // write to it.
  EXPECT_EQ(engine_destroy_state(d), Error::GameStillConstructed);
  d->bound_state = 5;
  EXPECT_EQ(engine_destroy_state(d), Error::None);  // freed through its allocator
}

TEST(EngineHooks, ExitForwardTurnsSuccessIntoAnExitRequest) {
  EngineForwardRecord ok{nullptr, [](void*, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) {
                           return Error::None;
                         }};
  EngineForwardRecord bad{nullptr, [](void*, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) {
                            return Error::InvalidArgument;
                          }};
  // A forward that succeeds comes back as ExitRequested, so the caller does not see None; a
  // failing one keeps its own error.
  EXPECT_EQ(engine_exit_forward(ok, 0, 0, 0, 0, 0), Error::ExitRequested);
  EXPECT_EQ(engine_exit_forward(bad, 0, 0, 0, 0, 0), Error::InvalidArgument);
}

TEST(EngineHooks, RestartWithoutAHostHookExecutesNothing) {
  PlatformContext p;
  EXPECT_EQ(engine_restart_hook(p, 0, 0, 0, 0, 0), Error::MissingSavedProcess);
  RunConfig rc;
  // A RunConfig whose restart hook is unset counts the same as having no RunConfig at all.
  p.run_config = &rc;
  EXPECT_EQ(engine_restart_hook(p, 0, 0, 0, 0, 0), Error::MissingSavedProcess);
  platform_context_set_sticky(p, Error::NativeFailure);
  EXPECT_EQ(engine_restart_hook(p, 0, 0, 0, 0, 0), Error::NativeFailure);
}

TEST(EngineHooks, RestartThroughTheHostHookLetsAStickyErrorWin) {
  PlatformContext p;
  RunConfig rc;
  int calls = 0;
  rc.restart.restart_hook = {&calls, [](void* x) {
                               ++*static_cast<int*>(x);
                               return Error::HostRestartRequested;
                             }, 1};
  p.run_config = &rc;
  EXPECT_EQ(engine_restart_hook(p, 0, 0, 0, 0, 0), Error::HostRestartRequested);
  platform_context_set_sticky(p, Error::NativeFailure);
  EXPECT_EQ(engine_restart_hook(p, 0, 0, 0, 0, 0), Error::NativeFailure);
  // The sticky error replaces the hook's answer but does not hold the hook back: it ran on both
  // calls.
  EXPECT_EQ(calls, 2);
}

TEST(EngineHooks, GameServiceTableViewAndComparisons) {
  EngineServiceTable a, b;
  int32_t view[2] = {};
  EXPECT_EQ(platform_game_ops_init(a, view, -1, 480), Error::Unexpected);
  EXPECT_EQ(platform_game_ops_init(a, view, 640, -480), Error::Unexpected);
  ASSERT_EQ(platform_game_ops_init(a, view, 640, 480), Error::None);
  EXPECT_EQ(view[0], 640);
  EXPECT_EQ(view[1], 480);
  b = a;
  EXPECT_TRUE(platform_game_ops_equal(a, b));
  b.ticks = [](void*) -> Result<uint32_t> { return 1u; };
  EXPECT_FALSE(platform_game_ops_equal(a, b));

  VmServiceTable x, y;
  int ctx = 0;
  EXPECT_TRUE(platform_vm_service_ops_equal(x, nullptr, y, nullptr));
  // The tables are the same here; the context pointer alone makes the pair differ.
  EXPECT_FALSE(platform_vm_service_ops_equal(x, &ctx, y, nullptr));
  EXPECT_TRUE(platform_vm_service_ops_equal(x, &ctx, y, &ctx));
  y.text_command_execute = text_command_execute;
  EXPECT_FALSE(platform_vm_service_ops_equal(x, &ctx, y, &ctx));
}

}  // namespace
}  // namespace kz3::test
