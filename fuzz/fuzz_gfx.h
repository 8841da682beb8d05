// Shared by the graphics fuzz targets: graphics contexts of each depth on
// SDL's dummy drivers with small real slots, made once, and quiet engine
// services (no host, a clock that only moves forward).
#pragma once

#include <cstdint>
#include <cstring>

#include "gfx/gfx.h"
#include "platform/platform_context.h"

namespace kz3::fuzz {

inline uint32_t& fuzz_clock() {
  static uint32_t now = 0;
  return now;
}

inline EngineServices quiet_services(PlatformContext& pc) {
  EngineServices s;
  s.platform = &pc;
  s.report_diagnostic = [](PlatformContext&, const PlatformDiagnostic&) {};
  s.report_text_diagnostic = [](PlatformContext&, const GfxTextDiagnostic&) {
    return Error::FatalExitReturned;
  };
  s.log_line = [](PlatformContext&, const char*, uint64_t) {};
  s.log_line_flush = [](PlatformContext&, const char*, uint64_t) {};
  s.pump_host = [](PlatformContext&) { return Error::None; };
  s.get_ticks = [](PlatformContext&) { return fuzz_clock() += 5; };
  s.get_ticks_2 = s.get_ticks;
  s.wait_frame = [](PlatformContext&, uint32_t* mark, uint32_t) {
    *mark = fuzz_clock();
    return Error::None;
  };
  s.sleep = [](PlatformContext&, uint32_t) { return Error::None; };
  return s;
}

// Slots of 16 x 8, 24 x 12 and 8 x 8 (and one more of 16 x 8); 24-bit
// contexts carry shadow planes.
inline GfxContext* fuzz_context(uint32_t depth) {
  static PlatformContext pc;
  static GfxContext contexts[3];
  static bool made[3] = {};
  const int i = depth == 8 ? 0 : depth == 16 ? 1 : 2;
  if (!made[i]) {
    GfxConfig c;
    c.depth = depth;
    c.surfaces[0] = {16, 8};
    c.surfaces[1] = {24, 12};
    c.surfaces[2] = {8, 8};
    c.surfaces[3] = {16, 8};
    c.flag = depth == 24 ? 1 : 0;
    if (gfx_init(contexts[i], Allocator{}, quiet_services(pc), c, "fuzz", true, 1.0, false) !=
        Error::None)
      __builtin_trap();
    made[i] = true;
  }
  return &contexts[i];
}

template <class T>
T take(const uint8_t*& p, const uint8_t* end) {
  T v{};
  const size_t n = size_t(end - p) < sizeof v ? size_t(end - p) : sizeof v;
  std::memcpy(&v, p, n);
  p += n;
  return v;
}

}  // namespace kz3::fuzz
