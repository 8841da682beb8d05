// games/ivra/ivra_commands.cpp: the script commands of ivra's hook
// extension: the screen offset, cursor, animation slots, display,
// graphics, overlays, numbers drawn with digit images, the effect volume,
// the sound-effect commands and the movie mute.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "games/ivra/ivra.h"
#include "games/ivra/ivra_private.h"
#include "gfx/anim.h"
#include "system/sys.h"

namespace kz3 {
namespace {

// The 32-bit script variable that cursor command 5 fills with 0 or 1.
constexpr uint32_t kResultVar32 = 25;
// Upper bound on the image offset at which graphics command 7 may find its mask.
constexpr uint64_t kFileDataEnd = 8396800;
constexpr uint32_t kFadeMs = 250;

// Reads a 16-bit colour from a system variable and widens it to the 32-bit form the gfx calls
// take. A failed read is passed on, so callers test ok() before using the value.
Result<uint32_t> colour_of(IvraState& s, SysVar v) {
  const Result<uint16_t> c = vm_sysvar_read(*s.memory, v);
  if (!c.ok()) return c.error;
  return ivra_widen_colour(c.value);
}

// ---- Animation slots -----------------------------------------------------------

Error run_to_end(IvraState& s, uint32_t slot) {
  // Asks the slot to stop, then pumps whole frames until something run by next_frame marks it
  // Stopped. The first test sees StopRequested, so at least one frame is needed. An error leaves
  // the slot as it was at that moment.
  AnimContext& a = *s.anim;
  a.slots[slot].state = AnimSlotState::StopRequested;
  while (a.slots[slot].state != AnimSlotState::Stopped) {
    if (!a.cb.next_frame) return Error::UnboundOperation;
    if (const Error e = a.cb.next_frame(a.cb.service); e != Error::None) return e;
    // Only persistent layouts can be cut short: when the query answers true the slot is forced to
    // Stopped without waiting for its program.
    if (a.layout.persistent && a.hooks.skip_query) {
      bool skip = false;
      if (const Error e = a.hooks.skip_query(a.hooks.ctx, 0, &skip); e != Error::None) return e;
      if (skip) {
        a.slots[slot].state = AnimSlotState::Stopped;
        break;
      }
    }
  }
  return Error::None;
}

}  // namespace

// Packs the kind and two operands into fields 0 and 1 of one command word and hands it to the
// engine's command service.
Error ivra_engine_command(IvraState& s, EngineCommandKind type, uint32_t a, uint32_t b) {
  if (!s.services || !s.services->command) return Error::UnboundOperation;
  return s.services->command(s.services->context, GameCommand(uint8_t(type)).f(0, a).f(1, b).c);
}

// Shifts the picture by copying surface 0 onto itself. An offset of x = 10, y = -20 copies from
// (0, 20), 10 narrower and 20 shorter than the screen, to (10, 0). The strips left uncovered are
// not filled here.
Error ivra_screen_offset(IvraState& s, VmParams& p) {
  uint32_t a[3];
  if (const Error e = ivra_args(s, p, a); e != Error::None) return e;
  const int32_t x = int32_t(a[1]), y = int32_t(a[2]);
  // Widened before abs, because the absolute value of INT32_MIN does not fit in 32 bits. A shift
  // of a full screen or more leaves nothing to copy and succeeds without drawing.
  const int64_t ax = std::abs(int64_t{x}), ay = std::abs(int64_t{y});
  if (ax >= kIvraScreenW || ay >= kIvraScreenH) return Error::None;
  const GfxRect r{x < 0 ? -x : 0, y < 0 ? -y : 0, int32_t(kIvraScreenW - ax), int32_t(kIvraScreenH - ay)};
  return gfx_copy(*s.gfx, 0, r, 0, {x > 0 ? x : 0, y > 0 ? y : 0});
}

Error ivra_cursor_command(IvraState& s, VmParams& p) {
  uint32_t a[3];
  if (const Error e = ivra_args(s, p, a); e != Error::None) return e;
  switch (a[0]) {
    case 0: return ivra_engine_command(s, EngineCommandKind::ShowCursor);
    case 1: return ivra_engine_command(s, EngineCommandKind::HideCursor);
    case 2: return s.services ? sys_common(*s.services, 4, p) : Error::UnboundOperation;
    case 3:
      if (const Error e = ivra_engine_command(s, EngineCommandKind::WarpPointer, a[1], a[2]); e != Error::None) return e;
      // Once the pointer has moved, the script's own cursor variables are brought in line, cut to
      // 16 bits.
      if (const Error e = vm_sysvar_write(*s.memory, SysVar::CursorX, uint16_t(a[1])); e != Error::None)
        return e;
      return vm_sysvar_write(*s.memory, SysVar::CursorY, uint16_t(a[2]));
    case 4: return ivra_cursor_shape_set(s, a[1]);
    case 5: {
      if (!s.click_latch) return Error::UnboundOperation;
      const uint8_t l = *s.click_latch;
      // The latch is reported twice: the 16-bit result is 1 only for latch 2, the 32-bit variable
      // is 1 for any non-zero latch. Latch 1 therefore gives 0 and 1, latch 2 gives 1 and 1. It is
      // cleared only after both writes succeed, so a failed write does not lose the click.
      if (const Error e = ivra_result16(s, l == 2 ? 1 : 0); e != Error::None) return e;
      if (const Error e = vm_mem_write32(*s.memory, vm_var32_offset(*s.memory, kResultVar32), l ? 1 : 0);
          e != Error::None)
        return e;
      *s.click_latch = 0;
      return Error::None;
    }
    // Sets the latch from the sign of the argument: negative gives 2, zero gives 0, positive gives
    // 1.
    case 6:
      if (!s.click_latch) return Error::UnboundOperation;
      *s.click_latch = int32_t(a[1]) < 0 ? 2 : a[1] ? 1 : 0;
      return Error::None;
    default: return Error::InvalidIvraCursorCommand;
  }
}

Error ivra_anim_command(IvraState& s, VmParams& p) {
  if (!s.anim) return Error::UnboundOperation;
  AnimContext& an = *s.anim;
  uint32_t a[3];
  if (const Error e = ivra_args(s, p, a); e != Error::None) return e;
  const uint32_t op = a[0], n = std::min(an.layout.slot_limit, kAnimSlotMax);
  const uint32_t g = an.layout.group_size;
  // With a persistent layout, the commands below change only a slot's state and leave its loaded
  // and wait fields alone.
  const bool keep = an.layout.persistent != 0;
  uint32_t slot = 0;
  // These commands address a slot by group and member. With groups of 4, group 2 member 1 is slot
  // 9. Checking both parts keeps the slot below n, which commands 0 and 10 rely on since they skip
  // anim_check_slot.
  if (op <= 4 || op == 10) {
    if (g == 0 || a[2] >= g || a[1] >= n / g) return Error::InvalidAnimationGroup;
    slot = a[1] * g + a[2];
  }
  if (op >= 1 && op <= 4)
    if (const Error e = anim_check_slot(an, slot); e != Error::None) return e;
  switch (op) {
    case 0: return anim_init_stream(an, slot, a[2]);
    case 1:
      // A slot whose loaded field is not 1 is left alone, and the script still sees success.
      if (an.slots[slot].loaded == 1) {
        an.slots[slot].state = AnimSlotState::Running;
        if (!keep) an.slots[slot].wait = 0;
      }
      return Error::None;
    case 2: an.slots[slot].state = AnimSlotState::Stopping; return Error::None;
    case 3:
      an.slots[slot].state = AnimSlotState::Stopped;
      if (!keep) an.slots[slot].loaded = 0;
      return Error::None;
    case 4: return run_to_end(s, slot);
    case 5:
      for (uint32_t i = 0; i < n; ++i) {
        // Stopped slots stay stopped; the rest are only asked to stop, unlike command 3, which
        // sets Stopped outright.
        if (an.slots[i].state != AnimSlotState::Stopped) an.slots[i].state = AnimSlotState::Stopping;
        if (!keep && an.slots[i].loaded) an.slots[i].loaded = 2;
      }
      return Error::None;
    case 6: return anim_stop_all(an);
    case 7: {
      // Without further arguments the whole range is halted. Otherwise the target is worked out in
      // 64 bits and capped at UINT32_MAX, so a huge group number cannot wrap round to a low slot.
      // With a group size of 0, the first argument is the slot itself.
      if (p.count <= 1) return anim_halt_range(an, 0, n);
      const uint64_t at = g ? uint64_t{a[1]} * g + a[2] : a[1];
      return anim_halt_sync(an, at > UINT32_MAX ? UINT32_MAX : uint32_t(at));
    }
    case 8:
      // Undoes command 9: Halted becomes Running again and, outside persistent layouts, loaded
      // goes from 5 back to 1. Slots in other states keep them.
      for (uint32_t i = 0; i < n; ++i) {
        if (an.slots[i].state == AnimSlotState::Halted) an.slots[i].state = AnimSlotState::Running;
        if (!keep && an.slots[i].loaded == 5) an.slots[i].loaded = 1;
      }
      return Error::None;
    case 9:
      // States are changed before anim_halt_range is called, so it finds the running slots already
      // Halted. The loaded value 5 remembers which slots held 1, for command 8 to restore.
      for (uint32_t i = 0; i < n; ++i) {
        if (an.slots[i].state == AnimSlotState::Running) an.slots[i].state = AnimSlotState::Halted;
        if (!keep && an.slots[i].loaded == 1) an.slots[i].loaded = 5;
      }
      return anim_halt_range(an, 0, n);
    case 10: return ivra_result16(s, an.slots[slot].state == AnimSlotState::Stopped ? 1 : 0);
    default: return Error::InvalidIvraAnimationCommand;
  }
}

Error ivra_display_command(IvraState& s, VmParams& p) {
  uint32_t a[2];
  if (const Error e = ivra_args(s, p, a); e != Error::None) return e;
  // The number of arguments, not the colour's value, picks the direction: with a colour the
  // display is hidden or faded out, without one it comes back. Colour 0 is thus a usable colour.
  const bool colour = p.count > 1;
  const uint32_t c = ivra_widen_colour(uint16_t(a[1]));
  switch (a[0]) {
    case 0: return colour ? gfx_display_hide(*s.gfx, c) : gfx_display_unhide(*s.gfx);
    case 1:
      return colour ? gfx_display_fade_out(*s.gfx, c, kFadeMs, {})
                    : gfx_display_fade_in(*s.gfx, kFadeMs, {});
    default: return Error::InvalidIvraDisplayCommand;
  }
}

Error ivra_graphics_command(IvraState& s, VmParams& p) {
  uint32_t a[12];
  if (const Error e = ivra_args(s, p, a); e != Error::None) return e;
  GfxContext& g = *s.gfx;
  // The script gives inclusive corners, hence the + 1: left 10 and right 19 make a width of 10.
  // The sum is done in 64 bits and clamped, since 0 to INT32_MAX would overflow. A right edge left
  // of the left edge gives a zero or negative width, which is passed on.
  const int64_t w = int64_t{int32_t(a[3])} - int32_t(a[1]) + 1;
  const int64_t h = int64_t{int32_t(a[4])} - int32_t(a[2]) + 1;
  const GfxRect r{int32_t(a[1]), int32_t(a[2]), int32_t(std::clamp<int64_t>(w, INT32_MIN, INT32_MAX)),
                  int32_t(std::clamp<int64_t>(h, INT32_MIN, INT32_MAX))};
  const uint32_t src = a[5], dst = a[8];
  const GfxPoint pt{int32_t(a[6]), int32_t(a[7])};
  switch (a[0]) {
    case 0: return gfx_copy(g, src, r, dst, pt);
    case 1: {
      const Result<uint32_t> key = colour_of(s, SysVar::MaskColor);
      return key.ok() ? gfx_copy_masked(g, src, r, dst, pt, key.value) : key.error;
    }
    case 2:
    case 4: {
      // Fill and colour swap take their target from the DstSurface variable, not from the
      // destination argument used by the copies.
      const Result<uint16_t> slot = vm_sysvar_read(*s.memory, SysVar::DstSurface);
      if (!slot.ok()) return slot.error;
      const Result<uint32_t> bg = colour_of(s, SysVar::BgColor);
      if (!bg.ok()) return bg.error;
      if (a[0] == 2) return gfx_fill(g, slot.value, r, bg.value);
      const Result<uint32_t> fg = colour_of(s, SysVar::FgColor);
      return fg.ok() ? gfx_swap_colors(g, slot.value, r, bg.value, fg.value) : fg.error;
    }
    case 3: {
      AnimDrawOp op;
      op.type = 3;
      op.src = src;
      op.rect = r;
      op.dst = dst;
      op.point = pt;
      return anim_draw_on(g, op);
    }
    case 5: {
      // Composes in two steps on surface a[11]: first the background from dst at pt, then src over
      // it, leaving out the mask colour. The key is read first so that a failed read leaves the
      // target undrawn.
      const Result<uint32_t> key = colour_of(s, SysVar::MaskColor);
      if (!key.ok()) return key.error;
      const GfxPoint to{int32_t(a[9]), int32_t(a[10])};
      if (const Error e = gfx_copy(g, dst, {pt.x, pt.y, r.w, r.h}, a[11], to); e != Error::None)
        return e;
      return gfx_copy_masked(g, src, r, a[11], to, key.value);
    }
    case 6: return ivra_blend(s, src, r, dst, pt, a[9]);
    case 7: {
      // The mask is given as an offset into the file data area. The blend also receives the number
      // of bytes left up to the nearer of kFileDataEnd and the end of memory, as the limit for its
      // reads.
      const uint64_t fd = s.memory->layout->file_data_offset;
      const uint64_t at = fd + a[9];
      if (at >= kFileDataEnd || !vm_mem_fits(*s.memory, at, 0)) return Error::InvalidIvraMask;
      const uint64_t end = std::min<uint64_t>(kFileDataEnd, s.memory->size);
      return ivra_blend_masked(s, src, r, dst, pt, s.memory->image + at, end - at);
    }
    case 8: return s.services ? sys_common(*s.services, 18, p) : Error::UnboundOperation;
    default: return Error::InvalidIvraGraphicsCommand;
  }
}

Error ivra_overlay_command(IvraState& s, VmParams& p) {
  uint32_t a[6];
  if (const Error e = ivra_args(s, p, a); e != Error::None) return e;
  if (!s.overlays_ready) return Error::UninitializedIvraOverlay;
  if (a[1] >= kIvraOverlays) return Error::InvalidIvraOverlay;
  IvraOverlay& o = s.overlays[a[1]];
  if (a[0] == 0) {
    if (a[2] > 3) return Error::InvalidIvraOverlay;
    // Registering replaces the whole record, so registering an overlay again also hides it.
    o = {1, 0, uint8_t(a[2])};
    return Error::None;
  }
  if (a[0] > 3) return Error::InvalidIvraOverlayCommand;
  // The paced update runs before the early returns below, so showing, hiding or refreshing costs
  // an update even when nothing changes.
  if (const Error e = gfx_update_paced(*s.gfx); e != Error::None) return e;
  if (!o.registered) return Error::None;
  // Showing a visible overlay or hiding a hidden one is no change, so nothing is marked dirty.
  if ((a[0] == 1 && o.visible) || (a[0] == 2 && !o.visible)) return Error::None;
  if (a[0] == 1) o.visible = 1;
  if (a[0] == 2) o.visible = 0;
  if (a[0] == 3 && !o.visible) return Error::None;
  // The overlay is not drawn here: its rectangle on surface 0 is marked dirty, and a later update
  // has to pick it up.
  if (s.gfx->slots[0].surface)
    gfx_mark_dirty(s.gfx->slots[0], {int32_t(a[2]), int32_t(a[3]), int32_t(a[4]), int32_t(a[5])});
  return Error::None;
}

Error ivra_digit_number(IvraState& s, VmParams& p) {
  uint32_t a[11];
  if (const Error e = ivra_args(s, p, a); e != Error::None) return e;
  const uint32_t d = a[10];
  // Only 1 to 4 digits can be drawn; other counts are ignored without an error.
  if (d == 0 || d >= 5) return Error::None;
  char text[16];
  std::snprintf(text, sizeof text, "%04u", a[1]);
  const Result<uint32_t> key = colour_of(s, SysVar::MaskColor);
  if (!key.ok()) return key.error;
  const int64_t width = int32_t(a[4]);
  int64_t x = int32_t(a[7]);
  // Takes the last d characters of the zero-padded text: 42 with d = 3 becomes "0042" and draws 0,
  // 4, 2.
  for (uint32_t i = 4 - d; i < 4; ++i) {
    const int64_t v = text[i] - '0';
    // The digit images stand side by side, each one width wide. With the first at 100 and a width
    // of 16, digit 4 starts at 164. Both this and x are kept in 64 bits and clamped, so large
    // script values cannot overflow.
    const int64_t sx = int64_t{int32_t(a[2])} + v * width;
    const GfxRect r{int32_t(std::clamp<int64_t>(sx, INT32_MIN, INT32_MAX)), int32_t(a[3]),
                    int32_t(a[4]), int32_t(a[5])};
    const GfxPoint at{int32_t(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)), int32_t(a[8])};
    if (const Error e = gfx_copy_masked(*s.gfx, a[6], r, a[9], at, key.value); e != Error::None)
      return e;
    x += width;
  }
  return Error::None;
}

Error ivra_effect_volume(IvraState& s, VmParams& p) {
  uint32_t a[7];
  if (const Error e = ivra_args(s, p, a); e != Error::None) return e;
  const int64_t L = ivra_ini_key(s, "VOLUME", "EFFECT", 0);
  // Maps the INI level to the channel's scale: 5 gives 0, 3 gives -2000, 0 gives -5000.
  const int64_t base = L * 1000 - 5000;
  int64_t level = base;
  if (a[0] == 6 && p.count > 1) {
    const int64_t x = int32_t(a[1]), y = int32_t(a[2]), w = int32_t(a[3]), h = int32_t(a[4]);
    const int64_t px = int32_t(a[5]), py = int32_t(a[6]);
    // Stays this large when no rectangle below holds the point; for a level above 0 that drives
    // the volume down to the -5000 floor.
    int64_t k = 65535;
    // Grows the source rectangle to the full screen in eight stages and takes the first that holds
    // the point. Stage 0 is the rectangle itself, stage 7 the whole screen, so k measures how far
    // away the point is.
    for (int64_t i = 0; i < 8; ++i) {
      const double r = double(i) / 7;
      const int64_t left = x - int64_t(std::trunc(r * double(x)));
      const int64_t top = y - int64_t(std::trunc(r * double(y)));
      const int64_t width = w + int64_t(std::trunc(r * double(kIvraScreenW - w)));
      const int64_t height = h + int64_t(std::trunc(r * double(kIvraScreenH - h)));
      const int64_t left2 = std::max<int64_t>(left, 0), top2 = std::max<int64_t>(top, 0);
      // The vertical test mixes top and top' as the game has it.
      if (px < kIvraScreenW && py < kIvraScreenH && left2 <= px && px <= left2 + width && top <= py &&
          py <= top2 + height) {
        k = i;
        break;
      }
    }
    // Each stage costs an eighth of the level's span: at level 3 a point found at stage 2 gives
    // -2000 - 2 * 375 = -2750.
    level = base - k * ((L * 1000) / 8);
  }
  level = std::clamp<int64_t>(level, -5000, 0);
  if (!s.ops.channel_volume) return Error::UnboundOperation;
  return s.ops.channel_volume(s.ops.ctx, 1, int32_t(level));
}

Error ivra_se_command(IvraState& s, uint32_t sub, VmParams& p) {
  const Result<uint32_t> n = ivra_arg(s, p, 1);
  if (!n.ok()) return n.error;
  const IvraEngineOps& o = s.ops;
  switch (sub) {
    case 15: return o.se_stop ? o.se_stop(o.ctx, n.value) : Error::UnboundOperation;
    case 16:
      // A number above 2 is reported if a handler is set, and the script carries on. Valid numbers
      // are passed one higher, as 1 to 3.
      if (n.value > 2) {
        if (o.se_invalid) o.se_invalid(o.ctx, n.value);
        return Error::None;
      }
      return o.se_fade_out ? o.se_fade_out(o.ctx, n.value + 1) : Error::UnboundOperation;
    default: {
      // Added in 64 bits so that 0xFFFFFFFF is refused instead of wrapping to channel 0.
      const uint64_t channel = uint64_t{n.value} + 1;
      if (channel > 5) return Error::InvalidAudioChannel;
      if (!o.channel_active || !o.frame) return Error::UnboundOperation;
      // Waits for the channel to fall silent, running a frame and a short sleep on each pass so
      // the game keeps going meanwhile. There is no time limit; only silence or an error ends it.
      for (;;) {
        const Result<uint8_t> active = o.channel_active(o.ctx, uint32_t(channel));
        if (!active.ok()) return active.error;
        if (!active.value) return Error::None;
        if (const Error e = o.frame(o.ctx); e != Error::None) return e;
        if (const Error e = ivra_engine_command(s, EngineCommandKind::Sleep, 1); e != Error::None)
          return e;
      }
    }
  }
}

Error ivra_movie_mute(IvraState& s) {
  // Raised before the call, so the request is already on record when the loaded movie is dealt
  // with.
  s.mute_next_movie = 1;
  return ivra_movie_mute_loaded(s);
}

}  // namespace kz3
