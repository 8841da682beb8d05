// bench_classic_walker: the statement dialect's block walker over a script
// of assignments in two nested loops (20,000 passes of the inner block)
// with all ten display layers idle, beside a plain switch interpreter of
// the same byte code written here that makes the walker's checks: a
// statement count against the step limit, the chain request, a look at the
// ten layers before every statement, the input poll through the hook every
// 64 statements with the pointer's system variables, the key latches and
// the handlers' tests, the nesting limit, and the expression's stack, scan
// limit and token tests; also timed in pairs (bench::run_in_pairs). And one
// layer running a copy animation of the whole 640 x 400 screen in 33-byte
// frame records, beside memcpy of the same rows. The final variables and
// the copied planes are compared once.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "runtimes/classic/statement/classic_statement.h"

namespace {

using kz3::ClassicInput;
using kz3::ClassicMachine;
using kz3::Error;

constexpr uint16_t kCodeAt = 0x100;
constexpr uint32_t kVariables = 0xE220;  // the word of variable '@', then 'A'...

// while D < 200 { D = D + 1, A = 0; while A < 100 { A = A + 1, B = B + A, C = C + D } }
const uint8_t kScript[] = {
    0x04, 0x10, 0x44, 0x08, 0x0C, 0x20, 0x2A, 0x03,                          // while D < 200
    0x01,                                                                    //
    0x0C, 0x44, 0x44, 0x31, 0x20, 0x03, 0x02, 0x0C, 0x41, 0x30, 0x03,        // D = D + 1, A = 0
    0x04, 0x10, 0x41, 0x08, 0x04, 0x90, 0x2A, 0x03,                          // while A < 100
    0x01,                                                                    //
    0x0C, 0x41, 0x41, 0x31, 0x20, 0x03, 0x02, 0x0C, 0x42, 0x42, 0x41, 0x20,  // A = A + 1, B = B + A,
    0x03, 0x02, 0x0C, 0x43, 0x43, 0x44, 0x20, 0x03,                          // C = C + D
    0x00,                                                                    //
    0x00,                                                                    //
    0x00,
};

// --- The plain peer -------------------------------------------------------------------------

struct Plain {
  static constexpr uint32_t kMaxDepth = 64;
  static constexpr uint32_t kStack = 64;
  static constexpr uint32_t kScanLimit = 65536;
  static constexpr uint64_t kPollEvery = 64;

  const uint8_t* code = nullptr;
  uint16_t vars[27] = {};
  uint16_t system_vars[16] = {};  // the pointer's and the handlers' switches
  uint8_t layer_states[10] = {};
  uint8_t latches[6] = {};
  uint16_t handlers[2] = {};
  bool in_handler = false, chain_pending = false, failed = false;
  uint64_t statements = 0, step_limit = 0;  // 0: none
  Error (*wait_frame)(ClassicMachine*, ClassicInput*) = nullptr;

  uint16_t number(uint32_t& p) const {
    const uint8_t b = code[p & 0xFFFF];
    if (b >= 0x30 && b <= 0x3F) {
      ++p;
      return static_cast<uint16_t>(b - 0x30);
    }
    const auto digit = [&](uint32_t i) { return code[(p + i) & 0xFFFF] >> 2; };
    uint16_t v = 0;
    if (b == 0x07) {
      v = static_cast<uint16_t>(digit(1));
      p += 2;
    } else if (b == 0x08) {
      v = static_cast<uint16_t>(digit(1) << 6 | digit(2));
      p += 3;
    } else {
      v = static_cast<uint16_t>((digit(1) & 15) << 12 | digit(2) << 6 | digit(3));
      p += 4;
    }
    return v;
  }

  // false for a bad expression: a stack that overflows or underflows, a
  // byte that is no token, or no end within the scan limit.
  bool expression(uint32_t& p, uint16_t& value) const {
    uint16_t stack[kStack];
    uint32_t n = 0;
    for (const uint32_t end = p + kScanLimit; p < end;) {
      const uint8_t b = code[p & 0xFFFF];
      if (b == 0x03 || b == 0x00) {
        if (b == 0x03) ++p;
        value = n ? stack[n - 1] : 0;
        return true;
      }
      if (b >= 0x40 && b <= 0x5A) {
        if (n == kStack) return false;
        stack[n++] = vars[b - 0x40];
        ++p;
      } else if (b == 0x20 || b == 0x22 || b == 0x2A) {
        if (n < 2) return false;
        const uint16_t x = stack[n - 2], y = stack[n - 1];
        --n;
        ++p;
        stack[n - 1] = b == 0x20 ? static_cast<uint16_t>(x + y)
                       : b == 0x22 ? static_cast<uint16_t>(x * y)
                                   : uint16_t{x < y};
      } else if ((b >= 0x30 && b <= 0x3F) || (b >= 0x07 && b <= 0x09)) {
        if (n == kStack) return false;
        stack[n++] = number(p);
      } else {
        return false;
      }
    }
    return false;
  }

  uint32_t skip_block(uint32_t p) const {
    uint32_t open = 0;
    for (uint32_t i = 0; i < kScanLimit; ++i) {
      const uint8_t b = code[p++ & 0xFFFF];
      if (b == 0x01) ++open;
      if (b == 0x00 && --open == 0) return p;
    }
    return p;
  }

  // The poll of every 64th statement: the input, the pointer's system
  // variables, the latches, and a handler when one is due.
  bool poll() {
    ClassicInput in;
    if (wait_frame(nullptr, &in) != Error::None) return false;
    system_vars[10] = in.x;
    system_vars[11] = in.y;
    const uint8_t keys[6] = {in.confirm, in.cancel, in.up, in.down, in.left, in.right};
    for (uint32_t i = 0; i < 6; ++i)
      if (keys[i] & 1) latches[i] = 1;
    if (in_handler || (system_vars[9] & 0x04)) return true;
    // The handlers are never set here; a due one would run as a block.
    return !((in.confirm & 1) && handlers[0]) && !((in.cancel & 1) && handlers[1]);
  }

  // The block's statements; false once stopped or failed.
  bool block(uint32_t p, uint32_t depth) {
    for (;;) {
      ++statements;
      if (step_limit != 0 && statements > step_limit) return false;
      if (chain_pending) return false;
      uint8_t running = 0;
      for (uint8_t state : layer_states) running |= state;
      if (running) return false;  // the layers are never run here
      if (statements % kPollEvery == 0 && !poll()) return false;
      switch (code[p & 0xFFFF]) {
        case 0x0C:
          do {
            const uint8_t v = code[(p + 1) & 0xFFFF];
            p += 2;
            uint16_t value;
            if (!expression(p, value)) return !(failed = true);
            if (v >= 0x40 && v <= 0x5A) vars[v - 0x40] = value;
          } while (code[p & 0xFFFF] == 0x02 && code[(p + 1) & 0xFFFF] == 0x0C && (++p, true));
          break;
        case 0x04: {  // 0x10: the loop
          const uint32_t condition = p + 2;
          for (;;) {
            uint32_t q = condition;
            uint16_t v;
            if (!expression(q, v)) return !(failed = true);
            if (v == 0) {
              p = skip_block(q);
              break;
            }
            if (depth >= kMaxDepth) return !(failed = true);
            if (!block(q + 1, depth + 1)) return false;
          }
          break;
        }
        default:
          return true;  // 0x00 and 0x02 end the block
      }
    }
  }
};

// --- The walker ---------------------------------------------------------------------------------

Error no_input(ClassicMachine*, ClassicInput* out) {
  *out = ClassicInput{};
  return Error::None;
}
Error no_present(ClassicMachine*) { return Error::None; }

struct Rig {
  std::unique_ptr<kz3::ClassicMemory> memory = std::make_unique<kz3::ClassicMemory>();
  kz3::ClassicPlanes planes;
  std::unique_ptr<kz3::ClassicTextOutput> text = std::make_unique<kz3::ClassicTextOutput>();
  kz3::ClassicLayer layers[kz3::kClassicLayers] = {};
  std::unique_ptr<kz3::StatementDialectState> state = std::make_unique<kz3::StatementDialectState>();

  Rig() {
    if (kz3::classic_planes_init(planes, {}) != Error::None) std::abort();
    for (size_t i = 0; i < kz3::kClassicPlaneBytes; ++i) planes.planes[1][i] = uint8_t(i * 7 % 13);
    kz3::StatementDialectState& s = *state;
    s.memory = memory.get();
    s.planes = &planes;
    s.text = text.get();
    s.layers = layers;
    s.hooks.wait_frame = no_input;
    s.hooks.present = no_present;
    std::memcpy(s.code + kCodeAt, kScript, sizeof kScript);
  }
  ~Rig() { kz3::classic_free_buffers(planes); }

  uint16_t var(char v) const {
    const uint32_t at = kVariables + 2 * uint32_t(v - 0x40);
    return uint16_t(memory->bytes[at] | memory->bytes[at + 1] << 8);
  }
  void clear_vars() { std::memset(memory->bytes + kVariables, 0, 2 * 27); }

  // A layer table at 0x9000 (system variable 2) with one script: frame 0, a
  // copy of columns 0-79, lines 0-399 from plane 1 to plane 0, then a
  // restart. The frame area is 33 bytes: one 33-byte record.
  void start_copy_layer() {
    uint8_t* t = memory->bytes + 0x9000;
    kz3::classic_write_system_var(*memory, 2, 0x9000);
    t[0] = 1;             // one script
    t[1] = 36;            // at base + 36, after 2 offset bytes and 33 bytes of frames
    t[2] = 0;
    uint8_t* r = t + 3;  // frame 0
    r[0] = 0x12;         // kind 1 (copy), source plane 1, destination plane 0
    r[1] = 0;            // x0
    r[2] = 0;            // y0
    r[3] = 0;
    r[4] = 79;           // x1
    r[5] = 399 & 0xFF;   // y1
    r[6] = 399 >> 8;
    r[7] = 0;            // destination column, line
    r[8] = 0;
    r[9] = 0;
    t[36] = 0x14;  // draw frame 0
    t[37] = 0x03;  // restart
    kz3::classic_layer_command(kz3::ClassicLayers(layers), *memory, planes, 0, 0, 0, 0);
    kz3::classic_layer_command(kz3::ClassicLayers(layers), *memory, planes, 1, 0, 0, 0);
  }
};

Rig& walker_rig() {
  static Rig r;
  return r;
}
Rig& layer_rig() {
  static Rig r;
  static bool started = (r.start_copy_layer(), true);
  (void)started;
  return r;
}

kz3::ExecResult walk(Rig& r) {
  r.clear_vars();
  uint16_t p = kCodeAt;
  return kz3::classic_mes_execute(*r.state, p, 0);
}

void BM_classic_walker(benchmark::State& state) {
  Rig& r = walker_rig();
  for (auto _ : state) {
    const kz3::ExecResult e = walk(r);
    benchmark::DoNotOptimize(e);
    benchmark::ClobberMemory();
  }
}

Plain make_plain() {
  Plain p;
  p.code = kScript;
  p.wait_frame = no_input;
  return p;
}
bool run_plain(Plain& p) {
  std::memset(p.vars, 0, sizeof p.vars);
  const bool ok = p.block(0, 0) && !p.failed;
  benchmark::DoNotOptimize(p.vars);
  benchmark::ClobberMemory();
  return ok;
}

void BM_plain_switch(benchmark::State& state) {
  Plain p = make_plain();
  for (auto _ : state)
    if (!run_plain(p)) return state.SkipWithError("the plain walk failed");
}

// The walker and the plain interpreter in turn.
void BM_pairs_walk(benchmark::State& state) {
  Rig& r = walker_rig();
  Plain p = make_plain();
  kz3::bench::run_in_pairs(
      state, 2, [&] { return walk(r).error == Error::None; }, [&] { return run_plain(p); });
}

constexpr int kWidth = 640;
constexpr int kLines = 400;

void BM_classic_copy_layer(benchmark::State& state) {
  Rig& r = layer_rig();
  for (auto _ : state) {
    kz3::classic_redraw_layers(kz3::ClassicLayers(r.layers), *r.memory, r.planes);
    benchmark::DoNotOptimize(r.planes.planes[0]);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kLines);
}

std::vector<uint8_t>& peer_plane() {
  static std::vector<uint8_t> v(kz3::kClassicPlaneBytes, 0);
  return v;
}

void BM_memcpy_rows(benchmark::State& state) {
  const uint8_t* s = layer_rig().planes.planes[1];
  uint8_t* d = peer_plane().data();
  for (auto _ : state) {
    for (int y = 0; y < kLines; ++y) std::memcpy(d + y * kWidth, s + y * kWidth, kWidth);
    benchmark::DoNotOptimize(d);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kLines);
}

BENCHMARK(BM_classic_walker);
BENCHMARK(BM_plain_switch);
BENCHMARK(BM_pairs_walk);
BENCHMARK(BM_classic_copy_layer);
BENCHMARK(BM_memcpy_rows);

}  // namespace

int main(int argc, char** argv) {
  // Once: both interpreters end with the same variables, and the layer
  // copies what memcpy copies.
  Rig& r = walker_rig();
  const kz3::ExecResult e = walk(r);
  Plain p = make_plain();
  bool same = run_plain(p) && e.error == Error::None && e.status == kz3::kFlowEnd;
  for (char v : {'A', 'B', 'C', 'D'}) same = same && r.var(v) == p.vars[v - 0x40];
  if (!same || r.var('D') != 200) {
    std::fprintf(stderr, "the walker and the plain interpreter disagree\n");
    return 1;
  }
  Rig& l = layer_rig();
  kz3::classic_redraw_layers(kz3::ClassicLayers(l.layers), *l.memory, l.planes);
  std::vector<uint8_t>& peer = peer_plane();
  for (int y = 0; y < kLines; ++y)
    std::memcpy(peer.data() + y * kWidth, l.planes.planes[1] + y * kWidth, kWidth);
  for (int y = 0; y < kLines; ++y)
    if (std::memcmp(l.planes.planes[0] + y * kWidth, peer.data() + y * kWidth, kWidth) != 0) {
      std::fprintf(stderr, "the copy layer and memcpy disagree\n");
      return 1;
    }
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  kz3::bench::print_pair_rows(rep, "classic walker, 20,000 loop passes, layers idle",
                              "plain switch interpreter, same checks", "BM_pairs_walk",
                              "BM_classic_walker", "BM_plain_switch", 1.0);
  kz3::bench::print_summary({"classic copy layer 640x400, 33-byte frames", "memcpy of the rows",
                             rep.seconds_of("BM_classic_copy_layer"),
                             rep.seconds_of("BM_memcpy_rows"), 1 / 1.5, 0});
  benchmark::Shutdown();
  return rep.exit_code();
}
