// selvar21_steps.cpp: 10^6 steps of the selvarinth-2021 interpreter over a
// loop of a push, a push, an add, a push, a word store and a jump, beside a
// plain switch interpreter of the same bytes (32-bit stack, the same word
// variables). The words and the step counts are compared once.
#include <benchmark/benchmark.h>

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

// words[3] = 7 + 5, over and over.
std::vector<uint8_t> loop_script() {
  tools::SelvarinthScript s;
  const auto top = s.label();
  s.place(top).push(7).push(5).op(52).push(3).op(13).jump(21, top);
  return s.finish();
}

// The plain interpreter of opcodes 50, 52, 13 and 21 over the code.
struct Plain {
  std::vector<uint8_t> code;
  int32_t stack[512] = {};
  size_t depth = 0;
  uint16_t words[256] = {};
  uint64_t position = 0;
  uint64_t steps = 0;

  void run(uint64_t n) {
    const uint8_t* c = code.data();
    const uint64_t end = code.size();
    for (uint64_t i = 0; i < n; ++i) {
      ++steps;
      if (position >= end) return;
      switch (c[position++]) {
        case 50:
          if (end - position >= 4) {
            if (depth < 512) stack[depth++] = static_cast<int32_t>(load_be32(c + position));
            position += 4;
          }
          break;
        case 52: {
          const int32_t b = depth ? stack[--depth] : 0;
          const int32_t a = depth ? stack[--depth] : 0;
          if (depth < 512)
            stack[depth++] = static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
          break;
        }
        case 13: {
          const uint32_t index = depth ? static_cast<uint32_t>(stack[--depth]) : 0;
          const int32_t v = depth ? stack[--depth] : 0;
          if (index < 256) words[index] = static_cast<uint16_t>(v < 0 ? 0 : v);
          break;
        }
        case 21:
          if (end - position >= 4) position = load_be32(c + position);
          break;
        default: break;
      }
    }
  }
};

struct Scene {
  Selvarinth2021Vm* vm = nullptr;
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
    plain.code.assign(file.begin() + 8, file.end());
  }
  Error ours(uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) KZ3_TRY(selvarinth2021_vm_step(*vm));
    return Error::None;
  }
  bool same() {
    if (ours(kSteps) != Error::None) return false;
    plain.run(kSteps);
    if (vm->words[3] != 12 || plain.words[3] != 12 || vm->step_count != plain.steps ||
        vm->frames[0].position != plain.position || vm->stack_depth != plain.depth) {
      std::fprintf(stderr, "after %llu steps: word %u against %u, position %llu against %llu\n",
                   static_cast<unsigned long long>(kSteps), vm->words[3], plain.words[3],
                   static_cast<unsigned long long>(vm->frames[0].position),
                   static_cast<unsigned long long>(plain.position));
      return false;
    }
    return true;
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

void BM_selvar21_steps(benchmark::State& st) {
  Scene& s = scene();
  for (auto _ : st) {
    if (s.ours(kSteps) != Error::None) return st.SkipWithError("a step failed");
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(kSteps));
}

void BM_plain_switch_steps(benchmark::State& st) {
  Scene& s = scene();
  for (auto _ : st) {
    s.plain.run(kSteps);
    benchmark::DoNotOptimize(s.plain.words);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(kSteps));
}

BENCHMARK(BM_selvar21_steps);
BENCHMARK(BM_plain_switch_steps);

}  // namespace
}  // namespace kz3

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!kz3::scene().same()) {
    std::fprintf(stderr, "the interpreter and the plain switch disagree\n");
    return 1;
  }
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  kz3::bench::print_summary({"selvar21 interpreter, 10^6 steps of push, add, store, jump",
                             "plain switch interpreter",
                             rep.seconds_of("BM_selvar21_steps"),
                             rep.seconds_of("BM_plain_switch_steps"), 0.5});
  benchmark::Shutdown();
  return rep.exit_code();
}
