// rows/game_id.h: the numbering of the 23 games the engine knows. The same
// number keys the game descriptors, the memory layouts, the driver state and
// the selected game of the engine options.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kz3 {

enum class GameId : uint8_t {
  QueltoAnim = 0,
  Selvarinth2Dl = 1,
  Tamsolverine = 2,
  Ravelind = 3,
  Quelto = 4,
  Tesparole = 5,
  Vexa = 6,
  Tavernoki = 7,
  Tavernoki2 = 8,
  Ostrel = 9,
  Nelvista = 10,
  Vennholm = 11,
  Vorimel = 12,
  Selvarinth = 13,
  Brenn = 14,
  Morivanta = 15,
  Pallowen = 16,
  Selvarinth2 = 17,
  Ivra = 18,
  Sirenhal = 19,
  SelvarinthRkt = 20,
  Morivanta2Sp = 21,
  SudrevikSp = 22,
};

inline constexpr size_t kGameCount = 23;

}  // namespace kz3
