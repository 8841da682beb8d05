// codepage.cpp: character decoding of the four code pages, Shift-JIS to
// UTF-8 and UTF-8 to Shift-JIS. Every lookup goes to the constant tables of
// codepage_tables.cpp; nothing here allocates except the converted texts.
#include "codepage.h"

#include <cstring>

#include "qolib/buffer.h"

namespace kz3 {
namespace {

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
  const size_t n = text.size();
  // The copy gives a lead byte at the end its NUL trail byte.
  auto copy = OwnedBytes::copy_of(
      a, {reinterpret_cast<const uint8_t*>(text.data()), n}, true);
  if (!copy.ok()) return Error::OutOfMemory;
  const uint8_t* s = copy.value.data();

  ByteBuffer out(a);
  size_t i = 0;
  while (i < n) {
    // A character takes at most 3 bytes of UTF-8; grow (by the buffer's
    // policy) only when fewer remain, then fill without further checks.
    if (out.capacity() - out.size() < 3) {
      if (out.reserve_more(3) != Error::None) return Error::OutOfMemory;
    }
    uint8_t* d = out.data() + out.size();
    uint8_t* const stop = out.data() + out.capacity() - 3;
    while (i < n && d <= stop) {
      const uint8_t b = s[i];
      if (b < 0x80) {
        // Eight ASCII bytes at a time while both sides have room.
        if (n - i >= 8 && stop - d >= 5) {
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
      const DecodedChar c = decode_932(b, s[i + 1]);
      i += c.length;
      d = put_utf8(d, c.codepoint);
    }
    out.resize_within(static_cast<size_t>(d - out.data()));
  }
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

}  // namespace kz3
