// map/sprite_test.cpp: one tick of the sprite scripts, the moves with
// collision and wall slide, the pointer and buttons of the player, the
// position history and the location zones.
#include "map/map_fixture.h"

namespace kz3::testing {
namespace {

// The sprite's script index must stay 0, as this list has no other script.
CcdDef one_sprite(SpriteDef s, std::vector<uint8_t> script) {
  CcdDef c;
  c.scripts = {std::move(script)};
  c.sprites = {s};
  return c;
}

TEST_F(MapTest, FetchedCommands) {
  struct Case {
    const char* what;
    uint32_t mode;
    uint8_t byte;
    uint8_t want_direction, want_repetitions;
  };
  // 0x96 is command 9 with 6 + 1 = 7, and 7 halved is 3. 0x82 is command 8, which puts its count
  // into the direction: 2 + 1 - 1 = 2 in mode 0 and 2 - 1 = 1 in the other mode.
  const Case cases[] = {
      {"9 halves 7", 0, 0x96, 0, 3},
      {"8, mode 0: nibble + 1 - 1", 0, 0x82, 2, 0},
      {"8, other mode: nibble - 1", 1, 0x82, 1, 0},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state->mode = c.mode;
    // The map bytes are in mode 0's format even for the other mode. That does no harm, since no
    // case moves the sprite or looks at a cell.
    load(open_mpx(8, 8), one_sprite({0x41}, {0x00, c.byte}));
    state->sprites[0].repetitions = 0;  // the script pointer is at c.byte
    ASSERT_EQ(call(MapOp::Tick), Error::None);
    EXPECT_EQ(state->sprites[0].direction, c.want_direction);
    EXPECT_EQ(state->sprites[0].repetitions, c.want_repetitions);
    EXPECT_EQ(var16(18), 0xFFFF);
  }
}

TEST_F(MapTest, ByteZeroRestartsTheScript) {
  start();
  // Loading consumes 0x96 and leaves the script pointer on the zero. A fetched zero is not run as
  // command 0: the same tick goes back to the start and fetches 0x96 again, giving 7 halved to 3.
  load(open_mpx(8, 8), one_sprite({0x41}, {0x96, 0x00}));
  MapSprite& s = state->sprites[0];
  s.repetitions = 0;  // the next byte is 0: back to 0x96
  ASSERT_EQ(call(MapOp::Tick), Error::None);
  EXPECT_EQ(s.command, 9);
  EXPECT_EQ(s.repetitions, 3);
}

TEST_F(MapTest, TrailCommandCopiesTheOldestEntry) {
  start();
  load(open_mpx(8, 8), one_sprite({0x41}, {0x00}));
  // Entry i holds x = i, so the sprite's x afterwards tells which slot was read.
  for (int i = 0; i < 32; ++i) state->history[i] = {i, 40 + i, uint8_t(i)};
  state->history_index = 5;
  MapSprite& s = state->sprites[0];
  s.command = 6;
  // A count of 255 does not run down: it is still 255 after the tick, where a smaller count would
  // have lost one.
  s.repetitions = 255;
  ASSERT_EQ(call(MapOp::Tick), Error::None);
  EXPECT_EQ(s.x, 6);  // (5 - 31) & 31
  EXPECT_EQ(s.y, 46);
  EXPECT_EQ(s.repetitions, 255);
}

TEST_F(MapTest, TickResultFollowsTheFirstSprite) {
  start();
  // The redraw at the end needs a view with cells in it. Two by two cells of 16 pixels fit slot
  // 0's 64 x 64.
  view(0, 0, 2, 2);
  CcdDef ccd;
  // The player is deliberately second: the answer depends on the sprite in slot 0, not on whether
  // a player exists in the list.
  ccd.sprites = {{0x01}, {0x41}};
  load(open_mpx(8, 8), ccd);
  ASSERT_EQ(call(MapOp::Tick), Error::None);
  EXPECT_EQ(var16(18), 0xFFFF) << "the first sprite is not the player";

  // The player idles on command 0: nothing is drawn and the answer is 0.
  state->sprites[0].flags = 0x41;
  // A marker in the target's first row. It survives as long as nothing is drawn, and the later
  // redraw replaces it with 0.
  std::memset(px(0, 0, 0), 0x5A, 64);
  // Preset to 9 so that the 0 read below must have been written by the operation.
  ASSERT_EQ(vm_mem_write16(memory, vm_var16_offset(memory, 18), 9), Error::None);
  ASSERT_EQ(call(MapOp::TickAndRedraw), Error::None);
  EXPECT_EQ(var16(18), 0);
  EXPECT_EQ(*px(0, 0, 0), 0x5A);
  EXPECT_TRUE(commands.empty());

  // A player that acted redraws and reports its direction.
  state->sprites[0].command = 9;
  state->sprites[0].repetitions = 4;
  // Variable 3 receives the facing without the frame bits, so 12 is reported as 3.
  state->sprites[0].direction = 3 << 2;
  ASSERT_EQ(call(MapOp::TickAndRedraw), Error::None);
  EXPECT_EQ(var16(18), 0xFFFF);
  EXPECT_EQ(var16(3), 3);
  EXPECT_EQ(*px(0, 0, 0), 0) << "sheet A's tile 1 drawn";
}

TEST_F(MapTest, EmptyListHasNoPlayerToRedraw) {
  start();
  // The sprite table consists of its end byte alone. Moving a sprite in an empty list does
  // nothing, but redrawing needs slot 0 and fails.
  load(open_mpx(8, 8), CcdDef{});
  EXPECT_EQ(call(MapOp::TickAndRedraw), Error::NoPlayerSprite);
}

TEST_F(MapTest, UnimplementedCommandStopsTheTick) {
  start();
  CcdDef ccd;
  // 0x13 is command 1 with 3 + 1 = 4 repetitions; the 4 is the last value of the diagnostic. The
  // second sprite's 0x96 loads 7 repetitions, and a tick that reached it would leave 6.
  ccd.scripts = {{0x13}, {0x96}};
  ccd.sprites = {{0x41, 0, 2, 2, 0, 0, 0, 0}, {0x01, 0, 2, 2, 0, 0, 0, 1}};
  load(open_mpx(8, 8), ccd);
  const uint16_t ptr = state->sprites[0].script_ptr;
  diag_answer = Error::ExitRequested;
  EXPECT_EQ(call(MapOp::Tick), Error::ExitRequested);
  ASSERT_EQ(diag_kinds(), std::vector<uint16_t>{210});
  EXPECT_EQ(diags[0].values, (std::vector<uint32_t>{1, 0, 0, ptr, 1, 4}));
  EXPECT_EQ(state->sprites[1].repetitions, 7) << "later sprites do not run";
  diag_answer = Error::None;
  // The diagnostic is fatal, so an answer of None cannot resume the tick.
  EXPECT_EQ(call(MapOp::Tick), Error::FatalCallbackReturned);
}

TEST_F(MapTest, UpAtTheTopWithoutCollisionStaysAndMoves) {
  start();
  load(open_mpx(8, 8), one_sprite({0x01, 0, 2, 2, 2, 0}, {0x00}));
  // Starts false so that true has to come from the call. Without the collision flag the move
  // counts as made although y stays at 0 rather than going below it.
  bool moved = false;
  ASSERT_EQ(map_try_move(*state, state->sprites[0], kUp, true, false, &moved), Error::None);
  EXPECT_TRUE(moved);
  EXPECT_EQ(state->sprites[0].y, 0);
  EXPECT_EQ(state->sprites[0].direction, 1) << "frame advanced, facing up";
}

TEST_F(MapTest, WallSlide) {
  struct Case {
    const char* what;
    uint8_t no_wallslide;
    uint16_t want_x, want_y;
  };
  // The sprite at (3, 2) covers rows 2 to 4, and moving left brings it against the wall cells in
  // rows 3 and 4. With the setting off, the blocked step becomes one step up, to (3, 1).
  const Case cases[] = {{"slides up", 0, 3, 1}, {"setting on: stays", 1, 3, 2}};
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A 2 x 3 player walking left into a wall two rows high.
    load(open_mpx(8, 8, {{2, 3}, {2, 4}}), one_sprite({0x51, 0, 2, 3, 3, 2}, {0xE0}));
    no_wallslide = c.no_wallslide;
    held = {4};
    ASSERT_EQ(call(MapOp::Tick), Error::None);
    EXPECT_EQ(state->sprites[0].x, c.want_x);
    EXPECT_EQ(state->sprites[0].y, c.want_y);
  }
}

TEST_F(MapTest, CollisionEdgeCases) {
  struct Case {
    const char* what;
    SpriteDef sprite;
    std::set<std::pair<uint32_t, uint32_t>> blocked;
    uint32_t direction;
    Error want;
    uint16_t want_x, want_y;
  };
  // A sprite's top row may overlap blocked cells. Sideways, {2, 2} does not stop a sprite of
  // height 1 at y 2, while {2, 3}, one row lower, stops one of height 2. Going up from y 2 tests
  // row 2, the row below the new top, so {4, 2} blocks the right cell of a sprite two wide at x 3.
  // Sizes the collision test has no result for are errors and leave the sprite in place.
  const Case cases[] = {
      {"height 1 sideways tests nothing", {0x51, 0, 2, 1, 3, 2}, {{2, 2}}, kLeft, Error::None, 2, 2},
      {"height 2 blocked sideways", {0x51, 0, 2, 2, 3, 2}, {{2, 3}}, kLeft,
       Error::IndeterminateCollisionResult, 3, 2},
      {"blocked on the right of an upward move nudges left", {0x51, 0, 2, 2, 3, 2}, {{4, 2}}, kUp,
       Error::None, 2, 2},
      {"width 4", {0x51, 0, 4, 2, 3, 2}, {}, kUp, Error::CollisionResultBounds, 3, 2},
      {"height 0", {0x51, 0, 2, 0, 3, 2}, {}, kUp, Error::CollisionResultBounds, 3, 2},
      // The cell right of the last column would be the next row's first,
      // which is free: off the map it is blocked, so the move nudges left.
      {"cells past the right edge are blocked", {0x51, 0, 2, 2, 7, 3}, {}, kUp, Error::None, 6, 3},
  };
  start();
  for (const Case& c : cases) {
    load(open_mpx(8, 8, c.blocked), one_sprite(c.sprite, {0x00}));
    bool moved = false;
    // map_try_move is called directly, so the work counted for the previous case is cleared here
    // to give each case the full limit.
    state->move_work = 0;
    EXPECT_EQ(map_try_move(*state, state->sprites[0], c.direction, true, false, &moved), c.want)
        << c.what;
    EXPECT_EQ(state->sprites[0].x, c.want_x) << c.what;
    EXPECT_EQ(state->sprites[0].y, c.want_y) << c.what;
  }
}

TEST_F(MapTest, MovementWorkLimitEndsARingOfNudges) {
  start();
  // Up is blocked on the right: nudge left, which is blocked below: nudge
  // up, blocked on the right again ... from the same place every time.
  load(open_mpx(8, 8, {{3, 2}, {1, 4}}), one_sprite({0x51, 0, 2, 3, 2, 2}, {0x00}));
  for (uint64_t limit : {uint64_t{1}, kMapMovementWorkLimit}) {
    // The second member switches the limit on; path_limit works the same way, and with 0 there the
    // search runs to its end.
    state->move_limit = {limit, 1};
    bool moved = true;
    state->move_work = 0;
    EXPECT_EQ(map_try_move(*state, state->sprites[0], kUp, true, false, &moved),
              Error::MovementWorkLimit);
    // The count stops exactly at the limit, and the sprite is still where it began because no
    // nudge in the ring succeeded.
    EXPECT_EQ(state->move_work, limit);
    EXPECT_EQ(state->sprites[0].x, 2);
    EXPECT_EQ(state->sprites[0].y, 2);
  }
}

TEST_F(MapTest, PointerSteersThePlayer) {
  struct Case {
    int32_t mouse_x;
    uint16_t want_x;
  };
  // The sprite at (2, 2) of a view at (0, 0): px = 32, py = 32.
  start();
  // The threshold lies 48 pixels, three cells, from px: 80 - 32 = 48 leaves the sprite where it
  // is, and 81 - 32 = 49 steers it right.
  for (const Case c : {Case{80, 2}, Case{81, 3}}) {
    load(open_mpx(8, 8), one_sprite({0x41, 0, 2, 2, 2, 2}, {0xE0}));
    held = {0};
    mouse_x = c.mouse_x;
    // Twenty pixels below py, close enough that the pointer does not steer up or down.
    mouse_y = 52;
    ASSERT_EQ(call(MapOp::Tick), Error::None);
    EXPECT_EQ(state->sprites[0].x, c.want_x) << c.mouse_x;
    EXPECT_EQ(state->sprites[0].y, 2) << c.mouse_x;
  }
}

TEST_F(MapTest, PlayerButtons) {
  struct Case {
    const char* what;
    std::set<uint32_t> held;
    uint16_t want_result, want_x, want_y;
    uint32_t want_history;
  };
  // The action button answers 0xFFFE without a move or a history entry. Down and right move both
  // axes in one tick yet record one entry. Opposite buttons cancel out, so the player counts as
  // idle and the answer is 0.
  const Case cases[] = {
      {"action alone", {1}, 0xFFFE, 3, 3, 0},
      {"down-right", {3, 5}, 0xFFFF, 4, 4, 1},
      {"up and down: idle", {2, 3}, 0, 3, 3, 0},
  };
  start();
  for (const Case& c : cases) {
    load(open_mpx(8, 8), one_sprite({0x41, 0, 2, 2, 3, 3}, {0xE0}));
    // Cleared so that want_history counts this case's tick alone.
    state->history_index = 0;
    held = c.held;
    ASSERT_EQ(call(MapOp::Tick), Error::None) << c.what;
    EXPECT_EQ(var16(18), c.want_result) << c.what;
    EXPECT_EQ(state->sprites[0].x, c.want_x) << c.what;
    EXPECT_EQ(state->sprites[0].y, c.want_y) << c.what;
    EXPECT_EQ(state->history_index, c.want_history) << c.what;
  }
}

TEST_F(MapTest, MoveSpriteWithAnInvalidDirection) {
  start();
  load(open_mpx(8, 8), one_sprite({0x01, 0, 2, 2, 3, 4, 0x08}, {0x00}));
  ASSERT_EQ(vm_mem_write16(memory, vm_var16_offset(memory, 18), 9), Error::None);
  // Directions run from 0 to 3, so 4 is refused with a diagnostic. When that is answered with None
  // the operation still finishes: it answers 0 and records the unchanged position. Answered with
  // ExitRequested, it stops before the history is touched.
  ASSERT_EQ(call(MapOp::MoveSprite, {0, 4}), Error::None);
  ASSERT_EQ(diag_kinds(), std::vector<uint16_t>{76});
  EXPECT_EQ(diags[0].values[0], 4u);
  EXPECT_EQ(var16(18), 0);
  EXPECT_EQ(state->history_index, 1u);
  EXPECT_EQ(state->history[0].x, 3);
  EXPECT_EQ(state->history[0].y, 4);
  EXPECT_EQ(state->history[0].direction, 0x08);

  diag_answer = Error::ExitRequested;
  EXPECT_EQ(call(MapOp::MoveSprite, {0, 4}), Error::ExitRequested);
  EXPECT_EQ(state->history_index, 1u);

  diag_answer = Error::None;
  ASSERT_EQ(call(MapOp::MoveSprite, {0, kRight}), Error::None);
  EXPECT_EQ(state->sprites[0].x, 4);
  ASSERT_EQ(call(MapOp::RewindSpritePos, {0, 0}), Error::None);
  EXPECT_EQ(state->sprites[0].x, 4) << "one move ago";
  // The index is now 2. Argument 0 looked one entry back, at slot 1; argument 1 looks three back,
  // at (2 - 3) & 31 = 31, a slot no move has filled.
  ASSERT_EQ(call(MapOp::RewindSpritePos, {0, 1}), Error::None);
  EXPECT_EQ(state->sprites[0].x, 0) << "three moves ago: never written";
}

TEST_F(MapTest, LocationZones) {
  struct Case {
    const char* what;
    uint16_t x, y;
    uint32_t mode;
    std::vector<uint16_t> answers;  // successive get_location
  };
  const Case cases[] = {
      {"inside", 6, 7, 1, {7, 7}},
      {"x2 is inclusive, the sprite's left column past it", 7, 7, 1, {9}},
      {"y2 is exclusive", 6, 8, 1, {9}},
      {"mode 3 answers a zone once", 6, 7, 3, {7, 0xFFFF}},
      {"mode 2 answers once per command", 6, 7, 2, {7, 0xFFFF}},
      {"mode 0 never answers", 6, 7, 0, {0xFFFF}},
  };
  start();
  std::vector<uint8_t> eve;
  // A zone takes 12 bytes: five words for the answer, x1, y1, x2 and y2, then a mask of facings
  // and an unused byte.
  auto zone = [&eve](std::array<uint16_t, 5> v, uint8_t mask) {
    for (uint16_t w : v) eve.push_back(uint8_t(w)), eve.push_back(uint8_t(w >> 8));
    eve.push_back(mask), eve.push_back(0);
  };
  zone({7, 4, 4, 6, 8}, 0x0F);
  // Zone 9 covers the whole map behind zone 7. The first match wins, so a position that misses 7
  // answers 9 instead of running to the end of the list.
  zone({9, 0, 0, 100, 100}, 0x0F);
  // An answer word of 0xFFFF ends the list.
  zone({0xFFFF, 0, 0, 0, 0}, 0);
  put(kEveAt, eve);
  for (const Case& c : cases) {
    load(open_mpx(16, 16), one_sprite({0x41, 0, 2, 2, c.x, c.y}, {0x00}));
    // Setting the mode starts each case afresh: the mode 2 case expects zone 7 again although the
    // mode 3 case before it has already been given that answer.
    ASSERT_EQ(call(MapOp::SetLocationMode, {c.mode}), Error::None);
    for (uint16_t want : c.answers) {
      ASSERT_EQ(call(MapOp::GetLocation), Error::None) << c.what;
      EXPECT_EQ(var16(18), want) << c.what;
    }
  }
  EXPECT_TRUE(diags.empty());
}

TEST_F(MapTest, LocationZoneEdges) {
  start();
  // Mask 0x01 has the bit for facing 0 alone. The sprite loads with facing 1, whose bit is 0x02,
  // so the zone is passed over; no 0xFFFF follows, and the reader runs on through zeros to the end
  // of memory.
  std::vector<uint8_t> eve = {7, 0, 0, 0, 0, 0, 9, 0, 9, 0, 0x01, 0};  // facing up only
  put(kEveAt, eve);
  load(open_mpx(16, 16), one_sprite({0x41, 0, 2, 2, 1, 1, 1 << 2}, {0x00}));
  ASSERT_EQ(call(MapOp::SetLocationMode, {1}), Error::None);
  EXPECT_EQ(call(MapOp::GetLocation), Error::EndOfBuffer) << "facing down: no zone, no end";
  state->sprites[0].direction = 0;
  ASSERT_EQ(call(MapOp::GetLocation), Error::None);
  EXPECT_EQ(var16(18), 7);
  // 0xFC >> 2 is facing 63, too large a shift for the mask, so it is refused before any bit is
  // tested.
  state->sprites[0].direction = 0xFC;
  EXPECT_EQ(call(MapOp::GetLocation), Error::InvalidDirectionShift);

  // Without 0x40 slot 0 is not the player: the call still succeeds, but it reports diagnostic 77
  // and answers no zone.
  state->sprites[0].flags = 0x01;
  ASSERT_EQ(call(MapOp::GetLocation), Error::None);
  EXPECT_EQ(var16(18), 0xFFFF);
  EXPECT_EQ(diag_kinds(), std::vector<uint16_t>{77});
}

}  // namespace
}  // namespace kz3::testing
