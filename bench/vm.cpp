// bench_vm: a loop of 10^5 column-A statements (assignments with
// expressions and a jz) run through the game VM's real statement loop,
// beside a plain switch interpreter of the same bytecode over the same
// image doing the same checked accesses and the same four empty
// per-statement calls. Goal: at least 0.8x the plain interpreter, with
// empty requests and when request 5 (the input step) runs the session's
// poll hook on an empty queue in both.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "rows/game_descriptor.h"
#include "poll_session.h"
#include "vm/vm.h"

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
    const std::vector<uint8_t> code = loop_code();
    std::memcpy(image.data() + desc.layout->file_data_offset, code.data(), code.size());
  }
  void reset() {
    const uint64_t at = desc.layout->var16_base;
    image[at] = static_cast<uint8_t>(kIterations);
    image[at + 1] = static_cast<uint8_t>(kIterations >> 8);
    image[at + 2] = image[at + 3] = 0;
    vm->reader.ip = 0;
  }
};

// The plain interpreter: one switch, a small checked stack, checked loads
// and stores, and the four per-statement calls through a function pointer.
struct Plain {
  const uint8_t* code;
  uint64_t length;
  uint8_t* image;
  uint64_t size;
  uint64_t var16;
  Error (*call)(void*, GameVmState&, const HostRequest&);
  void* call_context;
  GameVmState* vm;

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
  bool run() const {
    uint32_t ip = 0;
    HostRequest r;
    for (;;) {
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
      for (HostRequestKind k : {HostRequestKind::InputStep, HostRequestKind::AnimationTick,
                                HostRequestKind::Idle, HostRequestKind::Present}) {
        r.kind = k;
        if (call(call_context, *vm, r) != Error::None) return false;
      }
    }
  }
};

void run_vm(benchmark::State& state, Session* session) {
  Machine m(session);
  for (auto _ : state) {
    m.reset();
    Error e = vm_frame_step(*m.vm);
    if (e != Error::None) state.SkipWithError("the loop failed");
    benchmark::DoNotOptimize(m.image.data());
  }
}

void run_plain(benchmark::State& state, Session* session) {
  Machine m(session);
  Plain p{m.image.data() + m.desc.layout->file_data_offset,
          kVmFileDataEnd - m.desc.layout->file_data_offset,
          m.image.data(),
          m.image.size(),
          m.desc.layout->var16_base,
          session ? poll_request : empty_request,
          session,
          m.vm.get()};
  for (auto _ : state) {
    m.reset();
    if (!p.run()) state.SkipWithError("the plain loop failed");
    benchmark::DoNotOptimize(m.image.data());
  }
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

BENCHMARK(BM_vm_loop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_switch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_vm_loop_poll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_switch_poll)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  kz3::bench::print_summary({"VM statement loop, 10^5 statements, empty services",
                             "plain switch interpreter", reporter.seconds_of("BM_vm_loop"),
                             reporter.seconds_of("BM_plain_switch"), 0.8, 0});
  kz3::bench::print_summary({"VM statement loop, 10^5 statements, poll hook as request 5",
                             "plain switch interpreter, same poll hook",
                             reporter.seconds_of("BM_vm_loop_poll"),
                             reporter.seconds_of("BM_plain_switch_poll"), 0.8, 0});
  g_poll_session.reset();
  benchmark::Shutdown();
  return reporter.exit_code();
}
