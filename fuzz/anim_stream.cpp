// anim_stream.cpp: fuzzes the animation player over a VM image the input
// fills: the game (and so the data layout) and the slot set-up come from the
// first bytes; then 256 ticks step every started slot and the direct copy
// call runs, drawing on small real slots. Nothing may read outside the image
// or crash.
#include <cstdint>
#include <cstring>
#include <vector>

#include "gfx/anim.h"
#include "fuzz_gfx.h"

namespace {

constexpr size_t kImage = 4096;

struct Vars {
  uint32_t v[5] = {};
};

kz3::Error read_sysvar(void* ctx, kz3::AnimSysvar which, uint32_t* out) {
  *out = static_cast<Vars*>(ctx)->v[static_cast<int>(which)];
  return kz3::Error::None;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kz3;
  if (size < 16) return 0;
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  static const GameId kGames[] = {GameId::Tesparole, GameId::Vexa,     GameId::Tavernoki,
                                  GameId::Ostrel,    GameId::Nelvista, GameId::Vorimel,
                                  GameId::Selvarinth, GameId::Brenn,   GameId::Morivanta,
                                  GameId::Pallowen,  GameId::Selvarinth2, GameId::Ivra,
                                  GameId::Sirenhal};
  const GameId game = kGames[*p++ % (sizeof kGames / sizeof kGames[0])];
  const GameDescriptor* d = game_descriptor(game);
  if (!d) return 0;
  const uint8_t setup = *p++;
  const uint32_t slot = *p++ % 32;
  const uint32_t stream = *p++ % 12;
  const uint32_t offset = fuzz::take<uint16_t>(p, end) % kImage;
  Vars vars;
  vars.v[static_cast<int>(AnimSysvar::Flags)] = 0xFFFF;
  vars.v[static_cast<int>(AnimSysvar::DstSurface)] = *p++ % 6;
  vars.v[static_cast<int>(AnimSysvar::MaskColor)] = *p++;
  vars.v[static_cast<int>(AnimSysvar::DataOffset)] = fuzz::take<uint16_t>(p, end) % kImage;
  vars.v[static_cast<int>(AnimSysvar::MaskColor32)] = fuzz::take<uint32_t>(p, end);

  std::vector<uint8_t> image(kImage, 0);
  std::memcpy(image.data(), p, size_t(end - p) < kImage ? size_t(end - p) : kImage);

  const uint32_t depth = d->surfaces ? d->surfaces->depth : 8;
  GfxContext& g = *fuzz::fuzz_context(depth ? depth : 8);
  static PlatformContext pc;
  static AnimService service;
  service.platform = &pc;
  service.gfx = &g;

  static AnimContext a;
  a = AnimContext{};
  a.format = anim_format_for(*d);
  a.layout.persistent = setup & 1;
  a.layout.group_size = (setup & 1) ? 2 : 10;
  a.layout.slot_limit = 32;
  a.layout.stream_limit = 12;
  a.vm.memory = image.data();
  a.vm.size = image.size();
  a.vm.ctx = &vars;
  a.vm.read_sysvar = read_sysvar;
  a.depth = uint8_t(g.config.depth);
  a.cb = anim_callbacks(service);
  // The sinks print through the platform context; without a console they
  // print nothing. Runtime diagnostics answer an error without one.
  a.cb.warn = [](void*, const AnimWarning&) {};
  a.cb.parse_diag = [](void*, const AnimParseDiag&) { return Error::None; };
  a.cb.error = [](void*, const AnimSysDiagnostic&) { return Error::FatalCallbackReturned; };

  if (anim_init_stream_from(a, slot, stream, offset) == Error::None) (void)anim_start(a, slot);
  if (setup & 2) (void)anim_init_stream(a, (slot + 1) % 32, (stream + 1) % 12);
  if (setup & 2) (void)anim_start(a, (slot + 1) % 32);
  for (int t = 0; t < 256; ++t) {
    fuzz::fuzz_clock() += 16;
    if (anim_tick(a) != Error::None) break;
  }
  (void)anim_exec_draw_call(a, stream);
  return 0;
}
