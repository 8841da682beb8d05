// The five sound channels: the WAV reader's checks, the blocks a voice pulls
// (looped and not), the channel operations under the device lock, and the
// scripts' audio command with its named plays, kept music and fades; the
// battle music and combat effects.
#include <cmath>
#include <cstring>

#include "core/byte_order.h"
#include "t2_rig.h"

namespace kz3::t2test {
namespace {

// The block holds interleaved stereo floats, so the left side of frame i sits at index 2*i.
// Scaling by 32768 turns the values back into the 16-bit numbers the file was made from, so a test
// can compare them with whole frame numbers. The caller must not ask for more frames than the
// block holds.
std::vector<float> left_samples(const SampleBuffer& b, uint32_t frames) {
  std::vector<float> out;
  const float* f = static_cast<const float*>(b.bytes);
  for (uint32_t i = 0; i < frames; ++i) out.push_back(f[2 * i] * 32768.0f);
  return out;
}

// Each case breaks one rule of an otherwise good file and expects its own error code. They all go
// to channel 0, so the check at the end shows that no refusal left it marked as loaded.
TEST(Tavernoki2Wav, Refusals) {
  Rig rig;
  Tavernoki2Services& s = rig.m().services;
  struct Case {
    const char* what;
    Bytes file;
    Error want;
  };
  // Starts from ten good frames and lets the case change a field before the bytes are built, so
  // the change is what causes the refusal.
  auto wav_with = [](auto f) {
    WavFields w;
    w.data = frames16(10);
    f(w);
    return t2_wav(w);
  };
  Bytes huge_riff = wav_with([](WavFields&) {});
  // The RIFF size sits at byte 4 and does not count the 8 bytes before the form type. 0xFFFFFFF8 +
  // 8 is exactly 2^32, which would wrap to 0 in 32-bit arithmetic.
  testing::put32(huge_riff, 4, 0xFFFFFFF8u);
  Bytes small_riff = wav_with([](WavFields&) {});
  testing::put32(small_riff, 4, 3);
  const Case cases[] = {
      {"6 data bytes of 16-bit stereo", wav_with([](WavFields& w) { w.data = Bytes(6, 0); }),
       Error::InvalidTavernoki2Wave},
      {"24-bit", wav_with([](WavFields& w) {
         // Twelve bytes are two whole frames of 24-bit stereo, so the sample width is what is
         // refused here and not a broken frame.
         w.bits = 24;
         w.data = Bytes(12, 0);
       }),
       Error::InvalidTavernoki2Wave},
      {"three channels", wav_with([](WavFields& w) { w.channels = 3; }), Error::InvalidTavernoki2Wave},
      {"no data", wav_with([](WavFields& w) { w.data.clear(); }), Error::InvalidTavernoki2Wave},
      {"a RIFF size whose end passes 4 GiB", huge_riff, Error::InvalidTavernoki2Wave},
      {"a RIFF size below 4", small_riff, Error::InvalidTavernoki2Wave},
      {"11 bytes", Bytes(11, 0), Error::InvalidTavernoki2Wave},
      {"a loop of no frames", wav_with([](WavFields& w) {
         // The loop end is exclusive, so 5 to 5 holds no frame and a voice could never move on
         // through it.
         w.smpl = true;
         w.loop_start = w.loop_end = 5;
       }),
       Error::InvalidTavernoki2WaveLoop},
      {"a loop past the end", wav_with([](WavFields& w) {
         // With ten frames an end of 10 is still good, as the next test shows, and 11 is the first
         // one refused.
         w.smpl = true;
         w.loop_end = 11;
       }),
       Error::InvalidTavernoki2WaveLoop},
      {"a loop count with too short a chunk", wav_with([](WavFields& w) {
         // A sampler chunk has 36 fixed bytes and 24 for each loop, so one loop needs 60 bytes and
         // 40 cut its record short.
         w.smpl = true;
         w.smpl_length = 40;
       }),
       Error::InvalidTavernoki2Wave},
  };
  for (const Case& c : cases) EXPECT_EQ(tavernoki2_wav_play(s, 0, c.file), c.want) << c.what;
  // The file is good here, so the error comes from the channel number: the channels are 0 to 4.
  EXPECT_EQ(tavernoki2_wav_play(s, 5, wav_with([](WavFields&) {})), Error::InvalidTavernoki2AudioChannel);
  EXPECT_FALSE(s.channels[0].loaded);
}

// Playing reads the first block at once, and each later call of the read function gives the next
// one. The test makes these calls itself in the place of the mixer, so it can follow the position
// from block to block.
TEST(Tavernoki2Wav, BlocksLoopedAndNot) {
  Rig rig;
  Tavernoki2Services& s = rig.m().services;
  WavFields w;
  w.data = frames16(10);
  w.smpl = true;
  w.loop_start = 2;
  w.loop_end = 10;  // the end may be the frame count
  ASSERT_EQ(tavernoki2_wav_play(s, 2, t2_wav(w)), Error::None);
  Tavernoki2SoundChannel& c = s.channels[2];
  EXPECT_EQ(c.looped, 1);
  // The first block was read at once: frames 0-9, then 2-9 again and again.
  ASSERT_EQ(c.sound.buffer.capacity, 2048u);
  const std::vector<float> first = left_samples(c.sound.buffer, 24);
  // The 24 frames are the ten of the file, then the eight from 2 to 9, then six more from 2 to 7.
  // The jump back happens inside a block, with no gap or repeated frame at the seam.
  EXPECT_EQ(first, (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 2, 3, 4, 5, 6, 7, 8, 9, 2,
                                       3, 4, 5, 6, 7}));
  SampleBuffer b;
  // A looped voice never runs out, so its second block is full as well.
  EXPECT_EQ(tavernoki2_wav_read(&c, b).frames, 1024u);
  EXPECT_EQ(b.format, kSampleF32);
  EXPECT_EQ(b.rate, 22050u);
  // A count of 0 in a 36-byte sampler chunk: not looped.
  w.loop_count = 0;
  // With no loop record to hold, the 36 fixed bytes are enough, unlike the 40-byte chunk refused
  // above that still counts a loop.
  w.smpl_length = 36;
  w.data = frames16(1500);
  ASSERT_EQ(tavernoki2_wav_play(s, 2, t2_wav(w)), Error::None);
  EXPECT_EQ(c.looped, 0);
  // The play call has taken frames 0 to 1023, so 476 of the 1500 are left and the block starts at
  // frame 1024. The read after it gives no frames and a null pointer, which is how the end of the
  // sound shows.
  EXPECT_EQ(tavernoki2_wav_read(&c, b).frames, 1500u - 1024u);
  EXPECT_EQ(left_samples(b, 1)[0], 1024.0f);
  const FillResult end = tavernoki2_wav_read(&c, b);
  EXPECT_EQ(end.frames, 0u);
  EXPECT_EQ(b.bytes, nullptr);
  // 8-bit mono to both sides.
  WavFields mono;
  mono.channels = 1;
  mono.bits = 8;
  // 8-bit samples are unsigned with their middle at 128, so the value is (v - 128) / 128: 0 gives
  // -1, 128 gives 0 and 255 gives 127/128. Each sample is written twice, which puts the last one
  // at indices 4 and 5.
  mono.data = {0, 128, 255};
  ASSERT_EQ(tavernoki2_wav_play(s, 1, t2_wav(mono)), Error::None);
  const float* f = s.channels[1].samples;
  EXPECT_EQ(f[0], -1.0f);
  EXPECT_EQ(f[1], -1.0f);
  EXPECT_EQ(f[2], 0.0f);
  EXPECT_EQ(f[5], 127.0f / 128.0f);
  // A refused file leaves the channel's sound playing.
  const int32_t voice = s.channels[1].voice;
  // The file is checked before the old sound is given up, so the voice number and its ownership
  // must both survive the error.
  EXPECT_EQ(tavernoki2_wav_play(s, 1, Bytes(20, 0)), Error::InvalidTavernoki2Wave);
  EXPECT_EQ(s.channels[1].voice, voice);
  EXPECT_TRUE(tavernoki2_channel_owns_voice(s, 1));
  // The depth must be back at 0 after the refused play too; an early return that kept the lock
  // would show here.
  EXPECT_EQ(audio_record().depth, 0);
}

TEST(Tavernoki2Sound, ChannelOperations) {
  Rig rig;
  Tavernoki2Services& s = rig.m().services;
  const Tavernoki2SoundOps ops = tavernoki2_sound_ops(s);
  WavFields w;
  w.data = frames16(3000);
  ASSERT_EQ(tavernoki2_wav_play(s, 3, t2_wav(w)), Error::None);
  EXPECT_EQ(ops.playing(s, 3).value, 1);
  ASSERT_EQ(ops.set_volume(s, 3, -2000), Error::None);
  const MixerVoice& v = rig.m().mixer.buses[static_cast<uint32_t>(MixerBusId::Master)].voices[s.channels[3].voice];
  // The volume is in hundredths of a decibel: -2000 is -20 dB, and 10^(-20/20) is a gain of 0.1.
  // Reading it back gives the number that was set, which needs the cast because the result is
  // unsigned.
  EXPECT_NEAR(v.volume, 0.1f, 1e-6);
  EXPECT_EQ(static_cast<int32_t>(ops.volume(s, 3).value), -2000);
  ASSERT_EQ(ops.stop(s, 3), Error::None);
  EXPECT_EQ(ops.playing(s, 3).value, 0);
  // Stopping ends the voice but keeps the samples, and unloading is what releases them.
  EXPECT_TRUE(s.channels[3].loaded);
  ASSERT_EQ(ops.unload(s, 3), Error::None);
  EXPECT_FALSE(s.channels[3].loaded);
  EXPECT_EQ(s.channels[3].samples, nullptr);
  EXPECT_EQ(ops.stop(s, 5), Error::InvalidTavernoki2AudioChannel);
  // The volume is checked before the device is looked at.
  const uint32_t device = rig.m().mixer.device_id;
  rig.m().mixer.device_id = 0;
  // With no device both errors are possible for -10001, and the range error must win. A volume of
  // 0 is in range and so gets as far as the device check.
  EXPECT_EQ(ops.set_volume(s, 0, -10001), Error::InvalidTavernoki2AudioVolume);
  EXPECT_EQ(ops.set_volume(s, 0, 0), Error::Tavernoki2AudioDeviceNotInitialized);
  EXPECT_EQ(ops.stop(s, 0), Error::Tavernoki2AudioDeviceNotInitialized);
  rig.m().mixer.device_id = device;
  EXPECT_EQ(audio_record().depth, 0);
}

// The four names share one short sound, so the tests tell them apart by name and channel, not by
// content. The rig must stay the first member, because the two references after it are bound to
// its machine.
struct SoundRig {
  Rig rig{{{"MUSIC.ARC", t2_arc({{"SONG.WAV", song()},
                                 {"TK2SEG.WAV", song()},
                                 {"TK2SER.WAV", song()},
                                 {"FX.WAV", song()}})}}};
  Tavernoki2Machine& m = rig.m();
  Tavernoki2AudioState& a = m.audio;
  static Bytes song() {
    WavFields w;
    w.data = frames16(4000);
    return t2_wav(w);
  }
  std::string name(uint32_t k) { return std::string(a.channels[k].name, a.channels[k].length); }
};

TEST(Tavernoki2Sound, TheAudioCommand) {
  SoundRig r;
  Tavernoki2Machine& m = r.m;
  ASSERT_EQ(system(m, 5, {num(0), str("song.wav")}), Error::None);
  // The name is kept as the script wrote it, although the archive lists the file in upper case.
  EXPECT_EQ(r.name(0), "song.wav");
  EXPECT_TRUE(tavernoki2_channel_owns_voice(m.services, 0));
  EXPECT_EQ(system(m, 5, {num(0)}), Error::MissingTavernoki2AudioName);
  ASSERT_EQ(system(m, 5, {num(1)}), Error::None);
  EXPECT_EQ(r.name(0), "********.WAV");
  EXPECT_FALSE(tavernoki2_channel_owns_voice(m.services, 0));
  // Kept music plays once.
  ASSERT_EQ(system(m, 5, {num(4), str("SONG.WAV")}), Error::None);
  // Command 4 only stores the name; nothing sounds until command 5 asks for it.
  EXPECT_FALSE(tavernoki2_channel_owns_voice(m.services, 0));
  ASSERT_EQ(system(m, 5, {num(5)}), Error::None);
  EXPECT_TRUE(tavernoki2_channel_owns_voice(m.services, 0));
  ASSERT_EQ(system(m, 5, {num(1)}), Error::None);
  // The first play used up the kept name, so this one succeeds without starting a voice.
  ASSERT_EQ(system(m, 5, {num(5)}), Error::None);
  EXPECT_FALSE(tavernoki2_channel_owns_voice(m.services, 0));
  // Sounds on channels 2 to 4.
  ASSERT_EQ(system(m, 5, {num(6), str("fx.wav"), num(2)}), Error::None);
  EXPECT_TRUE(tavernoki2_channel_owns_voice(m.services, 4));
  EXPECT_EQ(system(m, 5, {num(6), str("fx.wav"), num(3)}), Error::InvalidTavernoki2AudioChannel);
  EXPECT_EQ(system(m, 5, {num(7), num(3)}), Error::InvalidTavernoki2AudioChannel);
  ASSERT_EQ(system(m, 5, {num(7), num(2)}), Error::None);
  EXPECT_FALSE(tavernoki2_channel_owns_voice(m.services, 4));
  EXPECT_EQ(system(m, 5, {num(10)}), Error::None);
  // A name of 128 bytes is refused.
  const Tavernoki2SoundOps ops = tavernoki2_sound_ops(m.services);
  EXPECT_EQ(tavernoki2_play_named(r.a, ops, 0, std::string(128, 'a'), true),
            Error::InvalidTavernoki2AudioName);
  EXPECT_EQ(system(m, 5, {num(0), str("none.wav")}), Error::MissingTavernoki2File);
  // The name is stored before the file is looked up, so a failed play still leaves the new name
  // behind.
  EXPECT_EQ(r.name(0), "none.wav");
}

TEST(Tavernoki2Sound, Fades) {
  SoundRig r;
  Tavernoki2Machine& m = r.m;
  // A channel that does not play: the placeholder and the faded byte.
  ASSERT_EQ(system(m, 5, {num(8), num(1)}), Error::None);
  EXPECT_EQ(r.name(3), "********.WAV");
  EXPECT_EQ(r.a.sound_faded, 1);
  EXPECT_EQ(r.a.fades[3].active, 0);
  // A playing one fades in steps of 150 every other 50 ms period.
  ASSERT_EQ(system(m, 5, {num(0), str("song.wav")}), Error::None);
  ASSERT_EQ(system(m, 5, {num(2)}), Error::None);
  EXPECT_EQ(r.a.music_faded, 1);
  Tavernoki2ChannelFade& f = r.a.fades[0];
  EXPECT_EQ(f.active, 1);
  EXPECT_EQ(f.interval, 2);
  // 200 ms are four periods, enough for a step at an interval of two.
  scripted().now += 200;
  ASSERT_EQ(tavernoki2_timer_tick(m), Error::None);
  EXPECT_LT(f.volume, 0);
  // With the wait, the fade runs in the steps until the voice stops.
  ASSERT_EQ(system(m, 5, {num(0), str("song.wav")}), Error::None);
  // The wait needs a moving clock: each delay adds 50 ms, one fade period.
  scripted().delay_step = 50;
  ASSERT_EQ(system(m, 5, {num(3)}), Error::None);
  EXPECT_FALSE(tavernoki2_channel_owns_voice(m.services, 0));
  // Steps of 150 from 0 reach -4950 after 33 and would then pass -5000, so the fade ends on the
  // limit itself.
  EXPECT_EQ(f.volume, -5000);
  // With the fade switch off the music stops at once.
  ASSERT_EQ(system(m, 5, {num(0), str("song.wav")}), Error::None);
  m.switches[1] = 0;
  ASSERT_EQ(system(m, 5, {num(2)}), Error::None);
  // No time has passed and no timer tick has run since the command, so the stop must come from the
  // command itself.
  EXPECT_FALSE(tavernoki2_channel_owns_voice(m.services, 0));
}

TEST(Tavernoki2Sound, BattleMusicAndCombatEffects) {
  SoundRig r;
  Tavernoki2Machine& m = r.m;
  ASSERT_EQ(tavernoki2_play_battle_music(m, 13), Error::None);
  EXPECT_TRUE(tavernoki2_channel_owns_voice(m.services, 0));
  EXPECT_EQ(tavernoki2_play_battle_music(m, 14), Error::InvalidTavernoki2BattleMusic);
  // 0 is a valid number whose file this archive lacks, while 14 fails on its range before any file
  // is looked for.
  EXPECT_EQ(tavernoki2_play_battle_music(m, 0), Error::MissingTavernoki2File);
  // Cleared first, so the check below shows that the effects mark the screen as changed.
  m.display.dirty = 0;
  ASSERT_EQ(tavernoki2_play_combat_effect(m, 10), Error::None);
  ASSERT_EQ(tavernoki2_play_combat_effect(m, 11), Error::None);
  EXPECT_TRUE(tavernoki2_channel_owns_voice(m.services, 2));
  EXPECT_EQ(m.display.dirty, 1);
  EXPECT_EQ(tavernoki2_play_combat_effect(m, 15), Error::InvalidTavernoki2CombatEffect);
}

}  // namespace
}  // namespace kz3::t2test
