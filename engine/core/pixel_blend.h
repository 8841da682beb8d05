// core/pixel_blend.h: the byte arithmetic of the 24-bit blends and fills,
// one row at a time: a plain loop, which the tests hold the others to, and,
// on x86, an AVX2 form chosen at run time. Every form gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kz3 {

// n bytes of d := (a x wa + b x wb) >> 8, with wa + wb <= 257 (every sum
// then fits 16 bits). d may be a or b, or lie wholly before or apart from
// them; a d that starts inside a or b after its first byte reads bytes this
// row wrote, as the plain loop does.
void px_mix_bytes(const uint8_t* a, const uint8_t* b, uint8_t* d, size_t n, uint32_t wa,
                  uint32_t wb);
void px_mix_bytes_plain(const uint8_t* a, const uint8_t* b, uint8_t* d, size_t n, uint32_t wa,
                        uint32_t wb);

// `rows` rows of `pixels` three-byte pixels, the first at p and each
// `pitch` bytes after the one before: byte k of each pixel := (p x keep +
// add[k]) >> 8, with p x keep + add[k] below 65,536 for every byte p (a
// colour c blended at alpha a: keep 256 - a, add c x (a + 1)).
void px_fill_blend_rgb(uint8_t* p, size_t pitch, size_t pixels, size_t rows, uint32_t keep,
                       const uint32_t (&add)[3]);
void px_fill_blend_rgb_plain(uint8_t* p, size_t pitch, size_t pixels, size_t rows, uint32_t keep,
                             const uint32_t (&add)[3]);

// Where the run of bytes from q[k] on whose values lie in [lo, hi] ends:
// the first index from k below n whose byte lies outside, else n (k when
// k >= n). The masked blends cut their rows into such runs.
size_t px_run_end(const uint8_t* q, size_t k, size_t n, uint8_t lo, uint8_t hi);
size_t px_run_end_plain(const uint8_t* q, size_t k, size_t n, uint8_t lo, uint8_t hi);

}  // namespace kz3
