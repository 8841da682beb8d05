// gfx/gfx.cpp: the graphics context: set-up and teardown of the window, renderer,
// surface slots, display surfaces and texture, the invalid-surface rule, the
// screen slot, and the reporting of SDL failures by site number. Windows,
// renderers and textures are reached only through the platform facade.
#include "gfx/gfx.h"

#include <SDL_error.h>
#include <SDL_pixels.h>
#include <SDL_surface.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace kz3 {
namespace {

// SDL's values, named here without SDL's video header.
constexpr int32_t kWindowPosCentered = 0x2FFF0000;
constexpr uint32_t kWindowResizable = 0x20;
constexpr int32_t kTextureAccessStatic = 0;

constexpr uint32_t kTimerVideo = 0x21;
constexpr uint32_t kTitleBuffer = 2049;
constexpr uint32_t kTitleLimit = 2047;

// SDL's row length for `w` pixels of `depth` bits: whole four-byte words.
uint64_t row_pitch(uint32_t w, int depth) {
  return (uint64_t{w} * static_cast<uint64_t>(depth / 8) + 3) & ~uint64_t{3};
}

// The display surfaces start black: their pixels come zeroed from
// calloc, which skips the clearing where the C library hands out fresh pages
// (zero already, and untouched until drawn on), instead of a clear by SDL and
// a black fill after it. The pixels come from SDL's own allocator and the
// surface is marked as owning them, so SDL_FreeSurface releases them
// wherever the surface is freed.
SDL_Surface* zeroed_surface(uint32_t w, uint32_t h, int depth, uint32_t format) {
  if (w == 0 || h == 0) return SDL_CreateRGBSurfaceWithFormat(0, int(w), int(h), depth, format);
  const uint64_t pitch = row_pitch(w, depth);
  if (w > INT_MAX || h > INT_MAX || pitch > INT_MAX || pitch * h > SIZE_MAX) {
    SDL_SetError("Surface size is too large");
    return nullptr;
  }
  void* pixels = SDL_calloc(static_cast<size_t>(h), static_cast<size_t>(pitch));
  if (!pixels) {
    SDL_OutOfMemory();
    return nullptr;
  }
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(pixels, static_cast<int>(w),
                                                      static_cast<int>(h), depth,
                                                      static_cast<int>(pitch), format);
  if (!s) {
    SDL_free(pixels);
    return nullptr;
  }
  s->flags &= ~static_cast<Uint32>(SDL_PREALLOC);
  return s;
}

// A slot's share of the pixel block; each share starts on a cache line.
uint64_t slot_share(uint32_t w, uint32_t h, int depth) {
  return (row_pitch(w, depth) * h + 63) & ~uint64_t{63};
}

Error create_slot_surface(GfxContext& c, uint32_t i, uint32_t w, uint32_t h, uint8_t* pixels) {
  const bool indexed = c.config.depth == 8;
  const int depth = indexed ? 8 : 24;
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(
      pixels, static_cast<int>(w), static_cast<int>(h), depth,
      static_cast<int>(row_pitch(w, depth)),
      indexed ? SDL_PIXELFORMAT_INDEX8 : SDL_PIXELFORMAT_RGB24);
  if (!s) return gfx_report_sdl(c, 0);
  // Black is pixel value 0 in both formats (an indexed surface's fresh
  // palette maps black to entry 0), which the zeroed block holds.
  if (SDL_MapRGB(s->format, 0, 0, 0) != 0 &&
      SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0, 0)) < 0) {
    const Error e = gfx_report_sdl(c, 1);
    SDL_FreeSurface(s);
    return e;
  }
  SurfaceSlot& slot = c.slots[i];
  if (c.config.flag == 1) {
    const uint64_t len = uint64_t{w} * h;
    auto* plane = static_cast<uint8_t*>(allocator_alloc(c.allocator, len, 1));
    if (!plane) {
      SDL_FreeSurface(s);
      return Error::OutOfMemory;
    }
    std::memset(plane, 0xFF, len);
    slot.shadow = plane;
    slot.shadow_len = len;
  }
  slot.surface = s;
  const GfxRect whole{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
  slot.view = whole;
  slot.zoom = whole;
  return Error::None;
}

// The bytes of the first `count` slots together. Sizes SDL cannot take are
// refused as SDL refuses them.
Error slot_total(GfxContext& c, uint32_t count, int depth, uint64_t* total) {
  *total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const SurfaceSize sz = c.config.surfaces[i];
    const uint64_t pitch = row_pitch(sz.width, depth);
    if (sz.width > INT_MAX || sz.height > INT_MAX || pitch > INT_MAX ||
        pitch * sz.height > SIZE_MAX / 2 - *total) {
      SDL_SetError("Surface size is too large");
      return gfx_report_sdl(c, 0);
    }
    *total += slot_share(sz.width, sz.height, depth);
  }
  return Error::None;
}

Error alloc_pixel_block(GfxContext& c, uint64_t bytes, GfxContext::PixelBlock& out) {
  out.data = static_cast<uint8_t*>(allocator_alloc_zeroed(c.allocator, static_cast<size_t>(bytes)));
  if (!out.data) {
    SDL_OutOfMemory();
    return gfx_report_sdl(c, 0);
  }
  out.size = static_cast<size_t>(bytes);
  return Error::None;
}

// The slots' pixels come from zeroed blocks that the context owns. Where a
// large block is mapped so that it is only cleared where first touched, the
// slots after slot 0 share one: a game draws on few of them early (some
// never). Slot 0, the screen, is drawn on at once and has its own. Where a
// block is cleared whole, each slot has its own block, of the size the
// heap reuses from session to session.
Error alloc_slot_pixels(GfxContext& c, uint32_t count, int depth) {
  uint64_t all = 0;
  if (Error e = slot_total(c, count, depth, &all); e != Error::None) return e;
  if (count == 0) return Error::None;
  const uint64_t first = slot_share(c.config.surfaces[0].width, c.config.surfaces[0].height, depth);
  const bool shared = count > 1 && allocator_zeroed_lazily(c.allocator, all - first);
  const uint32_t blocks = shared ? 2 : count;
  for (uint32_t i = 0; i < blocks; ++i) {
    const SurfaceSize sz = c.config.surfaces[i];
    const uint64_t bytes = shared && i == 1 ? all - first : slot_share(sz.width, sz.height, depth);
    if (Error e = alloc_pixel_block(c, bytes, c.slot_pixels[i]); e != Error::None) return e;
  }
  size_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const SurfaceSize sz = c.config.surfaces[i];
    const bool in_shared = shared && i > 0;
    uint8_t* const pixels = in_shared ? c.slot_pixels[1].data + offset : c.slot_pixels[i].data;
    if (in_shared) offset += static_cast<size_t>(slot_share(sz.width, sz.height, depth));
    if (Error e = create_slot_surface(c, i, sz.width, sz.height, pixels); e != Error::None)
      return e;
  }
  return Error::None;
}

Error create_screen_surface(GfxContext& c, uint8_t create_site, uint8_t fill_site,
                            SDL_Surface** out) {
  SDL_Surface* s = zeroed_surface(c.screen_width, c.screen_height, 24, SDL_PIXELFORMAT_RGB24);
  if (!s) return gfx_report_sdl(c, create_site);
  *out = s;
  if (SDL_MapRGB(s->format, 0, 0, 0) != 0 &&
      SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0, 0)) < 0)
    return gfx_report_sdl(c, fill_site);
  return Error::None;
}

void release_surfaces(GfxContext& c) {
  for (SurfaceSlot& s : c.slots) {
    SDL_FreeSurface(s.surface);
    if (s.shadow) allocator_free(c.allocator, s.shadow, s.shadow_len, 1);
    s = SurfaceSlot{};
  }
  for (GfxContext::PixelBlock& b : c.slot_pixels) {
    allocator_free_zeroed(c.allocator, b.data, b.size);
    b = {};
  }
  for (GfxOverlay& o : c.overlays) {
    if (o.surface) SDL_FreeSurface(o.surface);
    o = GfxOverlay{};
  }
  if (c.texture) platform_destroy_texture(c.texture);
  c.texture = nullptr;
  SDL_FreeSurface(c.display);
  SDL_FreeSurface(c.scaled);
  c.display = c.scaled = nullptr;
}

bool services_complete(const EngineServices& s) {
  return s.platform && s.report_diagnostic && s.report_text_diagnostic && s.log_line &&
         s.log_line_flush && s.pump_host && s.get_ticks && s.get_ticks_2 &&
         s.wait_frame && s.sleep;
}

}  // namespace

EngineServices gfx_engine_services(PlatformContext& c) {
  EngineServices s;
  s.platform = &c;
  s.report_diagnostic = platform_svc_report_diagnostic;
  s.report_text_diagnostic = platform_svc_report_text_diagnostic;
  s.log_line = platform_svc_log_line;
  s.log_line_flush = platform_svc_log_line_flush;
  s.pump_host = platform_svc_pump_host;
  s.get_ticks = platform_svc_get_ticks;
  s.get_ticks_2 = platform_svc_get_ticks;
  s.wait_frame = platform_svc_wait_frame;
  s.sleep = platform_svc_sleep;
  return s;
}

Error gfx_report_sdl(GfxContext& c, uint8_t site) {
  const char* text = SDL_GetError();
  GfxTextDiagnostic d;
  d.value.put_text(0, text, text ? std::strlen(text) : 0);
  d.site = site;
  d.category = 0;
  const Error e = c.services.report_text_diagnostic(*c.services.platform, d);
  return e == Error::None ? Error::FatalExitReturned : e;
}

Error gfx_check_sdl(GfxContext& c, uint8_t site, int32_t result) {
  return result >= 0 ? Error::None : gfx_report_sdl(c, site);
}

Error gfx_report_bpp(GfxContext& c, uint8_t kind, std::string_view name) {
  // The catalogue reads the name up to its NUL.
  char buf[64] = {};
  std::memcpy(buf, name.data(), name.size() < sizeof buf - 1 ? name.size() : sizeof buf - 1);
  GfxTextDiagnostic d;
  d.value.put_text(0, buf, std::strlen(buf));
  d.site = kind;
  d.category = 3;
  const Error e = c.services.report_text_diagnostic(*c.services.platform, d);
  return e == Error::None ? Error::FatalExitReturned : e;
}

Error gfx_report_surface_number(GfxContext& c, uint32_t slot) {
  GfxTextDiagnostic d;
  d.value.put_u32(0, slot);
  d.site = 1;
  d.category = 3;
  const Error e = c.services.report_text_diagnostic(*c.services.platform, d);
  return e == Error::None ? Error::FatalExitReturned : e;
}

void gfx_warn(GfxContext& c, const PlatformDiagnostic& d) {
  if (c.services.report_diagnostic) c.services.report_diagnostic(*c.services.platform, d);
}

Error gfx_init(GfxContext& c, Allocator a, const EngineServices& services,
               const GfxConfig& config, std::string_view title, bool has_title,
               double transition_speed, bool init_controllers) {
  if (!services_complete(services)) return Error::UnboundOperation;
  c = GfxContext{};
  c.services = services;
  c.allocator = a;
  c.transition_speed = transition_speed;
  c.config = config;

  if (platform_init_subsystems(kTimerVideo) < 0) return gfx_report_sdl(c, 9);
  uint32_t mask = kTimerVideo;
  if (platform_init_subsystems(kPlatformInitAudio) < 0) {
    const Error e = gfx_report_sdl(c, 10);
    platform_quit_subsystems(mask);
    return e;
  }
  mask |= kPlatformInitAudio;
  if (init_controllers) {
    if (platform_init_subsystems(kPlatformInitGameController) < 0) {
      const Error e = gfx_report_sdl(c, 11);
      platform_quit_subsystems(mask);
      return e;
    }
    mask |= kPlatformInitGameController;
  }

  uint32_t win_w = config.screen.width, win_h = config.screen.height;
  if (win_w == 0 || win_h == 0) {
    win_w = config.surfaces[0].width;
    win_h = config.surfaces[0].height;
  }

  char name[kTitleBuffer] = {};
  if (has_title) {
    size_t n = 0;
    for (std::string_view part : {title, std::string_view(" - KZ3")}) {
      const size_t room = kTitleLimit - n;
      const size_t take = part.size() < room ? part.size() : room;
      std::memcpy(name + n, part.data(), take);
      n += take;
    }
  } else {
    std::memcpy(name, "KZ3", 3);
  }

  SDL_Window* window = platform_create_window(name, kWindowPosCentered, kWindowPosCentered,
                                              static_cast<int32_t>(win_w),
                                              static_cast<int32_t>(win_h), kWindowResizable);
  if (!window) {
    const Error e = gfx_report_sdl(c, 12);
    platform_quit_subsystems(mask);
    return e;
  }
  SDL_Renderer* renderer = platform_create_renderer(window, -1, 0);
  if (!renderer) {
    const Error e = gfx_report_sdl(c, 13);
    platform_destroy_window(window);
    platform_quit_subsystems(mask);
    return e;
  }

  auto fail = [&](Error e) {
    release_surfaces(c);
    platform_destroy_renderer(renderer);
    platform_destroy_window(window);
    platform_quit_subsystems(mask);
    const Allocator keep = c.allocator;
    c = GfxContext{};
    c.allocator = keep;
    return e;
  };

  if (config.depth != 8 && config.depth != 16 && config.depth != 24)
    return fail(Error::InvalidBpp);
  c.renderer = renderer;  // the reports below may need neither, but teardown does
  if (platform_set_draw_color(renderer, 0, 0, 0, 255) < 0) return fail(gfx_report_sdl(c, 14));
  if (platform_set_logical_size(renderer, static_cast<int32_t>(win_w),
                                static_cast<int32_t>(win_h)) < 0)
    return fail(gfx_report_sdl(c, 15));
  c.screen_width = win_w;
  c.screen_height = win_h;

  const int slot_depth = config.depth == 8 ? 8 : 24;
  uint32_t slot_count = 0;
  while (slot_count < kGfxSlotCount && config.surfaces[slot_count].width != 0 &&
         config.surfaces[slot_count].height != 0)
    ++slot_count;
  if (Error e = alloc_slot_pixels(c, slot_count, slot_depth); e != Error::None) return fail(e);
  SurfaceSlot& screen = c.slots[0];
  if (!screen.surface) return fail(Error::InvalidSurface);
  screen.view = {0, 0, static_cast<int32_t>(win_w), static_cast<int32_t>(win_h)};
  screen.dirty = screen.view;
  screen.dirty_flag = 1;

  if (Error e = create_screen_surface(c, 5, 7, &c.display); e != Error::None) return fail(e);
  if (Error e = create_screen_surface(c, 6, 8, &c.scaled); e != Error::None) return fail(e);
  if (Error e = gfx_create_texture(c, &c.texture); e != Error::None) return fail(e);

  c.window_id = platform_get_window_id(window);
  c.window = window;
  c.subsystems = mask;
  c.initialised = 1;
  return Error::None;
}

void gfx_teardown(GfxContext& c) {
  release_surfaces(c);
  if (c.initialised) {
    if (c.renderer) platform_destroy_renderer(c.renderer);
    if (c.window) platform_destroy_window(c.window);
  }
  if (c.subsystems) platform_quit_subsystems(c.subsystems);
  c.initialised = 0;
  c.subsystems = 0;
  c.renderer = nullptr;
  c.window = nullptr;
}

Error gfx_create_texture(GfxContext& c, SDL_Texture** out) {
  const uint32_t format =
      c.display ? c.display->format->format : static_cast<uint32_t>(SDL_PIXELFORMAT_RGB24);
  const int32_t w = static_cast<int32_t>(c.screen_width);
  const int32_t h = static_cast<int32_t>(c.screen_height);
  // RGB24 pixels are drawn through an RGB888 texture, the renderer's own
  // format: platform_update_texture_rgb24 converts them with vector rows
  // where SDL would convert an RGB24 texture's pixels one at a time. The
  // colours drawn are the same.
  SDL_Texture* t = nullptr;
  if (format == SDL_PIXELFORMAT_RGB24)
    t = platform_create_texture(c.renderer, SDL_PIXELFORMAT_RGB888, kTextureAccessStatic, w, h);
  if (!t) t = platform_create_texture(c.renderer, format, kTextureAccessStatic, w, h);
  if (!t) return gfx_report_sdl(c, 2);
  *out = t;
  return Error::None;
}

SurfaceSlot* gfx_get_surface(GfxContext& c, uint32_t n, Error* error) {
  *error = Error::None;
  if (n < kGfxSlotCount && c.slots[n].surface) return &c.slots[n];
  gfx_warn(c, PlatformDiagnostic::values(1, n));
  if (c.slots[0].surface) return &c.slots[0];
  *error = Error::InvalidSurface;
  return nullptr;
}

void gfx_mark_dirty(SurfaceSlot& s, GfxRect r) {
  s.dirty_flag = 1;
  // SDL_UnionRect's arithmetic in 64 bits: an empty rectangle adds nothing,
  // and the far edges stay representable.
  auto empty = [](const GfxRect& q) { return q.w <= 0 || q.h <= 0; };
  if (empty(r)) return;
  if (empty(s.dirty)) {
    s.dirty = r;
  } else {
    const int64_t x0 = std::min<int64_t>(s.dirty.x, r.x), y0 = std::min<int64_t>(s.dirty.y, r.y);
    const int64_t x1 = std::max<int64_t>(int64_t(s.dirty.x) + s.dirty.w, int64_t(r.x) + r.w);
    const int64_t y1 = std::max<int64_t>(int64_t(s.dirty.y) + s.dirty.h, int64_t(r.y) + r.h);
    s.dirty = {int32_t(x0), int32_t(y0), int32_t(std::min<int64_t>(x1 - x0, INT32_MAX)),
               int32_t(std::min<int64_t>(y1 - y0, INT32_MAX))};
  }
  if (int64_t(s.dirty.x) + s.dirty.w > INT32_MAX) s.dirty.w = INT32_MAX - s.dirty.x;
  if (int64_t(s.dirty.y) + s.dirty.h > INT32_MAX) s.dirty.h = INT32_MAX - s.dirty.y;
}

void gfx_mark_full(SurfaceSlot& s) {
  s.dirty_flag = 1;
  s.dirty = s.view;
}

Error gfx_set_screen_surface(GfxContext& c, uint32_t slot) {
  if (slot >= kGfxSlotCount || !c.slots[slot].surface)
    return gfx_report_surface_number(c, slot);
  c.screen_slot = slot;
  if (c.config.depth == 8) {
    if (Error e = gfx_update_palette(c, 0, 256); e != Error::None) return e;
  }
  gfx_mark_full(c.slots[slot]);
  return Error::None;
}

}  // namespace kz3
