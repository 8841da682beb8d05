// saves/save_backend.cpp: the save folder's file operations. Names are single
// components opened beneath the folder handle without following links;
// writes build the whole file in memory and replace it through AtomicFile
// at close, so a crash leaves the old or the new save, never a mix.
#include "saves/save_backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/ascii.h"
#include "platform/platform_context.h"

namespace kz3 {
namespace {

// One counter for the whole process: two engines (or a restart) never draw
// the same temporary name.
std::atomic<uint64_t> g_temp_counter{1};

// Longest accepted name in bytes. The buffers for a component hold one more for the NUL, so
// name_ok has to pass before a name is copied into them.
constexpr size_t kNameMax = 255;

// Keeps the last failure for savedata_diag_report and savedata_notice_not_written, which turn
// last_errno into text. Callers whose failure has no errno of its own pass s.last_errno back to
// leave it unchanged.
void record(SaveBackendState& s, Error e, int err) {
  s.last_error = error_code(e);
  s.last_errno = err;
}

// Accepts a single component only: without separators, "." or "..", a name cannot lead out of the
// folder it is opened beneath.
bool name_ok(std::string_view name) {
  if (name.empty() || name.size() > kNameMax || name == "." || name == "..")
    return false;
  for (char c : name) {
    if (c == '/' || c == ':' || c == '\\' || c == '\0') return false;
  }
  return true;
}

// The entry of the folder whose name equals `name` without regard to ASCII
// case (the exact spelling first), copied into out (NUL-terminated); false
// when none.
bool find_entry(int dir_fd, std::string_view name, char* out, size_t* len) {
  // The name as given first: one lookup instead of a folder scan.
  std::memcpy(out, name.data(), name.size());
  // No length is checked here: out needs room for name.size() + 1 bytes, which name_ok and the
  // caller's buffer of kNameMax + 1 provide.
  out[name.size()] = 0;
  *len = name.size();
  struct stat st;
  if (fstatat(dir_fd, out, &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  // Opening "." gives the scan its own descriptor and read position. closedir closes that one, and
  // dir_fd stays open and unmoved.
  const int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = fdopendir(fd);
  if (!d) {
    ::close(fd);
    return false;
  }
  bool found = false;
  while (const dirent* e = readdir(d)) {
    const std::string_view entry(e->d_name);
    // ASCII case folding keeps the length, so entries of another size are skipped at once. Among
    // several spellings the first in directory order wins.
    if (entry.size() == name.size() && ascii_equal_any_case(entry, name)) {
      std::memcpy(out, entry.data(), entry.size());
      out[entry.size()] = 0;
      *len = entry.size();
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

// What save_temp_name needs between calls: the folder's length for the path limit, the save's
// name, and the tries used so far. base is only a view, so the name must outlive the creation.
struct NamerState {
  size_t folder_len = 0;
  std::string_view base;
  unsigned attempts = 0;
};

// ".<name>.tmp.<pid>.<counter>"; gives up (EEXIST) once 16 names were in
// use, and refuses a path past 4,096 bytes (ENAMETOOLONG).
size_t save_temp_name(void* ctx, char* buf, size_t cap) {
  auto& n = *static_cast<NamerState*>(ctx);
  if (n.attempts >= kSaveTempAttempts) {
    errno = EEXIST;
    return 0;
  }
  // Each try draws a fresh counter value, so a name found in use is not offered again. For
  // "slot1", process 321 and counter 7 the result is ".slot1.tmp.321.7".
  ++n.attempts;
  const uint64_t counter = g_temp_counter.fetch_add(1);
  const int len = std::snprintf(buf, cap, ".%.*s.tmp.%ld.%llu",
                                static_cast<int>(n.base.size()), n.base.data(),
                                static_cast<long>(getpid()),
                                static_cast<unsigned long long>(counter));
  // snprintf answers the length it wanted, so a value of cap or more means the name was cut. The +
  // 1 is the slash between folder and name.
  if (len < 0 || static_cast<size_t>(len) >= cap ||
      n.folder_len + 1 + static_cast<size_t>(len) > kSavePathMax) {
    errno = ENAMETOOLONG;
    return 0;
  }
  return static_cast<size_t>(len);
}

// The allocator is given the capacity, not the size, because that is what was allocated. The
// fields are reset so that the handle can take a new image.
void free_image(SaveFile& f) {
  if (f.image) allocator_free(f.allocator, f.image, f.image_capacity, 1);
  f.image = nullptr;
  f.image_size = f.image_capacity = 0;
}

// Makes room for need bytes by doubling from 8192: a need of 20000 gives 32768. The capacity stops
// at kSaveImageMax, so true may mean the limit rather than need; the write checks the limit first
// and load_old_file looks for a full image. On failure the old image is untouched.
bool reserve_image(SaveFile& f, size_t need) {
  if (need <= f.image_capacity) return true;
  size_t cap = f.image_capacity ? f.image_capacity : 8192;
  while (cap < need) cap *= 2;
  if (cap > kSaveImageMax) cap = kSaveImageMax;
  auto* p = static_cast<uint8_t*>(allocator_alloc(f.allocator, cap, 1));
  if (!p) return false;
  // Saved first, because free_image sets image_size to zero.
  const size_t size = f.image_size;
  if (size) std::memcpy(p, f.image, size);
  free_image(f);
  f.image = p;
  f.image_size = size;
  f.image_capacity = cap;
  return true;
}

// Frees memory only. A descriptor in the handle must be closed before this.
void release(SaveFile* f) {
  if (!f) return;
  free_image(*f);
  allocator_delete(f->allocator, f);
}

// A save file is a regular file no longer than the VM image: a longer one
// (a sparse file of gigabytes, say) holds no save and is never read. Answers
// 0 with the size, or an errno.
int check_save_file(int fd, size_t* size) {
  // Asking the open descriptor rather than the name makes the answer hold for the very file that
  // will be read.
  struct stat st {};
  if (fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > kSaveImageMax) return EFBIG;
  *size = static_cast<size_t>(st.st_size);
  return 0;
}

// Reads the old file (update mode) into the handle's image; answers 0 or an
// errno.
int load_old_file(SaveFile& f, int fd) {
  size_t size = 0;
  if (int err = check_save_file(fd, &size); err != 0) return err;
  // One byte more than the file: the read that finds its end lands in
  // room already there instead of growing the image.
  if (!reserve_image(f, size + 1)) return ENOMEM;
  for (;;) {
    // A read into zero bytes of room would answer 0 and look like the end of the file, so a full
    // image must grow first. At the limit a single byte is tried instead: if one arrives, the file
    // is too long.
    if (f.image_size == f.image_capacity) {
      // The file grew since fstat: take what fits the limit.
      if (f.image_size >= kSaveImageMax) {
        uint8_t probe;
        const ssize_t r = ::read(fd, &probe, 1);
        if (r < 0 && errno != EINTR) return errno;
        return r > 0 ? EFBIG : 0;
      }
      if (!reserve_image(f, f.image_size + 1)) return ENOMEM;
    }
    const ssize_t r = ::read(fd, f.image + f.image_size,
                             f.image_capacity - f.image_size);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (r == 0) return 0;
    // A read may bring less than asked, so the loop goes on until one answers 0.
    f.image_size += static_cast<size_t>(r);
  }
}

// The component that an absolute name or a plain name stands for, or an
// empty view when it names nothing inside the folder (nothing recorded).
bool component_of(std::string_view name, std::string_view folder,
                  std::string_view* out) {
  // A name without a leading slash is passed on as it is; name_ok judges it later.
  if (name.empty() || name[0] != '/') {
    *out = name;
    return true;
  }
  // The comparison is plain text. With folder "/saves", "/saves/a" gives "a", while "/saves/" and
  // "/savesx/a" are refused. For the root folder the length is 0, so "/a" still gives "a".
  if (name.size() <= folder.size() + 1 || name.substr(0, folder.size()) != folder ||
      name[folder.size()] != '/')
    return false;
  *out = name.substr(folder.size() + 1);
  return out->find('/') == std::string_view::npos;
}

const char* strerror_text(int err) { return std::strerror(err); }

}  // namespace

// Writes the folder's path into buf and answers the length after which a slash and a component
// follow. The path is read from the descriptor's link under /proc and, when a cache is given, kept
// there; a filled cache is answered without asking the system again, so it belongs to one folder.
Result<size_t> savedata_folder_path(const SaveBackendState& s, char* buf,
                                    size_t cap) {
  if (s.dir_fd < 0 || cap == 0) return Error::SaveRootUnavailable;
  SaveFolderCache* c = s.folder_cache;
  if (c && c->filled) {
    // bytes is the length of the stored text and length the one to answer. They differ only for
    // "/", where they are 1 and 0.
    if (c->bytes >= cap) return Error::SaveRootUnavailable;
    std::memcpy(buf, c->path, c->bytes + 1);
    return c->length;
  }
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", s.dir_fd);
  const ssize_t n = readlink(link, buf, cap);
  // readlink adds no NUL and cuts silently, so a result that fills buf may be incomplete and is
  // refused. A target without a leading slash is no folder path.
  if (n <= 0 || static_cast<size_t>(n) >= cap || buf[0] != '/')
    return Error::SaveRootUnavailable;
  buf[n] = 0;
  // "/" alone: the components follow without a second slash.
  const size_t length = n == 1 ? 0 : static_cast<size_t>(n);
  // A path too long for the cache is still answered, only looked up anew each time.
  if (c && static_cast<size_t>(n) < sizeof c->path) {
    std::memcpy(c->path, buf, static_cast<size_t>(n) + 1);
    c->bytes = static_cast<size_t>(n);
    c->length = length;
    c->filled = true;
  }
  return length;
}

// Answers the full path of a save, spelled as it is on disk, or an empty text when there is none
// or it cannot be named. Only a failed allocation comes back as an error; a save that is simply
// missing records nothing.
Result<OwnedText> savedata_backend_find(SaveBackendState& s, Allocator a,
                                        std::string_view name) {
  name = ascii_before_nul(name);
  if (!name_ok(name)) {
    record(s, Error::SavePathRejected, s.last_errno);
    return OwnedText();
  }
  char entry[kNameMax + 1];
  size_t entry_len = 0;
  if (!find_entry(s.dir_fd, name, entry, &entry_len)) return OwnedText();
  char folder[kSavePathMax + 2];
  auto fl = savedata_folder_path(s, folder, sizeof folder);
  if (!fl.ok()) {
    record(s, Error::SaveRootUnavailable, s.last_errno);
    return OwnedText();
  }
  // Folder, slash and entry: a folder of 10 bytes and an entry of 8 make 19.
  const size_t total = fl.value + 1 + entry_len;
  if (total > kSavePathMax) {
    record(s, Error::NameTooLong, ENAMETOOLONG);
    return OwnedText();
  }
  auto r = OwnedBytes::make(a, total, true);
  if (!r.ok()) return r.error;
  char* p = reinterpret_cast<char*>(r.value.data());
  std::memcpy(p, folder, fl.value);
  p[fl.value] = '/';
  std::memcpy(p + fl.value + 1, entry, entry_len);
  return r;
}

// Opens a save and answers a handle that savedata_backend_close must end, or null. A Read handle
// works on the descriptor directly; Update and Write handles work on an image in memory, and the
// save on disk stays as it was until close.
SaveFile* savedata_backend_open(SaveBackendState& s, std::string_view name,
                                SaveOpenMode mode) {
  name = ascii_before_nul(name);
  char folder[kSavePathMax + 2];
  auto fl = savedata_folder_path(s, folder, sizeof folder);
  if (!fl.ok()) return nullptr;
  if (name.empty()) {
    record(s, Error::SavePathRejected, s.last_errno);
    return nullptr;
  }
  std::string_view component;
  // A name outside the folder is refused without a record, so last_error still tells of an earlier
  // failure.
  if (!component_of(name, {folder, fl.value}, &component)) return nullptr;
  if (!name_ok(component)) {
    record(s, Error::SavePathRejected, s.last_errno);
    return nullptr;
  }
  if (fl.value + 1 + component.size() > kSavePathMax) {
    record(s, Error::NameTooLong, ENAMETOOLONG);
    return nullptr;
  }
  char cname[kNameMax + 1];
  std::memcpy(cname, component.data(), component.size());
  cname[component.size()] = 0;
  const ReplaceOps& ops = *s.ops;
  // O_NOFOLLOW makes a link fail with ELOOP. O_NONBLOCK keeps the open from waiting on a FIFO,
  // which check_save_file then turns away as no regular file.
  constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

  if (mode == SaveOpenMode::Read) {
    const int fd = ops.open_at(ops.ctx, s.dir_fd, cname, kReadFlags, 0);
    if (fd < 0) {
      record(s, Error::OpenFailed, errno);
      return nullptr;
    }
    size_t size = 0;
    if (const int err = check_save_file(fd, &size); err != 0) {
      (void)ops.close(ops.ctx, fd);
      record(s, Error::OpenFailed, err);
      return nullptr;
    }
    SaveFile* f = allocator_new<SaveFile>(Allocator{});
    if (!f) {
      (void)ops.close(ops.ctx, fd);
      record(s, Error::OutOfMemory, ENOMEM);
      return nullptr;
    }
    f->fd = fd;
    return f;
  }

  // Update and write: the old file is opened without following links, so a
  // link in its place is refused (ELOOP) in both modes.
  const int old_fd = ops.open_at(ops.ctx, s.dir_fd, cname, kReadFlags, 0);
  if (old_fd < 0) {
    // Kept at once, since later calls may change errno.
    const int err = errno;
    // Write mode goes on after other failures, a missing file above all, because the old contents
    // are not needed. Update has to read them and cannot.
    if (mode == SaveOpenMode::Update || err == ELOOP) {
      record(s, Error::OpenFailed, err);
      return nullptr;
    }
  }
  SaveFile* f = allocator_new<SaveFile>(Allocator{});
  if (!f) {
    if (old_fd >= 0) (void)ops.close(ops.ctx, old_fd);
    record(s, Error::OutOfMemory, ENOMEM);
    return nullptr;
  }
  // Marks a handle whose seek, read and write go to the image; close uses the same mark to decide
  // whether there is a save to put in place.
  f->temporary = 1;
  std::memcpy(f->target, cname, component.size() + 1);
  f->target_len = component.size();
  if (old_fd >= 0) {
    // Only Update loads the old bytes. Write leaves the image empty, so a shorter new save keeps
    // no tail of the old one.
    const int err = mode == SaveOpenMode::Update ? load_old_file(*f, old_fd) : 0;
    (void)ops.close(ops.ctx, old_fd);
    if (err != 0) {
      release(f);
      record(s, Error::OpenFailed, err);
      return nullptr;
    }
  }
  NamerState namer{fl.value, component, 0};
  // The descriptor is remembered, so another folder gets its own sweep. It runs before the new
  // temporary exists and so cannot take that one.
  if (s.swept_fd != s.dir_fd) {
    // What earlier writers killed mid-write left: removed once per folder,
    // before this session's first write.
    atomic_remove_stale_temps_any(s.dir_fd, ".tmp");
    s.swept_fd = s.dir_fd;
  }
  // The temporary is created now rather than at close, so a folder that cannot be written to is
  // reported when the save is opened. Mode 0600 lets only the owner read and write it.
  ReplaceFailure why;
  auto atomic = AtomicFile::create(s.dir_fd, 0600, &why, save_temp_name,
                                   &namer, s.ops);
  if (!atomic.ok()) {
    release(f);
    record(s, why.err == ENAMETOOLONG ? Error::NameTooLong : Error::OpenFailed,
           why.err);
    return nullptr;
  }
  f->atomic = static_cast<AtomicFile&&>(atomic.value);
  return f;
}

bool savedata_backend_seek(SaveBackendState& s, SaveFile& f, uint32_t offset) {
  if (f.temporary) {
    // The position may lie past the end of the image: a read there gives nothing, and a write
    // fills the gap.
    f.position = offset;
    return true;
  }
  if (lseek(f.fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    record(s, Error::SeekFailed, errno);
    return false;
  }
  return true;
}

// Reads up to buf.size() bytes. A short count is recorded as ReadFailed with errno 0, but the
// transfer is flagged failed only on a system error. With 100 bytes in the image and position 90,
// a buffer of 20 receives 10.
SaveTransfer savedata_backend_read(SaveBackendState& s, SaveFile& f,
                                   std::span<uint8_t> buf) {
  SaveTransfer t;
  if (buf.empty()) {
    record(s, Error::ReadFailed, 0);
    return t;
  }
  if (f.temporary) {
    if (f.position < f.image_size) {
      const size_t n = std::min<uint64_t>(buf.size(), f.image_size - f.position);
      std::memcpy(buf.data(), f.image + f.position, n);
      f.position += n;
      t.count = n;
    }
    if (t.count != buf.size()) record(s, Error::ReadFailed, 0);
    return t;
  }
  while (t.count < buf.size()) {
    const ssize_t r = ::read(f.fd, buf.data() + t.count, buf.size() - t.count);
    if (r < 0) {
      // An interrupted read is tried again, and the bytes already counted are kept.
      if (errno == EINTR) continue;
      t.failed = true;
      record(s, Error::ReadFailed, errno);
      return t;
    }
    if (r == 0) break;
    t.count += static_cast<uint64_t>(r);
  }
  if (t.count != buf.size()) record(s, Error::ReadFailed, 0);
  return t;
}

SaveTransfer savedata_backend_write(SaveBackendState& s, SaveFile& f,
                                    std::span<const uint8_t> buf) {
  SaveTransfer t;
  // An empty write is recorded as a failure but does not mark the handle, so close still puts the
  // save in place.
  if (buf.empty()) {
    record(s, Error::WriteFailed, 0);
    return t;
  }
  // One failed write marks the handle for good: close then drops the new file, because an image
  // with a piece missing must not replace the old save.
  auto fail = [&](int err) {
    t.failed = true;
    f.failed = 1;
    record(s, Error::WriteFailed, err);
    return t;
  };
  if (!f.temporary) return fail(EBADF);
  // The position is tested first, so the subtraction cannot wrap below zero, and no sum is formed
  // that could overflow.
  if (f.position > kSaveImageMax || buf.size() > kSaveImageMax - f.position)
    return fail(EFBIG);
  const size_t end = static_cast<size_t>(f.position) + buf.size();
  if (!reserve_image(f, end)) return fail(ENOMEM);
  // Memory past image_size was never written. With 10 bytes in the image and a write at 16, bytes
  // 10 to 15 become zero.
  if (f.position > f.image_size)
    std::memset(f.image + f.image_size, 0, f.position - f.image_size);
  std::memcpy(f.image + f.position, buf.data(), buf.size());
  f.position = end;
  // Writing over the middle leaves the size alone; only a write past the end extends it.
  if (end > f.image_size) f.image_size = end;
  t.count = buf.size();
  return t;
}

// Ends the handle and frees it whatever the result, so f must not be used afterwards. True means
// that the descriptor closed or that the new save took the old one's place.
bool savedata_backend_close(SaveBackendState& s, SaveFile* f) {
  if (!f) return false;
  bool ok = true;
  if (!f->temporary) {
    if (s.ops->close(s.ops->ctx, f->fd) != 0) {
      record(s, Error::CloseFailed, errno);
      ok = false;
    }
  } else if (f->failed) {
    f->atomic.abort();
    // Only last_error is set: last_errno keeps the cause the failed write left, unless a later
    // failure replaced it, and the notice can name it.
    s.last_error = error_code(Error::CloseFailed);
    ok = false;
  } else {
    ReplaceFailure why;
    // The whole image goes to the temporary first; only then does commit give it the save's name.
    // If the writing fails, the temporary is dropped and the old save stays.
    Error e = f->atomic.write_all({f->image, f->image_size}, &why);
    if (e == Error::None) {
      e = f->atomic.commit({f->target, f->target_len}, ReplacePolicy::Replace,
                           &why, FileSyncRule::UnsupportedIsDone);
    } else {
      f->atomic.abort();
    }
    // After the rename the new save is in place; an unsynced folder entry
    // is no reason to report the save lost.
    if (e != Error::None && why.step != ReplaceStep::SyncDir) {
      record(s, Error::CloseFailed, why.err);
      ok = false;
    }
  }
  release(f);
  return ok;
}

// Logs one diagnostic as a warning. The context is checked first, and without a console the call
// succeeds silently. The reason comes from s.last_errno, so this has to run before another save
// operation records over it.
Error savedata_diag_report(PlatformContext* c, SaveBackendState& s,
                           const SaveDiagnostic& d) {
  if (!c) return Error::AppPolicyNotBound;
  if (Error e = platform_context_sticky(*c); e != Error::None) return e;
  if (!platform_context_attached(*c)) return Error::AppPolicyNotBound;
  if (d.name.size() > kMaxPrintableText) return Error::DiagnosticTooLong;
  if (!c->console) return Error::None;
  const char* err = strerror_text(s.last_errno);
  const int name_len = static_cast<int>(d.name.size());
  // Names the function for a reported position, so that 72 gives "savedata_read"; positions not
  // listed give plain "savedata".
  auto line_function = [](uint16_t line) -> const char* {
    switch (line) {
      case 33: return "close_save";
      case 41:
      case 47: return "create_save";
      case 57: return "open_save";
      case 68:
      case 72:
      case 74: return "savedata_read";
      case 84:
      case 88:
      case 90: return "savedata_write";
      case 142:
      case 146:
      case 150:
      case 160:
      case 164: return "savedata_save_union_var4";
      case 205: return "savedata_load_variables";
    }
    return "savedata";
  };
  constexpr const char* kFile = "kz3/savedata";
  LogConsole& con = *c->console;
  // Used by the kinds that can arise in several places; the others name a fixed position and
  // ignore d.line.
  const SourceLoc at{kFile, line_function(d.line), d.line};
  switch (d.kind) {
    case SaveDiagKind::CreateOpen:
      log_warning(con, {kFile, "create_save", 41}, "fopen: %s\n", err);
      break;
    case SaveDiagKind::Missing:
      log_warning(con, {kFile, "open_save", 57},
                  "Save file \"%.*s\" doesn't exist\n", name_len, d.name.data());
      break;
    case SaveDiagKind::OpenFailed:
      log_warning(con, at, "Failed to open save file \"%.*s\": %s\n", name_len,
                  d.name.data(), err);
      break;
    case SaveDiagKind::Seek: log_warning(con, at, "fseek: %s\n", err); break;
    case SaveDiagKind::Read: log_warning(con, at, "fread: %s\n", err); break;
    case SaveDiagKind::Write: log_warning(con, at, "fwrite: %s\n", err); break;
    case SaveDiagKind::Close:
      log_warning(con, {kFile, "close_save", 33}, "fclose: %s\n", err);
      break;
    case SaveDiagKind::VariableName:
      log_warning(con, {kFile, "savedata_load_variables", 205},
                  "Invalid variable name: %c\n", d.letter);
      break;
  }
  return Error::None;
}

// Passes the name to the hook once the context is usable. The context's sticky error is asked
// again afterwards, because the hook may have raised one while itself answering None.
Error savedata_backend_set_mes(PlatformContext* c, const SaveMesHook& hook,
                               std::string_view name) {
  if (!c) return Error::AppPolicyNotBound;
  if (Error e = platform_context_sticky(*c); e != Error::None) return e;
  if (!platform_context_attached(*c)) return Error::AppPolicyNotBound;
  if (!hook.fn) return Error::Unimplemented;
  if (Error e = hook.fn(hook.ctx, name); e != Error::None) return e;
  return platform_context_sticky(*c);
}

// Tells the user, if a notice function is set, that a save was not written and why. It reads
// last_errno, so it belongs right after the failed operation.
void savedata_notice_not_written(SaveBackendState& s, std::string_view name) {
  if (!s.notice.fn) return;
  char text[512];
  name = ascii_before_nul(name);
  // The name is held to 255 bytes to leave room for the reason. snprintf answers the length it
  // wanted, so the length passed on is capped at the 511 bytes that text can hold.
  const int n = std::snprintf(text, sizeof text,
                              "Save file \"%.*s\" was not written: %s",
                              static_cast<int>(std::min<size_t>(name.size(), 255)),
                              name.data(), strerror_text(s.last_errno));
  if (n > 0)
    s.notice.fn(s.notice.ctx, text,
                std::min(static_cast<size_t>(n), sizeof text - 1));
}

// Bundles these functions with their state. The backend keeps a pointer to s, so s must outlive it
// and stay at its address.
SaveBackend savedata_backend_make(SaveBackendState& s, Allocator a) {
  SaveBackend b;
  b.allocator = a;
  b.state = &s;
  b.find = savedata_backend_find;
  b.open = savedata_backend_open;
  b.seek = savedata_backend_seek;
  b.read = savedata_backend_read;
  b.write = savedata_backend_write;
  b.close = savedata_backend_close;
  b.diag = savedata_diag_report;
  b.set_mes = savedata_backend_set_mes;
  return b;
}

}  // namespace kz3
