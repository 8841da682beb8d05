// games/vexa/vexa_private.h: what vexa's files share: one System or Util
// call with its parameter reading under the call's report name, the engine
// commands and the requests it sends.
#pragma once

#include <string_view>

#include "games/vexa/vexa.h"
#include "gfx/gfx_command.h"
#include "system/sys.h"
#include "system/sys_call.h"
#include "vm/vm.h"

namespace kz3 {

struct VexaCall : SysCallOf<VexaDriver> {
  Error exec(const VexaRequest& r) const {
    if (!d.hooks.exec || !d.state)
      return sys_missing_route(t, "vexa's request executor is not wired",
                               Error::UnboundOperation);
    return d.hooks.exec(*d.state, d, r);
  }
  // A report request; `fails` turns a zero answer into FatalCallbackReturned.
  Error report(uint16_t kind, uint32_t value, bool fails) const {
    VexaRequest r;
    r.kind = uint8_t(VexaKind::Report);
    r.report.kind = kind;
    r.report.payload.put_u32(0, value);
    const Error e = exec(r);
    return (fails && e == Error::None) ? Error::FatalCallbackReturned : e;
  }
};

// The shared image loader, when the engine's asset services are wired.
inline Error vexa_load_image(const VexaCall& c, std::string_view name, uint32_t slot) {
  if (!c.t.asset_load || !c.t.cg_load || !c.t.asset_release)
    return sys_missing_route(c.t, "the engine's image loader is not wired",
                             Error::UnboundOperation);
  return _sys_load_image(c.t, name, slot, 8);
}

// The update state's callbacks over the driver (vexa_update.cpp).
void vexa_update_bind(VexaDriver& d);

// System 4 (vexa_save.cpp).
Error vexa_savedata(VexaCall& c);
// Util 17, 18, 19 and 22 (vexa_anim.cpp): sub-numbers 15, 16, 17, 20.
Error vexa_anim_scene(VexaCall& c, uint32_t sub);
// Util 26, the dream text sequence (vexa_dream.cpp).
Error vexa_dream(VexaCall& c);
// The Util bodies, sub-numbers 6..29 (vexa_util.cpp).
Error vexa_util_body(VexaCall& c, uint32_t sub);
// Rectangles of parameters first..first+3 (inclusive corners); `columns`
// counts x in 8-pixel columns. Sums are made in 64 bits.
Result<GfxRect> vexa_read_rect(const VexaCall& c, uint32_t first, bool columns);
Result<int32_t> vexa_columns(uint32_t v);

}  // namespace kz3
