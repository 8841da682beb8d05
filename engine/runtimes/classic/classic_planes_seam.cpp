// classic_planes_seam.cpp: the two plane primitives the views and the text
// output draw through, until the planes' own file provides them.
#include "runtimes/classic/classic_graphics.h"

namespace kz3 {
namespace {

// One row of a plane takes 640 bytes, one byte per pixel, however wide the picture is: pixel (10,
// 2) is byte 2 * 640 + 10 = 1290.
constexpr int64_t kSeamRow = 640;

int64_t seam_last_line(const ClassicPlanes& p) { return p.line_480 ? 479 : int64_t{p.height} - 1; }

}  // namespace

// Both corners are inclusive and may lie outside the picture. The rectangle is clipped first, and
// one that clips to nothing leaves the plane and its changed mark alone.
void classic_plane_fill_rect(ClassicPlanes& p, uint32_t plane, int64_t x0, int64_t y0,
                             int64_t x1, int64_t y1, uint8_t colour) {
  if (plane > 3 || !p.planes[plane]) return;
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  const int64_t width = p.width < kSeamRow ? p.width : kSeamRow;
  if (x1 > width - 1) x1 = width - 1;
  if (y1 > seam_last_line(p)) y1 = seam_last_line(p);
  if (y1 > kSeamRow - 1) y1 = kSeamRow - 1;
  if (x0 > x1 || y0 > y1) return;
  // Without full colour only the low four bits are stored, so 0x1F becomes 0x0F.
  const uint8_t c = p.full_colour ? colour : colour & 0x0F;
  for (int64_t y = y0; y <= y1; ++y)
    for (int64_t x = x0; x <= x1; ++x) p.planes[plane][y * kSeamRow + x] = c;
  if (plane == 0) p.changed = 1;
}

void classic_plane_copy_keyed(ClassicPlanes& p, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                              uint32_t source, int64_t dx, int64_t dy, uint32_t destination,
                              bool keyed) {
  if (source > 3 || destination > 3 || x1 < x0 || y1 < y0) return;
  uint8_t* s = p.planes[source];
  uint8_t* d = p.planes[destination];
  if (!s || !d) return;
  const int64_t lines = p.line_480 ? 480 : p.height;
  const int64_t width = p.width < kSeamRow ? p.width : kSeamRow;
  // A copy to the right within the same lines of one plane runs from right to left. Forwards, with
  // x0 = 0 and dx = 1, pixel 0 would be read again after each write and smear along the line.
  const bool backwards = source == destination && y0 == dy && x0 < dx;
  for (int64_t i = 0; i <= y1 - y0; ++i) {
    const int64_t sy = y0 + i, ty = dy + i;
    if (sy < 0 || ty < 0 || sy >= lines || ty >= lines) continue;
    for (int64_t n = 0; n <= x1 - x0; ++n) {
      const int64_t j = backwards ? x1 - x0 - n : n;
      const int64_t sx = x0 + j, tx = dx + j;
      // A pixel outside the picture is skipped rather than the rectangle moved, so the others keep
      // their offset from source to destination.
      if (sx < 0 || tx < 0 || sx >= width || tx >= width) continue;
      const uint8_t v = s[sy * kSeamRow + sx];
      if (keyed && v == p.key_colour) continue;
      d[ty * kSeamRow + tx] = v;
    }
  }
  if (destination == 0) p.changed = 1;
}

}  // namespace kz3
