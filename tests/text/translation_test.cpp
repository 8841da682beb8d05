// Translation table: the file's checks, lookups by full and short line key,
// the middle-dot replacement, the size limits, and the digest and cipher
// against published vectors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/file_tree.h"
#include "text/translation.h"

namespace kz3::testing {
namespace {

// Decodes two digits at a time, so "0d3b" gives 0x0D, 0x3B. The bound is i + 1 < size, which
// leaves an unpaired last digit out and gives no bytes for an empty string; size - 1 would wrap
// there.
std::vector<uint8_t> hex(const std::string& h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// Writes the high nibble first and in lower case, so expected strings in these tests must be lower
// case too.
std::string hex_of(const uint8_t* p, size_t n) {
  static const char* k = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += {k[p[i] >> 4], k[p[i] & 15]};
  return s;
}

// Two records, each a 16-byte key, a little-endian 32-bit payload length and the payload padded to
// a multiple of four. The lengths are 2 and 5, padded to 4 and 8, so the records take 24 and 28
// bytes. Other tests cut at digit 48, the end of the first record, and at digit 32, the end of its
// key.
const std::string kFile =
    "0d3bc221969b65163dd3e61fd53dac49020000001acfec6b"
    "bbd2427f5c8ebff3544beb08fd473417050000002faf258341fc6d73";

OwnedBytes bytes(const std::vector<uint8_t>& v) {
  auto r = OwnedBytes::copy_of({}, v);
  return std::move(r.value);
}

struct Table {
  TranslationTable t;
  Error load(const std::vector<uint8_t>& v) { return translation_index(t, bytes(v)); }
  std::string lookup(const std::string& line, uint8_t fill, Error* e = nullptr) {
    uint8_t ctx[32];
    // The 32 context bytes all take one value; with the line they decide which full key is looked
    // up.
    std::memset(ctx, fill, 32);
    uint8_t out[4096];
    auto r = translation_lookup_line(t, reinterpret_cast<const uint8_t*>(line.data()),
                                     line.size(), ctx, out, 4095);
    if (e) *e = r.error;
    if (!r.ok()) return "<error>";
    if (!r.value.text) return "<none>";
    // The text becomes a string while out is still alive, so no pointer into a buffer leaves the
    // call.
    return hex_of(r.value.text, r.value.length);
  }
};

TEST(Translation, DigestAndCipherVectors) {
  uint8_t d[32];
  sha256({reinterpret_cast<const uint8_t*>("abc"), 3}, d);
  EXPECT_EQ(hex_of(d, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  sha256({}, d);
  EXPECT_EQ(hex_of(d, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // 56 bytes plus the padding's marker byte and 8-byte length make 65, one more than a block, so
  // the padding spills into a second block.
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  sha256({reinterpret_cast<const uint8_t*>(two_blocks.data()), two_blocks.size()}, d);
  EXPECT_EQ(hex_of(d, 32), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // SP 800-38A F.3.13, CFB128-AES128 encryption: its first block, read back.
  const auto key = hex("2b7e151628aed2a6abf7158809cf4f3c");
  const auto iv = hex("000102030405060708090a0b0c0d0e0f");
  const auto plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  const auto cipher = hex("3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b");
  uint8_t out[32];
  // 32 bytes are two AES blocks: the second decrypts correctly only if the first cipher block, not
  // the plain one, is fed back.
  aes128_cfb_decrypt(key.data(), iv.data(), cipher.data(), out, 32);
  EXPECT_EQ(hex_of(out, 32), hex_of(plain.data(), 32));
  // A length that is no multiple of 16 must work too, using just the first five bytes of the key
  // stream.
  aes128_cfb_decrypt(key.data(), iv.data(), cipher.data(), out, 5);
  EXPECT_EQ(hex_of(out, 5), hex_of(plain.data(), 5));
}

TEST(Translation, TwoEntriesByFullAndShortKey) {
  Table t;
  ASSERT_EQ(t.load(hex(kFile)), Error::None);
  EXPECT_EQ(t.t.count, 2u);
  // The offset is that of the payload, not of the record: 24 bytes of first record plus 20 of key
  // and length make 44.
  EXPECT_EQ(t.t.entries[1].offset, 44u);
  // The stored payload has five bytes but the answer four: the middle dot comes out as the two
  // bytes c2 b7, so the replacement shortens the text.
  EXPECT_EQ(t.lookup("A", 0xAB), "4869c2b7");  // "Hi" and the middle dot
  EXPECT_EQ(t.lookup("B", 0x00), "596f");      // "Yo", by the short key
  // The entry for "A" is tied to its context, so the same line under another context is a miss and
  // not an error.
  EXPECT_EQ(t.lookup("A", 0x00), "<none>");
  EXPECT_EQ(t.lookup("", 0x00), "<none>");
}

TEST(Translation, DamagedFiles) {
  const auto good = hex(kFile);
  struct Case {
    std::vector<uint8_t> file;
    Error want;
  };
  std::vector<Case> cases;
  // Both records stay whole and just trade places, so only the key order is wrong.
  auto swapped = hex(kFile.substr(48) + kFile.substr(0, 48));
  cases.push_back({swapped, Error::UnsortedVexaTranslationTable});
  auto longer = good;
  // Four bytes left after the last record are too few for another 20-byte key and length.
  longer.insert(longer.end(), 4, 0);
  cases.push_back({longer, Error::InvalidVexaTranslationTable});
  // 19 bytes are one short of a key and length.
  cases.push_back({std::vector<uint8_t>(good.begin(), good.begin() + 19),
                   Error::InvalidVexaTranslationTable});
  auto cut = good;
  // This removes a byte of padding, not of text: the last payload keeps 7 of its 8 padded bytes.
  cut.pop_back();
  cases.push_back({cut, Error::InvalidVexaTranslationTable});
  // Rounding the first two lengths up to a multiple of four wraps to 0 in 32 bits, which would
  // look as if it fitted. The 9 needs 12 bytes where the file has 4.
  for (uint32_t p : {0xFFFFFFFDu, 0xFFFFFFFFu, 9u}) {
    auto big = std::vector<uint8_t>(good.begin(), good.begin() + 24);
    for (int i = 0; i < 4; ++i) big[16 + i] = uint8_t(p >> (8 * i));
    cases.push_back({big, Error::InvalidVexaTranslationTable});
  }
  for (const Case& c : cases) {
    Table t;
    EXPECT_EQ(t.load(c.file), c.want) << c.file.size();
  }
}

TEST(Translation, EqualKeysAndOversizedPayloads) {
  // Two entries with the key of "B": either answers.
  auto file = hex(kFile.substr(0, 48) + kFile.substr(0, 48));
  Table t;
  // Equal neighbours count as sorted; only a falling key is refused.
  ASSERT_EQ(t.load(file), Error::None);
  EXPECT_EQ(t.lookup("B", 0), "596f");
  // A payload of 1,569 bytes is never answered; a small buffer is refused.
  auto big = hex(kFile.substr(0, 32));
  const uint32_t p = 1569;
  for (int i = 0; i < 4; ++i) big.push_back(uint8_t(p >> (8 * i)));
  // 1,569 rounds up to 1,572, so the file itself is well formed and loads; the size limit is
  // applied at lookup.
  big.resize(big.size() + 1572, 0);
  Table b;
  ASSERT_EQ(b.load(big), Error::None);
  EXPECT_EQ(b.lookup("B", 0), "<none>");
  uint8_t out[3];
  // This asks the first table, whose text for "B" is two bytes long. Three bytes of room are still
  // refused, so a caller can't size the buffer by the text alone.
  auto r = translation_find_and_decrypt(t.t, {reinterpret_cast<const uint8_t*>("B"), 1}, out, 3);
  EXPECT_EQ(r.error, Error::VexaTranslationBufferTooSmall);
}

TEST(Translation, LoadFromTheGameFolder) {
  const std::string dir = make_temp_folder("kz3-tr-");
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  TranslationHook hook;
  // With no file in the folder, loading succeeds and installs nothing: the translation is
  // optional.
  EXPECT_EQ(translation_load(hook, {}, fd), Error::None);
  EXPECT_EQ(hook.installed, 0);
  const auto good = hex(kFile);
  write_file(dir + "/MES_CHS.BIN", std::string(good.begin(), good.end()));
  ASSERT_EQ(translation_load(hook, {}, fd), Error::None);
  ASSERT_EQ(hook.installed, 1);
  EXPECT_EQ(hook.table->count, 2u);
  // The hook is emptied before it is loaded again, so the failed load below must leave installed
  // at 0 by itself.
  translation_free(hook, {});
  write_file(dir + "/MES_CHS.BIN", std::string(good.begin(), good.begin() + 19));
  EXPECT_EQ(translation_load(hook, {}, fd), Error::InvalidVexaTranslationTable);
  EXPECT_EQ(hook.installed, 0);
  close(fd);
  remove_tree(dir);
}

TEST(Translation, ShiftJisLineKeys) {
  // A wrong key decrypts to bytes that are not UTF-8... or finds nothing;
  // a lone lead byte becomes "?" and half-width katakana become U+FF61...
  Table t;
  ASSERT_EQ(t.load(hex(kFile)), Error::None);
  Error e = Error::None;
  // The line mixes a two-byte character, a half-width katakana and a lead byte with nothing after
  // it. The broken end must lead to a miss, not an error.
  EXPECT_EQ(t.lookup("\x82\xa0\xb1\x81", 0, &e), "<none>");
  EXPECT_EQ(e, Error::None);
  // 600 half-width katakana need 1,800 bytes in UTF-8, past the 1,500 that fit; this too must end
  // as a miss.
  const std::string long_line(600, '\xb1');  // 500 characters of 3 bytes fit
  EXPECT_EQ(t.lookup(long_line, 0, &e), "<none>");
  EXPECT_EQ(e, Error::None);
}

}  // namespace
}  // namespace kz3::testing
