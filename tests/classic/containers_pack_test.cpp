// The writers of classic_pack that no probe reads back here: the hashed
// archive with its name hash and LZ77 (read back by a decoder written from
// the format), the volume streams, and what the writers refuse.
#include <random>

#include "containers_support.h"
#include "support/byte_builder.h"

namespace kz3::testing {
namespace {

using tools::ClassicPackFile;

// The archive's LZ77 as its reader expands it: a flag byte per eight items
// from bit 0, set for a match of two bytes (a longer length in a third).
Bytes pack_lz77_expand(const Bytes& in) {
  Bytes out;
  size_t i = 0;
  while (i < in.size()) {
    const uint8_t flags = in[i++];
    // The last group may hold fewer than eight items, so the end of the input ends it as well; the
    // flag bits left over are ignored.
    for (int bit = 0; bit < 8 && i < in.size(); ++bit) {
      if (!(flags >> bit & 1)) {
        out.push_back(in[i++]);
        continue;
      }
      // A match cut off inside its two bytes ends the output with what was decoded so far, without
      // reading past the input.
      if (i + 2 > in.size()) return out;
      // The distance has 12 bits, the low byte first and then the low half of the second byte. The
      // high half gives lengths 3 to 17 for 0 to 14; the value 15 has a third byte replace the
      // length altogether, so 01 F0 FF is 255 bytes at distance 1.
      const size_t d = (in[i + 1] & 0x0F) * 256 + in[i];
      size_t len = (in[i + 1] >> 4) + 3;
      i += 2;
      if (in[i - 1] >> 4 == 15) {
        if (i >= in.size()) return out;
        len = in[i++];
      }
      // The output size is read again for each byte, so the source moves along with the growing
      // output and a match may overlap itself: distance 1 repeats the last byte. A distance of 0
      // or one reaching before the start gives zeros.
      for (size_t k = 0; k < len; ++k)
        out.push_back(d == 0 || d > out.size() ? 0 : out[out.size() - d]);
    }
  }
  return out;
}

TEST(ClassicPack, ArchiveLz77IsReadBack) {
  std::mt19937 rng(9);
  Bytes noise(3000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  Bytes text;
  while (text.size() < 20000) append(text, rng() % 3 ? "the system archive " : "SYS.MES ");
  // The empty input gives back nothing. In the run of 1,000, 999 bytes follow the literal: three
  // matches of 255 and one of 234, at 3 bytes each, make 14 bytes with the literal and one flag
  // byte.
  const std::vector<Bytes> inputs = {{}, {7}, Bytes(1000, 'a'), noise, text};
  for (const Bytes& in : inputs)
    EXPECT_EQ(pack_lz77_expand(tools::classic_archive_lz77_pack(in)), in);
  // A run of 1,000 equal bytes: one literal, then matches of 255 at distance 1.
  EXPECT_LT(tools::classic_archive_lz77_pack(Bytes(1000, 'a')).size(), 20u);
}

TEST(ClassicPack, ArchiveNameHash) {
  std::array<uint8_t, 256> identity;
  for (size_t i = 0; i < 256; ++i) identity[i] = static_cast<uint8_t>(i);
  // lo = T[h ^ T[lo ^ g]], hi = T[(h | 0x80) ^ T[(g | 0x80) ^ hi]] per pair;
  // a last odd byte: lo = T[lo ^ g], hi = T[hi ^ (g | 0x80)].
  EXPECT_EQ(tools::classic_archive_name_hash(identity, ""), 0x0000);
  // With the identity table the formulas are plain XORs from zero: lo is 0x62 ^ 0x61 = 3 and hi is
  // 0xE2 ^ 0xE1 = 3, with hi in the upper byte.
  EXPECT_EQ(tools::classic_archive_name_hash(identity, "ab"), 0x0303);
  EXPECT_EQ(tools::classic_archive_name_hash(identity, "a"), 0xE161);
  // The pair "ab" leaves 0x0303, then the odd 'c' gives lo 3 ^ 0x63 = 0x60 and hi 3 ^ 0xE3 = 0xE0.
  EXPECT_EQ(tools::classic_archive_name_hash(identity, "abc"), 0xE060);
}

TEST(ClassicPack, HashedArchiveLayout) {
  std::array<uint8_t, 256> table;
  // Since 7 is odd, this formula gives each byte value exactly once, a property the writer insists
  // on, as the last check shows.
  for (size_t i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>((7 * i + 3) % 256);
  const Bytes script = text_bytes("SYS SYS SYS SYS");
  std::vector<tools::ClassicArchiveFile> files = {{"SYS.MES", script, true}};
  for (int i = 1; i < 16; ++i) files.push_back({"F" + std::to_string(i), text_bytes("pad"), false});
  Bytes f;
  ASSERT_EQ(tools::classic_pack_hashed_archive(table, files, &f), "");
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 256), Bytes(table.begin(), table.end()));
  EXPECT_EQ(load_le16(&f[256]), 16);
  // The file was added as SYS.MES, but its hash is that of the lower-case name.
  EXPECT_EQ(load_le16(&f[258]), tools::classic_archive_name_hash(table, "sys.mes"));
  // Sixteen 2-byte hashes come before the 6-byte entries, each a 3-byte offset, a compression flag
  // and a 2-byte stored length. Hashes and entries take 8 bytes a file, so the data starts at 258
  // + 8 * 16 = 386.
  const size_t entry = 258 + 2 * 16;
  const uint32_t offset = load_le16(&f[entry]) + f[entry + 2] * 65536u;
  EXPECT_EQ(offset, 258u + 8 * 16);
  EXPECT_EQ(f[entry + 3], 1);
  const size_t stored = load_le16(&f[entry + 4]);
  EXPECT_EQ(pack_lz77_expand(Bytes(f.begin() + offset, f.begin() + offset + stored)), script);
  EXPECT_EQ(f[entry + 6 + 3], 0);
  // The second member starts right behind the packed bytes of the first, so the length field
  // counts stored and not expanded bytes.
  EXPECT_EQ(load_le16(&f[entry + 6]) + f[entry + 8] * 65536u, offset + stored);
  // Fifteen files are refused where sixteen were written.
  files.pop_back();
  EXPECT_NE(tools::classic_pack_hashed_archive(table, files, &f), "");
  // Now one value occurs twice in the table. The file added next brings the number back to
  // sixteen, so the count is not what gets refused.
  table[1] = table[0];
  files.push_back({"F16", {}, false});
  EXPECT_NE(tools::classic_pack_hashed_archive(table, files, &f), "");
}

TEST(ClassicPack, VolumeStreamCuts) {
  const ClassicPackFile files[] = {{"VOL.MES", text_bytes("volume")},
                                   {"PACK.BIN", text_bytes("P..")}};
  std::vector<Bytes> volumes;
  // Cuts are positions in the joined stream, not volume sizes, and must ascend. Each member is a
  // 20-byte header and its data, so 10 falls inside the first header and 30 inside the second,
  // which starts at 26.
  const size_t cuts[] = {10, 30};
  ASSERT_EQ(tools::classic_pack_volumes(files, cuts, &volumes), "");
  ASSERT_EQ(volumes.size(), 3u);
  Bytes stream;
  for (const Bytes& v : volumes) append(stream, v);
  ASSERT_EQ(stream.size(), 20u + 6 + 20 + 3);
  EXPECT_EQ(std::string(stream.begin(), stream.begin() + 8), std::string("VOL.MES\0", 8));
  EXPECT_EQ(load_le32(&stream[16]), 6u);
  EXPECT_EQ(std::string(stream.begin() + 26, stream.begin() + 34), "PACK.BIN");
  EXPECT_EQ(load_le32(&stream[26 + 16]), 3u);
  EXPECT_EQ(volumes[0].size(), 10u);
  EXPECT_EQ(volumes[1].size(), 20u);
  const size_t bad[] = {30, 10};
  EXPECT_NE(tools::classic_pack_volumes(files, bad, &volumes), "");
  const ClassicPackFile empty[] = {{"E.BIN", {}}};
  EXPECT_NE(tools::classic_pack_volumes(empty, {}, &volumes), "");
}

TEST(ClassicPack, WritersRefuseWhatTheProbeWouldNotFind) {
  const ClassicPackFile long13[] = {{"ABCDEFGHI.TXT", Bytes(70, 'x')}};
  const ClassicPackFile long15[] = {{"ABCDEFGHIJK.TXT", Bytes(70, 'x')}};
  // One byte more than a 16-bit length field can hold; it would be stored as 0.
  const ClassicPackFile big[] = {{"BIG.TXT", Bytes(65536, 'b')}};
  const ClassicPackFile no_dot[] = {{"NODOT", Bytes(70, 'x')}};
  const tools::ClassicFatFile long83[] = {{"LONGNAME9.TXT", {}}};
  Bytes out;
  struct Case {
    const char* what;
    std::string why;
  };
  // The writers run while this table is built and share one output; only their messages are kept
  // and checked.
  const Case cases[] = {
      {"a 13-byte name by position", tools::classic_pack_position(long13, &out)},
      {"a 15-byte name signed", tools::classic_pack_signed(long15, &out)},
      {"a 15-byte name chained", tools::classic_pack_chained(long15, &out)},
      {"a 15-byte name seeded", tools::classic_pack_seeded(long15, 1, 0, &out)},
      {"65,536 bytes counted", tools::classic_pack_counted(big, &out)},
      {"65,536 bytes chained", tools::classic_pack_chained(big, &out)},
      {"a counted first name without a dot", tools::classic_pack_counted(no_dot, &out)},
      {"mode 3", tools::classic_pack_seeded(no_dot, 3, 0, &out)},
      {"a mark past the named header", tools::classic_pack_named(no_dot, &out, 70)},
      {"an 8.3 name too long", tools::classic_pack_fat12(long83, &out)},
      {"a block image without its directory", tools::classic_pack_block_image(80, true, {}, &out)},
      {"an mdataX header at 10", tools::classic_pack_mdata(no_dot, {10, 10, true, {}}, &out)},
  };
  for (const Case& c : cases) EXPECT_NE(c.why, "") << c.what;
}

}  // namespace
}  // namespace kz3::testing
