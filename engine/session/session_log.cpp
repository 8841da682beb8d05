// session/session_log.cpp: the Session's runtime log (an append-only file
// kept under 1 MiB by starting over a file it made itself, held open from its
// first write so that it stays the Session's own whatever later holds its
// name, and locked meanwhile so that no other session removes it) and its
// host messages (the 64-entry ring and the session error text).
// Texts kept in fixed buffers are cut on UTF-8 character boundaries.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/ascii.h"
#include "core/buffer.h"
#include "session/session.h"

namespace kz3 {
namespace {

constexpr size_t kLogLimit = 1048576;

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Length of the sequence a lead byte begins; 0 for a byte that begins none.
size_t utf8_sequence_length(uint8_t b) {
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 0;
}

bool write_fully(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// O_NONBLOCK: a FIFO or device at the log path must not block the engine
// thread; only a regular file is accepted.
constexpr int kLogFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;

// The name of the cache log's file `n` into `out` (kLogPathBytes): the log
// path itself for 0, else the same name with ".<n>" before its extension
// (".../kz3_runtime.2.log"). False when it does not fit.
constexpr size_t kLogPathBytes = 4096 + 8;
bool cache_log_name(std::string_view path, uint32_t n, char* out) {
  if (n == 0) {
    if (path.size() >= kLogPathBytes) return false;
    std::memcpy(out, path.data(), path.size());
    out[path.size()] = '\0';
    return true;
  }
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const size_t cut =
      dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash + 1)
          ? dot
          : path.size();
  const int w = std::snprintf(out, kLogPathBytes, "%.*s.%u%.*s", static_cast<int>(cut),
                              path.data(), n, static_cast<int>(path.size() - cut),
                              path.data() + cut);
  return w > 0 && static_cast<size_t>(w) < kLogPathBytes;
}

// Whether the file open as `fd` is what `path` names now.
bool names(int fd, const char* path) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::fstatat(AT_FDCWD, path, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Moves the file at `path` to `to` unless something is there already.
bool move_no_replace(const char* path, const char* to) {
  if (::renameat2(AT_FDCWD, path, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a second name, then the first goes.
  if (::link(path, to) != 0) return false;
  return ::unlink(path) == 0 || errno == ENOENT;
}

// Moves the cache log `held` (open, and locked by another live session)
// from `path` to the first of the cache log's other names that no live
// session holds, removing the finished log found there: the session that
// writes it goes on writing it there, and its lines stay on disk. False
// when every other name is held.
bool move_aside(std::string_view path, int held, const char* at) {
  char aside[kLogPathBytes];
  for (uint32_t n = 1; n < kCacheLogNames; ++n) {
    if (!cache_log_name(path, n, aside)) return false;
    const int there = ::open(aside, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (there >= 0) {
      const bool live = ::flock(there, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      const bool removed = !live && names(there, aside) && ::unlink(aside) == 0;
      ::close(there);
      if (!removed) continue;
    } else if (errno == ELOOP) {
      if (::unlink(aside) != 0) continue;
    } else if (errno != ENOENT) {
      continue;
    }
    if (!names(held, at)) return true;  // it moved meanwhile: the name is free anyway
    if (move_no_replace(at, aside)) return true;
  }
  return false;
}

// Starts the cache log over at `path`: the Session makes a file of its own
// there, locked for as long as it is open. What held the name is removed,
// unless another live session holds it (its lock): that file is moved to
// another of the cache log's names, so the name always leads to the newest
// session's log and no live session's log is lost. A file that cannot be
// moved (every other name held, or `move` unset) stays: -1, and the caller
// tries the next name for the Session's own file. The old file's lock is kept until the
// new file is made and locked, and the name must still lead to it, so that
// two sessions starting together never remove each other's new file.
int take_cache_log(std::string_view path, const char* at, bool move, bool* failed) {
  *failed = false;
  // Another session (in another process) may make the file between the
  // removal and the exclusive create; then it is its file, not ours.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int old = ::open(at, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (old >= 0) {
      if (::flock(old, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        const bool moved = move && move_aside(path, old, at);
        ::close(old);
        if (!moved) return -1;
        continue;
      }
      if (!names(old, at)) {  // something else took the name meanwhile: look again
        ::close(old);
        continue;
      }
      if (::unlink(at) != 0 && errno != ENOENT) {
        ::close(old);
        *failed = true;
        return -1;
      }
    } else if (errno == ELOOP) {
      // A link at the name is nobody's log.
      if (::unlink(at) != 0 && errno != ENOENT) {
        *failed = true;
        return -1;
      }
    } else if (errno != ENOENT) {
      *failed = true;
      return -1;
    }
    const int fd = ::open(at, kLogFlags | O_CREAT | O_EXCL, 0600);
    const int err = errno;
    // A lock that cannot be had at all (a file system without locks) leaves
    // the file unlocked, as it was before locks were taken.
    const bool theirs = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (old >= 0) ::close(old);
    if (theirs) {
      ::close(fd);
      return -1;
    }
    if (fd >= 0) return fd;
    if (err != EEXIST) {
      *failed = true;
      return -1;
    }
  }
  *failed = true;
  return -1;
}

// Opens the runtime log by name: a regular file with one link, never
// through a link, read and write (the host reads it through the same
// descriptor). A file the Session starts over is made anew at the cache
// log's name (only when every other name is held, at the first of them no
// other live session holds); otherwise a missing file is made and an
// existing one appended to. *made tells which; *size is the size found.
int open_log(const Session& s, bool* made, uint64_t* size) {
  const std::string_view path = s.log_path.text();
  *made = false;
  int fd = -1;
  if (s.log_start_over) {
    char name[kLogPathBytes];
    for (uint32_t n = 0; n < kCacheLogNames && fd < 0; ++n) {
      if (!cache_log_name(path, n, name)) return -1;
      bool failed = false;
      fd = take_cache_log(path, name, n == 0, &failed);
      if (failed) return -1;
    }
    *made = fd >= 0;
  } else {
    const char* p = reinterpret_cast<const char*>(s.log_path.data());
    fd = ::open(p, kLogFlags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0)
      *made = true;
    else if (errno == EEXIST)
      fd = ::open(p, kLogFlags);
    // Shared: sessions may append to one log, but none starts it over
    // while this one writes it.
    if (fd >= 0) (void)::flock(fd, LOCK_SH | LOCK_NB);
  }
  if (fd < 0) return -1;
  struct stat st {};
  // A second hard link would make the log another name of someone's file.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    return -1;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return fd;
}

bool log_write_locked(Session& s, const uint8_t* bytes, size_t length) {
  if (s.log_fd < 0) {
    bool made = false;
    uint64_t size = 0;
    const int fd = open_log(s, &made, &size);
    if (fd < 0) return false;
    s.log_fd = fd;
    s.log_made = made ? 1 : 0;
    s.log_start = size;
  }
  const size_t n = length < kLogLimit ? length : kLogLimit;
  const uint8_t* data = bytes + (length - n);
  struct stat st {};
  if (fstat(s.log_fd, &st) != 0) return false;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (n > 0 && !(size <= kLogLimit && kLogLimit - size >= n)) {
    // The size rule starts over only a file this Session made; a file that
    // was there before is never cut, and takes no more lines.
    if (!s.log_made || ftruncate(s.log_fd, 0) != 0) return false;
    s.log_start = 0;
  }
  return write_fully(s.log_fd, data, n);
}

void close_log_locked(Session& s) {
  if (s.log_fd >= 0) ::close(s.log_fd);
  s.log_fd = -1;
  s.log_made = 0;
  s.log_start = 0;
}

}  // namespace

size_t session_utf8_cut(const char* text, size_t n, size_t limit) {
  if (n <= limit) return n;
  if (limit == 0) return 0;
  const auto* t = reinterpret_cast<const uint8_t*>(text);
  size_t p = limit - 1;
  int steps = 0;
  while (is_continuation(t[p]) && p > 0 && steps < 3) {
    --p;
    ++steps;
  }
  if (is_continuation(t[p])) return limit;  // more than three: keep L
  const size_t len = utf8_sequence_length(t[p]);
  if (len != 0 && p + len > limit) return p;
  return limit;
}

bool session_log_name_of(std::string_view log_path, std::string_view name) {
  char own[kLogPathBytes];
  for (uint32_t n = 0; n < kCacheLogNames; ++n) {
    if (!cache_log_name(log_path, n, own)) return false;
    std::string_view leaf(own);
    leaf.remove_prefix(leaf.rfind('/') + 1);  // npos + 1 is 0
    if (ascii_equal_any_case(leaf, name)) return true;
  }
  return false;
}

bool session_log_write(Session& s, const void* bytes, size_t length) {
  if (length > 0 && !bytes) return false;
  HostLock lock(s.log_mutex);
  return log_write_locked(s, static_cast<const uint8_t*>(bytes), length);
}

bool session_log_use_fallback(Session& s) {
  HostLock lock(s.log_mutex);
  if (s.fallback_log_path.empty() || s.fallback_log_path.text() == s.log_path.text())
    return false;
  std::swap(s.log_path, s.fallback_log_path);
  close_log_locked(s);
  s.log_start_over = 1;
  ByteBuffer line(s.allocator);
  Error e = line.append("kz3: the runtime log ");
  if (e == Error::None) e = line.append(s.fallback_log_path.text());
  if (e == Error::None) e = line.append(" cannot be written; this session logs here\n");
  const bool ok = log_write_locked(s, reinterpret_cast<const uint8_t*>(""), 0);
  if (ok && e == Error::None) (void)log_write_locked(s, line.data(), line.size());
  s.log_fell_back.store(1, std::memory_order_release);
  return ok;
}

bool session_log_fell_back(Bkz3Session* handle) {
  const Session* s = session_from_handle(handle);
  return s && s->log_fell_back.load(std::memory_order_acquire) != 0;
}

bool session_log_start_over(Bkz3Session* handle) {
  Session* s = session_from_handle(handle);
  if (!s) return false;
  HostLock lock(s->log_mutex);
  close_log_locked(*s);
  s->log_start_over = 1;
  return log_write_locked(*s, reinterpret_cast<const uint8_t*>(""), 0);
}

int session_log_reader(Bkz3Session* handle, uint64_t* start) {
  Session* s = session_from_handle(handle);
  if (!s || !start) return -1;
  HostLock lock(s->log_mutex);
  if (s->log_fd < 0) return -1;
  const int fd = ::fcntl(s->log_fd, F_DUPFD_CLOEXEC, 0);
  if (fd >= 0) *start = s->log_start;
  return fd;
}

void session_log_close(Session& s) {
  HostLock lock(s.log_mutex);
  close_log_locked(s);
}

bool session_log_write_hook(void* session, const void* bytes, size_t length) {
  if (!session) return false;
  return session_log_write(*static_cast<Session*>(session), bytes, length);
}

int session_stdout_write(void* session, const char* buffer, int length) {
  if (!session || !buffer || length < 0) return -1;
  if (!session_log_write(*static_cast<Session*>(session), buffer,
                         static_cast<size_t>(length)))
    return -1;
  return length;
}

void session_record_message(Session& s, int32_t kind, std::string_view text) {
  const char* t = text.data();
  const size_t n = text.size();
  // A log that cannot be written does not stop the recording.
  (void)session_log_write(s, t, n);
  (void)session_log_write(s, "\n", 1);

  if (n > 0) {
    const size_t kept = session_utf8_cut(t, n, kMessageBytes);
    const size_t slot = static_cast<size_t>(s.message_next % kMessageRingSize);
    std::memcpy(s.messages[slot], t, kept);
    s.message_lengths[slot] = static_cast<uint16_t>(kept);
    s.message_next = (s.message_next + 1) % kMessageRingSize;
    if (s.message_count < kMessageRingSize) ++s.message_count;
  }

  if (s.fault) return;
  if (s.quit_pending && kind >= 0 && kind != kMessageQuitQuestion) return;
  if (kind < 0) s.fault = 1;
  s.last_message_kind = kind;
  ++s.error_count;
  std::memset(s.error_text, 0, sizeof s.error_text);
  const size_t kept = n > 0 ? session_utf8_cut(t, n, kErrorTextBytes - 1) : 0;
  if (kept > 0) std::memcpy(s.error_text, t, kept);
}

void session_post_message(Session& s, int32_t kind, std::string_view text) {
  HostLock lock(s.mutex);
  session_record_message(s, kind, text);
}

}  // namespace kz3
