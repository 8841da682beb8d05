// The update-hook steps of selvarinth2 (palette fade, petals, sparkles) and
// brenn (shortcuts, item-window cursor, overlay colour) on a fake clock
// with recording callbacks.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rows/game_descriptor.h"
#include "gfx/gfx_command.h"
#include "vm/vm.h"

namespace kz3 {
namespace {

// Holds one state on a clock that step advances. The rand callback counts 0, 1, 2 and so on, so a
// run repeats exactly, and the commands are kept in the order they were sent. The state's context
// points back at the rig, so moving a rig would leave its callbacks using the old object.
struct GlimtRig {
  std::unique_ptr<Glimt2UpdateState> s = std::make_unique<Glimt2UpdateState>();
  uint32_t now = 1000;
  uint32_t next_rand = 0;
  std::vector<EngineCommand> commands;
  GlimtRig() {
    s->context = this;
    s->ticks = [](void* c) -> Result<uint32_t> { return static_cast<GlimtRig*>(c)->now; };
    s->rand = [](void* c) -> Result<uint32_t> { return static_cast<GlimtRig*>(c)->next_rand++; };
    s->command = [](void* c, const EngineCommand& cmd) {
      static_cast<GlimtRig*>(c)->commands.push_back(cmd);
      return Error::None;
    };
  }
  Error step(uint32_t advance) {
    now += advance;
    return glimt2_update_step(*s);
  }
};

TEST(Glimt2Update, FadeMovesOneStepAndEndsAfterTheTarget) {
  GlimtRig r;
  r.s->fade_active = 1;
  r.s->palette[0][0] = 10;
  r.s->target[0][0] = 12;
  r.s->palette[235][2] = 5;
  r.s->target[235][2] = 4;
  r.s->palette[240][0] = 99;  // beyond the fade's entries: untouched
  r.s->fade_ms = r.now;
  ASSERT_EQ(r.step(14), Error::None);  // not yet 15 ms
  EXPECT_TRUE(r.commands.empty());
  // The clock is now 29 ms past fade_ms, yet a component moves by a single unit: 10 to 11 and 5 to
  // 4.
  ASSERT_EQ(r.step(15), Error::None);
  EXPECT_EQ(r.s->palette[0][0], 11);
  EXPECT_EQ(r.s->palette[235][2], 4);
  ASSERT_EQ(r.commands.size(), 1u);
  EXPECT_EQ(r.commands[0].number, EngineCommandKind::SetPalette);
  const auto p = engine_command_payload<CmdSetPalette>(r.commands[0]);
  EXPECT_EQ(p.first, 0u);
  EXPECT_EQ(p.count, 236u);
  // The command carries a pointer into the state's own palette, not a copy, so a recorded command
  // shows whatever the palette holds later.
  EXPECT_EQ(p.bytes, &r.s->palette[0][0]);
  ASSERT_EQ(r.step(15), Error::None);  // reaches the target
  EXPECT_EQ(r.s->fade_active, 1);
  ASSERT_EQ(r.step(15), Error::None);  // nothing changed: the fade ends
  EXPECT_EQ(r.s->fade_active, 0);
  // The step that ends the fade sends no palette, so the count stays at the two steps that changed
  // something.
  EXPECT_EQ(r.commands.size(), 2u);
  EXPECT_EQ(r.s->palette[240][0], 99);
}

TEST(Glimt2Update, PetalsSpawnEvery16StepsUpToThirty) {
  GlimtRig r;
  r.s->petals_active = 1;
  r.s->petal_spawn = 1;
  for (int i = 0; i < 16 * 40; ++i) {
    ASSERT_EQ(r.step(25), Error::None) << i;
    ASSERT_LE(r.s->petal_count, kGlimtPetals);
  }
  EXPECT_GT(r.s->petal_count, 0u);
  // Every drawn petal is a 16 x 16 masked sprite inside its band.
  for (const EngineCommand& c : r.commands) {
    ASSERT_EQ(c.number, EngineCommandKind::MaskedCopy);
    const auto m = engine_command_payload<CmdMaskedCopy>(c);
    EXPECT_EQ(m.r.w, 16);
    // A petal may hang 15 of its 16 columns off the left edge of the band at x = 96, and its top
    // row may reach the band's last row, 60 + 279 = 339.
    EXPECT_GE(m.p.x, 96 - 15);
    EXPECT_LE(m.p.y, 60 + 279);
  }
  r.s->petal_count = 31;
  EXPECT_EQ(r.step(25), Error::TooManyPetals);
  r.s->petal_count = 0;
  r.s->petal_size = 0;
  EXPECT_EQ(r.step(25), Error::InvalidParticleSize);
}

TEST(Glimt2Update, PetalsFullAtThirty) {
  GlimtRig r;
  r.s->petals_active = 1;
  r.s->petal_count = kGlimtPetals;
  for (auto& p : r.s->petals) p.delay = 1000, p.phase = 0;
  r.s->petal_spawn = 1;
  ASSERT_EQ(r.step(25), Error::None);
  EXPECT_EQ(r.s->petal_count, kGlimtPetals);  // the 31st is not spawned
  // The refused spawn leaves the counter at 1 instead of starting another interval of 16 steps.
  EXPECT_EQ(r.s->petal_spawn, 1);
}

TEST(Glimt2Update, SparklesFallAndLeaveBelowTheScreen) {
  GlimtRig r;
  r.s->sparkles_active = 1;
  r.s->sparkle_spawn = 1;
  ASSERT_EQ(r.step(25), Error::None);
  ASSERT_EQ(r.s->sparkle_count, 1u);
  EXPECT_EQ(r.s->sparkles[0].y, -6);
  // One spawn every 32 steps; each falls 407 rows and leaves.
  for (int i = 0; i < 32 * 20; ++i) ASSERT_EQ(r.step(25), Error::None);
  // The flags are counted over the whole array because sparkle_count has to match them even after
  // old sparkles have left and freed their entries.
  uint32_t active = 0;
  for (const auto& p : r.s->sparkles) {
    active += p.active;
    if (p.active) EXPECT_LT(p.y, 400);
  }
  EXPECT_EQ(active, r.s->sparkle_count);
  // Spawns fall on step 1 and on each 32nd step after it, 1 + 640 / 32 = 21 in all. At one row a
  // step a sparkle lasts about 407 steps, and 407 / 32 is just under 13, so 14 leaves a little
  // room.
  EXPECT_LE(r.s->sparkle_count, 14u);  // 21 spawned, the oldest gone
  // Full: the 201st is not spawned.
  for (auto& p : r.s->sparkles) p = GlimtSparkle{1, 0, 0, 0};
  r.s->sparkle_count = kGlimtSparkles;
  r.s->sparkle_spawn = 1;
  ASSERT_EQ(r.step(25), Error::None);
  EXPECT_EQ(r.s->sparkle_count, kGlimtSparkles);
  // One more row would pass the largest int32_t, and signed overflow is undefined in C++, so the
  // step has to answer with an error instead of wrapping.
  r.s->sparkles[3].y = INT32_MAX;
  EXPECT_EQ(r.step(25), Error::ParticleCoordinateOverflow);
}

struct BrennRig {
  std::vector<uint8_t> image = std::vector<uint8_t>(kVmMemorySize);
  const GameDescriptor& d = *game_descriptor(GameId::Brenn);
  // m is built from image and d, so both must be declared before it: members are initialised in
  // declaration order.
  VmMemory m{image.data(), image.size(), d.layout, d.profile, d.flag_masks};
  BrennUpdateState s;
  std::vector<uint32_t> held;
  std::uint8_t may_open = 1;
  std::vector<std::string> log;
  BrennRig() {
    s.context = this;
    s.pressed = [](void* c, uint32_t n) -> Result<uint8_t> {
      for (uint32_t h : static_cast<BrennRig*>(c)->held)
        if (h == n) return uint8_t{1};
      return uint8_t{0};
    };
    s.report = [](void* c, uint32_t n, std::string_view key) {
      static_cast<BrennRig*>(c)->log.push_back("key " + std::to_string(n) + " " + std::string(key));
      return Error::None;
    };
    s.item_window_toggle = [](void* c) {
      static_cast<BrennRig*>(c)->log.push_back("items");
      return Error::None;
    };
    s.window_may_open = [](void* c, uint32_t) -> Result<uint8_t> {
      return static_cast<BrennRig*>(c)->may_open;
    };
    s.window_request_open = [](void* c, uint32_t w) {
      static_cast<BrennRig*>(c)->log.push_back("open " + std::to_string(w));
      return Error::None;
    };
    s.toggle_action = [](void* c) {
      static_cast<BrennRig*>(c)->log.push_back("action");
      return Error::None;
    };
    s.play = [](void* c, std::string_view n) {
      static_cast<BrennRig*>(c)->log.push_back("play " + std::string(n));
      return Error::None;
    };
    s.cursor_bar = [](void* c, int32_t y, int32_t w) {
      static_cast<BrennRig*>(c)->log.push_back("bar " + std::to_string(y) + " " + std::to_string(w));
      return Error::None;
    };
    s.overlay_query = [](void*) -> Result<uint8_t> { return uint8_t{1}; };
    s.overlay_draw = [](void* c, uint32_t w, uint32_t colour) {
      char text[32];
      std::snprintf(text, sizeof text, "overlay %u %08X", w, colour);
      static_cast<BrennRig*>(c)->log.push_back(text);
      return Error::None;
    };
  }
};

TEST(BrennUpdate, ShortcutsInOrder) {
  BrennRig r;
  r.s.sound_on = 1;
  r.held = {kBrennInputItem, kBrennInputFirst, kBrennInputSecond, kBrennInputAction};
  r.may_open = 1;
  ASSERT_EQ(brenn_update_step(r.s, r.m), Error::None);
  // A shortcut reports its key before it acts, and the sound follows the open request. Both
  // windows are opened within one step.
  EXPECT_EQ(r.log, (std::vector<std::string>{"key 9 \t", "items", "key 14 ", "open 0",
                                             "play winopn.wav", "key 13 \r", "open 1",
                                             "play winopn.wav", "key 15 ", "action"}));
  EXPECT_EQ(r.s.item_window_open, 1);
  r.log.clear();
  r.held = {kBrennInputFirst};
  r.may_open = 0;
  r.s.sound_on = 0;
  ASSERT_EQ(brenn_update_step(r.s, r.m), Error::None);
  EXPECT_EQ(r.log, (std::vector<std::string>{"key 14 "}));  // no window, no sound
  r.log.clear();
  // The first input is still held, so the empty log shows that blocked stops even the key report,
  // which may_open = 0 did not.
  r.s.blocked = 1;
  ASSERT_EQ(brenn_update_step(r.s, r.m), Error::None);
  EXPECT_TRUE(r.log.empty());
}

TEST(BrennUpdate, CursorRowWrapsBothWays) {
  BrennRig r;
  r.s.item_window_open = 1;
  r.held = {kBrennInputUp};
  ASSERT_EQ(brenn_update_step(r.s, r.m), Error::None);
  EXPECT_EQ(r.s.cursor_row, 9u);
  // Bars are 32 rows apart from y = 176, so row 9 is at 176 + 9 * 32 = 464.
  EXPECT_EQ(r.log.back(), "bar 464 240");
  r.held = {kBrennInputDown};
  ASSERT_EQ(brenn_update_step(r.s, r.m), Error::None);
  EXPECT_EQ(r.s.cursor_row, 0u);
  EXPECT_EQ(r.log.back(), "bar 176 240");
}

TEST(BrennUpdate, OverlayColourFromMaskColor) {
  BrennRig r;
  r.s.overlay_option = 1;
  ASSERT_EQ(brenn_update_step(r.s, r.m), Error::None);
  EXPECT_TRUE(r.log.empty());  // byte 2007 clear
  r.image[r.d.layout->flag_area_offset + 2007] = 1;
  ASSERT_EQ(vm_sysvar_write(r.m, SysVar::MaskColor, 0x7C1F), Error::None);  // red + blue
  ASSERT_EQ(brenn_update_step(r.s, r.m), Error::None);
  // MaskColor holds five bits per channel. A channel is shifted up by three and its low bits stay
  // 0, so 31 becomes 31 * 8 = 248, which is F8 and not FF. 0x7C1F therefore gives F8, 00, F8 under
  // a top byte of FF.
  EXPECT_EQ(r.log, (std::vector<std::string>{"overlay 5 FFF800F8"}));
  // The slot is required even when the step has no use for it: the same step has just run without
  // playing a sound.
  r.s.play = nullptr;
  EXPECT_EQ(brenn_update_step(r.s, r.m), Error::UnboundDriverSlot);
}

}  // namespace
}  // namespace kz3
