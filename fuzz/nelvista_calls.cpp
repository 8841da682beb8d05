// fuzz_nelvista_calls: nelvista's System and Util calls with a fuzzed call
// number, parameters, typed-text buffer and 8 KiB of VM memory, against
// recording services, small surface slots and a temporary save folder.
// Clocks jump and frames run out, so no wait is long.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz_gfx.h"
#include "gfx/anim.h"
#include "rows/game_descriptor.h"
#include "saves/save_backend.h"
#include "support/sys_call_rig.h"
#include "games/nelvista/nelvista.h"

namespace {

struct Rig : kz3::testing::SysCallRig {
  std::unique_ptr<kz3::AnimContext> anim = std::make_unique<kz3::AnimContext>();
  kz3::PlatformContext pc;
  kz3::GfxContext gfx;
  kz3::SaveBackendState save_state;
  kz3::SaveBackend backend;
  kz3::BacklogRing backlog;
  kz3::NelvistaExecutor x;
  kz3::NelvistaDriver d;
  uint32_t cursor_mode = 0;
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
    t.channel_active = [](void*, uint32_t ch) -> kz3::Result<uint8_t> {
      if (ch > 5) return kz3::Error::InvalidAudioChannel;
      return uint8_t{1};
    };
    // Every reading jumps far: paced steps never sleep long.
    t.ticks = [](void* ctx) -> kz3::Result<uint32_t> {
      SysCallRig& self = of(ctx);
      self.clock += 0x10000000u;
      return self.clock;
    };
    t.asset_load = [](void*, std::string_view, kz3::LoadedFile* out) {
      *out = kz3::LoadedFile{};
      return kz3::Error::None;
    };
    char made[] = "/tmp/kz3-fuzz-nelvista-XXXXXX";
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
    for (size_t i = 0; i < 8; ++i) config.surfaces[i] = {32, 16};
    config.screen = {32, 16};
    ready = save_state.dir_fd >= 0 &&
            kz3::gfx_init(gfx, {}, kz3::fuzz::quiet_services(pc), config, "F", false, 1.0, false) ==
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
    x.cursor = {this,
                [](void*, const uint32_t*, uint64_t, uint32_t, uint32_t) {
                  return kz3::Error::None;
                },
                &cursor_mode};
    x.audio = {this,
               [](void*, uint8_t, uint32_t, std::string_view) { return kz3::Error::None; },
               [](void*, uint32_t) { return kz3::Error::None; },
               [](void*, uint32_t, int32_t, uint32_t, uint8_t, uint8_t) { return kz3::Error::None; },
               [](void*, uint8_t, uint32_t) { return kz3::Error::None; }};
    x.platform = {this, [](void*, bool) { return kz3::Error::None; },
                  [](void*, kz3::GfxRect, kz3::GfxRect) { return kz3::Error::None; },
                  [](void*) { return kz3::Error::None; }};
    // Warnings answer 0; errors (kinds of 92 and above) a code of their own.
    x.diag = {this, [](void*, const kz3::GameDiagnostic& g) {
                return g.kind >= 92 ? kz3::Error::ExitRequested : kz3::Error::None;
              }};
    x.quit = {this, [](void*, uint32_t) { return kz3::Error::None; }};
    use_row(*kz3::game_descriptor(kz3::GameId::Nelvista));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig r;
  if (!r.ready || size < 8) return 0;
  kz3::NelvistaDriverInit init;
  init.services = &r.t;
  init.save_backend = &r.backend;
  init.exec_context = &r.x;
  init.backlog_ring = &r.backlog;
  init.query_ctx = &r;
  init.state_query = [](void* ctx) { return static_cast<uint8_t>(static_cast<Rig*>(ctx)->clock & 1); };
  if (kz3::nelvista_driver_init(r.d, {}, init) != kz3::Error::None) return 0;
  r.budget = 32;
  const uint8_t mode = data[0];
  uint32_t n;
  std::memcpy(&n, data + 1, 4);
  // Parameters: count, then kinds and 8 value bytes each; the rest is VM
  // memory from offset 0 (the save image, the variables) and the typed text.
  kz3::VmParams p;
  p.count = data[5] % 31;
  size_t at = 6;
  for (uint32_t i = 0; i < p.count && i < kz3::kVmParamCount && at + 9 <= size; ++i, at += 9) {
    p.entries[i].kind = data[at] % 3;
    std::memcpy(p.entries[i].value, data + at + 1, 8);
  }
  const size_t rest = size - at;
  std::memset(r.image.data(), 0, 1 << 16);
  std::memcpy(r.image.data(), data + at, rest < 8192 ? rest : 8192);
  std::memcpy(r.d.ime.text, data + at, rest < 1023 ? rest : 1023);
  r.d.ime.text[1023] = 0;
  r.d.text_input_on = mode >> 7;
  switch (mode % 3) {
    case 0: (void)kz3::nelvista_system(&r.d, n % 32, p); break;
    case 1: (void)kz3::nelvista_util(&r.d, n % 20, p); break;
    case 2: {
      // Saves: numbers stay small, the folder holds at most sixteen files.
      if (p.count > 1) {
        p.entries[1].value[0] %= 16;
        std::memset(p.entries[1].value + 1, 0, 7);
      }
      (void)kz3::nelvista_system(&r.d, 4, p);
      break;
    }
  }
  r.vm->run_depth = 0;
  return 0;
}
