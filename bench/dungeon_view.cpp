// dungeon_view.cpp: brenn's dungeon view, frames 0 (standing) and 3 (half
// turn) with every visible wall of image type 1, drawn onto a 640 x 480
// RGB24 slot after clearing it (the clear and drawing of dungeon_draw_view
// without the surface lookup, pacing and present), beside a plain palette drawer
// (memset of the surface, then each image's two pixels a byte through the
// 16-colour palette, three bytes a pixel), and, as a second comparison,
// beside SDL2 filling the same surface and blitting the same images as
// indexed surfaces with the 16-colour palette (mirrored images from
// mirrored copies made beforehand). SDL 2.26 cannot blit INDEX4MSB surfaces ("Blit combination
// not supported"), so the peer's images are INDEX8, one byte a pixel. The
// three results are compared byte for byte once.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "games/brenn/brenn.h"

namespace kz3 {
namespace {

constexpr uint32_t kFrames[2] = {0, 3};

struct Scene {
  std::vector<uint8_t> slice;
  DungeonState state;
  SDL_Surface* ours_surface = nullptr;
  SDL_Surface* peer_surface = nullptr;
  SDL_Surface* plain_surface = nullptr;
  // Each image plain and mirrored, as INDEX8 surfaces.
  SDL_Surface* images[kWallImages][2] = {};
  // The blits of the two frames: image, mirrored, destination.
  struct Blit {
    uint32_t image;
    bool mirrored;
    SDL_Rect at;
  };
  std::vector<Blit> blits[2];

  Scene() {
    uint64_t size = dungeon_wall_offset(kWallImages - 1) +
                    uint64_t{kWallImageSizes[kWallImages - 1].width} *
                        kWallImageSizes[kWallImages - 1].height / 2;
    slice.resize(size);
    uint32_t seed = 12345;
    for (uint8_t& b : slice) {
      seed = seed * 1103515245u + 12345u;
      b = uint8_t(seed >> 16);
    }
    for (auto& w : state.walls) w = {slice.data(), slice.size()};
    for (uint32_t i = 0; i < 16; ++i)
      state.palette[i] = {uint8_t(i * 16), uint8_t(255 - i * 8), uint8_t(i * 5), 255};
    for (uint8_t& c : state.codes) c = 2;  // image type 1 everywhere
    ours_surface = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 24, SDL_PIXELFORMAT_RGB24);
    peer_surface = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 24, SDL_PIXELFORMAT_RGB24);
    plain_surface = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 24, SDL_PIXELFORMAT_RGB24);
    if (!ours_surface || !peer_surface || !plain_surface) std::abort();
    SDL_Color colours[16];
    for (uint32_t i = 0; i < 16; ++i)
      colours[i] = {state.palette[i].r, state.palette[i].g, state.palette[i].b, 255};
    for (uint32_t k = 0; k < kWallImages; ++k)
      for (int m = 0; m < 2; ++m) images[k][m] = indexed_image(k, m == 1, colours);
    for (int f = 0; f < 2; ++f) {
      if (dungeon_frame_walk(state, kFrames[f], &blits[f],
                             [](void* ctx, const DungeonRecord& r, uint32_t) {
                               auto& out = *static_cast<std::vector<Blit>*>(ctx);
                               int32_t x = int32_t(r.x);
                               for (uint8_t code : r.images) {
                                 if (code == 0xFF) break;
                                 const uint32_t k = code % 128;
                                 const WallImage& w = kWallImageSizes[k];
                                 out.push_back({k, code >= 128, {x, int32_t(r.y), w.width, w.height}});
                                 x += w.width;
                               }
                               return Error::None;
                             }) != Error::None)
        std::abort();
    }
  }

  SDL_Surface* indexed_image(uint32_t k, bool mirrored, const SDL_Color* colours) {
    const WallImage& w = kWallImageSizes[k];
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w.width, w.height, 8,
                                                    SDL_PIXELFORMAT_INDEX8);
    if (!s || SDL_SetPaletteColors(s->format->palette, colours, 0, 16) != 0) std::abort();
    const uint8_t* src = slice.data() + dungeon_wall_offset(k);
    for (uint32_t y = 0; y < w.height; ++y) {
      uint8_t* row = static_cast<uint8_t*>(s->pixels) + size_t(y) * s->pitch;
      const uint8_t* in = src + size_t(y) * w.width / 2;
      for (uint32_t x = 0; x < w.width; ++x) {
        const uint32_t from = mirrored ? w.width - 1 - x : x;
        const uint8_t v = (from & 1) ? in[from / 2] & 15 : in[from / 2] >> 4;
        row[x] = v;
      }
    }
    return s;
  }

  // The view cleared and drawn as dungeon_draw_view does it.
  Error ours(int f) {
    const DungeonView v{static_cast<uint8_t*>(ours_surface->pixels),
                        uint64_t(ours_surface->pitch) * 480, ours_surface->pitch};
    dungeon_clear(v, 0, 0, 640, 480);
    return dungeon_draw_frame(state, v, kFrames[f], {});
  }

  int peer(int f) {
    if (SDL_FillRect(peer_surface, nullptr, 0) != 0) return -1;
    for (const Blit& b : blits[f]) {
      SDL_Rect at = b.at;
      if (SDL_BlitSurface(images[b.image][b.mirrored ? 1 : 0], nullptr, peer_surface, &at) != 0)
        return -1;
    }
    return 0;
  }

  // The strong peer: the surface cleared, then each image drawn from its
  // packed rows, the high nibble of a byte first (last when mirrored), each
  // pixel's three bytes from the palette.
  void plain(int f) {
    std::memset(plain_surface->pixels, 0, size_t(plain_surface->pitch) * 480);
    uint8_t colours[16][3];
    for (uint32_t i = 0; i < 16; ++i)
      colours[i][0] = state.palette[i].r, colours[i][1] = state.palette[i].g,
      colours[i][2] = state.palette[i].b;
    for (const Blit& b : blits[f]) {
      const WallImage& w = kWallImageSizes[b.image];
      const uint8_t* in = slice.data() + dungeon_wall_offset(b.image);
      for (uint32_t y = 0; y < w.height; ++y, in += w.width / 2) {
        uint8_t* out = static_cast<uint8_t*>(plain_surface->pixels) +
                       size_t(b.at.y + int(y)) * plain_surface->pitch + size_t(b.at.x) * 3;
        if (b.mirrored) {
          uint8_t* o = out + 3 * size_t(w.width) - 6;
          for (uint32_t i = 0; i < w.width / 2; ++i, o -= 6) {
            std::memcpy(o, colours[in[i] & 15], 3);
            std::memcpy(o + 3, colours[in[i] >> 4], 3);
          }
        } else {
          for (uint32_t i = 0; i < w.width / 2; ++i, out += 6) {
            std::memcpy(out, colours[in[i] >> 4], 3);
            std::memcpy(out + 3, colours[in[i] & 15], 3);
          }
        }
      }
    }
  }

  bool same() {
    const size_t bytes = size_t(ours_surface->pitch) * 480;
    return std::memcmp(ours_surface->pixels, peer_surface->pixels, bytes) == 0 &&
           std::memcmp(ours_surface->pixels, plain_surface->pixels, bytes) == 0;
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

void BM_dungeon_draw_view(benchmark::State& st) {
  Scene& s = scene();
  for (auto _ : st) {
    for (int f = 0; f < 2; ++f)
      if (s.ours(f) != Error::None) return st.SkipWithError("dungeon_draw_frame failed");
    benchmark::ClobberMemory();
  }
}

void BM_sdl_fill_index8_blits(benchmark::State& st) {
  Scene& s = scene();
  for (auto _ : st) {
    for (int f = 0; f < 2; ++f)
      if (s.peer(f) != 0) return st.SkipWithError(SDL_GetError());
    benchmark::ClobberMemory();
  }
}

void BM_plain_palette_drawer(benchmark::State& st) {
  Scene& s = scene();
  for (auto _ : st) {
    for (int f = 0; f < 2; ++f) s.plain(f);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_dungeon_draw_view);
BENCHMARK(BM_plain_palette_drawer);
BENCHMARK(BM_sdl_fill_index8_blits);

}  // namespace
}  // namespace kz3

int main(int argc, char** argv) {
  kz3::Scene& s = kz3::scene();
  for (int f = 0; f < 2; ++f) {
    const kz3::Error e = s.ours(f);
    const int p = s.peer(f);
    s.plain(f);
    if (e != kz3::Error::None || p != 0 || !s.same()) {
      std::fprintf(stderr,
                   "bench_dungeon_view: frame %u differs from the plain drawer's or SDL's "
                   "(%.*s; %s)\n",
                   kz3::kFrames[f], int(kz3::error_name(e).size()), kz3::error_name(e).data(),
                   p ? SDL_GetError() : "");
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  const double ours = rep.seconds_of("BM_dungeon_draw_view");
  kz3::bench::print_summary({"dungeon view, frames 0 and 3", "plain palette drawer", ours,
                             rep.seconds_of("BM_plain_palette_drawer"), 1.2});
  kz3::bench::print_summary({"dungeon view, frames 0 and 3",
                             "SDL fill + INDEX8 blits (second comparison)", ours,
                             rep.seconds_of("BM_sdl_fill_index8_blits"), 0});
  benchmark::Shutdown();
  return rep.exit_code();
}
