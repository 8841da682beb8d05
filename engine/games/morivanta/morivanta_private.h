// games/morivanta/morivanta_private.h: what morivanta's files share: the
// reading of a call's parameters under its report name, the result
// variables, the engine commands and the requests the handlers send.
#pragma once

#include <cstring>

#include "games/morivanta/morivanta.h"
#include "gfx/gfx_command.h"
#include "system/sys_call.h"

namespace kz3 {

// One System or Util call.
struct MvCall : SysCallOf<MorivantaDriver> {
  Error exec(const MorivantaRequest& r) const {
    if (!d.exec || !d.request)
      return sys_missing_route(t, "morivanta's request executor is not wired",
                               Error::UnboundOperation);
    return d.request(*d.exec, d, r);
  }
};

// A request 0: the catalogue kind with its numbers; no code from the
// report still fails the call.
inline Error morivanta_report(const MvCall& c, uint16_t kind, uint32_t a, uint32_t b = 0) {
  MorivantaRequest r;
  r.type = MorivantaReq::Diagnostic;
  r.kind = kind;
  r.values[0] = a;
  r.values[1] = b;
  const Error e = c.exec(r);
  return e == Error::None ? Error::FatalCallbackReturned : e;
}

// 16-bit variable 18 = 1 while audio channel `channel` plays, else 0.
inline Error morivanta_result_playing(const MvCall& c, uint32_t channel) {
  if (!c.t.channel_active)
    return sys_missing_route(c.t, "the channel-activity service is not wired",
                             Error::UnboundOperation);
  auto playing = c.t.channel_active(c.t.context, channel);
  if (!playing.ok()) return playing.error;
  return c.result16(playing.value ? 1 : 0);
}

inline EngineCommand morivanta_copy(GfxRect r, uint32_t src, GfxPoint p, uint32_t dst) {
  return engine_command(EngineCommandKind::Copy, CmdCopy{r, src, p, dst});
}

// The save-data slot (morivanta_save.cpp).
Error morivanta_savedata(MvCall& c);
// Util 107 and 133's player name in "FLAG08".
Error morivanta_player_name(MvCall& c, bool save);

}  // namespace kz3
