// fuzz_lzss: lzss_decompress and the sized entry on arbitrary streams and
// limits, checked byte for byte against a plain ring-buffer decoder; the
// checked entry, in its vector and plain forms, must hand back exactly the
// expected size or TruncatedInput.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/lzss.h"

namespace {

std::vector<uint8_t> ring_decode(const uint8_t* in, size_t n, size_t limit) {
  if (limit == 0) limit = 4294967295u;
  uint8_t ring[4096] = {};
  size_t r = 4078, i = 0;
  std::vector<uint8_t> out;
  while (i < n && out.size() < limit) {
    const unsigned flags = in[i++];
    for (int bit = 0; bit < 8; ++bit) {
      if (flags >> bit & 1) {
        if (i >= n) return out;
        out.push_back(in[i]);
        ring[r] = in[i++];
        r = (r + 1) & 4095;
      } else {
        if (n - i < 2) break;
        size_t p = in[i] | (in[i + 1] & 0xF0) << 4;
        const size_t len = (in[i + 1] & 0x0F) + 3u;
        i += 2;
        for (size_t k = 0; k < len && out.size() < limit; ++k) {
          const uint8_t c = ring[p++ & 4095];
          out.push_back(c);
          ring[r] = c;
          r = (r + 1) & 4095;
        }
      }
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes give the limit (0: none).
  const size_t limit = data[0] | static_cast<size_t>(data[1]) << 8;
  const uint8_t* in = data + 2;
  const size_t n = size - 2;

  auto got = kz3::lzss_decompress({}, {in, n}, limit);
  if (!got.ok()) __builtin_trap();
  const std::vector<uint8_t> want = ring_decode(in, n, limit);
  if (got.value.size() != want.size() ||
      (!want.empty() && std::memcmp(got.value.data(), want.data(), want.size()) != 0))
    __builtin_trap();

  // The sized entry: the same bytes without the measuring pass, and the
  // size of the whole stream.
  size_t whole = 0;
  auto sized = kz3::lzss_decompress_sized({}, {in, n}, limit, &whole);
  if (!sized.ok() || sized.value.size() != want.size() ||
      (!want.empty() && std::memcmp(sized.value.data(), want.data(), want.size()) != 0))
    __builtin_trap();
  if (whole != ring_decode(in, n, 0).size()) __builtin_trap();

  // The checked entry, with the vector copy this processor runs and with
  // the plain one.
  for (const bool plain : {false, true}) {
    auto exact = plain ? kz3::lzss_decompress_exact_plain({}, {in, n}, limit)
                       : kz3::lzss_decompress_exact({}, {in, n}, limit);
    if (limit == 0 || want.size() >= limit) {
      if (!exact.ok() || exact.value.size() != limit) __builtin_trap();
      if (limit && std::memcmp(exact.value.data(), want.data(), limit) != 0) __builtin_trap();
    } else if (exact.error != kz3::Error::TruncatedInput) {
      __builtin_trap();
    }
  }
  return 0;
}
