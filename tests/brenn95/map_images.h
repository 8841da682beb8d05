// map_images.h: dungeon assets built in the tests: a map image of cells,
// wall images whose bytes tell their style and offset apart, and where each
// wall piece lies in a full wall image.
#pragma once

#include <cstdint>
#include <vector>

#include "core/byte_order.h"

namespace kz3::b95test {

struct MapCell {
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t walls = 0;
  uint16_t info = 0;
};

// u16 width, u16 height, then the cells (zero unless given).
inline std::vector<uint8_t> map_image(uint16_t width, uint16_t height,
                                      const std::vector<MapCell>& cells) {
  std::vector<uint8_t> out(4 + 4 * size_t{width} * height, 0);
  store_le16(out.data(), width);
  store_le16(out.data() + 2, height);
  for (const MapCell& c : cells) {
    uint8_t* at = out.data() + 4 + 4 * (size_t{c.y} * width + c.x);
    store_le16(at, c.walls);
    store_le16(at + 2, c.info);
  }
  return out;
}

// Width and height of the 45 pieces of a full wall image, packed in order.
inline constexpr uint16_t kWallPieces[45][2] = {
    {48, 240}, {48, 176}, {32, 120}, {48, 176}, {80, 176}, {48, 120}, {16, 120}, {16, 120},
    {16, 240}, {64, 220}, {48, 140}, {16, 220}, {144, 220}, {64, 140}, {16, 140}, {16, 140},
    {48, 80},  {64, 240}, {48, 156}, {16, 96},  {48, 156}, {16, 156}, {48, 156}, {48, 96},
    {16, 96},  {224, 240}, {128, 156}, {48, 108}, {80, 160}, {128, 240}, {144, 112}, {80, 96},
    {32, 96},  {64, 88},  {16, 84},  {32, 92},  {96, 112}, {176, 80}, {176, 80}, {176, 80},
    {176, 80}, {176, 80}, {176, 80}, {352, 80}, {352, 80}};
inline constexpr size_t kFullWallBytes = 491840;
inline constexpr size_t kStyle2WallBytes = 351040;

inline size_t piece_offset(uint32_t piece) {
  size_t at = 0;
  for (uint32_t i = 0; i < piece; ++i) at += size_t{kWallPieces[i][0]} * kWallPieces[i][1];
  return at;
}

// The byte at `offset` of wall image `style`: mixes both, so that a pixel
// tells which image and which byte it came from.
inline uint8_t wall_byte(int style, size_t offset) {
  return static_cast<uint8_t>(((offset + 7919u * static_cast<size_t>(style)) * 2654435761u) >> 13);
}

inline std::vector<uint8_t> wall_image(int style) {
  std::vector<uint8_t> out(style == 2 ? kStyle2WallBytes : kFullWallBytes);
  for (size_t i = 0; i < out.size(); ++i) out[i] = wall_byte(style, i);
  return out;
}

// Byte (column, row) of a piece of wall image `style`.
inline uint8_t piece_byte(int style, uint32_t piece, uint32_t column, uint32_t row) {
  return wall_byte(style, piece_offset(piece) + size_t{row} * kWallPieces[piece][0] + column);
}

}  // namespace kz3::b95test
