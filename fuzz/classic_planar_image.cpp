// fuzz_classic_planar_image: the classic 16-colour picture decoder on
// arbitrary files, drawn into a plane, and both code-table streams on the
// same bytes taken as one part over a small group buffer: no access outside
// the buffers, every allocation freed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtimes/classic/graphics/classic_graphics.h"

namespace {

kz3::ClassicPlanes& fuzz_planes() {
  static kz3::ClassicPlanes p;
  static const bool ready = kz3::classic_planes_init(p, {}) == kz3::Error::None;
  if (!ready) __builtin_trap();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kz3::ClassicImage img = kz3::classic_decode_planar_image({}, data, size);
  if (img.error == kz3::Error::None) {
    if (img.pixels.size() != size_t{img.width} * img.height) __builtin_trap();
    for (size_t i = 0; i < img.pixels.size(); ++i)
      if (img.pixels.data()[i] > 15) __builtin_trap();
    kz3::classic_plane_copy_region(fuzz_planes(), 1, img);
  } else if (img.pixels.data()) {
    __builtin_trap();
  }
  // The same bytes as a part of either stream, limited to 3 lines a column.
  std::vector<uint32_t> groups(4 * 6, 0);
  const kz3::ClassicGroupBuffer out{groups.data(), 4, 6};
  const uint8_t limit = size ? data[0] % 8 : 0;
  const kz3::ClassicLineLimit lines{limit, static_cast<uint8_t>(limit & 1)};
  (void)kz3::classic_decode_codes16({data, size}, lines, 1, out);
  (void)kz3::classic_decode_codes24({data, size}, lines, 1, out);
  (void)kz3::classic_planar_stream_kind({data, size});
  return 0;
}
