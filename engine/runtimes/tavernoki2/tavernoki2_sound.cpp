// runtimes/tavernoki2/tavernoki2_sound.cpp: the five sound channels: WAV files
// decoded once to float stereo and fed to a mixer voice 1,024 frames at a
// time (looping through a sampler loop), the channel operations the sound
// commands reach them through, the scripts' audio command (System 5) with
// its named plays and fades, the battle music, the combat effects and the
// combat pictures and poses the battles load.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "runtimes/tavernoki2/tavernoki2.h"

namespace kz3 {
namespace {

// Turns WAV bytes into a playing channel and lets scripts and battles control it. The play path
// checks the chunks, expands the samples, swaps them into the channel under the mixer lock and
// starts a master-bus voice whose source is the channel; blocks are then pulled through the read
// callback. Named plays, stops and fades go through an operations table and keep names and fade
// records in the audio state, while battle music and effects play on the channels directly. Combat
// loading must put the animation scripts into the arena before an exchange can run them.
constexpr std::string_view kPlaceholder = "********.WAV";
constexpr std::string_view kBattleMusic[14] = {
    "tk204.wav", "tk205.wav", "tk206.wav", "tk207.wav",  "tk208.wav",  "tk209.wav",  "tk215.wav",
    "tk216.wav", "tk2sea.wav", "tk2seb.wav", "tk2sec.wav", "tk2see.wav", "tk2sef.wav", "tk2seg.wav"};
constexpr std::string_view kCombatEffects[15] = {
    "TK2SEH.wav", "TK2SEI.wav", "TK2SEJ.wav", "TK2SEK.wav", "TK2SEL.wav",
    "TK2SEM.wav", "TK2SEN.wav", "TK2SEO.wav", "TK2SEP.wav", "TK2SEQ.wav",
    "TK2SER.wav", "TK2SER.wav", "TK2SEE.wav", "TK2SEF.wav", "TK2SET.wav"};
// Arena offset of the attacker's animation script; the defender's follows straight after it.
constexpr uint64_t kCombatScripts = 1028576;

AudioBus& master(AudioMixer& m) { return m.buses[static_cast<uint32_t>(MixerBusId::Master)]; }
bool sound_device_open(const AudioMixer* m) { return m && m->open == 1 && m->device_id != 0; }
// v is in hundredths of a decibel: 0 gives 1.0, -2000 gives 0.1 and -5000 about 0.003.
float gain_of(int32_t v) { return std::pow(10.0f, static_cast<float>(v) / 2000.0f); }

void free_samples(Tavernoki2Services& s, Tavernoki2SoundChannel& c) {
  // The byte size must equal the one allocated, so sample_count has to stay unchanged until this
  // call.
  if (c.samples) allocator_free(s.allocator, c.samples, c.sample_count * sizeof(float), alignof(float));
  c.samples = nullptr;
  c.sample_count = 0;
}

// Clears the channel's own voice; the caller holds the lock.
void detach_voice(Tavernoki2Services& s, uint32_t k) {
  Tavernoki2SoundChannel& c = s.channels[k];
  // The slot may have gone to another sound since, so it is wiped only when its source is still
  // this channel.
  if (tavernoki2_channel_owns_voice(s, k)) master(*s.mixer).voices[c.voice] = MixerVoice{};
  c.voice = -1;
}

// Everything of a channel but its voice, volume and block buffer.
void clear_sound(Tavernoki2SoundChannel& c) {
  // The sample buffer and its count also stay, which lets callers run free_samples after this.
  c.data_offset = c.data_length = 0;
  c.rate = c.loop_start = c.loop_end = 0;
  c.looped = 0;
  c.channels = c.bits = c.block_align = 0;
  c.loaded = 0;
  c.position = 0;
}

// The pointers look into the caller's bytes; a null fmt or smpl means that the chunk was absent.
struct WavChunks {
  const uint8_t* fmt = nullptr;
  uint64_t fmt_length = 0;
  const uint8_t* smpl = nullptr;
  uint64_t smpl_length = 0;
  uint64_t data_offset = 0;
  uint64_t data_length = 0;
  bool has_data = false;
};

Result<WavChunks> wav_chunks(std::span<const uint8_t> b) {
  const uint64_t n = b.size();
  if (n < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    return Error::InvalidTavernoki2Wave;
  const uint64_t riff = load_le32(b.data() + 4);
  if (riff < 4 || riff + 8 > n) return Error::InvalidTavernoki2Wave;
  // The RIFF size leaves out its first 8 bytes, so a size of 36 ends at byte 44; bytes after that
  // are ignored.
  const uint64_t end = riff + 8;
  WavChunks w;
  uint64_t at = 12;
  while (at < end) {
    if (end - at < 8) return Error::InvalidTavernoki2Wave;
    const uint8_t* id = b.data() + at;
    const uint64_t len = load_le32(id + 4);
    const uint64_t data = at + 8;
    // Comparing with the space left avoids an overflow in data + len; the check above ensures that
    // data does not pass end.
    if (len > end - data) return Error::InvalidTavernoki2Wave;
    if (std::memcmp(id, "fmt ", 4) == 0) {
      if (w.fmt || len < 16) return Error::InvalidTavernoki2Wave;
      w.fmt = b.data() + data;
      w.fmt_length = len;
    } else if (std::memcmp(id, "smpl", 4) == 0) {
      if (w.smpl || len < 36) return Error::InvalidTavernoki2Wave;
      // A sampler chunk has a 36-byte head and 24 bytes per loop, so a non-zero loop count needs
      // at least 60.
      if (load_le32(b.data() + data + 28) != 0 && len < 60) return Error::InvalidTavernoki2Wave;
      w.smpl = b.data() + data;
      w.smpl_length = len;
    } else if (std::memcmp(id, "data", 4) == 0) {
      if (w.has_data) return Error::InvalidTavernoki2Wave;
      w.has_data = true;
      w.data_offset = data;
      w.data_length = len;
    }
    // Chunks are padded to an even length: 5 bytes of data at 20 put the next chunk at 26. A
    // missing pad after the last chunk only takes at one past end, which stops the loop.
    at = data + len + (len & 1);
  }
  return w;
}

// --- The channel operations ---------------------------------------------------------

Error check_channel(Tavernoki2Services& s, uint32_t n) {
  if (n >= kTavernoki2Channels) return Error::InvalidTavernoki2AudioChannel;
  if (!sound_device_open(s.mixer)) return Error::Tavernoki2AudioDeviceNotInitialized;
  return Error::None;
}

Error ops_play(Tavernoki2Services& s, uint32_t n, std::string_view name) {
  Result<std::span<const uint8_t>> bytes = s.open_resource(*s.machine, 0, name);
  if (!bytes.ok()) return bytes.error;
  return tavernoki2_wav_play(s, n, bytes.value);
}
Error ops_unload(Tavernoki2Services& s, uint32_t n) {
  KZ3_TRY(tavernoki2_channel_stop(s, n));
  KZ3_TRY(check_channel(s, n));
  Tavernoki2SoundChannel& c = s.channels[n];
  audio_mixer_lock(*s.mixer);
  // The voice goes before the samples it reads, all under one lock so that the mixer cannot pull
  // from a freed buffer.
  detach_voice(s, n);
  free_samples(s, c);
  clear_sound(c);
  audio_mixer_unlock(*s.mixer);
  return Error::None;
}
Result<uint32_t> ops_volume(Tavernoki2Services& s, uint32_t n) {
  KZ3_TRY(check_channel(s, n));
  return static_cast<uint32_t>(s.channels[n].volume);
}
Tavernoki2Answer ops_playing(Tavernoki2Services& s, uint32_t n) {
  if (Error e = check_channel(s, n); e != Error::None) return {e, 0};
  audio_mixer_lock(*s.mixer);
  const bool own = tavernoki2_channel_owns_voice(s, n);
  audio_mixer_unlock(*s.mixer);
  return {Error::None, static_cast<uint8_t>(own)};
}
Tavernoki2Answer ops_fade_switch(Tavernoki2Services& s) { return s.query_flag(*s.machine); }
Result<uint32_t> ops_now(Tavernoki2Services& s) { return s.now_ms(*s.machine); }
Tavernoki2Answer ops_poll(Tavernoki2Services& s) { return s.poll_input(*s.machine); }
Error ops_notify(Tavernoki2Services& s) { return s.host_notify(*s.machine); }

void set_name(Tavernoki2ChannelName& r, std::string_view name) {
  r = Tavernoki2ChannelName{};
  r.length = name.size();
  // Needs a name shorter than the field; the record was just cleared, so a NUL then follows it.
  std::memcpy(r.name, name.data(), name.size());
}

size_t name_length(std::string_view name) {
  const size_t nul = name.find('\0');
  return nul == std::string_view::npos ? name.size() : nul;
}

// A numeric parameter i of the list (its raw slot; 0 past the list).
Result<uint32_t> sound_param(const Tavernoki2Machine& m, const VmParams& p, uint32_t i) {
  // The kind is checked just for a parameter the call supplied; with a shorter list, slot i is
  // read as it stands, and 0 is for an i beyond the slots.
  if (p.count > i && p.entries[i].kind != kParamNumber)
    return Error::InvalidTavernoki2NumericParameter;
  return i < kCoreParamSlots ? m.vm.params[i].number : 0u;
}

// A file of the battles: from `archive` when its switch is set, else the
// game folder.
Tavernoki2Found battle_file(Tavernoki2Machine& m, uint32_t archive, bool use_archive,
                            std::string_view name) {
  if (use_archive) return tavernoki2_archive_find(m.archives, archive, name, false);
  return tavernoki2_find_file(m.files, name);
}

Error play_table(Tavernoki2Machine& m, uint32_t channel, std::string_view name) {
  Tavernoki2Services& s = m.services;
  if (!sound_device_open(s.mixer)) return Error::Tavernoki2AudioDeviceNotInitialized;
  KZ3_TRY(tavernoki2_channel_stop(s, channel));
  KZ3_TRY(ops_unload(s, channel));
  Tavernoki2Found f = battle_file(m, kT2ArcMusic, m.archives.music_archive != 0, name);
  if (f.error != Error::None) return f.error;
  if (!f.found) return Error::MissingTavernoki2File;
  return tavernoki2_wav_play(s, channel, f.bytes.bytes());
}

}  // namespace

bool tavernoki2_channel_owns_voice(Tavernoki2Services& s, uint32_t k) {
  const Tavernoki2SoundChannel& c = s.channels[k];
  if (!s.mixer || c.voice < 0 || c.voice >= static_cast<int32_t>(kBusVoices)) return false;
  const MixerVoice& v = master(*s.mixer).voices[c.voice];
  // Voice slots are reused, so the index alone proves nothing; the slot must still stream from
  // this channel's own source.
  return v.state == kVoiceStreaming && v.source == &c.sound;
}

void tavernoki2_channels_release(Tavernoki2Services& s) {
  for (uint32_t k = 0; k < kTavernoki2Channels; ++k) {
    Tavernoki2SoundChannel& c = s.channels[k];
    // Works without a mixer too: detach_voice then finds no owned voice and only resets the index.
    if (s.mixer) audio_mixer_lock(*s.mixer);
    detach_voice(s, k);
    free_samples(s, c);
    clear_sound(c);
    if (s.mixer) audio_mixer_unlock(*s.mixer);
  }
}

Error tavernoki2_wav_play(Tavernoki2Services& s, uint32_t k, std::span<const uint8_t> bytes) {
  KZ3_TRY(check_channel(s, k));
  KZ3_TRY_READ(w, wav_chunks(bytes));
  if (!w.fmt || !w.has_data) return Error::InvalidTavernoki2Wave;
  const uint16_t tag = load_le16(w.fmt);
  const uint16_t channels = load_le16(w.fmt + 2);
  const uint32_t rate = load_le32(w.fmt + 4);
  const uint16_t align = load_le16(w.fmt + 12);
  const uint16_t bits = load_le16(w.fmt + 14);
  // Accepts uncompressed 8 or 16-bit mono or stereo in whole frames; align must match, so 16-bit
  // stereo needs 2 * 16 / 8 = 4.
  if (tag != 1 || rate == 0 || (channels != 1 && channels != 2) || (bits != 8 && bits != 16) ||
      align != channels * bits / 8 || w.data_length == 0 || w.data_length % align != 0)
    return Error::InvalidTavernoki2Wave;
  const uint64_t frames = w.data_length / align;
  uint32_t loop_start = 0, loop_end = 0;
  const bool looped = w.smpl && load_le32(w.smpl + 28) != 0;
  if (looped) {
    loop_start = load_le32(w.smpl + 44);
    loop_end = load_le32(w.smpl + 48);
    // loop_end is exclusive and may equal frames. An empty loop has to be refused, or
    // tavernoki2_wav_read would jump back to the same position forever.
    if (loop_start >= loop_end || loop_end > frames) return Error::InvalidTavernoki2WaveLoop;
  }
  const uint64_t count = 2 * frames;
  // Decoding into a new buffer before taking the lock leaves the old sound playing if memory runs
  // out and keeps the locked part short.
  auto* samples =
      static_cast<float*>(allocator_alloc(s.allocator, count * sizeof(float), alignof(float)));
  if (!samples) return Error::OutOfMemory;
  const uint8_t* data = bytes.data() + w.data_offset;
  for (uint64_t f = 0; f < frames; ++f) {
    const uint8_t* at = data + f * align;
    float v[2];
    for (uint16_t c = 0; c < channels; ++c) {
      // 8-bit samples are unsigned around 128 (0 becomes -1.0, 192 becomes 0.5); 16-bit ones are
      // signed (-16384 becomes -0.5).
      v[c] = bits == 8 ? (static_cast<float>(at[c]) - 128.0f) / 128.0f
                       : static_cast<float>(static_cast<int16_t>(load_le16(at + 2 * c))) / 32768.0f;
    }
    samples[2 * f] = v[0];
    samples[2 * f + 1] = channels == 2 ? v[1] : v[0];
  }
  Tavernoki2SoundChannel& ch = s.channels[k];
  AudioMixer& mx = *s.mixer;
  audio_mixer_lock(mx);
  // The old voice is cleared before its samples are freed, and sample_count is replaced only after
  // free_samples has used it.
  detach_voice(s, k);
  free_samples(s, ch);
  ch.samples = samples;
  ch.sample_count = count;
  ch.data_offset = w.data_offset;
  ch.data_length = w.data_length;
  ch.rate = rate;
  ch.loop_start = loop_start;
  ch.loop_end = loop_end;
  ch.looped = looped ? 1 : 0;
  ch.channels = channels;
  ch.bits = bits;
  ch.block_align = align;
  ch.loaded = 1;
  ch.position = 0;
  ch.volume = 0;
  // The voice keeps the address of ch.sound, which is also how ownership is told, so the channel
  // must not move in memory while it plays.
  ch.sound = StreamSource{&ch, tavernoki2_wav_read, SampleBuffer{}};
  // The first block is filled before the voice starts, so a read error ends the play with no voice
  // taken.
  const FillResult first = tavernoki2_wav_read(&ch, ch.sound.buffer);
  if (first.error != Error::None) {
    ch.voice = -1;
    clear_sound(ch);
    audio_mixer_unlock(mx);
    free_samples(s, ch);
    return first.error;
  }
  const int32_t voice = audio_voice_start(master(mx), &ch.sound, 1.0f);
  if (voice < 0) {
    ch.voice = -1;
    clear_sound(ch);
    audio_mixer_unlock(mx);
    free_samples(s, ch);
    return Error::NoTavernoki2AudioVoice;
  }
  ch.voice = voice;
  audio_mixer_unlock(mx);
  return Error::None;
}

FillResult tavernoki2_wav_read(void* channel, SampleBuffer& block) {
  Tavernoki2SoundChannel& c = *static_cast<Tavernoki2SoundChannel*>(channel);
  if (!c.loaded || !c.samples) return {0, Error::MissingTavernoki2Wave};
  const uint64_t frames = c.sample_count / 2;
  const uint64_t end = c.looped ? c.loop_end : frames;
  uint32_t filled = 0;
  // One block may pass the loop point more than once. With a loop from 100 to 600 and position 0,
  // it takes 600 frames, jumps to 100 and takes 424 more, leaving position 524.
  while (filled < kTavernoki2BlockFrames) {
    // end - c.position is unsigned, so a position past end has to be stopped before the
    // subtraction.
    if (c.position > end) return {0, Error::InvalidTavernoki2AudioPosition};
    if (c.position == end) {
      if (!c.looped) break;
      c.position = c.loop_start;
      continue;
    }
    const uint64_t room = kTavernoki2BlockFrames - filled;
    const uint64_t n = end - c.position < room ? end - c.position : room;
    std::memcpy(c.block + 2 * filled, c.samples + 2 * c.position, n * 2 * sizeof(float));
    filled += static_cast<uint32_t>(n);
    c.position += n;
  }
  // Once an unlooped sound is used up, filled is 0 and the block carries null data; the block
  // before that may be short.
  block.bytes = filled ? c.block : nullptr;
  // A frame is two 4-byte floats: 1,024 frames make 8,192 bytes and 2,048 values.
  block.byte_length = uint64_t{filled} * 8;
  block.capacity = 2 * filled;
  block.rate = c.rate;
  block.format = kSampleF32;
  return {filled, Error::None};
}

Tavernoki2SoundOps tavernoki2_sound_ops(Tavernoki2Services& s) {
  // Filled by position, so the order must follow the members of Tavernoki2SoundOps.
  return {&s,         ops_play,       tavernoki2_channel_stop, ops_unload, tavernoki2_channel_set_volume,
          ops_volume, ops_playing,    ops_fade_switch,         ops_now,    ops_poll,
          ops_notify};
}

// Gives up only the voice; the samples stay loaded until an unload, a release or the next play.
Error tavernoki2_channel_stop(Tavernoki2Services& s, uint32_t n) {
  KZ3_TRY(check_channel(s, n));
  audio_mixer_lock(*s.mixer);
  detach_voice(s, n);
  audio_mixer_unlock(*s.mixer);
  return Error::None;
}

Error tavernoki2_channel_set_volume(Tavernoki2Services& s, uint32_t n, int32_t v) {
  if (v < -10000 || v > 0) return Error::InvalidTavernoki2AudioVolume;
  KZ3_TRY(check_channel(s, n));
  Tavernoki2SoundChannel& c = s.channels[n];
  // Kept even with no voice playing, so ops_volume reports it; the next play sets it back to 0.
  c.volume = v;
  audio_mixer_lock(*s.mixer);
  if (tavernoki2_channel_owns_voice(s, n)) master(*s.mixer).voices[c.voice].volume = gain_of(v);
  audio_mixer_unlock(*s.mixer);
  return Error::None;
}

Error tavernoki2_play_named(Tavernoki2AudioState& a, const Tavernoki2SoundOps& ops, uint32_t k,
                            std::string_view name, bool notify) {
  name = name.substr(0, name_length(name));
  if (name.size() >= sizeof a.pending.name) return Error::InvalidTavernoki2AudioName;
  if (k >= kTavernoki2Channels) return Error::InvalidTavernoki2AudioChannel;
  Tavernoki2Services& s = *ops.services;
  // Drops any running fade first, so that it is not carried over to the new sound.
  a.fades[k] = Tavernoki2ChannelFade{};
  KZ3_TRY(ops.stop(s, k));
  KZ3_TRY(ops.unload(s, k));
  set_name(a.channels[k], name);
  KZ3_TRY(ops.play(s, k, name));
  (k == 0 ? a.music_faded : a.sound_faded) = 0;
  if (notify) return ops.notify(s);
  return Error::None;
}

Error tavernoki2_fade_channel(Tavernoki2AudioState& a, const Tavernoki2SoundOps& ops, uint32_t k,
                              bool wait) {
  if (k >= kTavernoki2Channels) return Error::InvalidTavernoki2AudioChannel;
  Tavernoki2Services& s = *ops.services;
  const Tavernoki2Answer sw = ops.fade_switch(s);
  if (sw.error != Error::None) return sw.error;
  Tavernoki2ChannelFade& f = a.fades[k];
  if (!sw.value) {
    f.active = 0;
    KZ3_TRY(ops.stop(s, k));
  } else {
    const Tavernoki2Answer playing = ops.playing(s, k);
    if (playing.error != Error::None) return playing.error;
    if (playing.value) {
      KZ3_TRY_READ(volume, ops.volume(s, k));
      KZ3_TRY_READ(now, ops.now_ms(s));
      // The volume comes back as unsigned; the cast restores it, 4294962296 being -5000, the level
      // at which a channel is stopped instead of faded further.
      const int32_t v = static_cast<int32_t>(volume);
      if (v == -5000) {
        KZ3_TRY(ops.stop(s, k));
        f.active = 0;
      } else {
        f.active = 1;
      }
      // The deadline is 50 ms ahead; channel 0 gets interval 2, the others 1.
      f.next_ms = static_cast<int32_t>(now + 50);
      f.interval = k == 0 ? 2 : 1;
      f.counter = 0;
      f.volume = v;
    }
    if (wait) {
      // The loop lowers no volume itself: it polls until the channel no longer plays or a poll
      // answers anything but 1.
      for (;;) {
        const Tavernoki2Answer step = ops.poll(s);
        if (step.error != Error::None) return step.error;
        if (step.value != 1) break;
        const Tavernoki2Answer still = ops.playing(s, k);
        if (still.error != Error::None) return still.error;
        if (!still.value) break;
      }
    }
  }
  set_name(a.channels[k], kPlaceholder);
  if (!wait) (k == 0 ? a.music_faded : a.sound_faded) = 1;
  return ops.notify(s);
}

Error tavernoki2_system_audio(Tavernoki2Machine& m, const VmParams& p) {
  KZ3_TRY_READ(op, sound_param(m, p, 0));
  Tavernoki2AudioState& a = m.audio;
  const Tavernoki2SoundOps ops = tavernoki2_sound_ops(m.services);
  Tavernoki2Services& s = m.services;
  auto name = [&]() -> Result<std::string_view> {
    if (p.count < 2) return Error::MissingTavernoki2AudioName;
    return tavernoki2_slot_name(p, 1);
  };
  auto stop_now = [&](uint32_t k) -> Error {
    a.fades[k].active = 0;
    KZ3_TRY(ops.stop(s, k));
    set_name(a.channels[k], kPlaceholder);
    return ops.notify(s);
  };
  auto sound_channel = [&](uint32_t i) -> Result<uint32_t> {
    // Script channels 0 to 2 map to mixer channels 2 to 4; channel 0 carries the music.
    KZ3_TRY_READ(c, sound_param(m, p, i));
    if (c > 2) return Error::InvalidTavernoki2AudioChannel;
    return c + 2;
  };
  switch (op) {
    case 0: {
      KZ3_TRY_READ(n, name());
      return tavernoki2_play_named(a, ops, 0, n, true);
    }
    case 1: return stop_now(0);
    case 2: return tavernoki2_fade_channel(a, ops, 0, false);
    case 3: return tavernoki2_fade_channel(a, ops, 0, true);
    case 4: {
      KZ3_TRY_READ(n, name());
      const std::string_view kept = n.substr(0, name_length(n));
      if (kept.size() >= sizeof a.pending.name) return Error::InvalidTavernoki2AudioName;
      set_name(a.pending, kept);
      a.pending_music = 1;
      return Error::None;
    }
    case 5: {
      if (!a.pending_music) return Error::None;
      const std::string_view kept(a.pending.name, a.pending.length);
      KZ3_TRY(tavernoki2_play_named(a, ops, 0, kept, false));
      // Cleared only after the play has worked, so a failed one can be tried again by the same
      // command.
      a.pending_music = 0;
      return Error::None;
    }
    case 6: {
      KZ3_TRY_READ(n, name());
      KZ3_TRY_READ(k, sound_channel(2));
      return tavernoki2_play_named(a, ops, k, n, true);
    }
    case 7: {
      KZ3_TRY_READ(k, sound_channel(1));
      return stop_now(k);
    }
    case 8:
    case 9: {
      KZ3_TRY_READ(k, sound_channel(1));
      return tavernoki2_fade_channel(a, ops, k, op == 9);
    }
    default: return Error::None;
  }
}

Error tavernoki2_play_battle_music(Tavernoki2Machine& m, uint32_t n) {
  if (n >= 14) return Error::InvalidTavernoki2BattleMusic;
  return play_table(m, 0, kBattleMusic[n]);
}

Error tavernoki2_play_combat_effect(Tavernoki2Machine& m, uint32_t n) {
  if (n >= 15) return Error::InvalidTavernoki2CombatEffect;
  // Effects use channel 2, the same as script sound channel 0, so each replaces the other.
  KZ3_TRY(play_table(m, 2, kCombatEffects[n]));
  m.display.dirty = 1;
  return Error::None;
}

Tavernoki2Answer tavernoki2_anim_wait_step(Tavernoki2MemoryView& v) {
  return tavernoki2_input_wait(*v.context.input);
}

std::span<uint8_t> vm_file_data_area(const VmMemory& m) {
  const uint64_t start = m.layout ? m.layout->file_data_offset : 0;
  // The area is cut to the memory's size, and is empty with no image or when it would start at or
  // past its end.
  const uint64_t end = m.size < kTavernoki2FileDataEnd ? m.size : kTavernoki2FileDataEnd;
  if (!m.image || start >= end) return {};
  return {m.image + start, static_cast<size_t>(end - start)};
}

Error tavernoki2_load_unit_graphics(Tavernoki2Game& g, uint64_t attacker, uint64_t defender,
                                    uint64_t extra) {
  Tavernoki2Machine& m = *g.machine;
  Tavernoki2CombatRecord& c = g.combat;
  c.request[0] = attacker;
  c.request[1] = defender;
  c.request[2] = extra;
  c.initialised = 1;
  const uint64_t units[2] = {attacker, defender};
  const Tavernoki2MemoryView& v = m.view;
  uint64_t script_at = kCombatScripts;
  for (int side = 0; side < 2; ++side) {
    // Indices run to 127 and types to 95; the index is tested first because it selects the record
    // whose type is read.
    if (units[side] > 127 || g.map.units[units[side]].type > 95) return Error::InvalidTavernoki2Unit;
    const uint8_t type = g.map.units[units[side]].type;
    char name[16];
    const int len = std::snprintf(name, sizeof name, "%u.gp8", static_cast<unsigned>(type));
    Tavernoki2Found pic = battle_file(m, kT2ArcBg, m.archives.bg_archive != 0, {name, size_t(len)});
    if (pic.error != Error::None) return pic.error;
    if (!pic.found) return Error::MissingTavernoki2File;
    // Both packed pictures use the same arena spot in turn: the first is already decoded into
    // surface 1 when the second overwrites it.
    const uint64_t cg = load_le32(m.vm_image + kT2CgOffset);
    if (cg > v.arena_size || pic.bytes.size() > v.arena_size - cg)
      return Error::Tavernoki2CombatOutsideArena;
    std::memcpy(v.arena + cg, pic.bytes.data(), pic.bytes.size());
    const Tavernoki2Gp8Result r = tavernoki2_gp8_decode(
        m.display.allocator, c.ring, m.display.surfaces[1], {v.arena + cg, pic.bytes.size()}, 0, false);
    if (r.error != Error::None) return r.error;
  }
  for (int side = 0; side < 2; ++side) {
    const uint8_t type = g.map.units[units[side]].type;
    char name[16];
    const int len = std::snprintf(name, sizeof name, "%u.s4", static_cast<unsigned>(type));
    Tavernoki2Found s4 = tavernoki2_find_data_file(m.archives, {name, size_t(len)});
    if (s4.error != Error::None) return s4.error;
    if (script_at > v.arena_size || s4.bytes.size() > v.arena_size - script_at)
      return Error::Tavernoki2CombatOutsideArena;
    std::memcpy(v.arena + script_at, s4.bytes.data(), s4.bytes.size());
    c.script_offset[side] = script_at;
    c.script_size[side] = s4.bytes.size();
    // The scripts lie back to back: a first script of 3,000 bytes puts the second at 1,031,576.
    script_at += s4.bytes.size();
  }
  return Error::None;
}

Error tavernoki2_combat_exchange(Tavernoki2Game& g, uint64_t unit, uint8_t animation) {
  Tavernoki2Machine& m = *g.machine;
  Tavernoki2CombatRecord& c = g.combat;
  if (!c.initialised) return Error::UninitializedTavernoki2Combat;
  int side = -1;
  if (unit == c.request[0]) side = 0;
  else if (unit == c.request[1]) side = 1;
  if (side < 0) return Error::InvalidTavernoki2CombatUnit;
  Tavernoki2MemoryView& v = m.view;
  const uint64_t off = c.script_offset[side], size = c.script_size[side];
  const uint64_t data = load_le32(m.vm_image + kT2DataOffset);
  if (off > v.arena_size || size > v.arena_size - off || data > v.arena_size ||
      size > v.arena_size - data)
    return Error::Tavernoki2CombatOutsideArena;
  // The animation runs from a copy at the data offset; memmove allows the two ranges to overlap.
  std::memmove(v.arena + data, v.arena + off, size);
  KZ3_TRY(tavernoki2_anim_load(v, static_cast<uint32_t>(data), 0, animation));
  v.sequences[0].state = 2;
  for (;;) {
    const Tavernoki2Answer step = tavernoki2_anim_wait_step(v);
    if (step.error != Error::None) return step.error;
    // State 255 means that the sequence has ended; a wait answer other than 1 also leaves the
    // loop, and the state is then set to 255 either way.
    if (step.value != 1 || v.sequences[0].state == 255) break;
  }
  v.sequences[0].state = 255;
  return Error::None;
}

// n indexes kCombatEffects, so 15 and above are refused.
Error tavernoki2_combat_hook(Tavernoki2Game& g, uint32_t n) {
  return tavernoki2_play_combat_effect(*g.machine, n);
}

}  // namespace kz3
