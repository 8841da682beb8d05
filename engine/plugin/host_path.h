// plugin/host_path.h: confined path checks, case-insensitive resolution and small
// file reads for the host adapter. Game folders come from Windows and DOS
// media and may hold symbolic links pointing anywhere; everything below a
// folder handle is reached without following a link and without leaving
// the folder through "..", an absolute path or a link.
//
// Failures answer false only; nothing here writes a message. Allocation
// failures throw std::bad_alloc (caught by the adapter's slots).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kz3 {

// An owned file descriptor, closed on destruction.
class HostFd {
 public:
  HostFd() = default;
  explicit HostFd(int fd) : fd_(fd) {}
  HostFd(HostFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  HostFd& operator=(HostFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  HostFd(const HostFd&) = delete;
  HostFd& operator=(const HostFd&) = delete;
  ~HostFd() { reset(); }
  void reset();
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Limits of a relative path resolved below a root.
inline constexpr size_t kHostMaxPathComponents = 16;
inline constexpr size_t kHostReadChunk = 4096;

// True when `path` is absolute, has no ".." component, is not a symbolic
// link and is a directory (want_directory) or a regular file. A missing
// path passes only without must_exist, and only when its parent is missing
// or a directory.
bool host_path_check(std::string_view path, bool must_exist, bool want_directory);

// Opens an absolute directory path as a handle, refusing a link at its end.
HostFd host_open_directory(std::string_view path);

// The entry names of a directory handle except "." and "..", in directory
// order, stopping once `limit` names are held. False when it cannot be read.
// `types`, when given, receives each name's dirent type (DT_UNKNOWN where
// the file system does not report one).
bool host_list_directory(int dir_fd, size_t limit, std::vector<std::string>* names,
                         std::vector<uint8_t>* types = nullptr);

// What an entry of a listing is, as an lstat would say: the listed type
// where the file system gave one, else fstatat without following a link.
enum class HostEntryKind : uint8_t { Missing, Directory, Regular, Other };
HostEntryKind host_entry_kind(int dir_fd, const char* name, uint8_t dirent_type);

// Finds `relative` ("\" or "/" separated, ASCII case ignored) below the
// root: each component must match exactly one entry, inner components must
// be directories and the last a regular file. On success `resolved` holds
// the path as written on disk. `link_met` is set when the search failed
// because it met a symbolic link.
bool host_path_resolve(int root_fd, std::string_view relative,
                       std::string* resolved, bool* link_met);
bool host_path_resolve(std::string_view root, std::string_view relative,
                       std::string* resolved, bool* link_met);

// host_path_resolve, retried with the base name alone on a plain miss.
bool host_path_resolve_or_base_name(int root_fd, std::string_view relative,
                                    std::string* resolved, bool* link_met);

// Reads the regular file `relative` (exact names, "/" separated) below the
// root handle into `out`: every component is opened beneath its parent
// without following links, and a file larger than `limit` bytes fails. On
// failure `out` is empty.
bool host_file_read_small(int root_fd, std::string_view relative, size_t limit,
                          std::string* out);

}  // namespace kz3
