// file_util.cpp: the tools' file reads and writes over POSIX calls. Writes
// never leave a half-written file under the final name.
#include "file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace kz3::tools {
namespace {

// Reads errno at the moment it is called, so a caller must use it before close() or unlink() can
// change errno, or restore errno first.
std::string why(const std::string& path) { return path + ": " + std::strerror(errno); }

bool write_all(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A write may take only part of the bytes; the next pass goes on from `done`.
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool read_file(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return *error = why(path), false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *error = why(path);
    close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = path + ": not a regular file";
    close(fd);
    return false;
  }
  // Cleared only once the file is open and known to be regular; a read that fails later leaves the
  // bytes read so far in `out`.
  out->clear();
  uint8_t buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = why(path);
      close(fd);
      return false;
    }
    if (n == 0) break;
    out->insert(out->end(), buf, buf + n);
  }
  close(fd);
  return true;
}

bool write_file_replace(const std::string& path, std::span<const uint8_t> bytes,
                        std::string* error) {
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // The temporary lies beside the target, so rename() stays within one file system and swaps the
    // file in as one step.
    tmp = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(attempt);
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Only a taken name is worth another number; other errors would repeat.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return *error = why(tmp), false;
  // The data is flushed before the rename, so the final name does not point at unwritten contents
  // after a crash.
  const bool ok = write_all(fd, bytes) && fsync(fd) == 0;
  const int saved = errno;
  // close() runs even after a failed write, rename() only when both succeeded.
  if (close(fd) != 0 || !ok || rename(tmp.c_str(), path.c_str()) != 0) {
    errno = ok ? errno : saved;
    *error = why(path);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool write_file_new(int dir, const std::string& name, std::span<const uint8_t> bytes,
                    std::string* error) {
  const int fd =
      openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return *error = why(name), false;
  const bool ok = write_all(fd, bytes);
  const int saved = errno;
  if (close(fd) != 0 || !ok) {
    errno = ok ? errno : saved;
    *error = why(name);
    // O_EXCL means this call created the file, so no earlier file is removed here.
    unlinkat(dir, name.c_str(), 0);
    return false;
  }
  return true;
}

bool empty_folder(const std::string& path, std::string* error) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(path, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // A symbolic link is removed itself, not what it points to.
    std::filesystem::remove_all(it->path(), ec);
    if (ec) {
      *error = it->path().string() + ": " + ec.message();
      return false;
    }
  }
  if (ec) *error = path + ": " + ec.message();
  return !ec;
}

bool make_folders(const std::string& path, std::string* error) {
  // "/a/b" makes "/a", then "/a/b"; starting at 1 keeps a leading slash from giving an empty part.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return *error = why(part), false;
  }
  struct stat st;
  // EEXIST also comes from a plain file of that name, so the end result is checked.
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return *error = path + ": not a folder", false;
  return true;
}

}  // namespace kz3::tools
