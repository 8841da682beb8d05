/*
 * Checks the path and directory helpers against real folders built in a TempDir. The tests cover
 * checking absolute paths, finding relative names in any case, reading small files and listing
 * folders. A rule shared by most of them is that symbolic links are refused, and the resolving
 * calls report this apart from a plain miss. Outputs are often preset to a wrong value, so that a
 * call which leaves them untouched fails the test.
 */
#include "plugin/host_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "detect/temp_dir.h"

namespace kz3 {
namespace {

using testing::TempDir;

TEST(HostPathCheck, AcceptsOnlyAbsoluteUnlinkedPathsOfTheWantedKind) {
  TempDir t;
  t.mkdir_p("dir");
  t.write("file", "x");
  t.symlink_to(t.path("dir"), "dirlink");
  t.symlink_to(t.path("file"), "filelink");
  // must_exist and want_dir are passed on as they stand. With must_exist false a missing path may
  // pass, but its parent must then be a real folder.
  struct Case { std::string path; bool must_exist; bool want_dir; bool want; };
  const Case cases[] = {
      {t.path("dir"), true, true, true},
      {t.path("dir") + "///", true, true, true},           // trailing slashes ignored
      {t.root() + "/./dir", true, true, true},              // "." accepted
      {t.root() + "/dir/../dir", true, true, false},        // ".." refused
      {t.path("dirlink"), true, true, false},               // link at the end
      {t.path("dirlink") + "/", true, true, false},
      {t.path("file"), true, false, true},
      {t.path("file"), true, true, false},                  // wrong kind
      {t.path("dir"), true, false, false},
      {t.path("filelink"), true, false, false},
      {"dir", true, true, false},                           // relative
      {"", false, true, false},
      {"/", true, true, true},
      {t.path("missing"), true, true, false},
      {t.path("missing"), false, true, true},               // parent is a folder
      {t.path("nodir/missing"), false, true, true},         // parent missing too
      {t.path("file/missing"), false, false, false},        // parent is a file
      {t.path("filelink/missing"), false, false, false},    // parent is a link
      {"/missing-top-level-kz3", false, true, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(host_path_check(c.path, c.must_exist, c.want_dir), c.want) << c.path;
}

TEST(HostPathResolve, FindsNamesInAnyCaseAndAnswersTheDiskSpelling) {
  TempDir t;
  t.mkdir_p("Mes");
  t.write("Mes/Start.Mes", "s");
  t.write("Top.ini", "t");
  std::string out;
  // Starts as true so that the check below shows a successful call resets it.
  bool link = true;
  // Backslashes separate components too, and a leading "." is dropped. The answer has forward
  // slashes and the spelling on disk.
  EXPECT_TRUE(host_path_resolve(t.root(), ".\\MES\\START.MES", &out, &link));
  EXPECT_EQ(out, "Mes/Start.Mes");
  EXPECT_FALSE(link);
  EXPECT_TRUE(host_path_resolve(t.root(), "./././top.INI", &out, nullptr));
  EXPECT_EQ(out, "Top.ini");
  // The form that takes an open directory must give the same answer as the one that takes a root
  // path.
  const HostFd fd = host_open_directory(t.root());
  ASSERT_TRUE(fd.valid());
  EXPECT_TRUE(host_path_resolve(fd.get(), "mes/start.mes", &out, nullptr));
  EXPECT_EQ(out, "Mes/Start.Mes");
}

TEST(HostPathResolve, RefusesMalformedPathsWithoutReportingALink) {
  TempDir t;
  t.mkdir_p("a");
  t.write("a/b", "x");
  std::string deep;
  // Sixteen folders and the final x make 17 components, one more than is accepted.
  for (int i = 0; i < 16; ++i) deep += "d/";
  const std::string cases[] = {
      "",      "a//b",  "a/./b", "a/../a/b", "/a/b", "..", ".",  "./",
      "a/b/",  deep + "x",  // 17 components
      "a",     // a folder, not a file
      "a/b/c",  // an inner component that is a file
      "missing",
  };
  for (const std::string& rel : cases) {
    // A refusal must clear both outputs, or a caller could go on with the path of an earlier call.
    std::string out = "stale";
    bool link = true;
    EXPECT_FALSE(host_path_resolve(t.root(), rel, &out, &link)) << rel;
    EXPECT_FALSE(link) << rel;
    EXPECT_EQ(out, "") << rel;
  }
}

TEST(HostPathResolve, SixteenComponentsAreEnough) {
  TempDir t;
  std::string rel;
  // Creates the folders level by level. Fifteen of them and the file make exactly 16 components.
  for (int i = 0; i < 15; ++i) {
    rel += "d";
    t.mkdir_p(rel);
    rel += "/";
  }
  t.write(rel + "f", "x");
  std::string out;
  EXPECT_TRUE(host_path_resolve(t.root(), rel + "F", &out, nullptr));
  EXPECT_EQ(out, rel + "f");
}

// An exact match gets no preference: with two spellings on disk the call fails, even though one
// equals the request. This is a miss and not a link, and it needs a file system that tells case
// apart.
TEST(HostPathResolve, NamesDifferingOnlyInCaseAreAmbiguous) {
  TempDir t;
  t.write("KZ3WIN.INI", "a");
  t.write("kz3win.ini", "b");
  bool link = true;
  EXPECT_FALSE(host_path_resolve(t.root(), "KZ3WIN.INI", nullptr, &link));
  EXPECT_FALSE(link);
}

TEST(HostPathResolve, AnyLinkOnTheWaySetsLinkMet) {
  TempDir t;
  t.mkdir_p("real");
  t.write("real/f", "x");
  t.symlink_to("real", "inside");          // points inside the root
  t.symlink_to("/etc/hostname", "file");   // points outside
  // Covers a link as an inner component, as the last one, and as the whole path. The first target
  // lies inside the root and is refused all the same. FILE and Inside show that the link is
  // recognised in any case.
  for (const char* rel : {"inside/f", "FILE", "Inside"}) {
    bool link = false;
    std::string out;
    EXPECT_FALSE(host_path_resolve(t.root(), rel, &out, &link)) << rel;
    EXPECT_TRUE(link) << rel;
  }
}

TEST(HostPathResolveOrBaseName, RetriesWithTheBaseNameOnlyOnAMiss) {
  TempDir t;
  t.write("DATA.ARC", "x");
  t.mkdir_p("misc");
  t.symlink_to("/etc/hostname", "misc/linked.arc");
  // This file has the base name of the link in misc, so a wrong retry would find it and succeed.
  t.write("linked.arc", "y");
  const HostFd fd = host_open_directory(t.root());
  std::string out;
  bool link = true;
  // misc holds no data.arc, so the full path is a miss and the base name then finds DATA.ARC at
  // the top.
  EXPECT_TRUE(host_path_resolve_or_base_name(fd.get(), "MISC\\data.arc", &out, &link));
  EXPECT_EQ(out, "DATA.ARC");
  EXPECT_FALSE(link);
  // A link on the full path is a refusal, not a miss: no retry.
  EXPECT_FALSE(host_path_resolve_or_base_name(fd.get(), "misc/linked.arc", &out, &link));
  EXPECT_TRUE(link);
  // Nothing follows the slash, so there is no base name to retry with.
  EXPECT_FALSE(host_path_resolve_or_base_name(fd.get(), "misc/", &out, &link));
  EXPECT_FALSE(link);
}

TEST(HostFileReadSmall, ReadsUpToTheLimitAndRefusesLinksAndOtherKinds) {
  TempDir t;
  // Exactly the limit used below, which must still be accepted; the file "over" is one byte
  // longer.
  const std::string exact(65536, 'a');
  t.write("exact", exact);
  t.write("over", std::string(65537, 'b'));
  t.write("empty", "");
  t.mkdir_p("sub");
  t.write("sub/f", "inner");
  t.symlink_to(t.path("exact"), "link");
  t.symlink_to("sub", "sublink");
  // Opening a FIFO for reading normally waits for a writer, so the reader must refuse it without
  // hanging the test.
  ASSERT_EQ(mkfifo(t.path("fifo").c_str(), 0600), 0);
  const HostFd fd = host_open_directory(t.root());
  ASSERT_TRUE(fd.valid());
  std::string out;
  EXPECT_TRUE(host_file_read_small(fd.get(), "exact", 65536, &out));
  EXPECT_EQ(out, exact);
  EXPECT_TRUE(host_file_read_small(fd.get(), "empty", 10, &out));
  EXPECT_EQ(out, "");
  EXPECT_TRUE(host_file_read_small(fd.get(), "sub/f", 10, &out));
  EXPECT_EQ(out, "inner");
  // Besides wrong kinds and links, this covers absolute paths, "..", empty components and the
  // empty path, even where the target would be a readable file.
  for (const char* rel : {"over", "link", "sublink/f", "fifo", "sub", "missing", "/etc/hostname",
                          "../game/exact", "sub/../exact", "sub//f", ""}) {
    out = "stale";
    EXPECT_FALSE(host_file_read_small(fd.get(), rel, 65536, &out)) << rel;
    EXPECT_EQ(out, "") << rel;
  }
}

TEST(HostListDirectory, StopsAtTheLimit) {
  TempDir t;
  for (int i = 0; i < 10; ++i) t.write("f" + std::to_string(i));
  const HostFd fd = host_open_directory(t.root());
  std::vector<std::string> names;
  ASSERT_TRUE(host_list_directory(fd.get(), 4, &names));
  EXPECT_EQ(names.size(), 4u);
  // The limited listing must be the first four names in directory order, not four chosen or sorted
  // in some other way.
  const std::vector<std::string> order = t.listed();
  EXPECT_EQ(names, std::vector<std::string>(order.begin(), order.begin() + 4));
  // A second listing through the same descriptor must start from the beginning and replace the
  // names: going on from the fourth would give 6, and appending would give 14.
  ASSERT_TRUE(host_list_directory(fd.get(), 100, &names));
  EXPECT_EQ(names.size(), 10u);
}

// The listed types stand in for an lstat of each entry: both must name the
// same kind for files, folders, links (to either) and FIFOs, and a type the
// file system does not report falls back to the lstat.
TEST(HostListDirectory, ListedTypesAgreeWithLstat) {
  TempDir t;
  t.write("file");
  t.mkdir_p("folder");
  t.symlink_to("file", "file_link");
  t.symlink_to("folder", "folder_link");
  t.symlink_to("nowhere", "dangling");
  ASSERT_EQ(mkfifo(t.path("fifo").c_str(), 0600), 0);
  const HostFd fd = host_open_directory(t.root());
  std::vector<std::string> names;
  std::vector<uint8_t> types;
  ASSERT_TRUE(host_list_directory(fd.get(), 100, &names, &types));
  // Six entries were made, so "." and ".." must not be listed.
  ASSERT_EQ(names.size(), 6u);
  ASSERT_EQ(types.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    struct stat st;
    // Without following links, so a link to a folder is expected as Other and not as Directory.
    ASSERT_EQ(fstatat(fd.get(), names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
    const HostEntryKind want = S_ISDIR(st.st_mode)   ? HostEntryKind::Directory
                               : S_ISREG(st.st_mode) ? HostEntryKind::Regular
                                                     : HostEntryKind::Other;
    EXPECT_EQ(host_entry_kind(fd.get(), names[i].c_str(), types[i]), want) << names[i];
    // The same entry with its type withheld, to compare the fallback with the listed type.
    EXPECT_EQ(host_entry_kind(fd.get(), names[i].c_str(), DT_UNKNOWN), want) << names[i];
  }
  // No such entry was made, and with no type given this must come back as a kind of its own
  // instead of Other.
  EXPECT_EQ(host_entry_kind(fd.get(), "gone", DT_UNKNOWN), HostEntryKind::Missing);
}

TEST(HostOpenDirectory, RefusesALinkAtTheEnd) {
  TempDir t;
  t.mkdir_p("real");
  t.symlink_to("real", "link");
  EXPECT_TRUE(host_open_directory(t.path("real")).valid());
  // The target is a real folder, so the link itself is what makes this fail.
  EXPECT_FALSE(host_open_directory(t.path("link")).valid());
  EXPECT_FALSE(host_open_directory("").valid());
}

}  // namespace
}  // namespace kz3
