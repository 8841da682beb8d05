// The indexed raster, the palette and the glyphs: copies, exchanges, fills
// and the dissolve on a raster with fake host operations; fades and sets of
// the guest palettes; CP932 glyphs rendered with real fonts; presentation
// into a real display.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "brenn95/brenn95_fixture.h"

namespace kz3::b95test {
namespace {

// Needed by the glyph tests, which use it without asking whether it exists. The DotGothic path
// below is optional: exists() decides whether the kana checks run.
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
constexpr const char* kDotGothic = "/usr/share/fonts/truetype/dotgothic16/DotGothic16-Regular.ttf";

bool exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// Each refused copy is paired with a look at the pixel it would have written first or with a count
// of presents, so a copy that fails only after it started writing is noticed.
TEST(Brenn95Raster, CopiesStayInsideTheirSurfaces) {
  RasterRig rig;
  Brenn95Raster& r = rig.raster;
  rig.at(1, 630, 10) = 3;
  // A rectangle that ends at the right edge copies; one pixel wider fails
  // and changes nothing.
  EXPECT_EQ(brenn95_slot_copy(r, 1, {630, 10, 10, 1}, 0, 630, 10, false), Error::None);
  EXPECT_EQ(rig.at(0, 630, 10), 3);
  rig.at(1, 629, 20) = 4;
  // The surface is 640 wide: 630 + 10 = 640 just fits, while 629 + 12 = 641 crosses the edge by
  // one pixel.
  EXPECT_EQ(brenn95_slot_copy(r, 1, {629, 20, 12, 1}, 0, 629, 20, false),
            Error::RasterRectangleOutOfBounds);
  // 15 is what an untouched pixel of the rig holds, here and in the other tests on it.
  EXPECT_EQ(rig.at(0, 629, 20), 15);
  // Slot 9 is a valid index that has no usable surface in this rig; 16 lies past the last slot,
  // 15. Both give the same error, whether the slot is the target or the source.
  EXPECT_EQ(brenn95_slot_copy(r, 1, {0, 0, 1, 1}, 9, 0, 0, false), Error::InvalidRasterSurface);
  EXPECT_EQ(brenn95_slot_copy(r, 16, {0, 0, 1, 1}, 0, 0, 0, false), Error::InvalidRasterSurface);

  // Keyed with key 0: destination pixels under source pixels of colour 0 stay.
  rig.at(1, 0, 30) = 0;
  rig.at(1, 1, 30) = 9;
  r.key_colour = 0;
  EXPECT_EQ(brenn95_slot_copy(r, 1, {0, 30, 2, 1}, 0, 0, 30, true), Error::None);
  EXPECT_EQ(rig.at(0, 0, 30), 15);
  EXPECT_EQ(rig.at(0, 1, 30), 9);
  // One present each for the plain copy at (630, 10) and the keyed copy at (0, 30), the two that
  // succeeded into slot 0. The three refused copies add none.
  EXPECT_EQ(rig.presents.size(), 2u);  // the displayed surface only
}

// Source and target overlap, so a plain forward loop would read pixels it has just written.
// Without a copy of the source, or a suitable order, the value 0 from (0, 0) would run down the
// whole diagonal.
TEST(Brenn95Raster, ACopyWithinOneSurfaceReadsItsSourceFirst) {
  RasterRig rig;
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) rig.at(1, x, y) = static_cast<uint8_t>(y * 4 + x);
  // Down and to the right, overlapping: the result is the source as it was.
  ASSERT_EQ(brenn95_slot_copy(rig.raster, 1, {0, 0, 4, 4}, 1, 1, 1, false), Error::None);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(rig.at(1, x + 1, y + 1), y * 4 + x) << x << y;
  // The same keyed, on one line to the right.
  RasterRig keyed;
  for (uint32_t x = 0; x < 6; ++x) keyed.at(1, x, 0) = static_cast<uint8_t>(x + 1);
  keyed.raster.key_colour = 3;
  ASSERT_EQ(brenn95_slot_copy(keyed.raster, 1, {0, 0, 6, 1}, 1, 2, 0, true), Error::None);
  // The source 1 2 3 4 5 6 lands at x = 2 to 7. Its 3 would go to x = 4, which therefore keeps the
  // old 5. A forward loop reading overwritten pixels would give 1 2 1 2 1 2 1 2 instead.
  const uint8_t want[8] = {1, 2, 1, 2, 5, 4, 5, 6};  // the 3 is not copied
  for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(keyed.at(1, x, 0), want[x]) << x;
}

// Row 5 of slot 1 and row 6 of slot 2 hold different ranges, x and 100 + x, so any pixel tells
// which side it came from. Exchanging twice must restore both rows, which also gives the keyed
// part below its known start.
TEST(Brenn95Raster, ExchangesSwapAndAKeyNeedsItsScratch) {
  RasterRig rig;
  for (uint32_t x = 0; x < 8; ++x) {
    rig.at(1, x, 5) = static_cast<uint8_t>(x);
    rig.at(2, x, 6) = static_cast<uint8_t>(100 + x);
  }
  const Brenn95Rect rect{0, 5, 8, 1};
  ASSERT_EQ(brenn95_slot_exchange(rig.raster, 1, rect, 2, 0, 6, false), Error::None);
  EXPECT_EQ(rig.at(1, 3, 5), 103);
  EXPECT_EQ(rig.at(2, 3, 6), 3);
  ASSERT_EQ(brenn95_slot_exchange(rig.raster, 1, rect, 2, 0, 6, false), Error::None);
  EXPECT_EQ(rig.at(1, 3, 5), 3);
  EXPECT_EQ(rig.at(2, 3, 6), 103);

  // Keyed (key 7): the first destination line holds the key with no scratch.
  rig.raster.key_colour = 7;
  // The key colour now sits in the destination at column 2. With no earlier line to define that
  // column's scratch value, the exchange has nothing to use there and reports it.
  rig.at(2, 2, 6) = 7;
  EXPECT_EQ(brenn95_slot_exchange(rig.raster, 1, rect, 2, 0, 6, true),
            Error::UndefinedBrenn95ExchangeScratch);
  // A second line may take the key once the first defined the column.
  rig.at(2, 2, 6) = 50;
  rig.at(2, 2, 7) = 7;
  ASSERT_EQ(brenn95_slot_exchange(rig.raster, 1, {0, 5, 8, 2}, 2, 0, 6, true), Error::None);
  // The first line exchanges as usual: the 50 from slot 2 arrives in slot 1. What the second line
  // leaves in column 2 is not checked.
  EXPECT_EQ(rig.at(1, 2, 5), 50);
}

TEST(Brenn95Raster, FillsPresentOnlyWithAnAppliedPalette) {
  RasterRig rig;
  rig.raster.palette_applied = 0;
  // The fill comes before the palette check, so this error does not mean that the surface is
  // unchanged.
  EXPECT_EQ(brenn95_slot_fill(rig.raster, 0, {10, 10, 4, 4}, 6), Error::Brenn95PaletteNotApplied);
  // The last pixel of the 4 by 4 rectangle, 10 + 3 in both directions, which proves that the fill
  // ran to its end.
  EXPECT_EQ(rig.at(0, 13, 13), 6);  // filled all the same
  // Slot 1 is not the displayed surface, so nothing is presented and the missing palette does not
  // matter.
  EXPECT_EQ(brenn95_slot_fill(rig.raster, 1, {0, 0, 1, 1}, 6), Error::None);
  // Corners in any order; a negative one refused.
  rig.raster.palette_applied = 1;
  ASSERT_EQ(brenn95_fill_text_rect(rig.raster, {10, 3, 2, 2, 1, 9}), Error::None);
  EXPECT_EQ(rig.at(1, 3, 2), 9);
  // The far edge is part of the rectangle: column 10 is filled and column 11 keeps its 15.
  EXPECT_EQ(rig.at(1, 10, 2), 9);
  EXPECT_EQ(rig.at(1, 11, 2), 15);
  EXPECT_EQ(brenn95_fill_text_rect(rig.raster, {-1, 3, 2, 2, 1, 9}), Error::InvalidGeometry);
  EXPECT_EQ(brenn95_create_surface_slot(rig.raster, 4, 0, 1), Error::InvalidIndexedSurface);
  // Rounding this width up to a multiple of four gives 0x100000000, which no longer fits in 32
  // bits. It must be refused rather than wrap to a tiny stride.
  EXPECT_EQ(brenn95_create_surface_slot(rig.raster, 4, 0xFFFFFFFD, 1), Error::Overflow);
  EXPECT_EQ(brenn95_create_surface_slot(rig.raster, 16, 1, 1), Error::InvalidRasterSurface);
  ASSERT_EQ(brenn95_create_surface_slot(rig.raster, 4, 5, 3), Error::None);
  // A row of 5 pixels is padded to 8 bytes, so code that steps from row to row must use the stride
  // and not the width.
  EXPECT_EQ(rig.raster.surfaces[4].stride, 8u);
  EXPECT_EQ(rig.raster.top_down[4], 0);
}

// The rectangle is read from four 16-bit words of guest memory at 2322 to 2328. Horizontal values
// count units of eight pixels and H counts rows: W = 2 with H = 16 copies 16 by 16 = 256 pixels, W
// = 1 copies 8 by 16 = 128.
TEST(Brenn95Raster, TheDissolveCopiesEveryPixelOfWholeCells) {
  struct Case {
    uint16_t l, t, w, h;
    uint32_t copied;
  };
  const Case cases[] = {{2, 16, 2, 16, 256}, {2, 16, 1, 16, 128}, {0, 0, 0, 16, 0}};
  for (const Case& c : cases) {
    RasterRig rig;
    // Slot 2 is the source. Filled with 1, a value the untouched slot 0 does not hold, it lets the
    // copied pixels be counted simply by looking for 1 afterwards.
    std::memset(rig.raster.surfaces[2].pixels, 1, rig.raster.surfaces[2].length);
    store_le16(rig.guest.data() + 2322, c.l);
    store_le16(rig.guest.data() + 2324, c.t);
    store_le16(rig.guest.data() + 2326, c.w);
    store_le16(rig.guest.data() + 2328, c.h);
    const Error e = brenn95_dissolve_copy(rig.raster);
    // With L = 0 the left edge 8L - 1 is -1, outside the surface, so the call is refused even
    // though W is 0.
    if (c.l + c.w == 0) {
      EXPECT_EQ(e, Error::RasterRectangleOutOfBounds);
      continue;
    }
    ASSERT_EQ(e, Error::None);
    uint32_t copied = 0;
    for (uint64_t i = 0; i < rig.raster.surfaces[0].length; ++i)
      copied += rig.raster.surfaces[0].pixels[i] == 1;
    EXPECT_EQ(copied, c.copied) << c.w;
    // The number of steps does not depend on the size: one cell and two cells both take 128, so a
    // larger rectangle copies more pixels in each step.
    EXPECT_EQ(rig.steps, 128u);
  }
  // A rectangle narrower than a cell (W = 0 gives the two pixels 8L - 1 and
  // 8L): 128 timed steps, nothing copied.
  RasterRig narrow;
  std::memset(narrow.raster.surfaces[2].pixels, 1, narrow.raster.surfaces[2].length);
  store_le16(narrow.guest.data() + 2322, 1);
  store_le16(narrow.guest.data() + 2328, 16);
  ASSERT_EQ(brenn95_dissolve_copy(narrow.raster), Error::None);
  EXPECT_EQ(narrow.steps, 128u);
  EXPECT_EQ(narrow.at(0, 7, 0), 15);
  EXPECT_EQ(narrow.at(0, 8, 0), 15);
  // Holding Shift presents and waits at every 16th step only.
  RasterRig shift;
  shift.shift = true;
  store_le16(shift.guest.data() + 2322, 2);
  store_le16(shift.guest.data() + 2326, 2);
  store_le16(shift.guest.data() + 2328, 16);
  ASSERT_EQ(brenn95_dissolve_copy(shift.raster), Error::None);
  // 128 steps with a present at every 16th give 8; the call makes one more besides.
  EXPECT_EQ(shift.presents.size(), 8u + 1u);
}

// Each of the class bits 3 and 7 takes away one doubling: neither set gives 4 pixels, either one
// alone gives 2, both give 1. The mask is a single pixel so that the count shows the thickening
// alone.
TEST(Brenn95Raster, GlyphsAreDrawnThickUnlessTheirClassesSayNot) {
  struct Case {
    uint8_t classes;
    uint32_t inked;
  };
  // A one-pixel mask at (20, 20): four pixels thick, one with bits 3 and 7.
  const Case cases[] = {{0x00, 4}, {0x88, 1}, {0x08, 2}, {0x80, 2}};
  for (const Case& c : cases) {
    RasterRig rig;
    rig.glyph = {1};
    rig.glyph_w = rig.glyph_h = 1;
    Brenn95GlyphCell cell;
    cell.x = 20;
    cell.y = 20;
    cell.cell_width = 16;
    cell.cell_height = 16;
    cell.character = 'A';
    // The low byte, 5, is the colour the glyph is drawn in and the value counted below.
    cell.attributes = 0x0105;
    cell.classes = c.classes;
    ASSERT_EQ(brenn95_draw_glyph(rig.raster, cell), Error::None);
    uint32_t inked = 0;
    for (uint64_t i = 0; i < rig.raster.surfaces[0].length; ++i)
      inked += rig.raster.surfaces[0].pixels[i] == 5;
    EXPECT_EQ(inked, c.inked) << int(c.classes);
    ASSERT_EQ(rig.presents.size(), 1u);
    EXPECT_EQ(rig.presents[0].width, 8u);  // a single-byte cell is half wide
  }
  RasterRig bad;
  bad.glyph = {1};
  // The mask holds one byte but claims 2 by 1 pixels. The mismatch must be caught before drawing,
  // or the second pixel would be read past the end.
  bad.glyph_w = 2;
  bad.glyph_h = 1;
  Brenn95GlyphCell cell;
  cell.cell_width = cell.cell_height = 16;
  EXPECT_EQ(brenn95_draw_glyph(bad.raster, cell), Error::InvalidBrenn95GlyphMask);
  // A mask at x = -3 loses its first three columns.
  RasterRig clip;
  const uint8_t mask[5] = {1, 1, 1, 1, 1};
  ASSERT_EQ(brenn95_glyph_mask_fill(clip.raster, 1, {mask, 5, 5, 1, 5}, -3, 0, 2), Error::None);
  // Mask columns 3 and 4 land at x = 0 and 1, and x = 2 lies beyond the mask's end.
  EXPECT_EQ(clip.at(1, 0, 0), 2);
  EXPECT_EQ(clip.at(1, 1, 0), 2);
  EXPECT_EQ(clip.at(1, 2, 0), 15);
}

// --- Palette ---------------------------------------------------------------------------

struct PaletteRig : RasterRig {
  Brenn95PaletteHooks hooks;
  uint8_t pending = 0;
  PaletteRig() {
    hooks.target = guest.data() + 7160;
    hooks.applied = guest.data() + 8892;
    hooks.save_area = guest.data() + 9916;
    hooks.second_area = guest.data() + 20268;
    hooks.raster = &raster;
    hooks.apply = brenn95_palette_apply;
    hooks.pending = &pending;
  }
  // Reads one byte of the target palette, which has four bytes to an entry; entry 9 starts at 7160
  // + 36.
  uint8_t target(size_t entry, size_t byte) const { return guest[7160 + 4 * entry + byte]; }
};

TEST(Brenn95Palette, FadesStepBySixteenthsAndShiftSpeedsThemUp) {
  struct Case {
    bool shift;
    Brenn95Option divisor;
    uint64_t steps;
  };
  const Case cases[] = {{false, {}, 16}, {true, {}, 4}, {false, {1, 1}, 1}};
  for (const Case& c : cases) {
    PaletteRig rig;
    rig.shift = c.shift;
    ASSERT_EQ(brenn95_palette_fade(rig.hooks, {0xFFF, 1}, false, {}, c.divisor, true),
              Error::None);
    EXPECT_EQ(rig.steps, c.steps);
    // The host gets one palette for each timed step and one more.
    EXPECT_EQ(rig.palettes, c.steps + 1);
    // Each hex digit F of 0xFFF ends as fifteen sixteenths, 15 * 16 = 0xF0, and not as 0xFF. The
    // fourth byte of the entry stays 0.
    for (size_t b = 0; b < 4; ++b) EXPECT_EQ(rig.target(9, b), b < 3 ? 0xF0 : 0x00);
    EXPECT_EQ(std::memcmp(rig.hooks.applied, rig.hooks.target, 1024), 0);
  }
  PaletteRig bad;
  bad.guest[7160] = 0x12;
  // A divisor of 257 is refused before anything is touched: the marker 0x12 survives and the host
  // sees no palette.
  EXPECT_EQ(brenn95_palette_fade(bad.hooks, {0xFFF, 1}, false, {}, {257, 1}, false),
            Error::InvalidBrenn95FadeDivisor);
  EXPECT_EQ(bad.guest[7160], 0x12);
  EXPECT_EQ(bad.palettes, 0u);
  // With the save flag the target comes back while the screen shows the fade.
  PaletteRig saved;
  saved.guest[7160 + 4 * 3] = 0x21;
  ASSERT_EQ(brenn95_palette_fade(saved.hooks, {0xFFF, 1}, true, {}, {}, false), Error::None);
  EXPECT_EQ(saved.target(3, 0), 0x21);
  // The raster's applied palette holds the fade's end while the target is back at 0x21, so the two
  // differ on purpose after a saving fade.
  EXPECT_EQ(saved.raster.applied_palette[4 * 3], 0xF0);
}

// A set stores the digit itself, 15, where a fade to the same 0xFFF ends at 0xF0.
TEST(Brenn95Palette, SetUsesRawFieldsAndFlushSkipsEqualPalettes) {
  PaletteRig rig;
  ASSERT_EQ(brenn95_palette_set(rig.hooks, {0xFFF, 1}, false), Error::None);
  EXPECT_EQ(rig.target(200, 0), 15);
  EXPECT_EQ(rig.target(200, 1), 15);
  EXPECT_EQ(rig.target(200, 2), 15);
  EXPECT_EQ(rig.palettes, 1u);
  rig.pending = 1;
  ASSERT_EQ(brenn95_palette_flush(rig.hooks), Error::None);
  EXPECT_EQ(rig.palettes, 1u);  // equal: the host is not called
  EXPECT_EQ(rig.pending, 0);
  rig.guest[7160] = 1;
  // The pending flag is already 0 here, yet the host is called: the flush goes by comparing the
  // target with the applied palette. It then records the new bytes as applied.
  ASSERT_EQ(brenn95_palette_flush(rig.hooks), Error::None);
  EXPECT_EQ(rig.palettes, 2u);
  EXPECT_EQ(rig.guest[8892], 1);
}

// --- Glyphs and presentation -------------------------------------------------------------

struct FontRig {
  Brenn95Fonts fonts;
  explicit FontRig(const char* primary, const char* fallback = nullptr) {
    EXPECT_EQ(TTF_Init(), 0);
    fonts.started = 1;
    fonts.primary.path = OwnedBytes::copy_of({}, {reinterpret_cast<const uint8_t*>(primary),
                                                  std::strlen(primary)}, true).value;
    if (fallback) {
      fonts.fallback.path = OwnedBytes::copy_of({}, {reinterpret_cast<const uint8_t*>(fallback),
                                                     std::strlen(fallback)}, true).value;
      fonts.fallback.present = 1;
    }
  }
  ~FontRig() { brenn95_text_release(fonts, kFakePlatform); }
};

TEST(Brenn95Glyph, CodePointsOfCp932) {
  struct Case {
    uint16_t code;
    bool double_byte;
    Result<uint32_t> want;
  };
  // A double-byte code has its lead byte in the low half: 0xA082 is the CP932 pair 82 A0, U+3042.
  // 0x7F82 has a good lead but 7F is no trail byte, so it becomes a question mark. 0x41 is no lead
  // byte at all and is refused.
  const Case cases[] = {
      {0xB1, false, 0xFF71u},      {0xA082, true, 0x3042u},  {0x7F82, true, uint32_t{'?'}},
      {0x41, false, uint32_t{'A'}}, {0, false, Error::InvalidBrenn95GlyphCharacter},
      {0x41, true, Error::InvalidBrenn95GlyphCharacter},
  };
  for (const Case& c : cases) {
    const Result<uint32_t> got = brenn95_glyph_code_point(c.code, c.double_byte);
    EXPECT_EQ(got.error, c.want.error) << c.code;
    if (c.want.ok()) EXPECT_EQ(got.value, c.want.value) << c.code;
  }
}

TEST(Brenn95Glyph, MasksOfTheCellAndTheFontSlots) {
  FontRig rig(kDejaVu, exists(kDotGothic) ? kDotGothic : nullptr);
  Result<Brenn95GlyphMask> single = brenn95_render_glyph(rig.fonts, {16, 16, 'A', 0});
  ASSERT_TRUE(single.ok()) << error_name(single.error);
  EXPECT_EQ(single.value.width, 8u);
  EXPECT_EQ(single.value.height, 16u);
  Result<Brenn95GlyphMask> wide = brenn95_render_glyph(rig.fonts, {16, 16, 'A', 1});
  // The width flag must agree with the character: a plain 'A' is not accepted as double-byte.
  EXPECT_EQ(wide.error, Error::InvalidBrenn95GlyphCharacter);
  if (exists(kDotGothic)) {
    // DejaVu has no kana: the fallback draws them.
    Result<Brenn95GlyphMask> kana = brenn95_render_glyph(rig.fonts, {16, 16, 0xA082, 1});
    ASSERT_TRUE(kana.ok()) << error_name(kana.error);
    EXPECT_EQ(kana.value.width, 16u);
    Result<Brenn95GlyphMask> half = brenn95_render_glyph(rig.fonts, {16, 16, 0xB1, 0});
    EXPECT_TRUE(half.ok()) << error_name(half.error);
  }
  FontRig alone(kDejaVu);
  EXPECT_EQ(brenn95_render_glyph(alone.fonts, {16, 16, 0xA082, 1}).error,
            Error::MissingBrenn95FontGlyph);
  EXPECT_EQ(brenn95_render_glyph(alone.fonts, {0, 16, 'A', 0}).error,
            Error::UnsupportedBrenn95GdiDefaultFont);
  EXPECT_EQ(brenn95_render_glyph(alone.fonts, {8194, 16, 'A', 0}).error,
            Error::InvalidBrenn95FontDimensions);
  for (uint32_t h = 10; h < 10 + 16; ++h)
    ASSERT_TRUE(brenn95_render_glyph(alone.fonts, {16, h, 'A', 0}).ok()) << h;
  // Sixteen heights are open (16 and the fifteen above); a seventeenth fails.
  EXPECT_EQ(brenn95_render_glyph(alone.fonts, {16, 40, 'A', 0}).error, Error::Brenn95FontCacheFull);
  // Height 12 is already open, so a new character still renders; a full cache refuses only new
  // heights.
  EXPECT_TRUE(brenn95_render_glyph(alone.fonts, {16, 12, 'B', 0}).ok());
  FontRig missing("/nonexistent/font.ttf");
  // A bad path shows up only here, since the rig merely stores it and the font is opened when a
  // glyph is rendered.
  EXPECT_EQ(brenn95_render_glyph(missing.fonts, {16, 16, 'A', 0}).error, Error::Brenn95FontOpen);
}

TEST(Brenn95Glyph, PresentingNeedsTheAppliedPalette) {
  Brenn95Rig rig;
  ASSERT_EQ(rig.create(), Error::None);
  Brenn95Runtime& r = rig.rt();
  uint8_t palette[1024];
  std::memcpy(palette, r.raster->applied_palette, sizeof palette);
  const Brenn95Surface s = r.raster->surfaces[0];
  EXPECT_EQ(brenn95_present_rect(r.gfx, s, 1, palette, {0, 0, 10, 10}), Error::None);
  // Changes one bit in a single entry of the local copy. Surface and rectangle are as before, so
  // only the palette comparison can cause the error.
  palette[4 * 200 + 1] ^= 1;
  EXPECT_EQ(brenn95_present_rect(r.gfx, s, 1, palette, {0, 0, 10, 10}),
            Error::Brenn95AppliedPaletteMismatch);
  // The display's colours: entry 1 of the set-up's palette is black, entry 14
  // {blue FF, red FF, green FF} white.
  EXPECT_EQ(r.gfx.palette.entries[14].r, 0xFF);
  // Guest entry 8 is FF 00 00 00. It comes out as blue, which shows that blue is the first byte of
  // an entry.
  EXPECT_EQ(r.gfx.palette.entries[8].b, 0xFF);
  EXPECT_EQ(r.gfx.palette.entries[8].r, 0x00);
}

}  // namespace
}  // namespace kz3::b95test
