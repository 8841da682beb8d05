// games/pallowen/pallowen_name.cpp: pallowen's name entry screen (Util 18): the
// kana, kanji and symbol lists on glyph surfaces of their own, the buttons
// and tabs, the two name fields with their cursors, the eye that follows the
// pointer, and the names written back as Shift-JIS.
#include <cstring>

#include "core/codepage.h"
#include "games/pallowen/pallowen_private.h"

namespace kz3 {
namespace {

// Lets the player click together two names of up to five characters and writes them to VM memory.
// Setup renders three character lists once, each onto its own surface, and records a cell per
// character. Each frame then reads pointer and button, moves the eye, and turns a press into a
// change of text, field, list or scroll row. Drawing and hit testing use the same cells, so both
// agree on positions. The surfaces and cells last for one call, while the chosen list, the chosen
// field and the text are taken from the driver's state as found.
constexpr uint32_t kTransparent = 10;
constexpr uint32_t kFieldColour = 42;
// The list area is 20 columns by 12 rows of 24-pixel cells.
constexpr int32_t kListX = 80, kListY = 32, kListW = 480, kListH = 288;
constexpr uint32_t kShownRows = 12;
// Addresses in VM memory, 16 bytes apart; a stored name takes at most 11 bytes.
constexpr uint64_t kFamilyName = 0xE34, kGivenName = 0xE44;

// Kana: 36 groups of five, three groups a line; 〇 leaves its cell empty.
constexpr std::string_view kKana =
    "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもや〇ゆ〇よらりるれろ"
    "わゐゑをんがぎぐげござじずぜぞだぢづでどばびぶべぼぱぴぷぺぽぁぃぅぇぉっゃゅょゎ〇〇〇〇〇"
    "アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤ〇ユ〇ヨラリルレロ"
    "ワヰヱヲンガギグゲゴザジズゼゾダヂヅデドバビブベボパピプペポァィゥェォッャュョヮヴヵヶ〇〇";
constexpr uint32_t kPlaceholder = 0x3007;
// The kanji groups: their kana and their counts, in code order.
constexpr std::string_view kGroupKana =
    "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわ";
// The counts add up to 2965, the kanji share of the cell block. Each group starts a new row of 18,
// which makes 186 rows, the size of row_start. A changed count has to be carried over to both and
// to kTabRows.
constexpr uint16_t kGroupCounts[44] = {41, 58, 27, 54, 35,  235, 182, 46, 108, 172, 112,
                                       397, 40, 115, 99, 109, 86,  29, 66, 120, 19, 19,
                                       1,   12, 14,  118, 87, 68,  35, 97, 33,  16,  10,
                                       17,  27, 18,  32,  40, 19,  66, 5,  33,  29,  19};
constexpr std::string_view kSymbolLines[6] = {
    "ＡＢＣＤＥＦＧＨＩＪＫＬＭＮＯＰＱＲ", "ＳＴＵＶＷＸＹＺ", "ａｂｃｄｅｆｇｈｉｊｋｌｍｎｏｐｑｒ",
    "ｓｔｕｖｗｘｙｚ", "０１２３４５６７８９", "・￥　−：；"};

struct Button {
  int32_t image_x, x, y;
  uint8_t radio;
};
// press depends on this order: 0 to 2 choose the list, 3 and 4 move the cursor, 5 deletes, 6
// finishes, 7 and 8 choose the field. A radio button stays drawn as pressed after the release.
constexpr Button kButtons[9] = {{0, 72, 368, 1},    {64, 144, 368, 1},  {128, 216, 368, 1},
                                {192, 288, 368, 0}, {256, 360, 368, 0}, {320, 432, 368, 0},
                                {384, 504, 368, 0}, {448, 416, 408, 1}, {512, 488, 408, 1}};
// The first row of each kana line's groups: the five groups from あ take 3 + 4 + 2 + 3 + 2 = 14
// rows, so か starts at row 14.
constexpr uint32_t kTabRows[10] = {0, 14, 58, 104, 129, 136, 160, 167, 173, 184};

// Decodes one UTF-8 character of a list; NameUtf8Overflow when malformed.
Result<uint32_t> next_utf8(std::string_view s, size_t* i) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(*i);
  // A four-byte lead or a stray continuation byte gives 0 and is refused.
  size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 0;
  if (n == 0 || *i + n > s.size()) return Error::NameUtf8Overflow;
  // The bytes E3 81 82 start as 3, become 0xC1 with the second byte and 0x3042 with the third,
  // which is あ.
  uint32_t v = n == 1 ? c : n == 2 ? c & 0x1F : c & 0x0F;
  for (size_t k = 1; k < n; ++k) {
    if ((b(*i + k) & 0xC0) != 0x80) return Error::NameUtf8Overflow;
    v = v << 6 | (b(*i + k) & 0x3F);
  }
  *i += n;
  return v;
}

// Shift-JIS trail bytes run from 0x40 to 0xFC without 0x7F, so 0x897E is followed by 0x8980, and
// 0x89FC by 0x8A40.
uint16_t next_kanji(uint16_t c) {
  const uint8_t trail = c & 0xFF;
  if (trail == 0x7E) return static_cast<uint16_t>((c & 0xFF00) | 0x80);
  if (trail == 0xFC) return static_cast<uint16_t>(((c >> 8) + 1) << 8 | 0x40);
  return static_cast<uint16_t>(c + 1);
}
// The table has 192 places per lead byte: 0x889F is at 8 * 192 + 95 = 1631. The trail byte must be
// 0x40 or more.
uint32_t sjis_unicode(uint16_t c) {
  return codepage_table_932[((c >> 8) & 0x7F) * 192 + ((c & 0xFF) - 0x40)];
}

struct ItemRef {
  uint32_t index = 0, row = 0;
  uint8_t kind = 0;  // 0 button, 1 kana, 2 kanji, 3 symbol, 4 tab
};

// The lists of one call: kana, kanji (rows of up to 18) and symbols.
struct Lists {
  PallowenNameCell* kana = nullptr;
  uint32_t kana_count = 0;
  PallowenNameCell* kanji = nullptr;
  uint32_t kanji_count = 0;
  // Row r holds the kanji from row_start[r] up to, but not including, row_start[r + 1]; the extra
  // place holds the end of the last row.
  uint32_t row_start[186 + 1] = {};
  uint32_t rows = 0;
  PallowenNameCell* symbols = nullptr;
  uint32_t symbol_count = 0;
};

struct Screen {
  PallowenDriver& d;
  PallowenNameState& s;
  Lists l;
  PallowenNameCell* block = nullptr;
  size_t block_count = 0;
};

// cx and cy are places on the list's surface; screen is the same place moved by the list's origin.
// The two images are frames shared by all characters, and the character itself comes from the list
// surface.
PallowenNameCell cell_at(int32_t cx, int32_t cy, uint32_t code) {
  PallowenNameCell c;
  c.normal = {0, 80, 24, 24};
  c.pressed = {24, 80, 24, 24};
  c.screen = {cx + kListX, cy + kListY, 24, 24};
  c.code = code;
  return c;
}

Error masked_from_parts(PallowenDriver& d, GfxRect r, int32_t x, int32_t y) {
  return pallowen_engine(d, pallowen_copy_command(r, 1, {x, y}, 0, true));
}
Error draw_cell(PallowenDriver& d, const PallowenNameCell& c, bool pressed) {
  return masked_from_parts(d, pressed ? c.pressed : c.normal, c.screen.x, c.screen.y);
}

Error glyph(PallowenDriver& d, const SurfaceHandle& on, int32_t x, int32_t y, uint32_t code) {
  PallowenDrawRequest r;
  r.type = PallowenDrawType::Glyph;
  r.src = on;
  r.x = x;
  r.y = y;
  r.character = code;
  return pallowen_draw(d, r);
}

// The surface is filled with the colour that later copies leave out. The caller must record the
// handle for release to free it; if the fill fails, nobody has it yet, so it is freed here.
Result<SurfaceHandle> glyph_surface(PallowenDriver& d, int32_t h) {
  if (!d.exec || !d.slots.create_surface) return Error::UnboundOperation;
  KZ3_TRY_READ(s, d.slots.create_surface(*d.exec, d, kListW, h, 1, 51));
  PallowenDrawRequest f;
  f.type = PallowenDrawType::FillColour;
  f.src = s;
  f.colour = kTransparent;
  f.site = 52;
  if (Error e = pallowen_draw(d, f); e != Error::None) {
    PallowenDrawRequest free_it;
    free_it.type = PallowenDrawType::Free;
    free_it.src = s;
    (void)pallowen_draw(d, free_it);
    return e;
  }
  return s;
}

Error build_kana(Screen& sc) {
  PallowenDriver& d = sc.d;
  KZ3_TRY_READ(surface, glyph_surface(d, kListH));
  sc.s.kana = surface;
  // Set before the first glyph is drawn, so that a later failure still gets the surface freed.
  sc.s.present[0] = 1;
  size_t i = 0;
  for (uint32_t n = 0; i < kKana.size(); ++n) {
    KZ3_TRY_READ(code, next_utf8(kKana, &i));
    // Place n = 37 is group 7, member 2: second column, third line, at 48 + 144 + 48 = 240 across
    // and 48 down. A placeholder uses up a place but gets neither glyph nor cell.
    const uint32_t g = n / 5, k = n % 5;
    const int32_t cx = 48 + 144 * int32_t(g % 3) + 24 * int32_t(k), cy = 24 * int32_t(g / 3);
    if (code == kPlaceholder) continue;
    KZ3_TRY(glyph(d, surface, cx + 2, cy + 2, code));
    sc.l.kana[sc.l.kana_count++] = cell_at(cx, cy, code);
  }
  return Error::None;
}

// The rows go onto one tall surface, 186 * 24 = 4464 pixels high, and scrolling copies a different
// part of it. Codes run on from 0x889F across the groups; the counts alone decide where a group
// ends.
Error build_kanji(Screen& sc) {
  PallowenDriver& d = sc.d;
  uint32_t rows = 0;
  for (uint16_t n : kGroupCounts) {
    if (n > 413) return Error::KanjiBlockOverflow;
    rows += (n + 17u) / 18u;
  }
  if (uint64_t{rows} * 24 > INT32_MAX) return Error::NameSurfaceTooLarge;
  KZ3_TRY_READ(surface, glyph_surface(d, static_cast<int32_t>(rows * 24)));
  sc.s.kanji = surface;
  sc.s.present[1] = 1;
  int32_t y = 0;
  uint16_t code = 0x889F;
  size_t kana_at = 0;
  for (uint16_t n : kGroupCounts) {
    KZ3_TRY_READ(mark, next_utf8(kGroupKana, &kana_at));
    KZ3_TRY(glyph(d, surface, 13, y + 2, mark));
    PallowenDrawRequest frame;
    frame.type = PallowenDrawType::MaskedCopy;
    frame.src = pallowen_slot(1);
    frame.dst = surface;
    frame.rect = {420, 48, 40, 24};
    frame.x = 4;
    frame.y = y;
    frame.colour = kTransparent;
    KZ3_TRY(pallowen_draw(d, frame));
    for (uint32_t i = 0; i < n; ++i) {
      // The first group has 41 kanji, so its rows start at 0, 18 and 36, and the next group's
      // first row at 41.
      if (i % 18 == 0) sc.l.row_start[sc.l.rows++] = sc.l.kanji_count;
      const int32_t cx = 48 + 24 * int32_t(i % 18), cy = y + 24 * int32_t(i / 18);
      const uint32_t u = sjis_unicode(code);
      KZ3_TRY(glyph(d, surface, cx + 2, cy + 2, u));
      sc.l.kanji[sc.l.kanji_count++] = cell_at(cx, cy, u);
      code = next_kanji(code);
    }
    y += 24 * int32_t((n + 17u) / 18u);
  }
  sc.l.row_start[sc.l.rows] = sc.l.kanji_count;
  return Error::None;
}

Error build_symbols(Screen& sc) {
  PallowenDriver& d = sc.d;
  KZ3_TRY_READ(surface, glyph_surface(d, kListH));
  sc.s.symbol = surface;
  sc.s.present[2] = 1;
  for (int32_t line = 0; line < 6; ++line) {
    const std::string_view t = kSymbolLines[line];
    size_t i = 0;
    for (int32_t j = 0; i < t.size(); ++j) {
      KZ3_TRY_READ(code, next_utf8(t, &i));
      const int32_t cx = 48 + 24 * j, cy = 24 * line;
      KZ3_TRY(glyph(d, surface, cx + 2, cy + 2, code));
      sc.l.symbols[sc.l.symbol_count++] = cell_at(cx, cy, code);
    }
  }
  return Error::None;
}

// y is the first surface row to show. The copy is masked, so the cell frames show through around
// the characters; callers draw the cells first for that reason.
Error list_onto_screen(PallowenDriver& d, const SurfaceHandle& s, uint8_t present, int32_t y) {
  if (!d.exec || !d.slots.surface_lookup) return Error::UnboundOperation;
  KZ3_TRY_READ(view, d.slots.surface_lookup(*d.exec, d, pallowen_slot(0)));
  (void)view;
  if (!present) return Error::NameScreenNotPrepared;
  PallowenDrawRequest r;
  r.type = PallowenDrawType::MaskedCopy;
  r.src = s;
  r.dst = pallowen_slot(0);
  r.rect = {0, y, kListW, kListH};
  r.x = kListX;
  r.y = kListY;
  r.colour = kTransparent;
  return pallowen_draw(d, r);
}

Error draw_flat_list(Screen& sc, const PallowenNameCell* cells, uint32_t n, const SurfaceHandle& s,
                     uint8_t present) {
  for (uint32_t i = 0; i < n; ++i) KZ3_TRY(draw_cell(sc.d, cells[i], false));
  KZ3_TRY(list_onto_screen(sc.d, s, present, 0));
  return pallowen_engine(sc.d, pallowen_copy_command({72, 80, 480, 16}, 1, {80, 328}, 0));
}

// Shows up to 12 rows from kanji_first_row on and moves their cells to the screen rows they now
// occupy. hit depends on that: it tests these same rows, while cells out of view keep outdated
// positions. With tabs false the tab strip is left alone, so a tab that was just pressed stays
// drawn that way.
Error draw_menu_rows(Screen& sc, bool tabs) {
  PallowenNameState& s = sc.s;
  const uint32_t first = s.kanji_first_row;
  for (uint32_t i = 0; i < kShownRows && first + i < sc.l.rows; ++i) {
    for (uint32_t k = sc.l.row_start[first + i]; k < sc.l.row_start[first + i + 1]; ++k) {
      PallowenNameCell& c = sc.l.kanji[k];
      c.screen.y = 24 * int32_t(i) + 32;
      KZ3_TRY(draw_cell(sc.d, c, false));
    }
  }
  KZ3_TRY(list_onto_screen(sc.d, s.kanji, s.present[1], static_cast<int32_t>(24 * first)));
  if (!tabs) return Error::None;
  return pallowen_engine(sc.d, pallowen_copy_command({72, 96, 480, 16}, 1, {80, 328}, 0));
}

Error draw_shown_list(Screen& sc) {
  switch (sc.s.shown_list) {
    case 0: return draw_flat_list(sc, sc.l.kana, sc.l.kana_count, sc.s.kana, sc.s.present[0]);
    case 1: return draw_menu_rows(sc, true);
    default:
      return draw_flat_list(sc, sc.l.symbols, sc.l.symbol_count, sc.s.symbol, sc.s.present[2]);
  }
}

// --- Items ----------------------------------------------------------------------------------

bool item_cell(Screen& sc, const ItemRef& r, PallowenNameCell* out) {
  switch (r.kind) {
    case 0: {
      if (r.index > 8) return false;
      const Button& b = kButtons[r.index];
      out->normal = {b.image_x, 24, 64, 24};
      out->pressed = {b.image_x, 0, 64, 24};
      out->screen = {b.x, b.y, 64, 24};
      out->radio = b.radio;
      return true;
    }
    case 1:
      if (r.index >= sc.l.kana_count) return false;
      *out = sc.l.kana[r.index];
      return true;
    case 2:
      if (r.index >= sc.l.kanji_count) return false;
      *out = sc.l.kanji[r.index];
      return true;
    case 3:
      if (r.index >= sc.l.symbol_count) return false;
      *out = sc.l.symbols[r.index];
      return true;
    case 4: {
      if (r.index > 11) return false;
      // Tabs 0 to 9 are 32 wide and 36 apart; 10 and 11 are the wider ones that scroll up and down
      // by one row.
      const int32_t ix = r.index < 10 ? 32 * int32_t(r.index) : r.index == 10 ? 320 : 368;
      const int32_t sx = r.index < 10 ? 80 + 36 * int32_t(r.index) : r.index == 10 ? 460 : 512;
      const int32_t w = r.index < 10 ? 32 : 48;
      out->normal = {ix, 64, w, 16};
      out->pressed = {ix, 48, w, 16};
      out->screen = {sx, 328, w, 16};
      return true;
    }
    default: return false;
  }
}

bool inside(const GfxRect& r, int32_t x, int32_t y) {
  return r.w >= 1 && r.h >= 1 && x >= r.x && y >= r.y && int64_t{x} < int64_t{r.x} + r.w &&
         int64_t{y} < int64_t{r.y} + r.h;
}

// Buttons are tried first, then the list on show; the tabs can be hit only with the kanji list.
// Nothing lies left of 72, where the first button starts.
bool hit(Screen& sc, int32_t x, int32_t y, ItemRef* out) {
  if (x < 72) return false;
  PallowenNameCell c;
  for (uint32_t i = 0; i < 9; ++i)
    if (item_cell(sc, {i, 0, 0}, &c) && inside(c.screen, x, y)) return *out = {i, 0, 0}, true;
  const auto scan = [&](const PallowenNameCell* cells, uint32_t from, uint32_t to, uint8_t kind) {
    for (uint32_t i = from; i < to; ++i)
      if (inside(cells[i].screen, x, y)) return *out = {i, 0, kind}, true;
    return false;
  };
  switch (sc.s.shown_list) {
    case 0: return scan(sc.l.kana, 0, sc.l.kana_count, 1);
    case 2: return scan(sc.l.symbols, 0, sc.l.symbol_count, 3);
    default: {
      const uint32_t first = sc.s.kanji_first_row;
      const uint32_t last = first + kShownRows < sc.l.rows ? first + kShownRows : sc.l.rows;
      // row_start turns the range of shown rows into a range of kanji, so the others are not
      // tested.
      if (first < last && scan(sc.l.kanji, sc.l.row_start[first], sc.l.row_start[last], 2))
        return true;
      for (uint32_t i = 0; i < 12; ++i)
        if (item_cell(sc, {i, 0, 4}, &c) && inside(c.screen, x, y)) return *out = {i, 0, 4}, true;
      return false;
    }
  }
}

// --- Fields ---------------------------------------------------------------------------------

Error fill(PallowenDriver& d, int32_t x, int32_t y, int32_t w, int32_t h) {
  PallowenCommand c;
  c.type = PallowenCommandType::Fill;
  c.rect = {x, y, w, h};
  c.slot = 0;
  c.colour = kFieldColour;
  return pallowen_command(d, c);
}

Error draw_cursor(PallowenDriver& d, const PallowenNameField& f) {
  if (f.cursor > 4) return Error::NameCursorOutOfBounds;
  return masked_from_parts(d, {48, 80, 24, 23}, f.x + 24 * int32_t(f.cursor), f.y);
}

Error cursor_left(PallowenDriver& d, PallowenNameField& f) {
  if (f.cursor == 0) return Error::None;
  KZ3_TRY(pallowen_name_erase_cursor(d, f));
  f.cursor -= 1;
  return draw_cursor(d, f);
}

Error cursor_right(PallowenDriver& d, PallowenNameField& f) {
  if (f.cursor >= f.length) return Error::None;
  KZ3_TRY(pallowen_name_erase_cursor(d, f));
  f.cursor += 1;
  if (f.cursor > 4) return Error::NameCursorOutOfBounds;
  return draw_cursor(d, f);
}

// Removes the character before the cursor and closes the gap in chars and on the screen alike.
// Cells move from left to right, so none is overwritten before it has been copied. ABCD with the
// cursor at 2 becomes ACD with the cursor at 1.
Error delete_char(PallowenDriver& d, PallowenNameField& f) {
  const uint32_t k = f.cursor, l = f.length;
  if (k == 0) return Error::None;
  if (l > 5 || l < k) return Error::NameCursorOutOfBounds;
  KZ3_TRY(fill(d, f.x + 24 * int32_t(k - 1), f.y, 24, 23));
  for (uint32_t i = k; i < l; ++i) {
    KZ3_TRY(pallowen_engine(d, pallowen_copy_command({f.x + 24 * int32_t(i), f.y, 24, 23}, 0,
                                                     {f.x + 24 * int32_t(i - 1), f.y}, 0)));
    f.chars[i - 1] = f.chars[i];
  }
  f.cursor = k - 1;
  f.length = l - 1;
  return fill(d, f.x + 24 * int32_t(l - 1), f.y, 24, 23);
}

// Replaces the character at the cursor and does not insert: AB with the cursor at 1 and a typed C
// gives AC with the cursor at 2. The length grows when typing at the end. On the fifth place the
// cursor stays, so typing again replaces that character.
Error type_char(PallowenDriver& d, PallowenNameField& f, uint32_t code) {
  const uint32_t k = f.cursor;
  if (k > 4) return Error::NameCursorOutOfBounds;
  KZ3_TRY(fill(d, f.x + 24 * int32_t(k), f.y, 24, 23));
  if (d.draw_glyph) KZ3_TRY(d.draw_glyph(d.glyph_ctx, f.x + 24 * int32_t(k) + 2, f.y + 2, 0, code));
  f.chars[k] = code;
  if (k == f.length) f.length = k + 1;
  if (k != 4) f.cursor = k + 1;
  return draw_cursor(d, f);
}

// --- The eye --------------------------------------------------------------------------------

Error update_eye(Screen& sc, int32_t px, int32_t py) {
  PallowenDriver& d = sc.d;
  constexpr int64_t cx = 590, cy = 112;
  const int64_t ddx = int64_t{px} - cx, ddy = int64_t{py} - cy;
  if (ddx > INT32_MAX || ddx < INT32_MIN || ddy > INT32_MAX || ddy < INT32_MIN)
    return Error::EyeCoordinateOverflow;
  int64_t pupil_x = cx, pupil_y = cy;
  if (px != cx || py != cy) {
    if (!d.exec || !d.slots.surface_lookup) return Error::UnboundOperation;
    KZ3_TRY_READ(mask, d.slots.surface_lookup(*d.exec, d, pallowen_slot(6)));
    // dy is kept negative or 0, so err starts as the difference of the two distances, and the same
    // two comparisons serve every direction.
    const int64_t dx = ddx < 0 ? -ddx : ddx, dy = ddy < 0 ? ddy : -ddy;
    const int64_t sx = ddx < 0 ? -1 : 1, sy = ddy < 0 ? -1 : 1;
    int64_t err = dx + dy, x = cx, y = cy, last_x = cx, last_y = cy;
    for (;;) {
      const int64_t mx = 620 - x, my = y + 160;
      // A line that leaves the mask without meeting another colour is reported, before a pixel
      // outside it is read.
      if (x > 620 || y < -160 || mx >= mask.width || my >= mask.height)
        return pallowen_report(d, 223, {}, true);
      const uint64_t at = uint64_t(my) * uint64_t(mask.pitch) + uint64_t(mx) * mask.bpp;
      if (at >= mask.size) return Error::NamePixelStorageBounds;
      if (mask.pixels[at] != kTransparent) {
        pupil_x = last_x, pupil_y = last_y;
        break;
      }
      last_x = x, last_y = y;
      const int64_t e2 = 2 * err;
      int64_t nx = x, ny = y;
      if (e2 >= dy) err += dy, nx += sx;
      if (e2 <= dx) err += dx, ny += sy;
      if (nx == px && ny == py) {
        pupil_x = x, pupil_y = y;
        break;
      }
      x = nx, y = ny;
    }
  }
  PallowenNameState& s = sc.s;
  if (pupil_x == s.pupil_x && pupil_y == s.pupil_y) return Error::None;
  // The order makes the layers: the first copy wipes the old pupil, the second sets the new one
  // with its middle at the point found, and the third goes over both.
  KZ3_TRY(pallowen_engine(d, pallowen_copy_command({152, 240, 56, 32}, 6, {560, 96}, 0)));
  KZ3_TRY(pallowen_engine(d, pallowen_copy_command({81, 241, 14, 14}, 6,
                                                   {int32_t(pupil_x) - 7, int32_t(pupil_y) - 7}, 0, true)));
  KZ3_TRY(pallowen_engine(d, pallowen_copy_command({0, 256, 56, 32}, 6, {560, 96}, 0, true)));
  s.pupil_x = static_cast<int32_t>(pupil_x);
  s.pupil_y = static_cast<int32_t>(pupil_y);
  return Error::None;
}

// --- The screen -----------------------------------------------------------------------------

Error press(Screen& sc, const ItemRef& r) {
  PallowenDriver& d = sc.d;
  PallowenNameState& s = sc.s;
  PallowenNameField& field = s.fields[s.field_choice & 1];
  PallowenNameCell c;
  if (r.kind == 0 && r.index > 8) return Error::InvalidNameButton;
  if (!item_cell(sc, r, &c)) return Error::None;
  KZ3_TRY(draw_cell(d, c, true));
  switch (r.kind) {
    case 0:
      if (r.index <= 2) {
        if (r.index == s.list_choice) return Error::None;
        PallowenNameCell old;
        if (item_cell(sc, {s.list_choice, 0, 0}, &old)) KZ3_TRY(draw_cell(d, old, false));
        // Nothing is repainted here; frame_step sees that shown_list has changed and draws the new
        // list.
        s.list_choice = s.shown_list = static_cast<uint8_t>(r.index);
        return Error::None;
      }
      if (r.index == 3) return cursor_left(d, field);
      if (r.index == 4) return cursor_right(d, field);
      if (r.index == 5) return delete_char(d, field);
      if (r.index == 6) {
        s.done = 1;
        return Error::None;
      }
      if (r.index - 7 == s.field_choice) return Error::None;
      {
        PallowenNameCell old;
        if (item_cell(sc, {7 + s.field_choice, 0, 0}, &old)) KZ3_TRY(draw_cell(d, old, false));
        KZ3_TRY(pallowen_name_erase_cursor(d, field));
        s.field_choice = r.index - 7;
        return draw_cursor(d, s.fields[s.field_choice]);
      }
    case 1:
    case 2:
    case 3: return type_char(d, field, c.code);
    default: {
      if (r.index == 10) {
        if (s.kanji_first_row > 0) s.kanji_first_row -= 1;
      } else if (r.index == 11) {
        // The lowest first row is rows - 2 = 184, the same as the last tab's.
        if (s.kanji_first_row + 2 < sc.l.rows) s.kanji_first_row += 1;
      } else {
        s.kanji_first_row = kTabRows[r.index];
      }
      // The list copies are masked, so the area is first covered from slot 2; otherwise the old
      // characters would show through.
      KZ3_TRY(pallowen_engine(d, pallowen_copy_command({kListX, kListY, kListW, kListH}, 2,
                                                       {kListX, kListY}, 0)));
      return draw_menu_rows(sc, false);
    }
  }
}

Error frame_step(Screen& sc) {
  PallowenDriver& d = sc.d;
  PallowenNameState& s = sc.s;
  EngineServiceTable& t = *d.services;
  const uint8_t shown_before = s.shown_list;
  if (!t.vm) return Error::IncompatibleDriverState;
  KZ3_TRY(sys_wait_frame(t, &s.frame_mark));
  int32_t px = 0, py = 0;
  if (!t.mouse_position || !t.input_state) return Error::UnboundOperation;
  KZ3_TRY(t.mouse_position(t.context, &px, &py));
  if (!d.slots.anim_running) return Error::UnboundOperation;
  KZ3_TRY_READ(running, d.slots.anim_running(*d.exec, d, 0));
  // The eye is left alone while animation 0, started in setup, is running, and while the pointer
  // rests.
  if (!running && (px != s.last_x || py != s.last_y)) {
    s.last_x = px, s.last_y = py;
    KZ3_TRY(update_eye(sc, px, py));
  }
  KZ3_TRY_READ(held, t.input_state(t.context, 0));
  bool act = true;
  // pressed makes one click one action: nothing more happens while the button stays down, and the
  // release redraws the item and allows the next press.
  if (s.pressed) {
    if (held) {
      act = false;
    } else {
      PallowenNameCell c;
      if (item_cell(sc, {s.pressed_item.index, s.pressed_item.row, s.pressed_item.kind}, &c) && !c.radio)
        KZ3_TRY(draw_cell(d, c, false));
      s.pressed = 0;
    }
  }
  if (act && held) {
    ItemRef r;
    if (hit(sc, px, py, &r)) {
      s.pressed = 1;
      s.pressed_item = {r.index, r.row, r.kind};
      KZ3_TRY(press(sc, r));
    }
  }
  if (s.shown_list != shown_before) {
    KZ3_TRY(pallowen_engine(d, pallowen_copy_command({kListX, kListY, kListW, kListH}, 2,
                                                     {kListX, kListY}, 0)));
    KZ3_TRY(draw_shown_list(sc));
  }
  return pallowen_engine(d, pallowen_sleep_command(16));
}

// Writes two bytes per character, high byte first, then 0xFF as the end: a single あ gives 82 A0
// FF. A code above 0xFFFF has no place in the table and is stored as 0.
Error write_name(VmMemory& m, uint64_t at, const PallowenNameField& f) {
  if (f.length > 5) return Error::NameCharacterOutOfBounds;
  for (uint32_t i = 0; i < f.length; ++i) {
    const uint32_t c = f.chars[i];
    const uint16_t code = c > 0xFFFF ? 0 : sjis_encode_table[c];
    KZ3_TRY(vm_mem_write8(m, at + 2 * i, static_cast<uint8_t>(code >> 8)));
    KZ3_TRY(vm_mem_write8(m, at + 2 * i + 1, static_cast<uint8_t>(code)));
  }
  return vm_mem_write8(m, at + 2 * f.length, 0xFF);
}

// The order matters. Colours and font size come before the lists, whose characters are rendered
// once with them; a 20-pixel font in 24-pixel cells explains the offset of 2 at each glyph. The
// palette fade comes after the drawing, so the screen appears complete.
Error setup(Screen& sc) {
  PallowenDriver& d = sc.d;
  PallowenNameState& s = sc.s;
  EngineServiceTable& t = *d.services;
  // 0xE54 is 16 bytes past the second name's address, so both names are known to fit before the
  // player starts typing.
  if (!vm_mem_fits(*t.vm->memory, 0, 0xE54)) return Error::OutOfBounds;
  uint32_t first = 0, second = 0;
  if (!t.colors) return Error::UnboundOperation;
  KZ3_TRY(t.colors(t.context, &first, &second));
  EngineCommand colours;
  colours.number = EngineCommandKind::TextColours;
  engine_command_set_field(colours, 0, first);
  engine_command_set_field(colours, 1, 58);
  KZ3_TRY(pallowen_engine(d, colours));
  EngineCommand size;
  size.number = EngineCommandKind::FontSize;
  engine_command_set_field(size, 0, 20);
  KZ3_TRY(pallowen_engine(d, size));
  d.exec->style_requested = 0;
  KZ3_TRY(build_kana(sc));
  KZ3_TRY(build_kanji(sc));
  KZ3_TRY(build_symbols(sc));
  KZ3_TRY(draw_flat_list(sc, sc.l.kana, sc.l.kana_count, s.kana, s.present[0]));
  // Both values come from the driver's state and pick a button and a field below, so they are
  // checked first.
  if (s.list_choice > 2 || s.field_choice > 1) return Error::InvalidNameRadioIndex;
  PallowenNameCell c;
  if (item_cell(sc, {s.list_choice, 0, 0}, &c)) KZ3_TRY(draw_cell(d, c, true));
  if (item_cell(sc, {7 + s.field_choice, 0, 0}, &c)) KZ3_TRY(draw_cell(d, c, true));
  KZ3_TRY(draw_cursor(d, s.fields[s.field_choice]));
  engine_command_set_field(colours, 1, second);
  KZ3_TRY(pallowen_engine(d, colours));
  VmMemory& m = *t.vm->memory;
  if (!vm_mem_fits(m, kVmPaletteOffset, 1024)) return Error::OutOfBounds;
  KZ3_TRY(pallowen_palette_crossfade(d, m.image + kVmPaletteOffset, 0));
  PallowenCommand start;
  start.type = PallowenCommandType::Anim;
  start.slot = 0;
  start.sub = 1;
  KZ3_TRY(pallowen_command(d, start));
  EngineCommand cursor;
  cursor.number = EngineCommandKind::LoadCursor;
  engine_command_set_field(cursor, 0, 0);
  engine_command_set_field(cursor, 1, 1);
  return pallowen_engine(d, cursor);
}

// Goes by the present flags, so it also works after a setup that stopped halfway. Clearing them
// and the block pointer keeps a second call from freeing anything twice. A failed free is ignored
// so that the rest is still released.
void release(Screen& sc) {
  PallowenNameState& s = sc.s;
  const SurfaceHandle* handles[3] = {&s.kana, &s.kanji, &s.symbol};
  for (int i = 0; i < 3; ++i) {
    if (!s.present[i]) continue;
    PallowenDrawRequest f;
    f.type = PallowenDrawType::Free;
    f.src = *handles[i];
    (void)pallowen_draw(sc.d, f);
    s.present[i] = 0;
  }
  if (sc.block)
    allocator_free(sc.d.allocator, sc.block, sc.block_count * sizeof(PallowenNameCell),
                   alignof(PallowenNameCell));
  sc.block = nullptr;
}

}  // namespace

// Paints over the four edges of the cursor's frame and leaves the inside alone, so the character
// there need not be redrawn. The rows are fixed at 408 to 430 and do not come from f.y, so a field
// has to lie at y 408.
Error pallowen_name_erase_cursor(PallowenDriver& d, const PallowenNameField& f) {
  if (f.cursor > 4) return Error::NameCursorOutOfBounds;
  const int32_t x = f.x + 24 * int32_t(f.cursor);
  KZ3_TRY(fill(d, x, 408, 24, 3));
  KZ3_TRY(fill(d, x, 428, 24, 3));
  KZ3_TRY(fill(d, x, 411, 2, 17));
  return fill(d, x + 22, 411, 2, 17);
}

// Runs the screen until the finish button sets done or an error occurs. The cells and surfaces are
// released in both cases, while font size and names are set only after success.
Error pallowen_util_name_input(PallowenDriver& d) {
  if (!d.services || !d.services->vm || !d.services->vm->memory || !d.exec)
    return Error::IncompatibleDriverState;
  Screen sc{d, d.name, {}};
  // Places for 180 kana, 2965 kanji and six symbol lines of 18, 3253 cells in all. One allocation
  // is split into the three lists, so release has a single block to free.
  constexpr size_t kCells = 180 + 2965 + 18 * 6;
  sc.block = static_cast<PallowenNameCell*>(
      allocator_alloc(d.allocator, kCells * sizeof(PallowenNameCell), alignof(PallowenNameCell)));
  if (!sc.block) return Error::OutOfMemory;
  sc.block_count = kCells;
  sc.l.kana = sc.block;
  sc.l.kanji = sc.block + 180;
  sc.l.symbols = sc.block + 180 + 2965;
  PallowenNameState& s = d.name;
  s.done = 0;
  s.pressed = 0;
  s.shown_list = 0;
  Error e = setup(sc);
  // The kana list is drawn first; the chosen list follows on the first frame.
  if (e == Error::None) s.shown_list = static_cast<uint8_t>(s.list_choice);
  if (e == Error::None && s.shown_list != 0) {
    e = pallowen_engine(d, pallowen_copy_command({kListX, kListY, kListW, kListH}, 2,
                                                 {kListX, kListY}, 0));
    if (e == Error::None) e = draw_shown_list(sc);
  }
  while (e == Error::None && !s.done) e = frame_step(sc);
  if (e == Error::None) {
    EngineCommand c;
    c.number = EngineCommandKind::DefaultCursor;
    e = pallowen_engine(d, c);
  }
  release(sc);
  if (e != Error::None) return e;
  d.exec->style_requested = 2;
  EngineCommand size;
  size.number = EngineCommandKind::FontSize;
  // Replaces the size of 20 that setup chose for the lists.
  engine_command_set_field(size, 0, 16u | 1u << 16);
  KZ3_TRY(pallowen_engine(d, size));
  VmMemory& m = *d.services->vm->memory;
  KZ3_TRY(write_name(m, kFamilyName, s.fields[0]));
  return write_name(m, kGivenName, s.fields[1]);
}

}  // namespace kz3
