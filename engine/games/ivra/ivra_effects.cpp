// games/ivra/ivra_effects.cpp: ivra's full-screen effects: the zooming box
// outline, the slides, the greyscale copy, the keyed two-picture slides,
// the zoom into white, the credits roll and the gliding pointer. Each step
// presents itself and serves one host frame.
#include <algorithm>
#include <cmath>

#include "games/ivra/ivra.h"
#include "games/ivra/ivra_private.h"

namespace kz3 {
namespace {

// Builds screen effects step by step in the surface slots, with slot 0 as the one that
// ivra_present_frame marks and presents. The longer effects are blocking loops that draw a step
// and then call ivra_present_frame, which also serves a host frame and sleeps when it is given a
// tick. The greyscale copy, the keyed composite and the row crossfade only write slot 0 and leave
// presenting to others. An error ends an effect at once, with the steps already drawn left in
// place.
constexpr uint32_t kWhite = 0xF8F8F8;
constexpr uint64_t kMaskOffset = 0x28400;

// A locked 24-bit slot of at least w x h pixels.
Error open24(IvraState& s, uint32_t n, bool destination, int32_t w, int32_t h,
             IvraLockedSurface* out) {
  if (const Error e = ivra_lock_slot(s, n, destination, Error::IvraSurfacePixelFormat, out);
      e != Error::None)
    return e;
  if (out->surface->w < w || out->surface->h < h) return Error::IvraSurfacePixelFormat;
  return Error::None;
}

inline uint8_t* px(SDL_Surface* sf, int64_t x, int64_t y) {
  return static_cast<uint8_t*>(sf->pixels) + y * sf->pitch + x * 3;
}

// The outline zoom's and the effect volume's growing box.
GfxRect ring(int64_t x, int64_t y, int64_t w, int64_t h, int k) {
  // `k` runs from 0, the box itself, to 6, six sevenths of the way to the full screen. The origin
  // loses the share r while the size gains that share of what the screen has left: k = 3 and x =
  // 100 take off 42, so left is 58.
  const double r = double(k) / 7;
  const int64_t left = std::max<int64_t>(x - int64_t(std::trunc(r * double(x))), 0);
  const int64_t top = std::max<int64_t>(y - int64_t(std::trunc(r * double(y))), 0);
  const int64_t width = w + int64_t(std::trunc(r * double(kIvraScreenW - w)));
  const int64_t height = h + int64_t(std::trunc(r * double(kIvraScreenH - h)));
  auto c = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  return {c(left), c(top), c(width), c(height)};
}

// Cubic B-spline weight: 4/6 at 0, 1/6 at distance 1, nothing from 2 on. Weights taken a whole
// step apart add up to 1, so the glide needs no scaling.
double bspline(double v) {
  const double a = std::fabs(v);
  if (a < 1) return (3 * a * a * a - 6 * a * a + 4) / 6;
  if (a < 2) return (2 - a) * (2 - a) * (2 - a) / 6;
  return 0;
}

}  // namespace

Error ivra_present_frame(IvraState& s, uint32_t* tick, uint32_t period) {
  if (s.gfx->slots[0].surface)
    gfx_mark_dirty(s.gfx->slots[0], {0, 0, s.gfx->slots[0].surface->w, s.gfx->slots[0].surface->h});
  if (const Error e = gfx_update_paced(*s.gfx); e != Error::None) return e;
  if (const Error e = ivra_frame(s); e != Error::None) return e;
  if (!tick) return Error::None;
  const uint32_t now = ivra_now(s);
  // With *tick = 100, period = 15 and now = 108 this sleeps 7 and sets *tick to 115, so small
  // delays do not add up. A late step restarts the count from now instead of hurrying the next
  // ones.
  if (now - *tick < period) {
    if (const Error e = ivra_engine_command(s, EngineCommandKind::Sleep, period + *tick - now); e != Error::None)
      return e;
    *tick += period;
  } else {
    *tick = now;
  }
  return Error::None;
}

Error ivra_box_zoom(IvraState& s, VmParams& p) {
  uint32_t a[8];
  if (const Error e = ivra_args(s, p, a); e != Error::None) return e;
  const uint32_t target = a[6];
  const bool back = a[7] != 0;
  if (back)
    if (const Error e = gfx_copy(*s.gfx, a[5], {0, 0, kIvraScreenW, kIvraScreenH}, target, {0, 0}); e != Error::None)
      return e;
  for (int i = 0; i < 7; ++i) {
    const GfxRect r = ring(int32_t(a[1]), int32_t(a[2]), int32_t(a[3]), int32_t(a[4]), back ? 6 - i : i);
    const GfxRect lines[4] = {{r.x, r.y, r.w, 1},
                              {r.x, int32_t(std::min<int64_t>(int64_t{r.y} + r.h, INT32_MAX)), r.w, 1},
                              {r.x, r.y, 1, r.h},
                              {int32_t(std::min<int64_t>(int64_t{r.x} + r.w, INT32_MAX)), r.y, 1, r.h}};
    for (const GfxRect& l : lines)
      if (const Error e = gfx_fill(*s.gfx, target, l, kWhite); e != Error::None) return e;
    if (const Error e = ivra_present_frame(s, nullptr, 0); e != Error::None) return e;
  }
  return Error::None;
}

Error ivra_slide(IvraState& s, uint32_t sub, VmParams& p) {
  uint32_t a[7];
  if (const Error e = ivra_args(s, p, a); e != Error::None) return e;
  const int64_t x = int32_t(a[1]), y = int32_t(a[2]);
  const int32_t w = int32_t(a[3]), h = int32_t(a[4]);
  const int64_t d = int32_t(a[6]);
  const int64_t step = sub == 18 || sub == 20 ? 2 : 8;
  const GfxPoint to = sub == 18 ? GfxPoint{int32_t(x), int32_t(y)} : GfxPoint{0, 0};
  // Where the window into slot a[5] stands after k pixels: 18 moves it right, 19 up, 20 left and
  // 21 down, so the picture seems to move the opposite way.
  auto source = [&](int64_t k) {
    int64_t sx = x, sy = y;
    if (sub == 18) sx += k;
    if (sub == 19) sy -= k;
    if (sub == 20) sx -= k;
    if (sub == 21) sy += k;
    return GfxRect{int32_t(std::clamp<int64_t>(sx, INT32_MIN, INT32_MAX)),
                   int32_t(std::clamp<int64_t>(sy, INT32_MIN, INT32_MAX)), w, h};
  };
  uint32_t t = ivra_now(s);
  if (const Error e = gfx_copy(*s.gfx, 0, {int32_t(x), int32_t(y), w, h}, 0, to); e != Error::None)
    return e;
  if (const Error e = ivra_present_frame(s, nullptr, 0); e != Error::None) return e;
  if (d < 0) return Error::IvraSlideRange;
  // The last increment is cut so that k ends exactly on d, and the copy after the loop shows that
  // position: d = 20 with step 8 gives 8, 16, then 20. With d = 0 only the closing copy is made.
  for (int64_t k = step; k < d; k += std::min(step, d - k)) {
    if (const Error e = gfx_copy(*s.gfx, a[5], source(k), 0, to); e != Error::None) return e;
    if (const Error e = ivra_present_frame(s, &t, 15); e != Error::None) return e;
  }
  if (const Error e = gfx_copy(*s.gfx, a[5], source(d), 0, to); e != Error::None) return e;
  return ivra_present_frame(s, nullptr, 0);
}

Error ivra_greyscale(IvraState& s) {
  IvraLockedSurface src, dst;
  if (const Error e = open24(s, 1, false, kIvraScreenW, kIvraScreenH, &src); e != Error::None) return e;
  if (const Error e = open24(s, 0, true, kIvraScreenW, kIvraScreenH, &dst); e != Error::None) return e;
  for (int32_t y = 0; y < kIvraScreenH; ++y)
    for (int32_t x = 0; x < kIvraScreenW; ++x) {
      const uint8_t* sp = px(src.surface, x, y);
      uint8_t* dp = px(dst.surface, x, y);
      // Averages 5-bit levels, not bytes, so white ends at 248: 255, 100 and 0 become 31, 12 and
      // 0, their mean is 14 and g is 112.
      const uint8_t g = uint8_t(((sp[0] >> 3) + (sp[1] >> 3) + (sp[2] >> 3)) / 3 * 8);
      dp[0] = dp[1] = dp[2] = g;
    }
  gfx_mark_dirty(*dst.slot, {0, 0, kIvraScreenW, kIvraScreenH});
  return Error::None;
}

Error ivra_keyed_composite(IvraState& s, uint32_t a, uint32_t b, uint32_t ax, uint32_t ay,
                           uint32_t bx, uint32_t by, int32_t width) {
  IvraLockedSurface A, B, D;
  if (const Error e = open24(s, a, false, 0, 0, &A); e != Error::None) return e;
  if (const Error e = open24(s, b, false, 0, 0, &B); e != Error::None) return e;
  if (const Error e = open24(s, 0, true, 0, 0, &D); e != Error::None) return e;
  if (width < 1) return Error::None;
  SDL_Surface* sa = A.surface;
  SDL_Surface* sb = B.surface;
  SDL_Surface* sd = D.surface;
  Error result = Error::None;
  for (int64_t i = 0; i <= 479; ++i) {
    const int64_t ya = int64_t{ay} + i, yb = int64_t{by} + i;
    // Running out of rows just ends the drawing, while a column past an edge is an error. Pixels
    // written before that error stay and are still marked dirty.
    if (ya >= sa->h || yb >= sb->h || yb >= sd->h) break;
    for (int64_t j = 0; j < width; ++j) {
      const int64_t xa = int64_t{ax} + j, xb = int64_t{bx} + j;
      if (xa >= sa->w || xb >= sb->w || xb >= sd->w) {
        result = Error::IvraEffectSurfaceBounds;
        break;
      }
      const uint8_t* p = px(sa, xa, ya);
      // Green, compared at 5 bits a channel, lets picture `b` show through `a`. The magenta test
      // has to come after, as it judges the chosen pixel from either picture and leaves slot 0
      // untouched there.
      if ((p[0] >> 3) == 0 && (p[1] >> 3) == 31 && (p[2] >> 3) == 0) p = px(sb, xb, yb);
      if ((p[0] >> 3) == 31 && (p[1] >> 3) == 0 && (p[2] >> 3) == 31) continue;
      uint8_t* out = px(sd, xb, yb);
      out[0] = p[0], out[1] = p[1], out[2] = p[2];
    }
    if (result != Error::None) break;
  }
  gfx_mark_dirty(*D.slot, {0, 0, sd->w, sd->h});
  return result;
}

Error ivra_keyed_slide(IvraState& s, uint32_t sub) {
  auto composite = [&](uint32_t A, uint32_t B, uint32_t ax, uint32_t bx, int32_t width) {
    return ivra_keyed_composite(s, A, B, ax, 0, bx, 0, width);
  };
  // The way in, 32 columns more each step. For 23 slot 1 enters at the left edge: at j = 5 its
  // last 160 columns land on columns 0 to 159. The default case enters from the right; 24 brings
  // slot 1 from the left and slot 2 from the right, both over slot 3.
  for (int32_t j = 1; j <= 20; ++j) {
    const uint32_t w = uint32_t(32 * j);
    Error e = Error::None;
    switch (sub) {
      case 23: e = composite(1, 2, kIvraScreenW - w, 0, int32_t(w)); break;
      case 24:
        e = composite(1, 3, kIvraScreenW - w, 0, int32_t(w));
        if (e == Error::None) e = composite(2, 3, 0, kIvraScreenW - w, int32_t(w));
        break;
      default: e = composite(1, 2, 0, kIvraScreenW - w, int32_t(w)); break;
    }
    if (e == Error::None) e = ivra_present_frame(s, nullptr, 0);
    if (e != Error::None) return e;
  }
  // The way out keeps each picture's direction: 23 shifts slot 1 right by w and draws the columns
  // that still fit, while the default case drops its first w columns.
  for (int32_t j = 1; j <= 19; ++j) {
    const uint32_t w = uint32_t(32 * j);
    const int32_t rest = kIvraScreenW - int32_t(w);
    Error e = Error::None;
    switch (sub) {
      case 23: e = composite(1, 2, 0, w, rest); break;
      case 24:
        e = composite(1, 3, 0, w, rest);
        if (e == Error::None) e = composite(2, 3, w, 0, rest);
        break;
      default: e = composite(1, 2, w, 0, rest); break;
    }
    if (e == Error::None) e = ivra_present_frame(s, nullptr, 0);
    if (e != Error::None) return e;
  }
  if (sub != 23) return Error::None;
  if (const Error e = gfx_copy(*s.gfx, 2, {0, 0, kIvraScreenW, kIvraScreenH}, 0, {0, 0}); e != Error::None) return e;
  return ivra_present_frame(s, nullptr, 0);
}

Error ivra_zoom_white(IvraState& s) {
  GfxContext& g = *s.gfx;
  // Slot 2 keeps the untouched screen and each step scales from it, so neither white nor scaling
  // loss builds up. Slot 3 takes the enlarged picture and slot 1 the white, which overwrites what
  // those slots held.
  if (const Error e = gfx_copy(g, 0, {0, 0, kIvraScreenW, kIvraScreenH}, 2, {0, 0}); e != Error::None) return e;
  if (const Error e = gfx_fill(g, 1, {0, 0, kIvraScreenW, kIvraScreenH}, kWhite); e != Error::None) return e;
  for (int32_t k = 0; k < 16; ++k) {
    Error e = Error::None;
    SurfaceSlot* from = gfx_get_surface(g, 2, &e);
    if (!from) return e;
    SurfaceSlot* to = gfx_get_surface(g, 3, &e);
    if (!to) return e;
    SDL_Rect r{20 * k, 15 * k, kIvraScreenW - 40 * k, kIvraScreenH - 30 * k};
    if (SDL_UpperBlitScaled(from->surface, &r, to->surface, nullptr) < 0) return Error::IvraSurfaceScale;
    gfx_mark_full(*to);
    if ((e = gfx_copy(g, 3, {0, 0, kIvraScreenW, kIvraScreenH}, 0, {0, 0})) != Error::None) return e;
    // Whole-number division raises the white only every second step: the factor goes 0, 1, 1, 2, 2
    // and so on, up to 8 at k = 15.
    if ((e = ivra_blend(s, 1, {0, 0, kIvraScreenW, kIvraScreenH}, 0, {0, 0}, uint32_t((k + 1) / 2) * 0x8000)) != Error::None)
      return e;
    if ((e = ivra_present_frame(s, nullptr, 0)) != Error::None) return e;
  }
  return Error::None;
}

Error ivra_crossfade_rows(IvraState& s, uint32_t row, uint8_t weight) {
  IvraLockedSurface src, dst;
  const int64_t need = int64_t{row} + 2;
  if (need > INT32_MAX) return Error::IvraSurfacePixelFormat;
  if (const Error e = open24(s, 2, false, kIvraScreenW, int32_t(need), &src); e != Error::None) return e;
  if (const Error e = open24(s, 0, true, kIvraScreenW, int32_t(need), &dst); e != Error::None) return e;
  for (int64_t y = row; y < need; ++y)
    for (int32_t x = 0; x < kIvraScreenW; ++x) {
      const uint8_t* sp = px(src.surface, x, y);
      uint8_t* dp = px(dst.surface, x, y);
      if ((sp[0] >> 3) == (dp[0] >> 3) && (sp[1] >> 3) == (dp[1] >> 3) && (sp[2] >> 3) == (dp[2] >> 3))
        continue;
      // Level 31 from slot 2 against 0 in slot 0 at weight 10 gives 310 / 31 = 10, stored as 80.
      // The weight must stay within 0 to 31, or the share of slot 0 turns negative.
      for (int k = 0; k < 3; ++k)
        dp[k] = uint8_t(((sp[k] >> 3) * weight + (dp[k] >> 3) * (31 - weight)) / 31 * 8);
    }
  gfx_mark_dirty(*dst.slot, {0, int32_t(row), kIvraScreenW, 2});
  return Error::None;
}

Error ivra_credits_frame(IvraState& s, uint32_t strip_x, uint32_t strip_w, int32_t n,
                         uint8_t phase, uint32_t* tick) {
  GfxContext& g = *s.gfx;
  // The background goes to slot 2, where the strip is blended in, and to slot 0, which stays plain
  // so that the edge rows have something to fade from.
  if (const Error e = gfx_copy(g, 1, {kIvraScreenW, 0, kIvraScreenW, kIvraScreenH}, 2, {0, 0}); e != Error::None) return e;
  if (const Error e = gfx_copy(g, 1, {kIvraScreenW, 0, kIvraScreenW, kIvraScreenH}, 0, {0, 0}); e != Error::None) return e;
  int32_t dy = 0, height = 0, sy = 0;
  // Phase 0 raises the strip from the bottom: at n = 100 its first 100 rows fill the lowest 100,
  // and past kIvraScreenH the window moves down the strip. In phase 1 the window's lower end stays
  // fixed in the strip: at n = 1700 just 60 rows remain, at the top.
  if (phase == 0) {
    dy = std::max(kIvraScreenH - n, 0);
    height = kIvraScreenH - dy;
    sy = n <= kIvraScreenH ? 0 : n - kIvraScreenH;
  } else {
    height = 1760 - n;
    sy = n - kIvraScreenH;
  }
  const uint64_t fd = s.memory->layout->file_data_offset;
  const uint64_t at = fd + kMaskOffset;
  if (fd > kIvraMaskAreaEnd || !vm_mem_fits(*s.memory, at, 0)) return Error::IvraCreditsMask;
  const uint64_t length = std::min<uint64_t>(kIvraMaskAreaEnd - fd, s.memory->size - at);
  if (const Error e = ivra_blend_masked(s, 1, {int32_t(strip_x), sy, int32_t(strip_w), height}, 2,
                                        {int32_t(strip_x), dy}, s.memory->image + at, length);
      e != Error::None)
    return e;
  // Rows 24 to 87 take slot 2 with weights rising from 0 to 31, rows 368 to 431 with weights
  // falling to 0, so the text fades at both edges. Rows 88 to 367 are then copied whole, and
  // elsewhere only background shows.
  for (uint32_t i = 0; i < 32; ++i) {
    if (const Error e = ivra_crossfade_rows(s, 24 + 2 * i, uint8_t(i)); e != Error::None) return e;
    if (const Error e = ivra_crossfade_rows(s, 368 + 2 * i, uint8_t(31 - i)); e != Error::None)
      return e;
  }
  if (const Error e = gfx_copy(g, 2, {0, 88, kIvraScreenW, 280}, 0, {0, 88}); e != Error::None) return e;
  return ivra_present_frame(s, tick, 45);
}

Error ivra_credits(IvraState& s) {
  const uint64_t fd = s.memory->layout->file_data_offset;
  if (fd > 8231928) return Error::IvraCreditsMask;
  const Result<uint16_t> x = vm_mem_read16(*s.memory, fd + kMaskOffset);
  if (!x.ok()) return x.error;
  const Result<uint16_t> w = vm_mem_read16(*s.memory, fd + kMaskOffset + 4);
  if (!w.ok()) return w.error;
  uint32_t t = ivra_now(s);
  auto skipped = [&](bool* skip) -> Error {
    *skip = false;
    const Result<uint16_t> flags = vm_sysvar_read(*s.memory, SysVar::Flags);
    if (!flags.ok()) return flags.error;
    if (!(flags.value & 0x8000)) return Error::None;
    if (!s.ops.skip_query) return Error::UnboundOperation;
    return s.ops.skip_query(s.ops.ctx, skip);
  };
  int32_t n = 1;
  for (; n <= 1279; ++n) {
    bool skip = false;
    if (const Error e = skipped(&skip); e != Error::None) return e;
    if (skip) break;
    if (const Error e = ivra_credits_frame(s, x.value, w.value, n, 0, &t); e != Error::None) return e;
  }
  // A skip in the first loop only leads here, with n going on from where it stood. This loop asks
  // again before it draws, and a second yes ends the credits.
  for (++n; n <= 1759; ++n) {
    bool skip = false;
    if (const Error e = skipped(&skip); e != Error::None) return e;
    if (skip) return Error::None;
    if (const Error e = ivra_credits_frame(s, x.value, w.value, n, 1, &t); e != Error::None) return e;
  }
  return Error::None;
}

Error ivra_pointer_glide(IvraState& s, VmParams& p) {
  uint32_t a[3];
  if (const Error e = ivra_args(s, p, a); e != Error::None) return e;
  if (!s.ops.pointer || !s.ops.frame) return Error::UnboundOperation;
  int32_t cx = 0, cy = 0;
  if (const Error e = s.ops.pointer(s.ops.ctx, &cx, &cy); e != Error::None) return e;
  const double x0 = cx, y0 = cy, tx = int32_t(a[1]), ty = int32_t(a[2]);
  // u runs from -1 to 5. At -1 start is 1 and end is 0, at 0.5 both are one half, and from 2 on (i
  // = 600) start is 0 and end is 1, save for rounding. The pointer thus sets off and arrives
  // gently.
  for (int i = 0; i <= 1200; ++i) {
    if (cx == int32_t(a[1]) && cy == int32_t(a[2])) return Error::None;
    const double u = -1 + 0.005 * i;
    double start = 0, end = 0;
    for (int k = 0; k <= 2; ++k) start += bspline(u + k);
    for (int k = 1; k <= 6; ++k) end += bspline(u - k);
    const int32_t X = int32_t(std::trunc(x0 * start + tx * end));
    const int32_t Y = int32_t(std::trunc(y0 * start + ty * end));
    // A step that truncates to the same pixel is passed over without a host frame, so slow
    // stretches take fewer frames than steps.
    if (X == cx && Y == cy) continue;
    if (const Error e = ivra_engine_command(s, EngineCommandKind::WarpPointer, uint32_t(X), uint32_t(Y)); e != Error::None)
      return e;
    if (const Error e = ivra_frame(s); e != Error::None) return e;
    cx = X;
    cy = Y;
  }
  return Error::None;
}

}  // namespace kz3
