// Crash safety: a child process (this program, run again with an
// environment flag) rewrites three slots in a loop until the parent kills
// it; every slot is then absent or one whole version, and leftover
// temporary files are never found as slots.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "save_fixture.h"
#include "saves/savedata.h"
#include "vm/vm.h"

extern char** environ;

namespace kz3 {
namespace {

constexpr const char* kChildFlag = "KZ3_SAVE_CRASH_FOLDER";
constexpr uint32_t kSlot = 8192;  // the vexa save length

// The child: versions 1, 2, ... of FLAG01 to FLAG03, each word holding the
// version number, until killed.
TEST(SaveCrash, ChildWriter) {
  const char* folder = std::getenv(kChildFlag);
  if (!folder) GTEST_SKIP() << "runs only as the crash test's child";
  SaveBackendState state;
  state.dir_fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(state.dir_fd, 0);
  PlatformContext platform;  // not attached: warnings stay quiet
  SaveBackend b = savedata_backend_make(state, Allocator{});
  b.diag_context = &platform;
  b.diag = [](PlatformContext*, SaveBackendState&, const SaveDiagnostic&) { return Error::None; };
  std::vector<uint8_t> image(kVmMemorySize);
  VmMemory memory;
  memory.image = image.data();
  memory.size = image.size();
  memory.layout = &kLayoutVexa;
  memory.masks = &kFlagMasksDefault;
  b.memory = &memory;
  for (uint32_t version = 1;; ++version) {
    for (uint32_t i = 0; i < kSlot; i += 4) std::memcpy(&image[i], &version, 4);
    for (const char* slot : {"FLAG01", "FLAG02", "FLAG03"})
      (void)savedata_write(b, slot, image, 0, kSlot);
  }
}

// Absent, or kSlot bytes of one version in every word.
bool whole_version(const std::string& bytes) {
  if (bytes == "<missing>") return true;
  if (bytes.size() != kSlot) return false;
  uint32_t first;
  std::memcpy(&first, bytes.data(), 4);
  for (uint32_t i = 0; i < kSlot; i += 4) {
    uint32_t w;
    std::memcpy(&w, bytes.data() + i, 4);
    if (w != first) return false;
  }
  return true;
}

TEST(SaveCrash, KilledWriterLeavesWholeSlots) {
  if (std::getenv(kChildFlag)) GTEST_SKIP();
  const unsigned seed = static_cast<unsigned>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  std::printf("crash test seed %u\n", seed);
  std::mt19937 rng(seed);
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  for (int round = 0; round < 50; ++round) {
    testing::SaveDir d;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string(kChildFlag) + "=" + d.folder());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=SaveCrash.ChildWriter";
    char* argv[] = {exe, filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe, nullptr, nullptr, argv, envp.data()), 0);
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 60000));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " seed " << seed;
    for (const char* slot : {"FLAG01", "FLAG02", "FLAG03"}) {
      EXPECT_TRUE(whole_version(d.get(slot)))
          << slot << " round " << round << " seed " << seed;
      auto found = savedata_backend_find(d.state, Allocator{}, slot);
      ASSERT_TRUE(found.ok());
      if (!found.value.empty()) {
        EXPECT_EQ(found.value.text(), d.folder() + "/" + slot);
      }
    }
    for (const std::string& name : d.names()) {
      const bool slot = name == "FLAG01" || name == "FLAG02" || name == "FLAG03";
      const bool temp = name.rfind(".FLAG0", 0) == 0 && name.find(".tmp.") != std::string::npos;
      EXPECT_TRUE(slot || temp) << name;
    }
    // The next normal write of each slot removes what the killed writer
    // left of it.
    std::vector<uint8_t> image(kVmMemorySize, 7);
    VmMemory memory;
    memory.image = image.data();
    memory.size = image.size();
    memory.layout = &kLayoutVexa;
    memory.masks = &kFlagMasksDefault;
    d.backend.memory = &memory;
    for (const char* slot : {"FLAG01", "FLAG02", "FLAG03"})
      ASSERT_FALSE(savedata_write(d.backend, slot, image, 0, kSlot).failed) << slot;
    for (const std::string& name : d.names())
      EXPECT_TRUE(name == "FLAG01" || name == "FLAG02" || name == "FLAG03")
          << name << " left after a normal write, round " << round;
  }
}

}  // namespace
}  // namespace kz3
