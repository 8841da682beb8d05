// games/tavernoki/tavernoki_voice.cpp: the native voice of a parsed WAVE on one
// audio channel: the stream is refilled on the audio thread by its own fill,
// which wraps the WAVE's loop as often as a fill needs.
#include <cstring>

#include "assets/arc/archive.h"
#include "audio/audio_interface.h"
#include "audio/audio_mixer.h"
#include "audio/audio_native.h"
#include "games/tavernoki/tavernoki.h"

namespace kz3 {

// Plays a WAVE on audio channel 0 or 1 through a stream that is refilled block by block.
// tavernoki_voice_play opens the stream, compares it with the parsed header, sets the loop bounds
// and starts a mixer voice whose fill is tavernoki_voice_fill. Both work on the same AudioStream,
// where a voice of -1 means that none is attached. Setup and the first fill happen under the mixer
// lock, and the channel takes the stream only after that fill succeeded.
FillResult tavernoki_voice_fill(void* ctx, SampleBuffer& buffer);

namespace {

// Clears the caller's pointer along with the channel's, so neither outlives the stream. The close
// result is dropped because the callers already have an error to return.
void close_channel(AudioChannel& ch, AudioStream*& stream) {
  if (stream) (void)audio_stream_close(stream);
  stream = nullptr;
  ch.stream = nullptr;
}

}  // namespace

FillResult tavernoki_voice_fill(void* ctx, SampleBuffer& buffer) {
  AudioStream& s = *static_cast<AudioStream*>(ctx);
  (void)buffer;
  // Silence fills whatever part of the block a sound that ends early does not reach.
  std::memset(s.buffer, 0, sizeof s.buffer);
  const uint32_t ch = s.info.channels == 1 ? 1 : 2;
  uint32_t frames = 0;
  while (frames < kMixFrames) {
    if (s.position.load() >= s.loop_end) {
      // 1 marks the last pass. A looping WAVE carries 0, which nothing here changes, so it wraps
      // without end.
      if (s.loops_left.load() == 1) {
        // Only a fill that starts at the end gives up the voice. If frames were already read, they
        // are played first and the next fill ends it.
        if (frames == 0) {
          s.voice.exchange(-1);
          return {0, Error::None};
        }
        break;
      }
      // An empty loop would never advance, and this while would not finish.
      if (s.loop_start >= s.loop_end) return {0, Error::InvalidOriginalWaveLoop};
      const int64_t to = s.loop_start < s.info.frames ? s.loop_start : s.info.frames;
      cb_seek(s, static_cast<uint32_t>(to));
      if (s.decoder_position != to) return {0, Error::InvalidOriginalWaveLoop};
    }
    const uint32_t pos = s.position.load();
    uint32_t n = kMixFrames - frames;
    // Reads stop at the loop end: with a 50-frame loop and room for 120 frames, the passes read
    // 50, 50 and 20.
    if (s.loop_end - pos < n) n = s.loop_end - pos;
    auto got = audio_stream_read_float(s, frames * ch, n);
    if (!got.ok()) return {0, got.error};
    if (got.value < n) return {0, Error::TruncatedOriginalWave};
    frames += n;
    s.position.fetch_add(n);
  }
  if (ch == 1) {
    // Spreads mono to two channels in place. Going backwards matters, as writing frame 0 first
    // would overwrite the sample of frame 1.
    for (uint32_t i = frames; i-- > 0;) {
      s.buffer[2 * i + 1] = s.buffer[i];
      s.buffer[2 * i] = s.buffer[i];
    }
  }
  const int32_t voice = s.voice.load();
  if (voice < 0 || voice >= static_cast<int32_t>(kBusVoices) || s.bus < 0 || s.bus > 4)
    return {0, Error::InvalidStreamVoice};
  MixerVoice& v = s.mixer->buses[s.bus].voices[voice];
  if (s.fading.load()) {
    float level;
    if (s.fade_position < s.fade_length) {
      // Linear between the two levels: from 1.0 to 0.0, position 480 of 1920 gives 0.75. The level
      // is set once per block, and the length test above also keeps zero out of the division.
      level = s.fade_from + (s.fade_to - s.fade_from) * static_cast<float>(s.fade_position) /
                                static_cast<float>(s.fade_length);
      level = level < 0.0f ? 0.0f : level > 1.0f ? 1.0f : level;
    } else {
      level = s.stop_after_fade ? 0.0f : s.fade_to;
    }
    v.volume = level;
    s.volume_percent.exchange(static_cast<uint32_t>(level * 100.0f));
    s.fade_position += frames;
    if (s.fade_position >= s.fade_length) {
      s.fading.exchange(0);
      s.volume_percent.exchange(static_cast<uint32_t>(s.fade_to * 100.0f));
      if (s.stop_after_fade) {
        // A fade that ends in a stop rewinds the stream, detaches the voice and reports no data
        // for this block.
        cb_seek(s, 0);
        s.voice.exchange(-1);
        return {0, Error::None};
      }
    }
  } else {
    v.volume = static_cast<float>(s.volume_percent.load()) / 100.0f;
  }
  // The 1 says that a block is ready and is not a frame count; 0 without an error means the voice
  // has ended.
  return {1, Error::None};
}

Error tavernoki_voice_play(AudioInterface& a, uint32_t channel, ArchiveData* data,
                           const WavLoop& wave) {
  if (channel > 1 || !a.mixer) return Error::InvalidTavernokiAudioChannel;
  AudioChannel& ch = a.channels[channel];
  if (ch.stream) {
    audio_stream_stop(*ch.stream);
    const Error e = audio_stream_close(ch.stream);
    // Cleared before the error is looked at, so the channel does not keep a stream whose close
    // failed.
    ch.stream = nullptr;
    if (e != Error::None) return e;
  }
  ch.name.reset();
  auto opened = mixer_stream_open(*a.mixer, data, static_cast<int32_t>(ch.bus));
  if (!opened.ok()) return opened.error;
  AudioStream* s = opened.value;
  if (!s) return Error::InvalidTavernokiAudioDecoder;
  // A header with 176400 data bytes and 4 bytes per frame expects 44100 frames. A zero block size
  // expects 0 instead of dividing by it.
  const uint64_t frames = wave.block_align ? wave.data_length / wave.block_align : 0;
  if (s->info.samplerate != static_cast<int32_t>(wave.sample_rate) ||
      s->info.channels != wave.channels || static_cast<uint64_t>(s->info.frames) != frames) {
    close_channel(ch, s);
    return Error::InvalidTavernokiAudioDecoder;
  }
  if (wave.has_loop) {
    s->loop_start = wave.loop_start;
    s->loop_end = wave.loop_end;
    s->loops_left.store(0);
  } else {
    s->loop_start = 0;
    s->loop_end = static_cast<uint32_t>(s->info.frames);
    s->loops_left.store(1);
  }
  std::string_view name = archive_data_name(*data);
  const size_t nul = name.find('\0');
  if (nul != std::string_view::npos) name = name.substr(0, nul);
  // Allocated before the lock is taken and the voice started, so running out of memory only
  // requires closing the stream.
  auto copy = OwnedBytes::make(a.allocator, name.size() + 1);
  if (!copy.ok()) {
    close_channel(ch, s);
    return Error::OutOfMemory;
  }
  std::memcpy(copy.value.data(), name.data(), name.size());
  copy.value.data()[name.size()] = 0;
  Error result = Error::None;
  AudioMixer& m = *a.mixer;
  // Keeps the mixer away from the half-prepared source. Errors are collected in result so that
  // every path reaches the unlock.
  audio_mixer_lock(m);
  if (s->voice.load() >= 0) {
    result = Error::AlreadyPlaying;
  } else {
    std::memset(s->buffer, 0, sizeof s->buffer);
    s->source.ctx = s;
    s->source.fill = tavernoki_voice_fill;
    const int32_t voice = audio_voice_start(m.buses[s->bus], &s->source, 1.0f);
    if (voice < 0) {
      result = Error::NoFreeAudioVoice;
    } else {
      // Has to be stored before the first fill, which refuses a stream without a valid voice.
      s->voice.store(voice);
      const FillResult first = tavernoki_voice_fill(s, s->source.buffer);
      if (first.error != Error::None || first.frames == 0) {
        // Withdraws the voice while the lock is still held, so the stream can be closed after the
        // unlock with no voice pointing at it.
        m.buses[s->bus].voices[voice] = MixerVoice{};
        s->voice.store(-1);
        result = first.error != Error::None ? first.error : Error::EmptyOriginalWave;
      }
    }
  }
  audio_mixer_unlock(m);
  if (result != Error::None) {
    close_channel(ch, s);
    return result;
  }
  ch.stream = s;
  ch.name = std::move(copy.value);
  return Error::None;
}

}  // namespace kz3
