// map/load_test.cpp: the tile map and sprite list readers over VM memory of
// both layouts: cell decoding, the cell limit, the wrapped sprite table and
// a table without its end, start entries, and map_call's table.
#include "map/map_fixture.h"

namespace kz3::testing {
namespace {

// Each TEST_P below runs once per game in the suite's list, so the cells are reached through both
// layouts' system pointers.
class MapLayoutTest : public MapTest, public ::testing::WithParamInterface<GameId> {};

TEST_P(MapLayoutTest, ModeZeroCellsDecodeThroughTheSystemPointer) {
  start(GetParam());
  // A cell takes three bytes here. 0x05 0x0C is the word 0x0C05: its low ten bits give lower 5,
  // its top six bits give 3, and the third byte's low nibble 2 adds 2 << 6, so upper is 131. Ten
  // set bits read as -1, no tile, and bit 7 of the third byte is the blocked flag.
  put(kMpxAt, {2, 0, 1, 0, 0x05, 0x0C, 0x02, 0xFF, 0xFF, 0x8F});
  ASSERT_EQ(call(MapOp::LoadTilemap), Error::None);
  EXPECT_EQ(state->map_w, 2u);
  EXPECT_EQ(state->map_h, 1u);
  EXPECT_EQ(state->cells[0].lower, 5);
  EXPECT_EQ(state->cells[0].upper, 131);
  EXPECT_EQ(state->cells[0].blocked, 0);
  EXPECT_EQ(state->cells[1].lower, -1);
  EXPECT_EQ(state->cells[1].upper, -1);
  EXPECT_EQ(state->cells[1].blocked, 1);
}

TEST_P(MapLayoutTest, OtherModeCellsAreWholeWords) {
  start(GetParam(), 1);
  // A cell takes five bytes here: two signed words and a flag byte. 0x03FF therefore stays 1023
  // instead of becoming -1, and 0xFFFE reads as -2.
  put(kMpxAt, {1, 0, 1, 0, 0xFF, 0x03, 0xFE, 0xFF, 0x20});
  ASSERT_EQ(call(MapOp::LoadTilemap), Error::None);
  EXPECT_EQ(state->cells[0].lower, 0x3FF);
  EXPECT_EQ(state->cells[0].upper, -2);
  EXPECT_EQ(state->cells[0].blocked, 1);
}

INSTANTIATE_TEST_SUITE_P(Layouts, MapLayoutTest,
                         ::testing::Values(GameId::Morivanta, GameId::Selvarinth));

TEST_F(MapTest, CellLimit) {
  start();
  view(3, 4, 5, 6, 1, 2);
  put(kMpxAt, open_mpx(111, 105));  // 11,655 cells
  ASSERT_EQ(call(MapOp::LoadTilemap), Error::None);
  EXPECT_EQ(state->cells[11654].lower, 1);
  EXPECT_TRUE(diags.empty());

  std::memset(state->cells, 0, sizeof state->cells);
  // Rewrites the four header bytes alone. The previous map's cell bytes still follow them with
  // lower tile 1, so cells[0] staying 0 shows that the limit is checked before decoding.
  put(kMpxAt, {0x88, 0x2D, 1, 0});  // 11,656 x 1
  diag_answer = Error::ExitRequested;
  EXPECT_EQ(call(MapOp::LoadTilemap), Error::ExitRequested);
  ASSERT_EQ(diag_kinds(), std::vector<uint16_t>{208});
  EXPECT_EQ(diags[0].values[0], 11656u);
  EXPECT_EQ(diags[0].values[1], 1u);
  EXPECT_EQ(state->cells[0].lower, 0) << "no cell is decoded";
  EXPECT_EQ(state->map_w, 11656u);
  EXPECT_EQ(state->view_x, 3u);
  EXPECT_EQ(state->view_h, 6u);
  EXPECT_EQ(state->anchor_y, 2u);

  diag_answer = Error::None;
  // Diagnostic 208 is fatal: answering None does not let the load continue but becomes an error of
  // its own.
  EXPECT_EQ(call(MapOp::LoadTilemap), Error::FatalCallbackReturned);
}

TEST_F(MapTest, DataPastTheImageIsRefused) {
  start();
  ASSERT_EQ(vm_sysptr_write(memory, SysPtr::MpxOffset, 0x7FFFFFFF), Error::None);
  EXPECT_EQ(call(MapOp::LoadTilemap), Error::InvalidFilePointer);
  // The cells run past the end of VM memory.
  ASSERT_EQ(vm_sysptr_write(memory, SysPtr::MpxOffset,
                            uint32_t(kVmMemorySize - base() - 10)),
            Error::None);
  // After the four header bytes six bytes of memory remain, enough for two three-byte cells; the
  // third cell of this 3 x 1 map has nothing left to read.
  image[kVmMemorySize - 10] = 3, image[kVmMemorySize - 8] = 1;
  EXPECT_EQ(call(MapOp::LoadTilemap), Error::EndOfBuffer);
}

TEST_F(MapTest, SpriteListFromTheTable) {
  start();
  CcdDef ccd;
  // Script 1 starts with 0x96: the high nibble is command 9, and the low nibble plus one gives 7
  // repetitions.
  ccd.scripts = {{0x00}, {0x96, 0x20}};
  ccd.sprites = {{0x41, 3, 2, 2, 300, 7, 0x05, 1}, {0x01, 1, 1, 1, 2, 3, 0, 0}};
  load(open_mpx(4, 4), ccd);
  ASSERT_EQ(state->sprite_count, 2u);
  const MapSprite& s = state->sprites[0];
  EXPECT_EQ(s.flags, 0x41);
  EXPECT_EQ(s.graphic, 3);
  EXPECT_EQ(s.x, 300);
  EXPECT_EQ(s.y, 7);
  EXPECT_EQ(s.direction, 0x05);
  EXPECT_EQ(s.command, 9);
  EXPECT_EQ(s.repetitions, 7);
  const uint64_t generation = state->sprite_generation;

  // A table whose first byte ends it empties the list; the sprite
  // operations then do nothing.
  put(kCcdAt, CcdDef{}.bytes());
  ASSERT_EQ(call(MapOp::LoadSpriteScripts), Error::None);
  EXPECT_EQ(state->sprite_count, 0u);
  EXPECT_EQ(state->sprite_generation, generation + 1);
  EXPECT_EQ(call(MapOp::MoveSprite, {0, 1}), Error::None);
  EXPECT_EQ(call(MapOp::SetSpriteState, {0, 3}), Error::None);
}

TEST_F(MapTest, OtherModeKeepsTheLoadersPlusOne) {
  start(GameId::Morivanta, 1);
  CcdDef ccd;
  ccd.scripts = {{0x93}};
  ccd.sprites = {{}};
  load(open_mpx(4, 4), ccd);
  EXPECT_EQ(state->sprites[0].repetitions, 4);
}

TEST_F(MapTest, SpriteTableAddressesWrap) {
  start();
  // The table starts 8 bytes before 65,536: entry 1 wraps to offset 6, the
  // header's last word, whose low byte 0xFF ends the list.
  std::vector<uint8_t> ccd(0x10010, 0);
  // Entry starts wrap, but the fields inside an entry do not. Entry 0's direction and script bytes
  // lie at 0x10000 and 0x10001, which is why the buffer is longer than 65,536 bytes; the zeros
  // there select script 0. Wrapped, they would be the header's 0xF8 and 0xFF.
  ccd[0] = 0xF8, ccd[1] = 0xFF;  // sprites at 0xFFF8
  ccd[2] = 0x20;                 // scripts at 0x20
  ccd[6] = 0xFF;
  ccd[0x20] = 0x30;              // script 0 at 0x30
  ccd[0x30] = 0x21;
  ccd[0xFFF8] = 0x01, ccd[0xFFFA] = 1, ccd[0xFFFB] = 1;
  ccd[0xFFFC] = 9;  // x
  put(kCcdAt, ccd);
  ASSERT_EQ(call(MapOp::LoadSpriteScripts), Error::None);
  ASSERT_EQ(state->sprite_count, 1u);
  EXPECT_EQ(state->sprites[0].x, 9);
  EXPECT_EQ(state->sprites[0].command, 2);
}

TEST_F(MapTest, SpriteTableWithoutItsEndStops) {
  start();
  // Every wrapped address holds a sprite: the list would repeat forever.
  std::vector<uint8_t> ccd(0x10000, 0x01);
  // Stepping 14 bytes at a time from 0x10 lands on even offsets only and returns to the start
  // after 32,768 entries, without meeting an 0xFF.
  ccd[0] = 0x10, ccd[1] = 0;
  ccd[2] = 0x00, ccd[3] = 0;  // scripts at 0: script 1 starts at 0
  put(kCcdAt, ccd);
  EXPECT_EQ(call(MapOp::LoadSpriteScripts), Error::EndOfBuffer);
}

TEST_F(MapTest, StartEntryPlacesSpriteAndView) {
  struct Case {
    const char* what;
    std::array<uint8_t, 4> entry;
    uint32_t want_view_x, want_view_y;
  };
  const Case cases[] = {
      {"inside", {2, 1, 5, 6}, 2, 1},
      {"view at the right edge", {6, 1, 5, 6}, 6, 1},  // 6 + 4 = map width
      {"past the edge", {9, 9, 5, 6}, 6, 4},
  };
  start();
  view(0, 0, 4, 6);
  CcdDef ccd;
  ccd.sprites = {{}};
  // An entry holds view x, view y, sprite x and sprite y, and its index is the case's index. A 4 x
  // 6 view on a 10 x 10 map can start at (6, 4) at most, so {9, 9} is pulled back to that.
  for (const Case& c : cases) ccd.starts.push_back(c.entry);
  load(open_mpx(10, 10), ccd);
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    ASSERT_EQ(call(MapOp::LoadSprite, {i, 0, 3}), Error::None) << c.what;
    EXPECT_EQ(state->view_x, c.want_view_x) << c.what;
    EXPECT_EQ(state->view_y, c.want_view_y) << c.what;
    EXPECT_EQ(state->sprites[0].x, c.entry[2]) << c.what;
    EXPECT_EQ(state->sprites[0].direction, 3 << 2) << c.what;
    EXPECT_EQ(state->history_index, 0u);
    // The whole ring is filled with the start position, so looking back in it cannot return a
    // place from before the sprite was put here.
    for (const MapHistoryEntry& h : state->history) {
      EXPECT_EQ(h.x, c.entry[2]);
      EXPECT_EQ(h.y, c.entry[3]);
      EXPECT_EQ(h.direction, 3 << 2);
    }
  }
}

TEST_F(MapTest, NumbersWithoutAnOperation) {
  start();
  // 1000 lies far beyond the operations; the smaller numbers are gaps between them.
  for (uint32_t n : {3u, 18u, 19u, 21u, 23u, 26u, 1000u}) {
    EXPECT_EQ(map_call(*state, n, {}), Error::InvalidDriverSlot) << n;
    EXPECT_TRUE(map_op_name(n).empty()) << n;
  }
  EXPECT_EQ(map_op_name(15), "path_sprite");
  EXPECT_EQ(map_op_shape(25).numbers, 3);
  EXPECT_EQ(map_op_shape(25).name_first, 1);
}

}  // namespace
}  // namespace kz3::testing
