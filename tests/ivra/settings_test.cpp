// ivra/settings_test.cpp: the settings screen's frame (entry, wipes, exit),
// the quit dialog and the manual, driven by a scripted pointer and buttons.
#include <gtest/gtest.h>

#include <SDL_surface.h>

#include "ivra/ivra_fixture.h"

namespace kz3::testing {
namespace {

using V = std::vector<uint8_t>;

// Runs the settings screen's blocking loops inside a test. The loops call `on_frame`, which
// changes the pointer and buttons at set frames, so each script has to lead its loop to an end.
class IvraSettingsTest : public IvraTest {
 public:
  GfxConfig surfaces() const override { return make_config(24, {{640, 480}}); }
  void SetUp() override {
    IvraTest::SetUp();
    s.cursors.ready = 1;
    s.overlays_ready = 1;
    s.ui_ready = 1;
    s.overlays[7] = {1, 0, 2};
    s.overlays[8] = {1, 0, 3};
    // Shape 4 and flag bit 2 (0x0004) are the state before the screen opens; tests check that both
    // are back after it closes.
    ASSERT_EQ(ivra_cursor_shape_set(s, 4), Error::None);
    ASSERT_EQ(vm_sysvar_write(rig.memory, SysVar::Flags, 0x0004), Error::None);
  }
  void TearDown() override {
    ivra_state_release(s);
    IvraTest::TearDown();
  }
  // Reads from the work surface at three bytes a pixel, so that surface has to exist when it is
  // called.
  V work(int x, int y) {
    const uint8_t* p = static_cast<const uint8_t*>(s.settings_screen.work->pixels) +
                       y * s.settings_screen.work->pitch + x * 3;
    return {p[0], p[1], p[2]};
  }
  // Runs `script` at the given frames (counted from 1).
  void at_frames(std::map<uint32_t, std::function<void()>> script) {
    // The script is kept in a member because `on_frame` runs long after this call has returned.
    steps = std::move(script);
    on_frame = [this] {
      // The key is the sum of presented frames and pumps. A step runs only when the sum equals its
      // key, so a number that is skipped is never made up for.
      const auto it = steps.find(frames + pumps);
      if (it != steps.end()) it->second();
    };
  }
  std::map<uint32_t, std::function<void()>> steps;
};

TEST_F(IvraSettingsTest, EntryRules) {
  s.settings_screen.busy = 1;
  EXPECT_EQ(ivra_settings_screen_run(s, 40001), Error::ReentrantIvraNativeUi);
  // The refused call must not clear `busy`, which belongs to the run already in progress. It also
  // has to fail before the opening sound.
  EXPECT_EQ(s.settings_screen.busy, 1);
  EXPECT_TRUE(sounds.empty());
  s.settings_screen.busy = 0;
  for (uint32_t c : {40003u, 40004u, 40000u, 40006u})
    EXPECT_EQ(ivra_settings_screen_run(s, c), Error::InvalidIvraUiCommand);
  // If a refused command left `busy` set, the next run would fail as reentrant.
  EXPECT_EQ(s.settings_screen.busy, 0);
}

TEST_F(IvraSettingsTest, QuitDialogConfirmAsksToExit) {
  // Starts hidden, so the check after the run shows that the earlier visibility is put back, not
  // simply switched on.
  cursor_visible = 0;
  // Frame 1: pointer outside with confirm held: nothing. Frame 2: on button
  // 0 with confirm held; it is let go after two more frames.
  at_frames({{1, [this] { pointer_x = 100, pointer_y = 100, buttons = {0}; }},
             {2, [this] { pointer_x = 250, pointer_y = 255; }},
             {4, [this] { buttons.clear(); }}});
  EXPECT_EQ(ivra_settings_screen_run(s, 40001), Error::ExitRequested);
  EXPECT_EQ(exit_requests, 1u);
  EXPECT_EQ(s.overlays[8].visible, 0);
  // The overlay is hidden again, but the dialog's last button and look stay in the state: button 0
  // with look 2.
  EXPECT_EQ(s.dialog_button, 0);
  EXPECT_EQ(s.dialog_look, 2u);
  EXPECT_EQ(s.settings_screen.busy, 0);
  EXPECT_EQ(ivra_cursor_shape_get(s).value, 4u);
  EXPECT_EQ(cursor_visible, 0);
  ASSERT_FALSE(warps.empty());
  // The first warp lands within button 0, which spans x 238 to 317 and y 246 to 269. The script
  // then moves the pointer away in frame 1.
  EXPECT_EQ(warps[0], (std::pair<int32_t, int32_t>{279, 259}));
  EXPECT_EQ(sounds, std::vector<std::string>{"SE055.WAV"});
}

TEST_F(IvraSettingsTest, QuitDialogCancel) {
  // Button 1 cancels wherever the pointer is. It is held for two frames and then let go, and the
  // run ends without an exit request.
  at_frames({{1, [this] { buttons = {1}; }}, {3, [this] { buttons.clear(); }}});
  EXPECT_EQ(ivra_settings_screen_run(s, 40001), Error::None);
  EXPECT_EQ(exit_requests, 0u);
  EXPECT_EQ(sounds, (std::vector<std::string>{"SE055.WAV", "SE055_1.WAV"}));
  EXPECT_EQ(s.overlays[8].visible, 0);

  // The host's queue moved on while the button was held.
  host_check_answer = Error::HostInputCancelled;
  // Script keys count from the sum of both counters, so they go back to 0 before a second run in
  // the same test.
  frames = pumps = 0;
  // This script never lets go of the button, so the end of the run comes from the host check's
  // answer.
  at_frames({{1, [this] { buttons = {1}; }}});
  EXPECT_EQ(ivra_settings_screen_run(s, 40001), Error::HostInputCancelled);
  EXPECT_EQ(s.settings_screen.busy, 0);
  // Through the dispatcher the host's cancel counts as done.
  host_check_answer = Error::None;
  frames = pumps = 0;
  // The script before left button 1 held.
  buttons.clear();
  at_frames({{1, [this] { buttons = {1}; }}, {2, [this] { buttons.clear(); }}});
  VmParams p = numbers({40001});
  host_check_answer = Error::HostInputCancelled;
  EXPECT_EQ(ivra_hook_dispatch(s, 2, p), Error::None);
}

TEST_F(IvraSettingsTest, Wipes) {
  // The wipe is called directly here, without the screen run around it, so the test supplies both
  // surfaces itself.
  s.settings_screen.work = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 24, SDL_PIXELFORMAT_RGB24);
  s.settings_screen.saved = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 24, SDL_PIXELFORMAT_RGB24);
  ASSERT_EQ(ivra_settings_wipe(s, true), Error::None);
  // The white strip grows by one pixel on each side per frame. From the middle that is 320 - 275 =
  // 45 on the left and 319 + 275 = 594 on the right.
  EXPECT_EQ(frames, 275u);
  EXPECT_EQ(work(44, 240), (V{0, 0, 0}));
  EXPECT_EQ(work(45, 240), (V{248, 248, 248}));
  EXPECT_EQ(work(594, 240), (V{248, 248, 248}));
  EXPECT_EQ(work(595, 240), (V{0, 0, 0}));
  V first_left, first_right, outside;
  // Frame 276 is the first of the closing wipe, and its pixels have to be copied here because
  // later frames paint over them. The callback refers to locals, so it is valid only while this
  // test body runs.
  on_frame = [&] {
    if (frames != 276) return;
    first_left = work(41, 240), first_right = work(590, 240), outside = work(591, 240);
  };
  ASSERT_EQ(ivra_settings_wipe(s, false), Error::None);
  EXPECT_EQ(frames, 550u);
  EXPECT_EQ(first_left, (V{248, 248, 248}));
  EXPECT_EQ(first_right, (V{248, 248, 248}));
  EXPECT_EQ(outside, (V{0, 0, 0}));
  // The right edge moves from 590 in the first closing frame by 274 more pixels to 316, and the
  // left from 41 to 315. A strip two pixels wide is left, so 315 is white and 317 black.
  EXPECT_EQ(work(315, 240), (V{248, 248, 248}));
  EXPECT_EQ(work(317, 240), (V{0, 0, 0}));
}

TEST_F(IvraSettingsTest, ManualPages) {
  // The script below clicks these points, so the test stops here if they no longer hit anything.
  ASSERT_EQ(ivra_manual_hit(40, 195), 256);
  ASSERT_EQ(ivra_manual_hit(570, 450), 513);
  ASSERT_EQ(ivra_manual_hit(300, 300), 0xFFFF);
  // The first frames are the opening wipe (275); then the manual's loop.
  const uint32_t w = 275;
  // Button 0 is pressed three times, but the third press gives way to button 1 after two frames.
  // That is why only two SE056.WAV are expected before the closing SE055_1.WAV.
  at_frames({{w + 1, [this] { pointer_x = 40, pointer_y = 195; }},
             {w + 2, [this] { buttons = {0}; }},
             {w + 12, [this] { buttons.clear(); }},
             {w + 14, [this] { pointer_x = 570, pointer_y = 450, buttons = {0}; }},
             {w + 30, [this] { buttons.clear(); }},
             {w + 32, [this] { pointer_x = 40, pointer_y = 195, buttons = {0}; }},
             {w + 34, [this] { buttons = {1}; }},
             {w + 36, [this] { buttons.clear(); }}});
  ASSERT_EQ(ivra_settings_screen_run(s, 40005), Error::None);
  EXPECT_EQ(pictures, (std::vector<std::string>{"MA_BG.G16", "MA_PT.G16", "MA_04a.G16", "MA_04b.G16"}));
  EXPECT_EQ(sounds, (std::vector<std::string>{"SE055.WAV", "SE056.WAV", "SE056.WAV", "SE055_1.WAV"}));
  EXPECT_EQ(s.settings_screen.busy, 0);
  EXPECT_EQ(vm_sysvar_read(rig.memory, SysVar::Flags).value & 4, 4);
}

TEST_F(IvraSettingsTest, ManualDirectionsCostTwentyMilliseconds) {
  const uint32_t w = 275;
  // Button 3 stays down over two frames and each one counts as a step, so there are two sleeps of
  // 20. The script places the pointer at (82, 76) itself, halfway between the two expected
  // targets, which are 88 apart.
  at_frames({{w + 1, [this] { pointer_x = 300, pointer_y = 300, buttons = {3}; }},
             {w + 2, [this] { pointer_x = 82, pointer_y = 76, buttons = {3}; }},
             {w + 3, [this] { buttons = {1}; }},
             {w + 4, [this] { buttons.clear(); }}});
  ASSERT_EQ(ivra_settings_screen_run(s, 40005), Error::None);
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 20u), 2);
  // Nothing hovered: to (82, 32); main 1 hovered, down: to (82, 120).
  ASSERT_GE(warps.size(), 2u);
  EXPECT_EQ(warps[0], (std::pair<int32_t, int32_t>{82, 32}));
  EXPECT_EQ(warps[1], (std::pair<int32_t, int32_t>{82, 120}));
}

// A configuration screen that fails (here: no MASK) still gives the game
// its flag bit and overlays back.
TEST_F(IvraSettingsTest, AFailedScreenRestoresTheGame) {
  s.overlays[0] = {1, 1, 0};
  // The failure comes after the opening wipe, so 275 frames are counted and no closing wipe
  // follows. Only the opening sound has been played.
  EXPECT_EQ(ivra_settings_screen_run(s, 40002), Error::MissingIvraUiMask);
  EXPECT_EQ(s.overlays[0].visible, 1);
  EXPECT_EQ(vm_sysvar_read(rig.memory, SysVar::Flags).value & 4, 4);
  EXPECT_EQ(s.settings_screen.busy, 0);
  EXPECT_EQ(ivra_cursor_shape_get(s).value, 4u);
  EXPECT_EQ(frames, 275u);
  EXPECT_EQ(sounds, std::vector<std::string>{"SE057.WAV"});
}

}  // namespace
}  // namespace kz3::testing
