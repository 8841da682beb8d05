// The engine's audio set-up and teardown repeated on SDL's dummy driver,
// whose thread runs the mixer's callback meanwhile: open, four looping
// sounds, release, close, free, two hundred times (ASan checks the rest).
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "audio_support.h"
#include "platform/platform.h"

namespace kz3::test {
namespace {

TEST(AudioTeardown, TwoHundredRoundsWhileTheDeviceThreadMixes) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_EQ(platform_init_subsystems(kPlatformInitAudio), 0);
  std::vector<int16_t> ramp(2 * 4096);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i * 7);
  const Loop loop{0, 4096, 0};
  const Bytes wav = wav_file(2, 44100, 16, s16(ramp), &loop);
  testing::MemoryConsole log;
  testing::TestHeap heap;
  for (int round = 0; round < 200; ++round) {
    auto sink = std::make_unique<AudioDiagSink>(&log.console);
    AudioMixer* m = allocator_new<AudioMixer>(heap.allocator());
    ASSERT_NE(m, nullptr);
    audio_mixer_prepare(*m, heap.allocator(), sink.get(), platform_audio_device_interface);
    ASSERT_EQ(audio_mixer_init(*m), Error::None);
    ASSERT_NE(m->device_id, 0u) << "round " << round;
    AudioInterface a;
    a.allocator = heap.allocator();
    a.mixer = m;
    audio_interface_set_buses(a, 1);
    a.diag_ctx = sink.get();
    a.diag = audio_diag_report;
    for (uint32_t c = 0; c < 4; ++c) {
      Result<ArchiveData*> d = archive_data_from_memory_named(heap.allocator(), wav, "loop.wav", {});
      ASSERT_TRUE(d.ok());
      EXPECT_EQ(audio_channel_play_file(a, c, d.value, 0), Error::None);
      EXPECT_EQ(archive_data_release(d.value), Error::None);
    }
    // Now and then long enough for the device thread to mix a few buffers.
    if (round % 25 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(audio_interface_release(a), Error::None);
    engine_close_audio_device(*m);
    EXPECT_EQ(m->open, 0);
    EXPECT_EQ(m->callback_error.load(), 0) << "round " << round;
    allocator_delete(heap.allocator(), m);
  }
  EXPECT_EQ(heap.live, 0);
  EXPECT_EQ(log.err(), "");
  platform_quit_subsystems(kPlatformInitAudio);
}

}  // namespace
}  // namespace kz3::test
