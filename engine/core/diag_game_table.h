// core/diag_game_table.h: the rows of the game diagnostic catalogue (private to
// the catalogue and its tests).
#pragma once

#include <cstdint>

#include "core/diag_game.h"
#include "core/diag_gfx_text.h"

namespace kz3 {

enum class GameLevel : uint8_t {
  Warning,  // "*WARNING*" line to the error stream
  Dump,     // bare line to the output stream
  Error,    // the log core's "ERROR(" line and the fatal sequence
  Sdl,      // the SDL error routine's "*ERROR*" line
};

// What the payload holds for the message's placeholders.
enum class GameArgs : uint8_t {
  None,
  Values,     // 32-bit values at 0, 4, 8, ...
  Text,       // text at 0 (pointer) and 8 (length)
  TextValue,  // text, then a 32-bit value at 16
};

struct GameKind {
  GameLevel level;
  const char* file;
  const char* function;
  int32_t line;
  GameArgs args;
  const char* message;  // ends with a line feed; none for SDL failures
  SdlCall call;         // SDL failures only
};

extern const GameKind kGameKinds[kGameDiagKindCount];
extern const uint16_t kSdlSiteKinds[kSdlFailureSiteCount];

}  // namespace kz3
