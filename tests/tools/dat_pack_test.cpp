// DAT archives written by kz3-mkdemo's packer open with the library's reader
// under any keys, and their LZSS-packed entries decode as the games read
// them; what the reader could not read back is refused.
#include <gtest/gtest.h>

#include <string>

#include "assets/arc/archive.h"
#include "dat_pack.h"
#include "files/file.h"
#include "lzss_pack.h"

namespace kz3::tools {
namespace {

// Fixed pattern that can be built again for comparison; the i / 11 term keeps it from repeating
// every 256 bytes. With seed 3 it starts 3, 8, 13.
std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 5 + (i / 11));
  return v;
}

TEST(DatPack, ReadBackUnderAnyKeys) {
  const std::vector<uint8_t> plain = bytes(900, 3);
  // The entries are compressed before they reach dat_pack, once with the greedy packer and twice
  // as literals; the first is the one decoded below.
  const std::vector<ArcPackEntry> in = {{"start.mes", lzss_pack_greedy(plain)},
                                        {"MAP.DAT", lzss_pack_literal(bytes(40, 9))},
                                        {"A", lzss_pack_literal(bytes(1, 1))}};
  struct Keys {
    uint32_t count;
    uint8_t name;
  };
  for (const Keys& k : {Keys{0, 0}, Keys{0xA5A5A5A5, 0x3C}, Keys{7, 0xFF}}) {
    std::vector<uint8_t> image;
    ASSERT_EQ(dat_pack({k.count, k.name}, in, &image), "") << k.count;
    // The context, the io and the image are declared before the archive is opened and live until
    // after it is closed.
    FileAccessContext fac;
    ArchiveIo io;
    io.fac = &fac;
    io.hooks = &kFileHooks;
    // The game's reading: LZSS-decoded entries found by name.
    Result<ArchiveHandle*> r = archive_open_memory(io, "data.dat", image, GameId::Morivanta, 0);
    ASSERT_TRUE(r.ok()) << error_name(r.error);
    ASSERT_EQ(r.value->count, 3u);
    ArchiveData* d = archive_data_at(*r.value, 0);
    // Load, decode, read, release, in that order: the bytes are compared while the entry is still
    // held, and the archive is closed last.
    ASSERT_EQ(archive_data_load(d), Error::None);
    ASSERT_EQ(archive_data_decode(*r.value, r.value->entries[0]), Error::None);
    const std::span<const uint8_t> got = archive_data_bytes(*d);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), plain);
    EXPECT_EQ(archive_data_release(d), Error::None);
    // Built from pointer and length, so the test does not rely on a terminator. The name comes
    // back in upper case.
    EXPECT_EQ(std::string(r.value->entries[0].name, r.value->entries[0].name_len), "START.MES");
    EXPECT_EQ(archive_close(r.value), Error::None);
  }
}

TEST(DatPack, RefusesWhatCannotBeWritten) {
  struct Case {
    const char* what;
    std::vector<ArcPackEntry> in;
  };
  // "a.mes" and "A.MES" count as the same name, since names are stored in upper case.
  const Case cases[] = {
      {"no entry", {}},
      {"empty name", {{"", {1}}}},
      {"long name", {{"ABCDEFGHIJKLMNOPQRST", {1}}}},
      {"control byte", {{"A\tB", {1}}}},
      {"twice", {{"a.mes", {1}}, {"A.MES", {2}}}},
      {"empty entry", {{"A.MES", {}}}},
  };
  for (const Case& c : cases) {
    // Filled beforehand, so that an empty result proves the refusal cleared it.
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_NE(dat_pack({}, c.in, &out), "") << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
  std::vector<uint8_t> out;
  // 19 letters are the longest name that fits; the 20 above are refused. One entry is enough here,
  // while the ARC packer wants three.
  EXPECT_EQ(dat_pack({}, std::vector<ArcPackEntry>{{"ABCDEFGHIJKLMNOPQRS", {1}}}, &out), "");
}

}  // namespace
}  // namespace kz3::tools
