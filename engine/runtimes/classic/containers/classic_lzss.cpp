// classic_lzss.cpp: the two bit-stream LZSS decoders of the classic
// containers' compressed members. Bits are read most significant first
// through a 64-bit buffer; the output itself serves as the window (a window
// position not written yet reads as the window's starting zero). The
// output is allocated once at the most the input can give, so that a
// token writes a whole 17-byte block without a check.
#include <algorithm>
#include <cstring>

#include "runtimes/classic/containers/classic_containers.h"

namespace kz3 {
namespace {

constexpr size_t kLzssMaxCopy = 17;

inline uint64_t lzss_load_be64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// The 17 bytes at `from` to `to`, all read before any is written.
inline void lzss_block(uint8_t* to, const uint8_t* from) {
  uint8_t b[kLzssMaxCopy];
  std::memcpy(b, from, kLzssMaxCopy);
  std::memcpy(to, b, kLzssMaxCopy);
}

template <uint32_t kWindow, uint32_t kFirst, unsigned kPositionBits, bool kEndMark>
struct LzssDecoder {
  static constexpr uint32_t kMask = kWindow - 1;
  static constexpr unsigned kCopyBits = 1 + kPositionBits + 4;

  const uint8_t* p;
  const uint8_t* end;
  uint8_t* out;
  size_t o = 0;       // bytes written
  uint64_t bits = 0;  // the next bits, first at bit 63
  unsigned have = 0;  // how many of them are input

  // The window position written for output byte j is (kFirst + j) mod
  // kWindow, so a copy's source lies `back` bytes before the output's end.
  size_t back_of(uint32_t position) const {
    const size_t back = (kFirst + o - position) & kMask;
    return back ? back : kWindow;
  }

  // A copy whose source overlaps it or begins before the output: in steps
  // of 8 bytes from 8 back, each reading what the ones before it wrote
  // (and then 17 bytes however long the copy); from nearer, byte by byte;
  // zeros for the window's start.
  void copy_slowly(size_t back, size_t length) {
    uint8_t* const to = out + o;
    if (back <= o) {
      const uint8_t* const from = to - back;
      if (back >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + 8, from + 8, 8);
        to[16] = from[16];
      } else if (back == 1) {
        std::memset(to, from[0], length);
      } else {
        for (size_t k = 0; k < length; ++k) to[k] = from[k];
      }
    } else {
      for (size_t k = 0; k < length; ++k) to[k] = o + k >= back ? out[o + k - back] : 0;
    }
    o += length;
  }

  // One token with every field checked against the bits there are; false
  // when the input ended inside it or at the end mark.
  bool token() {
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
    if (bits >> 63) {
      if (have < 9) return false;
      out[o++] = static_cast<uint8_t>(bits >> 55);
      bits <<= 9;
      have -= 9;
      return true;
    }
    if (have < 1 + kPositionBits) return false;
    const uint32_t position = static_cast<uint32_t>(bits >> (63 - kPositionBits)) & kMask;
    if (kEndMark && position == 0) return false;
    if (have < kCopyBits) return false;
    const size_t length = ((bits >> (63 - kPositionBits - 4)) & 15) + 2;
    bits <<= kCopyBits;
    have -= kCopyBits;
    const size_t back = back_of(position);
    if (back >= kLzssMaxCopy && back <= o) {
      lzss_block(out + o, out + o - back);
      o += length;
    } else {
      copy_slowly(back, length);
    }
    return true;
  }

  // While eight input bytes remain: the buffer refilled before every token
  // without a test, and a literal or a copy from 17 or more bytes back
  // decoded without a branch on which it is, as the two come in no order a
  // predictor follows. Both write a 17-byte block: a copy from its source, a
  // literal from the 17 bytes before it, then its own byte over the first.
  // Anything else goes through token(). The state lives in locals, so that
  // it stays in registers between tokens.
  bool run_fast() {
    uint8_t* const w = out;
    const uint8_t* in = p;
    uint64_t b = bits;
    unsigned h = have;
    size_t n = o;
    while (end - in >= 8) {
      if (n >= kClassicLzssCap) break;
      b |= lzss_load_be64(in) >> h;
      in += (63 - h) >> 3;
      h |= 56;
      // All ones for a literal.
      const uint64_t literal = 0 - (b >> 63);
      const uint32_t position = static_cast<uint32_t>(b >> (63 - kPositionBits)) & kMask;
      size_t back = (kFirst + n - position) & kMask;
      back = back ? back : kWindow;
      const size_t from = back ^ ((back ^ kLzssMaxCopy) & literal);
      if (from < kLzssMaxCopy || from > n || (kEndMark && !literal && position == 0)) {
        p = in, bits = b, have = h, o = n;
        if (!token()) return false;
        in = p, b = bits, h = have, n = o;
        continue;
      }
      const uint8_t* s = w + n - from;
      const uint8_t source_first = s[0];
      const auto first = static_cast<uint8_t>(
          source_first ^ ((source_first ^ static_cast<uint8_t>(b >> 55)) & literal));
      lzss_block(w + n, s);
      w[n] = first;
      const size_t length = ((b >> (63 - kPositionBits - 4)) & 15) + 2;
      n += length ^ ((length ^ 1) & literal);
      const unsigned used = kCopyBits ^ ((kCopyBits ^ 9) & static_cast<unsigned>(literal));
      b <<= used;
      h -= used;
    }
    p = in, bits = b, have = h, o = n;
    return n < kClassicLzssCap;
  }
};

template <uint32_t kWindow, uint32_t kFirst, unsigned kPositionBits, bool kEndMark>
Result<OwnedBytes> lzss_decode(Allocator a, std::span<const uint8_t> in) {
  using Decoder = LzssDecoder<kWindow, kFirst, kPositionBits, kEndMark>;
  // A token of kCopyBits bits gives at most 17 bytes, a literal's 9 bits
  // one, and the last token may begin just below the cap; past the most,
  // 17 bytes of room for the last token's block.
  constexpr size_t kMost = kClassicLzssCap + 16;
  size_t most = kMost;
  if (in.size() < kMost)
    most = std::min(kMost, (in.size() * 8 * kLzssMaxCopy + Decoder::kCopyBits - 1) /
                               Decoder::kCopyBits);
  Result<OwnedBytes> made = OwnedBytes::make(a, most + kLzssMaxCopy);
  if (!made.ok()) return made.error;
  Decoder d{in.data(), in.data() + in.size(), made.value.data()};
  if (d.run_fast()) {
    while (d.o < kClassicLzssCap && d.token()) {
    }
  }
  made.value.truncate(d.o);
  return std::move(made.value);
}

}  // namespace

Result<OwnedBytes> classic_lzss4k_decode(Allocator a, std::span<const uint8_t> in) {
  return lzss_decode<4096, 1, 12, true>(a, in);
}

Result<OwnedBytes> classic_lzss2k_decode(Allocator a, std::span<const uint8_t> in) {
  return lzss_decode<2048, 2031, 11, false>(a, in);
}

}  // namespace kz3
