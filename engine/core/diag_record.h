// core/diag_record.h: the small byte records that modules fill to report a
// diagnostic. A payload is a fixed run of bytes: 32-bit values at 4-byte
// offsets, or a text as a pointer and a 64-bit byte length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace kz3 {

template <size_t N>
struct DiagBytes {
  alignas(8) uint8_t bytes[N] = {};

  void put_u32(size_t offset, uint32_t v) {
    if (offset + 4 <= N) std::memcpy(bytes + offset, &v, 4);
  }
  uint32_t u32(size_t offset) const {
    uint32_t v = 0;
    if (offset + 4 <= N) std::memcpy(&v, bytes + offset, 4);
    return v;
  }
  // A text: pointer at `offset`, byte length in the 8 bytes after it.
  void put_text(size_t offset, const char* p, uint64_t len) {
    if (offset + 16 > N) return;
    std::memcpy(bytes + offset, &p, sizeof p);
    std::memcpy(bytes + offset + 8, &len, 8);
  }
  const char* text_ptr(size_t offset = 0) const {
    const char* p = nullptr;
    if (offset + 8 <= N) std::memcpy(&p, bytes + offset, sizeof p);
    return p;
  }
  uint64_t text_len(size_t offset = 0) const {
    uint64_t n = 0;
    if (offset + 16 <= N) std::memcpy(&n, bytes + offset + 8, 8);
    return n;
  }

  static DiagBytes values(std::initializer_list<uint32_t> vs) {
    DiagBytes d;
    size_t at = 0;
    for (uint32_t v : vs) {
      d.put_u32(at, v);
      at += 4;
    }
    return d;
  }
  static DiagBytes text(std::string_view t) {
    DiagBytes d;
    d.put_text(0, t.data(), t.size());
    return d;
  }
};

using DiagPayload = DiagBytes<24>;

// Length of a text up to its first NUL. Texts longer than `limit` are not
// scanned: the caller refuses them whole.
inline uint64_t diag_text_cut(const char* p, uint64_t len, uint64_t limit) {
  if (!p || len > limit) return len;
  const void* z = std::memchr(p, 0, static_cast<size_t>(len));
  return z ? static_cast<uint64_t>(static_cast<const char*>(z) - p) : len;
}

}  // namespace kz3
