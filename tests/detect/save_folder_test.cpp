/*
 * Checks how saves are seeded from a game folder into a save folder, using real temporary folders.
 * The marker file divides the behaviour: without it a preparation copies each valid save that has
 * no counterpart yet, and with it only saves that hold no player progress. Most tests fill the two
 * folders, run a preparation and compare the resulting names and bytes. Failures are injected
 * through a table of system calls that passes on to the real ones except where told to fail. The
 * last test drives the single-file writer underneath directly.
 */
#include "plugin/save_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "detect/temp_dir.h"

namespace kz3 {
namespace {

using testing::TempDir;
using Names = std::set<std::string>;

// Must match the marker's contents byte for byte, including the newline at the end.
const std::string kMarkerText = "KZ3 save initialization v1\n";

// The NUL after the script ends the name, and the non-zero default fill keeps the rest of the save
// from looking blank.
std::string save_with_script(const std::string& script, size_t size = 8192, char fill = 1) {
  std::string b(size, fill);
  b.replace(0, script.size(), script);
  b[script.size()] = 0;
  return b;
}

// A game folder and a save folder side by side.
struct Folders {
  TempDir game{"game"};
  TempDir save{"save"};
  // Can be run again on the same pair of folders, which is how the tests move from a first
  // preparation to a later one or to a retry.
  void prepare(const char* profile, const ReplaceOps* ops = nullptr) {
    host_prepare_save_folder(game.root(), save.root(), profile, ops);
  }
};

// The real system calls, with one chosen call of one kind failing.
struct FaultyOps {
  enum Kind { None, Open, Write, Sync, Rename, Link };
  Kind kind = None;
  int on_call = 1;  // which call of that kind fails (1 = the first)
  int err = EIO;
  // Counts calls of the chosen kind alone, because fires() returns before counting for the others.
  int calls = 0;
  // Filled before the failure check, so the name of an open that is made to fail is recorded too.
  std::vector<std::string> temp_names;
  ReplaceOps ops{};

  // Starts from a copy of the real table and then replaces five entries. The lambdas capture
  // nothing, as they must convert to plain function pointers, so they find this object through
  // ctx. The real functions are called with a null context.
  FaultyOps() {
    ops = kReplaceOps;
    ops.ctx = this;
    ops.open_at = [](void* c, int dir, const char* name, int flags, mode_t mode) {
      auto* f = static_cast<FaultyOps*>(c);
      f->temp_names.push_back(name);
      if (f->fires(Open)) return -1;
      return kReplaceOps.open_at(nullptr, dir, name, flags, mode);
    };
    ops.write = [](void* c, int fd, const void* buf, size_t n) -> ssize_t {
      if (static_cast<FaultyOps*>(c)->fires(Write)) return -1;
      return kReplaceOps.write(nullptr, fd, buf, n);
    };
    ops.sync = [](void* c, int fd) {
      if (static_cast<FaultyOps*>(c)->fires(Sync)) return -1;
      return kReplaceOps.sync(nullptr, fd);
    };
    ops.rename = [](void* c, int dir, const char* from, const char* to, unsigned flags) {
      if (static_cast<FaultyOps*>(c)->fires(Rename)) return -1;
      return kReplaceOps.rename(nullptr, dir, from, to, flags);
    };
    ops.link = [](void* c, int dir, const char* from, const char* to) {
      if (static_cast<FaultyOps*>(c)->fires(Link)) return -1;
      return kReplaceOps.link(nullptr, dir, from, to);
    };
  }
  // A copy's ops.ctx would still point at the original object, so its calls would be counted
  // there.
  FaultyOps(const FaultyOps&) = delete;
  FaultyOps& operator=(const FaultyOps&) = delete;

  // With on_call 2, the first matching call passes, the second fails and the third passes again.
  // errno is set just before returning, since the caller under test chooses its next step by it.
  bool fires(Kind k) {
    if (k != kind) return false;
    if (++calls == on_call || on_call == 0) {  // 0: every call fails
      errno = err;
      return true;
    }
    return false;
  }
};

Names without_marker(Names n) {
  n.erase(".kz3-initialized-v1");
  return n;
}

TEST(SaveFolder, FirstPreparationCopiesSavesAndLeavesTheMarker) {
  Folders f;
  const std::string s0 = save_with_script("SYSTEM.MES");
  const std::string s1 = save_with_script("ROUTE_A.MES");
  f.game.write("flag00", s0);
  f.game.write("flag01", s1);
  f.game.write("FLAG1", s1);        // no vexa name
  f.game.write("FLAG02", "short");  // wrong length
  f.game.write("notes.txt", "x");
  f.prepare("vexa");
  // Lower-case source names arrive in upper case.
  EXPECT_EQ(f.save.list(), (Names{".kz3-initialized-v1", "FLAG00", "FLAG01"}));
  EXPECT_EQ(f.save.read("FLAG00"), s0);
  EXPECT_EQ(f.save.read("FLAG01"), s1);
  EXPECT_EQ(f.save.read(".kz3-initialized-v1"), kMarkerText);
  struct stat st;
  ASSERT_EQ(stat(f.save.path("FLAG00").c_str(), &st), 0);
  // Copied saves are readable and writable by the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SaveFolder, LaterPreparationsRestoreOnlySavesWithoutProgress) {
  struct Case {
    const char* what;
    const char* name;
    std::string bytes;
    const char* profile;
    bool restored;
  };
  // A global slot comes back whatever its script says, while a player slot comes back only when it
  // has no script or sits at an initial one. Classic saves are judged by whether their bytes are
  // all zero. A wrong length rules out even a global slot.
  const Case cases[] = {
      {"global slot with progress", "FLAG00", save_with_script("ROUTE_A.MES"), "vexa", true},
      {"player slot with progress", "FLAG01", save_with_script("ROUTE_A.MES"), "vexa", false},
      {"player slot at the initial script", "FLAG01", save_with_script("flaginit.mes"), "vexa", true},
      {"player slot at the other initial script", "FLAG02", save_with_script("FLAGINI.MES"), "vexa",
       true},
      {"player slot without a script", "FLAG03", std::string(8192, 0), "vexa", true},
      {"wrong length", "FLAG00", "short", "vexa", false},
      {"classic, all zero", "FLAG3", std::string(100, 0), "classic-dos", true},
      {"classic with bytes", "FLAG3", std::string(100, 1), "classic-dos", false},
      {"selvarinth-2021 as its runtime names it", "FLAG0", save_with_script("OPEN.MES", 60540),
       "selvarinth-2021", true},
  };
  for (const Case& c : cases) {
    Folders f;
    // Writing the marker by hand makes the single run below count as a later preparation.
    f.save.write(".kz3-initialized-v1", kMarkerText);
    f.game.write(c.name, c.bytes);
    f.prepare(c.profile);
    EXPECT_EQ(f.save.exists(c.name), c.restored) << c.what;
    if (c.restored) {
      EXPECT_EQ(f.save.read(c.name), c.bytes) << c.what;
    }
  }
}

TEST(SaveFolder, NeverTouchesWhatTheUserHas) {
  Folders f;
  f.game.write("FLAG01", save_with_script("A.MES"));
  f.game.write("FLAG02", save_with_script("B.MES"));
  // The name differs in case from the target FLAG01 and still blocks it. Both user files also have
  // lengths that vexa does not accept, which does not make them replaceable.
  f.save.write("flag01", "mine");
  f.save.write("FLAG02", "mine too");
  f.prepare("vexa");
  EXPECT_EQ(without_marker(f.save.list()), (Names{"flag01", "FLAG02"}));
  EXPECT_EQ(f.save.read("flag01"), "mine");
  EXPECT_EQ(f.save.read("FLAG02"), "mine too");
  f.save.write(".kz3-initialized-v1", "not the marker text");
  f.prepare("vexa");
  EXPECT_EQ(f.save.read(".kz3-initialized-v1"), "not the marker text");
}

// Both names lead to the target FLAG01. 'F' (0x46) sorts before 'f' (0x66), so the upper-case file
// is the one copied. The test needs a file system that tells case apart, or the second write would
// replace the first.
TEST(SaveFolder, SameTargetFromTwoSpellingsIsHandledOnce) {
  Folders f;
  f.game.write("FLAG01", save_with_script("UPPER.MES"));
  f.game.write("flag01", save_with_script("LOWER.MES"));
  f.prepare("vexa");
  EXPECT_EQ(without_marker(f.save.list()), (Names{"FLAG01"}));
  EXPECT_EQ(f.save.read("FLAG01"), save_with_script("UPPER.MES"));  // byte order: upper first
}

TEST(SaveFolder, IvraSettingsAndThumbnailsOnlyOnTheFirstPreparation) {
  Folders f;
  const std::string thumb(153600, 0x12);
  f.game.write("kz3win.ini", "[A]\nk=v\n");
  f.game.write("05.dat", thumb);
  f.game.write("06.DAT", thumb);   // the user has flag07
  f.game.write("07.dat", "short");
  f.game.write("8.dat", thumb);    // not a thumbnail name
  // Thumbnail 06 belongs to slot 7, one above its number, so this save keeps 06.DAT from being
  // copied, whatever the case of its name.
  f.save.write("Flag07", "mine");
  f.prepare("ivra");
  EXPECT_EQ(f.save.list(), (Names{".kz3-initialized-v1", "05.dat", "Flag07", "KZ3WIN.INI"}));
  EXPECT_EQ(f.save.read("05.dat"), thumb);

  Folders later;
  later.save.write(".kz3-initialized-v1", kMarkerText);
  later.game.write("KZ3WIN.INI", "[A]\nk=v\n");
  later.game.write("05.dat", thumb);
  later.prepare("ivra");
  EXPECT_EQ(later.save.list(), (Names{".kz3-initialized-v1"}));

  Folders nul;
  nul.game.write("KZ3WIN.INI", std::string("a\0b", 3));
  nul.game.write("05.dat", thumb);
  nul.prepare("vexa");  // settings and thumbnails are ivra's only
  EXPECT_EQ(nul.save.list(), (Names{".kz3-initialized-v1"}));
  nul.prepare("ivra");
  EXPECT_EQ(nul.save.list(), (Names{".kz3-initialized-v1"}));
}

TEST(SaveFolder, LinksAndOtherKindsAreSkipped) {
  Folders f;
  TempDir outside("outside");
  outside.write("FLAG01", save_with_script("A.MES"));
  // The link leads to a save that would be valid for vexa, so being a link is what rules it out.
  f.game.symlink_to(outside.path("FLAG01"), "FLAG01");
  f.game.mkdir_p("FLAG02");
  f.game.write("FLAG03", std::string(1048577, 1));
  f.prepare("vexa");
  EXPECT_EQ(f.save.list(), (Names{".kz3-initialized-v1"}));  // skipped, not failed
}

TEST(SaveFolder, UnreadableFoldersWriteNoMarker) {
  Folders f;
  host_prepare_save_folder(f.game.path("missing"), f.save.root(), "vexa");
  EXPECT_TRUE(f.save.list().empty());
  f.game.write("FLAG01", save_with_script("A.MES"));
  host_prepare_save_folder(f.game.root(), f.save.path("missing"), "vexa");
  EXPECT_FALSE(f.save.exists("missing"));
  // A save folder that is a link is not written through.
  f.save.mkdir_p("real");
  // The target is relative, so it resolves to the folder "real" next to the link.
  f.save.symlink_to("real", "link");
  host_prepare_save_folder(f.game.root(), f.save.path("link"), "vexa");
  EXPECT_TRUE(f.save.list("real").empty());
}

TEST(SaveFolder, OnlyTheFirst4096GameNamesCount) {
  Folders f;
  for (int i = 0; i < 4100; ++i) f.game.write("FLAG" + std::to_string(100 + i), "x");
  // The order is read after all 4100 names exist, because adding names could change it. Later
  // writes change contents only.
  const std::vector<std::string> order = f.game.listed();
  ASSERT_EQ(order.size(), 4100u);
  f.game.write(order[10], save_with_script("IN.MES"));
  // Index 4099 lies beyond the last counted index, 4095, while index 10 is inside. The other files
  // hold one byte, a wrong length for vexa, so they cannot appear in the result.
  f.game.write(order[4099], save_with_script("OUT.MES"));
  f.prepare("vexa");
  EXPECT_EQ(without_marker(f.save.list()), (Names{order[10]}));
}

// FLAG01 holds progress, so a preparation that found the marker would not restore it. Withholding
// the marker after a failure keeps the next run a first preparation, which can still deliver the
// missing save.
TEST(SaveFolder, AFailedCopyWithholdsTheMarkerUntilARetrySucceeds) {
  const FaultyOps::Kind kinds[] = {FaultyOps::Open, FaultyOps::Write, FaultyOps::Sync,
                                   FaultyOps::Rename};
  for (FaultyOps::Kind kind : kinds) {
    Folders f;
    f.game.write("FLAG00", save_with_script("S.MES"));
    f.game.write("FLAG01", save_with_script("A.MES"));
    FaultyOps faulty;
    faulty.kind = kind;
    // FLAG00 is handled first and uses up the first open, write and rename, so the second of each
    // belongs to FLAG01.
    faulty.on_call = kind == FaultyOps::Sync ? 3 : 2;  // FLAG01's step (sync: file, dir, file)
    // Unlike EINVAL in the next test, EIO from the rename does not lead to a link: FLAG01 stays
    // absent.
    faulty.err = EIO;
    f.prepare("vexa", &faulty.ops);
    EXPECT_EQ(f.save.list(), (Names{"FLAG00"})) << kind;  // no marker, no temporary file
    f.prepare("vexa");
    EXPECT_EQ(f.save.list(), (Names{".kz3-initialized-v1", "FLAG00", "FLAG01"})) << kind;
    EXPECT_EQ(f.save.read("FLAG01"), save_with_script("A.MES")) << kind;
  }
}

TEST(SaveFolder, NoReplaceFallsBackToALinkAndFailsWhenBothAreRefused) {
  Folders f;
  f.game.write("FLAG00", save_with_script("S.MES"));
  FaultyOps no_rename;
  no_rename.kind = FaultyOps::Rename;
  // Zero makes every rename fail, so both the save and the marker have to arrive by way of the
  // link.
  no_rename.on_call = 0;
  no_rename.err = EINVAL;  // the file system cannot rename without replacing
  f.prepare("vexa", &no_rename.ops);
  EXPECT_EQ(f.save.list(), (Names{".kz3-initialized-v1", "FLAG00"}));
  EXPECT_EQ(f.save.read("FLAG00"), save_with_script("S.MES"));

  Folders g;
  g.game.write("FLAG00", save_with_script("S.MES"));
  // The base constructor has already filled the table when this one runs, so only these two
  // entries differ. kind stays None, which lets the other calls through.
  struct Neither : FaultyOps {
    Neither() {
      ops.rename = [](void*, int, const char*, const char*, unsigned) {
        errno = EINVAL;
        return -1;
      };
      ops.link = [](void*, int, const char*, const char*) {
        errno = EPERM;
        return -1;
      };
    }
  } neither;
  g.prepare("vexa", &neither.ops);
  EXPECT_TRUE(g.save.list().empty());  // copy failed: no file, no marker, no litter
}

TEST(WriteFileOnce, ExistingEntriesWinAndTemporaryNamesFollowTheForm) {
  TempDir t("save");
  const int fd = open(t.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const uint8_t bytes[] = {'n', 'e', 'w'};
  t.write("KEEP", "old");
  // The target does not exist, so a check that followed the link would take the name for free. The
  // entry itself has to count.
  t.symlink_to("/nonexistent-target", "LINK");
  FaultyOps watch;
  // An entry that already exists is a success, not a failure, and no temporary file is opened for
  // it.
  EXPECT_TRUE(host_write_file_once(fd, "KEEP", bytes, &watch.ops));
  EXPECT_TRUE(host_write_file_once(fd, "LINK", bytes, &watch.ops));
  EXPECT_TRUE(watch.temp_names.empty());
  EXPECT_EQ(t.read("KEEP"), "old");

  EXPECT_TRUE(host_write_file_once(fd, "NEW", bytes, &watch.ops));
  EXPECT_EQ(t.read("NEW"), "new");
  ASSERT_EQ(watch.temp_names.size(), 1u);
  const std::string prefix = ".kz3seed." + std::to_string(getpid()) + ".";
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // name begins with the prefix.
  EXPECT_EQ(watch.temp_names[0].rfind(prefix, 0), 0u) << watch.temp_names[0];
  const std::string counter = watch.temp_names[0].substr(prefix.size());
  EXPECT_FALSE(counter.empty());
  EXPECT_EQ(counter.find_first_not_of("0123456789"), std::string::npos);

  // A target created between the check and the move stays as it is.
  struct Racer : FaultyOps {
    std::string dir;
    Racer() {
      // Creates the target at the last moment, after the existence check has passed, then makes
      // the real rename with the caller's flags. The rename must refuse to replace, and that
      // refusal must still be reported as success.
      ops.rename = [](void* c, int d, const char* from, const char* to, unsigned flags) {
        auto* self = static_cast<Racer*>(c);
        FILE* other = std::fopen((self->dir + "/" + to).c_str(), "wb");
        std::fputs("theirs", other);
        std::fclose(other);
        return kReplaceOps.rename(nullptr, d, from, to, flags);
      };
    }
  } racer;
  racer.dir = t.root();
  EXPECT_TRUE(host_write_file_once(fd, "RACE", bytes, &racer.ops));
  EXPECT_EQ(t.read("RACE"), "theirs");
  // The temporary file of the lost race has been removed as well.
  EXPECT_EQ(t.list(), (Names{"KEEP", "LINK", "NEW", "RACE"}));
  close(fd);
}

}  // namespace
}  // namespace kz3
