// selvarinth_pack.h: the writers of selvarinth-2021's files for the demo, the
// tests, the benchmarks and the fuzz targets' seeds: its archives (an index
// of scrambled names with big-endian sizes and offsets, then the entries,
// LZSS-packed unless packing gains nothing) and its MES scripts (a header
// of two empty tables, then code written instruction by instruction, with
// jump targets patched once their label is placed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lzss_pack.h"

namespace kz3::tools {

struct SelvarinthArcItem {
  std::string name;
  std::vector<uint8_t> bytes;
  bool pack = true;  // false: stored as is
};

inline void selvarinth_put_be32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// A name as the index stores it: byte k of a name of length L less (L - k).
inline std::vector<uint8_t> selvarinth_scramble(std::string_view name) {
  std::vector<uint8_t> out;
  const size_t l = name.size();
  for (size_t k = 0; k < l; ++k)
    out.push_back(static_cast<uint8_t>(static_cast<uint8_t>(name[k]) - (l - k)));
  return out;
}

// The archive file; names are at most 255 bytes.
inline std::vector<uint8_t> selvarinth_arc_write(const std::vector<SelvarinthArcItem>& items) {
  std::vector<std::vector<uint8_t>> stored;
  size_t index = 0;
  for (const SelvarinthArcItem& it : items) {
    std::vector<uint8_t> packed;
    if (it.pack) packed = lzss_pack_greedy(it.bytes);
    // Equal sizes mean "stored": a packing that gains nothing is not kept.
    if (!it.pack || packed.size() == it.bytes.size()) packed = it.bytes;
    stored.push_back(std::move(packed));
    index += 13 + it.name.size();
  }
  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>(index));
  out.push_back(static_cast<uint8_t>(index >> 8));
  out.push_back(static_cast<uint8_t>(index >> 16));
  out.push_back(static_cast<uint8_t>(index >> 24));
  uint32_t offset = static_cast<uint32_t>(4 + index);
  for (size_t i = 0; i < items.size(); ++i) {
    const std::vector<uint8_t> name = selvarinth_scramble(items[i].name);
    out.push_back(static_cast<uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    selvarinth_put_be32(out, static_cast<uint32_t>(stored[i].size()));
    selvarinth_put_be32(out, static_cast<uint32_t>(items[i].bytes.size()));
    selvarinth_put_be32(out, offset);
    offset += static_cast<uint32_t>(stored[i].size());
  }
  for (const std::vector<uint8_t>& s : stored) out.insert(out.end(), s.begin(), s.end());
  return out;
}

// An image entry: x, y, width, height, the 16-entry palette (R, G, B) and
// the pixels (rows from the bottom up) LZSS-packed.
inline std::vector<uint8_t> selvarinth_image_write(uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                                                   std::span<const uint8_t> palette48,
                                                   std::span<const uint8_t> rows_bottom_up) {
  std::vector<uint8_t> out;
  for (uint16_t v : {x, y, w, h}) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  for (size_t i = 0; i < 48; ++i) out.push_back(i < palette48.size() ? palette48[i] : 0);
  const std::vector<uint8_t> packed = lzss_pack_greedy(rows_bottom_up);
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

// A MES script: instructions appended in order; a label is a code position
// that forward jumps name before it is placed.
class SelvarinthScript {
 public:
  SelvarinthScript& op(uint8_t code) {
    code_.push_back(code);
    return *this;
  }
  SelvarinthScript& u32(uint32_t v) {
    selvarinth_put_be32(code_, v);
    return *this;
  }
  SelvarinthScript& bytes(std::string_view s) {
    code_.insert(code_.end(), s.begin(), s.end());
    return *this;
  }
  // Instruction 50: push a number.
  SelvarinthScript& push(int32_t n) { return op(50).u32(static_cast<uint32_t>(n)); }
  // Instruction 51: push a string.
  SelvarinthScript& push(std::string_view s) { return op(51).bytes(s).op(0); }
  // Instruction 24 with its arguments pushed first, then s and N.
  SelvarinthScript& sys(int32_t n, int32_t s) { return push(s).push(n).op(24); }
  // Instruction 11: text printed as it is.
  SelvarinthScript& text(std::string_view s) { return op(11).bytes(s).op(0); }

  using Label = size_t;
  Label label() {
    targets_.push_back(kUnplaced);
    return targets_.size() - 1;
  }
  // Places a label at the current code position.
  SelvarinthScript& place(Label l) {
    targets_[l] = code_.size();
    return *this;
  }
  // An instruction whose u32 operand is a label (20, 21, 22, 27).
  SelvarinthScript& jump(uint8_t code, Label l) {
    op(code);
    fixups_.push_back({code_.size(), l});
    return u32(0);
  }
  size_t position() const { return code_.size(); }

  // The file: A = B = 0, then the code.
  std::vector<uint8_t> finish() const {
    std::vector<uint8_t> out(8, 0);
    out.insert(out.end(), code_.begin(), code_.end());
    for (const Fixup& f : fixups_) {
      const size_t t = targets_[f.label];
      for (int k = 0; k < 4; ++k) out[8 + f.at + k] = static_cast<uint8_t>(t >> (24 - 8 * k));
    }
    return out;
  }

 private:
  static constexpr size_t kUnplaced = ~size_t{0};
  struct Fixup {
    size_t at;
    Label label;
  };
  std::vector<uint8_t> code_;
  std::vector<size_t> targets_;
  std::vector<Fixup> fixups_;
};

}  // namespace kz3::tools
