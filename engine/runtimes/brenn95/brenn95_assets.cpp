// runtimes/brenn95/brenn95_assets.cpp: the index of the game folder every file
// of the runtime is found through. The folder is walked once at set-up;
// names from scripts resolve along the `path` setting, any ASCII case, and a
// file's bytes are read on first use and kept for the run. The folder stays
// open for the run and every file is opened beneath it one component at a
// time, never through a link, regular files only. Each step of a lookup is
// told to the observer (the trace's file observations).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/ascii.h"
#include "core/buffer.h"
#include "files/file.h"
#include "runtimes/brenn95/brenn95_private.h"

namespace kz3 {
namespace {

// A depth-first walk turns the game folder into a flat array of relative paths, and lookups then
// scan that array instead of the disk. brenn95_build_asset_index must succeed first, since it sets
// the root descriptor, the entries and the search folders that brenn95_find_asset relies on. A
// lookup normalises the name, joins it to the search folders in turn, matches it against the
// entries, and reads the file through the root descriptor unless the entry already holds its
// bytes. Results are views into the index, so they last only until brenn95_free_asset_index.
constexpr size_t kCandidateMax = 520;
// Room for a root of up to PATH_MAX, the slash and the longest candidate.
constexpr size_t kAbsoluteMax = PATH_MAX + 1 + kCandidateMax;

// The views in an observation may point into the caller's stack buffers, so an observer must copy
// whatever it wants to keep after it returns.
void observe(Brenn95AssetIndex& ix, const Brenn95FileObservation& o) {
  if (ix.observer) ix.observer(ix.observer_ctx, o);
}

// Appends one file. The array grows 64, 128, 256 and so on, which moves the entries, so pointers
// to them hold only once the walk is over.
Error add_entry(Brenn95AssetIndex& ix, std::string_view path) {
  if (ix.count == ix.capacity) {
    const uint64_t cap = ix.capacity ? ix.capacity * 2 : 64;
    auto* grown = static_cast<Brenn95AssetEntry*>(
        allocator_alloc(ix.allocator, cap * sizeof(Brenn95AssetEntry), alignof(Brenn95AssetEntry)));
    if (!grown) return Error::OutOfMemory;
    for (uint64_t i = 0; i < ix.count; ++i) {
      // Entries own their bytes, so each is move-constructed into the new block and the old one
      // destroyed; a plain memory copy would bypass that ownership.
      new (&grown[i]) Brenn95AssetEntry(std::move(ix.entries[i]));
      ix.entries[i].~Brenn95AssetEntry();
    }
    if (ix.entries)
      allocator_free(ix.allocator, ix.entries, ix.capacity * sizeof(Brenn95AssetEntry),
                     alignof(Brenn95AssetEntry));
    ix.entries = grown;
    ix.capacity = cap;
  }
  // The path is copied before the entry is constructed and counted. If the copy fails, count still
  // covers only constructed entries, which is what brenn95_free_asset_index destroys.
  Result<OwnedBytes> copy = OwnedBytes::copy_of(ix.allocator, b95_bytes(path));
  if (!copy.ok()) return copy.error;
  new (&ix.entries[ix.count]) Brenn95AssetEntry();
  ix.entries[ix.count].relative_path = std::move(copy.value);
  ++ix.count;
  return Error::None;
}

// The walk's stack of open folders; the first is the index's own handle's
// duplicate.
struct WalkFrame {
  DIR* dir = nullptr;
  size_t name_length = 0;  // the buffer's length for this folder
};

// An explicit stack in place of recursion, so folder depth costs heap and not call stack. The
// destructor closes whatever is still open when walk_tree returns early.
struct Walk {
  Allocator a{};
  WalkFrame* frames = nullptr;
  size_t count = 0;
  size_t capacity = 0;
  ByteBuffer name;

  explicit Walk(Allocator al) : a(al), name(al) {}
  ~Walk() { close_all(); }
  // Takes ownership of the folder only on success; after an error the caller still has to close
  // it.
  Error push(DIR* d, size_t length) {
    if (count == capacity) {
      const size_t cap = capacity ? capacity * 2 : 16;
      auto* grown = static_cast<WalkFrame*>(
          allocator_alloc(a, cap * sizeof(WalkFrame), alignof(WalkFrame)));
      if (!grown) return Error::OutOfMemory;
      if (frames) {
        // Frames are a bare pointer and a length, so copying their bytes is enough here.
        std::memcpy(grown, frames, count * sizeof(WalkFrame));
        allocator_free(a, frames, capacity * sizeof(WalkFrame), alignof(WalkFrame));
      }
      frames = grown;
      capacity = cap;
    }
    frames[count++] = {d, length};
    return Error::None;
  }
  // brenn95_close_open_files: every open folder, the stack and the names.
  void close_all() {
    for (size_t i = 0; i < count; ++i) closedir(frames[i].dir);
    if (frames) allocator_free(a, frames, capacity * sizeof(WalkFrame), alignof(WalkFrame));
    frames = nullptr;
    count = capacity = 0;
    name.reset();
  }
};

// `name` holds the relative path being built. With "maps" on top (length 4) and leaf "a.bin", it
// is cut back to 4 and grows to "maps/a.bin"; the next leaf cuts it to 4 again.
Error walk_tree(Brenn95AssetIndex& ix) {
  Walk w(ix.allocator);
  // closedir also closes the descriptor under the stream, so the walk uses a duplicate and root_fd
  // stays open for later lookups.
  const int first = fcntl(ix.root_fd, F_DUPFD_CLOEXEC, 0);
  if (first < 0) return error_from_errno(errno);
  DIR* root = fdopendir(first);
  if (!root) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    close(first);
    return error_from_errno(err);
  }
  if (Error e = w.push(root, 0); e != Error::None) {
    closedir(root);
    return e;
  }
  while (w.count > 0) {
    // This reference points into the stack's array, which push may reallocate, so it must not be
    // used after the push at the end of the loop body.
    WalkFrame& top = w.frames[w.count - 1];
    // readdir returns null both at the end of a folder and on failure; only an errno cleared
    // beforehand tells the two apart.
    errno = 0;
    const dirent* d = readdir(top.dir);
    if (!d) {
      if (errno != 0) return error_from_errno(errno);
      closedir(top.dir);
      --w.count;
      w.name.resize_within(w.count > 0 ? w.frames[w.count - 1].name_length : 0);
      continue;
    }
    const std::string_view leaf = d->d_name;
    if (leaf == "." || leaf == "..") continue;
    unsigned char type = d->d_type;
    const int parent = dirfd(top.dir);
    // Some file systems do not report a type. The stat does not follow links, and DT_LNK here
    // stands for anything that is neither folder nor regular file, which the next test skips.
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(parent, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return error_from_errno(errno);
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type != DT_DIR && type != DT_REG) continue;
    const size_t base = top.name_length;
    w.name.resize_within(base);
    // The root has length 0, so its direct children get no leading slash.
    if (base > 0)
      if (Error e = w.name.push_back('/'); e != Error::None) return e;
    if (Error e = w.name.append(leaf); e != Error::None) return e;
    if (type == DT_REG) {
      if (Error e = add_entry(ix, b95_text({w.name.data(), w.name.size()})); e != Error::None)
        return e;
      continue;
    }
    // A folder is opened beneath its parent; one swapped for a link since
    // it was listed is refused, not followed.
    const int fd = openat(parent, d->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // One folder that cannot be opened ends the whole walk, and the index build then fails instead
    // of keeping a partial list.
    if (fd < 0) return error_from_errno(errno);
    DIR* sub = fdopendir(fd);
    if (!sub) {
      const int err = errno;
      close(fd);
      return error_from_errno(err);
    }
    if (Error e = w.push(sub, w.name.size()); e != Error::None) {
      closedir(sub);
      return e;
    }
  }
  return Error::None;
}

// Opens the entry's file beneath the root, one folder at a time.
Result<int> open_beneath(int root_fd, std::string_view relative) {
  // `dir` is either the caller's root_fd, which is never closed here, or a folder this function
  // opened and must close. For "a/b/c.bin" it opens a, then b beneath a, closes a, and opens c.bin
  // beneath b.
  int dir = root_fd;
  for (;;) {
    const size_t slash = relative.find('/');
    if (slash == std::string_view::npos) break;
    char part[NAME_MAX + 1];
    const std::string_view folder = relative.substr(0, slash);
    if (folder.size() > NAME_MAX) {
      if (dir != root_fd) close(dir);
      return Error::NameTooLong;
    }
    b95_copy(part, folder.data(), folder.size());
    part[folder.size()] = '\0';
    const int next = openat(dir, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int err = errno;
    if (dir != root_fd) close(dir);
    if (next < 0) return error_from_errno(err);
    dir = next;
    relative.remove_prefix(slash + 1);
  }
  Result<int> fd = file_open_regular_at(dir, relative);
  if (dir != root_fd) close(dir);
  return fd;
}

// Full path text for observations only; files are opened relative to root_fd. It has no
// terminating nul, so `length` must go with it.
struct Absolute {
  char text[kAbsoluteMax];
  size_t length = 0;
};

bool make_absolute(const Brenn95AssetIndex& ix, std::string_view relative, Absolute& out) {
  const std::string_view root = ix.root.text();
  if (root.size() + 1 + relative.size() >= sizeof out.text) return false;
  b95_copy(out.text, root.data(), root.size());
  out.text[root.size()] = '/';
  b95_copy(out.text + root.size() + 1, relative.data(), relative.size());
  out.length = root.size() + 1 + relative.size();
  return true;
}

// "maps/a.bin" gives "a.bin". The result is a view into the argument.
std::string_view base_name_of(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

Brenn95AssetResult fail_with(Error e) {
  Brenn95AssetResult r;
  r.error = e;
  return r;
}

}  // namespace

// Accepts both slashes and drops empty and "." parts: ".\maps//A.bin" becomes "maps/A.bin". Letter
// case is kept, and "." yields an empty result, which callers must expect.
Result<std::string_view> brenn95_normalize_asset_path(std::string_view name,
                                                      std::span<char, kBrenn95AssetPathMax> buffer) {
  if (name.find('\0') != std::string_view::npos || name.find(':') != std::string_view::npos)
    return Error::InvalidBrenn95AssetPath;
  // The limit applies to the raw name, so one over 260 bytes is refused even if dropping parts
  // would make it fit. This is also what keeps the writes below within the buffer.
  if (name.size() > kBrenn95AssetPathMax) return Error::Brenn95AssetPathTooLong;
  size_t n = 0;
  size_t at = 0;
  while (at <= name.size()) {
    size_t end = at;
    while (end < name.size() && name[end] != '/' && name[end] != '\\') ++end;
    const std::string_view part = name.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    // Refused, not resolved, so a normalised name cannot climb above the root.
    if (part == "..") return Error::InvalidBrenn95AssetPath;
    // The joined path is never longer than the name it came from.
    if (n > 0) buffer[n++] = '/';
    b95_copy(buffer.data() + n, part.data(), part.size());
    n += part.size();
  }
  return std::string_view(buffer.data(), n);
}

// Adds no terminating nul. Two parts of 260 bytes need 521, one more than the 520-byte candidate
// buffer, and give NoSpaceLeft.
Result<std::string_view> brenn95_join_asset_path(std::span<char> buffer, std::string_view folder,
                                                 std::string_view name) {
  if (folder.size() + 1 + name.size() > buffer.size()) return Error::NoSpaceLeft;
  b95_copy(buffer.data(), folder.data(), folder.size());
  buffer[folder.size()] = '/';
  b95_copy(buffer.data() + folder.size() + 1, name.data(), name.size());
  return std::string_view(buffer.data(), folder.size() + 1 + name.size());
}

// Expects an index that holds nothing, since root_fd is overwritten without being closed and
// entries are appended. Failures after the root is stored release everything through
// brenn95_free_asset_index.
Error brenn95_build_asset_index(Brenn95AssetIndex& ix, Allocator a, const char* root_path,
                                std::string_view search_paths, void* observer_ctx,
                                Brenn95Observer observer) {
  ix.allocator = a;
  ix.observer_ctx = observer_ctx;
  ix.observer = observer;
  char* real = realpath(root_path, nullptr);
  if (!real) return error_from_errno(errno);
  const std::string_view real_text = real;
  Result<OwnedBytes> root = OwnedBytes::copy_of(a, b95_bytes(real_text), true);
  // realpath allocated this with malloc, so it goes back through free and not through the index's
  // allocator.
  std::free(real);
  if (!root.ok()) return root.error;
  ix.root = std::move(root.value);
  if (ix.root.empty() || ix.root.text()[0] != '/') {
    brenn95_free_asset_index(ix);
    return Error::InvalidPath;
  }
  ix.root_fd = open(reinterpret_cast<const char*>(ix.root.data()),
                    O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (ix.root_fd < 0) {
    // Taken before the clean-up, which could change errno.
    const Error e = error_from_errno(errno);
    brenn95_free_asset_index(ix);
    return e;
  }
  if (Error e = walk_tree(ix); e != Error::None) {
    brenn95_free_asset_index(ix);
    return e;
  }
  Brenn95FileObservation bound;
  bound.kind = Brenn95ObservationKind::RootBound;
  bound.absolute = ix.root.text();
  observe(ix, bound);
  Result<OwnedBytes> paths = OwnedBytes::copy_of(a, b95_bytes(ascii_before_nul(search_paths)));
  if (!paths.ok()) {
    brenn95_free_asset_index(ix);
    return paths.error;
  }
  ix.search_paths = std::move(paths.value);
  return Error::None;
}

// A leading slash is refused here because normalising would silently drop it and make the name
// relative. A name such as "." normalises to nothing and ends as not found, since no entry's path
// is empty or ends in a slash.
Brenn95AssetResult brenn95_find_asset(Brenn95AssetIndex& ix, std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\')
    return fail_with(Error::InvalidBrenn95AssetPath);
  char rel_buf[kBrenn95AssetPathMax];
  Result<std::string_view> rel = brenn95_normalize_asset_path(name, rel_buf);
  if (!rel.ok()) return fail_with(rel.error);

  Brenn95AssetEntry* found = nullptr;
  const std::string_view list = ix.search_paths.text();
  size_t at = 0;
  // Folders are tried in order and the first with a match wins. "data;mods" tries data/a.bin, then
  // mods/a.bin; an empty element means the root itself, so an empty setting still makes one pass.
  for (bool last = false; !last && !found;) {
    size_t end = list.find(';', at);
    if (end == std::string_view::npos) {
      end = list.size();
      last = true;
    }
    const std::string_view element = list.substr(at, end - at);
    at = end + 1;
    char folder_buf[kBrenn95AssetPathMax];
    Result<std::string_view> folder = brenn95_normalize_asset_path(element, folder_buf);
    if (!folder.ok()) return fail_with(folder.error);
    char cand_buf[kCandidateMax];
    std::string_view candidate = rel.value;
    if (!folder.value.empty()) {
      Result<std::string_view> joined = brenn95_join_asset_path(cand_buf, folder.value, rel.value);
      if (!joined.ok()) return fail_with(joined.error);
      candidate = joined.value;
    }
    Absolute abs;
    if (!make_absolute(ix, candidate, abs)) return fail_with(Error::NameTooLong);
    Brenn95FileObservation o;
    o.kind = Brenn95ObservationKind::Candidate;
    o.requested = name;
    o.relative = candidate;
    o.absolute = {abs.text, abs.length};
    observe(ix, o);
    // The scan goes on after a match to catch two files whose paths differ only in case. That is
    // an error even when one of them matches the request exactly.
    for (uint64_t i = 0; i < ix.count; ++i) {
      if (!ascii_equal_any_case(ix.entries[i].relative_path.text(), candidate)) continue;
      if (found) {
        o.kind = Brenn95ObservationKind::Failed;
        o.error_name = error_name(Error::AmbiguousBrenn95AssetPath);
        observe(ix, o);
        return fail_with(Error::AmbiguousBrenn95AssetPath);
      }
      found = &ix.entries[i];
    }
  }
  if (!found) return fail_with(Error::Brenn95AssetNotFound);

  // From here the path is spelled as on disk, not as the script wrote it.
  const std::string_view path = found->relative_path.text();
  Absolute abs;
  if (!make_absolute(ix, path, abs)) return fail_with(Error::NameTooLong);
  Brenn95FileObservation o;
  o.requested = name;
  o.relative = path;
  o.absolute = {abs.text, abs.length};
  o.kind = Brenn95ObservationKind::Resolved;
  observe(ix, o);
  Brenn95AssetResult result;
  result.relative_path = path;
  result.base_name = base_name_of(path);
  // A separate flag, because an empty file that has been read also has no contents.
  if (found->loaded) {
    o.kind = Brenn95ObservationKind::Cached;
    observe(ix, o);
    result.contents = found->contents.bytes();
    return result;
  }
  Result<int> fd = open_beneath(ix.root_fd, path);
  if (!fd.ok()) {
    o.kind = Brenn95ObservationKind::Failed;
    o.error_name = error_name(fd.error);
    observe(ix, o);
    return fail_with(fd.error);
  }
  o.fd = fd.value;
  struct stat st;
  if (fstat(fd.value, &st) != 0) {
    const Error e = error_from_errno(errno);
    o.kind = Brenn95ObservationKind::Failed;
    o.error_name = error_name(e);
    observe(ix, o);
    close(fd.value);
    return fail_with(e);
  }
  o.kind = Brenn95ObservationKind::Opened;
  o.mode = static_cast<uint64_t>(st.st_mode);
  o.inode = static_cast<uint64_t>(st.st_ino);
  observe(ix, o);
  // Only a starting size for the read. Files known to exceed 64 MiB are refused unread, and the
  // same limit is passed on in case the file yields more than fstat reported.
  const size_t hint = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  Result<OwnedBytes> bytes =
      hint > kBrenn95AssetReadMax
          ? Result<OwnedBytes>(Error::StreamTooLong)
          : file_read_fd(ix.allocator, fd.value, hint, kBrenn95AssetReadMax);
  if (!bytes.ok()) {
    // Gives an oversized file the same error whether the size check or the read finds it.
    const Error e = bytes.error == Error::FileTooBig ? Error::StreamTooLong : bytes.error;
    o.kind = Brenn95ObservationKind::Failed;
    // The observation is reused from Opened, so its mode and inode are cleared; fd stays set, and
    // the descriptor is closed only after the observer has run.
    o.mode.reset();
    o.inode.reset();
    o.error_name = error_name(e);
    observe(ix, o);
    close(fd.value);
    return fail_with(e);
  }
  close(fd.value);
  found->contents = std::move(bytes.value);
  // Set only after the bytes are stored. A failed read leaves it 0, so the next lookup tries the
  // file again.
  found->loaded = 1;
  result.contents = found->contents.bytes();
  return result;
}

// Also serves a partly built index: count covers only constructed entries and root_fd is -1 until
// opened. Resetting the fields makes a second call do nothing.
void brenn95_free_asset_index(Brenn95AssetIndex& ix) {
  for (uint64_t i = 0; i < ix.count; ++i) ix.entries[i].~Brenn95AssetEntry();
  if (ix.entries)
    allocator_free(ix.allocator, ix.entries, ix.capacity * sizeof(Brenn95AssetEntry),
                   alignof(Brenn95AssetEntry));
  ix.entries = nullptr;
  ix.count = ix.capacity = 0;
  ix.search_paths.reset();
  ix.root.reset();
  if (ix.root_fd >= 0) close(ix.root_fd);
  ix.root_fd = -1;
}

}  // namespace kz3
