// bench_classic_walker: the statement dialect's block walker over a script
// of assignments in two nested loops (20,000 passes of the inner block)
// with all ten display layers idle, beside a plain switch interpreter of
// the same byte code written here, without layers or hooks; and one layer
// running a copy animation of the whole 640 x 400 screen in 33-byte frame
// records, beside memcpy of the same rows. Goal: at most 1.5 times the
// peers' time. The final variables and the copied planes are compared once.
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
  const uint8_t* code = nullptr;
  uint16_t vars[27] = {};

  uint16_t number(uint32_t& p) const {
    const uint8_t b = code[p];
    if (b >= 0x30 && b <= 0x3F) {
      ++p;
      return static_cast<uint16_t>(b - 0x30);
    }
    uint16_t v = 0;
    if (b == 0x07) {
      v = static_cast<uint16_t>(code[p + 1] >> 2);
      p += 2;
    } else if (b == 0x08) {
      v = static_cast<uint16_t>((code[p + 1] >> 2) << 6 | code[p + 2] >> 2);
      p += 3;
    } else {
      v = static_cast<uint16_t>(((code[p + 1] >> 2) & 15) << 12 | (code[p + 2] >> 2) << 6 |
                                code[p + 3] >> 2);
      p += 4;
    }
    return v;
  }

  uint16_t expression(uint32_t& p) const {
    uint16_t stack[64];
    uint32_t n = 0;
    for (;;) {
      const uint8_t b = code[p];
      if (b == 0x03) {
        ++p;
        return n ? stack[n - 1] : 0;
      }
      if (b == 0x00) return n ? stack[n - 1] : 0;
      if (b >= 0x40 && b <= 0x5A) {
        stack[n++] = vars[b - 0x40];
        ++p;
        continue;
      }
      if (b >= 0x20 && b <= 0x2A) {
        const uint16_t x = stack[n - 2], y = stack[n - 1];
        --n;
        ++p;
        switch (b) {
          case 0x20: stack[n - 1] = static_cast<uint16_t>(x + y); break;
          case 0x22: stack[n - 1] = static_cast<uint16_t>(x * y); break;
          default: stack[n - 1] = x < y; break;  // 0x2A
        }
        continue;
      }
      stack[n++] = number(p);
    }
  }

  uint32_t skip_block(uint32_t p) const {
    uint32_t open = 0;
    for (;;) {
      const uint8_t b = code[p++];
      if (b == 0x01) ++open;
      if (b == 0x00 && --open == 0) return p;
    }
  }

  void block(uint32_t p) {
    for (;;) {
      switch (code[p]) {
        case 0x0C:
          do {
            const uint8_t v = code[p + 1];
            p += 2;
            vars[v - 0x40] = expression(p);
          } while (code[p] == 0x02 && code[p + 1] == 0x0C && (++p, true));
          break;
        case 0x04: {  // 0x10: the loop
          const uint32_t condition = p + 2;
          for (;;) {
            uint32_t q = condition;
            if (expression(q) == 0) {
              p = skip_block(q);
              break;
            }
            block(q + 1);
          }
          break;
        }
        default: return;  // 0x00 and 0x02 end the block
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

void BM_plain_switch(benchmark::State& state) {
  Plain p;
  p.code = kScript;
  for (auto _ : state) {
    std::memset(p.vars, 0, sizeof p.vars);
    p.block(0);
    benchmark::DoNotOptimize(p.vars);
    benchmark::ClobberMemory();
  }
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
BENCHMARK(BM_classic_copy_layer);
BENCHMARK(BM_memcpy_rows);

}  // namespace

int main(int argc, char** argv) {
  // Once: both interpreters end with the same variables, and the layer
  // copies what memcpy copies.
  Rig& r = walker_rig();
  const kz3::ExecResult e = walk(r);
  Plain p;
  p.code = kScript;
  p.block(0);
  bool same = e.error == Error::None && e.status == kz3::kFlowEnd;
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
  kz3::bench::print_summary({"classic walker, 20,000 loop passes, layers idle",
                             "plain switch interpreter", rep.seconds_of("BM_classic_walker"),
                             rep.seconds_of("BM_plain_switch"), 1 / 1.5, 0});
  kz3::bench::print_summary({"classic copy layer 640x400, 33-byte frames", "memcpy of the rows",
                             rep.seconds_of("BM_classic_copy_layer"),
                             rep.seconds_of("BM_memcpy_rows"), 1 / 1.5, 0});
  benchmark::Shutdown();
  return rep.exit_code();
}
