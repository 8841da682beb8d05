// debug/state_capture.h: the engine-state capture at a safepoint. The host
// raises a request in the Session and waits; the engine thread notices it
// at its next safepoint, writes the document there (no lock held while it
// writes) and publishes it in the Session. The fatal-state report forces
// one capture so that a document describing the fault is cached.
#pragma once

#include <cstdint>
#include <string_view>

#include "debug/state_document.h"
#include "rows/profile_table.h"
#include "session/session.h"

namespace kz3 {

// The runtime of a native profile fills its view through this function
// (answers false while it cannot).
using NativeStateFill = bool (*)(const SpecialRuntime& runtime, NativeStateView& out);
// Each runtime's fill (defined with the runtimes, runtimes/runtime_rows.cpp);
// null while the runtime has none, and then its session publishes no
// document.
NativeStateFill native_state_fill(ProfileRuntime r);
// Test-only: the fill used for every Session's special runtime in place of
// its runtime's (null: the runtime's own again).
void debug_testing_set_native_fill(NativeStateFill fill);

// debug_capture_state: with neither fault (bit 0) nor a pending request,
// one lock and one unlock. Otherwise copies the Session's facts, writes the
// document of the attached Engine (or of the special runtime), keeps it
// when it is at most 262,144 bytes, and in every case clears the request,
// advances the serial and wakes the waiters.
void debug_capture_state(Session& s, uint32_t fault, std::string_view safepoint);
// The capture's last step: a document of at most 262,144 bytes replaces the
// cache (a larger one or none leaves it); the request is cleared, the
// serial advanced and the waiters woken.
void debug_capture_publish(Session& s, Result<OwnedBytes> doc);

}  // namespace kz3
