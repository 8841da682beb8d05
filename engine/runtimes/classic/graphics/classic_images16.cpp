// classic_images16.cpp: the classic 16-colour pictures. The layout is told
// from the header alone: a code-table picture in 8-pixel columns with an
// optional second part, a strip bit stream with a 12-bit palette, or a
// big-endian strip bit stream with a 15-bit palette. Every buffer is the
// caller's allocator's; on an error none is left.
#include <bit>
#include <cstring>

#include "core/byte_order.h"
#include "runtimes/classic/graphics/classic_graphics.h"

namespace kz3 {
namespace {

// Turns a packed picture into one byte per pixel and sixteen 12-bit palette words. The entry point
// at the end tries two little-endian headers in turn, and the big-endian decoder takes what both
// refuse. The strip decoders pull variable-length codes from PlanarBits and rebuild the picture in
// strips four pixels wide, left to right, so that copies can refer to strips already done. The
// code-table path has its streams decoded into one 32-bit word per eight pixels and then widens
// those words.
constexpr size_t kPlanarBits = 40;  // where the bit streams start

// Bits most significant first; bits at or past the end read as 0.
class PlanarBits {
 public:
  PlanarBits(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint32_t take(unsigned n) {  // 1..32
    // The unread bits are the top have_ bits of bits_. A refill leaves at least 56, enough for the
    // 32 allowed here; n = 0 would shift by 64, which is undefined.
    if (have_ < n) refill();
    const uint32_t v = static_cast<uint32_t>(bits_ >> (64 - n));
    bits_ <<= n;
    have_ -= n;
    used_ += n;
    return v;
  }
  bool ended() const { return used_ >= uint64_t{size_} * 8; }

 private:
  void refill() {
    if (next_ < size_ && size_ - next_ >= 8) {
      // Only whole bytes that fit are counted: with have_ 13, next_ moves 50 >> 3 = 6 bytes and
      // have_ becomes 13 | 56 = 61, which is 13 + 48. Bits loaded beyond have_ are ORed in again
      // by the next refill with the same values.
      bits_ |= load_be64(data_ + next_) >> have_;
      next_ += (63 - have_) >> 3;
      have_ |= 56;
      return;
    }
    while (have_ <= 56) {
      const uint64_t b = next_ < size_ ? data_[next_] : 0;
      ++next_;
      bits_ |= b << (56 - have_);
      have_ += 8;
    }
  }
  static uint64_t load_be64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
  }

  const uint8_t* data_;
  size_t size_;
  size_t next_ = 0;
  uint64_t bits_ = 0;
  unsigned have_ = 0;
  uint64_t used_ = 0;
};

ClassicImage planar_failed(Error e) {
  ClassicImage out;
  out.error = e;
  return out;
}

// Columns x and width, lines y and height, of a code-table or strip header.
bool planar_box_ok(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  // Columns are 8 pixels wide, so 80 is 640 pixels. The start line and the height are bounded
  // separately: y 400 with height 200 passes.
  return width >= 1 && width <= 80 && x + width <= 80 && height >= 1 && height <= 480 && y < 480;
}

bool planar_palette_ok(const uint8_t* words) {
  for (uint32_t i = 0; i < 16; ++i)
    if (load_le16(words + 2 * i) >= 4096) return false;
  return true;
}

// --- Layout 1: code-table pictures ------------------------------------------------------

struct CodeTableLayout {
  uint32_t second = 0;  // offset of the second part, 0: single
  uint32_t x = 0, y = 0, width = 0, height = 0;
  uint32_t second_y = 0, second_height = 0;
};

bool code_table_layout(const uint8_t* b, size_t size, CodeTableLayout* out) {
  if (size < 68) return false;
  CodeTableLayout l;
  l.second = load_le16(b);
  l.x = load_le16(b + 2);
  l.y = load_le16(b + 4);
  l.width = load_le16(b + 6);
  l.height = load_le16(b + 8);
  if (!planar_box_ok(l.x, l.y, l.width, l.height)) return false;
  if (l.second == 0) {
    if (!planar_palette_ok(b + 10)) return false;
  } else {
    // The second part starts with x, y, width and height, with no offset word before them. It must
    // share the first part's columns and start below its first line, so second_y - y is at least
    // 1. The palette goes unchecked on this path.
    if (size < size_t{l.second} + 64) return false;
    const uint8_t* p = b + l.second;
    l.second_y = load_le16(p + 2);
    l.second_height = load_le16(p + 6);
    if (load_le16(p) != l.x || load_le16(p + 4) != l.width || l.second_y <= l.y ||
        l.second_height < 1 || l.second_height > 480)
      return false;
  }
  *out = l;
  return true;
}

ClassicImage code_table_decode(Allocator a, const uint8_t* b, size_t size,
                               const CodeTableLayout& l) {
  const std::span<const uint8_t> first(b + 2, size - 2);
  std::span<const uint8_t> second;
  uint32_t lines = l.height;
  ClassicLineLimit limit;
  if (l.second != 0) {
    second = {b + l.second, size - l.second};
    // The parts are stacked: y 20, second_y 120 and second_height 80 give 100 + 80 = 180 lines.
    // The first part's own height can raise that, and 480 caps it.
    const uint32_t first_lines = l.second_y - l.y;
    lines = first_lines + l.second_height;
    if (lines < l.height) lines = l.height;
    if (lines > 480) lines = 480;
    limit = {static_cast<uint16_t>(first_lines), 1};
  }
  const size_t groups = size_t{l.width} * lines;
  auto* g = static_cast<uint32_t*>(allocator_alloc_cleared(a, groups * 4, 4));
  if (!g) return planar_failed(Error::OutOfMemory);
  const ClassicGroupBuffer buffer{g, l.width, lines};
  const bool codes16 =
      classic_planar_stream_kind(first) || (l.second != 0 && classic_planar_stream_kind(second));
  auto decode = codes16 ? classic_decode_codes16 : classic_decode_codes24;
  Error e = decode(first, limit, static_cast<uint16_t>(l.y), buffer);
  if (e == Error::None && l.second != 0)
    e = decode(second, ClassicLineLimit{}, static_cast<uint16_t>(l.y), buffer);
  if (e != Error::None) {
    allocator_free(a, g, groups * 4, 4);
    return planar_failed(e);
  }
  Result<OwnedBytes> px = OwnedBytes::make(a, groups * 8);
  if (!px.ok()) {
    allocator_free(a, g, groups * 4, 4);
    return planar_failed(Error::OutOfMemory);
  }
  uint8_t* o = px.value.data();
  // Each group's eight nibbles spread to eight bytes, pixel 0 first, and
  // stored whole.
  for (size_t i = 0; i < groups; ++i) {
    // 0x76543210 becomes 0x0000765400003210, then 0x0076005400320010, then 0x0706050403020100: the
    // lowest nibble is pixel 0. A big-endian host swaps the word to store the same byte order.
    uint64_t v = g[i];
    v = (v | v << 16) & 0x0000FFFF0000FFFFull;
    v = (v | v << 8) & 0x00FF00FF00FF00FFull;
    v = (v | v << 4) & 0x0F0F0F0F0F0F0F0Full;
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    std::memcpy(o + 8 * i, &v, 8);
  }
  allocator_free(a, g, groups * 4, 4);
  ClassicImage out;
  out.pixels = std::move(px.value);
  out.x = static_cast<uint16_t>(8 * l.x);
  out.y = static_cast<uint16_t>(l.y);
  out.width = static_cast<uint16_t>(8 * l.width);
  out.height = static_cast<uint16_t>(lines);
  // The mask matters for a two-part picture, whose palette words were not held below 4096.
  for (uint32_t i = 0; i < 16; ++i) out.palette[i] = load_le16(b + 10 + 2 * i) & 0x0FFF;
  return out;
}

// --- Layout 2: strip bit streams ----------------------------------------------------------

constexpr uint32_t kStripRows = 480;

ClassicImage strip_decode(Allocator a, const uint8_t* b, size_t size) {
  const uint32_t columns = load_le16(b + 4);
  const uint32_t height = load_le16(b + 6);
  const uint32_t width = 8 * columns;
  Result<OwnedBytes> px = OwnedBytes::make(a, size_t{width} * height);
  if (!px.ok()) return planar_failed(Error::OutOfMemory);
  auto* work = static_cast<uint16_t*>(allocator_alloc_cleared(a, 2 * kStripRows * 2, 2));
  if (!work) return planar_failed(Error::OutOfMemory);
  PlanarBits in(b + kPlanarBits, size - kPlanarBits);
  uint8_t* const o = px.value.data();
  for (uint32_t s = 0; s < 2 * columns; ++s) {
    // Until its rows are overwritten, own holds the strip two to the left, or zeros at the start.
    // A copy from own at distance 0 leaves that older word in place, so clearing the half between
    // strips would change the picture.
    uint16_t* const own = work + (s % 2) * kStripRows;
    const uint16_t* const left = work + ((s + 1) % 2) * kStripRows;
    // Copies move one value at a time, so an overlap repeats values.
    auto copy = [&](const uint16_t* from, int64_t src, uint32_t r, uint32_t n) {
      for (uint32_t k = 0; k < n; ++k) {
        const int64_t at = src + k;
        const uint16_t v = at >= 0 && at < kStripRows ? from[at] : 0;
        if (r + k < kStripRows) own[r + k] = v;
      }
    };
    uint32_t r = 0;
    // Past the end of the data the bits read 0, which makes the remaining rows literal zero words;
    // the loop therefore ends although a 6-bit length may be 0 and leave r unmoved.
    while (r < height) {
      if (in.take(1) == 0) {
        const uint16_t v = static_cast<uint16_t>(in.take(16));
        if (r < kStripRows) own[r] = v;
        ++r;
        continue;
      }
      uint32_t n = 0;
      const uint32_t kind = in.take(2);
      // The long forms read the distance before the 6-bit length, the short ones a length of 1..4
      // before the distance. Bits 1 01 0 10 00101 give kind 1, n = 3 and 15 - 5 = 10: three rows
      // from ten rows lower in the left strip.
      if (kind == 0) {
        if (in.take(1)) {
          const uint32_t off = in.take(6);
          n = in.take(6);
          copy(own, int64_t{r} - off, r, n);
        } else {
          n = in.take(2) + 1;
          copy(left, int64_t{r} + 63 - in.take(7), r, n);
        }
      } else if (kind == 1) {
        if (in.take(1)) {
          const uint32_t v = in.take(7);
          n = in.take(6);
          copy(left, int64_t{r} + 63 - v, r, n);
        } else {
          n = in.take(2) + 1;
          copy(left, int64_t{r} + 15 - in.take(5), r, n);
        }
      } else {
        n = in.take(2) + 1;
        copy(own, int64_t{r} - in.take(kind == 2 ? 6 : 4), r, n);
      }
      r += n;
    }
    for (uint32_t row = 0; row < height; ++row) {
      // Each nibble holds one colour bit of four pixels, the top nibble the lowest bit: 0x8421
      // gives the pixels 1, 2, 4, 8.
      const uint32_t v = own[row];
      uint8_t* p = o + size_t{row} * width + 4 * s;
      for (uint32_t j = 0; j < 4; ++j)
        p[j] = static_cast<uint8_t>((v >> (15 - j) & 1) | (v >> (11 - j) & 1) << 1 |
                                    (v >> (7 - j) & 1) << 2 | (v >> (3 - j) & 1) << 3);
    }
  }
  allocator_free(a, work, 2 * kStripRows * 2, 2);
  ClassicImage out;
  out.pixels = std::move(px.value);
  out.x = static_cast<uint16_t>(8 * load_le16(b));
  out.y = load_le16(b + 2);
  out.width = static_cast<uint16_t>(width);
  out.height = static_cast<uint16_t>(height);
  for (uint32_t i = 0; i < 16; ++i) out.palette[i] = load_le16(b + 8 + 2 * i);
  return out;
}

// --- Layout 3: big-endian strip bit streams -----------------------------------------------------

// The colour rows: a colour is coded as an entry of the row of the colour
// before it (row 16 at a strip's start), moved to the front once read.
struct BigEndianColours {
  // Each row starts out with its own number first (row 16 with 0), so a single 0 bit then repeats
  // the previous colour. Bits 110 in row 5, which starts 5, 6, 7, give 7 and leave 7, 5, 6. The
  // order carries over from strip to strip.
  uint8_t rows[17][16];
  BigEndianColours() {
    for (uint32_t i = 0; i < 17; ++i)
      for (uint32_t k = 0; k < 16; ++k) rows[i][k] = static_cast<uint8_t>((i + k) % 16);
  }
  // Answers false for a sixteenth one-bit.
  bool read(PlanarBits& in, uint32_t row, uint8_t* out) {
    uint32_t k = 0;
    while (in.take(1)) {
      if (++k == 16) return false;
    }
    uint8_t* r = rows[row];
    const uint8_t c = r[k];
    std::memmove(r + 1, r, k);
    r[0] = c;
    *out = c;
    return true;
  }
};

ClassicImage big_endian_decode(Allocator a, const uint8_t* b, size_t size) {
  const uint32_t wm1 = load_be16(b + 4);
  const uint32_t hm1 = load_be16(b + 6);
  if (wm1 >= 2048 || hm1 >= 2048) return planar_failed(Error::InvalidDimensions);
  const uint32_t width = wm1 + 1;
  const uint32_t height = hm1 + 1;
  Result<OwnedBytes> px = OwnedBytes::make(a, size_t{width} * height);
  if (!px.ok()) return planar_failed(Error::OutOfMemory);
  uint8_t* const o = px.value.data();
  // The strips cover only whole groups of four pixels: with width 10 the last two columns keep
  // this zero.
  std::memset(o, 0, px.value.size());
  PlanarBits in(b + kPlanarBits, size - kPlanarBits);
  BigEndianColours colours;
  static constexpr int32_t kNear[8] = {-16, -8, -6, -5, -4, -3, -2, -1};
  Error error = Error::None;
  for (uint32_t s = 0; s < width / 4 && error == Error::None; ++s) {
    uint32_t previous = 16;
    uint32_t r = 0;
    while (r < height) {
      if (in.take(1) == 0) {
        uint8_t* p = o + size_t{r} * width + 4 * s;
        for (uint32_t j = 0; j < 4; ++j) {
          if (!colours.read(in, previous, p + j)) {
            error = Error::InvalidPaletteIndex;
            break;
          }
          // Copies leave previous alone, so the next literal row of the strip goes on from the
          // last literal pixel.
          previous = p[j];
        }
        if (error != Error::None) break;
        ++r;
        continue;
      }
      int64_t dx = 0, dy = 0;
      if (in.take(1) == 0) {
        // Strips to the left are complete, so dy may point down there, from -8 to 7; within the
        // current strip kNear points only up.
        dx = -4;
        dy = int64_t{in.take(4)} - 8;
      } else if (in.take(1) == 0) {
        dy = kNear[in.take(3)];
      } else {
        uint32_t k = 0;
        while (in.take(1)) {
          if (++k == 1023) break;
        }
        if (k == 1023) {
          error = Error::InvalidOffset;
          break;
        }
        dx = -8 - 4 * int64_t{k};
        dy = int64_t{in.take(4)} - 8;
      }
      // A copy that uses up the last bit has no length code and covers 2 rows. The codes give
      // 2..3, 4..7, 8..15, 16..78 and 79..1102: bits 110 101 mean 8 + 5 = 13 rows.
      uint32_t n = 2;
      if (!in.ended()) {
        if (in.take(1) == 0) {
          n = 2 + in.take(1);
        } else if (in.take(1) == 0) {
          n = 4 + in.take(2);
        } else if (in.take(1) == 0) {
          n = 8 + in.take(3);
        } else {
          const uint32_t m = in.take(6);
          n = m < 63 ? 16 + m : 79 + in.take(10);
        }
      }
      const int64_t x0 = int64_t{4} * s + dx;
      // Rows go top to bottom, so a copy longer than its distance repeats: dy -2 with n 6 writes
      // the two rows above three times.
      for (uint32_t k = 0; k < n && r + k < height; ++k) {
        const int64_t sy = int64_t{r} + k + dy;
        uint8_t* d = o + size_t{r + k} * width + 4 * s;
        for (uint32_t j = 0; j < 4; ++j) {
          const int64_t sx = x0 + j;
          d[j] = sx >= 0 && sx < width && sy >= 0 && sy < height
                     ? o[static_cast<size_t>(sy) * width + static_cast<size_t>(sx)]
                     : 0;
        }
      }
      r += n;
    }
  }
  if (error != Error::None) return planar_failed(error);
  ClassicImage out;
  out.pixels = std::move(px.value);
  out.x = load_be16(b);
  out.y = load_be16(b + 2);
  out.width = static_cast<uint16_t>(width);
  out.height = static_cast<uint16_t>(height);
  for (uint32_t i = 0; i < 16; ++i) {
    const uint32_t v = load_be16(b + 8 + 2 * i);
    // Keeps the top four bits of each 5-bit field, which start at bits 11, 6 and 1, and drops bit
    // 0: 0x8420 becomes 0x888.
    out.palette[i] =
        static_cast<uint16_t>(((v >> 4) & 0xF00) | ((v >> 3) & 0x0F0) | ((v >> 2) & 0x00F));
  }
  return out;
}

}  // namespace

// A refused header only passes to the next test, but an error from the chosen decoder is final.
// The big-endian layout comes last because only its dimensions are tested, so ahead of the others
// it could take their pictures.
ClassicImage classic_decode_planar_image(Allocator a, const uint8_t* bytes, size_t size) {
  if (!bytes || size < kPlanarBits) return planar_failed(Error::TruncatedInput);
  CodeTableLayout l;
  if (code_table_layout(bytes, size, &l)) return code_table_decode(a, bytes, size, l);
  if (size >= 42 && planar_box_ok(load_le16(bytes), load_le16(bytes + 2), load_le16(bytes + 4),
                                  load_le16(bytes + 6)) &&
      planar_palette_ok(bytes + 8))
    return strip_decode(a, bytes, size);
  return big_endian_decode(a, bytes, size);
}

}  // namespace kz3
