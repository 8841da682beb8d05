// classic_dungeon.cpp: the first-person maze of the statement dialect. The
// maze lies in a bank of the memory (every address wraps at 64 KiB); the view
// draws the three cells ahead in colours picked from the 16-colour palette,
// with a minimap beside it, and the command answers the script's requests
// and the player's keys and clicks.
#include <cstring>

#include "core/byte_order.h"
#include "runtimes/classic/graphics/classic_graphics.h"

namespace kz3 {
namespace {

// Draws a grid map in perspective and moves the player over it, both from the same wall words.
// Command 0 fills the ClassicMapView that all later calls share: the map's bank, address and size,
// the position, the facing and the screen frame. A step changes only the position or the facing,
// so a caller must draw again to show it. The view turns the palette into a small colour set, then
// paints from the farthest cell to the nearest, so that near walls cover far ones. The minimap
// reads the same cells without regard to the facing.
constexpr uint16_t kDungeonWalled = 0x1111;  // a position outside the map

// The step along x for facing f; the clear table is the set table turned by two facings. Facing 0
// goes to x - 1 with `orientation` set and to x + 1 with it clear. dungeon_dy and dungeon_nibble
// must follow the same turn, or walls would be tested on the wrong side.
int64_t dungeon_dx(const ClassicMapView& v, uint32_t f) {
  static constexpr int8_t kSet[4] = {-1, 0, 1, 0};
  static constexpr int8_t kClear[4] = {1, 0, -1, 0};
  return v.orientation ? kSet[f & 3] : kClear[f & 3];
}
int64_t dungeon_dy(const ClassicMapView& v, uint32_t f) {
  static constexpr int8_t kSet[4] = {0, 1, 0, -1};
  static constexpr int8_t kClear[4] = {0, -1, 0, 1};
  return v.orientation ? kSet[f & 3] : kClear[f & 3];
}

// The wall nibble of facing f.
uint32_t dungeon_nibble(const ClassicMapView& v, uint32_t f) {
  // Nibbles belong to fixed map directions: 0 is x - 1, 1 is y + 1, 2 is x + 1, 3 is y - 1. With
  // `orientation` clear, facing 0 moves to x + 1 and so needs nibble 0 ^ 2 = 2.
  return v.orientation ? f & 3 : (f & 3) ^ 2;
}

// Only three bits of the nibble count; its top bit is dropped. The word 0x0120 gives type 0 for
// nibble 0, 2 (a door) for nibble 1 and 1 (a wall) for nibble 2.
uint32_t dungeon_type(uint16_t word, uint32_t nibble) { return (word >> (4 * (nibble & 3))) & 7; }
bool dungeon_blocks(uint32_t type) { return type == 1 || type >= 4; }
bool dungeon_door(uint32_t type) { return type == 2 || type == 3; }

// Both bytes wrap on their own: a word at 0xFFFF takes its high byte from address 0.
uint16_t dungeon_bank_word(ClassicBank b, uint32_t address) {
  return static_cast<uint16_t>(b[address & 0xFFFF] | b[(address + 1) & 0xFFFF] << 8);
}

// The cell's wall word; outside the map every side is a wall.
uint16_t dungeon_cell(const ClassicMapView& v, ClassicBank b, int64_t x, int64_t y) {
  if (x < 0 || y < 0 || x >= v.map_width || y >= v.map_height) return kDungeonWalled;
  // Cells lie row by row, four bytes each, after the four bytes of width and height; only a cell's
  // first word is read here. At width 10, cell (3, 2) is number 23, at map_address + 4 + 92.
  const uint64_t cell = static_cast<uint64_t>(y) * v.map_width + static_cast<uint64_t>(x);
  return dungeon_bank_word(b, static_cast<uint32_t>(v.map_address + 4 + 4 * cell));
}

struct DungeonColours {
  uint8_t ceiling = 0, floor = 0, outline = 0, accent = 0;
  uint8_t depth[4] = {};  // levels 0 (nearest) to 3
};

// Picks the nine least colourful of 15 palette entries (entry 8 is left out), orders them from
// dark to bright and hands them out by rank, so the maze follows whatever palette is loaded.
DungeonColours dungeon_colours(const ClassicPlanes& p) {
  uint8_t entry[15];
  int32_t lum[16], colourful[16];
  for (uint32_t i = 0, k = 0; i < 16; ++i) {
    const int32_t w = p.palette16[i];
    const int32_t g = w >> 8 & 15, r = w >> 4 & 15, b = w & 15;
    // A weighted brightness: green counts six times, red three times, blue once. 0xF00 gives 90,
    // 0x0F0 gives 45.
    lum[i] = b + 3 * r + 6 * g;
    const int32_t hi = b > r ? (b > g ? b : g) : (r > g ? r : g);
    const int32_t lo = b < r ? (b < g ? b : g) : (r < g ? r : g);
    // The spread between the strongest and weakest channel; a clearly red entry gets 12 more,
    // which pushes it towards the end of the sort. 0x0F0 scores 15 + 12 = 27, while 0xF00 scores
    // 15.
    colourful[i] = hi - lo + (r > b + 2 && r > g + 2 ? 12 : 0);
    if (i != 8) entry[k++] = static_cast<uint8_t>(i);
  }
  // The exchange sort as the games do it: equal keys may change order.
  for (uint32_t k = 0; k < 15; ++k)
    for (uint32_t l = k + 1; l < 15; ++l) {
      // Read anew on each pass, since a swap changes entry[k] while l is still running.
      const uint8_t a = entry[k], c = entry[l];
      if (colourful[c] < colourful[a] || (colourful[c] == colourful[a] && lum[c] < lum[a]))
        std::swap(entry[k], entry[l]);
    }
  // Only the first nine are sorted again, now by brightness alone; the more colourful six stay
  // behind them unused.
  for (uint32_t k = 0; k < 9; ++k)
    for (uint32_t l = k + 1; l < 9; ++l)
      if (lum[entry[l]] < lum[entry[k]]) std::swap(entry[k], entry[l]);
  DungeonColours c;
  c.ceiling = entry[1];
  c.floor = entry[2];
  // Walls darken with distance: rank 7 for the nearest, then 5, 3 and 0.
  c.depth[0] = entry[7];
  c.depth[1] = entry[5];
  c.depth[2] = entry[3];
  c.depth[3] = entry[0];
  c.outline = entry[0];
  c.accent = entry[8];
  return c;
}

// Fills on plane 0; callers pass both corners as inclusive, hence their width - 1 and height - 1.
void dungeon_fill(ClassicPlanes& p, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                  uint8_t colour) {
  classic_plane_fill_rect(p, 0, x0, y0, x1, y1, colour);
}

struct DungeonFrame {
  int64_t x0 = 0, y0 = 0, width = 0, height = 0;
};

DungeonFrame dungeon_frame(const ClassicMapView& v) {
  DungeonFrame f;
  // view_left counts units of 8 pixels, or of 16 when it is below 15 and `orientation` is clear.
  // Command 0's value 19 gives x = 152.
  f.x0 = v.view_left >= 15 || v.orientation ? 8 * int64_t{v.view_left} : 16 * int64_t{v.view_left};
  f.y0 = v.view_top;
  f.width = v.view_width > 0 ? v.view_width : 352;
  f.height = v.view_height > 0 ? v.view_height : 240;
  return f;
}

// How far the opening at each level lies in from the frame's edges. Side wall r runs from inset r
// to inset r + 1, so r may be at most 2.
constexpr int64_t kDungeonInsetX[4] = {0, 48, 92, 128};
constexpr int64_t kDungeonInsetY[4] = {0, 32, 62, 86};

// The side wall of depth r; `mirror` draws the right one.
void dungeon_side(ClassicPlanes& p, const DungeonFrame& f, const DungeonColours& c, uint32_t r,
                  bool mirror) {
  const int64_t a = kDungeonInsetX[r], b = kDungeonInsetX[r + 1];
  const int64_t top = kDungeonInsetY[r], far = kDungeonInsetY[r + 1];
  const int64_t span = b - a > 1 ? b - a : 1;
  auto column_x = [&](int64_t k) { return mirror ? f.x0 + f.width - 1 - k : f.x0 + k; };
  for (int64_t k = a; k < b; ++k) {
    // Slides the column's inset from the near edge to the far one. For r = 0 and k = 24 it is 32 *
    // 24 / 48 = 16, so the column starts 16 pixels below the frame's top and ends as far above its
    // bottom.
    const int64_t h = top + (far - top) * (k - a) / span;
    const int64_t x = column_x(k);
    const int64_t y0 = f.y0 + h, y1 = f.y0 + f.height - 1 - h;
    dungeon_fill(p, x, y0, x, y1, c.depth[r]);
    dungeon_fill(p, x, y0, x, y0, c.accent);
    dungeon_fill(p, x, y1, x, y1, c.accent);
  }
  // Column b is outside the loop and marks the far edge; a front wall at level r + 1 begins on
  // this very column, so it has to be drawn after the side.
  const int64_t x = column_x(b);
  dungeon_fill(p, x, f.y0 + far, x, f.y0 + f.height - 1 - far, c.outline);
}

struct DungeonFace {
  int64_t left, top, right, bottom, h, w;
};

DungeonFace dungeon_face(const DungeonFrame& f, uint32_t level) {
  DungeonFace d;
  const int64_t b = kDungeonInsetX[level], q = kDungeonInsetY[level];
  d.left = f.x0 + b;
  d.top = f.y0 + q;
  d.right = f.x0 + f.width - 1 - b;
  d.bottom = f.y0 + f.height - 1 - q;
  // h and w are distances between the edges, one less than the pixel count, and are held to at
  // least 1.
  d.h = d.bottom - d.top > 1 ? d.bottom - d.top : 1;
  d.w = d.right - d.left > 1 ? d.right - d.left : 1;
  return d;
}

// A brick wall across the face of depth level + 1.
void dungeon_front(ClassicPlanes& p, const DungeonFrame& f, const DungeonColours& c,
                   uint32_t level) {
  const DungeonFace d = dungeon_face(f, level);
  dungeon_fill(p, d.left, d.top, d.right, d.bottom, c.depth[level]);
  for (int64_t k = 1; k <= 3; ++k) {
    const int64_t y = d.top + k * d.h / 4;
    dungeon_fill(p, d.left, y, d.right, y, c.outline);
  }
  for (int64_t j = 0; j < 4; ++j) {
    const int64_t from = d.top + j * d.h / 4, to = d.top + (j + 1) * d.h / 4;
    // Odd courses shift their joints by an eighth of the width, half a brick. With w = 239 the
    // even joints lie 59, 119 and 179 pixels from the left edge, the odd ones 29 further.
    const int64_t s = j % 2 ? d.w / 8 : 0;
    for (int64_t k = 1; k <= 3; ++k) {
      const int64_t x = d.left + k * d.w / 4 + s;
      // Joints within two pixels of the side edges are left out, as they would run into the border
      // drawn below.
      if (x > d.left + 2 && x < d.right - 2) dungeon_fill(p, x, from, x, to, c.outline);
    }
  }
  dungeon_fill(p, d.left, d.top, d.right, d.top, c.accent);
  dungeon_fill(p, d.left, d.bottom, d.right, d.bottom, c.accent);
  dungeon_fill(p, d.left, d.top, d.left, d.bottom, c.accent);
  dungeon_fill(p, d.right, d.top, d.right, d.bottom, c.accent);
}

// A door frame: two jambs and a lintel; the opening keeps what lies behind.
void dungeon_door_frame(ClassicPlanes& p, const DungeonFrame& f, const DungeonColours& c,
                        uint32_t level) {
  const DungeonFace d = dungeon_face(f, level);
  int64_t jamb = d.w / 5, lintel = d.h / 6;
  // Keeps a far door's frame visible: in command 0's view the level 3 face has h = 23, so the
  // lintel would be 3 and becomes 6.
  if (jamb < 7) jamb = 6;
  if (lintel < 7) lintel = 6;
  const uint8_t colour = c.depth[level];
  dungeon_fill(p, d.left, d.top, d.left + jamb, d.bottom, colour);
  dungeon_fill(p, d.right - jamb, d.top, d.right, d.bottom, colour);
  dungeon_fill(p, d.left, d.top, d.right, d.top + lintel, colour);
  dungeon_fill(p, d.left + jamb, d.top + lintel, d.left + jamb, d.bottom, c.accent);
  dungeon_fill(p, d.right - jamb, d.top + lintel, d.right - jamb, d.bottom, c.accent);
  dungeon_fill(p, d.left + jamb, d.top + lintel, d.right - jamb, d.top + lintel, c.accent);
  dungeon_fill(p, d.left, d.top, d.right, d.top, c.outline);
}

void dungeon_draw_both(const ClassicMapView& v, ClassicMemory& m, ClassicPlanes& p) {
  classic_dungeon_draw_view(v, m, p);
  classic_dungeon_draw_minimap(v, m, p);
}

// Command 2's reaction to the frame's input; answers the command's answer.
uint16_t dungeon_input(ClassicMapView& v, ClassicMemory& m, ClassicPlanes& p,
                       const ClassicViewInput& input) {
  // Zero means nothing happened; the picture that command 2 has just drawn then stands without a
  // second drawing.
  if (!input.filled) return 0;
  const ClassicInput& in = input.input;
  uint16_t answer = 10;
  if (in.cancel) {
    answer = 10;
  } else if (in.up || in.down) {
    (void)classic_dungeon_step(v, m, in.up ? 0 : 1);
    // The answer names the request, not its outcome: a step stopped by a wall still answers 1.
    answer = 1;
  } else if (in.left || in.right) {
    (void)classic_dungeon_step(v, m, in.left ? 2 : 3);
    answer = in.left ? 2 : 3;
  } else if (!in.confirm) {
    return 0;
  } else if (in.x >= 496 && in.x <= 632 && in.y >= 160 && in.y <= 272) {
    // A fixed pad on the screen: its upper part steps forward, its lower part turns left up to x =
    // 563 and right beyond. The answers 2 and 3 double as the step kinds.
    if (in.y > 215) {
      answer = in.x <= 563 ? 2 : 3;
      (void)classic_dungeon_step(v, m, answer);
    } else {
      (void)classic_dungeon_step(v, m, 0);
      answer = 1;
    }
  } else if (in.x >= 152 && in.x <= 487 && in.y >= 64 && in.y <= 259) {
    // These limits are the frame command 0 sets, x 152 to 487 and y 64 to 259, and do not follow
    // later changes of the view's fields. The outer strips turn; the middle steps forward above y
    // = 224 and backward below. A click outside both areas keeps the answer 10.
    if (in.x < 220 || in.x >= 420) {
      answer = in.x < 220 ? 2 : 3;
      (void)classic_dungeon_step(v, m, answer);
    } else {
      (void)classic_dungeon_step(v, m, in.y < 224 ? 0 : 1);
      answer = 1;
    }
  }
  dungeon_draw_both(v, m, p);
  return answer;
}

}  // namespace

void classic_dungeon_command(DungeonAnswer& answer, ClassicMapView& view, ClassicMemory& m,
                             ClassicPlanes& p, uint32_t command, const uint16_t* items,
                             uint32_t item_count, const ClassicViewInput& input) {
  // A missing item, or a null list, reads as 0.
  auto item = [&](uint32_t i) -> uint16_t { return items && i < item_count ? items[i] : 0; };
  answer = {};
  switch (command) {
    case 0: {
      view.map_address = item(0);
      view.facing = item_count >= 2 ? item(1) & 3 : 0;
      const uint16_t bank = classic_read_system_var(m, 7);
      // Replaced here because classic_view_bank would take 8 and above as bank 0, not 1.
      view.bank = bank < 8 ? bank : 1;
      const ClassicBank b = classic_view_bank(m, view.bank);
      // The size must be read before the start position, which is checked against it; a coordinate
      // outside the map becomes 1.
      view.map_width = dungeon_bank_word(b, view.map_address);
      view.map_height = dungeon_bank_word(b, view.map_address + 2u);
      const uint16_t x = item(2), y = item(3);
      view.x = view.map_width != 0 && x < view.map_width ? x : 1;
      view.y = view.map_height != 0 && y < view.map_height ? y : 1;
      view.view_left = 19;
      view.view_top = 64;
      view.view_width = 336;
      view.view_height = 196;
      view.active = 1;
      view.orientation = 1;
      return;
    }
    case 1:
      dungeon_draw_both(view, m, p);
      answer.redraw = 1;
      return;
    case 2:
      // Drawn before the input is handled, so the maze is on the planes even in a frame without
      // input; dungeon_input draws again after a reaction.
      dungeon_draw_both(view, m, p);
      answer.answer = dungeon_input(view, m, p, input);
      answer.redraw = 1;
      return;
    case 6:
      (void)classic_dungeon_step(view, m, 1);
      dungeon_draw_both(view, m, p);
      answer.redraw = 1;
      return;
    case 7:
      // The same right turn as step kind 3: facing 0 becomes 3.
      view.facing = static_cast<uint16_t>((view.facing - 1) & 3);
      dungeon_draw_both(view, m, p);
      answer.redraw = 1;
      return;
    case 10:
      // Items left out keep their old values. The position is stored without a range check;
      // dungeon_cell then reads a place outside the map as walled on all sides. Nothing is drawn
      // until a later command.
      if (item_count >= 1) {
        view.facing = item(0) & 3;
        if (item_count >= 2) view.x = item(1);
        if (item_count >= 3) view.y = item(2);
      }
      return;
    case 12:
      answer.answer = view.facing;
      return;
    case 13:
      answer.answer = view.x;
      return;
    case 14:
      answer.answer = view.y;
      return;
    default:
      return;
  }
}

uint16_t classic_dungeon_step(ClassicMapView& view, ClassicMemory& m, uint32_t kind) {
  if (kind == 2 || kind == 3) {
    // Left adds 1 and right adds 3, which is -1 modulo 4.
    view.facing = static_cast<uint16_t>((view.facing + (kind == 2 ? 1 : 3)) & 3);
    return 3;
  }
  if (kind > 1) return 0xFFFF;
  // Backward tests and takes the opposite direction while the facing stays: facing 1 moves along
  // direction 3.
  const uint32_t d = kind == 0 ? view.facing & 3u : (view.facing + 2u) & 3u;
  const bool sized = view.map_width != 0 && view.map_height != 0;
  // An inactive or unsized view reads as an open cell, so only the limits below stop the step.
  // Otherwise only the cell being left is asked, never the one being entered, so a wall can hold
  // from one side alone.
  const uint16_t word = view.active != 1 || !sized
                            ? 0
                            : dungeon_cell(view, classic_view_bank(m, view.bank), view.x, view.y);
  if (dungeon_blocks(dungeon_type(word, dungeon_nibble(view, d)))) return 2;
  const int64_t x = int64_t{view.x} + dungeon_dx(view, d);
  const int64_t y = int64_t{view.y} + dungeon_dy(view, d);
  // Without a size the positions still end at 0 and 65,535.
  if (x < 0 || y < 0 || x > 0xFFFF || y > 0xFFFF) return 2;
  // The map's edge stops the step even where the edge cell has no wall on that side.
  if (sized && (x >= view.map_width || y >= view.map_height)) return 2;
  view.x = static_cast<uint16_t>(x);
  view.y = static_cast<uint16_t>(y);
  return 1;
}

void classic_dungeon_draw_view(const ClassicMapView& view, ClassicMemory& m, ClassicPlanes& p) {
  const DungeonColours c = dungeon_colours(p);
  const DungeonFrame f = dungeon_frame(view);
  dungeon_fill(p, f.x0, f.y0, f.x0 + f.width - 1, f.y0 + f.height / 2 - 1, c.ceiling);
  dungeon_fill(p, f.x0, f.y0 + f.height / 2, f.x0 + f.width - 1, f.y0 + f.height - 1, c.floor);
  const ClassicBank b = classic_view_bank(m, view.bank);
  // Nibble front + 1 is the wall on the left and front + 3 the one on the right; dungeon_type
  // masks the sum, so it may pass 3.
  const uint32_t front = dungeon_nibble(view, view.facing);
  const bool active = view.active == 1;
  // Runs r = 2, 1, 0; the test comes before the decrement because r is unsigned. Far to near is
  // required, since door frames leave their opening unpainted and show what was drawn earlier.
  for (uint32_t r = 3; r-- > 0;) {
    const int64_t x = int64_t{view.x} + r * dungeon_dx(view, view.facing);
    const int64_t y = int64_t{view.y} + r * dungeon_dy(view, view.facing);
    const uint16_t word = dungeon_cell(view, b, x, y);
    if (!active || dungeon_blocks(dungeon_type(word, front + 1))) dungeon_side(p, f, c, r, false);
    if (!active || dungeon_blocks(dungeon_type(word, front + 3))) dungeon_side(p, f, c, r, true);
    const uint32_t ahead = dungeon_type(word, front);
    // An inactive view shows a plain corridor: side walls at every depth and a front wall only at
    // the far end.
    if (active ? dungeon_blocks(ahead) : r == 2)
      dungeon_front(p, f, c, r + 1);
    else if (active && dungeon_door(ahead))
      dungeon_door_frame(p, f, c, r + 1);
  }
  p.changed = 1;
}

void classic_dungeon_draw_minimap(const ClassicMapView& view, ClassicMemory& m,
                                  ClassicPlanes& p) {
  // The panel is cleared first, so a map without a size leaves it empty.
  dungeon_fill(p, 16, 104, 127, 215, 0);
  if (view.map_width == 0 || view.map_height == 0) return;
  const ClassicBank b = classic_view_bank(m, view.bank);
  // Shows only the map's first 21 columns and rows and does not scroll; a player beyond them has
  // no mark. At 5 pixels a cell, the last one ends at 18 + 100 + 3 = 121, inside the panel's 127.
  const uint32_t w = view.map_width < 21 ? view.map_width : 21u;
  const uint32_t h = view.map_height < 21 ? view.map_height : 21u;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // The player's mark wins over the walls; any non-zero wall word, a door's too, gives colour
      // 2.
      uint8_t colour = 1;
      if (x == view.x && y == view.y)
        colour = 7;
      else if (view.active == 1 && dungeon_cell(view, b, x, y) != 0)
        colour = 2;
      const int64_t sx = 18 + 5 * int64_t{x}, sy = 106 + 5 * int64_t{y};
      dungeon_fill(p, sx, sy, sx + 3, sy + 3, colour);
    }
}

}  // namespace kz3
