// core/pixel_rows.cpp: the row conversions of a stored BGR image row into
// RGBA, of an opaque RGBA image into a three-byte surface and of SDL's
// RGB888 frame into RGBA bytes, and the keyed copy of 8-bit rows, plain
// and vector forms.
#include "core/pixel_rows.h"

#include <bit>
#include <cstring>

#include "core/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kz3 {

bool px_rgba_opaque_to_rgb_row_plain(const uint8_t* s, uint8_t* d, uint32_t w) {
  for (uint32_t i = 0; i < w; ++i, s += 4, d += 3) {
    if (s[3] != 0xFF) return false;
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
  }
  return true;
}

void px_rgb_to_xrgb_row(const uint8_t* s, uint8_t* d, uint32_t w) {
  cg_bgr_row_to_rgba(s, d, w);
}

void px_xrgb_to_abgr_row_plain(const uint8_t* s, uint8_t* d, uint32_t w) {
  for (uint32_t i = 0; i < w; ++i, s += 4, d += 4) {
    const uint8_t b = s[0], g = s[1], r = s[2];
    d[0] = r;
    d[1] = g;
    d[2] = b;
    d[3] = 0xFF;
  }
}

#if defined(__x86_64__) || defined(__i386__)

// Sixteen pixels a step: four loads, one test of their alpha bytes, three
// stores; a block with any alpha below 255 goes to the plain loop, which
// stops at that pixel.
__attribute__((target("ssse3"))) bool px_rgba_opaque_to_rgb_row_ssse3(const uint8_t* s,
                                                                      uint8_t* d, uint32_t w) {
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
  const __m128i ones = _mm_set1_epi32(-1);
  uint32_t i = 0;
  for (; i + 16 <= w; i += 16, s += 64, d += 48) {
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
    const __m128i a3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48));
    const __m128i all = _mm_and_si128(_mm_and_si128(a0, a1), _mm_and_si128(a2, a3));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(all, colour), ones)) != 0xFFFF) break;
    const __m128i p0 = _mm_shuffle_epi8(a0, pack), p1 = _mm_shuffle_epi8(a1, pack);
    const __m128i p2 = _mm_shuffle_epi8(a2, pack), p3 = _mm_shuffle_epi8(a3, pack);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(p0, _mm_slli_si128(p1, 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16),
                     _mm_or_si128(_mm_srli_si128(p1, 4), _mm_slli_si128(p2, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32),
                     _mm_or_si128(_mm_srli_si128(p2, 8), _mm_slli_si128(p3, 4)));
  }
  return px_rgba_opaque_to_rgb_row_plain(s, d, w - i);
}

// Four pixels a step in 32-bit lanes: green stays, red and blue trade
// places, the unused byte becomes alpha 255.
__attribute__((target("sse2"))) void px_xrgb_to_abgr_row_sse2(const uint8_t* s, uint8_t* d,
                                                              uint32_t w) {
  const __m128i green = _mm_set1_epi32(0x0000FF00);
  const __m128i low = _mm_set1_epi32(0x000000FF);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  uint32_t i = 0;
  for (; i + 4 <= w; i += 4, s += 16, d += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i r = _mm_and_si128(_mm_srli_epi32(v, 16), low);
    const __m128i b = _mm_slli_epi32(_mm_and_si128(v, low), 16);
    const __m128i out =
        _mm_or_si128(_mm_or_si128(_mm_and_si128(v, green), alpha), _mm_or_si128(r, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), out);
  }
  px_xrgb_to_abgr_row_plain(s, d, w - i);
}

// Sixteen pixels a step: each lane's bytes reordered by one shuffle, alpha
// set by one or.
__attribute__((target("avx2"))) void px_xrgb_to_abgr_row_avx2(const uint8_t* s, uint8_t* d,
                                                              uint32_t w) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, -1, 6, 5, 4, -1, 10, 9, 8, -1, 14, 13, 12, -1,
                                         2, 1, 0, -1, 6, 5, 4, -1, 10, 9, 8, -1, 14, 13, 12, -1);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  uint32_t i = 0;
  for (; i + 16 <= w; i += 16, s += 64, d += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d),
                        _mm256_or_si256(_mm256_shuffle_epi8(a, order), alpha));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32),
                        _mm256_or_si256(_mm256_shuffle_epi8(b, order), alpha));
  }
  px_xrgb_to_abgr_row_sse2(s, d, w - i);
}

bool px_rgba_opaque_to_rgb_row(const uint8_t* s, uint8_t* d, uint32_t w) {
  if (cpu_has_ssse3()) return px_rgba_opaque_to_rgb_row_ssse3(s, d, w);
  return px_rgba_opaque_to_rgb_row_plain(s, d, w);
}

void px_xrgb_to_abgr_row(const uint8_t* s, uint8_t* d, uint32_t w) {
  if (cpu_has_avx2()) return px_xrgb_to_abgr_row_avx2(s, d, w);
  if (cpu_has_sse2()) return px_xrgb_to_abgr_row_sse2(s, d, w);
  px_xrgb_to_abgr_row_plain(s, d, w);
}

#else

bool px_rgba_opaque_to_rgb_row(const uint8_t* s, uint8_t* d, uint32_t w) {
  return px_rgba_opaque_to_rgb_row_plain(s, d, w);
}

void px_xrgb_to_abgr_row(const uint8_t* s, uint8_t* d, uint32_t w) {
  px_xrgb_to_abgr_row_plain(s, d, w);
}

#endif

namespace {

void bgr_row_to_rgba_words(const uint8_t* s, uint8_t* d, uint32_t w) {
  // Whole words where a fourth byte follows in the row.
  uint32_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 1 < w; ++i, s += 3, d += 4) {
      uint32_t v;
      std::memcpy(&v, s, 4);
      v = __builtin_bswap32(v) >> 8 | 0xFF000000u;
      std::memcpy(d, &v, 4);
    }
  }
  for (; i < w; ++i, s += 3, d += 4) {
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
    d[3] = 255;
  }
}

#if defined(__x86_64__) || defined(__i386__)
// Four BGR pixels at s as RGBA with alpha 0: one 16-byte load (the caller
// keeps it inside the row) and one shuffle.
__attribute__((target("ssse3"), always_inline)) inline __m128i rgba4(const uint8_t* s) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), order);
}

// Eight BGR pixels: one 32-byte load, the second four pixels' twelve bytes
// moved to the upper half, then the same shuffle in each half.
__attribute__((target("avx2"), always_inline)) inline __m256i rgba8(const uint8_t* s) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1,
                                         2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m256i halves = _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0);
  return _mm256_shuffle_epi8(
      _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), halves),
      order);
}

// Four pixels a step where 16 bytes can be read within the row.
__attribute__((target("ssse3"))) void bgr_row_to_rgba_ssse3(const uint8_t* s, uint8_t* d,
                                                           uint32_t w) {
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  uint32_t i = 0;
  for (; i + 6 <= w; i += 4, s += 12, d += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(rgba4(s), alpha));
  bgr_row_to_rgba_words(s, d, w - i);
}

// Eight pixels a step where 32 bytes can be read within the row; the rest
// four at a time.
__attribute__((target("avx2"))) void bgr_row_to_rgba_avx2(const uint8_t* s, uint8_t* d,
                                                          uint32_t w) {
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  uint32_t i = 0;
  for (; i + 11 <= w; i += 8, s += 24, d += 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_or_si256(rgba8(s), alpha));
  bgr_row_to_rgba_ssse3(s, d, w - i);
}

// cg_bgr_row_add_rgba in the same steps: the shuffled pixels plus the row
// above, bytewise; the alpha bytes' sum is set back to 255.
__attribute__((target("ssse3"))) void bgr_row_add_rgba_ssse3(const uint8_t* s,
                                                             const uint8_t* up, uint8_t* d,
                                                             uint32_t w) {
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  uint32_t i = 0;
  for (; i + 6 <= w; i += 4, s += 12, up += 16, d += 16) {
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(_mm_add_epi8(rgba4(s), u), alpha));
  }
  cg_bgr_row_add_rgba_plain(s, up, d, w - i);
}

__attribute__((target("avx2"))) void bgr_row_add_rgba_avx2(const uint8_t* s, const uint8_t* up,
                                                           uint8_t* d, uint32_t w) {
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  uint32_t i = 0;
  for (; i + 11 <= w; i += 8, s += 24, up += 32, d += 32) {
    const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(up));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d),
                        _mm256_or_si256(_mm256_add_epi8(rgba8(s), u), alpha));
  }
  bgr_row_add_rgba_ssse3(s, up, d, w - i);
}

#endif

}  // namespace

void cg_bgr_row_to_rgba(const uint8_t* s, uint8_t* d, uint32_t w) {
#if defined(__x86_64__) || defined(__i386__)
  if (cpu_has_avx2()) return bgr_row_to_rgba_avx2(s, d, w);
  if (cpu_has_ssse3()) return bgr_row_to_rgba_ssse3(s, d, w);
#endif
  bgr_row_to_rgba_words(s, d, w);
}

void cg_bgr_row_add_rgba_plain(const uint8_t* s, const uint8_t* up, uint8_t* d, uint32_t w) {
  for (uint32_t i = 0; i < w; ++i, s += 3, up += 4, d += 4) {
    d[0] = static_cast<uint8_t>(s[2] + up[0]);
    d[1] = static_cast<uint8_t>(s[1] + up[1]);
    d[2] = static_cast<uint8_t>(s[0] + up[2]);
    d[3] = 255;
  }
}

void cg_bgr_row_add_rgba(const uint8_t* s, const uint8_t* up, uint8_t* d, uint32_t w) {
#if defined(__x86_64__) || defined(__i386__)
  if (cpu_has_avx2()) return bgr_row_add_rgba_avx2(s, up, d, w);
  if (cpu_has_ssse3()) return bgr_row_add_rgba_ssse3(s, up, d, w);
#endif
  cg_bgr_row_add_rgba_plain(s, up, d, w);
}

// --- Keyed rows ----------------------------------------------------------------

void px_keyed_rows_select(uint8_t* d, const uint8_t* s, size_t n, size_t lines,
                               size_t pitch, uint8_t key) {
  for (size_t i = 0; i < lines; ++i, s += pitch, d += pitch)
    for (size_t j = 0; j < n; ++j) {
      const uint8_t keep = s[j] == key ? 0xFF : 0;
      d[j] = static_cast<uint8_t>(s[j] ^ ((s[j] ^ d[j]) & keep));
    }
}

#if defined(__x86_64__) || defined(__i386__)

namespace {

__attribute__((target("sse2"), always_inline)) inline void keyed_8(uint8_t* d, const uint8_t* s,
                                                                  __m128i k) {
  const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
  const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d));
  const __m128i keep = _mm_cmpeq_epi8(a, k);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d),
                   _mm_or_si128(_mm_and_si128(keep, b), _mm_andnot_si128(keep, a)));
}

// A row under 16 bytes: from 8 bytes on, the first 8 and the last 8, which
// may overlap (a select applied twice gives the same byte); below 8, byte
// by byte.
__attribute__((target("sse2"), always_inline)) inline void keyed_short_row(
    uint8_t* d, const uint8_t* s, size_t n, uint8_t key, __m128i k) {
  if (n >= 8) {
    keyed_8(d, s, k);
    keyed_8(d + n - 8, s + n - 8, k);
    return;
  }
  for (size_t j = 0; j < n; ++j)
    if (s[j] != key) d[j] = s[j];
}

__attribute__((target("sse2"), always_inline)) inline void keyed_16(uint8_t* d, const uint8_t* s,
                                                                   __m128i k) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
  const __m128i keep = _mm_cmpeq_epi8(a, k);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                   _mm_or_si128(_mm_and_si128(keep, b), _mm_andnot_si128(keep, a)));
}

__attribute__((target("avx2"), always_inline)) inline void keyed_32(uint8_t* d, const uint8_t* s,
                                                                   __m256i k) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d),
                      _mm256_blendv_epi8(a, b, _mm256_cmpeq_epi8(a, k)));
}

}  // namespace

// Each row in whole vectors, the last one taken from the row's end so that
// it overlaps the one before (a select applied twice gives the same byte).
// The row length picks the loop once for all the rows.
__attribute__((target("sse2"))) void px_keyed_rows_sse2(uint8_t* d, const uint8_t* s,
                                                             size_t n, size_t lines, size_t pitch,
                                                             uint8_t key) {
  const __m128i k = _mm_set1_epi8(static_cast<char>(key));
  if (n < 16) {
    for (size_t i = 0; i < lines; ++i, s += pitch, d += pitch) keyed_short_row(d, s, n, key, k);
    return;
  }
  for (size_t i = 0; i < lines; ++i, s += pitch, d += pitch) {
    size_t j = 0;
    for (; j + 16 <= n; j += 16) keyed_16(d + j, s + j, k);
    if (j < n) keyed_16(d + n - 16, s + n - 16, k);
  }
}

__attribute__((target("avx2"))) void px_keyed_rows_avx2(uint8_t* d, const uint8_t* s,
                                                             size_t n, size_t lines, size_t pitch,
                                                             uint8_t key) {
  if (n < 32) return px_keyed_rows_sse2(d, s, n, lines, pitch, key);
  const __m256i k = _mm256_set1_epi8(static_cast<char>(key));
  if (n == 32) {
    for (size_t i = 0; i < lines; ++i, s += pitch, d += pitch) keyed_32(d, s, k);
    return;
  }
  for (size_t i = 0; i < lines; ++i, s += pitch, d += pitch) {
    size_t j = 0;
    for (; j + 32 <= n; j += 32) keyed_32(d + j, s + j, k);
    if (j < n) keyed_32(d + n - 32, s + n - 32, k);
  }
}

// A masked store writes only the bytes that are not the key: the
// destination is never read. 64 bytes at a time, then 32, then the row's
// last bytes loaded and stored under a mask that stops at its end (a
// 32-byte mask: a 64-byte one that reaches over a line costs more).
__attribute__((target("avx512bw,avx512vl"))) void px_keyed_rows_avx512(
    uint8_t* d, const uint8_t* s, size_t n, size_t lines, size_t pitch, uint8_t key) {
  const __m512i k = _mm512_set1_epi8(static_cast<char>(key));
  const __m256i k32 = _mm256_set1_epi8(static_cast<char>(key));
  const size_t whole = n & ~size_t{63};
  const bool half = (n & 32) != 0;
  const __mmask32 tail = n & 31 ? ~__mmask32{0} >> (32 - (n & 31)) : 0;
  for (size_t i = 0; i < lines; ++i, s += pitch, d += pitch) {
    for (size_t j = 0; j < whole; j += 64) {
      const __m512i a = _mm512_loadu_si512(s + j);
      _mm512_mask_storeu_epi8(d + j, _mm512_cmpneq_epi8_mask(a, k), a);
    }
    size_t j = whole;
    if (half) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + j));
      _mm256_mask_storeu_epi8(d + j, _mm256_cmpneq_epi8_mask(a, k32), a);
      j += 32;
    }
    if (tail) {
      const __m256i a = _mm256_maskz_loadu_epi8(tail, s + j);
      _mm256_mask_storeu_epi8(d + j, _mm256_mask_cmpneq_epi8_mask(tail, a, k32), a);
    }
  }
}

void px_keyed_rows(uint8_t* d, const uint8_t* s, size_t n, size_t lines, size_t pitch,
                        uint8_t key) {
  if (n >= 64 && cpu_has_avx512bw_vl()) return px_keyed_rows_avx512(d, s, n, lines, pitch, key);
  if (cpu_has_avx2()) return px_keyed_rows_avx2(d, s, n, lines, pitch, key);
  if (cpu_has_sse2()) return px_keyed_rows_sse2(d, s, n, lines, pitch, key);
  px_keyed_rows_select(d, s, n, lines, pitch, key);
}

#else

void px_keyed_rows(uint8_t* d, const uint8_t* s, size_t n, size_t lines, size_t pitch,
                        uint8_t key) {
  px_keyed_rows_select(d, s, n, lines, pitch, key);
}

#endif

}  // namespace kz3
