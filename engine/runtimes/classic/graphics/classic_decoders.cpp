// classic_decoders.cpp: the two code-table streams of the classic 16-colour
// pictures. Each writes 8-pixel groups column by column into the caller's
// group buffer; a byte of the part's code table is a command (copies of
// earlier groups, plane patterns, two-colour groups, shifted repeats), any
// other byte starts a literal of four plane bytes. Bytes past the data
// read as 0.
#include <cstring>

#include "core/byte_order.h"
#include "gfx/effect.h"
#include "runtimes/classic/graphics/classic_graphics.h"

namespace kz3 {
namespace {

constexpr size_t kCodesHeader = 40;

// The group of plane byte b as colour bit 0; the other planes are the same
// bits moved up by their colour bit.
struct CodesSpread {
  uint32_t bits[256];
  CodesSpread() {
    for (uint32_t b = 0; b < 256; ++b)
      bits[b] = gfx_planes_interleave(static_cast<uint8_t>(b), 0, 0, 0);
  }
};
const CodesSpread& codes_spread() {
  static const CodesSpread s;
  return s;
}

inline uint32_t codes_group(const CodesSpread& s, uint8_t p0, uint8_t p1, uint8_t p2,
                            uint8_t p3) {
  return s.bits[p0] | s.bits[p1] << 1 | s.bits[p2] << 2 | s.bits[p3] << 3;
}

// A two-colour group: plane p is 0xFF, NOT d, d or 0 by flag bits p and p + 4.
uint32_t codes_two_colour(const CodesSpread& s, uint8_t flags, uint8_t d) {
  uint8_t plane[4];
  for (uint32_t p = 0; p < 4; ++p) {
    const bool low = (flags >> p) & 1;
    const bool high = (flags >> (p + 4)) & 1;
    plane[p] = !low && !high ? 0xFF : low && !high ? static_cast<uint8_t>(~d) : !low ? d : 0;
  }
  return codes_group(s, plane[0], plane[1], plane[2], plane[3]);
}

// The group moved right (towards pixel 7) or left by k pixels, the vacated
// pixels taking the colour of the pixel at the edge it moved away from.
uint32_t codes_shift(uint32_t g, uint32_t k, bool right) {
  const uint32_t edge = right ? g & 15 : g >> 28;
  const uint32_t fill = edge * 0x11111111u;
  if (k >= 8) return fill;
  if (k == 0) return g;
  const uint32_t bits = 4 * k;
  const uint32_t low = (1u << bits) - 1;  // the k vacated pixels' bits
  return right ? g << bits | (fill & low) : g >> bits | (fill & ~(0xFFFFFFFFu >> bits));
}

// Where the next group goes: its column and row in the part.
struct CodesPlace {
  uint32_t column = 0;
  uint32_t row = 0;
};

// The part's shape and the buffer it is decoded into, all by value: a
// decode keeps them in locals, so that the group stores (of the same type
// as their fields) do not make it read them again from memory.
struct CodesOut {
  uint32_t* groups = nullptr;
  uint32_t stride = 0;  // the buffer's columns
  uint32_t rows = 0;    // the buffer's rows
  uint32_t width = 0;   // the part's columns
  uint32_t rows_per_column = 0;
  uint32_t offset = 0;  // buffer rows above the part's first

  uint32_t group_at(uint32_t column, uint64_t row) const {
    return row < rows ? groups[row * stride + column] : 0;
  }
  // Writes the group at the place and moves on; false once the part is
  // finished.
  bool put(CodesPlace& p, uint32_t g) const {
    const uint64_t row = uint64_t{p.row} + offset;
    if (row < rows) groups[row * stride + p.column] = g;
    if (++p.row == rows_per_column) {
      p.row = 0;
      if (++p.column == width) return false;
    }
    return true;
  }
  // Groups of one column from row `start` of the part onward, one at a time.
  bool copy(CodesPlace& p, uint32_t column, uint8_t start, uint32_t count) const {
    const uint64_t first = uint64_t{start} + offset;
    for (uint32_t k = 0; k < count; ++k)
      if (!put(p, group_at(column, first + k))) return false;
    return true;
  }
  uint32_t above(const CodesPlace& p) const {
    return p.row == 0 ? 0 : group_at(p.column, uint64_t{p.row} + offset - 1);
  }
};

uint32_t codes_left_column(const CodesPlace& p) { return p.column ? p.column - 1 : 0; }

class CodesDecoder {
 public:
  CodesDecoder(std::span<const uint8_t> part, size_t table_bytes, ClassicLineLimit limit,
               uint16_t first_y, const ClassicGroupBuffer& buffer) {
    const uint16_t y = load_le16(part.data() + 2);
    out_.groups = buffer.groups;
    out_.stride = buffer.width;
    out_.rows = buffer.rows;
    out_.width = load_le16(part.data() + 4);
    out_.rows_per_column = limit.present ? limit.lines : load_le16(part.data() + 6);
    out_.offset = y > first_y ? y - first_y : 0u;
    std::memset(code_, 0xFF, sizeof code_);
    // A byte that repeats in the table is the first entry holding it.
    for (size_t j = table_bytes; j-- > 0;) code_[part[kCodesHeader + j]] = static_cast<uint8_t>(j);
    data_ = part.data() + kCodesHeader + table_bytes;
    size_ = part.size() - kCodesHeader - table_bytes;
  }

  bool dimensions_ok() const {
    return out_.width != 0 && out_.rows_per_column != 0 && out_.width <= out_.stride;
  }

  // The place, the read position and the shape stay in locals; the rare
  // commands get copies of them.
  Error run(bool codes24) {
    const CodesSpread& s = codes_spread();
    const CodesOut o = out_;
    const uint8_t* const data = data_;
    const size_t size = size_;
    CodesPlace p;
    size_t at = 0;
    uint8_t flags = 0;  // the two-colour flags of the 24-code stream
    while (at < size) {
      const uint8_t b = data[at];
      const uint8_t j = code_[b];
      if (j == 0xFF) {
        const uint32_t g = size - at >= 4
                               ? codes_group(s, data[at + 1], data[at + 2], data[at + 3], b)
                               : codes_group(s, byte(at + 1), byte(at + 2), byte(at + 3), b);
        if (!o.put(p, g)) break;
        at += 4;
        continue;
      }
      if (at + 1 >= size) break;  // a command byte at the end
      if (data[at + 1] == b) {
        if (!o.put(p, codes_group(s, byte(at + 2), byte(at + 3), byte(at + 4), b))) break;
        at += 5;
        continue;
      }
      const uint8_t a1 = data[at + 1];
      bool go_on = true;
      if (j == 0) {
        if (at + 2 >= size) {
          go_on = o.copy(p, p.column, a1, 1);
          at += 2;
        } else {
          const uint8_t k = data[at + 2];
          go_on = o.copy(p, k & 0x80 ? codes_left_column(p) : p.column, a1, (k & 0x7Fu) + 1);
          at += 3;
        }
      } else if (j <= 4) {
        go_on = o.copy(p, p.column, a1, j);
        at += 2;
      } else if (j <= 8) {
        go_on = o.copy(p, codes_left_column(p), a1, j - 4u);
        at += 2;
      } else {
        CodesPlace q = p;
        size_t next = at;
        go_on = codes24 ? command24(s, j, next, flags, q) : pattern16(s, j, next, q);
        p = q;
        at = next;
      }
      if (!go_on) break;
    }
    return Error::None;
  }

 private:
  uint8_t byte(size_t i) const { return i < size_ ? data_[i] : 0; }

  bool pattern16(const CodesSpread& s, uint8_t j, size_t& at, CodesPlace& place) const {
    const size_t each = j == 9 ? 3 : 2;
    size_t p = at + 1;
    at += 1 + 2 * each;
    for (int g = 0; g < 2; ++g, p += each) {
      const uint8_t a = byte(p), b = byte(p + 1), t = byte(p + 2);
      uint32_t v = 0;
      switch (j) {
        case 9: v = codes_group(s, a, b, t, 0); break;
        case 10: v = codes_group(s, a, a, b, 0); break;
        case 11: v = codes_group(s, b, a, a, 0); break;
        case 12: v = codes_group(s, a, b, a, 0); break;
        case 13: v = codes_group(s, 0, a, b, 0); break;
        case 14: v = codes_group(s, a, 0, b, 0); break;
        case 15: v = codes_group(s, a, b, 0, 0); break;
      }
      if (!out_.put(place, v)) return false;
    }
    return true;
  }

  bool command24(const CodesSpread& s, uint8_t j, size_t& at, uint8_t& flags,
                 CodesPlace& place) const {
    switch (j) {
      case 9:
        flags = byte(at + 1);
        at += 3;
        return out_.put(place, codes_two_colour(s, flags, byte(at - 1)));
      case 10:
        at += 2;
        return out_.put(place, codes_two_colour(s, flags, byte(at - 1)));
      case 11:
        at += 3;
        return out_.put(place, codes_two_colour(s, flags, byte(at - 2))) &&
               out_.put(place, codes_two_colour(s, flags, byte(at - 1)));
      case 22:
      case 23: {
        const uint32_t k = byte(at + 1) ? byte(at + 1) : 256u;
        at += 2;
        return out_.put(place, codes_shift(out_.above(place), k, j == 22));
      }
      default: {  // 12..21: two groups of three bytes m, n, q
        size_t p = at + 1;
        at += 7;
        for (int g = 0; g < 2; ++g, p += 3) {
          const uint8_t m = byte(p), n = byte(p + 1), q = byte(p + 2);
          uint32_t v = 0;
          switch (j) {
            case 12: v = codes_group(s, m, m, n, q); break;
            case 13: v = codes_group(s, m, n, m, q); break;
            case 14: v = codes_group(s, m, n, q, m); break;
            case 15: v = codes_group(s, m, n, n, q); break;
            case 16: v = codes_group(s, m, n, q, n); break;
            case 17: v = codes_group(s, m, n, q, q); break;
            case 18: v = codes_group(s, 0, m, n, q); break;
            case 19: v = codes_group(s, m, 0, n, q); break;
            case 20: v = codes_group(s, m, n, 0, q); break;
            default: v = codes_group(s, m, n, q, 0); break;  // 21
          }
          if (!out_.put(place, v)) return false;
        }
        return true;
      }
    }
  }

  CodesOut out_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  uint8_t code_[256];
};

Error codes_decode(std::span<const uint8_t> part, size_t table_bytes, ClassicLineLimit limit,
                   uint16_t first_y, const ClassicGroupBuffer& out, bool codes24) {
  if (part.size() < kCodesHeader + table_bytes) return Error::TruncatedInput;
  CodesDecoder d(part, table_bytes, limit, first_y, out);
  if (!d.dimensions_ok()) return Error::InvalidDimensions;
  return d.run(codes24);
}

}  // namespace

bool classic_planar_stream_kind(std::span<const uint8_t> part) {
  if (part.size() < 64) return part.size() >= 56;
  const uint8_t* t = part.data() + kCodesHeader;
  bool seen[256] = {};
  for (size_t i = 0; i < 16; ++i) {
    if (seen[t[i]]) return false;
    seen[t[i]] = true;
  }
  for (size_t i = 16; i < 24; ++i) {
    if (seen[t[i]]) return true;
    seen[t[i]] = true;
  }
  return false;
}

Error classic_decode_codes16(std::span<const uint8_t> part, ClassicLineLimit limit,
                             uint16_t first_y, const ClassicGroupBuffer& out) {
  return codes_decode(part, 16, limit, first_y, out, false);
}

Error classic_decode_codes24(std::span<const uint8_t> part, ClassicLineLimit limit,
                             uint16_t first_y, const ClassicGroupBuffer& out) {
  return codes_decode(part, 24, limit, first_y, out, true);
}

}  // namespace kz3
