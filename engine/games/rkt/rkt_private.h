// games/rkt/rkt_private.h: what the rkt module's files share: one System or
// Util call with its parameter reading under the call's report name, the
// result variables and the requests and engine commands it sends.
#pragma once

#include <cstring>

#include "games/rkt/rkt.h"
#include "gfx/gfx_command.h"

#define RKT_TRY(expr)                                    \
  do {                                                   \
    if (Error e_ = (expr); e_ != Error::None) return e_; \
  } while (0)
#define RKT_READ(var, expr)                \
  auto var##_r = (expr);                   \
  if (!var##_r.ok()) return var##_r.error; \
  const auto var = var##_r.value

namespace kz3 {

inline constexpr uint32_t kRktResult = 18;

// The GameId of the record's memory layout (0 without one).
uint8_t rkt_game(const RktDriver& d);

struct RktCall {
  RktDriver& d;
  EngineServiceTable& t;
  VmParams& p;
  std::string_view name;

  VmMemory& mem() const { return *t.vm->memory; }
  uint8_t game() const { return static_cast<uint8_t>(mem().layout->game); }
  // The message window's slot: 10 for GameId 20, 17 for 21 and 22.
  uint32_t window() const { return game() == 20 ? 10 : 17; }
  bool has(uint32_t i) const { return i < p.count; }
  bool has_string(uint32_t i) const { return has(i) && p.entries[i].kind == kParamString; }
  bool has_number(uint32_t i) const { return has(i) && p.entries[i].kind == kParamNumber; }
  // A number, reported when missing (then 0).
  Result<uint32_t> num(uint32_t i) const { return _vm_expr_param(*t.vm, p, i, name); }
  Result<uint32_t> num_as(uint32_t i, std::string_view label) const {
    return _vm_expr_param(*t.vm, p, i, label);
  }
  // A number that reads as 0 when missing, without a report.
  Result<uint32_t> opt(uint32_t i) const {
    if (!has(i)) return uint32_t{0};
    return num(i);
  }
  Result<std::string_view> str(uint32_t i) const { return vm_string_param(p, i); }

  Error var16(uint32_t n, uint32_t v) const {
    VmMemory& m = mem();
    return vm_mem_write16(m, vm_var16_offset(m, n), static_cast<uint16_t>(v));
  }
  Error var32(uint32_t n, uint32_t v) const {
    VmMemory& m = mem();
    return vm_mem_write32(m, vm_var32_offset(m, n), v);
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
    RKT_READ(now, t.ticks(t.context));
    return var32(n, now);
  }
};

inline Result<EngineServiceTable*> rkt_services(RktDriver& d) {
  if (!d.services || !d.services->vm || !d.services->vm->memory ||
      !d.services->vm->memory->layout)
    return Error::IncompatibleDriverState;
  return d.services;
}

// The save-data, message-skip and nested-run slots (rkt_files.cpp).
Error rkt_savedata(RktCall& c);
Error rkt_messkip(RktCall& c);
Error rkt_file(RktCall& c);

}  // namespace kz3
