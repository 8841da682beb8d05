// The dungeon map (system 38) on a real runtime: binding a map image and its
// visited bitmap, the view bytes of a cell and facing, the step actions (on
// recording draw operations), the walk loop's commands and the service's
// result words.
#include <gtest/gtest.h>

#include <cstring>

#include "brenn95/brenn95_fixture.h"
#include "brenn95/map_images.h"

namespace kz3::b95test::dungeon {
namespace {

// Exercises the dungeon map at three depths: straight on the map state, through the native service
// with number-only parameters, and through whole scripts where file names have to be passed. The
// order is fixed in each: create the rig, bind a map, place the player, then step, since the view
// is worked out from the bound cells and the position. Service results come back in guest word
// 2118, and the player's x, y and direction in words 2128, 2130 and 2088. Step tests swap only the
// drawing for a recorder, so the movement they check is the real one.
MesParamList numbers(std::initializer_list<uint16_t> values) {
  MesParamList p;
  for (uint16_t v : values) p.entries[p.count++] = {v, MesParamKind::Number};
  return p;
}

// Enters the module's service directly, with no script parsed, so a refused selector shows up as
// the returned error itself. It can pass numbers only; loading by file name has to go through a
// script built with load_params.
Error call38(Brenn95Rig& rig, std::initializer_list<uint16_t> values) {
  return rig.rt().modules->native_service(rig.rt(), rig.rt().interp,
                                          Brenn95Command{kBrenn95System, 38}, numbers(values));
}

// The pointer is followed without a check, so a rig must have been created before this is called.
Brenn95MapContext& map_of(Brenn95Rig& rig) { return *rig.rt().hitbox.services; }

// Binds `image` on the rig's map with the visited bitmap at guest 20000.
void bind_map(Brenn95Rig& rig, const std::vector<uint8_t>& image) {
  // Binds by hand, without asset files. The image is copied into assets[0] first and the bind then
  // gets that slot's bytes, so the state looks at memory the context owns and not at the caller's
  // vector. The ASSERTs leave only this helper when they fail; the calling test carries on.
  Brenn95MapContext& mc = map_of(rig);
  // 64 bytes have room for 512 cells, well above the 25 of the largest map bound here. Clearing
  // them lets tests compare whole bitmap bytes.
  std::memset(rig.rt().guest + 20000, 0, 64);
  Result<OwnedBytes> copy = OwnedBytes::copy_of(rig.rt().allocator, image, true);
  ASSERT_TRUE(copy.ok());
  mc.assets[0] = std::move(copy.value);
  ASSERT_EQ(brenn95_map_bind(mc.state, mc.assets[0].bytes(), {rig.rt().guest + 20000, 64}, 0, 0),
            Error::None);
  // brenn95_map_bind is handed only the state, so the flag on the context has to be set here;
  // without it the service selectors answer Brenn95MapNotBound.
  mc.bound = 1;
}

// Step operations that record the frame modes drawn instead of drawing.
struct Recorder {
  std::vector<uint32_t> modes;
  Brenn95MapSteps steps(Brenn95MapContext& mc) {
    // The replacement draw function captures nothing and is handed no recorder, so it finds its
    // target through this shared pointer. Only the recorder whose steps() ran last receives modes,
    // and it must outlive the steps made with it.
    current() = this;
    // Starts from the real operations and replaces the drawing alone, so position, facing, visited
    // marks and the result still come from the code under test.
    Brenn95MapSteps s = brenn95_map_steps(mc);
    s.draw_view = [](Brenn95MapContext&, const Brenn95MapState&, uint32_t mode) {
      current()->modes.push_back(mode);
      return Error::None;
    };
    return s;
  }
  // Returns a reference so that steps() can assign through it; the static starts out null.
  static Recorder*& current() {
    static Recorder* r = nullptr;
    return r;
  }
};

// Writes the position without the service's range checks. The view must be recomputed afterwards
// because wall, event, view and projection are all derived from position and facing.
void place(Brenn95MapContext& mc, uint16_t x, uint16_t y, uint16_t direction) {
  mc.state.x = x;
  mc.state.y = y;
  mc.state.direction = direction;
  ASSERT_EQ(brenn95_map_compute_view(mc.state), Error::None);
}

TEST(Brenn95Map, SelectorsNeedABoundMapExcept267AndUnknownOnes) {
  struct Case {
    uint16_t selector;
    Error error;
    uint16_t result;  // word 2118 afterwards (0xEEEE: untouched)
  };
  const Case cases[] = {{257, Error::Brenn95MapNotBound, 0xEEEE},
                        {259, Error::Brenn95MapNotBound, 0xEEEE},
                        {260, Error::Brenn95MapNotBound, 0xEEEE},
                        {261, Error::Brenn95MapNotBound, 0xEEEE},
                        {263, Error::Brenn95MapNotBound, 0xEEEE},
                        {264, Error::Brenn95MapNotBound, 0xEEEE},
                        {267, Error::None, 0xFFFF},
                        {258, Error::None, 0xEEEE},
                        {300, Error::None, 0xEEEE}};
  for (const Case& c : cases) {
    Brenn95Rig rig;
    ASSERT_EQ(rig.create(), Error::None);
    // A marker no case expects as an answer: finding it afterwards proves the service wrote
    // nothing, both on an error and for the selectors it ignores.
    store_le16(rig.rt().guest + 2118, 0xEEEE);
    // The three zeros stand in for the arguments of selectors that take some, such as x, y and
    // direction for 257.
    EXPECT_EQ(call38(rig, {c.selector, 0, 0, 0}), c.error) << c.selector;
    EXPECT_EQ(rig.word(2118), c.result) << c.selector;
  }
  Brenn95Rig rig;
  ASSERT_EQ(rig.create(), Error::None);
  // 267 stores its first number as the delay and works with no map bound.
  EXPECT_EQ(call38(rig, {267, 7}), Error::None);
  EXPECT_EQ(map_of(rig).state.delay, 7);
}

TEST(Brenn95Map, BindChecksTheImageTheBitmapAndThePosition) {
  std::vector<uint8_t> visited(64, 0);
  // A 3 x 3 image takes 4 + 4 x 9 = 40 bytes; this one has 39.
  std::vector<uint8_t> short_3x3 = map_image(3, 3, {});
  short_3x3.pop_back();
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    // Nine cells at one bit each need two bytes, so 1 is refused and 2 is just enough.
    size_t visited_bytes;
    // y stays 0, so x alone decides: 2 is the last column of a width of 3, and 3 is outside.
    uint16_t x;
    Error error;
  };
  const Case cases[] = {
      {"three bytes", {3, 0, 3}, 64, 0, Error::ShortBrennMap},
      {"2 x 2 without cells", {2, 0, 2, 0}, 64, 0, Error::InvalidBrennMapSize},
      {"width 0", map_image(0, 1, {}), 64, 0, Error::InvalidBrennMapSize},
      {"one byte short", short_3x3, 64, 0, Error::InvalidBrennMapSize},
      // 4 + 4 x 65,535 x 65,535 does not fit 32 bits: no wrap to a small size.
      {"65535 x 65535 on 12 bytes", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, 64, 0,
       Error::InvalidBrennMapSize},
      {"no visited bytes", map_image(3, 3, {}), 0, 0, Error::ShortBrennMapVisited},
      {"one visited byte of two", map_image(3, 3, {}), 1, 0, Error::ShortBrennMapVisited},
      {"player outside", map_image(3, 3, {}), 64, 3, Error::InvalidBrennMapPosition},
      {"fits", map_image(3, 3, {}), 2, 2, Error::None},
  };
  for (const Case& c : cases) {
    Brenn95MapState s;
    // The position goes in before the bind, which checks the one already in the state against the
    // new map's size.
    s.x = c.x;
    EXPECT_EQ(brenn95_map_bind(s, c.image, std::span(visited).first(c.visited_bytes), 5, 6), c.error)
        << c.name;
    if (c.error == Error::None) {
      EXPECT_EQ(s.width, 3);
      EXPECT_EQ(s.visited.size(), 2u);  // exactly the bytes a 3 x 3 map needs
      EXPECT_EQ(s.viewport_x, 5);
    } else {
      EXPECT_EQ(s.width, 0) << c.name;  // nothing stored
      EXPECT_TRUE(s.cells.empty()) << c.name;
    }
  }
}

TEST(Brenn95Map, TheViewRotatesTheWallsToTheFacingAndProjectsTheCellsInFront) {
  // Cell (2, 2) has -y 1, +x 2, +y 3, -x 4; the cells two ahead carry marks.
  std::vector<MapCell> cells = {{2, 2, 0x1234, 0x0007}, {4, 0, 0x5000, 0}, {0, 4, 0x6000, 0},
                                {4, 4, 0x7000, 0},     {0, 0, 0x8000, 0}};
  Brenn95Rig rig;
  ASSERT_EQ(rig.create(), Error::None);
  bind_map(rig, map_image(5, 5, cells));
  struct Case {
    uint16_t direction;
    uint16_t wall;       // the rotated word of the player's cell
    int entry;           // projection entry of a marked cell
    uint16_t projected;  // its rotated word
  };
  // The four wall digits run front, right, back, left. Facing -y leaves the stored order as it is;
  // facing +x moves each digit one place left, so 0x1234 becomes 0x2341, and the mark 0x5000
  // becomes 0x0005. Entries 0 to 4 are the row two cells ahead from left to right, which is why
  // (4, 0) is entry 0 when facing +x but entry 4 when facing -y.
  const Case cases[] = {
      {0, 0x2341, 0, 0x0005},    // facing +x: (x + 2, y - 2) is (4, 0)
      {1, 0x1234, 4, 0x5000},    // facing -y: (x + 2, y - 2)
      {2, 0x4123, 0, 0x0600},    // facing -x: (x - 2, y + 2)
      {3, 0x3412, 0, 0x0070},    // facing +y: (x + 2, y + 2) is (4, 4)
  };
  for (const Case& c : cases) {
    Brenn95MapContext& mc = map_of(rig);
    place(mc, 2, 2, c.direction);
    const Brenn95MapState& s = mc.state;
    EXPECT_EQ(s.wall, c.wall) << c.direction;
    // The event comes from the cell's second word, which does not turn with the facing.
    EXPECT_EQ(s.event, 7);
    EXPECT_EQ(s.view[5], c.wall >> 12) << c.direction;       // front
    EXPECT_EQ(s.view[4], c.wall & 0xF) << c.direction;       // left
    EXPECT_EQ(s.view[6], c.wall >> 8 & 0xF) << c.direction;  // right
    EXPECT_EQ(s.projection[c.entry], c.projected) << c.direction;
  }
  // At (0, 0) facing -y the rows ahead lie outside: their entries keep
  // what they held.
  Brenn95MapContext& mc = map_of(rig);
  // Filled with a marker so that entries the next computation skips can be told from entries it
  // sets to zero.
  for (uint16_t& e : mc.state.projection) e = 0xABCD;
  place(mc, 0, 0, 1);
  for (int e = 0; e < 10; ++e) EXPECT_EQ(mc.state.projection[e], 0xABCD) << e;
  // Entry 12 is the player's own cell in the third row of five, and 13 is the cell to its right,
  // (1, 0), which is empty.
  EXPECT_EQ(mc.state.projection[12], 0x8000);
  EXPECT_EQ(mc.state.projection[13], 0);
}

TEST(Brenn95Map, StepActionsDrawTheirFramesAndAnswerTheResult) {
  struct Case {
    const char* name;
    std::vector<MapCell> cells;
    uint16_t x, y, direction;
    // 0 steps forward, 1 steps back, 2 turns left and 3 turns right. A left turn adds one to the
    // direction and a right turn takes one off, wrapping from 0 to 3.
    uint32_t action;
    Error error;
    // The high byte is the event of the cell the player ends on, or 0xFF for none: info 0x0305
    // gives 0x05FF, from its low byte. The low byte is 01 for a blocked step, 03 or 02 when the
    // step ends facing a style 1 or style 3 wall, and 0xFF otherwise.
    uint16_t result;
    std::vector<uint32_t> modes;
    uint16_t to_x, to_y, to_direction;
  };
  // Code 9 on all four sides of each cell blocks a step in either direction, whatever the facing.
  std::vector<MapCell> all_walls;
  for (uint16_t y = 0; y < 3; ++y)
    for (uint16_t x = 0; x < 3; ++x) all_walls.push_back({x, y, 0x9999, 0});
  // Completed moves and turns draw two moving frames and then the standing view, mode 0; a blocked
  // step draws just its first moving frame before mode 0. Stepping off the edge has already drawn
  // mode 1 when the error comes, and the position stays as it was.
  const Case cases[] = {
      {"walled forward", all_walls, 1, 1, 1, 0, Error::None, 0xFF01, {1, 0}, 1, 1, 1},
      {"walled back", all_walls, 1, 1, 1, 1, Error::None, 0xFF01, {2, 0}, 1, 1, 1},
      {"open forward", {}, 1, 1, 1, 0, Error::None, 0xFFFF, {1, 2, 0}, 1, 0, 1},
      {"open back", {}, 1, 1, 1, 1, Error::None, 0xFFFF, {2, 1, 0}, 1, 2, 1},
      {"off the edge", {}, 1, 0, 1, 0, Error::InvalidBrennMapPosition, 0, {1}, 1, 0, 1},
      {"onto an event", {{2, 1, 0, 0x0305}}, 1, 1, 0, 0, Error::None, 0x05FF, {1, 2, 0}, 2, 1, 0},
      {"before a style 1 wall", {{1, 0, 0x1000, 0}}, 1, 1, 1, 0, Error::None, 0xFF03, {1, 2, 0},
       1, 0, 1},
      {"before a style 3 wall", {{1, 0, 0x3000, 0}}, 1, 1, 1, 0, Error::None, 0xFF02, {1, 2, 0},
       1, 0, 1},
      {"turn left", {}, 1, 1, 1, 2, Error::None, 0xFFFF, {4, 3, 0}, 1, 1, 2},
      {"turn right", {}, 1, 1, 0, 3, Error::None, 0xFFFF, {3, 4, 0}, 1, 1, 3},
      {"turn on an event", {{1, 1, 0, 9}}, 1, 1, 0, 3, Error::None, 0x09FF, {3, 4, 0}, 1, 1, 3},
      {"other action", {}, 1, 1, 0, 4, Error::None, 0xFFFF, {}, 1, 1, 0},
  };
  for (const Case& c : cases) {
    Brenn95Rig rig;
    ASSERT_EQ(rig.create(), Error::None);
    bind_map(rig, map_image(3, 3, c.cells));
    Brenn95MapContext& mc = map_of(rig);
    place(mc, c.x, c.y, c.direction);
    Recorder rec;
    Result<uint16_t> got = brenn95_map_step(rec.steps(mc), c.action);
    EXPECT_EQ(got.error, c.error) << c.name;
    // The value is compared only on success, so the 0 in the off-the-edge row is a filler.
    if (got.ok()) EXPECT_EQ(got.value, c.result) << c.name;
    EXPECT_EQ(rec.modes, c.modes) << c.name;
    EXPECT_EQ(mc.state.x, c.to_x) << c.name;
    EXPECT_EQ(mc.state.y, c.to_y) << c.name;
    EXPECT_EQ(mc.state.direction, c.to_direction) << c.name;
  }
}

TEST(Brenn95Map, FourLeftTurnsComeBackToTheSameFacing) {
  Brenn95Rig rig;
  ASSERT_EQ(rig.create(), Error::None);
  bind_map(rig, map_image(3, 3, {{1, 1, 0x1234, 0}}));
  Brenn95MapContext& mc = map_of(rig);
  place(mc, 1, 1, 3);
  // Facing +y turns 0x1234 into 0x3412. The first left turn wraps the direction from 3 to 0, so
  // the loop passes through all four facings and the wrap.
  const uint16_t wall = mc.state.wall;
  Recorder rec;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(brenn95_map_step(rec.steps(mc), 2).ok());
  EXPECT_EQ(rec.modes, (std::vector<uint32_t>{4, 3, 0, 4, 3, 0, 4, 3, 0, 4, 3, 0}));
  EXPECT_EQ(mc.state.direction, 3);
  EXPECT_EQ(mc.state.wall, wall);
}

TEST(Brenn95Map, MovesMarkTheCellsLeftAndReached) {
  Brenn95Rig rig;
  ASSERT_EQ(rig.create(), Error::None);
  bind_map(rig, map_image(3, 3, {}));
  Brenn95MapContext& mc = map_of(rig);
  place(mc, 1, 1, 1);
  Recorder rec;
  // With y x 3 + x as the cell number, cell 4 is bit 0x08 and cell 1 is bit 0x40, together 0x48.
  // The start cell is marked by the move itself, since place() marks nothing.
  ASSERT_TRUE(brenn95_map_step(rec.steps(mc), 0).ok());
  // Cells 4 (1, 1) and 1 (1, 0), most significant bit first.
  EXPECT_EQ(rig.rt().guest[20000], 0x48);
  EXPECT_EQ(rig.rt().guest[20001], 0);
}

TEST(Brenn95Map, VisitedBitsAndEventBytesThroughTheService) {
  Brenn95Rig rig;
  ASSERT_EQ(rig.create(), Error::None);
  bind_map(rig, map_image(3, 3, {{2, 1, 0, 0x1234}}));
  std::memset(rig.rt().guest + 20000, 0, 2);
  // Puts the player at (0, 2) with direction 3; the three words below must echo exactly that.
  ASSERT_EQ(call38(rig, {257, 0, 2, 3}), Error::None);
  EXPECT_EQ(rig.word(2118), 0xFFFF);
  EXPECT_EQ(rig.word(2128), 0);
  EXPECT_EQ(rig.word(2130), 2);
  EXPECT_EQ(rig.word(2088), 3);

  struct Case {
    std::initializer_list<uint16_t> params;
    Error error;
    uint16_t result;
  };
  // The rows share one rig and depend on their order: each 263 reads the bit the 262 before it set
  // or cleared. The 0x34 answered by 264 is the low byte of info 0x1234, and it stays in the word
  // through the failing rows because a refused call writes no result.
  const Case cases[] = {
      {{263, 2, 2}, Error::None, 0},     {{262, 2, 2, 1}, Error::None, 0xFFFF},
      {{263, 2, 2}, Error::None, 1},     {{262, 2, 2, 0}, Error::None, 0xFFFF},
      {{263, 2, 2}, Error::None, 0},     {{264, 2, 1}, Error::None, 0x34},
      {{263, 3, 0}, Error::InvalidBrennMapPosition, 0x34},
      {{264, 0, 3}, Error::InvalidBrennMapPosition, 0x34},
      {{257, 0, 3, 0}, Error::InvalidBrennMapPosition, 0x34},
      {{257, 0, 0, 4}, Error::InvalidBrennMapDirection, 0x34},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call38(rig, c.params), c.error) << *c.params.begin();
    EXPECT_EQ(rig.word(2118), c.result) << *c.params.begin();
  }
  // 264 leaves the player where it was.
  EXPECT_EQ(map_of(rig).state.x, 0);
  // The refused 257 calls asked for y 3 and y 0, so a y of 2 also shows that they moved nobody.
  EXPECT_EQ(map_of(rig).state.y, 2);
  // 262 on (2, 2): cell 8, bit 7 of byte 1.
  ASSERT_EQ(call38(rig, {262, 2, 2, 1}), Error::None);
  EXPECT_EQ(rig.rt().guest[20001], 0x80);
}

TEST(Brenn95Map, APointerHeldInTheViewPicksTheCommandByArea) {
  constexpr int32_t vx = 144, vy = 80;
  struct Case {
    int32_t x, y;
    uint32_t buttons;
    uint32_t scancode;  // held (0: none)
    uint32_t command;
  };
  // Relative to the viewport, column 88 gives 5, column 100 gives 3 or 4 depending on the row, and
  // columns 263 and 351 give 6; column 352 is already outside. The last three rows have no button
  // down, so only the key can choose: SDL scancode 82 is Up, 41 Escape and 92 keypad 4.
  const Case cases[] = {
      {vx + 100, vy + 200, 1, 0, 4},  {vx + 100, vy + 100, 1, 0, 3}, {vx + 88, vy + 100, 1, 0, 5},
      {vx + 263, vy + 10, 1, 0, 6},   {vx + 351, vy + 239, 1, 0, 6}, {vx + 352, vy + 100, 1, 0, 0},
      {vx + 100, vy + 100, 0, 0, 0},  {vx - 1, vy, 1, 0, 0},         {0, 0, 0, 82, 3},
      {0, 0, 0, 41, 2},               {0, 0, 0, 92, 5},
  };
  for (const Case& c : cases) {
    Brenn95Rig rig;
    ASSERT_EQ(rig.create(), Error::None);
    bind_map(rig, map_image(3, 3, {}));
    Brenn95MapContext& mc = map_of(rig);
    mc.state.viewport_x = vx;
    mc.state.viewport_y = vy;
    fake().mouse_x = c.x;
    fake().mouse_y = c.y;
    fake().buttons = c.buttons;
    // The runtime normally stores the pointer when a motion event arrives. None is queued here, so
    // its copy is set by hand to agree with the fake mouse.
    rig.rt().pointer_x = c.x;
    rig.rt().pointer_y = c.y;
    if (c.scancode) rig.launcher.keys.insert(c.scancode);
    brenn95_push_key(rig.rt(), 9);  // cleared before reading
    Result<uint32_t> got = brenn95_map_read_command(mc);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value, c.command) << c.x << "," << c.y << " key " << c.scancode;
  }
}

// The game folder of a 2 x 2 map whose cell (1, 0) holds event 5, behind a
// style-1 wall on the +x side of (0, 0).
void dungeon_files(Brenn95Rig& rig, size_t wall_bytes = kFullWallBytes) {
  rig.game_file("CG/MAP.DAT",
                bytes_text(map_image(2, 2, {{0, 0, 0x0100, 0}, {1, 0, 0x0100, 5}})));
  for (int style = 0; style < 3; ++style) {
    std::vector<uint8_t> wall = wall_image(style);
    // Brings each image to the same length: the shorter style 2 image is padded with zeros to the
    // full size by default.
    wall.resize(wall_bytes);
    rig.game_file("CG/WALL" + std::to_string(style) + ".DAT", bytes_text(wall));
  }
  std::vector<uint8_t> pal(1024, 0);
  // The second four-byte entry gets three different values, so that a swap of its bytes can be
  // seen after loading.
  pal[4] = 0x10, pal[5] = 0x20, pal[6] = 0x30;
  rig.game_file("CG/PAL.DAT", bytes_text(pal));
}

// The order is the selector, the view's x and y, the visited pointer, then five names. LoadErrors
// replaces the map name by its index, 4, so the order must be kept.
std::vector<kz3::tools::B95Param> load_params(uint16_t pointer) {
  return {b95_num(256),         b95_num(144),         b95_num(80),          b95_num(pointer),
          b95_str("MAP.DAT"),   b95_str("WALL0.DAT"), b95_str("WALL1.DAT"), b95_str("WALL2.DAT"),
          b95_str("PAL.DAT")};
}

TEST(Brenn95Map, LoadingBindsAtTheVisitedPointerAndConvertsThePalette) {
  Brenn95Rig rig;
  dungeon_files(rig);
  ASSERT_EQ(rig.create(), Error::None);
  // The bitmap's guest offset is the pointer plus 2334 minus this word: 66 + 2334 - 2400 = 0. A
  // pointer of 65 gives -1.
  store_le16(rig.rt().guest + 2134, 2400);
  Brenn95Mes m;
  m.system(38, load_params(2400 - 2334)).end();  // the bitmap at guest offset 0
  ASSERT_EQ(rig.run_script(m.finish()), Error::None);
  Brenn95MapContext& mc = map_of(rig);
  EXPECT_TRUE(mc.bound);
  // The bitmap is a view straight into guest memory, not a copy; four cells fit in its single
  // byte.
  EXPECT_EQ(mc.state.visited.data(), rig.rt().guest);
  EXPECT_EQ(mc.state.visited.size(), 1u);
  EXPECT_EQ(mc.state.width, 2);
  EXPECT_EQ(mc.state.viewport_x, 144);
  EXPECT_EQ(rig.word(2118), 0xFFFF);
  EXPECT_EQ(std::string(mc.names[0]), "MAP.DAT");
  EXPECT_EQ(mc.assets[1].size(), kFullWallBytes);
  // Entry 0 is white; entry 1 swaps the asset's second and third bytes.
  const uint8_t want[8] = {255, 255, 255, 0, 0x10, 0x30, 0x20, 0};
  EXPECT_EQ(std::memcmp(mc.palette, want, 8), 0);

  // One below the word's own offset lies before guest memory.
  Brenn95Mes again;
  again.system(38, load_params(2400 - 2335)).end();
  EXPECT_EQ(rig.run_script(again.finish()), Error::Brenn95MapVisitedOutOfBounds);
  EXPECT_TRUE(mc.bound);  // the failed bind left the earlier one
  // No names reload the assets the slots name; without the three numbers
  // nothing binds the reloaded map.
  EXPECT_EQ(call38(rig, {256}), Error::None);
  EXPECT_FALSE(mc.bound);
  // The reload replaced the bytes the earlier bind was looking at, so no cells may remain in the
  // state.
  EXPECT_TRUE(mc.state.cells.empty());
  EXPECT_EQ(mc.assets[0].size(), 4u + 16u);
}

TEST(Brenn95Map, ABlockedStepThroughTheServiceDrawsAndWritesItsResult) {
  Brenn95Rig rig;
  dungeon_files(rig);
  std::vector<MapCell> walls;
  for (uint16_t y = 0; y < 3; ++y)
    for (uint16_t x = 0; x < 3; ++x) walls.push_back({x, y, 0x9999, 0});
  // Replaces the 2 x 2 map that dungeon_files wrote; the name in load_params stays the same.
  rig.game_file("CG/MAP.DAT", bytes_text(map_image(3, 3, walls)));
  ASSERT_EQ(rig.create(), Error::None);
  // With 2334 in this word the visited pointer equals the guest offset, so 20000 means guest byte
  // 20000.
  store_le16(rig.rt().guest + 2134, 2334);
  Brenn95Mes m;
  // Loads, places the player at (1, 1) facing -x, then steps forward into the wall; position and
  // facing must come out unchanged.
  m.system(38, load_params(20000))
      .system(38, {b95_num(257), b95_num(1), b95_num(1), b95_num(2)})
      .system(38, {b95_num(260), b95_num(0)})
      .end();
  ASSERT_EQ(rig.run_script(m.finish()), Error::None);
  EXPECT_EQ(rig.word(2118), 0xFF01);
  EXPECT_EQ(rig.word(2128), 1);
  EXPECT_EQ(rig.word(2130), 1);
  EXPECT_EQ(rig.word(2088), 2);
  // The last frame drawn is the standing view: the wall ahead (code 9:
  // wall image 1) from (48, 32) of the view on slot 0.
  const Brenn95Surface& screen = rig.rt().raster->surfaces[0];
  // The viewport starts at (144, 80), so the wall's corner is at column 192, row 112. piece_byte
  // counts images from 0, so this is WALL0.DAT, piece 3, whose first byte lies at offset 11520 +
  // 8448 + 3840 = 23808.
  EXPECT_EQ(screen.pixels[uint64_t{80 + 32} * screen.stride + 144 + 48], piece_byte(0, 3, 0, 0));
}

TEST(Brenn95Map, LoadErrors) {
  struct Case {
    const char* name;
    std::string palette;  // written as PAL.DAT
    bool search_path_terminated;
    std::string map;  // the map name given
    Error error;
  };
  const Case cases[] = {
      {"short palette", std::string(1023, '\0'), true, "MAP.DAT", Error::ShortBrenn95MapPalette},
      {"no NUL in the search path", std::string(1024, '\0'), false, "MAP.DAT",
       Error::UnterminatedBrenn95MapSearchPath},
      {"missing map", std::string(1024, '\0'), true, "NOPE.DAT", Error::Brenn95AssetNotFound},
  };
  for (const Case& c : cases) {
    Brenn95Rig rig;
    dungeon_files(rig);
    // Overwrites the good palette from dungeon_files; 1,023 bytes is one short of 256 entries of
    // four.
    rig.game_file("CG/PAL.DAT", c.palette);
    ASSERT_EQ(rig.create(), Error::None);
    // Fills the whole path field, leaving no terminator inside it. It has to follow create(),
    // which provides the guest memory.
    if (!c.search_path_terminated) std::memset(rig.rt().guest + 21292, 'A', 1024);
    std::vector<kz3::tools::B95Param> params = load_params(2000);
    params[4] = b95_str(c.map);
    Brenn95Mes m;
    m.system(38, params).end();
    EXPECT_EQ(rig.run_script(m.finish()), c.error) << c.name;
    EXPECT_FALSE(map_of(rig).bound) << c.name;
  }
}

TEST(Brenn95Map, TheWalkLoopMovesWhileTheButtonIsHeldAheadOfThePlayer) {
  Brenn95Rig rig;
  dungeon_files(rig);
  ASSERT_EQ(rig.create(), Error::None);
  store_le16(rig.rt().guest + 2134, 2334);
  std::memset(rig.rt().guest + 20000, 0, 1);
  Brenn95Mes m;
  m.system(38, load_params(20000))
      .system(38, {b95_num(257), b95_num(0), b95_num(0), b95_num(0)})
      .system(38, {b95_num(259)})
      .system(38, {b95_num(261)})
      .end();
  // Both the fake mouse and the runtime's stored pointer are set, at (176, 100) within the
  // viewport.
  fake().mouse_x = rig.rt().pointer_x = 320;
  fake().mouse_y = rig.rt().pointer_y = 180;
  // Nothing releases the button, so the walk has to end by itself for the script to finish. The
  // player starts at (0, 0) facing +x and passes the style 1 wall, which does not block as code 9
  // does, to reach event 5 at (1, 0).
  fake().buttons = 1;
  fake().tick_step = 1;
  ASSERT_EQ(rig.run_script(m.finish()), Error::None);
  EXPECT_EQ(rig.word(2118), 0x05FF);
  EXPECT_EQ(rig.word(2128), 1);
  EXPECT_EQ(rig.word(2130), 0);
  EXPECT_EQ(rig.word(2088), 0);
  EXPECT_EQ(rig.rt().guest[20000], 0xC0);  // (0, 0) and (1, 0) visited
}

}  // namespace
}  // namespace kz3::b95test::dungeon
