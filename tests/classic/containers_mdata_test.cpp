// "mdataX" data files: where the mark and the index are found, the running
// XOR and the first byte's keys, the known first names, and the members.
#include <cstring>

#include "containers_support.h"
#include "support/byte_builder.h"

namespace kz3::testing {
namespace {

using tools::ClassicMdataOptions;
using tools::ClassicPackFile;

struct MdataEntry {
  std::string name;
  uint32_t offset;
  uint32_t length;
};

// The plain index of the entries.
Bytes mdata_plain(const std::vector<MdataEntry>& entries) {
  Bytes t(24 * entries.size(), 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    std::memcpy(&t[24 * i], entries[i].name.data(), entries[i].name.size());
    put32(t, 24 * i + 16, entries[i].offset);
    put32(t, 24 * i + 20, entries[i].length);
  }
  return t;
}

// The running XOR over a plain index whose first byte is stored as given.
Bytes mdata_scramble(Bytes t, uint8_t first) {
  t[0] = first;
  for (size_t n = 1; n < t.size(); ++n) t[n] ^= t[n - 1];
  return t;
}

std::string mdata_first_name(const Bytes& plain, uint8_t stored, const std::array<uint8_t, 5>& keys,
                             bool loose = true) {
  Bytes t = mdata_scramble(plain, stored);
  classic_mdata_unscramble(t, keys, loose);
  EXPECT_EQ(Bytes(t.begin() + 1, t.end()), Bytes(plain.begin() + 1, plain.end()));
  return std::string(reinterpret_cast<const char*>(t.data()),
                     strnlen(reinterpret_cast<const char*>(t.data()), 16));
}

std::vector<std::string> mdata_scan(const Bytes& file, const ClassicKeys& keys = kClassicKeys) {
  ClassicGameFolder g;
  g.put("DATA.DAT", file);
  const ClassicDataSet ds = g.scan(nullptr, keys);
  std::vector<std::string> out = container_lines(ds);
  for (const std::string& m : member_lines(ds)) out.push_back(m);
  return out;
}

TEST(ClassicMdata, FirstByteFromTheKeys) {
  const std::array<uint8_t, 5> keys = {0x11, 0x22, 0x33, 0x44, 0x55};
  struct Case {
    const char* what;
    std::vector<MdataEntry> entries;
    uint8_t stored;
    char want;
  };
  const Case cases[] = {
      // 0x60 ^ 0x22 = 'B': no bound with one entry.
      {"one entry, no bound", {{"?ONE", 0, 1}}, 0x60, 'B'},
      // With t[24] = 'A' the bound refuses 'B' and 'S'; 0x60 ^ 0x55 = '5'.
      {"bound by the second name", {{"?ONE", 0, 1}, {"ATWO", 1, 1}}, 0x60, '5'},
      // A second name that is no letter or digit sets no bound.
      {"second name not a bound", {{"?ONE", 0, 1}, {"_TWO", 1, 1}}, 0x60, 'B'},
      // No candidate fits: the first key's value.
      {"no candidate", {{"?ONE", 0, 1}}, 0x80, static_cast<char>(0x91)},
  };
  for (const Case& c : cases) {
    const std::string name = mdata_first_name(mdata_plain(c.entries), c.stored, keys);
    ASSERT_FALSE(name.empty()) << c.what;
    EXPECT_EQ(name[0], c.want) << c.what;
  }
}

TEST(ClassicMdata, KnownFirstNamesWhateverTheKeys) {
  struct Case {
    const char* rest;
    char loose;  // 0: the byte the keys give
    char on_image;
  };
  const Case cases[] = {
      {"TART.MES", 'S', 'S'}, {"ISKNO", 'D', 'D'}, {"OUSE.DAT", 'M', 'M'}, {"AIN.MES", 'M', 'M'},
      {"RAPH.MES", 'G', 'G'}, {"1.C5", 'A', 0},    {"TART.MESX", 0, 0},
  };
  // The stored first byte 'x': no zero key accepts it (the first key's
  // value is 'x'); with the other keys 'x' ^ 0x22 = 'Z' is accepted.
  struct Keys {
    std::array<uint8_t, 5> keys;
    char given;
  };
  const Keys key_sets[] = {{{0, 0, 0, 0, 0}, 'x'}, {{0x11, 0x22, 0x33, 0x44, 0x55}, 'Z'}};
  for (const Case& c : cases)
    for (const Keys& k : key_sets) {
      const Bytes plain = mdata_plain({{std::string("x") + c.rest, 0, 1}});
      EXPECT_EQ(mdata_first_name(plain, 'x', k.keys, true),
                std::string(1, c.loose ? c.loose : k.given) + c.rest)
          << c.rest;
      EXPECT_EQ(mdata_first_name(plain, 'x', k.keys, false),
                std::string(1, c.on_image ? c.on_image : k.given) + c.rest)
          << c.rest;
    }
}

TEST(ClassicMdata, MarkAtByte70IsFoundThroughTheSecondHeader) {
  const ClassicPackFile files[] = {{"start.mes", text_bytes("hello")},
                                   {"TWO.TXT", text_bytes("two")}};
  ClassicMdataOptions o;
  o.header_at = 20;
  o.mark_at = 70;
  Bytes f;
  ASSERT_EQ(tools::classic_pack_mdata(files, o, &f), "");
  ASSERT_EQ(load_le32(&f[520]), 48u);
  // The index ends at 20 + 504 + 48.
  EXPECT_EQ(mdata_scan(f), (std::vector<std::string>{"0 DATA.DAT", "START.MES 0 572 5 0 0",
                                                     "TWO.TXT 0 577 3 0 0"}));
  // The same mark before an index laid out for a header at 0 is not found:
  // the first header's search ends at byte 63.
  Bytes at0;
  ASSERT_EQ(tools::classic_pack_mdata(files, ClassicMdataOptions{}, &at0), "");
  std::memset(at0.data(), 0, 6);
  std::memcpy(&at0[70], "mdataX", 6);
  EXPECT_TRUE(mdata_scan(at0).empty());
  // Moved to byte 58 the mark still lies wholly in the first 64 bytes.
  std::memset(&at0[70], 0, 6);
  std::memcpy(&at0[58], "mdataX", 6);
  EXPECT_EQ(mdata_scan(at0).size(), 3u);
  std::memset(&at0[58], 0, 6);
  std::memcpy(&at0[59], "mdataX", 6);
  EXPECT_TRUE(mdata_scan(at0).empty());
}

TEST(ClassicMdata, LongFormPastTheEndFallsBackToTheShortForm) {
  // L = 48 at 500 would end the index at 552, past the 540-byte file; the
  // short form's L = 24 at 160 holds the index at 164.
  Bytes f(164, 0);
  std::memcpy(f.data(), "mdataX", 6);
  put32(f, 160, 24);
  append(f, mdata_scramble(mdata_plain({{"SHORT.TXT", 0, 10}}), 'S'));
  f.resize(540, 'd');
  put32(f, 500, 48);
  EXPECT_EQ(mdata_scan(f), (std::vector<std::string>{"0 DATA.DAT", "SHORT.TXT 0 188 10 0 0"}));
  // With the file long enough the long form is read (its index holds
  // whatever lies there: here the 'd' bytes and zeros).
  f.resize(600, 0);
  const std::vector<std::string> lines = mdata_scan(f);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "0 DATA.DAT");
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "SHORT.TXT 0 188 10 0 0"), lines.end());
}

TEST(ClassicMdata, EntriesPastTheEndAreSkippedAndAnEmptyNameEnds) {
  Bytes f(504, 0);
  std::memcpy(&f[10], "mdataX", 6);
  put32(f, 500, 5 * 24);
  append(f, mdata_scramble(mdata_plain({{"A.TXT", 0, 4},
                                        {"PAST.TXT", 4, 100},
                                        // 32-bit sums would wrap to end at the file's end.
                                        {"WRAP.TXT", 0xFFFFFFF0u, 0x18},
                                        {"B.TXT", 4, 4},
                                        {"", 0, 1}}),
                           'A'));
  append(f, "aaaabbbb");
  EXPECT_EQ(mdata_scan(f),
            (std::vector<std::string>{"0 DATA.DAT", "A.TXT 0 624 4 0 0", "B.TXT 0 628 4 0 0"}));
}

TEST(ClassicMdata, WriterAndProbeShareTheKeys) {
  const ClassicKeys keys{{0x11, 0x22, 0x33, 0x44, 0x55}, 0, 0, 0};
  const ClassicPackFile files[] = {{"BOOT.MES", text_bytes("boot")}, {"ZED.TXT", text_bytes("z")}};
  for (const bool long_form : {true, false}) {
    ClassicMdataOptions o;
    o.keys = keys.mdata_first;
    o.long_form = long_form;
    Bytes f;
    ASSERT_EQ(tools::classic_pack_mdata(files, o, &f), "");
    const size_t end = long_form ? 552 : 212;
    EXPECT_EQ(mdata_scan(f, keys), (std::vector<std::string>{
                                       "0 DATA.DAT", "BOOT.MES 0 " + std::to_string(end) + " 4 0 0",
                                       "ZED.TXT 0 " + std::to_string(end + 4) + " 1 0 0"}))
        << long_form;
  }
  // A first byte that no key gives back cannot be written.
  ClassicMdataOptions o;
  o.keys = keys.mdata_first;
  const ClassicPackFile lower[] = {{"boot.mes", text_bytes("boot")}};
  Bytes f;
  EXPECT_NE(tools::classic_pack_mdata(lower, o, &f), "");
}

}  // namespace
}  // namespace kz3::testing
