// bench_support.h: what the benchmark programs share: a console reporter
// that keeps each run's figures for the summary printed beside the peer, the
// summary line scripts/bench collects, memcpy and memset peers for the bytes
// a benchmark moves, the tools' LZSS packer for test data, the engine
// services of a graphics context that runs outside an engine, and the tests'
// byte builders, and the main of a program measured beside one peer.
#pragma once

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "gfx/gfx.h"
#include "lzss_pack.h"
#include "rows/game_descriptor.h"
#include "vm/memory.h"
#include "support/byte_builder.h"

namespace kz3::bench {

using testing::append;
using testing::Bytes;
using testing::LsbWriter;
using testing::MsbWriter;
using testing::put16;
using testing::put32;

// The CPU seconds the calling thread has used.
inline double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Ours and the peer in turn: each iteration runs `calls` calls of one side,
// then `calls` of the other, the order swapped every iteration, and reads
// the thread's CPU clock around each side's calls. A shared machine changes
// speed from one second to the next (a neighbour on the same core), which
// two benchmarks run one after the other meet at different times; sides a
// millisecond apart meet the same machine. `calls` makes each side's turn
// long enough that reading the clock costs nothing against it. A side that
// answers a bool answers false when it failed; one that answers nothing
// cannot fail. The counters "ours_cpu" and "peer_cpu" are
// each side's CPU seconds per call, which PeerReporter keeps.
// One call of a side of run_in_pairs: false when it failed.
template <class Side>
bool side_ran(Side& side) {
  if constexpr (std::is_void_v<std::invoke_result_t<Side&>>) {
    side();
    return true;
  } else {
    return side();
  }
}

template <class Ours, class Peer>
void run_in_pairs(benchmark::State& state, uint32_t calls, Ours&& ours, Peer&& peer) {
  double ours_cpu = 0, peer_cpu = 0;
  bool ours_first = true;
  for (auto _ : state) {
    bool ok = true;
    for (int side = 0; side < 2; ++side) {
      const bool mine = (side == 0) == ours_first;
      const double t0 = thread_cpu_seconds();
      for (uint32_t i = 0; i < calls; ++i) ok = (mine ? side_ran(ours) : side_ran(peer)) && ok;
      (mine ? ours_cpu : peer_cpu) += thread_cpu_seconds() - t0;
    }
    ours_first = !ours_first;
    if (!ok) return state.SkipWithError("a side of the pair failed");
  }
  const double n = static_cast<double>(calls);
  state.counters["ours_cpu"] = benchmark::Counter(ours_cpu / n, benchmark::Counter::kAvgIterations);
  state.counters["peer_cpu"] = benchmark::Counter(peer_cpu / n, benchmark::Counter::kAvgIterations);
}

// Prints as the console reporter does and keeps, by benchmark name, each
// finished run's CPU time per iteration and its bytes per second (when the
// run set bytes processed), and for a run of run_in_pairs each side's CPU
// seconds per call. Aggregates and failed runs are not kept. With
// repetitions (scripts/bench interleaves them at random, so that ours and the
// peer share whatever load the machine has), each figure is the median of
// the repetitions.
class PeerReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::vector<double>> seconds;
  std::map<std::string, std::vector<double>> real_seconds;  // wall-clock time per iteration
  std::map<std::string, std::vector<double>> bytes_per_second;
  std::map<std::string, std::vector<double>> ours_in_pairs, peer_in_pairs;
  std::vector<std::string> failed;  // benchmarks that reported an error

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) failed.push_back(r.benchmark_name() + ": " + r.error_message);
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
      const std::string name = r.run_name.str();
      seconds[name].push_back(r.cpu_accumulated_time / static_cast<double>(r.iterations));
      real_seconds[name].push_back(r.real_accumulated_time / static_cast<double>(r.iterations));
      const auto rate = r.counters.find("bytes_per_second");
      if (rate != r.counters.end()) bytes_per_second[name].push_back(rate->second.value);
      const auto o = r.counters.find("ours_cpu"), p = r.counters.find("peer_cpu");
      if (o != r.counters.end() && p != r.counters.end()) {
        ours_in_pairs[name].push_back(o->second.value);
        peer_in_pairs[name].push_back(p->second.value);
      }
    }
  }

  // The program's exit status: 1 when a benchmark failed, so that a run in
  // CI notices one that rotted.
  int exit_code() const {
    for (const std::string& f : failed) std::fprintf(stderr, "benchmark failed: %s\n", f.c_str());
    return failed.empty() ? 0 : 1;
  }

  // Each figure is 0 for a benchmark that did not run.
  double seconds_of(const std::string& name) const { return median(seconds, name); }
  double rate_of(const std::string& name) const { return median(bytes_per_second, name); }
  double real_seconds_of(const std::string& name) const { return median(real_seconds, name); }
  // Each side's CPU seconds per call in a run of run_in_pairs.
  double ours_in_pairs_of(const std::string& name) const { return median(ours_in_pairs, name); }
  double peer_in_pairs_of(const std::string& name) const { return median(peer_in_pairs, name); }

 private:
  static double median(const std::map<std::string, std::vector<double>>& m,
                       const std::string& name) {
    const auto it = m.find(name);
    if (it == m.end() || it->second.empty()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
};

// One row of the summary table: our time and the peer's, their ratio (peer
// time over ours: above 1 we are faster) and the goal for it, and, where
// bytes are moved, the fraction of memcpy's bandwidth on the same bytes
// (memcpy time over ours). scripts/bench reads the lines that start with
// "summary|"; a row whose figures are missing prints nothing.
struct SummaryRow {
  std::string row;     // what is measured, as the table names it
  std::string peer;    // the peer's name
  double ours = 0;     // seconds per iteration
  double theirs = 0;   // seconds per iteration
  double goal = 0;     // 0: no goal
  double memcpy = 0;   // seconds per iteration of memcpy of the output; 0: none
};

inline void print_summary(const SummaryRow& r) {
  if (r.ours <= 0 || r.theirs <= 0) return;
  char goal[32] = "-", fraction[32] = "-";
  if (r.goal > 0) std::snprintf(goal, sizeof goal, ">= %.2f", r.goal);
  if (r.memcpy > 0) std::snprintf(fraction, sizeof fraction, "%.2f", r.memcpy / r.ours);
  std::printf("summary|%s|%.4g|%s|%.4g|%.2f|%s|%s\n", r.row.c_str(), r.ours * 1e3,
              r.peer.c_str(), r.theirs * 1e3, r.theirs / r.ours, goal, fraction);
}

// The two rows of one comparison: the run of run_in_pairs `pairs` as
// "<row>, in pairs", which holds the goal, and benchmarks `ours` and `peer`
// run one after the other, without one.
inline void print_pair_rows(const PeerReporter& r, const std::string& row,
                            const std::string& peer_name, const std::string& pairs,
                            const std::string& ours, const std::string& peer, double goal,
                            double memcpy_seconds = 0) {
  print_summary({row + ", in pairs", peer_name, r.ours_in_pairs_of(pairs),
                 r.peer_in_pairs_of(pairs), goal, 0});
  print_summary({row, peer_name, r.seconds_of(ours), r.seconds_of(peer), 0, memcpy_seconds});
}

// The main of a benchmark program measured beside one peer: runs the
// benchmarks, prints the summary row of `ours` against `peer` (CPU time per
// iteration) and answers the exit status.
struct PeerRun {
  std::string row;        // what is measured
  std::string peer_name;  // the peer, as the table names it
  std::string ours;       // benchmark names
  std::string peer;
  double goal = 0;
  // A benchmark of run_in_pairs over the same two sides, if the program has
  // one: the goal then holds for its row ("..., in pairs"), and the row of
  // `ours` and `peer` run one after the other has none.
  std::string pairs = {};
};

// `memcpy_run`: the memcpy peer of the same bytes, if the program has one.
inline int run_beside_peer(int argc, char** argv, const PeerRun& run,
                           const std::string& memcpy_run = {}) {
  benchmark::Initialize(&argc, argv);
  PeerReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double memcpy_seconds = memcpy_run.empty() ? 0 : reporter.seconds_of(memcpy_run);
  if (run.pairs.empty())
    print_summary({run.row, run.peer_name, reporter.seconds_of(run.ours),
                   reporter.seconds_of(run.peer), run.goal, memcpy_seconds});
  else
    print_pair_rows(reporter, run.row, run.peer_name, run.pairs, run.ours, run.peer, run.goal,
                    memcpy_seconds);
  benchmark::Shutdown();
  return reporter.exit_code();
}

// The memcpy peer: `bytes` copied between two buffers touched beforehand,
// as a destination the benchmark writes into is.
inline void BM_memcpy(benchmark::State& state, size_t bytes) {
  const std::unique_ptr<uint8_t[]> from(new uint8_t[bytes]), to(new uint8_t[bytes]);
  std::memset(from.get(), 0x5A, bytes);
  std::memset(to.get(), 0, bytes);
  for (auto _ : state) {
    std::memcpy(to.get(), from.get(), bytes);
    benchmark::DoNotOptimize(to.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// The memset peer: `bytes` set in a buffer touched beforehand.
inline void BM_memset(benchmark::State& state, size_t bytes) {
  const std::unique_ptr<uint8_t[]> to(new uint8_t[bytes]);
  std::memset(to.get(), 0, bytes);
  for (auto _ : state) {
    std::memset(to.get(), 0x56, bytes);
    benchmark::DoNotOptimize(to.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// Engine services for a graphics context without an engine: reports and log
// lines go nowhere, the clock stands at 0, pumps, waits and sleeps return at
// once.
inline EngineServices quiet_engine_services(PlatformContext& pc) {
  EngineServices s;
  s.platform = &pc;
  s.report_diagnostic = [](PlatformContext&, const PlatformDiagnostic&) {};
  s.report_text_diagnostic = [](PlatformContext&, const GfxTextDiagnostic&) {
    return Error::FatalExitReturned;
  };
  s.log_line = [](PlatformContext&, const char*, uint64_t) {};
  s.log_line_flush = s.log_line;
  s.pump_host = [](PlatformContext&) { return Error::None; };
  s.get_ticks = [](PlatformContext&) { return 0u; };
  s.get_ticks_2 = s.get_ticks;
  s.wait_frame = [](PlatformContext&, uint32_t*, uint32_t) { return Error::None; };
  s.sleep = [](PlatformContext&, uint32_t) { return Error::None; };
  return s;
}

// Two INDEX8 surfaces of w x h sharing one palette of distinct colours, the
// source keyed on `key`: SDL_BlitSurface of the one onto the other copies
// the indices as they are and leaves the destination where the source
// holds the key. `source` and `destination` give each pixel (x, y).
struct SdlKeyedSurfaces {
  SDL_Surface* src = nullptr;
  SDL_Surface* dst = nullptr;
  bool ok = false;  // both made, with their palette, key and pixels

  SdlKeyedSurfaces(int w, int h, uint8_t key, uint8_t (*source)(int x, int y),
                   uint8_t (*destination)(int x, int y))
      : src(SDL_CreateRGBSurfaceWithFormat(0, w, h, 8, SDL_PIXELFORMAT_INDEX8)),
        dst(SDL_CreateRGBSurfaceWithFormat(0, w, h, 8, SDL_PIXELFORMAT_INDEX8)) {
    if (!src || !dst) return;
    SDL_Color colours[256];
    for (int i = 0; i < 256; ++i)
      colours[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3), 255};
    if (SDL_SetPaletteColors(src->format->palette, colours, 0, 256) != 0 ||
        SDL_SetSurfacePalette(dst, src->format->palette) != 0 ||
        SDL_SetColorKey(src, SDL_TRUE, key) != 0)
      return;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        static_cast<uint8_t*>(src->pixels)[size_t(y) * src->pitch + x] = source(x, y);
        static_cast<uint8_t*>(dst->pixels)[size_t(y) * dst->pitch + x] = destination(x, y);
      }
    ok = true;
  }
  ~SdlKeyedSurfaces() {
    SDL_FreeSurface(src);
    SDL_FreeSurface(dst);
  }
  SdlKeyedSurfaces(const SdlKeyedSurfaces&) = delete;
  SdlKeyedSurfaces& operator=(const SdlKeyedSurfaces&) = delete;

  bool blit() { return SDL_BlitSurface(src, nullptr, dst, nullptr) == 0; }
  const uint8_t* destination_row(int y) const {
    return static_cast<const uint8_t*>(dst->pixels) + size_t(y) * dst->pitch;
  }
};

// Counts SDL's allocations (malloc, calloc, realloc) once
// count_sdl_allocations has wrapped SDL's memory functions.
struct SdlAllocations {
  static inline std::atomic<uint64_t> count{0};
  static inline SDL_malloc_func malloc_fn = nullptr;
  static inline SDL_calloc_func calloc_fn = nullptr;
  static inline SDL_realloc_func realloc_fn = nullptr;
  static inline SDL_free_func free_fn = nullptr;
};
inline void count_sdl_allocations() {
  using A = SdlAllocations;
  SDL_GetMemoryFunctions(&A::malloc_fn, &A::calloc_fn, &A::realloc_fn, &A::free_fn);
  SDL_SetMemoryFunctions(
      [](size_t n) { ++A::count; return A::malloc_fn(n); },
      [](size_t a, size_t b) { ++A::count; return A::calloc_fn(a, b); },
      [](void* p, size_t n) { ++A::count; return A::realloc_fn(p, n); },
      [](void* p) { A::free_fn(p); });
}

// Runs `ours` (answering an Error) once outside the measure, then in the
// loop, and fails the run when SDL allocated during the loop; the counter
// `counter` is SDL's allocations per iteration divided by `calls`.
template <class Fn>
void run_without_sdl_allocations(benchmark::State& st, Fn&& ours, const char* failed,
                                 const char* counter, double calls = 1) {
  if (ours() != Error::None) return st.SkipWithError(failed);
  const uint64_t before = SdlAllocations::count.load();
  for (auto _ : st) {
    if (ours() != Error::None) return st.SkipWithError(failed);
    benchmark::ClobberMemory();
  }
  const uint64_t allocs = SdlAllocations::count.load() - before;
  st.counters[counter] = double(allocs) / (double(st.iterations()) * calls);
  if (allocs != 0) st.SkipWithError("SDL allocated after the first run");
}

// A VM memory record of `game`'s layout over `image`.
inline VmMemory vm_memory_of(GameId game, std::vector<uint8_t>& image) {
  const GameDescriptor* row = game_descriptor(game);
  VmMemory m;
  m.image = image.data();
  m.size = image.size();
  m.layout = row->layout;
  m.profile = row->profile;
  m.masks = row->flag_masks;
  return m;
}

}  // namespace kz3::bench
