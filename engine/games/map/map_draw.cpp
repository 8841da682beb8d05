// games/map/map_draw.cpp: the view grid (map cells and sprite tiles of the
// visible part), tile drawing onto surface 0 with frame pacing, and the
// palettes and bitmaps of the map mode that draws 24-bit. Surfaces come
// through the surface services; files through the engine's named-file load,
// whose data is copied and released at once.
#include <cstring>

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

// A tile of an 8-bit sheet onto an 8-bit destination.
Error blit_indexed(const PixelView& dst, uint64_t x, uint64_t y, const PixelView& src, uint16_t t,
                   bool transparent, uint8_t mask) {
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
  for (uint64_t r = 0; r < 16; ++r) {
    const uint8_t* sp = src.pixels + from + r * pitch;
    uint8_t* dp = dst.pixels + to + r * dpitch;
    if (!transparent) {
      std::memcpy(dp, sp, 16);
      continue;
    }
    for (int i = 0; i < 16; ++i)
      if (sp[i] != mask) dp[i] = sp[i];
  }
  return Error::None;
}

struct Bitmap {
  const uint8_t* bytes;
  uint64_t size;
  const uint8_t (*palette)[4];
  uint32_t width, height;
};

// A tile of a bottom-up 8-bit bitmap through its palette onto a 24-bit
// destination; palette index 0 is transparent when asked.
Error blit_rgb(const PixelView& dst, uint64_t x, uint64_t y, const Bitmap& b, uint16_t t,
               bool transparent) {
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
  for (uint64_t row = 0; row < 16; ++row) {
    const uint8_t* sp = b.bytes + first - row * b.width;
    uint8_t* dp = dst.pixels + to + row * dpitch;
    for (int i = 0; i < 16; ++i, dp += 3) {
      const uint8_t v = sp[i];
      if (transparent && v == 0) continue;
      dp[0] = b.palette[v][0];
      dp[1] = b.palette[v][1];
      dp[2] = b.palette[v][2];
    }
  }
  return Error::None;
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
  const Bitmap a{s.bitmap_a, kMapBitmapASize, s.palette_a, kMapBitmapAWidth, kMapBitmapAHeight};
  const Bitmap b{s.bitmap_b, kMapBitmapBSize, s.palette_b, kMapBitmapBWidth, kMapBitmapBHeight};
  for (uint64_t i = 0; i < s.view_h; ++i) {
    if (i >= kMapGridHeight) return Error::ScreenTileBounds;
    for (uint64_t j = 0; j < s.view_w; ++j) {
      if (j >= kMapGridWidth) return Error::ScreenTileBounds;
      const ViewCell& c = s.view[i][j];
      const int16_t tiles[4] = {c.lower, c.sprite1, c.sprite1 == -1 ? int16_t{-1} : c.sprite2,
                                c.upper};
      for (int layer = 0; layer < 4; ++layer) {
        if (tiles[layer] == -1) continue;
        const uint16_t t = static_cast<uint16_t>(tiles[layer]);
        const bool from_b = layer == 1 || layer == 2 || (layer == 3 && c.upper_from_b);
        const bool transparent = layer != 0;
        const Error e = s.mode == 0
                            ? blit_indexed(screen, 16 * j, 16 * i, d.slot[from_b ? 2 : 1].view,
                                           t, transparent, mask)
                            : blit_rgb(screen, 16 * j, 16 * i, from_b ? b : a, t, transparent);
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
  if (!s.memory || !s.services) return Error::MissingMapState;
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
