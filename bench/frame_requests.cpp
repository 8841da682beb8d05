// bench_frame_requests: the four requests the game VM sends after each
// statement (input step, animation tick, request 7, present) on an Engine
// set up for vorimel with an empty input queue and a clean screen, beside an
// uncontended mutex lock/unlock pair and an empty event drain of the facade.
// Summary goal: the four requests cost at most 50 mutex pairs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "config/config.h"
#include "config/main.h"
#include "platform/platform.h"
#include "runtime/engine_record.h"
#include "runtime/engine_runtime.h"
#include "runtime/engine_setup.h"
#include "support/engine_stand_in.h"
#include "core/host_sync.h"

namespace {

using namespace kz3;
namespace fs = std::filesystem;

// A throwaway game folder is built and a whole Engine started on it, so that BM_frame_requests can
// send its requests to a live runtime through text_command_execute; the mutex and event benchmarks
// need no Engine. Rig's constructor installs the module row and the audio device before the run
// and its destructor clears them after teardown, so two Rigs must not overlap. main runs all three
// under one reporter and passes the recorded times to two summary rows.
const GameModuleRow kModule = {testing::stand_in_link_services, nullptr, nullptr, nullptr};

// A vorimel folder (KZ3WIN.INI, a START.MES that ends at once) and an
// Engine set up on it; the working directory is the game folder.
struct Rig {
  // root and cwd stay empty until mkdtemp and getcwd succeed, and the destructor reads empty as
  // nothing to remove or nowhere to return to.
  std::string root, res, cwd;
  EngineOptions options;
  RunConfig run_config;
  LogConsole console;
  GameDriverState driver;
  Engine engine;
  uint8_t* memory = nullptr;
  // Stays false on each early return. The constructor still completes then, so the destructor runs
  // on a half-built Rig.
  bool ok = false;

  Rig() {
    std::string tmpl = (fs::temp_directory_path() / "kz3-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer.
    if (!mkdtemp(tmpl.data())) return;
    root = tmpl;
    res = root + "/res";
    std::error_code ec;
    for (const char* d : {"/game", "/save", "/res/fonts"}) fs::create_directories(root + d, ec);
    for (const char* name : {"DotGothic16-Regular.ttf", "Kosugi-Regular.ttf",
                             "NotoSansJP-Thin.ttf", "wine_tahoma.ttf"})
      fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                    res + "/fonts/" + name, ec);
    if (ec) return;
    if (FILE* f = std::fopen((root + "/game/START.MES").c_str(), "wb")) {
      std::fputc(0, f);
      std::fclose(f);
    }
    char here[4096];
    // Remembered before the chdir below, so that the destructor can go back.
    cwd = getcwd(here, sizeof here) ? here : "";
    if (chdir((root + "/game").c_str()) != 0) return;
    console.out = stdout;
    console.err = stderr;
    (void)config_set_string(options, options.start_mes, "START.MES", false);
    options.controller_enabled = 0;
    engine_testing_set_module(GameId::Vorimel, &kModule);
    engine_testing_set_audio_device(&testing::kNoAudioDevice);
    memory = static_cast<uint8_t*>(std::calloc(kVmMemorySize, 1));
    driver.game = GameId::Vorimel;
    // The Engine gets plain pointers to members of this Rig. They are declared before engine and
    // so outlive it, while memory is freed by hand after the teardown.
    engine.options = &options;
    engine.resource_dir = res;
    engine.run_config = &run_config;
    engine.output = &console;
    engine.save_dir = ::open((root + "/save").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    engine.save_dir_valid = 1;
    engine.driver_state = &driver;
    engine.vm_memory = memory;
    engine.vm_memory_size = kVmMemorySize;
    engine.game = GameId::Vorimel;
    // A failed calloc stops the expression here, so the Engine is not run without its memory.
    ok = memory && engine_instance_run(engine, 0).error == Error::None;
  }
  // The order matters: the Engine is torn down while its memory, module row and save folder
  // descriptor still exist, and those go afterwards.
  ~Rig() {
    (void)engine_instance_teardown(engine);
    engine_testing_set_module(GameId::Vorimel, nullptr);
    engine_testing_set_audio_device(nullptr);
    if (engine.save_dir >= 0) ::close(engine.save_dir);
    std::free(memory);
    // Leaves the temporary folder before it is deleted, so the process does not keep a removed
    // working directory.
    if (!cwd.empty()) (void)chdir(cwd.c_str());
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

void BM_frame_requests(benchmark::State& state) {
  Rig rig;
  if (!rig.ok) {
    state.SkipWithError("could not set up an Engine");
    return;
  }
  // These dereferences rely on the ok check above. Set-up stays outside the timed loop.
  EngineRuntime& rt = *rig.engine.runtime;
  GameVmState& vm = *rt.vm;
  HostRequest r;
  for (auto _ : state) {
    // One iteration is all four kinds, 5 to 8 in this order, so the time is per statement and not
    // per request. Only kind is assigned between calls.
    for (uint8_t kind : {uint8_t{5}, uint8_t{6}, uint8_t{7}, uint8_t{8}}) {
      r.kind = static_cast<HostRequestKind>(kind);
      Error e = text_command_execute(&rt.requests, vm, r);
      benchmark::DoNotOptimize(e);
    }
  }
}

void BM_mutex_pair(benchmark::State& state) {
  HostMutex m;
  for (auto _ : state) {
    m.lock();
    m.unlock();
    benchmark::ClobberMemory();
  }
}

void BM_event_drain(benchmark::State& state) {
  if (platform_init_subsystems(kPlatformInitVideo) != 0) {
    state.SkipWithError("no video subsystem");
    return;
  }
  SDL_Event* ev = static_cast<SDL_Event*>(std::malloc(64));
  for (auto _ : state) {
    // Events found are thrown away. With an empty queue the first poll ends the loop, so an
    // iteration costs one call.
    while (platform_poll_event(ev) == 1) {
    }
    benchmark::ClobberMemory();
  }
  std::free(ev);
  platform_quit_subsystems(kPlatformInitVideo);
}

BENCHMARK(BM_frame_requests);
BENCHMARK(BM_mutex_pair);
BENCHMARK(BM_event_drain);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The goal is the peer's time over ours, at least 1/50: if a mutex pair takes 10 ns, the four
  // requests may take 500 ns.
  kz3::bench::print_summary({"Frame requests 5-8 of one statement", "mutex lock/unlock pair",
                             reporter.seconds_of("BM_frame_requests"),
                             reporter.seconds_of("BM_mutex_pair"), 1.0 / 50, 0});
  // A goal of 0 makes this row informative only.
  kz3::bench::print_summary({"Frame requests 5-8 of one statement", "empty event drain",
                             reporter.seconds_of("BM_frame_requests"),
                             reporter.seconds_of("BM_event_drain"), 0, 0});
  benchmark::Shutdown();
  return reporter.exit_code();
}
