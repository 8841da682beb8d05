// bench_classic_wait: the classic runtime waiting for input. Each of the
// four classic demos (classic, classic-statement, classic-bytecmd,
// classic-opcode) is played through the plug-in table, as kz3-host plays it,
// to its first line; then for one second nothing is sent, the host polling
// the session every 50 ms as kz3-host does through an input file's wait,
// and the process's CPU time over that second (getrusage: the engine's
// threads and the host's) is the figure. The goal is at most 3% of a core,
// printed as the peer "3% of a core" (30 ms a second) against ours.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench_demo.h"
#include "bench_support.h"
#include "kz3/plugin.h"

namespace {

constexpr double kBudget = 0.03;  // of a core
constexpr auto kWait = std::chrono::seconds(1);

struct Demo {
  const char* name;
  const char* profile;
  const char* line;
};
constexpr Demo kDemos[] = {{"classic", "classic-pc98", "\xEF\xBC\xA7\xEF\xBC\xAF"},  // ＧＯ
                           {"classic-statement", "classic-x68000", "Hello"},
                           {"classic-bytecmd", "classic-pc98", "Hello"},
                           {"classic-opcode", "classic-dos", "Hello"}};

kz3::bench::DemoFolder& folder() {
  static kz3::bench::DemoFolder d("classic-wait");
  return d;
}

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// One session of the demo to its first line, then kWait with nothing sent;
// answers the CPU seconds of that wait, or sets `error`.
double wait_once(const Demo& demo, std::string& error) {
  const PluginTable* t = bv_android_engine_plugin_v1();
  kz3::bench::DemoFolder& d = folder();
  const std::string base = d.root + "/" + demo.name;
  const std::string game = base + "/game", save = base + "/save";
  const std::string request = "{\"font_path\":\"" + d.font + "\"}";
  HostCreateInfo info{};
  info.game_root = game.c_str();
  info.save_root = save.c_str();
  info.cache_root = d.cache.c_str();
  info.resource_dir = d.resources.c_str();
  info.profile = demo.profile;
  info.request = request.c_str();
  HostCallbacks cb{};
  kz3::bench::HostWindow window(640, 480);
  Kz3NativeWindow handle = window.handle();
  HostPluginSession* s = t->create(&info, &cb);
  if (!s) {
    error = "create failed";
    return 0;
  }
  double cpu = 0;
  if (t->attach_view(s, &handle, 640, 480, 1.0f) != 0 || t->start(s) != 0) error = "start failed";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (error.empty()) {
    const int32_t p = t->poll(s);
    char line[256] = "";
    uint64_t serial = 0;
    if (t->copy_recent_line(s, &serial, nullptr, 0, line, sizeof line) == 0 &&
        std::string(line) == demo.line)
      break;
    if (p <= 0) {
      const char* e = t->last_error(s);
      error = e && e[0] ? e : "the session ended before its first line";
    } else if (std::chrono::steady_clock::now() > give_up) {
      error = "no first line within 30 s";
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (error.empty()) {
    const double before = process_cpu_seconds();
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < end) {
      if (t->poll(s) <= 0) {
        error = "the session ended while it waited";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    cpu = process_cpu_seconds() - before;
  }
  t->request_stop(s);
  t->destroy(s);
  return cpu;
}

// The manual time of an iteration is the CPU seconds of one second's wait.
void BM_wait(benchmark::State& state, const Demo* demo) {
  for (auto _ : state) {
    std::string error;
    const double cpu = wait_once(*demo, error);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(cpu);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // SDL's dummy drivers, unless the environment names others, as for the
  // other programs that play a demo.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  benchmark::Initialize(&argc, argv);
  if (!folder().ok) {
    std::fprintf(stderr, "bench_classic_wait: the demos could not be written (is %s there?)\n",
                 kz3::tools::kDemoFontSource);
    return 1;
  }
  for (const Demo& d : kDemos)
    benchmark::RegisterBenchmark((std::string("BM_wait/") + d.name).c_str(), BM_wait, &d)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  const double seconds = std::chrono::duration<double>(kWait).count();
  for (const Demo& d : kDemos) {
    const double cpu = rep.real_seconds_of(std::string("BM_wait/") + d.name +
                                           "/iterations:1/manual_time");
    kz3::bench::print_summary({std::string("classic demo ") + d.name +
                                   " waiting for input, CPU ms a second",
                               "3% of a core", cpu / seconds, kBudget, 1.0, 0});
  }
  benchmark::Shutdown();
  return rep.exit_code();
}
