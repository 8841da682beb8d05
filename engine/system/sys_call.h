// system/sys_call.h: one System or Util call as a game module's handlers
// read it: the module's driver record, the engine's service table, the
// call's parameters and the name its reports carry. A module's own call
// record takes this one as its base and adds its requests and reports.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "gfx/engine_command.h"
#include "system/sys.h"
#include "vm/vm.h"

namespace kz3 {

// The variable System and Util calls answer in (var16[18] and var32[18]).
inline constexpr uint32_t kSysResultVar = 18;

// The service table a module's call works on: IncompatibleDriverState
// while it reaches no VM memory (with `need_layout`, no memory layout).
inline Result<EngineServiceTable*> sys_call_services(EngineServiceTable* t,
                                                     bool need_layout = false) {
  if (!t || !t->vm || !t->vm->memory || (need_layout && !t->vm->memory->layout))
    return Error::IncompatibleDriverState;
  return t;
}

template <class Driver>
struct SysCallOf {
  Driver& d;
  EngineServiceTable& t;
  VmParams& p;
  std::string_view name;

  VmMemory& mem() const { return *t.vm->memory; }
  bool has(uint32_t i) const { return i < p.count; }
  // A needed number: a missing one is reported under the call's name and
  // reads 0.
  Result<uint32_t> num(uint32_t i) const { return _vm_expr_param(*t.vm, p, i, name); }
  // The same under another report name.
  Result<uint32_t> num_as(uint32_t i, std::string_view label) const {
    return _vm_expr_param(*t.vm, p, i, label);
  }
  // An optional number: a missing one reads 0 without a report.
  Result<uint32_t> opt(uint32_t i) const {
    if (!has(i)) return uint32_t{0};
    return num(i);
  }
  // The sub-function: a call without parameters reports it and runs 0.
  Result<uint32_t> sub() const { return num(0); }
  Result<std::string_view> str(uint32_t i) const { return vm_string_param(p, i); }

  Error var16(uint32_t n, uint32_t v) const {
    VmMemory& m = mem();
    return vm_mem_write16(m, vm_var16_offset(m, n), static_cast<uint16_t>(v));
  }
  Error var32(uint32_t n, uint32_t v) const {
    VmMemory& m = mem();
    return vm_mem_write32(m, vm_var32_offset(m, n), v);
  }
  Error result16(uint32_t v) const { return var16(kSysResultVar, v); }
  Error result32(uint32_t v) const { return var32(kSysResultVar, v); }
  // The VM palette's 1,024 bytes, or OutOfBounds when VM memory ends
  // before them.
  Result<uint8_t*> vm_palette() const {
    VmMemory& m = mem();
    if (!vm_mem_fits(m, kVmPaletteOffset, 1024)) return Error::OutOfBounds;
    return m.image + kVmPaletteOffset;
  }

  Error send(const EngineCommand& c) const { return sys_command(t, c); }
  template <class P>
  Error send(EngineCommandKind k, const P& payload) const {
    return send(engine_command(k, payload));
  }
  Error send(EngineCommandKind k) const {
    EngineCommand c;
    c.number = k;
    return send(c);
  }
};

}  // namespace kz3
