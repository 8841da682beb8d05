// games/vexa/vexa_system.cpp: vexa's own System bodies (animation, image
// load, graphics, System 22, screen surface) behind one dispatcher, with the
// parameter reading they share: x coordinates and widths are counts of
// 8-pixel columns.
#include <string_view>

#include "games/vexa/vexa_private.h"

namespace kz3 {
namespace {

// Script values in 64 bits, then checked against the 32-bit coordinates.
Result<int32_t> fit(int64_t v) {
  // Tested before the cast, so a result outside 32 bits becomes an error instead of wrapping.
  if (v < INT32_MIN || v > INT32_MAX) return Error::CoordinateOverflow;
  return int32_t(v);
}
Result<int32_t> columns(uint32_t v) { return vexa_columns(v); }

// Parameters 1..4: inclusive corners, x in columns.
Result<GfxRect> read_rect(const VexaCall& c) { return vexa_read_rect(c, 1, true); }

}  // namespace

// The script value is read as signed: 0xFFFFFFFF means -1 and gives -8. The product is made in 64
// bits, so 0x10000000 columns is reported as an overflow.
Result<int32_t> vexa_columns(uint32_t v) { return fit(int64_t(int32_t(v)) * 8); }

// Corners are inclusive, hence the added 1: columns 2 to 5 give x 16 and width 32. Only x and
// width are scaled; y and height stay in pixels. Reversed corners are not reordered, so the size
// can come out zero or negative.
Result<GfxRect> vexa_read_rect(const VexaCall& c, uint32_t first, bool in_columns) {
  KZ3_TRY_READ(x0, c.num(first));
  KZ3_TRY_READ(y0, c.num(first + 1));
  KZ3_TRY_READ(x1, c.num(first + 2));
  KZ3_TRY_READ(y1, c.num(first + 3));
  const int64_t scale = in_columns ? 8 : 1;
  KZ3_TRY_READ(x, fit(int64_t(int32_t(x0)) * scale));
  KZ3_TRY_READ(w, fit((int64_t(int32_t(x1)) - int32_t(x0) + 1) * scale));
  KZ3_TRY_READ(h, fit(int64_t(int32_t(y1)) - int32_t(y0) + 1));
  return GfxRect{x, int32_t(y0), w, h};
}

namespace {

// Parameters shared by the copying calls, gathered so that each one builds its command from the
// same reading.
struct CopyParams {
  GfxRect r;
  uint32_t src = 0;
  GfxPoint p;
  uint32_t dst = 0;
};
// The rectangle, then p5 source slot, p6 x (columns), p7 y, p8 slot.
Result<CopyParams> read_copy(const VexaCall& c) {
  KZ3_TRY_READ(r, read_rect(c));
  KZ3_TRY_READ(src, c.num(5));
  KZ3_TRY_READ(px, c.num(6));
  KZ3_TRY_READ(py, c.num(7));
  KZ3_TRY_READ(dst, c.num(8));
  KZ3_TRY_READ(x, columns(px));
  return CopyParams{r, src, {x, int32_t(py)}, dst};
}

Error anim(VexaCall& c) {
  KZ3_TRY_READ(n, c.num(0));
  switch (n) {
    case 0: {
      KZ3_TRY_READ(slot, c.num(1));
      KZ3_TRY_READ(stream, c.num(2));
      return c.send(EngineCommandKind::StartStream, CmdPair{slot, stream});
    }
    case 1:
    case 2:
    case 3: {
      // Indexed by n - 1, so the order must follow functions 1, 2 and 3.
      static constexpr EngineCommandKind kOps[] = {EngineCommandKind::StartSlot,
                                                   EngineCommandKind::StopSlotAtHalt,
                                                   EngineCommandKind::StopSlot};
      KZ3_TRY_READ(slot, c.num(1));
      return c.send(kOps[n - 1], CmdValue{slot});
    }
    // Reported without forcing a failure, so the script continues if the hook answers zero; an
    // unknown function below always ends in an error.
    case 4: return c.report(kVexaDiagAnim4, 0, false);
    case 5: return c.send(EngineCommandKind::StopAllAtHalt);
    case 6: return c.send(EngineCommandKind::StopAll);
    case 20: {
      KZ3_TRY_READ(slot, c.num(1));
      KZ3_TRY_READ(a, c.num(2));
      KZ3_TRY_READ(b, c.num(3));
      VexaRequest r;
      r.kind = uint8_t(VexaKind::AnimSlotSet);
      r.slot = slot;
      // The file base arrives in units of 8, so 4 becomes 32. The result keeps its low 32 bits,
      // and 0x20000000 therefore becomes 0.
      r.words[0] = uint32_t(uint64_t(a) * 8);
      r.words[1] = b;
      return c.exec(r);
    }
    default: return c.report(kVexaDiagAnim, n, true);
  }
}

Error load_image(VexaCall& c) {
  KZ3_TRY_READ(name, c.str(0));
  // The destination is taken from a system variable, not a parameter, so scripts must set it
  // before the call.
  KZ3_TRY_READ(slot, vm_sysvar_read(c.mem(), SysVar::DstSurface));
  return vexa_load_image(c, name, slot);
}

Error graphics(VexaCall& c) {
  KZ3_TRY_READ(n, c.num(0));
  static constexpr std::string_view kNames[] = {
      "vexa_graphics_copy",       "vexa_graphics_copy_masked", "vexa_graphics_fill_bg",
      "vexa_graphics_copy_swap",  "vexa_graphics_swap_bg_fg",  "vexa_graphics_compose",
      "vexa_graphics_invert_colors"};
  // The call name is narrowed before the remaining parameters are read, so later steps work under
  // the specific operation's name. Function 20 lies outside the table and is set separately.
  if (n < 7) c.name = kNames[n];
  if (n == 20) c.name = "vexa_graphics_copy_progressive";
  switch (n) {
    case 0:
    case 3:
    case 20: {
      KZ3_TRY_READ(k, read_copy(c));
      if (n == 3)
        return c.send(EngineCommandKind::Exchange, CmdExchange{k.r, k.src, k.p, k.dst});
      return c.send(n == 0 ? EngineCommandKind::Copy : EngineCommandKind::ProgressiveCopy,
                    CmdCopy{k.r, k.src, k.p, k.dst});
    }
    case 1: {
      KZ3_TRY_READ(k, read_copy(c));
      // The mask colour is a system variable, so it is whatever the script last set there.
      KZ3_TRY_READ(mask, vm_sysvar_read(c.mem(), SysVar::MaskColor));
      return c.send(EngineCommandKind::MaskedCopy,
                    CmdMaskedCopy{k.r, k.src, k.p, k.dst, mask});
    }
    case 2:
    case 4:
    case 6: {
      KZ3_TRY_READ(r, read_rect(c));
      KZ3_TRY_READ(slot, vm_sysvar_read(c.mem(), SysVar::DstSurface));
      const EngineCommandKind kind = n == 2   ? EngineCommandKind::FillBackground
                                     : n == 4 ? EngineCommandKind::SwapColours
                                              : EngineCommandKind::Invert;
      // These three operations work in place on one rectangle, with the slot taken from the
      // destination variable.
      return c.send(kind, CmdRectSlot{r, slot});
    }
    case 5: {
      // Extends the common eight parameters: 9 and 10 give a second point, with x in columns and y
      // in pixels, and 11 a further slot.
      KZ3_TRY_READ(k, read_copy(c));
      KZ3_TRY_READ(px, c.num(9));
      KZ3_TRY_READ(py, c.num(10));
      KZ3_TRY_READ(dst, c.num(11));
      KZ3_TRY_READ(x, columns(px));
      KZ3_TRY_READ(mask, vm_sysvar_read(c.mem(), SysVar::MaskColor));
      return c.send(EngineCommandKind::Compose,
                    CmdCompose{k.r, k.src, k.p, k.dst, {x, int32_t(py)}, dst, mask});
    }
    default: return c.report(kVexaDiagImage, n, true);
  }
}

// Goes through the executor instead of an engine command, so the settings mirror picks up the new
// screen slot afterwards.
Error set_screen_surface(VexaCall& c) {
  KZ3_TRY_READ(slot, c.num(0));
  VexaRequest r;
  r.kind = uint8_t(VexaKind::SetScreenSurface);
  r.slot = slot;
  return c.exec(r);
}

// Indexed by sub-number, so the order must match the switch in vexa_dispatch.
constexpr std::string_view kSubNames[6] = {"vexa_anim",     "vexa_savedata",  "vexa_load_image",
                                           "vexa_graphics", "sys_22",         "vexa_set_screen_surface"};

}  // namespace

// Sub-numbers 0 to 5 are handled here and 6 to 29 go to the Util bodies. That split happens before
// the name lookup, which keeps the index within the six names.
Error vexa_dispatch(VexaDriver& d, uint32_t sub, VmParams& p) {
  KZ3_TRY_READ(services, sys_call_services(d.services));
  EngineServiceTable& t = *services;
  if (sub > 29) return Error::InvalidDriverSlot;
  if (sub >= 6) {
    VexaCall c{d, t, p, "vexa_util"};
    return vexa_util_body(c, sub);
  }
  VexaCall c{d, t, p, kSubNames[sub]};
  switch (sub) {
    case 0: return anim(c);
    case 1: return vexa_savedata(c);
    case 2: return load_image(c);
    case 3: return graphics(c);
    case 4: return c.report(kVexaDiagSys22, 0, false);
    // Only sub-number 5 is left at this point.
    default: return set_screen_surface(c);
  }
}

}  // namespace kz3
