// Script text output on a real runtime: cells and cursor moves unscaled and
// scaled, the line feeds, the text layout's records, the line-feed pair and
// the per-character delay.
#include <gtest/gtest.h>

#include "brenn95/brenn95_fixture.h"
#include "core/host_sync.h"
#include "text/texthook_layout.h"

namespace kz3::b95test {
namespace {

// One list for the whole test program, since the drawing hook is a plain function with no context
// to carry a list of its own. set_up empties it, so a test sees only its own cells.
std::vector<Brenn95GlyphCell>& drawn() {
  static std::vector<Brenn95GlyphCell> cells;
  return cells;
}

// Stands in for the real drawing, so the tests see the cell that was asked for and not its pixels.
Error capture_cell(Brenn95Raster&, const Brenn95GlyphCell& c) {
  drawn().push_back(c);
  return Error::None;
}

// Copies the boxes while the lock is held, because the span points into the shared list and must
// not be used after the lock is released.
std::vector<TextGlyphBox> recorded(uint32_t plane) {
  HostLock lock(texthook_tracking_lock());
  const std::span<const TextGlyphBox> b = texthook_glyph_list(plane)->boxes();
  return {b.begin(), b.end()};
}

void clear_recorded(uint32_t plane) {
  HostLock lock(texthook_tracking_lock());
  texthook_glyph_list(plane)->clear();
}

// Left, right, column and advance count columns of 8 pixels; top, bottom, row and gap count pixel
// rows. Right and bottom are included, so the default window is 80 columns by 400 rows.
struct Window {
  uint16_t left = 0, top = 0, right = 79, bottom = 399;
  uint16_t column = 0, row = 0;
  uint8_t classes = 0, advance = 2, gap = 16;
  uint16_t delay = 0;
  uint16_t plane = 5;
};

// A runtime at `scale` whose text cells are captured, its window set.
void set_up(Brenn95Rig& rig, float scale, const Window& w) {
  // The scale must be set before create, which builds the runtime with it.
  rig.scale = scale;
  ASSERT_EQ(rig.create(), Error::None);
  uint8_t* g = rig.rt().guest;
  store_le16(g + 2146, w.plane);
  store_le16(g + 2150, w.delay);
  store_le16(g + 2160, w.left);
  store_le16(g + 2162, w.top);
  store_le16(g + 2164, w.right);
  store_le16(g + 2166, w.bottom);
  store_le16(g + 2168, w.column);
  store_le16(g + 2170, w.row);
  g[2174] = w.classes;
  g[2176] = w.gap;
  g[2177] = w.advance;
  rig.rt().text_out.draw_glyph = capture_cell;
  drawn().clear();
  // The glyph list is not part of the rig, so boxes recorded by an earlier rig could still be
  // there.
  clear_recorded(w.plane);
}

Error put(Brenn95Rig& rig, uint16_t code, bool double_byte = false) {
  return rig.rt().modules->put_text(rig.rt(), rig.rt().interp,
                                    Brenn95Character{code, static_cast<uint8_t>(double_byte)});
}

TEST(Brenn95Text, UnscaledCellsAdvanceAndBreakAfterTheCharacterFillingTheLine) {
  Brenn95Rig rig;
  Window w;
  w.right = 7;
  set_up(rig, 1.0f, w);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(put(rig, 'A'), Error::None);
  const std::vector<Brenn95GlyphCell>& c = drawn();
  ASSERT_EQ(c.size(), 4u);
  // After the third cell the cursor is at column 6, and 6 + 2 goes past the right edge 7, so the
  // line breaks at once. The fourth cell then starts at x 0, one gap of 16 rows lower.
  const uint32_t xs[] = {0, 16, 32, 0};
  const uint16_t ys[] = {0, 0, 0, 16};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(c[i].x, xs[i]) << i;
    EXPECT_EQ(c[i].y, ys[i]) << i;
    EXPECT_EQ(c[i].cell_width, 16u);
    EXPECT_EQ(c[i].cell_height, 16u);
    EXPECT_EQ(c[i].surface, 5);
    EXPECT_EQ(c[i].character, uint32_t{'A'});
  }
  EXPECT_EQ(rig.word(2168), 2);
  EXPECT_EQ(rig.word(2170), 16);
  const std::vector<TextGlyphBox> r = recorded(5);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[1].x, 16.0f);
  EXPECT_EQ(r[1].w, 8.0f);  // a single-byte character: half the cell
  EXPECT_EQ(r[1].h, 16.0f);
}

TEST(Brenn95Text, CodePointsRecorded) {
  struct Case {
    uint16_t code;
    bool double_byte;
    uint32_t cp;  // 0: not recorded
    float width;
  };
  // The first byte of a pair is in the low half of the code, so 0x3081 means 0x81 0x30. Characters
  // that cannot be converted are still recorded, as '?', with the width of their kind.
  const Case cases[] = {
      {0xB1, false, 0xFF71, 8.0f},
      {0xA082, true, 0x3042, 16.0f},  // 0x82 0xA0: HIRAGANA A
      {0x80, false, '?', 8.0f},
      {0x3081, true, '?', 16.0f},  // a trail below 0x40
  };
  for (const Case& c : cases) {
    Brenn95Rig rig;
    set_up(rig, 1.0f, Window{});
    ASSERT_EQ(put(rig, c.code, c.double_byte), Error::None);
    EXPECT_EQ(drawn().size(), 1u);
    const std::vector<TextGlyphBox> r = recorded(5);
    ASSERT_EQ(r.size(), 1u) << c.code;
    EXPECT_EQ(r[0].code_point(), c.cp) << c.code;
    EXPECT_EQ(r[0].w, c.width) << c.code;
  }
}

TEST(Brenn95Text, TheLineFeedPairBreaksTheLineAndDrawsNothing) {
  Brenn95Rig rig;
  Window w;
  w.left = 2;
  w.column = 10;
  w.row = 32;
  set_up(rig, 1.0f, w);
  // The pair is the bytes 0x81 0x93. The column goes back to the window's left, 2 and not 0, and
  // the row moves by the gap: 32 + 16 = 48.
  ASSERT_EQ(put(rig, 0x9381, true), Error::None);
  EXPECT_TRUE(drawn().empty());
  EXPECT_TRUE(recorded(5).empty());
  EXPECT_EQ(rig.word(2168), 2);
  EXPECT_EQ(rig.word(2170), 48);
}

TEST(Brenn95Text, ScaledCells) {
  struct Case {
    float scale;
    Window window;
    bool double_byte;
    uint32_t width, height;
  };
  Window tall;
  Window short_window;
  short_window.top = 100;
  // Both edges count, so rows 100 to 109 leave 10 for a cell that would be 24 high.
  short_window.bottom = 109;
  short_window.row = 100;
  Window classes;
  classes.classes = 0x21;  // width class 1, height class 2
  // An unscaled cell is 16 x 16, so 1.5 gives 24 and the lower limit of 0.5 gives 8. On top of the
  // 24, width class 1 gives one and a half times, 36, and height class 2 gives twice, 48.
  const Case cases[] = {
      {1.5f, tall, true, 24, 24},
      {0.3f, tall, true, 8, 8},    // clamped to 0.5
      {1.5f, short_window, true, 10, 10},  // 24 x 24 in 10 rows: 10 high, 24 x 10 / 24 wide
      {1.5f, classes, true, 36, 48},
  };
  for (const Case& c : cases) {
    Brenn95Rig rig;
    set_up(rig, c.scale, c.window);
    ASSERT_EQ(put(rig, 0xA082, c.double_byte), Error::None);
    ASSERT_EQ(drawn().size(), 1u);
    EXPECT_EQ(drawn()[0].cell_width, c.width) << c.scale;
    EXPECT_EQ(drawn()[0].cell_height, c.height) << c.scale;
  }
}

TEST(Brenn95Text, ScaledCursorKeepsPixelsAndBreaksAtTheRightEdge) {
  // Scale 1.5, advance 2: 24-pixel steps in a window 8 columns (64 pixels)
  // wide: 0, 24, then 48 + 24 > 64 breaks after the second.
  Brenn95Rig rig;
  Window w;
  w.right = 7;
  set_up(rig, 1.5f, w);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(put(rig, 0xA082, true), Error::None);
  ASSERT_EQ(drawn().size(), 3u);
  EXPECT_EQ(drawn()[0].x, 0u);
  EXPECT_EQ(drawn()[1].x, 24u);
  EXPECT_EQ(drawn()[2].x, 0u);
  EXPECT_EQ(drawn()[2].y, 24u);  // the line feed's scaled height
  // The third cell starts at x 0 and moves the cursor 24 pixels, which the guest word holds as
  // columns.
  EXPECT_EQ(rig.word(2168), 3);  // 24 / 8
  EXPECT_EQ(rig.word(2170), 24);
}

TEST(Brenn95Text, TheDelayRunsInFrameStepsThatCtrlCutsToZero) {
  for (bool ctrl : {false, true}) {
    Brenn95Rig rig;
    Window w;
    w.delay = 40;
    set_up(rig, 1.0f, w);
    if (ctrl) rig.launcher.keys.insert(224);
    const uint32_t start = fake().now;
    // Reset after set_up, so that only the wait of this one character is counted.
    fake().slept_ms = 0;
    ASSERT_EQ(put(rig, 'A'), Error::None);
    if (ctrl) {
      EXPECT_EQ(fake().slept_ms, 0u);
    } else {
      // At least 40 and not exactly 40, since the wait is made of whole frame steps and may run
      // over.
      EXPECT_GE(fake().now - start, 40u);
    }
  }
}

TEST(Brenn95Text, AShortGuestSliceIsRefused) {
  Brenn95Rig rig;
  set_up(rig, 1.0f, Window{});
  // The slice now ends just before the word at 2170, the cursor's row. The error must come before
  // a cell is drawn, which the empty list confirms.
  rig.rt().text_out.guest = rig.rt().text_out.guest.first(2170);
  EXPECT_EQ(put(rig, 'A'), Error::MemoryAccessOutOfBounds);
  EXPECT_TRUE(drawn().empty());
}

}  // namespace
}  // namespace kz3::b95test
