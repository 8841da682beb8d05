// text/text_font.cpp: the FontState's sources, the font table by requested size,
// glyph choice across the fallback fonts, glyph drawing by surface depth
// with the layout record, and the UI font of the popup menus. The font files
// are read through text_font_file.cpp's stream.
#include "text/text.h"

#include <SDL_error.h>
#include <SDL_pixels.h>
#include <SDL_rwops.h>
#include <SDL_surface.h>
#include <SDL_ttf.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "text/texthook_layout.h"

namespace kz3 {

// Rendered glyph images of one font table row, direct-mapped by key. A
// cached image is the very surface the renderer answered, so a blit of it
// writes the same bytes as a blit of a fresh one.
struct FontGlyphCache {
  // The fixed size bounds how many surfaces a row keeps; a new key that falls on a used slot
  // replaces what was there.
  static constexpr size_t kSize = 512;
  struct Slot {
    TTF_Font* font = nullptr;
    uint32_t cp = 0;
    uint32_t colour = 0;
    uint8_t blended = 0;
    // Owned by the slot, and freed when another glyph takes the slot or when free_cache runs.
    SDL_Surface* image = nullptr;
  };
  Slot slots[kSize];
};

namespace {

constexpr uint8_t kTtfSolid = 1;
constexpr uint8_t kTtfBlended = 2;
constexpr uint8_t kTtfOpen = 3;

// A report hook may return None, but the operation has still failed, so None is turned into an
// error that stops the caller.
Error answer_of(Error e) { return e == Error::None ? Error::FatalExitReturned : e; }

// Must run before another SDL call can replace the error text it reads. Without a report hook the
// plain Ttf error is the answer.
Error report_ttf(FontState& f, uint8_t site) {
  if (!f.gfx || !f.gfx->services.report_text_diagnostic) return Error::Ttf;
  const char* text = TTF_GetError();
  GfxTextDiagnostic d;
  d.value.put_text(0, text, text ? std::strlen(text) : 0);
  d.site = site;
  d.category = 1;
  return answer_of(f.gfx->services.report_text_diagnostic(*f.gfx->services.platform, d));
}

Error report_table_full(FontState& f) {
  if (!f.gfx || !f.gfx->services.report_text_diagnostic) return Error::FatalExitReturned;
  GfxTextDiagnostic d;
  d.category = 2;
  return answer_of(f.gfx->services.report_text_diagnostic(*f.gfx->services.platform, d));
}

Error report_sdl(FontState& f, uint8_t site) {
  if (!f.gfx || !f.gfx->services.report_text_diagnostic) return Error::Sdl;
  return gfx_report_sdl(*f.gfx, site);
}

// Warnings have no answer and do not change the caller's course; a null text is sent as an empty
// one.
void warn(FontState& f, uint8_t kind, const char* text) {
  if (!f.gfx || !f.gfx->services.report_diagnostic) return;
  f.gfx->services.report_diagnostic(*f.gfx->services.platform,
                                    PlatformDiagnostic::text(kind, text ? text : ""));
}

void close_font(TTF_Font*& font) {
  if (font) TTF_CloseFont(font);
  font = nullptr;
}

// Fonts opened from a memory source read through these streams without owning them, so such fonts
// must be closed first, as font_state_free does.
void free_source(FontSource& s) {
  s.path.reset();
  if (s.first) SDL_RWclose(s.first);
  if (s.second) SDL_RWclose(s.second);
  s.first = s.second = nullptr;
  s.kind = FontSourceKind::None;
  s.face = 0;
}

// Packs red into the lowest byte and alpha into the highest: {1, 2, 3, 255} becomes 0xFF030201.
uint32_t colour_key(SDL_Color c) {
  return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24;
}

// A rendered glyph: from the row's cache when it is on, else owned here.
struct Glyph {
  SDL_Surface* image = nullptr;
  // False for an image that belongs to a cache slot, which the destructor must leave alone.
  bool owned = false;
  Glyph() = default;
  Glyph(const Glyph&) = delete;
  Glyph& operator=(const Glyph&) = delete;
  ~Glyph() {
    if (owned && image) SDL_FreeSurface(image);
  }
};

SDL_Surface* render(TTF_Font* font, uint32_t cp, bool blended, SDL_Color colour) {
  return blended ? TTF_RenderGlyph32_Blended(font, cp, colour)
                 : TTF_RenderGlyph32_Solid(font, cp, colour);
}

// Spreads each input bit over the word, so that neighbouring code points and font addresses do not
// crowd into neighbouring slots once the modulo is taken.
uint64_t mix64(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 33);
}

// `in_use` is an image the caller still draws, from an earlier call: the
// outline and the plain image of one glyph can fall on one slot of the
// row's cache, and the second must not free the first. Its new image is then
// the caller's own rather than cached.
bool render_glyph(FontState& f, FontEntry& row, TTF_Font* font, uint32_t cp, bool blended,
                  SDL_Color colour, Glyph* out, const SDL_Surface* in_use = nullptr) {
  if (!f.glyph_cache) {
    out->image = render(font, cp, blended, colour);
    out->owned = true;
    return out->image != nullptr;
  }
  if (!row.cache) {
    row.cache = allocator_new<FontGlyphCache>(f.allocator);
    // Failing to allocate the cache is not an error: the glyph is rendered for this one draw, and
    // the next call tries the allocation again.
    if (!row.cache) {
      out->image = render(font, cp, blended, colour);
      out->owned = true;
      return out->image != nullptr;
    }
  }
  const uint32_t key = colour_key(colour);
  // The code point is mixed with the whole of the font's part, so that two
  // fonts' images of one code point share a slot only by chance for that
  // code point (a sum of separately mixed parts would make them meet for
  // every code point or none, by where the fonts lie in memory).
  const uint64_t part = mix64(uint64_t(reinterpret_cast<uintptr_t>(font)) ^
                              (uint64_t(key) << 32) ^ (blended ? 1u : 0u));
  // The hash only chooses the slot. Different keys can meet there, so a hit needs font, code
  // point, colour and mode to match as well.
  FontGlyphCache::Slot& s = row.cache->slots[mix64(part ^ cp) % FontGlyphCache::kSize];
  if (s.image && s.font == font && s.cp == cp && s.colour == key && s.blended == blended) {
    out->image = s.image;
    return true;
  }
  // The new image is rendered before the old one is freed, so a failed render leaves the slot's
  // content intact.
  SDL_Surface* image = render(font, cp, blended, colour);
  if (!image) return false;
  if (in_use && s.image == in_use) {
    out->image = image;
    out->owned = true;
    return true;
  }
  if (s.image) SDL_FreeSurface(s.image);
  // The slot becomes the owner and out merely borrows the image, which stays valid until another
  // glyph takes this slot or the cache is freed.
  s = FontGlyphCache::Slot{font, cp, key, uint8_t(blended ? 1 : 0), image};
  out->image = image;
  return true;
}

// The cache must go together with the row's fonts: a slot is keyed by font address, and a later
// font at the same address would match old images.
void free_cache(FontState& f, FontEntry& row) {
  if (!row.cache) return;
  for (FontGlyphCache::Slot& s : row.cache->slots)
    if (s.image) SDL_FreeSurface(s.image);
  allocator_delete(f.allocator, row.cache);
  row.cache = nullptr;
}

TTF_Font* open_one(FontState& f, FontSource& s, SDL_RWops* stream, uint32_t size) {
  // A size above the int range is capped, since a plain cast of 3000000000 would give a negative
  // point size.
  const int pt = size > uint32_t(std::numeric_limits<int>::max())
                     ? std::numeric_limits<int>::max()
                     : int(size);
  if (s.kind == FontSourceKind::Path) {
    const char* path = reinterpret_cast<const char*>(s.path.data());
    // A relative path is left to SDL, which also looks in an Android
    // package's assets.
    if (path[0] != '/') return TTF_OpenFontIndex(path, pt, long(s.face));
    SDL_RWops* file = font_file_stream(f.allocator, path);
    // The font owns the stream from here, also when the open fails.
    return file ? TTF_OpenFontIndexRW(file, 1, pt, long(s.face)) : nullptr;
  }
  // The font reads the stream relative to where it stood when opened, and
  // an earlier open of another size has moved it: start from the beginning.
  if (!stream || SDL_RWseek(stream, 0, RW_SEEK_SET) < 0) return nullptr;
  // The 0 keeps the stream with its FontSource, so closing the font leaves it open and free_source
  // closes it later.
  return TTF_OpenFontIndexRW(stream, 0, pt, long(s.face));
}

SDL_Color sdl_colour(const uint8_t c[4]) { return SDL_Color{c[0], c[1], c[2], c[3]}; }

// The configured depth decides this, not the format of the surface being drawn on.
bool indexed(const FontState& f) { return f.gfx && f.gfx->config.depth == 8; }

}  // namespace

float font_text_scale(float host) {
  // The finite test also catches NaN, which would pass through both limits below. So NaN, 0 and -1
  // give 1.0, while 0.1 gives 0.5 and 5 gives 2.0.
  if (!std::isfinite(host) || host <= 0.0f) return 1.0f;
  return host < 0.5f ? 0.5f : host > 2.0f ? 2.0f : host;
}

Error gfx_text_init(FontState& f, Allocator a, GfxContext* gfx, float host_scale) {
  f.allocator = a;
  f.gfx = gfx;
  f.text_scale = font_text_scale(host_scale);
  if (TTF_Init() < 0) {
    const char* text = TTF_GetError();
    if (!gfx || !gfx->services.report_text_diagnostic) return Error::Ttf;
    GfxTextDiagnostic d;
    d.value.put_text(0, text, text ? std::strlen(text) : 0);
    d.site = 0;
    d.category = 1;
    return answer_of(gfx->services.report_text_diagnostic(*gfx->services.platform, d));
  }
  // Set only after a successful start, so that font_state_free calls TTF_Quit exactly when there
  // is a TTF_Init to match.
  f.ttf_initialised = 1;
  return Error::None;
}

// The order matters: fonts are closed before the streams they may read from, and SDL2_ttf quits
// last because closing a font still needs it. Pointers, counts and flags are reset on the way, so
// a second call finds nothing to free.
void font_state_free(FontState& f) {
  for (uint64_t i = 0; i < f.row_count && i < kFontTableRows; ++i) {
    FontEntry& r = f.rows[i];
    free_cache(f, r);
    close_font(r.plain);
    close_font(r.outline);
    for (size_t k = 0; k < kFontFallbacks; ++k) {
      close_font(r.fallback_plain[k]);
      close_font(r.fallback_outline[k]);
    }
    r = FontEntry{};
  }
  f.row_count = 0;
  f.current_valid = 0;
  close_font(f.ui_font);
  for (FontSource& s : f.primary) free_source(s);
  for (FontSource& s : f.fallback) free_source(s);
  f.fallback_count = 0;
  if (f.ttf_initialised) TTF_Quit();
  f.ttf_initialised = 0;
}

// Folder "res" and name "a.ttf" give "res/fonts/a.ttf". Nothing is normalised, so a folder ending
// in a slash keeps both slashes.
Result<OwnedBytes> font_path_join(Allocator a, std::string_view folder,
                                  std::string_view name) {
  static constexpr std::string_view kFonts = "/fonts/";
  auto out = OwnedBytes::make(a, folder.size() + kFonts.size() + name.size(), true);
  if (!out.ok()) return Error::OutOfMemory;
  uint8_t* p = out.value.data();
  std::memcpy(p, folder.data(), folder.size());
  std::memcpy(p + folder.size(), kFonts.data(), kFonts.size());
  std::memcpy(p + folder.size() + kFonts.size(), name.data(), name.size());
  return out;
}

Error font_source_set(FontState& f, uint32_t index, const FontConfig& config,
                      std::string_view file_name) {
  // The index wraps instead of failing: 5 replaces source 1.
  index %= kFontSources;
  FontSource& s = f.primary[index];
  free_source(s);
  const std::span<const uint8_t> buf = config.buffers[index];
  // A buffer from the host wins over the file name. SDL reads it in place without a copy, so it
  // must outlive the source and the fonts opened from it.
  if (!buf.empty()) {
    // SDL takes the length as an int.
    if (buf.size() > 2147483647u) return Error::InvalidFontStorage;
    SDL_RWops* a = SDL_RWFromConstMem(buf.data(), int(buf.size()));
    if (!a) return Error::Sdl;
    // This stream serves the outline font. If it cannot be made, the first is closed and the
    // source stays at kind None.
    SDL_RWops* b = SDL_RWFromConstMem(buf.data(), int(buf.size()));
    if (!b) {
      SDL_RWclose(a);
      return Error::Sdl;
    }
    s.first = a;
    s.second = b;
    s.kind = FontSourceKind::Memory;
    return Error::None;
  }
  // The file is not looked for here; a missing one shows up when open_font tries it.
  auto path = font_path_join(f.allocator, config.resource_folder, file_name);
  if (!path.ok()) return path.error;
  s.path = std::move(path.value);
  s.kind = FontSourceKind::Path;
  return Error::None;
}

// Fallbacks are optional: an empty, repeated or absent path, or a full list, is skipped with None.
// Repeats are found by comparing the bytes of the path, so two spellings of one file count as two.
Error font_fallback_add(FontState& f, std::string_view path) {
  if (path.empty() || f.fallback_count >= kFontFallbacks) return Error::None;
  for (uint64_t i = 0; i < f.fallback_count; ++i)
    if (f.fallback[i].kind == FontSourceKind::Path && f.fallback[i].path.text() == path)
      return Error::None;
  auto copy = OwnedBytes::copy_of(
      f.allocator, {reinterpret_cast<const uint8_t*>(path.data()), path.size()}, true);
  if (!copy.ok()) return Error::OutOfMemory;
  // A path with a NUL inside names a different file than the bytes say.
  if (std::memchr(path.data(), 0, path.size())) return Error::None;
  if (faccessat(AT_FDCWD, reinterpret_cast<const char*>(copy.value.data()), F_OK, 0) != 0)
    return Error::None;
  // The slot is taken after the last check, so entries below fallback_count are contiguous and
  // hold a path.
  FontSource& s = f.fallback[f.fallback_count++];
  s.path = std::move(copy.value);
  s.kind = FontSourceKind::Path;
  s.face = 0;
  return Error::None;
}

// Gives both fonts or neither. The outline width is a setting of the font itself, so the plain and
// outlined glyphs need two opens of one source.
Error open_font(FontState& f, FontSource& s, uint32_t size, FontPair* out) {
  *out = FontPair{};
  if (s.kind == FontSourceKind::None) return Error::MissingFont;
  TTF_Font* plain = open_one(f, s, s.first, size);
  TTF_Font* outline = plain ? open_one(f, s, s.second, size) : nullptr;
  if (!plain || !outline) {
    // The report comes before the closes so that TTF_GetError still describes the failed open.
    const Error e = report_ttf(f, kTtfOpen);
    close_font(plain);
    close_font(outline);
    return e;
  }
  *out = FontPair{plain, outline};
  return Error::None;
}

namespace {

void apply_style(FontEntry& r, int style) {
  auto set = [&](TTF_Font* font) {
    // Setting a style makes SDL2_ttf drop the glyphs it holds for the font even if nothing
    // changes, so the current style is compared first.
    if (font && TTF_GetFontStyle(font) != style) TTF_SetFontStyle(font, style);
  };
  set(r.plain);
  set(r.outline);
  for (size_t k = 0; k < kFontFallbacks; ++k) {
    set(r.fallback_plain[k]);
    set(r.fallback_outline[k]);
  }
}

}  // namespace

Error font_get(FontState& f, uint32_t size, uint32_t weight) {
  // row_count stands for "not found". Rows are searched by the size asked for, so a repeated size
  // reuses its fonts without being scaled again.
  uint64_t row = f.row_count;
  for (uint64_t i = 0; i < f.row_count; ++i)
    if (f.rows[i].requested == size) {
      row = i;
      break;
    }
  if (row == f.row_count) {
    // A forced source wins over the size; otherwise 18 takes source 0 and 19 takes source 1.
    FontSource& src = f.forced_source ? f.primary[2] : size >= 19 ? f.primary[1] : f.primary[0];
    uint32_t scaled = size;
    if (f.text_scale != 1.0f) {
      const float v = std::round(f.text_scale * float(size));
      // At scale 0.5 size 24 opens at 12, and a result below 2 becomes 1, so that size 0 never
      // asks for a zero-point font.
      scaled = v < 2.0f ? 1u : uint32_t(v);
    }
    FontPair pair;
    if (Error e = open_font(f, src, scaled, &pair); e != Error::None) return e;
    // The outlined glyph reaches one pixel further on each side; draw_direct shifts it by -1 to
    // match.
    TTF_SetFontOutline(pair.outline, 1);
    int minx = 0, maxx = 0, miny = 0, maxy = 0, adv = 0;
    int64_t top = 0;
    // Measures how far the capital A rises above the baseline; a font without usable metrics
    // counts as three quarters of its size, 18 for 24.
    if (TTF_GlyphMetrics32(pair.plain, 'A', &minx, &maxx, &miny, &maxy, &adv) == 0)
      top = maxy;
    else
      top = int64_t(scaled) * 3 / 4;
    const int64_t ascent = TTF_FontAscent(pair.plain);
    // The row is filled only after the last check, so each failure from here closes both fonts and
    // leaves the table unchanged.
    if (f.row_count >= kFontTableRows) {
      close_font(pair.plain);
      close_font(pair.outline);
      return report_table_full(f);
    }
    const int64_t s = scaled;
    // With ascent 26, size 24 and top 17 this is 2 + (24 - 15) / 2 - 2 = 4, or 5 on indexed
    // surfaces. gfx_text_draw_glyph subtracts it from y, so a glyph asked for at y = 100 has its
    // image at 96.
    const int64_t offset = (ascent - s) + (s - (top - 2)) / 2 - (indexed(f) ? 1 : 2);
    if (offset < std::numeric_limits<int32_t>::min() ||
        offset > std::numeric_limits<int32_t>::max()) {
      close_font(pair.plain);
      close_font(pair.outline);
      return Error::InvalidGeometry;
    }
    FontEntry& r = f.rows[f.row_count];
    r = FontEntry{};
    r.plain = pair.plain;
    r.outline = pair.outline;
    r.requested = size;
    r.scaled = scaled;
    r.baseline = int32_t(offset);
    row = f.row_count++;
  }
  // Runs for a row found as well as for a new one, because both weights share the row's fonts and
  // the last call decides their style.
  apply_style(f.rows[row], weight != 0 ? TTF_STYLE_BOLD : TTF_STYLE_NORMAL);
  f.current = row;
  f.current_valid = 1;
  f.current_size = size;
  return Error::None;
}

// row_index must be below row_count, which is not checked here. The fonts returned still belong to
// the row and must not be closed by the caller.
FontPair font_pick_for_glyph(FontState& f, uint64_t row_index, uint32_t cp) {
  FontEntry& row = f.rows[row_index];
  if (TTF_GlyphIsProvided32(row.plain, cp)) return {row.plain, row.outline};
  // A fallback opened now must take the style the row already has; apply_style reaches only fonts
  // that are open when it runs.
  const int style = TTF_GetFontStyle(row.plain);
  for (uint64_t k = 0; k < f.fallback_count && k < kFontFallbacks; ++k) {
    if (!row.fallback_plain[k]) {
      FontPair pair;
      // A fallback that cannot be opened is passed over and its place stays null, so a later
      // missing glyph tries it again.
      if (open_font(f, f.fallback[k], row.scaled, &pair) != Error::None) continue;
      TTF_SetFontOutline(pair.outline, 1);
      TTF_SetFontStyle(pair.plain, style);
      TTF_SetFontStyle(pair.outline, style);
      row.fallback_plain[k] = pair.plain;
      row.fallback_outline[k] = pair.outline;
    }
    if (TTF_GlyphIsProvided32(row.fallback_plain[k], cp))
      return {row.fallback_plain[k],
              row.fallback_outline[k] ? row.fallback_outline[k] : row.fallback_plain[k]};
  }
  // No font has the glyph, so the row's own fonts draw whatever they show for a missing one.
  return {row.plain, row.outline};
}

namespace {

struct Unlock {
  // Stays null unless a lock was really taken, so each return path unlocks just what it locked.
  SDL_Surface* s = nullptr;
  ~Unlock() {
    if (s) SDL_UnlockSurface(s);
  }
};

GlyphDrawResult draw_indexed(FontState& f, FontEntry& row, FontPair pair, SDL_Surface* dst,
                             int32_t x, int32_t top, uint32_t cp) {
  GlyphDrawResult r;
  const SDL_Palette* pal = dst->format ? dst->format->palette : nullptr;
  // The text index is used to read the palette below, so it must be smaller than the number of
  // colours.
  if (!pal || uint64_t(pal->ncolors) <= f.colours.text_index) {
    r.error = Error::InvalidPalette;
    return r;
  }
  const SDL_Color fg = pal->colors[f.colours.text_index];
  Glyph g;
  if (!render_glyph(f, row, pair.plain, cp, false, fg, &g)) {
    r.error = report_ttf(f, kTtfSolid);
    return r;
  }
  SDL_Surface* img = g.image;
  // The advance is the width of the image, and the rectangle is the full one, before clipping.
  r.advance = uint32_t(img->w);
  r.rect = {x, top, img->w, img->h};
  // Clips at the left and top by skipping into the image: x = -3 draws from column 0 and starts at
  // image column 3.
  const int64_t x0 = x > 0 ? x : 0, sx = x < 0 ? -int64_t(x) : 0;
  const int64_t y0 = top > 0 ? top : 0, sy = top < 0 ? -int64_t(top) : 0;
  const int64_t width = std::min<int64_t>(img->w - sx, dst->w - x0);
  int64_t rows = std::min<int64_t>(img->h - sy, dst->h - y0);
  // Rows are also limited to the scaled size plus the baseline offset, so the bottom of a taller
  // image is cut off.
  rows = std::min<int64_t>(rows, int64_t(row.scaled) + row.baseline);
  // A glyph wholly outside the surface is no error and still answers its advance.
  if (width <= 0 || rows <= 0) return r;
  // Declared after the glyph, so the unlock runs before the destructor that may free the image.
  Unlock lg, ld;
  bool locked = false;
  if (Error e = gfx_lock_surface(*f.gfx, img, 68, &locked); e != Error::None) {
    r.error = e;
    return r;
  }
  if (locked) lg.s = img;
  if (Error e = gfx_lock_surface(*f.gfx, dst, 69, &locked); e != Error::None) {
    r.error = e;
    return r;
  }
  if (locked) ld.s = dst;
  const int gbpp = img->format->BytesPerPixel, dbpp = dst->format->BytesPerPixel;
  auto ok_bpp = [](int b) { return b == 1 || b == 3 || b == 4; };
  if (!ok_bpp(gbpp) || !ok_bpp(dbpp) || img->pitch < width * gbpp ||
      dst->pitch < width * dbpp) {
    r.error = Error::InvalidSurface;
    return r;
  }
  const auto* src = static_cast<const uint8_t*>(img->pixels);
  auto* out = static_cast<uint8_t*>(dst->pixels);
  const uint8_t text = uint8_t(f.colours.text_index);
  const uint8_t shadow = uint8_t(f.colours.shadow_index);
  const int64_t pitch = dst->pitch;
  // Shadow pixels that would fall below the last row or right of the last
  // column are skipped: they must not wrap into the next row's start.
  auto put_shadow = [&](int64_t col, int64_t line) {
    if (col < dst->w && line < dst->h) out[line * pitch + col] = shadow;
  };
  for (int64_t ry = 0; ry < rows; ++ry) {
    const uint8_t* srow = src + (sy + ry) * img->pitch + sx * gbpp;
    const int64_t line = y0 + ry;
    for (int64_t cx = 0; cx < width; ++cx) {
      if (srow[cx * gbpp] == 0) continue;
      const int64_t col = x0 + cx;
      out[line * pitch + col] = text;
      // For a pixel at (10, 5), style 1 shades (11, 5), (12, 5) and (11, 6), and style 2 shades
      // (12, 7). These are visited later in the scan, so a glyph pixel lying there overwrites the
      // shadow with the text index.
      switch (f.shadow_style) {
        case 1:
          put_shadow(col + 1, line);
          put_shadow(col + 2, line);
          put_shadow(col + 1, line + 1);
          break;
        case 2:
          put_shadow(col + 2, line + 2);
          break;
        default:
          break;
      }
    }
  }
  return r;
}

// Whether a blit of `src` onto `dst` is SDL's plain alpha blend of ARGB8888
// onto 24-bit pixels, which blend_argb_onto_24 reproduces.
}  // namespace

bool font_plain_blend(SDL_Surface* src, SDL_Surface* dst) {
  if (!src->format || !dst->format || src->format->format != SDL_PIXELFORMAT_ARGB8888) return false;
  const uint32_t df = dst->format->format;
  if (df != SDL_PIXELFORMAT_RGB24 && df != SDL_PIXELFORMAT_BGR24) return false;
  // A surface that needs locking may not have its pixels in readable form, and a colour key would
  // skip pixels the plain blend writes.
  if (SDL_MUSTLOCK(src) || SDL_MUSTLOCK(dst) || SDL_HasColorKey(src)) return false;
  SDL_BlendMode mode;
  uint8_t am = 0, r = 0, g = 0, b = 0;
  if (SDL_GetSurfaceBlendMode(src, &mode) < 0 || mode != SDL_BLENDMODE_BLEND) return false;
  if (SDL_GetSurfaceAlphaMod(src, &am) < 0 || am != 255) return false;
  // The AND of the three is 255 only when each one is 255, which means no colour modulation.
  if (SDL_GetSurfaceColorMod(src, &r, &g, &b) < 0 || (r & g & b) != 255) return false;
  return true;
}

// The blit of an ARGB8888 image at (x, y) onto a 24-bit surface, clipped to
// its clip rectangle as SDL_UpperBlit clips, each channel blended as SDL's
// blitter does: d + (s - d) * a / 255 with C's truncating division. Cached
// glyphs take this path (SDL's generic blitter is the cost of a line);
// the uncached path keeps SDL's own blit, and the tests hold the two to
// the same bytes.
void font_blend_argb_onto_24(const SDL_Surface* src, SDL_Surface* dst, int64_t x, int64_t y) {
  const SDL_Rect& clip = dst->clip_rect;
  int64_t w = src->w, h = src->h, sx = 0, sy = 0;
  // With the clip at 0, an image of width 10 at x = -2 starts at its column 2 and has 8 columns
  // left; the top edge works alike.
  if (clip.x > x) {
    sx = clip.x - x;
    w -= sx;
    x = clip.x;
  }
  if (x + w > int64_t(clip.x) + clip.w) w = int64_t(clip.x) + clip.w - x;
  if (clip.y > y) {
    sy = clip.y - y;
    h -= sy;
    y = clip.y;
  }
  if (y + h > int64_t(clip.y) + clip.h) h = int64_t(clip.y) + clip.h - y;
  if (w <= 0 || h <= 0) return;
  const bool rgb = dst->format->format == SDL_PIXELFORMAT_RGB24;
  // RGB24 has red in the first byte and BGR24 in the third; green is in the middle for both.
  const int r_at = rgb ? 0 : 2, b_at = rgb ? 2 : 0;
  for (int64_t row = 0; row < h; ++row) {
    const auto* in = reinterpret_cast<const uint8_t*>(src->pixels) + (sy + row) * src->pitch +
                     sx * 4;
    uint8_t* out = static_cast<uint8_t*>(dst->pixels) + (y + row) * dst->pitch + x * 3;
    for (int64_t c = 0; c < w; ++c, in += 4, out += 3) {
      uint32_t v;
      // Read as a native 32-bit value, which puts alpha in the top bits on either byte order.
      std::memcpy(&v, in, 4);
      const int a = int(v >> 24);
      // Alpha 0 and 255 are shortcuts: the formula below would give the old and the new channel
      // value unchanged.
      if (a == 0) continue;
      const int sr = int((v >> 16) & 0xFF), sg = int((v >> 8) & 0xFF), sb = int(v & 0xFF);
      if (a == 255) {
        out[r_at] = uint8_t(sr);
        out[1] = uint8_t(sg);
        out[b_at] = uint8_t(sb);
        continue;
      }
      const int dr = out[r_at], dg = out[1], db = out[b_at];
      // From 100 towards 200 at alpha 128 the step is 12800 / 255 = 50, giving 150. Going down
      // from 200 to 100 it is -50, as the division truncates towards zero.
      out[r_at] = uint8_t((sr - dr) * a / 255 + dr);
      out[1] = uint8_t((sg - dg) * a / 255 + dg);
      out[b_at] = uint8_t((sb - db) * a / 255 + db);
    }
  }
}

namespace {

// One glyph image onto the surface: the cached path blends itself where it
// can; everything else is SDL's blit.
int glyph_blit(const FontState& f, SDL_Surface* img, SDL_Surface* dst, SDL_Rect* at) {
  if (f.glyph_cache && font_plain_blend(img, dst)) {
    font_blend_argb_onto_24(img, dst, at->x, at->y);
    return 0;
  }
  return SDL_UpperBlit(img, nullptr, dst, at);
}

GlyphDrawResult draw_direct(FontState& f, FontEntry& row, FontPair pair, SDL_Surface* dst,
                            int32_t x, int32_t top, uint32_t cp) {
  GlyphDrawResult r;
  const bool blended = f.antialias != 0;
  Glyph outline, glyph;
  // The outline image is handed to the second call as in_use, because it is drawn only after both
  // renders are done.
  if (!render_glyph(f, row, pair.outline, cp, blended, sdl_colour(f.colours.outline), &outline) ||
      !render_glyph(f, row, pair.plain, cp, blended, sdl_colour(f.colours.text), &glyph,
                    outline.image)) {
    r.error = report_ttf(f, kTtfBlended);
    return r;
  }
  // One is subtracted from both coordinates below, which would overflow at the smallest int.
  if (x == std::numeric_limits<int32_t>::min() || top == std::numeric_limits<int32_t>::min()) {
    r.error = Error::InvalidGeometry;
    return r;
  }
  // The outline goes down first, one pixel up and left, so that the plain glyph then covers its
  // middle.
  SDL_Rect a{x - 1, top - 1, outline.image->w, outline.image->h};
  if (glyph_blit(f, outline.image, dst, &a) < 0) {
    r.error = report_sdl(f, 70);
    return r;
  }
  SDL_Rect b{x, top, glyph.image->w, glyph.image->h};
  if (glyph_blit(f, glyph.image, dst, &b) < 0) {
    r.error = report_sdl(f, 71);
    return r;
  }
  r.advance = uint32_t(glyph.image->w);
  r.rect = {x - 1, top - 1, outline.image->w, outline.image->h};
  return r;
}

// Draws the plain glyph without an outline and records its coverage in the plane. The plane keeps
// the larger of the old and new alpha, so overlapping glyphs never lower it.
GlyphDrawResult draw_plane(FontState& f, FontEntry& row, FontPair pair, SDL_Surface* dst,
                           uint8_t* plane, uint64_t plane_len, int32_t x, int32_t top,
                           uint32_t cp) {
  GlyphDrawResult r;
  Glyph g;
  if (!render_glyph(f, row, pair.plain, cp, true, sdl_colour(f.colours.text), &g)) {
    r.error = report_ttf(f, kTtfBlended);
    return r;
  }
  SDL_Surface* img = g.image;
  SDL_Rect b{x, top, img->w, img->h};
  // SDL overwrites b with the clipped rectangle, so the plane loop and the result use x and top
  // again.
  if (SDL_UpperBlit(img, nullptr, dst, &b) < 0) {
    r.error = report_sdl(f, 71);
    return r;
  }
  Unlock lg;
  if (SDL_MUSTLOCK(img)) {
    if (SDL_LockSurface(img) < 0) {
      r.error = report_sdl(f, 68);
      return r;
    }
    lg.s = img;
  }
  const int bpp = img->format->BytesPerPixel;
  const auto* src = static_cast<const uint8_t*>(img->pixels);
  for (int64_t ry = 0; ry < img->h; ++ry) {
    const int64_t py = int64_t(top) + ry;
    if (py < 0 || py >= dst->h) continue;
    for (int64_t cx = 0; cx < img->w; ++cx) {
      const int64_t px = int64_t(x) + cx;
      if (px < 0 || px >= dst->w) continue;
      const uint8_t* p = src + ry * img->pitch + cx * bpp;
      uint8_t a = 0;
      // Four-byte pixels carry their own alpha; in other formats a non-zero first byte counts as
      // fully covered.
      if (bpp == 4) {
        uint8_t rr, gg, bb;
        uint32_t v;
        std::memcpy(&v, p, 4);
        SDL_GetRGBA(v, img->format, &rr, &gg, &bb, &a);
      } else {
        a = p[0] != 0 ? 0xFF : 0;
      }
      // The plane has one byte per pixel and rows as wide as the surface, without pitch padding:
      // at width 640, pixel (10, 2) is byte 1290.
      const uint64_t idx = uint64_t(dst->w) * uint64_t(py) + uint64_t(px);
      // The plane of a slot whose surface was replaced by slot 0's may be
      // smaller than the surface drawn into.
      if (idx < plane_len && a > plane[idx]) plane[idx] = a;
    }
  }
  r.advance = uint32_t(img->w);
  r.rect = {x, top, img->w, img->h};
  return r;
}

}  // namespace

GlyphDrawResult gfx_text_draw_glyph(FontState& f, SDL_Surface* dst, uint8_t* shadow,
                                    uint64_t shadow_len, int32_t x, int32_t y, uint32_t cp) {
  GlyphDrawResult r;
  // With no current font, surface or graphics context nothing is drawn, and the answer is a zero
  // advance without an error.
  if (!f.current_valid || f.current >= f.row_count || !dst || !f.gfx) return r;
  FontEntry& row = f.rows[f.current];
  // Worked out in 64 bits because a low y minus a large baseline may leave the int range.
  const int64_t top = int64_t(y) - row.baseline;
  if (top < std::numeric_limits<int32_t>::min() || top > std::numeric_limits<int32_t>::max()) {
    r.error = Error::InvalidGeometry;
    return r;
  }
  const FontPair pair = font_pick_for_glyph(f, f.current, cp);
  // Indexed depth comes first, so a shadow plane is ignored there.
  if (indexed(f)) return draw_indexed(f, row, pair, dst, x, int32_t(top), cp);
  if (shadow) return draw_plane(f, row, pair, dst, shadow, shadow_len, x, int32_t(top), cp);
  return draw_direct(f, row, pair, dst, x, int32_t(top), cp);
}

GlyphAdvance text_draw_glyph(FontState& f, int32_t x, int32_t y, uint32_t slot, uint32_t cp) {
  GlyphAdvance out;
  if (!f.current_valid || !f.gfx) return out;
  GfxContext& c = *f.gfx;
  // A slot above 23 is refused before anything is drawn (no fallback onto
  // slot 0's pixels that nothing would record).
  if (slot >= kGfxSlotCount) {
    gfx_warn(c, PlatformDiagnostic::values(1, slot));
    out.error = Error::InvalidSurface;
    return out;
  }
  Error e = Error::None;
  SurfaceSlot* target = gfx_get_surface(c, slot, &e);
  if (!target) {
    out.error = e;
    return out;
  }
  // gfx_get_surface may answer another slot's surface, but the shadow plane is still taken from
  // the slot that was asked for.
  const SurfaceSlot& own = c.slots[slot];
  const GlyphDrawResult d =
      gfx_text_draw_glyph(f, target->surface, own.shadow, own.shadow_len, x, y, cp);
  if (d.error != Error::None) {
    out.error = d.error;
    return out;
  }
  gfx_mark_dirty(*target, d.rect);
  if (slot == 0 && target->surface->w > 0 && target->surface->h > 0)
    texthook_set_screen_size(uint32_t(target->surface->w), uint32_t(target->surface->h));
  // Values past the Unicode range have been drawn by now but are not recorded in the layout.
  if (cp < 0x110000) {
    // The layout gets a box of at least 1 by 1, placed at the caller's x and y rather than at the
    // image's top.
    const float w = d.advance ? float(d.advance) : 1.0f;
    const float h = std::max(1.0f, float(f.rows[f.current].scaled));
    texthook_layout_add_glyph(slot, cp, float(x), float(y), w, h);
  }
  out.advance = d.advance;
  return out;
}

Error font_draw_glyph_hook(void* ctx, int32_t x, int32_t y, uint32_t slot, uint32_t cp) {
  return text_draw_glyph(*static_cast<FontState*>(ctx), x, y, slot, cp).error;
}

// Unlike drawing, measuring without a current font is an error. It chooses fonts as drawing does,
// so it may open a fallback.
GlyphAdvance font_glyph_advance_hook(void* ctx, uint32_t cp) {
  FontState& f = *static_cast<FontState*>(ctx);
  GlyphAdvance out;
  if (!f.current_valid || f.current >= f.row_count) {
    out.error = Error::MissingFont;
    return out;
  }
  const FontPair pair = font_pick_for_glyph(f, f.current, cp);
  int minx = 0, maxx = 0, miny = 0, maxy = 0, adv = 0;
  if (TTF_GlyphMetrics32(pair.plain, cp, &minx, &maxx, &miny, &maxy, &adv) != 0) {
    out.error = Error::Ttf;
    return out;
  }
  // A negative advance is answered as 0, since the result is unsigned.
  out.advance = adv > 0 ? uint32_t(adv) : 0;
  return out;
}

// The width is written on failure too, and is then 0.
Error font_measure_hook(void* ctx, uint32_t cp, uint32_t* width) {
  const GlyphAdvance a = font_glyph_advance_hook(ctx, cp);
  *width = a.advance;
  return a.error;
}

// Opens the font on first use, from source 3 at size 12. A missing font only warns and answers
// present = false, so menus can carry on without text.
UiFontAnswer ui_font_init(FontState& f) {
  if (f.ui_font) return {Error::None, true};
  FontSource& s = f.primary[3];
  TTF_Font* font = nullptr;
  if (s.kind != FontSourceKind::None) font = open_one(f, s, s.first, 12);
  if (!font) {
    warn(f, 27, s.kind == FontSourceKind::None ? "no UI font" : TTF_GetError());
    return {Error::None, false};
  }
  f.ui_font = font;
  int minx = 0, maxx = 0, miny = 0, maxy = 0, adv = 0;
  if (TTF_GlyphMetrics32(font, 'A', &minx, &maxx, &miny, &maxy, &adv) != 0)
    return {Error::Ttf, true};
  f.ui_cell_height = maxy;
  return {Error::None, true};
}

UiWidth ui_measure_text(FontState& f, const char* text) {
  const UiFontAnswer a = ui_font_init(f);
  if (a.error != Error::None) return {0, a.error};
  if (!a.present || !text) return {};
  int extent = 0, count = 0;
  // Measuring stops at 10000 pixels, so a longer text answers the width of the part that fits.
  if (TTF_MeasureUTF8(f.ui_font, text, 10000, &extent, &count) != 0) {
    warn(f, 28, TTF_GetError());
    return {};
  }
  return {extent > 0 ? uint32_t(extent) : 0, Error::None};
}

Error ui_draw_text(FontState& f, SDL_Surface* dst, int32_t x, int32_t y, const char* text,
                   GfxColor colour) {
  const UiFontAnswer a = ui_font_init(f);
  if (a.error != Error::None) return a.error;
  // An empty string leaves here because SDL2_ttf refuses to render text of zero width, which would
  // come back as an error.
  if (!a.present || !text || !*text) return Error::None;
  SDL_Surface* img =
      TTF_RenderUTF8_Solid(f.ui_font, text, SDL_Color{colour.r, colour.g, colour.b, colour.a});
  if (!img) return Error::Ttf;
  // Centres capitals on y. With y = 20, ascent 11 and cell height 9, top is 20 - 11 + 9 - 4 = 14,
  // so the baseline lies at 25 and the letter A covers 16 to 25.
  const int64_t top =
      int64_t(y) - TTF_FontAscent(f.ui_font) + f.ui_cell_height - f.ui_cell_height / 2;
  Error e = Error::None;
  if (top < std::numeric_limits<int32_t>::min() || top > std::numeric_limits<int32_t>::max()) {
    e = Error::InvalidGeometry;
  } else {
    SDL_Rect r{x, int32_t(top), img->w, img->h};
    if (SDL_UpperBlit(img, nullptr, dst, &r) < 0) e = report_sdl(f, 72);
  }
  SDL_FreeSurface(img);
  return e;
}

}  // namespace kz3
