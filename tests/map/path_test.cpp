// map/path_test.cpp: path finding and path walking: the lists found (goal
// first), the handing over of the sprite and its return, refused targets,
// failed searches, dangling paths, the grid's bounds on wide maps and the
// footprint at the map's edge, and the action-button abort.
#include "map/map_fixture.h"

namespace kz3::testing {
namespace {

using Cells = std::vector<std::pair<uint32_t, uint32_t>>;

CcdDef walker(uint16_t x, uint16_t y, uint8_t flags = 0x15) {
  CcdDef c;
  c.scripts = {{0x96}};
  c.sprites = {{flags, 0, 2, 2, x, y}};
  return c;
}

TEST_F(MapTest, PathsFound) {
  struct Case {
    const char* what;
    std::set<std::pair<uint32_t, uint32_t>> blocked;
    uint16_t x, y;
    uint32_t tx, ty;
    Cells want;
  };
  const Case cases[] = {
      {"next to the sprite", {}, 2, 2, 3, 3, {{3, 2}}},
      {"diagonal", {}, 1, 1, 3, 4, {{3, 3}, {2, 2}}},
      {"around a wall",
       {{4, 0}, {4, 1}, {4, 2}, {4, 3}, {4, 4}, {4, 5}},
       1, 1, 5, 2,
       {{5, 1}, {5, 2}, {5, 3}, {5, 4}, {4, 5}, {3, 5}, {2, 4}, {1, 3}, {1, 2}}},
  };
  start();
  for (const Case& c : cases) {
    load(open_mpx(8, 8, c.blocked), walker(c.x, c.y));
    ASSERT_EQ(call(MapOp::PathSprite, {0, c.tx, c.ty}), Error::None) << c.what;
    EXPECT_EQ(path_list(), c.want) << c.what;
    EXPECT_TRUE(diags.empty()) << c.what;
  }
}

TEST_F(MapTest, WalkingAPathAndGivingTheSpriteBack) {
  start();
  load(open_mpx(8, 8), walker(2, 2, 0x35));
  ASSERT_EQ(call(MapOp::PathSprite, {0, 3, 3}), Error::None);
  MapSprite& s = state->sprites[0];
  EXPECT_EQ(s.flags, 0x61) << "camera kept, collision and above dropped";
  EXPECT_EQ(s.command, 13);
  EXPECT_EQ(s.repetitions, 255);
  ASSERT_EQ(call(MapOp::GetPathing), Error::None);
  EXPECT_EQ(var16(18), 0xFFFF);

  ASSERT_EQ(call(MapOp::Tick), Error::None);
  EXPECT_EQ(s.x, 3);
  EXPECT_EQ(s.y, 2);
  EXPECT_EQ(var16(3), 3);
  EXPECT_EQ(state->history_index, 1u);
  ASSERT_EQ(call(MapOp::GetPathing), Error::None);
  EXPECT_EQ(var16(18), 0xFFFF);

  // The finishing tick gives the sprite its own script back (command 9 with
  // 7 repetitions) and then takes that tick's repetition from it.
  ASSERT_EQ(call(MapOp::Tick), Error::None);
  EXPECT_EQ(s.flags, 0x35);
  EXPECT_EQ(s.command, 9);
  EXPECT_EQ(s.repetitions, 6);
  ASSERT_EQ(call(MapOp::GetPathing), Error::None);
  EXPECT_EQ(var16(18), 0);
}

TEST_F(MapTest, DiagonalStepsFaceDown) {
  start();
  load(open_mpx(8, 8), walker(1, 1));
  ASSERT_EQ(call(MapOp::PathSprite, {0, 3, 4}), Error::None);
  const std::pair<uint16_t, uint16_t> want[] = {{2, 2}, {3, 3}};
  for (const auto& w : want) {
    ASSERT_EQ(vm_mem_write16(memory, vm_var16_offset(memory, 3), 9), Error::None);
    ASSERT_EQ(call(MapOp::Tick), Error::None);
    EXPECT_EQ(state->sprites[0].x, w.first);
    EXPECT_EQ(state->sprites[0].y, w.second);
    EXPECT_EQ(var16(3), 1);
  }
}

TEST_F(MapTest, RefusedTargetsAndFailedSearches) {
  struct Case {
    const char* what;
    std::set<std::pair<uint32_t, uint32_t>> blocked;
    uint32_t tx, ty;
    uint16_t want_kind;
    std::vector<uint32_t> want_values;
  };
  const Case cases[] = {
      {"y 0", {}, 3, 0, 78, {3, 0}},
      {"x + 2 at the width", {}, 6, 3, 78, {6, 3}},
      {"blocked target", {{3, 3}}, 3, 3, 78, {3, 3}},
      {"footprint collides", {{4, 3}}, 3, 3, 79, {3, 2}},
      {"enclosed",
       {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {3, 2}, {3, 1}, {4, 3}, {4, 2}, {4, 1}},
       5, 6, 80, {0, 0}},
  };
  start();
  for (const Case& c : cases) {
    diags.clear();
    load(open_mpx(8, 8, c.blocked), walker(1, 0));
    diag_answer = Error::None;
    ASSERT_EQ(call(MapOp::PathSprite, {0, c.tx, c.ty}), Error::None) << c.what;
    ASSERT_EQ(diag_kinds(), std::vector<uint16_t>{c.want_kind}) << c.what;
    EXPECT_EQ(diags[0].values[0], c.want_values[0]) << c.what;
    EXPECT_EQ(diags[0].values[1], c.want_values[1]) << c.what;
    EXPECT_EQ(state->sprites[0].command, 9) << c.what << ": the sprite keeps its script";
    EXPECT_EQ(state->path_state.pending, 0) << c.what;
    diag_answer = Error::ExitRequested;
    EXPECT_EQ(call(MapOp::PathSprite, {0, c.tx, c.ty}), Error::ExitRequested) << c.what;
  }
}

TEST_F(MapTest, OtherModeFootprintIsThreeWideAndTwoRows) {
  struct Case {
    const char* what;
    std::set<std::pair<uint32_t, uint32_t>> blocked;
    uint16_t want_kind;  // 0: a path
  };
  // Target (3, 4): the goal (3, 3) needs cells 3..5 of rows 4 and 5.
  const Case cases[] = {
      {"open", {}, 0},
      {"third column", {{5, 4}}, 79},
      {"second row", {{4, 5}}, 79},
      {"past the footprint", {{6, 4}, {3, 6}}, 0},
  };
  start(GameId::Morivanta, 1);
  for (const Case& c : cases) {
    diags.clear();
    state->path_state.pending = 0;
    put(kMpxAt, open_mpx_wide(10, 10, c.blocked));
    put(kCcdAt, walker(1, 1).bytes());
    ASSERT_EQ(call(MapOp::LoadTilemap), Error::None) << c.what;
    ASSERT_EQ(call(MapOp::LoadSpriteScripts), Error::None) << c.what;
    ASSERT_EQ(call(MapOp::PathSprite, {0, 3, 4}), Error::None) << c.what;
    EXPECT_EQ(diag_kinds(), c.want_kind ? std::vector<uint16_t>{c.want_kind} : std::vector<uint16_t>{})
        << c.what;
    EXPECT_EQ(state->path_state.pending, c.want_kind ? 0 : 1) << c.what;
    if (!c.want_kind) EXPECT_EQ(path_list().front(), std::make_pair(3u, 3u)) << c.what;
  }
  // A wall the mode-0 footprint would pass under: row 3's cells 2..4 block
  // every goal of row 1 and 2 that needs them.
  put(kMpxAt, open_mpx_wide(10, 10, {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 3}, {9, 3}}));
  ASSERT_EQ(call(MapOp::LoadTilemap), Error::None);
  diags.clear();
  ASSERT_EQ(call(MapOp::PathSprite, {0, 3, 6}), Error::None);
  EXPECT_EQ(diag_kinds(), std::vector<uint16_t>{80}) << "the 3-wide sprite does not fit the gap at 8";
}

TEST_F(MapTest, AStepTheSpriteCannotTakeIsForced) {
  start();
  // A sprite four rows high: its footprint fits the map's last rows, its
  // body does not move that far down.
  CcdDef c;
  c.scripts = {{0x96}};
  c.sprites = {{0x15, 0, 2, 4, 1, 0}};
  load(open_mpx(8, 5), c);
  ASSERT_EQ(call(MapOp::PathSprite, {0, 1, 3}), Error::None);
  ASSERT_EQ(path_list(), (Cells{{1, 2}, {1, 1}}));
  ASSERT_EQ(call(MapOp::Tick), Error::None);
  EXPECT_TRUE(diags.empty());
  ASSERT_EQ(call(MapOp::Tick), Error::None);
  EXPECT_EQ(diag_kinds(), std::vector<uint16_t>{75});
  EXPECT_EQ(state->sprites[0].y, 2);
  EXPECT_EQ(state->history[(state->history_index - 1) & 31].y, 2);

  load(open_mpx(8, 5), c);
  ASSERT_EQ(call(MapOp::PathSprite, {0, 1, 3}), Error::None);
  ASSERT_EQ(call(MapOp::Tick), Error::None);
  diag_answer = Error::ExitRequested;
  EXPECT_EQ(call(MapOp::Tick), Error::ExitRequested);
  EXPECT_EQ(state->sprites[0].y, 1) << "a refused warning stops the step";
}

TEST_F(MapTest, DanglingPath) {
  start();
  put(kEveAt, {0xFF, 0xFF});
  load(open_mpx(8, 8), walker(2, 2, 0x55));
  EXPECT_EQ(call(MapOp::CancelSpritePathing), Error::None) << "nothing pending";
  ASSERT_EQ(call(MapOp::PathSprite, {0, 5, 5}), Error::None);
  ASSERT_EQ(call(MapOp::LoadSpriteScripts), Error::None);
  EXPECT_EQ(call(MapOp::CancelSpritePathing), Error::DanglingPathSprite);
  EXPECT_EQ(call(MapOp::CancelSpritePathing), Error::None) << "no longer pending";

  // A cancelled path gives the sprite back and tells the zones.
  ASSERT_EQ(call(MapOp::SetLocationMode, {2}), Error::None);
  ASSERT_EQ(call(MapOp::GetLocation), Error::None);
  ASSERT_EQ(state->location_changed, 0);
  ASSERT_EQ(call(MapOp::PathSprite, {0, 5, 5}), Error::None);
  ASSERT_EQ(call(MapOp::CancelSpritePathing), Error::None);
  EXPECT_EQ(state->sprites[0].command, 9);
  EXPECT_EQ(state->location_changed, 1);
}

TEST_F(MapTest, WideMapsStayInsideTheNodeGrid) {
  start();
  // 700 x 16 cells: positions past column 639 have no node. Row 6 is a
  // wall up to column 639, so the way down leads past the grid.
  std::set<std::pair<uint32_t, uint32_t>> wall;
  for (uint32_t x = 0; x < 640; ++x) wall.insert({x, 6});
  put(kMpxAt, open_mpx(700, 16, wall));
  put(kCcdAt, walker(630, 2).bytes());
  ASSERT_EQ(call(MapOp::LoadTilemap), Error::None);
  ASSERT_EQ(call(MapOp::LoadSpriteScripts), Error::None);
  EXPECT_EQ(call(MapOp::PathSprite, {0, 650, 3}), Error::PathBounds) << "goal past the grid";
  EXPECT_EQ(call(MapOp::PathSprite, {0, 630, 12}), Error::PathBounds) << "a neighbour past it";
  ASSERT_EQ(call(MapOp::PathSprite, {0, 634, 3}), Error::None);
  EXPECT_EQ(path_list(), (Cells{{634, 2}, {633, 2}, {632, 2}, {631, 2}}));

  state->sprites[0].x = 645;
  EXPECT_EQ(call(MapOp::PathSprite, {0, 634, 3}), Error::PathBounds) << "start past the grid";
}

TEST_F(MapTest, FootprintPastTheRightEdgeIsBlocked) {
  start();
  // Row 2 is blocked but for its last cell: a sprite could pass row 1 only
  // at x = 3, whose footprint's second cell lies past the edge (read as the
  // next row's first cell, it would be free).
  load(open_mpx(4, 5, {{0, 2}, {1, 2}, {2, 2}}), walker(0, 0));
  ASSERT_EQ(call(MapOp::PathSprite, {0, 0, 3}), Error::None);
  EXPECT_EQ(diag_kinds(), std::vector<uint16_t>{80});
  EXPECT_EQ(state->path_state.pending, 0);
}

TEST_F(MapTest, PathWorkLimit) {
  start();
  load(open_mpx(8, 8), walker(1, 1));
  state->path_limit = {3, 1};
  EXPECT_EQ(call(MapOp::PathSprite, {0, 5, 6}), Error::PathWorkLimit);
  state->path_limit = {3, 0};
  EXPECT_EQ(call(MapOp::PathSprite, {0, 5, 6}), Error::None);
}

TEST_F(MapTest, ApproachCommandStepsBeforeItCountsARepetition) {
  start();
  // A path of one step walked by command 15: the step is taken, then the
  // repetition counted; without a path only the repetition is counted.
  load(open_mpx(8, 8), walker(2, 2));
  ASSERT_EQ(call(MapOp::PathSprite, {0, 3, 3}), Error::None);
  MapSprite& s = state->sprites[0];
  s.command = 15;
  s.repetitions = 4;
  ASSERT_EQ(call(MapOp::Tick), Error::None);
  EXPECT_EQ(s.x, 3);
  EXPECT_EQ(s.command, 13);
  EXPECT_EQ(s.repetitions, 3);
  EXPECT_EQ(state->path_state.remaining, 0u);
  // Command 13's finishing step restores the script, then counts on it.
  ASSERT_EQ(call(MapOp::Tick), Error::None);
  EXPECT_EQ(s.command, 9);
  EXPECT_EQ(s.repetitions, 6);
  EXPECT_EQ(state->path_state.pending, 0);
  s.command = 15;
  s.repetitions = 2;
  ASSERT_EQ(call(MapOp::Tick), Error::None);
  EXPECT_EQ(s.command, 15);
  EXPECT_EQ(s.repetitions, 1);
  EXPECT_EQ(s.x, 3);
}

TEST_F(MapTest, ApproachCommandWalksAllButTheLastTwentySteps) {
  start();
  CcdDef c = walker(1, 1);
  load(open_mpx(40, 6), c);
  ASSERT_EQ(call(MapOp::PathSprite, {0, 30, 2}), Error::None);
  ASSERT_EQ(state->path_state.remaining, 29u);
  state->sprites[0].command = 15;
  ASSERT_EQ(call(MapOp::Tick), Error::None);
  EXPECT_EQ(state->path_state.remaining, 19u);
  EXPECT_EQ(state->sprites[0].x, 11);
  EXPECT_EQ(state->sprites[0].command, 13);
}

TEST_F(MapTest, ActionButtonAbortsAPathWhereTheGameHasIt) {
  struct Case {
    uint8_t field, flag;
    bool aborts;
  };
  start(GameId::Selvarinth);
  EXPECT_EQ(state->facts.path_action_abort, 1);
  for (const Case c : {Case{1, 1, true}, Case{1, 0, false}, Case{0, 1, false}}) {
    SCOPED_TRACE(c.field * 10 + c.flag);
    load(open_mpx(8, 8), walker(1, 1));
    state->facts.path_action_abort = c.field;
    image[row.layout->flag_area_offset + 4067] = c.flag;
    ASSERT_EQ(vm_mem_write32(memory, vm_var32_offset(memory, 18), 0), Error::None);
    held = {1};
    ASSERT_EQ(call(MapOp::PathSprite, {0, 5, 2}), Error::None);
    ASSERT_EQ(call(MapOp::Tick), Error::None);
    const uint32_t var32 = vm_mem_read32(memory, vm_var32_offset(memory, 18)).value;
    EXPECT_EQ(var32, c.aborts ? 1u : 0u);
    EXPECT_EQ(state->path_state.pending, c.aborts ? 0 : 1);
    EXPECT_EQ(state->sprites[0].x, c.aborts ? 1 : 2);
    EXPECT_EQ(state->path_state.remaining, c.aborts ? 4u : 3u);
    ASSERT_EQ(call(MapOp::CancelSpritePathing), Error::None);
  }
}

}  // namespace
}  // namespace kz3::testing
