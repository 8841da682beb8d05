// detect.cpp: game detection on a folder of 10,000 entries, beside a plain
// scan of the same folder (readdir of every entry and an lstat of each).
// Prints each figure and the ratio to the peer.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "plugin/detect/detect.h"

namespace {

constexpr int kEntries = 10000;

int remove_entry(const char* p, const struct stat*, int, struct FTW*) {
  remove(p);
  return 0;
}

// Two folders of 10,000 entries: an old edition recognised from its files,
// and a game with an INI whose start script must be found among them.
struct Folders {
  std::string base, file_set, ini;
  Folders() {
    std::string tmpl = "/tmp/kz3-bench-detect-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    base = tmpl;
    file_set = base + "/fileset";
    ini = base + "/ini";
    mkdir(file_set.c_str(), 0755);
    mkdir(ini.c_str(), 0755);
    touch(file_set + "/KZ3.EXE", "MZ");
    touch(ini + "/KZ3WIN.INI", "[CONFIG]\nTITLE=NELVISTA\nSTARTMES=START.MES\n");
    touch(ini + "/START.MES", "s");
    // Scripts and pictures alternate, so that the names the detector reads
    // (the first 4,096 listed) hold the evidence whatever the listing order.
    for (int i = 0; i < kEntries - 2; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, i % 2 ? "/p%05d.gp4" : "/s%05d.mes", i);
      touch(file_set + name, "");
      touch(ini + name, "");
    }
    touch(file_set + "/MES.ARC", "");
  }
  ~Folders() { nftw(base.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }
  static void touch(const std::string& path, const char* text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fputs(text, f);
    std::fclose(f);
  }
};

Folders& folders() {
  static Folders f;
  return f;
}

void BM_ListAndLstat(benchmark::State& state) {
  const std::string& root = folders().file_set;
  for (auto _ : state) {
    DIR* d = opendir(root.c_str());
    size_t n = 0;
    while (const dirent* e = readdir(d)) {
      struct stat st;
      n += fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    closedir(d);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_ListAndLstat)->Unit(benchmark::kMillisecond);

void BM_DetectFileSet(benchmark::State& state) {
  kz3::DetectionResult r;
  for (auto _ : state) {
    if (kz3::host_detect_game(folders().file_set, &r) != kz3::Error::None || !r.detected)
      state.SkipWithError("not detected");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DetectFileSet)->Unit(benchmark::kMillisecond);

void BM_DetectIni(benchmark::State& state) {
  kz3::DetectionResult r;
  for (auto _ : state) {
    if (kz3::host_detect_game(folders().ini, &r) != kz3::Error::None || !r.detected)
      state.SkipWithError("not detected");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DetectIni)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  folders();
  kz3::bench::PeerReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string peer_name = "BM_ListAndLstat";
  const double peer = reporter.seconds_of(peer_name) * 1e3;
  for (const auto& [name, seconds] : reporter.seconds) {
    const double t = seconds * 1e3;
    if (peer <= 0 || name == peer_name || t <= 0) continue;
    std::printf("%s: %.3f ms, peer %s: %.3f ms, ratio %.2f\n", name.c_str(), t,
                peer_name.c_str(), peer, t / peer);
  }
  benchmark::Shutdown();
  return 0;
}
