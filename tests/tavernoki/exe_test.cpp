// The executable image read by virtual address and the KZ3WIN.INI settings,
// over a small PE file built here and the confined file layer in a
// throwaway game folder.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "games/tavernoki/tavernoki.h"
#include "support/byte_builder.h"
#include "support/file_tree.h"
#include "text/translation.h"

namespace kz3::testing {
namespace {

// A PE file whose one section (raw 0x400, 0x1000 bytes) lands at RVA
// 0x5C000, i.e. virtual address 0x45C000; `fill` writes into the section.
std::string pe_with_section(const std::string& section_bytes) {
  // 0x400 bytes for the headers, then the section's 0x1000. Fields not set below stay zero, the
  // optional header's image base included, so the 0x400000 base the tests use does not come from
  // this file.
  std::string f(0x1400, '\0');
  f[0] = 'M', f[1] = 'Z';
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&f[at], &v, 2); };
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
  put32(0x3C, 64);
  std::memcpy(&f[64], "PE\0\0", 4);
  put16(64 + 6, 1);
  put16(64 + 20, 224);
  // The signature takes 4 bytes and the COFF header 20, so the optional header starts at 88; its
  // 224 bytes put the section table at 312.
  const size_t p = 64 + 24;
  put16(p, 0x10B);
  const size_t sec = p + 224;
  std::memcpy(&f[sec], ".data", 5);
  put32(sec + 8, 0x1000);
  put32(sec + 12, 0x5C000);
  put32(sec + 16, 0x1000);
  put32(sec + 20, 0x400);
  put32(sec + 36, 0xC0000040);
  std::memcpy(&f[0x400], section_bytes.data(), std::min<size_t>(section_bytes.size(), 0x1000));
  return f;
}

// Two lowercase digits per byte, high half first: 0xAF gives "af", and 32 bytes give 64
// characters.
std::string hex_digest(const std::string& bytes) {
  uint8_t d[32];
  sha256({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, d);
  static const char* k = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) out += k[b >> 4], out += k[b & 15];
  return out;
}

class ExeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fac.confined = 1;
    fac.root_dir = tree.save_fd;
    // The zero fill also ends both strings: "second" is followed by zeros from 0xD6A up to "first"
    // at 0xD70.
    section.assign(0x1000, '\0');
    std::memcpy(&section[0xD70], "first", 5);   // 0x45CD70
    std::memcpy(&section[0xD64], "second", 6);  // 0x45CD64
  }
  // Starts a fresh variant, so nothing loaded earlier carries over. With digest_of empty the
  // expected digest is that of the file just written; other text gives a digest the file does not
  // match.
  void make(const std::string& name, const std::string& digest_of = "") {
    exe = pe_with_section(section);
    write_file(tree.game + "/" + name, exe);
    v = std::make_unique<TavernokiVariant>();
    ASSERT_EQ(tavernoki_variant_init(*v, name, hex_digest(digest_of.empty() ? exe : digest_of)),
              Error::None);
    v->files = &fac;
  }
  TempTree tree{"kz3-tavernoki-"};
  FileAccessContext fac;
  std::string section, exe;
  std::unique_ptr<TavernokiVariant> v;
};

TEST_F(ExeTest, ReadsByVirtualAddressWithinTheImage) {
  make("KZ3WIN.EXE");
  auto mz = tavernoki_exe_image_read(*v, 0x400000, 2);
  ASSERT_TRUE(mz.ok()) << error_name(mz.error);
  EXPECT_EQ(std::string(mz.value.begin(), mz.value.end()), "MZ");
  // Below the base: refused before any range check.
  EXPECT_EQ(tavernoki_exe_image_read(*v, 0x3FFFFF, 1).error, Error::InvalidTavernokiConstant);
  EXPECT_EQ(tavernoki_exe_image_read(*v, 0x3FFFFF, UINT64_MAX).error,
            Error::InvalidTavernokiConstant);
  // The section's RVA 0x5C000 plus its 0x1000 bytes: the first address past the image, where an
  // empty read still succeeds and one byte is too many.
  const uint32_t last = 0x400000 + 0x5D000;
  EXPECT_TRUE(tavernoki_exe_image_read(*v, last, 0).ok());
  EXPECT_EQ(tavernoki_exe_image_read(*v, last, 1).error, Error::EndOfBuffer);
  // Offset 0x10 plus this length wraps round to 0xF in 64 bits, so a plain sum compared with the
  // image size would let it pass.
  EXPECT_EQ(tavernoki_exe_image_read(*v, 0x400010, UINT64_MAX).error, Error::EndOfBuffer);
  // Between the file's end and the section: no file data.
  EXPECT_EQ(tavernoki_exe_image_read(*v, 0x402000, 4).error, Error::UninitializedImageRead);
  auto text = tavernoki_exe_image_read(*v, 0x45CD70, 5);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(std::string(text.value.begin(), text.value.end()), "first");
}

TEST_F(ExeTest, AnotherEditionIsRefusedAndTheNextReadTriesAgain) {
  make("KZ3WIN.EXE", "some other file");
  EXPECT_EQ(tavernoki_exe_image_read(*v, 0x400000, 2).error, Error::UnsupportedTavernokiExecutable);
  // A refusal leaves loaded at 0, and putting the right digest into the same variant is then
  // enough for the next read to succeed.
  EXPECT_EQ(v->loaded, 0);
  ASSERT_TRUE(tavernoki_digest_parse(hex_digest(exe), v->digest));
  EXPECT_TRUE(tavernoki_exe_image_read(*v, 0x400000, 2).ok());
}

TEST_F(ExeTest, WithoutADigestNoExecutableIsAccepted) {
  make("KZ3WIN.EXE");
  ASSERT_EQ(tavernoki_variant_init(*v, "KZ3WIN.EXE", ""), Error::None);
  EXPECT_EQ(tavernoki_exe_image_read(*v, 0x400000, 2).error, Error::UnsupportedTavernokiExecutable);
  // A digest needs 64 hex digits, in either case: a short text and a letter past F are refused.
  EXPECT_FALSE(tavernoki_digest_parse("12", v->digest));
  EXPECT_FALSE(tavernoki_digest_parse(std::string(64, 'g'), v->digest));
  EXPECT_TRUE(tavernoki_digest_parse(std::string(64, 'A'), v->digest));
}

TEST_F(ExeTest, SettingsLieBesideTheExecutable) {
  struct Case {
    std::string_view name, dir;
  };
  // Slashes at the end are dropped before the last name is removed, so "a/b/" gives "a" and "tk//"
  // gives ".", while a file in the root keeps "/".
  for (const Case c : {Case{"games/tk/KZ3WIN.EXE", "games/tk"}, Case{"KZ3WIN.EXE", "."},
                       Case{"/KZ3WIN.EXE", "/"}, Case{"tk//", "."}, Case{"a/b/", "a"}})
    EXPECT_EQ(tavernoki_settings_dir(c.name), c.dir) << c.name;
}

TEST_F(ExeTest, SoundAndMsgSettings) {
  struct Case {
    std::string ini;  // empty: no file
    uint8_t sound, msg;
  };
  // sound is 1 when the key or the file is missing, and a value that is not a number counts as 0.
  // msg is 1 for either string SetUp puts in the section, with or without quotes; "firs" shows
  // that a matching beginning is not enough. Section and key names match in any case.
  const Case cases[] = {
      {"[config]\nsound=0\n", 0, 0},
      {"[config]\nsound=abc\n", 0, 0},
      {"[config]\nother=1\n", 1, 0},
      {"", 1, 0},
      {"[CONFIG]\nMSG=\"second\"\n", 1, 1},
      {"[config]\nMsg=first\n", 1, 1},
      {"[config]\nmsg='first'\n", 1, 1},
      {"[config]\nmsg=firs\n", 1, 0},
  };
  mkdir((tree.game + "/games").c_str(), 0755);
  mkdir((tree.game + "/games/tk").c_str(), 0755);
  for (const Case& c : cases) {
    make("games/tk/KZ3WIN.EXE");
    const std::string ini = tree.game + "/games/tk/KZ3WIN.INI";
    if (c.ini.empty())
      std::remove(ini.c_str());
    else
      write_file(ini, c.ini);
    auto sound = tavernoki_ini_read_sound(*v);
    ASSERT_TRUE(sound.ok()) << c.ini;
    EXPECT_EQ(sound.value, c.sound) << c.ini;
    auto msg = tavernoki_ini_read_messages(*v);
    ASSERT_TRUE(msg.ok()) << c.ini << error_name(msg.error);
    EXPECT_EQ(msg.value, c.msg) << c.ini;
  }
}

TEST_F(ExeTest, SettingsOutsideTheGameFolderCountAsMissing) {
  write_file(tree.outside + "/KZ3WIN.INI", "[config]\nsound=0\n");
  // The file outside says 0, so an answer of 1 shows that neither the relative nor the absolute
  // path reached it. Reading sound needs no accepted executable, hence the empty digest.
  for (std::string name : {std::string("../outside/KZ3WIN.EXE"), tree.outside + "/KZ3WIN.EXE"}) {
    v = std::make_unique<TavernokiVariant>();
    ASSERT_EQ(tavernoki_variant_init(*v, name, ""), Error::None);
    v->files = &fac;
    auto sound = tavernoki_ini_read_sound(*v);
    ASSERT_TRUE(sound.ok()) << name;
    EXPECT_EQ(sound.value, 1) << name;
  }
}

}  // namespace
}  // namespace kz3::testing

#include "config/ini_keys.h"

namespace kz3::testing {
namespace {

TEST(ExeDigestSetting, ReadFromTheTavernokiSectionInAnyCase) {
  for (auto [section, key] : {std::pair{"tavernoki", "exe_sha256"}, {"TAVERNOKI", "Exe_Sha256"}}) {
    // New options for each pair, so the second cannot pass on the value the first one stored.
    EngineOptions o;
    const IniKeyStatus s = ini_dispatch_key(o, section, key, std::string(64, 'a'));
    EXPECT_TRUE(s.handled) << section << " " << key;
    ASSERT_TRUE(text_present(o.tavernoki_exe_sha256));
    EXPECT_EQ(o.tavernoki_exe_sha256.text(), std::string(64, 'a'));
  }
}

}  // namespace
}  // namespace kz3::testing
