// assets/arc/names.cpp: an archive entry's name made UTF-8 and upper-cased
// into the name block: plain ASCII copied, other names taken as UTF-8 or
// decoded from the code page their bytes fit (Shift-JIS, Korean, Cyrillic).
#include <cstring>

#include "assets/arc/arc_private.h"
#include "assets/arc/xor_names.h"
#include "core/ascii.h"
#include "core/codepage.h"
#include "core/utf8.h"

namespace kz3 {
namespace {

uint16_t decode_pair(CodePage page, const uint8_t* p) {
  return codepage_decode_char(page, p, 2).codepoint;
}

// The first page that fits wins, so the order of the tests matters, and Shift-JIS is also the
// answer when none fits.
CodePage detect_code_page(const uint8_t* p, size_t n) {
  // Shift-JIS: every high byte half-width katakana or a mapped pair.
  {
    bool ok = true;
    size_t pairs = 0, kana = 0;
    for (size_t i = 0; i < n && ok;) {
      const uint8_t c = p[i];
      if (c < 0x80) {
        ++i;
      } else if (c >= 0xA1 && c <= 0xDF) {
        ++kana;
        ++i;
      } else if (c <= 0x9F || c >= 0xE0) {
        if (i + 1 >= n) { ok = false; break; }
        const uint8_t t = p[i + 1];
        if (t < 0x40 || t > 0xFC || t == 0x7F ||
            decode_pair(CodePage::ShiftJis, p + i) == 0x30FB) {
          ok = false;
          break;
        }
        ++pairs;
        i += 2;
      } else {
        ok = false;
      }
    }
    // Two or more lone kana and no pair is left to the later tests, as Korean text can look the
    // same: B0 A1, a Hangul syllable, reads here as two half-width kana.
    if (ok && !(pairs == 0 && kana >= 2)) return CodePage::ShiftJis;
  }
  // Korean: every high byte starts a mapped pair, one of them Hangul.
  {
    bool ok = true, hangul = false;
    for (size_t i = 0; i < n && ok;) {
      const uint8_t c = p[i];
      if (c < 0x80) {
        ++i;
        continue;
      }
      if (c < 0x81 || c > 0xFE || i + 1 >= n || p[i + 1] < 0x41 || p[i + 1] > 0xFE) {
        ok = false;
        break;
      }
      const uint16_t cp = decode_pair(CodePage::Korean, p + i);
      if (cp == 0 || cp == '?' || cp == 0x30FB) {
        ok = false;
        break;
      }
      // Pairs that map but hold no Hangul do not settle on Korean; such bytes go on to the
      // Cyrillic test.
      if ((cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0x3131 && cp <= 0x318E)) hangul = true;
      i += 2;
    }
    if (ok && hangul) return CodePage::Korean;
  }
  bool has_98 = false, cyr = false;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == 0x98) has_98 = true;
    if (p[i] >= 0xC0 || p[i] == 0xA8 || p[i] == 0xB8) cyr = true;
  }
  if (!has_98 && cyr) return CodePage::Cyrillic;
  return CodePage::ShiftJis;
}

}  // namespace

Error arc_append_name(Allocator al, ByteBuffer& names, const uint8_t* raw, size_t n, size_t* len) {
  if (Error e = names.reserve_more(n + 1); e != Error::None) return e;
  // Plain ASCII, the common case, is upper-cased as it is copied.
  const size_t start = names.size();
  uint8_t* out = names.data() + start;
  uint8_t high = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = raw[i];
    // Gathers the top bits, so that one test after the loop tells whether any byte was above 0x7F.
    high |= c;
    out[i] = static_cast<uint8_t>(c - ((static_cast<unsigned>(c - 'a') < 26u) ? 32 : 0));
  }
  if (high & 0x80) {
    if (utf8_valid(raw, n)) {
      // The size has not moved yet, so this writes over the bytes the loop above left past the
      // end.
      if (Error e = names.append({raw, n}); e != Error::None) return e;
    } else {
      Result<OwnedBytes> utf8 = text_to_utf8(
          al, detect_code_page(raw, n),
          std::string_view(reinterpret_cast<const char*>(raw), n), n);
      if (!utf8.ok()) return utf8.error;
      if (Error e = names.append(utf8.value.bytes()); e != Error::None) return e;
    }
    // Upper-casing waits until the text is UTF-8: a Shift-JIS trail byte can equal a lower-case
    // letter, and changing it would give another character.
    uint8_t* p = names.data();
    for (size_t i = start; i < names.size(); ++i)
      p[i] = static_cast<uint8_t>(ascii_upper(static_cast<char>(p[i])));
    n = names.size() - start;
    if (Error e = names.push_back(0); e != Error::None) return e;
    // The appends may have moved the block, so the old pointer cannot be used.
    out = names.data() + start;
  } else {
    out[n] = 0;
    names.resize_within(start + n + 1);
  }
  // A NUL inside the name ends its length here, though the bytes after it stay in the block.
  const void* nul = std::memchr(out, 0, n);
  *len = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - out) : n;
  return Error::None;
}

bool arc_append_xor_ascii_name(ByteBuffer& names, const uint8_t* np, size_t width, uint8_t key,
                               size_t* len, uint64_t words[2]) {
  // Writes past the buffer's size, so the caller must have reserved width + 16 bytes; on false the
  // size is unchanged and the next append overwrites the leftovers.
  uint8_t* out = names.data() + names.size();
  if (!xor_ascii_name(np, width, key, out, len, words)) return false;
  names.resize_within(names.size() + *len + 1);
  return true;
}

}  // namespace kz3
