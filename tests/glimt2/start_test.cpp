// glimt2/start_test.cpp: the start action's voice archive check and the
// animation palette hook with its installation.
#include <gtest/gtest.h>

#include <set>

#include "gfx/anim.h"
#include "glimt2/glimt2_fixture.h"

namespace kz3::testing {
namespace {

// Starts the game through a driver and feeds animation palettes through its hook. The set-up ties
// the driver to the base fixture's state, then swaps in an archive hook that answers from the
// names in present and a message hook that keeps the text shown. Both hooks reach the test through
// the current pointer, which the base set-up must have set. The palette tests first call the hook
// with a sink of their own, then install it and let a stepped stream drive it into the real
// palette.
class Glimt2StartTest : public Glimt2Test {
 public:
  void SetUp() override {
    Glimt2Test::SetUp();
    glimt2_driver_init(d, &rig.t, &s, nullptr);
    s.audio.archive_select = [](void*, uint8_t kind, std::string_view name, bool* selected) {
      auto& self = static_cast<Glimt2StartTest&>(*current);
      self.asked.emplace_back(name);
      // The name is added first, so the size is 1 on the first call and the expected kinds run 3,
      // 4, 5, 6 in the order of asking.
      EXPECT_EQ(kind, self.asked.size() + 2);
      *selected = self.present.count(std::string(name)) != 0;
      return Error::None;
    };
    s.message = {this, [](void*, const char* text, size_t length) {
                   static_cast<Glimt2StartTest&>(*current).shown.emplace_back(text, length);
                 }};
  }
  Glimt2Driver d;
  std::set<std::string> present;
  std::vector<std::string> asked;
  std::vector<std::string> shown;
};

// All four archives are asked for even after a miss, so that a single message can list every
// missing one. A miss is no error: start answers None and still sets both driver flags.
TEST_F(Glimt2StartTest, MissingArchivesAreNamedAndTheGameGoesOn) {
  present = {"boy.arc", "girl.arc"};
  ASSERT_EQ(glimt2_start(d), Error::None);
  EXPECT_EQ(asked, (std::vector<std::string>{"boy.arc", "girl.arc", "pr.arc", "sp.arc"}));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0],
            "Missing voice archives:\n\t\"pr.arc\"\n\t\"sp.arc\"\nVoice archives from both game "
            "discs must be copied into the game directory,\notherwise some voices may be missing.");
  EXPECT_EQ(d.mirror_ready, 1);
  EXPECT_EQ(d.update_enabled, 1);
}

TEST_F(Glimt2StartTest, AllArchivesPresentShowsNothing) {
  present = {"boy.arc", "girl.arc", "pr.arc", "sp.arc"};
  ASSERT_EQ(glimt2_start(d), Error::None);
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(d.update_enabled, 1);
}

TEST_F(Glimt2StartTest, PaletteHookWidensEntriesToFourBytes) {
  // 236 colours of three bytes make 708; the cast keeps each value modulo 256.
  for (uint32_t i = 0; i < 708; ++i) rig.image[0x1000 + i] = static_cast<uint8_t>(i * 7);
  static std::vector<uint8_t> got;
  got.clear();
  const Glimt2PaletteSink sink{nullptr, [](void*, const uint8_t* b, size_t n) {
                                 got.assign(b, b + n);
                                 return Error::None;
                               }};
  ASSERT_EQ(glimt2_palette_hook(rig.memory, 0x1000, sink), Error::None);
  ASSERT_EQ(got.size(), 944u);
  // Entry 1 comes from source bytes 3 to 5, so output bytes 4 and 6 are 21 and 35 and byte 7 is
  // the added 1. In all, 236 x 4 = 944 bytes.
  for (uint32_t i = 0; i < 236; ++i) {
    ASSERT_EQ(got[4 * i + 3], 1) << i;
    ASSERT_EQ(got[4 * i], static_cast<uint8_t>(3 * i * 7)) << i;
    ASSERT_EQ(got[4 * i + 2], static_cast<uint8_t>((3 * i + 2) * 7)) << i;
  }
  // Starting here leaves 707 bytes to the end of memory, one short of a palette.
  EXPECT_EQ(glimt2_palette_hook(rig.memory, rig.image.size() - 707, sink), Error::OutOfBounds);
}

TEST_F(Glimt2StartTest, InstalledHookShowsTheStreamsPaletteFromEntryZero) {
  // An animation file at 0x10000 whose stream 0 starts with the address
  // instruction (150) pointing 0x100 into the file, where 236 colours lie.
  constexpr uint32_t kFile = 0x10000, kColours = kFile + 0x100;
  ASSERT_EQ(vm_sysptr_write(rig.memory, SysPtr::DataOffset, kFile), Error::None);
  rig.image[kFile + 1] = 0x40;
  rig.image[kFile + 0x40] = 150;
  // The operand is stored low byte first, so 0x00 and 0x01 give the offset 0x100.
  rig.image[kFile + 0x41] = 0x00;
  rig.image[kFile + 0x42] = 0x01;
  for (uint32_t i = 0; i < 708; ++i) rig.image[kColours + i] = static_cast<uint8_t>(i * 5 + 1);
  anim.vm.memory = rig.image.data();
  anim.vm.size = rig.image.size();
  // The first entry past the 236 the hook writes, kept to show that it is not overwritten.
  const GfxColor beyond = gfx.palette.entries[236];
  gfx.slots[0].dirty_flag = 0;

  // The hook is called from within a step, so it has to be in place before the slot is stepped.
  glimt2_install_anim_hooks(anim, d);
  ASSERT_EQ(anim_slot_init(anim, 2, 0, kFile), Error::None);
  anim.slots[2].state = AnimSlotState::Running;
  ASSERT_EQ(anim_slot_step(anim, 2), Error::None);
  for (uint32_t i = 0; i < 236; ++i) {
    const uint8_t* vm = rig.image.data() + kColours + 3 * i;  // blue, green, red
    ASSERT_EQ(gfx.palette.entries[i].b, vm[0]) << i;
    ASSERT_EQ(gfx.palette.entries[i].g, vm[1]) << i;
    ASSERT_EQ(gfx.palette.entries[i].r, vm[2]) << i;
  }
  EXPECT_EQ(gfx.palette.entries[236].r, beyond.r);
  EXPECT_EQ(gfx.palette.entries[236].g, beyond.g);
  EXPECT_EQ(gfx.slots[0].dirty_flag, 1);

  // Another driver's removal leaves the hook; this driver's takes it away.
  Glimt2Driver other;
  glimt2_remove_anim_hooks(anim, other);
  EXPECT_NE(anim.hooks.stream_sound, nullptr);
  glimt2_remove_anim_hooks(anim, d);
  EXPECT_EQ(anim.hooks.stream_sound, nullptr);
  EXPECT_EQ(anim.hooks.ctx, nullptr);
}

}  // namespace
}  // namespace kz3::testing
