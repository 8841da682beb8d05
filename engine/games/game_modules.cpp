// games/game_modules.cpp: the wiring table of the per-game modules, one row per
// GameId: the module's record constructor, start action, animation and
// graphics hooks and release step. A game whose module is not built has an
// empty row, and set-up refuses it before it opens anything.
#include <atomic>

#include "ui/menu.h"
#include "runtime/engine_runtime.h"
#include "runtime/engine_wait.h"

namespace kz3 {

extern const GameModuleRow kVorimelFamilyModule;  // engine_vorimel.cpp
extern const GameModuleRow kNelvistaModule;       // engine_nelvista.cpp
extern const GameModuleRow kMorivantaModule;      // engine_morivanta.cpp
extern const GameModuleRow kBrennModule;          // engine_brenn.cpp
extern const GameModuleRow kTavernokiModule;      // engine_tavernoki.cpp
extern const GameModuleRow kPallowenModule;       // engine_pallowen.cpp
extern const GameModuleRow kRktModule;            // engine_rkt.cpp
extern const GameModuleRow kGlimt2Module;         // engine_glimt2.cpp
extern const GameModuleRow kVexaModule;           // engine_vexa.cpp
extern const GameModuleRow kOstrelModule;         // engine_ostrel.cpp
extern const GameModuleRow kSelvarinthModule;     // engine_selvarinth.cpp
extern const GameModuleRow kIvraModule;           // engine_ivra.cpp

namespace {

constexpr GameModuleRow kNotBuilt{};

std::atomic<const GameModuleRow*> g_override[kGameCount];

const GameModuleRow& built_row(GameId game) {
  switch (game) {
    case GameId::Tesparole:
    case GameId::Vorimel:
    case GameId::Sirenhal:
      return kVorimelFamilyModule;
    case GameId::Nelvista:
      return kNelvistaModule;
    case GameId::Morivanta:
      return kMorivantaModule;
    case GameId::Brenn:
      return kBrennModule;
    case GameId::Pallowen:
      return kPallowenModule;
    case GameId::Tavernoki:
      return kTavernokiModule;
    case GameId::Selvarinth2:
      return kGlimt2Module;
    case GameId::Vexa:
      return kVexaModule;
    case GameId::Ostrel:
      return kOstrelModule;
    case GameId::Selvarinth:
      return kSelvarinthModule;
    case GameId::Ivra:
      return kIvraModule;
    case GameId::SelvarinthRkt:
    case GameId::Morivanta2Sp:
    case GameId::SudrevikSp:
      return kRktModule;
    case GameId::QueltoAnim:
    case GameId::Selvarinth2Dl:
    case GameId::Tamsolverine:
    case GameId::Ravelind:
    case GameId::Quelto:
    case GameId::Tavernoki2:
    case GameId::Vennholm:
      return kNotBuilt;
  }
  return kNotBuilt;
}

}  // namespace

const GameModuleRow& engine_module_row(GameId game) {
  const size_t i = static_cast<size_t>(game);
  if (i < kGameCount) {
    if (const GameModuleRow* r = g_override[i].load(std::memory_order_acquire)) return *r;
  }
  return built_row(game);
}

void engine_brenn_menu_wire(EngineRuntime& rt, BrennMenuContext& c) {
  c.allocator = rt.allocator;
  c.sys = &rt.services;
  c.vm = &rt.memory;
  c.wait_idle = engine_wait_idle;
}

void engine_testing_set_module(GameId game, const GameModuleRow* row) {
  const size_t i = static_cast<size_t>(game);
  if (i < kGameCount) g_override[i].store(row, std::memory_order_release);
}

}  // namespace kz3
