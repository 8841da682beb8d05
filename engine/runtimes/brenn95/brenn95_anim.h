// runtimes/brenn95/brenn95_anim.h: the ten animation channels of the brenn95
// runtime: the tick that moves every running channel by one instruction, the
// draw commands their records become, and the services the scripts reach
// through core 26 (define, start, run to the end, finish, record table,
// surfaces and delay).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "runtimes/brenn95/brenn95_runtime.h"

namespace kz3 {

enum class Brenn95DrawTag : uint8_t {
  Copy = 0,          // rectangle copy
  Exchange = 1,      // exchange of two rectangles
  Composite = 2,     // A over B into C, A's transparent pixels showing B
  Fill = 3,          // rectangle fill
  PaletteEntry = 4,  // one palette entry from a u16
  Palette16 = 5,     // entries 0-15 from 16 u16 values
  Palette256 = 6,    // 256 entries from 768 bytes
};

// One drawing step of an animation record. Copy and Exchange use source,
// destination, rect, x and y; Composite source (A), destination (B), third
// (C), rect in A, (x, y) in B and (third_x, third_y) in C; Fill destination,
// rect and value; PaletteEntry value and entry; Palette16 values; Palette256
// palette.
struct Brenn95DrawCommand {
  Brenn95DrawTag tag = Brenn95DrawTag::Copy;
  uint32_t source = 0;
  uint32_t destination = 0;
  uint32_t third = 0;
  Brenn95Rect rect{};
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t third_x = 0;
  uint32_t third_y = 0;
  uint16_t value = 0;
  uint8_t entry = 0;
  uint8_t keyed = 0;
  uint16_t values[16] = {};
  std::span<const uint8_t> palette;
};

// Moves every running channel by one instruction (nothing while bit 1 of the
// script flags is set, nothing but the count-down while a delay is left).
Error brenn95_animation_tick(Brenn95Runtime& r, uint16_t script_flags);
Error brenn95_draw_command(Brenn95Runtime& r, const Brenn95DrawCommand& c);
// Every channel stopped, under the lock.
void brenn95_stop_animation_channels(Brenn95Runtime& r);

Error brenn95_channel_define(Brenn95Runtime& r, uint32_t channel, uint32_t program);
Error brenn95_channel_start(Brenn95Runtime& r, uint32_t channel);
Error brenn95_channel_run_to_end(Brenn95Runtime& r, uint32_t channel);
Error brenn95_channels_finish(Brenn95Runtime& r);
Error brenn95_animation_load_table(Brenn95Runtime& r, uint64_t kind,
                                   std::optional<std::string_view> name);
Error brenn95_animation_set_params(Brenn95Runtime& r, const uint16_t (&values)[3], uint32_t count);

}  // namespace kz3
