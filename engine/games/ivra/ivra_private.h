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

// Arguments 0..N-1 of an extension call (absent ones 0).
template <size_t N>
Error ivra_args(IvraState& s, VmParams& p, uint32_t (&out)[N]) {
  for (uint32_t k = 0; k < N; ++k) {
    const Result<uint32_t> v = ivra_arg(s, p, k);
    if (!v.ok()) return v.error;
    out[k] = v.value;
  }
  return Error::None;
}

// The settings screens' wait on a held button: the host's input check,
// then host pumps and 16 ms sleeps until it is let go, the check again.
Error ivra_wait_release(IvraState& s, uint32_t button);
// Whether logical button n is held.
Result<bool> ivra_button_held(IvraState& s, uint32_t n);

}  // namespace kz3
