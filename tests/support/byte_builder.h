// support/byte_builder.h: builders for the bytes of test files: fields
// written little- or big-endian at an offset (the buffer grows to hold
// them), appends, and bit writers for the bit-stream formats.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace kz3::testing {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put16be(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
inline void put32be(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline void append(Bytes& b, const char* s) { b.insert(b.end(), s, s + std::strlen(s)); }

// Bits most significant first (GP4, the pixel stream, the archive bit-stream).
struct MsbWriter {
  Bytes bytes;
  int used = 8;
  void bit(uint32_t v) {
    if (used == 8) {
      bytes.push_back(0);
      used = 0;
    }
    if (v) bytes.back() |= static_cast<uint8_t>(0x80 >> used);
    ++used;
  }
  void bits(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
  }
};

// Bits least significant first (the GCC bit reader).
struct LsbWriter {
  Bytes bytes;
  int used = 8;
  void bit(uint32_t v) {
    if (used == 8) {
      bytes.push_back(0);
      used = 0;
    }
    if (v) bytes.back() |= static_cast<uint8_t>(1 << used);
    ++used;
  }
  // Elias gamma as the GCC reader counts it: k zeros, a one, k bits.
  void gamma(uint32_t v) {
    int k = 0;
    while ((v >> (k + 1)) != 0) ++k;
    for (int i = 0; i < k; ++i) bit(0);
    bit(1);
    for (int i = k - 1; i >= 0; --i) bit((v >> i) & 1);
  }
};

}  // namespace kz3::testing
