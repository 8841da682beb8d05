// Files joined from segments and the hashed archive's header: reads across
// segments, gaps, the end, short segment files, files opened per read and
// never through a link; the header's count, permutation and tables.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "containers_support.h"
#include "support/byte_builder.h"
#include "support/test_heap.h"

namespace kz3::testing {
namespace {

OwnedBytes segment_text(std::string_view s) {
  return OwnedBytes::copy_of({}, {reinterpret_cast<const uint8_t*>(s.data()), s.size()}, true)
      .value;
}

// One stretch of a joined file: the bytes from start up to start + length come from the file at
// path, beginning at offset base within it.
struct SegmentSpec {
  const char* path;
  uint64_t start;
  uint64_t length;
  // Used only by segment_archive; segment_file ignores it, as a ClassicJoinedFile has no bases
  // here and its segments begin at the top of their files.
  uint64_t base;
};

// The lists run in parallel, so entry i of each describes segment i and all must be the same
// length.
ClassicJoinedFile segment_file(std::initializer_list<SegmentSpec> specs) {
  ClassicJoinedFile j;
  for (const SegmentSpec& s : specs) {
    EXPECT_EQ(j.paths.push_back(segment_text(s.path)), Error::None);
    EXPECT_EQ(j.starts.push_back(s.start), Error::None);
    EXPECT_EQ(j.lengths.push_back(s.length), Error::None);
  }
  return j;
}

// The allocator goes to the archive itself, while the path texts are made with the default one.
ClassicHashedArchive segment_archive(std::initializer_list<SegmentSpec> specs, Allocator a = {}) {
  ClassicHashedArchive h(a);
  for (const SegmentSpec& s : specs) {
    EXPECT_EQ(h.paths.push_back(segment_text(s.path)), Error::None);
    EXPECT_EQ(h.starts.push_back(s.start), Error::None);
    EXPECT_EQ(h.bases.push_back(s.base), Error::None);
    EXPECT_EQ(h.lengths.push_back(s.length), Error::None);
  }
  return h;
}

Bytes segment_run(uint8_t from, size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
  return b;
}

class ClassicSegmentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g.put("V.000", segment_run(0, 100));
    g.put("SUB/V.001", segment_run(100, 100));
    // Segment paths are resolved from this open folder, so it must stay open until the test is
    // over.
    fd = open(g.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override { close(fd); }
  // Hands out the recorder's operations, so every read through this folder shows up in rec.
  ClassicFolder folder() { return {fd, &rec.ops}; }

  ClassicGameFolder g;
  ClassicOpsRecorder rec;
  int fd = -1;
};

TEST_F(ClassicSegmentsTest, ReadOverTwoSegmentsJoinsThem) {
  const ClassicJoinedFile j = segment_file({{"V.000", 0, 100, 0}, {"SUB/V.001", 100, 100, 0}});
  Bytes out(20);
  // Ten bytes come from V.000 at 90 to 99 and ten from V.001 at 0 to 9.
  ASSERT_EQ(classic_segments_read_at(folder(), j, 90, out), Error::None);
  EXPECT_EQ(out, segment_run(90, 20));
  // The recorder sees V.001 without its folder, because SUB is opened first and the file is then
  // opened by name within it. That is the one folder counted below.
  EXPECT_EQ(rec.files_opened, (std::vector<std::string>{"V.000", "V.001"}));
  EXPECT_EQ(rec.folders_opened, 1);
  // Wholly in the second segment: only its file is opened.
  rec.files_opened.clear();
  ASSERT_EQ(classic_segments_read_at(folder(), j, 150, std::span(out).first(10)), Error::None);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 10), segment_run(150, 10));
  EXPECT_EQ(rec.files_opened, (std::vector<std::string>{"V.001"}));
}

TEST_F(ClassicSegmentsTest, ZeroBytesOpenNothing) {
  const ClassicJoinedFile j = segment_file({{"V.000", 0, 100, 0}});
  // Offset 500 is far past the end, yet an empty read succeeds: the length is what counts, before
  // the offset or the segments matter.
  EXPECT_EQ(classic_segments_read_at(folder(), j, 500, {}), Error::None);
  const ClassicJoinedFile none = segment_file({});
  EXPECT_EQ(classic_segments_read_at(folder(), none, 0, {}), Error::None);
  EXPECT_TRUE(rec.files_opened.empty());
  Bytes one(1);
  EXPECT_EQ(classic_segments_read_at(folder(), none, 0, one), Error::InvalidArchive);
}

TEST_F(ClassicSegmentsTest, RangesOutsideTheSegmentsAreInvalid) {
  g.put("W.000", segment_run(0, 100));
  // Offsets 100 to 149 belong to no segment, and the last covered offset is 249.
  const ClassicJoinedFile gap = segment_file({{"V.000", 0, 100, 0}, {"W.000", 150, 100, 0}});
  struct Case {
    const char* what;
    const ClassicJoinedFile* file;
    uint64_t at;
    size_t n;
    Error want;
  };
  // The segment claims 150 bytes but V.000 has 100, so a read of 95 to 104 runs out of file inside
  // the segment's stated range.
  const ClassicJoinedFile short_file = segment_file({{"V.000", 0, 150, 0}});
  const ClassicJoinedFile missing = segment_file({{"NONE.000", 0, 100, 0}});
  // Here start + length wraps round to 89, so comparing against that sum would reject valid
  // offsets. The distance from the start does not wrap: UINT64_MAX - 5 lies 5 bytes into the
  // segment.
  const ClassicJoinedFile huge = segment_file({{"V.000", UINT64_MAX - 10, 100, 0}});
  const Case cases[] = {
      {"in the gap", &gap, 120, 10, Error::InvalidArchive},
      {"into the gap", &gap, 95, 10, Error::InvalidArchive},
      {"past the end", &gap, 245, 10, Error::InvalidArchive},
      {"a segment file shorter than its length", &short_file, 95, 10, Error::InvalidArchive},
      {"a missing segment file", &missing, 0, 10, Error::FileNotFound},
      {"a segment at the end of the offsets", &huge, UINT64_MAX - 5, 4, Error::None},
      {"after the gap", &gap, 150, 100, Error::None},
  };
  for (const Case& c : cases) {
    Bytes out(c.n);
    EXPECT_EQ(classic_segments_read_at(folder(), *c.file, c.at, out), c.want) << c.what;
  }
}

TEST_F(ClassicSegmentsTest, ASegmentPathThroughALinkIsNotFollowed) {
  // The files are moved outside and linked back, so each path below would reach real bytes if
  // links or parent steps were followed. The errors therefore come from the refusal, not from a
  // missing file.
  ASSERT_EQ(rename((g.root + "/SUB").c_str(), (g.outside + "/SUB").c_str()), 0);
  ASSERT_EQ(symlink((g.outside + "/SUB").c_str(), (g.root + "/SUB").c_str()), 0);
  ASSERT_EQ(symlink((g.outside + "/SUB/V.001").c_str(), (g.root + "/V.001").c_str()), 0);
  Bytes out(10);
  // A link where a folder is named is no folder (the system may say either).
  const Error through_folder =
      classic_segments_read_at(folder(), segment_file({{"SUB/V.001", 0, 100, 0}}), 0, out);
  EXPECT_TRUE(through_folder == Error::SymLinkLoop || through_folder == Error::NotDir)
      << error_name(through_folder);
  EXPECT_EQ(classic_segments_read_at(folder(), segment_file({{"V.001", 0, 100, 0}}), 0, out),
            Error::SymLinkLoop);
  EXPECT_EQ(classic_segments_read_at(folder(), segment_file({{"../outside/SUB/V.001", 0, 100, 0}}),
                                     0, out),
            Error::InvalidPath);
}

TEST_F(ClassicSegmentsTest, ArchiveSegmentsStartAtTheirBases) {
  const ClassicHashedArchive a = segment_archive({{"V.000", 0, 30, 60}, {"SUB/V.001", 30, 50, 20}});
  Bytes out(40);
  // Archive offset 10 is file offset 70 in V.000, which gives 20 bytes up to the segment's end.
  // The other 20 start at base 20 of V.001, where the first value is 120.
  ASSERT_EQ(classic_archive_read_at(folder(), a, 10, out), Error::None);
  Bytes want = segment_run(70, 20);
  append(want, segment_run(120, 20));
  EXPECT_EQ(out, want);
  // Archive offset 30 is file offset 90: V.000 has 10 bytes left and the segment 20, both short of
  // the 40 asked for.
  const ClassicHashedArchive past = segment_archive({{"V.000", 0, 50, 60}});
  EXPECT_EQ(classic_archive_read_at(folder(), past, 30, out), Error::InvalidArchive);
  // Base plus offset would wrap to 4, which is a valid place in V.000. The read must report the
  // overflow and not return the byte found there.
  const ClassicHashedArchive wraps = segment_archive({{"V.000", 0, 50, UINT64_MAX - 5}});
  EXPECT_EQ(classic_archive_read_at(folder(), wraps, 10, std::span(out).first(1)),
            Error::Unseekable);
}

// An archive header: the permutation T[i] = (7i + 3) mod 256, the count, and
// n name hashes and entries of recognisable bytes.
Bytes segment_header(uint32_t count) {
  Bytes h(256);
  // The factor 7 is odd, so it shares no divisor with 256 and each value from 0 to 255 appears
  // exactly once.
  for (size_t i = 0; i < 256; ++i) h[i] = static_cast<uint8_t>((7 * i + 3) % 256);
  // The layout is 256 bytes of permutation, 2 of count, then 2 bytes of hash and 6 of entry per
  // name: 386 bytes for a count of 16.
  h.resize(258 + 8 * size_t{count}, 0);
  put16(h, 256, static_cast<uint16_t>(count));
  for (uint32_t i = 0; i < count; ++i) put16(h, 258 + 2 * i, static_cast<uint16_t>(0x1000 + i));
  for (size_t i = 0; i < 6 * size_t{count}; ++i) h[258 + 2 * count + i] = static_cast<uint8_t>(i);
  return h;
}

TEST_F(ClassicSegmentsTest, HeaderCountAndPermutation) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool valid;
  };
  Bytes twice = segment_header(16);
  // T[10] was 73, so now 7 stands twice and 73 is missing, and the table is no longer a
  // permutation.
  twice[10] = 7;  // 7 also stands at T[220]
  Bytes cut = segment_header(16);
  cut.pop_back();
  Bytes no_count = segment_header(16);
  // Leaves only the first of the two count bytes.
  no_count.resize(257);
  const Case cases[] = {
      {"count 16", segment_header(16), true},
      {"count 15", segment_header(15), false},
      {"count 8,193", segment_header(8193), false},
      {"count 8,192", segment_header(8192), true},
      {"7 twice", twice, false},
      {"an entry table cut short", cut, false},
      {"no count", no_count, false},
  };
  for (const Case& c : cases) {
    g.put("QELSYS.DAT", c.bytes);
    ClassicHashedArchive a = segment_archive({{"QELSYS.DAT", 0, c.bytes.size(), 0}});
    Result<bool> r = classic_archive_read_header({}, folder(), a);
    // A malformed header is not an error: the call succeeds and says so with the value false.
    // Errors are kept for failures such as running out of memory.
    ASSERT_TRUE(r.ok()) << c.what;
    EXPECT_EQ(r.value, c.valid) << c.what;
    if (!c.valid) continue;
    const uint32_t n = load_le16(&c.bytes[256]);
    EXPECT_EQ(Bytes(a.hash_table.begin(), a.hash_table.end()),
              Bytes(c.bytes.begin(), c.bytes.begin() + 256));
    ASSERT_EQ(a.name_hashes.size(), n);
    EXPECT_EQ(a.name_hashes[0], 0x1000);
    EXPECT_EQ(a.name_hashes[n - 1], 0x1000 + n - 1);
    ASSERT_EQ(a.entries.size(), 6u * n);
    EXPECT_EQ(a.entries.data()[5], 5);
    // Freeing empties the segment lists as well as the tables that the header filled.
    classic_archive_free(a);
    EXPECT_TRUE(a.paths.empty());
    EXPECT_TRUE(a.name_hashes.empty());
  }
}

TEST_F(ClassicSegmentsTest, HeaderOverSegmentsAndOutOfMemory) {
  const Bytes h = segment_header(20);
  // The header split inside the name hashes, the second part 7 bytes into
  // its file.
  Bytes second(7, 0xEE);
  // The hashes start at 258, so the cut at 270 falls after the sixth of twenty. The 0xEE filler
  // would turn up in the tables if the base of 7 were ignored.
  second.insert(second.end(), h.begin() + 270, h.end());
  g.put("SYS1.DAT", Bytes(h.begin(), h.begin() + 270));
  g.put("SYS2.DAT", second);
  for (int n = 1;; ++n) {
    TestHeap heap;
    heap.fail_at = n;
    {
      ClassicHashedArchive a =
          segment_archive({{"SYS1.DAT", 0, 270, 0}, {"SYS2.DAT", 270, h.size() - 270, 7}});
      // Only the header's tables come from the failing heap; the segment lists above use the
      // default allocator, so each counted allocation belongs to this call.
      Result<bool> r = classic_archive_read_header(heap.allocator(), folder(), a);
      if (heap.calls < n) {
        ASSERT_TRUE(r.ok());
        EXPECT_TRUE(r.value);
        EXPECT_EQ(a.name_hashes[19], 0x1000 + 19);
        EXPECT_EQ(a.entries.data()[6 * 20 - 1], 6 * 20 - 1);
      } else {
        // Unlike the folder scan, which may leave a file out, the header read must report every
        // failed allocation.
        EXPECT_EQ(r.error, Error::OutOfMemory) << n;
      }
    }
    EXPECT_EQ(heap.live, 0);
    if (heap.calls < n) break;
  }
}

}  // namespace
}  // namespace kz3::testing
