// audio/audio_mixer_device.cpp: the mixer's device and buses: set-up with
// the group buses on the Master's voices, the device opened (or the game run
// silent), its lock and close, the device callback, the Master's voices as
// the engine starts, changes and releases them, and the game's mute. The
// engine thread changes voices, volumes and fades under the device lock.
#include <atomic>
#include <cmath>
#include <cstring>

#include "audio/audio_mixer.h"
#include "audio/audio_mixer_private.h"

namespace kz3 {
namespace {

// These functions run the device side of the mixer, and audio_mixer_prepare must come before
// audio_mixer_init, which uses the allocator and device it stores. Set-up makes each group bus a
// StreamSource that points back at the bus and its own mix_buffer, then starts it as a Master
// voice, so one audio_bus_mix call on the Master is the whole output of the callback. Sounds that
// the engine starts itself share the Master's remaining voice slots. The engine side takes the
// device lock around changes to those slots, while the game's mute is a lone atomic flag that
// needs no lock.
constexpr const char* kBusNames[kMixerBuses] = {"Music", "Sound", "Voice", "VoiceSub", "Master"};

void reset_bus(AudioBus& b) {
  for (MixerVoice& v : b.voices) v = MixerVoice{};
  b.volume = 1.0f;
  b.sample_rate = kMixRate;
  b.sample_format = kSampleF32;
  b.source = StreamSource{};
  b.name.reset();
  b.master_voice = 0;
  std::memset(b.mix_buffer, 0, sizeof b.mix_buffer);
  b.silent_output = 0;
  b.fade_length = b.fade_position = 0;
  b.fade_from = b.fade_to = 0.0f;
  b.fading.store(0);
  b.stop_after_fade = 0;
}

void report(AudioMixer& m, const MixerDiagRecord& r) {
  if (m.diag) m.diag(m.diag_ctx, r);
}

}  // namespace

void audio_mixer_prepare(AudioMixer& m, Allocator a, AudioDiagSink* sink,
                         const AudioDeviceInterface& device) {
  m.allocator = a;
  m.diag_ctx = sink;
  m.diag = audio_mixer_diag_report;
  m.diag_vio = audio_mixer_diag_report_vio;
  m.device = device;
}

// A second call while open is refused, so live voices and names are never reset under a running
// callback.
Error audio_mixer_init(AudioMixer& m) {
  if (m.open) return Error::AlreadyInitialized;
  for (uint32_t i = 0; i < kMixerBuses; ++i) {
    // Every bus, the Master included, is reset in this loop before the next one starts voices.
    // Resetting the Master later would wipe the group voices again.
    reset_bus(m.buses[i]);
    Result<OwnedBytes> name = OwnedBytes::copy_of(
        m.allocator,
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kBusNames[i]),
                                 std::strlen(kBusNames[i])),
        true);
    if (!name.ok()) {
      // The names made so far are released and open stays 0, so a later call can start afresh.
      for (uint32_t j = 0; j < i; ++j) m.buses[j].name.reset();
      return Error::OutOfMemory;
    }
    m.buses[i].name = std::move(name.value);
  }
  AudioBus& master = m.buses[static_cast<uint32_t>(MixerBusId::Master)];
  // The Master is the end of the chain and no voice may play it. Its fill therefore only answers
  // an error.
  master.source = StreamSource{nullptr, audio_master_fill, SampleBuffer{}};
  for (uint32_t i = 0; i < static_cast<uint32_t>(MixerBusId::Master); ++i) {
    AudioBus& b = m.buses[i];
    // Capacity counts samples, not frames: 1024 stereo frames are 2048 floats, or 8192 bytes.
    b.source = StreamSource{&b, audio_bus_fill,
                            SampleBuffer{b.mix_buffer, sizeof b.mix_buffer, kMixFrames * 2,
                                         kMixRate, kSampleF32}};
    // The Master's slots are all free here and the lowest one is taken first, so bus i gets Master
    // voice i.
    b.master_voice = static_cast<uint32_t>(audio_voice_start(master, &b.source, 1.0f));
  }
  m.callback_error.store(0);
  m.sticky_error.store(0);
  m.locks = 0;
  m.silent = 0;
  PlatformAudioSpec want{};
  want.freq = static_cast<int32_t>(kMixRate);
  want.format = kAudioF32;
  want.channels = 2;
  want.samples = static_cast<uint16_t>(kMixFrames);
  want.callback = audio_device_callback;
  want.userdata = &m;
  PlatformAudioSpec got{};
  m.device_id = m.device.open ? m.device.open(nullptr, 0, &want, &got, 0) : 0;
  // Set even when no device opened, so that engine_close_audio_device still frees the bus names
  // after a silent run.
  m.open = 1;
  if (m.device_id == 0) {
    // No device: the game runs silent, and no wait may hang on a sound.
    m.silent = 1;
    report(m, MixerDiagRecord{nullptr, 0, Error::None, MixerDiagKind::DeviceSilent});
    return Error::None;
  }
  if (m.device.pause) m.device.pause(m.device_id, 0);
  return Error::None;
}

void engine_close_audio_device(AudioMixer& m) {
  if (m.open != 1) return;
  if (m.device_id != 0) {
    // Paused first, so no callback runs between the unlocks and the close.
    if (m.device.pause) m.device.pause(m.device_id, 1);
    // The count says how many unlocks are owed: with two locks outstanding, unlock runs twice
    // before the close.
    while (m.locks > 0) {
      if (m.device.unlock) m.device.unlock(m.device_id);
      --m.locks;
    }
    if (m.device.close) m.device.close(m.device_id);
  }
  m.locks = 0;
  for (AudioBus& b : m.buses) b.name.reset();
  m.open = 0;
  m.silent = 0;
}

void audio_mixer_lock(AudioMixer& m) {
  if (m.device.lock) m.device.lock(m.device_id);
  // Raised only after the lock is taken, and lowered in audio_mixer_unlock before it is given
  // back, so the count changes while the lock is held.
  ++m.locks;
}

void audio_mixer_unlock(AudioMixer& m) {
  // An unlock without a matching lock is ignored and never reaches the device.
  if (m.locks == 0) return;
  --m.locks;
  if (m.device.unlock) m.device.unlock(m.device_id);
}

// Takes the lowest free slot and returns its index. The volume is stored as given, so clamping is
// the caller's job, and the source is kept by pointer and must outlive the voice.
int32_t audio_voice_start(AudioBus& bus, StreamSource* source, float volume) {
  for (uint32_t i = 0; i < kBusVoices; ++i) {
    MixerVoice& v = bus.voices[i];
    if (v.state != kVoiceFree) continue;
    v.source = source;
    v.state = kVoiceStreaming;
    v.position = 0.0f;
    v.volume = volume;
    return static_cast<int32_t>(i);
  }
  return -1;
}

void audio_bus_stop_all(AudioBus& bus) {
  for (MixerVoice& v : bus.voices)
    if (v.state != kVoiceFree) v = MixerVoice{};
}

void audio_bus_fade_stop(AudioBus& bus) {
  // Only the flags are cleared; the bus volume is not touched here, nor are the fade's length and
  // end points.
  bus.fading.exchange(0);
  bus.stop_after_fade = 0;
}

FillResult audio_master_fill(void*, SampleBuffer&) { return {0, Error::MasterHasNoStreamCallback}; }

namespace {
// Relaxed order is enough, because the flag stands alone and publishes no other data.
std::atomic<uint8_t> g_game_audio_muted{0};
}  // namespace

bool audio_game_muted() { return g_game_audio_muted.load(std::memory_order_relaxed) != 0; }

void audio_set_game_muted(bool muted) {
  g_game_audio_muted.store(muted ? 1 : 0, std::memory_order_relaxed);
}

void audio_device_callback(void* ctx, uint8_t* out, int len) {
  if (len < 0 || !ctx) return;
  AudioMixer& m = *static_cast<AudioMixer*>(ctx);
  const auto n = static_cast<uint64_t>(len);
  // A frame is two 4-byte floats, hence n / 8: a callback of 8192 bytes asks for 1024 frames.
  const Error e = audio_bus_mix(m.buses[static_cast<uint32_t>(MixerBusId::Master)], out, n,
                                static_cast<uint32_t>(n / 8));
  if (e != Error::None) {
    m.callback_error.exchange(static_cast<uint16_t>(e));
    report(m, MixerDiagRecord{nullptr, 0, e, MixerDiagKind::CallbackFailed});
    // A failed mix may leave the output partly written, so the whole buffer is zeroed, which is
    // silence for float samples.
    std::memset(out, 0, n);
    return;
  }
  if (audio_game_muted()) std::memset(out, 0, n);
}

// Percent becomes a gain in [0, 1]: 50 gives 0.5, 150 gives 1.0 and -20 gives 0. The -1 result
// covers a silent or closed mixer as well as a full Master.
int32_t audio_start_voice_percent(AudioMixer& m, StreamSource* source, int32_t percent) {
  if (m.silent || !m.open) return -1;
  audio_mixer_lock(m);
  const int32_t v = audio_voice_start(m.buses[static_cast<uint32_t>(MixerBusId::Master)], source,
                                      audio_clamp01(static_cast<float>(percent) / 100.0f));
  audio_mixer_unlock(m);
  return v;
}

bool audio_set_voice_volume(AudioMixer& m, uint32_t voice, int32_t percent) {
  if (voice >= kBusVoices) return false;
  audio_mixer_lock(m);
  // The slot is not checked for a playing voice. A volume set on a free slot is overwritten by the
  // next audio_voice_start, and an index from 0 to 3 changes the level of a whole group bus.
  m.buses[static_cast<uint32_t>(MixerBusId::Master)].voices[voice].volume =
      audio_clamp01(static_cast<float>(percent) / 100.0f);
  audio_mixer_unlock(m);
  return true;
}

bool audio_set_voice_volume_f(AudioMixer& m, uint32_t voice, float gain) {
  // NaN, infinity and negative gains are refused, but nothing caps the value, so unlike the
  // percent version this one can amplify above 1.
  if (voice >= kBusVoices || !std::isfinite(gain) || gain < 0.0f) return false;
  audio_mixer_lock(m);
  m.buses[static_cast<uint32_t>(MixerBusId::Master)].voices[voice].volume = gain;
  audio_mixer_unlock(m);
  return true;
}

void audio_release_voice(AudioMixer& m, uint32_t voice, const StreamSource* source) {
  if (voice >= kBusVoices) return;
  audio_mixer_lock(m);
  MixerVoice& v = m.buses[static_cast<uint32_t>(MixerBusId::Master)].voices[voice];
  // The source is compared because the slot may have been freed and taken by another sound since
  // the caller got its index.
  if (v.state != kVoiceFree && v.source == source) v = MixerVoice{};
  audio_mixer_unlock(m);
}

Error audio_stop_voice_forward(MixerInterface& m, uint64_t voice, uint64_t b, uint64_t c,
                               uint64_t d, uint64_t e) {
  if (!m.stop) return Error::UnboundOperation;
  m.stop(m.ctx, voice, b, c, d, e);
  // Cleared before the update callback, which then finds the zeroed record. An index of 32 or more
  // has no record but still reaches both callbacks.
  if (voice < kBusVoices) m.voices[voice] = MixerVoiceRecord{};
  if (m.update) m.update(m.ctx, voice);
  return Error::None;
}

}  // namespace kz3
