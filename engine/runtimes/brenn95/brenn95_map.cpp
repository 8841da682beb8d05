// runtimes/brenn95/brenn95_map.cpp: the dungeon map service (system 38).
#include "runtimes/brenn95/brenn95_private.h"

namespace kz3 {

// The dungeon map is not built yet: the service answers that it is unbound.
Error brenn95_map_service(Brenn95Runtime&, Brenn95Interpreter&, const MesParamList&) {
  return Error::NativeServiceNotYetBound;
}

}  // namespace kz3
