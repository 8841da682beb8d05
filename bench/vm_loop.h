// vm_loop.h: the statement loop bench_vm and bench_core_vm measure (10^5
// column-A statements: assignments with expressions and a jz) and the plain
// switch interpreter of its bytes they set beside their VM: one switch, a
// small checked stack, checked loads and stores, and the VM's per-statement
// requests, which `Requests` makes (before() and after() each statement;
// false stops the loop).
#pragma once

#include <cstdint>
#include <vector>

namespace kz3::bench {

inline constexpr uint32_t kVmLoopIterations = 33334;  // three statements each

// var16[1] += var16[0]; var16[0] -= 1; jz (var16[0] == 0) -> 0; end.
inline std::vector<uint8_t> vm_loop_code() {
  return {0x04, 0x01, 0x80, 0x01, 0x80, 0x00, 0xE0, 0xFF, 0x00,  //
          0x04, 0x00, 0x80, 0x00, 0x01, 0xE1, 0xFF, 0x00,        //
          0x09, 0x80, 0x00, 0x00, 0xEF, 0xFF, 0x00, 0x00, 0x00, 0x00,  //
          0x00};
}

template <class Requests>
struct PlainVmLoop {
  const uint8_t* code;
  uint64_t length;
  uint8_t* image;
  uint64_t size;
  uint64_t var16;
  Requests requests;

  bool load16(uint64_t at, uint32_t* v) const {
    if (at + 2 > size) return false;
    *v = static_cast<uint32_t>(image[at] | image[at + 1] << 8);
    return true;
  }
  bool eval(uint32_t& ip, uint32_t* out) const {
    uint32_t stack[64];
    uint32_t n = 0;
    for (;;) {
      if (ip >= length) return false;
      const uint8_t b = code[ip++];
      switch (b) {
        case 0xFF:
          if (n != 1) return false;
          *out = stack[0];
          return true;
        case 0x80: {
          if (ip >= length || n == 64) return false;
          uint32_t v;
          if (!load16(var16 + 2u * code[ip++], &v)) return false;
          stack[n++] = v;
          break;
        }
        case 0xE0:
        case 0xE1:
        case 0xEF: {
          if (n < 2) return false;
          const uint32_t r = stack[--n], l = stack[--n];
          stack[n++] = b == 0xE0 ? l + r : b == 0xE1 ? l - r : (l == r);
          break;
        }
        default:
          if (n == 64) return false;
          stack[n++] = b;
      }
    }
  }
  bool run() const {
    uint32_t ip = 0;
    for (;;) {
      if (!requests.before()) return false;
      if (ip >= length) return false;
      const uint8_t op = code[ip++];
      switch (op) {
        case 0x00: return true;
        case 0x04: {
          if (ip >= length) return false;
          const uint8_t index = code[ip++];
          uint32_t v;
          if (!eval(ip, &v)) return false;
          const uint64_t at = var16 + 2u * index;
          if (at + 2 > size || ip >= length) return false;
          image[at] = static_cast<uint8_t>(v);
          image[at + 1] = static_cast<uint8_t>(v >> 8);
          ++ip;  // continuation byte
          break;
        }
        case 0x09: {
          uint32_t v;
          if (!eval(ip, &v) || ip + 4 > length) return false;
          const uint32_t target = code[ip] | code[ip + 1] << 8 | code[ip + 2] << 16 |
                                  static_cast<uint32_t>(code[ip + 3]) << 24;
          ip += 4;
          if (v != 1) ip = target;
          break;
        }
        default: return false;
      }
      if (!requests.after()) return false;
    }
  }
};

}  // namespace kz3::bench
