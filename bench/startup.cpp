// bench_startup: what loading the plug-in costs. A fresh child process
// (kz3_dlopen_probe) dlopens libengine_kz3.so and creates one session,
// beside the same child dlopening libSDL2 alone as the peer, each timed by
// the child's CPU time. Prints the summary row and whether the engine's
// load brought in libavformat.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The folders a session is created on: an empty game folder, which is
// enough for create.
struct Folders {
  std::string root;
  Folders() {
    std::string tmpl = (fs::temp_directory_path() / "kz3-bench-startup-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return;
    root = tmpl;
    for (const char* d : {"game", "save", "res", "log"}) fs::create_directories(root + "/" + d);
  }
  ~Folders() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

Folders& folders() {
  static Folders f;
  return f;
}

// Runs the probe with `args`; answers its exit status (-1 when it could not
// run), its output, and the CPU time it used (user and system), which a
// busy machine does not inflate as it does the wall clock.
int run_probe(const std::vector<std::string>& args, std::string* output,
              double* cpu_seconds = nullptr) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> argv;
  std::string probe = KZ3_DLOPEN_PROBE;
  argv.push_back(probe.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  char buf[256];
  ssize_t n;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) {
    if (output) output->append(buf, size_t(n));
  }
  close(pipe_fds[0]);
  if (spawned != 0) return -1;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return -1;
  if (cpu_seconds) {
    *cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return WEXITSTATUS(status);
}

std::vector<std::string> engine_args() {
  const std::string& r = folders().root;
  return {KZ3_ENGINE_SO, r + "/game", r + "/save", r + "/res", r + "/log/kz3.log"};
}

void BM_dlopen_engine_and_session(benchmark::State& state) {
  const std::vector<std::string> args = engine_args();
  for (auto _ : state) {
    double cpu = 0;
    if (run_probe(args, nullptr, &cpu) != 0) {
      state.SkipWithError("the probe could not load the engine and create a session");
      break;
    }
    state.SetIterationTime(cpu);
  }
}

void BM_dlopen_sdl(benchmark::State& state) {
  for (auto _ : state) {
    double cpu = 0;
    if (run_probe({"libSDL2-2.0.so.0"}, nullptr, &cpu) != 0) {
      state.SkipWithError("the probe could not load libSDL2");
      break;
    }
    state.SetIterationTime(cpu);
  }
}

// The figure is the child's CPU time (its start, the load, the session),
// not this process's.
BENCHMARK(BM_dlopen_engine_and_session)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_dlopen_sdl)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string loaded;
  const int status = run_probe(engine_args(), &loaded);
  std::printf("engine load and session create: status %d, %s", status,
              loaded.empty() ? "no output\n" : loaded.c_str());
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  // The reporter's CPU time is the parent's waiting: the rows use the
  // child's CPU time, reported as manual time.
  kz3::bench::print_summary({"Start-up: dlopen of libengine_kz3.so and one session create",
                             "dlopen of libSDL2", rep.real_seconds_of("BM_dlopen_engine_and_session/manual_time"),
                             rep.real_seconds_of("BM_dlopen_sdl/manual_time"), 0.5, 0});
  benchmark::Shutdown();
  return rep.exit_code();
}
