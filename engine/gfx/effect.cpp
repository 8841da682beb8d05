// gfx/effect.cpp: progressive row copies and ordered-dither cross-fades over
// pixel views, presenting between their passes through the effect callback
// table; the standard table over the graphics context; the `flags`
// test-and-clear and the bit-plane interleave. Nothing here allocates.
#include "gfx/effect.h"

#include <cmath>
#include <cstring>

#include "gfx/gfx_private.h"

namespace kz3 {

// Pass order of the dither, as {column, row} offsets inside a 4 x 4 tile. The 16 entries name each
// position of the tile exactly once, so after 16 grid passes every pixel of the rectangle has been
// visited once. A missing or doubled entry would leave pixels of the old picture standing. The
// cross-fades walk it in order: one grid copy, then one callback step that marks, pumps and waits.
const DitherCell kDitherPattern[16] = {
    {0, 0}, {1, 2}, {2, 1}, {3, 3}, {0, 3}, {1, 0}, {2, 3}, {3, 0},
    {0, 1}, {1, 3}, {2, 0}, {3, 2}, {0, 2}, {1, 1}, {2, 2}, {3, 1},
};

namespace {

GfxContext& gfx_of(void* ctx) { return *static_cast<GfxContext*>(ctx); }

// The highest `flags` offset accepted, itself included; the real memory size is checked as well.
constexpr uint64_t kVmMemoryLimit = 8531570;

}  // namespace

// ---- The standard callbacks --------------------------------------------------

void gfx_effect_report_cb(void* ctx, uint8_t sub_kind) {
  gfx_warn(gfx_of(ctx), PlatformDiagnostic::values(kPlatformDiagEffect, sub_kind & 0xF));
}

uint32_t gfx_effect_ticks_cb(void* ctx) {
  GfxContext& c = gfx_of(ctx);
  return c.services.get_ticks(*c.services.platform);
}

// The slot number is tested before it indexes the array, and the whole view is marked dirty before
// the host is pumped. The wait is `n` scaled by the transition speed with the fraction cut off: 4
// at speed 0.5 waits 2, 1 at 0.5 waits 0.
Error gfx_effect_step_cb(void* ctx, uint32_t* mark, uint32_t slot, uint32_t n) {
  GfxContext& c = gfx_of(ctx);
  if (slot >= kGfxSlotCount) return Error::InvalidSurface;
  gfx_mark_dirty(c.slots[slot], c.slots[slot].view);
  if (Error e = c.services.pump_host(*c.services.platform); e != Error::None) return e;
  const double v = double(n) * c.transition_speed;
  // Converting a NaN, negative or too large double to uint32_t is undefined, so these are refused
  // before the cast.
  if (!std::isfinite(v) || v < 0 || v >= 4294967296.0) return Error::InvalidTiming;
  return c.services.wait_frame(*c.services.platform, mark, uint32_t(v));
}

// Marks the slot's whole view as the step does, but neither pumps the host nor waits.
Error gfx_effect_mark_dirty_cb(void* ctx, uint32_t slot) {
  GfxContext& c = gfx_of(ctx);
  if (slot >= kGfxSlotCount) return Error::InvalidSurface;
  gfx_mark_dirty(c.slots[slot], c.slots[slot].view);
  return Error::None;
}

Error gfx_copy_cb(void* ctx, uint32_t src, GfxRect r, uint32_t dst, GfxPoint p) {
  return gfx_copy(gfx_of(ctx), src, r, dst, p);
}

// The initialiser is positional and must follow the member order of EffectCallbacks. The table
// keeps a pointer to the context, so it must not outlive it.
EffectCallbacks gfx_effect_callbacks(GfxContext& c) {
  return {&c, gfx_effect_report_cb, gfx_effect_ticks_cb, gfx_effect_step_cb,
          gfx_effect_mark_dirty_cb, gfx_copy_cb};
}

// ---- Progressive rows ----------------------------------------------------------

void gfx_view_copy_row(const PixelView& dst, GfxRect r, const PixelView* src, GfxPoint o,
                       int32_t row) {
  // Rows outside the rectangle are ignored; the progressive copy relies on this, since it asks for
  // rows past the end. Nothing else is clipped here.
  if (row >= r.h || row < 0) return;
  uint8_t* d = dst.pixels + size_t(r.y + row) * dst.pitch + size_t(r.x) * dst.bpp;
  const size_t n = size_t(r.w) * dst.bpp;
  // Without a source the row is cleared to zero bytes, so the same pass order can wipe a picture
  // away.
  if (!src) {
    std::memset(d, 0, n);
    return;
  }
  // memmove, because source and destination may be overlapping parts of one surface. The length
  // comes from the destination's pixel size, so both views must share it.
  std::memmove(d, src->pixels + size_t(o.y + row) * src->pitch + size_t(o.x) * src->bpp, n);
}

// Pass 0 writes rows 0, 4, 8... downwards and rows with remainder 2 upwards; pass 1 does the same
// for remainders 1 and 3. With height 10, count is 12 and pass 0 writes 0, then 4, then 8 and 6,
// then 2; pass 1 writes 1, then 5, then 9 and 7, then 3. A failing step leaves the picture partly
// copied.
Error gfx_copy_progressive_rows(const PixelView& dst, GfxRect r, uint32_t slot,
                                const PixelView* src, GfxPoint o, const EffectCallbacks& cb) {
  uint32_t mark = cb.ticks(cb.context);
  const int32_t count = (r.h + 3) & ~3;
  for (int pass = 0; pass < 2; ++pass) {
    // The bound includes count: that last turn is the one that writes row 2 (or 3) from the upward
    // side.
    for (int32_t k = 0; k <= count; k += 4) {
      gfx_view_copy_row(dst, r, src, o, k + pass);
      gfx_view_copy_row(dst, r, src, o, count - k + 2 + pass);
      if (Error e = cb.step(cb.context, &mark, slot, 4); e != Error::None) return e;
    }
  }
  return Error::None;
}

namespace {

struct SlotViews {
  PixelView src, dst;
  uint32_t dst_slot = 0;  // the slot drawn into
};

// The source slot (invalid-surface rule), the destination slot (the
// destination rule; with `dst_falls_back` the invalid-surface rule too) and
// their pixel views, which must share a pixel size.
Error slot_views(GfxContext& c, uint32_t src, uint32_t dst, SlotViews* out,
                 bool dst_falls_back = false) {
  Error e = Error::None;
  SurfaceSlot* s = gfx_get_surface(c, src, &e);
  if (!s) return e;
  SurfaceSlot* d = dst_falls_back ? gfx_get_surface(c, dst, &e) : gfx_resolve_dst(c, dst, &e);
  if (!d) return e;
  const PixelViewResult sv = gfx_pixel_view_from_surface(s->surface);
  const PixelViewResult dv = gfx_pixel_view_from_surface(d->surface);
  if (sv.error != Error::None || dv.error != Error::None) return Error::InvalidSurface;
  if (sv.view.bpp != dv.view.bpp) return Error::InvalidBpp;
  out->src = sv.view;
  out->dst = dv.view;
  // Taken from the pointer, not from `dst`, because the lookup may have answered with slot 0
  // instead.
  out->dst_slot = static_cast<uint32_t>(d - c.slots);
  return Error::None;
}

}  // namespace

Error gfx_copy_progressive(GfxContext& c, uint32_t src, GfxRect r, uint32_t dst, GfxPoint p) {
  SlotViews v;
  if (Error e = slot_views(c, src, dst, &v); e != Error::None) return e;
  bool any = false;
  if (Error ce = gfx_clip_copy(v.src.width, v.src.height, v.dst.width, v.dst.height, &r, &p,
                               &any);
      ce != Error::None)
    return ce;
  const EffectCallbacks cb = gfx_effect_callbacks(c);
  // A rectangle clipped away entirely is reported but counts as success.
  if (!any) {
    cb.report(cb.context, 6);
    return Error::None;
  }
  // After clipping, `r` lies in the source and `p` in the destination, while the row copy wants a
  // destination rectangle and a source origin, so the two are regrouped.
  return gfx_copy_progressive_rows(v.dst, {p.x, p.y, r.w, r.h}, dst, &v.src, {r.x, r.y}, cb);
}

// ---- Dither cross-fades ----------------------------------------------------------

namespace {

// One grid pass with the pixel size and mask mode fixed at compile time.
template <int Bpp, int Mode>
void copy_grid(const PixelView& src, GfxRect r, const PixelView& dst, GfxPoint p,
               DitherCell cell, uint32_t step, const CopyMask& mask) {
  const size_t stride = size_t(step) * Bpp;
  const uint8_t k0 = mask.key[0], k1 = mask.key[1], k2 = mask.key[2];
  // A cell right of a narrow rectangle has no pixels; leaving here also avoids forming pointers
  // beyond the row. Cells below the rectangle end the row loop by themselves.
  if (int64_t(cell.column) >= r.w) return;
  for (int64_t row = cell.row; row < r.h; row += step) {
    const uint8_t* sp = src.pixels + size_t(r.y + row) * src.pitch +
                        (size_t(r.x) + cell.column) * Bpp;
    uint8_t* dp = dst.pixels + size_t(p.y + row) * dst.pitch + (size_t(p.x) + cell.column) * Bpp;
    // Cell {1, 2} with step 4 and width 10 copies columns 1, 5 and 9 of rows 2, 6, 10 and so on.
    for (int64_t col = cell.column; col < r.w; col += step, sp += stride, dp += stride) {
      if constexpr (Mode == 1) {
        if (sp[0] == k0) continue;
      } else if constexpr (Mode == 2) {
        // A fourth byte, if the pixel has one, takes no part in the comparison.
        if (sp[0] == k0 && sp[1] == k1 && sp[2] == k2) continue;
      }
      if constexpr (Bpp == 1) {
        dp[0] = sp[0];
      } else {
        uint8_t px[Bpp];
        std::memcpy(px, sp, Bpp);  // the same view may be both
        std::memcpy(dp, px, Bpp);
      }
    }
  }
}

// Turns the run-time mask mode into a template argument, so the pixel loop carries no mode switch.
// Mode 2 needs three bytes per pixel and copies nothing for smaller ones.
template <int Bpp>
void copy_grid_bpp(const PixelView& src, GfxRect r, const PixelView& dst, GfxPoint p,
                   DitherCell cell, uint32_t step, const CopyMask& mask) {
  switch (mask.mode) {
    case 1: return copy_grid<Bpp, 1>(src, r, dst, p, cell, step, mask);
    case 2:
      if constexpr (Bpp >= 3) return copy_grid<Bpp, 2>(src, r, dst, p, cell, step, mask);
      return;
    default: return copy_grid<Bpp, 0>(src, r, dst, p, cell, step, mask);
  }
}

}  // namespace

// The caller must have clipped `r` and `p` and matched the pixel sizes: the source's size is used
// to address both views. Other sizes than 1, 3 and 4 copy nothing.
void gfx_view_copy_grid(const PixelView& src, GfxRect r, const PixelView& dst, GfxPoint p,
                        DitherCell cell, uint32_t step, const CopyMask& mask) {
  // A zero step would never advance the loops.
  if (step == 0) return;
  switch (src.bpp) {
    case 1: return copy_grid_bpp<1>(src, r, dst, p, cell, step, mask);
    case 3: return copy_grid_bpp<3>(src, r, dst, p, cell, step, mask);
    case 4: return copy_grid_bpp<4>(src, r, dst, p, cell, step, mask);
    default: return;
  }
}

Error gfx_pixel_crossfade_views(const PixelView& src, GfxRect r, const PixelView& dst,
                                uint32_t slot, GfxPoint p, const CopyMask& mask, bool eight,
                                uint32_t n, const EffectCallbacks& cb) {
  if (src.bpp != dst.bpp) return Error::InvalidBpp;
  if ((mask.mode == 1 && src.bpp != 1) || (mask.mode == 2 && src.bpp < 3))
    return Error::InvalidBpp;
  bool any = false;
  if (Error e = gfx_clip_copy(src.width, src.height, dst.width, dst.height, &r, &p, &any);
      e != Error::None)
    return e;
  // Which empty-copy report applies depends on mask and grid; combinations without one end in an
  // error instead of a silent success.
  if (!any) {
    switch (mask.mode) {
      case 1:
        cb.report(cb.context, eight ? 9 : 8);
        return Error::None;
      case 2:
        if (eight) return Error::UnboundEffectDiagnostic;
        cb.report(cb.context, 10);
        return Error::None;
      default:
        return Error::UnboundEffectDiagnostic;
    }
  }
  uint32_t mark = cb.ticks(cb.context);
  for (const DitherCell& d : kDitherPattern) {
    if (!eight) {
      gfx_view_copy_grid(src, r, dst, p, d, 4, mask);
      if (Error e = cb.step(cb.context, &mark, slot, n); e != Error::None) return e;
      continue;
    }
    // Splits one 4 x 4 cell into the four 8 x 8 cells that cover the same pixels, the diagonal
    // neighbour first: {1, 2} gives {1, 2}, {5, 6}, {5, 2}, {1, 6}. That makes 64 passes, each
    // with its own wait, so the same `n` asks for four times the waiting.
    const DitherCell subs[4] = {{d.column, d.row},
                                {uint8_t(d.column + 4), uint8_t(d.row + 4)},
                                {uint8_t(d.column + 4), d.row},
                                {d.column, uint8_t(d.row + 4)}};
    for (const DitherCell& s : subs) {
      gfx_view_copy_grid(src, r, dst, p, s, 8, mask);
      if (Error e = cb.step(cb.context, &mark, slot, n); e != Error::None) return e;
    }
  }
  return Error::None;
}

Error gfx_pixel_crossfade(GfxContext& c, uint32_t src, GfxRect r, uint32_t dst, GfxPoint p,
                          uint32_t n, const EffectProgress& progress) {
  SlotViews v;
  if (Error e = slot_views(c, src, dst, &v); e != Error::None) return e;
  const EffectCallbacks cb = gfx_effect_callbacks(c);
  // Clipping works on copies, because an early stop hands the caller's own rectangle and point to
  // the copy callback.
  GfxRect cr = r;
  GfxPoint cp = p;
  bool any = false;
  if (Error ce = gfx_clip_copy(v.src.width, v.src.height, v.dst.width, v.dst.height, &cr, &cp,
                               &any);
      ce != Error::None)
    return ce;
  // The progress callback is not called on this path, not even with 1.0.
  if (!any) {
    cb.report(cb.context, 7);
    return Error::None;
  }
  uint32_t mark = cb.ticks(cb.context);
  for (uint32_t i = 0; i < 16; ++i) {
    gfx_view_copy_grid(v.src, cr, v.dst, cp, kDitherPattern[i], 4, CopyMask{});
    if (progress.enabled && progress.fn) {
      // Called after the pass is drawn but before its step, with i / 16: 0 after the first pass,
      // 0.9375 after the last.
      const EffectProgressAnswer a = progress.fn(progress.ctx, float(i) * 0.0625f);
      if (a.error != Error::None) return a.error;
      // A request to stop completes the picture with one full copy and skips the remaining passes
      // and their steps.
      if (!a.cont) {
        if (Error ce = cb.copy(cb.context, src, r, dst, p); ce != Error::None) return ce;
        break;
      }
    }
    if (Error se = cb.step(cb.context, &mark, dst, n); se != Error::None) return se;
  }
  // Reached after an early stop too; only the error of this last answer counts.
  if (progress.enabled && progress.fn) return progress.fn(progress.ctx, 1.0f).error;
  return Error::None;
}

namespace {

// The indexed cross-fade that leaves the source's mask-index pixels out, in
// 16 passes of 4 x 4 or 64 of 8 x 8. With `fallback`, a slot above 23 or
// without a surface is reported and slot 0 drawn instead.
Error masked_indexed(GfxContext& c, uint32_t src, GfxRect r, uint32_t dst, GfxPoint p,
                     uint8_t mask_index, uint32_t n, bool eight, bool fallback) {
  SlotViews v;
  if (Error e = slot_views(c, src, dst, &v, fallback); e != Error::None) return e;
  CopyMask mask;
  // Mode 1 demands one byte per pixel, so deeper surfaces come back as InvalidBpp.
  mask.mode = 1;
  mask.key[0] = mask_index;
  // The steps mark and present the slot drawn into, slot 0 after a fallback.
  return gfx_pixel_crossfade_views(v.src, r, v.dst, v.dst_slot, p, mask, eight, n,
                                   gfx_effect_callbacks(c));
}

}  // namespace

Error gfx_pixel_crossfade_masked_indexed(GfxContext& c, uint32_t src, GfxRect r, uint32_t dst,
                                         GfxPoint p, uint8_t mask_index, uint32_t n) {
  return masked_indexed(c, src, r, dst, p, mask_index, n, false, true);
}

// Unlike the 4 x 4 form, the destination goes through gfx_resolve_dst; the source still may fall
// back to slot 0.
Error gfx_pixel_crossfade_masked_indexed_8x8(GfxContext& c, uint32_t src, GfxRect r,
                                             uint32_t dst, GfxPoint p, uint8_t mask_index,
                                             uint32_t n) {
  return masked_indexed(c, src, r, dst, p, mask_index, n, true, false);
}

// ---- Flags and planes ----------------------------------------------------------

Error gfx_flags_test_and_clear(const GfxFlagsRule& rule) {
  // The size is tested before 2 is subtracted, which would otherwise wrap. For 10 bytes the last
  // valid offset is 8.
  if (!rule.memory || rule.flags_offset > kVmMemoryLimit || rule.memory_size < 2 ||
      rule.flags_offset > rule.memory_size - 2)
    return Error::OutOfBounds;
  uint8_t* f = rule.memory + rule.flags_offset;
  // Low byte first, byte by byte, so host byte order and alignment do not matter.
  auto read = [&] { return uint16_t(f[0] | f[1] << 8); };
  auto write = [&](uint16_t v) {
    f[0] = uint8_t(v);
    f[1] = uint8_t(v >> 8);
  };
  // A mask of 0xFFFF means no test: the clearing then happens whatever the value. Otherwise one
  // common bit is enough.
  if (rule.test_mask != 0xFFFF && (read() & rule.test_mask) == 0) return Error::None;
  // With flags 0x0013, clear_a 0x0001 and clear_b 0x0010, the value becomes 0x0012 and then
  // 0x0002.
  write(uint16_t(read() & ~rule.clear_a));
  write(uint16_t(read() & ~rule.clear_b));
  return Error::None;
}

// Each plane gives one bit of eight 4-bit pixels, p0 the lowest. Bit 7 of the planes lands in the
// lowest nibble: p0 = p1 = 0x80, p2 = 0 and p3 = 0x01 give 0x80000003.
uint32_t gfx_planes_interleave(uint8_t p0, uint8_t p1, uint8_t p2, uint8_t p3) {
  uint32_t out = 0;
  for (uint32_t k = 0; k < 8; ++k) {
    const uint32_t bit = 7 - k;
    const uint32_t px = ((p0 >> bit) & 1) | ((p1 >> bit) & 1) << 1 | ((p2 >> bit) & 1) << 2 |
                        ((p3 >> bit) & 1) << 3;
    out |= px << (4 * k);
  }
  return out;
}

}  // namespace kz3
