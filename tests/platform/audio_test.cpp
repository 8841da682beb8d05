// Tests of the audio device interface: volume and mute on test buffers, the
// callback through a real (dummy-driver) device, reopening with a kept id,
// the engine lock, devices the facade does not own, and the move to another
// driver when the one SDL chose cannot open a device.
#include <SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_mixer.h"
#include "platform/facade_state.h"
#include "platform/platform.h"

namespace kz3 {
namespace {

// Copies the samples' bytes in the host's own order, so that samples of different types and widths
// fit the one byte vector of a case table.
template <class T>
std::vector<uint8_t> bytes_of(std::initializer_list<T> v) {
  std::vector<uint8_t> b(v.size() * sizeof(T));
  std::memcpy(b.data(), std::data(v), b.size());
  return b;
}

TEST(AudioVolume, ScalesEveryFormatByItsRule) {
  struct Case {
    const char* what;
    uint16_t format;
    float volume;
    std::vector<uint8_t> in, want;
  };
  // The formats round differently at half volume. 16-bit rounds down: -3 gives -1.5 and then -2.
  // 8-bit rounds halves away from the middle: signed 3 gives 1.5 and then 2, and unsigned 255 is
  // 127 above 128, so 63.5 becomes 64 and the result 192. 32-bit drops the fraction: -7 gives -3.5
  // and then -3.
  const Case cases[] = {
      {"s16 half", kAudioS16, 0.5f, bytes_of<int16_t>({1000, -1, -3, 32767, -32768}),
       bytes_of<int16_t>({500, -1, -2, 16383, -16384})},
      {"u8 half", kAudioU8, 0.5f, {0, 255, 129, 127, 128}, {64, 192, 129, 127, 128}},
      {"s8 half", kAudioS8, 0.5f, bytes_of<int8_t>({-128, 127, -1, 3}),
       bytes_of<int8_t>({-64, 64, -1, 2})},
      {"s32 half", kAudioS32, 0.5f, bytes_of<int32_t>({2147483647, -7}),
       bytes_of<int32_t>({1073741823, -3})},
      {"f32 quarter", kAudioF32, 0.25f, bytes_of<float>({0.8f, -1.0f}),
       bytes_of<float>({0.2f, -0.25f})},
      {"s16 big-endian untouched", 0x9010, 0.5f, bytes_of<int16_t>({1000}),
       bytes_of<int16_t>({1000})},
      {"near silence", kAudioS16, 0.00005f, bytes_of<int16_t>({1000, -1000}),
       bytes_of<int16_t>({0, 0})},
      {"near full", kAudioS16, 0.9995f, bytes_of<int16_t>({1000, -1000}),
       bytes_of<int16_t>({1000, -1000})},
  };
  // The last two cases show that volumes close to the ends snap to them. Plain 16-bit scaling
  // would round -1000 * 0.00005 down to -1 and 1000 * 0.9995 down to 999, but the results wanted
  // are 0 and an unchanged 1000.
  for (const Case& c : cases) {
    std::vector<uint8_t> buf = c.in;
    platform_audio_apply_volume(buf.data(), static_cast<int>(buf.size()), c.format,
                                false, c.volume);
    EXPECT_EQ(buf, c.want) << c.what;
  }
  std::vector<uint8_t> buf = bytes_of<int16_t>({1000, 2000});
  // Mute wins over the volume: even at 1.0 the samples become zero.
  platform_audio_apply_volume(buf.data(), 4, kAudioS16, true, 1.0f);
  EXPECT_EQ(buf, bytes_of<int16_t>({0, 0})) << "mute";
}

TEST(AudioVolume, MasterVolumeIsSanitised) {
  struct Case { float in, want; };
  // Values that are not finite give full volume, and that includes minus infinity, so the test for
  // them must come before the clamp to 0..1, which would turn it into 0.
  const Case cases[] = {{std::numeric_limits<float>::infinity(), 1.0f},
                        {-std::numeric_limits<float>::infinity(), 1.0f},
                        {std::nanf(""), 1.0f}, {-3.0f, 0.0f}, {7.0f, 1.0f},
                        {0.25f, 0.25f}};
  for (const Case& c : cases) {
    platform_set_master_volume(c.in);
    EXPECT_EQ(platform_get_master_volume(), c.want) << c.in;
  }
  // The master volume belongs to the whole process, so it is put back to full for the tests that
  // follow.
  platform_set_master_volume(1.0f);
}

// Atomic because the callback may run on SDL's audio thread or a test's own thread while the test
// reads the count.
std::atomic<int> engine_calls{0};

// Writes a constant 1000, so the effect of volume and mute can be read straight from the samples.
// The bound i + 2 <= len keeps an odd last byte from being overrun.
void engine_fill(void*, uint8_t* stream, int len) {
  engine_calls.fetch_add(1);
  for (int i = 0; i + 2 <= len; i += 2) {
    const int16_t s = 1000;
    std::memcpy(stream + i, &s, 2);
  }
}

// What the engine asks of its playback device.
PlatformAudioSpec engine_spec() {
  PlatformAudioSpec want;
  want.freq = 22050;
  want.format = kAudioS16;
  want.channels = 2;
  want.samples = 512;
  // Having a callback is what puts the device under the facade; a spec without one is passed
  // straight to SDL, as DevicesWithoutACallbackGoStraightToSdl shows.
  want.callback = engine_fill;
  return want;
}

// Runs each test against SDL's dummy audio driver and afterwards undoes all process-wide state:
// the environment variable, mute, volume, device and subsystem.
class AudioDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A device that always opens: SDL's own choice may find no sound server.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(platform_init_subsystems(kPlatformInitAudio), 0) << SDL_GetError();
    // The count is shared by the whole process, so it starts from zero for each test.
    engine_calls = 0;
  }
  void TearDown() override {
    unsetenv("SDL_AUDIODRIVER");
    platform_set_user_mute(0);
    platform_set_master_volume(1.0f);
    // The device has to be closed while the audio subsystem it belongs to is still running, so
    // this comes before the quit.
    platform_close_audio_device(true);
    platform_quit_subsystems(kPlatformInitAudio);
  }
  uint32_t open_engine_device() {
    const PlatformAudioSpec want = engine_spec();
    PlatformAudioSpec got;
    const uint32_t id = platform_audio_device_interface.open(nullptr, 0, &want, &got, 0);
    EXPECT_NE(id, 0u) << SDL_GetError();
    // The spec handed back must name the engine's own function and not platform_audio_callback,
    // which runs it.
    EXPECT_EQ(got.callback, engine_fill);
    return id;
  }
};

// Calls the facade's callback directly, so the result does not depend on the device's timing. The
// buffer is filled with 77 first: silence shows up only if zeros are really written. 64 frames of
// two channels are 128 samples, passed as 256 bytes.
std::vector<int16_t> run_callback(int frames) {
  std::vector<int16_t> buf(static_cast<size_t>(frames) * 2, 77);
  platform_audio_callback(nullptr, reinterpret_cast<uint8_t*>(buf.data()),
                          static_cast<int>(buf.size() * 2));
  return buf;
}

TEST_F(AudioDeviceTest, CallbackRunsTheEngineThenAppliesVolumeAndMute) {
  open_engine_device();
  EXPECT_EQ(run_callback(64), std::vector<int16_t>(128, 1000));
  platform_set_master_volume(0.5f);
  EXPECT_EQ(run_callback(64), std::vector<int16_t>(128, 500));
  platform_set_user_mute(1);
  EXPECT_EQ(run_callback(64), std::vector<int16_t>(128, 0));
  // The muted run counts as well: the engine is still called and its output zeroed afterwards. The
  // check is "at least" because the open device could add calls of its own.
  EXPECT_GE(engine_calls.load(), 3);
}

TEST_F(AudioDeviceTest, WithoutRegistrationTheCallbackOutputsSilence) {
  const uint32_t id = open_engine_device();
  // Closing removes the registration, after which the callback must write zeros itself and leave
  // the engine alone.
  platform_audio_device_interface.close(id);
  EXPECT_EQ(platform_testing_audio_current_device(), 0u);
  const int before = engine_calls.load();
  EXPECT_EQ(run_callback(16), std::vector<int16_t>(32, 0));
  EXPECT_EQ(engine_calls.load(), before);
  EXPECT_EQ(platform_reopen_audio_device(), 1);  // nothing registered
}

TEST_F(AudioDeviceTest, ReopenKeepsTheEngineIdAndFollowsItsPauseState) {
  const uint32_t id = open_engine_device();
  // As in SDL, a pause value of 0 means play.
  platform_audio_device_interface.pause(id, 0);
  EXPECT_EQ(SDL_GetAudioDeviceStatus(id), SDL_AUDIO_PLAYING);
  // Playing as the engine wants: nothing is closed.
  EXPECT_EQ(platform_reopen_audio_device(), 1);
  EXPECT_EQ(platform_testing_audio_current_device(), id);
  EXPECT_EQ(SDL_GetAudioDeviceStatus(id), SDL_AUDIO_PLAYING);

  // Without this request the reopen leaves a device that already plays as wanted alone, as the
  // step above shows; with it the device is really replaced.
  platform_request_audio_reopen();
  EXPECT_EQ(platform_reopen_audio_device(), 1);
  // The new device may have another SDL id, so its state is looked up under this one while the
  // engine goes on using the old id.
  const uint32_t now = platform_testing_audio_current_device();
  ASSERT_NE(now, 0u);
  EXPECT_EQ(SDL_GetAudioDeviceStatus(now), SDL_AUDIO_PLAYING);
  // The engine's first id still steers the new device.
  platform_audio_device_interface.pause(id, 1);
  EXPECT_EQ(SDL_GetAudioDeviceStatus(now), SDL_AUDIO_PAUSED);
  platform_audio_device_interface.close(id);
  EXPECT_EQ(platform_testing_audio_current_device(), 0u);
  // SDL reports an id that is no longer open as stopped, so this shows that the replacement was
  // closed through the old id.
  EXPECT_EQ(SDL_GetAudioDeviceStatus(now), SDL_AUDIO_STOPPED);
}

TEST_F(AudioDeviceTest, EngineLockHoldsTheCallbackOff) {
  const uint32_t id = open_engine_device();
  platform_audio_device_interface.lock(id);
  platform_audio_device_interface.lock(id);  // recursive, like SDL's
  const int before = engine_calls.load();
  std::atomic<bool> done{false};
  std::thread audio_thread([&] {
    run_callback(16);
    done = true;
  });
  // Gives the thread time to reach the lock. The checks that follow hold however slowly it starts,
  // since the lock is kept until both unlocks.
  SDL_Delay(20);
  EXPECT_FALSE(done.load());
  EXPECT_EQ(engine_calls.load(), before);
  // The lock was taken twice, so it is free only after the second unlock; joining any earlier
  // would wait forever.
  platform_audio_device_interface.unlock(id);
  platform_audio_device_interface.unlock(id);
  audio_thread.join();
  EXPECT_TRUE(done.load());
}

TEST_F(AudioDeviceTest, UnlockAfterCloseStillReleasesTheLock) {
  const uint32_t id = open_engine_device();
  platform_audio_device_interface.lock(id);
  platform_audio_device_interface.close(id);
  // The id no longer names an open device here, but the unlock must still reach the lock that was
  // taken under it.
  platform_audio_device_interface.unlock(id);
  open_engine_device();
  // A separate thread is needed: the lock is recursive, so this thread could enter the callback
  // even if it still held it.
  std::thread audio_thread([] { run_callback(16); });
  audio_thread.join();  // would wait forever if the lock were still held
  SUCCEED();
}

TEST_F(AudioDeviceTest, DevicesWithoutACallbackGoStraightToSdl) {
  // The callback stays unset, which makes this a queueing device that the facade does not
  // register.
  PlatformAudioSpec want;
  want.freq = 22050;
  want.format = kAudioS16;
  want.channels = 1;
  want.samples = 256;
  const uint32_t queued = platform_audio_device_interface.open(nullptr, 0, &want, nullptr, 0);
  ASSERT_NE(queued, 0u) << SDL_GetError();
  EXPECT_EQ(platform_testing_audio_current_device(), 0u);  // not the facade's
  platform_audio_device_interface.pause(queued, 0);
  EXPECT_EQ(SDL_GetAudioDeviceStatus(queued), SDL_AUDIO_PLAYING);
  // The facade has no device of its own here, so these calls must work for an id that only SDL
  // knows.
  platform_audio_device_interface.lock(queued);
  platform_audio_device_interface.unlock(queued);
  platform_audio_device_interface.close(queued);
  EXPECT_EQ(SDL_GetAudioDeviceStatus(queued), SDL_AUDIO_STOPPED);
}

// A stand-in for SDL's driver calls: a driver list, the one SDL started,
// which drivers start and which open a device, and the starts asked for.
struct FakeDrivers {
  std::vector<std::string> names;
  std::string named;
  // Empty means that no driver is running; the operations below report that as a null pointer.
  std::string current;
  std::vector<std::string> starts, opens;  // drivers that start / open
  std::vector<std::string> started;       // init_driver calls, in order
  std::vector<std::string> opened_with;   // "driver device" of each open
};
// The operations are plain function pointers and cannot capture, so they find the current case's
// drivers here. It must be set before the operations are installed and stay valid while they are
// in use.
FakeDrivers* fake = nullptr;

bool listed(const std::vector<std::string>& v, const std::string& s) {
  for (const std::string& e : v)
    if (e == s) return true;
  return false;
}

// The entries are matched by position: named driver, running driver, driver count, name by index,
// start, open and error text.
const PlatformAudioDriverOps fake_ops = {
    [] { return fake->named.empty() ? static_cast<const char*>(nullptr) : fake->named.c_str(); },
    [] { return fake->current.empty() ? static_cast<const char*>(nullptr) : fake->current.c_str(); },
    [] { return static_cast<int>(fake->names.size()); },
    [](int i) {
      return i >= 0 && i < static_cast<int>(fake->names.size()) ? fake->names[size_t(i)].c_str()
                                                                : nullptr;
    },
    [](const char* name) {
      // The attempt is recorded even if it fails, and a failed start leaves no driver running, so
      // the earlier one is gone too.
      fake->started.push_back(name);
      fake->current = listed(fake->starts, name) ? name : "";
      return fake->current.empty() ? -1 : 0;
    },
    [](const char* device, const PlatformAudioSpec* want, PlatformAudioSpec* got, int32_t) {
      // A null device is recorded as an empty name, which is why the expected entries end in a
      // space, as in "alsa ".
      fake->opened_with.push_back(fake->current + " " + (device ? device : ""));
      if (fake->current.empty() || !listed(fake->opens, fake->current)) return 0u;
      *got = *want;
      // The cases only look at whether the id is nonzero; 0 means that the open failed.
      return 5u;
    },
    [] { return "ALSA: no card"; }};

struct LogRecord {
  std::vector<std::string> lines;
  static void fn(void* user, int32_t, const char* tag, const char* message) {
    static_cast<LogRecord*>(user)->lines.push_back(std::string(tag) + ": " + message);
  }
};

TEST(AudioDriverFallback, MovesOnFromSdlsChoiceOnlyWhenNothingWasNamed) {
  // The order matters: the search goes on with the drivers listed after alsa, so pulseaudio is not
  // tried, disk is passed over and dummy comes last.
  const std::vector<std::string> drivers = {"pulseaudio", "alsa", "sndio", "pipewire",
                                            "dsp",        "disk", "dummy"};
  const std::string silent =
      "kz3: This session plays without sound: SDL audio driver alsa could not open a "
      "device (ALSA: no card)";
  struct Case {
    const char* what;
    std::string named, device;
    std::vector<std::string> starts, opens;
    // In the first case alsa is already running and fails to open, so it is missing from
    // want_started. Then sndio does not start, pipewire starts but does not open, dsp does not
    // start, and dummy opens: four starts but only three opens.
    std::vector<std::string> want_started, want_opened;
    bool want_open;
    std::vector<std::string> want_lines;
  };
  // sndio is asked only for its server: its other way is ALSA's default.
  const Case cases[] = {
      {"the drivers after alsa, never disk, dummy last", "", "",
       {"alsa", "pipewire", "dummy"}, {"dummy"}, {"sndio", "pipewire", "dsp", "dummy"},
       {"alsa ", "pipewire ", "dummy "}, true, {silent}},
      {"a later driver that opens plays", "", "",
       {"alsa", "sndio", "dummy"}, {"sndio", "dummy"}, {"sndio"},
       {"alsa ", "sndio snd/default"}, true,
       {"kz3: SDL audio driver: sndio (alsa could not open a device: ALSA: no card)"}},
      {"a later driver that starts but cannot open", "", "",
       {"alsa", "sndio", "dummy"}, {"dummy"}, {"sndio", "pipewire", "dsp", "dummy"},
       {"alsa ", "sndio snd/default", "dummy "}, true, {silent}},
      {"SDL's choice opens", "", "", {"alsa", "dummy"}, {"alsa", "dummy"}, {}, {"alsa "},
       true, {}},
      {"a named driver keeps its failure", "alsa", "",
       {"alsa", "dummy"}, {"dummy"}, {}, {"alsa "}, false, {}},
      {"a named device keeps its failure", "", "hw:1",
       {"alsa", "dummy"}, {"dummy"}, {}, {"alsa hw:1"}, false, {}},
      {"not even the silent driver starts", "", "",
       {"alsa"}, {}, {"sndio", "pipewire", "dsp", "dummy"}, {"alsa "}, false, {}},
  };
  for (const Case& c : cases) {
    // SDL's own choice is alsa in every case; whether it opens depends on the case's opens list.
    FakeDrivers f{drivers, c.named, "alsa", c.starts, c.opens, {}, {}};
    fake = &f;
    platform_testing_set_audio_driver_ops(&fake_ops);
    LogRecord log;
    platform_set_log_callback(LogRecord::fn, &log);
    const PlatformAudioSpec want = engine_spec();
    PlatformAudioSpec got;
    const uint32_t id = platform_audio_device_interface.open(
        c.device.empty() ? nullptr : c.device.c_str(), 0, &want, &got, 0);
    // The log callback and the fake operations refer to locals of this loop pass, so both are
    // removed before the pass ends. The reset then forgets the made-up device id, which has no SDL
    // device behind it.
    platform_set_log_callback(nullptr, nullptr);
    platform_testing_set_audio_driver_ops(nullptr);
    platform_reset_audio_state();
    fake = nullptr;
    EXPECT_EQ(id != 0, c.want_open) << c.what;
    EXPECT_EQ(f.started, c.want_started) << c.what;
    EXPECT_EQ(f.opened_with, c.want_opened) << c.what;
    EXPECT_EQ(log.lines, c.want_lines) << c.what;
  }
}

// In a fresh process (no sound card, no sound server on a build machine):
// starts SDL audio with SDL_AUDIODRIVER as given (null: unset), opens the
// engine's device through the mixer and ends. Log lines, the mixer's
// warnings and what ALSA's library prints all reach standard error.
[[noreturn]] void open_session_audio(const char* driver) {
  // Must be done before the audio subsystem starts, because SDL reads the variable when it picks a
  // driver.
  if (driver) setenv("SDL_AUDIODRIVER", driver, 1);
  else unsetenv("SDL_AUDIODRIVER");
  platform_set_log_callback(
      [](void*, int32_t, const char* tag, const char* message) {
        std::fprintf(stderr, "log: %s: %s\n", tag, message);
      },
      nullptr);
  // The exit codes tell the stages apart: 2 for the SDL start and 3 for the mixer; the tests
  // expect 0.
  if (platform_init_subsystems(kPlatformInitAudio) != 0) std::_Exit(2);
  LogConsole console;
  console.err = stderr;
  AudioDiagSink sink{&console};
  auto mixer = std::make_unique<AudioMixer>();
  audio_mixer_prepare(*mixer, {}, &sink, platform_audio_device_interface);
  if (audio_mixer_init(*mixer) != Error::None) std::_Exit(3);
  const char* in_use = SDL_GetCurrentAudioDriver();
  // This summary line is what the parent test reads to learn which driver was used and whether the
  // mixer went silent.
  std::fprintf(stderr, "driver: %s silent: %d\n", in_use ? in_use : "none", mixer->silent);
  engine_close_audio_device(*mixer);
  platform_quit_subsystems(kPlatformInitAudio);
  // _Exit runs no exit handlers and need not flush streams, so the text is pushed out by hand
  // first.
  std::fflush(stderr);
  std::_Exit(0);
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  // The search resumes one character after each hit, so overlapping matches count: "aaa" contains
  // "aa" twice.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Whether every line is one of ours (the Android log stand-in's, the host
// log's or the child's summary) rather than a library's own.
bool only_our_lines(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    // rfind with position 0 can match only at the start of the line, so it serves as a prefix
    // test. Blank lines are accepted, and a last line without a newline is checked too.
    if (!line.empty() && line.rfind("kz3: ", 0) != 0 && line.rfind("kz3-sdl: ", 0) != 0 &&
        line.rfind("log: ", 0) != 0 && line.rfind("driver: ", 0) != 0)
      return false;
    at = end + 1;
  }
  return true;
}

TEST(AudioDriverFallback, AMachineWithoutSoundPlaysSilentlyWithOneLine) {
  // In this style the child runs the test program anew instead of only forking, so SDL state and
  // threads from earlier tests do not reach it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string without_sound = "log: kz3: This session plays without sound: ";
  // SDL's own choice: no library's lines, no warning; one line when the
  // session ends up on the silent driver (always, on a machine without sound).
  EXPECT_EXIT(open_session_audio(nullptr), ::testing::ExitedWithCode(0),
              ::testing::Truly([&](const std::string& err) {
                // The dummy driver with silent at 0 means that the mixer has an open device that
                // makes no sound; silent at 1 means that the mixer got no device at all.
                const bool on_silent = err.find("driver: dummy silent: 0") != std::string::npos;
                return only_our_lines(err) &&
                       err.find("Mix_OpenAudio") == std::string::npos &&
                       err.find("silent: 0") != std::string::npos &&
                       count_of(err, without_sound) == (on_silent ? 1 : 0);
              }));
  // A named driver that cannot open keeps its failure: the mixer's warning
  // and a silent session, on that driver.
  EXPECT_EXIT(open_session_audio("alsa"), ::testing::ExitedWithCode(0),
              ::testing::Truly([&](const std::string& err) {
                // The test must hold with or without a working ALSA device: the warning and silent
                // at 1 have to appear together or not at all.
                const bool warned = err.find("Mix_OpenAudio") != std::string::npos;
                return err.find("driver: alsa silent: ") != std::string::npos &&
                       count_of(err, without_sound) == 0 &&
                       warned == (err.find("silent: 1") != std::string::npos);
              }));
}

}  // namespace
}  // namespace kz3
