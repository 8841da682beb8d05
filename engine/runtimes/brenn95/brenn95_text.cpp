// runtimes/brenn95/brenn95_text.cpp: script text output: each character is
// placed at the text window's cursor, drawn, recorded for the host's text
// layout, the cursor moved (in pixels of its own when the text is scaled)
// and the script's per-character delay waited in frame steps.
#include <algorithm>
#include <cmath>

#include "core/codepage.h"
#include "runtimes/brenn95/brenn95_private.h"
#include "text/texthook_layout.h"

namespace kz3 {
namespace {

// One call to brenn95_put_text handles one character. It copies the window and cursor words out of
// guest memory, then starts a new line, draws at fixed size or draws scaled, and finally waits
// whatever is left of the delay. The guest's cursor words are the position shared with the script.
// Scaled drawing also keeps a finer pixel position in Brenn95TextOut and trusts it only while the
// guest cursor still matches what it last stored.
constexpr uint64_t kAdvance = 2177;
// Indexed by two bits of the class byte: bits 0-1 pick the width, bits 4-5 the height. The 0 of
// class 3 reaches the draw hook as it is, while the layout record takes it as 16.
constexpr uint32_t kClassSizes[4] = {16, 24, 32, 0};
constexpr uint32_t kLineFeedLead = 0x81;
constexpr uint32_t kLineFeedTrail = 0x93;
constexpr uint32_t kSlice = 15;
constexpr uint32_t kColumnLimit = 524280;  // 65,535 columns of 8 pixels

// What the character reads of guest memory.
struct TextWords {
  uint16_t plane, delay, left, top, right, bottom, column, row, attributes;
  uint8_t classes, advance;
};

TextWords read_words(const uint8_t* m) {
  return {load_le16(m + b95::kTextPlane),    load_le16(m + b95::kCharDelay),
          load_le16(m + b95::kWindowLeft),   load_le16(m + b95::kWindowTop),
          load_le16(m + b95::kWindowRight),  load_le16(m + b95::kWindowBottom),
          load_le16(m + b95::kCursorColumn), load_le16(m + b95::kCursorLine),
          load_le16(m + b95::kTextColour),   m[b95::kAttributes],
          m[kAdvance]};
}

// The code point the text layout records; none for an unmapped pair.
std::optional<uint32_t> layout_code_point(uint32_t word) {
  // The first byte of a pair is in the low eight bits, the second above it, and bit 16 marks a
  // pair.
  const uint32_t a = word & 0xFF;
  const uint32_t b = (word >> 8) & 0xFF;
  if (a < 0x80) return a;
  // Half-width katakana: 0xB1 becomes 0xFF71.
  if (a >= 0xA0 && a <= 0xDF) return a + 0xFEC0u;
  if ((word >> 16) & 1 && b >= 0x40 && b <= 0xFC && b != 0x7F) {
    // Each lead byte owns 192 entries, for second bytes from 0x40: the pair 0x82, 0xA0 reads entry
    // 2 * 192 + 96 = 480.
    const uint16_t u = codepage_table_932[(a & 0x7F) * 192u + (b - 0x40u)];
    if (u == 0xFFFF) return std::nullopt;
    return uint32_t{u};
  }
  return uint32_t{'?'};
}

void record_layout(uint16_t plane, uint32_t word, uint32_t x, uint32_t y, uint32_t width,
                   uint32_t height) {
  const std::optional<uint32_t> cp = layout_code_point(word);
  if (!cp) return;
  uint32_t w = width == 0 ? 16 : width;
  if (!((word >> 16) & 1)) w = std::max<uint32_t>(1, w / 2);
  texthook_layout_add_glyph(plane, *cp, static_cast<float>(x), static_cast<float>(y),
                            static_cast<float>(w), static_cast<float>(height == 0 ? 16 : height));
}

uint32_t scaled_size(uint32_t base, float s) {
  // Zero stays zero instead of being raised to the minimum of 1, so an unset size remains
  // recognisable.
  if (base == 0) return 0;
  const double v = std::round(static_cast<double>(base) * s);
  return static_cast<uint32_t>(std::clamp(v, 1.0, 4096.0));
}

Brenn95GlyphCell cell_of(const TextWords& w, uint32_t word, uint32_t x, uint32_t y,
                         uint32_t width, uint32_t height) {
  Brenn95GlyphCell c;
  c.x = x;
  c.cell_width = width;
  c.cell_height = height;
  c.character = word;
  c.attributes = w.attributes;
  c.surface = w.plane;
  c.y = static_cast<uint16_t>(y);
  c.classes = w.classes;
  return c;
}

Error draw(Brenn95TextOut& t, const Brenn95GlyphCell& cell) {
  if (!t.draw_glyph || !t.raster) return Error::NativeServiceNotYetBound;
  return t.draw_glyph(*t.raster, cell);
}

Error put_unscaled(Brenn95TextOut& t, const TextWords& w, uint32_t word) {
  const uint32_t width = kClassSizes[w.classes & 3];
  const uint32_t height = kClassSizes[(w.classes >> 4) & 3];
  const uint32_t x = uint32_t{w.column} * 8;
  KZ3_TRY(draw(t, cell_of(w, word, x, w.row, width, height)));
  record_layout(w.plane, word, x, w.row, width, height);
  const uint16_t column = static_cast<uint16_t>(w.column + w.advance);
  store_le16(t.guest.data() + b95::kCursorColumn, column);
  // Breaks early, when a further character of the same advance would pass the right column: with
  // right 79 and advance 2, a character at 76 moves the cursor to 78, and 80 > 79 starts a line.
  if (uint32_t{w.right} < uint32_t{column} + w.advance) return brenn95_text_newline(t);
  return Error::None;
}

Error put_scaled(Brenn95TextOut& t, const TextWords& w, uint32_t word) {
  const float s = std::clamp(t.scale, 0.5f, 2.0f);
  // A cursor that differs from the last stored one was moved elsewhere, so the pixel position
  // restarts from it. Otherwise text_x is kept, because the guest column drops the remainder:
  // pixel 20 is stored as column 2, which is only 16.
  if (!t.scaled_valid || w.column != t.text_column || w.row != t.text_line) {
    t.text_x = uint32_t{w.column} * 8;
    t.scaled_line = w.row;
    t.scaled_valid = 1;
  }
  uint32_t k = scaled_size(kClassSizes[w.classes & 3], s);
  uint32_t h = scaled_size(kClassSizes[(w.classes >> 4) & 3], s);
  if (w.bottom >= w.top) {
    const uint32_t rows = uint32_t{w.bottom} - w.top + 1;
    if (rows > 7 && rows < h) {
      // Width shrinks in proportion and must be computed before h is replaced: 48 x 32 in a window
      // of 24 rows becomes 36 x 24.
      if (k != 0) k = std::max<uint32_t>(2, rows * k / h);
      h = rows;
    }
  }
  const uint32_t advance = w.advance == 0 ? 0 : scaled_size(uint32_t{w.advance} * 8, s);
  const uint32_t glyph = (word >> 16) & 1 ? k : std::max<uint32_t>(1, k / 2);
  const uint32_t step = std::max(advance, glyph);
  const bool window = uint32_t{w.right} * 8 + 7 >= uint32_t{w.left} * 8;
  const uint64_t edge = uint64_t{w.right} * 8 + 8;
  // At the left edge no line is started, since a glyph wider than the window would fit no better
  // on the next.
  if (window && t.text_x > uint32_t{w.left} * 8 && uint64_t{t.text_x} + glyph > edge)
    KZ3_TRY(brenn95_text_newline(t));
  const uint32_t x = t.text_x;
  const uint32_t y = t.scaled_line;
  KZ3_TRY(draw(t, cell_of(w, word, x, y, k, h)));
  record_layout(w.plane, word, x, y, k, h);
  t.text_x = x + step;
  if (window && uint64_t{t.text_x} + step > edge) return brenn95_text_newline(t);
  const uint16_t column = t.text_x >= kColumnLimit ? 0xFFFF : static_cast<uint16_t>(t.text_x / 8);
  store_le16(t.guest.data() + b95::kCursorColumn, column);
  store_le16(t.guest.data() + b95::kCursorLine, static_cast<uint16_t>(y));
  // Remember exactly what the guest now holds; the comparison at the next character depends on it.
  t.text_column = column;
  t.text_line = static_cast<uint16_t>(y);
  return Error::None;
}

// The per-character delay in slices of at most 15 ms; Ctrl makes each a
// zero-budget step.
Error delay(Brenn95Runtime& r, uint32_t wanted, uint32_t since) {
  // Unsigned subtraction stays right when the tick counter wraps.
  const uint32_t passed = r.platform->ticks() - since;
  const uint32_t d = wanted > passed ? wanted - passed : 0;
  // A wait of 40 gives whole = 2 and slices of 15, 15 and 10; a wait of 0 still runs one step.
  const uint32_t whole = d >= 16 ? (d - 1) / kSlice : 0;
  for (uint32_t i = 0; i <= whole; ++i) {
    const uint32_t slice = i < whole ? kSlice : d - kSlice * whole;
    KZ3_TRY(brenn95_frame_step(r, brenn95_ctrl_held(r) ? 0 : slice));
  }
  return Error::None;
}

}  // namespace

Error brenn95_put_text(Brenn95Runtime& r, Brenn95Interpreter&, Brenn95Character c) {
  const uint32_t t0 = r.platform->ticks();
  Brenn95TextOut& t = r.text_out;
  if (!b95_fits(t.guest, b95::kTextPlane, kAdvance + 1 - b95::kTextPlane))
    return Error::MemoryAccessOutOfBounds;
  const uint32_t word = uint32_t{c.code} | uint32_t{c.double_byte ? 1u : 0u} << 16;
  const TextWords w = read_words(t.guest.data());
  if (c.double_byte && (c.code & 0xFF) == kLineFeedLead && (c.code >> 8) == kLineFeedTrail) {
    KZ3_TRY(brenn95_text_newline(t));
  } else if (!std::isfinite(t.scale) || std::fabs(t.scale - 1.0f) < 0.001f) {
    KZ3_TRY(put_unscaled(t, w, word));
  } else {
    KZ3_TRY(put_scaled(t, w, word));
  }
  return delay(r, w.delay, t0);
}

}  // namespace kz3
