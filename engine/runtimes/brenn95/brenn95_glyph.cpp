// runtimes/brenn95/brenn95_glyph.cpp: what the raster reaches outside itself:
// CP932 characters rendered with SDL2_ttf into one-byte masks of exactly the
// requested cell, rectangles of an indexed surface copied into the engine's
// 8-bit display surface, and the runtime palette given to the display. The
// fonts open on first use of a height, sixteen heights at most.
#include <SDL_ttf.h>

#include <cstring>

#include "core/codepage.h"
#include "runtimes/brenn95/brenn95_private.h"

namespace kz3 {
namespace {

// This bounds the column table on the stack in brenn95_render_glyph as well as the mask size, so
// raising it also raises that function's stack use, at four bytes per column.
constexpr uint32_t kMaxCell = 4096;

Result<TTF_Font*> open_font(const Brenn95FontSource& src, uint32_t height, uint32_t face) {
  TTF_Font* f = nullptr;
  if (src.in_memory) {
    // SDL takes the length as an int, so 2^31 bytes or more would turn negative in the cast below.
    if (src.memory_length >= (uint64_t{1} << 31)) return Error::InvalidBrenn95FontStorage;
    // SDL reads this memory in place instead of copying it, so the font bytes must stay valid and
    // unmoved until the font is closed.
    SDL_RWops* rw = SDL_RWFromConstMem(src.memory, static_cast<int>(src.memory_length));
    if (!rw) return Error::Brenn95FontStorage;
    // The 1 hands the stream to SDL_ttf, which closes it with the font and also when the open
    // fails, so it must not be freed here.
    f = TTF_OpenFontIndexRW(rw, 1, static_cast<int>(height), static_cast<long>(face));
  } else {
    f = TTF_OpenFontIndex(reinterpret_cast<const char*>(src.path.data()), static_cast<int>(height),
                          static_cast<long>(face));
  }
  if (!f) return Error::Brenn95FontOpen;
  TTF_SetFontStyle(f, TTF_STYLE_NORMAL);
  return f;
}

// A null font counts as providing nothing, which lets the caller ask about a fallback that did not
// open.
bool provides(TTF_Font* f, uint32_t cp) { return f && TTF_GlyphIsProvided32(f, cp) != 0; }

bool profile_ok(const GfxContext& g) { return g.config.depth == 8 && g.screen_slot == 0; }

// Presentation copies rows straight into this surface, so the checks pin one byte per pixel and a
// pitch of at least 640; the clipping in brenn95_present_rect relies on exactly 640 by 400.
Error display_surface_ok(const GfxContext& g) {
  const SDL_Surface* s = g.slots[0].surface;
  if (!s || s->w != 640 || s->h != 400 || !s->format || s->format->BytesPerPixel != 1 ||
      s->pitch < 640)
    return Error::InvalidBrenn95PresentationSurface;
  return Error::None;
}

// Palette entries are four bytes apart. Bytes 1, 2 and 0 fill the colour in that order, the fourth
// byte is ignored and the last component is fixed at 255: 10, 20, 30, 40 becomes 20, 30, 10, 255.
GfxColor display_entry(const uint8_t* p, size_t i) {
  return {p[4 * i + 1], p[4 * i + 2], p[4 * i], 255};
}

Brenn95Runtime& glyph_runtime(void* host) { return *static_cast<Brenn95Runtime*>(host); }

}  // namespace

// The low byte of the code is the character or lead byte and the high byte is the trail byte. A
// double-byte request with a lead below 0x80 is an error, and so is a single-byte NUL.
Result<uint32_t> brenn95_glyph_code_point(uint16_t code, bool double_byte) {
  const uint8_t a = static_cast<uint8_t>(code & 0xFF);
  const uint8_t b = static_cast<uint8_t>(code >> 8);
  if (!double_byte && a == 0) return Error::InvalidBrenn95GlyphCharacter;
  if (a < 0x80) {
    if (double_byte) return Error::InvalidBrenn95GlyphCharacter;
    return uint32_t{a};
  }
  // Half-width katakana map by a constant offset, whatever the trail byte holds: 0xB1 + 0xFEC0 =
  // 0xFF71.
  if (a >= 0xA0 && a <= 0xDF) return uint32_t{a} + 0xFEC0u;
  if (b >= 0x40 && b <= 0xFC && b != 0x7F) {
    // Each lead byte owns a row of 192 entries that starts at trail 0x40. Lead 0x82 with trail
    // 0xA0 gives 2 * 192 + 96 = entry 480. The trail check above keeps the column at 188 or less,
    // inside the row.
    const uint16_t u = codepage_table_932[(a & 0x7F) * 192u + (b - 0x40u)];
    if (u == 0xFFFF) return Error::InvalidBrenn95GlyphCharacter;
    return uint32_t{u};
  }
  // A trail byte outside the valid range is drawn as a question mark, while a hole in the table is
  // an error.
  return uint32_t{'?'};
}

Result<Brenn95GlyphMask> brenn95_render_glyph(Brenn95Fonts& f, const Brenn95GlyphRequest& req) {
  uint32_t height = req.cell_height, width = req.cell_width;
  if (height == 0) {
    if (!f.has_default_height) return Error::UnsupportedBrenn95GdiDefaultFont;
    height = f.default_height;
  }
  if (width == 0) {
    if (!f.has_default_width) return Error::UnsupportedBrenn95GdiDefaultFont;
    width = f.default_width;
  }
  // Cell widths are given for double-byte characters, so a single-byte one gets half: 16 becomes
  // 8. A width of 1 becomes 0 and is refused by the range check, which therefore has to come after
  // this line.
  if (!req.double_byte) width >>= 1;
  if (width < 1 || width > kMaxCell || height < 1 || height > kMaxCell)
    return Error::InvalidBrenn95FontDimensions;

  // Fonts are cached by height alone, since the scaling below fits the glyph to whatever width is
  // asked for.
  int slot = -1;
  for (uint32_t i = 0; i < kBrenn95FontSlots && slot < 0; ++i)
    if (f.primary_fonts[i] && f.cell_heights[i] == height) slot = static_cast<int>(i);
  if (slot < 0) {
    for (uint32_t i = 0; i < kBrenn95FontSlots && slot < 0; ++i)
      if (!f.primary_fonts[i]) slot = static_cast<int>(i);
    if (slot < 0) return Error::Brenn95FontCacheFull;
    Result<TTF_Font*> opened = open_font(f.primary, height, f.face_index);
    if (!opened.ok()) return opened.error;
    // The slot is filled only after a successful open, so a failure leaves it free for another
    // attempt.
    f.primary_fonts[slot] = opened.value;
    f.cell_heights[slot] = height;
  }

  Result<uint32_t> cp = brenn95_glyph_code_point(req.code, req.double_byte != 0);
  if (!cp.ok()) return cp.error;
  TTF_Font* font = f.primary_fonts[slot];
  // The fallback opens only when the primary font lacks a character at this height. If that open
  // fails the entry stays null, and the provides test further down reports the glyph as missing.
  if (!provides(font, cp.value) && f.fallback.present) {
    if (!f.fallback_fonts[slot]) {
      Result<TTF_Font*> opened = open_font(f.fallback, height, 0);
      if (opened.ok()) f.fallback_fonts[slot] = opened.value;
    }
    if (provides(f.fallback_fonts[slot], cp.value)) font = f.fallback_fonts[slot];
  }
  if (!provides(font, cp.value)) return Error::MissingBrenn95FontGlyph;

  // Solid rendering yields an 8-bit surface whose background pixels are index 0, so any nonzero
  // byte is ink and the white colour itself is not used.
  SDL_Surface* glyph = TTF_RenderGlyph32_Solid(font, cp.value, SDL_Color{255, 255, 255, 255});
  if (!glyph) return Error::Brenn95FontRasterization;
  if (glyph->w < 1 || glyph->h < 1 || glyph->pitch < 1 || !glyph->format ||
      glyph->format->BytesPerPixel != 1) {
    SDL_FreeSurface(glyph);
    return Error::InvalidBrenn95FontMask;
  }
  if (SDL_LockSurface(glyph) != 0) {
    SDL_FreeSurface(glyph);
    return Error::Brenn95FontLock;
  }
  const size_t need = size_t{width} * height;
  // One buffer serves all glyphs and is replaced only when the byte count changes. The returned
  // mask points into it, so the next render may overwrite or free it; callers must use it before
  // then.
  if (f.mask.size() != need) {
    Result<OwnedBytes> m = OwnedBytes::make(f.allocator, need);
    if (!m.ok()) {
      SDL_UnlockSurface(glyph);
      SDL_FreeSurface(glyph);
      return m.error;
    }
    f.mask = std::move(m.value);
  }
  const auto* src = static_cast<const uint8_t*>(glyph->pixels);
  uint8_t* out = f.mask.data();
  const uint32_t gw = static_cast<uint32_t>(glyph->w), gh = static_cast<uint32_t>(glyph->h);
  // Nearest neighbour: the source column of c is c * gw / width, stepped
  // without a division per pixel (likewise the rows).
  uint32_t columns[kMaxCell];
  // With gw 5 and width 8 the columns come out as 0, 0, 1, 1, 2, 3, 3, 4. The last is always below
  // gw, so no read passes the end of a source row.
  for (uint32_t c = 0, q = 0, rem = 0; c < width; ++c) {
    columns[c] = q;
    for (rem += gw; rem >= width; rem -= width) ++q;
  }
  for (uint32_t row = 0, q = 0, rem = 0; row < height; ++row) {
    const uint8_t* line = src + uint64_t{q} * static_cast<uint64_t>(glyph->pitch);
    uint8_t* o = out + size_t{row} * width;
    // The mask holds only 0 and 1.
    for (uint32_t col = 0; col < width; ++col) o[col] = line[columns[col]] != 0;
    for (rem += gh; rem >= height; rem -= height) ++q;
  }
  SDL_UnlockSurface(glyph);
  SDL_FreeSurface(glyph);
  return Brenn95GlyphMask{f.mask.data(), need, width, height, width};
}

Error brenn95_present_rect(GfxContext& g, const Brenn95Surface& src, uint8_t top_down,
                           const uint8_t* palette, Brenn95Rect rect) {
  if (!profile_ok(g)) return Error::InvalidBrenn95PresentationProfile;
  KZ3_TRY(display_surface_ok(g));
  // The pixels are indices, so they show correctly only if the display already holds this palette.
  // Call brenn95_apply_display_palette first, or the copy is refused.
  for (size_t i = 0; i < 256; ++i) {
    const GfxColor want = display_entry(palette, i);
    const GfxColor& have = g.palette.entries[i];
    if (want.r != have.r || want.g != have.g || want.b != have.b || want.a != have.a)
      return Error::Brenn95AppliedPaletteMismatch;
  }
  const uint64_t max_w = src.width < 640 ? src.width : 640;
  const uint64_t max_h = src.height < 400 ? src.height : 400;
  // Besides skipping rectangles that lie fully outside, this keeps the subtractions below from
  // wrapping. With x 600 and width 100 on a 640-wide source, w becomes 40.
  if (rect.x >= max_w || rect.y >= max_h) return Error::None;
  const uint64_t w = std::min<uint64_t>(rect.width, max_w - rect.x);
  const uint64_t h = std::min<uint64_t>(rect.height, max_h - rect.y);
  if (w == 0 || h == 0) return Error::None;
  SDL_Surface* d = g.slots[0].surface;
  if (SDL_LockSurface(d) != 0) return Error::Brenn95PresentationLock;
  if (!d->pixels) {
    SDL_UnlockSurface(d);
    return Error::InvalidBrenn95PresentationSurface;
  }
  auto* out = static_cast<uint8_t*>(d->pixels);
  for (uint64_t o = rect.y; o < rect.y + h; ++o) {
    // The rectangle counts rows from the top. A bottom-up source stores the last row first, so in
    // a 400-row image output row 0 comes from stored row 399.
    const uint64_t row = top_down ? o : src.height - 1 - o;
    std::memcpy(out + o * static_cast<uint64_t>(d->pitch) + rect.x,
                src.pixels + row * src.stride + rect.x, w);
  }
  SDL_UnlockSurface(d);
  gfx_mark_dirty(g.slots[0], GfxRect{static_cast<int32_t>(rect.x), static_cast<int32_t>(rect.y),
                                     static_cast<int32_t>(w), static_cast<int32_t>(h)});
  return Error::None;
}

Error brenn95_apply_display_palette(GfxContext& g, const uint8_t* palette) {
  if (!profile_ok(g)) return Error::InvalidBrenn95PresentationProfile;
  // This is the array brenn95_present_rect compares against, and it is already changed if the
  // update below fails.
  for (size_t i = 0; i < 256; ++i) g.palette.entries[i] = display_entry(palette, i);
  KZ3_TRY(gfx_update_palette(g, 0, 256));
  gfx_mark_full(g.slots[g.screen_slot]);
  return Error::None;
}

// Fonts must be closed before the library shuts down, hence the order. Clearing the slots and the
// started flag makes a second call harmless.
void brenn95_text_release(Brenn95Fonts& f, const Brenn95Platform& p) {
  for (uint32_t i = 0; i < kBrenn95FontSlots; ++i) {
    if (f.primary_fonts[i]) TTF_CloseFont(f.primary_fonts[i]);
    if (f.fallback_fonts[i]) TTF_CloseFont(f.fallback_fonts[i]);
    f.primary_fonts[i] = f.fallback_fonts[i] = nullptr;
    f.cell_heights[i] = 0;
  }
  f.mask.reset();
  if (f.started && p.ttf_quit) p.ttf_quit();
  f.started = 0;
}

// The table keeps a bare pointer to the runtime, which must therefore outlive it and stay in
// place. The callbacks capture nothing and recover the runtime from their host argument.
Brenn95RasterHost b95_raster_host(Brenn95Runtime& r) {
  Brenn95RasterHost h;
  h.host = &r;
  h.rasterize_glyph = [](void* host, const Brenn95GlyphRequest& q) {
    return brenn95_render_glyph(glyph_runtime(host).fonts, q);
  };
  h.present = [](void* host, const Brenn95Surface& s, uint8_t top_down, const uint8_t* palette,
                 Brenn95Rect rect) {
    return brenn95_present_rect(glyph_runtime(host).gfx, s, top_down, palette, rect);
  };
  h.apply_palette = [](void* host, const uint8_t* palette) {
    return brenn95_apply_display_palette(glyph_runtime(host).gfx, palette);
  };
  h.stop_animation = [](void* host) {
    Brenn95Runtime& r = glyph_runtime(host);
    if (r.modules->stop_animation) r.modules->stop_animation(r);
  };
  h.now_ms = [](void* host) { return glyph_runtime(host).platform->ticks(); };
  h.wait_since = [](void* host, uint32_t start, uint32_t ms) {
    return brenn95_wait_since(glyph_runtime(host), start, ms);
  };
  h.step_then_shift = [](void* host) { return brenn95_step_then_shift(glyph_runtime(host)); };
  return h;
}

}  // namespace kz3
