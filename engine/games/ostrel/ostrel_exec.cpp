// games/ostrel/ostrel_exec.cpp: ostrel's command executor (diagnostics,
// animation slots, sound effects, the masked three-surface blend) between
// two syncs of the volume mirror, and its backlog hook on the engine's
// ring.
#include <SDL_surface.h>

#include "games/ostrel/ostrel.h"
#include "gfx/anim.h"
#include "vm/memory.h"

namespace kz3 {
namespace {

// Lock sites of the three surfaces: P, Q, R.
constexpr uint8_t kLockP = 60, kLockQ = 61, kLockR = 62;

uint32_t slot_limit(const AnimContext& a) {
  return a.layout.slot_limit < kAnimSlotMax ? a.layout.slot_limit : kAnimSlotMax;
}

// glimt2's steps for the diagnostic, the run to the end and the fade.
Error glimt2_step(OstrelState& s, Glimt2Tag tag, const OstrelCommand& c) {
  Glimt2State g;
  g.anim = s.anim;
  g.memory = s.memory;
  g.log = s.log;
  g.audio = s.audio;
  g.diag = s.diag;
  Glimt2Command k;
  k.tag = static_cast<uint8_t>(tag);
  k.diag = c.diag;
  k.slot = c.slot;
  k.level = c.level;
  k.duration = c.duration;
  k.channel = c.channel;
  k.stop = c.stop;
  k.wait = c.wait;
  return glimt2_exec_command(g, k);
}

// Every running slot gets its stream again at the animation file's
// current offset; its state and position stay as they were.
Error repoint_slots(AnimContext& a, const VmMemory* m) {
  for (uint32_t i = 0; i < slot_limit(a); ++i) {
    AnimSlot& slot = a.slots[i];
    if (slot.state == AnimSlotState::Stopped) continue;
    if (!m) return Error::UnboundOperation;
    const Result<uint32_t> offset = vm_sysptr_read(*m, SysPtr::DataOffset);
    if (!offset.ok()) return offset.error;
    const AnimSlotState state = slot.state;
    const uint32_t cursor = slot.cursor;
    const Error e = anim_slot_init(a, i, slot.stream, offset.value);
    slot.state = state;
    slot.cursor = cursor;
    if (e != Error::None) return e;
  }
  return Error::None;
}

void resume_halted(AnimContext& a) {
  for (uint32_t i = 0; i < slot_limit(a); ++i)
    if (a.slots[i].state == AnimSlotState::Halted) a.slots[i].state = AnimSlotState::Running;
}

Error start_slot(AnimContext& a, const OstrelCommand& c) {
  if (c.slot >= slot_limit(a)) return anim_raise(a, kAnimDiagSlot, c.slot);
  if (c.stream >= a.format.a_stream_entries) return anim_raise(a, kAnimDiagInitStreamFrom, c.stream);
  return anim_slot_init(a, c.slot, c.stream, c.offset);
}

// The three surfaces locked for pixel access, unlocked in reverse order.
struct Locks {
  SDL_Surface* held[3] = {};
  int count = 0;
  ~Locks() {
    while (count > 0) SDL_UnlockSurface(held[--count]);
  }
  Error lock(GfxContext& g, SDL_Surface* s, uint8_t site) {
    bool locked = false;
    if (const Error e = gfx_lock_surface(g, s, site, &locked); e != Error::None) return e;
    if (locked) held[count++] = s;
    return Error::None;
  }
};

// P, R and Q are resolved in that order: a slot above 23 or without a
// surface is told to the host and slot 0 stands in for it.
Error masked_blend(GfxContext& g, const OstrelCommand& c) {
  Error e = Error::None;
  SurfaceSlot* p = gfx_get_surface(g, c.p_slot, &e);
  if (!p) return e;
  SurfaceSlot* r = gfx_get_surface(g, c.r_slot, &e);
  if (!r) return e;
  SurfaceSlot* q = gfx_get_surface(g, c.q_slot, &e);
  if (!q) return e;
  Locks locks;
  if ((e = locks.lock(g, p->surface, kLockP)) != Error::None) return e;
  if ((e = locks.lock(g, q->surface, kLockQ)) != Error::None) return e;
  if ((e = locks.lock(g, r->surface, kLockR)) != Error::None) return e;
  const PixelViewResult vp = gfx_pixel_view_from_surface(p->surface);
  if (vp.error != Error::None) return vp.error;
  const PixelViewResult vq = gfx_pixel_view_from_surface(q->surface);
  if (vq.error != Error::None) return vq.error;
  const PixelViewResult vr = gfx_pixel_view_from_surface(r->surface);
  if (vr.error != Error::None) return vr.error;
  const std::span<const uint8_t> mask(c.mask, c.mask ? static_cast<size_t>(c.mask_length) : 0);
  const GfxBlendViewResult b = gfx_blend_masked_view(vp.view, c.rect, vq.view, c.q_point, vr.view,
                                                     c.r_point, c.mask_width, mask);
  if (b.error != Error::None) return b.error;
  // What was drawn reaches the screen at the next present.
  if (b.done) gfx_mark_dirty(*r, GfxRect{c.r_point.x, c.r_point.y, c.rect.w, c.rect.h});
  return Error::None;
}

Error run(OstrelState& s, const OstrelCommand& c) {
  if (c.tag >= kOstrelTagCount) return Error::InvalidArgument;
  switch (static_cast<OstrelTag>(c.tag)) {
    case OstrelTag::Diagnostic: return glimt2_step(s, Glimt2Tag::Diagnostic, c);
    case OstrelTag::RunSlotToEnd: return glimt2_step(s, Glimt2Tag::RunSlotToEnd, c);
    case OstrelTag::SeFade: return glimt2_step(s, Glimt2Tag::SeFade, c);
    case OstrelTag::RepointSlots:
      if (!s.anim) return Error::UnboundOperation;
      return repoint_slots(*s.anim, s.memory);
    case OstrelTag::ResumeHalted:
      if (!s.anim) return Error::UnboundOperation;
      resume_halted(*s.anim);
      return Error::None;
    case OstrelTag::StartSlot:
      if (!s.anim) return Error::UnboundOperation;
      return start_slot(*s.anim, c);
    case OstrelTag::SeStop:
      if (!s.se_stop) return Error::UnboundOperation;
      return s.se_stop(s.audio.ctx, c.channel);
    case OstrelTag::MaskedBlend:
      if (!s.gfx) return Error::UnboundOperation;
      return masked_blend(*s.gfx, c);
  }
  return Error::InvalidArgument;
}

}  // namespace

Error ostrel_exec_command(OstrelState& s, const OstrelCommand& c) {
  menu_settings_mirror_ostrel(s.mirror);
  const Error e = run(s, c);
  menu_settings_mirror_ostrel(s.mirror);
  return e;
}

OstrelAnswer ostrel_backlog(OstrelState& s, uint32_t op, uint32_t index) {
  if (!s.backlog || !s.backlog->memory) return {0, Error::UnboundOperation};
  if ((op & 7) > 5) return {0, Error::InvalidArgument};
  const BacklogOpResult r = backlog_ring_op(*s.backlog, s.log, op & 7, index);
  return {r.value, r.error};
}

}  // namespace kz3
