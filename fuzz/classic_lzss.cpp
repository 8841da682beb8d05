// fuzz_classic_lzss: both bit-stream LZSS decoders of the classic containers
// on arbitrary streams, byte for byte against a plain decoder that keeps its
// window as a ring and reads one bit at a time; the output never passes the
// cap by more than one copy.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtimes/classic/containers/classic_containers.h"

namespace {

std::vector<uint8_t> plain_decode(const uint8_t* in, size_t n, uint32_t window, uint32_t first,
                                  int position_bits, bool end_mark) {
  std::vector<uint8_t> ring(window, 0), out;
  uint32_t w = first;
  size_t bit = 0;
  const size_t total = n * 8;
  auto take = [&](int k, uint32_t* v) {
    if (total - bit < static_cast<size_t>(k)) return false;
    *v = 0;
    for (int i = 0; i < k; ++i, ++bit) *v = *v << 1 | ((in[bit / 8] >> (7 - bit % 8)) & 1);
    return true;
  };
  for (;;) {
    uint32_t flag, v, pos, len;
    if (!take(1, &flag)) break;
    if (flag) {
      if (!take(8, &v)) break;
      out.push_back(static_cast<uint8_t>(v));
      ring[w] = static_cast<uint8_t>(v);
      w = (w + 1) % window;
    } else {
      if (!take(position_bits, &pos)) break;
      if (end_mark && pos == 0) break;
      if (!take(4, &len)) break;
      for (uint32_t k = 0; k < len + 2; ++k) {
        const uint8_t b = ring[(pos + k) % window];
        out.push_back(b);
        ring[w] = b;
        w = (w + 1) % window;
      }
    }
    if (out.size() >= kz3::kClassicLzssCap) break;
  }
  return out;
}

void check(kz3::Result<kz3::OwnedBytes> got, const std::vector<uint8_t>& want) {
  if (!got.ok() || got.value.size() != want.size() ||
      got.value.size() > kz3::kClassicLzssCap + 16 ||
      (!want.empty() && std::memcmp(got.value.data(), want.data(), want.size()) != 0))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check(kz3::classic_lzss4k_decode({}, {data, size}), plain_decode(data, size, 4096, 1, 12, true));
  check(kz3::classic_lzss2k_decode({}, {data, size}),
        plain_decode(data, size, 2048, 2031, 11, false));
  return 0;
}
