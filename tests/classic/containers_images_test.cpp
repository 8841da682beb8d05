// The disk images: the block format with and without its signature, FAT12
// images with their boot-sector defaults, directory walk, names, folders,
// cluster chains and the "mdataX" data files on them.
#include <cstring>

#include "containers_support.h"
#include "support/byte_builder.h"

namespace kz3::testing {
namespace {

using tools::ClassicBlockFile;
using tools::ClassicFatFile;

constexpr size_t kRootAt = 5120;  // the root directory in the default layout

Bytes image_of(std::vector<ClassicFatFile> files, const ClassicFatLayout& layout = {}) {
  Bytes out;
  EXPECT_EQ(tools::classic_pack_fat12(files, &out, layout), "");
  return out;
}

Bytes image_block(size_t blocks, bool sign, std::vector<ClassicBlockFile> files) {
  Bytes out;
  EXPECT_EQ(tools::classic_pack_block_image(blocks, sign, files, &out), "");
  return out;
}

std::vector<std::string> image_scan(const Bytes& image, const std::string& name = "FD.HDM") {
  ClassicGameFolder g;
  g.put(name, image);
  return member_lines(g.scan());
}

std::vector<std::string> image_containers(const Bytes& image, const std::string& name = "FD.HDM") {
  ClassicGameFolder g;
  g.put(name, image);
  return container_lines(g.scan());
}

TEST(ClassicFatImage, BootSectorFieldsAreTakenAllOrNone) {
  struct Case {
    const char* what;
    uint16_t bps;
    uint8_t spc;
    uint16_t reserved;
    uint8_t fats;
    uint16_t roots;
    uint16_t spf;
    bool taken;
  };
  const Case cases[] = {
      {"a 2HD layout", 512, 2, 1, 2, 224, 9, true},
      {"0 reserved sectors", 512, 1, 0, 2, 224, 9, false},
      {"9 sectors per cluster", 1024, 9, 1, 2, 192, 2, false},
      {"3 FATs", 1024, 1, 1, 3, 192, 2, false},
      {"15 root entries", 1024, 1, 1, 2, 15, 2, false},
      {"17 sectors per FAT", 1024, 1, 1, 1, 192, 17, false},
      {"2048 bytes per sector", 2048, 1, 1, 2, 192, 2, false},
  };
  for (const Case& c : cases) {
    Bytes boot(64, 0);
    put16(boot, 11, c.bps);
    boot[13] = c.spc;
    put16(boot, 14, c.reserved);
    boot[16] = c.fats;
    put16(boot, 17, c.roots);
    put16(boot, 22, c.spf);
    const ClassicFatLayout l = classic_fat_layout(boot);
    const ClassicFatLayout want =
        c.taken ? ClassicFatLayout{c.bps, c.spc, c.reserved, c.fats, c.roots, c.spf}
                : ClassicFatLayout{};
    EXPECT_EQ(l.bytes_per_sector, want.bytes_per_sector) << c.what;
    EXPECT_EQ(l.sectors_per_cluster, want.sectors_per_cluster) << c.what;
    EXPECT_EQ(l.reserved_sectors, want.reserved_sectors) << c.what;
    EXPECT_EQ(l.fat_count, want.fat_count) << c.what;
    EXPECT_EQ(l.root_entries, want.root_entries) << c.what;
    EXPECT_EQ(l.sectors_per_fat, want.sectors_per_fat) << c.what;
  }
  const ClassicFatGeometry g = classic_fat_geometry({});
  EXPECT_EQ(g.fat_offset, 1024u);
  EXPECT_EQ(g.fat_length, 2048u);
  EXPECT_EQ(g.root_offset, 5120u);
  EXPECT_EQ(g.data_start, 5120u + 192 * 32);
  EXPECT_EQ(g.cluster_size, 1024u);
  EXPECT_TRUE(g.fat_usable);
}

TEST(ClassicFatImage, MixedBootSectorIsReadWithTheDefaults) {
  // Written in the default layout, then the boot sector claims 512-byte
  // sectors with no reserved sector: the whole default layout still holds.
  Bytes img = image_of({{"MAIN.MES", Bytes(64, 'm')}});
  put16(img, 11, 512);
  put16(img, 14, 0);
  EXPECT_EQ(image_scan(img), (std::vector<std::string>{"MAIN.MES 0 2 64 0 0"}));
  // A whole other layout that is in range is taken as it is.
  const ClassicFatLayout other{512, 2, 1, 2, 224, 9};
  EXPECT_EQ(image_scan(image_of({{"A.TXT", Bytes(2000, 'a')}, {"B.TXT", Bytes(10, 'b')}}, other)),
            (std::vector<std::string>{"A.TXT 0 2 2000 0 0", "B.TXT 0 4 10 0 0"}));
}

TEST(ClassicFatImage, DirectoryEntriesAndNames) {
  Bytes img = image_of({{"DEL.TXT", Bytes(10, 'd')},
                        {"MAIN.MES", Bytes(10, 'm')},
                        {"readme", Bytes(10, 'r')},
                        {"EMPTY.TXT", Bytes(10, 'e')},
                        {"ZERO.TXT", Bytes(10, 'z')},
                        {"ONE.TXT", Bytes(10, 'o')},
                        {"VOL.LBL", Bytes(10, 'v')},
                        {"BLANK.TXT", Bytes(10, 'b')},
                        {"END.TXT", Bytes(10, 'x')},
                        {"AFTER.TXT", Bytes(10, 'y')}});
  img[kRootAt + 0 * 32] = 0xE5;                 // deleted, before live entries
  put32(img, kRootAt + 3 * 32 + 28, 0);         // length 0
  put16(img, kRootAt + 4 * 32 + 26, 0);         // first cluster 0
  put16(img, kRootAt + 5 * 32 + 26, 1);         // first cluster 1
  img[kRootAt + 6 * 32 + 11] = 0x08;            // a volume label
  std::memset(&img[kRootAt + 7 * 32], ' ', 8);  // an all-blank name
  img[kRootAt + 8 * 32] = 0;                    // the end: AFTER.TXT is not seen
  EXPECT_EQ(image_scan(img),
            (std::vector<std::string>{"MAIN.MES 0 3 10 0 0", "README 0 4 10 0 0"}));
}

TEST(ClassicFatImage, FoldersDownToFourLevels) {
  const Bytes img = image_of({{"A/B/C/D/FOUR.TXT", Bytes(10, '4')},
                              {"A/B/C/D/E/FIVE.TXT", Bytes(10, '5')},
                              {"A/TOP.TXT", Bytes(10, 't')}});
  // Clusters: A 2, B 3, C 4, D 5, FOUR.TXT 6, E 7, FIVE.TXT 8, TOP.TXT 9.
  EXPECT_EQ(image_scan(img),
            (std::vector<std::string>{"FOUR.TXT 0 6 10 0 0", "TOP.TXT 0 9 10 0 0"}));
}

// Folders whose entries all name one folder, itself among them: each
// folder is walked once, so the file in it is listed once (and the image
// loads at once) however many paths lead to it.
TEST(ClassicFatImage, FolderNamedByManyEntriesIsWalkedOnce) {
  for (const uint32_t n : {4u, 29u}) {
    SCOPED_TRACE(n);
    // Clusters: S 2, X.TXT 3; S's one cluster holds 32 entries: ".", "..",
    // X.TXT and n more.
    Bytes img = image_of({{"S/X.TXT", Bytes(10, 'x')}});
    constexpr size_t kFolderAt = 11264;  // cluster 2
    uint8_t folder[32];
    std::memcpy(folder, &img[kRootAt], 32);
    for (uint32_t i = 1; i <= n; ++i) {
      const std::string name = "D" + std::to_string(i);
      std::memset(folder, ' ', 11);
      std::memcpy(folder, name.data(), name.size());
      std::memcpy(&img[kFolderAt + 32 * (2 + i)], folder, 32);
      if (i < n) std::memcpy(&img[kRootAt + 32 * i], folder, 32);
    }
    EXPECT_EQ(image_scan(img), (std::vector<std::string>{"X.TXT 0 3 10 0 0"}));
  }
}

TEST(ClassicFatImage, NeedsItsSizeAndAPlausibleRoot) {
  Bytes img = image_of({{"MAIN.MES", Bytes(64, 'm')}});
  EXPECT_EQ(image_containers(img), (std::vector<std::string>{"5 FD.HDM"}));
  Bytes longer = img;
  longer.push_back(0);
  EXPECT_TRUE(image_containers(longer).empty());
  Bytes lower = img;
  lower[kRootAt] = 'm';  // still printable: plausible
  EXPECT_EQ(image_containers(lower), (std::vector<std::string>{"5 FD.HDM"}));
  Bytes label = img;
  label[kRootAt + 11] = 0x08;  // the only entry a volume label
  EXPECT_TRUE(image_containers(label).empty());
}

TEST(ClassicFatImage, MdataFileInAFolderListsItsMembers) {
  const tools::ClassicPackFile go[] = {{"GO.MES", {0x02, 0x00, 0x06, 0x47, 0x4F, 0x06, 0x16, 0x00}},
                                       {"NEXT.MES", text_bytes("next")}};
  Bytes data;
  ASSERT_EQ(tools::classic_pack_mdata(go, tools::ClassicMdataOptions{}, &data), "");
  const Bytes img = image_of({{"MAIN.MES", Bytes(64, 'm')}, {"SUB/DATA.DAT", data}});
  // L = 48: the index ends at 552; GO.MES lies 528 + 24 bytes in.
  EXPECT_EQ(image_scan(img),
            (std::vector<std::string>{"MAIN.MES 0 2 64 0 0", "DATA.DAT 0 4 564 0 0",
                                      "GO.MES 0 4 8 552 0", "NEXT.MES 0 4 4 560 0"}));
  // A long-form file of one member: GO.MES 528 bytes in.
  Bytes one;
  ASSERT_EQ(tools::classic_pack_mdata(std::span(go, 1), tools::ClassicMdataOptions{}, &one), "");
  EXPECT_EQ(image_scan(image_of({{"SUB/DATA.DAT", one}})),
            (std::vector<std::string>{"DATA.DAT 0 3 536 0 0", "GO.MES 0 3 8 528 0"}));
}

TEST(ClassicFatImage, MdataFileOnAnImageKnowsFiveNames) {
  // The stored first byte 'x' is no key's letter: the loose repair of
  // "1.C5" would make it A1.C5; on an image the name stays.
  Bytes plain(24, 0);
  std::memcpy(plain.data(), "x1.C5", 5);
  put32(plain, 20, 4);
  Bytes data(504, 0);
  std::memcpy(data.data(), "mdataX", 6);
  put32(data, 500, 24);
  uint8_t prev = 0;
  for (size_t n = 0; n < plain.size(); ++n)
    data.push_back(prev = static_cast<uint8_t>(plain[n] ^ (n ? prev : 0)));
  append(data, "DATA");
  ClassicGameFolder g;
  g.put("LOOSE.DAT", data);
  g.put("FD.HDM", image_of({{"DATA.DAT", data}}));
  EXPECT_EQ(
      member_lines(g.scan()),
      (std::vector<std::string>{"DATA.DAT 0 2 532 0 0", "X1.C5 0 2 4 528 0", "A1.C5 1 528 4 0 0"}));
}

TEST(ClassicFatChain, FollowsTheFatAndStops) {
  ClassicGameFolder g;
  // Clusters of 16 bytes from byte 0: cluster c holds the byte 'a' + c.
  Bytes data;
  for (int c = 2; c < 12; ++c) data.insert(data.end(), 16, static_cast<uint8_t>('a' + c));
  g.put("IMG", data);
  const int fd = open((g.root + "/IMG").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Bytes fat(32, 0);
  auto set = [&](uint32_t c, uint32_t v) { tools::classic_fat12_set(fat, c, v); };
  set(2, 5);
  set(5, 3);
  set(3, 0xFFF);
  set(4, 4);  // a loop
  set(6, 7);
  set(7, 0xFF8);  // an end-of-chain value
  auto read = [&](uint32_t first, uint32_t skip, size_t n) {
    Bytes out(n, 0);
    Result<size_t> got = classic_fat_read_chain(fd, fat, 0, 16, first, skip, out);
    EXPECT_TRUE(got.ok());
    out.resize(got.value);
    return std::string(out.begin(), out.end());
  };
  EXPECT_EQ(read(2, 0, 100), std::string(16, 'c') + std::string(16, 'f') + std::string(16, 'd'));
  EXPECT_EQ(read(2, 20, 10), std::string(10, 'f'));
  EXPECT_EQ(read(2, 0, 20), std::string(16, 'c') + std::string(4, 'f'));
  EXPECT_EQ(read(6, 0, 100), std::string(16, 'g') + std::string(16, 'h'));
  EXPECT_EQ(read(2, 0, 0), "");
  EXPECT_EQ(read(4088, 0, 16), "");
  EXPECT_EQ(read(1, 0, 16), "");
  // The loop on cluster 4 stops after 4,096 clusters: 4,095 are skipped,
  // the last is read, and no more.
  EXPECT_EQ(read(4, 4095 * 16, 64), std::string(16, 'e'));
  EXPECT_EQ(read(4, 0, 5000 * 16).size(), 4096u * 16);
  // A chain past the end of the file yields what is there.
  set(3, 11);
  set(11, 40);
  EXPECT_EQ(read(2, 0, 200).size(), 16u * 4);
  close(fd);
}

TEST(ClassicBlockImage, SignatureOrPlausibleDirectory) {
  const std::vector<ClassicBlockFile> files = {{"MAIN.MES", 81, 1000, Bytes(100, 'm'), 0},
                                               {"BLK.TXT", 79, 8000, Bytes(400, 'b'), 0}};
  // Signed, 82 blocks: BLK.TXT at 79 x 8,192 + 8,000.
  EXPECT_EQ(image_scan(image_block(82, true, files), "DISK2"),
            (std::vector<std::string>{"MAIN.MES 0 664552 100 0 0", "BLK.TXT 0 655168 400 0 0"}));
  // The same without the signature is no block image (only FAT12-sized
  // files are tested without it).
  EXPECT_TRUE(image_containers(image_block(82, false, files), "DISK2").empty());
  // Unsigned and 1,261,568 bytes: the plausible directory makes it a
  // block image, never a FAT12 one.
  EXPECT_EQ(image_containers(image_block(154, false, files), "DISK2"),
            (std::vector<std::string>{"4 DISK2"}));
  // A signature in a file below 663,552 bytes is not looked at.
  Bytes small = image_block(82, true, files);
  small.resize(663551);
  EXPECT_TRUE(image_containers(small, "DISK2").empty());
}

TEST(ClassicBlockImage, EmptyFirstNameNeedsTheSignature) {
  const Bytes signed_image = image_block(81, true, {});
  EXPECT_EQ(image_containers(signed_image, "DISK2"), (std::vector<std::string>{"4 DISK2"}));
  EXPECT_TRUE(image_scan(signed_image, "DISK2").empty());
  EXPECT_TRUE(image_containers(image_block(154, false, {}), "DISK2").empty());
}

TEST(ClassicBlockImage, PlausibilityTest) {
  const auto entries = [](size_t n) {
    std::vector<ClassicBlockFile> f;
    for (size_t i = 0; i < n; ++i)
      f.push_back({"F" + std::to_string(i) + ".TXT", 0, uint16_t(16 * i), Bytes(4, 'f'), 0});
    return f;
  };
  struct Case {
    const char* what;
    size_t files;
    void (*edit)(Bytes&);
    bool block;
  };
  constexpr size_t kDir = 80 * 8192;
  const Case cases[] = {
      {"one entry", 1, [](Bytes&) {}, false},
      {"two entries", 2, [](Bytes&) {}, true},
      {"eight entries", 8, [](Bytes&) {}, true},
      {"a ninth bad entry is not tested", 9, [](Bytes& b) { b[kDir + 8 * 24] = 0x01; }, true},
      {"a name with a blank", 2, [](Bytes& b) { b[kDir + 24 + 1] = ' '; }, false},
      {"bytes after the name", 2, [](Bytes& b) { b[kDir + 24 + 11] = 'X'; }, false},
      {"start block 154", 2, [](Bytes& b) { b[kDir + 24 + 13] = 154; }, false},
      {"offset 8,192", 2, [](Bytes& b) { put16(b, kDir + 24 + 14, 8192); }, false},
      {"length above allocated", 2, [](Bytes& b) { put32(b, kDir + 24 + 20, 5); }, false},
      {"allocated above the image", 2, [](Bytes& b) { put32(b, kDir + 24 + 16, 1261569); }, false},
  };
  for (const Case& c : cases) {
    Bytes img = image_block(154, false, entries(c.files));
    c.edit(img);
    EXPECT_EQ(image_containers(img, "DISK2"),
              c.block ? std::vector<std::string>{"4 DISK2"} : std::vector<std::string>{})
        << c.what;
  }
}

TEST(ClassicBlockImage, EntriesPastTheImageAreSkipped) {
  Bytes img = image_block(82, true,
                          {{"A.TXT", 1, 0, Bytes(4, 'a'), 0},
                           {"B.TXT", 2, 0, Bytes(4, 'b'), 0},
                           {"C.TXT", 3, 0, Bytes(4, 'c'), 0}});
  img[80 * 8192 + 24 + 13] = 82;  // B.TXT now starts past the image's end
  EXPECT_EQ(image_scan(img, "DISK2"),
            (std::vector<std::string>{"A.TXT 0 8192 4 0 0", "C.TXT 0 24576 4 0 0"}));
}

}  // namespace
}  // namespace kz3::testing
