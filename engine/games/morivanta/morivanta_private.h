// games/morivanta/morivanta_private.h: what morivanta's files share: the
// reading of a call's parameters under its report name, the result
// variables, the engine commands and the requests the handlers send.
#pragma once

#include <cstring>

#include "games/morivanta/morivanta.h"
#include "gfx/gfx_command.h"

#define MV_TRY(expr)                                     \
  do {                                                   \
    if (Error e_ = (expr); e_ != Error::None) return e_; \
  } while (0)
#define MV_READ(var, expr)                 \
  auto var##_r = (expr);                   \
  if (!var##_r.ok()) return var##_r.error; \
  const auto var = var##_r.value

namespace kz3 {

inline constexpr uint32_t kMorivantaResult = 18;
inline constexpr uint64_t kMorivantaVmPalette = 0x802000;

// One System or Util call.
struct MvCall {
  MorivantaDriver& d;
  EngineServiceTable& t;
  VmParams& p;
  std::string_view name;

  VmMemory& mem() const { return *t.vm->memory; }
  Result<uint32_t> num(uint32_t i) const { return _vm_expr_param(*t.vm, p, i, name); }
  Result<uint32_t> num_as(uint32_t i, std::string_view label) const {
    return _vm_expr_param(*t.vm, p, i, label);
  }
  bool has(uint32_t i) const { return i < p.count; }
  Result<std::string_view> str(uint32_t i) const { return vm_string_param(p, i); }

  Error result16(uint32_t v) const {
    VmMemory& m = mem();
    return vm_mem_write16(m, vm_var16_offset(m, kMorivantaResult), static_cast<uint16_t>(v));
  }
  Error result32(uint32_t v) const {
    VmMemory& m = mem();
    return vm_mem_write32(m, vm_var32_offset(m, kMorivantaResult), v);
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
  Error exec(const MorivantaRequest& r) const {
    if (!d.exec || !d.request)
      return sys_missing_route(t, "morivanta's request executor is not wired",
                               Error::UnboundOperation);
    return d.request(*d.exec, d, r);
  }
  // The VM palette's bytes, or OutOfBounds when VM memory ends before it.
  Result<uint8_t*> vm_palette() const {
    VmMemory& m = mem();
    if (!vm_mem_fits(m, kMorivantaVmPalette, kMorivantaPaletteBytes)) return Error::OutOfBounds;
    return m.image + kMorivantaVmPalette;
  }
};

inline Result<EngineServiceTable*> morivanta_services(MorivantaDriver& d) {
  if (!d.services || !d.services->vm || !d.services->vm->memory)
    return Error::IncompatibleDriverState;
  return d.services;
}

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
