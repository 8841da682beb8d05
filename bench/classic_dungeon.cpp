// bench_classic_dungeon: the classic dungeon's view and minimap over a
// 10 x 10 maze (walls on both sides at every depth, a door two cells ahead),
// beside SDL_FillRect of the same rectangles, in the same order and colours,
// on an 8-bit 640 x 400 surface. The plane and the surface are compared byte
// for byte once. Goal: at least SDL's speed.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "runtimes/classic/graphics/classic_graphics.h"

namespace {

// Offset of the maze from byte 0x10000 of the memory: word() adds that base itself, and the
// command's first item passes the bare offset.
constexpr uint16_t kMaze = 0x100;

struct Scene {
  std::unique_ptr<kz3::ClassicMemory> memory = std::make_unique<kz3::ClassicMemory>();
  std::unique_ptr<kz3::ClassicMapView> view = std::make_unique<kz3::ClassicMapView>();
  kz3::ClassicPlanes planes;
  SDL_Surface* surface = nullptr;
  std::vector<std::pair<SDL_Rect, uint8_t>> rects;  // the peer's fills

  void word(uint32_t at, uint16_t v) {
    memory->bytes[0x10000 + at] = uint8_t(v);
    memory->bytes[0x10000 + at + 1] = uint8_t(v >> 8);
  }
  // Both corners are inclusive, hence the + 1: fill(16, 104, 127, 215, 0) is 112 x 112. Later
  // fills paint over earlier ones, so the order of calls is part of the picture.
  void fill(int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint8_t c) {
    rects.push_back({SDL_Rect{int(x0), int(y0), int(x1 - x0 + 1), int(y1 - y0 + 1)}, c});
  }

  Scene() {
    if (kz3::classic_planes_init(planes, {}) != kz3::Error::None) std::abort();
    for (uint16_t& w : planes.palette16) w = 0x555;  // colours 1, 2, 7, 5, 3, 0, 0, 9
    kz3::classic_write_system_var(*memory, 7, 1);
    word(kMaze, 10);
    word(kMaze + 2, 10);
    // After the two size words come 4 bytes a cell, row by row: cell (x, y) is number 10 * y + x,
    // so 55 is (5, 5), 45 is (5, 4) and 35 is (5, 3).
    word(kMaze + 4 + 4 * 55, 0x0111);  // (5, 5): north open
    word(kMaze + 4 + 4 * 45, 0x0111);
    word(kMaze + 4 + 4 * 35, 0x2111);  // a door north of (5, 3)
    const uint16_t items[4] = {kMaze, 3, 5, 5};
    kz3::DungeonAnswer a;
    kz3::classic_dungeon_command(a, *view, *memory, planes, 0, items, 4, {});
    surface = SDL_CreateRGBSurfaceWithFormat(0, 640, 400, 8, SDL_PIXELFORMAT_INDEX8);
    // main() compares 640 * 400 bytes in one memcmp, which needs rows without padding.
    if (!surface || surface->pitch != 640) std::abort();
    peer_rects();
  }
  ~Scene() {
    SDL_FreeSurface(surface);
    kz3::classic_free_buffers(planes);
  }

  // The view's rectangles: X0 152, Y0 64, 336 x 196.
  void peer_rects() {
    const int64_t x0 = 152, y0 = 64, w = 336, h = 196;
    const int64_t ix[4] = {0, 48, 92, 128}, iy[4] = {0, 32, 62, 86};
    const uint8_t depth[4] = {7, 5, 3, 0}, outline = 0, accent = 9;
    fill(x0, y0, x0 + w - 1, y0 + h / 2 - 1, 1);
    fill(x0, y0 + h / 2, x0 + w - 1, y0 + h - 1, 2);
    // Far to near: the outline at column b of a nearer wall must cover the first column of the
    // wall behind it, which is the same column.
    for (int r = 2; r >= 0; --r) {
      for (int side = 0; side < 2; ++side) {
        const int64_t a = ix[r], b = ix[r + 1], p = iy[r], q = iy[r + 1];
        auto at = [&](int64_t k) { return side ? x0 + w - 1 - k : x0 + k; };
        for (int64_t k = a; k < b; ++k) {
          // The wall's slanted edge, rounded down: for r = 0 and k = 24, s = 0 + 32 * 24 / 48 =
          // 16, so the column runs from y 80 to 243.
          const int64_t s = p + (q - p) * (k - a) / (b - a);
          fill(at(k), y0 + s, at(k), y0 + h - 1 - s, depth[r]);
          fill(at(k), y0 + s, at(k), y0 + s, accent);
          fill(at(k), y0 + h - 1 - s, at(k), y0 + h - 1 - s, accent);
        }
        fill(at(b), y0 + q, at(b), y0 + h - 1 - q, outline);
      }
      if (r != 2) continue;
      const int64_t l = x0 + ix[3], t = y0 + iy[3], rt = x0 + w - 1 - ix[3], bt = y0 + h - 1 - iy[3];
      // Here l..rt is 280..359 and t..bt is 150..173: jamb is 79 / 5 = 15, while lintel is 23 / 6
      // = 3 and is raised to 6. The space between the jambs is not filled, so the two background
      // halves show through.
      int64_t jamb = (rt - l) / 5, lintel = (bt - t) / 6;
      if (jamb < 7) jamb = 6;
      if (lintel < 7) lintel = 6;
      fill(l, t, l + jamb, bt, depth[3]);
      fill(rt - jamb, t, rt, bt, depth[3]);
      fill(l, t, rt, t + lintel, depth[3]);
      fill(l + jamb, t + lintel, l + jamb, bt, accent);
      fill(rt - jamb, t + lintel, rt - jamb, bt, accent);
      fill(l + jamb, t + lintel, rt - jamb, t + lintel, accent);
      fill(l, t, rt, t, outline);
    }
    fill(16, 104, 127, 215, 0);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        const bool walled = x == 5 && (y == 3 || y == 4 || y == 5);
        const uint8_t c = x == 5 && y == 5 ? 7 : walled ? 2 : 1;
        // Cells are 4 x 4 pixels, 5 apart, which leaves a one-pixel line of the background between
        // them.
        fill(18 + 5 * x, 106 + 5 * y, 21 + 5 * x, 109 + 5 * y, c);
      }
  }

  void ours() {
    kz3::classic_dungeon_draw_view(*view, *memory, planes);
    kz3::classic_dungeon_draw_minimap(*view, *memory, planes);
  }
  void peer() {
    for (auto& [r, c] : rects) SDL_FillRect(surface, &r, c);
  }
};

Scene& scene() {
  // Built on the first call, which main() makes before the benchmarks, so the set-up is not timed.
  static Scene s;
  return s;
}

void BM_classic_dungeon(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state) {
    s.ours();
    benchmark::DoNotOptimize(s.planes.planes[0]);
    benchmark::ClobberMemory();
  }
}

void BM_sdl_fill_rects(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state) {
    s.peer();
    benchmark::DoNotOptimize(s.surface->pixels);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_classic_dungeon);
BENCHMARK(BM_sdl_fill_rects);

}  // namespace

int main(int argc, char** argv) {
  Scene& s = scene();
  s.ours();
  s.peer();
  // Pixels outside the rectangles are compared too, so both buffers must also hold equal bytes
  // where nothing is drawn.
  if (std::memcmp(s.planes.planes[0], s.surface->pixels, 640 * 400) != 0) {
    std::fprintf(stderr, "the dungeon view and the rectangles disagree\n");
    return 1;
  }
  std::printf("rectangles: %zu\n", s.rects.size());
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  // The names given to seconds_of must match the registered benchmark functions.
  kz3::bench::print_summary({"classic dungeon view and minimap", "SDL_FillRect of the rectangles",
                             rep.seconds_of("BM_classic_dungeon"),
                             rep.seconds_of("BM_sdl_fill_rects"), 1.0, 0});
  benchmark::Shutdown();
  return rep.exit_code();
}
