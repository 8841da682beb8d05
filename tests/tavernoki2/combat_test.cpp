// The combat exchange over the real runtime with combat pictures, pose
// scripts, sounds and a sheet built in the test: strikes with and without
// scenes (the miss glyph, the draining gauge), the waits, counter-strikes,
// removal, experience and promotion, the name check and the damage phrases.
#include <cstring>
#include <string>

#include "t2_rig.h"

namespace kz3::t2test {
namespace {

// Kept apart from the digits' colours, 40 to 49, so that a single pixel tells the glyph from a
// number.
constexpr uint8_t kMissColour = 33;

// Pose scripts: eight poses, each ended at once.
Bytes pose_script() {
  // The braces make one byte of value 8, the pose count; parentheses would make eight zero bytes.
  Bytes s{8};
  for (int i = 0; i < 8; ++i) {
    // The count and eight two-byte offsets, low byte first, take 1 + 8 * 2 = 17 bytes. All the
    // offsets can therefore name byte 17, where the one 255 pushed below ends whichever pose is
    // played. With another number of poses, 17 has to change too.
    s.push_back(17);
    s.push_back(0);
  }
  s.push_back(255);
  return s;
}

// msg reaches the game through the ini, which DamagePhrases relies on. The pose scripts are
// wrapped as LZSS literals because members of DATA.ARC are decompressed when read; the pictures in
// BG.ARC go in as they are.
std::vector<ArcEntry> combat_files(const std::string& msg) {
  const std::string ini = "[config]\nmsg=" + msg + "\n";
  return {t2_battle_sounds(),
          {"KZ3WIN.INI", Bytes(ini.begin(), ini.end())},
          {"BG.ARC", t2_arc({{"1.gp8", t2_gp8(0, 0, 4, 1, Bytes(4, 1))},
                             {"2.gp8", t2_gp8(0, 0, 4, 1, Bytes(4, 2))}})},
          {"DATA.ARC", t2_arc({{"1.s4", lzss_literals(pose_script())},
                               {"2.s4", lzss_literals(pose_script())}})}};
}

struct CombatRig {
  Rig rig;
  // These references point into rig, so rig must stay declared before them: members are
  // initialised in the order of their declaration.
  Tavernoki2Game& g = rig.rt().game;
  Tavernoki2Battle& b = g.battle;
  Tavernoki2UiContext& ui = g.ui;
  Tavernoki2Map& map = g.map;
  explicit CombatRig(const std::string& msg = "plain") : rig(combat_files(msg)) {
    t2_battle_ready(g, 13, 8);
    scripted().delay_step = 15;
    // Attacker type 1 (left, side 0) on (2, 2), defender type 2 on (3, 2).
    Tavernoki2UnitType& a = map.unit_types[1];
    a.type_flags = 0x05;
    a.attack = 100;
    a.max_hp = 100;
    a.attack_range = 1;
    a.promotion_type = 0xFF;
    a.experience_threshold = 100;
    a.name[0] = 'A';
    Tavernoki2UnitType& d = map.unit_types[2];
    d.type_flags = 0x01;
    d.defence = 40;
    d.max_hp = 100;
    d.experience_reward = 10;
    d.name[0] = 'D';
    t2_put_unit(map, 64, 2, 2, 1);
    t2_put_unit(map, 0, 3, 2, 2);
    map.units[64].hp = 100;
    map.units[0].hp = 100;
    b.side = 0;
    // One unit a side, so that losing slot 0 takes living[1] to 0.
    b.living[0] = b.living[1] = 1;
    b.combat_scenes = 0;
    // The sheet: the miss glyph and the digits.
    Tavernoki2Surface& sheet = rig.m().display.surfaces[2];
    for (int y = 0; y < 12; ++y) {
      // The digits fill x 0 to 79, eight pixels each, so the glyph starts at 80 and ends at 111.
      std::memset(sheet.pixels + (720 + y) * 640 + 80, kMissColour, 32);
      for (int dgt = 0; dgt < 10; ++dgt)
        std::memset(sheet.pixels + (720 + y) * 640 + 8 * dgt, 40 + dgt, 8);
    }
  }
  // The body runs before the members are destroyed, so g still refers to a live game inside rig.
  ~CombatRig() { g.screen = Tavernoki2Screen{}; }
  // The pair stays the same whichever unit strikes; attacker and defender are passed to the strike
  // separately, and DamagePhrases swaps them.
  Tavernoki2CombatPair pair() const { return {64, 0, 0, 0, 0}; }
  uint8_t screen(int x, int y) { return rig.m().display.surfaces[0].pixels[y * 640 + x]; }
  uint8_t sheet(int x, int y) { return rig.m().display.surfaces[2].pixels[y * 640 + x]; }
  // A failed ASSERT leaves only this helper, not the test that called it. The load looks up the
  // types of units 64 and 0, which the constructor has already placed.
  void scenes() {
    b.combat_scenes = 1;
    ASSERT_EQ(tavernoki2_load_unit_graphics(g, 64, 0, 0), Error::None);
  }
  uint32_t music_rate() { return rig.m().services.channels[0].rate; }
};

TEST(Tavernoki2Combat, AMissShowsItsGlyphAndKeepsTheGauge) {
  CombatRig r;
  r.scenes();
  // Attack 1 on defence 250 comes to no damage, so the health must still be 100 after the strike.
  r.map.unit_types[1].attack = 1;
  r.map.unit_types[2].defence = 250;
  const Tavernoki2Survived s = tavernoki2_combat_strike(r.ui, r.map, r.pair(), 64, 0);
  ASSERT_EQ(s.error, Error::None);
  EXPECT_TRUE(s.survived);
  EXPECT_EQ(r.map.units[0].hp, 100);
  // The work area's last frame: the glyph at its resting row, no digits.
  EXPECT_EQ(r.sheet(144, 720 + 36), kMissColour);
  // Colour 40 is the digit 0, so a miss must not be drawn as a number zero here.
  EXPECT_NE(r.sheet(152, 720 + 36), 40);
  EXPECT_EQ(r.screen(344 + 191, 280), 0);  // nothing drained
}

TEST(Tavernoki2Combat, TheGaugeDrainsFromItsLength) {
  struct Case {
    int16_t hp;
    uint16_t max_hp;
    int first_column;  // from the panel's left edge
  };
  // A full gauge covers columns 32 to 191 of the panel, 160 in all, so 999 of 999 empties it from
  // column 32. With 3 of 100 only column 191 empties, and column 190 must stay 0: the drain starts
  // from the length the gauge had, not from a full one.
  for (const Case c : {Case{3, 100, 191}, Case{999, 999, 32}}) {
    SCOPED_TRACE(c.hp);
    CombatRig r;
    r.scenes();
    r.map.unit_types[2].max_hp = c.max_hp;
    r.map.units[0].hp = c.hp;
    const Tavernoki2Survived s = tavernoki2_combat_strike(r.ui, r.map, r.pair(), 64, 0);
    ASSERT_EQ(s.error, Error::None);
    EXPECT_FALSE(s.survived);
    EXPECT_EQ(r.screen(344 + c.first_column, 280), 2);  // an empty column
    EXPECT_EQ(r.screen(344 + c.first_column - 1, 280), 0);
    EXPECT_EQ(r.screen(344 + 191, 280), 2);
    // The strike itself pays the defender's reward of 10; no resolve is needed for it.
    EXPECT_EQ(r.map.units[64].experience, 10);
  }
}

// A strike worth more than 32,767 before its cap takes the defender's
// whole health, never adds to it.
TEST(Tavernoki2Combat, AHugeStrikeDefeats) {
  // The health is a signed 16-bit number: 32,768 narrowed to it would become -32,768, and
  // subtracting that would raise the health. The cap at the defender's 50 has to come before the
  // narrowing.
  CombatRig r;
  r.map.unit_types[1].attack = 73;
  r.map.unit_types[1].max_hp = 50;
  r.map.units[64].hp = 50;
  r.map.unit_types[2].defence = 10;
  r.map.unit_types[2].max_hp = 50;
  r.map.units[0].hp = 50;
  const Tavernoki2Survived s = tavernoki2_combat_strike(r.ui, r.map, r.pair(), 64, 0);
  ASSERT_EQ(s.error, Error::None);
  EXPECT_FALSE(s.survived);
  EXPECT_EQ(r.map.units[0].hp, 0);
}

TEST(Tavernoki2Combat, ScenesOffStillWaitAndRestoreThePalette) {
  CombatRig r;
  r.map.unit_types[1].attack = 1;
  // The cast wraps the products at 256, giving a varied pattern that a palette left black or
  // untouched would not match.
  for (int i = 0; i < 1024; ++i)
    r.g.palette_store.map_palette[i] = static_cast<uint8_t>(i * 7);
  const uint64_t start = scripted().now;
  // Cells are numbered y * 26 + x, so (2, 2) is cell 54 and (3, 2) is cell 55.
  const Tavernoki2Survived s = tavernoki2_combat_resolve(r.b, r.ui, r.map, 2 * 26 + 2, 2 * 26 + 3);
  ASSERT_EQ(s.error, Error::None);
  EXPECT_TRUE(s.survived);
  // The scripted clock moves only by the delays asked for, here 900 in all, so the wait is kept
  // even when no scene is drawn.
  EXPECT_EQ(scripted().now - start, 60u * 15u);
  EXPECT_EQ(std::memcmp(r.rig.m().display.palette, r.g.palette_store.map_palette, 1024), 0);
  EXPECT_EQ(std::memcmp(r.rig.m().image_palette, r.g.palette_store.map_palette, 1024), 0);
}

TEST(Tavernoki2Combat, CounterStrikes) {
  struct Case {
    const char* what;
    uint8_t defender_flags;
    int8_t defender_range;
    bool counter;
  };
  // Flags 0x05 and 0x09 share bit 1 and differ in bits 4 and 8, ground and air targets. The units
  // stand one cell apart, so a range of 0 falls short.
  const Case cases[] = {
      {"strikes ground within reach", 0x05, 1, true},
      {"strikes air only", 0x09, 1, false},
      {"out of reach", 0x05, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CombatRig r;
    r.map.unit_types[1].attack = 1;  // the defender lives on
    r.map.unit_types[2].type_flags = c.defender_flags;
    r.map.unit_types[2].attack_range = c.defender_range;
    r.map.unit_types[2].attack = 60;
    r.map.unit_types[1].defence = 40;
    // Built from the attacker's cell, after the case has set the defender's flags and range and
    // before the resolve.
    ASSERT_EQ(tavernoki2_range_map(r.map, 2 * 26 + 2), Error::None);
    const Tavernoki2Survived s = tavernoki2_combat_resolve(r.b, r.ui, r.map, 2 * 26 + 2, 2 * 26 + 3);
    ASSERT_EQ(s.error, Error::None);
    EXPECT_EQ(r.map.units[64].hp < 100, c.counter);
  }
}

TEST(Tavernoki2Combat, DefeatExperienceAndPromotion) {
  struct Case {
    const char* what;
    uint8_t attacker_flags;  // 4: a copy unit
    uint16_t experience;
    uint8_t promotion;
    uint8_t want_type;
    uint16_t want_experience;
  };
  // The defeat is worth 10 and the threshold is 100: 90 + 10 reaches it and promotes, with
  // experience back to 0, while 80 + 10 = 90 does not. Promotion type 0xFF means none, so 95 + 10
  // stays at 105.
  const Case cases[] = {
      {"at the threshold: promoted", 2, 90, 3, 3, 0},
      {"below it", 2, 80, 3, 1, 90},
      {"no promotion: kept above the threshold", 2, 95, 0xFF, 1, 105},
      {"a copy unit gains nothing", 6, 90, 3, 1, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CombatRig r;
    r.map.units[0].hp = 1;
    r.map.units[64].unit_flags = c.attacker_flags;
    r.map.units[64].experience = c.experience;
    r.map.unit_types[1].promotion_type = c.promotion;
    r.map.unit_types[3].max_hp = 10;
    const Tavernoki2Survived s = tavernoki2_combat_resolve(r.b, r.ui, r.map, 2 * 26 + 2, 2 * 26 + 3);
    ASSERT_EQ(s.error, Error::None);
    // A resolve answers for the attacker, so this is true although the defender fell; a strike
    // answers for the defender.
    EXPECT_TRUE(s.survived);
    EXPECT_EQ(r.map.units[64].type, c.want_type);
    EXPECT_EQ(r.map.units[64].experience, c.want_experience);
    // The defeated unit's slot and cell are free, its side one unit short.
    EXPECT_EQ(r.map.units[0].unit_flags, 0);
    EXPECT_EQ(r.map.cells[2 * 26 + 3].cell_flags & 2, 0);
    EXPECT_EQ(r.b.living[1], 0);
    // A promotion plays its music and then the side's again.
    EXPECT_EQ(r.music_rate(), c.want_type == 3 ? 10000u : 0u);
  }
}

TEST(Tavernoki2Combat, NamesEndWithinTwentySixBytes) {
  for (const bool ended : {true, false}) {
    SCOPED_TRACE(ended);
    CombatRig r;
    r.scenes();
    r.map.unit_types[1].attack = 1;
    // The name runs on over the picture, health and experience fields.
    auto* raw = reinterpret_cast<uint8_t*>(&r.map.unit_types[2]) + 10;
    // All 26 bytes are set, and a zero at index 25 is the last place where the name may still end.
    // The defender's current health is in map.units, so the overwritten type fields don't change
    // it.
    std::memset(raw, 'B', 26);
    if (ended) raw[25] = 0;
    const Tavernoki2Survived s = tavernoki2_combat_resolve(r.b, r.ui, r.map, 2 * 26 + 2, 2 * 26 + 3);
    EXPECT_EQ(s.error, ended ? Error::None : Error::UnterminatedTavernoki2CombatName);
  }
}

TEST(Tavernoki2Combat, DamagePhrases) {
  static constexpr std::string_view kPhrases[2] = {"ABCDEFGH", "12345678"};
  struct Case {
    const char* msg;
    bool left_attacks;
    int16_t want_hp;
  };
  // The left side's strikes are compared with the first phrase and the right side's with the
  // second. The whole phrase must match, so ABCDEFG leaves the damage at 7 and the health at 100 -
  // 7 = 93, while the full phrase gives 100 - 70 = 30.
  const Case cases[] = {
      {"plain", false, 93},
      {"12345678", false, 100},  // 7 becomes 0
      {"ABCDEFGH", true, 30},    // 7 becomes 70
      {"ABCDEFG", true, 93},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg);
    CombatRig r(c.msg);
    r.ui.damage_phrases = kPhrases;
    // Attack 20 on defence 36: 7 damage either way.
    for (uint8_t t : {1, 2}) {
      r.map.unit_types[t].attack = 20;
      r.map.unit_types[t].defence = 36;
    }
    const uint64_t a = c.left_attacks ? 64 : 0, d = c.left_attacks ? 0 : 64;
    const Tavernoki2Survived s = tavernoki2_combat_strike(r.ui, r.map, r.pair(), a, d);
    ASSERT_EQ(s.error, Error::None);
    EXPECT_EQ(r.map.units[d].hp, c.want_hp);
  }
}

}  // namespace
}  // namespace kz3::t2test
