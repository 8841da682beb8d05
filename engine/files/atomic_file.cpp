// files/atomic_file.cpp: the one way a user's file is replaced: a temporary
// file created exclusively beside the target, written, synced, renamed over
// it, then the folder synced. Every system call goes through ReplaceOps so
// that tests can fail each step and check that nothing is left behind.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "files/file.h"

namespace kz3 {
namespace {

constexpr int kNameAttempts = 64;

int real_open_at(void*, int dir_fd, const char* name, int flags, mode_t mode) {
  return openat(dir_fd, name, flags, mode);
}
ssize_t real_write(void*, int fd, const void* buf, size_t n) {
  return ::write(fd, buf, n);
}
int real_sync(void*, int fd) { return fsync(fd); }
int real_close(void*, int fd) { return ::close(fd); }
int real_rename(void*, int dir_fd, const char* from, const char* to,
                unsigned flags) {
  if (flags == 0) return renameat(dir_fd, from, dir_fd, to);
  // Through the system call: older C libraries (and Android before API 30)
  // have no wrapper; a kernel without it answers ENOSYS. kRenameNoReplace
  // is the kernel's RENAME_NOREPLACE.
  return static_cast<int>(
      syscall(SYS_renameat2, dir_fd, from, dir_fd, to, flags));
}
int real_link(void*, int dir_fd, const char* from, const char* to) {
  return linkat(dir_fd, from, dir_fd, to, 0);
}
int real_unlink(void*, int dir_fd, const char* name) {
  return unlinkat(dir_fd, name, 0);
}

// The writer name of the replaces that name no temporary of their own.
constexpr std::string_view kDefaultTempWriter = "kz3tmp";

size_t default_temp_name(void*, char* buf, size_t cap) {
  return atomic_temp_name(kDefaultTempWriter, buf, cap);
}

bool is_component(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  return s.find('/') == std::string_view::npos &&
         s.find('\0') == std::string_view::npos;
}

void fail(ReplaceFailure* why, ReplaceStep step, int err) {
  if (why) *why = {step, err};
}

// Writes all n bytes, resuming after short writes and interruptions; answers
// 0 or the errno of the failed write.
int write_fully(const ReplaceOps& ops, int fd, const void* data, size_t n) {
  auto p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t w = ops.write(ops.ctx, fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno ? errno : EIO;
    }
    if (w == 0) return EIO;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

}  // namespace

const ReplaceOps kReplaceOps = {nullptr,    real_open_at, real_write,
                                real_sync,  real_close,   real_rename,
                                real_link,  real_unlink};

// The state behind stream(): it outlives moves of the AtomicFile.
struct AtomicFile::StreamCookie {
  const ReplaceOps* ops = nullptr;
  int fd = -1;
  int err = 0;  // errno of the first failed write
};

namespace {

ssize_t cookie_write(void* c, const char* buf, size_t n) {
  auto* cookie = static_cast<AtomicFile::StreamCookie*>(c);
  if (cookie->err) return 0;
  if (int err = write_fully(*cookie->ops, cookie->fd, buf, n); err != 0) {
    cookie->err = err;
    return 0;  // stdio marks the stream failed
  }
  return static_cast<ssize_t>(n);
}

// The descriptor stays with the AtomicFile; closing the stream only ends
// the buffering.
int cookie_close(void*) { return 0; }

}  // namespace

void AtomicFile::move_from(AtomicFile& o) {
  ops_ = o.ops_;
  dir_fd_ = std::exchange(o.dir_fd_, -1);
  fd_ = std::exchange(o.fd_, -1);
  stream_ = std::exchange(o.stream_, nullptr);
  cookie_ = std::exchange(o.cookie_, nullptr);
  temp_exists_ = std::exchange(o.temp_exists_, false);
  std::memcpy(name_, o.name_, sizeof name_);
  name_len_ = std::exchange(o.name_len_, 0);
}

AtomicFile::AtomicFile(AtomicFile&& o) noexcept { move_from(o); }

AtomicFile& AtomicFile::operator=(AtomicFile&& o) noexcept {
  if (this != &o) {
    abort();
    move_from(o);
  }
  return *this;
}

AtomicFile::~AtomicFile() { abort(); }

Result<AtomicFile> AtomicFile::create(int dir_fd, mode_t mode,
                                      ReplaceFailure* why, TempNameFn namer,
                                      void* namer_ctx, const ReplaceOps* ops) {
  fail(why, ReplaceStep::None, 0);
  AtomicFile f;
  f.ops_ = ops ? ops : &kReplaceOps;
  f.dir_fd_ = dir_fd;
  if (!namer) namer = default_temp_name;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    errno = 0;
    const size_t len = namer(namer_ctx, f.name_, sizeof f.name_);
    if (len == 0 || len >= sizeof f.name_ ||
        !is_component({f.name_, len})) {
      const int err = errno ? errno : EINVAL;
      fail(why, ReplaceStep::Create, err);
      return err == EINVAL ? Error::InvalidPath : error_from_errno(err);
    }
    f.name_[len] = 0;
    const int fd = f.ops_->open_at(f.ops_->ctx, dir_fd, f.name_,
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW |
                                       O_CLOEXEC,
                                   mode);
    if (fd >= 0) {
      f.fd_ = fd;
      f.name_len_ = len;
      f.temp_exists_ = true;
      return f;
    }
    const int err = errno;
    if (err != EEXIST) {
      fail(why, ReplaceStep::Create, err);
      return error_from_errno(err);
    }
  }
  fail(why, ReplaceStep::Create, EEXIST);
  return Error::PathAlreadyExists;
}

Error AtomicFile::write_all(std::span<const uint8_t> bytes,
                            ReplaceFailure* why) {
  fail(why, ReplaceStep::None, 0);
  if (fd_ < 0) {
    fail(why, ReplaceStep::Write, EBADF);
    return Error::NotOpenForWriting;
  }
  if (bytes.empty()) return Error::None;
  if (stream_) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) == bytes.size())
      return Error::None;
    const int err = cookie_->err ? cookie_->err : EIO;
    fail(why, ReplaceStep::Write, err);
    return error_from_errno(err);
  }
  if (int err = write_fully(*ops_, fd_, bytes.data(), bytes.size()); err != 0) {
    fail(why, ReplaceStep::Write, err);
    return error_from_errno(err);
  }
  return Error::None;
}

FILE* AtomicFile::stream() {
  if (stream_ || fd_ < 0) return stream_;
  auto* cookie = allocator_new<StreamCookie>(Allocator{});
  if (!cookie) return nullptr;
  cookie->ops = ops_;
  cookie->fd = fd_;
  cookie_io_functions_t io = {};
  io.write = cookie_write;
  io.close = cookie_close;
  FILE* f = fopencookie(cookie, "wb", io);
  if (!f) {
    allocator_delete(Allocator{}, cookie);
    return nullptr;
  }
  cookie_ = cookie;
  stream_ = f;
  return stream_;
}

Error AtomicFile::commit(std::string_view target, ReplacePolicy policy,
                         ReplaceFailure* why, FileSyncRule sync) {
  dir_listing_scope_forget();  // the target's folder gains or changes an entry
  fail(why, ReplaceStep::None, 0);
  if (!temp_exists_) {
    fail(why, ReplaceStep::Rename, EBADF);
    return Error::NotOpenForWriting;
  }
  char to[256];
  if (!is_component(target) || target.size() >= sizeof to) {
    const int err = target.size() >= sizeof to ? ENAMETOOLONG : EINVAL;
    abort();
    fail(why, ReplaceStep::Rename, err);
    return err == EINVAL ? Error::InvalidPath : Error::NameTooLong;
  }
  std::memcpy(to, target.data(), target.size());
  to[target.size()] = 0;

  auto give_up = [&](ReplaceStep step, int err) {
    abort();
    fail(why, step, err);
    return error_from_errno(err);
  };

  if (stream_) {
    int err = std::fflush(stream_) == 0 ? 0 : (cookie_->err ? cookie_->err : EIO);
    if (!err && std::ferror(stream_)) err = cookie_->err ? cookie_->err : EIO;
    std::fclose(stream_);
    stream_ = nullptr;
    allocator_delete(Allocator{}, std::exchange(cookie_, nullptr));
    if (err) return give_up(ReplaceStep::Write, err);
  }
  if (fd_ >= 0) {
    if (ops_->sync(ops_->ctx, fd_) != 0) {
      const int err = errno;
      const bool unsupported = err == EINVAL || err == EOPNOTSUPP;
      if (!(unsupported && sync == FileSyncRule::UnsupportedIsDone))
        return give_up(ReplaceStep::Sync, err);
    }
    const int fd = std::exchange(fd_, -1);
    // Linux releases the descriptor even when close reports an error.
    if (ops_->close(ops_->ctx, fd) != 0) return give_up(ReplaceStep::Close, errno);
  }

  switch (policy) {
    case ReplacePolicy::Replace:
      if (ops_->rename(ops_->ctx, dir_fd_, name_, to, 0) != 0)
        return give_up(ReplaceStep::Rename, errno);
      break;
    case ReplacePolicy::NoReplace:
      if (ops_->rename(ops_->ctx, dir_fd_, name_, to, kRenameNoReplace) != 0) {
        const int err = errno;
        if (err != EINVAL && err != ENOSYS) return give_up(ReplaceStep::Rename, err);
        // The file system cannot rename without replacing; a hard link
        // fails just the same when the target exists.
        if (ops_->link(ops_->ctx, dir_fd_, name_, to) != 0)
          return give_up(ReplaceStep::Rename, errno);
        // The target holds the content now; a temporary name that cannot
        // be removed is only litter.
        (void)ops_->unlink(ops_->ctx, dir_fd_, name_);
      }
      break;
  }
  temp_exists_ = false;
  // EINVAL: the file system cannot sync a directory; the rename stands.
  if (ops_->sync(ops_->ctx, dir_fd_) != 0 && errno != EINVAL) {
    const int err = errno;
    fail(why, ReplaceStep::SyncDir, err);
    return error_from_errno(err);
  }
  return Error::None;
}

void AtomicFile::abort() {
  if (stream_) {
    cookie_->err = ECANCELED;  // drop what is still buffered
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (cookie_) allocator_delete(Allocator{}, std::exchange(cookie_, nullptr));
  if (fd_ >= 0) (void)ops_->close(ops_->ctx, std::exchange(fd_, -1));
  if (temp_exists_) {
    (void)ops_->unlink(ops_->ctx, dir_fd_, name_);
    temp_exists_ = false;
  }
}

Error file_replace(int dir_fd, std::string_view target,
                   std::span<const uint8_t> bytes, mode_t mode,
                   ReplacePolicy policy, ReplaceFailure* why,
                   const ReplaceOps* ops) {
  auto f = AtomicFile::create(dir_fd, mode, why, nullptr, nullptr, ops);
  if (!f.ok()) return f.error;
  if (Error e = f.value.write_all(bytes, why); e != Error::None) return e;
  return f.value.commit(target, policy, why);
}

namespace {
std::atomic<uint64_t> g_temp_counter{0};

// The process id of a name that is exactly "." + writer + "." + pid + "."
// + count (decimal digits, no leading sign); 0 when it is not one.
long temp_name_pid(std::string_view name, std::string_view writer) {
  if (name.size() < writer.size() + 5 || name[0] != '.' ||
      name.substr(1, writer.size()) != writer || name[writer.size() + 1] != '.')
    return 0;
  std::string_view rest = name.substr(writer.size() + 2);
  const size_t dot = rest.find('.');
  if (dot == 0 || dot == std::string_view::npos || dot > 9 || dot + 1 == rest.size())
    return 0;
  long pid = 0;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (i == dot) continue;
    if (rest[i] < '0' || rest[i] > '9') return 0;
    if (i < dot) pid = pid * 10 + (rest[i] - '0');
  }
  if (rest.size() - dot - 1 > 20) return 0;
  return pid;
}
}  // namespace

size_t atomic_temp_name(std::string_view writer, char* buf, size_t cap) {
  const uint64_t n = g_temp_counter.fetch_add(1, std::memory_order_relaxed);
  const int len = std::snprintf(buf, cap, ".%.*s.%ld.%llu", static_cast<int>(writer.size()),
                                writer.data(), static_cast<long>(getpid()),
                                static_cast<unsigned long long>(n));
  return (len > 0 && static_cast<size_t>(len) < cap) ? static_cast<size_t>(len) : 0;
}

namespace {

// The process id of a name that is "." + X + suffix + "." + pid + "." +
// count for some non-empty X; 0 when it is not one.
long any_temp_name_pid(std::string_view name, std::string_view suffix) {
  const size_t count_dot = name.rfind('.');
  if (count_dot == std::string_view::npos || count_dot < 2) return 0;
  const size_t pid_dot = name.rfind('.', count_dot - 1);
  if (pid_dot == std::string_view::npos || pid_dot < 1) return 0;
  const std::string_view writer = name.substr(1, pid_dot - 1);
  if (writer.size() <= suffix.size() ||
      writer.substr(writer.size() - suffix.size()) != suffix)
    return 0;
  return temp_name_pid(name, writer);
}

// Removes the entry `name` when `pid` (from its name) is a process that is
// gone and it is a regular file; answers whether it was removed.
bool remove_if_dead(int dir_fd, std::string_view name, long pid) {
  if (pid <= 0 || pid == static_cast<long>(getpid())) return false;
  // Only a writer known to be gone: a live process, or one this process
  // may not signal (another app's), keeps its file.
  if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) return false;
  char n[256];
  if (name.size() >= sizeof n) return false;
  std::memcpy(n, name.data(), name.size());
  n[name.size()] = 0;
  struct stat st;
  if (fstatat(dir_fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  return unlinkat(dir_fd, n, 0) == 0;
}

// Removes the regular files whose names `pid_of` maps to a process that is
// gone.
template <typename PidOf>
void remove_dead_temps(int dir_fd, PidOf pid_of) {
  DirReader reader(dir_fd, ".");
  DirReader::Entry e;
  while (reader.next(&e)) (void)remove_if_dead(dir_fd, e.name, pid_of(e.name));
}

}  // namespace

void atomic_remove_stale_temps(int dir_fd, std::string_view writer) {
  remove_dead_temps(dir_fd, [writer](std::string_view name) { return temp_name_pid(name, writer); });
}

bool atomic_remove_stale_temp(int dir_fd, std::string_view name, std::string_view writer) {
  return remove_if_dead(dir_fd, name, temp_name_pid(name, writer));
}

void atomic_remove_stale_default_temps(int dir_fd) {
  atomic_remove_stale_temps(dir_fd, kDefaultTempWriter);
}

void atomic_remove_stale_temps_any(int dir_fd, std::string_view suffix) {
  remove_dead_temps(dir_fd, [suffix](std::string_view name) { return any_temp_name_pid(name, suffix); });
}

}  // namespace kz3
