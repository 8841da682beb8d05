// runtimes/tavernoki2/tavernoki2_command.cpp: the battle map's "system"
// window (end the turn, the unit table, combat scenes on or off, surrender,
// a close box and a title bar) and the modal unit table of side 0's units,
// which scrolls the map to a chosen unit and opens its information window.
#include <algorithm>
#include <cstring>

#include "runtimes/tavernoki2/tavernoki2.h"

namespace kz3 {
namespace {

// The byte strings carry explicit lengths, and those lengths also drive layout: the button code
// centres a label from size(). Change the count whenever the bytes change.
constexpr std::string_view kSystem{"\x83\x56\x83\x58\x83\x65\x83\x80", 8};
constexpr std::string_view kButtonLabels[4] = {
    {"\x83\x5E\x81\x5B\x83\x93\x8F\x49\x97\xB9", 10},
    {"\x8D\x7E\x95\x9A\x82\xB7\x82\xE9", 8},
    {"\x95\x94\x91\xE0\x95\x5C\x82\xF0\x82\xDD\x82\xE9", 12},
    {"\x83\x41\x83\x6A\x83\x81\x82\xB7\x82\xE9", 10}};
constexpr std::string_view kScenesOff{"\x83\x41\x83\x6A\x83\x81\x82\xB5\x82\xC8\x82\xA2", 12};
constexpr std::string_view kAskEnd{
    "\x83\x5E\x81\x5B\x83\x93\x82\xF0\x8F\x49\x97\xB9\x82\xB5\x82\xDC\x82\xB7\x82\xA9\x81\x48", 22};
constexpr std::string_view kAskSurrender{"\x8D\x7E\x95\x9A\x82\xB5\x82\xDC\x82\xB7\x82\xA9\x81\x48", 14};
constexpr std::string_view kUnitList{
    "\x82\x74\x82\x8E\x82\x89\x82\x94\x82\x6B\x82\x89\x82\x93\x82\x94", 16};
constexpr std::string_view kNextPage{"\x82\x6D\x82\x85\x82\x98\x82\x94", 8};
constexpr std::string_view kListGround{"\x92\x6E", 2};
constexpr std::string_view kListAir{"\x8B\xF3", 2};
constexpr std::string_view kListVs[3] = {
    {"\x91\xCE\x92\x6E", 4}, {"\x91\xCE\x8B\xF3", 4}, {"\x97\xBC\x97\x70", 4}};
constexpr std::string_view kDot{"\x81\x9C", 2};
constexpr std::string_view kDone{"\x8D\xCF", 2};
// The command each hotspot sends.
constexpr uint16_t kCommandOf[6] = {0, 5, 1, 2, 3, 4};
// Rows are 14 pixels apart, so 16 of them fill 224 pixels, exactly the clickable band ry 40 to 263
// in table_run. The row pitch, this count and that band have to change together.
constexpr int32_t kPageRows = 16;

// Raised on entry to a window or hotspot callback, lowered on its return.
struct Nesting {
  // A depth count, not a flag, because the callbacks call each other: pressing the combat scene
  // button runs hotspot, window, then hotspot again, three deep. The destructor lowers it on every
  // early return as well.
  explicit Nesting(Tavernoki2CommandWindow& w) : w_(w) { ++w_.nesting; }
  ~Nesting() { --w_.nesting; }
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;

 private:
  Tavernoki2CommandWindow& w_;
};

// Text in the label style: glyphs 16 x 8, 8 and 16 pixels apart.
Error list_text(Tavernoki2RasterContext c, int32_t x, int32_t y, std::string_view text) {
  return tavernoki2_draw_label(c, x, y, text, false);
}

// Borrows the display's shared text state for one string. The result is held in e so that the cell
// height goes back to 16 even when drawing fails; the cell width stays at 16.
Error plain_text(Tavernoki2RasterContext c, int32_t x, int32_t y, std::string_view text,
                 int32_t single, int32_t dbl, uint8_t colour) {
  Tavernoki2TextState& t = c.display->text;
  t.cell_width = 16;
  t.cell_height = 8;
  const Error e = tavernoki2_draw_string(c, x, y, text, single, dbl, false, colour);
  t.cell_height = 16;
  return e;
}

// A null notice_flag counts as not asked, and so does any value other than 1.
bool confirm_asked(Tavernoki2UiContext& ui) { return ui.notice_flag && *ui.notice_flag == 1; }

// Polls once. Only an answer of exactly 1 means carry on, while still() below accepts any non-zero
// value. On an error go_on keeps its old value, so callers must test the error first.
Error step(Tavernoki2UiContext& ui, bool& go_on) {
  const Tavernoki2Answer a = tavernoki2_op_poll(ui);
  if (a.error != Error::None) return a.error;
  go_on = a.value == 1;
  return Error::None;
}

Error still(Tavernoki2UiContext& ui, bool& go_on) {
  const Tavernoki2Answer a = tavernoki2_op_still_running(ui);
  if (a.error != Error::None) return a.error;
  go_on = a.value != 0;
  return Error::None;
}

// Draws the 16 rows that start at list entry page. Each row's area is cleared before the count
// check, so a short last page wipes what the previous page left: with 20 units and page 16, rows 0
// to 3 are drawn and rows 4 to 15 are only cleared.
Error draw_page(Tavernoki2UiContext& ui, const Tavernoki2Map& map, const uint64_t* list,
                int32_t count, int32_t page) {
  const Tavernoki2RasterContext c = tavernoki2_ui_screen(ui);
  Tavernoki2Display& d = *c.display;
  for (int32_t i = 0; i < kPageRows; ++i) {
    const int32_t y = 88 + 14 * i;
    KZ3_TRY(tavernoki2_fill_rect(c, 12, 116, 86 + 14 * i, 523, 98 + 14 * i));
    const int32_t idx = page + i;
    if (idx >= count) continue;
    // list holds slots in map.units, not row numbers, so every lookup goes through it.
    const Tavernoki2Unit& u = map.units[list[idx]];
    const Tavernoki2UnitType& t = map.unit_types[u.type];
    // Must come before the hit point percentage below, which divides by max_hp.
    if (t.max_hp == 0) return Error::ZeroTavernoki2RosterMaximum;
    KZ3_TRY(tavernoki2_draw_line(c, 14, 115, 97 + 14 * i, 522, 97 + 14 * i));
    KZ3_TRY(tavernoki2_draw_line(c, 15, 116, 98 + 14 * i, 523, 98 + 14 * i));
    char buf[32];
    // Numbering starts at 1 and runs on across pages: the first row of the second page is idx 16
    // and shows 17.
    KZ3_TRY_READ(no, tavernoki2_format_list_number(buf, sizeof buf, idx + 1, 2));
    KZ3_TRY(list_text(c, 116, y, no));
    // The name field has 14 bytes and needs its zero byte within them, so at most 13 are text.
    // Reaching 14 means no terminator was found, and the row fails instead of reading on.
    size_t n = 0;
    while (n < 14 && t.name[n] != 0) ++n;
    if (n == 14) return Error::UnterminatedTavernoki2RosterName;
    const std::string_view name(reinterpret_cast<const char*>(t.name), n);
    // The name is built from overlapping passes, each one pixel or so further left. Later passes
    // cover earlier ones, so colour 14 has to go down first and stays visible only at the right
    // edge.
    KZ3_TRY(plain_text(c, 143, y, name, 7, 14, 14));
    if (u.unit_flags & 4) {
      KZ3_TRY(plain_text(c, 142, y, name, 7, 14, 15));
      KZ3_TRY(plain_text(c, 141, y, name, 7, 14, 15));
    } else {
      // index is read as a signed byte: 64 to 127 select the first_side colours, while 128 and
      // above turn negative and take the other pair.
      const bool first_side = static_cast<int8_t>(u.index) >= 64;
      KZ3_TRY(plain_text(c, 142, y, name, 7, 14, first_side ? 2 : 1));
      KZ3_TRY(plain_text(c, 141, y, name, 7, 14, first_side ? 3 : 5));
      KZ3_TRY(plain_text(c, 140, y, name, 7, 14, first_side ? 3 : 5));
    }
    // Bit 0 wins if both low bits are set; with neither set, no box is drawn.
    if (t.type_flags & 1) {
      KZ3_TRY(tavernoki2_fill_rect(c, 7, 202, y - 1, 220, y + 8));
      KZ3_TRY(list_text(c, 204, y, kListGround));
    } else if (t.type_flags & 2) {
      KZ3_TRY(tavernoki2_fill_rect(c, 1, 202, y - 1, 220, y + 8));
      KZ3_TRY(list_text(c, 204, y, kListAir));
    }
    // Bits 2 and 3 form a number from 0 to 3, where 0 draws nothing and the others index the
    // tables less one. For type_flags 13, bit 0 gives the ground box and k is 3, so the third
    // colour and third label are used.
    const uint32_t k = (t.type_flags >> 2) & 3;
    if (k != 0) {
      constexpr uint8_t kColours[3] = {7, 1, 2};
      KZ3_TRY(tavernoki2_fill_rect(c, kColours[k - 1], 220, y - 1, 254, y + 8));
      KZ3_TRY(list_text(c, 220, y, kListVs[k - 1]));
    }
    KZ3_TRY_READ(mov, tavernoki2_format_list_number(buf, sizeof buf, static_cast<int8_t>(t.move_points), 2));
    KZ3_TRY(list_text(c, 260, y, mov));
    KZ3_TRY_READ(ran, tavernoki2_format_list_number(buf, sizeof buf, t.attack_range, 2));
    KZ3_TRY(list_text(c, 284, y, ran));
    KZ3_TRY_READ(str, tavernoki2_format_list_number(buf, sizeof buf, t.attack, 3));
    KZ3_TRY(list_text(c, 308, y, str));
    KZ3_TRY_READ(def, tavernoki2_format_list_number(buf, sizeof buf, t.defence, 3));
    KZ3_TRY(list_text(c, 340, y, def));
    // The joined text is a view into this array, which the experience column reuses, so the hit
    // points must be drawn before the second join.
    char joined[32];
    KZ3_TRY_READ(hp, tavernoki2_join_list_numbers(joined, u.hp, t.max_hp));
    KZ3_TRY(list_text(c, 372, y, hp));
    // Multiplying first keeps the integer division meaningful. The quotient is truncated and must
    // be below 20: 19 of 99 gives 19 and is marked low, 3 of 15 gives exactly 20 and is not.
    // Marked values are overprinted on the left number of the pair.
    if (u.hp * 100 / static_cast<int32_t>(t.max_hp) < 20) {
      KZ3_TRY_READ(low, tavernoki2_format_list_number(buf, sizeof buf, u.hp, 3));
      KZ3_TRY(plain_text(c, 371, y - 1, low, 8, 16, 2));
      KZ3_TRY(tavernoki2_present(d, false));
      KZ3_TRY(plain_text(c, 372, y, low, 8, 16, 3));
      KZ3_TRY(tavernoki2_present(d, false));
    }
    if (u.unit_flags & 4) {
      KZ3_TRY(tavernoki2_fill_rect(c, 2, 433, y - 1, 493, y + 8));
      KZ3_TRY(list_text(c, 448, y, "Copy"));
    } else {
      KZ3_TRY_READ(ex, tavernoki2_join_list_numbers(joined, static_cast<int16_t>(u.experience),
                                                    t.experience_threshold));
      KZ3_TRY(list_text(c, 436, y, ex));
    }
    if (u.unit_flags & 1) {
      const struct {
        int32_t x;
        std::string_view text;
        uint8_t colour;
      } marks[4] = {{499, kDot, 15}, {502, kDot, 15}, {500, kDone, 2}, {501, kDone, 2}};
      // Array order is paint order: both dots go down first and the text lands on top of them.
      for (const auto& m : marks) {
        KZ3_TRY(plain_text(c, m.x, y, m.text, 8, 16, m.colour));
        d.dirty = 1;
        KZ3_TRY(tavernoki2_present(d, false));
      }
    }
  }
  // The button exists only when there is a second page; table_run repeats this test before it
  // accepts a click there.
  if (count > kPageRows) {
    KZ3_TRY(tavernoki2_draw_frame_box(c, 292, 312, 348, 331));
    KZ3_TRY(tavernoki2_draw_string(c, 296, 314, kNextPage, 6, 12, true, 15));
  }
  d.dirty = 1;
  return tavernoki2_present(d, false);
}

// Redraws a box's edges with colour 14 on top and left and 15 on bottom and right. The last two
// lines start one pixel in, which leaves the lower left and upper right corners to colour 14. It
// presents at once so the pressed look shows while the caller waits for the key.
Error pressed_edges(Tavernoki2RasterContext c, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  KZ3_TRY(tavernoki2_draw_line(c, 14, x1, y1, x2, y1));
  KZ3_TRY(tavernoki2_draw_line(c, 14, x1, y1, x1, y2));
  KZ3_TRY(tavernoki2_draw_line(c, 15, x1 + 1, y2, x2, y2));
  KZ3_TRY(tavernoki2_draw_line(c, 15, x2, y1 + 1, x2, y2));
  c.display->dirty = 1;
  return tavernoki2_present(*c.display, false);
}

// The table's run: the chosen unit, or none for a cancel.
Result<int64_t> table_run(Tavernoki2UiContext& ui, const Tavernoki2Map& map, const uint64_t* list,
                          int32_t count) {
  // Slots in map.units are never negative, so -1 can share the return value with them; unit_table
  // tests for a value below zero.
  constexpr int64_t kCancel = -1;
  const Tavernoki2RasterContext c = tavernoki2_ui_screen(ui);
  Tavernoki2Input& in = tavernoki2_ui_input(ui);
  int32_t page = 0;
  bool go_on = true;
  KZ3_TRY(step(ui, go_on));
  if (!go_on) return kCancel;
  for (;;) {
    if (in.quit) return kCancel;
    KZ3_TRY(still(ui, go_on));
    if (!go_on) return kCancel;
    KZ3_TRY(draw_page(ui, map, list, count, page));
    // The inner loop polls without redrawing. It ends only after a confirmed click inside the
    // table that neither picked a unit nor closed it, and the outer loop then draws the page
    // again.
    for (bool next_page = false; !next_page;) {
      KZ3_TRY(step(ui, go_on));
      if (!go_on || in.quit) return kCancel;
      KZ3_TRY(still(ui, go_on));
      if (!go_on) return kCancel;
      const InputPosition p = tavernoki2_op_pointer(ui);
      if (p.error != Error::None) return p.error;
      const bool cancel = tavernoki2_op_query(ui, kT2QueryCancel);
      const bool confirm = tavernoki2_op_query(ui, kT2QueryConfirm);
      // From here on, positions are relative to the table's top left corner at 112, 48.
      const int32_t rx = p.x - 112, ry = p.y - 48;
      // inside already includes confirm, so a confirmed click outside the table is ignored,
      // whereas cancel works wherever the pointer is.
      const bool inside = confirm && p.x >= 112 && p.x < 528 && p.y >= 48 && p.y < 336;
      if (cancel || (inside && rx >= 400 && rx <= 411 && ry >= 2 && ry <= 13)) {
        KZ3_TRY(pressed_edges(c, 512, 52, 523, 63));
        KZ3_TRY(tavernoki2_wait_key_release(in));
        return kCancel;
      }
      if (!inside) continue;
      if (rx <= 415 && ry >= 40 && ry < 264) {
        // Example: pointer y 130 gives ry 82 and row (82 - 40) / 14 = 3; on the page starting at
        // 16 that is list[19]. A click on an empty row past count picks nothing and falls through
        // to the redraw.
        const int32_t row = (ry - 40) / 14;
        if (page + row < count) return static_cast<int64_t>(list[page + row]);
      } else if (count > kPageRows && rx >= 180 && rx <= 235 && ry >= 264 && ry <= 282) {
        // Wraps to the first page: with 20 units, page goes 0, 16, then 32, which is past the end
        // and becomes 0.
        page += kPageRows;
        if (page >= count) page = 0;
        KZ3_TRY(pressed_edges(c, 292, 312, 348, 331));
      }
      // Without this wait, one held press would be read again after the redraw and could flip
      // several pages.
      KZ3_TRY(tavernoki2_wait_key_release(in));
      KZ3_TRY(step(ui, go_on));
      if (!go_on) return kCancel;
      next_page = true;
    }
  }
}

// Runs the modal table from the window's callback. Both windows are taken off their lists and the
// screen repainted, the table is painted straight onto the display, and table_run blocks until a
// choice or a cancel. The map layer is redrawn in either case before the choice is acted on.
Error unit_table(Tavernoki2CommandWindow& cw) {
  Tavernoki2UiContext& ui = *cw.ui;
  Tavernoki2Screen& s = *cw.screen;
  const Tavernoki2ScreenOps ops = tavernoki2_screen_ops(ui);
  Tavernoki2Widget& info = ui.unit_screen.info_widget;
  // The two widgets start on different lists: the information window on ui.screen, the command
  // window on its own screen. Each list is counted against its limit first, so a chain that loops
  // returns an error instead of being walked forever.
  for (Tavernoki2Widget* w : {&info, &cw.widget}) {
    Tavernoki2Screen& where = w == &info ? *ui.screen : s;
    uint64_t n = 0;
    for (Tavernoki2Widget* x = where.head; x; x = x->next)
      if (++n > where.limit) return Error::Tavernoki2WidgetCycle;
    tavernoki2_widget_unlink(where, *w);
  }
  // Has to follow the unlinking, so that neither window is painted again under the table.
  KZ3_TRY(tavernoki2_screen_repaint(s, ops));
  Tavernoki2Map& map = tavernoki2_ui_map(ui);
  uint64_t list[32];
  const uint32_t count = tavernoki2_unit_list(map, list);
  const Tavernoki2RasterContext c = tavernoki2_ui_screen(ui);
  KZ3_TRY(tavernoki2_draw_frame_box(c, 112, 48, 527, 335));
  KZ3_TRY(tavernoki2_draw_line(c, 14, 111, 66, 526, 66));
  KZ3_TRY(tavernoki2_draw_line(c, 15, 112, 67, 527, 67));
  KZ3_TRY(tavernoki2_draw_string(c, 272, 51, kUnitList, 6, 12, true, 15));
  KZ3_TRY(tavernoki2_draw_frame_box(c, 512, 52, 523, 63));
  const struct {
    int32_t x;
    std::string_view text;
  } heads[] = {{116, "No"},  {152, "Name"}, {216, "Atr"}, {256, "Mov"}, {280, "Ran"},
               {308, "Str"}, {340, "Def"},  {392, "Hp"},  {452, "Exp"}, {496, "Act"}};
  for (const auto& h : heads) KZ3_TRY(list_text(c, h.x, 73, h.text));
  KZ3_TRY_READ(chosen, table_run(ui, map, list, static_cast<int32_t>(count)));
  tavernoki2_widgets_flag(s, kT2WidgetHidden | kT2WidgetDisabled, false);
  tavernoki2_widget_unlink(s, cw.widget);
  tavernoki2_widget_unlink(s, info);
  Tavernoki2MapLayer& layer = tavernoki2_ui_layer(ui);
  std::memset(layer.covered, 0, sizeof layer.covered);
  Tavernoki2Display& d = tavernoki2_ui_display(ui);
  const Tavernoki2LayerDraw drawn =
      tavernoki2_draw_layer(layer, d.surfaces[0], d.surfaces[2], tavernoki2_overlay_sprites(), true);
  if (drawn.error != Error::None) return drawn.error;
  d.dirty = 1;
  KZ3_TRY(tavernoki2_present(d, false));
  if (chosen < 0) return Error::None;
  if (!map.loaded) return Error::Tavernoki2MapNotLoaded;
  const Tavernoki2Unit& u = map.units[chosen];
  // The unit's tile is checked against the map size before it reaches the cursor, the view or the
  // tile index below.
  if (u.column >= tavernoki2_map_columns(map) || u.row >= tavernoki2_map_rows(map))
    return Error::InvalidTavernoki2Tile;
  Tavernoki2MapView& v = *ui.view;
  // The cursor and view calls come before the pixel sums because those read first_column and
  // first_row, which must already describe the view the player will see.
  const Tavernoki2Changed shown = tavernoki2_cursor_show(v, u.column, u.row);
  if (shown.error != Error::None) return shown.error;
  KZ3_TRY(tavernoki2_view_focus(ui, u.column, u.row));
  Tavernoki2Input& in = tavernoki2_ui_input(ui);
  uint8_t lower = 0;
  // The query is optional; without it lower stays 0 and no vertical offset is added.
  if (in.display_offset_query) {
    const Tavernoki2Answer a = in.display_offset_query(*in.context);
    if (a.error != Error::None) return a.error;
    lower = a.value;
  }
  // Pixel position of the unit's tile. Odd columns sit 24 pixels, half a tile, lower. Column 5,
  // row 7 in a view starting at column 2, row 4 gives px 48 * 3 + 36 = 180 and py 24 * (1 + 6) +
  // 36 = 204, or 244 when lower is set.
  const int32_t px = 48 * (u.column - v.first_column) + 36;
  const int32_t py = 24 * ((u.column & 1) + 2 * (u.row - v.first_row)) + 36 + (lower ? 40 : 0);
  int32_t wx = 0, wy = 0;
  // The mouse is moved in window coordinates, which can differ from the logical ones when the
  // picture is scaled.
  in.ops->logical_to_window(in.renderer, static_cast<float>(px), static_cast<float>(py), &wx, &wy);
  in.ops->warp_mouse(in.window, wx, wy);
  // Tiles are numbered with a stride of 26 per row: row 7, column 5 is 187.
  return tavernoki2_show_unit_info(ui, uint64_t{u.row} * 26 + u.column);
}

}  // namespace

// Collects the used slots among 64 to 95 and sorts them by type. That range has 32 slots, so out
// cannot overflow; entries from the returned count onwards are left unwritten. The type limit of
// 45 also guards the unit_types lookup in draw_page.
uint32_t tavernoki2_unit_list(const Tavernoki2Map& map, uint64_t (&out)[32]) {
  uint32_t count = 0;
  for (uint64_t i = 64; i < 96; ++i)
    if (map.units[i].unit_flags != 0 && map.units[i].type < 45) out[count++] = i;
  // The stable sort keeps units of equal type in slot order.
  std::stable_sort(out, out + count, [&](uint64_t a, uint64_t b) {
    return map.units[a].type < map.units[b].type;
  });
  return count;
}

// Passes everything through from the general formatter except its too-long error, which is renamed
// so that a failure points to this table.
Result<std::string_view> tavernoki2_format_list_number(char* buffer, size_t capacity,
                                                       int32_t value, uint32_t width) {
  const Result<std::string_view> r = tavernoki2_format_number(buffer, capacity, value, width);
  if (r.error == Error::Tavernoki2InfoTextTooLong) return Error::Tavernoki2RosterTextTooLong;
  return r;
}

// Writes a, a slash and b, each number formatted with width 3. The returned view points into the
// caller's buffer, has no terminating zero and lasts only until that buffer is reused.
Result<std::string_view> tavernoki2_join_list_numbers(char (&buffer)[32], int32_t a, int32_t b) {
  char left[16], right[16];
  KZ3_TRY_READ(x, tavernoki2_format_list_number(left, sizeof left, a, 3));
  KZ3_TRY_READ(y, tavernoki2_format_list_number(right, sizeof right, b, 3));
  // Two full 16 byte halves and the slash would need 33 bytes, one more than the buffer holds.
  if (x.size() + 1 + y.size() > sizeof buffer) return Error::NoSpaceLeft;
  std::memcpy(buffer, x.data(), x.size());
  buffer[x.size()] = '/';
  std::memcpy(buffer + x.size() + 1, y.data(), y.size());
  return std::string_view(buffer, x.size() + 1 + y.size());
}

// Paints one hotspot, with h relative to the window corner x, y. Numbers 2 to 5 are the labelled
// buttons, 0 the bare close box, and 1 the title bar, which has no button face of its own.
Error tavernoki2_command_button(Tavernoki2UiContext& ui, int32_t x, int32_t y,
                                const Tavernoki2Hotspot& h, uint32_t k, bool pressed,
                                uint16_t scenes) {
  const Tavernoki2RasterContext c = tavernoki2_ui_screen(ui);
  Tavernoki2Display& d = *c.display;
  const Tavernoki2Rect box{h.x, h.y, h.w, h.h};
  switch (k) {
    case 0:
      KZ3_TRY(tavernoki2_draw_bevel_box(c, x, y, box, pressed));
      return tavernoki2_present(d, false);
    case 1: return tavernoki2_present(d, false);
    case 2:
    case 3:
    case 4:
    case 5: {
      KZ3_TRY(tavernoki2_fill_rect(c, 12, x + h.x, y + h.y, x + h.x + h.w - 1, y + h.y + h.h - 1));
      KZ3_TRY(tavernoki2_draw_bevel_box(c, x, y, box, pressed));
      // Only button 5 has two labels: a scenes value of 0 swaps in the off text.
      const std::string_view label = k == 5 && scenes == 0 ? kScenesOff : kButtonLabels[k - 2];
      const int32_t n = static_cast<int32_t>(label.size());
      // Centres the label at 8 pixels per byte: a 10 byte label in a 104 pixel button starts (104
      // - 80) / 2 = 12 pixels in. It is then drawn twice, the second time one pixel down and
      // right, on top.
      const int32_t tx = x + h.x + ((h.w - 8 * n) >> 1), ty = y + h.y + 1;
      KZ3_TRY(tavernoki2_draw_text(d, tx, ty, label, 14));
      KZ3_TRY(tavernoki2_draw_text(d, tx + 1, ty + 1, label, 15));
      d.dirty = 1;
      return tavernoki2_present(d, false);
    }
    default: return Error::InvalidTavernoki2MenuChild;
  }
}

// Handles either a draw request or a command number packed into w.event by the hotspot callback.
// The returned code tells the caller what to do with the window; cw.result records the outcome: 0
// closed, 1 turn ended, 6 surrendered.
Tavernoki2WidgetAnswer tavernoki2_command_window(void* user, Tavernoki2Screen& s,
                                                 Tavernoki2Widget& w) {
  Tavernoki2CommandWindow& cw = *static_cast<Tavernoki2CommandWindow*>(user);
  const Nesting nest(cw);
  Tavernoki2UiContext& ui = *cw.ui;
  if (w.event == kT2EventDraw) {
    const Tavernoki2RasterContext c = tavernoki2_ui_screen(ui);
    const int32_t X = w.x, Y = w.y, W = w.w, H = w.h;
    Error e = tavernoki2_draw_frame_box(c, X, Y, X + W - 1, Y + 27);
    if (e == Error::None) e = tavernoki2_draw_frame_box(c, X, Y + 28, X + W - 1, Y + H - 1);
    if (e == Error::None) e = tavernoki2_draw_text(*c.display, X + 36, Y + 6, kSystem, 14);
    if (e == Error::None) e = tavernoki2_draw_text(*c.display, X + 37, Y + 7, kSystem, 15);
    return {0, e};
  }
  // The event is stored signed, so it is made unsigned before its bits are tested. Commands above
  // 5 are dropped here, which leaves 5, the title bar's drag, as the only one to reach the default
  // case.
  const auto event = static_cast<uint16_t>(w.event);
  if (!(event & kT2EventPointer) || (event & 0x7FFF) > 5) return {};
  switch (event & 0x7FFF) {
    case 0:
      tavernoki2_widgets_flag(s, kT2WidgetDisabled, false);
      cw.result = 0;
      return {kT2ResultClose, Error::None};
    case 1:
    case 2: {
      const bool end = (event & 0x7FFF) == 1;
      const Tavernoki2PromptAnswer a =
          tavernoki2_prompt(ui, end ? kAskEnd : kAskSurrender, confirm_asked(ui));
      if (a.error != Error::None) return {0, a.error};
      if (a.yes) {
        cw.result = end ? 1 : 6;
        return {kT2ResultUnlinkAll, Error::None};
      }
      // After a no, the map widget's flags are replaced as a whole, not merged, and the window
      // stays open.
      if (cw.map_widget) cw.map_widget->flags = kT2WidgetDisabled;
      return {};
    }
    case 3: return {kT2ResultRepaint, unit_table(cw)};
    case 4: {
      // Flips only the lowest bit. With no reference set nothing changes, and the hotspot callback
      // reads the setting as 0.
      if (cw.combat_scenes_ref) *cw.combat_scenes_ref ^= 1;
      // Setting the draw state makes the nested call below repaint the button rather than take it
      // as another press. That call reads the setting afresh, so the new label appears.
      cw.hotspots[5].state = kT2EventDraw;
      const Tavernoki2WidgetAnswer a = tavernoki2_command_hotspot(&cw.users[5], s, cw.hotspots[5]);
      return {0, a.error};
    }
    default: return {kT2ResultDrag, Error::None};
  }
}

// A press is handled in one blocking pass: draw the button down, wait for release, draw it up,
// then hand its command to the window callback and return that answer as its own. The title bar
// skips the drawing.
Tavernoki2WidgetAnswer tavernoki2_command_hotspot(void* user, Tavernoki2Screen& s,
                                                  Tavernoki2Hotspot& h) {
  const auto& who = *static_cast<const Tavernoki2CommandWindow::User*>(user);
  Tavernoki2CommandWindow& cw = *who.window;
  const Nesting nest(cw);
  Tavernoki2UiContext& ui = *cw.ui;
  const uint32_t k = who.number;
  const uint16_t scenes = cw.combat_scenes_ref ? *cw.combat_scenes_ref : 0;
  Tavernoki2Widget& w = cw.widget;
  if (h.state == kT2EventDraw) {
    if (k == 1) return {};
    return {0, tavernoki2_command_button(ui, w.x, w.y, h, k, false, scenes)};
  }
  // State 1 is a press. The limit on k also keeps the kCommandOf lookup below in range.
  if (h.state != 1 || k > 5) return {};
  if (k != 1) {
    if (Error e = tavernoki2_command_button(ui, w.x, w.y, h, k, true, scenes); e != Error::None)
      return {0, e};
  }
  if (Error e = tavernoki2_wait_key_release(tavernoki2_ui_input(ui)); e != Error::None)
    return {0, e};
  if (k != 1) {
    if (Error e = tavernoki2_command_button(ui, w.x, w.y, h, k, false, scenes); e != Error::None)
      return {0, e};
  }
  // Hotspot numbers and commands differ: hotspot 4 sends command 3, which opens the unit table.
  w.event = static_cast<int16_t>(kT2EventPointer + kCommandOf[k]);
  return tavernoki2_command_window(&cw, s, w);
}

// Wires the window to its callbacks and chains the six hotspots. The pointers lead back into cw
// itself, so it must stay at the same address afterwards. The ui, screen, position and optional
// references are not set here and have to come from the caller.
void tavernoki2_command_window_prepare(Tavernoki2CommandWindow& cw) {
  // Indexed by hotspot number, not by height on screen: entry 3, surrender, is the lowest button
  // at y 110, below entries 4 and 5.
  constexpr Tavernoki2Rect kRects[6] = {{120, 8, 12, 12},   {0, 0, 120, 28},
                                        {20, 38, 104, 20},  {20, 110, 104, 20},
                                        {20, 62, 104, 20},  {20, 86, 104, 20}};
  cw.widget.user = &cw;
  cw.widget.callback = tavernoki2_command_window;
  cw.widget.hotspots = &cw.hotspots[0];
  for (uint32_t k = 0; k < 6; ++k) {
    // Gives each hotspot its number and a way back to the window, since all six share one
    // callback.
    cw.users[k] = {&cw, k};
    Tavernoki2Hotspot& h = cw.hotspots[k];
    h.user = &cw.users[k];
    h.callback = tavernoki2_command_hotspot;
    h.next = k < 5 ? &cw.hotspots[k + 1] : nullptr;
    h.x = kRects[k].x;
    h.y = kRects[k].y;
    h.w = kRects[k].w;
    h.h = kRects[k].h;
    h.state = 0;
  }
  cw.result = 0;
}

}  // namespace kz3
