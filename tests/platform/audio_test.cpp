// Tests of the audio device interface: volume and mute on test buffers, the
// callback through a real (dummy-driver) device, reopening with a kept id,
// the engine lock, and devices the facade does not own.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "platform/facade_state.h"
#include "platform/platform.h"

namespace kz3 {
namespace {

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
  for (const Case& c : cases) {
    std::vector<uint8_t> buf = c.in;
    platform_audio_apply_volume(buf.data(), static_cast<int>(buf.size()), c.format,
                                false, c.volume);
    EXPECT_EQ(buf, c.want) << c.what;
  }
  std::vector<uint8_t> buf = bytes_of<int16_t>({1000, 2000});
  platform_audio_apply_volume(buf.data(), 4, kAudioS16, true, 1.0f);
  EXPECT_EQ(buf, bytes_of<int16_t>({0, 0})) << "mute";
}

TEST(AudioVolume, MasterVolumeIsSanitised) {
  struct Case { float in, want; };
  const Case cases[] = {{std::numeric_limits<float>::infinity(), 1.0f},
                        {-std::numeric_limits<float>::infinity(), 1.0f},
                        {std::nanf(""), 1.0f}, {-3.0f, 0.0f}, {7.0f, 1.0f},
                        {0.25f, 0.25f}};
  for (const Case& c : cases) {
    platform_set_master_volume(c.in);
    EXPECT_EQ(platform_get_master_volume(), c.want) << c.in;
  }
  platform_set_master_volume(1.0f);
}

std::atomic<int> engine_calls{0};

void engine_fill(void*, uint8_t* stream, int len) {
  engine_calls.fetch_add(1);
  for (int i = 0; i + 2 <= len; i += 2) {
    const int16_t s = 1000;
    std::memcpy(stream + i, &s, 2);
  }
}

class AudioDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A device that always opens: SDL's own choice may find no sound server.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(platform_init_subsystems(kPlatformInitAudio), 0) << SDL_GetError();
    engine_calls = 0;
  }
  void TearDown() override {
    unsetenv("SDL_AUDIODRIVER");
    platform_set_user_mute(0);
    platform_set_master_volume(1.0f);
    platform_close_audio_device(true);
    platform_quit_subsystems(kPlatformInitAudio);
  }
  uint32_t open_engine_device() {
    PlatformAudioSpec want;
    want.freq = 22050;
    want.format = kAudioS16;
    want.channels = 2;
    want.samples = 512;
    want.callback = engine_fill;
    PlatformAudioSpec got;
    const uint32_t id = platform_audio_device_interface.open(nullptr, 0, &want, &got, 0);
    EXPECT_NE(id, 0u) << SDL_GetError();
    EXPECT_EQ(got.callback, engine_fill);
    return id;
  }
};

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
  EXPECT_GE(engine_calls.load(), 3);
}

TEST_F(AudioDeviceTest, WithoutRegistrationTheCallbackOutputsSilence) {
  const uint32_t id = open_engine_device();
  platform_audio_device_interface.close(id);
  EXPECT_EQ(platform_testing_audio_current_device(), 0u);
  const int before = engine_calls.load();
  EXPECT_EQ(run_callback(16), std::vector<int16_t>(32, 0));
  EXPECT_EQ(engine_calls.load(), before);
  EXPECT_EQ(platform_reopen_audio_device(), 1);  // nothing registered
}

TEST_F(AudioDeviceTest, ReopenKeepsTheEngineIdAndFollowsItsPauseState) {
  const uint32_t id = open_engine_device();
  platform_audio_device_interface.pause(id, 0);
  EXPECT_EQ(SDL_GetAudioDeviceStatus(id), SDL_AUDIO_PLAYING);
  // Playing as the engine wants: nothing is closed.
  EXPECT_EQ(platform_reopen_audio_device(), 1);
  EXPECT_EQ(platform_testing_audio_current_device(), id);
  EXPECT_EQ(SDL_GetAudioDeviceStatus(id), SDL_AUDIO_PLAYING);

  platform_request_audio_reopen();
  EXPECT_EQ(platform_reopen_audio_device(), 1);
  const uint32_t now = platform_testing_audio_current_device();
  ASSERT_NE(now, 0u);
  EXPECT_EQ(SDL_GetAudioDeviceStatus(now), SDL_AUDIO_PLAYING);
  // The engine's first id still steers the new device.
  platform_audio_device_interface.pause(id, 1);
  EXPECT_EQ(SDL_GetAudioDeviceStatus(now), SDL_AUDIO_PAUSED);
  platform_audio_device_interface.close(id);
  EXPECT_EQ(platform_testing_audio_current_device(), 0u);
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
  SDL_Delay(20);
  EXPECT_FALSE(done.load());
  EXPECT_EQ(engine_calls.load(), before);
  platform_audio_device_interface.unlock(id);
  platform_audio_device_interface.unlock(id);
  audio_thread.join();
  EXPECT_TRUE(done.load());
}

TEST_F(AudioDeviceTest, UnlockAfterCloseStillReleasesTheLock) {
  const uint32_t id = open_engine_device();
  platform_audio_device_interface.lock(id);
  platform_audio_device_interface.close(id);
  platform_audio_device_interface.unlock(id);
  open_engine_device();
  std::thread audio_thread([] { run_callback(16); });
  audio_thread.join();  // would wait forever if the lock were still held
  SUCCEED();
}

TEST_F(AudioDeviceTest, DevicesWithoutACallbackGoStraightToSdl) {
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
  platform_audio_device_interface.lock(queued);
  platform_audio_device_interface.unlock(queued);
  platform_audio_device_interface.close(queued);
  EXPECT_EQ(SDL_GetAudioDeviceStatus(queued), SDL_AUDIO_STOPPED);
}

}  // namespace
}  // namespace kz3
