// fuzz_classic_image256: the classic 256-colour picture test and decoder on
// arbitrary files, the picture drawn into a plane with its palette: no
// access outside the buffers, every allocation freed.
#include <cstddef>
#include <cstdint>

#include "runtimes/classic/graphics/classic_graphics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kz3::ClassicPlanes planes;
  static const bool ready = kz3::classic_planes_init(planes, {}) == kz3::Error::None;
  if (!ready) __builtin_trap();
  (void)kz3::classic_image_header_valid({data, size});
  kz3::ClassicImage256 img = kz3::classic_decode_image({}, {data, size});
  if (img.error == kz3::Error::None) {
    if (img.pixels.size() != size_t{img.width} * img.height) __builtin_trap();
    kz3::classic_put_image(planes, size % 4, img.x, img.y, img.width, img.height,
                           img.pixels.bytes(), std::span<const uint8_t, 1024>(img.palette), true);
  } else if (img.pixels.data()) {
    __builtin_trap();
  }
  return 0;
}
