// games/ivra/ivra_anim.cpp: ivra's animation draw records, its two static
// copy chains and the blends the effects share: a weighted blend and a
// blend through an 8-level mask, both in place on 24-bit slots.
#include <SDL_surface.h>

#include <algorithm>

#include "core/byte_order.h"
#include "games/ivra/ivra.h"
#include "games/ivra/ivra_private.h"
#include "gfx/anim.h"

namespace kz3 {

// Rows refer to each other by index, and the animation argument is a start index, so inserting or
// reordering rows changes what existing records draw. Start 1 copies the right half from slot 4,
// then follows `next` to row 2, which puts a 32 x 80 patch from slot 1 at (288, 400).
const IvraChainRow kIvraChainA[kIvraChainARows] = {
    {0, 0, 320, 480, 320, 0, 3, -1},    {320, 0, 320, 480, 320, 0, 4, 2},
    {32, 960, 32, 80, 288, 400, 1, -1}, {0, 0, 320, 480, 320, 0, 4, -1},
    {320, 0, 320, 480, 320, 0, 5, -1},  {0, 0, 320, 480, 320, 0, 5, -1},
    {1600, 0, 320, 480, 320, 0, 2, -1}, {1280, 0, 320, 480, 320, 0, 2, -1},
    {960, 0, 320, 480, 320, 0, 2, -1},  {640, 0, 320, 480, 320, 0, 2, -1},
    {320, 0, 320, 480, 320, 0, 2, -1},  {0, 0, 320, 480, 320, 0, 2, -1},
};

// Rows 0..13 fill the right half of the screen, and the later ones add pieces that mostly sit left
// of it. The strips from slot 3 end exactly at x 320 (296 + 24, 280 + 40, 248 + 72), where the
// half begins. Start 9 draws rows 9, 19 and 20; start 10 uses row 21, the same strip as row 19
// without the extra piece.
const IvraChainRow kIvraChainB[kIvraChainBRows] = {
    {0, 0, 320, 480, 320, 0, 2, -1},      {640, 0, 320, 480, 320, 0, 2, -1},
    {960, 0, 320, 480, 320, 0, 2, -1},    {0, 0, 320, 480, 320, 0, 1, -1},
    {320, 0, 320, 480, 320, 0, 1, 14},    {640, 0, 320, 480, 320, 0, 1, 15},
    {960, 0, 320, 480, 320, 0, 1, 16},    {0, 480, 320, 480, 320, 0, 1, 17},
    {320, 480, 320, 480, 320, 0, 1, 18},  {640, 480, 320, 480, 320, 0, 1, 19},
    {960, 480, 320, 480, 320, 0, 1, 21},  {960, 0, 320, 480, 320, 0, 2, 22},
    {640, 0, 320, 480, 320, 0, 2, -1},    {320, 0, 320, 480, 320, 0, 2, -1},
    {320, 0, 24, 480, 296, 0, 3, -1},     {344, 0, 40, 480, 280, 0, 3, -1},
    {416, 0, 40, 480, 280, 0, 3, -1},     {456, 0, 72, 480, 248, 0, 3, -1},
    {528, 0, 72, 480, 248, 0, 3, -1},     {600, 0, 40, 480, 280, 0, 3, 20},
    {960, 960, 72, 320, 248, 160, 1, -1}, {600, 0, 40, 480, 280, 0, 3, -1},
    {408, 960, 144, 168, 352, 224, 1, -1},
};

namespace {

constexpr uint32_t kGroupSize = 20;
constexpr uint32_t kSheetGroups = 8;
constexpr int32_t kSheetShift = 1280;
constexpr uint32_t kPointPointer = 17;       // element of the 32-bit system pointers
constexpr uint32_t kMaskAreaOffset = 0x28400;
// This is 7 x 0x8000, the weight of the last row in the blend table; a larger weight has no row
// and is handled as a copy.
constexpr uint32_t kCopyWeight = 0x38000;
constexpr uint32_t kTickWaitLimit = 1000;    // 1 ms sleeps before a still clock is given up
constexpr uint32_t kKeyGreen = 0x00F800;     // 0x00BBGGRR
constexpr uint32_t kPartsSlot = 13, kStillSlot = 11, kRestoreSlot = 5;

Result<uint32_t> mask_colour(IvraState& s) {
  // The key is read from the system variable at every draw, so a script's change takes effect with
  // the next record.
  const Result<uint16_t> v = vm_sysvar_read(*s.memory, SysVar::MaskColor);
  if (!v.ok()) return v.error;
  return ivra_widen_colour(v.value);
}

Error copy_masked_key(IvraState& s, uint32_t src, GfxRect r, GfxPoint p) {
  const Result<uint32_t> key = mask_colour(s);
  if (!key.ok()) return key.error;
  return gfx_copy_masked(*s.gfx, src, r, 0, p, key.value);
}

Error copy_view(IvraState& s, uint32_t src, GfxRect r, GfxPoint p) {
  AnimDrawOp op;
  op.type = 3;
  op.src = src;
  op.rect = r;
  op.point = p;
  return anim_draw_on(*s.gfx, op);
}

// Waits until the platform clock moves on, sleeping 1 ms between looks; a
// clock that never moves is given up after a second.
Error wait_next_tick(IvraState& s) {
  const IvraEngineOps& o = s.ops;
  if (!o.ticks || !o.sleep) return Error::UnboundOperation;
  const uint32_t start = o.ticks(o.ctx);
  for (uint32_t n = 0; n < kTickWaitLimit; ++n) {
    o.sleep(o.ctx, 1);
    // Testing for a different value rather than a later one keeps the wait correct when the 32-bit
    // millisecond count wraps. Running out of looks is not an error: the caller simply carries on.
    if (o.ticks(o.ctx) != start) break;
  }
  return Error::None;
}

// Shows slot 1 over slot 0 in three presented steps and blocks until they are done. The blends
// work in place, so they build on each other: weight 0 gives 1 tenth source, weight 0x20000 then
// mixes 5 tenths source with 5 tenths of that result, about 55% source in all, and the final copy
// removes what is left of the old picture.
Error crossfade(IvraState& s, GfxRect r, GfxPoint p) {
  for (uint32_t step = 0; step < 3; ++step) {
    const Error e = step == 2 ? gfx_copy(*s.gfx, 1, r, 0, p)
                              : ivra_blend(s, 1, r, 0, p, step == 0 ? 0 : 0x20000);
    if (e != Error::None) return e;
    if (const Error u = gfx_update_paced(*s.gfx); u != Error::None) return u;
    if (const Error w = wait_next_tick(s); w != Error::None) return w;
  }
  return Error::None;
}

// Handles record types 0x60..0x6F, with `low` as the type's low four bits. Only the plain copy of
// member 0 uses the shifted `sheet`; the other cases that draw a rectangle take the record's own.
// `argument` matters only as a chain's start row.
Error special(IvraState& s, uint8_t low, uint32_t slot, uint32_t argument, GfxRect record,
              GfxRect sheet, GfxPoint p) {
  const uint32_t group = slot / kGroupSize, member = slot % kGroupSize;
  switch (low) {
    case 0:
      if (member == 1) return ivra_copy_chain(s, kIvraChainA, kIvraChainARows, argument);
      if (member == 2) return ivra_copy_chain(s, kIvraChainB, kIvraChainBRows, argument);
      // The destination comes from VM memory instead of the record, packed as x in the low half
      // and y in the high half: 0x00C80140 means (320, 200).
      if (member == 0) {
        const Result<uint32_t> at =
            vm_mem_read32(*s.memory, vm_sysptr32_raw_offset(*s.memory, kPointPointer));
        if (!at.ok()) return at.error;
        return gfx_copy(*s.gfx, 1, sheet, 0,
                        {int32_t(at.value & 0xFFFF), int32_t(at.value >> 16)});
      }
      return Error::None;
    case 1: return gfx_copy(*s.gfx, kStillSlot, record, 0, p);
    case 2: return ivra_draw_sprite_over_background(s, record, p);
    case 3:
      // The blend mixes into what slot 0 already holds, so the area is first restored from slot 5
      // at the same coordinates. Without this each further draw would blend over the previous
      // result.
      if (const Error e = gfx_copy(*s.gfx, kRestoreSlot, {p.x, p.y, record.w, record.h}, 0, p);
          e != Error::None)
        return e;
      return ivra_blend_with_mask_area(s, record, 0, p);
    case 4: return crossfade(s, record, p);
    // Each group of 20 slots sits 44 pixels lower than the one before, so slot 65 (group 3) draws
    // 132 pixels below the record's y. The shared keyed copy of case 6 then does the drawing.
    case 5: p.y = int32_t(int64_t{p.y} + int64_t{group} * 44); [[fallthrough]];
    case 6: return gfx_copy_masked(*s.gfx, kPartsSlot, record, 0, p, kKeyGreen);
    default: return Error::None;
  }
}

// ---- Blends ----------------------------------------------------------------

struct BlendPair {
  IvraLockedSurface src, dst;
  SurfaceSlot* dst_slot = nullptr;
};

Error open_pair(IvraState& s, uint32_t src, uint32_t dst, BlendPair* pair) {
  // Both surfaces have to be 24-bit before a pixel is touched, because the loops step three bytes
  // at a time.
  if (const Error e = ivra_lock_slot(s, src, false, Error::IvraSurfacePixelFormat, &pair->src);
      e != Error::None)
    return e;
  if (const Error e = ivra_lock_slot(s, dst, true, Error::IvraSurfacePixelFormat, &pair->dst);
      e != Error::None)
    return e;
  pair->dst_slot = pair->dst.slot;
  return Error::None;
}

// Visits every pixel of the rectangle whose source and destination lie on
// their surfaces, handing the two pixel addresses and the source position.
template <class Fn>
void for_each_pixel(const BlendPair& pair, GfxRect r, GfxPoint p, Fn&& fn) {
  const SDL_Surface* a = pair.src.surface;
  SDL_Surface* b = pair.dst.surface;
  // The rows and columns whose source and destination both lie on their
  // surfaces, clipped once.
  const int64_t i0 = std::max<int64_t>({0, -int64_t{r.y}, -int64_t{p.y}});
  const int64_t i1 = std::min<int64_t>({r.h, int64_t{a->h} - r.y, int64_t{b->h} - p.y});
  // The first column skips whatever lies left of either surface. With r.x 10 and p.x -20 it is 20,
  // so reading starts at source x 30 and writing at destination x 0. When the end is not past the
  // start, the loop does not run.
  const int64_t j0 = std::max<int64_t>({0, -int64_t{r.x}, -int64_t{p.x}});
  const int64_t j1 = std::min<int64_t>({r.w, int64_t{a->w} - r.x, int64_t{b->w} - p.x});
  for (int64_t i = i0; i < i1; ++i) {
    const int64_t sy = int64_t{r.y} + i;
    // Rows are reached through `pitch`, not width x 3, since a surface may pad its rows. The start
    // column is already clipped, so the pointer begins on the surface.
    const uint8_t* sp = static_cast<const uint8_t*>(a->pixels) + sy * a->pitch + (r.x + j0) * 3;
    uint8_t* dp = static_cast<uint8_t*>(b->pixels) + (int64_t{p.y} + i) * b->pitch + (p.x + j0) * 3;
    for (int64_t j = j0; j < j1; ++j, sp += 3, dp += 3) fn(sp, dp, int64_t{r.x} + j, sy);
  }
}

void finish(BlendPair& pair) {
  SurfaceSlot& d = *pair.dst_slot;
  // The whole destination is marked, not just the blended rectangle, so callers need not work out
  // the clipped area.
  gfx_mark_dirty(d, {0, 0, pair.dst.surface->w, pair.dst.surface->h});
}

// Byte 0 of the pixel lands in bits 10..14 and byte 2 in bits 0..4, which is why the component
// shifts are read back in the order 10, 5, 0.
inline uint32_t pack15(const uint8_t* px) {
  return uint32_t(px[0] >> 3) << 10 | uint32_t(px[1] >> 3) << 5 | uint32_t(px[2] >> 3);
}

inline uint32_t comp(uint32_t v, uint32_t shift) { return (v >> shift) & 31u; }

// The blend of weight n x 0x8000 as a table: (n + 1) tenths of the source's
// 5-bit component and 9 - n tenths of the destination's, widened to a byte.
struct BlendTable {
  uint8_t v[8][32][32];
};
constexpr BlendTable make_blend_table() {
  BlendTable t{};
  // Each of the two shares is cut to a whole number by itself, so equal inputs can lose a step:
  // for n 0 and both components 31 the sum is 3 + 27 = 30, stored as 240 rather than 248. The
  // largest sum is 31, so the result fits a byte.
  for (uint32_t n = 0; n < 8; ++n)
    for (uint32_t a = 0; a < 32; ++a)
      for (uint32_t b = 0; b < 32; ++b) t.v[n][a][b] = uint8_t(((n + 1) * a / 10 + (9 - n) * b / 10) * 8);
  return t;
}
constexpr BlendTable kBlendTable = make_blend_table();

// Whether every 5-bit component of the two pixels lies within 2 of the
// other's (*equal: all the same), tested without a branch per component.
inline bool near_or_equal(const uint8_t* sp, const uint8_t* dp, bool* equal) {
  // The subtraction is unsigned on purpose: adding 2 maps differences -2..2 to 0..4, while -3
  // wraps to a huge value and counts as far. The low three bits of each byte are dropped first, so
  // pixels differing only there count as equal.
  uint32_t far = 0, differ = 0;
  for (int k = 0; k < 3; ++k) {
    const uint32_t d = uint32_t(sp[k] >> 3) - uint32_t(dp[k] >> 3);
    far |= uint32_t(d + 2 > 4);
    differ |= d;
  }
  *equal = differ == 0;
  return far == 0;
}

}  // namespace

// Fetches slot `n` as a lockable 24-bit surface, with `bad_format` as the caller's own error for
// any other layout. `out->locked` is set only after a lock succeeded, so it tells whether there is
// a lock to undo.
Error ivra_lock_slot(IvraState& s, uint32_t n, bool destination, Error bad_format,
                     IvraLockedSurface* out) {
  GfxContext& g = *s.gfx;
  // Only a destination number is checked and reported here; a bad source number is left to the
  // error `gfx_get_surface` gives.
  if (destination && n >= kGfxSlotCount) {
    gfx_warn(g, PlatformDiagnostic::values(1, n));
    return Error::InvalidSurface;
  }
  Error e = Error::None;
  SurfaceSlot* slot = gfx_get_surface(g, n, &e);
  if (!slot) return e;
  SDL_Surface* sf = slot->surface;
  if (!sf->format || sf->format->BytesPerPixel != 3 || sf->w < 0 || sf->h < 0 ||
      int64_t{sf->pitch} < int64_t{sf->w} * 3)
    return bad_format;
  out->surface = sf;
  out->slot = slot;
  if (SDL_MUSTLOCK(sf)) {
    if (SDL_LockSurface(sf) < 0) return Error::Sdl;
    out->locked = true;
  }
  // The pixel pointer is tested after locking because SDL guarantees it for such surfaces only
  // while the lock is held.
  if (!sf->pixels) return bad_format;
  return Error::None;
}

uint32_t ivra_widen_colour(uint16_t v) {
  // Each 5-bit component is multiplied by 8, so full intensity is 248: 0x7C00 becomes 0x0000F8 and
  // 0x03E0 becomes 0x00F800, the same value as `kKeyGreen`.
  return ((v >> 10) & 31u) * 8 | (((v >> 5) & 31u) * 8) << 8 | ((v & 31u) * 8) << 16;
}

GfxRect ivra_sheet_rect(GfxRect record, uint32_t group) {
  // The sum wraps at 16 bits like the record's own field: x 64512 becomes 256. Groups 0..7 are
  // animation slots 0..159; later slots keep their x.
  if (group < kSheetGroups) record.x = int32_t(uint16_t(record.x + kSheetShift));
  return record;
}

Error ivra_anim_hook(IvraState& s, uint32_t slot, uint32_t argument, const uint8_t* record,
                     uint64_t length, bool* handled) {
  *handled = false;
  if (!s.memory || !s.memory->layout || !s.gfx) return Error::UnboundOperation;
  if (s.memory->layout->game != GameId::Ivra) return Error::IncompatibleGameState;
  if (slot >= kIvraAnimSlots) return Error::InvalidIvraAnimationSlot;
  // A refused record leaves `*handled` false. From here on it is true, even for types that draw
  // nothing, so an unknown type is swallowed quietly and not reported as an error.
  if (length != kIvraDrawRecordSize || !record) return Error::InvalidIvraAnimationRecord;
  *handled = true;
  const uint8_t t = record[0];
  if (t < 16 || t > 111) return Error::None;
  // All fields are unsigned little-endian words behind the type byte, so 0xFFFF is 65535 and never
  // -1. The last four of the 17 bytes are not read here.
  const GfxRect rect{load_le16(record + 1), load_le16(record + 3), load_le16(record + 5),
                     load_le16(record + 7)};
  const GfxPoint p{load_le16(record + 9), load_le16(record + 11)};
  const GfxRect sheet = ivra_sheet_rect(rect, slot / kGroupSize);
  switch (t >> 4) {
    case 1: return gfx_copy(*s.gfx, 1, sheet, 0, p);
    case 2: return copy_masked_key(s, 1, sheet, p);
    case 3: return copy_view(s, 1, sheet, p);
    case 4: return ivra_draw_sprite_over_background(s, sheet, p);
    case 6: return special(s, t & 15, slot, argument, rect, sheet, p);
    default: return Error::None;
  }
}

Error ivra_anim_hook_fn(void* ctx, uint32_t slot, uint32_t argument, const uint8_t* record,
                        uint64_t length, bool* handled) {
  return ivra_anim_hook(*static_cast<IvraState*>(ctx), slot, argument, record, length, handled);
}

Error ivra_copy_chain(IvraState& s, const IvraChainRow* table, uint32_t rows, uint32_t start) {
  if (start >= rows) return Error::InvalidIvraAnimationChain;
  uint32_t row = start;
  // A chain may visit at most as many rows as the table has, which stops a loop in the `next`
  // links. On an error the rows copied so far stay on slot 0, and the screen mark at the chain's
  // end is not reached.
  for (uint32_t n = 0; n < rows; ++n) {
    const IvraChainRow& c = table[row];
    if (const Error e = gfx_copy(*s.gfx, c.slot, {c.x, c.y, c.w, c.h}, 0, {c.dx, c.dy});
        e != Error::None)
      return e;
    if (c.next < 0) {
      ivra_mark_screen(s);
      return Error::None;
    }
    if (uint32_t(c.next) >= rows) return Error::InvalidIvraAnimationChain;
    row = uint32_t(c.next);
  }
  return Error::InvalidIvraAnimationChain;
}

Error ivra_draw_sprite_over_background(IvraState& s, GfxRect r, GfxPoint p) {
  // Slot 2 is read at the destination's coordinates, not the sprite's, so it has to be laid out
  // like the screen. This wipes the sprite's earlier picture there before the keyed copy leaves
  // its see-through pixels showing the background.
  if (const Error e = gfx_copy(*s.gfx, 2, {p.x, p.y, r.w, r.h}, 0, p); e != Error::None)
    return e;
  return copy_masked_key(s, 1, r, p);
}

Error ivra_blend(IvraState& s, uint32_t src, GfxRect r, uint32_t dst, GfxPoint p,
                 uint32_t weight) {
  // Besides choosing the copy, this test keeps the table index below in range: the largest weight
  // left, 0x38000, gives row 7 of 0..7.
  if (weight > kCopyWeight) return gfx_copy(*s.gfx, src, r, dst, p);
  BlendPair pair;
  if (const Error e = open_pair(s, src, dst, &pair); e != Error::None) return e;
  if (weight % 0x8000 == 0) {
    const auto& table = kBlendTable.v[weight / 0x8000];
    for_each_pixel(pair, r, p, [&table](const uint8_t* sp, uint8_t* dp, int64_t, int64_t) {
      bool equal = false;
      // Close pixels take the source exactly. Otherwise the rounding of the table would darken
      // areas that already match, and repeated blends would never settle on the source picture.
      if (near_or_equal(sp, dp, &equal)) {
        if (!equal) dp[0] = sp[0], dp[1] = sp[1], dp[2] = sp[2];
        return;
      }
      for (int k = 0; k < 3; ++k) dp[k] = table[sp[k] >> 3][dp[k] >> 3];
    });
  } else {
    for_each_pixel(pair, r, p, [weight](const uint8_t* sp, uint8_t* dp, int64_t, int64_t) {
      bool equal = false;
      if (near_or_equal(sp, dp, &equal)) {
        if (!equal) dp[0] = sp[0], dp[1] = sp[1], dp[2] = sp[2];
        return;
      }
      const uint32_t S = pack15(sp), D = pack15(dp);
      // Weights between the table's steps are added to the packed colour as a whole, so the part
      // below 0x8000 shifts the components and may carry into `a`.
      const uint32_t W = S + weight, a = (W >> 15) + 1;
      // `D - weight` may wrap below zero; adding 0x40000 brings it back, since `weight` is smaller
      // than that. For weight 0x20000 this arithmetic would give a = 5 and b = 5, the same tenths
      // as table row 4.
      const uint32_t V = D - weight, b = ((V + 0x40000) >> 15) + 1;
      const uint32_t shifts[3] = {10, 5, 0};
      for (int k = 0; k < 3; ++k)
        dp[k] = uint8_t((a * comp(W, shifts[k]) / 10 + b * comp(V, shifts[k]) / 10) * 8);
    });
  }
  finish(pair);
  return Error::None;
}

Error ivra_blend_masked(IvraState& s, uint32_t src, GfxRect r, uint32_t dst, GfxPoint p,
                        const uint8_t* mask, uint64_t mask_length) {
  if (!mask || mask_length < 8) return Error::IvraCreditsMask;
  const int64_t x0 = load_le16(mask), y0 = load_le16(mask + 2);
  const int64_t w = load_le16(mask + 4), h = load_le16(mask + 6);
  // The header length was checked just before, so the subtraction cannot wrap, and two 16-bit
  // sizes multiply without overflow in 64 bits. A mask shorter than its own w x h is refused
  // before any pixel is read.
  if (mask_length - 8 < uint64_t(w * h)) return Error::IvraCreditsMask;
  BlendPair pair;
  if (const Error e = open_pair(s, src, dst, &pair); e != Error::None) return e;
  const uint8_t* bytes = mask + 8;
  // Only the source positions inside the mask rectangle change anything:
  // the rectangle is cut to it once.
  const int64_t cx0 = std::max<int64_t>(r.x, x0), cy0 = std::max<int64_t>(r.y, y0);
  const int64_t cx1 = std::min<int64_t>(int64_t{r.x} + r.w, x0 + w);
  const int64_t cy1 = std::min<int64_t>(int64_t{r.y} + r.h, y0 + h);
  // No overlap is a valid result, not an error; the destination is still marked dirty as after a
  // real blend.
  if (cx1 <= cx0 || cy1 <= cy0) {
    finish(pair);
    return Error::None;
  }
  const GfxRect cut{int32_t(cx0), int32_t(cy0), int32_t(cx1 - cx0), int32_t(cy1 - cy0)};
  // A point pushed past the 32-bit range lies off every surface anyway.
  const GfxPoint at{int32_t(std::clamp<int64_t>(int64_t{p.x} + (cx0 - r.x), INT32_MIN, INT32_MAX)),
                    int32_t(std::clamp<int64_t>(int64_t{p.y} + (cy0 - r.y), INT32_MIN, INT32_MAX))};
  for_each_pixel(pair, cut, at, [&](const uint8_t* sp, uint8_t* dp, int64_t sx, int64_t sy) {
    // The mask is addressed by source position relative to its own corner, so it stays fixed to
    // the source picture wherever that is drawn. The cut above keeps this index inside the w x h
    // bytes.
    const uint32_t m = bytes[(sy - y0) * w + (sx - x0)];
    // Levels above 7 leave the destination as it is and level 0 copies the source, so the table
    // row 8 - m below stays within 1..7. Level 1 gives 8 tenths source, level 7 only 2.
    if (m > 7) return;
    if (m == 0) {
      dp[0] = sp[0], dp[1] = sp[1], dp[2] = sp[2];
      return;
    }
    // m + 1 tenths of the destination, 9 - m of the source: the table of
    // weight 8 - m with the roles of the two exchanged.
    const auto& table = kBlendTable.v[8 - m];
    for (int k = 0; k < 3; ++k) dp[k] = table[sp[k] >> 3][dp[k] >> 3];
  });
  finish(pair);
  return Error::None;
}

Error ivra_blend_with_mask_area(IvraState& s, GfxRect r, uint32_t dst, GfxPoint p) {
  const uint64_t fd = s.memory->layout->file_data_offset;
  const uint64_t at = fd + kMaskAreaOffset;
  // The first test keeps the unsigned subtraction below from wrapping when the file data starts
  // past the area's end. The second concerns only the mask's start; how many bytes may be read is
  // settled by the smaller of the two lengths.
  if (fd > kIvraMaskAreaEnd || !vm_mem_fits(*s.memory, at, 0)) return Error::OutOfBounds;
  const uint64_t length = kIvraMaskAreaEnd - fd;
  // The mask's own size bounds what is read; the record may not pass the
  // end of VM memory whatever length it claims.
  const uint64_t available = s.memory->size - at;
  return ivra_blend_masked(s, 1, r, dst, p, s.memory->image + at,
                           length < available ? length : available);
}

}  // namespace kz3
