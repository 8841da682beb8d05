// ivra/anim_test.cpp: the animation draw records, the copy chains and the
// two blends on 24-bit slots.
#include <gtest/gtest.h>

#include <array>

#include "ivra/ivra_fixture.h"

namespace kz3::testing {
namespace {

using Record = std::array<uint8_t, 17>;

// Packs one 17-byte draw record: the type byte, then six 16-bit words with the low byte first, so
// sx sits in bytes 1 and 2 and dy in bytes 11 and 12. Bytes 13 to 16 stay zero.
Record record(uint8_t t, uint16_t sx, uint16_t sy, uint16_t w, uint16_t h, uint16_t dx,
              uint16_t dy) {
  Record r{};
  r[0] = t;
  const uint16_t f[6] = {sx, sy, w, h, dx, dy};
  for (int i = 0; i < 6; ++i) {
    r[1 + 2 * i] = uint8_t(f[i]);
    r[2 + 2 * i] = uint8_t(f[i] >> 8);
  }
  return r;
}

class IvraAnimTest : public IvraTest {
 public:
  // Sends a full 17-byte record and checks that success comes with the handled flag set. That
  // check is non-fatal, so the caller still gets the error code to compare.
  Error hook(uint32_t slot, const Record& r, uint32_t argument = 0) {
    bool handled = false;
    const Error e = ivra_anim_hook(s, slot, argument, r.data(), r.size(), &handled);
    if (e == Error::None) EXPECT_TRUE(handled);
    return e;
  }
  std::vector<uint8_t> screen(int x, int y) { return rgb(0, x, y); }
  using V = std::vector<uint8_t>;
};

// --- Records ---------------------------------------------------------------------

TEST_F(IvraAnimTest, RecordChecks) {
  const Record r = record(0x10, 0, 0, 1, 1, 0, 0);
  // Starts as true so that the check below proves the refusal clears it. The call bypasses hook()
  // because hook() can only pass the full length, and 16 is one byte short.
  bool handled = true;
  EXPECT_EQ(ivra_anim_hook(s, 0, 0, r.data(), 16, &handled), Error::InvalidIvraAnimationRecord);
  EXPECT_FALSE(handled);
  EXPECT_EQ(hook(400, r), Error::InvalidIvraAnimationSlot);
  // Works on a copy of the layout, so only this rig sees the other game.
  MemoryLayout other = *rig.memory.layout;
  other.game = GameId::Sirenhal;
  rig.memory.layout = &other;
  EXPECT_EQ(hook(0, r), Error::IncompatibleGameState);
}

TEST_F(IvraAnimTest, CommandsOutsideTheDrawRangeAreHandledAndDrawNothing) {
  fill(1, 200, 0, 0);
  fill(13, 200, 0, 0);
  // Cleared after the fills, so the check after the loop sees only what the hook calls did. Red
  // 200 in slots 1 and 13 would show at (0, 0) if a command drew from either.
  gfx.slots[0].dirty_flag = 0;
  for (uint8_t t : {0x05, 0x0F, 0x50, 0x67, 0x6F, 0x70, 0xFF}) {
    SCOPED_TRACE(int{t});
    EXPECT_EQ(hook(5, record(t, 0, 0, 8, 8, 0, 0)), Error::None);
    EXPECT_EQ(screen(0, 0), (V{0, 0, 0}));
  }
  EXPECT_EQ(gfx.slots[0].dirty_flag, 0);
}

TEST_F(IvraAnimTest, FirstEightGroupsTakeTheirPictureFromTheRightHalf) {
  // The same picture position is blue in the left half and red 1280 pixels further right, so the
  // colour on screen tells which half was read.
  set_rgb(1, 10, 0, 0, 0, 255);
  set_rgb(1, 1290, 0, 255, 0, 0);
  struct Case {
    uint32_t slot;
    V want;
  };
  // A group is 20 slots, so eight groups end at slot 159. The cases take both sides of that edge
  // and both ends of the 400 slots.
  for (const Case& k : {Case{0, {255, 0, 0}}, Case{159, {255, 0, 0}}, Case{160, {0, 0, 255}},
                        Case{399, {0, 0, 255}}}) {
    SCOPED_TRACE(k.slot);
    ASSERT_EQ(hook(k.slot, record(0x10, 10, 0, 1, 1, 3, 2)), Error::None);
    EXPECT_EQ(screen(3, 2), k.want);
  }
  // The shift wraps in 16 bits: 65000 + 1280 = 66280, which is stored as 744.
  EXPECT_EQ(ivra_sheet_rect({65000, 0, 1, 1}, 0).x, uint16_t(65000 + 1280));
}

TEST_F(IvraAnimTest, SpriteOverBackgroundKeysOnTheWidenedMaskColour) {
  // mask_color 0x7C00 is red 31: the colour word 0x0000F8.
  ASSERT_EQ(vm_sysvar_write(rig.memory, SysVar::MaskColor, 0x7C00), Error::None);
  // Only the first sprite pixel equals the key, since 31 << 3 is 248. The background in slot 2 is
  // read at the destination position, hence its pixels at x 5 and 6 while the sprite's are at 0
  // and 1.
  set_rgb(1, 0, 0, 248, 0, 0);
  set_rgb(1, 1, 0, 1, 2, 3);
  set_rgb(2, 5, 0, 9, 9, 9);
  set_rgb(2, 6, 0, 8, 8, 8);
  // A third colour on the screen shows that the keyed pixel is written from slot 2 and not just
  // left alone.
  set_rgb(0, 5, 0, 50, 50, 50);
  ASSERT_EQ(hook(200, record(0x62, 0, 0, 2, 1, 5, 0)), Error::None);
  EXPECT_EQ(screen(5, 0), (V{9, 9, 9}));
  EXPECT_EQ(screen(6, 0), (V{1, 2, 3}));
}

TEST_F(IvraAnimTest, SpecialCopies) {
  set_rgb(11, 2, 1, 7, 7, 7);
  // Slot 0 lies in the first eight groups, yet the pixel comes from x 2 of slot 11: this copy has
  // no 1280 shift.
  ASSERT_EQ(hook(0, record(0x61, 2, 1, 1, 1, 30, 3)), Error::None);
  EXPECT_EQ(screen(30, 3), (V{7, 7, 7}));

  // 0x65 lowers by 44 pixels a group; 0x66 keys pure green.
  set_rgb(13, 0, 0, 0, 248, 0);
  set_rgb(13, 1, 0, 4, 5, 6);
  set_rgb(0, 40, 50, 1, 1, 1);
  // Slot 25 is in group 1, so y 6 becomes 6 + 44 = 50. The green pixel is skipped and the screen
  // keeps its 1, 1, 1 there.
  ASSERT_EQ(hook(25, record(0x65, 0, 0, 2, 1, 40, 6)), Error::None);
  EXPECT_EQ(screen(40, 50), (V{1, 1, 1}));
  EXPECT_EQ(screen(41, 50), (V{4, 5, 6}));

  // Member 0 of 0x60 takes its point from system pointer 17.
  set_rgb(1, 1280, 0, 33, 34, 35);
  // The low half of the pointer is x and the high half is y, so this value means (100, 7). The
  // record's own destination of (0, 0) is not used.
  ASSERT_EQ(vm_mem_write32(rig.memory, vm_sysptr32_raw_offset(rig.memory, 17), 7u << 16 | 100),
            Error::None);
  ASSERT_EQ(hook(20, record(0x60, 0, 0, 1, 1, 0, 0)), Error::None);
  EXPECT_EQ(screen(100, 7), (V{33, 34, 35}));
}

TEST_F(IvraAnimTest, CrossfadeEndsOnTheSourceAfterThreeTicks) {
  fill(1, 160, 160, 160);
  fill(0, 80, 80, 80);
  // The 4 x 4 rectangle ends at (3, 3), so (4, 4) must keep the old colour. The final pixels equal
  // the source exactly, with no trace of a blend left.
  ASSERT_EQ(hook(5, record(0x64, 0, 0, 4, 4, 0, 0)), Error::None);
  EXPECT_EQ(screen(3, 3), (V{160, 160, 160}));
  EXPECT_EQ(screen(4, 4), (V{80, 80, 80}));
  EXPECT_EQ(sleeps, (std::vector<uint32_t>{1, 1, 1}));
}

TEST_F(IvraAnimTest, RestoreThenMaskFromVmMemory) {
  const uint64_t at = rig.memory.layout->file_data_offset + 0x28400;
  // Four low-byte-first words give the mask rectangle x 0, y 0, w 3, h 1; then comes one level
  // byte for each of its pixels: 0, 8 and 3.
  const uint8_t mask[] = {0, 0, 0, 0, 3, 0, 1, 0, 0, 8, 3};
  std::memcpy(rig.memory.image + at, mask, sizeof mask);
  fill(1, 160, 160, 160);
  fill(5, 80, 80, 80);
  // The screen starts at 1, so the 80 seen at columns 1 and 3 can only have been restored from
  // slot 5 before the mask was applied.
  fill(0, 1, 1, 1);
  ASSERT_EQ(hook(5, record(0x63, 0, 0, 4, 1, 0, 0)), Error::None);
  EXPECT_EQ(screen(0, 0), (V{160, 160, 160}));
  EXPECT_EQ(screen(1, 0), (V{80, 80, 80}));
  // Level 3 weighs the 5-bit forms 20 and 10 as (20 * 5 + 10 * 3) / 8 = 16, which is 128 in 8
  // bits.
  EXPECT_EQ(screen(2, 0), (V{128, 128, 128}));
  EXPECT_EQ(screen(3, 0), (V{80, 80, 80}));  // restored, outside the mask
}

// --- Chains ------------------------------------------------------------------------

TEST_F(IvraAnimTest, ChainsFollowTheirRows) {
  set_rgb(1, 321, 0, 11, 12, 13);
  set_rgb(3, 320, 0, 21, 22, 23);
  set_rgb(3, 344, 0, 31, 32, 33);  // past row 14's 24 columns
  // Slot 42 is member 2 of its group, and the argument 4 picks the chain. The record's fields are
  // all zero, so sources, sizes and positions come from the chain's rows.
  ASSERT_EQ(hook(42, record(0x60, 0, 0, 0, 0, 0, 0), 4), Error::None);
  EXPECT_EQ(screen(321, 0), (V{11, 12, 13}));
  EXPECT_EQ(screen(296, 0), (V{21, 22, 23}));
  // The second copy moves its picture 24 pixels left, so source x 344 would land here if the row
  // were one column wider.
  EXPECT_EQ(screen(320, 0), (V{0, 0, 0}));
  EXPECT_EQ(gfx.slots[0].dirty_flag, 1);
  EXPECT_EQ(gfx.slots[0].dirty.w, 640);
  EXPECT_EQ(gfx.slots[0].dirty.h, 64);

  EXPECT_EQ(hook(21, record(0x60, 0, 0, 0, 0, 0, 0), 12), Error::InvalidIvraAnimationChain);
  EXPECT_EQ(hook(21, record(0x60, 0, 0, 0, 0, 0, 0), 11), Error::None);
  // The last value of a row is the index of the next one. These two rows name each other and must
  // be refused instead of being followed forever; the single row below names index 1, just past
  // its table.
  const IvraChainRow loop[2] = {{0, 0, 1, 1, 0, 0, 2, 1}, {0, 0, 1, 1, 0, 0, 2, 0}};
  EXPECT_EQ(ivra_copy_chain(s, loop, 2, 0), Error::InvalidIvraAnimationChain);
  const IvraChainRow past[1] = {{0, 0, 1, 1, 0, 0, 2, 1}};
  EXPECT_EQ(ivra_copy_chain(s, past, 1, 0), Error::InvalidIvraAnimationChain);
}

// --- Blends ------------------------------------------------------------------------

TEST_F(IvraAnimTest, BlendWeights) {
  struct Case {
    const char* name;
    uint8_t src, dst;
    uint32_t weight;
    uint8_t want;
  };
  // Blending works on 5-bit forms: 160 is 20 and 80 is 10. Weight 0 gives 20 * 0.1 + 10 * 0.9 =
  // 11, which is 88; 0x20000 gives equal shares, 15, which is 120. For 96 over 80 the forms are 12
  // and 10, and the source is copied whatever the weight.
  const Case cases[] = {
      {"weight 0 keeps 90 % of the destination", 160, 80, 0, 88},
      {"weight 0x38000 takes 80 % of the source", 160, 80, 0x38000, 144},
      {"above 0x38000 copies", 160, 80, 0x40000, 160},
      {"a difference of 2 copies", 96, 80, 0, 96},
      {"equal 5-bit forms are left", 87, 80, 0x38000, 80},
      {"weight 0x20000", 160, 80, 0x20000, 120},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fill(1, k.src, k.src, k.src);
    fill(0, k.dst, k.dst, k.dst);
    // Reset for each case, because the slot must be marked dirty even where the equal 5-bit forms
    // leave the pixels unchanged.
    gfx.slots[0].dirty_flag = 0;
    gfx.slots[0].dirty = {};
    ASSERT_EQ(ivra_blend(s, 1, {0, 0, 2, 2}, 0, {1, 1}, k.weight), Error::None);
    EXPECT_EQ(screen(1, 1), (V{k.want, k.want, k.want}));
    EXPECT_EQ(screen(2, 2), (V{k.want, k.want, k.want}));
    EXPECT_EQ(screen(3, 3), (V{k.dst, k.dst, k.dst}));
    EXPECT_EQ(gfx.slots[0].dirty_flag, 1);
  }
  // Components blend apart: red 20 over 10, green 0 over 31, blue 31 over 0.
  set_rgb(1, 0, 0, 160, 0, 248);
  set_rgb(0, 0, 0, 80, 248, 0);
  ASSERT_EQ(ivra_blend(s, 1, {0, 0, 1, 1}, 0, {0, 0}, 0), Error::None);
  // Fractions are dropped: red is 11, green 27.9 becomes 27 and blue 3.1 becomes 3, and each is
  // then multiplied by 8.
  EXPECT_EQ(screen(0, 0), (V{88, 216, 24}));
}

TEST_F(IvraAnimTest, MaskedBlendLevels) {
  fill(1, 160, 160, 160);
  fill(0, 80, 80, 80);
  // Mask rectangle {1, 0, 3, 1}: source columns 1..3.
  const uint8_t mask[] = {1, 0, 0, 0, 3, 0, 1, 0, 3, 0, 8};
  // The mask is placed in source coordinates, so its columns 1 to 3 land on screen columns 11 to
  // 13.
  ASSERT_EQ(ivra_blend_masked(s, 1, {0, 0, 5, 1}, 0, {10, 0}, mask, sizeof mask), Error::None);
  EXPECT_EQ(screen(10, 0), (V{80, 80, 80}));    // outside the mask
  EXPECT_EQ(screen(11, 0), (V{128, 128, 128}));  // m 3
  EXPECT_EQ(screen(12, 0), (V{160, 160, 160}));  // m 0
  EXPECT_EQ(screen(13, 0), (V{80, 80, 80}));     // m 8
  EXPECT_EQ(screen(14, 0), (V{80, 80, 80}));     // outside the mask

  // Eight header bytes and three levels make 11. A length of 10 lacks the last level, and 7 does
  // not even hold the header.
  EXPECT_EQ(ivra_blend_masked(s, 1, {0, 0, 5, 1}, 0, {0, 0}, mask, 10), Error::IvraCreditsMask);
  EXPECT_EQ(ivra_blend_masked(s, 1, {0, 0, 5, 1}, 0, {0, 0}, mask, 7), Error::IvraCreditsMask);
}

TEST_F(IvraAnimTest, BlendSlotsPastTheTable) {
  fill(1, 160, 160, 160);
  fill(0, 80, 80, 80);
  const uint8_t mask[] = {0, 0, 0, 0, 1, 0, 1, 0, 0};
  EXPECT_EQ(ivra_blend(s, 1, {0, 0, 1, 1}, 24, {0, 0}, 0), Error::InvalidSurface);
  EXPECT_EQ(ivra_blend_masked(s, 1, {0, 0, 1, 1}, 30, {0, 0}, mask, sizeof mask),
            Error::InvalidSurface);
  EXPECT_EQ(screen(0, 0), (V{80, 80, 80}));
  // A source without a surface reads slot 0 instead.
  ASSERT_EQ(ivra_blend(s, 20, {0, 0, 1, 1}, 0, {0, 0}, 0x40000), Error::None);
  ASSERT_EQ(ivra_blend(s, 30, {0, 0, 1, 1}, 2, {0, 0}, 0), Error::None);
  // Slot 0 holds 80, form 10, and slot 2 is black: a tenth of 10 is 1, which is 8.
  EXPECT_EQ(rgb(2, 0, 0), (V{8, 8, 8}));
  // A rectangle hanging off both surfaces draws only what lies on them.
  ASSERT_EQ(ivra_blend(s, 1, {-5, -5, 8, 8}, 0, {634, 58}, 0x38000), Error::None);
  EXPECT_EQ(screen(639, 63), (V{144, 144, 144}));
}

}  // namespace
}  // namespace kz3::testing
