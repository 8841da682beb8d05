// rows/sys_names.h: the System slot names of the games' descriptor rows, 256 per
// game, indexed by the System number N; an empty name is an unset slot.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace kz3 {

inline constexpr size_t kSystemSlotCount = 256;
inline constexpr size_t kUtilSlotCount = 601;
using SystemNames = std::array<std::string_view, kSystemSlotCount>;

extern const SystemNames kSystemNamesTesparole;
extern const SystemNames kSystemNamesVexa;
extern const SystemNames kSystemNamesTavernoki;
extern const SystemNames kSystemNamesOstrel;
extern const SystemNames kSystemNamesNelvista;
extern const SystemNames kSystemNamesVorimel;
extern const SystemNames kSystemNamesSelvarinth;
extern const SystemNames kSystemNamesBrenn;
extern const SystemNames kSystemNamesMorivanta;
extern const SystemNames kSystemNamesSelvarinth2;
extern const SystemNames kSystemNamesSirenhal;
extern const SystemNames kSystemNamesIvra;
extern const SystemNames kSystemNamesSelvarinthRkt;
// morivanta2-sp and sudrevik-sp.
extern const SystemNames kSystemNamesRktSp;

}  // namespace kz3
