// core/diag_gfx_text.h: the graphics and text catalogue and the SDL error
// routines. Every diagnostic here is an error that ends the run.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/diag_record.h"
#include "core/error.h"
#include "core/log.h"

namespace kz3 {

// The SDL calls whose failures the engine reports. Each prints
// "*ERROR*(file:function:line): SDL_<call>: <SDL error text>".
enum class SdlCall : uint8_t {
  BlitScaled,
  BlitSurface,
  CreateRGBSurfaceWithFormat,
  CreateRGBSurfaceWithFormatFrom,
  CreateRenderer,
  CreateTexture,
  CreateWindow,
  FillRect,
  Init,
  InitSubSystem,
  LockSurface,
  RenderClear,
  RenderCopy,
  RenderDrawRect,
  RenderSetLogicalSize,
  SetColorKey,
  SetPaletteColors,
  SetRenderDrawColor,
  SetSurfaceAlphaMod,
  SetSurfaceBlendMode,
  SetTextureAlphaMod,
  SetTextureBlendMode,
  UpdateTexture,
};

// The name of the call as printed ("SDL_LockSurface").
std::string_view diag_sdl_call_name(SdlCall call);

// The SDL error routine of `call`: the "*ERROR*" line through
// log_printf_loc_arg2. `text` must be shorter than 2^31 bytes (the
// catalogues refuse longer texts before they get here).
Error diag_sdl_error(LogConsole& console, SdlCall call, const SourceLoc& loc,
                     std::string_view text);

// GfxTextDiagnostic (32 bytes): a 16-byte value area, the site byte at
// offset 16 and the category byte at offset 24 (low two bits).
//   category 0: SDL failure, site 0..77, value area = error text
//   category 1: TrueType failure, site 0..3, value area = error text
//   category 2: font table full
//   category 3: surface and depth errors, site 0..12; value = the name of
//               the operation (site 0, NUL-terminated) or a surface number
//               (site 1)
struct GfxTextDiagnostic {
  DiagBytes<16> value{};
  uint8_t site = 0;
  uint8_t reserved1[7] = {};
  uint8_t category = 0;
  uint8_t reserved2[7] = {};
};
static_assert(sizeof(GfxTextDiagnostic) == 32);
static_assert(offsetof(GfxTextDiagnostic, site) == 16);
static_assert(offsetof(GfxTextDiagnostic, category) == 24);

inline constexpr uint8_t kGfxSdlSiteCount = 78;
inline constexpr uint8_t kGfxSurfaceSiteCount = 13;

// Prints the diagnostic's line. `reporter` is null while the platform is
// detached (surface and depth errors then answer AppPolicyNotBound).
// Answers the printer's code (normally ExitRequested), never None.
Error diag_catalogue_gfx_text(const GfxTextDiagnostic& d, LogConsole& console,
                              const FatalReporter* reporter);

}  // namespace kz3
