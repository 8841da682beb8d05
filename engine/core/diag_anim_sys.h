// core/diag_anim_sys.h: the catalogue of the animation player, the menu
// statements, the shared System code, the debugger's breakpoint table and
// the vintalia module. All 22 kinds are fatal errors.
#pragma once

#include <cstdint>

#include "core/diag_record.h"
#include "core/error.h"
#include "core/log.h"

namespace kz3 {

// The payload and a kind byte (low five bits: 0..21). One 32-bit value at 0;
// kind 11 carries a text (pointer 0, length 8) and a number at 16.
struct AnimSysDiagnostic {
  DiagPayload payload{};
  uint8_t kind = 0;
};

inline constexpr uint8_t kAnimSysKindCount = 22;

// Writes the kind's "ERROR(" line through the log core and answers its code
// (normally ExitRequested).
Error diag_catalogue_anim_sys(const AnimSysDiagnostic& d,
                              const FatalReporter& reporter);

}  // namespace kz3
