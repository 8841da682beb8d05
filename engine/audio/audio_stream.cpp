// audio/audio_stream.cpp: audio streams. libsndfile decodes the sound's bytes in
// memory through a virtual I/O set; MP3 goes through mpg123 first. The fill
// runs on SDL's audio thread; play, stop and close on the engine thread.
#include <sndfile.h>

#include <cstring>

#include "audio/audio_mixer.h"
#include "core/byte_order.h"

namespace kz3 {
namespace {

// Decodes one sound per AudioStream and hands it to the mixer in blocks of float samples. Opening
// loads the archive bytes, lets libsndfile read them through the callbacks below, turns MP3 into
// WAV first and settles the loop range. The callbacks, the decoder and the fill share the
// AudioStream, so it and its bytes must outlive the open decoder. Playing and stopping change the
// voice under the mixer lock, and closing stops first. An attempted write leaves an error in the
// mixer, which the decoding code checks after its libsndfile calls.
SF_VIRTUAL_IO stream_vio() {
  SF_VIRTUAL_IO v{};
  v.get_filelen = stream_vio_get_filelen;
  v.seek = stream_vio_seek;
  v.read = stream_vio_read;
  v.write = stream_vio_write;
  v.tell = stream_vio_tell;
  return v;
}

SNDFILE* sf(AudioStream& s) { return reinterpret_cast<SNDFILE*>(s.sound_file); }

// libsndfile's own results do not carry the error that stream_vio_write leaves in the mixer, so
// code that has just called the decoder asks here first.
Error sticky(const AudioStream& s) {
  return static_cast<Error>(s.mixer->sticky_error.load(std::memory_order_acquire));
}

// Converted WAV bytes take precedence over the archive's, so after an MP3 conversion the same
// callbacks read the new data. The span only borrows the bytes.
std::span<const uint8_t> stream_bytes(const AudioStream& s) {
  if (!s.converted.empty()) return s.converted.bytes();
  if (!s.data || !s.data->entry || !s.data->entry->data) return {};
  return {s.data->entry->data, s.data->entry->loaded_size};
}

// Answers the recorded size even when the entry's data pointer is null; stream_vio_read turns that
// mismatch into MissingAudioBytes.
int64_t stream_length(const AudioStream& s) {
  if (!s.converted.empty()) return static_cast<int64_t>(s.converted.size());
  if (!s.data || !s.data->entry) return 0;
  return s.data->entry->loaded_size;
}

void report(AudioMixer& m, MixerDiagKind k, std::string_view name = {}) {
  if (m.diag) m.diag(m.diag_ctx, MixerDiagRecord{name.data(), name.size(), Error::None, k});
}

// libsndfile 1.2 opens MPEG itself; MP3 takes the mpg123 path on every build.
bool is_mpeg(const SF_INFO& i) {
  // MPEG can appear as the container itself or as the coding inside another container such as WAV,
  // so both parts of the format are tested.
  const int sub = i.format & SF_FORMAT_SUBMASK;
  return (i.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG || sub == SF_FORMAT_MPEG_LAYER_I ||
         sub == SF_FORMAT_MPEG_LAYER_II || sub == SF_FORMAT_MPEG_LAYER_III;
}

void copy_info(SoundInfo& d, const SF_INFO& s) {
  d.frames = s.frames;
  d.samplerate = s.samplerate;
  d.channels = s.channels;
  d.format = s.format;
  d.sections = s.sections;
  d.seekable = s.seekable;
}

// The MP3 data inside the bytes, or an empty span.
std::span<const uint8_t> find_mp3(const AudioStream& s, std::span<const uint8_t> b) {
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 &&
      std::memcmp(b.data() + 8, "WAVE", 4) == 0) {
    // The walk ends at the smaller of the size the header claims and the bytes present. The RIFF
    // size leaves out the first 8 bytes, hence the addition.
    const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(load_le32(b.data() + 4)) + 8, b.size());
    uint64_t at = 12;
    uint16_t tag = 0;
    std::span<const uint8_t> data;
    while (at + 8 <= end) {
      const uint8_t* h = b.data() + at;
      const uint64_t size = load_le32(h + 4);
      if (at + 8 + size > end) break;
      if (std::memcmp(h, "fmt ", 4) == 0 && size >= 16) tag = load_le16(h + 8);
      if (std::memcmp(h, "data", 4) == 0) data = b.subspan(at + 8, size);
      // Chunk bodies are padded to an even length: a 5-byte body whose header is at 12 puts the
      // next header at 12 + 8 + 5 + 1 = 26.
      at += 8 + size + (size & 1);
    }
    // Decided after the walk, so the order of the two chunks does not matter. A WAVE file with
    // another tag ends here and is not probed as raw MP3.
    if (tag == kAudioFormatMp3 && !data.empty()) return data;
    return {};
  }
  const ArchiveData* d = s.data;
  if (d && d->archive && d->archive->meta.kind == ArchiveKind::Awd && d->entry &&
      d->entry->type == kAudioFormatMp3 && !b.empty())
    return b;
  if (b.size() >= 3 && std::memcmp(b.data(), "ID3", 3) == 0) return b;
  // A bare frame header: eleven sync bits set, layer bits not the reserved 00, bitrate index not
  // 15, sample-rate index not 3. FF FB 90 passes, since FB & 06 is 02 and 90 & 0C is 0.
  if (b.size() > 3 && b[0] == 0xFF && b[1] >= 0xE0 && (b[1] & 0x06) != 0 && b[2] <= 0xEF &&
      (b[2] & 0x0C) != 0x0C)
    return b;
  return {};
}

// Cleans up a stream that will not play; answers the release's error.
Error discard(AudioStream* s, bool release) {
  // The decoder closes first, while the stream and the converted bytes it reads through still
  // exist.
  if (s->sound_file) sf_close(sf(*s));
  s->sound_file = nullptr;
  s->converted.reset();
  Error e = Error::None;
  // release is false when the load itself failed, as there is then no load to give back.
  if (release) e = archive_data_release(s->data);
  allocator_delete(s->mixer->allocator, s);
  return e;
}

// Seeks the decoder and publishes the frame; false when the seek failed.
bool seek_publish(AudioStream& s, uint32_t frame) {
  // Clamped to the end: frame 1000 of a 600-frame sound seeks to 600.
  const sf_count_t to = std::min<int64_t>(s.info.frames, frame);
  const sf_count_t r = sf_seek(sf(s), to, SEEK_SET);
  if (sticky(s) != Error::None) return false;
  if (r < 0) {
    report(*s.mixer, MixerDiagKind::SeekFailed);
    return false;
  }
  // Both positions come from the frame sf_seek answered, so they agree; a failed seek leaves both
  // as they were.
  s.position.exchange(static_cast<uint32_t>(r));
  s.decoder_position = r;
  return true;
}

// Null when the stream holds no voice or an index lies outside the tables. Stop then does nothing,
// while the fill answers InvalidStreamVoice.
MixerVoice* voice_slot(AudioStream& s) {
  const int32_t v = s.voice.load();
  if (v < 0 || v >= static_cast<int32_t>(kBusVoices) || s.bus < 0 || s.bus > 4) return nullptr;
  return &s.mixer->buses[s.bus].voices[v];
}

}  // namespace

int64_t stream_vio_get_filelen(void* user) { return stream_length(*static_cast<AudioStream*>(user)); }

int64_t stream_vio_seek(int64_t offset, int whence, void* user) {
  AudioStream& s = *static_cast<AudioStream*>(user);
  const int64_t len = stream_length(s);
  int64_t base;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = s.io_position; break;
    case SEEK_END: base = len; break;
    default: return s.io_position;
  }
  int64_t to;
  if (__builtin_add_overflow(base, offset, &to)) {
    s.last_io_error = Error::InvalidSeek;
    return -1;
  }
  // Out-of-range targets are clamped, not refused: with length 100 and position 90, SEEK_CUR by 50
  // gives 100. Only overflow of the sum fails.
  to = to < 0 ? 0 : to > len ? len : to;
  s.io_position = to;
  return to;
}

int64_t stream_vio_read(void* dst, int64_t count, void* user) {
  AudioStream& s = *static_cast<AudioStream*>(user);
  if (count < 0) {
    s.last_io_error = Error::InvalidRead;
    return -1;
  }
  const int64_t len = stream_length(s);
  const int64_t left = len > s.io_position ? len - s.io_position : 0;
  const int64_t n = count < left ? count : left;
  // The end of the data is a plain 0, tested before the bytes are looked at so that it does not
  // count as an error.
  if (n == 0) return 0;
  const std::span<const uint8_t> b = stream_bytes(s);
  if (b.empty()) {
    s.last_io_error = Error::MissingAudioBytes;
    return -1;
  }
  if (!dst || s.io_position < 0 || static_cast<uint64_t>(s.io_position + n) > b.size()) {
    s.last_io_error = Error::InvalidAudioBytes;
    return -1;
  }
  std::memcpy(dst, b.data() + s.io_position, static_cast<size_t>(n));
  s.io_position += n;
  return n;
}

int64_t stream_vio_write(const void*, int64_t, void* user) {
  AudioStream& s = *static_cast<AudioStream*>(user);
  s.last_io_error = Error::UnsupportedWrite;
  AudioMixer& m = *s.mixer;
  Error e = m.diag_vio ? m.diag_vio(m.diag_ctx) : Error::None;
  // A hook that answers None must not hide the failed write, so None becomes an error here.
  if (e == Error::None) e = Error::FatalCallbackReturned;
  uint16_t expected = 0;
  // Exchanges only from zero: the first error stays and later ones do not replace it.
  m.sticky_error.compare_exchange_strong(expected, static_cast<uint16_t>(e));
  return -1;
}

int64_t stream_vio_tell(void* user) { return static_cast<AudioStream*>(user)->io_position; }

// Three outcomes: a stream, which the caller ends with audio_stream_close; an error; or a null
// stream without an error, when the sound was reported as unplayable.
Result<AudioStream*> mixer_stream_open(AudioMixer& m, ArchiveData* data, int32_t bus) {
  if (bus < 0 || bus > 4 || !m.open || !data) return Error::InvalidMixer;
  AudioStream* s = allocator_new<AudioStream>(m.allocator);
  if (!s) return Error::OutOfMemory;
  s->mixer = &m;
  s->data = data;
  s->bus = bus;
  if (archive_data_load(data) != Error::None) {
    report(m, MixerDiagKind::LoadFailed, data->entry ? archive_data_name(*data) : std::string_view());
    (void)discard(s, false);
    return nullptr;
  }
  SF_VIRTUAL_IO vio = stream_vio();
  SF_INFO info{};
  SNDFILE* h = sf_open_virtual(&vio, SFM_READ, &info, s);
  s->sound_file = reinterpret_cast<SNDFILE_tag*>(h);
  if (Error e = sticky(*s); e != Error::None) {
    const Error r = discard(s, true);
    return r != Error::None ? r : e;
  }
  bool failed = !h || sf_error(h) != SF_ERR_NO_ERROR;
  const char* message = nullptr;
  if (!failed && is_mpeg(info)) {
    // Dropping the handle sends MPEG down the same path as a failed open. The message is set by
    // number because sf_strerror no longer has this handle to ask.
    sf_close(h);
    h = nullptr;
    s->sound_file = nullptr;
    failed = true;
    message = sf_error_number(SF_ERR_UNRECOGNISED_FORMAT);
  }
  if (failed) {
    if (!message) message = sf_strerror(h);
    const std::span<const uint8_t> mp3 = find_mp3(*s, stream_bytes(*s));
    if (!mp3.empty()) {
      Result<OwnedBytes> wav = mp3_to_wav_memory(m.allocator, mp3);
      if (wav.ok()) {
        if (h) sf_close(h);
        s->converted = std::move(wav.value);
        // The first open moved the read position; the second must start at byte 0 of the converted
        // data.
        s->io_position = 0;
        s->last_io_error = Error::None;
        info = SF_INFO{};
        h = sf_open_virtual(&vio, SFM_READ, &info, s);
        s->sound_file = reinterpret_cast<SNDFILE_tag*>(h);
        if (Error e = sticky(*s); e != Error::None) {
          const Error r = discard(s, true);
          return r != Error::None ? r : e;
        }
        failed = !h || sf_error(h) != SF_ERR_NO_ERROR;
        message = failed ? sf_strerror(h) : nullptr;
      }
    }
  }
  copy_info(s->info, info);
  if (failed) {
    if (info.channels > 2) report(m, MixerDiagKind::TooManyChannels);
    else report(m, MixerDiagKind::DecodeFailed, message ? std::string_view(message) : "");
    const Error r = discard(s, true);
    if (r != Error::None) return r;
    return nullptr;
  }
  if (info.channels > 2) {
    report(m, MixerDiagKind::TooManyChannels);
    const Error r = discard(s, true);
    if (r != Error::None) return r;
    return nullptr;
  }
  if (!h || info.samplerate <= 0 || info.channels <= 0 || info.frames < 0) {
    const Error r = discard(s, true);
    return r != Error::None ? r : Error::InvalidDecoderMetadata;
  }
  // The capacity counts floats, two per frame, because the fill widens mono to stereo in this same
  // buffer.
  s->source = StreamSource{s, audio_stream_fill,
                           SampleBuffer{s->buffer, sizeof s->buffer, kMixFrames * 2,
                                        static_cast<uint32_t>(info.samplerate), kSampleF32}};
  uint32_t start = 0, end = 0, count = 0;
  bool have = false;
  const ArchiveData& d = *data;
  if (d.archive && (d.archive->meta.kind == ArchiveKind::Awd ||
                    d.archive->meta.kind == ArchiveKind::Awf)) {
    // 0xFFFFFFFF in extra1 means no loop. Otherwise both values are doubled: an extra1 of 100
    // starts the loop at frame 200.
    if (d.entry->extra1 != 0xFFFFFFFFu) {
      start = 2 * d.entry->extra1;
      end = 2 * d.entry->extra2;
      count = 0xFFFFFFFFu;
      have = true;
    }
  } else {
    SF_INSTRUMENT inst{};
    if (sf_command(h, SFC_GET_INSTRUMENT, &inst, sizeof inst) == SF_TRUE && inst.loop_count > 0) {
      start = inst.loops[0].start;
      end = inst.loops[0].end;
      count = inst.loops[0].count;
      have = true;
    }
  }
  // Without a loop, or with an empty one, the whole sound is a range played once.
  if (!have || start == end) {
    s->loop_start = 0;
    s->loop_end = static_cast<uint32_t>(info.frames);
    s->loops_left.exchange(1);
  } else {
    s->loop_start = start;
    s->loop_end = end;
    // loops_left counts arrivals at loop_end: 3 goes back twice and ends at the third, 1 ends at
    // the first, and 0 is not counted down, so it repeats until stopped.
    s->loops_left.exchange(count);
  }
  return s;
}

// offset counts floats in the buffer, while frames and the result count frames. The request is
// first cut to what the decoder has left, then refused if it would overrun the buffer.
Result<uint32_t> audio_stream_read_float(AudioStream& s, uint32_t offset, int64_t frames) {
  const int64_t remaining = s.info.frames - s.decoder_position;
  int64_t n = frames < 0 ? 0 : frames;
  if (n > (remaining < 0 ? 0 : remaining)) n = remaining < 0 ? 0 : remaining;
  const int64_t ch = s.info.channels > 0 ? s.info.channels : 1;
  if (offset > kMixFrames * 2 || n > (static_cast<int64_t>(kMixFrames * 2) - offset) / ch)
    return Error::InvalidLoopRead;
  if (n == 0) return 0u;
  const sf_count_t got = sf_readf_float(sf(s), s.buffer + offset, n);
  if (Error e = sticky(s); e != Error::None) return e;
  if (got > n || got < 0) return Error::InvalidDecoderRead;
  s.decoder_position += got;
  return static_cast<uint32_t>(got);
}

// The result can be dropped: a failed seek has already been reported or has left its error in the
// mixer.
void cb_seek(AudioStream& s, uint32_t frame) { (void)seek_publish(s, frame); }

// Answers 1 while the sound goes on and 0 once it has ended or failed. The block is zeroed first,
// so a short read leaves silence behind it.
FillResult audio_stream_fill(void* ctx, SampleBuffer& buffer) {
  AudioStream& s = *static_cast<AudioStream*>(ctx);
  if (buffer.capacity > kMixFrames * 2) return {0, Error::InvalidStorage};
  if (buffer.bytes) std::memset(buffer.bytes, 0, buffer.capacity * sizeof(float));
  const uint32_t ch = s.info.channels == 1 ? 1 : 2;
  uint32_t got = 0;
  bool ended = false;
  Error error = Error::None;
  auto read = [&](uint64_t want) {
    if (error != Error::None || want == 0) return;
    Result<uint32_t> r = audio_stream_read_float(s, got * ch, static_cast<int64_t>(want));
    if (!r.ok()) {
      error = r.error;
      return;
    }
    got += r.value;
    s.position.fetch_add(r.value);
  };
  // Goes back to loop_start and says whether to read on. The seek comes before the count, so a
  // sound that ends here is left at loop_start.
  auto wrap = [&]() -> bool {
    if (error != Error::None) return false;
    if (!seek_publish(s, s.loop_start)) {
      ended = true;
      return false;
    }
    const uint32_t left = s.loops_left.load();
    if (left == 1) {
      ended = true;
      return false;
    }
    if (left > 1) s.loops_left.fetch_sub(1);
    return true;
  };
  const uint64_t pos = s.position.load();
  if (pos + kMixFrames < s.loop_end) {
    read(kMixFrames);
    if (got < kMixFrames && wrap()) read(kMixFrames - got);
  } else {
    // The block reaches loop_end: with 100 frames left before it, read 100, go back, then read
    // kMixFrames - 100 from loop_start.
    read(s.loop_end > pos ? s.loop_end - pos : 0);
    if (wrap()) {
      read(kMixFrames - got);
      if (got < kMixFrames && wrap()) read(kMixFrames - got);
    }
  }
  if (error != Error::None) return {0, error};
  // Widens mono in place, last frame first, so that no sample is overwritten before it is read: a
  // b c becomes a a b b c c.
  if (ch == 1)
    for (uint32_t i = got; i-- > 0;) {
      s.buffer[2 * i + 1] = s.buffer[i];
      s.buffer[2 * i] = s.buffer[i];
    }
  MixerVoice* v = voice_slot(s);
  if (!v) return {0, Error::InvalidStreamVoice};
  if (s.fading.load()) {
    float level;
    if (s.fade_position < s.fade_length) {
      // The level is linear in frames and set once per block: from 1 to 0 over 1000 frames,
      // position 250 gives 0.75, published as 75 percent.
      const double t = static_cast<double>(s.fade_position) / static_cast<double>(s.fade_length);
      level = static_cast<float>((static_cast<double>(s.fade_to) - static_cast<double>(s.fade_from)) * t +
                                 static_cast<double>(s.fade_from));
      level = level < 0.0f ? 0.0f : level > 1.0f ? 1.0f : level;
    } else {
      level = s.stop_after_fade ? 0.0f : s.fade_to;
    }
    v->volume = level;
    s.volume_percent.exchange(static_cast<uint32_t>(level * 100.0f));
    // Advances by the frames really read and stops at the maximum instead of wrapping, which would
    // restart the fade.
    s.fade_position = s.fade_position > UINT32_MAX - got ? UINT32_MAX : s.fade_position + got;
    if (s.fade_position >= s.fade_length) {
      s.fading.exchange(0);
      // The target is published so that the next fill, which takes the branch without a fade,
      // keeps this volume.
      s.volume_percent.exchange(static_cast<uint32_t>(s.fade_to * 100.0f));
      if (s.stop_after_fade) {
        (void)seek_publish(s, 0);
        ended = true;
      }
    }
  } else {
    v->volume = static_cast<float>(s.volume_percent.load()) / 100.0f;
  }
  if (ended) {
    // Giving up the voice index lets audio_stream_play start the sound again.
    s.voice.exchange(-1);
    return {0, Error::None};
  }
  return {1, Error::None};
}

void audio_stream_play(AudioStream& s) {
  AudioMixer& m = *s.mixer;
  if (m.silent) return;
  audio_mixer_lock(m);
  // A stream that already holds a voice is left alone, so playing twice does not take a second
  // one. The index is stored before unlocking because the fill needs it to find its voice.
  if (s.voice.load() < 0) {
    std::memset(s.buffer, 0, sizeof s.buffer);
    s.voice.exchange(audio_voice_start(m.buses[s.bus], &s.source, 1.0f));
  }
  audio_mixer_unlock(m);
}

// Rewinds to frame 0, so the next play starts from the beginning. A stream without a voice keeps
// its position.
void audio_stream_stop(AudioStream& s) {
  AudioMixer& m = *s.mixer;
  audio_mixer_lock(m);
  if (MixerVoice* v = voice_slot(s)) {
    (void)seek_publish(s, 0);
    *v = MixerVoice{};
    s.voice.exchange(-1);
  }
  audio_mixer_unlock(m);
}

Error audio_stream_close(AudioStream* s) {
  if (!s) return Error::None;
  // Stopping first takes the stream off its voice before the decoder and the bytes the fill uses
  // go away.
  audio_stream_stop(*s);
  if (s->sound_file) sf_close(sf(*s));
  s->sound_file = nullptr;
  s->converted.reset();
  if (Error e = archive_data_release(s->data); e != Error::None) return e;
  allocator_delete(s->mixer->allocator, s);
  return Error::None;
}

}  // namespace kz3
