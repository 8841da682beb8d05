// gfx/gfx_command.h: the engine command executor, the one entry through which
// System and Util handlers, the system menu and the game modules ask the
// engine to draw, change palettes, drive audio, the pointer and the
// animation slots, and wait: a 48-byte command record, the ServiceContext
// that set-up fills once, and gfx_command_execute.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "gfx/anim.h"
#include "gfx/engine_command.h"
#include "core/error.h"
#include "gfx/gfx.h"

namespace kz3 {

// Payloads, fields in the command's order.
struct CmdWarning { uint64_t a = 0; uint64_t b = 0; uint8_t kind = 0; };                    // 0
struct CmdFontSize { uint16_t size = 0; uint16_t weight = 0; };                              // 1
struct CmdCopy { GfxRect r; uint32_t src = 0; GfxPoint p; uint32_t dst = 0; };               // 2
struct CmdMaskedCopy { GfxRect r; uint32_t src = 0; GfxPoint p; uint32_t dst = 0; uint32_t mask = 0; };  // 3
struct CmdRectSlot { GfxRect r; uint32_t slot = 0; };                                         // 4, 6, 10
struct CmdExchange { GfxRect r; uint32_t a = 0; GfxPoint p; uint32_t b = 0; };               // 5
struct CmdCompose { GfxRect r; uint32_t fg = 0; GfxPoint bg_point; uint32_t bg = 0; GfxPoint p; uint32_t dst = 0; uint32_t mask = 0; };  // 7
struct CmdBlend { GfxRect r; uint32_t src = 0; GfxPoint p; uint32_t dst = 0; uint32_t value = 0; };  // 8 alpha, 9 mask offset
struct CmdDrawCg { const CgImage* image = nullptr; uint32_t slot = 0; };                     // 12
struct CmdValue { uint32_t value = 0; };                                                      // 14, 15, 17, 20, 26.., 29..
struct CmdPair { uint32_t a = 0; uint32_t b = 0; };                                           // 16, 25, 26, 29
struct CmdText { const char* text = nullptr; uint64_t len = 0; uint32_t value = 0; };        // 18 (value: loop flag), 19
struct CmdVolume { uint32_t channel = 0; int32_t volume = 0; };                               // 21
struct CmdVolumeChange { uint32_t channel = 0; int32_t volume = 0; uint32_t duration = 0; uint8_t selector = 0; uint8_t flag_a = 0; uint8_t flag_b = 0; };  // 22
struct CmdSetPalette { const uint8_t* bytes = nullptr; uint8_t repeat = 0; uint32_t first = 0; uint32_t count = 0; };  // 35
struct CmdFadePalette { const uint8_t* bytes = nullptr; uint32_t first = 0; uint32_t count = 0; uint32_t duration = 0; };  // 36
struct CmdFadeColour { uint32_t first = 0; uint32_t count = 0; uint32_t duration = 0; uint8_t r = 0; uint8_t g = 0; uint8_t b = 0; };  // 37

// What the executor reaches of its neighbours (fonts, input, cursor, audio,
// System diagnostics, text capture, menus). A null operation answers
// UnboundOperation: the command needs a part that is not wired.
struct EngineCommandPeers {
  void* ctx = nullptr;
  Error (*system_warning)(void* ctx, void* sys, const EngineCommand& c) = nullptr;   // 0
  Error (*font_get)(void* ctx, uint16_t size, uint16_t weight) = nullptr;             // 1
  GfxTextColours* (*text_colours)(void* ctx) = nullptr;                              // 4, 6, 16
  Error (*text_capture)(void* ctx, void* sys) = nullptr;                             // 13
  Error (*gamepad_button)(void* ctx, uint32_t action, bool* held) = nullptr;         // 15
  Error (*test_game_flag)(void* ctx, bool* set) = nullptr;                           // 15
  Error (*code_index)(void* ctx, uint32_t value) = nullptr;                          // 17
  Error (*audio_play)(void* ctx, uint8_t kind, uint32_t channel, const char* name,
                      uint64_t len, bool loop) = nullptr;                            // 18, 19
  void (*audio_warn_se)(void* ctx, uint32_t n) = nullptr;                            // 19
  Error (*audio_stop)(void* ctx, uint32_t channel) = nullptr;                        // 20
  Error (*audio_bus_volume)(void* ctx, uint32_t channel, float volume) = nullptr;    // 21
  // 22: selector bit 0 set changes the channel's bus, clear the channel's
  // own stream (duration in ms, flag A stops after the fade, flag B waits).
  Error (*audio_volume_ext)(void* ctx, uint32_t channel, int32_t volume, int32_t duration,
                            uint8_t flag_a, uint8_t flag_b) = nullptr;
  Error (*audio_volume_fade)(void* ctx, uint32_t channel, int32_t volume, int32_t duration,
                             uint8_t flag_a, uint8_t flag_b) = nullptr;
  // 23..28: a and b are the payload's two fields (zero where it has none).
  Error (*cursor)(void* ctx, EngineCommandKind k, uint32_t a, uint32_t b) = nullptr;
};

struct ServiceContext {
  GfxContext* gfx = nullptr;
  AnimContext* anim = nullptr;
  PlatformContext* platform = nullptr;
  EngineCommandPeers peers{};
  uint32_t view_width = 0;
  uint32_t view_height = 0;
  uint8_t palette_tail = 0;  // set-up sets 1; 0 refuses command 35's repeat
  // Command 9's mask source: VM memory.
  const uint8_t* vm_memory = nullptr;
  uint64_t vm_size = 0;
};

Error gfx_command_execute(ServiceContext& s, void* sys, const EngineCommand& c);

// Command 21's bus volume for a volume in hundredths of a decibel.
float gfx_channel_volume(int32_t volume);

}  // namespace kz3
