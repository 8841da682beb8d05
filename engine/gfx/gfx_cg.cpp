// gfx/gfx_cg.cpp: colour swaps, the 4-bit-mask blend, the index inversion, the
// drawing of decoded images onto slots and the byte-mask blend of three pixel
// views. All pixel arithmetic here is exact bytes in our own loops; only the
// direct-colour CG blit goes through SDL, and that only when the image is not
// wholly opaque.
#include <SDL_pixels.h>
#include <SDL_surface.h>

#include <bit>
#include <cstring>

#include "gfx/gfx.h"
#include "gfx/gfx_private.h"
#include "assets/cg/cg.h"
#include "core/pixel_blend.h"
#include "core/pixel_rows.h"

namespace kz3 {
namespace {

// A wholly opaque RGBA image over an RGB24 surface: SDL's alpha blend of a
// pixel with alpha 255 gives the source colour exactly, so the blit is a
// copy of three bytes of every four, row by row. Any pixel below 255, another
// surface format or a clip rectangle answers false, and SDL blends.
bool draw_opaque_rgba(const uint8_t* pixels, int32_t w, int32_t h, SDL_Surface* dst,
                      GfxPoint at) {
  if constexpr (std::endian::native != std::endian::little) return false;
  if (!dst || !dst->pixels || !dst->format || dst->format->format != SDL_PIXELFORMAT_RGB24 ||
      (dst->flags & SDL_RLEACCEL) != 0)
    return false;
  const SDL_Rect& clip = dst->clip_rect;
  if (clip.x != 0 || clip.y != 0 || clip.w != dst->w || clip.h != dst->h) return false;
  GfxRect r{0, 0, w, h};
  bool any = false;
  if (gfx_clip_copy(w, h, dst->w, dst->h, &r, &at, &any) != Error::None) return false;
  if (!any) return true;
  // Rows are copied as they are checked. A pixel below 255 stops the copy
  // and SDL blends the whole image again: over the rows already copied, all
  // opaque, its blend gives the same bytes.
  const size_t src_pitch = size_t(w) * 4;
  for (int32_t row = 0; row < r.h; ++row) {
    const uint8_t* s = pixels + size_t(r.y + row) * src_pitch + size_t(r.x) * 4;
    uint8_t* d = static_cast<uint8_t*>(dst->pixels) + size_t(at.y + row) * size_t(dst->pitch) +
                 size_t(at.x) * 3;
    if (!px_rgba_opaque_to_rgb_row(s, d, uint32_t(r.w))) return false;
  }
  return true;
}

}  // namespace

Error gfx_swap_colors(GfxContext& c, uint32_t n, GfxRect r, uint32_t a, uint32_t b) {
  Error e = Error::None;
  SurfaceSlot* s = gfx_resolve_dst(c, n, &e);
  if (!s) return e;
  GfxRect cr = r;
  bool any = false;
  if (Error ce = gfx_clip_rect(s->surface->w, s->surface->h, &cr, &any); ce != Error::None)
    return ce;
  if (!any) {
    gfx_warn(c, PlatformDiagnostic::values(7, 0));
  } else {
    bool locked = false;
    if (Error le = gfx_lock_surface(c, s->surface, 50, &locked); le != Error::None) return le;
    SurfaceLock guard;
    if (locked) guard.s = s->surface;
    GfxRgb ca{uint8_t(a), 0, 0}, cb{uint8_t(b), 0, 0};
    if (c.config.depth == 16 || c.config.depth == 24) {
      if (Error de = gfx_decode_direct(c, a, "gfx_direct_swap_colors", &ca); de != Error::None)
        return de;
      if (Error de = gfx_decode_direct(c, b, "gfx_direct_swap_colors", &cb); de != Error::None)
        return de;
    } else if (c.config.depth != 8) {
      return gfx_report_bpp(c, 0, "gfx_direct_swap_colors");
    }
    const PixelViewResult v = gfx_pixel_view_from_surface(s->surface);
    if (v.error != Error::None) return Error::InvalidSurface;
    if (Error ce = gfx_clip_rect(v.view.width, v.view.height, &cr, &any); ce != Error::None)
      return ce;
    if (v.view.bpp == 4) return Error::InvalidBpp;
    for (int32_t row = 0; any && row < cr.h; ++row) {
      uint8_t* p = v.view.pixels + size_t(cr.y + row) * v.view.pitch + size_t(cr.x) * v.view.bpp;
      if (v.view.bpp == 1) {
        for (int32_t col = 0; col < cr.w; ++col) {
          if (p[col] == ca.r) p[col] = cb.r;
          else if (p[col] == cb.r) p[col] = ca.r;
        }
      } else {
        for (int32_t col = 0; col < cr.w; ++col, p += 3) {
          const bool is_b = p[0] == cb.r && p[1] == cb.g && p[2] == cb.b;
          const GfxRgb& to = is_b ? ca : cb;
          p[0] = to.r;
          p[1] = to.g;
          p[2] = to.b;
        }
      }
    }
  }
  gfx_mark_slot(c, n, r);
  return Error::None;
}

Error gfx_blend_masked(GfxContext& c, uint32_t src, GfxRect r, uint32_t dst, GfxPoint p,
                       const uint8_t* mask, uint64_t mask_len) {
  if (c.config.depth == 8) return gfx_report_bpp(c, 3, "gfx_blend_masked");
  Error e = Error::None;
  SurfaceSlot* s = gfx_get_surface(c, src, &e);
  if (!s) return e;
  SurfaceSlot* d = gfx_resolve_dst(c, dst, &e);
  if (!d) return e;
  GfxRect cr = r;
  GfxPoint cp = p;
  {
    GfxCopyLocks locks;
    if (Error le = gfx_copy_begin(c, s->surface, &cr, d->surface, &cp, &locks);
        le != Error::None)
      return le;
    if (locks.any) {
      const PixelViewResult sv = gfx_pixel_view_from_surface(s->surface);
      const PixelViewResult dv = gfx_pixel_view_from_surface(d->surface);
      if (sv.error != Error::None || dv.error != Error::None) return Error::InvalidSurface;
      if (sv.view.bpp != 3 || dv.view.bpp != 3) return Error::InvalidBpp;
      const uint64_t W = uint64_t(cr.w), H = uint64_t(cr.h);
      if (!mask || mask_len < W * H) return Error::InvalidMask;
      for (uint64_t row = 0; row < H; ++row) {
        const uint8_t* sp = sv.view.pixels + size_t(cr.y + row) * sv.view.pitch + size_t(cr.x) * 3;
        uint8_t* dp = dv.view.pixels + size_t(cp.y + row) * dv.view.pitch + size_t(cp.x) * 3;
        const uint8_t* mp = mask + row * W;
        for (uint64_t col = 0; col < W; ++col, sp += 3, dp += 3) {
          const uint32_t m = mp[col];
          if (m == 0) continue;
          if (m >= 16) {
            std::memmove(dp, sp, 3);
            continue;
          }
          const uint32_t a = 16 * m - 8;
          for (int k = 0; k < 3; ++k)
            dp[k] = uint8_t((sp[k] * (a + 1) + dp[k] * (256 - a)) >> 8);
        }
      }
    }
  }
  gfx_mark_slot(c, dst, {p.x, p.y, r.w, r.h});
  return Error::None;
}

Error gfx_invert_colors(GfxContext& c, uint32_t n, GfxRect r) {
  if (c.config.depth != 8) return gfx_report_bpp(c, 4, "gfx_invert_colors");
  Error e = Error::None;
  SurfaceSlot* s = gfx_resolve_dst(c, n, &e);
  if (!s) return e;
  GfxRect cr = r;
  bool any = false;
  if (Error ce = gfx_clip_rect(s->surface->w, s->surface->h, &cr, &any); ce != Error::None)
    return ce;
  if (!any) {
    gfx_warn(c, PlatformDiagnostic::values(7, 0));
    return Error::None;
  }
  bool locked = false;
  if (Error le = gfx_lock_surface(c, s->surface, 50, &locked); le != Error::None) return le;
  SurfaceLock guard;
  if (locked) guard.s = s->surface;
  const PixelViewResult v = gfx_pixel_view_from_surface(s->surface);
  if (v.error != Error::None) return Error::InvalidSurface;
  if (v.view.bpp != 1) return Error::InvalidBpp;
  for (int32_t row = 0; row < cr.h; ++row) {
    uint8_t* p = v.view.pixels + size_t(cr.y + row) * v.view.pitch + cr.x;
    for (int32_t col = 0; col < cr.w; ++col) p[col] ^= 0x0F;
  }
  gfx_mark_slot(c, n, cr);
  return Error::None;
}

Error gfx_draw_cg(GfxContext& c, uint32_t n, const CgImage& img) {
  Error e = Error::None;
  SurfaceSlot* s = gfx_resolve_dst(c, n, &e);
  if (!s) return e;
  bool locked = false;
  if (Error le = gfx_lock_surface(c, s->surface, 67, &locked); le != Error::None) return le;
  SurfaceLock guard;
  if (locked) guard.s = s->surface;
  const uint64_t w = img.width, h = img.height, x = img.x, y = img.y;
  if (c.config.depth == 16 || c.config.depth == 24) {
    if (img.palette) return gfx_report_bpp(c, 6, "gfx_draw_cg");
    if (w * h >= (uint64_t{1} << 30)) return Error::DimensionOverflow;
    if (!img.pixels || img.pixels_len < w * h * 4) return Error::InvalidPixelStorage;
    // The temporary surface, blit rectangle and plane step need these as
    // non-negative 32-bit values.
    constexpr uint64_t kLimit = uint64_t{1} << 31;
    if (x >= kLimit || y >= kLimit || w >= kLimit || h >= kLimit || w * 4 >= kLimit)
      return Error::InvalidCgBounds;
    if (w != 0 && h != 0) {
      if (!draw_opaque_rgba(img.pixels, int32_t(w), int32_t(h), s->surface,
                            {int32_t(x), int32_t(y)})) {
        SDL_Surface* tmp = SDL_CreateRGBSurfaceWithFormatFrom(
            img.pixels, int(w), int(h), 32, int(w * 4), SDL_PIXELFORMAT_ABGR8888);
        if (!tmp) return gfx_report_sdl(c, 65);
        const Error be = gfx_blit_clipped(c, tmp, {0, 0, int32_t(w), int32_t(h)}, s->surface,
                                          {int32_t(x), int32_t(y)}, 66);
        SDL_FreeSurface(tmp);
        if (be != Error::None) return be;
      }
      if (n < kGfxSlotCount && c.slots[n].shadow) {
        const uint64_t sw = uint64_t(s->surface->w), sh = uint64_t(s->surface->h);
        for (uint64_t row = 0; row < h && y + row < sh; ++row)
          for (uint64_t col = 0; col < w && x + col < sw; ++col)
            c.slots[n].shadow[(y + row) * sw + x + col] = img.pixels[(row * w + col) * 4 + 3];
      }
    }
  } else {
    if (!img.palette) return gfx_report_bpp(c, 7, "gfx_draw_cg");
    const PixelViewResult v = gfx_pixel_view_from_surface(s->surface);
    if (v.error != Error::None) return Error::InvalidSurface;
    if (v.view.bpp != 1) return Error::InvalidBpp;
    if (w * h > 0xFFFFFFFFull) return Error::DimensionOverflow;
    if (!img.pixels || img.pixels_len < w * h) return Error::InvalidPixelStorage;
    if (img.palette_len < 1024) return Error::InvalidPaletteStorage;
    if (x + w > uint64_t(v.view.width) || y + h > uint64_t(v.view.height))
      return Error::InvalidCgBounds;
    for (uint64_t row = 0; row < h; ++row)
      std::memcpy(v.view.pixels + (y + row) * uint64_t(v.view.pitch) + x,
                  img.pixels + row * w, w);
  }
  if (w != 0 && h != 0)
    gfx_text_invalidate(c, n, {int32_t(x), int32_t(y), int32_t(w), int32_t(h)});
  gfx_mark_slot(c, n, {int32_t(x), int32_t(y), int32_t(w), int32_t(h)});
  return Error::None;
}

namespace {

// Whether n bytes at x and m bytes at y share no byte.
bool bytes_apart(const uint8_t* x, uint64_t n, const uint8_t* y, uint64_t m) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(x), b = reinterpret_cast<uintptr_t>(y);
  return a + n <= b || b + m <= a;
}

// Copies pixels from j on while their mask bytes lie in [lo, hi]: the
// run's end is found first, then the run moves in one call, which the C
// library does with the widest moves the processor has. Answers where the
// run ends.
int64_t copy_run(const uint8_t* src, uint8_t* d, const uint8_t* q, int64_t j, int64_t w,
                 uint8_t lo, uint8_t hi) {
  const int64_t k = int64_t(px_run_end(q, size_t(j), size_t(w), lo, hi));
  std::memmove(d + 3 * j, src + 3 * j, size_t(3 * (k - j)));
  return k;
}

// One row of the masked blend: runs of 0 take the first view's bytes, runs
// of 8 and above the second's, and runs of one byte from 1 to 7 mix the two
// with that byte's weights.
void blend_masked_row(const uint8_t* a, const uint8_t* b, uint8_t* d, const uint8_t* q,
                      int64_t w) {
  int64_t j = 0;
  while (j < w) {
    const uint8_t m = q[j];
    int64_t k;
    if (m == 0) {
      k = copy_run(a, d, q, j, w, 0, 0);
    } else if (m >= 8) {
      k = copy_run(b, d, q, j, w, 8, 255);
    } else {
      k = int64_t(px_run_end(q, size_t(j), size_t(w), m, m));
      px_mix_bytes(a + 3 * j, b + 3 * j, d + 3 * j, size_t(3 * (k - j)), 32u * m - 15,
                   272u - 32u * m);
    }
    j = k;
  }
}

}  // namespace

GfxBlendViewResult gfx_blend_masked_view(const PixelView& v1, GfxRect r,
                                         const PixelView& v2, GfxPoint p2,
                                         const PixelView& v3, GfxPoint p3,
                                         uint64_t stride, std::span<const uint8_t> mask) {
  GfxBlendViewResult out;
  if (v1.bpp != 3 || v2.bpp != 3 || v3.bpp != 3) {
    out.error = Error::InvalidBpp;
    return out;
  }
  const int64_t x = r.x, y = r.y, w = r.w, h = r.h;
  if (x < 0 || y < 0 || p2.x < 0 || p2.y < 0 || p3.x < 0 || p3.y < 0) return out;
  auto fits = [&](const PixelView& v, int64_t px, int64_t py) {
    return px + w <= v.width && py + h <= v.height;
  };
  if (!fits(v1, x, y) || !fits(v2, p2.x, p2.y) || !fits(v3, p3.x, p3.y)) return out;
  if (w <= 0 || h <= 0) {
    out.done = true;
    return out;
  }
  // Row i of the rectangle reads mask row y + i: the mask must reach the
  // last row's last byte.
  const uint64_t last = uint64_t(y + h - 1);
  if (stride != 0 && last > (UINT64_MAX - uint64_t(x) - uint64_t(w)) / stride) {
    out.error = Error::InvalidMask;
    return out;
  }
  if (mask.size() < last * stride + uint64_t(x) + uint64_t(w)) {
    out.error = Error::InvalidMask;
    return out;
  }
  const uint8_t* q = mask.data() + uint64_t(y) * stride + uint64_t(x);
  const uint8_t* a = v1.pixels + uint64_t(y) * v1.pitch + uint64_t(x) * 3;
  const uint8_t* b = v2.pixels + uint64_t(p2.y) * v2.pitch + uint64_t(p2.x) * 3;
  uint8_t* d = v3.pixels + uint64_t(p3.y) * v3.pitch + uint64_t(p3.x) * 3;
  // Rows that follow one another with no gap in the three views and in the
  // mask are one long row when what is written overlaps nothing that is
  // read: runs then cross the row ends and nothing is paid per row. Views
  // that overlap keep the row order, whose later rows read what earlier
  // rows wrote.
  const uint64_t row_bytes = uint64_t(w) * 3, all = row_bytes * uint64_t(h);
  const bool joined = h > 1 && stride == uint64_t(w) && uint64_t(v1.pitch) == row_bytes &&
                      uint64_t(v2.pitch) == row_bytes && uint64_t(v3.pitch) == row_bytes &&
                      bytes_apart(d, all, a, all) && bytes_apart(d, all, b, all) &&
                      bytes_apart(d, all, q, uint64_t(w) * uint64_t(h));
  if (joined) {
    blend_masked_row(a, b, d, q, w * h);
  } else {
    for (uint64_t i = 0; i < uint64_t(h); ++i)
      blend_masked_row(a + i * v1.pitch, b + i * v2.pitch, d + i * v3.pitch, q + i * stride, w);
  }
  out.done = true;
  return out;
}

}  // namespace kz3
