// present_geometry.cpp: crop, buffer geometry and destination of the
// native-window present, and the CPU writers into the locked buffer. Column
// indices and weights are computed once per present; bilinear rows are
// interpolated once per source row and blended per output row.
#include "platform/present_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kz3 {
namespace {

constexpr double kAspectSlack = 0.0001;
// Bound of destination sides that have no other bound (mode 3).
constexpr int32_t kLargeSide = 1 << 30;

inline uint32_t load_px(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store_px(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Opaque black, bytes 0, 0, 0, 255.
inline uint32_t black_px() {
  const uint8_t b[4] = {0, 0, 0, 255};
  return load_px(b);
}

inline uint8_t* out_row(const WindowPixels& out, int32_t y) {
  return out.bits + static_cast<size_t>(y) * static_cast<size_t>(out.stride) * 4;
}
inline const uint8_t* frame_row(const FramePixels& f, int32_t y) {
  return f.pixels + static_cast<size_t>(y) * static_cast<size_t>(f.width) * 4;
}

void fill_black(uint8_t* p, int32_t count) {
  const uint32_t k = black_px();
  for (int32_t i = 0; i < count; ++i) store_px(p + static_cast<size_t>(i) * 4, k);
}

// Makes room for n int32 values in a buffer that only grows.
int32_t* int_table(ByteBuffer& b, size_t n) {
  if (b.reserve_exact(n * sizeof(int32_t)) != Error::None) return nullptr;
  return reinterpret_cast<int32_t*>(b.data());
}

}  // namespace

int32_t present_round_clamped(double v, int32_t lo, int32_t hi) {
  if (std::isnan(v)) return lo;
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return static_cast<int32_t>(std::round(v));
}

PresentRect present_crop(int32_t frame_w, int32_t frame_h,
                         const PresentSettings& s) {
  PresentRect c{0, 0, frame_w, frame_h};
  const int32_t e = s.view_width, f = s.view_height;
  if (e <= 0 || f <= 0 || s.mode != 1 || frame_w <= 0 || frame_h <= 0) return c;
  const double t = static_cast<double>(e) / f;
  const double a = static_cast<double>(frame_w) / frame_h;
  if (t > a + kAspectSlack) {
    c.h = present_round_clamped(frame_w / t, 1, frame_h);
    c.y = (frame_h - c.h) / 2;
  } else if (t < a - kAspectSlack) {
    c.w = present_round_clamped(t * frame_h, 1, frame_w);
    c.x = (frame_w - c.w) / 2;
  }
  return c;
}

void present_buffer_geometry(int32_t frame_w, int32_t frame_h,
                             const PresentRect& crop, const PresentSettings& s,
                             int32_t* bw, int32_t* bh) {
  const int32_t e = s.view_width, f = s.view_height, m = s.mode;
  if (e <= 0 || f <= 0 || frame_w <= 0 || frame_h <= 0) {
    *bw = frame_w;
    *bh = frame_h;
    return;
  }
  if (s.filter != 2 || s.super_resolution || m == 3 || m == 4) {
    *bw = e;
    *bh = f;
    if (e > kPresentMaxBuffer || f > kPresentMaxBuffer) {
      const double k = static_cast<double>(kPresentMaxBuffer) / std::max(e, f);
      *bw = std::max(present_round_clamped(e * k, 0, kPresentMaxBuffer), 1);
      *bh = std::max(present_round_clamped(f * k, 0, kPresentMaxBuffer), 1);
    }
    return;
  }
  // Linear filter without upscaling: the compositor scales the buffer.
  const double t = static_cast<double>(e) / f;
  const double a = static_cast<double>(frame_w) / frame_h;
  int32_t w = frame_w, h = frame_h;
  if (m == 2) {
  } else if (m == 1) {
    w = crop.w;
    h = crop.h;
  } else if (t > a + kAspectSlack) {
    w = std::max(frame_w, present_round_clamped(t * frame_h, 1, kLargeSide));
  } else if (t < a - kAspectSlack) {
    h = std::max(frame_h, present_round_clamped(frame_w / t, 1, kLargeSide));
  }
  if (w > std::min(std::max(frame_w, e), kPresentMaxBuffer) ||
      h > std::min(std::max(frame_h, f), kPresentMaxBuffer)) {
    w = std::min(e, kPresentMaxBuffer);
    h = std::min(f, kPresentMaxBuffer);
  }
  *bw = w;
  *bh = h;
}

PresentRect present_destination(int32_t n, int32_t h, int32_t frame_w,
                                int32_t frame_h, const PresentSettings& s) {
  const int32_t e = s.view_width, f = s.view_height, m = s.mode;
  if (m == 1 || m == 2) return {0, 0, n, h};
  PresentRect d;
  bool fit = true;
  if (m == 4) {
    const int32_t k = std::min((e > 0 ? e : n) / frame_w, (f > 0 ? f : h) / frame_h);
    if (k >= 1) {
      const double sx = e > 0 ? static_cast<double>(n) / e : 1.0;
      const double sy = f > 0 ? static_cast<double>(h) / f : 1.0;
      d.w = std::max(present_round_clamped(static_cast<double>(k) * frame_w * sx, 0, kLargeSide), 1);
      d.h = std::max(present_round_clamped(static_cast<double>(k) * frame_h * sy, 0, kLargeSide), 1);
      fit = false;
    }
  } else if (m == 3) {
    const double g = std::max(static_cast<double>(s.density), 1.0);
    const double sx = e > 0 ? static_cast<double>(n) / e : 1.0;
    const double sy = f > 0 ? static_cast<double>(h) / f : 1.0;
    d.w = std::max(present_round_clamped(frame_w * g * sx, 0, kLargeSide), 1);
    d.h = std::max(present_round_clamped(frame_h * g * sy, 0, kLargeSide), 1);
    fit = false;
  }
  if (fit) {
    const double z = std::min(static_cast<double>(n) / frame_w,
                              static_cast<double>(h) / frame_h);
    d.w = present_round_clamped(z * frame_w, 1, std::max(n, 1));
    d.h = present_round_clamped(z * frame_h, 1, std::max(h, 1));
  }
  d.x = (n - d.w) / 2;
  d.y = (h - d.h) / 2;
  return d;
}

PresentVisible present_visible(const PresentRect& dst, int32_t n, int32_t h) {
  auto clamp64 = [](int64_t v, int32_t hi) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, hi));
  };
  PresentVisible v;
  v.left = clamp64(dst.x, n);
  v.top = clamp64(dst.y, h);
  v.right = clamp64(static_cast<int64_t>(dst.x) + dst.w, n);
  v.bottom = clamp64(static_cast<int64_t>(dst.y) + dst.h, h);
  return v;
}

void present_fill_bars(const WindowPixels& out, const PresentVisible& vis) {
  for (int32_t y = 0; y < out.height; ++y) {
    uint8_t* row = out_row(out, y);
    if (y < vis.top || y >= vis.bottom || vis.left >= vis.right) {
      fill_black(row, out.width);
      continue;
    }
    fill_black(row, vis.left);
    fill_black(row + static_cast<size_t>(vis.right) * 4, out.width - vis.right);
  }
}

void present_copy_direct(const WindowPixels& out, const FramePixels& frame,
                         const PresentRect& crop, const PresentRect& dst,
                         const PresentVisible& vis) {
  const size_t bytes = static_cast<size_t>(vis.right - vis.left) * 4;
  const int32_t sx = crop.x + (vis.left - dst.x);
  for (int32_t y = vis.top; y < vis.bottom; ++y) {
    const uint8_t* src = frame_row(frame, crop.y + (y - dst.y)) + static_cast<size_t>(sx) * 4;
    std::memcpy(out_row(out, y) + static_cast<size_t>(vis.left) * 4, src, bytes);
  }
}

Error present_scale_nearest(const WindowPixels& out, const FramePixels& frame,
                            const PresentRect& crop, const PresentRect& dst,
                            const PresentVisible& vis, ByteBuffer& columns) {
  const int32_t vw = vis.right - vis.left;
  int32_t* col = int_table(columns, static_cast<size_t>(vw));
  if (!col) return Error::OutOfMemory;
  for (int32_t i = 0; i < vw; ++i) {
    const int64_t x = vis.left + i;
    const int64_t s = (x - dst.x) * crop.w / dst.w;
    col[i] = crop.x + static_cast<int32_t>(std::clamp<int64_t>(s, 0, crop.w - 1));
  }
  int32_t previous = -1;
  const uint8_t* previous_row = nullptr;
  const size_t bytes = static_cast<size_t>(vw) * 4;
  for (int32_t y = vis.top; y < vis.bottom; ++y) {
    const int64_t s = (static_cast<int64_t>(y) - dst.y) * crop.h / dst.h;
    const int32_t sy = crop.y + static_cast<int32_t>(std::clamp<int64_t>(s, 0, crop.h - 1));
    uint8_t* o = out_row(out, y) + static_cast<size_t>(vis.left) * 4;
    if (sy == previous) {
      std::memcpy(o, previous_row, bytes);
      continue;
    }
    const uint8_t* src = frame_row(frame, sy);
    for (int32_t i = 0; i < vw; ++i)
      store_px(o + static_cast<size_t>(i) * 4, load_px(src + static_cast<size_t>(col[i]) * 4));
    previous = sy;
    previous_row = o;
  }
  return Error::None;
}

namespace {

struct Tap {
  int32_t i0, i1, f;  // first and second source index, weight of the second
};

Tap bilinear_tap(int32_t pos, int32_t d0, int32_t dsize, int32_t c0, int32_t csize) {
  double g = static_cast<double>(csize) * (pos - d0 + 0.5) / dsize - 0.5;
  g = std::clamp(g, 0.0, static_cast<double>(std::max(csize - 1, 0)));
  const double fl = std::floor(g);
  Tap t;
  t.i0 = c0 + static_cast<int32_t>(fl);
  t.i1 = std::min(t.i0 + 1, c0 + csize - 1);
  long fw = std::lround((g - fl) * 256.0);
  if (fw < 1) fw = 0;
  if (fw > 256) fw = 256;
  t.f = static_cast<int32_t>(fw);
  return t;
}

// One source row interpolated across the visible columns: 4 lanes a pixel,
// each (256 - fx) * p0 + fx * p1. The alpha lane is 255 * 256 so that the
// vertical blend yields 255.
void interpolate_row(const uint8_t* src, const int32_t* col, int32_t vw,
                     uint16_t* dst) {
  for (int32_t i = 0; i < vw; ++i) {
    const uint8_t* p0 = src + static_cast<size_t>(col[3 * i]) * 4;
    const uint8_t* p1 = src + static_cast<size_t>(col[3 * i + 1]) * 4;
    const uint32_t fx = static_cast<uint32_t>(col[3 * i + 2]);
    const uint32_t gx = 256 - fx;
    uint16_t* d = dst + static_cast<size_t>(i) * 4;
    d[0] = static_cast<uint16_t>(gx * p0[0] + fx * p1[0]);
    d[1] = static_cast<uint16_t>(gx * p0[1] + fx * p1[1]);
    d[2] = static_cast<uint16_t>(gx * p0[2] + fx * p1[2]);
    d[3] = 0xFF00;
  }
}

void blend_rows(const uint16_t* a, const uint16_t* b, uint32_t fy, size_t lanes,
                uint8_t* out) {
  const uint32_t gy = 256 - fy;
  for (size_t k = 0; k < lanes; ++k)
    out[k] = static_cast<uint8_t>((gy * a[k] + fy * b[k] + 0x8000u) >> 16);
}

}  // namespace

Error present_scale_bilinear(const WindowPixels& out, const FramePixels& frame,
                             const PresentRect& crop, const PresentRect& dst,
                             const PresentVisible& vis, ByteBuffer& columns,
                             ByteBuffer& rows) {
  const int32_t vw = vis.right - vis.left;
  int32_t* col = int_table(columns, static_cast<size_t>(vw) * 3);
  if (!col) return Error::OutOfMemory;
  const size_t lanes = static_cast<size_t>(vw) * 4;
  if (rows.reserve_exact(2 * lanes * sizeof(uint16_t)) != Error::None)
    return Error::OutOfMemory;
  for (int32_t i = 0; i < vw; ++i) {
    const Tap t = bilinear_tap(vis.left + i, dst.x, dst.w, crop.x, crop.w);
    col[3 * i] = t.i0;
    col[3 * i + 1] = t.i1;
    col[3 * i + 2] = t.f;
  }
  uint16_t* slot[2] = {reinterpret_cast<uint16_t*>(rows.data()),
                       reinterpret_cast<uint16_t*>(rows.data()) + lanes};
  int32_t held[2] = {-1, -1};
  auto row_for = [&](int32_t sy, int keep) -> const uint16_t* {
    for (int k = 0; k < 2; ++k)
      if (held[k] == sy) return slot[k];
    const int k = keep == 0 ? 1 : 0;  // never overwrite the row in use
    interpolate_row(frame_row(frame, sy), col, vw, slot[k]);
    held[k] = sy;
    return slot[k];
  };
  for (int32_t y = vis.top; y < vis.bottom; ++y) {
    const Tap t = bilinear_tap(y, dst.y, dst.h, crop.y, crop.h);
    const uint16_t* r0 = row_for(t.i0, -1);
    const int keep0 = r0 == slot[0] ? 0 : 1;
    const uint16_t* r1 = row_for(t.i1, keep0);
    blend_rows(r0, r1, static_cast<uint32_t>(t.f), lanes,
               out_row(out, y) + static_cast<size_t>(vis.left) * 4);
  }
  return Error::None;
}

void present_apply_scanlines(const WindowPixels& out, const PresentVisible& vis) {
  for (int32_t y = vis.top; y < vis.bottom; ++y) {
    if ((y & 1) == 0) continue;
    uint8_t* p = out_row(out, y) + static_cast<size_t>(vis.left) * 4;
    const size_t n = static_cast<size_t>(vis.right - vis.left) * 4;
    for (size_t k = 0; k < n; k += 4) {
      p[k] = static_cast<uint8_t>((p[k] * 184u) >> 8);
      p[k + 1] = static_cast<uint8_t>((p[k + 1] * 184u) >> 8);
      p[k + 2] = static_cast<uint8_t>((p[k + 2] * 184u) >> 8);
    }
  }
}

Error present_compose(const WindowPixels& out, const FramePixels& frame,
                      const PresentRect& crop, const PresentRect& dst,
                      const PresentVisible& vis, int32_t filter, bool scanlines,
                      ByteBuffer& columns, ByteBuffer& rows) {
  present_fill_bars(out, vis);
  if (vis.empty()) return Error::None;
  Error e = Error::None;
  if (dst.w == crop.w && dst.h == crop.h)
    present_copy_direct(out, frame, crop, dst, vis);
  else if (filter == 2)
    e = present_scale_bilinear(out, frame, crop, dst, vis, columns, rows);
  else
    e = present_scale_nearest(out, frame, crop, dst, vis, columns);
  if (e != Error::None) return e;
  if (scanlines) present_apply_scanlines(out, vis);
  return Error::None;
}

}  // namespace kz3
