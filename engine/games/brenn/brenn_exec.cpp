// games/brenn/brenn_exec.cpp: the brenn driver record and its request
// executor (types 0..21), the display fade, the surface hooks, the game
// catalogue's reports and the start-up.
#include <SDL_surface.h>

#include "games/brenn/brenn_private.h"

#include "gfx/anim.h"
#include "saves/save_backend.h"

namespace kz3 {
namespace {

constexpr uint32_t kSlots = kGfxSlotCount;

// Keeps the settings mirror in step on the way in and on every way out.
struct MirrorSync {
  BrennExecutor& x;
  // The first copy is made as the guard is built, so the guarded function starts from current
  // settings.
  explicit MirrorSync(BrennExecutor& e) : x(e) { sync(); }
  // By now the return value is computed, so this copy picks up whatever the request changed,
  // including when it failed halfway.
  ~MirrorSync() { sync(); }
  void sync() {
    // Requests that need no graphics, such as BindButton, also come through here, so a null gfx
    // just skips the copy.
    if (x.gfx) menu_settings_mirror_brenn(x.mirror, *x.gfx);
  }
};

// Hands the number of the failed SDL call site to the diagnostics; their answer becomes the
// request's result.
Error sdl_failure(BrennExecutor& x, uint8_t site) { return diag_catalogue_sdl(x.diag, site); }

// A slot as a surface: an invalid or empty slot is told to the host and
// slot 0 stands in.
Result<SDL_Surface*> slot_surface(GfxContext& g, uint32_t n) {
  Error e = Error::None;
  SurfaceSlot* s = gfx_get_surface(g, n, &e);
  // A null slot without a recorded error must still fail, so InvalidSurface fills in.
  if (!s) return e == Error::None ? Error::InvalidSurface : e;
  return s->surface;
}

void mark_screen(GfxContext& g) {
  // A screen slot outside the table marks nothing and raises no error.
  if (g.screen_slot < kSlots) gfx_mark_full(g.slots[g.screen_slot]);
}

// Asks one animation slot to stop, then runs frames until its state reads Stopped. The loop does
// not stop the slot itself except on a skip, so it depends on the frame callback to bring the
// state there.
Error wait_anim(BrennExecutor& x, uint32_t slot) {
  AnimContext& a = *x.anim;
  KZ3_TRY(anim_check_slot(a, slot));
  // A second bound beside the context's own check, because the number indexes the slot array
  // directly.
  if (slot >= kAnimSlotMax) return Error::InvalidAnimationRange;
  a.slots[slot].state = AnimSlotState::StopRequested;
  while (a.slots[slot].state != AnimSlotState::Stopped) {
    // Without a frame callback nothing in the loop could move the state on, so it gives up with an
    // error instead of spinning.
    if (!a.cb.next_frame) return Error::UnboundOperation;
    KZ3_TRY(a.cb.next_frame(a.cb.service));
    // Bit 0 of persistent together with a bound hook decides whether a skip is asked for, once
    // after each frame.
    if ((a.layout.persistent & 1) && a.hooks.skip_query) {
      bool skip = false;
      KZ3_TRY(a.hooks.skip_query(a.hooks.ctx, slot, &skip));
      if (skip) {
        // A skip ends the wait at once, so the state is set here instead of by a later frame.
        a.slots[slot].state = AnimSlotState::Stopped;
        break;
      }
    }
  }
  return Error::None;
}

// Starts the slots that are not stopped again on their own streams, using the data offset now held
// in VM memory. Stopped slots are left as they are.
Error repoint_anims(BrennExecutor& x) {
  AnimContext& a = *x.anim;
  if (!x.services || !x.services->vm || !x.services->vm->memory) return Error::UnboundOperation;
  // The smaller of the layout's limit and the array's bound, so a large layout value cannot run
  // past the slots.
  const uint32_t limit = a.layout.slot_limit < kAnimSlotMax ? a.layout.slot_limit : kAnimSlotMax;
  for (uint32_t i = 0; i < limit; ++i) {
    if (a.slots[i].state == AnimSlotState::Stopped) continue;
    // Read only once a slot that is not stopped turns up, so with all slots stopped no read can
    // fail.
    KZ3_TRY_READ(offset, vm_sysptr_read(*x.services->vm->memory, SysPtr::DataOffset));
    KZ3_TRY(anim_slot_init(a, i, a.slots[i].stream, offset));
  }
  return Error::None;
}

Error wait_release(BrennExecutor& x, uint32_t input) {
  // Tested before the loop, so a missing hook is an error even if the input is already up.
  if (!x.services || !x.poll || !x.delay) return Error::UnboundOperation;
  for (;;) {
    // The held state comes first: an input already released returns without a poll or a delay.
    KZ3_TRY_READ(held, brenn_held(*x.services, input));
    if (!held) return Error::None;
    // Polling between two held checks lets the next one see new input; the delay keeps the loop
    // from spinning.
    KZ3_TRY(x.poll(x.input_ctx));
    KZ3_TRY(x.delay(x.input_ctx, 16));
  }
}

Error bind_button(BrennExecutor& x, int32_t button, int32_t input) {
  // Both ranges are checked before any indexing. Buttons run from 0 to 20, so bindings and
  // user_bound need at least 21 entries.
  if (button < 0 || button > 20) return Error::InvalidControllerButton;
  if (input < 0 || input > 15 || input == 8) return Error::InvalidInput;
  if (!x.bindings) return Error::UnboundOperation;
  // A button the user has bound keeps that binding, and the caller still gets success.
  if (x.user_bound && x.user_bound[button]) return Error::None;
  x.bindings[button] = input;
  return Error::None;
}

Error surface_fill(BrennExecutor& x, const BrennSurfaceFillArgs& a) {
  SDL_Surface* s = a.surface;
  // With use_surface clear, the overlay lookup replaces whatever the surface field held; with it
  // set, a null surface is refused.
  if (!a.use_surface) {
    KZ3_TRY(gfx_get_overlay(*x.gfx, a.overlay, &s));
  } else if (!s) {
    return Error::InvalidSurfaceHandle;
  }
  const SDL_Rect r{a.rect.x, a.rect.y, a.rect.w, a.rect.h};
  // The colour has to be packed in the target's own pixel format, so this waits until the target
  // is known.
  const uint32_t colour = SDL_MapRGBA(s->format, a.rgba[0], a.rgba[1], a.rgba[2], a.rgba[3]);
  if (SDL_FillRect(s, &r, colour) != 0) return sdl_failure(x, a.site);
  return Error::None;
}

Error overlay_blit(BrennExecutor& x, const BrennOverlayBlitArgs& a) {
  SDL_Surface* ov = nullptr;
  KZ3_TRY(gfx_get_overlay(*x.gfx, a.overlay, &ov));
  KZ3_TRY_READ(src, slot_surface(*x.gfx, a.slot));
  // SDL writes the clipped rectangle back through the destination pointer, so the blit gets local
  // copies.
  SDL_Rect s{a.src.x, a.src.y, a.src.w, a.src.h};
  SDL_Rect d{a.dst.x, a.dst.y, a.dst.w, a.dst.h};
  if (SDL_BlitSurface(src, &s, ov, &d) != 0) return sdl_failure(x, a.site);
  return Error::None;
}

Error colour_key(BrennExecutor& x, const BrennColourKeyArgs& a) {
  KZ3_TRY_READ(s, slot_surface(*x.gfx, a.slot));
  // The key is a pixel value in this surface's format, not a plain RGB triple, so it is mapped for
  // each surface.
  const uint32_t key = SDL_MapRGB(s->format, a.rgb[0], a.rgb[1], a.rgb[2]);
  if (SDL_SetColorKey(s, a.enable ? SDL_TRUE : SDL_FALSE, key) != 0)
    return sdl_failure(x, a.site);
  return Error::None;
}

Error execute(BrennExecutor& x, const BrennRequest& r) {
  using namespace brenn_req;
  uint32_t word = 0;
  // The first four payload bytes are read before the kind is known. Kinds with one number use
  // word; those with a larger record read the payload again in their own case.
  std::memcpy(&word, r.payload, 4);
  // Both range tests lean on the order of the kinds in brenn_req. A new kind that uses graphics or
  // animation must fall inside its range, or its case would run without the null check below.
  const bool needs_gfx = r.kind >= FadedOut && r.kind <= Unlock;
  const bool needs_anim = r.kind >= AnimWait && r.kind <= AnimDraw;
  if ((needs_gfx && !x.gfx) || (needs_anim && !x.anim)) return Error::UnboundOperation;
  GfxContext* g = x.gfx;
  switch (r.kind) {
    case Diagnostic: {
      if (!x.diag.report) return Error::UnboundOperation;
      return x.diag.report(x.diag.ctx, brenn_request_args<GameDiagnostic>(r));
    }
    // With no hook bound this succeeds, as Notify does, while Voice and Diagnostic report an
    // unbound operation.
    case Auxiliary: return x.auxiliary ? x.auxiliary(x.host_ctx, r) : Error::None;
    case AnimWait: return wait_anim(x, word);
    case AnimRepoint: return repoint_anims(x);
    case AnimDraw: return anim_exec_draw_call(*x.anim, word);
    case Voice: {
      if (!x.play_voice) return Error::UnboundOperation;
      const auto a = brenn_request_args<BrennNameArgs>(r);
      return x.play_voice(x.audio_ctx, std::string_view(a.name, a.length));
    }
    case FadedOut: g->display_hidden = 1; return Error::None;
    // Unlike FadedOut, this also marks the whole screen slot as changed.
    case Shown:
      g->display_hidden = 0;
      mark_screen(*g);
      return Error::None;
    case ScreenDirty: mark_screen(*g); return Error::None;
    case RectDirty: {
      const auto a = brenn_request_args<BrennRectArgs>(r);
      // The slot indexes the array directly here, so it is checked first.
      if (a.slot >= kSlots) return Error::InvalidSurface;
      gfx_mark_dirty(g->slots[a.slot], a.rect);
      return Error::None;
    }
    case Fill: {
      const auto a = brenn_request_args<BrennRectArgs>(r);
      return gfx_fill(*g, a.slot, a.rect, a.colour);
    }
    case OverlayOn:
    case OverlayOff:
      if (word >= kGfxOverlayCount) return Error::InvalidOverlay;
      // Only bit 0 changes, and the other bits of visible are kept: 5 becomes 4 when switched off.
      if (r.kind == OverlayOn) g->overlays[word].visible |= 1;
      else g->overlays[word].visible &= uint8_t(~1u);
      mark_screen(*g);
      return Error::None;
    case SurfaceFill: return surface_fill(x, brenn_request_args<BrennSurfaceFillArgs>(r));
    case OverlayBlit: return overlay_blit(x, brenn_request_args<BrennOverlayBlitArgs>(r));
    case ColourKey: return colour_key(x, brenn_request_args<BrennColourKeyArgs>(r));
    // The flag and the rectangle are reset together so that they cannot disagree.
    case SlotClean:
      if (word >= kSlots) return Error::InvalidSurface;
      g->slots[word].dirty_flag = 0;
      g->slots[word].dirty = {};
      return Error::None;
    case Lock:
    case Unlock: {
      // The payload holds the surface pointer itself, not a slot number.
      auto* s = brenn_request_args<SDL_Surface*>(r);
      if (!s) return Error::InvalidSurfaceHandle;
      if (r.kind == Lock) return SDL_LockSurface(s) != 0 ? sdl_failure(x, 19) : Error::None;
      if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
      return Error::None;
    }
    case BindButton: {
      // Two 32-bit values in a row, the button and then the input, as brenn_start packs them.
      int32_t v[2];
      std::memcpy(v, r.payload, sizeof v);
      return bind_button(x, v[0], v[1]);
    }
    case Notify: return x.notify ? x.notify(x.host_ctx, word) : Error::None;
    case WaitRelease: return wait_release(x, word);
    default: return Error::Unexpected;
  }
}

}  // namespace

Error brenn_exec_command(BrennExecutor& x, BrennDriver&, const BrennRequest& r) {
  // Must be declared before execute runs, so that its destructor covers the error returns too.
  MirrorSync sync(x);
  return execute(x, r);
}

// A null colour chooses the fade-in; otherwise the fade-out receives the colour pointed to.
Error brenn_display_fade(BrennExecutor& x, BrennDriver&, const uint32_t* colour,
                         uint32_t duration, const EffectProgress& progress) {
  if (!x.gfx) return Error::UnboundOperation;
  MirrorSync sync(x);
  if (colour) return gfx_display_fade_out(*x.gfx, *colour, duration, progress);
  return gfx_display_fade_in(*x.gfx, duration, progress);
}

// Resolves an overlay or a slot to a checked pixel view. The two out pointers may be null and are
// written only on success.
PixelViewResult brenn_surface_select(BrennExecutor& x, bool overlay, uint32_t n,
                                     SDL_Surface** surface, bool* must_lock) {
  if (!x.gfx) return {{}, Error::UnboundOperation};
  SDL_Surface* s = nullptr;
  if (overlay) {
    if (Error e = gfx_get_overlay(*x.gfx, n, &s); e != Error::None) return {{}, e};
  } else {
    Result<SDL_Surface*> got = slot_surface(*x.gfx, n);
    if (!got.ok()) return {{}, got.error};
    s = got.value;
  }
  PixelViewResult v = gfx_pixel_view_from_surface(s);
  if (v.error != Error::None) return v;
  const PixelView& p = v.view;
  // A row must hold all its pixels: 640 pixels at 4 bytes need a pitch of at least 2560. The
  // product is taken in 64 bits so it cannot overflow, and 2-byte pixels are refused.
  if (p.pitch < 0 || p.width < 0 || p.height < 0 || !p.pixels ||
      (p.bpp != 1 && p.bpp != 3 && p.bpp != 4) || int64_t(p.pitch) < int64_t(p.width) * p.bpp)
    return {{}, Error::InvalidSurface};
  if (surface) *surface = s;
  if (must_lock) *must_lock = SDL_MUSTLOCK(s);
  return v;
}

Result<uint8_t> brenn_surface_dirty(BrennExecutor& x, uint32_t n) {
  if (!x.gfx) return Error::UnboundOperation;
  if (n >= kSlots) return Error::InvalidSurface;
  return x.gfx->slots[n].dirty_flag;
}

// The way in for requests that hold only the driver. With no executor the failure goes through the
// services' missing-route report when there are services, else it is returned plainly.
Error brenn_run(BrennDriver& d, const BrennRequest& r) {
  if (!d.exec) {
    if (d.services)
      return sys_missing_route(*d.services, "the brenn executor is not wired",
                               Error::UnboundOperation);
    return Error::UnboundOperation;
  }
  return brenn_exec_command(*d.exec, d, r);
}

namespace {
Error report(BrennDriver& d, uint16_t kind, uint32_t a, uint32_t b) {
  GameDiagnostic g;
  // The two values sit at payload bytes 0 and 4.
  g.payload.put_u32(0, a);
  g.payload.put_u32(4, b);
  g.kind = kind;
  return brenn_run(d, brenn_request(brenn_req::Diagnostic, g));
}
}  // namespace

Error brenn_warn(BrennDriver& d, uint16_t kind, uint32_t a, uint32_t b) {
  return report(d, kind, a, b);
}

// Never returns None: a report that succeeds becomes FatalCallbackReturned, so a caller can return
// this directly and be sure to stop.
Error brenn_error(BrennDriver& d, uint16_t kind, uint32_t a, uint32_t b) {
  const Error e = report(d, kind, a, b);
  return e == Error::None ? Error::FatalCallbackReturned : e;
}

// Holds the caller to one step per step ticks since *mark. With mark 100, step 16 and the clock at
// 110, it sleeps 6 and leaves mark at 116; at 130 it does not sleep and mark becomes 130.
Error brenn_pace(EngineServiceTable& t, uint32_t* mark, uint32_t step) {
  KZ3_TRY_READ(now0, brenn_ticks(t));
  uint32_t now = now0;
  // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFF0 to 4 is 20 ticks.
  const uint32_t passed = now - *mark;
  if (passed < step) {
    KZ3_TRY(brenn_sleep(t, step - passed));
    // Uses the planned wake time instead of reading the clock again, so oversleeping shortens the
    // next wait.
    now += step - passed;
  }
  *mark = now;
  return Error::None;
}

Error brenn_driver_init(BrennDriver& d, EngineServiceTable* services, SaveBackend* save,
                        BrennExecutor* exec) {
  // Only the allocator outlives the reset below; the other fields return to their defaults.
  const Allocator a = d.allocator;
  d = BrennDriver{};
  d.allocator = a;
  const VmMemory* m = services && services->vm ? services->vm->memory : nullptr;
  // Not this game's memory, or a save backend over other memory: the
  // default record.
  if (!m || !m->layout || m->layout->game != GameId::Brenn || !save || save->memory != m)
    return Error::None;
  d.services = services;
  d.save = save;
  d.exec = exec;
  d.menu.sys = services;
  d.menu.vm = services->vm->memory;
  d.menu.item_window = &d.bar;
  d.menu.move_speed = 1;
  // Must follow the reset, which would wipe the hooks.
  brenn_item_window_bind(d);
  return Error::None;
}

void brenn_driver_release(BrennDriver& d) {
  // Taken by reference so the null is stored in the array, which makes a second release harmless.
  for (CgImage*& img : d.util.bad_end) {
    // The result is dropped so that one failed release does not keep the rest from being handed
    // back.
    if (img && d.services && d.services->asset_release)
      (void)d.services->asset_release(d.services->context, img);
    img = nullptr;
  }
}

Error brenn_start(BrennDriver& d, bool controller_ui) {
  // Null after brenn_driver_init fell back to the default record, which it reports as success.
  if (!d.services) return Error::GameNotConstructed;
  EngineServiceTable& t = *d.services;
  // Each pair fills fields 0 and 1 of a volume command; the cast to unsigned keeps the bits of the
  // negative level.
  const int32_t levels[3][2] = {{0, -1500}, {1, -1500}, {4, -500}};
  for (const auto& l : levels)
    KZ3_TRY(sys_command_routed(t, GameCommand(bcmd::Volume).f(0, uint32_t(l[0])).f(1, uint32_t(l[1])).c));
  // Button 4 gets input 14 and button 6 gets input 13, unless the user has bound them.
  const int32_t buttons[2][2] = {{4, 14}, {6, 13}};
  for (const auto& b : buttons)
    KZ3_TRY(brenn_run(d, brenn_request(brenn_req::BindButton, b)));
  if (!controller_ui) return Error::None;
  // The mode must be chosen before the bar is first opened, since open_bar prepares either the
  // overlay or a host window according to it.
  if (d.bar.opened) return Error::ItemWindowAlreadyCreated;
  d.bar.in_screen = 1;
  d.bar.window_reference_mode = 1;
  return Error::None;
}

}  // namespace kz3

namespace kz3 {

// brenn's flag masks: the music bit (0x0004, which VM set-up sets, so
// music plays from the start); the game has no voice or far-call bit.
const FlagMaskTable kFlagMasksBrenn = [] {
  // Starting from the defaults keeps the masks that are not replaced below.
  FlagMaskTable t = kFlagMasksDefault;
  t.masks[11] = 0x0004;
  t.masks[10] = kFlagUndefined;
  t.masks[kFlagProcedureCall] = kFlagUndefined;
  return t;
}();

}  // namespace kz3
