// text/text_output.cpp: the text output handlers by driver family. The
// translated-text layout of vexa works in fixed buffers of 1,024 code
// points and allocates nothing; the other handlers move the script's text
// cursor in its system variables and draw through the driver's callbacks.
#include "text/text_output.h"

#include <cmath>
#include <cstring>

#include "core/codepage.h"
#include "text/text.h"

namespace kz3 {
namespace {

// Sizes the stack buffers for decoded text, shaped text and levels. decode_utf8 drops code points
// past it, and text_shape_line leaves characters past it in logical order.
constexpr size_t kMaxCodePoints = 1024;

// Reads system variables with a sticky error: after the first failure get returns 0 and keeps that
// error, so a handler can read a whole group and test error once. That test must come before the
// values are used, since a 0 may stand for a failed read.
struct Vars {
  VmMemory& m;
  Error error = Error::None;
  uint16_t get(SysVar v) {
    if (error != Error::None) return 0;
    auto r = vm_sysvar_read(m, v);
    if (!r.ok()) {
      error = r.error;
      return 0;
    }
    return r.value;
  }
};

// The sum is cut to 32 bits, so the counter wraps past 0xFFFFFFFF instead of failing.
Error add_counter(VmMemory& m, uint64_t var, uint64_t amount) {
  const uint64_t off = vm_var32_offset(m, var);
  auto v = vm_mem_read32(m, off);
  if (!v.ok()) return v.error;
  return vm_mem_write32(m, off, uint32_t(v.value + amount));
}

size_t length_to_nul(const uint8_t* text, size_t length) {
  const void* z = std::memchr(text, 0, length);
  return z ? size_t(static_cast<const uint8_t*>(z) - text) : length;
}

// Shared last step of the handlers that leave drawing to the VM's own text routine. The callback,
// state and vm must all be set, because state and vm are dereferenced here.
Error draw_vm(TextDriver& d, const uint8_t* text, size_t length, uint8_t mode) {
  if (!d.draw_vm_text || !d.state || !d.vm) return Error::Unimplemented;
  return d.draw_vm_text(*d.state, *d.vm, text, length, mode, d.font_size, d.glyphs);
}

// Decodes UTF-8 into at most kMaxCodePoints code points; false when the
// bytes are not valid UTF-8.
bool decode_utf8(const uint8_t* p, size_t n, uint32_t* out, size_t* count) {
  // k counts what is stored, while i walks the whole input. Bad bytes after the 1,024th code point
  // therefore still make the call fail.
  size_t k = 0;
  for (size_t i = 0; i < n;) {
    const uint8_t b = p[i];
    uint32_t cp;
    size_t len;
    if (b < 0x80) {
      cp = b, len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F, len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F, len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07, len = 4;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid, and this test keeps the loop below
    // from reading past n. With E3 81 as the last two bytes, n - i is 2 and len is 3.
    if (n - i < len) return false;
    for (size_t j = 1; j < len; ++j) {
      if ((p[i + j] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (p[i + j] & 0x3F);
    }
    // Rejects overlong forms, surrogates and values above the Unicode range. C0 80 decodes to 0,
    // which is below 0x80 and so fails, while E3 81 82 gives 0x3042 and passes.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    if (k < kMaxCodePoints) out[k++] = cp;
    i += len;
  }
  *count = k;
  return true;
}

// Covers the Arabic presentation forms as well as the base letters, because text_shape_line
// applies this test again to text it has already shaped.
bool is_rtl(uint32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFF);
}
bool is_space(uint32_t c) { return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x200B; }
// Characters after which a line may break without a space. The measuring loop in text_hook_output
// combines this with no_line_start on the character that follows.
bool is_cjk(uint32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF65 && c <= 0xFF9F) || (c >= 0x20000 && c <= 0x2FA1F) ||
         (c >= 0x31F0 && c <= 0x31FF);
}
bool no_line_start(uint32_t c) {
  static constexpr uint32_t kList[] = {
      '!', ')', ',', '.', ':', ';', '?', ']', '}', 0x060C, 0x061B, 0x061F, 0x3001, 0x3002,
      0x3009, 0x300B, 0x300D, 0x300F, 0x3011, 0x3015, 0x301C, 0x30FB, 0x30FC, 0xFF01, 0xFF09,
      0xFF0C, 0xFF0E, 0xFF1A, 0xFF1B, 0xFF1F, 0xFF5D, 0xFF5E};
  for (uint32_t k : kList)
    if (c == k) return true;
  return false;
}
// Marks are transparent to joining, and in reordering they take the level of the character before
// them.
bool is_mark(uint32_t c) {
  return (c >= 0x0610 && c <= 0x061A) || (c >= 0x064B && c <= 0x065F) || c == 0x0670 ||
         (c >= 0x06D6 && c <= 0x06ED);
}
bool is_ltr_strong(uint32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0x058F);
}

const ArabicForms* forms_of(uint32_t c) {
  for (const ArabicForms& f : kArabicForms)
    if (f.letter == c) return &f;
  return nullptr;
}

}  // namespace

// Zero stays zero, and a scale that is not finite or lies within 0.001 of 1 changes nothing.
// Otherwise the scale is held to 0.5 to 2 and the result to 1 to 65535, so a non-zero spacing
// cannot vanish: 17 at 1.5 gives 26, 1 at 0.3 gives 1, and 40000 at 3 gives 65535.
uint16_t text_scaled_spacing(uint16_t v, float s) {
  if (v == 0 || !std::isfinite(s) || std::fabs(s - 1.0f) < 0.001f) return v;
  const float k = s < 0.5f ? 0.5f : s > 2.0f ? 2.0f : s;
  const double r = std::round(double(v) * double(k));
  return uint16_t(r < 1 ? 1 : r > 65535 ? 65535 : r);
}

// The types as text_shape_line uses them: 3 is skipped when looking for a neighbour, 2 joins on
// both sides, 1 joins only to the letter before it, and 0 does not join.
uint8_t text_arabic_joining_type(uint32_t c) {
  if (is_mark(c) || c == 0x200D) return 3;
  if (const ArabicForms* f = forms_of(c)) return f->joining;
  return 0;
}

// Works in two passes: first it picks the contextual form of each letter in logical order, then it
// reorders out in place into visual order. out must not overlap line, because the search for the
// previous neighbour reads the original letters again. The returned count can be smaller than the
// line, since a ligature replaces two letters, and it does not exceed capacity.
ShapedLine text_shape_line(std::span<const uint32_t> line, uint32_t* out, size_t capacity) {
  const size_t n = line.size();
  size_t k = 0;
  auto emit = [&](uint32_t c) {
    if (k < capacity) out[k++] = c;
  };
  for (size_t i = 0; i < n; ++i) {
    const uint32_t c = line[i];
    bool prev_joins = false;
    for (size_t j = i; j-- > 0;) {
      const uint8_t t = text_arabic_joining_type(line[j]);
      if (t == 3) continue;
      // Only a letter of type 2 connects forward. Type 1 accepts a join from before it but passes
      // none on, so the letter after it starts afresh.
      prev_joins = t == 2;
      break;
    }
    bool next_joins = false;
    size_t next = n;
    for (size_t j = i + 1; j < n; ++j) {
      const uint8_t t = text_arabic_joining_type(line[j]);
      if (t == 3) continue;
      next_joins = t == 1 || t == 2;
      next = j;
      break;
    }
    // Lam followed by one of four alefs becomes a single ligature. The listed code is the isolated
    // form and the next code is the final form, so 0x0644 0x0627 gives 0xFEFB alone and 0xFEFC
    // after a joining letter. Setting i to the alef keeps it from being emitted a second time.
    if (c == 0x0644 && next < n) {
      const uint32_t alef = line[next];
      uint32_t lig = alef == 0x0622 ? 0xFEF5 : alef == 0x0623 ? 0xFEF7
                   : alef == 0x0625 ? 0xFEF9 : alef == 0x0627 ? 0xFEFB : 0;
      if (lig) {
        emit(lig + (prev_joins ? 1 : 0));
        i = next;
        continue;
      }
    }
    const ArabicForms* f = forms_of(c);
    if (!f) {
      emit(c);
      continue;
    }
    uint32_t form = f->isolated;
    if (f->joining == 1) {
      if (prev_joins && f->final_form) form = f->final_form;
    } else if (f->joining == 2) {
      uint32_t want = prev_joins && next_joins ? f->medial
                      : next_joins             ? f->initial
                      : prev_joins             ? f->final_form
                                               : f->isolated;
      // A zero in the table means that the letter lacks that form, and the isolated form stands in
      // for it.
      form = want ? want : f->isolated;
    }
    emit(form);
  }
  // Reordering: levels, then runs reversed from the highest level down.
  bool rtl = false;
  // The first strong character sets the paragraph direction. Digits such as 1 and punctuation are
  // passed over, so a line that opens with a number and goes on in Arabic counts as right to left.
  for (size_t i = 0; i < k; ++i) {
    if (is_rtl(out[i])) {
      rtl = true;
      break;
    }
    if (is_ltr_strong(out[i])) break;
  }
  uint8_t levels[kMaxCodePoints];
  const size_t m = k < kMaxCodePoints ? k : kMaxCodePoints;
  uint8_t top = 0;
  // Right-to-left characters get level 1. Latin letters and digits get 2 inside a right-to-left
  // paragraph, so that they are reversed twice and read forwards again. Other characters follow
  // the paragraph.
  for (size_t i = 0; i < m; ++i) {
    const uint32_t c = out[i];
    uint8_t level;
    if (is_mark(c) && i > 0)
      level = levels[i - 1];
    else if (is_rtl(c))
      level = 1;
    else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
             (c >= 0xC0 && c <= 0x058F))
      level = rtl ? 2 : 0;
    else
      level = rtl ? 1 : 0;
    levels[i] = level;
    if (level > top) top = level;
  }
  // With R1, R2 as Arabic letters, the line R1 R2 space 1 2 has levels 1 1 1 2 2. The pass for
  // level 2 gives R1 R2 space 2 1, and the pass for level 1 then reverses the whole line to 1 2
  // space R2 R1. Going upwards from 1 would pick the runs in the wrong order for nested text.
  for (uint8_t l = top; l >= 1; --l) {
    for (size_t i = 0; i < m;) {
      if (levels[i] < l) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < m && levels[j] >= l) ++j;
      for (size_t a = i, b = j - 1; a < b; ++a, --b) {
        std::swap(out[a], out[b]);
        std::swap(levels[a], levels[b]);
      }
      i = j;
    }
  }
  return {k, rtl};
}

// Lays out translated text in one of two ways: a fixed grid when nothing needs measuring, or else
// line by line with measured widths, breaking and shaping. The cursor variables are written only
// once the drawing has succeeded, so a failed glyph leaves the script's cursor where it was,
// though earlier glyphs are already drawn.
Error text_hook_output(TextDriver& d, const uint8_t* text, size_t length) {
  if (d.text_option & 1) return Error::UnexpectedTranslatedText;
  if (!d.vm || !d.state || !d.glyphs.draw) return Error::Unimplemented;
  uint32_t cps[kMaxCodePoints];
  size_t n = 0;
  if (!decode_utf8(text, length, cps, &n)) return Error::InvalidUtf8;
  VmMemory& m = *d.vm;
  Vars v{m};
  const uint32_t surface = v.get(SysVar::DstSurface);
  // The horizontal variables count columns of 8 pixels, while the vertical ones are in pixels.
  // This is why x is multiplied by 8 on its way to the glyph callback and y is not.
  const int64_t start_x = v.get(SysVar::TextStartX);
  const int64_t end_x = v.get(SysVar::TextEndX);
  const float scale = d.state->scale;
  const int64_t cs = text_scaled_spacing(v.get(SysVar::CharSpace), scale);
  const int64_t ls = text_scaled_spacing(v.get(SysVar::LineSpace), scale);
  int64_t cx = v.get(SysVar::TextCursorX);
  int64_t y = v.get(SysVar::TextCursorY);
  if (v.error != Error::None) return v.error;
  bool rtl_text = false, spaces = false;
  for (size_t i = 0; i < n; ++i) {
    rtl_text = rtl_text || is_rtl(cps[i]);
    spaces = spaces || is_space(cps[i]);
  }
  // A scale that is not finite counts as 1 here, in line with text_scaled_spacing, which then
  // returns the spacing unscaled.
  const bool unit_scale = !std::isfinite(scale) || scale == 1.0f;
  if (!d.measured_advance && !rtl_text && !spaces && unit_scale) {
    int64_t x = cx;
    for (size_t i = 0; i < n; ++i) {
      // Spacing turned into columns: with CharSpace 16 an ASCII character advances 1 column and
      // others 2, that is 8 and 16 pixels.
      const int64_t a = cps[i] < 0x80 ? cs >> 4 : cs >> 3;
      // advance_wrap compares the character's own advance with the end column; without it the
      // unshifted spacing is used, which wraps much earlier. With spacing 16 and end 80, a
      // two-column character wraps once x is above 78 in the first case and above 64 in the
      // second.
      if (x + (d.advance_wrap ? a : cs) > end_x) {
        y += ls;
        x = start_x;
      }
      if (Error e = d.glyphs.draw(d.glyphs.context, int32_t(x * 8), int32_t(y), surface, cps[i]);
          e != Error::None)
        return e;
      x += a;
    }
    if (Error e = vm_sysvar_write(m, SysVar::TextCursorX, uint16_t(x)); e != Error::None) return e;
    return vm_sysvar_write(m, SysVar::TextCursorY, uint16_t(y));
  }
  if (!d.glyphs.measure) return Error::Unimplemented;
  auto measure = [&](uint32_t c, int64_t* w) {
    uint32_t out = 0;
    const Error e = d.glyphs.measure(d.glyphs.context, c, &out);
    *w = out;
    return e;
  };
  // From here on x is in pixels, and right is the last pixel of the end column, inclusive. Start 2
  // and end 77 give left 16, right 623 and width 608. The width of 640 applies when the end column
  // lies before the start column.
  const int64_t left = start_x * 8;
  const int64_t right = end_x * 8 + 7;
  const int64_t width = right > left ? right - left + 1 : 640;
  int64_t x = cx * 8;
  size_t p = 0;
  uint32_t shaped[kMaxCodePoints];
  // Each round takes one line from p: it measures until the line is full or a line feed comes,
  // picks the break, shapes if needed, then draws. next is past p after each round, which is what
  // ends the loop.
  while (p < n) {
    if (cps[p] == '\n') {
      y += ls;
      x = left;
      ++p;
      continue;
    }
    // Text that continues in the middle of a line gets only what is left of it: at x 320 with
    // right 623 that is 304 pixels.
    const int64_t avail = x <= left || x > right ? width : right - x + 1;
    int64_t sum = 0;
    size_t i = p;
    bool overflow = false;
    size_t space_end = SIZE_MAX, space_next = 0, cjk_end = SIZE_MAX;
    for (; i < n; ++i) {
      const uint32_t c = cps[i];
      if (c == '\n') break;
      int64_t w = 0;
      if (Error e = measure(c, &w); e != Error::None) return e;
      // The first character of a line is accepted even if it is wider than the room, as otherwise
      // a narrow area would keep the loop on the same character forever.
      if (i > p && sum + w > avail) {
        overflow = true;
        break;
      }
      sum += w;
      if (is_space(c)) {
        space_end = i;
        space_next = i + 1;
      }
      // The break falls after this character, unless the next one may not begin a line. In that
      // case the earlier break stays, and the character moves down together with its punctuation.
      if (is_cjk(c) && (i + 1 == n || !no_line_start(cps[i + 1]))) cjk_end = i + 1;
    }
    size_t end = i, next = i;
    if (overflow) {
      // A space wins over a CJK break even if the latter comes later in the line. The space itself
      // is neither drawn nor carried over. With neither kind of break, the line is cut in front of
      // the character that did not fit.
      if (space_end != SIZE_MAX) {
        end = space_end;
        next = space_next;
      } else if (cjk_end != SIZE_MAX) {
        end = next = cjk_end;
      }
    }
    // The line feed is consumed together with the line it ends. Left for the next round, it would
    // move y down a second time.
    const bool lf_after = !overflow && next < n && cps[next] == '\n';
    if (lf_after) ++next;  // the line feed ends this line
    std::span<const uint32_t> line(cps + p, end - p);
    bool line_rtl = false;
    for (uint32_t c : line) line_rtl = line_rtl || is_rtl(c);
    bool paragraph_rtl = false;
    if (line_rtl) {
      const ShapedLine sl = text_shape_line(line, shaped, kMaxCodePoints);
      line = std::span<const uint32_t>(shaped, sl.count);
      paragraph_rtl = sl.rtl;
    }
    // Widths are summed again because shaping swaps letters for other forms and ligatures, so the
    // sum used for breaking may no longer match what is drawn.
    int64_t total = 0;
    for (uint32_t c : line) {
      int64_t w = 0;
      if (Error e = measure(c, &w); e != Error::None) return e;
      total += w;
    }
    // A right-to-left paragraph is set against the right edge, but only from the start of a line,
    // so that it does not cover text already there. With left 16, width 608 and total 200, x
    // becomes 424.
    if (paragraph_rtl && x == left && width > total) x = left + (width - total);
    for (uint32_t c : line) {
      int64_t w = 0;
      if (Error e = measure(c, &w); e != Error::None) return e;
      if (Error e = d.glyphs.draw(d.glyphs.context, int32_t(x), int32_t(y), surface, c);
          e != Error::None)
        return e;
      x += w;
    }
    // The last line has neither cause, so the cursor stays right behind its text and the next call
    // continues there.
    if (overflow || lf_after) {
      y += ls;
      x = left;
    }
    p = next;
  }
  // Back to whole columns, rounded down: pixel 427 is stored as column 53. The clamp keeps the
  // value within the 16-bit variable.
  const int64_t col = (x < 0 ? 0 : x) / 8;
  if (Error e = vm_sysvar_write(m, SysVar::TextCursorX, uint16_t(col > 65535 ? 65535 : col));
      e != Error::None)
    return e;
  return vm_sysvar_write(m, SysVar::TextCursorY, uint16_t(y));
}

// The driver stores the addresses of state, fonts and vm, so these must outlive it. surfaces is
// not filled in here, and text_hook_draw_glyph_table fails without its get callback.
TextDriver text_driver_with_fonts(TextDrawState& state, FontState& fonts, VmMemory& vm) {
  TextDriver d;
  d.state = &state;
  d.draw_vm_text = vm_draw_text;
  d.font_size = fonts.current_size;
  d.glyphs = {&fonts, font_draw_glyph_hook, font_measure_hook};
  d.vm = &vm;
  return d;
}

Error text_hook_draw_mode1(TextDriver& d, const uint8_t* text, size_t length) {
  return draw_vm(d, text, length, 1);
}

Error text_hook_draw_mode2(TextDriver& d, const uint8_t* text, size_t length) {
  d.word_wrap = d.text_option & 1;
  return draw_vm(d, text, length, 2);
}

Error text_hook_draw_mode3(TextDriver& d, const uint8_t* text, size_t length) {
  return draw_vm(d, text, length, 3);
}

// Draws the text up to its first zero byte. When menu condition 12 holds, nothing is drawn and the
// byte count is added to 32-bit variable 18 instead.
Error text_hook_draw_buffer(TextDriver& d, const uint8_t* text, size_t length) {
  if (!d.vm) return Error::Unimplemented;
  const size_t n = length_to_nul(text, length);
  auto suppressed = menu_check_condition(*d.vm, 12);
  if (!suppressed.ok()) return suppressed.error;
  if (suppressed.value) return add_counter(*d.vm, 18, n);
  return draw_vm(d, text, length, 0);
}

namespace {

// Second bytes that, after a first byte of 0x81, may hang at the end of the previous line instead
// of starting a new one.
bool closing_byte(uint8_t b) {
  static constexpr uint8_t k[] = {0x41, 0x42, 0x45, 0x48, 0x49, 0x66, 0x68, 0x6A,
                                  0x6C, 0x6E, 0x70, 0x72, 0x74, 0x76, 0x78, 0x7A};
  for (uint8_t c : k)
    if (b == c) return true;
  return false;
}
// Second bytes that, after a first byte of 0x81, are moved to the next line instead of being left
// at the end of this one.
bool opening_byte(uint8_t b) {
  static constexpr uint8_t k[] = {0x69, 0x6B, 0x6D, 0x6F, 0x71, 0x73, 0x75, 0x77, 0x79};
  for (uint8_t c : k)
    if (b == c) return true;
  return false;
}

}  // namespace

// Draws byte-coded text on a fixed grid, with x handed to the glyph callback as it stands, not
// multiplied by 8 as in text_hook_output. Condition 12 diverts the text to the counter just as in
// text_hook_draw_buffer.
Error text_hook_draw_ivra(TextDriver& d, const uint8_t* text, size_t length, bool is_txt,
                          bool line_rule) {
  if (!d.vm || !d.state || !d.glyphs.draw) return Error::Unimplemented;
  VmMemory& m = *d.vm;
  const size_t n = length_to_nul(text, length);
  auto suppressed = menu_check_condition(m, 12);
  if (!suppressed.ok()) return suppressed.error;
  if (suppressed.value) return add_counter(m, 18, n);
  Vars v{m};
  const uint32_t surface = v.get(SysVar::DstSurface);
  const int64_t sx = v.get(SysVar::TextStartX), sy = v.get(SysVar::TextStartY);
  const int64_t ex = v.get(SysVar::TextEndX), ey = v.get(SysVar::TextEndY);
  const int64_t cs = text_scaled_spacing(v.get(SysVar::CharSpace), d.state->scale);
  const int64_t ls = text_scaled_spacing(v.get(SysVar::LineSpace), d.state->scale);
  int64_t x = v.get(SysVar::TextCursorX), y = v.get(SysVar::TextCursorY);
  const uint16_t flags = v.get(SysVar::Flags);
  if (v.error != Error::None) return v.error;
  const int64_t a = is_txt ? cs : cs / 2;
  const int64_t last = ex - cs;
  const CodePage page = CodePage(d.state->code_page & 3);
  const bool rules = is_txt && line_rule && (flags & 0x200) && page == CodePage::ShiftJis;
  for (size_t i = 0; i < n;) {
    const size_t left_bytes = n - i;
    const DecodedChar ch = codepage_decode_char(page, text + i, left_bytes);
    // At least one byte is taken even if the decoder reports a length of 0, and no more than
    // remain, so the loop ends and stays inside the text.
    const size_t len = ch.length ? (ch.length < left_bytes ? ch.length : left_bytes) : 1;
    const uint8_t b0 = text[i], b1 = left_bytes >= 2 ? text[i + 1] : 0;
    if (rules) {
      // With start 0, end 640, spacing 16 and line height 20, a closing character due at (0, 40)
      // is drawn at (640, 20). The advance then exceeds the end and returns the cursor to (0, 40).
      // hang lets one character through: a second closing one in a row stays at the line start.
      // The flag lives in the driver, so it carries over between calls.
      if (x == sx && y != sy && !d.hang && b0 == 0x81 && closing_byte(b1)) {
        y -= ls;
        x = ex;
        d.hang = 1;
      } else if (x == last && !d.hang && left_bytes >= 2 && b0 == 0x81 && opening_byte(b1)) {
        y += ls;
        x = sx;
        d.hang = 1;
      } else {
        d.hang = 0;
      }
      // Tested after the hanging rules, since these change y: a row that would cross the bottom
      // edge starts again at the top of the area.
      if (y + ls > ey) {
        x = sx;
        y = sy;
      }
    }
    // The glyph code is the raw bytes with the first one high, not Unicode: 82 A0 becomes 0x82A0.
    const uint32_t code = len >= 2 ? uint32_t(b0) << 8 | b1 : b0;
    if (Error e = d.glyphs.draw(d.glyphs.context, int32_t(x), int32_t(y), surface, code);
        e != Error::None)
      return e;
    x += a;
    if (x + a > ex) {
      x = sx;
      y += ls;
      // Text without is_txt returns to the top here, after the advance. With is_txt set, that test
      // comes before drawing and only when rules is on.
      if (!is_txt && y + ls > ey) {
        x = sx;
        y = sy;
      }
    }
    i += len;
  }
  if (Error e = vm_sysvar_write(m, SysVar::TextCursorX, uint16_t(x)); e != Error::None) return e;
  return vm_sysvar_write(m, SysVar::TextCursorY, uint16_t(y));
}

// Picks the handler by driver family. Translated text is accepted for Vexa alone and is refused
// before anything is drawn.
Error text_output_route(DriverKind kind, TextDriver& d, const TextRequest& r) {
  const auto* text = reinterpret_cast<const uint8_t*>(r.text.data());
  const size_t n = r.text.size();
  if (r.translated && kind != DriverKind::Vexa) return Error::UnexpectedTranslatedText;
  switch (kind) {
    case DriverKind::Vexa:
      return r.translated ? text_hook_output(d, text, n) : text_hook_draw_mode2(d, text, n);
    case DriverKind::Selvarinth:
      return text_hook_draw_mode3(d, text, n);
    case DriverKind::Nelvista:
      return text_hook_draw_vm_string(d, text, n);
    case DriverKind::Brenn:
      return text_hook_draw_buffer(d, text, n);
    case DriverKind::Tavernoki:
      return text_hook_draw_mode1(d, text, n);
    case DriverKind::Ivra:
      return text_hook_draw_ivra(d, text, n, r.text_kind == 1, r.prefixed != 0);
    case DriverKind::SelvarinthRkt:
    case DriverKind::Morivanta2Sp:
    case DriverKind::SudrevikSp: {
      // These drivers draw first, and only a successful draw to surface 9 with surface9_rule set
      // raises message_flag and sends the request.
      if (Error e = text_hook_draw_mode3(d, text, n); e != Error::None) return e;
      if (!d.surface9_rule || !d.vm) return Error::None;
      auto s = vm_sysvar_read(*d.vm, SysVar::DstSurface);
      if (!s.ok()) return s.error;
      if (s.value != 9) return Error::None;
      if (d.message_flag) *d.message_flag = 1;
      return d.request ? d.request(d.request_ctx, 0, 0) : Error::None;
    }
    case DriverKind::Selvarinth2:
    case DriverKind::Morivanta:
    case DriverKind::Ostrel:
    case DriverKind::Pallowen:
    case DriverKind::Vorimel:
    case DriverKind::Tesparole:
    case DriverKind::Sirenhal:
      return Error::UnexpectedGameTextOverride;
  }
  return Error::UnexpectedGameTextOverride;
}

// ---- nelvista's glyph tables ----------------------------------------------------

Error text_hook_draw_vm_string(TextDriver& d, const uint8_t* text, size_t length) {
  if (!d.vm) return Error::Unimplemented;
  VmMemory& m = *d.vm;
  if (!m.layout) return Error::OutOfBounds;
  // The var4 area: the layout's flag area, read as bytes.
  const uint64_t var4 = m.layout->flag_area_offset;
  auto font = vm_mem_read8(m, var4 + 2002);
  if (!font.ok()) return font.error;
  if (font.value >= 4) return draw_vm(d, text, length, 0);
  // Adding 8192 turns the stored value into an offset from the start of the VM image, the base
  // that the glyph drawing indexes from.
  auto var32 = [&](uint64_t i, uint64_t* out) -> Error {
    auto r = vm_mem_read32(m, vm_var32_offset(m, i));
    if (!r.ok()) return r.error;
    *out = uint64_t(r.value) + 8192;
    return Error::None;
  };
  GlyphSet set;
  Error e = Error::None;
  auto surface = vm_sysvar_read(m, SysVar::DstSurface);
  if (!surface.ok()) return surface.error;
  // Fonts 1 to 3 share the code table in variable 3 and have three variables each: font 1 uses 4,
  // 5 and 6 for colour, alpha and index, font 2 uses 7, 8 and 9.
  if (font.value >= 1) {
    const uint64_t k = font.value;
    set.cell_width = set.cell_height = k == 2 ? 49 : 47;
    set.surface = surface.value;
    set.mode = 0;
    set.has_colour_table = 1;
    if ((e = var32(3, &set.code_table)) != Error::None ||
        (e = var32(3 * k + 2, &set.alpha_plane)) != Error::None ||
        (e = var32(3 * k + 3, &set.index_plane)) != Error::None ||
        (e = var32(3 * k + 1, &set.colour_table)) != Error::None)
      return e;
  } else {
    set.cell_width = set.cell_height = 28;
    if ((e = var32(0, &set.code_table)) != Error::None ||
        (e = var32(1, &set.alpha_plane)) != Error::None ||
        (e = var32(2, &set.index_plane)) != Error::None)
      return e;
    auto b17 = vm_mem_read8(m, var4 + 2017);
    auto b18 = vm_mem_read8(m, var4 + 2018);
    if (!b17.ok()) return b17.error;
    if (!b18.ok()) return b18.error;
    // A zero in byte 2017 sends font 0 to surface 7 in mode 2. Byte 2018 is tested last and
    // overrides the mode only, not the surface.
    set.surface = b17.value ? surface.value : 7;
    set.mode = b17.value ? 0 : 2;
    if (b18.value) set.mode = 1;
  }
  return text_hook_draw_glyph_table(d, text, length, set);
}

// Draws two-byte characters by finding each code in a table and blending the cell of the same
// index from two planes into a 24-bit surface. Glyphs are not clipped: a pixel to be written
// outside the surface ends the call with an error, and the cursor variables are then left
// unwritten.
Error text_hook_draw_glyph_table(TextDriver& d, const uint8_t* text, size_t length,
                                 const GlyphSet& set) {
  if (!d.vm || !d.surfaces.get) return Error::Unimplemented;
  VmMemory& m = *d.vm;
  Vars v{m};
  const int64_t sx = v.get(SysVar::TextStartX), ex = v.get(SysVar::TextEndX);
  const int64_t cs = v.get(SysVar::CharSpace), ls = v.get(SysVar::LineSpace);
  int64_t x = v.get(SysVar::TextCursorX), y = v.get(SysVar::TextCursorY);
  if (v.error != Error::None) return v.error;
  TextPixelAccess px;
  if (Error e = d.surfaces.get(d.surfaces.ctx, set.surface, &px); e != Error::None) return e;
  bool locked = false;
  if (d.surfaces.must_lock && d.surfaces.must_lock(d.surfaces.ctx, px)) {
    if (d.surfaces.lock)
      if (Error e = d.surfaces.lock(d.surfaces.ctx, px); e != Error::None) return e;
    locked = true;
  }
  // Unlocks the surface on the many early returns below. It is armed only if the lock step was
  // passed.
  struct Unlock {
    TextDriver& d;
    TextPixelAccess& px;
    bool on;
    ~Unlock() {
      if (on && d.surfaces.unlock) d.surfaces.unlock(d.surfaces.ctx, px);
    }
  } unlock{d, px, locked};
  if (px.bpp != 3 || px.pitch < 0 || px.pitch >= (int64_t(1) << 31) || set.cell_width < 0 ||
      set.cell_height < 0)
    return Error::InvalidBitmapFormat;
  const uint8_t* mem = m.image;
  // Subtracting from the size instead of adding to the offset keeps a huge offset taken from
  // script variables from wrapping round and passing.
  auto mem_fits = [&](uint64_t off, uint64_t len) { return off <= m.size && len <= m.size - off; };
  if (!mem_fits(set.code_table, 2)) return Error::EndOfBuffer;
  // The table starts with a little-endian 16-bit count, followed by that many two-byte codes.
  const uint16_t codes = uint16_t(mem[set.code_table] | mem[set.code_table + 1] << 8);
  if (!mem_fits(set.code_table + 2, uint64_t(codes) * 2)) return Error::EndOfBuffer;
  const uint64_t cell = uint64_t(set.cell_width) * uint64_t(set.cell_height);
  const size_t n = length_to_nul(text, length);
  for (size_t i = 0; i < n; i += 2) {
    if (i + 1 >= n) return Error::TruncatedBitmapText;
    const uint8_t b0 = text[i], b1 = text[i + 1];
    const uint16_t code = uint16_t(b0 << 8 | b1);
    int64_t index = -1;
    for (uint64_t k = 0; k < codes; ++k) {
      const uint64_t o = set.code_table + 2 + 2 * k;
      // Codes are stored as their two bytes in text order.
      if (mem[o] == b0 && mem[o + 1] == b1) {
        index = int64_t(k);
        break;
      }
    }
    if (index < 0) {
      // A character missing from the table is reported through request and skipped; the cursor
      // does not move for it.
      if (d.request)
        if (Error e = d.request(d.request_ctx, 0, code); e != Error::None) return e;
      continue;
    }
    if (b0 == 0x81) {
      if (x + cs > ex && opening_byte(b1)) {
        y += ls;
        x = sx;
      }
      if (x == sx && !d.hang && closing_byte(b1)) {
        y -= ls;
        x = ex;
        d.hang = 1;
      } else {
        d.hang = 0;
      }
    } else {
      d.hang = 0;
    }
    // The planes hold one byte per pixel, cell after cell: at 28 by 28 a cell is 784 bytes, so
    // index 3 starts at 2352.
    const uint64_t a_off = set.alpha_plane + uint64_t(index) * cell;
    const uint64_t v_off = set.index_plane + uint64_t(index) * cell;
    if (!mem_fits(a_off, cell) || !mem_fits(v_off, cell)) return Error::BitmapStorageBounds;
    if (set.has_colour_table && set.mode == 0 && !mem_fits(set.colour_table, 3))
      return Error::BitmapStorageBounds;
    for (int32_t r = 0; r < set.cell_height; ++r)
      for (int32_t c = 0; c < set.cell_width; ++c) {
        const uint8_t al = mem[a_off + uint64_t(r) * set.cell_width + c];
        const uint8_t vv = mem[v_off + uint64_t(r) * set.cell_width + c];
        const int64_t X = x + c, Y = y + r;
        auto pixel = [&](int64_t yy) -> uint8_t* {
          if (X < 0 || yy < 0 || X >= px.width || yy >= px.height) return nullptr;
          return px.pixels + yy * px.pitch + X * 3;
        };
        // Mode 2 stores the planes instead of blending them: index values go to the glyph's place
        // and alpha values 256 rows below, each as grey. Zero values leave the surface as it was.
        if (set.mode == 2) {
          if (vv > 0) {
            uint8_t* p = pixel(Y);
            if (!p) return Error::BitmapStorageBounds;
            p[0] = p[1] = p[2] = vv;
          }
          if (al > 0) {
            uint8_t* p = pixel(Y + 256);
            if (!p) return Error::BitmapStorageBounds;
            p[0] = p[1] = p[2] = al;
          }
          continue;
        }
        if (al == 0) continue;
        uint8_t* p = pixel(Y);
        if (!p) return Error::BitmapStorageBounds;
        if (set.mode == 0 && set.has_colour_table) {
          // Alpha 1 to 15 maps to weights 8 to 232, and higher values count as 15. The two factors
          // add up to 257, and 255 * 257 >> 8 is still 255, so the byte cannot overflow. The
          // colour's three bytes are applied in reverse order.
          const uint32_t w = uint32_t((al < 15 ? al : 15) * 16 - 8) & 0xFF;
          const uint8_t* col = mem + set.colour_table;
          const uint8_t src[3] = {col[2], col[1], col[0]};
          for (int k = 0; k < 3; ++k) p[k] = uint8_t((src[k] * (w | 1) + p[k] * (256 - w)) >> 8);
        } else if (al > 15) {
          p[0] = vv;
          p[1] = p[2] = set.mode == 0 ? vv : 0;
        } else {
          const uint32_t w = uint32_t(al * 16 - 8) & 0xFF;
          for (int k = 0; k < 3; ++k) p[k] = uint8_t(((w + 1) * vv + p[k] * (256 - w)) >> 8);
          // Mode 1 keeps only the first byte of the pixel, as in the opaque branch above.
          if (set.mode == 1) p[1] = p[2] = 0;
        }
      }
    x += cs;
    if (x + cs > ex) {
      x = sx;
      y += ls;
    }
  }
  if (Error e = vm_sysvar_write(m, SysVar::TextCursorX, uint16_t(x)); e != Error::None) return e;
  if (Error e = vm_sysvar_write(m, SysVar::TextCursorY, uint16_t(y)); e != Error::None) return e;
  // The guard is disarmed and the surface unlocked by hand, so that request below runs with the
  // surface already released and no second unlock follows.
  unlock.on = false;
  if (locked && d.surfaces.unlock) d.surfaces.unlock(d.surfaces.ctx, px);
  return d.request ? d.request(d.request_ctx, 11, set.surface) : Error::None;
}

}  // namespace kz3
