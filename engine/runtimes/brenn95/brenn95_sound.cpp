// runtimes/brenn95/brenn95_sound.cpp: the sound slots. A loaded slot holds a
// NativeSound whose extension is a Brenn95Sound: the file, its decoded
// samples, a PCM ring that one Master voice of the mixer plays on the
// audio thread, and the gain layers. The engine thread keeps the ring
// filled behind the playback cursor; every touch of a sound holds the
// mixer's device lock.
#include "runtimes/brenn95/brenn95_sound.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include "runtimes/brenn95/brenn95_private.h"

namespace kz3 {
namespace {

constexpr uint16_t kWavePcm = 1;
constexpr uint16_t kWaveIma = 0x11;

struct Brenn95AudioRing {
  uint8_t converted = 0;
  uint64_t source_start = 0;  // file offsets of the data chunk
  uint64_t source_end = 0;
  uint64_t position = 0;
  uint64_t loop_start = 0;
  OwnedBytes ring;
  OwnedBytes valid;
  uint32_t ring_size = 0;
  uint32_t write_cursor = 0;
  uint32_t chunk_size = 0;
  // Converted mode: encoded bytes offered a conversion (whole blocks).
  uint64_t converter_chunk = 0;
  uint64_t consumed = 0;
  uint64_t produced = 0;
  uint64_t decoded_total = 0;
  uint8_t restart = 0;
  // The decoded piece of the last conversion; a chunk writes what room the
  // ring has and leaves the rest for the next.
  const uint8_t* piece = nullptr;
  uint64_t piece_length = 0;
  uint64_t piece_read = 0;
  uint16_t loop = 0;
  uint8_t written = 0;  // a chunk was produced: equal cursors mean a full ring
  uint8_t silence = 0;
  uint8_t silence_byte = 0;  // what a silent frame holds: 0x80 for 8-bit PCM
  uint32_t end_position = 0;
  int64_t end_countdown = 0;
  uint32_t last_playback = 0;
};

struct Brenn95Sound {
  Allocator allocator{};
  AudioMixer* mixer = nullptr;
  OwnedBytes request_name;
  OwnedBytes asset_path;
  OwnedBytes file;
  WavHeader format{};
  uint16_t bits = 0;
  uint16_t frame_bytes = 0;
  uint64_t byte_rate = 0;
  OwnedBytes decoded;  // f32 frames x channels
  uint64_t decoded_frames = 0;
  OwnedBytes pcm;  // converted mode: the decoded samples as signed 16-bit
  uint16_t samples_per_block = 0;
  Brenn95AudioRing ring;
  Brenn95GainLayer* layers = nullptr;
  uint64_t layer_count = 0;
  uint64_t layer_capacity = 0;
  RingSound reader{};  // the voice's read callback's state: cursors, fatal error
  uint8_t finished = 0;

  Brenn95Sound() = default;
  Brenn95Sound(const Brenn95Sound&) = delete;
  Brenn95Sound& operator=(const Brenn95Sound&) = delete;
  ~Brenn95Sound() {
    if (layers) allocator_free(allocator, layers, layer_capacity * sizeof(Brenn95GainLayer),
                               alignof(Brenn95GainLayer));
  }
};

Brenn95Sound& ext(NativeSound& s) { return *static_cast<Brenn95Sound*>(s.extension); }

class DeviceLock {
 public:
  explicit DeviceLock(AudioMixer& m) : m_(m) { audio_mixer_lock(m_); }
  ~DeviceLock() { audio_mixer_unlock(m_); }
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

 private:
  AudioMixer& m_;
};

AudioBus& master(AudioMixer& m) { return m.buses[static_cast<uint32_t>(MixerBusId::Master)]; }

// The voice that still plays this sound, or null.
MixerVoice* bound_voice(NativeSound& s) {
  if (!s.mixer || s.voice < 0 || s.voice >= static_cast<int32_t>(kBusVoices)) return nullptr;
  MixerVoice& v = master(*s.mixer).voices[s.voice];
  return v.state == kVoiceStreaming && v.source == &s.source ? &v : nullptr;
}

float saved_progress(const NativeSound& s) {
  float p;
  std::memcpy(&p, &s.saved_position, 4);
  return p;
}

// Under the lock: keeps the voice's progress, frees the voice.
void detach_voice(NativeSound& s) {
  if (MixerVoice* v = bound_voice(s)) {
    std::memcpy(&s.saved_position, &v->position, 4);
    *v = MixerVoice{};
  }
  s.voice = -1;
  s.playing = 0;
  ext(s).reader.playing = 0;
}

Result<NativeSound*> loaded(Brenn95Runtime& r, uint32_t slot) {
  if (slot >= kBrenn95SoundSlots) return Error::Brenn95AudioChannelOutOfBounds;
  return r.sound_state.slots[slot];
}

// --- Gain --------------------------------------------------------------------------------

Result<float> sound_gain(const Brenn95Sound& b) {
  const GainLayer combined{brenn95_gain_combined({b.layers, b.layer_count}), 1};
  return audio_channel_gain({&combined, 1});
}

// Under the lock: the combined level onto the voice that plays the sound.
Error apply_gain(NativeSound& s) {
  KZ3_TRY_READ(gain, sound_gain(ext(s)));
  if (MixerVoice* v = bound_voice(s)) v->volume = gain;
  return Error::None;
}

// The storage index of chain entry `n` (the base is 0).
Result<uint64_t> chain_entry(const Brenn95Sound& b, uint64_t n) {
  uint64_t at = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (at >= b.layer_count || !b.layers[at].has_next) return Error::Brenn95GainLayerOutOfBounds;
    at = b.layers[at].next;
  }
  if (at >= b.layer_count) return Error::Brenn95GainLayerOutOfBounds;
  if (!b.layers[at].in_use) return Error::DanglingBrenn95GainLayer;
  return at;
}

// --- The ring ----------------------------------------------------------------------------

// The bytes from the write cursor up to playback cursor b, which the voice
// has played or never reaches before them: equal cursors are an empty ring
// before the first chunk and a full one after it.
uint64_t ring_room(const Brenn95AudioRing& g, uint32_t b) {
  if (g.write_cursor == b) return g.written ? 0 : g.ring_size;
  return (uint64_t{b} + g.ring_size - g.write_cursor) % g.ring_size;
}

// Converts the next whole blocks of the encoded source into the piece.
Error convert_piece(Brenn95Sound& b) {
  Brenn95AudioRing& g = b.ring;
  if (g.restart) {
    g.restart = 0;
    g.consumed = 0;
    g.produced = 0;
  }
  const uint64_t length = g.source_end - g.source_start;
  const uint64_t offer = std::min(g.converter_chunk, length - g.consumed);
  const uint16_t align = b.format.block_align;
  const uint64_t first = g.consumed / align * b.samples_per_block;
  const uint64_t count = offer / align * b.samples_per_block;
  if (first > UINT32_MAX || count > UINT32_MAX) return Error::InvalidBrenn95ConversionExtent;
  const PcmBlockSource src{b.pcm.data(), b.pcm.size(), static_cast<uint32_t>(b.decoded_frames),
                           b.samples_per_block, b.samples_per_block, b.frame_bytes};
  Result<PcmBlocks> piece = audio_decoder_read_blocks(src, static_cast<uint32_t>(first),
                                                      static_cast<uint32_t>(count));
  if (!piece.ok()) return piece.error;
  const uint64_t taken = uint64_t{piece.value.frames} / b.samples_per_block * align;
  if (taken > offer || piece.value.length > g.chunk_size)
    return Error::InvalidBrenn95ConversionExtent;
  g.piece = piece.value.bytes;
  g.piece_length = std::min(piece.value.length, g.decoded_total - g.produced);
  g.piece_read = 0;
  if (g.piece_length == 0) return Error::NonprogressingBrenn95AudioConversion;
  g.produced += g.piece_length;
  g.consumed += taken;
  if (g.produced >= g.decoded_total || g.consumed == length) g.restart = 1;
  return Error::None;
}

// One chunk of the source written at the write cursor, at most `room`
// bytes of it; answers the bytes written.
Result<uint64_t> ring_produce(Brenn95Sound& b, uint64_t room) {
  Brenn95AudioRing& g = b.ring;
  const uint8_t* bytes = nullptr;
  uint64_t n = 0;
  if (g.silence) {
    // Past the end of a sound that does not loop: whole chunks of silence,
    // however short the sound, so that the voice stays behind written bytes
    // until the refill sees it finish.
    n = std::min<uint64_t>(g.chunk_size, room);
  } else if (!g.converted) {
    if (g.position > g.source_end || g.position < g.source_start)
      return Error::InvalidBrenn95EncodedCursor;
    n = std::min<uint64_t>({g.chunk_size, g.source_end - g.position, room});
    bytes = b.file.data() + g.position;
  } else {
    if (g.piece_read == g.piece_length) KZ3_TRY(convert_piece(b));
    if (g.piece_read > g.piece_length) return Error::InvalidBrenn95DecodedCursor;
    n = std::min(g.piece_length - g.piece_read, room);
    bytes = g.piece + g.piece_read;
    g.piece_read += n;
  }
  if (n > g.ring_size) return Error::Brenn95AudioChunkExceedsRing;
  if (g.write_cursor >= g.ring_size) return Error::InvalidBrenn95RingCursor;
  uint8_t* ring = g.ring.data();
  uint8_t* valid = g.valid.data();
  const uint64_t head = std::min<uint64_t>(n, g.ring_size - g.write_cursor);
  for (const auto& [to, from, len] :
       {std::tuple<uint64_t, uint64_t, uint64_t>{g.write_cursor, 0, head}, {0, head, n - head}}) {
    if (len == 0) continue;
    if (g.silence) std::memset(ring + to, g.silence_byte, len);
    else std::memcpy(ring + to, bytes + from, len);
    std::memset(valid + to, 1, len);
  }
  g.write_cursor = static_cast<uint32_t>((g.write_cursor + n) % g.ring_size);
  if (n > 0) g.written = 1;
  if (g.silence) return n;
  if (g.converted) {
    // The source stands at its loop start again once the piece that ends
    // the data is written.
    const bool ended = g.restart && g.piece_read == g.piece_length;
    g.position = g.loop_start + (ended ? 0 : g.consumed);
  } else {
    g.position += n;
    if (g.position == g.source_end) g.position = g.loop_start;
  }
  return n;
}

// The source has just returned to its loop start: the data ends at the
// write cursor, which playback cursor b reaches only after one more wrap
// when the data runs past the ring's end or fills the ring.
void mark_end(Brenn95AudioRing& g, uint32_t b) {
  g.silence = g.loop == 0;
  g.end_position = g.write_cursor;
  g.end_countdown = g.end_position <= b ? 1 : 0;
}

// Ends a sound that no longer loops once the playback cursor has passed
// the end of its data; true when it has.
bool end_detect(NativeSound& s, uint32_t b) {
  Brenn95AudioRing& g = ext(s).ring;
  if (!g.silence) return false;
  if (b < g.last_playback) --g.end_countdown;
  if (g.end_countdown < 0 || (g.end_countdown == 0 && b > g.end_position)) {
    detach_voice(s);
    ext(s).finished = 1;
    return true;
  }
  return false;
}

// Under the lock.
Error refill_locked(NativeSound& s) {
  Brenn95Sound& x = ext(s);
  Brenn95AudioRing& g = x.ring;
  if (x.reader.last_error != Error::None) return x.reader.last_error;
  if (x.finished) return Error::None;
  float p = saved_progress(s);
  if (MixerVoice* v = bound_voice(s)) {
    p = v->position;
    // The mixer moves a voice on by its rate's step and asks for the next
    // frame once the position passes 1, so it may stand a little past 1.
    if (!std::isfinite(p) || p < 0.0f) return Error::InvalidBrenn95NativePlaybackPosition;
  }
  const uint32_t next = x.reader.read_position;
  if (uint64_t{next} > 2ull * g.ring_size) return Error::InvalidBrenn95RingCursor;
  const uint32_t b = p >= 1.0f ? next : x.reader.previous_read_position;
  if (b >= g.ring_size) return Error::InvalidBrenn95RingCursor;
  if (end_detect(s, b)) return Error::None;
  g.last_playback = b;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1 && end_detect(s, b)) return Error::None;
    if (g.chunk_size > g.ring_size) return Error::Brenn95AudioChunkExceedsRing;
    const uint64_t room = ring_room(g, b);
    if (room == 0) return Error::None;
    KZ3_TRY(ring_produce(x, room).error);
    if (!g.silence && g.position == g.loop_start) mark_end(g, b);
  }
  return Error::None;
}

// --- Load --------------------------------------------------------------------------------

void free_sound(void* p) {
  auto* b = static_cast<Brenn95Sound*>(p);
  allocator_delete(b->allocator, b);
}

// Decodes the whole file into 32-bit floats.
Error decode(Brenn95Sound& b) {
  MemoryReader reader{b.file.data(), static_cast<int64_t>(b.file.size()), 0, Error::None};
  SF_VIRTUAL_IO vio{audio_native_vio_get_filelen, audio_native_vio_seek, audio_native_vio_read,
                    audio_native_vio_write, audio_native_vio_tell};
  SF_INFO info{};
  SNDFILE* h = sf_open_virtual(&vio, SFM_READ, &info, &reader);
  if (!h) return Error::Brenn95AudioDecodeFailed;
  struct Closer {
    SNDFILE* h;
    ~Closer() { sf_close(h); }
  } closer{h};
  if (info.frames <= 0 || info.channels <= 0 || info.samplerate <= 0 ||
      static_cast<uint64_t>(info.channels) != b.format.channels ||
      static_cast<uint64_t>(info.samplerate) != b.format.sample_rate)
    return Error::InvalidBrenn95AudioDecoderFormat;
  uint64_t samples, bytes;
  if (__builtin_mul_overflow(static_cast<uint64_t>(info.frames),
                             static_cast<uint64_t>(info.channels), &samples) ||
      __builtin_mul_overflow(samples, uint64_t{4}, &bytes) || bytes > SIZE_MAX)
    return Error::Brenn95WaveTooLarge;
  Result<OwnedBytes> out = OwnedBytes::make(b.allocator, static_cast<size_t>(bytes));
  if (!out.ok()) return out.error;
  b.decoded = std::move(out.value);
  float* f = reinterpret_cast<float*>(b.decoded.data());
  if (sf_readf_float(h, f, info.frames) != info.frames || sf_error(h) != SF_ERR_NO_ERROR)
    return Error::IncompleteBrenn95AudioDecode;
  b.decoded_frames = static_cast<uint64_t>(info.frames);
  return Error::None;
}

// The IMA ADPCM source: checks its blocks and keeps its samples as 16-bit
// PCM for the block converter.
Error prepare_ima(Brenn95Sound& b) {
  const WavHeader& w = b.format;
  if (w.format_length < 20 || w.block_align == 0) return Error::UnsupportedBrenn95ImaFormat;
  b.samples_per_block = load_le16(w.format_chunk + 18);
  const uint64_t blocks = w.data_length / w.block_align;
  if (w.data_length % w.block_align != 0 || b.samples_per_block == 0 ||
      blocks * b.samples_per_block != b.decoded_frames || b.decoded_frames > UINT32_MAX)
    return Error::UnsupportedBrenn95ImaExtent;
  const uint64_t samples = b.decoded_frames * w.channels;
  const float* f = reinterpret_cast<const float*>(b.decoded.data());
  for (uint64_t i = 0; i < samples; ++i)
    if (!std::isfinite(f[i]) || f[i] < -1.0f || f[i] > 1.0f) return Error::InvalidBrenn95DecodedPcm;
  Result<OwnedBytes> pcm = OwnedBytes::make(b.allocator, static_cast<size_t>(samples * 2));
  if (!pcm.ok()) return pcm.error;
  b.pcm = std::move(pcm.value);
  for (uint64_t i = 0; i < samples; ++i) {
    const float v = f[i] * 32768.0f;
    const int16_t s = v <= -32768.0f ? int16_t{-32768} : v >= 32767.0f ? int16_t{32767}
                                                                       : static_cast<int16_t>(v);
    store_le16(b.pcm.data() + 2 * i, static_cast<uint16_t>(s));
  }
  if (w.byte_rate < w.block_align) return Error::UnsupportedBrenn95ConversionBoundary;
  b.byte_rate = uint64_t{w.byte_rate / w.block_align} * b.samples_per_block * b.frame_bytes;
  return Error::None;
}

// Steps 2-8 of a load on a sound that owns its file copy.
Error prepare(Brenn95Runtime& r, Brenn95Sound& b, const Brenn95LoadRequest& q) {
  b.format = audio_wav_parse_header(b.file.bytes());
  const WavHeader& w = b.format;
  if (w.error != Error::None) return w.error;
  if (w.channels != 1 && w.channels != 2) return Error::UnsupportedBrenn95NativeChannels;
  if (w.format_tag != kWavePcm && w.format_tag != kWaveIma)
    return Error::UnsupportedBrenn95WaveEncoding;
  KZ3_TRY(decode(b));
  const bool ima = w.format_tag == kWaveIma;
  b.bits = ima ? 16 : w.bits_per_sample;
  if (b.bits != 8 && b.bits != 16) return Error::UnsupportedBrenn95NativePcm;
  b.frame_bytes = static_cast<uint16_t>(w.channels * b.bits / 8);
  b.byte_rate = uint64_t{w.sample_rate} * b.frame_bytes;
  Brenn95AudioRing& g = b.ring;
  if (w.data_offset > b.file.size() || w.data_length > b.file.size() - w.data_offset)
    return Error::InvalidBrenn95Wave;
  if (w.data_length >= (uint64_t{1} << 32)) return Error::Brenn95AudioTooLarge;
  g.source_start = w.data_offset;
  g.source_end = w.data_offset + w.data_length;
  g.position = g.loop_start = g.source_start;
  if (ima) {
    KZ3_TRY(prepare_ima(b));
    g.converted = 1;
    g.decoded_total = b.pcm.size();
  }
  if (w.sample_rate == 0 || b.frame_bytes == 0 || b.byte_rate == 0)
    return Error::InvalidBrenn95AudioFormat;
  const uint64_t ring = b.byte_rate * q.ring_seconds;  // both fit 32 bits
  const uint64_t chunk = b.byte_rate * q.chunk_seconds;
  const uint64_t prefill = b.byte_rate * q.prefill_seconds;
  if (ring == 0) return Error::InvalidBrenn95AudioRingSize;
  if (ring > UINT32_MAX || chunk > UINT32_MAX || prefill > UINT32_MAX) return Error::Overflow;
  g.ring_size = static_cast<uint32_t>(ring);
  if (ima) {
    // A chunk converts as many whole blocks as one second of PCM holds.
    const uint64_t block_pcm = uint64_t{b.samples_per_block} * b.frame_bytes;
    const uint64_t blocks = std::max<uint64_t>(1, b.byte_rate / block_pcm);
    g.converter_chunk = blocks * w.block_align;
    if (b.byte_rate > UINT32_MAX) return Error::Overflow;
    g.chunk_size = static_cast<uint32_t>(b.byte_rate);
  } else {
    g.chunk_size = static_cast<uint32_t>(chunk);
  }
  g.loop = q.loop;
  g.silence_byte = b.bits == 8 ? 0x80 : 0;
  Result<OwnedBytes> ring_bytes = OwnedBytes::make(b.allocator, g.ring_size);
  if (!ring_bytes.ok()) return ring_bytes.error;
  g.ring = std::move(ring_bytes.value);
  auto* valid = static_cast<uint8_t*>(allocator_alloc_cleared(b.allocator, g.ring_size, 1));
  if (!valid) return Error::OutOfMemory;
  g.valid = OwnedBytes(b.allocator, valid, g.ring_size, g.ring_size);

  // Pre-fill, never more than the ring holds: the voice stands at 0.
  const uint64_t target = std::min<uint64_t>(prefill, g.ring_size);
  uint64_t written = 0;
  while (written < target) {
    KZ3_TRY_READ(n, ring_produce(b, ring_room(g, 0)));
    if (n == 0) return Error::NonprogressingBrenn95AudioConversion;
    written += n;
    if (g.position == g.loop_start) {
      mark_end(g, 0);
      break;
    }
  }

  b.reader.ring = g.ring.data();
  b.reader.valid = g.valid.data();
  b.reader.ring_size = g.ring_size;
  b.reader.frame_size = b.frame_bytes;
  b.reader.channels = w.channels;
  b.reader.bits_per_sample = b.bits;
  b.reader.sample_rate = w.sample_rate;
  (void)r;
  return Error::None;
}

Error store_names(Brenn95Runtime& r, uint32_t slot, std::string_view name, std::string_view path) {
  if (slot >= kBrenn95NamedSoundSlots) return Error::None;
  if (name.size() >= kBrenn95NameField || path.size() >= kBrenn95NameField)
    return Error::Brenn95RuntimeNameTooLong;
  KZ3_TRY(b95_put_name(b95_guest(r), kBrenn95SoundNames + uint64_t{kBrenn95NameField} * slot, name));
  return b95_put_name(b95_guest(r), kBrenn95SoundPaths + uint64_t{kBrenn95NameField} * slot, path);
}

}  // namespace

// --- Gain levels --------------------------------------------------------------------------

int32_t brenn95_gain_level(int32_t linear) {
  if (linear == 0) return -10000;
  const double db = 2000.0 * std::log10(static_cast<double>(linear) / 10000.0);
  if (!(db > -2147483648.0 && db < 2147483648.0)) return 0;
  return static_cast<int32_t>(db);
}

int32_t brenn95_gain_combined(std::span<const Brenn95GainLayer> layers) {
  if (layers.empty() || !layers[0].in_use) return 0;
  bool any = false;
  double c = 0;
  for (size_t i = layers.size(); i-- > 0;) {
    if (!layers[i].in_use) continue;
    if (!any) {
      c = layers[i].level;
      any = true;
      continue;
    }
    const double product = (c + 10000.0) * (static_cast<double>(layers[i].level) + 10000.0);
    c = std::trunc(std::sqrt(product < 0 ? 0 : product) - 10000.0);
  }
  return static_cast<int32_t>(c);
}

std::span<const Brenn95GainLayer> brenn95_sound_layers(const Brenn95Runtime& r, uint32_t slot) {
  if (slot >= kBrenn95SoundSlots || !r.sound_state.slots[slot]) return {};
  const Brenn95Sound& b = ext(*r.sound_state.slots[slot]);
  return {b.layers, b.layer_count};
}

// --- Slot operations ----------------------------------------------------------------------

Error brenn95_sound_release(Brenn95Runtime& r, uint32_t slot) {
  KZ3_TRY_READ(s, loaded(r, slot));
  r.sound_state.slots[slot] = nullptr;
  audio_sound_release(s);
  return Error::None;
}

Error brenn95_sound_load(Brenn95Runtime& r, const Brenn95LoadRequest& q) {
  KZ3_TRY_READ(old, loaded(r, q.slot));
  if (old) return Error::Brenn95AudioHandleStillOwned;
  const Brenn95AssetResult asset = brenn95_find_asset(r.assets, b95_text(q.name));
  if (asset.error != Error::None) return asset.error;

  const Allocator a = r.allocator;
  NativeSound* s = allocator_new<NativeSound>(a);
  if (!s) return Error::OutOfMemory;
  s->allocator = a;
  Brenn95Sound* b = allocator_new<Brenn95Sound>(a);
  if (!b) {
    allocator_delete(a, s);
    return Error::OutOfMemory;
  }
  b->allocator = a;
  b->mixer = &r.mixer;
  s->extension = b;
  s->free_extension = free_sound;
  if (!b95_grow(a, b->layers, 0, b->layer_capacity, 4)) {
    audio_sound_release(s);
    return Error::OutOfMemory;
  }
  b->layers[0] = Brenn95GainLayer{0, 0, 0, 0, 0, 1};  // the base layer, full level
  b->layer_count = 1;
  // Not on the mixer yet: the release frees without touching a voice.
  auto fail = [&](Error e) {
    audio_sound_release(s);
    return e;
  };
  Result<OwnedBytes> name = OwnedBytes::copy_of(a, q.name, true);
  if (!name.ok()) return fail(name.error);
  b->request_name = std::move(name.value);
  Result<OwnedBytes> path = OwnedBytes::copy_of(a, b95_bytes(asset.relative_path), true);
  if (!path.ok()) return fail(path.error);
  b->asset_path = std::move(path.value);
  Result<OwnedBytes> file = OwnedBytes::copy_of(a, asset.contents);
  if (!file.ok()) return fail(file.error);
  b->file = std::move(file.value);
  if (Error e = prepare(r, *b, q); e != Error::None) return fail(e);

  s->source = StreamSource{&b->reader, audio_ring_fill, {}};
  s->mixer = &r.mixer;
  Error refilled;
  {
    DeviceLock lock(r.mixer);
    refilled = refill_locked(*s);
  }
  if (refilled != Error::None) return fail(refilled);
  if (Error e = store_names(r, q.slot, b->request_name.text(), b->asset_path.text());
      e != Error::None)
    return fail(e);
  r.sound_state.last_refill[q.slot] = r.platform->ticks();
  r.sound_state.slots[q.slot] = s;
  return Error::None;
}

Error brenn95_sound_play(Brenn95Runtime& r, uint32_t slot) {
  KZ3_TRY_READ(s, loaded(r, slot));
  if (!s) return Error::None;
  DeviceLock lock(r.mixer);
  // A finished sound's ring is no longer refilled: a voice would play stale
  // bytes round and round.
  if (ext(*s).finished) return Error::None;
  if (bound_voice(*s)) {
    s->playing = 1;
    return Error::None;
  }
  KZ3_TRY_READ(gain, sound_gain(ext(*s)));
  const int32_t v = audio_voice_start(master(r.mixer), &s->source, gain);
  if (v < 0) return Error::NoFreeAudioVoice;
  s->voice = v;
  master(r.mixer).voices[v].position = saved_progress(*s);
  ext(*s).reader.playing = 1;
  s->playing = 1;
  return Error::None;
}

Error brenn95_sound_stop(Brenn95Runtime& r, uint32_t slot) {
  KZ3_TRY_READ(s, loaded(r, slot));
  if (!s) return Error::None;
  DeviceLock lock(r.mixer);
  detach_voice(*s);
  return Error::None;
}

Error brenn95_sound_wait(Brenn95Runtime& r, uint32_t ms) {
  return brenn95_wait_ms(r, ms, 1, std::nullopt);
}

Result<uint64_t> brenn95_gain_layer_add(Brenn95Runtime& r, uint32_t slot) {
  KZ3_TRY_READ(s, loaded(r, slot));
  if (!s) return Error::MissingBrenn95AudioHandle;
  DeviceLock lock(r.mixer);
  Brenn95Sound& b = ext(*s);
  uint64_t last = 0, steps = 0;
  while (b.layers[last].has_next) {
    last = b.layers[last].next;
    ++steps;
  }
  if (steps + 1 > UINT32_MAX) return Error::TooManyBrenn95GainLayers;
  if (b.layer_count == b.layer_capacity &&
      !b95_grow(b.allocator, b.layers, b.layer_count, b.layer_capacity, b.layer_capacity * 2))
    return Error::OutOfMemory;
  const uint64_t at = b.layer_count++;
  b.layers[at] = Brenn95GainLayer{last, 0, 0, 1, 0, 1};
  b.layers[last].next = at;
  b.layers[last].has_next = 1;
  return (uint64_t{slot} << 32) | (steps + 1);
}

Error brenn95_gain_layer_set(Brenn95Runtime& r, uint32_t slot, uint64_t token, int32_t level) {
  KZ3_TRY_READ(s, loaded(r, slot));
  if (token != 0 && token >> 32 != slot) return Error::InvalidBrenn95AudioLayerToken;
  if (!s) return Error::MissingBrenn95AudioHandle;
  DeviceLock lock(r.mixer);
  Brenn95Sound& b = ext(*s);
  KZ3_TRY_READ(at, chain_entry(b, token & 0xFFFFFFFFu));
  b.layers[at].level = brenn95_gain_level(level);
  return apply_gain(*s);
}

Error brenn95_gain_layer_remove(Brenn95Runtime& r, uint64_t token) {
  if (token >> 48 != 0) return Error::InvalidBrenn95AudioLayerToken;
  const uint32_t slot = static_cast<uint32_t>(token >> 32);
  KZ3_TRY_READ(s, loaded(r, slot));
  if (!s) return Error::MissingBrenn95AudioHandle;
  DeviceLock lock(r.mixer);
  Brenn95Sound& b = ext(*s);
  KZ3_TRY_READ(at, chain_entry(b, token & 0xFFFFFFFFu));
  Brenn95GainLayer& l = b.layers[at];
  if (!l.has_previous) return Error::CannotRemoveBrenn95BaseGain;
  Brenn95GainLayer& prev = b.layers[l.previous];
  prev.next = l.next;
  prev.has_next = l.has_next;
  if (l.has_next) b.layers[l.next].previous = l.previous;
  l.in_use = 0;
  l.has_next = 0;
  return apply_gain(*s);
}

Error brenn95_sound_advance_loop(Brenn95Runtime& r, uint32_t slot, uint32_t bytes) {
  KZ3_TRY_READ(s, loaded(r, slot));
  if (!s) return Error::None;
  DeviceLock lock(r.mixer);
  ext(*s).ring.loop_start += bytes;
  return Error::None;
}

Result<Brenn95SlotState> brenn95_sound_slot_state(Brenn95Runtime& r, uint32_t slot) {
  KZ3_TRY_READ(s, loaded(r, slot));
  if (!s) return Brenn95SlotState{};
  DeviceLock lock(r.mixer);
  const Brenn95Sound& b = ext(*s);
  if (b.reader.last_error != Error::None) return b.reader.last_error;
  return Brenn95SlotState{1, s->playing, static_cast<uint8_t>(b.ring.loop != 0)};
}

Error brenn95_ring_refill(Brenn95Runtime& r, uint32_t slot) {
  KZ3_TRY_READ(s, loaded(r, slot));
  if (!s) return Error::None;
  DeviceLock lock(r.mixer);
  return refill_locked(*s);
}

Result<Brenn95SlotQuery> brenn95_sound_slot_query(Brenn95Runtime& r, uint32_t channel) {
  KZ3_TRY_READ(s, loaded(r, channel));
  if (!s) return Brenn95SlotQuery{};
  DeviceLock lock(r.mixer);
  const Brenn95Sound& b = ext(*s);
  if (b.reader.last_error != Error::None) return b.reader.last_error;
  Brenn95SlotQuery q;
  q.name = b.request_name.bytes();
  q.sample_rate = b.format.sample_rate;
  q.block_align = b.format.block_align;
  q.playing = s->playing;
  q.looping = b.ring.loop != 0;
  q.exists = 1;
  return q;
}

}  // namespace kz3
