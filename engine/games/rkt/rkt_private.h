// games/rkt/rkt_private.h: what the rkt module's files share: one System or
// Util call with its parameter reading under the call's report name, the
// result variables and the requests and engine commands it sends.
#pragma once

#include <cstring>

#include "games/rkt/rkt.h"
#include "gfx/gfx_command.h"
#include "system/sys_call.h"

namespace kz3 {

// The GameId of the record's memory layout (0 without one).
uint8_t rkt_game(const RktDriver& d);

struct RktCall : SysCallOf<RktDriver> {
  uint8_t game() const { return static_cast<uint8_t>(mem().layout->game); }
  // The message window's slot: 10 for GameId 20, 17 for 21 and 22.
  uint32_t window() const { return game() == 20 ? 10 : 17; }
  bool has_string(uint32_t i) const { return has(i) && p.entries[i].kind == kParamString; }
  bool has_number(uint32_t i) const { return has(i) && p.entries[i].kind == kParamNumber; }

  Error exec(const RktRequest& r) const {
    if (!d.exec || !d.request)
      return sys_missing_route(t, "the rkt request executor is not wired", Error::UnboundOperation);
    return d.request(*d.exec, d, r);
  }
  Error request(RktReq type) const {
    RktRequest r;
    r.type = type;
    return exec(r);
  }
  // copy_to_screen of the window slot, (0, 0, 640, 480).
  Error show_window() const {
    RktRequest r;
    r.type = RktReq::CopyToScreen;
    r.src = window();
    r.rect = {0, 0, 640, 480};
    return exec(r);
  }
  Error ticks_to(uint32_t n) const {
    if (!t.ticks)
      return sys_missing_route(t, "the platform tick count is not wired", Error::UnboundOperation);
    KZ3_TRY_READ(now, t.ticks(t.context));
    return var32(n, now);
  }
};

// The save-data, message-skip and nested-run slots (rkt_files.cpp).
Error rkt_savedata(RktCall& c);
Error rkt_messkip(RktCall& c);
Error rkt_file(RktCall& c);

}  // namespace kz3
