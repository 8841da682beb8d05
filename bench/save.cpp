// bench_save: savedata_write of 4,096 bytes into an existing 8,192-byte slot
// beside a plain C sequence doing the same work in the same folder (read the
// old file, write a temporary file, fsync, rename, fsync the folder).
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

void BM_savedata_write(benchmark::State& state) {
  kz3::SaveBackendState s;
  s.dir_fd = folder().fd;
  kz3::PlatformContext platform;
  kz3::platform_context_set_attached(platform, true);
  kz3::SaveBackend b = kz3::savedata_backend_make(s, {});
  b.diag_context = &platform;
  std::vector<uint8_t> image(kSlot + kAt, 0x5A);
  for (auto _ : state) {
    const kz3::SaveIo io = kz3::savedata_write(b, "FLAG01", image, kAt, kWrite);
    if (io.count != kWrite) state.SkipWithError("savedata_write failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWrite));
}

// The same work written out by hand.
void BM_plain_c_replace(benchmark::State& state) {
  const int dir = folder().fd;
  std::vector<uint8_t> image(kSlot + kAt, 0x5A), old(kSlot);
  unsigned counter = 0;
  for (auto _ : state) {
    const int in = openat(dir, "PEER01", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const ssize_t got = read(in, old.data(), old.size());
    close(in);
    std::memcpy(old.data() + kAt, image.data() + kAt, kWrite);
    char tmp[64];
    std::snprintf(tmp, sizeof tmp, ".PEER01.tmp.%d.%u", static_cast<int>(getpid()), ++counter);
    const int out = openat(dir, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const ssize_t put = write(out, old.data(), static_cast<size_t>(got));
    fsync(out);
    close(out);
    renameat(dir, tmp, dir, "PEER01");
    fsync(dir);
    if (got != static_cast<ssize_t>(kSlot) || put != got) state.SkipWithError("plain sequence failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWrite));
}

BENCHMARK(BM_savedata_write)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_plain_c_replace)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return kz3::bench::run_beside_peer(
      argc, argv,
      {"savedata_write of 4,096 bytes into an 8,192-byte slot", "plain C sequence",
       "BM_savedata_write", "BM_plain_c_replace", 0.8});
}
