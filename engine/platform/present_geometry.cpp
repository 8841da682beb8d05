// platform/present_geometry.cpp: crop, buffer geometry and destination of the
// native-window present, and the CPU writers into the locked buffer. Column
// indices and weights are computed once per present; bilinear rows are
// interpolated once per source row and blended per output row, with SSE2
// where the target has it and the same integer steps otherwise.
#include "platform/present_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/pixel_rows.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kz3 {
namespace {

// Works out how a frame fits a window buffer and writes its pixels there. present_crop picks the
// part of the frame to show, present_buffer_geometry sizes the buffer, present_destination places
// the picture in it and present_visible cuts that to the buffer's edges. present_compose then
// draws the black bars and chooses between direct copy, nearest and bilinear scaling. The caller
// owns the two scratch buffers and passes them in again for reuse. This slack keeps aspect ratios
// that differ by a rounding error from being treated as different.
constexpr double kAspectSlack = 0.0001;
// Bound of destination sides that have no other bound (mode 3).
constexpr int32_t kLargeSide = 1 << 30;

// Copying four bytes avoids the alignment and aliasing rules that a direct uint32_t read through a
// byte pointer would have to meet.
inline uint32_t load_px(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store_px(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Opaque black, bytes 0, 0, 0, 255.
inline uint32_t black_px() {
  // Built from bytes, so the order in memory is the same on either endianness.
  const uint8_t b[4] = {0, 0, 0, 255};
  return load_px(b);
}

inline uint8_t* out_row(const WindowPixels& out, int32_t y) {
  // The stride counts pixels, hence the factor 4. The operands are widened first so that the
  // product is not formed in 32 bits.
  return out.bits + static_cast<size_t>(y) * static_cast<size_t>(out.stride) * 4;
}
inline const uint8_t* frame_row(const FramePixels& f, int32_t y) {
  // Frame rows are packed without padding: the width is also the distance between rows.
  return f.pixels + static_cast<size_t>(y) * static_cast<size_t>(f.width) * 4;
}

// A count of zero or less writes nothing, so a bar of no width needs no test at the call.
void fill_black(uint8_t* p, int32_t count) {
  const uint32_t k = black_px();
  for (int32_t i = 0; i < count; ++i) store_px(p + static_cast<size_t>(i) * 4, k);
}

// Makes room for n int32 values in a buffer that only grows.
int32_t* int_table(ByteBuffer& b, size_t n) {
  // The pointer is taken after the reserve, because growing can move the storage. The old contents
  // mean nothing, so each user fills the table again.
  if (b.reserve_exact(n * sizeof(int32_t)) != Error::None) return nullptr;
  return reinterpret_cast<int32_t*>(b.data());
}

}  // namespace

// Clamps before converting, because a double outside int32's range has no defined conversion. NaN
// would pass both comparisons, so it is sent to lo first. The bounds are whole numbers, so
// rounding cannot leave the range again; halves round away from zero, 2.5 to 3.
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
  // Cropping belongs to mode 1. Other modes, and sizes that would divide by zero or make no sense,
  // keep the whole frame.
  if (e <= 0 || f <= 0 || s.mode != 1 || frame_w <= 0 || frame_h <= 0) return c;
  const double t = static_cast<double>(e) / f;
  const double a = static_cast<double>(frame_w) / frame_h;
  if (t > a + kAspectSlack) {
    // The view is wider than the frame, so rows are cut: a 640x480 frame in a 1920x1080 view keeps
    // 640 / 1.7778 = 360 rows, starting at row 60.
    c.h = present_round_clamped(frame_w / t, 1, frame_h);
    c.y = (frame_h - c.h) / 2;
  } else if (t < a - kAspectSlack) {
    // The view is narrower, so columns are cut: the same frame in a 400x480 view keeps 400
    // columns, starting at column 120.
    c.w = present_round_clamped(t * frame_h, 1, frame_w);
    c.x = (frame_w - c.w) / 2;
  }
  return c;
}

void present_buffer_geometry(int32_t frame_w, int32_t frame_h,
                             const PresentRect& crop, const PresentSettings& s,
                             int32_t* bw, int32_t* bh) {
  const int32_t e = s.view_width, f = s.view_height, m = s.mode;
  // Without a usable view or frame size there is no ratio to work with, so the buffer takes the
  // frame's size.
  if (e <= 0 || f <= 0 || frame_w <= 0 || frame_h <= 0) {
    *bw = frame_w;
    *bh = frame_h;
    return;
  }
  // In these cases the buffer gets the view's size, so the scaling is done before the compositor
  // sees it.
  if (s.filter != 2 || s.super_resolution || m == 3 || m == 4) {
    *bw = e;
    *bh = f;
    if (e > kPresentMaxBuffer || f > kPresentMaxBuffer) {
      // One factor shrinks both sides and so keeps the aspect: a longer side of twice the limit
      // gives 0.5. The minimum of 1 stops a very thin view from losing a side.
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
  // Mode 2 keeps the frame's size and leaves the stretching to the compositor.
  if (m == 2) {
  } else if (m == 1) {
    w = crop.w;
    h = crop.h;
  } else if (t > a + kAspectSlack) {
    // Widens the buffer to the view's aspect and leaves room for side bars: a 640x480 frame in a
    // 1920x1080 view gives 853x480. present_destination then finds a scale of 1 and puts the frame
    // at x 106, so its pixels are copied unscaled.
    w = std::max(frame_w, present_round_clamped(t * frame_h, 1, kLargeSide));
  } else if (t < a - kAspectSlack) {
    // The same for a taller view: a 640x480 frame in a 1080x1920 view gives 640x1138, with the
    // bars above and below.
    h = std::max(frame_h, present_round_clamped(frame_w / t, 1, kLargeSide));
  }
  // An extreme view could ask for a huge buffer. A 640x480 frame in a 1000x10 view would need a
  // width of 48,000, more than frame and view have, so the view's own size is used, with each side
  // held to the limit.
  if (w > std::min(std::max(frame_w, e), kPresentMaxBuffer) ||
      h > std::min(std::max(frame_h, f), kPresentMaxBuffer)) {
    w = std::min(e, kPresentMaxBuffer);
    h = std::min(f, kPresentMaxBuffer);
  }
  *bw = w;
  *bh = h;
}

// n and h are the buffer's width and height. The frame's sides are divisors here and must be
// positive. The result may be larger than the buffer and start at negative coordinates;
// present_visible does the cutting.
PresentRect present_destination(int32_t n, int32_t h, int32_t frame_w,
                                int32_t frame_h, const PresentSettings& s) {
  const int32_t e = s.view_width, f = s.view_height, m = s.mode;
  if (m == 1 || m == 2) return {0, 0, n, h};
  PresentRect d;
  bool fit = true;
  if (m == 4) {
    // Mode 4 scales by whole factors. A 640x480 frame in a 1920x1080 view allows 3 across and 2
    // down, so 2 is taken: 1280x960. When the frame is larger than the view the factor is 0 and
    // the fit below takes over.
    const int32_t k = std::min((e > 0 ? e : n) / frame_w, (f > 0 ? f : h) / frame_h);
    if (k >= 1) {
      // The factor was found in view pixels. These ratios convert to buffer pixels, which differ
      // when the buffer was reduced to its limit.
      const double sx = e > 0 ? static_cast<double>(n) / e : 1.0;
      const double sy = f > 0 ? static_cast<double>(h) / f : 1.0;
      d.w = std::max(present_round_clamped(static_cast<double>(k) * frame_w * sx, 0, kLargeSide), 1);
      d.h = std::max(present_round_clamped(static_cast<double>(k) * frame_h * sy, 0, kLargeSide), 1);
      fit = false;
    }
  } else if (m == 3) {
    // Mode 3 sizes the picture by the density, at least 1, and not by the view: 640x480 at density
    // 2 is 1280x960, even if that overflows the buffer.
    const double g = std::max(static_cast<double>(s.density), 1.0);
    const double sx = e > 0 ? static_cast<double>(n) / e : 1.0;
    const double sy = f > 0 ? static_cast<double>(h) / f : 1.0;
    d.w = std::max(present_round_clamped(frame_w * g * sx, 0, kLargeSide), 1);
    d.h = std::max(present_round_clamped(frame_h * g * sy, 0, kLargeSide), 1);
    fit = false;
  }
  if (fit) {
    // The smaller ratio lets both sides fit: 640x480 in a 1920x1080 buffer gives min(3, 2.25) =
    // 2.25, so 1440x1080 with bars of 240 at the sides.
    const double z = std::min(static_cast<double>(n) / frame_w,
                              static_cast<double>(h) / frame_h);
    d.w = present_round_clamped(z * frame_w, 1, std::max(n, 1));
    d.h = present_round_clamped(z * frame_h, 1, std::max(h, 1));
  }
  // Centring gives a negative offset when the picture is larger: a width of 2560 in 1920 starts at
  // -320.
  d.x = (n - d.w) / 2;
  d.y = (h - d.h) / 2;
  return d;
}

// Cuts the destination to the buffer: x -320 with width 2560 in a buffer of 1920 gives left 0 and
// right 1920. The far edges are added in 64 bits so that large rectangles cannot overflow. Right
// and bottom are exclusive.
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

// Blackens what the picture does not cover and leaves the visible part alone, so the scalers must
// write that part in full.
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

// Needs a destination of the same size as the crop, which present_compose checks before it comes
// here.
void present_copy_direct(const WindowPixels& out, const FramePixels& frame,
                         const PresentRect& crop, const PresentRect& dst,
                         const PresentVisible& vis) {
  const size_t bytes = static_cast<size_t>(vis.right - vis.left) * 4;
  // The part cut off at the left is skipped in the source too: with dst.x at -100 and vis.left at
  // 0, copying starts 100 pixels into the crop.
  const int32_t sx = crop.x + (vis.left - dst.x);
  for (int32_t y = vis.top; y < vis.bottom; ++y) {
    const uint8_t* src = frame_row(frame, crop.y + (y - dst.y)) + static_cast<size_t>(sx) * 4;
    uint8_t* to = out_row(out, y) + static_cast<size_t>(vis.left) * 4;
    // An XRGB frame has its channels rearranged on the way; otherwise the bytes already have the
    // buffer's layout.
    if (frame.xrgb)
      px_xrgb_to_abgr_row(src, to, static_cast<uint32_t>(vis.right - vis.left));
    else
      std::memcpy(to, src, bytes);
  }
}

Error present_scale_nearest(const WindowPixels& out, const FramePixels& frame,
                            const PresentRect& crop, const PresentRect& dst,
                            const PresentVisible& vis, ByteBuffer& columns) {
  // Nothing to write; an empty table is no allocation failure.
  if (vis.empty()) return Error::None;
  const int32_t vw = vis.right - vis.left;
  int32_t* col = int_table(columns, static_cast<size_t>(vw));
  if (!col) return Error::OutOfMemory;
  for (int32_t i = 0; i < vw; ++i) {
    const int64_t x = vis.left + i;
    // Whole-number division picks the source column: 4 columns spread over 6 give 0, 0, 1, 2, 2,
    // 3. The product is formed in 64 bits, and the clamp holds the index inside the crop.
    const int64_t s = (x - dst.x) * crop.w / dst.w;
    col[i] = crop.x + static_cast<int32_t>(std::clamp<int64_t>(s, 0, crop.w - 1));
  }
  // No source row has the number -1, so the first output row is always scaled.
  int32_t previous = -1;
  const uint8_t* previous_row = nullptr;
  const size_t bytes = static_cast<size_t>(vw) * 4;
  for (int32_t y = vis.top; y < vis.bottom; ++y) {
    const int64_t s = (static_cast<int64_t>(y) - dst.y) * crop.h / dst.h;
    const int32_t sy = crop.y + static_cast<int32_t>(std::clamp<int64_t>(s, 0, crop.h - 1));
    uint8_t* o = out_row(out, y) + static_cast<size_t>(vis.left) * 4;
    // When enlarging, several output rows share a source row, and the finished one is copied from
    // the output buffer. Scanlines must therefore wait until this function is done, or darkened
    // rows would be copied into bright places.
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
  // At the last source pixel both indices are the same, so nothing beyond the crop is read.
  t.i1 = std::min(t.i0 + 1, c0 + csize - 1);
  // A fraction close to 1 rounds up to 256, which gives the second pixel the full weight; 256 is
  // thus a valid value.
  long fw = std::lround((g - fl) * 256.0);
  if (fw < 1) fw = 0;
  if (fw > 256) fw = 256;
  t.f = static_cast<int32_t>(fw);
  return t;
}

// The bilinear value of a colour byte is (w00 p00 + w10 p10 + w01 p01 +
// w11 p11 + 0x8000) >> 16, which is exactly the vertical blend of two
// horizontal ones: h = (256 - fx) p0 + fx p1 per source row (at most
// 65,280), then ((256 - fy) h0 + fy h1 + 0x8000) >> 16. The rows hold h
// minus 32,768, so that both steps fit SSE2's signed 16-bit multiply-add.
// Each column has four values in the table: x0, x1, fx, and the weight
// pair (256 - fx, fx) as two 16-bit halves.
constexpr int32_t kColumnValues = 4;
// The bias moves 0..65,280 to -32,768..32,512, which just fits a signed 16-bit lane.
constexpr int32_t kRowBias = 32768;
// The alpha lane: 255 * 256 biased, so that the vertical blend yields 255.
constexpr int16_t kAlphaLane = 0xFF00 - kRowBias;

// The first weight is in the low half, to meet the first value of each interleaved pair in the
// multiply-add. A weight of 64 gives 192 low and 64 high, 0x004000C0.
int32_t weight_pair(int32_t f) {
  return static_cast<int32_t>(static_cast<uint32_t>(256 - f) | static_cast<uint32_t>(f) << 16);
}

// For bytes 100 and 200 with weight 64 this is 192 * 100 + 64 * 200 = 32,000, stored as -768.
inline int16_t horizontal(uint32_t p0, uint32_t p1, uint32_t fx) {
  return static_cast<int16_t>(static_cast<int32_t>((256 - fx) * p0 + fx * p1) - kRowBias);
}

// Takes the bias off again before weighting. Two rows holding -768 give 256 * 32,000 + 32,768, and
// the shift leaves 125. The largest sum, 16,744,448, fits easily in 32 bits.
inline uint8_t vertical(int32_t a, int32_t b, uint32_t fy) {
  const uint32_t sum = (256 - fy) * static_cast<uint32_t>(a + kRowBias) +
                       fy * static_cast<uint32_t>(b + kRowBias) + 0x8000u;
  return static_cast<uint8_t>(sum >> 16);
}

// Scanline darkening of one colour byte (alpha is multiplied by 256).
inline uint8_t darken(uint32_t c) { return static_cast<uint8_t>((c * 184u) >> 8); }

// One source row interpolated across the visible columns, 4 lanes a pixel.
void interpolate_row(const uint8_t* src, const int32_t* col, int32_t vw, int16_t* dst) {
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi32(kRowBias);
  // Lanes 3 and 7 are alpha. They are cleared and then set to the constant, so the source's alpha
  // has no influence and the result is opaque.
  const __m128i alpha_keep = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  const __m128i alpha = _mm_set_epi16(kAlphaLane, 0, 0, 0, kAlphaLane, 0, 0, 0);
  // Takes two pixels a step; an odd last column is left to the plain loop. Pixels are loaded four
  // bytes at a time, so nothing past the named columns is read.
  for (; i + 2 <= vw; i += 2) {
    const int32_t* c = col + static_cast<size_t>(i) * kColumnValues;
    auto pixel = [src](int32_t x) {
      return _mm_cvtsi32_si128(static_cast<int32_t>(load_px(src + static_cast<size_t>(x) * 4)));
    };
    // Per pixel the byte pairs (p0, p1) of each channel, widened to 16 bits
    // and multiplied-and-added with (256 - fx, fx).
    const __m128i a = _mm_unpacklo_epi8(pixel(c[0]), pixel(c[1]));
    const __m128i b = _mm_unpacklo_epi8(pixel(c[4]), pixel(c[5]));
    const __m128i ab = _mm_unpacklo_epi64(a, b);
    const __m128i ha = _mm_madd_epi16(_mm_unpacklo_epi8(ab, zero), _mm_set1_epi32(c[3]));
    const __m128i hb = _mm_madd_epi16(_mm_unpackhi_epi8(ab, zero), _mm_set1_epi32(c[7]));
    // The bias has to come off before packing: the pack saturates at 32,767, and sums reach
    // 65,280.
    __m128i v = _mm_packs_epi32(_mm_sub_epi32(ha, bias), _mm_sub_epi32(hb, bias));
    v = _mm_or_si128(_mm_andnot_si128(alpha_keep, v), alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + static_cast<size_t>(i) * 4), v);
  }
#endif
  // Finishes what the vector loop left, or does the whole row without SSE2, with the same
  // arithmetic.
  for (; i < vw; ++i) {
    const int32_t* c = col + static_cast<size_t>(i) * kColumnValues;
    const uint8_t* p0 = src + static_cast<size_t>(c[0]) * 4;
    const uint8_t* p1 = src + static_cast<size_t>(c[1]) * 4;
    const auto fx = static_cast<uint32_t>(c[2]);
    int16_t* d = dst + static_cast<size_t>(i) * 4;
    d[0] = horizontal(p0[0], p1[0], fx);
    d[1] = horizontal(p0[1], p1[1], fx);
    d[2] = horizontal(p0[2], p1[2], fx);
    d[3] = kAlphaLane;
  }
}

// One output row from two interpolated rows, darkened as a scanline when
// `dark`.
void blend_rows(const int16_t* a, const int16_t* b, uint32_t fy, size_t lanes, bool dark,
                uint8_t* out) {
  size_t k = 0;
#if defined(__SSE2__)
  const __m128i w = _mm_set1_epi32(weight_pair(static_cast<int32_t>(fy)));
  // The bias of both rows (256 * 32,768) and the rounding.
  const __m128i round = _mm_set1_epi32(256 * kRowBias + 0x8000);
  // The alpha lane's 255 * 256 = 65,280 uses the full unsigned 16 bits, so the products must be
  // shifted as unsigned values. Alpha then stays 255, while a colour of 255 becomes 183.
  const __m128i scan = _mm_set_epi16(256, 184, 184, 184, 256, 184, 184, 184);
  auto half = [&](const int16_t* pa, const int16_t* pb) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb));
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(va, vb), w);
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(va, vb), w);
    __m128i v = _mm_packs_epi32(_mm_srli_epi32(_mm_add_epi32(lo, round), 16),
                                _mm_srli_epi32(_mm_add_epi32(hi, round), 16));
    if (dark) v = _mm_srli_epi16(_mm_mullo_epi16(v, scan), 8);
    return v;
  };
  // Sixteen lanes are four output pixels; the remaining lanes go through the loop below.
  for (; k + 16 <= lanes; k += 16) {
    const __m128i v = _mm_packus_epi16(half(a + k, b + k), half(a + k + 8, b + k + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), v);
  }
#endif
  for (; k < lanes; ++k) {
    const uint8_t v = vertical(a[k], b[k], fy);
    // Every fourth lane is alpha and is not darkened.
    out[k] = dark && (k & 3) != 3 ? darken(v) : v;
  }
}

}  // namespace

Error present_scale_bilinear(const WindowPixels& out, const FramePixels& frame,
                             const PresentRect& crop, const PresentRect& dst,
                             const PresentVisible& vis, ByteBuffer& columns,
                             ByteBuffer& rows, bool scanlines) {
  if (vis.empty()) return Error::None;
  const int32_t vw = vis.right - vis.left;
  int32_t* col = int_table(columns, static_cast<size_t>(vw) * kColumnValues);
  if (!col) return Error::OutOfMemory;
  const size_t lanes = static_cast<size_t>(vw) * 4;
  // Holds two interpolated rows side by side. The slot pointers are taken after this, once the
  // storage is settled.
  if (rows.reserve_exact(2 * lanes * sizeof(int16_t)) != Error::None)
    return Error::OutOfMemory;
  for (int32_t i = 0; i < vw; ++i) {
    const Tap t = bilinear_tap(vis.left + i, dst.x, dst.w, crop.x, crop.w);
    int32_t* c = col + static_cast<size_t>(i) * kColumnValues;
    c[0] = t.i0;
    c[1] = t.i1;
    c[2] = t.f;
    c[3] = weight_pair(t.f);
  }
  int16_t* slot[2] = {reinterpret_cast<int16_t*>(rows.data()),
                      reinterpret_cast<int16_t*>(rows.data()) + lanes};
  // The source row that each slot holds; -1 marks an empty slot.
  int32_t held[2] = {-1, -1};
  // Returns the interpolated source row, computing it when neither slot has it. Going from rows 0
  // and 1 to rows 1 and 2, row 1 is found in slot 1 and row 2 replaces row 0 in slot 0, so
  // enlarging costs one new row per source step.
  auto row_for = [&](int32_t sy, int keep) -> const int16_t* {
    for (int k = 0; k < 2; ++k)
      if (held[k] == sy) return slot[k];
    const int k = keep == 0 ? 1 : 0;  // never overwrite the row in use
    interpolate_row(frame_row(frame, sy), col, vw, slot[k]);
    held[k] = sy;
    return slot[k];
  };
  for (int32_t y = vis.top; y < vis.bottom; ++y) {
    const Tap t = bilinear_tap(y, dst.y, dst.h, crop.y, crop.h);
    const int16_t* r0 = row_for(t.i0, -1);
    // Tells the second request which slot the first one uses, so that the blend still has both
    // rows.
    const int keep0 = r0 == slot[0] ? 0 : 1;
    const int16_t* r1 = row_for(t.i1, keep0);
    blend_rows(r0, r1, static_cast<uint32_t>(t.f), lanes, scanlines && (y & 1) != 0,
               out_row(out, y) + static_cast<size_t>(vis.left) * 4);
  }
  return Error::None;
}

void present_apply_scanlines(const WindowPixels& out, const PresentVisible& vis) {
  // Alpha is multiplied by 256, which leaves it as it is; one multiplier a
  // byte lets the compiler vectorise the row.
  static constexpr uint32_t kScale[4] = {184, 184, 184, 256};
  const size_t n = static_cast<size_t>(vis.right - vis.left) * 4;
  // Starts at the first odd row: a top of 4 or 5 both give 5. The parity is that of the buffer
  // row, as in the bilinear path, so the pattern does not depend on where the picture starts.
  for (int32_t y = vis.top | 1; y < vis.bottom; y += 2) {
    uint8_t* p = out_row(out, y) + static_cast<size_t>(vis.left) * 4;
    // Darkens in place, 200 to 143, so a second pass over the same buffer would darken it again.
    for (size_t k = 0; k < n; ++k) p[k] = static_cast<uint8_t>((p[k] * kScale[k & 3]) >> 8);
  }
}

Error present_compose(const WindowPixels& out, const FramePixels& frame,
                      const PresentRect& crop, const PresentRect& dst,
                      const PresentVisible& vis, int32_t filter, bool scanlines,
                      ByteBuffer& columns, ByteBuffer& rows) {
  present_fill_bars(out, vis);
  if (vis.empty()) return Error::None;
  Error e = Error::None;
  // Equal sizes take the direct copy even under the bilinear filter, since there is nothing to
  // interpolate.
  if (dst.w == crop.w && dst.h == crop.h)
    present_copy_direct(out, frame, crop, dst, vis);
  else if (filter == 2)
    // The bilinear rows are darkened as they are written.
    return present_scale_bilinear(out, frame, crop, dst, vis, columns, rows, scanlines);
  else
    e = present_scale_nearest(out, frame, crop, dst, vis, columns);
  // The bars are already drawn at this point, but the visible part holds no finished picture, so
  // the caller must act on the error.
  if (e != Error::None) return e;
  if (scanlines) present_apply_scanlines(out, vis);
  return Error::None;
}

}  // namespace kz3
