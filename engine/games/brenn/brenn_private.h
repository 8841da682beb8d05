// games/brenn/brenn_private.h: what the brenn module's files share: a call's
// parameters under its report name, the result variables, the engine
// commands the handlers send and one engine frame.
#pragma once

#include <cstring>

#include "games/brenn/brenn.h"
#include "system/sys.h"
#include "system/sys_call.h"

namespace kz3 {

// Command numbers of the engine command executor used by this module.
namespace bcmd = sys_cmd;

inline Error brenn_sleep(EngineServiceTable& t, uint32_t ms) {
  return sys_command_routed(t, GameCommand(bcmd::Sleep).f(0, ms).c);
}
inline Result<uint32_t> brenn_ticks(EngineServiceTable& t) {
  if (!t.ticks) return Error::UnboundOperation;
  return t.ticks(t.context);
}
inline Result<uint8_t> brenn_held(EngineServiceTable& t, uint32_t input) {
  if (!t.input_state) return Error::UnboundOperation;
  return t.input_state(t.context, input);
}

// One System or Util call: the record, its services and parameters.
struct BrennCall : SysCallOf<BrennDriver> {
  Error command(const EngineCommand& c) const { return sys_command_routed(t, c); }
  Error run(const BrennRequest& r) const { return brenn_run(d, r); }
  Error frame() const { return sys_engine_frame(*t.vm); }
};

// Sleeps what is left of `step` ms since `*t` when `step - 1` ms or less
// passed, then takes the time after it.
Error brenn_pace(EngineServiceTable& t, uint32_t* mark, uint32_t step);

Error brenn_dungeon(BrennCall& c);
Error brenn_item_window(BrennCall& c);

}  // namespace kz3
