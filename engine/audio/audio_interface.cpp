// audio/audio_interface.cpp: the six channels. A channel holds one stream and the
// name it was played under; volumes and fades act on the stream or on the
// channel's bus. Everything here runs on the engine thread.
#include "audio/audio_interface.h"

#include <cmath>
#include <cstring>

namespace kz3 {
namespace {

// Script requests for a channel are turned into work on its stream or on the mixer bus it is
// assigned to. Playing loads data, closes the channel's old stream, then opens and starts a new
// one; stopping closes the stream before freeing the name. Volume levels become percent and then a
// 0..1 gain, applied at once or handed to the mixer as fade fields written under its lock. Waiting
// calls poll those fades while pumping the platform. The two-slot fade at the end keeps its own
// state and works only through callbacks.
float clamp01(float x) { return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x; }

float percent_gain(int32_t percent) { return clamp01(static_cast<float>(percent) / 100.0f); }

// Frames of a fade: 64 bits, clamped to u32; a negative duration is 0.
uint32_t fade_frames(int32_t duration_ms, uint32_t rate) {
  if (duration_ms <= 0) return 0;
  // Widening before the multiplication prevents overflow: 1500 ms at 44100 Hz gives 66150000 /
  // 1000 = 66150 frames.
  const uint64_t f = static_cast<uint64_t>(duration_ms) * rate / 1000u;
  return f > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(f);
}

void report(AudioInterface& a, const AudioDiagRecord& r) {
  if (a.diag) a.diag(a.diag_ctx, r);
}

// Names end at their first NUL, so a view over a padded buffer compares equal to the plain name.
std::string_view cut_nul(std::string_view s) {
  const size_t z = s.find('\0');
  return z == std::string_view::npos ? s : s.substr(0, z);
}

Error close_channel_stream(AudioChannel& c) {
  if (!c.stream) return Error::None;
  AudioStream* s = c.stream;
  audio_stream_stop(*s);
  // The channel lets go of the stream before the close, so a failed close leaves no pointer behind
  // and a later stop does not close it twice.
  c.stream = nullptr;
  return audio_stream_close(s);
}

Error pump_and_sleep(AudioInterface& a) {
  // Both hooks are checked before either runs, so a wait loop cannot pump without also sleeping.
  if (!a.platform.pump || !a.platform.sleep) return Error::UnboundOperation;
  if (Error e = a.platform.pump(a.platform.ctx); e != Error::None) return e;
  return a.platform.sleep(a.platform.ctx, 16);
}

// The channel index must already be checked by the caller. Null means there is no mixer or the bus
// number is out of range.
AudioBus* channel_bus(AudioInterface& a, uint32_t channel) {
  const uint32_t b = a.channels[channel].bus;
  if (!a.mixer || b >= kMixerBuses) return nullptr;
  return &a.mixer->buses[b];
}

Error stop_numbered(AudioInterface& a, uint32_t channel) {
  AudioChannel& c = a.channels[channel];
  const Error e = close_channel_stream(c);
  if (e != Error::None) return e;
  c.name.reset();
  return Error::None;
}

}  // namespace

void audio_interface_set_buses(AudioInterface& a, uint32_t channel3_bus) {
  static constexpr uint32_t kBuses[kAudioChannels] = {0, 1, 1, 1, 2, 2};
  for (uint32_t i = 0; i < kAudioChannels; ++i) a.channels[i].bus = kBuses[i];
  // Replaces the table's entry for channel 3. Channels 1 and 2 share bus 1, and 4 and 5 share bus
  // 2, so a bus volume or bus stop reaches both channels of a pair.
  a.channels[3].bus = channel3_bus;
}

int32_t audio_level_percent(int32_t level) {
  if (level > 0) level = 0;
  if (level < -5000) level = -5000;
  // 2000 units are a factor of ten in amplitude. Level -2000 gives 0.1 and so 10 percent; -600
  // gives about 0.501, which rounds to 50; -5000 gives about 0.3, which rounds to 0.
  const float gain = std::pow(10.0f, static_cast<float>(level) / 2000.0f);
  const auto x = static_cast<float>(static_cast<double>(gain) * 100.0 + 0.5);
  return static_cast<int32_t>(std::floor(x));
}

Error audio_channel_play(AudioInterface& a, uint8_t kind, uint32_t channel,
                         std::string_view name, uint8_t flags) {
  name = cut_nul(name);
  if (!a.loader.load) return Error::UnboundOperation;
  Result<ArchiveData*> r = a.loader.load(a.loader.ctx, kind, name);
  if (!r.ok()) return r.error;
  // A sound that was not found is only a warning: the call succeeds and whatever the channel was
  // playing goes on.
  if (!r.value) {
    report(a, AudioDiagRecord{0, name.data(), name.size(), static_cast<uint8_t>(kind & 7), 2});
    return Error::None;
  }
  const Error played = audio_channel_play_file(a, channel, r.value, flags);
  // The loader's reference is given back whether or not the play worked, because
  // audio_channel_play_file never releases data. A play error takes precedence over a release
  // error.
  const Error released = archive_data_release(r.value);
  return played != Error::None ? played : released;
}

Error audio_channel_play_file(AudioInterface& a, uint32_t channel, ArchiveData* data,
                              uint8_t flags) {
  if (channel >= kAudioChannels) return Error::InvalidAudioChannel;
  if (!data || !data->entry || !a.mixer) return Error::InvalidMixer;
  AudioChannel& c = a.channels[channel];
  const std::string_view name = cut_nul(archive_data_name(*data));
  // Flag bit 0 means do not restart: if the channel is already playing this name, the stream is
  // left as it is. Without the bit, the same sound starts again from a new stream.
  if ((flags & 1) && c.stream && audio_stream_playing(*c.stream) && c.name.text() == name)
    return Error::None;
  if (Error e = close_channel_stream(c); e != Error::None) return e;
  c.name.reset();
  Result<AudioStream*> s = mixer_stream_open(*a.mixer, data, static_cast<int32_t>(c.bus));
  if (!s.ok()) return s.error;
  // A successful open may still yield no stream; the channel then stays empty and the call counts
  // as done.
  if (!s.value) return Error::None;
  c.stream = s.value;
  audio_stream_play(*c.stream);
  Result<OwnedBytes> copy = OwnedBytes::copy_of(
      a.allocator, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(name.data()), name.size()),
      true);
  if (!copy.ok()) return Error::OutOfMemory;
  c.name = std::move(copy.value);
  return Error::None;
}

Result<bool> audio_channel_playing(const AudioInterface& a, uint32_t channel) {
  if (channel >= kAudioChannels) return Error::InvalidAudioChannel;
  const AudioStream* s = a.channels[channel].stream;
  return s != nullptr && audio_stream_playing(*s);
}

Error audio_channel_set_volume(AudioInterface& a, uint32_t channel, int32_t level) {
  if (channel >= kAudioChannels) return Error::InvalidAudioChannel;
  AudioBus* bus = channel_bus(a, channel);
  if (!bus || !a.mixer->open) return Error::None;
  audio_mixer_lock(*a.mixer);
  // The fade is ended under the same lock as the write, so it cannot go on to overwrite the new
  // volume.
  audio_bus_fade_stop(*bus);
  bus->volume = percent_gain(audio_level_percent(level));
  audio_mixer_unlock(*a.mixer);
  return Error::None;
}

Error audio_channel_set_bus_volume(AudioInterface& a, uint32_t channel, float volume) {
  if (channel >= kAudioChannels) return Error::InvalidAudioChannel;
  AudioBus* bus = channel_bus(a, channel);
  if (!bus || !a.mixer->open) return Error::None;
  audio_mixer_lock(*a.mixer);
  audio_bus_fade_stop(*bus);
  bus->volume = clamp01(volume);
  audio_mixer_unlock(*a.mixer);
  return Error::None;
}

Error audio_channel_volume_fade(AudioInterface& a, uint32_t channel, int32_t level,
                                int32_t duration_ms, uint8_t stop, uint8_t wait) {
  if (channel >= kAudioChannels) return Error::InvalidAudioChannel;
  AudioStream* s = a.channels[channel].stream;
  if (!s) return Error::None;
  const int32_t pct = audio_level_percent(level);
  // A stream already at the target percent ends the call here, before stop or wait has any effect.
  if (static_cast<uint32_t>(pct) == s->volume_percent.load()) return Error::None;
  AudioMixer& m = *s->mixer;
  if (duration_ms > 0 && !m.silent) {
    audio_mixer_lock(m);
    s->stop_after_fade = stop;
    // A stream's fade is counted in frames at its own sample rate, while the bus fade in
    // audio_channel_set_volume_ext uses kMixRate.
    s->fade_length = fade_frames(duration_ms, static_cast<uint32_t>(s->info.samplerate));
    s->fade_position = 0;
    s->fade_from = static_cast<float>(s->volume_percent.load()) / 100.0f;
    s->fade_to = percent_gain(pct);
    // Raised last, once the length, position and end points are in place.
    s->fading.exchange(1);
    audio_mixer_unlock(m);
  } else if (stop) {
    audio_stream_stop(*s);
    // A positive duration gets here only on a silent mixer, so the volume takes the fade's end
    // value at once.
    if (duration_ms > 0) s->volume_percent.exchange(static_cast<uint32_t>(percent_gain(pct) * 100.0f));
  } else {
    audio_mixer_lock(m);
    s->fading.exchange(0);
    s->volume_percent.exchange(static_cast<uint32_t>(pct < 0 ? 0 : pct > 100 ? 100 : pct));
    audio_mixer_unlock(m);
  }
  if (!wait) return Error::None;
  for (;;) {
    // The stream is read anew on each pass, because it may have been replaced or removed during
    // the pump. Removal is answered as MissingAudioStream.
    AudioStream* cur = a.channels[channel].stream;
    if (!cur) return Error::MissingAudioStream;
    if (!audio_stream_playing(*cur) || !cur->fading.load()) return Error::None;
    if (Error e = pump_and_sleep(a); e != Error::None) return e;
  }
}

Error audio_channel_set_volume_ext(AudioInterface& a, uint32_t channel, int32_t level,
                                   int32_t duration_ms, uint8_t stop, uint8_t wait) {
  if (channel >= kAudioChannels) return Error::InvalidAudioChannel;
  AudioBus* bus = channel_bus(a, channel);
  if (!bus) return Error::InvalidMixer;
  AudioMixer& m = *a.mixer;
  const int32_t pct = audio_level_percent(level);
  if (m.open) {
    audio_mixer_lock(m);
    const float v = bus->volume * 100.0f;
    audio_mixer_unlock(m);
    // Written as !(v > 0) so that a NaN also becomes 0 instead of reaching the integer cast.
    const int32_t now = !(v > 0.0f) ? 0 : v > 100.0f ? 100 : static_cast<int32_t>(v);
    if (now == pct) return Error::None;
  }
  audio_mixer_lock(m);
  if (duration_ms > 0 && !m.silent) {
    bus->stop_after_fade = stop;
    bus->fade_length = fade_frames(duration_ms, kMixRate);
    bus->fade_position = 0;
    bus->fade_from = bus->volume;
    bus->fade_to = percent_gain(pct);
    bus->fading.exchange(1);
  } else if (duration_ms > 0) {
    // A silent mixer runs no fills: the fade takes its end state now.
    audio_bus_fade_stop(*bus);
    bus->volume = stop ? 0.0f : percent_gain(pct);
    if (stop) audio_bus_stop_all(*bus);
  } else if (stop) {
    // Stops everything on the bus, including streams of other channels assigned to it, and leaves
    // the bus volume alone.
    audio_bus_stop_all(*bus);
  } else {
    audio_bus_fade_stop(*bus);
    bus->volume = percent_gain(pct);
  }
  audio_mixer_unlock(m);
  if (!wait) return Error::None;
  while (m.open && bus->fading.load()) {
    if (Error e = pump_and_sleep(a); e != Error::None) return e;
  }
  return Error::None;
}

Error audio_channel_stop(AudioInterface& a, uint32_t channel) {
  if (channel >= kAudioChannels) return Error::InvalidAudioChannel;
  return stop_numbered(a, channel);
}

void audio_se_play_warn(AudioInterface& a, uint32_t number) {
  report(a, AudioDiagRecord{number, nullptr, 0, static_cast<uint8_t>(AudioDiagSite::SePlay), 0});
}

Error audio_se_stop(AudioInterface& a, uint32_t number) {
  if (number > 2) {
    report(a, AudioDiagRecord{number, nullptr, 0, static_cast<uint8_t>(AudioDiagSite::SeStop), 0});
    return Error::None;
  }
  // Sound effects 0..2 live on channels 1..3; channel 0 lies outside this numbering. Voices 0..1
  // likewise map to channels 4..5 in audio_voice_stop.
  return stop_numbered(a, number + 1);
}

Error audio_voice_stop(AudioInterface& a, uint32_t number) {
  if (number > 1) {
    report(a, AudioDiagRecord{number, nullptr, 0, static_cast<uint8_t>(AudioDiagSite::VoiceStop), 1});
    return Error::None;
  }
  return stop_numbered(a, number + 4);
}

Error audio_interface_release(AudioInterface& a) {
  for (AudioChannel& c : a.channels) {
    if (Error e = close_channel_stream(c); e != Error::None) return e;
    c.name.reset();
  }
  // The device is closed only after every stream has closed without error.
  if (a.mixer) engine_close_audio_device(*a.mixer);
  return Error::None;
}

Error audio_volume_fade_pair(FadePairState& state, const FadePairOps& ops) {
  if (!ops.ticks || !ops.playing || !ops.stop || !ops.set_volume) return Error::UnboundOperation;
  const auto now = static_cast<int32_t>(ops.ticks(ops.ctx));
  for (uint32_t i = 0; i < 2; ++i) {
    FadePairSlot& s = state.slots[i];
    if (!s.active) continue;
    Result<bool> playing = ops.playing(ops.ctx, i);
    if (!playing.ok()) return playing.error;
    if (!playing.value) {
      s.active = 0;
      continue;
    }
    // Catches up on missed time in steps of 50 ticks: with next_tick 1000 and now 1120, it runs
    // for 1000, 1050 and 1100 and leaves 1150.
    while (s.active && now >= s.next_tick) {
      s.next_tick += 50;
      // The delay counts skipped steps between level changes, so a delay of 1 lowers the level on
      // every second step, once per 100 ticks.
      if (s.counter < s.delay) {
        ++s.counter;
        continue;
      }
      s.counter = 0;
      const int64_t next = static_cast<int64_t>(s.level) - 150;
      // Clamps to the floor: from level 0 the 33rd change gives -4950 and the 34th gives -5000,
      // which ends the fade.
      s.level = next < -4999 ? -5000 : static_cast<int32_t>(next);
      if (s.level == -5000) {
        // Cleared before the stop call, so a failing stop is not repeated on the next frame; it
        // also ends the catch-up loop.
        s.active = 0;
        if (Error e = ops.stop(ops.ctx, i); e != Error::None) return e;
      }
      if (Error e = ops.set_volume(ops.ctx, i, s.level); e != Error::None) return e;
    }
  }
  return Error::None;
}

}  // namespace kz3
