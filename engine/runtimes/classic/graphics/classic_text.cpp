// classic_text.cpp: the text output the three classic dialects print
// through. Cursor, window and colours are system variables in bank 0 that
// the scripts read and write themselves; the line buffer feeds the host's
// recent line and always holds whole UTF-8 characters.
#include <cmath>
#include <cstring>

#include "core/codepage.h"
#include "runtimes/classic/graphics/classic_graphics.h"

namespace kz3 {
namespace {

// Prints characters and numbers onto a plane and collects the same text as UTF-8 in a pending
// line. A character is drawn at the cursor and the cursor is then advanced, which starts a new
// line at the right limit and returns to the top of the window at the bottom. Cursor, window and
// colours are read from the system variables on each call, so a script's change shows at the next
// character. Two-byte characters use the bitmap font when it holds the glyph, otherwise the host's
// drawing hook, or a generated pattern when there is no such font. Flushing trims, counts and
// publishes the pending line.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text variables (system variable indexes).
constexpr uint32_t kTextPage = 6;
constexpr uint32_t kTextLeft = 13;
constexpr uint32_t kTextTop = 14;
constexpr uint32_t kTextRight = 15;
constexpr uint32_t kTextBottom = 16;
constexpr uint32_t kTextColumn = 17;
constexpr uint32_t kTextRow = 18;
constexpr uint32_t kTextColour = 19;
// Bit 7 asks for a shadow under the glyph; the high byte is the number format, with the digit
// count in its low four bits and single-byte digits from 0x10 up.
constexpr uint32_t kTextFormat = 20;
// The high byte is the cursor step of a wide character in columns, the low byte the line height in
// pixels.
constexpr uint32_t kTextSizes = 21;
constexpr uint32_t kTextPlaneRow = 640;

uint16_t text_var(const ClassicMemory& m, uint32_t index) {
  return classic_read_system_var(m, index);
}

uint32_t text_page(const ClassicMemory& m) {
  const uint32_t page = text_var(m, kTextPage);
  // Values above 3 become 3, so the result can index the four planes directly.
  return page < 3 ? page : 3;
}

struct TextColours {
  uint8_t foreground = 0;
  uint8_t background = 0;
};

TextColours text_colours(const ClassicMemory& m, const ClassicPlanes& p) {
  const uint16_t colour = text_var(m, kTextColour);
  const uint8_t c0 = static_cast<uint8_t>(colour);
  const uint8_t c1 = static_cast<uint8_t>(colour >> 8);
  // A background of 0 means that the cell is not filled. With 16 colours, 0x47 is ink 7 on
  // background 4. In full colour a non-zero high byte makes the two bytes plain palette indexes;
  // otherwise the 16-colour pair moves to the top of the palette, 0x47 becoming 0xF7 on 0xF4,
  // while 0x07 keeps background 0.
  if (!p.full_colour) return {static_cast<uint8_t>(c0 & 0x0F), static_cast<uint8_t>(c0 >> 4)};
  if (c1 != 0) return {c0, c1};
  return {static_cast<uint8_t>(c0 | 0xF0),
          static_cast<uint8_t>(c0 < 16 ? 0 : (c0 >> 4) | 0xF0)};
}

// The column a new line starts at, and the column limit: left and right are
// columns while right is below 80, pixels otherwise.
uint32_t text_window_column(uint32_t value, uint32_t right) {
  // A pixel window with left 16 and right 639 starts its lines at column 2.
  return right < 80 ? value : value / 8;
}

bool text_space(uint32_t cp) { return cp == 0x20 || cp == 0x3000; }

// A byte the code page knows only as the first of a two-byte character.
bool text_lone_lead(uint8_t page, uint8_t b) {
  switch (static_cast<CodePage>(page)) {
    case CodePage::ShiftJis:
      // The gap from 0xA0 to 0xDF holds the single-byte half-width katakana, which do print alone.
      return (b >= 0x81 && b <= 0x9F) || b >= 0xE0;
    case CodePage::Korean:
    case CodePage::Big5:
      return b >= 0x81 && b <= 0xFE;
    case CodePage::Cyrillic:
      return false;
  }
  return false;
}

// Returns the number of bytes written, or 0 for surrogates and values above 0x10FFFF, which have
// no UTF-8 form. U+3042 gives E3 81 82.
uint32_t text_utf8(uint32_t cp, uint8_t (&out)[4]) {
  if (cp < 0x80) {
    out[0] = static_cast<uint8_t>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | cp >> 6);
    out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  if (cp < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | cp >> 12);
    out[1] = static_cast<uint8_t>(0x80 | (cp >> 6 & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 3;
  }
  if (cp > 0x10FFFF) return 0;
  out[0] = static_cast<uint8_t>(0xF0 | cp >> 18);
  out[1] = static_cast<uint8_t>(0x80 | (cp >> 12 & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | (cp >> 6 & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
  return 4;
}

// The glyph pattern drawn without a font: it depends on the code point only.
void text_placeholder(ClassicPlanes& p, uint32_t page, int64_t x, int64_t y, uint32_t cp,
                      bool wide, uint8_t foreground) {
  uint8_t* plane = p.planes[page];
  if (!plane) return;
  const int64_t width = p.width < kTextPlaneRow ? p.width : kTextPlaneRow;
  const int64_t height = classic_planes_last_line(p) + 1;
  const uint8_t colour = p.full_colour ? foreground : foreground & 0x0F;
  // The product wraps at 32 bits by design; each row then steps the value and takes its dots from
  // the upper 16 bits, so a character looks the same every time it is drawn.
  uint32_t h = (cp & 0x1FFFFF) * 0x9E3779B1u;
  const uint32_t last = wide ? 14 : 6;
  for (uint32_t r = 2; r <= 13; ++r) {
    h = h * 1664525u + 1013904223u;
    const int64_t py = y + r;
    if (py < 0 || py >= height) continue;
    const uint32_t bits = h >> 16;
    for (uint32_t k = 1; k <= last; ++k) {
      const int64_t px = x + k;
      if ((bits >> (k & 15) & 1) && px >= 0 && px < width)
        plane[py * kTextPlaneRow + px] = colour;
    }
  }
  if (page == 0) p.changed = 1;
}

// A two-byte character through the TrueType path: converted through the
// code page, appended, drawn and advanced wide.
void text_put_pair(ClassicTextOutput& t, ClassicMemory& m, ClassicPlanes& p, uint8_t lead,
                   uint8_t trail) {
  // The drawing reads the cursor, so it has to come before the advance.
  const uint8_t pair[2] = {lead, trail};
  const DecodedChar c = codepage_decode_char(static_cast<CodePage>(t.code_page), pair, 2);
  classic_text_append_char(t, c.codepoint);
  classic_text_draw_char(t, m, p, c.codepoint, true);
  classic_text_advance(t, m, true);
}


// --- Bitmap fonts ------------------------------------------------------------------------------

// The bytes of one glyph: 15 rows in "FONT.16", 16 in the other fonts.
uint32_t font_glyph_bytes(uint8_t kind) { return kind == 3 ? 30 : 32; }

// Draws the rows of a bitmap glyph with one value; every pixel clips to the
// screen. UWSJIS.BMP's bits are inverted (a 0 bit is ink).
void font_draw_rows(ClassicPlanes& p, uint32_t page, int64_t x, int64_t y, const uint8_t* glyph,
                    uint32_t rows, bool inverted, uint8_t value) {
  uint8_t* plane = p.planes[page];
  if (!plane) return;
  const int64_t width = p.width < kTextPlaneRow ? p.width : kTextPlaneRow;
  int64_t height = classic_planes_last_line(p) + 1;
  if (height > kClassicPlaneRows) height = kClassicPlaneRows;
  for (uint32_t r = 0; r < rows; ++r) {
    // The first byte holds the left half and bit 15 is the leftmost pixel: 0x8001 sets pixels 0
    // and 15 of the row.
    uint16_t bits = static_cast<uint16_t>(glyph[2 * r] << 8 | glyph[2 * r + 1]);
    if (inverted) bits = static_cast<uint16_t>(~bits);
    const int64_t py = y + r;
    // Only the right and bottom edges are tested here and below, because the position comes from
    // unsigned cursor variables and cannot be negative.
    if (bits == 0 || py >= height) continue;
    for (uint32_t k = 0; k < 16; ++k) {
      const int64_t px = x + k;
      if ((bits >> (15 - k) & 1) && px < width) plane[py * kTextPlaneRow + px] = value;
    }
  }
  if (page == 0) p.changed = 1;
}

}  // namespace

ClassicGlyphIndex classic_font_glyph_number(uint8_t font_kind, uint16_t code) {
  switch (font_kind) {
    case 1: {
      static constexpr uint16_t kReplaced[5] = {0x8140, 0x86BA, 0x8A4A, 0x836B, 0x8A99};
      // These five codes borrow the glyphs of other characters.
      if (code >= 0x9182 && code <= 0x9186) code = kReplaced[code - 0x9182];
      if (code < 0x8140) return {};
      const int32_t d = code - 0x8140;
      // Rows are 187 glyphs apart, and the subtractions close gaps in the font. Each test sees the
      // value already reduced: 0x9440 starts at 3553 and goes through 3092 and 2792 to 2512.
      int32_t r = (d >> 8) * 187;
      if (d >= 0x1300) r -= 461;
      if (r >= 2992) r -= 300;
      if (r >= 748) r -= 280;
      // Second byte 0x7F is unused in Shift-JIS, so positions after it move down by one. 0x8140
      // ends at glyph 128 and 0x82A0 at 95 + 187 + 127 = 409.
      int32_t c = (d & 0xFF) - 1;
      if ((d & 0xFF) < 0x3F) ++c;
      int32_t g = c + r + 127;
      if (c < 28) ++g;
      return {static_cast<uint16_t>(g), 1};
    }
    case 2: {
      if (code < 0x8140) return {};
      const uint32_t d = code - 0x8140u;
      const uint32_t c = d & 0xFF;
      // Positions outside the font share glyph 128, the one that 0x8140 itself gets.
      if (c > 188) return {128, 1};
      // Three rows are absent from the font, so 0x8840 is row 4 instead of 7: 4 * 189 + 128 =
      // glyph 884.
      const uint32_t row = d < 0x700 ? d >> 8 : (d >> 8) - 3;
      const uint32_t t = row * 189 + c;
      return {static_cast<uint16_t>(t < 4713 ? t + 128 : 128), 1};
    }
    case 3: {
      const uint32_t trail = code & 0xFF;
      uint32_t lead = code >> 8;
      // Closes the gap between the two lead byte ranges, so 0xE0 follows directly after 0x9F.
      if (lead >= 0xE0) lead -= 0x40;
      const uint32_t row = (lead - 0x80u - (trail < 0x40 ? 1u : 0u)) & 0xFF;
      const uint32_t t = row * 192 + ((trail - 0x40u) & 0xFF);
      if (t == 0) return {};
      // The font stores its blocks in another order than the codes. 0x86AA, the digit 0 of this
      // font, has t = 6 * 192 + 106 = 1258 and so is glyph 234.
      if (t < 1024) return {static_cast<uint16_t>(t + 407), 1};
      return {static_cast<uint16_t>(t < 2048 ? t - 1024 : t - 1232), 1};
    }
    case 4: return classic_sjis_glyph_index(code);
    case 5: {
      const ClassicGlyphIndex n = classic_sjis_glyph_index(code);
      // This font lacks the first 112 glyphs of the shared numbering; codes that fall there count
      // as not found.
      if (!n.valid || n.glyph < 112) return {};
      return {static_cast<uint16_t>(n.glyph - 112), 1};
    }
    default: return {};  // 0: no font
  }
}

void classic_text_put_char(ClassicTextOutput& t, ClassicMemory& m, ClassicPlanes& p, uint8_t lead,
                           uint8_t trail) {
  const uint16_t code = static_cast<uint16_t>(lead << 8 | trail);
  // This code is a line break, not a character: nothing is drawn, and the pending line gets an LF
  // if there is room.
  if (code == 0x8193) {
    if (t.pending < kClassicTextBytes) t.line[t.pending++] = '\n';
    classic_text_new_line(t, m);
    return;
  }
  const std::span<const uint8_t> font = t.font.bytes();
  if (font.empty()) return text_put_pair(t, m, p, lead, trail);
  const uint8_t pair[2] = {lead, trail};
  const uint32_t cp = codepage_decode_char(static_cast<CodePage>(t.code_page), pair, 2).codepoint;
  if (t.force_truetype && t.has_font && cp >= 1 && cp <= 0xFFFE) {
    classic_text_append_char(t, cp);
    classic_text_draw_char(t, m, p, cp, true);
    classic_text_advance(t, m, true);
    return;
  }
  const ClassicGlyphIndex g = classic_font_glyph_number(t.font_kind, code);
  const uint32_t size = font_glyph_bytes(t.font_kind);
  // The whole glyph must lie inside the file: glyph 884 at 32 bytes needs 28320 bytes. Otherwise
  // the character takes the path used without a bitmap font.
  if (!g.valid || font.size() < (uint64_t{g.glyph} + 1) * size)
    return text_put_pair(t, m, p, lead, trail);
  const uint8_t* glyph = font.data() + uint64_t{g.glyph} * size;
  const uint32_t page = text_page(m);
  const int64_t x = int64_t{text_var(m, kTextColumn)} * 8;
  const int64_t y = text_var(m, kTextRow);
  const TextColours c = text_colours(m, p);
  const bool inverted = t.font_kind == 5;
  ++t.glyphs;
  // A filled cell gets no shadow. Without a fill, the shadow is drawn in colour 0 one pixel right
  // and down, before the ink so that the ink covers it; ink 0 has none, as it would not stand out.
  if (c.background != 0)
    classic_plane_fill_rect(p, page, x, y, x + 15, y + 15, c.background);
  else if ((text_var(m, kTextFormat) & 0x80) && c.foreground != 0)
    font_draw_rows(p, page, x + 1, y + 1, glyph, size / 2, inverted, 0);
  font_draw_rows(p, page, x, y, glyph, size / 2, inverted, c.foreground);
  // A code without a code point still keeps its place in the line, as a full-width space.
  classic_text_append_char(t, cp != 0 ? cp : 0x3000);
  classic_text_advance(t, m, true);
}

uint32_t classic_text_scaled(float scale, uint32_t v) {
  // A scale that is not finite, or within 0.001 of 1, leaves the value alone.
  if (!std::isfinite(scale) || std::fabs(scale - 1.0f) <= 0.001f) return v;
  const double s = scale < 0.5f ? 0.5 : scale > 2.0f ? 2.0 : scale;
  // Rounds up, so steps never shrink to nothing: 2 at scale 1.25 gives 3, and 1 at 0.5 stays 1.
  const double r = std::ceil(v * s);
  return r < 1 ? 1u : r > 65535 ? 65535u : static_cast<uint32_t>(r);
}

void classic_text_append_char(ClassicTextOutput& t, uint32_t code_point) {
  if (code_point == 0) return;
  uint8_t bytes[4];
  const uint32_t n = text_utf8(code_point, bytes);
  // A character that does not fit whole is dropped: the line stays UTF-8.
  if (n == 0 || t.pending + n > kClassicTextBytes) return;
  std::memcpy(t.line + t.pending, bytes, n);
  t.pending += n;
}

// Leaves the cursor where it is and the pending line untouched; callers append and advance
// themselves.
void classic_text_draw_char(ClassicTextOutput& t, ClassicMemory& m, ClassicPlanes& p,
                            uint32_t code_point, bool wide) {
  const uint32_t page = text_page(m);
  const int64_t x = int64_t{text_var(m, kTextColumn)} * 8;
  const int64_t y = text_var(m, kTextRow);
  const int64_t w = wide ? 16 : 8;
  const TextColours c = text_colours(m, p);
  ++t.glyphs;
  if (c.background != 0) classic_plane_fill_rect(p, page, x, y, x + w - 1, y + 15, c.background);
  if (t.has_font && t.draw_text) {
    // The column is a multiple of 8 pixels, so x | 1 is one pixel to the right. The shadow goes
    // first, under the ink.
    if (c.background == 0 && (text_var(m, kTextFormat) & 0x80) && c.foreground != 0 &&
        !text_space(code_point))
      t.draw_text(t.draw_host, p, page, x | 1, y + 1, code_point, wide, 0);
    t.draw_text(t.draw_host, p, page, x, y, code_point, wide, c.foreground);
    return;
  }
  // The generated pattern would put visible dots where a space belongs.
  if (text_space(code_point)) return;
  text_placeholder(p, page, x, y, code_point, wide, c.foreground);
}

void classic_text_advance(ClassicTextOutput& t, ClassicMemory& m, bool wide) {
  const uint16_t sizes = text_var(m, kTextSizes);
  const uint32_t width = (sizes >> 8) ? sizes >> 8 : 1u;
  uint32_t d = classic_text_scaled(t.scale, width);
  // A narrow character takes half the wide step, but at least one column, so the cursor keeps
  // moving.
  if (!wide) d = d / 2 ? d / 2 : 1;
  const uint16_t column = static_cast<uint16_t>(text_var(m, kTextColumn) + d);
  classic_write_system_var(m, kTextColumn, column);
  // Tests whether another character of this width still fits. With right 79 and a step of 2,
  // column 78 gives 78 and stays on the line, while column 80 gives 80 and breaks it.
  const int64_t reach = int64_t{column} + d - 2;
  const uint32_t right = text_var(m, kTextRight);
  if ((reach < 0 ? 0 : reach) >= text_window_column(right, right)) classic_text_new_line(t, m);
}

void classic_text_new_line(ClassicTextOutput& t, ClassicMemory& m) {
  const uint32_t right = text_var(m, kTextRight);
  classic_write_system_var(m, kTextColumn,
                           static_cast<uint16_t>(text_window_column(text_var(m, kTextLeft), right)));
  const uint32_t line = text_var(m, kTextSizes) & 0xFF;
  const uint32_t h = classic_text_scaled(t.scale, line ? line : 1u);
  const uint32_t row = text_var(m, kTextRow);
  // Tests whether a full line fits below. With height 16 and bottom 399, row 368 gives 398 and
  // moves on to 384; row 384 gives 414 and returns to the top. Nothing is erased there, so new
  // text is drawn over the old.
  const int64_t reach = int64_t{row} + 2 * int64_t{h} - 2;
  if ((reach < 0 ? 0 : reach) < text_var(m, kTextBottom))
    classic_write_system_var(m, kTextRow, static_cast<uint16_t>(row + h));
  else
    classic_write_system_var(m, kTextRow, text_var(m, kTextTop));
}

void classic_text_put_byte(ClassicTextOutput& t, ClassicMemory& m, ClassicPlanes& p,
                           uint8_t byte) {
  // A lead byte without its partner adds and draws nothing but still takes up a narrow cell.
  if (!text_lone_lead(t.code_page, byte)) {
    const DecodedChar c = codepage_decode_char(static_cast<CodePage>(t.code_page), &byte, 1);
    classic_text_append_char(t, c.codepoint);
    classic_text_draw_char(t, m, p, c.codepoint, false);
  }
  classic_text_advance(t, m, false);
}

void classic_text_put_number(ClassicTextOutput& t, ClassicMemory& m, ClassicPlanes& p,
                             uint16_t value) {
  // Five digits hold the largest 16-bit value, 65535.
  uint8_t digits[5];
  uint32_t v = value;
  for (uint8_t& d : digits) {  // the units first
    d = static_cast<uint8_t>(v % 10);
    v /= 10;
  }
  const uint32_t format = text_var(m, kTextFormat) >> 8;
  // A count pads with zeros or cuts the upper digits: 42 prints as 0042 with count 4 and as 2 with
  // count 1. Count 0 prints what the value needs, and at least one digit, so 0 still shows.
  uint32_t count = format & 0x0F;
  if (count > 5) count = 5;
  if (count == 0) {
    count = 1;
    for (uint32_t i = 0; i < 5; ++i)
      if (digits[i]) count = i + 1;
  }
  for (uint32_t i = count; i-- > 0;) {
    const uint8_t d = digits[i];
    if (format >= 0x10) {
      classic_text_put_byte(t, m, p, static_cast<uint8_t>(0x30 + d));
    } else if (t.font_kind == 3) {
      // This font has its digits at codes of its own, whatever the code page.
      classic_text_put_char(t, m, p, 0x86, static_cast<uint8_t>(0xAA + d));
    } else {
      // The base codes are each code page's full-width zero; the Cyrillic page has no two-byte
      // characters, so it prints plain digits.
      switch (static_cast<CodePage>(t.code_page)) {
        case CodePage::ShiftJis:
          classic_text_put_char(t, m, p, 0x82, static_cast<uint8_t>(0x4F + d));
          break;
        case CodePage::Korean:
          classic_text_put_char(t, m, p, 0xA3, static_cast<uint8_t>(0xB0 + d));
          break;
        case CodePage::Big5:
          classic_text_put_char(t, m, p, 0xA2, static_cast<uint8_t>(0xAF + d));
          break;
        case CodePage::Cyrillic:
          classic_text_put_byte(t, m, p, static_cast<uint8_t>(0x30 + d));
          break;
      }
    }
  }
}

void classic_text_clear_window(ClassicTextOutput& t, ClassicMemory& m, ClassicPlanes& p,
                               ClassicClearColour c) {
  classic_text_emit_line(t);
  uint8_t colour = c.colour;
  if (!c.explicit_colour) {
    const uint16_t v = text_var(m, kTextColour);
    const uint8_t c0 = static_cast<uint8_t>(v);
    const uint8_t c1 = static_cast<uint8_t>(v >> 8);
    // Picks the background as text_colours does, except that in full colour a background of 0
    // becomes 0xF0 instead of meaning no fill, since clearing needs a real colour.
    colour = !p.full_colour ? static_cast<uint8_t>(c0 >> 4)
             : c1 != 0      ? c1
                            : static_cast<uint8_t>((c0 >> 4) | 0xF0);
  }
  const int64_t left = text_var(m, kTextLeft);
  const int64_t top = text_var(m, kTextTop);
  const int64_t right = text_var(m, kTextRight);
  const int64_t bottom = text_var(m, kTextBottom);
  const uint32_t page = text_page(m);
  // Column windows extend to the last pixel of their right column: right 79 clears through pixel
  // 639.
  if (right < 80 && !p.line_480) {
    classic_plane_fill_rect(p, page, left * 8, top, right * 8 + 7, bottom, colour);
    classic_write_system_var(m, kTextColumn, static_cast<uint16_t>(left));
  } else {
    classic_plane_fill_rect(p, page, left, top, right, bottom, colour);
    // The cursor counts in columns even when the window is in pixels, so left is divided by 8.
    classic_write_system_var(m, kTextColumn,
                             static_cast<uint16_t>(right >= 80 ? left / 8 : left));
  }
  classic_write_system_var(m, kTextRow, static_cast<uint16_t>(top));
}

void classic_text_flush(ClassicTextOutput& t) {
  // Caps the length so that the trimming never reads past the line buffer.
  size_t end = t.pending < kClassicTextBytes ? static_cast<size_t>(t.pending) : kClassicTextBytes;
  size_t begin = 0;
  while (begin < end && blank(t.line[begin])) ++begin;
  while (end > begin && blank(t.line[end - 1])) --end;
  // A line of blanks alone is dropped without being counted. Other lines count even while
  // publishing is off; the publisher gets a pointer into the buffer and a length, with no
  // terminating zero.
  if (end > begin) {
    ++t.lines;
    // Every published line is a new one: its count is its identity.
    if (t.publish_enabled && t.publisher.publish)
      t.publisher.publish(t.publisher.session, t.line + begin, end - begin,
                          reinterpret_cast<const void*>(static_cast<uintptr_t>(t.lines)));
  }
  t.pending = 0;
}

}  // namespace kz3
