// files/file.cpp: the engine's file layer: where a named file really lies
// (the save folder beneath its directory handle, or the game folder after a
// containment check), whole-file reads with their warning lines, the hook
// table handed to the loaders, and the atomic replacement of users' files.
// A folder's entries are read by dir_reader.cpp's DirReader.
#include "files/file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/ascii.h"
#include "core/buffer.h"

namespace kz3 {
namespace {

constexpr size_t kPathCapacity = 4096;
constexpr size_t kNameMax = 255;

bool is_write_mode(std::string_view mode) {
  auto w = [](char c) { return c == '+' || c == 'a' || c == 'w'; };
  if (mode.empty()) return false;
  return w(mode[0]) || (mode.size() > 1 && w(mode[1]));
}

// A NUL-terminated copy of a text, owned through an Allocator.
Result<OwnedText> text_copy(Allocator a, std::string_view s) {
  return OwnedBytes::copy_of(
      a, {reinterpret_cast<const uint8_t*>(s.data()), s.size()}, true);
}

const char* cstr(const OwnedText& t) {
  return reinterpret_cast<const char*>(t.data());
}

std::string_view errno_text(int err, char* buf, size_t cap) {
  // GNU strerror_r: answers either buf or a static text.
  const char* s = strerror_r(err, buf, cap);
  return s ? std::string_view(s) : std::string_view();
}

// A name that may be looked up in the root folder: one path component of 1
// to 255 bytes, not "." or "..", free of '/', ':', '\' and NUL.
bool is_single_component(std::string_view name) {
  if (name.empty() || name.size() > kNameMax) return false;
  if (name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == ':' || c == '\\' || c == 0) return false;
  }
  return true;
}

bool ends_with_dat_any_case(std::string_view s) {
  if (s.size() < 4) return false;
  const std::string_view tail = s.substr(s.size() - 4);
  return tail[0] == '.' && (tail[1] | 0x20) == 'd' && (tail[2] | 0x20) == 'a' &&
         (tail[3] | 0x20) == 't';
}

bool is_numbered_save_name(std::string_view s) {
  if (s.size() < 6 || !ends_with_dat_any_case(s)) return false;
  for (size_t i = 0; i + 4 < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Calls `visit` with each entry name of the directory `dir` (relative to
// dir_fd) in the order the system lists them, until it answers true. A
// directory that cannot be opened has no entry.
template <typename Visit>
void list_dir(int dir_fd, const char* dir, Visit&& visit) {
  DirReader reader(dir_fd, dir);
  DirReader::Entry e;
  while (reader.next(&e))
    if (visit(e.name)) break;
}

}  // namespace

// What a DirListingScope keeps: a few folders' entry names, each as it was
// listed the first time within the scope, and the two homes' paths.
struct DirListingCache {
  struct Listing {
    int dir_fd = -1;
    ByteBuffer dir;    // the folder's path as the lookup gave it
    ByteBuffer names;  // the entries in listing order, each followed by NUL
    void clear() {
      dir_fd = -1;
      dir.clear();
      names.clear();
    }
  };
  static constexpr size_t kListings = 4;
  Listing listings[kListings];
  size_t count = 0;
  size_t next = 0;  // the slot a new listing replaces once all are in use
  bool homes_valid = false;
  int homes_root_fd = -1;
  char root[kPathCapacity] = {};
  char cwd[kPathCapacity] = {};
  // The last containment verdict on where a relative path leads, by the
  // path without its leading "./": a name is checked once on its way to
  // the lookup and once more as the name found.
  bool verdict_valid = false;
  int verdict_root_fd = -1;
  ByteBuffer verdict_path;
  Error verdict = Error::None;

  void forget() {
    for (Listing& l : listings) l.clear();
    count = next = 0;
    homes_valid = false;
    verdict_valid = false;
  }
};

namespace {

thread_local DirListingCache* t_listings = nullptr;

// The scope's listing of `dir` beneath dir_fd, read now when it is not
// there yet; null when memory runs short (the caller then lists it itself).
const DirListingCache::Listing* cached_listing(DirListingCache& c, int dir_fd,
                                               const char* dir) {
  const std::string_view d(dir);
  for (size_t i = 0; i < c.count; ++i) {
    const DirListingCache::Listing& l = c.listings[i];
    if (l.dir_fd == dir_fd && l.dir.text() == d) return &l;
  }
  size_t slot = c.count < DirListingCache::kListings ? c.count++ : c.next;
  if (c.count == DirListingCache::kListings)
    c.next = (slot + 1) % DirListingCache::kListings;
  DirListingCache::Listing& l = c.listings[slot];
  l.clear();
  Error failed = l.dir.append(d);
  list_dir(dir_fd, dir, [&](std::string_view name) {
    if (failed == Error::None) failed = l.names.append(name);
    if (failed == Error::None) failed = l.names.push_back(0);
    return failed != Error::None;
  });
  if (failed != Error::None) {
    l.clear();
    return nullptr;
  }
  l.dir_fd = dir_fd;
  return &l;
}

// Finds the first entry of the directory `dir` (relative to dir_fd) whose
// name equals `name` without regard to ASCII case; copies it into out
// (capacity kNameMax + 1). A directory that cannot be read has no entry.
// Inside a DirListingScope the folder is listed once for the scope.
bool find_entry_any_case(int dir_fd, const char* dir, std::string_view name,
                         char* out, size_t* out_len) {
  if (name.empty() || name.size() > kNameMax) return false;
  auto take = [&](std::string_view entry) {
    std::memcpy(out, entry.data(), entry.size());
    out[entry.size()] = 0;
    *out_len = entry.size();
  };
  if (DirListingCache* c = t_listings) {
    if (const DirListingCache::Listing* l = cached_listing(*c, dir_fd, dir)) {
      const std::string_view names = l->names.text();
      for (size_t at = 0; at < names.size();) {
        const size_t end = names.find('\0', at);
        const std::string_view entry = names.substr(at, end - at);
        if (ascii_equal_any_case(entry, name)) {
          take(entry);
          return true;
        }
        at = end + 1;
      }
      return false;
    }
  }
  bool found = false;
  list_dir(dir_fd, dir, [&](std::string_view entry) {
    if (!ascii_equal_any_case(entry, name)) return false;
    take(entry);
    found = true;
    return true;
  });
  return found;
}

// The canonical path of an open directory handle.
Error handle_path(FileAccessContext& fac, int fd, char* out, size_t cap) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, out, cap);
  if (n < 0 || static_cast<size_t>(n) >= cap) {
    fac.last_errno = n < 0 ? errno : ENAMETOOLONG;
    return Error::NativeFailure;
  }
  out[n] = 0;
  return Error::None;
}

Error cwd_path(FileAccessContext& fac, char* out, size_t cap) {
  if (!getcwd(out, cap)) {
    fac.last_errno = errno;
    return Error::NativeFailure;
  }
  return Error::None;
}

bool lies_in(std::string_view path, std::string_view home) {
  if (home == "/") return !path.empty() && path[0] == '/';
  if (path.size() < home.size() || path.substr(0, home.size()) != home)
    return false;
  return path.size() == home.size() || path[home.size()] == '/';
}

struct Homes {
  char root[kPathCapacity];
  char cwd[kPathCapacity];
  bool holds(std::string_view p) const { return lies_in(p, root) || lies_in(p, cwd); }
};

// Inside a DirListingScope the paths are read once for the scope: the
// current directory does not change within it (file_chdir drops them), nor
// does the root handle, whose path is kept with its number.
Error read_homes(FileAccessContext& fac, Homes& h) {
  DirListingCache* c = t_listings;
  if (c && c->homes_valid && c->homes_root_fd == fac.root_dir) {
    std::strcpy(h.cwd, c->cwd);
    std::strcpy(h.root, c->root);
    return Error::None;
  }
  if (Error e = cwd_path(fac, h.cwd, sizeof h.cwd); e != Error::None) return e;
  if (Error e = handle_path(fac, fac.root_dir, h.root, sizeof h.root); e != Error::None)
    return e;
  if (c) {
    std::strcpy(c->cwd, h.cwd);
    std::strcpy(c->root, h.root);
    c->homes_root_fd = fac.root_dir;
    c->homes_valid = true;
  }
  return Error::None;
}

// Step 6 of the containment check: where the path (NUL-terminated) leads
// once links are followed must lie in a home. A path that does not resolve
// is judged by its directory; when neither resolves, the open that follows
// fails by itself.
Error check_resolved(const Homes& h, const char* path, size_t len) {
  char real[PATH_MAX];
  if (realpath(path, real)) return h.holds(real) ? Error::None : Error::InvalidPath;
  const std::string_view p(path, len);
  const size_t slash = p.rfind('/');
  char dir[kPathCapacity];
  if (slash == std::string_view::npos) {
    std::strcpy(dir, ".");
  } else if (slash == 0) {
    std::strcpy(dir, "/");
  } else {
    if (slash >= sizeof dir) return Error::None;
    std::memcpy(dir, path, slash);
    dir[slash] = 0;
  }
  if (realpath(dir, real)) return h.holds(real) ? Error::None : Error::InvalidPath;
  return Error::None;
}

// How a path maps onto the root folder.
struct RootName {
  bool resolved = false;
  size_t len = 0;
  char name[kNameMax + 1] = {};
};

Error resolve_root_name(FileAccessContext& fac, std::string_view path,
                        bool write, RootName& out) {
  out.resolved = false;
  if (!fac.confined) return Error::None;
  path = ascii_before_nul(path);
  if (path.size() >= 2 && path.substr(0, 2) == "./") path.remove_prefix(2);
  if (!is_single_component(path)) {
    return write ? Error::InvalidPath : Error::None;
  }
  const bool numbered = fac.numbered_saves && is_numbered_save_name(path);
  if (find_entry_any_case(fac.root_dir, ".", path, out.name, &out.len)) {
    out.resolved = true;
    return Error::None;
  }
  if (!write && !numbered) return Error::None;
  std::memcpy(out.name, path.data(), path.size());
  out.name[path.size()] = 0;
  out.len = path.size();
  out.resolved = true;
  return Error::None;
}

// An entry of the root folder that is a link: InvalidPath when it leads out
// of both homes, None otherwise.
Error check_root_link(FileAccessContext& fac, const RootName& rn) {
  Homes h;
  if (Error e = read_homes(fac, h); e != Error::None) return e;
  char full[kPathCapacity + kNameMax + 2];
  const int n = std::snprintf(full, sizeof full, "%s/%s", h.root, rn.name);
  if (n < 0 || static_cast<size_t>(n) >= sizeof full) return Error::InvalidPath;
  return check_resolved(h, full, static_cast<size_t>(n));
}

Result<FILE*> wrap_fd(FileAccessContext& fac, int fd, const OwnedText& mode) {
  FILE* f = fdopen(fd, cstr(mode));
  if (!f) {
    fac.last_errno = errno;
    close(fd);
    return Error::NativeFailure;
  }
  return f;
}

// Checks a descriptor just opened with O_NONBLOCK: a regular file stays
// open in blocking mode; anything else is closed with "IsDir" for a folder,
// "NotRegularFile" for the rest (a FIFO, a device). The check is made on the open descriptor,
// so a swap of the name after an earlier stat cannot slip past it.
// `open_flags` are the flags the descriptor was opened with: of the flags
// F_SETFL changes, only O_NONBLOCK is among them, so clearing it needs no
// F_GETFL first.
Result<int> keep_regular(FileAccessContext* fac, int fd, int open_flags) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    if (fac) fac->last_errno = err;
    return Error::NativeFailure;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return S_ISDIR(st.st_mode) ? Error::IsDir : Error::NotRegularFile;
  }
  (void)fcntl(fd, F_SETFL, open_flags & ~O_NONBLOCK);
  return fd;
}

constexpr int kReadOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

void warn(FileAccessContext& fac, FileWarnKind kind, int32_t line,
          std::string_view path, int err) {
  file_report_errno(fac, kind, line, path, err);
}

// Closes a stream after a failed step of file_read.
void close_after_failure(FileAccessContext& fac, FILE* f, std::string_view path) {
  if (std::fclose(f) != 0) warn(fac, FileWarnKind::Close, 265, path, errno);
}

}  // namespace

// --- Listing scopes ---------------------------------------------------------

DirListingScope::DirListingScope() {
  if (t_listings) return;  // an outer scope is in force
  cache_ = allocator_new<DirListingCache>(Allocator{});
  t_listings = cache_;
}

DirListingScope::~DirListingScope() {
  if (!cache_) return;
  t_listings = nullptr;
  allocator_delete(Allocator{}, cache_);
}

void dir_listing_scope_forget() {
  if (DirListingCache* c = t_listings) c->forget();
}

// --- Confined access -------------------------------------------------------

Result<OwnedText> file_path_copy(FileAccessContext& fac, std::string_view path) {
  return text_copy(fac.allocator, ascii_before_nul(path));
}

Result<OwnedText> dir_find_any_case(Allocator a, int dir_fd,
                                    std::string_view path) {
  path = ascii_before_nul(path);
  const size_t slash = path.rfind('/');
  char dir[kPathCapacity];
  std::string_view component;
  if (slash == std::string_view::npos) {
    std::strcpy(dir, ".");
    component = path;
  } else {
    component = path.substr(slash + 1);
    std::string_view d = path.substr(0, slash);
    while (!d.empty() && d.back() == '/') d.remove_suffix(1);
    if (d.empty()) d = "/";
    if (d.size() > kPathCapacity - 1) d = d.substr(0, kPathCapacity - 1);
    std::memcpy(dir, d.data(), d.size());
    dir[d.size()] = 0;
  }
  char name[kNameMax + 1];
  size_t name_len = 0;
  if (!find_entry_any_case(dir_fd, dir, component, name, &name_len)) {
    return OwnedText();
  }
  const size_t dlen = std::strlen(dir);
  const bool sep = dlen == 0 || dir[dlen - 1] != '/';
  auto r = OwnedBytes::make(a, dlen + (sep ? 1 : 0) + name_len, true);
  if (!r.ok()) return r.error;
  char* p = reinterpret_cast<char*>(r.value.data());
  std::memcpy(p, dir, dlen);
  if (sep) p[dlen] = '/';
  std::memcpy(p + dlen + (sep ? 1 : 0), name, name_len);
  return r;
}

Result<OwnedText> file_resolve_in_root(FileAccessContext& fac,
                                       std::string_view path, bool write) {
  RootName rn;
  if (Error e = resolve_root_name(fac, path, write, rn); e != Error::None)
    return e;
  if (!rn.resolved) return OwnedText();
  char root[kPathCapacity];
  if (Error e = handle_path(fac, fac.root_dir, root, sizeof root);
      e != Error::None)
    return e;
  const size_t rlen = std::strlen(root);
  auto r = OwnedBytes::make(fac.allocator, rlen + 1 + rn.len, true);
  if (!r.ok()) return r.error;
  char* p = reinterpret_cast<char*>(r.value.data());
  std::memcpy(p, root, rlen);
  p[rlen] = '/';
  std::memcpy(p + rlen + 1, rn.name, rn.len);
  return r;
}

bool file_path_lexically_inside(std::string_view path) {
  if (path.empty() || path.find(':') != std::string_view::npos ||
      path.find('\\') != std::string_view::npos)
    return false;
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(at, end - at) == "..") return false;
    at = end + 1;
  }
  return true;
}

Error file_check_path_contained(FileAccessContext& fac, std::string_view path) {
  if (!fac.confined) return Error::None;
  path = ascii_before_nul(path);
  if (!file_path_lexically_inside(path)) return Error::InvalidPath;
  Homes h;
  if (Error e = read_homes(fac, h); e != Error::None) return e;
  if (path[0] == '/' && !h.holds(path)) return Error::InvalidPath;
  // "./x" leads where "x" does, and is judged by the same folder when it
  // does not resolve.
  std::string_view key = path;
  while (key.size() > 2 && key[0] == '.' && key[1] == '/' && key[2] != '/') key.remove_prefix(2);
  DirListingCache* c = t_listings;
  if (c && c->verdict_valid && c->verdict_root_fd == fac.root_dir &&
      c->verdict_path.text() == key)
    return c->verdict;
  auto copy = text_copy(fac.allocator, path);
  if (!copy.ok()) return copy.error;
  const Error verdict = check_resolved(h, cstr(copy.value), path.size());
  if (c) {
    c->verdict_valid = false;
    c->verdict_path.clear();
    if (c->verdict_path.append(key) == Error::None) {
      c->verdict_valid = true;
      c->verdict_root_fd = fac.root_dir;
      c->verdict = verdict;
    }
  }
  return verdict;
}

Result<FILE*> file_hook_open_mode(FileAccessContext& fac, std::string_view path,
                                  std::string_view mode) {
  const bool write = is_write_mode(mode);
  RootName rn;
  if (Error e = resolve_root_name(fac, path, write, rn); e != Error::None)
    return e;
  auto mode_copy = text_copy(fac.allocator, ascii_before_nul(mode));
  if (!mode_copy.ok()) return mode_copy.error;

  // Every open is non-blocking until the descriptor is known to be a
  // regular file: a FIFO or device planted under a game's or save's name
  // must not hang the engine thread.
  // A write may add an entry to a listed folder.
  if (write) dir_listing_scope_forget();
  if (rn.resolved) {
    int flags = kReadOpenFlags;
    if (write) {
      const bool update = mode.find('+') != std::string_view::npos;
      flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | O_NOFOLLOW |
              O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    }
    const int fd = openat(fac.root_dir, rn.name, flags, 0600);
    if (fd < 0) {
      const int err = errno;
      if (err == ELOOP) {
        if (Error e = check_root_link(fac, rn); e == Error::InvalidPath)
          return e;
      }
      fac.last_errno = err;
      return Error::NativeFailure;
    }
    Result<int> kept = keep_regular(&fac, fd, flags);
    if (!kept.ok()) return kept.error;
    return wrap_fd(fac, kept.value, mode_copy.value);
  }

  auto copy = file_path_copy(fac, path);
  if (!copy.ok()) return copy.error;
  if (!fac.confined && write) {
    FILE* f = std::fopen(cstr(copy.value), cstr(mode_copy.value));
    if (!f) {
      fac.last_errno = errno;
      return Error::NativeFailure;
    }
    return f;
  }
  if (write) return Error::InvalidPath;
  int flags = kReadOpenFlags;
  if (fac.confined) {
    if (Error e = file_check_path_contained(fac, path); e != Error::None) return e;
  } else {
    flags &= ~O_NOFOLLOW;  // a plain open follows links
  }
  const int fd = open(cstr(copy.value), flags);
  if (fd < 0) {
    fac.last_errno = errno;
    return Error::NativeFailure;
  }
  Result<int> kept = keep_regular(&fac, fd, flags);
  if (!kept.ok()) return kept.error;
  return wrap_fd(fac, kept.value, mode_copy.value);
}

Result<FILE*> file_hook_open_rb(FileAccessContext& fac, std::string_view path) {
  return file_hook_open_mode(fac, path, "rb");
}

Result<struct stat> file_stat_any_case(FileAccessContext& fac,
                                       std::string_view path) {
  RootName rn;
  if (Error e = resolve_root_name(fac, path, false, rn); e != Error::None)
    return e;
  struct stat st;
  if (rn.resolved) {
    if (fstatat(fac.root_dir, rn.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      fac.last_errno = errno;
      return Error::NativeFailure;
    }
    if (!S_ISLNK(st.st_mode)) return st;
    if (Error e = check_root_link(fac, rn); e != Error::None) return e;
    if (fstatat(fac.root_dir, rn.name, &st, 0) != 0) {
      fac.last_errno = errno;
      return Error::NativeFailure;
    }
    return st;
  }
  if (fac.confined) {
    if (Error e = file_check_path_contained(fac, path); e != Error::None)
      return e;
  }
  auto copy = file_path_copy(fac, path);
  if (!copy.ok()) return copy.error;
  if (stat(cstr(copy.value), &st) != 0) {
    fac.last_errno = errno;
    return Error::NativeFailure;
  }
  return st;
}

// --- Reading ---------------------------------------------------------------

Result<OwnedBytes> mem_alloc_nul(FileAccessContext& fac, size_t length) {
  return OwnedBytes::make(fac.allocator, length, true);
}

void file_read_warn(const WarningSink& sink, FileWarnKind kind,
                    int32_t source_line, std::string_view path, int err,
                    std::string_view message) {
  (void)err;
  const std::string_view text = kind == FileWarnKind::NotRegular ? path : message;
  if (message.size() > kMaxPrintableText || text.size() > kMaxPrintableText) {
    warning_sink_set_sticky(sink, Error::DiagnosticTooLong);
    return;
  }
  if (!sink.console || !sink.console->err) return;
  const char* format = nullptr;
  switch (kind) {
    case FileWarnKind::Stat:
      format = "*WARNING*(%s:%s:%d): stat_utf8: %.*s\n";
      break;
    case FileWarnKind::NotRegular:
      format = "*WARNING*(%s:%s:%d): '%.*s' is not a regular file\n";
      break;
    case FileWarnKind::Open:
      format = "*WARNING*(%s:%s:%d): file_open_utf8: %.*s\n";
      break;
    case FileWarnKind::Seek:
      format = "*WARNING*(%s:%s:%d): fseek: %.*s\n";
      break;
    case FileWarnKind::Tell:
      format = "*WARNING*(%s:%s:%d): ftell: %.*s\n";
      break;
    case FileWarnKind::Read:
      format = "*WARNING*(%s:%s:%d): fread: %.*s\n";
      break;
    case FileWarnKind::Close:
      format = "*WARNING*(%s:%s:%d): fclose: %.*s\n";
      break;
  }
  if (!format) return;
  std::fprintf(sink.console->err, format, "qolib/file", "file_read",
               static_cast<int>(source_line), static_cast<int>(text.size()),
               text.data());
}

void file_report_errno(FileAccessContext& fac, FileWarnKind kind,
                       int32_t source_line, std::string_view path, int err) {
  fac.last_errno = err;
  if (!fac.warn) return;
  char buf[256];
  fac.warn(fac.warn_sink, kind, source_line, path, err,
           errno_text(err, buf, sizeof buf));
}

Result<OwnedBytes> file_read(FileAccessContext& fac, std::string_view path,
                             size_t max_size) {
  auto st = file_stat_any_case(fac, path);
  if (!st.ok()) {
    if (st.error == Error::NativeFailure)
      warn(fac, FileWarnKind::Stat, 224, path, fac.last_errno);
    return st.error;
  }
  if (!S_ISREG(st.value.st_mode)) {
    if (fac.warn) {
      fac.warn(fac.warn_sink, FileWarnKind::NotRegular, 228, path, 0, path);
    }
    return Error::NotRegularFile;
  }
  auto opened = file_hook_open_mode(fac, path, "rb");
  if (!opened.ok()) {
    if (opened.error == Error::NativeFailure)
      warn(fac, FileWarnKind::Open, 232, path, fac.last_errno);
    if ((opened.error == Error::NotRegularFile || opened.error == Error::IsDir) &&
        fac.warn)
      fac.warn(fac.warn_sink, FileWarnKind::NotRegular, 228, path, 0, path);
    return opened.error;
  }
  FILE* f = opened.value;
  if (fseeko(f, 0, SEEK_END) != 0) {
    warn(fac, FileWarnKind::Seek, 237, path, errno);
    close_after_failure(fac, f, path);
    return Error::NativeFailure;
  }
  const off_t end = ftello(f);
  if (end < 0) {
    warn(fac, FileWarnKind::Tell, 241, path, errno);
    close_after_failure(fac, f, path);
    return Error::NativeFailure;
  }
  if (fseeko(f, 0, SEEK_SET) != 0) {
    warn(fac, FileWarnKind::Seek, 245, path, errno);
    close_after_failure(fac, f, path);
    return Error::NativeFailure;
  }
  const auto size = static_cast<uint64_t>(end);
  if (size > max_size) {
    // A sparse or runaway file is refused before anything is allocated.
    warn(fac, FileWarnKind::Read, 252, path, EFBIG);
    close_after_failure(fac, f, path);
    return Error::FileTooBig;
  }
  if (size > SIZE_MAX - 1) {
    close_after_failure(fac, f, path);
    return Error::OutOfMemory;
  }
  auto buf = mem_alloc_nul(fac, static_cast<size_t>(size));
  if (!buf.ok()) {
    close_after_failure(fac, f, path);
    return Error::OutOfMemory;
  }
  errno = 0;
  if (std::fread(buf.value.data(), buf.value.size(), 1, f) != 1) {
    warn(fac, FileWarnKind::Read, 252, path, errno);
    buf.value.reset();
    close_after_failure(fac, f, path);
    return size == 0 ? Error::EmptyRead : Error::ShortRead;
  }
  if (std::fclose(f) != 0) warn(fac, FileWarnKind::Close, 256, path, errno);
  return buf;
}

// --- The hook table ----------------------------------------------------------

Result<FILE*> file_hook_open_rb(void*, FileAccessContext& fac,
                                std::string_view path) {
  auto r = file_hook_open_rb(fac, path);
  if (r.error == Error::NativeFailure) errno = fac.last_errno;
  return r;
}

int file_hook_seek(void*, FILE* f, int64_t offset, SeekOrigin origin) {
  return fseeko(f, static_cast<off_t>(offset), static_cast<int>(origin)) == 0 ? 0 : -1;
}

int64_t file_hook_tell(void*, FILE* f) { return ftello(f); }

int file_hook_read(void*, FILE* f, void* buf, size_t n) {
  return std::fread(buf, n, 1, f) == 1 ? 1 : 0;
}

int file_hook_fileno(void*, FILE* f) { return fileno(f); }

void* file_hook_mmap(void*, int fd, size_t length) {
  return mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
}

int file_hook_close(void*, FILE* f) { return std::fclose(f); }

int file_hook_munmap(void*, void* addr, size_t length) {
  return munmap(addr, length);
}

const FileHookTable kFileHooks = {
    nullptr,        file_hook_open_rb, file_hook_seek,  file_hook_tell,
    file_hook_read, file_hook_fileno,  file_hook_mmap,  file_hook_close,
    file_hook_munmap,
};

// --- Small operations --------------------------------------------------------

Error file_chdir(FileOps& ops, std::string_view path) {
  if (ops.trace_enabled && ops.trace) ops.trace(ops.trace_ctx, kFileTraceChdir, path);
  const Allocator a = ops.fac ? ops.fac->allocator : Allocator{};
  auto copy = text_copy(a, ascii_before_nul(path));
  if (!copy.ok()) return copy.error;
  dir_listing_scope_forget();  // "." and the current directory's path change
  if (chdir(cstr(copy.value)) == 0) return Error::None;
  const int err = errno;
  if (ops.fac) ops.fac->last_errno = err;
  if (ops.report) {
    FileReport r;
    r.path = path;
    r.err = err;
    r.kind = 2;
    ops.report(ops.report_ctx, r);
  }
  return Error::ChangeDirectoryFailed;
}

Result<OwnedBytes> file_read_fd(Allocator a, int fd, size_t size_hint,
                                size_t max_size) {
  ByteBuffer buf(a);
  // One spare byte past the hint tells the end of the file without a
  // second growth when the hint is exact.
  const size_t first = size_hint < max_size ? size_hint + 1 : max_size + 1;
  if (Error e = buf.reserve_exact(first < 4096 ? 4096 : first); e != Error::None)
    return e;
  for (;;) {
    if (buf.size() == buf.capacity()) {
      if (Error e = buf.reserve_more(1); e != Error::None) return e;
    }
    const ssize_t n =
        read(fd, buf.data() + buf.size(), buf.capacity() - buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EISDIR ? Error::IsDir : error_from_errno(errno);
    }
    if (n == 0) break;
    buf.resize_within(buf.size() + static_cast<size_t>(n));
    if (buf.size() > max_size) return Error::FileTooBig;
  }
  return buf.release_with_nul();
}

Result<int> file_open_regular_at(int dir_fd, std::string_view path) {
  path = ascii_before_nul(path);
  if (path.size() >= kPathCapacity) return Error::NameTooLong;
  char p[kPathCapacity];
  std::memcpy(p, path.data(), path.size());
  p[path.size()] = 0;
  const int fd = openat(dir_fd, p, kReadOpenFlags);
  if (fd < 0) return error_from_errno(errno);
  Result<int> kept = keep_regular(nullptr, fd, kReadOpenFlags);
  if (kept.error == Error::NativeFailure) return Error::Unexpected;
  return kept;
}

Result<OwnedBytes> file_read_at(Allocator a, int dir_fd, std::string_view path,
                                size_t max_size) {
  path = ascii_before_nul(path);
  if (path.size() >= kPathCapacity) return Error::NameTooLong;
  char p[kPathCapacity];
  std::memcpy(p, path.data(), path.size());
  p[path.size()] = 0;
  Result<int> fd = file_open_regular_at(dir_fd, {p, path.size()});
  if (!fd.ok()) return fd.error;
  struct stat st;
  size_t hint = 0;
  if (fstat(fd.value, &st) == 0 && st.st_size > 0) {
    if (static_cast<uint64_t>(st.st_size) > max_size) {
      close(fd.value);
      return Error::FileTooBig;
    }
    hint = static_cast<size_t>(st.st_size);
  }
  auto r = file_read_fd(a, fd.value, hint, max_size);
  close(fd.value);
  return r;
}

Error file_exists_at(int dir_fd, std::string_view path, int access_mode) {
  path = ascii_before_nul(path);
  if (path.size() >= kPathCapacity) return Error::NameTooLong;
  char p[kPathCapacity];
  std::memcpy(p, path.data(), path.size());
  p[path.size()] = 0;
  if (faccessat(dir_fd, p, access_mode, 0) == 0) return Error::None;
  return error_from_errno(errno, ErrnoUse::Access);
}

Error file_sync(int fd) {
  if (fsync(fd) == 0) return Error::None;
  return error_from_errno(errno, ErrnoUse::Sync);
}

}  // namespace kz3
