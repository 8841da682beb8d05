// audio/audio_mixer.cpp: the mixing of a bus: its voices read, resampled and
// summed chunk by chunk (the unit-step float voices in vector batches), the
// samples read and written in each format, and a group bus's fill with its
// fade. SDL's audio thread mixes under the device lock and never allocates.
#include "audio/audio_mixer.h"

#include <cmath>
#include <cstring>

#include "audio/audio_mixer_private.h"
#include "core/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kz3 {
namespace {

uint32_t bytes_per_sample(uint32_t format) {
  switch (format) {
    case kSampleS8: return 1;
    case kSampleS16: return 2;
    case kSampleS32:
    case kSampleF32: return 4;
    default: return 0;
  }
}

float clamp1(float x) { return x < -1.0f ? -1.0f : x > 1.0f ? 1.0f : x; }

// The sample at `at`, as a float.
template <uint32_t Format>
[[gnu::always_inline]] inline float read_sample(const uint8_t* at) {
  if constexpr (Format == kSampleF32) {
    float x;
    std::memcpy(&x, at, 4);
    return x;
  } else if constexpr (Format == kSampleS16) {
    int16_t a;
    std::memcpy(&a, at, 2);
    return static_cast<float>(a) / 32767.0f;
  } else if constexpr (Format == kSampleS32) {
    int32_t a;
    std::memcpy(&a, at, 4);
    return static_cast<float>(a) * 0x1p-31f;
  } else {
    return static_cast<float>(static_cast<int8_t>(at[0])) / 127.0f;
  }
}

// A source at the device's rate steps by 1 (within 2^-26): from an integral
// position below 2^24 the per-frame float arithmetic then gives exactly the
// next integer, so a stretch of frames needs none of the per-frame checks.
// Answers whether the voice is at such a position, with the position and
// the number of frames readable from it (0 when it stands at the end).
bool unit_stretch(const MixerVoice& v, double step, uint64_t sample_size, uint32_t& first,
                  uint64_t& room) {
  const SampleBuffer& b = v.source->buffer;
  const double inc = static_cast<double>(b.rate) * step;
  const float pos = v.position;
  if (!(std::fabs(inc - 1.0) < 0x1p-26 && pos >= 0.0f && pos < 16777216.0f &&
        pos == static_cast<float>(static_cast<uint32_t>(pos))))
    return false;
  first = static_cast<uint32_t>(pos);
  const uint64_t samples = b.bytes ? b.byte_length / sample_size : 0;
  const uint64_t readable = (static_cast<uint64_t>(b.capacity) + 1) / 2;  // 2p < capacity
  const uint64_t stored = samples / 2;                                     // 2p + 1 < samples
  uint64_t end = readable < stored ? readable : stored;
  if (end > 16777216u) end = 16777216u;
  room = end > first ? end - first : 0;
  return true;
}

// One stretch of frames of one voice with the sample reads of one format,
// into the interleaved accumulator. Stops at `n` or at the frame that needs
// a fill (answers its index).
template <uint32_t Format>
Result<uint32_t> run_voice(MixerVoice& v, uint32_t f, uint32_t n, double step, float* acc) {
  const SampleBuffer& b = v.source->buffer;
  const uint8_t* bytes = static_cast<const uint8_t*>(b.bytes);
  constexpr uint64_t kBps = Format == kSampleS8 ? 1 : Format == kSampleS16 ? 2 : 4;
  const uint64_t samples = bytes ? b.byte_length / kBps : 0;
  const double inc = static_cast<double>(b.rate) * step;
  const float vol = v.volume;
  float pos = v.position;
  // At unit step the stretch is one run of samples, in a loop the compiler
  // vectorises; the checked loop below takes the rest.
  uint32_t p0 = 0;
  uint64_t room = 0;
  if (unit_stretch(v, step, kBps, p0, room) && room > 0) {
    const uint32_t m = room < n - f ? static_cast<uint32_t>(room) : n - f;
    const uint8_t* src = bytes + static_cast<uint64_t>(p0) * 2 * kBps;
    float* a = acc + 2ull * f;
    for (uint32_t k = 0; k < 2 * m; ++k) a[k] += clamp1(read_sample<Format>(src + k * kBps) * vol);
    f += m;
    pos = static_cast<float>(p0 + m);
  }
  for (; f < n; ++f) {
    if (!(pos >= -2147483648.0f && pos < 2147483648.0f)) {
      v.position = pos;
      return Error::InvalidPosition;
    }
    const int32_t p = static_cast<int32_t>(pos);
    if (p >= (1 << 30)) {
      v.position = pos;
      return Error::InvalidPosition;
    }
    if (static_cast<int64_t>(p) * 2 >= static_cast<int64_t>(b.capacity)) break;
    const uint32_t i = static_cast<uint32_t>(p) * 2u;
    if (static_cast<uint64_t>(i) + 1 >= samples) {
      v.position = pos;
      return Error::InvalidStorage;
    }
    acc[2ull * f] += clamp1(read_sample<Format>(bytes + i * kBps) * vol);
    acc[2ull * f + 1] += clamp1(read_sample<Format>(bytes + (i + 1) * kBps) * vol);
    pos = static_cast<float>(inc + static_cast<double>(pos));
  }
  v.position = pos;
  return f;
}

// Formats outside 1..4 read as silence with no error.
Result<uint32_t> run_voice_other(MixerVoice& v, uint32_t f, uint32_t n, double step) {
  const SampleBuffer& b = v.source->buffer;
  const double inc = static_cast<double>(b.rate) * step;
  float pos = v.position;
  for (; f < n; ++f) {
    if (!(pos >= -2147483648.0f && pos < 2147483648.0f)) break;
    const int32_t p = static_cast<int32_t>(pos);
    if (p >= (1 << 30)) break;
    if (static_cast<int64_t>(p) * 2 >= static_cast<int64_t>(b.capacity)) {
      v.position = pos;
      return f;
    }
    pos = static_cast<float>(inc + static_cast<double>(pos));
  }
  v.position = pos;
  if (f < n) return Error::InvalidPosition;
  return f;
}

constexpr uint32_t kChunk = 1024;

// Float voices whose samples for the whole chunk are one unit-step run wait
// here and are summed together: a block of the sums stays in registers
// across all of them (across a group of them in the AVX2 form). Each sample still sums the voices in index order: a
// voice that cannot wait empties the batch before it mixes, and so does the
// fill of a source whose samples wait here (a fill writes its own source's
// buffer only).
struct Batch {
  const uint8_t* samples[kBusVoices];
  float volume[kBusVoices];
  const StreamSource* source[kBusVoices];
  uint32_t count = 0;
  // One of 256 bits per waiting source, by its address: a source whose
  // bit is clear does not wait here, and most fills are told so without a
  // search.
  uint64_t sources_seen[4] = {};
};

// The bit of a source: multiplied, folded and multiplied again, so that
// addresses a record size apart spread as random ones would. (One multiply
// alone clusters some strides: sources 48 bytes apart fell on a few bits,
// and most fills searched the batch.)
inline uint32_t source_slot(const StreamSource* s) {
  uint64_t a = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(s)) * 0x9E3779B97F4A7C15ull;
  a ^= a >> 32;
  return static_cast<uint32_t>((a * 0xD6E8FEB86659FD93ull) >> 56);
}

// Whether the bit of `s` is set in the batch's filter, and its setting.
inline bool batch_may_hold(const Batch& b, const StreamSource* s) {
  const uint32_t slot = source_slot(s);
  return (b.sources_seen[slot >> 6] >> (slot & 63) & 1) != 0;
}
inline void batch_mark(Batch& b, const StreamSource* s) {
  const uint32_t slot = source_slot(s);
  b.sources_seen[slot >> 6] |= uint64_t{1} << (slot & 63);
}

// Where the batch's sums go: added to `acc`, or, with `out`, started from
// +0 (as a cleared accumulator) and written to `out` as the bus's float
// output, clamp1(sum * out_volume); `acc` is then scratch.
struct BatchTarget {
  float* acc = nullptr;
  uint8_t* out = nullptr;
  float out_volume = 1.0f;
};

// clamp1(sample * volume) of each waiting voice in turn, for samples
// [from, to).
void batch_sum_plain(const Batch& b, const BatchTarget& t, uint32_t from, uint32_t to) {
  if (t.out) std::memset(t.acc + from, 0, (to - from) * sizeof(float));
  for (uint32_t v = 0; v < b.count; ++v) {
    const uint8_t* src = b.samples[v];
    const float vol = b.volume[v];
    for (uint32_t i = from; i < to; ++i)
      t.acc[i] += clamp1(read_sample<kSampleF32>(src + 4ull * i) * vol);
  }
  if (!t.out) return;
  for (uint32_t i = from; i < to; ++i) {
    const float x = clamp1(t.acc[i] * t.out_volume);
    std::memcpy(t.out + 4ull * i, &x, 4);
  }
}

// clamp1 lane by lane, in place (a vector passed by value would change the
// calling convention between the vector forms).
template <typename V>
[[gnu::always_inline]] inline void clamp1_lanes(V& x) {
  x = x < -1.0f ? V{} - 1.0f : x;
  x = x > 1.0f ? V{} + 1.0f : x;
}

// The same sums, eight vectors of samples at a time held in registers
// across the voices; the tail goes to the plain loop.
template <typename V>
[[gnu::always_inline]] inline void batch_sum_vectors(const Batch& b, const BatchTarget& t,
                                                     uint32_t count) {
  constexpr uint32_t kLanes = sizeof(V) / sizeof(float);
  uint32_t i = 0;
  for (; i + 8 * kLanes <= count; i += 8 * kLanes) {
    V a[8];
    for (uint32_t k = 0; k < 8; ++k) {
      if (t.out)
        a[k] = V{};
      else
        std::memcpy(&a[k], t.acc + i + kLanes * k, sizeof(V));
    }
    for (uint32_t v = 0; v < b.count; ++v) {
      const uint8_t* src = b.samples[v] + 4ull * i;
      const float g = b.volume[v];
      for (uint32_t k = 0; k < 8; ++k) {
        V x;
        std::memcpy(&x, src + sizeof(V) * k, sizeof(V));
        x *= g;
        clamp1_lanes(x);
        a[k] += x;
      }
    }
    for (uint32_t k = 0; k < 8; ++k) {
      if (t.out) {
        V x = a[k] * t.out_volume;
        clamp1_lanes(x);
        std::memcpy(t.out + 4ull * (i + kLanes * k), &x, sizeof(V));
      } else {
        std::memcpy(t.acc + i + kLanes * k, &a[k], sizeof(V));
      }
    }
  }
  batch_sum_plain(b, t, i, count);
}

using Floats4 = float __attribute__((vector_size(16)));

void batch_sum(const Batch& b, const BatchTarget& t, uint32_t count) {
  batch_sum_vectors<Floats4>(b, t, count);
}

#if defined(__x86_64__) || defined(__i386__)
using Floats8 = float __attribute__((vector_size(32)));
using Words8 = uint32_t __attribute__((vector_size(32)));

// Where one group of voices adds its products: the sums so far (null: +0),
// and where they go: `out` as the bus's float output, clamp1(sum x
// out_volume), or else `acc`.
struct GroupPass {
  const float* from = nullptr;
  float* acc = nullptr;
  uint8_t* out = nullptr;
  float out_volume = 1.0f;
};

// A group's sample pointers and volumes and its pass, in locals (the stores
// through `acc` and `out` could alias the records).
template <uint32_t N>
struct GroupRun {
  const uint8_t* src[N > 0 ? N : 1];
  float vol[N > 0 ? N : 1];
  const float* from;
  float* acc;
  uint8_t* out;
  float out_volume;

  [[gnu::always_inline]] GroupRun(const Batch& b, uint32_t first, const GroupPass& p)
      : from(p.from), acc(p.acc), out(p.out), out_volume(p.out_volume) {
    for (uint32_t j = 0; j < N; ++j) {
      src[j] = b.samples[first + j];
      vol[j] = b.volume[first + j];
    }
  }
  // The sums so far of samples [i, i + 8): +0 where the group starts them
  // (kFrom false: `from` is null).
  template <bool kFrom>
  [[gnu::always_inline]] void sums_as(uint32_t i, Floats8& a) const {
    a = Floats8{};
    if constexpr (kFrom) std::memcpy(&a, from + i, sizeof a);
  }
  [[gnu::always_inline]] void sums(uint32_t i, Floats8& a) const {
    from ? sums_as<true>(i, a) : sums_as<false>(i, a);
  }
  // Voice j's products for samples [i, i + 8).
  [[gnu::always_inline]] void product(uint32_t j, uint32_t i, Floats8& x) const {
    std::memcpy(&x, src[j] + 4ull * i, sizeof x);
    x *= vol[j];
  }
  // The sums of samples [i, i + 8) to where they go (kOut: `out` is set).
  template <bool kOut>
  [[gnu::always_inline]] void put_as(const Floats8& a, uint32_t i) const {
    if constexpr (kOut) {
      Floats8 x = a * out_volume;
      clamp1_lanes(x);
      std::memcpy(out + 4ull * i, &x, sizeof x);
    } else {
      std::memcpy(acc + i, &a, sizeof a);
    }
  }
  [[gnu::always_inline]] void put(const Floats8& a, uint32_t i) const {
    out ? put_as<true>(a, i) : put_as<false>(a, i);
  }
};

// Voices [first, first + N) of the batch added, in index order, to the
// sums of samples [start, count) (a multiple of 8), a vector at a time: the
// sums go through memory once per group, the samples of each voice are
// read in order. Each vector's products are first added unclamped while
// their largest magnitude is kept as bits (an integer max of the bits
// without their sign orders them as the magnitudes, NaN above all); within
// +-1, and not NaN, a product's clamp is the product itself, so only a
// vector with a product past that is added again with the clamps. Both ways
// give the same bits.
template <uint32_t N>
__attribute__((target("avx2"))) void group_sum_avx2(const Batch& b, uint32_t first,
                                                    const GroupPass& p, uint32_t start,
                                                    uint32_t count) {
  const GroupRun<N> g(b, first, p);
  for (uint32_t i = start; i < count; i += 8) {
    Floats8 a0;
    g.sums(i, a0);
    Floats8 a = a0;
    Words8 largest{};
    for (uint32_t j = 0; j < N; ++j) {
      Floats8 x;
      g.product(j, i, x);
      Words8 bits;
      std::memcpy(&bits, &x, sizeof x);
      bits &= 0x7FFFFFFFu;
      largest = bits > largest ? bits : largest;
      a += x;
    }
    const Words8 past = largest > 0x3F800000u;
    bool any = false;
    for (uint32_t l = 0; l < 8; ++l) any |= past[l] != 0;
    if (any) [[unlikely]] {
      a = a0;
      for (uint32_t j = 0; j < N; ++j) {
        Floats8 x;
        g.product(j, i, x);
        clamp1_lanes(x);
        a += x;
      }
    }
    g.put(a, i);
  }
}

// The loop of the pass below for one of its four shapes (sums from +0 or
// from `from`; to `out` or to `acc`), each its own loop with nothing to test
// but the squares. Answers where it stopped: `count`, or the first vector
// whose squares pass 1.
template <uint32_t N, bool kFrom, bool kOut>
__attribute__((target("avx2,fma"), always_inline)) inline uint32_t group_loop_fma(
    const GroupRun<N>& g, uint32_t start, uint32_t count) {
  for (uint32_t i = start; i < count; i += 8) {
    Floats8 a;
    g.template sums_as<kFrom>(i, a);
    __m256 squares = _mm256_setzero_ps();
    for (uint32_t j = 0; j < N; ++j) {
      Floats8 x;
      g.product(j, i, x);
      // The first square alone (as x * x + 0 rounds, with no zero to add).
      squares = j == 0 ? _mm256_mul_ps(x, x) : _mm256_fmadd_ps(x, x, squares);
      a += x;
    }
    // The sums are made here, before the test: moved past it, as the
    // compiler would, they keep every product in a register until then,
    // and with eight voices the volumes no longer fit beside them.
    __asm__("" : "+x"(a));
    const __m256 within = _mm256_cmp_ps(squares, _mm256_set1_ps(1.0f), _CMP_LE_OQ);
    if (_mm256_movemask_ps(within) != 0xFF) [[unlikely]]
      return i;
    g.template put_as<kOut>(a, i);
  }
  return count;
}

// The same sums with one fused multiply-add per product in place of the
// two bit operations: each lane keeps the sum of its products' squares. The
// squares are not negative, and each rounded sum is at least the square
// just added, so a product past +-1 (whose square rounds above 1), an
// infinite one or a NaN leaves a sum that is not <= 1; while every lane's
// is, the unclamped sums are the clamped ones. The first vector whose
// squares pass 1 (loud products that each stay within +-1 can) hands it
// and the rest of the samples to the loop above, which tells the two apart
// exactly.
template <uint32_t N>
__attribute__((target("avx2,fma"))) void group_sum_fma(const Batch& b, uint32_t first,
                                                       const GroupPass& p, uint32_t start,
                                                       uint32_t count) {
  const GroupRun<N> g(b, first, p);
  const uint32_t stop = g.from ? (g.out ? group_loop_fma<N, true, true>(g, start, count)
                                        : group_loop_fma<N, true, false>(g, start, count))
                               : (g.out ? group_loop_fma<N, false, true>(g, start, count)
                                        : group_loop_fma<N, false, false>(g, start, count));
  if (stop < count) group_sum_avx2<N>(b, first, p, stop, count);
}

// One voice that is the whole output, at an output volume within +-1: where
// its products are within +-1 (their squares are not past 1) the sums are
// the products, and the sums times that volume stay within +-1, so the
// output's clamp gives them back unchanged too. A vector with a product
// past that hands the rest to the loop with the clamps. With both volumes
// 1 (a group's bus alone on the master), neither multiply changes a bit
// that the add from +0 does not, so both are left out.
template <bool kUnit>
__attribute__((target("avx2"), always_inline)) inline void alone_loop_avx2(
    const Batch& b, const GroupPass& p, uint32_t count) {
  const GroupRun<1> g(b, 0, p);
  for (uint32_t i = 0; i < count; i += 8) {
    Floats8 x;
    if constexpr (kUnit)
      std::memcpy(&x, g.src[0] + 4ull * i, sizeof x);
    else
      g.product(0, i, x);
    const Words8 past = (x * x <= 1.0f) == 0;
    bool any = false;
    for (uint32_t l = 0; l < 8; ++l) any |= past[l] != 0;
    if (any) [[unlikely]]
      return group_sum_avx2<1>(b, 0, p, i, count);
    // From +0, as the sums start: a product of -0 gives +0.
    x = Floats8{} + x;
    if constexpr (!kUnit) x *= g.out_volume;
    std::memcpy(g.out + 4ull * i, &x, sizeof x);
  }
}

__attribute__((target("avx2"))) void alone_sum_avx2(const Batch& b, const GroupPass& p,
                                                    uint32_t count) {
  if (b.volume[0] == 1.0f && p.out_volume == 1.0f) return alone_loop_avx2<true>(b, p, count);
  alone_loop_avx2<false>(b, p, count);
}

// Groups of voices in turn, their volumes and sample pointers in registers:
// eight where the processor has fused multiply-add and the squares test
// them, four with the bit tests (with more, those spill and each vector
// waits on reloads). A lone voice goes straight to the output. The tail of
// the samples goes to the plain loop.
__attribute__((target("avx2"))) void batch_sum_avx2(const Batch& b, const BatchTarget& t,
                                                    uint32_t count) {
  using GroupFn = void (*)(const Batch&, uint32_t, const GroupPass&, uint32_t, uint32_t);
  static constexpr GroupFn kExact[] = {nullptr, group_sum_avx2<1>, group_sum_avx2<2>,
                                       group_sum_avx2<3>, group_sum_avx2<4>};
  static constexpr GroupFn kFused[] = {nullptr,           group_sum_fma<1>, group_sum_fma<2>,
                                       group_sum_fma<3>, group_sum_fma<4>, group_sum_fma<5>,
                                       group_sum_fma<6>, group_sum_fma<7>, group_sum_fma<8>};
  const bool fused = cpu_has_fma();
  const GroupFn* const groups = fused ? kFused : kExact;
  const uint32_t group = fused ? 8 : 4;
  const uint32_t vectors = count & ~7u;
  // No voice: an output of the volume's clamp of +0 (sums alone stay).
  if (b.count == 0 && t.out)
    group_sum_avx2<0>(b, 0, GroupPass{nullptr, t.acc, t.out, t.out_volume}, 0, vectors);
  if (b.count == 1 && t.out && std::fabs(t.out_volume) <= 1.0f) {
    alone_sum_avx2(b, GroupPass{nullptr, t.acc, t.out, t.out_volume}, vectors);
    return batch_sum_plain(b, t, vectors, count);
  }
  for (uint32_t first = 0; first < b.count; first += group) {
    const uint32_t n = b.count - first < group ? b.count - first : group;
    const bool last = first + n == b.count;
    GroupPass p;
    p.from = first == 0 && t.out ? nullptr : t.acc;
    p.acc = t.acc;
    p.out = last ? t.out : nullptr;
    p.out_volume = t.out_volume;
    groups[n](b, first, p, 0, vectors);
  }
  batch_sum_plain(b, t, vectors, count);
}
#endif

// Sums the waiting voices into the target's samples [0, count) and empties
// the batch.
void batch_flush(Batch& b, const BatchTarget& t, uint32_t count) {
#if defined(__x86_64__) || defined(__i386__)
  if (cpu_has_avx2())
    batch_sum_avx2(b, t, count);
  else
#endif
    batch_sum(b, t, count);
  b.count = 0;
  for (uint64_t& w : b.sources_seen) w = 0;
}

// Whether the samples of `s` wait in the batch.
bool batch_holds(const Batch& b, const StreamSource* s) {
  if (!batch_may_hold(b, s)) return false;
  for (uint32_t v = 0; v < b.count; ++v)
    if (b.source[v] == s) return true;
  return false;
}

// The interleaved sums of one chunk of a bus. They are cleared only when a
// voice is to be added to them on its own; while none is, the batch's sums
// go straight to the output.
struct ChunkSum {
  // On a cache line, wherever the stack puts the record: a vector that
  // straddles two lines costs two accesses, and which ones straddled changed
  // from one process to the next with the stack's random placement.
  alignas(64) float acc[kChunk * 2];
  uint32_t samples = 0;
  bool cleared = false;
  Batch batch;

  void start(uint32_t frames) {
    samples = 2 * frames;
    cleared = false;
  }
  // The sums so far, with the batch added: for a voice mixed on its own.
  float* direct() {
    if (!cleared) {
      std::memset(acc, 0, samples * sizeof(float));
      cleared = true;
    }
    if (batch.count) batch_flush(batch, BatchTarget{acc}, samples);
    return acc;
  }
};

// Mixes frames [0, n) of one voice into the chunk's sums, voice by voice:
// each frame still sums the voices in index order.
Error mix_voice(MixerVoice& v, uint32_t n, double step, ChunkSum& sum) {
  Batch& batch = sum.batch;
  uint32_t f = 0;
  while (f < n) {
    const float pos = v.position;
    if (!(pos >= -2147483648.0f && pos < 2147483648.0f) ||
        static_cast<int32_t>(pos) >= (1 << 30))
      return Error::InvalidPosition;
    if (!v.source) return Error::LostStream;
    StreamSource& s = *v.source;
    if (static_cast<int64_t>(static_cast<int32_t>(pos)) * 2 >=
        static_cast<int64_t>(s.buffer.capacity)) {
      if (!s.fill) return Error::LostStream;
      if (batch_holds(batch, &s)) sum.direct();
      const FillResult r = s.fill(s.ctx, s.buffer);
      if (r.error != Error::None) return r.error;
      v.position = 0.0f;
      if (r.frames == 0) {
        v = MixerVoice{};
        return Error::None;
      }
    }
    uint32_t p0 = 0;
    uint64_t room = 0;
    if (f == 0 && s.buffer.format == kSampleF32 && unit_stretch(v, step, 4, p0, room) &&
        room >= n) {
      // A bus that played no voice gave out signed zeros: at a finite
      // volume they add nothing (a sum that starts at +0 is never -0).
      const bool silent = s.fill == audio_bus_fill &&
                          static_cast<const AudioBus*>(s.ctx)->silent_output &&
                          std::isfinite(v.volume);
      if (!silent) {
        batch.samples[batch.count] = static_cast<const uint8_t*>(s.buffer.bytes) + 8ull * p0;
        batch.volume[batch.count] = v.volume;
        batch.source[batch.count] = &s;
        batch_mark(batch, &s);
        ++batch.count;
      }
      v.position = static_cast<float>(p0 + n);
      return Error::None;
    }
    float* const acc = sum.direct();
    Result<uint32_t> done;
    switch (s.buffer.format) {
      case kSampleS8: done = run_voice<kSampleS8>(v, f, n, step, acc); break;
      case kSampleS16: done = run_voice<kSampleS16>(v, f, n, step, acc); break;
      case kSampleS32: done = run_voice<kSampleS32>(v, f, n, step, acc); break;
      case kSampleF32: done = run_voice<kSampleF32>(v, f, n, step, acc); break;
      default: done = run_voice_other(v, f, n, step); break;
    }
    if (!done.ok()) return done.error;
    // A source that keeps a zero-capacity buffer after its fill would spin.
    if (done.value == f && s.buffer.capacity == 0) return Error::InvalidStorage;
    f = done.value;
  }
  return Error::None;
}

}  // namespace

Result<float> audio_sample_read(const SampleBuffer& b, uint32_t index) {
  const uint32_t n = bytes_per_sample(b.format);
  if (n == 0) return 0.0f;
  const uint64_t at = static_cast<uint64_t>(index) * n;
  if (!b.bytes || at + n > b.byte_length) return Error::InvalidStorage;
  const uint8_t* p = static_cast<const uint8_t*>(b.bytes) + at;
  switch (b.format) {
    case kSampleS8: return static_cast<float>(static_cast<int8_t>(*p)) / 127.0f;
    case kSampleS16: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return static_cast<float>(v) / 32767.0f;
    }
    case kSampleS32: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return static_cast<float>(v) * 0x1p-31f;
    }
    default: {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

Error audio_sample_write(uint8_t* out, uint64_t remaining, uint32_t format, float x) {
  const uint32_t n = bytes_per_sample(format);
  if (n == 0) return Error::None;
  if (!out || remaining < n) return Error::InvalidStorage;
  if (format == kSampleF32) {
    std::memcpy(out, &x, 4);
    return Error::None;
  }
  const double scale = format == kSampleS8 ? 127.0 : format == kSampleS16 ? 32767.0 : 2147483648.0;
  const double lo = format == kSampleS8 ? -128.0 : format == kSampleS16 ? -32768.0 : -2147483648.0;
  const double hi = format == kSampleS8 ? 127.0 : format == kSampleS16 ? 32767.0 : 2147483647.0;
  const double v = std::trunc(static_cast<double>(x) * scale);
  if (!std::isfinite(v) || v < lo || v > hi) return Error::IndeterminateIntegerOutput;
  if (format == kSampleS8) {
    out[0] = static_cast<uint8_t>(static_cast<int8_t>(v));
  } else if (format == kSampleS16) {
    const auto s = static_cast<int16_t>(v);
    std::memcpy(out, &s, 2);
  } else {
    const auto s = static_cast<int32_t>(v);
    std::memcpy(out, &s, 4);
  }
  return Error::None;
}

Error audio_bus_mix(AudioBus& bus, uint8_t* out, uint64_t length, uint32_t frames) {
  const uint32_t bps = bytes_per_sample(bus.sample_format);
  if (length < static_cast<uint64_t>(frames) * bps * 2) return Error::InvalidStorage;
  const float vol = bus.volume;
  const double step = 1.0 / static_cast<double>(bus.sample_rate);
  ChunkSum sum;
  for (uint32_t base = 0; base < frames; base += kChunk) {
    const uint32_t n = frames - base < kChunk ? frames - base : kChunk;
    sum.start(n);
    for (MixerVoice& v : bus.voices) {
      if (v.state != kVoiceStreaming) continue;
      if (Error e = mix_voice(v, n, step, sum); e != Error::None) return e;
    }
    uint8_t* o = out + static_cast<uint64_t>(base) * bps * 2;
    if (bus.sample_format == kSampleF32) {
      if (!sum.cleared) {
        batch_flush(sum.batch, BatchTarget{sum.acc, o, vol}, 2 * n);
        continue;
      }
      const float* acc = sum.direct();
      for (uint32_t i = 0; i < 2 * n; ++i) {
        const float x = clamp1(acc[i] * vol);
        std::memcpy(o + 4ull * i, &x, 4);
      }
      continue;
    }
    const float* acc = sum.direct();
    if (bps == 0) continue;
    for (uint32_t i = 0; i < 2 * n; ++i) {
      const uint64_t at = static_cast<uint64_t>(base) * bps * 2 + static_cast<uint64_t>(i) * bps;
      if (Error e = audio_sample_write(out + at, length - at, bus.sample_format,
                                       clamp1(acc[i] * vol));
          e != Error::None)
        return e;
    }
  }
  return Error::None;
}

FillResult audio_bus_fill(void* ctx, SampleBuffer&) {
  AudioBus& bus = *static_cast<AudioBus*>(ctx);
  bool playing = false;
  for (const MixerVoice& v : bus.voices) playing = playing || v.state == kVoiceStreaming;
  // With no voice, every sample is the bus volume's clamp of a silent sum.
  const float silence = clamp1(0.0f * bus.volume);
  const bool silent = !playing && bus.sample_format == kSampleF32 && silence == 0.0f;
  // A bus that stays silent already holds those samples, zero of the same
  // sign throughout.
  const bool unchanged = silent && bus.silent_output &&
                         std::signbit(bus.mix_buffer[0]) == std::signbit(silence);
  bus.silent_output = 0;
  if (!unchanged) {
    if (Error e = audio_bus_mix(bus, reinterpret_cast<uint8_t*>(bus.mix_buffer),
                                sizeof bus.mix_buffer, kMixFrames);
        e != Error::None)
      return {0, e};
  }
  bus.silent_output = silent;
  if (bus.fading.load(std::memory_order_relaxed)) {
    float vol;
    if (bus.fade_position < bus.fade_length) {
      const double t = static_cast<double>(bus.fade_position) / static_cast<double>(bus.fade_length);
      vol = audio_clamp01(static_cast<float>(
          (static_cast<double>(bus.fade_to) - static_cast<double>(bus.fade_from)) * t +
          static_cast<double>(bus.fade_from)));
    } else {
      vol = bus.stop_after_fade ? 0.0f : bus.fade_to;
    }
    bus.volume = vol;
    bus.fade_position = bus.fade_position > UINT32_MAX - kMixFrames ? UINT32_MAX
                                                                     : bus.fade_position + kMixFrames;
    // Past the end, not only at it: most lengths are not multiples of 1,024.
    if (bus.fade_position >= bus.fade_length) {
      bus.fading.exchange(0);
      // The fade's end value: without it the bus kept the last step's gain.
      bus.volume = bus.stop_after_fade ? 0.0f : bus.fade_to;
      if (bus.stop_after_fade) audio_bus_stop_all(bus);
    }
  }
  return {1, Error::None};
}

}  // namespace kz3
