// core/pixel_blend.cpp: the blend and fill rows, plain and AVX2. The vector
// form works in 16-bit lanes: every product and sum the callers' weights
// give fits one, so the bytes are those of the plain loop.
#include "core/pixel_blend.h"

#include "core/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kz3 {
namespace {

// Whether a forward pass that loads a block before it stores it reads what
// the plain loop reads: d does not start inside s after s's first byte.
bool forward_safe(const uint8_t* s, const uint8_t* d, size_t n) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(s), b = reinterpret_cast<uintptr_t>(d);
  return b <= a || b >= a + n;
}

#if defined(__x86_64__) || defined(__i386__)

// 32 bytes a step, split into two halves of sixteen 16-bit lanes and packed
// back in order; answers how many bytes were done.
__attribute__((target("avx2"))) size_t mix_bytes_avx2(const uint8_t* a, const uint8_t* b,
                                                      uint8_t* d, size_t n, uint32_t wa,
                                                      uint32_t wb) {
  const __m256i va = _mm256_set1_epi16(static_cast<int16_t>(wa));
  const __m256i vb = _mm256_set1_epi16(static_cast<int16_t>(wb));
  const __m256i zero = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    const __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(x, zero), va),
                                        _mm256_mullo_epi16(_mm256_unpacklo_epi8(y, zero), vb));
    const __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(x, zero), va),
                                        _mm256_mullo_epi16(_mm256_unpackhi_epi8(y, zero), vb));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i),
                        _mm256_packus_epi16(_mm256_srli_epi16(lo, 8), _mm256_srli_epi16(hi, 8)));
  }
  return i;
}

// 96 bytes (32 pixels) a step: three blocks of 32, whose first byte is
// channel 0, 2 and 1 in turn, each with the adds of its lanes. Answers how
// many bytes of each row were done.
__attribute__((target("avx2"))) size_t fill_blend_avx2(uint8_t* row, size_t pitch, size_t n,
                                                       size_t rows, uint32_t keep,
                                                       const uint32_t (&add)[3]) {
  // Lane k of the low half holds byte k (k < 8) or k + 8 of the block; of
  // the high half byte k + 8 or k + 16 (the in-lane unpack order).
  alignas(32) uint16_t adds[3][2][16];
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 16; ++k) {
      const int lo = k < 8 ? k : k + 8, hi = lo + 8;
      adds[j][0][k] = static_cast<uint16_t>(add[(32 * j + lo) % 3]);
      adds[j][1][k] = static_cast<uint16_t>(add[(32 * j + hi) % 3]);
    }
  __m256i lo_add[3], hi_add[3];
  for (int j = 0; j < 3; ++j) {
    lo_add[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(adds[j][0]));
    hi_add[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(adds[j][1]));
  }
  const __m256i vk = _mm256_set1_epi16(static_cast<int16_t>(keep));
  const __m256i zero = _mm256_setzero_si256();
  const size_t whole = n / 96 * 96;
  for (size_t r = 0; r < rows; ++r, row += pitch) {
    for (size_t i = 0; i < whole; i += 96) {
      for (int j = 0; j < 3; ++j) {
        auto* at = reinterpret_cast<__m256i*>(row + i + 32 * j);
        const __m256i x = _mm256_loadu_si256(at);
        const __m256i lo =
            _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(x, zero), vk), lo_add[j]);
        const __m256i hi =
            _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(x, zero), vk), hi_add[j]);
        _mm256_storeu_si256(at, _mm256_packus_epi16(_mm256_srli_epi16(lo, 8),
                                                    _mm256_srli_epi16(hi, 8)));
      }
    }
  }
  return whole;
}

// A byte minus lo, wrapped, is at most hi - lo exactly when it lies in
// [lo, hi]: a block lies wholly in the range when the largest of its
// wrapped bytes is at most hi - lo.
__attribute__((target("avx2"), always_inline)) inline __m256i wrapped(const uint8_t* p,
                                                                      __m256i lo) {
  return _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), lo);
}
__attribute__((target("avx2"), always_inline)) inline bool all_within(__m256i top, __m256i span) {
  return _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(top, span), span)) == -1;
}

// 128 bytes, then 32, a step while every byte lies in the range. Answers
// the first index of the block that holds a byte outside (or of the tail
// shorter than a block).
__attribute__((target("avx2"))) size_t run_end_avx2(const uint8_t* q, size_t k, size_t n,
                                                    uint8_t lo, uint8_t hi) {
  const __m256i vlo = _mm256_set1_epi8(static_cast<char>(lo));
  const __m256i span = _mm256_set1_epi8(static_cast<char>(hi - lo));
  for (; k + 128 <= n; k += 128) {
    const uint8_t* p = q + k;
    const __m256i top = _mm256_max_epu8(_mm256_max_epu8(wrapped(p, vlo), wrapped(p + 32, vlo)),
                                        _mm256_max_epu8(wrapped(p + 64, vlo), wrapped(p + 96, vlo)));
    if (!all_within(top, span)) break;
  }
  for (; k + 32 <= n; k += 32)
    if (!all_within(wrapped(q + k, vlo), span)) break;
  return k;
}

#endif

// Blocks of N bytes while the whole block lies in the range (a loop the
// compiler turns into vector compares).
template <size_t N>
size_t blocks_end(const uint8_t* q, size_t k, size_t n, uint8_t lo, uint8_t span) {
  for (; k + N <= n; k += N) {
    bool whole = true;
    for (size_t t = 0; t < N; ++t) whole &= static_cast<uint8_t>(q[k + t] - lo) <= span;
    if (!whole) break;
  }
  return k;
}

}  // namespace

void px_mix_bytes_plain(const uint8_t* a, const uint8_t* b, uint8_t* d, size_t n, uint32_t wa,
                        uint32_t wb) {
  for (size_t t = 0; t < n; ++t) d[t] = static_cast<uint8_t>((a[t] * wa + b[t] * wb) >> 8);
}

void px_mix_bytes(const uint8_t* a, const uint8_t* b, uint8_t* d, size_t n, uint32_t wa,
                  uint32_t wb) {
  size_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (n >= 32 && cpu_has_avx2() && forward_safe(a, d, n) && forward_safe(b, d, n))
    done = mix_bytes_avx2(a, b, d, n, wa, wb);
#endif
  px_mix_bytes_plain(a + done, b + done, d + done, n - done, wa, wb);
}

void px_fill_blend_rgb_plain(uint8_t* p, size_t pitch, size_t pixels, size_t rows, uint32_t keep,
                             const uint32_t (&add)[3]) {
  for (size_t r = 0; r < rows; ++r, p += pitch) {
    uint8_t* q = p;
    for (size_t x = 0; x < pixels; ++x, q += 3) {
      q[0] = static_cast<uint8_t>((q[0] * keep + add[0]) >> 8);
      q[1] = static_cast<uint8_t>((q[1] * keep + add[1]) >> 8);
      q[2] = static_cast<uint8_t>((q[2] * keep + add[2]) >> 8);
    }
  }
}

void px_fill_blend_rgb(uint8_t* p, size_t pitch, size_t pixels, size_t rows, uint32_t keep,
                       const uint32_t (&add)[3]) {
  size_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (pixels >= 32 && cpu_has_avx2())
    done = fill_blend_avx2(p, pitch, 3 * pixels, rows, keep, add) / 3;
#endif
  if (done < pixels) px_fill_blend_rgb_plain(p + 3 * done, pitch, pixels - done, rows, keep, add);
}

size_t px_run_end_plain(const uint8_t* q, size_t k, size_t n, uint8_t lo, uint8_t hi) {
  const uint8_t span = static_cast<uint8_t>(hi - lo);
  k = blocks_end<64>(q, k, n, lo, span);
  k = blocks_end<8>(q, k, n, lo, span);
  while (k < n && static_cast<uint8_t>(q[k] - lo) <= span) ++k;
  return k;
}

size_t px_run_end(const uint8_t* q, size_t k, size_t n, uint8_t lo, uint8_t hi) {
#if defined(__x86_64__) || defined(__i386__)
  if (n >= 32 && k <= n - 32 && cpu_has_avx2()) k = run_end_avx2(q, k, n, lo, hi);
#endif
  return px_run_end_plain(q, k, n, lo, hi);
}

}  // namespace kz3
