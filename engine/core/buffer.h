// core/buffer.h: a growable byte buffer owned through an Allocator. It
// grows by half its capacity plus 128 bytes at a time, the policy the
// engine's decoders and converters share.
#pragma once

#include <cstddef>
#include <cstring>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/alloc.h"
#include "core/error.h"

namespace kz3 {

class ByteBuffer {
 public:
  explicit ByteBuffer(Allocator a = {}) : a_(a) {}
  ByteBuffer(ByteBuffer&& o) noexcept;
  ByteBuffer& operator=(ByteBuffer&& o) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer() { reset(); }

  // Makes room for n more bytes past size(), growing by capacity / 2 + 128
  // as many times as needed. OutOfMemory leaves the buffer as it was.
  Error reserve_more(size_t n) { return n <= cap_ - size_ ? Error::None : grow_for(n); }
  // Grows the capacity to at least n bytes in one step.
  Error reserve_exact(size_t n);

  Error append(std::span<const uint8_t> bytes) {
    // Most appends are small and fit: no call beyond the copy.
    const size_t n = bytes.size();
    if (n > cap_ - size_) return append_grow(bytes);
    if (n != 0) std::memcpy(p_ + size_, bytes.data(), n);
    size_ += n;
    return Error::None;
  }
  Error append(std::string_view text) {
    return append({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  }
  Error push_back(uint8_t b) {
    if (size_ == cap_) {
      if (Error e = reserve_more(1); e != Error::None) return e;
    }
    p_[size_++] = b;
    return Error::None;
  }
  // Appends without a capacity check; reserve_more() must have made room.
  void push_unchecked(uint8_t b) { p_[size_++] = b; }

  void clear() { size_ = 0; }
  void reset();
  // Sets the content length (at most the capacity).
  void resize_within(size_t n) { size_ = n <= cap_ ? n : cap_; }

  // Hands the content over as OwnedBytes (block unchanged, length = size).
  OwnedBytes release();
  // As release(), after appending a NUL byte that is not counted.
  Result<OwnedBytes> release_with_nul();

  uint8_t* data() { return p_; }
  const uint8_t* data() const { return p_; }
  size_t size() const { return size_; }
  size_t capacity() const { return cap_; }
  std::span<const uint8_t> bytes() const { return {p_, size_}; }
  std::string_view text() const {
    return {reinterpret_cast<const char*>(p_), size_};
  }

 private:
  Error append_grow(std::span<const uint8_t> bytes);
  Error grow_for(size_t n);
  Allocator a_{};
  uint8_t* p_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

}  // namespace kz3
