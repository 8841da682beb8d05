// pallowen/schedule_test.cpp: the time model, the schedule entries, the sheet's
// pieces and cells, the away events and bars, the time boxes and the day
// planner.
#include <gtest/gtest.h>

#include "pallowen/pallowen_fixture.h"

namespace kz3::testing {
namespace {

// Checks how a day and time become a schedule column, how entries are packed into half-byte flags
// and how they are drawn. An entry's flag is 3000 + 150 * location + column, and the sheet, the
// away events and the bars place a column relative to first_column. The window tests use
// placeholder surfaces and compare recorded draws, while the planner tests step a plan by quarter
// hours through util 1.
TEST(PallowenSchedule, Columns) {
  struct Case {
    uint32_t day, time;
    int32_t column;
  };
  // Columns are quarter hours in the day order 6, 0, 1. Day 6 from 1700 fills 0 to 27, day 0 fills
  // 28 to 123 and day 1 up to 445 fills 124 to 143, so day 0 at 930 is 28 + 9 * 4 + 2 = 66. Times
  // outside give -1.
  const Case cases[] = {{6, 1700, 0},  {6, 2345, 27}, {0, 0, 28},     {0, 930, 66},
                        {0, 2345, 123}, {1, 0, 124},  {1, 445, 143},  {1, 500, -1},
                        {6, 1645, -1}, {2, 1200, -1}, {0, 2400, -1}};
  for (const Case& c : cases)
    EXPECT_EQ(pallowen_schedule_column(c.day, c.time), c.column) << c.day << " " << c.time;
}

TEST(PallowenSchedule, CellRowsOfTheValues) {
  const int32_t want[] = {224, 32, 0, 64, 96, 160, 96, 160, -1, -1};
  for (uint32_t v = 0; v < 10; ++v) EXPECT_EQ(pallowen_cell_y(v), want[v]) << v;
}

class ScheduleTest : public PallowenTest {
 protected:
  void SetUp() override {
    PallowenTest::SetUp();
    d.clock_step = [](PallowenDriver& dr) {
      static_cast<PallowenTest*>(dr.glyph_ctx)->events.push_back("clock");
      return Error::None;
    };
    d.update_events = [](PallowenDriver& dr) {
      static_cast<PallowenTest*>(dr.glyph_ctx)->events.push_back("events");
      return Error::None;
    };
  }
  void set_var32(uint32_t n, uint32_t v) {
    ASSERT_EQ(vm_mem_write32(sys->memory, vm_var32_offset(sys->memory, n), v), Error::None);
  }
  // A shown window whose parts are placeholders; draws are recorded.
  void show_window() {
    record_draws();
    PallowenScheduleWindow& w = d.schedule;
    w.shown = 1;
    w.window_present = w.sheet_present = w.canvas_present = w.strip_present = 1;
    w.sheet = {1, PallowenSurfaceKind::Owned};
    w.canvas = {2, PallowenSurfaceKind::Owned};
    w.strip = {3, PallowenSurfaceKind::Owned};
  }
  std::vector<PallowenDrawRequest> blits_to(uint64_t surface) const {
    std::vector<PallowenDrawRequest> out;
    for (const auto& r : draws)
      if (r.type == PallowenDrawType::Blit && r.dst.value == surface) out.push_back(r);
    return out;
  }
};

TEST_F(ScheduleTest, UpdateScheduleOrsIntoTheEntry) {
  set_var32(4, 0);
  set_var32(19, 930);
  // Day 0 at 930 is column 66, so location 2 uses flag 3000 + 2 * 150 + 66 = 3366, in byte 1136 +
  // 3366 / 2 = 2819.
  ASSERT_EQ(util(3, Params().num(2).num(4)), Error::None);
  EXPECT_EQ(vm(2819), 0x60);  // value 4 is kept as 6, in the high nibble of flag 3366
  ASSERT_EQ(util(3, Params().num(2).num(1)), Error::None);
  EXPECT_EQ(vm(2819), 0x70);
  set_var32(19, 945);  // flag 3367: the low nibble
  ASSERT_EQ(util(3, Params().num(2).num(1)), Error::None);
  ASSERT_EQ(util(3, Params().num(2).num(2)), Error::None);
  EXPECT_EQ(vm(2819), 0x73);

  // 0xFF only refreshes the current column and reads no value.
  set_sysvar(60, 0);
  set_sysvar(61, 1000);
  ASSERT_EQ(util(3, Params().num(0xFF)), Error::None);
  EXPECT_EQ(d.schedule.current_column, 68);
  EXPECT_TRUE(sys->missing.empty());
}

TEST_F(ScheduleTest, UpdateScheduleRefusesAnUnknownLocation) {
  EXPECT_EQ(util(3, Params().num(11).num(1)), Error::FatalCallbackReturned);
}

TEST_F(ScheduleTest, TimeBoxPieces) {
  ASSERT_EQ(pallowen_draw_schedule_box(d, 0, 1330, 100, 10, 5), Error::None);
  const auto c = engine_copies();
  ASSERT_EQ(c.size(), 9u);
  // {type, x, y, w, h, src, dx, dy, dst}
  EXPECT_EQ(c[0], (std::vector<int32_t>{2, 240, 256, 88, 48, 4, 100, 10, 5}));
  EXPECT_EQ(c[1], (std::vector<int32_t>{2, 216, 240, 24, 16, 4, 100, 26, 5}));
  EXPECT_EQ(c[2], (std::vector<int32_t>{2, 192, 256, 24, 16, 4, 100, 42, 5}));
  EXPECT_EQ(c[3], (std::vector<int32_t>{2, 172, 240, 4, 32, 4, 124, 26, 5}));  // tens blank
  // Digits are 16 pixels wide in the source, so x 16 is a 1, and 48 and 0 below are 3 and 0: 1330
  // shows as 1:30, on a twelve-hour face.
  EXPECT_EQ(c[4], (std::vector<int32_t>{2, 16, 240, 16, 32, 4, 128, 26, 5}));
  EXPECT_EQ(c[6], (std::vector<int32_t>{2, 48, 240, 16, 32, 4, 152, 26, 5}));
  EXPECT_EQ(c[7], (std::vector<int32_t>{2, 0, 240, 16, 32, 4, 168, 26, 5}));

  // Commands pile up between draws, so they are cleared to make the indexes below count from this
  // box.
  sys->commands.clear();
  ASSERT_EQ(pallowen_draw_schedule_box(d, 0, 0, 0, 0, 5), Error::None);
  const auto m = engine_copies();
  EXPECT_EQ(m[1][1], 192);  // the morning pieces
  EXPECT_EQ(m[2][1], 216);
  EXPECT_EQ(m[4][1], 0);    // hour 0

  sys->commands.clear();
  ASSERT_EQ(pallowen_draw_schedule_box(d, 2, 1200, 0, 0, 5), Error::None);
  EXPECT_EQ(engine_copies().size(), 8u);  // no background for another day type
}

TEST_F(ScheduleTest, HeaderPieces) {
  struct Case {
    uint32_t g;
    int32_t x, y;
  };
  // Columns 28 and 124 are both midnight, of days 0 and 1, yet take different pieces. Column 76 is
  // noon of day 0, (76 - 28) / 4 = 12, and column 5 is 18:15 of day 6.
  const Case cases[] = {{5, 240, 0}, {28, 320, 24}, {124, 240, 192}, {0, 240, 24}, {76, 400, 24}};
  for (const Case& c : cases) {
    Result<PallowenPiece> p = pallowen_header_piece(d, c.g);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.value.x, c.x) << c.g;
    EXPECT_EQ(p.value.y, c.y) << c.g;
  }
}

TEST_F(ScheduleTest, SheetDrawsCellsOfEachRowsLocation) {
  show_window();
  set_sysvar(60, 0);
  set_sysvar(61, 930);
  d.schedule.first_column = 64;
  // Display row 7 shows location 0, row 0 location 1.
  ASSERT_EQ(pallowen_flag_or(sys->memory, 3000 + 66, 5), Error::None);
  ASSERT_EQ(pallowen_flag_or(sys->memory, 3150 + 64, 9), Error::None);
  ASSERT_EQ(pallowen_schedule_window_draw(d), Error::None);
  const auto canvas = blits_to(2);
  // 8 header pieces, then 11 rows of 8 cells less the one undrawn value 9.
  ASSERT_EQ(canvas.size(), 8u + 88u - 1u);
  bool found = false;
  for (const auto& r : canvas)
    if (r.dst_rect.x == 160 + 80 * 2 && r.dst_rect.y == 24 + 32 * 7) {
      EXPECT_EQ(r.rect.y, 160);
      found = true;
    }
  EXPECT_TRUE(found);
}

TEST_F(ScheduleTest, AwayEventsAndBarsOfMadeUpRows) {
  show_window();
  set_sysvar(60, 0);
  set_sysvar(61, 930);
  // Five events share row 3 and column 66. Four fit; the fifth brings warning 69 and is dropped
  // while the call still succeeds.
  const PallowenAwayEvent events[] = {{3, 66, 10, 2}, {3, 66, 11, 5}, {3, 66, 12, 1},
                                      {3, 66, 13, 1}, {3, 66, 14, 1}};
  ASSERT_EQ(pallowen_init_away_events(d, events, 5), Error::None);
  EXPECT_EQ(diags, std::vector<uint16_t>{69});
  EXPECT_EQ(d.schedule.row_marker[3], 1);
  EXPECT_EQ(d.schedule.row_marker[4], 0);
  ASSERT_EQ(pallowen_flag_or(sys->memory, 10, 2), Error::None);
  ASSERT_EQ(pallowen_flag_or(sys->memory, 11, 1), Error::None);  // 1: not shown
  ASSERT_EQ(pallowen_flag_or(sys->memory, 12, 3), Error::None);
  ASSERT_EQ(pallowen_flag_or(sys->memory, 14, 3), Error::None);  // the fifth: left out
  const PallowenScheduleBar bars[] = {{5, 20, 100, 101, 102}};
  // The driver keeps a pointer, so the array has to outlive the draw below.
  d.schedule.bars = bars;
  d.schedule.bar_count = 1;
  ASSERT_EQ(pallowen_flag_or(sys->memory, 20, 9), Error::None);
  auto set16 = [&](uint32_t n, uint16_t v) {
    ASSERT_EQ(vm_mem_write16(sys->memory, vm_var16_offset(sys->memory, n), v), Error::None);
  };
  set16(100, 0);
  // Day 0 at 915 is column 65 and the length is 3, so the bar covers columns 65 to 67, drawn at x
  // 240, 320 and 400.
  set16(101, 915);
  set16(102, 3);
  d.schedule.first_column = 64;
  ASSERT_EQ(pallowen_schedule_window_draw(d), Error::None);
  std::vector<std::vector<int32_t>> icons, bar_cells;
  for (const auto& r : blits_to(2)) {
    if (r.rect.y == 344) icons.push_back({r.rect.x, r.dst_rect.x, r.dst_rect.y});
    // Header pieces can also have source x 320; they lie above the cells, so the test on y leaves
    // them out.
    if (r.rect.x == 320 && r.dst_rect.y > 0) bar_cells.push_back({r.rect.y, r.dst_rect.x, r.dst_rect.y});
  }
  // The cell starts at x 320 and the icons sit at 320 + 48 and 320 + 32. The hidden event between
  // them takes no place, or they would be 32 apart.
  EXPECT_EQ(icons, (std::vector<std::vector<int32_t>>{{224, 368, 120}, {192, 352, 120}}));
  EXPECT_EQ(bar_cells, (std::vector<std::vector<int32_t>>{
                           {256, 240, 184}, {312, 320, 184}, {312, 400, 184}}));
}

TEST_F(ScheduleTest, PlannerStartChecksTheTime) {
  // 1250 is not a quarter hour and 1260 has no valid minute, so both bring 253, while 2400 brings
  // 252. The planner is active even after the refusal.
  const std::pair<uint32_t, uint16_t> cases[] = {{1250, 253}, {1260, 253}, {2400, 252}};
  for (const auto& [t, kind] : cases) {
    set_var32(4, 0);
    set_var32(19, t);
    EXPECT_EQ(util(1, Params().num(1)), Error::FatalCallbackReturned) << t;
    EXPECT_EQ(diags.back(), kind);
    EXPECT_EQ(d.planner.active, 1);
  }
}

TEST_F(ScheduleTest, PlannerSteps) {
  set_var32(4, 0);
  set_var32(19, 2330);
  ASSERT_EQ(util(1, Params().num(1)), Error::None);
  ASSERT_EQ(util(1, Params().num(2)), Error::None);
  EXPECT_EQ(d.planner.time, 2345u);
  // The marked column belongs to the quarter just planned, 2330 (28 + 94 = 122), and not to the
  // new time.
  EXPECT_EQ(d.schedule.plan_column, 122);
  ASSERT_EQ(util(1, Params().num(2)), Error::None);
  EXPECT_EQ(d.planner.time, 2400u);
  ASSERT_EQ(util(1, Params().num(2)), Error::None);  // no column for 2400
  EXPECT_EQ(d.schedule.plan_column, -1);
  EXPECT_EQ(d.planner.step, 3u);

  // Back from the start of a day.
  d.planner = {0, 0, 1, 0, 1, 0};
  ASSERT_EQ(util(1, Params().num(3)), Error::None);
  EXPECT_EQ(d.planner.day_type, 6u);
  EXPECT_EQ(d.planner.time, 2345u);
  d.planner = {0, 6, 1, 0, 1, 0};
  sys->commands.clear();
  ASSERT_EQ(util(1, Params().num(3)), Error::None);  // warning 58 only
  EXPECT_EQ(diags.back(), 58);
  EXPECT_EQ(d.planner.day_type, 6u);
  EXPECT_TRUE(engine_copies().empty());
  EXPECT_EQ(util(1, Params().num(4)), Error::FatalCallbackReturned);
}

}  // namespace
}  // namespace kz3::testing
