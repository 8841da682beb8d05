// demo_rkt.h: the demos of the rkt editions (selvarinth-rkt, morivanta2-sp,
// sudrevik-sp) and their start scripts, exposed for the tests.
#pragma once

#include <cstdint>
#include <vector>

#include "demo.h"

namespace kz3::tools {

// selvarinth-rkt: a blend of 200 over 100 at level 128 onto the screen, the
// line, a click, two message-skip calls and a save.
Demo demo_selvarinth_rkt();
// morivanta2-sp: the window filled with (40, 80, 160) and shown, the line, a
// click, the default hero name into two empty fields and a save.
Demo demo_morivanta2_sp();
// sudrevik-sp: the window filled and shown, the line, a click, one
// background rotation without a background file (its input wait ends with
// the first click or a second one) and a save.
Demo demo_sudrevik_sp();

// Where the morivanta2-sp demo's hero-name fields lie in VM memory (in
// the flag area, which the save keeps).
inline constexpr uint32_t kRktDemoFamilyAt = 1000, kRktDemoGivenAt = 1100;
// The window colour of the morivanta2-sp and sudrevik-sp demos: red 40,
// green 80, blue 160.
inline constexpr uint32_t kRktDemoColour = 0xA05028;

}  // namespace kz3::tools
