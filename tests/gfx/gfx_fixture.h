// gfx_fixture.h: a graphics context on SDL's dummy drivers with recording
// engine services: a test clock that sleeps and frame waits advance, the
// warnings and graphics reports the operations make, and the host pumps.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gfx/gfx.h"
#include "platform/platform.h"

namespace kz3::testing {

// Replaces the engine's clock, host pump and reports with lambdas that record into a GfxEnv. They
// capture nothing and find it through one static pointer, which GfxTest sets in SetUp and clears
// at the end of TearDown, so only one environment is active at a time. A test calls init, which
// hands these services to gfx_init, then runs operations and reads the records. Time moves only
// through wait_frame, sleep or a test's own change to now.
struct GfxEnv {
  uint32_t now = 1000;
  std::vector<PlatformDiagnostic> warnings;
  std::vector<std::pair<uint8_t, uint8_t>> reports;  // {category, site}
  std::vector<uint32_t> sleeps;
  std::vector<uint32_t> waits;
  int pumps = 0;
  // Runs after the pump is counted, and its result becomes the pump's answer; left empty, every
  // pump succeeds.
  std::function<Error()> on_pump;
  Error report_answer = Error::FatalExitReturned;

  // Returns the pointer by reference so that the fixture can assign to it.
  static GfxEnv*& current() {
    static GfxEnv* env = nullptr;
    return env;
  }
  size_t warnings_of(uint8_t kind) const {
    size_t n = 0;
    // Only the low five bits are compared, so 0x23 counts as kind 3.
    for (const auto& w : warnings) n += (w.kind & 0x1F) == kind;
    return n;
  }
};

inline EngineServices test_services(PlatformContext& pc) {
  EngineServices s;
  s.platform = &pc;
  s.report_diagnostic = [](PlatformContext&, const PlatformDiagnostic& d) {
    GfxEnv::current()->warnings.push_back(d);
  };
  s.report_text_diagnostic = [](PlatformContext&, const GfxTextDiagnostic& d) {
    GfxEnv::current()->reports.push_back({d.category, d.site});
    return GfxEnv::current()->report_answer;
  };
  s.log_line = [](PlatformContext&, const char*, uint64_t) {};
  s.log_line_flush = [](PlatformContext&, const char*, uint64_t) {};
  s.pump_host = [](PlatformContext&) {
    GfxEnv* e = GfxEnv::current();
    ++e->pumps;
    return e->on_pump ? e->on_pump() : Error::None;
  };
  s.get_ticks = [](PlatformContext&) { return GfxEnv::current()->now; };
  s.get_ticks_2 = s.get_ticks;
  s.wait_frame = [](PlatformContext&, uint32_t* mark, uint32_t interval) {
    GfxEnv* e = GfxEnv::current();
    e->waits.push_back(interval);
    // On time, clock and mark both move to the deadline: mark 1000, now 1005 and interval 16 give
    // 1016 for both. When late, say now 1030, the clock stays and the mark jumps to 1030, so
    // missed frames are not made up. The unsigned difference also holds when the clock wraps.
    if (e->now - *mark < interval) {
      e->now = *mark + interval;
      *mark += interval;
    } else {
      *mark = e->now;
    }
    return Error::None;
  };
  s.sleep = [](PlatformContext&, uint32_t ms) {
    GfxEnv* e = GfxEnv::current();
    e->sleeps.push_back(ms);
    e->now += ms;
    return Error::None;
  };
  return s;
}

// A configuration of `depth` with the given slot sizes.
inline GfxConfig make_config(uint32_t depth, std::initializer_list<SurfaceSize> slots,
                             SurfaceSize screen = {}, uint8_t shadow = 0) {
  GfxConfig c;
  c.depth = depth;
  size_t i = 0;
  for (SurfaceSize s : slots) c.surfaces[i++] = s;
  c.screen = screen;
  c.flag = shadow;
  return c;
}

class GfxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GfxEnv::current() = &env;
    SDL_ClearError();
  }
  void TearDown() override {
    // The context goes before the presentation layer, and the environment pointer last, so that
    // services called during teardown still find it.
    gfx_teardown(gfx);
    platform_shutdown_presentation();
    GfxEnv::current() = nullptr;
  }
  Error init(const GfxConfig& config, std::string_view title = "Test", bool has_title = true,
             bool controllers = false) {
    return gfx_init(gfx, Allocator{}, test_services(pc), config, title, has_title, 1.0,
                    controllers);
  }
  // Pixel bytes of slot n at (x, y).
  uint8_t* px(uint32_t n, int x, int y) {
    SDL_Surface* s = gfx.slots[n].surface;
    // Rows are stepped by pitch, which may exceed width times pixel size, and columns by the
    // surface's own pixel size, so this works at any whole-byte depth.
    return static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
  }
  // Writes three bytes in r, g, b order, so the slot needs at least three bytes per pixel.
  void set_rgb(uint32_t n, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = px(n, x, y);
    p[0] = r, p[1] = g, p[2] = b;
  }
  std::vector<uint8_t> rgb(uint32_t n, int x, int y) {
    uint8_t* p = px(n, x, y);
    return {p[0], p[1], p[2]};
  }

  GfxEnv env;
  PlatformContext pc;
  GfxContext gfx;
};

}  // namespace kz3::testing
