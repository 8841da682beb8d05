// games/overlay/overlay_layers.h: the translucent message-window layer (overlay 0 of the
// graphics context) of the families that draw their window frame over the
// game screen: the drawing routines they share and the updates of vorimel,
// sirenhal and the rkt editions. Each game's module hands its update what
// it reads of its own record.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "gfx/gfx.h"
#include "vm/vm.h"

struct SDL_Surface;

namespace kz3 {

// Which of the rkt editions' layers an update draws.
enum class RktOverlayKind : uint8_t {
  None = 0,    // no overlay (the hook is not installed)
  Window = 1,  // slot 4, the window rows of slot 1, optionally slot 8
  Band = 2,    // a two-colour band and slot 9
};

// What the rkt update reads; the rkt module embeds it in its record.
struct RktOverlay {
  GfxContext* gfx = nullptr;
  VmMemory* memory = nullptr;
  uint8_t overlay_layers_on = 0;
  RktOverlayKind kind = RktOverlayKind::None;
};

Error rkt_overlay_update(RktOverlay& o);

// The vorimel and sirenhal layers, shown while one of the game's message
// parts is live (defined, visible, value 0): vorimel's band of rows 348 to
// 471 with slot 3's window over it, sirenhal's slots 7 and 5 composed from
// row 332. A missing context or VM memory is an incompatible driver state.
Error overlay_vorimel_update(GfxContext& g, const VmMemory* m, bool parts_live);
Error overlay_sirenhal_update(GfxContext* g, const VmMemory* m, bool parts_live);

// Slot rows first_row.. composed over the overlay from row 332 (sirenhal,
// at most 124 rows) or 392 (rkt, at most 74), through the slot's alpha mask.
Error sirenhal_overlay_draw_part(GfxContext& g, uint32_t slot, int32_t first_row,
                                 SDL_Surface* overlay);
Error rkt_overlay_copy_part(GfxContext& g, uint32_t slot, int32_t first_row,
                            SDL_Surface* overlay);
// Slot pixels other than (0, key_green, 0) written opaque from the overlay's
// row dest_row.
Error rkt_overlay_copy_layer(GfxContext& g, uint32_t slot, int32_t width, int32_t height,
                             SDL_Surface* overlay, int32_t dest_row, uint8_t key_green);

}  // namespace kz3
