// assets/arc/xor_names.h: the names of the XOR index layouts when they are
// plain ASCII, decoded, upper-cased and measured a word at a time: a plain
// form eight bytes a step and, where the target has SSE2, sixteen bytes a
// step; both give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kz3 {

// The name at np ends at the key byte or at the width. It is decoded into
// out, NUL-terminated; *len gets its length, words[0] and [1] its first 16
// bytes as stored, zero past its end (a short name's key). Answers false
// for a name with a byte above 0x7F (out then holds anything, and *len and
// words are unset). Reads up to 15 bytes past the width and writes up to
// width + 16 bytes.
inline bool xor_ascii_name_plain(const uint8_t* np, size_t width, uint8_t key, uint8_t* out,
                                 size_t* len, uint64_t words[2]) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  const uint64_t kx = key * kOnes;
  uint64_t high = 0;
  uint64_t first[2] = {0, 0};
  size_t n = width;
  for (size_t j = 0; j < width; j += 8) {
    uint64_t w;
    std::memcpy(&w, np + j, 8);
    w ^= kx;
    // The bytes past the width end the name as a key byte would.
    if (width - j < 8) w &= (uint64_t{1} << (8 * (width - j))) - 1;
    // The high bit of each byte that is 0, exact up to the lowest one.
    const uint64_t z = (w - kOnes) & ~w & kHighBits;
    if (z) {
      const size_t at = static_cast<size_t>(__builtin_ctzll(z)) / 8;
      w &= at == 0 ? 0 : ~uint64_t{0} >> (64 - 8 * at);
      n = j + at;
    }
    high |= w;
    // ASCII letters upper-cased (bytes above 0x7F unchanged).
    const uint64_t low7 = w & ~kHighBits;
    const uint64_t from_a = low7 + (0x80 - 'a') * kOnes;      // high bit: at least 'a'
    const uint64_t past_z = low7 + (0x80 - 'z' - 1) * kOnes;  // high bit: past 'z'
    w ^= (from_a & ~past_z & ~w & kHighBits) >> 2;
    std::memcpy(out + j, &w, 8);
    if (j < 16) first[j / 8] = w;
    if (z) break;
  }
  if (high & kHighBits) return false;
  out[n] = 0;
  *len = n;
  words[0] = first[0];
  words[1] = first[1];
  return true;
}

#if defined(__SSE2__)
inline bool xor_ascii_name_sse2(const uint8_t* np, size_t width, uint8_t key, uint8_t* out,
                                size_t* len, uint64_t words[2]) {
  const __m128i kx = _mm_set1_epi8(static_cast<char>(key));
  const __m128i place = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i zero = _mm_setzero_si128();
  int high = 0;
  size_t n = width;
  __m128i first = zero;
  for (size_t j = 0; j < width; j += 16) {
    __m128i w = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(np + j)), kx);
    if (width - j < 16)
      w = _mm_and_si128(w, _mm_cmplt_epi8(place, _mm_set1_epi8(static_cast<char>(width - j))));
    const int z = _mm_movemask_epi8(_mm_cmpeq_epi8(w, zero));
    if (z) {
      const int at = __builtin_ctz(static_cast<unsigned>(z));
      w = _mm_and_si128(w, _mm_cmplt_epi8(place, _mm_set1_epi8(static_cast<char>(at))));
      n = j + static_cast<size_t>(at);
    }
    // Bytes above 0x7F are negative here, so never taken for letters.
    high |= _mm_movemask_epi8(w);
    const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(w, _mm_set1_epi8('a' - 1)),
                                        _mm_cmplt_epi8(w, _mm_set1_epi8('z' + 1)));
    w = _mm_xor_si128(w, _mm_and_si128(lower, _mm_set1_epi8(0x20)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), w);
    if (j == 0) first = w;
    if (z) break;
  }
  if (high) return false;
  out[n] = 0;
  *len = n;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(words), first);
  return true;
}
#endif

inline bool xor_ascii_name(const uint8_t* np, size_t width, uint8_t key, uint8_t* out,
                           size_t* len, uint64_t words[2]) {
#if defined(__SSE2__)
  return xor_ascii_name_sse2(np, width, key, out, len, words);
#else
  return xor_ascii_name_plain(np, width, key, out, len, words);
#endif
}

}  // namespace kz3
