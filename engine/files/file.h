// files/file.h: the engine's file layer. Every file the engine opens by name
// goes through it. Two homes: a root folder held as a directory handle (the
// save folder for the running engine), where single-component names are
// found without regard to ASCII case and where every write lands; and the
// current directory (the game folder), read only after a check that the name
// cannot lead out of either home.
//
// Also the one helper that replaces a user's file atomically (AtomicFile).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "core/alloc.h"
#include "core/error.h"
#include "core/log.h"

namespace kz3 {

struct FileAccessContext;

// Warning kinds of file_read (see file_read_warn).
enum class FileWarnKind : uint8_t {
  Stat = 0,         // "stat_utf8: %.*s"
  NotRegular = 1,   // "'%.*s' is not a regular file"
  Open = 2,         // "file_open_utf8: %.*s"
  Seek = 3,         // "fseek: %.*s"
  Tell = 4,         // "ftell: %.*s"
  Read = 5,         // "fread: %.*s"
  Close = 6,        // "fclose: %.*s"
};

using FileWarnFn = void (*)(const WarningSink& sink, FileWarnKind kind,
                            int32_t source_line, std::string_view path,
                            int err, std::string_view message);

struct FileAccessContext {
  Allocator allocator{};
  WarningSink warn_sink{};
  FileWarnFn warn = nullptr;  // file_read_warn in both engine contexts
  int32_t root_dir = -1;      // directory handle of the root folder
  uint8_t confined = 0;       // 1: the rules apply; 0: plain opens
  int32_t last_errno = 0;     // errno of the last failed system call
  uint8_t numbered_saves = 0; // saves are NN...N.dat files (ivra)
};

enum class SeekOrigin : int32_t { Start = SEEK_SET, Current = SEEK_CUR, End = SEEK_END };

// The eight stream operations handed to the engine's loaders. Every
// operation receives the context word first and ignores it.
struct FileHookTable {
  void* ctx = nullptr;
  Result<FILE*> (*open_rb)(void* ctx, FileAccessContext& fac, std::string_view path);
  int (*seek)(void* ctx, FILE* f, int64_t offset, SeekOrigin origin);
  int64_t (*tell)(void* ctx, FILE* f);
  int (*read)(void* ctx, FILE* f, void* buf, size_t n);  // 1 when all n bytes were read
  int (*fileno)(void* ctx, FILE* f);
  void* (*mmap)(void* ctx, int fd, size_t length);       // MAP_FAILED on failure
  int (*close)(void* ctx, FILE* f);
  int (*munmap)(void* ctx, void* addr, size_t length);
};

// The static table of the real operations.
extern const FileHookTable kFileHooks;

// Its slots, callable on their own.
Result<FILE*> file_hook_open_rb(void* ctx, FileAccessContext& fac,
                                std::string_view path);
int file_hook_seek(void* ctx, FILE* f, int64_t offset, SeekOrigin origin);
int64_t file_hook_tell(void* ctx, FILE* f);
int file_hook_read(void* ctx, FILE* f, void* buf, size_t n);
int file_hook_fileno(void* ctx, FILE* f);
void* file_hook_mmap(void* ctx, int fd, size_t length);
int file_hook_close(void* ctx, FILE* f);
int file_hook_munmap(void* ctx, void* addr, size_t length);

// An owned NUL-terminated text.
using OwnedText = OwnedBytes;

// --- Confined access -----------------------------------------------------

// The general open. The open is a write when the mode's first byte, or its
// second, is '+', 'a' or 'w'. "NativeFailure" keeps errno in last_errno.
Result<FILE*> file_hook_open_mode(FileAccessContext& fac, std::string_view path,
                                  std::string_view mode);
Result<FILE*> file_hook_open_rb(FileAccessContext& fac, std::string_view path);

// An absolute path in the root folder (value non-empty), no resolution
// (value empty, error None), or an error.
Result<OwnedText> file_resolve_in_root(FileAccessContext& fac,
                                       std::string_view path, bool write);

// The path of the first entry of the path's directory whose name equals its
// last component without regard to ASCII case; empty when none.
Result<OwnedText> dir_find_any_case(Allocator a, int dir_fd,
                                    std::string_view path);

// Reads the entries of a folder in the order the system lists them, "."
// and ".." among them. On Linux the entries come straight from getdents64
// into the reader's own buffer, which saves the C library stream's fstat
// and two fcntl calls per folder; elsewhere it is readdir.
class DirReader {
 public:
  struct Entry {
    std::string_view name;
    uint8_t type = 0;  // DT_* as the listing gives it (DT_UNKNOWN: not given)
  };
  // Opens `path` (a folder) beneath dir_fd.
  DirReader(int dir_fd, const char* path);
  ~DirReader();
  DirReader(const DirReader&) = delete;
  DirReader& operator=(const DirReader&) = delete;
  bool ok() const { return fd_ >= 0; }
  // The next entry; false at the end, or on an error (as readdir).
  bool next(Entry* e);

 private:
  int fd_ = -1;
  [[maybe_unused]] void* dir_ = nullptr;  // the readdir stream where getdents64 is not used
  long size_ = 0;
  long at_ = 0;
  alignas(8) char buf_[8192];
};

// Within one set-up step (the command line's INI files, the archives'
// opening) nothing adds, removes or renames entries of the folders the
// engine looks in, and the current directory stays where it is. A
// DirListingScope made around such a step lets the lookups of this thread
// (dir_find_any_case, the root folder's names, the containment checks)
// list each folder once and answer the next lookups from that listing,
// and read the homes' paths once. file_chdir, a write open through this
// layer and dir_listing_scope_forget drop what was read. Outside a scope
// every lookup reads the folder as it is now. An inner scope is ignored.
struct DirListingCache;
class DirListingScope {
 public:
  DirListingScope();
  ~DirListingScope();
  DirListingScope(const DirListingScope&) = delete;
  DirListingScope& operator=(const DirListingScope&) = delete;

 private:
  DirListingCache* cache_ = nullptr;  // set when this scope is the one in force
};
// Drops the listings of the scope in force on this thread (none: no-op),
// for code that changes a folder inside a scope.
void dir_listing_scope_forget();

// The lexical part of the check below: a path that is not empty, holds no
// ':' or '\\' and no ".." component.
bool file_path_lexically_inside(std::string_view path);
Error file_check_path_contained(FileAccessContext& fac, std::string_view path);
Result<struct stat> file_stat_any_case(FileAccessContext& fac,
                                       std::string_view path);
Result<OwnedText> file_path_copy(FileAccessContext& fac, std::string_view path);

// --- Reading and small operations ----------------------------------------

// Caps of whole-file reads: no file the engine reads whole comes near them,
// and a sparse or runaway file must not be read (or allocated) whole.
inline constexpr size_t kFileReadMaxBytes = 256u << 20;
inline constexpr size_t kIniFileMaxBytes = 16u << 20;

// The whole file, with one NUL byte after its size() bytes. Only a regular
// file is read; one longer than max_size answers "FileTooBig" with the read
// warning (errno EFBIG) and nothing allocated.
Result<OwnedBytes> file_read(FileAccessContext& fac, std::string_view path,
                             size_t max_size = kFileReadMaxBytes);

// Prints the warning line of `kind` ("qolib/file", "file_read", line).
void file_read_warn(const WarningSink& sink, FileWarnKind kind,
                    int32_t source_line, std::string_view path, int err,
                    std::string_view message);
void file_report_errno(FileAccessContext& fac, FileWarnKind kind,
                       int32_t source_line, std::string_view path, int err);

// What the internal command line hands file_chdir and ini_load_file.
struct FileReport {
  std::string_view path;
  int err = 0;
  uint8_t kind = 0;  // 2: change directory failed; 4: INI open failed
};
struct FileOps {
  FileAccessContext* fac = nullptr;
  void* report_ctx = nullptr;
  void (*report)(void* ctx, const FileReport& r) = nullptr;
  void* trace_ctx = nullptr;
  void (*trace)(void* ctx, uint8_t op, std::string_view path) = nullptr;
  uint8_t trace_enabled = 0;
};
inline constexpr uint8_t kFileTraceChdir = 5;
inline constexpr uint8_t kFileTraceIniLoad = 7;

Error file_chdir(FileOps& ops, std::string_view path);

// Opens a file for reading beneath a directory handle without following a
// final link and without waiting on a FIFO or device: only a regular file
// is answered, in blocking mode ("IsDir" for a folder, "NotRegularFile" for
// anything else).
Result<int> file_open_regular_at(int dir_fd, std::string_view path);
// The whole regular file beneath a directory handle (see above); longer
// than max_size: "FileTooBig".
Result<OwnedBytes> file_read_at(Allocator a, int dir_fd, std::string_view path,
                                size_t max_size);
Result<OwnedBytes> file_read_fd(Allocator a, int fd, size_t size_hint,
                                size_t max_size);
// access(2) relative to a directory handle ("FileNotFound" when missing).
Error file_exists_at(int dir_fd, std::string_view path, int access_mode);
Error file_sync(int fd);
Result<OwnedBytes> mem_alloc_nul(FileAccessContext& fac, size_t length);

// --- Atomic replacement ---------------------------------------------------
//
// The one way a user's file is replaced: a temporary file created
// exclusively without following links beneath a directory handle, written
// fully, flushed, fsynced, renamed over the target, then the directory
// fsynced. Append-only files (logs, traces) do not use it.

enum class ReplaceStep : uint8_t {
  None = 0,
  Create,     // creating the temporary file
  Write,      // writing or flushing its content
  Sync,       // fsync of the file
  Close,      // closing it
  Rename,     // moving it over the target (or linking it, for NoReplace)
  SyncDir,    // fsync of the directory
};

// Which step failed and its errno, so that each caller can answer its own
// error codes.
struct ReplaceFailure {
  ReplaceStep step = ReplaceStep::None;
  int err = 0;
};

enum class ReplacePolicy : uint8_t {
  Replace,    // rename over an existing target
  NoReplace,  // fail with EEXIST when the target exists (never replaces a
              // file created meanwhile: renameat2 RENAME_NOREPLACE, or
              // link + unlink where that is refused)
};

// The system calls of the atomic replacement, so that tests can fail any of
// them. Each answers -1 with errno set on failure, like the call it stands
// for. `rename` with flags 0 is renameat, with kRenameNoReplace renameat2
// with RENAME_NOREPLACE.
inline constexpr unsigned kRenameNoReplace = 1;

struct ReplaceOps {
  void* ctx = nullptr;
  int (*open_at)(void* ctx, int dir_fd, const char* name, int flags,
                 mode_t mode);
  ssize_t (*write)(void* ctx, int fd, const void* buf, size_t n);
  int (*sync)(void* ctx, int fd);
  int (*close)(void* ctx, int fd);
  int (*rename)(void* ctx, int dir_fd, const char* from, const char* to,
                unsigned flags);
  int (*link)(void* ctx, int dir_fd, const char* from, const char* to);
  int (*unlink)(void* ctx, int dir_fd, const char* name);
};

// The real system calls.
extern const ReplaceOps kReplaceOps;

// How commit treats the file's fsync answering EINVAL or EOPNOTSUPP (a file
// system that cannot sync files): a failure, or done.
enum class FileSyncRule : uint8_t {
  Strict,
  UnsupportedIsDone,
};

// Writes the caller's temporary name for one attempt into buf (NUL
// terminated) and answers its length, 0 when no name can be made. Called
// again while the name exists.
using TempNameFn = size_t (*)(void* ctx, char* buf, size_t cap);

class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(AtomicFile&& o) noexcept;
  AtomicFile& operator=(AtomicFile&& o) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();  // aborts when not committed

  // Creates the temporary file beneath dir_fd (a directory opened for
  // reading; the handle is borrowed and must outlive the AtomicFile) with
  // O_CREAT|O_EXCL|O_NOFOLLOW and `mode` (before the umask). With no namer,
  // the writer "kz3tmp" names it as atomic_temp_name does (the name that
  // atomic_remove_stale_default_temps finds again). The name must be one
  // path component; a name that exists is drawn again (64 attempts).
  static Result<AtomicFile> create(int dir_fd, mode_t mode,
                                   ReplaceFailure* why,
                                   TempNameFn namer = nullptr,
                                   void* namer_ctx = nullptr,
                                   const ReplaceOps* ops = nullptr);

  // Loops on short writes.
  Error write_all(std::span<const uint8_t> bytes, ReplaceFailure* why);
  // A buffered stream over the temporary file, for streamed writers (PNG);
  // null when it cannot be made. Owned by the AtomicFile: never fclose it.
  // Its write errors surface at commit (step Write). Once it exists,
  // write_all writes through it too.
  FILE* stream();

  // Flush, fsync, close, rename over (or link to) `target` (one path
  // component, 1 to 255 bytes) beneath the directory, fsync the directory.
  // On a failure before the rename the temporary file is gone and the
  // target is as it was. A failed directory sync (step SyncDir) leaves the
  // new content in place, possibly not yet durable.
  Error commit(std::string_view target, ReplacePolicy policy,
               ReplaceFailure* why, FileSyncRule sync = FileSyncRule::Strict);
  // Closes and removes the temporary file (errors ignored).
  void abort();

  std::string_view temp_name() const { return {name_, name_len_}; }
  int fd() const { return fd_; }

  struct StreamCookie;  // the state behind stream()

 private:
  void move_from(AtomicFile& o);

  const ReplaceOps* ops_ = nullptr;
  int dir_fd_ = -1;
  int fd_ = -1;
  FILE* stream_ = nullptr;
  StreamCookie* cookie_ = nullptr;
  bool temp_exists_ = false;
  char name_[256] = {};
  size_t name_len_ = 0;
};

// A writer's temporary name, recognisable and hidden: "." + writer + "." +
// process id + "." + a count of this process. Answers its length (0 when
// it does not fit).
size_t atomic_temp_name(std::string_view writer, char* buf, size_t cap);
// Removes from the folder the writer's temporary files whose process is no
// longer alive (names matched exactly, regular files only): what a writer
// killed mid-write left behind. Errors are ignored.
void atomic_remove_stale_temps(int dir_fd, std::string_view writer);
// The same for one name of a listing the caller made of the folder:
// answers whether it was such a file and is gone now.
bool atomic_remove_stale_temp(int dir_fd, std::string_view name, std::string_view writer);
// The same for the temporaries of the default name (file_replace, and an
// AtomicFile created without a namer): what a session sweeps from its save
// folder when it starts.
void atomic_remove_stale_default_temps(int dir_fd);
// The same for every writer whose name ends in `suffix` ("." + X + suffix +
// "." + process id + "." + count, X not empty): one pass over the folder
// for a family of writers.
void atomic_remove_stale_temps_any(int dir_fd, std::string_view suffix);

// Writes `bytes` to `target` beneath dir_fd through an AtomicFile.
Error file_replace(int dir_fd, std::string_view target,
                   std::span<const uint8_t> bytes, mode_t mode,
                   ReplacePolicy policy, ReplaceFailure* why,
                   const ReplaceOps* ops = nullptr);

}  // namespace kz3
