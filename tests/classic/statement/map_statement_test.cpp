// The map statement: the dungeon sub-commands (set-up, position, the maze
// grid, steps by command and by held keys and clicks, the idle frame limit)
// and the tile map sub-commands (reset and draw, the leave / character /
// region answer, start entries of both layouts, character edits, the
// run-length tile loader), over map records built in the tests.
#include "statement_support.h"

namespace kz3::testing {
namespace {

ExecResult map(StatementFake& f, const std::vector<Operand>& ops) {
  place_code(f, operand_list(ops));
  uint16_t p = 0x100;
  return classic_map_statement(*f.state, p, 0);
}

uint32_t in_bank(uint32_t bank, uint32_t address) { return bank * kClassicBankBytes + address; }

// An open maze of w x h cells at 0x100 of bank 1.
void open_maze(StatementFake& f, uint16_t w, uint16_t h) {
  put_word(*f.memory, in_bank(1, 0x100), w);
  put_word(*f.memory, in_bank(1, 0x102), h);
  classic_write_system_var(*f.memory, 7, 1);
}

TEST(ClassicMapStatement, DungeonSetUpAndPlace) {
  StatementFake f;
  open_maze(f, 30, 20);
  f.state->map.x = 5;
  EXPECT_EQ(map(f, {256}).error, Error::None);
  EXPECT_EQ(f.state->map.map_address, 0);
  EXPECT_EQ(f.state->map.view_left, 18);
  EXPECT_EQ(f.state->map.view_top, 40);
  EXPECT_EQ(f.state->map.x, 0);
  EXPECT_EQ(f.state->map.active, 1);

  put_word(*f.memory, 0xE220 + 2 * ('X' - 0x40), 9);
  map(f, {256, 0x100, 4, 60, 0, 3});
  const ClassicMapView& v = f.state->map;
  EXPECT_EQ(v.map_address, 0x100);
  EXPECT_EQ(v.view_left, 4);
  EXPECT_EQ(v.view_top, 60);
  EXPECT_EQ(v.option, 3);
  EXPECT_EQ(v.bank, 1u);
  EXPECT_EQ(v.map_width, 30);
  EXPECT_EQ(v.map_height, 20);
  EXPECT_EQ(variable(f, 'X'), 0) << "the position is reported";

  map(f, {257, 7, 8, 6});
  EXPECT_EQ(variable(f, 'X'), 7);
  EXPECT_EQ(variable(f, 'Y'), 8);
  EXPECT_EQ(variable(f, 'D'), 2);
  map(f, {257, 9});
  EXPECT_EQ(variable(f, 'X'), 9);
  EXPECT_EQ(variable(f, 'Y'), 8);
  map(f, {300});
  EXPECT_EQ(variable(f, 'X'), 9);
  EXPECT_EQ(f.presents, 0u) << "none of these redraws";
}

TEST(ClassicMapStatement, MazeGrid) {
  StatementFake f;
  open_maze(f, 40, 2);
  map(f, {256, 0x100});
  map(f, {257, 1, 0});
  f.memory->bytes[in_bank(1, 0x104 + 4 * (2 + 40 * 1) + 1)] = 0x10;  // cell (2, 1): a wall
  f.planes.set(0, 8 * (3 + 32), 100, 9);  // right of the 32 cells drawn
  EXPECT_EQ(map(f, {258, 3, 100}).error, Error::None);
  EXPECT_EQ(f.planes.at(0, 24 + 8, 100), 7);      // the position
  EXPECT_EQ(f.planes.at(0, 24 + 15, 107), 7);
  EXPECT_EQ(f.planes.at(0, 24 + 16, 108), 1);     // cell (2, 1)
  EXPECT_EQ(f.planes.at(0, 24, 100), 0);
  EXPECT_EQ(f.planes.at(0, 8 * (3 + 32), 100), 9) << "at most 32 columns";
  EXPECT_EQ(f.presents, 1u);
  f.state->map.active = 0;
  map(f, {258, 3, 100});
  EXPECT_EQ(f.planes.at(0, 24 + 8, 100), 0);
  EXPECT_EQ(f.planes.at(0, 24 + 16, 108), 0);
}

TEST(ClassicMapStatement, HeldDirectionStepsOnFramesOneTenSeventeen) {
  StatementFake f;
  open_maze(f, 30, 30);
  map(f, {256, 0x100});
  ClassicInput up;
  up.up = 1;
  std::vector<int> steps;
  for (int frame = 1; frame <= 20; ++frame) {
    f.inputs.push_back(up);
    EXPECT_EQ(map(f, {261}).error, Error::None);
    if (variable(f, 'S') == 1) steps.push_back(frame);
    else EXPECT_EQ(variable(f, 'S'), 0xFFFF) << frame;
  }
  EXPECT_EQ(steps, (std::vector<int>{1, 10, 17}));
  EXPECT_EQ(variable(f, 'X'), 3);
  EXPECT_EQ(f.presents, 20u);
  EXPECT_EQ(f.state->frames, 20u);
  // Another direction is a change: it steps at once.
  ClassicInput down;
  down.down = 1;
  f.inputs.push_back(down);
  map(f, {261});
  EXPECT_EQ(variable(f, 'S'), 1);
  EXPECT_EQ(variable(f, 'X'), 2);
}

TEST(ClassicMapStatement, StepsByCommandCancelAndPointer) {
  struct Case {
    const char* what;
    ClassicInput in;
    uint16_t want_s;
    uint16_t want_x, want_facing;
  };
  auto click = [](uint16_t x, uint16_t y) {
    ClassicInput in;
    in.confirm = 1;
    in.x = x;
    in.y = y;
    return in;
  };
  ClassicInput cancel;
  cancel.cancel = 1;
  cancel.up = 1;
  // View left 18: the view starts at pixel 144 and is 352 wide; top 40.
  const Case cases[] = {
      {"cancel: no step", cancel, 0, 5, 0},
      {"left edge: turn left", click(144 + 10, 100), 3, 5, 1},
      {"right edge: turn right", click(144 + 300, 100), 3, 5, 3},
      {"middle: forward", click(144 + 100, 100), 1, 6, 0},
      {"bottom: backward", click(144 + 100, 40 + 204), 1, 4, 0},
      {"outside: nothing", click(144 + 352, 100), 0, 5, 0},
      {"above the view: nothing", click(200, 39), 0, 5, 0},
      {"no keys: -1", ClassicInput{}, 0xFFFF, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StatementFake f;
    open_maze(f, 30, 30);
    map(f, {256, 0x100});
    map(f, {257, 5, 5});
    f.inputs.push_back(c.in);
    map(f, {261});
    EXPECT_EQ(variable(f, 'S'), c.want_s);
    EXPECT_EQ(variable(f, 'X'), c.want_x);
    EXPECT_EQ(variable(f, 'D'), c.want_facing);
  }
  {  // 260: the step's own answer, 0xFFFF for an unknown kind
    StatementFake f;
    open_maze(f, 30, 30);
    map(f, {256, 0x100});
    map(f, {260, 0});
    EXPECT_EQ(variable(f, 'S'), 1);
    EXPECT_EQ(variable(f, 'X'), 1);
    map(f, {260, 7});
    EXPECT_EQ(variable(f, 'S'), 0xFFFF);
    EXPECT_EQ(f.presents, 2u);
  }
}

TEST(ClassicMapStatement, IdleFramesReachTheFrameLimit) {
  StatementFake f;
  open_maze(f, 30, 30);
  map(f, {256, 0x100});
  f.state->frame_limit = 3;
  EXPECT_EQ(map(f, {261}).status, kFlowEnd);
  EXPECT_EQ(map(f, {261}).status, kFlowEnd);
  ClassicInput up;
  up.up = 1;
  f.inputs.push_back(up);
  EXPECT_EQ(map(f, {261}).status, kFlowEnd) << "a step starts the count again";
  EXPECT_EQ(map(f, {261}).status, kFlowEnd);
  EXPECT_EQ(map(f, {261}).status, kFlowEnd);
  const ExecResult r = map(f, {261});
  EXPECT_EQ(r.status, kFlowStop);
  EXPECT_EQ(f.state->run_state, 3);
  EXPECT_EQ(f.state->idle_frames, 0u);
  f.wait_error = Error::HostStopRequested;
  EXPECT_EQ(map(f, {261}).error, Error::HostStopRequested);
}

TEST(ClassicMapStatement, PollScalesThePointerAndTakesLatches) {
  StatementFake f;
  open_maze(f, 30, 30);
  f.planes.p.line_480 = 1;
  f.state->alternate_numbering = 1;
  f.state->latches[0] = 1;  // a confirm latched earlier
  ClassicInput in;
  in.x = 320;
  in.y = 200;
  f.inputs.push_back(in);
  map(f, {256, 0x100});  // no poll
  EXPECT_EQ(f.waits, 0u);
  map(f, {261});
  EXPECT_EQ(classic_read_system_var(*f.memory, 10), 256);
  EXPECT_EQ(classic_read_system_var(*f.memory, 11), 240);
  EXPECT_EQ(classic_read_system_slot(*f.memory, 191), 256);
  EXPECT_EQ(classic_read_system_slot(*f.memory, 192), 240);
  EXPECT_EQ(f.state->latches[0], 0);
  EXPECT_EQ(variable(f, 'S'), 1) << "the latched confirm stepped forward";
}

// A tile map record at 0x1000 of bank 2 in the standard layout: a 2 x 2
// view of a 4 x 4 grid at 0x2000, characters at 0x3000, start entries at
// 0x3800, region list 0 at 0x3C00.
struct TileMap {
  StatementFake f;
  static constexpr uint32_t kD = 0x1000;
  uint32_t at(uint32_t a) const { return in_bank(2, a); }
  void word(uint32_t a, uint16_t v) { put_word(*f.memory, at(a), v); }
  uint16_t word(uint32_t a) const { return word_at(*f.memory, at(a)); }
  uint8_t& byte(uint32_t a) { return f.memory->bytes[at(a)]; }
  explicit TileMap(bool compact = false) {
    classic_write_system_var(*f.memory, 7, 2);
    classic_write_system_var(*f.memory, 5, kD);
    word(kD + 0, 0x2000);
    word(kD + 14, 2);
    word(kD + 16, 2);
    word(0x2000, 4);
    word(0x2002, 4);
    if (compact) {
      word(kD + 36, 0);
      word(kD + 40, kD + 50);
      word(kD + 44, 0x3000);
      word(kD + 48, 0x3800);
    } else {
      word(kD + 36, 1);
      word(kD + 46, 0x3000);
      word(kD + 48, 0x3C00);
      word(kD + 50, 0x3800);
      word(0x3C00, 0xFFFF);  // region list 0: empty
    }
    byte(0x3000) = 0x02;  // the leader, visible, at (1, 1)
    word(0x3001, 1);
    word(0x3003, 1);
    byte(0x3000 + (compact ? 20 : 16)) = 0xFF;  // the list's end
  }
};

TEST(ClassicMapStatement, ResetThenDrawDrawsEveryCell) {
  TileMap t;
  ClassicMapView& v = t.f.state->map;
  EXPECT_EQ(map(t.f, {4}).error, Error::None);
  EXPECT_EQ(t.f.presents, 0u) << "cells equal to the drawn ones: nothing to draw";
  v.last_hit = 3;
  map(t.f, {0});
  EXPECT_EQ(t.word(TileMap::kD + 30), 4);
  EXPECT_EQ(t.word(TileMap::kD + 32), 4);
  EXPECT_EQ(v.last_hit, -1);
  EXPECT_EQ(v.drawn[0].tile, 0xFFFF);
  map(t.f, {4});
  EXPECT_EQ(t.f.presents, 1u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(v.drawn[i], v.cells[i]) << i;
  map(t.f, {4});
  EXPECT_EQ(t.f.presents, 1u);
  // 1 marks the leader's bytes 2 and 4 and resets too.
  map(t.f, {1});
  EXPECT_EQ(t.byte(0x3000 + 2), 0) << "standard layout: word +44 is 0";
  TileMap c(true);
  map(c.f, {1});
  EXPECT_EQ(c.byte(0x3002), 193);
  EXPECT_EQ(c.byte(0x3004), 195);
  EXPECT_EQ(c.f.state->map.drawn[5].tile, 0xFFFF);
}

TEST(ClassicMapStatement, LeaveCharacterAndRegionAnswers) {
  {  // a polled cancel leaves without a query
    TileMap t;
    t.f.state->map.last_hover = 7;
    ClassicInput cancel;
    cancel.cancel = 1;
    t.f.inputs.push_back(cancel);
    map(t.f, {5});
    EXPECT_EQ(variable(t.f, 'S'), 0xFFFE);
    EXPECT_EQ(t.f.state->map.last_hover, 7);
    EXPECT_EQ(t.f.presents, 1u) << "the forced drawing drew the view";
  }
  {  // a confirm on the leave button
    TileMap t;
    ClassicInput button;
    button.confirm = 1;
    button.x = 300;
    button.y = 280;
    t.f.inputs.push_back(button);
    map(t.f, {5});
    EXPECT_EQ(variable(t.f, 'S'), 0xFFFE);
  }
  {  // a character beside the leader answers once, again on a confirm
    TileMap t;
    t.byte(0x3010) = 0x02;
    t.word(0x3011, 2);
    t.word(0x3013, 1);
    t.byte(0x3020) = 0xFF;
    map(t.f, {5});
    EXPECT_EQ(variable(t.f, 'S'), 1);
    map(t.f, {5});
    EXPECT_EQ(variable(t.f, 'S'), 0xFFFF);
    ClassicInput confirm;
    confirm.confirm = 1;
    t.f.inputs.push_back(confirm);
    map(t.f, {5});
    EXPECT_EQ(variable(t.f, 'S'), 1);
    t.word(0x3011, 5);  // it walks away and comes back: answered again
    map(t.f, {5});
    EXPECT_EQ(variable(t.f, 'S'), 0xFFFF);
    EXPECT_EQ(t.f.state->map.last_hover, -1);
    t.word(0x3011, 2);
    map(t.f, {5});
    EXPECT_EQ(variable(t.f, 'S'), 1);
  }
  {  // region 0 of list 0 holds the leader: 50, then -1 while it stays
    TileMap t;
    t.word(0x3C00, 0);
    t.word(0x3C02, 0);
    t.word(0x3C04, 3);
    t.word(0x3C06, 3);
    t.word(0x3C08, 0xFFFF);
    map(t.f, {12});
    EXPECT_EQ(variable(t.f, 'S'), 50);
    EXPECT_EQ(t.f.state->map.last_hit, 0);
    map(t.f, {12});
    EXPECT_EQ(variable(t.f, 'S'), 0xFFFF);
    EXPECT_EQ(t.f.presents, 2u) << "12 always presents";
    EXPECT_EQ(t.f.state->frames, 2u);
    EXPECT_EQ(t.f.state->idle_frames, 1u);
    map(t.f, {8, 0});
    EXPECT_EQ(variable(t.f, 'S'), 0);
    map(t.f, {9, 0});
    EXPECT_EQ(variable(t.f, 'S'), 0xFFFF);
  }
}

TEST(ClassicMapStatement, StartEntries) {
  {  // compact: the leader and the whole trail from the row
    TileMap t(true);
    const uint8_t row[10] = {1, 2, 3, 4, 5, 6, 7, 8, 2, 0};
    for (uint32_t i = 0; i < 10; ++i) t.byte(0x3800 + 10 + i) = row[i];
    map(t.f, {10, 1});
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(t.word(TileMap::kD + 2 + 2 * i), i + 1);
    EXPECT_EQ(t.word(TileMap::kD + 26), 5);
    EXPECT_EQ(t.word(TileMap::kD + 28), 6);
    EXPECT_EQ(t.word(0x3001), 7);
    EXPECT_EQ(t.word(0x3003), 8);
    EXPECT_EQ(t.byte(0x300A), 2);
    for (const ClassicTrailEntry& e : t.f.state->map.trail) {
      EXPECT_EQ(e.x, 7);
      EXPECT_EQ(e.y, 8);
      EXPECT_EQ(e.facing, 2);
    }
    t.byte(0x3800 + 10) = 9;
    map(t.f, {11, 1});
    EXPECT_EQ(t.word(TileMap::kD + 2), 9);
    EXPECT_EQ(t.word(0x3001), 7) << "11 moves nobody";
  }
  {  // standard: scroll, leader, the two followers, the record's bytes 2-9
    TileMap t;
    for (uint32_t i = 0; i < 18; ++i) t.byte(0x3800 + i) = static_cast<uint8_t>(0x10 + i);
    map(t.f, {10, 0});
    EXPECT_EQ(t.word(TileMap::kD + 26), 0x1110);
    EXPECT_EQ(t.word(0x3001), 0x1514);
    EXPECT_EQ(t.word(0x3003), 0x1716);
    EXPECT_EQ(t.byte(0x300A), 0x18);
    for (uint32_t k : {16u, 32u}) {
      EXPECT_EQ(t.word(0x3000 + k + 1), 0x1514) << k;
      EXPECT_EQ(t.word(0x3000 + k + 3), 0x1716) << k;
      EXPECT_EQ(t.byte(0x3000 + k + 10), 0x18) << k;
    }
    EXPECT_EQ(t.byte(TileMap::kD + 2), 0x1A);
    EXPECT_EQ(t.byte(TileMap::kD + 9), 0x21);
    EXPECT_EQ(t.f.state->map.trail[9].x, 0x1514);
    // 11 takes the place from the leader as it stands.
    t.word(0x3001, 3);
    map(t.f, {11, 0});
    EXPECT_EQ(t.word(0x3011), 3);
    EXPECT_EQ(t.word(TileMap::kD + 26), 0x1110);
    EXPECT_EQ(t.f.state->map.trail[0].x, 3);
  }
}

TEST(ClassicMapStatement, CharacterEditsAndTileCopies) {
  TileMap t;
  t.byte(0x3010 + 8) = 5;
  t.byte(0x3010 + 13) = 5;
  map(t.f, {13, 1, 0x1234});
  EXPECT_EQ(t.byte(0x3017), 0x34);
  EXPECT_EQ(t.byte(0x3018), 0);
  EXPECT_EQ(t.byte(0x301D), 0);
  map(t.f, {13, 1});
  EXPECT_EQ(t.byte(0x3017), 0);
  t.byte(0x3000) = 0x03;
  map(t.f, {14, 0, 1});
  EXPECT_EQ(t.byte(0x3000), 0x83);
  map(t.f, {14, 0});
  EXPECT_EQ(t.byte(0x3000), 0x03);
  // 16 copies grid tiles with all six values, and nothing with fewer.
  t.word(0x2004, 0x77);
  map(t.f, {16, 0, 0, 0, 0, 3});
  EXPECT_EQ(t.word(0x2004 + 6), 0);
  map(t.f, {16, 0, 0, 0, 0, 3, 3});
  EXPECT_EQ(t.word(0x2004 + 2 * (3 * 4 + 3)), 0x77);
  EXPECT_EQ(variable(t.f, 'S'), 0);
}

TEST(ClassicMapStatement, TileLoader) {
  TileMap t;
  for (uint32_t i = 0; i < 8; ++i) t.word(0x2004 + 2 * i, 0xAAAA);
  // 6 cells: a run of 0 (one step, no write), a tile, a run of 3, a run of
  // 9 cut at the last cell, then a tile that is never read.
  const Bytes src = {3, 0, 2, 0, 0x05, 0x40, 0, 0x07, 0x00, 0x09, 0x40, 3,
                     0x0B, 0x40, 9, 0x0C, 0x00};
  for (size_t i = 0; i < src.size(); ++i) t.byte(0x4000 + i) = src[i];
  map(t.f, {15, 0x4000});
  EXPECT_EQ(t.word(0x2000), 3);
  EXPECT_EQ(t.word(0x2002), 2);
  const uint16_t want[6] = {7, 9, 9, 9, 0x0B, 0xAAAA};
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(t.word(0x2004 + 2 * i), want[i]) << i;
  // Addresses wrap within the bank: a grid at 0xFFFE.
  t.word(TileMap::kD, 0xFFFE);
  const Bytes one = {1, 0, 1, 0, 0x34, 0x12};
  for (size_t i = 0; i < one.size(); ++i) t.byte(0x4100 + i) = one[i];
  map(t.f, {15, 0x4100});
  EXPECT_EQ(t.word(0xFFFE), 1);
  EXPECT_EQ(t.word(0x0000), 1);
  EXPECT_EQ(t.word(0x0002), 0x1234);
}

}  // namespace
}  // namespace kz3::testing
