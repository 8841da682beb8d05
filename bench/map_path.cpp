// map_path.cpp: the map module's path_sprite (A* over the node grid, the
// sprite handed over to its walk) on a 105 x 111 serpentine maze, the
// longest path through it, beside a plain A* over the same cells: a
// std::priority_queue, arrays sized to the map, costs 1 and 2 and the same
// two-cell footprint. Both paths' costs are compared once. The goal row
// times the two in pairs (bench::run_in_pairs).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <queue>
#include <vector>

#include "bench_support.h"
#include "games/map/map.h"
#include "rows/game_descriptor.h"

namespace kz3 {
namespace {

constexpr uint32_t kW = 105, kH = 111;  // 11,655 cells

// Walls every fourth row, open at alternate ends by three cells: the
// corridors between them zigzag down the whole map.
bool wall(uint32_t x, uint32_t y) {
  if (y % 4 != 3) return false;
  const bool gap_right = (y / 4) % 2 == 0;
  return gap_right ? x < kW - 3 : x >= 3;
}

struct Maze {
  std::vector<uint8_t> image = std::vector<uint8_t>(kVmMemorySize);
  VmMemory memory;
  MapState* state = nullptr;
  uint32_t start_x = 0, start_y = 0, target_x = 0, target_y = 0;

  Maze() {
    const GameDescriptor* row = game_descriptor(GameId::Morivanta);
    memory = {image.data(), image.size(), row->layout, row->profile, row->flag_masks};
    const uint64_t base = row->layout->file_data_offset;
    if (vm_sysptr_write(memory, SysPtr::MpxOffset, 0x1000) != Error::None ||
        vm_sysptr_write(memory, SysPtr::CcdOffset, 0x20000) != Error::None)
      std::abort();
    uint8_t* mpx = image.data() + base + 0x1000;
    mpx[0] = kW, mpx[2] = kH;
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x) {
        uint8_t* c = mpx + 4 + (y * kW + x) * 3;
        c[0] = 1, c[1] = 0xFC, c[2] = wall(x, y) ? 0x8F : 0x0F;
      }
    // One 2 x 2 sprite at the top left; the target at the far end.
    uint8_t* ccd = image.data() + base + 0x20000;
    const uint8_t header[] = {8, 0, 23, 0, 25, 0, 25, 0};
    std::copy(std::begin(header), std::end(header), ccd);
    const uint8_t sprite[14] = {0x15, 0, 2, 2, 0, 0, 0, 0, 0, 0};
    std::copy(std::begin(sprite), std::end(sprite), ccd + 8);
    ccd[22] = 0xFF;
    ccd[23] = 27, ccd[27] = 0x96;
    state = map_state_create(Allocator{});
    if (!state) std::abort();
    state->memory = &memory;
    if (map_call(*state, uint32_t(MapOp::LoadTilemap), {}) != Error::None ||
        map_call(*state, uint32_t(MapOp::LoadSpriteScripts), {}) != Error::None)
      std::abort();
    // The last corridor runs right to left (the map has 27 walls, the last
    // open on the right): the goal stands at its left end.
    target_x = 0;
    target_y = kH - 2;
  }
  ~Maze() { map_state_destroy(state); }

  Error search() {
    MapArgs a;
    a.n[0] = 0, a.n[1] = target_x, a.n[2] = target_y;
    return map_call(*state, uint32_t(MapOp::PathSprite), a);
  }
};

Maze& maze() {
  static Maze m;
  return m;
}

// The plain peer.
struct Peer {
  std::vector<uint8_t> blocked = std::vector<uint8_t>(kW * kH);
  std::vector<uint32_t> cost = std::vector<uint32_t>(kW * kH);
  std::vector<uint32_t> parent = std::vector<uint32_t>(kW * kH);
  std::vector<uint8_t> closed = std::vector<uint8_t>(kW * kH);

  Peer() {
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x) blocked[y * kW + x] = wall(x, y);
  }
  bool footprint(uint32_t x, uint32_t y) const {
    if (x + 1 >= kW || y + 1 >= kH) return false;
    return !blocked[(y + 1) * kW + x] && !blocked[(y + 1) * kW + x + 1];
  }
  // The path's cost, 0 when there is none.
  uint32_t search(uint32_t sx, uint32_t sy, uint32_t gx, uint32_t gy) {
    std::fill(cost.begin(), cost.end(), UINT32_MAX);
    std::fill(closed.begin(), closed.end(), 0);
    using Entry = std::pair<uint32_t, uint32_t>;  // f, cell
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
    auto h = [&](uint32_t x, uint32_t y) {
      return (x > gx ? x - gx : gx - x) + (y > gy ? y - gy : gy - y);
    };
    const uint32_t s = sy * kW + sx, g = gy * kW + gx;
    cost[s] = 0;
    open.push({h(sx, sy), s});
    static constexpr int kDx[8] = {0, 0, -1, 1, -1, 1, -1, 1};
    static constexpr int kDy[8] = {-1, 1, 0, 0, -1, -1, 1, 1};
    while (!open.empty()) {
      const uint32_t p = open.top().second;
      open.pop();
      if (closed[p]) continue;
      closed[p] = 1;
      if (p == g) return cost[g];
      const int px = int(p % kW), py = int(p / kW);
      for (int i = 0; i < 8; ++i) {
        const int nx = px + kDx[i], ny = py + kDy[i];
        if (nx < 0 || ny < 0 || nx >= int(kW) || ny >= int(kH)) continue;
        if (!footprint(uint32_t(nx), uint32_t(ny))) continue;
        const uint32_t n = uint32_t(ny) * kW + uint32_t(nx);
        const uint32_t c = cost[p] + (i < 4 ? 1 : 2);
        if (c >= cost[n]) continue;
        cost[n] = c;
        parent[n] = p;
        open.push({c + h(uint32_t(nx), uint32_t(ny)), n});
      }
    }
    return 0;
  }
};

// The cost of the module's path list (goal first, the first step last).
uint32_t path_cost(const MapState& s, uint32_t sx, uint32_t sy) {
  uint32_t total = 0, x = sx, y = sy;
  for (uint64_t i = s.path.length; i-- > 0;) {
    const uint32_t nx = s.path.data[i] & 0xFFFF, ny = s.path.data[i] >> 16;
    total += (nx != x && ny != y) ? 2 : 1;
    x = nx, y = ny;
  }
  return total;
}

void BM_map_path_sprite(benchmark::State& state) {
  Maze& m = maze();
  for (auto _ : state) {
    if (m.search() != Error::None) state.SkipWithError("path_sprite failed");
    benchmark::DoNotOptimize(m.state->path.length);
  }
  state.counters["steps"] = double(m.state->path.length);
}

void BM_plain_astar(benchmark::State& state) {
  static Peer peer;
  uint32_t c = 0;
  for (auto _ : state) {
    c = peer.search(0, 0, maze().target_x, maze().target_y - 1);
    benchmark::DoNotOptimize(c);
  }
  state.counters["cost"] = double(c);
}

// Four searches of ours, then four of the peer, in turn.
void BM_pairs(benchmark::State& state) {
  static Peer peer;
  Maze& m = maze();
  bench::run_in_pairs(
      state, 4, [&] { return m.search() == Error::None; },
      [&] { return peer.search(0, 0, m.target_x, m.target_y - 1) != 0; });
}

BENCHMARK(BM_map_path_sprite);
BENCHMARK(BM_plain_astar);
BENCHMARK(BM_pairs);

// The two searches must agree on the cost of the path before either is timed.
bool costs_agree() {
  Maze& m = maze();
  Peer peer;
  if (m.search() != Error::None || m.state->path.length == 0) {
    std::fprintf(stderr, "map_path: path_sprite found no path\n");
    return false;
  }
  const uint32_t ours = path_cost(*m.state, 0, 0);
  const uint32_t theirs = peer.search(0, 0, m.target_x, m.target_y - 1);
  std::printf("path: %llu steps, cost %u (peer %u)\n",
              static_cast<unsigned long long>(m.state->path.length), ours, theirs);
  if (ours != theirs) std::fprintf(stderr, "map_path: costs differ\n");
  return ours == theirs;
}

}  // namespace
}  // namespace kz3

int main(int argc, char** argv) {
  if (!kz3::costs_agree()) return 1;
  return kz3::bench::run_beside_peer(
      argc, argv,
      {"path_sprite 105x111 serpentine maze", "plain A* (std::priority_queue)",
       "BM_map_path_sprite", "BM_plain_astar", 1.0, "BM_pairs"});
}
