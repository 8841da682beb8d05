// bench_poll_hook: one pass of the poll hook with an empty input queue (it
// runs after every script statement) beside its budget: one read of the
// boot-time clock (the frame statistics take one at every pass) and two
// uncontended mutex lock and unlock pairs, done in one loop. The goal is a
// ratio of at least 1: the pass costs no more than its budget. Two more
// rows set the pass beside one mutex pair and beside the clock read alone,
// so that what the pass costs beyond the read shows.
#include <benchmark/benchmark.h>
#include <time.h>

#include "bench_support.h"
#include "poll_session.h"
#include "core/host_sync.h"

namespace {

using Fixture = kz3::bench::PollHookSession;

void BM_poll_hook_empty(benchmark::State& state) {
  Fixture f;
  if (!f.ok) {
    state.SkipWithError("could not set up a session with a window");
    return;
  }
  kz3::Session& s = *kz3::session_from_handle(f.handle);
  for (auto _ : state) {
    kz3::Error e = kz3::session_poll_hook(s);
    benchmark::DoNotOptimize(e);
  }
}

void BM_mutex_pair(benchmark::State& state) {
  kz3::HostMutex m;
  for (auto _ : state) {
    m.lock();
    m.unlock();
    benchmark::ClobberMemory();
  }
}

void BM_boot_clock_read(benchmark::State& state) {
  for (auto _ : state) {
    timespec ts{};
    const int r = clock_gettime(CLOCK_BOOTTIME, &ts);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(ts);
  }
}

// The budget of a pass: one clock read and two mutex pairs.
void BM_clock_read_two_pairs(benchmark::State& state) {
  kz3::HostMutex m;
  for (auto _ : state) {
    timespec ts{};
    const int r = clock_gettime(CLOCK_BOOTTIME, &ts);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(ts);
    for (int pair = 0; pair < 2; ++pair) {
      m.lock();
      m.unlock();
      benchmark::ClobberMemory();
    }
  }
}

BENCHMARK(BM_poll_hook_empty);
BENCHMARK(BM_clock_read_two_pairs);
BENCHMARK(BM_mutex_pair);
BENCHMARK(BM_boot_clock_read);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  kz3::bench::print_summary({"Poll hook pass, empty queue", "one clock read and two mutex pairs",
                             reporter.seconds_of("BM_poll_hook_empty"),
                             reporter.seconds_of("BM_clock_read_two_pairs"), 1.0, 0});
  kz3::bench::print_summary({"Poll hook pass, empty queue", "mutex lock/unlock pair",
                             reporter.seconds_of("BM_poll_hook_empty"),
                             reporter.seconds_of("BM_mutex_pair"), 0, 0});
  kz3::bench::print_summary({"Poll hook pass, empty queue", "one boot-time clock read",
                             reporter.seconds_of("BM_poll_hook_empty"),
                             reporter.seconds_of("BM_boot_clock_read"), 0, 0});
  benchmark::Shutdown();
  return reporter.exit_code();
}
