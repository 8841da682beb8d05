// alloc.cpp: the Allocator entry points and the C library heap behind the
// default handle.
#include "alloc.h"

#include <cstdlib>
#include <cstring>

namespace kz3 {

void* allocator_alloc(Allocator a, size_t size, size_t align) {
  if (size == 0) size = 1;
  if (a.ops) return a.ops->alloc(a.ctx, size, align);
  if (align <= kDefaultAlign) return std::malloc(size);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const size_t rounded = (size + align - 1) / align * align;
  if (rounded < size) return nullptr;
  return std::aligned_alloc(align, rounded);
}

void allocator_free(Allocator a, void* ptr, size_t size, size_t align) {
  if (!ptr) return;
  if (size == 0) size = 1;
  if (a.ops) {
    a.ops->free(a.ctx, ptr, size, align);
    return;
  }
  std::free(ptr);
}

Result<OwnedBytes> OwnedBytes::make(Allocator a, size_t size, bool nul) {
  const size_t cap = size + (nul ? 1 : 0);
  if (cap < size) return Error::OutOfMemory;
  auto* p = static_cast<uint8_t*>(allocator_alloc(a, cap, 1));
  if (!p) return Error::OutOfMemory;
  if (nul) p[size] = 0;
  return OwnedBytes(a, p, size, cap == 0 ? 1 : cap);
}

Result<OwnedBytes> OwnedBytes::copy_of(Allocator a, std::span<const uint8_t> src,
                                       bool nul) {
  auto r = make(a, src.size(), nul);
  if (!r.ok()) return r.error;
  if (!src.empty()) std::memcpy(r.value.data(), src.data(), src.size());
  return r;
}

}  // namespace kz3
