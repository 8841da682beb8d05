// Fuzzes PNG decoding; every image that decodes is encoded again and must
// decode to the same pixels.
#include "fuzz_cg.h"

using namespace kz3;

// Takes one input through decode, encode and decode again, and traps if the pixel buffer is not
// exactly four bytes per pixel or the second decode fails or differs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t diags = 0;
  const CgDiagHook hook{&diags, fuzz::count_diag, true};
  Result<PngDecodeResult> r = cg_png_decode(nullptr, fuzz::bounded_image(), {data, size}, hook);
  if (!r.ok()) return 0;
  CgImage* img = r.value.image;
  if (img->pixels_len != uint64_t{img->width} * img->height * 4) __builtin_trap();
  // Only images of up to 65536 pixel bytes, such as 128 x 128, take the round trip, which bounds
  // its cost.
  if (img->pixels_len <= (uint64_t{1} << 16)) {
    Result<PngEncodeResult> enc = cg_png_encode(nullptr, fuzz::bounded(), *img);
    if (enc.ok() && enc.value.written) {
      Result<PngDecodeResult> back = cg_png_decode(nullptr, fuzz::bounded(), enc.value.bytes.bytes(), {});
      if (!back.ok() || back.value.image->pixels_len != img->pixels_len ||
          (img->pixels_len &&
           std::memcmp(back.value.image->pixels, img->pixels, img->pixels_len) != 0))
        __builtin_trap();
      (void)cg_free(back.value.image);
    }
  }
  (void)cg_free(img);
  return 0;
}
