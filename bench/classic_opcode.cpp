// bench_classic_opcode: the opcode-loop dialect summing 10,000 four-byte
// array elements of the large memory with a while loop (`3`, `C` stores,
// `8`), run by the classic loop's byte loop from the script's load to its
// end, beside a plain switch interpreter of the same bytes written here:
// the same opcodes, expression tokens, operators and variable kinds over the
// same memories with the same stack and token bounds, without hooks, step
// counting, nesting or scan limits. The sums are checked to be the same
// first. Goal: at most 1.5 times the plain interpreter's time.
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
  const uint8_t* code;
  uint8_t* small;  // 16 KiB
  uint8_t* large;  // 64 KiB
  uint32_t frame_start = 0, frame_exit = 0;
  bool frame = false;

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
    if (k.indexed) address = (address + (eval(pc) << k.shift)) & 0xFFFF;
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
  // Checked: at most 64 values, at most 256 tokens.
  uint32_t eval(uint32_t& pc) {
    if (code[pc & 0xFFFF] == 0) {
      ++pc;
      return 1;
    }
    uint32_t stack[64];
    uint32_t n = 0;
    for (uint32_t tokens = 0; tokens < 256; ++tokens) {
      const uint32_t t = code[pc & 0xFFFF];
      if (t == 0) {
        ++pc;
        break;
      }
      if (t <= 4) {
        if (n == 64) continue;
        ++pc;
        uint32_t v = 0;
        for (uint32_t i = 0; i < t; ++i) v |= byte(pc) << 8 * i;
        stack[n++] = v;
      } else if (t >= 0x20 && t <= 0x2F) {
        ++pc;
        if (n < 2) continue;
        --n;
        stack[n - 1] = apply(t, stack[n - 1], stack[n]);
      } else {
        const uint32_t v = load(ref(pc));
        if (n < 64) stack[n++] = v;
      }
    }
    return n ? stack[n - 1] : 0;
  }
  void run() {
    uint32_t pc = code[0] | code[1] << 8;
    for (;;) {
      switch (byte(pc)) {
        case 0x00: return;
        case 'C': {
          Ref r = ref(pc);
          while (code[pc & 0xFFFF] != 0) {
            store(r, eval(pc));
            r.address += r.width;
          }
          ++pc;
          break;
        }
        case '3': {
          frame_exit = word(pc);
          frame_start = pc;
          frame = true;
          if (eval(pc) == 0) pc = frame_exit;
          break;
        }
        case '8':
          pc = frame_start;
          if (eval(pc) == 0) pc = frame_exit;
          break;
        case '7': {
          const uint32_t lo = byte(pc);
          const uint32_t hi = byte(pc);
          if (lo != 0)
            pc = lo | hi << 8;
          else if (frame)
            frame = false, pc = frame_exit + 2;
          else
            pc -= 2;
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

void BM_plain_switch_interpreter(benchmark::State& state) {
  const std::vector<uint8_t> file = script();
  std::vector<uint8_t> code(65536), small(16384), large(65536);
  Setup::fill(small.data(), large.data());
  const auto once = [&] {
    std::memcpy(code.data(), file.data(), file.size());
    Plain p{code.data(), small.data(), large.data()};
    p.run();
  };
  once();
  uint32_t v;
  std::memcpy(&v, small.data() + 0x1810, 4);
  if (v != expected_sum()) {
    state.SkipWithError("the sum differs");
    return;
  }
  for (auto _ : state) {
    once();
    benchmark::DoNotOptimize(small[0x1810]);
  }
}

BENCHMARK(BM_classic_opcode_loop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_plain_switch_interpreter)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // One goal: at most 1.5 times the plain interpreter's time.
  return kz3::bench::run_beside_peer(
      argc, argv,
      {"opcode-loop dialect, 10,000-element sum", "plain switch interpreter",
       "BM_classic_opcode_loop", "BM_plain_switch_interpreter", 1.0 / 1.5});
}
