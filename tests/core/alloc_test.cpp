// Zeroed and cleared blocks: they start zero on every path (the C library's
// heap, a mapped block, an allocator of the caller's), also when the memory
// was used and freed before, and they go back through the path they came
// from.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/alloc.h"

namespace kz3 {
namespace {

// Hands out memory full of 0xAB, so that a missing clear shows.
struct DirtyHeap {
  int live = 0;
  size_t last_size = 0, last_align = 0;
  static void* alloc(void* ctx, size_t size, size_t align) {
    auto* h = static_cast<DirtyHeap*>(ctx);
    h->last_size = size;
    h->last_align = align;
    // aligned_alloc wants a size that is a multiple of the alignment.
    const size_t al = align < 16 ? 16 : align;
    void* p = std::aligned_alloc(al, (size + al - 1) / al * al);
    if (p) {
      std::memset(p, 0xAB, size);
      ++h->live;
    }
    return p;
  }
  static void free(void* ctx, void* p, size_t size, size_t align) {
    auto* h = static_cast<DirtyHeap*>(ctx);
    EXPECT_EQ(size, h->last_size);
    EXPECT_EQ(align, h->last_align);
    --h->live;
    std::free(p);
  }
  static constexpr AllocatorOps ops{&DirtyHeap::alloc, &DirtyHeap::free};
};

bool all_zero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Both kinds of zeroed block, each with the free that matches it.
struct ZeroedKind {
  const char* name;
  void* (*alloc)(Allocator, size_t, size_t);
  void (*free)(Allocator, void*, size_t, size_t);
};
constexpr ZeroedKind kZeroedKinds[] = {
    {"zeroed", allocator_alloc_zeroed, allocator_free_zeroed},
    {"cleared", allocator_alloc_cleared, allocator_free},
};

TEST(AllocZeroed, BlocksStartZeroOnEveryPathAndAfterReuse) {
  DirtyHeap dirty;
  const Allocator heaps[] = {Allocator{}, Allocator{&dirty, &DirtyHeap::ops}};
  const size_t sizes[] = {0, 1, 4096, (size_t{2} << 20) - 1, size_t{2} << 20,
                          (size_t{2} << 20) + 1, 13824000};
  const size_t aligns[] = {8, 16, 64, 4096};
  for (const ZeroedKind& kind : kZeroedKinds) {
    for (const Allocator& a : heaps) {
      for (size_t size : sizes) {
        for (size_t align : aligns) {
          SCOPED_TRACE(testing::Message() << kind.name << ", " << (a.ops ? "caller's" : "default")
                                          << " size " << size << " align " << align);
          for (int round = 0; round < 2; ++round) {
            auto* p = static_cast<uint8_t*>(kind.alloc(a, size, align));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
            const size_t n = size ? size : 1;
            ASSERT_TRUE(all_zero(p, n));
            // Dirty it whole, so that a block handed out again unclear shows.
            std::memset(p, 0xFF, n);
            kind.free(a, p, size, align);
          }
        }
      }
    }
  }
  EXPECT_EQ(dirty.live, 0);
}

TEST(AllocZeroed, AFailingAllocatorAnswersNull) {
  static constexpr AllocatorOps none{[](void*, size_t, size_t) -> void* { return nullptr; },
                                     [](void*, void*, size_t, size_t) {}};
  EXPECT_EQ(allocator_alloc_zeroed(Allocator{nullptr, &none}, size_t{4} << 20), nullptr);
  EXPECT_EQ(allocator_alloc_cleared(Allocator{nullptr, &none}, size_t{4} << 20), nullptr);
  allocator_free_zeroed(Allocator{nullptr, &none}, nullptr, size_t{4} << 20);
}

}  // namespace
}  // namespace kz3
