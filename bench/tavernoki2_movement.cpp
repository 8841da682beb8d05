// bench_tavernoki2_movement: the tavernoki2 battle grid's movement map, its
// reachable mask and one distance map for a unit on a 26 x 27 map with 64
// units and mixed terrain, beside a plain breadth-first search over a fixed
// ring of cells applying the same rules (classes, walls, friends passed,
// enemies blocking, zones of control ending a move) and the same checks of
// each cell (its coordinates, terrain and unit number), with the map's size
// read from the map as ours reads it. The cells both leave are compared
// once, before the runs. Neither side may allocate. The goal row times the
// two in pairs (bench::run_in_pairs).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bench_support.h"
#include "runtimes/tavernoki2/tavernoki2_battle.h"

namespace {

std::atomic<uint64_t> g_allocs{0};

}  // namespace

void* operator new(size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace kz3 {
namespace {

constexpr uint32_t kW = 26, kH = 27;
constexpr uint32_t kMover = 70;
constexpr uint32_t kFailed = 0xFFFFFFFF;  // what the peer answers when a cell fails its checks

struct Scene {
  Tavernoki2Map map;
  Tavernoki2Cell peer_cells[kT2MapCells];
  uint8_t mask[kT2MapCells] = {};
  uint8_t peer_mask[kT2MapCells] = {};
  uint16_t ring[kT2MapCells] = {};
  uint64_t origin = 0;

  Scene() {
    map.width = kW;
    map.height = kH;
    map.loaded = 1;
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (uint32_t n = 0; n < kT2MapCells; ++n) {
      Tavernoki2Cell& c = map.cells[n];
      c.column = static_cast<uint8_t>(n % 26);
      c.row = static_cast<uint8_t>(n / 26);
      const uint32_t roll = next() % 16;
      c.terrain = static_cast<uint8_t>(roll < 10 ? 0 : roll < 13 ? 1 : roll < 15 ? 2 : 3);
      if (roll == 15 && next() % 2) c.cell_flags = 0x80;
    }
    map.terrains[0].allowed_classes = 0xFF;
    map.terrains[1].allowed_classes = 0x01;
    map.terrains[2].allowed_classes = 0x03;
    map.terrains[3].allowed_classes = 0x02;
    map.unit_types[0].move_class = 1;
    map.unit_types[0].move_points = 6;
    map.unit_types[0].attack_range = 2;
    for (uint32_t i = 0; i < kT2Units; ++i) map.units[i].index = static_cast<uint8_t>(i);
    // 32 units a side.
    for (uint32_t placed = 0; placed < 64;) {
      const uint32_t n = next() % (kW * kH);
      Tavernoki2Cell& c = map.cells[n];
      if (c.cell_flags) continue;
      const uint32_t u = placed < 32 ? placed : 64 + placed - 32;
      Tavernoki2Unit& unit = map.units[u];
      unit.unit_flags = 2;
      unit.column = c.column;
      unit.row = c.row;
      c.cell_flags = 2;
      c.unit = static_cast<uint8_t>(u);
      ++placed;
    }
    // The mover in the middle, on open ground.
    Tavernoki2Unit& m = map.units[kMover];
    Tavernoki2Cell& old = map.cells[uint32_t{m.row} * 26 + m.column];
    old.cell_flags = 0;
    origin = 13 * 26 + 12;
    Tavernoki2Cell& mid = map.cells[origin];
    mid.cell_flags = 2;
    mid.terrain = 0;
    mid.unit = kMover;
    m.column = 12;
    m.row = 13;
  }

  uint32_t ours() {
    if (tavernoki2_movement_map(map, 0, kMover) != Error::None ||
        tavernoki2_reachable_cells(map, kMover, mask) != Error::None ||
        tavernoki2_range_map(map, origin) != Error::None)
      std::abort();
    return map.cells[0].move_distance;
  }

  // The neighbours of cell n of a map of w columns and h rows.
  static uint32_t neighbours(uint32_t w, uint32_t h, uint32_t n, uint32_t out[6]) {
    const uint32_t k = n % 26, r = n / 26;
    uint32_t c = 0;
    if (r > 0) out[c++] = n - 26;
    if (k > 0) out[c++] = n - 1;
    if (k + 1 < w) out[c++] = n + 1;
    if (r + 1 < h) {
      out[c++] = n + 26;
      if (k & 1) {
        out[c++] = n + 25;
        if (k + 1 < w) out[c++] = n + 27;
      }
    }
    if (!(k & 1) && r > 0) {
      if (k > 0) out[c++] = n - 27;
      if (k + 1 < w) out[c++] = n - 25;
    }
    return c;
  }

  // The same three results, written plainly, with the same checks of the
  // cells (their coordinates, terrain and unit numbers), in the peer's own
  // copy of the cells.
  uint32_t peer() {
    Tavernoki2Cell* cells = peer_cells;
    const uint8_t cls = map.unit_types[0].move_class;
    // The map's size, read once: 26 columns and 27 rows at most.
    const uint32_t w = std::min<uint32_t>(map.width, 26), h = std::min<uint32_t>(map.height, 27);
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t k = 0; k < w; ++k) {
        Tavernoki2Cell& c = cells[r * 26 + k];
        if (c.column != k || c.row != r) return kFailed;
        c.move_flags = c.range_distance = 0;
      }
    for (uint32_t n = 0; n < 26 * h; ++n) {
      if (n % 26 >= w) continue;
      Tavernoki2Cell& c = cells[n];
      if (c.terrain > 6) return kFailed;
      if (c.cell_flags & 0x81) {
        c.move_flags = 8;
        c.move_distance = 255;
        continue;
      }
      uint8_t t = 0;
      if (c.cell_flags & 2) {
        if (c.unit & 0x80) return kFailed;
        if (c.unit < 64) {
          uint32_t nb[6];
          const uint32_t m = neighbours(w, h, n, nb);
          for (uint32_t i = 0; i < m; ++i) cells[nb[i]].move_flags |= 1;
          t = 4;
        } else {
          t = c.unit == kMover ? 0 : 2;
        }
      }
      if (!(map.terrains[c.terrain].allowed_classes & cls)) t |= 8;
      c.move_flags |= t;
      c.move_distance = t < 4 ? 127 : 255;
    }
    cells[origin].move_distance = 0;
    uint32_t head = 0, tail = 0;
    ring[tail++] = static_cast<uint16_t>(origin);
    while (head != tail) {
      const uint32_t n = ring[head++];
      const int d = static_cast<int8_t>(cells[n].move_distance);
      if (d < 0 || d >= 126 || (cells[n].move_flags & 0x0C)) continue;
      uint32_t nb[6];
      const uint32_t m = neighbours(w, h, n, nb);
      for (uint32_t i = 0; i < m; ++i) {
        Tavernoki2Cell& c = cells[nb[i]];
        if (static_cast<int8_t>(c.move_distance) <= d + 1) continue;
        c.move_distance = static_cast<uint8_t>((c.move_flags & 1) << 7 | (d + 1));
        ring[tail++] = static_cast<uint16_t>(nb[i]);
      }
    }
    const uint8_t points = map.unit_types[0].move_points;
    std::memset(peer_mask, 0, sizeof peer_mask);
    for (uint32_t n = 0; n < 26 * h; ++n) {
      if (n % 26 >= w) continue;
      Tavernoki2Cell& c = cells[n];
      c.move_distance &= 0x7F;
      if (c.move_distance > points || c.move_distance >= 127 || (c.move_flags & 4))
        c.move_distance = 255;
      else if (!(c.move_flags & 2))
        peer_mask[n] = 1;
      c.range_distance = 127;
    }
    head = tail = 0;
    cells[origin].range_distance = 0;
    ring[tail++] = static_cast<uint16_t>(origin);
    while (head != tail) {
      const uint32_t n = ring[head++];
      const uint8_t d = cells[n].range_distance;
      if (d >= 49) continue;
      uint32_t nb[6];
      const uint32_t m = neighbours(w, h, n, nb);
      for (uint32_t i = 0; i < m; ++i)
        if (cells[nb[i]].range_distance > d + 1) {
          cells[nb[i]].range_distance = static_cast<uint8_t>(d + 1);
          ring[tail++] = static_cast<uint16_t>(nb[i]);
        }
    }
    return cells[0].move_distance;
  }

  bool same() {
    std::memcpy(peer_cells, map.cells, sizeof peer_cells);
    ours();
    if (peer() == kFailed) return false;
    return std::memcmp(map.cells, peer_cells, sizeof peer_cells) == 0 &&
           std::memcmp(mask, peer_mask, sizeof mask) == 0;
  }
};

Scene& scene() {
  static Scene* s = new Scene;
  return *s;
}

void BM_tavernoki2_movement_maps(benchmark::State& st) {
  Scene& s = scene();
  const uint64_t before = g_allocs.load();
  for (auto _ : st) benchmark::DoNotOptimize(s.ours());
  if (g_allocs.load() != before) st.SkipWithError("the grid allocated");
}

void BM_plain_ring_bfs(benchmark::State& st) {
  Scene& s = scene();
  const uint64_t before = g_allocs.load();
  for (auto _ : st)
    if (s.peer() == kFailed) return st.SkipWithError("a cell failed the peer's checks");
  if (g_allocs.load() != before) st.SkipWithError("the peer allocated");
}

// 64 searches of ours, then 64 of the peer, in turn.
void BM_pairs(benchmark::State& st) {
  Scene& s = scene();
  bench::run_in_pairs(
      st, 64, [&] { benchmark::DoNotOptimize(s.ours()); },
      [&] { return s.peer() != kFailed; });
}

BENCHMARK(BM_tavernoki2_movement_maps);
BENCHMARK(BM_plain_ring_bfs);
BENCHMARK(BM_pairs);

}  // namespace
}  // namespace kz3

int main(int argc, char** argv) {
  if (!kz3::scene().same()) {
    std::fprintf(stderr, "the grid's cells and the peer's differ\n");
    return 1;
  }
  return kz3::bench::run_beside_peer(
      argc, argv,
      {"tavernoki2 movement map, reachable mask, distance map (26 x 27, 64 units)",
       "plain ring-queue breadth-first search, same checks", "BM_tavernoki2_movement_maps",
       "BM_plain_ring_bfs", 1.0, "BM_pairs"});
}
