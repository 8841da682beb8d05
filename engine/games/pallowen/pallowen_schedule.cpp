// games/pallowen/pallowen_schedule.cpp: pallowen's schedule: the time model and its
// 4-bit entries, the schedule window's sheet (header, cells, away events and
// bars), its column marks and presentation, the time boxes and the day
// planner (Util 1) and schedule update (Util 3).
#include "games/pallowen/pallowen_private.h"

namespace kz3 {

extern const PallowenAwayEvent* const kPallowenAwayEvents = nullptr;
extern const PallowenScheduleBar* const kPallowenScheduleBars = nullptr;

namespace {

// The clock shown in the window comes from these two system variables, while the planner takes its
// day and time from the 32-bit script variables below, so planning never moves the current column.
constexpr uint32_t kDayTypeVar = 60, kTimeVar = 61;
constexpr uint32_t kPlanDayVar32 = 4, kPlanTimeVar32 = 19;
constexpr int32_t kBoxW = 88, kBoxH = 48;

// Each location owns a block of 150 entries, and the highest column is 143, so blocks don't
// overlap. Location 2, column 10 is entry 3310.
uint32_t flag_number(uint32_t location, uint32_t column) { return 3000 + 150 * location + column; }

// The location a display row shows: 1..7, then 0, then 8..10.
uint32_t row_location(uint32_t r) { return r == 7 ? 0 : r < 7 ? r + 1 : r; }

// Turns a missing VM memory into an error, so callers may dereference the pointer once
// KZ3_TRY_READ has passed.
Result<VmMemory*> memory(PallowenDriver& d) {
  VmMemory* m = pallowen_memory(d);
  if (!m) return Error::IncompatibleDriverState;
  return m;
}

Result<uint32_t> var32(PallowenDriver& d, uint32_t n) {
  KZ3_TRY_READ(m, memory(d));
  return vm_mem_read32(*m, vm_var32_offset(*m, n));
}
Result<uint16_t> var16(PallowenDriver& d, uint32_t n) {
  KZ3_TRY_READ(m, memory(d));
  return vm_mem_read16(*m, vm_var16_offset(*m, n));
}

// A plain blit between two module surfaces.
Error blit(PallowenDriver& d, const SurfaceHandle& from, PallowenRect r, const SurfaceHandle& to,
           int32_t x, int32_t y, uint8_t site) {
  PallowenDrawRequest b;
  b.type = PallowenDrawType::Blit;
  b.src = from;
  b.dst = to;
  b.rect = r;
  b.has_rect = 1;
  // The target takes the source's width and height, so nothing is scaled.
  b.dst_rect = {x, y, r.w, r.h};
  b.has_dst_rect = 1;
  b.site = site;
  return pallowen_draw(d, b);
}

Error copy(PallowenDriver& d, GfxRect r, uint32_t src, GfxPoint p, uint32_t dst) {
  return pallowen_engine(d, pallowen_copy_command(r, src, p, dst));
}

// Visible index of a column, or -1.
int32_t visible(const PallowenScheduleWindow& w, int32_t column) {
  if (column < 0) return -1;
  // Subtracting in 64 bits gives a negative index for a column left of the window, instead of an
  // unsigned wrap to a huge one.
  const int64_t i = int64_t{column} - w.first_column;
  return i >= 0 && i < kPallowenVisibleColumns ? static_cast<int32_t>(i) : -1;
}

Error draw_cells(PallowenDriver& d, PallowenScheduleWindow& w, const VmMemory& m) {
  for (uint32_t r = 0; r < kPallowenScheduleRows; ++r) {
    // The header takes the top 24 pixels and a row 32, so eleven rows end at 376, the height used
    // for the column strips.
    const int32_t y = 24 + 32 * static_cast<int32_t>(r);
    for (uint32_t i = 0; i < kPallowenVisibleColumns; ++i) {
      const uint32_t g = w.first_column + i;
      if (g >= kPallowenColumns) break;
      const int32_t x = 160 + 80 * static_cast<int32_t>(i);
      KZ3_TRY_READ(v, pallowen_flag_read(m, flag_number(row_location(r), g)));
      const int32_t sy = pallowen_cell_y(v);
      if (sy < 0) {
        // Values 8 to 15 have no picture. They are reported, and if the report lets drawing go on,
        // the canvas keeps what it had in that cell.
        KZ3_TRY(pallowen_report(d, 63, {v}));
      } else {
        KZ3_TRY(blit(d, w.sheet, {160, sy, 80, 32}, w.canvas, x, y, 53));
      }
      // pallowen_init_away_events sets the marker for rows that have events, which spares the
      // other rows the scan below.
      if (!w.row_marker[r]) continue;
      int32_t placed = 0, seen = 0;
      for (size_t k = 0; k < w.event_count; ++k) {
        const PallowenAwayEvent& e = w.events[k];
        if (e.row != r || e.column != g) continue;
        // The count includes events whose flag hides them, so the limit goes by list order: a
        // fifth event stays undrawn even when the first four are hidden.
        if (++seen > 4) break;  // a cell holds four events
        KZ3_TRY_READ(f, pallowen_flag_read(m, e.flag));
        if (f <= 1) continue;
        // Icons fill the cell from the right in overlapping steps of 16 pixels. The first starts
        // 48 pixels into the 80-pixel cell and ends at its right edge; the fourth starts at its
        // left edge.
        KZ3_TRY(blit(d, w.sheet, {160 + 32 * e.icon, 344, 32, 32}, w.canvas, 208 + 80 * int32_t(i) - 16 * placed, y, 53));
        ++placed;
      }
    }
  }
  return Error::None;
}

// Bars are painted over the finished cells, so this must run after draw_cells. A bar's row is
// already a display row and isn't passed through row_location.
Error draw_bars(PallowenDriver& d, PallowenScheduleWindow& w, const VmMemory& m) {
  for (size_t k = 0; k < w.bar_count; ++k) {
    const PallowenScheduleBar& b = w.bars[k];
    if (b.row >= kPallowenScheduleRows) continue;
    KZ3_TRY_READ(f, pallowen_flag_read(m, b.flag));
    if (f == 0) continue;
    KZ3_TRY_READ(day, var16(d, b.day_var));
    KZ3_TRY_READ(time, var16(d, b.time_var));
    KZ3_TRY_READ(length, var16(d, b.length_var));
    const int32_t start = pallowen_schedule_column(day, time);
    if (start < 0) continue;
    // Flag value 9 gives the bar its stored length, and other nonzero values give one cell. With 9
    // and a length of 0 nothing is drawn.
    const int32_t cells = f == 9 ? length : 1;
    for (int32_t j = 0; j < cells; ++j) {
      const int32_t i = visible(w, start + j);
      // Skips instead of stopping, because a bar that starts left of the window can still have
      // later cells inside it.
      if (i < 0) continue;
      KZ3_TRY(blit(d, w.sheet, {320, j == 0 ? 256 : 312, 80, 32}, w.canvas, 160 + 80 * i,
                   24 + 32 * b.row, 53));
    }
  }
  return Error::None;
}

}  // namespace

// Maps a day type and an hhmm time to a quarter-hour column, or -1 outside the grid. Day type 6
// from 1700 fills columns 0 to 27, day type 0 fills 28 to 123, and day type 1 before 500 fills 124
// to 143. Minutes round down to the quarter: day type 6 at 1839 gives (18 - 17) * 4 + 2 = 6.
int32_t pallowen_schedule_column(uint32_t day_type, uint32_t time) {
  if (time >= 2400) return -1;
  const int32_t h = static_cast<int32_t>(time / 100), q = static_cast<int32_t>(time % 100 / 15);
  switch (day_type) {
    case 6: return time >= 1700 ? (h - 17) * 4 + q : -1;
    case 0: return h * 4 + 28 + q;
    case 1: return time < 500 ? h * 4 + 124 + q : -1;
    default: return -1;
  }
}

// Two entries share a byte, the even one in the high half. Entry 3310 is the high half of byte
// 1655 in the flag area, and entry 3311 the low half.
Result<uint8_t> pallowen_flag_read(const VmMemory& m, uint32_t n) {
  KZ3_TRY_READ(b, vm_mem_read8(m, uint64_t{m.layout->flag_area_offset} + n / 2));
  return static_cast<uint8_t>(n % 2 ? b & 0x0F : b >> 4);
}

// Adds bits to an entry and leaves its neighbour in the same byte alone. Bits already set stay
// set: writing 2 over 1 leaves 3, so this can't lower or clear an entry.
Error pallowen_flag_or(VmMemory& m, uint32_t n, uint8_t value) {
  const uint64_t at = uint64_t{m.layout->flag_area_offset} + n / 2;
  KZ3_TRY_READ(b, vm_mem_read8(m, at));
  const uint8_t v = value & 0x0F;
  return vm_mem_write8(m, at, static_cast<uint8_t>(n % 2 ? b | v : b | v << 4));
}

// Gives the y of a cell's picture in the sheet, or -1 for values without one. 4 and 6 share a
// picture, as do 5 and 7.
int32_t pallowen_cell_y(uint32_t value) {
  static constexpr int32_t kY[8] = {224, 32, 0, 64, 96, 160, 96, 160};
  return value < 8 ? kY[value] : -1;
}

Result<PallowenPiece> pallowen_header_piece(PallowenDriver& d, uint32_t g) {
  // Columns off the full hour reuse three pieces in the sheet's top row, whatever the hour.
  if (g % 4) return PallowenPiece{160 + 80 * static_cast<int32_t>(g % 4), 0};
  // Full hours are stacked 24 pixels apart in three sheet columns, and each range subtracts its
  // own start. Column 28 gives m = 168 and y = 24; column 124 gives m = 744 and y = 192, just
  // below the pieces for columns 0 to 24, which end at y 168 + 24.
  const int32_t m = 24 * static_cast<int32_t>(g / 4);
  if (g <= 27) return PallowenPiece{240, m + 24};
  if (g <= 75) return PallowenPiece{320, m - 144};
  if (g <= 123) return PallowenPiece{400, m - 432};
  if (g <= 143) return PallowenPiece{240, m - 552};
  KZ3_TRY(pallowen_report(d, 64, {g / 4}));
  return PallowenPiece{160, 288};
}

Error pallowen_schedule_set(PallowenDriver& d, uint32_t location, uint32_t day_type, uint32_t time,
                            uint32_t value) {
  const int32_t c = pallowen_schedule_column(day_type, time);
  // A time outside the grid is not an error: nothing is stored and the caller carries on.
  if (c < 0) return Error::None;
  KZ3_TRY_READ(m, memory(d));
  // 4 is stored as 6, which pallowen_cell_y draws with the same picture. The value is then ORed
  // into the entry, so earlier bits remain.
  const uint8_t v = value == 4 ? 6 : static_cast<uint8_t>(value & 0x0F);
  return pallowen_flag_or(*m, flag_number(location, static_cast<uint32_t>(c)), v);
}

// Redraws the canvas from header to bars and saves the marked columns to the strip. It shows
// nothing on screen by itself; pallowen_schedule_window_update must follow.
Error pallowen_schedule_window_draw(PallowenDriver& d) {
  PallowenScheduleWindow& w = d.schedule;
  if (!w.shown) return Error::None;
  if (!w.sheet_present || !w.canvas_present || !w.strip_present) return Error::UninitializedWindow;
  KZ3_TRY_READ(m, memory(d));
  KZ3_TRY_READ(day, pallowen_sysvar(d, kDayTypeVar));
  KZ3_TRY_READ(time, pallowen_sysvar(d, kTimeVar));
  if (pallowen_schedule_column(day, time) < 0) KZ3_TRY(pallowen_report(d, 65, {day, time}));
  for (uint32_t i = 0; i < kPallowenVisibleColumns; ++i) {
    KZ3_TRY_READ(piece, pallowen_header_piece(d, w.first_column + i));
    KZ3_TRY(blit(d, w.sheet, {piece.x, piece.y, 80, 24}, w.canvas, 160 + 80 * int32_t(i), 0, 53));
  }
  KZ3_TRY(draw_cells(d, w, *m));
  KZ3_TRY(draw_bars(d, w, *m));
  // The strip copies are taken after the bars and before any mark is painted, so
  // pallowen_schedule_mark can later put the unmarked column back. The left half holds the current
  // column, the right half the planned one.
  if (const int32_t i = visible(w, w.current_column); i >= 0)
    KZ3_TRY(blit(d, w.canvas, {160 + 80 * i, 0, 80, 376}, w.strip, 0, 0, 54));
  if (const int32_t i = visible(w, w.plan_column); i >= 0)
    KZ3_TRY(blit(d, w.canvas, {160 + 80 * i, 0, 80, 376}, w.strip, 80, 0, 55));
  return Error::None;
}

// Presents the canvas, or closes the window when the time has left the schedule.
Error pallowen_schedule_window_update(PallowenDriver& d) {
  PallowenScheduleWindow& w = d.schedule;
  if (!w.shown) return Error::None;
  KZ3_TRY_READ(day, pallowen_sysvar(d, kDayTypeVar));
  KZ3_TRY_READ(time, pallowen_sysvar(d, kTimeVar));
  if (!w.window_present) return Error::UninitializedWindow;
  PallowenDrawRequest r;
  r.window = w.window.window;
  r.window_id = w.window.id;
  // 500 on day type 1 is the first time after the last column, 143, so reaching it closes the
  // window, as does 0xFFFF in either variable.
  if (day != 0xFFFF && time != 0xFFFF && !(day == 1 && time == 500)) {
    if (!w.canvas_present) return Error::UninitializedWindow;
    r.type = PallowenDrawType::UpdateWindow;
    r.src = w.canvas;
    return pallowen_draw(d, r);
  }
  KZ3_TRY(pallowen_close_window(d, r));
  // Cleared after the close has succeeded, so a failed close leaves the window marked as shown.
  w.shown = 0;
  return Error::None;
}

// The caller must have filled in the window and its id; the request's type is overwritten here.
Error pallowen_close_window(PallowenDriver& d, PallowenDrawRequest& r) {
  r.type = PallowenDrawType::HideWindow;
  KZ3_TRY(pallowen_draw(d, r));
  PallowenCommand c;
  c.type = PallowenCommandType::SystemSound;
  c.name = "se03.wav";
  return pallowen_command(d, c);
}

// Paints a column's mark from the sheet, or removes it by copying the saved strip back, and then
// presents the canvas. Removal relies on an earlier pallowen_schedule_window_draw having saved
// that same column.
Error pallowen_schedule_mark(PallowenDriver& d, uint8_t which, bool draw) {
  PallowenScheduleWindow& w = d.schedule;
  if (!w.shown) return Error::None;
  const int32_t i = visible(w, which ? w.plan_column : w.current_column);
  if (i < 0) return Error::None;
  const bool plan = which != 0;
  const SurfaceHandle& from = draw ? w.sheet : w.strip;
  if (!(draw ? w.sheet_present : w.strip_present) || !w.canvas_present)
    return Error::UninitializedWindow;
  const PallowenRect r = draw ? PallowenRect{plan ? 560 : 480, 0, 80, 376}
                              : PallowenRect{plan ? 80 : 0, 0, 80, 376};
  const uint8_t site = static_cast<uint8_t>(draw ? (plan ? 70 : 69) : (plan ? 72 : 71));
  KZ3_TRY(blit(d, from, r, w.canvas, 160 + 80 * i, 0, site));
  return pallowen_schedule_window_update(d);
}

Error pallowen_schedule_current_slot(PallowenDriver& d) {
  KZ3_TRY_READ(day, pallowen_sysvar(d, kDayTypeVar));
  KZ3_TRY_READ(time, pallowen_sysvar(d, kTimeVar));
  // Must be set before the draw, which uses it to choose the column saved in the strip.
  d.schedule.current_column = pallowen_schedule_column(day, time);
  KZ3_TRY(pallowen_schedule_window_draw(d));
  return pallowen_schedule_window_update(d);
}

Error pallowen_schedule_draw_slot(PallowenDriver& d, uint32_t day_type, uint32_t time) {
  PallowenScheduleWindow& w = d.schedule;
  w.plan_column = pallowen_schedule_column(day_type, time);
  KZ3_TRY(pallowen_schedule_window_draw(d));
  KZ3_TRY(pallowen_schedule_window_update(d));
  KZ3_TRY_READ(now, pallowen_ticks(d));
  // Backdating by 1001 ticks makes that much time appear to have passed since the last blink, so
  // an interval of up to 1000 ticks counts as over at once.
  w.last_blink = now - 1001;
  w.blink_phase = 0;
  if (!d.update_events) return pallowen_missing(d, "pallowen's event presenter is not built");
  return d.update_events(d);
}

Error pallowen_init_away_events(PallowenDriver& d, const PallowenAwayEvent* events, size_t count) {
  PallowenScheduleWindow& w = d.schedule;
  // The array is kept by pointer and read on later draws, so it must outlive the window's use of
  // it.
  w.events = events;
  w.event_count = count;
  for (uint8_t& f : w.row_marker) f = 0;
  for (size_t k = 0; k < count; ++k) {
    const PallowenAwayEvent& e = events[k];
    if (e.row >= kPallowenScheduleRows || e.column >= kPallowenColumns) continue;
    size_t before = 0;
    // Counts earlier events in the same cell. The fifth and later ones are reported, matching the
    // limit of four in draw_cells.
    for (size_t j = 0; j < k; ++j) before += events[j].row == e.row && events[j].column == e.column;
    if (before >= 4) {
      KZ3_TRY(pallowen_report(d, 69, {e.column}));
      continue;
    }
    w.row_marker[e.row] = 1;
  }
  return Error::None;
}

// Composes an 88 by 48 box on the given surface from pieces of surface 4: a background by day
// type, two half-day pieces at the left, then the time in 12-hour form. An unknown day type gets
// no background but still gets its time.
Error pallowen_draw_schedule_box(PallowenDriver& d, uint32_t day_type, uint32_t time, int32_t x,
                                 int32_t y, uint32_t slot) {
  const bool morning = time < 1200;
  switch (day_type) {
    case 0: KZ3_TRY(copy(d, {240, 256, kBoxW, kBoxH}, 4, {x, y}, slot)); break;
    case 1: KZ3_TRY(copy(d, {328, 240, kBoxW, kBoxH}, 4, {x, y}, slot)); break;
    case 6: KZ3_TRY(copy(d, {240, 240, kBoxW, kBoxH}, 4, {x, y}, slot)); break;
    default: break;
  }
  const int64_t xl = x, yl = y;
  // The pieces below reach x + 84 and y + 32, so this test keeps those sums from overflowing.
  if (xl + 84 > INT32_MAX || yl + 32 > INT32_MAX) return Error::InvalidArgument;
  KZ3_TRY(copy(d, {morning ? 192 : 216, 240, 24, 16}, 4, {x, y + 16}, slot));
  KZ3_TRY(copy(d, {morning ? 216 : 192, 256, 24, 16}, 4, {x, y + 32}, slot));
  // 1345 shows hour 1 and 1245 shows 12; times before 100 show 0.
  const uint32_t h = time < 1300 ? time / 100 : time / 100 - 12;
  const uint32_t m = time % 100;
  // Digits lie 16 pixels apart in the sheet. Minutes 45 use x 64 and 80, and hour 11 uses x 16
  // after a separate narrow piece for the tens.
  auto digit = [](uint32_t v) { return static_cast<int32_t>(v % 10 * 16); };
  KZ3_TRY(copy(d, {h >= 10 ? 164 : 172, 240, 4, 32}, 4, {x + 24, y + 16}, slot));
  KZ3_TRY(copy(d, {digit(h), 240, 16, 32}, 4, {x + 28, y + 16}, slot));
  KZ3_TRY(copy(d, {176, 240, 8, 32}, 4, {x + 44, y + 16}, slot));
  KZ3_TRY(copy(d, {digit(m / 10), 240, 16, 32}, 4, {x + 52, y + 16}, slot));
  KZ3_TRY(copy(d, {digit(m), 240, 16, 32}, 4, {x + 68, y + 16}, slot));
  return copy(d, {188, 240, 4, 32}, 4, {x + 84, y + 16}, slot);
}

// --- Util 1 and 3 ---------------------------------------------------------------------------

namespace {

Error clock_once(PallowenDriver& d) {
  if (!d.clock_step) return pallowen_missing(d, "pallowen's planner clock is not built");
  return d.clock_step(d);
}

Error plan_start(PallowenDriver& d) {
  PallowenPlanner& p = d.planner;
  KZ3_TRY_READ(day, var32(d, kPlanDayVar32));
  KZ3_TRY_READ(time, var32(d, kPlanTimeVar32));
  p.day_type = day, p.time = time, p.step = 0, p.active = 1;
  if (time >= 2400) return pallowen_report(d, 252, {time}, true);
  // 60 and 75 also divide by 15, hence the extra test for minutes above 45.
  if (time % 100 > 45 || time % 100 % 15 != 0) return pallowen_report(d, 253, {time}, true);
  // Sets aside the corner of surface 0 that the boxes will cover, for plan_end to restore.
  KZ3_TRY(copy(d, {0, 0, kBoxW, kBoxH}, 0, {0, 416}, 3));
  // Keeps a strip without boxes, four boxes wide, on surface 4. plan_back and plan_end erase boxes
  // with it.
  KZ3_TRY(copy(d, {0, 0, 352, kBoxH}, 3, {0, 272}, 4));
  return pallowen_schedule_draw_slot(d, p.day_type, p.time);
}

Error plan_forward(PallowenDriver& d) {
  PallowenPlanner& p = d.planner;
  if (!p.active) return Error::None;
  const int64_t x = int64_t{p.step} * kBoxW;
  if (x > INT32_MAX - 2 * kBoxW) return Error::InvalidArgument;
  KZ3_TRY(pallowen_draw_schedule_box(d, p.day_type, p.time, static_cast<int32_t>(x), 320, 4));
  p.step += 1;
  // The first box is composed on surface 4 without being shown. From the second on, the whole row
  // is copied: with x = 88 the copy is 176 wide, two boxes.
  if (p.step >= 2)
    KZ3_TRY(copy(d, {0, 320, static_cast<int32_t>(x) + kBoxW, kBoxH}, 4, {0, 0}, 0));
  // The planned column is the slot just drawn, so this comes before the time moves on.
  KZ3_TRY(pallowen_schedule_draw_slot(d, p.day_type, p.time));
  // 1045 plus 55 gives 1100; other quarters add 15.
  p.time += p.time % 100 == 45 ? 55 : 15;
  KZ3_TRY_READ(now, pallowen_ticks(d));
  p.last_tick = now - 1001;
  p.tick_phase = 0;
  return clock_once(d);
}

// Undoes one plan_forward: it moves the time back a quarter, erases the last box and redraws the
// planned column.
Error plan_back(PallowenDriver& d) {
  PallowenPlanner& p = d.planner;
  if (p.step == 0) return Error::None;
  const uint32_t old = p.step;
  p.step -= 1;
  if (p.time != 0) {
    // 1100 less 55 gives 1045. At 0 the branch below steps to 2345 of the preceding day type, from
    // 1 to 0 or from 0 to 6.
    p.time -= p.time % 100 != 0 ? 15 : 55;
  } else if (p.day_type == 0 || p.day_type == 1) {
    p.day_type = p.day_type == 0 ? 6 : 0;
    p.time = 2345;
  } else {
    return pallowen_report(d, 58, {p.day_type, 0});
  }
  const int64_t x = int64_t{old} * kBoxW - kBoxW;
  if (x > INT32_MAX) return Error::InvalidArgument;
  KZ3_TRY(copy(d, {static_cast<int32_t>(x), 272, kBoxW, kBoxH}, 4, {static_cast<int32_t>(x), 0}, 0));
  return pallowen_schedule_draw_slot(d, p.day_type, p.time);
}

Error plan_end(PallowenDriver& d) {
  KZ3_TRY(copy(d, {0, 272, 352, kBoxH}, 4, {0, 0}, 0));
  // Must follow the strip copy, which also covers this corner.
  KZ3_TRY(copy(d, {0, 416, kBoxW, kBoxH}, 3, {0, 0}, 0));
  d.planner.active = 0;
  // Needs plan_column to find the marked column, so that field is reset afterwards.
  KZ3_TRY(pallowen_schedule_mark(d, 1, false));
  d.schedule.plan_column = -1;
  return Error::None;
}

}  // namespace

Error pallowen_util_plan(PallowenDriver& d, uint32_t function) {
  switch (function) {
    case 0: return plan_end(d);
    case 1: return plan_start(d);
    case 2: return plan_forward(d);
    case 3: return plan_back(d);
    default: return pallowen_report(d, 254, {function}, true);
  }
}

Error pallowen_util_update_schedule(PallowenDriver& d, VmParams& p, std::string_view name) {
  KZ3_TRY_READ(location, pallowen_param_number(d, p, 1, name));
  // 0xFF stands for no location: the entry is left alone, parameter 2 isn't read, and the window
  // is just redrawn.
  if (location != 0xFF && location >= kPallowenScheduleRows)
    return pallowen_report(d, 255, {location}, true);
  if (location != 0xFF) {
    KZ3_TRY_READ(value, pallowen_param_number(d, p, 2, name));
    KZ3_TRY_READ(day, var32(d, kPlanDayVar32));
    KZ3_TRY_READ(time, var32(d, kPlanTimeVar32));
    // The entry is written at the planned day and time, while the redraw that follows moves the
    // current column to the system clock.
    KZ3_TRY(pallowen_schedule_set(d, location, day, time, value));
  }
  return pallowen_schedule_current_slot(d);
}

}  // namespace kz3
