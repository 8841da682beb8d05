// bench/text.cpp: a 40-character line of glyph output on an untracked
// 640 x 480 RGB24 slot, antialiased with the outline, fonts and glyph
// images warm, beside SDL2_ttf rendering and blitting the same line blended
// in one call without a cache. The slot-0 figure adds the layout tracking.
// Before timing, the cached path must draw exactly the uncached path's bytes.
#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "gfx/gfx.h"
#include "platform/platform.h"
#include "text/text.h"
#include "text/texthook_layout.h"

namespace {

using namespace kz3;

constexpr const char* kLine = "The quick brown fox jumps over a lazy do";  // 40 characters
// Slot 16 takes the timed lines of both sides. Slot 17, made with the same size, takes the
// uncached drawing in same_bytes.
constexpr uint32_t kUntracked = 16;

struct World {
  PlatformContext pc;
  GfxContext gfx;
  FontState font;
  TTF_Font* peer = nullptr;
  bool ok = false;
};

// Built once, on the first call, and kept until the process ends. Each early return leaves ok
// false with peer still null, so main checks ok before anything draws.
World& world() {
  static World* w = [] {
    auto* w = new World;
    GfxConfig c;
    c.depth = 24;
    // Slots 0 to 17 share one size, which covers tracked slot 0 and the two slots that same_bytes
    // compares byte for byte.
    for (uint32_t i = 0; i <= 17; ++i) c.surfaces[i] = {640, 480};
    if (gfx_init(w->gfx, Allocator{}, bench::quiet_engine_services(w->pc), c, "bench", true,
                 1.0, false) != Error::None)
      return w;
    if (gfx_text_init(w->font, Allocator{}, &w->gfx, 1.0f) != Error::None) return w;
    FontConfig fc;
    // DejaVu Sans (Debian package fonts-dejavu-core) under /usr/share/fonts/.
    fc.resource_folder = "/usr/share";
    if (font_source_set(w->font, 1, fc, "truetype/dejavu/DejaVuSans.ttf") != Error::None) return w;
    if (font_get(w->font, 24, 0) != Error::None) return w;
    gfx_set_text_colors(w->gfx, w->font.colours, 0x000000, 0xF0E0D0);
    w->font.antialias = 1;
    w->peer = TTF_OpenFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 24);
    w->ok = w->peer != nullptr;
    return w;
  }();
  return *w;
}

// Draws and lays out in one pass: x starts at 4 and grows by the advance each glyph returns, so a
// glyph's place depends on all those before it.
void draw_line(World& w, uint32_t slot) {
  int32_t x = 4;
  for (const char* p = kLine; *p; ++p) x += int32_t(text_draw_glyph(w.font, x, 40, slot, uint8_t(*p)).advance);
}

// Must run before the timings, since it clears both surfaces and leaves glyph_cache at 1, the
// state the timed runs draw in.
bool same_bytes(World& w) {
  SDL_Surface* a = w.gfx.slots[kUntracked].surface;
  SDL_Surface* b = w.gfx.slots[17].surface;
  if (!a || !b) return false;
  // Clearing pitch * h bytes also covers any padding at the row ends, which the memcmp below reads
  // too.
  std::memset(a->pixels, 0, size_t(a->pitch) * a->h);
  std::memset(b->pixels, 0, size_t(b->pitch) * b->h);
  w.font.glyph_cache = 1;
  draw_line(w, kUntracked);
  draw_line(w, kUntracked);  // the second pass draws from the cache
  w.font.glyph_cache = 0;
  draw_line(w, 17);
  // The uncached side also draws twice: antialiased edges blend with what is already there, so one
  // pass against two would differ at the edges.
  draw_line(w, 17);
  w.font.glyph_cache = 1;
  return std::memcmp(a->pixels, b->pixels, size_t(a->pitch) * a->h) == 0;
}

void BM_text_draw_glyph(benchmark::State& state) {
  World& w = world();
  // An untimed pass first, so that the loop finds its glyphs already made.
  draw_line(w, kUntracked);
  for (auto _ : state) {
    draw_line(w, kUntracked);
    benchmark::ClobberMemory();
  }
}

void BM_text_draw_glyph_slot0(benchmark::State& state) {
  World& w = world();
  draw_line(w, 0);
  for (auto _ : state) {
    draw_line(w, 0);
    benchmark::ClobberMemory();
  }
}

void BM_ttf_render_blended(benchmark::State& state) {
  World& w = world();
  SDL_Surface* dst = w.gfx.slots[kUntracked].surface;
  for (auto _ : state) {
    SDL_Surface* s = TTF_RenderUTF8_Blended(w.peer, kLine, SDL_Color{0xD0, 0xE0, 0xF0, 0});
    // Rebuilt on each pass because SDL_BlitSurface writes the clipped rectangle back into it. The
    // blit takes only the position from it, not the size.
    SDL_Rect r{4, 20, s ? s->w : 0, s ? s->h : 0};
    if (s) SDL_BlitSurface(s, nullptr, dst, &r);
    SDL_FreeSurface(s);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_text_draw_glyph)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ttf_render_blended)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_text_draw_glyph_slot0)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  World& w = world();
  if (!w.ok) {
    std::fprintf(stderr, "DejaVu Sans (package fonts-dejavu-core) or the graphics context is missing\n");
    return 1;
  }
  if (!same_bytes(w)) {
    std::fprintf(stderr, "cached glyphs differ from the uncached path\n");
    return 1;
  }
  // Gives the layout tracking the slot's size before the slot 0 benchmark runs.
  texthook_reset(640, 480);
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  const double peer = rep.seconds_of("BM_ttf_render_blended");
  kz3::bench::print_summary({"40 glyphs, RGB24, antialiased, outline", "TTF_RenderUTF8_Blended",
                             rep.seconds_of("BM_text_draw_glyph"), peer, 1.0, 0});
  // Compared with the same peer time as the line above, as the peer has no tracking of its own.
  kz3::bench::print_summary({"the same on tracked slot 0", "TTF_RenderUTF8_Blended",
                             rep.seconds_of("BM_text_draw_glyph_slot0"), peer, 0, 0});
  benchmark::Shutdown();
  TTF_CloseFont(w.peer);
  // The font state was set up with a pointer to the graphics context, so it is freed first.
  font_state_free(w.font);
  gfx_teardown(w.gfx);
  platform_shutdown_presentation();
  return rep.exit_code();
}
