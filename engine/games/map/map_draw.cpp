// games/map/map_draw.cpp: the view grid (map cells and sprite tiles of the
// visible part), tile drawing onto surface 0 with frame pacing, and the
// palettes and bitmaps of the map mode that draws 24-bit. Surfaces come
// through the surface services; files through the engine's named-file load,
// whose data is copied and released at once.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "games/map/map_private.h"

namespace kz3 {
namespace {

void set_tile(ViewCell& c, int16_t lower, int16_t upper) {
  c.lower = lower;
  c.upper = upper;
  c.sprite1 = -1;
  c.sprite2 = -1;
  c.upper_from_b = 0;
}

// Where tile t of an 8-bit sheet starts, and where it lands on an 8-bit
// destination at (x, y), after the checks of both.
struct TileAt {
  const uint8_t* from = nullptr;
  uint64_t to = 0;
};
Result<TileAt> indexed_tile(const PixelView& dst, uint64_t x, uint64_t y, const PixelView& src,
                            uint16_t t) {
  if (src.width < 16) return Error::InvalidSurfaceWidth;
  if (src.pitch < 0) return Error::InvalidSurfacePitch;
  const uint64_t columns = uint64_t(src.width) / 16, pitch = uint64_t(src.pitch);
  const uint64_t row = (t / columns) * 16, col = (t % columns) * 16;
  const uint64_t from = row * pitch + col;
  if (row + 16 > uint64_t(src.height) || from + 15 * pitch + 16 > src.size)
    return Error::SurfaceBounds;
  if (dst.pitch < 0 || x + 16 > uint64_t(dst.width) * dst.bpp || y + 16 > uint64_t(dst.height))
    return Error::SurfaceBounds;
  const uint64_t dpitch = uint64_t(dst.pitch), to = y * dpitch + x;
  if (to + 15 * dpitch + 16 > dst.size) return Error::SurfaceBounds;
  return TileAt{src.pixels + from, to};
}

// A tile of an 8-bit sheet onto an 8-bit destination.
Error blit_indexed(const PixelView& dst, uint64_t x, uint64_t y, const PixelView& src, uint16_t t,
                   bool transparent, uint8_t mask) {
  KZ3_TRY_READ(at, indexed_tile(dst, x, y, src, t));
  const uint64_t pitch = uint64_t(src.pitch), dpitch = uint64_t(dst.pitch);
  for (uint64_t r = 0; r < 16; ++r) {
    const uint8_t* sp = at.from + r * pitch;
    uint8_t* dp = dst.pixels + at.to + r * dpitch;
    if (!transparent) {
      std::memcpy(dp, sp, 16);
      continue;
    }
    // Stored whole, so that the row is one vector blend.
    for (int i = 0; i < 16; ++i) dp[i] = sp[i] != mask ? sp[i] : dp[i];
  }
  return Error::None;
}

struct Bitmap {
  const uint8_t* bytes;
  uint64_t size;
  uint32_t width, height;
  uint32_t colours;  // where its palette starts in the draw's table of colours
};

// The palette's three colour bytes as little-endian words.
void pack_palette(const uint8_t (*palette)[4], uint32_t* out) {
  for (int i = 0; i < 256; ++i)
    out[i] = uint32_t{palette[i][0]} | uint32_t{palette[i][1]} << 8 | uint32_t{palette[i][2]} << 16;
}

// Where tile t of a bottom-up 8-bit bitmap has its top row, and where it
// lands on a 24-bit destination at (x, y), after the checks of both.
Result<TileAt> bitmap_tile(const PixelView& dst, uint64_t x, uint64_t y, const Bitmap& b,
                           uint16_t t) {
  if (dst.pitch < 0 || x * 3 + 48 > uint64_t(dst.width) * dst.bpp || y + 16 > uint64_t(dst.height))
    return Error::SurfaceBounds;
  const uint64_t dpitch = uint64_t(dst.pitch), to = y * dpitch + x * 3;
  if (to + 15 * dpitch + 48 > dst.size) return Error::SurfaceBounds;
  const uint32_t columns = b.width / 16;
  const uint64_t r = t / columns, q = t % columns;
  // The tile's top row is stored 16 r + 1 rows above the bitmap's end.
  if (16 * r + 16 > b.height) return Error::BitmapBounds;
  const uint64_t first = (b.height - 16 * r - 1) * uint64_t{b.width} + 16 * q;
  if (first + 16 > b.size) return Error::BitmapBounds;
  return TileAt{b.bytes + first, to};
}

// A tile of a bottom-up 8-bit bitmap through its palette onto a 24-bit
// destination; palette index 0 is transparent when asked.
Error blit_rgb(const PixelView& dst, uint64_t x, uint64_t y, const Bitmap& b,
               const uint32_t* colours, uint16_t t, bool transparent) {
  KZ3_TRY_READ(at, bitmap_tile(dst, x, y, b, t));
  const uint32_t* c = colours + b.colours;
  // Each row is built in a buffer of whole words, each pixel's word written
  // over the last one's fourth byte, and copied out at once; a transparent
  // pixel keeps the destination's bytes (a select, not a branch).
  uint8_t old[52] = {}, out[52];
  for (uint64_t row = 0; row < 16; ++row) {
    const uint8_t* sp = at.from - row * b.width;
    uint8_t* dp = dst.pixels + at.to + row * uint64_t(dst.pitch);
    if (transparent) std::memcpy(old, dp, 48);
    for (int i = 0; i < 16; ++i) {
      const uint8_t v = sp[i];
      uint32_t kept;
      std::memcpy(&kept, old + 3 * i, 4);
      const uint32_t word = transparent && v == 0 ? kept : c[v];
      std::memcpy(out + 3 * i, &word, 4);
    }
    std::memcpy(dp, out, 48);
  }
  return Error::None;
}

// The four layers of a cell: lower, two sprites, upper; -1 draws nothing.
// The lower layer is opaque, the others transparent.
struct CellLayers {
  int16_t tile[4];
  bool from_b[4];
};

CellLayers layers_of(const ViewCell& c) {
  return {{c.lower, c.sprite1, c.sprite1 == -1 ? int16_t{-1} : c.sprite2, c.upper},
          {false, true, true, c.upper_from_b != 0}};
}

// A cell of 8-bit tiles composed row by row in registers and stored once:
// each transparent layer's byte replaces the one below it unless it is the
// mask colour, as drawing the layers in turn would leave it. A tile that
// fails its checks draws the layers in turn instead, up to that tile's
// error.
Error draw_cell_indexed(const PixelView& screen, uint64_t x, uint64_t y, const PixelView& a,
                        const PixelView& b, const CellLayers& l, uint8_t mask) {
  const uint8_t* rows[4] = {};
  uint64_t pitch[4] = {};
  uint64_t to = 0;
  bool any = false;
  for (int k = 0; k < 4; ++k) {
    if (l.tile[k] == -1) continue;
    const PixelView& sheet = l.from_b[k] ? b : a;
    Result<TileAt> at = indexed_tile(screen, x, y, sheet, static_cast<uint16_t>(l.tile[k]));
    if (!at.ok()) {
      for (int j = 0; j < 4; ++j) {
        if (l.tile[j] == -1) continue;
        KZ3_TRY(blit_indexed(screen, x, y, l.from_b[j] ? b : a, static_cast<uint16_t>(l.tile[j]),
                             j != 0, mask));
      }
      return Error::None;
    }
    rows[k] = at.value.from;
    pitch[k] = uint64_t(sheet.pitch);
    to = at.value.to;
    any = true;
  }
  if (!any) return Error::None;
  uint8_t* dp = screen.pixels + to;
  const uint64_t dpitch = uint64_t(screen.pitch);
#if defined(__SSE2__)
  // A row is one vector: each transparent layer's bytes replace those
  // below where they are not the mask colour.
  const __m128i key = _mm_set1_epi8(static_cast<char>(mask));
  for (uint64_t r = 0; r < 16; ++r, dp += dpitch) {
    __m128i v = _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(rows[0] ? rows[0] + r * pitch[0] : dp));
    for (int k = 1; k < 4; ++k) {
      if (!rows[k]) continue;
      const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + r * pitch[k]));
      const __m128i keep = _mm_cmpeq_epi8(s, key);
      v = _mm_or_si128(_mm_and_si128(keep, v), _mm_andnot_si128(keep, s));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dp), v);
  }
#else
  for (uint64_t r = 0; r < 16; ++r, dp += dpitch) {
    uint8_t v[16];
    std::memcpy(v, rows[0] ? rows[0] + r * pitch[0] : dp, 16);
    for (int k = 1; k < 4; ++k) {
      if (!rows[k]) continue;
      const uint8_t* sp = rows[k] + r * pitch[k];
      for (int i = 0; i < 16; ++i) v[i] = sp[i] != mask ? sp[i] : v[i];
    }
    std::memcpy(dp, v, 16);
  }
#endif
  return Error::None;
}

// A cell of bitmap tiles composed per pixel: the topmost layer whose index
// is not 0 (or the lower layer, opaque) picks the palette word, and each
// pixel is looked up and stored once. `colours` holds palette A's 256
// words, then B's, then a 257th entry unused. A tile that fails its checks
// draws the layers in turn instead, up to that tile's error.
Error draw_cell_rgb(const PixelView& screen, uint64_t x, uint64_t y, const Bitmap& a,
                    const Bitmap& b, const uint32_t* colours, const CellLayers& l) {
  const uint8_t* rows[4] = {};
  uint64_t step[4] = {};
  uint16_t base[4] = {};
  uint64_t to = 0;
  bool any = false;
  for (int k = 0; k < 4; ++k) {
    if (l.tile[k] == -1) continue;
    const Bitmap& bitmap = l.from_b[k] ? b : a;
    Result<TileAt> at = bitmap_tile(screen, x, y, bitmap, static_cast<uint16_t>(l.tile[k]));
    if (!at.ok()) {
      for (int j = 0; j < 4; ++j) {
        if (l.tile[j] == -1) continue;
        KZ3_TRY(blit_rgb(screen, x, y, l.from_b[j] ? b : a, colours,
                         static_cast<uint16_t>(l.tile[j]), j != 0));
      }
      return Error::None;
    }
    rows[k] = at.value.from;
    step[k] = bitmap.width;
    base[k] = static_cast<uint16_t>(bitmap.colours);
    to = at.value.to;
    any = true;
  }
  if (!any) return Error::None;
  // The pick of a pixel the lower layer leaves alone: the destination's
  // bytes stay.
  constexpr uint16_t kKeep = 512;
  uint8_t* dp = screen.pixels + to;
  const uint64_t dpitch = uint64_t(screen.pitch);
  uint8_t out[52];
  for (uint64_t r = 0; r < 16; ++r, dp += dpitch) {
    uint16_t pick[16];
#if defined(__SSE2__)
    // The picks of pixels 0-7 and 8-15 in 16-bit lanes: each layer's index
    // plus its palette's start replaces the pick below unless it is 0.
    const __m128i zero = _mm_setzero_si128();
    __m128i lo = _mm_set1_epi16(static_cast<int16_t>(kKeep)), hi = lo;
    if (rows[0]) {
      const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] - r * step[0]));
      const __m128i b = _mm_set1_epi16(static_cast<int16_t>(base[0]));
      lo = _mm_add_epi16(_mm_unpacklo_epi8(s, zero), b);
      hi = _mm_add_epi16(_mm_unpackhi_epi8(s, zero), b);
    }
    for (int k = 1; k < 4; ++k) {
      if (!rows[k]) continue;
      const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] - r * step[k]));
      const __m128i b = _mm_set1_epi16(static_cast<int16_t>(base[k]));
      const __m128i clear = _mm_cmpeq_epi8(s, zero);
      const __m128i clear_lo = _mm_unpacklo_epi8(clear, clear);
      const __m128i clear_hi = _mm_unpackhi_epi8(clear, clear);
      const __m128i v_lo = _mm_add_epi16(_mm_unpacklo_epi8(s, zero), b);
      const __m128i v_hi = _mm_add_epi16(_mm_unpackhi_epi8(s, zero), b);
      lo = _mm_or_si128(_mm_and_si128(clear_lo, lo), _mm_andnot_si128(clear_lo, v_lo));
      hi = _mm_or_si128(_mm_and_si128(clear_hi, hi), _mm_andnot_si128(clear_hi, v_hi));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pick), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pick + 8), hi);
#else
    if (rows[0]) {
      const uint8_t* sp = rows[0] - r * step[0];
      for (int i = 0; i < 16; ++i) pick[i] = static_cast<uint16_t>(sp[i] + base[0]);
    } else {
      for (int i = 0; i < 16; ++i) pick[i] = kKeep;
    }
    for (int k = 1; k < 4; ++k) {
      if (!rows[k]) continue;
      const uint8_t* sp = rows[k] - r * step[k];
      const uint16_t off = base[k];
      for (int i = 0; i < 16; ++i)
        pick[i] = sp[i] != 0 ? static_cast<uint16_t>(sp[i] + off) : pick[i];
    }
#endif
    // Each pixel's word is written over the last one's fourth byte, in
    // order; a kept pixel's word comes from a copy of the row.
    if (rows[0]) {
      for (int i = 0; i < 16; ++i) std::memcpy(out + 3 * i, colours + pick[i], 4);
    } else {
      uint8_t old[52] = {};
      std::memcpy(old, dp, 48);
      for (int i = 0; i < 16; ++i) {
        uint32_t word;
        if (pick[i] == kKeep)
          std::memcpy(&word, old + 3 * i, 4);
        else
          word = colours[pick[i]];
        std::memcpy(out + 3 * i, &word, 4);
      }
    }
    std::memcpy(dp, out, 48);
  }
  return Error::None;
}

// Whether n bytes at x and m bytes at y share no byte.
bool bytes_apart(const uint8_t* x, uint64_t n, const uint8_t* y, uint64_t m) {
  const uintptr_t p = reinterpret_cast<uintptr_t>(x), q = reinterpret_cast<uintptr_t>(y);
  return p + n <= q || q + m <= p;
}

// The surfaces of one draw, taken and locked once.
struct DrawSurfaces {
  GfxSurfaceInfo slot[3];  // 0, 2, 3
  uint32_t count = 0;
  bool locked[3] = {};
};

Error take_surfaces(MapState& s, DrawSurfaces& d) {
  const SurfaceServiceTableA& t = s.surfaces;
  if (!t.get_surface || !t.lock || !t.unlock || !t.mark_dirty) return Error::UnboundOperation;
  static constexpr uint32_t kSlots[3] = {0, 2, 3};
  d.count = s.mode == 0 ? 3 : 1;
  for (uint32_t i = 0; i < d.count; ++i) {
    d.slot[i] = t.get_surface(t.context, kSlots[i]);
    if (d.slot[i].error != Error::None) return d.slot[i].error;
    if (!d.slot[i].surface || !d.slot[i].view.pixels) return Error::InvalidSurface;
  }
  for (uint32_t i = 0; i < d.count; ++i) {
    bool shared = false;
    for (uint32_t k = 0; k < i; ++k) shared |= d.slot[k].surface == d.slot[i].surface;
    if (shared || !d.slot[i].must_lock) continue;
    if (Error e = t.lock(t.context, d.slot[i].surface, true); e != Error::None) return e;
    d.locked[i] = true;
  }
  return Error::None;
}

Error release_surfaces(MapState& s, DrawSurfaces& d) {
  Error first = Error::None;
  for (uint32_t i = 0; i < d.count; ++i) {
    if (!d.locked[i]) continue;
    d.locked[i] = false;
    const Error e = s.surfaces.unlock(s.surfaces.context, d.slot[i].surface);
    if (first == Error::None) first = e;
  }
  return first;
}

Error draw_cells(MapState& s, const DrawSurfaces& d) {
  const PixelView& screen = d.slot[0].view;
  uint8_t mask = 0;
  if (s.mode == 0) {
    Result<uint16_t> m = vm_sysvar_read(*s.memory, SysVar::MaskColor);
    if (!m.ok()) return m.error;
    mask = static_cast<uint8_t>(m.value);
  }
  // Palette A's words, then B's; past them one unused word, so that a
  // four-byte read of the last never leaves the table.
  uint32_t colours[513] = {};
  if (s.mode != 0) {
    pack_palette(s.palette_a, colours);
    pack_palette(s.palette_b, colours + 256);
  }
  const Bitmap a{s.bitmap_a, kMapBitmapASize, kMapBitmapAWidth, kMapBitmapAHeight, 0};
  const Bitmap b{s.bitmap_b, kMapBitmapBSize, kMapBitmapBWidth, kMapBitmapBHeight, 256};
  // Sheets that share bytes with the screen are drawn layer by layer, each
  // reading what the one before wrote.
  bool composed = true;
  if (s.mode == 0)
    for (uint32_t k = 1; k < d.count; ++k)
      composed &= bytes_apart(screen.pixels, screen.size, d.slot[k].view.pixels,
                              d.slot[k].view.size);
  for (uint64_t i = 0; i < s.view_h; ++i) {
    if (i >= kMapGridHeight) return Error::ScreenTileBounds;
    for (uint64_t j = 0; j < s.view_w; ++j) {
      if (j >= kMapGridWidth) return Error::ScreenTileBounds;
      const CellLayers l = layers_of(s.view[i][j]);
      if (composed) {
        const Error e = s.mode == 0 ? draw_cell_indexed(screen, 16 * j, 16 * i, d.slot[1].view,
                                                        d.slot[2].view, l, mask)
                                    : draw_cell_rgb(screen, 16 * j, 16 * i, a, b, colours, l);
        if (e != Error::None) return e;
        continue;
      }
      for (int layer = 0; layer < 4; ++layer) {
        if (l.tile[layer] == -1) continue;
        const uint16_t t = static_cast<uint16_t>(l.tile[layer]);
        const Error e = blit_indexed(screen, 16 * j, 16 * i, d.slot[l.from_b[layer] ? 2 : 1].view,
                                     t, layer != 0, mask);
        if (e != Error::None) return e;
      }
    }
  }
  return Error::None;
}

Error pace(MapState& s) {
  if (s.facts.draw_unpaced) return Error::None;
  Result<bool> fast = map_held(s, 6);
  if (!fast.ok()) return fast.error;
  const uint32_t interval = fast.value ? 27 : 54;
  if (!s.services->ticks || !s.services->command) return Error::UnboundOperation;
  Result<uint32_t> now = s.services->ticks(s.services->context);
  if (!now.ok()) return now.error;
  const uint32_t elapsed = now.value - s.last_draw;
  if (elapsed >= interval) {
    s.last_draw = now.value;
    return Error::None;
  }
  const uint32_t delay = interval - elapsed;
  EngineCommand c;
  c.number = EngineCommandKind::Sleep;
  engine_command_set_field(c, 0, delay);
  if (Error e = s.services->command(s.services->context, c); e != Error::None) return e;
  s.last_draw = now.value + delay;
  return Error::None;
}

// A named file's bytes: up to `limit` of them copied into `out`, the data
// released at once.
struct FileCopy {
  uint8_t found = 0;
  uint64_t size = 0;
};
Error load_file(MapState& s, std::string_view name, uint8_t* out, uint64_t at, uint64_t limit,
                FileCopy* copy) {
  *copy = FileCopy{};
  if (!s.files.load || !s.files.release) return Error::UnboundOperation;
  LoadedFile f;
  if (Error e = s.files.load(s.files.ctx, name, &f); e != Error::None) return e;
  if (!f.found) return Error::None;
  copy->found = 1;
  copy->size = f.size;
  const uint64_t n = f.size < limit ? f.size : limit;
  if (n) std::memcpy(out + at, f.bytes, n);
  return s.files.release(s.files.ctx, f);
}

std::string_view cut_at_nul(std::string_view name) {
  const size_t z = name.find('\0');
  return z == std::string_view::npos ? name : name.substr(0, z);
}

}  // namespace

Error map_load_tiles(MapState& s) {
  for (uint64_t i = 0; i < s.view_h; ++i) {
    const uint64_t first = (uint64_t{s.view_y} + i) * s.map_w + s.view_x;
    if (i >= kMapGridHeight)
      return first >= kMapMaxCells ? Error::MapTileBounds : Error::ScreenTileBounds;
    for (uint64_t j = 0; j < s.view_w; ++j) {
      if (j >= kMapGridWidth) return Error::ScreenTileBounds;
      if (first + j >= kMapMaxCells) return Error::MapTileBounds;
      const MapCell& m = s.cells[first + j];
      set_tile(s.view[i][j], m.lower, m.upper);
    }
  }
  return Error::None;
}

Error map_place_sprites(MapState& s) {
  Result<MapData> ccd = map_data(s, MapPointer::Ccd);
  if (!ccd.ok()) return ccd.error;
  if (ccd.value.size < 8) return Error::EndOfBuffer;
  Result<uint16_t> table = map_read16(ccd.value, 6);
  if (!table.ok()) return table.error;
  const uint64_t per_dir = s.mode == 0 ? 32 : 216, per_frame = s.mode == 0 ? 8 : 18;
  for (uint32_t n = 0; n < s.sprite_count; ++n) {
    const MapSprite& sp = s.sprites[n];
    if (!(sp.flags & kMapSpriteVisible) || sp.height == 0) continue;
    const uint64_t list = table.value + (uint64_t{sp.graphic} * 4 + map_dir_bits(s, sp)) * per_dir +
                          uint64_t(sp.direction & map_frame_mask(s)) * per_frame;
    for (int64_t j = 0; j < sp.height; ++j) {
      const int64_t vy = int64_t{sp.y} - s.view_y + j;
      if (vy >= int64_t{s.view_h}) break;
      for (int64_t k = 0; k < sp.width; ++k) {
        const int64_t vx = int64_t{sp.x} - s.view_x + k;
        if (vx >= int64_t{s.view_w}) break;
        if (vx < 0 || vy < 0) continue;
        if (vx >= kMapGridWidth || vy >= kMapGridHeight) return Error::ScreenTileBounds;
        Result<uint16_t> tile = map_read16(ccd.value, list + uint64_t(j * sp.width + k) * 2);
        if (!tile.ok()) return tile.error;
        const int16_t t = static_cast<int16_t>(tile.value);
        ViewCell& c = s.view[vy][vx];
        if (sp.flags & kMapSpriteAbove) {
          c.upper = t;
          c.upper_from_b = 1;
        } else if (c.sprite1 == -1) {
          c.sprite1 = t;
        } else if (c.sprite2 == -1) {
          if (s.sprites[0].y < sp.y) {
            c.sprite2 = t;
          } else {
            c.sprite2 = c.sprite1;
            c.sprite1 = t;
          }
        }
      }
    }
  }
  return Error::None;
}

Error map_draw_tiles(MapState& s) {
  if (!map_memory_ready(s) || !s.services) return Error::MissingMapState;
  DrawSurfaces d;
  Error e = take_surfaces(s, d);
  if (e == Error::None) e = draw_cells(s, d);
  const Error unlocked = release_surfaces(s, d);
  if (e == Error::None) e = unlocked;
  if (e != Error::None) return e;
  if (Error m = s.surfaces.mark_dirty(s.surfaces.context, 0); m != Error::None) return m;
  return pace(s);
}

Error map_load_palette(MapState& s, std::string_view name, uint32_t target) {
  name = cut_at_nul(name);
  uint8_t bytes[512];
  FileCopy f;
  if (Error e = load_file(s, name, bytes, 0, sizeof bytes, &f); e != Error::None) return e;
  if (!f.found) return map_warn_text(s, MapDiag::PaletteMissing, name);
  if (f.size < 512) {
    if (Error e = map_warn(s, MapDiag::PaletteIncomplete, {uint32_t(f.size)}); e != Error::None)
      return e;
    if (f.size == 0) return Error::None;
  } else if (f.size > 512) {
    if (f.size > 0xFFFFFFFFu) return Error::DiagnosticArgumentOutOfRange;
    if (Error e = map_warn(s, MapDiag::PaletteLarge, {uint32_t(f.size)}); e != Error::None)
      return e;
  }
  uint8_t(*palette)[4] = target == 1 ? s.palette_b : s.palette_a;
  const uint64_t count = f.size / 2 < 256 ? f.size / 2 : 256;
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t v = bytes[2 * i] | bytes[2 * i + 1] << 8;
    palette[i][0] = static_cast<uint8_t>(((v >> 10) & 31) << 3);
    palette[i][1] = static_cast<uint8_t>(((v >> 5) & 31) << 3);
    palette[i][2] = static_cast<uint8_t>((v & 31) << 3);
    palette[i][3] = 0xFF;
  }
  if (f.size < 512 && (f.size & 1)) return Error::EndOfBuffer;
  return Error::None;
}

Error map_load_bitmap(MapState& s, std::string_view name, uint32_t x, uint32_t row,
                      uint32_t target) {
  name = cut_at_nul(name);
  uint8_t* bitmap = target == 0 ? s.bitmap_a : s.bitmap_b;
  const uint64_t capacity = target == 0 ? kMapBitmapASize : kMapBitmapBSize;
  uint64_t start = 0;
  switch (target) {
    case 0: start = uint64_t{row} * kMapBitmapAWidth + x; break;
    case 1: start = uint64_t{row} * kMapBitmapBWidth + x + 61440; break;
    case 3: start = 0; break;
    default: start = uint64_t{x} + 30720; break;
  }
  // The file is looked at before it is copied: its size decides the
  // warning, and what fits is copied in the same pass.
  if (!s.files.load || !s.files.release) return Error::UnboundOperation;
  LoadedFile f;
  if (Error e = s.files.load(s.files.ctx, name, &f); e != Error::None) return e;
  if (!f.found) return map_warn_text(s, MapDiag::BitmapMissing, name);
  Error e = Error::None;
  uint64_t n = f.size;
  if (f.size > 0xFFFFFFFFu) {
    e = Error::AssetTooLarge;
  } else if (start + f.size > capacity) {
    e = map_warn(s, MapDiag::BitmapOverflow, {});
    if (e == Error::None && start > capacity) e = Error::BitmapBounds;
    n = start > capacity ? 0 : capacity - start;
  }
  if (e == Error::None && n) std::memcpy(bitmap + start, f.bytes, n);
  const Error released = s.files.release(s.files.ctx, f);
  return e != Error::None ? e : released;
}

}  // namespace kz3
