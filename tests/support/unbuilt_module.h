// unbuilt_module.h: a game whose module row is empty for as long as the
// object lives, so that a test of the "not built" path does not move
// whenever another game's module lands.
#pragma once

#include "rows/game_descriptor.h"
#include "runtime/engine_runtime.h"

namespace kz3::testing {

class UnbuiltModule {
 public:
  explicit UnbuiltModule(GameId game) : game_(game) { engine_testing_set_module(game_, &kEmpty); }
  ~UnbuiltModule() { engine_testing_set_module(game_, nullptr); }
  UnbuiltModule(const UnbuiltModule&) = delete;
  UnbuiltModule& operator=(const UnbuiltModule&) = delete;

 private:
  static inline const GameModuleRow kEmpty{};
  GameId game_;
};

}  // namespace kz3::testing
