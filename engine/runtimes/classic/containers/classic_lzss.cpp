// classic_lzss.cpp: the two bit-stream LZSS decoders of the classic
// containers' compressed members. Bits are read most significant first
// through a 64-bit buffer; the output itself serves as the window (a window
// position not written yet reads as the window's starting zero), so a copy
// that does not overlap its source is one fixed-size block copy.
#include <cstring>

#include "core/buffer.h"
#include "runtimes/classic/containers/classic_containers.h"

namespace kz3 {
namespace {

constexpr size_t kLzssMaxCopy = 17;

inline uint64_t lzss_load_be64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

template <uint32_t kWindow, uint32_t kFirst, unsigned kPositionBits, bool kEndMark>
Result<OwnedBytes> lzss_decode(Allocator a, std::span<const uint8_t> in) {
  constexpr uint32_t kMask = kWindow - 1;
  constexpr unsigned kCopyBits = 1 + kPositionBits + 4;
  ByteBuffer out(a);
  const uint8_t* p = in.data();
  const uint8_t* const end = p + in.size();
  uint64_t bits = 0;  // the next bits, first at bit 63
  unsigned have = 0;  // how many of them are input
  for (;;) {
    if (have < kCopyBits) {
      if (end - p >= 8) {
        bits |= lzss_load_be64(p) >> have;
        p += (63 - have) >> 3;
        have |= 56;
      } else {
        while (have <= 56 && p < end) {
          bits |= uint64_t{*p++} << (56 - have);
          have += 8;
        }
      }
    }
    // Fewer bits than the field needs: the input ended, and so does the output.
    if (have == 0) break;
    if (Error e = out.reserve_more(kLzssMaxCopy); e != Error::None) return e;
    const size_t n = out.size();
    uint8_t* o = out.data() + n;
    if (bits >> 63) {
      if (have < 9) break;
      *o = static_cast<uint8_t>(bits >> 55);
      bits <<= 9;
      have -= 9;
      out.resize_within(n + 1);
    } else {
      if (have < 1 + kPositionBits) break;
      const uint32_t position = static_cast<uint32_t>(bits >> (63 - kPositionBits)) & kMask;
      if (kEndMark && position == 0) break;
      if (have < kCopyBits) break;
      const size_t length = ((bits >> (63 - kPositionBits - 4)) & 15) + 2;
      bits <<= kCopyBits;
      have -= kCopyBits;
      // The window position written for output byte j is (kFirst + j) mod
      // kWindow, so the copy's source lies `back` bytes before the output's end.
      size_t back = (kFirst + n - position) & kMask;
      if (back == 0) back = kWindow;
      if (back <= n) {
        const uint8_t* s = o - back;
        if (back >= kLzssMaxCopy) {
          std::memcpy(o, s, 16);
          o[16] = s[16];
        } else if (back == 1) {
          std::memset(o, s[0], length);
        } else {
          for (size_t k = 0; k < length; ++k) o[k] = s[k];
        }
      } else {
        uint8_t* const base = out.data();
        for (size_t k = 0; k < length; ++k) o[k] = n + k >= back ? base[n + k - back] : 0;
      }
      out.resize_within(n + length);
    }
    if (out.size() >= kClassicLzssCap) break;
  }
  return out.release();
}

}  // namespace

Result<OwnedBytes> classic_lzss4k_decode(Allocator a, std::span<const uint8_t> in) {
  return lzss_decode<4096, 1, 12, true>(a, in);
}

Result<OwnedBytes> classic_lzss2k_decode(Allocator a, std::span<const uint8_t> in) {
  return lzss_decode<2048, 2031, 11, false>(a, in);
}

}  // namespace kz3
