// runtime/engine_record.cpp: the games' graphics configurations and whether the
// normal path can drive them (both read from the descriptor rows), and the
// Engine's set-up, run and teardown as engine main reaches them (tests put
// a stand-in in their place).
#include <atomic>

#include "runtime/engine_record.h"
#include "runtime/engine_setup.h"

namespace kz3 {
namespace {

const EngineInstanceOps kEngineInstance = {engine_setup_run, engine_setup_teardown};
std::atomic<const EngineInstanceOps*> g_instance{nullptr};

}  // namespace

GameSurfaceConfig game_surface_size(GameId game) {
  const GameDescriptor* d = game_descriptor(game);
  return d ? *d->surfaces : GameSurfaceConfig{};
}

bool game_has_descriptor(GameId game) { return game_descriptor(game) != nullptr; }

const EngineInstanceOps& engine_instance() {
  const EngineInstanceOps* ops = g_instance.load(std::memory_order_acquire);
  return ops ? *ops : kEngineInstance;
}

EngineRunResult engine_instance_run(Engine& e, uint8_t start_in_debugger) {
  // A second set-up of the same Engine is refused without touching it.
  if (e.setup_phase != 0) return {0, Error::EngineAlreadyStarted};
  return engine_instance().run(e, start_in_debugger);
}

Error engine_instance_teardown(Engine& e) {
  if ((e.setup_phase & 7u) == 4) return Error::None;
  return engine_instance().teardown(e);
}

void engine_testing_set_instance(const EngineInstanceOps* ops) {
  g_instance.store(ops, std::memory_order_release);
}

}  // namespace kz3
