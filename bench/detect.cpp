// detect.cpp: game detection on a folder of 10,000 entries, beside a plain
// scan of the entries detection reads (readdir of the first 4,096 names
// listed and an lstat of each). Prints the summary rows.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The peer: the names detection lists (the first 4,096 after "." and
// ".."), each with an lstat.
void BM_ListAndLstat(benchmark::State& state, bool ini) {
  const std::string& root = ini ? folders().ini : folders().file_set;
  for (auto _ : state) {
    DIR* d = opendir(root.c_str());
    size_t listed = 0, n = 0;
    while (listed < kz3::kHostListingLimit) {
      const dirent* e = readdir(d);
      if (!e) break;
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      ++listed;
      struct stat st;
      n += fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    closedir(d);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK_CAPTURE(BM_ListAndLstat, file_set, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListAndLstat, ini, true)->Unit(benchmark::kMillisecond);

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
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  kz3::bench::print_summary({"Detection, 10,000 entries, file set", "readdir+lstat of 4,096",
                             rep.seconds_of("BM_DetectFileSet"),
                             rep.seconds_of("BM_ListAndLstat/file_set"), 1.0, 0});
  kz3::bench::print_summary({"Detection, 10,000 entries, INI", "readdir+lstat of 4,096",
                             rep.seconds_of("BM_DetectIni"), rep.seconds_of("BM_ListAndLstat/ini"),
                             1.0, 0});
  benchmark::Shutdown();
  return rep.exit_code();
}
