// gfx/gfx_palette.cpp: the colour state that is not pixels: the palette and its
// upload, timed palette fades of indexed games, hiding and showing the
// display, the timed display fades to and from a solid colour, and the two
// text colours. Fades pump the host between their steps.
#include <SDL_pixels.h>
#include <SDL_surface.h>

#include <cmath>
#include <cstring>

#include "gfx/gfx.h"
#include "platform/platform.h"

namespace kz3 {
namespace {

constexpr int32_t kBlendModeBlend = 1;  // SDL_BLENDMODE_BLEND

// A wait in whole ms: n x speed, refused when not finite, negative or 2^32+.
Error scaled_ms(double n, double speed, uint32_t* out) {
  // The range is checked before the cast, because converting a double that does not fit uint32_t
  // is undefined. The fraction is cut off: 16 ms at speed 0.3 gives 4.8 and waits 4 ms.
  const double v = n * speed;
  if (!std::isfinite(v) || v < 0 || v >= 4294967296.0) return Error::InvalidTiming;
  *out = uint32_t(v);
  return Error::None;
}

SurfaceSlot* screen(GfxContext& c) {
  if (c.screen_slot >= kGfxSlotCount || !c.slots[c.screen_slot].surface) return nullptr;
  return &c.slots[c.screen_slot];
}

struct TextureGuard {
  SDL_Texture* t = nullptr;
  ~TextureGuard() {
    if (t) platform_destroy_texture(t);
  }
};

// The frame check of the display fades: the paced present's rule.
bool fade_frame_due(GfxContext& c) {
  // With a limit, a yes from gfx_pace_frame also stamps last_paced_present, so fade frames and
  // ordinary paced updates share one rhythm.
  if (c.frame_rate_limit == 0) return true;
  return gfx_pace_frame(c, c.services.get_ticks(*c.services.platform));
}

}  // namespace

Error gfx_update_palette(GfxContext& c, uint32_t first, uint32_t count) {
  if (c.config.depth != 8) return Error::None;
  // Written as a subtraction so that first + count cannot wrap: first 250 takes a count of 6 but
  // not 7, and first 256 takes only 0.
  if (first > 256 || count > 256 - first) return Error::InvalidPalette;
  SurfaceSlot* s = screen(c);
  if (!s) return Error::InvalidSurface;
  if (count == 0) return Error::None;
  if (SDL_SetPaletteColors(s->surface->format->palette,
                           reinterpret_cast<const SDL_Color*>(&c.palette.entries[first]),
                           int(first), int(count)) < 0)
    return gfx_report_sdl(c, 47);
  return Error::None;
}

Error gfx_palette_set(GfxContext& c, const uint8_t* bytes, uint64_t len, uint32_t first,
                      uint32_t count) {
  // The whole input is checked before the first entry is written, so a refused call leaves the
  // palette as it was.
  if (first > 256 || count > 256 - first || len < uint64_t{4} * count || (count && !bytes))
    return Error::InvalidPalette;
  // Source colours are four bytes, blue first, with the fourth ignored: 10, 20, 30, 0 becomes r
  // 30, g 20, b 10.
  for (uint32_t i = 0; i < count; ++i)
    c.palette.entries[first + i] = {bytes[4 * i + 2], bytes[4 * i + 1], bytes[4 * i], 255};
  return Error::None;
}

Error gfx_palette_set_and_update(GfxContext& c, const uint8_t* bytes, uint64_t len,
                                 uint32_t first, uint32_t count) {
  if (Error e = gfx_palette_set(c, bytes, len, first, count); e != Error::None) return e;
  if (Error e = gfx_update_palette(c, first, count); e != Error::None) return e;
  // The pixel indices have not changed, but the display surface holds colours converted through
  // the old palette, so the whole screen must be blitted again.
  if (SurfaceSlot* s = screen(c)) gfx_mark_full(*s);
  return Error::None;
}

Error gfx_palette_fade_range(GfxContext& c, const Palette& target, uint32_t first,
                             uint32_t count, uint32_t duration) {
  if (first > 256 || count > 256 - first) return Error::InvalidPalette;
  SurfaceSlot* s = screen(c);
  if (!s) return Error::InvalidSurface;
  const SDL_Palette* sp = s->surface->format->palette;
  if (!sp || sp->ncolors < 256) return Error::InvalidPalette;
  Palette from;
  // GfxColor is four bytes in SDL_Color's order; the casts say so to GCC.
  static_assert(sizeof(GfxColor) == sizeof(SDL_Color));
  // The fade starts from what the screen surface shows; colours set in the context but not
  // uploaded are dropped. target must not be the context's own palette, which this copy
  // overwrites.
  std::memcpy(static_cast<void*>(c.palette.entries), sp->colors, sizeof c.palette.entries);
  std::memcpy(static_cast<void*>(from.entries), sp->colors, sizeof from.entries);
  uint8_t list[256];
  uint32_t n = 0, highest = 0;
  // Entries already at their target are left out; alpha is not compared. The loop ascends, so the
  // last entry listed is the highest and bounds the upload.
  for (uint32_t e = first; e < first + count; ++e) {
    const GfxColor& a = from.entries[e];
    const GfxColor& b = target.entries[e];
    if (a.r != b.r || a.g != b.g || a.b != b.b) {
      list[n++] = uint8_t(e);
      highest = e;
    }
  }
  if (n == 0) return Error::None;
  return gfx_palette_fade_entries(c, target, from, list, n, highest, duration, EffectProgress{});
}

// The mix follows the clock, not a step count, so slow frames skip intermediate colours instead of
// stretching the fade. No entry in list may exceed highest, or its new colour would not be
// uploaded.
Error gfx_palette_fade_entries(GfxContext& c, const Palette& target, const Palette& from,
                               const uint8_t* list, uint32_t count, uint32_t highest,
                               uint32_t duration, const EffectProgress& progress) {
  const double total = double(duration) * c.transition_speed;
  if (!std::isfinite(total) || total < 0 || total >= 4294967296.0) return Error::InvalidTiming;
  const uint32_t T = uint32_t(total);
  PlatformContext& pc = *c.services.platform;
  const uint32_t start = c.services.get_ticks(pc);
  auto upload = [&]() -> Error {
    if (Error e = gfx_update_palette(c, 0, highest + 1); e != Error::None) return e;
    if (SurfaceSlot* s = screen(c)) gfx_mark_full(*s);
    return Error::None;
  };
  if (T != 0) {
    uint32_t elapsed = 0;
    // The first pass runs at elapsed 0 and uploads the starting colours. A scaled duration of 0
    // skips the loop and jumps to the target.
    do {
      const float t = float(elapsed) / float(T);
      for (uint32_t i = 0; i < count; ++i) {
        const uint8_t e = list[i];
        GfxColor& p = c.palette.entries[e];
        const GfxColor& a = from.entries[e];
        const GfxColor& b = target.entries[e];
        // The difference is taken in int so that a falling channel goes negative: from 200 to 100
        // at t = 0.25 gives 200 - 25 = 175.
        p.r = uint8_t(std::trunc(float(a.r) + float(int(b.r) - int(a.r)) * t));
        p.g = uint8_t(std::trunc(float(a.g) + float(int(b.g) - int(a.g)) * t));
        p.b = uint8_t(std::trunc(float(a.b) + float(int(b.b) - int(a.b)) * t));
      }
      if (Error e = upload(); e != Error::None) return e;
      if (Error e = c.services.pump_host(pc); e != Error::None) return e;
      uint32_t wait = 0;
      if (Error e = scaled_ms(16, c.transition_speed, &wait); e != Error::None) return e;
      if (Error e = c.services.sleep(pc, wait); e != Error::None) return e;
      // Unsigned subtraction stays right when the tick counter wraps during the fade.
      elapsed = c.services.get_ticks(pc) - start;
      // The callback gets the t of the step just uploaded. An error leaves the palette half faded,
      // while a plain stop still lands on the target below.
      if (progress.enabled && progress.fn) {
        const EffectProgressAnswer a = progress.fn(progress.ctx, t);
        if (a.error != Error::None) return a.error;
        if (!a.cont) break;
      }
    } while (elapsed < T);
  }
  // The last step normally falls short of t = 1, so the exact target colours are written here.
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t e = list[i];
    c.palette.entries[e].r = target.entries[e].r;
    c.palette.entries[e].g = target.entries[e].g;
    c.palette.entries[e].b = target.entries[e].b;
  }
  if (Error e = upload(); e != Error::None) return e;
  // If pacing refuses this frame or the display is hidden, the dirty mark stays and a later update
  // shows the final colours.
  return gfx_update_paced(c);
}

Error gfx_display_hide(GfxContext& c, uint32_t colour) {
  if (c.config.depth != 8) {
    GfxRgb k;
    if (Error e = gfx_decode_direct(c, colour, "gfx_display_hide", &k); e != Error::None)
      return e;
    if (platform_set_draw_color(c.renderer, k.r, k.g, k.b, 255) < 0) return gfx_report_sdl(c, 44);
  }
  if (Error e = gfx_render_display(c, nullptr, nullptr, {45, 0, 0, 0, 0, 0}); e != Error::None)
    return e;
  // Set only once the cleared frame is out. While it is set, the dirty-checking update calls
  // return early and leave the dirty mark standing.
  c.display_hidden = 1;
  return Error::None;
}

Error gfx_display_unhide(GfxContext& c) {
  c.display_hidden = 0;
  if (SurfaceSlot* s = screen(c)) gfx_mark_full(*s);
  // gfx_render_display clears with the current draw colour, so without this later frames would
  // still be cleared to the colour used for hiding.
  if (c.config.depth != 8 && platform_set_draw_color(c.renderer, 0, 0, 0, 0) < 0)
    return gfx_report_sdl(c, 46);
  return Error::None;
}

Error gfx_display_fade_step(uint32_t duration, double speed, int32_t* step) {
  // The speed cancels out, leaving 4096 / duration: 512 ms gives a step of 8, 1000 ms gives 4.096
  // and rounds to 4.
  const double x64 = 256.0 / ((double(duration) * speed) / (speed * 16.0));
  const float x = float(x64);
  // From 0.5 upwards roundf gives at least 1, so the alpha loops move on. Speed 0 yields NaN and
  // is caught here.
  if (!std::isfinite(x) || x < 0.5f || x >= 2147483648.0f) return Error::InvalidTiming;
  *step = int32_t(std::roundf(x));
  // 0 ms, above 8,192 ms or speed 0 leave no valid step.
  if (duration == 0 || duration > 8192 || speed == 0) return Error::InvalidTiming;
  return Error::None;
}

Error gfx_display_fade_out(GfxContext& c, uint32_t colour, uint32_t duration,
                           const EffectProgress& progress) {
  if (c.display_hidden) return Error::None;
  // Set before the first step, so that updates requested while the host is pumped do not present
  // over the fade. It stays set if a later call fails.
  c.display_hidden = 1;
  int32_t step = 0;
  if (Error e = gfx_display_fade_step(duration, c.transition_speed, &step); e != Error::None)
    return e;
  uint8_t rgb[3] = {};
  switch (c.config.depth) {
    case 8: {
      if (colour > 255) return Error::InvalidPalette;
      const GfxColor& k = c.palette.entries[colour];
      rgb[0] = k.r, rgb[1] = k.g, rgb[2] = k.b;
      break;
    }
    case 16:
    case 24: {
      GfxRgb k;
      if (Error e = gfx_decode_direct(c, colour, "_gfx_display_fade_out", &k); e != Error::None)
        return e;
      rgb[0] = k.r, rgb[1] = k.g, rgb[2] = k.b;
      break;
    }
    default:
      return gfx_report_bpp(c, 0, "_gfx_display_fade_out");
  }
  // The display surface keeps this colour after the fade; a following gfx_display_fade_in takes it
  // as its starting picture. c.texture still holds the last frame.
  if (SDL_FillRect(c.display, nullptr, SDL_MapRGB(c.display->format, rgb[0], rgb[1], rgb[2])) < 0)
    return gfx_report_sdl(c, 24);
  TextureGuard colour_tex;
  if (Error e = gfx_create_texture(c, &colour_tex.t); e != Error::None) return e;
  if (platform_update_texture_rgb24(colour_tex.t, nullptr, c.display->pixels,
                                    c.display->pitch) < 0)
    return gfx_report_sdl(c, 25);
  // Without blending the alpha value would have no effect and the colour would cover the frame at
  // once.
  if (platform_set_texture_blend_mode(colour_tex.t, kBlendModeBlend) < 0)
    return gfx_report_sdl(c, 26);
  PlatformContext& pc = *c.services.platform;
  uint32_t mark = c.services.get_ticks(pc);
  uint32_t wait = 0;
  // Step 64 visits 0, 64, 128 and 192. A frame refused by pacing is not drawn but still takes its
  // wait, so the length of the fade holds.
  for (int32_t alpha = 0; alpha < 256; alpha += step) {
    if (platform_set_texture_alpha_mod(colour_tex.t, uint8_t(alpha)) < 0)
      return gfx_report_sdl(c, 27);
    if (fade_frame_due(c)) {
      if (Error e = gfx_render_display(c, c.texture, colour_tex.t, {28, 29, 1, 30, 1, 0});
          e != Error::None)
        return e;
    }
    if (Error e = c.services.pump_host(pc); e != Error::None) return e;
    if (Error e = scaled_ms(16, c.transition_speed, &wait); e != Error::None) return e;
    if (Error e = c.services.wait_frame(pc, &mark, wait); e != Error::None) return e;
    if (progress.enabled && progress.fn) {
      const EffectProgressAnswer a = progress.fn(progress.ctx, float(alpha) / 256.0f);
      if (a.error != Error::None) return a.error;
      if (!a.cont) break;
    }
  }
  // The loop ends below full opacity or is stopped early, so the closing frame is drawn opaque and
  // outside the pacing.
  if (platform_set_texture_alpha_mod(colour_tex.t, 255) < 0) return gfx_report_sdl(c, 31);
  return gfx_render_display(c, nullptr, colour_tex.t, {32, 0, 0, 33, 1, 0});
}

Error gfx_display_fade_in(GfxContext& c, uint32_t duration, const EffectProgress& progress) {
  int32_t step = 0;
  if (Error e = gfx_display_fade_step(duration, c.transition_speed, &step); e != Error::None)
    return e;
  SurfaceSlot* s = screen(c);
  if (!s) return Error::InvalidSurface;
  TextureGuard old;
  // The old picture must be copied out before the blit below overwrites the display surface with
  // the new one.
  if (Error e = gfx_create_texture(c, &old.t); e != Error::None) return e;
  if (platform_update_texture_rgb24(old.t, nullptr, c.display->pixels, c.display->pitch) < 0)
    return gfx_report_sdl(c, 34);
  if (platform_set_texture_blend_mode(old.t, kBlendModeBlend) < 0) return gfx_report_sdl(c, 35);
  SDL_Rect src{s->view.x, s->view.y, s->view.w, s->view.h};
  if (SDL_BlitSurface(s->surface, &src, c.display, nullptr) < 0) return gfx_report_sdl(c, 36);
  if (platform_update_texture_rgb24(c.texture, nullptr, c.display->pixels, c.display->pitch) < 0)
    return gfx_report_sdl(c, 37);
  PlatformContext& pc = *c.services.platform;
  uint32_t mark = c.services.get_ticks(pc);
  uint32_t wait = 0;
  // alpha is signed so that it can drop below 0 and end the loop: step 64 visits 255, 191, 127 and
  // 63, then reaches -1.
  for (int32_t alpha = 255; alpha >= 0; alpha -= step) {
    if (platform_set_texture_alpha_mod(old.t, uint8_t(alpha)) < 0) return gfx_report_sdl(c, 38);
    if (fade_frame_due(c)) {
      if (Error e = gfx_render_display(c, c.texture, old.t, {39, 40, 1, 41, 1, 0});
          e != Error::None)
        return e;
    }
    if (Error e = c.services.pump_host(pc); e != Error::None) return e;
    if (Error e = scaled_ms(16, c.transition_speed, &wait); e != Error::None) return e;
    if (Error e = c.services.wait_frame(pc, &mark, wait); e != Error::None) return e;
    if (progress.enabled && progress.fn) {
      const EffectProgressAnswer a = progress.fn(progress.ctx, float(255 - alpha) / 256.0f);
      if (a.error != Error::None) return a.error;
      if (!a.cont) break;
    }
  }
  if (Error e = gfx_render_display(c, c.texture, nullptr, {42, 43, 1, 0, 0, 0}); e != Error::None)
    return e;
  // Cleared only on success. The fade showed the bare screen surface, so the full mark lets the
  // next gfx_update add overlays and zoom.
  c.display_hidden = 0;
  gfx_mark_full(*s);
  return Error::None;
}

void gfx_set_text_colors(GfxContext& c, GfxTextColours& f, uint32_t background,
                         uint32_t foreground) {
  f.shadow_index = background;
  f.text_index = foreground;
  switch (c.config.depth) {
    case 24: {
      // The lowest byte goes first: 0x112233 is stored as 0x33, 0x22, 0x11.
      const uint32_t bg = background & 0xFFFFFF, fg = foreground & 0xFFFFFF;
      // Alpha stays 0: the TrueType renderer draws a zero-alpha colour opaque.
      f.outline[0] = uint8_t(bg), f.outline[1] = uint8_t(bg >> 8), f.outline[2] = uint8_t(bg >> 16);
      f.outline[3] = 0;
      f.text[0] = uint8_t(fg), f.text[1] = uint8_t(fg >> 8), f.text[2] = uint8_t(fg >> 16);
      f.text[3] = 0;
      break;
    }
    case 16: {
      // Five bits per channel, highest first, shifted up without filling the low bits: 0x7C00
      // becomes 248, 0, 0, and 248 is the largest value reached.
      auto enc = [](uint32_t v, uint8_t* o) {
        o[0] = uint8_t(((v >> 10) & 31) << 3);
        o[1] = uint8_t(((v >> 5) & 31) << 3);
        o[2] = uint8_t((v & 31) << 3);
        o[3] = 255;
      };
      enc(background, f.outline);
      enc(foreground, f.text);
      break;
    }
    default:
      break;
  }
}

}  // namespace kz3
