// The classic text output: the cursor within the window, the text scale,
// numbers in their formats, the placeholder glyph, colours and window
// clears, and the published lines, which always hold whole characters.
#include "graphics_support.h"

namespace kz3::testing {
namespace {

// A text output with its own memory and planes, whose published lines go to the recorder. Each
// test or case builds a fresh one, so the cursor and the pending text do not leak between cases.
struct TextRig {
  std::unique_ptr<ClassicMemory> memory = make_memory();
  TestPlanes planes;
  ClassicTextOutput text;
  LineRecorder recorder;
  TextRig() {
    text_defaults(*memory);
    text.publisher = recorder.publisher();
    text.publish_enabled = 1;
  }
  ClassicMemory& m() { return *memory; }
  // The variables used below are 13 to 16 for the window's left, top, right and bottom, 17 for the
  // cursor's column, 18 for its row, 19 for the colours and 20 for the number format. A column is
  // 8 pixels wide, while rows are counted in pixels.
  uint16_t var(uint32_t i) { return classic_read_system_var(*memory, i); }
  void set(uint32_t i, uint16_t v) { classic_write_system_var(*memory, i, v); }
  // The text not yet published. It is taken by length, so it does not depend on a terminator in
  // the buffer.
  std::string line() const { return std::string(text.line, text.pending); }
};

TEST(ClassicText, NewLinesStartAtTheWindowsLeftAndWrapToItsTop) {
  struct Case {
    uint16_t left, right, top, bottom, row;
    uint16_t want_column, want_row;
  };
  // The window's edges may be given in columns or in pixels: with a right edge of 320 the left
  // edge 16 counts as pixels and becomes column 2. In the last case 268 + 32 - 2 = 298 is still
  // below 300, so the row moves on by 16.
  const Case cases[] = {
      {2, 39, 0, 399, 0, 2, 16},       // columns
      {16, 320, 0, 399, 0, 2, 16},     // pixels
      {0, 79, 200, 300, 270, 0, 200},  // 270 + 32 - 2 is not below 300
      {0, 79, 200, 300, 268, 0, 284},
  };
  for (const Case& c : cases) {
    TextRig r;
    r.set(13, c.left), r.set(15, c.right), r.set(14, c.top), r.set(16, c.bottom);
    r.set(18, c.row);
    // Starting away from the left edge makes the cursor's return to it visible.
    r.set(17, 30);
    classic_text_new_line(r.text, r.m());
    EXPECT_EQ(r.var(17), c.want_column) << c.right;
    EXPECT_EQ(r.var(18), c.want_row) << c.row;
  }
}

TEST(ClassicText, TextScale) {
  EXPECT_EQ(classic_text_scaled(1.0004f, 16), 16u);
  EXPECT_EQ(classic_text_scaled(1.5f, 16), 24u);
  EXPECT_EQ(classic_text_scaled(1.5f, 2), 3u);
  EXPECT_EQ(classic_text_scaled(9.0f, 16), 32u);   // clamped to 2
  EXPECT_EQ(classic_text_scaled(0.1f, 1), 1u);     // at least 1
  // 120,000 does not fit into 16 bits; the result stops at the maximum and does not wrap to
  // 54,464.
  EXPECT_EQ(classic_text_scaled(2.0f, 60000), 65535u);
  // Comparisons with NaN are false, so range checks alone may let it through. The value must come
  // back unscaled.
  EXPECT_EQ(classic_text_scaled(__builtin_nanf(""), 7), 7u);

  TextRig r;
  r.text.scale = 1.5f;
  r.set(17, 10);
  // The halving is done in whole numbers: 3 / 2 gives 1, so the column goes from 10 to 11. The
  // wide character after it takes the full 3.
  classic_text_advance(r.text, r.m(), false);  // width 2 scaled to 3, halved
  EXPECT_EQ(r.var(17), 11);
  classic_text_advance(r.text, r.m(), true);
  EXPECT_EQ(r.var(17), 14);
  r.set(18, 0);
  classic_text_new_line(r.text, r.m());
  // The line height scales too: 16 * 1.5 = 24.
  EXPECT_EQ(r.var(18), 24);
}

TEST(ClassicText, AdvanceWrapsAtTheColumnLimit) {
  TextRig r;
  r.set(13, 4);
  r.set(15, 40);
  r.set(17, 38);
  // The column moves first, and then the new column plus the character's width minus 2 is compared
  // with the right edge. That is why the cursor can rest on column 40 itself until the next
  // character.
  classic_text_advance(r.text, r.m(), false);  // 39 + 1 - 2 = 38: stays
  EXPECT_EQ(r.var(17), 39);
  classic_text_advance(r.text, r.m(), false);  // 40 - 1 = 39: still below 40
  EXPECT_EQ(r.var(17), 40);
  classic_text_advance(r.text, r.m(), true);  // 42 + 2 - 2 reaches 40
  // The wrap acts as a new line: back to the left edge 4, and one line of 16 pixels down.
  EXPECT_EQ(r.var(17), 4);
  EXPECT_EQ(r.var(18), 16);
}

TEST(ClassicText, Numbers) {
  struct Case {
    uint16_t value;
    uint16_t format;
    uint8_t page;
    uint8_t font_kind;
    std::string want;
  };
  // The low digit of the format is the field width: short numbers get leading zeros, longer ones
  // keep their last digits (12345 in width 3 prints 345), and 0 means as many digits as needed.
  // 0x10 asks for single-byte digits in place of the full-width ones.
  const Case cases[] = {
      {7, 0x03, 0, 0, "\xEF\xBC\x90\xEF\xBC\x90\xEF\xBC\x97"},  // ０, ０, ７
      {7, 0x10, 0, 0, "7"},
      {0, 0x00, 0, 0, "\xEF\xBC\x90"},
      {12345, 0x03, 0, 0, "\xEF\xBC\x93\xEF\xBC\x94\xEF\xBC\x95"},
      {12345, 0x09, 0, 0, "\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xEF\xBC\x94\xEF\xBC\x95"},
      {42, 0x13, 0, 0, "042"},
      {42, 0x00, 3, 0, "42"},  // the single-byte page: its own digits
      {5, 0x00, 1, 0, "\xEF\xBC\x95"},
      {5, 0x00, 2, 0, "\xEF\xBC\x95"},
  };
  for (const Case& c : cases) {
    TextRig r;
    // The format is the upper byte of variable 20.
    r.set(20, static_cast<uint16_t>(c.format << 8));
    r.text.code_page = c.page;
    r.text.font_kind = c.font_kind;
    classic_text_put_number(r.text, r.m(), r.planes.p, c.value);
    EXPECT_EQ(r.line(), c.want) << c.value << " " << std::hex << c.format;
  }
  TextRig r;
  classic_text_put_number(r.text, r.m(), r.planes.p, 7);
  EXPECT_EQ(r.var(17), 2);  // format 0: one wide digit, two columns
}

// With a bitmap font a printed digit is that font's glyph of the digit's
// pair: drawn, appended and advanced as the character itself is.
TEST(ClassicText, NumbersUseTheBitmapFont) {
  struct Case {
    uint8_t font_kind;
    uint8_t lead, trail;  // the pair of digit 7
    uint32_t glyph;       // its glyph number in that font
    uint32_t rows;
    const char* line;     // the pair through the code page
  };
  const Case cases[] = {
      {3, 0x86, 0xB1, 241, 15, "\xE3\x83\xBB"},  // "FONT.16"; the line holds ・
      {4, 0x82, 0x56, 322, 16, "\xEF\xBC\x97"},  // "JIS.FNT", Shift-JIS ７
  };
  for (const Case& c : cases) {
    // Glyphs are 16 pixels wide, two bytes per row, so the font ends right after the tested glyph:
    // 242 * 15 * 2 = 7,260 bytes for the first case.
    Bytes font((c.glyph + 1) * c.rows * 2, 0);
    for (uint32_t r = 0; r < c.rows; ++r) {
      // Every third row, starting with row 0, is set at its outer four pixels on each side, the
      // others in the middle eight, so a glyph read from a wrong row offset would not match.
      const uint16_t bits = r % 3 == 0 ? 0xF00F : 0x0FF0;
      font[(c.glyph * c.rows + r) * 2] = static_cast<uint8_t>(bits >> 8);
      font[(c.glyph * c.rows + r) * 2 + 1] = static_cast<uint8_t>(bits);
    }
    // One rig prints the digit as a number, the other prints the same pair as a character. Font
    // and cursor are equal, so any difference comes from the number path.
    TextRig number, character;
    for (TextRig* r : {&number, &character}) {
      r->text.font = OwnedBytes::copy_of(Allocator{}, font).value;
      r->text.font_kind = c.font_kind;
      r->set(17, 3);
      r->set(18, 20);
    }
    classic_text_put_number(number.text, number.m(), number.planes.p, 7);
    classic_text_put_char(character.text, character.m(), character.planes.p, c.lead, c.trail);
    SCOPED_TRACE(int{c.font_kind});
    // Column 3 is x = 24. The glyph's first row is 0xF00F, so its first four pixels are set and
    // the fifth, at x = 28, stays clear. Without this check two empty boxes would pass the
    // comparison below.
    EXPECT_EQ(character.planes.at(0, 24, 20), 7) << "the glyph was drawn";
    EXPECT_EQ(character.planes.at(0, 28, 20), 0);
    for (int y = 20; y < 36; ++y)
      for (int x = 24; x < 40; ++x)
        ASSERT_EQ(number.planes.at(0, x, y), character.planes.at(0, x, y)) << x << "," << y;
    EXPECT_EQ(number.line(), c.line);
    EXPECT_EQ(number.var(17), character.var(17));
    EXPECT_EQ(number.text.glyphs, 1u);
  }
}

// The rig has no font, so each character gets a made-up pattern. It must keep clear of the first
// and last pixel column of its box and of the top and bottom two rows, so that neighbouring
// patterns do not touch.
TEST(ClassicText, PlaceholderGlyphs) {
  for (const bool wide : {false, true}) {
    for (uint32_t cp = 0x21; cp < 0x7F; ++cp) {
      TextRig r;
      r.set(17, 10);
      r.set(18, 100);
      classic_text_draw_char(r.text, r.m(), r.planes.p, cp, wide);
      const int x = 80, w = wide ? 16 : 8;
      for (int y = 100; y < 116; ++y) {
        EXPECT_EQ(r.planes.at(0, x, y), 0) << cp;
        EXPECT_EQ(r.planes.at(0, x + w - 1, y), 0) << cp;
      }
      for (int y : {100, 101, 114, 115})
        for (int k = 0; k < w; ++k) EXPECT_EQ(r.planes.at(0, x + k, y), 0) << cp;
    }
  }
  // The pattern depends on the code point alone and is drawn in colour 7.
  TextRig a, b;
  a.set(17, 10), b.set(17, 10);
  classic_text_draw_char(a.text, a.m(), a.planes.p, 0x4E00, true);
  classic_text_draw_char(b.text, b.m(), b.planes.p, 0x4E00, true);
  EXPECT_EQ(a.planes.buffers[0], b.planes.buffers[0]);
  // Two blank planes would also be equal, so the pixels in colour 7 are counted as well.
  int set = 0;
  for (uint8_t v : a.planes.buffers[0]) set += v == 7;
  EXPECT_GT(set, 0);
  EXPECT_EQ(a.text.glyphs, 1u);
  // A space draws nothing; a background is filled all the same.
  TextRig s;
  // The low digit is the glyph's colour 7, the next one the background 4. The fill covers exactly
  // the 8 by 16 box of a narrow character, so pixel 8 stays 0.
  s.set(19, 0x47);
  classic_text_draw_char(s.text, s.m(), s.planes.p, 0x20, false);
  EXPECT_EQ(s.planes.at(0, 0, 0), 4);
  EXPECT_EQ(s.planes.at(0, 7, 15), 4);
  EXPECT_EQ(s.planes.at(0, 8, 0), 0);
}

TEST(ClassicText, ColoursInFullColour) {
  struct Case {
    uint16_t colour;
    uint8_t background;  // what the glyph box is filled with (0: none)
  };
  // In full colour a non-zero upper byte is the background, as with 0x23. If it is zero, a
  // non-zero background digit is used with 0xF0 added, so 4 becomes 0xF4; if that is zero too,
  // nothing is filled.
  const Case cases[] = {{0x0007, 0}, {0x0047, 0xF4}, {0x2347, 0x23}};
  for (const Case& c : cases) {
    TextRig r;
    r.planes.p.full_colour = 1;
    r.set(19, c.colour);
    // A space has no pixels of its own, so what is read back inside the box is the background
    // alone.
    classic_text_draw_char(r.text, r.m(), r.planes.p, 0x20, false);
    EXPECT_EQ(r.planes.at(0, 3, 3), c.background) << std::hex << c.colour;
  }
}

TEST(ClassicText, ClearWindow) {
  struct Case {
    const char* what;
    uint16_t left, top, right, bottom;
    uint8_t line480;
    ClassicClearColour colour;
    uint16_t want_column;
    int x0, x1;  // the filled pixels of row `top`
    uint8_t want;
  };
  // In columns the right edge is inclusive: 4 fills up to pixel 4 * 8 + 7 = 39. The colour 9
  // counts only when the second value is 1; otherwise the window's background is used. A right
  // edge of 40 means pixels only because the last case has 480 lines.
  const Case cases[] = {
      {"columns, the window's background", 2, 10, 4, 20, 0, {9, 0}, 2, 16, 39, 5},
      {"columns, explicit", 2, 10, 4, 20, 0, {9, 1}, 2, 16, 39, 9},
      {"pixels", 16, 10, 100, 20, 0, {0, 0}, 2, 16, 100, 5},
      {"480 lines: pixels, column as given", 3, 10, 40, 20, 1, {0, 0}, 3, 3, 40, 5},
  };
  for (const Case& c : cases) {
    TextRig r;
    r.set(13, c.left), r.set(14, c.top), r.set(15, c.right), r.set(16, c.bottom);
    // The background digit here is 5, the fill expected wherever no explicit colour is given.
    r.set(19, 0x5A);
    r.set(17, 9), r.set(18, 99);
    r.planes.p.line_480 = c.line480;
    // This leaves a pending character, which the clear has to publish before it resets the cursor
    // to the window's top left.
    classic_text_append_char(r.text, 'x');
    classic_text_clear_window(r.text, r.m(), r.planes.p, c.colour);
    EXPECT_EQ(r.recorder.lines, std::vector<std::string>{"x"}) << c.what;
    EXPECT_EQ(r.var(17), c.want_column) << c.what;
    EXPECT_EQ(r.var(18), c.top) << c.what;
    EXPECT_EQ(r.planes.at(0, c.x0, c.top), c.want) << c.what;
    EXPECT_EQ(r.planes.at(0, c.x1, c.bottom), c.want) << c.what;
    // The pixels just outside the right, left and bottom edges must be untouched, which shows that
    // the filled area is neither too wide nor too tall.
    EXPECT_EQ(r.planes.at(0, c.x1 + 1, c.top), 0) << c.what;
    if (c.x0 > 0) EXPECT_EQ(r.planes.at(0, c.x0 - 1, c.top), 0) << c.what;
    EXPECT_EQ(r.planes.at(0, c.x0, c.bottom + 1), 0) << c.what;
  }
}

TEST(ClassicText, PublishedLinesHoldWholeCharacters) {
  TextRig r;
  for (int i = 0; i < 2047; ++i) classic_text_append_char(r.text, 'a');
  // 2,047 + 3 would pass the buffer's 2,048 bytes, so the character is dropped whole and never
  // split. The one-byte character after it still fills the last place.
  classic_text_append_char(r.text, 0x3042);  // three bytes: no room
  classic_text_append_char(r.text, 'b');     // one byte: fits
  EXPECT_EQ(r.text.pending, 2048u);
  classic_text_emit_line(r.text);
  ASSERT_EQ(r.recorder.lines.size(), 1u);
  EXPECT_EQ(r.recorder.lines[0], std::string(2047, 'a') + "b");

  TextRig s;
  for (int i = 0; i < 2047; ++i) classic_text_append_char(s.text, 'a');
  classic_text_append_char(s.text, 0x3042);
  classic_text_emit_line(s.text);
  EXPECT_EQ(s.recorder.lines[0].size(), 2047u);
  EXPECT_EQ(s.text.lines, 1u);
  EXPECT_EQ(s.text.pending, 0u);

  // Blanks alone publish nothing; the ends are trimmed.
  classic_text_append_char(s.text, ' ');
  classic_text_emit_line(s.text);
  // The count covers published lines only, so the blank one leaves it at 1.
  EXPECT_EQ(s.text.lines, 1u);
  for (uint32_t cp : {uint32_t{'\t'}, uint32_t{'h'}, uint32_t{'i'}, uint32_t{'\r'}})
    classic_text_append_char(s.text, cp);
  classic_text_emit_line(s.text);
  EXPECT_EQ(s.recorder.lines.back(), "hi");
  EXPECT_EQ(s.text.lines, 2u);
}

TEST(ClassicText, SingleBytes) {
  TextRig r;
  r.set(17, 10);
  // Three single bytes: the letter stays as it is, 0xB1 becomes U+FF71, and the lone lead byte
  // adds neither text nor a glyph. It still moves the cursor, which is why the column ends at 10 +
  // 3 = 13 with only two glyphs counted.
  classic_text_put_byte(r.text, r.m(), r.planes.p, 'A');
  classic_text_put_byte(r.text, r.m(), r.planes.p, 0xB1);  // half-width katakana
  classic_text_put_byte(r.text, r.m(), r.planes.p, 0x82);  // a lone lead byte
  EXPECT_EQ(r.line(), "A\xEF\xBD\xB1");
  EXPECT_EQ(r.text.glyphs, 2u);
  EXPECT_EQ(r.var(17), 13);
}

}  // namespace
}  // namespace kz3::testing
