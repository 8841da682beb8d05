// Text output handlers: vexa's translated-text layout (simple path, line
// breaking, kinsoku, Arabic shaping and right alignment), the suppressed
// text counters, nelvista's glyph tables and ivra's layout, through
// recorders for the glyph callbacks and the driver requests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rows/game_descriptor.h"
#include "text/text_output.h"

namespace kz3 {
namespace {

// Runs the text output handlers of several games against a driver that records instead of drawing.
// Fixture builds zeroed VM memory from a game's descriptor and points the driver's callbacks back
// at itself, so drawn glyphs and requests pile up in two vectors in call order. A test sets the
// window through system variables, which also puts the cursor at its start, then passes text and
// compares the recorded positions and the cursor written back to the VM. Shaping and spacing are
// checked by direct calls without a fixture.
struct Drawn {
  int32_t x, y;
  uint32_t surface, cp;
  bool operator==(const Drawn&) const = default;
};

// The driver holds raw pointers to this object's state, memory view and recorders, so a fixture
// must stay where it was built: a copy's driver would still write into the original.
struct Fixture {
  std::vector<uint8_t> bytes;
  VmMemory mem;
  TextDrawState state;
  TextDriver d;
  std::vector<Drawn> drawn;
  std::vector<std::pair<uint8_t, uint32_t>> requests;

  // Layout, profile and flag masks come from the game's descriptor, so the same system variable
  // calls work for whichever game the test names.
  explicit Fixture(GameId g) : bytes(kVmMemorySize) {
    const GameDescriptor* gd = game_descriptor(g);
    mem = VmMemory{bytes.data(), bytes.size(), gd->layout, gd->profile, gd->flag_masks};
    d.state = &state;
    d.vm = &mem;
    d.glyphs.context = this;
    d.glyphs.draw = [](void* c, int32_t x, int32_t y, uint32_t s, uint32_t cp) {
      // The callback captures nothing and finds its fixture through the context pointer. Returning
      // None lets the handler carry on to the next glyph.
      static_cast<Fixture*>(c)->drawn.push_back({x, y, s, cp});
      return Error::None;
    };
    // ASCII 8 pixels wide, everything else 16.
    d.glyphs.measure = [](void*, uint32_t cp, uint32_t* w) {
      *w = cp < 0x80 ? 8 : 16;
      return Error::None;
    };
    d.request_ctx = this;
    d.request = [](void* c, uint8_t kind, uint32_t v) {
      static_cast<Fixture*>(c)->requests.push_back({kind, v});
      return Error::None;
    };
  }
  // ASSERT_EQ leaves only this helper when it fails; the calling test records the failure and runs
  // on.
  void set(SysVar v, uint16_t value) { ASSERT_EQ(vm_sysvar_write(mem, v, value), Error::None); }
  uint16_t get(SysVar v) { return vm_sysvar_read(mem, v).value; }
  // A text window in columns (vexa) or pixels.
  void window(uint16_t sx, uint16_t sy, uint16_t ex, uint16_t ey, uint16_t cs, uint16_t ls) {
    set(SysVar::TextStartX, sx);
    set(SysVar::TextStartY, sy);
    set(SysVar::TextEndX, ex);
    set(SysVar::TextEndY, ey);
    set(SysVar::CharSpace, cs);
    set(SysVar::LineSpace, ls);
    set(SysVar::TextCursorX, sx);
    set(SysVar::TextCursorY, sy);
  }
  Error out(const std::string& utf8) {
    return text_hook_output(d, reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size());
  }
  std::vector<uint32_t> cps() const {
    std::vector<uint32_t> v;
    for (const Drawn& g : drawn) v.push_back(g.cp);
    return v;
  }
};

TEST(TextOutput, SimplePathCountsColumns) {
  Fixture f(GameId::Vexa);
  f.window(0, 0, 79, 400, 16, 20);
  ASSERT_EQ(f.out("漢a"), Error::None);
  EXPECT_EQ(f.drawn, (std::vector<Drawn>{{0, 0, 0, 0x6F22}, {16, 0, 0, 'a'}}));
  // The cursor counts columns of 8 pixels: 16 for the ideograph and 8 for the letter give 24
  // pixels, or column 3.
  EXPECT_EQ(f.get(SysVar::TextCursorX), 3);
  // A line feed is drawn like any other code point on this path.
  f.drawn.clear();
  ASSERT_EQ(f.out("\n"), Error::None);
  EXPECT_EQ(f.cps(), std::vector<uint32_t>{'\n'});
}

TEST(TextOutput, LayoutPathBreaksAtSpacesAndLineFeeds) {
  Fixture f(GameId::Vexa);
  // The end column is inclusive: (3 - 0 + 1) * 8 = 32, room for four ASCII letters.
  f.window(0, 0, 3, 400, 16, 20);  // 32 pixels wide
  ASSERT_EQ(f.out("ab cdefgh\nz"), Error::None);
  // The space where the first row breaks is not drawn. "cdefgh" needs 48 pixels, more than a whole
  // row, so it is split after four letters, and the line feed then starts the row at 60.
  EXPECT_EQ(f.drawn, (std::vector<Drawn>{{0, 0, 0, 'a'},
                                         {8, 0, 0, 'b'},
                                         {0, 20, 0, 'c'},
                                         {8, 20, 0, 'd'},
                                         {16, 20, 0, 'e'},
                                         {24, 20, 0, 'f'},
                                         {0, 40, 0, 'g'},
                                         {8, 40, 0, 'h'},
                                         {0, 60, 0, 'z'}}));
  EXPECT_EQ(f.get(SysVar::TextCursorX), 1);  // 8 pixels / 8
  EXPECT_EQ(f.get(SysVar::TextCursorY), 60);
  // The first character of a line is placed even when it alone overflows.
  Fixture g(GameId::Vexa);
  g.window(0, 0, 0, 400, 16, 20);  // 8 pixels wide
  g.d.measured_advance = 1;
  ASSERT_EQ(g.out("漢漢"), Error::None);
  // Each ideograph takes 16 pixels in a row of 8, so every row holds one and the second moves down
  // by the line space of 20.
  EXPECT_EQ(g.drawn, (std::vector<Drawn>{{0, 0, 0, 0x6F22}, {0, 20, 0, 0x6F22}}));
}

TEST(TextOutput, ClosingPunctuationKeepsTheLastIdeograph) {
  Fixture f(GameId::Vexa);
  f.window(0, 0, 4, 400, 16, 20);  // 40 pixels wide
  f.d.measured_advance = 1;
  ASSERT_EQ(f.out("漢字。"), Error::None);
  // Two ideographs fill 32 of the 40 pixels and the full stop would need 48. It may not open a
  // row, so the second ideograph moves down with it, leaving the first row one character short.
  EXPECT_EQ(f.drawn, (std::vector<Drawn>{{0, 0, 0, 0x6F22}, {0, 20, 0, 0x5B57}, {16, 20, 0, 0x3002}}));
}

TEST(TextOutput, WindowWithoutWidthIs640) {
  Fixture f(GameId::Vexa);
  // The end column lies before the start column, which selects the fallback width. Column 10
  // starts at pixel 80, and 80 letters of 8 pixels fill the 640 exactly, so the 81st opens the
  // next row at x 80.
  f.window(10, 0, 5, 400, 16, 20);
  f.d.measured_advance = 1;
  ASSERT_EQ(f.out(std::string(81, 'a')), Error::None);
  ASSERT_EQ(f.drawn.size(), 81u);
  EXPECT_EQ(f.drawn[79].y, 0);
  EXPECT_EQ(f.drawn[80], (Drawn{80, 20, 0, 'a'}));
}

// Expected values are presentation forms in visual order, left to right, so the first logical
// letter comes last. Three behs therefore read final, medial, initial: 0xFE90, 0xFE92, 0xFE91.
TEST(TextOutput, ArabicShaping) {
  struct Case {
    std::vector<uint32_t> logical;
    std::vector<uint32_t> visual;
  } cases[] = {
      {{0x0644, 0x0627}, {0xFEFB}},                  // lam-alef
      {{0x0628, 0x0644, 0x0627}, {0xFEFC, 0xFE91}},  // after a joining letter
      {{0x0644, 0x064E, 0x0627}, {0xFEFB}},          // a mark between them is consumed
      {{0x0628, 0x0628, 0x0628}, {0xFE90, 0xFE92, 0xFE91}},
      {{0x0627, 0x0628}, {0xFE8F, 0xFE8D}},          // alef never joins to the left
      {{0x0621}, {0xFE80}},
  };
  for (const Case& c : cases) {
    uint32_t out[16];
    // The count can be smaller than the input, since a lam-alef pair becomes one glyph; only the
    // first s.count entries of the buffer are compared.
    const ShapedLine s = text_shape_line(c.logical, out, 16);
    EXPECT_TRUE(s.rtl);
    EXPECT_EQ(std::vector<uint32_t>(out, out + s.count), c.visual);
  }
  EXPECT_EQ(text_arabic_joining_type(0x200D), 3);
  EXPECT_EQ(text_arabic_joining_type(0x0640), 2);
  EXPECT_EQ(text_arabic_joining_type('a'), 0);
}

TEST(TextOutput, ArabicParagraphIsRightAlignedAndLatinKeepsItsOrder) {
  Fixture f(GameId::Vexa);
  f.window(0, 0, 19, 400, 16, 20);  // 160 pixels
  ASSERT_EQ(f.out("\u0628 ab"), Error::None);
  // Visual order: "ab", the space, then beh (isolated).
  EXPECT_EQ(f.cps(), (std::vector<uint32_t>{'a', 'b', ' ', 0xFE8F}));
  const int32_t total = 8 + 8 + 8 + 16;
  // The four glyphs take 40 pixels, so the line starts at 120 and the beh, 16 wide, at 144, ending
  // on the right edge at 160.
  EXPECT_EQ(f.drawn[0].x, 160 - total);
  EXPECT_EQ(f.drawn[3].x, 160 - 16);
}

TEST(TextOutput, RefusedTranslatedText) {
  Fixture f(GameId::Vexa);
  f.window(0, 0, 79, 400, 16, 20);
  // 0xC3 opens a two-byte sequence whose second byte is absent, so decoding fails before anything
  // is drawn.
  EXPECT_EQ(f.out("\xC3"), Error::InvalidUtf8);
  f.d.text_option = 1;
  EXPECT_EQ(f.out("a"), Error::UnexpectedTranslatedText);
  EXPECT_TRUE(f.drawn.empty());
  TextRequest r;
  r.text = "a";
  r.translated = 1;
  EXPECT_EQ(text_output_route(DriverKind::Brenn, f.d, r), Error::UnexpectedTranslatedText);
  r.translated = 0;
  EXPECT_EQ(text_output_route(DriverKind::Pallowen, f.d, r), Error::UnexpectedGameTextOverride);
  // Without the VM's text drawing the path says what is missing.
  EXPECT_EQ(text_output_route(DriverKind::Tavernoki, f.d, r), Error::Unimplemented);
}

TEST(TextOutput, SuppressedTextAddsItsLengthToTheCounter) {
  for (GameId g : {GameId::Brenn, GameId::Ivra}) {
    Fixture f(g);
    f.window(0, 0, 600, 400, 16, 20);
    // Condition 12 as a mask over `flags`.
    FlagMaskTable masks = *f.mem.masks;
    // The mask is changed in a local copy, so the descriptor's own table keeps its value for other
    // tests. The copy must outlive the calls below, because the memory view only points to it.
    masks.masks[12] = 0x0800;
    f.mem.masks = &masks;
    f.set(SysVar::Flags, 0x0800);
    // Confirms that the condition really holds first; otherwise a wrong counter below could come
    // from the set-up instead of the routing.
    ASSERT_TRUE(menu_check_condition(f.mem, 12).value);
    const uint8_t text[] = {'a', 'b', 'c', 0, 'd'};
    const DriverKind k = game_descriptor(g)->driver;
    TextRequest r;
    // The view spans all five bytes, zero included, so it is the handler that has to stop at the
    // zero.
    r.text = std::string_view(reinterpret_cast<const char*>(text), sizeof text);
    r.text_kind = 1;
    ASSERT_EQ(text_output_route(k, f.d, r), Error::None);
    ASSERT_EQ(text_output_route(k, f.d, r), Error::None);
    // Three bytes before the zero, counted in two calls, give 6: the counter accumulates and is
    // not overwritten.
    EXPECT_EQ(vm_mem_read32(f.mem, vm_var32_offset(f.mem, 18)).value, 6u);
    EXPECT_TRUE(f.drawn.empty());
  }
}

TEST(TextOutput, IvraStrTextWrapsBackToTheTop) {
  Fixture f(GameId::Ivra);
  // With steps of 8 pixels the characters fall at 10, 18, 26 and 34; the next would stand at the
  // end, 42, so a row holds four.
  f.window(10, 100, 42, 140, 16, 20);
  f.set(SysVar::Flags, 0);
  ASSERT_EQ(text_hook_draw_ivra(f.d, reinterpret_cast<const uint8_t*>("abcdefg"), 7, false,
                                false),
            Error::None);
  // Half of char_space per character; two rows fit between 100 and 140.
  EXPECT_EQ(f.drawn[0], (Drawn{10, 100, 0, 'a'}));
  EXPECT_EQ(f.drawn[1], (Drawn{18, 100, 0, 'b'}));
  EXPECT_EQ(f.drawn[3], (Drawn{34, 100, 0, 'd'}));
  EXPECT_EQ(f.drawn[4], (Drawn{10, 120, 0, 'e'}));
  EXPECT_EQ(f.drawn[6], (Drawn{26, 120, 0, 'g'}));
  ASSERT_EQ(text_hook_draw_ivra(f.d, reinterpret_cast<const uint8_t*>("hi"), 2, false, false),
            Error::None);
  // The cursor carries over between calls: 'h' takes the last place at (34, 120). The next row
  // would start at 140, the window's end, so 'i' returns to the top.
  EXPECT_EQ(f.drawn[8], (Drawn{10, 100, 0, 'i'}));
  EXPECT_EQ(f.get(SysVar::TextCursorX), 18);
  EXPECT_EQ(f.get(SysVar::TextCursorY), 100);
}

TEST(TextOutput, NelvistaUnknownCodesAreRequestedAndSkipped) {
  Fixture f(GameId::Nelvista);
  f.window(0, 0, 600, 400, 28, 30);
  f.set(SysVar::TextCursorX, 40);
  std::vector<uint8_t> pixels(128 * 320 * 3, 0);
  f.d.surfaces.ctx = &pixels;
  f.d.surfaces.get = [](void* c, uint32_t, TextPixelAccess* a) {
    a->pixels = static_cast<std::vector<uint8_t>*>(c)->data();
    a->pitch = 128 * 3;
    a->width = 128;
    a->height = 320;
    a->bpp = 3;
    return Error::None;
  };
  // One code (0x82 0xA0) in a table at 1000, one 28 x 28 glyph.
  GlyphSet set;
  set.code_table = 1000;
  set.alpha_plane = 2000;
  set.index_plane = 3000;
  set.cell_width = set.cell_height = 28;
  set.mode = 0;
  f.bytes[1000] = 1;
  f.bytes[1002] = 0x82;
  f.bytes[1003] = 0xA0;
  f.bytes[2000] = 0xFF;  // alpha of the top-left pixel
  f.bytes[3000] = 0x99;  // its index
  const uint8_t unknown[] = {0x82, 0xA2};
  ASSERT_EQ(text_hook_draw_glyph_table(f.d, unknown, 2, set), Error::None);
  // The unknown code is reported as one value with its first byte in the high half, 0x82A2. The
  // request {11, 0} follows even though no glyph was drawn.
  EXPECT_EQ(f.requests, (std::vector<std::pair<uint8_t, uint32_t>>{{0, 0x82A2}, {11, 0}}));
  EXPECT_EQ(f.get(SysVar::TextCursorX), 40);
  // A complete known code followed by a lone first byte: the glyph is drawn before the error is
  // found, so its pixel stays on the surface while the cursor remains at 40.
  const uint8_t known[] = {0x82, 0xA0, 0x82};
  EXPECT_EQ(text_hook_draw_glyph_table(f.d, known, 3, set), Error::TruncatedBitmapText);
  // The glyph's top-left pixel lands at the cursor, x 40 in row 0, which is byte 120 at three
  // bytes per pixel.
  EXPECT_EQ(pixels[40 * 3], 0x99);
  EXPECT_EQ(f.get(SysVar::TextCursorX), 40);  // not written on the error
  set.cell_width = -1;
  EXPECT_EQ(text_hook_draw_glyph_table(f.d, known, 2, set), Error::InvalidBitmapFormat);
}

TEST(TextOutput, ScaledSpacing) {
  EXPECT_EQ(text_scaled_spacing(16, 1.0f), 16);
  EXPECT_EQ(text_scaled_spacing(16, 1.0005f), 16);
  // 7.5 becomes 8, while 16.008 above stays 16, so the result goes to the nearest whole number.
  EXPECT_EQ(text_scaled_spacing(15, 0.5f), 8);
  // 0.1 would round to 0, but a spacing that was not zero keeps at least 1; only a zero spacing
  // stays 0.
  EXPECT_EQ(text_scaled_spacing(1, 0.1f), 1);
  EXPECT_EQ(text_scaled_spacing(0, 2.0f), 0);
  // 360,000 does not fit the 16 bits of a system variable, so the result stops at 65,535 instead
  // of wrapping.
  EXPECT_EQ(text_scaled_spacing(40000, 9.0f), 65535);
}

}  // namespace
}  // namespace kz3
