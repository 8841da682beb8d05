// vm/vm_text.cpp: lays out and draws one run of script text at the script's
// text cursor through measure and draw callbacks: pixel mode with the
// built-in width table, the proportional layout with word wrap, and the
// fixed-cell layout with the Japanese line-start and line-end rules.
#include <cmath>
#include <cstring>

#include "core/codepage.h"
#include "vm/vm_private.h"

namespace kz3 {
namespace {

// Widths of ASCII 0x20..0x7E in pixel mode at font size 16.
constexpr uint8_t kPixelWidths[95] = {
    6, 5, 9, 9, 9, 9, 11, 4, 6, 6, 9, 9, 4, 9, 4, 9, 9, 9, 9, 9, 9, 9, 9, 9,
    9, 9, 4, 4, 9, 9, 9, 8, 12, 11, 11, 12, 11, 10, 10, 12, 11, 5, 10, 11, 10, 13,
    11, 12, 11, 12, 11, 11, 10, 11, 11, 13, 11, 10, 10, 6, 9, 6, 8, 6, 8, 9, 9,
    9, 9, 9, 6, 8, 9, 4, 5, 8, 4, 13, 9, 9, 9, 9, 7, 8, 7, 9, 9, 11, 8, 9, 8,
    5, 5, 5, 8};

// A NaN or infinite scale counts as unscaled, as does a value within 0.001 of 1.0.
bool scale_differs(float scale) {
  return std::isfinite(scale) && std::fabs(scale - 1.0f) >= 0.001f;
}

// Zero stays zero, so an unset spacing is not raised to 1. Other values use a factor clamped to
// 0.5..2.0, are rounded, and land in 1..65535: 15 at 1.5 gives 23, and 16 at 3.0 gives 32.
int32_t scaled(float scale, uint16_t v) {
  if (!scale_differs(scale) || v == 0) return v;
  const float f = scale < 0.5f ? 0.5f : scale > 2.0f ? 2.0f : scale;
  long r = std::lround(static_cast<double>(v) * f);
  if (r < 1) r = 1;
  if (r > 65535) r = 65535;
  return static_cast<int32_t>(r);
}

// On page 0 the bytes 0xA0..0xDF are single, because Shift-JIS puts half-width katakana there.
bool double_byte(uint8_t page, uint8_t first) {
  switch (page) {
    case 0: return (first >= 0x80 && first <= 0x9F) || first >= 0xE0;
    case 1:
    case 2: return first >= 0x81 && first <= 0xFE;
    default: return false;
  }
}

// Marks that must not begin a line. The length test comes first because p[1] is read.
bool closing_mark(uint8_t page, const uint8_t* p, size_t left) {
  if (page != 0 || left < 2 || p[0] != 0x81) return false;
  switch (p[1]) {
    case 0x41: case 0x42: case 0x45: case 0x48: case 0x49: case 0x66: case 0x68:
    case 0x6A: case 0x6C: case 0x6E: case 0x70: case 0x72: case 0x74: case 0x76:
    case 0x78: case 0x7A: return true;
    default: return false;
  }
}

bool opening_mark(uint8_t page, const uint8_t* p, size_t left) {
  if (page != 0 || left < 2 || p[0] != 0x81) return false;
  switch (p[1]) {
    case 0x69: case 0x6B: case 0x6D: case 0x6F: case 0x71: case 0x73: case 0x75:
    case 0x77: case 0x79: return true;
    default: return false;
  }
}

struct Char {
  uint32_t cp;
  uint8_t length;
  bool wide;
};

// Needs at least one byte left, since p[0] is read. A zero length becomes 1 so that the loops
// stepping by it always move forward.
Char decode(uint8_t page, const uint8_t* p, size_t left) {
  const DecodedChar d = codepage_decode_char(static_cast<CodePage>(page), p, left);
  return Char{d.codepoint, d.length ? d.length : uint8_t{1}, double_byte(page, p[0])};
}

struct Vars {
  uint16_t dst, start_x, end_x, char_space, line_space, cursor_x, cursor_y;
};

Result<Vars> read_vars(const VmMemory& m) {
  Vars v{};
  const std::pair<SysVar, uint16_t*> list[] = {
      {SysVar::DstSurface, &v.dst},        {SysVar::TextStartX, &v.start_x},
      {SysVar::TextEndX, &v.end_x},        {SysVar::CharSpace, &v.char_space},
      {SysVar::LineSpace, &v.line_space},  {SysVar::TextCursorX, &v.cursor_x},
      {SysVar::TextCursorY, &v.cursor_y}};
  for (const auto& [name, out] : list) {
    KZ3_TRY_READ(value, vm_sysvar_read(m, name));
    *out = value;
  }
  return v;
}

// The early range check keeps a bad address from leaving a new x beside an old y.
Error write_cursor(VmMemory& m, uint16_t x, uint16_t y) {
  // Both addresses are checked before either is written.
  KZ3_TRY_READ(ax, vm_sysvar_offset(m, SysVar::TextCursorX));
  KZ3_TRY_READ(ay, vm_sysvar_offset(m, SysVar::TextCursorY));
  if (!vm_mem_fits(m, ax, 2) || !vm_mem_fits(m, ay, 2)) return Error::OutOfBounds;
  KZ3_TRY(vm_mem_write16(m, ax, x));
  return vm_mem_write16(m, ay, y);
}

Result<uint32_t> measure(const TextDrawCallbacks& cb, uint32_t cp) {
  if (cb.measure == nullptr) return Error::UnboundOperation;
  uint32_t w = 0;
  KZ3_TRY(cb.measure(cb.context, cp, &w));
  return w;
}

Error draw(const TextDrawCallbacks& cb, int32_t x, int32_t y, uint32_t surface, uint32_t cp) {
  if (cb.draw == nullptr) return Error::UnboundOperation;
  return cb.draw(cb.context, x, y, surface, cp);
}

// Works in pixels while the script cursor x counts 8-pixel cells. The exact pen is kept in st so
// that a following run can join on without a gap.
Error pixel_mode(TextDrawState& st, VmMemory& m, const uint8_t* text, size_t n,
                 uint32_t font_size, const TextDrawCallbacks& cb) {
  KZ3_TRY_READ(v, read_vars(m));
  int32_t pen_x = v.cursor_x * 8;
  // The saved pen is used only while the cursor still holds what the last run wrote. A pen of 13
  // is stored as cell 2; the next run then resumes at 13, not 16. If the script moved the cursor,
  // its cell wins.
  if (static_cast<int16_t>(v.cursor_x) == st.pixel_mode_cell_x &&
      static_cast<int16_t>(v.cursor_y) == st.pixel_mode_cell_y)
    pen_x = st.pixel_mode_x;
  int32_t pen_y = v.cursor_y;
  const int32_t left = v.start_x * 8;
  // Last pixel of the end cell, so end_x 79 gives 639. An end_x of 0 gives 0, which turns wrapping
  // off below.
  const int32_t right = v.end_x ? v.end_x * 8 + 7 : 0;
  const bool measured = st.proportional || scale_differs(st.scale) || font_size != 16;
  const int32_t line = scaled(st.scale, v.line_space);
  auto width = [&](uint32_t cp) -> Result<uint32_t> {
    if (!measured) {
      if (cp >= 0x20 && cp <= 0x7E) return uint32_t{kPixelWidths[cp - 0x20]};
      if (cp == 0x3000) return 12u;
      if (cp == 0xFF1A) return 9u;
    }
    return measure(cb, cp);
  };
  // Text that uses the built-in table is never wrapped here; only measured text is.
  const bool wrap = left < right && measured;
  for (size_t i = 0; i < n;) {
    const Char c = decode(st.code_page, text + i, n - i);
    i += c.length;
    if (wrap && c.cp == ' ') {
      KZ3_TRY_READ(w, width(' '));
      uint64_t sum = w;
      // Adds the following word to the space's width, to decide at the space whether that word
      // still fits.
      for (size_t j = i; j < n;) {
        const Char d = decode(st.code_page, text + j, n - j);
        if (d.cp == '\n' || d.cp == ' ') break;
        KZ3_TRY_READ(dw, width(d.cp));
        sum += dw;
        j += d.length;
      }
      // The space is dropped at a break. With right at 639, a pen at 600, a space of 5 and a word
      // of 40 reach 645, so the word starts the next line.
      if (pen_x > left && pen_x + static_cast<int64_t>(sum) > right) {
        pen_x = left;
        pen_y += line;
        continue;
      }
      KZ3_TRY(draw(cb, pen_x, pen_y, v.dst, c.cp));
      pen_x += static_cast<int32_t>(w);
      continue;
    }
    KZ3_TRY_READ(w, width(c.cp));
    // Splits a word wider than the line. The pen_x > left test lets one oversized character be
    // drawn at the line start instead of breaking again.
    if (wrap && pen_x > left && pen_x + static_cast<int64_t>(w) > right) {
      pen_x = left;
      pen_y += line;
    }
    KZ3_TRY(draw(cb, pen_x, pen_y, v.dst, c.cp));
    pen_x += static_cast<int32_t>(w);
  }
  const uint16_t cell_x = static_cast<uint16_t>((pen_x + 7) / 8);
  KZ3_TRY(write_cursor(m, cell_x, static_cast<uint16_t>(pen_y)));
  // Saved only after the cursor write succeeded, so the saved cells match what the script
  // variables hold.
  st.pixel_mode_x = static_cast<uint16_t>(pen_x);
  st.pixel_mode_cell_x = static_cast<int16_t>(cell_x);
  st.pixel_mode_cell_y = static_cast<int16_t>(pen_y);
  return Error::None;
}

// The pen lives in st across calls. Mode 2 shifts columns by 3 to work in pixels; other modes use
// the script's units directly.
Error proportional(TextDrawState& st, VmMemory& m, const uint8_t* text, size_t n, uint8_t mode,
                   const TextDrawCallbacks& cb) {
  KZ3_TRY_READ(v, read_vars(m));
  const int s = mode == 2 ? 3 : 0;
  const int32_t left = int32_t{v.start_x} << s;
  const int32_t right = (int32_t{v.end_x} + 1) << s;
  // The pen is reloaded when the script moved the cursor. Otherwise it keeps the bits that the
  // final shift drops: in mode 2 a pen of 13 is stored as column 1 but resumes at 13, not 8.
  if (!st.pen_valid || static_cast<int16_t>(v.cursor_x) != st.last_cursor_x ||
      static_cast<int16_t>(v.cursor_y) != st.last_cursor_y) {
    st.pixel_x = int32_t{v.cursor_x} << s;
    st.pen_y = v.cursor_y;
    st.pen_valid = 1;
  }
  const int32_t cell = scaled(st.scale, v.char_space);
  const int32_t line = scaled(st.scale, v.line_space);
  // A failed or zero measurement does not stop the text: wide characters fall back to the cell and
  // others to half of it, at least 1.
  auto advance = [&](const Char& c) -> int32_t {
    Result<uint32_t> w = measure(cb, c.cp);
    if (w.ok() && w.value != 0) return static_cast<int32_t>(w.value);
    if (c.wide) return cell;
    return cell / 2 > 0 ? cell / 2 : 1;
  };
  for (size_t i = 0; i < n;) {
    const uint8_t* at = text + i;
    const Char c = decode(st.code_page, at, n - i);
    i += c.length;
    const int32_t adv = advance(c);
    if (c.cp == 32 && st.pixel_x > left) {
      int64_t sum = adv;
      for (size_t j = i; j < n;) {
        const Char d = decode(st.code_page, text + j, n - j);
        if (d.cp == ' ') break;
        sum += advance(d);
        j += d.length;
      }
      // Reaching right exactly also breaks, and the space is swallowed.
      if (st.pixel_x + sum >= right) {
        st.pixel_x = left;
        st.pen_y = static_cast<uint16_t>(st.pen_y + line);
        continue;
      }
    } else if (st.pixel_x > left && st.pixel_x + adv >= right &&
               !closing_mark(st.code_page, at, n - (i - c.length))) {
      st.pixel_x = left;
      st.pen_y = static_cast<uint16_t>(st.pen_y + line);
    }
    KZ3_TRY(draw(cb, st.pixel_x, st.pen_y, v.dst, c.cp));
    st.pixel_x += adv;
  }
  int32_t x = (st.pixel_x > 0 ? st.pixel_x : 0) >> s;
  if (x > 65535) x = 65535;
  st.last_cursor_x = static_cast<int16_t>(x);
  st.last_cursor_y = static_cast<int16_t>(st.pen_y);
  return write_cursor(m, static_cast<uint16_t>(x), st.pen_y);
}

// Moves by whole columns and takes no widths from the measure callback. The line rules apply to
// page 0 only, and not in mode 1.
Error fixed(TextDrawState& st, VmMemory& m, const uint8_t* text, size_t n, uint8_t mode,
            const TextDrawCallbacks& cb) {
  KZ3_TRY_READ(v, read_vars(m));
  int32_t x = v.cursor_x;
  int32_t y = v.cursor_y;
  const int32_t cell = v.char_space;
  const int32_t line = v.line_space;
  const int32_t end = v.end_x;
  const bool rules = st.code_page == 0 && mode != 1;
  int32_t prev_end = x;
  bool pulled = false;
  bool any = false;
  for (size_t i = 0; i < n;) {
    const uint8_t* at = text + i;
    const size_t left = n - i;
    const Char c = decode(st.code_page, at, left);
    i += c.length;
    // Mode 2 counts 8-pixel columns: a char_space of 16 advances 2 for a wide character and 1 for
    // a narrow one. Other modes advance a full or half cell.
    const int32_t divisor = mode == 2 ? (c.wide ? 8 : 16) : (c.wide ? 1 : 2);
    const int32_t adv = cell / divisor;
    // Without exact_wrap the whole char_space must fit, whatever the advance. In mode 2 with
    // char_space 16 and end 79, the break comes once x passes 63; with exact_wrap a wide character
    // still fits at 77.
    bool brk = mode == 1 ? end + 1 < x + adv : end < x + (st.exact_wrap ? adv : cell);
    // An opening mark needs room for itself and one more of its size, or it would be stranded at
    // the line end.
    if (rules && opening_mark(0, at, left) && end - x < 2 * adv) brk = true;
    if (brk) {
      x = v.start_x;
      y += line;
    }
    // Undoes the break and hangs the mark after the previous character. The first character of a
    // run has no known previous line, and pulled stops a second mark in a row from hanging too.
    if (rules && any && !pulled && x == v.start_x && closing_mark(0, at, left)) {
      y -= line;
      x = prev_end;
      pulled = true;
    } else {
      pulled = false;
    }
    KZ3_TRY(draw(cb, mode == 2 ? x << 3 : x, y, v.dst, c.cp));
    x += adv;
    prev_end = x;
    any = true;
  }
  return write_cursor(m, static_cast<uint16_t>(x), static_cast<uint16_t>(y));
}

}  // namespace

// Null text counts as empty, yet the layouts still run and rewrite the cursor. Pixel mode is
// tested first, so it wins over the proportional layout in mode 2.
Error vm_draw_text(TextDrawState& st, VmMemory& m, const uint8_t* text, size_t length,
                   uint8_t mode, uint32_t font_size, const TextDrawCallbacks& cb) {
  mode &= 3;
  if (st.code_page > 3) return Error::InvalidStatementOperation;
  const size_t n = text ? vm_cstr_slice(text, length).size() : 0;
  if (mode == 3) {
    KZ3_TRY_READ(skip, vm_flag_test(m, kFlagTextSkip));
    // Skipped text is not drawn; its byte count is added to 32-bit variable 11 instead.
    if (skip) {
      const uint64_t at = vm_var32_offset(m, 11);
      KZ3_TRY_READ(count, vm_mem_read32(m, at));
      return vm_mem_write32(m, at, count + static_cast<uint32_t>(n));
    }
  }
  if (mode == 2 && st.pixel_mode) return pixel_mode(st, m, text, n, font_size, cb);
  if (st.proportional || scale_differs(st.scale)) return proportional(st, m, text, n, mode, cb);
  return fixed(st, m, text, n, mode, cb);
}

}  // namespace kz3
