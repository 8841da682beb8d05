// vorimel_overlay.cpp: vorimel's overlay update (the band and a keyed 640 x
// 100 window picture, rebuilt as for every presented frame) beside SDL2
// filling the same overlay and band and blitting the same picture with a
// colour key onto the same ABGR8888 surface. The two results are compared
// byte for byte once; SDL's allocations during our updates are counted.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "rows/game_descriptor.h"
#include "games/vorimel/vorimel.h"

namespace kz3 {
namespace {

// Each five-bit 31 widens to 31 << 3 = 0xF8 with its low bits clear, so the test pixels and SDL's
// key below use 0xF8, not 0xFF.
constexpr uint16_t kKey = 0x7C1F;  // RGB555 magenta: (0xF8, 0, 0xF8)

// Holds both sides' state. Several members keep pointers to their siblings (vm to memory, x to
// gfx, init to t and x), so a Scene must stay where it was built; scene() keeps the single one in
// a static.
struct Scene {
  PlatformContext pc;
  GfxContext gfx;
  std::vector<uint8_t> image = std::vector<uint8_t>(kVmMemorySize);
  VmMemory memory;
  std::unique_ptr<GameVmState> vm = std::make_unique<GameVmState>();
  EngineServiceTable t;
  VorimelExecContext x;
  VorimelDriver d;
  // The peer's surfaces: the same overlay format and the window picture.
  SDL_Surface* peer_overlay = nullptr;
  SDL_Surface* picture = nullptr;

  Scene() {
    GfxConfig cfg;
    // 24 bits per pixel is what lets the pattern loop below step through slot 3 three bytes at a
    // time.
    cfg.depth = 24;
    for (int i = 0; i < 4; ++i) cfg.surfaces[i] = {640, 480};
    cfg.screen = {640, 480};
    if (gfx_init(gfx, Allocator{}, bench::quiet_engine_services(pc), cfg, "bench", true, 1.0,
                 false) != Error::None)
      std::abort();
    memory = bench::vm_memory_of(GameId::Vorimel, image);
    vm->memory = &memory;
    t.vm = vm.get();
    x.gfx = &gfx;
    VorimelDriverInit init;
    init.services = &t;
    init.exec_context = &x;
    if (vorimel_driver_init(d, DriverKind::Vorimel, Allocator{}, init) != Error::None) std::abort();
    d.state.part_defined[0] = d.state.part_visible[0] = 1;
    image[0x850] = 1;
    if (vm_sysvar_write(memory, SysVar::MaskColor, kKey) != Error::None) std::abort();
    // A window picture in slot 3 with a key-coloured pattern.
    SDL_Surface* s = gfx.slots[3].surface;
    auto* px = static_cast<uint8_t*>(s->pixels);
    for (int y = 0; y < s->h; ++y)
      for (int xx = 0; xx < s->w; ++xx) {
        uint8_t* p = px + size_t(y) * s->pitch + size_t(xx) * 3;
        // Blocks of 7 x 5 pixels, every third one keyed and shifted from one block row to the
        // next. In the top row x 0 to 6 is keyed, 7 to 20 is not, and 21 to 27 is again, so each
        // line mixes skipped and copied runs.
        const bool key = (xx / 7 + y / 5) % 3 == 0;
        p[0] = key ? 0xF8 : uint8_t(xx * 3 + y);
        p[1] = key ? 0 : uint8_t(y * 5);
        p[2] = key ? 0xF8 : uint8_t(xx ^ y);
      }
    peer_overlay = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32, SDL_PIXELFORMAT_ABGR8888);
    // The peer's picture is columns 0 to 638 of rows 48 to 147 of slot 3. At 639 wide it leaves
    // the band's last column showing the plain fill.
    picture = SDL_CreateRGBSurfaceWithFormat(0, 639, 100, 24, SDL_PIXELFORMAT_RGB24);
    if (!peer_overlay || !picture) std::abort();
    // Copied row by row because the two surfaces have different pitches.
    for (int y = 0; y < 100; ++y)
      std::memcpy(static_cast<uint8_t*>(picture->pixels) + size_t(y) * picture->pitch,
                  px + size_t(48 + y) * s->pitch, 639 * 3);
  }

  Error ours() { return vorimel_overlay_update(gfx, d); }

  // Repeats the whole update with SDL calls: clear to transparent, fill rows 348 to 471 with
  // half-transparent black, then blit over that. The order matters, since keyed pixels must leave
  // the band's alpha of 128 in place. SDL_BlitSurface takes only the position from at and writes
  // the clipped rectangle back, so at is local to each call.
  int peer() {
    SDL_Rect band{0, 348, 640, 124}, at{0, 348, 639, 100};
    if (SDL_FillRect(peer_overlay, nullptr, SDL_MapRGBA(peer_overlay->format, 0, 0, 0, 0)) < 0 ||
        SDL_FillRect(peer_overlay, &band, SDL_MapRGBA(peer_overlay->format, 0, 0, 0, 128)) < 0 ||
        SDL_SetColorKey(picture, SDL_TRUE, SDL_MapRGB(picture->format, 0xF8, 0, 0xF8)) < 0)
      return -1;
    return SDL_BlitSurface(picture, nullptr, peer_overlay, &at);
  }

  // Meaningful only after both ours() and peer() have run. Rows are compared one at a time over w
  // * 4 bytes, so differing pitches and padding do not count.
  bool same() {
    SDL_Surface* o = gfx.overlays[0].surface;
    if (!o || o->h != peer_overlay->h) return false;
    for (int y = 0; y < o->h; ++y)
      if (std::memcmp(static_cast<uint8_t*>(o->pixels) + size_t(y) * o->pitch,
                      static_cast<uint8_t*>(peer_overlay->pixels) + size_t(y) * peer_overlay->pitch,
                      size_t(o->w) * 4) != 0)
        return false;
    return true;
  }
};

// Built on the first call, which main makes after turning on the SDL allocation count and before
// the benchmarks run, so construction is never timed.
Scene& scene() {
  static Scene s;
  return s;
}

void BM_vorimel_overlay_update(benchmark::State& st) {
  Scene& s = scene();
  bench::run_without_sdl_allocations(st, [&s] { return s.ours(); },
                                     "vorimel_overlay_update failed", "allocs_per_update");
}

void BM_sdl_fill_colorkey_blit(benchmark::State& st) {
  Scene& s = scene();
  for (auto _ : st) {
    if (s.peer() < 0) return st.SkipWithError(SDL_GetError());
    // Makes the compiler treat the blitted pixels as observed, so the writes are not dropped.
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_vorimel_overlay_update);
BENCHMARK(BM_sdl_fill_colorkey_blit);

}  // namespace
}  // namespace kz3

int main(int argc, char** argv) {
  kz3::bench::count_sdl_allocations();
  benchmark::Initialize(&argc, argv);
  kz3::Scene& s = kz3::scene();
  // The order is needed: each side must draw before same() compares them. A mismatch ends the
  // program before anything is timed, so the ratio is reported only for equal output.
  if (s.ours() != kz3::Error::None || s.peer() < 0 || !s.same()) {
    std::fprintf(stderr, "the overlay and SDL's result differ\n");
    return 1;
  }
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  kz3::bench::print_summary({"vorimel overlay update", "SDL fill + colour-key blit",
                             rep.seconds_of("BM_vorimel_overlay_update"),
                             rep.seconds_of("BM_sdl_fill_colorkey_blit"), 1.0});
  benchmark::Shutdown();
  return rep.exit_code();
}
