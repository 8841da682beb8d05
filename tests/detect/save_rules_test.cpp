/*
 * Pins down the rules that decide which files count as saves: the accepted names, thumbnail names,
 * player slots, lengths and the script name stored in the bytes. Each rule is a function of its
 * input and, apart from thumbnail names, a profile id, so the tests are tables or single calls
 * with no files involved. Many rows sit in pairs on either side of a limit, and changing a rule
 * should move both.
 */
#include "plugin/save_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace kz3 {
namespace {

TEST(SaveRules, NamesPerProfile) {
  struct Case { const char* name; const char* profile; bool ok; uint32_t slot; const char* canonical; };
  // Digits must be what the profile's number format would print. Two-digit padding turns 5 into
  // "05" and leaves 123 alone, so vexa takes FLAG05 and FLAG123 but not FLAG5. For
  // selvarinth-2021, 5 prints as "5" or "005", which rules out FLAG05. The canonical name
  // upper-cases the letters and keeps the digits as written. Numbers must fit in 32 bits.
  const Case cases[] = {
      {"flag05", "vexa", true, 5, "FLAG05"},
      {"FLAG5", "vexa", false, 0, ""},
      {"FLAG123", "vexa", true, 123, "FLAG123"},
      {"FLAG7", "vexa", false, 0, ""},
      {"FLAG07", "brenn95", false, 0, ""},
      {"Flag7", "brenn95", true, 7, "FLAG7"},
      {"FLAG0", "pallowen", true, 0, "FLAG0"},
      // selvarinth-2021: its runtime writes FLAG%u; FLAG%03u is accepted too.
      {"FLAG010", "selvarinth-2021", true, 10, "FLAG010"},
      {"FLAG10", "selvarinth-2021", true, 10, "FLAG10"},
      {"FLAG5", "selvarinth-2021", true, 5, "FLAG5"},
      {"FLAG05", "selvarinth-2021", false, 0, ""},
      {"FLAG0010", "selvarinth-2021", false, 0, ""},
      {"FLAG999", "selvarinth-2021", true, 999, "FLAG999"},
      // Classic: FLAG%u or FLAG%02u.
      {"flag3", "classic-pc98", true, 3, "FLAG3"},
      {"FLAG03", "vadizi", true, 3, "FLAG03"},
      {"FLAG003", "classic-dos", false, 0, ""},
      // No profile: any of the three forms.
      {"FLAG003", "", true, 3, "FLAG003"},
      {"FLAG3", "", true, 3, "FLAG3"},
      {"FLAG0003", "", false, 0, ""},
      // Not names of any profile.
      {"FLAG", "", false, 0, ""},
      {"FLAG12a", "", false, 0, ""},
      {"FLAG 1", "", false, 0, ""},
      {"XFLAG1", "", false, 0, ""},
      {"FLAG4294967295", "brenn95", true, 4294967295u, "FLAG4294967295"},
      {"FLAG4294967296", "brenn95", false, 0, ""},
      {"FLAG12345678901", "", false, 0, ""},
      {"FLAG01", "fenwin", false, 0, ""},  // not a profile id
      {"FLAG01", "VEXA", false, 0, ""},
  };
  for (const Case& c : cases) {
    const SaveName s = host_parse_save_name(c.name, c.profile);
    EXPECT_EQ(s.recognised, c.ok) << c.name << " " << c.profile;
    // For a refused name the slot and canonical text are not checked.
    if (!c.ok) continue;
    EXPECT_EQ(s.slot, c.slot) << c.name;
    EXPECT_EQ(s.canonical, c.canonical) << c.name;
  }
}

TEST(SaveRules, ThumbnailNames) {
  struct Case { const char* name; bool ok; uint32_t number; const char* canonical; };
  // The number is padded to two digits, so 7.dat and 007.dat both fail. The canonical form has a
  // lower-case extension, unlike save names. The highest number is 4294967294: the slot is one
  // more, and that still fits in 32 bits.
  const Case cases[] = {
      {"07.dat", true, 7, "07.dat"},   {"12.DAT", true, 12, "12.dat"},
      {"123.dat", true, 123, "123.dat"}, {"7.dat", false, 0, ""},
      {"007.dat", false, 0, ""},       {".dat", false, 0, ""},
      {"a1.dat", false, 0, ""},        {"01.dat.bak", false, 0, ""},
      {"4294967294.dat", true, 4294967294u, "4294967294.dat"},
      {"4294967295.dat", false, 0, ""},
  };
  for (const Case& c : cases) {
    const ThumbnailName t = host_parse_thumbnail_name(c.name);
    EXPECT_EQ(t.recognised, c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(t.number, c.number) << c.name;
    EXPECT_EQ(t.canonical, c.canonical) << c.name;
  }
}

TEST(SaveRules, PlayerSlotsAndLengths) {
  EXPECT_FALSE(host_is_player_slot(0, "vexa"));
  EXPECT_TRUE(host_is_player_slot(1, "vexa"));
  // Slot 5 is the last player slot here and 6 is already global.
  EXPECT_TRUE(host_is_player_slot(5, "selvarinth2"));
  EXPECT_FALSE(host_is_player_slot(6, "selvarinth2"));
  EXPECT_TRUE(host_is_player_slot(0, "tavernoki"));
  EXPECT_TRUE(host_is_player_slot(99, "tavernoki"));
  EXPECT_FALSE(host_is_player_slot(4, "tavernoki2"));
  EXPECT_TRUE(host_is_player_slot(7, "brenn95"));
  EXPECT_FALSE(host_is_player_slot(8, "morivanta"));
  EXPECT_TRUE(host_is_player_slot(0, "classic-x68000"));
  // Without a profile slot 0 counts as a player slot, though vexa treats it as global.
  EXPECT_TRUE(host_is_player_slot(0, ""));
  EXPECT_FALSE(host_is_player_slot(1, "unknown"));

  EXPECT_TRUE(host_is_valid_save_size(8192, "vexa"));
  EXPECT_FALSE(host_is_valid_save_size(8191, "vexa"));
  EXPECT_TRUE(host_is_valid_save_size(60540, "selvarinth-2021"));
  EXPECT_TRUE(host_is_valid_save_size(3736, "pallowen"));
  EXPECT_TRUE(host_is_valid_save_size(6144, "sirenhal"));
  EXPECT_TRUE(host_is_valid_save_size(1, "vadizi"));
  EXPECT_TRUE(host_is_valid_save_size(65536, "classic-fmtowns"));
  // Classic saves have a range instead of a fixed length: 1 to 65536 bytes, both ends included.
  EXPECT_FALSE(host_is_valid_save_size(65537, "classic-fmtowns"));
  EXPECT_FALSE(host_is_valid_save_size(0, "classic-fmtowns"));
  for (size_t n : {3072, 3736, 4096, 6144, 8192, 16384, 32768, 60540})
    EXPECT_TRUE(host_is_valid_save_size(n, "")) << n;
  EXPECT_FALSE(host_is_valid_save_size(5000, ""));
  // An unknown id is not the same as an empty one here: it accepts no length, while the empty
  // profile takes 8192. The describe call gives the two the same treatment, so that mapping has to
  // happen before these rules are asked.
  EXPECT_FALSE(host_is_valid_save_size(8192, "unknown"));

  // This id has no "classic-" prefix, so the prefix alone cannot decide the matter.
  EXPECT_TRUE(host_is_classic_profile("vadizi"));
  EXPECT_TRUE(host_is_classic_profile("classic-dos-kr"));
  EXPECT_FALSE(host_is_classic_profile("fenwin"));
  EXPECT_FALSE(host_is_classic_profile("vexa"));
}

// The zero fill ends the name whenever the head is shorter than size. The head must not be longer
// than size.
std::vector<uint8_t> save_bytes(const std::string& head, size_t size) {
  std::vector<uint8_t> b(size, 0);
  std::copy(head.begin(), head.end(), b.begin());
  return b;
}

TEST(SaveRules, ScriptNames) {
  struct Case { std::vector<uint8_t> bytes; const char* profile; const char* want; };
  std::vector<uint8_t> full128(128, 'A');
  std::vector<uint8_t> high = save_bytes("ROUTE\x80.MES", 8192);
  // The name must end with a NUL inside a field whose width depends on the profile. With 64 bytes,
  // 59 letters plus ".MES" make 63 and leave byte 63 for the NUL, while 60 letters fill the field
  // and are refused. Path characters and the byte 0x80 are refused, but 0x7f passes. Accepted
  // names come back in upper case.
  const Case cases[] = {
      {save_bytes("START.mes", 8192), "vexa", "START.MES"},
      {save_bytes("route_a.mes", 128), "vexa", "ROUTE_A.MES"},
      {save_bytes("route_a.mes", 127), "vexa", ""},      // shorter than the field
      {full128, "vexa", ""},                              // no NUL in the field
      {save_bytes("", 8192), "vexa", ""},                 // NUL at byte 0
      {high, "vexa", ""},
      {save_bytes("a/b.mes", 8192), "vexa", ""},
      {save_bytes("c:b.mes", 8192), "vexa", ""},
      {save_bytes("c\\b.mes", 8192), "vexa", ""},
      {save_bytes("\x7f.mes", 8192), "vexa", "\x7f.MES"},
      {save_bytes("x.txt", 8192), "vexa", ""},
      {save_bytes(".MES", 8192), "vexa", ""},             // not longer than 4
      {save_bytes("A.MES", 8192), "vexa", "A.MES"},
      // pallowen's field is 32 bytes: a name reaching byte 32 has no NUL there.
      {save_bytes(std::string(28, 'P') + ".MES", 3736), "pallowen", ""},
      {save_bytes(std::string(27, 'P') + ".ME", 3736), "pallowen", ""},
      {save_bytes(std::string(26, 'P') + ".MES", 3736), "pallowen",
       "PPPPPPPPPPPPPPPPPPPPPPPPPP.MES"},
      // selvarinth-2021's field is 64 bytes.
      {save_bytes(std::string(59, 'S') + ".MES", 60540), "selvarinth-2021",
       "SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS.MES"},
      {save_bytes(std::string(60, 'S') + ".MES", 60540), "selvarinth-2021", ""},
      {save_bytes("START.MES", 8192), "classic-pc98", ""},  // classic saves hold none
  };
  for (const Case& c : cases)
    EXPECT_EQ(host_read_save_script(c.bytes, c.profile), c.want) << c.profile;
}

}  // namespace
}  // namespace kz3
