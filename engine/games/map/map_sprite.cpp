// games/map/map_sprite.cpp: the sprite scripts of one tick, the one-cell move
// with collision and wall slide, diagonal moves, the position history and the
// location zones. Input comes from the engine service table's button query
// and pointer position.
#include "games/map/map_private.h"

namespace kz3 {
namespace {

// Outcomes of one sprite command. map_tick and map_tick_and_redraw store the tick's outcome in
// variable 18, and the latter compares it with a literal 0 to skip drawing, so kIdle has to stay
// 0.
constexpr uint16_t kIdle = 0, kAction = 0xFFFE, kActed = 0xFFFF;

// The cells a move would enter: up to three, in the order tested.
struct Collision {
  // With no cells to test, free() is true. A sprite one row high moving sideways is such a case.
  uint32_t count = 0;
  bool blocked[3] = {};
  bool free() const {
    for (uint32_t i = 0; i < count; ++i)
      if (blocked[i]) return false;
    return true;
  }
};

// A sprite's top row takes no part in collision. With y = 5 and h = 2 it stands on row 6, so a
// move up needs row 5, its own top row, while a move down needs row 7.
Error collision_test(const MapState& s, const MapSprite& sp, uint32_t d, bool diagonal,
                     Collision* c) {
  const uint32_t w = sp.width, h = sp.height;
  // These limits keep the results within three entries: w for a vertical move, h - 1 for a
  // sideways one. A height of 0 would wrap h - 1. A plain move stops at height 3 because
  // map_try_move looks at two side cells only.
  if (w > 3 || h == 0 || h > (diagonal ? 4u : 3u)) return Error::CollisionResultBounds;
  const uint64_t x = sp.x, y = sp.y;
  *c = Collision{};
  if (d == kUp || d == kDown) {
    c->count = w;
    const bool outside = d == kUp ? y == 0 : y + h >= s.map_h;
    const uint64_t row = d == kUp ? y : y + h;
    for (uint32_t i = 0; i < w; ++i) {
      if (outside) {
        c->blocked[i] = true;
        continue;
      }
      Result<bool> b = map_cell_blocked(s, x + i, row);
      if (!b.ok()) return b.error;
      c->blocked[i] = b.value;
    }
    return Error::None;
  }
  c->count = h - 1;
  const bool outside = d == kLeft ? x == 0 : x + w >= s.map_w;
  // At x = 0 this wraps for a move left, but outside is then set and the column is not used.
  const uint64_t col = d == kLeft ? x - 1 : x + w;
  for (uint32_t i = 0; i + 1 < h; ++i) {
    if (outside) {
      c->blocked[i] = true;
      continue;
    }
    Result<bool> b = map_cell_blocked(s, col, y + 1 + i);
    if (!b.ok()) return b.error;
    c->blocked[i] = b.value;
  }
  return Error::None;
}

void set_direction(const MapState& s, MapSprite& sp, uint32_t d) {
  // The byte holds the direction above the animation frame. In mode 0, direction 3 with frame 2 is
  // 3 << 2 | 2 = 14; the frame bits are kept here.
  sp.direction = static_cast<uint8_t>((d << map_shift(s)) | (sp.direction & map_frame_mask(s)));
}

void advance_frame(const MapState& s, MapSprite& sp, uint32_t d) {
  uint32_t frame = sp.direction & map_frame_mask(s);
  // Mode 0 cycles through frames 0 to 3. Other modes cycle through 1 to 11, so frame 0 is left on
  // the first step and not entered again by walking.
  if (s.mode == 0)
    frame = (frame + 1) & 3;
  else
    frame = frame < 11 ? frame + 1 : 1;
  sp.direction = static_cast<uint8_t>((d << map_shift(s)) | frame);
}

// Moves one cell without a collision test, stopping at the map's edge. A camera sprite scrolls the
// view by one cell once it has passed the anchor: with view_y = 10 and anchor_y = 5, a step from y
// = 15 to 14 gives view_y = 9. The signed 64-bit arithmetic lets a view larger than the map
// compare as negative and stay put.
void apply_move(MapState& s, MapSprite& sp, uint32_t d) {
  const int64_t ax = s.anchor_x, ay = s.anchor_y;
  const bool camera = sp.flags & kMapSpriteCamera;
  const int64_t vx = s.view_x, vy = s.view_y;
  switch (d) {
    case kUp:
      if (sp.y > 0) --sp.y;
      if (camera && vy > 0 && sp.y < vy + ay) --s.view_y;
      break;
    case kDown:
      if (int64_t{sp.y} + sp.height < s.map_h) ++sp.y;
      if (camera && vy + ay < sp.y && vy < int64_t{s.map_h} - s.view_h) ++s.view_y;
      break;
    case kLeft:
      if (sp.x > 0) --sp.x;
      if (camera && vx > 0 && sp.x < vx + ax) --s.view_x;
      break;
    default:
      if (int64_t{sp.x} + sp.width < s.map_w) ++sp.x;
      if (camera && vx + ax < sp.x && vx < int64_t{s.map_w} - s.view_w) ++s.view_x;
      break;
  }
}

// A count of 255 means no end: it stays until something else replaces it, as map_path_finish does
// for command 13.
void consume(MapSprite& sp) {
  if (sp.repetitions != 255) --sp.repetitions;
}

// Takes the next script byte: command in the high nibble, count in the low one, plus one in mode
// 0. There 0x23 means command 2 for 4 repetitions.
Error fetch(MapState& s, MapSprite& sp) {
  Result<MapData> ccd = map_data(s, MapPointer::Ccd);
  if (!ccd.ok()) return ccd.error;
  uint64_t at = sp.script_ptr;
  Result<uint8_t> b = map_read8(ccd.value, at);
  if (!b.ok()) return b.error;
  if (b.value == 0) {
    // A zero byte ends the script, which starts again from its entry in the table of 16-bit
    // offsets. The byte found there is taken even if it is zero, so an empty script becomes
    // command 0 and cannot loop here.
    Result<uint16_t> scripts = map_read16(ccd.value, 2);
    if (!scripts.ok()) return scripts.error;
    Result<uint16_t> start = map_read16(ccd.value, scripts.value + uint64_t{sp.script_index} * 2);
    if (!start.ok()) return start.error;
    at = start.value;
    b = map_read8(ccd.value, at);
    if (!b.ok()) return b.error;
  }
  sp.script_ptr = static_cast<uint16_t>(at + 1);
  sp.command = b.value >> 4;
  sp.repetitions = static_cast<uint8_t>((b.value & 0x0F) + (s.mode == 0 ? 1 : 0));
  return Error::None;
}

// Command 14: the player's buttons or the pointer.
Error player_input(MapState& s, MapSprite& sp, uint16_t* outcome) {
  *outcome = kIdle;
  // Bit 0 is up, bit 1 down, bit 2 left and bit 3 right, for both pointer and buttons.
  uint32_t bits = 0;
  Result<bool> pointer = map_held(s, 0);
  if (!pointer.ok()) return pointer.error;
  if (pointer.value) {
    if (!s.services->mouse_position) return Error::UnboundOperation;
    int32_t mx = 0, my = 0;
    if (Error e = s.services->mouse_position(s.services->context, &mx, &my); e != Error::None)
      return e;
    // Cells are 16 pixels wide and high. Around the sprite lies a zone that gives no direction, 48
    // pixels wide and starting 16 pixels below its top. For a sprite five columns into the view px
    // is 80, so a pointer at 128 gives nothing and one at 129 gives right.
    const int64_t px = (int64_t{sp.x} - s.view_x) * 16, py = (int64_t{sp.y} - s.view_y) * 16;
    if (my < py + 16) bits |= 1;
    if (my > py + 48) bits |= 2;
    if (mx < px) bits |= 4;
    if (mx > px + 48) bits |= 8;
  } else {
    for (uint32_t i = 0; i < 4; ++i) {
      Result<bool> b = map_held(s, 2 + i);
      if (!b.ok()) return b.error;
      if (b.value) bits |= 1u << i;
    }
    if (bits == 0) {
      // The action button counts only while the pointer button and the four direction buttons are
      // up.
      Result<bool> action = map_held(s, 1);
      if (!action.ok()) return action.error;
      if (action.value) {
        *outcome = kAction;
        return Error::None;
      }
    }
  }
  const uint16_t x = sp.x, y = sp.y;
  bool moved = false;
  s.move_work = 0;
  Error e = Error::None;
  // Opposite directions, such as up with down (3), and no direction at all reach the default,
  // which leaves the outcome idle and the count untouched.
  switch (bits) {
    case 1: e = map_try_move(s, sp, kUp, true, true, &moved); break;
    case 2: e = map_try_move(s, sp, kDown, true, true, &moved); break;
    case 4: e = map_try_move(s, sp, kLeft, true, true, &moved); break;
    case 8: e = map_try_move(s, sp, kRight, true, true, &moved); break;
    case 5: e = map_move_diagonal(s, sp, 4, &moved); break;
    case 9: e = map_move_diagonal(s, sp, 5, &moved); break;
    case 6: e = map_move_diagonal(s, sp, 6, &moved); break;
    case 10: e = map_move_diagonal(s, sp, 7, &moved); break;
    default: return Error::None;
  }
  if (e != Error::None) return e;
  // A blocked move adds no history entry, yet still counts as acted because the sprite may have
  // turned or changed frame.
  if (sp.x != x || sp.y != y)
    if (Error h = map_history_write(s, sp); h != Error::None) return h;
  consume(sp);
  *outcome = kActed;
  return Error::None;
}

Error run_command(MapState& s, uint32_t index, MapSprite& sp, uint16_t* outcome) {
  *outcome = kActed;
  bool moved = false;
  switch (sp.command) {
    case 0:
      *outcome = kIdle;
      return Error::None;
    case 2:
    case 3:
    case 4:
    case 5: {
      s.move_work = 0;
      // Commands 2 to 5 follow the order of MapDir, so subtracting 2 gives the direction.
      if (Error e = map_try_move(s, sp, sp.command - 2u, true, false, &moved); e != Error::None)
        return e;
      consume(sp);
      return Error::None;
    }
    case 6: {
      // Replays recorded positions, two entries per tick. Counts 3, 2 and 1 read the entries 7, 5
      // and 3 places before history_index; the mask wraps the index around the ring.
      const MapHistoryEntry& h =
          s.history[(s.history_index - (2u * sp.repetitions + 1)) & (kMapHistorySize - 1)];
      sp.x = static_cast<uint16_t>(h.x);
      sp.y = static_cast<uint16_t>(h.y);
      sp.direction = h.direction;
      consume(sp);
      return Error::None;
    }
    case 8:
      // The count carries a whole direction byte, frame included. In mode 0 the script byte 0x89
      // gives count 10 and direction byte 9: left, frame 1. Clearing the count makes the next run
      // fetch a new command.
      sp.direction = static_cast<uint8_t>(sp.repetitions - 1);
      sp.repetitions = 0;
      return Error::None;
    case 9:
      // A wait that halves its count: 8 goes to 4, 2, 1 and 0, which takes four ticks.
      sp.repetitions = sp.repetitions / 2;
      return Error::None;
    case 13:
      // The step first: a finishing step gives the sprite its own command
      // and repetitions back, and the repetition is then taken from those.
      if (Error e = map_path_step(s, sp); e != Error::None) return e;
      consume(sp);
      return Error::None;
    case 14:
      return player_input(s, sp, outcome);
    case 15:
      if (s.path_state.pending) {
        while (s.path_state.pending && s.path_state.remaining > 20)
          if (Error e = map_path_step(s, sp); e != Error::None) return e;
        // Set before the step, because a step that ends the path restores the sprite's saved
        // command, which a later store would overwrite.
        sp.command = 13;
        if (Error e = map_path_step(s, sp); e != Error::None) return e;
      }
      consume(sp);
      return Error::None;
    default:
      return map_fail(s, MapDiag::UnimplementedCommand,
                      {sp.command, index, sp.script_index, sp.script_ptr, sp.command,
                       sp.repetitions});
  }
}

}  // namespace

Result<bool> map_held(MapState& s, uint32_t button) {
  if (!s.services || !s.services->input_state) return Error::UnboundOperation;
  Result<uint8_t> r = s.services->input_state(s.services->context, button);
  if (!r.ok()) return r.error;
  return r.value != 0;
}

// With animate the sprite turns and changes frame even if it is then blocked. Callers zero
// move_work first, since it is counted up here and not reset.
Error map_try_move(MapState& s, MapSprite& sp, uint32_t d, bool animate, bool slide,
                   bool* moved) {
  *moved = false;
  // A blocked move may turn into a nudge sideways, tried from the same
  // place; the work limit ends a ring of nudges.
  for (;;) {
    if (s.move_limit.enabled && s.move_work >= s.move_limit.count)
      return Error::MovementWorkLimit;
    ++s.move_work;
    if (animate) advance_frame(s, sp, d);
    if (sp.flags & kMapSpriteCollides) {
      Collision c;
      if (Error e = collision_test(s, sp, d, false, &c); e != Error::None) return e;
      if (!c.free()) {
        // Sliding allows a nudge even when both end cells are blocked. A null no_wallslide leaves
        // it on.
        const bool may_slide = slide && !(s.no_wallslide && *s.no_wallslide);
        uint32_t nudge;
        if (d == kUp || d == kDown) {
          if (!c.blocked[0])
            nudge = kLeft;
          else if (!c.blocked[c.count - 1] || may_slide)
            nudge = kRight;
          else
            return Error::None;
        } else {
          // The choice below compares two side cells, rows y + 1 and y + 2, so a blocked sprite
          // less than three rows high cannot be decided.
          if (c.count < 2) return Error::IndeterminateCollisionResult;
          if (!c.blocked[1])
            nudge = kDown;
          else if (!c.blocked[0] || may_slide)
            nudge = kUp;
          else
            return Error::None;
        }
        d = nudge;
        // The frame advances once per move however many nudges follow, and a nudge blocked at both
        // ends stops instead of sliding on.
        animate = slide = false;
        continue;
      }
    }
    // Only a nudge or an unanimated move gets here, so a nudged sprite ends up facing the way it
    // was pushed.
    if (!animate) set_direction(s, sp, d);
    apply_move(s, sp, d);
    *moved = true;
    return Error::None;
  }
}

// Codes 4 to 7 are up-left, up-right, down-left and down-right, the same order as the diagonal
// entries of kNeighbours. The sprite faces the vertical part.
Error map_move_diagonal(MapState& s, MapSprite& sp, uint32_t a, bool* moved) {
  const uint32_t v = (a == 6 || a == 7) ? kDown : kUp;
  const uint32_t h = (a == 4 || a == 6) ? kLeft : kRight;
  advance_frame(s, sp, v);
  *moved = true;
  if (!(sp.flags & kMapSpriteCollides)) {
    apply_move(s, sp, v);
    apply_move(s, sp, h);
    return Error::None;
  }
  Collision c;
  if (Error e = collision_test(s, sp, v, true, &c); e != Error::None) return e;
  if (c.free()) {
    apply_move(s, sp, v);
    // The sideways part is tested from the new row, so the first step must already be applied. If
    // it is blocked, the vertical step stands and moved remains true.
    if (Error e = collision_test(s, sp, h, true, &c); e != Error::None) return e;
    if (c.free()) apply_move(s, sp, h);
    return Error::None;
  }
  if (Error e = collision_test(s, sp, h, true, &c); e != Error::None) return e;
  if (c.free())
    apply_move(s, sp, h);
  else
    *moved = false;
  return Error::None;
}

Error map_exec_sprites(MapState& s, uint16_t* result) {
  *result = kActed;
  for (uint32_t i = 0; i < s.sprite_count; ++i) {
    MapSprite& sp = s.sprites[i];
    if (sp.flags == 0) continue;
    if (sp.repetitions == 0)
      if (Error e = fetch(s, sp); e != Error::None) return e;
    uint16_t outcome = kIdle;
    if (Error e = run_command(s, i, sp, &outcome); e != Error::None) return e;
    // Mode 2 looks for a zone again after the player's sprite acts, even if it did not change
    // cell.
    if (outcome == kActed && s.location_mode == 2 && (sp.flags & kMapSpritePlayer))
      s.location_changed = 1;
    // Only sprite 0 can report idle or action. If it is not an active player the result stays
    // kActed, so map_tick_and_redraw draws.
    if (i == 0 && (sp.flags & kMapSpritePlayer)) *result = outcome;
  }
  return Error::None;
}

Error map_tick(MapState& s) {
  uint16_t result = 0;
  if (Error e = map_exec_sprites(s, &result); e != Error::None) return e;
  return map_set_var16(s, 18, result);
}

Error map_tick_and_redraw(MapState& s) {
  if (s.sprite_count == 0) return Error::NoPlayerSprite;
  uint16_t result = 0;
  if (Error e = map_exec_sprites(s, &result); e != Error::None) return e;
  // An idle tick skips the drawing and leaves variable 3, the direction of sprite 0, as it was.
  if (result == 0) return map_set_var16(s, 18, 0);
  if (Error e = map_load_tiles(s); e != Error::None) return e;
  if (Error e = map_place_sprites(s); e != Error::None) return e;
  if (Error e = map_draw_tiles(s); e != Error::None) return e;
  if (Error e = map_set_var16(s, 3, static_cast<uint16_t>(map_dir_bits(s, s.sprites[0])));
      e != Error::None)
    return e;
  return map_set_var16(s, 18, result);
}

Error map_move_sprite(MapState& s, uint32_t sprite, uint32_t d) {
  MapSprite* sp = map_sprite(s, sprite);
  if (!sp) return Error::None;
  if (d > 3) {
    if (Error e = map_warn(s, MapDiag::InvalidMoveDirection, {d}); e != Error::None) return e;
  } else {
    bool moved = false;
    s.move_work = 0;
    if (Error e = map_try_move(s, *sp, d, true, false, &moved); e != Error::None) return e;
  }
  // Reached also for a blocked move, or a bad direction whose warning was let through; the
  // unchanged position is then recorded.
  if (Error e = map_history_write(s, *sp); e != Error::None) return e;
  return map_set_var16(s, 18, 0);
}

Error map_rewind_sprite_pos(MapState& s, uint32_t sprite, uint32_t k) {
  MapSprite* sp = map_sprite(s, sprite);
  if (!sp) return Error::None;
  // The same lookup as command 6, with k as the count: k = 0 reads the entry just before
  // history_index.
  const MapHistoryEntry& h = s.history[(s.history_index - (2 * k + 1)) & (kMapHistorySize - 1)];
  sp->x = static_cast<uint16_t>(h.x);
  sp->y = static_cast<uint16_t>(h.y);
  sp->direction = h.direction;
  return Error::None;
}

Error map_set_location_mode(MapState& s, uint32_t mode) {
  s.location_mode = mode;
  s.location_changed = mode != 0;
  // The value for no zone, so that mode 3 reports the first zone found.
  s.last_location = 0xFFFF;
  return Error::None;
}

Error map_get_location(MapState& s) {
  if (!s.location_changed) return map_set_var16(s, 18, 0xFFFF);
  const MapSprite* player = nullptr;
  for (uint32_t i = 0; i < s.sprite_count && !player; ++i)
    if (s.sprites[i].flags & kMapSpritePlayer) player = &s.sprites[i];
  if (!player) {
    if (Error e = map_warn(s, MapDiag::NoPlayer, {}); e != Error::None) return e;
    return map_set_var16(s, 18, 0xFFFF);
  }
  Result<MapData> eve = map_data(s, MapPointer::Eve);
  if (!eve.ok()) return eve.error;
  const int64_t x = player->x, y = player->y, w = player->width, h = player->height;
  const uint32_t dir = map_dir_bits(s, *player);
  uint16_t id = 0xFFFF;
  // Zones are 12-byte records ended by id 0xFFFF. The end record must also have its full 12 bytes,
  // or the search fails with EndOfBuffer.
  for (uint64_t at = 0;; at += 12) {
    if (at > eve.value.size || eve.value.size - at < 12) return Error::EndOfBuffer;
    const uint8_t* z = eve.value.bytes + at;
    auto u16 = [z](int i) { return int64_t{z[i] | z[i + 1] << 8}; };
    id = static_cast<uint16_t>(u16(0));
    if (id == 0xFFFF) break;
    // The shift below is defined only up to 31, while a direction byte in mode 0 can give up to
    // 63.
    if (dir > 31) return Error::InvalidDirectionShift;
    // The first match wins. Columns are inclusive at both ends; for rows the sprite's top row is
    // left out again. With zone rows 4 to 8 and h = 2, y = 7 matches and y = 8 does not. Byte 10
    // has one bit for each direction that triggers the zone.
    if (x + w - 1 >= u16(2) && x <= u16(6) && y + h > u16(4) && y < u16(8) &&
        ((uint32_t{z[10]} >> dir) & 1))
      break;
  }
  uint16_t result = id;
  // Mode 3 reports a zone only when it differs from the last one, and leaving a zone resets that.
  // Mode 2 reports once, then waits for the player to act.
  if (s.location_mode == 3) {
    if (id == s.last_location)
      result = 0xFFFF;
    else
      s.last_location = id;
  } else if (s.location_mode == 2) {
    s.location_changed = 0;
  }
  return map_set_var16(s, 18, result);
}

}  // namespace kz3
