// games/rkt/rkt_exec.cpp: the rkt editions' request executor with its
// map-mode frame and blends on the surface slots, and the family's backlog
// hook.
#include <SDL_surface.h>

#include <algorithm>
#include <cstring>

#include "core/pixel_blend.h"
#include "games/map/map.h"
#include "games/rkt/rkt_private.h"
#include "gfx/anim.h"

namespace kz3 {
namespace {

// --- Surfaces ----------------------------------------------------------------------

struct View {
  SurfaceSlot* slot = nullptr;
  PixelView v{};
};

// A slot by the invalid-surface rule: a missing surface is told to the
// host and slot 0 stands in; without slot 0 the request fails.
Result<View> resolve(GfxContext& g, uint32_t n) {
  Error e = Error::None;
  SurfaceSlot* s = gfx_get_surface(g, n, &e);
  // A null slot without an error still becomes InvalidSurface, so callers can rely on a slot being
  // there on success.
  if (!s) return e == Error::None ? Error::InvalidSurface : e;
  const PixelViewResult pv = gfx_pixel_view_from_surface(s->surface);
  if (pv.error != Error::None) return Error::InvalidSurface;
  return View{s, pv.view};
}

// Locks that undo themselves in reverse order.
class Locks {
 public:
  explicit Locks(GfxContext& g) : g_(g) {}
  ~Locks() {
    while (n_ > 0) SDL_UnlockSurface(s_[--n_]);
  }
  Error lock(SDL_Surface* s, uint8_t site) {
    // Source and destination may be the same surface, also when slot 0 stands in for a missing
    // one. It is locked once and so unlocked once.
    for (int i = 0; i < n_; ++i)
      if (s_[i] == s) return Error::None;
    bool locked = false;
    KZ3_TRY(gfx_lock_surface(g_, s, site, &locked));
    // Only locks that gfx_lock_surface reports as taken are recorded, so the destructor undoes no
    // others. Three entries match the three surfaces blend can hold.
    if (locked && n_ < 3) s_[n_++] = s;
    return Error::None;
  }

 private:
  GfxContext& g_;
  SDL_Surface* s_[3] = {};
  int n_ = 0;
};

// Expects clipped, non-negative coordinates, since they are cast to size_t. The pitch is in bytes:
// with pitch 1920 and 3 bytes per pixel, x 10, y 2 lies at 2 * 1920 + 30 = 3870.
uint8_t* at(const PixelView& v, int64_t x, int64_t y) {
  return v.pixels + static_cast<size_t>(y) * static_cast<size_t>(v.pitch) +
         static_cast<size_t>(x) * v.bpp;
}

// The clipped copy of `r` from a w x h source to the destination at `p`;
// false when nothing is left.
bool clip(const PixelView& src, const PixelView& dst, GfxRect* r, GfxPoint* p, Error* e) {
  bool any = false;
  *e = gfx_clip_copy(src.width, src.height, dst.width, dst.height, r, p, &any);
  return *e == Error::None && any;
}

// The destination slot marked dirty over the rectangle drawn.
Error mark(GfxContext& g, uint32_t slot, GfxPoint p, int32_t w, int32_t h) {
  if (slot >= kGfxSlotCount) return Error::InvalidSurface;
  gfx_mark_dirty(g.slots[slot], {p.x, p.y, w, h});
  return Error::None;
}

// A destination above 23 is refused before anything is drawn (slot 0
// would otherwise stand in for it and be drawn on).
Error check_destination(uint32_t n) {
  return n >= kGfxSlotCount ? Error::InvalidSurface : Error::None;
}

// Mixes two sources into the destination. The extent is cut first by A and the destination, then
// by B, and the pixels are touched only once the three rectangles agree.
Error blend(GfxContext& g, const RktRequest& r) {
  KZ3_TRY(check_destination(r.dst));
  KZ3_TRY_READ(a, resolve(g, r.src));
  KZ3_TRY_READ(b, resolve(g, r.src_b));
  KZ3_TRY_READ(d, resolve(g, r.dst));
  GfxRect ra = r.rect;
  GfxPoint pd = r.point;
  Error e = Error::None;
  // When nothing overlaps, e is still None and the request succeeds without drawing; a failed clip
  // returns its error.
  if (!clip(a.v, d.v, &ra, &pd, &e)) return e;
  // Source B moves by what the clipping moved the destination.
  GfxRect rb{static_cast<int32_t>(int64_t{r.point_b.x} + pd.x - r.point.x),
             static_cast<int32_t>(int64_t{r.point_b.y} + pd.y - r.point.y), ra.w, ra.h};
  bool any = false;
  // If the destination x was clipped from -4 to 0 and point_b.x is 10, rb.x arrives here as 14. It
  // is then cut against B's own surface.
  KZ3_TRY(gfx_clip_rect(b.v.width, b.v.height, &rb, &any));
  if (!any) return Error::None;
  // Differing pixel sizes, or pixels under 3 bytes, are skipped quietly and count as success.
  if (a.v.bpp != d.v.bpp || b.v.bpp != d.v.bpp || d.v.bpp < 3) return Error::None;
  // B's clipping may have cut the extent further; A and the destination
  // follow it.
  const int64_t w = rb.w, h = rb.h;
  // The bracket is how far B's clipping moved its left edge. If B should start at -5 and was cut
  // to 0, A and the destination both move 5 pixels right, keeping the pixels paired.
  const int64_t ax = ra.x + (rb.x - (int64_t{r.point_b.x} + pd.x - r.point.x));
  const int64_t ay = ra.y + (rb.y - (int64_t{r.point_b.y} + pd.y - r.point.y));
  const int64_t dx = pd.x + (ax - ra.x), dy = pd.y + (ay - ra.y);
  Locks locks(g);
  KZ3_TRY(locks.lock(a.slot->surface, 193));
  KZ3_TRY(locks.lock(d.slot->surface, 195));
  KZ3_TRY(locks.lock(b.slot->surface, 197));
  // The weights add up to 257, which makes both ends exact: level 255 gives A, level 0 gives B.
  // The largest sum, 255 * 257 = 65535, still shifts down to 255. At level 127, A 200 and B 100
  // give (25600 + 12900) >> 8 = 150.
  const uint32_t wa = uint32_t{r.level} + 1, wb = 256u - r.level;
  const int bpp = d.v.bpp;
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* ap = at(a.v, ax, ay + y);
    const uint8_t* bp = at(b.v, rb.x, rb.y + y);
    uint8_t* dp = at(d.v, dx, dy + y);
    // Three-byte pixels lie without gaps, so a row is mixed as one run of 3 * w bytes. Wider
    // pixels go one by one below, which leaves the destination's bytes past the third as they
    // were.
    if (bpp == 3) {
      px_mix_bytes(ap, bp, dp, static_cast<size_t>(3 * w), wa, wb);
      continue;
    }
    for (int64_t x = 0; x < w; ++x, ap += bpp, bp += bpp, dp += bpp)
      for (int k = 0; k < 3; ++k) dp[k] = static_cast<uint8_t>((ap[k] * wa + bp[k] * wb) >> 8);
  }
  // Marks the clipped rectangle that was drawn, not the one requested.
  return mark(g, r.dst, {static_cast<int32_t>(dx), static_cast<int32_t>(dy)},
              static_cast<int32_t>(w), static_cast<int32_t>(h));
}

// Draws the source through its shadow plane, which holds one mask byte per pixel: 0 keeps the
// destination, 255 replaces it and values between mix the two.
Error masked_blend(GfxContext& g, const RktRequest& r) {
  KZ3_TRY(check_destination(r.dst));
  KZ3_TRY_READ(s, resolve(g, r.src));
  KZ3_TRY_READ(d, resolve(g, r.dst));
  GfxRect rs = r.rect;
  GfxPoint pd = r.point;
  Error e = Error::None;
  if (!clip(s.v, d.v, &rs, &pd, &e)) return e;
  const uint64_t plane = uint64_t(s.v.width) * uint64_t(s.v.height);
  // Without a plane covering the whole source there is no mask to read, so the clipped rectangle
  // goes through the plain copy. This comes before the pixel-size check, which therefore does not
  // apply to that copy.
  if (!s.slot->shadow || s.slot->shadow_len < plane) return gfx_copy(g, r.src, rs, r.dst, pd);
  if (s.v.bpp != d.v.bpp || d.v.bpp < 3) return Error::None;
  const uint64_t dplane_len = uint64_t(d.v.width) * uint64_t(d.v.height);
  // The destination's plane is optional. A missing or short one becomes null and the colours are
  // drawn without updating it.
  uint8_t* dplane = d.slot->shadow && d.slot->shadow_len >= dplane_len ? d.slot->shadow : nullptr;
  Locks locks(g);
  KZ3_TRY(locks.lock(s.slot->surface, 193));
  KZ3_TRY(locks.lock(d.slot->surface, 195));
  const int bpp = d.v.bpp;
  for (int64_t y = 0; y < rs.h; ++y) {
    const int64_t sy = rs.y + y, dy = pd.y + y;
    // The plane is indexed by width, not by the surface's pitch: in a 640-wide source, row 2, x 10
    // is byte 1290.
    const uint8_t* mask = s.slot->shadow + static_cast<size_t>(sy * s.v.width + rs.x);
    const uint8_t* sp = at(s.v, rs.x, sy);
    uint8_t* dp = at(d.v, pd.x, dy);
    for (int64_t x = 0; x < rs.w; ++x, sp += bpp, dp += bpp) {
      const uint8_t m = mask[x];
      if (m == 0) continue;
      if (m == 255) {
        std::memcpy(dp, sp, 3);
        // Fully covered pixels are recorded as 255 in the destination's plane; partly covered ones
        // leave its byte unchanged.
        if (dplane) dplane[static_cast<size_t>(dy * d.v.width + pd.x + x)] = 255;
        continue;
      }
      // The same 257-sum weighting as in blend: mask 63 over source 200 and destination 40 gives
      // (200 * 64 + 40 * 193) >> 8 = 80.
      for (int k = 0; k < 3; ++k)
        dp[k] = static_cast<uint8_t>((sp[k] * (m + 1u) + dp[k] * (256u - m)) >> 8);
    }
  }
  return mark(g, r.dst, pd, rs.w, rs.h);
}

// The current slot dirty over its whole surface.
Error refresh_screen(GfxContext& g) {
  // An out-of-range screen slot falls back to slot 0, so the index below stays inside the slot
  // table.
  const uint32_t cur = g.screen_slot < kGfxSlotCount ? g.screen_slot : 0;
  SurfaceSlot& s = g.slots[cur];
  s.dirty_flag = 1;
  // Without a surface there is no size to take, so the flag is set and the old rectangle stays.
  if (s.surface) s.dirty = GfxRect{0, 0, s.surface->w, s.surface->h};
  return Error::None;
}

// --- Animation and audio --------------------------------------------------------------

uint32_t slot_limit(const AnimContext& a) {
  // Caps the layout's own limit at kAnimSlotMax, which bounds the slot index in both anim_run and
  // anim_rebase.
  return a.layout.slot_limit < kAnimSlotMax ? a.layout.slot_limit : kAnimSlotMax;
}

// Blocks until the slot stops, running the engine's frame callback over and over; the request does
// not return while the animation plays.
Error anim_run(AnimContext& a, uint32_t slot) {
  if (slot >= slot_limit(a)) return anim_raise(a, kAnimDiagSlot, slot);
  // Checked before the state is changed, so an unbound callback leaves the slot as it was.
  if (!a.cb.next_frame) return Error::UnboundOperation;
  a.slots[slot].state = static_cast<AnimSlotState>(3);
  while (true) {
    KZ3_TRY(a.cb.next_frame(a.cb.service));
    // Skipping is asked for only when bit 0 of persistent is set and a query hook exists. It comes
    // after the frame, so at least one frame runs before a skip can stop the slot.
    if ((a.layout.persistent & 1) && a.hooks.skip_query) {
      bool skip = false;
      KZ3_TRY(a.hooks.skip_query(a.hooks.ctx, slot, &skip));
      if (skip) {
        a.slots[slot].state = AnimSlotState::Stopped;
        return Error::None;
      }
    }
    if (a.slots[slot].state == AnimSlotState::Stopped) return Error::None;
  }
}

// Initialises each slot that is not stopped again with its own stream and the VM's present data
// offset.
Error anim_rebase(AnimContext& a, const VmMemory* m) {
  for (uint32_t i = 0; i < slot_limit(a); ++i) {
    if (a.slots[i].state == AnimSlotState::Stopped) continue;
    // Tested inside the loop so that missing VM memory is an error only when a slot is actually in
    // use.
    if (!m) return Error::UnboundOperation;
    KZ3_TRY_READ(data, vm_sysptr_read(*m, SysPtr::DataOffset));
    // A failure ends the loop here; slots handled earlier keep their new base.
    KZ3_TRY(anim_slot_init(a, i, a.slots[i].stream, data));
  }
  return Error::None;
}

Error voice_play(RktExecutor& x, const RktRequest& r) {
  RktAudioOps& au = x.audio;
  if (!au.voice_play || !au.warn || !au.playing) return Error::UnboundOperation;
  // Voice channels 0 and 1 become mixer channels 4 and 5. A higher number is reported instead of
  // played, and the request carries on to the wait unless the report fails.
  if (r.channel >= 2) {
    KZ3_TRY(au.warn(au.ctx, 1, r.channel));
  } else {
    KZ3_TRY(au.voice_play(au.ctx, 4 + r.channel, r.name));
  }
  if (!(r.wait & 1)) return Error::None;
  while (true) {
    KZ3_TRY_READ(playing, au.playing(au.ctx, 4));
    if (!playing) return Error::None;
    // Checked only while something plays, so a wait that finds silence succeeds without a delay
    // callback.
    if (!x.platform.delay) return Error::UnboundOperation;
    // Gives up 16 ms between polls; an error from the delay ends the wait.
    KZ3_TRY(x.platform.delay(x.platform.ctx, 16));
  }
}

// --- Map --------------------------------------------------------------------------------

// The operation of each sub-command.
constexpr MapOp kMapSubs[20] = {
    MapOp::LoadTilemap,        MapOp::LoadSprite,       MapOp::LoadTiles,
    MapOp::LoadSpriteScripts,  MapOp::SetSpriteScript,  MapOp::PlaceSprites,
    MapOp::SetSpriteState,     MapOp::TickAndRedraw,    MapOp::Tick,
    MapOp::DrawTiles,          MapOp::SetLocationMode,  MapOp::GetLocation,
    MapOp::MoveSprite,         MapOp::PathSprite,       MapOp::CancelSpritePathing,
    MapOp::GetPathing,         MapOp::RewindSpritePos,  MapOp::SetSpriteDirection,
    MapOp::LoadPalette,        MapOp::LoadBitmap,
};

Error map_request(RktExecutor& x, const RktRequest& r) {
  if (!x.map) return Error::UnboundOperation;
  // The mask leaves 0 to 31, but the table has 20 entries, so 20 to 31 are refused. A value of 51
  // masks to 19, the last entry, LoadBitmap.
  const uint8_t sub = r.map_sub & 31;
  if (sub >= std::size(kMapSubs)) return Error::InvalidArgument;
  MapArgs args;
  std::copy(std::begin(r.args), std::end(r.args), args.n);
  args.name = r.name;
  return map_call(*x.map, static_cast<uint32_t>(kMapSubs[sub]), args);
}

// --- The requests ---------------------------------------------------------------------

const VmMemory* memory_of(const RktDriver& d) {
  return d.services && d.services->vm ? d.services->vm->memory : nullptr;
}

Error run(RktExecutor& x, RktDriver& d, const RktRequest& r) {
  GfxContext* g = x.gfx;
  // Types from DisplayFadeIn upward need graphics, except Map. The cases below dereference g
  // without testing it, so a new drawing request has to fall under this condition.
  const bool graphics = r.type >= RktReq::DisplayFadeIn && r.type != RktReq::Map;
  if (graphics && !g) return Error::UnboundOperation;
  switch (r.type) {
    case RktReq::Forward:
      if (!x.fallback.handle) return Error::UnboundOperation;
      return x.fallback.handle(x.fallback.ctx, r);
    case RktReq::AnimRun:
      if (!x.anim) return Error::UnboundOperation;
      return anim_run(*x.anim, r.slot);
    case RktReq::AnimRebase:
      if (!x.anim) return Error::UnboundOperation;
      return anim_rebase(*x.anim, memory_of(d));
    case RktReq::SeStop:
      if (!x.audio.se_stop) return Error::UnboundOperation;
      return x.audio.se_stop(x.audio.ctx, r.channel);
    case RktReq::SeFade:
      if (!x.audio.volume_fade || !x.audio.warn) return Error::UnboundOperation;
      // Effect channels 0 to 2 become mixer channels 1 to 3, just below the voices at 4. For
      // higher numbers the warning's result is the result of the request.
      if (r.channel >= 3) return x.audio.warn(x.audio.ctx, 0, r.channel);
      return x.audio.volume_fade(x.audio.ctx, r.channel + 1, r.volume, r.duration, r.stop,
                                 r.wait);
    case RktReq::VoicePlay: return voice_play(x, r);
    case RktReq::VoiceStop:
      if (!x.audio.voice_stop) return Error::UnboundOperation;
      return x.audio.voice_stop(x.audio.ctx, r.channel);
    case RktReq::DisplayFadeIn: return gfx_display_fade_in(*g, r.duration, EffectProgress{});
    case RktReq::DisplayFadeOut:
      return gfx_display_fade_out(*g, r.colour, r.duration, EffectProgress{});
    case RktReq::CopyToScreen:
      // The rectangle lands in slot 0 at the same position it has in the source.
      KZ3_TRY(gfx_copy(*g, r.src, r.rect, 0, {r.rect.x, r.rect.y}));
      return refresh_screen(*g);
    case RktReq::FillSlot: {
      // The fill covers a fixed 640 x 480 area, whatever the size of the slot.
      const GfxRect all{0, 0, 640, 480};
      KZ3_TRY(gfx_fill(*g, r.slot, all, r.colour));
      // With bit 0 of show clear, the slot is prepared without appearing on the screen.
      if (!(r.show & 1)) return Error::None;
      KZ3_TRY(gfx_copy(*g, r.slot, all, 0, {0, 0}));
      return refresh_screen(*g);
    }
    case RktReq::Blend: return blend(*g, r);
    case RktReq::MaskedBlend: return masked_blend(*g, r);
    case RktReq::OverlayUpdate:
      // If the update fails, the screen is not marked for redrawing.
      KZ3_TRY(rkt_overlay_update(d.overlay));
      return refresh_screen(*g);
    case RktReq::Map: return map_request(x, r);
    case RktReq::RefreshScreen: return refresh_screen(*g);
  }
  // Reached only when type holds a value outside the enumeration.
  return Error::InvalidArgument;
}

// Step 1 and 3 of every request: a requested mode goes to the map state,
// and the state's mode to both words.
void sync_map_mode(RktExecutor& x) {
  if (!x.map) return;
  // A mode asked for since the last sync wins over the map's own; otherwise the map's wins. With
  // seen 1 and requested 2, the map is set to 2. If the map then moves to 3 by itself, both words
  // follow to 3.
  if (x.map_mode_requested != x.map_mode_seen) x.map->mode = x.map_mode_requested;
  x.map_mode_requested = x.map_mode_seen = x.map->mode;
}

}  // namespace

Error rkt_exec_command(RktExecutor& x, RktDriver& d, const RktRequest& r) {
  sync_map_mode(x);
  const Error e = run(x, d, r);
  // Runs after a failed request too, so a mode the request changed in the map is taken over before
  // the error is returned.
  sync_map_mode(x);
  return e;
}

// --- Text output ------------------------------------------------------------------------

Error rkt_text_command(void* ctx, const EngineCommand& c) {
  if (!ctx) return Error::IncompatibleDriverState;
  RktDriver& d = *static_cast<RktDriver*>(ctx);
  if (c.number == EngineCommandKind::TextCapture) {
    if (!d.exec || !d.request) return Error::UnboundOperation;
    // Set before the request because the update works from this overlay record. It stays on even
    // if the update fails, in which case the capture is not passed on.
    d.overlay.overlay_layers_on = 1;
    RktRequest r;
    r.type = RktReq::OverlayUpdate;
    KZ3_TRY(d.request(*d.exec, d, r));
  }
  if (!d.text_commands.fn) return Error::UnboundOperation;
  return d.text_commands.fn(d.text_commands.ctx, c);
}

// --- Backlog --------------------------------------------------------------------------------

RktBacklogAnswer rkt_backlog(RktExecutor& x, uint32_t op, uint32_t argument) {
  if (!x.backlog) return {0, Error::UnboundOperation};
  BacklogRing& ring = *x.backlog;
  op &= 7;
  // Operation 7 answers value 0 without an error and does not touch the ring. Because of the mask
  // above, 15 ends here as well.
  if (op == 7) return {};
  // Only operations 4 and 5 have their argument checked as an index here; the others pass it to
  // the ring as given.
  if ((op == 4 || op == 5) && argument >= kVmBacklogEntries) {
    // Told to the backlog's diagnostic (site 0 for 4, 1 for 5); the answer
    // is ignored and the value is 0.
    if (ring.diag)
      ring.diag(ring.diag_context, op == 4 ? "backlog_get_pointer" : "backlog_has_voice",
                "Invalid backlog index");
    return {};
  }
  const BacklogOpResult r = backlog_ring_op(ring, nullptr, op, argument);
  return {r.value, r.error};
}

}  // namespace kz3
