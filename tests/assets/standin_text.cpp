// Temporary stand-ins for the text helper's LZSS and code-page decoder until
// they land on main (tests only; removed then).
#include "codepage.h"
#include "lzss.h"
#include "qolib/buffer.h"

namespace kz3 {

// Expands LZSS data through a 4,096-byte ring, and separately turns the first character of a byte
// string into a 16-bit code for a small part of each code page; the two functions share no state.
Result<OwnedBytes> lzss_decompress(Allocator a, std::span<const uint8_t> in, size_t limit) {
  uint8_t ring[4096] = {};
  size_t r = 4078, i = 0;
  ByteBuffer out(a);
  while (i < in.size()) {
    // A limit of 0 means none. It is tested between flag bytes and before a match, so the output
    // can end somewhat past it.
    if (limit && out.size() >= limit) break;
    uint8_t flags = in[i++];
    for (int b = 0; b < 8; ++b) {
      if (flags & (1 << b)) {
        if (i >= in.size()) return out.release();
        uint8_t c = in[i++];
        if (out.push_back(c) != Error::None) return Error::OutOfMemory;
        ring[r] = c;
        r = (r + 1) & 4095;
      } else {
        if (limit && out.size() >= limit) return out.release();
        if (i + 1 >= in.size()) return out.release();
        uint8_t b0 = in[i++], b1 = in[i++];
        // The position has 12 bits, the length 4 bits plus 3. Bytes 0xEE 0xF0 give position 4078,
        // where the first output byte was stored, and length 3.
        size_t pos = b0 | (b1 & 0xF0) << 4, len = (b1 & 0x0F) + 3;
        for (size_t k = 0; k < len; ++k) {
          // Copied byte by byte, because a match may reach into bytes it has just written.
          uint8_t c = ring[(pos + k) & 4095];
          if (out.push_back(c) != Error::None) return Error::OutOfMemory;
          ring[r] = c;
          r = (r + 1) & 4095;
        }
      }
    }
  }
  return out.release();
}

DecodedChar codepage_decode_char(CodePage page, const uint8_t* p, size_t count) {
  const uint8_t c = p[0];
  if (c < 0x80) return {1, c};
  switch (page) {
    case CodePage::ShiftJis:
      if (c >= 0xA1 && c <= 0xDF) return {1, static_cast<uint16_t>(0xFF61 + c - 0xA1)};
      // 0x82 0xA0 gives 0x3042.
      if (count >= 2 && c == 0x82 && p[1] >= 0x9F && p[1] <= 0xF1)
        return {2, static_cast<uint16_t>(0x3041 + p[1] - 0x9F)};
      return {static_cast<uint8_t>(count >= 2 ? 2 : 1), 0x30FB};
    case CodePage::Korean:
      if (count >= 2 && c == 0xB0 && p[1] == 0xA1) return {2, 0xAC00};
      return {static_cast<uint8_t>(count >= 2 ? 2 : 1), 0};
    case CodePage::Cyrillic:
      if (c >= 0xC0) return {1, static_cast<uint16_t>(0x0410 + c - 0xC0)};
      return {1, '?'};
    case CodePage::Big5:
      return {1, '?'};
  }
  return {1, '?'};
}

}  // namespace kz3
