// games/ivra/ivra_private.h: what the ivra module's files share: a surface
// slot locked as 24-bit R, G, B pixels, and the engine commands.
#pragma once

#include <SDL_surface.h>

#include "games/ivra/ivra.h"

namespace kz3 {

struct IvraLockedSurface {
  SDL_Surface* surface = nullptr;
  SurfaceSlot* slot = nullptr;
  bool locked = false;
  IvraLockedSurface() = default;
  IvraLockedSurface(const IvraLockedSurface&) = delete;
  IvraLockedSurface& operator=(const IvraLockedSurface&) = delete;
  ~IvraLockedSurface() {
    if (locked) SDL_UnlockSurface(surface);
  }
};

// Slot n, or slot 0 for a slot without a surface; a destination past the
// slot table is refused. A surface that is not 24-bit answers `bad_format`.
Error ivra_lock_slot(IvraState& s, uint32_t n, bool destination, Error bad_format,
                     IvraLockedSurface* out);

// An engine command of two 32-bit fields (delay 14, warp 25, cursor 27/28).
Error ivra_engine_command(IvraState& s, uint8_t type, uint32_t a = 0, uint32_t b = 0);

}  // namespace kz3
