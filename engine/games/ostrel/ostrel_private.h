// games/ostrel/ostrel_private.h: what ostrel's System and Util files share:
// a call's parameters under its report name, the result variables, flag
// bytes, engine commands and the game commands they send.
#pragma once

#include "games/ostrel/ostrel.h"
#include "gfx/gfx_command.h"
#include "system/sys_call.h"
#include "vm/vm.h"

namespace kz3 {
namespace ostrel_detail {

struct Call : SysCallOf<OstrelDriver> {
  // Flag n: byte n of the flag area.
  Error flag(uint32_t n, uint8_t v) const {
    return vm_mem_write8(mem(), uint64_t{mem().layout->flag_area_offset} + n, v);
  }
  Result<uint8_t> flag_of(uint32_t n) const {
    return vm_mem_read8(mem(), uint64_t{mem().layout->flag_area_offset} + n);
  }
  Error exec(const OstrelCommand& c) const {
    if (!d.exec || !d.state)
      return sys_missing_route(t, "ostrel's command executor is not wired", Error::UnboundOperation);
    return d.exec(*d.state, c);
  }
  // Channel volume: level 0..4 as hundredths of a decibel.
  Error volume(uint32_t channel, int32_t level) const {
    return send(EngineCommandKind::ChannelVolume, CmdVolume{channel, level * 1000 - 4000});
  }
};

inline OstrelCommand command(OstrelTag t) {
  OstrelCommand c;
  c.tag = static_cast<uint8_t>(t);
  return c;
}

// A diagnostic of the game catalogue through game command 0: its answer
// (a warning answers None and the call goes on).
inline Error warn(const Call& c, uint16_t kind, std::initializer_list<uint32_t> values) {
  OstrelCommand g = command(OstrelTag::Diagnostic);
  g.diag.kind = kind;
  g.diag.payload = DiagPayload::values(values);
  return c.exec(g);
}

// An error of the catalogue: no code from the report still fails the call.
inline Error report(const Call& c, uint16_t kind, uint32_t value) {
  const Error e = warn(c, kind, {value});
  return e == Error::None ? Error::FatalCallbackReturned : e;
}

}  // namespace ostrel_detail
}  // namespace kz3
