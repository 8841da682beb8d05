// games/morivanta/morivanta.cpp: morivanta's driver record: its set-up values
// and the start action.
#include "games/morivanta/morivanta.h"

namespace kz3 {

void morivanta_driver_init(MorivantaDriver& d, Allocator a, EngineServiceTable* services,
                           MorivantaExecutor* exec, SaveBackend* saves) {
  d = MorivantaDriver{};
  d.services = services;
  d.allocator = a;
  d.exec = exec;
  d.request = morivanta_exec_command;
  d.saves = saves;
  d.spin.services = services;
  d.link.vm = services ? services->vm : nullptr;
  d.link.morivanta = &d.spin;
  d.vm_link = &d.link;
}

Error morivanta_start(MorivantaDriver& d) {
  d.util.timer = 0;
  d.util.switch_word = 1;
  return Error::None;
}

}  // namespace kz3
