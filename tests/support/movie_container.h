// support/movie_container.h: ivra's movie container built in the test: a
// 640 x 480 IV50 movie at 15 frames a second whose frames are all the same
// bytes, optionally followed by a sound track of bytes 0, 1, 2, ...
#pragma once

#include <cstdint>
#include <cstring>

#include "support/byte_builder.h"

namespace kz3::testing {

inline Bytes movie_container(uint32_t frames, const Bytes& frame, uint32_t sound = 0) {
  const uint32_t first = 204 + 8 * frames;
  Bytes c(first, 0);
  put32(c, 0, 196);
  put32(c, 4, first);
  std::memcpy(c.data() + 16, "vids", 4);
  std::memcpy(c.data() + 20, "IV50", 4);
  put32(c, 36, 1);
  put32(c, 40, 15);
  put32(c, 48, frames);
  put32(c, 156, 40);
  put32(c, 160, 640);
  put32(c, 164, 480);
  put16(c, 168, 1);
  put16(c, 170, 24);
  std::memcpy(c.data() + 172, "IV50", 4);
  uint32_t at = first;
  for (uint32_t i = 0; i <= frames; ++i) {
    put32(c, 196 + 8 * i, at);
    if (i < frames) put32(c, 200 + 8 * i, static_cast<uint32_t>(frame.size()));
    at += static_cast<uint32_t>(frame.size());
  }
  for (uint32_t i = 0; i < frames; ++i) c.insert(c.end(), frame.begin(), frame.end());
  if (sound) {
    put32(c, 8, static_cast<uint32_t>(c.size()));
    put32(c, 12, sound);
    for (uint32_t i = 0; i < sound; ++i) c.push_back(static_cast<uint8_t>(i));
  }
  return c;
}

}  // namespace kz3::testing
