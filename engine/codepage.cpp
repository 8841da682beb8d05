// codepage.cpp: character decoding of the four code pages, Shift-JIS to
// UTF-8 and UTF-8 to Shift-JIS. Every lookup goes to the constant tables of
// codepage_tables.cpp; nothing here allocates except the converted texts.
#include "codepage.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "qolib/buffer.h"

namespace kz3 {
namespace {

// The converter stores UTF-8 bytes four at a time in memory order.
static_assert(std::endian::native == std::endian::little);

constexpr uint16_t kQuestion = '?';

inline DecodedChar one(uint16_t cp) { return {1, cp}; }

// Page 0 for a byte at or above 0x80; t is the next byte (0 at the end).
inline DecodedChar decode_932(uint8_t b, uint8_t t) {
  if (b >= 0xA0 && b <= 0xDF) return one(static_cast<uint16_t>(0xFF60 + (b - 0xA0)));
  if (t < 0x40 || t == 0x7F || t >= 0xFD) return one(kQuestion);
  return {2, codepage_table_932[(b - 0x80) * 192 + (t - 0x40)]};
}

// Pages 1 and 2: a pair the page does not define decodes its lead alone.
inline DecodedChar decode_dbcs(const uint16_t* table, int trail_lo, int width,
                               uint8_t b, uint8_t t) {
  if (t < trail_lo || t == 0xFF || b == 0x80 || b == 0xFF) return one(kQuestion);
  const uint16_t cp = table[(b - 0x81) * width + (t - trail_lo)];
  if (cp == 0) return one(kQuestion);
  return {2, cp};
}

inline uint8_t* put_utf8(uint8_t* d, uint32_t cp) {
  if (cp < 0x80) {
    *d++ = static_cast<uint8_t>(cp);
  } else if (cp < 0x800) {
    *d++ = static_cast<uint8_t>(0xC0 | (cp >> 6));
    *d++ = static_cast<uint8_t>(0x80 | (cp & 0x3F));
  } else {
    *d++ = static_cast<uint8_t>(0xE0 | (cp >> 12));
    *d++ = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    *d++ = static_cast<uint8_t>(0x80 | (cp & 0x3F));
  }
  return d;
}

// One character of UTF-8 input as the Shift-JIS side reads it. Continuation
// bytes are not checked: only their low six bits count.
enum class Utf8Step : uint8_t { Ascii, CodePoint, Unmapped, Truncated };

struct Utf8Char {
  Utf8Step step;
  uint32_t value;  // the byte for Ascii, the code point for CodePoint
  size_t length;
};

inline Utf8Char read_utf8(const uint8_t* s, size_t i, size_t end) {
  const uint8_t b = s[i];
  if (b < 0x80) return {Utf8Step::Ascii, b, 1};
  if (b <= 0xDF) {
    if (end - i < 2) return {Utf8Step::Truncated, 0, 0};
    return {Utf8Step::CodePoint, (b & 0x1Fu) << 6 | (s[i + 1] & 0x3Fu), 2};
  }
  if (b <= 0xEF) {
    if (end - i < 3) return {Utf8Step::Truncated, 0, 0};
    return {Utf8Step::CodePoint,
            (b & 0x0Fu) << 12 | (s[i + 1] & 0x3Fu) << 6 | (s[i + 2] & 0x3Fu), 3};
  }
  size_t n = 1;
  while (i + n < end && s[i + n] >= 0x80 && s[i + n] <= 0xBF) ++n;
  return {Utf8Step::Unmapped, 0, n};
}

// The Shift-JIS bytes of a code point: 1 or 2 bytes in out[], '?' when the
// page has no pair for it.
inline size_t sjis_of(uint32_t cp, uint8_t out[2]) {
  if (cp >= 0xFF61 && cp <= 0xFF9F) {
    out[0] = static_cast<uint8_t>(cp - 0xFEC0);
    return 1;
  }
  const uint16_t pair = sjis_encode_table[cp & 0xFFFF];
  if (pair == 0) {
    out[0] = '?';
    return 1;
  }
  out[0] = static_cast<uint8_t>(pair >> 8);
  out[1] = static_cast<uint8_t>(pair & 0xFF);
  return 2;
}

// Page 0 characters as UTF-8 cells, indexed by (lead - 0x80) * 256 + next
// byte: bits 0-23 the UTF-8 bytes in order, bits 24-25 their count, bit 31
// set when the character takes both bytes. Derived once from the constant
// table so that the converter does one lookup per character.
constexpr uint32_t kCellPair = 1u << 31;

struct Utf8Cells {
  uint32_t cell[128 * 256];
};

Utf8Cells build_utf8_cells() {
  Utf8Cells c{};
  for (unsigned b = 0x80; b < 0x100; ++b) {
    for (unsigned t = 0; t < 0x100; ++t) {
      const DecodedChar d =
          decode_932(static_cast<uint8_t>(b), static_cast<uint8_t>(t));
      uint8_t bytes[3] = {};
      const auto len = static_cast<uint32_t>(put_utf8(bytes, d.codepoint) - bytes);
      uint32_t v = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | len << 24;
      if (d.length == 2) v |= kCellPair;
      c.cell[(b - 0x80) << 8 | t] = v;
    }
  }
  return c;
}

const uint32_t* utf8_cells_932() {
  static const Utf8Cells cells = build_utf8_cells();
  return cells.cell;
}

}  // namespace

DecodedChar codepage_decode_char(CodePage page, const uint8_t* bytes,
                                 size_t count) {
  if (!bytes || count == 0) return {1, 0};
  const uint8_t b = bytes[0];
  if (b < 0x80) return one(b);
  const uint8_t t = count >= 2 ? bytes[1] : 0;
  switch (page) {
    case CodePage::ShiftJis:
      return decode_932(b, t);
    case CodePage::Korean:
      return decode_dbcs(codepage_table_949, 0x41, 190, b, t);
    case CodePage::Big5:
      return decode_dbcs(codepage_table_950, 0x40, 191, b, t);
    case CodePage::Cyrillic:
      return one(b == 0x98 ? kQuestion : codepage_table_1251[b - 0x80]);
  }
  // A page number from outside the set.
  return one(kQuestion);
}

Result<OwnedBytes> sjis_to_utf8(Allocator a, std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  if (n > (SIZE_MAX - 16) / 2) return Error::OutOfMemory;
  // The first block holds 1.5 bytes per byte, which double-byte text never
  // exceeds; half-width katakana can, and then the buffer grows by its
  // usual steps. Everything is written in one pass.
  ByteBuffer out(a);
  if (out.reserve_exact(n + n / 2 + 16) != Error::None) return Error::OutOfMemory;
  uint8_t* d = out.data();
  uint8_t* room_end = d + out.capacity();
  const uint32_t* cells = utf8_cells_932();

  // The last byte is decoded after the loop: its trail byte is the NUL that
  // ends the text.
  const size_t last = n ? n - 1 : 0;
  size_t i = 0;
  while (i < last) {
    if (room_end - d < 8) {
      out.resize_within(static_cast<size_t>(d - out.data()));
      if (out.reserve_more(8) != Error::None) return Error::OutOfMemory;
      d = out.data() + out.size();
      room_end = out.data() + out.capacity();
    }
    const uint8_t b = s[i];
    if (b < 0x80) {
      if (n - i >= 8) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        if ((w & 0x8080808080808080ull) == 0) {
          std::memcpy(d, &w, 8);
          d += 8;
          i += 8;
          continue;
        }
      }
      *d++ = b;
      ++i;
      continue;
    }
    const uint32_t cell = cells[(b - 0x80) << 8 | s[i + 1]];
    // One four-byte store; bytes past the character are overwritten next.
    std::memcpy(d, &cell, 4);
    d += cell >> 24 & 3;
    // A branch rather than arithmetic: predicted, it lets the walk run ahead
    // of the lookup.
    if (__builtin_expect((cell & kCellPair) != 0, 1)) {
      i += 2;
    } else {
      i += 1;
    }
  }
  if (i < n) {
    if (room_end - d < 3) {
      out.resize_within(static_cast<size_t>(d - out.data()));
      if (out.reserve_more(3) != Error::None) return Error::OutOfMemory;
      d = out.data() + out.size();
    }
    const uint8_t b = s[i];
    if (b < 0x80) {
      *d++ = b;
    } else {
      const uint32_t cell = cells[(b - 0x80) << 8];
      const uint32_t len = cell >> 24 & 3;
      for (uint32_t k = 0; k < len; ++k) *d++ = static_cast<uint8_t>(cell >> (8 * k));
    }
  }
  out.resize_within(static_cast<size_t>(d - out.data()));
  return out.release_with_nul();
}

Result<OwnedBytes> utf8_to_sjis(Allocator a, std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  size_t end = text.size();
  if (end) {
    if (const void* z = std::memchr(s, 0, end))
      end = static_cast<size_t>(static_cast<const uint8_t*>(z) - s);
  }

  size_t count = 0;
  for (size_t i = 0; i < end;) {
    const Utf8Char c = read_utf8(s, i, end);
    switch (c.step) {
      case Utf8Step::Ascii:
      case Utf8Step::Unmapped:
        count += 1;
        break;
      case Utf8Step::CodePoint: {
        uint8_t tmp[2];
        count += sjis_of(c.value, tmp);
        break;
      }
      case Utf8Step::Truncated:
        return Error::TruncatedInput;
    }
    i += c.length;
  }

  auto made = OwnedBytes::make(a, count, true);
  if (!made.ok()) return Error::OutOfMemory;
  uint8_t* d = made.value.data();
  for (size_t i = 0; i < end;) {
    const Utf8Char c = read_utf8(s, i, end);
    switch (c.step) {
      case Utf8Step::Ascii:
        *d++ = static_cast<uint8_t>(c.value);
        break;
      case Utf8Step::Unmapped:
        *d++ = '?';
        break;
      case Utf8Step::CodePoint: {
        uint8_t tmp[2];
        const size_t k = sjis_of(c.value, tmp);
        d[0] = tmp[0];
        if (k == 2) d[1] = tmp[1];
        d += k;
        break;
      }
      case Utf8Step::Truncated:  // the counting pass returned already
        return Error::TruncatedInput;
    }
    i += c.length;
  }
  return made;
}

// --- Script text to UTF-8 -------------------------------------------------
// Two passes over the text with the decoder, one to measure, one to write.

namespace {

// The decoder is told how many bytes lie before the text's first NUL (or
// its end), so that a lead byte before a NUL never swallows the NUL. It may
// look one byte past a lead byte at the end; the caller's text need not
// have a NUL there, so the last byte is decoded from a copy that does.
DecodedChar text_decode_at(CodePage page, std::string_view text, size_t pos, size_t end) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data()) + pos;
  const size_t count = end - pos;
  if (count >= 2 || end < text.size()) return codepage_decode_char(page, p, count);
  const uint8_t last[2] = {p[0], 0};
  return codepage_decode_char(page, last, 1);
}

size_t text_utf8_width(uint16_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3; }

size_t text_step(const DecodedChar& d, size_t pos, size_t end) {
  const size_t n = d.length ? d.length : 1;
  return n < end - pos ? pos + n : end;
}

}  // namespace

Result<OwnedBytes> text_to_utf8(Allocator a, CodePage page,
                                std::string_view text, size_t limit) {
  const size_t nul = text.find('\0');
  const size_t end = nul == std::string_view::npos ? text.size() : nul;
  if (limit > end) limit = end;
  size_t out_len = 0;
  for (size_t pos = 0; pos < limit;) {
    const DecodedChar d = text_decode_at(page, text, pos, end);
    out_len += text_utf8_width(d.codepoint);
    pos = text_step(d, pos, end);
  }
  auto out = OwnedBytes::make(a, out_len, true);
  if (!out.ok()) return Error::OutOfMemory;
  uint8_t* w = out.value.data();
  for (size_t pos = 0; pos < limit;) {
    const DecodedChar d = text_decode_at(page, text, pos, end);
    const uint16_t cp = d.codepoint;
    if (cp < 0x80) {
      *w++ = static_cast<uint8_t>(cp);
    } else if (cp < 0x800) {
      *w++ = static_cast<uint8_t>(0xC0 | (cp >> 6));
      *w++ = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    } else {
      *w++ = static_cast<uint8_t>(0xE0 | (cp >> 12));
      *w++ = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
      *w++ = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    }
    pos = text_step(d, pos, end);
  }
  return out;
}

}  // namespace kz3
