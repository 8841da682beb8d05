// pallowen/events_test.cpp: the schedule window's hit test and scroll, and the
// planner's clock.
#include <gtest/gtest.h>

#include "pallowen/pallowen_fixture.h"

namespace kz3::testing {
namespace {

// Cells are 80 x 32 pixels from (160, 24), eight columns by eleven rows. The column is
// first_column + (x - 160) / 80 and the row is (y - 24) / 32, both rounded down: (799, 375) with
// first column 6 gives 6 + 7 = 13 and row 10.
TEST_F(PallowenTest, HitTestPendsTheEventOfTheCell) {
  struct Case {
    int32_t x, y;
    uint32_t first;
    const char* picture;  // null: none pending
  };
  const Case cases[] = {
      {400, 24, 0, "ev16"},   // row 0, column 3
      {160, 24, 0, nullptr},  // column 0 holds no record
      {799, 375, 0, nullptr}, // row 10, column 7: none
      {799, 375, 6, "ev20"},  // row 10, column 13
      {170, 24 + 32 * 7, 3, nullptr},  // row 7 never has events
  };
  for (const Case& c : cases) {
    // Reset per case, so an event found afterwards must come from this hit test.
    d.schedule.pending_event = nullptr;
    d.schedule.first_column = c.first;
    pallowen_hit_test(d, c.x, c.y);
    if (!c.picture) {
      EXPECT_EQ(d.schedule.pending_event, nullptr) << c.x << "," << c.y;
      continue;
    }
    ASSERT_NE(d.schedule.pending_event, nullptr) << c.x << "," << c.y;
    EXPECT_EQ(d.schedule.pending_event->entries[0].picture, c.picture);
  }
  // Outside the cells the pending event stays.
  pallowen_hit_test(d, 400, 24);
  const PallowenEventRecord* pending = d.schedule.pending_event;
  // Each point lies one pixel beyond a different edge of the grid: left, bottom, right and top.
  for (auto [px, py] : {std::pair{159, 100}, {400, 376}, {800, 30}, {400, 23}}) {
    pallowen_hit_test(d, px, py);
    EXPECT_EQ(d.schedule.pending_event, pending);
  }
}

TEST_F(PallowenTest, EventTableRecordsKeepTheirEntries) {
  const PallowenEventRecord* row9 = kPallowenEventRows[9];
  ASSERT_EQ(row9[0].column, 16);
  EXPECT_EQ(row9[0].entries[2].picture, "ev143");
  EXPECT_EQ(row9[0].entries[2].flag, 2877);
  const PallowenEventRecord* row6 = kPallowenEventRows[6];
  // A record with column 0 ends the row's list, so column 0 itself cannot hold an event and new
  // records must go before the terminator.
  size_t n = 0;
  while (row6[n].column) ++n;
  EXPECT_EQ(n, 15u);
  EXPECT_EQ(row6[5].entries[0].flag, 2855);  // 68..71 one record each
}

// Direction 1 scrolls forward and 0 back, in steps of two columns. At 136 the eight visible
// columns end at 143, so forward does nothing there. At 0 a step back must be refused, because the
// unsigned column would wrap around.
TEST_F(PallowenTest, ScrollStaysWithinTheColumns) {
  d.schedule.first_column = 136;
  ASSERT_EQ(pallowen_schedule_scroll(d, 1), Error::None);
  EXPECT_EQ(d.schedule.first_column, 136u);
  ASSERT_EQ(pallowen_schedule_scroll(d, 0), Error::None);
  EXPECT_EQ(d.schedule.first_column, 134u);
  d.schedule.first_column = 0;
  ASSERT_EQ(pallowen_schedule_scroll(d, 0), Error::None);
  EXPECT_EQ(d.schedule.first_column, 0u);
}

TEST_F(PallowenTest, ClockTogglesAfterMoreThan999Ms) {
  d.planner.active = 1;
  d.planner.step = 0;
  ASSERT_EQ(pallowen_clock_tick(d), Error::None);
  EXPECT_TRUE(sys->commands.empty());  // no boxes placed

  d.planner.step = 2;
  // The elapsed time is measured from last_tick, so setting it to the present clock makes the next
  // 999 ms count from zero.
  d.planner.last_tick = sys->clock;
  sys->clock += 999;
  ASSERT_EQ(pallowen_clock_tick(d), Error::None);
  EXPECT_TRUE(sys->commands.empty());
  sys->clock += 1;
  ASSERT_EQ(pallowen_clock_tick(d), Error::None);
  ASSERT_EQ(engine_copies().size(), 1u);
  // At exactly 1,000 ms the clock toggles and copies one of two pictures. The two copies differ
  // only in the third value, 320 or 0, and the sixth, 4 or 3.
  EXPECT_EQ(engine_copies()[0], (std::vector<int32_t>{2, 0, 320, 176, 48, 4, 0, 0, 0}));
  sys->clock += 1000;
  ASSERT_EQ(pallowen_clock_tick(d), Error::None);
  EXPECT_EQ(engine_copies()[1], (std::vector<int32_t>{2, 0, 0, 176, 48, 3, 0, 0, 0}));
}

}  // namespace
}  // namespace kz3::testing
