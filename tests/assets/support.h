// Shared fixtures of the asset tests: captured log streams, the byte
// builders and bit writers, an LZSS stream of literals, and counting
// allocators.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/log.h"
#include "support/byte_builder.h"
#include "support/memory_console.h"

namespace kz3::test {

using testing::append;
using testing::Bytes;
using testing::LsbWriter;
using testing::MsbWriter;
using testing::put16;
using testing::put16be;
using testing::put32;
using testing::put32be;

// A LogConsole whose two streams are memory buffers.
using LogCapture = testing::MemoryConsole;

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
