// games/ivra/ivra_overlay.cpp: what ivra adds to the presentation of the
// screen: the animation skip query, the cursor step with the overlays
// composed over the screen before it is presented (the menu bar and the
// quit dialog), and the present hook that shows the composed overlays or the
// settings screen's work surface.
#include <SDL_surface.h>

#include "games/ivra/ivra.h"
#include "games/ivra/ivra_private.h"

namespace kz3 {
namespace {

constexpr uint16_t kSkipBit = 0x0800;
// The overlay kinds drawn over the screen; the others draw nothing.
constexpr uint8_t kMenuBarKind = 2, kQuitDialogKind = 3;
// The menu bar: kept image 1's row at y 400 (y 440 while an item is
// hovered), keyed by `mask_color`, at the top of the screen.
constexpr SDL_Rect kBarRow{0, 400, 640, 40};
constexpr int32_t kBarHoveredY = 440;
// The quit dialog: its box and the buttons under it, keyed by magenta.
constexpr SDL_Rect kDialogBox{0, 0, 196, 92};
constexpr int32_t kDialogX = 222, kDialogY = 194;
constexpr int32_t kButtonX[2] = {238, 322}, kButtonY = 246, kButtonW = 80, kButtonH = 24;

struct Rgb {
  uint8_t r, g, b;
};
Rgb from15(uint16_t v) {
  return {uint8_t((v >> 10 & 31) << 3), uint8_t((v >> 5 & 31) << 3), uint8_t((v & 31) << 3)};
}

// Kept image i as a 24-bit surface, made once.
Result<SDL_Surface*> widget(IvraState& s, uint32_t i) {
  IvraOverlayLayer& o = s.overlay_layer;
  if (o.widgets[i]) return o.widgets[i];
  if (!s.kept[i]) return Error::UninitializedIvraOverlay;
  const CgImage& img = *s.kept[i];
  if (img.palette) return Error::IvraOverlayWidgetFormat;
  if (img.width > uint32_t(kIvraScreenW) * 4 || img.height > uint32_t(kIvraScreenH) * 4) return Error::DimensionOverflow;
  if (!img.pixels || img.pixels_len < uint64_t{img.width} * img.height * 4)
    return Error::InvalidPixelStorage;
  const Result<SDL_Surface*> out =
      ivra_rgb24_from_cg(img, Error::IvraOverlaySurface, Error::IvraOverlayBlit);
  if (!out.ok()) return out.error;
  o.widgets[i] = out.value;
  return out.value;
}

Error keyed(SDL_Surface* from, SDL_Rect r, Rgb key, SDL_Surface* to, int32_t x, int32_t y) {
  if (SDL_SetColorKey(from, SDL_TRUE, SDL_MapRGB(from->format, key.r, key.g, key.b)) < 0)
    return Error::IvraOverlayColorKey;
  SDL_Rect at{x, y, r.w, r.h};
  return SDL_BlitSurface(from, &r, to, &at) < 0 ? Error::IvraOverlayBlit : Error::None;
}

Error draw_bar(IvraState& s) {
  const Result<SDL_Surface*> w = widget(s, 0);
  if (!w.ok()) return w.error;
  const Result<uint16_t> mask = vm_sysvar_read(*s.memory, SysVar::MaskColor);
  if (!mask.ok()) return mask.error;
  SDL_Rect r = kBarRow;
  if (s.bar.hovered != kIvraNoHit) r.y = kBarHoveredY;
  return keyed(w.value, r, from15(mask.value), s.overlay_layer.layer, 0, 0);
}

Error draw_dialog(IvraState& s) {
  const Result<SDL_Surface*> w = widget(s, 1);
  if (!w.ok()) return w.error;
  const Rgb magenta{248, 0, 248};
  SDL_Surface* layer = s.overlay_layer.layer;
  if (const Error e = keyed(w.value, kDialogBox, magenta, layer, kDialogX, kDialogY);
      e != Error::None)
    return e;
  const uint16_t b = s.dialog_button;
  if (b == kIvraNoHit) return Error::None;
  if (b > 1 || s.dialog_look > 2) return Error::InvalidIvraOverlay;
  const SDL_Rect r{kButtonW * b, kDialogBox.h + kButtonH * int32_t(s.dialog_look), kButtonW,
                   kButtonH};
  return keyed(w.value, r, magenta, layer, kButtonX[b], kButtonY);
}

bool draws(const IvraOverlay& o) {
  return o.registered && o.visible && (o.kind == kMenuBarKind || o.kind == kQuitDialogKind);
}

}  // namespace

Error ivra_flag_query(void* ctx, uint32_t, bool* skip) {
  *skip = false;
  const IvraState* s = static_cast<const IvraState*>(ctx);
  if (!s || !s->memory) return Error::UnboundOperation;
  const Result<uint16_t> flags = vm_sysvar_read(*s->memory, SysVar::Flags);
  if (!flags.ok()) return flags.error;
  *skip = (flags.value & kSkipBit) != 0;
  return Error::None;
}

Error ivra_overlay_update(IvraState& s) {
  if (const Error e = ivra_cursor_step(s); e != Error::None) return e;
  IvraOverlayLayer& o = s.overlay_layer;
  o.composed = 0;
  if (!s.overlays_ready) return Error::None;
  bool any = false;
  for (const IvraOverlay& v : s.overlays) any = any || draws(v);
  if (!any) return Error::None;
  if (!s.gfx || !s.memory) return Error::UnboundOperation;
  const SurfaceSlot& screen = s.gfx->slots[s.gfx->screen_slot < kGfxSlotCount ? s.gfx->screen_slot : 0];
  if (!screen.surface) return Error::InvalidSurface;
  if (!o.layer) {
    o.layer = SDL_CreateRGBSurfaceWithFormat(0, kIvraScreenW, kIvraScreenH, 24, SDL_PIXELFORMAT_RGB24);
    if (!o.layer) return Error::IvraOverlaySurface;
  }
  if (!o.texture) {
    o.texture = s.ops.texture_create ? s.ops.texture_create(s.ops.ctx) : nullptr;
    if (!o.texture) return Error::IvraOverlayTexture;
  }
  SDL_Rect view{screen.view.x, screen.view.y, kIvraScreenW, kIvraScreenH};
  if (SDL_SetSurfaceBlendMode(screen.surface, SDL_BLENDMODE_NONE) < 0 ||
      SDL_BlitSurface(screen.surface, &view, o.layer, nullptr) < 0)
    return Error::IvraOverlayBlit;
  for (const IvraOverlay& v : s.overlays) {
    if (!draws(v)) continue;
    const Error e = v.kind == kQuitDialogKind ? draw_dialog(s) : draw_bar(s);
    if (e != Error::None) return e;
  }
  o.composed = 1;
  return Error::None;
}

Error ivra_present_hook(IvraState& s) {
  const IvraSettingsScreen& ui = s.settings_screen;
  const bool screen = ui.present && ui.busy && (ui.mode == 1 || ui.mode == 2);
  const IvraOverlayLayer& o = s.overlay_layer;
  if (!screen && !o.composed) return Error::None;
  if (!s.ops.texture_upload || !s.ops.texture_render) return Error::UnboundOperation;
  // The settings screen's work surface, or else the composed overlays.
  void* texture = screen ? ui.texture : o.texture;
  SDL_Surface* surface = screen ? ui.work : o.layer;
  const Error no_texture = screen ? Error::IvraUiTexture : Error::IvraOverlayTexture;
  if (!texture || !surface || s.ops.texture_upload(s.ops.ctx, texture, surface) < 0)
    return no_texture;
  if (s.ops.texture_render(s.ops.ctx, texture) < 0)
    return screen ? Error::IvraUiRender : Error::IvraOverlayRender;
  return Error::None;
}

void ivra_overlay_release(IvraState& s) {
  IvraOverlayLayer& o = s.overlay_layer;
  for (SDL_Surface** p : {&o.layer, &o.widgets[0], &o.widgets[1]}) {
    if (*p) SDL_FreeSurface(*p);
    *p = nullptr;
  }
  if (o.texture && s.ops.texture_free) s.ops.texture_free(s.ops.ctx, o.texture);
  o.texture = nullptr;
  o.composed = 0;
}

}  // namespace kz3
