// fuzz_vorimel_calls: the vorimel family's System and Util calls and its
// executors with fuzzed game, call number, parameters and 8 KiB of VM
// memory, against recording services, small surface slots and a temporary
// save folder. Clocks jump and frames stop animations, so no wait is long.
#include <cstring>

#include "fuzz_game_rig.h"
#include "rows/game_descriptor.h"
#include "games/vorimel/vorimel.h"

namespace {

struct Rig : kz3::fuzz::GameCallRig {
  kz3::VorimelExecContext x;
  kz3::VorimelDriver d;

  Rig() : GameCallRig("vorimel", 14, 1) {
    file[0] = 1;
    file[1] = 2;
    file[2] = 3;
    x.gfx = &gfx;
    x.anim = anim.get();
    x.backlog = &backlog;
    x.audio = {this,
               [](void*, uint8_t, uint32_t, std::string_view, bool) { return kz3::Error::None; },
               [](void*, uint32_t) { return kz3::Error::None; },
               [](void*, uint32_t, int32_t, uint32_t, uint8_t, uint8_t) { return kz3::Error::None; },
               [](void* ctx, uint32_t) -> kz3::Result<bool> {
                 return static_cast<Rig*>(ctx)->budget > 0;
               },
               [](void*, uint8_t, uint8_t, uint32_t) { return kz3::Error::None; }};
    x.platform = {this, [](void*, bool) { return kz3::Error::None; },
                  [](void*, kz3::GfxRect, kz3::GfxRect) { return kz3::Error::None; },
                  [](void*) { return kz3::Error::None; },
                  [](void* ctx) {
                    auto& self = *static_cast<Rig*>(ctx);
                    if (self.budget > 0) --self.budget;
                    return kz3::Error::None;
                  }};
    x.cursor = {this, [](void*, const uint32_t*, uint64_t, uint32_t, uint32_t) {
                  return kz3::Error::None;
                }};
  }
};

const kz3::DriverKind kKinds[] = {kz3::DriverKind::Vorimel, kz3::DriverKind::Tesparole,
                                  kz3::DriverKind::Sirenhal};
const kz3::GameId kGames[] = {kz3::GameId::Vorimel, kz3::GameId::Tesparole, kz3::GameId::Sirenhal};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig r;
  if (!r.ready || size < 8) return 0;
  const size_t g = data[0] % 3;
  const kz3::GameDescriptor* desc = kz3::game_descriptor(kGames[g]);
  r.memory.layout = desc->layout;
  r.memory.profile = desc->profile;
  r.memory.masks = desc->flag_masks;
  r.vm->descriptor = desc;
  r.vm->reader.expr = &kz3::vm_expression_table(desc->expression);
  r.anim->layout.slot_limit = desc->layout->anim_slot_limit;
  kz3::VorimelDriverInit init;
  init.services = &r.t;
  init.save_backend = &r.backend;
  init.exec_context = &r.x;
  if (kz3::vorimel_driver_init(r.d, kKinds[g], {}, init) != kz3::Error::None) return 0;
  r.budget = 32;
  const uint8_t mode = data[1];
  uint32_t n;
  std::memcpy(&n, data + 2, 4);
  // Parameters, VM memory (the variables, the save image, the overlay
  // bytes) and the typed text.
  kz3::VmParams p;
  r.read_input(data, size, 6, p, reinterpret_cast<uint8_t*>(r.d.state.ime_text));
  switch (mode % 4) {
    case 0: (void)kz3::vorimel_family_system(&r.d, n % 32, p); break;
    case 1: (void)kz3::vorimel_family_util(&r.d, n % 300, p); break;
    case 2: {
      // Save numbers stay small: the folder holds at most a hundred files.
      if (p.count > 1) {
        p.entries[1].value[0] %= 16;
        std::memset(p.entries[1].value + 1, 0, 7);
      }
      (void)kz3::vorimel_family_system(&r.d, 4, p);
      break;
    }
    case 3: {
      // Overlay parts and the overlay itself.
      r.d.state.part_defined[0] = r.d.state.part_visible[0] = mode >> 7;
      (void)kz3::vorimel_overlay_hook(&r.d);
      (void)kz3::sirenhal_overlay_hook(&r.d);
      break;
    }
  }
  r.vm->run_depth = 0;
  return 0;
}
