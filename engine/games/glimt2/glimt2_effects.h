// games/glimt2/glimt2_effects.h: the timed screen effects the Util calls of
// selvarinth and glimt2 share: the frame-paced wait, the bar and box slides,
// the movie-texture loader, the skip check, the palette fade toward VM
// memory and the palette restore. Each runs over the engine's service table
// and an EffectVariant: the few operations and values in which the two
// games differ. A game fills the record over its own driver; a hook it
// leaves empty answers UnboundOperation when a helper needs it.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/diag_game.h"
#include "core/error.h"
#include "gfx/engine_command.h"
#include "gfx/gfx.h"
#include "vm/services.h"

namespace kz3 {

struct ArchiveHandle;

struct EffectVariant {
  // The game's System context: engine commands, the clock, the input
  // queries, the image decoder and its release, and the VM.
  EngineServiceTable* services = nullptr;
  // Handed back to every hook below.
  void* ctx = nullptr;

  // One engine frame. Empty: the engine's own frame of the VM.
  Error (*frame)(void* ctx) = nullptr;
  // A report of the game's diagnostic catalogue (the game's command 0):
  // None lets the helper go on (a warning), any other answer ends it.
  Error (*report)(void* ctx, const GameDiagnostic& d) = nullptr;
  // Adds `r` to the changed rectangle of surface slot `slot`.
  Error (*mark)(void* ctx, uint32_t slot, GfxRect r) = nullptr;

  // The live palette (256 entries) the fade moves and the restore compares.
  GfxColor* palette = nullptr;
  // Shows live entries [first, first + count) and marks the current slot
  // changed.
  Error (*palette_upload)(void* ctx, uint32_t first, uint32_t count) = nullptr;
  // Loads live entries [first, first + count) from 4-byte entries (blue,
  // green, red, spare).
  Error (*palette_load)(void* ctx, const uint8_t* entries, uint32_t first,
                        uint32_t count) = nullptr;
  // Fills `r` of surface slot `slot` with `colour`.
  Error (*fill)(void* ctx, uint32_t slot, GfxRect r, uint32_t colour) = nullptr;
  // Clears the game's own changed mark of the current surface (a surface
  // past its marks: InvalidSurface).
  Error (*clear_current_mark)(void* ctx) = nullptr;

  // The movie archive (none: the loader answers MissingMovieArchive), the
  // lookup of an entry in it (found 0 when there is none) and the release of
  // what the lookup handed out.
  ArchiveHandle* movie_archive = nullptr;
  Error (*movie_entry)(void* ctx, ArchiveHandle& archive, std::string_view name,
                       LoadedFile* out) = nullptr;
  Error (*movie_release)(void* ctx, LoadedFile& f) = nullptr;
  // Movie textures: made at a size, given their blending, filled with RGBA
  // rows of `pitch` bytes, and destroyed when a later step fails.
  Result<void*> (*texture_create)(void* ctx, uint32_t width, uint32_t height) = nullptr;
  Error (*texture_setup)(void* ctx, void* texture) = nullptr;
  Error (*texture_upload)(void* ctx, void* texture, const uint8_t* pixels, uint64_t bytes,
                          uint32_t pitch) = nullptr;
  void (*texture_destroy)(void* ctx, void* texture) = nullptr;

  // The movie mode: 2 has the movie's sound on audio channel 1, which the
  // skip check stops.
  uint8_t mode_bits = 0;
};

// One engine frame, then a sleep that brings the step to `interval` ms
// after *mark; *mark moves on by the step.
Error util_paced_frame_wait(EffectVariant& v, uint32_t interval, uint32_t* mark);
// The bar slide (mode 0 down, 1 up): 11 steps of 8 pixels, 16 ms each.
Error datebar_slide(EffectVariant& v, uint32_t mode);
// The box slide (mode 0 down, 1 up): 5 steps of 8 pixels, 16 ms each.
Error cursor_description_slide(EffectVariant& v, uint32_t mode);
// The image `name` of the movie archive as a texture, its pure green
// (0, 248, 0) transparent. A missing or undecodable image is a warning of
// the game's catalogue and answers no texture (null).
Result<void*> load_movie_texture(EffectVariant& v, std::string_view name);
// One frame; then 1 (and 32-bit variable 18 := 1) when flag byte 4047 is
// set and cancel is held, else 0.
Result<uint8_t> util_frame_skip_check(EffectVariant& v);
// Moves every component of live entries 0..235 one unit a round toward the
// VM palette, showing each round paced to 20 ms, until they match (at most
// 256 rounds).
Error palette_fade_to_vm(EffectVariant& v);
// The saved palette back into the VM palette (mode 1: the system colours
// first) and, when the display differs from it, a fade to black of the
// changed range; 16-bit variable 18 := 1 when it faded, else 0.
Error palette_restore_saved(EffectVariant& v, uint32_t mode);

// The 16 system colours (blue, green, red, 0) the restore of mode 1 puts in
// the saved palette. The first three are known; the others stay black
// until the game's values are.
extern const uint8_t kEffectSystemColours[16][4];

}  // namespace kz3
