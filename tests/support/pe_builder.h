// support/pe_builder.h: small Windows executables built in tests: a PE file
// with one resource section, group-cursor and group-icon directories, and
// cursor and icon bitmaps (1-, 4- and 8-bit, with an AND mask).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/byte_builder.h"

namespace kz3::testing {

struct PeResource {
  uint32_t type;
  uint32_t id;
  Bytes data;
  std::string type_name = {};  // a named type (the number is then unused)
  uint32_t language = 0x411;
};

inline constexpr uint32_t kPeSectionRva = 0x1000;
inline constexpr uint32_t kPeSectionRaw = 0x200;

// A resource section: root, type directories, one language each, data.
// A named type's name is stored as a u16 length and UTF-16 units.
inline Bytes pe_resource_section(const std::vector<PeResource>& res) {
  using Key = std::pair<uint32_t, std::string>;
  auto key = [](const PeResource& r) {
    return r.type_name.empty() ? Key{r.type, ""} : Key{0, r.type_name};
  };
  std::vector<Key> types;
  for (const PeResource& r : res)
    if (std::find(types.begin(), types.end(), key(r)) == types.end()) types.push_back(key(r));
  uint32_t at = 16 + 8 * uint32_t(types.size());
  std::vector<uint32_t> type_dir, type_name(types.size());
  for (const Key& t : types) {
    type_dir.push_back(at);
    at += 16 + 8 * uint32_t(std::count_if(res.begin(), res.end(),
                                          [&](const PeResource& r) { return key(r) == t; }));
  }
  for (size_t t = 0; t < types.size(); ++t)
    if (!types[t].second.empty()) type_name[t] = at, at += 2 + 2 * uint32_t(types[t].second.size());
  at = (at + 3) & ~3u;
  std::vector<uint32_t> lang(res.size()), leaf(res.size()), data(res.size());
  for (size_t i = 0; i < res.size(); ++i) lang[i] = at, at += 24;
  for (size_t i = 0; i < res.size(); ++i) leaf[i] = at, at += 16;
  for (size_t i = 0; i < res.size(); ++i) data[i] = at, at += uint32_t(res[i].data.size());
  Bytes s(at, 0);
  put16(s, 14, uint16_t(types.size()));
  for (size_t t = 0; t < types.size(); ++t) {
    const std::string& name = types[t].second;
    if (name.empty()) {
      put32(s, 16 + 8 * t, types[t].first);
    } else {
      put32(s, 16 + 8 * t, 0x80000000u | type_name[t]);
      put16(s, type_name[t], uint16_t(name.size()));
      for (size_t k = 0; k < name.size(); ++k) put16(s, type_name[t] + 2 + 2 * k, uint8_t(name[k]));
    }
    put32(s, 16 + 8 * t + 4, 0x80000000u | type_dir[t]);
    uint16_t n = 0;
    for (size_t i = 0; i < res.size(); ++i) {
      if (key(res[i]) != types[t]) continue;
      put32(s, type_dir[t] + 16 + 8 * n, res[i].id);
      put32(s, type_dir[t] + 16 + 8 * n + 4, 0x80000000u | lang[i]);
      ++n;
    }
    put16(s, type_dir[t] + 14, n);
  }
  for (size_t i = 0; i < res.size(); ++i) {
    put16(s, lang[i] + 14, 1);
    put32(s, lang[i] + 16, res[i].language);
    put32(s, lang[i] + 20, leaf[i]);
    put32(s, leaf[i], kPeSectionRva + data[i]);
    put32(s, leaf[i] + 4, uint32_t(res[i].data.size()));
    std::copy(res[i].data.begin(), res[i].data.end(), s.begin() + data[i]);
  }
  return s;
}

inline Bytes pe_file(const Bytes& section) {
  Bytes f(kPeSectionRaw, 0);
  f[0] = 'M';
  f[1] = 'Z';
  put32(f, 0x3C, 64);
  std::memcpy(f.data() + 64, "PE\0\0", 4);
  put16(f, 64 + 6, 1);
  put16(f, 64 + 20, 224);
  const size_t p = 64 + 24;
  put16(f, p, 0x10B);
  put32(f, p + 112, kPeSectionRva);
  put32(f, p + 116, uint32_t(section.size()));
  const size_t sec = p + 224;
  std::memcpy(f.data() + sec, ".rsrc", 5);
  put32(f, sec + 8, uint32_t(section.size()));
  put32(f, sec + 12, kPeSectionRva);
  put32(f, sec + 16, uint32_t(section.size()));
  put32(f, sec + 20, kPeSectionRaw);
  put32(f, sec + 36, 0x40000040);
  append(f, section);
  return f;
}

// A bitmap (header, palette, colour rows, mask rows) of w x rows pixels.
// Colour rows hold `index` (8-bit), 0xAA (1-bit) or the nibble pair 0x12
// (4-bit); the mask's first stored byte of the top row is `mask_top`.
inline Bytes dib(int32_t w, int32_t rows, uint16_t bits, uint32_t table, uint8_t index,
                 uint8_t mask_top) {
  Bytes b;
  put32(b, 0, 40);
  put32(b, 4, uint32_t(w));
  put32(b, 8, uint32_t(rows * 2));
  put16(b, 12, 1);
  put16(b, 14, bits);
  b.resize(40, 0);
  for (uint32_t i = 0; i < table; ++i) {
    b.push_back(uint8_t(i));      // blue
    b.push_back(uint8_t(i * 2));  // green
    b.push_back(uint8_t(i * 3));  // red
    b.push_back(0);
  }
  const size_t xs = ((size_t(w) * bits + 31) >> 3) & ~size_t{3};
  const size_t as = ((size_t(w) + 31) >> 3) & ~size_t{3};
  const uint8_t fill = bits == 8 ? index : bits == 4 ? 0x12 : 0xAA;
  for (int r = 0; r < rows; ++r) append(b, Bytes(xs, fill));
  for (int r = 0; r < rows; ++r) {
    Bytes row(as, 0);
    row[0] = r == rows - 1 ? mask_top : 0;  // stored last: the top row
    append(b, row);
  }
  return b;
}

// A cursor resource: the hot spot, then the bitmap.
inline Bytes cursor_resource(int32_t w, int32_t rows, uint16_t bits, uint16_t hx, uint16_t hy,
                             uint8_t index = 7, uint8_t mask_top = 0x80) {
  Bytes b;
  put16(b, 0, hx);
  put16(b, 2, hy);
  append(b, dib(w, rows, bits, bits == 8 ? 256 : 2, index, mask_top));
  return b;
}

// A group directory (cursor type 2 or icon type 1) naming image ids.
inline Bytes group_directory(uint16_t type, std::vector<uint16_t> ids) {
  Bytes g;
  put16(g, 0, 0);
  put16(g, 2, type);
  put16(g, 4, uint16_t(ids.size()));
  for (uint16_t id : ids) {
    const size_t at = g.size();
    g.resize(at + 14, 0);
    put16(g, at + 12, id);
  }
  return g;
}

}  // namespace kz3::testing
