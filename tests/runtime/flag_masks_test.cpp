// The flag masks of the games whose set-up data does not give them (vexa,
// selvarinth2, ostrel, ivra): every feature switch holds with the game's
// start-up `flags`, and every bit the engine or a script raises is free
// until raised: defined, distinct, off at start-up and after a reload, and
// no bit the game's module reads for something else.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "rows/game_descriptor.h"
#include "vm/memory.h"

namespace kz3 {
namespace {

struct MaskGame {
  GameId game;
  uint16_t module_bits;  // `flags` bits the module reads itself
  bool map_screen;       // index 0 is the reflector's map screen
};

bool holds(uint32_t mask, uint16_t flags) { return mask == kFlagUndefined || (flags & mask) != 0; }

TEST(GameFlagMasks, SwitchesHoldAtStartAndRaisedBitsAreFree) {
  const MaskGame games[] = {{GameId::Vexa, 0, true},
                            {GameId::Selvarinth2, 0, false},
                            {GameId::Ostrel, 0, false},
                            {GameId::Ivra, 0x8E15, false}};
  for (const MaskGame& g : games) {
    SCOPED_TRACE(static_cast<int>(g.game));
    const GameDescriptor* d = game_descriptor(g.game);
    ASSERT_NE(d, nullptr);
    const FlagMaskTable& m = *d->flag_masks;
    const MemorySetup& vm_setup = d->layout->setup;
    const auto setup_flags = [&](uint16_t f) {
      return static_cast<uint16_t>((f & vm_setup.flags_keep) | vm_setup.flags_set);
    };
    // ivra's own values come after the memory set-up; the others' before it.
    const uint16_t start = d->setup->prep == VmPrepKind::ClearedThenOwnValues
                               ? d->setup->flags
                               : setup_flags(d->setup->flags);
    const uint16_t reload = setup_flags(start);

    for (uint8_t i : {kFlagBacklogEnabled, kFlagBacklogSys, kFlagPaletteLoad, uint8_t{10},
                      uint8_t{11}, kFlagGame, kFlagPaletteBackup})
      EXPECT_TRUE(holds(m.masks[i], start)) << "switch " << int(i);

    std::vector<uint8_t> raised = {kFlagMenuExit, kFlagInterrupt,  kFlagBacklogOpen,
                                   kFlagBacklogRecording, kFlagTextSkip, kFlagSkipDraw};
    if (g.map_screen) raised.push_back(0);
    uint32_t seen = 0;
    for (uint8_t i : raised) {
      const uint32_t mask = m.masks[i];
      EXPECT_NE(mask, 0u) << int(i);
      EXPECT_NE(mask, kFlagUndefined) << int(i);
      EXPECT_FALSE(holds(mask, start)) << int(i);
      EXPECT_FALSE(holds(mask, reload)) << int(i);
      EXPECT_EQ(mask & g.module_bits, 0u) << int(i);
      EXPECT_EQ(mask & seen, 0u) << int(i);
      seen |= mask;
    }
    // No mask of these games is 0, which would never hold; a reload raises
    // the interrupt.
    for (size_t i = 0; i < kFlagMaskRowCount; ++i) EXPECT_NE(m.masks[i], 0u) << i;
    EXPECT_EQ(m.load, m.masks[kFlagInterrupt]);
  }
}

}  // namespace
}  // namespace kz3
