// core/clock.cpp: the wall clock read through clock_gettime, so that no caller
// depends on the C library's coarser time().
#include "core/clock.h"

#include <time.h>

namespace kz3 {

int64_t clock_realtime_ms() {
  timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace kz3
