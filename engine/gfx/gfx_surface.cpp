// gfx/gfx_surface.cpp: the drawing primitives on the surface slots: clipping,
// locking, copies (plain, masked, composed, exchanged), fills, blends,
// overlays, the dirty-rectangle union and the glyph-box update after pixels
// moved. Exact-byte operations run our own loops; direct-colour copies,
// colour keys and alpha blends use SDL's blitter, whose arithmetic they need.
#include <SDL_pixels.h>
#include <SDL_surface.h>

#include <cstring>

#include "gfx/gfx.h"
#include "gfx/gfx_private.h"

namespace kz3 {
namespace {

// Clipping works in 64 bits and narrows back to int32 at the end; this test is the gate before
// each of those casts, so an extreme rectangle gives an error instead of a wrapped coordinate.
bool fits(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Writes one pixel, then keeps doubling the filled part by copying the row onto itself. With bpp 3
// and w 5, total is 15 and done goes 3, 6, 12, 15, the last step being cut to 3 bytes. As n never
// exceeds done, the two memcpy ranges never overlap. w must not be negative, since the cast to
// size_t would turn it into a huge length.
void fill_row(uint8_t* row, int32_t w, const uint8_t* px, uint8_t bpp) {
  const size_t total = size_t(w) * bpp;
  if (bpp == 1) {
    std::memset(row, px[0], total);
    return;
  }
  if (total == 0) return;
  std::memcpy(row, px, bpp);
  size_t done = bpp;
  while (done < total) {
    const size_t n = done < total - done ? done : total - done;
    std::memcpy(row + done, row, n);
    done += n;
  }
}

}  // namespace

// ---- Views, clipping, locking ---------------------------------------------

PixelViewResult gfx_pixel_view_init(uint8_t* pixels, uint64_t len, int32_t width,
                                    int32_t height, int32_t pitch, uint8_t bpp) {
  PixelViewResult r;
  // The sign tests come first because the later casts to uint64_t would turn a negative pitch or
  // height into a huge value. The row size is computed in 64 bits, as width times 4 can exceed
  // int32. A null pixel pointer is refused even for an empty view, and so is a 2-byte pixel.
  if (!pixels || width < 0 || height < 0 || pitch < 0 ||
      (bpp != 1 && bpp != 3 && bpp != 4) || int64_t(pitch) < int64_t(width) * bpp ||
      len < uint64_t(pitch) * uint64_t(height)) {
    r.error = Error::InvalidSurface;
    return r;
  }
  // The stored length is pitch times height, which can be smaller than the len passed in.
  r.view = {pixels, uint64_t(pitch) * uint64_t(height), pitch, width, height, bpp};
  return r;
}

// The length comes from the surface's own pitch and height, with negatives counted as 0 so the
// product stays sane; the signed values are still passed on, and gfx_pixel_view_init refuses them.
// SDL can leave pixels null on a surface that needs locking, so take the view while the lock is
// held.
PixelViewResult gfx_pixel_view_from_surface(SDL_Surface* s) {
  if (!s || !s->format) return {{}, Error::InvalidSurface};
  return gfx_pixel_view_init(static_cast<uint8_t*>(s->pixels),
                             uint64_t(s->pitch < 0 ? 0 : s->pitch) * uint64_t(s->h < 0 ? 0 : s->h),
                             s->w, s->h, s->pitch, s->format->BytesPerPixel);
}

// Trims a copy so that it lies inside both surfaces, moving source and destination corners
// together so each remaining pixel keeps its target. On success r and d are rewritten even when
// nothing is left, and the width or height may then be negative: test any before using them. On
// overflow all three outputs stay untouched.
Error gfx_clip_copy(int32_t src_w, int32_t src_h, int32_t dst_w, int32_t dst_h,
                    GfxRect* r, GfxPoint* d, bool* any) {
  int64_t rx = r->x, ry = r->y, rw = r->w, rh = r->h, dx = d->x, dy = d->y;
  auto ok = [](std::initializer_list<int64_t> vs) {
    for (int64_t v : vs)
      if (!fits(v)) return false;
    return true;
  };
  // Source columns left of 0 are dropped and the target moves right by as many: x -3, width 10,
  // target 5 becomes x 0, width 7, target 8.
  if (rx < 0) { rw += rx; dx -= rx; rx = 0; }
  if (ry < 0) { rh += ry; dy -= ry; ry = 0; }
  if (!ok({rw, rh, dx, dy})) return Error::CoordinateOverflow;
  // The same trim seen from the destination: target -2 with width 7 becomes target 0, width 5, and
  // the source starts 2 further right. It must follow the source trim, which may already have
  // lifted dx to 0 or above.
  if (dx < 0) { rw += dx; rx -= dx; dx = 0; }
  if (dy < 0) { rh += dy; ry -= dy; dy = 0; }
  if (!ok({rw, rh, rx, ry})) return Error::CoordinateOverflow;
  // The far edges only shorten the copy. A corner beyond the edge gives a negative size, which
  // ends up as any == false.
  if (rx + rw > src_w) rw = src_w - rx;
  if (ry + rh > src_h) rh = src_h - ry;
  if (dx + rw > dst_w) rw = dst_w - dx;
  if (dy + rh > dst_h) rh = dst_h - dy;
  if (!ok({rw, rh})) return Error::CoordinateOverflow;
  *r = {int32_t(rx), int32_t(ry), int32_t(rw), int32_t(rh)};
  *d = {int32_t(dx), int32_t(dy)};
  *any = rw > 0 && rh > 0;
  return Error::None;
}

// One-surface form of gfx_clip_copy: x -4, width 10 on a surface 8 wide becomes x 0, width 6. The
// corner needs no range check, as it is either the original int32 or 0. Here too r is rewritten
// when the result is empty.
Error gfx_clip_rect(int32_t w, int32_t h, GfxRect* r, bool* any) {
  int64_t x = r->x, y = r->y, rw = r->w, rh = r->h;
  if (x < 0) { rw += x; x = 0; }
  if (y < 0) { rh += y; y = 0; }
  if (x + rw > w) rw = w - x;
  if (y + rh > h) rh = h - y;
  if (!fits(rw) || !fits(rh)) return Error::CoordinateOverflow;
  *r = {int32_t(x), int32_t(y), int32_t(rw), int32_t(rh)};
  *any = rw > 0 && rh > 0;
  return Error::None;
}

// Sets locked only when a lock was really taken, so the caller knows whether it owes an unlock. A
// surface that needs no lock succeeds with locked false, and a failed lock also leaves it false.
Error gfx_lock_surface(GfxContext& c, SDL_Surface* s, uint8_t site, bool* locked) {
  *locked = false;
  if (!SDL_MUSTLOCK(s)) return Error::None;
  if (SDL_LockSurface(s) < 0) return gfx_report_sdl(c, site);
  *locked = true;
  return Error::None;
}

// Common start of the byte-wise copies: clips r and p in place, then locks both surfaces. The
// caller must go on with the clipped values and must test locks->any first, because an empty
// overlap returns Error::None with a warning and no locks.
Error gfx_copy_begin(GfxContext& c, SDL_Surface* src, GfxRect* r, SDL_Surface* dst,
                     GfxPoint* p, GfxCopyLocks* locks) {
  locks->any = false;
  if (Error e = gfx_clip_copy(src->w, src->h, dst->w, dst->h, r, p, &locks->any);
      e != Error::None)
    return e;
  if (!locks->any) {
    gfx_warn(c, PlatformDiagnostic::values(6, 0));
    return Error::None;
  }
  bool l = false;
  if (Error e = gfx_lock_surface(c, src, 48, &l); e != Error::None) return e;
  // Each surface is recorded right after its own lock succeeds, so if locking dst fails, the lock
  // already held on src is known to locks.
  if (l) locks->src.s = src;
  if (Error e = gfx_lock_surface(c, dst, 49, &l); e != Error::None) return e;
  if (l) locks->dst.s = dst;
  return Error::None;
}

// Clips and hands the rest to SDL's blitter, so colour key, blend mode and alpha set on src take
// effect. An empty overlap is a silent success here, unlike in gfx_copy_begin. When out is given,
// it holds an empty rectangle at the requested point unless the blit succeeds.
Error gfx_blit_clipped(GfxContext& c, SDL_Surface* src, GfxRect r, SDL_Surface* dst,
                       GfxPoint p, uint8_t site, GfxRect* out) {
  if (out) *out = {p.x, p.y, 0, 0};
  bool any = false;
  if (Error e = gfx_clip_copy(src->w, src->h, dst->w, dst->h, &r, &p, &any); e != Error::None)
    return e;
  if (!any) return Error::None;
  SDL_Rect sr{r.x, r.y, r.w, r.h}, dr{p.x, p.y, r.w, r.h};
  if (SDL_BlitSurface(src, &sr, dst, &dr) < 0) return gfx_report_sdl(c, site);
  // SDL writes the rectangle it really drew back into dr, which can be smaller than the one passed
  // if dst has a clip rectangle.
  if (out) *out = {dr.x, dr.y, dr.w, dr.h};
  return Error::None;
}

// ---- Resolution, dirty marking, glyph boxes -------------------------------

SurfaceSlot* gfx_resolve_dst(GfxContext& c, uint32_t n, Error* e) {
  // A destination above 23 would draw into the screen: refused before drawing.
  if (n >= kGfxSlotCount) {
    gfx_warn(c, PlatformDiagnostic::values(1, n));
    *e = Error::InvalidSurface;
    return nullptr;
  }
  return gfx_get_surface(c, n, e);
}

void gfx_mark_slot(GfxContext& c, uint32_t n, GfxRect r) {
  if (n < kGfxSlotCount) gfx_mark_dirty(c.slots[n], r);
}

// Moves the glyph boxes along with copied pixels. With keep false the boxes covered at the
// destination are removed first, as for an opaque copy; with keep true they stay, as for a masked
// copy that may leave old text showing. Does nothing when no tracking is installed, when a slot is
// outside the text range or when the copy lands on itself.
void gfx_copy_text_layout(GfxContext& c, uint32_t src, GfxRect r, uint32_t dst,
                          GfxPoint p, bool keep) {
  const GfxTextTracking& t = c.text;
  if (!t.lock || src >= kGfxTextSlots || dst >= kGfxTextSlots || r.w <= 0 || r.h <= 0)
    return;
  if (src == dst && r.x == p.x && r.y == p.y) return;
  const int32_t dx = int32_t(int64_t(p.x) - r.x), dy = int32_t(int64_t(p.y) - r.y);
  t.lock(t.ctx);
  // The source is staged before anything is removed: within one slot the destination rectangle can
  // overlap the source, and removal would otherwise run ahead of the staging.
  t.stage(t.ctx, 0, src, r, dx, dy, 0);
  bool changed = false;
  if (!keep) changed = t.remove_covered(t.ctx, dst, {p.x, p.y, r.w, r.h});
  // commit stands on the left of || so that it runs even when the removal has already set changed.
  changed = t.commit(t.ctx, 0, dst) || changed;
  if (changed && dst == 0) t.rebuild(t.ctx);
  t.unlock(t.ctx);
}

void gfx_text_invalidate(GfxContext& c, uint32_t slot, GfxRect r) {
  const GfxTextTracking& t = c.text;
  if (!t.lock || slot >= kGfxTextSlots || r.w < 1 || r.h < 1) return;
  t.lock(t.ctx);
  // remove_covered comes first in the condition so it runs for every text slot, while the rebuild
  // follows only a change in slot 0.
  if (t.remove_covered(t.ctx, slot, r) && slot == 0) t.rebuild(t.ctx);
  t.unlock(t.ctx);
}

// ---- Copies ------------------------------------------------------------------

Error gfx_copy_surface(GfxContext& c, SDL_Surface* src, GfxRect r, SDL_Surface* dst,
                       GfxPoint p) {
  // At other depths SDL does the copy. At depth 8 the index bytes are moved as they are, whereas
  // SDL's blitter may translate them between two palettes.
  if (c.config.depth != 8) return gfx_blit_clipped(c, src, r, dst, p, 51);
  GfxCopyLocks locks;
  if (Error e = gfx_copy_begin(c, src, &r, dst, &p, &locks); e != Error::None) return e;
  if (!locks.any) return Error::None;
  // The views are taken after gfx_copy_begin, while the locks are held, as locking can change a
  // surface's pixel pointer.
  const PixelViewResult a = gfx_pixel_view_from_surface(src);
  const PixelViewResult b = gfx_pixel_view_from_surface(dst);
  if (a.error != Error::None || b.error != Error::None) return Error::InvalidSurface;
  if (a.view.bpp != 1 || b.view.bpp != 1) return Error::InvalidBpp;
  uint8_t* to = b.view.pixels + size_t(p.y) * b.view.pitch + p.x;
  const uint8_t* from = a.view.pixels + size_t(r.y) * a.view.pitch + r.x;
  // A clipped width equal to the pitch means there is no padding and both x values are 0, so the
  // rows are contiguous in both surfaces. memmove copes with overlap in either direction.
  if (a.view.pitch == b.view.pitch && size_t(r.w) == size_t(a.view.pitch)) {
    std::memmove(to, from, size_t(r.w) * size_t(r.h));  // whole rows: one run
    return Error::None;
  }
  // Within one surface a downward move goes bottom row first.
  const bool upward = src == dst && p.y > r.y;
  // Moving rows 0 to 9 down by 2 from the top would overwrite row 2 with row 0 before row 2 was
  // read. Sideways overlap within a row is left to memmove.
  for (int32_t k = 0; k < r.h; ++k) {
    const int32_t row = upward ? r.h - 1 - k : k;
    std::memmove(to + size_t(row) * b.view.pitch, from + size_t(row) * a.view.pitch, size_t(r.w));
  }
  return Error::None;
}

// Copies pixels first, then the shadow bytes, the glyph boxes and the dirty mark, so a failed
// pixel copy leaves the other three unchanged. The boxes and the mark get the requested rectangle,
// not the clipped one.
Error gfx_copy(GfxContext& c, uint32_t src, GfxRect r, uint32_t dst, GfxPoint p) {
  Error e = Error::None;
  SurfaceSlot* s = gfx_get_surface(c, src, &e);
  if (!s) return e;
  SurfaceSlot* d = gfx_resolve_dst(c, dst, &e);
  if (!d) return e;
  if (Error ce = gfx_copy_surface(c, s->surface, r, d->surface, p); ce != Error::None)
    return ce;
  // The source may have a number outside the slot array, so src is tested before it is used as an
  // index; dst has already passed gfx_resolve_dst.
  if (src < kGfxSlotCount && c.slots[src].shadow && c.slots[dst].shadow) {
    SurfaceSlot& a = c.slots[src];
    SurfaceSlot& b = c.slots[dst];
    GfxRect cr = r;
    GfxPoint cp = p;
    bool any = false;
    // gfx_copy_surface clipped its own copies of r and p, so the clip is repeated here for the
    // shadow.
    if (gfx_clip_copy(a.surface->w, a.surface->h, b.surface->w, b.surface->h, &cr, &cp,
                      &any) == Error::None &&
        any) {
      // A shadow holds one byte per pixel with rows exactly as wide as the surface, so its stride
      // is w and not the pitch.
      const size_t aw = size_t(a.surface->w), bw = size_t(b.surface->w);
      const bool upward = src == dst && cp.y > cr.y;
      for (int32_t k = 0; k < cr.h; ++k) {
        const int32_t row = upward ? cr.h - 1 - k : k;
        std::memmove(b.shadow + size_t(cp.y + row) * bw + cp.x,
                     a.shadow + size_t(cr.y + row) * aw + cr.x, size_t(cr.w));
      }
    }
  }
  gfx_copy_text_layout(c, src, r, dst, p, false);
  gfx_mark_slot(c, dst, {p.x, p.y, r.w, r.h});
  return Error::None;
}

// Copies the pixels that differ from the key. The byte path serves depth 8 and, when
// threshold_flag is set, any depth, but both surfaces must then have 1 byte per pixel. With the
// flag, a target byte is replaced only if it is above threshold: with threshold 10, a target of 10
// stays and 11 is overwritten. Other calls go through an SDL colour key and ignore threshold.
Error gfx_copy_masked_surface(GfxContext& c, SDL_Surface* src, GfxRect r,
                              SDL_Surface* dst, GfxPoint p, uint32_t mask,
                              uint8_t threshold, bool threshold_flag) {
  if (c.config.depth == 8 || threshold_flag) {
    GfxCopyLocks locks;
    if (Error e = gfx_copy_begin(c, src, &r, dst, &p, &locks); e != Error::None) return e;
    if (!locks.any) return Error::None;
    const PixelViewResult a = gfx_pixel_view_from_surface(src);
    const PixelViewResult b = gfx_pixel_view_from_surface(dst);
    if (a.error != Error::None || b.error != Error::None) return Error::InvalidSurface;
    if (a.view.bpp != 1 || b.view.bpp != 1) return Error::InvalidBpp;
    // Only the low byte of mask counts here, as a palette index.
    const uint8_t key = uint8_t(mask);
    // Within one surface, walk away from the overlap.
    const bool upward = src == dst && p.y > r.y;
    // For a shift to the right within the same rows, a left-to-right walk would read pixels it had
    // just written and smear the first ones. Between different rows the row order alone is enough.
    const bool backward = src == dst && p.y == r.y && p.x > r.x;
    for (int32_t k = 0; k < r.h; ++k) {
      const int32_t row = upward ? r.h - 1 - k : k;
      const uint8_t* sp = a.view.pixels + size_t(r.y + row) * a.view.pitch + r.x;
      uint8_t* dp = b.view.pixels + size_t(p.y + row) * b.view.pitch + p.x;
      if (backward) {
        for (int32_t j = r.w - 1; j >= 0; --j)
          if (sp[j] != key && (!threshold_flag || dp[j] > threshold)) dp[j] = sp[j];
      } else if (threshold_flag) {
        for (int32_t j = 0; j < r.w; ++j)
          if (sp[j] != key && dp[j] > threshold) dp[j] = sp[j];
      } else {
        for (int32_t j = 0; j < r.w; ++j) dp[j] = sp[j] != key ? sp[j] : dp[j];
      }
    }
    return Error::None;
  }
  GfxRgb k;
  if (c.config.depth != 16 && c.config.depth != 24)
    return gfx_report_bpp(c, 0, "gfx_direct_copy_masked");
  if (Error e = gfx_decode_direct(c, mask, "gfx_direct_copy_masked", &k); e != Error::None)
    return e;
  // The key is mapped through the source's own format, since SDL compares it with the raw source
  // pixels.
  if (SDL_SetColorKey(src, SDL_TRUE, SDL_MapRGB(src->format, k.r, k.g, k.b)) < 0)
    return gfx_report_sdl(c, 52);
  Error e = gfx_blit_clipped(c, src, r, dst, p, 53);
  // The key is removed even when the blit failed, otherwise later plain copies from src would skip
  // that colour. The first error is the one returned.
  if (SDL_SetColorKey(src, SDL_FALSE, 0) < 0 && e == Error::None) e = gfx_report_sdl(c, 54);
  return e;
}

Error gfx_copy_masked(GfxContext& c, uint32_t src, GfxRect r, uint32_t dst, GfxPoint p,
                      uint32_t mask) {
  Error e = Error::None;
  SurfaceSlot* s = gfx_get_surface(c, src, &e);
  if (!s) return e;
  SurfaceSlot* d = gfx_resolve_dst(c, dst, &e);
  if (!d) return e;
  // This pass tests source pixels against the key, so it runs before the pixel copy, which can
  // overwrite them when src and dst are the same slot.
  if (src < kGfxSlotCount && c.slots[src].shadow && c.slots[dst].shadow) {
    GfxRgb k;
    if (Error de = gfx_decode_direct(c, mask, "gfx_direct_copy_masked", &k); de != Error::None)
      return de;
    SurfaceSlot& a = c.slots[src];
    SurfaceSlot& b = c.slots[dst];
    GfxRect cr = r;
    GfxPoint cp = p;
    bool any = false;
    const PixelViewResult av = gfx_pixel_view_from_surface(a.surface);
    if (av.error == Error::None &&
        gfx_clip_copy(a.surface->w, a.surface->h, b.surface->w, b.surface->h, &cr, &cp,
                      &any) == Error::None &&
        any && av.view.bpp >= 3) {
      for (int32_t row = 0; row < cr.h; ++row) {
        const uint8_t* px = av.view.pixels + size_t(cr.y + row) * av.view.pitch +
                            size_t(cr.x) * av.view.bpp;
        for (int32_t col = 0; col < cr.w; ++col, px += av.view.bpp) {
          // A shadow byte moves only with a pixel that will be drawn; under key-coloured pixels
          // the destination keeps its own. The test takes the first three bytes in memory as red,
          // green and blue.
          if (px[0] == k.r && px[1] == k.g && px[2] == k.b) continue;
          b.shadow[size_t(cp.y + row) * b.surface->w + cp.x + col] =
              a.shadow[size_t(cr.y + row) * a.surface->w + cr.x + col];
        }
      }
    }
  }
  if (Error ce = gfx_copy_masked_surface(c, s->surface, r, d->surface, p, mask, 0, false);
      ce != Error::None)
    return ce;
  gfx_copy_text_layout(c, src, r, dst, p, true);
  gfx_mark_slot(c, dst, {p.x, p.y, r.w, r.h});
  return Error::None;
}

// Lays the background piece down opaquely, then the foreground over it with mask as its key. All
// three slots are resolved before drawing, so a bad number leaves dst untouched.
Error gfx_compose(GfxContext& c, uint32_t fg, GfxRect r, uint32_t bg, GfxPoint bg_point,
                  uint32_t dst, GfxPoint p, uint32_t mask) {
  Error e = Error::None;
  SurfaceSlot* f = gfx_get_surface(c, fg, &e);
  if (!f) return e;
  SurfaceSlot* b = gfx_get_surface(c, bg, &e);
  if (!b) return e;
  SurfaceSlot* d = gfx_resolve_dst(c, dst, &e);
  if (!d) return e;
  const GfxRect br{bg_point.x, bg_point.y, r.w, r.h};
  if (Error ce = gfx_copy_surface(c, b->surface, br, d->surface, p); ce != Error::None)
    return ce;
  if (Error ce = gfx_copy_masked_surface(c, f->surface, r, d->surface, p, mask, 0, false);
      ce != Error::None)
    return ce;
  // Same order as the pixels: the background's boxes replace those at the destination, then the
  // foreground's are added without removing any.
  gfx_copy_text_layout(c, bg, br, dst, p, false);
  gfx_copy_text_layout(c, fg, r, dst, p, true);
  gfx_mark_slot(c, dst, {p.x, p.y, r.w, r.h});
  return Error::None;
}

// Exchanges the rectangles in place through a small stack buffer, so nothing is allocated. The
// caller must hold any locks. An empty overlap is a success.
Error gfx_view_swap_rect(const PixelView& a, const PixelView& b, GfxRect r, GfxPoint p) {
  if (a.bpp != b.bpp) return Error::InvalidBpp;
  bool any = false;
  if (Error e = gfx_clip_copy(a.width, a.height, b.width, b.height, &r, &p, &any);
      e != Error::None)
    return e;
  if (!any) return Error::None;
  const size_t n = size_t(r.w) * a.bpp;
  uint8_t tmp[256];
  for (int32_t row = 0; row < r.h; ++row) {
    uint8_t* x = a.pixels + size_t(r.y + row) * a.pitch + size_t(r.x) * a.bpp;
    uint8_t* y = b.pixels + size_t(p.y + row) * b.pitch + size_t(p.x) * b.bpp;
    // A row of 600 bytes goes in pieces of 256, 256 and 88. A piece may end in the middle of a
    // 3-byte pixel; that does no harm, because both sides have the same bpp and the next piece
    // goes on at the same offset.
    for (size_t at = 0; at < n; at += sizeof tmp) {
      const size_t k = n - at < sizeof tmp ? n - at : sizeof tmp;
      std::memcpy(tmp, x + at, k);
      // memmove, because both views may lie on one surface and overlap.
      std::memmove(x + at, y + at, k);
      std::memcpy(y + at, tmp, k);
    }
  }
  return Error::None;
}

// Both slots are written, so both must pass the destination check.
Error gfx_copy_swap(GfxContext& c, uint32_t an, GfxRect r, uint32_t bn, GfxPoint p) {
  Error e = Error::None;
  SurfaceSlot* a = gfx_resolve_dst(c, an, &e);
  if (!a) return e;
  SurfaceSlot* b = gfx_resolve_dst(c, bn, &e);
  if (!b) return e;
  {
    // The clipped copies and the locks live only in this block; the glyph boxes and dirty marks
    // below use the requested r and p, after the locks' lifetime has ended.
    GfxRect cr = r;
    GfxPoint cp = p;
    GfxCopyLocks locks;
    if (Error le = gfx_copy_begin(c, a->surface, &cr, b->surface, &cp, &locks);
        le != Error::None)
      return le;
    if (locks.any) {
      const PixelViewResult av = gfx_pixel_view_from_surface(a->surface);
      const PixelViewResult bv = gfx_pixel_view_from_surface(b->surface);
      if (av.error != Error::None || bv.error != Error::None) return Error::InvalidSurface;
      if (av.view.bpp != bv.view.bpp || (av.view.bpp != 1 && av.view.bpp != 3))
        return Error::InvalidBpp;
      if (Error se = gfx_view_swap_rect(av.view, bv.view, cr, cp); se != Error::None)
        return se;
    }
  }
  const GfxTextTracking& t = c.text;
  if (t.lock && an < kGfxTextSlots && bn < kGfxTextSlots && r.w >= 1 && r.h >= 1 &&
      !(an == bn && r.x == p.x && r.y == p.y)) {
    const int32_t dx = int32_t(int64_t(p.x) - r.x), dy = int32_t(int64_t(p.y) - r.y);
    t.lock(t.ctx);
    // Both sides are staged before either is committed, so neither commit can feed the other's
    // staging. The offsets are opposite: with r at (10, 20) and p at (50, 20), boxes from an move
    // by +40 and those from bn by -40.
    t.stage(t.ctx, 0, an, r, dx, dy, 1);
    t.stage(t.ctx, 1, bn, {p.x, p.y, r.w, r.h}, -dx, -dy, 1);
    // Two separate variables make sure both commits run; joined by || the second could be skipped.
    const bool moved_b = t.commit(t.ctx, 0, bn);
    const bool moved_a = t.commit(t.ctx, 1, an);
    if ((moved_a || moved_b) && (an == 0 || bn == 0)) t.rebuild(t.ctx);
    t.unlock(t.ctx);
  }
  gfx_mark_slot(c, an, r);
  gfx_mark_slot(c, bn, {p.x, p.y, r.w, r.h});
  return Error::None;
}

// Swap for bare surfaces outside the slots: there is no context, so an SDL failure is returned
// without a report, and no dirty mark or glyph box is touched.
Error gfx_swap_surfaces(const GfxSurfacePair& pair, GfxRect r, GfxPoint p) {
  if (!pair.src || !pair.dst) return Error::InvalidSurface;
  SurfaceLock la, lb;
  if (SDL_MUSTLOCK(pair.src)) {
    if (SDL_LockSurface(pair.src) < 0) return Error::Sdl;
    la.s = pair.src;
  }
  // When both sides are the same surface, the lock taken for src covers it.
  if (pair.dst != pair.src && SDL_MUSTLOCK(pair.dst)) {
    if (SDL_LockSurface(pair.dst) < 0) return Error::Sdl;
    lb.s = pair.dst;
  }
  const PixelViewResult a = gfx_pixel_view_from_surface(pair.src);
  const PixelViewResult b = gfx_pixel_view_from_surface(pair.dst);
  if (a.error != Error::None || b.error != Error::None) return Error::InvalidSurface;
  return gfx_view_swap_rect(a.view, b.view, r, p);
}

// ---- Fills, blends, overlays ---------------------------------------------------

Error gfx_fill(GfxContext& c, uint32_t n, GfxRect r, uint32_t colour) {
  Error e = Error::None;
  SurfaceSlot* s = gfx_resolve_dst(c, n, &e);
  if (!s) return e;
  // The pixel is built as bytes in memory order. The fourth stays 0 in each case, which is what a
  // 4-byte surface receives.
  uint8_t px[4] = {};
  if (c.config.depth == 8) {
    px[0] = uint8_t(colour);
  } else if (c.config.depth == 16 || c.config.depth == 24) {
    GfxRgb k;
    if (Error de = gfx_decode_direct(c, colour, "gfx_direct_fill", &k); de != Error::None)
      return de;
    px[0] = k.r;
    px[1] = k.g;
    px[2] = k.b;
  } else {
    return gfx_report_bpp(c, 0, "gfx_direct_fill");
  }
  GfxRect cr = r;
  bool any = false;
  // The colour has been decoded by now, so a wrong depth is reported even for a rectangle that is
  // clipped away.
  if (Error ce = gfx_clip_rect(s->surface->w, s->surface->h, &cr, &any); ce != Error::None)
    return ce;
  if (any) {
    bool locked = false;
    if (Error le = gfx_lock_surface(c, s->surface, c.config.depth == 8 ? 63 : 64, &locked);
        le != Error::None)
      return le;
    SurfaceLock guard;
    if (locked) guard.s = s->surface;
    const PixelViewResult v = gfx_pixel_view_from_surface(s->surface);
    if (v.error != Error::None) return v.error;
    const uint8_t bpp = v.view.bpp;
    uint8_t* first = v.view.pixels + size_t(cr.y) * v.view.pitch + size_t(cr.x) * bpp;
    const size_t row_bytes = size_t(cr.w) * bpp;
    if (bpp == 1 && row_bytes == size_t(v.view.pitch)) {
      std::memset(first, px[0], row_bytes * size_t(cr.h));  // whole rows: one run
    } else {
      // Builds the first row once and copies it down to the others; the clip guarantees at least
      // one row and one column here.
      fill_row(first, cr.w, px, bpp);
      for (int32_t row = 1; row < cr.h; ++row)
        std::memcpy(first + size_t(row) * v.view.pitch, first, row_bytes);
    }
    // The shadow takes the top byte of colour, which the direct-colour decoding ignores:
    // 0x05FF0000 at depth 24 stores 5 in the shadow and fills with (0, 0, 255).
    if (c.slots[n].shadow) {
      for (int32_t row = 0; row < cr.h; ++row)
        std::memset(c.slots[n].shadow + size_t(cr.y + row) * s->surface->w + cr.x,
                    uint8_t(colour >> 24), size_t(cr.w));
    }
  }
  gfx_text_invalidate(c, n, r);
  gfx_mark_slot(c, n, r);
  return Error::None;
}

// Draws src over dst with one alpha for the whole rectangle; 0 leaves dst as it was, and about 128
// mixes half and half for opaque source pixels. Depth 8 is refused, since palette indices cannot
// be mixed. Glyph boxes are left alone.
Error gfx_blend(GfxContext& c, uint32_t src, GfxRect r, uint32_t dst, GfxPoint p,
                uint8_t alpha) {
  if (c.config.depth == 8) return gfx_report_bpp(c, 2, "gfx_blend");
  Error e = Error::None;
  SurfaceSlot* s = gfx_get_surface(c, src, &e);
  if (!s) return e;
  SurfaceSlot* d = gfx_resolve_dst(c, dst, &e);
  if (!d) return e;
  SDL_Surface* ss = s->surface;
  if (SDL_SetSurfaceBlendMode(ss, SDL_BLENDMODE_BLEND) < 0) return gfx_report_sdl(c, 55);
  if (SDL_SetSurfaceAlphaMod(ss, alpha) < 0) return gfx_report_sdl(c, 56);
  Error be = gfx_blit_clipped(c, ss, r, d->surface, p, 57);
  // Blend mode and alpha belong to the source surface, so they are put back whether or not the
  // blit worked; otherwise the next plain copy from it would blend too. The first error is kept.
  if (SDL_SetSurfaceAlphaMod(ss, 255) < 0 && be == Error::None) be = gfx_report_sdl(c, 58);
  if (SDL_SetSurfaceBlendMode(ss, SDL_BLENDMODE_NONE) < 0 && be == Error::None)
    be = gfx_report_sdl(c, 59);
  if (be != Error::None) return be;
  gfx_mark_slot(c, dst, {p.x, p.y, r.w, r.h});
  return Error::None;
}

// Draws m.src into m.dst, with two source colours as signals: (248, 0, 248) leaves the target
// alone and (0, 248, 0) takes the pixel from background, halved if variant is set. The background
// is read at the destination's coordinates, not the source's. All three surfaces need 3 bytes per
// pixel.
Error gfx_blend_with_mask_color_to(GfxContext& c, const GfxMaskBlend& m,
                                   uint32_t background, uint8_t variant) {
  Error e = Error::None;
  SurfaceSlot* a = gfx_get_surface(c, m.src, &e);
  if (!a) return e;
  SurfaceSlot* b = gfx_get_surface(c, background, &e);
  if (!b) return e;
  SurfaceSlot* t = gfx_resolve_dst(c, m.dst, &e);
  if (!t) return e;
  const PixelViewResult av = gfx_pixel_view_from_surface(a->surface);
  const PixelViewResult bv = gfx_pixel_view_from_surface(b->surface);
  const PixelViewResult tv = gfx_pixel_view_from_surface(t->surface);
  if (av.error != Error::None || bv.error != Error::None || tv.error != Error::None)
    return Error::InvalidSurface;
  if (av.view.bpp != 3 || bv.view.bpp != 3 || tv.view.bpp != 3) return Error::InvalidBpp;
  GfxRect r = m.rect;
  GfxPoint p = m.point;
  bool any = false;
  if (Error ce = gfx_clip_copy(av.view.width, av.view.height, tv.view.width, tv.view.height,
                               &r, &p, &any);
      ce != Error::None)
    return ce;
  // The area must also exist in the background, since it is read at the same position as the
  // target.
  GfxRect dr{p.x, p.y, r.w, r.h};
  bool bany = false;
  if (Error ce = gfx_clip_rect(bv.view.width, bv.view.height, &dr, &bany); ce != Error::None)
    return ce;
  // The background clip can only cut the far edges here (p is not negative).
  r.w = dr.w;
  r.h = dr.h;
  if (any && bany) {
    SurfaceLock la, lb, lc;
    bool l = false;
    if (Error le = gfx_lock_surface(c, a->surface, 60, &l); le != Error::None) return le;
    if (l) la.s = a->surface;
    // The three slots may share surfaces, so each distinct one is locked once.
    if (b->surface != a->surface) {
      if (Error le = gfx_lock_surface(c, b->surface, 61, &l); le != Error::None) return le;
      if (l) lb.s = b->surface;
    }
    if (t->surface != a->surface && t->surface != b->surface) {
      if (Error le = gfx_lock_surface(c, t->surface, 62, &l); le != Error::None) return le;
      if (l) lc.s = t->surface;
    }
    for (int32_t row = 0; row < r.h; ++row) {
      const uint8_t* pp = av.view.pixels + size_t(r.y + row) * av.view.pitch + size_t(r.x) * 3;
      const uint8_t* qp = bv.view.pixels + size_t(p.y + row) * bv.view.pitch + size_t(p.x) * 3;
      uint8_t* tp = tv.view.pixels + size_t(p.y + row) * tv.view.pitch + size_t(p.x) * 3;
      for (int32_t col = 0; col < r.w; ++col, pp += 3, qp += 3, tp += 3) {
        if (pp[0] == 248 && pp[1] == 0 && pp[2] == 248) continue;
        if (pp[0] == 0 && pp[1] == 248 && pp[2] == 0) {
          if (variant) {
            // Halves the channel and clears its low three bits, so the result stays a multiple of
            // 8 like the 5-bit colours: 200 becomes 100, then 96, and 248 becomes 120.
            for (int k = 0; k < 3; ++k) tp[k] = uint8_t((qp[k] >> 1) & 0x78);
          } else if (!(qp[0] == 248 && qp[1] == 0 && qp[2] == 248)) {
            std::memcpy(tp, qp, 3);
          }
          continue;
        }
        std::memcpy(tp, pp, 3);
      }
    }
  }
  // Unlike the other drawing calls, this marks the clipped area, with size 0 when nothing was
  // drawn.
  gfx_mark_slot(c, m.dst, {p.x, p.y, any && bany ? r.w : 0, any && bany ? r.h : 0});
  return Error::None;
}

// Creates the overlay on first request and returns the same surface afterwards, so the caller must
// not free it. The screen size is read only at creation.
Error gfx_get_overlay(GfxContext& c, uint32_t n, SDL_Surface** out) {
  if (n >= kGfxOverlayCount) return Error::InvalidOverlay;
  GfxOverlay& o = c.overlays[n];
  if (!o.surface) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, int(c.screen_width),
                                                    int(c.screen_height), 32,
                                                    SDL_PIXELFORMAT_ABGR8888);
    if (!s) return gfx_report_sdl(c, 3);
    // Starts fully transparent. The surface is stored only after this clear succeeds, so after a
    // failure the next call tries again.
    if (SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 0, 0, 0, 0)) < 0) {
      const Error e = gfx_report_sdl(c, 4);
      SDL_FreeSurface(s);
      return e;
    }
    o.surface = s;
  }
  *out = o.surface;
  return Error::None;
}

// Turns a packed colour into three 8-bit channels according to the configured depth; other depths
// are reported and leave out untouched.
Error gfx_decode_direct(GfxContext& c, uint32_t v, std::string_view name, GfxRgb* out) {
  switch (c.config.depth) {
    // Five bits per channel, red in bits 10 to 14, green in 5 to 9, blue in 0 to 4, each moved to
    // the top of its byte. 0x7C1F gives (248, 0, 248) and 0x03E0 gives (0, 248, 0), the two signal
    // colours of the mask blend. Full intensity is 248, not 255.
    case 16:
      *out = {uint8_t((v >> 7) & 0xF8), uint8_t((v >> 2) & 0xF8), uint8_t((v << 3) & 0xFF)};
      return Error::None;
    // Red is the low byte here, so the same magenta is 0x00F800F8.
    case 24:
      *out = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
      return Error::None;
    default:
      return gfx_report_bpp(c, 0, name);
  }
}

// ---- ivra's status panel ----------------------------------------------------

namespace {

// Slot numbers: the panel is put together in slot 5 from pieces in 8 and 3, and slot 2 supplies
// the background pixels.
constexpr uint32_t kPanelDst = 5, kPanelParts = 8, kPanelParts2 = 3, kPanelBg = 2;

// Variant 1, so green areas of a piece become the darkened background at the same panel position.
Error panel_blend(GfxContext& c, GfxRect r, GfxPoint p) {
  return gfx_blend_with_mask_color_to(c, {r, kPanelParts, p, kPanelDst}, kPanelBg, 1);
}
Error panel_copy(GfxContext& c, uint32_t src, GfxRect r, GfxPoint p, uint32_t mask) {
  return gfx_copy_masked(c, src, r, kPanelDst, p, mask);
}

// Draws the two tall side pieces, 60 and 56 wide, at the places gfx_panel_draw_large uses. Flag
// 0x20 picks the sheet; in slot 3 the same shapes lie 284 rows lower (316 to 600, 216 to 500).
Error panel_row_alternatives(GfxContext& c, GfxPanelState& s, uint32_t mask) {
  if (s.flags & 0x20) {
    KZ3_TRY(panel_copy(c, kPanelParts, {0, 316, 60, 96}, {240, 348}, mask));
    KZ3_TRY(panel_copy(c, kPanelParts, {0, 216, 56, 96}, {340, 348}, mask));
  } else {
    KZ3_TRY(panel_copy(c, kPanelParts2, {0, 600, 60, 96}, {240, 348}, mask));
    KZ3_TRY(panel_copy(c, kPanelParts2, {0, 500, 56, 96}, {340, 348}, mask));
  }
  return Error::None;
}

}  // namespace

// Variants sit 44 pixels apart, a 24-wide left part and a 20-wide right part. For i = 2 the copies
// read x 88 and 112, while the blended layer, stored in reverse order, reads 196 - 88 = 108 and
// 132. The blend must come first, as the copies land on the same spots.
Error gfx_panel_draw_small(GfxContext& c, GfxPanelState&, uint32_t i, bool frame,
                           uint32_t mask) {
  const int32_t k = int32_t(i);
  if (frame) {
    KZ3_TRY(panel_blend(c, {196 - 44 * k, 416, 24, 32}, {268, 340}));
    KZ3_TRY(panel_blend(c, {220 - 44 * k, 416, 20, 28}, {348, 340}));
  }
  KZ3_TRY(panel_copy(c, kPanelParts, {44 * k, 100, 24, 32}, {268, 340}, mask));
  KZ3_TRY(panel_copy(c, kPanelParts, {44 * k + 24, 100, 20, 28}, {348, 340}, mask));
  return Error::None;
}

// Draws middle piece i, reading x 92 + 88 * i: 180 for i = 1. It goes last because its target, x
// 288 to 375 and y 372 to 411, overlaps both side pieces and the top of the strip at (244, 400).
Error gfx_panel_draw_row(GfxContext& c, GfxPanelState& s, uint32_t i, bool frame,
                         uint32_t mask) {
  const int32_t k = int32_t(i);
  if (frame) {
    KZ3_TRY(panel_blend(c, {356 - 88 * k, 124, 88, 40}, {288, 372}));
    KZ3_TRY(panel_row_alternatives(c, s, mask));
    if (s.flags & 0x40) {
      KZ3_TRY(panel_copy(c, kPanelParts, {152, 168, 152, 44}, {244, 400}, mask));
      // The strip just drawn is the one gfx_panel_draw_column uses for i = 1, so the stored
      // selection is set to match.
      s.selection = 1;
    } else {
      KZ3_TRY(panel_copy(c, kPanelParts, {0, 412, 152, 44}, {244, 400}, mask));
    }
  }
  KZ3_TRY(panel_copy(c, kPanelParts, {92 + 88 * k, 124, 88, 40}, {288, 372}, mask));
  return Error::None;
}

// Draws the two tall side pieces for variant i. They overlap the middle piece and the bottom
// strip, so flags 0x10 and 0x40 decide the stacking: with a flag clear, that part is drawn before
// the side pieces and ends up beneath them; with it set, another image of the part is drawn after
// them, on top.
Error gfx_panel_draw_large(GfxContext& c, GfxPanelState& s, uint32_t i, bool frame,
                           uint32_t mask) {
  const int32_t k = int32_t(i);
  if (frame) {
    KZ3_TRY(panel_blend(c, {180 - 60 * k, 316, 60, 96}, {240, 348}));
    KZ3_TRY(panel_blend(c, {176 - 56 * k, 216, 56, 96}, {340, 348}));
    if (!(s.flags & 0x10))
      KZ3_TRY(panel_copy(c, kPanelParts, {180, 124, 88, 40}, {288, 372}, mask));
    if (!(s.flags & 0x40))
      KZ3_TRY(panel_copy(c, kPanelParts, {0, 412, 152, 44}, {244, 400}, mask));
    // Chooses the image for the two small parts at (268, 340) and (348, 340); with 0x08 set it is
    // the same one gfx_panel_draw_small copies for i = 0.
    if (s.flags & 0x08) {
      KZ3_TRY(panel_copy(c, kPanelParts, {0, 100, 24, 32}, {268, 340}, mask));
      KZ3_TRY(panel_copy(c, kPanelParts, {24, 100, 20, 28}, {348, 340}, mask));
    } else {
      KZ3_TRY(panel_copy(c, kPanelParts, {240, 352, 24, 32}, {268, 340}, mask));
      KZ3_TRY(panel_copy(c, kPanelParts, {264, 352, 20, 28}, {348, 340}, mask));
    }
  }
  KZ3_TRY(panel_copy(c, kPanelParts, {60 * k, 316, 60, 96}, {240, 348}, mask));
  KZ3_TRY(panel_copy(c, kPanelParts, {56 * k, 216, 56, 96}, {340, 348}, mask));
  if (frame) {
    if (s.flags & 0x40) {
      KZ3_TRY(panel_copy(c, kPanelParts, {152, 168, 152, 44}, {244, 400}, mask));
      s.selection = 1;
    }
    if (s.flags & 0x10)
      KZ3_TRY(panel_copy(c, kPanelParts, {92, 124, 88, 40}, {288, 372}, mask));
  }
  return Error::None;
}

// Draws bottom strip i and records it in s.selection, which the next framed call with i = 1 uses
// to choose its blend source.
Error gfx_panel_draw_column(GfxContext& c, GfxPanelState& s, uint32_t i, bool frame,
                            uint32_t mask) {
  const int32_t k = int32_t(i);
  const uint32_t previous = s.selection;
  if (frame) {
    // Uses the selection from before this call, hence the copy in previous: with i = 1, previous 0
    // reads the strip at y 216 and previous 1 the one at 260. Other values of i read 260.
    const GfxRect from = i == 1 ? GfxRect{244, int32_t(216 + 44 * previous), 152, 44}
                                : GfxRect{244, 260, 152, 44};
    KZ3_TRY(panel_blend(c, from, {244, 400}));
    KZ3_TRY(panel_row_alternatives(c, s, mask));
  }
  s.selection = i;
  // The source formula would give x 152 for i = 1 as well; the cases differ in the target, x 244
  // here against 240 for the others.
  if (i == 1)
    KZ3_TRY(panel_copy(c, kPanelParts, {152, 168, 152, 44}, {244, 400}, mask));
  else
    KZ3_TRY(panel_copy(c, kPanelParts, {152 * k, 168, 152, 44}, {240, 400}, mask));
  // Drawn last, since the strip overlaps the lower 12 rows of this middle piece (y 400 to 411).
  if (frame && (s.flags & 0x10))
    KZ3_TRY(panel_copy(c, kPanelParts, {92, 124, 88, 40}, {288, 372}, mask));
  return Error::None;
}

#undef KZ3_TRY

}  // namespace kz3
