// games/nelvista/nelvista_exec.cpp: the nelvista driver record, its request executor
// with the zoom to the full screen, and the surface hooks the System and
// Util handlers draw through.
#include <SDL_surface.h>

#include <cmath>
#include <new>

#include "gfx/anim.h"
#include "games/nelvista/nelvista_private.h"

namespace kz3 {
namespace {

// Answers for a hook the host left unset. With a service table it goes through sys_missing_route,
// which is given the text naming what is missing; without one the bare UnboundOperation is all
// that can be returned.
Error unwired(NelvistaDriver& d, std::string_view what) {
  if (d.services) return sys_missing_route(*d.services, what, Error::UnboundOperation);
  return Error::UnboundOperation;
}

// Null when any link of the chain services, vm, memory is absent, so callers must test the result
// before using it.
const VmMemory* memory_of(const NelvistaDriver& d) {
  return d.services && d.services->vm ? d.services->vm->memory : nullptr;
}

// The game's animation slot limit (at most the animation module's).
uint32_t anim_limit(const NelvistaDriver& d) {
  const VmMemory* m = memory_of(d);
  // Without VM memory or a layout the limit is 0, which makes anim_run refuse every slot and
  // anim_restart loop over none. The cap at kAnimSlotMax keeps a larger layout value from indexing
  // past the slots.
  uint32_t limit = m && m->layout ? m->layout->anim_slot_limit : 0;
  return limit < kAnimSlotMax ? limit : kAnimSlotMax;
}

// Runs one slot to its end and blocks until then. The frame callback has to bring the slot to
// Stopped, since nothing in the loop changes the state; an error from that callback is the other
// way out.
Error anim_run(AnimContext& a, uint32_t slot, uint32_t limit) {
  if (slot >= limit) return anim_raise(a, kAnimDiagSlot, slot);
  a.slots[slot].state = static_cast<AnimSlotState>(3);
  if (!a.cb.next_frame) return Error::UnboundOperation;
  // The game's layout has no skip flag: the slot runs to its end.
  while (a.slots[slot].state != AnimSlotState::Stopped) KZ3_TRY(a.cb.next_frame(a.cb.service));
  return Error::None;
}

// Sets up again each slot that is not Stopped, from the stream it already holds and the VM's
// current data offset. The offset is read inside the loop after the state test, so a call with
// nothing running never touches the system pointer. The first failure returns at once, leaving
// later slots as they were.
Error anim_restart(AnimContext& a, const VmMemory& m, uint32_t limit) {
  for (uint32_t i = 0; i < limit; ++i) {
    if (a.slots[i].state == AnimSlotState::Stopped) continue;
    KZ3_TRY_READ(offset, vm_sysptr_read(m, SysPtr::DataOffset));
    KZ3_TRY(anim_slot_init(a, i, a.slots[i].stream, offset));
  }
  return Error::None;
}

// A slot without a surface gives the default rectangle, so callers can mark it without testing for
// null first.
GfxRect full_rect(const SurfaceSlot& s) {
  return s.surface ? GfxRect{0, 0, s.surface->w, s.surface->h} : GfxRect{};
}

// Slot n's surface under the invalid-surface rule; `drawn` names the slot
// whose dirty rectangle the drawing belongs to.
Result<SDL_Surface*> zoom_surface(GfxContext& g, uint32_t n, uint32_t* drawn) {
  Error e = Error::None;
  SurfaceSlot* s = gfx_get_surface(g, n, &e);
  // The index stored below comes from the returned pointer and not from n, because the lookup can
  // answer with a different slot than the one asked for.
  if (!s) return e;
  *drawn = static_cast<uint32_t>(s - g.slots);
  return s->surface;
}

// Waits out one 32 ms step scaled by the transition factor: 0.5 gives 16 ms and 2.0 gives 64 ms.
// The driver's pointer is preferred, and the context's own speed serves when it is null.
Error frame_wait(GfxContext& g, const NelvistaDriver& d, uint32_t* mark) {
  const double factor = d.transition_factor ? *d.transition_factor : g.transition_speed;
  const double v = 32.0 * factor;
  // Converting a double that does not fit uint32_t is undefined, so NaN, infinities, negatives and
  // values from 2^32 up are refused before the cast.
  if (!std::isfinite(v) || v < 0 || v >= 4294967296.0) return Error::InvalidTiming;
  return g.services.wait_frame(*g.services.platform, mark, static_cast<uint32_t>(v));
}

// The source slot drawn scaled from the request's rectangle up to the
// whole 640 x 480 screen of the destination slot, in n steps of 32 ms.
Error zoom(GfxContext& g, const NelvistaDriver& d, const NelvistaRequest& r) {
  // 0.03125 is 1/32, so this is the duration in 32 ms steps, rounded to nearest with halves going
  // up. 500 gives 15.625 and so 16 steps; anything below 48 gives fewer than two and skips
  // straight to the final copy.
  const float steps = std::round(static_cast<float>(r.duration) * 0.03125f);
  const auto n = static_cast<uint32_t>(steps);
  // A destination outside the slots would draw its first step on slot 0
  // and then fail: it is refused before anything is drawn.
  if (r.dest >= kGfxSlotCount) {
    gfx_warn(g, PlatformDiagnostic::values(1, r.dest));
    return Error::InvalidSurface;
  }
  // The mark is taken before the first step and passed by address to each wait, so the steps share
  // one time base.
  uint32_t mark = g.services.get_ticks(*g.services.platform);
  uint32_t dst_slot = 0, src_slot = 0;
  KZ3_TRY_READ(dst, zoom_surface(g, r.dest, &dst_slot));
  KZ3_TRY_READ(src, zoom_surface(g, r.number, &src_slot));
  SurfaceSlot& target = g.slots[dst_slot];
  SDL_Rect whole{0, 0, 640, 480};
  if (n >= 2) {
    const float s = 1.0f / static_cast<float>(n);
    const auto x = static_cast<float>(r.rect.x), y = static_cast<float>(r.rect.y);
    const auto w = static_cast<float>(r.rect.w), h = static_cast<float>(r.rect.h);
    // Step i lies i/n of the way from the request's rectangle to the full screen. With n = 4, x =
    // 320 and w = 320, the three passes use x = 240, 160, 80 and w = 400, 480, 560. Step n is left
    // to the unscaled copy after the loop, which therefore lands exactly on the full screen
    // whatever the float rounding did.
    for (uint32_t i = 1; i < n; ++i) {
      const auto fi = static_cast<float>(i);
      const float v[4] = {x - x * s * fi, y - y * s * fi, w + (640.0f - w) * s * fi,
                          h + (480.0f - h) * s * fi};
      SDL_Rect to{};
      int* out[4] = {&to.x, &to.y, &to.w, &to.h};
      for (int k = 0; k < 4; ++k) {
        // -2147483904 is the next float below -2^31, so the strict comparison still admits -2^31
        // itself. The test is written as a negation so that NaN, which fails both comparisons, is
        // refused too.
        if (!(v[k] > -2147483904.0f && v[k] < 2147483648.0f))
          return nelvista_fault("a zoom step outside the i32 range");
        *out[k] = static_cast<int>(v[k]);
      }
      SDL_Rect from = whole;
      if (SDL_UpperBlitScaled(src, &from, dst, &to) < 0) return gfx_report_sdl(g, 75);
      gfx_mark_dirty(target, full_rect(target));
      // The host is pumped at each step because this loop holds the thread for the whole zoom. An
      // error here or in the wait ends it partway, with the last scaled step left on the
      // destination.
      KZ3_TRY(g.services.pump_host(*g.services.platform));
      KZ3_TRY(frame_wait(g, d, &mark));
    }
  }
  SDL_Rect from = whole;
  SDL_Rect to{0, 0, 0, 0};
  // A plain blit takes only the position from the destination rectangle, so its zero width and
  // height do not matter.
  if (SDL_UpperBlit(src, &from, dst, &to) < 0) return gfx_report_sdl(g, 76);
  gfx_mark_dirty(target, full_rect(target));
  return Error::None;
}

// Marks the slot currently shown as the screen. screen_slot is checked first because it is used
// directly as an array index.
Error screen_dirty(GfxContext& g) {
  if (g.screen_slot >= kGfxSlotCount) return Error::InvalidSurface;
  gfx_mark_full(g.slots[g.screen_slot]);
  return Error::None;
}

}  // namespace

// Carries out one request by its type. Each branch tests the hook it needs and answers through
// unwired when it is unset, so a partly wired host fails only on the requests it cannot serve.
// Range checks stand before any slot, overlay or mode is written.
Error nelvista_exec_command(NelvistaExecutor& x, NelvistaDriver& d, const NelvistaRequest& r) {
  GfxContext* g = x.gfx;
  auto need_gfx = [&]() {
    return g ? Error::None : unwired(d, "the nelvista graphics context is not wired");
  };
  // The four audio hooks are tested together, so no audio request starts when just some of them
  // are set.
  auto need_audio = [&]() {
    return x.audio.play && x.audio.se_stop && x.audio.volume_fade && x.audio.warn
               ? Error::None
               : unwired(d, "the nelvista audio front end is not wired");
  };
  switch (r.type) {
    case nreq::Diagnostic:
      if (!x.diag.report) return unwired(d, "the game diagnostic report is not wired");
      return x.diag.report(x.diag.ctx, r.diag);
    case nreq::CursorAnimation:
      if (!x.cursor.load) return unwired(d, "cursor_load is not wired");
      return x.cursor.load(x.cursor.ctx, r.durations, r.duration_count, r.first, r.frames);
    case nreq::CursorMode:
      // The mode is checked before the word is written, so nelvista_state_word does not read back
      // a value above 2 stored by this branch.
      if (r.number > 2) return nelvista_fault("a cursor mode above 2");
      if (!x.cursor.mode) return unwired(d, "the cursor mode word is not wired");
      *x.cursor.mode = r.number;
      return Error::None;
    case nreq::AnimRun:
      if (!x.anim) return unwired(d, "the nelvista animation context is not wired");
      return anim_run(*x.anim, r.number, anim_limit(d));
    case nreq::AnimRestart: {
      const VmMemory* m = memory_of(d);
      // Restarting also needs VM memory, because the data offset is read from it.
      if (!x.anim || !m) return unwired(d, "the nelvista animation context is not wired");
      return anim_restart(*x.anim, *m, anim_limit(d));
    }
    case nreq::SeStop:
      KZ3_TRY(need_audio());
      return x.audio.se_stop(x.audio.ctx, r.number);
    case nreq::SeFade:
      KZ3_TRY(need_audio());
      // Numbers 0 to 2 become 1 to 3 for the fade call; a larger one goes to the warning hook,
      // whose answer becomes the result.
      if (r.number > 2) return x.audio.warn(x.audio.ctx, 0, r.number);
      return x.audio.volume_fade(x.audio.ctx, r.number + 1, r.level, r.duration, r.flag_a,
                                 r.flag_b);
    case nreq::VoicePlay:
      KZ3_TRY(need_audio());
      // Number 0 plays with 4 as the third argument and number 1 with 5, the same value
      // SubVoicePlay passes, though that request has 4 as its second argument instead of 3.
      if (r.number > 1) return x.audio.warn(x.audio.ctx, 1, r.number);
      return x.audio.play(x.audio.ctx, 3, 4 + r.number, r.name);
    case nreq::SubVoicePlay:
      KZ3_TRY(need_audio());
      return x.audio.play(x.audio.ctx, 4, 5, r.name);
    case nreq::FadeIn:
      KZ3_TRY(need_gfx());
      return gfx_display_fade_in(*g, r.duration, EffectProgress{});
    case nreq::FadeOut:
      KZ3_TRY(need_gfx());
      return gfx_display_fade_out(*g, r.colour, r.duration, EffectProgress{});
    case nreq::SlotDirty:
      KZ3_TRY(need_gfx());
      if (r.number >= kGfxSlotCount) return Error::InvalidSurface;
      gfx_mark_dirty(g->slots[r.number], full_rect(g->slots[r.number]));
      return Error::None;
    case nreq::ScreenDirty:
      KZ3_TRY(need_gfx());
      return screen_dirty(*g);
    case nreq::OverlayShow:
      KZ3_TRY(need_gfx());
      if (r.number >= kGfxOverlayCount) return Error::InvalidOverlay;
      // The overlay's one flag is its visible bit: presentation draws it
      // over the screen, which is redrawn whole.
      g->overlays[r.number].visible |= 1;
      return screen_dirty(*g);
    case nreq::TextInput:
      if (!x.platform.text_input) return unwired(d, "the platform's text input is not wired");
      // text_input_on changes only after the platform call has succeeded. The typed-text feed
      // tests this flag and drops its input while it is false.
      KZ3_TRY(x.platform.text_input(x.platform.ctx, r.flag_a != 0));
      d.text_input_on = r.flag_a != 0;
      return Error::None;
    case nreq::ScreenCopy:
      if (!x.platform.render_copy) return unwired(d, "the platform's render copy is not wired");
      return x.platform.render_copy(x.platform.ctx, r.rect, r.rect2);
    case nreq::Present:
      if (!x.platform.present) return unwired(d, "the platform's present is not wired");
      return x.platform.present(x.platform.ctx);
    case nreq::Zoom:
      KZ3_TRY(need_gfx());
      return zoom(*g, d, r);
    case nreq::Quit: {
      if (!x.quit.quit) return unwired(d, "the host's quit callback is not wired");
      // A quit callback that succeeds is turned into ExitRequested, so the callers unwind through
      // the ordinary error path instead of running on.
      const Error e = x.quit.quit(x.quit.ctx, r.number);
      return e == Error::None ? Error::ExitRequested : e;
    }
    default: return nelvista_fault("a request type above 18");
  }
}

// Reads back the word the CursorMode request writes; an unwired word reads as 0.
uint32_t nelvista_state_word(NelvistaExecutor& x, NelvistaDriver&) {
  return x.cursor.mode ? *x.cursor.mode : 0;
}

namespace {

// The view of a surface: InvalidSurface unless it has pixels of 1, 3 or 4
// bytes and a pitch that holds a row.
NelvistaSurfaceView view_of(SDL_Surface* s, uint32_t n, bool overlay) {
  // Surface, number and kind are filled in before the checks, so a view with an error still names
  // its surface. nelvista_surface_lock depends on that to build the view again.
  NelvistaSurfaceView v;
  v.surface = s;
  v.number = n;
  v.overlay = overlay ? 1 : 0;
  const int bpp = s && s->format ? s->format->BytesPerPixel : 0;
  // The row test is done in 64 bits so that width times bytes per pixel cannot overflow. A
  // 640-pixel row of 3 bytes needs a pitch of at least 1920. Two-byte formats are refused.
  if (!s || s->w < 0 || s->h < 0 || s->pitch < 0 || !s->pixels ||
      (bpp != 1 && bpp != 3 && bpp != 4) || int64_t{s->pitch} < int64_t{s->w} * bpp) {
    v.error = Error::InvalidSurface;
    return v;
  }
  v.view.pixels = static_cast<uint8_t*>(s->pixels);
  // The size counts whole rows of pitch bytes, padding included, so it can exceed width times
  // height times bpp.
  v.view.size = uint64_t(uint32_t(s->pitch)) * uint64_t(uint32_t(s->h));
  v.view.pitch = s->pitch;
  v.view.width = s->w;
  v.view.height = s->h;
  v.view.bpp = static_cast<uint8_t>(bpp);
  return v;
}

}  // namespace

// Looks up a slot or, with overlay set, an overlay, and describes its pixels. Failures travel in
// the view's error field and not as a return value, so that field must be read before the pixels
// are used.
NelvistaSurfaceView nelvista_surface_get(NelvistaExecutor& x, NelvistaDriver&, uint32_t n,
                                         bool overlay) {
  NelvistaSurfaceView v;
  v.number = n;
  v.overlay = overlay ? 1 : 0;
  if (!x.gfx) {
    v.error = Error::UnboundOperation;
    return v;
  }
  GfxContext& g = *x.gfx;
  if (overlay) {
    SDL_Surface* s = nullptr;
    if (Error e = gfx_get_overlay(g, n, &s); e != Error::None) {
      v.error = e;
      return v;
    }
    return view_of(s, n, true);
  }
  Error e = Error::None;
  SurfaceSlot* slot = gfx_get_surface(g, n, &e);
  if (!slot) {
    v.error = e;
    return v;
  }
  return view_of(slot->surface, n, false);
}

// True for surfaces whose pixels SDL allows access to only between lock and unlock, such as RLE
// ones. A view without a surface answers false.
bool nelvista_flag_bit(const NelvistaSurfaceView& v) {
  return v.surface && SDL_MUSTLOCK(v.surface);
}

// Locks the surface and refreshes the caller's view in place. Only v.view is replaced; the outcome
// of the new check is the return value, and v.error keeps its earlier content.
Error nelvista_surface_lock(NelvistaExecutor& x, NelvistaDriver&, NelvistaSurfaceView& v,
                            uint8_t site) {
  if (!v.surface) return Error::InvalidSurface;
  if (SDL_LockSurface(v.surface) < 0) {
    // A failed lock whose report answers None does not stop the call: the surface is still
    // examined below.
    const Error e = diag_catalogue_sdl(x.diag, site);
    if (e != Error::None) return e;
  }
  // Locking can change the pixel pointer, so a view taken before the lock must not be used after
  // it.
  const NelvistaSurfaceView again = view_of(v.surface, v.number, v.overlay != 0);
  v.view = again.view;
  return again.error;
}

void nelvista_surface_unlock(NelvistaExecutor&, NelvistaDriver&, const NelvistaSurfaceView& v) {
  if (nelvista_flag_bit(v)) SDL_UnlockSurface(v.surface);
}

// Fills a rectangle with a raw pixel value. Nonzero colours are passed on unconverted and must
// already be in the surface's format.
Error nelvista_surface_fill(NelvistaExecutor& x, NelvistaDriver&, const NelvistaSurfaceView& v,
                            GfxRect r, uint32_t colour, uint8_t site) {
  if (!v.surface || !v.surface->format) return Error::InvalidSurface;
  // 0 is transparent black in the surface's own format.
  const uint32_t pixel = colour == 0 ? SDL_MapRGBA(v.surface->format, 0, 0, 0, 0) : colour;
  SDL_Rect rect{r.x, r.y, r.w, r.h};
  if (SDL_FillRect(v.surface, &rect, pixel) < 0) return diag_catalogue_sdl(x.diag, site);
  return Error::None;
}

// Copies without scaling: the source rectangle sets the size and dst_rect gives the position. SDL
// writes the clipped area into its destination rectangle, and that is handed back through
// dst_rect, also when a failed blit was reported and the report answered None.
Error nelvista_surface_blit(NelvistaExecutor& x, NelvistaDriver&, const NelvistaSurfaceView& src,
                            GfxRect src_rect, const NelvistaSurfaceView& dst, GfxRect* dst_rect) {
  if (!src.surface || !dst.surface || !dst_rect) return Error::InvalidSurface;
  SDL_Rect from{src_rect.x, src_rect.y, src_rect.w, src_rect.h};
  SDL_Rect to{dst_rect->x, dst_rect->y, dst_rect->w, dst_rect->h};
  if (SDL_UpperBlit(src.surface, &from, dst.surface, &to) < 0) {
    const Error e = diag_catalogue_sdl(x.diag, 6);
    if (e != Error::None) return e;
  }
  *dst_rect = {to.x, to.y, to.w, to.h};
  return Error::None;
}

// --- The record -------------------------------------------------------------------

// The dispatchers find the service table and the VM's link in these words.
static_assert(offsetof(NelvistaDriver, services) == offsetof(DriverPayloadHead, word2));
static_assert(offsetof(NelvistaDriver, vm_link) == offsetof(DriverPayloadHead, vm));

// Fills the record in three passes: the 0xAA pattern, the wired members, then zeros from ime to
// the end. Member order therefore matters: whatever is assigned in the middle pass must be
// declared before ime, or the last pass would wipe it.
Error nelvista_driver_init(NelvistaDriver& out, Allocator a, const NelvistaDriverInit& init) {
  // Whatever set-up does not set reads 0xAA, never a stale value.
  std::memset(static_cast<void*>(&out), 0xAA, sizeof out);
  out.allocator = a;
  out.services = init.services;
  out.vm_link = init.vm_link;
  out.save_backend = init.save_backend;
  out.exec_context = init.exec_context;
  // This points into the graphics context instead of copying the number, so later speed changes
  // are seen by frame_wait. The context must outlive the record.
  out.transition_factor =
      init.exec_context && init.exec_context->gfx ? &init.exec_context->gfx->transition_speed
                                                   : nullptr;
  out.exec = nelvista_exec_command;
  out.state_word = nelvista_state_word;
  out.backlog_ring = init.backlog_ring;
  out.backlog_log = init.backlog_log;
  out.backlog = backlog_ring_op;
  out.query_ctx = init.query_ctx;
  out.state_query = init.state_query;
  out.surface_get = nelvista_surface_get;
  out.flag_bit = nelvista_flag_bit;
  out.surface_lock = nelvista_surface_lock;
  out.surface_unlock = nelvista_surface_unlock;
  out.surface_fill = nelvista_surface_fill;
  out.surface_blit = nelvista_surface_blit;
  // The game state starts at zero.
  std::memset(static_cast<void*>(&out.ime), 0,
              sizeof out - offsetof(NelvistaDriver, ime));
  return Error::None;
}

// Allocates and sets up a record that nelvista_driver_destroy releases. If set-up fails, the
// object is destroyed and its memory returned with the same size and alignment, so the caller owns
// nothing on error.
Result<NelvistaDriver*> nelvista_driver_create(Allocator a, const NelvistaDriverInit& init) {
  void* mem = allocator_alloc(a, sizeof(NelvistaDriver), alignof(NelvistaDriver));
  if (!mem) return Error::OutOfMemory;
  auto* d = new (mem) NelvistaDriver();
  if (Error e = nelvista_driver_init(*d, a, init); e != Error::None) {
    d->~NelvistaDriver();
    allocator_free(a, mem, sizeof(NelvistaDriver), alignof(NelvistaDriver));
    return e;
  }
  return d;
}

// Takes a record made by nelvista_driver_create; null is ignored. The allocator is copied out
// first because it lives inside the record being destroyed.
void nelvista_driver_destroy(NelvistaDriver* d) {
  if (!d) return;
  const Allocator a = d->allocator;
  d->~NelvistaDriver();
  allocator_free(a, d, sizeof(NelvistaDriver), alignof(NelvistaDriver));
}

}  // namespace kz3
