// games/brenn/brenn_dungeon.cpp: brenn's first-person grid dungeon: the
// map, palette and wall images the script loads into VM memory, the walls
// visible from the viewer's cell, the five view frames (standing, half
// steps, half turns), the moves and System 20.
#include <SDL_surface.h>

#include "games/brenn/brenn_private.h"

namespace kz3 {

namespace {

constexpr uint8_t kEnd = 0xFF;
// Added to an image number to ask for its mirrored copy, so 7 + kM is image 7 flipped. Image
// numbers have to stay below 127, because 127 + kM is 255 and would read as kEnd.
constexpr uint8_t kM = 128;  // mirrored
// Wall ids run past the 45 images: 45 to 81 stand for images 0 to 36 again, so 45 + 37 = 82.
constexpr uint32_t kTableEntries = 82;

// The images lie back to back at four bits a pixel, hence the division by 2. Image 0 is 88 x 480,
// so it takes 21120 bytes and image 1 starts at 21120. The extra last element is the total size.
constexpr std::array<uint64_t, kWallImages + 1> wall_offsets() {
  std::array<uint64_t, kWallImages + 1> o{};
  for (uint32_t k = 0; k < kWallImages; ++k)
    o[k + 1] = o[k] + uint64_t{kWallImageSizes[k].width} * kWallImageSizes[k].height / 2;
  return o;
}
constexpr auto kWallOffsets = wall_offsets();
// Pins two offsets, so that an edit to an image size that moves either of them stops the build.
static_assert(kWallOffsets[7] == 119664 && kWallOffsets[37] == 749024);

// One step of a frame's draw list. `code` indexes DungeonState::codes, and `next` is the list
// index to continue at once the record is drawn, with kEnd ending the frame. When the code holds
// no wall, the walk simply goes to the following entry, so inserting or removing an entry means
// renumbering the `next` values.
struct DrawEntry {
  uint8_t code;
  uint8_t next;
  DungeonRecord record;
};
struct ViewFrame {
  DungeonRecord ceiling;
  DungeonRecord floor;
  const DrawEntry* list;
};

// Appends the kEnd that stops the drawing of a record. DungeonRecord::images has eight places, so
// a record can hold at most seven images.
#define R(x, y, ...) DungeonRecord{x, y, {__VA_ARGS__, kEnd}}
// Nearer walls come before the farther ones they hide. If the viewer's own left wall (code 17)
// exists, it is drawn and the walk jumps to entry 3, the right side, skipping codes 16 and 9
// behind it. A wall straight ahead (code 18) ends the list, since nothing beyond it can show.
constexpr DrawEntry kFrame0[] = {
    {17, 3, R(0, 0, 0)},        {16, 3, R(0, 0, 3 + kM)},
    {9, 3, R(0, 52, 7, 7 + kM, 6 + kM)},
    {19, 6, R(552, 0, 0 + kM)}, {21, 6, R(552, 0, 3)},
    {13, 6, R(552, 52, 6, 7, 7 + kM)},
    {18, kEnd, R(88, 0, 3, 4, 4 + kM, 3 + kM)},
    {10, 9, R(88, 0, 1)},       {9, 9, R(88, 52, 5 + kM)},
    {12, 11, R(468, 0, 1 + kM)}, {13, 11, R(468, 52, 5)},
    {11, kEnd, R(172, 52, 5, 6, 7, 7 + kM, 6 + kM, 5 + kM)},
    {2, 13, R(172, 52, 2)},     {4, kEnd, R(408, 52, 2 + kM)},
    {kEnd, kEnd, R(0, 0, kEnd)}};
constexpr DrawEntry kFrame2[] = {
    {17, 3, R(0, 0, 17)},       {16, 3, R(0, 0, 21 + kM, 20 + kM)},
    {9, 3, R(0, 76, 23 + kM, 24 + kM)},
    {19, 6, R(524, 0, 17 + kM)}, {21, 6, R(516, 0, 20, 21)},
    {13, 6, R(520, 76, 24, 23)},
    {18, kEnd, R(116, 0, 20, 21, 22, 22 + kM, 21 + kM, 20 + kM)},
    {10, 9, R(116, 0, 18)},     {9, 9, R(116, 76, 23 + kM)},
    {12, 11, R(440, 0, 18 + kM)}, {13, 11, R(440, 76, 23)},
    {11, kEnd, R(200, 76, 23, 24, 24 + kM, 23 + kM)},
    {2, 13, R(200, 72, 19)},    {4, kEnd, R(408, 72, 19 + kM)},
    {kEnd, kEnd, R(0, 0, kEnd)}};
constexpr DrawEntry kFrame1[] = {
    {17, 3, R(0, 0, 8)},        {16, 3, R(0, 0, 11 + kM)},
    {9, 3, R(0, 24, 14 + kM)},  {19, 6, R(612, 0, 8 + kM)},
    {21, 6, R(612, 0, 11)},     {13, 6, R(612, 24, 14)},
    {18, kEnd, R(28, 0, 11, 12, 12 + kM, 11 + kM)},
    {10, 10, R(28, 0, 9)},      {9, 10, R(28, 24, 13 + kM)},
    {1, 10, R(48, 104, 16)},    {12, 13, R(500, 0, 9 + kM)},
    {13, 13, R(500, 24, 13)},   {5, 13, R(500, 104, 16 + kM)},
    {11, kEnd, R(140, 24, 13, 14, 15, 15 + kM, 14 + kM, 13 + kM)},
    {2, 16, R(140, 24, 10)},    {1, 16, R(140, 104, 16 + kM)},
    {4, 18, R(408, 24, 10 + kM)}, {5, 18, R(408, 104, 16)},
    {3, kEnd, R(232, 104, 16, 16 + kM)},
    {kEnd, kEnd, R(0, 0, kEnd)}};
// The turn lists split the screen between two walls. Here the front wall (code 18) fills the left
// 412 pixels and the right wall (code 19) starts at x = 412. In kFrame4 the front wall sits at x =
// 228 and the left wall (code 17) starts at x = 0.
constexpr DrawEntry kFrame3[] = {
    {18, 6, R(0, 0, 25)},       {11, 3, R(0, 64, 30)},     {4, 3, R(176, 60, 27)},
    {12, 6, R(268, 0, 28)},     {13, 6, R(268, 84, 31)},   {6, 6, R(376, 96, 34)},
    {19, kEnd, R(412, 0, 29)},  {21, kEnd, R(412, 4, 26)}, {13, 10, R(424, 92, 32)},
    {6, 10, R(412, 88, 35)},    {14, kEnd, R(460, 64, 36)}, {15, kEnd, R(468, 96, 33)},
    {kEnd, kEnd, R(0, 0, kEnd)}};
constexpr DrawEntry kFrame4[] = {
    {18, 6, R(228, 0, 25 + kM)},   {11, 3, R(368, 64, 30 + kM)}, {2, 3, R(372, 60, 27 + kM)},
    {10, 6, R(228, 0, 28 + kM)},   {9, 6, R(212, 84, 31 + kM)},  {0, 6, R(228, 96, 34 + kM)},
    {17, kEnd, R(0, 0, 29 + kM)},  {16, kEnd, R(0, 4, 26 + kM)}, {9, 10, R(168, 92, 32 + kM)},
    {0, 10, R(180, 88, 35 + kM)},  {8, kEnd, R(0, 64, 36 + kM)}, {7, kEnd, R(56, 96, 33 + kM)},
    {kEnd, kEnd, R(0, 0, kEnd)}};

// Indexed by frame number. Frames 0 to 2 build each ceiling and floor from a 320-pixel half and
// its mirror, while the turns use one 640-pixel image. The floor at y = 312 is 168 rows high and
// so ends at row 480.
constexpr ViewFrame kFrames[5] = {
    {R(0, 0, 37, 37 + kM), R(0, 312, 38, 38 + kM), kFrame0},
    {R(0, 0, 39, 39 + kM), R(0, 312, 40, 40 + kM), kFrame1},
    {R(0, 0, 41, 41 + kM), R(0, 312, 42, 42 + kM), kFrame2},
    {R(0, 0, 43 + kM), R(0, 312, 44 + kM), kFrame3},
    {R(0, 0, 43), R(0, 312, 44), kFrame4}};
#undef R

// The cell and side of each visible-wall code: depth, lateral offset, and
// the side (0 left, 1 front, 2 right, 3 back).
struct CodeCell {
  uint8_t depth;
  int8_t lateral;
  uint8_t side;
};
// The index is the code that the draw lists name, so the order here and the lists must change
// together. Codes 0 to 6 lie two cells ahead, 7 to 15 one cell ahead, and 16 to 21 level with the
// viewer. A negative lateral is to the left.
constexpr CodeCell kCodeCells[kDungeonCodes] = {
    {2, -1, 0}, {2, -1, 1}, {2, 0, 0}, {2, 0, 1},  {2, 0, 2},  {2, 1, 1}, {2, 1, 2}, {1, -2, 1},
    {1, -1, 0}, {1, -1, 1}, {1, 0, 0}, {1, 0, 1},  {1, 0, 2},  {1, 1, 1}, {1, 1, 2}, {1, 2, 1},
    {0, -1, 1}, {0, 0, 0},  {0, 0, 1}, {0, 0, 2},  {0, 0, 3},  {0, 1, 1}};

// The front and back walls of the viewer's own cell in kCodeCells; a move tests these two before
// it steps.
constexpr uint32_t kFrontCode = 18, kBackCode = 20;

// Never answers None: a report callback that returns success still gives FatalCallbackReturned, so
// a caller can return this result directly and be sure that drawing stops.
Error diag_error(const GameDiagHook& h, uint16_t kind, uint32_t a, uint32_t b = 0) {
  if (!h.report) return Error::UnboundOperation;
  GameDiagnostic g;
  g.payload.put_u32(0, a);
  g.payload.put_u32(4, b);
  g.kind = kind;
  const Error e = h.report(h.ctx, g);
  return e == Error::None ? Error::FatalCallbackReturned : e;
}

uint16_t rotl16(uint16_t v, unsigned n) { return uint16_t((v << n) | (v >> (16 - n))); }

// The cell (x, y) of the map; 0 outside it.
uint16_t wall_word(const DungeonState& s, int64_t x, int64_t y) {
  // The map may be narrower than the cells array, so the test is against the loaded size. Load
  // keeps that size within 20 x 20, which also keeps the index below inside the array.
  if (x < 0 || y < 0 || x >= int64_t(s.width) || y >= int64_t(s.height)) return 0;
  const uint8_t* c = s.cells[y][x];
  // Four bits a side: bits 0-3 are the side towards -x, 4-7 towards +y, 8-11 towards +x and 12-15
  // towards -y.
  return uint16_t(c[0] | c[1] << 8);
}

// The third byte of the viewer's cell, where 0 means no event. A viewer outside the map has none.
uint8_t viewer_event(const DungeonState& s) {
  if (s.x >= s.width || s.y >= s.height) return 0;
  return s.cells[s.y][s.x][2];
}

}  // namespace

uint64_t dungeon_wall_offset(uint32_t k) { return k < kWallImages ? kWallOffsets[k] : 0; }

Error dungeon_visible_cells(DungeonState& s, uint32_t x, uint32_t y, uint32_t facing) {
  if (facing > 3) {
    std::memset(s.codes, 0, sizeof s.codes);
    return Error::None;
  }
  static constexpr unsigned kRotate[4] = {4, 0, 12, 8};
  // The signed reading turns a coordinate that wrapped below zero back into a small negative one:
  // 0xFFFFFFFF becomes -1, whose cell lies outside the map and has no walls.
  const int64_t vx = int32_t(x), vy = int32_t(y);
  uint16_t rotated[3][5];
  for (int d = 0; d <= 2; ++d) {
    for (int l = -2; l <= 2; ++l) {
      int64_t cx = vx, cy = vy;
      // Turns depth and lateral offset into map steps. Facing 1 from (5, 5), the cell one ahead
      // and one to the left (d = 1, l = -1) is (4, 4).
      switch (facing) {
        case 0: cx = vx + d, cy = vy + l; break;
        case 1: cx = vx + l, cy = vy - d; break;
        case 2: cx = vx - d, cy = vy - l; break;
        default: cx = vx - l, cy = vy + d; break;
      }
      if (cx < INT32_MIN || cx > INT32_MAX || cy < INT32_MIN || cy > INT32_MAX)
        return Error::DungeonCoordinateOverflow;
      const uint16_t w = wall_word(s, cx, cy);
      // Rotates the word so that the viewer's left side lands in bits 0-3 whatever the facing.
      // Facing 0 has -y on its left, held in bits 12-15, and a rotation by 4 brings it down to
      // bits 0-3. One shift table then serves all four facings.
      rotated[d][l + 2] = kRotate[facing] ? rotl16(w, kRotate[facing]) : w;
    }
  }
  static constexpr unsigned kSideShift[4] = {0, 12, 8, 4};  // left, front, right, back
  for (uint32_t i = 0; i < kDungeonCodes; ++i) {
    const CodeCell& c = kCodeCells[i];
    // In each four-bit wall value, the low three bits are 0 for no wall or the wall type plus one,
    // and bit 8 blocks a step forward. A value of 10 is a blocking wall of type 1.
    s.codes[i] = uint8_t((rotated[c.depth][c.lateral + 2] >> kSideShift[c.side]) & 15);
  }
  return Error::None;
}

namespace {

// The output bytes of each source byte (two pixels) in drawing order and
// mirrored (low nibble on the left): six bytes, padded to eight so that a
// row is written one whole word a byte, each word's last two bytes written
// over by the next.
struct PairColours {
  uint8_t plain[256][8];
  uint8_t mirror[256][8];
};

void make_pair_colours(const DungeonState& s, PairColours& t) {
  for (uint32_t b = 0; b < 256; ++b) {
    const GfxColor& hi = s.palette[b >> 4];
    const GfxColor& lo = s.palette[b & 15];
    const uint8_t p[8] = {hi.r, hi.g, hi.b, lo.r, lo.g, lo.b, 0, 0};
    const uint8_t m[8] = {lo.r, lo.g, lo.b, hi.r, hi.g, hi.b, 0, 0};
    std::memcpy(t.plain[b], p, 8);
    std::memcpy(t.mirror[b], m, 8);
  }
}

// One row of `n` source bytes: eight-byte stores but for the last pair,
// whose six bytes end the row; mirrored rows read their bytes from the end.
void draw_row(const uint8_t (*t)[8], const uint8_t* in, uint8_t* out, uint64_t n, bool mirrored) {
  // Without this, n - 1 would wrap and the loops would index far outside the row.
  if (n == 0) return;
  if (mirrored) {
    for (uint64_t i = n - 1; i > 0; --i, out += 6) std::memcpy(out, t[in[i]], 8);
    std::memcpy(out, t[in[0]], 6);
  } else {
    for (uint64_t i = 0; i + 1 < n; ++i, out += 6) std::memcpy(out, t[in[i]], 8);
    std::memcpy(out, t[in[n - 1]], 6);
  }
}

// One record; the pair colours are made the first time an image is drawn
// when `made` is false.
Error draw_cg(const DungeonState& s, const DungeonView& v, const DungeonRecord& r, uint32_t type,
              const GameDiagHook& diag, PairColours& t, bool& made) {
  if (v.pitch < 0 || v.pitch > INT32_MAX) return Error::SurfacePitchTooLarge;
  uint64_t x = r.x;
  for (uint8_t code : r.images) {
    // Has to come before the modulo: kEnd % 128 is 127, which would be reported as a bad wall id.
    if (code == kEnd) return Error::None;
    const uint32_t k = code % 128;
    if (k >= kTableEntries) return diag_error(diag, 150, k);
    if (type >= 3) return diag_error(diag, 151, type);
    // Type 2 ids are shifted by 45 and folded back below, so the picture size and offset stay the
    // same and only the slice differs. The shift does narrow the range: id 36 becomes 81 and
    // passes, while 37 becomes 82 and is refused.
    const uint32_t entry = type == 2 ? k + 45 : k;
    if (entry >= kTableEntries) return Error::ShiftedWallIdBounds;
    const uint32_t image = entry >= kWallImages ? entry - kWallImages : entry;
    const uint32_t w = kWallImageSizes[image].width, h = kWallImageSizes[image].height;
    const DungeonSlice& slice = s.walls[type];
    const uint64_t row_bytes = w / 2;
    if (!made) {
      make_pair_colours(s, t);
      made = true;
    }
    const bool mirrored = code >= kM;
    const uint8_t(*colours)[8] = mirrored ? t.mirror : t.plain;
    for (uint32_t row = 0; row < h; ++row) {
      const uint64_t dst = (uint64_t{r.y} + row) * uint64_t(v.pitch) + 3 * x;
      // Comparing with the space left, after dst is known to be within the view, avoids a sum that
      // could overflow. The check is made for each row, so rows drawn before a failure stay in the
      // view.
      if (!v.pixels || dst > v.size || 3 * uint64_t{w} > v.size - dst) return Error::SurfaceBounds;
      const uint64_t src = kWallOffsets[image] + row * row_bytes;
      if (!slice.data || src > slice.size || row_bytes > slice.size - src)
        return Error::KabeBounds;
      draw_row(colours, slice.data + src, v.pixels + dst, row_bytes, mirrored);
    }
    // The images of a record sit side by side: two 320-pixel halves starting at x = 0 land at 0
    // and 320.
    x += w;
  }
  // Reached only when all eight places hold images and none is kEnd.
  return Error::UnterminatedWallCg;
}

}  // namespace

Error dungeon_draw_cg(const DungeonState& s, const DungeonView& v, const DungeonRecord& r,
                      uint32_t type, const GameDiagHook& diag) {
  PairColours t;
  bool made = false;
  return draw_cg(s, v, r, type, diag, t, made);
}

void dungeon_clear(const DungeonView& v, uint64_t x, uint64_t y, uint64_t w, uint64_t h) {
  if (!v.pixels || v.pitch < 0) return;
  for (uint64_t row = y; row < y + h; ++row) {
    const uint64_t at = row * uint64_t(v.pitch) + 3 * x;
    if (at > v.size || 3 * w > v.size - at) return;
    std::memset(v.pixels + at, 0, 3 * w);
  }
}

Error dungeon_frame_walk(const DungeonState& s, uint32_t frame, void* ctx,
                        Error (*fn)(void* ctx, const DungeonRecord& r, uint32_t type)) {
  if (frame > 4) return Error::Unexpected;
  const ViewFrame& f = kFrames[frame];
  // Ceiling and floor always come from the first wall slice, and go first because the walls are
  // painted over them.
  KZ3_TRY(fn(ctx, f.ceiling, 0));
  KZ3_TRY(fn(ctx, f.floor, 0));
  uint32_t i = 0;
  while (f.list[i].code != kEnd) {
    const DrawEntry& e = f.list[i];
    // Drops the blocking bit, which does not affect the picture. In frame 0 with codes[17] = 0 and
    // codes[16] = 2, entry 0 is passed over, entry 1 is drawn as type 1, and the walk goes on at
    // entry 3. Values 4 to 7 give types 3 to 6, which the drawing reports as error 151.
    const uint32_t t = s.codes[e.code] & 7;
    if (t == 0) {
      ++i;
      continue;
    }
    KZ3_TRY(fn(ctx, e.record, t - 1));
    if (e.next == kEnd) break;
    i = e.next;
  }
  return Error::None;
}

Error dungeon_draw_frame(const DungeonState& s, const DungeonView& v, uint32_t frame,
                         const GameDiagHook& diag) {
  // The pair colours are made once for the frame's records.
  struct Target {
    // The references are borrowed for the length of the walk, which ends before this function
    // returns. The walk takes a plain function pointer, so the lambda captures nothing and reaches
    // this state through ctx.
    const DungeonState& s;
    const DungeonView& v;
    const GameDiagHook& diag;
    PairColours colours;
    bool made = false;
  } target{s, v, diag, {}, false};
  return dungeon_frame_walk(s, frame, &target, [](void* ctx, const DungeonRecord& r, uint32_t type) {
    Target& t = *static_cast<Target*>(ctx);
    return draw_cg(t.s, t.v, r, type, t.diag, t.colours, t.made);
  });
}

namespace {

Error present(BrennCall& c) {
  GameVmState& vm = *c.t.vm;
  if (!vm.services.text_command_execute) return Error::UnboundOperation;
  HostRequest r;
  r.kind = HostRequestKind::Present;
  return vm.services.text_command_execute(vm.service_context, vm, r);
}

Error draw_view(BrennCall& c, uint32_t frame) {
  BrennDriver& d = c.d;
  if (!d.exec || !d.exec->gfx) return Error::UnboundOperation;
  BrennExecutor& x = *d.exec;
  // Read before any work, so that the time spent drawing counts towards the frame's minimum
  // duration.
  KZ3_TRY_READ(t0, brenn_ticks(c.t));
  KZ3_TRY_READ(slot, vm_sysvar_read(c.mem(), SysVar::DstSurface));
  if (slot >= kGfxSlotCount) return Error::InvalidSurface;
  SDL_Surface* surface = nullptr;
  bool must_lock = false;
  const PixelViewResult pv = brenn_surface_select(x, false, slot, &surface, &must_lock);
  if (pv.error != Error::None) return pv.error;
  // A 24-bit surface is cleared by rows of zero bytes once locked (what
  // SDL's fill of black writes, byte by byte); others through SDL.
  const bool rows = pv.view.bpp == 3 && surface->format->BytesPerPixel == 3;
  if (!rows && SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0)) != 0)
    return diag_catalogue_sdl(x.diag, 14);
  if (must_lock && SDL_LockSurface(surface) != 0) return diag_catalogue_sdl(x.diag, 15);
  // Taken after the lock, because a surface that needs locking has valid pixels only while it is
  // locked.
  const DungeonView view{static_cast<uint8_t*>(surface->pixels),
                         uint64_t(surface->pitch) * uint64_t(surface->h), surface->pitch};
  if (rows) {
    // SDL's fill is limited to the clip rectangle, so the clear by rows keeps to the same area.
    const SDL_Rect& clip = surface->clip_rect;
    dungeon_clear(view, uint64_t(clip.x), uint64_t(clip.y), uint64_t(clip.w), uint64_t(clip.h));
  }
  const Error drawn = pv.view.bpp == 3 ? dungeon_draw_frame(d.dungeon, view, frame, x.diag)
                                       : Error::InvalidSurface;
  // Unlocks before the drawing's error is passed on, so a failed frame does not leave the surface
  // locked.
  if (must_lock) SDL_UnlockSurface(surface);
  KZ3_TRY(drawn);
  gfx_mark_full(x.gfx->slots[slot]);
  const uint32_t setting = d.menu.move_speed;
  if (setting > 2) return Error::InvalidDungeonSpeed;
  static constexpr uint32_t kMinFrame[3] = {5, 25, 50};
  KZ3_TRY_READ(t1, brenn_ticks(c.t));
  // Unsigned subtraction stays right when the tick counter wraps. With setting 1 and 10 ticks
  // spent, the sleep lasts the remaining 15.
  const uint32_t passed = t1 - t0;
  if (passed < kMinFrame[setting]) KZ3_TRY(brenn_sleep(c.t, kMinFrame[setting] - passed));
  return present(c);
}

Error load_map(BrennCall& c) {
  // Memory offsets from the script: at[0] is the map, at[1] to at[3] are the three wall slices and
  // at[4] is the palette. All the checks below come before the first write to the dungeon, so a
  // refused load leaves the previous one intact.
  uint32_t at[6];
  static constexpr uint32_t kIndex[6] = {1, 5, 6, 7, 8, 9};
  for (int i = 0; i < 6; ++i) {
    KZ3_TRY_READ(v, c.num(kIndex[i]));
    at[i] = v;
  }
  const VmMemory& m = c.mem();
  const uint64_t limit = m.size < kVmMemorySize ? m.size : kVmMemorySize;
  if (!m.image) return Error::OutOfBounds;
  for (uint32_t a : at)
    if (a > limit) return Error::OutOfBounds;
  const uint64_t map = at[0];
  if (limit - map < 2) return Error::EndOfBuffer;
  const uint8_t* p = m.image + map;
  const uint32_t width = uint32_t(p[0] | p[1] << 8);
  if (limit - map < 4) return Error::EndOfBuffer;
  const uint32_t height = uint32_t(p[2] | p[3] << 8);
  // The cells array is fixed at 20 x 20, so this also bounds the row copies below.
  if (width > kDungeonMaxSide || height > kDungeonMaxSide)
    return brenn_error(c.d, 147, width, height);
  const uint64_t cells = uint64_t{width} * height * 4;
  if (limit - map - 4 < cells) return Error::EndOfBuffer;
  if (limit - at[4] < 32) return Error::EndOfBuffer;
  DungeonState& s = c.d.dungeon;
  std::memset(s.cells, 0, sizeof s.cells);
  // Rows are packed in memory at width * 4 bytes but lie 80 bytes apart in the cells array, so
  // they are copied one at a time.
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(s.cells[y], p + 4 + uint64_t{y} * width * 4, uint64_t{width} * 4);
  s.width = width;
  s.height = height;
  for (uint32_t i = 0; i < 16; ++i) {
    const uint8_t* e = m.image + at[4] + 2 * i;
    const uint16_t v = uint16_t(e[0] | e[1] << 8);
    // Five bits a channel, with red in bits 10-14, green in 5-9 and blue in 0-4, each moved to the
    // top of its byte. 0x7FFF becomes 248, 248, 248, not full white.
    s.palette[i] = {uint8_t((v >> 7) & 0xF8), uint8_t((v >> 2) & 0xF8), uint8_t((v << 3) & 0xFF),
                    255};
  }
  // The slices point into VM memory and run to its end, so later writes there change what is
  // drawn. Whether an image really fits is checked row by row when it is drawn.
  for (int t = 0; t < 3; ++t) s.walls[t] = {m.image + at[1 + t], limit - at[1 + t]};
  s.x = s.y = s.facing = 0;
  return dungeon_visible_cells(s, 0, 0, 0);
}

Error set_position(BrennCall& c) {
  KZ3_TRY_READ(x, c.num(1));
  KZ3_TRY_READ(y, c.num(2));
  KZ3_TRY_READ(facing, c.num(3));
  DungeonState& s = c.d.dungeon;
  // Both checks come before the assignment, so a refused position leaves the viewer in place.
  // Before a map is loaded the size is 0 x 0 and every position is refused.
  if (x >= s.width || y >= s.height) return brenn_error(c.d, 148, x, y);
  if (facing >= 4) return brenn_error(c.d, 149, facing);
  s.x = x, s.y = y, s.facing = facing;
  return dungeon_visible_cells(s, x, y, facing);
}

// A step from 0 towards the negative side wraps to 0xFFFFFFFF, which dungeon_visible_cells reads
// as -1 and which move() refuses once its frames are drawn.
void step(DungeonState& s, int sign) {
  switch (s.facing) {
    case 0: s.x += uint32_t(sign); break;
    case 1: s.y -= uint32_t(sign); break;
    case 2: s.x -= uint32_t(sign); break;
    default: s.y += uint32_t(sign); break;
  }
}

Error move(BrennCall& c) {
  KZ3_TRY_READ(command, c.num(1));
  DungeonState& s = c.d.dungeon;
  if (command > 3) return brenn_error(c.d, 154, command);
  bool bump = false;
  auto frames = [&](std::initializer_list<uint32_t> fs) {
    for (uint32_t f : fs) KZ3_TRY(draw_view(c, f));
    return Error::None;
  };
  switch (command) {
    case 0:
      // Only the blocking bit stops a step forward: a front wall of value 3 is walked through, one
      // of value 11 is not. A bump shows the half step and returns to the standing view.
      if (s.codes[kFrontCode] & 8) {
        bump = true;
        KZ3_TRY(frames({1, 0}));
        break;
      }
      // Saved before the step, because recomputing the visible walls overwrites the codes.
      s.last_passed = s.codes[kFrontCode];
      KZ3_TRY(frames({1}));
      step(s, 1);
      KZ3_TRY(dungeon_visible_cells(s, s.x, s.y, s.facing));
      KZ3_TRY(frames({2, 0}));
      break;
    case 1:
      // Going backwards, any wall at all blocks, whether or not its blocking bit is set.
      if (s.codes[kBackCode] != 0) {
        bump = true;
        KZ3_TRY(frames({2, 0}));
        break;
      }
      s.last_passed = 0;
      // The forward half steps in reverse: frame 2 from the old cell, then frame 1 from the new
      // one.
      KZ3_TRY(frames({2}));
      step(s, -1);
      KZ3_TRY(dungeon_visible_cells(s, s.x, s.y, s.facing));
      KZ3_TRY(frames({1, 0}));
      break;
    default: {
      const bool right = command == 2;
      KZ3_TRY(frames({right ? 4u : 3u}));
      // Adding 3 modulo 4 is a step of minus one without going below zero. Command 2 goes from
      // facing 0 (+x) to 1 (-y), command 3 from 0 to 3 (+y). The half turn before the change shows
      // the old walls, and the one after it shows the new.
      s.facing = (s.facing + (right ? 1 : 3)) % 4;
      KZ3_TRY(dungeon_visible_cells(s, s.x, s.y, s.facing));
      KZ3_TRY(frames({right ? 3u : 4u, 0}));
      break;
    }
  }
  if (s.x >= kDungeonMaxSide || s.y >= kDungeonMaxSide) return Error::DungeonTileBounds;
  // The first match wins: a bump, then an event in the viewer's cell, then the wall last walked
  // through. Event 5 gives 5 * 256 + 255 = 0x05FF. Turns and bumps leave last_passed alone, so
  // they can report the same wall again.
  uint32_t result = 0;
  if (bump) {
    result = 0xFF01;
  } else if (const uint8_t event = viewer_event(s); event != 0) {
    result = uint32_t{event} * 256 + 255;
  } else if ((s.last_passed & 7) == 3) {
    result = 0xFF02;
  } else if ((s.last_passed & 7) == 1) {
    result = 0xFF03;
  }
  return c.result16(result);
}

// Gives the script the viewer's x, y and facing in 16-bit variables 23, 24 and 3.
Error report_viewer(BrennCall& c) {
  VmMemory& m = c.mem();
  const DungeonState& s = c.d.dungeon;
  KZ3_TRY(vm_mem_write16(m, vm_var16_offset(m, 23), uint16_t(s.x)));
  KZ3_TRY(vm_mem_write16(m, vm_var16_offset(m, 24), uint16_t(s.y)));
  return vm_mem_write16(m, vm_var16_offset(m, 3), uint16_t(s.facing));
}

}  // namespace

// Subcalls that break out of the switch end by reporting the viewer's place, so the script's
// variables follow each load, placement and move. Subcall 9 returns its cursor command directly
// and leaves those variables alone, as does any error.
Error brenn_dungeon(BrennCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  switch (sub) {
    case 0: KZ3_TRY(load_map(c)); break;
    case 1: KZ3_TRY(set_position(c)); break;
    case 2: KZ3_TRY(draw_view(c, 0)); break;
    case 3: KZ3_TRY(move(c)); break;
    case 8: KZ3_TRY(brenn_warn(c.d, 50)); break;
    case 9: {
      KZ3_TRY_READ(p1, c.num(1));
      return c.command(GameCommand(bcmd::LoadCursor).f(0, p1 + 25).f(1, 1).c);
    }
    default: return brenn_error(c.d, 161, sub);
  }
  return report_viewer(c);
}

}  // namespace kz3
