// fuzz_classic_bmp: a BMP picture from the input drawn into a plane of the
// classic planes, with or without its palette (the first byte picks the
// plane and the palette flag). Nothing may be read outside the input or
// written outside the planes, and a drawn picture's answer must describe it.
#include <cstdint>
#include <cstdlib>

#include "runtimes/classic/classic_hooks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static kz3::ClassicPlanes* planes = [] {
    auto* p = new kz3::ClassicPlanes;
    if (kz3::classic_planes_init(*p, {}) != kz3::Error::None) std::abort();
    return p;
  }();
  kz3::ClassicImageRequest r;
  r.bytes = {data + 1, size - 1};
  r.planes = planes;
  r.plane = data[0] & 3;
  r.take_palette = (data[0] >> 2) & 1;
  kz3::ClassicImageResult out;
  if (kz3::classic_decode_bmp(nullptr, r, &out) != kz3::Error::None) __builtin_trap();
  if (out.drawn && (out.width == 0 || out.height == 0 || out.width > 4096 || out.height > 4096))
    __builtin_trap();
  if (!out.drawn && (out.x | out.y | out.width | out.height)) __builtin_trap();
  if (planes->brightness > 15) __builtin_trap();
  return 0;
}
