// core/codepage.cpp: character decoding of the four code pages, Shift-JIS to
// UTF-8 and UTF-8 to Shift-JIS. Every lookup goes to the constant tables of
// codepage_tables.cpp; nothing here allocates except the converted texts.
#include "core/codepage.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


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

// Page 0 characters as UTF-8 cells, indexed by byte * 256 + next byte
// (0 at the end of the text): bits 0-23 the UTF-8 bytes in order, bits
// 24-25 their count, bit 31 set when the character takes both bytes.
// Derived once from the constant table so that the converter does one
// lookup per character whatever its kind.
constexpr uint32_t kCellPair = 1u << 31;

struct Utf8Cells {
  uint32_t cell[256 * 256];
};

Utf8Cells build_utf8_cells() {
  Utf8Cells c{};
  for (unsigned b = 0; b < 0x100; ++b) {
    for (unsigned t = 0; t < 0x100; ++t) {
      const DecodedChar d = b < 0x80 ? one(static_cast<uint16_t>(b))
                                     : decode_932(static_cast<uint8_t>(b),
                                                  static_cast<uint8_t>(t));
      uint8_t bytes[3] = {};
      const auto len = static_cast<uint32_t>(put_utf8(bytes, d.codepoint) - bytes);
      uint32_t v = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | len << 24;
      if (d.length == 2) v |= kCellPair;
      c.cell[b << 8 | t] = v;
    }
  }
  return c;
}

const Utf8Cells& utf8_cells_932() {
  static const Utf8Cells cells = build_utf8_cells();
  return cells;
}

inline uint32_t cell_of(const Utf8Cells& c, uint8_t b, uint8_t t) {
  return c.cell[static_cast<unsigned>(b) << 8 | t];
}

// One 64-byte block of Shift-JIS as bit masks, bit j for byte j.
struct BlockMasks {
  uint64_t high;   // bytes at or above 0x80
  uint64_t pairs;  // lead bytes whose next byte (j + 1, up to byte 64) is a valid trail
};

inline bool valid_trail(uint8_t t) { return t >= 0x40 && t != 0x7F && t < 0xFD; }

#if defined(__SSE2__)
inline BlockMasks block_masks(const uint8_t* p) {
  uint64_t high = 0, lead = 0, trail = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    // Signed bytes: 0xA0-0xDF are -96 to -33; valid trails are 64-126 and
    // -128 to -4.
    const __m128i kana = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(-97)),
                                       _mm_cmpgt_epi8(_mm_set1_epi8(-32), x));
    const __m128i ok = _mm_or_si128(
        _mm_andnot_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(127)),
                         _mm_cmpgt_epi8(x, _mm_set1_epi8(63))),
        _mm_cmpgt_epi8(_mm_set1_epi8(-3), x));
    const auto h = static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(x)));
    const auto kn = static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(kana)));
    const auto t = static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(ok)));
    high |= h << (16 * k);
    lead |= (h & ~kn) << (16 * k);
    trail |= t << (16 * k);
  }
  trail = trail >> 1 | static_cast<uint64_t>(valid_trail(p[64])) << 63;
  return {high, lead & trail};
}
#else
// Bytes that start a pair when a valid trail follows: 0x80-0x9F, 0xE0-0xFF.
constexpr bool is_lead(unsigned b) { return b >= 0x80 && (b < 0xA0 || b >= 0xE0); }

inline BlockMasks block_masks(const uint8_t* p) {
  uint64_t high = 0, pairs = 0;
  for (unsigned j = 0; j < 64; ++j) {
    high |= static_cast<uint64_t>(p[j] >> 7) << j;
    pairs |= static_cast<uint64_t>(is_lead(p[j]) && valid_trail(p[j + 1])) << j;
  }
  return {high, pairs};
}
#endif

// The trail bytes of a block that starts on a character: a run of possible
// pair starts pairs up from its first byte, so every second byte of it is a
// trail. Sums turn the runs that begin on an odd bit into runs on even bits.
inline uint64_t trail_bytes(uint64_t pairs) {
  constexpr uint64_t kEven = 0x5555555555555555ull;
  const uint64_t follows = pairs << 1;
  const uint64_t odd_starts = pairs & ~kEven & ~follows;
  const uint64_t on_even = odd_starts + pairs;  // the carry out is not needed
  return (kEven ^ on_even << 1) & follows;
}

// Converts the 64 bytes at p (p[64] readable) that start on a character.
// Writes at most 192 bytes plus one byte of slack at d; answers the new d,
// and in *used 64, or 65 when the last byte starts a pair.
inline uint8_t* convert_block(const Utf8Cells& c, const uint8_t* p, uint8_t* d,
                              size_t* used) {
  const BlockMasks m = block_masks(p);
  if (m.high == 0) {
    std::memcpy(d, p, 64);
    *used = 64;
    return d + 64;
  }
  const uint64_t trails = trail_bytes(m.pairs);
  *used = 64 + ((m.pairs & ~trails) >> 63);
  uint64_t starts = ~trails;  // bit 0 is always set
  // All lookups first, then all stores: interleaved, the loads of the next
  // characters wait behind stores whose address depends on a lookup.
  uint32_t got[64];
  unsigned k = 0;
  do {
    const unsigned j = static_cast<unsigned>(std::countr_zero(starts));
    starts &= starts - 1;
    got[k++] = cell_of(c, p[j], p[j + 1]);
  } while (starts);
  for (unsigned q = 0; q < k; ++q) {
    const uint32_t cell = got[q];
    // One four-byte store; bytes past the character are overwritten next.
    std::memcpy(d, &cell, 4);
    d += cell >> 24 & 3;
  }
  return d;
}

// The number of bytes 0xA0-0xDF in the text: with it, 1.5 bytes of output
// per byte plus 1.5 per such byte bound the UTF-8 text.
size_t count_kana_bytes(const uint8_t* s, size_t n) {
  size_t count = 0, i = 0;
#if defined(__SSE2__)
  while (i + 16 * 255 <= n) {
    __m128i acc = _mm_setzero_si128();
    for (int k = 0; k < 255; ++k, i += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      const __m128i kana = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(-97)),
                                         _mm_cmpgt_epi8(_mm_set1_epi8(-32), x));
      acc = _mm_sub_epi8(acc, kana);
    }
    const __m128i sums = _mm_sad_epu8(acc, _mm_setzero_si128());
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; i < n; ++i) count += static_cast<uint8_t>(s[i] - 0xA0) < 0x40;
  return count;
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
  if (n > (SIZE_MAX - 256) / 3) return Error::OutOfMemory;
  // Sized once: a pair gives at most three bytes, a half-width katakana
  // three, anything else one. The slack covers the four-byte stores.
  const size_t kana = count_kana_bytes(s, n);
  const size_t bound = n + n / 2 + kana + kana / 2 + 2;
  auto made = OwnedBytes::make(a, bound + 8, false);
  if (!made.ok()) return Error::OutOfMemory;
  uint8_t* const start = made.value.data();
  uint8_t* d = start;
  const Utf8Cells& cells = utf8_cells_932();

  size_t i = 0;
  // Blocks of 64 bytes while a byte follows them: that byte is a real
  // trail, not the end of the text.
  while (n - i > 64) {
    size_t used = 0;
    d = convert_block(cells, s + i, d, &used);
    i += used;
  }
  // The last byte is decoded after the loop: its trail byte is the NUL that
  // ends the text.
  const size_t last = n ? n - 1 : 0;
  while (i < last) {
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
    const uint32_t cell = cell_of(cells, b, s[i + 1]);
    std::memcpy(d, &cell, 4);
    d += cell >> 24 & 3;
    i += (cell & kCellPair) ? 2 : 1;
  }
  if (i < n) {
    const uint32_t cell = cell_of(cells, s[i], 0);
    std::memcpy(d, &cell, 4);
    d += cell >> 24 & 3;
  }
  const auto size = static_cast<size_t>(d - start);
  made.value.truncate(size);
  start[size] = 0;
  return made;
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
