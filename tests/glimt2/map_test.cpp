// glimt2/map_test.cpp: the map sub-commands of the executor on a map state
// of the map module.
#include <gtest/gtest.h>

#include "glimt2/glimt2_fixture.h"

namespace kz3::testing {
namespace {

class Glimt2MapTest : public Glimt2Test {
 public:
  void SetUp() override {
    Glimt2Test::SetUp();
    sprites.resize(4);
    map->sprites = sprites.data();
    map->sprite_count = 4;
    for (uint32_t i = 0; i < kMapMaxCells; ++i) map->cells[i] = {static_cast<int16_t>(i & 0x7FFF), 7};
  }
  void TearDown() override {
    map->sprites = nullptr;  // the test's own list
    map->sprite_count = 0;
    Glimt2Test::TearDown();
  }
  Error sub(uint8_t n, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0) {
    Glimt2Command c;
    c.tag = static_cast<uint8_t>(Glimt2Tag::Map);
    c.sub = n;
    c.p1 = p1;
    c.p2 = p2;
    c.p3 = p3;
    return exec(c);
  }
  void window(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t map_w) {
    map->view_x = x;
    map->view_y = y;
    map->view_w = w;
    map->view_h = h;
    map->map_w = map_w;
    map->map_h = 1000;
  }
  std::vector<MapSprite> sprites;
};

TEST_F(Glimt2MapTest, GridRebuildStopsAtTheGridAndTheCellTable) {
  // A view wider than the grid writes row 0 whole, then stops.
  window(0, 0, 641, 2, 700);
  EXPECT_EQ(sub(2), Error::ScreenTileBounds);
  EXPECT_EQ(map->view[0][639].lower, 639);
  EXPECT_EQ(map->view[0][639].upper, 7);
  EXPECT_EQ(map->view[1][0].upper, 0);  // row 1 never started

  // The last cell is 11,654; one past it is refused at that cell.
  window(54, 116, 2, 1, 100);
  EXPECT_EQ(sub(2), Error::MapTileBounds);
  EXPECT_EQ(map->view[0][0].lower, 11654);
  window(54, 116, 1, 1, 100);
  EXPECT_EQ(sub(2), Error::None);

  // A view of height 0 changes nothing.
  map->view[0][0] = ViewCell{1, 2, 3, 4, 5};
  window(0, 0, 10, 0, 700);
  EXPECT_EQ(sub(2), Error::None);
  EXPECT_EQ(map->view[0][0].sprite1, 3);
}

TEST_F(Glimt2MapTest, GridRebuildDoesNotWrapTheCellIndex) {
  // (view y + r) x map width wraps in 32 bits to a small number: the cell
  // is far outside the table all the same.
  window(0, 65536, 1, 1, 65536);
  EXPECT_EQ(sub(2), Error::MapTileBounds);
  EXPECT_EQ(map->view[0][0].upper, 0);
}

TEST_F(Glimt2MapTest, FollowerTakesATrailPositionBehindTheHead) {
  for (uint32_t i = 0; i < kMapHistorySize; ++i)
    map->history[i] = {static_cast<int32_t>(100 + i), static_cast<int32_t>(200 + i), static_cast<uint8_t>(i)};
  map->history_index = 5;
  struct Case {
    uint32_t p2;
    uint32_t entry;
  };
  for (const Case& k : {Case{0, 4}, Case{16, 4}, Case{1, 2}, Case{3, 30}}) {
    SCOPED_TRACE(k.p2);
    ASSERT_EQ(sub(15, 2, k.p2), Error::None);
    EXPECT_EQ(sprites[2].x, 100 + k.entry);
    EXPECT_EQ(sprites[2].y, 200 + k.entry);
    EXPECT_EQ(sprites[2].direction, k.entry);
  }
  EXPECT_EQ(sub(15, 9, 0), Error::None);  // no such sprite
}

TEST_F(Glimt2MapTest, SpriteBytesAndFacing) {
  struct Case {
    uint32_t mode;
    uint32_t p2;
    uint8_t facing;
  };
  for (const Case& k : {Case{1, 0x50, 0x00}, Case{0, 0x50, 0x40}, Case{1, 3, 0x30}, Case{0, 3, 0x0C}}) {
    map->mode = k.mode;
    ASSERT_EQ(sub(17, 1, k.p2), Error::None);
    EXPECT_EQ(sprites[1].direction, k.facing) << k.mode << " " << k.p2;
  }
  ASSERT_EQ(sub(6, 3, 0x1FF), Error::None);
  EXPECT_EQ(sprites[3].flags, 0xFF);
  ASSERT_EQ(sub(16, 0), Error::None);
  EXPECT_EQ(sprites[0].command, 15);
  // Sprites past the list are left alone.
  for (uint8_t n : {6, 16, 17}) EXPECT_EQ(sub(n, 4, 1), Error::None);
}

TEST_F(Glimt2MapTest, EndingAPathWalkRestoresOrReportsALostSprite) {
  auto start_walk = [&] {
    MapPathRecord& r = map->path_state;
    r.pending = 1;
    r.valid = 1;
    r.generation = map->sprite_generation;
    r.sprite = 1;
    r.saved_flags = 0x41;
    r.saved_command = 6;
    r.saved_repetitions = 2;
  };
  start_walk();
  EXPECT_EQ(glimt2_path_walk_active(s), 1);
  ASSERT_EQ(sub(14), Error::None);
  EXPECT_EQ(rig.var16(18), 0xFFFF);
  map->location_mode = 1;
  ASSERT_EQ(sub(13), Error::None);
  EXPECT_EQ(sprites[1].flags, 0x41);
  EXPECT_EQ(sprites[1].command, 6);
  EXPECT_EQ(map->location_changed, 1);
  EXPECT_EQ(glimt2_path_walk_active(s), 0);
  ASSERT_EQ(sub(14), Error::None);
  EXPECT_EQ(rig.var16(18), 0);

  start_walk();
  ++map->sprite_generation;  // the list was rebuilt
  EXPECT_EQ(sub(13), Error::DanglingPathSprite);
  EXPECT_EQ(glimt2_path_walk_active(s), 0);
  EXPECT_EQ(sub(13), Error::None);
}

TEST_F(Glimt2MapTest, LocationModeResetsTheLastLocation) {
  map->last_location = 3;
  ASSERT_EQ(sub(9, 2), Error::None);
  EXPECT_EQ(map->location_mode, 2u);
  EXPECT_EQ(map->location_changed, 1);
  EXPECT_EQ(map->last_location, 0xFFFF);
  ASSERT_EQ(sub(9, 0), Error::None);
  EXPECT_EQ(map->location_changed, 0);
}

}  // namespace
}  // namespace kz3::testing
