// games/selvarinth/selvarinth_exec.cpp: selvarinth's request executor with
// its map-mode mirror: diagnostics, animation slots, sound effects and
// voices, the blend fill, the pixel cross-fades, the map operations, dirty
// marks, blits between borrowed surfaces and the presentation; the backlog
// hook and the display fade.
#include <SDL_surface.h>

#include <iterator>

#include "core/pixel_blend.h"
#include "games/map/map.h"
#include "games/selvarinth/selvarinth_private.h"
#include "gfx/anim.h"
#include "gfx/effect.h"

namespace kz3 {
namespace {

// --- Animation -----------------------------------------------------------------------

uint32_t slot_limit(const AnimContext& a) {
  // The smaller limit bounds the wait's index check, the restart and resume loops and the halt
  // range, so a layout that asks for more than kAnimSlotMax slots is cut to it.
  return a.layout.slot_limit < kAnimSlotMax ? a.layout.slot_limit : kAnimSlotMax;
}

// The slot is asked to stop at its end instruction; frames run until it
// has (at least one, even for a slot that was already stopped).
Error anim_wait(AnimContext& a, uint32_t slot) {
  if (slot >= slot_limit(a)) return anim_raise(a, kAnimDiagSlot, slot);
  if (!a.cb.next_frame) return Error::UnboundOperation;
  a.slots[slot].state = AnimSlotState::StopRequested;
  // The loop itself never changes the state, so the slot can only reach Stopped while next_frame
  // runs. An error from next_frame ends the wait early.
  do {
    KZ3_TRY(a.cb.next_frame(a.cb.service));
  } while (a.slots[slot].state != AnimSlotState::Stopped);
  return Error::None;
}

Error anim_restart(AnimContext& a, const VmMemory* m) {
  for (uint32_t i = 0; i < slot_limit(a); ++i) {
    // Halted slots and slots asked to stop are restarted as well; only stopped ones are passed
    // over. VM memory is needed only once such a slot turns up, so with all slots stopped a null
    // memory still answers None. An error part way leaves the earlier slots already restarted.
    if (a.slots[i].state == AnimSlotState::Stopped) continue;
    if (!m) return Error::UnboundOperation;
    KZ3_TRY_READ(data, vm_sysptr_read(*m, SysPtr::DataOffset));
    KZ3_TRY(anim_slot_init(a, i, a.slots[i].stream, data));
  }
  return Error::None;
}

Error anim_resume(AnimContext& a) {
  for (uint32_t i = 0; i < slot_limit(a); ++i)
    if (a.slots[i].state == AnimSlotState::Halted) a.slots[i].state = AnimSlotState::Running;
  return Error::None;
}

// --- Graphics ------------------------------------------------------------------------

// A destination past the slot table never draws on slot 0 in its place.
Error check_destination(uint32_t n) {
  return n >= kGfxSlotCount ? Error::InvalidSurface : Error::None;
}

struct View {
  SurfaceSlot* slot = nullptr;
  PixelView v{};
};

// Returns the slot along with its pixel view because the fill needs both: the view to write
// through, the slot's surface to lock. A lookup that fails without an error code becomes
// InvalidSurface, so success always carries a slot.
Result<View> resolve(GfxContext& g, uint32_t n) {
  Error e = Error::None;
  SurfaceSlot* s = gfx_get_surface(g, n, &e);
  if (!s) return e == Error::None ? Error::InvalidSurface : e;
  const PixelViewResult pv = gfx_pixel_view_from_surface(s->surface);
  if (pv.error != Error::None) return Error::InvalidSurface;
  return View{s, pv.view};
}

Error blend_fill(GfxContext& g, const SelvarinthRequest& r) {
  const uint32_t depth = g.config.depth;
  if (depth == 8) return gfx_report_bpp(g, 0, "gfx_blend_fill");
  KZ3_TRY(check_destination(r.slot));
  KZ3_TRY_READ(view, resolve(g, r.slot));
  // The clipped copy bounds the pixel writes, while r.rect stays whole for the dirty mark below. A
  // rectangle entirely outside the surface is a success that draws nothing.
  GfxRect c = r.rect;
  bool any = false;
  KZ3_TRY(gfx_clip_rect(view.v.width, view.v.height, &c, &any));
  if (!any) return Error::None;
  const Result<uint32_t> components = selvarinth_blend_components(depth, r.colour);
  if (!components.ok()) return gfx_report_bpp(g, 0, "gfx_blend_fill");
  const uint32_t rgb = components.value;
  // The write below steps three bytes a pixel, so the surface must have that layout whatever the
  // display depth is.
  if (view.v.bpp != 3) return Error::InvalidBpp;
  bool locked = false;
  KZ3_TRY(gfx_lock_surface(g, view.slot->surface, 50, &locked));
  const uint32_t a = r.alpha & 0xFF;
  // The weights add up to 257: alpha 255 gives keep 1 and add 256, alpha 0 gives keep 256 and add
  // 1. The largest sum, 255 * keep + 255 * add, is 255 * 257 = 65535, which still fits 16 bits.
  const uint32_t keep = 256 - a, add = a + 1;
  const uint32_t k[3] = {(rgb & 0xFF) * add, ((rgb >> 8) & 0xFF) * add,
                         ((rgb >> 16) & 0xFF) * add};
  // The first byte is row times pitch plus column times three: x 10, y 2 and a pitch of 1920 give
  // 3840 + 30 = 3870. The casts come before the products so that they are worked out in size_t.
  px_fill_blend_rgb(view.v.pixels + static_cast<size_t>(c.y) * static_cast<size_t>(view.v.pitch) +
                        static_cast<size_t>(c.x) * 3,
                    static_cast<size_t>(view.v.pitch), static_cast<size_t>(c.w),
                    static_cast<size_t>(c.h), keep, k);
  gfx_mark_dirty(g.slots[r.slot], r.rect);
  if (locked) SDL_UnlockSurface(view.slot->surface);
  return Error::None;
}

Error masked_crossfade(GfxContext& g, const SelvarinthRequest& r) {
  KZ3_TRY(check_destination(r.dst));
  KZ3_TRY_READ(src, resolve(g, r.src));
  KZ3_TRY_READ(dst, resolve(g, r.dst));
  KZ3_TRY_READ(colour, selvarinth_mask_colour(g.config.depth, r.colour));
  CopyMask mask;
  mask.mode = 2;
  // Only bits 0 to 23 make the key; the 0xFF top byte that a 16-bit display's colour carries is
  // dropped.
  mask.key[0] = static_cast<uint8_t>(colour);
  mask.key[1] = static_cast<uint8_t>(colour >> 8);
  mask.key[2] = static_cast<uint8_t>(colour >> 16);
  return gfx_pixel_crossfade_views(src.v, r.rect, dst.v, r.dst, r.point, mask, false, 30,
                                   gfx_effect_callbacks(g));
}

bool same_view(const PixelView& a, const PixelView& b) {
  return a.pixels == b.pixels && a.size == b.size && a.pitch == b.pitch &&
         a.width == b.width && a.height == b.height && a.bpp == b.bpp;
}

// The slot whose surface the view shows.
Result<uint32_t> borrowed_slot(GfxContext& g, const PixelView& v) {
  // A view carries no slot number, so the slot is found by comparing views, and the lowest
  // matching slot wins. Empty slots are skipped, but a surface that cannot be viewed ends the
  // search at once.
  for (uint32_t i = 0; i < kGfxSlotCount; ++i) {
    if (!g.slots[i].surface) continue;
    const PixelViewResult pv = gfx_pixel_view_from_surface(g.slots[i].surface);
    if (pv.error != Error::None) return Error::InvalidSurface;
    if (same_view(pv.view, v)) return i;
  }
  return Error::InvalidBorrowedSurface;
}

Error blit(GfxContext& g, const SelvarinthRequest& r) {
  KZ3_TRY_READ(s, borrowed_slot(g, r.src_view));
  KZ3_TRY_READ(d, borrowed_slot(g, r.dst_view));
  SDL_Rect src{r.rect.x, r.rect.y, r.rect.w, r.rect.h};
  // SDL reads only the position of the destination rectangle, hence the zero size, and writes the
  // clipped result back into it. The local copy keeps the request unchanged.
  SDL_Rect dst{r.point.x, r.point.y, 0, 0};
  if (SDL_UpperBlit(g.slots[s].surface, &src, g.slots[d].surface, &dst) < 0)
    return gfx_report_sdl(g, r.site);
  return Error::None;
}

Error mark(GfxContext& g, uint32_t slot, const GfxRect* r) {
  if (slot >= kGfxSlotCount) return Error::InvalidSurface;
  SurfaceSlot& s = g.slots[slot];
  // A null rectangle means the whole surface. A slot with no surface has no size to mark, so only
  // its flag is set.
  if (r) {
    gfx_mark_dirty(s, *r);
  } else if (s.surface) {
    gfx_mark_dirty(s, {0, 0, s.surface->w, s.surface->h});
  } else {
    s.dirty_flag = 1;
  }
  return Error::None;
}

Error show_display(GfxContext& g) {
  g.display_hidden = 0;
  // A screen slot out of range falls back to slot 0, so the index below stays inside the table.
  const uint32_t cur = g.screen_slot < kGfxSlotCount ? g.screen_slot : 0;
  SurfaceSlot& s = g.slots[cur];
  s.dirty_flag = 1;
  // The rectangle is replaced rather than merged, as the full surface covers whatever was marked
  // before.
  if (s.surface) s.dirty = GfxRect{0, 0, s.surface->w, s.surface->h};
  return Error::None;
}

Error graphics(SelvarinthExecutor& x, const SelvarinthRequest& r) {
  if (!x.gfx) return Error::UnboundOperation;
  GfxContext& g = *x.gfx;
  switch (static_cast<SelvReq>(r.type)) {
    case SelvReq::BlendFill: return blend_fill(g, r);
    case SelvReq::Crossfade:
      return gfx_pixel_crossfade(g, r.src, r.rect, r.dst, r.point, 30, EffectProgress{});
    case SelvReq::MaskedCrossfade: return masked_crossfade(g, r);
    case SelvReq::MarkRect: return mark(g, r.slot, &r.rect);
    case SelvReq::MarkSlot: return mark(g, r.slot, nullptr);
    case SelvReq::Blit: return blit(g, r);
    case SelvReq::HideDisplay: g.display_hidden = 1; return Error::None;
    // Only ShowDisplay gets here, since run sends the other types elsewhere. A new request type
    // needs its own case in run or here, or it would show the display.
    default: return show_display(g);
  }
}

// --- Map -----------------------------------------------------------------------------

constexpr MapOp kMapCommands[kSelvMapCommands] = {
    MapOp::LoadTilemap,        MapOp::LoadSprite,       MapOp::LoadTiles,
    MapOp::LoadSpriteScripts,  MapOp::SetSpriteScript,  MapOp::PlaceSprites,
    MapOp::SetSpriteState,     MapOp::TickAndRedraw,    MapOp::Tick,
    MapOp::DrawTiles,          MapOp::SetLocationMode,  MapOp::GetLocation,
    MapOp::MoveSprite,         MapOp::PathSprite,       MapOp::CancelSpritePathing,
    MapOp::GetPathing,         MapOp::RewindSpritePos,  MapOp::SetSpriteDirection,
    MapOp::LoadPalette,        MapOp::LoadBitmap,
};

Error map_request(SelvarinthExecutor& x, const SelvarinthRequest& r) {
  // Checked before the map pointer, so an unknown command answers InvalidArgument even with no map
  // bound. The command is an index into kMapCommands, which makes the table's order part of the
  // interface: 7 is TickAndRedraw, 8 is Tick.
  if (r.map_command >= kSelvMapCommands) return Error::InvalidArgument;
  if (!x.map) return Error::MissingMapState;
  MapArgs args;
  for (size_t i = 0; i < std::size(r.args); ++i) args.n[i] = r.args[i];
  args.name = r.name;
  return map_call(*x.map, static_cast<uint32_t>(kMapCommands[r.map_command]), args);
}

// --- Audio ---------------------------------------------------------------------------

Error audio(SelvarinthExecutor& x, const SelvarinthRequest& r) {
  const SelvAudioOps& a = x.audio;
  switch (static_cast<SelvReq>(r.type)) {
    case SelvReq::SeStop:
      if (!a.se_stop) return Error::UnboundOperation;
      return a.se_stop(a.ctx, r.channel);
    case SelvReq::SeFade:
      if (!a.volume_fade || !a.warn) return Error::UnboundOperation;
      // A bad channel is a warning and not a failure: the warning's own result is dropped and the
      // caller goes on.
      if (r.channel >= 3) {
        (void)a.warn(a.ctx, 0, r.channel);
        return Error::None;
      }
      // Sound-effect channels 0 to 2 become 1 to 3 in the front end, and voice channels 0 and 1
      // become 4 and 5 below, so the two ranges do not meet. The stop requests pass their number
      // on unshifted.
      return a.volume_fade(a.ctx, r.channel + 1, r.level, r.duration, r.flag_a, r.flag_b);
    case SelvReq::VoiceArchive:
      if (!a.voice_archive) return Error::UnboundOperation;
      return a.voice_archive(a.ctx, r.name);
    case SelvReq::VoicePlay:
      if (!a.voice_play || !a.warn) return Error::UnboundOperation;
      if (r.channel >= 2) {
        (void)a.warn(a.ctx, 1, r.channel);
        return Error::None;
      }
      return a.voice_play(a.ctx, 4 + r.channel, r.name);
    case SelvReq::VoiceStop:
      if (!a.voice_stop) return Error::UnboundOperation;
      return a.voice_stop(a.ctx, r.channel);
    default:
      // PlayStream is the only type left for this branch. A null stream is refused before the
      // callback is looked at.
      if (!r.stream) return Error::InvalidAssetHandle;
      if (!a.play_stream) return Error::UnboundOperation;
      return a.play_stream(a.ctx, r.stream, r.channel, r.flag_a);
  }
}

Error run(SelvarinthExecutor& x, const SelvarinthRequest& r) {
  // The type is a raw byte, so its range is checked before the cast; the default branch below
  // would otherwise take unknown values as graphics requests.
  if (r.type >= kSelvRequestTypes) return Error::InvalidArgument;
  const auto type = static_cast<SelvReq>(r.type);
  switch (type) {
    case SelvReq::Diagnostic:
      if (!x.diag.report) return Error::UnboundOperation;
      return x.diag.report(x.diag.ctx, r.diag);
    case SelvReq::AnimWait:
    case SelvReq::AnimRestart:
    case SelvReq::AnimDrawCall:
    case SelvReq::AnimHaltAll:
    case SelvReq::AnimResume: {
      if (!x.anim) return Error::UnboundOperation;
      AnimContext& a = *x.anim;
      if (type == SelvReq::AnimWait) return anim_wait(a, r.slot);
      if (type == SelvReq::AnimRestart) return anim_restart(a, x.memory);
      if (type == SelvReq::AnimDrawCall) return anim_exec_draw_call(a, r.slot);
      if (type == SelvReq::AnimHaltAll) return anim_halt_range(a, 0, slot_limit(a));
      return anim_resume(a);
    }
    case SelvReq::SeStop:
    case SelvReq::SeFade:
    case SelvReq::VoiceArchive:
    case SelvReq::VoicePlay:
    case SelvReq::VoiceStop:
    case SelvReq::PlayStream: return audio(x, r);
    case SelvReq::Map: return map_request(x, r);
    case SelvReq::RenderCopy:
      if (!x.screen.copy) return Error::UnboundOperation;
      return x.screen.copy(x.screen.ctx, r.texture, r.rect, r.dst_rect, r.site);
    case SelvReq::Present:
      if (!x.screen.present) return Error::UnboundOperation;
      return x.screen.present(x.screen.ctx);
    default: return graphics(x, r);
  }
}

// A requested mode goes to the map state; then both copies follow it.
void sync_map_mode(SelvarinthExecutor& x) {
  if (!x.map) return;
  // The request counts only when it differs from the mode last seen. With seen 1 and requested 2,
  // the map is set to 2 and both copies become 2. If a map operation then sets mode 3, the copies
  // still agree with each other, so the map is left alone and both become 3.
  if (x.map_mode_requested != x.map_mode_seen) x.map->mode = x.map_mode_requested;
  x.map_mode_requested = x.map_mode_seen = x.map->mode;
}

}  // namespace

Result<uint32_t> selvarinth_blend_components(uint32_t depth, uint32_t colour) {
  if (depth == 24) return colour & 0xFFFFFF;
  // Each five-bit field moves to the top of its own byte, with the low three bits zero: bits 10-14
  // go to byte 0, 5-9 to byte 1 and 0-4 to byte 2. So 0x7C00 gives 0x0000F8, 0x001F gives 0xF80000
  // and 0x7FFF gives 0xF8F8F8.
  if (depth == 16)
    return ((colour >> 7) & 0xF8) | (((colour >> 2) & 0xF8) << 8) | (((colour << 3) & 0xFF) << 16);
  return Error::InvalidBpp;
}

Result<uint32_t> selvarinth_mask_colour(uint32_t depth, uint32_t colour) {
  if (depth == 24) return colour & 0xFFFFFF;
  // The fields are placed as in the blend components, but the top byte is set to 0xFF: 0x03E0
  // gives 0xFF00F800.
  if (depth == 16)
    return 0xFF000000u | ((colour >> 7) & 0xF8) | ((colour << 6) & 0xF800) | ((colour & 0x1F) << 19);
  return Error::InvalidBpp;
}

Error selvarinth_exec_command(SelvarinthExecutor& x, const SelvarinthRequest& r) {
  sync_map_mode(x);
  const Error e = run(x, r);
  // Runs even after an error, so a mode that the request changed before it failed still reaches
  // both copies.
  sync_map_mode(x);
  return e;
}

SelvAnswer selvarinth_backlog(SelvarinthExecutor& x, uint32_t op, uint32_t n) {
  if (!x.backlog || !x.backlog->memory) return {0, Error::UnboundOperation};
  BacklogRing& ring = *x.backlog;
  if (op > 4) return {0, Error::InvalidArgument};
  // With a diagnostic callback, an entry index out of range is reported and answered with value 0
  // and no error. Without one, the index goes on to backlog_ring_op.
  if (op == 4 && n >= kVmBacklogEntries && ring.diag) {
    ring.diag(ring.diag_context, "backlog_get_pointer", "Invalid backlog index");
    return {};
  }
  const BacklogOpResult r = backlog_ring_op(ring, x.log, op, n);
  return {r.value, r.error};
}

Error selvarinth_display_fade(SelvarinthExecutor& x, uint32_t colour, bool given,
                              uint32_t duration, const SelvFadeStep& step) {
  if (!x.gfx) return Error::UnboundOperation;
  EffectProgress progress;
  // The cast only fits the step into the void pointer; the callback turns it back to const and
  // does not write to it. The pointer refers to the caller's object, which has to live until the
  // fade returns.
  progress.ctx = const_cast<SelvFadeStep*>(&step);
  progress.fn = [](void* ctx, float) {
    const SelvFadeStep& s = *static_cast<const SelvFadeStep*>(ctx);
    // The progress value is ignored, and a step without a function gives the default answer each
    // time.
    return s.fn ? s.fn(s.ctx) : EffectProgressAnswer{};
  };
  progress.enabled = 1;
  // The colour is used only on this path; the fade in does not look at it.
  if (given) return gfx_display_fade_out(*x.gfx, colour, duration, progress);
  return gfx_display_fade_in(*x.gfx, duration, progress);
}

}  // namespace kz3
