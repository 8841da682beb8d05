// audio/audio_mixer.h: the engine's software mixer and its audio streams. Five
// buses of 32 voices; the four group buses play on Master voices 0-3 and
// the device callback mixes the Master. Streams decode sound files held in
// memory (libsndfile over a virtual I/O set, MP3 through mpg123).
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/alloc.h"
#include "audio/audio_diag.h"
#include "core/error.h"
#include "assets/arc/archive.h"
#include "platform/platform.h"

struct SNDFILE_tag;

namespace kz3 {

enum class MixerBusId : uint32_t { Music = 0, Sound = 1, Voice = 2, VoiceSub = 3, Master = 4 };
inline constexpr uint32_t kMixerBuses = 5;
inline constexpr uint32_t kBusVoices = 32;
inline constexpr uint32_t kMixFrames = 1024;
inline constexpr uint32_t kMixRate = 44100;

// Sample formats: 1 s8, 2 s16, 3 s32, 4 f32; interleaved left, right.
enum : uint32_t { kSampleS8 = 1, kSampleS16 = 2, kSampleS32 = 3, kSampleF32 = 4 };

struct SampleBuffer {
  void* bytes = nullptr;
  uint64_t byte_length = 0;
  uint32_t capacity = 0;  // samples: a stereo buffer of n frames holds 2n
  uint32_t rate = 0;
  uint32_t format = 0;
};

// 0 frames: the source has ended; any other count: fresh samples.
struct FillResult {
  uint32_t frames = 0;
  Error error = Error::None;
};

struct StreamSource {
  void* ctx = nullptr;
  FillResult (*fill)(void* ctx, SampleBuffer& buffer) = nullptr;
  SampleBuffer buffer{};
};

enum : uint32_t { kVoiceFree = 0, kVoiceStreaming = 2 };

struct MixerVoice {
  StreamSource* source = nullptr;
  uint32_t state = kVoiceFree;
  float position = 0.0f;
  float volume = 0.0f;
};

struct AudioBus {
  MixerVoice voices[kBusVoices]{};
  float volume = 1.0f;
  uint32_t sample_rate = kMixRate;
  uint32_t sample_format = kSampleF32;
  StreamSource source{};
  OwnedBytes name;
  uint32_t master_voice = 0;
  float mix_buffer[kMixFrames * 2]{};
  uint32_t fade_length = 0;
  uint32_t fade_position = 0;
  float fade_from = 0.0f;
  float fade_to = 0.0f;
  std::atomic<uint8_t> fading{0};
  uint8_t stop_after_fade = 0;
  // The last fill mixed no voice: mix_buffer holds one signed zero throughout.
  uint8_t silent_output = 0;
};

struct AudioMixer {
  Allocator allocator{};
  void* diag_ctx = nullptr;
  void (*diag)(void* ctx, const MixerDiagRecord& r) = nullptr;
  Error (*diag_vio)(void* ctx) = nullptr;
  AudioDeviceInterface device{};
  AudioBus buses[kMixerBuses];
  uint32_t device_id = 0;
  std::atomic<uint16_t> callback_error{0};
  std::atomic<uint16_t> sticky_error{0};
  uint8_t open = 0;
  // The device did not open: nothing plays, fades end at once.
  uint8_t silent = 0;
  // Device locks the engine thread holds now (the teardown gives them back).
  uint64_t locks = 0;

  AudioMixer() = default;
  AudioMixer(const AudioMixer&) = delete;
  AudioMixer& operator=(const AudioMixer&) = delete;
};

// Fills the host fields: allocator, the catalogue as diagnostic hooks, a
// copy of the device interface.
void audio_mixer_prepare(AudioMixer& m, Allocator a, AudioDiagSink* sink,
                         const AudioDeviceInterface& device);
Error audio_mixer_init(AudioMixer& m);
// When open: pause, give back the outstanding locks, close, free the bus
// names, clear the flag.
void engine_close_audio_device(AudioMixer& m);

// The one pair of lock helpers; they keep the outstanding-lock count.
void audio_mixer_lock(AudioMixer& m);
void audio_mixer_unlock(AudioMixer& m);

// Callers hold the device lock. -1: all 32 voices busy.
int32_t audio_voice_start(AudioBus& bus, StreamSource* source, float volume);
void audio_bus_stop_all(AudioBus& bus);
// Clears a bus fade (under the lock).
void audio_bus_fade_stop(AudioBus& bus);

void audio_device_callback(void* mixer, uint8_t* out, int len);

// The host's "mute game audio" request: while set, the device callback
// outputs silence (the buses still advance). Set by the session thread.
bool audio_game_muted();
void audio_set_game_muted(bool muted);

Error audio_bus_mix(AudioBus& bus, uint8_t* out, uint64_t length, uint32_t frames);
FillResult audio_bus_fill(void* bus, SampleBuffer& buffer);
FillResult audio_master_fill(void* bus, SampleBuffer& buffer);
Result<float> audio_sample_read(const SampleBuffer& b, uint32_t index);
Error audio_sample_write(uint8_t* out, uint64_t remaining, uint32_t format, float x);

// Sound services on the Master bus (each locks the device).
int32_t audio_start_voice_percent(AudioMixer& m, StreamSource* source, int32_t percent);
bool audio_set_voice_volume(AudioMixer& m, uint32_t voice, int32_t percent);
bool audio_set_voice_volume_f(AudioMixer& m, uint32_t voice, float gain);
// Frees Master voice `voice` when it plays `source` (the movie's release).
void audio_release_voice(AudioMixer& m, uint32_t voice, const StreamSource* source);

// --- The engine's voice-stop hook ---------------------------------------------

// What a voice mixer records of each of its first 32 voices.
struct MixerVoiceRecord {
  float gain[2] = {};
  float pan[2] = {};
  float position = 0.0f;
};
// A voice mixer as the voice-stop hook reaches it: its stop (the five
// values, the voice index first), its voice records and the update
// callback that hears of a change.
struct MixerInterface {
  void* ctx = nullptr;
  void (*stop)(void* ctx, uint64_t voice, uint64_t b, uint64_t c, uint64_t d, uint64_t e) = nullptr;
  void (*update)(void* ctx, uint64_t voice) = nullptr;
  MixerVoiceRecord voices[kBusVoices]{};
};
// Forwards the stop; a voice below 32 has its record cleared; then the
// update callback. A mixer without a stop answers UnboundOperation.
Error audio_stop_voice_forward(MixerInterface& m, uint64_t voice, uint64_t b, uint64_t c,
                               uint64_t d, uint64_t e);

// --- Streams -----------------------------------------------------------------

struct SoundInfo {
  int64_t frames = 0;
  int32_t samplerate = 0;
  int32_t channels = 0;
  int32_t format = 0;
  int32_t sections = 0;
  int32_t seekable = 0;
};

struct AudioStream {
  AudioMixer* mixer = nullptr;
  ArchiveData* data = nullptr;
  SNDFILE_tag* sound_file = nullptr;
  OwnedBytes converted;
  SoundInfo info{};
  int64_t io_position = 0;
  int64_t decoder_position = 0;
  StreamSource source{};
  int32_t bus = 0;
  std::atomic<int32_t> voice{-1};
  float buffer[kMixFrames * 2]{};
  std::atomic<uint32_t> position{0};
  std::atomic<uint32_t> volume_percent{100};
  uint32_t loop_start = 0;
  uint32_t loop_end = 0;
  std::atomic<uint32_t> loops_left{0};
  uint32_t fade_length = 0;
  uint32_t fade_position = 0;
  float fade_from = 0.0f;
  float fade_to = 0.0f;
  std::atomic<uint8_t> fading{0};
  uint8_t stop_after_fade = 0;
  Error last_io_error = Error::None;
};

// Null with no error: a load, decode or channel-count failure was warned.
Result<AudioStream*> mixer_stream_open(AudioMixer& m, ArchiveData* data, int32_t bus);
void audio_stream_play(AudioStream& s);
void audio_stream_stop(AudioStream& s);
Error audio_stream_close(AudioStream* s);
FillResult audio_stream_fill(void* stream, SampleBuffer& buffer);
Result<uint32_t> audio_stream_read_float(AudioStream& s, uint32_t offset, int64_t frames);
void cb_seek(AudioStream& s, uint32_t frame);
// Whether the stream plays now (it has a voice).
inline bool audio_stream_playing(const AudioStream& s) {
  return s.voice.load(std::memory_order_acquire) >= 0;
}

// The virtual I/O set (user data: the AudioStream).
int64_t stream_vio_get_filelen(void* user);
int64_t stream_vio_seek(int64_t offset, int whence, void* user);
int64_t stream_vio_read(void* dst, int64_t count, void* user);
int64_t stream_vio_write(const void* src, int64_t count, void* user);
int64_t stream_vio_tell(void* user);

// MP3 bytes to a RIFF/WAVE image (signed 16-bit PCM; a NUL follows it).
inline constexpr uint64_t kMp3MaxOutput = 67108864;
Result<OwnedBytes> mp3_to_wav_memory(Allocator a, std::span<const uint8_t> mp3);

}  // namespace kz3
