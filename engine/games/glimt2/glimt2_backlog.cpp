// games/glimt2/glimt2_backlog.cpp: glimt2's backlog hook on the engine's
// ring: clear, begin and end an entry, count the entries and give an
// entry's text address.
#include "games/glimt2/glimt2.h"
#include "system/sys.h"
#include "vm/memory.h"

namespace kz3 {
namespace {

// The end of an entry only closes it: the open and suppress bits go, the
// ring keeps what it has.
Error end_entry(BacklogRing& ring) {
  VmMemory& m = *ring.memory;
  const Result<bool> enabled = vm_flag_test(m, kFlagBacklogEnabled);
  if (!enabled.ok()) return enabled.error;
  if (!enabled.value) return Error::None;
  if (const Error e = vm_flag_clear(m, kFlagBacklogOpen); e != Error::None) return e;
  return vm_flag_clear(m, kFlagBacklogRecording);
}

}  // namespace

Glimt2Answer glimt2_backlog(Glimt2State& s, uint32_t op, uint32_t index) {
  if (!s.backlog || !s.backlog->memory) return {0, Error::UnboundOperation};
  BacklogRing& ring = *s.backlog;
  switch (op & 7) {
    case 1: return {0, backlog_entry_begin_next(ring)};
    case 2: return {0, end_entry(ring)};
    case 0:
    case 3:
    case 4: {
      const BacklogOpResult r = backlog_ring_op(ring, s.log, op & 7, index);
      return {r.value, r.error};
    }
    default: return {0, Error::InvalidArgument};
  }
}

}  // namespace kz3
