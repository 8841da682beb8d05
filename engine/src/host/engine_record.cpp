// engine_record.cpp: the games' graphics configurations, which games the
// normal path can drive, and the seam to the Engine's set-up, run and
// teardown. Until the script VM and graphics are built, the run records a
// fatal host message naming what is missing and answers Unimplemented.
#include <atomic>

#include "src/host/engine_record.h"
#include "src/host/session.h"

namespace kz3 {
namespace {

// One table row: the used surfaces as runs of equal sizes.
struct SurfaceRun {
  uint32_t width;
  uint32_t height;
  // Number of consecutive slots with this size: {640, 480, 2} fills two slots, and a 0 would fill
  // none.
  uint32_t times;
};

// Expands the runs in order, so the position of a run decides which slot numbers its surfaces get.
// Reordering or merging runs of a table row renumbers every later surface.
GameSurfaceConfig config_of(uint32_t depth, std::initializer_list<SurfaceRun> runs,
                            SurfaceSize screen, uint8_t flag) {
  GameSurfaceConfig c;
  c.depth = depth;
  size_t slot = 0;
  for (const SurfaceRun& r : runs) {
    // Entries beyond kSurfaceSlots are dropped without an error, and slots the runs do not reach
    // keep the default from GameSurfaceConfig.
    for (uint32_t i = 0; i < r.times && slot < kSurfaceSlots; ++i)
      c.surfaces[slot++] = {r.width, r.height};
  }
  c.screen = screen;
  c.flag = flag;
  return c;
}

constexpr SurfaceSize kNoScreen{0, 0};
constexpr SurfaceSize kScreen640x480{640, 480};

// Stands in as the run operation when no instance is installed. The message needs a session to go
// to, but the error is returned with or without one.
EngineRunResult run_missing(Engine& e, uint8_t) {
  if (e.session)
    session_post_message(*e.session, kMessageFatal,
                         "The script VM and graphics are not built: this library "
                         "cannot run a game yet (Unimplemented)");
  // Leaving phase 0 makes a later engine_instance_run on this Engine answer EngineAlreadyStarted,
  // even though this run failed.
  e.setup_phase = 1;
  return {0, Error::Unimplemented};
}

Error teardown_missing(Engine& e) {
  // Phase 4 is the value engine_instance_teardown tests for, so a second teardown returns at once.
  e.setup_phase = 4;
  return Error::None;
}

const EngineInstanceOps kEngineInstanceMissing = {run_missing, teardown_missing};
// Null means no instance is installed, and engine_instance then falls back to
// kEngineInstanceMissing.
std::atomic<const EngineInstanceOps*> g_instance{nullptr};

}  // namespace

// Returns the configuration by value. The games listed here with a filled row are the same ones
// for which game_has_descriptor answers true, so a change to one switch needs the matching change
// in the other.
GameSurfaceConfig game_surface_size(GameId game) {
  switch (game) {
    case GameId::Tesparole:
      return config_of(24, {{640, 480, 1}, {640, 1440, 1}, {640, 480, 1}, {640, 960, 1},
                            {272, 184, 1}, {640, 700, 1}, {640, 480, 2}, {1264, 2068, 1},
                            {640, 480, 1}},
                       kScreen640x480, 0);
    case GameId::Vexa:
      // Worked through config_of: slots 0 and 1 are 640x400, slots 2 and 3 are 640x768, and slot 4
      // is 1696x720.
      return config_of(8, {{640, 400, 2}, {640, 768, 2}, {1696, 720, 1}}, kNoScreen, 0);
    case GameId::Tavernoki:
      return config_of(8, {{640, 400, 2}, {640, 768, 2}, {1280, 800, 1}}, kNoScreen, 0);
    case GameId::Ostrel:
      return config_of(16, {{640, 480, 1}, {1280, 1280, 1}, {640, 480, 1}, {640, 960, 1},
                            {640, 480, 6}, {768, 440, 1}, {472, 104, 1}, {32, 480, 1},
                            {640, 240, 1}, {320, 240, 1}},
                       kNoScreen, 0);
    case GameId::Nelvista:
      return config_of(24, {{640, 480, 1}, {640, 1280, 1}, {640, 480, 5}, {640, 512, 1},
                            {864, 468, 1}, {720, 680, 1}, {640, 480, 1}},
                       kNoScreen, 0);
    case GameId::Vorimel:
      // A single run is enough when all surfaces match: 15 slots of 640x480.
      return config_of(16, {{640, 480, 15}}, kScreen640x480, 0);
    case GameId::Selvarinth:
      return config_of(16, {{640, 480, 5}, {992, 832, 1}, {640, 480, 1}, {640, 1280, 1},
                            {640, 480, 1}, {1280, 1280, 1}, {264, 532, 1}, {2672, 480, 1}},
                       kNoScreen, 0);
    case GameId::Brenn:
      return config_of(16, {{640, 480, 1}, {1000, 1750, 1}, {640, 480, 4}, {352, 32, 1},
                            {320, 32, 1}, {640, 480, 1}},
                       kNoScreen, 0);
    case GameId::Morivanta:
      return config_of(8, {{640, 400, 1}, {2688, 864, 1}, {640, 400, 5}, {640, 896, 1},
                           {640, 512, 1}, {988, 1800, 1}},
                       kNoScreen, 0);
    case GameId::Pallowen:
      return config_of(8, {{640, 1200, 1}, {640, 560, 1}, {640, 480, 3}, {640, 1200, 1},
                           {640, 2040, 1}, {640, 1480, 1}, {640, 480, 1}},
                       kScreen640x480, 0);
    case GameId::Selvarinth2:
      return config_of(8, {{640, 400, 1}, {640, 1800, 1}, {640, 400, 3}, {640, 2800, 1}},
                       kNoScreen, 0);
    case GameId::Ivra:
      return config_of(24, {{640, 480, 1}, {1680, 1280, 1}, {1920, 480, 1}, {640, 480, 6},
                            {640, 672, 1}, {1184, 1224, 1}, {1056, 1152, 1}, {640, 480, 1},
                            {640, 556, 1}, {320, 240, 1}},
                       kScreen640x480, 0);
    case GameId::Sirenhal:
      return config_of(24, {{640, 480, 1}, {1400, 960, 1}, {948, 1200, 1}, {640, 960, 1},
                            {640, 480, 2}, {1280, 960, 1}, {640, 824, 1}, {640, 480, 3}},
                       kScreen640x480, 1);
    case GameId::SelvarinthRkt:
    case GameId::Morivanta2Sp:
    case GameId::SudrevikSp:
      // These three games share one row. Its runs add up to 2 + 1 + 1 + 1 + 2 + 1 + 16 = 24
      // surfaces.
      return config_of(24, {{640, 480, 2}, {800, 600, 1}, {640, 480, 1}, {992, 816, 1},
                            {640, 480, 2}, {1280, 1280, 1}, {640, 480, 16}},
                       kScreen640x480, 1);
    case GameId::QueltoAnim:
    case GameId::Selvarinth2Dl:
    case GameId::Tamsolverine:
    case GameId::Ravelind:
    case GameId::Quelto:
    case GameId::Tavernoki2:
    case GameId::Vennholm:
      // An empty configuration is the answer for games without a row; it is not reported as an
      // error, so callers have to ask game_has_descriptor first.
      return GameSurfaceConfig{};
  }
  // Reached only for a value outside the enumerators, such as an unchecked number cast to GameId.
  return GameSurfaceConfig{};
}

// The switch has no default label, so a compiler with enum switch warnings can point out a newly
// added game that is missing here.
bool game_has_descriptor(GameId game) {
  switch (game) {
    case GameId::QueltoAnim:
    case GameId::Selvarinth2Dl:
    case GameId::Tamsolverine:
    case GameId::Ravelind:
    case GameId::Quelto:
    case GameId::Tavernoki2:
    case GameId::Vennholm:
      return false;
    case GameId::Tesparole:
    case GameId::Vexa:
    case GameId::Tavernoki:
    case GameId::Ostrel:
    case GameId::Nelvista:
    case GameId::Vorimel:
    case GameId::Selvarinth:
    case GameId::Brenn:
    case GameId::Morivanta:
    case GameId::Pallowen:
    case GameId::Selvarinth2:
    case GameId::Ivra:
    case GameId::Sirenhal:
    case GameId::SelvarinthRkt:
    case GameId::Morivanta2Sp:
    case GameId::SudrevikSp:
      return true;
  }
  // An unknown game number counts as not drivable.
  return false;
}

const EngineInstanceOps& engine_instance() {
  // The acquire load pairs with the release store in engine_testing_set_instance, so a thread that
  // sees the new pointer also sees the table contents written before it was installed.
  const EngineInstanceOps* ops = g_instance.load(std::memory_order_acquire);
  return ops ? *ops : kEngineInstanceMissing;
}

EngineRunResult engine_instance_run(Engine& e, uint8_t start_in_debugger) {
  // A second set-up of the same Engine is refused without touching it.
  if (e.setup_phase != 0) return {0, Error::EngineAlreadyStarted};
  return engine_instance().run(e, start_in_debugger);
}

Error engine_instance_teardown(Engine& e) {
  // Only the low three bits are compared, so 4 and 12 both count as torn down. An Engine that was
  // never run has phase 0 and still goes through the teardown operation.
  if ((e.setup_phase & 7u) == 4) return Error::None;
  return engine_instance().teardown(e);
}

// Only the pointer is stored, so the table must stay alive while it is installed. Passing null
// brings back the built-in operations.
void engine_testing_set_instance(const EngineInstanceOps* ops) {
  g_instance.store(ops, std::memory_order_release);
}

}  // namespace kz3
