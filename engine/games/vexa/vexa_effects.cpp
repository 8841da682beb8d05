// games/vexa/vexa_effects.cpp: vexa's screen effects. Each one checks the
// screen depth, resolves its slot (a bad slot warns and takes slot 0),
// clips its rectangle, then draws straight into the slot's pixel bytes and
// presents between its steps through the context's effect step.
#include <SDL_surface.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "games/vexa/vexa.h"
#include "gfx/effect.h"

namespace kz3 {

// Changes the picture of a surface slot in small steps, so that a fade or sweep becomes visible as
// it runs. The effects that write pixels go through prepare, which resolves the slot and clips the
// rectangle, and then work on the resolved Target. Both sweeps share one loop and differ only in
// the axis they follow. vexa_pixelate just marks its slot as changed, and vexa_scale_h leaves the
// pixels alone and alters the slot's view and zoom instead.
const int8_t kVexaDither[4][4] = {
    {27, 3, 21, -1},
    {11, 19, 11, 17},
    {23, -1, 25, 1},
    {7, 15, 9, 17},
};

namespace {

// The effect warnings of the platform catalogue (kind 30's sub-kinds) and
// the graphics reports of the depth check.
constexpr uint8_t kWarnFadeDown = 0, kWarnFadeRight = 1, kWarnPixelate = 2,
                  kWarnMagnitude = 3, kWarnBlink = 4, kWarnProgressive = 5;
constexpr uint8_t kScaleSurfaceWarning = 29;

// bpp_site and name go into the report of a wrong screen depth; empty_warning is given when
// clipping leaves nothing to draw.
struct EffectName {
  uint8_t bpp_site;
  std::string_view name;
  uint8_t empty_warning;
};
constexpr EffectName kFadeDown{8, "gfx_fade_down", kWarnFadeDown};
constexpr EffectName kFadeRight{9, "gfx_fade_right", kWarnFadeRight};
constexpr EffectName kPixelate{10, "gfx_pixelate", kWarnPixelate};
constexpr EffectName kBlink{11, "gfx_blink_fade", kWarnBlink};
constexpr EffectName kProgressive{12, "gfx_fade_progressive", kWarnProgressive};

// A resolved one-byte-per-pixel slot: its number and pixels.
struct Target {
  uint32_t slot = 0;
  PixelView view{};
};

// A slot above 23 or without a surface, drawn into or read, is reported and
// slot 0 stands in for it; the effect then steps slot 0.
Error resolve(GfxContext& c, uint32_t n, Target* out) {
  Error e = Error::None;
  SurfaceSlot* s = gfx_get_surface(c, n, &e);
  if (!s) return e;
  const PixelViewResult v = gfx_pixel_view_from_surface(s->surface);
  if (v.error != Error::None) return Error::InvalidSurface;
  // The surface's own depth is checked besides the configured one, because row_at counts one byte
  // per pixel.
  if (v.view.bpp != 1) return Error::InvalidBpp;
  // Taken from the returned pointer, not from n, so that later steps present slot 0 when it stands
  // in.
  out->slot = uint32_t(s - c.slots);
  out->view = v.view;
  return Error::None;
}

// The shared preparation: depth, slot, clipping. `drawn` is false when the
// clipped rectangle is empty (the warning is given; the effect succeeds).
Error prepare(GfxContext& c, const EffectName& name, uint32_t slot, GfxRect* r,
              Target* t, bool* drawn) {
  *drawn = false;
  if (c.config.depth != 8) return gfx_report_bpp(c, name.bpp_site, name.name);
  if (Error e = resolve(c, slot, t); e != Error::None) return e;
  bool any = false;
  if (Error e = gfx_clip_rect(t->view.width, t->view.height, r, &any); e != Error::None)
    return e;
  if (!any) {
    gfx_effect_report_cb(&c, name.empty_warning);
    return Error::None;
  }
  *drawn = true;
  return Error::None;
}

uint8_t* row_at(const PixelView& v, int64_t x, int64_t y) {
  return v.pixels + size_t(y) * size_t(v.pitch) + size_t(x);
}

// Rows outside the rectangle are ignored, which lets vexa_blink_fade work with a height rounded up
// to four.
void clear_row(const PixelView& v, const GfxRect& r, int64_t row) {
  if (row < 0 || row >= r.h) return;
  std::memset(row_at(v, r.x, r.y + row), 0, size_t(r.w));
}

Error step(GfxContext& c, uint32_t* mark, uint32_t slot, uint32_t n) {
  return gfx_effect_step_cb(&c, mark, slot, n);
}

// The two sweeps: p runs over rows (down) or columns (right).
Error sweep(GfxContext& c, const EffectName& name, GfxRect r, uint32_t dst, int32_t src,
            bool down) {
  Target d, s;
  bool drawn = false;
  // When clipping leaves nothing, e is None, so the sweep ends as a success before the source is
  // looked at.
  if (Error e = prepare(c, name, dst, &r, &d, &drawn); e != Error::None || !drawn) return e;
  const PixelView* source = nullptr;
  if (src >= 0) {
    if (Error e = resolve(c, uint32_t(src), &s); e != Error::None) return e;
    // The source is read at the destination's coordinates.
    if (int64_t(r.x) + r.w > s.view.width || int64_t(r.y) + r.h > s.view.height)
      return Error::IndeterminateStorage;
    source = &s.view;
  }
  uint32_t mark = gfx_effect_ticks_cb(&c);
  const int64_t extent = down ? r.h : r.w;
  auto take = [&](int64_t row, int64_t col) {
    uint8_t* to = row_at(d.view, r.x + col, r.y + row);
    *to = source ? *row_at(*source, r.x + col, r.y + row) : 0;
  };
  // u is the leading edge of a band 224 pixels deep; everything behind the band is fully taken.
  // The bound of extent + 232 lets the band leave completely: with 400 rows the last u is 624,
  // which makes whole 400.
  for (int64_t u = 0; u < extent + 232; u += 8) {
    const int64_t whole = std::min<int64_t>(std::max<int64_t>(u - 224, 0), extent);
    const int64_t band_end = std::min<int64_t>(u, extent);
    for (int64_t row = 0; row < r.h; ++row) {
      for (int64_t col = 0; col < r.w; ++col) {
        const int64_t p = down ? row : col;
        if (p < whole) {
          take(row, col);
        } else if (p < band_end) {
          const int64_t t = 224 - u + p;
          // t / 8 runs from 27 at the leading edge down to 0 and drops by one per step. At p = 0
          // the threshold 27 passes at u = 8 (t = 216), and the threshold 3 at u = 200 (t = 24). A
          // threshold of -1 fails throughout the band, so those pixels wait until whole passes
          // them.
          if (t / 8 <= kVexaDither[row & 3][col & 3]) take(row, col);
        }
      }
    }
    if (Error e = step(c, &mark, d.slot, 10); e != Error::None) return e;
  }
  return Error::None;
}

}  // namespace

Error vexa_blink_fade(GfxContext& c, GfxRect r, uint32_t slot) {
  Target t;
  bool drawn = false;
  if (Error e = prepare(c, kBlink, slot, &r, &t, &drawn); e != Error::None || !drawn) return e;
  uint32_t mark = gfx_effect_ticks_cb(&c);
  for (int64_t row = 0; row < r.h; ++row) std::memset(row_at(t.view, r.x, r.y + row), 7, size_t(r.w));
  if (Error e = step(c, &mark, t.slot, 4); e != Error::None) return e;
  // Rounding up keeps the bands at four rows. A height of 10 gives h4 = 12 and half = 6: the first
  // pass clears rows 0..3 and 8..9, and the second clears rows 4..7 from both sides.
  const int64_t h4 = (int64_t(r.h) + 3) & ~int64_t(3);
  const int64_t half = h4 / 2;
  for (int64_t i = 0; i < half; i += 4) {
    const int64_t d = h4 - 4 - i;
    for (int64_t k = 0; k < 4; ++k) {
      clear_row(t.view, r, i + k);
      clear_row(t.view, r, d + k);
    }
    if (Error e = step(c, &mark, t.slot, 4); e != Error::None) return e;
  }
  return Error::None;
}

Error vexa_fade_down(GfxContext& c, GfxRect r, uint32_t dst, int32_t src) {
  return sweep(c, kFadeDown, r, dst, src, true);
}

Error vexa_fade_right(GfxContext& c, GfxRect r, uint32_t dst, int32_t src) {
  return sweep(c, kFadeRight, r, dst, src, false);
}

Error vexa_pixelate(GfxContext& c, GfxRect r, uint32_t slot, uint32_t level) {
  // Saved before clipping, so a rectangle cut off by the surface edge keeps the run width of the
  // requested one.
  const int64_t requested_w = r.w;
  Target t;
  bool drawn = false;
  if (Error e = prepare(c, kPixelate, slot, &r, &t, &drawn); e != Error::None || !drawn) return e;
  // Keeps the shift below at 2^30 or less.
  if (level > 29) return Error::InvalidMagnitude;
  const int64_t b = std::min<int64_t>(int64_t(1) << (level + 1), requested_w);
  // Level 0 already gives 2, so only a requested width of 1 or less ends here. b is also the
  // stride of the loop below and must be positive.
  if (b <= 1) {
    gfx_effect_report_cb(&c, kWarnMagnitude);
    return Error::None;
  }
  for (int64_t row = 0; row < r.h; ++row) {
    uint8_t* line = row_at(t.view, r.x, r.y + row);
    for (int64_t start = 0; start < r.w; start += b) {
      const int64_t remaining = r.w - start;
      const int64_t len = std::min(b, remaining);
      // Samples the middle of the run, or its last pixel when the run is cut short. With b = 4 and
      // a width of 10 the samples are 2, 6 and 9.
      const uint8_t v = line[start + std::min(b / 2, remaining - 1)];
      std::memset(line + start, v, size_t(len));
    }
  }
  gfx_mark_full(c.slots[t.slot]);
  return Error::None;
}

Error vexa_fade_progressive(GfxContext& c, GfxRect r, uint32_t slot) {
  Target t;
  bool drawn = false;
  if (Error e = prepare(c, kProgressive, slot, &r, &t, &drawn); e != Error::None || !drawn)
    return e;
  // Passes no source view, since the rectangle is only cleared; the row order and the stepping
  // belong to the shared routine.
  return gfx_copy_progressive_rows(t.view, r, t.slot, nullptr, {}, gfx_effect_callbacks(c));
}

Error vexa_scale_h(GfxContext& c, uint32_t slot, int16_t offset) {
  uint32_t n = slot;
  if (n >= kGfxSlotCount || !c.slots[n].surface) {
    gfx_warn(c, PlatformDiagnostic::values(kScaleSurfaceWarning, slot));
    n = 0;
    if (!c.slots[0].surface) return Error::InvalidSurface;
  }
  SurfaceSlot& s = c.slots[n];
  const int64_t h = s.surface->h;
  // Either sign shortens the source rows by the size of the offset: at a height of 400, both 100
  // and -100 give 300. The sign survives only in zoom.y.
  const int64_t src_h = offset == 0 ? h : offset < 0 ? h + offset : h - offset;
  if (src_h < INT32_MIN || src_h > INT32_MAX) return Error::Overflow;
  s.view.y = 0;
  s.view.h = int32_t(src_h);
  s.zoom.y = offset;
  if (offset == 0) {
    // Without an offset, zooming is needed only if the two rectangles differ; y is left out
    // because both were just set to 0.
    s.zoom_flag = s.view.x != s.zoom.x || s.view.w != s.zoom.w || s.view.h != s.zoom.h;
  } else {
    s.zoom_flag = 1;
  }
  gfx_mark_dirty(s, s.view);
  return gfx_update_paced(c);
}

}  // namespace kz3
