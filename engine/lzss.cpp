// lzss.cpp: the decoder of the classic LZSS stream that the image and wave
// formats share. The output itself serves as the dictionary: the ring only
// matters for positions written before the first output byte, which are 0.
#include "lzss.h"

#include <cstring>

#include "qolib/buffer.h"

namespace kz3 {
namespace {

constexpr size_t kRing = 4096;
constexpr size_t kRingStart = kRing - 18;  // r starts at 4,078
constexpr size_t kGroupMax = 8 * 18;        // room one group can use
constexpr size_t kNoLimit = 4294967295u;

}  // namespace

Result<OwnedBytes> lzss_decompress(Allocator a, std::span<const uint8_t> in,
                                   size_t limit) {
  if (limit == 0) limit = kNoLimit;
  const uint8_t* ip = in.data();
  const uint8_t* const iend = ip + in.size();
  ByteBuffer out(a);
  // Output bytes so far. Every output byte was also stored at r, so the ring
  // position r is always (4,078 + size) mod 4,096.
  size_t size = 0;

  bool ended = false;
  while (!ended && ip < iend && size < limit) {
    out.resize_within(size);
    if (out.capacity() - size < kGroupMax) {
      if (out.reserve_more(kGroupMax) != Error::None) return Error::OutOfMemory;
    }
    uint8_t* const base = out.data();
    unsigned flags = *ip++;
    for (int bit = 0; bit < 8; ++bit, flags >>= 1) {
      if (flags & 1) {
        if (ip == iend) {
          ended = true;
          break;
        }
        base[size++] = *ip++;  // literals pass the limit within a group
        continue;
      }
      if (iend - ip < 2) break;
      const unsigned b0 = ip[0], b1 = ip[1];
      ip += 2;
      const size_t pos = b0 | ((b1 & 0xF0u) << 4);
      size_t len = (b1 & 0x0Fu) + 3;
      // Distance back from the write position: 1 to 4,096 (pos == r is the
      // byte written 4,096 steps ago).
      const size_t r = (kRingStart + size) & (kRing - 1);
      const size_t dist = ((r - pos - 1) & (kRing - 1)) + 1;
      uint8_t* d = base + size;
      // Literals may have carried the output past the limit.
      const size_t left = size < limit ? limit - size : 0;
      if (dist >= 18 && dist <= size && len <= left) {
        // No overlap and within the room this group reserved: one fixed copy
        // of the longest reference; only `len` bytes of it count.
        std::memcpy(d, d - dist, 18);
        size += len;
        continue;
      }
      if (len > left) len = left;
      const ptrdiff_t back = static_cast<ptrdiff_t>(dist);
      for (size_t k = 0; k < len; ++k) {
        // Before the first output byte the ring still holds its zeros.
        const ptrdiff_t at = static_cast<ptrdiff_t>(k) - back;
        d[k] = dist <= size + k ? d[at] : 0;
      }
      size += len;
    }
  }
  out.resize_within(size);
  return out.release();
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
