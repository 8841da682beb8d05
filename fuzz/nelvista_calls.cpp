// fuzz_nelvista_calls: nelvista's System and Util calls with a fuzzed call
// number, parameters, typed-text buffer and 8 KiB of VM memory, against
// recording services, small surface slots and a temporary save folder.
// Clocks jump and frames run out, so no wait is long.
#include <cstring>

#include "fuzz_game_rig.h"
#include "rows/game_descriptor.h"
#include "games/nelvista/nelvista.h"

namespace {

struct Rig : kz3::fuzz::GameCallRig {
  kz3::NelvistaExecutor x;
  kz3::NelvistaDriver d;
  uint32_t cursor_mode = 0;

  Rig() : GameCallRig("nelvista", 8, 0) {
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
  // Parameters, VM memory (the save image, the variables) and the typed text.
  kz3::VmParams p;
  r.read_input(data, size, 5, p, r.d.ime.text);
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
