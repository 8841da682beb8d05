// The native voice over a mixer on the recording device: WAVE bytes made
// here, played on channel 0 or 1 and filled as the audio thread would.
#include "audio/audio_support.h"
#include "audio/audio_interface.h"
#include "audio/audio_native.h"
#include "games/tavernoki/tavernoki.h"

namespace kz3 {

// Declared by hand here and for the fill below. Both must match their definitions; a changed
// parameter list shows up only when linking.
Error tavernoki_voice_play(AudioInterface& a, uint32_t channel, ArchiveData* data,
                           const WavLoop& wave);
// ctx is the channel's AudioStream, as the one-shot test passes it.
FillResult tavernoki_voice_fill(void* ctx, SampleBuffer& buffer);

namespace {

using test::Loop;
using test::MixerEnv;
using test::s16;
using test::wav_file;

// Plays made-up WAVE data through an AudioInterface on the test mixer, and inspects the channel's
// stream and buffer directly. A play already runs the first fill, so the tests can check position
// and samples right after it.
class VoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    audio.allocator = env.heap.allocator();
    audio.mixer = &env.mixer;
    audio_interface_set_buses(audio, 1);
  }
  // Released here, while the mixer and heap in env are still alive.
  void TearDown() override { EXPECT_EQ(audio_interface_release(audio), Error::None); }
  // Uses the given wave facts if there are any, otherwise those parsed from the file. The helper's
  // own reference to the data is released whether the play worked or not, so later fills cannot
  // lean on it.
  Error play(uint32_t channel, const testing::Bytes& wav, const WavLoop* given = nullptr) {
    Result<ArchiveData*> d =
        archive_data_from_memory_named(env.heap.allocator(), wav, "V.WAV", {});
    EXPECT_TRUE(d.ok());
    const WavLoop wave = given ? *given : audio_wav_parse(wav);
    EXPECT_EQ(wave.error, Error::None);
    const Error e = tavernoki_voice_play(audio, channel, d.value, wave);
    EXPECT_EQ(archive_data_release(d.value), Error::None);
    return e;
  }
  MixerEnv env;
  AudioInterface audio;
};

TEST_F(VoiceTest, ALoopShorterThanAFillWrapsWithinIt) {
  std::vector<int16_t> frames(300);
  // Each sample holds its own frame number, so a value in the buffer tells which source frame it
  // came from.
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<int16_t>(i);
  const Loop loop{0, 100, 0};
  ASSERT_EQ(play(0, wav_file(1, 22050, 16, s16(frames), &loop)), Error::None);
  AudioStream* s = audio.channels[0].stream;
  ASSERT_NE(s, nullptr);
  // 1,024 frames: ten whole loops and 24 frames of the eleventh.
  EXPECT_EQ(s->position.load(), 24u);
  // The buffer is interleaved stereo, so frame n starts at 2 * n. Frame 1000 is source frame 0
  // again, after ten loops of 100, and frame 1001 is source frame 1, scaled by 1/32768. The loop
  // end is exclusive.
  EXPECT_EQ(s->buffer[2 * 1000], 0.0f);
  EXPECT_EQ(s->buffer[2 * 1001], 1.0f / 32768.0f);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(audio.channels[0].name.data())), "V.WAV");
}

TEST_F(VoiceTest, AOneShotSoundEndsAfterItsLastFrames) {
  std::vector<int16_t> frames(1500, 7);
  ASSERT_EQ(play(1, wav_file(2, 22050, 16, s16(frames))), Error::None);
  AudioStream* s = audio.channels[1].stream;
  ASSERT_NE(s, nullptr);
  // 1500 samples in two channels are 750 frames, fewer than the 1,024 of one fill, so the first
  // fill already takes the whole sound.
  EXPECT_EQ(s->position.load(), 750u);
  // Nothing is left: this fill returns no frames and gives up the voice, which becomes -1.
  EXPECT_EQ(tavernoki_voice_fill(s, s->source.buffer).frames, 0u);
  EXPECT_EQ(s->voice.load(), -1);
}

TEST_F(VoiceTest, AnEmptyWaveLeavesTheChannelEmpty) {
  // One byte of data: less than one 16-bit frame (the parser refuses such
  // a file; the voice is given its facts directly).
  WavLoop wave;
  wave.sample_rate = 22050;
  wave.channels = 1;
  wave.block_align = 2;
  // 1 / block_align of 2 gives zero whole frames.
  wave.data_length = 1;
  const Error e = play(0, wav_file(1, 22050, 16, testing::Bytes(1, 0)), &wave);
  EXPECT_EQ(e, Error::EmptyOriginalWave) << error_name(e);
  // The failed play must leave neither a stream nor a name behind on the channel.
  EXPECT_EQ(audio.channels[0].stream, nullptr);
  EXPECT_EQ(audio.channels[0].name.size(), 0u);
}

}  // namespace
}  // namespace kz3

namespace kz3 {
namespace {

TEST_F(VoiceTest, VolumeLevelsClampAndSetTheChannelsBus) {
  TavernokiVariant v;
  v.audio = &audio;
  struct Case {
    int32_t level;
    float volume;
  };
  // Levels are hundredths of a decibel: -2000 is -20 dB, and 10^(-20/20) = 0.1. Levels above 0 are
  // held at full volume, and -6000 is complete silence rather than the 0.001 the formula would
  // give.
  for (const Case c : {Case{-6000, 0.0f}, Case{300, 1.0f}, Case{-2000, 0.1f}}) {
    TavernokiCommand cmd;
    cmd.type = 3;
    cmd.audio_op = 2;
    cmd.channel = 1;
    cmd.level = c.level;
    ASSERT_EQ(tavernoki_exec_command(v, cmd), Error::None);
    // The volume goes to the bus that channel 1 is assigned to, so it is looked up through the
    // channel.
    EXPECT_FLOAT_EQ(env.mixer.buses[audio.channels[1].bus].volume, c.volume) << c.level;
  }
  TavernokiCommand bad;
  bad.type = 3;
  bad.audio_op = 2;
  bad.channel = 6;
  EXPECT_EQ(tavernoki_exec_command(v, bad), Error::InvalidAudioChannel);
}

}  // namespace
}  // namespace kz3

#include "system/sys_fixture.h"

namespace kz3 {
namespace {

TEST_F(VoiceTest, MusicFadeStepsDownEachFrameAndStopsTheChannel) {
  testing::SysRig sys{GameId::Tavernoki};
  // The channel_active callback captures nothing and ignores its context, so it finds the
  // interface through this static. It is set again on each run.
  static AudioInterface* playing_audio;
  playing_audio = &audio;
  sys.t.channel_active = [](void*, uint32_t ch) -> Result<uint8_t> {
    auto p = audio_channel_playing(*playing_audio, ch);
    if (!p.ok()) return p.error;
    return static_cast<uint8_t>(p.value);
  };
  TavernokiVariant v;
  v.audio = &audio;
  TavernokiDriver d;
  tavernoki_driver_bind(d, &sys.t, &v, nullptr);
  d.service_record.sound_setting = [](void*, uint32_t, uint32_t, uint32_t, uint32_t) {
    return uint32_t{1} << 16;  // sound on
  };
  sys.handle.driver.payload = &d;

  std::vector<int16_t> frames(300, 100);
  // The sound loops over frames 0 to 199 and never ends by itself, so a stream that is gone later
  // was stopped by the fade.
  const Loop loop{0, 200, 0};
  const testing::Bytes wav = wav_file(1, 22050, 16, s16(frames), &loop);
  Result<ArchiveData*> data = archive_data_from_memory_named(env.heap.allocator(), wav, "M.WAV", {});
  ASSERT_TRUE(data.ok());
  ASSERT_EQ(tavernoki_voice_play(audio, 0, data.value, audio_wav_parse(wav)), Error::None);
  ASSERT_EQ(archive_data_release(data.value), Error::None);

  testing::Params fade;
  fade.num(2);
  ASSERT_EQ(tavernoki_system(&d, 5, fade.p), Error::None);
  EXPECT_EQ(d.update.fade_active, 1);
  // Eleven 50 ms steps: every third lowers the level by 1.5 dB (-4.5 dB).
  sys.clock += 500;
  ASSERT_EQ(vm_hook_update(sys.handle, *sys.vm, sys.row.update_hook), Error::None);
  EXPECT_FLOAT_EQ(env.mixer.buses[audio.channels[0].bus].volume, 0.6f);
  ASSERT_NE(audio.channels[0].stream, nullptr);
  // Another 120 steps, enough to take the fade to its end. The update then drops the stream,
  // clears the fade flag and puts the idle name back.
  sys.clock += 6000;
  ASSERT_EQ(vm_hook_update(sys.handle, *sys.vm, sys.row.update_hook), Error::None);
  EXPECT_EQ(audio.channels[0].stream, nullptr);
  EXPECT_EQ(d.update.fade_active, 0);
  EXPECT_EQ(std::string(d.audio.slots.channels[0].name.name), "********.WAV");
}

}  // namespace
}  // namespace kz3
