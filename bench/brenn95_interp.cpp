// bench_brenn95_interp: the brenn95 block interpreter walking 100,000 rounds
// of a loop nested in a loop (each round a variable decrement, a sum and a
// flag store) with a poll hook that counts statements, beside a plain switch
// walker of the same opcodes over the same bytes and memory (its
// expressions through the tests' plain stack machine); the guest memory they
// leave is checked equal once. Goal: at most 1.5x the plain walker's time.
// And one empty pass of the frame step on a real runtime (no events, nothing
// to draw) beside SDL_PollEvent and SDL_GetTicks; goal: at most 2x.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/byte_order.h"
#include "runtimes/brenn95/brenn95_runtime.h"
#include "support/pe_builder.h"
#include "vm/core/mes_plain.h"

namespace {

using namespace kz3;

// Variables Y (89), Z (90), A (65) and flag 5.
std::vector<uint8_t> loop_script() {
  auto num = [](uint16_t v) -> std::vector<uint8_t> {
    return {9, static_cast<uint8_t>((v >> 12) << 2), static_cast<uint8_t>(((v >> 6) & 63) << 2),
            static_cast<uint8_t>((v & 63) << 2), 3};
  };
  std::vector<uint8_t> s = {2, 0, 12, 89};
  auto add = [&](std::vector<uint8_t> b) { s.insert(s.end(), b.begin(), b.end()); };
  add(num(4));
  add({4, 0x10, 0x20, 0x59, 3, 1});  // while Y (the byte after 0x10 is never 0 or 1)
  add({12, 90});
  add(num(25000));
  add({4, 0x10, 0x20, 0x5A, 3, 1});                // while Z
  add({12, 90, 0x5A, 0x31, 0x21, 3});              // Z = Z - 1
  add({12, 65, 0x41, 0x5A, 0x20, 3});              // A = A + Z
  add({10, 0x35, 0x5A, 0x3F, 0x26, 3});            // flag 5 = Z & 15
  add({0});                                        // end of the inner block
  add({12, 89, 0x59, 0x31, 0x21, 3});              // Y = Y - 1
  add({0, 0});                                     // end of the outer block, of the script
  s.resize(s.size() + 64, 0);
  return s;
}

struct Guest {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kBrenn95GuestSize, 0);
};

uint64_t g_polls = 0;
Error counting_poll(void*, Brenn95Interpreter&) {
  ++g_polls;
  return Error::None;
}

bool run_ours(Guest& g, const std::vector<uint8_t>& code) {
  Brenn95Interpreter in;
  Brenn95InterpHooks h;
  h.poll = counting_poll;
  brenn95_interp_init(in, g.bytes, h);
  brenn95_set_cursor(in, code, 2);
  in.text_dict = in.script_code = code;
  return brenn95_run_script(in).error == Error::None;
}

// The plain walker: one switch over the opcodes the script uses.
struct Plain {
  MesExprState s{};
  MesCodeReader r{};
  std::vector<uint8_t>& g;
  explicit Plain(std::vector<uint8_t>& guest) : g(guest) {
    s.memory = guest.data();
    s.memory_size = guest.size();
  }
  bool eval(uint16_t* v) {
    Result<uint16_t> x = test::mes_plain_eval(s, r);
    *v = x.value;
    return x.ok();
  }
  bool block() {
    for (;;) {
      if (r.position >= r.length) return false;
      const uint8_t op = r.code[r.position++];
      uint16_t v = 0;
      switch (op) {
        case 0: return true;
        case 12: {
          const uint8_t var = r.code[r.position++];
          if (!eval(&v)) return false;
          store_le16(g.data() + 1952 + 2 * var, v);
          break;
        }
        case 10: {
          const uint8_t n = static_cast<uint8_t>(r.code[r.position++] - 0x30);
          if (!eval(&v)) return false;
          uint8_t& b = g[32 + n / 2];
          const uint8_t x = static_cast<uint8_t>(v > 15 ? 15 : v);
          b = (n & 1) ? static_cast<uint8_t>((b & 0x0F) | x << 4) : static_cast<uint8_t>((b & 0xF0) | x);
          break;
        }
        case 4: {  // 4 0x10 x expression block
          r.position += 2;
          const uint64_t expression = r.position;
          for (;;) {
            r.position = expression;
            if (!eval(&v)) return false;
            ++r.position;  // the block's 1
            const uint64_t body = r.position;
            if (v == 0) {
              r.position = body - 1;
              if (mes_skip_block(r) != Error::None) return false;
              break;
            }
            if (!block()) return false;
          }
          break;
        }
        default: return false;
      }
    }
  }
};

bool run_plain(Guest& g, const std::vector<uint8_t>& code) {
  Plain p(g.bytes);
  p.r = MesCodeReader{code.data(), code.size(), 2};
  return p.block();
}

void BM_interpreter(benchmark::State& state) {
  const std::vector<uint8_t> code = loop_script();
  Guest g;
  for (auto _ : state) {
    std::fill(g.bytes.begin(), g.bytes.end(), 0);
    if (!run_ours(g, code)) state.SkipWithError("the script failed");
    benchmark::DoNotOptimize(g.bytes.data());
  }
}

void BM_plain_walker(benchmark::State& state) {
  const std::vector<uint8_t> code = loop_script();
  Guest g;
  for (auto _ : state) {
    std::fill(g.bytes.begin(), g.bytes.end(), 0);
    if (!run_plain(g, code)) state.SkipWithError("the script failed");
    benchmark::DoNotOptimize(g.bytes.data());
  }
}

// --- The frame step's empty pass ---------------------------------------------------------

uint32_t audio_open(const char*, int32_t, const PlatformAudioSpec*, PlatformAudioSpec*, int32_t) {
  return 5;
}
void audio_pause(uint32_t, int32_t) {}
void audio_id(uint32_t) {}
const AudioDeviceInterface kAudio = {audio_open, audio_pause, audio_id, audio_id, audio_id};
Error no_poll(void*) { return Error::None; }
void no_trace(void*, const void*, size_t) {}

void write_file(const std::string& path, const std::string& bytes) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

std::string g_root;

Brenn95Runtime* make_runtime() {
  char tmpl[] = "/tmp/kz3-bench-brenn95-XXXXXX";
  if (!mkdtemp(tmpl)) return nullptr;
  g_root = tmpl;
  const std::string root = tmpl, game = root + "/game", save = root + "/save";
  mkdir(game.c_str(), 0755);
  mkdir(save.c_str(), 0755);
  write_file(game + "/KZ3WIN.INI",
             "[config]\npath=\nstartup=START.MES\nuseplaybgm=1\nuseplayse=1\nuseplayvoice=1\n"
             "useskipvoice=1\n[debug]\nusecapskanalock=0\nuserightbuttonskip=0\n");
  const testing::Bytes exe = testing::pe_file(testing::pe_resource_section(
      {{1, 1, testing::cursor_resource(32, 32, 1, 0, 0)},
       {12, 202, testing::group_directory(2, {1})}}));
  write_file(game + "/KZ3WIN.EXE", std::string(exe.begin(), exe.end()));
  Brenn95CreateArgs a;
  a.game_root = game;
  a.save_root = save;
  a.resource_folder = root;
  a.hooks.poll = no_poll;
  a.hooks.write_trace = no_trace;
  a.hooks.present = 1;
  a.audio_device = &kAudio;
  Result<Brenn95Runtime*> r = brenn95_runtime_create(a);
  return r.ok() ? r.value : nullptr;
}

Brenn95Runtime* runtime() {
  static Brenn95Runtime* r = make_runtime();
  return r;
}

void BM_frame_step_pass(benchmark::State& state) {
  Brenn95Runtime* r = runtime();
  if (!r) {
    state.SkipWithError("no runtime");
    return;
  }
  (void)brenn95_frame_step(*r, 0);  // the first pass draws the set-up's screen
  for (auto _ : state) {
    if (brenn95_frame_step(*r, 0) != Error::None) state.SkipWithError("the step failed");
  }
}

void BM_sdl_poll_and_ticks(benchmark::State& state) {
  if (!runtime()) {
    state.SkipWithError("no runtime");
    return;
  }
  SDL_Event e;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SDL_PollEvent(&e));
    benchmark::DoNotOptimize(SDL_GetTicks());
  }
}

BENCHMARK(BM_interpreter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_walker)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_frame_step_pass);
BENCHMARK(BM_sdl_poll_and_ticks);

}  // namespace

int main(int argc, char** argv) {
  const std::vector<uint8_t> code = loop_script();
  Guest ours, plain;
  g_polls = 0;
  if (!run_ours(ours, code) || !run_plain(plain, code) || ours.bytes != plain.bytes ||
      load_le16(ours.bytes.data() + 2082) == 0 || g_polls < 300000) {
    std::fprintf(stderr, "the interpreter and the plain walker disagree (A %u/%u, polls %llu)\n",
                 load_le16(ours.bytes.data() + 2082), load_le16(plain.bytes.data() + 2082),
                 static_cast<unsigned long long>(g_polls));
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  bench::PeerReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  bench::print_summary({"brenn95 interpreter, 100,000 loop rounds, counting poll",
                        "plain switch walker", reporter.seconds_of("BM_interpreter"),
                        reporter.seconds_of("BM_plain_walker"), 1 / 1.5, 0});
  bench::print_summary({"brenn95 frame step, one empty pass", "SDL_PollEvent and SDL_GetTicks",
                        reporter.seconds_of("BM_frame_step_pass"),
                        reporter.seconds_of("BM_sdl_poll_and_ticks"), 0.5, 0});
  benchmark::Shutdown();
  int status = reporter.exit_code();
  if (Brenn95Runtime* r = runtime(); r && brenn95_runtime_destroy(r) != Error::None) {
    std::fprintf(stderr, "the runtime's save folder handle was not open at its release\n");
    status = 1;
  }
  if (!g_root.empty()) std::filesystem::remove_all(g_root);
  return status;
}
