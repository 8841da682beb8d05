// core/lzss.cpp: the decoder of the classic LZSS stream that the image and wave
// formats share. The output itself serves as the dictionary: the ring only
// matters for positions written before the first output byte, which are 0.
#include "core/lzss.h"

#include "core/cpu.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define KZ3_LZSS_SHUFFLE 1
#endif

namespace kz3 {
namespace {

constexpr size_t kRing = 4096;
constexpr size_t kRingStart = kRing - 18;  // r starts at 4,078
constexpr size_t kGroupMax = 8 * 18;        // output of one full group
constexpr size_t kNoLimit = 4294967295u;
// Room past the decoded bytes, so that copies may move whole words. A copy
// writes at most 24 bytes from where its reference starts. The fast loop
// only starts a group whose input is all there and whose output stays under
// the limit, so each of its references ends inside the counted block; one
// is at least 3 bytes long, so its stores end at most 21 bytes past it.
constexpr size_t kSlack = 32;

size_t room_left(size_t size, size_t limit) {
  // Literals may have carried the output past the limit.
  return size < limit ? limit - size : 0;
}

// The layout of a whole group for each flag byte: where each reference's
// second byte lies (counted from the flag byte) and how many there are.
struct GroupShape {
  uint8_t length_at[8];  // 0 for a literal: the flag byte, masked out
  uint8_t length_mask[8];
  uint8_t refs;
};

constexpr std::array<GroupShape, 256> make_group_shapes() {
  std::array<GroupShape, 256> shapes{};
  for (unsigned f = 0; f < 256; ++f) {
    GroupShape g{};
    unsigned at = 1;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if (f >> bit & 1) {
        at += 1;
        continue;
      }
      g.length_at[bit] = static_cast<uint8_t>(at + 1);
      g.length_mask[bit] = 0x0F;
      ++g.refs;
      at += 2;
    }
    shapes[f] = g;
  }
  return shapes;
}

constexpr std::array<GroupShape, 256> kGroupShapes = make_group_shapes();

// The number of bytes the stream decodes to: the decoding loop below with
// only the lengths kept. Whole groups far from the input's end and the limit
// are counted from their shape, without branching on their flag bits.
size_t lzss_measure(const uint8_t* ip, const uint8_t* iend, size_t limit) {
  size_t size = 0;
  while (ip < iend && size < limit) {
    if (iend - ip >= 17 && limit - size >= kGroupMax) {
      // Every item gives one byte; a reference gives (b1 & 15) + 2 more.
      const GroupShape& g = kGroupShapes[ip[0]];
      size_t add = 8 + 2u * g.refs;
      for (int k = 0; k < 8; ++k) add += ip[g.length_at[k]] & g.length_mask[k];
      size += add;
      ip += 9 + g.refs;
      continue;
    }
    unsigned flags = *ip++;
    for (int bit = 0; bit < 8; ++bit, flags >>= 1) {
      if (flags & 1) {
        if (ip == iend) return size;
        ++ip;
        ++size;
        continue;
      }
      if (iend - ip < 2) break;
      const size_t len = (ip[1] & 0x0Fu) + 3;
      ip += 2;
      const size_t left = room_left(size, limit);
      size += len < left ? len : left;
    }
  }
  return size;
}

// Copies one reference (3 to 18 bytes) from `dist` (1 to 4,096) back, all
// of it inside the output, writing 18 or 24 bytes whatever its length: the
// caller leaves room up to d + 24, and the decode overwrites them next.
inline void copy_reference(uint8_t* d, size_t dist) {
  if (__builtin_expect(dist >= 16, 1)) {
    // Two moves whatever the length: the second reads bytes the first wrote
    // only when the distance is 16 or 17.
    std::memcpy(d, d - dist, 16);
    std::memcpy(d + 16, d + 16 - dist, 2);
  } else if (dist >= 8) {
    // Overlapping: each word reads bytes written before it.
    std::memcpy(d, d - dist, 8);
    std::memcpy(d + 8, d + 8 - dist, 8);
    std::memcpy(d + 16, d + 16 - dist, 8);
  } else if (dist == 1) {
    std::memset(d, d[-1], 24);
  } else {
    // A period of 2 to 7: the output from d - dist on repeats every dist
    // bytes. The first eight one at a time; then eight at a time from the
    // first multiple of the period that is at least eight back, whose
    // bytes are all written by then.
    static constexpr uint8_t kBack[8] = {0, 0, 8, 9, 8, 10, 12, 14};
    const auto back = static_cast<ptrdiff_t>(dist);
    for (ptrdiff_t k = 0; k < 8; ++k) d[k] = d[k - back];
    const size_t far = kBack[dist];
    std::memcpy(d + 8, d + 8 - far, 8);
    std::memcpy(d + 16, d + 16 - far, 8);
  }
}

#ifdef KZ3_LZSS_SHUFFLE

// Byte shuffles of the sixteen bytes before the write position, for each
// period p of 2 to 15 (the output repeats the last p bytes): the head gives
// output bytes 0 to 15, the tail for each length the sixteen bytes that end
// where the reference ends (those before the write position unchanged).
struct alignas(16) Shuffle16 {
  uint8_t at[16];
};

constexpr std::array<Shuffle16, 16> make_period_heads() {
  std::array<Shuffle16, 16> t{};
  for (unsigned p = 2; p < 16; ++p)
    for (unsigned k = 0; k < 16; ++k) t[p].at[k] = static_cast<uint8_t>(16 - p + k % p);
  return t;
}

// Indexed by p * 16 + length - 3.
constexpr std::array<Shuffle16, 16 * 16> make_period_tails() {
  std::array<Shuffle16, 16 * 16> t{};
  for (unsigned p = 2; p < 16; ++p) {
    for (unsigned len = 3; len <= 18; ++len) {
      for (unsigned k = 0; k < 16; ++k) {
        // Byte k of the tail is output byte len - 16 + k.
        const unsigned at = len + k;
        t[p * 16 + len - 3].at[k] = static_cast<uint8_t>(at < 16 ? at : 16 - p + (at - 16) % p);
      }
    }
  }
  return t;
}

alignas(16) constexpr std::array<Shuffle16, 16> kPeriodHeads = make_period_heads();
alignas(16) constexpr std::array<Shuffle16, 16 * 16> kPeriodTails = make_period_tails();

// copy_reference for processors with SSSE3, with the length (3 to 18) and
// the output size before the reference. A period of 2 to 15 is built from
// one load of the sixteen bytes before d, by two shuffles, with no byte
// read back from this reference's own stores: the head at d, then the tail
// ending at d + len. The next reference, when it follows at once and has a
// short period too, loads exactly the sixteen bytes the tail stored, which
// the processor hands over from its store buffer; loads that span two
// earlier stores would wait for them to reach the cache instead. The tail
// stores the bytes before d that it covers with their own values. Writes at
// most 24 bytes past d.
__attribute__((target("ssse3"))) inline void copy_reference_ssse3(uint8_t* d, size_t dist,
                                                                 size_t len, size_t size) {
  if (__builtin_expect(dist >= 16, 1)) {
    std::memcpy(d, d - dist, 16);
    std::memcpy(d + 16, d + 16 - dist, 2);
    return;
  }
  if (dist == 1) {
    // One byte read back rather than sixteen that span earlier stores.
    std::memset(d, d[-1], 24);
    return;
  }
  if (__builtin_expect(size < 16, 0)) {
    // Sixteen bytes before d are not in the block yet.
    copy_reference(d, dist);
    return;
  }
  const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d - 16));
  const __m128i head = _mm_load_si128(reinterpret_cast<const __m128i*>(kPeriodHeads[dist].at));
  const __m128i tail =
      _mm_load_si128(reinterpret_cast<const __m128i*>(kPeriodTails[dist * 16 + len - 3].at));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_shuffle_epi8(src, head));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + len - 16), _mm_shuffle_epi8(src, tail));
}

#endif

// Where a decode stopped: the input not read yet (a group boundary when the
// limit stopped it) and the bytes of references the limit cut off.
struct LzssStop {
  const uint8_t* ip = nullptr;
  size_t cut = 0;
};

// Decodes into `base` and answers the number of bytes decoded (up to
// `limit`, or past it by the literals of the last group). `base` has room
// for that many bytes plus kSlack. `stop` (optional) tells where it ended.
// `kShuffle` takes copy_reference_ssse3 for the references: that form is
// inlined whole into a clone compiled for SSSE3 (lzss_decode_ssse3), so the
// choice is made once per decode, not per reference.
template <bool kShuffle>
__attribute__((always_inline)) inline size_t decode_into(uint8_t* const base, const uint8_t* ip,
                                                         const uint8_t* const iend, size_t limit,
                                                         LzssStop* stop) {
  size_t cut = 0;
  auto done = [&](size_t size) {
    if (stop) *stop = {ip, cut};
    return size;
  };
  // Output bytes so far. Every output byte was also stored at r, so the ring
  // position r is always (4,078 + size) mod 4,096.
  size_t size = 0;
  while (ip < iend && size < limit) {
    // Whole groups far from the input's end and from the limit: no checks
    // per item, runs of literals moved eight bytes at a time.
    while (iend - ip >= 32 && limit - size >= kGroupMax + 8) {
      unsigned flags = *ip++;
      unsigned items = 8;
      for (;;) {
        // Literals have their bit set: the trailing ones are a run of them.
        const unsigned run = static_cast<unsigned>(__builtin_ctz(~flags));
        if (run) {
          std::memcpy(base + size, ip, 8);
          size += run;
          ip += run;
          if (run == items) break;
          flags >>= run;
          items -= run;
        }
        const unsigned b0 = ip[0], b1 = ip[1];
        ip += 2;
        const size_t pos = b0 | ((b1 & 0xF0u) << 4);
        const size_t len = (b1 & 0x0Fu) + 3;
        const size_t r = (kRingStart + size) & (kRing - 1);
        const size_t dist = ((r - pos - 1) & (kRing - 1)) + 1;
        uint8_t* const d = base + size;
        if (__builtin_expect(dist > size, 0)) {
          // Reaches before the first output byte, where the ring still
          // holds its zeros.
          const size_t before = dist - size;
          for (size_t k = 0; k < len; ++k)
            d[k] = k < before ? 0 : d[static_cast<ptrdiff_t>(k - dist)];
#ifdef KZ3_LZSS_SHUFFLE
        } else if constexpr (kShuffle) {
          copy_reference_ssse3(d, dist, len, size);
#endif
        } else {
          copy_reference(d, dist);
        }
        size += len;
        if (--items == 0) break;
        flags >>= 1;
      }
    }
    if (ip == iend || size >= limit) break;

    // Near the end: one item at a time, each checked.
    unsigned flags = *ip++;
    for (int bit = 0; bit < 8; ++bit, flags >>= 1) {
      if (flags & 1) {
        if (ip == iend) return done(size);
        base[size++] = *ip++;
        continue;
      }
      if (iend - ip < 2) {
        ip = iend;  // a lone byte decodes to nothing
        return done(size);
      }
      const unsigned b0 = ip[0], b1 = ip[1];
      ip += 2;
      const size_t pos = b0 | ((b1 & 0xF0u) << 4);
      size_t len = (b1 & 0x0Fu) + 3;
      const size_t left = room_left(size, limit);
      if (len > left) {
        cut += len - left;
        len = left;
      }
      // Distance back from the write position: 1 to 4,096 (pos == r is the
      // byte written 4,096 steps ago).
      const size_t r = (kRingStart + size) & (kRing - 1);
      const size_t dist = ((r - pos - 1) & (kRing - 1)) + 1;
      const auto back = static_cast<ptrdiff_t>(dist);
      uint8_t* const d = base + size;
      for (size_t k = 0; k < len; ++k)
        d[k] = k + size < dist ? 0 : d[static_cast<ptrdiff_t>(k) - back];
      size += len;
    }
  }
  return done(size);
}

size_t lzss_decode_plain(uint8_t* base, const uint8_t* ip, const uint8_t* iend,
                         size_t limit, LzssStop* stop) {
  return decode_into<false>(base, ip, iend, limit, stop);
}

#ifdef KZ3_LZSS_SHUFFLE

__attribute__((target("ssse3"))) size_t lzss_decode_ssse3(uint8_t* base, const uint8_t* ip,
                                                          const uint8_t* iend, size_t limit,
                                                          LzssStop* stop) {
  return decode_into<true>(base, ip, iend, limit, stop);
}

#endif

size_t lzss_decode_into(uint8_t* base, const uint8_t* ip, const uint8_t* iend, size_t limit,
                        LzssStop* stop = nullptr) {
#ifdef KZ3_LZSS_SHUFFLE
  if (cpu_has_ssse3()) return lzss_decode_ssse3(base, ip, iend, limit, stop);
#endif
  return lzss_decode_plain(base, ip, iend, limit, stop);
}

}  // namespace

Result<OwnedBytes> lzss_decompress(Allocator a, std::span<const uint8_t> in,
                                   size_t limit) {
  if (limit == 0) limit = kNoLimit;
  const uint8_t* ip = in.data();
  const uint8_t* const iend = ip + in.size();
  if (ip == iend) return OwnedBytes();

  // Measured first, so that the output is one block of its exact size and
  // is never copied while it grows.
  const size_t total = lzss_measure(ip, iend, limit);
  if (total > SIZE_MAX - kSlack) return Error::OutOfMemory;
  auto* const base = static_cast<uint8_t*>(allocator_alloc(a, total + kSlack, 1));
  if (!base) return Error::OutOfMemory;
  OwnedBytes out(a, base, total, total + kSlack);
  // Whole groups are only taken fast while all of their output counts, so
  // nothing is written more than kSlack past `total`.
  lzss_decode_into(base, ip, iend, limit);
  return out;
}

namespace {

Result<OwnedBytes> decompress_exact(Allocator a, std::span<const uint8_t> in, size_t expected,
                                    bool plain) {
  if (expected == 0) return OwnedBytes();
  // A group of 17 bytes gives at most 144: a stream that cannot reach the
  // expected size is refused before its block is allocated.
  if (expected / kGroupMax > in.size() / 17 + 1) return Error::TruncatedInput;
  if (expected > SIZE_MAX - kSlack) return Error::OutOfMemory;
  // The size is known: no measuring pass.
  auto* const base = static_cast<uint8_t*>(allocator_alloc(a, expected + kSlack, 1));
  if (!base) return Error::OutOfMemory;
  OwnedBytes out(a, base, expected, expected + kSlack);
  const uint8_t* const ip = in.data();
  const uint8_t* const iend = ip + in.size();
  const size_t got = plain ? lzss_decode_plain(base, ip, iend, expected, nullptr)
                           : lzss_decode_into(base, ip, iend, expected);
  if (got < expected) return Error::TruncatedInput;
  return out;
}

}  // namespace

Result<OwnedBytes> lzss_decompress_exact(Allocator a,
                                         std::span<const uint8_t> in,
                                         size_t expected) {
  return decompress_exact(a, in, expected, false);
}

Result<OwnedBytes> lzss_decompress_exact_plain(Allocator a, std::span<const uint8_t> in,
                                               size_t expected) {
  return decompress_exact(a, in, expected, true);
}

Result<OwnedBytes> lzss_decompress_sized(Allocator a, std::span<const uint8_t> in,
                                         size_t limit, size_t* whole) {
  if (limit == 0) limit = kNoLimit;
  const uint8_t* ip = in.data();
  const uint8_t* const iend = ip + in.size();
  if (whole) *whole = 0;
  if (ip == iend) return OwnedBytes();
  // A group of at most 17 bytes gives at most 144: the block is never
  // larger than what the input can give, whatever size a header claims.
  const size_t groups = in.size() / 17 + 1;
  const size_t reach = groups > (SIZE_MAX - kSlack) / kGroupMax ? SIZE_MAX - kSlack
                                                                : groups * kGroupMax;
  // Literals of the last group may pass the limit by seven bytes.
  const size_t room = limit < reach - 8 ? limit + 8 : reach;
  auto* const base = static_cast<uint8_t*>(allocator_alloc(a, room + kSlack, 1));
  if (!base) return Error::OutOfMemory;
  LzssStop stop;
  const size_t got = lzss_decode_into(base, ip, iend, limit, &stop);
  OwnedBytes out(a, base, got, room + kSlack);
  // What the limit kept back: the cut references and the groups not read.
  if (whole) *whole = got + stop.cut + lzss_measure(stop.ip, iend, kNoLimit);
  return out;
}

}  // namespace kz3
