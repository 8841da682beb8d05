// engine_peers.cpp: what the engine command executor reaches of the other
// modules, over the Engine's runtime record: fonts and text colours, the
// gamepad and the game flag, the text capture, System warnings, the menu
// number of command 17 and the audio channels.
#include "audio_interface.h"
#include "input.h"
#include "src/host/engine_runtime.h"
#include "sys.h"

namespace kz3 {

Error engine_peer_font_get(EngineRuntime& rt, uint16_t size, uint16_t weight) {
  return font_get(rt.fonts, size, weight);
}

// The pointer leads into rt itself, so the caller works on the live colours and must not keep it
// longer than rt exists.
GfxTextColours* engine_peer_text_colours(EngineRuntime& rt) { return &rt.fonts.colours; }

Error engine_peer_gamepad_button(EngineRuntime& rt, uint32_t action, bool* held) {
  // The held state is written even when the input call fails, so callers must check the returned
  // error before using it.
  const InputPressed p = input_gamepad_button(rt.engine->input, action);
  *held = p.pressed;
  return p.error;
}

Error engine_peer_test_game_flag(EngineRuntime& rt, bool* set) {
  return platform_svc_test_game_flag(rt.platform, set);
}

Error engine_peer_text_capture(EngineRuntime& rt) {
  return texthook_capture_sink(rt.platform, rt.capture, rt.allocator, rt.services.timed_wait != 0);
}

// words must hold at least six values; they are copied, so the caller's array stays unchanged.
Error engine_peer_system_warning(EngineRuntime& rt, const uint64_t* words, uint8_t type) {
  EngineCommand c;
  for (int i = 0; i < 6; ++i) c.words[i] = words[i];
  c.type = type;
  return sys_diag_report(rt.engine->output, c);
}

Error engine_peer_code_index(EngineRuntime& rt, uint32_t value) {
  // The table is read in place from the image, as kVmMenuEntries 32-bit words, so rt.memory.image
  // must be set before this call.
  const auto* positions = reinterpret_cast<const uint32_t*>(rt.memory.image + kVmMenuEntryAddresses);
  MenuNumberTarget t;
  t.positions = std::span<const uint32_t>(positions, kVmMenuEntries);
  t.ctx = &rt;
  // The lambda captures nothing; rt reaches it through t.ctx.
  t.write_menu_no = [](void* ctx, uint16_t v) {
    return vm_sysvar_write(static_cast<EngineRuntime*>(ctx)->memory, SysVar::MenuNo, v);
  };
  return vm_store_code_index(rt.platform, t, value);
}

Error engine_peer_audio_play(EngineRuntime& rt, uint8_t kind, uint32_t channel,
                             std::string_view name, bool loop) {
  return audio_channel_play(rt.engine->audio, kind, channel, name, loop ? 1 : 0);
}

Error engine_peer_audio_stop(EngineRuntime& rt, uint32_t channel) {
  // The range check must come before channel is used as an index below.
  if (channel >= kAudioChannels) return Error::InvalidAudioChannel;
  AudioInterface& a = rt.engine->audio;
  AudioStream* s = a.channels[channel].stream;
  // A channel without a stream counts as already stopped.
  if (!s) return Error::None;
  // The lock spans the stop when a mixer exists; without one the stream is stopped unlocked.
  if (a.mixer) audio_mixer_lock(*a.mixer);
  audio_stream_stop(*s);
  if (a.mixer) audio_mixer_unlock(*a.mixer);
  return Error::None;
}

}  // namespace kz3
