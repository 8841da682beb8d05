// lib/cg/pixel_rows.cpp: the row conversions of an opaque RGBA image into
// a three-byte surface and of SDL's RGB888 frame into RGBA bytes, plain and
// vector forms.
#include "core/pixel_rows.h"

#include "core/cpu.h"
#include "assets/cg/cg.h"

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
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

bool px_rgba_opaque_to_rgb_row(const uint8_t* s, uint8_t* d, uint32_t w) {
  if (cpu_has_ssse3()) return px_rgba_opaque_to_rgb_row_ssse3(s, d, w);
  return px_rgba_opaque_to_rgb_row_plain(s, d, w);
}

void px_xrgb_to_abgr_row(const uint8_t* s, uint8_t* d, uint32_t w) {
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

}  // namespace kz3
