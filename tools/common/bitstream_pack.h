// bitstream_pack.h: bit streams of the tools and tests, first bit highest:
// a writer of fields, and the bit-stream LZ packer (the library only
// decodes), literal-only: each byte a 1 bit and its 8 bits, then the end
// mark (a 0 bit and a ring position of 0), padded with zero bits to a byte.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kz3::tools {

// Appends fields of up to 24 bits to `out`, first bit highest.
class MsbBitWriter {
 public:
  explicit MsbBitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void put(uint32_t v, int n) {
    acc_ = acc_ << n | v;
    bits_ += n;
    while (bits_ >= 8) {
      bits_ -= 8;
      out_.push_back(static_cast<uint8_t>(acc_ >> bits_));
    }
    acc_ &= (1u << bits_) - 1;
  }
  // Zero bits up to the next byte.
  void pad() {
    if (bits_) put(0, 8 - bits_);
  }

 private:
  std::vector<uint8_t>& out_;
  uint32_t acc_ = 0;
  int bits_ = 0;
};

inline std::vector<uint8_t> bitstream_pack_literal(std::span<const uint8_t> in) {
  std::vector<uint8_t> out;
  out.reserve(in.size() + in.size() / 8 + 3);
  MsbBitWriter w(out);
  for (uint8_t b : in) w.put(0x100u | b, 9);
  w.put(0, 13);
  w.pad();
  return out;
}

}  // namespace kz3::tools
