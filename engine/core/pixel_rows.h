// core/pixel_rows.h: row conversions between the pixel layouts that meet
// on the way from a decoded image to the screen, each with a plain loop and,
// on x86, a vector form chosen at run time; both give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kz3 {

// Copies the red, green and blue bytes of w RGBA pixels (alpha last) to w
// three-byte pixels while every alpha byte is 255. At the first pixel below
// 255 it stops and answers false: the pixels before it may have been
// written, the rest of the row is untouched.
bool px_rgba_opaque_to_rgb_row(const uint8_t* s, uint8_t* d, uint32_t w);
bool px_rgba_opaque_to_rgb_row_plain(const uint8_t* s, uint8_t* d, uint32_t w);

// SDL's RGB24 (red, green, blue bytes) to its RGB888 (a 32-bit word
// 0xXXRRGGBB), the unused byte set to 255; the byte order of
// cg_bgr_row_to_rgba, whose vector form it is.
void px_rgb_to_xrgb_row(const uint8_t* s, uint8_t* d, uint32_t w);

// SDL's RGB888 (a 32-bit 0xXXRRGGBB word, the top byte unused) to
// ABGR8888 with alpha 255, as SDL_ConvertPixels gives it: w pixels, four
// bytes each; s and d may be the same row.
void px_xrgb_to_abgr_row(const uint8_t* s, uint8_t* d, uint32_t w);
void px_xrgb_to_abgr_row_plain(const uint8_t* s, uint8_t* d, uint32_t w);

// One stored row of w BGR pixels to RGBA with alpha 255.
void cg_bgr_row_to_rgba(const uint8_t* s, uint8_t* d, uint32_t w);
// The same, each colour byte plus the byte of the RGBA row `up` (a delta
// row against the finished row above); alpha 255. The plain form is the
// one the vector form is tested against.
void cg_bgr_row_add_rgba(const uint8_t* s, const uint8_t* up, uint8_t* d, uint32_t w);
void cg_bgr_row_add_rgba_plain(const uint8_t* s, const uint8_t* up, uint8_t* d, uint32_t w);

// The keyed copy of 8-bit rows: `lines` rows of n bytes, `pitch` apart,
// from s to d, each destination byte taking the source byte unless that is
// the key. A destination row is its source row or apart from every source
// row, never a part of one. The select loop is the portable form; on x86 a
// vector form is chosen at run time, and all give the same bytes.
void px_keyed_rows(uint8_t* d, const uint8_t* s, size_t n, size_t lines, size_t pitch,
                   uint8_t key);
void px_keyed_rows_select(uint8_t* d, const uint8_t* s, size_t n, size_t lines, size_t pitch,
                          uint8_t key);

#if defined(__x86_64__) || defined(__i386__)
bool px_rgba_opaque_to_rgb_row_ssse3(const uint8_t* s, uint8_t* d, uint32_t w);
void px_xrgb_to_abgr_row_sse2(const uint8_t* s, uint8_t* d, uint32_t w);
void px_xrgb_to_abgr_row_avx2(const uint8_t* s, uint8_t* d, uint32_t w);
void px_keyed_rows_sse2(uint8_t* d, const uint8_t* s, size_t n, size_t lines, size_t pitch,
                        uint8_t key);
void px_keyed_rows_avx2(uint8_t* d, const uint8_t* s, size_t n, size_t lines, size_t pitch,
                        uint8_t key);
void px_keyed_rows_avx512(uint8_t* d, const uint8_t* s, size_t n, size_t lines, size_t pitch,
                          uint8_t key);
#endif

}  // namespace kz3
