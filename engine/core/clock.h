// core/clock.h: the wall clock in milliseconds, for the records that carry a
// time of day (timed waits use the monotonic clock instead).
#pragma once

#include <cstdint>

namespace kz3 {

// Milliseconds since the epoch; 0 when the clock cannot be read.
int64_t clock_realtime_ms();

}  // namespace kz3
