// map_draw.cpp: the map module's draw_tiles of a 40 x 30 view with all four
// layers in every cell, pacing off, beside plain tile loops over the same
// sheets, bitmaps and palettes (in mode 0 a memcpy of each row of the lower
// tile and d = s != key ? s : d for the three upper layers onto an 8-bit
// screen; in the other mode a palette store per pixel onto an RGB24 screen,
// index 0 of the upper layers left out), and, as a second comparison,
// beside SDL_BlitSurface of the same tiles (from INDEX8 sheets, the
// bitmaps' rows flipped beforehand, colour-keyed for the upper layers).
// Every screen is compared with ours byte for byte once.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "games/map/map.h"
#include "rows/game_descriptor.h"

namespace kz3 {
namespace {

// Draws one map view three ways, through the map module, with plain loops and with SDL blits, each
// onto a screen of its own. A Scene is built per mode; its constructor fills the view cells, the
// tile sheets and the palettes once, and both peers then read the cells from the module's own
// state, so all three work from the same tiles. main checks both scenes with same() before the
// timings start. The view covers the whole 640 x 480 screen with an opaque lower layer, so the
// screens need no clearing between draws.
constexpr uint32_t kViewW = 40, kViewH = 30;
constexpr uint8_t kMask = 0x3C;

struct Scene {
  uint32_t mode;
  PlatformContext pc;
  GfxContext gfx;
  GfxServiceRecord record;
  std::vector<uint8_t> image = std::vector<uint8_t>(kVmMemorySize);
  VmMemory memory;
  EngineServiceTable services;
  MapState* state = nullptr;
  // The peer's surfaces: screen, and the sheets opaque and keyed.
  SDL_Surface* screen = nullptr;
  SDL_Surface* plain_screen = nullptr;  // the plain tile loops' screen
  // a_plain and a_keyed lie over the same pixels. They are two surfaces because SDL keeps the
  // colour key per surface, and the lower layer has to be drawn without one.
  SDL_Surface* a_plain = nullptr;
  SDL_Surface* a_keyed = nullptr;
  SDL_Surface* b_keyed = nullptr;
  std::vector<uint8_t> a_rows, b_rows;  // the bitmaps top row first

  explicit Scene(uint32_t m) : mode(m) {
    GfxConfig cfg;
    cfg.depth = mode == 0 ? 8 : 24;
    // Slot 0 receives the module's drawing; slots 2 and 3 are the mode 0 sheets, of 40 x 16 = 640
    // and 20 x 8 = 160 tiles. The tile numbers given to the cells below stay inside these.
    cfg.surfaces[0] = {640, 480};
    cfg.surfaces[1] = {16, 16};
    cfg.surfaces[2] = {640, 256};
    cfg.surfaces[3] = {320, 128};
    cfg.screen = {640, 480};
    if (gfx_init(gfx, Allocator{}, bench::quiet_engine_services(pc), cfg, "bench", true, 1.0,
                 false) != Error::None)
      std::abort();
    record.gfx = &gfx;
    const GameDescriptor* row = game_descriptor(GameId::Morivanta);
    memory = {image.data(), image.size(), row->layout, row->profile, row->flag_masks};
    if (vm_sysvar_write(memory, SysVar::MaskColor, kMask) != Error::None) std::abort();
    state = map_state_create(Allocator{});
    if (!state) std::abort();
    state->mode = mode;
    state->memory = &memory;
    state->services = &services;
    state->surfaces = gfx_surface_services_a(&record);
    state->facts.draw_unpaced = 1;
    state->view_w = kViewW;
    state->view_h = kViewH;
    // Every cell: an opaque lower tile, two sprite tiles and an upper tile
    // over them, all with transparent pixels but the lower.
    for (uint32_t i = 0; i < kViewH; ++i)
      for (uint32_t j = 0; j < kViewW; ++j)
        state->view[i][j] = {int16_t((i * 7 + j) % 400), int16_t((i + j * 3) % 159 + 1),
                             int16_t((i * 5 + j) % 160), int16_t((i + j) % 160 + 1),
                             uint8_t((i + j) % 3 == 0)};
    // Sheet pixels: a pattern with every fourth pixel transparent.
    auto pixel = [this](uint32_t x, uint32_t y, uint32_t salt) {
      // Pixels whose x + y divides by 4 get the transparent index. Elsewhere the pattern may hit
      // that index by chance and is then moved up by one, so the clear share stays one in four: in
      // mode 0 at x = 8, y = 30 with salt 2, the sum 316 gives 0x3C, stored as 0x3D.
      const uint8_t v = uint8_t((x * 13 + y * 7 + salt) & 0xFF);
      const uint8_t clear = mode == 0 ? kMask : 0;
      return (x + y) % 4 == 0 ? clear : v == clear ? uint8_t(v + 1) : v;
    };
    SDL_Color colours[256];
    for (int i = 0; i < 256; ++i)
      colours[i] = {uint8_t(i * 3), uint8_t(255 - i), uint8_t(i * 11), 255};
    if (mode == 0) {
      for (uint32_t slot : {2u, 3u}) {
        SDL_Surface* s = gfx.slots[slot].surface;
        for (int y = 0; y < s->h; ++y)
          for (int x = 0; x < s->w; ++x)
            static_cast<uint8_t*>(s->pixels)[y * s->pitch + x] = pixel(x, y, slot);
      }
      screen = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 8, SDL_PIXELFORMAT_INDEX8);
      plain_screen = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 8, SDL_PIXELFORMAT_INDEX8);
      SDL_Surface* a = gfx.slots[2].surface;
      SDL_Surface* b = gfx.slots[3].surface;
      // These surfaces borrow the slot's pixels instead of copying them, so SDL reads the very
      // bytes the plain loops read.
      a_plain = SDL_CreateRGBSurfaceWithFormatFrom(a->pixels, a->w, a->h, 8, a->pitch,
                                                   SDL_PIXELFORMAT_INDEX8);
      a_keyed = SDL_CreateRGBSurfaceWithFormatFrom(a->pixels, a->w, a->h, 8, a->pitch,
                                                   SDL_PIXELFORMAT_INDEX8);
      b_keyed = SDL_CreateRGBSurfaceWithFormatFrom(b->pixels, b->w, b->h, 8, b->pitch,
                                                   SDL_PIXELFORMAT_INDEX8);
      // With equal palettes on both ends SDL copies the indices unchanged; with different ones it
      // would translate them to the closest colours. plain_screen needs none, as the loops store
      // indices directly.
      for (SDL_Surface* s : {screen, a_plain, a_keyed, b_keyed})
        SDL_SetPaletteColors(s->format->palette, colours, 0, 256);
    } else {
      a_rows.resize(kMapBitmapASize);
      b_rows.resize(kMapBitmapBSize);
      for (uint32_t y = 0; y < kMapBitmapAHeight; ++y)
        for (uint32_t x = 0; x < kMapBitmapAWidth; ++x) {
          a_rows[y * kMapBitmapAWidth + x] = pixel(x, y, 2);
          // The module's bitmap is stored bottom row first, so row 0 of a_rows goes to its last
          // row.
          state->bitmap_a[(kMapBitmapAHeight - 1 - y) * kMapBitmapAWidth + x] = pixel(x, y, 2);
        }
      for (uint32_t y = 0; y < kMapBitmapBHeight; ++y)
        for (uint32_t x = 0; x < kMapBitmapBWidth; ++x) {
          b_rows[y * kMapBitmapBWidth + x] = pixel(x, y, 3);
          state->bitmap_b[(kMapBitmapBHeight - 1 - y) * kMapBitmapBWidth + x] = pixel(x, y, 3);
        }
      SDL_Color colours_b[256];
      for (int i = 0; i < 256; ++i) {
        // The second palette differs from the first, so a tile drawn with the wrong one shows up
        // in same().
        colours_b[i] = {uint8_t(255 - i * 5), uint8_t(i * 2), uint8_t(i), 255};
        const uint8_t pa[4] = {colours[i].r, colours[i].g, colours[i].b, 255};
        const uint8_t pb[4] = {colours_b[i].r, colours_b[i].g, colours_b[i].b, 255};
        std::memcpy(state->palette_a[i], pa, 4);
        std::memcpy(state->palette_b[i], pb, 4);
      }
      screen = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 24, SDL_PIXELFORMAT_RGB24);
      plain_screen = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 24, SDL_PIXELFORMAT_RGB24);
      // The surface uses the vector's storage with a pitch of w, so a_rows and b_rows must not be
      // resized once this has run.
      auto sheet = [](std::vector<uint8_t>& rows, int w, int h, const SDL_Color* c) {
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(rows.data(), w, h, 8, w,
                                                           SDL_PIXELFORMAT_INDEX8);
        SDL_SetPaletteColors(s->format->palette, c, 0, 256);
        return s;
      };
      a_plain = sheet(a_rows, kMapBitmapAWidth, kMapBitmapAHeight, colours);
      a_keyed = sheet(a_rows, kMapBitmapAWidth, kMapBitmapAHeight, colours);
      b_keyed = sheet(b_rows, kMapBitmapBWidth, kMapBitmapBHeight, colours_b);
    }
    if (!screen || !plain_screen || !a_plain || !a_keyed || !b_keyed) std::abort();
    const uint32_t key = mode == 0 ? kMask : 0;
    SDL_SetColorKey(a_keyed, SDL_TRUE, key);
    SDL_SetColorKey(b_keyed, SDL_TRUE, key);
  }
  ~Scene() {
    // The sheets go before the gfx teardown because in mode 0 their pixels belong to the slots;
    // SDL doesn't free pixels it was handed. In the other mode the vectors outlive this body.
    for (SDL_Surface* s : {screen, plain_screen, a_plain, a_keyed, b_keyed}) SDL_FreeSurface(s);
    map_state_destroy(state);
    gfx_teardown(gfx);
  }

  Error draw() { return map_call(*state, uint32_t(MapOp::DrawTiles), {}); }

  // The sheet is cut into 16 x 16 tiles counted along the rows: on a 640-wide sheet tile 45 is
  // column 5 of row 1, at (80, 16). A tile of -1 means nothing to draw.
  void blit(SDL_Surface* sheet, int16_t tile, int x, int y) {
    if (tile == -1) return;
    const int columns = sheet->w / 16;
    SDL_Rect from{(tile % columns) * 16, (tile / columns) * 16, 16, 16};
    SDL_Rect to{x, y, 16, 16};
    SDL_BlitSurface(sheet, &from, screen, &to);
  }
  void peer_draw() {
    for (uint32_t i = 0; i < kViewH; ++i)
      for (uint32_t j = 0; j < kViewW; ++j) {
        const ViewCell& c = state->view[i][j];
        const int x = int(j) * 16, y = int(i) * 16;
        blit(a_plain, c.lower, x, y);
        blit(b_keyed, c.sprite1, x, y);
        // The second sprite counts only when there is a first, the same rule plain_draw applies by
        // passing -1.
        if (c.sprite1 != -1) blit(b_keyed, c.sprite2, x, y);
        blit(c.upper_from_b ? b_keyed : a_keyed, c.upper, x, y);
      }
  }

  // The strong peer: plain loops over each layer's tile in turn.
  // The key as the game's mask colour gives it, a value known at run time.
  uint8_t key = kMask;
  void tile_indexed(const SDL_Surface* sheet, int16_t tile, uint8_t* to, int pitch, bool keyed) {
    if (tile == -1) return;
    const int columns = sheet->w / 16;
    const uint8_t* from = static_cast<const uint8_t*>(sheet->pixels) +
                          size_t((tile / columns) * 16) * sheet->pitch + (tile % columns) * 16;
    for (int r = 0; r < 16; ++r, from += sheet->pitch, to += pitch) {
      if (!keyed) {
        std::memcpy(to, from, 16);
        continue;
      }
      // d = s != key ? s : d through a copy of the row and a byte mask, a
      // form the compiler turns into one vector compare and select.
      uint8_t row[16];
      // The row starts as the destination pixels, so a transparent source pixel only has to leave
      // its byte alone.
      std::memcpy(row, to, 16);
      for (int i = 0; i < 16; ++i) {
        // The comparison gives 0 or 1, and negating it gives a mask of 0x00 or 0xFF. With key
        // 0x3C, a source of 0x3C gives 0xFF and the old byte stays; 0x50 gives 0x00 and replaces
        // it.
        const uint8_t keep = uint8_t(-(from[i] == key));
        row[i] = uint8_t((from[i] & ~keep) | (row[i] & keep));
      }
      std::memcpy(to, row, 16);
    }
  }
  void tile_bitmap(const uint8_t* bitmap, uint32_t width, uint32_t height,
                   const uint8_t (*palette)[4], int16_t tile, uint8_t* to, int pitch, bool keyed) {
    // This test must come before the division, which is done unsigned and would turn -1 into a
    // huge tile number.
    if (tile == -1) return;
    const uint32_t columns = width / 16;
    // Tile rows count from the top of the picture, but the memory starts at its bottom row. With a
    // width of 320 and a height of 128, tile 45 is column 5 of tile row 2, so its top line is
    // memory row 128 - 32 - 1 = 95, starting at byte 80; the loop then steps back one row at a
    // time.
    const uint8_t* from = bitmap + size_t(height - 16 * (tile / columns) - 1) * width +
                          16 * (tile % columns);
    for (int r = 0; r < 16; ++r, from -= width, to += pitch)
      for (int i = 0; i < 16; ++i)
        if (!keyed || from[i] != 0) std::memcpy(to + 3 * i, palette[from[i]], 3);
  }
  void plain_draw() {
    uint8_t* pixels = static_cast<uint8_t*>(plain_screen->pixels);
    const int pitch = plain_screen->pitch;
    const SDL_Surface* a = gfx.slots[2].surface;
    const SDL_Surface* b = gfx.slots[3].surface;
    for (uint32_t i = 0; i < kViewH; ++i)
      for (uint32_t j = 0; j < kViewW; ++j) {
        const ViewCell& c = state->view[i][j];
        const int16_t tiles[4] = {c.lower, c.sprite1, c.sprite1 == -1 ? int16_t{-1} : c.sprite2,
                                  c.upper};
        for (int layer = 0; layer < 4; ++layer) {
          const bool from_b = layer == 1 || layer == 2 || (layer == 3 && c.upper_from_b);
          if (mode == 0) {
            tile_indexed(from_b ? b : a, tiles[layer],
                         pixels + size_t(16 * i) * pitch + 16 * j, pitch, layer != 0);
          } else {
            // A tile is 16 pixels of 3 bytes, hence 48 * j: cell i = 2, j = 5 starts 32 rows down
            // at byte 240.
            uint8_t* to = pixels + size_t(16 * i) * pitch + 48 * j;
            if (from_b)
              tile_bitmap(state->bitmap_b, kMapBitmapBWidth, kMapBitmapBHeight, state->palette_b,
                          tiles[layer], to, pitch, layer != 0);
            else
              tile_bitmap(state->bitmap_a, kMapBitmapAWidth, kMapBitmapAHeight, state->palette_a,
                          tiles[layer], to, pitch, layer != 0);
          }
        }
      }
  }

  bool same() {
    if (draw() != Error::None) return false;
    peer_draw();
    plain_draw();
    SDL_Surface* ours = gfx.slots[0].surface;
    // Only the visible bytes of a row are compared, 640 or 1920, since the pitches may differ and
    // padding isn't part of the picture.
    const int bytes = 640 * (mode == 0 ? 1 : 3);
    for (int y = 0; y < 480; ++y)
      for (SDL_Surface* other : {screen, plain_screen})
        if (std::memcmp(static_cast<uint8_t*>(ours->pixels) + y * ours->pitch,
                        static_cast<uint8_t*>(other->pixels) + y * other->pitch, size_t(bytes)))
          return false;
    return true;
  }
};

// Both scenes are built on the first call, whichever mode it asks for. main makes that call before
// the benchmarks run, so the set-up isn't timed.
Scene& scene(uint32_t mode) {
  static Scene indexed(0), rgb(1);
  return mode == 0 ? indexed : rgb;
}

void BM_map_draw_tiles(benchmark::State& state, uint32_t mode) {
  Scene& s = scene(mode);
  for (auto _ : state)
    if (s.draw() != Error::None) state.SkipWithError("draw_tiles failed");
}

void BM_sdl_blit_tiles(benchmark::State& state, uint32_t mode) {
  Scene& s = scene(mode);
  for (auto _ : state) {
    s.peer_draw();
    benchmark::DoNotOptimize(s.screen->pixels);
  }
}

void BM_plain_tile_loops(benchmark::State& state, uint32_t mode) {
  Scene& s = scene(mode);
  for (auto _ : state) {
    s.plain_draw();
    benchmark::DoNotOptimize(s.plain_screen->pixels);
    benchmark::ClobberMemory();
  }
}

// The capture name becomes part of the benchmark's name, as in BM_map_draw_tiles/mode0. main
// builds the same strings to look up the times, so the two must change together.
BENCHMARK_CAPTURE(BM_map_draw_tiles, mode0, 0u);
BENCHMARK_CAPTURE(BM_plain_tile_loops, mode0, 0u);
BENCHMARK_CAPTURE(BM_sdl_blit_tiles, mode0, 0u);
BENCHMARK_CAPTURE(BM_map_draw_tiles, bitmaps, 1u);
BENCHMARK_CAPTURE(BM_plain_tile_loops, bitmaps, 1u);
BENCHMARK_CAPTURE(BM_sdl_blit_tiles, bitmaps, 1u);

}  // namespace
}  // namespace kz3

int main(int argc, char** argv) {
  // This has to come before the first scene is built, which starts up gfx. The last argument, 0,
  // keeps a driver already chosen in the environment; otherwise the dummy one is used, which needs
  // no display.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  for (uint32_t mode : {0u, 1u})
    if (!kz3::scene(mode).same()) {
      std::fprintf(stderr, "map_draw: mode %u differs from the plain loops or the SDL blits\n",
                   mode);
      return 1;
    }
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  for (const char* mode : {"mode0", "bitmaps"}) {
    const std::string row = std::string("draw_tiles 40x30, ") +
                            (mode[0] == 'm' ? "8-bit sheets" : "bitmaps onto RGB24");
    const double ours = rep.seconds_of(std::string("BM_map_draw_tiles/") + mode);
    kz3::bench::print_summary({row, "plain tile loops", ours,
                               rep.seconds_of(std::string("BM_plain_tile_loops/") + mode), 1.2, 0});
    kz3::bench::print_summary({row, "SDL_BlitSurface (second comparison)", ours,
                               rep.seconds_of(std::string("BM_sdl_blit_tiles/") + mode), 0, 0});
  }
  benchmark::Shutdown();
  return rep.exit_code();
}
