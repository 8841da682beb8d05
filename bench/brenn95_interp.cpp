// bench_brenn95_interp: the brenn95 block interpreter walking 100,000 rounds
// of a loop nested in a loop (each round a variable decrement, a sum and a
// flag store) with a poll hook that counts statements, beside a plain
// recursive walker of the same bytes and memory: a switch over the
// statements, its expressions through the tests' plain stack machine,
// every read of the code and the memory checked, the same polls and the
// same nesting limit. The guest memory they leave and their polls are
// checked equal once; the goal row times the two in pairs
// (bench::run_in_pairs).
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

// The plain walker: one recursive call a block, one switch over the
// statements the script uses, every read of the code and every store into
// the guest memory checked, the nesting limit checked on entering a block,
// the poll hook on entering a block and after each statement, as ours calls
// it. Its expressions go through the tests' plain stack machine, which
// keeps the language's whole state (the stack left between expressions,
// the word-array marker) as ours must.
uint64_t g_plain_polls = 0;
Error counting_plain_poll(void*) {
  ++g_plain_polls;
  return Error::None;
}

struct Plain {
  MesExprState s{};
  MesCodeReader& r = s.reader;
  uint8_t* g;
  uint64_t size;
  Error (*poll)(void*) = counting_plain_poll;
  uint64_t depth = 0;

  Plain(std::vector<uint8_t>& guest, const std::vector<uint8_t>& code, uint64_t start)
      : g(guest.data()), size(guest.size()) {
    s.memory = g;
    s.memory_size = size;
    r = MesCodeReader{code.data(), code.size(), start};
  }
  bool read(uint8_t* b) {
    if (r.position >= r.length) return false;
    *b = r.code[r.position++];
    return true;
  }
  bool eval(uint16_t* v) {
    const Result<uint16_t> x = test::mes_plain_eval(s, r);
    *v = x.value;
    return x.ok();
  }
  // A constant of 0x30-0x3F, or 7, 8, 9 and the upper six bits of one to
  // three bytes.
  bool constant(uint8_t b, uint16_t* v) {
    if (b >= 0x30 && b <= 0x3F) {
      *v = static_cast<uint16_t>(b - 0x30);
      return true;
    }
    if (b < 7 || b > 9) return false;
    const unsigned n = b - 6u;
    if (r.length - r.position < n) return false;
    uint32_t x = 0;
    for (unsigned i = 0; i < n; ++i) x = x << 6 | r.code[r.position++] >> 2;
    *v = static_cast<uint16_t>(x);
    return true;
  }
  bool flag(uint64_t n, uint16_t value) {
    const uint64_t at = 32 + n / 2;
    if (at >= size) return false;
    const uint8_t x = static_cast<uint8_t>(value > 15 ? 15 : value);
    g[at] = (n & 1) ? static_cast<uint8_t>((g[at] & 0x0F) | x << 4) : static_cast<uint8_t>((g[at] & 0xF0) | x);
    return true;
  }
  bool block() {
    if (depth >= kBrenn95NestingLimit) return false;
    ++depth;
    const bool ok = statements();
    --depth;
    return ok;
  }
  bool statements() {
    if (poll(nullptr) != Error::None) return false;
    for (;;) {
      uint8_t op;
      if (!read(&op)) return false;
      uint16_t v = 0;
      switch (op) {
        case 0: return true;
        case 12: {
          uint8_t var;
          if (!read(&var) || !eval(&v)) return false;
          const uint64_t at = 1952 + 2u * var;
          if (at >= size || size - at < 2) return false;
          store_le16(g + at, v);
          break;
        }
        case 10: {
          uint8_t b;
          if (!read(&b) || !constant(b, &v)) return false;
          for (uint64_t n = v;; ++n) {
            uint16_t x;
            if (!eval(&x) || !flag(n, x)) return false;
            if (r.position >= r.length || r.code[r.position] != 2) break;
            ++r.position;
          }
          break;
        }
        case 4: {  // 4 0x10 x expression block: the loop
          uint8_t sub, x;
          if (!read(&sub) || sub != 0x10 || !read(&x)) return false;
          const uint64_t expression = r.position;
          for (;;) {
            r.position = expression;
            if (!eval(&v)) return false;
            if (v == 0) {
              if (mes_skip_block(r) != Error::None) return false;
              break;
            }
            uint8_t opener;
            if (!read(&opener) || !block()) return false;
          }
          break;
        }
        default: return false;
      }
      if (poll(nullptr) != Error::None) return false;
    }
  }
};

bool run_plain(Guest& g, const std::vector<uint8_t>& code) {
  Plain p(g.bytes, code, 2);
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

// One run of each in turn.
void BM_interpreter_pairs(benchmark::State& state) {
  const std::vector<uint8_t> code = loop_script();
  Guest ours, plain;
  bench::run_in_pairs(
      state, 1,
      [&] {
        std::fill(ours.bytes.begin(), ours.bytes.end(), 0);
        return run_ours(ours, code);
      },
      [&] {
        std::fill(plain.bytes.begin(), plain.bytes.end(), 0);
        return run_plain(plain, code);
      });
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
BENCHMARK(BM_interpreter_pairs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_frame_step_pass);
BENCHMARK(BM_sdl_poll_and_ticks);

}  // namespace

int main(int argc, char** argv) {
  const std::vector<uint8_t> code = loop_script();
  Guest ours, plain;
  g_polls = g_plain_polls = 0;
  if (!run_ours(ours, code) || !run_plain(plain, code) || ours.bytes != plain.bytes ||
      load_le16(ours.bytes.data() + 2082) == 0 || g_polls < 300000 || g_polls != g_plain_polls) {
    std::fprintf(stderr,
                 "the interpreter and the plain walker disagree (A %u/%u, polls %llu/%llu)\n",
                 load_le16(ours.bytes.data() + 2082), load_le16(plain.bytes.data() + 2082),
                 static_cast<unsigned long long>(g_polls),
                 static_cast<unsigned long long>(g_plain_polls));
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  bench::PeerReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  bench::print_pair_rows(reporter, "brenn95 interpreter, 100,000 loop rounds, counting poll",
                         "plain recursive walker, checked reads, same polls and depth limit",
                         "BM_interpreter_pairs", "BM_interpreter", "BM_plain_walker", 1.0);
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
