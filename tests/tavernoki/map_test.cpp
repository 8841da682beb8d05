// The map module: VM data, Util 0's sub-functions, the message box, prompts
// and cursor input, animation.
#include "gfx/gfx.h"
#include "platform/platform_context.h"
#include "tavernoki/map_fixture.h"

namespace kz3::testing {
namespace {

// These tests run the map module against a VM memory image and recorded services. A test writes
// map, unit and type records into the image, and load() then copies them into the module's own
// state, so later changes to the image count only after another load or sub-function 7. Input
// comes from a script that advances one state per engine frame, so the order in which states are
// queued is the order in which the module sees them. Results are read from the module's cells, the
// VM variables and the recorded draws, warps and waits.
class MapTest : public ::testing::Test {
 protected:
  MapRig r;
};

TEST_F(MapTest, MapBlockOfWrongWidthChangesNoCell) {
  ASSERT_EQ(r.load(), Error::None);
  const TavernokiCell before = r.m.cells[5];
  // The 7 just written to cell 5 would show up if cells were copied before the size was checked.
  // Width 20 must be refused first.
  r.terrain(5, 0, 7);
  const uint16_t w = 20;
  std::memcpy(r.vm(MapRig::kMapAt + 1), &w, 2);
  EXPECT_EQ(r.util({0, 7}), Error::InvalidTavernokiMapSize);
  EXPECT_EQ(r.m.cells[5].terrain, before.terrain);
}

TEST_F(MapTest, UnitsArePlacedOnlyWithStrengthAndOnTheMap) {
  r.unit(3, 18, 10, 0, 0);  // never placed, whatever its place
  // A place off the map is no error as long as the strength is 0.
  r.unit(4, 40, 40, 0, 0);
  ASSERT_EQ(r.load(), Error::None);
  EXPECT_EQ(r.m.cells[MapRig::cell(18, 10)].unit, 255);
  EXPECT_EQ(r.m.side_count[0], 0);
  // Column 19 is one past the last. Its cell number would be 0 * 19 + 19 = 19, which is also cell
  // (0, 1), so the column itself has to be checked and not just the number.
  r.unit(5, 19, 0, 3, 0);
  EXPECT_EQ(r.util({0, 7}), Error::InvalidTavernokiTile);
}

TEST_F(MapTest, RangesOf127AndMoreAreRefusedForRangedTypesOnly) {
  struct Case {
    uint8_t cls, range;
    Error want;
  };
  // The classes with bit 0x40 are held to the limit and 126 is the largest range they may have;
  // the others load with 127 or 255.
  for (const Case c : {Case{0x40, 127, Error::InvalidTavernokiUnit},
                       Case{0x50, 255, Error::InvalidTavernokiUnit}, Case{0x40, 126, Error::None},
                       Case{0x00, 127, Error::None}, Case{0x11, 255, Error::None}}) {
    SCOPED_TRACE(::testing::Message() << int(c.cls) << " " << int(c.range));
    MapRig rig;
    rig.unit(0, 1, 1, 8, 2);
    rig.type(2)[17] = c.cls;
    rig.type(2)[20] = c.range;
    EXPECT_EQ(rig.load(), c.want);
  }
}

TEST_F(MapTest, NoParametersRunInitialiseWithOffsetZero) {
  // With no parameters the map block is taken to lie at offset 0, so its size words must stand at
  // 1 and 3 for the load to accept it.
  const uint16_t w = 19, h = 11;
  std::memcpy(r.vm(1), &w, 2);
  std::memcpy(r.vm(3), &h, 2);
  VmParams none;
  ASSERT_EQ(util_map(r.m, r.s, none), Error::None);
  ASSERT_EQ(r.sys.missing.size(), 8u);
  for (const auto& [name, index] : r.sys.missing) EXPECT_EQ(name, "TK1 Map");
  for (uint32_t o : r.m.offsets) EXPECT_EQ(o, 0u);
  EXPECT_EQ(r.m.loaded, 1);
  // The events block (at 0) became 0xFF.
  EXPECT_EQ(r.sys.image[23], 0xFF);
}

TEST_F(MapTest, SubFunctionsNeedTheMapLoadedFirst) {
  for (uint32_t sub : {1u, 4u, 7u}) EXPECT_EQ(r.util({0, sub}), Error::MissingTavernokiMap) << sub;
}

TEST_F(MapTest, EverySubFunctionEndsWithBothButtonWaits) {
  // Sub-function 9 succeeds without a loaded map, and the waits for button 0 and then button 1
  // still run.
  EXPECT_EQ(r.util({0, 9}), Error::None);
  EXPECT_EQ(r.released, (std::vector<uint32_t>{0, 1}));
  r.s.bound = 0;
  EXPECT_EQ(r.util({0, 9}), Error::MissingTavernokiOriginalServices);
}

TEST_F(MapTest, PickingACellWritesItsPlaceOrNone) {
  ASSERT_EQ(r.load(), Error::None);
  // A leftover value, so that the 3 found after the pick must have been written by it.
  r.sys.vm->memory->image[vm_var16_offset(r.sys.memory, 19)] = 0x55;
  // Cell (3, 2) lies at x 112..143, y 104..135.
  r.click(120, 110, 0);
  ASSERT_EQ(r.util({0, 5}), Error::None);
  // The place is packed as column * 256 + row: (3, 2) gives 770.
  EXPECT_EQ(r.sys.var16(18), 3 * 256 + 2);
  EXPECT_EQ(r.sys.var16(19), 3);
  const uint16_t kept = 0x1234;
  ASSERT_EQ(vm_mem_write16(r.sys.memory, vm_var16_offset(r.sys.memory, 19), kept), Error::None);
  // A right click gives up the pick: variable 18 becomes 0xFFFF and variable 19 keeps what it
  // held.
  r.click(120, 110, 1);
  ASSERT_EQ(r.util({0, 5}), Error::None);
  EXPECT_EQ(r.sys.var16(18), 0xFFFF);
  EXPECT_EQ(r.sys.var16(19), kept);
}

// The glyphs of the message box: (column, line) of each drawn character.
std::vector<std::pair<int, int>> box_glyphs(const std::vector<TavernokiDrawCommand>& d) {
  std::vector<std::pair<int, int>> out;
  for (const auto& c : d)
    if (c.type == 3 && c.character != 0x8140) out.push_back({(c.x - 176) / 16, c.y == 3 ? 0 : 1});
  return out;
}

TEST_F(MapTest, MessageTextWrapsAndClearsTheBox) {
  struct Case {
    std::string text;
    std::pair<int, int> last;
    int clears;
  };
  const Case cases[] = {
      {std::string(24, 'A'), {0, 1}, 0},    // 12 characters: the 12th on line 1
      {std::string(46, 'A'), {0, 0}, 1},    // 23: the box cleared, then column 0 line 0
      {"AAAAAA\nAA", {3, 1}, 0},            // newline after three: line 1, column 3
  };
  for (const Case& c : cases) {
    r.draws.clear();
    // The text position lives in the map state and carries over between calls, so each case starts
    // again at the top left.
    r.m.msg_col = r.m.msg_line = 0;
    r.m.msg_colour = 7;
    ASSERT_EQ(tavernoki_map_draw_message_text(
                  r.m, r.s, {reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()}),
              Error::None);
    const auto g = box_glyphs(r.draws);
    ASSERT_FALSE(g.empty());
    EXPECT_EQ(g.back(), c.last) << c.text;
    int clears = 0;
    for (const auto& d : r.draws) clears += d.type == 3 && d.character == 0x8140;
    // One clear shows up as 20 wide spaces.
    EXPECT_EQ(clears, c.clears * 20) << c.text;
  }
}

TEST_F(MapTest, HoverOverTheOptionsChoosesByColumn) {
  ASSERT_EQ(r.load(), Error::None);
  // Line 1 of the box is y 19..34; column k at x 176 + 16 k.
  struct Case {
    int column;
    uint16_t choice;
  };
  for (const Case c : {Case{3, 0}, Case{6, 1}, Case{1, 0}}) {
    r.m.choice = 0;
    r.script.clear();
    // The pointer rests on the place for a frame before the click. Column 6 is x 176 + 96 + 4 =
    // 276 and picks the second option; columns 3 and 1 answer 0.
    r.hold(176 + 16 * c.column + 4, 22, 0);
    r.hold(176 + 16 * c.column + 4, 22, 1);  // a left click on the place
    r.hold(176 + 16 * c.column + 4, 22, 0);
    auto answer = tavernoki_map_choose_two(r.m, r.s, 0x45CE00, 0x45CE00);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.value, c.choice) << c.column;
  }
}

TEST_F(MapTest, DirectionKeysMoveThePointerWithinTheScreen) {
  ASSERT_EQ(r.load(), Error::None);
  struct Case {
    int32_t x, y;
    uint8_t key;
    TavernokiPoint expected;
  };
  // The limits are 640 and 400 inclusive, one past the last pixel: from 639 the right key reaches
  // 640, and from 640 it stays. A warp is expected even where the pointer cannot move.
  const Case cases[] = {{640, 200, 5, {640, 200}}, {639, 200, 5, {640, 200}},
                        {0, 5, 4, {0, 5}},         {10, 0, 2, {10, 0}},
                        {10, 400, 3, {10, 400}}};
  for (const Case& c : cases) {
    r.warps.clear();
    // The key is held in the current state, before any frame has run, so the loop's first look at
    // the input finds it. The scripted left click then ends the loop.
    r.current = {c.x, c.y, static_cast<uint8_t>(1u << c.key)};
    r.m.pointer_x = c.x, r.m.pointer_y = c.y;
    r.script = {{c.x, c.y, 1}, {c.x, c.y, 0}};
    ASSERT_TRUE(tavernoki_map_cursor_loop(r.m, r.s).ok());
    ASSERT_FALSE(r.warps.empty());
    EXPECT_EQ(r.warps.front().x, c.expected.x);
    EXPECT_EQ(r.warps.front().y, c.expected.y);
  }
}

TEST_F(MapTest, BlinkingUnitsFlipAtFrameFifteenAndTheCounterWraps) {
  r.unit(0, 2, 2, 8, 0);
  ASSERT_EQ(r.load(), Error::None);
  TavernokiCell& c = r.m.cells[MapRig::cell(2, 2)];
  c.display = 8;
  r.m.frame_counter = 13;
  // The clock is moved by hand between the calls, because animation advances only when the tick
  // has changed.
  r.clock = 10;
  ASSERT_EQ(tavernoki_map_animate(r.m, r.s), Error::None);  // 14
  EXPECT_EQ(c.display & 0x80, 0);
  ++r.clock;
  ASSERT_EQ(tavernoki_map_animate(r.m, r.s), Error::None);  // 15: flips
  EXPECT_EQ(c.display & 0x80, 0x80);
  EXPECT_EQ(r.m.frame_counter, 15);
  ++r.clock;
  ASSERT_EQ(tavernoki_map_animate(r.m, r.s), Error::None);  // 16 wraps to 0
  EXPECT_EQ(r.m.frame_counter, 0);
  // The wrap to 0 does not flip the bit back.
  EXPECT_EQ(c.display & 0x80, 0x80);
  // An unchanged tick does nothing.
  const size_t drawn = r.draws.size();
  ASSERT_EQ(tavernoki_map_animate(r.m, r.s), Error::None);
  EXPECT_EQ(r.draws.size(), drawn);
}

TEST_F(MapTest, CellsDrawTheirTerrainAndUnitTiles) {
  // The terrain table has 16 bytes per terrain, 4 for each variant. Sixteen terrains take 256
  // bytes and end at 0x45CB3C, where the sprite table starts with 4 bytes per type.
  r.exe_u32(0x45CA3C + 6 * 16 + 2 * 4, 777);  // terrain 6, variant 2
  r.exe_u32(0x45CB3C + 4 * 3, 555);           // side-0 sprite of type 3
  // The low four bits are the terrain and the variant sits above them: 6 with variant 2 is 0x26.
  r.terrain(4, 1, 6 | (2 << 4));
  r.unit(0, 4, 1, 8, 3);
  ASSERT_EQ(r.load(), Error::None);
  r.draws.clear();
  ASSERT_EQ(tavernoki_map_draw_cell(r.m, r.s, MapRig::cell(4, 1)), Error::None);
  ASSERT_EQ(r.draws.size(), 1u);
  const TavernokiDrawCommand& d = r.draws[0];
  EXPECT_EQ(d.x, 16 + 32 * 4);
  EXPECT_EQ(d.y, 40 + 32 * 1);
  EXPECT_EQ(d.tile, 777u);
  EXPECT_EQ(d.overlay_present, 1);
  EXPECT_EQ(d.overlay, 555u);
}


// The click wait paced by the graphics context's wait pacing on a test
// clock that only sleeps move: a player who clicks after N frame periods
// (at 60 a second) is waited for in about N frames, each followed by a
// sleep, not in as many frames as the loop could run.
TEST_F(MapTest, TheClickWaitRunsOneFramePerFramePeriod) {
  // The tick and sleep services get no pointer to the test, so they find the clock through
  // current(). It wraps a function-local static because a local class cannot have static data
  // members.
  struct Clock {
    uint32_t now = 10000;
    uint32_t click_at = 0;
    uint32_t sleeps = 0;
    static Clock*& current() {
      static Clock* c = nullptr;
      return c;
    }
  };
  for (uint32_t periods : {1u, 30u, 120u}) {
    SCOPED_TRACE(::testing::Message() << periods << " periods");
    Clock clock;
    // In whole milliseconds: 1, 30 and 120 periods end 16, 500 and 2000 ms after the start.
    clock.click_at = clock.now + periods * 1000 / 60;
    Clock::current() = &clock;
    PlatformContext pc;
    GfxContext gfx;
    gfx.services.platform = &pc;
    gfx.services.get_ticks = [](PlatformContext&) { return Clock::current()->now; };
    // Nothing else moves the clock. If pacing never slept, the click would never come and the
    // rig's frame budget would end the run.
    gfx.services.sleep = [](PlatformContext&, uint32_t ms) {
      Clock::current()->now += ms;
      ++Clock::current()->sleeps;
      return Error::None;
    };
    r.s.ctx = &r;
    // The pacing hook receives the rig as its context, not the graphics context, and a static can
    // be used in a lambda without a capture.
    static GfxContext* g_gfx = nullptr;
    g_gfx = &gfx;
    r.s.pace_frame = [](void*) { return gfx_pace_wait_frame(*g_gfx); };
    r.s.button = [](void*, uint32_t n) -> Result<uint8_t> {
      return static_cast<uint8_t>(n == 0 && Clock::current()->now >= Clock::current()->click_at);
    };
    r.frames = 0;
    ASSERT_EQ(tavernoki_map_wait_input(r.m, r.s), Error::None);
    // The bounds leave room for rounding to whole milliseconds and for a frame at either end; at
    // most one frame may go without a sleep.
    EXPECT_GE(r.frames, periods - 1);
    EXPECT_LE(r.frames, periods + 2);
    EXPECT_GE(clock.sleeps + 1, r.frames);
    // The rig outlives this round but the clock and the graphics context do not, so the pointers
    // to them are dropped here.
    r.s.pace_frame = nullptr;
    Clock::current() = nullptr;
  }
}

}  // namespace
}  // namespace kz3::testing
