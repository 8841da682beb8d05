// runtimes/brenn95/brenn95_sound.h: the sixteen sound slots, the PCM ring
// each loaded sound plays from, its gain layers, and the audio commands the
// scripts drive them with.
#pragma once

#include <cstdint>
#include <span>

#include "runtimes/brenn95/brenn95_runtime.h"

namespace kz3 {

// Guest fields that hold the request name and the asset path of the sounds
// in slots 0-2 (260 bytes a slot).
inline constexpr uint64_t kBrenn95SoundNames = 23124;
inline constexpr uint64_t kBrenn95SoundPaths = 24684;
inline constexpr uint32_t kBrenn95NamedSoundSlots = 3;

// Kind 0 is called "load and play": it plays the loaded sound as kind 1 does.
inline constexpr bool kBrenn95LoadPlays = true;

struct Brenn95LoadRequest {
  std::span<const uint8_t> name;
  uint16_t slot = 0;
  uint16_t ring_seconds = 0;
  uint16_t chunk_seconds = 0;
  uint16_t prefill_seconds = 0;
  uint16_t loop = 0;
};

// One gain layer; entry 0 is the base, the chain runs along `next`.
struct Brenn95GainLayer {
  uint64_t previous = 0;
  uint64_t next = 0;
  int32_t level = 0;  // hundredths of a decibel, 0 full, -10000 silence
  uint8_t has_previous = 0;
  uint8_t has_next = 0;
  uint8_t in_use = 0;
};

// The slot operations. Every one takes the runtime first; a slot above 15
// answers Brenn95AudioChannelOutOfBounds.
Error brenn95_sound_release(Brenn95Runtime& r, uint32_t slot);
Error brenn95_sound_load(Brenn95Runtime& r, const Brenn95LoadRequest& q);
Error brenn95_sound_play(Brenn95Runtime& r, uint32_t slot);
Error brenn95_sound_stop(Brenn95Runtime& r, uint32_t slot);
Error brenn95_sound_wait(Brenn95Runtime& r, uint32_t ms);
// The token: slot << 32 | the layer's place in the chain (the base is 0).
Result<uint64_t> brenn95_gain_layer_add(Brenn95Runtime& r, uint32_t slot);
// `level` is linear, 10000 full.
Error brenn95_gain_layer_set(Brenn95Runtime& r, uint32_t slot, uint64_t token, int32_t level);
Error brenn95_gain_layer_remove(Brenn95Runtime& r, uint64_t token);
Error brenn95_sound_advance_loop(Brenn95Runtime& r, uint32_t slot, uint32_t bytes);
Result<Brenn95SlotState> brenn95_sound_slot_state(Brenn95Runtime& r, uint32_t slot);
// Writes the next chunks behind the playback cursor; the frame step's
// refill of one slot (an empty slot: nothing).
Error brenn95_ring_refill(Brenn95Runtime& r, uint32_t slot);

// A linear level (10000 full) in hundredths of a decibel.
int32_t brenn95_gain_level(int32_t linear);
// The level the layers in use combine to, folded from the last entry to
// the first.
int32_t brenn95_gain_combined(std::span<const Brenn95GainLayer> layers);
// The layers of the sound in a slot (empty: no sound).
std::span<const Brenn95GainLayer> brenn95_sound_layers(const Brenn95Runtime& r, uint32_t slot);

// What a loaded slot reports to the audio commands.
struct Brenn95SlotQuery {
  std::span<const uint8_t> name;
  uint32_t sample_rate = 0;
  uint16_t block_align = 0;
  uint8_t playing = 0;
  uint8_t looping = 0;
  uint8_t exists = 0;
};
Result<Brenn95SlotQuery> brenn95_sound_slot_query(Brenn95Runtime& r, uint32_t channel);

// The operations the audio commands work through.
struct Brenn95AudioOps {
  Brenn95Runtime* runtime = nullptr;
  Result<Brenn95SlotQuery> (*query)(Brenn95Runtime& r, uint32_t channel) = nullptr;
  Error (*release)(Brenn95Runtime& r, uint32_t slot) = nullptr;
  Error (*load)(Brenn95Runtime& r, const Brenn95LoadRequest& q) = nullptr;
  Error (*play)(Brenn95Runtime& r, uint32_t slot) = nullptr;
  Error (*stop)(Brenn95Runtime& r, uint32_t slot) = nullptr;
  bool (*ctrl_held)(Brenn95Runtime& r) = nullptr;
  Error (*frame_step)(Brenn95Runtime& r, uint32_t budget) = nullptr;
  Error (*wait)(Brenn95Runtime& r, uint32_t ms) = nullptr;
  Result<uint64_t> (*layer_add)(Brenn95Runtime& r, uint32_t slot) = nullptr;
  Error (*layer_set)(Brenn95Runtime& r, uint32_t slot, uint64_t token, int32_t level) = nullptr;
  Error (*layer_remove)(Brenn95Runtime& r, uint64_t token) = nullptr;
  Error (*advance_loop)(Brenn95Runtime& r, uint32_t slot, uint32_t bytes) = nullptr;
};
// The runtime's own operations.
Brenn95AudioOps brenn95_audio_ops(Brenn95Runtime& r);

enum class Brenn95AudioKind : uint8_t {
  LoadAndPlay = 0,
  Play = 1,
  Stop = 2,
  FadeOut = 3,
  WaitEnd = 4,
  IsPlaying = 5,
  IsLooping = 6,
  AdvanceLoop = 7,
  Volume = 8,
};

struct Brenn95AudioCommand {
  Brenn95AudioKind kind = Brenn95AudioKind::Play;
  uint16_t channel = 0;
  std::span<const uint8_t> name;
  uint32_t value = 0;
  uint16_t load[4] = {};  // ring, chunk and pre-fill seconds, loop
};

Error brenn95_audio_command(Brenn95SoundState& state, const Brenn95AudioOps& ops,
                            const Brenn95AudioCommand& c, bool load_plays = kBrenn95LoadPlays);

// The sound hooks' fade out (kind 3) and wait for the end (kind 4).
Error brenn95_sound_command_3(Brenn95Runtime& r, uint32_t slot);
Error brenn95_sound_command_4(Brenn95Runtime& r, uint32_t slot);

}  // namespace kz3
