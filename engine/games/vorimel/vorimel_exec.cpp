// games/vorimel/vorimel_exec.cpp: the request executors of the vorimel family. Each game
// accepts only its own requests; the shared ones call the graphics,
// animation, audio, cursor and platform services of the executor context,
// the family's blends work on the 24-bit surface slots directly.
#include <SDL_surface.h>

#include <cstdint>

#include "gfx/anim.h"
#include "audio/audio_diag.h"
#include "audio/audio_interface.h"
#include "games/vorimel/vorimel_private.h"

namespace kz3 {
namespace {

// The audio catalogue's sites of the invalid-channel warnings.
constexpr uint8_t kSiteSeFade = static_cast<uint8_t>(AudioDiagSite::SeFade);
constexpr uint8_t kSiteVoicePlay = static_cast<uint8_t>(AudioDiagSite::VoicePlay);

// The cast holds only for a context pointer that vorimel_audio_ops stored, since nothing checks
// the type or tests for null before the dereference.
AudioInterface& audio_of(void* ctx) { return *static_cast<AudioInterface*>(ctx); }

// Reports a missing service through the engine's route when the record has a service table, and
// otherwise returns the bare UnboundOperation. A partly filled record or test context thus gets an
// error instead of a call through a null pointer.
Error unwired(VorimelDriver& d, std::string_view what) {
  if (d.services) return sys_missing_route(*d.services, what, Error::UnboundOperation);
  return Error::UnboundOperation;
}

// --- Surfaces ----------------------------------------------------------------------

struct View {
  // The surface is kept beside its pixel view because locking and unlocking need the SDL object,
  // while the pixel loops use only the view.
  SDL_Surface* s = nullptr;
  PixelView v{};
};

// Turns a looked-up slot into a view. A null slot hands back the caller's error `e`, so the reason
// for the failed lookup survives. Formats other than three bytes per pixel are refused here
// because pixel() and the loops step by exactly 3 bytes.
Result<View> view_of(SurfaceSlot* slot, Error e) {
  if (!slot) return e;
  const PixelViewResult pv = gfx_pixel_view_from_surface(slot->surface);
  if (pv.error != Error::None) return pv.error;
  if (pv.view.bpp != 3) return Error::InvalidBpp;
  return View{slot->surface, pv.view};
}

// A source: the invalid-surface rule (slot 0 stands in after the warning).
Result<View> source(GfxContext& g, uint32_t n) {
  Error e = Error::None;
  SurfaceSlot* s = gfx_get_surface(g, n, &e);
  return view_of(s, e);
}

// A destination: numbers of 24 or more are refused before anything is drawn.
Result<View> dest(GfxContext& g, uint32_t n) {
  // This test has to precede source(): its lookup would put slot 0 in place of a bad number, and
  // the request would then draw over slot 0 instead of failing.
  if (n >= kGfxSlotCount) {
    gfx_warn(g, PlatformDiagnostic::values(1, n));
    return Error::InvalidSurface;
  }
  return source(g, n);
}

// Locks that undo themselves in reverse order.
class Locks {
 public:
  // Runs on every exit, so when a second or third lock fails, the ones already taken are released.
  ~Locks() {
    while (n_ > 0) SDL_UnlockSurface(s_[--n_]);
  }
  Error lock(GfxContext& g, SDL_Surface* s, uint8_t site) {
    // One surface may be both source and destination of a request. It is then locked once, which
    // keeps the unlocks in the destructor matched to the locks.
    for (int i = 0; i < n_; ++i)
      if (s_[i] == s) return Error::None;
    bool locked = false;
    KZ3_TRY(gfx_lock_surface(g, s, site, &locked));
    // Only a lock that was really taken is recorded for unlocking. Three entries are enough
    // because three(), the largest user, locks two sources and one destination.
    if (locked && n_ < 3) s_[n_++] = s;
    return Error::None;
  }

 private:
  SDL_Surface* s_[3] = {};
  int n_ = 0;
};

// The part of a w x h rectangle that lies inside every surface it touches:
// origins (x, y) per surface, in 64 bits.
struct Span {
  // The ranges are half open: x1 and y1 lie one past the last column and row.
  int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // offsets into the rectangle
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// Starts from the full rectangle and narrows it once per surface, so one set of offsets serves
// them all. For width 100, a surface touched at x = -10 raises x0 to 10, and a 640-wide one
// touched at x = 600 lowers x1 to 40, leaving columns 10 to 39. A zero or negative size, or no
// overlap, gives an empty span.
Span clip(int64_t w, int64_t h, std::initializer_list<std::pair<GfxPoint, const PixelView*>> at) {
  Span s{0, w, 0, h};
  for (const auto& [p, v] : at) {
    s.x0 = std::max<int64_t>(s.x0, -int64_t{p.x});
    s.y0 = std::max<int64_t>(s.y0, -int64_t{p.y});
    s.x1 = std::min<int64_t>(s.x1, int64_t{v->width} - p.x);
    s.y1 = std::min<int64_t>(s.y1, int64_t{v->height} - p.y);
  }
  return s;
}

// The coordinates must already be clipped: a negative x or y would turn into a huge offset in the
// unsigned casts. Rows are stepped by pitch, not width x 3, as SDL may pad them.
uint8_t* pixel(const PixelView& v, int64_t x, int64_t y) {
  return v.pixels + static_cast<size_t>(y) * static_cast<size_t>(v.pitch) +
         static_cast<size_t>(x) * 3;
}

// Marks only the clipped part, moved back to surface coordinates: a point at x = -10 with x0 = 10
// gives a dirty rectangle starting at 0. Callers return on an empty span first, so the size passed
// on is positive.
void mark(GfxContext& g, uint32_t slot, const GfxPoint& p, const Span& s) {
  if (slot >= kGfxSlotCount) return;
  gfx_mark_dirty(g.slots[slot], {static_cast<int32_t>(p.x + s.x0), static_cast<int32_t>(p.y + s.y0),
                                 static_cast<int32_t>(s.x1 - s.x0),
                                 static_cast<int32_t>(s.y1 - s.y0)});
}

// The callers' weights add up to 257, not 256. The largest sum is 255 x 257 = 65535, which shifts
// down to 255 and fits the byte, and two equal inputs come out unchanged.
uint8_t mix(uint32_t a, uint32_t wa, uint32_t b, uint32_t wb) {
  return static_cast<uint8_t>((a * wa + b * wb) >> 8);
}

GfxPoint origin(const GfxRect& r) { return {r.x, r.y}; }

// Blends a source rectangle over the destination at one alpha for the whole request, leaving the
// destination alone wherever the source pixel equals the key colour.
Error blend_keyed(GfxContext& g, const VorimelRequest& r) {
  KZ3_TRY_READ(s, source(g, r.src));
  KZ3_TRY_READ(d, dest(g, r.dst));
  const Span sp = clip(r.rect.w, r.rect.h, {{origin(r.rect), &s.v}, {r.point, &d.v}});
  if (sp.empty()) return Error::None;
  Locks locks;
  KZ3_TRY(locks.lock(g, s.s, 60));
  KZ3_TRY(locks.lock(g, d.s, 61));
  // Widens each 5-bit field of the key to a byte with its low three bits clear, the highest field
  // going to byte 0. Key 0x7C00 becomes F8, 00, 00. The comparison is exact, so a source byte of
  // FF does not match F8.
  const uint8_t k0 = (r.key >> 7) & 0xF8, k1 = (r.key >> 2) & 0xF8, k2 = (r.key << 3) & 0xF8;
  // Alpha 255 gives weights 256 and 1, which yields the source exactly; alpha 0 gives 1 and 256,
  // which leaves the destination as it was. With alpha 127, source 200 over 100 is (200 x 128 +
  // 100 x 129) >> 8 = 150.
  const uint32_t wa = uint32_t{r.alpha} + 1, wb = 256 - r.alpha;
  for (int64_t y = sp.y0; y < sp.y1; ++y) {
    const uint8_t* sp_ = pixel(s.v, r.rect.x + sp.x0, r.rect.y + y);
    uint8_t* dp = pixel(d.v, r.point.x + sp.x0, r.point.y + y);
    for (int64_t x = sp.x0; x < sp.x1; ++x, sp_ += 3, dp += 3) {
      if (sp_[0] == k0 && sp_[1] == k1 && sp_[2] == k2) continue;
      for (int k = 0; k < 3; ++k) dp[k] = mix(sp_[k], wa, dp[k], wb);
    }
  }
  mark(g, r.dst, r.point, sp);
  return Error::None;
}

// Draws a rectangle through a mask held in VM memory, where 0 means full source, 1 to 7 increasing
// shares of the destination, and 8 or more an untouched destination pixel.
Error blend_vm_mask(GfxContext& g, const VmMemory& m, const VorimelRequest& r) {
  KZ3_TRY_READ(s, source(g, r.src));
  KZ3_TRY_READ(d, dest(g, r.dst));
  const Span sp = clip(r.rect.w, r.rect.h, {{origin(r.rect), &s.v}, {r.point, &d.v}});
  if (sp.empty()) return Error::None;
  const uint64_t w = static_cast<uint64_t>(sp.x1 - sp.x0), h = static_cast<uint64_t>(sp.y1 - sp.y0);
  // The whole mask must lie in VM memory, or the request succeeds without drawing. Testing the
  // offset first keeps the subtraction from wrapping. With 1000 bytes of memory and offset 900, a
  // 20 x 10 area needs 200 bytes but only 100 remain.
  if (r.vm_offset > m.size || m.size - r.vm_offset < w * h) return Error::None;
  Locks locks;
  KZ3_TRY(locks.lock(g, s.s, 60));
  KZ3_TRY(locks.lock(g, d.s, 61));
  const uint8_t* mask = m.image + r.vm_offset;
  for (int64_t y = sp.y0; y < sp.y1; ++y) {
    const uint8_t* sp_ = pixel(s.v, r.rect.x + sp.x0, r.rect.y + y);
    uint8_t* dp = pixel(d.v, r.point.x + sp.x0, r.point.y + y);
    for (int64_t x = sp.x0; x < sp.x1; ++x, sp_ += 3, dp += 3) {
      // The mask advances once per visible pixel with no gap between rows, so its row length is
      // the clipped width. It must advance for untouched pixels too, or the later ones would read
      // the wrong byte.
      const uint8_t mv = *mask++;
      if (mv == 0) {
        std::memcpy(dp, sp_, 3);
      } else if (mv < 8) {
        // Setting the low bit of the source weight brings the sum to 257, as mix() expects. Mask 4
        // gives 128 for the destination and 129 for the source, so source 200 over 100 becomes
        // 150.
        const uint32_t wd = 32u * mv, ws = (256u - 32u * mv) | 1u;
        for (int k = 0; k < 3; ++k) dp[k] = mix(sp_[k], ws, dp[k], wd);
      }
    }
  }
  mark(g, r.dst, r.point, sp);
  return Error::None;
}

// The three-surface requests: the first source's rectangle, the second
// source at its point and the destination at its point.
template <class Pixel>
Error three(GfxContext& g, const VorimelRequest& r, Pixel&& fn) {
  // All three surfaces are resolved before any lock or write, so a bad number in any of them
  // leaves the destination untouched.
  KZ3_TRY_READ(a, source(g, r.src));
  KZ3_TRY_READ(b, source(g, r.src2));
  KZ3_TRY_READ(d, dest(g, r.dst));
  // One span is clipped against all three surfaces, so a pixel is drawn only where both sources
  // and the destination have one. This lets the loop walk three pointers without further bounds
  // checks.
  const Span sp = clip(r.rect.w, r.rect.h,
                       {{origin(r.rect), &a.v}, {r.point2, &b.v}, {r.point, &d.v}});
  if (sp.empty()) return Error::None;
  Locks locks;
  KZ3_TRY(locks.lock(g, a.s, 60));
  KZ3_TRY(locks.lock(g, d.s, 61));
  KZ3_TRY(locks.lock(g, b.s, 62));
  for (int64_t y = sp.y0; y < sp.y1; ++y) {
    const uint8_t* ap = pixel(a.v, r.rect.x + sp.x0, r.rect.y + y);
    const uint8_t* bp = pixel(b.v, r.point2.x + sp.x0, r.point2.y + y);
    uint8_t* dp = pixel(d.v, r.point.x + sp.x0, r.point.y + y);
    // The callback gets the row counted from the first visible one, not from the top of the
    // requested rectangle. `d` may alias `a` or `b` when the slots are the same, so a callback has
    // to read a byte before it overwrites it.
    for (int64_t x = sp.x0; x < sp.x1; ++x, ap += 3, bp += 3, dp += 3) fn(y - sp.y0, ap, bp, dp);
  }
  mark(g, r.dst, r.point, sp);
  return Error::None;
}

// Mixes two sources into the destination, alpha being the first source's share; the destination's
// old content plays no part.
Error blend_pair(GfxContext& g, const VorimelRequest& r, bool copy_opaque) {
  // With `copy_opaque`, full alpha becomes a plain copy of the first source, and the second one is
  // neither looked up nor allowed to clip the area.
  if (copy_opaque && r.alpha == 255) {
    // dest() is called here for its warning and error; the number is already known to be out of
    // range.
    if (r.dst >= kGfxSlotCount) return dest(g, r.dst).error;
    return gfx_copy(g, r.src, r.rect, r.dst, r.point);
  }
  const uint32_t wa = uint32_t{r.alpha} + 1, wb = 256 - r.alpha;
  return three(g, r, [&](int64_t, const uint8_t* a, const uint8_t* b, uint8_t* d) {
    for (int k = 0; k < 3; ++k) d[k] = mix(a[k], wa, b[k], wb);
  });
}

// Crossfades from the first source to the second with one alpha per row, so a table of differing
// values makes a vertical wipe.
Error crossfade_pair(GfxContext& g, const VmMemory& m, const VorimelRequest& r) {
  return three(g, r, [&](int64_t row, const uint8_t* a, const uint8_t* b, uint8_t* d) {
    // The table's entries lie 256 bytes apart: with offset 1000, row 3 reads byte 1768. An entry
    // beyond VM memory counts as 0, so that row shows the first source.
    const uint64_t at = r.vm_offset + 256u * static_cast<uint64_t>(row);
    const uint8_t alpha = at < m.size ? m.image[at] : 0;
    if (alpha == 0) {
      std::memcpy(d, a, 3);
    } else if (alpha == 255) {
      std::memcpy(d, b, 3);
    } else {
      // Here alpha is the second source's share, the reverse of blend_pair. With alpha 64, a = 100
      // and b = 200 the result is (200 x 65 + 100 x 192) >> 8 = 125.
      for (int k = 0; k < 3; ++k) d[k] = mix(b[k], alpha + 1u, a[k], 256u - alpha);
    }
  });
}

Error copy_color_mask(GfxContext& g, const VorimelRequest& r) {
  // Unlike the RGB555 key of blend_keyed, this one holds whole bytes, the lowest compared with the
  // pixel's first byte. First-source pixels equal to it are replaced by the second source's.
  const uint8_t k0 = r.key & 0xFF, k1 = (r.key >> 8) & 0xFF, k2 = (r.key >> 16) & 0xFF;
  return three(g, r, [&](int64_t, const uint8_t* a, const uint8_t* b, uint8_t* d) {
    std::memcpy(d, a[0] == k0 && a[1] == k1 && a[2] == k2 ? b : a, 3);
  });
}

// Draws a source with its own per-pixel alpha, read from the slot's shadow plane.
Error blend_alpha_plane(GfxContext& g, const VorimelRequest& r) {
  if (r.dst >= kGfxSlotCount) return dest(g, r.dst).error;
  Error e = Error::None;
  SurfaceSlot* src_slot = gfx_get_surface(g, r.src, &e);
  if (!src_slot) return e;
  KZ3_TRY_READ(s, view_of(src_slot, Error::InvalidSurface));
  const uint64_t plane_len = uint64_t(s.v.width) * uint64_t(s.v.height);
  // The plane is read as one byte per pixel with no row padding, so it needs width x height bytes.
  // A source with none, or with one too short, is treated as opaque and copied.
  if (!src_slot->shadow || src_slot->shadow_len < plane_len)
    return gfx_copy(g, r.src, r.rect, r.dst, r.point);
  SurfaceSlot* dst_slot = gfx_get_surface(g, r.dst, &e);
  if (!dst_slot) return e;
  KZ3_TRY_READ(d, view_of(dst_slot, Error::InvalidSurface));
  const Span sp = clip(r.rect.w, r.rect.h, {{origin(r.rect), &s.v}, {r.point, &d.v}});
  if (sp.empty()) return Error::None;
  const uint64_t dplane_len = uint64_t(d.v.width) * uint64_t(d.v.height);
  // The destination's plane is optional: when absent or too short it is simply not updated, and
  // the colours are drawn all the same.
  uint8_t* dplane = dst_slot->shadow && dst_slot->shadow_len >= dplane_len ? dst_slot->shadow : nullptr;
  Locks locks;
  KZ3_TRY(locks.lock(g, s.s, 60));
  KZ3_TRY(locks.lock(g, d.s, 61));
  for (int64_t y = sp.y0; y < sp.y1; ++y) {
    const int64_t sy = r.rect.y + y, dy = r.point.y + y;
    for (int64_t x = sp.x0; x < sp.x1; ++x) {
      const int64_t sx = r.rect.x + x, dx = r.point.x + x;
      // Planes are indexed by width while pixel() uses the pitch, so both positions are worked out
      // from the coordinates for each pixel.
      const uint8_t a = src_slot->shadow[static_cast<size_t>(sy * s.v.width + sx)];
      if (a == 0) continue;
      const uint8_t* sp_ = pixel(s.v, sx, sy);
      uint8_t* dp = pixel(d.v, dx, dy);
      if (a == 255) {
        std::memcpy(dp, sp_, 3);
        // Only fully opaque pixels raise the destination's plane; partly blended ones change the
        // colour and keep the plane value they had.
        if (dplane) dplane[static_cast<size_t>(dy * d.v.width + dx)] = 255;
      } else {
        for (int k = 0; k < 3; ++k) dp[k] = mix(sp_[k], a + 1u, dp[k], 256u - a);
      }
    }
  }
  mark(g, r.dst, r.point, sp);
  return Error::None;
}

// --- Animation, audio, waits --------------------------------------------------------

Error anim_wait(AnimContext& a, uint32_t slot) {
  KZ3_TRY(anim_check_slot(a, slot));
  // Guards the array index below whatever anim_check_slot has accepted.
  if (slot >= kAnimSlotMax) return Error::InvalidAnimationRange;
  a.slots[slot].state = static_cast<AnimSlotState>(3);
  if (!a.cb.next_frame) return Error::UnboundOperation;
  // Nothing in this loop changes the state; it relies on the frame callback to advance the
  // animation until the slot stops. There is no frame limit, so only a stopped slot or a failing
  // frame ends the wait.
  while (a.slots[slot].state != AnimSlotState::Stopped)
    KZ3_TRY(a.cb.next_frame(a.cb.service));
  return Error::None;
}

// Starts the running slots again from their own streams at the data offset the VM holds now, so
// they do not keep one from before the data moved. Stopped slots are skipped, and with none
// running the VM pointer is not read. A failure leaves earlier slots already set up anew.
Error anim_rebase(AnimContext& a, const VmMemory& m, uint32_t limit) {
  // The limit comes from the family row, so it is cut to the size of the slot array before the
  // loop indexes it.
  if (limit > kAnimSlotMax) limit = kAnimSlotMax;
  for (uint32_t i = 0; i < limit; ++i) {
    if (a.slots[i].state == AnimSlotState::Stopped) continue;
    KZ3_TRY_READ(offset, vm_sysptr_read(m, SysPtr::DataOffset));
    KZ3_TRY(anim_slot_init(a, i, a.slots[i].stream, offset));
  }
  return Error::None;
}

Error voice_play(VorimelExecContext& x, VorimelDriver& d, const VorimelRequest& r) {
  VorimelAudioOps& au = x.audio;
  if (!au.play || !au.warn || !au.playing) return unwired(d, "the vorimel family's audio is not wired");
  if (r.channel >= 2) {
    // A bad channel only warns: if the warning call succeeds, the request carries on to the wait
    // below.
    KZ3_TRY(au.warn(au.ctx, 1, kSiteVoicePlay, r.channel));
  } else {
    // Voice channels 0 and 1 are audio channels 4 and 5.
    KZ3_TRY(au.play(au.ctx, 3, 4 + r.channel, r.name, false));
  }
  if (!r.wait) return Error::None;
  for (;;) {
    KZ3_TRY_READ(playing, au.playing(au.ctx, 4));
    if (!playing) return Error::None;
    // The frame operation is needed only once a wait finds the voice still playing, so requests
    // without a wait work when it is unset. Running whole engine frames keeps input and drawing
    // alive meanwhile.
    if (!x.platform.frame) return unwired(d, "the engine frame of the vorimel family is not wired");
    KZ3_TRY(x.platform.frame(x.platform.ctx));
  }
}

Error screen_dirty(GfxContext& g) {
  if (g.screen_slot >= kGfxSlotCount) return Error::InvalidSurface;
  gfx_mark_full(g.slots[g.screen_slot]);
  return Error::None;
}

// Common body of the three executors. It first matches the record's family row with the calling
// executor, then checks that this game numbers the operation, and only then looks for the services
// that the operation needs. A missing service therefore fails only the requests that use it.
Error run(VorimelExecContext& x, VorimelDriver& d, const VorimelRequest& r, VorimelFlavor own) {
  if (!d.row || d.row->flavor != own) return Error::IncompatibleDriverState;
  // A request the game does not have is never built; one that arrives anyway
  // is refused.
  if (vorimel_request_number(own, r.op) < 0) return Error::UnboundOperation;
  GfxContext* g = x.gfx;
  auto need_gfx = [&]() { return g ? Error::None : unwired(d, "the graphics context of the vorimel family is not wired"); };
  // Follows the service table to the VM and its memory, giving null if a link is absent. It is
  // looked up per request instead of being stored.
  auto memory = [&]() -> const VmMemory* {
    return d.services && d.services->vm ? d.services->vm->memory : nullptr;
  };
  switch (r.op) {
    case VorimelOp::Forward:
      if (!x.diag.report || !r.forward) return unwired(d, "the game diagnostic report is not wired");
      return x.diag.report(x.diag.ctx, *r.forward);
    case VorimelOp::CursorSet:
      if (!x.cursor.load) return unwired(d, "cursor_load is not built");
      return x.cursor.load(x.cursor.ctx, r.timings, r.timing_count, r.first, r.frames);
    case VorimelOp::AnimRun:
      if (!x.anim) return unwired(d, "the animation context of the vorimel family is not wired");
      return anim_wait(*x.anim, r.slot);
    case VorimelOp::AnimRebase: {
      const VmMemory* m = memory();
      if (!x.anim || !m) return unwired(d, "the animation context of the vorimel family is not wired");
      return anim_rebase(*x.anim, *m, d.row->anim_slot_limit);
    }
    case VorimelOp::AnimQuery: {
      if (!x.anim) return unwired(d, "the animation context of the vorimel family is not wired");
      KZ3_TRY(anim_check_slot(*x.anim, r.slot));
      if (r.slot >= kAnimSlotMax) return Error::InvalidAnimationRange;
      // A null result pointer is accepted and the answer dropped; the slot is still checked, so a
      // bad number fails either way.
      if (r.result) *r.result = x.anim->slots[r.slot].state != AnimSlotState::Stopped;
      return Error::None;
    }
    case VorimelOp::SeStop:
      if (!x.audio.se_stop) return unwired(d, "the vorimel family's audio is not wired");
      return x.audio.se_stop(x.audio.ctx, r.channel);
    case VorimelOp::SeFade:
      if (!x.audio.volume_fade || !x.audio.warn) return unwired(d, "the vorimel family's audio is not wired");
      if (r.channel >= 3) return x.audio.warn(x.audio.ctx, 0, kSiteSeFade, r.channel);
      // Sound-effect channels 0 to 2 are audio channels 1 to 3, just below the voice channels that
      // begin at 4.
      return x.audio.volume_fade(x.audio.ctx, r.channel + 1, r.volume, r.duration, r.stop, r.wait);
    case VorimelOp::VoicePlay: return voice_play(x, d, r);
    case VorimelOp::DisplayFadeIn:
      KZ3_TRY(need_gfx());
      return gfx_display_fade_in(*g, r.duration, EffectProgress{});
    case VorimelOp::DisplayFadeOut:
      KZ3_TRY(need_gfx());
      return gfx_display_fade_out(*g, r.colour, r.duration, EffectProgress{});
    case VorimelOp::ScreenDirty:
      KZ3_TRY(need_gfx());
      return screen_dirty(*g);
    case VorimelOp::TextInput:
      if (!x.platform.text_input) return unwired(d, "the platform's text input is not wired");
      return x.platform.text_input(x.platform.ctx, r.on != 0);
    case VorimelOp::ScreenTextureCopy:
      if (!x.platform.render_copy) return unwired(d, "the platform's render copy is not wired");
      return x.platform.render_copy(x.platform.ctx, r.rect, r.dest_rect);
    case VorimelOp::Present:
      if (!x.platform.present) return unwired(d, "the platform's present is not wired");
      return x.platform.present(x.platform.ctx);
    case VorimelOp::BlendKeyed:
      KZ3_TRY(need_gfx());
      return blend_keyed(*g, r);
    case VorimelOp::BlendMaskColor:
      KZ3_TRY(need_gfx());
      if (r.dst >= kGfxSlotCount) return dest(*g, r.dst).error;
      return gfx_blend_with_mask_color_to(*g, {r.rect, r.src, r.point, r.dst}, r.mask_surface,
                                          r.flag);
    case VorimelOp::BlendVmMask: {
      KZ3_TRY(need_gfx());
      const VmMemory* m = memory();
      if (!m) return unwired(d, "VM memory is not wired");
      return blend_vm_mask(*g, *m, r);
    }
    case VorimelOp::OverlayUpdate:
      KZ3_TRY(need_gfx());
      // The overlay functions draw into the layers; marking the screen slot afterwards is what
      // gets the change shown, and it is skipped if the update fails.
      if (d.row->flavor == VorimelFlavor::Sirenhal) KZ3_TRY(sirenhal_overlay_update(d));
      else KZ3_TRY(vorimel_overlay_update(*g, d));
      return screen_dirty(*g);
    case VorimelOp::BlendPair:
      KZ3_TRY(need_gfx());
      // Only sirenhal takes the plain-copy path at full alpha, so for the other flavors a bad
      // second source is still noticed there.
      return blend_pair(*g, r, d.row->flavor == VorimelFlavor::Sirenhal);
    case VorimelOp::CopyOrBlend:
      KZ3_TRY(need_gfx());
      // Alpha 0 returns before the destination is checked, so an invisible draw neither warns nor
      // fails on a bad slot number.
      if (r.alpha == 0) return Error::None;
      if (r.dst >= kGfxSlotCount) return dest(*g, r.dst).error;
      if (r.alpha == 255) return gfx_copy(*g, r.src, r.rect, r.dst, r.point);
      return gfx_blend(*g, r.src, r.rect, r.dst, r.point, r.alpha);
    case VorimelOp::WindowClear:
      KZ3_TRY(need_gfx());
      // The strip starts at row 342 and is 138 high, which reaches exactly the bottom of a 480-row
      // screen.
      return gfx_fill(*g, 9, {0, 342, 640, 138}, 0xFF00);
    case VorimelOp::ScreenCopy:
      KZ3_TRY(need_gfx());
      if (r.dst >= kGfxSlotCount) return dest(*g, r.dst).error;
      // Copies a full 640 x 480 screen; the request's rectangle and point are not used.
      return gfx_copy(*g, r.src, {0, 0, 640, 480}, r.dst, {0, 0});
    case VorimelOp::CopyColorMask:
      KZ3_TRY(need_gfx());
      return copy_color_mask(*g, r);
    case VorimelOp::CrossfadePair: {
      KZ3_TRY(need_gfx());
      const VmMemory* m = memory();
      if (!m) return unwired(d, "VM memory is not wired");
      return crossfade_pair(*g, *m, r);
    }
    case VorimelOp::ScreenRestore:
      KZ3_TRY(need_gfx());
      // Puts slot 2 back over slot 0. The screen slot is marked as a whole only if the copy
      // succeeds.
      KZ3_TRY(gfx_copy(*g, 2, {0, 0, 640, 480}, 0, {0, 0}));
      return screen_dirty(*g);
    case VorimelOp::BlendAlphaPlane:
      KZ3_TRY(need_gfx());
      return blend_alpha_plane(*g, r);
  }
  return Error::UnboundOperation;
}

}  // namespace

// Wraps the audio interface in plain function pointers. Only its address is kept, so the interface
// must outlive the returned operations.
VorimelAudioOps vorimel_audio_ops(AudioInterface& a) {
  VorimelAudioOps o;
  o.ctx = &a;
  // Loops come from the files; no keep-if-playing flag here.
  o.play = [](void* c, uint8_t kind, uint32_t ch, std::string_view name, bool) {
    return audio_channel_play(audio_of(c), kind, ch, name, 0);
  };
  o.se_stop = [](void* c, uint32_t n) { return audio_se_stop(audio_of(c), n); };
  o.volume_fade = [](void* c, uint32_t ch, int32_t volume, uint32_t ms, uint8_t stop,
                     uint8_t wait) {
    // The duration is unsigned in the request and signed in the audio call. Capping it turns
    // 3000000000 ms into 2147483647 instead of a negative number.
    return audio_channel_volume_fade(audio_of(c), ch, volume,
                                     static_cast<int32_t>(ms > INT32_MAX ? INT32_MAX : ms), stop,
                                     wait);
  };
  o.playing = [](void* c, uint32_t ch) { return audio_channel_playing(audio_of(c), ch); };
  o.warn = [](void* c, uint8_t type, uint8_t site, uint32_t channel) {
    AudioInterface& a = audio_of(c);
    // Without a diagnostic callback the warning is dropped. The result is None either way, so a
    // bad channel number does not by itself fail the request.
    if (a.diag) a.diag(a.diag_ctx, AudioDiagRecord{channel, nullptr, 0, site, type});
    return Error::None;
  };
  return o;
}

// Each executor passes its own flavor to run(), so a record set up for another game is refused
// before its request is read.
Error vorimel_exec_command(VorimelExecContext& ctx, VorimelDriver& d, const VorimelRequest& r) {
  return run(ctx, d, r, VorimelFlavor::Vorimel);
}
Error tesparole_exec_command(VorimelExecContext& ctx, VorimelDriver& d, const VorimelRequest& r) {
  return run(ctx, d, r, VorimelFlavor::Tesparole);
}
Error sirenhal_exec_command(VorimelExecContext& ctx, VorimelDriver& d, const VorimelRequest& r) {
  return run(ctx, d, r, VorimelFlavor::Sirenhal);
}

}  // namespace kz3
