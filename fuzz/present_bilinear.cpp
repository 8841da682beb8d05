// present_bilinear.cpp: the bilinear present writer (row interpolation,
// vector blends, scanlines darkened as rows are written) checked pixel by
// pixel against the four-weight rule computed directly, on frames, crops,
// destinations and buffers taken from the input. Nothing outside the
// visible part may be written.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/present_geometry.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t left;
  uint32_t next(uint32_t bound) {
    uint32_t v = 0;
    for (int k = 0; k < 3 && left; ++k, --left) v = v << 8 | *p++;
    return bound ? v % bound : v;
  }
};

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Source index pair and weight of the second, straight from the rule.
void tap(int32_t pos, int32_t d0, int32_t dsize, int32_t c0, int32_t csize, int32_t* i0,
         int32_t* i1, uint32_t* f) {
  double g = double(csize) * (pos - d0 + 0.5) / dsize - 0.5;
  g = std::min(std::max(g, 0.0), double(std::max(csize - 1, 0)));
  *i0 = c0 + int32_t(std::floor(g));
  *i1 = std::min(*i0 + 1, c0 + csize - 1);
  long w = std::lround((g - std::floor(g)) * 256.0);
  *f = uint32_t(std::clamp(w < 1 ? 0L : w, 0L, 256L));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kz3;
  if (size < 12) return 0;
  Reader in{data, size};
  const int32_t fw = 1 + int32_t(in.next(80)), fh = 1 + int32_t(in.next(40));
  PresentRect crop;
  crop.x = int32_t(in.next(uint32_t(fw)));
  crop.y = int32_t(in.next(uint32_t(fh)));
  crop.w = 1 + int32_t(in.next(uint32_t(fw - crop.x)));
  crop.h = 1 + int32_t(in.next(uint32_t(fh - crop.y)));
  const int32_t n = 1 + int32_t(in.next(200)), h = 1 + int32_t(in.next(60));
  const int32_t stride = n + int32_t(in.next(5));
  PresentRect dst;
  dst.w = 1 + int32_t(in.next(300));
  dst.h = 1 + int32_t(in.next(90));
  dst.x = int32_t(in.next(uint32_t(n + dst.w))) - dst.w / 2;
  dst.y = int32_t(in.next(uint32_t(h + dst.h))) - dst.h / 2;
  const bool scanlines = (in.next(2)) != 0;
  const PresentVisible vis = present_visible(dst, n, h);

  // The frame's bytes come from the rest of the input, repeated; alpha is
  // arbitrary, as a read-back may hold anything there.
  std::vector<uint8_t> frame(size_t(fw) * fh * 4);
  for (size_t i = 0; i < frame.size(); ++i)
    frame[i] = in.left ? in.p[i % in.left] : uint8_t(i * 37);
  std::vector<uint8_t> buf(size_t(stride) * h * 4, 0xCD);
  const WindowPixels out{buf.data(), n, h, stride};
  const FramePixels fp{frame.data(), fw, fh};
  ByteBuffer columns, rows;
  check(present_scale_bilinear(out, fp, crop, dst, vis, columns, rows, scanlines) == Error::None);

  for (int32_t y = 0; y < h; ++y) {
    int32_t y0 = 0, y1 = 0;
    uint32_t fy = 0;
    tap(y, dst.y, dst.h, crop.y, crop.h, &y0, &y1, &fy);
    for (int32_t x = 0; x < stride; ++x) {
      const uint8_t* got = &buf[(size_t(y) * stride + x) * 4];
      if (y < vis.top || y >= vis.bottom || x < vis.left || x >= vis.right) {
        for (int k = 0; k < 4; ++k) check(got[k] == 0xCD);
        continue;
      }
      int32_t x0 = 0, x1 = 0;
      uint32_t fx = 0;
      tap(x, dst.x, dst.w, crop.x, crop.w, &x0, &x1, &fx);
      auto p = [&](int32_t sx, int32_t sy, int k) -> uint32_t {
        return frame[(size_t(sy) * fw + sx) * 4 + k];
      };
      for (int k = 0; k < 3; ++k) {
        uint32_t v = ((256 - fx) * (256 - fy) * p(x0, y0, k) + fx * (256 - fy) * p(x1, y0, k) +
                      (256 - fx) * fy * p(x0, y1, k) + fx * fy * p(x1, y1, k) + 0x8000) >> 16;
        if (scanlines && (y & 1)) v = (v * 184) >> 8;
        check(got[k] == v);
      }
      check(got[3] == 255);
    }
  }
  return 0;
}
