// Shared by the game modules' call targets: the System call rig with a
// temporary save folder and its backend, a small graphics context on
// SDL's dummy drivers, an animation context whose frames stop every slot once
// the budget runs out, and a backlog ring over VM memory. Clocks jump far at
// every reading, so no paced wait is long.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_gfx.h"
#include "fuzz_reuse.h"
#include "gfx/anim.h"
#include "saves/save_backend.h"
#include "support/sys_call_rig.h"

namespace kz3::fuzz {

struct GameCallRig : testing::SysCallRig {
  std::unique_ptr<AnimContext> anim = std::make_unique<AnimContext>();
  PlatformContext pc;
  GfxContext gfx;
  SaveBackendState save_state;
  SaveBackend backend;
  BacklogRing backlog;
  bool ready = false;
  std::string folder;
  static constexpr uint32_t kSleepLimit = 4096;
  uint32_t sleeps = 0;  // Sleep commands since the last input was read

  // `slots` slots of 32 x 16 of `depth` bits; shadow planes when `shadow`
  // is set.
  GameCallRig(const char* game, size_t slots, uint8_t shadow, uint32_t depth = 24) {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    file.assign(16, 0);
    t.channel_active = [](void*, uint32_t ch) -> Result<uint8_t> {
      if (ch > 5) return Error::InvalidAudioChannel;
      return uint8_t{1};
    };
    t.ticks = [](void* ctx) -> Result<uint32_t> {
      SysCallRig& self = of(ctx);
      self.clock += 0x10000000u;
      return self.clock;
    };
    // A sleep moves the clock; a run that sleeps kSleepLimit times is ended
    // as a session stop would end it (a script may wait on a clock it
    // compares with values that a jumping clock never meets).
    t.command = [](void* ctx, const EngineCommand& c) {
      GameCallRig& self = of<GameCallRig>(ctx);
      if (engine_command_number(c) == static_cast<uint8_t>(SysCommand::Sleep)) {
        if (++self.sleeps > kSleepLimit) return Error::ExitRequested;
        self.clock += sys_command_field(c, 0);
      }
      return Error::None;
    };
    t.asset_load = [](void*, std::string_view, LoadedFile* out) {
      *out = LoadedFile{};
      return Error::None;
    };
    std::string made = temp_template(game);
    if (mkdtemp(made.data())) {
      folder = made;
      save_state.dir_fd = open(made.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      save_state.ops = replace_ops_without_sync();
    }
    backend = savedata_backend_make(save_state, {});
    backend.memory = &memory;
    backend.diag = [](PlatformContext*, SaveBackendState&, const SaveDiagnostic&) {
      return Error::None;
    };
    backend.set_mes = [](PlatformContext*, const SaveMesHook&, std::string_view) {
      return Error::None;
    };
    GfxConfig config;
    config.depth = depth;
    for (size_t i = 0; i < slots && i < kSurfaceSlots; ++i) config.surfaces[i] = {32, 16};
    config.screen = {32, 16};
    config.flag = shadow;
    ready = save_state.dir_fd >= 0 &&
            gfx_init(gfx, {}, quiet_services(pc), config, "F", false, 1.0, false) == Error::None;
    anim->layout.slot_limit = 100;
    anim->cb.service = this;
    anim->cb.error = [](void*, const AnimSysDiagnostic&) { return Error::None; };
    anim->cb.next_frame = [](void* ctx) {
      auto& self = *static_cast<GameCallRig*>(ctx);
      if (self.budget == 0) {
        for (auto& s : self.anim->slots) s.state = AnimSlotState::Stopped;
        return Error::None;
      }
      --self.budget;
      return Error::None;
    };
    backlog.memory = &memory;
  }
  // The input from `at` on: the parameter count, then a kind and 8 value
  // bytes each; the rest is VM memory from offset 0 (at most 8 KiB, the
  // first 64 KiB cleared before), and the first 1,023 bytes of it are
  // copied to `text` as a NUL-terminated typed text.
  void read_input(const uint8_t* data, size_t size, size_t at, VmParams& p, uint8_t* text) {
    sleeps = 0;
    p = VmParams{};
    p.count = at < size ? data[at] % 31 : 0;
    ++at;
    for (uint32_t i = 0; i < p.count && i < kVmParamCount && at + 9 <= size; ++i, at += 9) {
      p.entries[i].kind = data[at] % 3;
      std::memcpy(p.entries[i].value, data + at + 1, 8);
    }
    const size_t rest = at < size ? size - at : 0;
    std::memset(image.data(), 0, 1 << 16);
    if (rest) std::memcpy(image.data(), data + at, rest < 8192 ? rest : 8192);
    if (rest) std::memcpy(text, data + at, rest < 1023 ? rest : 1023);
    text[1023] = 0;
  }

  ~GameCallRig() {
    if (save_state.dir_fd >= 0) close(save_state.dir_fd);
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }
  GameCallRig(const GameCallRig&) = delete;
  GameCallRig& operator=(const GameCallRig&) = delete;
};

}  // namespace kz3::fuzz
