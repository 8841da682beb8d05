// saves/save_fixture.h: a temporary save folder with its backend state, an
// attached platform context over a memory console, and ReplaceOps that fail
// one chosen system call once.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform_context.h"
#include "saves/save_backend.h"
#include "support/file_tree.h"
#include "support/memory_console.h"

namespace kz3::testing {

enum class FaultCall : uint8_t { None, OpenRead, Create, Write, Sync, Close, Rename, SyncDir };

// Real system calls, except that the first call of `call` (the n-th when
// `nth` is set) fails with `err`. Records every temporary name created.
struct FaultOps {
  FaultCall call = FaultCall::None;
  int err = EIO;
  int nth = 1;
  int seen = 0;
  bool fired = false;
  int dir_fd = -1;  // sync of this handle is the folder sync
  std::vector<std::string> created;

  bool hit(FaultCall c) {
    if (c != call || fired) return false;
    if (++seen < nth) return false;
    fired = true;
    errno = err;
    return true;
  }
  static FaultOps& of(void* ctx) { return *static_cast<FaultOps*>(ctx); }
  static int open_at(void* ctx, int dir, const char* name, int flags, mode_t mode) {
    auto& f = of(ctx);
    if (f.hit((flags & O_CREAT) ? FaultCall::Create : FaultCall::OpenRead)) return -1;
    const int fd = kReplaceOps.open_at(nullptr, dir, name, flags, mode);
    if (fd >= 0 && (flags & O_CREAT)) f.created.push_back(name);
    return fd;
  }
  static ssize_t write(void* ctx, int fd, const void* b, size_t n) {
    if (of(ctx).hit(FaultCall::Write)) return -1;
    return kReplaceOps.write(nullptr, fd, b, n);
  }
  static int sync(void* ctx, int fd) {
    auto& f = of(ctx);
    if (f.hit(fd == f.dir_fd ? FaultCall::SyncDir : FaultCall::Sync)) return -1;
    return kReplaceOps.sync(nullptr, fd);
  }
  static int close(void* ctx, int fd) {
    if (of(ctx).hit(FaultCall::Close)) {
      kReplaceOps.close(nullptr, fd);  // Linux frees the descriptor anyway
      errno = of(ctx).err;
      return -1;
    }
    return kReplaceOps.close(nullptr, fd);
  }
  static int rename(void* ctx, int dir, const char* from, const char* to, unsigned flags) {
    if (of(ctx).hit(FaultCall::Rename)) return -1;
    return kReplaceOps.rename(nullptr, dir, from, to, flags);
  }
  static int link(void*, int dir, const char* from, const char* to) {
    return kReplaceOps.link(nullptr, dir, from, to);
  }
  static int unlink(void*, int dir, const char* name) {
    return kReplaceOps.unlink(nullptr, dir, name);
  }
  ReplaceOps table() {
    return ReplaceOps{this, open_at, write, sync, close, rename, link, unlink};
  }
};

// A save folder, its backend state, and the platform context the
// diagnostic hook prints through.
class SaveDir {
 public:
  SaveDir() : tree_("kz3-saves-") {
    state.dir_fd = tree_.save_fd;
    faults.dir_fd = tree_.save_fd;
    ops_ = faults.table();
    state.ops = &ops_;
    state.notice = {this, [](void* ctx, const char* text, size_t len) {
                      static_cast<SaveDir*>(ctx)->notices.emplace_back(text, len);
                    }};
    platform.console = &console.console;
    platform_context_set_attached(platform, true);
    backend = savedata_backend_make(state, Allocator{});
    backend.diag_context = &platform;
  }

  std::string path(const std::string& name) const { return tree_.save + "/" + name; }
  void put(const std::string& name, const std::string& bytes) { write_file(path(name), bytes); }
  std::string get(const std::string& name) const { return read_file(path(name)); }
  std::set<std::string> names() const { return list_dir(tree_.save); }
  const std::string& folder() const { return tree_.save; }
  int fd() const { return tree_.save_fd; }

  TempTree tree_;
  FaultOps faults;
  SaveBackendState state;
  MemoryConsole console;
  PlatformContext platform;
  SaveBackend backend;
  std::vector<std::string> notices;

 private:
  ReplaceOps ops_{};
};

inline std::string bytes_of(size_t n, char fill) { return std::string(n, fill); }

}  // namespace kz3::testing
