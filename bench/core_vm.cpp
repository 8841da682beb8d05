// bench_core_vm: bench_vm's loop of 10^5 column-A statements (assignments
// with expressions and a jz) run through the core VM's run loop
// (vm_core_run), beside a plain switch interpreter of the same bytes over
// the same image doing the same checked accesses and the core's five empty
// per-statement requests, and beside the game VM's statement loop on the
// same bytes. Goals: at least 0.25x the plain interpreter, and within 1.1x
// of the game VM (at least 0.91x its speed).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "rows/game_descriptor.h"
#include "vm/vm_core.h"
#include "vm_loop.h"

namespace {

using namespace kz3;

Error empty_core_request(void*, CoreVm&, const CoreEngineRequest&) { return Error::None; }

struct Machine {
  std::vector<uint8_t> image = std::vector<uint8_t>(kVmMemorySize);
  GameDescriptor desc = *game_descriptor(GameId::Vorimel);
  VmMemory mem{image.data(), image.size(), desc.layout, desc.profile, desc.flag_masks};
  std::unique_ptr<GameVmState> game = std::make_unique<GameVmState>();
  std::unique_ptr<CoreVm> core = std::make_unique<CoreVm>();
  bool ok = true;
  Machine() {
    VmServiceTable t;
    t.text_command_execute = [](void*, GameVmState&, const HostRequest&) { return Error::None; };
    t.text_service_execute = [](void*, GameVmState&, const GameHookRequest&) { return Error::None; };
    t.backlog_push_byte = [](void*, uint8_t) { return Error::None; };
    t.forward = [](void*, const VmDiagnostic&) { return Error::FatalExitRequested; };
    ok = vm_state_init(*game, desc, mem, t) == Error::None;
    CoreVmOwner o;
    o.engine_request = empty_core_request;
    o.game_request = [](void*, CoreVm&, const GameHookRequest&) { return Error::None; };
    o.byte_log = [](void*, uint8_t) { return Error::None; };
    o.mes_load = [](void*, CoreVm&, std::string_view) { return Error::Unimplemented; };
    o.mes_run = [](void*, CoreVm& vm) { return vm_core_run(vm); };
    o.mes_call_indexed = [](void*, CoreVm&, uint32_t) { return Error::Unimplemented; };
    ok = ok && vm_core_init(*core, desc, mem, o) == Error::None;
    const std::vector<uint8_t> code = bench::vm_loop_code();
    std::memcpy(image.data() + desc.layout->file_data_offset, code.data(), code.size());
  }
  void reset() {
    const uint64_t at = desc.layout->var16_base;
    image[at] = static_cast<uint8_t>(bench::kVmLoopIterations);
    image[at + 1] = static_cast<uint8_t>(bench::kVmLoopIterations >> 8);
    image[at + 2] = image[at + 3] = 0;
    game->reader.ip = 0;
    core->reader.ip = 0;
  }
};

// The plain interpreter's requests: the core VM's five, one before each
// statement and four after it, through a function pointer.
struct CoreRequests {
  Error (*call)(void*, CoreVm&, const CoreEngineRequest&);
  CoreVm* vm;
  mutable CoreEngineRequest r{};  // one record for every request, as the VM's
  bool request(CoreEngineRequestKind k) const {
    r.kind = k;
    return call(nullptr, *vm, r) == Error::None;
  }
  bool before() const { return request(CoreEngineRequestKind::StatementBegin); }
  bool after() const {
    for (CoreEngineRequestKind k : {CoreEngineRequestKind::AnimationTick, CoreEngineRequestKind::Idle,
                                    CoreEngineRequestKind::Present, CoreEngineRequestKind::Secondary})
      if (!request(k)) return false;
    return true;
  }
};

void BM_core_vm_loop(benchmark::State& state) {
  Machine m;
  if (!m.ok) state.SkipWithError("could not set up the VMs");
  for (auto _ : state) {
    m.reset();
    if (vm_core_run(*m.core) != Error::None) state.SkipWithError("the loop failed");
    benchmark::DoNotOptimize(m.image.data());
  }
}

void BM_game_vm_loop(benchmark::State& state) {
  Machine m;
  if (!m.ok) state.SkipWithError("could not set up the VMs");
  for (auto _ : state) {
    m.reset();
    if (vm_frame_step(*m.game) != Error::None) state.SkipWithError("the loop failed");
    benchmark::DoNotOptimize(m.image.data());
  }
}

void BM_plain_switch(benchmark::State& state) {
  Machine m;
  const bench::PlainVmLoop<CoreRequests> p{m.image.data() + m.desc.layout->file_data_offset,
                                           kVmFileDataEnd - m.desc.layout->file_data_offset,
                                           m.image.data(),
                                           m.image.size(),
                                           m.desc.layout->var16_base,
                                           {empty_core_request, m.core.get()}};
  for (auto _ : state) {
    m.reset();
    if (!p.run()) state.SkipWithError("the plain loop failed");
    benchmark::DoNotOptimize(m.image.data());
  }
}

BENCHMARK(BM_core_vm_loop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_switch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_game_vm_loop)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  kz3::bench::print_summary({"core VM run loop, 10^5 statements, empty requests",
                             "plain switch interpreter", reporter.seconds_of("BM_core_vm_loop"),
                             reporter.seconds_of("BM_plain_switch"), 0.25, 0});
  kz3::bench::print_summary({"core VM run loop, 10^5 statements, empty requests",
                             "game VM statement loop, same bytes",
                             reporter.seconds_of("BM_core_vm_loop"),
                             reporter.seconds_of("BM_game_vm_loop"), 0.91, 0});
  benchmark::Shutdown();
  return reporter.exit_code();
}
