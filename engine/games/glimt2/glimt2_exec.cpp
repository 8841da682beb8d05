// games/glimt2/glimt2_exec.cpp: glimt2's command executor: diagnostics,
// warning boxes, animation slots, sound effects and voices, palettes,
// copies and fills, and the map sub-commands; the voice archive choice and
// the path-walk query.
#include <SDL_surface.h>

#include <cstring>

#include "core/log.h"
#include "games/glimt2/glimt2.h"
#include "games/map/map.h"
#include "gfx/anim.h"
#include "gfx/effect.h"
#include "vm/memory.h"

namespace kz3 {
namespace {

// Carries out glimt2's game commands on the parts that Glimt2State points to. glimt2_exec_command
// hands a command to run, which picks a helper by tag: warning box, animation slots, audio hooks
// or map, with the remaining tags going to graphics. A part that is not attached is answered with
// an error code. The settings mirror is synced on both sides of a command, provided graphics and
// font are both present. The voice archive choice and the path-walk query are called directly,
// outside this route.
void sync_mirror(Glimt2State& s) {
  if (s.gfx && s.font) menu_settings_mirror_glimt(s.mirror, *s.gfx, *s.font);
}

// --- Warning box -------------------------------------------------------------------

Error warning_box(Glimt2State& s, std::string_view text) {
  if (!s.gfx) return Error::UnboundOperation;
  const Allocator a = s.gfx->allocator;
  const size_t size = text.size() + 1;
  char* buffer = static_cast<char*>(allocator_alloc(a, size, 1));
  if (!buffer) return Error::OutOfMemory;
  if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  // Never a desktop box on the engine thread: the host shows it, or the
  // runtime log keeps it.
  if (s.message.show)
    s.message.show(s.message.ctx, buffer, text.size());
  else if (s.log)
    log_warning(*s.log, {"glimt2", "glimt2_exec_command", 0}, "%s\n", buffer);
  // The copy ends here, so the pointer given to the message hook is valid just for the length of
  // that call; a host that shows the text later has to copy it.
  allocator_free(a, buffer, size, 1);
  return Error::None;
}

// --- Animation slots -----------------------------------------------------------------

uint32_t slot_limit(const AnimContext& a) {
  return a.layout.slot_limit < kAnimSlotMax ? a.layout.slot_limit : kAnimSlotMax;
}

// Asks the slot to stop, then runs engine frames until something in those frames sets it to
// Stopped. Because StopRequested overwrites the old state, even a slot that was already stopped
// costs at least one frame.
Error run_slot_to_end(AnimContext& a, uint32_t slot) {
  if (slot >= slot_limit(a)) return anim_raise(a, kAnimDiagSlot, slot);
  a.slots[slot].state = AnimSlotState::StopRequested;
  while (true) {
    if (!a.cb.next_frame) return Error::UnboundOperation;
    KZ3_TRY(a.cb.next_frame(a.cb.service));
    // With bit 0 of persistent set, the skip hook is asked after each frame and may end the wait
    // early; the slot is then put to Stopped here instead of by its own stream.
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

// Starts each slot that is not Stopped again from its own stream. Memory is needed just when such
// a slot exists, so a null m is accepted while the slots are all stopped.
Error restart_animations(AnimContext& a, const VmMemory* m) {
  for (uint32_t i = 0; i < slot_limit(a); ++i) {
    if (a.slots[i].state == AnimSlotState::Stopped) continue;
    if (!m) return Error::UnboundOperation;
    const Result<uint32_t> offset = vm_sysptr_read(*m, SysPtr::DataOffset);
    if (!offset.ok()) return offset.error;
    // Held in a local so that both inits get the same stream number, whatever the first init and
    // the step leave in the slot.
    const uint32_t stream = a.slots[i].stream;
    KZ3_TRY(anim_slot_init(a, i, stream, offset.value));
    KZ3_TRY(anim_slot_step(a, i));
    // Sets the slot up afresh after the step has run; state and cursor are written last so that
    // they hold whatever the init left.
    KZ3_TRY(anim_slot_init(a, i, stream, offset.value));
    a.slots[i].state = AnimSlotState::Running;
    a.slots[i].cursor = 0;
  }
  return Error::None;
}

// --- Graphics ------------------------------------------------------------------------

Error invalidate_current(GfxContext& g) {
  const uint32_t cur = g.screen_slot < kGfxSlotCount ? g.screen_slot : 0;
  SurfaceSlot& slot = g.slots[cur];
  slot.dirty_flag = 1;
  // Without a surface there is no size to take, so the slot is flagged but keeps its former
  // rectangle.
  if (slot.surface) slot.dirty = GfxRect{0, 0, slot.surface->w, slot.surface->h};
  return Error::None;
}

// Both slots follow the invalid-surface rule: a slot above 23 or without a
// surface is told to the host and slot 0 is drawn in its place.
Error masked_copy(GfxContext& g, const Glimt2Command& c) {
  Error e = Error::None;
  SurfaceSlot* src = gfx_get_surface(g, c.src, &e);
  if (!src) return e;
  SurfaceSlot* dst = gfx_get_surface(g, c.dst, &e);
  if (!dst) return e;
  return gfx_copy_masked_surface(g, src->surface, c.rect, dst->surface, c.point, c.mask_colour,
                                 c.threshold, true);
}

Error graphics(Glimt2State& s, const Glimt2Command& c) {
  if (!s.gfx) return Error::UnboundOperation;
  GfxContext& g = *s.gfx;
  switch (static_cast<Glimt2Tag>(c.tag)) {
    case Glimt2Tag::PaletteSet: return gfx_palette_set(g, c.data, c.data_length, c.first, c.count);
    case Glimt2Tag::PaletteApply:
      KZ3_TRY(gfx_update_palette(g, c.first, c.count));
      // With flag bit 0 clear the new colours are shown but the current slot stays unmarked;
      // PaletteSetApply marks it in any case.
      return (c.flags & 1) ? invalidate_current(g) : Error::None;
    case Glimt2Tag::PaletteSetApply:
      KZ3_TRY(gfx_palette_set(g, c.data, c.data_length, c.first, c.count));
      KZ3_TRY(gfx_update_palette(g, c.first, c.count));
      return invalidate_current(g);
    case Glimt2Tag::ProgressiveCopy:
      return gfx_pixel_crossfade_masked_indexed(g, c.src, c.rect, c.dst, c.point,
                                                static_cast<uint8_t>(c.param_a), c.param_b);
    case Glimt2Tag::Fill: return gfx_fill(g, c.dst, c.rect, c.colour);
    case Glimt2Tag::MaskedCopy: return masked_copy(g, c);
    default: return invalidate_current(g);
  }
}

// --- Map -----------------------------------------------------------------------------

Error map_op(MapState& m, MapOp op, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) {
  MapArgs args;
  args.n[0] = a;
  args.n[1] = b;
  args.n[2] = c;
  return map_call(m, static_cast<uint32_t>(op), args);
}

MapSprite* sprite(MapState& m, uint32_t n) {
  return m.sprites && n < m.sprite_count ? &m.sprites[n] : nullptr;
}

Error map_command(MapState& m, const Glimt2Command& c) {
  // Just the low five bits choose, so sub 33 acts as 1; run applies the same mask before its range
  // check.
  switch (c.sub & 31) {
    case 0: return map_op(m, MapOp::LoadTilemap);
    case 1: return map_op(m, MapOp::LoadSprite, c.p1, c.p2, c.p3);
    case 2: return map_op(m, MapOp::LoadTiles);
    case 3: return map_op(m, MapOp::LoadSpriteScripts);
    case 4:
      // A sprite number outside the table is passed over as success here and in cases 6, 15, 16
      // and 17, so the map layer is not called for it.
      if (!sprite(m, c.p1)) return Error::None;
      return map_op(m, MapOp::SetSpriteScript, c.p1, c.p2);
    case 5: return map_op(m, MapOp::PlaceSprites);
    case 6:
      if (MapSprite* sp = sprite(m, c.p1)) sp->flags = static_cast<uint8_t>(c.p2);
      return Error::None;
    case 7: return map_op(m, MapOp::Tick);
    case 8: return map_op(m, MapOp::DrawTiles);
    case 9: return map_op(m, MapOp::SetLocationMode, c.p1);
    case 10: return map_op(m, MapOp::GetLocation);
    case 11: return map_op(m, MapOp::MoveSprite, c.p1, c.p2);
    case 12: return map_op(m, MapOp::PathSprite, c.p1, c.p2, c.p3);
    case 13: return map_op(m, MapOp::CancelSpritePathing);
    case 14: return map_op(m, MapOp::GetPathing);
    case 15:
      if (!sprite(m, c.p1)) return Error::None;
      return map_op(m, MapOp::RewindSpritePos, c.p1, c.p2);
    case 16:
      if (MapSprite* sp = sprite(m, c.p1)) sp->command = 15;
      return Error::None;
    case 17:
      if (!sprite(m, c.p1)) return Error::None;
      return map_op(m, MapOp::SetSpriteDirection, c.p1, c.p2);
    default: return Error::InvalidArgument;
  }
}

// --- Audio ---------------------------------------------------------------------------

Error audio(Glimt2State& s, const Glimt2Command& c) {
  const Glimt2AudioOps& a = s.audio;
  switch (static_cast<Glimt2Tag>(c.tag)) {
    case Glimt2Tag::SeFade:
      if (!a.volume_fade || !a.warn) return Error::UnboundOperation;
      // Channels 0 to 2 go out as audio channels 1 to 3; a higher one is reported through warn,
      // whose answer becomes the result.
      if (c.channel >= 3) return a.warn(a.ctx, 0, c.channel);
      return a.volume_fade(a.ctx, c.channel + 1, c.level, c.duration, c.stop, c.wait);
    case Glimt2Tag::VoicePlay:
      if (!a.voice_play || !a.warn) return Error::UnboundOperation;
      // Voice channels 0 and 1 go out as 4 and 5, clear of the sound channels 1 to 3 above.
      if (c.channel >= 2) return a.warn(a.ctx, 1, c.channel);
      return a.voice_play(a.ctx, 4 + c.channel, c.text);
    default:
      if (!a.voice_stop) return Error::UnboundOperation;
      return a.voice_stop(a.ctx, c.channel);
  }
}

Error run(Glimt2State& s, const Glimt2Command& c) {
  if (c.tag >= kGlimt2TagCount) return Error::InvalidArgument;
  switch (static_cast<Glimt2Tag>(c.tag)) {
    case Glimt2Tag::Diagnostic:
      if (!s.diag.report) return Error::UnboundOperation;
      return s.diag.report(s.diag.ctx, c.diag);
    case Glimt2Tag::WarningBox: return warning_box(s, c.text);
    case Glimt2Tag::RunSlotToEnd:
      if (!s.anim) return Error::UnboundOperation;
      return run_slot_to_end(*s.anim, c.slot);
    case Glimt2Tag::RestartAnimations:
      if (!s.anim) return Error::UnboundOperation;
      return restart_animations(*s.anim, s.memory);
    case Glimt2Tag::SeFade:
    case Glimt2Tag::VoicePlay:
    case Glimt2Tag::VoiceStop: return audio(s, c);
    case Glimt2Tag::Map:
      // Checked before the map pointer, so a bad sub-command answers InvalidArgument even when no
      // map is attached.
      if ((c.sub & 31) >= kGlimt2MapSubCount) return Error::InvalidArgument;
      if (!s.map) return Error::MissingMapState;
      return map_command(*s.map, c);
    default: return graphics(s, c);
  }
}

}  // namespace

Error glimt2_exec_command(Glimt2State& s, const Glimt2Command& c) {
  sync_mirror(s);
  // The error is held back until the second sync, so the mirror also follows a command that failed
  // partway.
  const Error e = run(s, c);
  sync_mirror(s);
  return e;
}

Error glimt2_select_voice_archive(Glimt2State& s, uint32_t type, std::string_view name,
                                  bool* selected) {
  if (selected) *selected = false;
  if (type > 3) return Error::InvalidVoiceArchiveIndex;
  if (!s.audio.archive_select) return Error::UnboundOperation;
  bool chosen = false;
  // Types 0 to 3 become archive numbers 3 to 6. The hook gets a local flag, so selected may be
  // null; the flag is passed on even when an error comes back.
  const Error e = s.audio.archive_select(s.audio.ctx, static_cast<uint8_t>(type + 3), name, &chosen);
  if (selected) *selected = chosen;
  return e;
}

uint8_t glimt2_path_walk_active(const Glimt2State& s) {
  return s.map && s.map->path_state.pending ? 1 : 0;
}

}  // namespace kz3
