// Surface operations: clipping, copies, fills, blends, swaps, CG drawing,
// the destination rule and the glyph boxes that follow the pixels.
#include <SDL.h>

#include <map>

#include "gfx/gfx.h"
#include "gfx_fixture.h"
#include "assets/cg/cg.h"
#include "text/texthook_layout.h"

namespace kz3::testing {
namespace {

using SurfaceTest = GfxTest;

// A recorder in place of the text layout tracking: boxes by slot, each
// {x, y, w, h}, with the staging lists of the seam.
struct BoxTracker {
  std::map<uint32_t, std::vector<GfxRect>> boxes;
  // Filled by stage and emptied by commit. There are two lists so that a swap can hold the boxes
  // of both directions at once, before either slot receives its new ones.
  std::vector<GfxRect> staged[2];
  int locks = 0, unlocks = 0, rebuilds = 0;

  // Decides which boxes travel with a copy. Edges count as inside: a box {8, 0, 4, 2} has its
  // centre at (10, 1) and still belongs to {0, 0, 10, 10}. Dividing by 2.0f keeps the half for odd
  // sizes.
  static bool centre_in(const GfxRect& b, const GfxRect& r) {
    const float cx = b.x + b.w / 2.0f, cy = b.y + b.h / 2.0f;
    return cx >= r.x && cx <= r.x + r.w && cy >= r.y && cy <= r.y + r.h;
  }
  // Stricter than centre_in: the whole box must lie within the rectangle, touching edges allowed.
  // A box that is only partly painted over is kept.
  static bool covered(const GfxRect& b, const GfxRect& r) {
    return b.x >= r.x && b.y >= r.y && b.x + b.w <= r.x + r.w && b.y + b.h <= r.y + r.h;
  }
  // The lambdas capture nothing, so they convert to plain function pointers and reach the tracker
  // through ctx. The tracker must therefore outlive every drawing call made while gfx.text holds
  // these operations.
  GfxTextTracking ops() {
    GfxTextTracking t;
    t.ctx = this;
    t.lock = [](void* c) { ++static_cast<BoxTracker*>(c)->locks; };
    t.unlock = [](void* c) { ++static_cast<BoxTracker*>(c)->unlocks; };
    // Collects the slot's boxes whose centre lies in r, shifted by (dx, dy), into one staging
    // list. With take set they also leave the slot, as a swap needs; otherwise the source keeps
    // them, as a copy does.
    t.stage = [](void* c, uint8_t list, uint32_t slot, GfxRect r, int32_t dx, int32_t dy,
                 uint8_t take) {
      auto* k = static_cast<BoxTracker*>(c);
      auto& src = k->boxes[slot];
      for (size_t i = 0; i < src.size();) {
        if (!centre_in(src[i], r)) {
          ++i;
          continue;
        }
        // Copied before the erase below, which would otherwise shift another box into src[i].
        GfxRect b = src[i];
        b.x += dx;
        b.y += dy;
        k->staged[list].push_back(b);
        // After an erase the next box sits at index i, so i advances only when nothing was
        // removed. Advancing in both cases would skip a neighbour.
        if (take) src.erase(src.begin() + long(i));
        else ++i;
      }
    };
    t.commit = [](void* c, uint8_t list, uint32_t slot) {
      auto* k = static_cast<BoxTracker*>(c);
      // Read before the list is cleared. It tells whether anything was staged, even if the limit
      // of 2048 boxes a slot then kept some of it out.
      const bool any = !k->staged[list].empty();
      for (const GfxRect& b : k->staged[list])
        if (k->boxes[slot].size() < 2048) k->boxes[slot].push_back(b);
      k->staged[list].clear();
      return any;
    };
    t.remove_covered = [](void* c, uint32_t slot, GfxRect r) {
      auto& v = static_cast<BoxTracker*>(c)->boxes[slot];
      const size_t before = v.size();
      std::erase_if(v, [&](const GfxRect& b) { return covered(b, r); });
      // Erasing can only shrink the list, so a different size means that at least one box was
      // removed.
      return v.size() != before;
    };
    t.rebuild = [](void* c) { ++static_cast<BoxTracker*>(c)->rebuilds; };
    return t;
  }
};

TEST(Clip, CopyRectangleTable) {
  struct Case {
    GfxRect r;
    GfxPoint d;
    GfxRect want_r;
    GfxPoint want_d;
    bool any;
  };
  // A cut on one side moves the other along. In the first row 10 columns are missing on the left,
  // so the width drops to 90 and the target moves to x 10. In the second the target is cut by (20,
  // 5) and the source starts there. The third ends at 640, so 40 of 100 columns remain. The last
  // begins at 700, which leaves 640 - 700 = -60 and nothing to copy.
  const Case cases[] = {
      {{-10, 5, 100, 50}, {0, 0}, {0, 5, 90, 50}, {10, 0}, true},
      {{0, 0, 100, 50}, {-20, -5}, {20, 5, 80, 45}, {0, 0}, true},
      {{600, 0, 100, 10}, {0, 0}, {600, 0, 40, 10}, {0, 0}, true},
      {{0, 0, 10, 10}, {700, 0}, {0, 0, -60, 10}, {700, 0}, false},
  };
  for (const Case& c : cases) {
    GfxRect r = c.r;
    GfxPoint d = c.d;
    bool any = false;
    ASSERT_EQ(gfx_clip_copy(640, 480, 640, 480, &r, &d, &any), Error::None);
    EXPECT_EQ(any, c.any);
    // When nothing is left, the rectangle and the point are not promised to callers, so they
    // aren't compared.
    if (!c.any) continue;
    EXPECT_EQ(r.x, c.want_r.x);
    EXPECT_EQ(r.y, c.want_r.y);
    EXPECT_EQ(r.w, c.want_r.w);
    EXPECT_EQ(r.h, c.want_r.h);
    EXPECT_EQ(d.x, c.want_d.x);
    EXPECT_EQ(d.y, c.want_d.y);
  }
  // Cutting the left edge would move the target right by 2147483648 from INT32_MAX, which no
  // 32-bit coordinate can hold. The answer is an error and not a wrapped position.
  GfxRect r{INT32_MIN, 0, INT32_MAX, 10};
  GfxPoint d{INT32_MAX, 0};
  bool any = false;
  EXPECT_EQ(gfx_clip_copy(640, 480, 640, 480, &r, &d, &any), Error::CoordinateOverflow);
}

TEST_F(SurfaceTest, CopyClipsButMarksTheGivenRectangle) {
  ASSERT_EQ(init(make_config(8, {{640, 480}, {640, 480}})), Error::None);
  *px(1, 0, 5) = 7;
  *px(1, 89, 54) = 9;
  // Init leaves the slot marked, so the state is cleared to make the rectangle seen below the
  // copy's own.
  gfx.slots[0].dirty = {};
  gfx.slots[0].dirty_flag = 0;
  ASSERT_EQ(gfx_copy(gfx, 1, {-10, 5, 100, 50}, 0, {0, 0}), Error::None);
  // Clipping maps source (x, y) to (x + 10, y - 5): (0, 5) lands on (10, 0), and the last pixel,
  // (89, 54), lands on (99, 49).
  EXPECT_EQ(*px(0, 10, 0), 7);
  EXPECT_EQ(*px(0, 99, 49), 9);
  EXPECT_EQ(gfx.slots[0].dirty.x, 0);
  // The rectangle keeps the requested width of 100, although only 90 columns were drawn.
  EXPECT_EQ(gfx.slots[0].dirty.w, 100);
  EXPECT_EQ(gfx.slots[0].dirty.h, 50);
}

TEST_F(SurfaceTest, AnEmptyIndexedCopyWarnsAndSucceeds) {
  ASSERT_EQ(init(make_config(8, {{64, 64}, {64, 64}})), Error::None);
  // The source starts at column 100 of a slot 64 wide. An empty result is treated as a harmless
  // request: there is a warning but no error.
  EXPECT_EQ(gfx_copy(gfx, 1, {100, 0, 10, 10}, 0, {0, 0}), Error::None);
  EXPECT_EQ(env.warnings_of(6), 1u);
}

TEST_F(SurfaceTest, DestinationAboveTwentyThreeIsRefusedBeforeDrawing) {
  ASSERT_EQ(init(make_config(8, {{16, 16}, {16, 16}})), Error::None);
  gfx.slots[0].dirty_flag = 0;
  EXPECT_EQ(gfx_fill(gfx, 30, {0, 0, 16, 16}, 5), Error::InvalidSurface);
  EXPECT_EQ(*px(0, 3, 3), 0);
  EXPECT_EQ(gfx.slots[0].dirty_flag, 0);
  EXPECT_EQ(env.warnings_of(1), 1u);
  // 24 is the first index refused as a destination. The earlier call with 30 shows that neither
  // pixels nor dirty state change in such a case.
  EXPECT_EQ(gfx_copy(gfx, 1, {0, 0, 4, 4}, 24, {0, 0}), Error::InvalidSurface);
  // An empty slot below 24 still falls back to slot 0, and its own dirty
  // state is the one marked.
  ASSERT_EQ(gfx_fill(gfx, 20, {0, 0, 4, 4}, 5), Error::None);
  EXPECT_EQ(*px(0, 3, 3), 5);
  EXPECT_EQ(gfx.slots[20].dirty_flag, 1);
}

TEST_F(SurfaceTest, FillsDecodeColoursByDepth) {
  struct Case {
    uint32_t depth;
    uint32_t colour;
    std::vector<uint8_t> want;
  };
  // At depth 16 each channel has five bits, moved to the top of the byte: 31 becomes 0xF8, not
  // 0xFF. The lowest five bits are blue there, while at depth 24 the lowest byte is red.
  const Case cases[] = {
      {16, 0x7FFF, {0xF8, 0xF8, 0xF8}},
      {16, 0x001F, {0x00, 0x00, 0xF8}},
      {24, 0x00332211, {0x11, 0x22, 0x33}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour);
    ASSERT_EQ(init(make_config(c.depth, {{40, 20}})), Error::None);
    // Clipping at the left leaves columns 0 to 14 and rows 3 to 6. The checks take the first and
    // last pixel inside, then one just past the right edge and one just below.
    ASSERT_EQ(gfx_fill(gfx, 0, {-5, 3, 20, 4}, c.colour), Error::None);
    EXPECT_EQ(rgb(0, 0, 3), c.want);
    EXPECT_EQ(rgb(0, 14, 6), c.want);
    EXPECT_EQ(rgb(0, 15, 6), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(rgb(0, 0, 7), (std::vector<uint8_t>{0, 0, 0}));
    gfx_teardown(gfx);
  }
}

TEST_F(SurfaceTest, FillsWriteTheTopByteIntoTheShadowPlane) {
  ASSERT_EQ(init(make_config(24, {{8, 8}}, {}, 1)), Error::None);
  ASSERT_EQ(gfx_fill(gfx, 0, {2, 2, 3, 3}, 0x40112233), Error::None);
  // The plane holds one byte a pixel in rows of 8. Row 2, column 2 is the first filled pixel, and
  // the row above still has the initial 0xFF.
  EXPECT_EQ(gfx.slots[0].shadow[2 * 8 + 2], 0x40);
  EXPECT_EQ(gfx.slots[0].shadow[1 * 8 + 2], 0xFF);
}

TEST_F(SurfaceTest, ThresholdMaskedCopyLandsOnlyAboveTheThreshold) {
  ASSERT_EQ(init(make_config(8, {{4, 1}, {4, 1}})), Error::None);
  for (int x = 0; x < 4; ++x) *px(1, x, 0) = 0x20;
  *px(1, 3, 0) = 0x1F;  // the mask index
  const uint8_t dst[4] = {16, 17, 255, 100};
  for (int x = 0; x < 4; ++x) *px(0, x, 0) = dst[x];
  // Two conditions must hold: the source differs from the mask index 0x1F, and the destination
  // lies above 16. A destination of 16 fails the second, 17 and 255 pass both, and 100 would pass
  // but meets the mask index.
  ASSERT_EQ(gfx_copy_masked_surface(gfx, gfx.slots[1].surface, {0, 0, 4, 1},
                                    gfx.slots[0].surface, {0, 0}, 0x1F, 16, true),
            Error::None);
  EXPECT_EQ(*px(0, 0, 0), 16);
  EXPECT_EQ(*px(0, 1, 0), 0x20);
  EXPECT_EQ(*px(0, 2, 0), 0x20);
  EXPECT_EQ(*px(0, 3, 0), 100);
}

TEST_F(SurfaceTest, DirectMaskedCopyUsesTheColourKey) {
  ASSERT_EQ(init(make_config(24, {{2, 1}, {2, 1}})), Error::None);
  set_rgb(1, 0, 0, 0x11, 0x22, 0x33);  // the key as 24-bit 0x332211
  set_rgb(1, 1, 0, 9, 8, 7);
  set_rgb(0, 0, 0, 1, 1, 1);
  // The key has red in its low byte, so 0x332211 matches the pixel (0x11, 0x22, 0x33), which
  // leaves the destination as it was.
  ASSERT_EQ(gfx_copy_masked(gfx, 1, {0, 0, 2, 1}, 0, {0, 0}, 0x332211), Error::None);
  EXPECT_EQ(rgb(0, 0, 0), (std::vector<uint8_t>{1, 1, 1}));
  EXPECT_EQ(rgb(0, 1, 0), (std::vector<uint8_t>{9, 8, 7}));
}

TEST_F(SurfaceTest, ThreeSurfaceBlendVariants) {
  ASSERT_EQ(init(make_config(24, {{3, 1}, {3, 1}, {3, 1}})), Error::None);
  set_rgb(1, 0, 0, 248, 0, 248);  // transparent
  set_rgb(1, 1, 0, 0, 248, 0);    // background
  set_rgb(1, 2, 0, 5, 6, 7);
  for (int x = 0; x < 3; ++x) set_rgb(2, x, 0, 200, 100, 50);
  for (int x = 0; x < 3; ++x) set_rgb(0, x, 0, 1, 2, 3);
  // Slot 1 steers the result. Its transparent pixel keeps the destination, its background pixel
  // takes slot 2, and any other colour is copied from slot 1 itself. With the last argument 1,
  // slot 2 is halved and cut to a multiple of eight: 200, 100, 50 give 100, 50, 25 and then 96,
  // 48, 24.
  ASSERT_EQ(gfx_blend_with_mask_color_to(gfx, {{0, 0, 3, 1}, 1, {0, 0}, 0}, 2, 1), Error::None);
  EXPECT_EQ(rgb(0, 0, 0), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(rgb(0, 1, 0), (std::vector<uint8_t>{96, 48, 24}));
  EXPECT_EQ(rgb(0, 2, 0), (std::vector<uint8_t>{5, 6, 7}));
  // With the last argument 0 the same pixel takes slot 2's colour unchanged.
  ASSERT_EQ(gfx_blend_with_mask_color_to(gfx, {{0, 0, 3, 1}, 1, {0, 0}, 0}, 2, 0), Error::None);
  EXPECT_EQ(rgb(0, 1, 0), (std::vector<uint8_t>{200, 100, 50}));
}

TEST_F(SurfaceTest, BlendNeedsDirectColourBeforeAnySlot) {
  ASSERT_EQ(init(make_config(8, {{4, 4}})), Error::None);
  // Slot 40 doesn't exist, yet no slot warning appears: the depth is checked before any slot is
  // looked up.
  EXPECT_EQ(gfx_blend(gfx, 40, {0, 0, 4, 4}, 0, {0, 0}, 128), Error::FatalExitReturned);
  EXPECT_EQ(env.warnings_of(1), 0u);
  EXPECT_EQ(env.reports.back(), std::make_pair(uint8_t(3), uint8_t(2)));
}

TEST_F(SurfaceTest, ColourSwapsByDepth) {
  ASSERT_EQ(init(make_config(8, {{3, 1}})), Error::None);
  *px(0, 0, 0) = 3, *px(0, 1, 0) = 5, *px(0, 2, 0) = 7;
  // With indexed colour this is a true exchange: 3 and 5 trade places, and 7, which is neither,
  // stays.
  ASSERT_EQ(gfx_swap_colors(gfx, 0, {0, 0, 3, 1}, 3, 5), Error::None);
  EXPECT_EQ(*px(0, 0, 0), 5);
  EXPECT_EQ(*px(0, 1, 0), 3);
  EXPECT_EQ(*px(0, 2, 0), 7);
  gfx_teardown(gfx);

  ASSERT_EQ(init(make_config(24, {{3, 1}})), Error::None);
  set_rgb(0, 0, 0, 1, 0, 0);  // A = 0x01
  set_rgb(0, 1, 0, 2, 0, 0);  // B = 0x02
  set_rgb(0, 2, 0, 3, 0, 0);  // C
  ASSERT_EQ(gfx_swap_colors(gfx, 0, {0, 0, 3, 1}, 1, 2), Error::None);
  EXPECT_EQ(px(0, 0, 0)[0], 2);
  EXPECT_EQ(px(0, 1, 0)[0], 1);
  // Direct colour differs from the indexed case: pixel C matches neither colour and still becomes
  // B.
  EXPECT_EQ(px(0, 2, 0)[0], 2);
  gfx.slots[0].dirty = {};
  // The rectangle lies wholly outside the slot. That brings a warning and no error, and the slot
  // is marked with the rectangle as it was given.
  ASSERT_EQ(gfx_swap_colors(gfx, 0, {50, 50, 3, 1}, 1, 2), Error::None);
  EXPECT_EQ(env.warnings_of(7), 1u);
  EXPECT_EQ(gfx.slots[0].dirty.x, 50);
}

TEST_F(SurfaceTest, MaskedBlendArithmeticAndClippedMaskRows) {
  ASSERT_EQ(init(make_config(24, {{10, 2}, {10, 2}})), Error::None);
  for (int x = 0; x < 10; ++x) set_rgb(1, x, 0, 200, 200, 200), set_rgb(1, x, 1, 200, 200, 200);
  // Ten columns at x 4 keep six; mask rows are six bytes.
  std::vector<uint8_t> mask = {8, 0, 16, 0, 0, 0, /* row 1 */ 0, 0, 0, 0, 0, 16};
  // The mask is laid out for the clipped picture, 6 columns by 2 rows, so its rows are not 10
  // bytes apart. Its twelfth byte therefore belongs to column 9 of row 1.
  ASSERT_EQ(gfx_blend_masked(gfx, 1, {0, 0, 10, 2}, 0, {4, 0}, mask.data(), mask.size()),
            Error::None);
  // 16 gives the source in full and 0 keeps the black destination. 8 comes out slightly below
  // half: 94 where an exact half would be 100.
  EXPECT_EQ(rgb(0, 4, 0), (std::vector<uint8_t>{94, 94, 94}));
  EXPECT_EQ(rgb(0, 5, 0), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(rgb(0, 6, 0), (std::vector<uint8_t>{200, 200, 200}));
  EXPECT_EQ(rgb(0, 9, 1), (std::vector<uint8_t>{200, 200, 200}));
  // Eleven bytes can't cover the 12 clipped pixels, so the call is refused.
  mask.pop_back();
  EXPECT_EQ(gfx_blend_masked(gfx, 1, {0, 0, 10, 2}, 0, {4, 0}, mask.data(), mask.size()),
            Error::InvalidMask);
}

TEST_F(SurfaceTest, IndexedInversionAndItsDepthCheck) {
  ASSERT_EQ(init(make_config(8, {{2, 1}})), Error::None);
  *px(0, 0, 0) = 3, *px(0, 1, 0) = 20;
  // Indices turn around within their own group of sixteen, by flipping the low four bits: 3
  // becomes 15 - 3 = 12, and 20 becomes 16 + (15 - 4) = 27.
  ASSERT_EQ(gfx_invert_colors(gfx, 0, {0, 0, 2, 1}), Error::None);
  EXPECT_EQ(*px(0, 0, 0), 12);
  EXPECT_EQ(*px(0, 1, 0), 27);
  gfx_teardown(gfx);
  ASSERT_EQ(init(make_config(24, {{2, 1}})), Error::None);
  EXPECT_EQ(gfx_invert_colors(gfx, 0, {0, 0, 2, 1}), Error::FatalExitReturned);
  EXPECT_EQ(env.reports.back(), std::make_pair(uint8_t(3), uint8_t(4)));
}

TEST_F(SurfaceTest, CopySwapExchangesPixelsAndBoxes) {
  ASSERT_EQ(init(make_config(8, {{8, 8}, {8, 8}})), Error::None);
  BoxTracker boxes;
  gfx.text = boxes.ops();
  boxes.boxes[0] = {{0, 0, 2, 2}};
  boxes.boxes[1] = {{4, 4, 2, 2}};
  *px(0, 0, 0) = 1;
  *px(1, 4, 4) = 2;
  // Both boxes shift by 4 in opposite directions. Each slot must end with exactly one box: two
  // would mean a box was copied without being taken, or was staged a second time after it had
  // already arrived.
  ASSERT_EQ(gfx_copy_swap(gfx, 0, {0, 0, 4, 4}, 1, {4, 4}), Error::None);
  EXPECT_EQ(*px(0, 0, 0), 2);
  EXPECT_EQ(*px(1, 4, 4), 1);
  ASSERT_EQ(boxes.boxes[0].size(), 1u);
  EXPECT_EQ(boxes.boxes[0][0].x, 0);
  ASSERT_EQ(boxes.boxes[1].size(), 1u);
  EXPECT_EQ(boxes.boxes[1][0].x, 4);
  // One rebuild serves both directions of the swap.
  EXPECT_EQ(boxes.rebuilds, 1);
  EXPECT_EQ(boxes.locks, boxes.unlocks);
}

TEST_F(SurfaceTest, CopiesMoveBoxesAndMaskedCopiesKeepTheDestinations) {
  ASSERT_EQ(init(make_config(8, {{64, 64}, {64, 64}})), Error::None);
  BoxTracker boxes;
  gfx.text = boxes.ops();
  // The centre (10, 1) lies exactly on the rectangle's right edge.
  boxes.boxes[1] = {{8, 0, 4, 2}};
  boxes.boxes[0] = {{20, 20, 2, 2}};
  // The copied box shifts by 20, from x 8 to x 28. The old box at (20, 20) lies wholly within the
  // target area, so it goes.
  ASSERT_EQ(gfx_copy(gfx, 1, {0, 0, 10, 10}, 0, {20, 20}), Error::None);
  ASSERT_EQ(boxes.boxes[0].size(), 1u);  // the covered box went, the copy came
  EXPECT_EQ(boxes.boxes[0][0].x, 28);
  EXPECT_EQ(boxes.rebuilds, 1);
  boxes.boxes[0] = {{20, 20, 2, 2}};
  // A masked copy may leave old pixels showing through, so the box already there stays and the
  // copied one joins it.
  ASSERT_EQ(gfx_copy_masked(gfx, 1, {0, 0, 10, 10}, 0, {20, 20}, 0), Error::None);
  EXPECT_EQ(boxes.boxes[0].size(), 2u);
  ASSERT_EQ(gfx_fill(gfx, 0, {0, 0, 64, 64}, 0), Error::None);
  EXPECT_TRUE(boxes.boxes[0].empty());
  // One lock for each of the three operations, the copy, the masked copy and the fill, and each is
  // given back.
  EXPECT_EQ(boxes.locks, 3);
  EXPECT_EQ(boxes.locks, boxes.unlocks);
}

TEST_F(SurfaceTest, ShadowPlanesFollowCopiesWithinOneSlot) {
  ASSERT_EQ(init(make_config(24, {{4, 4}}, {}, 1)), Error::None);
  uint8_t* plane = gfx.slots[0].shadow;
  // Each byte holds its own index, so a value tells which row it came from: row y starts with 4 *
  // y.
  for (int i = 0; i < 16; ++i) plane[i] = uint8_t(i);
  // Source and target overlap by two rows. Copied from the top down in place, row 0 would spread
  // to every row and plane[8] would be 0. The old rows have to arrive, so 4 and 8 are expected.
  ASSERT_EQ(gfx_copy(gfx, 0, {0, 0, 4, 3}, 0, {0, 1}), Error::None);
  EXPECT_EQ(plane[4], 0);
  EXPECT_EQ(plane[8], 4);
  EXPECT_EQ(plane[12], 8);
}

// ---- CG drawing ----------------------------------------------------------

// A 640 x 480 G24 file: (32, 64, 128) with a (200, 40, 40) square at x
// 448..575, y 320..447; rows bottom first as BGR, LZSS with literals only.
std::vector<uint8_t> make_g24() {
  std::vector<uint8_t> rows;
  // Runs from the last row to the first, because the file stores the bottom row first.
  for (int y = 479; y >= 0; --y)
    for (int x = 0; x < 640; ++x) {
      const bool sq = x >= 448 && x < 576 && y >= 320 && y < 448;
      rows.push_back(sq ? 40 : 128);
      rows.push_back(sq ? 40 : 64);
      rows.push_back(sq ? 200 : 32);
    }
  std::vector<uint8_t> out = {0, 0, 0, 0, 0x80, 0x02, 0xE0, 0x01};
  // Each flag byte of 0xFF announces eight literal bytes. The rows total 640 * 480 * 3 = 921600
  // bytes, a multiple of eight, so the last group is complete and i + 8 never passes the end.
  for (size_t i = 0; i < rows.size(); i += 8) {
    out.push_back(0xFF);
    out.insert(out.end(), rows.begin() + long(i), rows.begin() + long(i + 8));
  }
  return out;
}

TEST_F(SurfaceTest, IndexedCgOutsideTheSlotIsRefused) {
  ASSERT_EQ(init(make_config(8, {{640, 480}})), Error::None);
  Result<CgImage*> img = cg_alloc_indexed(Allocator{}, 100, 50);
  ASSERT_EQ(img.error, Error::None);
  // 600 + 100 reaches column 700 of 640. Indexed CGs aren't clipped but refused, while 540 + 100
  // ends exactly at the edge and is drawn.
  img.value->x = 600;
  EXPECT_EQ(gfx_draw_cg(gfx, 0, *img.value), Error::InvalidCgBounds);
  img.value->x = 540;
  std::memset(img.value->pixels, 9, img.value->pixels_len);
  EXPECT_EQ(gfx_draw_cg(gfx, 0, *img.value), Error::None);
  EXPECT_EQ(*px(0, 639, 49), 9);
  (void)cg_free(img.value);
}

TEST_F(SurfaceTest, DirectCgIsClippedAndItsAlphaGoesToThePlane) {
  ASSERT_EQ(init(make_config(24, {{640, 480}}, {}, 1)), Error::None);
  Result<CgImage*> img = cg_alloc(Allocator{}, 100, 50);
  ASSERT_EQ(img.error, Error::None);
  for (size_t i = 0; i < 100 * 50; ++i) {
    uint8_t* p = img.value->pixels + i * 4;
    p[0] = 10, p[1] = 20, p[2] = 30, p[3] = 0x80;
  }
  // The same position an indexed CG is refused at. With direct colour the 40 columns that fit are
  // drawn.
  img.value->x = 600;
  ASSERT_EQ(gfx_draw_cg(gfx, 0, *img.value), Error::None);
  // Alpha 0x80 is 128 of 255, so red 10 over black gives 5. The alpha itself goes to the plane
  // unblended, as the next check shows.
  EXPECT_EQ(rgb(0, 639, 49)[0], 5);  // half alpha over black
  EXPECT_EQ(gfx.slots[0].shadow[49 * 640 + 639], 0x80);
  // 2147483648 doesn't fit a signed 32-bit coordinate, so clipping isn't attempted.
  img.value->x = 1u << 31;
  EXPECT_EQ(gfx_draw_cg(gfx, 0, *img.value), Error::InvalidCgBounds);
  (void)cg_free(img.value);
}

TEST_F(SurfaceTest, ADecodedG24DrawsItsPixelsExactly) {
  ASSERT_EQ(init(make_config(24, {{640, 480}})), Error::None);
  const std::vector<uint8_t> file = make_g24();
  Result<CgDecodeResult> d = gxx_decode(Allocator{}, file, 24, false, CgDiagHook{});
  ASSERT_EQ(d.error, Error::None);
  Result<CgImage*> img = d.value.image;
  ASSERT_EQ(gfx_draw_cg(gfx, 0, *img.value), Error::None);
  EXPECT_EQ(rgb(0, 100, 300), (std::vector<uint8_t>{32, 64, 128}));
  // (512, 384) is in the square only if the rows were turned the right way up: upside down it
  // would show stored row 95, which is background. The unequal red and blue also reveal swapped
  // channels.
  EXPECT_EQ(rgb(0, 512, 384), (std::vector<uint8_t>{200, 40, 40}));
  (void)cg_free(img.value);
}

// An opaque direct-colour CG is copied without SDL; the bytes must be those
// SDL's blend gives, over a patterned slot, whole and clipped at the edges,
// at widths around the vector steps. A pixel below full alpha (in the first
// row, a middle one, the last) sends the whole image through SDL after the
// rows before it were copied.
TEST_F(SurfaceTest, OpaqueCgDrawsTheBytesSdlBlends) {
  struct Case {
    uint32_t x, y, w, h;
    int64_t translucent;  // pixel index, or -1
    uint8_t alpha;
  };
  // (40, 30) leaves 24 x 18 of the image inside the 64 x 48 slot, and x 70 leaves nothing. Pixel
  // 767 is the last of 32 x 24, 37 * 4 + 20 lies in the middle of row 4, and 33 * 3 + 32 is the
  // last column of row 3.
  const Case cases[] = {{3, 2, 32, 24, -1, 255},  {40, 30, 32, 24, -1, 255},
                        {0, 0, 32, 24, -1, 255},  {70, 9, 32, 24, -1, 255},
                        {5, 5, 32, 24, 767, 254}, {1, 3, 37, 9, -1, 255},
                        {50, 1, 17, 5, -1, 255},  {2, 2, 37, 9, 37 * 4 + 20, 0},
                        {0, 0, 64, 48, 5, 128},   {9, 40, 33, 20, 33 * 3 + 32, 254}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.x << "," << k.y << " " << k.w << "x" << k.h
                                      << " translucent " << k.translucent);
    ASSERT_EQ(init(make_config(24, {{64, 48}})), Error::None);
    SDL_Surface* slot = gfx.slots[0].surface;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) set_rgb(0, x, y, uint8_t(x * 7), uint8_t(y * 5), uint8_t(x ^ y));
    // A copy of the slot taken before anything is drawn, so SDL and gfx_draw_cg start from the
    // same background.
    SDL_Surface* want = SDL_ConvertSurface(slot, slot->format, 0);
    ASSERT_NE(want, nullptr);
    Result<CgImage*> img = cg_alloc(Allocator{}, k.w, k.h);
    ASSERT_EQ(img.error, Error::None);
    for (size_t i = 0; i < size_t{k.w} * k.h; ++i) {
      uint8_t* p = img.value->pixels + i * 4;
      p[0] = uint8_t(i * 13), p[1] = uint8_t(i * 29 + 7), p[2] = uint8_t(i >> 2), p[3] = 255;
    }
    if (k.translucent >= 0) img.value->pixels[size_t(k.translucent) * 4 + 3] = k.alpha;
    img.value->x = k.x;
    img.value->y = k.y;
    // Borrows the image's pixels without owning them, so freeing this surface leaves the image
    // intact. SDL turns blending on for a format with alpha, which makes the blit below a blend.
    SDL_Surface* tmp = SDL_CreateRGBSurfaceWithFormatFrom(
        img.value->pixels, int(k.w), int(k.h), 32, int(k.w * 4), SDL_PIXELFORMAT_ABGR8888);
    // SDL_BlitSurface writes the clipped rectangle back into this, so it can't be const.
    SDL_Rect at{int(k.x), int(k.y), int(k.w), int(k.h)};
    ASSERT_EQ(SDL_BlitSurface(tmp, nullptr, want, &at), 0);
    SDL_FreeSurface(tmp);
    ASSERT_EQ(gfx_draw_cg(gfx, 0, *img.value), Error::None);
    // Compared row by row and only over 64 * 3 bytes, since what lies between the end of a row and
    // the pitch isn't picture.
    for (int y = 0; y < 48; ++y)
      ASSERT_EQ(std::memcmp(static_cast<uint8_t*>(slot->pixels) + y * slot->pitch,
                            static_cast<uint8_t*>(want->pixels) + y * want->pitch, 64 * 3),
                0)
          << "row " << y;
    SDL_FreeSurface(want);
    (void)cg_free(img.value);
    gfx_teardown(gfx);
  }
}

TEST_F(SurfaceTest, NewSlotsAndDisplayAreBlack) {
  // Checks zero bytes at both depths: with indexed colour that means index 0 everywhere, with
  // direct colour black itself.
  for (uint32_t depth : {8u, 24u}) {
    ASSERT_EQ(init(make_config(depth, {{64, 48}, {30, 7}}, {64, 48})), Error::None);
    for (SDL_Surface* s : {gfx.slots[0].surface, gfx.slots[1].surface, gfx.display, gfx.scaled}) {
      ASSERT_NE(s, nullptr);
      const auto* p = static_cast<const uint8_t*>(s->pixels);
      // Steps by the pitch but stops at the visible width, so any padding after a row is not
      // tested.
      for (int y = 0; y < s->h; ++y)
        for (int x = 0; x < s->w * s->format->BytesPerPixel; ++x)
          ASSERT_EQ(p[y * s->pitch + x], 0) << depth << " " << x << "," << y;
    }
    gfx_teardown(gfx);
  }
}

// ---- Mask-controlled view blend ---------------------------------------------

TEST(BlendMaskedView, WeightsAndRefusals) {
  std::vector<uint8_t> a(3 * 4, 100), b(3 * 4, 200), d(3 * 4, 0);
  auto view = [](std::vector<uint8_t>& v, int w) {
    // The view points into the vector without owning it, so each vector must outlive its view and
    // must not be resized meanwhile.
    return gfx_pixel_view_init(v.data(), v.size(), w, 1, w * 3, 3).view;
  };
  const PixelView va = view(a, 4), vb = view(b, 4), vd = view(d, 4);
  const uint8_t mask[4] = {0, 8, 4, 1};
  const GfxBlendViewResult r =
      gfx_blend_masked_view(va, {0, 0, 4, 1}, vb, {0, 0}, vd, {0, 0}, 4, mask);
  EXPECT_TRUE(r.done);
  EXPECT_EQ(d[0], 100);
  EXPECT_EQ(d[3], 200);
  // For mask values 1 to 7 the weights are 32 * q - 15 for the first view and 272 - 32 * q for the
  // second, 257 together. Here q is 4: (11300 + 28800) >> 8 is 156. The scale isn't steady: 1
  // gives mostly the second view and 7 mostly the first (209 to 48), but 8 is the second view
  // alone.
  EXPECT_EQ(d[6], (100 * 113 + 200 * 144) >> 8);
  EXPECT_EQ(d[9], (100 * 17 + 200 * 240) >> 8);
  // One pixel too wide for the second view: not done, no error.
  std::vector<uint8_t> small(3 * 3, 0);
  // Three pixels wide where the blend needs four. A view that is too small shows in done, so
  // callers have to look at both done and error.
  const PixelView vs = gfx_pixel_view_init(small.data(), small.size(), 3, 1, 9, 3).view;
  const GfxBlendViewResult n =
      gfx_blend_masked_view(va, {0, 0, 4, 1}, vs, {0, 0}, vd, {0, 0}, 4, mask);
  EXPECT_FALSE(n.done);
  EXPECT_EQ(n.error, Error::None);
  // A mask that is too short is treated more strictly than a small view: it returns an error.
  EXPECT_EQ(gfx_blend_masked_view(va, {0, 0, 4, 1}, vb, {0, 0}, vd, {0, 0}, 4,
                                  std::span<const uint8_t>(mask, 3))
                .error,
            Error::InvalidMask);
}

}  // namespace
}  // namespace kz3::testing

namespace kz3::testing {
namespace {

// With the real text layout tracking: a copy onto slot 0 moves the glyph
// boxes and covers what was there.
TEST_F(SurfaceTest, RealTrackingFollowsACopyOntoTheScreen) {
  // Glyph A moves by 28 from (2, 2) to (30, 30). Glyph B stands right there, inside the target
  // (28, 28, 8, 8), and is removed. One box with the code point of A is left.
  ASSERT_EQ(init(make_config(8, {{64, 64}, {64, 64}})), Error::None);
  texthook_gfx_tracking(&gfx.text);
  texthook_reset(64, 64);
  texthook_layout_add_glyph(1, 'A', 2, 2, 4, 4);
  texthook_layout_add_glyph(0, 'B', 30, 30, 4, 4);
  ASSERT_EQ(gfx_copy(gfx, 1, {0, 0, 8, 8}, 0, {28, 28}), Error::None);
  {
    // The list is shared state, so it is read under the tracking lock. The block ends before the
    // resets below, which gives the lock back first.
    std::lock_guard<HostMutex> lock(texthook_tracking_lock());
    const TextGlyphList* list = texthook_glyph_list(0);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->boxes()[0].code_point(), uint32_t('A'));
    EXPECT_EQ(list->boxes()[0].x, 30.0f);
  }
  // The tracking functions take no context, so what they hold outlives this test's gfx and is
  // cleared here for the tests that follow.
  texthook_reset(0, 0);
  texthook_layout_clear();
}

}  // namespace
}  // namespace kz3::testing

namespace kz3::testing {
namespace {

// SDL's blitter adds coordinates in int: extreme rectangles stop at our own
// clipping on every depth and draw nothing.
TEST_F(SurfaceTest, ExtremeRectanglesAreRefusedBeforeTheBlitter) {
  for (uint32_t depth : {8u, 24u}) {
    ASSERT_EQ(init(make_config(depth, {{16, 8}, {16, 8}})), Error::None);
    const GfxRect r{-0x2B2B2B2C, -0x2B2B2B2C, 0x7FFFFFFF, 0x7FFFFFFF};
    // Moving the target right by 0x2B2B2B2C from INT32_MAX leaves the 32-bit range, so this is an
    // overflow and not merely an empty copy.
    EXPECT_EQ(gfx_copy(gfx, 1, r, 0, {INT32_MAX, 0}), Error::CoordinateOverflow) << depth;
    // Far outside but representable: clipped to nothing.
    EXPECT_EQ(gfx_compose(gfx, 1, r, 1, {-0x5C5C5C5D, 0}, 0, {0, 0}, 0), Error::None) << depth;
    // The right edge of this rectangle can't be expressed in 32 bits. The update must clip it
    // without failing, because the caller of an update didn't choose the rectangle.
    gfx_mark_dirty(gfx.slots[0], {INT32_MAX - 1, 0, INT32_MAX, 4});
    EXPECT_EQ(gfx_update(gfx), Error::None) << depth;
    gfx_teardown(gfx);
  }
}

// Long runs of each mask class, crossing the blocks the blend moves at once
// and the row ends, against the per-pixel rule; every mask row serves its
// own picture row. Rows with no gap between them in all three views and the
// mask are blended as one long row, rows with a gap one by one: both give
// the same pixels.
TEST(BlendMaskedView, LongRunsMatchThePixelRule) {
  // 203 is odd, so a row doesn't divide evenly into blocks of a power of two and the leftover
  // pixels at row ends are exercised too.
  constexpr int kW = 203, kH = 3;
  struct Layout {
    const char* name;
    int pitch_pad;   // bytes after each picture row
    int stride_pad;  // bytes after each mask row
  };
  const Layout layouts[] = {{"rows without gaps", 0, 0},
                            {"picture rows padded", 3, 0},
                            {"mask rows padded", 0, 5}};
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    const int pitch = kW * 3 + l.pitch_pad, stride = kW + l.stride_pad;
    // The destination starts at zero, which lets the last loop detect any write into the padding.
    std::vector<uint8_t> a(size_t(pitch) * kH), b(a.size()), d(a.size(), 0),
        mask(size_t(stride) * kH);
    // Different steps for the two pictures, so that a wrong choice between them nearly always
    // shows up as a different byte.
    for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i * 7), b[i] = uint8_t(i * 13 + 5);
    // Runs of 0, of 8 and above, and of one weight, of lengths 1 to 130.
    const uint8_t classes[] = {0, 9, 3, 8, 0, 1, 255, 7, 4};
    size_t at = 0;
    // Run lengths go 1, 38, 75, 112, 20 and so on, and take no notice of row ends. Padding bytes
    // in the mask get values as well, so using them by mistake would disturb the picture.
    for (size_t r = 0; at < mask.size(); ++r)
      for (size_t n = 0; n < (r * 37) % 130 + 1 && at < mask.size(); ++n)
        mask[at++] = classes[r % std::size(classes)];
    auto view = [&](std::vector<uint8_t>& v) {
      return gfx_pixel_view_init(v.data(), v.size(), kW, kH, pitch, 3).view;
    };
    const GfxBlendViewResult r = gfx_blend_masked_view(view(a), {0, 0, kW, kH}, view(b), {0, 0},
                                                       view(d), {0, 0}, uint64_t(stride), mask);
    ASSERT_TRUE(r.done);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW * 3; ++x) {
        const size_t i = size_t(y) * pitch + x;
        // The three bytes of a pixel share one mask byte, hence x / 3. The mask has its own
        // stride, separate from the pitch of the pictures.
        const uint32_t q = mask[size_t(y) * stride + x / 3];
        const uint8_t want = q == 0   ? a[i]
                             : q >= 8 ? b[i]
                                      : uint8_t((a[i] * (32 * q - 15) + b[i] * (272 - 32 * q)) >> 8);
        ASSERT_EQ(d[i], want) << "row " << y << " byte " << x;
      }
    // The padding is never written.
    for (int y = 0; y < kH; ++y)
      for (int x = kW * 3; x < pitch; ++x) ASSERT_EQ(d[size_t(y) * pitch + x], 0);
  }
}

// A destination that overlaps the first view one row further down: the rows
// are blended in order, so each row copies the row above as that row already
// became, and the first row is repeated all the way down.
TEST(BlendMaskedView, OverlappingViewsKeepTheRowOrder) {
  constexpr int kW = 70, kH = 4;
  // One row more than is blended, so that the destination, one row down, still fits in the same
  // buffer.
  std::vector<uint8_t> pixels(size_t(kW) * 3 * (kH + 1)), other(size_t(kW) * 3 * kH, 9);
  // Each row starts 40 higher than the one above, so rows can be told apart. The greatest value is
  // 4 * 40 + 10 = 170, which fits a byte.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i / (kW * 3) * 40 + i % 11);
  // Copied before the blend, which overwrites every row but the first.
  const std::vector<uint8_t> first(pixels.begin(), pixels.begin() + kW * 3);
  // A mask of zeros takes the first view everywhere, so the blend turns into a plain copy and only
  // the order of the rows decides the result.
  const std::vector<uint8_t> mask(size_t(kW) * kH, 0);
  const PixelView all =
      gfx_pixel_view_init(pixels.data(), pixels.size(), kW, kH + 1, kW * 3, 3).view;
  const PixelView q = gfx_pixel_view_init(other.data(), other.size(), kW, kH, kW * 3, 3).view;
  ASSERT_TRUE(
      gfx_blend_masked_view(all, {0, 0, kW, kH}, q, {0, 0}, all, {0, 1}, kW, mask).done);
  // These rows have no gaps, so they could be handled as one long run. Even then the result must
  // be row 0 repeated five times; a move that saved the old rows first would put the old row 1
  // into row 2.
  for (int y = 0; y <= kH; ++y)
    for (int x = 0; x < kW * 3; ++x)
      ASSERT_EQ(pixels[size_t(y) * kW * 3 + x], first[x]) << "row " << y << " byte " << x;
}

}  // namespace
}  // namespace kz3::testing
