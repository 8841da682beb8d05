// media.h: the demo's picture and sound files: G24 images (BGR rows bottom
// first, LZSS-packed), GP8 images (a palette and 8-bit indices, rows bottom
// first, LZSS-packed), GPX images (colours 10..245 and 8-bit indices as a
// pixel stream of literals) and 16-bit PCM WAV files with the plain 44-byte header.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kz3::tools {

enum class G24Packing : uint8_t { Literal, Runs };

// A G24 file: position, size, then the rows. `rgb` holds width x height
// pixels, top row first, three bytes each (red, green, blue).
std::vector<uint8_t> g24_write(uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                               std::span<const uint8_t> rgb, G24Packing packing);

// A GP8 file: position, size, the 256-entry palette (`palette` holds 1,024
// bytes, four per entry: blue, green, red, unused; missing bytes are 0),
// then the rows of `indices` (width x height bytes, top row first).
std::vector<uint8_t> gp8_write(uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                               std::span<const uint8_t> palette, std::span<const uint8_t> indices);

// A GPX file: position, size, the colours of palette entries 10..245
// (`colours` holds 708 bytes, three per entry: red, green, blue; missing
// bytes are 0), then `indices` (width x height bytes, top row first), each
// pixel a literal of the pixel stream.
std::vector<uint8_t> gpx_write(uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                               std::span<const uint8_t> colours, std::span<const uint8_t> indices);

// A mono 16-bit PCM WAV file of the samples.
std::vector<uint8_t> wav_write_mono16(uint32_t rate, std::span<const int16_t> samples);

}  // namespace kz3::tools
