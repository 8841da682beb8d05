// games/vorimel/engine_vorimel.cpp: the wiring rows of the vorimel family (tesparole,
// vorimel, sirenhal): the driver record with its executor context over the
// Engine's graphics, animation, audio, cursor, platform and frame services,
// the family's start actions, vorimel's text hook, the overlay hooks, and
// the release.
#include <new>
#include <span>

#include "audio/audio_interface.h"
#include "core/diag_game.h"
#include "platform/platform.h"
#include "runtime/engine_runtime.h"
#include "games/vorimel/vorimel.h"

namespace kz3 {
namespace {

// What set-up keeps in the state's payload for the family: the record
// (made by its constructor) and the executor context it points at.
struct VorimelWiring {
  VorimelDriver* driver = nullptr;
  VorimelExecContext exec{};
};
static_assert(sizeof(VorimelWiring) <= kVariantPayloadBytes);
static_assert(alignof(VorimelWiring) <= 16);

VorimelWiring& wiring(GameDriverState& d) { return *reinterpret_cast<VorimelWiring*>(d.payload); }

Error engine_frame(void* ctx) {
  EngineRuntime& rt = *static_cast<EngineRuntime*>(ctx);
  return rt.vm ? sys_engine_frame(*rt.vm) : Error::UnboundOperation;
}
Error text_hook(void* ctx, GameVmState&, std::string_view text) {
  return vorimel_text_hook(static_cast<VorimelDriver*>(ctx), text);
}

Error construct(EngineModuleContext& c) {
  GameDriverState& d = c.state;
  Engine& e = c.engine;
  EngineRuntime& rt = c.rt;
  VorimelWiring& w = *new (d.payload) VorimelWiring();
  w.exec.gfx = &e.gfx;
  w.exec.anim = &rt.anim;
  w.exec.audio = vorimel_audio_ops(e.audio);
  w.exec.platform = {&rt, engine_text_input, engine_screen_copy, engine_screen_present,
                     engine_frame};
  w.exec.cursor = {&rt, engine_cursor_load};
  w.exec.diag = platform_game_diag_hook(rt.platform);
  w.exec.backlog = &rt.backlog;
  w.exec.log = e.output;
  Result<VorimelDriver*> made = vorimel_driver_create(
      rt.descriptor->driver, e.allocator, {&rt.services, &rt.save, &e, &w.exec});
  if (!made.ok()) return made.error;
  w.driver = made.value;
  d.driver_payload = made.value;
  d.driver_tag = static_cast<uint8_t>(rt.descriptor->driver);
  // vorimel (tag 11) redraws its overlay parts before some texts.
  if (d.variant_tag == 11) rt.requests.text_hook = {made.value, text_hook};
  return Error::None;
}

Error start(EngineModuleContext& c) {
  VorimelDriver* d = wiring(c.state).driver;
  return d ? vorimel_family_start(*d) : Error::GameNotConstructed;
}

Error install_hooks(EngineModuleContext& c) {
  VorimelDriver* d = wiring(c.state).driver;
  switch (c.state.variant_tag) {
    case 11: c.engine.gfx.update_hook = {d, vorimel_overlay_hook, 1}; break;
    case 13: c.engine.gfx.update_hook = {d, sirenhal_overlay_hook, 1}; break;
    default: break;
  }
  return Error::None;
}

Error release(EngineModuleContext& c) {
  VorimelWiring& w = wiring(c.state);
  c.engine.gfx.update_hook = {};
  c.rt.requests.text_hook = {};
  vorimel_driver_destroy(w.driver);
  w.~VorimelWiring();
  return Error::None;
}

}  // namespace

VorimelExecContext* engine_vorimel_exec(GameDriverState& d) {
  // Only a payload this row made holds its record where the state points.
  if (!d.driver_payload || wiring(d).driver != d.driver_payload) return nullptr;
  return &wiring(d).exec;
}

extern const GameModuleRow kVorimelFamilyModule = {construct, start, install_hooks, release};

}  // namespace kz3
