// games/morivanta/morivanta.cpp: morivanta's driver record: its set-up values
// and the start action.
#include "games/morivanta/morivanta.h"

#include "games/map/map.h"

namespace kz3 {

void morivanta_driver_init(MorivantaDriver& d, Allocator a, EngineServiceTable* services,
                           MorivantaExecutor* exec, SaveBackend* saves) {
  // Everything is reset first, then linked. The record ends up holding pointers to its own spin
  // and link members, so it must not be copied or moved afterwards.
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

// The map slot's way to the engine's map state.
MorivantaMapOps morivanta_map_ops(MapState* m) {
  MorivantaMapOps o;
  // Without a map the table goes back with all its pointers null, which callers must test for.
  if (!m) return o;
  o.ctx = m;
  o.call = [](void* ctx, uint32_t n, const uint32_t a[3]) {
    MapArgs args;
    args.n[0] = a[0], args.n[1] = a[1], args.n[2] = a[2];
    return map_call(*static_cast<MapState*>(ctx), n, args);
  };
  o.numbers = [](uint32_t n) -> uint32_t { return map_op_shape(n).numbers; };
  o.sprite_command = [](void* ctx, uint32_t n, uint8_t command) {
    MapState& s = *static_cast<MapState*>(ctx);
    // The list may be empty or shorter than n; such a number is ignored and still answers None.
    if (s.sprites && n < s.sprite_count) s.sprites[n].command = command;
    return Error::None;
  };
  return o;
}

}  // namespace kz3
