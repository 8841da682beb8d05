// The classic views over maps built in a memory bank: the dungeon's set-up,
// steps, input and drawing; the tile map's cells, characters, drawing,
// leader moves and queries; the tactical view with and without pictures.
#include "graphics_support.h"

namespace kz3::testing {
namespace {

// --- The dungeon ----------------------------------------------------------------------------

constexpr uint16_t kMaze = 0x0100;

struct DungeonRig {
  std::unique_ptr<ClassicMemory> memory = make_memory();
  TestPlanes planes;
  std::unique_ptr<ClassicMapView> view = std::make_unique<ClassicMapView>();
  explicit DungeonRig(uint16_t width = 10, uint16_t height = 10) {
    classic_write_system_var(*memory, 7, 2);
    put(kMaze, width);
    put(kMaze + 2, height);
  }
  void put(uint32_t at, uint16_t v) { put_word(*memory, 2 * 0x10000 + at, v); }
  void cell(uint16_t x, uint16_t y, uint16_t walls) { put(kMaze + 4 + 4 * (y * 10 + x), walls); }
  DungeonAnswer command(uint32_t c, std::vector<uint16_t> items = {},
                        ClassicViewInput in = {}) {
    DungeonAnswer a;
    classic_dungeon_command(a, *view, *memory, planes.p, c, items.data(),
                            static_cast<uint32_t>(items.size()), in);
    return a;
  }
  void all_palette(uint16_t word) {
    for (uint16_t& w : planes.p.palette16) w = word;
  }
};

ClassicViewInput keys(uint8_t up, uint8_t down, uint8_t left, uint8_t right, uint8_t cancel = 0) {
  ClassicViewInput in;
  in.filled = 1;
  in.input.up = up, in.input.down = down, in.input.left = left, in.input.right = right;
  in.input.cancel = cancel;
  return in;
}
ClassicViewInput click(uint16_t x, uint16_t y) {
  ClassicViewInput in;
  in.filled = 1;
  in.input.confirm = 1;
  in.input.x = x, in.input.y = y;
  return in;
}

TEST(ClassicDungeon, SetUp) {
  DungeonRig r;
  EXPECT_EQ(r.command(0, {kMaze, 3, 0, 0}).redraw, 0);
  const ClassicMapView& v = *r.view;
  EXPECT_EQ(v.facing, 3);  // north, with the orientation flag
  EXPECT_EQ(v.orientation, 1);
  EXPECT_EQ(v.active, 1);
  EXPECT_EQ(v.bank, 2u);
  EXPECT_EQ(v.map_width, 10);
  EXPECT_EQ(v.map_height, 10);
  EXPECT_EQ(v.x, 0);
  EXPECT_EQ(v.y, 0);
  EXPECT_EQ(v.view_left, 19);
  EXPECT_EQ(v.view_top, 64);
  EXPECT_EQ(v.view_width, 336);
  EXPECT_EQ(v.view_height, 196);
  r.command(0, {kMaze, 1, 12, 9});
  EXPECT_EQ(v.x, 1);
  EXPECT_EQ(v.y, 9);
  r.command(0, {kMaze});
  EXPECT_EQ(v.facing, 0);
  classic_write_system_var(*r.memory, 7, 9);  // 8 and above: bank 1
  r.command(0, {kMaze});
  EXPECT_EQ(v.bank, 1u);
  EXPECT_EQ(v.map_width, 0);
}

TEST(ClassicDungeon, QueriesAndDirectSettings) {
  DungeonRig r;
  r.command(0, {kMaze, 2, 4, 5});
  EXPECT_EQ(r.command(12).answer, 2);
  EXPECT_EQ(r.command(13).answer, 4);
  EXPECT_EQ(r.command(14).answer, 5);
  r.command(10, {7, 300});  // no checks
  EXPECT_EQ(r.view->facing, 3);
  EXPECT_EQ(r.view->x, 300);
  EXPECT_EQ(r.view->y, 5);
  EXPECT_EQ(r.command(99).answer, 0);
  EXPECT_EQ(r.command(7).redraw, 1);  // turn right
  EXPECT_EQ(r.view->facing, 2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(classic_dungeon_step(*r.view, *r.memory, 2), 3);
  EXPECT_EQ(r.view->facing, 2);
  EXPECT_EQ(classic_dungeon_step(*r.view, *r.memory, 4), 0xFFFF);
}

TEST(ClassicDungeon, WallsDoorsAndEdges) {
  struct Case {
    const char* what;
    uint16_t x, y, facing, walls;
    uint16_t answer, want_x, want_y;
  };
  // Facing 3 is north (y - 1, the nibble in bits 12..15); facing 0 is west.
  const Case cases[] = {
      {"open", 5, 5, 3, 0x0000, 1, 5, 4},  {"door 2", 5, 5, 3, 0x2000, 1, 5, 4},
      {"door 3", 5, 5, 3, 0x3000, 1, 5, 4}, {"wall 1", 5, 5, 3, 0x1000, 2, 5, 5},
      {"wall 5", 5, 5, 3, 0x5000, 2, 5, 5}, {"top row", 5, 0, 3, 0x0000, 2, 5, 0},
      {"west edge", 0, 5, 0, 0x0000, 2, 0, 5}, {"only the low 3 bits", 5, 5, 3, 0x8000, 1, 5, 4},
  };
  for (const Case& c : cases) {
    DungeonRig r;
    r.command(0, {kMaze, c.facing, c.x, c.y});
    r.cell(c.x, c.y, c.walls);
    EXPECT_EQ(classic_dungeon_step(*r.view, *r.memory, 0), c.answer) << c.what;
    EXPECT_EQ(r.view->x, c.want_x) << c.what;
    EXPECT_EQ(r.view->y, c.want_y) << c.what;
  }
  // The input step answers 1 for a step forward whether it moved or not.
  DungeonRig r;
  r.command(0, {kMaze, 3, 5, 5});
  r.cell(5, 5, 0x1000);
  const DungeonAnswer a = r.command(2, {}, keys(1, 0, 0, 0));
  EXPECT_EQ(a.answer, 1);
  EXPECT_EQ(a.redraw, 1);
  EXPECT_EQ(r.view->y, 5);
  // Backward goes against the facing, through the south nibble.
  r.cell(5, 5, 0x0010);
  EXPECT_EQ(classic_dungeon_step(*r.view, *r.memory, 1), 2);
  r.cell(5, 5, 0x0000);
  EXPECT_EQ(classic_dungeon_step(*r.view, *r.memory, 1), 1);
  EXPECT_EQ(r.view->y, 6);
}

TEST(ClassicDungeon, MapsWithoutSizeAndInactiveViews) {
  DungeonRig r(0, 0);
  r.command(0, {kMaze, 3});
  EXPECT_EQ(r.view->x, 1);
  EXPECT_EQ(r.view->y, 1);
  EXPECT_EQ(classic_dungeon_step(*r.view, *r.memory, 0), 1);
  EXPECT_EQ(r.view->y, 0);
  EXPECT_EQ(classic_dungeon_step(*r.view, *r.memory, 0), 2);  // not below 0
  r.view->y = 0xFFFF;
  EXPECT_EQ(classic_dungeon_step(*r.view, *r.memory, 1), 2);  // nor past 65,535
  // An inactive view meets no walls.
  DungeonRig s;
  s.command(0, {kMaze, 3, 5, 5});
  s.cell(5, 5, 0x1111);
  s.view->active = 0;
  EXPECT_EQ(classic_dungeon_step(*s.view, *s.memory, 0), 1);
}

TEST(ClassicDungeon, InputStep) {
  struct Case {
    const char* what;
    ClassicViewInput in;
    uint16_t answer;
    uint16_t facing, y;  // after it, from facing 3 at (5, 5)
  };
  const Case cases[] = {
      {"nothing this frame", ClassicViewInput{}, 0, 3, 5},
      {"no key", keys(0, 0, 0, 0), 0, 3, 5},
      {"cancel", keys(1, 0, 0, 0, 1), 10, 3, 5},
      {"up", keys(1, 0, 0, 0), 1, 3, 4},
      {"down", keys(0, 1, 0, 0), 1, 3, 6},
      {"left", keys(0, 0, 1, 0), 2, 0, 5},
      {"right", keys(0, 0, 0, 1), 3, 2, 5},
      {"panel, lower left", click(500, 250), 2, 0, 5},
      {"panel, lower right", click(600, 250), 3, 2, 5},
      {"panel, upper", click(600, 200), 1, 3, 4},
      {"view, left", click(200, 100), 2, 0, 5},
      {"view, right", click(420, 100), 3, 2, 5},
      {"view, upper middle", click(300, 223), 1, 3, 4},
      {"view, lower middle", click(300, 240), 1, 3, 6},
      {"elsewhere", click(10, 10), 10, 3, 5},
  };
  for (const Case& c : cases) {
    DungeonRig r;
    r.command(0, {kMaze, 3, 5, 5});
    const DungeonAnswer a = r.command(2, {}, c.in);
    EXPECT_EQ(a.answer, c.answer) << c.what;
    EXPECT_EQ(a.redraw, 1) << c.what;
    EXPECT_EQ(r.view->facing, c.facing) << c.what;
    EXPECT_EQ(r.view->y, c.y) << c.what;
  }
}

TEST(ClassicDungeon, ColoursAndBrickFace) {
  DungeonRig r;
  r.all_palette(0x555);
  r.command(0, {kMaze, 3, 5, 0});  // north on the top row: walls ahead
  r.command(1);
  auto at = [&](int x, int y) { return r.planes.at(0, x, y); };
  // All colours equal: ceiling 1, floor 2, depths 7, 5, 3, 0, outline 0,
  // accent 9. The view starts at (152, 64), 336 x 196.
  EXPECT_EQ(at(152, 64), 1);
  EXPECT_EQ(at(160, 250), 2);
  // The face one cell ahead: (244, 126) .. (395, 197), colour 3 with joints.
  EXPECT_EQ(at(300, 130), 3);
  EXPECT_EQ(at(300, 143), 0);  // a horizontal joint at T + H / 4
  EXPECT_EQ(at(281, 130), 0);  // a vertical joint of the first band
  EXPECT_EQ(at(299, 150), 0);  // the second band's joints move by W / 8
  EXPECT_EQ(at(281, 150), 3);
  EXPECT_EQ(at(244, 150), 9);  // the border
  EXPECT_EQ(at(395, 150), 9);
  EXPECT_EQ(at(300, 126), 9);
  // The side walls of that cell: columns 48..91 from each edge.
  EXPECT_EQ(at(152 + 60, 150), 5);
  EXPECT_EQ(at(152 + 335 - 60, 150), 5);
  EXPECT_EQ(at(152 + 92, 130), 9);
  EXPECT_EQ(at(152 + 48, 64 + 32), 9);  // a column's end pixel
  // Nothing drawn on the cell itself: its sides stay ceiling and floor.
  EXPECT_EQ(at(160, 100), 1);
  // The minimap: the position in 7, the others in 1 (no walls here).
  EXPECT_EQ(at(18 + 25, 106), 7);
  EXPECT_EQ(at(18, 106), 1);
  EXPECT_EQ(at(16, 104), 0);
  EXPECT_EQ(r.planes.p.changed, 1);
}

TEST(ClassicDungeon, DoorFrameAndMinimapWalls) {
  DungeonRig r;
  r.all_palette(0x555);
  r.command(0, {kMaze, 3, 5, 5});
  r.cell(5, 5, 0x2000);  // a door north of the player
  r.cell(0, 0, 0x0001);
  r.command(1);
  auto at = [&](int x, int y) { return r.planes.at(0, x, y); };
  // The door's face is level 1: (200, 96) .. (439, 227), W 239, H 131:
  // jambs 47 wide, lintel 21 high, in colour 5; the opening shows behind.
  EXPECT_EQ(at(210, 150), 5);
  EXPECT_EQ(at(247, 150), 9);  // the left jamb's inner edge
  EXPECT_EQ(at(300, 110), 5);  // the lintel
  EXPECT_EQ(at(300, 117), 9);  // its lower edge
  EXPECT_EQ(at(300, 96), 0);   // the outline along the top
  EXPECT_EQ(at(320, 200), 2);  // the floor behind the opening
  EXPECT_EQ(at(18, 106), 2);   // a cell with a wall word
  EXPECT_EQ(at(18 + 5, 106), 1);
}

// --- The tile map ----------------------------------------------------------------------------

constexpr uint16_t kRecord = 0x2000;
constexpr uint16_t kGrid = 0x3000;
constexpr uint16_t kChars = 0x4000;
constexpr uint16_t kNumbers = 0x5000;
constexpr uint16_t kAddresses = 0x5100;
constexpr uint16_t kPattern = 0x5200;
constexpr uint32_t kTileBank = 3;

struct TileRig {
  std::unique_ptr<ClassicMemory> memory = make_memory();
  TestPlanes planes;
  std::unique_ptr<ClassicMapView> view = std::make_unique<ClassicMapView>();
  uint8_t* bank = memory->bytes + kTileBank * 0x10000;

  TileRig(uint16_t map_w = 30, uint16_t map_h = 20, uint16_t view_w = 40, uint16_t view_h = 25) {
    word(kRecord, kGrid);
    word(kRecord + 10, 1);  // view left: column 1 (16 pixels)
    word(kRecord + 12, 0);
    word(kRecord + 14, view_w);
    word(kRecord + 16, view_h);
    word(kRecord + 30, map_w);
    word(kRecord + 32, map_h);
    word(kRecord + 36, 1);  // the standard layout
    word(kRecord + 40, kAddresses);
    word(kRecord + 42, kNumbers);
    word(kRecord + 46, kChars);
    word(kGrid, map_w);
    word(kGrid + 2, map_h);
    for (uint32_t y = 0; y < map_h; ++y)
      for (uint32_t x = 0; x < map_w; ++x) tile(x, y, static_cast<uint16_t>(100 + x));
    // Pattern set 0, every frame: pattern 1, one tile (word 41).
    for (int f = 0; f < 8; ++f) bank[kNumbers + f] = 1;
    word(kAddresses + 2, kPattern);
    bank[kPattern] = 1;
    bank[kPattern + 2] = 1;
    word(kPattern + 4, 41);
    bank[kChars] = 0xFF;
  }
  void word(uint32_t at, uint16_t v) {
    bank[at & 0xFFFF] = static_cast<uint8_t>(v);
    bank[(at + 1) & 0xFFFF] = static_cast<uint8_t>(v >> 8);
  }
  uint16_t word_of(uint32_t at) const { return static_cast<uint16_t>(bank[at] | bank[at + 1] << 8); }
  void tile(uint32_t x, uint32_t y, uint16_t v) {
    word(kGrid + 4 + 2 * (y * word_of(kRecord + 30) + x), v);
  }
  // Character i: visible, at (x, y), facing byte f; the list ends after it.
  void character(uint32_t i, uint16_t x, uint16_t y, uint8_t facing = 2, uint8_t flags = 2) {
    const uint32_t e = kChars + 16 * i;
    bank[e] = flags;
    word(e + 1, x);
    word(e + 3, y);
    bank[e + 6] = 0;
    bank[e + 10] = facing;
    bank[e + 16] = 0xFF;
  }
  void build() {
    classic_map_build_cells(*view, *memory, kTileBank, kRecord);
    classic_map_overlay_characters(*view, *memory, kTileBank, kRecord);
  }
  const ClassicMapCell& cell(uint32_t column, uint32_t row) const {
    const uint32_t n = word_of(kRecord + 14) < 40 ? word_of(kRecord + 14) : 40;
    return view->cells[row * n + column];
  }
};

TEST(ClassicTileMap, CellsFromTheGrid) {
  TileRig r;
  r.build();
  EXPECT_EQ(r.cell(0, 0).tile, 100);
  EXPECT_EQ(r.cell(29, 19).tile, 129);
  for (uint32_t j = 30; j < 40; ++j) EXPECT_EQ(r.cell(j, 0).tile, 0) << j;
  EXPECT_EQ(r.cell(0, 20).tile, 0);  // rows past the map's bottom

  TileRig wide(60, 20, 40, 25);
  wide.word(kRecord + 26, 50);
  wide.build();
  EXPECT_EQ(wide.cell(0, 0).tile, 120);  // scroll 50 is used as 20
  EXPECT_EQ(wide.cell(39, 0).tile, 159);
  wide.word(kRecord + 26, 10);
  wide.build();
  EXPECT_EQ(wide.cell(0, 0).tile, 110);

  TileRig none;
  none.word(kRecord + 14, 0);
  none.view->cells[0].tile = 7;
  none.build();
  EXPECT_EQ(none.view->cells[0].tile, 7);  // nothing happens without a view
}

TEST(ClassicTileMap, CharactersFillThreeSlots) {
  TileRig r;
  for (uint32_t i = 0; i < 4; ++i) r.character(i, 3, 2);
  r.word(kAddresses + 2 * 2, kPattern + 16);  // character 3 uses pattern 2
  r.bank[kChars + 16 * 3 + 6] = 1;            // set 1
  r.bank[kNumbers + 8 + 2] = 2;
  r.bank[kPattern + 16] = 1, r.bank[kPattern + 18] = 1;
  r.word(kPattern + 20, 77);
  r.character(4, 3, 3, 2, 0x82);  // bit 7: hidden
  r.build();
  const ClassicMapCell& c = r.cell(3, 2);
  EXPECT_EQ(c.slots[0], 42);
  EXPECT_EQ(c.slots[1], 42);
  EXPECT_EQ(c.slots[2], 42);  // the fourth does not fit
  EXPECT_EQ(r.cell(3, 3).slots[0], 0);
  EXPECT_EQ(r.bank[kChars + 11], 1);  // the size stored in the entry
  EXPECT_EQ(r.bank[kChars + 12], 1);
}

TEST(ClassicTileMap, DrawingPixelsAndPlanes) {
  TileRig r(1, 1, 1, 1);
  r.tile(0, 0, 0);
  r.character(0, 0, 0);
  // Map tile 0 in plane 2: pixel (0, 0) 12, (1, 0) 3, (2, 0) 3.
  r.planes.set(2, 0, 0, 12);
  r.planes.set(2, 1, 0, 3);
  r.planes.set(2, 2, 0, 3);
  // Character tile 41 (41 mod 40 = 1, row 1): at (16, 16) in plane 2.
  r.planes.set(2, 16, 16, 5);
  r.planes.set(2, 17, 16, 8);
  r.planes.set(2, 18, 16, 5);
  r.build();
  EXPECT_TRUE(classic_map_draw(*r.view, *r.memory, r.planes.p, kTileBank, kRecord, false));
  // The cell is at (16, 0): the view's left column 1.
  EXPECT_EQ(r.planes.at(0, 16, 0), 4);  // the map pixel has bit 3: 12 & 7
  EXPECT_EQ(r.planes.at(0, 17, 0), 3);  // the character's 8 is transparent
  EXPECT_EQ(r.planes.at(0, 18, 0), 5);
  EXPECT_EQ(r.planes.at(0, 15, 0), 0);
  r.planes.p.changed = 0;
  r.planes.set(0, 18, 0, 9);
  EXPECT_FALSE(classic_map_draw(*r.view, *r.memory, r.planes.p, kTileBank, kRecord, false));
  EXPECT_EQ(r.planes.at(0, 18, 0), 9);
  EXPECT_EQ(r.planes.p.changed, 0);
  EXPECT_TRUE(classic_map_draw(*r.view, *r.memory, r.planes.p, kTileBank, kRecord, true));
  EXPECT_EQ(r.planes.at(0, 18, 0), 5);

  // Keyed character tiles in plane 3 (plane 2's block empty) are taken from 3.
  TileRig s(1, 1, 1, 1);
  s.tile(0, 0, 0);
  s.character(0, 0, 0);
  s.planes.set(3, 16, 16, 8);
  s.planes.set(3, 17, 16, 6);
  s.build();
  classic_map_draw(*s.view, *s.memory, s.planes.p, kTileBank, kRecord, false);
  EXPECT_EQ(s.planes.at(0, 17, 0), 6);
}

TEST(ClassicTileMap, LeaderMoves) {
  TileRig r;
  r.character(0, 5, 5, 0);
  r.build();
  auto press = [&](ClassicViewInput in) {
    classic_map_move_leader(*r.view, *r.memory, kTileBank, kRecord, in);
    return std::make_tuple(r.word_of(kChars + 1), r.word_of(kChars + 3), r.bank[kChars + 10]);
  };
  EXPECT_EQ(press(keys(0, 0, 1, 0)), std::make_tuple(4, 5, 6));
  EXPECT_EQ(press(keys(0, 0, 1, 0)), std::make_tuple(3, 5, 7));
  EXPECT_EQ(press(keys(0, 0, 1, 0)), std::make_tuple(2, 5, 6));
  EXPECT_EQ(r.view->trail[0].x, 3);
  EXPECT_EQ(r.view->trail[0].facing, 6);
  EXPECT_EQ(r.view->trail[1].x, 4);
  // A blocked tile on the left still turns the leader.
  r.tile(1, 5, 0x8000);
  EXPECT_EQ(press(keys(1, 0, 0, 0)), std::make_tuple(2, 4, 0));
  EXPECT_EQ(press(keys(0, 1, 0, 0)), std::make_tuple(2, 5, 2));
  EXPECT_EQ(press(keys(0, 0, 1, 0)), std::make_tuple(2, 5, 6));
  // Nothing without input this frame.
  EXPECT_EQ(press(ClassicViewInput{}), std::make_tuple(2, 5, 6));
  // Clicks: the leader's centre (view left 16 px) does nothing; far right
  // moves right, far above moves up.
  EXPECT_EQ(press(click(16 + 2 * 16 + 8, 5 * 16 + 8)), std::make_tuple(2, 5, 6));
  EXPECT_EQ(press(click(16 + 2 * 16 + 40, 5 * 16 + 8)), std::make_tuple(3, 5, 4));
  EXPECT_EQ(press(click(16 + 3 * 16 + 8, 16)), std::make_tuple(3, 4, 0));
  EXPECT_EQ(press(click(8, 16)), std::make_tuple(3, 4, 0));  // left of the view
  // The map's edge and a hidden leader.
  r.word(kChars + 1, 29);
  EXPECT_EQ(press(keys(0, 0, 0, 1)), std::make_tuple(29, 4, 4));
  r.bank[kChars] = 0x82;
  EXPECT_EQ(press(keys(0, 0, 1, 0)), std::make_tuple(29, 4, 4));
}

TEST(ClassicTileMap, ScrollFollowsTheLeader) {
  TileRig r(60, 40, 20, 10);
  r.character(0, 30, 20, 0);
  r.build();
  classic_map_move_leader(*r.view, *r.memory, kTileBank, kRecord, keys(0, 0, 0, 1));
  EXPECT_EQ(r.word_of(kRecord + 26), 21);  // 31 - 10
  EXPECT_EQ(r.word_of(kRecord + 28), 15);  // 20 - 5
  r.word(kChars + 1, 58);
  classic_map_move_leader(*r.view, *r.memory, kTileBank, kRecord, keys(0, 0, 0, 1));
  EXPECT_EQ(r.word_of(kRecord + 26), 40);  // at most 60 - 20
  r.word(kChars + 1, 3);
  classic_map_move_leader(*r.view, *r.memory, kTileBank, kRecord, keys(0, 0, 1, 0));
  EXPECT_EQ(r.word_of(kRecord + 26), 0);
}

TEST(ClassicTileMap, Queries) {
  TileRig r;
  r.character(0, 5, 5);
  r.character(1, 6, 6, 2, 0);  // not visible
  r.character(2, 4, 6);
  EXPECT_EQ(classic_map_hover_query(*r.memory, kTileBank, kRecord, 0), 2);
  EXPECT_EQ(classic_map_hover_query(*r.memory, kTileBank, kRecord, 2), 0);
  r.word(kChars + 32 + 1, 7);
  EXPECT_EQ(classic_map_hover_query(*r.memory, kTileBank, kRecord, 0), 0xFFFF);

  // Standard regions: list 1 at 0x6000.
  r.word(kRecord + 50, 0x6000);
  const uint16_t regions[] = {0, 0, 4, 4, 5, 5, 9, 9, 0xFFFF};
  for (uint32_t i = 0; i < 9; ++i) r.word(0x6000 + 2 * i, regions[i]);
  EXPECT_EQ(classic_map_hit_query(*r.memory, kTileBank, kRecord, 1), 1);
  EXPECT_EQ(classic_map_hit_query(*r.memory, kTileBank, kRecord, 0), 0xFFFF);  // address 0
  r.word(kChars + 1, 20);
  EXPECT_EQ(classic_map_hit_query(*r.memory, kTileBank, kRecord, 1), 0xFFFF);

  // The compact layout: characters at +44, regions at +46.
  TileRig c;
  c.word(kRecord + 36, 0);
  c.word(kRecord + 40, kRecord + 50);
  c.word(kRecord + 44, 0x7000);
  c.word(kRecord + 46, 0x7100);
  c.bank[0x7000] = 2;
  c.word(0x7001, 3);
  c.word(0x7003, 4);
  const uint8_t compact[] = {7, 0, 0, 2, 2, 9, 3, 4, 3, 4, 0xFF};
  std::memcpy(c.bank + 0x7100, compact, sizeof compact);
  EXPECT_EQ(classic_map_hit_query(*c.memory, kTileBank, kRecord, 0), 9);
}

TEST(ClassicTileMap, CopyTiles) {
  TileRig r(10, 10, 10, 10);
  classic_map_copy_tiles(*r.memory, kTileBank, kRecord, 1, 1, 2, 2, 5, 6);
  EXPECT_EQ(r.word_of(kGrid + 4 + 2 * (6 * 10 + 5)), 101);
  EXPECT_EQ(r.word_of(kGrid + 4 + 2 * (7 * 10 + 6)), 102);
  EXPECT_EQ(r.word_of(kGrid + 4 + 2 * (6 * 10 + 7)), 107);  // untouched
  classic_map_copy_tiles(*r.memory, kTileBank, kRecord, 3, 1, 2, 2, 0, 0);  // x1 < x0
  EXPECT_EQ(r.word_of(kGrid + 4), 100);
}

// --- The tactical view --------------------------------------------------------------------------

struct TacticalRig : StatementRig {
  static constexpr uint16_t kTable = 0x1000;
  static constexpr uint16_t kUnits = 0x3000;
  uint8_t* bank = memory->bytes + 0x10000;
  explicit TacticalRig(uint16_t columns = 30, uint16_t rows = 12) {
    ClassicGridCursor& g = state->grid;
    g.active = 1;
    g.bank = 1;
    g.table = kTable;
    g.entry_table = kUnits;
    g.columns = columns;
    g.rows = rows;
  }
  void terrain(uint32_t column, uint32_t row, uint8_t t) {
    bank[kTable + 5 + 4 * (row * state->grid.columns + column)] = t;
  }
  void unit(uint32_t i, uint8_t kind, uint8_t side, uint8_t x, uint8_t y) {
    uint8_t* e = bank + kUnits + 8 * i;
    e[0] = 1, e[1] = kind, e[2] = side, e[3] = x, e[4] = y;
  }
  void update() { classic_tactical_view_update(*state); }
  uint8_t at(int x, int y) const { return planes.at(0, x, y); }
};

TEST(ClassicTactical, SquaresWithoutPictures) {
  TacticalRig r;
  r.terrain(0, 0, 8);
  r.terrain(1, 0, 43);
  r.unit(0, 3, 0, 1, 0);
  r.unit(1, 3, 1, 2, 0);
  r.unit(2, 0xFF, 0, 3, 0);  // skipped
  r.state->grid.cursor_column = 10;
  r.update();
  EXPECT_EQ(r.at(16 + 5, 16 + 5), 4);
  EXPECT_EQ(r.at(16, 16 + 5), 0);  // grid lines
  EXPECT_EQ(r.at(16 + 5, 16), 0);
  EXPECT_EQ(r.at(48 + 2, 16 + 2), 12);
  EXPECT_EQ(r.at(48 + 6, 16 + 6), 5);
  EXPECT_EQ(r.at(48 + 16, 16 + 16), 7);
  EXPECT_EQ(r.at(80 + 7, 16 + 7), 2);
  EXPECT_EQ(r.at(112 + 16, 16 + 16), 1);  // terrain 0
  EXPECT_EQ(r.at(112 + 16, 48 + 16), 1);
  EXPECT_EQ(r.planes.p.changed, 1);
}

TEST(ClassicTactical, VisibleWindow) {
  TacticalRig r;
  r.unit(0, 3, 0, 18, 0);
  r.unit(1, 3, 0, 19, 0);
  r.unit(2, 3, 0, 0, 8);
  r.unit(3, 3, 0, 0, 9);
  r.update();
  EXPECT_EQ(r.at(16 + 32 * 18 + 16, 16 + 16), 7);  // the 19th column
  EXPECT_EQ(r.at(16 + 32 * 19 + 5, 16 + 16), 0);  // past it: nothing
  EXPECT_EQ(r.at(16 + 16, 16 + 32 * 8 + 16), 7);
  EXPECT_EQ(r.at(16 + 16, 16 + 32 * 9 + 16), 0);

  TacticalRig past;
  past.state->grid.first_column = 30;
  past.state->grid.cursor_column = 30;
  for (uint8_t& b : past.planes.buffers[0]) b = 9;
  past.update();
  EXPECT_EQ(past.at(16 + 5, 16 + 5), 9);  // no cells, no cursor
  EXPECT_EQ(past.at(17, 17), 9);
  EXPECT_EQ(past.at(520, 383), 0);  // the status box
  EXPECT_EQ(past.at(607, 368), 0);
}

TEST(ClassicTactical, CursorAndStatus) {
  TacticalRig r(200, 12);
  ClassicGridCursor& g = r.state->grid;
  g.first_column = 120;
  g.cursor_column = 123;
  g.cursor_row = 5;
  classic_write_system_var(*r.memory, 17, 11);
  classic_write_system_var(*r.memory, 18, 22);
  classic_write_system_var(*r.memory, 19, 0x33);
  r.update();
  EXPECT_EQ(std::string(r.text.line, r.text.pending), "2305");
  EXPECT_EQ(r.text.glyphs, 4u);
  EXPECT_EQ(classic_read_system_var(*r.memory, 17), 11);
  EXPECT_EQ(classic_read_system_var(*r.memory, 18), 22);
  EXPECT_EQ(classic_read_system_var(*r.memory, 19), 0x33);
  // The frame around cell (3, 5) of the view: corner (112, 176).
  EXPECT_EQ(r.at(112, 176), 7);
  EXPECT_EQ(r.at(113, 177), 7);
  EXPECT_EQ(r.at(143, 207), 7);
  EXPECT_EQ(r.at(114, 178), 1);  // inside the frame: terrain 0's colour
}

TEST(ClassicTactical, PicturesFromPlanes) {
  TacticalRig r;
  // Plane 1 holds terrain: every sampled byte set; the block of terrain 85
  // at (160, 160) in colour 9.
  std::fill(r.planes.buffers[1].begin(), r.planes.buffers[1].begin() + 320 * 640, 1);
  for (int y = 160; y < 192; ++y)
    for (int x = 160; x < 192; ++x) r.planes.set(1, x, y, 9);
  // Plane 3 holds units at row 320: kind 2 of side 0 at (64, 320), keyed 8.
  for (int k = 0; k < 64; ++k) r.planes.buffers[3][320 * 640 + 37 * k] = 1;
  for (int y = 320; y < 352; ++y)
    for (int x = 64; x < 96; ++x) r.planes.set(3, x, y, x < 80 ? 8 : 6);
  r.terrain(0, 0, 85);
  r.unit(0, 2, 0, 0, 0);
  r.terrain(1, 0, 17);  // (32, 32) in plane 1: colour 1
  r.update();
  EXPECT_EQ(r.at(16 + 2, 16 + 2), 9);    // terrain kept where the unit is keyed
  EXPECT_EQ(r.at(16 + 20, 16 + 2), 6);   // the unit's pixels
  EXPECT_EQ(r.at(48 + 20, 16 + 20), 1);
}

}  // namespace
}  // namespace kz3::testing
