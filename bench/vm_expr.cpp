// bench_vm_expr: the game VM's expression evaluator on kz3 expressions
// (variables, constants, arithmetic, comparisons) beside a plain checked
// stack machine of the same operators on the same image. Goal: at least 1x.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "rows/game_descriptor.h"
#include "vm/vm.h"

namespace {

using namespace kz3;

// (var16[0] + var16[1]) * 5 - 0x1234 == var16[2], repeated.
const std::vector<uint8_t> kExpr = {0x80, 0x00, 0x80, 0x01, 0xE0, 0x05, 0xE2, 0xF1,
                                    0x34, 0x12, 0xE1, 0x80, 0x02, 0xEF, 0xFF};
// Each iteration evaluates this many copies of the 15-byte kExpr, 15,000 bytes of code in all.
constexpr int kCount = 1000;

// mem points into image's buffer, so image is declared before it and must not be resized
// afterwards.
struct Setup {
  std::vector<uint8_t> image = std::vector<uint8_t>(kVmMemorySize);
  const GameDescriptor& d = *game_descriptor(GameId::Vorimel);
  VmMemory mem{image.data(), image.size(), d.layout, d.profile, d.flag_masks};
  std::vector<uint8_t> code;
  Setup() {
    for (int i = 0; i < kCount; ++i) code.insert(code.end(), kExpr.begin(), kExpr.end());
    // Only low bytes are written and the vector starts zeroed, so var16[0] is 3, var16[1] is 4 and
    // var16[2] is 0. The plain machine gets (3 + 4) * 5 - 0x1234 = 35 - 4660, which wraps to
    // 0xFFFFEDEF, and comparing that with 0 pushes 0.
    image[d.layout->var16_base] = 3;
    image[d.layout->var16_base + 2] = 4;
  }
};

void BM_vm_eval(benchmark::State& state) {
  Setup s;
  auto r = std::make_unique<VmReader>();
  r->memory = &s.mem;
  r->code = s.code.data();
  r->code_length = s.code.size();
  r->expr = &vm_expression_table(ExpressionMap::Common);
  r->forward = [](void*, const VmDiagnostic&) { return Error::FatalExitRequested; };
  for (auto _ : state) {
    // Rewound once per iteration, not per expression: the calls below share one reader and walk
    // through the copies in turn.
    r->ip = 0;
    uint32_t sum = 0;
    for (int i = 0; i < kCount; ++i) {
      Result<uint32_t> v = vm_eval_kzw(*r);
      if (!v.ok()) state.SkipWithError("eval failed");
      sum += v.value;
    }
    benchmark::DoNotOptimize(sum);
  }
}

void BM_plain_stack(benchmark::State& state) {
  Setup s;
  const uint8_t* code = s.code.data();
  const uint64_t length = s.code.size();
  const uint8_t* image = s.image.data();
  const uint64_t size = s.image.size();
  const uint64_t var16 = s.d.layout->var16_base;
  for (auto _ : state) {
    uint64_t ip = 0;
    uint32_t sum = 0;
    for (int i = 0; i < kCount; ++i) {
      uint32_t stack[1024];
      uint32_t n = 0;
      bool ok = true;
      for (;;) {
        if (ip >= length) {
          ok = false;
          break;
        }
        const uint8_t b = code[ip++];
        if (b == 0xFF) {
          if (n != 1) ok = false;
          break;
        }
        // A byte that no branch below claims, such as 0x05, is pushed as its own value.
        uint32_t v = b;
        if (b == 0x80) {
          if (ip >= length) { ok = false; break; }
          // The index counts 16-bit variables, so index 2 reads bytes var16 + 4 and var16 + 5;
          // both must lie inside the image.
          const uint64_t at = var16 + 2u * code[ip++];
          if (at + 2 > size) { ok = false; break; }
          v = static_cast<uint32_t>(image[at] | image[at + 1] << 8);
        } else if (b == 0xF1) {
          if (ip + 2 > length) { ok = false; break; }
          v = static_cast<uint32_t>(code[ip] | code[ip + 1] << 8);
          ip += 2;
        } else if (b >= 0xE0) {
          // 0xF1 and 0xFF are already handled, so this is an operator; anything but 0xE0 to 0xE2
          // compares for equality, as kExpr's 0xEF does.
          if (n < 2) { ok = false; break; }
          // The right operand is on top and comes off first, so 0xE1 computes 35 - 0x1234 and not
          // the reverse.
          const uint32_t r = stack[--n], l = stack[--n];
          v = b == 0xE0 ? l + r : b == 0xE1 ? l - r : b == 0xE2 ? l * r : (l == r);
        }
        if (n >= 1023) { ok = false; break; }
        stack[n++] = v;
      }
      if (!ok) state.SkipWithError("eval failed");
      sum += n ? 1 : 0;
    }
    benchmark::DoNotOptimize(sum);
  }
}

BENCHMARK(BM_vm_eval);
BENCHMARK(BM_plain_stack);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The times are looked up by benchmark name, so these strings must match the functions
  // registered above.
  kz3::bench::print_summary({"VM expression evaluator, 1,000 kz3 expressions",
                             "plain checked stack machine", reporter.seconds_of("BM_vm_eval"),
                             reporter.seconds_of("BM_plain_stack"), 1.0, 0});
  benchmark::Shutdown();
  return reporter.exit_code();
}
