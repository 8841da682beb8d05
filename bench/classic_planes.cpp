// bench_classic_planes: the classic planes' fill of the 640 x 400 screen and
// the column copy of the whole screen from plane 1 to plane 0, beside memset
// and memcpy of the same 400 rows of 640 bytes; and the keyed copies: the
// keyed column copy of the whole screen (half of the source the key
// colour) and the tactical view's 19 x 9 keyed pixel copies of 32 x 32
// unit tiles, each beside a select loop over the same clipped rows
// (s ^ ((s ^ d) & m), which the compiler vectorises), and the screen also
// beside SDL's colour-keyed blit of INDEX8 surfaces. The keyed rows are
// timed in pairs (bench::run_in_pairs). Every result is compared byte for
// byte with its peer's once.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "runtimes/classic/graphics/classic_planes.h"

namespace {

constexpr int kWidth = 640;
constexpr int kLines = 400;
constexpr size_t kPitch = 640;
constexpr uint8_t kKey = 8;  // the planes' key colour at start
constexpr int kTileColumns = 19, kTileRows = 9, kTile = 32;

// A keyed source: runs of the key and of the 15 other colours, half of each.
uint8_t keyed_pixel(size_t i) {
  const size_t x = i % kPitch, y = i / kPitch;
  const auto colour = uint8_t((x * 7 + y * 13) % 15);
  return ((x / 7 + y / 3) & 1) ? kKey : uint8_t(colour + (colour >= kKey));
}
uint8_t screen_pixel(size_t i) { return uint8_t((i * 3 + 1) % 16); }

struct Planes {
  kz3::ClassicPlanes p;
  Planes() {
    if (kz3::classic_planes_init(p, {}) != kz3::Error::None) std::abort();
    for (size_t i = 0; i < kz3::kClassicPlaneBytes; ++i) {
      p.planes[1][i] = uint8_t(i * 7 % 13);
      p.planes[2][i] = keyed_pixel(i);
    }
  }
  ~Planes() { kz3::classic_free_buffers(p); }
};

Planes& planes() {
  static Planes p;
  return p;
}

// The peers' plane: rows of 640 bytes, as the planes lay them out.
std::vector<uint8_t>& peer_plane() {
  static std::vector<uint8_t> v(kz3::kClassicPlaneBytes, 0);
  return v;
}

void start_screens() {
  for (size_t i = 0; i < kz3::kClassicPlaneBytes; ++i)
    planes().p.planes[0][i] = peer_plane()[i] = screen_pixel(i);
}

// --- The keyed copies and their peer ----------------------------------------------

// The peer: each destination byte the source byte unless it is the key, as
// a select without a branch, over rows already clipped.
void select_rows(uint8_t* d, const uint8_t* s, size_t n, size_t lines, uint8_t key) {
  for (size_t y = 0; y < lines; ++y, s += kPitch, d += kPitch)
    for (size_t x = 0; x < n; ++x) {
      const uint8_t m = s[x] == key ? 0xFF : 0;
      d[x] = uint8_t(s[x] ^ ((s[x] ^ d[x]) & m));
    }
}

// Plane 2 keyed onto plane 0, the whole screen in columns.
void ours_screen() {
  kz3::classic_plane_blit(planes().p, 0, 0, kWidth / 8 - 1, kLines - 1, 2, 0, 0, 0, true);
  benchmark::ClobberMemory();
}
void peer_screen() {
  select_rows(peer_plane().data(), planes().p.planes[2], kWidth, kLines, kKey);
  benchmark::ClobberMemory();
}

// The tactical view's cells: tile k of the sheet in rows 320 and 352 of
// plane 2 onto the cell whose corner is (16 + 32 c, 16 + 32 l).
struct Tile {
  int64_t sx, sy, dx, dy;
};
Tile tile(int c, int l) {
  const int k = (c + 7 * l) % 40;
  return {int64_t{kTile} * (k % 20), 320 + int64_t{kTile} * (k / 20), 16 + int64_t{kTile} * c,
          16 + int64_t{kTile} * l};
}

void ours_tiles() {
  kz3::ClassicPlanes& p = planes().p;
  for (int l = 0; l < kTileRows; ++l)
    for (int c = 0; c < kTileColumns; ++c) {
      const Tile t = tile(c, l);
      kz3::classic_plane_copy_keyed(p, t.sx, t.sy, t.sx + kTile - 1, t.sy + kTile - 1, 2, t.dx,
                                    t.dy, 0, true);
    }
  benchmark::ClobberMemory();
}
void peer_tiles() {
  const uint8_t* s = planes().p.planes[2];
  uint8_t* d = peer_plane().data();
  for (int l = 0; l < kTileRows; ++l)
    for (int c = 0; c < kTileColumns; ++c) {
      const Tile t = tile(c, l);
      select_rows(d + t.dy * kPitch + t.dx, s + t.sy * kPitch + t.sx, kTile, kTile, kKey);
    }
  benchmark::ClobberMemory();
}

// SDL's colour-keyed blit of the same screen.
uint8_t sdl_source(int x, int y) { return keyed_pixel(size_t(y) * kPitch + size_t(x)); }
uint8_t sdl_screen_pixel(int x, int y) { return screen_pixel(size_t(y) * kPitch + size_t(x)); }
struct SdlScreen : kz3::bench::SdlKeyedSurfaces {
  SdlScreen() : SdlKeyedSurfaces(kWidth, kLines, kKey, sdl_source, sdl_screen_pixel) {}
  bool run() { return blit(); }
};

SdlScreen& sdl_screen() {
  static SdlScreen s;
  return s;
}

void BM_classic_keyed_screen(benchmark::State& state) {
  for (auto _ : state) ours_screen();
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kLines);
}
void BM_select_screen(benchmark::State& state) {
  for (auto _ : state) peer_screen();
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kLines);
}
void BM_sdl_keyed_screen(benchmark::State& state) {
  SdlScreen& s = sdl_screen();
  for (auto _ : state) {
    if (!s.run()) return state.SkipWithError("blit failed");
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kLines);
}
void BM_classic_keyed_tiles(benchmark::State& state) {
  for (auto _ : state) ours_tiles();
}
void BM_select_tiles(benchmark::State& state) {
  for (auto _ : state) peer_tiles();
}
// Ours and the select loop in turn: 16 screens or 64 tile grids of each.
void BM_keyed_screen_pairs(benchmark::State& state) {
  kz3::bench::run_in_pairs(state, 16, ours_screen, peer_screen);
}
void BM_keyed_tiles_pairs(benchmark::State& state) {
  kz3::bench::run_in_pairs(state, 64, ours_tiles, peer_tiles);
}

// --- The fill and the plain column copy ----------------------------------------------

void BM_classic_fill(benchmark::State& state) {
  kz3::ClassicPlanes& p = planes().p;
  uint8_t colour = 1;
  for (auto _ : state) {
    kz3::classic_plane_fill_rect(p, 0, 0, 0, kWidth - 1, kLines - 1, colour);
    colour = uint8_t(colour % 15 + 1);
    benchmark::DoNotOptimize(p.planes[0]);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kLines);
}

void BM_memset_rows(benchmark::State& state) {
  uint8_t* d = peer_plane().data();
  uint8_t colour = 1;
  for (auto _ : state) {
    for (int y = 0; y < kLines; ++y) std::memset(d + y * kWidth, colour, kWidth);
    colour = uint8_t(colour % 15 + 1);
    benchmark::DoNotOptimize(d);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kLines);
}

void BM_classic_column_copy(benchmark::State& state) {
  kz3::ClassicPlanes& p = planes().p;
  for (auto _ : state) {
    kz3::classic_plane_blit(p, 0, 0, kWidth / 8 - 1, kLines - 1, 1, 0, 0, 0, false);
    benchmark::DoNotOptimize(p.planes[0]);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kLines);
}

void BM_memcpy_rows(benchmark::State& state) {
  const uint8_t* s = planes().p.planes[1];
  uint8_t* d = peer_plane().data();
  for (auto _ : state) {
    for (int y = 0; y < kLines; ++y) std::memcpy(d + y * kWidth, s + y * kWidth, kWidth);
    benchmark::DoNotOptimize(d);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kLines);
}

BENCHMARK(BM_classic_fill);
BENCHMARK(BM_memset_rows);
BENCHMARK(BM_classic_column_copy);
BENCHMARK(BM_memcpy_rows);
BENCHMARK(BM_classic_keyed_screen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_select_screen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_sdl_keyed_screen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_keyed_screen_pairs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_classic_keyed_tiles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_select_tiles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_keyed_tiles_pairs)->Unit(benchmark::kMicrosecond);

bool same_screens(const uint8_t* a, const uint8_t* b, const char* what) {
  if (std::memcmp(a, b, kz3::kClassicPlaneBytes) == 0) return true;
  std::fprintf(stderr, "%s: the planes and their peer disagree\n", what);
  return false;
}

// Once: every form gives its peer's bytes, the keyed ones from the same
// starting screen.
bool all_agree() {
  kz3::ClassicPlanes& p = planes().p;
  std::vector<uint8_t>& peer = peer_plane();
  kz3::classic_plane_fill_rect(p, 0, 0, 0, kWidth - 1, kLines - 1, 9);
  for (int y = 0; y < kLines; ++y) std::memset(peer.data() + y * kWidth, 9, kWidth);
  if (!same_screens(p.planes[0], peer.data(), "fill")) return false;
  kz3::classic_plane_blit(p, 0, 0, kWidth / 8 - 1, kLines - 1, 1, 0, 0, 0, false);
  for (int y = 0; y < kLines; ++y)
    std::memcpy(peer.data() + y * kWidth, p.planes[1] + y * kWidth, kWidth);
  if (!same_screens(p.planes[0], peer.data(), "column copy")) return false;
  start_screens();
  ours_screen();
  peer_screen();
  if (!same_screens(p.planes[0], peer.data(), "keyed screen")) return false;
  SdlScreen& s = sdl_screen();
  if (!s.ok || !s.run()) {
    std::fprintf(stderr, "SDL's keyed blit could not run: %s\n", SDL_GetError());
    return false;
  }
  for (int y = 0; y < kLines; ++y)
    if (std::memcmp(s.destination_row(y), peer.data() + size_t(y) * kPitch, kWidth) != 0) {
      std::fprintf(stderr, "SDL's keyed blit disagrees in row %d\n", y);
      return false;
    }
  start_screens();
  ours_tiles();
  peer_tiles();
  return same_screens(p.planes[0], peer.data(), "keyed tiles");
}

}  // namespace

int main(int argc, char** argv) {
  if (!all_agree()) return 1;
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  kz3::bench::print_summary({"classic fill 640x400", "memset of the rows",
                             rep.seconds_of("BM_classic_fill"), rep.seconds_of("BM_memset_rows"),
                             0.8, 0});
  kz3::bench::print_summary({"classic column copy 640x400", "memcpy of the rows",
                             rep.seconds_of("BM_classic_column_copy"),
                             rep.seconds_of("BM_memcpy_rows"), 0.8, 0});
  kz3::bench::print_pair_rows(rep, "classic keyed column copy 640x400, half key",
                              "select loop over the clipped rows", "BM_keyed_screen_pairs",
                              "BM_classic_keyed_screen", "BM_select_screen", 1.2);
  kz3::bench::print_summary({"classic keyed column copy 640x400, half key",
                             "SDL_SetColorKey + SDL_BlitSurface (INDEX8)",
                             rep.seconds_of("BM_classic_keyed_screen"),
                             rep.seconds_of("BM_sdl_keyed_screen"), 0, 0});
  kz3::bench::print_pair_rows(rep, "classic keyed 32x32 tiles, 19 x 9 cells",
                              "select loop over the clipped rows", "BM_keyed_tiles_pairs",
                              "BM_classic_keyed_tiles", "BM_select_tiles", 1.2);
  benchmark::Shutdown();
  return rep.exit_code();
}
