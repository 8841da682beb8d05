// bench_vm: a loop of 10^5 column-A statements (assignments with
// expressions and a jz) run through the game VM's real statement loop,
// beside a plain switch interpreter of the same bytecode over the same
// image doing the same checked accesses and the same four empty
// per-statement calls. Goal: at least 0.8x the plain interpreter, with
// empty requests and when request 5 (the input step) runs the session's
// poll hook on an empty queue in both. The goal rows time the two in pairs
// (bench::run_in_pairs), one loop of each in turn; the rows of the two
// benchmarks run one after the other stay beside them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "rows/game_descriptor.h"
#include "poll_session.h"
#include "vm/vm.h"
#include "vm_loop.h"

namespace {

using namespace kz3;

Error empty_request(void*, GameVmState&, const HostRequest&) { return Error::None; }

// Request 5 runs the session's poll hook (the context is the Session).
Error poll_request(void* ctx, GameVmState&, const HostRequest& r) {
  if (r.kind != HostRequestKind::InputStep) return Error::None;
  return session_poll_hook(*static_cast<Session*>(ctx));
}

struct Machine {
  std::vector<uint8_t> image = std::vector<uint8_t>(kVmMemorySize);
  GameDescriptor desc = *game_descriptor(GameId::Vorimel);
  VmMemory mem{image.data(), image.size(), desc.layout, desc.profile, desc.flag_masks};
  std::unique_ptr<GameVmState> vm = std::make_unique<GameVmState>();
  explicit Machine(Session* session = nullptr) {
    VmServiceTable t;
    t.context = session;
    t.text_command_execute = session ? poll_request : empty_request;
    t.text_service_execute = [](void*, GameVmState&, const GameHookRequest&) { return Error::None; };
    t.backlog_push_byte = [](void*, uint8_t) { return Error::None; };
    t.forward = [](void*, const VmDiagnostic&) { return Error::FatalExitRequested; };
    (void)vm_state_init(*vm, desc, mem, t);
    const std::vector<uint8_t> code = bench::vm_loop_code();
    std::memcpy(image.data() + desc.layout->file_data_offset, code.data(), code.size());
  }
  void reset() {
    const uint64_t at = desc.layout->var16_base;
    image[at] = static_cast<uint8_t>(bench::kVmLoopIterations);
    image[at + 1] = static_cast<uint8_t>(bench::kVmLoopIterations >> 8);
    image[at + 2] = image[at + 3] = 0;
    vm->reader.ip = 0;
  }
};

// The plain interpreter's requests: the four after each statement through
// a function pointer.
struct GameRequests {
  Error (*call)(void*, GameVmState&, const HostRequest&);
  void* call_context;
  GameVmState* vm;
  mutable HostRequest r{};  // one record for every request, as the VM's
  bool before() const { return true; }
  bool after() const {
    for (HostRequestKind k : {HostRequestKind::InputStep, HostRequestKind::AnimationTick,
                              HostRequestKind::Idle, HostRequestKind::Present}) {
      r.kind = k;
      if (call(call_context, *vm, r) != Error::None) return false;
    }
    return true;
  }
};
using Plain = bench::PlainVmLoop<GameRequests>;

// The plain interpreter over machine `m`'s image.
Plain plain_of(Machine& m, Session* session) {
  return Plain{m.image.data() + m.desc.layout->file_data_offset,
               kVmFileDataEnd - m.desc.layout->file_data_offset,
               m.image.data(),
               m.image.size(),
               m.desc.layout->var16_base,
               {session ? poll_request : empty_request, session, m.vm.get()}};
}

// One loop of each side from the loop's start.
bool vm_once(Machine& m) {
  m.reset();
  const Error e = vm_frame_step(*m.vm);
  benchmark::DoNotOptimize(m.image.data());
  return e == Error::None;
}
bool plain_once(Machine& m, const Plain& p) {
  m.reset();
  const bool ok = p.run();
  benchmark::DoNotOptimize(m.image.data());
  return ok;
}

void run_vm(benchmark::State& state, Session* session) {
  Machine m(session);
  for (auto _ : state)
    if (!vm_once(m)) state.SkipWithError("the loop failed");
}

void run_plain(benchmark::State& state, Session* session) {
  Machine m(session);
  const Plain p = plain_of(m, session);
  for (auto _ : state)
    if (!plain_once(m, p)) state.SkipWithError("the plain loop failed");
}

// One loop of the VM and one of the plain interpreter in turn, each on its
// own machine.
void run_pairs(benchmark::State& state, Session* session) {
  Machine ours(session), theirs(session);
  const Plain p = plain_of(theirs, session);
  bench::run_in_pairs(
      state, 1, [&] { return vm_once(ours); }, [&] { return plain_once(theirs, p); });
}

void BM_vm_loop(benchmark::State& state) { run_vm(state, nullptr); }
void BM_plain_switch(benchmark::State& state) { run_plain(state, nullptr); }

// One session serves both poll variants; main ends it.
std::unique_ptr<bench::PollHookSession> g_poll_session;
bench::PollHookSession* poll_session() {
  if (!g_poll_session) g_poll_session = std::make_unique<bench::PollHookSession>();
  return g_poll_session.get();
}

void with_session(benchmark::State& state, void (*run)(benchmark::State&, Session*)) {
  bench::PollHookSession* f = poll_session();
  if (!f->ok) {
    state.SkipWithError("could not set up a session with a window");
    return;
  }
  run(state, session_from_handle(f->handle));
}

void BM_vm_loop_poll(benchmark::State& state) { with_session(state, run_vm); }
void BM_plain_switch_poll(benchmark::State& state) { with_session(state, run_plain); }
void BM_pairs(benchmark::State& state) { run_pairs(state, nullptr); }
void BM_pairs_poll(benchmark::State& state) { with_session(state, run_pairs); }

BENCHMARK(BM_vm_loop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_switch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_vm_loop_poll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_switch_poll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pairs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pairs_poll)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  kz3::bench::print_pair_rows(reporter, "VM statement loop, 10^5 statements, empty services",
                              "plain switch interpreter", "BM_pairs", "BM_vm_loop",
                              "BM_plain_switch", 0.8);
  kz3::bench::print_pair_rows(
      reporter, "VM statement loop, 10^5 statements, poll hook as request 5",
      "plain switch interpreter, same poll hook", "BM_pairs_poll", "BM_vm_loop_poll",
      "BM_plain_switch_poll", 0.8);
  g_poll_session.reset();
  benchmark::Shutdown();
  return reporter.exit_code();
}
