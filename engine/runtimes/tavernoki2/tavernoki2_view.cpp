// runtimes/tavernoki2/tavernoki2_view.cpp: the battle map seen through a
// window of 13 x 8 cells: the cursor's marks on the layer, scrolling the
// layer's origin with the entries it changes marked for repaint, focusing a
// cell with a step at a time, turning a pointer into a cell (or a scroll at
// the window's edges), placing the unit window, and the highlights.
#include "runtimes/tavernoki2/tavernoki2.h"

namespace kz3 {
namespace {

constexpr uint32_t kScrollTicks = 5;

// Sets or clears mark bits on a cell's six entries, marking them dirty.
Error mark_cell(Tavernoki2MapLayer& layer, uint64_t column, uint64_t row, uint16_t bits, bool set) {
  // A cell the layer cannot show fails here, before an entry is touched, so an error leaves no
  // half-marked cell.
  KZ3_TRY_READ(e, tavernoki2_cell_entry(column, row));
  for (uint64_t off : kT2CellEntries) {
    Tavernoki2LayerEntry& x = tavernoki2_layer_entry(layer, e + off);
    x.marks = static_cast<uint16_t>(set ? (x.marks | bits) : (x.marks & ~bits));
    // The dirty bit is set even when the marks stay as they were, so clearing a mark that was not
    // there still costs a repaint.
    x.base |= kT2EntryDirty;
  }
  return Error::None;
}

int32_t sign(int32_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// Scrolls the view by whole cells and keeps the first column and row in
// step; the map is redrawn when the origin moved.
Tavernoki2Changed scroll_cells(Tavernoki2UiContext& ui, int32_t dc, int32_t dr) {
  Tavernoki2MapView& v = *ui.view;
  const uint64_t x0 = v.layer->view_x, y0 = v.layer->view_y;
  // The layer's origin counts entries, three across and two down for each cell, so a step of one
  // cell right and one down asks for a scroll of (3, 2).
  const Tavernoki2Changed c = tavernoki2_view_scroll(v, 3 * dc, 2 * dr);
  if (c.error != Error::None || !c.changed) return c;
  // The scroll may drop one axis and keep the other, so each first cell follows only when its own
  // origin moved. tavernoki2_view_focus relies on this to notice a refused step.
  if (v.layer->view_x != x0) v.first_column = static_cast<uint16_t>(v.first_column + dc);
  if (v.layer->view_y != y0) v.first_row = static_cast<uint16_t>(v.first_row + dr);
  return {true, tavernoki2_redraw_map(ui)};
}

}  // namespace

// Moves the cursor mark to a cell, and answers unchanged when it is already shown there. The old
// mark is cleared first, because hiding works from cursor_column and cursor_row, which are
// overwritten below. If the new cell cannot be marked, the cursor stays hidden.
Tavernoki2Changed tavernoki2_cursor_show(Tavernoki2MapView& v, uint64_t column, uint64_t row) {
  if (v.cursor_shown && column == v.cursor_last_column && row == v.cursor_last_row) return {};
  if (v.cursor_shown) {
    if (Error e = tavernoki2_cursor_hide(v); e != Error::None) return {false, e};
  }
  if (Error e = mark_cell(*v.layer, column, row, kT2MarkCursor, true); e != Error::None)
    return {false, e};
  v.cursor_column = v.cursor_last_column = static_cast<uint16_t>(column);
  v.cursor_row = v.cursor_last_row = static_cast<uint16_t>(row);
  v.cursor_shown = 1;
  return {true, Error::None};
}

// Clears the mark but keeps cursor_column and cursor_row. tavernoki2_map_pick_cell needs them to
// show the cursor on the same map cell after a scroll.
Error tavernoki2_cursor_hide(Tavernoki2MapView& v) {
  KZ3_TRY(mark_cell(*v.layer, v.cursor_column, v.cursor_row, kT2MarkCursor, false));
  v.cursor_shown = 0;
  v.cursor_last_column = v.cursor_last_row = 0;
  return Error::None;
}

Tavernoki2Changed tavernoki2_view_scroll(Tavernoki2MapView& v, int32_t dx, int32_t dy) {
  Tavernoki2MapLayer& l = *v.layer;
  const int64_t x = static_cast<int64_t>(l.view_x), y = static_cast<int64_t>(l.view_y);
  // A step past a limit is dropped whole, not shortened, and each axis is judged alone: a diagonal
  // step at the top edge still moves sideways.
  if (x + dx < 0 || x + dx + 13 > static_cast<int64_t>(l.layer_columns)) dx = 0;
  if (y + dy < 0 || y + dy + 8 > static_cast<int64_t>(l.layer_rows)) dy = 0;
  if (dx == 0 && dy == 0) return {};
  const int64_t nx = x + dx, ny = y + dy;
  // With 26 columns the first column is at most 26 - 13 = 13, or 39 entries; with 16 rows the
  // first row is at most 8, or 16 entries. The check comes before the loop, so an error leaves
  // origin and entries alone.
  if (nx > 39 || ny > 16 || x > 39 || y > 16) return {false, Error::InvalidTavernoki2Viewport};
  // Compares what each window position showed with what it will show, and marks both entries only
  // where they differ or the position is covered. Equal neighbours, such as plain ground, need no
  // repaint.
  for (int64_t r = 0; r < kT2CellRows; ++r)
    for (int64_t c = 0; c < kT2CellColumns; ++c) {
      Tavernoki2LayerEntry& old_e = l.entries[y + r][x + c];
      Tavernoki2LayerEntry& new_e = l.entries[ny + r][nx + c];
      // The dirty bit is no part of what is shown.
      const bool differs = (old_e.base & 0x7FFF) != (new_e.base & 0x7FFF) ||
                           old_e.over_a != new_e.over_a || old_e.over_b != new_e.over_b ||
                           old_e.marks != new_e.marks;
      if (differs || l.covered[r][c]) {
        old_e.base |= kT2EntryDirty;
        new_e.base |= kT2EntryDirty;
      }
    }
  l.view_x = static_cast<uint64_t>(nx);
  l.view_y = static_cast<uint64_t>(ny);
  return {true, Error::None};
}

// Scrolls until the cell stands clear of the window's edges, at most one cell per axis in each
// step. The map must be at least as large as the window, or the targets below could turn negative.
Error tavernoki2_view_focus(Tavernoki2UiContext& ui, uint64_t column, uint64_t row) {
  const Tavernoki2Map& map = tavernoki2_ui_map(ui);
  if (!map.loaded) return Error::Tavernoki2MapNotLoaded;
  const int32_t width = static_cast<int32_t>(tavernoki2_map_columns(map));
  const int32_t height = static_cast<int32_t>(tavernoki2_map_rows(map));
  if (width < 13 || height < 8) return Error::InvalidTavernoki2FocusGeometry;
  if (column >= static_cast<uint64_t>(width) || row >= static_cast<uint64_t>(height))
    return Error::InvalidTavernoki2UnitPosition;
  Tavernoki2MapView& v = *ui.view;
  const int32_t k = static_cast<int32_t>(column), r = static_cast<int32_t>(row);
  int32_t to_c = v.first_column, to_r = v.first_row;
  // m is the cell's column within the window, 0 to 12. Near the left edge the target puts it at
  // window column 2, near the right edge at 11, held to the map's ends. With width 26 and first
  // column 5, column 20 gives m = 15 and a target of 9, while column 24 gives the last start, 13.
  const int32_t m = k - v.first_column;
  if (m <= 1)
    to_c = k < 3 ? 0 : k - 2;
  else if (m >= 11)
    to_c = k + 2 >= width ? width - 13 : k - 11;
  // Rows work alike with window rows 2 and 5. With height 16 and first row 0, row 10 gives a
  // target of 5, and row 13 gives the last start, 8.
  if (r <= v.first_row + 2)
    to_r = r < 3 ? 0 : r - 2;
  else if (r >= v.first_row + 5)
    to_r = r + 3 >= height ? height - 8 : r - 5;
  // A direction whose step the scroll drops (the background is smaller than
  // the map) is given up rather than asked again forever.
  bool columns_left = to_c != v.first_column, rows_left = to_r != v.first_row;
  // An axis is finished when it reaches its target or when a step left it where it was; the other
  // goes on alone, so the loop ends even if a target cannot be reached.
  while (columns_left || rows_left) {
    const int32_t dc = columns_left ? sign(to_c - v.first_column) : 0;
    const int32_t dr = rows_left ? sign(to_r - v.first_row) : 0;
    tavernoki2_reset_tick_count(tavernoki2_ui_input(ui));
    const uint16_t c0 = v.first_column, r0 = v.first_row;
    const Tavernoki2Changed ch = scroll_cells(ui, dc, dr);
    if (ch.error != Error::None) return ch.error;
    if (dc && v.first_column == c0) columns_left = false;
    if (dr && v.first_row == r0) rows_left = false;
    if (v.first_column == to_c) columns_left = false;
    if (v.first_row == to_r) rows_left = false;
    KZ3_TRY(tavernoki2_wait_ticks(ui, kScrollTicks));
  }
  return Error::None;
}

// Turns a pointer into a cell index, or nothing picked, without scrolling. Cells are 48 pixels
// square from (8, 8), and odd map columns hang 24 pixels lower. With the window at (0, 0), pointer
// (60, 100) gives column 1, then 100 - 24 = 76 and (76 - 8) / 48 = row 1, so index 26 + 1 = 27.
Tavernoki2Picked tavernoki2_map_cell_at(const Tavernoki2MapView& v, const Tavernoki2Map& map,
                                        int32_t px, int32_t py) {
  if (px < 8 || px > 631 || py < 8 || py > 383) return {};
  const int32_t k = (px - 8) / 48 + v.first_column;
  const int32_t pyk = (k & 1) ? py - 24 : py;
  if (pyk < 0) return {};
  const int32_t r = (pyk - 8) / 48 + v.first_row;
  // An odd column shows seven whole rows where an even one shows eight, because of its 24-pixel
  // drop.
  if (r >= v.first_row - (k & 1) + 8 || r < 0) return {};
  if (k >= static_cast<int32_t>(tavernoki2_map_columns(map)) ||
      r >= static_cast<int32_t>(tavernoki2_map_rows(map)))
    return {};
  // The index steps by 26 per row whatever the map's own width; the highlight functions split it
  // the same way.
  return {static_cast<uint64_t>(r) * 26 + static_cast<uint64_t>(k), true, Error::None};
}

// Picks the cell under the pointer, or scrolls by one cell when the pointer is on the window's
// outermost cells or beyond them. A scroll answers with no cell picked, so the caller has to ask
// again.
Tavernoki2Picked tavernoki2_map_pick_cell(Tavernoki2MapView& v, Tavernoki2UiContext& ui,
                                          const Tavernoki2Map& map, int32_t px, int32_t py) {
  if (!map.loaded) return {0, false, Error::NoTavernoki2Map};
  const int32_t width = static_cast<int32_t>(tavernoki2_map_columns(map));
  const int32_t height = static_cast<int32_t>(tavernoki2_map_rows(map));
  const int32_t fc = v.first_column, fr = v.first_row;
  int32_t dc = 0, dr = 0, k = 0, r = 0;
  bool inside = px >= 8 && px <= 631 && py >= 8 && py <= 383;
  int32_t pyk = py;
  if (inside) {
    k = (px - 8) / 48 + fc;
    pyk = (k & 1) ? py - 24 : py;
    if (pyk < 0) inside = false;
  }
  if (inside) {
    r = (pyk - 8) / 48 + fr;
    if (r >= fr - (k & 1) + 8) inside = false;
  }
  if (inside) {
    // On the first or last visible row or column the pointer means a scroll, but only while the
    // map goes on in that direction; at the map's edge the same cell can be picked. The last
    // column starts at 8 + 12 * 48 = 584.
    if (fr > 0 && pyk < 56)
      dr = -1;
    else if (fr + 8 < height && r == fr + 7 - (k & 1))
      dr = 1;
    if (fc > 0 && px - 8 < 48)
      dc = -1;
    else if (fc < width - 13 && px >= 584 && px <= 631)
      dc = 1;
  } else {
    // This also serves the strips above and below the cells of odd columns: there py under 24
    // scrolls up and py from 368 scrolls down.
    if (px >= 616)
      dc = 1;
    else if (px < 24)
      dc = -1;
    if (py >= 368)
      dr = 1;
    else if (py < 32)
      dr = -1;
  }
  // The margins above set a direction without looking at the map's size, so steps past its edge
  // are cancelled here.
  if (fc + dc < 0 || fc + dc + 13 > width) dc = 0;
  if (fr + dr < 0 || fr + dr + 8 > height) dr = 0;
  if (dc || dr) {
    // The mark is taken off before the origin moves and put back on the same map cell afterwards.
    // An error in between returns with the cursor hidden.
    if (Error e = tavernoki2_cursor_hide(v); e != Error::None) return {0, false, e};
    const Tavernoki2Changed ch = scroll_cells(ui, dc, dr);
    if (ch.error != Error::None) return {0, false, ch.error};
    if (Error e = tavernoki2_wait_key_release(tavernoki2_ui_input(ui)); e != Error::None)
      return {0, false, e};
    const Tavernoki2Changed shown = tavernoki2_cursor_show(v, v.cursor_column, v.cursor_row);
    return {0, false, shown.error};
  }
  if (!inside) return {};
  // Inside the window but off the map is an error here, whereas tavernoki2_map_cell_at answers
  // nothing picked.
  if (k >= width || r >= height || r < 0) return {0, false, Error::InvalidTavernoki2Tile};
  return {static_cast<uint64_t>(r) * 26 + static_cast<uint64_t>(k), true, Error::None};
}

// Shows the window for the unit on a cell. A cell without flag 2 has no unit to show and leaves
// the window as it is; the frame is presented either way.
Error tavernoki2_show_unit_info(Tavernoki2UiContext& ui, uint64_t cell) {
  const Tavernoki2Map& map = tavernoki2_ui_map(ui);
  if (!map.loaded) return Error::Tavernoki2MapNotLoaded;
  if (!tavernoki2_cell_valid(map, cell)) return Error::InvalidTavernoki2Tile;
  Tavernoki2Display& d = tavernoki2_ui_display(ui);
  const Tavernoki2Cell& c = map.cells[cell];
  if (!(c.cell_flags & 2)) return tavernoki2_present(d, true);
  if (c.unit & 0x80) return Error::InvalidTavernoki2Unit;
  Tavernoki2UnitScreen& us = ui.unit_screen;
  Tavernoki2Screen& s = *ui.screen;
  Tavernoki2Widget& w = us.info_widget;
  // The same unit already on top needs no new drawing.
  if (us.info_has_unit && us.info_unit == c.unit && s.head == &w) return tavernoki2_present(d, true);
  us.info_unit = c.unit;
  us.info_has_unit = 1;
  if (s.head != &w) {
    tavernoki2_widget_unlink(s, w);
    const Tavernoki2Input& in = tavernoki2_ui_input(ui);
    // The window goes to the side away from the pointer: for a pointer in the left half, a window
    // 200 wide starts at 616 - 200 = 416. It is placed only when not already on top, so it stays
    // put while units change.
    w.x = static_cast<int16_t>(in.mouse_x <= 320 ? 616 - w.w : 24);
    w.y = static_cast<int16_t>(in.mouse_y <= 200 ? 368 - w.h : 32);
  }
  // Opened again also when it is on top, so that it draws the new unit.
  w.flags |= kT2WidgetHidden | kT2WidgetDisabled;
  KZ3_TRY(tavernoki2_widget_open(s, tavernoki2_screen_ops(ui), w));
  return tavernoki2_present(d, true);
}

Error tavernoki2_forget_unit_info(Tavernoki2UiContext& ui) {
  Tavernoki2UnitScreen& us = ui.unit_screen;
  // Cleared before the close, so that the shortcut in tavernoki2_show_unit_info cannot match a
  // forgotten unit.
  us.info_unit = 0;
  us.info_has_unit = 0;
  us.info_shown = 0;
  // A window without its unit cannot draw: it leaves the stack, and what it
  // covered is repainted.
  return tavernoki2_widget_close(*ui.screen, tavernoki2_screen_ops(ui), us.info_widget);
}

// Marks the cells whose mask byte is 1; other values count as unmarked. The mask is laid out 26 to
// a row, so it must reach the map's last cell in that layout. A failing cell ends the loop with
// earlier marks set and no redraw.
Error tavernoki2_highlight_reachable(Tavernoki2UiContext& ui, const uint8_t* mask) {
  const Tavernoki2Map& map = tavernoki2_ui_map(ui);
  if (!map.loaded) return Error::Tavernoki2MapNotLoaded;
  for (uint32_t r = 0; r < tavernoki2_map_rows(map); ++r)
    for (uint32_t k = 0; k < tavernoki2_map_columns(map); ++k)
      if (mask[r * 26 + k] == 1)
        KZ3_TRY(mark_cell(tavernoki2_ui_layer(ui), k, r, kT2MarkHighlight, true));
  return tavernoki2_redraw_map(ui);
}

Error tavernoki2_highlight_cells(Tavernoki2UiContext& ui, const uint64_t* cells, uint64_t count) {
  const Tavernoki2Map& map = tavernoki2_ui_map(ui);
  if (!map.loaded) return Error::Tavernoki2MapNotLoaded;
  for (uint64_t i = 0; i < count; ++i) {
    if (!tavernoki2_cell_valid(map, cells[i])) return Error::InvalidTavernoki2Tile;
    // Index 57 is column 57 % 26 = 5 and row 57 / 26 = 2. Cells are checked one at a time, so a
    // bad index leaves those before it marked.
    KZ3_TRY(mark_cell(tavernoki2_ui_layer(ui), cells[i] % 26, cells[i] / 26, kT2MarkHighlight, true));
  }
  return tavernoki2_redraw_map(ui);
}

// Takes the highlight off the whole map without a record of which cells had it; the cursor's mark
// is a separate bit and stays.
Error tavernoki2_clear_highlights(Tavernoki2UiContext& ui) {
  const Tavernoki2Map& map = tavernoki2_ui_map(ui);
  if (!map.loaded) return Error::Tavernoki2MapNotLoaded;
  for (uint32_t r = 0; r < tavernoki2_map_rows(map); ++r)
    for (uint32_t k = 0; k < tavernoki2_map_columns(map); ++k) {
      // Cells the layer cannot show (the last row's odd columns on a
      // 16-row map) carry no marks.
      if (tavernoki2_cell_entry(k, r).error != Error::None) continue;
      KZ3_TRY(mark_cell(tavernoki2_ui_layer(ui), k, r, kT2MarkHighlight, false));
    }
  return tavernoki2_redraw_map(ui);
}

}  // namespace kz3
