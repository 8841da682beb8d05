// The engine's audio through the SDL facade: the driver choice on a desktop
// (SDL_AUDIODRIVER, SDL's own choice, dummy) and a sound on a channel that
// reaches SDL's disk driver's file as float frames.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "audio_support.h"
#include "platform/platform.h"
#include "support/file_tree.h"

namespace kz3::test {
namespace {

struct LogLines {
  std::vector<std::string> lines;
  static void fn(void* user, int32_t, const char* tag, const char* message) {
    static_cast<LogLines*>(user)->lines.push_back(std::string(tag) + ": " + message);
  }
  int count_prefix(const std::string& p) const {
    int n = 0;
    for (const auto& l : lines) n += l.rfind(p, 0) == 0;
    return n;
  }
};

// Starts SDL audio with the environment given; answers the log lines.
LogLines start_audio(const char* driver) {
  LogLines log;
  if (driver) setenv("SDL_AUDIODRIVER", driver, 1);
  else unsetenv("SDL_AUDIODRIVER");
  platform_set_log_callback(LogLines::fn, &log);
  EXPECT_EQ(platform_init_subsystems(kPlatformInitAudio), 0) << (driver ? driver : "unset");
  platform_set_log_callback(nullptr, nullptr);
  return log;
}

void stop_audio() {
  platform_quit_subsystems(kPlatformInitAudio);
  unsetenv("SDL_AUDIODRIVER");
}

TEST(AudioDesktop, DriverChoice) {
  LogLines dummy = start_audio("dummy");
  EXPECT_EQ(dummy.count_prefix("kz3: SDL audio driver: dummy"), 1);
  stop_audio();
  // No sound server here: the session still gets a driver and says which.
  LogLines unset = start_audio(nullptr);
  EXPECT_EQ(unset.count_prefix("kz3: SDL audio driver: "), 1);
  {
    MixerEnv env(0, false);
    audio_mixer_prepare(env.mixer, env.heap.allocator(), &env.sink, platform_audio_device_interface);
    EXPECT_EQ(audio_mixer_init(env.mixer), Error::None);
  }
  stop_audio();
  LogLines bogus = start_audio("no-such-driver");
  EXPECT_EQ(bogus.count_prefix("kz3: SDL audio driver: dummy"), 1);
  stop_audio();
}

TEST(AudioDesktop, ChannelSoundReachesTheDiskDriver) {
  const std::string dir = testing::make_temp_folder("kz3_disk_");
  const std::string path = dir + "/out.raw";
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  LogLines log = start_audio("disk");
  EXPECT_EQ(log.count_prefix("kz3: SDL audio driver: disk"), 1);
  {
    MixerEnv env(0, false);
    audio_mixer_prepare(env.mixer, env.heap.allocator(), &env.sink, platform_audio_device_interface);
    ASSERT_EQ(audio_mixer_init(env.mixer), Error::None);
    ASSERT_EQ(env.mixer.silent, 0);
    AudioInterface a;
    a.allocator = env.heap.allocator();
    a.mixer = &env.mixer;
    audio_interface_set_buses(a, 1);
    std::vector<int16_t> v;
    for (int i = 0; i < 20000; ++i) {
      v.push_back(static_cast<int16_t>(i));
      v.push_back(static_cast<int16_t>(-i));
    }
    Result<ArchiveData*> d =
        archive_data_from_memory_named(env.heap.allocator(), wav_file(2, 44100, 16, s16(v)), "RAMP", {});
    ASSERT_TRUE(d.ok());
    ASSERT_EQ(audio_channel_play_file(a, 1, d.value, 0), Error::None);
    ASSERT_EQ(archive_data_release(d.value), Error::None);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(audio_interface_release(a), Error::None);
  }
  stop_audio();
  unsetenv("SDL_DISKAUDIOFILE");
  std::ifstream in(path, std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  testing::remove_tree(dir);
  std::vector<float> f(raw.size() / 4);
  std::memcpy(f.data(), raw.data(), f.size() * 4);
  size_t start = 0;
  while (start + 1 < f.size() && f[start] == 0.0f) start += 2;
  ASSERT_GT(f.size(), start + 2000) << "samples written: " << f.size();
  // The ramp from its first frame, at the stream's own scale.
  EXPECT_EQ(f[start], 1.0f / 32768.0f);
  for (size_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(f[start + 2 * i], static_cast<float>(i + 1) / 32768.0f) << i;
    ASSERT_EQ(f[start + 2 * i + 1], -static_cast<float>(i + 1) / 32768.0f) << i;
  }
}

}  // namespace
}  // namespace kz3::test
