// games/map/map_path.cpp: path finding (A* with a min-heap over the 640 x 480
// node grid, indexed by map position) and path walking, which takes the
// sprite's script over until the path ends or is cancelled. The heap's tie
// rules and the neighbour order fix which of equal paths is found.
#include <cstring>

#include "games/map/map_private.h"

namespace kz3 {
namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

uint32_t pos(uint32_t x, uint32_t y) { return x | y << 16; }
uint32_t pos_x(uint32_t p) { return p & 0xFFFF; }
uint32_t pos_y(uint32_t p) { return p >> 16; }

// A node of this search; one left from an earlier search reads as reset.
PathNode& node(MapState& s, uint32_t p) {
  PathNode& n = s.nodes[pos_y(p)][pos_x(p)];
  if (n.stamp != s.path_stamp) n = PathNode{kNone, s.path_stamp, 0xFFFF, 0x7FFF, 1};
  return n;
}

uint16_t estimate(MapState& s, uint32_t p) { return node(s, p).estimate & 0x7FFF; }

void new_search(MapState& s) {
  if (++s.path_stamp == 0) {
    // After 2^32 searches the stamps come round again: reset for real.
    for (auto& row : s.nodes)
      for (PathNode& n : row) n.stamp = 0;
    s.path_stamp = 1;
  }
}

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

Error heap_push(MapState& s, uint32_t p) {
  if (Error e = list_append(s, s.open, p); e != Error::None) return e;
  uint32_t* h = s.open.data;
  uint64_t i = s.open.length - 1;
  while (i > 0) {
    const uint64_t parent = (i - 1) / 2;
    if (!(estimate(s, h[i]) < estimate(s, h[parent]))) break;
    std::swap(h[i], h[parent]);
    i = parent;
  }
  return Error::None;
}

uint32_t heap_pop(MapState& s) {
  uint32_t* h = s.open.data;
  const uint32_t top = h[0];
  const uint64_t n = --s.open.length;
  if (n == 0) return top;
  h[0] = h[n];
  uint64_t i = 0;
  for (;;) {
    const uint64_t l = 2 * i + 1, r = l + 1;
    if (l >= n) break;
    // The left child only when it is strictly smaller; ties take the right.
    const uint64_t c = (r >= n || estimate(s, h[l]) < estimate(s, h[r])) ? l : r;
    if (estimate(s, h[i]) < estimate(s, h[c])) break;
    std::swap(h[i], h[c]);
    i = c;
  }
  return top;
}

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

// The search from S to G; *found is false when the open list ran empty.
Error search(MapState& s, uint32_t start, uint32_t goal, uint64_t& work, bool* found) {
  *found = false;
  const uint32_t gx = pos_x(goal), gy = pos_y(goal);
  s.open.length = 0;
  PathNode& first = node(s, start);
  first.cost = 0;
  first.estimate = static_cast<uint16_t>(
      (distance(gx, pos_x(start)) + distance(gy, pos_y(start))) & 0x7FFF);
  if (Error e = list_append(s, s.open, start); e != Error::None) return e;
  first.not_open = 0;
  for (;;) {
    if (Error e = count_work(s, work); e != Error::None) return e;
    if (s.open.length == 0) return Error::None;
    const uint32_t p = heap_pop(s);
    PathNode& pn = node(s, p);
    pn.not_open = 1;
    if (p == goal) {
      *found = true;
      return Error::None;
    }
    const int64_t px = pos_x(p), py = pos_y(p);
    const uint32_t pcost = pn.cost;
    for (const Step& st : kNeighbours) {
      const int64_t nx = px + st.dx, ny = py + st.dy;
      if (nx < 0 || ny < 0 || nx >= s.map_w || ny >= s.map_h) continue;
      Result<bool> free = footprint_free(s, uint64_t(nx), uint64_t(ny));
      if (!free.ok()) return free.error;
      if (!free.value) continue;
      if (out_of_grid(uint64_t(nx), uint64_t(ny))) return Error::PathBounds;
      const uint32_t n = pos(uint32_t(nx), uint32_t(ny));
      PathNode& nn = node(s, n);
      const uint32_t cost = pcost + st.cost;
      if (cost >= nn.cost) continue;
      nn.parent = p;
      nn.cost = static_cast<uint16_t>(cost);
      nn.estimate = static_cast<uint16_t>(
          (cost + distance(gx, uint32_t(nx)) + distance(gy, uint32_t(ny))) & 0x7FFF);
      if (nn.not_open) {
        if (Error e = heap_push(s, n); e != Error::None) return e;
        nn.not_open = 0;
      }
    }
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
  if (s.cells[y * s.map_w + x].blocked) return map_warn(s, MapDiag::InvalidTarget, {tx, ty});
  Result<bool> free = footprint_free(s, x, y - 1);
  if (!free.ok()) return free.error;
  if (!free.value) return map_warn(s, MapDiag::TargetCollides, {tx, ty - 1});
  MapPathRecord& r = s.path_state;
  r.target_x = static_cast<uint16_t>(tx);
  r.target_y = static_cast<uint16_t>(ty - 1);
  if (sp->x == x && sp->y == y - 1) return Error::None;

  new_search(s);
  if (out_of_grid(sp->x, sp->y) || out_of_grid(x, y - 1)) return Error::PathBounds;
  const uint32_t start = pos(sp->x, sp->y), goal = pos(tx, ty - 1);
  uint64_t work = 0;
  bool found = false;
  if (Error e = search(s, start, goal, work, &found); e != Error::None) return e;
  if (!found) return map_warn(s, MapDiag::PathingFailed, {});

  s.path.length = 0;
  for (uint32_t at = goal; at != start;) {
    if (Error e = count_work(s, work); e != Error::None) return e;
    if (Error e = list_append(s, s.path, at); e != Error::None) return e;
    at = node(s, at).parent;
    if (at == kNone) return Error::PathBounds;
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
