// games/map/map_path.cpp: path finding (A* with a min-heap over the 640 x 480
// node grid, indexed by map position) and path walking, which takes the
// sprite's script over until the path ends or is cancelled. The heap's tie
// rules and the neighbour order fix which of equal paths is found.
#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "games/map/map_private.h"

namespace kz3 {
namespace {

constexpr uint8_t kNoParent = 0xFF;

uint32_t pos(uint32_t x, uint32_t y) { return x | y << 16; }
uint32_t pos_x(uint32_t p) { return p & 0xFFFF; }
uint32_t pos_y(uint32_t p) { return p >> 16; }

// Rows of the map's width hold every position a search can reach but a
// start outside the map; the rows up to the map's last or the start's are
// reset, which is every node the search can read.
void new_search(MapState& s, uint32_t start_x, uint32_t start_y) {
  s.node_stride = s.map_w < kMapGridWidth && start_x < s.map_w ? s.map_w : kMapGridWidth;
  uint64_t rows = s.map_h > start_y ? s.map_h : uint64_t{start_y} + 1;
  if (rows > kMapGridHeight) rows = kMapGridHeight;
  const uint64_t n = rows * s.node_stride;
  std::fill(s.node_cost, s.node_cost + n, uint16_t{0xFFFF});
  std::fill(s.node_estimate, s.node_estimate + n, uint16_t{0x7FFF});
  std::memset(s.node_parent, kNoParent, n);
  std::memset(s.node_not_open, 1, n);
}

// The node of a position inside the grid (x < 640, y < 480, x below the
// row length).
uint32_t node_of(const MapState& s, uint32_t x, uint32_t y) { return y * s.node_stride + x; }

Error list_append(MapState& s, MapCellList& l, uint32_t v) {
  if (l.length == l.capacity) {
    const uint64_t cap = l.capacity + l.capacity / 2 + 32;
    if (cap > (uint64_t{1} << 32)) return Error::PathTooLarge;
    void* p = allocator_alloc(s.allocator, sizeof(uint32_t) * cap, alignof(uint32_t));
    if (!p) return Error::OutOfMemory;
    if (l.data) {
      std::memcpy(p, l.data, sizeof(uint32_t) * l.length);
      allocator_free(s.allocator, l.data, sizeof(uint32_t) * l.capacity, alignof(uint32_t));
    }
    l.data = static_cast<uint32_t*>(p);
    l.capacity = cap;
  }
  l.data[l.length++] = v;
  return Error::None;
}

void list_free(MapState& s, MapCellList& l) {
  if (l.data) allocator_free(s.allocator, l.data, sizeof(uint32_t) * l.capacity, alignof(uint32_t));
  l = MapCellList{};
}

// The open list as a binary min-heap of nodes ordered by their estimates as
// they stand when compared (a node whose estimate falls while it is open
// keeps its place). An entry is the node's index with its row above it, so
// that a popped node's position needs no division. The length lives here
// during a search, so that the search's stores into the node arrays cannot
// make it reload.
constexpr uint32_t kEntryRowShift = 19;
constexpr uint32_t kEntryNode = (1u << kEntryRowShift) - 1;
static_assert(kMapGridHeight * kMapGridWidth <= kEntryNode + 1 && kMapGridHeight <= 512);

uint32_t entry_of(uint32_t node, uint32_t y) { return node | y << kEntryRowShift; }

struct OpenHeap {
  MapState& s;
  uint64_t length = 0;

  // Estimates are stored within their 15 bits.
  uint16_t key(uint32_t entry) const { return s.node_estimate[entry & kEntryNode]; }
  [[gnu::noinline]] Error grow(uint32_t p) {
    s.open.length = length;
    return list_append(s, s.open, p);
  }
  Error push(uint32_t p) {
    if (length == s.open.capacity) KZ3_TRY(grow(p));
    uint32_t* h = s.open.data;
    const uint16_t k = key(p);
    uint64_t i = length++;
    while (i > 0) {
      const uint64_t parent = (i - 1) / 2;
      if (!(k < key(h[parent]))) break;
      h[i] = h[parent];
      i = parent;
    }
    h[i] = p;
    return Error::None;
  }
  uint32_t pop() {
    uint32_t* h = s.open.data;
    const uint32_t top = h[0];
    const uint64_t n = --length;
    if (n == 0) return top;
    const uint32_t last = h[n];
    const uint16_t k = key(last);
    uint64_t i = 0;
    for (;;) {
      const uint64_t l = 2 * i + 1, r = l + 1;
      if (l >= n) break;
      // The left child only when it is strictly smaller; ties take the right.
      const uint64_t c = r < n && !(key(h[l]) < key(h[r])) ? r : l;
      if (k < key(h[c])) break;
      h[i] = h[c];
      i = c;
    }
    h[i] = last;
    return top;
  }
};

// The cells a sprite standing at (x, y) needs free.
Result<bool> footprint_free(const MapState& s, uint64_t x, uint64_t y) {
  const uint64_t width = s.mode == 0 ? 2 : 3, rows = s.mode == 0 ? 1 : 2;
  for (uint64_t r = 1; r <= rows; ++r)
    for (uint64_t c = 0; c < width; ++c) {
      Result<bool> b = map_cell_blocked(s, x + c, y + r);
      if (!b.ok()) return b.error;
      if (b.value) return false;
    }
  return true;
}

uint32_t distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

bool out_of_grid(uint64_t x, uint64_t y) { return x >= kMapGridWidth || y >= kMapGridHeight; }

// Counts one unit of search work; PathWorkLimit past the limit.
Error count_work(const MapState& s, uint64_t& work) {
  if (s.path_limit.enabled && work >= s.path_limit.count) return Error::PathWorkLimit;
  ++work;
  return Error::None;
}

struct Step {
  int32_t dx, dy;
  uint32_t cost;
};
constexpr Step kNeighbours[8] = {{0, -1, 1},  {0, 1, 1},  {-1, 0, 1}, {1, 0, 1},
                                 {-1, -1, 2}, {1, -1, 2}, {-1, 1, 2}, {1, 1, 2}};

// The search from S to G (grid positions); *found is false when the open
// list ran empty.
Error search(MapState& s, uint32_t start, uint32_t goal, uint64_t& work, bool* found) {
  *found = false;
  const uint32_t gx = pos_x(goal), gy = pos_y(goal);
  const uint32_t first = node_of(s, pos_x(start), pos_y(start));
  const uint32_t target = node_of(s, gx, gy);
  const uint32_t stride = s.node_stride;
  uint16_t* const node_cost = s.node_cost;
  uint16_t* const node_estimate = s.node_estimate;
  uint8_t* const node_parent = s.node_parent;
  uint8_t* const node_not_open = s.node_not_open;
  const uint8_t* const blocked = s.blocked;
  node_cost[first] = 0;
  node_estimate[first] = static_cast<uint16_t>(
      (distance(gx, pos_x(start)) + distance(gy, pos_y(start))) & 0x7FFF);
  s.open.length = 0;
  OpenHeap open{s};
  if (Error e = open.push(entry_of(first, pos_y(start))); e != Error::None) return e;
  node_not_open[first] = 0;
  const int64_t w = s.map_w, h = s.map_h;
  const bool narrow = s.mode == 0;
  // In mode 0 on a map inside the node grid whose cells fit the table, no
  // test of a neighbour can fail: the test of its cost, which most
  // neighbours do not pass, comes before the test of its footprint.
  const bool quick = narrow && w <= kMapGridWidth && h <= kMapGridHeight &&
                     uint64_t(w) * uint64_t(h) <= kMapMaxCells;
  const bool limited = s.path_limit.enabled != 0;
  const uint64_t limit = s.path_limit.count;
  // The work counted so far and the open list's length go back to the
  // caller and the state however the search ends.
  uint64_t done = work;
  auto finish = [&](Error e) {
    work = done;
    s.open.length = open.length;
    return e;
  };
  for (;;) {
    if (limited && done >= limit) return finish(Error::PathWorkLimit);
    ++done;
    if (open.length == 0) return finish(Error::None);
    const uint32_t popped = open.pop();
    const uint32_t p = popped & kEntryNode;
    node_not_open[p] = 1;
    if (p == target) {
      *found = true;
      return finish(Error::None);
    }
    const uint32_t row = popped >> kEntryRowShift;
    const int64_t px = p - row * stride, py = row;
    const uint32_t pcost = node_cost[p];
    // The eight neighbours in their order, each step's offsets and cost
    // known where it is tried; the first error ends the search.
    auto visit = [&](auto step) -> Error {
      constexpr uint8_t k = decltype(step)::value;
      constexpr Step st = kNeighbours[k];
      const int64_t nx = px + st.dx, ny = py + st.dy;
      if (nx < 0 || ny < 0 || nx >= w || ny >= h) return Error::None;
      const uint32_t n = uint32_t(ny) * stride + uint32_t(nx);
      const uint32_t cost = pcost + st.cost;
      if (quick) {
        if (nx + 1 >= w || ny + 1 >= h || cost >= node_cost[n]) return Error::None;
        const uint64_t c = uint64_t(ny + 1) * uint64_t(w) + uint64_t(nx);
        if (blocked[c] | blocked[c + 1]) return Error::None;
      } else {
        if (narrow) {
          // footprint_free of mode 0, written out: the search's inner test.
          if (nx + 1 >= w || ny + 1 >= h) return Error::None;
          const uint64_t c = uint64_t(ny + 1) * uint64_t(w) + uint64_t(nx);
          if (c + 1 >= kMapMaxCells) return Error::MapTileBounds;
          if (blocked[c] | blocked[c + 1]) return Error::None;
        } else {
          Result<bool> free = footprint_free(s, uint64_t(nx), uint64_t(ny));
          if (!free.ok()) return free.error;
          if (!free.value) return Error::None;
        }
        if (out_of_grid(uint64_t(nx), uint64_t(ny))) return Error::PathBounds;
        if (cost >= node_cost[n]) return Error::None;
      }
      node_parent[n] = k;
      node_cost[n] = static_cast<uint16_t>(cost);
      node_estimate[n] = static_cast<uint16_t>(
          (cost + distance(gx, uint32_t(nx)) + distance(gy, uint32_t(ny))) & 0x7FFF);
      if (node_not_open[n]) {
        if (Error e = open.push(entry_of(n, uint32_t(ny))); e != Error::None) return e;
        node_not_open[n] = 0;
      }
      return Error::None;
    };
    Error e = Error::None;
    [&]<uint8_t... K>(std::integer_sequence<uint8_t, K...>) {
      (void)(... && ((e = visit(std::integral_constant<uint8_t, K>{})) == Error::None));
    }(std::make_integer_sequence<uint8_t, 8>{});
    if (e != Error::None) return finish(e);
  }
}

}  // namespace

void map_lists_free(MapState& s) {
  list_free(s, s.open);
  list_free(s, s.path);
}

Error map_path_sprite(MapState& s, uint32_t sprite, uint32_t tx, uint32_t ty) {
  MapSprite* sp = map_sprite(s, sprite);
  if (!sp) return Error::None;
  const uint64_t x = tx, y = ty;
  if (y == 0 || x + 2 >= s.map_w || y + 1 >= s.map_h)
    return map_warn(s, MapDiag::InvalidTarget, {tx, ty});
  if (y * s.map_w + x >= kMapMaxCells) return Error::MapTileBounds;
  if (s.blocked[y * s.map_w + x]) return map_warn(s, MapDiag::InvalidTarget, {tx, ty});
  Result<bool> free = footprint_free(s, x, y - 1);
  if (!free.ok()) return free.error;
  if (!free.value) return map_warn(s, MapDiag::TargetCollides, {tx, ty - 1});
  MapPathRecord& r = s.path_state;
  r.target_x = static_cast<uint16_t>(tx);
  r.target_y = static_cast<uint16_t>(ty - 1);
  if (sp->x == x && sp->y == y - 1) return Error::None;

  if (out_of_grid(sp->x, sp->y) || out_of_grid(x, y - 1)) return Error::PathBounds;
  new_search(s, sp->x, sp->y);
  const uint32_t start = pos(sp->x, sp->y), goal = pos(tx, ty - 1);
  uint64_t work = 0;
  bool found = false;
  if (Error e = search(s, start, goal, work, &found); e != Error::None) return e;
  if (!found) return map_warn(s, MapDiag::PathingFailed, {});

  s.path.length = 0;
  for (uint32_t at = goal; at != start;) {
    if (Error e = count_work(s, work); e != Error::None) return e;
    if (Error e = list_append(s, s.path, at); e != Error::None) return e;
    const uint8_t k = s.node_parent[node_of(s, pos_x(at), pos_y(at))];
    if (k == kNoParent) return Error::PathBounds;
    at = pos(pos_x(at) - kNeighbours[k].dx, pos_y(at) - kNeighbours[k].dy);
  }
  if (s.path.length > 0xFFFFFFFFu) return Error::PathTooLarge;
  r.remaining = static_cast<uint32_t>(s.path.length);
  r.pending = 1;
  r.valid = 1;
  r.sprite = sprite;
  r.generation = s.sprite_generation;
  r.saved_flags = sp->flags;
  r.saved_command = sp->command;
  r.saved_repetitions = sp->repetitions;
  sp->flags = static_cast<uint8_t>((sp->flags & kMapSpriteCamera) | kMapSpritePlayer |
                                   kMapSpriteVisible);
  sp->command = 13;
  sp->repetitions = 255;
  return Error::None;
}

Error map_path_finish(MapState& s) {
  MapPathRecord& r = s.path_state;
  if (!r.pending) return Error::None;
  r.pending = 0;
  if (!r.valid || r.generation != s.sprite_generation || r.sprite >= s.sprite_count)
    return Error::DanglingPathSprite;
  MapSprite& sp = s.sprites[r.sprite];
  sp.flags = r.saved_flags;
  sp.command = r.saved_command;
  sp.repetitions = r.saved_repetitions;
  if (s.location_mode != 0) s.location_changed = 1;
  return Error::None;
}

Error map_path_step(MapState& s, MapSprite& sp) {
  MapPathRecord& r = s.path_state;
  if (r.remaining == 0) return map_path_finish(s);
  if (s.facts.path_action_abort) {
    if (!map_memory_ready(s)) return Error::MissingMapState;
    Result<bool> action = map_held(s, 1);
    if (!action.ok()) return action.error;
    if (action.value) {
      Result<uint8_t> flag = vm_mem_read8(*s.memory, s.facts.path_abort_byte);
      if (!flag.ok()) return flag.error;
      if (flag.value) {
        if (Error e = vm_mem_write32(*s.memory, vm_var32_offset(*s.memory, 18), 1);
            e != Error::None)
          return e;
        return map_path_finish(s);
      }
    }
  }
  --r.remaining;
  if (r.remaining >= s.path.length) return Error::PathBounds;
  const uint32_t step = s.path.data[r.remaining];
  const uint32_t sx = pos_x(step), sy = pos_y(step);
  s.move_work = 0;
  bool moved = false;
  Error e = Error::None;
  if (sy < sp.y)
    e = sx < sp.x   ? map_move_diagonal(s, sp, 4, &moved)
        : sx > sp.x ? map_move_diagonal(s, sp, 5, &moved)
                    : map_try_move(s, sp, kUp, true, false, &moved);
  else if (sy > sp.y)
    e = sx < sp.x   ? map_move_diagonal(s, sp, 6, &moved)
        : sx > sp.x ? map_move_diagonal(s, sp, 7, &moved)
                    : map_try_move(s, sp, kDown, true, false, &moved);
  else if (sx < sp.x)
    e = map_try_move(s, sp, kLeft, true, false, &moved);
  else if (sx > sp.x)
    e = map_try_move(s, sp, kRight, true, false, &moved);
  if (e != Error::None) return e;
  if (sp.x != sx || sp.y != sy) {
    if (Error w = map_warn(s, MapDiag::PathedWrongTile, {}); w != Error::None) return w;
    sp.x = static_cast<uint16_t>(sx);
    sp.y = static_cast<uint16_t>(sy);
  }
  if (Error v = map_set_var16(s, 3, static_cast<uint16_t>(map_dir_bits(s, sp))); v != Error::None)
    return v;
  return map_history_write(s, sp);
}

Error map_get_pathing(MapState& s) {
  return map_set_var16(s, 18, s.path_state.pending ? 0xFFFF : 0);
}

}  // namespace kz3
