// fuzz_brenn95_bitmap: Windows bitmaps as the brenn95 runtime's system 29
// reads them: the header's checks, the decode into an indexed image, and the
// keyed copy onto a 640 x 400 surface at the picture's position when it fits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "assets/cg/cg.h"
#include "runtimes/brenn95/brenn95_raster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kz3;
  static Brenn95Raster* raster = [] {
    auto* r = new Brenn95Raster;
    if (brenn95_create_surface_slot(*r, 0, 640, -400) != Error::None) std::abort();
    return r;
  }();
  const std::vector<uint8_t> file(data, data + size);
  const Result<Brenn95Bitmap> m = brenn95_bitmap_header(file);
  if (!m.ok()) return 0;
  const Result<CgImage*> pic = brenn95_bitmap_decode(Allocator{}, file, m.value);
  if (!pic.ok()) return 0;
  CgImage& c = *pic.value;
  const Brenn95Surface src{c.pixels, c.pixels_len, c.width, c.height, c.width};
  const Error e = brenn95_raster_copy(src, {0, 0, c.width, c.height}, raster->surfaces[0], c.x,
                                      c.y, uint8_t{0});
  const bool fits = uint64_t{c.x} + c.width <= 640 && uint64_t{c.y} + c.height <= 400;
  if ((e == Error::None) != fits) std::abort();
  if (cg_free(pic.value) != Error::None) std::abort();
  return 0;
}
