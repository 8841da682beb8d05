// games/rkt/rkt.cpp: the rkt editions' driver record: set-up, release and
// the start action.
#include "games/rkt/rkt_private.h"
#include "games/map/map.h"

namespace kz3 {

// Sets up and empties the rkt driver record and supplies its start action and overlay hook.
// rkt_driver_init links the record, the executor, the text output and the VM link through pointers
// into the record itself, so the record must not be moved or copied afterwards. rkt_game reads the
// edition back from the VM's memory layout and answers 0 while a link on the way is missing.
uint8_t rkt_game(const RktDriver& d) {
  const EngineServiceTable* t = d.services;
  if (!t || !t->vm || !t->vm->memory || !t->vm->memory->layout) return 0;
  return static_cast<uint8_t>(t->vm->memory->layout->game);
}

Error rkt_driver_init(RktDriver& d, GameId game, Allocator a, EngineServiceTable* services,
                      RktExecutor* exec, SaveBackend* saves) {
  if (!exec) return Error::IncompatibleDriverState;
  RktOverlayKind kind = RktOverlayKind::None;
  switch (game) {
    case GameId::SelvarinthRkt: kind = RktOverlayKind::Window; break;
    case GameId::Morivanta2Sp:
    case GameId::SudrevikSp: kind = RktOverlayKind::Band; break;
    // Another game is refused before the record or the executor is changed.
    default: return Error::IncompatibleDriverState;
  }
  d = RktDriver{};
  d.allocator = a;
  d.services = services;
  d.saves = saves;
  d.exec = exec;
  d.request = rkt_exec_command;
  d.frame_step = vm_frame_step;
  d.overlay.gfx = exec->gfx;
  d.overlay.memory = services && services->vm ? services->vm->memory : nullptr;
  d.overlay.kind = kind;
  d.link.vm = services ? services->vm : nullptr;
  d.link.rkt = &d.text;
  d.vm_link = &d.link;
  d.text.command = rkt_text_command;
  d.text.command_context = &d;
  exec->driver = &d;
  const uint32_t mode = exec->map ? exec->map->mode : 0;
  // Equal words mean no mode change is pending, so the first request adopts the map's own mode.
  exec->map_mode_requested = exec->map_mode_seen = mode;
  return Error::None;
}

void rkt_driver_release(RktDriver& d) {
  for (RktMesEntry& e : d.cache) {
    if (e.data) allocator_free(d.allocator, e.data, e.length, 1);
    // Cleared so that a second release finds nothing to free.
    e = RktMesEntry{};
  }
}

Error rkt_overlay_hook(void* ctx) {
  if (!ctx) return Error::None;
  return rkt_overlay_update(static_cast<RktDriver*>(ctx)->overlay);
}

Error rkt_start(RktDriver& d) {
  if (!d.services) return Error::IncompatibleDriverState;
  EngineServiceTable& t = *d.services;
  d.started = 1;
  return sys_command_routed(t, engine_command_default_text_colours());
}

}  // namespace kz3
