// bench_poll_hook: one pass of the poll hook with an empty input queue (it
// runs after every script statement) beside an uncontended mutex lock and
// unlock pair. Prints the summary row: the ratio is pairs per pass inverted
// (goal: at most two pairs, a ratio of at least 0.5).
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "poll_session.h"
#include "host_sync.h"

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

BENCHMARK(BM_poll_hook_empty);
BENCHMARK(BM_mutex_pair);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  kz3::bench::print_summary({"Poll hook pass, empty queue", "mutex lock/unlock pair",
                             reporter.seconds_of("BM_poll_hook_empty"),
                             reporter.seconds_of("BM_mutex_pair"), 0.5, 0});
  benchmark::Shutdown();
  return reporter.exit_code();
}
