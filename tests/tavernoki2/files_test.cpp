// Where the game's files come from: the folder by name in any case, the four
// archives and their refusals, the order of folder and DATA.ARC, the LZSS
// decoder with the tail of its ring, and the resource hooks.
#include <cstring>

#include "t2_rig.h"

namespace kz3::t2test {
namespace {

// Copies the bytes into a string, so a temporary result can be passed in directly.
std::string text_of(const Tavernoki2Found& f) { return std::string(f.bytes.text()); }
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Tavernoki2Files, FolderNamesInAnyCase) {
  Rig rig;
  rig.write_game("START.MES", bytes_of("script"));
  Tavernoki2FileSet& fs = rig.m().files;
  Tavernoki2Found f = tavernoki2_find_file(fs, "start.mes");
  ASSERT_TRUE(f.found);
  EXPECT_EQ(text_of(f), "script");
  // A name that is only the start of a file's name must not match it.
  EXPECT_FALSE(tavernoki2_find_file(fs, "start.me").found);
  for (const char* bad : {"a\\b", "a/b", ".", ".."})
    EXPECT_EQ(tavernoki2_find_file(fs, bad).error, Error::UnsupportedTavernoki2AssetPath) << bad;
  // A voice missing from the folder.
  EXPECT_EQ(tavernoki2_load_file(rig.rt(), "v.wav").error, Error::MissingTavernoki2Voice);
}

TEST(Tavernoki2Files, ArchiveRefusals) {
  struct Case {
    const char* what;
    Bytes arc;
    Error want;
  };
  // A count of 1 needs 4 + 28 = 32 bytes, the count and one directory entry, so 31 is one byte
  // short.
  Bytes count1(31, 0);
  count1[0] = 1;
  Bytes outside = t2_arc({{"A.GP8", bytes_of("12345")}});
  // Byte 24 follows the 4-byte count and the 20-byte name and holds the entry's size. The file is
  // 4 + 28 + 5 = 37 bytes long, so a size of 38 can't fit at any offset.
  testing::put32(outside, 20 + 4, 4 + 28 + 5 + 1);  // size one byte past the end
  Bytes offset_past = t2_arc({{"A.GP8", bytes_of("12345")}});
  // The entry's offset comes after its size, at byte 28.
  testing::put32(offset_past, 24 + 4, 1000);
  const Case cases[] = {
      {"3 bytes", Bytes(3, 0), Error::TruncatedTavernoki2Archive},
      {"31 bytes with a count of 1", count1, Error::TruncatedTavernoki2Archive},
      {"offset + size past the end", outside, Error::Tavernoki2ArchiveEntryOutsideFile},
      {"offset past the end", offset_past, Error::Tavernoki2ArchiveEntryOutsideFile},
  };
  for (const Case& c : cases) {
    // Each case gets its own rig, so an archive opened for one can't answer for the next.
    Rig rig;
    rig.write_game("bg.arc", c.arc);
    EXPECT_EQ(tavernoki2_archive_find(rig.m().archives, kT2ArcBg, "a.gp8", false).error, c.want)
        << c.what;
  }
  Rig rig;
  EXPECT_EQ(tavernoki2_archive_find(rig.m().archives, kT2ArcMusic, "x.wav", false).error,
            Error::MissingTavernoki2Archive);
}

TEST(Tavernoki2Files, ArchiveMembers) {
  Rig rig;
  const std::string twenty = "ABCDEFGHIJKLMNOP.GP8";  // no terminating byte in the entry
  ASSERT_EQ(twenty.size(), 20u);
  // Two members share a name to show that the first one in the directory wins.
  rig.write_game("BG.ARC", t2_arc({{"ONE.GP8", bytes_of("first")},
                                   {"ONE.GP8", bytes_of("second")},
                                   {twenty, bytes_of("long")},
                                   {"EMPTY.GP8", {}}}));
  Tavernoki2ArchiveReader& r = rig.m().archives;
  EXPECT_EQ(text_of(tavernoki2_archive_find(r, kT2ArcBg, "one.gp8", false)), "first");
  EXPECT_EQ(text_of(tavernoki2_archive_find(r, kT2ArcBg, "abcdefghijklmnop.gp8", false)), "long");
  // An empty member still counts as found, so callers have to test found and not the size.
  Tavernoki2Found empty = tavernoki2_archive_find(r, kT2ArcBg, "EMPTY.GP8", false);
  EXPECT_TRUE(empty.found);
  EXPECT_EQ(empty.bytes.size(), 0u);
  // A missing member is no error at this level, unlike a missing archive;
  // tavernoki2_find_data_file and the resource hooks turn it into MissingTavernoki2File.
  Tavernoki2Found none = tavernoki2_archive_find(r, kT2ArcBg, "TWO.GP8", false);
  EXPECT_FALSE(none.found);
  EXPECT_EQ(none.error, Error::None);
}

TEST(Tavernoki2Files, ALooseDataFileBeatsDataArcAndIsNotDecompressed) {
  Rig rig;
  rig.write_game("DATA.ARC", t2_arc({{"UNIT.DAT", lzss_literals(bytes_of("packed"))},
                                     {"MAP1.MAP", lzss_literals(bytes_of("from arc"))}}));
  // The first two bytes would also be a valid start of an LZSS stream, a flag byte and the literal
  // A, so decompressing this file by mistake would change the text.
  rig.write_game("unit.dat", bytes_of("\x01\x41loose"));
  Tavernoki2ArchiveReader& r = rig.m().archives;
  EXPECT_EQ(text_of(tavernoki2_find_data_file(r, "UNIT.DAT")), "\x01\x41loose");
  EXPECT_EQ(text_of(tavernoki2_find_data_file(r, "map1.map")), "from arc");
  EXPECT_EQ(tavernoki2_find_data_file(r, "map2.map").error, Error::MissingTavernoki2File);
}

TEST(Tavernoki2Lzss, StreamsAndTheRingsTail) {
  uint8_t ring[4096];
  // The ring starts with a value that is not zero, so zeros read from it later must come from the
  // decoder's own clearing.
  std::memset(ring, 0x5A, sizeof ring);
  auto decode = [&](const Bytes& in) {
    Result<OwnedBytes> r = tavernoki2_lzss_decode(ring, Allocator{}, in);
    // EXPECT and not ASSERT, because ASSERT can't be used in a lambda that returns a value.
    EXPECT_TRUE(r.ok());
    return std::string(r.value.text());
  };
  // Flag bit 0 is set, so 0x41 is a literal and goes to ring position 4,078. The next bit is
  // clear: EE F0 is a reference to position 0xFEE = 4,078 with length 0 + 3. It reads each A just
  // after writing it, which gives three more.
  EXPECT_EQ(decode({0x01, 0x41, 0xEE, 0xF0}), "AAAA");
  EXPECT_EQ(decode({0x01, 0x41, 0xEE}), "A");  // the cut reference is dropped
  EXPECT_EQ(decode({}), "");
  // Eighteen literals fill ring positions 4,078 to 4,095.
  Bytes eighteen;
  for (int i = 0; i < 18; ++i) eighteen.push_back(static_cast<uint8_t>('a' + i));
  // This call must come right before the next one, which reads what it leaves in the ring.
  EXPECT_EQ(decode(lzss_literals(eighteen)), "abcdefghijklmnopqr");
  // The next stream reads them back from the tail, and zeros below it.
  EXPECT_EQ(decode({0x00, 0xEE, 0xF2, 0x00, 0x00}), std::string("abcde") + std::string(3, '\0'));
}

TEST(Tavernoki2Files, ResourcesForTheVmAndTheSoundCode) {
  Rig rig;
  rig.write_game("MES.ARC", t2_arc({{"START.MES", bytes_of("code")}}));
  rig.write_game("MUSIC.ARC", t2_arc({{"A.WAV", bytes_of("aaa")}, {"B.WAV", bytes_of("bb")}}));
  rig.write_game("LOOSE.MES", bytes_of("not read: scripts come from MES.ARC"));
  Tavernoki2Machine& m = rig.m();
  // The number picks an archive separately for each hook: 0 is MES.ARC here but MUSIC.ARC for
  // tavernoki2_open_resource below.
  Tavernoki2Resource r = tavernoki2_load_resource(m, 0, "START.MES");
  ASSERT_EQ(r.error, Error::None);
  EXPECT_EQ(r.owned, 1);
  EXPECT_EQ(std::string(r.bytes.text()), "code");
  // The answer was marked as owned, so it is handed back once its bytes have been compared.
  EXPECT_EQ(tavernoki2_free_resource(m, r), Error::None);
  EXPECT_EQ(tavernoki2_load_resource(m, 0, "LOOSE.MES").error, Error::MissingTavernoki2File);
  EXPECT_EQ(tavernoki2_load_resource(m, 1, "none.dat").error, Error::MissingTavernoki2Archive);
  // Each answer stays the machine's until the next call.
  Result<std::span<const uint8_t>> a = tavernoki2_open_resource(m, 0, "a.wav");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value.size(), 3u);
  Result<std::span<const uint8_t>> b = tavernoki2_open_resource(m, 0, "B.WAV");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b.value.size(), 2u);
  // The answer is a view of the machine's one buffer, which the second call has refilled; a must
  // not be read from here on.
  EXPECT_EQ(m.resource_buffer.data(), b.value.data());
  EXPECT_EQ(tavernoki2_open_resource(m, 0, "c.wav").error, Error::MissingTavernoki2File);
}

}  // namespace
}  // namespace kz3::t2test
