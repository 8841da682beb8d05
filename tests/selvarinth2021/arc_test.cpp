// The archives: opening by name in any case but never through a link, the
// order of the four archives, stored and packed entries with their cuts,
// the index's bounds (in 64 bits) and the scrambled names; and the LZSS
// decoder's reservation, which follows the input, not the claimed size.
#include <fcntl.h>
#include <unistd.h>

#include "selvar21_support.h"
#include "support/test_heap.h"

namespace kz3::selvar21_test {
namespace {

using testing::write_file;

void put_be32(Bytes& out, uint32_t v) { tools::selvarinth_put_be32(out, v); }

// An index entry written field by field.
void index_entry(Bytes& out, std::string_view name, uint32_t packed, uint32_t unpacked,
                 uint32_t offset) {
  const Bytes scrambled = tools::selvarinth_scramble(name);
  out.push_back(static_cast<uint8_t>(name.size()));
  out.insert(out.end(), scrambled.begin(), scrambled.end());
  put_be32(out, packed);
  put_be32(out, unpacked);
  put_be32(out, offset);
}

// The index length N, the index, then `data`.
Bytes archive_of(const Bytes& index, const Bytes& data, uint32_t n) {
  Bytes out = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
               static_cast<uint8_t>(n >> 24)};
  out.insert(out.end(), index.begin(), index.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}
Bytes archive_of(const Bytes& index, const Bytes& data) {
  return archive_of(index, data, static_cast<uint32_t>(index.size()));
}

SelvarinthArc parse(const Bytes& file) {
  Result<OwnedBytes> copy = OwnedBytes::copy_of({}, file);
  EXPECT_TRUE(copy.ok());
  return selvarinth_arc_parse({}, std::move(copy.value));
}

std::string text_of(const OwnedBytes& b) { return std::string(b.text()); }

TEST(Selvar21Archive, OpensAFileByNameInAnyCaseButNeverALink) {
  VmRig rig;
  const Bytes file = tools::selvarinth_arc_write({{"START.MES", bytes_of("code")}});
  const std::string upper = rig.game() + "/upper", linked = rig.game() + "/linked";
  mkdir(upper.c_str(), 0755);
  mkdir(linked.c_str(), 0755);
  write_file(upper + "/SCRIPT.ARC", std::string(file.begin(), file.end()));
  write_file(linked + "/real.arc", std::string(file.begin(), file.end()));
  ASSERT_EQ(symlink((linked + "/real.arc").c_str(), (linked + "/script.arc").c_str()), 0);

  const int upper_fd = open(upper.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int linked_fd = open(linked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(upper_fd, 0);
  ASSERT_GE(linked_fd, 0);
  SelvarinthArc a = selvarinth_arc_open(rig.vm(), upper_fd, "script.arc");
  EXPECT_TRUE(a.open);
  EXPECT_EQ(a.entries.size(), 1u);
  EXPECT_FALSE(selvarinth_arc_open(rig.vm(), linked_fd, "script.arc").open);
  EXPECT_FALSE(selvarinth_arc_open(rig.vm(), -1, "script.arc").open);

  // The four names go to their own records; a missing one stays closed.
  write_file(upper + "/Data.Arc", std::string(file.begin(), file.end()));
  selvarinth2021_open_archives(rig.vm(), upper_fd);
  EXPECT_EQ(rig.vm().archives[0].open, 1);
  EXPECT_EQ(rig.vm().archives[1].open, 0);
  EXPECT_EQ(rig.vm().archives[2].open, 1);
  EXPECT_EQ(rig.vm().archives[3].open, 0);
  close(upper_fd);
  close(linked_fd);
}

TEST(Selvar21Archive, AnEntryComesFromTheFirstArchiveThatHoldsIt) {
  VmRig rig;
  rig.mount(2, {{"BOTH.IMG", bytes_of("from data")}, {"ONLY.IMG", bytes_of("data only")}});
  rig.mount(0, {{"both.img", bytes_of("from script")}});
  SelvarinthEntry e = selvarinth2021_load_entry(rig.vm(), "Both.Img");
  ASSERT_TRUE(e.found);
  EXPECT_EQ(text_of(e.bytes), "from script");
  e = selvarinth2021_load_entry(rig.vm(), "ONLY.IMG");
  ASSERT_TRUE(e.found);
  EXPECT_EQ(text_of(e.bytes), "data only");
  e = selvarinth2021_load_entry(rig.vm(), "ONLY.IM");
  EXPECT_FALSE(e.found);
  EXPECT_EQ(e.error, Error::None);
}

TEST(Selvar21Archive, StoredAndPackedEntriesAndTheirCuts) {
  // "ABCDEFGHIJ" packed as literals: two flag bytes.
  const Bytes ten = {0xFF, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0x03, 'I', 'J'};
  // Offsets count from the file's start: the data follows the index.
  const uint32_t base = 4 + 6 * 13 + 5 + 3 + 5 + 3 + 7 + 3;
  Bytes index;
  index_entry(index, "EMPTY", 0, 0, base);
  index_entry(index, "CUT", 12, 5, base);
  index_entry(index, "SHORT", 12, 20, base);
  index_entry(index, "RAW", 4, 4, base + 12);
  index_entry(index, "OUTSIDE", 8, 9, base + 10);
  index_entry(index, "FAR", 1, 1, 0xFFFFFFF0);
  ASSERT_EQ(4 + index.size(), base);
  Bytes data = ten;
  for (char c : std::string("wxyz")) data.push_back(static_cast<uint8_t>(c));

  VmRig rig;
  rig.vm().archives[0] = parse(archive_of(index, data));
  ASSERT_TRUE(rig.vm().archives[0].open);
  struct Case {
    const char* name;
    Error error;
    bool found;
    std::string bytes;
  } cases[] = {
      {"EMPTY", Error::None, true, ""},          // an empty entry, not an absent one
      {"CUT", Error::None, true, "ABCDE"},       // a longer stream is cut
      {"SHORT", Error::None, true, "ABCDEFGHIJ"},  // a shorter one is kept
      {"RAW", Error::None, true, "wxyz"},
      {"OUTSIDE", Error::InvalidArchive, false, ""},  // offset + packed past the file
      {"FAR", Error::InvalidArchive, false, ""},      // offset past the file
      {"NONE", Error::None, false, ""},
  };
  for (const Case& c : cases) {
    SelvarinthEntry e = selvarinth2021_load_entry(rig.vm(), c.name);
    EXPECT_EQ(e.error, c.error) << c.name;
    EXPECT_EQ(e.found, c.found) << c.name;
    if (c.found) EXPECT_EQ(text_of(e.bytes), c.bytes) << c.name;
  }
}

TEST(Selvar21Archive, TheIndexMustLieWithinTheFile) {
  Bytes index;
  index_entry(index, "A.MES", 0, 0, 0);
  struct Case {
    const char* what;
    Bytes file;
    bool open;
    size_t entries;
  } cases[] = {
      {"the index as written", archive_of(index, {}), true, 1},
      {"an empty index", archive_of({}, {}), true, 0},
      {"three bytes", Bytes{0, 0, 0}, false, 0},
      {"shorter than its index", archive_of(index, {}, static_cast<uint32_t>(index.size()) + 1),
       false, 0},
      // The index claims one byte less than its entry needs: the entry ends
      // one byte past N + 4.
      {"an entry past the index", archive_of(index, {0}, static_cast<uint32_t>(index.size()) - 1),
       false, 0},
      // N + 4 wraps to 0 in 32 bits: the index ends far past this file.
      {"N = 0xFFFFFFFC", archive_of(index, Bytes(64, 0), 0xFFFFFFFC), false, 0},
  };
  for (const Case& c : cases) {
    const SelvarinthArc a = parse(c.file);
    EXPECT_EQ(a.open != 0, c.open) << c.what;
    EXPECT_EQ(a.entries.size(), c.entries) << c.what;
    EXPECT_EQ(a.file.size(), c.open ? c.file.size() : 0u) << c.what;
  }
}

TEST(Selvar21Archive, NamesAreStoredScrambled) {
  const Bytes want = {0x4A, 0x4C, 0x3A, 0x4C, 0x4F, 0x2A, 0x4A, 0x43, 0x52};
  EXPECT_EQ(tools::selvarinth_scramble("START.MES"), want);
  // Read back from bytes written without the writer.
  Bytes index = {9};
  index.insert(index.end(), want.begin(), want.end());
  put_be32(index, 2);
  put_be32(index, 2);
  put_be32(index, 4 + 22);
  VmRig rig;
  rig.vm().archives[0] = parse(archive_of(index, bytes_of("ok")));
  const SelvarinthEntry e = selvarinth2021_load_entry(rig.vm(), "start.mes");
  ASSERT_TRUE(e.found);
  EXPECT_EQ(text_of(e.bytes), "ok");
}

TEST(Selvar21Lzss, DecodesWithinItsCap) {
  struct Case {
    const char* what;
    Bytes packed;
    uint64_t cap;
    std::string out;
  } cases[] = {
      // A reference with one byte left ends the stream quietly.
      {"reference cut short", {0x01, 'A', 0x10}, 0, "A"},
      {"only a flag byte", {0x00}, 0, ""},
      // Three bytes from ring position 4078 (where "AB" was written), then
      // the copy reads what it wrote.
      {"reference", {0x03, 'A', 'B', 0xEE, 0xF1}, 0, "ABABAB"},
      {"reference cut by the cap", {0x03, 'A', 'B', 0xEE, 0xF1}, 4, "ABAB"},
      {"literals cut by the cap", {0xFF, '1', '2', '3', '4', '5', '6', '7', '8'}, 3, "123"},
  };
  for (const Case& c : cases) {
    Result<OwnedBytes> r = selvarinth2021_lzss_unpack({}, c.packed, c.cap);
    ASSERT_TRUE(r.ok()) << c.what;
    EXPECT_EQ(text_of(r.value), c.out) << c.what;
  }
}

TEST(Selvar21Lzss, ATinyEntryClaimingFourGibibytesReservesLittle) {
  testing::TestHeap heap;
  const Bytes packed(20, 0xFF);  // 20 bytes: at most 17 literals
  Result<OwnedBytes> r = selvarinth2021_lzss_unpack(heap.allocator(), packed, 0xFFFFFFFFu);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value.size(), 17u);
  for (size_t s : heap.sizes) EXPECT_LT(s, 1024u);
  r.value.reset();
  EXPECT_EQ(heap.live, 0);
  // Through a lookup too.
  Bytes index;
  index_entry(index, "HUGE", 20, 0xFFFFFFFF, 4 + 13 + 4);
  VmRig rig;
  rig.vm().archives[0] = parse(archive_of(index, packed));
  testing::TestHeap lookups;
  rig.vm().allocator = lookups.allocator();
  SelvarinthEntry e = selvarinth2021_load_entry(rig.vm(), "HUGE");
  rig.vm().allocator = {};
  ASSERT_TRUE(e.found);
  for (size_t s : lookups.sizes) EXPECT_LT(s, 1024u);
  e.bytes.reset();
}

}  // namespace
}  // namespace kz3::selvar21_test
