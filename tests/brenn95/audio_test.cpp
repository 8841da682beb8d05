// The sound slots and the audio commands on a real runtime: WAVE files
// written with libsndfile into the game folder, the real mixer on the fake
// audio device whose callback the tests pump, the fake clock; and the
// commands' own steps over a recording table of slot operations.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "brenn95/brenn95_fixture.h"
#include "runtimes/brenn95/brenn95_sound.h"

namespace kz3::b95test {
namespace {

// A file written by libsndfile; frame i of channel c is sample(i, c).
std::string wave_file(int format, int channels, int rate, uint32_t frames,
                      float (*sample)(uint32_t i, int c)) {
  // The writer here takes a path, so the file goes through a temporary folder that is removed once
  // its bytes have been read back; callers receive the bytes alone.
  const std::string dir = make_temp_folder("kz3-b95wav-");
  const std::string path = dir + "/f.wav";
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
  // EXPECT_NE does not leave the function, so a failed open must return here, with an empty
  // string, before the null handle is written to.
  if (!f) return {};
  std::vector<float> buf(static_cast<size_t>(frames) * channels);
  for (uint32_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) buf[i * channels + c] = sample(i, c);
  sf_writef_float(f, buf.data(), frames);
  // Closing completes the header and flushes the samples, so it has to come before the file is
  // read back.
  sf_close(f);
  std::ifstream in(path, std::ios::binary);
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  remove_tree(dir);
  return out;
}

// The first 25 frames are +0.5 and the next 25 are -0.5, so frame 10 is positive and frame 35
// negative. PlayOnce-style checks on exact positions rely on this phase.
float square(uint32_t i, int) { return (i / 25) % 2 ? -0.5f : 0.5f; }
float sine(uint32_t i, int) { return 0.5f * std::sin(0.05f * static_cast<float>(i)); }
// 16-bit mono PCM at 44,100 Hz whose sample i is 8 x i (wrapping).
std::string ramp_wave(uint32_t frames) {
  // The four dots hold the place of the RIFF size, which is known only when the samples are in and
  // is patched last.
  std::string w = "RIFF....WAVEfmt ";
  // Appends the low n bytes of v, lowest byte first, as WAVE fields are stored.
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) w.push_back(static_cast<char>(v >> (8 * i)));
  };
  // The fmt chunk: 16 bytes long, PCM tag 1, one channel, the rate, 44,100 x 2 = 88,200 bytes a
  // second, 2 bytes a frame, 16 bits a sample. This layout puts the sample rate at byte 24 of the
  // file, where the load-failure test overwrites it.
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(44100, 4);
  put(88200, 4);
  put(2, 2);
  put(16, 2);
  w += "data";
  put(frames * 2, 4);
  // Read as signed samples, the ramp climbs to 32,760 at frame 4,095, falls to -32,768 at frame
  // 4,096 and repeats every 8,192 frames.
  for (uint32_t i = 0; i < frames; ++i) put(static_cast<uint16_t>(i * 8), 2);
  // The RIFF size leaves out the 8 bytes of the tag and of the size field itself.
  store_le32(reinterpret_cast<uint8_t*>(w.data()) + 4, static_cast<uint32_t>(w.size() - 8));
  return w;
}

// 8-bit mono at 11,025 Hz, 0.5 s.
std::string short_square() { return wave_file(SF_FORMAT_PCM_U8, 1, 11025, 5512, square); }

// The span borrows the text and leaves out its final NUL, so the string must outlive whatever
// holds the span; the callers pass string literals or the file name of a table entry.
std::span<const uint8_t> text_bytes(const char* s) {
  return {reinterpret_cast<const uint8_t*>(s), std::strlen(s)};
}

// By default a load asks for a ring of two seconds, chunks and a pre-fill of one second, and no
// loop.
Brenn95LoadRequest request(const char* name, uint16_t slot, uint16_t ring = 2, uint16_t chunk = 1,
                           uint16_t prefill = 1, uint16_t loop = 0) {
  return Brenn95LoadRequest{text_bytes(name), slot, ring, chunk, prefill, loop};
}

// The index is the one a loaded sound keeps in its voice field. The result is a reference, so a
// test that holds it sees later changes of volume and state.
MixerVoice& voice(Brenn95Runtime& r, int32_t v) {
  return r.mixer.buses[static_cast<uint32_t>(MixerBusId::Master)].voices[v];
}

// Voices of the Master bus that play sounds (voices 0-3 are the group buses).
int sound_voices(Brenn95Runtime& r) {
  int n = 0;
  for (uint32_t v = 4; v < kBusVoices; ++v) n += voice(r, static_cast<int32_t>(v)).state != kVoiceFree;
  return n;
}

// Runs the device callback for `frames` stereo frames; answers the left channel.
std::vector<float> pump(Brenn95Runtime& r, uint32_t frames) {
  // The callback takes its length in bytes and fills interleaved stereo floats: 8,820 frames are
  // 17,640 floats or 70,560 bytes, which is 200 ms at 44,100 Hz.
  std::vector<float> out(2ull * frames);
  audio_device_callback(&r.mixer, reinterpret_cast<uint8_t*>(out.data()),
                        static_cast<int>(out.size() * sizeof(float)));
  std::vector<float> left(frames);
  for (uint32_t i = 0; i < frames; ++i) left[i] = out[2ull * i];
  return left;
}

// The limit of 0.01 lies far below the +-0.5 of the square wave, so rounding noise does not count
// as sound.
bool audible(const std::vector<float>& s) {
  for (float x : s)
    if (std::fabs(x) > 0.01f) return true;
  return false;
}

// A rig whose game folder holds the given sounds below CG/.
struct SoundRig {
  Brenn95Rig rig;
  explicit SoundRig(std::initializer_list<std::pair<const char*, std::string>> files,
                    Allocator a = {}) {
    // The sounds and the allocator are put in place before create, and the runtime is asked for
    // only after it.
    for (const auto& [name, bytes] : files) rig.game_file(std::string("CG/") + name, bytes);
    rig.allocator = a;
    EXPECT_EQ(rig.create(), Error::None);
  }
  Brenn95Runtime& rt() { return rig.rt(); }
  // Null while nothing is loaded in the slot; n is not checked against the number of slots.
  NativeSound* slot(uint32_t n) { return rt().sound_state.slots[n]; }
};

// --- Loading -------------------------------------------------------------------------------

// The C library's heap without the blocks of 256 MiB and more.
struct SmallHeap {
  // The limit is 268,435,456 bytes, so the 800 MB ring is refused whatever memory the host has,
  // while the small rings of the other cases are still served by malloc.
  static void* alloc(void*, size_t size, size_t) {
    return size >= (size_t{256} << 20) ? nullptr : std::malloc(size);
  }
  static void free(void*, void* p, size_t, size_t) { std::free(p); }
  static constexpr AllocatorOps ops{&SmallHeap::alloc, &SmallHeap::free};
};

TEST(Brenn95Sound, LoadFailuresLeaveTheSlotEmpty) {
  std::string header_only = short_square();
  // Spoils the RIFF tag alone; the rest of the file stays a valid wave.
  header_only[0] = 'X';
  // A header claiming 400,000,000 frames a second: a one-second ring of
  // 800 MB, which the heap does not give.
  std::string fast_rate = ramp_wave(100);
  // Byte 24 is the sample rate. With 2 bytes a frame, one second at this rate needs 800,000,000
  // bytes, which still fits 32 bits, so the allocation is what fails and not the size check.
  store_le32(reinterpret_cast<uint8_t*>(fast_rate.data()) + 24, 400000000);
  struct Case {
    const char* what;
    std::string file;
    Brenn95LoadRequest q;
    Error want;
  };
  const Case cases[] = {
      {"slot 16", short_square(), request("A.WAV", 16), Error::Brenn95AudioChannelOutOfBounds},
      {"24-bit", wave_file(SF_FORMAT_PCM_24, 1, 11025, 100, square), request("A.WAV", 0),
       Error::UnsupportedBrenn95NativePcm},
      {"3 channels", wave_file(SF_FORMAT_PCM_16, 3, 11025, 100, square), request("A.WAV", 0),
       Error::UnsupportedBrenn95NativeChannels},
      {"float samples", wave_file(SF_FORMAT_FLOAT, 1, 11025, 100, square), request("A.WAV", 0),
       Error::UnsupportedBrenn95WaveEncoding},
      {"not a wave", header_only, request("A.WAV", 0), Error::InvalidBrenn95Wave},
      {"missing file", short_square(), request("B.WAV", 0), Error::Brenn95AssetNotFound},
      {"ring of 0 s", short_square(), request("A.WAV", 1, 0), Error::InvalidBrenn95AudioRingSize},
      // 44,100 x 4 bytes x 65,535 s does not fit the ring's 32-bit cursors.
      {"ring too long", wave_file(SF_FORMAT_PCM_16, 2, 44100, 100, square),
       request("A.WAV", 1, 65535), Error::Overflow},
      {"absurd sample rate", fast_rate, request("A.WAV", 1, 1), Error::OutOfMemory},
      {"chunk of 0 s", short_square(), request("A.WAV", 1, 2, 0, 1),
       Error::NonprogressingBrenn95AudioConversion},
  };
  for (const Case& c : cases) {
    // A fresh runtime for each case keeps a slot filled by one case from hiding or causing the
    // failure of the next.
    SoundRig s({{"A.WAV", c.file}}, {nullptr, &SmallHeap::ops});
    EXPECT_EQ(brenn95_sound_load(s.rt(), c.q), c.want) << c.what;
    // Looks through the whole table, not just the requested slot, because a failed load must not
    // leave a sound anywhere; the request for slot 16 has no entry of its own to look at.
    for (uint32_t n = 0; n < kBrenn95SoundSlots; ++n) EXPECT_EQ(s.slot(n), nullptr) << c.what;
  }
  // Below the cursors' reach only the heap limits a ring: 44,100 x 4 bytes
  // x 381 s is 67,208,400 bytes.
  SoundRig s({{"A.WAV", wave_file(SF_FORMAT_PCM_16, 2, 44100, 100, square)}});
  ASSERT_EQ(brenn95_sound_load(s.rt(), request("A.WAV", 1, 381)), Error::None);
  EXPECT_NE(s.slot(1), nullptr);
}

TEST(Brenn95Sound, ABusySlotRefusesALoadAndTheOldSoundPlaysOn) {
  SoundRig s({{"A.WAV", short_square()}, {"B.WAV", short_square()}});
  ASSERT_EQ(brenn95_sound_load(s.rt(), request("A.WAV", 2)), Error::None);
  ASSERT_EQ(brenn95_sound_play(s.rt(), 2), Error::None);
  NativeSound* old = s.slot(2);
  EXPECT_EQ(brenn95_sound_load(s.rt(), request("B.WAV", 2)), Error::Brenn95AudioHandleStillOwned);
  EXPECT_EQ(s.slot(2), old);
  // The source lives inside the sound object, so the same address shows that the voice still reads
  // the old sound after the refused load.
  EXPECT_EQ(voice(s.rt(), old->voice).source, &old->source);
  EXPECT_TRUE(audible(pump(s.rt(), 2048)));
  Result<Brenn95SlotState> st = brenn95_sound_slot_state(s.rt(), 2);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st.value.present, 1);
  EXPECT_EQ(st.value.playing, 1);
}

TEST(Brenn95Sound, SlotsZeroToTwoRecordTheRequestAndThePath) {
  SoundRig s({{"SE.WAV", short_square()}});
  // 23904 is 23124 + 3 x 260, where a name for slot 3 would land if slots above 2 were recorded
  // too. Its 260 bytes are copied before the first load so that they can be compared at the end.
  const std::vector<uint8_t> before(s.rt().guest + 23904, s.rt().guest + 24164);
  for (uint16_t slot : {0, 1, 2, 3})
    ASSERT_EQ(brenn95_sound_load(s.rt(), request("se.wav", slot)), Error::None) << slot;
  for (uint64_t slot : {0u, 1u, 2u}) {
    const auto* g = reinterpret_cast<const char*>(s.rt().guest);
    // The name field keeps the spelling of the request, while the path field holds the resolved
    // file in capitals with its folder: se.wav becomes CG/SE.WAV.
    EXPECT_STREQ(g + 23124 + 260 * slot, "se.wav") << slot;
    EXPECT_STREQ(g + 24684 + 260 * slot, "CG/SE.WAV") << slot;
  }
  // Slot 3 has no field: the one after slot 2's name is left as it was.
  EXPECT_TRUE(std::equal(before.begin(), before.end(), s.rt().guest + 23904));
}

// --- Playing from the ring -------------------------------------------------------------------

TEST(Brenn95Sound, ANonLoopingSoundFinishesAndFreesItsVoice) {
  SoundRig s({{"SE.WAV", short_square()}});
  Brenn95Runtime& r = s.rt();
  ASSERT_EQ(brenn95_sound_load(r, request("SE.WAV", 3)), Error::None);
  ASSERT_EQ(brenn95_sound_play(r, 3), Error::None);
  EXPECT_EQ(sound_voices(r), 1);
  // 0.5 s of square wave at +-0.5, then silence: refills every 200 ms.
  std::vector<float> heard;
  // Fifteen parts of 8,820 frames make three seconds, longer than the two-second ring, so the
  // voice has time to reach the end of the data and be freed.
  for (int step = 0; step < 15; ++step) {
    const std::vector<float> part = pump(r, 8820);
    heard.insert(heard.end(), part.begin(), part.end());
    // Nothing calls the frame step in this test, so the ring is refilled by hand after each part.
    ASSERT_EQ(brenn95_ring_refill(r, 3), Error::None) << step;
  }
  // Four output frames a source frame; the square's half period is 25 frames.
  EXPECT_NEAR(heard[40], 0.5f, 0.02f);
  EXPECT_NEAR(heard[140], -0.5f, 0.02f);
  // The data ends at output frame 5,512 x 4 = 22,048. The two checks stop just before that point
  // and start again just after it.
  EXPECT_TRUE(audible({heard.begin(), heard.begin() + 22000}));
  // Past the data the ring holds true silence (0x80 in 8-bit samples).
  EXPECT_FALSE(audible({heard.begin() + 22100, heard.begin() + 26000}));
  EXPECT_EQ(sound_voices(r), 0);
  Result<Brenn95SlotState> st = brenn95_sound_slot_state(r, 3);
  ASSERT_TRUE(st.ok());
  // Finishing frees the voice but does not unload the sound: the slot stays present and merely
  // stops playing.
  EXPECT_EQ(st.value.present, 1);
  EXPECT_EQ(st.value.playing, 0);
  EXPECT_EQ(st.value.looping, 0);
  // Its ring is no longer refilled: playing it again starts no voice.
  ASSERT_EQ(brenn95_sound_play(r, 3), Error::None);
  EXPECT_EQ(sound_voices(r), 0);
  EXPECT_FALSE(audible(pump(r, 4096)));
}

// Every ring shape a load may ask for plays its sound sample for sample and
// finishes: a ring no longer than its chunk, no pre-fill, a pre-fill of the
// whole ring, sounds longer than the ring, as long as it, and a click of
// 20 ms. The voice never meets an unwritten byte (the refill would answer
// its error).
TEST(Brenn95Sound, EveryRingShapePlaysTheWholeSoundAndFinishes) {
  // Ring, chunk and pre-fill are in seconds and the sound's length is in frames, so 22,050 is half
  // a second and 132,300 is three.
  struct Case {
    uint16_t ring, chunk, prefill;
    uint32_t frames;  // 44,100 a second
  };
  const Case cases[] = {
      {1, 1, 1, 22050}, {1, 1, 1, 132300}, {1, 1, 0, 22050},  {2, 1, 0, 88200},
      {2, 1, 1, 22050}, {2, 1, 1, 88200},  {2, 1, 1, 132300}, {3, 2, 3, 176400},
      {2, 2, 2, 88200}, {2, 1, 1, 882},    {1, 1, 0, 882},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ring " << c.ring << " chunk " << c.chunk << " pre-fill "
                                    << c.prefill << " frames " << c.frames);
    SoundRig s({{"R.WAV", ramp_wave(c.frames)}});
    Brenn95Runtime& r = s.rt();
    ASSERT_EQ(brenn95_sound_load(r, request("R.WAV", 7, c.ring, c.chunk, c.prefill)), Error::None);
    ASSERT_EQ(brenn95_sound_play(r, 7), Error::None);
    std::vector<float> heard;
    // Refills 200 ms apart, as the frame step runs them, for the sound and
    // a second more.
    while (heard.size() < c.frames + 44100u) {
      // Each part is 200 ms, shorter than the shortest ring of one second, so the refill runs
      // several times before the voice can go once round.
      const std::vector<float> part = pump(r, 8820);
      heard.insert(heard.end(), part.begin(), part.end());
      ASSERT_EQ(brenn95_ring_refill(r, 7), Error::None) << heard.size();
    }
    // The comparison is exact because the file has the device's rate and plays at full volume. A
    // ring read one second off would show, since 44,100 is not a multiple of the ramp's period of
    // 8,192 frames. At frame 4,096 the value wraps to -32,768, so -1.0 is expected.
    for (uint32_t i = 0; i < c.frames; ++i)
      ASSERT_EQ(heard[i], static_cast<float>(static_cast<int16_t>(i * 8)) / 32768.0f) << i;
    EXPECT_FALSE(audible({heard.begin() + c.frames, heard.end()}));
    EXPECT_EQ(sound_voices(r), 0);
    Result<Brenn95SlotState> st = brenn95_sound_slot_state(r, 7);
    ASSERT_TRUE(st.ok()) << error_name(st.error);
    EXPECT_EQ(st.value.playing, 0);
  }
}

TEST(Brenn95Sound, ALoopingSoundShorterThanTheRingRefillsFromItsLoopStart) {
  SoundRig s({{"SE.WAV", short_square()}});
  Brenn95Runtime& r = s.rt();
  ASSERT_EQ(brenn95_sound_load(r, request("SE.WAV", 4, 2, 1, 1, 1)), Error::None);
  ASSERT_EQ(brenn95_sound_play(r, 4), Error::None);
  // Six seconds: three times the ring, twelve times the sound.
  for (int step = 0; step < 30; ++step) {
    const std::vector<float> part = pump(r, 8820);
    // Checked part by part, because a gap where the loop starts over or where the ring wraps could
    // hide in a check of the whole six seconds.
    EXPECT_TRUE(audible(part)) << step;
    ASSERT_EQ(brenn95_ring_refill(r, 4), Error::None) << step;
  }
  Result<Brenn95SlotState> st = brenn95_sound_slot_state(r, 4);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st.value.playing, 1);
  EXPECT_EQ(st.value.looping, 1);
  EXPECT_EQ(sound_voices(r), 1);
}

TEST(Brenn95Sound, TheFrameStepKeepsTheRingFilled) {
  SoundRig s({{"SE.WAV", short_square()}});
  Brenn95Runtime& r = s.rt();
  ASSERT_EQ(brenn95_sound_load(r, request("SE.WAV", 5, 2, 1, 1, 1)), Error::None);
  ASSERT_EQ(brenn95_sound_play(r, 5), Error::None);
  // Four seconds: without refills the voice would run into unwritten bytes.
  for (int step = 0; step < 20; ++step) {
    EXPECT_TRUE(audible(pump(r, 8820))) << step;
    // The step is told 200 ms, the time that the 8,820 pumped frames last. Refilling is left to
    // the frame step here; the test never calls the refill itself.
    ASSERT_EQ(brenn95_frame_step(r, 200), Error::None) << step;
  }
  Result<Brenn95SlotState> st = brenn95_sound_slot_state(r, 5);
  ASSERT_TRUE(st.ok()) << error_name(st.error);
  EXPECT_EQ(st.value.playing, 1);
}

TEST(Brenn95Sound, StopThenPlayResumesWhereTheVoiceWas) {
  SoundRig s({{"R.WAV", ramp_wave(44100)}});
  Brenn95Runtime& r = s.rt();
  ASSERT_EQ(brenn95_sound_load(r, request("R.WAV", 0)), Error::None);
  ASSERT_EQ(brenn95_sound_play(r, 0), Error::None);
  // The voice index is kept to show that a second play neither starts another voice nor moves the
  // sound to a new one.
  const int32_t v = s.slot(0)->voice;
  ASSERT_EQ(brenn95_sound_play(r, 0), Error::None);  // playing: nothing changes
  EXPECT_EQ(s.slot(0)->voice, v);
  EXPECT_EQ(sound_voices(r), 1);
  const std::vector<float> before = pump(r, 1000);
  ASSERT_EQ(brenn95_sound_stop(r, 0), Error::None);
  EXPECT_EQ(sound_voices(r), 0);
  // Pumping while the sound is stopped must not move its position; otherwise the resumed ramp
  // would skip 500 frames.
  EXPECT_FALSE(audible(pump(r, 500)));
  ASSERT_EQ(brenn95_sound_play(r, 0), Error::None);
  const std::vector<float> after = pump(r, 1000);
  // At 44,100 Hz the voice takes one frame a sample: the ramp goes on.
  for (size_t i = 1; i < before.size(); ++i)
    ASSERT_NEAR(before[i] - before[i - 1], 8.0f / 32768.0f, 1e-6f) << i;
  // The first part ends on frame 999 (7,992 / 32,768), so the resumed voice has to begin with
  // frame 1,000 (8,000 / 32,768). Both parts stay below frame 4,096, where the ramp would wrap and
  // break the constant step.
  EXPECT_NEAR(after[0] - before.back(), 8.0f / 32768.0f, 1e-6f);
  EXPECT_NEAR(after[1] - after[0], 8.0f / 32768.0f, 1e-6f);
}

// What libsndfile decodes a file to, as the 16-bit PCM a ring holds.
std::vector<float> decoded_pcm(const std::string& file) {
  // The expected samples come from decoding the finished file and not from the sine itself,
  // because ADPCM is lossy and its output differs from what was written.
  const std::string dir = make_temp_folder("kz3-b95ima-");
  kz3::testing::write_file(dir + "/f.wav", file);
  SF_INFO info{};
  SNDFILE* f = sf_open((dir + "/f.wav").c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr);
  std::vector<float> d(f ? static_cast<size_t>(info.frames) : 0);
  if (f) EXPECT_EQ(sf_readf_float(f, d.data(), info.frames), info.frames);
  if (f) sf_close(f);
  remove_tree(dir);
  std::vector<float> out;
  for (float x : d) {
    // A decoded 1.0 would scale to 32,768, which does not fit 16 bits, so the value is clamped
    // before the cast. The cast then drops the fraction toward zero, and the test expects the
    // ring's samples to be rounded the same way.
    const float v = std::clamp(x * 32768.0f, -32768.0f, 32767.0f);
    out.push_back(static_cast<float>(static_cast<int16_t>(v)) / 32768.0f);
  }
  return out;
}

TEST(Brenn95Sound, ImaAdpcmPlaysItsDecodedSamplesAcrossChunksAndLoops) {
  // 30,615 frames last about 0.69 s, less than either ring; the 91,845 frames of the long file
  // last about 2.08 s, more than its ring of one second but less than the three seconds heard.
  const std::string short_ima = wave_file(SF_FORMAT_IMA_ADPCM, 1, 44100, 2041 * 15, sine);
  const std::string long_ima = wave_file(SF_FORMAT_IMA_ADPCM, 1, 44100, 2041 * 45, sine);
  // A chunk converts one second of PCM: a ring of one second takes it in
  // parts.
  struct Case {
    const std::string* file;
    uint16_t ring, loop;
  };
  const Case cases[] = {{&short_ima, 2, 1}, {&short_ima, 1, 1}, {&long_ima, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file->size() << " bytes, ring " << c.ring);
    // The loop length is taken from the decoded size, so the test does not depend on how many
    // frames the encoder stores.
    const std::vector<float> want = decoded_pcm(*c.file);
    ASSERT_FALSE(want.empty());
    SoundRig s({{"V.WAV", *c.file}});
    Brenn95Runtime& r = s.rt();
    ASSERT_EQ(brenn95_sound_load(r, request("V.WAV", 6, c.ring, 1, 1, c.loop)), Error::None);
    ASSERT_EQ(brenn95_sound_play(r, 6), Error::None);
    std::vector<float> heard;
    // Thirty parts of 4,410 frames make three seconds, with a refill every 100 ms.
    for (int step = 0; step < 30; ++step) {
      const std::vector<float> part = pump(r, 4410);
      heard.insert(heard.end(), part.begin(), part.end());
      ASSERT_EQ(brenn95_ring_refill(r, 6), Error::None) << step;
    }
    // Three seconds: a loop plays the file again from its start; a sound
    // that does not loop plays it once and finishes.
    for (size_t i = 0; i < heard.size(); ++i)
      ASSERT_NEAR(heard[i], c.loop || i < want.size() ? want[i % want.size()] : 0.0f, 1e-6f) << i;
    // A loop still holds its voice after three seconds; the long sound has ended by then and given
    // its voice back.
    EXPECT_EQ(sound_voices(r), c.loop ? 1 : 0);
  }
}

// --- Gain layers --------------------------------------------------------------------------

TEST(Brenn95Sound, LinearLevelsBecomeHundredthsOfADecibel) {
  // The levels follow 2000 x log10(linear / 10000), cut toward zero: 3000 gives -1045.8 and so
  // -1045. Zero has no logarithm and maps to the floor of -10000, whereas a negative input gives
  // 0, which is full volume.
  const std::pair<int32_t, int32_t> cases[] = {
      {10000, 0}, {5000, -602}, {3000, -1045}, {1000, -2000}, {0, -10000}, {-5, 0}};
  for (const auto& [linear, level] : cases) EXPECT_EQ(brenn95_gain_level(linear), level) << linear;
  const Brenn95GainLayer base{0, 1, 0, 0, 1, 1};
  const Brenn95GainLayer fade{0, 0, -1045, 1, 0, 1};
  const Brenn95GainLayer gone{0, 0, -10000, 1, 0, 0};
  // The expected number is neither the sum nor the plain mean of the levels. It agrees with a
  // geometric mean of the levels after adding 10000: the square root of 10000 x 8955 is about
  // 9463.1, which is -536.9 after subtracting 10000 and -536 once cut. In the same way -536 and 0
  // give -271.
  EXPECT_EQ(brenn95_gain_combined(std::vector<Brenn95GainLayer>{base, fade}), -536);
  // The third entry would pull the result far down if it counted; being stored in the list is not
  // enough to take part.
  EXPECT_EQ(brenn95_gain_combined(std::vector<Brenn95GainLayer>{base, fade, gone}), -536);
  EXPECT_EQ(brenn95_gain_combined(std::vector<Brenn95GainLayer>{base}), 0);
}

TEST(Brenn95Sound, GainLayersChainAndReachThePlayingVoice) {
  SoundRig s({{"SE.WAV", short_square()}});
  Brenn95Runtime& r = s.rt();
  ASSERT_EQ(brenn95_sound_load(r, request("SE.WAV", 3, 2, 1, 1, 1)), Error::None);
  ASSERT_EQ(brenn95_sound_play(r, 3), Error::None);
  // The reference is taken once and read after each change, which shows that a new level reaches
  // the voice already playing without another play.
  MixerVoice& v = voice(r, s.slot(3)->voice);
  EXPECT_FLOAT_EQ(v.volume, 1.0f);
  Result<uint64_t> one = brenn95_gain_layer_add(r, 3);
  Result<uint64_t> two = brenn95_gain_layer_add(r, 3);
  ASSERT_TRUE(one.ok() && two.ok());
  // A token holds the slot in its upper 32 bits and the layer's position in the chain in the lower
  // ones; position 0 is the base, so the first added layer is 1.
  EXPECT_EQ(one.value, (uint64_t{3} << 32) | 1);
  EXPECT_EQ(two.value, (uint64_t{3} << 32) | 2);
  ASSERT_EQ(brenn95_gain_layer_set(r, 3, one.value, 3000), Error::None);
  // Folded from the last: layer 2 (0) with layer 1 (-1045) gives -536, with
  // the base (0) -271.
  EXPECT_NEAR(v.volume, std::pow(10.0f, -271.0f / 2000.0f), 1e-5f);
  // A plain 0 is accepted as the base of slot 3, although its upper half does not name that slot.
  ASSERT_EQ(brenn95_gain_layer_set(r, 3, 0, 0), Error::None);  // the base: silence
  EXPECT_LT(v.volume, 0.02f);
  ASSERT_EQ(brenn95_gain_layer_set(r, 3, 0, 10000), Error::None);
  // Removing layer 1 links layer 2 to the base: it is the chain's first now.
  ASSERT_EQ(brenn95_gain_layer_remove(r, one.value), Error::None);
  EXPECT_FLOAT_EQ(v.volume, 1.0f);
  // Tokens name a position in the chain and not a fixed entry. With layer 1 gone the chain has one
  // added layer, so position 2 no longer exists, and the token first given for layer 1 now reaches
  // the former layer 2, as the next call shows.
  EXPECT_EQ(brenn95_gain_layer_remove(r, two.value), Error::Brenn95GainLayerOutOfBounds);
  ASSERT_EQ(brenn95_gain_layer_set(r, 3, one.value, 0), Error::None);
  EXPECT_LT(v.volume, 0.02f);
  EXPECT_EQ(brenn95_sound_layers(r, 3).size(), 3u);  // removed entries stay stored

  struct Bad {
    const char* what;
    Error got;
    Error want;
  };
  // The calls run while the table is built, in the order written, and the loop below only compares
  // their answers. The last entry also fixes the order of the checks: token 0 names the base, yet
  // on an empty slot the missing sound is reported first.
  const Bad bad[] = {
      {"remove the base", brenn95_gain_layer_remove(r, uint64_t{3} << 32),
       Error::CannotRemoveBrenn95BaseGain},
      {"token of slot 4", brenn95_gain_layer_set(r, 3, (uint64_t{4} << 32) | 1, 100),
       Error::InvalidBrenn95AudioLayerToken},
      {"token past 48 bits", brenn95_gain_layer_remove(r, uint64_t{1} << 48),
       Error::InvalidBrenn95AudioLayerToken},
      {"slot 16 in a token", brenn95_gain_layer_remove(r, uint64_t{16} << 32),
       Error::Brenn95AudioChannelOutOfBounds},
      {"past the chain", brenn95_gain_layer_set(r, 3, (uint64_t{3} << 32) | 7, 100),
       Error::Brenn95GainLayerOutOfBounds},
      {"empty slot set", brenn95_gain_layer_set(r, 9, 0, 100), Error::MissingBrenn95AudioHandle},
      {"empty slot add", brenn95_gain_layer_add(r, 9).error, Error::MissingBrenn95AudioHandle},
      {"token 0 on an empty slot 0", brenn95_gain_layer_remove(r, 0),
       Error::MissingBrenn95AudioHandle},
  };
  for (const Bad& b : bad) EXPECT_EQ(b.got, b.want) << b.what;
}

// --- The audio commands over recorded operations --------------------------------------------

struct Recorder {
  // One line for each recorded operation, with the fake time at which it happened, so a single
  // comparison covers order, arguments and timing.
  std::vector<std::string> calls;
  uint32_t now = 0;
  // The answer to a query for any slot. Load and release change it, and so does the frame step
  // when the sound ends; play and stop do not.
  Brenn95SlotQuery slot{};
  bool ctrl = false;
  // Zero means that the sound never ends by itself, because the countdown runs only while this is
  // above zero.
  uint32_t steps_until_end = 0;  // kind 4: frame steps before the sound ends
  Error load_answer = Error::None;
};
// The recorded operations are lambdas without captures and find their recorder through this
// pointer. The newest CommandRig owns it, so a test with several rigs must finish with one before
// it builds the next.
Recorder* g_rec = nullptr;

// Writes the operation, two numbers and the time, for example "set 1 3000 @0"; arguments that an
// operation does not have appear as 0.
std::string at(const char* what, uint64_t a = 0, int64_t b = 0) {
  return std::string(what) + " " + std::to_string(a) + " " + std::to_string(b) + " @" +
         std::to_string(g_rec->now);
}

Brenn95AudioOps recording_ops(Brenn95Runtime& r) {
  Brenn95AudioOps o;
  o.runtime = &r;
  o.query = [](Brenn95Runtime&, uint32_t) -> Result<Brenn95SlotQuery> { return g_rec->slot; };
  o.release = [](Brenn95Runtime&, uint32_t s) {
    g_rec->calls.push_back(at("release", s));
    // Clearing the slot makes later queries see an empty channel, as after a real release.
    g_rec->slot = {};
    return Error::None;
  };
  o.load = [](Brenn95Runtime&, const Brenn95LoadRequest& q) {
    // Ring and loop are packed into one number: a two-second ring gives 2000 without a loop and
    // 2001 with one.
    g_rec->calls.push_back(at("load", q.slot, q.ring_seconds * 1000 + q.loop));
    if (g_rec->load_answer == Error::None) {
      // A command that loads and then plays can see from the next query that the sound exists and
      // whether it loops. A failed load leaves the slot as it was.
      g_rec->slot.exists = 1;
      g_rec->slot.looping = q.loop != 0;
    }
    return g_rec->load_answer;
  };
  o.play = [](Brenn95Runtime&, uint32_t s) {
    g_rec->calls.push_back(at("play", s));
    return Error::None;
  };
  o.stop = [](Brenn95Runtime&, uint32_t s) {
    g_rec->calls.push_back(at("stop", s));
    return Error::None;
  };
  o.ctrl_held = [](Brenn95Runtime&) { return g_rec->ctrl; };
  o.frame_step = [](Brenn95Runtime&, uint32_t ms) {
    // Time passes only here and in wait; just this one also counts down to the end of the sound.
    g_rec->now += ms;
    if (g_rec->steps_until_end > 0 && --g_rec->steps_until_end == 0) g_rec->slot.playing = 0;
    return Error::None;
  };
  o.wait = [](Brenn95Runtime&, uint32_t ms) {
    g_rec->now += ms;
    return Error::None;
  };
  o.layer_add = [](Brenn95Runtime&, uint32_t s) -> Result<uint64_t> {
    g_rec->calls.push_back(at("add", s));
    // The added layer is 1 every time, which is why the expected fade calls name layer 1.
    return (uint64_t{s} << 32) | 1;
  };
  o.layer_set = [](Brenn95Runtime&, uint32_t, uint64_t token, int32_t level) {
    // Only the layer's position is recorded; the slot in the upper half of the token is dropped.
    g_rec->calls.push_back(at("set", token & 0xFFFFFFFFu, level));
    return Error::None;
  };
  o.layer_remove = [](Brenn95Runtime&, uint64_t token) {
    g_rec->calls.push_back(at("remove", token & 0xFFFFFFFFu));
    return Error::None;
  };
  o.advance_loop = [](Brenn95Runtime&, uint32_t s, uint32_t bytes) {
    g_rec->calls.push_back(at("advance", s, bytes));
    return Error::None;
  };
  return o;
}

struct CommandRig {
  Brenn95Rig rig;
  Recorder rec;
  // A sound state of its own, apart from the one inside the runtime, so that a test can set
  // switches without touching the runtime's.
  Brenn95SoundState state{};
  CommandRig() {
    EXPECT_EQ(rig.create(), Error::None);
    g_rec = &rec;
    // The state writes into the runtime's guest memory, which lets a test read a command's result
    // word through the rig.
    state.guest = b95_guest_of(rig.rt());
    // The three switches start on, so a test names only the one it turns off.
    state.useplaybgm = state.useplayse = state.useplayvoice = 1;
  }
  ~CommandRig() { g_rec = nullptr; }
  static std::span<uint8_t> b95_guest_of(Brenn95Runtime& r) { return {r.guest, kBrenn95GuestSize}; }
  Error run(Brenn95AudioKind kind, uint16_t channel, bool load_plays = kBrenn95LoadPlays,
            const char* name = "", uint32_t value = 0, std::array<uint16_t, 4> load = {2, 1, 1, 0}) {
    Brenn95AudioCommand c;
    c.kind = kind;
    c.channel = channel;
    c.name = text_bytes(name);
    c.value = value;
    // The first number is the ring's length in seconds and the last the loop flag.
    std::copy(load.begin(), load.end(), c.load);
    return brenn95_audio_command(state, recording_ops(rig.rt()), c, load_plays);
  }
  void loaded(uint8_t playing, uint8_t looping, const char* name = "SE.WAV", uint32_t rate = 22050,
              uint16_t align = 2) {
    // The closing 1 marks the slot as filled; without a call to this the channel is empty.
    rec.slot = Brenn95SlotQuery{text_bytes(name), rate, align, playing, looping, 1};
  }
};

TEST(Brenn95AudioCommand, FadeOutStepsDownStopsAndRemovesItsLayerOver900Ms) {
  CommandRig c;
  c.loaded(1, 0);
  ASSERT_EQ(c.run(Brenn95AudioKind::FadeOut, 2), Error::None);
  // Four levels 100 ms apart bring the stop to 400 ms, and a further 500 ms pass before the layer
  // goes. The layer outlives the stop, so the volume does not jump back up while the sound is
  // still heard.
  const std::vector<std::string> want = {"add 2 0 @0",      "set 1 3000 @0",  "set 1 2000 @100",
                                         "set 1 1000 @200", "set 1 500 @300", "stop 2 0 @400",
                                         "remove 1 0 @900"};
  EXPECT_EQ(c.rec.calls, want);
  // A sound that does not play is left alone.
  CommandRig idle;
  idle.loaded(0, 0);
  ASSERT_EQ(idle.run(Brenn95AudioKind::FadeOut, 2), Error::None);
  EXPECT_TRUE(idle.rec.calls.empty());
}

TEST(Brenn95AudioCommand, LoadReleasesFirstAndHonoursTheChannelSwitches) {
  struct Case {
    const char* what;
    uint16_t channel;
    uint8_t useplayse;
    uint8_t useskipvoice;
    bool ctrl;
    uint16_t loop;
    bool load_plays;
    std::vector<std::string> want;
  };
  // The release comes first in each case, even where nothing is loaded afterwards. Ctrl works at
  // two points: together with useskipvoice it prevents the load, and alone it only prevents the
  // play. A looping sound is exempt from the skipping in the case shown.
  const Case cases[] = {
      {"switch off: release only", 1, 0, 0, false, 0, true, {"release 1 0 @0"}},
      {"switch on, loads then plays", 1, 1, 0, false, 0, true,
       {"release 1 0 @0", "load 1 2000 @0", "play 1 0 @0"}},
      {"load only", 1, 1, 0, false, 0, false, {"release 1 0 @0", "load 1 2000 @0"}},
      {"skipping with Ctrl", 1, 1, 1, true, 0, true, {"release 1 0 @0"}},
      {"skipping with Ctrl, a loop loads and plays", 1, 1, 1, true, 1, true,
       {"release 1 0 @0", "load 1 2001 @0", "play 1 0 @0"}},
      {"Ctrl held: loaded, not played", 1, 1, 0, true, 0, true,
       {"release 1 0 @0", "load 1 2000 @0"}},
      {"channel 3 has no switch", 3, 0, 0, false, 0, true,
       {"release 3 0 @0", "load 3 2000 @0", "play 3 0 @0"}},
  };
  for (const Case& k : cases) {
    CommandRig c;
    // The channel starts out filled and playing, so the release has something to act on.
    c.loaded(1, 0);
    c.state.useplayse = k.useplayse;
    c.state.useskipvoice = k.useskipvoice;
    c.rec.ctrl = k.ctrl;
    ASSERT_EQ(c.run(Brenn95AudioKind::LoadAndPlay, k.channel, k.load_plays, "SE.WAV", 0,
                    {2, 1, 1, k.loop}),
              Error::None)
        << k.what;
    EXPECT_EQ(c.rec.calls, k.want) << k.what;
  }
}

TEST(Brenn95AudioCommand, ChannelsAboveFifteenFailForEveryKind) {
  // Both runs of a kind share a rig. The range check comes before any operation, so the failed run
  // on channel 16 adds nothing to the calls checked at the end; kind 0 is left out of that check
  // because it does release and load on channel 15.
  for (uint8_t kind = 0; kind <= 8; ++kind) {
    CommandRig c;
    EXPECT_EQ(c.run(static_cast<Brenn95AudioKind>(kind), 16), Error::Brenn95AudioChannelOutOfBounds)
        << int{kind};
    // On an empty channel below 16 every kind succeeds and does nothing.
    EXPECT_EQ(c.run(static_cast<Brenn95AudioKind>(kind), 15, true, "X", 1000), Error::None)
        << int{kind};
    if (kind != 0) EXPECT_TRUE(c.rec.calls.empty()) << int{kind};
  }
}

TEST(Brenn95AudioCommand, PlayStopAndVolume) {
  struct Case {
    const char* what;
    Brenn95AudioKind kind;
    uint8_t playing;
    uint8_t looping;
    bool ctrl;
    uint8_t enabled;
    std::vector<std::string> want;
  };
  // Volume is given in hundredths and scaled by 100, so 37 becomes 3700. It goes to the base
  // layer, token 0, and is set even while the sound is stopped.
  const Case cases[] = {
      {"play", Brenn95AudioKind::Play, 0, 0, false, 1, {"play 4 0 @0"}},
      {"play with Ctrl held", Brenn95AudioKind::Play, 0, 0, true, 1, {}},
      {"a loop plays with Ctrl held", Brenn95AudioKind::Play, 0, 1, true, 1, {"play 4 0 @0"}},
      {"sound disabled", Brenn95AudioKind::Play, 0, 0, false, 0, {}},
      {"stop a playing sound", Brenn95AudioKind::Stop, 1, 0, false, 1, {"stop 4 0 @0"}},
      {"stop a stopped sound", Brenn95AudioKind::Stop, 0, 0, false, 1, {}},
      {"volume 37", Brenn95AudioKind::Volume, 0, 0, false, 1, {"set 0 3700 @0"}},
  };
  for (const Case& k : cases) {
    CommandRig c;
    c.loaded(k.playing, k.looping);
    c.rec.ctrl = k.ctrl;
    c.state.enabled = k.enabled;
    ASSERT_EQ(c.run(k.kind, 4, true, "", 37), Error::None) << k.what;
    EXPECT_EQ(c.rec.calls, k.want) << k.what;
  }
}

TEST(Brenn95AudioCommand, WaitRunsFrameStepsUntilTheSoundEnds) {
  CommandRig c;
  c.loaded(1, 0);
  c.rec.steps_until_end = 5;
  ASSERT_EQ(c.run(Brenn95AudioKind::WaitEnd, 1), Error::None);
  EXPECT_EQ(c.rec.now, 150u);  // five steps of 30 ms
  // A loop ends only by Ctrl, and only when the voice is not skipped.
  CommandRig held;
  held.loaded(1, 1);
  // The sound is never made to end here, so Ctrl alone must break the wait, after a single step of
  // 30 ms.
  held.rec.ctrl = true;
  held.state.useskipvoice = 0;
  ASSERT_EQ(held.run(Brenn95AudioKind::WaitEnd, 1), Error::None);
  EXPECT_EQ(held.rec.now, 30u);
  CommandRig skip;
  skip.loaded(1, 1);
  skip.rec.ctrl = true;
  skip.state.useskipvoice = 1;
  // With useskipvoice set, Ctrl does not cut the wait short, so the sound itself has to end: 40
  // steps of 30 ms are 1,200 ms. Without this countdown the wait would not return.
  skip.rec.steps_until_end = 40;
  ASSERT_EQ(skip.run(Brenn95AudioKind::WaitEnd, 1), Error::None);
  EXPECT_EQ(skip.rec.now, 1200u);
}

TEST(Brenn95AudioCommand, AskingByNameWritesTheResultWord) {
  struct Case {
    const char* what;
    Brenn95AudioKind kind;
    uint8_t playing;
    uint8_t looping;
    const char* asked;
    uint16_t want;
  };
  const Case cases[] = {
      {"playing, same name", Brenn95AudioKind::IsPlaying, 1, 0, "SE.WAV", 1},
      {"stopped, same name", Brenn95AudioKind::IsPlaying, 0, 1, "SE.WAV", 0},
      {"playing, other name", Brenn95AudioKind::IsPlaying, 1, 0, "SE.WA", 0},
      {"looping, same name", Brenn95AudioKind::IsLooping, 0, 1, "SE.WAV", 1},
      {"not looping", Brenn95AudioKind::IsLooping, 1, 0, "SE.WAV", 0},
  };
  for (const Case& k : cases) {
    CommandRig c;
    c.loaded(k.playing, k.looping);
    // The word starts as 7, which is neither answer, so an expected 0 proves that the command
    // wrote it.
    store_le16(c.rig.rt().guest + 2118, 7);
    ASSERT_EQ(c.run(k.kind, 0, true, k.asked), Error::None) << k.what;
    EXPECT_EQ(c.rig.word(2118), k.want) << k.what;
  }
  // Names compare up to their first NUL.
  CommandRig c;
  // The stored name is handed over with all 12 bytes of the array, including the first NUL and the
  // text after it, while the asked name has 6 bytes and no NUL.
  const char stored[] = "SE.WAV\0junk";
  c.rec.slot = Brenn95SlotQuery{{reinterpret_cast<const uint8_t*>(stored), sizeof stored}, 22050, 2,
                                1, 0, 1};
  ASSERT_EQ(c.run(Brenn95AudioKind::IsPlaying, 0, true, "SE.WAV"), Error::None);
  EXPECT_EQ(c.rig.word(2118), 1);
}

TEST(Brenn95AudioCommand, MovingTheLoopStartDividesByAlignmentAndRate) {
  struct Case {
    uint32_t rate;
    uint16_t align;
    Error want;
    std::vector<std::string> calls;
  };
  // The byte count is divided by the alignment and then by the whole quotient 44,100 / rate: 1000
  // / 1 / 5 is 200 at 8,000 Hz. The refused formats are those where a divisor would be zero: an
  // alignment of 0, a rate of 0, and 48,000 Hz, whose quotient is 0.
  const Case cases[] = {
      {22050, 2, Error::None, {"advance 5 250 @0"}},  // 1000 / 2 / 2
      {44100, 4, Error::None, {"advance 5 250 @0"}},
      {11025, 1, Error::None, {"advance 5 250 @0"}},
      {8000, 1, Error::None, {"advance 5 200 @0"}},  // 44,100 / 8,000 is 5
      {22050, 0, Error::InvalidBrenn95AudioAdvanceFormat, {}},
      {48000, 2, Error::InvalidBrenn95AudioAdvanceFormat, {}},
      {0, 2, Error::InvalidBrenn95AudioAdvanceFormat, {}},
  };
  for (const Case& k : cases) {
    CommandRig c;
    c.loaded(1, 1, "SE.WAV", k.rate, k.align);
    EXPECT_EQ(c.run(Brenn95AudioKind::AdvanceLoop, 5, true, "", 1000), k.want) << k.rate;
    EXPECT_EQ(c.rec.calls, k.calls) << k.rate;
  }
}

// --- The commands on the runtime ------------------------------------------------------------

TEST(Brenn95AudioCommand, ScriptsLoadPlayAskAndFadeThroughCore25) {
  Brenn95Rig rig;
  rig.game_file("CG/SE.WAV", short_square());
  ASSERT_EQ(rig.create(), Error::None);
  Brenn95Runtime& r = rig.rt();
  Brenn95Mes m;
  // The second number is the kind and the third the channel. A load adds the file name and the
  // four load numbers, so this asks for a looping sound in a two-second ring on channel 3.
  m.core(25, {b95_num(128), b95_num(0), b95_num(3), b95_str("SE.WAV"), b95_num(2), b95_num(1),
              b95_num(1), b95_num(1)});
  m.core(25, {b95_num(128), b95_num(1), b95_num(3)});
  m.core(25, {b95_num(128), b95_num(5), b95_num(3), b95_str("SE.WAV")});
  m.core(25, {b95_num(128), b95_num(9), b95_num(3)});  // past kind 8: nothing
  m.end();
  ASSERT_EQ(rig.run_script(m.finish()), Error::None);
  EXPECT_EQ(rig.word(2118), 1);
  ASSERT_NE(r.sound_state.slots[3], nullptr);
  EXPECT_EQ(sound_voices(r), 1);
  EXPECT_TRUE(audible(pump(r, 4096)));

  // The fade: about 900 ms of frame steps, the sound stopped, its layer gone.
  const uint32_t start = fake().now;
  Brenn95Mes fade;
  fade.core(25, {b95_num(128), b95_num(3), b95_num(3)});
  fade.end();
  ASSERT_EQ(rig.run_script(fade.finish()), Error::None);
  EXPECT_GE(fake().now - start, 900u);
  EXPECT_LT(fake().now - start, 1000u);
  EXPECT_EQ(sound_voices(r), 0);
  const auto layers = brenn95_sound_layers(r, 3);
  // The removed fade layer keeps its entry, marked as not in use, and the base no longer links to
  // it.
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[1].in_use, 0);
  EXPECT_EQ(layers[0].has_next, 0);
  Result<Brenn95SlotState> st = brenn95_sound_slot_state(r, 3);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st.value.playing, 0);

  // Kind 0 on channel 1 with the effects switched off releases and loads nothing.
  ASSERT_EQ(brenn95_sound_load(r, request("SE.WAV", 1)), Error::None);
  r.sound_state.useplayse = 0;
  Brenn95Mes off;
  off.core(25, {b95_num(128), b95_num(0), b95_num(1), b95_str("SE.WAV"), b95_num(2), b95_num(1),
                b95_num(1), b95_num(0)});
  off.end();
  ASSERT_EQ(rig.run_script(off.finish()), Error::None);
  EXPECT_EQ(r.sound_state.slots[1], nullptr);
  // Kind 2 on channel 16.
  Brenn95Mes bad;
  bad.core(25, {b95_num(128), b95_num(2), b95_num(16)});
  bad.end();
  EXPECT_EQ(rig.run_script(bad.finish()), Error::Brenn95AudioChannelOutOfBounds);
}

TEST(Brenn95AudioCommand, PageWaitsSettleTheEffectAndVoiceChannels) {
  // Core 22's settling fades out a playing effect that does not loop.
  Brenn95Rig rig;
  rig.game_file("CG/SE.WAV", short_square());
  ASSERT_EQ(rig.create(), Error::None);
  Brenn95Runtime& r = rig.rt();
  ASSERT_EQ(brenn95_sound_load(r, request("SE.WAV", 1)), Error::None);
  ASSERT_EQ(brenn95_sound_play(r, 1), Error::None);
  const uint32_t start = fake().now;
  // The hook returns only when the fade is over, so the time passed and the freed voice can be
  // checked straight after it.
  ASSERT_EQ(r.sound_hooks.sound_command_3(r, 1), Error::None);
  EXPECT_GE(fake().now - start, 900u);
  EXPECT_EQ(sound_voices(r), 0);
  // The wait returns at once for a stopped sound.
  const uint32_t later = fake().now;
  ASSERT_EQ(r.sound_hooks.sound_command_4(r, 1), Error::None);
  EXPECT_EQ(fake().now, later);
  // Of the 16 slots, 15 is the last; the hook has to report 16 as an error and not look it up.
  Result<Brenn95SlotState> st = r.sound_hooks.sound_slot_op(r, 16);
  EXPECT_EQ(st.error, Error::Brenn95AudioChannelOutOfBounds);
}

}  // namespace
}  // namespace kz3::b95test
