// fuzz/fuzz_classic_input.h: what the classic fuzz targets share: the
// memory, planes and text output they run on, and the input frames their
// wait-frame hook hands out (nine bytes each: x and y as 16-bit
// little-endian words, a button byte, four bytes unused, in a ring) with a
// budget of hook calls after which the host stops the run, as a player's
// host would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtimes/classic/graphics/classic_graphics.h"
#include "runtimes/classic/classic_hooks.h"
#include "runtimes/classic/graphics/classic_planes.h"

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

// The frames side of a target's feed. The feed derives from it and is the
// hooks' context, so the shared hooks below find it there.
struct FuzzClassicFrames {
  const uint8_t* frames = nullptr;
  size_t frame_count = 0;
  size_t next = 0;
  size_t calls = 0;   // wait-frame and present calls so far
  size_t budget = 0;  // calls after which they answer HostStopRequested
};

inline FuzzClassicFrames& fuzz_classic_frames(kz3::ClassicMachine* m) {
  return *reinterpret_cast<FuzzClassicFrames*>(m);
}
inline kz3::ClassicMachine* fuzz_classic_context(FuzzClassicFrames& f) {
  return reinterpret_cast<kz3::ClassicMachine*>(&f);
}

inline kz3::Error fuzz_classic_wait(kz3::ClassicMachine* m, kz3::ClassicInput* out) {
  FuzzClassicFrames& f = fuzz_classic_frames(m);
  *out = kz3::ClassicInput{};
  if (++f.calls > f.budget) return kz3::Error::HostStopRequested;
  *out = fuzz_classic_frame(f.frames, f.frame_count, f.next);
  return kz3::Error::None;
}
inline kz3::Error fuzz_classic_present(kz3::ClassicMachine* m) {
  FuzzClassicFrames& f = fuzz_classic_frames(m);
  return ++f.calls > f.budget ? kz3::Error::HostStopRequested : kz3::Error::None;
}

// Flag saves and sound the targets drop.
inline kz3::Error fuzz_classic_drop_save(kz3::ClassicMachine*, uint8_t, const uint8_t*) {
  return kz3::Error::None;
}
inline void fuzz_classic_drop_audio(kz3::ClassicMachine*, kz3::AudioCommand&) {}

// The memory, planes and text output of a target, made once.
struct FuzzClassicScreen {
  kz3::ClassicMemory memory;
  kz3::ClassicPlanes planes;
  kz3::ClassicTextOutput text;
};
inline FuzzClassicScreen& fuzz_classic_screen() {
  static FuzzClassicScreen* s = [] {
    auto* r = new FuzzClassicScreen;
    if (kz3::classic_planes_init(r->planes, {}) != kz3::Error::None) __builtin_trap();
    return r;
  }();
  return *s;
}
// Clears the screen's memory, planes and text output for the next input and
// sets the system variables the dialects' text reads: the window's last
// column 79 and line 399, colour 7, and variable 21.
inline void fuzz_classic_clear(FuzzClassicScreen& r) {
  std::memset(r.memory.bytes, 0, sizeof r.memory.bytes);
  for (uint32_t i = 0; i < kz3::kClassicPlaneCount; ++i)
    std::memset(r.planes.planes[i], 0, kz3::kClassicPlaneBytes);
  r.text = kz3::ClassicTextOutput{};
  kz3::classic_write_system_var(r.memory, 15, 79);
  kz3::classic_write_system_var(r.memory, 16, 399);
  kz3::classic_write_system_var(r.memory, 19, 7);
  kz3::classic_write_system_var(r.memory, 21, 0x0210);
}
