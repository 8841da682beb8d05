// bench_tavernoki_cpu_search: one computer turn's searches on a full map (32
// units a side, mixed terrain costs): per side-1 unit the movement cost
// field, the range-19 mark field, the nearest base and the step toward the
// nearest enemy. The peer computes the same cost field with a plain bucket
// queue and the mark field from Manhattan distances for the same units;
// their costs and marks are compared with the module's once, before the
// runs. Neither side may allocate per unit.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "bench_support.h"
#include "games/tavernoki/tavernoki_map.h"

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

struct Scene {
  TavernokiMap m;
  std::vector<uint8_t> vm_bytes = std::vector<uint8_t>(4096, 0);
  VmMemory mem;
  std::vector<uint16_t> side1;  // cells of the side-1 units
  // The peer's fields and queue, sized once.
  uint8_t cost[kTkCells] = {};
  uint8_t mark[kTkCells] = {};
  uint16_t bucket[256][kTkCells] = {};
  uint16_t bucket_size[256] = {};

  Scene() {
    tavernoki_map_init(m);
    uint8_t* b = vm_bytes.data();
    const uint16_t w = 19, h = 11;
    std::memcpy(b + 1, &w, 2);
    std::memcpy(b + 3, &h, 2);
    for (uint32_t i = 0; i < kTkCells; ++i) b[5 + 4 * i] = static_cast<uint8_t>((i * 7 + i / 19) % 6);
    b[5 + 4 * (5 * 19 + 9)] = 2;  // a base cell
    mem.image = b;
    mem.size = vm_bytes.size();
    if (tavernoki_map_parse_cells(m, mem, 0) != Error::None) std::abort();
    for (uint32_t t = 0; t < 64; ++t) {
      TavernokiUnitType& x = m.types[t];
      for (uint32_t k = 0; k < 16; ++k) x.costs[k] = static_cast<uint8_t>(1 + (k + t) % 3);
      x.costs[5] = 0;  // impassable for everyone
      x.movement = 6;
      x.cls = 0x10;
      x.range = 3;
    }
    m.rules[2].events = 0xC0;
    // 32 units a side: side 0 in columns 0..3, side 1 in columns 15..18.
    for (uint32_t u = 0; u < 64; ++u) {
      const uint32_t col = u < 32 ? u % 4 : 15 + u % 4;
      const uint32_t row = (u % 32) / 4 + 1;
      TavernokiUnit& x = m.units[u];
      x.strength = 8;
      x.type = static_cast<uint8_t>(u);
      x.column = static_cast<uint8_t>(col);
      x.row = static_cast<uint8_t>(row);
      TavernokiCell& c = m.cells[row * 19 + col];
      c.terrain = 0;
      c.unit = static_cast<uint8_t>(u);
      c.side = u >= 32;
      if (u >= 32) side1.push_back(static_cast<uint16_t>(row * 19 + col));
    }
    m.side = 1;
  }

  // The module's searches for every side-1 unit.
  uint64_t ours() {
    uint64_t sum = 0;
    for (uint16_t cell : side1) {
      if (!tavernoki_map_compute_moves(m, cell).ok()) return 0;
      tavernoki_map_flood_range(m, 19, cell);
      TavernokiCpuUnit r;
      r.cell = cell;
      r.unit = m.cells[cell].unit;
      auto goal = tavernoki_cpu_nearest_goal(m, &r, 0);
      auto step = tavernoki_cpu_step_toward(m, cell, 3 * 19 + 4, 6);
      sum += goal.value + step.value + m.cells[0].cost;
    }
    return sum;
  }

  // A bucket queue over the same rules: zones of control, impassable
  // terrain, costs of first touch, cells past 79 not expanded.
  void peer_costs(uint16_t start) {
    const TavernokiUnitType& t = m.types[m.units[m.cells[start].unit].type];
    uint8_t enemy[kTkCells], zone[kTkCells], blocked[kTkCells];
    for (uint32_t i = 0; i < kTkCells; ++i) {
      const TavernokiCell& c = m.cells[i];
      enemy[i] = c.unit != 255 && c.side != m.side;
      blocked[i] = t.costs[c.terrain] == 0;
      zone[i] = 0;
      cost[i] = 255;
    }
    for (uint32_t i = 0; i < kTkCells; ++i) {
      if (!enemy[i]) continue;
      const TavernokiCell& c = m.cells[i];
      for (uint16_t n : {c.up, c.down, c.left, c.right})
        if (n != kTkNone && !enemy[n] && !blocked[n]) zone[n] = 1;
    }
    std::memset(bucket_size, 0, sizeof bucket_size);
    cost[start] = 0;
    const TavernokiCell& s = m.cells[start];
    for (uint16_t n : {s.up, s.down, s.left, s.right}) {
      if (n == kTkNone || enemy[n] || blocked[n]) continue;
      cost[n] = t.costs[m.cells[n].terrain];
      bucket[cost[n]][bucket_size[cost[n]]++] = n;
    }
    for (uint32_t i = 1; i < 80; ++i) {
      for (uint16_t k = 0; k < bucket_size[i]; ++k) {
        const uint16_t at = bucket[i][k];
        if (enemy[at] || blocked[at]) continue;
        const TavernokiCell& c = m.cells[at];
        for (uint16_t n : {c.up, c.down, c.left, c.right}) {
          if (n == kTkNone || cost[n] != 255) continue;
          if (zone[at] ? !enemy[n] : (enemy[n] || blocked[n])) continue;
          const uint32_t v = t.costs[m.cells[n].terrain] + i;
          cost[n] = static_cast<uint8_t>(v >= 255 ? 255 : v);
          if (cost[n] < 255) bucket[cost[n]][bucket_size[cost[n]]++] = n;
        }
      }
    }
  }

  void peer_marks(uint16_t start) {
    const int sc = start % 19, sr = start / 19;
    for (uint32_t i = 0; i < kTkCells; ++i) {
      const int d = std::abs(int(i % 19) - sc) + std::abs(int(i / 19) - sr);
      mark[i] = static_cast<uint8_t>(d == 0 ? 255 : d <= 1 || d > 19 ? 0 : 20 - d);
    }
  }

  uint64_t peer() {
    uint64_t sum = 0;
    for (uint16_t cell : side1) {
      peer_costs(cell);
      peer_marks(cell);
      sum += cost[0] + mark[0];
    }
    return sum;
  }

  // Costs and marks of both, unit by unit.
  bool same() {
    for (uint16_t cell : side1) {
      if (!tavernoki_map_compute_moves(m, cell).ok()) return false;
      peer_costs(cell);
      for (uint32_t i = 0; i < kTkCells; ++i)
        if (m.cells[i].cost != cost[i]) {
          std::fprintf(stderr, "cost of cell %u from %u: %u, peer %u\n", i, cell, m.cells[i].cost,
                       cost[i]);
          return false;
        }
      tavernoki_map_flood_range(m, 19, cell);
      peer_marks(cell);
      for (uint32_t i = 0; i < kTkCells; ++i)
        if (m.cells[i].mark != mark[i]) {
          std::fprintf(stderr, "mark of cell %u from %u: %u, peer %u\n", i, cell, m.cells[i].mark,
                       mark[i]);
          return false;
        }
    }
    return true;
  }
};

Scene& scene() {
  static Scene* s = new Scene();
  return *s;
}

void BM_tavernoki_cpu_turn_searches(benchmark::State& st) {
  Scene& s = scene();
  const uint64_t before = g_allocs.load();
  for (auto _ : st) benchmark::DoNotOptimize(s.ours());
  if (g_allocs.load() != before) st.SkipWithError("the searches allocated");
}

void BM_bucket_queue_and_manhattan(benchmark::State& st) {
  Scene& s = scene();
  const uint64_t before = g_allocs.load();
  for (auto _ : st) benchmark::DoNotOptimize(s.peer());
  if (g_allocs.load() != before) st.SkipWithError("the peer allocated");
}

BENCHMARK(BM_tavernoki_cpu_turn_searches);
BENCHMARK(BM_bucket_queue_and_manhattan);

}  // namespace
}  // namespace kz3

int main(int argc, char** argv) {
  if (!kz3::scene().same()) {
    std::fprintf(stderr, "the module's fields and the peer's differ\n");
    return 1;
  }
  return kz3::bench::run_beside_peer(
      argc, argv,
      {"tavernoki computer turn searches", "bucket queue + Manhattan marks",
       "BM_tavernoki_cpu_turn_searches", "BM_bucket_queue_and_manhattan", 1.0});
}
