// debug/snapshot.h: the snapshot line of the campaign trace: where the VM
// stands, its first variables and flag cells, the animation slots, the map
// and dungeon, and the objects of the games that keep state of their own
// (null for every other game).
#pragma once

#include <cstdint>

#include "core/json.h"
#include "runtime/engine_record.h"
#include "runtime/trace_snapshot.h"

namespace kz3 {

// Writes the record as one object; the writer's error.
Error debug_trace_snapshot_event(JsonWriter& w, const SnapshotTraceRecord& r);

// Fills the record's engine-wide part from a set-up Engine, the walking map
// among it; the module's snapshot member fills its game's objects.
void debug_snapshot_fill(Engine& e, SnapshotTraceRecord& r);

// The snapshot hook: when the VM is ready and none was written yet, or at
// least the interval has passed (unsigned 32-bit difference of ticks),
// advances the sequence and writes a snapshot at `tick`.
void debug_snapshot_at(Engine& e, uint32_t tick);

}  // namespace kz3
