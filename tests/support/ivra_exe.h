// support/ivra_exe.h: a made-up ivra executable: G16 pictures 162-165, the
// 42 cursor bitmaps 120-161 and the settings screen's ANIME and MASK 164,
// with knobs that leave one out or damage one.
#pragma once

#include <vector>

#include "assets/support.h"
#include "support/pe_builder.h"

namespace kz3::testing {

// A G16 picture of w x 1 pixels of one 15-bit colour.
inline Bytes ivra_g16(uint16_t w, uint16_t colour) {
  Bytes raw;
  for (uint16_t i = 0; i < w; ++i) put16(raw, raw.size(), colour);
  while (raw.size() % 4) raw.push_back(0);
  Bytes f(8, 0);
  put16(f, 4, w);
  put16(f, 6, 1);
  append(f, test::lzss_literals(raw));
  return f;
}

struct IvraBitmapSpec {
  uint16_t w = 4, h = 2, bpp = 8, hx = 1, hy = 1;
  uint32_t header = 40;
  size_t size = 0;  // 0: exactly what the pixels need
};

// An 8-bit bitmap whose palette entry 0 is pure green (B, G, R) and entry 1
// (B 0x13, G 0x25, R 0x37); the top-left pixel uses entry `first`.
inline Bytes ivra_bitmap(const IvraBitmapSpec& k, uint8_t first = 1) {
  Bytes b(1064 + size_t(k.w) * k.h, 0);
  put32(b, 0, k.header);
  put16(b, 4, k.w);
  put16(b, 8, k.h);
  put16(b, 14, k.bpp);
  put16(b, 24, k.hx);
  put16(b, 28, k.hy);
  b[40 + 1] = 0xFF;  // entry 0: green
  b[44] = 0x13, b[45] = 0x25, b[46] = 0x37;
  if (b.size() > 1064) b[1064] = first;
  if (k.size) b.resize(k.size, 0);
  return b;
}

struct IvraExeLayout {
  bool g16 = true;
  uint32_t skip_g16 = 0;      // a G16 id left out
  int32_t skip_cursor = -1;   // a cursor index left out
  int32_t bad_cursor = -1;    // a cursor index with `bad`
  IvraBitmapSpec bad{};
  size_t anime = 402, mask = 8;
  bool ui = true;
};

inline Bytes ivra_exe(const IvraExeLayout& k) {
  std::vector<PeResource> res;
  for (uint32_t id = 162; id <= 165; ++id)
    if (k.g16 && id != k.skip_g16) res.push_back({0, id, ivra_g16(2, uint16_t(id == 164 ? 0x7C00 : 0x03E0)), "G16"});
  for (int i = 0; i < 42; ++i) {
    if (i == k.skip_cursor) continue;
    res.push_back({2, uint32_t(120 + i), i == k.bad_cursor ? ivra_bitmap(k.bad) : ivra_bitmap({}, i == 0 ? 0 : 1)});
  }
  if (k.ui) {
    res.push_back({0, 164, Bytes(k.anime, 0xA5), "ANIME"});
    res.push_back({0, 164, Bytes(k.mask, 0x5A), "MASK"});
  }
  return pe_file(pe_resource_section(res));
}

}  // namespace kz3::testing
