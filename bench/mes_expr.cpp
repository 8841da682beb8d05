// bench_mes_expr: 20,000 expressions of the native runtime's MES byte code
// (variables, constants of every form, flags, indexed reads, comparisons and
// arithmetic, as its scripts write them) evaluated one after another with
// mes_eval_expr, beside a plain checked stack machine of the same operators
// (one switch over the byte) on the same bytes and memory. Goal: at least
// 1.0x the plain machine.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_support.h"
#include "vm/core/mes_plain.h"
#include "vm/mes_helpers.h"

namespace {

using namespace kz3;

constexpr size_t kExpressions = 20000;

// The expression shapes, cycled through with varying operands.
std::vector<uint8_t> workload() {
  std::vector<uint8_t> out;
  uint32_t x = 12345;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return static_cast<uint8_t>(x >> 16);
  };
  for (size_t i = 0; i < kExpressions; ++i) {
    const uint8_t var = static_cast<uint8_t>(0x41 + next() % 26);
    const uint8_t other = static_cast<uint8_t>(0x41 + next() % 26);
    const uint8_t digit = static_cast<uint8_t>(0x30 + next() % 16);
    switch (i % 8) {
      case 0:  // A + 1
        out.insert(out.end(), {var, digit, 0x20, 0x03});
        break;
      case 1:  // flag k
        out.insert(out.end(), {0x2D, digit, 0x03});
        break;
      case 2:  // B = 300
        out.insert(out.end(), {var, 0x08, static_cast<uint8_t>(next() | 3), 0xB0, 0x27, 0x03});
        break;
      case 3:  // C > 2 & D < 9
        out.insert(out.end(), {var, digit, 0x29, other, 0x39, 0x2A, 0x26, 0x03});
        break;
      case 4:  // array[i] through 0x40
        out.insert(out.end(), {0x40, digit, 0x2B, 0x03});
        break;
      case 5:  // (E * 3 - F) / 2
        out.insert(out.end(), {var, 0x33, 0x22, other, 0x21, 0x32, 0x23, 0x03});
        break;
      case 6:  // indexed byte
        out.insert(out.end(), {0x07, static_cast<uint8_t>(next() & 0x7C), digit, 0x2C, 0x03});
        break;
      default:  // G != flag(H)
        out.insert(out.end(), {var, other, 0x2E, 0x28, 0x03});
        break;
    }
  }
  return out;
}

struct Setup {
  std::vector<uint8_t> memory = std::vector<uint8_t>(4096);
  std::vector<uint8_t> code = workload();
  MesExprState s{};
  Setup() {
    // Words below 128: every value a script reads may name a flag.
    for (size_t i = 0; i < memory.size(); i += 2) memory[i] = static_cast<uint8_t>((i * 7 + 3) & 0x7F);
    s.memory = memory.data();
    s.memory_size = memory.size();
  }
};

template <Result<uint16_t> (*Eval)(MesExprState&, MesCodeReader&)>
void run(benchmark::State& state) {
  Setup setup;
  MesExprState& s = setup.s;
  for (auto _ : state) {
    MesCodeReader r{setup.code.data(), setup.code.size(), 0};
    uint32_t sum = 0;
    for (size_t i = 0; i < kExpressions; ++i) {
      const Result<uint16_t> v = Eval(s, r);
      if (!v.ok()) {
        state.SkipWithError("an expression failed");
        return;
      }
      sum += v.value;
    }
    benchmark::DoNotOptimize(sum);
  }
}

void BM_mes_eval_expr(benchmark::State& state) { run<mes_eval_expr>(state); }
void BM_plain_stack_machine(benchmark::State& state) { run<test::mes_plain_eval>(state); }

BENCHMARK(BM_mes_eval_expr)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_plain_stack_machine)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return kz3::bench::run_beside_peer(
      argc, argv,
      {"MES expressions, 20,000 of eight shapes", "plain checked stack machine",
       "BM_mes_eval_expr", "BM_plain_stack_machine", 1.0});
}
