// games/vexa/vexa_anim.cpp: leaving a scene and coming back to it: the kept
// image and data names, the running animation slots, and their restart.
#include <cstring>
#include <string_view>

#include "games/vexa/vexa_private.h"

namespace kz3 {
namespace {

// Keeps enough of a scene to leave it and rebuild it later. save copies the current image and data
// names into the driver, save_running records which of the first ten animation slots run, and
// restore loads both names again and restarts the recorded slots. These steps share only the
// driver's fields, so restore depends on what the two saves left there, and saving the names alone
// does not touch the slot record.
constexpr uint32_t kKeptSlots = 10;
constexpr uint32_t kRestoreSurface = 1;

Result<AnimContext*> anim(const VexaCall& c) {
  if (!c.d.state || !c.d.state->services || !c.d.state->services->anim)
    return sys_missing_route(c.t, "the animation context is not wired", Error::UnboundOperation);
  return c.d.state->services->anim;
}

// A NUL-terminated copy of `name` up to its first NUL; nothing for none.
Error keep(Allocator a, std::string_view name, OwnedBytes* out) {
  const size_t nul = name.find('\0');
  if (nul != std::string_view::npos) name = name.substr(0, nul);
  // An empty name leaves *out as it was; save has already reset it, so the kept copy stays empty.
  if (name.empty()) return Error::None;
  auto copy = OwnedBytes::copy_of(a, {reinterpret_cast<const uint8_t*>(name.data()), name.size()},
                                  true);
  if (!copy.ok()) return copy.error;
  *out = std::move(copy.value);
  return Error::None;
}

Error save(VexaCall& c) {
  // Both copies are dropped first, so a failed or nameless save leaves restore something to report
  // instead of an older scene.
  c.d.saved_image.reset();
  c.d.saved_data.reset();
  if (!c.d.state) return Error::None;
  KZ3_TRY(keep(c.d.allocator, c.d.state->last_image, &c.d.saved_image));
  return keep(c.d.allocator, c.d.state->last_data, &c.d.saved_data);
}

Error save_running(VexaCall& c) {
  KZ3_TRY_READ(a, anim(c));
  if (!c.d.hooks.flag_read)
    return sys_missing_route(c.t, "vexa's slot query is not wired", Error::UnboundOperation);
  bool any = false;
  for (uint32_t k = 0; k < kKeptSlots; ++k) {
    KZ3_TRY_READ(on, c.d.hooks.flag_read(*a, c.mem(), k));
    c.d.running[k] = on ? 1 : 0;
    any = any || on;
  }
  return c.result16(any ? 1 : 0);
}

Error running(VexaCall& c) {
  KZ3_TRY_READ(a, anim(c));
  if (!c.d.hooks.first_flag)
    return sys_missing_route(c.t, "vexa's slot query is not wired", Error::UnboundOperation);
  KZ3_TRY_READ(on, c.d.hooks.first_flag(*a, c.mem()));
  return c.result16(on != 0 ? 1 : 0);
}

Error restore(VexaCall& c) {
  if (c.d.saved_image.empty() || c.d.saved_data.empty())
    return c.report(kVexaDiagRestore, 0, true);
  KZ3_TRY(vexa_load_image(c, c.d.saved_image.text(), kRestoreSurface));
  if (!c.t.vm->services.open_file)
    return sys_missing_route(c.t, "the engine's file loader is not wired", Error::UnboundOperation);
  KZ3_TRY_READ(offset, vm_sysptr_read(c.mem(), SysPtr::DataOffset));
  KZ3_TRY(vm_load_data_file(*c.t.vm, c.d.saved_data.text(), offset));
  // Slots restart only once image and data have loaded without error. The record is not cleared,
  // so the same scene can be restored again. With slots 0 and 3 recorded, the order is stream 0,
  // slot 0, stream 3, slot 3.
  for (uint32_t k = 0; k < kKeptSlots; ++k) {
    if (!c.d.running[k]) continue;
    KZ3_TRY(c.send(EngineCommandKind::StartStream, CmdPair{k, k}));
    KZ3_TRY(c.send(EngineCommandKind::StartSlot, CmdValue{k}));
  }
  return Error::None;
}

}  // namespace

Error vexa_anim_scene(VexaCall& c, uint32_t sub) {
  switch (sub) {
    case 15: return save(c);
    case 16: return restore(c);
    case 17: return save_running(c);
    default: return running(c);
  }
}

}  // namespace kz3
