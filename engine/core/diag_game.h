// core/diag_game.h: the game diagnostic catalogue of the per-game modules and the
// map and dungeon modules, and the SDL failure sites those modules report.
#pragma once

#include <cstdint>

#include "core/diag_record.h"
#include "core/error.h"
#include "core/log.h"

namespace kz3 {

// GameDiagnostic (32 bytes): the payload and the kind (0..291). Values of
// the message's placeholders lie at offsets 0, 4, 8...; a text is a pointer
// at 0 and a length at 8, a number after the text at 16.
struct GameDiagnostic {
  DiagPayload payload{};
  uint16_t kind = 0;
};
static_assert(sizeof(GameDiagnostic) == 32);

inline constexpr uint16_t kGameDiagKindCount = 292;
inline constexpr uint8_t kSdlFailureSiteCount = 104;

// Warnings and dump lines answer None; errors answer the printer's code
// (normally ExitRequested). `reporter` is null while the platform is
// detached: module errors then answer VmDiagnosticUnavailable, SDL failures
// still print.
Error diag_catalogue_engine(const GameDiagnostic& d, LogConsole& console,
                            const FatalReporter* reporter);

// The game diagnostic hook of the modules (in the engine: game_diag_report
// with the PlatformContext).
struct GameDiagHook {
  void* ctx = nullptr;
  Error (*report)(void* ctx, const GameDiagnostic& d) = nullptr;
};

// The game catalogue's kind for an SDL failure site (the low seven bits of
// `site`); kGameDiagKindCount for a site outside 0..103.
uint16_t diag_sdl_site_kind(uint8_t site);

// Reports the failure of the SDL call numbered `site` with SDL's current
// error text through the hook. Never answers None.
Error diag_catalogue_sdl(const GameDiagHook& hook, uint8_t site);

}  // namespace kz3
