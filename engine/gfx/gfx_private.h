// gfx/gfx_private.h: what the graphics files share among themselves and
// no other module uses: surface locks that undo themselves, the clipped copy
// start, the destination rule, dirty marking by slot number and the
// glyph-box removal of a drawn rectangle.
#pragma once

#include <SDL_surface.h>

#include "gfx/gfx.h"

namespace kz3 {

// Unlocks its surface when it goes out of scope.
struct SurfaceLock {
  SDL_Surface* s = nullptr;
  SurfaceLock() = default;
  SurfaceLock(const SurfaceLock&) = delete;
  SurfaceLock& operator=(const SurfaceLock&) = delete;
  ~SurfaceLock() {
    if (s) SDL_UnlockSurface(s);
  }
};

// The locks of a copy; declared source first, so the destination is
// unlocked first.
struct GfxCopyLocks {
  SurfaceLock src;
  SurfaceLock dst;
  bool any = false;  // something is left after clipping
};

// Clips (warning "Invalid copy" and success when nothing is left) and locks
// the source (site 48), then the destination (site 49).
Error gfx_copy_begin(GfxContext& c, SDL_Surface* src, GfxRect* r, SDL_Surface* dst,
                     GfxPoint* p, GfxCopyLocks* locks);

// SDL_BlitSurface after our own clipping: SDL adds coordinates in int, so
// extreme rectangles answer CoordinateOverflow here instead of reaching it.
// Nothing left after clipping blits nothing. `out` (optional) receives the
// destination rectangle that was drawn (w = 0 for none).
Error gfx_blit_clipped(GfxContext& c, SDL_Surface* src, GfxRect r, SDL_Surface* dst,
                       GfxPoint p, uint8_t site, GfxRect* out = nullptr);

// A destination slot: numbers above 23 get the warning and InvalidSurface
// before anything is drawn; empty slots 0..23 fall back to slot 0.
SurfaceSlot* gfx_resolve_dst(GfxContext& c, uint32_t n, Error* e);

// Dirty marking of slot number n (0..23), unclipped.
void gfx_mark_slot(GfxContext& c, uint32_t n, GfxRect r);

// Removes the glyph boxes of slot n (below 16) covered by r, under the
// tracking lock; slot 0's layout is rebuilt when any went.
void gfx_text_invalidate(GfxContext& c, uint32_t slot, GfxRect r);

}  // namespace kz3
