// brenn/dungeon_test.cpp: the dungeon's map load, palette, visible walls,
// moves, frame pacing and the drawing of 4-bit wall images.
#include "brenn/brenn_fixture.h"

namespace kz3::testing {
namespace {

// Checks the dungeon calls of System 20 and the wall drawing beneath them. BrennDungeon writes a
// map, a palette and wall data into the VM image, loads them with sub-function 0, then places,
// draws and moves with sub-functions 1, 2 and 3, and reads the outcome from VM variables, recorded
// commands and pixels. WallDraw leaves out the driver and the VM: it hands dungeon_draw_cg a
// state, a wall slice and a pixel buffer of its own, so that nibble order, mirroring and each
// refusal show up alone.
constexpr uint32_t kMap = 0x10000, kPalette = 0x11000, kMarker = 0x12000;
constexpr uint32_t kWalls = 0x100000;  // all three types: one slice
constexpr uint64_t kSliceBytes = 966624;

struct Cell {
  uint32_t x, y;
  // The top four bits are the north side and the next four the east side: 0x8000 stops a step
  // north, and 0x0300 is met on the way east.
  uint16_t wall;
  uint8_t event;
};

class BrennDungeon : public BrennTest {
 protected:
  void SetUp() override {
    BrennTest::SetUp();
    start();
    // Drawing goes to the slot named by this variable, so the pixels are looked up in slot 0.
    ASSERT_EQ(vm_sysvar_write(sys->memory, SysVar::DstSurface, 0), Error::None);
  }
  void put16(uint64_t at, uint16_t v) {
    vm()[at] = uint8_t(v);
    vm()[at + 1] = uint8_t(v >> 8);
  }
  // Lays the map out as width, height, then four bytes per cell, row by row: cell (1, 1) of a map
  // 3 wide starts at 4 + (1 * 3 + 1) * 4 = 20. The event is the third byte of a cell.
  Error load(uint16_t w, uint16_t h, std::initializer_list<Cell> cells = {},
             std::initializer_list<std::pair<int, uint16_t>> colours = {}) {
    put16(kMap, w);
    put16(kMap + 2, h);
    // Clears room for the largest grid, 20 by 20, so anything left of an earlier map can only sit
    // in the driver's own state.
    std::memset(vm() + kMap + 4, 0, 20 * 20 * 4);
    for (const Cell& c : cells) {
      const uint64_t at = kMap + 4 + (uint64_t{c.y} * w + c.x) * 4;
      put16(at, c.wall);
      vm()[at + 2] = c.event;
    }
    // Sixteen colours of two bytes each.
    std::memset(vm() + kPalette, 0, 32);
    for (const auto& [i, v] : colours) put16(kPalette + 2 * i, uint16_t(v));
    return sys_call(20, Params().num(0).num(kMap).num(0).num(0).num(0).num(kWalls)
                            .num(kWalls).num(kWalls).num(kPalette).num(kMarker));
  }
  // Facing 0 is east and 1 is north.
  Error place(uint32_t x0, uint32_t y0, uint32_t facing) {
    return sys_call(20, Params().num(1).num(x0).num(y0).num(facing));
  }
  // Command 0 steps forward, 1 steps back and 2 turns on the spot; 4 is refused.
  Error move(uint32_t command) { return sys_call(20, Params().num(3).num(command)); }
  // Counts from the start of the test, not from the last call.
  size_t presents() const {
    size_t n = 0;
    for (auto k : sys->requests) n += k == HostRequestKind::Present;
    return n;
  }
};

TEST_F(BrennDungeon, OversizedMapTakesNothing) {
  ASSERT_EQ(load(2, 2, {{0, 0, 0x0100, 0}}, {{1, 0x7C00}, {2, 0x001F}}), Error::None);
  // Five bits per channel are scaled by 8 without filling the low bits: 0x7C00 has red 31, which
  // gives 248 and not 255.
  EXPECT_EQ(d.dungeon.palette[1].r, 248);
  EXPECT_EQ(d.dungeon.palette[1].g, 0);
  EXPECT_EQ(d.dungeon.palette[1].b, 0);
  EXPECT_EQ(d.dungeon.palette[1].a, 255);
  EXPECT_EQ(d.dungeon.palette[2].b, 248);
  EXPECT_EQ(d.dungeon.palette[2].r, 0);
  const DungeonState before = d.dungeon;
  // Changes the palette in the image, so that a load which converted colours before checking the
  // size would be caught by the comparison below.
  put16(kPalette + 2, 0x001F);
  EXPECT_EQ(load(21, 1), Error::FatalCallbackReturned);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].kind, 147);
  EXPECT_EQ(reported[0].a, 21u);
  EXPECT_EQ(reported[0].b, 1u);
  EXPECT_EQ(std::memcmp(&before, &d.dungeon, sizeof before), 0);
}

TEST_F(BrennDungeon, AWallBehindTheFrontBlocksOnlyForwardMoves) {
  ASSERT_EQ(load(3, 3, {{1, 1, 0x8000, 0}}), Error::None);
  ASSERT_EQ(place(1, 1, 1), Error::None);  // facing north
  ASSERT_EQ(move(0), Error::None);
  // 0xFF01 answers a blocked step; the position in variables 23 and 24 stays at (1, 1).
  EXPECT_EQ(sys->var16(18), 0xFF01);
  EXPECT_EQ(presents(), 2u);
  EXPECT_EQ(sys->var16(23), 1);
  EXPECT_EQ(sys->var16(24), 1);
  ASSERT_EQ(move(1), Error::None);  // backwards through the open south side
  EXPECT_EQ(sys->var16(18), 0);
  // y grows towards the south, so stepping back while facing north goes from 1 to 2.
  EXPECT_EQ(sys->var16(24), 2);
  ASSERT_EQ(place(1, 1, 0), Error::None);  // facing east: the wall is on the left
  // The same north side, value 8, now turns up in the code for the viewer's left.
  EXPECT_EQ(d.dungeon.codes[17], 8);
  EXPECT_EQ(d.dungeon.codes[18], 0);
  ASSERT_EQ(move(0), Error::None);
  EXPECT_EQ(sys->var16(23), 2);
  EXPECT_EQ(sys->var16(3), 0);
}

TEST_F(BrennDungeon, MoveResultsFromThePassedWallAndTheEvent) {
  // With no event the wall value picks the answer: 3 gives 0xFF02, 1 gives 0xFF03 and 2 gives 0.
  // An event takes precedence and moves into the high byte, so event 5 gives 0x05FF even behind
  // wall 3.
  struct Case {
    uint16_t wall;  // east side of (0, 0)
    uint8_t event;  // of (1, 0)
    uint16_t want;
  } cases[] = {{0x0300, 0, 0xFF02}, {0x0100, 0, 0xFF03}, {0x0200, 0, 0}, {0x0300, 5, 0x05FF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    ASSERT_EQ(load(2, 1, {{0, 0, c.wall, 0}, {1, 0, 0, c.event}}), Error::None);
    ASSERT_EQ(move(0), Error::None);
    EXPECT_EQ(sys->var16(18), c.want);
  }
  // The passed wall still counts after a turn without a step.
  ASSERT_EQ(load(2, 1, {{0, 0, 0x0300, 0}}), Error::None);
  ASSERT_EQ(move(0), Error::None);
  ASSERT_EQ(move(2), Error::None);
  EXPECT_EQ(sys->var16(18), 0xFF02);
  EXPECT_EQ(move(4), Error::FatalCallbackReturned);
  EXPECT_EQ(reported.back().kind, 154);
}

TEST_F(BrennDungeon, WalkingOutOfTheMapSeesNoWallsUntilTheGridEnds) {
  std::vector<Cell> cells;
  // Puts event 9 at (10, 0), beyond the 5x5 map loaded next but on the path walked below.
  ASSERT_EQ(load(20, 20, {{10, 0, 0x0000, 9}}), Error::None);  // a larger map first
  ASSERT_EQ(load(5, 5, {{4, 0, 0x0000, 0}}), Error::None);
  ASSERT_EQ(place(4, 0, 0), Error::None);
  // x runs from 5 to 19, outside the map yet inside the 20-wide grid. The next step would need
  // column 20, which is the bounds error after the loop.
  for (uint32_t xx = 5; xx <= 19; ++xx) {
    SCOPED_TRACE(xx);
    ASSERT_EQ(move(0), Error::None);
    EXPECT_EQ(sys->var16(23), xx);
    EXPECT_EQ(sys->var16(18), 0);  // never the event of the earlier map's cell
    for (uint8_t code : d.dungeon.codes) EXPECT_EQ(code, 0);
  }
  EXPECT_EQ(move(0), Error::DungeonTileBounds);
}

TEST_F(BrennDungeon, AShortFrameWaitsTheRestOfItsTime) {
  ASSERT_EQ(load(1, 1), Error::None);
  d.menu.move_speed = 1;
  // Each reading moves the clock on by 10 ms, so the frame seems to take time although nothing has
  // slept. The sleep of 15 ms is what remains of the frame's time.
  sys->t.ticks = [](void* ctx) -> Result<uint32_t> {
    auto& rig = *static_cast<SysRig*>(ctx);
    const uint32_t now = rig.clock;
    rig.clock += 10;
    return now;
  };
  ASSERT_EQ(sys_call(20, Params().num(2)), Error::None);
  EXPECT_EQ(commands_of(14, 1), (std::vector<std::vector<uint32_t>>{{15}}));
  d.menu.move_speed = 3;
  EXPECT_EQ(sys_call(20, Params().num(2)), Error::InvalidDungeonSpeed);
}

TEST_F(BrennDungeon, CursorCallLeavesThePositionVariables) {
  // A marker other than 0 shows up any write, including a write of 0 like the one sub-function 8
  // makes at 2226.
  for (uint64_t at : {2226u, 2228u, 2186u}) put16(at, 0x7777);
  ASSERT_EQ(sys_call(20, Params().num(9).num(2)), Error::None);
  EXPECT_EQ(commands_of(26, 2), (std::vector<std::vector<uint32_t>>{{27, 1}}));
  for (uint64_t at : {2226u, 2228u, 2186u}) EXPECT_EQ(vm16(at), 0x7777);
  ASSERT_EQ(sys_call(20, Params().num(8)), Error::None);
  EXPECT_EQ(vm16(2226), 0);
  EXPECT_EQ(sys_call(20, Params().num(5)), Error::FatalCallbackReturned);
}

TEST_F(BrennDungeon, TargetSurfacePastTheSlotsIsRefusedBeforeDrawing) {
  ASSERT_EQ(load(1, 1), Error::None);
  // Marks a pixel of slot 0, so a draw that fell back to that slot would be noticed.
  set_rgb(0, 5, 5, 1, 2, 3);
  ASSERT_EQ(vm_sysvar_write(sys->memory, SysVar::DstSurface, 24), Error::None);
  EXPECT_EQ(sys_call(20, Params().num(2)), Error::InvalidSurface);
  EXPECT_EQ(rgb(0, 5, 5), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(BrennDungeon, DemoViewShowsCeilingAndFrontWall) {
  // Images before number 37 are filled with colour 2, green, and the rest with colour 1, red. The
  // colour of a pixel then tells which part of the slice it came from: the ceiling from the later
  // part, the front wall from the earlier one.
  std::memset(vm() + kWalls, 0x22, dungeon_wall_offset(37));
  std::memset(vm() + kWalls + dungeon_wall_offset(37), 0x11, kSliceBytes - dungeon_wall_offset(37));
  ASSERT_EQ(load(2, 2, {{0, 0, 0x0100, 0}}, {{1, 0x7C00}, {2, 0x03E0}}), Error::None);
  ASSERT_EQ(sys_call(20, Params().num(2)), Error::None);
  EXPECT_EQ(rgb(0, 40, 50), (std::vector<uint8_t>{248, 0, 0}));
  EXPECT_EQ(rgb(0, 320, 240), (std::vector<uint8_t>{0, 248, 0}));
  EXPECT_EQ(gfx.slots[0].dirty_flag, 1);
}

// --- Drawing records straight into a buffer --------------------------------------

class WallDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    slice.assign(kSliceBytes, 0);
    // The state points into the slice, so the vector must not be resized after this.
    s.walls[0] = s.walls[1] = s.walls[2] = {slice.data(), slice.size()};
    // Three different channel values reveal a swapped channel order.
    s.palette[1] = {10, 11, 12, 255};
    s.palette[2] = {20, 21, 22, 255};
    pixels.assign(640 * 480 * 3, 0);
    view = {pixels.data(), pixels.size(), 640 * 3};
    diag = {this, [](void* ctx, const GameDiagnostic& g) {
              static_cast<WallDraw*>(ctx)->kinds.push_back(g.kind);
              static_cast<WallDraw*>(ctx)->values.push_back(g.payload.u32(0));
              return Error::None;
            }};
  }
  // Looks at the top row only.
  std::vector<uint8_t> at(int x) { return {pixels[3 * x], pixels[3 * x + 1], pixels[3 * x + 2]}; }

  DungeonState s;
  std::vector<uint8_t> slice, pixels;
  DungeonView view;
  GameDiagHook diag;
  std::vector<uint16_t> kinds;
  std::vector<uint32_t> values;
};

TEST_F(WallDraw, ImagesLieBackToBack) {
  // An offset adds up the sizes of the images before it, so changing one size moves every later
  // image.
  EXPECT_EQ(dungeon_wall_offset(7), 119664u);
  EXPECT_EQ(dungeon_wall_offset(37), 749024u);
}

TEST_F(WallDraw, NibblesHighFirstAndMirrored) {
  // The high nibble, 1, is the left pixel and the low nibble, 2, the one to its right.
  slice[dungeon_wall_offset(7)] = 0x12;
  ASSERT_EQ(dungeon_draw_cg(s, view, {0, 0, {7, 0xFF}}, 0, diag), Error::None);
  EXPECT_EQ(at(0), (std::vector<uint8_t>{10, 11, 12}));
  EXPECT_EQ(at(1), (std::vector<uint8_t>{20, 21, 22}));
  pixels.assign(pixels.size(), 0);
  // Adding 128 to an image number mirrors it. Image 7 is 20 pixels wide, so pixel 0 lands at x =
  // 19 and pixel 1 at 18.
  ASSERT_EQ(dungeon_draw_cg(s, view, {0, 0, {7 + 128, 0xFF}}, 0, diag), Error::None);
  EXPECT_EQ(at(19), (std::vector<uint8_t>{10, 11, 12}));
  EXPECT_EQ(at(18), (std::vector<uint8_t>{20, 21, 22}));
  EXPECT_EQ(at(0), (std::vector<uint8_t>{0, 0, 0}));
}

TEST_F(WallDraw, BadRecordsAndShortData) {
  EXPECT_EQ(dungeon_draw_cg(s, view, {0, 0, {82, 0xFF}}, 0, diag), Error::FatalCallbackReturned);
  EXPECT_EQ(kinds, std::vector<uint16_t>{150});
  EXPECT_EQ(values, std::vector<uint32_t>{82});
  EXPECT_EQ(dungeon_draw_cg(s, view, {0, 0, {5, 0xFF}}, 3, diag), Error::FatalCallbackReturned);
  EXPECT_EQ(kinds.back(), 151);
  // An empty list ends before the wall type is looked at, so even type 7 passes.
  EXPECT_EQ(dungeon_draw_cg(s, view, {0, 0, {0xFF}}, 7, diag), Error::None);
  // Type 2 shifts the image number, which makes 36 the last one it accepts.
  EXPECT_EQ(dungeon_draw_cg(s, view, {0, 0, {37, 0xFF}}, 2, diag), Error::ShiftedWallIdBounds);
  EXPECT_EQ(dungeon_draw_cg(s, view, {0, 0, {36, 0xFF}}, 2, diag), Error::None);
  // All eight entries are used and none is the end mark 0xFF.
  EXPECT_EQ(dungeon_draw_cg(s, view, {0, 0, {7, 7, 7, 7, 7, 7, 7, 7}}, 0, diag),
            Error::UnterminatedWallCg);
  // One byte short of the end of image 7, which stops where image 8 begins.
  s.walls[0].size = dungeon_wall_offset(8) - 1;
  EXPECT_EQ(dungeon_draw_cg(s, view, {0, 0, {7, 0xFF}}, 0, diag), Error::KabeBounds);
  // A record running past the picture's bottom.
  EXPECT_EQ(dungeon_draw_cg(s, view, {0, 200, {0, 0xFF}}, 1, diag), Error::SurfaceBounds);
  // A pitch that does not fit in 32 bits is refused, whatever the record holds.
  view.pitch = int64_t(1) << 32;
  EXPECT_EQ(dungeon_draw_cg(s, view, {0, 0, {0, 0xFF}}, 1, diag), Error::SurfacePitchTooLarge);
}

}  // namespace
}  // namespace kz3::testing
