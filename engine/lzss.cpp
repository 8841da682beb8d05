// lzss.cpp: the decoder of the classic LZSS stream that the image and wave
// formats share. The output itself serves as the dictionary: the ring only
// matters for positions written before the first output byte, which are 0.
#include "lzss.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kz3 {
namespace {

constexpr size_t kRing = 4096;
constexpr size_t kRingStart = kRing - 18;  // r starts at 4,078
constexpr size_t kGroupMax = 8 * 18;        // output of one full group
constexpr size_t kNoLimit = 4294967295u;
// Room past the decoded bytes, so that copies may move whole words.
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

  // Output bytes so far. Every output byte was also stored at r, so the ring
  // position r is always (4,078 + size) mod 4,096.
  size_t size = 0;
  while (ip < iend && size < limit) {
    unsigned flags = *ip++;
    if (flags == 0xFF && iend - ip >= 8) {
      std::memcpy(base + size, ip, 8);  // literals pass the limit
      ip += 8;
      size += 8;
      continue;
    }
    for (int bit = 0; bit < 8; ++bit, flags >>= 1) {
      if (flags & 1) {
        if (ip == iend) return out;
        base[size++] = *ip++;
        continue;
      }
      if (iend - ip < 2) break;
      const unsigned b0 = ip[0], b1 = ip[1];
      ip += 2;
      const size_t pos = b0 | ((b1 & 0xF0u) << 4);
      size_t len = (b1 & 0x0Fu) + 3;
      const size_t left = room_left(size, limit);
      if (len > left) len = left;
      // Distance back from the write position: 1 to 4,096 (pos == r is the
      // byte written 4,096 steps ago).
      const size_t r = (kRingStart + size) & (kRing - 1);
      const size_t dist = ((r - pos - 1) & (kRing - 1)) + 1;
      const auto back = static_cast<ptrdiff_t>(dist);
      uint8_t* const d = base + size;
      size += len;
      if (dist > size - len) {
        // Reaches before the first output byte, where the ring still holds
        // its zeros.
        const size_t before = dist - (size - len);
        for (size_t k = 0; k < len; ++k)
          d[k] = k < before ? 0 : d[static_cast<ptrdiff_t>(k) - back];
      } else if (dist >= 18) {
        std::memcpy(d, d - dist, 18);  // only `len` bytes of it count
      } else if (dist >= 8) {
        // Overlapping: each word reads bytes written before it.
        for (size_t k = 0; k < len; k += 8) std::memcpy(d + k, d + k - dist, 8);
      } else {
        for (size_t k = 0; k < len; ++k) d[k] = d[static_cast<ptrdiff_t>(k) - back];
      }
    }
  }
  return out;
}

Result<OwnedBytes> lzss_decompress_exact(Allocator a,
                                         std::span<const uint8_t> in,
                                         size_t expected) {
  if (expected == 0) return OwnedBytes();
  auto r = lzss_decompress(a, in, expected);
  if (!r.ok()) return r.error;
  if (r.value.size() < expected) return Error::TruncatedInput;
  r.value.truncate(expected);
  return r;
}

}  // namespace kz3
