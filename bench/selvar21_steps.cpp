// selvar21_steps.cpp: the selvarinth-2021 run loop (selvarinth2021_special_run
// with a step budget of 10^6, polling the host every 256 steps) over a loop
// of a push, a push, an add, a push, a word store and a jump, beside a plain
// run loop of the same bytes that makes the same tests: before each step
// the quit flag, the frame and the budget; a poll countdown calling a poll
// hook every 256 steps; typed values of the same layout on a 512-value
// stack, whose addition tests both kinds before it adds; the operands'
// bounds. The words, the positions, the stacks and the step counts are
// compared once. The goal row times the two in pairs (bench::run_in_pairs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "core/byte_order.h"
#include "runtimes/selvarinth2021/selvarinth2021.h"
#include "selvarinth_pack.h"

namespace kz3 {
namespace {

constexpr uint64_t kSteps = 1000000;
constexpr uint64_t kPollEvery = 256;

// words[3] = 7 + 5, over and over.
std::vector<uint8_t> loop_script() {
  tools::SelvarinthScript s;
  const auto top = s.label();
  s.place(top).push(7).push(5).op(52).push(3).op(13).jump(21, top);
  return s.finish();
}

uint64_t g_polls = 0;
bool counting_poll(Selvarinth2021Runtime*, Selvarinth2021Input&) {
  ++g_polls;
  return true;
}
bool no_present(Selvarinth2021Runtime*, const uint8_t*, uint64_t, const Rgb*) { return true; }

// The plain run loop of opcodes 50, 52, 13 and 21 over the code.
struct Plain {
  std::vector<uint8_t> code;
  Selvarinth2021Value stack[kSelvarinth2021StackMax];
  uint64_t depth = 0;
  uint16_t words[kSelvarinth2021Words] = {};
  uint64_t position = 0;
  uint64_t frames = 1;
  uint64_t steps = 0;
  uint8_t quit = 0;
  Selvarinth2021Input input;
  bool (*poll)(Selvarinth2021Runtime*, Selvarinth2021Input&) = counting_poll;

  void push_number(int32_t n) {
    if (depth == kSelvarinth2021StackMax) return;
    Selvarinth2021Value& v = stack[depth++];
    v.number = n;
    v.length = 0;
    v.kind = kSelvarinth2021Number;
  }
  int32_t pop_number() { return depth ? stack[--depth].number : 0; }
  // Two strings, or a string and a number, make a string; this loop's
  // code never adds one.
  void concatenate(const Selvarinth2021Value& a, const Selvarinth2021Value& b) {
    Selvarinth2021Value r;
    r.kind = kSelvarinth2021String;
    const uint16_t na = a.kind == kSelvarinth2021String ? a.length : 0;
    const uint16_t nb = std::min<uint16_t>(b.kind == kSelvarinth2021String ? b.length : 0,
                                           kSelvarinth2021TextMax - na);
    std::memcpy(r.text, a.text, na);
    std::memcpy(r.text + na, b.text, nb);
    r.length = static_cast<uint16_t>(na + nb);
    if (depth < kSelvarinth2021StackMax) stack[depth++] = r;
  }

  void run(uint64_t budget) {
    const uint8_t* c = code.data();
    const uint64_t end = code.size();
    uint64_t at = position, n = 0, left = kPollEvery - 1;
    static const Selvarinth2021Value zero{};
    for (;;) {
      if (quit || frames == 0 || (budget != 0 && n >= budget)) break;
      if (left == 0) [[unlikely]] {
        left = kPollEvery;
        if (!poll(nullptr, input) || input.quit == 1) {
          quit = 1;
          break;
        }
      }
      --left;
      ++n;
      if (at >= end) {
        frames = 0;
        continue;
      }
      const uint8_t op = c[at++];
      const bool operand = end - at >= 4;
      switch (op) {
        case 50:
          if (operand) {
            push_number(static_cast<int32_t>(load_be32(c + at)));
            at += 4;
          }
          break;
        case 52: {
          const Selvarinth2021Value& b = depth ? stack[--depth] : zero;
          const Selvarinth2021Value& a = depth ? stack[--depth] : zero;
          if (a.kind == kSelvarinth2021String || b.kind == kSelvarinth2021String)
            concatenate(a, b);
          else
            push_number(
                static_cast<int32_t>(static_cast<uint32_t>(a.number) + static_cast<uint32_t>(b.number)));
          break;
        }
        case 13: {
          const uint32_t index = static_cast<uint32_t>(pop_number());
          const int32_t v = pop_number();
          if (index < kSelvarinth2021Words) words[index] = static_cast<uint16_t>(v < 0 ? 0 : v);
          break;
        }
        case 21:
          if (operand) at = load_be32(c + at);
          break;
        default: break;
      }
    }
    position = at;
    steps += n;
  }
};

struct Scene {
  Selvarinth2021Vm* vm = nullptr;
  Selvarinth2021Runtime* host = new Selvarinth2021Runtime;
  Selvarinth2021Services services;
  SpecialRuntimeRow row;
  SpecialRuntime rt;
  Plain plain;
  Scene() {
    Result<Selvarinth2021Vm*> made = selvarinth2021_vm_new({}, "", "");
    if (!made.ok()) std::abort();
    vm = made.value;
    const std::vector<uint8_t> file = loop_script();
    const std::vector<uint8_t> arc = tools::selvarinth_arc_write({{"START.MES", file}});
    Result<OwnedBytes> bytes = OwnedBytes::copy_of({}, arc);
    if (!bytes.ok()) std::abort();
    vm->archives[0] = selvarinth_arc_parse({}, std::move(bytes.value));
    if (selvarinth2021_jump_script(*vm, "START.MES") != Error::None) std::abort();
    vm->step_budget = kSteps;
    vm->hooks.poll_events = counting_poll;
    vm->hooks.present = no_present;
    vm->host = host;
    host->vm = vm;
    services.load_start_mes = selvarinth2021_jump_script;
    services.vm_run = selvarinth2021_vm_run;
    row.selvarinth2021 = &services;
    rt.payload = host;
    rt.tag = RuntimeKind::Selvarinth2021;
    rt.row = &row;
    plain.code.assign(file.begin() + 8, file.end());
  }
  ~Scene() {
    selvarinth2021_vm_destroy(vm);
    delete host;
  }
  bool ours() { return selvarinth2021_special_run(rt) == Error::None; }
  void peer() { plain.run(kSteps); }
  bool same() {
    g_polls = 0;
    if (!ours()) return false;
    const uint64_t polls = g_polls;
    peer();
    bool stacks = vm->stack_depth == plain.depth;
    for (uint64_t i = 0; stacks && i < plain.depth; ++i)
      stacks = vm->stack[i].kind == plain.stack[i].kind &&
               vm->stack[i].number == plain.stack[i].number;
    if (vm->words[3] != 12 || plain.words[3] != 12 || vm->step_count != plain.steps ||
        vm->frames[0].position != plain.position || !stacks || polls != g_polls - polls ||
        polls != (kSteps - 1) / kPollEvery) {
      std::fprintf(stderr,
                   "after %llu steps: word %u against %u, position %llu against %llu, polls "
                   "%llu against %llu\n",
                   static_cast<unsigned long long>(kSteps), vm->words[3], plain.words[3],
                   static_cast<unsigned long long>(vm->frames[0].position),
                   static_cast<unsigned long long>(plain.position),
                   static_cast<unsigned long long>(polls),
                   static_cast<unsigned long long>(g_polls - polls));
      return false;
    }
    return true;
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

void BM_selvar21_run_loop(benchmark::State& st) {
  Scene& s = scene();
  for (auto _ : st) {
    if (!s.ours()) return st.SkipWithError("the run failed");
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(kSteps));
}

void BM_plain_run_loop(benchmark::State& st) {
  Scene& s = scene();
  for (auto _ : st) {
    s.peer();
    benchmark::DoNotOptimize(s.plain.words);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(kSteps));
}

// One run of 10^6 steps of each in turn.
void BM_pairs(benchmark::State& st) {
  Scene& s = scene();
  bench::run_in_pairs(
      st, 1, [&] { return s.ours(); },
      [&] {
        s.peer();
        benchmark::DoNotOptimize(s.plain.words);
      });
}

BENCHMARK(BM_selvar21_run_loop);
BENCHMARK(BM_plain_run_loop);
BENCHMARK(BM_pairs);

}  // namespace
}  // namespace kz3

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!kz3::scene().same()) {
    std::fprintf(stderr, "the run loop and the plain run loop disagree\n");
    return 1;
  }
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  kz3::bench::print_pair_rows(rep, "selvar21 step loop, 10^6 steps of push, add, store, jump",
                              "plain run loop, same tests, poll countdown", "BM_pairs",
                              "BM_selvar21_run_loop", "BM_plain_run_loop", 1.0);
  benchmark::Shutdown();
  return rep.exit_code();
}
