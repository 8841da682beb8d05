// games/pallowen/pallowen_exec.cpp: pallowen's two request executors (commands and
// drawing), the module's surfaces and host windows, the palette, crossfade
// and animation slots, the popup menu slot and the palette-load hook.
#include <SDL_surface.h>

#include <cstring>
#include <type_traits>

#include "gfx/effect.h"
#include "games/pallowen/pallowen_private.h"

namespace kz3 {
namespace {

// The text-style mirror, synchronised at the start and end of every slot.
void sync_style(PallowenExecutor& x) {
  // A changed request wins and is written to the text context; otherwise the context's own style
  // is read back. With applied 1 and requested 2 the context becomes 2, while with both at 1 and
  // the context at 3 both become 3.
  if (!x.text) return;
  if (x.style_requested != x.style_applied) x.text->shadow_style = x.style_requested;
  x.style_requested = x.style_applied = x.text->shadow_style;
  // The shadow index fills the low 32 bits and the text index the high 32: shadow 2 and text 5
  // give 0x500000002.
  x.colours = uint64_t{x.text->colours.shadow_index} | uint64_t{x.text->colours.text_index} << 32;
}

// The destructor runs the second synchronisation on every return path, including the early returns
// taken on errors.
struct StyleScope {
  PallowenExecutor& x;
  explicit StyleScope(PallowenExecutor& e) : x(e) { sync_style(x); }
  ~StyleScope() { sync_style(x); }
};

Error sdl_failed(PallowenExecutor& x, uint8_t site) { return diag_catalogue_sdl(x.diag, site); }
// SDL reports failure as a negative result. The site number is handed on to the diagnostics
// together with the SDL error.
Error sdl_check(PallowenExecutor& x, int result, uint8_t site) {
  return result < 0 ? sdl_failed(x, site) : Error::None;
}

// Null when screen_slot is out of range. The commands that mark the slot then skip the marking,
// while pallowen_palette_set fails.
SurfaceSlot* current_slot(GfxContext& g) {
  return g.screen_slot < kGfxSlotCount ? &g.slots[g.screen_slot] : nullptr;
}

Error need_gfx(PallowenExecutor& x) { return x.gfx ? Error::None : Error::UnboundOperation; }

// Only the low four bits of sub select the operation, so 0x12 acts as 2 and stops the slot; 9 to
// 15 are refused. The range operations use second as their other operand.
Error anim_op(PallowenExecutor& x, PallowenDriver& d, const PallowenCommand& c) {
  if (!x.anim) return Error::UnboundOperation;
  AnimContext& a = *x.anim;
  switch (c.sub & 15) {
    case 0: return anim_init_stream_from(a, c.slot, c.second, c.address);
    case 1: return anim_start(a, c.slot);
    case 2: return anim_stop(a, c.slot);
    case 3: return anim_halt(a, c.slot);
    case 4: return anim_unhalt(a, c.slot);
    case 5: return anim_halt_sync(a, c.slot);
    case 6: return anim_unhalt_range(a, c.slot, c.second);
    case 7: return anim_halt_range(a, c.slot, c.second);
    case 8: return pallowen_bind_animation(x, d);
    default: return Error::InvalidArgument;
  }
}

Error audio_missing() { return Error::UnboundOperation; }

// Makes room for one more item: the capacity grows by half plus 3.
template <class List>
bool room_for_one(Allocator a, List& l) {
  using T = std::remove_reference_t<decltype(*l.items)>;
  if (l.count < l.capacity) return true;
  // An empty list grows to 3, then 7, 13 and 22 items.
  const size_t cap = l.capacity + l.capacity / 2 + 3;
  // The new block is filled before the old one is released, so a failed allocation leaves the list
  // unchanged. Items are moved with memcpy, so a list may only hold trivially copyable types.
  auto* items = static_cast<T*>(allocator_alloc(a, cap * sizeof(T), alignof(T)));
  if (!items) return false;
  if (l.count) std::memcpy(static_cast<void*>(items), l.items, l.count * sizeof(T));
  // Must run before capacity is updated, since the allocator is given the size of the old block.
  if (l.items) allocator_free(a, l.items, l.capacity * sizeof(T), alignof(T));
  l.items = items;
  l.capacity = cap;
  return true;
}

}  // namespace

// --- Record ---------------------------------------------------------------------------

PallowenSlots pallowen_default_slots() {
  PallowenSlots s;
  s.exec_command = pallowen_exec_command;
  s.exec_draw = pallowen_exec_draw;
  s.create_surface = pallowen_create_surface;
  s.create_window = pallowen_create_window;
  s.surface_lookup = pallowen_surface_lookup;
  s.palette_set = pallowen_palette_set;
  s.pixel_crossfade = pallowen_pixel_crossfade;
  s.palette_fade = pallowen_palette_fade;
  s.anim_running = pallowen_anim_running;
  s.state_query = pallowen_state_query;
  s.main_window_focused = pallowen_main_window_focused;
  s.menu_hook = pallowen_menu_hook;
  return s;
}

// Resets the whole driver before wiring it up, so fields such as bind_animation must be set after
// this call. exec may be null. An executor's lists are later grown and freed with the allocator
// stored here, so it must not change while they hold a block.
void pallowen_driver_init(PallowenDriver& d, Allocator a, EngineServiceTable* services,
                          PallowenExecutor* exec) {
  d = PallowenDriver{};
  d.allocator = a;
  d.services = services;
  d.exec = exec;
  d.slots = pallowen_default_slots();
  d.clock_step = pallowen_clock_tick;
  d.update_events = pallowen_update_events;
  d.present_band = pallowen_present_band;
  d.draw_text = pallowen_draw_text;
  if (exec) exec->allocator = a;
}

// Releases the items before the arrays that list them, then empties both lists, so a second call
// finds nothing to free. Handles to owned surfaces no longer resolve afterwards.
void pallowen_executor_release(PallowenExecutor& x) {
  for (size_t i = 0; i < x.surfaces.count; ++i) SDL_FreeSurface(x.surfaces.items[i]);
  if (x.surfaces.items)
    allocator_free(x.allocator, x.surfaces.items, x.surfaces.capacity * sizeof(SDL_Surface*),
                   alignof(SDL_Surface*));
  x.surfaces = {};
  for (size_t i = 0; i < x.windows.count; ++i)
    if (x.platform.window_destroy) x.platform.window_destroy(x.platform.ctx, x.windows.items[i]);
  if (x.windows.items)
    allocator_free(x.allocator, x.windows.items, x.windows.capacity * sizeof(HostWindowEntry),
                   alignof(HostWindowEntry));
  x.windows = {};
}

// --- Surfaces -------------------------------------------------------------------------

Result<SDL_Surface*> pallowen_surface_resolve(PallowenExecutor& x, const SurfaceHandle& h) {
  return pallowen_resolve(x, h, false);
}

// Turns a handle into an SDL surface that stays owned by the graphics context or the executor.
// Drawing requests pass destination as true for the surface they change, which makes the slot test
// strict.
Result<SDL_Surface*> pallowen_resolve(PallowenExecutor& x, const SurfaceHandle& h,
                                      bool destination) {
  switch (h.kind) {
    case PallowenSurfaceKind::Slot: {
      if (!x.gfx) return Error::UnboundOperation;
      // A destination out of range is refused before anything is drawn.
      if (destination && h.value >= kGfxSlotCount) return Error::InvalidSurface;
      Error e = Error::None;
      // The clamp comes before the cast to 32 bits: a value such as 0x100000001 would otherwise
      // shrink to slot 1. An out-of-range source thus reaches gfx_get_surface as kGfxSlotCount,
      // and the error set there is returned.
      const uint32_t n = h.value >= kGfxSlotCount ? kGfxSlotCount : static_cast<uint32_t>(h.value);
      SurfaceSlot* s = gfx_get_surface(*x.gfx, n, &e);
      if (!s) return e == Error::None ? Error::InvalidSurface : e;
      return s->surface;
    }
    case PallowenSurfaceKind::Display:
      if (!x.gfx || !x.gfx->display) return Error::InvalidSurface;
      return x.gfx->display;
    case PallowenSurfaceKind::Owned: {
      // The handle's value is a pointer, but it is only compared with the list and never followed
      // until it is found there. A null value is refused even so.
      auto* s = reinterpret_cast<SDL_Surface*>(static_cast<uintptr_t>(h.value));
      for (size_t i = 0; i < x.surfaces.count; ++i)
        if (x.surfaces.items[i] == s && s) return s;
      return Error::InvalidSurfaceHandle;
    }
  }
  return Error::InvalidSurfaceHandle;
}

// Creates a surface owned by the executor: 8-bit indexed when bit 0 of flags is set, otherwise
// 24-bit RGB. Only the indexed kind has a palette that a SetPalette request can change. It lives
// until a Free request or pallowen_executor_release.
Result<SurfaceHandle> pallowen_create_surface(PallowenExecutor& x, PallowenDriver&, int32_t w,
                                              int32_t h, uint32_t flags, uint8_t site) {
  StyleScope scope(x);
  if (w < 1 || h < 1) return Error::InvalidDimensions;
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(
      0, w, h, (flags & 1) ? 8 : 24, (flags & 1) ? SDL_PIXELFORMAT_INDEX8 : SDL_PIXELFORMAT_RGB24);
  if (!s) return sdl_failed(x, site);
  PallowenSurfaceList& l = x.surfaces;
  if (!room_for_one(x.allocator, l)) {
    // The surface is not in the list yet, so nothing else would free it.
    SDL_FreeSurface(s);
    return Error::OutOfMemory;
  }
  l.items[l.count++] = s;
  return SurfaceHandle{reinterpret_cast<uintptr_t>(s), PallowenSurfaceKind::Owned};
}

// The view points into the surface's own pixels, so it must not be used after that surface is
// freed.
Result<PixelView> pallowen_surface_lookup(PallowenExecutor& x, PallowenDriver&,
                                          const SurfaceHandle& h) {
  StyleScope scope(x);
  Result<SDL_Surface*> s = pallowen_resolve(x, h, false);
  if (!s.ok()) return s.error;
  const PixelViewResult v = gfx_pixel_view_from_surface(s.value);
  if (v.error != Error::None) return Error::InvalidSurface;
  return v.view;
}

// --- Windows --------------------------------------------------------------------------

Error pallowen_create_window(PallowenExecutor& x, PallowenDriver&, const PallowenWindowRequest& r,
                             HostWindowEntry* out) {
  StyleScope scope(x);
  if (r.width < 1 || r.height < 1) return Error::InvalidDimensions;
  if (!x.platform.window_create) return Error::UnboundOperation;
  PallowenWindowList& l = x.windows;
  // Room is made before the host window exists, so running out of memory can't leave a window that
  // no list records.
  if (!room_for_one(x.allocator, l)) return Error::OutOfMemory;
  HostWindowEntry w;
  KZ3_TRY(x.platform.window_create(x.platform.ctx, r, &w));
  // Only bit 0 of the requested status is kept, overriding what window_create wrote there.
  w.status = r.status & 1;
  l.items[l.count++] = w;
  if (out) *out = w;
  return Error::None;
}

namespace {

// Pointer and id must both match, so an entry with the same pointer but another id is not
// accepted. The result points into the list and is invalid once the list grows.
HostWindowEntry* find_window(PallowenExecutor& x, void* window, uint32_t id) {
  for (size_t i = 0; i < x.windows.count; ++i)
    if (x.windows.items[i].window == window && x.windows.items[i].id == id)
      return &x.windows.items[i];
  return nullptr;
}

SDL_Rect sdl_rect(const PallowenRect& r) { return {r.x, r.y, r.w, r.h}; }

Error present_rect(PallowenExecutor& x, const PallowenDrawRequest& r) {
  if (!x.gfx) return Error::UnboundOperation;
  const PixelViewResult v = gfx_pixel_view_from_surface(x.gfx->display);
  if (v.error != Error::None) return Error::InvalidSurface;
  const PallowenRect& q = r.rect;
  // The sums are taken in 64 bits so that a large x and w can't wrap past the test. A rectangle
  // that ends exactly at the edge is allowed.
  if (q.x < 0 || q.y < 0 || q.w < 0 || q.h < 0 || int64_t{q.x} + q.w > v.view.width ||
      int64_t{q.y} + q.h > v.view.height)
    return Error::InvalidDisplayRectangle;
  if (!x.platform.main_update || !x.platform.main_present) return Error::UnboundOperation;
  // An empty rectangle copies no pixels, but the window is still presented.
  if (q.w != 0 && q.h != 0) {
    // Address of the rectangle's first pixel: with a pitch of 640 and one byte per pixel, x 10 and
    // y 2 give offset 1290. The pitch is passed along because the rows of the rectangle are not
    // contiguous.
    const uint8_t* at = v.view.pixels + int64_t{q.y} * v.view.pitch + int64_t{q.x} * v.view.bpp;
    KZ3_TRY(x.platform.main_update(x.platform.ctx, q, at, v.view.pitch, r.flag & 1));
  }
  return x.platform.main_present(x.platform.ctx, r.flag & 1);
}

// Carries out one drawing request. Types that work on a single surface name it in src, so those
// that change it resolve src as a destination.
Error draw(PallowenExecutor& x, PallowenDriver&, const PallowenDrawRequest& r) {
  using T = PallowenDrawType;
  switch (r.type) {
    case T::Glyph: {
      // The target is resolved first, so a bad handle is an error even when there is no font.
      KZ3_TRY_READ(s, pallowen_resolve(x, r.src, true));
      if (!x.text || !x.text->current_valid) return Error::None;  // no font: nothing
      return gfx_text_draw_glyph(*x.text, s, nullptr, 0, r.x, r.y, r.character).error;
    }
    case T::MaskedCopy: {
      KZ3_TRY(need_gfx(x));
      KZ3_TRY_READ(src, pallowen_resolve(x, r.src, false));
      KZ3_TRY_READ(dst, pallowen_resolve(x, r.dst, true));
      return gfx_copy_masked_surface(*x.gfx, src, {r.rect.x, r.rect.y, r.rect.w, r.rect.h}, dst,
                                     {r.x, r.y}, r.colour, 0, false);
    }
    case T::FillColour:
    case T::Clear: {
      KZ3_TRY_READ(s, pallowen_resolve(x, r.src, true));
      // Clear asks the surface's format for black, which on an indexed surface is the closest
      // palette entry and not necessarily index 0. FillColour takes a raw pixel value already in
      // the surface's format.
      const uint32_t colour = r.type == T::Clear ? SDL_MapRGB(s->format, 0, 0, 0) : r.colour;
      return sdl_check(x, SDL_FillRect(s, nullptr, colour), r.site);
    }
    case T::Blit: {
      KZ3_TRY_READ(src, pallowen_resolve(x, r.src, false));
      KZ3_TRY_READ(dst, pallowen_resolve(x, r.dst, true));
      // SDL writes the clipped area back into the destination rectangle, so the blit works on
      // copies and the request stays unchanged. The clipped area reaches the caller through
      // result, and only when a destination rectangle was given.
      SDL_Rect a = sdl_rect(r.rect), b = sdl_rect(r.dst_rect);
      SDL_Rect* ap = r.has_rect ? &a : nullptr;
      SDL_Rect* bp = r.has_dst_rect ? &b : nullptr;
      const int rc = r.scaled ? SDL_BlitScaled(src, ap, dst, bp) : SDL_BlitSurface(src, ap, dst, bp);
      KZ3_TRY(sdl_check(x, rc, r.site));
      if (r.result && bp) *r.result = {b.x, b.y, b.w, b.h};
      return Error::None;
    }
    case T::SetPalette: {
      KZ3_TRY_READ(s, pallowen_resolve(x, r.src, true));
      // Caps the count at the 256 colours of the local array and refuses surfaces without a
      // palette, such as the 24-bit ones. A null palette is accepted only with a count of 0.
      if (r.count >= 257 || !s->format->palette || (r.count && !r.palette)) return Error::InvalidPalette;
      SDL_Color colours[256];
      // The request's bytes are taken in SDL_Color order, four per entry, and replace the palette
      // from index 0 on.
      std::memcpy(colours, r.palette, size_t{r.count} * 4);
      return sdl_check(x, SDL_SetPaletteColors(s->format->palette, colours, 0, static_cast<int>(r.count)),
                       r.site);
    }
    case T::ColourKey: {
      KZ3_TRY_READ(s, pallowen_resolve(x, r.src, true));
      return sdl_check(x, SDL_SetColorKey(s, SDL_TRUE, r.colour), r.site);
    }
    case T::Free: {
      // Slot and display surfaces belong to the graphics context, so only owned ones may be
      // released here.
      if (r.src.kind != PallowenSurfaceKind::Owned) return Error::BorrowedSurfaceRelease;
      KZ3_TRY_READ(s, pallowen_resolve(x, r.src, false));
      PallowenSurfaceList& l = x.surfaces;
      for (size_t i = 0; i < l.count; ++i) {
        if (l.items[i] != s) continue;
        // The last item fills the gap, so the list does not keep its order: freeing a from a, b, c
        // leaves c, b. The entry goes before the surface is freed, so the list never holds a dead
        // pointer.
        l.items[i] = l.items[--l.count];
        break;
      }
      SDL_FreeSurface(s);
      return Error::None;
    }
    case T::ShowWindow:
    case T::HideWindow: {
      HostWindowEntry* w = find_window(x, r.window, r.window_id);
      if (!w) return Error::InvalidWindowHandle;
      if (!x.platform.window_show) return Error::UnboundOperation;
      return x.platform.window_show(x.platform.ctx, *w, r.type == T::ShowWindow);
    }
    case T::UpdateWindow: {
      HostWindowEntry* w = find_window(x, r.window, r.window_id);
      if (!w) return Error::InvalidWindowHandle;
      KZ3_TRY_READ(s, pallowen_resolve(x, r.src, false));
      // The surface must have exactly the window's size and the display's pixel format; nothing is
      // scaled or converted on this path.
      if (!x.gfx || !x.gfx->display || static_cast<uint32_t>(s->w) != w->width ||
          static_cast<uint32_t>(s->h) != w->height ||
          s->format->format != x.gfx->display->format->format)
        return Error::InvalidSurface;
      if (!x.platform.window_update) return Error::UnboundOperation;
      return x.platform.window_update(x.platform.ctx, *w, s);
    }
    case T::PresentRect: return present_rect(x, r);
    case T::Outline:
      if (!x.platform.main_outline) return Error::UnboundOperation;
      return x.platform.main_outline(x.platform.ctx, r.rect);
    case T::Raise:
      if (!x.platform.main_raise) return Error::UnboundOperation;
      return x.platform.main_raise(x.platform.ctx);
  }
  return Error::InvalidArgument;
}

}  // namespace

Error pallowen_exec_draw(PallowenExecutor& x, PallowenDriver& d, const PallowenDrawRequest& r) {
  StyleScope scope(x);
  return draw(x, d, r);
}

// --- Commands -------------------------------------------------------------------------

Error pallowen_exec_command(PallowenExecutor& x, PallowenDriver& d, const PallowenCommand& c) {
  StyleScope scope(x);
  using T = PallowenCommandType;
  switch (c.type) {
    case T::Report:
      if (!x.diag.report || !c.report) return Error::UnboundOperation;
      return x.diag.report(x.diag.ctx, *c.report);
    case T::Fill:
      KZ3_TRY(need_gfx(x));
      if (c.slot >= kGfxSlotCount) return Error::InvalidSurface;
      return gfx_fill(*x.gfx, c.slot, c.rect, c.colour);
    case T::MarkRect:
      KZ3_TRY(need_gfx(x));
      if (c.slot >= kGfxSlotCount) return Error::InvalidSurface;
      gfx_mark_dirty(x.gfx->slots[c.slot], c.rect);
      return Error::None;
    case T::MarkCurrent:
      KZ3_TRY(need_gfx(x));
      if (SurfaceSlot* s = current_slot(*x.gfx)) gfx_mark_full(*s);
      return Error::None;
    case T::PaletteSet:
      KZ3_TRY(need_gfx(x));
      // Stores the colours, then falls through so that the same range is also shown.
      KZ3_TRY(gfx_palette_set(*x.gfx, c.colours, c.colours_len, c.first, c.count));
      [[fallthrough]];
    case T::PaletteShow:
      KZ3_TRY(need_gfx(x));
      KZ3_TRY(gfx_update_palette(*x.gfx, c.first, c.count));
      // A palette change can alter the look of any pixel, so the whole current slot is marked.
      // With no current slot the command still succeeds.
      if (SurfaceSlot* s = current_slot(*x.gfx)) gfx_mark_full(*s);
      return Error::None;
    case T::Anim: return anim_op(x, d, c);
    case T::VoicePlay:
      if (!x.audio.play) return audio_missing();
      return x.audio.play(x.audio.ctx, kPallowenVoiceKind, 4, c.name, false);
    case T::VoiceStop:
      if (!x.audio.voice_stop) return audio_missing();
      return x.audio.voice_stop(x.audio.ctx, c.channel);
    case T::SeStop:
      if (!x.audio.se_stop) return audio_missing();
      return x.audio.se_stop(x.audio.ctx, c.channel);
    case T::SeFade:
      // Channels above 2 are not faded: the warning callback decides the result, or the command
      // succeeds if there is none. Channels 0 to 2 are passed on one higher, so 2 becomes 3.
      if (c.channel > 2) return x.audio.warn_se ? x.audio.warn_se(x.audio.ctx, c.channel) : Error::None;
      if (!x.audio.volume_fade) return audio_missing();
      return x.audio.volume_fade(x.audio.ctx, c.channel + 1, c.level, c.duration, c.stop, c.wait);
    case T::SystemSound:
      if (!x.audio.play) return audio_missing();
      return x.audio.play(x.audio.ctx, kPallowenSystemSoundKind, 1, c.name, false);
    case T::Restart:
      if (!x.platform.restart) return Error::UnboundOperation;
      return x.platform.restart(x.platform.ctx);
    case T::Exit: {
      if (!x.platform.exit) return Error::UnboundOperation;
      const Error e = x.platform.exit(x.platform.ctx, c.exit_code);
      // A successful exit is reported as ExitRequested, which is not None, so callers that stop on
      // errors unwind as well.
      return e == Error::None ? Error::ExitRequested : e;
    }
  }
  return Error::InvalidArgument;
}

// --- Palettes and crossfades ----------------------------------------------------------

Error pallowen_palette_set(PallowenExecutor& x, PallowenDriver&, const uint8_t* target,
                           const uint8_t* list, uint32_t count, uint32_t duration,
                           const EffectProgress& progress) {
  StyleScope scope(x);
  KZ3_TRY(need_gfx(x));
  GfxContext& g = *x.gfx;
  SurfaceSlot* s = current_slot(g);
  if (!s || !s->surface) return Error::InvalidSurface;
  const SDL_Palette* sp = s->surface->format->palette;
  if (!sp || sp->ncolors < 256) return Error::InvalidPalette;
  Palette want, from;
  for (int i = 0; i < 256; ++i) {
    // Target bytes are in blue, green, red order, so byte 2 is the red value and the fourth byte
    // is ignored.
    want.entries[i] = {target[4 * i + 2], target[4 * i + 1], target[4 * i], 255};
    from.entries[i] = {sp->colors[i].r, sp->colors[i].g, sp->colors[i].b, 255};
  }
  // The fade starts from what the surface really shows, so the context's palette is replaced by
  // it, even if no entry turns out to differ.
  g.palette = from;
  uint8_t changed[256];
  uint32_t n = 0, highest = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t e = list[i];
    const GfxColor& a = from.entries[e];
    const GfxColor& b = want.entries[e];
    if (a.r == b.r && a.g == b.g && a.b == b.b) continue;
    // The list may repeat an index, and each repeat of a differing entry takes another place in
    // changed. The test keeps such a list from writing past its 256 bytes; entries that already
    // match don't count.
    if (n >= 256) return Error::InvalidPalette;
    changed[n++] = e;
    if (e > highest) highest = e;
  }
  // With nothing to change it returns at once, without waiting for the duration or calling
  // progress.
  if (n == 0) return Error::None;
  return gfx_palette_fade_entries(g, want, from, changed, n, highest, duration, progress);
}

Error pallowen_pixel_crossfade(PallowenExecutor& x, PallowenDriver&, const PallowenCrossfade& r,
                               uint32_t duration, const EffectProgress& progress) {
  StyleScope scope(x);
  KZ3_TRY(need_gfx(x));
  if (r.dst >= kGfxSlotCount) return Error::InvalidSurface;
  return gfx_pixel_crossfade(*x.gfx, r.src, r.rect, r.dst, r.point, duration, progress);
}

Error pallowen_palette_fade(PallowenExecutor& x, PallowenDriver&, const uint8_t* colours,
                            uint32_t count, uint32_t duration, const EffectProgress&) {
  StyleScope scope(x);
  KZ3_TRY(need_gfx(x));
  // Only a complete palette is accepted, because the copy below always fills all of p.entries. The
  // colours are taken in the layout of those entries, without the byte swap done in
  // pallowen_palette_set.
  if (count != 256 || !colours) return Error::InvalidPalette;
  Palette p;
  std::memcpy(p.entries, colours, sizeof p.entries);
  return gfx_palette_fade_range(*x.gfx, p, 0, 256, duration);
}

// --- Animation ------------------------------------------------------------------------

Result<uint8_t> pallowen_anim_running(PallowenExecutor& x, PallowenDriver&, uint32_t slot) {
  StyleScope scope(x);
  if (!x.anim) return Error::UnboundOperation;
  // Two bounds apply, the layout's own limit and the size limit kAnimSlotMax. Every state except
  // Stopped counts as running; a slot out of range goes to the animation diagnostics.
  if (slot < x.anim->layout.slot_limit && slot < kAnimSlotMax)
    return static_cast<uint8_t>(x.anim->slots[slot].state != AnimSlotState::Stopped);
  return anim_raise(*x.anim, kAnimDiagSlot, slot);
}

// The opposite answer to pallowen_anim_running for the same slot: 1 only when it is stopped.
Result<uint8_t> pallowen_state_query(PallowenExecutor& x, PallowenDriver&, uint32_t slot) {
  StyleScope scope(x);
  if (!x.anim) return Error::UnboundOperation;
  if (slot < x.anim->layout.slot_limit && slot < kAnimSlotMax)
    return static_cast<uint8_t>(x.anim->slots[slot].state == AnimSlotState::Stopped);
  return anim_raise(*x.anim, kAnimDiagSlot, slot);
}

// Reads 236 three-byte colours from the VM's memory and sends them as palette entries. They are
// placed from entry 10 on, so they cover 10 to 245.
Error pallowen_palette_load(PallowenDriver& d, uint64_t offset) {
  KZ3_TRY_READ(t, sys_call_services(d.services));
  const VmMemory& m = *t->vm->memory;
  // 708 is 236 times 3. Subtracting from the size, after checking that offset is within it, avoids
  // the wrap that offset + 708 could suffer.
  if (offset > m.size || m.size - offset < 708) return Error::OutOfBounds;
  const uint8_t* src = m.image + offset;
  uint8_t entries[256 * 4] = {};
  for (uint32_t i = 0; i < 236; ++i) {
    // The source order differs from the stored one: the bytes 1, 2, 3 become 1, 3, 2, and the
    // fourth byte stays 0. The first colour lands at byte 40.
    uint8_t* e = entries + 4 * (i + 10);
    e[0] = src[3 * i];      // blue
    e[1] = src[3 * i + 2];  // green
    e[2] = src[3 * i + 1];  // red
  }
  KZ3_TRY_READ(v69, pallowen_sysvar(d, kPallowenInterfaceVar));
  PallowenCommand c;
  c.type = PallowenCommandType::PaletteSet;
  // Entries 10 to 25 are sent only when the variable is 0; otherwise the palette keeps its present
  // ones.
  if (v69 == 0) {
    c.colours = entries + 4 * 10, c.colours_len = 16 * 4, c.first = 10, c.count = 16;
    KZ3_TRY(pallowen_command(d, c));
  }
  // Entries 42 to 245 are sent in either case, while 26 to 41 are decoded but left out of both
  // commands. The colours lie in a local array, so the pointer is good only during the call.
  c.colours = entries + 4 * 42, c.colours_len = 204 * 4, c.first = 42, c.count = 204;
  return pallowen_command(d, c);
}

// Reached through animation operation 8. The work is done by the driver's own hook, which
// pallowen_driver_init leaves unset.
Error pallowen_bind_animation(PallowenExecutor& x, PallowenDriver& d) {
  if (!x.anim) return Error::UnboundOperation;
  if (!d.bind_animation) return Error::UnboundOperation;
  return d.bind_animation(d);
}

// --- Main window and menus ------------------------------------------------------------

Result<uint8_t> pallowen_main_window_focused(PallowenExecutor& x, PallowenDriver&) {
  StyleScope scope(x);
  if (!x.platform.main_focused) return Error::UnboundOperation;
  return x.platform.main_focused(x.platform.ctx);
}

// Shows the popup at the mouse and returns the low three bits of the chosen item's value, so a
// value of 9 gives 1. The result is 4 when nothing usable was chosen, which an item whose value
// ends in those bits gives as well.
Result<uint8_t> pallowen_menu_hook(PallowenExecutor& x, PallowenDriver& d,
                                   const PopupMenuItem* items, size_t count) {
  StyleScope scope(x);
  if (!x.platform.popup || !x.platform.main_position) return Error::UnboundOperation;
  if (!d.services || !d.services->mouse_position) return Error::UnboundOperation;
  int32_t wx = 0, wy = 0, px = 0, py = 0;
  KZ3_TRY(x.platform.main_position(x.platform.ctx, &wx, &wy));
  KZ3_TRY(d.services->mouse_position(d.services->context, &px, &py));
  // The mouse position is added to the window's position to place the popup. The sums are made in
  // 64 bits and must survive the cast back to 32, otherwise the menu is not opened.
  const int64_t sx = int64_t{wx} + px, sy = int64_t{wy} + py;
  if (sx != static_cast<int32_t>(sx) || sy != static_cast<int32_t>(sy)) return Error::SignedOverflow;
  // Starts as no choice, so a popup that succeeds without setting it counts as cancelled.
  int32_t chosen = -1;
  KZ3_TRY(x.platform.popup(x.platform.ctx, items, count, static_cast<int32_t>(sx),
                           static_cast<int32_t>(sy), &chosen));
  if (chosen < 0 || static_cast<size_t>(chosen) >= count) return uint8_t{4};
  const PopupMenuItem& it = items[chosen];
  if (!it.label.data() || !it.has_value) return uint8_t{4};
  return static_cast<uint8_t>(it.value & 7);
}

}  // namespace kz3
