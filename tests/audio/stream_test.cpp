// Streams, channels and the loader: sound files written in the test (WAVE by
// hand, OGG and MP3 by libsndfile, bare MPEG frames), played from an ARC
// archive and from loose files through the six channels.
#include <sndfile.h>

#include <cmath>
#include <fstream>

#include "assets/archive_support.h"
#include "audio_support.h"
#include "core/byte_order.h"
#include "rows/game_id.h"
#include "support/file_tree.h"

namespace kz3::test {
namespace {

// Stereo 16-bit ramp: left = i, right = -i.
Bytes ramp(uint32_t frames, int16_t step = 1) {
  // Samples are interleaved, so frame 3 with step 1 adds 3 and then -3. The lengths and steps used
  // here keep each value inside 16 bits.
  std::vector<int16_t> v;
  for (uint32_t i = 0; i < frames; ++i) {
    v.push_back(static_cast<int16_t>(i * step));
    v.push_back(static_cast<int16_t>(-static_cast<int32_t>(i * step)));
  }
  return s16(v);
}

// A file written by libsndfile in the given format, read back as bytes.
Bytes sndfile_bytes(int format, int channels, int rate, uint32_t frames) {
  // libsndfile gets a real path to write to, so each call makes a folder of its own and removes it
  // once the bytes are read back.
  const std::string dir = testing::make_temp_folder("kz3_snd_");
  const std::string path = dir + "/f";
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
  // An empty result stands for failure, so a caller has to check for it before using the bytes.
  if (!f) return {};
  std::vector<float> buf(static_cast<size_t>(frames) * channels);
  // Both channels carry the same sine at half scale. At 0.05 radians a frame one period is about
  // 126 frames, so any 1,024 frames hold some eight full swings.
  for (uint32_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) buf[i * channels + c] = 0.5f * std::sin(0.05f * static_cast<float>(i));
  sf_writef_float(f, buf.data(), frames);
  // Closing completes the header and flushes the data, so it has to come before the file is read
  // back.
  sf_close(f);
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  testing::remove_tree(dir);
  return out;
}

// Ten MPEG-1 layer III frames of silence (128 kbit/s, 44.1 kHz).
Bytes mpeg_frames(size_t count = 10) {
  Bytes out;
  for (size_t i = 0; i < count; ++i) {
    const Bytes frame = {0xFF, 0xFB, 0x90, 0x64};
    append(out, frame);
    // A frame at this rate is 144 * 128000 / 44100 = 417 bytes, rounded down: 4 of header and 413
    // of zeros. A different filler length would put the next header where a decoder doesn't look
    // for it.
    out.resize(out.size() + 413, 0);
  }
  return out;
}

// Builds a minimal stereo RIFF file with a chosen format tag. A null data pointer leaves the data
// chunk out, while an empty vector writes one of size 0; the Ivra test depends on that difference.
Bytes wave_tag(uint16_t tag, const Bytes* data) {
  Bytes out;
  append(out, "RIFF");
  // Leaves four bytes for the RIFF size, which is known only at the end and patched in there.
  out.resize(8);
  append(out, "WAVEfmt ");
  // Four bytes of chunk size and the 16-byte body it announces. The tag therefore lands at file
  // offset 20; byte rate, block align and bit depth stay zero.
  Bytes fmt(20, 0);
  put32(fmt, 0, 16);
  put16(fmt, 4, tag);
  put16(fmt, 6, 2);
  put32(fmt, 8, 44100);
  append(out, fmt);
  if (data) {
    append(out, "data");
    Bytes n(4);
    put32(n, 0, static_cast<uint32_t>(data->size()));
    append(out, n);
    append(out, *data);
    // RIFF chunks start on even offsets. The padding byte isn't counted in the chunk's own size
    // but is counted in the RIFF size below.
    if (data->size() & 1) out.push_back(0);
  }
  put32(out, 4, static_cast<uint32_t>(out.size() - 8));
  return out;
}

// A mixer, an asset store over a temporary game folder, and the channels.
class Channels : public ::testing::Test {
 protected:
  void SetUp() override {
    fac_.confined = 1;
    fac_.root_dir = tree_.save_fd;
    fac_.allocator = env_.heap.allocator();
    store_.allocator = env_.heap.allocator();
    store_.io.fac = &fac_;
    // Archive files come from the in-memory map by default; a test that wants an archive from disk
    // swaps these hooks.
    store_.io.hooks = &files_.hooks;
    audio_.allocator = env_.heap.allocator();
    audio_.mixer = &env_.mixer;
    audio_interface_set_buses(audio_, 1);
    audio_.loader = {&store_, audio_load_source_hook};
    audio_.diag_ctx = &env_.sink;
    audio_.diag = audio_diag_report;
  }
  void TearDown() override {
    // The channels are released before the store their loader points to. Both steps run before the
    // fixture's members, the heap among them, are destroyed.
    EXPECT_EQ(audio_interface_release(audio_), Error::None);
    asset_store_teardown(store_);
  }
  // An ARC of stored entries as the BGM archive.
  void bgm_archive(const std::vector<Item>& items) {
    // The bytes must be in the map before the open, which looks the name up through the hooks.
    files_.files["BGM.ARC"] = build_arc(16, true, 0, 0, 0, items);
    Result<ArchiveHandle*> a = archive_open(store_.io, "BGM.ARC", GameId::Tavernoki, kArchiveStoredRaw);
    // A fatal assertion here leaves only this helper; the calling test carries on and fails at its
    // first play.
    ASSERT_TRUE(a.ok() && a.value) << error_name(a.error);
    ASSERT_EQ(asset_set_archive(store_, AssetType::Bgm, a.value), Error::None);
  }
  void write(const std::string& path, const Bytes& b) {
    // An ofstream creates no folders, so the caller must make any subfolder first.
    std::ofstream f(tree_.game + "/" + path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  // The caller owns the returned reference and must release it.
  ArchiveData* standalone(const std::string& name, const Bytes& b) {
    Result<ArchiveData*> d = archive_data_from_memory_named(env_.heap.allocator(), b, name, {});
    EXPECT_TRUE(d.ok());
    return d.value;
  }
  // Plays standalone bytes on a channel; the channel keeps its own reference.
  Error play(uint32_t channel, const std::string& name, const Bytes& b, uint8_t flags = 0) {
    ArchiveData* d = standalone(name, b);
    const Error e = audio_channel_play_file(audio_, channel, d, flags);
    // Drops the reference made above whether or not the play succeeded, so a played channel lives
    // on its own reference alone.
    EXPECT_EQ(archive_data_release(d), Error::None);
    return e;
  }
  // Null when nothing is open on the channel. Fetch it again after each play or stop, since either
  // can replace or close the stream.
  AudioStream* stream(uint32_t c) { return audio_.channels[c].stream; }
  // The bus's next 1,024 frames (its mix buffer after one fill).
  std::vector<float> bus_fill(MixerBusId b) {
    AudioBus& bus = env_.bus(b);
    SampleBuffer unused;
    EXPECT_EQ(audio_bus_fill(&bus, unused).error, Error::None);
    // Returns a copy of 1,024 stereo frames, 2,048 floats, because the next fill reuses the same
    // buffer.
    return std::vector<float>(bus.mix_buffer, bus.mix_buffer + 2048);
  }

  // Members are destroyed in reverse order, so the interface and store go before the file context,
  // hooks and heap they point to. Keep this order when adding members.
  testing::TempTree tree_{"kz3_audio_"};
  MixerEnv env_;
  MemFiles files_;
  FileAccessContext fac_;
  AssetStore store_;
  AudioInterface audio_;
};

TEST_F(Channels, WaveRampIsExactAfterTheZeroedBuffer) {
  ASSERT_EQ(play(0, "RAMP.WAV", wav_file(2, 44100, 16, ramp(4000))), Error::None);
  ASSERT_NE(stream(0), nullptr);
  EXPECT_TRUE(audio_channel_playing(audio_, 0).value);
  // The first fill mixes the stream's buffer as it stands, still zeroed, before anything has been
  // decoded.
  const std::vector<float> first = bus_fill(MixerBusId::Music);
  EXPECT_EQ(first, std::vector<float>(2048, 0.0f));
  const std::vector<float> second = bus_fill(MixerBusId::Music);
  for (uint32_t i = 0; i < 1024; ++i) {
    // Exact equality is sound here: dividing a 16-bit value by 32,768 loses nothing in a float.
    // Frame 512, for instance, is 0.015625.
    ASSERT_EQ(second[2 * i], static_cast<float>(i) / 32768.0f) << i;
    ASSERT_EQ(second[2 * i + 1], -static_cast<float>(i) / 32768.0f) << i;
  }
  // Two bus fills but only one decoded buffer, hence 1,024 and not 2,048.
  EXPECT_EQ(stream(0)->position.load(), 1024u);
}

TEST_F(Channels, FormatsFromAnArchiveThroughChannelPlay) {
  struct Case {
    const char* name;
    Bytes bytes;
    // Whether the stream is expected to hold a converted copy of the file, as MP3 input does,
    // instead of decoding the original bytes.
    bool converted;
  };
  const Case cases[] = {
      {"TONE.WAV", sndfile_bytes(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 8000), false},
      {"TONE.OGG", sndfile_bytes(SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100, 8000), false},
      {"TONE.MP3", sndfile_bytes(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 44100, 8000), true},
      {"BARE.MP3", mpeg_frames(), true},
  };
  std::vector<Item> items;
  for (const Case& c : cases) items.push_back({c.name, c.bytes});
  bgm_archive(items);
  for (const Case& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.name;
    ASSERT_EQ(audio_channel_play(audio_, 0, 0, c.name, 0), Error::None) << c.name;
    ASSERT_NE(stream(0), nullptr) << c.name << env_.log.err();
    EXPECT_EQ(!stream(0)->converted.empty(), c.converted) << c.name;
    EXPECT_EQ(stream(0)->info.samplerate, 44100) << c.name;
    EXPECT_EQ(audio_.channels[0].name.text(), c.name);
    EXPECT_EQ(store_.bgm_name.name.text(), c.name);
    // Discards the silent first buffer, so that the next fill holds decoded sound.
    bus_fill(MixerBusId::Music);
    const std::vector<float> out = bus_fill(MixerBusId::Music);
    // The bare frames decode to silence and have no peak to find. The sines reach about 0.5, so
    // 0.1 leaves ample room for lossy coding.
    if (std::string(c.name) != "BARE.MP3") {
      float peak = 0;
      for (float f : out) peak = std::max(peak, std::fabs(f));
      EXPECT_GT(peak, 0.1f) << c.name;
    }
  }
  EXPECT_EQ(env_.log.err(), "");
}

TEST_F(Channels, Mp3IsFoundAfterAnId3TagAndInsideWaveTag55) {
  // A ten-byte tag header whose size field is zero, so the MPEG frames follow it directly.
  Bytes id3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
  append(id3, mpeg_frames());
  const Bytes frames = mpeg_frames();
  const Bytes wave = wave_tag(0x55, &frames);
  // The cast gives both list elements one type; id3 is not const and wave is, and the list could
  // not be deduced otherwise.
  for (const Bytes* b : {static_cast<const Bytes*>(&id3), &wave}) {
    ASSERT_EQ(play(0, "m", *b), Error::None);
    ASSERT_NE(stream(0), nullptr) << env_.log.err();
    EXPECT_FALSE(stream(0)->converted.empty());
    EXPECT_EQ(stream(0)->info.channels, 2);
  }
}

TEST_F(Channels, Mp3ConversionLimits) {
  EXPECT_EQ(mp3_to_wav_memory(env_.heap.allocator(), {}).error, Error::EmptyIvraMpeg);
  // 4,608 bytes of samples per frame: 14,600 frames pass 64 MiB.
  const Bytes big = mpeg_frames(14600);
  // 14,600 * 4,608 is 67,276,800 bytes against a limit of 67,108,864, so the input passes it by
  // fewer than 40 frames.
  EXPECT_EQ(mp3_to_wav_memory(env_.heap.allocator(), big).error, Error::IvraMpegTooLarge);
  Result<OwnedBytes> ok = mp3_to_wav_memory(env_.heap.allocator(), mpeg_frames());
  ASSERT_TRUE(ok.ok()) << error_name(ok.error);
  const uint8_t* p = ok.value.data();
  EXPECT_EQ(std::memcmp(p, "RIFF", 4), 0);
  // The sizes fit a 44-byte header: the RIFF size leaves out the first 8 bytes, the data size all
  // 44.
  EXPECT_EQ(load_le32(p + 4), ok.value.size() - 8);
  EXPECT_EQ(load_le16(p + 22), 2);
  EXPECT_EQ(load_le32(p + 24), 44100u);
  EXPECT_EQ(load_le32(p + 40), ok.value.size() - 44);
  // Reads one byte past the reported size: the conversion must allocate that byte too and set it
  // to zero.
  EXPECT_EQ(p[ok.value.size()], 0);
}

TEST_F(Channels, LoopCountsWrapAsTheSmplChunkSays) {
  struct Case {
    uint32_t count;
    int wraps;
    bool ends;
  };
  // The count is the number of passes: 1 plays straight through, 3 jumps back twice, and 0 never
  // ends. Twenty fills are 20,480 frames; with a 2,001-frame loop that gives nine wraps, so the
  // floor of 6 is a loose one.
  for (const Case c : {Case{0, 6, false}, Case{1, 0, true}, Case{3, 2, true}}) {
    const Loop loop{1000, 3000, c.count};
    ASSERT_EQ(play(0, "L", wav_file(2, 44100, 16, ramp(5000), &loop)), Error::None);
    AudioStream* s = stream(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->loop_start, 1000u);
    int wraps = 0;
    bool ended = false;
    // Negative means no sample seen yet, so the first frame isn't taken for a wrap.
    int32_t last = -1;
    // The cap is what stops the endless case.
    for (int fill = 0; fill < 20 && !ended; ++fill) {
      // Filling the stream directly skips the mixer, so the first buffer already holds decoded
      // frames.
      const FillResult r = audio_stream_fill(s, s->source.buffer);
      ASSERT_EQ(r.error, Error::None);
      // Zero marks the end of the stream, and the buffer of that fill is not compared.
      if (r.frames == 0) {
        ended = true;
        break;
      }
      for (uint32_t i = 0; i < 1024; ++i) {
        // The left side of the ramp, scaled back, is the frame's own index, so any step other than
        // +1 shows a jump.
        const auto v = static_cast<int32_t>(std::lround(s->buffer[2 * i] * 32768.0f));
        if (last >= 0 && v != last + 1) {
          // Across the loop: the tail ends at the loop end, the next frame is
          // the loop start, with nothing between.
          EXPECT_EQ(last, static_cast<int32_t>(s->loop_end) - 1);
          EXPECT_EQ(v, 1000);
          ++wraps;
        }
        last = v;
      }
    }
    EXPECT_EQ(ended, c.ends) << c.count;
    if (c.ends) EXPECT_EQ(wraps, c.wraps) << c.count;
    else EXPECT_GE(wraps, c.wraps) << c.count;
    // libsndfile reports the smpl chunk's inclusive end as exclusive.
    EXPECT_EQ(s->loop_end, 3001u);
  }
}

TEST_F(Channels, MonoFillsBothSidesAndThreeChannelsWarn) {
  std::vector<int16_t> mono;
  for (int i = 0; i < 3000; ++i) mono.push_back(static_cast<int16_t>(i * 3));
  ASSERT_EQ(play(1, "M", wav_file(1, 22050, 16, s16(mono))), Error::None);
  AudioStream* s = stream(1);
  ASSERT_NE(s, nullptr);
  // The result is 1 for a delivered buffer, not a count of sample frames; the 1,024 frames are in
  // the stream's buffer.
  ASSERT_EQ(audio_stream_fill(s, s->source.buffer).frames, 1u);
  for (uint32_t i = 0; i < 1024; ++i) {
    EXPECT_EQ(s->buffer[2 * i], static_cast<float>(i * 3) / 32768.0f);
    EXPECT_EQ(s->buffer[2 * i + 1], s->buffer[2 * i]);
  }
  std::vector<int16_t> three(300, 5);
  // A file that can't be opened as a stream doesn't fail the play call. It shows only as a null
  // stream and a warning.
  ASSERT_EQ(play(1, "T", wav_file(3, 22050, 16, s16(three))), Error::None);
  EXPECT_EQ(stream(1), nullptr);
  EXPECT_EQ(env_.log.err(),
            "*WARNING*(kz3/audio_mixer:mixer_stream_open:515): Audio file has more than 2 channels\n");
}

TEST_F(Channels, UndecodableDataWarnsAndLeavesTheChannelEmpty) {
  ASSERT_EQ(play(2, "junk", Bytes(100, 0x42)), Error::None);
  // The search is pinned to position 0, which makes it a prefix test; libsndfile's own wording
  // follows and isn't compared.
  EXPECT_EQ(stream(2), nullptr);
  EXPECT_EQ(env_.log.err().rfind("*WARNING*(kz3/audio_mixer:mixer_stream_open:511): sf_open_virtual failed: ", 0),
            0u)
      << env_.log.err();
}

TEST_F(Channels, KeepFlagFadesAndThePlayingQuery) {
  const Bytes w = wav_file(2, 22050, 16, ramp(30000));
  ASSERT_EQ(play(4, "V1", w), Error::None);
  AudioStream* first = stream(4);
  // Moves the position off zero, so that a kept stream can be told from a reopened one.
  ASSERT_EQ(audio_stream_fill(first, first->source.buffer).frames, 1u);
  // With flag 1 and the same name the running stream stays and keeps its place; with flag 0 it
  // starts again from frame 0.
  ASSERT_EQ(play(4, "V1", w, 1), Error::None);
  EXPECT_EQ(stream(4), first);
  EXPECT_EQ(first->position.load(), 1024u);
  ASSERT_EQ(play(4, "V1", w, 0), Error::None);
  EXPECT_EQ(stream(4)->position.load(), 0u);

  // The replay replaced the stream, so the earlier pointer must not be used from here on.
  AudioStream* s = stream(4);
  EXPECT_EQ(audio_channel_volume_fade(audio_, 4, 0, 1000, 1, 0), Error::None);  // already 100
  EXPECT_EQ(s->fading.load(), 0);
  EXPECT_TRUE(audio_stream_playing(*s));
  // Level 0 is full volume (100 percent) and -5000 is silence. The length is in milliseconds:
  // 1,000 at 22,050 Hz gives 22,050 frames.
  ASSERT_EQ(audio_channel_volume_fade(audio_, 4, -5000, 1000, 0, 0), Error::None);
  EXPECT_EQ(s->fade_length, 22050u);
  uint32_t frames = 0;
  while (s->fading.load()) {
    ASSERT_EQ(audio_stream_fill(s, s->source.buffer).error, Error::None);
    frames += 1024;
    // Ends the loop if the fade never finishes, so the test fails instead of hanging.
    if (frames > 30000) break;
  }
  // 21 fills reach only 21,504 frames, so it takes the 22nd.
  EXPECT_EQ(frames, 22528u);  // the fill that passes 22,050 frames ends it
  EXPECT_EQ(s->volume_percent.load(), 0u);

  // A negative length sets the new level at once, with no fade running.
  ASSERT_EQ(audio_channel_volume_fade(audio_, 4, 0, -1000, 0, 1), Error::None);
  EXPECT_EQ(s->fading.load(), 0);
  EXPECT_EQ(s->volume_percent.load(), 100u);

  // Played to its end, the stream gives up its voice.
  ASSERT_EQ(play(5, "short", wav_file(2, 44100, 16, ramp(1500))), Error::None);
  EXPECT_TRUE(audio_channel_playing(audio_, 5).value);
  // Channel 5 feeds the voice bus. The zeroed buffer, 1,024 frames and then the remaining 476 make
  // three fills at most.
  for (int i = 0; i < 3 && audio_channel_playing(audio_, 5).value; ++i) bus_fill(MixerBusId::Voice);
  EXPECT_FALSE(audio_channel_playing(audio_, 5).value);
  EXPECT_EQ(audio_channel_playing(audio_, 6).error, Error::InvalidAudioChannel);
  EXPECT_EQ(audio_channel_play_file(audio_, 6, nullptr, 0), Error::InvalidAudioChannel);
}

TEST_F(Channels, SoundEffectAndVoiceStops) {
  const Bytes w = wav_file(2, 44100, 16, ramp(3000));
  ASSERT_EQ(play(5, "v", w), Error::None);
  ASSERT_EQ(play(3, "s", w), Error::None);
  // SE and voice numbers are not channel numbers: SE 2 is channel 3 and voice 1 is channel 5. A
  // bad SE number only warns and still returns None.
  EXPECT_EQ(audio_se_stop(audio_, 3), Error::None);
  EXPECT_NE(stream(3), nullptr);
  EXPECT_EQ(env_.log.err(), "*WARNING*(kz3/audio_interface:audio_se_stop:158): Invalid SE channel: 3\n");
  EXPECT_EQ(audio_voice_stop(audio_, 1), Error::None);
  EXPECT_EQ(stream(5), nullptr);
  EXPECT_TRUE(audio_.channels[5].name.empty());
  EXPECT_EQ(audio_se_stop(audio_, 2), Error::None);
  EXPECT_EQ(stream(3), nullptr);
}

TEST_F(Channels, ChannelStopClosesTheStreamAndFreesTheName) {
  const Bytes w = wav_file(2, 44100, 16, ramp(3000));
  ASSERT_EQ(play(0, "m", w), Error::None);
  ASSERT_NE(stream(0), nullptr);
  EXPECT_EQ(audio_channel_stop(audio_, 0), Error::None);
  EXPECT_EQ(stream(0), nullptr);
  EXPECT_TRUE(audio_.channels[0].name.empty());
  // An empty channel stops without a word; channel 6 does not exist.
  EXPECT_EQ(audio_channel_stop(audio_, 0), Error::None);
  EXPECT_EQ(audio_channel_stop(audio_, 6), Error::InvalidAudioChannel);
  // The play request's invalid number only warns, under audio_se_play.
  audio_se_play_warn(audio_, 3);
  EXPECT_EQ(env_.log.err(), "*WARNING*(kz3/audio_interface:audio_se_play:93): Invalid SE channel: 3\n");
}

TEST(AudioVoiceStopForward, ClearsTheRecordOfVoicesBelowThirtyTwo) {
  struct Seen {
    std::vector<std::vector<uint64_t>> stops;
    std::vector<uint64_t> updates;
  } seen;
  MixerInterface m;
  m.ctx = &seen;
  m.stop = [](void* c, uint64_t v, uint64_t b, uint64_t x, uint64_t d, uint64_t e) {
    static_cast<Seen*>(c)->stops.push_back({v, b, x, d, e});
  };
  m.update = [](void* c, uint64_t v) { static_cast<Seen*>(c)->updates.push_back(v); };
  // Nonzero values in every field, so that a cleared record can be told from an untouched one.
  for (MixerVoiceRecord& r : m.voices) r = {{0.5f, 0.25f}, {-1.0f, 1.0f}, 7.0f};
  EXPECT_EQ(audio_stop_voice_forward(m, 31, 1, 2, 3, 4), Error::None);
  EXPECT_EQ(m.voices[31].gain[0], 0.0f);
  EXPECT_EQ(m.voices[31].pan[1], 0.0f);
  EXPECT_EQ(m.voices[31].position, 0.0f);
  EXPECT_EQ(m.voices[30].position, 7.0f);
  // 32 and beyond: the stop is forwarded, no record changes.
  EXPECT_EQ(audio_stop_voice_forward(m, 32, 0, 0, 0, 0), Error::None);
  for (uint32_t i = 0; i < 31; ++i) EXPECT_EQ(m.voices[i].gain[0], 0.5f) << i;
  EXPECT_EQ(seen.stops, (std::vector<std::vector<uint64_t>>{{31, 1, 2, 3, 4}, {32, 0, 0, 0, 0}}));
  // The update follows for voice 32 too, although it has no record.
  EXPECT_EQ(seen.updates, (std::vector<uint64_t>{31, 32}));
  m.stop = nullptr;
  EXPECT_EQ(audio_stop_voice_forward(m, 0, 0, 0, 0, 0), Error::UnboundOperation);
  // The missing operation is reported before the record is touched.
  EXPECT_EQ(m.voices[0].gain[0], 0.5f);
}

TEST_F(Channels, VirtualIoClampsSeeksAndRefusesWrites) {
  ASSERT_EQ(play(0, "w", wav_file(2, 44100, 16, ramp(100))), Error::None);
  AudioStream& s = *stream(0);
  const int64_t len = stream_vio_get_filelen(&s);
  EXPECT_EQ(stream_vio_seek(len + 10, SEEK_SET, &s), len);
  EXPECT_EQ(stream_vio_seek(-5, SEEK_SET, &s), 0);
  // A target that overflows is an error and is not clamped like the two seeks above.
  EXPECT_EQ(stream_vio_seek(INT64_MAX, SEEK_END, &s), -1);
  EXPECT_EQ(s.last_io_error, Error::InvalidSeek);
  char b[4];
  EXPECT_EQ(stream_vio_read(b, -1, &s), -1);
  EXPECT_EQ(s.last_io_error, Error::InvalidRead);
  EXPECT_EQ(stream_vio_write(b, 4, &s), -1);
  EXPECT_EQ(s.last_io_error, Error::UnsupportedWrite);
  // A refused callback also leaves a code in the mixer and the diagnostic sink, beyond the
  // stream's own last error.
  EXPECT_EQ(env_.mixer.sticky_error.load(), static_cast<uint16_t>(Error::FatalCallbackReturned));
  EXPECT_EQ(audio_diag_sticky(env_.sink), Error::FatalCallbackReturned);
  // Every later libsndfile step of a stream ends with the stored code.
  EXPECT_EQ(audio_stream_read_float(s, 0, 10).error, Error::FatalCallbackReturned);
  // Cleared so the code doesn't carry over into TearDown, which expects the release to return
  // None.
  env_.mixer.sticky_error.store(0);
}

TEST_F(Channels, CddaTracksByNumber) {
  ASSERT_EQ(mkdir((tree_.game + "/cdda").c_str(), 0755), 0);
  write("cdda/track07.wav", wav_file(2, 44100, 16, ramp(2000)));
  write("cdda/TRACK09.OGG", sndfile_bytes(SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100, 4000));
  // The number alone selects the track: letter case, a leading zero and the extension make no
  // difference, and the data bears the upper-case, two-digit name.
  for (const char* name : {"track07", "TRACK7.mp3", "7"}) {
    Result<ArchiveData*> d = audio_load_source(store_, 5, name);
    ASSERT_TRUE(d.ok() && d.value) << name << error_name(d.error);
    EXPECT_EQ(archive_data_name(*d.value), "CDDA/TRACK07.WAV");
    EXPECT_EQ(archive_data_release(d.value), Error::None);
  }
  Result<ArchiveData*> ogg = audio_load_source(store_, 5, "9");
  ASSERT_TRUE(ogg.ok() && ogg.value);
  EXPECT_EQ(archive_data_name(*ogg.value), "CDDA/TRACK09.OGG");
  EXPECT_EQ(archive_data_release(ogg.value), Error::None);
  // Names without a usable number give null without an error and aren't recorded as missing; 0 and
  // 100 are both out of range.
  for (const char* name : {"track100", "track0", "tracks", ""}) {
    Result<ArchiveData*> d = audio_load_source(store_, 5, name);
    EXPECT_TRUE(d.ok() && !d.value) << name;
  }
  EXPECT_EQ(store_.missing_count, 0u);
  // A valid number with no file behind it is recorded, once, under its OGG name.
  EXPECT_TRUE(audio_load_source(store_, 5, "12").value == nullptr);
  ASSERT_EQ(store_.missing_count, 1u);
  EXPECT_EQ(std::string(store_.missing[0].text, store_.missing[0].len), "bgm:CDDA/TRACK12.OGG");
  ASSERT_EQ(audio_channel_play(audio_, 5, 0, "track12", 0), Error::None);
  EXPECT_EQ(env_.log.err(),
            "*WARNING*(src/host/audio_interface:cddaPlay:180): Failed to load CDDA file: track12\n");
}

TEST_F(Channels, IvraUnwrapsMp3InWave) {
  // The unwrapping depends on the store's game, so this must be set before the loads.
  store_.game = kz3::GameId::Ivra;
  const Bytes frames = mpeg_frames();
  const Bytes empty;
  struct Case {
    const char* name;
    Bytes bytes;
    Error want;
    bool changed;
  };
  const Case cases[] = {
      {"A.WAV", wave_tag(0x55, &frames), Error::None, true},
      {"B.WAV", wave_tag(0x55, &empty), Error::EmptyIvraWaveData, false},
      {"C.WAV", wave_tag(0x55, nullptr), Error::MissingIvraWaveData, false},
      {"D.WAV", wav_file(2, 44100, 16, ramp(10)), Error::None, false},
  };
  std::vector<Item> items;
  for (const Case& c : cases) items.push_back({c.name, c.bytes});
  bgm_archive(items);
  for (const Case& c : cases) {
    Result<ArchiveData*> d = audio_load_source(store_, 0, c.name);
    EXPECT_EQ(d.error, c.want) << c.name;
    if (!d.ok()) continue;
    ASSERT_NE(d.value, nullptr);
    EXPECT_EQ(archive_data_name(*d.value), c.name);
    const auto b = archive_data_bytes(*d.value);
    // A size change serves as the sign of conversion; the PCM file must come back at its original
    // length.
    EXPECT_EQ(b.size() != c.bytes.size(), c.changed) << c.name;
    if (c.changed) {
      // Offset 20 holds the format tag, and 1 is plain PCM.
      EXPECT_EQ(load_le16(b.data() + 20), 1);
    }
    EXPECT_EQ(archive_data_release(d.value), Error::None);
  }
}

TEST_F(Channels, VoiceArchiveReselectedInOtherCaseIsNotReopened) {
  write("VOICE1.AWD", build_awd(false, {{"a", 1, ramp(4)}}));
  // The archive was written to disk, so the in-memory hooks would not find it.
  store_.io.hooks = &kFileHooks;
  Result<bool> r = audio_voice_archive_select(store_, "voice1.awd", 4);
  ASSERT_TRUE(r.ok() && r.value) << error_name(r.error);
  ArchiveHandle* first = store_.archives[static_cast<size_t>(AssetType::Voice2)];
  ASSERT_NE(first, nullptr);
  r = audio_voice_archive_select(store_, "VOICE1.AWD", 4);
  EXPECT_TRUE(r.ok() && r.value);
  EXPECT_EQ(store_.archives[static_cast<size_t>(AssetType::Voice2)], first);
  r = audio_voice_archive_select(store_, "none.awd", 4);
  // A missing archive is a false result, not an error, and the one already selected stays open.
  EXPECT_TRUE(r.ok() && !r.value);
  EXPECT_EQ(store_.archives[static_cast<size_t>(AssetType::Voice2)], first);
  EXPECT_EQ(audio_voice_archive_select(store_, "x", 7).error, Error::InvalidIndex);
}

}  // namespace
}  // namespace kz3::test
