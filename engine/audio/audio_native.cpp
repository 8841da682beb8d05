// audio/audio_native.cpp: sound support of the native runtimes. Every parser
// answers its error in its result and touches nothing else; offsets are
// 64-bit so that no size field can wrap a range check.
#include "audio/audio_native.h"

#include <cmath>
#include <cstring>

#include "core/byte_order.h"

namespace kz3 {
namespace {

// These are the pieces from which a native runtime plays its sounds: two WAVE parsers with
// different rules, virtual I/O callbacks over a MemoryReader, a block-range lookup, a ring-buffer
// source, a gain calculation, the release of a sound and a diagnostic printer. The parsers and the
// block lookup copy no sample data and answer offsets or pointers into the caller's bytes, which
// must stay alive. The ring source plugs into the mixer as a StreamSource fill, and releasing a
// sound takes the mixer's lock to detach its voice first.
bool id_is(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

WavHeader header_error(Error e) {
  WavHeader h;
  h.error = e;
  return h;
}

WavLoop loop_error(Error e) {
  WavLoop l;
  l.error = e;
  return l;
}

}  // namespace

// Walks the chunks only until it can answer: a format chunk, a data chunk with bytes in it and,
// for any format other than PCM, a fact chunk. Chunks after that point are not looked at.
WavHeader audio_wav_parse_header(std::span<const uint8_t> b) {
  if (b.size() < 12 || !id_is(b.data(), "RIFF") || !id_is(b.data() + 8, "WAVE"))
    return header_error(Error::InvalidBrenn95Wave);
  const uint64_t riff = load_le32(b.data() + 4);
  if (riff < 9 || riff + 4 > b.size()) return header_error(Error::InvalidBrenn95Wave);
  const uint64_t end = riff + 4;
  uint64_t at = 12;
  const uint8_t* fmt = nullptr;
  uint64_t fmt_len = 0;
  bool have_data = false, have_fact = false;
  uint64_t data_at = 0, data_len = 0;
  uint32_t fact = 0;
  while (at < end) {
    // The 8-byte chunk header must lie inside the buffer before its id and size are read; the
    // check below then covers the body.
    if (at + 8 > b.size()) return header_error(Error::InvalidBrenn95Wave);
    const uint8_t* h = b.data() + at;
    const uint64_t size = load_le32(h + 4);
    if (at + 8 + size > b.size()) return header_error(Error::InvalidBrenn95Wave);
    if (id_is(h, "fact") && size == 4 && !have_fact) {
      have_fact = true;
      fact = load_le32(h + 8);
    } else if (id_is(h, "data") && (!have_data || data_len == 0)) {
      // The first data chunk that has bytes wins. An empty one is replaced by a later one.
      have_data = true;
      data_at = at + 8;
      data_len = size;
    } else if (id_is(h, "fmt ") && !fmt && size >= 15) {
      fmt = h + 8;
      fmt_len = size;
    }
    at += 8 + size;
    // The answer is tried again after each chunk, so the format, data and fact chunks may come in
    // any order.
    if (!fmt || !have_data || data_len == 0) continue;
    WavHeader w;
    w.format_chunk = fmt;
    w.format_length = fmt_len;
    w.data_offset = data_at;
    w.data_length = data_len;
    w.format_tag = load_le16(fmt);
    w.channels = load_le16(fmt + 2);
    w.sample_rate = load_le32(fmt + 4);
    w.byte_rate = load_le32(fmt + 8);
    w.block_align = load_le16(fmt + 12);
    // A fact chunk already met supplies the frame count for every format, PCM included.
    if (have_fact) {
      if (fmt_len < 16) return header_error(Error::TruncatedBrenn95WaveFormat);
      w.bits_per_sample = load_le16(fmt + 14);
      w.frames = fact;
      return w;
    }
    // Without a fact chunk the frame count of a compressed format is unknown, so the walk goes on
    // looking for one. If none follows, the result is MissingBrenn95WaveChunks.
    if (w.format_tag != 1) continue;
    if (fmt_len < 16) return header_error(Error::TruncatedBrenn95WaveFormat);
    if (w.block_align == 0) return header_error(Error::InvalidBrenn95WaveBlockAlign);
    w.bits_per_sample = load_le16(fmt + 14);
    // A trailing partial block is dropped: 1002 bytes with a block align of 4 give 250 frames.
    w.frames = static_cast<uint32_t>(data_len / w.block_align);
    return w;
  }
  return header_error(Error::MissingBrenn95WaveChunks);
}

// The stricter parser: it walks the whole file, refuses a second fmt, data or smpl chunk, and
// accepts only 8-bit or 16-bit PCM in mono or stereo. Its checks on the format wait until after
// the walk, so chunk order does not matter.
WavLoop audio_wav_parse(std::span<const uint8_t> b) {
  if (b.size() < 12 || !id_is(b.data(), "RIFF") || !id_is(b.data() + 8, "WAVE"))
    return loop_error(Error::InvalidTavernokiWave);
  const uint64_t riff = load_le32(b.data() + 4);
  if (riff < 4 || riff + 8 > b.size()) return loop_error(Error::InvalidTavernokiWave);
  const uint64_t end = riff + 8;
  uint64_t at = 12;
  const uint8_t* fmt = nullptr;
  bool have_data = false, have_smpl = false;
  WavLoop w;
  // With end at riff + 8, the test at <= riff guarantees that a full 8-byte chunk header fits
  // before it is read. A shorter tail is ignored.
  while (at < end && at <= riff) {
    const uint8_t* h = b.data() + at;
    const uint64_t size = load_le32(h + 4);
    if (at + 8 + size > end) return loop_error(Error::InvalidTavernokiWave);
    const uint8_t* body = h + 8;
    if (id_is(h, "fmt ")) {
      if (fmt || size < 16) return loop_error(Error::InvalidTavernokiWave);
      fmt = body;
    } else if (id_is(h, "data")) {
      if (have_data) return loop_error(Error::InvalidTavernokiWave);
      have_data = true;
      w.data_offset = at + 8;
      w.data_length = size;
    } else if (id_is(h, "smpl")) {
      if (have_smpl || size < 36) return loop_error(Error::InvalidTavernokiWave);
      have_smpl = true;
      // The loop count sits at byte 28 and the first 24-byte loop record starts at byte 36, hence
      // the minimum size of 60. Further loops are not read.
      if (load_le32(body + 28) != 0) {
        if (size < 60) return loop_error(Error::InvalidTavernokiWave);
        w.loop_start = load_le32(body + 44);
        w.loop_end = load_le32(body + 48);
        w.has_loop = 1;
      }
    }
    // An odd-sized chunk is followed by a pad byte, so a body of 5 bytes advances the walk by 14.
    at += 8 + size + (size & 1);
  }
  if (!fmt || load_le16(fmt) != 1) return loop_error(Error::InvalidTavernokiWave);
  w.channels = load_le16(fmt + 2);
  w.sample_rate = load_le32(fmt + 4);
  w.block_align = load_le16(fmt + 12);
  w.bits_per_sample = load_le16(fmt + 14);
  // The block align must agree with the other fields: 16-bit stereo requires exactly 4. The data
  // must also be a whole number of blocks.
  if (w.sample_rate == 0 || (w.channels != 1 && w.channels != 2) ||
      (w.bits_per_sample != 8 && w.bits_per_sample != 16) ||
      w.block_align != w.channels * w.bits_per_sample / 8 || !have_data || w.data_length == 0 ||
      w.data_length % w.block_align != 0)
    return loop_error(Error::InvalidTavernokiWave);
  // Loop points count frames. With 1000 data bytes and a block align of 4, an end of 250 passes
  // and 251 fails; an empty loop fails too.
  if (w.has_loop &&
      (w.loop_start >= w.loop_end || w.loop_end > w.data_length / w.block_align))
    return loop_error(Error::InvalidTavernokiWaveLoop);
  return w;
}

int64_t audio_native_vio_get_filelen(void* r) { return static_cast<MemoryReader*>(r)->length; }

// Moves the position only when the target lies in [0, length]; the end itself is allowed. In a
// 100-byte reader, -10 from SEEK_END lands on 90. A refused seek records its error and leaves the
// position alone.
int64_t audio_native_vio_seek(int64_t offset, int whence, void* rp) {
  MemoryReader& r = *static_cast<MemoryReader*>(rp);
  int64_t base;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = r.position; break;
    case SEEK_END: base = r.length; break;
    default:
      r.last_error = Error::InvalidBrenn95AudioSeek;
      return -1;
  }
  int64_t to;
  if (__builtin_add_overflow(base, offset, &to) || to < 0 || to > r.length) {
    r.last_error = Error::InvalidBrenn95AudioSeek;
    return -1;
  }
  r.position = to;
  return to;
}

int64_t audio_native_vio_read(void* dst, int64_t count, void* rp) {
  MemoryReader& r = *static_cast<MemoryReader*>(rp);
  if (count < 0 || (!dst && count > 0)) {
    r.last_error = Error::InvalidBrenn95AudioRead;
    return 0;
  }
  const int64_t left = r.length > r.position ? r.length - r.position : 0;
  // Reads are cut at the end of the data: at position 90 of 100, a request for 25 returns 10.
  // Reading at the end returns 0 and records no error.
  const int64_t n = count < left ? count : left;
  if (n > 0 && r.bytes) std::memcpy(dst, r.bytes + r.position, static_cast<size_t>(n));
  r.position += n;
  return n;
}

int64_t audio_native_vio_write(const void*, int64_t, void* rp) {
  // The reader is for decoding only, so a write stores nothing and is recorded as an error.
  static_cast<MemoryReader*>(rp)->last_error = Error::UnexpectedBrenn95AudioDecoderWrite;
  return 0;
}

int64_t audio_native_vio_tell(void* r) { return static_cast<MemoryReader*>(r)->position; }

Result<PcmBlocks> audio_decoder_read_blocks(const PcmBlockSource& s, uint32_t first,
                                            uint32_t count) {
  const uint32_t u = s.frames_per_block;
  // The order matters: first is checked against frame_count before the subtraction, which
  // therefore cannot wrap.
  if (u == 0 || first % u != 0 || first > s.frame_count || count > s.frame_count - first)
    return Error::UnsupportedBrenn95ConversionBoundary;
  // Rounded down to whole blocks. With 64 frames per block, first 128 and count 200 give 192
  // frames: three blocks, starting after two. A count below one block ends as an error through the
  // zero length, and callers must use the returned count.
  count = count / u * u;
  const uint64_t block = static_cast<uint64_t>(s.size_factor_a) * s.size_factor_b;
  const uint64_t length = static_cast<uint64_t>(count / u) * block;
  const uint64_t offset = static_cast<uint64_t>(first / u) * block;
  if (length == 0 || offset > s.byte_length || length > s.byte_length - offset || !s.bytes)
    return Error::InvalidBrenn95NativeConversion;
  return PcmBlocks{s.bytes + offset, length, count};
}

// Delivers one stereo float frame per call from the ring. A sound that is not playing answers 0
// frames without an error, which the mixer takes as the end of the source.
FillResult audio_ring_fill(void* ctx, SampleBuffer& buffer) {
  RingSound& s = *static_cast<RingSound*>(ctx);
  if (!s.playing) return {0, Error::None};
  if (s.ring_size <= s.read_position || s.ring_size < s.frame_size || s.frame_size == 0 ||
      s.frame_size > 4 || !s.ring || !s.valid) {
    s.last_error = Error::InvalidBrenn95RingRead;
    return {0, s.last_error};
  }
  // Zeroed so that the 16-bit path can read four bytes even when a mono frame filled only two.
  uint8_t frame[4] = {};
  for (uint32_t i = 0; i < s.frame_size; ++i) {
    // A frame may straddle the end of the ring: size 10, position 8 and a 4-byte frame read 8, 9,
    // 0 and 1. The sum is 64-bit so that it cannot wrap before the modulo.
    const uint32_t at = static_cast<uint32_t>((static_cast<uint64_t>(s.read_position) + i) % s.ring_size);
    const uint8_t v = s.valid[at];
    // The mark of a frame's first byte may be any nonzero value, while the marks of its other
    // bytes must be exactly 1.
    if (i == 0 ? v == 0 : v != 1) {
      s.last_error = Error::UndefinedBrenn95AudioRing;
      return {0, s.last_error};
    }
    frame[i] = s.ring[at];
  }
  // The position moves only after every byte has passed its check, so a failed read leaves it
  // where it was.
  s.previous_read_position = s.read_position;
  s.read_position += s.frame_size;
  if (s.read_position >= s.ring_size) s.read_position = 0;
  if (s.bits_per_sample / 8 == 1) {
    // 8-bit samples are unsigned around 128: 0 becomes -1.0 and 128 becomes 0. The 16-bit ones
    // below are signed, and mono is copied to both sides.
    s.out[0] = (static_cast<float>(frame[0]) - 128.0f) / 128.0f;
    s.out[1] = s.channels == 1 ? s.out[0] : (static_cast<float>(frame[1]) - 128.0f) / 128.0f;
  } else {
    int16_t l, r;
    std::memcpy(&l, frame, 2);
    std::memcpy(&r, frame + 2, 2);
    s.out[0] = static_cast<float>(l) / 32768.0f;
    s.out[1] = s.channels == 1 ? s.out[0] : static_cast<float>(r) / 32768.0f;
  }
  // The buffer points into the sound itself, so the next call overwrites this frame.
  buffer = SampleBuffer{s.out, sizeof s.out, 2, s.sample_rate, kSampleF32};
  return {1, Error::None};
}

// Folds the enabled layers from last to first into one level in hundredths of a decibel, then
// turns it into a linear gain. Each step is a geometric mean on a scale shifted by 10000: levels 0
// and -2000 give the root of 10000 * 8000, cut to 8944, so the level is -1056 and the gain about
// 0.296.
Result<float> audio_channel_gain(std::span<const GainLayer> layers) {
  if (layers.empty() || layers[0].enabled != 1) return Error::DanglingBrenn95GainLayer;
  bool any = false;
  int64_t acc = 0;
  for (size_t i = layers.size(); i-- > 0;) {
    const GainLayer& l = layers[i];
    if (!(l.enabled & 1)) continue;
    if (!any) {
      acc = l.level;
      any = true;
      continue;
    }
    // The product wraps as 32-bit integers do; a negative one has no root.
    const auto product = static_cast<int32_t>(static_cast<uint32_t>(l.level + 10000) *
                                              static_cast<uint32_t>(static_cast<int32_t>(acc) + 10000));
    const double root = std::sqrt(static_cast<double>(product));
    // A negative product has a NaN root, which counts as 0 here and so gives the lowest level,
    // -10000.
    const int64_t whole = std::isfinite(root) && root < 9.2e18 ? static_cast<int64_t>(root) : 0;
    acc = whole - 10000;
  }
  if (!any) return Error::DanglingBrenn95GainLayer;
  // Within this range the gain runs from 0.00001 at -10000 to 1.0 at 0.
  if (acc < -10000 || acc > 0) return Error::InvalidBrenn95DirectSoundVolume;
  return static_cast<float>(std::pow(10.0, static_cast<double>(acc) / 2000.0));
}

void audio_sound_free_buffers(NativeSound& s) {
  for (OwnedBytes& b : s.decoder_buffers) b.reset();
}
void audio_sound_free_header(NativeSound& s) { s.layers.reset(); }
void audio_sound_free_data(NativeSound& s) { s.words.reset(); }

// Detaches the voice under the device lock before anything is freed, because the source that the
// mixer reads is a member of the sound.
void audio_sound_release(NativeSound* s) {
  if (!s) return;
  if (s->mixer) {
    AudioMixer& m = *s->mixer;
    audio_mixer_lock(m);
    if (s->voice >= 0 && s->voice < static_cast<int32_t>(kBusVoices)) {
      MixerVoice& v = m.buses[static_cast<uint32_t>(MixerBusId::Master)].voices[s->voice];
      // The slot is cleared only if it still plays this sound; it may belong to another one by
      // now.
      if (v.state == kVoiceStreaming && v.source == &s->source) {
        // Keeps the float's bit pattern rather than a converted number.
        std::memcpy(&s->saved_position, &v.position, 4);
        v = MixerVoice{};
      }
    }
    s->voice = -1;
    s->playing = 0;
    audio_mixer_unlock(m);
  }
  audio_sound_free_buffers(*s);
  audio_sound_free_header(*s);
  audio_sound_free_data(*s);
  s->header.reset();
  s->header_buffer.reset();
  for (OwnedBytes& b : s->buffers) b.reset();
  // The extension goes while the sound still exists, since its pointer and its free function are
  // stored there.
  if (s->free_extension) s->free_extension(s->extension);
  allocator_delete(s->allocator, s);
}

void native_audio_diag_print(FILE* out, const MixerDiagRecord& r) {
  if (!out) out = stderr;
  // The line is written in several calls, and the lock keeps output from other threads out of the
  // middle.
  flockfile(out);
  bool ok = std::fprintf(out, "error: TK2 native audio: .{ .%s = ", mixer_diag_kind_name(r.kind)) >= 0;
  if (ok && (r.kind == MixerDiagKind::LoadFailed || r.kind == MixerDiagKind::DecodeFailed)) {
    ok = std::fputs("{ ", out) >= 0;
    // The name is printed as a list of byte values, so "ab" comes out as 97, 98. The cast to
    // uint8_t keeps bytes above 127 from printing as huge numbers.
    for (uint64_t i = 0; ok && i < r.name_len && r.name; ++i)
      ok = std::fprintf(out, i ? ", %u" : "%u", static_cast<unsigned>(static_cast<uint8_t>(r.name[i]))) >= 0;
    if (ok) ok = std::fputs(" }", out) >= 0;
  } else if (ok && r.kind == MixerDiagKind::CallbackFailed) {
    const std::string_view n = error_name(r.code);
    ok = std::fprintf(out, "error.%.*s", static_cast<int>(n.size()), n.data()) >= 0;
  } else if (ok) {
    ok = std::fputs("void", out) >= 0;
  }
  if (ok) std::fputs(" }\n", out);
  funlockfile(out);
}

// The context is the output FILE, and a null one means stderr.
void native_audio_diag_hook(void* ctx, const MixerDiagRecord& r) {
  native_audio_diag_print(static_cast<FILE*>(ctx), r);
}

}  // namespace kz3
