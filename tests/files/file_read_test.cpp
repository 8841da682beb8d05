// Whole-file reads with their warning lines, and the small file operations
// beside them (reads at a handle, existence tests, chdir, the log writer).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_tree.h"
#include "support/memory_console.h"
#include "core/clock.h"
#include "core/log.h"
#include "files/file.h"

namespace kz3 {
namespace {

using testing::TempTree;
using testing::write_file;

// A console whose error stream is a growing memory buffer.
class CapturedConsole {
 public:
  // Runs when both members exist, so the stream is ready although err_ is declared after console.
  // The console keeps a pointer into this object, so a copy would still write to the first one's
  // buffer.
  CapturedConsole() { console.err = err_.file(); }
  std::string text() { return err_.text(); }
  LogConsole console;

 private:
  testing::MemStream err_;
};

// The first sticky error wins, as the platform's sink does it.
struct StickySink {
  Error sticky = Error::None;
  // Counts every report, including those that come after the first and are not kept.
  int calls = 0;
  static void set(void* ctx, Error e) {
    auto* s = static_cast<StickySink*>(ctx);
    ++s->calls;
    if (s->sticky == Error::None) s->sticky = e;
  }
};

class FileRead : public ::testing::Test {
 protected:
  // Confines reads with the save folder as root and sends warnings to out and sticky errors to
  // sticky. Tests that need the lines of a single read put a new console in the sink; the pointers
  // are borrowed, so it must live as long as the reads.
  void SetUp() override {
    fac.confined = 1;
    fac.root_dir = tree.save_fd;
    fac.warn = file_read_warn;
    fac.warn_sink.console = &out.console;
    fac.warn_sink.ctx = &sticky;
    fac.warn_sink.set_sticky_error = StickySink::set;
  }
  TempTree tree;
  CapturedConsole out;
  StickySink sticky;
  FileAccessContext fac;
};

TEST_F(FileRead, ReadsWholeFileWithTrailingNul) {
  // The explicit length 5 keeps the NUL in the middle. The name is written as "Save1" and read as
  // "SAVE1", so the lookup must ignore case.
  write_file(tree.save + "/Save1", std::string("ab\0cd", 5));
  auto r = file_read(fac, "SAVE1");
  ASSERT_EQ(r.error, Error::None);
  ASSERT_EQ(r.value.size(), 5u);
  // Compares six bytes although the size is 5: the sixth is the NUL placed after the content,
  // which the size does not count.
  EXPECT_EQ(std::memcmp(r.value.data(), "ab\0cd\0", 6), 0);
  EXPECT_EQ(out.text(), "");
}

TEST_F(FileRead, FailuresWarnWithTheirLine) {
  write_file(tree.game + "/empty.txt", "");
  mkdir((tree.game + "/CG").c_str(), 0755);
  write_file(tree.save + "/FLAG1", "x");
  // The link points to a regular file in the same folder, yet a confined read refuses it: it is
  // being a link that counts, not where it leads.
  ASSERT_EQ(symlink("FLAG1", (tree.save + "/alias").c_str()), 0);
  struct Case {
    const char* path;
    Error error;
    const char* line;
  };
  const Case cases[] = {
      {"missing", Error::NativeFailure,
       "*WARNING*(qolib/file:file_read:224): stat_utf8: No such file or directory\n"},
      {"CG", Error::NotRegularFile,
       "*WARNING*(qolib/file:file_read:228): 'CG' is not a regular file\n"},
      {"alias", Error::NativeFailure,
       "*WARNING*(qolib/file:file_read:232): file_open_utf8: Too many levels of "
       "symbolic links\n"},
      {"empty.txt", Error::EmptyRead,
       "*WARNING*(qolib/file:file_read:252): fread: the file is empty\n"},
      {"../outside/x", Error::InvalidPath, ""},  // silent
  };
  for (const Case& c : cases) {
    CapturedConsole fresh;
    fac.warn_sink.console = &fresh.console;
    auto r = file_read(fac, c.path);
    EXPECT_EQ(r.error, c.error) << c.path;
    EXPECT_EQ(fresh.text(), c.line) << c.path;
  }
  // None of these lines is too long to print, so no error was made sticky, not even for the path
  // refused in silence.
  EXPECT_EQ(sticky.calls, 0);
}

// A FIFO or a file too large to read whole, in either home, is refused at
// once: nothing waits for a writer, nothing is allocated for the claimed
// size. Each open is judged on its own descriptor.
TEST_F(FileRead, FifosAndOversizedFilesAreRefusedWithoutWaiting) {
  // Opening a FIFO to read normally waits for a writer. There is none here, so a missing check
  // would show as a test that hangs.
  ASSERT_EQ(mkfifo((tree.save + "/PIPE.INI").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((tree.game + "/pipe.ini").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((tree.game + "/sub.ini").c_str(), 0600), 0);
  write_file(tree.save + "/big.ini", std::string(64, 'x'));
  for (const char* path : {"PIPE.INI", "./pipe.ini", "sub.ini"})
    EXPECT_EQ(file_hook_open_mode(fac, path, "r").error, Error::NotRegularFile) << path;
  // A write to a FIFO without a reader fails at once (ENXIO).
  EXPECT_EQ(file_hook_open_mode(fac, "pipe.INI", "w").error, Error::NativeFailure);
  EXPECT_EQ(fac.last_errno, ENXIO);
  EXPECT_EQ(file_read_at({}, tree.save_fd, "PIPE.INI", 10).error, Error::NotRegularFile);
  const int game_fd = open(tree.game.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_EQ(file_open_regular_at(game_fd, "pipe.ini").error, Error::NotRegularFile);
  close(game_fd);

  // An unconfined context follows links but still never opens a FIFO.
  FileAccessContext plain;
  EXPECT_EQ(file_hook_open_mode(plain, "pipe.ini", "r").error, Error::NotRegularFile);

  CapturedConsole fresh;
  fac.warn_sink.console = &fresh.console;
  // The limit is inclusive: the 64 bytes are refused at 63 and read at 64.
  EXPECT_EQ(file_read(fac, "big.ini", 63).error, Error::FileTooBig);
  EXPECT_EQ(fresh.text(), "*WARNING*(qolib/file:file_read:252): fread: File too large\n");
  EXPECT_EQ(file_read(fac, "big.ini", 64).error, Error::None);
  EXPECT_EQ(file_read_at({}, tree.save_fd, "big.ini", 63).error, Error::FileTooBig);
}

// A sparse file far beyond the caps is refused by its size alone.
TEST_F(FileRead, SparseGiantFileIsRefusedBySize) {
  const std::string path = tree.save + "/KZ3WIN.INI";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // Gives the file a size of 4 GiB without storing any data. That is exactly 2 to the 32nd, so a
  // size cut down to 32 bits would read as 0 and slip under the limit.
  ASSERT_EQ(ftruncate(fd, off_t{4} << 30), 0);
  close(fd);
  EXPECT_EQ(file_read(fac, "KZ3WIN.INI", kIniFileMaxBytes).error, Error::FileTooBig);
  // Without a limit from the caller, the default one has to refuse the file as well.
  EXPECT_EQ(file_read(fac, "KZ3WIN.INI").error, Error::FileTooBig);
  EXPECT_EQ(file_read_at({}, tree.save_fd, "KZ3WIN.INI", kIniFileMaxBytes).error,
            Error::FileTooBig);
}

TEST_F(FileRead, WarningLinesAreByteExact) {
  struct Case {
    FileWarnKind kind;
    int32_t line;
    const char* want;
  };
  // Seek and Close appear with two line numbers each, so the number printed comes from the
  // argument and not from the kind. NotRegular prints the path and leaves the message out; the
  // other kinds do the reverse.
  const Case cases[] = {
      {FileWarnKind::Stat, 224, "*WARNING*(qolib/file:file_read:224): stat_utf8: msg\n"},
      {FileWarnKind::NotRegular, 228,
       "*WARNING*(qolib/file:file_read:228): 'a/b' is not a regular file\n"},
      {FileWarnKind::Open, 232, "*WARNING*(qolib/file:file_read:232): file_open_utf8: msg\n"},
      {FileWarnKind::Seek, 237, "*WARNING*(qolib/file:file_read:237): fseek: msg\n"},
      {FileWarnKind::Seek, 245, "*WARNING*(qolib/file:file_read:245): fseek: msg\n"},
      {FileWarnKind::Tell, 241, "*WARNING*(qolib/file:file_read:241): ftell: msg\n"},
      {FileWarnKind::Read, 252, "*WARNING*(qolib/file:file_read:252): fread: msg\n"},
      {FileWarnKind::Close, 256, "*WARNING*(qolib/file:file_read:256): fclose: msg\n"},
      {FileWarnKind::Close, 265, "*WARNING*(qolib/file:file_read:265): fclose: msg\n"},
  };
  for (const Case& c : cases) {
    CapturedConsole fresh;
    WarningSink sink;
    sink.console = &fresh.console;
    file_read_warn(sink, c.kind, c.line, "a/b", EIO, "msg");
    EXPECT_EQ(fresh.text(), c.want) << c.line;
  }
}

TEST_F(FileRead, UnprintableWarningBecomesSticky) {
  static const char small[] = "x";
  // Never read: the length alone decides.
  const std::string_view huge(small, kMaxPrintableText + 1);
  // The message is too long in the first call and the path in the second, as either can end up in
  // the line. Each is reported to the sink instead of being printed.
  file_read_warn(fac.warn_sink, FileWarnKind::Read, 252, "p", EIO, huge);
  file_read_warn(fac.warn_sink, FileWarnKind::NotRegular, 228, huge, 0, "ok");
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(sticky.sticky, Error::DiagnosticTooLong);
  EXPECT_EQ(sticky.calls, 2);
  // Texts at the limit still print.
  file_read_warn(fac.warn_sink, FileWarnKind::NotRegular, 228, "p", 0,
                 std::string_view(small, 1));
  // A sticky error set earlier does not hold back later lines.
  EXPECT_EQ(out.text(), "*WARNING*(qolib/file:file_read:228): 'p' is not a regular file\n");
}

TEST_F(FileRead, NoWarningWithoutCallbackOrStream) {
  // The warning is optional: without a callback the caller still gets the error and the errno in
  // last_errno.
  fac.warn = nullptr;
  EXPECT_EQ(file_read(fac, "missing").error, Error::NativeFailure);
  EXPECT_EQ(fac.last_errno, ENOENT);
  fac.warn = file_read_warn;
  LogConsole silent;  // no error stream
  fac.warn_sink.console = &silent;
  EXPECT_EQ(file_read(fac, "missing").error, Error::NativeFailure);
  EXPECT_EQ(out.text(), "");
}

// An allocator that fails every request.
void* no_alloc(void*, size_t, size_t) { return nullptr; }
// Has nothing to give back, since no_alloc never hands out memory.
void no_free(void*, void*, size_t, size_t) {}
const AllocatorOps kNoMemory = {no_alloc, no_free};

TEST_F(FileRead, OutOfMemoryLeavesNothingOpen) {
  write_file(tree.save + "/BIG", "content");
  fac.allocator.ops = &kNoMemory;
  // Running out of memory is reported by the error alone; the check at the end expects no warning
  // line.
  EXPECT_EQ(file_read(fac, "BIG").error, Error::OutOfMemory);
  EXPECT_EQ(file_read(fac, "game_only").error, Error::OutOfMemory);
  EXPECT_EQ(file_hook_open_mode(fac, "BIG", "rb").error, Error::OutOfMemory);
  EXPECT_EQ(out.text(), "");
}

TEST_F(FileRead, ReadAtHandle) {
  write_file(tree.save + "/ten", "0123456789");
  write_file(tree.save + "/empty", "");
  // The limit equals the file's size and is enough; one less is refused as too big.
  auto r = file_read_at({}, tree.save_fd, "ten", 10);
  ASSERT_EQ(r.error, Error::None);
  EXPECT_EQ(r.value.text(), "0123456789");
  EXPECT_EQ(file_read_at({}, tree.save_fd, "ten", 9).error, Error::FileTooBig);
  EXPECT_EQ(file_read_at({}, tree.save_fd, "nothing", 10).error, Error::FileNotFound);
  EXPECT_EQ(file_read_at({}, tree.save_fd, std::string(4096, 'a'), 10).error,
            Error::NameTooLong);
  EXPECT_EQ(file_read_at({}, tree.save_fd, ".", 10).error, Error::IsDir);
  auto e = file_read_at({}, tree.save_fd, "empty", 10);
  // An empty file is a success with size 0 here, unlike file_read, which answers EmptyRead.
  ASSERT_EQ(e.error, Error::None);
  EXPECT_EQ(e.value.size(), 0u);

  // A wrong size hint only changes the first buffer size.
  std::string big(100000, 'q');
  // A different last byte shows that the end of the file arrived, and not just the right number of
  // bytes.
  big[99999] = 'z';
  write_file(tree.save + "/big", big);
  const int fd = openat(tree.save_fd, "big", O_RDONLY);
  // The hint is 3 while the file has 100000 bytes, so the buffer has to grow several times over;
  // only the limit of 1048576 bounds the read. The descriptor stays the caller's to close.
  auto h = file_read_fd({}, fd, 3, 1 << 20);
  close(fd);
  ASSERT_EQ(h.error, Error::None);
  EXPECT_EQ(h.value.text(), big);
}

TEST_F(FileRead, ExistsAndSync) {
  write_file(tree.save + "/f", "x");
  EXPECT_EQ(file_exists_at(tree.save_fd, "f", F_OK), Error::None);
  EXPECT_EQ(file_exists_at(tree.save_fd, "g", F_OK), Error::FileNotFound);
  // A path leading through a regular file also counts as not found; the system's own answer for it
  // would be ENOTDIR.
  EXPECT_EQ(file_exists_at(tree.save_fd, "f/x", F_OK), Error::FileNotFound);
  EXPECT_EQ(file_exists_at(tree.save_fd, std::string(4096, 'a'), F_OK),
            Error::NameTooLong);
  const int fd = openat(tree.save_fd, "f", O_WRONLY);
  EXPECT_EQ(file_sync(fd), Error::None);
  close(fd);
  EXPECT_EQ(file_sync(-1), Error::Unexpected);
}

TEST_F(FileRead, ChdirReportsFailure) {
  struct Seen {
    std::vector<std::string> trace;
    std::vector<FileReport> reports;
    std::string report_path;
  } seen;
  FileOps ops;
  ops.fac = &fac;
  ops.report_ctx = &seen;
  ops.report = [](void* ctx, const FileReport& r) {
    auto* s = static_cast<Seen*>(ctx);
    s->reports.push_back(r);
    // The report's path is a view that need not outlast the callback, so its text is copied for
    // the checks below.
    s->report_path = std::string(r.path);
  };
  ops.trace_ctx = &seen;
  ops.trace = [](void* ctx, uint8_t op, std::string_view path) {
    static_cast<Seen*>(ctx)->trace.push_back(std::to_string(op) + ":" +
                                             std::string(path));
  };
  EXPECT_EQ(file_chdir(ops, "nowhere"), Error::ChangeDirectoryFailed);
  ASSERT_EQ(seen.reports.size(), 1u);
  EXPECT_EQ(seen.reports[0].kind, 2);
  EXPECT_EQ(seen.reports[0].err, ENOENT);
  EXPECT_EQ(seen.report_path, "nowhere");
  EXPECT_EQ(fac.last_errno, ENOENT);
  EXPECT_TRUE(seen.trace.empty());  // tracing is off

  ops.trace_enabled = 1;
  // Changes the current folder of the whole test process, not just of this context. On success the
  // call is traced and nothing is reported, so the list of reports keeps its one entry.
  EXPECT_EQ(file_chdir(ops, tree.save), Error::None);
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd), tree.save);
  EXPECT_EQ(seen.trace, std::vector<std::string>{"5:" + tree.save});
  EXPECT_EQ(seen.reports.size(), 1u);
}

TEST(FileSmallOps, LogWriterRepeatsTheLastRun) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  const std::string_view runs[] = {"ab", "", "c-"};
  // The last run is written three times: "ab" gives 2 bytes, the empty run none and "c-" three
  // times 6, which makes the 8 expected below.
  auto r = log_writer_file_write(f, runs, 3);
  ASSERT_EQ(r.error, Error::None);
  EXPECT_EQ(r.value, 8u);
  // A memory stream updates buf and len only when flushed or closed, so the text can be compared
  // only after this.
  EXPECT_EQ(log_writer_file_flush(f), Error::None);
  EXPECT_EQ(std::string(buf, len), "abc-c-c-");
  std::fclose(f);
  std::free(buf);

  // A stream opened for reading refuses the write at once, so the error comes from the write
  // itself and not from a later flush.
  FILE* ro = std::fopen("/dev/null", "r");
  ASSERT_NE(ro, nullptr);
  const std::string_view one[] = {"x"};
  EXPECT_EQ(log_writer_file_write(ro, one, 1).error, Error::WriteFailed);
  std::fclose(ro);
}

TEST(FileSmallOps, RealtimeClockIsEpochMilliseconds) {
  // Rounded down to a whole second, so it cannot be later than now. At 10.9 s it gives 10000 while
  // the clock gives about 10900; the margin of 2000 covers the lost fraction and a slow run.
  const int64_t before = static_cast<int64_t>(std::time(nullptr)) * 1000;
  const int64_t now = clock_realtime_ms();
  EXPECT_GE(now, before);
  EXPECT_LT(now, before + 2000);
}

}  // namespace
}  // namespace kz3
