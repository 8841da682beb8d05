// The audio catalogue's lines, the mixer's buses, voices, fades and device
// callback, the levels and the two-slot fade-out, and the device close.
#include <algorithm>
#include <cmath>
#include <random>

#include "audio_support.h"
#include "session/session.h"

namespace kz3::test {
namespace {

// A source whose every fill produces `frames` frames from a seeded
// generator, in one of the four formats; it ends after `end_after` fills.
struct TestSource {
  StreamSource src{};
  // Backing store of src.buffer. Its address can change when it is assigned, so regenerate() sets
  // the buffer's pointer again.
  std::vector<uint8_t> data;
  // Seeds the generator: two sources with the same id, format and frame count give the same
  // samples at the same fill number.
  uint32_t id = 0;
  uint32_t frames = 0;
  // Counts every call of fill, also those that fail or end, and takes part in the seed so that
  // each refill differs.
  uint32_t fills = 0;
  // With 0 the source ends at its first fill, after the buffer made by the constructor has played.
  uint32_t end_after = UINT32_MAX;
  // At 0 no fill fails, because the count is raised to at least 1 before the comparison.
  uint32_t fail_at = 0;  // the fill with this number fails
  // NAN stands for no constant, in which case the samples are random.
  float constant = NAN;   // every sample this value (format 4)
  bool wild = false;      // every 61st sample (format 4) NaN, infinite or far out of range

  // Rebuilds the buffer from id and fills alone. The constructor has already called it once, so a
  // test that changes constant or wild afterwards must call it again for the first buffer to
  // follow.
  void regenerate() {
    const uint32_t bps = src.buffer.format == 1 ? 1 : src.buffer.format == 2 ? 2 : 4;
    data.assign(static_cast<size_t>(frames) * 2 * bps, 0);
    // A new generator for each buffer keeps the samples independent of earlier draws: id 1 seeds
    // with 7919 at first and with 7920 after one fill.
    std::mt19937 rng(id * 7919u + fills);
    for (size_t i = 0; i < frames * 2u; ++i) {
      if (src.buffer.format == 4) {
        // The range passes 1 on both sides so that the clamp of each voice has work to do.
        float v = std::isnan(constant) ? std::uniform_real_distribution<float>(-1.3f, 1.3f)(rng)
                                       : constant;
        // These are samples 60, 121, 182 and so on. As 61 is odd, they fall on the left and right
        // channels in turn.
        if (wild && i % 61 == 60) {
          const float odd[] = {NAN, INFINITY, -INFINITY, 3.0f, -7.5f};
          v = odd[rng() % 5];
        }
        std::memcpy(data.data() + i * 4, &v, 4);
      } else {
        // Any bit pattern is a valid integer sample, so the first bps bytes of the draw are taken
        // as they are.
        const uint32_t r = rng();
        std::memcpy(data.data() + i * bps, &r, bps);
      }
    }
    src.buffer.bytes = data.data();
    src.buffer.byte_length = data.size();
    // Capacity counts samples of both channels, so 16 frames give 32.
    src.buffer.capacity = frames * 2;
  }
  // Failure is tested before the end, and in both cases the old samples stay in the buffer. The 1
  // returned with new data only says that there is more; reference_frame tests it for zero and
  // takes the length from the buffer.
  static FillResult fill(void* ctx, SampleBuffer&) {
    auto* s = static_cast<TestSource*>(ctx);
    ++s->fills;
    if (s->fills == s->fail_at) return {0, Error::InvalidStorage};
    if (s->fills > s->end_after) return {0, Error::None};
    s->regenerate();
    return {1, Error::None};
  }
  // The source hands out pointers to itself as ctx and src, so it must stay at one address while a
  // voice plays it. It starts with a full buffer, so a new voice has samples before any fill.
  TestSource(uint32_t id_, uint32_t format, uint32_t rate, uint32_t frames_) : id(id_), frames(frames_) {
    src.ctx = this;
    src.fill = fill;
    src.buffer.format = format;
    src.buffer.rate = rate;
    regenerate();
  }
};

// The per-frame loop as written: voices summed in index order per frame.
float ref_read(const SampleBuffer& b, uint32_t i, bool* bad) {
  // Bytes per sample. Format 0 and those above 4 have none and read as silence, without setting
  // bad.
  const uint32_t n = b.format == 1 ? 1 : b.format == 2 ? 2 : b.format <= 4 ? 4 : 0;
  if (n == 0) return 0.0f;
  // The product is taken in 64 bits so that a large index can't wrap. With 8192 bytes of floats,
  // sample 2047 ends exactly at 8192 and is allowed; 2048 is not.
  if (static_cast<uint64_t>(i) * n + n > b.byte_length) {
    *bad = true;
    return 0.0f;
  }
  const uint8_t* p = static_cast<const uint8_t*>(b.bytes) + static_cast<uint64_t>(i) * n;
  // Dividing by 127 makes -128 slightly less than -1; the caller's clamp after the volume deals
  // with that. The 16-bit case below does the same at -32768.
  if (b.format == 1) return static_cast<float>(static_cast<int8_t>(*p)) / 127.0f;
  if (b.format == 2) {
    int16_t v;
    std::memcpy(&v, p, 2);
    return static_cast<float>(v) / 32767.0f;
  }
  if (b.format == 3) {
    int32_t v;
    std::memcpy(&v, p, 4);
    // The largest int32_t rounds up to 2^31 as a float, so full scale comes out as exactly 1.
    return static_cast<float>(v) * 0x1p-31f;
  }
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

// NaN fails both comparisons and passes through unchanged, and so does negative zero. The mixer's
// output is compared with this behaviour.
float clamp1(float x) { return x < -1 ? -1 : x > 1 ? 1 : x; }

// One frame of one voice as the loops below read it: a fill at the end of
// its buffer first; false when its source has ended (the voice is freed).
bool reference_frame(MixerVoice& v, double step, float& left, float& right) {
  // The position is a frame number with a fraction, cut here to a whole frame: at half the
  // device's rate it reads frames 0, 0, 1, 1.
  int32_t p = static_cast<int32_t>(v.position);
  // A buffer of 2048 samples plays frame 1023 and asks for a fill at frame 1024, just before
  // reading it, not right after the last frame.
  if (2 * p >= static_cast<int32_t>(v.source->buffer.capacity)) {
    const FillResult r = v.source->fill(v.source->ctx, v.source->buffer);
    EXPECT_EQ(r.error, Error::None);
    // The position goes back to 0, so a fraction that had run past the end of the buffer is
    // dropped.
    v.position = 0.0f;
    if (r.frames == 0) {
      v = MixerVoice{};
      return false;
    }
    p = 0;
  }
  bool bad = false;
  // Each voice is clamped after its own volume and before the sum, so one loud voice adds at most
  // 1 to it.
  left = clamp1(ref_read(v.source->buffer, 2 * p, &bad) * v.volume);
  right = clamp1(ref_read(v.source->buffer, 2 * p + 1, &bad) * v.volume);
  EXPECT_FALSE(bad);
  // The sum is made in double and rounded to float once. Rounding the step first could give other
  // positions and break the exact comparisons.
  v.position = static_cast<float>(v.source->buffer.rate * step + v.position);
  return true;
}

std::vector<float> reference_mix(AudioBus& bus, uint32_t frames) {
  std::vector<float> out(frames * 2);
  // The same double step serves all voices, each of which multiplies it by its own source's rate.
  const double step = 1.0 / bus.sample_rate;
  for (uint32_t f = 0; f < frames; ++f) {
    float left = 0, right = 0;
    for (MixerVoice& v : bus.voices) {
      float l, r;
      // A voice that is not playing or has just ended adds nothing, and l and r are not read,
      // since reference_frame leaves them unset when it returns false.
      if (v.state != 2 || !reference_frame(v, step, l, r)) continue;
      left += l;
      right += r;
    }
    // The second clamp comes after the bus volume, so a sum above 1 can be brought back into range
    // by a low volume.
    out[2 * f] = clamp1(left * bus.volume);
    out[2 * f + 1] = clamp1(right * bus.volume);
  }
  return out;
}

// Two buses with the same voices, on sources that give the same samples:
// one for the mixer, one for a reference loop.
struct TwinBuses {
  // Held by pointer because the voices and the sources themselves keep addresses into each
  // TestSource, which must not move as the vectors grow.
  std::vector<std::unique_ptr<TestSource>> a, b;
  AudioBus bus_a, bus_b;

  void set_volume(float v) { bus_a.volume = bus_b.volume = v; }
  // A voice on a new pair of sources: its index on both buses.
  int32_t add(uint32_t id, uint32_t format, uint32_t rate, uint32_t frames, uint32_t end_after,
              bool wild, float vol) {
    // Each bus gets its own source, so a fill on one side doesn't advance the other; the equal
    // arguments keep their samples alike.
    for (auto* set : {&a, &b}) {
      set->push_back(std::make_unique<TestSource>(id, format, rate, frames));
      set->back()->end_after = end_after;
      set->back()->wild = wild;
      // The constructor made the first buffer before wild was set, so it is made again. No fill
      // has happened, so the seed is the same.
      set->back()->regenerate();
    }
    return start(a.size() - 1, vol);
  }
  // Another voice on pair `i`: its index on both buses (-2 when they differ).
  int32_t start(size_t i, float vol) {
    // The value -2 keeps a mismatch apart from the -1 that a full bus gives.
    const int32_t on_a = audio_voice_start(bus_a, &a[i]->src, vol);
    const int32_t on_b = audio_voice_start(bus_b, &b[i]->src, vol);
    return on_a == on_b ? on_a : -2;
  }
};

TEST(AudioMix, RandomVoiceSetsEqualThePerFrameLoop) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    // From 1 to 32 voices, at most as many as a bus holds, so voice i is expected in slot i.
    const uint32_t count = 1 + rng() % 32;
    TwinBuses twins;
    twins.set_volume(std::uniform_real_distribution<float>(0.2f, 1.2f)(rng));
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t format = 1 + rng() % 4;
      // A third at the device's rate, which steps frame by frame.
      const uint32_t pick = rng() % 6;
      // Rates for the other half run from 11025 to 48000, both included.
      const uint32_t rate = pick < 2 ? 44100 : pick == 2 ? 22050 : 11025 + rng() % (48000 - 11025 + 1);
      // Buffers are far shorter than the 5000 frames mixed. Even at 11025 a voice uses 1250 frames
      // of its source, so it reaches a fill.
      const uint32_t frames = 1 + rng() % 700;
      const float vol = std::uniform_real_distribution<float>(0.0f, 1.5f)(rng);
      // About a third of the voices end after 0 to 5 fills, which frees them in the middle of the
      // mix.
      const uint32_t end_after = rng() % 3 == 0 ? rng() % 6 : UINT32_MAX;
      ASSERT_EQ(twins.add(seed * 100 + i, format, rate, frames, end_after, false, vol),
                static_cast<int32_t>(i));
    }
    std::vector<float> ours(5000 * 2);
    ASSERT_EQ(audio_bus_mix(twins.bus_a, reinterpret_cast<uint8_t*>(ours.data()), ours.size() * 4,
                            5000),
              Error::None);
    // Going frame by frame gives the same result as going voice by voice here, because no two
    // voices share a source.
    const std::vector<float> want = reference_mix(twins.bus_b, 5000);
    // The bytes are compared, so the order in which the floats are added matters and 0 differs
    // from -0.
    EXPECT_EQ(std::memcmp(ours.data(), want.data(), ours.size() * 4), 0) << "seed " << seed;
  }
}

TEST(AudioMix, SlowSourcePlaysEachFrameTwiceAndVoicesClipAfterBusVolume) {
  AudioBus bus;
  TestSource slow(1, 4, 22050, 1024);
  ASSERT_EQ(audio_voice_start(bus, &slow.src, 1.0f), 0);
  std::vector<float> out(64 * 2);
  ASSERT_EQ(audio_bus_mix(bus, reinterpret_cast<uint8_t*>(out.data()), out.size() * 4, 64), Error::None);
  const auto* src = reinterpret_cast<const float*>(slow.data.data());
  // At half the rate, output frames 0 and 1 both come from source frame 0, and frames 2 and 3 from
  // source frame 1.
  for (uint32_t f = 0; f < 64; ++f) EXPECT_EQ(out[2 * f], clamp1(src[2 * (f / 2)])) << f;

  struct Case { float bus_volume; float want; };
  // The two voices add up to 0.75 + 0.5 = 1.25, cut to 1 at full volume. At volume 0.5 the result
  // is 0.625; a clamp before the bus volume would give 0.5.
  for (const Case c : {Case{1.0f, 1.0f}, Case{0.5f, 0.625f}}) {
    AudioBus sum;
    TestSource one(2, 4, 44100, 16), two(3, 4, 44100, 16);
    one.constant = two.constant = 1.0f;
    one.regenerate();
    two.regenerate();
    sum.volume = c.bus_volume;
    ASSERT_EQ(audio_voice_start(sum, &one.src, 0.75f), 0);
    ASSERT_EQ(audio_voice_start(sum, &two.src, 0.5f), 1);
    float lr[2];
    ASSERT_EQ(audio_bus_mix(sum, reinterpret_cast<uint8_t*>(lr), 8, 1), Error::None);
    EXPECT_EQ(lr[0], c.want);
    EXPECT_EQ(lr[1], c.want);
  }
}

// The voice-by-voice loop: per chunk of 1,024 frames, each voice in index
// order runs its frames one by one and fills when it reaches the end of its
// buffer, so voices that share a source see each other's fills in that
// order.
void voice_major_mix(AudioBus& bus, float* out, uint32_t frames) {
  const double step = 1.0 / bus.sample_rate;
  // The order of the voices starts again with each chunk: 2500 frames run as 1024, 1024 and 452.
  for (uint32_t base = 0; base < frames; base += 1024) {
    const uint32_t n = std::min(frames - base, 1024u);
    std::vector<float> acc(2 * n, 0.0f);
    for (MixerVoice& v : bus.voices) {
      // A voice that ends keeps the frames it has already added; the rest of the chunk gets
      // nothing from it.
      for (uint32_t f = 0; f < n && v.state == kVoiceStreaming; ++f) {
        float l, r;
        if (!reference_frame(v, step, l, r)) break;
        acc[2 * f] += l;
        acc[2 * f + 1] += r;
      }
    }
    for (uint32_t i = 0; i < 2 * n; ++i) out[2 * base + i] = clamp1(acc[i] * bus.volume);
  }
}

// Bit for bit, except that any NaN matches any NaN (which of two NaNs a sum
// keeps is the processor's choice).
::testing::AssertionResult same_samples(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    // Comparing the bytes tells 0 from -0, which == would treat as equal.
    if (std::memcmp(&a[i], &b[i], 4) != 0)
      return ::testing::AssertionFailure() << "sample " << i << ": " << a[i] << " vs " << b[i];
  }
  return ::testing::AssertionSuccess();
}

TEST(AudioMix, LongFloatVoicesAndSharedSourcesEqualTheVoiceByVoiceLoop) {
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    const uint32_t count = 1 + rng() % 32;
    TwinBuses twins;
    const float bus_volumes[] = {1.0f, 0.6f, 1.3f, -0.5f};
    // The volumes include one above 1, which pushes sums past the clamp, and a negative one, which
    // flips their sign.
    twins.set_volume(bus_volumes[rng() % 4]);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t kind = rng() % 8;
      float vol = std::uniform_real_distribution<float>(0.0f, 1.5f)(rng);
      // About one voice in sixteen has a NaN or infinite volume, so its products are odd even
      // where its samples are not.
      if (rng() % 16 == 0) vol = rng() % 2 ? NAN : INFINITY;
      const size_t made = twins.a.size();
      // The test for zero keeps the remainder from dividing by zero when no pair exists yet.
      const size_t share = made == 0 ? 0 : rng() % made;
      if (kind == 7 && made > 0) {
        // Two voices on one source: the later one's fill refills the buffer
        // the earlier one reads.
        ASSERT_GE(twins.start(share, vol), 0);
        // A sharing voice adds no pair, so from here on the number of pairs can be less than the
        // number of voices.
        continue;
      }
      uint32_t format = 4, rate = 44100;
      const uint32_t long_frames[] = {1024, 2048, 1500, 3000};
      // At the device's rate, buffers of 1500 and 3000 frames end inside a 1,024-frame chunk,
      // while 1024 and 2048 end on its edge.
      uint32_t frames = long_frames[rng() % 4];
      if (kind == 5) {
        format = 1 + rng() % 4;
        rate = 11025 + rng() % (48000 - 11025 + 1);
        frames = 1 + rng() % 2000;
      } else if (kind == 6) {
        // Shorter than one chunk, so a voice needs at least one fill, and often several, within a
        // full chunk.
        frames = 100 + rng() % 800;
      }
      const uint32_t end_after = rng() % 4 == 0 ? rng() % 6 : UINT32_MAX;
      const bool wild = rng() % 3 == 0;
      ASSERT_GE(twins.add(seed * 100 + i, format, rate, frames, end_after, wild, vol), 0);
    }
    // Several pulls, so that voices also start inside their buffers.
    for (const uint32_t frames : {1024u, 2500u, 700u, 1500u}) {
      std::vector<float> ours(frames * 2), want(frames * 2);
      ASSERT_EQ(audio_bus_mix(twins.bus_a, reinterpret_cast<uint8_t*>(ours.data()), ours.size() * 4,
                              frames),
                Error::None);
      voice_major_mix(twins.bus_b, want.data(), frames);
      EXPECT_TRUE(same_samples(ours, want)) << "seed " << seed << ", " << frames << " frames";
      // Equal output could hide a voice that ended or stepped differently, so the state and exact
      // position of each slot are compared too, including the free ones.
      for (uint32_t v = 0; v < kBusVoices; ++v) {
        EXPECT_EQ(twins.bus_a.voices[v].state, twins.bus_b.voices[v].state) << "seed " << seed;
        EXPECT_EQ(twins.bus_a.voices[v].position, twins.bus_b.voices[v].position)
            << "seed " << seed;
      }
    }
  }
}

// Uses no context, so the sources below can be shared by both buses. The reference loop doesn't
// reach it there: mixes of at most 1024 frames stay inside the 1024-frame buffers.
FillResult no_more_frames(void*, SampleBuffer&) { return {0, Error::None}; }

// Quiet float voices (their products within +-1 are summed unclamped) with
// one odd product at a time: at the first and last lanes of a vector and in
// the sample tail, in the first, a middle and the last voice, for every
// group size and the one-voice bus, at bus volumes that do and do not keep
// the sums within +-1; then a stretch of loud products, each within +-1,
// whose sums pass it.
TEST(AudioMix, OddProductsAmongQuietVoicesEqualThePerFrameLoop) {
  constexpr uint32_t kVoices = 9;
  std::mt19937 rng(7);
  std::vector<std::vector<float>> samples(kVoices, std::vector<float>(2048));
  StreamSource sources[kVoices];
  for (uint32_t i = 0; i < kVoices; ++i) {
    // The gains of all nine voices add up to 9.0, so their sum stays within 0.45, or about 0.56 at
    // bus volume 1.25, and needs no clamp.
    for (float& x : samples[i]) x = std::uniform_real_distribution<float>(-0.05f, 0.05f)(rng);
    // The 2048 floats take 8192 bytes and hold 1024 stereo frames. The source keeps a pointer to
    // them, so later edits of samples are heard without a new source.
    sources[i] = StreamSource{nullptr, no_more_frames,
                              SampleBuffer{samples[i].data(), 8192, 2048, 44100, kSampleF32}};
  }
  // The first `count` voices on two buses, at gains up to 1.4 but 1 for
  // voice `odd`, so that its samples are its products.
  const auto mix_both = [&](uint32_t count, float bus_volume, uint32_t frames, uint32_t odd) {
    // New buses for each mix start their voices at position 0, and the two sides share sources
    // because the position belongs to the voice.
    AudioBus ours, ref;
    ours.volume = ref.volume = bus_volume;
    for (uint32_t i = 0; i < count; ++i) {
      const float gain = i == odd ? 1.0f : 0.6f + 0.1f * static_cast<float>(i);
      EXPECT_EQ(audio_voice_start(ours, &sources[i], gain), static_cast<int32_t>(i));
      EXPECT_EQ(audio_voice_start(ref, &sources[i], gain), static_cast<int32_t>(i));
    }
    std::vector<float> got(frames * 2);
    EXPECT_EQ(audio_bus_mix(ours, reinterpret_cast<uint8_t*>(got.data()), got.size() * 4, frames),
              Error::None);
    return same_samples(got, reference_mix(ref, frames));
  };
  // The hexadecimal values are the first floats beyond 1 and -1, the smallest steps that need a
  // clamp; exactly 1 and -1 need none.
  const float odd[] = {NAN,  INFINITY, -INFINITY,     1.5f,           -1.5f,
                       1.0f, -1.0f,    0x1.000002p0f, -0x1.000002p0f, -0.0f};
  struct Place {
    uint32_t voice;  // 0: first, 1: middle, 2: last
    uint32_t sample;
    uint32_t frames;
  };
  // In the last place, 1021 frames make 2042 samples. Groups of 4 or 8 cover 2040 of them, so
  // sample 2041 is the last of the two left over.
  const Place places[] = {{0, 0, 1024}, {2, 1007, 1024}, {1, 2047, 1024}, {2, 2041, 1021}};
  for (uint32_t count = 1; count <= kVoices; ++count) {
    for (const float bus_volume : {1.0f, -1.0f, 1.25f}) {
      for (const float x : odd) {
        for (const Place& at : places) {
          // With one voice all three places mean voice 0; with two, the middle and the last are
          // both voice 1.
          const uint32_t voice = at.voice == 0 ? 0 : at.voice == 1 ? count / 2 : count - 1;
          float& sample = samples[voice][at.sample];
          const float kept = sample;
          sample = x;
          EXPECT_TRUE(mix_both(count, bus_volume, at.frames, voice))
              << count << " voices at " << bus_volume << ", " << x << " in voice " << voice
              << " at sample " << at.sample;
          // The sample is put back before the next place, so that only one odd product is in the
          // mix at a time.
          sample = kept;
        }
      }
      const std::vector<std::vector<float>> kept = samples;
      // The highest gain gives 1.4 * 0.7 = 0.98, so no single product is clamped. Three voices
      // already give 0.42 + 0.49 + 0.56 = 1.47, so their sum is.
      for (uint32_t i = 0; i < count; ++i)
        for (uint32_t k = 800; k < 900; ++k) samples[i][k] = k % 3 ? 0.7f : -0.7f;
      // Passing count as the odd voice matches no index, so all voices keep their own gains.
      EXPECT_TRUE(mix_both(count, bus_volume, 1024, count))
          << count << " loud voices at " << bus_volume;
      // In place: the sources point at these samples.
      for (uint32_t i = 0; i < count; ++i)
        std::copy(kept[i].begin(), kept[i].end(), samples[i].begin());
    }
  }
}

// A group bus's fill that mixes it with the voice-by-voice loop.
FillResult voice_major_bus_fill(void* ctx, SampleBuffer&) {
  AudioBus& bus = *static_cast<AudioBus*>(ctx);
  // The context must be the group bus itself. The mix goes into its mix_buffer in place of what
  // the mixer's own fill would write.
  voice_major_mix(bus, bus.mix_buffer, kMixFrames);
  return {1, Error::None};
}

TEST(AudioMixer, CallbackEqualsTheVoiceByVoiceLoopOnBothLevels) {
  struct Case {
    const char* name;
    uint32_t voices[4];        // per group bus
    float bus_volume[4];
    float master_volume[4];    // of the Master voice that plays the bus
    uint32_t frames;           // per device buffer
  };
  const Case cases[] = {
      {"one full bus, three silent", {32, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, 1024},
      {"silent buses at negative volumes", {8, 0, 3, 0}, {0.7f, -0.5f, 1, -1}, {1, 0.5f, 1, 1},
       1024},
      {"a silent bus at an infinite volume", {4, 0, 0, 0}, {1, INFINITY, 1, 1}, {1, 1, 1, 1}, 1024},
      {"a silent bus on an infinite Master voice", {4, 0, 2, 0}, {1, 1, 1, 1}, {1, INFINITY, 1, 1},
       1024},
      {"odd device buffers", {20, 5, 0, 1}, {1, 0.8f, 1, 1}, {1, 1, 0.3f, 1}, 1500},
      {"short device buffers", {3, 0, 0, 7}, {1, 1, 1, 1.2f}, {0.9f, 1, 1, 1}, 700},
  };
  for (const Case& c : cases) {
    MixerEnv env;
    testing::MemoryConsole ref_log;
    AudioDiagSink ref_sink{&ref_log.console};
    AudioMixer ref;
    // The reference gets no allocator and no device. It is mixed by direct calls below, so nothing
    // pulls it.
    audio_mixer_prepare(ref, Allocator{}, &ref_sink, AudioDeviceInterface{});
    ASSERT_EQ(audio_mixer_init(ref), Error::None);
    std::vector<std::unique_ptr<TestSource>> sources;
    for (AudioMixer* m : {&env.mixer, &ref}) {
      AudioBus& master = m->buses[static_cast<uint32_t>(MixerBusId::Master)];
      for (uint32_t bus = 0; bus < 4; ++bus) {
        AudioBus& b = m->buses[bus];
        b.volume = c.bus_volume[bus];
        // Master voice number bus plays the group bus with that number, so this index reaches
        // both.
        master.voices[bus].volume = c.master_volume[bus];
        for (uint32_t v = 0; v < c.voices[bus]; ++v) {
          const uint32_t frames = 1024 + 512 * (v % 3);
          // The id depends on the bus and the voice but not on the mixer, so both mixers hear the
          // same samples from separate sources.
          sources.push_back(std::make_unique<TestSource>(bus * 100 + v, 4, 44100, frames));
          sources.back()->wild = v % 5 == 4;
          sources.back()->regenerate();
          const float gain = 0.1f + 0.05f * static_cast<float>(v);
          ASSERT_GE(audio_voice_start(b, &sources.back()->src, gain), 0);
        }
        // Only the reference's group buses are changed; its Master bus is mixed directly at each
        // pull.
        if (m == &ref) b.source.fill = voice_major_bus_fill;
      }
    }
    // State carries over between pulls. Device buffers of 1500 or 700 frames don't line up with
    // the group buses' own buffers, so a fill falls inside some pulls.
    for (int pull = 0; pull < 4; ++pull) {
      const std::vector<float> ours = env.pull(c.frames);
      std::vector<float> want(c.frames * 2);
      voice_major_mix(ref.buses[static_cast<uint32_t>(MixerBusId::Master)], want.data(), c.frames);
      EXPECT_TRUE(same_samples(ours, want)) << c.name << ", pull " << pull;
    }
    EXPECT_EQ(env.mixer.callback_error.load(), 0) << c.name;
    engine_close_audio_device(ref);
  }
}

TEST(AudioMix, ThirtyThirdStartFindsNoVoice) {
  AudioBus bus;
  TestSource s(1, 4, 44100, 8);
  // Many voices may share one source; a bus takes 32, in slots 0 to 31.
  for (int i = 0; i < 32; ++i) ASSERT_EQ(audio_voice_start(bus, &s.src, 1.0f), i);
  EXPECT_EQ(audio_voice_start(bus, &s.src, 1.0f), -1);
  for (const MixerVoice& v : bus.voices) EXPECT_EQ(v.state, kVoiceStreaming);
}

TEST(AudioMixer, InitOpensTheDeviceAndGroupsPlayOnMasterVoices) {
  MixerEnv env;
  const PlatformAudioSpec& s = RecordingDevice::desired;
  EXPECT_EQ(s.freq, 44100);
  // In SDL this is 32-bit little-endian float, the format the mix writes.
  EXPECT_EQ(s.format, 0x8120);
  EXPECT_EQ(s.channels, 2);
  EXPECT_EQ(s.samples, 1024);
  // Zero lets SDL change nothing about the request, so the callback can count on float stereo at
  // 44100.
  EXPECT_EQ(RecordingDevice::allowed, 0);
  EXPECT_EQ(s.userdata, &env.mixer);
  // SDL opens a device paused, so the second call, with 0, is what starts the callback.
  EXPECT_EQ(RecordingDevice::non_lock_calls(), (std::vector<std::string>{"open", "pause(7,0)"}));
  const char* names[] = {"Music", "Sound", "Voice", "VoiceSub", "Master"};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(env.mixer.buses[i].name.text(), names[i]);
  const AudioBus& master = env.bus(MixerBusId::Master);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(env.mixer.buses[i].master_voice, i);
    EXPECT_EQ(master.voices[i].source, &env.mixer.buses[i].source);
  }
  EXPECT_EQ(master.voices[4].state, kVoiceFree);
  // A second init is refused and leaves the running mixer in place.
  EXPECT_EQ(audio_mixer_init(env.mixer), Error::AlreadyInitialized);
  EXPECT_FALSE(audio_set_voice_volume(env.mixer, 32, 50));
  EXPECT_TRUE(audio_set_voice_volume(env.mixer, 31, 50));
  EXPECT_EQ(master.voices[31].volume, 0.5f);
  // Negative values and NaN are refused, but there is no upper limit at 1: 2.5 is stored as it is.
  EXPECT_FALSE(audio_set_voice_volume_f(env.mixer, 3, -0.1f));
  EXPECT_FALSE(audio_set_voice_volume_f(env.mixer, 3, NAN));
  EXPECT_TRUE(audio_set_voice_volume_f(env.mixer, 3, 2.5f));
  EXPECT_EQ(master.voices[3].volume, 2.5f);
}

TEST(AudioMixer, NamesThatCannotBeMadeFailInitAndFreeTheRest) {
  // One round for each of the five bus names, so init is stopped after none to four of them have
  // been made.
  for (int fail = 1; fail <= 5; ++fail) {
    MixerEnv env(7, false);
    env.heap.fail_at = fail;
    EXPECT_EQ(audio_mixer_init(env.mixer), Error::OutOfMemory) << fail;
    EXPECT_EQ(env.heap.live, 0);
  }
}

TEST(AudioMixer, FillErrorSilencesOneBufferAndReportsOnce) {
  MixerEnv env;
  TestSource s(1, 4, 44100, 1024);
  s.constant = 0.5f;
  s.regenerate();
  // The constructor's buffer is not a fill, so the source plays once before this failure.
  s.fail_at = 1;
  audio_mixer_lock(env.mixer);
  ASSERT_EQ(audio_voice_start(env.bus(MixerBusId::Music), &s.src, 1.0f), 0);
  audio_mixer_unlock(env.mixer);
  // The Master voice plays what is already in Music's buffer before it asks for a new mix, so a
  // sound is heard one pull late.
  env.pull();  // Music's zeroed mix buffer
  std::vector<float> second = env.pull();  // the source's first buffer
  EXPECT_EQ(second[0], 0.5f);
  std::vector<float> failed = env.pull();  // its fill fails
  // The whole device buffer is silent, 1024 frames of two samples, and not just the part of the
  // failed voice.
  EXPECT_EQ(failed, std::vector<float>(2048, 0.0f));
  EXPECT_EQ(env.mixer.callback_error.load(), static_cast<uint16_t>(Error::InvalidStorage));
  // The callback printed nothing; the error is kept and handed over here through the sink.
  EXPECT_EQ(audio_diag_sticky(env.sink), Error::InvalidStorage);
  EXPECT_EQ(env.log.err(), "");
  std::vector<float> next = env.pull();
  // The voice has survived: only fill 1 fails, so the next one brings new samples.
  EXPECT_EQ(next[0], 0.5f);
}

// A bus with no voice is not mixed again while its buffer already holds the
// silence its volume gives: each buffer is still that silence, zeros of the
// volume's sign, after a voice ends and as the volume's sign changes.
TEST(AudioMixer, SilentBusBufferFollowsItsVolumesSign) {
  MixerEnv env;
  AudioBus& music = env.bus(MixerBusId::Music);
  TestSource s(1, 4, 44100, 1024);
  s.constant = 0.5f;
  s.regenerate();
  s.end_after = 1;
  audio_mixer_lock(env.mixer);
  ASSERT_EQ(audio_voice_start(music, &s.src, 1.0f), 0);
  audio_mixer_unlock(env.mixer);
  auto buffer_is = [&](float want) {
    for (uint32_t i = 0; i < 2 * kMixFrames; ++i)
      if (music.mix_buffer[i] != want || std::signbit(music.mix_buffer[i]) != std::signbit(want))
        return false;
    return true;
  };
  // The voice plays one buffer and ends at its next fill; from then on the
  // bus is silent.
  bool played = false;
  for (int i = 0; i < 8 && music.voices[0].state != kVoiceFree; ++i) {
    env.pull();
    played = played || buffer_is(0.5f);
  }
  EXPECT_TRUE(played);
  ASSERT_EQ(music.voices[0].state, kVoiceFree);
  // Silence is zero times the volume, so a negative volume gives -0. The repeated 1 checks a
  // buffer that needs no new mix, the later steps one whose sign has to change.
  const struct {
    float volume;
    float silence;
  } steps[] = {{1.0f, 0.0f}, {1.0f, 0.0f}, {-1.0f, -0.0f}, {-0.5f, -0.0f},
               {0.5f, 0.0f}, {0.0f, 0.0f}, {-1.0f, -0.0f}};
  for (const auto& step : steps) {
    music.volume = step.volume;
    env.pull();
    EXPECT_TRUE(buffer_is(step.silence)) << step.volume;
    EXPECT_EQ(music.voices[0].state, kVoiceFree);
  }
}

TEST(AudioMixer, MuteSilencesWhileTheBusesAdvance) {
  MixerEnv env;
  TestSource s(1, 4, 44100, 1024);
  s.constant = 0.25f;
  s.regenerate();
  audio_mixer_lock(env.mixer);
  ASSERT_EQ(audio_voice_start(env.bus(MixerBusId::Voice), &s.src, 1.0f), 0);
  audio_mixer_unlock(env.mixer);
  // The switch takes no mixer and so is shared; it is turned off again below so that other tests
  // are not silenced.
  audio_set_game_muted(true);
  const std::vector<float> a = env.pull(), b = env.pull();
  audio_set_game_muted(false);
  EXPECT_EQ(a, std::vector<float>(2048, 0.0f));
  EXPECT_EQ(b, std::vector<float>(2048, 0.0f));
  // The first pull plays the zeroed bus buffer and the second mixes the voice once, which moves it
  // by 1024 frames although the output is muted.
  EXPECT_EQ(env.bus(MixerBusId::Voice).voices[0].position, 1024.0f);
  EXPECT_EQ(env.pull()[0], 0.25f);
}

TEST(AudioMixer, BusFadeOfOddLengthEndsAndStopsItsVoices) {
  MixerEnv env;
  AudioInterface a;
  a.mixer = &env.mixer;
  audio_interface_set_buses(a, 1);
  TestSource s(1, 4, 44100, 1024);
  audio_mixer_lock(env.mixer);
  ASSERT_EQ(audio_voice_start(env.bus(MixerBusId::Sound), &s.src, 1.0f), 0);
  audio_mixer_unlock(env.mixer);
  // 34 ms: 1,499 frames, not a multiple of 1,024.
  ASSERT_EQ(audio_channel_set_volume_ext(a, 1, -5000, 34, 1, 0), Error::None);
  AudioBus& bus = env.bus(MixerBusId::Sound);
  // 34 * 44100 / 1000 = 1499.4, cut to whole frames.
  EXPECT_EQ(bus.fade_length, 1499u);
  int fills = 0;
  while (bus.fading.load() && fills < 10) {
    env.pull();
    ++fills;
  }
  EXPECT_EQ(bus.fading.load(), 0);
  // The first pull can play the old bus buffer, and 1499 frames then need two mixes of 1024.
  EXPECT_LE(fills, 3);
  EXPECT_EQ(bus.voices[0].state, kVoiceFree);
  EXPECT_EQ(bus.volume, 0.0f);
  // The fade ends the bus's own voices but not the bus's place on Master, so later sounds can
  // still be heard.
  EXPECT_EQ(env.bus(MixerBusId::Master).voices[1].state, kVoiceStreaming);
}

TEST(AudioMixer, CloseGivesBackOutstandingLocksAfterPausing) {
  MixerEnv env;
  RecordingDevice::calls.clear();
  for (int i = 0; i < 3; ++i) audio_mixer_lock(env.mixer);
  engine_close_audio_device(env.mixer);
  // Pausing comes before the locks are given back, so the callback can't start on the buses in
  // between. Each lock is returned before the close.
  EXPECT_EQ(RecordingDevice::calls,
            (std::vector<std::string>{"lock(7)", "lock(7)", "lock(7)", "pause(7,1)", "unlock(7)",
                                      "unlock(7)", "unlock(7)", "close(7)"}));
  EXPECT_EQ(env.mixer.open, 0);
  for (const AudioBus& b : env.mixer.buses) EXPECT_TRUE(b.name.empty());
  EXPECT_EQ(env.heap.live, 0);
  RecordingDevice::calls.clear();
  engine_close_audio_device(env.mixer);
  EXPECT_TRUE(RecordingDevice::calls.empty());
}

TEST(AudioMixer, FailedOpenRunsSilentWithOneWarningAndNoWaits) {
  // SDL answers a failed open with device 0.
  MixerEnv env(0);
  EXPECT_EQ(env.log.err(), "*WARNING*(kz3/audio_sdl_mixer:audio_init:57): Mix_OpenAudio\n");
  EXPECT_EQ(audio_diag_sticky(env.sink), Error::None);
  EXPECT_EQ(env.mixer.open, 1);
  EXPECT_EQ(env.mixer.silent, 1);
  TestSource s(1, 4, 44100, 8);
  // A silent mixer gives no voice, since nothing would ever play it to its end.
  EXPECT_EQ(audio_start_voice_percent(env.mixer, &s.src, 100), -1);
  AudioInterface a;
  a.mixer = &env.mixer;
  audio_interface_set_buses(a, 1);
  // No pump is bound: a wait that looped would fail with UnboundOperation.
  EXPECT_EQ(audio_channel_set_volume_ext(a, 0, -5000, 60000, 0, 1), Error::None);
  // The minute-long fade takes effect at once, because no callback runs to carry it out.
  EXPECT_EQ(env.bus(MixerBusId::Music).volume, 0.0f);
  RecordingDevice::calls.clear();
  engine_close_audio_device(env.mixer);
  EXPECT_EQ(RecordingDevice::non_lock_calls(), std::vector<std::string>{});
  EXPECT_EQ(env.log.err(), "*WARNING*(kz3/audio_sdl_mixer:audio_init:57): Mix_OpenAudio\n");
}

TEST(AudioLevels, PercentOfLevels) {
  struct Case { int32_t level; int32_t percent; };
  // The levels act as hundredths of a decibel: -1000 gives 100 * 10^(-0.5) = 31.6, rounded to 32.
  // Levels above 0 stay at 100 percent.
  const Case cases[] = {{300, 100}, {0, 100},  {-100, 89}, {-150, 84}, {-600, 50}, {-1000, 32},
                        {-2000, 10}, {-4000, 1}, {-4700, 0}, {-5000, 0}, {INT32_MIN, 0}};
  for (const Case& c : cases) EXPECT_EQ(audio_level_percent(c.level), c.percent) << c.level;
}

struct PairOps {
  // Time moves only when a test changes this value, so the number of steps doesn't depend on the
  // machine.
  uint32_t now = 0;
  std::vector<int32_t> levels;
  int stops = 0;
  bool playing = true;
  FadePairOps ops() {
    FadePairOps o;
    o.ctx = this;
    o.stop = [](void* c, uint32_t) {
      ++static_cast<PairOps*>(c)->stops;
      return Error::None;
    };
    o.set_volume = [](void* c, uint32_t, int32_t level) {
      static_cast<PairOps*>(c)->levels.push_back(level);
      return Error::None;
    };
    o.playing = [](void* c, uint32_t) -> Result<bool> { return static_cast<PairOps*>(c)->playing; };
    o.ticks = [](void* c) { return static_cast<PairOps*>(c)->now; };
    return o;
  }
};

TEST(AudioFadePair, LowersBy150EachStepAndStopsOnceAtTheBottom) {
  PairOps p;
  FadePairState st;
  st.slots[0].active = 1;
  for (int call = 1; call <= 40; ++call) {
    ASSERT_EQ(audio_volume_fade_pair(st, p.ops()), Error::None);
    p.now += 50;
  }
  ASSERT_EQ(p.levels.size(), 34u);
  // Step 33 reaches -4950. The next would be -5100 and is held at -5000, which makes 34 levels;
  // the remaining calls set no more.
  for (int k = 1; k <= 33; ++k) EXPECT_EQ(p.levels[k - 1], -150 * k);
  EXPECT_EQ(p.levels[33], -5000);
  EXPECT_EQ(p.stops, 1);
  EXPECT_EQ(st.slots[0].active, 0);

  PairOps delayed;
  FadePairState d;
  d.slots[1] = FadePairSlot{0, 0, 2, 0, 1};
  for (int call = 0; call < 9; ++call) {
    ASSERT_EQ(audio_volume_fade_pair(d, delayed.ops()), Error::None);
    delayed.now += 50;
  }
  // With 2 in the slot's third field, nine calls give three steps instead of nine.
  EXPECT_EQ(delayed.levels, (std::vector<int32_t>{-150, -300, -450}));

  PairOps ended;
  ended.playing = false;
  FadePairState e;
  e.slots[0].active = 1;
  ASSERT_EQ(audio_volume_fade_pair(e, ended.ops()), Error::None);
  EXPECT_EQ(e.slots[0].active, 0);
  // A slot whose sound has already ended is cleared without touching the volume.
  EXPECT_TRUE(ended.levels.empty());
}

TEST(AudioCatalogue, ChannelLoadAndDecodeLines) {
  testing::MemoryConsole log;
  AudioDiagSink sink{&log.console};
  const char* sites[] = {"audio_se_play:93", "audio_sysse_play:108", "audio_se_stop:158",
                         "audio_se_fade:167", "audio_voice_play:123", "audio_voice_stop:138"};
  std::string want;
  for (uint8_t site = 0; site < 6; ++site) {
    // The site is an index into the names above. Its lowest bit is passed as the last field and
    // chooses between "SE" and "voice".
    audio_diag_report(&sink, AudioDiagRecord{3, nullptr, 0, site, static_cast<uint8_t>(site % 2)});
    want += std::string("*WARNING*(kz3/audio_interface:") + sites[site] + "): Invalid " +
            (site % 2 ? "voice" : "SE") + " channel: 3\n";
  }
  const char* kinds[] = {"BGM:audio_bgm_play:83", "SE:audio_se_play:98", "SYSSE:audio_sysse_play:113",
                         "voice:audio_voice_play:128", "voicesub:audio_voicesub_play:148"};
  for (uint8_t k = 0; k < 5; ++k) {
    audio_diag_report(&sink, AudioDiagRecord{0, "x.ogg", 5, k, 2});
    const std::string row = kinds[k];
    // Splits at the first colon; the second one, before the line number, stays in the site's name.
    const size_t c = row.find(':');
    want += "*WARNING*(kz3/audio_interface:" + row.substr(c + 1) + "): Failed to load " +
            row.substr(0, c) + " file: x.ogg\n";
  }
  audio_diag_report(&sink, AudioDiagRecord{0, "CDDA/TRACK07.WAV", 16, 5, 2});
  want += "*WARNING*(src/host/audio_interface:cddaPlay:180): Failed to load CDDA file: CDDA/TRACK07.WAV\n";
  audio_diag_report(&sink, AudioDiagRecord{4, "v.wav", 5, 0, 3});
  want += "*WARNING*(kz3/audio_sdl_mixer:channel_play:108): Failed to decode audio file on channel 4: \"v.wav\"\n";
  audio_mixer_diag_report(&sink, MixerDiagRecord{"a.wav", 5, Error::None, MixerDiagKind::LoadFailed});
  want += "*WARNING*(kz3/audio_mixer:mixer_stream_open:502): Failed to load archive file: a.wav\n";
  audio_mixer_diag_report(&sink, MixerDiagRecord{nullptr, 0, Error::None, MixerDiagKind::SeekFailed});
  want += "*WARNING*(kz3/audio_mixer:cb_seek:118): sf_seek failed\n";
  audio_mixer_diag_report(&sink, MixerDiagRecord{nullptr, 0, Error::None, MixerDiagKind::TooManyChannels});
  want += "*WARNING*(kz3/audio_mixer:mixer_stream_open:515): Audio file has more than 2 channels\n";
  // The whole log is compared at once, so the order of the lines and the absence of extra ones are
  // checked too.
  EXPECT_EQ(log.err(), want);
  EXPECT_EQ(audio_diag_sticky(sink), Error::None);
  // The text has one character, so the length must be refused before it is read. The error becomes
  // sticky and no line is added.
  audio_diag_report(&sink, AudioDiagRecord{0, "x", uint64_t{1} << 31, 0, 2});
  EXPECT_EQ(audio_diag_sticky(sink), Error::DiagnosticTooLong);
  EXPECT_EQ(log.err(), want);
}

TEST(AudioCatalogue, ErrorLinesLeaveFatalCallbackReturned) {
  using Fn = Error (*)(void*);
  const std::pair<Fn, const char*> rows[] = {
      {audio_mixer_diag_report_vio,
       "*ERROR*(kz3/audio_mixer:mixer_stream_vio_write:480): sndfile vio write not supported\n"},
      {audio_init_diag_report, "*ERROR*(kz3/audio_sdl_mixer:audio_init:57): Mix_OpenAudio\n"}};
  for (const auto& [fn, line] : rows) {
    testing::MemoryConsole log;
    AudioDiagSink sink{&log.console};
    // The fatal report returns in this test, and that is itself an error: the caller gets it, and
    // the sink keeps it too.
    EXPECT_EQ(fn(&sink), Error::FatalCallbackReturned);
    EXPECT_EQ(log.err(), line);
    EXPECT_EQ(audio_diag_sticky(sink), Error::FatalCallbackReturned);
  }
}

}  // namespace
}  // namespace kz3::test
