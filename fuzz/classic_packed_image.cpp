// fuzz_classic_packed_image: the byte-command dialect's packed three-plane
// image decoder on arbitrary bytes, then drawn on a page. No crash, no
// access outside the input, the cell array, the pixels or the planes; the
// pixels are freed. A decoded image has the size its header gives.
#include <cstddef>
#include <cstdint>

#include "runtimes/classic/bytecmd/classic_bytecmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kz3::ClassicPlanes* planes = [] {
    auto* p = new kz3::ClassicPlanes;
    if (kz3::classic_planes_init(*p, {}) != kz3::Error::None) __builtin_trap();
    return p;
  }();
  kz3::ClassicImage image = kz3::classic_decode_packed_image({}, data, size);
  if (image.error != kz3::Error::None) return 0;
  if (size < 4 || image.width != data[2] * 8u || image.height != data[3] ||
      image.pixels.size() != size_t{image.width} * image.height)
    __builtin_trap();
  for (size_t i = 0; i < image.pixels.size(); ++i)
    if (image.pixels.data()[i] > 7) __builtin_trap();
  kz3::classic_plane_copy_region(*planes, 0, image);
  return 0;
}
