// runtime/engine_command_side.cpp: the engine command executor's ServiceContext as
// set-up builds it, with the peers it reaches (fonts, input, text capture,
// audio, the cursors, System warnings).
#include "runtime/engine_command_side.h"

#include "gfx/gfx_command.h"

namespace kz3 {

// Holds the context that engine commands are executed against and connects it to the engine
// runtime. Making a side copies the set-up values into the context and fills its peer table with
// small forwarding functions; running a command hands that context to the graphics executor, which
// can reach the runtime through those functions. Each forwarder turns the untyped context pointer
// back into the runtime and calls the matching engine_peer function. A side must be made before
// commands run and freed with the allocator that made it.
struct EngineCommandSide {
  ServiceContext service;
  EngineRuntime* runtime = nullptr;
};

namespace {

// The cast is unchecked: ctx must be the EngineRuntime pointer stored in the peer table, and not
// null.
EngineRuntime& rt_of(void* ctx) { return *static_cast<EngineRuntime*>(ctx); }

// The unnamed second pointer is part of the callback's signature and is dropped; the runtime and
// the command are all the handler receives.
Error peer_system_warning(void* ctx, void*, const EngineCommand& c) {
  return engine_peer_system_warning(rt_of(ctx), c);
}
Error peer_font_get(void* ctx, uint16_t size, uint16_t weight) {
  return engine_peer_font_get(rt_of(ctx), size, weight);
}
GfxTextColours* peer_text_colours(void* ctx) { return engine_peer_text_colours(rt_of(ctx)); }
Error peer_text_capture(void* ctx, void*) { return engine_peer_text_capture(rt_of(ctx)); }
Error peer_gamepad_button(void* ctx, uint32_t action, bool* held) {
  return engine_peer_gamepad_button(rt_of(ctx), action, held);
}
Error peer_test_game_flag(void* ctx, bool* set) {
  return engine_peer_test_game_flag(rt_of(ctx), set);
}
Error peer_code_index(void* ctx, uint32_t value) {
  return engine_peer_code_index(rt_of(ctx), value);
}
// A null name becomes an empty view and its length is ignored, so a null pointer is never paired
// with a nonzero length. Otherwise the length alone bounds the name, and no terminator is needed.
Error peer_audio_play(void* ctx, uint8_t kind, uint32_t channel, const char* name, uint64_t len,
                      bool loop) {
  return engine_peer_audio_play(rt_of(ctx), kind, channel,
                                std::string_view(name ? name : "", name ? len : 0), loop);
}
Error peer_audio_stop(void* ctx, uint32_t channel) {
  return engine_peer_audio_stop(rt_of(ctx), channel);
}

Error peer_audio_bus_volume(void* ctx, uint32_t channel, float volume) {
  return engine_peer_audio_bus_volume(rt_of(ctx), channel, volume);
}
void peer_audio_warn_se(void* ctx, uint32_t n) { engine_peer_audio_warn_se(rt_of(ctx), n); }
// Shares one runtime function with the fade form below; the true passed there is the only thing
// that tells the two apart.
Error peer_audio_volume_ext(void* ctx, uint32_t channel, int32_t volume, int32_t duration,
                            uint8_t stop, uint8_t wait) {
  return engine_peer_audio_volume(rt_of(ctx), true, channel, volume, duration, stop, wait);
}
Error peer_audio_volume_fade(void* ctx, uint32_t channel, int32_t volume, int32_t duration,
                             uint8_t stop, uint8_t wait) {
  return engine_peer_audio_volume(rt_of(ctx), false, channel, volume, duration, stop, wait);
}
Error peer_cursor(void* ctx, EngineCommandKind k, uint32_t a, uint32_t b) {
  return engine_peer_cursor(rt_of(ctx), k, a, b);
}

}  // namespace

Result<EngineCommandSide*> engine_command_side_make(const EngineCommandSideInit& init) {
  // The caller owns the returned side. The allocator is not kept in it, so the caller must
  // remember which one was used.
  auto* side = allocator_new<EngineCommandSide>(init.allocator);
  if (!side) return Error::OutOfMemory;
  ServiceContext& s = side->service;
  s.gfx = init.gfx;
  s.anim = init.anim;
  s.platform = init.platform;
  s.view_width = init.view_width;
  s.view_height = init.view_height;
  s.palette_tail = 1;
  s.vm_memory = init.vm_memory;
  s.vm_size = init.vm_size;
  side->runtime = init.runtime;
  EngineCommandPeers& p = s.peers;
  // Must be the same type that rt_of casts back to, since the compiler cannot check it through
  // void*. The runtime is only pointed to, so it has to outlive the side.
  p.ctx = init.runtime;
  p.system_warning = peer_system_warning;
  p.font_get = peer_font_get;
  p.text_colours = peer_text_colours;
  p.text_capture = peer_text_capture;
  p.gamepad_button = peer_gamepad_button;
  p.test_game_flag = peer_test_game_flag;
  p.code_index = peer_code_index;
  p.audio_play = peer_audio_play;
  p.audio_stop = peer_audio_stop;
  p.audio_bus_volume = peer_audio_bus_volume;
  p.audio_warn_se = peer_audio_warn_se;
  p.audio_volume_ext = peer_audio_volume_ext;
  p.audio_volume_fade = peer_audio_volume_fade;
  p.cursor = peer_cursor;
  return side;
}

// Releases the side but not the runtime, which it holds by plain pointer.
void engine_command_side_free(Allocator a, EngineCommandSide* side) {
  allocator_delete(a, side);
}

Error engine_command_run(EngineCommandSide* side, void* sys, const EngineCommand& c) {
  // Answers a command that arrives without a side with an error, before the context is
  // dereferenced.
  if (!side) return Error::UnboundOperation;
  return gfx_command_execute(side->service, sys, c);
}

}  // namespace kz3
