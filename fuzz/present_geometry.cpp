// present_geometry.cpp: fuzzes the native-window present's geometry and CPU
// writers with host settings and frame sizes taken from the input. Every
// rectangle must stay inside its frame or buffer, and no writer may touch a
// byte outside the visible picture, the bars or the rows it owns.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/present_geometry.h"

namespace {

template <class T>
T take(const uint8_t*& p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  p += sizeof v;
  return v;
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kz3;
  if (size < 20) return 0;
  const uint8_t* p = data;
  PresentSettings s;
  s.view_width = take<int32_t>(p);
  s.view_height = take<int32_t>(p);
  s.density = take<float>(p);
  s.mode = take<int8_t>(p);
  const uint8_t flags = take<uint8_t>(p);
  s.filter = flags % 3;
  s.super_resolution = (flags & 0x10) != 0;
  const bool scanlines = (flags & 0x20) != 0;
  const int32_t fw = 1 + take<uint8_t>(p) % 64;
  const int32_t fh = 1 + take<uint8_t>(p) % 64;
  const int32_t extra = take<uint8_t>(p) % 5;

  const PresentRect crop = present_crop(fw, fh, s);
  check(crop.x >= 0 && crop.y >= 0 && crop.w >= 1 && crop.h >= 1 &&
        crop.x + crop.w <= fw && crop.y + crop.h <= fh);
  int32_t bw = 0, bh = 0;
  present_buffer_geometry(fw, fh, crop, s, &bw, &bh);
  check(bw >= 1 && bh >= 1);
  check((bw <= kPresentMaxBuffer && bh <= kPresentMaxBuffer) ||
        (s.view_width <= 0 || s.view_height <= 0));
  // Large buffers are checked for geometry only; small ones are drawn.
  const int32_t n = bw > 300 ? 1 + bw % 300 : bw;
  const int32_t h = bh > 300 ? 1 + bh % 300 : bh;
  const PresentRect dst = present_destination(n, h, fw, fh, s);
  check(dst.w >= 1 && dst.h >= 1);
  const PresentVisible vis = present_visible(dst, n, h);
  check(0 <= vis.left && vis.left <= vis.right && vis.right <= n);
  check(0 <= vis.top && vis.top <= vis.bottom && vis.bottom <= h);

  std::vector<uint8_t> frame(size_t(fw) * fh * 4);
  for (size_t i = 0; i < frame.size(); ++i)
    frame[i] = i % 4 == 3 ? 255 : uint8_t(i * 31 + (i >> 5));
  const int32_t stride = n + extra;
  std::vector<uint8_t> buf(size_t(stride) * h * 4, 0xCD);
  const WindowPixels out{buf.data(), n, h, stride};
  const FramePixels fp{frame.data(), fw, fh};
  ByteBuffer columns, rows;
  check(present_compose(out, fp, crop, dst, vis, s.filter, scanlines, columns, rows) ==
        Error::None);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = n; x < stride; ++x)
      for (int k = 0; k < 4; ++k) check(buf[(size_t(y) * stride + x) * 4 + k] == 0xCD);
  // Every pixel of the buffer was written and is opaque.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < n; ++x) check(buf[(size_t(y) * stride + x) * 4 + 3] == 255);
  return 0;
}
