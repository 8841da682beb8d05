// bench_classic_opcode: the opcode-loop dialect summing 10,000 four-byte
// array elements of the large memory with a while loop (`3`, `C` stores,
// `8`), run by the classic loop's byte loop from the script's load to its
// end, beside a plain switch interpreter of the same bytes written here:
// the same opcodes, expression tokens, operators and variable kinds over the
// same memories with the same checks: a statement count against the step
// limit, a poll through a hook every 65,536 statements and a present after
// 65,536 quiet fetches, the control stack's depth, the expression's stack,
// token and nesting bounds with the token budget of a whole operand, and the
// store list's scan limit. The sums are checked to be the same first; the
// two are also timed in pairs (bench::run_in_pairs).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "runtimes/classic/classic_special.h"
#include "runtimes/classic/opcode/classic_opcode.h"

namespace {

using namespace kz3;

constexpr uint16_t kElements = 10000;
constexpr uint16_t kArray = 0x0100;  // in the large memory

// sum (small 0x1810, four bytes) = 0; i (small 0x1020, two bytes) = 0;
// while i < 10,000: sum = sum + array[i]; i = i + 1.
std::vector<uint8_t> script() {
  std::vector<uint8_t> c = {0x10, 0x00};
  c.resize(0x10, 0);
  const auto add = [&c](std::initializer_list<uint8_t> b) { c.insert(c.end(), b); };
  add({'C', 0x0D, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00});
  add({'C', 0x0C, 0x20, 0x00, 0x01, 0x00, 0x00, 0x00});
  add({'3'});
  const size_t exit = c.size();
  add({0x00, 0x00, 0x0C, 0x20, 0x00, 0x02, kElements & 0xFF, kElements >> 8, 0x2A, 0x00});
  add({'C', 0x0D, 0x10, 0x00, 0x0D, 0x10, 0x00, 0x0A, 0x00, 0x00, 0x0C, 0x20, 0x00, 0x00, 0x23,
       0x00, 0x00});
  add({'C', 0x0C, 0x20, 0x00, 0x0C, 0x20, 0x00, 0x01, 0x01, 0x23, 0x00, 0x00});
  add({'8'});
  c[exit] = static_cast<uint8_t>(c.size());
  c[exit + 1] = static_cast<uint8_t>(c.size() >> 8);
  add({'7', 0x00, 0x00});
  return c;
}

// --- The plain interpreter ------------------------------------------------------------------

struct Plain {
  static constexpr uint32_t kControlFrames = 64;
  static constexpr uint32_t kIndexNest = kOpcodeIndexNestLimit;
  static constexpr uint32_t kScanLimit = 65536;
  static constexpr uint32_t kQuietFetches = 65536;
  static constexpr uint64_t kPollEvery = 65536;

  const uint8_t* code;
  uint8_t* small;  // 16 KiB
  uint8_t* large;  // 64 KiB
  struct Frame {
    uint32_t exit, start;
  };
  Frame frames[kControlFrames];
  uint32_t depth = 0;
  uint64_t steps = 0, step_limit = 0;  // 0: none
  uint32_t quiet = 0;
  Error (*poll)(void*) = nullptr;     // the host's, every kPollEvery statements
  Error (*present)(void*) = nullptr;  // after kQuietFetches fetches without a hook
  void* ctx = nullptr;
  // One top-level operand's tokens and index nesting.
  uint32_t tokens = 0, nest = 0;

  uint32_t byte(uint32_t& pc) const { return code[pc++ & 0xFFFF]; }
  uint32_t word(uint32_t& pc) const {
    const uint32_t lo = byte(pc);
    return lo | byte(pc) << 8;
  }
  // A variable reference of any of the fourteen kinds: base, width, index
  // step, whether indexed and whether through a pointer into the large
  // memory.
  struct Kind {
    uint16_t base;
    uint8_t width, shift, indexed, pointer;
  };
  static constexpr Kind kKinds[14] = {
      {0x0000, 1, 0, 1, 0}, {0x1000, 2, 1, 1, 0}, {0x1800, 4, 2, 1, 0}, {0x1A00, 1, 0, 1, 1},
      {0x1A00, 2, 1, 1, 1}, {0x1A00, 4, 2, 1, 1}, {0x0000, 1, 0, 0, 0}, {0x1000, 2, 0, 0, 0},
      {0x1800, 4, 0, 0, 0}, {0x1A10, 1, 0, 0, 0}, {0x1B88, 2, 0, 0, 0}, {0x1A00, 2, 0, 0, 0},
      {0x1000, 2, 0, 0, 0}, {0x1B20, 2, 0, 0, 0}};
  struct Ref {
    uint8_t* mem;
    uint32_t mask, address, width;
  };
  Ref ref(uint32_t& pc) {
    const uint32_t v = byte(pc);
    const Kind& k = kKinds[v >= 5 && v <= 0x12 ? v - 5 : 0];
    uint32_t address = (k.base + word(pc)) & 0xFFFF;
    if (k.pointer) address = small[address & 0x3FFF] | small[(address + 1) & 0x3FFF] << 8;
    if (k.indexed) {
      uint32_t index = 0;
      if (nest < kIndexNest) {
        ++nest;
        index = eval_nested(pc);
        --nest;
      }
      address = (address + (index << k.shift)) & 0xFFFF;
    }
    if (k.pointer) return {large, 0xFFFF, address, k.width};
    return {small, 0x3FFF, address, k.width};
  }
  static uint32_t load(const Ref& r) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < r.width; ++i) v |= uint32_t{r.mem[(r.address + i) & r.mask]} << 8 * i;
    return v;
  }
  static void store(const Ref& r, uint32_t v) {
    for (uint32_t i = 0; i < r.width; ++i) r.mem[(r.address + i) & r.mask] = static_cast<uint8_t>(v >> 8 * i);
  }
  static uint32_t apply(uint32_t op, uint32_t a, uint32_t b) {
    switch (op) {
      case 0x20: return a * b;
      case 0x21: return b ? a / b : a;
      case 0x22: return b ? a % b : 0;
      case 0x23: return a + b < a ? 0xFFFFFFFFu : a + b;
      case 0x24: return b > a ? 0 : a - b;
      case 0x25: return a & b;
      case 0x26: return a | b;
      case 0x27: return a;
      case 0x28: return a == b;
      case 0x29: return a != b;
      case 0x2A: return a < b;
      case 0x2B: return a <= b;
      case 0x2C: return a > b;
      case 0x2D: return a >= b;
      case 0x2E: return a && b;
      default: return a || b;
    }
  }
  // Checked: at most 64 values, at most 256 tokens, and the operand's
  // budget of tokens in all.
  uint32_t eval_nested(uint32_t& pc) {
    if (code[pc & 0xFFFF] == 0) {
      ++pc;
      return 1;
    }
    uint32_t stack[64];
    uint32_t n = 0;
    for (uint32_t t = 0; t < 256 && tokens != 0; ++t) {
      --tokens;
      const uint32_t token = code[pc & 0xFFFF];
      if (token == 0) {
        ++pc;
        break;
      }
      if (token <= 4) {
        if (n == 64) continue;
        ++pc;
        uint32_t v = 0;
        for (uint32_t i = 0; i < token; ++i) v |= byte(pc) << 8 * i;
        stack[n++] = v;
      } else if (token >= 0x20 && token <= 0x2F) {
        ++pc;
        if (n < 2) continue;
        --n;
        stack[n - 1] = apply(token, stack[n - 1], stack[n]);
      } else {
        const uint32_t v = load(ref(pc));
        if (n < 64) stack[n++] = v;
      }
    }
    return n ? stack[n - 1] : 0;
  }
  uint32_t eval(uint32_t& pc) {
    tokens = kScanLimit;
    nest = 0;
    return eval_nested(pc);
  }
  Ref top_ref(uint32_t& pc) {
    tokens = kScanLimit;
    nest = 0;
    return ref(pc);
  }
  void run() {
    uint32_t pc = code[0] | code[1] << 8;
    for (;;) {
      ++steps;
      if (step_limit != 0 && steps > step_limit) return;
      if (steps % kPollEvery == 0 && poll(ctx) != Error::None) return;
      if (++quiet >= kQuietFetches) {
        quiet = 0;
        if (present(ctx) != Error::None) return;
      }
      switch (byte(pc)) {
        case 0x00: return;
        case 'C': {
          Ref r = top_ref(pc);
          for (uint32_t read = 0; read < kScanLimit;) {
            if (code[pc & 0xFFFF] == 0) {
              ++pc;
              break;
            }
            const uint32_t before = pc;
            store(r, eval(pc));
            r.address += r.width;
            read += ((pc - before) & 0xFFFF) + 1;
          }
          break;
        }
        case '3': {
          const uint32_t exit = word(pc);
          const uint32_t start = pc;
          if (depth < kControlFrames) frames[depth++] = {exit, start};
          if (eval(pc) == 0) pc = exit;
          break;
        }
        case '8':
          if (depth == 0) break;
          pc = frames[depth - 1].start;
          if (eval(pc) == 0) pc = frames[depth - 1].exit;
          break;
        case '7': {
          const uint32_t at = pc;
          const uint32_t lo = byte(pc);
          const uint32_t hi = byte(pc);
          if (lo != 0)
            pc = lo | hi << 8;
          else if (depth != 0)
            pc = frames[--depth].exit + 2;
          else
            pc = at;
          break;
        }
        default: break;
      }
    }
  }
};

// --- The fixture ----------------------------------------------------------------------------

struct Setup {
  std::vector<uint8_t> file = script();
  std::unique_ptr<ClassicMemory> memory = std::make_unique<ClassicMemory>();
  std::unique_ptr<OpcodeLoopState> state = std::make_unique<OpcodeLoopState>();
  std::vector<uint8_t> planes = std::vector<uint8_t>(kClassicPlaneBytes);
  ClassicPlanes p;
  ClassicTextOutput text;

  static Result<OwnedBytes> load(ClassicMachine* m, Allocator a, std::string_view) {
    return OwnedBytes::copy_of(a, reinterpret_cast<Setup*>(m)->file);
  }
  Setup() {
    p.planes[0] = planes.data();
    OpcodeLoopState& s = *state;
    s.memory = memory.get();
    s.planes = &p;
    s.text = &text;
    s.hooks.context = reinterpret_cast<ClassicMachine*>(this);
    s.hooks.load_file = &Setup::load;
    fill(s.small, s.large);
  }
  static void fill(uint8_t* small, uint8_t* large) {
    small[0x1A00] = kArray & 0xFF;
    small[0x1A01] = kArray >> 8;
    for (uint32_t i = 0; i < kElements; ++i) {
      const uint32_t v = i * 2654435761u >> 8;
      std::memcpy(large + kArray + 4 * i, &v, 4);
    }
  }
  uint32_t sum() const {
    uint32_t v;
    std::memcpy(&v, state->small + 0x1810, 4);
    return v;
  }
};

uint32_t expected_sum() {
  uint32_t s = 0;
  for (uint32_t i = 0; i < kElements; ++i) {
    const uint32_t v = i * 2654435761u >> 8;
    s = s + v < s ? 0xFFFFFFFFu : s + v;
  }
  return s;
}

void BM_classic_opcode_loop(benchmark::State& state) {
  Setup setup;
  const ClassicBlockRun run{setup.state.get(), classic_opcode_execute, classic_plane_xor_rect,
                            nullptr, nullptr};
  if (classic_block_run(run, "SUM.MES") != Error::None || setup.sum() != expected_sum()) {
    state.SkipWithError("the sum differs");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(classic_block_run(run, "SUM.MES"));
    benchmark::DoNotOptimize(setup.state->small[0x1810]);
  }
}

Error plain_hook(void*) { return Error::None; }

// The plain interpreter's memories and one run of the script, loaded as
// ours loads it.
struct PlainRig {
  std::vector<uint8_t> file = script();
  std::vector<uint8_t> code = std::vector<uint8_t>(65536);
  std::vector<uint8_t> small = std::vector<uint8_t>(16384);
  std::vector<uint8_t> large = std::vector<uint8_t>(65536);
  PlainRig() { Setup::fill(small.data(), large.data()); }
  uint32_t run() {
    std::memcpy(code.data(), file.data(), file.size());
    auto p = std::make_unique<Plain>();
    p->code = code.data();
    p->small = small.data();
    p->large = large.data();
    p->poll = p->present = plain_hook;
    p->run();
    uint32_t v;
    std::memcpy(&v, small.data() + 0x1810, 4);
    return v;
  }
};

void BM_plain_switch_interpreter(benchmark::State& state) {
  PlainRig rig;
  if (rig.run() != expected_sum()) {
    state.SkipWithError("the sum differs");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(rig.run());
}

// Ours and the plain interpreter in turn.
void BM_pairs(benchmark::State& state) {
  Setup setup;
  PlainRig rig;
  const ClassicBlockRun run{setup.state.get(), classic_opcode_execute, classic_plane_xor_rect,
                            nullptr, nullptr};
  kz3::bench::run_in_pairs(
      state, 2, [&] { return classic_block_run(run, "SUM.MES") == Error::None; },
      [&] { benchmark::DoNotOptimize(rig.run()); });
}

BENCHMARK(BM_classic_opcode_loop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_plain_switch_interpreter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_pairs)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return kz3::bench::run_beside_peer(
      argc, argv,
      {"opcode-loop dialect, 10,000-element sum", "plain switch interpreter, same checks",
       "BM_classic_opcode_loop", "BM_plain_switch_interpreter", 1.0, "BM_pairs"});
}
