// support/test_heap.h: an Allocator for tests that counts calls and live
// blocks, keeps the size asked for by each call, and fails the call
// numbered `fail_at` (from 1; 0 never fails).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <vector>

#include "core/alloc.h"

namespace kz3::testing {

struct TestHeap {
  int calls = 0;
  int fail_at = 0;
  int live = 0;
  std::vector<size_t> sizes;

  static void* alloc(void* ctx, size_t size, size_t) {
    auto* h = static_cast<TestHeap*>(ctx);
    ++h->calls;
    h->sizes.push_back(size);
    if (h->fail_at && h->calls == h->fail_at) return nullptr;
    ++h->live;
    return std::malloc(size);
  }
  static void free(void* ctx, void* p, size_t, size_t) {
    --static_cast<TestHeap*>(ctx)->live;
    std::free(p);
  }
  static constexpr AllocatorOps ops{&TestHeap::alloc, &TestHeap::free};
  Allocator allocator() { return {this, &ops}; }
};

}  // namespace kz3::testing
