// audio/audio_interface.h: the six script audio channels over the mixer, their
// volumes in hundredths of a decibel and timed fades, the two-slot fade-out
// of some game modules, and the loader that finds a sound by kind and name.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/alloc.h"
#include "assets/asset.h"
#include "audio/audio_diag.h"
#include "audio/audio_mixer.h"
#include "core/error.h"

namespace kz3 {

inline constexpr uint32_t kAudioChannels = 6;

struct AudioChannel {
  AudioStream* stream = nullptr;
  OwnedBytes name;  // NUL-terminated copy; empty when none
  uint32_t bus = 0;
};

struct AudioPlatformServices {
  void* ctx = nullptr;
  Error (*pump)(void* ctx) = nullptr;
  Error (*sleep)(void* ctx, uint32_t ms) = nullptr;
  uint32_t (*ticks)(void* ctx) = nullptr;
};

// A loaded sound with one reference for the caller, or null (not found).
struct AudioLoaderHook {
  void* ctx = nullptr;
  Result<ArchiveData*> (*load)(void* ctx, uint8_t kind, std::string_view name) = nullptr;
};

struct AudioInterface {
  Allocator allocator{};
  AudioMixer* mixer = nullptr;
  AudioPlatformServices platform{};
  AudioChannel channels[kAudioChannels];
  AudioLoaderHook loader{};
  void* diag_ctx = nullptr;
  void (*diag)(void* ctx, const AudioDiagRecord& r) = nullptr;
  Error (*init_diag)(void* ctx) = nullptr;
};

// The channel buses 0, 1, 1, x, 2, 2 (x from the game's row).
void audio_interface_set_buses(AudioInterface& a, uint32_t channel3_bus);

// Level (hundredths of a decibel, clamped to -5000..0) to percent.
int32_t audio_level_percent(int32_t level);

Error audio_channel_play(AudioInterface& a, uint8_t kind, uint32_t channel,
                         std::string_view name, uint8_t flags);
Error audio_channel_play_file(AudioInterface& a, uint32_t channel, ArchiveData* data,
                              uint8_t flags);
Error audio_channel_set_volume(AudioInterface& a, uint32_t channel, int32_t level);
// Sets the volume (0..1) of the bus the channel plays on and ends its fade;
// a closed device or a channel without a mixer bus changes nothing.
Error audio_channel_set_bus_volume(AudioInterface& a, uint32_t channel, float volume);
Error audio_channel_volume_fade(AudioInterface& a, uint32_t channel, int32_t level,
                                int32_t duration_ms, uint8_t stop, uint8_t wait);
Error audio_channel_set_volume_ext(AudioInterface& a, uint32_t channel, int32_t level,
                                   int32_t duration_ms, uint8_t stop, uint8_t wait);
// Stops and closes the channel's stream and frees its name (the executor's
// command 20); a close error is answered and leaves the name.
Error audio_channel_stop(AudioInterface& a, uint32_t channel);
// The invalid sound-effect number of a play request: the warning only.
void audio_se_play_warn(AudioInterface& a, uint32_t number);
Error audio_se_stop(AudioInterface& a, uint32_t number);
Error audio_voice_stop(AudioInterface& a, uint32_t number);
// Whether the channel plays now: it holds a stream that has a voice.
Result<bool> audio_channel_playing(const AudioInterface& a, uint32_t channel);

// Stops and closes every channel's stream, frees the names, then closes
// the device. The first close error stops the release and is answered.
Error audio_interface_release(AudioInterface& a);

struct FadePairSlot {
  int32_t next_tick = 0;
  uint32_t counter = 0;
  uint32_t delay = 0;
  int32_t level = 0;
  uint8_t active = 0;
};
struct FadePairState {
  FadePairSlot slots[2];
};
struct FadePairOps {
  void* ctx = nullptr;
  Error (*stop)(void* ctx, uint32_t slot) = nullptr;
  Error (*set_volume)(void* ctx, uint32_t slot, int32_t level) = nullptr;
  Result<bool> (*playing)(void* ctx, uint32_t slot) = nullptr;
  uint32_t (*ticks)(void* ctx) = nullptr;
};
// One step of the two-slot fade-out; called once per frame.
Error audio_volume_fade_pair(FadePairState& state, const FadePairOps& ops);

// --- Loader --------------------------------------------------------------------

Result<ArchiveData*> audio_load_source(AssetStore& s, uint8_t kind, std::string_view name);
// MP3 data in a WAVE file (tag 0x55) becomes a WAVE image of its decoded
// samples; other data passes unchanged. Takes the reference of `d`.
Result<ArchiveData*> audio_wave_mp3_unwrap(AssetStore& s, ArchiveData* d);
// The loader hook over an AssetStore (ctx).
Result<ArchiveData*> audio_load_source_hook(void* store, uint8_t kind, std::string_view name);
// Selects the archive a voice kind (3..6) reads from.
Result<bool> audio_voice_archive_select(AssetStore& s, std::string_view name, uint8_t kind);

}  // namespace kz3
