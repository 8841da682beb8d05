// Where the confined file layer finds a named file: the save folder beneath
// its handle (any ASCII case, the stored case winning), the game folder
// after the containment check, and never anywhere else.
#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_tree.h"
#include "files/file.h"

namespace kz3 {
namespace {

using testing::list_dir;
using testing::read_file;
using testing::TempTree;
using testing::write_file;

// The tests build a temporary tree of a save, a game and an outside folder, then open names
// through the file layer and compare the error, errno and bytes. File contents say which folder
// they were written to, so the bytes alone show which file a lookup chose. Relative names that
// miss the save folder are looked up from the current directory, which is the game folder. Many
// tests run their lookups twice, without and with a DirListingScope, because keeping a folder's
// listing must not change an answer.
struct Opened {
  Error error = Error::None;
  int err = 0;  // last_errno on NativeFailure
  std::string bytes;
};

// Opens for reading and returns everything the file holds. errno is copied from the context only
// on NativeFailure; a path refused with InvalidPath reports err 0, and the tables expect that.
Opened read_via(FileAccessContext& fac, std::string_view path) {
  Opened out;
  auto r = file_hook_open_mode(fac, path, "rb");
  out.error = r.error;
  if (!r.ok()) {
    if (r.error == Error::NativeFailure) out.err = fac.last_errno;
    return out;
  }
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, r.value)) > 0) out.bytes.append(buf, n);
  std::fclose(r.value);
  return out;
}

// The "wb" mode creates the file or empties an existing one. Success is reported by the error
// alone, so callers read the file back themselves to see where the bytes went.
Opened write_via(FileAccessContext& fac, std::string_view path,
                 const std::string& bytes) {
  Opened out;
  auto r = file_hook_open_mode(fac, path, "wb");
  out.error = r.error;
  if (!r.ok()) {
    if (r.error == Error::NativeFailure) out.err = fac.last_errno;
    return out;
  }
  std::fwrite(bytes.data(), 1, bytes.size(), r.value);
  std::fclose(r.value);
  return out;
}

// GoogleTest builds a new fixture for each test, so the folders and the context's settings never
// carry over from one test to another.
class FileAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    // Confinement needs both fields: the flag turns the checks on, and the descriptor names the
    // folder that saves are looked up in. The descriptor belongs to tree, which is declared before
    // fac and so is destroyed after it.
    fac.confined = 1;
    fac.root_dir = tree.save_fd;
  }
  // These three build full paths for preparing and checking files directly, without going through
  // the layer under test.
  std::string g(const std::string& n) { return tree.game + "/" + n; }
  std::string s(const std::string& n) { return tree.save + "/" + n; }
  std::string o(const std::string& n) { return tree.outside + "/" + n; }

  TempTree tree;
  FileAccessContext fac;
};

TEST_F(FileAccess, ReadsFindTheirFile) {
  // The same name in two cases and two folders: asking for "flag1" must give the save folder's
  // FLAG1, although the game folder has the exact spelling.
  write_file(s("FLAG1"), "save FLAG1");
  write_file(g("flag1"), "game flag1");
  write_file(g("BG.ARC"), "game BG");
  mkdir(g("CG").c_str(), 0755);
  write_file(g("CG/x.bmp"), "game CG x");
  write_file(s("S.DAT"), "save S");
  // These names probe the edges of the numbered rule: "01.dat" has six bytes and falls under it,
  // "1.dat" has only five, and "A1.dat" contains a letter.
  write_file(g("A1.dat"), "game A1");
  write_file(g("1.dat"), "game 1");
  write_file(g("01.dat"), "game 01");
  write_file(s("02.DAT"), "save 02");
  const std::string abs_game = g("BG.ARC");
  const std::string abs_save = s("S.DAT");
  const std::string abs_outside = o("secret");
  write_file(abs_outside, "secret");

  struct Case {
    const char* what;
    std::string path;
    // Goes into fac.numbered_saves. When set, a numbered name missing from the save folder is
    // reported as missing even if the game folder has it: "01.dat" gives ENOENT with 1 and "game
    // 01" with 0.
    uint8_t numbered;
    Error error;
    int err;
    const char* bytes;
  };
  // One "./" is taken off before the lookup. "./s.dat" becomes a bare name and matches S.DAT,
  // while "././S.DAT" still has two components, so only the game folder is tried and that has no
  // such file. In the NUL case the 11 bytes are "BG.ARC", a NUL and "junk"; only the first six
  // count. The 256-byte name is one longer than a file name may be, so the save folder is passed
  // over and the plain open reports ENAMETOOLONG.
  const Case cases[] = {
      {"save folder wins, any case", "flag1", 0, Error::None, 0, "save FLAG1"},
      {"game folder when the save folder lacks it", "BG.ARC", 0, Error::None, 0, "game BG"},
      {"game folder needs the exact case", "bg.arc", 0, Error::NativeFailure, ENOENT, ""},
      {"two components read from the game folder", "CG/x.bmp", 0, Error::None, 0, "game CG x"},
      {"dot-dot component", "CG/../BG.ARC", 0, Error::InvalidPath, 0, ""},
      {"leading dot-dot", "../outside/secret", 0, Error::InvalidPath, 0, ""},
      {"./ prefix is the bare name", "./s.dat", 0, Error::None, 0, "save S"},
      {"two ./ prefixes skip the save folder", "././S.DAT", 0, Error::NativeFailure, ENOENT, ""},
      {"numbered save missing from the save folder", "01.dat", 1, Error::NativeFailure, ENOENT, ""},
      {"numbered save in the save folder", "02.dat", 1, Error::None, 0, "save 02"},
      {"numbered rule off", "01.dat", 0, Error::None, 0, "game 01"},
      {"letter in a numbered name", "A1.dat", 1, Error::None, 0, "game A1"},
      {"numbered name shorter than 6 bytes", "1.dat", 1, Error::None, 0, "game 1"},
      {"colon", "a:b", 0, Error::InvalidPath, 0, ""},
      {"backslash", "CG\\x.bmp", 0, Error::InvalidPath, 0, ""},
      {"empty", "", 0, Error::InvalidPath, 0, ""},
      {"cut at NUL", std::string("BG.ARC\0junk", 11), 0, Error::None, 0, "game BG"},
      {"absolute inside the game folder", abs_game, 0, Error::None, 0, "game BG"},
      {"absolute inside the save folder", abs_save, 0, Error::None, 0, "save S"},
      {"absolute outside both", abs_outside, 0, Error::InvalidPath, 0, ""},
      {"absolute system file", "/etc/passwd", 0, Error::InvalidPath, 0, ""},
      {"256-byte name falls through", std::string(256, 'n'), 0, Error::NativeFailure, ENAMETOOLONG, ""},
  };
  // Each folder listed anew for every lookup, then once for a whole scope:
  // the answers are the same.
  for (const bool scoped : {false, true}) {
    // The optional is filled only in the second round and lives until that round ends, so all its
    // cases share one scope.
    std::optional<DirListingScope> scope;
    if (scoped) scope.emplace();
    for (const Case& c : cases) {
      fac.numbered_saves = c.numbered;
      // Cleared for each case, so an errno left by an earlier failure cannot satisfy this one.
      fac.last_errno = 0;
      const Opened r = read_via(fac, c.path);
      EXPECT_EQ(r.error, c.error) << c.what << (scoped ? " (scoped)" : "");
      EXPECT_EQ(r.err, c.err) << c.what << (scoped ? " (scoped)" : "");
      EXPECT_EQ(r.bytes, c.bytes) << c.what << (scoped ? " (scoped)" : "");
    }
  }
}

// Unlike a read, a write has no second folder to fall back on: a name that cannot be a single
// entry of the save folder is refused with InvalidPath.
TEST_F(FileAccess, WritesLandOnlyInTheSaveFolder) {
  write_file(s("FLAG1"), "old");
  // "slot" matches this directory by the any-case rule, so the open reaches it and fails with
  // EISDIR instead of creating a second entry.
  mkdir(s("SLOT").c_str(), 0755);
  struct Case {
    const char* what;
    std::string path;
    Error error;
    int err;
    const char* lands;  // file in the save folder that holds the bytes
  };
  const Case cases[] = {
      {"stored case wins", "flag1", Error::None, 0, "FLAG1"},
      {"new file", "NEW.DAT", Error::None, 0, "NEW.DAT"},
      {"./ prefix", "./other", Error::None, 0, "other"},
      {"255-byte name", std::string(255, 'w'), Error::None, 0, nullptr},
      {"256-byte name", std::string(256, 'w'), Error::InvalidPath, 0, nullptr},
      {"two components", "CG/x.bmp", Error::InvalidPath, 0, nullptr},
      {"two ./ prefixes", "././x", Error::InvalidPath, 0, nullptr},
      {"dot-dot", "..", Error::InvalidPath, 0, nullptr},
      {"absolute", "/tmp/x", Error::InvalidPath, 0, nullptr},
      {"directory where a file is expected", "slot", Error::NativeFailure, EISDIR, nullptr},
  };
  for (const Case& c : cases) {
    fac.last_errno = 0;
    // The case's description is also the content written, so each file shows which case wrote it.
    const Opened r = write_via(fac, c.path, c.what);
    EXPECT_EQ(r.error, c.error) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    if (c.lands) {
      EXPECT_EQ(read_file(s(c.lands)), c.what) << c.what;
    }
  }
  // This name is built at run time, so the table leaves its lands field null and the content is
  // checked here.
  EXPECT_EQ(read_file(s(std::string(255, 'w'))), "255-byte name");
  // Comparing the whole listing shows more than the single files do: no "flag1" appeared beside
  // FLAG1, and no refused write left an entry behind.
  const std::set<std::string> want = {"FLAG1", "NEW.DAT", "other", "SLOT",
                                      std::string(255, 'w')};
  EXPECT_EQ(list_dir(tree.save), want);
  EXPECT_EQ(list_dir(tree.game), std::set<std::string>{});
}

TEST_F(FileAccess, WrittenFileIsPrivate) {
  // With the mask at 0 the mode on disk is exactly what the layer asked for; a usual mask could
  // hide group or other bits. The mask belongs to the whole process, so it is put back before any
  // assertion can leave the test.
  const mode_t old = umask(0);
  const Opened r = write_via(fac, "p.dat", "x");
  umask(old);
  ASSERT_EQ(r.error, Error::None);
  struct stat st;
  ASSERT_EQ(stat(s("p.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileAccess, NamesDifferingInCaseTakeTheFirstListed) {
  write_file(s("Ab"), "Ab");
  write_file(s("aB"), "aB");
  std::string first;
  // Listing order depends on the file system, so the test finds out which of the two names comes
  // first instead of assuming it.
  DIR* d = opendir(tree.save.c_str());
  while (const dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, "Ab") == 0 || std::strcmp(e->d_name, "aB") == 0) {
      first = e->d_name;
      break;
    }
  }
  closedir(d);
  for (const bool scoped : {false, true}) {
    std::optional<DirListingScope> scope;
    if (scoped) scope.emplace();
    EXPECT_EQ(read_via(fac, "ab").bytes, first);
    EXPECT_EQ(read_via(fac, "AB").bytes, first);
    // An exact-case entry listed later does not win.
    const std::string second = first == "Ab" ? "aB" : "Ab";
    // Asking for the exact spelling of the later entry still opens the earlier one: if "Ab" is
    // listed first, "aB" yields the contents of "Ab".
    EXPECT_EQ(read_via(fac, second).bytes, first);
  }
}

// Where a link leads decides the error. A target outside gives InvalidPath; a link as the last
// component that stays inside gives ELOOP; a linked directory that stays inside is followed.
TEST_F(FileAccess, LinksNeverLeadOut) {
  write_file(o("secret"), "secret");
  write_file(s("FLAG1"), "save FLAG1");
  mkdir(g("CG").c_str(), 0755);
  write_file(g("CG/x.bmp"), "game CG x");
  ASSERT_EQ(symlink(o("secret").c_str(), s("evil").c_str()), 0);
  // The target does not exist, so a write that followed this link would create a file in the
  // outside folder.
  ASSERT_EQ(symlink(o("missing").c_str(), s("dangling").c_str()), 0);
  // The relative target is resolved from the link's own folder, so this link stays inside the save
  // folder.
  ASSERT_EQ(symlink("FLAG1", s("alias").c_str()), 0);
  ASSERT_EQ(symlink(o("secret").c_str(), g("evil_game").c_str()), 0);
  ASSERT_EQ(symlink(tree.outside.c_str(), g("data").c_str()), 0);
  ASSERT_EQ(symlink("CG", g("pics").c_str()), 0);
  ASSERT_EQ(symlink("CG/x.bmp", g("x_link").c_str()), 0);

  struct Case {
    const char* what;
    const char* path;
    Error error;
    int err;
    const char* bytes;
  };
  const Case reads[] = {
      {"save link out", "evil", Error::InvalidPath, 0, ""},
      {"save link out, other case", "EVIL", Error::InvalidPath, 0, ""},
      {"save link inside the save folder", "alias", Error::NativeFailure, ELOOP, ""},
      {"game link out", "evil_game", Error::InvalidPath, 0, ""},
      {"linked directory out", "data/secret", Error::InvalidPath, 0, ""},
      {"linked directory out, missing file", "data/nothing", Error::InvalidPath, 0, ""},
      {"linked directory inside", "pics/x.bmp", Error::None, 0, "game CG x"},
      {"game link inside, last component", "x_link", Error::NativeFailure, ELOOP, ""},
  };
  for (const bool scoped : {false, true}) {
    std::optional<DirListingScope> scope;
    if (scoped) scope.emplace();
    for (const Case& c : reads) {
      // "./" before a name changes nothing: the answers are the same, also
      // when a scope keeps the verdict on the bare name.
      for (const std::string& path : {std::string(c.path), "./" + std::string(c.path)}) {
        fac.last_errno = 0;
        const Opened r = read_via(fac, path);
        EXPECT_EQ(r.error, c.error) << c.what << " " << path << (scoped ? " (scoped)" : "");
        EXPECT_EQ(r.err, c.err) << c.what << " " << path << (scoped ? " (scoped)" : "");
        EXPECT_EQ(r.bytes, c.bytes) << c.what << " " << path << (scoped ? " (scoped)" : "");
      }
    }
  }
  // For the write, a link to an existing outside file is refused as a path, while the dangling one
  // fails in the open with ELOOP.
  EXPECT_EQ(write_via(fac, "evil", "overwritten").error, Error::InvalidPath);
  EXPECT_EQ(write_via(fac, "dangling", "created").error, Error::NativeFailure);
  EXPECT_EQ(fac.last_errno, ELOOP);
  EXPECT_EQ(read_file(o("secret")), "secret");
  // The read_file helper returns "<missing>" for an absent file, so this shows that the write
  // through the dangling link created nothing.
  EXPECT_EQ(read_file(o("missing")), "<missing>");

  // The status follows the same rules.
  EXPECT_EQ(file_stat_any_case(fac, "evil").error, Error::InvalidPath);
  EXPECT_EQ(file_stat_any_case(fac, "data/secret").error, Error::InvalidPath);
  // The status differs from an open here: reading "alias" fails with ELOOP, but its status is
  // given.
  auto st = file_stat_any_case(fac, "alias");
  ASSERT_EQ(st.error, Error::None);
  // Ten bytes is the length of "save FLAG1", the target's content. The link's own size would be 5,
  // the length of "FLAG1", so the status is that of the target.
  EXPECT_EQ(st.value.st_size, 10);
}

TEST_F(FileAccess, UnconfinedOpensArePlain) {
  write_file(o("secret"), "secret");
  FileAccessContext plain;  // the command line's context: no root folder
  // The path climbs out of the game folder, which the confined context refuses with InvalidPath in
  // the table of reads.
  EXPECT_EQ(read_via(plain, "../outside/secret").bytes, "secret");
  EXPECT_EQ(write_via(plain, "made.ini", "x").error, Error::None);
  EXPECT_EQ(read_file(g("made.ini")), "x");
  // An empty value without an error means that no resolution applies and the path is to be used as
  // it was given.
  auto r = file_resolve_in_root(plain, "flag1", true);
  EXPECT_EQ(r.error, Error::None);
  EXPECT_TRUE(r.value.empty());
  EXPECT_EQ(file_check_path_contained(plain, "../x"), Error::None);
  const Opened missing = read_via(plain, "nothing");
  EXPECT_EQ(missing.error, Error::NativeFailure);
  EXPECT_EQ(missing.err, ENOENT);
}

// A resolution has three outcomes: an error, success with an empty value when the save folder does
// not decide the name, or the full path in the save folder.
TEST_F(FileAccess, ResolveAnswersTheStoredName) {
  write_file(s("FLAG1"), "x");
  struct Case {
    const char* what;
    const char* path;
    bool write;
    uint8_t numbered;
    Error error;
    const char* name;  // nullptr: no resolution
  };
  // A missing numbered read still resolves to its save path, "07.DAT", so the open that follows
  // fails there and never tries the game folder. A missing write resolves to the spelling asked
  // for, since that is the file to be created.
  const Case cases[] = {
      {"match keeps the stored case", "flag1", false, 0, Error::None, "FLAG1"},
      {"missing read", "other", false, 0, Error::None, nullptr},
      {"missing write", "Other", true, 0, Error::None, "Other"},
      {"missing numbered read", "07.DAT", false, 1, Error::None, "07.DAT"},
      {"two components read", "a/b", false, 0, Error::None, nullptr},
      {"two components write", "a/b", true, 0, Error::InvalidPath, nullptr},
      {"dot write", ".", true, 0, Error::InvalidPath, nullptr},
  };
  for (const Case& c : cases) {
    fac.numbered_saves = c.numbered;
    auto r = file_resolve_in_root(fac, c.path, c.write);
    EXPECT_EQ(r.error, c.error) << c.what;
    if (!c.name) {
      EXPECT_TRUE(r.value.empty()) << c.what;
      continue;
    }
    EXPECT_EQ(r.value.text(), tree.save + "/" + c.name) << c.what;
    // The byte after the text must be NUL, so that the path can be handed to C functions without a
    // copy.
    EXPECT_EQ(r.value.data()[r.value.size()], 0) << c.what;
  }
}

// The directory part must match exactly and only the last component is compared without case.
// Finding nothing is not an error: the call returns Error::None with an empty value.
TEST_F(FileAccess, FindAnyCaseSplitsThePath) {
  mkdir(g("Sub").c_str(), 0755);
  write_file(g("Sub/File.TXT"), "x");
  write_file(g("Top.ini"), "x");
  const int here = open(".", O_RDONLY | O_DIRECTORY);
  struct Case {
    const char* path;
    const char* want;  // "" when none
  };
  // A bare name comes back with "./" in front, and a doubled slash shrinks to one. A path that
  // ends in a slash has no last component to look for, so it finds nothing.
  const Case cases[] = {
      {"top.INI", "./Top.ini"},
      {"Sub/file.txt", "Sub/File.TXT"},
      {"Sub//file.txt", "Sub/File.TXT"},
      {"sub/file.txt", ""},  // only the last component ignores case
      {"Sub/", ""},
      {"missing", ""},
      {"Nope/file.txt", ""},
  };
  for (const bool scoped : {false, true}) {
    std::optional<DirListingScope> scope;
    if (scoped) scope.emplace();
    for (const Case& c : cases) {
      auto r = dir_find_any_case({}, here, c.path);
      ASSERT_EQ(r.error, Error::None) << c.path;
      EXPECT_EQ(r.value.text(), c.want) << c.path << (scoped ? " (scoped)" : "");
    }
    // An absolute path does not depend on the descriptor passed in, and the result keeps its
    // directory part.
    auto abs = dir_find_any_case({}, here, g("Sub/FILE.txt"));
    EXPECT_EQ(abs.value.text(), g("Sub/File.TXT"));
  }
  close(here);
}

// The reader lists what readdir lists, in the same order and with the same
// types, in a small folder and in one larger than a read of entries.
TEST_F(FileAccess, DirReaderListsAsReaddir) {
  // A directory, a regular file and a link give the comparison three different entry types; the
  // link must be listed as a link, not as its target.
  mkdir(g("Sub").c_str(), 0755);
  write_file(g("file.txt"), "x");
  ASSERT_EQ(symlink("file.txt", g("link").c_str()), 0);
  const std::string big = g("BIG");
  mkdir(big.c_str(), 0755);
  // The 400 names come to nearly 20,000 bytes, so that the listing takes several reads and the
  // joins between them are tested.
  for (int i = 0; i < 400; ++i)
    write_file(big + "/entry-" + std::to_string(i) + "-" + std::string(40, 'n'), "");
  for (const std::string& dir : {tree.game, big}) {
    std::vector<std::pair<std::string, int>> plain, read;
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    while (const dirent* e = readdir(d)) plain.emplace_back(e->d_name, e->d_type);
    closedir(d);
    DirReader reader(AT_FDCWD, dir.c_str());
    ASSERT_TRUE(reader.ok());
    DirReader::Entry e;
    while (reader.next(&e)) read.emplace_back(std::string(e.name), e.type);
    // Whole vectors are compared, so a lost, repeated or reordered entry fails, and so does a
    // difference over "." and "..".
    EXPECT_EQ(read, plain) << dir;
  }
  // A reader that could not open its folder stays usable: ok() is false and next() reports the end
  // at once. A regular file is refused in the same way.
  DirReader missing(AT_FDCWD, "nothing");
  EXPECT_FALSE(missing.ok());
  DirReader::Entry e;
  EXPECT_FALSE(missing.next(&e));
  DirReader file(AT_FDCWD, "file.txt");
  EXPECT_FALSE(file.ok());
}

// A scope reads a folder once; what changes it through this layer, a change
// of the current directory, and the next scope see the folder as it is.
TEST_F(FileAccess, ListingScopeSeesTheFolderAsItIs) {
  // A file made between two set-ups is found by the second.
  {
    DirListingScope scope;
    // These failed lookups make the scope read the save folder while the file is absent; the next
    // scope must not inherit that listing.
    EXPECT_EQ(read_via(fac, "new.ini").err, ENOENT);
    EXPECT_TRUE(dir_find_any_case({}, tree.save_fd, "new.ini").value.empty());
  }
  write_file(s("NEW.INI"), "made between");
  {
    DirListingScope scope;
    EXPECT_EQ(read_via(fac, "new.ini").bytes, "made between");
    EXPECT_EQ(dir_find_any_case({}, tree.save_fd, "new.ini").value.text(), "./NEW.INI");
  }

  // A write through the layer inside the scope is seen by its next lookup.
  {
    DirListingScope scope;
    // The miss comes first on purpose: the scope now holds a listing without the file, and the
    // write has to make it out of date.
    EXPECT_EQ(read_via(fac, "Made.Dat").err, ENOENT);
    EXPECT_EQ(write_via(fac, "MADE.DAT", "written").error, Error::None);
    EXPECT_EQ(read_via(fac, "made.dat").bytes, "written");
  }

  // file_chdir inside the scope: "." is the new folder.
  write_file(o("ELSEWHERE.TXT"), "outside");
  {
    DirListingScope scope;
    // This reads the game folder as the current directory. After the change the same AT_FDCWD
    // means another folder, so the kept listing must not answer for it.
    EXPECT_TRUE(dir_find_any_case({}, AT_FDCWD, "elsewhere.txt").value.empty());
    FileOps ops;
    // The directory change is given the same context that the later reads use, which lets those
    // reads accept files in the new folder.
    ops.fac = &fac;
    ASSERT_EQ(file_chdir(ops, tree.outside), Error::None);
    EXPECT_EQ(dir_find_any_case({}, AT_FDCWD, "elsewhere.txt").value.text(), "./ELSEWHERE.TXT");
    // The current directory is a home again for the containment check.
    EXPECT_EQ(read_via(fac, "ELSEWHERE.TXT").bytes, "outside");
    // The way back is tested too: the outside folder's listing must not go on answering for the
    // game folder.
    ASSERT_EQ(file_chdir(ops, tree.game), Error::None);
    EXPECT_TRUE(dir_find_any_case({}, AT_FDCWD, "elsewhere.txt").value.empty());
  }
}

// More folders than a scope keeps, and a folder larger than one read of
// its entries: every lookup answers as an unscoped one does.
TEST_F(FileAccess, ListingScopeManyAndLargeFolders) {
  for (int i = 0; i < 7; ++i) {
    const std::string dir = g("D" + std::to_string(i));
    mkdir(dir.c_str(), 0755);
    write_file(dir + "/File" + std::to_string(i) + ".Bin", "x");
  }
  const std::string big = g("BIG");
  mkdir(big.c_str(), 0755);
  for (int i = 0; i < 600; ++i)
    write_file(big + "/Entry-" + std::to_string(i) + "-" + std::string(40, 'q') + ".dat", "");
  std::vector<std::string> paths;
  // The second round returns to folders whose listings may have been dropped for others in
  // between. Each folder is asked for a name it has and one it lacks, since a wrong listing can
  // spoil either answer.
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 7; ++i) {
      paths.push_back("D" + std::to_string(i) + "/file" + std::to_string(i) + ".bin");
      paths.push_back("D" + std::to_string(i) + "/missing.bin");
    }
  // The first, a middle and the last created entry, so that matches are likely to lie in different
  // reads of the folder.
  for (int i : {0, 299, 599})
    paths.push_back("BIG/ENTRY-" + std::to_string(i) + "-" + std::string(40, 'Q') + ".DAT");
  paths.push_back("BIG/entry-600.dat");
  std::vector<std::string> plain;
  for (const std::string& p : paths) {
    // The expected answers are collected before the scope exists, so none of them can come from
    // its kept listings.
    auto r = dir_find_any_case({}, AT_FDCWD, p);
    ASSERT_EQ(r.error, Error::None) << p;
    plain.emplace_back(r.value.text());
  }
  EXPECT_EQ(plain[0], "D0/File0.Bin");
  // There are 2 x 7 x 2 = 28 small paths, three large matches and one miss, 32 in all; index 30 is
  // therefore entry 599 and the last is the miss.
  EXPECT_EQ(plain[plain.size() - 2], "BIG/Entry-599-" + std::string(40, 'q') + ".dat");
  EXPECT_TRUE(plain.back().empty());
  DirListingScope scope;
  for (size_t i = 0; i < paths.size(); ++i) {
    auto r = dir_find_any_case({}, AT_FDCWD, paths[i]);
    ASSERT_EQ(r.error, Error::None) << paths[i];
    EXPECT_EQ(r.value.text(), plain[i]) << paths[i];
  }
}

TEST_F(FileAccess, HookTableReadsAndMaps) {
  write_file(s("DATA.BIN"), "0123456789");
  const FileHookTable& t = kFileHooks;
  auto f = t.open_rb(t.ctx, fac, "data.bin");
  ASSERT_EQ(f.error, Error::None);
  EXPECT_EQ(t.seek(t.ctx, f.value, 4, SeekOrigin::Start), 0);
  EXPECT_EQ(t.tell(t.ctx, f.value), 4);
  char buf[8] = {};
  // The hook counts whole requests, not bytes: it returns 1 when all 3 bytes arrive.
  EXPECT_EQ(t.read(t.ctx, f.value, buf, 3), 1);
  EXPECT_EQ(std::string(buf, 3), "456");
  // The position is now 4 + 3 = 7 of 10, so a request for 8 bytes cannot be filled and counts as
  // 0.
  EXPECT_EQ(t.read(t.ctx, f.value, buf, 8), 0);  // only 3 bytes are left
  const int fd = t.fileno(t.ctx, f.value);
  // The mapping starts at the beginning of the file, whatever the stream's position: all ten
  // digits are compared although the stream was read to its end.
  void* m = t.mmap(t.ctx, fd, 10);
  ASSERT_NE(m, MAP_FAILED);
  EXPECT_EQ(std::memcmp(m, "0123456789", 10), 0);
  EXPECT_EQ(t.munmap(t.ctx, m, 10), 0);
  EXPECT_EQ(t.close(t.ctx, f.value), 0);

  // Callers of the table look at errno itself, not at fac.last_errno, so it is cleared to show
  // that the failed open sets it.
  errno = 0;
  auto missing = t.open_rb(t.ctx, fac, "nothing/here");
  EXPECT_EQ(missing.error, Error::NativeFailure);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace kz3
