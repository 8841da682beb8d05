// Fonts and glyph drawing with real fonts: source choice by size, the text
// scale, the table limit, fallbacks, drawing by depth with clipping and
// shadows, the slot rule, the layout record, and the glyph cache drawing
// exactly what the uncached path draws.
#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fonts.h"
#include "gfx/gfx_fixture.h"
#include "text/text.h"
#include "text/texthook_layout.h"

namespace kz3::testing {
namespace {

// Opens real fonts and checks the pixels they leave on surfaces in memory. A test calls start() to
// set up graphics and font sources, font_get to make a size current, and text_draw_glyph to draw
// into a slot, whose bytes it then reads back. The font state points at the graphics state, so a
// test that sets up more than once frees the fonts first and the graphics second. The tests at the
// end leave the fixture aside and compare the font file stream with the file's bytes and with
// SDL's own stream.
class FontTest : public GfxTest {
 protected:
  void SetUp() override {
    GfxTest::SetUp();
    ASSERT_TRUE(fonts.ok());
    // The glyph lists are reached without any state object, so they outlive a test; without this
    // reset the counts of recorded glyphs would include those of earlier tests.
    texthook_reset(640, 480);
  }
  void TearDown() override {
    font_state_free(f);
    GfxTest::TearDown();
  }
  // The FontState as set-up fills it: sources 0..3 and one fallback.
  void start(const GfxConfig& config, float scale = 1.0f, bool forced = false) {
    // May be called again within a test, but only after font_state_free and gfx_teardown, as the
    // loops over scales and modes do.
    ASSERT_EQ(init(config), Error::None);
    ASSERT_EQ(gfx_text_init(f, Allocator{}, &gfx, scale), Error::None);
    f.forced_source = forced ? 1 : 0;
    FontConfig fc;
    fc.resource_folder = fonts.root();
    ASSERT_EQ(font_source_set(f, 0, fc, "DotGothic16-Regular.ttf"), Error::None);
    ASSERT_EQ(font_source_set(f, 1, fc, "Kosugi-Regular.ttf"), Error::None);
    ASSERT_EQ(font_source_set(f, 2, fc, "NotoSansJP-Thin.ttf"), Error::None);
    ASSERT_EQ(font_source_set(f, 3, fc, "wine_tahoma.ttf"), Error::None);
    ASSERT_EQ(font_fallback_add(f, fonts.font("Kosugi-Regular.ttf")), Error::None);
  }
  // Asks the opened font for its family, because the file names in start() do not tell it: source
  // 0 is DotGothic16-Regular.ttf, yet it answers as DejaVu Sans Mono.
  std::string family() const {
    const char* n = TTF_FontFaceFamilyName(f.rows[f.current].plain);
    return n ? n : "";
  }
  // Copies whole rows by pitch, padding included, so a pixel's offset is y * pitch + x * bytes per
  // pixel.
  std::vector<uint8_t> pixels(uint32_t slot) {
    SDL_Surface* s = gfx.slots[slot].surface;
    const auto* p = static_cast<const uint8_t*>(s->pixels);
    return std::vector<uint8_t>(p, p + size_t(s->pitch) * s->h);
  }
  // Blanks the pixels alone; the slot's shadow plane and dirty mark keep their values.
  void clear(uint32_t slot) {
    SDL_Surface* s = gfx.slots[slot].surface;
    std::memset(s->pixels, 0, size_t(s->pitch) * s->h);
  }

  FontFolder fonts;
  FontState f;
};

TEST_F(FontTest, SourceBySizeAndTheForcedSource) {
  start(make_config(24, {{64, 32}}));
  // Sizes 18 and 19 lie on the two sides of the limit at which the choice passes from one source
  // to the next.
  ASSERT_EQ(font_get(f, 18, 0), Error::None);
  EXPECT_EQ(family(), "DejaVu Sans Mono");
  ASSERT_EQ(font_get(f, 19, 0), Error::None);
  EXPECT_EQ(family(), "DejaVu Sans");
  EXPECT_EQ(f.current_size, 19u);
  font_state_free(f);
  gfx_teardown(gfx);
  start(make_config(24, {{64, 32}}), 1.0f, true);
  // With the forced source both sizes give the same family, so the limit no longer matters. The
  // last argument, 1, asks for bold, which the style check confirms.
  for (uint32_t size : {18u, 19u}) {
    ASSERT_EQ(font_get(f, size, 1), Error::None);
    EXPECT_EQ(family(), "IPAGothic");
    EXPECT_EQ(TTF_GetFontStyle(f.rows[f.current].plain), TTF_STYLE_BOLD);
  }
}

TEST_F(FontTest, TextScaleRoundsHalfAwayAndNeverBelowOne) {
  struct Case {
    // For example, 0.5 * 3 = 1.5 becomes 2 and 0.5 * 1 = 0.5 becomes 1. A scale of -1 counts as 1,
    // so 17 stays 17, and 9 is cut to 2, so 10 becomes 20.
    float scale;
    uint32_t size;
    uint32_t scaled;
  } cases[] = {{0.5f, 3, 2}, {0.5f, 1, 1}, {0.5f, 2, 1}, {1.0f, 17, 17}, {2.0f, 9, 18},
               {-1.0f, 17, 17}, {9.0f, 10, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    start(make_config(24, {{64, 32}}), c.scale);
    ASSERT_EQ(font_get(f, c.size, 0), Error::None);
    EXPECT_EQ(f.rows[f.current].scaled, c.scaled);
    // The row keeps the size as asked for beside the scaled one; at scale 0.5 the sizes 1 and 2
    // both scale to 1 and differ only here.
    EXPECT_EQ(f.rows[f.current].requested, c.size);
    font_state_free(f);
    gfx_teardown(gfx);
  }
  EXPECT_EQ(font_text_scale(std::numeric_limits<float>::quiet_NaN()), 1.0f);
  // The lower bound is 0.5; a NaN, above, falls back to 1 instead of passing through the
  // comparisons.
  EXPECT_EQ(font_text_scale(0.1f), 0.5f);
}

TEST_F(FontTest, The257thSizeFillsTheTable) {
  start(make_config(24, {{64, 32}}));
  // Each new size takes one row, so 256 sizes fill the table without a report.
  for (uint32_t size = 1; size <= 256; ++size) ASSERT_EQ(font_get(f, size, 0), Error::None);
  EXPECT_TRUE(env.reports.empty());
  EXPECT_EQ(font_get(f, 257, 0), Error::FatalExitReturned);
  ASSERT_EQ(env.reports.size(), 1u);
  EXPECT_EQ(env.reports[0].first, 2);  // "Font table is full"
  EXPECT_EQ(f.row_count, 256u);
  // Size 12 has had its row since the loop, so a full table still serves it and makes it current
  // again.
  EXPECT_EQ(font_get(f, 12, 0), Error::None);
  EXPECT_EQ(f.current_size, 12u);
}

TEST_F(FontTest, MissingSourceAndMissingFile) {
  ASSERT_EQ(init(make_config(24, {{64, 32}})), Error::None);
  ASSERT_EQ(gfx_text_init(f, Allocator{}, &gfx, 1.0f), Error::None);
  // With no source set the answer is a plain error; the single report counted below comes from the
  // missing file alone.
  EXPECT_EQ(font_get(f, 16, 0), Error::MissingFont);
  FontConfig fc;
  fc.resource_folder = fonts.root();
  // Setting a source succeeds even when the file does not exist; the failure shows when font_get
  // opens it. Index 4 lands on source 0, the one size 16 uses.
  ASSERT_EQ(font_source_set(f, 4, fc, "nothing.ttf"), Error::None);  // index taken modulo 4
  EXPECT_EQ(font_get(f, 16, 0), Error::FatalExitReturned);
  ASSERT_EQ(env.reports.size(), 1u);
  EXPECT_EQ(env.reports[0], (std::pair<uint8_t, uint8_t>{1, 3}));  // "TTF_OpenFont"
  EXPECT_EQ(f.current_valid, 0);
  // Without a current font nothing is drawn and nothing fails.
  EXPECT_EQ(text_draw_glyph(f, 0, 0, 0, 'A').advance, 0u);
  EXPECT_EQ(font_glyph_advance_hook(&f, 'A').error, Error::MissingFont);
}

TEST_F(FontTest, FontsFromMemoryUseTwoStreams) {
  std::string bytes = read_file(kDejaVuSans.file);
  ASSERT_EQ(init(make_config(24, {{64, 32}})), Error::None);
  ASSERT_EQ(gfx_text_init(f, Allocator{}, &gfx, 1.0f), Error::None);
  FontConfig fc;
  fc.buffers[0] = {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
  ASSERT_EQ(font_source_set(f, 0, fc, "ignored.ttf"), Error::None);
  // A buffer at the source's index takes precedence over the file name, which is not used then.
  EXPECT_EQ(f.primary[0].kind, FontSourceKind::Memory);
  ASSERT_EQ(font_get(f, 16, 0), Error::None);
  // A second size is opened from the same buffer while the first is still open, so one font's
  // reading must not disturb the other's.
  ASSERT_EQ(font_get(f, 12, 0), Error::None);
  EXPECT_EQ(family(), "DejaVu Sans");
  EXPECT_EQ(text_draw_glyph(f, 2, 20, 0, 'A').error, Error::None);
}

TEST_F(FontTest, FallbackListKeepsExistingDistinctPaths) {
  start(make_config(24, {{64, 32}}));
  EXPECT_EQ(f.fallback_count, 1u);
  // A path already held, a missing file and an empty path are passed over without an error, and
  // the count stays at 1.
  EXPECT_EQ(font_fallback_add(f, fonts.font("Kosugi-Regular.ttf")), Error::None);
  EXPECT_EQ(font_fallback_add(f, fonts.font("absent.ttf")), Error::None);
  EXPECT_EQ(font_fallback_add(f, ""), Error::None);
  EXPECT_EQ(f.fallback_count, 1u);
  for (const char* n : {"DotGothic16-Regular.ttf", "NotoSansJP-Thin.ttf", "wine_tahoma.ttf",
                        "NotoSansCJKsc-Regular.otf"})
    EXPECT_EQ(font_fallback_add(f, fonts.font(n)), Error::None);
  // One entry was held and four more are offered, yet the count is 4: one of the offers adds
  // nothing and still answers None.
  EXPECT_EQ(f.fallback_count, 4u);
}

TEST_F(FontTest, EmojiComesFromTheFallbackOpenedOnce) {
  start(make_config(24, {{64, 32}}));
  ASSERT_EQ(font_get(f, 16, 0), Error::None);
  ASSERT_EQ(family(), "DejaVu Sans Mono");
  // A reference into the table, so the checks below see the fallback pointers change as glyphs are
  // picked.
  const FontEntry& row = f.rows[f.current];
  EXPECT_EQ(row.fallback_plain[0], nullptr);
  const FontPair a = font_pick_for_glyph(f, f.current, 'A');
  EXPECT_EQ(a.plain, row.plain);
  EXPECT_EQ(row.fallback_plain[0], nullptr);  // not needed, not opened
  const FontPair e = font_pick_for_glyph(f, f.current, 0x1F600);
  ASSERT_NE(row.fallback_plain[0], nullptr);
  // Plain and outline must come from the same fallback; a mixed pair would put one font's outline
  // around another font's glyph.
  EXPECT_EQ(e.plain, row.fallback_plain[0]);
  EXPECT_EQ(e.outline, row.fallback_outline[0]);
  EXPECT_EQ(std::string(TTF_FontFaceFamilyName(e.plain)), "DejaVu Sans");
  TTF_Font* opened = row.fallback_plain[0];
  // The same pointer again shows that the second pick reuses the open font.
  EXPECT_EQ(font_pick_for_glyph(f, f.current, 0x1F600).plain, opened);
  // A code point no font has stays with the row's own font.
  EXPECT_EQ(font_pick_for_glyph(f, f.current, 0x10FFFD).plain, row.plain);
  EXPECT_EQ(font_glyph_advance_hook(&f, 0x1F600).error, Error::None);
}

TEST_F(FontTest, IndexedGlyphClipsAtTheLeftEdge) {
  start(make_config(8, {{64, 32}}));
  ASSERT_EQ(font_get(f, 16, 0), Error::None);
  f.colours.text_index = 7;
  ASSERT_EQ(text_draw_glyph(f, 0, 16, 0, 'W').error, Error::None);
  const std::vector<uint8_t> at0 = pixels(0);
  clear(0);
  const GlyphAdvance a = text_draw_glyph(f, -3, 16, 0, 'W');
  ASSERT_EQ(a.error, Error::None);
  // More than the three columns cut off must remain, or the comparison below would have nothing to
  // compare.
  EXPECT_GT(a.advance, 3u);
  const std::vector<uint8_t> at3 = pixels(0);
  const int pitch = gfx.slots[0].surface->pitch;
  int lit = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x + 3 < 64; ++x) {
      // Drawn three further left, column x must hold what column x + 3 held before; the loop stops
      // at x = 60, since 60 + 3 is the last column of 64.
      EXPECT_EQ(at3[y * pitch + x], at0[y * pitch + x + 3]) << x << "," << y;
      lit += at3[y * pitch + x] == 7;
    }
  // Two blank images would also be equal, so some pixels must carry the text index.
  EXPECT_GT(lit, 0);
  // Entirely right of the surface: nothing drawn, the advance answered.
  clear(0);
  const GlyphAdvance off = text_draw_glyph(f, 100, 16, 0, 'W');
  EXPECT_EQ(off.error, Error::None);
  EXPECT_EQ(off.advance, a.advance);
  EXPECT_EQ(pixels(0), std::vector<uint8_t>(at0.size(), 0));
}

TEST_F(FontTest, PaletteIndexOutsideThePalette) {
  start(make_config(8, {{64, 32}}));
  ASSERT_EQ(font_get(f, 16, 0), Error::None);
  // An 8-bit palette has the indices 0 to 255, so 256 is the first one outside; cut to a byte it
  // would silently become 0.
  f.colours.text_index = 256;
  EXPECT_EQ(text_draw_glyph(f, 0, 16, 0, 'A').error, Error::InvalidPalette);
  EXPECT_EQ(pixels(0), std::vector<uint8_t>(pixels(0).size(), 0));
}

TEST_F(FontTest, ShadowsAtTheEdgesAreSkippedNotWrapped) {
  start(make_config(8, {{32, 20}}));
  ASSERT_EQ(font_get(f, 16, 0), Error::None);
  f.colours.text_index = 7;
  f.colours.shadow_index = 3;
  f.shadow_style = 1;
  // Rows down to the last one and columns up to the right edge.
  const GlyphAdvance a = text_draw_glyph(f, 32 - 9, 8, 0, 'M');
  ASSERT_EQ(a.error, Error::None);
  const std::vector<uint8_t> p = pixels(0);
  const int pitch = gfx.slots[0].surface->pitch;
  // Both counts guard against an empty pass: the glyph must reach row 19, the last one, and some
  // shadow must be visible. In a row without padding, a pixel written at column 32 would land in
  // column 0 of the next row, which is what the check of the left columns would catch.
  int last_row = 0, shadows = 0;
  for (int x = 0; x < 32; ++x) last_row += p[19 * pitch + x] != 0;
  for (uint8_t b : p) shadows += b == 3;
  EXPECT_GT(last_row, 0);
  EXPECT_GT(shadows, 0);
  // The left columns stay empty: nothing wrapped over from the right edge.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(p[y * pitch + x], 0) << x << "," << y;
  // Style 2: one pixel two down and two right.
  clear(0);
  // The dot is small and stands well inside the surface, so its displaced shadow is not clipped
  // away.
  f.shadow_style = 2;
  ASSERT_EQ(text_draw_glyph(f, 4, 4, 0, '.').error, Error::None);
  const std::vector<uint8_t> q = pixels(0);
  for (int y = 0; y + 2 < 20; ++y)
    for (int x = 0; x + 2 < 32; ++x)
      if (q[y * pitch + x] == 7 && q[(y + 2) * pitch + x + 2] != 7) {
        // Text covers shadow, so the index 3 is expected only where the displaced pixel is not
        // itself text. The loop bounds keep x + 2 and y + 2 on the surface.
        EXPECT_EQ(q[(y + 2) * pitch + x + 2], 3);
      }
}

TEST_F(FontTest, DirectGlyphsShowTheTextColour) {
  start(make_config(24, {{64, 32}}));
  ASSERT_EQ(font_get(f, 24, 0), Error::None);
  // The value 0x3366CC means red CC, green 66 and blue 33, and the pixel bytes are compared below
  // in that order.
  gfx_set_text_colors(gfx, f.colours, 0x000000, 0x3366CC);  // red low byte
  for (uint8_t aa : {0, 1}) {
    SCOPED_TRACE(int(aa));
    f.antialias = aa;
    clear(0);
    ASSERT_EQ(text_draw_glyph(f, 10, 4, 0, 'H').error, Error::None);
    const std::vector<uint8_t> p = pixels(0);
    // SDL's blend of a fully covered pixel may land one below the colour.
    auto near = [&](uint8_t v, uint8_t want) { return v == want || (aa && v + 1 == want); };
    int text = 0;
    // Steps through the whole buffer in threes, which stays on pixel starts only if rows have no
    // padding: 64 * 3 = 192 is already a multiple of four.
    for (size_t i = 0; i + 2 < p.size(); i += 3)
      text += near(p[i], 0xCC) && near(p[i + 1], 0x66) && near(p[i + 2], 0x33);
    // A count is enough, since antialiased edges hold mixtures of text and ground that match
    // neither.
    EXPECT_GT(text, 10);
  }
}

TEST_F(FontTest, ShadowPlaneKeepsTheMaximum) {
  // The last argument gives the slot a shadow plane, one byte per pixel, beside its surface.
  start(make_config(24, {{64, 32}}, {}, 1));
  ASSERT_NE(gfx.slots[0].shadow, nullptr);
  ASSERT_EQ(font_get(f, 24, 0), Error::None);
  gfx_set_text_colors(gfx, f.colours, 0, 0xFFFFFF);
  // Starts halfway up, so both directions show: weak coverage must not lower a byte below 0x80,
  // and full coverage must raise it to 0xFF.
  std::memset(gfx.slots[0].shadow, 0x80, gfx.slots[0].shadow_len);
  ASSERT_EQ(text_draw_glyph(f, 10, 20, 0, 'O').error, Error::None);
  int full = 0;
  for (uint64_t i = 0; i < gfx.slots[0].shadow_len; ++i) {
    ASSERT_GE(gfx.slots[0].shadow[i], 0x80);
    full += gfx.slots[0].shadow[i] == 0xFF;
  }
  EXPECT_GT(full, 0);
}

TEST_F(FontTest, SlotAbove23IsRefusedBeforeDrawing) {
  start(make_config(8, {{64, 32}}));
  ASSERT_EQ(font_get(f, 16, 0), Error::None);
  f.colours.text_index = 7;
  const GlyphAdvance a = text_draw_glyph(f, 0, 16, 30, 'A');
  EXPECT_EQ(a.error, Error::InvalidSurface);
  EXPECT_EQ(env.warnings_of(1), 1u);
  // The refusal must come before any effect: slot 0 stays blank and, as checked below, no glyph is
  // recorded for it.
  EXPECT_EQ(pixels(0), std::vector<uint8_t>(pixels(0).size(), 0));
  // The glyph lists are shared, so they are read under their lock, which is held to the end of the
  // test body.
  HostLock lock(texthook_tracking_lock());
  EXPECT_EQ(texthook_glyph_list(0)->size(), 0u);
}

TEST_F(FontTest, DrawnGlyphsAreRecordedAndMarkTheSlot) {
  start(make_config(8, {{64, 32}, {64, 32}}));
  ASSERT_EQ(font_get(f, 16, 0), Error::None);
  f.colours.text_index = 7;
  // Set-up may have marked the slot already; clearing flag and rectangle makes the marks below
  // those of this one draw.
  gfx.slots[0].dirty_flag = 0;
  gfx.slots[0].dirty = {};
  const GlyphAdvance a = text_draw_glyph(f, 5, 16, 0, 'A');
  ASSERT_EQ(a.error, Error::None);
  EXPECT_EQ(gfx.slots[0].dirty_flag, 1);
  EXPECT_GT(gfx.slots[0].dirty.w, 0);
  HostLock lock(texthook_tracking_lock());
  const TextGlyphList& l = *texthook_glyph_list(0);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l.boxes()[0].code_point(), uint32_t('A'));
  EXPECT_EQ(l.boxes()[0].x, 5.0f);
  EXPECT_EQ(l.boxes()[0].y, 16.0f);
  // The box is the layout cell and not the ink: the position as passed in, the advance as width
  // and the font size as height.
  EXPECT_EQ(l.boxes()[0].w, float(a.advance));
  EXPECT_EQ(l.boxes()[0].h, 16.0f);
}

// The cache draws byte for byte what rendering afresh draws.
TEST_F(FontTest, CachedGlyphsEqualTheUncachedPath) {
  // One way of drawing: the surface depth, whether the slots have a shadow plane, antialiasing and
  // the shadow style. The three modes of depth 8 differ in the style alone.
  struct Mode {
    uint32_t depth;
    uint8_t plane;
    uint8_t antialias;
    uint32_t shadow_style;
  } modes[] = {{8, 0, 0, 0}, {8, 0, 0, 1}, {8, 0, 0, 2}, {24, 0, 0, 0},
               {24, 0, 1, 0}, {24, 1, 1, 0}, {16, 0, 1, 0}};
  // 'A' and 'g' come again at the end so that the cache can answer them from earlier draws;
  // 0x1F600 takes the way through the fallback font.
  const uint32_t glyphs[] = {'A', 'g', 'W', 0x3042, 0x6F22, 0x1F600, '.', 'A', 'g'};
  for (const Mode& m : modes) {
    // Packs the mode into one number, so depth 24 with plane and antialiasing shows as 2411. The
    // shadow style is not part of it: the three modes of depth 8 all show as 800.
    SCOPED_TRACE(m.depth * 100 + m.plane * 10 + m.antialias);
    start(make_config(m.depth, {{200, 40}, {200, 40}}, {}, m.plane));
    ASSERT_EQ(font_get(f, 20, 0), Error::None);
    f.antialias = m.antialias;
    f.shadow_style = m.shadow_style;
    // At depth 8 the two colours are the palette indices 3 and 7, at the other depths they are RGB
    // values.
    gfx_set_text_colors(gfx, f.colours, m.depth == 8 ? 3 : 0x102030, m.depth == 8 ? 7 : 0xF0E0D0);
    std::vector<uint8_t> planes[2];
    for (uint32_t slot : {0u, 1u}) {
      // Slot 0 is drawn with the cache and slot 1 without it; nothing else differs between the two
      // passes.
      f.glyph_cache = slot == 0 ? 1 : 0;
      int32_t x = -4;
      for (uint32_t g : glyphs) {
        const GlyphAdvance a = text_draw_glyph(f, x, 22, slot, g);
        ASSERT_EQ(a.error, Error::None);
        // Moving three less than the advance makes neighbours overlap, so blending over earlier
        // pixels is compared too. The start at -4 adds clipping at the left edge.
        x += int32_t(a.advance) - 3;
      }
      if (gfx.slots[slot].shadow)
        planes[slot].assign(gfx.slots[slot].shadow,
                            gfx.slots[slot].shadow + gfx.slots[slot].shadow_len);
    }
    EXPECT_EQ(pixels(0), pixels(1));
    // Modes without a shadow plane leave both vectors empty, and they compare equal.
    EXPECT_EQ(planes[0], planes[1]);
    font_state_free(f);
    gfx_teardown(gfx);
  }
}

// The outline and the plain image of one glyph can fall on one slot of the
// cache (the slot is chosen from the font, code point and colour); the
// plain one must not free the outline that is still to be drawn. Which
// glyphs meet depends on where the fonts lie in memory, so enough glyphs
// are drawn that some do in practically every run; a freed outline shows
// as a crash under the address sanitizer or as bytes that differ.
TEST_F(FontTest, TheOutlineAndThePlainImageOfAGlyphNeverEvictEachOther) {
  start(make_config(24, {{400, 40}, {400, 40}}));
  ASSERT_EQ(font_get(f, 12, 0), Error::None);
  f.antialias = 1;
  gfx_set_text_colors(gfx, f.colours, 0x102030, 0xF0E0D0);
  // Code points the font cannot draw (controls, zero-width marks) fail
  // alike on both paths.
  std::vector<uint32_t> drawn[2];
  for (uint32_t slot : {0u, 1u}) {
    f.glyph_cache = slot == 0 ? 1 : 0;
    int32_t x = 0;
    // Covers 6000 code points, 0x21 to 0x1790, with the same font and colours in both passes.
    for (uint32_t cp = 0x21; cp < 0x21 + 6000; ++cp) {
      // A code point that fails does not move x. Both passes must therefore fail on the same ones,
      // or the later glyphs would stand at different places.
      if (text_draw_glyph(f, x, 14, slot, cp).error != Error::None) continue;
      drawn[slot].push_back(cp);
      // Steps of 7 within 380 keep the start of a glyph on the 400 wide surface; the glyphs pile
      // up over many rounds, in the same order in both slots.
      x = (x + 7) % 380;
    }
  }
  // Without this floor the two lists could agree because hardly anything was drawn.
  EXPECT_GE(drawn[0].size(), 4000u);
  EXPECT_EQ(drawn[0], drawn[1]);
  EXPECT_EQ(pixels(0), pixels(1));
}

TEST_F(FontTest, UiTextMeasuresAndDraws) {
  start(make_config(24, {{200, 40}}));
  const UiWidth w = ui_measure_text(f, "Save");
  EXPECT_EQ(w.error, Error::None);
  EXPECT_GT(w.width, 10u);
  // No font_get came before, so the interface text has its own font, and the cell height is known
  // once a text has been measured.
  EXPECT_GT(f.ui_cell_height, 0);
  EXPECT_EQ(ui_draw_text(f, gfx.slots[0].surface, 2, 20, "Save", GfxColor{255, 255, 255, 255}),
            Error::None);
  int lit = 0;
  for (uint8_t b : pixels(0)) lit += b != 0;
  EXPECT_GT(lit, 0);
  // No UI font: a warning, width 0, nothing drawn.
  FontState none;
  // The state has its graphics pointer and no font at all; measuring must answer with a width of 0
  // and one warning instead of failing.
  none.gfx = &gfx;
  EXPECT_EQ(ui_measure_text(none, "Save").width, 0u);
  EXPECT_EQ(env.warnings_of(27), 1u);
}

// The font file stream against the bytes of its file: seeks from each end,
// reads inside, across and past the window, whole objects at the end of
// the file, and its refusals.
TEST(FontFileStream, ReadsWhatTheFileHolds) {
  const std::string dir = make_temp_folder("kz3-font-stream-");
  // The length is no multiple of 2, 3 or 4, so reads of larger objects meet an incomplete one at
  // the end of the file.
  std::string bytes(100'003, '\0');
  // A fixed seed repeats the same steps in each run, so the step number in a failure message is
  // enough to find it again.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    // Drops the low eight bits, which repeat after short periods in a generator of this kind.
    return seed >> 8;
  };
  for (char& c : bytes) c = static_cast<char>(next());
  const std::string path = dir + "/f.bin";
  write_file(path, bytes);

  SDL_RWops* rw = font_file_stream(Allocator{}, path.c_str());
  ASSERT_NE(rw, nullptr);
  EXPECT_EQ(SDL_RWsize(rw), int64_t(bytes.size()));
  int64_t pos = 0;
  std::vector<uint8_t> got(80'000);
  for (int step = 0; step < 3000; ++step) {
    const uint32_t r = next();
    const int whence = int(r % 3);
    const int64_t base = whence == RW_SEEK_SET ? 0 : whence == RW_SEEK_CUR ? pos : int64_t(bytes.size());
    // The target runs from 100 before the start to 99 past the end. Taking base off turns it into
    // an offset for the chosen origin: with pos 500, target 200 and RW_SEEK_CUR the offset is
    // -300.
    const int64_t to = int64_t(next() % (bytes.size() + 200)) - 100;
    const int64_t answer = SDL_RWseek(rw, to - base, whence);
    if (to < 0) {
      // A refused seek must leave the position alone; pos is not changed here, and the read below
      // would show a difference.
      EXPECT_EQ(answer, -1);
    } else {
      // Seeking past the end is allowed and answers the position asked for; the read that follows
      // then gives 0 objects.
      ASSERT_EQ(answer, to);
      pos = to;
    }
    const size_t size = 1 + next() % 4;
    // Every fiftieth step asks for about 40,000 bytes, the others for fewer than 300; small sizes
    // can also give a count of 0.
    const size_t count = (step % 50 == 0 ? 40'000 : next() % 300) / size;
    const size_t read = SDL_RWread(rw, got.data(), size, count);
    const size_t left = pos < int64_t(bytes.size()) ? size_t(int64_t(bytes.size()) - pos) : 0;
    // Whole objects count: with 10 bytes left, a size of 4 and a count of 20 the answer is min(20,
    // 10 / 4) = 2.
    ASSERT_EQ(read, std::min(count, left / size)) << "step " << step;
    ASSERT_EQ(std::memcmp(got.data(), bytes.data() + pos, read * size), 0) << "step " << step;
    // The position moves by whole objects only, by 8 in that example, so the two bytes left over
    // can still be read.
    pos += int64_t(read * size);
    ASSERT_EQ(SDL_RWtell(rw), pos);
  }
  EXPECT_EQ(SDL_RWwrite(rw, "x", 1, 1), 0u);
  EXPECT_EQ(SDL_RWclose(rw), 0);

  EXPECT_EQ(font_file_stream(Allocator{}, (dir + "/none.ttf").c_str()), nullptr);
  // The message must match word for word, path included.
  EXPECT_EQ(std::string(SDL_GetError()), "Couldn't open " + dir + "/none.ttf");
  remove_tree(dir);
}

// Glyphs rendered from a font read through the stream are those of the
// same font opened by SDL's own file stream.
TEST(FontFileStream, GlyphsEqualThoseOfSdlsFileStream) {
  ASSERT_EQ(TTF_Init(), 0);
  for (const SystemFont& file : {kDejaVuSansMono, kIpaGothic}) {
    SCOPED_TRACE(file.file);
    TTF_Font* theirs = TTF_OpenFont(file.file, 18);
    SDL_RWops* rw = font_file_stream(Allocator{}, file.file);
    ASSERT_NE(rw, nullptr);
    // The 1 hands the stream over to the font, so TTF_CloseFont closes it and there is no separate
    // close here.
    TTF_Font* ours = TTF_OpenFontIndexRW(rw, 1, 18, 0);
    ASSERT_NE(theirs, nullptr);
    ASSERT_NE(ours, nullptr);
    // With an outline set on both fonts the comparison covers the stroked shapes as well as the
    // loading of the glyphs.
    TTF_SetFontOutline(theirs, 1);
    TTF_SetFontOutline(ours, 1);
    for (uint32_t cp : {uint32_t('A'), uint32_t('g'), uint32_t(0x3042), uint32_t(0x6F22)}) {
      SDL_Surface* a = TTF_RenderGlyph32_Blended(theirs, cp, {255, 255, 255, 255});
      SDL_Surface* b = TTF_RenderGlyph32_Blended(ours, cp, {255, 255, 255, 255});
      // Either both fonts render the glyph or neither does; one of them failing alone is a
      // difference.
      ASSERT_EQ(a != nullptr, b != nullptr) << cp;
      if (a) {
        ASSERT_EQ(a->w, b->w);
        ASSERT_EQ(a->h, b->h);
        // Size and pitch are asserted first because the byte comparison takes its length from one
        // surface and applies it to both.
        ASSERT_EQ(a->pitch, b->pitch);
        EXPECT_EQ(std::memcmp(a->pixels, b->pixels, size_t(a->pitch) * a->h), 0) << cp;
      }
      // SDL_FreeSurface accepts null, so a glyph that neither font rendered needs no branch of its
      // own.
      SDL_FreeSurface(a);
      SDL_FreeSurface(b);
    }
    TTF_CloseFont(theirs);
    TTF_CloseFont(ours);
  }
  // Must come after the fonts are closed, since closing a font needs the library still running.
  TTF_Quit();
}

}  // namespace
}  // namespace kz3::testing
