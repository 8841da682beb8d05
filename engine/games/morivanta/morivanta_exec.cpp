// games/morivanta/morivanta_exec.cpp: morivanta's request executor, its backlog
// hook, and the surface and texture hooks with the lists that own what they
// create.
#include <SDL_surface.h>

#include <cstring>

#include "games/morivanta/morivanta_private.h"
#include "gfx/anim.h"
#include "gfx/effect.h"

namespace kz3 {
namespace {

// --- Lists ------------------------------------------------------------------------

// Appends `item`, growing the capacity from c to c + c/2 + 16.
Error list_append(Allocator a, MorivantaList& l, void* item) {
  // The array is replaced only when it is full; an empty list has length and capacity both 0, so
  // its first append allocates.
  if (l.length == l.capacity) {
    // From 0 the capacities run 16, 40, 76: 16 + 8 + 16 is 40, and 40 + 20 + 16 is 76.
    size_t capacity = l.capacity;
    while (capacity <= l.length) capacity = capacity + capacity / 2 + 16;
    void* fresh = allocator_alloc(a, capacity * sizeof(void*), alignof(void*));
    // A failed allocation leaves the list with its old array and count, and `item` still belongs
    // to the caller, who must dispose of it.
    if (!fresh) return Error::OutOfMemory;
    if (l.length) std::memcpy(fresh, l.items, l.length * sizeof(void*));
    // The allocator is told the size of the block it gets back, so this needs the old capacity and
    // must come before l.capacity changes.
    if (l.items) allocator_free(a, l.items, l.capacity * sizeof(void*), alignof(void*));
    l.items = static_cast<void**>(fresh);
    l.capacity = capacity;
  }
  l.items[l.length++] = item;
  return Error::None;
}

// Compares pointers one by one and gives the first match or -1. texture_request relies on it to
// refuse a handle that is not in the list.
long list_find(const MorivantaList& l, const void* item) {
  for (size_t i = 0; i < l.length; ++i)
    if (l.items[i] == item) return static_cast<long>(i);
  return -1;
}

// Frees the pointer array only. What the items point to must be released first, as
// morivanta_executor_release does, and the list is left empty.
void list_free(Allocator a, MorivantaList& l) {
  if (l.items) allocator_free(a, l.items, l.capacity * sizeof(void*), alignof(void*));
  l = {};
}

// --- Settings mirror ------------------------------------------------------------------

void sync_mirror(MorivantaExecutor& x) {
  // Without both the graphics context and the font the mirror keeps what it held before.
  if (x.gfx && x.font) menu_settings_mirror_morivanta(x.mirror, *x.gfx, *x.font);
}

// `what` only tells a reader at the call site which part is absent; the caller gets the same error
// whatever the text.
Error unwired(std::string_view what) {
  (void)what;
  return Error::UnboundOperation;
}

// Whatever the host's failure callback returns becomes the result of the request. `site` is the
// number that tells the callback which call failed.
Error sdl_failure(MorivantaExecutor& x, uint8_t site) {
  if (x.textures.failure) return x.textures.failure(x.textures.ctx, site);
  return Error::FatalCallbackReturned;
}

// --- Animation waits ------------------------------------------------------------------

Error next_frame(AnimContext& a) {
  if (!a.cb.next_frame) return unwired("the animation context's next frame");
  return a.cb.next_frame(a.cb.service);
}

Error wait_slot(AnimContext& a, uint32_t slot) {
  // The layout's own limit is capped at kAnimSlotMax, so a larger value in the layout can't widen
  // the range of slots accepted here.
  const uint32_t limit = a.layout.slot_limit < kAnimSlotMax ? a.layout.slot_limit : kAnimSlotMax;
  if (slot >= limit) return anim_raise(a, kAnimDiagSlot, slot);
  // The request is written even over a slot that is already Stopped, so the wait runs at least one
  // frame before it can return.
  a.slots[slot].state = AnimSlotState::StopRequested;
  while (true) {
    KZ3_TRY(next_frame(a));
    if (a.slots[slot].state == AnimSlotState::Stopped) return Error::None;
    // The skip hook is asked after each frame only when bit 0 of `persistent` is set. A yes marks
    // the slot Stopped here, without waiting for its stream to get there.
    if ((a.layout.persistent & 1) && a.hooks.skip_query) {
      bool skip = false;
      KZ3_TRY(a.hooks.skip_query(a.hooks.ctx, slot, &skip));
      if (skip) {
        a.slots[slot].state = AnimSlotState::Stopped;
        return Error::None;
      }
    }
  }
}

uint32_t slot_limit(const AnimContext& a) {
  return a.layout.slot_limit < kAnimSlotMax ? a.layout.slot_limit : kAnimSlotMax;
}

// Starts each slot that is not Stopped again from its own stream_start and leaves the stopped ones
// alone. With no slot running it succeeds even without VM memory, since `m` is tested only once it
// is needed.
Error restart_slots(AnimContext& a, const VmMemory* m) {
  for (uint32_t i = 0; i < slot_limit(a); ++i) {
    if (a.slots[i].state == AnimSlotState::Stopped) continue;
    if (!m) return unwired("VM memory");
    KZ3_TRY_READ(data, vm_sysptr_read(*m, SysPtr::DataOffset));
    KZ3_TRY(anim_slot_init(a, i, a.slots[i].stream_start, data));
  }
  return Error::None;
}

// Tests before running a frame, so it returns at once when nothing is active. It requests no stop
// itself: a slot that never reaches Stopped keeps the loop going until a frame fails.
Error wait_all(AnimContext& a) {
  while (true) {
    bool active = false;
    for (uint32_t i = 0; i < slot_limit(a) && !active; ++i)
      active = a.slots[i].state != AnimSlotState::Stopped;
    if (!active) return Error::None;
    KZ3_TRY(next_frame(a));
  }
}

// --- Progressive copy ---------------------------------------------------------------

// A slot as the surface hook takes it: one above 23 or without a surface is
// told to the host and slot 0 stands in.
Result<uint32_t> resolved_slot(GfxContext& g, uint32_t n) {
  Error e = Error::None;
  const SurfaceSlot* s = gfx_get_surface(g, n, &e);
  if (!s) return e;
  // The copies in run take slot numbers, so the pointer is turned back into its index in g.slots.
  return static_cast<uint32_t>(s - g.slots);
}

// --- Textures -------------------------------------------------------------------------

Error texture_update(MorivantaExecutor& x, const MorivantaRequest& r) {
  const MorivantaTextureOps& t = x.textures;
  int32_t w = 0, h = 0;
  if (!t.query(t.ctx, r.texture, &w, &h)) return Error::Sdl;
  // Only a whole-texture update is accepted: four bytes per pixel and exactly the size the host
  // reports for the texture.
  if (r.bytes_per_pixel != 4 || r.width != w || r.height != h) return Error::InvalidSurface;
  // The pitch is cast to int32_t twice below, so anything above the largest int32_t is refused
  // first.
  if (r.pitch > 2147483647u) return Error::InvalidSurface;
  // The view is built only so that its checks run on the buffer's length, size and pitch before
  // the host reads the pixels. The const_cast is there because the view takes writable bytes;
  // nothing is written through it here.
  const PixelViewResult v =
      gfx_pixel_view_init(static_cast<uint8_t*>(const_cast<void*>(r.pixels)), r.byte_length,
                          r.width, r.height, static_cast<int32_t>(r.pitch), r.bytes_per_pixel);
  if (v.error != Error::None) return v.error;
  if (!t.update(t.ctx, r.texture, r.pixels, static_cast<int32_t>(r.pitch)))
    return sdl_failure(x, r.site);
  return Error::None;
}

Error texture_request(MorivantaExecutor& x, const MorivantaRequest& r) {
  const MorivantaTextureOps& t = x.textures;
  // The whole set of callbacks is required whatever the request, so the branches below call them
  // without testing again.
  if (!t.query || !t.destroy || !t.blend || !t.update || !t.alpha || !t.clear || !t.copy ||
      !t.present)
    return unwired("the host texture layer");
  // Clearing and presenting name no texture. The other types must carry one from texture_list, and
  // that check comes before any host call on the handle.
  const bool needs_texture = r.type != MorivantaReq::RenderClear && r.type != MorivantaReq::Present;
  const long at = needs_texture ? list_find(x.texture_list, r.texture) : -1;
  if (needs_texture && at < 0) return Error::InvalidTextureHandle;
  switch (r.type) {
    case MorivantaReq::TextureBlend:
      return t.blend(t.ctx, r.texture) ? Error::None : sdl_failure(x, 37);
    case MorivantaReq::TextureUpdate: return texture_update(x, r);
    case MorivantaReq::TextureAlpha:
      return t.alpha(t.ctx, r.texture, r.alpha) ? Error::None : sdl_failure(x, r.site);
    case MorivantaReq::RenderClear: return t.clear(t.ctx) ? Error::None : sdl_failure(x, 42);
    case MorivantaReq::RenderCopy:
      // A rectangle that the request does not carry reaches the host as a null pointer.
      return t.copy(t.ctx, r.texture, r.has_src ? &r.src_rect : nullptr,
                    r.has_dst ? &r.dst_rect : nullptr)
                 ? Error::None
                 : sdl_failure(x, r.site);
    case MorivantaReq::Present:
      t.present(t.ctx);
      return Error::None;
    // The handle has to leave the list once it is destroyed, or morivanta_executor_release would
    // destroy it a second time.
    case MorivantaReq::TextureDestroy: {
      t.destroy(t.ctx, r.texture);
      MorivantaList& l = x.texture_list;
      // Closes the gap and keeps the order: with 5 textures and `at` 2, the 5 - 2 - 1 = 2 pointers
      // behind it move down by one.
      std::memmove(l.items + at, l.items + at + 1, (l.length - at - 1) * sizeof(void*));
      --l.length;
      return Error::None;
    }
    default: return Error::InvalidArgument;
  }
}

// --- The requests -------------------------------------------------------------------------

Error run(MorivantaExecutor& x, MorivantaDriver& d, const MorivantaRequest& r) {
  // Only RestartSlots uses this. Null is passed on when a link of the chain is absent, and
  // restart_slots decides whether that matters.
  const VmMemory* memory = d.services && d.services->vm ? d.services->vm->memory : nullptr;
  switch (r.type) {
    case MorivantaReq::Diagnostic: {
      // With no reporter the diagnostic is dropped and counts as done; morivanta_report still
      // turns that success into a failed call.
      if (!x.diag.report) return Error::None;
      GameDiagnostic g;
      g.payload = DiagPayload::values({r.values[0], r.values[1]});
      g.kind = r.kind;
      return x.diag.report(x.diag.ctx, g);
    }
    case MorivantaReq::WaitSlot:
    case MorivantaReq::RestartSlots:
    case MorivantaReq::WaitAll:
      if (!x.anim) return unwired("the animation context");
      if (r.type == MorivantaReq::WaitSlot) return wait_slot(*x.anim, r.slot);
      if (r.type == MorivantaReq::RestartSlots) return restart_slots(*x.anim, memory);
      return wait_all(*x.anim);
    case MorivantaReq::SeFade:
      if (!x.audio.volume_fade || !x.audio.warn) return unwired("the audio front end");
      // Request channels 0 to 2 become audio channels 1 to 3; from 3 up the host is warned and
      // nothing fades.
      if (r.channel > 2) return x.audio.warn(x.audio.ctx, 0, r.channel);
      return x.audio.volume_fade(x.audio.ctx, r.channel + 1, r.level, r.duration, r.flag_a,
                                 r.flag_b);
    case MorivantaReq::SeStop:
      if (!x.audio.se_stop) return unwired("the audio front end");
      return x.audio.se_stop(x.audio.ctx, r.channel);
    case MorivantaReq::VoicePlay:
      if (!x.audio.voice_play || !x.audio.warn) return unwired("the audio front end");
      // Voice channels 0 and 1 become audio channels 4 and 5, which is why the voice handler asks
      // about channel 4.
      if (r.channel > 1) return x.audio.warn(x.audio.ctx, 1, r.channel);
      return x.audio.voice_play(x.audio.ctx, 4 + r.channel, r.name);
    case MorivantaReq::VoiceStop:
      if (!x.audio.voice_stop) return unwired("the audio front end");
      return x.audio.voice_stop(x.audio.ctx, r.channel);
    case MorivantaReq::PaletteSet:
      if (!x.gfx) return unwired("the graphics context");
      return gfx_palette_set(*x.gfx, r.colours, r.colours_length, r.first, r.count);
    case MorivantaReq::PaletteUpdate:
      if (!x.gfx) return unwired("the graphics context");
      // New colours affect the whole screen, so a successful update falls through and marks the
      // screen slot dirty; a failed one returns before that.
      KZ3_TRY(gfx_update_palette(*x.gfx, r.first, r.count));
      [[fallthrough]];
    case MorivantaReq::ScreenDirty: {
      if (!x.gfx) return unwired("the graphics context");
      GfxContext& g = *x.gfx;
      // A screen slot number out of range falls back to slot 0, which keeps the index inside
      // g.slots.
      const uint32_t cur = g.screen_slot < kGfxSlotCount ? g.screen_slot : 0;
      SurfaceSlot& s = g.slots[cur];
      // The flag is set even without a surface, but the dirty rectangle needs the surface's size
      // and otherwise stays as it was.
      s.dirty_flag = 1;
      if (s.surface) s.dirty = GfxRect{0, 0, s.surface->w, s.surface->h};
      return Error::None;
    }
    case MorivantaReq::ProgressiveCopy: {
      if (!x.gfx) return unwired("the graphics context");
      GfxContext& g = *x.gfx;
      // Both slots are resolved before a pixel is touched, so a slot that can't be resolved leaves
      // the destination unchanged.
      KZ3_TRY_READ(src, resolved_slot(g, r.src));
      KZ3_TRY_READ(dst, resolved_slot(g, r.dst));
      // 16 passes of a 4 x 4 dither either way: the masked form leaves the
      // mode byte's colour out and waits the request's step, the plain one
      // waits 30 per pass.
      if (r.masked)
        return gfx_pixel_crossfade_masked_indexed(g, src, r.rect, dst, r.point, r.mode, r.step);
      // r.mode and r.step are not read on this path; the step of 0 that the plain crossfade sends
      // has no effect.
      return gfx_pixel_crossfade(g, src, r.rect, dst, r.point, 30, EffectProgress{});
    }
    default: return texture_request(x, r);
  }
}

}  // namespace

// The mirror is refreshed before the request so that it runs against current values, and again
// afterwards. The error is held until then, so a request that failed partway is mirrored too.
Error morivanta_exec_command(MorivantaExecutor& x, MorivantaDriver& d, const MorivantaRequest& r) {
  sync_mirror(x);
  const Error e = run(x, d, r);
  sync_mirror(x);
  return e;
}

// --- Backlog --------------------------------------------------------------------------------

MorivantaBacklogAnswer morivanta_backlog(MorivantaExecutor& x, uint32_t op, uint32_t argument) {
  if (!x.backlog) return {0, Error::UnboundOperation};
  // 0..4 are the shared ring's operations; 5 appends a byte.
  if (op <= 4) {
    const BacklogOpResult r = backlog_ring_op(*x.backlog, x.log, op, argument);
    return {r.value, r.error};
  }
  if (op == 5) {
    // The append needs the ring's VM memory, so its absence is answered here instead of being left
    // to the push.
    if (!x.backlog->memory) return {0, Error::UnboundOperation};
    // Only the low byte is kept: an argument of 0x141 appends 0x41.
    return {0, backlog_push_byte_ring(*x.backlog, static_cast<uint8_t>(argument))};
  }
  return {0, Error::InvalidArgument};
}

// --- Surfaces and textures -------------------------------------------------------------------

namespace {

MorivantaView view_of(SDL_Surface* s) {
  const PixelViewResult r = gfx_pixel_view_from_surface(s);
  // Each view error becomes InvalidSurface, so callers have one code to handle.
  if (r.error != Error::None) return {{}, Error::InvalidSurface};
  return {r.view, Error::None};
}

}  // namespace

MorivantaView morivanta_surface_get(MorivantaExecutor& x, uint32_t slot) {
  if (!x.gfx) return {{}, Error::UnboundOperation};
  // An invalid slot is told to the host and slot 0 taken.
  const SysSurfaceView v = sys_hook_surface(*x.gfx, slot);
  if (v.error != Error::None) return {{}, v.error};
  // A slot can answer without an error and still have no pixels; that is an error here, so a
  // successful view has a non-null pixel pointer.
  if (!v.pixels) return {{}, Error::InvalidSurface};
  return {{v.pixels, v.size, v.pitch, v.width, v.height, v.bytes_per_pixel}, Error::None};
}

// The executor owns the new surface through x.surfaces, and the caller gets only a view, valid
// until morivanta_executor_release. A width or height of 0 is allowed, a negative one is not.
MorivantaView morivanta_create_surface(MorivantaExecutor& x, int32_t w, int32_t h, uint8_t site) {
  if (w < 0 || h < 0) return {{}, Error::InvalidDimensions};
  // On a little-endian machine this format lays bytes out as R, G, B, A, the order in which
  // morivanta_blit_region writes them.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ABGR8888);
  if (!s) return {{}, sdl_failure(x, site)};
  MorivantaView v = view_of(s);
  if (v.error != Error::None) {
    // An empty surface has no pixels to view; any other must have a view.
    if (w != 0 && h != 0) {
      SDL_FreeSurface(s);
      return v;
    }
    // Clears the error as well, so an empty surface is kept in the list and returned as a success
    // with an empty view.
    v = {};
  }
  // Until the append succeeds nothing but this function holds the surface, so a failure must free
  // it here.
  if (Error e = list_append(x.allocator, x.surfaces, s); e != Error::None) {
    SDL_FreeSurface(s);
    return {{}, e};
  }
  return v;
}

Result<void*> morivanta_create_texture(MorivantaExecutor& x, int32_t w, int32_t h, uint8_t site) {
  if (w < 0 || h < 0) return Error::InvalidDimensions;
  // `destroy` is required up front too, because a failed append below has to undo the creation.
  if (!x.textures.create || !x.textures.destroy) return unwired("the host texture layer");
  void* t = x.textures.create(x.textures.ctx, w, h);
  if (!t) return sdl_failure(x, site);
  if (Error e = list_append(x.allocator, x.texture_list, t); e != Error::None) {
    x.textures.destroy(x.textures.ctx, t);
    return Error::OutOfMemory;
  }
  return t;
}

// Releases each item before the array that names it. Both lists end up empty, so a second call
// finds nothing to release. Views and texture handles given out earlier are invalid afterwards.
void morivanta_executor_release(MorivantaExecutor& x) {
  for (size_t i = 0; i < x.texture_list.length; ++i)
    if (x.textures.destroy) x.textures.destroy(x.textures.ctx, x.texture_list.items[i]);
  list_free(x.allocator, x.texture_list);
  for (size_t i = 0; i < x.surfaces.length; ++i)
    SDL_FreeSurface(static_cast<SDL_Surface*>(x.surfaces.items[i]));
  list_free(x.allocator, x.surfaces);
}

// Turns 8-bit palette indices into four-byte pixels. The area's size comes from dst_rect, or the
// whole destination when that is null, and a null src_point means the top left corner. A
// `transparent` outside 0 to 255, such as -1, matches no index, so each copied pixel is opaque.
Error morivanta_blit_region(MorivantaExecutor& x, const PixelView& dst, const GfxPoint* src_point,
                            const PixelView& src, const GfxRect* dst_rect, int32_t transparent) {
  if (src.bpp != 1 || dst.bpp != 4) return Error::InvalidSurfaceFormat;
  if (!x.gfx) return Error::UnboundOperation;
  const GfxPoint sp = src_point ? *src_point : GfxPoint{0, 0};
  const GfxRect dr = dst_rect ? *dst_rect : GfxRect{0, 0, dst.width, dst.height};
  if (sp.x < 0 || sp.y < 0 || dr.x < 0 || dr.y < 0 || dr.w < 0 || dr.h < 0)
    return Error::SurfaceBounds;
  // The colours come from the graphics context's current palette, not from the source view.
  const GfxColor* pal = x.gfx->palette.entries;
  for (int64_t row = 0; row < dr.h; ++row) {
    const int64_t sy = sp.y + row, dy = dr.y + row;
    // Rows beyond the bottom of either view are dropped and the call still succeeds; a row that is
    // too wide is refused below instead of being cut.
    if (sy >= src.height || dy >= dst.height) break;
    // The row must fit both buffers whole.
    const int64_t s_at = sy * src.pitch + sp.x, d_at = dy * dst.pitch + int64_t{dr.x} * 4;
    if (s_at + dr.w > int64_t(src.size) || d_at + int64_t{dr.w} * 4 > int64_t(dst.size) ||
        sp.x + dr.w > src.pitch || (dr.x + int64_t{dr.w}) * 4 > dst.pitch)
      return Error::SurfaceBounds;
    // The bounds are checked row by row, so rows above one that fails have already been written.
    const uint8_t* s = src.pixels + s_at;
    uint8_t* d = dst.pixels + d_at;
    for (int32_t i = 0; i < dr.w; ++i, d += 4) {
      const uint8_t c = s[i];
      // A transparent pixel is written as four zero bytes, not skipped, so what the destination
      // held there is lost.
      if (int32_t{c} == transparent) {
        std::memset(d, 0, 4);
        continue;
      }
      d[0] = pal[c].r;
      d[1] = pal[c].g;
      d[2] = pal[c].b;
      d[3] = 255;
    }
  }
  return Error::None;
}

}  // namespace kz3
