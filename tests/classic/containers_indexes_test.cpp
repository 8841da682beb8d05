// The packed data files with plain and scrambled indexes: the named and the
// counted index, the signed archive and its front insertion, the indexes
// scrambled by position, by a seed and in chained headers; their tests of
// recognition, the members and compressions they list, the entries they skip,
// and sums that would wrap in 32 bits.
#include <cstring>

#include "containers_support.h"
#include "support/byte_builder.h"

namespace kz3::testing {
namespace {

using tools::ClassicPackFile;
using Lines = std::vector<std::string>;

// Scans a game folder holding just this one file and returns the container lines followed by the
// member lines, so a recognised file has its container line at index 0 and an unrecognised one
// gives an empty list. A container line is a layout number and the path. A member line starts with
// the name, the container's index, the offset in the file and the length, and its last number is
// the compression.
Lines index_scan(const std::string& name, const Bytes& file,
                 const ClassicKeys& keys = kClassicKeys) {
  ClassicGameFolder g;
  g.put(name, file);
  const ClassicDataSet ds = g.scan(nullptr, keys);
  Lines out = container_lines(ds);
  for (const std::string& m : member_lines(ds)) out.push_back(m);
  return out;
}

// The callable passes on the writer's message, which is empty on success. The check does not stop
// the test, so the bytes are returned even after a refusal.
template <class Pack>
Bytes index_pack(Pack pack) {
  Bytes out;
  EXPECT_EQ(pack(&out), "");
  return out;
}

// The shift is done in int, so the cast is what drops the bits pushed out at the top: 0x81 by 1 is
// 0x102 | 0x01, cut to 0x03. Rotating by 7 undoes a rotation by 1.
uint8_t index_rotl(uint8_t b, int n) { return static_cast<uint8_t>(b << n | b >> (8 - n)); }

// Rewrites the offset and length of entry i of a signed archive.
void signed_entry(Bytes& f, size_t i, uint32_t offset, uint16_t length, uint8_t key = 0) {
  // The 20-byte entries follow a 16-byte header; in each, the offset lies at byte 14 and the
  // length at byte 18.
  uint8_t* e = &f[16 + 20 * i];
  Bytes plain(20);
  // The key comes off before the rotation. The last loop goes the opposite way, rotating by 7 and
  // then applying the key; in any other order a nonzero key would spoil the name bytes, which must
  // come back unchanged.
  for (size_t k = 0; k < 20; ++k) plain[k] = index_rotl(static_cast<uint8_t>(e[k] ^ key), 1);
  put32(plain, 14, offset);
  put16(plain, 18, length);
  for (size_t k = 0; k < 20; ++k) e[k] = static_cast<uint8_t>(index_rotl(plain[k], 7) ^ key);
}

// The mark is 11 bytes long, so at 69 it ends on byte 79. The index length follows at 80, the
// single 24-byte entry at 84 and the data at 108, which with HELLO makes 113 bytes.
TEST(ClassicNamedIndex, MarkAndIndex) {
  const ClassicPackFile start[] = {{"start.mes", text_bytes("HELLO")}};
  const Bytes at69 = index_pack([&](Bytes* o) { return tools::classic_pack_named(start, o, 69); });
  ASSERT_EQ(at69.size(), 113u);
  EXPECT_EQ(index_scan("DATA.DAT", at69), (Lines{"1 DATA.DAT", "START.MES 0 108 5 0 0"}));
  // The search covers bytes 0 to 79: a mark ending at byte 80 is not seen.
  Bytes at70 = at69;
  std::memset(&at70[69], 0, 11);
  std::memcpy(&at70[70], "kz3disk.asm", 11);
  EXPECT_EQ(index_scan("DATA.DAT", at70), Lines{});
  const Bytes towns =
      index_pack([&](Bytes* o) { return tools::classic_pack_named(start, o, 3, true); });
  EXPECT_EQ(index_scan("DATA.DAT", towns), (Lines{"1 DATA.DAT", "START.MES 0 108 5 0 0"}));
}

// One all-zero entry is enough for the file to be recognised, but it lists no member.
TEST(ClassicNamedIndex, ZeroIndexAndBadLengths) {
  Bytes zero(84 + 24, 0);
  std::memcpy(zero.data(), "kz3disk.asm", 11);
  put32(zero, 80, 24);
  EXPECT_EQ(index_scan("DATA.DAT", zero), (Lines{"1 DATA.DAT"}));
  // A length of 0 leaves no entry, 25 is no multiple of the 24-byte entry, and 48 is two whole
  // entries but would end at 84 + 48 = 132, past the 108 bytes of the file. 262168 passes the end
  // by far.
  for (const uint32_t l : {0u, 25u, 262168u, 48u}) {
    Bytes f = zero;
    put32(f, 80, l);
    EXPECT_EQ(index_scan("DATA.DAT", f), Lines{}) << l;
  }
}

// Offsets in the named index count from the index's end, so a member's end is the sum of three
// numbers. A bad entry is skipped alone: B.TXT after it is still listed.
TEST(ClassicNamedIndex, EntriesPastTheEndAreSkipped) {
  const ClassicPackFile files[] = {
      {"A.TXT", text_bytes("aaaa")}, {"WRAP.TXT", text_bytes("")}, {"B.TXT", text_bytes("bbbb")}};
  Bytes f = index_pack([&](Bytes* o) { return tools::classic_pack_named(files, o); });
  // The index ends at 156 and the file at 164; 156 + 0xFFFFFFF8 + 8 is
  // 156 in 32 bits.
  put32(f, 84 + 24 + 16, 0xFFFFFFF8u);
  // Summed in 32 bits this entry would seem to end inside the file and be listed; the true sum
  // lies far past byte 164.
  put32(f, 84 + 24 + 20, 8);
  EXPECT_EQ(index_scan("DATA.DAT", f),
            (Lines{"1 DATA.DAT", "A.TXT 0 156 4 0 0", "B.TXT 0 160 4 0 0"}));
}

// A 2-byte count is followed by 19-byte entries with the length at 13 and an absolute offset at
// 15, so four entries put the data at 78. The unnamed member is not listed but its 7 bytes still
// take room: C2.TXT starts at 78 + 9 + 7 + 1 = 95.
TEST(ClassicCountedIndex, EmptyNamesAreSkippedAndWrapsRefused) {
  const ClassicPackFile files[] = {{"C1.TXT", text_bytes("count 1\r\n")},
                                   {"", text_bytes("unnamed")},
                                   {"WRAP.TXT", text_bytes("w")},
                                   {"C2.TXT", text_bytes("count 2\r\n")}};
  Bytes f = index_pack([&](Bytes* o) { return tools::classic_pack_counted(files, o); });
  // 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits.
  put16(f, 2 + 19 * 2 + 13, 0x20);
  put32(f, 2 + 19 * 2 + 15, 0xFFFFFFF0u);
  EXPECT_EQ(index_scan("DATA.DAT", f),
            (Lines{"3 DATA.DAT", "C1.TXT 0 78 9 0 0", "C2.TXT 0 95 9 0 0"}));
}

TEST(ClassicCountedIndex, FirstEntryTest) {
  const ClassicPackFile files[] = {{"GOOD.TXT", Bytes(70, 'g')}};
  const Bytes good = index_pack([&](Bytes* o) { return tools::classic_pack_counted(files, o); });
  // The unedited file must be recognised first, or the refusals below would prove nothing. Its
  // data starts at 2 + 19 = 21.
  ASSERT_EQ(index_scan("DATA.DAT", good), (Lines{"3 DATA.DAT", "GOOD.TXT 0 21 70 0 0"}));
  struct Case {
    const char* what;
    void (*edit)(Bytes&);
  };
  // Each edit breaks one property of the first entry. The name starts at byte 2, so byte 6 is the
  // dot of GOOD.TXT; the offset field is at 2 + 15 = 17, where 20 points one byte before the
  // index's end and the file size leaves no data at all.
  const Case cases[] = {
      {"two letters", [](Bytes& b) { std::memcpy(&b[2], "AB\0", 3); }},
      {"no dot", [](Bytes& b) { b[6] = '_'; }},
      {"a blank", [](Bytes& b) { b[3] = ' '; }},
      {"data inside the index", [](Bytes& b) { put32(b, 17, 20); }},
      {"data at the end", [](Bytes& b) { put32(b, 17, static_cast<uint32_t>(b.size())); }},
  };
  for (const Case& c : cases) {
    Bytes f = good;
    c.edit(f);
    const Lines lines = index_scan("DATA.DAT", f);
    // Another layout may still claim the edited bytes, so the check is only that the counted index
    // does not. The test for an empty list must come first to keep lines[0] in range.
    EXPECT_TRUE(lines.empty() || lines[0] != "3 DATA.DAT") << c.what;
  }
}

TEST(ClassicCountedIndex, RefusedFirstEntryGoesOnToLaterLayouts) {
  // Stored, the first entry reads "AB" for the counted index; scrambled by
  // position with the key 0x2C it is "mo.dat".
  const ClassicPackFile files[] = {{"mo.dat", Bytes(80, 'x')}};
  const Bytes f =
      index_pack([&](Bytes* o) { return tools::classic_pack_position(files, o, 0x2C); });
  // Each stored byte is XORed with a value that grows with its position: 'm' 0x6D ^ 0x2C is 'A',
  // 'o' 0x6F ^ 0x2D is 'B' and '.' 0x2E ^ 0x2E is 0. The explicit length keeps that zero in the
  // expected string.
  ASSERT_EQ(std::string(f.begin() + 2, f.begin() + 5), std::string("AB\0", 3));
  ClassicKeys keys;
  keys.position = 0x2C;
  EXPECT_EQ(index_scan("DATA.DAT", f, keys), (Lines{"2 DATA.DAT", "MO.DAT 0 22 80 0 0"}));
}

TEST(ClassicCountedIndex, TwoThousandFortyEightEntriesNeedTheirBytes) {
  std::vector<ClassicPackFile> files = {{"F.TXT", text_bytes("x")}};
  // The 2,047 added entries have empty names and are skipped, so a single member is listed
  // although the count is 2,048. The index ends at 2 + 2048 * 19 = 38914, where the one data byte
  // lies.
  files.resize(2048);
  Bytes f = index_pack([&](Bytes* o) { return tools::classic_pack_counted(files, o); });
  ASSERT_EQ(f.size(), 38915u);
  EXPECT_EQ(index_scan("DATA.DAT", f), (Lines{"3 DATA.DAT", "F.TXT 0 38914 1 0 0"}));
  // The index still fits exactly, but the offset of F.TXT now equals the file size, the same state
  // as "data at the end" in FirstEntryTest.
  f.resize(38914);
  const Lines lines = index_scan("DATA.DAT", f);
  EXPECT_TRUE(lines.empty() || lines[0] != "3 DATA.DAT");
}

TEST(ClassicSignedArchive, HanArchiveComesFirstInItsOwnOrder) {
  const ClassicPackFile a[] = {{"A1.TXT", text_bytes("a1")}, {"A2.MES", text_bytes("a2")}};
  const ClassicPackFile h[] = {{"H1.TXT", text_bytes("h1")}, {"H2.MES", text_bytes("h2")}};
  const ClassicPackFile n[] = {{"N.TXT", text_bytes("n")}};
  ClassicGameFolder g;
  g.put("AAA.DAT", index_pack([&](Bytes* o) { return tools::classic_pack_named(n, o); }));
  g.put("MORIVANT.ARC", index_pack([&](Bytes* o) { return tools::classic_pack_signed(a, o); }));
  g.put("MORIVHAN.ARC", index_pack([&](Bytes* o) { return tools::classic_pack_signed(h, o); }));
  // The length of 20 tells this N.TXT from the 1-byte one in AAA.DAT in the member list.
  const ClassicPackFile sub[] = {{"N.TXT", Bytes(20, 'n')}};
  g.put("sub/xHaNx.arc", index_pack([&](Bytes* o) { return tools::classic_pack_signed(sub, o); }));
  const ClassicDataSet ds = g.scan();
  EXPECT_EQ(container_lines(ds),
            (Lines{"1 AAA.DAT", "8 MORIVANT.ARC", "8 MORIVHAN.ARC", "8 sub/xHaNx.arc"}));
  // Containers keep their order, but the members of the two archives with HAN in their names, in
  // either case, go to the front as a block. The later archive is inserted before the earlier one,
  // hence container 3, then 2, then 0 and 1; inside a block the archive's own order stays.
  EXPECT_EQ(member_lines(ds),
            (Lines{"N.TXT 3 56 20 0 0", "H1.TXT 2 76 2 0 0", "H2.MES 2 78 2 0 1",
                   "N.TXT 0 108 1 0 0", "A1.TXT 1 76 2 0 0", "A2.MES 1 78 2 0 1"}));
}

TEST(ClassicSignedArchive, EntriesPastTheEndAndBadNames) {
  const ClassicPackFile files[] = {{"A.TXT", text_bytes("aaaa")},
                                   {"PAST.TXT", text_bytes("pppp")},
                                   {"WRAP.TXT", text_bytes("wwww")},
                                   {"B.TXT", text_bytes("bbbb")},
                                   {"C.TXT", text_bytes("cccc")}};
  Bytes f = index_pack([&](Bytes* o) { return tools::classic_pack_signed(files, o); });
  // The file is 16 + 6 * 20 + 5 * 4 = 156 bytes long, so an end at 130 + 100 = 230 passes it. This
  // entry and the next are skipped, while B.TXT behind them is still listed.
  signed_entry(f, 1, 130, 100);
  signed_entry(f, 2, 0xFFFFFFF0u, 0x20);  // 0x10 in 32 bits
  // A blank in C.TXT's name ends the index.
  f[16 + 20 * 4 + 1] = static_cast<uint8_t>(index_rotl(' ', 7));
  EXPECT_EQ(index_scan("X.ARC", f), (Lines{"8 X.ARC", "A.TXT 0 136 4 0 0", "B.TXT 0 148 4 0 0"}));
}

TEST(ClassicSeededIndex, CompressionByMode) {
  const ClassicPackFile files[] = {{"start.mes", text_bytes("s")}, {"OTHER.TXT", text_bytes("o")}};
  const Bytes mode1 =
      index_pack([&](Bytes* o) { return tools::classic_pack_seeded(files, 1, 0x37, o); });
  // A 4-byte header, two 20-byte entries and two data bytes make 46, too short to be recognised;
  // padding to 64 changes nothing else.
  EXPECT_EQ(index_scan("DATA.DAT", Bytes(mode1)), Lines{}) << "below 64 bytes";
  Bytes padded1 = mode1;
  padded1.resize(64, 0);
  // In mode 1 only the .MES member is listed as compressed, in mode 2 both are. The scan is not
  // told the seed, so it has to work it out from the file.
  EXPECT_EQ(index_scan("DATA.DAT", padded1),
            (Lines{"6 DATA.DAT", "START.MES 0 44 1 0 1", "OTHER.TXT 0 45 1 0 0"}));
  Bytes padded2 =
      index_pack([&](Bytes* o) { return tools::classic_pack_seeded(files, 2, 0xF0, o); });
  padded2.resize(64, 0);
  EXPECT_EQ(index_scan("DATA.DAT", padded2),
            (Lines{"6 DATA.DAT", "START.MES 0 44 1 0 2", "OTHER.TXT 0 45 1 0 2"}));
}

TEST(ClassicSeededIndex, CountAbove2048IsTestedAtOnce) {
  std::vector<ClassicPackFile> files;
  for (int i = 0; i < 2049; ++i) files.push_back({"F" + std::to_string(i) + ".TXT", {}});
  files[0].data = text_bytes("first");
  const Bytes f = index_pack([&](Bytes* o) { return tools::classic_pack_seeded(files, 2, 1, o); });
  ClassicGameFolder g;
  g.put("DATA.DAT", f);
  const ClassicDataSet ds = g.scan();
  EXPECT_EQ(container_lines(ds), (Lines{"6 DATA.DAT"}));
  // Stops the test before the lookups at 0 and 2048 could run out of range.
  ASSERT_EQ(ds.members.size(), 2049u);
  EXPECT_EQ(member_lines(ds)[0], "F0.TXT 0 40984 5 0 2");
  // The index ends at 4 + 2049 * 20 = 40984 and the first member takes 5 bytes, so the empty ones
  // lie at 40989, the file size itself. A zero-length member there is still listed.
  EXPECT_EQ(member_lines(ds)[2048], "F2048.TXT 0 40989 0 0 2");
}

TEST(ClassicSeededIndex, FirstEntryMustStartTheData) {
  const ClassicPackFile files[] = {{"A.TXT", Bytes(60, 'a')}};
  Bytes f = index_pack([&](Bytes* o) { return tools::classic_pack_seeded(files, 1, 0, o); });
  // Shows that the file is recognised before the edit. The edit stores 15 rotated to 0x1E, which
  // the reader turns back into 1, an offset that does not lead to the start of the data.
  ASSERT_EQ(index_scan("DATA.DAT", f)[0], "6 DATA.DAT");
  // Offset byte 14 of the entry: stored rotated left by one after the XOR
  // with seed + 14.
  f[4 + 14] = index_rotl(static_cast<uint8_t>(1 ^ 14), 1);
  const Lines lines = index_scan("DATA.DAT", f);
  EXPECT_TRUE(lines.empty() || lines[0] != "6 DATA.DAT");
}

TEST(ClassicPositionIndex, EntriesAndWraps) {
  const ClassicPackFile files[] = {
      {"A.TXT", Bytes(30, 'a')}, {"WRAP.TXT", text_bytes("w")}, {"B.TXT", Bytes(30, 'b')}};
  Bytes f = index_pack([&](Bytes* o) { return tools::classic_pack_position(files, o); });
  // 62 + 0xFFFFFFF0 + 0x20 is 78 in 32 bits.
  Bytes plain(20, 0);
  std::memcpy(plain.data(), "WRAP.TXT", 8);
  put32(plain, 14, 0xFFFFFFF0u);
  put16(plain, 18, 0x20);
  // The XOR value counts through the whole index, not from each entry's start: the second entry
  // begins with 20, so 'W' 0x57 is stored as 0x43.
  for (size_t k = 0; k < 20; ++k) f[2 + 20 + k] = static_cast<uint8_t>(plain[k] ^ (20 + k));
  EXPECT_EQ(index_scan("DATA.DAT", f),
            (Lines{"2 DATA.DAT", "A.TXT 0 62 30 0 0", "B.TXT 0 93 30 0 0"}));
}

// A 16-byte header stands before each member's data, and the next header follows that data
// directly. A.MES fills 16 to 55, so the next header is at 56 and EMPTY.TXT at 72; having no
// bytes, it is followed at once by the header of B.TXT, whose data starts at 88.
TEST(ClassicChainedHeaders, ZeroLengthMemberAndTheChainsEnd) {
  const ClassicPackFile files[] = {
      {"A.MES", Bytes(40, 'a')}, {"EMPTY.TXT", {}}, {"B.TXT", Bytes(10, 'b')}};
  const Bytes f = index_pack([&](Bytes* o) { return tools::classic_pack_chained(files, o); });
  EXPECT_EQ(index_scan("DATA.DAT", f), (Lines{"7 DATA.DAT", "A.MES 0 16 40 0 1",
                                              "EMPTY.TXT 0 72 0 0 0", "B.TXT 0 88 10 0 0"}));
  // Cut short, the last member passes the end and ends the chain.
  const Bytes cut(f.begin(), f.end() - 1);
  // B.TXT would end at 98 but the file now has 97 bytes. The members before it stay listed.
  EXPECT_EQ(index_scan("DATA.DAT", cut),
            (Lines{"7 DATA.DAT", "A.MES 0 16 40 0 1", "EMPTY.TXT 0 72 0 0 0"}));
  // The first header must name a member that has bytes.
  const ClassicPackFile empty_first[] = {{"A.MES", {}}, {"B.TXT", Bytes(80, 'b')}};
  Bytes out;
  EXPECT_NE(tools::classic_pack_chained(empty_first, &out), "");
}

TEST(ClassicScrambledIndexes, KeysOfWriterAndProbeAgree) {
  const ClassicPackFile files[] = {{"ONE.MES", Bytes(40, '1')}, {"TWO.TXT", Bytes(40, '2')}};
  for (const uint8_t key : {uint8_t{0}, uint8_t{0x5A}, uint8_t{0xFF}}) {
    ClassicKeys keys;
    // The three layouts take their keys from separate fields; setting them together lets one scan
    // setting serve all three files.
    keys.signed_arc = keys.position = keys.chain = key;
    const Bytes arc =
        index_pack([&](Bytes* o) { return tools::classic_pack_signed(files, o, key); });
    EXPECT_EQ(index_scan("X.ARC", arc, keys),
              (Lines{"8 X.ARC", "ONE.MES 0 76 40 0 1", "TWO.TXT 0 116 40 0 0"}))
        << int{key};
    const Bytes pos =
        index_pack([&](Bytes* o) { return tools::classic_pack_position(files, o, key); });
    // The offsets must not depend on the key. Here ONE.MES is listed with compression 0, whereas
    // the signed and chained layouts give a .MES member 1.
    EXPECT_EQ(index_scan("X.DAT", pos, keys),
              (Lines{"2 X.DAT", "ONE.MES 0 42 40 0 0", "TWO.TXT 0 82 40 0 0"}))
        << int{key};
    const Bytes chain =
        index_pack([&](Bytes* o) { return tools::classic_pack_chained(files, o, key); });
    EXPECT_EQ(index_scan("X.DAT", chain, keys),
              (Lines{"7 X.DAT", "ONE.MES 0 16 40 0 1", "TWO.TXT 0 72 40 0 0"}))
        << int{key};
  }
}

}  // namespace
}  // namespace kz3::testing
