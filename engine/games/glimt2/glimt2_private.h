// games/glimt2/glimt2_private.h: what glimt2's System and Util files share:
// the reading of a call's parameters under its report name, the result
// variables, the engine commands and the game commands they send.
#pragma once

#include <cstring>

#include "games/glimt2/glimt2.h"
#include "gfx/gfx_command.h"
#include "system/sys_call.h"
#include "vm/vm.h"

namespace kz3 {
namespace glimt2_detail {

constexpr uint32_t kPaletteBytes = 1024;
constexpr uint32_t kShown = 236;

// The engine catalogue's "not implemented" kinds of the families.
constexpr uint16_t kCursorKind = 137, kAnimKind = 138, kSaveDataKind = 139, kAudioKind = 140,
                   kVoiceKind = 141, kPaletteKind = 142, kGraphicsKind = 143, kMapKind = 144,
                   kBacklogKind = 145;

// The driver's command executor on its state.
inline Error run_command(Glimt2Driver& d, const Glimt2Command& c) {
  if (!d.exec || !d.state) {
    if (!d.services) return Error::UnboundOperation;
    return sys_missing_route(*d.services, "glimt2's command executor is not wired",
                             Error::UnboundOperation);
  }
  return d.exec(*d.state, c);
}

struct Call : SysCallOf<Glimt2Driver> {
  Error exec(const Glimt2Command& c) const { return run_command(d, c); }
  Error map(uint8_t sub, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0) const {
    Glimt2Command c;
    c.tag = static_cast<uint8_t>(Glimt2Tag::Map);
    c.sub = sub;
    c.p1 = p1;
    c.p2 = p2;
    c.p3 = p3;
    return exec(c);
  }
};

inline Glimt2Command command(Glimt2Tag t) {
  Glimt2Command c;
  c.tag = static_cast<uint8_t>(t);
  return c;
}

// Game command 0 with the family's kind; no code from the report still
// fails the call.
inline Error report(const Call& c, uint16_t kind, uint32_t value) {
  Glimt2Command g = command(Glimt2Tag::Diagnostic);
  g.diag.kind = kind;
  g.diag.payload = DiagPayload::values({value});
  const Error e = c.exec(g);
  return e == Error::None ? Error::FatalCallbackReturned : e;
}

// One frame of the interruptible loop.
inline Error frame(const Call& c) { return sys_engine_frame(*c.t.vm); }

// The VM palette and its saved copy, or OutOfBounds when VM memory ends
// before them.
inline Result<uint8_t*> vm_palettes(VmMemory& m) {
  if (!vm_mem_fits(m, kVmPaletteOffset, 2 * kPaletteBytes)) return Error::OutOfBounds;
  return m.image + kVmPaletteOffset;
}

}  // namespace glimt2_detail
}  // namespace kz3
