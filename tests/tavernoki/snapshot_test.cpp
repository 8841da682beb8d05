// The battle as the campaign trace's snapshot shows it: the phase named after
// the map state, the heap words behind `heap`, and the units, unit types,
// terrain rules and cells field by field.
#include <memory>

#include "games/tavernoki/tavernoki.h"
#include "runtime/trace_snapshot.h"
#include "tavernoki/map_fixture.h"

namespace kz3::testing {
namespace {

// Battle scene shared by both tests: SetUp builds it in the rig r and hands the loaded map to the
// variant v. snap() reads v and the rig's VM memory into a fresh SnapshotTavernoki, so a test
// changes v->map or r.sys.memory first and then takes the snapshot.
class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r.unit(0, 2, 3, 7, 5, 40);    // side 0, may act
    r.unit(1, 4, 3, 6, 5);        // side 0, acts below
    r.unit(33, 10, 8, 9, 40, 2);  // side 1
    // Raw bytes of type record 5: byte 17 comes back as the parameter's flags and byte 20 as its
    // range. In the same way byte 2 of rule 4 comes back as the terrain's flags.
    r.type(5)[17] = 0x41;
    r.type(5)[20] = 3;
    r.rule(4)[2] = 0x40;
    r.terrain(2, 3, 4);
    ASSERT_EQ(r.load(7), Error::None);
    v->map = r.m;
  }
  SnapshotTavernoki snap() {
    SnapshotTavernoki out;
    tavernoki_snapshot(*v, r.sys.memory, out);
    return out;
  }
  MapRig r;
  std::unique_ptr<TavernokiVariant> v = std::make_unique<TavernokiVariant>();
};

TEST_F(SnapshotTest, PhasesFollowTheMapState) {
  struct Case {
    uint8_t state;
    const char* phase;
  };
  // State 1 is not in the table, so this test says nothing about its phase.
  for (const Case c : {Case{0, "idle"}, Case{2, "human"}, Case{3, "unit_menu"},
                       Case{4, "movement"}, Case{5, "attack"}, Case{6, "turn_menu"},
                       Case{7, "confirmation"}, Case{8, "ai"}, Case{9, "finished"}}) {
    v->map.state = c.state;
    EXPECT_EQ(snap().phase, c.phase) << int(c.state);
  }
}

TEST_F(SnapshotTest, UnitsTypesRulesAndCellsFieldByField) {
  v->map.units[1].acted = 1;
  v->map.cursor_col = 4;
  v->map.cursor_row = 3;
  v->map.msg_col = -1;
  v->map.waiting_click = 1;
  v->map.selected_cell = MapRig::cell(2, 3);
  // Taken before the variant is initialised again below. The field checks read this copy, so later
  // changes to v->map cannot reach them.
  const SnapshotTavernoki s = snap();
  EXPECT_EQ(s.compatibility, "original_tk1");
  ASSERT_EQ(tavernoki_variant_init(*v, "KZ3WIN.EXE", std::string(64, 'a')), Error::None);
  EXPECT_EQ(snap().compatibility, "pinned") << "a digest the run names";
  v->map = r.m;
  v->map.units[1].acted = 1;
  EXPECT_TRUE(s.waiting_input);
  EXPECT_EQ(s.turns, 7);
  EXPECT_EQ(s.initial_turns, 7);
  EXPECT_EQ(s.friendly_count, 2u);
  EXPECT_EQ(s.enemy_count, 1u);
  // Side 0 has two units and one of them has acted: 2 - 1 = 1.
  EXPECT_EQ(s.actions_left, 1) << "unit 1 has acted";
  EXPECT_EQ(s.cursor_x, 4);
  EXPECT_EQ(s.cursor_y, 3);
  EXPECT_EQ(s.caption_x, -1);
  EXPECT_EQ(s.selected_source, MapRig::cell(2, 3));
  const SnapshotTavernokiUnit& u = s.units[0];
  EXPECT_EQ(u.acted, 0);
  EXPECT_EQ(u.x, 2);
  EXPECT_EQ(u.y, 3);
  EXPECT_EQ(u.health, 7);
  EXPECT_EQ(u.kind, 5);
  EXPECT_EQ(u.experience, 40);
  EXPECT_EQ(s.units[33].x, 10);
  const SnapshotTavernokiParameter& p = s.parameters[5];
  EXPECT_EQ(p.costs[15], 1);
  EXPECT_EQ(p.movement, 30);
  EXPECT_EQ(p.flags, 0x41);
  EXPECT_EQ(p.attack, 30);
  EXPECT_EQ(p.defense, 20);
  EXPECT_EQ(p.range, 3);
  EXPECT_EQ(s.terrains[4].ground, 100);
  EXPECT_EQ(s.terrains[4].air, 100);
  EXPECT_EQ(s.terrains[4].flags, 0x40);
  const SnapshotTavernokiTile& t = s.tiles[MapRig::cell(2, 3)];
  EXPECT_EQ(t.terrain, 4);
  EXPECT_EQ(t.unit, 0);
  EXPECT_EQ(t.passable, 1) << "terrain 4 is animated";
  EXPECT_EQ(t.side, 0);
  EXPECT_EQ(t.x, 2);
  EXPECT_EQ(t.y, 3);
  EXPECT_EQ(t.distance, 255);
  // Neighbour order is up, down, left, right: row - 1, row + 1, column - 1, column + 1.
  const uint16_t want[4] = {MapRig::cell(2, 2), MapRig::cell(2, 4), MapRig::cell(1, 3),
                            MapRig::cell(3, 3)};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(t.neighbors[k], want[k]) << k;
  // Cell 0 has nothing above it, so its first neighbour is kTkNone rather than a wrapped index.
  EXPECT_EQ(s.tiles[0].neighbors[0], kTkNone);
  EXPECT_EQ(s.tiles[MapRig::cell(10, 8)].side, 1);
}

TEST_F(SnapshotTest, HeapWordsOnlyAtTheLayoutsHeapAndInsideVmMemory) {
  VmMemory& m = r.sys.memory;
  const uint32_t heap = m.layout->heap_initial;
  ASSERT_EQ(vm_sysvar_write(m, SysVar::Heap, static_cast<uint16_t>(heap)), Error::None);
  // Heap words are little-endian: bytes 0x34, 0x12 read as 0x1234.
  r.vm(heap)[0] = 0x34;
  r.vm(heap)[1] = 0x12;
  // Word 111 starts at byte 2 * 111 = 222 and ends at 224.
  r.vm(heap + 222)[0] = 0xCD;
  r.vm(heap + 222)[1] = 0xAB;
  SnapshotTavernoki s = snap();
  ASSERT_TRUE(s.has_heap);
  EXPECT_EQ(s.heap_base, heap);
  EXPECT_EQ(s.heap_words[0], 0x1234);
  EXPECT_EQ(s.heap_words[111], 0xABCD);
  // A heap past a small image has no words.
  VmMemory small = m;
  // 200 bytes would hold words 0 to 99 but not word 111, and the snapshot then reports no heap at
  // all instead of a partial one. Only the copy shrinks; m keeps its size.
  small.size = heap + 200;
  SnapshotTavernoki none;
  tavernoki_snapshot(*v, small, none);
  EXPECT_FALSE(none.has_heap);
  // Nor has a heap the script moved elsewhere.
  ASSERT_EQ(vm_sysvar_write(m, SysVar::Heap, 0x3000), Error::None);
  EXPECT_FALSE(snap().has_heap);
}

}  // namespace
}  // namespace kz3::testing
