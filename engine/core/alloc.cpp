// core/alloc.cpp: the Allocator entry points and the C library heap behind the
// default handle.
#include "core/alloc.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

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

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// Whether the kernel gives huge pages to a mapping that asks for them. With
// 4 KiB pages a mapped block meets a page fault for every page it touches,
// which costs more than clearing reused heap memory: such blocks stay on
// the heap.
bool huge_pages_offered() {
  static const bool offered = [] {
    const int fd = ::open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[128] = {};
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    return n > 0 && (std::strstr(buf, "[always]") || std::strstr(buf, "[madvise]"));
  }();
  return offered;
}

// Decided from the size and the allocator alone, so that the free takes the
// path the allocation took.
bool mapped_block(Allocator a, size_t size, size_t align) {
  return !a.ops && size >= kHugePage && size <= SIZE_MAX / 2 && align <= kHugePage &&
         huge_pages_offered();
}

size_t mapped_length(size_t size) { return (size + kHugePage - 1) & ~(kHugePage - 1); }

void* map_huge(size_t size) {
  const size_t len = mapped_length(size);
  // One huge page more, then the ends cut, so that the block starts on a
  // huge-page boundary and its pages can be huge ones.
  void* raw = ::mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t end = start + len + kHugePage;
  if (end > aligned + len) ::munmap(reinterpret_cast<void*>(aligned + len), end - (aligned + len));
  void* p = reinterpret_cast<void*>(aligned);
  (void)::madvise(p, len, MADV_HUGEPAGE);  // a refusal leaves small pages
  return p;
}

}  // namespace

bool allocator_zeroed_lazily(Allocator a, size_t size, size_t align) {
  return mapped_block(a, size == 0 ? 1 : size, align);
}

void* allocator_alloc_cleared(Allocator a, size_t size, size_t align) {
  if (size == 0) size = 1;
  // calloc skips the clearing where it hands out fresh pages.
  if (!a.ops && align <= kDefaultAlign) return std::calloc(1, size);
  void* p = allocator_alloc(a, size, align);
  if (p) std::memset(p, 0, size);
  return p;
}

void* allocator_alloc_zeroed(Allocator a, size_t size, size_t align) {
  if (size == 0) size = 1;
  if (mapped_block(a, size, align)) return map_huge(size);
  return allocator_alloc_cleared(a, size, align);
}

void allocator_free_zeroed(Allocator a, void* ptr, size_t size, size_t align) {
  if (!ptr) return;
  if (size == 0) size = 1;
  if (mapped_block(a, size, align)) {
    ::munmap(ptr, mapped_length(size));
    return;
  }
  allocator_free(a, ptr, size, align);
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
