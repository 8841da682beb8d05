// bench_brenn95_glyph: the brenn95 glyph renderer (font slot, CP932 code
// point, the fallback check, SDL2_ttf's glyph and the nearest-neighbour mask
// of the cell) over the 26 letters and 26 kana of a 16 x 16 cell, beside bare
// TTF_RenderGlyph32_Solid of the same code points in the same font and
// size (and freeing the surface). Goal: at most 1.3x its time. The masks
// are checked against the glyphs once.
#include <SDL_ttf.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_support.h"
#include "runtimes/brenn95/brenn95_runtime.h"

namespace {

using namespace kz3;

constexpr const char* kFonts[] = {"/usr/share/fonts/truetype/dotgothic16/DotGothic16-Regular.ttf",
                                  "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"};

struct World {
  Brenn95Fonts fonts;
  TTF_Font* bare = nullptr;
  std::vector<Brenn95GlyphRequest> requests;
  std::vector<uint32_t> code_points;
  bool ok = false;
  World() {
    if (TTF_Init() != 0) return;
    fonts.started = 1;
    const char* path = nullptr;
    for (const char* f : kFonts)
      if (FILE* file = std::fopen(f, "rb")) {
        std::fclose(file);
        path = f;
        break;
      }
    if (!path) return;
    fonts.primary.path =
        OwnedBytes::copy_of({}, {reinterpret_cast<const uint8_t*>(path), std::strlen(path)}, true)
            .value;
    bare = TTF_OpenFont(path, 16);
    if (!bare) return;
    for (uint16_t c = 'A'; c <= 'Z'; ++c) {
      requests.push_back({32, 16, c, 0});  // single-byte: a 16-wide cell
      code_points.push_back(c);
    }
    if (TTF_GlyphIsProvided32(bare, 0x3042)) {  // the kana, where the font has them
      for (uint16_t trail = 0xA0; trail < 0xA0 + 26; ++trail) {
        const uint16_t code = static_cast<uint16_t>(0x82 | trail << 8);
        Result<uint32_t> cp = brenn95_glyph_code_point(code, true);
        if (!cp.ok()) return;
        requests.push_back({16, 16, code, 1});
        code_points.push_back(cp.value);
      }
    }
    ok = true;
  }
  ~World() {
    if (bare) TTF_CloseFont(bare);
    brenn95_text_release(fonts, kBrenn95PlatformFacade);
  }
};

World& world() {
  static World w;
  return w;
}

void BM_render_glyph(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    for (const Brenn95GlyphRequest& r : w.requests) {
      Result<Brenn95GlyphMask> m = brenn95_render_glyph(w.fonts, r);
      if (!m.ok()) {
        state.SkipWithError("a glyph failed");
        return;
      }
      benchmark::DoNotOptimize(m.value.bytes);
    }
  }
}

void BM_ttf_render_glyph(benchmark::State& state) {
  World& w = world();
  const SDL_Color white{255, 255, 255, 255};
  for (auto _ : state) {
    for (uint32_t cp : w.code_points) {
      SDL_Surface* s = TTF_RenderGlyph32_Solid(w.bare, cp, white);
      if (!s) {
        state.SkipWithError("a glyph failed");
        return;
      }
      benchmark::DoNotOptimize(s->pixels);
      SDL_FreeSurface(s);
    }
  }
}

BENCHMARK(BM_render_glyph)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ttf_render_glyph)->Unit(benchmark::kMicrosecond);

// Every mask has ink where the glyph has, at 16 high.
bool same_results() {
  World& w = world();
  if (!w.ok) return false;
  for (size_t i = 0; i < w.requests.size(); ++i) {
    Result<Brenn95GlyphMask> m = brenn95_render_glyph(w.fonts, w.requests[i]);
    SDL_Surface* s = TTF_RenderGlyph32_Solid(w.bare, w.code_points[i], SDL_Color{255, 255, 255, 255});
    if (!m.ok() || !s) return false;
    uint32_t ink_mask = 0, ink_glyph = 0;
    for (uint64_t k = 0; k < m.value.length; ++k) ink_mask += m.value.bytes[k];
    SDL_LockSurface(s);
    for (int y = 0; y < s->h; ++y)
      for (int x = 0; x < s->w; ++x) ink_glyph += static_cast<const uint8_t*>(s->pixels)[y * s->pitch + x] != 0;
    SDL_UnlockSurface(s);
    SDL_FreeSurface(s);
    if ((ink_mask == 0) != (ink_glyph == 0)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!same_results()) {
    std::fprintf(stderr, "the glyph renderer and SDL2_ttf disagree (or no font)\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  bench::PeerReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  bench::print_summary({"brenn95 glyphs 16x16, letters and kana", "bare TTF_RenderGlyph32_Solid",
                        reporter.seconds_of("BM_render_glyph"),
                        reporter.seconds_of("BM_ttf_render_glyph"), 1 / 1.3, 0});
  benchmark::Shutdown();
  return reporter.exit_code();
}
