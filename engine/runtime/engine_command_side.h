// runtime/engine_command_side.h: the engine command executor as set-up builds it
// (its ServiceContext with the peers it reaches), kept apart from the VM's
// headers.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/alloc.h"
#include "gfx/engine_command.h"
#include "gfx/anim.h"
#include "core/error.h"
#include "gfx/gfx.h"

namespace kz3 {

struct EngineRuntime;
struct EngineCommandSide;  // the executor's ServiceContext

struct EngineCommandSideInit {
  Allocator allocator{};
  GfxContext* gfx = nullptr;
  AnimContext* anim = nullptr;
  PlatformContext* platform = nullptr;
  uint32_t view_width = 0;
  uint32_t view_height = 0;
  const uint8_t* vm_memory = nullptr;
  uint64_t vm_size = 0;
  EngineRuntime* runtime = nullptr;  // the peers' context
};
Result<EngineCommandSide*> engine_command_side_make(const EngineCommandSideInit& init);
void engine_command_side_free(Allocator a, EngineCommandSide* side);
// gfx_command_execute over the side's context.
Error engine_command_run(EngineCommandSide* side, void* sys, const EngineCommand& c);

// The peers the executor reaches (defined with the runtime).
Error engine_peer_font_get(EngineRuntime& rt, uint16_t size, uint16_t weight);
GfxTextColours* engine_peer_text_colours(EngineRuntime& rt);
Error engine_peer_gamepad_button(EngineRuntime& rt, uint32_t action, bool* held);
Error engine_peer_test_game_flag(EngineRuntime& rt, bool* set);
Error engine_peer_text_capture(EngineRuntime& rt);
Error engine_peer_system_warning(EngineRuntime& rt, const EngineCommand& c);
Error engine_peer_code_index(EngineRuntime& rt, uint32_t value);
Error engine_peer_audio_play(EngineRuntime& rt, uint8_t kind, uint32_t channel,
                             std::string_view name, bool loop);
Error engine_peer_audio_stop(EngineRuntime& rt, uint32_t channel);
Error engine_peer_audio_bus_volume(EngineRuntime& rt, uint32_t channel, float volume);
void engine_peer_audio_warn_se(EngineRuntime& rt, uint32_t number);
// Command 22: `bus` set changes the channel's bus, else its stream.
Error engine_peer_audio_volume(EngineRuntime& rt, bool bus, uint32_t channel, int32_t volume,
                               int32_t duration, uint8_t stop, uint8_t wait);
// Commands 23-28 on the runtime's CursorService.
Error engine_peer_cursor(EngineRuntime& rt, EngineCommandKind k, uint32_t a, uint32_t b);

}  // namespace kz3
