// tavernoki2's combat scenes: the two units' pictures (from BG.ARC) decoded
// into surface 1 and their animation scripts put one after the other in the arena, and
// an exchange that runs one side's script from the data table until its
// sequence stops.
#include <cstring>

#include "core/byte_order.h"
#include "t2_rig.h"

namespace kz3::t2test {
namespace {

constexpr uint64_t kScripts = 1028576;  // where the combat scripts go

// An animation script: one animation (entry 0) that stops at once, padded
// to `size` bytes with `fill`.
Bytes s4_script(size_t size, uint8_t fill) {
  Bytes b(size, fill);
  b[0] = 0;
  b[1] = 3;  // animation 0 starts at byte 3
  b[2] = 0;
  b[3] = 4;  // stop
  return b;
}

TEST(Tavernoki2CombatScene, UnitGraphicsAndScripts) {
  Rig rig({{"BG.ARC", t2_arc({{"5.gp8", t2_gp8(0, 0, 4, 2, Bytes(8, 0x55))},
                              {"9.gp8", t2_gp8(8, 0, 4, 2, Bytes(8, 0x99))}})},
           {"5.s4", s4_script(20, 0xA5)},
           {"9.s4", s4_script(12, 0xB9)}});
  ASSERT_TRUE(rig.launched());
  Tavernoki2Game& g = rig.rt().game;
  Tavernoki2Machine& m = rig.m();
  g.map.units[1].type = 5;
  g.map.units[2].type = 9;
  // No exchange before the pictures and scripts are loaded.
  EXPECT_EQ(tavernoki2_combat_exchange(g, 1, 0), Error::UninitializedTavernoki2Combat);
  ASSERT_EQ(tavernoki2_load_unit_graphics(g, 1, 2, 7), Error::None);
  const Tavernoki2Surface& s1 = m.display.surfaces[1];
  EXPECT_EQ(s1.pixels[0], 0x55);  // both pictures, in surface 1
  EXPECT_EQ(s1.pixels[s1.pitch + 8], 0x99);
  EXPECT_EQ(g.combat.script_offset[0], kScripts);
  EXPECT_EQ(g.combat.script_size[0], 20u);
  EXPECT_EQ(g.combat.script_offset[1], kScripts + 20);
  EXPECT_EQ(m.view.arena[kScripts + 19], 0xA5);
  EXPECT_EQ(m.view.arena[kScripts + 20 + 11], 0xB9);
  // An exchange copies the side's script to the data table, starts its
  // animation in slot 0 and waits on input until the sequence stops (the
  // timer's ticks run it) or the game stops: here the window closes.
  const uint32_t data = 0x3000;
  rig.set32(kT2DataOffset, data);
  EXPECT_EQ(tavernoki2_combat_exchange(g, 3, 0), Error::InvalidTavernoki2CombatUnit);
  scripted().events.push_back(ev_quit());
  ASSERT_EQ(tavernoki2_combat_exchange(g, 2, 0), Error::None);
  EXPECT_EQ(std::memcmp(m.view.arena + data, m.view.arena + kScripts + 20, 12), 0);
  EXPECT_EQ(m.view.sequences[0].script_offset, data + 3u);
  EXPECT_EQ(m.view.sequences[0].state, 255);
  m.input.quit = 0;
  // A data table at the arena's end leaves no room for the script.
  rig.set32(kT2DataOffset, static_cast<uint32_t>(m.view.arena_size - 4));
  EXPECT_EQ(tavernoki2_combat_exchange(g, 1, 0), Error::Tavernoki2CombatOutsideArena);
  // Refusals: a unit past the table, a type past the sheet, a missing picture.
  EXPECT_EQ(tavernoki2_load_unit_graphics(g, 128, 2, 0), Error::InvalidTavernoki2Unit);
  g.map.units[2].type = 96;
  EXPECT_EQ(tavernoki2_load_unit_graphics(g, 1, 2, 0), Error::InvalidTavernoki2Unit);
  g.map.units[2].type = 6;
  EXPECT_EQ(tavernoki2_load_unit_graphics(g, 1, 2, 0), Error::MissingTavernoki2File);
  // A cg_offset at the arena's end leaves no room for the picture.
  g.map.units[2].type = 9;
  rig.set32(kT2CgOffset, static_cast<uint32_t>(m.view.arena_size - 10));
  EXPECT_EQ(tavernoki2_load_unit_graphics(g, 1, 2, 0), Error::Tavernoki2CombatOutsideArena);
}

}  // namespace
}  // namespace kz3::t2test
