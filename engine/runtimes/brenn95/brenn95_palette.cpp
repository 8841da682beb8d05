// runtimes/brenn95/brenn95_palette.cpp: the one 256-colour palette all
// surfaces share. Scripts keep a target and an applied palette in guest
// memory and change the screen's colours by applying the target at once, by
// a timed fade, or by a flush; the raster keeps the copy last applied and
// uploads it through its host operation.
#include <cstring>

#include "runtimes/brenn95/brenn95_private.h"

namespace kz3 {
namespace {

constexpr size_t kEntries = 256;

void copy_colours(uint8_t* to, const uint8_t* from) {
  for (size_t i = 0; i < kEntries; ++i) std::memcpy(to + 4 * i, from + 4 * i, 3);
}

// Every target entry's blue, red and green from the 12-bit colour's fields
// (bits 0-3 blue, 4-7 red, 8-11 green), each shifted up by `shift`.
void fill_colour(uint8_t* palette, uint16_t c, unsigned shift, bool clear_fourth) {
  const uint8_t blue = static_cast<uint8_t>((c & 0xF) << shift);
  const uint8_t red = static_cast<uint8_t>(((c >> 4) & 0xF) << shift);
  const uint8_t green = static_cast<uint8_t>(((c >> 8) & 0xF) << shift);
  for (size_t i = 0; i < kEntries; ++i) {
    palette[4 * i] = blue;
    palette[4 * i + 1] = red;
    palette[4 * i + 2] = green;
    if (clear_fourth) palette[4 * i + 3] = 0;
  }
}

// n unit moves of every colour byte towards its target.
void move_towards(uint8_t* applied, const uint8_t* target, uint32_t n) {
  for (size_t i = 0; i < kEntries; ++i) {
    for (size_t b = 0; b < 3; ++b) {
      uint8_t& v = applied[4 * i + b];
      const uint32_t now = v, t = target[4 * i + b];
      if (now < t) v = static_cast<uint8_t>(t - now > n ? now + n : t);
      else if (now > t) v = static_cast<uint8_t>(now - t > n ? now - n : t);
    }
  }
}

Error apply_with(Brenn95PaletteHooks& h, const uint8_t* palette, bool present) {
  if (!h.raster) return Error::InvalidRasterSurface;
  return h.apply ? h.apply(*h.raster, palette, present)
                 : brenn95_palette_apply(*h.raster, palette, present);
}

}  // namespace

Error brenn95_palette_apply(Brenn95Raster& r, const uint8_t* palette, bool present) {
  if (r.displayed >= kBrenn95SurfaceCount || !r.present[r.displayed])
    return Error::InvalidRasterSurface;
  std::memcpy(r.applied_palette, palette, kBrenn95PaletteBytes);
  r.palette_applied = 1;
  if (r.ops.apply_palette) KZ3_TRY(r.ops.apply_palette(r.ops.host, r.applied_palette));
  if (!present) return Error::None;
  if (r.displayed >= kBrenn95SurfaceCount || !r.present[r.displayed])
    return Error::InvalidRasterSurface;
  const Brenn95Surface& s = r.surfaces[r.displayed];
  if (s.width == 0 || s.height == 0) return Error::None;
  return brenn95_present_slot_rect(r, r.displayed, {0, 0, s.width, s.height});
}

Error brenn95_palette_flush(Brenn95PaletteHooks& h) {
  if (h.pending) *h.pending = 0;
  if (h.target == h.applied || std::memcmp(h.target, h.applied, kBrenn95PaletteBytes) == 0)
    return Error::None;
  KZ3_TRY(apply_with(h, h.target, false));
  std::memcpy(h.applied, h.target, kBrenn95PaletteBytes);
  return Error::None;
}

Error brenn95_palette_fade(Brenn95PaletteHooks& h, Brenn95Option colour, bool save,
                           Brenn95Option delay, Brenn95Option divisor, bool speedup) {
  const uint32_t d = divisor.present ? divisor.value : 16;
  if (d == 0 || d > 256) return Error::InvalidBrenn95FadeDivisor;
  if (!h.raster) return Error::InvalidRasterSurface;
  Brenn95RasterHost& ops = h.raster->ops;
  if (save) copy_colours(h.save_area, h.target);
  if (colour.present) fill_colour(h.target, colour.value, 4, true);
  for (uint32_t progress = 0; progress <= 255;) {
    const uint32_t t = ops.now_ms ? ops.now_ms(ops.host) : 0;
    bool shift = false;
    if (ops.step_then_shift) {
      Result<bool> s = ops.step_then_shift(ops.host);
      if (!s.ok()) return s.error;
      shift = s.value;
    }
    uint32_t n = 256 / d;
    if (speedup && shift) n *= 4;
    move_towards(h.applied, h.target, n);
    KZ3_TRY(apply_with(h, h.applied, true));
    if (ops.wait_since) KZ3_TRY(ops.wait_since(ops.host, t, delay.present ? delay.value : 30));
    progress += n;
  }
  std::memcpy(h.applied, h.target, kBrenn95PaletteBytes);
  KZ3_TRY(apply_with(h, h.applied, true));
  if (save) copy_colours(h.target, h.save_area);
  return Error::None;
}

Error brenn95_palette_set(Brenn95PaletteHooks& h, Brenn95Option colour, bool save) {
  if (save) copy_colours(h.save_area, h.target);
  if (colour.present) fill_colour(h.target, colour.value, 0, false);
  copy_colours(h.applied, h.target);
  KZ3_TRY(apply_with(h, h.applied, true));
  if (save) copy_colours(h.target, h.save_area);
  return Error::None;
}

}  // namespace kz3
