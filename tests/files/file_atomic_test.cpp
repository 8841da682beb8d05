// The atomic replacement of users' files: every failing step answers its
// error and step, removes the temporary file and leaves the old file as it
// was; NoReplace never replaces; the FILE* stream writer; what killed
// writers leave and the sweeps that remove it.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_tree.h"
#include "support/killed_save.h"
#include "files/file.h"

namespace kz3 {
namespace {

using testing::list_dir;
using testing::read_file;
using testing::TempTree;
using testing::write_file;

// The span only borrows the bytes of s. A temporary std::string passed here lives until the end of
// the full expression, so it lasts for the call it is an argument of, but the span must not be
// kept in a variable.
std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The real calls, with the n-th call (counting every slot) failing with
// `err`. Optionally renameat2 is refused as on file systems without it, and
// writes may be cut short.
struct FaultyOps {
  // Counted from 1 over all slots together, in the order the calls come. With a one-write replace,
  // 1 is open_at, 2 write, 3 sync and 4 close.
  int fail_at = 0;  // 0: never
  int err = EIO;
  // Only renames with non-zero flags are refused, so a plain replacing rename still reaches the
  // real call.
  bool refuse_noreplace = false;
  size_t max_write = 0;  // 0: unlimited
  int calls = 0;
  // Stays empty when the run makes fewer than fail_at calls; the sweep over all steps ends on
  // that.
  std::string fired;  // the slot that failed
  // Both the file and its folder are synced through the one sync slot, so this count is what tells
  // them apart.
  int sync_calls = 0;
  ReplaceOps ops;

  FaultyOps() {
    // The callbacks find their state through this pointer. A copied or moved FaultyOps would still
    // count in the object it came from, so use each one where it was made.
    ops.ctx = this;
    ops.open_at = [](void* c, int d, const char* n, int fl, mode_t m) {
      auto* s = self(c);
      if (s->hit("open_at")) return -1;
      return kReplaceOps.open_at(nullptr, d, n, fl, m);
    };
    ops.write = [](void* c, int fd, const void* b, size_t n) -> ssize_t {
      auto* s = self(c);
      if (s->hit("write")) return -1;
      // A cut write answers the smaller count, so the caller sees a short write and has to come
      // back for the rest.
      if (s->max_write && n > s->max_write) n = s->max_write;
      return kReplaceOps.write(nullptr, fd, b, n);
    };
    ops.sync = [](void* c, int fd) {
      auto* s = self(c);
      ++s->sync_calls;
      // The first sync counts as the temporary file's and each later one as the folder's. This
      // holds for one replace per object: a second replace would have its file sync named
      // "sync_dir".
      if (s->hit(s->sync_calls == 1 ? "sync" : "sync_dir")) return -1;
      return kReplaceOps.sync(nullptr, fd);
    };
    ops.close = [](void* c, int fd) {
      auto* s = self(c);
      // The descriptor is closed for real although a failure is answered; otherwise each simulated
      // close failure would leak one in the test process.
      if (s->hit("close")) {
        ::close(fd);  // Linux frees the descriptor even then
        return -1;
      }
      return kReplaceOps.close(nullptr, fd);
    };
    ops.rename = [](void* c, int d, const char* f, const char* t, unsigned fl) {
      auto* s = self(c);
      // The refusal comes before hit and so takes no number. In the link fallback the calls count
      // as open_at 1, write 2, sync 3, close 4, link 5. EINVAL is what renameat2 answers where the
      // file system does not support the flag.
      if (fl != 0 && s->refuse_noreplace) {
        errno = EINVAL;
        return -1;
      }
      if (s->hit("rename")) return -1;
      return kReplaceOps.rename(nullptr, d, f, t, fl);
    };
    ops.link = [](void* c, int d, const char* f, const char* t) {
      auto* s = self(c);
      if (s->hit("link")) return -1;
      return kReplaceOps.link(nullptr, d, f, t);
    };
    ops.unlink = [](void* c, int d, const char* n) {
      auto* s = self(c);
      if (s->hit("unlink")) return -1;
      return kReplaceOps.unlink(nullptr, d, n);
    };
  }
  static FaultyOps* self(void* c) { return static_cast<FaultyOps*>(c); }
  // Counts the call and, on the chosen one, notes the slot and sets errno, so the callback only
  // has to return -1 like a failing system call. As calls is at least 1 when compared, a fail_at
  // of 0 never matches. Just one call per object fails; any cleanup after it goes through.
  bool hit(const char* slot) {
    if (++calls != fail_at) return false;
    fired = slot;
    errno = err;
    return true;
  }
};

// Gives the step that a failure of the slot must be reported as. Link shares Rename, since it
// stands in for the refused rename. An unlink has no step of its own and gives None, because its
// failure is not reported to the caller.
ReplaceStep step_of(const std::string& slot) {
  if (slot == "open_at") return ReplaceStep::Create;
  if (slot == "write") return ReplaceStep::Write;
  if (slot == "sync") return ReplaceStep::Sync;
  if (slot == "close") return ReplaceStep::Close;
  if (slot == "rename" || slot == "link") return ReplaceStep::Rename;
  if (slot == "sync_dir") return ReplaceStep::SyncDir;
  return ReplaceStep::None;
}

TEST(AtomicFile, ReplacesAndCreates) {
  TempTree tree;
  // Longer than the new content, so bytes left over from an overwrite in place would show in the
  // comparison.
  write_file(tree.save + "/target", "old content that is longer");
  // The modes checked below depend on the mask: 0666 without 022 gives 0644, while 0600 loses
  // nothing. The mask belongs to the whole process, so it is put back before the checks.
  const mode_t old_mask = umask(022);
  ReplaceFailure why;
  EXPECT_EQ(file_replace(tree.save_fd, "target", bytes_of("new"), 0666,
                         ReplacePolicy::Replace, &why),
            Error::None);
  EXPECT_EQ(file_replace(tree.save_fd, "fresh", bytes_of(""), 0600,
                         ReplacePolicy::Replace, &why),
            Error::None);
  umask(old_mask);
  EXPECT_EQ(why.step, ReplaceStep::None);
  EXPECT_EQ(read_file(tree.save + "/target"), "new");
  EXPECT_EQ(read_file(tree.save + "/fresh"), "");
  struct stat st;
  ASSERT_EQ(stat((tree.save + "/target").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(stat((tree.save + "/fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The exact listing also proves that no temporary file stayed behind.
  EXPECT_EQ(list_dir(tree.save), (std::set<std::string>{"target", "fresh"}));
}

// The default name is hidden and says whose it is: "kz3tmp", the process
// and a count.
TEST(AtomicFile, DefaultTempNameNamesItsProcess) {
  TempTree tree;
  ReplaceFailure why;
  auto f = AtomicFile::create(tree.save_fd, 0600, &why);
  ASSERT_EQ(f.error, Error::None);
  const std::string name(f.value.temp_name());
  const std::string prefix = ".kz3tmp." + std::to_string(getpid()) + ".";
  // A search that may only start at position 0, so this asks whether the name begins with the
  // prefix.
  ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
  ASSERT_GT(name.size(), prefix.size());
  // After the prefix nothing but digits may follow. The sweeps take a name ending in anything else
  // for a stranger's file and leave it.
  EXPECT_EQ(name.find_first_not_of("0123456789", prefix.size()), std::string::npos) << name;
  EXPECT_EQ(list_dir(tree.save), std::set<std::string>{name});
  // Gives the file up without a target: the temporary goes and nothing takes its place.
  f.value.abort();
  EXPECT_TRUE(list_dir(tree.save).empty());
}

TEST(AtomicFile, EveryFailingStepKeepsTheOldFile) {
  for (ReplacePolicy policy : {ReplacePolicy::Replace, ReplacePolicy::NoReplace}) {
    for (bool refuse : {false, true}) {
      // A plain replace passes no rename flags, so refusing them would only repeat the same run.
      // Three combinations remain.
      if (policy == ReplacePolicy::Replace && refuse) continue;
      const bool creates = policy == ReplacePolicy::NoReplace;
      // Moves the fault one call further each round, with a new folder each time, until a run
      // finishes before reaching it. The number of steps is therefore not written down here, and a
      // step added to the replace is covered by itself, though step_of must know its slot.
      for (int n = 1;; ++n) {
        TempTree tree;
        // NoReplace starts without a target, as an existing one would end the run with EEXIST
        // instead of the planned fault.
        if (!creates) write_file(tree.save + "/target", "old");
        FaultyOps faulty;
        faulty.fail_at = n;
        faulty.refuse_noreplace = refuse;
        ReplaceFailure why;
        const Error e = file_replace(tree.save_fd, "target", bytes_of("new bytes"),
                                     0644, policy, &why, &faulty.ops);
        const std::string what = faulty.fired + " at " + std::to_string(n) +
                                 (refuse ? " (link fallback)" : "");
        // No call was the n-th, so this run was free of faults. It must succeed in full, and it
        // ends the loop.
        if (faulty.fired.empty()) {
          EXPECT_EQ(e, Error::None) << what;
          EXPECT_EQ(read_file(tree.save + "/target"), "new bytes");
          EXPECT_EQ(list_dir(tree.save), std::set<std::string>{"target"});
          break;
        }
        // The temporary name may remain when its removal fails, so the folder's listing is not
        // checked in this case.
        if (faulty.fired == "unlink") {
          // Only after the link has put the content in place.
          EXPECT_EQ(e, Error::None) << what;
          EXPECT_EQ(read_file(tree.save + "/target"), "new bytes") << what;
          continue;
        }
        EXPECT_EQ(e, Error::InputOutput) << what;
        EXPECT_EQ(why.step, step_of(faulty.fired)) << what;
        EXPECT_EQ(why.err, EIO) << what;
        // The folder is synced after the rename, so this is the one reported failure where the
        // target already holds the new content. A caller must not take the error to mean that the
        // old file is still there.
        if (faulty.fired == "sync_dir") {
          EXPECT_EQ(read_file(tree.save + "/target"), "new bytes") << what;
          EXPECT_EQ(list_dir(tree.save), std::set<std::string>{"target"}) << what;
          continue;
        }
        // Any failure up to and including the rename leaves the target as it was: still absent for
        // NoReplace, the old text for Replace. The listing then shows that the temporary was
        // removed too.
        EXPECT_EQ(read_file(tree.save + "/target"), creates ? "<missing>" : "old")
            << what;
        EXPECT_EQ(list_dir(tree.save),
                  creates ? std::set<std::string>{} : std::set<std::string>{"target"})
            << what;
      }
    }
  }
}

TEST(AtomicFile, ErrnoOfTheStepPicksTheError) {
  struct Case {
    int err;
    Error want;
  };
  // EEXIST and ENOTEMPTY share one error, while EACCES and EPERM are kept apart. EINTR has no row,
  // because a write interrupted by it is resumed and does not fail the commit.
  const Case cases[] = {
      {ENOSPC, Error::NoSpaceLeft},     {EDQUOT, Error::DiskQuota},
      {EEXIST, Error::PathAlreadyExists}, {ENOTEMPTY, Error::PathAlreadyExists},
      {EACCES, Error::AccessDenied},    {EPERM, Error::PermissionDenied},
      {EROFS, Error::ReadOnlyFileSystem}, {EIO, Error::InputOutput},
      {EXDEV, Error::RenameAcrossMountPoints}, {EBUSY, Error::FileBusy},
      {ENOTDIR, Error::NotDir},         {EMLINK, Error::LinkQuotaExceeded},
      {ENAMETOOLONG, Error::NameTooLong}, {ELOOP, Error::SymLinkLoop},
      {ENOENT, Error::FileNotFound},    {ENOMEM, Error::SystemResources},
      {EISDIR, Error::IsDir},           {EFBIG, Error::FileTooBig},
      {EINVAL, Error::Unexpected},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_from_errno(c.err), c.want) << c.err;
    // The same error through a commit whose write fails with it.
    TempTree tree;
    // No other slot is disturbed, so the error has to pass from the failing write through the
    // cleanup and out of file_replace without a later successful call changing why.err.
    FaultyOps faulty;
    faulty.fail_at = 2;  // open_at, then write
    faulty.err = c.err;
    ReplaceFailure why;
    EXPECT_EQ(file_replace(tree.save_fd, "t", bytes_of("x"), 0644,
                           ReplacePolicy::Replace, &why, &faulty.ops),
              c.want)
        << c.err;
    EXPECT_EQ(why.step, ReplaceStep::Write);
    EXPECT_EQ(why.err, c.err);
  }
}

TEST(AtomicFile, NoReplaceNeverReplaces) {
  // Covers both ways of not replacing: the rename with a flag, and the link used when that flag is
  // refused. No fault is planned, so the EEXIST checked below comes from the system itself.
  for (bool refuse : {false, true}) {
    TempTree tree;
    write_file(tree.save + "/seed", "user data");
    FaultyOps faulty;
    faulty.refuse_noreplace = refuse;
    ReplaceFailure why;
    EXPECT_EQ(file_replace(tree.save_fd, "seed", bytes_of("template"), 0644,
                           ReplacePolicy::NoReplace, &why, &faulty.ops),
              Error::PathAlreadyExists)
        << refuse;
    // The step reads Rename also when it was the link that found the name taken; callers need not
    // know which way was used.
    EXPECT_EQ(why.step, ReplaceStep::Rename);
    EXPECT_EQ(why.err, EEXIST);
    EXPECT_EQ(read_file(tree.save + "/seed"), "user data");
    EXPECT_EQ(list_dir(tree.save), std::set<std::string>{"seed"});
  }
}

TEST(AtomicFile, NoReplaceFailsWhenNeitherWayWorks) {
  TempTree tree;
  FaultyOps faulty;
  // With the flag refused and the link failing, the replace must give up. A plain rename as a last
  // resort would succeed in this empty folder, and the checks for the error and for an empty
  // listing would catch it.
  faulty.refuse_noreplace = true;
  faulty.fail_at = 5;  // open_at, write, sync, close, link
  // EPERM is what link answers on file systems that have no hard links.
  faulty.err = EPERM;
  ReplaceFailure why;
  EXPECT_EQ(file_replace(tree.save_fd, "seed", bytes_of("x"), 0644,
                         ReplacePolicy::NoReplace, &why, &faulty.ops),
            Error::PermissionDenied);
  EXPECT_EQ(faulty.fired, "link");
  EXPECT_EQ(why.step, ReplaceStep::Rename);
  EXPECT_TRUE(list_dir(tree.save).empty());
}

TEST(AtomicFile, TargetThatIsADirectory) {
  TempTree tree;
  mkdir((tree.save + "/slot").c_str(), 0755);
  write_file(tree.save + "/slot/inner", "kept");
  ReplaceFailure why;
  // The system refuses to rename a file over a folder, so the error comes only at the rename, when
  // the temporary is already written. It must still be removed, and the folder's content must not
  // be touched.
  EXPECT_EQ(file_replace(tree.save_fd, "slot", bytes_of("x"), 0644,
                         ReplacePolicy::Replace, &why),
            Error::IsDir);
  EXPECT_EQ(why.step, ReplaceStep::Rename);
  EXPECT_EQ(why.err, EISDIR);
  EXPECT_EQ(read_file(tree.save + "/slot/inner"), "kept");
  EXPECT_EQ(list_dir(tree.save), std::set<std::string>{"slot"});
}

TEST(AtomicFile, BadTargetNames) {
  struct Case {
    std::string target;
    Error want;
  };
  // Targets are single names within the folder, so the empty name, the dot names and a slash are
  // refused. The explicit length 3 keeps the NUL inside the string; a plain literal would end at
  // "a". A name of 256 bytes is one more than Linux allows.
  const Case cases[] = {
      {"", Error::InvalidPath},       {".", Error::InvalidPath},
      {"..", Error::InvalidPath},     {"a/b", Error::InvalidPath},
      {std::string("a\0b", 3), Error::InvalidPath},
      {std::string(256, 'n'), Error::NameTooLong},
  };
  for (const Case& c : cases) {
    TempTree tree;
    ReplaceFailure why;
    EXPECT_EQ(file_replace(tree.save_fd, c.target, bytes_of("x"), 0644,
                           ReplacePolicy::Replace, &why),
              c.want)
        << c.target;
    // A refused name leaves no temporary behind either.
    EXPECT_TRUE(list_dir(tree.save).empty()) << c.target;
  }
  TempTree tree;
  // The longest name allowed, 255 bytes, still works. The null pointer shows that a caller may do
  // without the failure details.
  EXPECT_EQ(file_replace(tree.save_fd, std::string(255, 'n'), bytes_of("x"), 0644,
                         ReplacePolicy::Replace, nullptr),
            Error::None);
}

TEST(AtomicFile, ShortAndInterruptedWritesAreResumed) {
  TempTree tree;
  std::string text;
  // Makes 8890 bytes: 1000 lines of 6 fixed characters and 2890 digits. At 7 bytes a write that
  // takes at least 1270 writes. Each line differs, so a lost or repeated piece changes the result.
  for (int i = 0; i < 1000; ++i) text += "line " + std::to_string(i) + "\n";
  FaultyOps faulty;
  faulty.max_write = 7;
  // Call 1 is open_at, call 2 stores the first 7 bytes, and call 3 is interrupted with nothing
  // stored. Writing must go on at byte 7: starting over would double the first piece, and skipping
  // ahead would lose the second.
  faulty.fail_at = 3;  // the second write call
  faulty.err = EINTR;
  ReplaceFailure why;
  EXPECT_EQ(file_replace(tree.save_fd, "t", bytes_of(text), 0644,
                         ReplacePolicy::Replace, &why, &faulty.ops),
            Error::None);
  EXPECT_EQ(faulty.fired, "write");
  EXPECT_EQ(read_file(tree.save + "/t"), text);
}

// Hands out its names in order and then repeats the last one for ever. The list must not be empty,
// since size() - 1 would wrap around. It is borrowed through ctx and must outlive the create call
// that draws from it.
struct Namer {
  std::vector<std::string> names;
  // Goes on rising after the list is used up, so it also tells how many draws were made.
  size_t next = 0;
  static size_t draw(void* ctx, char* buf, size_t cap) {
    auto* n = static_cast<Namer*>(ctx);
    // With three names the draws use indexes 0, 1, 2, 2 and so on; with a single name the index is
    // 0 each time.
    const std::string& s = n->names[std::min(n->next++, n->names.size() - 1)];
    // Answers 0 when the name and its closing NUL do not fit. The NUL is copied into the buffer
    // but not counted in the length returned.
    if (s.size() + 1 > cap) return 0;
    std::memcpy(buf, s.c_str(), s.size() + 1);
    return s.size();
  }
};

TEST(AtomicFile, CallerNamesAreDrawnAgainWhileTaken) {
  TempTree tree;
  write_file(tree.save + "/0123456789abcdef", "someone else's");
  write_file(tree.outside + "/secret", "secret");
  // The second name is a link to a file outside the folder. It has to count as taken; opening
  // through it would let the new content overwrite the outside file.
  ASSERT_EQ(symlink((tree.outside + "/secret").c_str(),
                    (tree.save + "/fedcba9876543210").c_str()),
            0);
  // The first name is a file, the second a link, and only the third is free, so creating the
  // temporary needs three draws.
  Namer namer{{"0123456789abcdef", "fedcba9876543210", "00112233445566ff"}};
  ReplaceFailure why;
  auto f = AtomicFile::create(tree.save_fd, 0666, &why, Namer::draw, &namer);
  ASSERT_EQ(f.error, Error::None);
  EXPECT_EQ(f.value.temp_name(), "00112233445566ff");
  ASSERT_EQ(f.value.write_all(bytes_of("[VOLUME]\r\n"), &why), Error::None);
  ASSERT_EQ(f.value.commit("KZ3WIN.INI", ReplacePolicy::Replace, &why), Error::None);
  EXPECT_EQ(read_file(tree.save + "/KZ3WIN.INI"), "[VOLUME]\r\n");
  EXPECT_EQ(read_file(tree.save + "/0123456789abcdef"), "someone else's");
  EXPECT_EQ(read_file(tree.outside + "/secret"), "secret");

  // A namer that offers nothing but a taken name must not keep create busy for ever: it gives up
  // after 64 draws and reports the name as existing.
  Namer stuck{{"0123456789abcdef"}};
  auto g = AtomicFile::create(tree.save_fd, 0666, &why, Namer::draw, &stuck);
  EXPECT_EQ(g.error, Error::PathAlreadyExists);
  EXPECT_EQ(why.step, ReplaceStep::Create);
  EXPECT_EQ(stuck.next, 64u);

  // The temporary must lie in the target's own folder, so a drawn name with a slash is refused.
  Namer bad{{"sub/name"}};
  EXPECT_EQ(AtomicFile::create(tree.save_fd, 0666, &why, Namer::draw, &bad).error,
            Error::InvalidPath);
  EXPECT_EQ(list_dir(tree.save),
            (std::set<std::string>{"0123456789abcdef", "fedcba9876543210",
                                   "KZ3WIN.INI"}));
}

TEST(AtomicFile, StreamWriter) {
  TempTree tree;
  write_file(tree.save + "/shot.png", "old picture");
  std::string want;
  {
    ReplaceFailure why;
    auto made = AtomicFile::create(tree.save_fd, 0644, &why);
    ASSERT_EQ(made.error, Error::None);
    AtomicFile f = std::move(made.value);
    FILE* s = f.stream();
    ASSERT_NE(s, nullptr);
    // A second request gives the same stream. Two streams on one descriptor would each have their
    // own buffer and could write their texts out of order.
    EXPECT_EQ(f.stream(), s);
    // Writes 100000 bytes, more than stdio usually buffers, so at the move below part of the text
    // is already in the file and part may still wait in the buffer.
    for (int i = 0; i < 20000; ++i) {
      std::fprintf(s, "%05d", i);
      // Adding 100000 makes six digits, and dropping the first keeps the leading zeros: 42 becomes
      // "100042" and then "00042", just as %05d prints it.
      want += std::to_string(100000 + i).substr(1);
    }
    AtomicFile moved = std::move(f);  // the stream survives a move
    // Written past the stream while its buffer may hold text. The buffered text has to go out
    // first, or "END" would land in the middle.
    ASSERT_EQ(moved.write_all(bytes_of("END"), &why), Error::None);
    want += "END";
    EXPECT_EQ(moved.commit("shot.png", ReplacePolicy::Replace, &why), Error::None);
  }
  // Both writers have been destroyed by now, so this also shows that neither the moved-from nor
  // the committed one disturbs the finished target.
  EXPECT_EQ(read_file(tree.save + "/shot.png"), want);
  EXPECT_EQ(list_dir(tree.save), std::set<std::string>{"shot.png"});
}

TEST(AtomicFile, StreamWriteFailureSurfacesAtCommit) {
  TempTree tree;
  write_file(tree.save + "/shot.png", "old picture");
  FaultyOps faulty;
  faulty.fail_at = 2;  // open_at, then the first write of the stream
  faulty.err = ENOSPC;
  ReplaceFailure why;
  auto f = AtomicFile::create(tree.save_fd, 0644, &why, nullptr, nullptr, &faulty.ops);
  ASSERT_EQ(f.error, Error::None);
  FILE* s = f.value.stream();
  ASSERT_NE(s, nullptr);
  // 50000 bytes overflow the stream's buffer, so the failing write happens here, where the results
  // of fputs are ignored.
  for (int i = 0; i < 5000; ++i) std::fputs("0123456789", s);
  // Only that one write fails and later ones would succeed, so the error has to be remembered
  // until the commit. If it were not, a picture with a piece missing would replace the old one.
  EXPECT_EQ(f.value.commit("shot.png", ReplacePolicy::Replace, &why),
            Error::NoSpaceLeft);
  EXPECT_EQ(why.step, ReplaceStep::Write);
  EXPECT_EQ(why.err, ENOSPC);
  EXPECT_EQ(read_file(tree.save + "/shot.png"), "old picture");
  EXPECT_EQ(list_dir(tree.save), std::set<std::string>{"shot.png"});
}

TEST(AtomicFile, DroppedWithoutCommitLeavesNothing) {
  TempTree tree;
  write_file(tree.save + "/t", "old");
  {
    auto f = AtomicFile::create(tree.save_fd, 0644, nullptr);
    ASSERT_EQ(f.error, Error::None);
    ASSERT_EQ(f.value.write_all(bytes_of("new"), nullptr), Error::None);
    // Leaves text waiting in the stream when the writer goes out of scope. Neither that nor the
    // bytes already written may reach the target.
    std::fputs("buffered", f.value.stream());
  }
  EXPECT_EQ(list_dir(tree.save), std::set<std::string>{"t"});
  EXPECT_EQ(read_file(tree.save + "/t"), "old");

  auto f = AtomicFile::create(tree.save_fd, 0644, nullptr);
  ASSERT_EQ(f.error, Error::None);
  ASSERT_EQ(f.value.commit("u", ReplacePolicy::Replace, nullptr), Error::None);
  ReplaceFailure why;
  // A commit uses the writer up: a second commit and a further write are both refused with their
  // own error, and do not act on a closed descriptor.
  EXPECT_EQ(f.value.commit("u", ReplacePolicy::Replace, &why), Error::NotOpenForWriting);
  EXPECT_EQ(f.value.write_all(bytes_of("x"), &why), Error::NotOpenForWriting);
}

// Runs body in a child process (with its own limits and identity) and
// answers its exit status; the parent's state stays as it was.
template <class Body>
int in_child(Body body) {
  const pid_t pid = fork();
  // Uses _exit, so the child runs neither the rest of the tests nor the destructors of objects it
  // shares with the parent, such as the folder tree. Failed expectations in a child do not reach
  // the parent, so bodies answer by exit code.
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  // 100 stands for a child that a signal ended. Bodies must not return it, nor anything above 255,
  // as only the low eight bits of an exit status arrive.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(AtomicFile, ReadOnlyFolderRefusesTheTemporaryFile) {
  TempTree tree;
  write_file(tree.save + "/t", "old");
  // The child may change to another user, who must still be able to pass through the base folder.
  // The save folder then loses its write permission for everyone, its owner included.
  chmod(tree.base.c_str(), 0755);
  chmod(tree.save.c_str(), 0555);
  const int code = in_child([&] {
    // Root passes permission checks; act as an unprivileged user.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 10;
    ReplaceFailure why;
    const Error e = file_replace(tree.save_fd, "t", bytes_of("new"), 0644,
                                 ReplacePolicy::Replace, &why);
    if (e != Error::AccessDenied) return 1;
    if (why.step != ReplaceStep::Create || why.err != EACCES) return 2;
    return 0;
  });
  // Files in a folder without write permission cannot be removed, so it is given back before the
  // tree goes away.
  chmod(tree.save.c_str(), 0755);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file(tree.save + "/t"), "old");
  EXPECT_EQ(list_dir(tree.save), std::set<std::string>{"t"});
}

TEST(AtomicFile, FileSizeLimitFailsTheWrite) {
  TempTree tree;
  write_file(tree.save + "/t", "old");
  const int code = in_child([&] {
    // The signal's default action ends the process. When it is ignored, the write beyond the limit
    // fails with EFBIG, which is what the test needs to see.
    signal(SIGXFSZ, SIG_IGN);
    // Of the 100 bytes the first write can store 16, and the attempt to write the rest then fails.
    // The limit is set in the child because a lowered hard limit cannot be raised again without
    // privilege.
    const rlimit lim = {16, 16};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 10;
    ReplaceFailure why;
    const Error e = file_replace(tree.save_fd, "t", bytes_of(std::string(100, 'x')),
                                 0644, ReplacePolicy::Replace, &why);
    if (e != Error::FileTooBig) return 1;
    if (why.step != ReplaceStep::Write || why.err != EFBIG) return 2;
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file(tree.save + "/t"), "old");
  EXPECT_EQ(list_dir(tree.save), std::set<std::string>{"t"});
}

// A writer killed at random points mid-write: each time the target holds
// the whole old or the whole new content, and the next write of another
// process clears what the dead one left. Names that only look alike, and
// temporaries of live processes, stay.
TEST(AtomicFile, KilledWritersLeaveWholeTargetsAndTheNextWriteClearsTheirTemporaries) {
  TempTree tree;
  // Each text is 65536 times a single letter, so a short file or a mixture of the two equals
  // neither.
  const std::string a(1 << 16, 'a'), b(1 << 16, 'b');
  write_file(tree.save + "/KZ3WIN.INI", a);
  write_file(tree.save + "/.kz3ini.1.x", "not ours");
  write_file(tree.save + "/.kz3ini", "not ours");
  // The parent process outlives this test, so its id stands for a writer that is still at work.
  const std::string live = ".kz3ini." + std::to_string(getppid()) + ".7";
  write_file(tree.save + "/" + live, "a live writer's");
  unsigned seed = 12345;
  for (int round = 0; round < 40; ++round) {
    const pid_t pid = fork();
    if (pid == 0) {
      // Runs until it is killed. It leaves only through _exit, so the child never gets back into
      // the test code.
      for (int i = 0;; ++i) {
        const std::string& text = i % 2 ? b : a;
        auto f = AtomicFile::create(
            tree.save_fd, 0600, nullptr,
            [](void*, char* buf, size_t cap) { return atomic_temp_name("kz3ini", buf, cap); });
        if (!f.ok()) _exit(1);
        if (f.value.write_all({reinterpret_cast<const uint8_t*>(text.data()), text.size()},
                              nullptr) != Error::None)
          _exit(2);
        if (f.value.commit("KZ3WIN.INI", ReplacePolicy::Replace, nullptr) != Error::None)
          _exit(3);
      }
    }
    ASSERT_GT(pid, 0);
    // A fixed seed gives the same series of waits in each run: between 200 and 3199 microseconds,
    // so that the kills fall at different points of the write.
    seed = seed * 1103515245u + 12345u;
    usleep(200 + (seed >> 16) % 3000);
    kill(pid, SIGKILL);
    int status = 0;
    // The child must be reaped before the next round: a killed process keeps its id until then and
    // would still count as alive.
    waitpid(pid, &status, 0);
    // A writer that failed on its own left through _exit with 1, 2 or 3, which is not an end by
    // signal and stops the test here.
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
    const std::string now = read_file(tree.save + "/KZ3WIN.INI");
    ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size();
  }
  // No writer follows the last round, so what its killed child left needs a sweep of its own.
  atomic_remove_stale_temps(tree.save_fd, "kz3ini");
  EXPECT_EQ(list_dir(tree.save),
            (std::set<std::string>{"KZ3WIN.INI", ".kz3ini.1.x", ".kz3ini", live}));
}

// The id of a process that has ended and been reaped (-1 when none could
// be made): its temporaries count as a dead writer's.
pid_t dead_child_pid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  if (child < 0) return -1;
  int status = 0;
  // The wait is what frees the id. A child that has ended but not been reaped still exists for the
  // system and would pass for a live writer.
  return waitpid(child, &status, 0) == child ? child : -1;
}

// One pass for a family of writers ("." + name + ".tmp." + pid + "." +
// count): a dead process's files go whatever the name; a live one's, other
// writers' and names that only look alike stay.
TEST(AtomicFile, StaleTemporariesOfAnyWriterOfAFamily) {
  TempTree tree;
  const pid_t child = dead_child_pid();
  ASSERT_GT(child, 0);
  const std::string dead = std::to_string(child), live = std::to_string(getppid());
  // The second name holds ".tmp." twice. Its name part is "a.tmp.b", so the process id has to be
  // read after the last one.
  const std::vector<std::string> gone = {".FLAG01.tmp." + dead + ".3",
                                         ".a.tmp.b.tmp." + dead + ".1"};
  // Each entry misses one condition: a live process, a missing or empty name part, a count that is
  // no number or is absent, a longer family word, no leading dot, another writer's pattern, or not
  // being a regular file.
  const std::set<std::string> kept = {
      "FLAG01",
      ".FLAG02.tmp." + live + ".1",
      ".tmp." + dead + ".1",
      "..tmp." + dead + ".1",
      ".FLAG01.tmp." + dead + ".x",
      ".FLAG01.tmp." + dead,
      ".FLAG01.tmpx." + dead + ".1",
      "FLAG01.tmp." + dead + ".1",
      ".kz3ini." + dead + ".1",
      ".FLAG03.tmp." + dead + ".4",  // a folder
  };
  for (const std::string& n : gone) write_file(tree.save + "/" + n, "x");
  for (const std::string& n : kept) {
    // This name fits the pattern completely and its process is dead, so only its being a folder
    // saves it.
    if (n.rfind(".FLAG03", 0) == 0)
      ASSERT_EQ(mkdir((tree.save + "/" + n).c_str(), 0700), 0);
    else
      write_file(tree.save + "/" + n, "x");
  }
  atomic_remove_stale_temps_any(tree.save_fd, ".tmp");
  EXPECT_EQ(list_dir(tree.save), kept);
}

// What a replace killed before its rename left, and other dead writers'
// default temporaries, go; a live process's, this process's, other
// writers', names that only look alike, and what is not a regular file
// stay (a link is not followed).
TEST(AtomicFile, StaleDefaultTemporaries) {
  TempTree tree;
  write_file(tree.save + "/FLAG1", "old");
  ASSERT_TRUE(testing::run_killed_save([&](const ReplaceOps& ops) {
    (void)file_replace(tree.save_fd, "FLAG1", bytes_of("new"), 0666, ReplacePolicy::Replace,
                       nullptr, &ops);
  }));
  const std::set<std::string> killed = testing::default_temps(tree.save);
  // The replace has to have left exactly one temporary, or the sweep would have nothing real to
  // prove itself on.
  ASSERT_EQ(killed.size(), 1u);
  const pid_t child = dead_child_pid();
  ASSERT_GT(child, 0);
  const std::string dead = std::to_string(child), own = std::to_string(getpid());
  const std::vector<std::string> gone = {".kz3tmp." + dead + ".0", ".kz3tmp." + dead + ".12"};
  // Both names fit the pattern of a dead writer in full; only the kind of the entry keeps them.
  const std::string folder = ".kz3tmp." + dead + ".5", link = ".kz3tmp." + dead + ".6";
  const std::set<std::string> kept = {
      "FLAG1",
      testing::live_writer_temp(),
      ".kz3tmp." + own + ".2",
      ".tmp-0011223344556677",
      ".kz3ini." + dead + ".1",
      ".FLAG1.tmp." + dead + ".1",
      ".kz3tmp." + dead,
      ".kz3tmp." + dead + ".x",
      "kz3tmp." + dead + ".1",
      ".kz3tmpx." + dead + ".1",
      folder,
      link,
  };
  for (const std::string& n : gone) write_file(tree.save + "/" + n, "x");
  for (const std::string& n : kept) {
    if (n == folder)
      ASSERT_EQ(mkdir((tree.save + "/" + n).c_str(), 0700), 0);
    else if (n == link)
      ASSERT_EQ(symlink((tree.outside + "/target").c_str(), (tree.save + "/" + n).c_str()), 0);
    else if (n != "FLAG1")
      write_file(tree.save + "/" + n, "x");
  }
  // The link made above leads nowhere until now. With its target in place, a check that followed
  // it would find a regular file and take the link for one to remove.
  write_file(tree.outside + "/target", "outside");
  atomic_remove_stale_default_temps(tree.save_fd);
  // The name found in killed is not in the kept set, so this also checks that the killed replace's
  // temporary went.
  EXPECT_EQ(list_dir(tree.save), kept);
  EXPECT_EQ(read_file(tree.save + "/FLAG1"), "old");
  EXPECT_EQ(read_file(tree.outside + "/target"), "outside");
}

// The removal of one listed name decides as the pass over the folder does:
// the same folder, cleaned either way, keeps the same names, and the answer
// tells which names went.
TEST(AtomicFile, StaleTemporaryByNameAgreesWithTheFolderPass) {
  const pid_t child = dead_child_pid();
  ASSERT_GT(child, 0);
  const std::string dead = std::to_string(child), live = std::to_string(getppid());
  const std::vector<std::string> names = {
      ".kz3seed." + dead + ".0", ".kz3seed." + dead + ".17", ".kz3seed." + live + ".1",
      ".kz3seed." + std::to_string(getpid()) + ".2", ".kz3seed." + dead, ".kz3seedx." + dead + ".1",
      "kz3seed." + dead + ".1", ".kz3seed." + dead + ".9x", "FLAG01", ".kz3seed.0.1",
      ".kz3seed." + dead + ".5",  // a folder
  };
  std::set<std::string> by_pass, by_name, removed;
  // The same names are laid out twice in new folders, cleaned first by the folder pass and then
  // name by name.
  for (const bool per_name : {false, true}) {
    TempTree tree;
    for (const std::string& n : names) {
      if (n == ".kz3seed." + dead + ".5")
        ASSERT_EQ(mkdir((tree.save + "/" + n).c_str(), 0700), 0);
      else
        write_file(tree.save + "/" + n, "x");
    }
    if (per_name) {
      for (const std::string& n : names)
        if (atomic_remove_stale_temp(tree.save_fd, n, "kz3seed")) removed.insert(n);
      by_name = list_dir(tree.save);
    } else {
      atomic_remove_stale_temps(tree.save_fd, "kz3seed");
      by_pass = list_dir(tree.save);
    }
  }
  EXPECT_EQ(by_name, by_pass);
  // Agreement alone would also hold if both ways removed nothing, so the two names that must go
  // are spelled out. The name with process id 0 is among those that stay.
  EXPECT_EQ(removed, (std::set<std::string>{".kz3seed." + dead + ".0", ".kz3seed." + dead + ".17"}));
  for (const std::string& n : removed) EXPECT_EQ(by_name.count(n), 0u) << n;
}

}  // namespace
}  // namespace kz3
