// bench_classic_bytecmd: the byte-command dialect's statement loop on a
// script that sums 10,000 array elements (a while loop of 0x9E whose block
// adds element I of the array at B to element 0 of the array at C with
// 0x9B and the word operator, then steps I), beside a plain switch
// interpreter of the same bytes written here without hooks, step counts or
// limits. The sums are checked to be the same first. Each iteration runs
// the whole script. Prints the summary row.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "bench_support.h"
#include "runtimes/classic/bytecmd/classic_bytecmd.h"

namespace kz3 {
namespace {

constexpr uint16_t kCount = 10000;
constexpr uint16_t kArray = 0x2000;  // B
constexpr uint16_t kTotal = 0x8000;  // C

// C[0] = 0; I = 0; while I < 10000 { C[0] = C[0] + B[I]; I = I + 1 }
const uint8_t kScript[] = {
    0x9A, 'B', 0x18, kArray >> 8, kArray & 0xFF,       // B = the array
    0x9A, 'C', 0x18, kTotal >> 8, kTotal & 0xFF,       // C = the total
    0x9B, 'C', 0x11, ',', 0x11,                        // C[0] = 0
    0x9A, 'I', 0x11,                                   // I = 0
    0x9E, 'I', 0x18, kCount >> 8, kCount & 0xFF, '<', '{',
    0x9B, 'C', 0x11, ',', 'C', 0x11, '\\', 'B', 'I', '\\', '+',
    0x9A, 'I', 'I', 0x12, '+',
    '}', 0x00};

// The plain interpreter: the same bytes, a switch per byte, the data memory
// a flat array, loops remembered by their condition's position.
struct Plain {
  uint8_t data[65536] = {};
  const uint8_t* code = nullptr;
  uint16_t letters[27] = {};

  uint16_t word(uint16_t at) const {
    return static_cast<uint16_t>(data[at] | data[static_cast<uint16_t>(at + 1)] << 8);
  }
  uint16_t expr(size_t& pc) {
    uint16_t st[64];
    int n = 0;
    for (;;) {
      const uint8_t b = code[pc];
      if (b >= 0x10 && b <= 0x1F) {
        ++pc;
        uint16_t v;
        if (b & 7) {
          v = static_cast<uint16_t>((b & 7) - 1);
        } else {
          v = code[pc++];
          if (b & 8) v = static_cast<uint16_t>(v << 8 | code[pc++]);
        }
        st[n++] = v;
      } else if (b >= '@' && b <= 'Z') {
        ++pc;
        st[n++] = letters[b - '@'];
      } else if (b == '+' || b == '<' || b == '\\') {
        ++pc;
        const uint16_t y = st[--n], x = st[n - 1];
        st[n - 1] = b == '+' ? static_cast<uint16_t>(x + y)
                    : b == '<' ? uint16_t{x < y}
                               : word(static_cast<uint16_t>(x + 2 * y));
      } else {
        return n ? st[n - 1] : 0;
      }
    }
  }
  static size_t skip(const uint8_t* code, size_t pc) {  // from `{` to after its `}`
    int depth = 0;
    do {
      if (code[pc] == '{') ++depth;
      if (code[pc] == '}') --depth;
      ++pc;
    } while (depth);
    return pc;
  }
  void run(const uint8_t* script) {
    code = script;
    size_t pc = 0;
    size_t loops[16];
    int depth = 0;
    for (;;) {
      switch (code[pc]) {
        case 0x00:
          return;
        case 0x9A: {
          const uint8_t l = code[pc + 1];
          pc += 2;
          letters[l - '@'] = expr(pc);
          break;
        }
        case 0x9B: {
          const uint8_t l = code[pc + 1];
          pc += 2;
          const uint16_t i = expr(pc);
          if (code[pc] == ',') ++pc;
          const uint16_t v = expr(pc);
          const uint16_t at = static_cast<uint16_t>(letters[l - '@'] + 2 * i);
          data[at] = static_cast<uint8_t>(v);
          data[static_cast<uint16_t>(at + 1)] = static_cast<uint8_t>(v >> 8);
          break;
        }
        case 0x9E: {
          const size_t condition = ++pc;
          if (expr(pc)) {
            loops[depth++] = condition;
            ++pc;  // into the block
          } else {
            pc = skip(code, pc);
          }
          break;
        }
        case '}': {  // the loop's end: test its condition again
          size_t again = loops[depth - 1];
          if (expr(again)) {
            pc = again + 1;
          } else {
            --depth;
            pc = skip(code, again);
          }
          break;
        }
        default:
          ++pc;
      }
    }
  }
};

Error quiet_present(ClassicMachine*) { return Error::None; }

void fill(uint8_t* data) {
  for (uint32_t i = 0; i < kCount; ++i) {
    const uint16_t v = static_cast<uint16_t>(i * 7919u);
    data[kArray + 2 * i] = static_cast<uint8_t>(v);
    data[kArray + 2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
}

struct Ours {
  std::unique_ptr<ClassicMemory> memory = std::make_unique<ClassicMemory>();
  std::unique_ptr<ByteCommandState> state = std::make_unique<ByteCommandState>();
  Ours() {
    ByteCommandState& s = *state;
    s.memory = memory.get();
    s.hooks.present = quiet_present;
    classic_bytecmd_init(s);
    fill(s.data);
    std::memcpy(s.code + s.code_load_offset, kScript, sizeof kScript);
  }
  uint16_t run() {
    uint16_t pc = state->code_load_offset;
    (void)classic_mes_run(*state, pc, 0);
    return classic_data_word(*state, kTotal);
  }
};

void BM_classic_bytecmd_sum(benchmark::State& st) {
  Ours o;
  for (auto _ : st) benchmark::DoNotOptimize(o.run());
}
void BM_plain_switch_sum(benchmark::State& st) {
  auto p = std::make_unique<Plain>();
  fill(p->data);
  for (auto _ : st) {
    p->run(kScript);
    benchmark::DoNotOptimize(p->word(kTotal));
  }
}

BENCHMARK(BM_classic_bytecmd_sum)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_plain_switch_sum)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kz3

int main(int argc, char** argv) {
  using namespace kz3;
  Ours o;
  auto p = std::make_unique<Plain>();
  fill(p->data);
  p->run(kScript);
  const uint16_t ours = o.run();
  if (ours != p->word(kTotal)) {
    std::fprintf(stderr, "the interpreters disagree: %u and %u\n", ours, p->word(kTotal));
    return 1;
  }
  std::printf("sum of %u elements: %u\n", kCount, ours);
  return kz3::bench::run_beside_peer(
      argc, argv,
      {"byte-command loop, 10,000-element sum", "plain switch interpreter",
       "BM_classic_bytecmd_sum", "BM_plain_switch_sum", 1 / 1.5});
}
