// games/pallowen/pallowen_events.cpp: the schedule sheet's events, the schedule
// window's hit test and scroll, and the planner's clock.
#include "games/pallowen/pallowen_private.h"

namespace kz3 {
namespace {

// The events of the schedule sheet's display rows: up to three entries and
// the column of each record.
constexpr PallowenEventRecord kRow0[] = {
    {{{"ev16", "", 2800}}, 3},
    {{{"ev18", "", 2801}}, 11},
    {{{"ev21", "", 2802}, {"ev22", "", 2803}}, 15},
    {{{"ev24", "ev24up", 2804}}, 22},
    {{{"ev25", "", 2805}}, 27},
    {{{"ev27", "ev27up", 2806}}, 60},
    {{{"ev29", "", 2807}}, 73},
    {{{"ev21", "", 2808}, {"ev22", "", 2809}}, 112},
    {{{"ev24", "", 2810}}, 119},
    {{{"ev25", "", 2811}}, 127},
    {{}, 0}};
// As in each row here, the records run in ascending column order and end with a record whose
// column is 0. pallowen_hit_test walks until that 0, so a row without it would be read past its
// end, and a real event can't sit in column 0.
constexpr PallowenEventRecord kRow1[] = {
    {{{"ev56", "", 2812}}, 7},
    {{{"ev57", "ev57up", 2813}}, 14},
    {{{"ev60", "ev60up", 2814}, {"ev60a", "ev60aup", 2815}}, 28},
    {{{"ev57", "", 2816}}, 64},
    {{{"ev63", "ev63up", 2817}}, 92},
    {{{"ev56", "", 2818}}, 125},
    {{}, 0}};
constexpr PallowenEventRecord kRow2[] = {
    {{{"ev17", "", 2819}}, 3},
    {{{"ev42", "", 2820}}, 24},
    {{{"ev43", "", 2821}}, 29},
    {{{"ev44", "ev44up", 2822}}, 58},
    {{{"ev45", "", 2823}}, 67},
    {{{"ev45", "", 2824}}, 68},
    {{{"ev47", "ev47up", 2825}}, 107},
    {{{"ev42", "", 2826}}, 120},
    {{{"ev43", "", 2827}}, 130},
    {{}, 0}};
constexpr PallowenEventRecord kRow3[] = {
    {{{"ev112", "", 2828}}, 5},
    {{{"ev116", "", 2829}}, 30},
    {{{"ev118", "", 2830}}, 35},
    {{{"ev119", "ev119up", 2831}}, 64},
    {{{"ev121", "ev121up", 2832}}, 79},
    {{{"ev123", "ev123up", 2833}, {"ev123", "ev123aup", 2834}}, 85},
    {{{"ev116", "", 2835}}, 124},
    {{}, 0}};
constexpr PallowenEventRecord kRow4[] = {
    {{{"ev92", "", 2836}}, 5},
    {{{"ev96", "ev96up", 2837}}, 33},
    {{{"ev97", "ev97up", 2838}}, 62},
    {{{"ev100", "", 2839}}, 89},
    {{{"ev100", "", 2840}}, 90},
    {{{"ev100", "", 2841}}, 91},
    {{{"ev96", "ev96up", 2842}}, 132},
    {{}, 0}};
constexpr PallowenEventRecord kRow5[] = {
    {{{"ev74", "", 2843}}, 15},
    {{{"ev74", "", 2844}}, 16},
    {{{"ev77", "ev77up", 2845}}, 36},
    {{{"ev77", "ev77up", 2846}}, 45},
    {{{"ev78", "ev78up", 2847}}, 72},
    {{{"ev83", "", 2848}}, 95},
    {{{"ev77", "ev77up", 2849}}, 124},
    {{}, 0}};
constexpr PallowenEventRecord kRow6[] = {
    {{{"ev142", "", 2850}}, 2},
    {{{"ev144", "", 2851}}, 25},
    {{{"ev145", "", 2852}}, 57},
    {{{"ev148", "", 2853}}, 68},
    {{{"ev148", "", 2854}}, 69},
    {{{"ev148", "", 2855}}, 70},
    {{{"ev148", "", 2856}}, 71},
    {{{"ev150", "", 2857}}, 96},
    {{{"ev150", "", 2858}}, 97},
    {{{"ev150", "", 2859}}, 98},
    {{{"ev150", "", 2860}}, 99},
    {{{"ev150", "", 2861}}, 101},
    {{{"ev150", "", 2862}}, 102},
    {{{"ev150", "", 2863}}, 103},
    {{{"ev144", "", 2864}}, 117},
    {{}, 0}};
// A row without events still needs its end record: the hit test reads the first column, finds 0
// and stops with nothing pending.
constexpr PallowenEventRecord kRow7[] = {
    {{}, 0}};
constexpr PallowenEventRecord kRow8[] = {
    {{{"ev19", "", 2865}}, 10},
    {{{"ev75", "", 2866}}, 21},
    {{{"ev61", "", 2867}}, 30},
    {{{"ev26", "", 2868}}, 40},
    {{{"ev98", "", 2869}}, 71},
    {{{"ev149", "", 2870}}, 73},
    {{{"ev75", "", 2871}}, 76},
    {{{"ev122", "", 2872}}, 83},
    {{{"ev19", "", 2873}}, 99},
    {{{"ev26", "", 2874}}, 121},
    {{}, 0}};
// A record holds at most three entries, and column 16 here uses all three. A second event in the
// same column has to go into the existing record, because the hit test stops at the first record
// whose column matches.
constexpr PallowenEventRecord kRow9[] = {
    {{{"ev23", "", 2875}, {"ev39", "", 2876}, {"ev143", "", 2877}}, 16},
    {{{"ev94", "ev94up", 2878}, {"ev94", "ev94aup", 2879}}, 18},
    {{{"ev115", "ev115up", 2880}}, 19},
    {{{"ev40", "ev40up", 2881}}, 20},
    {{{"ev59", "ev59up", 2882}, {"ev76", "ev76up", 2883}}, 26},
    {{{"ev117", "ev117up", 2884}}, 32},
    {{{"ev147", "", 2885}}, 60},
    {{{"ev147", "", 2886}}, 61},
    {{{"ev147", "", 2887}}, 62},
    {{{"ev28", "ev28up", 2888}}, 68},
    {{{"ev46", "ev46up", 2889}, {"ev46", "ev46aup", 2892}}, 72},
    {{{"ev46", "ev46up", 2890}, {"ev46", "ev46aup", 2893}}, 73},
    {{{"ev46", "ev46up", 2891}, {"ev46", "ev46aup", 2894}}, 74},
    {{{"ev99", "ev99up", 2895}}, 76},
    {{{"ev99", "ev99up", 2896}}, 77},
    {{{"ev80", "ev80up", 2897}}, 84},
    {{{"ev76", "ev76up", 2898}, {"ev143", "", 2899}}, 112},
    {{{"ev30", "ev30up", 2900}}, 113},
    {{{"ev48", "", 2901}}, 116},
    {{{"ev65", "ev65up", 2902}}, 117},
    {{{"ev102", "ev102up", 2903}}, 118},
    {{}, 0}};
constexpr PallowenEventRecord kRow10[] = {
    {{{"ev113", "", 2904}}, 12},
    {{{"ev20", "", 2905}}, 13},
    {{{"ev113", "", 2907}}, 14},
    {{{"ev113", "", 2908}}, 15},
    {{{"ev41", "", 2909}}, 20},
    {{{"ev95", "", 2910}}, 31},
    {{{"ev120", "", 2911}}, 68},
    {{{"ev41", "", 2912}}, 69},
    {{{"ev41", "", 2913}}, 70},
    {{{"ev79", "", 2914}}, 83},
    {{{"ev62", "", 2915}}, 84},
    {{{"ev62", "", 2916}}, 85},
    {{{"ev82", "", 2917}}, 87},
    {{{"ev82", "", 2918}}, 88},
    {{{"ev58", "", 2919}}, 101},
    {{{"ev20", "", 2920}}, 108},
    {{}, 0}};

constexpr const PallowenEventRecord* kRows[11] = {kRow0, kRow1, kRow2, kRow3, kRow4, kRow5,
                                                   kRow6, kRow7, kRow8, kRow9, kRow10};

}  // namespace

// The order of the pointers is the row index used by the hit test, 0 to 10 from top to bottom. The
// extern gives this const table external linkage, while the row arrays stay private to the unnamed
// namespace.
extern const PallowenEventRecord* const kPallowenEventRows[11] = {
    kRows[0], kRows[1], kRows[2], kRows[3], kRows[4], kRows[5],
    kRows[6], kRows[7], kRows[8], kRows[9], kRows[10]};

// Turns a point into a cell of the 8 by 11 grid and leaves the matching record in pending_event.
// With first_column 1 and this table in event_rows, the point (330, 100) gives dx 170 and dy 76,
// hence column 2 + 1 = 3 and row 2, which is the ev17 record.
void pallowen_hit_test(PallowenDriver& d, int32_t x, int32_t y) {
  PallowenScheduleWindow& w = d.schedule;
  // The subtraction is unsigned, so a point left of 160 or above 24 wraps to a huge value and one
  // upper-bound test per axis rejects it.
  const uint32_t dx = static_cast<uint32_t>(x) - 160, dy = static_cast<uint32_t>(y) - 24;
  // A point outside the grid leaves the earlier pending_event as it was; only an empty cell inside
  // the grid clears it.
  if (dx >= 640 || dy >= 352) return;
  const uint64_t column = uint64_t{dx / 80} + w.first_column;
  const uint32_t row = dy / 32;
  w.pending_event = nullptr;
  const PallowenEventRecord* r = w.event_rows ? w.event_rows[row] : nullptr;
  for (; r && r->column != 0; ++r) {
    if (r->column == column) {
      w.pending_event = r;
      return;
    }
  }
}

// Moves the view by two columns, forward when direction is nonzero, then redraws it and puts the
// marks back before the window is updated. At either end it returns success without drawing. If a
// later step fails, first_column keeps its new value.
Error pallowen_schedule_scroll(PallowenDriver& d, uint8_t direction) {
  PallowenScheduleWindow& w = d.schedule;
  if (direction) {
    // The last step starts at 134 and ends at 136, where the eight visible columns are 136 to 143.
    if (w.first_column > 134) return Error::None;
    w.first_column += 2;
  } else {
    // Columns 0 and 1 can't go back a full step, so first_column never drops below zero.
    if (w.first_column < 2) return Error::None;
    w.first_column -= 2;
  }
  KZ3_TRY(pallowen_schedule_window_draw(d));
  // The marks follow the current blink phase. In the unset phase mark 1 is drawn only if
  // plan_column is not negative and differs from current_column.
  if (w.blink_phase) {
    KZ3_TRY(pallowen_schedule_mark(d, 1, true));
    KZ3_TRY(pallowen_schedule_mark(d, 0, true));
  } else {
    KZ3_TRY(pallowen_schedule_mark(d, 0, false));
    if (w.plan_column >= 0 && w.plan_column != w.current_column)
      KZ3_TRY(pallowen_schedule_mark(d, 1, false));
  }
  return pallowen_schedule_window_update(d);
}

// Does nothing until more than 999 ticks have passed since last_tick, then issues one of two
// copies chosen by tick_phase.
Error pallowen_clock_tick(PallowenDriver& d) {
  PallowenPlanner& p = d.planner;
  if (!p.active || p.step == 0) return Error::None;
  KZ3_TRY_READ(now, pallowen_ticks(d));
  if (now - p.last_tick <= 999) return Error::None;
  // Stored before the copy is tried, so a failed tick waits for the next interval instead of being
  // retried on the next call.
  p.last_tick = now;
  // Computed in 64 bits so that the range test sees the true product: step 5 gives 440, and
  // 24403223 is the largest step whose width still fits.
  const int64_t w = int64_t{p.step} * 88;
  if (w > INT32_MAX) return Error::InvalidArgument;
  const int32_t width = static_cast<int32_t>(w);
  const EngineCommand c = p.tick_phase
                              ? pallowen_copy_command({0, 0, width, 48}, 3, {0, 0}, 0)
                              : pallowen_copy_command({0, 320, width, 48}, 4, {0, 0}, 0);
  KZ3_TRY(pallowen_engine(d, c));
  // Flipped only after the copy succeeds, so a failed tick repeats the same picture next time.
  p.tick_phase = static_cast<uint8_t>(1 - p.tick_phase);
  return Error::None;
}

}  // namespace kz3
