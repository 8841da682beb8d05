// bench_poll_hook: one pass of the poll hook with an empty input queue (it
// runs after every script statement) beside an uncontended mutex lock and
// unlock pair. Prints the summary row: the ratio is pairs per pass inverted
// (goal: at most two pairs, a ratio of at least 0.5). A second row sets the
// pass beside one read of the boot-time clock, which the frame statistics
// take at every pass: what the pass costs beyond that read is its own.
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

BENCHMARK(BM_poll_hook_empty);
BENCHMARK(BM_mutex_pair);
BENCHMARK(BM_boot_clock_read);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  kz3::bench::print_summary({"Poll hook pass, empty queue", "mutex lock/unlock pair",
                             reporter.seconds_of("BM_poll_hook_empty"),
                             reporter.seconds_of("BM_mutex_pair"), 0.5, 0});
  kz3::bench::print_summary({"Poll hook pass, empty queue", "one boot-time clock read",
                             reporter.seconds_of("BM_poll_hook_empty"),
                             reporter.seconds_of("BM_boot_clock_read"), 0, 0});
  benchmark::Shutdown();
  return reporter.exit_code();
}
