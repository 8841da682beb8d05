// Tests of the facade core: SDL start-up through the hints, the JNI gate on
// audio, the log bridge and the end-of-session reset.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/android_log.h"
#include "platform/platform.h"
#include "platform_fixture.h"
#include "plugin/sdl_jni.h"

namespace kz3 {
namespace {

using testing::PlatformTest;

// Starting video alone sets the video and render hints but must not touch the audio driver hint,
// so a marker value is planted there and read back.
TEST(FacadeStartUp, VideoAloneUsesDummyDriversAndLeavesAudioHints) {
  SDL_SetHint(SDL_HINT_AUDIODRIVER, "untouched");
  ASSERT_EQ(platform_init_subsystems(kPlatformInitVideo), 0) << SDL_GetError();
  EXPECT_STREQ(SDL_GetCurrentVideoDriver(), "dummy");
  EXPECT_STREQ(SDL_GetHint(SDL_HINT_RENDER_DRIVER), "software");
  EXPECT_STREQ(SDL_GetHint(SDL_HINT_AUDIODRIVER), "untouched");
  platform_quit_subsystems(kPlatformInitVideo);
  // Removes the marker so that it does not stay behind as a driver name for the audio tests.
  SDL_ResetHint(SDL_HINT_AUDIODRIVER);
}

TEST(FacadeStartUp, AudioWithoutJniSetupFailsAndKeepsVideo) {
  host_sdl_jni_clear_for_test(true);
  // The failure is partial: the call returns -1, yet video stays up, so the caller still has to
  // quit it, as the end of this test does.
  EXPECT_EQ(platform_init_subsystems(kPlatformInitVideo | kPlatformInitAudio), -1);
  EXPECT_STREQ(SDL_GetError(), "SDL audio needs the Android JNI setup");
  EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  // The JNI state is shared by the whole process and must be put back, because the next test needs
  // it to be ready.
  host_sdl_jni_clear_for_test(false);
  platform_quit_subsystems(kPlatformInitVideo);
}

TEST(FacadeStartUp, AudioFallsBackToTheDummyDriver) {
  ASSERT_TRUE(host_sdl_jni_ready());
  // A driver that cannot start leaves the session with "dummy".
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  ASSERT_EQ(platform_init_subsystems(kPlatformInitAudio), 0) << SDL_GetError();
  EXPECT_STREQ(SDL_GetCurrentAudioDriver(), "dummy");
  platform_quit_subsystems(kPlatformInitAudio);
  unsetenv("SDL_AUDIODRIVER");
}

// Holds the strings by value, so a line stays readable after the callback's pointers are gone.
struct HostLine {
  int32_t level;
  std::string tag, message;
};

void record_host(void* user, int32_t level, const char* tag, const char* message) {
  static_cast<std::vector<HostLine>*>(user)->push_back({level, tag, message});
}

TEST(LogBridge, MapsEveryPriorityToAndroidAndHostLevels) {
  struct Case { int sdl; int32_t android; int32_t host; };
  // SDL's priorities run from 1 (verbose) to 6 (critical). 0 and 7 are outside that range and are
  // treated as info: 4 for Android and 1 for the host. Verbose shares debug's levels, and critical
  // shares error's.
  const Case cases[] = {{0, 4, 1}, {1, 3, 0}, {2, 3, 0}, {3, 4, 1},
                        {4, 5, 2}, {5, 6, 3}, {6, 6, 3}, {7, 4, 1}};
  std::vector<HostLine> host;
  platform_set_log_callback(record_host, &host);
  for (const Case& c : cases) {
    // Both logs are emptied for each case, so exactly one line in each proves that the bridge
    // neither drops nor repeats it.
    host.clear();
    android_log_clear();
    platform_log_bridge(nullptr, 0, c.sdl, "bridge line");
    AndroidLogLine lines[kAndroidLogRing];
    ASSERT_EQ(android_log_snapshot(lines, kAndroidLogRing), 1u) << c.sdl;
    EXPECT_EQ(lines[0].priority, c.android) << c.sdl;
    EXPECT_STREQ(lines[0].tag, "kz3-sdl");
    EXPECT_STREQ(lines[0].text, "bridge line");
    ASSERT_EQ(host.size(), 1u) << c.sdl;
    EXPECT_EQ(host[0].level, c.host) << c.sdl;
    EXPECT_EQ(host[0].tag, "kz3-sdl");
    EXPECT_EQ(host[0].message, "bridge line");
  }
  platform_set_log_callback(nullptr, nullptr);
}

TEST(LogBridge, EmptyMessageReachesNobodyAndSdlLogIsBridged) {
  std::vector<HostLine> host;
  platform_set_log_callback(record_host, &host);
  android_log_clear();
  platform_log_bridge(nullptr, 0, 5, "");
  platform_log_bridge(nullptr, 0, 5, nullptr);
  AndroidLogLine lines[kAndroidLogRing];
  EXPECT_EQ(android_log_snapshot(lines, kAndroidLogRing), 0u);
  EXPECT_TRUE(host.empty());
  // Goes through SDL's own logging call, so the line arrives only if the bridge is installed as
  // SDL's log output.
  SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "from %s", "sdl");
  ASSERT_EQ(host.size(), 1u);
  EXPECT_EQ(host[0].level, 3);
  EXPECT_EQ(host[0].message, "from sdl");
  // Clearing the callback keeps the bridge: the Android log still gets lines.
  platform_set_log_callback(nullptr, nullptr);
  android_log_clear();
  SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "after clearing");
  ASSERT_EQ(android_log_snapshot(lines, kAndroidLogRing), 1u);
  EXPECT_STREQ(lines[0].text, "after clearing");
  // Still the one line from before: the cleared callback was not called again.
  EXPECT_EQ(host.size(), 1u);
}

// A host that takes the lines prints them: the stand-in for logcat keeps
// them in its ring but no longer repeats them on standard error.
TEST(LogBridge, StandardErrorGetsTheLinesOnlyWhileNoHostTakesThem) {
  std::vector<HostLine> host;
  // The third pass shows that a host registered again silences standard error once more.
  for (const bool with_host : {true, false, true}) {
    SCOPED_TRACE(with_host);
    platform_set_log_callback(with_host ? record_host : nullptr, &host);
    android_log_clear();
    ::testing::internal::CaptureStderr();
    platform_log_bridge(nullptr, 0, 4, "bridged");
    android_log_write(kAndroidLogError, "kz3", "direct");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, with_host ? "" : "kz3-sdl: bridged\nkz3: direct\n");
    AndroidLogLine lines[kAndroidLogRing];
    EXPECT_EQ(android_log_snapshot(lines, kAndroidLogRing), 2u);
  }
  platform_set_log_callback(nullptr, nullptr);
  // Only the bridged line of each of the two passes with a host counts; the direct Android write
  // does not go to the host.
  EXPECT_EQ(host.size(), 2u);
}

TEST_F(PlatformTest, QuitKeepsCursorRecordsAndResetForgetsState) {
  SDL_Window* w = nullptr;
  SDL_Renderer* r = make_renderer(64, 48, &w);
  forget(w);  // the video quit below destroys the window
  FacadeCursor* c = platform_create_system_cursor(0);
  ASSERT_NE(c, nullptr) << SDL_GetError();
  EXPECT_EQ(platform_get_cursor(), c);
  // The return value is the state before the call, so 1 means that the cursor was visible until
  // now.
  EXPECT_EQ(platform_show_cursor(0), 1);
  // Pause, virtual mouse, hidden cursor and presented frame are all set here so that the reset
  // further down has something to forget.
  platform_set_paused(true);
  platform_set_virtual_mouse_active(1);
  platform_present_frame(r);

  platform_quit_subsystems(kPlatformInitVideo);
  EXPECT_EQ(platform_get_cursor(), c);  // the record outlives the video quit
  ASSERT_EQ(platform_init_subsystems(kPlatformInitVideo), 0);
  platform_destroy_renderer(r);  // SDL keeps it until then

  platform_shutdown_presentation();
  EXPECT_EQ(platform_get_cursor(), nullptr);
  // -1 only asks: the cursor counts as visible again although it was hidden above.
  EXPECT_EQ(platform_show_cursor(-1), 1);
  EXPECT_EQ(platform_is_cursor_overlay_visible(), 0);
  // The clock stands still while paused, so ticks that grow across the delay show that the pause
  // is gone.
  const uint32_t t0 = platform_get_ticks();
  SDL_Delay(5);
  EXPECT_GT(platform_get_ticks(), t0);  // not paused any more
  // The window was destroyed with the video quit, so no record of it may remain.
  EXPECT_FALSE(platform_get_current_window(nullptr, nullptr, nullptr, nullptr));
  EXPECT_STREQ(SDL_GetHint(SDL_HINT_TOUCH_MOUSE_EVENTS), "0");
}

}  // namespace
}  // namespace kz3
