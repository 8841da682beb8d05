// bench_save: savedata_write of 4,096 bytes into an existing 8,192-byte slot
// beside a plain C sequence doing the same work in the same folder: find the
// save's stored spelling (a lookup of the name as given, which is how a save
// written by the engine is found), the folder's absolute path that the found
// name carries, the old file read to its end, a temporary file written,
// fsync, rename, fsync the folder. Beside it stay the bare sequence (the old
// file read in one call of its known size, no lookups) and the replacement's
// flushes alone (without reading the old file): the disk's floor under both.
// Each first runs a few rounds unmeasured, so that the folder's first writes
// are not measured. Rows: CPU time, which the summary compares, and
// wall-clock time, where the flushes' waits show.
//
// The CPU that an fsync costs its caller swings with what the disk is doing
// (the journal's state, other writers on the machine) from one second to the
// next, so the CPU rows do not compare two benchmarks run at different
// times: BM_cpu_pairs runs our write and the plain sequence in turn, in
// alternating order, and reads the thread's CPU clock around each call, so
// that both sides meet the same disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/platform_context.h"
#include "saves/savedata.h"
#include "support/file_tree.h"
#include "vm/vm.h"

namespace {

constexpr size_t kSlot = 8192, kWrite = 4096, kAt = 2048;
constexpr int kWarmUp = 8;  // unmeasured rounds before each benchmark

struct Folder {
  std::string path = kz3::testing::make_temp_folder("kz3-bench-save-");
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Folder() {
    const std::vector<char> zeros(kSlot, 0);
    for (const char* name : {"FLAG01", "PEER01"}) {
      FILE* f = std::fopen((path + "/" + name).c_str(), "wb");
      std::fwrite(zeros.data(), 1, zeros.size(), f);
      std::fclose(f);
    }
  }
  ~Folder() {
    close(fd);
    kz3::testing::remove_tree(path);
  }
};

Folder& folder() {
  static Folder f;
  return f;
}

// Our side: a backend over the bench folder, as a session's is.
struct Ours {
  kz3::SaveBackendState s;
  kz3::PlatformContext platform;
  kz3::SaveBackend b;
  std::vector<uint8_t> image = std::vector<uint8_t>(kSlot + kAt, 0x5A);
  Ours() {
    s.dir_fd = folder().fd;
    kz3::platform_context_set_attached(platform, true);
    b = kz3::savedata_backend_make(s, {});
    b.diag_context = &platform;
  }
  bool write() { return kz3::savedata_write(b, "FLAG01", image, kAt, kWrite).count == kWrite; }
};

void BM_savedata_write(benchmark::State& state) {
  Ours ours;
  for (int i = 0; i < kWarmUp; ++i) (void)ours.write();
  for (auto _ : state)
    if (!ours.write()) state.SkipWithError("savedata_write failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWrite));
}

// How much of the save's work the plain sequence does.
enum class Steps {
  kFlushesAlone,  // the replacement alone: no old file
  kBare,          // the old file read in one call of its known size
  kSameWork,      // the lookups of a save, and the old file read to its end
};

// The save's lookups: the name as given exists (the stored spelling), and
// the folder's absolute path, which the found name begins with, fits a path.
bool plain_lookups(int dir) {
  struct stat st;
  if (fstatat(dir, "PEER01", &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  char link[32], path[kz3::kSavePathMax + 2];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
  const ssize_t n = readlink(link, path, sizeof path);
  return n > 0 && static_cast<size_t>(n) + sizeof "/PEER01" <= kz3::kSavePathMax + 1;
}

// The same work written out by hand, or the part of it that `steps` names;
// a call answers whether it wrote the whole slot. `old` has room for twice
// the slot, so that the read that finds the end of the file is a read of
// its own.
struct PlainSequence {
  Steps steps;
  std::vector<uint8_t> image = std::vector<uint8_t>(kSlot + kAt, 0x5A);
  std::vector<uint8_t> old = std::vector<uint8_t>(2 * kSlot, 0);
  unsigned counter = 0;

  bool operator()() {
    const int dir = folder().fd;
    size_t got = kSlot;
    if (steps != Steps::kFlushesAlone) {
      if (steps == Steps::kSameWork && !plain_lookups(dir)) return false;
      const int in = openat(dir, "PEER01", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (steps == Steps::kBare) {
        got = static_cast<size_t>(read(in, old.data(), kSlot));
      } else {
        got = 0;
        for (ssize_t r; (r = read(in, old.data() + got, old.size() - got)) > 0;)
          got += static_cast<size_t>(r);
      }
      close(in);
      std::memcpy(old.data() + kAt, image.data() + kAt, kWrite);
    }
    char tmp[64];
    std::snprintf(tmp, sizeof tmp, ".PEER01.tmp.%d.%u", static_cast<int>(getpid()), ++counter);
    const int out = openat(dir, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const ssize_t put = write(out, old.data(), got);
    fsync(out);
    close(out);
    renameat(dir, tmp, dir, "PEER01");
    fsync(dir);
    return got == kSlot && put == static_cast<ssize_t>(got);
  }
};

void run_plain(benchmark::State& state, Steps steps) {
  PlainSequence plain{steps};
  for (int i = 0; i < kWarmUp; ++i) (void)plain();
  for (auto _ : state)
    if (!plain()) state.SkipWithError("plain sequence failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWrite));
}

void BM_plain_c_replace(benchmark::State& state) { run_plain(state, Steps::kSameWork); }
void BM_bare_sequence(benchmark::State& state) { run_plain(state, Steps::kBare); }
void BM_flushes_alone(benchmark::State& state) { run_plain(state, Steps::kFlushesAlone); }

// Our write and a plain sequence in turn, the order swapped every
// iteration; the counters are each side's CPU seconds per call.
void run_pairs(benchmark::State& state, Steps steps) {
  Ours ours;
  PlainSequence plain{steps};
  for (int i = 0; i < kWarmUp; ++i) (void)(ours.write() && plain());
  kz3::bench::run_in_pairs(state, 1, [&] { return ours.write(); }, plain);
}

void BM_cpu_pairs(benchmark::State& state) { run_pairs(state, Steps::kSameWork); }
void BM_cpu_pairs_bare(benchmark::State& state) { run_pairs(state, Steps::kBare); }

BENCHMARK(BM_cpu_pairs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_cpu_pairs_bare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_savedata_write)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_plain_c_replace)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_bare_sequence)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_flushes_alone)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  const char* row = "savedata_write of 4,096 bytes into an 8,192-byte slot";
  const std::string in_pairs = std::string(row) + ", CPU in pairs";
  kz3::bench::print_summary({in_pairs, "plain C sequence", rep.ours_in_pairs_of("BM_cpu_pairs"),
                             rep.peer_in_pairs_of("BM_cpu_pairs"), 0.9, 0});
  kz3::bench::print_summary({in_pairs, "the bare sequence", rep.ours_in_pairs_of("BM_cpu_pairs_bare"),
                             rep.peer_in_pairs_of("BM_cpu_pairs_bare"), 0, 0});
  kz3::bench::print_summary({row, "plain C sequence", rep.seconds_of("BM_savedata_write"),
                             rep.seconds_of("BM_plain_c_replace"), 0, 0});
  kz3::bench::print_summary({row, "the bare sequence", rep.seconds_of("BM_savedata_write"),
                             rep.seconds_of("BM_bare_sequence"), 0, 0});
  kz3::bench::print_summary({std::string(row) + ", wall clock", "plain C sequence",
                             rep.real_seconds_of("BM_savedata_write"),
                             rep.real_seconds_of("BM_plain_c_replace"), 0, 0});
  kz3::bench::print_summary({std::string(row) + ", wall clock", "the flushes alone",
                             rep.real_seconds_of("BM_savedata_write"),
                             rep.real_seconds_of("BM_flushes_alone"), 0, 0});
  kz3::bench::print_summary({row, "the flushes alone", rep.seconds_of("BM_savedata_write"),
                             rep.seconds_of("BM_flushes_alone"), 0, 0});
  benchmark::Shutdown();
  return rep.exit_code();
}
