// games/vorimel/vorimel_private.h: what the vorimel family's files share: the reading of a
// call's parameters under its report name, the result variables, the engine
// commands the handlers send and the requests they build.
#pragma once

#include <cstring>

#include "games/vorimel/vorimel.h"

#define VOR_TRY(expr)                                    \
  do {                                                   \
    if (Error e_ = (expr); e_ != Error::None) return e_; \
  } while (0)
#define VOR_READ(var, expr)                \
  auto var##_r = (expr);                   \
  if (!var##_r.ok()) return var##_r.error; \
  const auto var = var##_r.value

namespace kz3 {

inline constexpr uint32_t kVorimelResult = 18;

// One System or Util call: the record, its engine services and the
// parameters, read under `name`.
struct VorimelCall {
  VorimelDriver& d;
  EngineServiceTable& t;
  VmParams& p;
  std::string_view name;

  VmMemory& mem() const { return *t.vm->memory; }
  // A needed number: a missing one is reported under the name and reads 0.
  Result<uint32_t> num(uint32_t i) const { return _vm_expr_param(*t.vm, p, i, name); }
  // The same under another report name.
  Result<uint32_t> num_as(uint32_t i, std::string_view label) const {
    return _vm_expr_param(*t.vm, p, i, label);
  }
  // An optional number: missing reads 0 without a report.
  Result<uint32_t> opt(uint32_t i) const {
    if (i >= p.count) return 0u;
    return num(i);
  }
  bool has(uint32_t i) const { return i < p.count; }
  Result<std::string_view> str(uint32_t i) const { return vm_string_param(p, i); }
  // The sub-function: a call without parameters reports it and runs 0.
  Result<uint32_t> sub() const { return num(0); }

  Error result16(uint32_t v) const {
    VmMemory& m = mem();
    return vm_mem_write16(m, vm_var16_offset(m, kVorimelResult), static_cast<uint16_t>(v));
  }
  Error result32(uint32_t v) const {
    VmMemory& m = mem();
    return vm_mem_write32(m, vm_var32_offset(m, kVorimelResult), v);
  }
  Error command(const EngineCommand& c) const {
    if (!t.command) return sys_missing_route(t, "the engine command executor is not wired",
                                             Error::UnboundOperation);
    return t.command(t.context, c);
  }
  Error exec(const VorimelRequest& r) const;
};

// The call's record and table, or IncompatibleDriverState when the record
// has no engine services.
inline Result<EngineServiceTable*> vorimel_services(VorimelDriver& d) {
  if (!d.services || !d.services->vm || !d.services->vm->memory)
    return Error::IncompatibleDriverState;
  return d.services;
}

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
