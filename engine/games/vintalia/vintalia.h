// games/vintalia/vintalia.h: the System and Util calls vexa and tavernoki share
// (audio, cursor, animation, palette, graphics, the cursor-segment query and
// the text-colour query), reached through one entry point with an entry
// number. The state they keep is the Engine's VintaliaState (system/sys.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "system/sys.h"

namespace kz3 {

// The entry numbers the dispatchers pass.
enum class VintaliaEntry : uint32_t {
  Audio = 0,
  Cursor = 1,
  Anim = 2,
  Palette = 3,
  Graphics = 4,
  CursorSegment = 5,
  TextColours = 6,
};
inline constexpr uint32_t kVintaliaEntries = 7;

// Runs entry `entry` (0..6) with the call's parameters; any other entry
// answers InvalidDriverSlot, a state without its engine table
// IncompatibleDriverState.
Error vintalia_dispatch(VintaliaState& s, uint32_t entry, VmParams& p);

// The entry of a System or Util slot name ("vintalia_audio" 0 ..
// "vintalia_get_text_colors" 6), or -1 for a name that is not one of them.
int vintalia_entry_for_name(std::string_view slot_name);

// The channel-0 volume of a music level, in hundredths of a decibel: 31 is
// full volume (0), any other level v is v x 156 - 5,000 (levels above 31
// are not capped).
int32_t vintalia_volume(uint32_t level);

}  // namespace kz3
