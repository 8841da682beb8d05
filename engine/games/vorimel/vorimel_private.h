// games/vorimel/vorimel_private.h: what the vorimel family's files share: the reading of a
// call's parameters under its report name, the result variables, the engine
// commands the handlers send and the requests they build.
#pragma once

#include <cstring>

#include "games/vorimel/vorimel.h"
#include "system/sys_call.h"

namespace kz3 {

// One System or Util call: the record, its engine services and the
// parameters, read under `name`.
struct VorimelCall : SysCallOf<VorimelDriver> {
  Error command(const EngineCommand& c) const { return sys_command_routed(t, c); }
  Error exec(const VorimelRequest& r) const;
};

// Runs a request through the record's executor.
inline Error vorimel_run(VorimelDriver& d, const VorimelRequest& r) {
  if (!d.exec || !d.exec_context) {
    if (d.services)
      return sys_missing_route(*d.services, "the vorimel family's executor context is not wired",
                               Error::UnboundOperation);
    return Error::UnboundOperation;
  }
  return d.exec(*d.exec_context, d, r);
}

inline Error VorimelCall::exec(const VorimelRequest& r) const { return vorimel_run(d, r); }

// An engine command of 32-bit fields.
using VorimelCommand = GameCommand;

// Command numbers of the engine command executor used by this family.
namespace vcmd = sys_cmd;

inline EngineCommand vorimel_play_command(uint8_t type, std::string_view name, uint32_t value) {
  return game_play_command(type, name, value);
}
inline EngineCommand vorimel_fade_command(uint32_t channel, int32_t volume, uint32_t duration,
                                          uint8_t stop, uint8_t wait) {
  return game_fade_command(channel, volume, duration, stop, wait);
}
inline EngineCommand vorimel_copy_command(uint8_t type, GfxRect r, uint32_t src, GfxPoint p,
                                          uint32_t dst, uint32_t extra = 0) {
  return game_copy_command(type, r, src, p, dst, extra);
}

// Handlers shared by the family's files.
Error vorimel_savedata(VorimelCall& c);
Error vorimel_anim(VorimelCall& c);
Error vorimel_graphics(VorimelCall& c);
Error vorimel_ime(VorimelCall& c);

// A NUL-terminated VM string at `offset`: OutOfBounds outside VM memory,
// UnterminatedString without a NUL inside it.
Result<std::string_view> vorimel_vm_cstring(const VmMemory& m, uint64_t offset);

}  // namespace kz3
