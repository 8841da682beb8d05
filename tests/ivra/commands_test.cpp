// ivra/commands_test.cpp: the script commands of the hook extension: screen
// offset, cursor, animation slots, display, graphics, overlays, digit
// numbers, effect volume and the sound-effect commands.
#include <gtest/gtest.h>

#include "ivra/ivra_fixture.h"

namespace kz3::testing {
namespace {

using V = std::vector<uint8_t>;

class IvraCommandTest : public IvraTest {
 public:
  // Packs the integers as number parameters and dispatches command n. In most of these commands
  // the first value picks the operation.
  Error sub(uint32_t n, std::initializer_list<int64_t> values) {
    VmParams p = numbers(values);
    return ivra_hook_dispatch(s, n, p);
  }
  // A failed ASSERT here leaves only this helper, so the calling test runs on.
  void sysvar(SysVar v, uint16_t value) { ASSERT_EQ(vm_sysvar_write(rig.memory, v, value), Error::None); }
};

TEST_F(IvraCommandTest, ScreenOffset) {
  set_rgb(0, 0, 5, 9, 8, 7);
  // An offset of the full 640 columns, and next of 480 rows, leaves the picture where it was. The
  // later 10, -5 moves the pixel from (0, 5) to (10, 0).
  ASSERT_EQ(sub(3, {0, 640, 0}), Error::None);
  ASSERT_EQ(sub(3, {0, 0, -480}), Error::None);
  EXPECT_EQ(rgb(0, 0, 5), (V{9, 8, 7}));
  EXPECT_EQ(rgb(0, 10, 0), (V{0, 0, 0}));
  ASSERT_EQ(sub(3, {0, 10, -5}), Error::None);
  EXPECT_EQ(rgb(0, 10, 0), (V{9, 8, 7}));
}

TEST_F(IvraCommandTest, CursorOperations) {
  // The sign of the value sets the latch: negative gives 2, positive gives 1, no value gives 0.
  // Operation 5 reports it in variable 18 as 1 or 0 and clears the latch, so each report needs a
  // fresh operation 6.
  ASSERT_EQ(sub(4, {6, -3}), Error::None);
  EXPECT_EQ(latch, 2);
  ASSERT_EQ(sub(4, {5}), Error::None);
  EXPECT_EQ(var16(18), 1u);
  EXPECT_EQ(var32(25), 1u);
  EXPECT_EQ(latch, 0);
  ASSERT_EQ(sub(4, {6, 4}), Error::None);
  EXPECT_EQ(latch, 1);
  ASSERT_EQ(sub(4, {5}), Error::None);
  EXPECT_EQ(var16(18), 0u);
  EXPECT_EQ(var32(25), 1u);
  ASSERT_EQ(sub(4, {6}), Error::None);
  EXPECT_EQ(latch, 0);

  // Cleared so that the indices below count only the next three calls. A call without arguments
  // has its own result, command 27, and the move also writes its point to the cursor variables.
  rig.commands.clear();
  ASSERT_EQ(sub(4, {}), Error::None);
  ASSERT_EQ(sub(4, {1}), Error::None);
  ASSERT_EQ(sub(4, {3, 120, 77}), Error::None);
  ASSERT_EQ(rig.commands.size(), 3u);
  EXPECT_EQ(engine_command_number(rig.commands[0]), 27);
  EXPECT_EQ(engine_command_number(rig.commands[1]), 28);
  EXPECT_EQ(engine_command_number(rig.commands[2]), 25);
  EXPECT_EQ(sys_command_field(rig.commands[2], 0), 120u);
  EXPECT_EQ(sys_command_field(rig.commands[2], 1), 77u);
  EXPECT_EQ(vm_sysvar_read(rig.memory, SysVar::CursorX).value, 120);
  EXPECT_EQ(vm_sysvar_read(rig.memory, SysVar::CursorY).value, 77);

  // The ready check comes before the range check, so a number is first judged once ready is set.
  EXPECT_EQ(sub(4, {4, 1}), Error::UninitializedIvraCursor);
  s.cursors.ready = 1;
  EXPECT_EQ(sub(4, {4, 21}), Error::InvalidIvraCursor);
  EXPECT_EQ(sub(4, {4, -1}), Error::InvalidIvraCursor);
  EXPECT_EQ(sub(4, {7}), Error::InvalidIvraCursorCommand);
}

TEST_F(IvraCommandTest, AnimationSlots) {
  // Group and member address slot group * g + member, so {1, 3} is g + 3. The tests below need g
  // above 3 for member 3 to lie in its own group.
  const uint32_t g = anim.layout.group_size;
  ASSERT_GT(g, 3u);
  anim.slots[g + 3].state = AnimSlotState::Running;
  ASSERT_EQ(sub(5, {2, 1, 3}), Error::None);
  // Operation 2 only asks for a stop. Query 10 answers 0 while the slot is Stopping and 1 once it
  // is Stopped; operation 3 gets there at once and also drops the loaded flag.
  EXPECT_EQ(anim.slots[g + 3].state, AnimSlotState::Stopping);
  ASSERT_EQ(sub(5, {10, 1, 3}), Error::None);
  EXPECT_EQ(var16(18), 0u);
  anim.slots[g + 3].loaded = 1;
  ASSERT_EQ(sub(5, {3, 1, 3}), Error::None);
  EXPECT_EQ(anim.slots[g + 3].state, AnimSlotState::Stopped);
  EXPECT_EQ(anim.slots[g + 3].loaded, 0);
  ASSERT_EQ(sub(5, {10, 1, 3}), Error::None);
  EXPECT_EQ(var16(18), 1u);
  // Member g would fall into the next group, and group 400 / g is the first one past the 400
  // slots.
  EXPECT_EQ(sub(5, {2, 1, g}), Error::InvalidAnimationGroup);
  EXPECT_EQ(sub(5, {2, 400 / g, 0}), Error::InvalidAnimationGroup);
  EXPECT_EQ(sub(5, {11}), Error::InvalidIvraAnimationCommand);

  // Halt and resume every slot.
  anim.slots[0].state = AnimSlotState::Running;
  anim.slots[399].state = AnimSlotState::Running;
  ASSERT_EQ(sub(5, {9}), Error::None);
  EXPECT_EQ(anim.slots[0].state, AnimSlotState::Halted);
  EXPECT_EQ(anim.slots[399].state, AnimSlotState::Halted);
  ASSERT_EQ(sub(5, {8}), Error::None);
  EXPECT_EQ(anim.slots[399].state, AnimSlotState::Running);
  ASSERT_EQ(sub(5, {6}), Error::None);
  EXPECT_EQ(anim.slots[399].state, AnimSlotState::Stopped);
}

TEST_F(IvraCommandTest, RunToTheEndPumpsFramesUntilTheSlotStops) {
  // Static because the lambda below captures nothing and could not reach an ordinary local. It is
  // set again on the next line since it outlives one run of the test.
  static int frames_left;
  frames_left = 3;
  anim.cb.service = &anim;
  anim.cb.next_frame = [](void* ctx) {
    if (--frames_left == 0) static_cast<AnimContext*>(ctx)->slots[2].state = AnimSlotState::Stopped;
    return Error::None;
  };
  ASSERT_EQ(sub(5, {4, 0, 2}), Error::None);
  // Exactly 0 shows that the command stopped pumping on the frame that stopped the slot; one more
  // frame would leave -1.
  EXPECT_EQ(frames_left, 0);
  EXPECT_EQ(anim.slots[2].state, AnimSlotState::Stopped);
}

TEST_F(IvraCommandTest, DisplayCommands) {
  ASSERT_EQ(sub(6, {}), Error::None);
  EXPECT_EQ(sub(6, {2}), Error::InvalidIvraDisplayCommand);
}

TEST_F(IvraCommandTest, GraphicsOperations) {
  // ivra's profile names no bg_color or fg_color: the fill answers that.
  EXPECT_EQ(sub(7, {2, 1, 1, 2, 2}), Error::OutOfBounds);
  EXPECT_EQ(sub(7, {4, 1, 1, 2, 2}), Error::OutOfBounds);
  // With the two colours in unnamed slots the fill uses slot dst_surface,
  // not argument 8.
  MemoryProfile profile = *rig.memory.profile;
  profile.sysvar[size_t(SysVar::BgColor)] = 24;
  profile.sysvar[size_t(SysVar::FgColor)] = 25;
  rig.memory.profile = &profile;
  sysvar(SysVar::DstSurface, 2);
  sysvar(SysVar::BgColor, 0x7C00);
  // Both corners are inclusive, so (1, 1) to (2, 2) fills four pixels and (3, 3) stays black. The
  // trailing 3 would select slot 3, which must stay untouched. Colour 0x7C00 is red 31, seen as
  // 248.
  ASSERT_EQ(sub(7, {2, 1, 1, 2, 2, 0, 0, 0, 3}), Error::None);
  EXPECT_EQ(rgb(2, 1, 1), (V{248, 0, 0}));
  EXPECT_EQ(rgb(2, 2, 2), (V{248, 0, 0}));
  EXPECT_EQ(rgb(2, 3, 3), (V{0, 0, 0}));
  EXPECT_EQ(rgb(3, 1, 1), (V{0, 0, 0}));

  // Copy with the inclusive corners.
  set_rgb(2, 5, 0, 1, 2, 3);
  // Equal corners copy a single pixel, from (5, 0) in slot 2 to (30, 4) in slot 0.
  ASSERT_EQ(sub(7, {0, 5, 0, 5, 0, 2, 30, 4, 0}), Error::None);
  EXPECT_EQ(rgb(0, 30, 4), (V{1, 2, 3}));

  // A mask past the file-data area.
  const uint32_t past = 8396800 - rig.memory.layout->file_data_offset;
  EXPECT_EQ(sub(7, {7, 0, 0, 0, 0, 1, 0, 0, 0, past}), Error::InvalidIvraMask);
  EXPECT_EQ(sub(7, {7, 0, 0, 0, 0, 1, 0, 0, 0, 0xFFFFFFFF}), Error::InvalidIvraMask);
  EXPECT_EQ(sub(7, {9}), Error::InvalidIvraGraphicsCommand);
  // A destination past the slot table is refused before drawing.
  EXPECT_EQ(sub(7, {6, 0, 0, 1, 1, 1, 0, 0, 24, 0}), Error::InvalidSurface);
}

TEST_F(IvraCommandTest, Overlays) {
  // Until the overlays are ready even a valid number is refused. After that, overlay 9, kind 4 and
  // operation 4 each get an error.
  EXPECT_EQ(sub(8, {0, 1}), Error::UninitializedIvraOverlay);
  s.overlays_ready = 1;
  EXPECT_EQ(sub(8, {0, 9}), Error::InvalidIvraOverlay);
  EXPECT_EQ(sub(8, {0, 2, 4}), Error::InvalidIvraOverlay);
  EXPECT_EQ(sub(8, {4, 2}), Error::InvalidIvraOverlayCommand);

  // Showing an unregistered overlay marks nothing.
  gfx.slots[0].dirty_flag = 0;
  gfx.slots[0].dirty = {};
  ASSERT_EQ(sub(8, {1, 2, 10, 10, 5, 5}), Error::None);
  EXPECT_EQ(s.overlays[2].visible, 0);
  EXPECT_EQ(gfx.slots[0].dirty_flag, 0);

  // Registering has to come first: the same show operation now sets visible and marks its
  // rectangle dirty.
  ASSERT_EQ(sub(8, {0, 2, 1}), Error::None);
  EXPECT_EQ(s.overlays[2].registered, 1);
  EXPECT_EQ(s.overlays[2].kind, 1);
  ASSERT_EQ(sub(8, {1, 2, 10, 11, 5, 6}), Error::None);
  EXPECT_EQ(s.overlays[2].visible, 1);
  EXPECT_EQ(gfx.slots[0].dirty_flag, 1);
  EXPECT_EQ(gfx.slots[0].dirty.x, 10);
  EXPECT_EQ(gfx.slots[0].dirty.w, 5);
  ASSERT_EQ(sub(8, {2, 2}), Error::None);
  EXPECT_EQ(s.overlays[2].visible, 0);
}

TEST_F(IvraCommandTest, DigitNumbers) {
  // Digit v is a 2 x 1 picture of red v + 1 at x 2v of slot 11.
  for (int v = 0; v < 10; ++v) set_rgb(11, 2 * v, 0, uint8_t(v + 1), 0, 0);
  struct Case {
    int64_t value;
    int64_t d;
    std::vector<int> digits;
  };
  // The last argument is the digit count: 12345 with 4 keeps the leading four digits, 7 with 2 is
  // padded to 07, and counts of 0 and 5 draw nothing.
  const Case cases[] = {{12345, 4, {1, 2, 3, 4}}, {7, 2, {0, 7}}, {7, 0, {}}, {7, 5, {}}};
  for (const Case& k : cases) {
    // Gives each case its own trace number, for example 72 for value 7 with count 2.
    SCOPED_TRACE(k.value * 10 + k.d);
    fill(0, 0, 0, 0);
    ASSERT_EQ(sub(12, {3, k.value, 0, 0, 2, 1, 11, 100, 9, 0, k.d}), Error::None);
    for (size_t i = 0; i < k.digits.size(); ++i)
      EXPECT_EQ(rgb(0, int(100 + 2 * i), 9)[0], k.digits[i] + 1);
    // The cell after the last expected digit must be black, which catches a digit too many. With
    // no digits expected this is the first cell.
    EXPECT_EQ(rgb(0, int(100 + 2 * k.digits.size()), 9)[0], 0);
  }
}

TEST_F(IvraCommandTest, EffectVolume) {
  struct Case {
    const char* name;
    int32_t L;
    std::vector<int64_t> args;
    int32_t level;
  };
  // Without a box, level 3 gives -2000 and level 4 gives -1000. The second ring takes off another
  // 500, while a point at x 700, beyond the 640-pixel screen, and an unset level both give -5000.
  const Case cases[] = {
      {"Util 7", 3, {7}, -2000},
      {"Util 6 without a box", 4, {6}, -1000},
      {"inside the box", 5, {6, 100, 100, 50, 50, 120, 120}, 0},
      {"off the screen", 5, {6, 100, 100, 50, 50, 700, 120}, -5000},
      {"in the second ring", 4, {6, 280, 200, 80, 80, 240, 180}, -1500},
      {"no level set", -1, {7}, -5000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    options.effect_volume = k.L;
    volumes.clear();
    VmParams p = numbers({});
    // The arguments are in a vector, which cannot be turned into the initializer list that sub()
    // takes. Each pass copies the parameters so far, appends one number and stores the result
    // back.
    for (int64_t v : k.args) p = [&] {
      VmParams q = p;
      VmParam& e = q.entries[q.count++];
      e.kind = kParamNumber;
      const uint32_t u = uint32_t(v);
      std::memcpy(e.value, &u, 4);
      return q;
    }();
    ASSERT_EQ(ivra_hook_dispatch(s, 14, p), Error::None);
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].first, 1u);
    EXPECT_EQ(volumes[0].second, k.level);
  }
}

TEST_F(IvraCommandTest, SoundEffects) {
  ASSERT_EQ(sub(15, {7, 2}), Error::None);
  ASSERT_EQ(sub(16, {8, 1}), Error::None);
  ASSERT_EQ(sub(16, {8, 3}), Error::None);
  // The number passed on is not always the script's: the stop keeps its 2, while the fade given 1
  // arrives as 2.
  EXPECT_EQ(sounds, (std::vector<std::string>{"stop 2", "fade 2", "invalid 3"}));
  EXPECT_EQ(sub(17, {9, 5}), Error::InvalidAudioChannel);
  active_frames = 2;
  rig.commands.clear();
  ASSERT_EQ(sub(17, {9, 0}), Error::None);
  EXPECT_EQ(frames, 2u);
  ASSERT_EQ(rig.commands.size(), 2u);
  EXPECT_EQ(engine_command_number(rig.commands[0]), 14);
  // The channel is active for two frames, so it is asked three times: twice before a frame and
  // once to end the wait. Script channel 0 is asked for as 1.
  EXPECT_EQ(asked, (std::vector<uint32_t>{1, 1, 1}));
}

TEST_F(IvraCommandTest, ANonNumberArgumentIsReported) {
  VmParams p = numbers({0, 1});
  // Only the second argument is turned into a string, so the first still reads as a number. The
  // command ends with ExitRequested and leaves one diagnostic.
  p.entries[1].kind = kParamString;
  EXPECT_EQ(ivra_hook_dispatch(s, 3, p), Error::ExitRequested);
  ASSERT_EQ(rig.diagnostics.size(), 1u);
}

}  // namespace
}  // namespace kz3::testing
