// classic_image256.cpp: the classic editions' 256-colour pictures: a
// big-endian header with a palette of 15-bit colours, then a bit stream of
// vertical pixel pairs coded through a move-to-front colour table, with
// copies of earlier pairs. A stream that ends early reads as zero bits.
#include <algorithm>
#include <cstring>

#include "core/byte_order.h"
#include "runtimes/classic/graphics/classic_planes.h"

namespace kz3 {
namespace {

// Entries 240 to 255 as a picture with the fixed upper colours gives them.
constexpr uint8_t kImage256Upper[16][3] = {
    {0, 0, 0},       {90, 90, 255},   {255, 90, 90},   {255, 90, 255},
    {115, 206, 115}, {255, 214, 165}, {16, 57, 16},    {255, 255, 255},
    {82, 82, 82},    {107, 107, 107}, {132, 132, 132}, {156, 156, 156},
    {181, 181, 181}, {206, 206, 206}, {231, 231, 231}, {255, 255, 255}};

constexpr size_t kImage256Palette = 8;
constexpr size_t kImage256UpperAt = kImage256Palette + 2 * 240;  // byte 488
constexpr uint32_t kImage256RunMax = 510;

// Entries 240 to 255 are all zero, or carry the marker 0xF0 0xF1 ... 0xFE 0xFF.
bool image256_upper_fixed(std::span<const uint8_t> b) {
  const uint8_t* u = b.data() + kImage256UpperAt;
  if (u[0] == 0xF0 && u[1] == 0xF1 && u[30] == 0xFE && u[31] == 0xFF) return true;
  for (size_t i = 0; i < 32; ++i)
    if (u[i] != 0) return false;
  return true;
}

uint8_t image256_channel(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }

struct Image256Move {
  int32_t dy = 0;
  int32_t dx = 0;
  Error error = Error::None;
};

Image256Move image256_position(ClassicBitReader& r) {
  if (r.bit() == 0) return {-2, static_cast<int32_t>(r.bits(3)) - 4};
  if (r.bit() == 0) return {0, static_cast<int32_t>(r.bit()) - 2};
  uint32_t k = 0;
  while (r.bit() == 1) {
    if (++k > kImage256RunMax) return {0, 0, Error::InvalidOffset};
  }
  return {-4 - 2 * static_cast<int32_t>(k), static_cast<int32_t>(r.bits(3)) - 4};
}

uint32_t image256_length(ClassicBitReader& r) {
  if (r.bit() == 0) return 1 + r.bit();
  if (r.bit() == 0) return 3 + r.bits(2);
  if (r.bit() == 0) return 7 + r.bits(3);
  const uint32_t n = r.bits(6);
  return n < 63 ? 15 + n : 78 + r.bits(10);
}

}  // namespace

bool classic_image_header_valid(std::span<const uint8_t> b) {
  if (b.size() < 524) return false;
  if (load_be16(b.data()) > 639 || load_be16(b.data() + 4) > 639) return false;
  if (b[2] > 1 || b[6] > 1) return false;
  if (!image256_upper_fixed(b)) return false;
  for (size_t i = kImage256Palette; i < kImage256UpperAt; ++i)
    if (b[i] != 0) return true;
  return false;
}

uint8_t classic_read_colour(ClassicBitReader& r, std::array<uint8_t, 256>& table) {
  // 0 k (k 0 or 1), 1 0 kk (k 2 to 5), 1 1 k x 8.
  r.need(10);
  const uint32_t head = r.peek(10);
  uint32_t k;
  if ((head & 0x200) == 0) {
    // The two front entries, the one read moved to the front; without a
    // branch on which, as neighbouring pixels of a dithered area take
    // them in no order a predictor follows.
    const uint32_t second = (head >> 8) & 1;
    r.skip(2);
    const uint8_t front = table[0];
    const uint8_t next = table[1];
    const uint8_t v = second ? next : front;
    table[1] = second ? front : next;
    table[0] = v;
    return v;
  }
  if ((head & 0x100) == 0) {
    k = 2 + ((head >> 6) & 3);
    r.skip(4);
  } else {
    k = head & 0xFF;
    r.skip(10);
  }
  const uint8_t v = table[k];
  std::memmove(table.data() + 1, table.data(), k);
  table[0] = v;
  return v;
}

ClassicImage256 classic_decode_image(Allocator a, std::span<const uint8_t> b) {
  ClassicImage256 img;
  if (b.size() < 524) {
    img.error = Error::TruncatedInput;
    return img;
  }
  const uint32_t w = load_be16(b.data() + 4) + 1u;
  const uint32_t h = load_be16(b.data() + 6) + 1u;
  if (w > 640 || h > 512) {
    img.error = Error::InvalidDimensions;
    return img;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t v = load_be16(b.data() + kImage256Palette + 2 * i);
    uint8_t* e = img.palette + 4 * i;
    e[0] = image256_channel((v >> 6) & 31);
    e[1] = image256_channel((v >> 11) & 31);
    e[2] = image256_channel((v >> 1) & 31);
    e[3] = 255;
  }
  if (image256_upper_fixed(b)) {
    for (uint32_t i = 0; i < 16; ++i)
      std::memcpy(img.palette + 4 * (240 + i), kImage256Upper[i], 3);
  }
  Result<OwnedBytes> pixels = OwnedBytes::make(a, size_t{w} * h);
  if (!pixels.ok()) {
    img.error = pixels.error;
    return img;
  }
  uint8_t* px = pixels.value.data();
  std::memset(px, 0, pixels.value.size());
  const auto at = [&](int64_t x, int64_t y) -> uint8_t {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    return px[y * w + x];
  };
  std::array<uint8_t, 256> table;
  for (uint32_t i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  ClassicBitReader r{b.subspan(kClassicImage256Header)};
  for (uint32_t t = 0; t < h; t += 2) {
    const bool second = t + 1 < h;
    uint8_t* row = px + size_t{t} * w;
    uint32_t u = 0;
    while (u < w) {
      if (r.bit() == 0) {
        const uint8_t top = classic_read_colour(r, table);
        const uint8_t bottom = classic_read_colour(r, table);
        row[u] = top;
        if (second) row[w + u] = bottom;
        ++u;
        continue;
      }
      const Image256Move m = image256_position(r);
      if (m.error != Error::None) {
        img.error = m.error;
        return img;  // the pixels are freed with `pixels`
      }
      const uint32_t n = std::min(image256_length(r) + 1, w - u);
      const int64_t sx0 = int64_t{u} + m.dx;
      const int64_t sy0 = int64_t{t} + m.dy;
      if (sx0 >= 0 && sy0 >= 0 && sx0 + n <= w && sy0 + 1 < h) {
        // The whole source inside the picture: pair by pair, in order, so
        // that a copy from just before repeats what it has written.
        const uint8_t* from = px + size_t(sy0) * w + size_t(sx0);
        uint8_t* to = row + u;
        if (second) {
          for (uint32_t j = 0; j < n; ++j) {
            const uint8_t top = from[j];
            const uint8_t bottom = from[w + j];
            to[j] = top;
            to[w + j] = bottom;
          }
        } else {
          for (uint32_t j = 0; j < n; ++j) to[j] = from[j];
        }
        u += n;
        continue;
      }
      for (uint32_t j = 0; j < n; ++j, ++u) {
        const int64_t sx = int64_t{u} + m.dx;
        const int64_t sy = int64_t{t} + m.dy;
        const uint8_t top = at(sx, sy);
        const uint8_t bottom = at(sx, sy + 1);
        px[size_t{t} * w + u] = top;
        if (second) px[size_t{t + 1} * w + u] = bottom;
      }
    }
  }
  img.pixels = std::move(pixels.value);
  img.x = load_be16(b.data());
  img.y = load_be16(b.data() + 2);
  img.width = static_cast<uint16_t>(w);
  img.height = static_cast<uint16_t>(h);
  return img;
}

}  // namespace kz3
