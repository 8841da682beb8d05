// The classic runtime's own files: LIBDATA.DLL and the folder files matched
// without regard to case beneath the game folder's handle, the resources a
// DOS name stands for, and the flag blocks: the save folder, the run's cache
// and the game's own FLAG files, saves that replace the old file whole and
// never follow a link.
#include <fcntl.h>
#include <unistd.h>

#include "files/file.h"
#include "runtime_support.h"

namespace kz3::testing {
namespace {

// An open folder handle, closed at the end.
struct Dir {
  // O_DIRECTORY makes the open fail on a path that is not a folder; fd is then -1 and the
  // destructor has nothing to close.
  explicit Dir(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY)) {}
  ~Dir() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

std::string text_of(const Result<OwnedBytes>& r) {
  return r.ok() && r.value.data() ? std::string(r.value.text()) : std::string("<none>");
}

TEST(ClassicHostFiles, NamesMatchWithoutCase) {
  ClassicGameFolder g;
  g.put("libdata.dll", text_bytes("dll"));
  g.put("Win16/LibData.Dll", text_bytes("win16"));
  g.put("CDDA/a/TRACK1.WAV", text_bytes("deep"));
  g.put("LIBDATA.TXT/x", text_bytes("a folder of that name"));
  Dir d(g.root);
  EXPECT_EQ(text_of(classic_read_libdata({}, d.fd, "LIBDATA.DLL")), "dll");
  // The folder part is matched without case as well: WIN16 has to find Win16 before LIBDATA.DLL
  // can find LibData.Dll.
  EXPECT_EQ(text_of(classic_find_libdata({}, d.fd, "WIN16/LIBDATA.DLL")), "win16");
  EXPECT_EQ(text_of(classic_find_libdata({}, d.fd, "CDDA/A/TRACK1.WAV")), "<none>");  // two levels
  EXPECT_EQ(text_of(classic_read_libdata({}, d.fd, "LIBDATA.TXT")), "<none>");  // a folder
  EXPECT_EQ(text_of(classic_read_libdata({}, d.fd, "MISSING")), "<none>");
  EXPECT_EQ(text_of(classic_find_libdata({}, d.fd, "NOPE/LIBDATA.DLL")), "<none>");
  // With no folder handle at all the answer is again no data, although the file asked for exists
  // in the game folder.
  EXPECT_EQ(text_of(classic_read_libdata({}, -1, "LIBDATA.DLL")), "<none>");
  // Links are not followed, neither to a file nor to a folder.
  g.put("../outside/REAL.WAV", text_bytes("outside"));
  // One link stands for the file itself and the other for a folder on the way to it, so both steps
  // of a path lookup are covered.
  ASSERT_EQ(symlink((g.outside + "/REAL.WAV").c_str(), (g.root + "/LINK.WAV").c_str()), 0);
  ASSERT_EQ(symlink(g.outside.c_str(), (g.root + "/LINKDIR").c_str()), 0);
  EXPECT_EQ(text_of(classic_read_libdata({}, d.fd, "LINK.WAV")), "<none>");
  EXPECT_EQ(text_of(classic_find_libdata({}, d.fd, "LINKDIR/REAL.WAV")), "<none>");
}

// A resource table of the test: names and bytes of its own.
struct FakeResources {
  struct Entry {
    const char* type;
    const char* name;
    std::string bytes;
  };
  // The bytes of all entries are joined in one string, as in a single file, with a start offset
  // noted for each: "script" at 0, "sound" at 6, "plain" at 11, "packed" at 16. The table points
  // into this object's own string, so the object must stay where it is while the table is used.
  explicit FakeResources(std::vector<Entry> entries) {
    for (const Entry& e : entries) {
      offsets.push_back(file.size());
      file += e.bytes;
    }
    // The pointer is taken after the last append, because a growing string may move its
    // characters.
    table.data = reinterpret_cast<const uint8_t*>(file.data());
    table.length = file.size();
    table.count = entries.size();
    table.resources = static_cast<ExeResource*>(
        allocator_alloc({}, entries.size() * sizeof(ExeResource), alignof(ExeResource)));
    for (size_t i = 0; i < entries.size(); ++i)
      table.resources[i] = {entries[i].type, entries[i].name, offsets[i], entries[i].bytes.size()};
  }
  std::string file;
  std::vector<uint64_t> offsets;
  ExeResourceTable table;
};

TEST(ClassicResources, DosNamesToResources) {
  FakeResources r({{"MES", "opening.mes", "script"},
                   {"WAV", "SE01.WAV", "sound"},
                   {"BMP", "TITLE.BMP", "plain"},
                   {"RLE", "TITLE.RLE", "packed"},
                   {"BMP", "ONLY.BMP", "only plain"},
                   {"XYZ", "ODD.XYZ", "odd"},
                   {"WAV", "BGM.WAV", "music"}});
  struct Case {
    const char* name;
    const char* type;  // null: none
    const char* bytes;
  };
  // The extension chooses the type: .M and .WM both lead to WAV. TITLE exists as BMP and as RLE
  // and the RLE wins, while ONLY.BMP has no packed twin and falls back to BMP. For odd.xyz the
  // reported type is spelled as in the name asked for, "xyz", not as in the table.
  const Case cases[] = {
      {"OPENING.MES", "MES", "script"}, {"SE01.M", "WAV", "sound"},  {"se01.wm", "WAV", "sound"},
      {"TITLE.BMP", "RLE", "packed"},   {"TITLE.GP4", "RLE", "packed"}, {"ONLY.BMP", "BMP", "only plain"},
      {"odd.xyz", "xyz", "odd"},        {"NODOT", nullptr, nullptr},  {"MISSING.MES", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const ClassicResource found = classic_find_resource(r.table, c.name);
    EXPECT_EQ(found.found, c.type != nullptr) << c.name;
    if (!c.type) continue;
    EXPECT_EQ(found.type, c.type) << c.name;
    EXPECT_EQ(std::string(found.bytes.begin(), found.bytes.end()), c.bytes) << c.name;
  }
  // A name of 304 characters, with an extension that is known, must simply not be found.
  EXPECT_FALSE(classic_find_resource(r.table, std::string(300, 'A') + ".MES").found);
}

// --- Flag blocks -------------------------------------------------------------------------------

class ClassicFlags : public ::testing::Test {
 protected:
  // The save folder lies beside the game folder, not in it. The machine starts without a save
  // folder and without game data; a test adds what it needs through with_save and load_game.
  void SetUp() override {
    ::mkdir(save().c_str(), 0755);
    m = std::make_unique<ClassicMachine>();
  }
  // The fixture frees the data set through its own pointer and closes the handle itself, while the
  // machine object still exists.
  void TearDown() override {
    if (data) classic_data_set_free(data);
    if (m->save_fd >= 0) ::close(m->save_fd);
  }
  std::string save() const { return g.root + "/../save"; }
  void with_save() {
    save_path = save();
    m->save_root = save_path;
    // O_NOFOLLOW refuses a save folder that is itself a link.
    m->save_fd = ::open(save_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  }
  void load_game() {
    Result<ClassicDataSet*> r = classic_machine_load({}, g.root);
    // A failed ASSERT leaves just this helper, not the test that called it; data then stays null
    // and TearDown skips it.
    ASSERT_TRUE(r.ok());
    data = r.value;
    m->data = data;
  }
  // A block filled with one value, so that a single byte is enough to tell where the contents came
  // from.
  std::vector<uint8_t> block(uint8_t v) const { return std::vector<uint8_t>(kClassicFlagBlock, v); }

  ClassicGameFolder g;
  std::unique_ptr<ClassicMachine> m;
  ClassicDataSet* data = nullptr;
  std::string save_path;
};

TEST_F(ClassicFlags, SavedBlocksAreFilesAndTheFirstTenAreKept) {
  with_save();
  EXPECT_EQ(classic_save_flags(m.get(), 12, block(0x12).data()), Error::None);
  EXPECT_EQ(read_file(save() + "/FLAG12"), std::string(kClassicFlagBlock, 0x12));
  // The byte behind a slot's data marks the slot as filled. Index 9 is the last of the ten kept
  // slots, and saving block 12 must not touch it.
  EXPECT_EQ(m->flag_cache[9][kClassicFlagBlock], 0);
  struct stat st;
  ASSERT_EQ(stat((save() + "/FLAG12").c_str(), &st), 0);
  // The mask can be read just by setting it, hence the zero and the second call that puts it back.
  // With a mask of 022 the expected mode is 0666 & ~022 = 0644.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  std::vector<uint8_t> out = block(0);
  ClassicFlagLoad f;
  EXPECT_EQ(classic_load_flags(m.get(), 12, out.data(), &f), Error::None);
  EXPECT_TRUE(f.found);
  EXPECT_EQ(f.count, kClassicFlagBlock);
  EXPECT_EQ(out, block(0x12));
}

TEST_F(ClassicFlags, WithoutASaveFolderTheRunKeepsThem) {
  EXPECT_EQ(classic_save_flags(m.get(), 3, block(3).data()), Error::None);
  std::vector<uint8_t> out = block(0);
  ClassicFlagLoad f;
  EXPECT_EQ(classic_load_flags(m.get(), 3, out.data(), &f), Error::None);
  EXPECT_TRUE(f.found);
  EXPECT_EQ(f.count, 3072u);
  EXPECT_EQ(out, block(3));
  // Block 12 lies beyond the ten slots and there is no folder for it: the save still reports no
  // error, but a later load finds nothing.
  EXPECT_EQ(classic_save_flags(m.get(), 12, block(12).data()), Error::None);
  EXPECT_EQ(classic_load_flags(m.get(), 12, out.data(), &f), Error::None);
  EXPECT_FALSE(f.found);
}

TEST_F(ClassicFlags, WhereABlockComesFrom) {
  g.put("FLAG0", Bytes(100, 0xA0));
  g.put("FLAG1", Bytes(5000, 0xA1));
  g.put("FLAG2", Bytes(1000, 0xA2));
  load_game();
  with_save();
  write_file(save() + "/FLAG0", "");  // empty: not found, nothing else asked
  // Marks slot 0 as filled. Together with the game's own FLAG0 this gives two other sources that
  // could answer, and the empty saved file must win over both.
  m->flag_cache[0][kClassicFlagBlock] = 1;
  struct Case {
    uint8_t block;
    bool found;
    uint32_t count;
    uint8_t first;
  };
  // FLAG1 has 5000 bytes and is cut to the block's 3072. FLAG2 gives its 1000 bytes and no more.
  // Block 7 has no source, so the buffer keeps its 0x55.
  const Case cases[] = {{0, false, 0, 0x55}, {1, true, 3072, 0xA1}, {2, true, 1000, 0xA2},
                        {7, false, 0, 0x55}};
  for (const Case& c : cases) {
    std::vector<uint8_t> out = block(0x55);
    ClassicFlagLoad f;
    EXPECT_EQ(classic_load_flags(m.get(), c.block, out.data(), &f), Error::None);
    EXPECT_EQ(f.found, c.found) << int(c.block);
    EXPECT_EQ(f.count, c.count) << int(c.block);
    EXPECT_EQ(out[0], c.first) << int(c.block);
    EXPECT_EQ(out[3071], c.count == 3072 ? c.first : 0x55) << int(c.block);  // the rest kept
  }
}

// A write that fails after 1,000 bytes.
struct FailingWrites {
  // The total is counted over calls: a single write of 3072 bytes fails at once, while smaller
  // pieces reach the real write until their sum would pass 1000. The failure sets the count back
  // to zero for the next save.
  static ssize_t write(void*, int fd, const void* b, size_t n) {
    static thread_local size_t written = 0;
    if (n + written > 1000) {
      written = 0;
      errno = ENOSPC;
      return -1;
    }
    written += n;
    return kReplaceOps.write(nullptr, fd, b, n);
  }
  // Just the write is exchanged; the other steps of replacing a file stay the real ones, so the
  // clean-up after the failure is real too.
  ReplaceOps ops = [] {
    ReplaceOps o = kReplaceOps;
    o.write = write;
    return o;
  }();
};

TEST_F(ClassicFlags, AFailedSaveKeepsTheOldFile) {
  with_save();
  ASSERT_EQ(classic_save_flags(m.get(), 3, block(1).data()), Error::None);
  FailingWrites w;
  // The machine gets a pointer into w, so w has to outlive each save made with it.
  m->replace_ops = &w.ops;
  EXPECT_NE(classic_save_flags(m.get(), 3, block(2).data()), Error::None);
  EXPECT_EQ(read_file(save() + "/FLAG3"), std::string(kClassicFlagBlock, 1));
  EXPECT_EQ(classic_folder_entries(save()), 1u);  // no temporary file left
}

TEST_F(ClassicFlags, LinksAreNeitherWrittenThroughNorRead) {
  write_file(g.outside + "/TARGET", "outside");
  with_save();
  ASSERT_EQ(symlink((g.outside + "/TARGET").c_str(), (save() + "/FLAG3").c_str()), 0);
  std::vector<uint8_t> out = block(0);
  ClassicFlagLoad f;
  EXPECT_EQ(classic_load_flags(m.get(), 3, out.data(), &f), Error::None);
  EXPECT_FALSE(f.found);
  // The save puts a regular file in the link's place. TARGET is compared as well as FLAG3, since
  // new contents under the name FLAG3 would not by themselves show that the link was replaced.
  EXPECT_EQ(classic_save_flags(m.get(), 3, block(3).data()), Error::None);
  EXPECT_EQ(read_file(g.outside + "/TARGET"), "outside");
  EXPECT_EQ(read_file(save() + "/FLAG3"), std::string(kClassicFlagBlock, 3));
}

TEST_F(ClassicFlags, ASaveFolderThatDidNotOpenFailsTheSave) {
  m->save_root = "/nonexistent/kz3";
  // No handle is open here; the error noted for the folder is what the save has to return.
  m->save_open_error = Error::FileNotFound;
  EXPECT_EQ(classic_save_flags(m.get(), 1, block(1).data()), Error::FileNotFound);
  std::vector<uint8_t> out = block(0);
  ClassicFlagLoad f;
  EXPECT_EQ(classic_load_flags(m.get(), 1, out.data(), &f), Error::None);
  EXPECT_TRUE(f.found);  // the run kept it
}

}  // namespace
}  // namespace kz3::testing
