// plugin/host_path.cpp: the adapter's confined file-system access. Paths below a
// root are walked one component at a time with openat/fstatat and
// O_NOFOLLOW, so a link swapped in between a check and an open is refused
// rather than followed.
#include "plugin/host_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "plugin/host_text.h"
#include "files/file.h"

namespace kz3 {

namespace {

// Paths are followed from an open directory descriptor, each component being opened relative to
// the one before. The resolver lists every directory on the way to match names without regard to
// case and returns the spelling found on disk, while the small-file reader opens names exactly as
// given. Descriptors opened on the way are held by HostFd, and the root descriptor stays the
// caller's. host_path_check stands apart: it judges a whole absolute path by lstat and opens
// nothing.
bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

class DirStream {
 public:
  // A fresh handle on the same directory, read through the file layer's
  // reader (no stream of the C library: fewer system calls per listing).
  explicit DirStream(int dir_fd) : reader_(dir_fd, ".") {}
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  bool ok() const { return reader_.ok(); }
  // The next name other than "." and "..", or null at the end.
  const char* next() {
    const DirReader::Entry* e = next_entry();
    return e ? e->name.data() : nullptr;
  }
  // The result points into entry_, which the following call overwrites, so callers copy what they
  // want to keep.
  const DirReader::Entry* next_entry() {
    while (reader_.next(&entry_))
      if (!is_dot_or_dotdot(entry_.name.data())) return &entry_;
    return nullptr;
  }

 private:
  DirReader reader_;
  DirReader::Entry entry_;
};

// Splits at '/'; false for an empty, "." or ".." component or too many.
bool split_components(std::string_view path, std::vector<std::string_view>* out) {
  out->clear();
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    std::string_view c = path.substr(start, slash == std::string_view::npos
                                                ? std::string_view::npos
                                                : slash - start);
    if (c.empty() || c == "." || c == "..") return false;
    if (out->size() == kHostMaxPathComponents) return false;
    out->push_back(c);
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

void HostFd::reset() {
  if (fd_ >= 0) close(fd_);
  // Setting -1 makes a second reset do nothing, so a descriptor number reused elsewhere is not
  // closed by mistake.
  fd_ = -1;
}

bool host_path_check(std::string_view path, bool must_exist, bool want_directory) {
  if (path.empty() || path[0] != '/') return false;
  // Only a whole ".." component is refused; "/a/..b" passes.
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (path.substr(start, slash - start) == "..") return false;
    start = slash + 1;
  }
  // Trailing slashes must go first, because lstat on "/a/link/" would follow the link and hide it
  // from the check below.
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  struct stat st;
  if (lstat(p.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return false;
    return want_directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
  }
  // A path that may be absent passes if its parent is a directory or cannot be examined either. A
  // parent that is a link or a file fails.
  if (must_exist) return false;
  const size_t last = p.rfind('/');
  if (last == std::string::npos || last == 0) return true;
  const std::string parent = p.substr(0, last);
  if (lstat(parent.c_str(), &st) != 0) return true;
  return S_ISDIR(st.st_mode);
}

// O_NOFOLLOW covers the last component only; links earlier in the path are still followed. Failure
// gives an invalid HostFd.
HostFd host_open_directory(std::string_view path) {
  if (path.empty()) return HostFd();
  const std::string p(path);
  return HostFd(open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Entry i of types belongs to entry i of names. Reaching the limit also returns true, so a result
// of exactly limit names may be incomplete.
bool host_list_directory(int dir_fd, size_t limit, std::vector<std::string>* names,
                         std::vector<uint8_t>* types) {
  names->clear();
  if (types) types->clear();
  DirStream dir(dir_fd);
  if (!dir.ok()) return false;
  while (names->size() < limit) {
    const DirReader::Entry* e = dir.next_entry();
    if (!e) break;
    names->emplace_back(e->name);
    if (types) types->push_back(e->type);
  }
  return true;
}

// The listed type saves a system call; only DT_UNKNOWN, which some file systems report, needs
// fstatat. Links are not followed and count as Other.
HostEntryKind host_entry_kind(int dir_fd, const char* name, uint8_t dirent_type) {
  switch (dirent_type) {
    case DT_DIR:
      return HostEntryKind::Directory;
    case DT_REG:
      return HostEntryKind::Regular;
    case DT_UNKNOWN:
      break;
    default:
      return HostEntryKind::Other;
  }
  struct stat st;
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return HostEntryKind::Missing;
  if (S_ISDIR(st.st_mode)) return HostEntryKind::Directory;
  if (S_ISREG(st.st_mode)) return HostEntryKind::Regular;
  return HostEntryKind::Other;
}

bool host_path_resolve(int root_fd, std::string_view relative,
                       std::string* resolved, bool* link_met) {
  if (resolved) resolved->clear();
  if (link_met) *link_met = false;
  if (relative.empty() || root_fd < 0) return false;
  std::string rel(relative);
  for (char& c : rel)
    if (c == '\\') c = '/';
  // The view and the parts cut from it point into rel, which must stay unchanged from here on.
  // ".\Data\x" has become "./Data/x" and is reduced to "Data/x".
  std::string_view view(rel);
  while (view.size() > 1 && view.substr(0, 2) == "./") view.remove_prefix(2);
  if (view.empty() || view[0] == '/') return false;
  std::vector<std::string_view> parts;
  if (!split_components(view, &parts)) return false;

  HostFd holder;  // the current directory once below the root
  // cur only borrows a descriptor, from the caller at first and later from holder, so the root is
  // never closed here.
  int cur = root_fd;
  std::string found;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string match;
    bool matched = false;
    {
      DirStream dir(cur);
      if (!dir.ok()) return false;
      // The scan goes on after a match, since a second one makes the name ambiguous and the result
      // would depend on listing order.
      while (const char* name = dir.next()) {
        if (!host_equals_ignore_case(name, parts[i])) continue;
        if (matched) return false;  // two entries differ only in case
        matched = true;
        match = name;
      }
    }
    if (!matched) return false;
    if (!found.empty()) found += '/';
    found += match;
    struct stat st;
    if (fstatat(cur, match.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
      if (link_met) *link_met = true;
      return false;
    }
    const bool last = i + 1 == parts.size();
    if (last) {
      // The path must end at a regular file; a directory as the last component does not resolve.
      if (!S_ISREG(st.st_mode)) return false;
      break;
    }
    if (!S_ISDIR(st.st_mode)) return false;
    HostFd next(openat(cur, match.c_str(),
                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      // Replaced by a link since the fstatat: still a link met.
      if (errno == ELOOP && link_met) *link_met = true;
      return false;
    }
    holder = std::move(next);
    cur = holder.get();
  }
  // Written only on full success: "data/SAVE.dat" may come back as "Data/save.dat".
  if (resolved) *resolved = std::move(found);
  return true;
}

bool host_path_resolve(std::string_view root, std::string_view relative,
                       std::string* resolved, bool* link_met) {
  if (resolved) resolved->clear();
  if (link_met) *link_met = false;
  if (root.empty()) return false;
  const std::string r(root);
  // There is no O_NOFOLLOW here, so the root itself may be a link; links below it are still
  // refused.
  HostFd fd(open(r.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return false;
  return host_path_resolve(fd.get(), relative, resolved, link_met);
}

bool host_path_resolve_or_base_name(int root_fd, std::string_view relative,
                                    std::string* resolved, bool* link_met) {
  bool link = false;
  if (host_path_resolve(root_fd, relative, resolved, &link)) {
    if (link_met) *link_met = false;
    return true;
  }
  if (link_met) *link_met = link;
  // A link ends the search; the base name is tried only after other failures. "maps/a/b.txt" then
  // becomes "b.txt" directly in the root.
  if (link) return false;
  std::string rel(relative);
  for (char& c : rel)
    if (c == '\\') c = '/';
  const size_t slash = rel.rfind('/');
  // Without a slash the same name was already tried, and after a trailing slash there is no base
  // name.
  if (slash == std::string::npos || slash + 1 >= rel.size()) return false;
  return host_path_resolve(root_fd, std::string_view(rel).substr(slash + 1),
                           resolved, link_met);
}

bool host_file_read_small(int root_fd, std::string_view relative, size_t limit,
                          std::string* out) {
  out->clear();
  // Unlike the resolver, this converts no backslashes and refuses a leading "./".
  if (root_fd < 0 || relative.empty() || relative[0] == '/') return false;
  std::vector<std::string_view> parts;
  if (!split_components(relative, &parts)) return false;

  HostFd holder;
  int cur = root_fd;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string name(parts[i]);
    HostFd next(openat(cur, name.c_str(),
                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return false;
    holder = std::move(next);
    cur = holder.get();
  }
  const std::string name(parts.back());
  // O_NONBLOCK: a FIFO planted in the folder must not hang the open.
  HostFd fd(openat(cur, name.c_str(),
                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat st;
  // The type and size are taken from the opened descriptor, so they describe the very file that is
  // read.
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit)
    return false;
  out->reserve(static_cast<size_t>(st.st_size));
  char chunk[kHostReadChunk];
  while (true) {
    const ssize_t n = read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      out->clear();
      return false;
    }
    if (n == 0) return true;
    // out never exceeds limit, so the subtraction cannot wrap. With a limit of 10 and 8 bytes
    // held, a read of 3 fails and empties out.
    if (static_cast<size_t>(n) > limit - out->size()) {  // grew since fstat
      out->clear();
      return false;
    }
    out->append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace kz3
