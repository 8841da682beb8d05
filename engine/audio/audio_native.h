// audio/audio_native.h: the sound support the native runtimes and the tavernoki
// module share: two WAVE parsers, a memory reader for libsndfile, a PCM
// block cutter, a ring-buffer fill, volume-layer gains, the release of a
// native sound object and the tactics runtime's mixer diagnostic printer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "core/alloc.h"
#include "audio/audio_mixer.h"
#include "core/error.h"

namespace kz3 {

struct WavHeader {
  const uint8_t* format_chunk = nullptr;
  uint64_t format_length = 0;
  uint64_t data_offset = 0;
  uint64_t data_length = 0;
  uint32_t sample_rate = 0;
  uint32_t byte_rate = 0;
  uint32_t frames = 0;
  uint16_t format_tag = 0;
  uint16_t channels = 0;
  uint16_t block_align = 0;
  uint16_t bits_per_sample = 0;
  Error error = Error::None;
};
WavHeader audio_wav_parse_header(std::span<const uint8_t> bytes);

struct WavLoop {
  uint64_t data_offset = 0;
  uint64_t data_length = 0;
  uint32_t sample_rate = 0;
  uint32_t loop_start = 0;
  uint32_t loop_end = 0;
  uint8_t has_loop = 0;
  uint16_t channels = 0;
  uint16_t bits_per_sample = 0;
  uint16_t block_align = 0;
  Error error = Error::None;
};
WavLoop audio_wav_parse(std::span<const uint8_t> bytes);

// User data of the memory-reader set.
struct MemoryReader {
  const uint8_t* bytes = nullptr;
  int64_t length = 0;
  int64_t position = 0;
  Error last_error = Error::None;
};
int64_t audio_native_vio_get_filelen(void* reader);
int64_t audio_native_vio_seek(int64_t offset, int whence, void* reader);
int64_t audio_native_vio_read(void* dst, int64_t count, void* reader);
int64_t audio_native_vio_write(const void* src, int64_t count, void* reader);
int64_t audio_native_vio_tell(void* reader);

struct PcmBlockSource {
  const uint8_t* bytes = nullptr;
  uint64_t byte_length = 0;
  uint32_t frame_count = 0;
  uint16_t frames_per_block = 0;
  uint16_t size_factor_a = 0;  // the two factors' product: one block's bytes
  uint16_t size_factor_b = 0;
};
struct PcmBlocks {
  const uint8_t* bytes = nullptr;
  uint64_t length = 0;
  uint32_t frames = 0;
};
Result<PcmBlocks> audio_decoder_read_blocks(const PcmBlockSource& s, uint32_t first,
                                            uint32_t count);

// One frame per fill, from a ring the runtime writes.
struct RingSound {
  uint8_t playing = 0;
  const uint8_t* ring = nullptr;
  const uint8_t* valid = nullptr;  // one flag per ring byte: 1 written
  uint32_t ring_size = 0;
  uint32_t read_position = 0;
  uint32_t previous_read_position = 0;
  uint16_t frame_size = 0;  // bytes, 1..4
  uint16_t channels = 0;
  uint16_t bits_per_sample = 0;
  uint32_t sample_rate = 0;
  float out[2] = {};
  Error last_error = Error::None;
};
FillResult audio_ring_fill(void* sound, SampleBuffer& buffer);

// A volume layer in hundredths of a decibel (-10000..0); bit 0 enables it.
struct GainLayer {
  int32_t level = 0;
  uint8_t enabled = 0;
};
Result<float> audio_channel_gain(std::span<const GainLayer> layers);

// A native sound object: what its release frees.
struct NativeSound {
  Allocator allocator{};
  AudioMixer* mixer = nullptr;
  int32_t voice = -1;  // Master voice
  uint8_t playing = 0;
  uint32_t saved_position = 0;  // f32 bits of the voice's position
  StreamSource source{};
  OwnedBytes decoder_buffers[2];
  OwnedBytes layers;
  OwnedBytes words;
  OwnedBytes header;
  OwnedBytes header_buffer;
  OwnedBytes buffers[3];
  // What the owning runtime keeps beside the sound; the release frees it
  // last, through free_extension.
  void* extension = nullptr;
  void (*free_extension)(void* extension) = nullptr;
};
void audio_sound_free_buffers(NativeSound& s);
void audio_sound_free_header(NativeSound& s);
void audio_sound_free_data(NativeSound& s);
// Takes the sound off its voice under the device lock, frees its buffers
// and the object.
void audio_sound_release(NativeSound* s);

// The tactics runtime's mixer diagnostic hook; ctx is the stream the line
// goes to (null: the standard error stream).
void native_audio_diag_hook(void* ctx, const MixerDiagRecord& r);
void native_audio_diag_print(FILE* out, const MixerDiagRecord& r);

}  // namespace kz3
