// bench_classic_bytecmd: the byte-command dialect's statement loop on a
// script that sums 10,000 array elements (a while loop of 0x9E whose block
// adds element I of the array at B to element 0 of the array at C with
// 0x9B and the word operator, then steps I), beside a plain switch
// interpreter of the same bytes written here that makes the dialect's
// checks: a statement count against the step limit, a present through the
// hook after 65,536 quiet statements, the chain request, the block nesting
// limit, the expression's stack and token bounds, and the block skip's scan
// limit. The sums are checked to be the same first. Each iteration runs the
// whole script; the two are also timed in pairs (bench::run_in_pairs).
// Prints the summary rows.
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
// a flat array, loops remembered by their condition's position, and the
// dialect's counts and limits.
struct Plain {
  static constexpr uint32_t kNestLimit = 48;
  static constexpr uint32_t kStack = 64;
  static constexpr uint32_t kTokens = 256;
  static constexpr uint32_t kScanLimit = 65536;
  static constexpr uint32_t kQuietSteps = 65536;

  uint8_t data[65536] = {};
  const uint8_t* code = nullptr;
  uint16_t letters[27] = {};
  uint64_t steps = 0, step_limit = 0;  // 0: none
  uint32_t quiet = 0;
  bool chain_pending = false;
  Error (*present)(void* ctx) = nullptr;
  void* present_ctx = nullptr;

  uint16_t word(uint16_t at) const {
    return static_cast<uint16_t>(data[at] | data[static_cast<uint16_t>(at + 1)] << 8);
  }
  uint16_t expr(uint16_t& pc) const {
    uint16_t st[kStack];
    uint32_t n = 0;
    for (uint32_t token = 0; token < kTokens; ++token) {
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
        if (n < kStack) st[n++] = v;
      } else if (b >= '@' && b <= 'Z') {
        ++pc;
        if (n < kStack) st[n++] = letters[b - '@'];
      } else if (b == '+' || b == '<' || b == '\\') {
        ++pc;
        if (n < 2) break;
        const uint16_t y = st[--n], x = st[n - 1];
        st[n - 1] = b == '+' ? static_cast<uint16_t>(x + y)
                    : b == '<' ? uint16_t{x < y}
                               : word(static_cast<uint16_t>(x + 2 * y));
      } else {
        break;
      }
    }
    return n ? st[n - 1] : 0;
  }
  // From a `{` to after its `}`, at most kScanLimit bytes; each counts as
  // a quiet statement.
  void skip(uint16_t& pc) {
    if (code[pc] != '{') return;
    ++pc;
    uint32_t open = 1, read = 0;
    for (; read < kScanLimit; ++read) {
      const uint8_t b = code[pc++];
      if (b == '{') ++open;
      if (b == '}' && --open == 0) break;
    }
    quiet += read;
  }
  // The statements from pc to the block's end; false once stopped.
  bool run(uint16_t& pc, uint32_t depth) {
    for (;;) {
      if (step_limit != 0 && ++steps > step_limit) return false;
      if (++quiet >= kQuietSteps) {
        quiet = 0;
        if (present(present_ctx) != Error::None) return false;
      }
      if (chain_pending) return false;
      switch (code[pc]) {
        case 0x00:
          ++pc;
          return true;
        case '}':
          ++pc;
          return true;
        case ',':
          ++pc;
          if (depth > 0) return true;
          break;
        case 0x9A: {
          const uint8_t l = code[static_cast<uint16_t>(pc + 1)];
          pc = static_cast<uint16_t>(pc + 2);
          if (code[pc] == ',') ++pc;
          const uint16_t v = expr(pc);
          if (l >= '@' && l <= 'Z') letters[l - '@'] = v;
          break;
        }
        case 0x9B: {
          const uint8_t l = code[static_cast<uint16_t>(pc + 1)];
          pc = static_cast<uint16_t>(pc + 2);
          if (code[pc] == ',') ++pc;
          const uint16_t i = expr(pc);
          if (code[pc] == ',') ++pc;
          const uint16_t v = expr(pc);
          const uint16_t base = l >= '@' && l <= 'Z' ? letters[l - '@'] : 0;
          const uint16_t at = static_cast<uint16_t>(base + 2 * i);
          data[at] = static_cast<uint8_t>(v);
          data[static_cast<uint16_t>(at + 1)] = static_cast<uint8_t>(v >> 8);
          break;
        }
        case 0x9E: {
          const uint16_t condition = static_cast<uint16_t>(pc + 1);
          uint16_t block = condition;
          while (expr(block = condition) != 0 && depth < kNestLimit) {
            uint16_t inner = block;
            if (code[inner] == '{') ++inner;
            if (!run(inner, depth + 1)) return false;
          }
          pc = block;
          skip(pc);
          break;
        }
        default:
          ++pc;
      }
    }
  }
  void run_script(const uint8_t* script) {
    code = script;
    uint16_t pc = 0;
    (void)run(pc, 0);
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
Error plain_present(void*) { return Error::None; }

std::unique_ptr<Plain> make_plain() {
  auto p = std::make_unique<Plain>();
  fill(p->data);
  p->present = plain_present;
  return p;
}
uint16_t run_plain(Plain& p) {
  p.run_script(kScript);
  return p.word(kTotal);
}

void BM_plain_switch_sum(benchmark::State& st) {
  auto p = make_plain();
  for (auto _ : st) benchmark::DoNotOptimize(run_plain(*p));
}

// One run of ours and one of the plain interpreter in turn.
void BM_pairs_sum(benchmark::State& st) {
  Ours o;
  auto p = make_plain();
  bench::run_in_pairs(
      st, 4, [&] { benchmark::DoNotOptimize(o.run()); },
      [&] { benchmark::DoNotOptimize(run_plain(*p)); });
}

BENCHMARK(BM_classic_bytecmd_sum)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_plain_switch_sum)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_pairs_sum)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kz3

int main(int argc, char** argv) {
  using namespace kz3;
  Ours o;
  auto p = make_plain();
  const uint16_t plain = run_plain(*p);
  const uint16_t ours = o.run();
  if (ours != plain) {
    std::fprintf(stderr, "the interpreters disagree: %u and %u\n", ours, plain);
    return 1;
  }
  std::printf("sum of %u elements: %u\n", kCount, ours);
  return kz3::bench::run_beside_peer(
      argc, argv,
      {"byte-command loop, 10,000-element sum", "plain switch interpreter, same checks",
       "BM_classic_bytecmd_sum", "BM_plain_switch_sum", 1.0, "BM_pairs_sum"});
}
