// core/alloc.h: the Allocator handle that every owning record keeps and frees
// through, and small move-only owners built on it. A default-constructed
// Allocator is the C library's heap; tests pass counting or failing ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/error.h"

namespace kz3 {

struct AllocatorOps {
  // Answers null when the memory is not there. size is never 0.
  void* (*alloc)(void* ctx, size_t size, size_t align);
  // Receives exactly the size and alignment the block was allocated with.
  void (*free)(void* ctx, void* ptr, size_t size, size_t align);
};

struct Allocator {
  void* ctx = nullptr;
  const AllocatorOps* ops = nullptr;  // null: the C library's heap
};

inline constexpr size_t kDefaultAlign = alignof(std::max_align_t);

// A zero size allocates one byte so that every success is a distinct block.
void* allocator_alloc(Allocator a, size_t size, size_t align = kDefaultAlign);
void allocator_free(Allocator a, void* ptr, size_t size,
                    size_t align = kDefaultAlign);

// A block whose bytes start zero, freed with allocator_free. From the C
// library's heap it comes from calloc, which skips the clearing where it
// hands out pages fresh from the system: those are only backed where they
// are touched. Other allocators' blocks are cleared whole.
void* allocator_alloc_cleared(Allocator a, size_t size, size_t align = kDefaultAlign);

// A block whose bytes start zero, for large memory that may be used only in
// part (the surface slots' pixels). From the C library's heap, a block of
// 2 MiB or more is mapped in huge pages where the system offers them: they
// come zero, and each is only cleared and backed when first touched. Free
// it with allocator_free_zeroed and the same size and alignment.
void* allocator_alloc_zeroed(Allocator a, size_t size, size_t align = kDefaultAlign);
void allocator_free_zeroed(Allocator a, void* ptr, size_t size,
                           size_t align = kDefaultAlign);
// Whether a zeroed block of this size is mapped that way, cleared only where
// touched; otherwise it is cleared whole when allocated.
bool allocator_zeroed_lazily(Allocator a, size_t size, size_t align = kDefaultAlign);

// Constructs a T in memory from the allocator; null when that fails.
template <class T, class... Args>
T* allocator_new(Allocator a, Args&&... args) {
  void* p = allocator_alloc(a, sizeof(T), alignof(T));
  if (!p) return nullptr;
  return new (p) T(std::forward<Args>(args)...);
}

template <class T>
void allocator_delete(Allocator a, T* p) {
  if (!p) return;
  p->~T();
  allocator_free(a, p, sizeof(T), alignof(T));
}

// Bytes owned through an Allocator. size() is the content; the block may be
// larger (capacity), and is freed with the size it was allocated with.
class OwnedBytes {
 public:
  OwnedBytes() = default;
  OwnedBytes(Allocator a, uint8_t* p, size_t size, size_t capacity)
      : a_(a), p_(p), size_(size), cap_(capacity) {}
  OwnedBytes(OwnedBytes&& o) noexcept
      : a_(o.a_),
        p_(std::exchange(o.p_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        cap_(std::exchange(o.cap_, 0)) {}
  OwnedBytes& operator=(OwnedBytes&& o) noexcept {
    if (this != &o) {
      reset();
      a_ = o.a_;
      p_ = std::exchange(o.p_, nullptr);
      size_ = std::exchange(o.size_, 0);
      cap_ = std::exchange(o.cap_, 0);
    }
    return *this;
  }
  OwnedBytes(const OwnedBytes&) = delete;
  OwnedBytes& operator=(const OwnedBytes&) = delete;
  ~OwnedBytes() { reset(); }

  // A block of `size` bytes; with `nul`, one more byte holding 0 follows the
  // content (size() stays `size`).
  static Result<OwnedBytes> make(Allocator a, size_t size, bool nul = false);
  static Result<OwnedBytes> copy_of(Allocator a, std::span<const uint8_t> src,
                                    bool nul = false);

  void reset() {
    if (p_) allocator_free(a_, p_, cap_, 1);
    p_ = nullptr;
    size_ = cap_ = 0;
  }
  // Gives up ownership; the caller frees with capacity() and alignment 1.
  uint8_t* release() {
    size_ = cap_ = 0;
    return std::exchange(p_, nullptr);
  }
  // Shrinks the content length without moving the block.
  void truncate(size_t n) {
    if (n < size_) size_ = n;
  }

  uint8_t* data() { return p_; }
  const uint8_t* data() const { return p_; }
  size_t size() const { return size_; }
  size_t capacity() const { return cap_; }
  bool empty() const { return size_ == 0; }
  Allocator allocator() const { return a_; }
  std::span<uint8_t> bytes() { return {p_, size_}; }
  std::span<const uint8_t> bytes() const { return {p_, size_}; }
  std::string_view text() const {
    return {reinterpret_cast<const char*>(p_), size_};
  }

 private:
  Allocator a_{};
  uint8_t* p_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

// A single object owned through an Allocator.
template <class T>
class Owned {
 public:
  Owned() = default;
  Owned(Allocator a, T* p) : a_(a), p_(p) {}
  Owned(Owned&& o) noexcept : a_(o.a_), p_(std::exchange(o.p_, nullptr)) {}
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) {
      reset();
      a_ = o.a_;
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  template <class... Args>
  static Result<Owned> make(Allocator a, Args&&... args) {
    T* p = allocator_new<T>(a, std::forward<Args>(args)...);
    if (!p) return Error::OutOfMemory;
    return Owned(a, p);
  }

  void reset() {
    allocator_delete(a_, p_);
    p_ = nullptr;
  }
  T* release() { return std::exchange(p_, nullptr); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  Allocator allocator() const { return a_; }

 private:
  Allocator a_{};
  T* p_ = nullptr;
};

// An array of n value-initialized Ts owned through an Allocator; destroys
// and frees them together.
template <class T>
class OwnedArray {
 public:
  OwnedArray() = default;
  OwnedArray(OwnedArray&& o) noexcept
      : a_(o.a_), p_(std::exchange(o.p_, nullptr)), n_(std::exchange(o.n_, 0)) {}
  OwnedArray& operator=(OwnedArray&& o) noexcept {
    if (this != &o) {
      reset();
      a_ = o.a_;
      p_ = std::exchange(o.p_, nullptr);
      n_ = std::exchange(o.n_, 0);
    }
    return *this;
  }
  OwnedArray(const OwnedArray&) = delete;
  OwnedArray& operator=(const OwnedArray&) = delete;
  ~OwnedArray() { reset(); }

  // An empty array allocates nothing.
  static Result<OwnedArray> make(Allocator a, size_t n) {
    OwnedArray r;
    r.a_ = a;
    if (n == 0) return r;
    if (n > SIZE_MAX / sizeof(T)) return Error::OutOfMemory;
    void* p = allocator_alloc(a, n * sizeof(T), alignof(T));
    if (!p) return Error::OutOfMemory;
    r.p_ = static_cast<T*>(p);
    for (size_t i = 0; i < n; ++i) new (&r.p_[i]) T();
    r.n_ = n;
    return r;
  }

  // n Ts that the caller constructs, each before its first use: a large
  // array filled once then costs one pass over memory instead of two. Only
  // for Ts with nothing to destroy, since the array cannot tell which of its
  // elements were made.
  static Result<OwnedArray> make_for_overwrite(Allocator a, size_t n)
    requires std::is_trivially_destructible_v<T>
  {
    OwnedArray r;
    r.a_ = a;
    if (n == 0) return r;
    if (n > SIZE_MAX / sizeof(T)) return Error::OutOfMemory;
    void* p = allocator_alloc(a, n * sizeof(T), alignof(T));
    if (!p) return Error::OutOfMemory;
    r.p_ = static_cast<T*>(p);
    r.n_ = n;
    return r;
  }

  void reset() {
    if (p_) {
      for (size_t i = n_; i-- > 0;) p_[i].~T();
      allocator_free(a_, p_, n_ * sizeof(T), alignof(T));
    }
    p_ = nullptr;
    n_ = 0;
  }

  T* data() const { return p_; }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  T& operator[](size_t i) const { return p_[i]; }
  T* begin() const { return p_; }
  T* end() const { return p_ + n_; }
  std::span<T> span() const { return {p_, n_}; }
  explicit operator bool() const { return p_ != nullptr; }
  Allocator allocator() const { return a_; }

 private:
  Allocator a_{};
  T* p_ = nullptr;
  size_t n_ = 0;
};

}  // namespace kz3
