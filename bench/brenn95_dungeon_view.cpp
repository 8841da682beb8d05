// bench_brenn95_dungeon_view: one frame of the brenn95 dungeon view
// (brenn95_map_draw_view) in the standing mode 0 and the turning mode 3,
// each with the view bytes that draw the most pieces, delay 0, staged in
// slot 15 and copied onto slot 0, beside a plain composer of the same frame:
// memset of the canvas, memcpy (std::reverse_copy when mirrored) of the same
// piece rows and memcpy of its 240 rows onto slot 0 (goal: at most 1.2x its
// time). The canvases and slot 0 are checked byte-identical once. The goal
// rows time the two in pairs (bench::run_in_pairs): 128 frames of one, then
// 128 of the other; the rows of the two benchmarks run one after the other
// stay beside them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "brenn95/map_images.h"
#include "runtimes/brenn95/brenn95_runtime.h"

namespace {

using namespace kz3;
using kz3::b95test::kWallPieces;
using kz3::b95test::piece_offset;

constexpr uint32_t kW = 352, kH = 240, kScreenW = 640, kScreenH = 400;
constexpr uint16_t kViewX = 144, kViewY = 80;
constexpr uint8_t kBackground = 15;

Error no_present(void*, const Brenn95Surface&, uint8_t, const uint8_t*, Brenn95Rect) {
  return Error::None;
}
Error no_wait(Brenn95Runtime&, uint32_t) { return Error::None; }

// A piece placed by the plain composer: canvas position, piece, mirrored.
struct Place {
  uint32_t x, y, piece;
  bool mirrored;
};

// Mode 0 with view bytes 14, 18, 15, 17 and 16 set (entries 2, 5, 7, 9 and
// 11): 14 pieces over the ceiling and floor.
const std::vector<Place> kMode0 = {
    {0, 0, 37, false},    {176, 0, 37, true},   {0, 160, 38, false},  {176, 160, 38, true},
    {0, 60, 7, false},    {16, 60, 7, true},    {32, 60, 6, true},    {304, 60, 6, false},
    {320, 60, 7, false},  {336, 60, 7, true},   {48, 32, 1, false},   {256, 32, 1, true},
    {96, 60, 5, false},   {144, 60, 6, false},  {160, 60, 7, false},  {176, 60, 7, true},
    {192, 60, 6, true},   {208, 60, 5, true}};
constexpr int kMode0View[] = {14, 18, 15, 17, 16};
// Mode 3 with view bytes 16, 17 and 6 (entries 1, 3 and 6).
const std::vector<Place> kMode3 = {
    {0, 0, 43, false}, {0, 160, 44, false}, {0, 64, 30, false}, {144, 40, 28, false},
    {224, 0, 29, false}};
constexpr int kMode3View[] = {16, 17, 6};

struct World {
  Brenn95Raster raster;
  Brenn95Runtime* runtime = new Brenn95Runtime;  // the wait's context only
  Brenn95MapContext* map = new Brenn95MapContext;
  std::vector<uint8_t> guest = std::vector<uint8_t>(kBrenn95GuestSize, 0);
  std::vector<uint8_t> wall = b95test::wall_image(0);
  std::vector<uint8_t> canvas = std::vector<uint8_t>(kW * kH);
  Brenn95MapState states[2];
  World() {
    raster.ops.present = no_present;
    raster.palette_applied = 1;
    if (brenn95_create_surface_slot(raster, 0, kScreenW, -static_cast<int32_t>(kScreenH)) !=
            Error::None ||
        brenn95_create_surface_slot(raster, 15, kW, -static_cast<int32_t>(kH)) != Error::None)
      std::abort();
    guest[8376] = kBackground;
    map->guest = guest;
    map->display = &raster;
    map->runtime = runtime;
    map->wait = no_wait;
    for (uint32_t n = 1; n <= 3; ++n) {
      Result<OwnedBytes> copy = OwnedBytes::copy_of(Allocator{}, wall);
      if (!copy.ok()) std::abort();
      map->assets[n] = std::move(copy.value);
    }
    for (Brenn95MapState& s : states) {
      s.viewport_x = kViewX;
      s.viewport_y = kViewY;
    }
    for (int v : kMode0View) states[0].view[v] = 1;
    for (int v : kMode3View) states[1].view[v] = 1;
  }
  ~World() {
    for (uint32_t n : {0u, 15u}) (void)brenn95_free_surface_slot(raster, n);
    delete map;
    delete runtime;
  }
  uint8_t* screen_line(uint32_t y) {
    return raster.surfaces[0].pixels + uint64_t{y} * raster.surfaces[0].stride;
  }
};

World& world() {
  static World w;
  return w;
}

// The plain composer: the same frame with memset, memcpy and reverse_copy.
void plain_frame(World& w, const std::vector<Place>& places) {
  uint8_t* canvas = w.canvas.data();
  std::memset(canvas, kBackground, kW * kH);
  for (const Place& p : places) {
    const uint32_t pw = kWallPieces[p.piece][0], ph = kWallPieces[p.piece][1];
    const uint8_t* src = w.wall.data() + piece_offset(p.piece);
    uint8_t* dst = canvas + p.y * kW + p.x;
    for (uint32_t row = 0; row < ph; ++row, src += pw, dst += kW) {
      if (p.mirrored)
        std::reverse_copy(src, src + pw, dst);
      else
        std::memcpy(dst, src, pw);
    }
  }
  for (uint32_t y = 0; y < kH; ++y) std::memcpy(w.screen_line(kViewY + y) + kViewX, canvas + y * kW, kW);
}

// One frame of each composer in mode 0 or 3.
bool draw_view(uint32_t mode) {
  World& w = world();
  const bool ok = brenn95_map_draw_view(*w.map, w.states[mode == 0 ? 0 : 1], mode) == Error::None;
  benchmark::ClobberMemory();
  return ok;
}
void plain_view(uint32_t mode) {
  plain_frame(world(), mode == 0 ? kMode0 : kMode3);
  benchmark::ClobberMemory();
}

void BM_map_draw_view(benchmark::State& state) {
  const uint32_t mode = static_cast<uint32_t>(state.range(0));
  for (auto _ : state)
    if (!draw_view(mode)) state.SkipWithError("draw failed");
}
void BM_plain_composer(benchmark::State& state) {
  const uint32_t mode = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) plain_view(mode);
}

// 128 frames of each in turn.
void BM_pairs(benchmark::State& state) {
  const uint32_t mode = static_cast<uint32_t>(state.range(0));
  bench::run_in_pairs(
      state, 128, [mode] { return draw_view(mode); }, [mode] { plain_view(mode); });
}

BENCHMARK(BM_map_draw_view)->Arg(0)->Arg(3);
BENCHMARK(BM_plain_composer)->Arg(0)->Arg(3);
BENCHMARK(BM_pairs)->Arg(0)->Arg(3);

// Both composers leave the same canvas and the same view on slot 0.
bool same_results() {
  World& w = world();
  std::vector<uint8_t> screen(kW * kH);
  for (uint32_t mode : {0u, 3u}) {
    if (brenn95_map_draw_view(*w.map, w.states[mode == 0 ? 0 : 1], mode) != Error::None)
      return false;
    for (uint32_t y = 0; y < kH; ++y)
      std::memcpy(screen.data() + y * kW, w.screen_line(kViewY + y) + kViewX, kW);
    if (std::memcmp(screen.data(), w.map->canvas, kW * kH) != 0) return false;
    std::memset(w.raster.surfaces[0].pixels, 0, w.raster.surfaces[0].length);
    plain_frame(w, mode == 0 ? kMode0 : kMode3);
    if (std::memcmp(w.canvas.data(), w.map->canvas, kW * kH) != 0) return false;
    for (uint32_t y = 0; y < kH; ++y)
      if (std::memcmp(screen.data() + y * kW, w.screen_line(kViewY + y) + kViewX, kW) != 0)
        return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!same_results()) {
    std::fprintf(stderr, "the dungeon view and the plain composer disagree\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  bench::PeerReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double goal = 1 / 1.2;
  for (const char* mode : {"0", "3"}) {
    const std::string row = std::string("brenn95 dungeon view, mode ") + mode;
    const std::string pairs = std::string("BM_pairs/") + mode;
    bench::print_pair_rows(reporter, row, "plain composer (memset, memcpy rows)", pairs,
                           std::string("BM_map_draw_view/") + mode,
                           std::string("BM_plain_composer/") + mode, goal);
  }
  benchmark::Shutdown();
  return reporter.exit_code();
}
