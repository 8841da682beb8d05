// bench_brenn95_dungeon_view: one frame of the brenn95 dungeon view
// (brenn95_map_draw_view) in the standing mode 0 and the turning mode 3,
// each with the view bytes that draw the most pieces, delay 0, composed in
// slot 15 and copied onto slot 0, beside a plain composer of the same frame
// that draws straight into slot 15 too: every piece of its list checked
// first (inside the canvas, inside the wall image) and the staging slot's
// shape, then memset of the frame, memcpy (std::reverse_copy when
// mirrored) of the same piece rows and memcpy of its 240 rows onto slot 0
// after checking that they fit. Slots 15 and 0 are checked byte-identical
// once. The goal rows time the two in pairs (bench::run_in_pairs): 128
// frames of one, then 128 of the other; the rows of the two benchmarks run
// one after the other stay beside them.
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

// The same with where the piece lies in the wall image, worked out once.
struct Laid {
  uint32_t x, y, offset, width, height;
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
  Brenn95MapState states[2];
  std::vector<Laid> laid[2];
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
    for (int m = 0; m < 2; ++m)
      for (const Place& p : m == 0 ? kMode0 : kMode3)
        laid[m].push_back({p.x, p.y, uint32_t(piece_offset(p.piece)), kWallPieces[p.piece][0],
                           kWallPieces[p.piece][1], p.mirrored});
  }
  ~World() {
    for (uint32_t n : {0u, 15u}) (void)brenn95_free_surface_slot(raster, n);
    delete map;
    delete runtime;
  }
  uint8_t* screen_line(uint32_t y) {
    return raster.surfaces[0].pixels + uint64_t{y} * raster.surfaces[0].stride;
  }
  const Brenn95Surface& staging() const { return raster.surfaces[15]; }
};

World& world() {
  static World w;
  return w;
}

// The plain composer: every piece and the staging slot checked, then the
// frame drawn into slot 15 with memset, memcpy and reverse_copy, then its
// rows copied onto slot 0 once they are known to fit. False when a check
// fails, before anything is drawn.
bool plain_frame(World& w, const std::vector<Laid>& pieces) {
  const uint64_t image = w.wall.size();
  for (const Laid& p : pieces)
    if (p.x + p.width > kW || p.y + p.height > kH ||
        uint64_t{p.offset} + uint64_t{p.width} * p.height > image)
      return false;
  const Brenn95Surface& stage = w.staging();
  if (!stage.pixels || stage.width != kW || stage.height != kH || stage.stride != kW)
    return false;
  uint8_t* canvas = stage.pixels;
  std::memset(canvas, kBackground, kW * kH);
  for (const Laid& p : pieces) {
    const uint8_t* src = w.wall.data() + p.offset;
    uint8_t* dst = canvas + p.y * kW + p.x;
    for (uint32_t row = 0; row < p.height; ++row, src += p.width, dst += kW) {
      if (p.mirrored)
        std::reverse_copy(src, src + p.width, dst);
      else
        std::memcpy(dst, src, p.width);
    }
  }
  const Brenn95Surface& screen = w.raster.surfaces[0];
  if (kViewX + kW > screen.width || kViewY + kH > screen.height) return false;
  for (uint32_t y = 0; y < kH; ++y) std::memcpy(w.screen_line(kViewY + y) + kViewX, canvas + y * kW, kW);
  return true;
}

// One frame of each composer in mode 0 or 3.
bool draw_view(uint32_t mode) {
  World& w = world();
  const bool ok = brenn95_map_draw_view(*w.map, w.states[mode == 0 ? 0 : 1], mode) == Error::None;
  benchmark::ClobberMemory();
  return ok;
}
bool plain_view(uint32_t mode) {
  World& w = world();
  const bool ok = plain_frame(w, w.laid[mode == 0 ? 0 : 1]);
  benchmark::ClobberMemory();
  return ok;
}

void BM_map_draw_view(benchmark::State& state) {
  const uint32_t mode = static_cast<uint32_t>(state.range(0));
  for (auto _ : state)
    if (!draw_view(mode)) state.SkipWithError("draw failed");
}
void BM_plain_composer(benchmark::State& state) {
  const uint32_t mode = static_cast<uint32_t>(state.range(0));
  for (auto _ : state)
    if (!plain_view(mode)) state.SkipWithError("a check failed");
}

// 128 frames of each in turn.
void BM_pairs(benchmark::State& state) {
  const uint32_t mode = static_cast<uint32_t>(state.range(0));
  bench::run_in_pairs(
      state, 128, [mode] { return draw_view(mode); }, [mode] { return plain_view(mode); });
}

BENCHMARK(BM_map_draw_view)->Arg(0)->Arg(3);
BENCHMARK(BM_plain_composer)->Arg(0)->Arg(3);
BENCHMARK(BM_pairs)->Arg(0)->Arg(3);

// Both composers leave the same frame in slot 15 and the same view on
// slot 0.
bool same_results() {
  World& w = world();
  std::vector<uint8_t> staged(kW * kH), screen(kW * kH);
  for (uint32_t mode : {0u, 3u}) {
    if (brenn95_map_draw_view(*w.map, w.states[mode == 0 ? 0 : 1], mode) != Error::None)
      return false;
    std::memcpy(staged.data(), w.staging().pixels, kW * kH);
    for (uint32_t y = 0; y < kH; ++y)
      std::memcpy(screen.data() + y * kW, w.screen_line(kViewY + y) + kViewX, kW);
    if (std::memcmp(screen.data(), staged.data(), kW * kH) != 0) return false;
    std::memset(w.raster.surfaces[0].pixels, 0, w.raster.surfaces[0].length);
    std::memset(w.staging().pixels, 0, kW * kH);
    if (!plain_frame(w, w.laid[mode == 0 ? 0 : 1])) return false;
    if (std::memcmp(w.staging().pixels, staged.data(), kW * kH) != 0) return false;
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
  const double goal = 1.0;
  for (const char* mode : {"0", "3"}) {
    const std::string row = std::string("brenn95 dungeon view, mode ") + mode;
    const std::string pairs = std::string("BM_pairs/") + mode;
    bench::print_pair_rows(reporter, row, "plain composer into slot 15, pieces checked first", pairs,
                           std::string("BM_map_draw_view/") + mode,
                           std::string("BM_plain_composer/") + mode, goal);
  }
  benchmark::Shutdown();
  return reporter.exit_code();
}
