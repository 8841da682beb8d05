// Shared fixtures of the asset tests: captured log streams, byte builders,
// bit writers for the bit-stream formats, an LZSS stream of literals, and
// counting allocators.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "alloc.h"
#include "log.h"
#include "support/memory_console.h"

namespace kz3::test {

using Bytes = std::vector<uint8_t>;

// A LogConsole whose two streams are memory buffers.
using LogCapture = testing::MemoryConsole;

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

// An LZSS stream that holds the bytes as literals only.
inline Bytes lzss_literals(const Bytes& in) {
  Bytes out;
  for (size_t i = 0; i < in.size(); i += 8) {
    const size_t n = in.size() - i < 8 ? in.size() - i : 8;
    out.push_back(static_cast<uint8_t>((1u << n) - 1));
    out.insert(out.end(), in.begin() + static_cast<long>(i), in.begin() + static_cast<long>(i + n));
  }
  return out;
}

// Counts live allocations and can refuse those above a size or after a
// number of successes.
struct CountingHeap {
  int64_t live = 0;
  uint64_t allocations = 0;
  uint64_t fail_after = UINT64_MAX;  // successes before every later one fails
  size_t max_size = SIZE_MAX;

  static void* alloc(void* ctx, size_t size, size_t align) {
    auto* h = static_cast<CountingHeap*>(ctx);
    if (size > h->max_size || h->allocations >= h->fail_after) return nullptr;
    ++h->allocations;
    void* p = align <= alignof(std::max_align_t)
                  ? std::malloc(size)
                  : std::aligned_alloc(align, (size + align - 1) / align * align);
    if (p) ++h->live;
    return p;
  }
  static void free(void* ctx, void* p, size_t, size_t) {
    auto* h = static_cast<CountingHeap*>(ctx);
    --h->live;
    std::free(p);
  }
  AllocatorOps ops{alloc, free};
  Allocator allocator() { return Allocator{this, &ops}; }
};

}  // namespace kz3::test
