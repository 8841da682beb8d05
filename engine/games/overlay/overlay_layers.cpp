// games/overlay/overlay_layers.cpp: rebuilds overlay 0 (the translucent message-window
// layer) for vorimel, sirenhal and the rkt editions once per presented
// frame. The loops work row by row on the locked surfaces; nothing is
// allocated after the overlay surface exists.
#include "games/overlay/overlay_layers.h"

#include <SDL_surface.h>

#include <algorithm>
#include <cstring>


namespace kz3 {
namespace {

// Overlay 0 shows only while bit 0 of its flag is set.
void overlay_off(GfxContext& g) { g.overlays[0].visible &= static_cast<uint8_t>(~1u); }
// Sets bit 0 alone; the other bits of visible keep their values, as they do in overlay_off.
void overlay_on(GfxContext& g) { g.overlays[0].visible |= 1; }

// Unlocks what it locked, in reverse order, also after a failed second lock.
class Locks {
 public:
  ~Locks() {
    while (n_ > 0) SDL_UnlockSurface(s_[--n_]);
  }
  // A surface already held is not locked again, so source and overlay may be the same one. Only a
  // lock that gfx_lock_surface reports as taken is recorded for the destructor. One object has
  // room for two surfaces.
  Error lock(GfxContext& g, SDL_Surface* s, uint8_t site) {
    for (int i = 0; i < n_; ++i)
      if (s_[i] == s) return Error::None;
    bool locked = false;
    if (Error e = gfx_lock_surface(g, s, site, &locked); e != Error::None) return e;
    if (locked && n_ < 2) s_[n_++] = s;
    return Error::None;
  }

 private:
  SDL_Surface* s_[2] = {};
  int n_ = 0;
};

constexpr uint8_t kSiteSource = 60, kSiteOverlay = 61, kSiteFill = 4;

// SDL_FillRect stores the mapped colour without blending, so alpha 0 leaves transparent pixels and
// alpha 128 stays in the surface as its alpha. A null r fills the whole surface.
Error fill(GfxContext& g, SDL_Surface* s, const GfxRect* r, uint8_t red, uint8_t green,
           uint8_t blue, uint8_t alpha) {
  SDL_Rect rect;
  if (r) rect = {r->x, r->y, r->w, r->h};
  if (SDL_FillRect(s, r ? &rect : nullptr, SDL_MapRGBA(s->format, red, green, blue, alpha)) < 0)
    return gfx_report_sdl(g, kSiteFill);
  return Error::None;
}

// The overlay after the common first steps: created, cleared.
Error begin(GfxContext& g, SDL_Surface** out) {
  if (Error e = gfx_get_overlay(g, 0, out); e != Error::None) return e;
  return fill(g, *out, nullptr, 0, 0, 0, 0);
}

// The slot travels with its pixel view because draw_part also needs the slot's mask and the
// surface to lock.
struct Source {
  SurfaceSlot* slot = nullptr;
  PixelView v{};
};

// Accepts only surfaces of 3 bytes per pixel, since the row loops step through the source by 3 and
// would drift across pixels in another format.
Error source(GfxContext& g, uint32_t n, Source* out) {
  Error e = Error::None;
  out->slot = gfx_get_surface(g, n, &e);
  if (!out->slot) return e;
  const PixelViewResult pv = gfx_pixel_view_from_surface(out->slot->surface);
  if (pv.error != Error::None) return pv.error;
  if (pv.view.bpp != 3) return Error::InvalidSurface;
  out->v = pv.view;
  return Error::None;
}

// The loops step through the overlay by 4 and treat the fourth byte as alpha, so another pixel
// size is refused.
Error overlay_view(SDL_Surface* o, PixelView* out) {
  const PixelViewResult pv = gfx_pixel_view_from_surface(o);
  if (pv.error != Error::None) return pv.error;
  if (pv.view.bpp != 4) return Error::InvalidSurface;
  *out = pv.view;
  return Error::None;
}

// Composes slot rows over the overlay through the slot's alpha mask.
Error draw_part(GfxContext& g, uint32_t slot, int32_t first_row, SDL_Surface* overlay,
                int32_t base, int32_t limit) {
  Source s;
  if (Error e = source(g, slot, &s); e != Error::None) return e;
  PixelView o;
  if (Error e = overlay_view(overlay, &o); e != Error::None) return e;
  const int64_t width = std::min<int64_t>({s.v.width, o.width, 640});
  if (width <= 0 || first_row < 0) return Error::None;
  // Rows end where the slot, the overlay or the limit runs out first. With a slot and an overlay
  // 480 rows high, first_row 332 and base 332, that is min(148, 148, 124) = 124.
  const int64_t rows =
      std::min<int64_t>({int64_t{s.v.height} - first_row, int64_t{o.height} - base, limit});
  if (rows <= 0) return Error::None;
  const uint64_t mask_need = uint64_t(s.v.width) * uint64_t(s.v.height);
  // The shadow serves as mask only if it holds one byte per slot pixel, 307200 for 640 by 480. A
  // shorter one is ignored and the slot is drawn opaque, which keeps mp from running past its end.
  const uint8_t* mask = s.slot->shadow && s.slot->shadow_len >= mask_need ? s.slot->shadow : nullptr;
  Locks locks;
  if (Error e = locks.lock(g, s.slot->surface, kSiteSource); e != Error::None) return e;
  if (Error e = locks.lock(g, overlay, kSiteOverlay); e != Error::None) return e;
  for (int64_t i = 0; i < rows; ++i) {
    const int64_t sy = first_row + i;
    const uint8_t* sp = s.v.pixels + static_cast<size_t>(sy) * static_cast<size_t>(s.v.pitch);
    uint8_t* dp = o.pixels + static_cast<size_t>(base + i) * static_cast<size_t>(o.pitch);
    // Mask rows are packed at the slot's width, while pixel rows advance by the pitch, which may
    // include padding.
    const uint8_t* mp = mask ? mask + static_cast<size_t>(sy) * static_cast<size_t>(s.v.width) : nullptr;
    for (int64_t x = 0; x < width; ++x, sp += 3, dp += 4) {
      const uint32_t a = mp ? mp[x] : 255;
      // A masked-out pixel leaves the overlay alone, so a part drawn earlier shows through.
      if (a == 0) continue;
      // An opaque source or an empty destination needs no mixing. For an empty one the formula
      // below would give the same result, since k is 0 and out_a equals a.
      if (a == 255 || dp[3] == 0) {
        dp[0] = sp[0];
        dp[1] = sp[1];
        dp[2] = sp[2];
        dp[3] = static_cast<uint8_t>(a);
        continue;
      }
      // Source over destination with unpremultiplied colours. For sp 200, a 128, dp 100 and dp[3]
      // 255, k is 32385, out_a is 127 + 128 = 255 and the colour is (25600 + 12700) / 255 = 150.
      // The divisor is at least 1 because a is not 0 here.
      const uint32_t k = uint32_t{dp[3]} * (255 - a);
      const uint32_t out_a = (k + 127) / 255 + a;
      for (int c = 0; c < 3; ++c) dp[c] = static_cast<uint8_t>((sp[c] * a + (dp[c] * k) / 255) / out_a);
      dp[3] = static_cast<uint8_t>(std::min<uint32_t>(out_a, 255));
    }
  }
  return Error::None;
}

}  // namespace

// Without a live part the layer is only hidden and its old pixels stay, so neither the VM memory
// nor the surface is needed. Otherwise the background is laid first and the window rows go over
// it.
Error overlay_vorimel_update(GfxContext& g, const VmMemory* m, bool parts_live) {
  if (!parts_live) {
    overlay_off(g);
    return Error::None;
  }
  if (!m) return Error::IncompatibleDriverState;
  SDL_Surface* overlay = nullptr;
  if (Error e = gfx_get_overlay(g, 0, &overlay); e != Error::None) return e;
  // Cleared, then the band: the band's rows are written once.
  const GfxRect above{0, 0, overlay->w, 348}, band{0, 348, 640, 124},
      right{640, 348, std::max(overlay->w - 640, 0), 124},
      below{0, 472, overlay->w, std::max(overlay->h - 472, 0)};
  // These pieces surround the band without overlapping it. On an 800 by 600 overlay the right one
  // is 160 by 124 and the lower one 128 rows high; at 640 wide the right one is empty and skipped.
  for (const GfxRect* r : {&above, &right, &below})
    if (r->w > 0 && r->h > 0)
      if (Error e = fill(g, overlay, r, 0, 0, 0, 0); e != Error::None) return e;
  if (Error e = fill(g, overlay, &band, 0, 0, 0, 128); e != Error::None) return e;
  auto window = vm_mem_read8(*m, 0x850);
  if (!window.ok()) return window.error;
  // Any value but 1 leaves the half-transparent black band as the whole layer.
  if (window.value != 1) {
    overlay_on(g);
    return Error::None;
  }
  auto key = vm_sysvar_read(*m, SysVar::MaskColor);
  if (!key.ok()) return key.error;
  Source s;
  if (Error e = source(g, 3, &s); e != Error::None) return e;
  PixelView o;
  if (Error e = overlay_view(overlay, &o); e != Error::None) return e;
  // Column 639 stays the band's.
  const int64_t width = std::min<int64_t>({s.v.width, o.width, 639});
  // Source rows start at 48 and land from overlay row 348. The 100 rows end at 447, so rows 448 to
  // 471 keep the plain band.
  const int64_t rows = std::min<int64_t>({int64_t{s.v.height} - 48, int64_t{o.height} - 348, 100});
  if (width > 0 && rows > 0) {
    const uint16_t v = key.value;
    // The key holds five bits per channel with red highest; each is moved to the top of its byte
    // with the low three bits zero. 0x7C1F gives 248, 0, 248, so a source pixel of 255, 0, 255
    // does not match.
    const uint8_t kr = (v >> 7) & 0xF8, kg = (v >> 2) & 0xF8, kb = (v << 3) & 0xF8;
    Locks locks;
    if (Error e = locks.lock(g, s.slot->surface, kSiteSource); e != Error::None) return e;
    if (Error e = locks.lock(g, overlay, kSiteOverlay); e != Error::None) return e;
    for (int64_t i = 0; i < rows; ++i) {
      const uint8_t* sp = s.v.pixels + static_cast<size_t>(48 + i) * static_cast<size_t>(s.v.pitch);
      uint8_t* dp = o.pixels + static_cast<size_t>(348 + i) * static_cast<size_t>(o.pitch);
      for (int64_t x = 0; x < width; ++x, sp += 3, dp += 4) {
        // A key pixel keeps the band's alpha of 128 beneath it; the rest become opaque.
        if (sp[0] == kr && sp[1] == kg && sp[2] == kb) continue;
        dp[0] = sp[0];
        dp[1] = sp[1];
        dp[2] = sp[2];
        dp[3] = 255;
      }
    }
  }
  // Set last, so an error return above does not switch on a partly drawn layer.
  overlay_on(g);
  return Error::None;
}

Error overlay_sirenhal_update(GfxContext* g, const VmMemory* m, bool parts_live) {
  if (!g) return Error::IncompatibleDriverState;
  if (!parts_live) {
    overlay_off(*g);
    return Error::None;
  }
  if (!m) return Error::IncompatibleDriverState;
  SDL_Surface* overlay = nullptr;
  if (Error e = begin(*g, &overlay); e != Error::None) return e;
  auto window = vm_mem_read8(*m, 0x851);
  if (!window.ok()) return window.error;
  // Slot 5's rows 0 to 123 are copied to its own rows 332 to 455, the ones the second draw below
  // reads. With another value that draw uses what those rows already hold.
  if (window.value == 1) {
    if (Error e = gfx_copy(*g, 5, {0, 0, 640, 124}, 5, {0, 332}); e != Error::None) return e;
  }
  // The order is the stacking: slot 7 lies on the cleared overlay and slot 5 is blended over it.
  if (Error e = sirenhal_overlay_draw_part(*g, 7, 0, overlay); e != Error::None) return e;
  if (Error e = sirenhal_overlay_draw_part(*g, 5, 332, overlay); e != Error::None) return e;
  overlay_on(*g);
  return Error::None;
}

Error sirenhal_overlay_draw_part(GfxContext& g, uint32_t slot, int32_t first_row,
                                 SDL_Surface* overlay) {
  return draw_part(g, slot, first_row, overlay, 332, 124);
}

Error rkt_overlay_copy_part(GfxContext& g, uint32_t slot, int32_t first_row,
                            SDL_Surface* overlay) {
  return draw_part(g, slot, first_row, overlay, 392, 74);
}

// Unlike draw_part, this ignores the slot's mask and blends nothing: a pixel is either skipped by
// its key colour or replaces the overlay's.
Error rkt_overlay_copy_layer(GfxContext& g, uint32_t slot, int32_t width, int32_t height,
                             SDL_Surface* overlay, int32_t dest_row, uint8_t key_green) {
  Source s;
  if (Error e = source(g, slot, &s); e != Error::None) return e;
  PixelView o;
  if (Error e = overlay_view(overlay, &o); e != Error::None) return e;
  const int64_t w = std::min<int64_t>({width, s.v.width, o.width});
  const int64_t rows = std::min<int64_t>({height, s.v.height, int64_t{o.height} - dest_row});
  if (w <= 0 || rows <= 0 || dest_row < 0) return Error::None;
  Locks locks;
  if (Error e = locks.lock(g, s.slot->surface, kSiteSource); e != Error::None) return e;
  if (Error e = locks.lock(g, overlay, kSiteOverlay); e != Error::None) return e;
  for (int64_t i = 0; i < rows; ++i) {
    const uint8_t* sp = s.v.pixels + static_cast<size_t>(i) * static_cast<size_t>(s.v.pitch);
    uint8_t* dp = o.pixels + static_cast<size_t>(dest_row + i) * static_cast<size_t>(o.pitch);
    for (int64_t x = 0; x < w; ++x, sp += 3, dp += 4) {
      // key_green 255 makes pure green transparent, and 0 makes black transparent.
      if (sp[0] == 0 && sp[1] == key_green && sp[2] == 0) continue;
      dp[0] = sp[0];
      dp[1] = sp[1];
      dp[2] = sp[2];
      dp[3] = 255;
    }
  }
  return Error::None;
}

Error rkt_overlay_update(RktOverlay& r) {
  if (!r.gfx) return Error::IncompatibleDriverState;
  GfxContext& g = *r.gfx;
  if (!r.overlay_layers_on) {
    overlay_off(g);
    return Error::None;
  }
  if (!r.memory) return Error::IncompatibleDriverState;
  SDL_Surface* overlay = nullptr;
  switch (r.kind) {
    // Returns before overlay_on, so this kind leaves the visible flag as it was.
    case RktOverlayKind::None: return Error::None;
    case RktOverlayKind::Window: {
      if (Error e = begin(g, &overlay); e != Error::None) return e;
      auto window = vm_mem_read8(*r.memory, 0x1022);
      if (!window.ok()) return window.error;
      // Slot 1's rows 0 to 73 move to its rows 74 to 147, from which the second copy below takes
      // its part.
      if (window.value == 1) {
        if (Error e = gfx_copy(g, 1, {0, 0, 640, 74}, 1, {0, 74}); e != Error::None) return e;
      }
      if (Error e = rkt_overlay_copy_part(g, 4, 0, overlay); e != Error::None) return e;
      if (Error e = rkt_overlay_copy_part(g, 1, 74, overlay); e != Error::None) return e;
      auto layer = vm_mem_read8(*r.memory, 0x102D);
      if (!layer.ok()) return layer.error;
      // Slot 8 comes last, its left 72 columns covering the two parts already drawn, except where
      // it is pure green.
      if (layer.value == 1) {
        if (Error e = rkt_overlay_copy_layer(g, 8, 72, 74, overlay, 392, 255); e != Error::None)
          return e;
      }
      break;
    }
    case RktOverlayKind::Band: {
      if (Error e = begin(g, &overlay); e != Error::None) return e;
      // The line takes the band's top two rows, 344 and 345, and must be filled after it or the
      // band would cover it.
      const GfxRect band{0, 344, 640, 136}, line{0, 344, 640, 2};
      if (Error e = fill(g, overlay, &band, 10, 14, 28, 200); e != Error::None) return e;
      if (Error e = fill(g, overlay, &line, 120, 160, 210, 220); e != Error::None) return e;
      // Up to 128 rows from row 348 leave four band rows free above and below. Black is the key,
      // so the band shows through there.
      if (Error e = rkt_overlay_copy_layer(g, 9, 640, 128, overlay, 348, 0); e != Error::None)
        return e;
      break;
    }
  }
  overlay_on(g);
  return Error::None;
}

}  // namespace kz3
