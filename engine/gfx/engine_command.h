// gfx/engine_command.h: the engine command record every caller of the command
// executor builds: its number and a 48-byte payload of fields. The System
// calls see the payload as 32-bit fields, two per 64-bit word, the low one
// first; the executor reads the same bytes as its payload records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kz3 {

// The command numbers (0..39).
enum class EngineCommandKind : uint8_t {
  SystemWarning = 0, FontSize, Copy, MaskedCopy, FillBackground, Exchange, SwapColours,
  Compose, Blend, BlendMasked, Invert, ProgressiveCopy, DrawCg, TextCapture, Sleep,
  WaitRelease, TextColours, MenuNumber, PlayMusic, PlaySound, StopChannel, ChannelVolume,
  ChannelVolumeChange, RestoreCursor, DefaultCursor, WarpPointer, LoadCursor, ShowCursor,
  HideCursor, StartStream, StartSlot, StopSlotAtHalt, StopSlot, StopAllAtHalt, StopAll,
  SetPalette, FadePalette, FadePaletteColour, HideDisplay, ShowDisplay,
};
inline constexpr uint8_t kEngineCommandCount = 40;

// A 48-byte payload of the command's fields in order, then the number.
struct EngineCommand {
  alignas(8) uint8_t payload[48] = {};
  EngineCommandKind number = EngineCommandKind::SystemWarning;
};
static_assert(sizeof(EngineCommand) == 56);

template <class P>
EngineCommand engine_command(EngineCommandKind k, const P& p) {
  static_assert(sizeof(P) <= 48 && std::is_trivially_copyable_v<P>);
  EngineCommand c;
  std::memcpy(c.payload, &p, sizeof p);
  c.number = k;
  return c;
}
template <class P>
P engine_command_payload(const EngineCommand& c) {
  static_assert(sizeof(P) <= 48 && std::is_trivially_copyable_v<P>);
  P p;
  std::memcpy(&p, c.payload, sizeof p);
  return p;
}

// 64-bit word k (0..5) and 32-bit field k (0..11: word k / 2, the low half
// for even k).
inline uint64_t engine_command_word(const EngineCommand& c, unsigned k) {
  uint64_t w = 0;
  if (k < 6) std::memcpy(&w, c.payload + 8 * k, 8);
  return w;
}
inline void engine_command_set_word(EngineCommand& c, unsigned k, uint64_t v) {
  if (k < 6) std::memcpy(c.payload + 8 * k, &v, 8);
}
inline uint32_t engine_command_field(const EngineCommand& c, unsigned k) {
  return static_cast<uint32_t>(engine_command_word(c, k / 2) >> (k % 2 ? 32 : 0));
}
inline void engine_command_set_field(EngineCommand& c, unsigned k, uint32_t v) {
  const unsigned shift = k % 2 ? 32 : 0;
  uint64_t w = engine_command_word(c, k / 2);
  w = (w & ~(uint64_t{0xFFFFFFFFu} << shift)) | (uint64_t{v} << shift);
  engine_command_set_word(c, k / 2, w);
}
inline uint8_t engine_command_number(const EngineCommand& c) {
  return static_cast<uint8_t>(c.number);
}
// The text colours a module sets when it starts: background 0 (field 0),
// text 0xFFFFFF (field 1).
inline EngineCommand engine_command_default_text_colours() {
  return engine_command(EngineCommandKind::TextColours, uint64_t{0xFFFFFF} << 32);
}

}  // namespace kz3
