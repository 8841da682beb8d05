// The classic data set as the runtime loads and reads it: the hashed system
// archive from one file or a group of disks, the volume sets and their files,
// the lookup by DOS name, each container's read, the archive's hash and LZ77,
// the start script a batch file names; and reads that never reach past a
// container, through a link or into more memory than the container holds.
#include <fcntl.h>
#include <unistd.h>

#include <array>

#include "runtime_support.h"

namespace kz3::testing {
namespace {

// Since 7 is odd, 7 * i + 3 modulo 256 gives each byte value exactly once, so the table is a
// permutation. It begins 3, 10, 17. The hash values in ArchiveHashAndLookup are worked out for
// this table and change with it.
std::array<uint8_t, 256> seven_table() {
  std::array<uint8_t, 256> t;
  for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint8_t>((7 * i + 3) % 256);
  return t;
}

// A hashed archive of 16 entries, the first named `first` with `data`.
Bytes hashed_archive(const std::string& first, const Bytes& data, bool packed = false) {
  // The entry under test has index 0 and the fillers F1.BIN to F15.BIN take 1 to 15, which is why
  // ArchiveEntries uses 16 as the first index out of range.
  std::vector<tools::ClassicArchiveFile> files = {{first, data, packed}};
  for (int i = 1; i < 16; ++i) files.push_back({"F" + std::to_string(i) + ".BIN", {'x'}, false});
  Bytes out;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
  // return the bytes.
  EXPECT_EQ(tools::classic_pack_hashed_archive(seven_table(), files, &out), "");
  out.resize(std::max<size_t>(out.size(), 512), 0);  // a smaller file is no candidate
  return out;
}

TEST(ClassicDataSet, EmptyFolderLoadsWithNothing) {
  ClassicGameFolder g;
  LoadedData d(g.root);
  ASSERT_EQ(d.error, Error::None);
  EXPECT_EQ(d.ds->host_files.size(), 0u);
  EXPECT_EQ(d.ds->members.size(), 0u);
  EXPECT_EQ(d.ds->archive_present, 0);
  EXPECT_EQ(d.ds->volume_sets.size(), 0u);
  Error e = Error::None;
  d.read("START.MES", &e);
  EXPECT_EQ(e, Error::FileNotFound);
  EXPECT_EQ(classic_machine_load({}, "relative/path").error, Error::InvalidPath);
}

TEST(ClassicDataSet, SingleArchiveWinsOverTheDisks) {
  ClassicGameFolder g;
  g.put("QELSYS.DAT", hashed_archive("SYS.MES", text_bytes("system")));
  Bytes disk = hashed_archive("DISK.MES", text_bytes("disk"));
  disk.resize(4096, 0);
  g.put("DISK1.DAT", disk);
  LoadedData d(g.root);
  ASSERT_EQ(d.error, Error::None);
  ASSERT_EQ(d.ds->archive_present, 1);
  ASSERT_EQ(d.ds->archive.paths.size(), 1u);
  EXPECT_EQ(d.ds->archive.paths[0].text(), "QELSYS.DAT");
  EXPECT_EQ(d.read("sys.mes"), "system");
  EXPECT_FALSE(classic_probe_file(*d.ds, "DISK.MES"));
}

// A table whose first word is 17: an archive at the start of DISK1.DAT
// whose first word names no boot data.
std::array<uint8_t, 256> table17() {
  // Both loops only swap, so the table stays a permutation. In seven_table 17 stands at index 2
  // and 0 at index 219. Afterwards t[0] is 17 and t[1] is 0, which read as a little-endian word is
  // 17, and the displaced 3 and 10 sit at 2 and 219.
  std::array<uint8_t, 256> t = seven_table();
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == 17) std::swap(t[i], t[0]);
  }
  // Starts at 1 so that the 17 just placed at index 0 stays where it is.
  for (size_t i = 1; i < t.size(); ++i) {
    if (t[i] == 0) std::swap(t[i], t[1]);
  }
  return t;
}

// Each row builds a DISK1.DAT with the archive at `base` and checks where the loader looks for it.
// With the words 2, 0, 0, 1000, 100 the last pair adds up to 1,100, and the archive is found
// there. With 1000 and 10 the sum 1,010 is under 1,024, so the loader looks at 0, where the words
// stand instead of the archive, and finds none.
TEST(ClassicDataSet, DiskGroups) {
  std::vector<tools::ClassicArchiveFile> files = {{"A.MES", text_bytes("the archive"), false}};
  for (int i = 1; i < 16; ++i) files.push_back({"F" + std::to_string(i) + ".BIN", {'x'}, false});
  Bytes archive;
  ASSERT_EQ(tools::classic_pack_hashed_archive(table17(), files, &archive), "");
  ASSERT_EQ(load_le16(archive.data()), 17);
  struct Case {
    const char* what;
    size_t size;             // DISK1.DAT
    std::vector<uint16_t> words;  // its first words, the archive after them at `base`
    uint64_t base;
    bool disk2, disk3;
    bool want;
    size_t segments;
  };
  const Case cases[] = {
      {"4,095 bytes", 4095, {}, 0, false, false, false, 0},
      {"first word 17: at 0", 4096, {}, 0, false, false, true, 1},
      {"two pairs: at 1,100", 4096, {2, 0, 0, 1000, 100}, 1100, true, false, true, 2},
      {"a sum below 1,024: at 0", 4096, {2, 0, 0, 1000, 10}, 1010, false, false, false, 0},
      {"DISK3 without DISK2", 4096, {}, 0, false, true, true, 1},
      {"three disks", 4096, {}, 0, true, true, true, 3},
  };
  for (const Case& c : cases) {
    ClassicGameFolder g;
    // A row with words needs a `base` of at least two bytes per word, or store_le16 would write
    // past the buffer. Rows with base 0 have no words.
    Bytes disk(c.base, 0);
    for (size_t i = 0; i < c.words.size(); ++i) store_le16(disk.data() + 2 * i, c.words[i]);
    disk.insert(disk.end(), archive.begin(), archive.end());
    disk.resize(c.size, 0);
    g.put("DISK1.DAT", disk);
    // The later disks are far smaller than 4,096 bytes and still count as segments, so the size
    // limit tested on DISK1.DAT does not apply to them.
    if (c.disk2) g.put("DISK2.DAT", Bytes(20, 2));
    if (c.disk3) g.put("DISK3.DAT", Bytes(30, 3));
    LoadedData d(g.root);
    ASSERT_EQ(d.error, Error::None) << c.what;
    ASSERT_EQ(d.ds->archive_present, c.want ? 1 : 0) << c.what;
    // Without an archive there are no bases, lengths or paths to index, so the row ends here.
    if (!c.want) continue;
    EXPECT_EQ(d.ds->archive.bases[0], c.base) << c.what;
    EXPECT_EQ(d.ds->archive.lengths[0], c.size - c.base) << c.what;
    ASSERT_EQ(d.ds->archive.paths.size(), c.segments) << c.what;
    // Segments join without a gap: the second starts where the first one's usable bytes end, for
    // the row at 1,100 at 4,096 - 1,100 = 2,996.
    if (c.segments > 1) EXPECT_EQ(d.ds->archive.starts[1], c.size - c.base) << c.what;
    EXPECT_EQ(d.read("A.MES"), "the archive") << c.what;
  }
}

// Volume sets: consecutive numbers from .000, a chain of files each behind
// its 20-byte header, a file's own index listed when it has one.
TEST(ClassicDataSet, VolumeSets) {
  ClassicGameFolder g;
  // PACK.BIN is the byte P followed by an LZSS stream, while ONE.BIN is that byte alone. The pair
  // shows that the marker counts only when something follows it.
  Bytes p = {'P'};
  const Bytes packed = tools::classic_lzss2k_pack(text_bytes("packed behind its marker"));
  p.insert(p.end(), packed.begin(), packed.end());
  const tools::ClassicPackFile pos_files[] = {{"IN.TXT", text_bytes("inside the index")}};
  Bytes pos;
  ASSERT_EQ(tools::classic_pack_position(pos_files, &pos), "");
  const tools::ClassicPackFile md_files[] = {{"MD.TXT", text_bytes("inside mdata")}};
  Bytes md;
  ASSERT_EQ(tools::classic_pack_mdata(md_files, tools::ClassicMdataOptions{}, &md), "");
  const tools::ClassicPackFile files[] = {{"PLAIN.MES", text_bytes("plain file bytes")},
                                          {"PACK.BIN", p},
                                          {"ONE.BIN", {'P'}},
                                          {"POS.DAT", pos},
                                          {"MD.DAT", md}};
  // The first cut falls inside PLAIN.MES: its 16 bytes follow a 20-byte header and so end at 36,
  // past the cut at 30. Ten of them lie in the first volume and six in the second, and the read
  // has to join them.
  const size_t cuts[] = {30, 100};
  std::vector<Bytes> volumes;
  ASSERT_EQ(tools::classic_pack_volumes(files, cuts, &volumes), "");
  ASSERT_EQ(volumes.size(), 3u);
  g.put("GAME.000", volumes[0]);
  g.put("GAME.001", volumes[1]);
  g.put("GAME.003", volumes[2]);  // .002 missing: the set ends at .001
  // Number 100 has no .000 start of its own, so it opens no set and the count below stays at two.
  g.put("GAME.100", volumes[2]);
  g.put("sub/STORY.000", volumes[0]);
  // The numbers are matched across different letter case, STORY.000 with story.001, and the stored
  // path keeps the spelling on disk. This is the one set that holds all three volumes.
  g.put("sub/story.001", volumes[1]);
  g.put("sub/story.002", volumes[2]);
  LoadedData d(g.root);
  ASSERT_EQ(d.error, Error::None);
  ASSERT_EQ(d.ds->volume_sets.size(), 2u);
  const ClassicVolumeSet& game = d.ds->volume_sets[0];
  EXPECT_EQ(game.segments.paths.size(), 2u);
  const ClassicVolumeSet& story = d.ds->volume_sets[1];
  ASSERT_EQ(story.segments.paths.size(), 3u);
  EXPECT_EQ(story.segments.paths[2].text(), "sub/story.002");
  std::vector<std::string> names;
  for (const ClassicVolumeMember& m : story.members)
    names.push_back(std::string(m.name.text()) + " " +
                    std::to_string(static_cast<unsigned>(m.compression)));
  // POS.DAT and MD.DAT are missing from the list because the files inside them take their place.
  // The number after each name is its compression: 2 for PACK.BIN, 0 for the lone P of ONE.BIN,
  // which is then read back unchanged.
  EXPECT_EQ(names, (std::vector<std::string>{"PLAIN.MES 0", "PACK.BIN 2", "ONE.BIN 0",
                                             "IN.TXT 0", "MD.TXT 0"}));
  EXPECT_EQ(d.read("PLAIN.MES"), "plain file bytes");  // across GAME.000 and GAME.001
  EXPECT_EQ(d.read("PACK.BIN"), "packed behind its marker");
  EXPECT_EQ(d.read("ONE.BIN"), "P");
  EXPECT_EQ(d.read("IN.TXT"), "inside the index");
  EXPECT_EQ(d.read("MD.TXT"), "inside mdata");
}

// START.MES exists both as a loose file and as a member of PACK.DAT with different text, so the
// bytes returned tell which source answered. Drive, folders with either slash, surrounding blanks,
// line ends and letter case must not affect the lookup.
TEST(ClassicFiles, NamesAreNormalisedAndLooseFilesComeFirst) {
  ClassicGameFolder g;
  g.put("START.MES", text_bytes("loose"));
  const tools::ClassicPackFile files[] = {{"START.MES", text_bytes("member")},
                                          {"OTHER.MES", text_bytes("other")}};
  Bytes counted;
  ASSERT_EQ(tools::classic_pack_counted(files, &counted), "");
  counted.resize(64, 0);
  g.put("PACK.DAT", counted);
  LoadedData d(g.root);
  ASSERT_EQ(d.error, Error::None);
  for (const char* name : {"A:\\GAME\\start.mes", " A:\\GAME\\START.MES\r\n", "start.mes",
                           "C:/x/y/Start.Mes\t"})
    EXPECT_EQ(d.read(name), "loose") << name;
  EXPECT_EQ(d.read("b:other.mes"), "other");
  char out[kClassicDosNameMax];
  const std::string long_name(300, 'a');
  // The return value is the length, and the name may fill all 256 bytes, so callers use the length
  // instead of looking for a terminator.
  EXPECT_EQ(classic_dos_name(long_name, out, true), 256u);  // cut, not refused
  EXPECT_EQ(out[255], 'A');
  EXPECT_EQ(std::string(out, classic_dos_name("x:", out, true)), "");
}

// The hash depends on letter case: the two spellings of one name give 0x1696 and 0x9616. A lookup
// therefore tries both forms, whatever the caller typed, and returns the index of the matching
// slot.
TEST(ClassicFiles, ArchiveHashAndLookup) {
  const std::array<uint8_t, 256> t = seven_table();
  EXPECT_EQ(classic_archive_hash(t, "start.mes"), 0x1696);
  EXPECT_EQ(classic_archive_hash(t, "START.MES"), 0x9616);
  EXPECT_EQ(classic_archive_hash(t, "a"), 0x2AAA);
  EXPECT_EQ(classic_archive_hash(t, ""), 0);
  ClassicHashedArchive ar;
  ar.hash_table = t;
  EXPECT_FALSE(classic_archive_find(ar, "start.mes"));  // an empty table finds nothing
  ar.name_hashes = OwnedArray<uint16_t>::make({}, 5).value;
  ar.name_hashes[3] = 0x9616;
  EXPECT_EQ(classic_archive_find(ar, "start.mes"), 3u);  // by the upper form's hash
  EXPECT_EQ(classic_archive_find(ar, "A:\\DIR\\Start.Mes "), 3u);
  ar.name_hashes[1] = 0x1696;
  EXPECT_EQ(classic_archive_find(ar, "START.MES"), 1u);  // the lower form first
}

// Flag bits are taken from the lowest up, 0 for a literal and 1 for a match. In 02 41 01 00 the
// first bit copies 41, the second reads 01 00 as distance 1 and length 0 + 3, giving four bytes.
// With F0 as the second byte the length comes from the next byte as it stands, so 05 gives 1 + 5 =
// 6 bytes.
TEST(ClassicFiles, ArchiveLz77) {
  struct Case {
    const char* what;
    Bytes in;
    Bytes want;
  };
  const Case cases[] = {
      {"a match of 3", {0x02, 0x41, 0x01, 0x00}, {0x41, 0x41, 0x41, 0x41}},
      {"a long match", {0x02, 0x41, 0x01, 0xF0, 0x05}, Bytes(6, 0x41)},
      {"a long match of 0", {0x02, 0x41, 0x01, 0xF0, 0x00}, {0x41}},
      {"distance 0", {0x01, 0x00, 0x00}, {0, 0, 0}},
      {"before the start", {0x03, 0x05, 0x00, 0x41}, {0, 0, 0}},
      {"ends in a header", {0x02, 0x41, 0x01}, {0x41}},
      {"ends in a group", {0x00, 0x41}, {0x41}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    // Input that breaks off is not an error: what was decoded so far is returned. In 03 05 00 41
    // the first match reaches before the start and yields three zeros, and the second has one
    // header byte of two, so decoding stops there.
    Result<OwnedBytes> r = classic_archive_lz77({}, c.in);
    ASSERT_TRUE(r.ok()) << c.what;
    EXPECT_EQ(Bytes(r.value.bytes().begin(), r.value.bytes().end()), c.want) << c.what;
  }
}

TEST(ClassicFiles, ArchiveEntries) {
  ClassicGameFolder g;
  const Bytes text = text_bytes("abcabcabcabcabc packed and unpacked");
  g.put("QELSYS.DAT", hashed_archive("P.MES", text, true));
  LoadedData d(g.root);
  ASSERT_EQ(d.ds->archive_present, 1);
  EXPECT_EQ(d.read("P.MES"), std::string(text.begin(), text.end()));
  const ClassicFolder folder{d.ds->folder_fd, d.ds->files};
  // An index past the entry table is the archive's fault: an error, no stop.
  EXPECT_EQ(classic_archive_read_entry(folder, d.ds->archive, {}, 16).error,
            Error::InvalidArchive);
  // The largest index guards against arithmetic that wraps: times the six bytes of an entry it no
  // longer fits in 32 bits.
  EXPECT_EQ(classic_archive_read_entry(folder, d.ds->archive, {}, 0xFFFFFFFFu).error,
            Error::InvalidArchive);
  // An entry whose data lies past the archive.
  uint8_t* e = d.ds->archive.entries.data() + 6 * 2;
  // Entries take six bytes, so 6 * 2 is the third one. Only the loaded table is changed, not the
  // file, so the bound has to be checked at the read and not just at loading.
  e[2] = 0x40;
  EXPECT_EQ(classic_archive_read_entry(folder, d.ds->archive, {}, 2).error,
            Error::InvalidArchive);
}

// Blocks hold 8,192 bytes and block 80 is the directory. BLK.TXT starts at 8,000 in block 79,
// which leaves room for 192 bytes, the letters a. The other 208, the letters b, continue in block
// 81.
TEST(ClassicFiles, BlockImagePassesOverTheDirectory) {
  ClassicGameFolder g;
  Bytes text(400);
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>(i < 192 ? 'a' : 'b');
  const tools::ClassicBlockFile files[] = {{"BLK.TXT", 79, 8000, text, 0}};
  Bytes image;
  ASSERT_EQ(tools::classic_pack_block_image(82, true, files, &image), "");
  g.put("DISK2", image);
  // A member said to start in the directory block starts at block 81.
  const tools::ClassicBlockFile in_directory[] = {{"DIR.TXT", 80, 16, text_bytes("after"), 0}};
  Bytes other;
  ASSERT_EQ(tools::classic_pack_block_image(82, true, in_directory, &other), "");
  // The offset 16 given for block 80 is not carried over: the data begins at the first byte of
  // block 81.
  ASSERT_EQ(other[81 * 8192], 'a');
  g.put("DISK3", other);
  LoadedData d(g.root);
  EXPECT_EQ(d.read("BLK.TXT"), std::string(text.begin(), text.end()));
  EXPECT_EQ(d.read("DIR.TXT"), "after");
  // The image on disk: 192 bytes at the end of block 79, the rest at 81.
  EXPECT_EQ(image[79 * 8192 + 8000], 'a');
  EXPECT_EQ(image[81 * 8192], 'b');
  // A member whose blocks the image does not hold: refused before its
  // bytes are allocated.
  for (ClassicMember& m : d.ds->members) m.size = 0xFFFFFF00u;
  TestHeap heap;
  EXPECT_EQ(classic_read_file(*d.ds, heap.allocator(), "BLK.TXT").error, Error::InvalidArchive);
  // Small allocations are allowed here, but none near the almost 4 GB the member claims.
  for (size_t s : heap.sizes) EXPECT_LT(s, 1u << 20);
}

TEST(ClassicFiles, MemberRangesAreCheckedFirst) {
  ClassicGameFolder g;
  const tools::ClassicPackFile files[] = {{"C1.TXT", text_bytes("count 1")}};
  Bytes counted;
  ASSERT_EQ(tools::classic_pack_counted(files, &counted), "");
  counted.resize(64, 0);  // a smaller file is never probed
  g.put("COUNT.DAT", counted);
  LoadedData d(g.root);
  ASSERT_EQ(d.ds->members.size(), 1u);
  ClassicMember& m = d.ds->members[0];
  // 0xFFFFFFF0 + 0x20 is 0x100000010. Kept in 32 bits it would be 0x10, which lies inside the
  // 64-byte file and would pass, so the range has to be checked in a wider type.
  m.location = 0xFFFFFFF0u;
  m.size = 0x20;  // the sum passes 32 bits
  TestHeap heap;
  EXPECT_EQ(classic_read_file(*d.ds, heap.allocator(), "C1.TXT").error, Error::InvalidArchive);
  EXPECT_EQ(heap.calls, 0);
  m.location = 2;
  // The same wrap from the size: 2 + 0xFFFFFFFF would come out as 1.
  m.size = 0xFFFFFFFFu;
  EXPECT_EQ(classic_read_file(*d.ds, heap.allocator(), "C1.TXT").error, Error::InvalidArchive);
  EXPECT_EQ(heap.calls, 0);
  // A marker member without stored bytes.
  m.size = 0;
  // Size 0 leaves not even the marker byte to skip, so the read must fail before it takes one off
  // the length.
  m.compression = ClassicCompression::Marker;
  EXPECT_EQ(classic_read_file(*d.ds, {}, "C1.TXT").error, Error::InvalidArchive);
}

TEST(ClassicFiles, ShortFatChainPadsZeros) {
  ClassicGameFolder g;
  Bytes data(3000, 'f');
  const tools::ClassicFatFile files[] = {{"LONG.BIN", data}};
  Bytes image;
  ASSERT_EQ(tools::classic_pack_fat12(files, &image), "");
  // Cut the chain after its first cluster (1,024 bytes).
  const ClassicFatGeometry geo = classic_fat_geometry(ClassicFatLayout{});
  // In FAT12 the first data cluster is number 2, and 0xFFF ends a chain. The 3,000 bytes need
  // three clusters, so the directory still gives the full size while the chain now supplies 1,024
  // bytes; the other 1,976 are read as zeros.
  tools::classic_fat12_set({image.data() + geo.fat_offset, geo.fat_length}, 2, 0xFFF);
  g.put("FD.HDM", image);
  LoadedData d(g.root);
  const std::string got = d.read("LONG.BIN");
  ASSERT_EQ(got.size(), 3000u);
  EXPECT_EQ(got.substr(0, 1024), std::string(1024, 'f'));
  EXPECT_EQ(got.substr(1024), std::string(3000 - 1024, '\0'));
}

TEST(ClassicFiles, LooseReads) {
  ClassicGameFolder g;
  g.put("MAIN.MES", text_bytes("main"));
  g.put("MAIN.HMS", text_bytes("hangul"));
  g.put("BIG.MES", {});
  // truncate makes a sparse file of the wanted size without writing its data. 8,388,608 bytes is
  // the largest loose file accepted, and this one is a single byte longer.
  ASSERT_EQ(truncate((g.root + "/BIG.MES").c_str(), 8388609), 0);
  g.put("EIGHT.MES", {});
  ASSERT_EQ(truncate((g.root + "/EIGHT.MES").c_str(), 8388608), 0);
  g.put("SWAP.MES", text_bytes("in the game"));
  g.put("../outside/SECRET", text_bytes("outside"));
  LoadedData d(g.root);
  Error e = Error::None;
  d.read("BIG.MES", &e);
  EXPECT_EQ(e, Error::StreamTooLong);
  EXPECT_EQ(d.read("EIGHT.MES", &e).size(), 8388608u);
  EXPECT_EQ(d.read("MAIN.MES"), "main");
  // With the flag set, a request for a .MES name is answered from the .HMS file beside it, also
  // when the name comes with a drive.
  d.ds->hangul = 1;
  EXPECT_EQ(d.read("MAIN.MES"), "hangul");
  EXPECT_EQ(d.read("x:\\main.mes"), "hangul");
  g.put("SOLO.MES", text_bytes("solo"));  // no SOLO.HMS: the name itself
  // The file list is the one made at loading, so a file added later is not found although it is on
  // disk.
  EXPECT_EQ(classic_read_file(*d.ds, {}, "SOLO.MES").error, Error::FileNotFound);  // not scanned
  // A file replaced by a link after the scan is not followed.
  ASSERT_EQ(unlink((g.root + "/SWAP.MES").c_str()), 0);
  ASSERT_EQ(symlink((g.outside + "/SECRET").c_str(), (g.root + "/SWAP.MES").c_str()), 0);
  d.read("SWAP.MES", &e);
  EXPECT_NE(e, Error::None);
}

// The finder takes the first name with a script extension that the game folder holds and returns
// it in upper case without drive or folder. NONE.MES is therefore passed over for GO.MES, and a
// bare .M has no name before its extension.
TEST(ClassicFiles, StartScriptOfABatchFile) {
  struct Case {
    const char* what;
    std::string batch;
    std::string want;
  };
  const Case cases[] = {
      {"a quoted name", "@echo off\r\nCALL \"GO.MES\"\r\n", "GO.MES"},
      {"a drive and folder", "RUN a:\\game\\go.mes", "GO.MES"},
      {"an apostrophe", "x='START.M'", "START.M"},
      {"a name not in the game", "CALL NONE.MES GO.MES", "GO.MES"},
      {"past byte 4,096", std::string(4096, ' ') + "CALL \"GO.MES\"", ""},
      {"too short", "CALL .M", ""},
      {"another extension", "CALL GO.EXE", ""},
  };
  for (const Case& c : cases) {
    ClassicGameFolder g;
    g.put("GO.MES", {1});
    g.put("START.M", {1});
    g.put("RUN.BAT", text_bytes(c.batch));
    LoadedData d(g.root);
    char out[kClassicStartNameMax] = {};
    // The result is a length, and 0 stands for no script found, as it does below for a batch file
    // that does not exist.
    const size_t n = classic_find_start_script(*d.ds, "run.bat", out);
    EXPECT_EQ(std::string(out, n), c.want) << c.what;
  }
  ClassicGameFolder g;
  LoadedData d(g.root);
  char out[kClassicStartNameMax] = {};
  EXPECT_EQ(classic_find_start_script(*d.ds, "NONE.BAT", out), 0u);
}

}  // namespace
}  // namespace kz3::testing
