// games/ivra/ivra_private.h: what the ivra module's files share: a surface
// slot locked as 24-bit R, G, B pixels, and the engine commands.
#pragma once

#include <SDL_surface.h>

#include "games/ivra/ivra.h"
#include "gfx/gfx.h"
#include "system/sys_call.h"

namespace kz3 {

// The game's screen.
inline constexpr int32_t kIvraScreenW = 640, kIvraScreenH = 480;
// No button or item under the pointer.
inline constexpr uint16_t kIvraNoHit = 0xFFFF;
// The settings screens' logical buttons.
inline constexpr uint32_t kIvraConfirm = 0, kIvraCancel = 1, kIvraUp = 2, kIvraDown = 3,
                          kIvraLeft = 4, kIvraRight = 5;
// Where the masks kept in VM memory end.
inline constexpr uint64_t kIvraMaskAreaEnd = 8231936;

// A hit rectangle of a settings screen and the code it answers.
struct IvraHit {
  uint16_t code;
  int32_t x1, y1, x2, y2;
};

// The platform's milliseconds (0 without a clock).
inline uint32_t ivra_now(const IvraState& s) { return s.ops.ticks ? s.ops.ticks(s.ops.ctx) : 0; }

// One host frame through the engine; a sleep of `ms` milliseconds.
inline Error ivra_frame(IvraState& s) {
  return s.ops.frame ? s.ops.frame(s.ops.ctx) : Error::UnboundOperation;
}
inline void ivra_sleep(IvraState& s, uint32_t ms) {
  if (s.ops.sleep) s.ops.sleep(s.ops.ctx, ms);
}

// The result variable, 16 and 32 bits wide.
inline Error ivra_result16(IvraState& s, uint32_t v) {
  if (!s.memory) return Error::UnboundOperation;
  return vm_mem_write16(*s.memory, vm_var16_offset(*s.memory, kSysResultVar), uint16_t(v));
}
inline Error ivra_result32(IvraState& s, uint32_t v) {
  if (!s.memory) return Error::UnboundOperation;
  return vm_mem_write32(*s.memory, vm_var32_offset(*s.memory, kSysResultVar), v);
}

// Marks the whole screen slot changed.
inline void ivra_mark_screen(IvraState& s) {
  if (s.gfx && s.gfx->slots[0].surface) gfx_mark_full(s.gfx->slots[0]);
}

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

// An engine command of two 32-bit fields (sleep, pointer warp, cursor shown
// or hidden).
Error ivra_engine_command(IvraState& s, EngineCommandKind type, uint32_t a = 0, uint32_t b = 0);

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

// A picture's RGBA pixels copied into a new 24-bit surface the caller owns:
// `no_surface` when a surface cannot be made, `blit_failed` when the copy
// fails.
Result<SDL_Surface*> ivra_rgb24_from_cg(const CgImage& img, Error no_surface, Error blit_failed);

// The settings screens' wait on a held button: the host's input check,
// then host pumps and 16 ms sleeps until it is let go, the check again.
Error ivra_wait_release(IvraState& s, uint32_t button);
// Whether logical button n is held.
Result<bool> ivra_button_held(IvraState& s, uint32_t n);

}  // namespace kz3
