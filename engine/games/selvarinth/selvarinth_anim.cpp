// games/selvarinth/selvarinth_anim.cpp: selvarinth's animation draw hook, which
// repeats every drawn animation operation inside the portrait box of the
// message window while the game's draw-enabled byte is set.
#include <algorithm>
#include <cstdint>

#include "games/selvarinth/selvarinth.h"
#include "gfx/anim.h"
#include "gfx/gfx_command.h"
#include "vm/memory.h"

namespace kz3 {

// Repeats a drawn animation operation inside a fixed box, using VM bytes to decide whether and
// where. The animation context calls post_draw, which hands the operation and the driver to
// selvarinth_anim_draw_hook. The hook cuts the operation to the box, draws it through the
// context's draw callback and then sends a copy command for the same area. The driver is stored as
// a bare pointer, so it must outlive the installed hook. With this default row the hook returns
// before it reads any memory.
const SelvAnimDrawRow kSelvarinthAnimDrawRow{};

namespace {

// The box: its top (the boundary), its width and its left edge, narrow or
// wide.
struct Box {
  int32_t top, width, left;
};
constexpr Box kNarrow{392, 74, 138}, kWide{360, 106, 106};

Result<bool> vm_byte_set(const VmMemory& m, uint32_t at) {
  // An unset offset counts as a clear byte, so a row that has only the enable byte draws into the
  // narrow box.
  if (at == kSelvOffsetUnset) return false;
  const Result<uint8_t> b = vm_mem_read8(m, at);
  if (!b.ok()) return b.error;
  return b.value != 0;
}

Error post_draw(void* ctx, const AnimDecoded& op) {
  return selvarinth_anim_draw_hook(*static_cast<SelvarinthDriver*>(ctx), op);
}

}  // namespace

Error selvarinth_anim_draw_hook(SelvarinthDriver& d, const AnimDecoded& op) {
  const SelvAnimDrawRow& row = d.anim_draw ? *d.anim_draw : kSelvarinthAnimDrawRow;
  if (row.anim_draw_enabled_at == kSelvOffsetUnset) return Error::None;
  if (!d.exec || !d.exec->memory || !d.exec->anim || !d.services) return Error::UnboundOperation;
  const VmMemory& m = *d.exec->memory;
  const Result<bool> enabled = vm_byte_set(m, row.anim_draw_enabled_at);
  if (!enabled.ok()) return enabled.error;
  if (!enabled.value) return Error::None;
  const Result<bool> wide = vm_byte_set(m, row.anim_wide_at);
  if (!wide.ok()) return wide.error;
  const Box box = wide.value ? kWide : kNarrow;

  // The destination: the copy's point, or the compose's background point.
  GfxPoint at{};
  uint32_t dst = 0;
  switch (op.kind) {
    case 0: case 1: case 3: at = op.dst_point; dst = op.dst; break;
    case 2: case 5: at = op.bg_point; dst = op.bg; break;
    default: return Error::UnexpectedAnimationDraw;
  }
  int64_t src_y = op.rect.y, y = at.y, h = op.rect.h;
  // Rows above the box are skipped in the source too. In the narrow box, y 380 with source y 10
  // and height 50 gives a cut of 12: source y 22, height 38, y 392. The 64-bit values keep the
  // subtraction from overflowing.
  if (y < box.top) {
    const int64_t cut = box.top - y;
    src_y += cut;
    h -= cut;
    y = box.top;
  }
  if (src_y > INT32_MAX || h > INT32_MAX) return Error::CoordinateOverflow;
  if (h <= 0 || op.rect.w <= 0) return Error::None;

  AnimDrawOp draw;
  draw.type = 1;
  draw.src = op.src;
  draw.rect = {op.rect.x, static_cast<int32_t>(src_y), std::min(op.rect.w, box.width),
               static_cast<int32_t>(h)};
  draw.dst = dst;
  draw.point = {box.left, static_cast<int32_t>(y)};
  const AnimCallbacks& cb = d.exec->anim->cb;
  if (!cb.draw) return Error::UnboundOperation;
  if (const Error e = cb.draw(cb.service, draw); e != Error::None) return e;

  const Result<uint16_t> surface = vm_sysvar_read(m, SysVar::DstSurface);
  if (!surface.ok()) return surface.error;
  const GfxRect shown{draw.point.x, draw.point.y, draw.rect.w, draw.rect.h};
  return sys_command(*d.services, engine_command(EngineCommandKind::Copy,
                                                 CmdCopy{shown, surface.value, draw.point, dst}));
}

void selvarinth_install_anim_hooks(AnimContext& a, SelvarinthDriver& d) {
  a.hooks.ctx = &d;
  a.hooks.post_draw = post_draw;
}

void selvarinth_remove_anim_hooks(AnimContext& a, const SelvarinthDriver& d) {
  // A hook that another driver or function has since taken stays in place.
  if (a.hooks.ctx != &d || a.hooks.post_draw != post_draw) return;
  a.hooks.ctx = nullptr;
  a.hooks.post_draw = nullptr;
}

}  // namespace kz3
