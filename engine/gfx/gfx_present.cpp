// gfx/gfx_present.cpp: presentation of the screen slot (dirty rectangle to the
// display surface, overlays, upload, render), the one frame-pacing rule, the
// two stand-alone presenters of the native runtimes and the release of a
// record of host textures.
#include <SDL_pixels.h>
#include <SDL_surface.h>

#include <climits>
#include <cstring>

#include "gfx/gfx.h"
#include "gfx/gfx_private.h"
#include "platform/platform.h"

namespace kz3 {
namespace {

SDL_Rect sdl(GfxRect r) { return {r.x, r.y, r.w, r.h}; }

// The size handed to the allocator is recomputed from count and entry_size, so both must still
// describe the original block. The reset makes a second release do nothing.
void free_entries(const Allocator& a, HostTextureEntries& e) {
  if (e.entries) allocator_free(a, e.entries, e.count * e.entry_size);
  e = HostTextureEntries{};
}

Error destroy_texture(HostTextureHandle& t, const HostTextureOps& host) {
  if (!t.present) return Error::None;
  if (!host.destroy) return Error::UnboundOperation;
  const Error e = host.destroy(host.ctx, t.handle);
  // The handle is forgotten only once the host has destroyed it; after a failure it stays present
  // and a later release can try again.
  if (e == Error::None) t = HostTextureHandle{};
  return e;
}

}  // namespace

// Textures are stacked in order: clear, first, second over it, hook, present. An error anywhere
// returns before the present, so a partly drawn frame is not shown.
Error gfx_render_display(GfxContext& c, SDL_Texture* first, SDL_Texture* second,
                         const GfxRenderSites& sites) {
  if (platform_render_clear(c.renderer) < 0) return gfx_report_sdl(c, sites.clear_site);
  if (first) {
    if (!sites.first_allowed) return Error::UnboundVisualFatalSite;
    if (platform_render_copy(c.renderer, first, nullptr, nullptr) < 0)
      return gfx_report_sdl(c, sites.first_site);
  }
  if (second) {
    if (!sites.second_allowed) return Error::UnboundVisualFatalSite;
    if (platform_render_copy(c.renderer, second, nullptr, nullptr) < 0)
      return gfx_report_sdl(c, sites.second_site);
  }
  // The hook runs after the copies, so what it draws lies on top of the frame.
  if (sites.present_hook && c.present_hook.enabled && c.present_hook.fn) {
    if (Error e = c.present_hook.fn(c.present_hook.ctx); e != Error::None) return e;
  }
  platform_present_frame(c.renderer);
  return Error::None;
}

Error gfx_update(GfxContext& c) {
  // The hook runs before the slot and its dirty rectangle are read, so changes it makes to them
  // count for this frame.
  if (c.update_hook.enabled && c.update_hook.fn) {
    if (Error e = c.update_hook.fn(c.update_hook.ctx); e != Error::None) return e;
  }
  SurfaceSlot& s = c.slots[c.screen_slot < kGfxSlotCount ? c.screen_slot : 0];
  if (!s.surface || !c.display) return Error::InvalidSurface;
  GfxRect drawn{};
  // Only y is shifted by the view: dirty.y 250 with view.y 200 lands on display row 50. The 64-bit
  // difference cannot overflow, and a result outside int32_t skips the screen blit.
  const int64_t at_y = int64_t(s.dirty.y) - s.view.y;
  if (at_y >= INT32_MIN && at_y <= INT32_MAX) {
    if (Error e = gfx_blit_clipped(c, s.surface, s.dirty, c.display,
                                   {s.dirty.x, int32_t(at_y)}, 16, &drawn);
        e != Error::None)
      return e;
  }
  SDL_Rect r = sdl(drawn);
  // Overlays use the same coordinates in source and display, without the view shift, and later
  // ones cover earlier ones.
  for (GfxOverlay& o : c.overlays) {
    if (!o.surface || !(o.visible & 1)) continue;
    if (Error e = gfx_blit_clipped(c, o.surface, s.dirty, c.display, {s.dirty.x, s.dirty.y}, 17);
        e != Error::None)
      return e;
  }
  // One changed pixel can spread over several scaled ones, so zoom rescales the whole view and
  // uploads the whole surface. The fill blanks what lies outside the zoom rectangle.
  if (s.zoom_flag) {
    if (SDL_FillRect(c.scaled, nullptr, 0) < 0) return gfx_report_sdl(c, 18);
    SDL_Rect vs = sdl(s.view), zd = sdl(s.zoom);
    if (SDL_BlitScaled(c.display, &vs, c.scaled, &zd) < 0) return gfx_report_sdl(c, 19);
    if (platform_update_texture_rgb24(c.texture, nullptr, c.scaled->pixels,
                                      c.scaled->pitch) < 0)
      return gfx_report_sdl(c, 20);
  } else if (r.x >= 0 && r.y >= 0 && r.w > 0 && r.h > 0 && r.x < c.display->w &&
             r.y < c.display->h) {
    // The upload starts at the first byte of the drawn rectangle: with pitch 1920 and 3 bytes per
    // pixel, x 10 and y 2 give 3840 + 30 = 3870.
    const uint64_t offset = uint64_t(r.y) * uint64_t(c.display->pitch) +
                            uint64_t(r.x) * c.display->format->BytesPerPixel;
    if (offset >= uint64_t(c.display->pitch) * uint64_t(c.display->h))
      return Error::InvalidDisplayOffset;
    const uint8_t* px = static_cast<const uint8_t*>(c.display->pixels) + offset;
    if (platform_update_texture_rgb24(c.texture, &r, px, c.display->pitch) < 0)
      return gfx_report_sdl(c, 21);
  }
  if (Error e = gfx_render_display(c, c.texture, nullptr, {22, 23, 1, 0, 0, 1});
      e != Error::None)
    return e;
  if (c.min_present_interval != 0) {
    c.last_present = c.services.get_ticks(*c.services.platform);
    c.has_last_present = 1;
  }
  // Reached only after a successful present, so a failed update keeps its dirty rectangle and can
  // be repeated.
  s.dirty_flag = 0;
  s.dirty = {0, 0, 0, 0};
  return Error::None;
}

Error gfx_update_if_dirty(GfxContext& c) {
  if (c.display_hidden) return Error::None;
  const SurfaceSlot& s = c.slots[c.screen_slot < kGfxSlotCount ? c.screen_slot : 0];
  if (!s.dirty_flag) return Error::None;
  // This path ignores the frame limit but still stamps the time, so the next paced update measures
  // its distance from this frame.
  if (c.frame_rate_limit != 0) {
    c.last_paced_present = c.services.get_ticks(*c.services.platform);
    c.has_last_paced_present = 1;
  }
  return gfx_update(c);
}

// The answer is not a pure query: a yes records now as the last frame, so callers should ask only
// when they are ready to draw. Without a limit nothing is recorded.
bool gfx_pace_frame(GfxContext& c, uint32_t now) {
  const uint64_t f = c.frame_rate_limit;
  if (f != 0 && c.has_last_paced_present) {
    const uint64_t t0 = c.last_paced_present;
    // Products in 64 bits: hours at high rates would wrap 32-bit ones. The
    // tick difference stays modular.
    const uint64_t d = f * uint32_t(now - c.last_paced_present);
    // d counts thousandths of a frame, so 500 is half a frame and 1000 a whole one. At 60 per
    // second, 9 ms gives 540 and passes this test, while 8 ms gives 480 and does not.
    if (d < 500) return false;
    // After half a frame a new period is enough. At 60 per second with the last frame at 108 ms
    // (period 6), 117 ms falls in period 7 and is drawn although only 9 ms have passed.
    if ((uint64_t{now} * f) / 1000 == (t0 * f) / 1000 && d < 1000) return false;
  }
  if (f != 0) {
    c.last_paced_present = now;
    c.has_last_paced_present = 1;
  }
  return true;
}

Error gfx_update_paced(GfxContext& c) {
  if (c.display_hidden) return Error::None;
  const SurfaceSlot& s = c.slots[c.screen_slot < kGfxSlotCount ? c.screen_slot : 0];
  if (!s.dirty_flag) return Error::None;
  if (c.frame_rate_limit != 0) {
    // A refusal is reported as success and the slot stays dirty, so the change appears with a
    // later call.
    if (!gfx_pace_frame(c, c.services.get_ticks(*c.services.platform))) return Error::None;
  }
  return gfx_update(c);
}

Error gfx_pace_wait_frame(GfxContext& c) {
  if (!c.services.get_ticks || !c.services.sleep || !c.services.platform)
    return Error::UnboundOperation;
  PlatformContext& pc = *c.services.platform;
  const uint64_t f = c.frame_rate_limit != 0 ? c.frame_rate_limit : 60;
  const uint32_t now = c.services.get_ticks(pc);
  // Time is cut into numbered periods. The call sleeps only when the previous one ended in the
  // same period; a caller that is already late goes straight on.
  uint64_t period = uint64_t{now} * f / 1000;
  if (c.has_last_wait_period && period == c.last_wait_period) {
    // The first millisecond of the next period: ceil((period + 1) x 1000 / f).
    const uint64_t next = ((period + 1) * 1000 + f - 1) / f;
    // At 60 per second and 100 ms the period is 6, next is ceil(7000 / 60) = 117, and the sleep is
    // 17 ms. next lies after now because now is still inside the period.
    KZ3_TRY(c.services.sleep(pc, static_cast<uint32_t>(next - now)));
    // The sleep ends in the following period, so that number is recorded; otherwise the next call
    // could miss that it is in the same period.
    ++period;
  }
  c.last_wait_period = period;
  c.has_last_wait_period = 1;
  return Error::None;
}

Error gfx_present_request(GfxContext& c) {
  if (c.display_hidden) return Error::None;
  const SurfaceSlot& s = c.slots[c.screen_slot < kGfxSlotCount ? c.screen_slot : 0];
  if (!s.dirty_flag) return Error::None;
  // The minimum interval is tested before the frame limit, because gfx_pace_frame would record a
  // frame that is then not drawn. last_present is stamped by gfx_update.
  if (c.min_present_interval != 0 && c.has_last_present) {
    const uint32_t now = c.services.get_ticks(*c.services.platform);
    if (now - c.last_present < c.min_present_interval) return Error::None;
  }
  return gfx_update_paced(c);
}

Error gfx_present_indexed_frame(GfxIndexedFrame& f, bool force) {
  if (!f.video_ready) return Error::Tavernoki2VideoNotInitialized;
  if (!force && f.dirty != 1) return Error::None;
  if (f.width > f.pitch) return Error::InvalidTavernoki2Surface;
  // The zero test must come before the division in the next check. Dividing the length, rather
  // than multiplying height by pitch, avoids overflow.
  if (f.height == 0) return Error::Tavernoki2InvalidDisplayedSurface;
  if (f.pixels_len / f.height < f.pitch) return Error::InvalidTavernoki2Surface;
  if (f.width != 640 || f.height != 400) return Error::Tavernoki2InvalidDisplayedSurface;
  if (!f.pixels || !f.output || f.output_len < 640 * 400) return Error::InvalidPixelStorage;
  for (uint32_t row = 0; row < 400; ++row) {
    const uint8_t* src = f.pixels + row * f.pitch;
    uint32_t* dst = f.output + row * 640;
    for (uint32_t col = 0; col < 640; ++col) {
      const uint8_t* p = f.palette[src[col]];
      // Palette entries hold blue, green, red, so p[0] goes to the low byte and the top byte is
      // set opaque.
      dst[col] = 0xFF000000u | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    }
  }
  if (platform_update_texture_rows(f.texture, f.output, 2560, 4, f.output_len * 4) < 0)
    return Error::Tavernoki2TextureUpload;
  if (platform_render_clear(f.renderer) < 0 ||
      platform_render_copy(f.renderer, f.texture, nullptr, nullptr) < 0)
    return Error::Tavernoki2Render;
  platform_present_frame(f.renderer);
  // Cleared only after the present, so a failed upload or render is tried again on the next call.
  f.dirty = 0;
  return Error::None;
}

Error gfx_classic_fill(GfxClassicFrame& f) {
  GfxClassicMachine* m = f.machine;
  if (!m || !f.output) return Error::InvalidPixelStorage;
  const uint64_t w = m->width, h = m->height;
  const uint64_t out_px = f.output_len / 4;
  const uint64_t area = w * h;
  // Brightness 15 and above leaves the palette value untouched. Below that each channel is scaled
  // by b / 15 and cut: 200 at brightness 5 gives 1000 / 15 = 66.
  auto colour256 = [&](uint8_t index) {
    uint32_t v = m->palette256[index];
    if (m->brightness < 15) {
      const uint32_t b = m->brightness;
      const uint32_t r = ((v >> 16) & 0xFF) * b / 15, g = ((v >> 8) & 0xFF) * b / 15,
                     bl = (v & 0xFF) * b / 15;
      v = 0xFF000000u | r << 16 | g << 8 | bl;
    }
    return v;
  };
  if (m->colour_mode == 1) {
    if (w >= 512 && m->scale_512) {
      // Every output pixel reads row floor(r * 480 / h): 480 rows of the width.
      if (m->pixels_len < w * 480 || !m->pixels) return Error::InvalidPixelStorage;
      const uint64_t rows = h < out_px / w ? h : out_px / w;  // overrunning rows end early
      for (uint64_t r = 0; r < rows; ++r) {
        const uint64_t sr = r * 480 / h;
        // Only the first 512 pixels of a source row are stretched over the width, yet rows lie w
        // apart: at width 640 the last column, 639, reads pixel 511.
        for (uint64_t col = 0; col < w; ++col)
          f.output[r * w + col] = colour256(m->pixels[sr * w + col * 512 / w]);
      }
    } else {
      const uint64_t n = area < out_px ? area : out_px;
      if (m->pixels_len < n || (n && !m->pixels)) return Error::InvalidPixelStorage;
      for (uint64_t i = 0; i < n; ++i) f.output[i] = colour256(m->pixels[i]);
    }
  } else {
    uint32_t pal[16];
    for (int i = 0; i < 16; ++i) {
      const uint32_t v = m->palette16[i];
      // Nibbles are not in display order: the lowest is red, the next blue, the third green. Times
      // 0x11 spreads 0..15 over 0..255, so 0xF3A becomes 0xFFAAFF33.
      pal[i] = 0xFF000000u | ((v & 0xF) * 0x11) << 16 | (((v >> 8) & 0xF) * 0x11) << 8 |
               ((v >> 4) & 0xF) * 0x11;
    }
    if (m->line_double && h >= 400) {
      // Output row r shows source row r / 2: h / 2 rows are read.
      if (m->pixels_len < w * ((h + 1) / 2) || !m->pixels) return Error::InvalidPixelStorage;
      // A short output is refused here, whereas the undoubled copy below fills as much as fits.
      if (out_px < area) return Error::InvalidPixelStorage;
      for (uint64_t r = 0; r < h; ++r)
        for (uint64_t col = 0; col < w; ++col)
          f.output[r * w + col] = pal[m->pixels[(r / 2) * w + col] & 0xF];
    } else {
      const uint64_t n = area < out_px ? area : out_px;
      if (m->pixels_len < n || (n && !m->pixels)) return Error::InvalidPixelStorage;
      for (uint64_t i = 0; i < n; ++i) f.output[i] = pal[m->pixels[i] & 0xF];
    }
  }
  return Error::None;
}

GfxClassicResult gfx_present_classic_frame(GfxClassicFrame& f) {
  GfxClassicResult out;
  // An unchanged frame skips the conversion and upload and shows the texture as it was last
  // filled.
  if (!f.unchanged) {
    out.error = gfx_classic_fill(f);
    if (out.error == Error::None)
      platform_update_texture_rows(f.texture, f.output, static_cast<int32_t>(f.output_width * 4),
                                   4, f.output_len);
  }
  if (out.error == Error::None) {
    platform_render_clear(f.renderer);
    platform_render_copy(f.renderer, f.texture, nullptr, nullptr);
    platform_present_frame(f.renderer);
    f.dirty = 0;
  }
  // The tick is read even after a failed fill, so the caller gets a time either way; last_present
  // moves only when a frame was shown.
  out.tick = platform_get_ticks();
  if (out.error == Error::None) f.last_present = out.tick;
  return out;
}

Error platform_textures_release(HostTextureSet& set, const HostTextureOps& host) {
  Error first = Error::None;
  // Releasing goes on after an error, so one stuck texture does not keep the rest of the set
  // alive; the first error is the one reported.
  auto keep = [&](Error e) {
    if (first == Error::None) first = e;
  };
  keep(destroy_texture(set.textures[0], host));
  free_entries(host.allocator, set.first);
  keep(destroy_texture(set.textures[1], host));
  if (set.records) {
    // The entries inside each record must go before the array that holds their pointers and sizes.
    for (size_t i = 0; i < set.record_count; ++i) free_entries(host.allocator, set.records[i]);
    allocator_free(host.allocator, set.records, set.record_count * sizeof(HostTextureEntries));
  }
  set.records = nullptr;
  set.record_count = 0;
  keep(destroy_texture(set.textures[2], host));
  free_entries(host.allocator, set.last);
  return first;
}

}  // namespace kz3
