// media.cpp: G24, GP8, GPX and WAV writers for the demo games. The formats
// are little-endian; G24 and GP8 rows are stored bottom row first and padded
// to four bytes, as the engine's decoders read them; GPX pixels are a bit
// stream, top row first.
#include "media.h"

#include "bitstream_pack.h"
#include "lzss_pack.h"

namespace kz3::tools {
namespace {

// Shifting the value out low byte first gives the same file on hosts of either byte order.
void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The terminating zero is not written, so a four-letter WAV tag takes exactly four bytes.
void put_text(std::vector<uint8_t>& b, const char* t) {
  while (*t) b.push_back(static_cast<uint8_t>(*t++));
}

}  // namespace

std::vector<uint8_t> g24_write(uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                               std::span<const uint8_t> rgb, G24Packing packing) {
  // Rounds the row's bytes up to a multiple of four: width 5 needs 15 bytes and gets 16.
  const size_t stride = (3u * width + 3u) / 4u * 4u;
  std::vector<uint8_t> rows(stride * height, 0);
  for (size_t r = 0; r < height; ++r) {
    // Output row 0 reads the last source row: with width 5 and height 2, it starts at byte 15.
    const size_t from = (height - 1 - r) * width * 3u;
    // A pixel is copied only if its third byte is within rgb, so short input leaves the rest zero
    // (black), as are the padding bytes.
    for (size_t i = 0; i < width && from + i * 3 + 2 < rgb.size(); ++i) {
      rows[r * stride + i * 3 + 0] = rgb[from + i * 3 + 2];
      rows[r * stride + i * 3 + 1] = rgb[from + i * 3 + 1];
      rows[r * stride + i * 3 + 2] = rgb[from + i * 3 + 0];
    }
  }
  std::vector<uint8_t> out;
  put16(out, x);
  put16(out, y);
  put16(out, width);
  put16(out, height);
  // Only the rows are packed; the eight header bytes stay plain.
  const PackBytes packed =
      packing == G24Packing::Runs ? lzss_pack_runs(rows, 3) : lzss_pack_literal(rows);
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

std::vector<uint8_t> gp8_write(uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                               std::span<const uint8_t> palette, std::span<const uint8_t> indices) {
  // One byte per pixel here, so width 5 gives a stride of 8.
  const size_t stride = (width + 3u) / 4u * 4u;
  std::vector<uint8_t> rows(stride * height, 0);
  for (size_t r = 0; r < height; ++r) {
    const size_t from = (height - 1 - r) * width;
    for (size_t i = 0; i < width && from + i < indices.size(); ++i) rows[r * stride + i] = indices[from + i];
  }
  std::vector<uint8_t> out;
  put16(out, x);
  put16(out, y);
  put16(out, width);
  put16(out, height);
  // The palette always takes 1,024 unpacked bytes, whatever the span's length, so the packed rows
  // start at byte 1,032.
  for (size_t i = 0; i < 1024; ++i) out.push_back(i < palette.size() ? palette[i] : 0);
  const PackBytes packed = lzss_pack_runs(rows, 1);
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

std::vector<uint8_t> gpx_write(uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                               std::span<const uint8_t> colours, std::span<const uint8_t> indices) {
  std::vector<uint8_t> out;
  put16(out, x);
  put16(out, y);
  put16(out, width);
  put16(out, height);
  put16(out, 0);  // rows, not columns
  for (size_t i = 0; i < 236 * 3; ++i) out.push_back(i < colours.size() ? colours[i] : 0);
  // Each pixel a literal: a 1 bit, then its index in 8 bits.
  MsbBitWriter bits(out);
  // Widened first, because two large 16-bit sizes multiplied as int could overflow.
  const size_t n = size_t{width} * height;
  // The ninth bit is the literal mark: index 5 is written as 0x105, and a missing index as 0x100.
  for (size_t i = 0; i < n; ++i) bits.put(0x100u | (i < indices.size() ? indices[i] : 0), 9);
  // Nine-bit codes end on a byte boundary only at multiples of eight pixels; three pixels make 27
  // bits.
  bits.pad();
  return out;
}

std::vector<uint8_t> wav_write_mono16(uint32_t rate, std::span<const int16_t> samples) {
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  std::vector<uint8_t> out;
  out.reserve(44 + data);
  put_text(out, "RIFF");
  // The RIFF size leaves out its own tag and size field: 2,205 samples give 4,410 data bytes and
  // 4,446 here, in a file of 4,454.
  put32(out, data + 36);
  put_text(out, "WAVEfmt ");
  put32(out, 16);
  put16(out, 1);  // PCM
  put16(out, 1);  // mono
  put32(out, rate);
  // Bytes per second, at two bytes a sample: 44,100 for a rate of 22,050.
  put32(out, rate * 2);
  put16(out, 2);
  put16(out, 16);
  put_text(out, "data");
  put32(out, data);
  // The cast keeps the two's complement bits, so -2 is stored as FE FF.
  for (int16_t s : samples) put16(out, static_cast<uint16_t>(s));
  return out;
}

}  // namespace kz3::tools
