// game_descriptor.h: the static facts of each game that has a normal-path
// driver, one row per GameId. Shared code reads a row's fields and flags;
// it never compares GameIds. Each module adds the fields it needs here, and
// each per-game module contributes its row's values in game_descriptor.cpp
// (or a table of its own that the row points at).
#pragma once

#include <cstdint>
#include <string_view>

#include "game_id.h"

namespace kz3 {

// The 16 per-game driver families. The low four bits of a GameDriver's tag.
enum class DriverKind : uint8_t {
  Vexa = 0,
  Selvarinth = 1,
  Selvarinth2 = 2,
  Nelvista = 3,
  Brenn = 4,
  Morivanta = 5,
  Tavernoki = 6,
  Ostrel = 7,
  Pallowen = 8,
  Ivra = 9,
  Vorimel = 10,
  Tesparole = 11,
  Sirenhal = 12,
  SelvarinthRkt = 13,
  Morivanta2Sp = 14,
  SudrevikSp = 15,
};

inline constexpr unsigned kDriverKindCount = 16;

struct GameDescriptor {
  GameId game;
  DriverKind driver;
  // Fields of the script VM, System and Util dispatch, the per-game module
  // wiring and the asset layout follow as their modules arrive.

  // Graphics and animation (gfx, anim): the animation data layout (0 S4,
  // 1 A8, 2 A) and its draw call size, the surface hint, the A stream
  // table's length, whether A opcodes 0x3X compose (not drawn), a fixed
  // animation mask colour, and the sprite surface f (surface_low for slots
  // below surface_split, else surface_high).
  uint8_t anim_type = 0;
  uint32_t anim_draw_call_size = 33;
  uint32_t anim_surface_hint = 1;
  uint32_t anim_a_streams = 100;
  uint8_t anim_a_view_copy_is_compose = 0;
  uint8_t anim_has_mask_override = 0;
  uint32_t anim_mask_override = 0;
  uint32_t anim_surface_low = 1;
  uint32_t anim_surface_high = 1;
  uint32_t anim_surface_split = 0;

  // Audio: the mixer bus of channel 3 (1 Sound, 3 VoiceSub), and whether
  // the loader turns MP3 wrapped in WAVE files into plain WAVE images.
  uint8_t audio_channel3_bus = 1;
  bool audio_wave_mp3_unwrap = false;
};

// The row of a GameId, or nullptr for the games that have no normal-path
// driver (GameIds 0 to 4, 8 and 11); set-up answers "UnsupportedGame" then.
const GameDescriptor* game_descriptor(GameId game);

}  // namespace kz3
