// core/utf8.cpp: the shared UTF-8 check. A lead byte fixes the length and the
// lowest code point that length may carry; the continuation bytes follow.
#include "core/utf8.h"

#include <cstring>

namespace kz3 {

size_t utf8_sequence_at(const uint8_t* t, size_t n, size_t i) {
  const uint8_t b = t[i];
  if (b < 0x80) return 1;
  size_t len = 0;
  uint32_t cp = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    cp = b & 0x1Fu;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    cp = b & 0x0Fu;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    cp = b & 0x07u;
  } else {
    return 0;
  }
  if (n - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((t[i + k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (t[i + k] & 0x3Fu);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

bool utf8_valid(const void* bytes, size_t n) {
  const auto* t = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < n;) {
    // ASCII runs are the common case: eight bytes at a time.
    if (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, t + i, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (t[i] < 0x80) {
      ++i;
      continue;
    }
    const size_t len = utf8_sequence_at(t, n, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace kz3
