// fuzz/fuzz_classic_input.h: the input frames of the classic fuzz targets:
// nine bytes each (x and y as 16-bit little-endian words, a button byte,
// four bytes unused), handed to the wait-frame hook in a ring.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtimes/classic/classic_hooks.h"

// The next of `count` frames at `frames` (no input when there are none).
inline kz3::ClassicInput fuzz_classic_frame(const uint8_t* frames, size_t count, size_t& next) {
  kz3::ClassicInput in{};
  if (count == 0) return in;
  const uint8_t* b = frames + 9 * (next++ % count);
  in.x = static_cast<uint16_t>(b[0] | b[1] << 8);
  in.y = static_cast<uint16_t>(b[2] | b[3] << 8);
  in.confirm = b[4] & 1;
  in.cancel = b[4] >> 1 & 1;
  in.up = b[4] >> 2 & 1;
  in.down = b[4] >> 3 & 1;
  in.left = b[4] >> 4 & 1;
  in.right = b[4] >> 5 & 1;
  in.control = b[4] >> 6 & 1;
  return in;
}
