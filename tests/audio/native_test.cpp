// The native runtimes' sound support: the two WAVE parsers, the memory
// reader, the block cutter, the ring fill, layer gains, the release of a
// native sound and the tactics runtime's diagnostic line.
#include <cmath>

#include "audio/audio_native.h"
#include "audio_support.h"

namespace kz3::test {
namespace {

// The size field counts the body alone. A pad byte follows an odd body without being counted, so 5
// bytes with pad set come out as 4 + 4 + 5 + 1 = 14 bytes whose size field says 5.
Bytes chunk(const char* id, const Bytes& body, bool pad) {
  Bytes out;
  append(out, id);
  Bytes n(4);
  put32(n, 0, static_cast<uint32_t>(body.size()));
  append(out, n);
  append(out, body);
  if (pad && (body.size() & 1)) out.push_back(0);
  return out;
}

// Bytes 4 to 7 are held open by the resize and filled in last, because the RIFF size is known once
// the chunks are in: the whole length less the 8 bytes of tag and size.
Bytes riff(const std::vector<Bytes>& chunks) {
  Bytes out;
  append(out, "RIFF");
  out.resize(8);
  append(out, "WAVE");
  for (const Bytes& c : chunks) append(out, c);
  put32(out, 4, static_cast<uint32_t>(out.size() - 8));
  return out;
}

// The 16 fields bytes are written first and then cut or extended to len. A len of 15 drops the
// high byte of bits, and 20 adds four zero bytes, as a format with an extension has.
Bytes fmt(uint16_t tag, uint16_t ch, uint32_t rate, uint16_t align, uint16_t bits, size_t len = 16) {
  Bytes f(16, 0);
  put16(f, 0, tag);
  put16(f, 2, ch);
  put32(f, 4, rate);
  put32(f, 8, rate * align);
  put16(f, 12, align);
  put16(f, 14, bits);
  f.resize(len, 0);
  return f;
}

Bytes u32le(uint32_t v) {
  Bytes b(4);
  put32(b, 0, v);
  return b;
}

TEST(NativeWave, HeaderParser) {
  const Bytes pcm = riff({chunk("fmt ", fmt(1, 2, 22050, 4, 16), false), chunk("data", Bytes(40, 1), false)});
  WavHeader h = audio_wav_parse_header(pcm);
  ASSERT_EQ(h.error, Error::None);
  // The header takes 12 + 8 + 16 + 8 = 44 bytes, which is where the data starts, and 40 data bytes
  // at 4 a frame make 10 frames.
  EXPECT_EQ(h.frames, 10u);
  EXPECT_EQ(h.data_offset, 44u);
  EXPECT_EQ(h.sample_rate, 22050u);

  // ADPCM with its frame count in a "fact" chunk after the data.
  const Bytes adpcm = riff({chunk("fmt ", fmt(2, 1, 22050, 256, 4, 20), false),
                            chunk("data", Bytes(512, 0), false), chunk("fact", u32le(1017), false)});
  h = audio_wav_parse_header(adpcm);
  ASSERT_EQ(h.error, Error::None);
  // Counting blocks would give 512 / 256 = 2, so the parser has to read on past the data to find
  // this number.
  EXPECT_EQ(h.frames, 1017u);
  EXPECT_EQ(h.format_tag, 2);

  // No pad byte: the next header follows the odd-sized data at once.
  const Bytes odd = riff({chunk("junk", Bytes(3, 9), false), chunk("fmt ", fmt(1, 1, 8000, 1, 8), false),
                          chunk("data", Bytes(5, 1), false)});
  // The 3-byte junk chunk ends at 12 + 8 + 3 = 23, so "fmt " starts at an odd offset. A parser
  // that rounded chunk sizes up to even would look for it at 24 and lose it.
  EXPECT_EQ(audio_wav_parse_header(odd).frames, 5u);

  struct Case { const char* what; Bytes bytes; Error want; };
  // Each row breaks one rule: 11 bytes is one short of the 12-byte RIFF header, a 15-byte fmt is
  // refused with or without a fact chunk, and a zero block align is caught before it can divide
  // the data size.
  const Case cases[] = {
      {"short", Bytes(11, 0), Error::InvalidBrenn95Wave},
      {"15-byte fmt with fact",
       riff({chunk("fmt ", fmt(2, 1, 8000, 2, 4, 15), false), chunk("fact", u32le(3), false),
             chunk("data", Bytes(4, 0), false)}),
       Error::TruncatedBrenn95WaveFormat},
      {"15-byte PCM fmt",
       riff({chunk("fmt ", fmt(1, 1, 8000, 2, 16, 15), false), chunk("data", Bytes(4, 0), false)}),
       Error::TruncatedBrenn95WaveFormat},
      {"zero block align",
       riff({chunk("fmt ", fmt(1, 1, 8000, 0, 16), false), chunk("data", Bytes(4, 0), false)}),
       Error::InvalidBrenn95WaveBlockAlign},
      {"no data", riff({chunk("fmt ", fmt(1, 1, 8000, 2, 16), false)}), Error::MissingBrenn95WaveChunks},
  };
  for (const Case& c : cases) EXPECT_EQ(audio_wav_parse_header(c.bytes).error, c.want) << c.what;
  Bytes past = pcm;
  // Offset 40 is the size field of the data chunk: 12 + 24 + 4. In 32 bits, 44 + 0xFFFFFFF0 wraps
  // to 28, which would pass as inside the 84-byte file.
  put32(past, 40, 0xFFFFFFF0u);  // a data size that would wrap 32-bit sums
  EXPECT_EQ(audio_wav_parse_header(past).error, Error::InvalidBrenn95Wave);
}

// A sampler chunk with one loop is 36 bytes of header and a 24-byte loop record. A shorter len
// keeps the loop count at 28 but leaves the start and end unwritten, so the chunk promises a
// record it does not hold.
Bytes smpl(uint32_t loops, uint32_t start, uint32_t end, size_t len = 60) {
  Bytes s(len, 0);
  put32(s, 28, loops);
  if (len >= 60) {
    put32(s, 44, start);
    put32(s, 48, end);
  }
  return s;
}

TEST(NativeWave, LoopParser) {
  const Bytes data(40, 1);  // 10 frames of stereo 16-bit
  // Here odd chunks are padded, unlike in the header parser's tests: the 3 junk bytes take 4, and
  // "fmt " starts at 12 + 8 + 4 = 24.
  auto file = [&](const Bytes& s) {
    return riff({chunk("junk", Bytes(3, 0), true), chunk("fmt ", fmt(1, 2, 22050, 4, 16), true),
                 chunk("smpl", s, true), chunk("data", data, true)});
  };
  // With a loop count of zero the 1 and 2 in the record are ignored.
  WavLoop w = audio_wav_parse(file(smpl(0, 1, 2)));
  ASSERT_EQ(w.error, Error::None);
  EXPECT_EQ(w.has_loop, 0);
  // The end may equal the frame count of 10 and comes back unchanged. One more is refused, and so
  // is a loop whose start equals its end.
  w = audio_wav_parse(file(smpl(1, 2, 10)));
  ASSERT_EQ(w.error, Error::None);
  EXPECT_EQ(w.has_loop, 1);
  EXPECT_EQ(w.loop_end, 10u);
  EXPECT_EQ(audio_wav_parse(file(smpl(1, 2, 11))).error, Error::InvalidTavernokiWaveLoop);
  EXPECT_EQ(audio_wav_parse(file(smpl(1, 5, 5))).error, Error::InvalidTavernokiWaveLoop);
  // A chunk too short for its loop record is reported as a bad file, not as a bad loop.
  EXPECT_EQ(audio_wav_parse(file(smpl(1, 2, 3, 40))).error, Error::InvalidTavernokiWave);
  // Six data bytes are one and a half frames of 4 bytes.
  EXPECT_EQ(audio_wav_parse(riff({chunk("fmt ", fmt(1, 2, 22050, 4, 16), true),
                                  chunk("data", Bytes(6, 0), true)}))
                .error,
            Error::InvalidTavernokiWave);
  // Three channels are refused although 12 bytes make two whole frames of 6.
  EXPECT_EQ(audio_wav_parse(riff({chunk("fmt ", fmt(1, 3, 22050, 6, 16), true),
                                  chunk("data", Bytes(12, 0), true)}))
                .error,
            Error::InvalidTavernokiWave);
}

TEST(NativeWave, MemoryReaderSeeksWithoutClamping) {
  const Bytes b(100, 7);
  MemoryReader r{b.data(), 100, 0, Error::None};
  // The position just after the last byte is a valid target. A seek beyond it answers -1, records
  // the error and leaves the position where it was.
  EXPECT_EQ(audio_native_vio_seek(100, SEEK_SET, &r), 100);
  EXPECT_EQ(audio_native_vio_seek(1, SEEK_CUR, &r), -1);
  EXPECT_EQ(r.last_error, Error::InvalidBrenn95AudioSeek);
  EXPECT_EQ(r.position, 100);
  EXPECT_EQ(audio_native_vio_seek(-101, SEEK_END, &r), -1);
  // From position 100 this sum would overflow 64 bits, so it has to be refused before the addition
  // is trusted.
  EXPECT_EQ(audio_native_vio_seek(INT64_MAX, SEEK_CUR, &r), -1);
  EXPECT_EQ(audio_native_vio_seek(0, 7, &r), -1);
  EXPECT_EQ(audio_native_vio_seek(90, SEEK_SET, &r), 90);
  char buf[20];
  // Ten bytes are left from 90, so the read is short without being an error.
  EXPECT_EQ(audio_native_vio_read(buf, 20, &r), 10);
  // A bad count also answers 0, like the end of the data, and last_error is what tells the two
  // apart.
  EXPECT_EQ(audio_native_vio_read(buf, -1, &r), 0);
  EXPECT_EQ(r.last_error, Error::InvalidBrenn95AudioRead);
  EXPECT_EQ(audio_native_vio_read(nullptr, 1, &r), 0);
  EXPECT_EQ(audio_native_vio_write(buf, 1, &r), 0);
  EXPECT_EQ(r.last_error, Error::UnexpectedBrenn95AudioDecoderWrite);
}

TEST(NativeWave, BlockCutter) {
  const Bytes b(1000, 0);
  PcmBlockSource s{b.data(), b.size(), 100, 10, 4, 5};  // 20 bytes a block of 10 frames
  // Frame 20 is the start of block 2, at byte 40. The 35 frames asked for are rounded down to 3
  // whole blocks: 30 frames in 60 bytes.
  Result<PcmBlocks> r = audio_decoder_read_blocks(s, 20, 35);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value.bytes, b.data() + 40);
  EXPECT_EQ(r.value.length, 60u);
  EXPECT_EQ(r.value.frames, 30u);
  // Refused in turn: a start inside a block, an end at frame 101 of 100, and a request smaller
  // than one block.
  EXPECT_EQ(audio_decoder_read_blocks(s, 5, 10).error, Error::UnsupportedBrenn95ConversionBoundary);
  EXPECT_EQ(audio_decoder_read_blocks(s, 90, 11).error, Error::UnsupportedBrenn95ConversionBoundary);
  EXPECT_EQ(audio_decoder_read_blocks(s, 0, 9).error, Error::InvalidBrenn95NativeConversion);
  // The source still claims 100 frames, which need 200 bytes, but now holds 100.
  s.byte_length = 100;
  EXPECT_EQ(audio_decoder_read_blocks(s, 0, 100).error, Error::InvalidBrenn95NativeConversion);
}

TEST(NativeWave, RingFill) {
  // Little-endian 0x8000 is -32768 and gives -1.0, and 0x4000 is 16384 and gives 0.5. Bytes 4 and
  // 5 serve the 8-bit mono case below.
  uint8_t ring[8] = {0x00, 0x80, 0x00, 0x40, 200, 56, 0, 0};
  uint8_t valid[8] = {1, 1, 1, 1, 1, 1, 0, 0};
  RingSound s;
  s.playing = 1;
  s.ring = ring;
  s.valid = valid;
  s.ring_size = 8;
  s.frame_size = 4;
  s.channels = 2;
  s.bits_per_sample = 16;
  s.sample_rate = 11025;
  SampleBuffer b;
  ASSERT_EQ(audio_ring_fill(&s, b).frames, 1u);
  EXPECT_EQ(s.out[0], -1.0f);
  EXPECT_EQ(s.out[1], 0.5f);
  EXPECT_EQ(b.bytes, s.out);
  EXPECT_EQ(b.rate, 11025u);
  EXPECT_EQ(s.read_position, 4u);
  // The second frame covers bytes 4 to 7, and the last two are not marked valid, so the whole
  // frame is refused.
  const FillResult undefined = audio_ring_fill(&s, b);
  EXPECT_EQ(undefined.error, Error::UndefinedBrenn95AudioRing);
  EXPECT_EQ(s.last_error, Error::UndefinedBrenn95AudioRing);
  // A read position equal to the ring size is already outside the ring.
  s.read_position = 8;
  EXPECT_EQ(audio_ring_fill(&s, b).error, Error::InvalidBrenn95RingRead);
  RingSound m = s;
  m.read_position = 4;
  m.frame_size = 1;
  m.channels = 1;
  m.bits_per_sample = 8;
  ASSERT_EQ(audio_ring_fill(&m, b).frames, 1u);
  // Unsigned 8-bit samples are centred on 128: (200 - 128) / 128 = 0.5625. The mono sample goes to
  // both sides.
  EXPECT_EQ(m.out[0], 0.5625f);
  EXPECT_EQ(m.out[1], 0.5625f);
  m.playing = 0;
  EXPECT_EQ(audio_ring_fill(&m, b).frames, 0u);
}

TEST(NativeWave, LayerGains) {
  struct Case { std::vector<GainLayer> layers; float want; Error error; };
  // Volumes are hundredths of a decibel, so -10000 gives 10^(-10000 / 2000) = 1e-5. Two layers at
  // -5000 give the gain of one, 10^-2.5 = 0.0031623, not the product. A layer marked 0 does not
  // count, and a mark of 3 or a volume above 0 is an error.
  const Case cases[] = {
      {{{-10000, 1}, {0, 1}}, 1e-5f, Error::None},
      {{{-5000, 1}, {-5000, 1}}, 0.0031623f, Error::None},
      {{{0, 1}, {-2000, 0}}, 1.0f, Error::None},
      {{{0, 3}}, 0, Error::DanglingBrenn95GainLayer},
      {{{100, 1}}, 0, Error::InvalidBrenn95DirectSoundVolume},
  };
  for (const Case& c : cases) {
    Result<float> g = audio_channel_gain(c.layers);
    EXPECT_EQ(g.error, c.error);
    if (g.ok()) {
      // The tolerance is relative, since a fixed one would let the tiny gains pass with almost any
      // value.
      EXPECT_NEAR(g.value, c.want, c.want * 1e-4f);
    }
  }
}

TEST(NativeWave, ReleaseFreesTheVoiceThatPlaysTheSound) {
  MixerEnv env;
  auto* s = allocator_new<NativeSound>(env.heap.allocator());
  s->allocator = env.heap.allocator();
  s->mixer = &env.mixer;
  s->decoder_buffers[0] = OwnedBytes::make(env.heap.allocator(), 64).value;
  s->buffers[2] = OwnedBytes::make(env.heap.allocator(), 16).value;
  StreamSource other{};
  audio_mixer_lock(env.mixer);
  MixerVoice* master = env.bus(MixerBusId::Master).voices;
  // Two voices run on the same bus, so the test can tell freeing the sound's own voice from
  // clearing the bus.
  s->voice = audio_voice_start(env.bus(MixerBusId::Master), &s->source, 1.0f);
  master[s->voice].position = 12.5f;
  const int32_t foreign = audio_voice_start(env.bus(MixerBusId::Master), &other, 1.0f);
  audio_mixer_unlock(env.mixer);
  // The index is copied out because s must not be read once it has been released.
  const int32_t voice = s->voice;
  audio_sound_release(s);
  EXPECT_EQ(master[voice].state, kVoiceFree);
  EXPECT_EQ(master[foreign].state, kVoiceStreaming);
}

TEST(NativeWave, DiagnosticLine) {
  testing::MemStream out;
  // The name is printed as a list of decimal byte values, so "AB" becomes 65, 66. The kind picks
  // what is printed: bytes, an error name or void.
  native_audio_diag_hook(out.file(), MixerDiagRecord{"AB", 2, Error::None, MixerDiagKind::LoadFailed});
  native_audio_diag_hook(out.file(), MixerDiagRecord{nullptr, 0, Error::InvalidStorage, MixerDiagKind::CallbackFailed});
  native_audio_diag_hook(out.file(), MixerDiagRecord{nullptr, 0, Error::None, MixerDiagKind::SeekFailed});
  EXPECT_EQ(out.text(),
            "error: TK2 native audio: .{ .load_failed = { 65, 66 } }\n"
            "error: TK2 native audio: .{ .callback_failed = error.InvalidStorage }\n"
            "error: TK2 native audio: .{ .seek_failed = void }\n");
}

}  // namespace
}  // namespace kz3::test
