// fuzz_classic_plane_copy: the classic planes' column and pixel copies,
// keyed and plain, on rectangles, planes and plane bytes from the input,
// byte for byte against the plain byte copy of the tests; the screen is
// 400 or 480 lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "classic/planes_plain_copy.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
  // Mostly a coordinate near the planes; a first byte of 0xFF gives one
  // of up to 45 bits, past which the copies take their arithmetic wide.
  int64_t coordinate() {
    const uint8_t lead = byte();
    if (lead == 0xFF) {
      int64_t v = static_cast<int8_t>(byte());
      for (int i = 0; i < 5; ++i) v = v * 256 + byte();
      return v;
    }
    return static_cast<int16_t>(lead << 8 | byte()) % 1024;
  }
};

struct Both {
  kz3::ClassicPlanes ours, plain;
  bool ready = kz3::classic_planes_init(ours, {}) == kz3::Error::None &&
               kz3::classic_planes_init(plain, {}) == kz3::Error::None;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Both b;
  if (!b.ready) __builtin_trap();
  Reader r{data, size};
  const uint8_t mode = r.byte();
  const int64_t x0 = r.coordinate(), y0 = r.coordinate(), x1 = r.coordinate(),
                y1 = r.coordinate(), dx = r.coordinate(), dy = r.coordinate();
  const uint32_t source = r.byte() % 5, destination = r.byte() % 5;
  // The rest of the input, over and over, is every plane's bytes, each
  // plane from a byte further on.
  for (uint32_t p = 0; p < kz3::kClassicPlaneCount; ++p) {
    uint8_t* to = b.ours.planes[p];
    const size_t left = size - r.at;
    for (size_t i = 0; i < kz3::kClassicPlaneBytes;) {
      const size_t from = left ? (i + p) % left : 0;
      const size_t n = left ? std::min(left - from, kz3::kClassicPlaneBytes - i) : 1;
      if (left) std::memcpy(to + i, data + r.at + from, n);
      else to[i] = static_cast<uint8_t>(i);
      i += n;
    }
    std::memcpy(b.plain.planes[p], to, kz3::kClassicPlaneBytes);
  }
  const bool keyed = mode & 1;
  b.ours.line_480 = b.plain.line_480 = (mode >> 2) & 1;
  b.ours.key_colour = b.plain.key_colour = static_cast<uint8_t>(mode >> 3);
  if (mode & 2) {
    kz3::classic_plane_blit(b.ours, x0, y0, x1, y1, source, dx, dy, destination, keyed);
    if (source < 4 && destination < 4)
      kz3::testing::classic_plain_blit(b.plain, x0, y0, x1, y1, source, dx, dy, destination,
                                       keyed);
  } else {
    kz3::classic_plane_copy_keyed(b.ours, x0, y0, x1, y1, source, dx, dy, destination, keyed);
    if (source < 4 && destination < 4)
      kz3::testing::classic_plain_copy_keyed(b.plain, x0, y0, x1, y1, source, dx, dy,
                                             destination, keyed);
  }
  for (uint32_t p = 0; p < kz3::kClassicPlaneCount; ++p)
    if (std::memcmp(b.ours.planes[p], b.plain.planes[p], kz3::kClassicPlaneBytes) != 0)
      __builtin_trap();
  return 0;
}
