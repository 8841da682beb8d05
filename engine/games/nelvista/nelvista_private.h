// games/nelvista/nelvista_private.h: what the nelvista files share: the reading of a call's
// parameters under its report name, the result variables, the game's
// diagnostics, and the engine commands the handlers send.
#pragma once

#include <cassert>
#include <cstring>

#include "games/nelvista/nelvista.h"
#include "system/sys_call.h"

// The same for a value that is not copied (it stays in the result).
#define NEL_TAKE(var, expr)                \
  auto var##_r = (expr);                   \
  if (!var##_r.ok()) return var##_r.error; \
  auto& var = var##_r.value

namespace kz3 {

// A fault no script can cause: stops a debug build, and a release build
// answers InvalidArgument instead of going on.
inline Error nelvista_fault(const char* what) {
  assert(false && what);
  (void)what;
  return Error::InvalidArgument;
}

// Runs a request through the record's executor.
inline Error nelvista_run(NelvistaDriver& d, const NelvistaRequest& r) {
  if (!d.exec || !d.exec_context) {
    if (d.services)
      return sys_missing_route(*d.services, "the nelvista executor is not wired",
                               Error::UnboundOperation);
    return Error::UnboundOperation;
  }
  return d.exec(*d.exec_context, d, r);
}

inline NelvistaRequest nelvista_request(uint8_t type) {
  NelvistaRequest r;
  r.type = type;
  return r;
}

// One System or Util call: the record, its engine services and the
// parameters, read under `name`.
struct NelvistaCall : SysCallOf<NelvistaDriver> {
  Error command(const EngineCommand& c) const { return sys_command_routed(t, c); }
  Error exec(const NelvistaRequest& r) const { return nelvista_run(d, r); }
  // A game-catalogue warning (request 0): its code, normally 0.
  Error warn(uint16_t kind, uint32_t a = 0, uint32_t b = 0) const {
    NelvistaRequest r = nelvista_request(nreq::Diagnostic);
    r.diag.kind = kind;
    r.diag.payload.put_u32(0, a);
    r.diag.payload.put_u32(4, b);
    return exec(r);
  }
  // A game-catalogue error: its code, FatalCallbackReturned for none.
  Error fail(uint16_t kind, uint32_t a = 0, uint32_t b = 0) const {
    const Error e = warn(kind, a, b);
    return e == Error::None ? Error::FatalCallbackReturned : e;
  }
};

// Engine commands of 32-bit fields.
struct NelvistaCommand {
  EngineCommand c;
  explicit NelvistaCommand(uint8_t type) { c.number = static_cast<EngineCommandKind>(type); }
  NelvistaCommand& f(unsigned k, uint32_t v) {
    if (k < 12) engine_command_set_field(c, k, v);
    return *this;
  }
  NelvistaCommand& word(unsigned k, uint64_t v) {
    engine_command_set_word(c, k, v);
    return *this;
  }
};

namespace ncmd = sys_cmd;

// The game's catalogue kinds.
namespace nkind {
inline constexpr uint16_t CursorNumber = 2, CursorSub = 3, AnimSub = 4, HeapLoad = 5,
                          HeapSave = 6, VoiceSubSub = 7, VoiceSub = 8, BacklogSub = 9,
                          Sys22Sub = 10, ImeUnterminated = 11, LocationIndex = 12,
                          SaveVoice = 13, ScrollEnd = 14, Util15 = 15, AnimIndex = 92,
                          SaveDataSub = 93, AudioSub = 94, DisplaySub = 95, GraphicsSub = 96,
                          ImeOutput = 101, StrcpyDest = 103, Strcpy2Source = 104,
                          Strcpy2Dest = 105, LocationString = 106;
}  // namespace nkind

// The save-data and text-input slots (nelvista_save.cpp).
Error nelvista_savedata(NelvistaCall& c);
Error nelvista_ime(NelvistaCall& c);

// A NUL-terminated VM string at `offset`: OutOfBounds outside VM memory,
// UnterminatedString without a NUL inside it.
Result<std::string_view> nelvista_vm_cstring(const VmMemory& m, uint64_t offset);

}  // namespace kz3
