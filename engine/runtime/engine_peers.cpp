// runtime/engine_peers.cpp: what the engine command executor reaches of the other
// modules, over the Engine's runtime record: fonts and text colours, the
// gamepad and the game flag, the text capture, System warnings, the menu
// number of command 17, the audio channels and the cursors.
#include "audio/audio_interface.h"
#include "config/config.h"
#include "ui/input.h"
#include "runtime/engine_runtime.h"
#include "system/sys.h"

namespace kz3 {

// Thin adapters hand each request to the subsystem that owns its state, picked from the
// EngineRuntime record (fonts, platform, memory, cursors, assets) or from the Engine it points to
// (input, audio, output, options). The first half takes the record by reference. The
// engine_service functions are table entries and get it as an untyped context, which most of them
// cast back through rt_of. Errors from the subsystems are returned unchanged. An asset load fills
// a LoadedFile, which the image load then turns into a CgImage that the release call frees.
Error engine_peer_font_get(EngineRuntime& rt, uint16_t size, uint16_t weight) {
  return font_get(rt.fonts, size, weight);
}

GfxTextColours* engine_peer_text_colours(EngineRuntime& rt) { return &rt.fonts.colours; }

Error engine_peer_gamepad_button(EngineRuntime& rt, uint32_t action, bool* held) {
  // The button state is stored even when p.error is set, so test the returned error before using
  // *held.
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

Error engine_peer_system_warning(EngineRuntime& rt, const EngineCommand& c) {
  return sys_diag_report(rt.engine->output, c);
}

Error engine_peer_code_index(EngineRuntime& rt, uint32_t value) {
  // The positions are read straight from the VM image, not from a copy, so the lookup sees what
  // the script has in memory at this moment.
  const auto* positions = reinterpret_cast<const uint32_t*>(rt.memory.image + kVmMenuEntryAddresses);
  MenuNumberTarget t;
  t.positions = std::span<const uint32_t>(positions, kVmMenuEntries);
  t.ctx = &rt;
  // The lambda captures nothing so that it converts to a plain function pointer; the runtime
  // record reaches it through t.ctx instead.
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
  return audio_channel_stop(rt.engine->audio, channel);
}

Error engine_peer_audio_bus_volume(EngineRuntime& rt, uint32_t channel, float volume) {
  return audio_channel_set_bus_volume(rt.engine->audio, channel, volume);
}

void engine_peer_audio_warn_se(EngineRuntime& rt, uint32_t number) {
  audio_se_play_warn(rt.engine->audio, number);
}

Error engine_peer_audio_volume(EngineRuntime& rt, bool bus, uint32_t channel, int32_t volume,
                               int32_t duration, uint8_t stop, uint8_t wait) {
  AudioInterface& a = rt.engine->audio;
  return bus ? audio_channel_set_volume_ext(a, channel, volume, duration, stop, wait)
             : audio_channel_volume_fade(a, channel, volume, duration, stop, wait);
}

Error engine_peer_cursor(EngineRuntime& rt, EngineCommandKind k, uint32_t a, uint32_t b) {
  // Without an options record no_warp is false, the same as with the option switched off.
  const bool no_warp = rt.engine->options && rt.engine->options->no_warp_mouse != 0;
  return cursor_engine_command(rt.cursors, static_cast<uint8_t>(k), a, b, no_warp);
}

// --- The game service table's engine services ---------------------------------

namespace {
EngineRuntime& rt_of(void* ctx) { return *static_cast<EngineRuntime*>(ctx); }
}  // namespace

Result<uint8_t> engine_service_input_state(void* ctx, uint32_t input) {
  // The action is range-checked before the input state is asked; kInputActions itself is already
  // refused.
  if (input >= kInputActions) return Error::InvalidArgument;
  const InputPressed p = input_gamepad_button(rt_of(ctx).engine->input, input);
  if (p.error != Error::None) return p.error;
  return static_cast<uint8_t>(p.pressed ? 1 : 0);
}

Error engine_service_mouse_position(void* ctx, int32_t* x, int32_t* y) {
  EngineRuntime& rt = rt_of(ctx);
  InputPointerOps ops;
  ops.ctx = &rt.platform.gfx;
  ops.mouse_state = rt.tables.platform.mouse_state;
  ops.window_to_logical = rt.tables.platform.window_to_logical;
  ops.width = static_cast<int32_t>(rt.engine->gfx.screen_width);
  ops.height = static_cast<int32_t>(rt.engine->gfx.screen_height);
  const InputPosition p = input_get_mouse_position(ops);
  // On failure *x and *y keep the caller's values, since they are written only after this test.
  if (p.error != Error::None) return p.error;
  *x = p.x;
  *y = p.y;
  return Error::None;
}

Error engine_service_colors(void* ctx, uint32_t* first, uint32_t* second) {
  EngineRuntime& rt = rt_of(ctx);
  *first = rt.text_colours[0];
  *second = rt.text_colours[1];
  return Error::None;
}

Error engine_service_asset_load(void* ctx, std::string_view name, LoadedFile* out) {
  EngineRuntime& rt = rt_of(ctx);
  *out = LoadedFile{};
  Result<ArchiveData*> found = asset_load(rt.assets, AssetType::Bg, name, &rt.assets.image_name);
  if (!found.ok()) return found.error;
  // A name that is not found counts as success: the caller gets the cleared record with found at 0
  // and must test that, not only the error.
  if (!found.value) return Error::None;
  const std::span<const uint8_t> bytes = archive_data_bytes(*found.value);
  // The record takes raw pointers into the archive entry and copies no file bytes, so they are
  // usable only while that entry lives.
  out->data = found.value;
  out->name = archive_data_name(*found.value);
  out->bytes = bytes.data();
  out->size = bytes.size();
  out->found = 1;
  return Error::None;
}

Error engine_service_cg_load(void* ctx, const LoadedFile& f, CgImage** out) {
  *out = nullptr;
  // A record left empty by a load that found nothing has a null data pointer and ends here.
  if (!f.data) return Error::InvalidAssetHandle;
  Result<CgRef> image = cg_load_from_asset(rt_of(ctx).assets, *f.data);
  if (!image.ok()) return image.error;
  *out = image.value.release();  // the VM's table holds it raw
  return Error::None;
}

// Gives back the raw image that engine_service_cg_load released from its CgRef; without this call
// that reference would stay held.
Error engine_service_asset_release(void*, CgImage* image) { return cg_free(image); }

}  // namespace kz3
