// games/glimt2/glimt2_effects.cpp: the timed screen effects of the Util
// calls: the paced frame wait, the bar and box slides, the skip check and
// glimt2's palette restore.
#include "games/glimt2/glimt2_private.h"

namespace kz3 {
namespace {

using namespace glimt2_detail;

// The first of the 16 system colours (blue, green, red, 0); the others are
// not known and stay black.
constexpr uint8_t kSystemColours[16][4] = {{0, 255, 0, 0}, {255, 255, 255, 0}, {0, 0, 0, 0}};
constexpr uint64_t kSkipFlag = 4047;

Error command(EffectVariant& v, const EngineCommand& c) { return sys_command(*v.services, c); }

Error copy(EffectVariant& v, GfxRect r, uint32_t src, GfxPoint p, uint32_t dst) {
  return command(v, engine_command(EngineCommandKind::Copy, CmdCopy{r, src, p, dst}));
}

Error mark(EffectVariant& v, GfxRect r) {
  if (!v.mark) return Error::UnboundOperation;
  return v.mark(v.ctx, r);
}

Result<uint32_t> clock(EffectVariant& v) {
  if (!v.services->ticks) return Error::UnboundOperation;
  return v.services->ticks(v.services->context);
}

bool ready(const EffectVariant& v) {
  return v.services && v.services->vm && v.services->vm->memory;
}

}  // namespace

Error util_paced_frame_wait(EffectVariant& v, uint32_t interval, uint32_t* mark_ms) {
  if (!ready(v)) return Error::IncompatibleDriverState;
  G2_TRY(sys_engine_frame(*v.services->vm));
  G2_READ(now, clock(v));
  const uint32_t elapsed = now - *mark_ms;
  if (elapsed < interval) {
    G2_TRY(command(v, engine_command(EngineCommandKind::Sleep, CmdValue{interval - elapsed})));
    *mark_ms = now + (interval - elapsed);
  } else {
    *mark_ms = now;
  }
  return Error::None;
}

Error datebar_slide(EffectVariant& v, uint32_t mode) {
  if (!ready(v)) return Error::IncompatibleDriverState;
  if (mode == 0) G2_TRY(copy(v, {0, 106, 640, 32}, 7, {0, 1216}, 7));
  G2_READ(start, clock(v));
  uint32_t at = start;
  int32_t y = mode ? 472 : 392;
  const int32_t step = mode ? -8 : 8;
  for (int i = 0; i < 11; ++i, y += step) {
    const int32_t u = y - 32;
    if (mode) {
      G2_TRY(copy(v, {0, 1272, 640, 8}, 7, {0, y}, 0));
      G2_TRY(copy(v, {0, 1248, 640, 24}, 7, {0, 1216}, 7));
      G2_TRY(copy(v, {0, u, 640, 8}, 0, {0, 1248}, 7));
      G2_TRY(copy(v, {0, 1216, 640, 24}, 7, {0, 1256}, 7));
      G2_TRY(copy(v, {0, 106, 640, 32}, 7, {0, u}, 0));
    } else {
      G2_TRY(copy(v, {0, 1248, 640, 8}, 7, {0, u}, 0));
      G2_TRY(copy(v, {0, 1256, 640, 24}, 7, {0, 1248}, 7));
      G2_TRY(copy(v, {0, y, 640, 8}, 0, {0, 1272}, 7));
      G2_TRY(copy(v, {0, 1216, 640, 32}, 7, {0, y - 24}, 0));
    }
    G2_TRY(mark(v, {0, u, 640, 480 - u}));
    G2_TRY(util_paced_frame_wait(v, 16, &at));
  }
  return Error::None;
}

Error cursor_description_slide(EffectVariant& v, uint32_t mode) {
  if (!ready(v)) return Error::IncompatibleDriverState;
  G2_READ(mask_colour, vm_sysvar_read(*v.services->vm->memory, SysVar::MaskColor));
  G2_READ(start, clock(v));
  uint32_t at = start;
  int32_t y = mode ? 422 : 398;
  const int32_t step = mode ? -8 : 8;
  for (int i = 0; i < 5; ++i, y += step) {
    const int32_t w = y + 8;
    if (mode) {
      G2_TRY(copy(v, {0, 1204, 144, 8}, 7, {248, y + 42}, 0));
      G2_TRY(copy(v, {248, w, 144, 8}, 0, {0, 1246}, 7));
      G2_TRY(copy(v, {0, 1178, 144, 26}, 7, {0, 1254}, 7));
    } else {
      G2_TRY(copy(v, {0, 1178, 144, 8}, 7, {248, y}, 0));
      G2_TRY(copy(v, {0, 1186, 144, 26}, 7, {0, 1246}, 7));
      G2_TRY(copy(v, {248, y + 34, 144, 8}, 0, {0, 1272}, 7));
    }
    G2_TRY(copy(v, {0, 1246, 144, 34}, 7, {0, 1178}, 7));
    G2_TRY(command(v, engine_command(EngineCommandKind::MaskedCopy,
                                     CmdMaskedCopy{{0, 1212, 144, 34}, 7, {0, 1246}, 7, mask_colour})));
    G2_TRY(copy(v, {0, 1246, 144, 34}, 7, {248, w}, 0));
    G2_TRY(mark(v, {248, mode ? w : y, 144, 42}));
    G2_TRY(util_paced_frame_wait(v, 16, &at));
  }
  return Error::None;
}

Result<uint8_t> util_frame_skip_check(EffectVariant& v) {
  if (!ready(v)) return Error::IncompatibleDriverState;
  EngineServiceTable& t = *v.services;
  G2_TRY(sys_engine_frame(*t.vm));
  VmMemory& m = *t.vm->memory;
  G2_READ(flag, vm_mem_read8(m, uint64_t{m.layout->flag_area_offset} + kSkipFlag));
  if (flag == 0) return uint8_t{0};
  if (!t.input_state) return Error::UnboundOperation;
  G2_READ(cancel, t.input_state(t.context, 1));
  if (!cancel) return uint8_t{0};
  G2_TRY(vm_mem_write32(m, vm_var32_offset(m, kResult), 1));
  if (v.mode_bits == 2) G2_TRY(command(v, engine_command(EngineCommandKind::StopChannel, CmdValue{1})));
  return uint8_t{1};
}

Error glimt2_palette_restore(Glimt2Driver& d, uint32_t mode) {
  if (!d.services || !d.services->vm || !d.services->vm->memory || !d.state || !d.state->gfx)
    return Error::IncompatibleDriverState;
  EngineServiceTable& t = *d.services;
  VmParams none{};
  Call c{d, t, none, "glimt2_palette_restore"};
  VmMemory& m = c.mem();
  G2_READ(vm, vm_palettes(m));
  uint8_t* saved = vm + kPaletteBytes;
  GfxContext& g = *d.state->gfx;
  const GfxColor* live = g.palette.entries;
  if (mode & 1) {
    G2_READ(low, vm_mem_read8(m, uint64_t{m.layout->flag_area_offset} + 2024));
    std::memcpy(saved, kSystemColours, (low == 1 ? 10 : 16) * 4);
  }
  std::memcpy(vm, saved, kShown * 4);
  const uint32_t from = (mode & 1) ? 10 : 128;
  bool equal = true;
  for (uint32_t i = from; i < kShown && equal; ++i) {
    const uint8_t* e = vm + 4 * i;  // blue, green, red
    equal = e[0] == live[i].b && e[1] == live[i].g && e[2] == live[i].r;
  }
  if (equal) return c.result16(0);
  const uint32_t cleared = (mode & 1) ? 10 : 16;
  std::memset(vm + 4 * cleared, 0, size_t{kShown - cleared} * 4);
  G2_TRY(c.send(EngineCommandKind::FadePalette, CmdFadePalette{vm, 0, kShown, 400}));
  Glimt2Command load = command(Glimt2Tag::PaletteSet);
  load.data = vm;
  load.data_length = kPaletteBytes;
  load.first = 0;
  load.count = 256;
  G2_TRY(c.exec(load));
  if (mode & 1) {
    Glimt2Command fill = command(Glimt2Tag::Fill);
    fill.rect = {0, 0, 640, 400};
    fill.dst = 0;
    fill.colour = 0;
    G2_TRY(c.exec(fill));
    const uint32_t cur = g.screen_slot;
    if (cur > 15) return Error::InvalidSurface;
    g.slots[cur].dirty_flag = 0;
    d.state->mirror.dirty[cur].current = d.state->mirror.dirty[cur].last = 0;
  }
  return c.result16(1);
}

}  // namespace kz3
