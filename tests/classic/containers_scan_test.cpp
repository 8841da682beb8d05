// The folder scan: which files are probed, the host file map, the folders it
// passes over, the order it takes entries in, listings without entry types,
// folders swapped for links after the listing, and its errors.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "containers_support.h"
#include "support/test_heap.h"

namespace kz3::testing {
namespace {

using tools::ClassicPackFile;

// A data file the probe recognises (a named plain index) with one member.
Bytes scan_named_file(const std::string& member) {
  // The text is 11 bytes long, nine letters and spaces plus the line end. The member lines
  // expected further down rest on this: they give size 11 and location 108, so changing the text
  // or the packer changes them too.
  const ClassicPackFile files[] = {{member, text_bytes("some text\r\n")}};
  Bytes out;
  EXPECT_EQ(tools::classic_pack_named(files, &out), "");
  return out;
}

// Compares the bare names that open_file was given, not paths, so it cannot tell apart two files
// of the same name in different folders.
bool opened(const ClassicOpsRecorder& r, const std::string& name) {
  return std::find(r.files_opened.begin(), r.files_opened.end(), name) != r.files_opened.end();
}

TEST(ClassicScan, ProbesOnlyCandidateNames) {
  struct Case {
    const char* name;
    bool probed;
  };
  // Close pairs mark the edges of the rule: FLAG1 is skipped but FLAGS.DAT is probed, and
  // README.TXT is skipped but DISK.TXT is probed. The entries x.arc and diskno show that lower
  // case changes neither answer.
  const Case cases[] = {
      {"DISK.A", true},      {"DISK1", true},     {"DISK.TXT", true},   {"GAME.001", true},
      {"FOO.HDM", true},     {"DATA.DAT", true},  {"MDATA", true},      {"x.arc", true},
      {"FLAG1", false},      {"STARTUP", false},  {"DISKNO", false},    {"diskno", false},
      {"README.TXT", false}, {"AB", false},       {"G2HAN.FNT", false}, {"DISK", true},
      {"NAME.", false},      {"FLAGS.DAT", true},
  };
  ClassicGameFolder g;
  // A hundred equal bytes form no container, so a probed file and a skipped one differ only in
  // what the recorder saw, and the container list must end up empty.
  for (const Case& c : cases) g.put(c.name, Bytes(100, 'x'));
  ClassicOpsRecorder rec;
  const ClassicDataSet ds = g.scan(&rec.ops);
  for (const Case& c : cases) {
    // The rule is asked directly here and then seen at work through the recorder, so the two
    // cannot drift apart unnoticed.
    EXPECT_EQ(classic_is_candidate(c.name), c.probed) << c.name;
    EXPECT_EQ(opened(rec, c.name), c.probed) << c.name;
    // Every loose file is mapped by its upper-cased name, probed or not
    // (DISKNO comes before diskno and keeps the name).
    std::string upper = c.name;
    for (char& ch : upper) ch = ascii_upper(ch);
    const OwnedBytes* path = ds.host_files.find(upper);
    ASSERT_NE(path, nullptr) << c.name;
    // The key is upper-cased but the stored path keeps the spelling on disk: X.ARC leads to x.arc.
    EXPECT_EQ(path->text(), std::string(c.name) == "diskno" ? "DISKNO" : c.name);
  }
  EXPECT_TRUE(ds.containers.empty());
}

TEST(ClassicScan, ShortFileIsProbedAndNotRecognised) {
  ClassicGameFolder g;
  Bytes named = scan_named_file("A.TXT");
  // In the whole file the member's text starts at offset 108, so 50 bytes end well before it. The
  // name still makes the file a candidate: it is opened, found to be no container and kept as a
  // loose file.
  named.resize(50);
  g.put("DATA.DAT", named);
  ClassicOpsRecorder rec;
  const ClassicDataSet ds = g.scan(&rec.ops);
  EXPECT_TRUE(opened(rec, "DATA.DAT"));
  EXPECT_TRUE(ds.containers.empty());
  EXPECT_NE(ds.host_files.find("DATA.DAT"), nullptr);
}

TEST(ClassicScan, PassesOverAltsAndDeepFolders) {
  ClassicGameFolder g;
  // The folder name is matched whole and in any case, at the top or further down: Alts and
  // sub/ALTS are passed over, while alts2 is an ordinary folder.
  g.put("Alts/DATA.DAT", scan_named_file("ALT.TXT"));
  g.put("Alts/NOTE.TXT", text_bytes("x"));
  g.put("sub/ALTS/B.DAT", scan_named_file("ALT2.TXT"));
  g.put("alts2/C.DAT", scan_named_file("KEPT.TXT"));
  // L4 lies four levels below the root and is still read; L5 is the fifth level and is left out
  // with everything in it.
  g.put("L1/L2/L3/L4/FOUR.TXT", text_bytes("x"));
  g.put("L1/L2/L3/L4/L5/FIVE.TXT", text_bytes("x"));
  g.put("L1/L2/L3/L4/L5/DEEP.DAT", scan_named_file("DEEP.TXT"));
  const ClassicDataSet ds = g.scan();
  EXPECT_EQ(ds.host_files.find("DATA.DAT"), nullptr);
  // NOTE.TXT shows that the folder is skipped altogether: its loose files stay out of the map, not
  // just its containers.
  EXPECT_EQ(ds.host_files.find("NOTE.TXT"), nullptr);
  EXPECT_EQ(ds.host_files.find("B.DAT"), nullptr);
  EXPECT_EQ(ds.host_files.find("FIVE.TXT"), nullptr);
  EXPECT_EQ(ds.host_files.find("DEEP.DAT"), nullptr);
  ASSERT_NE(ds.host_files.find("FOUR.TXT"), nullptr);
  EXPECT_EQ(ds.host_files.find("FOUR.TXT")->text(), "L1/L2/L3/L4/FOUR.TXT");
  EXPECT_EQ(container_lines(ds), (std::vector<std::string>{"1 alts2/C.DAT"}));
  EXPECT_EQ(member_lines(ds), (std::vector<std::string>{"KEPT.TXT 0 108 11 0 0"}));
}

// The depth is tested before a folder is opened: a folder five levels down
// is never opened, so one that would not open does not fail the load.
TEST(ClassicScan, FolderTooDeepIsNeverOpened) {
  ClassicGameFolder g;
  g.put("START.MES", text_bytes("x"));
  g.put("D1/D2/D3/D4/D5/X.TXT", text_bytes("x"));
  struct Refusing {
    std::vector<std::string> opened;
    static Result<int> open_folder(void* ctx, int dir_fd, std::string_view name) {
      static_cast<Refusing*>(ctx)->opened.emplace_back(name);
      // Had the scan tried D5, this error would have come back from classic_scan_folder in place
      // of Error::None.
      if (name == "D5") return Error::AccessDenied;
      return kClassicFileOps.open_folder(nullptr, dir_fd, name);
    }
  };
  Refusing r;
  // The slots are filled by position: the context, then open_file, open_folder and list. Only
  // open_folder is replaced, so files and listings work as usual.
  const ClassicFileOps ops{&r, kClassicFileOps.open_file, Refusing::open_folder,
                           kClassicFileOps.list};
  ClassicDataSet ds;
  ASSERT_EQ(classic_data_set_init(&ds, {}, g.root, &ops), Error::None);
  EXPECT_EQ(classic_scan_folder(ds, g.root, 0), Error::None);
  // The root is missing from this list because the scan does not open it through open_folder. D4
  // is opened and listed, which is how D5 is found at all.
  EXPECT_EQ(r.opened, (std::vector<std::string>{"D1", "D2", "D3", "D4"}));
  EXPECT_NE(ds.host_files.find("START.MES"), nullptr);
  EXPECT_EQ(ds.host_files.find("X.TXT"), nullptr);
}

TEST(ClassicScan, FirstFileListedKeepsItsName) {
  ClassicGameFolder g;
  // Both files map to the key DATA.DAT. A sorts before B, so A/data.dat takes the key. In the same
  // way B.TXT sorts before b.txt, since capitals come first in byte order.
  g.put("A/data.dat", scan_named_file("FROM_A.TXT"));
  g.put("B/DATA.DAT", scan_named_file("FROM_B.TXT"));
  g.put("b.txt", text_bytes("lower"));
  g.put("B.TXT", text_bytes("upper"));
  // Listed in reverse: the scan still takes the names in byte order.
  ClassicOpsRecorder rec;
  rec.reverse = true;
  const ClassicDataSet ds = g.scan(&rec.ops);
  ASSERT_NE(ds.host_files.find("DATA.DAT"), nullptr);
  EXPECT_EQ(ds.host_files.find("DATA.DAT")->text(), "A/data.dat");
  ASSERT_NE(ds.host_files.find("B.TXT"), nullptr);
  EXPECT_EQ(ds.host_files.find("B.TXT")->text(), "B.TXT");
  // Each file is probed as itself: the second data file's members are
  // listed too, under its own path.
  EXPECT_EQ(container_lines(ds), (std::vector<std::string>{"1 A/data.dat", "1 B/DATA.DAT"}));
  // The second field is the container's index in the list above, so FROM_B.TXT belongs to
  // container 1 although its file lost the map entry.
  EXPECT_EQ(member_lines(ds),
            (std::vector<std::string>{"FROM_A.TXT 0 108 11 0 0", "FROM_B.TXT 1 108 11 0 0"}));
  std::vector<std::string> names;
  for (const ClassicHostFile& f : ds.host_files.files()) names.emplace_back(f.path.text());
  // Files and folders are taken in one common order: folder A is read before the loose file B.TXT.
  // Taking the loose files first would swap these two paths.
  EXPECT_EQ(names, (std::vector<std::string>{"A/data.dat", "B.TXT"}));
}

TEST(ClassicScan, ListingWithoutEntryTypesStillFindsFilesAndFolders) {
  ClassicGameFolder g;
  g.put("DATA.DAT", scan_named_file("TOP.TXT"));
  g.put("SUB/MORE.DAT", scan_named_file("SUB.TXT"));
  // The link leads to a real container, so following it would add a third container line.
  ASSERT_EQ(symlink((g.root + "/DATA.DAT").c_str(), (g.root + "/LINK.DAT").c_str()), 0);
  ClassicOpsRecorder rec;
  // Each entry is now reported as DT_UNKNOWN, so the scan has to find out by itself what is a
  // file, a folder or a link.
  rec.no_types = true;
  const ClassicDataSet ds = g.scan(&rec.ops);
  EXPECT_EQ(container_lines(ds), (std::vector<std::string>{"1 DATA.DAT", "1 SUB/MORE.DAT"}));
  // A link is still no file of the game.
  EXPECT_EQ(ds.host_files.find("LINK.DAT"), nullptr);
  EXPECT_FALSE(opened(rec, "LINK.DAT"));
}

TEST(ClassicScan, LinkSwappedInAfterTheListingIsNotFollowed) {
  ClassicGameFolder g;
  g.put("SUB/DATA.DAT", text_bytes("plain text, not a container"));
  g.put("TOP.DAT", text_bytes("plain text, not a container either, long enough to probe"));
  const Bytes outside = scan_named_file("OUTSIDE.TXT");
  write_file(g.outside + "/DATA.DAT", std::string(outside.begin(), outside.end()));
  write_file(g.outside + "/TOP.DAT", std::string(outside.begin(), outside.end()));
  ClassicOpsRecorder rec;
  bool swapped = false;
  // The recorder calls this after it has handed over a folder's entries, so the scan already holds
  // SUB as a folder and TOP.DAT as a file when both turn into links.
  rec.after_list = [&](int) {
    // The hook runs after each listing, but the swap can be done only once: SUB is already moved
    // away after the first.
    if (swapped) return;
    swapped = true;
    ASSERT_EQ(rename((g.root + "/SUB").c_str(), (g.outside + "/OLD").c_str()), 0);
    // Followed, this link would lead to outside/DATA.DAT, a valid container, in place of the plain
    // text that was listed. TOP.DAT is set up the same way for the file case.
    ASSERT_EQ(symlink(g.outside.c_str(), (g.root + "/SUB").c_str()), 0);
    ASSERT_EQ(unlink((g.root + "/TOP.DAT").c_str()), 0);
    ASSERT_EQ(symlink((g.outside + "/TOP.DAT").c_str(), (g.root + "/TOP.DAT").c_str()), 0);
  };
  const ClassicDataSet ds = g.scan(&rec.ops);
  ASSERT_TRUE(swapped);
  // The scan itself still returns Error::None, which g.scan checks: a swapped entry is passed over
  // and does not end the load.
  EXPECT_TRUE(ds.containers.empty());
  EXPECT_TRUE(ds.members.empty());
  EXPECT_EQ(ds.host_files.find("DATA.DAT"), nullptr);
}

TEST(ClassicScan, MissingFolderHoldsNothingAndPathsMustBeAbsolute) {
  ClassicGameFolder g;
  ClassicDataSet ds;
  ASSERT_EQ(classic_data_set_init(&ds, {}, g.root), Error::None);
  EXPECT_EQ(classic_scan_folder(ds, g.root + "/missing", 0), Error::None);
  g.put("FILE.TXT", text_bytes("x"));
  // A path that names a file counts like a missing folder: nothing is found and no error is given.
  EXPECT_EQ(classic_scan_folder(ds, g.root + "/FILE.TXT", 0), Error::None);
  EXPECT_EQ(classic_scan_folder(ds, "game", 0), Error::InvalidPath);
  // The root holds FILE.TXT by now, so a scan at depth 0 would map it. Depth 5 is past the limit
  // and returns before reading, which the empty map below confirms.
  EXPECT_EQ(classic_scan_folder(ds, g.root, 5), Error::None);
  EXPECT_EQ(ds.host_files.size(), 0u);
  ClassicDataSet other;
  EXPECT_EQ(classic_data_set_init(&other, {}, "relative/game"), Error::InvalidPath);
  ClassicFileOps missing_slot = kClassicFileOps;
  // An operation table with an empty slot is refused when the data set is set up, before a scan
  // could call through the null pointer.
  missing_slot.list = nullptr;
  EXPECT_EQ(classic_data_set_init(&other, {}, g.root, &missing_slot), Error::InvalidArgument);
}

TEST(ClassicScan, ListingAndFolderErrorsEndTheScan) {
  ClassicGameFolder g;
  g.put("SUB/A.TXT", text_bytes("x"));
  struct Failing {
    int list_calls = 0;
    static Error list(void* ctx, int dir_fd, ClassicListEntryFn entry, void* entry_ctx) {
      auto* self = static_cast<Failing*>(ctx);
      // The first call lists the root and the second lists SUB, so the failure comes from inside a
      // subfolder and has to travel up to the caller.
      if (++self->list_calls == 2) return Error::InputOutput;
      return kClassicFileOps.list(nullptr, dir_fd, entry, entry_ctx);
    }
    static Result<int> open_folder(void*, int, std::string_view) { return Error::AccessDenied; }
  };
  Failing f;
  const ClassicFileOps list_fails{&f, kClassicFileOps.open_file, kClassicFileOps.open_folder,
                                  Failing::list};
  ClassicDataSet ds;
  ASSERT_EQ(classic_data_set_init(&ds, {}, g.root, &list_fails), Error::None);
  EXPECT_EQ(classic_scan_folder(ds, g.root, 0), Error::InputOutput);
  const ClassicFileOps folder_fails{&f, kClassicFileOps.open_file, Failing::open_folder,
                                    kClassicFileOps.list};
  ASSERT_EQ(classic_data_set_init(&ds, {}, g.root, &folder_fails), Error::None);
  // A folder that cannot be opened ends the scan, unlike the missing starting folder in the test
  // before.
  EXPECT_EQ(classic_scan_folder(ds, g.root, 0), Error::AccessDenied);
}

TEST(ClassicScan, OutOfMemoryAtAnyAllocationFailsCleanly) {
  ClassicGameFolder g;
  g.put("DATA.DAT", scan_named_file("ONE.TXT"));
  g.put("SUB/TWO.DAT", scan_named_file("TWO.TXT"));
  g.put("SUB/NOTE.TXT", text_bytes("x"));
  // Each round makes a later allocation fail. The loop ends with the first round that needs fewer
  // than n allocations, since nothing failed in it.
  for (int n = 1;; ++n) {
    TestHeap heap;
    heap.fail_at = n;
    Error e;
    {
      // The inner block destroys the data set before heap.live is read; otherwise its own memory
      // would count as a leak.
      ClassicDataSet ds;
      e = classic_data_set_init(&ds, heap.allocator(), g.root);
      if (e == Error::None) e = classic_scan_folder(ds, g.root, 0);
      // The counts are checked only in the round without a failure, because a failed probe may
      // return Error::None with a container missing.
      if (heap.calls < n) {
        EXPECT_EQ(e, Error::None);
        EXPECT_EQ(ds.containers.size(), 2u);
        EXPECT_EQ(ds.members.size(), 2u);
      }
    }
    EXPECT_EQ(heap.live, 0) << "allocation " << n;
    if (heap.calls < n) break;
    // A probe that runs out of memory only leaves its file out.
    EXPECT_TRUE(e == Error::OutOfMemory || e == Error::None) << "allocation " << n;
  }
}

TEST(ClassicFileMap, KeepsTheFirstPathAndGrows) {
  ClassicFileMap map;
  auto text = [](std::string_view s) {
    return OwnedBytes::copy_of({}, {reinterpret_cast<const uint8_t*>(s.data()), s.size()}, true)
        .value;
  };
  for (int i = 0; i < 300; ++i) {
    const std::string name = "F" + std::to_string(i);
    Result<bool> r = map.insert(text(name), text("a/" + name));
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.value);
  }
  // A repeated name is no error: insert succeeds with the value false and the first path stays.
  Result<bool> again = map.insert(text("F7"), text("b/F7"));
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.value);
  ASSERT_NE(map.find("F7"), nullptr);
  EXPECT_EQ(map.find("F7")->text(), "a/F7");
  EXPECT_EQ(map.find("F299")->text(), "a/F299");
  EXPECT_EQ(map.find("F300"), nullptr);
  EXPECT_EQ(map.size(), 300u);
  EXPECT_EQ(map.files()[0].name.text(), "F0");
  // Names compare on their first 256 bytes.
  const std::string long_name(300, 'N');
  // The stored name is 300 letters long and the one looked up is 259. They agree on the first 256,
  // so the differing tails do not matter.
  ASSERT_TRUE(map.insert(text(long_name), text("long")).value);
  ASSERT_NE(map.find(long_name.substr(0, 256) + "XYZ"), nullptr);
}

}  // namespace
}  // namespace kz3::testing
