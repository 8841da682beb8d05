// runtimes/tavernoki2/tavernoki2_text.cpp: the game's CP932 text on its 8-bit
// surfaces: one glyph at a time rendered by SDL2_ttf from the session's font
// (opened once per pixel size, a fallback font for what it lacks), scaled
// into the character cell and written in a palette colour; the string,
// text and label drawers, the number formatter and the interface boxes
// and gauges; and the display's release.
#include <SDL_rwops.h>
#include <SDL_surface.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "core/codepage.h"
#include "runtimes/tavernoki2/tavernoki2.h"

namespace kz3 {
namespace {

// The bytes 0xA0 to 0xDF between the two ranges are single-byte characters, so they do not start a
// pair.
bool lead_byte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF); }

// A scale of exactly 1 returns the cell as it is, below lo or not. Otherwise the result is rounded
// and held between lo and 4096: 1.5 times 15 is 22.5 and gives 23. The limits are applied to the
// double, since converting one that does not fit the integer is undefined.
uint32_t scaled(float s, uint16_t cell, uint32_t lo) {
  if (s == 1.0f) return cell;
  const double v = std::round(static_cast<double>(s) * cell);
  if (v < lo) return lo;
  if (v > 4096) return 4096;
  return static_cast<uint32_t>(v);
}

Result<uint32_t> code_point(uint8_t dbcs, uint16_t code) {
  const uint8_t b = dbcs ? static_cast<uint8_t>(code >> 8) : static_cast<uint8_t>(code);
  if (b == 0) return Error::InvalidTavernoki2Glyph;
  // This holds for pairs too: a pair whose first byte is below 0x80 gives that byte's character,
  // and its second byte is ignored.
  if (b < 0x80) return b;
  if (!dbcs) {
    // The half-width block maps by a constant distance: 0xB1 becomes 0xFF60 + 0x11 = 0xFF71. Other
    // single bytes from 0x80 up become a question mark.
    if (b >= 0xA0 && b <= 0xDF) return 0xFF60u + (b - 0xA0u);
    return uint32_t{'?'};
  }
  const uint8_t trail = static_cast<uint8_t>(code);
  if (trail < 0x40 || trail > 0xFC || trail == 0x7F) return uint32_t{'?'};
  // Each first byte has 192 places in the table, starting at second byte 0x40. For 0x824F the
  // index is 2 * 192 + 15 = 399. The test above keeps the second byte from going below 0x40.
  const uint16_t cp = codepage_table_932[(b - 0x80u) * 192u + (trail - 0x40u)];
  // The table marks an unmapped pair with the middle dot, which 0x8145 is.
  if (cp == 0x30FB && code != 0x8145) return Error::InvalidTavernoki2Glyph;
  return uint32_t{cp};
}

Result<TTF_Font*> open_font(const char* font, uint64_t length, bool from_memory, uint32_t px,
                            uint32_t face) {
  TTF_Font* f = nullptr;
  if (from_memory) {
    if (length > INT_MAX) return Error::InvalidTavernoki2FontStorage;
    // SDL reads from this memory without copying it, so the font bytes must stay in place until
    // the font is closed.
    SDL_RWops* rw = SDL_RWFromConstMem(font, static_cast<int>(length));
    if (!rw) return Error::Tavernoki2FontStorage;
    // The 1 hands the stream to SDL_ttf, which closes it with the font and also when opening
    // fails, so it is not freed here.
    f = TTF_OpenFontIndexRW(rw, 1, static_cast<int>(px), static_cast<long>(face));
  } else {
    f = TTF_OpenFontIndex(font ? font : "", static_cast<int>(px), static_cast<long>(face));
  }
  if (!f) return Error::Tavernoki2FontOpen;
  TTF_SetFontStyle(f, TTF_STYLE_NORMAL);
  return f;
}

// The slot of this pixel size, opened on first need.
Result<uint32_t> font_slot(Tavernoki2TextState& t, uint32_t px) {
  for (uint32_t i = 0; i < kT2FontSlots; ++i)
    if (t.primary[i] && t.sizes[i] == px) return i;
  // Slots are filled but never reused for another size, so a session can hold kT2FontSlots sizes
  // and a further one fails.
  for (uint32_t i = 0; i < kT2FontSlots; ++i) {
    if (t.primary[i]) continue;
    Result<TTF_Font*> f = open_font(t.primary_font, t.primary_length, t.primary_from_memory, px,
                                    t.face_index);
    if (!f.ok()) {
      // Only a font that does not open leads to the fallback; storage errors are returned as they
      // are. The fallback then takes the primary place of this slot.
      if (f.error != Error::Tavernoki2FontOpen || !t.fallback_present) return f.error;
      f = open_font(t.fallback_font, t.fallback_length, t.fallback_from_memory, px, 0);
      if (!f.ok()) return Error::Tavernoki2FontOpen;
    }
    t.primary[i] = f.value;
    t.sizes[i] = static_cast<uint16_t>(px);
    return i;
  }
  return Error::Tavernoki2FontCacheFull;
}

bool grow_mask(Tavernoki2TextState& t, uint64_t n) {
  if (n <= t.glyph_capacity) return true;
  // The new buffer is obtained before the old one is freed, so a failure leaves the old one
  // usable. The contents are not carried over, because each glyph rewrites the part of the mask it
  // uses.
  auto* p = static_cast<uint8_t*>(allocator_alloc(t.allocator, n, 1));
  if (!p) return false;
  if (t.glyph_buffer) allocator_free(t.allocator, t.glyph_buffer, t.glyph_capacity, 1);
  t.glyph_buffer = p;
  t.glyph_capacity = n;
  return true;
}

}  // namespace

Error tavernoki2_draw_glyph(Tavernoki2Display& d, Tavernoki2Surface& target, uint8_t dbcs,
                            int32_t x, int32_t y, uint16_t code, uint8_t colour) {
  if (!tavernoki2_surface_valid(target)) return Error::InvalidTavernoki2Surface;
  Tavernoki2TextState& t = d.text;
  // A scale that is not finite or not positive counts as 1.
  const float s = std::isfinite(t.text_scale) && t.text_scale > 0.0f ? t.text_scale : 1.0f;
  const uint32_t px = scaled(s, t.cell_height, 1);
  // The lower limit of 2 leaves a scaled single-byte glyph at least one column after the halving.
  // A 16 by 16 cell at scale 1 gives a 16-column box for a pair and 8 for a single byte.
  uint32_t box = scaled(s, t.cell_width, 2);
  if (!dbcs) box /= 2;
  KZ3_TRY_READ(cp, code_point(dbcs, code));
  KZ3_TRY_READ(slot, font_slot(t, px));
  TTF_Font* font = t.primary[slot];
  if (!TTF_GlyphIsProvided32(font, cp) && t.fallback_present) {
    // The fallback font of a size is opened when a glyph first needs it. If it does not open,
    // drawing goes on to the missing-glyph error below.
    if (!t.fallback[slot]) {
      Result<TTF_Font*> f =
          open_font(t.fallback_font, t.fallback_length, t.fallback_from_memory, px, 0);
      if (f.ok()) t.fallback[slot] = f.value;
    }
    if (t.fallback[slot] && TTF_GlyphIsProvided32(t.fallback[slot], cp)) font = t.fallback[slot];
  }
  if (!TTF_GlyphIsProvided32(font, cp)) return Error::MissingTavernoki2FontGlyph;
  // Solid rendering gives one byte per pixel, with 0 for the background. Only zero or not zero is
  // used later, so the white given here never reaches the surface.
  SDL_Surface* g = TTF_RenderGlyph32_Solid(font, cp, SDL_Color{255, 255, 255, 255});
  if (!g) return Error::Tavernoki2GlyphRasterization;
  if (!g->format || g->format->BytesPerPixel != 1 || g->w <= 0 || g->h <= 0 || g->pitch <= 0) {
    SDL_FreeSurface(g);
    return Error::InvalidTavernoki2FontMask;
  }
  // From here until the mask is built, every way out has to unlock and free the rendered surface.
  if (SDL_LockSurface(g) != 0) {
    SDL_FreeSurface(g);
    return Error::Tavernoki2FontLock;
  }
  const uint64_t gw = static_cast<uint64_t>(g->w), gh = static_cast<uint64_t>(g->h);
  if (!grow_mask(t, uint64_t{box} * px)) {
    SDL_UnlockSurface(g);
    SDL_FreeSurface(g);
    return Error::OutOfMemory;
  }
  uint8_t* mask = t.glyph_buffer;
  const auto* pixels = static_cast<const uint8_t*>(g->pixels);
  for (uint64_t by = 0; by < px; ++by) {
    // Picks the nearest source row and column by integer division: with 20 rendered rows and px
    // 16, box row 15 reads row 15 * 20 / 16 = 18. The index stays below gh because by stays below
    // px.
    const uint8_t* row = pixels + (by * gh / px) * static_cast<uint64_t>(g->pitch);
    for (uint64_t bx = 0; bx < box; ++bx) mask[by * box + bx] = row[bx * gw / box] != 0;
  }
  SDL_UnlockSurface(g);
  SDL_FreeSurface(g);
  const uint8_t c = colour & 15;
  // Colour 0 draws nothing, though the glyph was still looked up and rendered, so its errors are
  // reported all the same.
  if (c != 0) {
    for (uint64_t by = 0; by < px; ++by) {
      // Clipping is done pixel by pixel in signed 64-bit arithmetic, so a glyph may hang over any
      // edge or start at a negative position.
      const int64_t ty = int64_t{y} + static_cast<int64_t>(by);
      if (ty < 0 || ty >= static_cast<int64_t>(target.height)) continue;
      uint8_t* out = target.pixels + static_cast<uint64_t>(ty) * target.pitch;
      for (uint64_t bx = 0; bx < box; ++bx) {
        const int64_t tx = int64_t{x} + static_cast<int64_t>(bx);
        if (tx < 0 || tx >= static_cast<int64_t>(target.width)) continue;
        if (mask[by * box + bx]) out[tx] = c;
      }
    }
  }
  d.dirty = 1;
  return Error::None;
}

Error tavernoki2_draw_string(Tavernoki2RasterContext c, int32_t x, int32_t y,
                             std::string_view text, int32_t single_advance,
                             int32_t double_advance, bool outlined, uint8_t colour) {
  Tavernoki2Display& d = *c.display;
  for (size_t i = 0; i < text.size() && text[i] != '\0';) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    uint8_t dbcs = 0;
    uint16_t code = b;
    if (lead_byte(b)) {
      if (i + 1 >= text.size() || text[i + 1] == '\0') return Error::TruncatedTavernoki2Cp932;
      dbcs = 1;
      code = static_cast<uint16_t>(b << 8 | static_cast<uint8_t>(text[i + 1]));
    }
    // The outline is one extra copy in colour 14, up and to the left by a pixel. It comes first so
    // that the glyph itself covers it where they meet.
    if (outlined) KZ3_TRY(tavernoki2_draw_glyph(d, *c.target, dbcs, x - 1, y - 1, code, 14));
    KZ3_TRY(tavernoki2_draw_glyph(d, *c.target, dbcs, x, y, code, colour));
    x += dbcs ? double_advance : single_advance;
    i += dbcs ? 2 : 1;
  }
  return Error::None;
}

Error tavernoki2_draw_text(Tavernoki2Display& d, int32_t x, int32_t y, std::string_view text,
                           uint8_t colour) {
  for (size_t i = 0; i < text.size() && text[i] != '\0';) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    if (lead_byte(b)) {
      if (i + 1 >= text.size() || text[i + 1] == '\0') return Error::TruncatedTavernoki2Cp932;
      const auto code = static_cast<uint16_t>(b << 8 | static_cast<uint8_t>(text[i + 1]));
      KZ3_TRY(tavernoki2_draw_glyph(d, d.surfaces[0], 1, x, y, code, colour));
      x += 16;
      i += 2;
      continue;
    }
    // Control bytes and the bytes from 0x80 up stand for a space.
    if (b >= 0x20 && b < 0x80) KZ3_TRY(tavernoki2_draw_glyph(d, d.surfaces[0], 0, x, y, b, colour));
    x += 8;
    ++i;
  }
  // Presented once, after the whole text. An error on the way returns before this, with the
  // earlier characters already on surface 0.
  return tavernoki2_present_dirty(d);
}

Error tavernoki2_draw_label(Tavernoki2RasterContext c, int32_t x, int32_t y,
                            std::string_view text, bool boxed) {
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  // The width is 8 pixels per byte, which fits both kinds of character, as a pair advances by 16.
  // Five bytes at x = 100 give a box from 99 to 140.
  if (boxed)
    KZ3_TRY(tavernoki2_fill_rect(c, 12, x - 1, y - 1, x + 8 * static_cast<int32_t>(text.size()),
                                 y + 7));
  Tavernoki2TextState& t = c.display->text;
  t.cell_width = 16;
  t.cell_height = 8;
  // The result is kept instead of returned at once, so that the cell height goes back to 16 after
  // an error too. The width stays at 16 for later text.
  const Error e = tavernoki2_draw_string(c, x, y, text, 8, 16, true, 15);
  t.cell_height = 16;
  return e;
}

Result<std::string_view> tavernoki2_format_number(char* buffer, size_t capacity, int32_t value,
                                                  uint32_t width) {
  char digits[16];
  size_t n = 0;
  // Negating in 64 bits lets the lowest 32-bit value be formatted, which has no positive
  // counterpart in 32 bits. Ten digits and a sign fit well into the 16 places.
  uint64_t v = value < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(value))
                         : static_cast<uint64_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (value < 0) digits[n++] = '-';
  // The width is a minimum: -42 at width 5 becomes three digits' worth of text behind two spaces,
  // and a longer number widens the field. No terminator is written, so the caller must use the
  // length of the view.
  const size_t field = width > n ? width : n;
  if (field > capacity) return Error::Tavernoki2InfoTextTooLong;
  std::memset(buffer, ' ', field - n);
  for (size_t i = 0; i < n; ++i) buffer[field - 1 - i] = digits[i];
  return std::string_view(buffer, field);
}

Error tavernoki2_draw_frame_box(Tavernoki2RasterContext c, int32_t x1, int32_t y1, int32_t x2,
                                int32_t y2) {
  KZ3_TRY(tavernoki2_fill_rect(c, 12, x1, y1, x2, y2));
  // The colour 15 edges stop one short, and the colour 14 edges come after them at full length, so
  // the top right and bottom left corners belong to colour 14.
  KZ3_TRY(tavernoki2_draw_line(c, 15, x1, y1, x2 - 1, y1));
  KZ3_TRY(tavernoki2_draw_line(c, 15, x1, y1, x1, y2 - 1));
  KZ3_TRY(tavernoki2_draw_line(c, 14, x1, y2, x2, y2));
  return tavernoki2_draw_line(c, 14, x2, y1, x2, y2);
}

Error tavernoki2_draw_bevel_box(Tavernoki2RasterContext c, int32_t ox, int32_t oy,
                                Tavernoki2Rect r, bool sunken) {
  // The rectangle is relative to the origin, and its size becomes inclusive corners: x 10 and
  // width 20 end at 29. A sunken box swaps the two edge colours and leaves its inside unfilled.
  const int32_t x1 = ox + r.x, y1 = oy + r.y;
  const int32_t x2 = x1 + r.w - 1, y2 = y1 + r.h - 1;
  if (!sunken) return tavernoki2_draw_frame_box(c, x1, y1, x2, y2);
  KZ3_TRY(tavernoki2_draw_line(c, 14, x1, y1, x2, y1));
  KZ3_TRY(tavernoki2_draw_line(c, 14, x1, y1, x1, y2));
  KZ3_TRY(tavernoki2_draw_line(c, 15, x1 + 1, y2, x2, y2));
  return tavernoki2_draw_line(c, 15, x2, y1 + 1, x2, y2);
}

Error tavernoki2_draw_gauge(Tavernoki2RasterContext c, int32_t x, int32_t y, int32_t filled,
                            bool mark_empty) {
  // The background covers 100 columns, one per unit: 50 filled reaches x + 49. The filled part is
  // not limited here, so the caller must keep it at 100 or below.
  KZ3_TRY(tavernoki2_fill_rect(c, 2, x, y, x + 99, y + 8));
  if (filled >= 1) return tavernoki2_fill_rect(c, 1, x, y, x + filled - 1, y + 8);
  if (mark_empty) return tavernoki2_fill_rect(c, 1, x, y, x, y + 8);
  return Error::None;
}

Error tavernoki2_draw_gauge_column(Tavernoki2RasterContext c, int32_t x, bool filled) {
  struct Line {
    uint8_t colour;
    int32_t top, bottom;
  };
  // The lines are drawn in order, and each later one covers the middle of those before it: of
  // colour 7 only rows 278 and 288 stay visible. The order of the entries is therefore part of the
  // picture. Both tables need the same number of entries for the loop below to choose between
  // them.
  constexpr Line kEmpty[] = {{7, 278, 288}, {2, 279, 287}, {3, 281, 285}, {11, 282, 284}, {15, 283, 283}};
  constexpr Line kFilled[] = {
      {9, 278, 288}, {10, 279, 287}, {6, 280, 288}, {11, 281, 285}, {15, 282, 284}};
  for (const Line& l : filled ? kFilled : kEmpty) {
    KZ3_TRY(tavernoki2_draw_line(c, l.colour, x, l.top, x, l.bottom));
    c.display->dirty = 1;
  }
  return Error::None;
}

Error tavernoki2_blit_sprite(Tavernoki2Surface& dst, const Tavernoki2Surface& src, uint64_t dx,
                             uint64_t dy, uint64_t sx, uint64_t sy, uint64_t width, uint8_t key,
                             bool keyed) {
  constexpr uint64_t kRows = 24;
  if (!tavernoki2_surface_valid(dst) || !tavernoki2_surface_valid(src))
    return Error::InvalidTavernoki2Surface;
  // Both rectangles are tested before the first write, always with the fixed 24 rows. The call
  // gets surfaces and no display, so it cannot mark the display dirty.
  if (sx > src.width || width > src.width - sx || sy > src.height || kRows > src.height - sy)
    return Error::InvalidTavernoki2Sprite;
  if (dx > dst.width || width > dst.width - dx || dy > dst.height || kRows > dst.height - dy)
    return Error::Tavernoki2DrawOutsideSurface;
  for (uint64_t r = 0; r < kRows; ++r) {
    const uint8_t* s = src.pixels + (sy + r) * src.pitch + sx;
    uint8_t* d = dst.pixels + (dy + r) * dst.pitch + dx;
    for (uint64_t i = 0; i < width; ++i)
      if (!keyed || s[i] != key) d[i] = s[i];
  }
  return Error::None;
}

void tavernoki2_text_release(const SpecialPlatform& p, Tavernoki2TextState& t) {
  for (uint32_t i = 0; i < kT2FontSlots; ++i) {
    // The fonts must be closed before ttf_quit ends the library. Clearing each pointer, the buffer
    // and the started flag makes a second call do nothing.
    if (t.primary[i]) TTF_CloseFont(t.primary[i]);
    if (t.fallback[i]) TTF_CloseFont(t.fallback[i]);
    t.primary[i] = t.fallback[i] = nullptr;
    t.sizes[i] = 0;
  }
  if (t.glyph_buffer) allocator_free(t.allocator, t.glyph_buffer, t.glyph_capacity, 1);
  t.glyph_buffer = nullptr;
  t.glyph_capacity = 0;
  if (t.started) p.ttf_quit();
  t.started = 0;
}

void tavernoki2_display_destroy(const SpecialPlatform& p, Tavernoki2Display& d) {
  for (size_t i = kTavernoki2Surfaces; i-- > 0;) {
    Tavernoki2Surface& s = d.surfaces[i];
    if (s.pixels) special_free_filled(d.allocator, s.pixels, s.size, 8);
    s = Tavernoki2Surface{};
  }
  if (d.frame) special_free_filled(d.allocator, d.frame, d.frame_pixels * 4, 4);
  d.frame = nullptr;
  d.frame_pixels = 0;
  // The fonts and the library go before the video is closed below, and the cleared fields leave no
  // pointers to released objects in the display.
  tavernoki2_text_release(p, d.text);
  SpecialVideo v{d.window, d.renderer, d.texture, d.subsystems};
  special_video_close(p, v);
  d.window = nullptr;
  d.renderer = nullptr;
  d.texture = nullptr;
  d.subsystems = 0;
  d.display_open = 0;
}

}  // namespace kz3
