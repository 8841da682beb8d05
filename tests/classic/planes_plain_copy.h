// classic/planes_plain_copy.h: the planes' column and pixel copies as they
// were first written, byte by byte: the oracle the tests and the fuzz
// target hold the vector copies to.
#pragma once

#include <algorithm>
#include <cstdint>

#include "runtimes/classic/graphics/classic_planes.h"

namespace kz3::testing {

// A rectangle of w pixels and h lines from (sx, sy) of one plane to (dx, dy)
// of another: right to left within a line copied onto itself further right,
// and only the pixels whose source and destination both lie in the plane's
// width and lines (at most `line_limit`); keyed, source bytes equal to the
// key colour are not written. Every value within +-2^50.
inline void classic_plain_copy(ClassicPlanes& p, int64_t sx, int64_t sy, int64_t w, int64_t h,
                               uint32_t source, int64_t dx, int64_t dy, uint32_t destination,
                               bool keyed, int64_t line_limit) {
  const int64_t width = std::min<int64_t>(p.width, 640), lines = std::min<int64_t>(line_limit, 640);
  // The offsets k in 0..count - 1 for which a + k and b + k both lie in
  // 0..limit - 1.
  const auto first = [](int64_t a, int64_t b) { return std::max({int64_t{0}, -a, -b}); };
  const auto end = [](int64_t a, int64_t b, int64_t count, int64_t limit) {
    return std::min({count, limit - a, limit - b});
  };
  const bool backwards = source == destination && sy == dy && sx < dx;
  const int64_t k0 = first(sx, dx), k1 = end(sx, dx, w, width);
  for (int64_t i = first(sy, dy); i < end(sy, dy, h, lines); ++i)
    for (int64_t t = k0; t < k1; ++t) {
      const int64_t k = backwards ? k1 - 1 - (t - k0) : t;
      const uint8_t v = p.planes[source][(sy + i) * 640 + sx + k];
      if (!keyed || v != p.key_colour) p.planes[destination][(dy + i) * 640 + dx + k] = v;
    }
}

// classic_plane_blit and classic_plane_copy_keyed through the plain copy;
// an empty or inverted rectangle draws nothing.
inline void classic_plain_blit(ClassicPlanes& p, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                               uint32_t source, int64_t dx, int64_t dy, uint32_t destination,
                               bool keyed) {
  if (x1 < x0 || y1 < y0) return;
  classic_plain_copy(p, 8 * x0, y0, 8 * (x1 - x0 + 1), y1 - y0 + 1, source, 8 * dx, dy,
                     destination, keyed, 640);
}
inline void classic_plain_copy_keyed(ClassicPlanes& p, int64_t x0, int64_t y0, int64_t x1,
                                     int64_t y1, uint32_t source, int64_t dx, int64_t dy,
                                     uint32_t destination, bool keyed) {
  if (x1 < x0 || y1 < y0) return;
  classic_plain_copy(p, x0, y0, x1 - x0 + 1, y1 - y0 + 1, source, dx, dy, destination, keyed,
                     classic_planes_last_line(p) + 1);
}

}  // namespace kz3::testing
