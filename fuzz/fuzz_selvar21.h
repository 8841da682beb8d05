// Shared by the selvarinth-2021 fuzz targets: an allocator that keeps the
// large blocks of a VM record (the record itself, its image buffers) for
// the next input instead of handing them back to the sanitizer's heap,
// which maps fresh pages for each; a kept block is poisoned while it waits,
// so that a use after its free is still reported. Blocks above a bound are
// refused, as a claimed size must never reach the heap unchecked.
#pragma once

#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <map>

#include "core/alloc.h"

namespace kz3::fuzz {

inline constexpr size_t kSelvar21KeepFrom = size_t{64} << 10;
inline constexpr size_t kSelvar21MaxBlock = size_t{16} << 20;

struct KeptBlocks {
  std::multimap<size_t, void*> free;
  size_t bytes = 0;
  ~KeptBlocks() {
    for (auto& [size, p] : free) {
      ASAN_UNPOISON_MEMORY_REGION(p, size);
      std::free(p);
    }
  }
};
inline KeptBlocks& kept_blocks() {
  static KeptBlocks k;
  return k;
}

inline void* kept_alloc(void*, size_t size, size_t align) {
  if (size > kSelvar21MaxBlock) return nullptr;
  if (size >= kSelvar21KeepFrom) {
    KeptBlocks& k = kept_blocks();
    const auto it = k.free.find(size);
    if (it != k.free.end()) {
      void* p = it->second;
      k.free.erase(it);
      k.bytes -= size;
      ASAN_UNPOISON_MEMORY_REGION(p, size);
      return p;
    }
  }
  const size_t a = align < alignof(std::max_align_t) ? alignof(std::max_align_t) : align;
  return std::aligned_alloc(a, (size + a - 1) / a * a);
}

inline void kept_free(void*, void* p, size_t size, size_t) {
  KeptBlocks& k = kept_blocks();
  if (size >= kSelvar21KeepFrom && k.bytes + size <= (size_t{64} << 20)) {
    ASAN_POISON_MEMORY_REGION(p, size);
    k.free.emplace(size, p);
    k.bytes += size;
    return;
  }
  std::free(p);
}

inline constexpr AllocatorOps kKeptOps{kept_alloc, kept_free};
inline Allocator kept_allocator() { return {nullptr, &kKeptOps}; }

}  // namespace kz3::fuzz
