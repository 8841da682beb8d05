// core/buffer.cpp: the growable byte buffer of core/buffer.h.
#include "core/buffer.h"

#include <cstring>
#include <utility>

namespace kz3 {

// Moves, grows and hands over one block taken from the allocator with alignment 1. Growth runs
// from append_grow and release_with_nul through grow_for, which picks a capacity, to
// reserve_exact, which replaces the block. size_ stays at most cap_, the exact size the block is
// freed with.
ByteBuffer::ByteBuffer(ByteBuffer&& o) noexcept
    : a_(o.a_),
      p_(std::exchange(o.p_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      cap_(std::exchange(o.cap_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& o) noexcept {
  if (this != &o) {
    reset();
    a_ = o.a_;
    p_ = std::exchange(o.p_, nullptr);
    size_ = std::exchange(o.size_, 0);
    cap_ = std::exchange(o.cap_, 0);
  }
  return *this;
}

void ByteBuffer::reset() {
  if (p_) allocator_free(a_, p_, cap_, 1);
  p_ = nullptr;
  size_ = cap_ = 0;
}

Error ByteBuffer::reserve_exact(size_t n) {
  if (n <= cap_) return Error::None;
  auto* q = static_cast<uint8_t*>(allocator_alloc(a_, n, 1));
  if (!q) return Error::OutOfMemory;
  if (size_) std::memcpy(q, p_, size_);
  // Freed only once the new block is filled, so a failed allocation loses no content.
  if (p_) allocator_free(a_, p_, cap_, 1);
  p_ = q;
  cap_ = n;
  return Error::None;
}

Error ByteBuffer::grow_for(size_t n) {
  if (n > SIZE_MAX - size_) return Error::OutOfMemory;
  const size_t need = size_ + n;
  if (need <= cap_) return Error::None;
  size_t cap = cap_;
  // From capacity 0, a need of 200 steps to 128, then by 64 + 128 to 320.
  while (cap < need) {
    const size_t step = cap / 2 + 128;
    if (step > SIZE_MAX - cap) return Error::OutOfMemory;
    cap += step;
  }
  return reserve_exact(cap);
}

// bytes must not point into this buffer: growing frees the old block before the copy.
Error ByteBuffer::append_grow(std::span<const uint8_t> bytes) {
  if (Error e = reserve_more(bytes.size()); e != Error::None) return e;
  std::memcpy(p_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return Error::None;
}

OwnedBytes ByteBuffer::release() {
  OwnedBytes out(a_, p_, size_, cap_);
  // a_ is kept, so the emptied buffer can be filled again.
  p_ = nullptr;
  size_ = cap_ = 0;
  return out;
}

Result<OwnedBytes> ByteBuffer::release_with_nul() {
  if (Error e = reserve_more(1); e != Error::None) return e;
  p_[size_] = 0;
  return release();
}

}  // namespace kz3
