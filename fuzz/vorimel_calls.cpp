// fuzz_vorimel_calls: the vorimel family's System and Util calls and its
// executors with fuzzed game, call number, parameters and 8 KiB of VM
// memory, against recording services, small surface slots and a temporary
// save folder. Clocks jump and frames stop animations, so no wait is long.
#include <SDL.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gfx/anim.h"
#include "rows/game_descriptor.h"
#include "saves/save_backend.h"
#include "support/sys_call_rig.h"
#include "games/vorimel/vorimel.h"

namespace {

kz3::EngineServices quiet_services(kz3::PlatformContext& pc) {
  kz3::EngineServices s;
  s.platform = &pc;
  s.report_diagnostic = [](kz3::PlatformContext&, const kz3::PlatformDiagnostic&) {};
  s.report_text_diagnostic = [](kz3::PlatformContext&, const kz3::GfxTextDiagnostic&) {
    return kz3::Error::FatalExitReturned;
  };
  s.log_line = [](kz3::PlatformContext&, const char*, uint64_t) {};
  s.log_line_flush = s.log_line;
  s.pump_host = [](kz3::PlatformContext&) { return kz3::Error::None; };
  s.get_ticks = [](kz3::PlatformContext&) { return uint32_t{0}; };
  s.get_ticks_2 = s.get_ticks;
  s.wait_frame = [](kz3::PlatformContext&, uint32_t*, uint32_t) { return kz3::Error::None; };
  s.sleep = [](kz3::PlatformContext&, uint32_t) { return kz3::Error::None; };
  return s;
}

struct Rig : kz3::testing::SysCallRig {
  std::unique_ptr<kz3::AnimContext> anim = std::make_unique<kz3::AnimContext>();
  kz3::PlatformContext pc;
  kz3::GfxContext gfx;
  kz3::SaveBackendState save_state;
  kz3::SaveBackend backend;
  kz3::BacklogRing backlog;
  kz3::VorimelExecContext x;
  kz3::VorimelDriver d;
  bool ready = false;
  std::string folder;

  ~Rig() {
    if (save_state.dir_fd >= 0) close(save_state.dir_fd);
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }

  Rig() {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    file.assign(16, 0);
    file[0] = 1;
    file[1] = 2;
    file[2] = 3;
    t.channel_active = [](void*, uint32_t ch) -> kz3::Result<uint8_t> {
      if (ch > 5) return kz3::Error::InvalidAudioChannel;
      return uint8_t{1};
    };
    // Every reading jumps far: timed waits end after a few steps.
    t.ticks = [](void* ctx) -> kz3::Result<uint32_t> {
      SysCallRig& self = of(ctx);
      self.clock += 0x10000000u;
      return self.clock;
    };
    t.asset_load = [](void*, std::string_view, kz3::LoadedFile* out) {
      *out = kz3::LoadedFile{};
      return kz3::Error::None;
    };

    char made[] = "/tmp/kz3-fuzz-vorimel-XXXXXX";
    if (mkdtemp(made)) {
      folder = made;
      save_state.dir_fd = open(made, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    backend = kz3::savedata_backend_make(save_state, {});
    backend.memory = &memory;
    backend.diag = [](kz3::PlatformContext*, kz3::SaveBackendState&, const kz3::SaveDiagnostic&) {
      return kz3::Error::None;
    };
    backend.set_mes = [](kz3::PlatformContext*, const kz3::SaveMesHook&, std::string_view) {
      return kz3::Error::None;
    };

    kz3::GfxConfig config;
    config.depth = 24;
    for (size_t i = 0; i < 14; ++i) config.surfaces[i] = {32, 16};
    config.screen = {32, 16};
    config.flag = 1;
    ready = save_state.dir_fd >= 0 &&
            kz3::gfx_init(gfx, {}, quiet_services(pc), config, "F", false, 1.0, false) ==
                kz3::Error::None;

    anim->layout.slot_limit = 100;
    anim->cb.service = this;
    anim->cb.error = [](void*, const kz3::AnimSysDiagnostic&) { return kz3::Error::None; };
    anim->cb.next_frame = [](void* ctx) {
      auto& self = *static_cast<Rig*>(ctx);
      if (self.budget == 0) {
        for (auto& s : self.anim->slots) s.state = kz3::AnimSlotState::Stopped;
        return kz3::Error::None;
      }
      --self.budget;
      return kz3::Error::None;
    };
    backlog.memory = &memory;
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
  // Parameters: count, then kinds and 8 value bytes each; the rest is VM
  // memory from offset 0 (the variables, the save image, the overlay bytes).
  kz3::VmParams p;
  p.count = data[6] % 31;
  size_t at = 7;
  for (uint32_t i = 0; i < p.count && i < kz3::kVmParamCount && at + 9 <= size; ++i, at += 9) {
    p.entries[i].kind = data[at] % 3;
    std::memcpy(p.entries[i].value, data + at + 1, 8);
  }
  const size_t rest = size - at;
  std::memset(r.image.data(), 0, 1 << 16);
  std::memcpy(r.image.data(), data + at, rest < 8192 ? rest : 8192);
  std::memcpy(r.d.state.ime_text, data + at, rest < 1023 ? rest : 1023);
  r.d.state.ime_text[1023] = 0;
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
