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

namespace {

using namespace kz3;

constexpr uint32_t kIterations = 33334;  // three statements each

// var16[1] += var16[0]; var16[0] -= 1; jz (var16[0] == 0) -> 0; end.
std::vector<uint8_t> loop_code() {
  return {0x04, 0x01, 0x80, 0x01, 0x80, 0x00, 0xE0, 0xFF, 0x00,  //
          0x04, 0x00, 0x80, 0x00, 0x01, 0xE1, 0xFF, 0x00,        //
          0x09, 0x80, 0x00, 0x00, 0xEF, 0xFF, 0x00, 0x00, 0x00, 0x00,  //
          0x00};
}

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
    const std::vector<uint8_t> code = loop_code();
    std::memcpy(image.data() + desc.layout->file_data_offset, code.data(), code.size());
  }
  void reset() {
    const uint64_t at = desc.layout->var16_base;
    image[at] = static_cast<uint8_t>(kIterations);
    image[at + 1] = static_cast<uint8_t>(kIterations >> 8);
    image[at + 2] = image[at + 3] = 0;
    game->reader.ip = 0;
    core->reader.ip = 0;
  }
};

// The plain interpreter: one switch, a small checked stack, checked loads
// and stores, and the core's five per-statement requests through a function
// pointer.
struct Plain {
  const uint8_t* code;
  uint64_t length;
  uint8_t* image;
  uint64_t size;
  uint64_t var16;
  Error (*call)(void*, CoreVm&, const CoreEngineRequest&);
  CoreVm* vm;

  bool load16(uint64_t at, uint32_t* v) const {
    if (at + 2 > size) return false;
    *v = static_cast<uint32_t>(image[at] | image[at + 1] << 8);
    return true;
  }
  bool eval(uint32_t& ip, uint32_t* out) const {
    uint32_t stack[64];
    uint32_t n = 0;
    for (;;) {
      if (ip >= length) return false;
      const uint8_t b = code[ip++];
      switch (b) {
        case 0xFF:
          if (n != 1) return false;
          *out = stack[0];
          return true;
        case 0x80: {
          if (ip >= length || n == 64) return false;
          uint32_t v;
          if (!load16(var16 + 2u * code[ip++], &v)) return false;
          stack[n++] = v;
          break;
        }
        case 0xE0:
        case 0xE1:
        case 0xEF: {
          if (n < 2) return false;
          const uint32_t r = stack[--n], l = stack[--n];
          stack[n++] = b == 0xE0 ? l + r : b == 0xE1 ? l - r : (l == r);
          break;
        }
        default:
          if (n == 64) return false;
          stack[n++] = b;
      }
    }
  }
  bool request(CoreEngineRequest& r, CoreEngineRequestKind k) const {
    r.kind = k;
    return call(nullptr, *vm, r) == Error::None;
  }
  bool run() const {
    uint32_t ip = 0;
    CoreEngineRequest r;
    for (;;) {
      if (!request(r, CoreEngineRequestKind::StatementBegin)) return false;
      if (ip >= length) return false;
      const uint8_t op = code[ip++];
      switch (op) {
        case 0x00: return true;
        case 0x04: {
          if (ip >= length) return false;
          const uint8_t index = code[ip++];
          uint32_t v;
          if (!eval(ip, &v)) return false;
          const uint64_t at = var16 + 2u * index;
          if (at + 2 > size || ip >= length) return false;
          image[at] = static_cast<uint8_t>(v);
          image[at + 1] = static_cast<uint8_t>(v >> 8);
          ++ip;  // continuation byte
          break;
        }
        case 0x09: {
          uint32_t v;
          if (!eval(ip, &v) || ip + 4 > length) return false;
          const uint32_t target = code[ip] | code[ip + 1] << 8 | code[ip + 2] << 16 |
                                  static_cast<uint32_t>(code[ip + 3]) << 24;
          ip += 4;
          if (v != 1) ip = target;
          break;
        }
        default: return false;
      }
      for (CoreEngineRequestKind k : {CoreEngineRequestKind::AnimationTick, CoreEngineRequestKind::Idle,
                                      CoreEngineRequestKind::Present, CoreEngineRequestKind::Secondary})
        if (!request(r, k)) return false;
    }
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
  const Plain p{m.image.data() + m.desc.layout->file_data_offset,
                kVmFileDataEnd - m.desc.layout->file_data_offset,
                m.image.data(),
                m.image.size(),
                m.desc.layout->var16_base,
                empty_core_request,
                m.core.get()};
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
