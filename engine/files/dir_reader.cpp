// files/dir_reader.cpp: DirReader, a folder's entries in the order the system
// lists them: on Linux read from the kernel's records a buffer at a time,
// elsewhere through the C library's directory stream.
#include <dirent.h>
#include <fcntl.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#include <unistd.h>

#include <cerrno>

#include "files/file.h"

namespace kz3 {

DirReader::DirReader(int dir_fd, const char* path) {
  const int fd = openat(dir_fd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
#if !defined(__linux__)
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return;
  }
  dir_ = d;
#endif
  fd_ = fd;
}

DirReader::~DirReader() {
#if !defined(__linux__)
  if (dir_) {
    closedir(static_cast<DIR*>(dir_));
    return;
  }
#endif
  if (fd_ >= 0) close(fd_);
}

bool DirReader::next(Entry* e) {
  if (fd_ < 0) return false;
#if defined(__linux__)
  // The kernel's record: inode, offset, record length, type, name.
  struct Entry64 {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
  };
  if (at_ >= size_) {
    long n;
    do {
      n = syscall(SYS_getdents64, fd_, buf_, sizeof buf_);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {  // the end, or an error: readdir stops there too
      size_ = at_ = 0;
      return false;
    }
    size_ = n;
    at_ = 0;
  }
  const auto* d = reinterpret_cast<const Entry64*>(buf_ + at_);
  at_ += d->reclen;
  e->name = std::string_view(d->name);
  e->type = d->type;
  return true;
#else
  const dirent* d = readdir(static_cast<DIR*>(dir_));
  if (!d) return false;
  e->name = std::string_view(d->d_name);
  e->type = d->d_type;
  return true;
#endif
}

}  // namespace kz3
