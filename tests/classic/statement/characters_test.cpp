// Two-byte characters: the bitmap fonts' glyph numbers, drawing a glyph in
// the text colours, the fallbacks to the TrueType path, the line feed pair,
// and the page wait.
#include "statement_support.h"

namespace kz3::testing {
namespace {

TEST(ClassicCharacters, GlyphNumbersByFontKind) {
  struct Case {
    uint8_t kind;
    uint16_t code;
    uint8_t valid;
    uint16_t glyph;
  };
  const Case cases[] = {
      {1, 0x8140, 1, 128},  {1, 0x9182, 1, 128},  // replaced by 0x8140
      {1, 0x8141, 1, 129},  {1, 0x813F, 0, 0},
      {2, 0x88A0, 1, 980},  {2, 0x81FD, 1, 128},  // a trail past 188
      {2, 0x8140, 1, 128},  {2, 0x80FF, 0, 0},
      {3, 0x8140, 1, 599},  {3, 0x8040, 0, 0},    // t = 0
      {3, 0x8580, 1, 0},    {3, 0x8B40, 1, 880},  // t 1,024 and 2,112
      {4, 0x8140, 1, 112},  {4, 0x889F, 1, 1522}, {4, 0x7F40, 0, 0},
      {5, 0x8140, 1, 0},    {5, 0x813F, 0, 0},   {0, 0x8140, 0, 0},
  };
  for (const Case& c : cases) {
    const ClassicGlyphIndex g = classic_font_glyph_number(c.kind, c.code);
    EXPECT_EQ(g.valid, c.valid) << int{c.kind} << " " << std::hex << c.code;
    if (c.valid) EXPECT_EQ(g.glyph, c.glyph) << int{c.kind} << " " << std::hex << c.code;
  }
}

// A font of `glyphs` glyphs of 32 bytes, every row of glyph g the word
// `rows[g]` (high byte first).
OwnedBytes font_of(const std::vector<uint16_t>& rows, uint32_t row_count = 16) {
  Bytes f;
  for (uint16_t w : rows)
    for (uint32_t r = 0; r < row_count; ++r) append_be16(f, w);
  return OwnedBytes::copy_of(Allocator{}, f).value;
}

TEST(ClassicCharacters, BitmapGlyphInTheTextColours) {
  StatementFake f;
  ClassicMemory& m = *f.memory;
  // UWSJIS.BMP: a 0 bit is ink, so 0x7FFF draws only the leftmost pixel.
  f.text.font = font_of({0x7FFF});
  f.text.font_kind = 5;
  classic_write_system_var(m, 17, 3);
  classic_write_system_var(m, 18, 20);
  classic_write_system_var(m, 19, 0x05);  // ink 5, no background
  f.planes.set(0, 25, 20, 9);
  classic_text_put_char(f.text, m, f.planes.p, 0x81, 0x40);
  EXPECT_EQ(f.planes.at(0, 24, 20), 5);
  EXPECT_EQ(f.planes.at(0, 24, 35), 5);
  EXPECT_EQ(f.planes.at(0, 25, 20), 9) << "no background";
  EXPECT_EQ(f.text.glyphs, 1u);
  EXPECT_EQ(std::string(f.text.line, f.text.pending), "\xE3\x80\x80");
  EXPECT_EQ(classic_read_system_var(m, 17), 5) << "a wide advance";

  // A background fills the 16 x 16 box first.
  classic_write_system_var(m, 19, 0x35);
  classic_text_put_char(f.text, m, f.planes.p, 0x81, 0x40);
  EXPECT_EQ(f.planes.at(0, 40, 20), 5);
  EXPECT_EQ(f.planes.at(0, 41, 20), 3);
  EXPECT_EQ(f.planes.at(0, 55, 35), 3);

  // Shadow without background: value 0 one pixel down and right, then ink.
  classic_write_system_var(m, 19, 0x05);
  classic_write_system_var(m, 20, 0x80);
  f.planes.set(0, 57, 21, 9);
  classic_text_put_char(f.text, m, f.planes.p, 0x81, 0x40);
  EXPECT_EQ(f.planes.at(0, 56, 20), 5);
  EXPECT_EQ(f.planes.at(0, 57, 21), 0);
}

TEST(ClassicCharacters, PlaneAndScreenEdge) {
  StatementFake f;
  ClassicMemory& m = *f.memory;
  f.text.font = font_of({0xFFFF}, 15);
  f.text.font_kind = 3;  // 30-byte glyphs: code 0x8580 is glyph 0
  classic_write_system_var(m, 6, 7);  // counts as plane 3
  classic_write_system_var(m, 15, 200);
  classic_write_system_var(m, 17, 78);  // x 624: pixels from 640 on are skipped
  classic_write_system_var(m, 18, 390);
  classic_text_put_char(f.text, m, f.planes.p, 0x85, 0x80);
  EXPECT_EQ(f.planes.at(3, 624, 390), 7);
  EXPECT_EQ(f.planes.at(3, 639, 399), 7);
  EXPECT_EQ(f.planes.at(3, 639, 400), 0) << "rows below the screen are skipped";
  EXPECT_EQ(f.planes.at(3, 624, 404), 0);
}

TEST(ClassicCharacters, FallsBackToTheTrueTypePath) {
  StatementFake f;
  ClassicMemory& m = *f.memory;
  // Glyph 128 (0x8140 in kind 1) lies past a font of one glyph.
  f.text.font = font_of({0xFFFF});
  f.text.font_kind = 1;
  classic_text_put_char(f.text, m, f.planes.p, 0x82, 0xA0);  // HIRAGANA A
  EXPECT_EQ(std::string(f.text.line, f.text.pending), "\xE3\x81\x82");
  EXPECT_EQ(f.planes.at(0, 0, 0), 0) << "glyph 0 of the font was not drawn";
  EXPECT_EQ(classic_read_system_var(m, 17), 2);

  // Forced TrueType with a TrueType font: the bitmap font is not used.
  StatementFake g;
  g.text.font = font_of({0xFFFF});
  g.text.font_kind = 5;
  g.text.force_truetype = 1;
  g.text.has_font = 1;
  struct Drawn {
    static void draw(ClassicHost* h, ClassicPlanes&, uint32_t, int64_t, int64_t, uint32_t cp,
                     bool wide, uint8_t) {
      reinterpret_cast<std::vector<uint32_t>*>(h)->push_back(wide ? cp : 0);
    }
  };
  std::vector<uint32_t> drawn;
  g.text.draw_host = reinterpret_cast<ClassicHost*>(&drawn);
  g.text.draw_text = &Drawn::draw;
  classic_text_put_char(g.text, *g.memory, g.planes.p, 0x81, 0x40);
  EXPECT_EQ(drawn, std::vector<uint32_t>{0x3000});
  EXPECT_EQ(g.planes.at(0, 0, 0), 0);
}

TEST(ClassicCharacters, LineFeedPair) {
  StatementFake f;
  ClassicMemory& m = *f.memory;
  classic_write_system_var(m, 17, 10);
  classic_text_put_char(f.text, m, f.planes.p, 0x81, 0x93);
  EXPECT_EQ(std::string(f.text.line, f.text.pending), "\n");
  EXPECT_EQ(classic_read_system_var(m, 17), 0);
  EXPECT_EQ(classic_read_system_var(m, 18), 16);

  f.text.pending = kClassicTextBytes;  // a full buffer only starts a line
  classic_text_put_char(f.text, m, f.planes.p, 0x81, 0x93);
  EXPECT_EQ(f.text.pending, kClassicTextBytes);
  EXPECT_EQ(classic_read_system_var(m, 18), 32);
}

TEST(ClassicPageWait, EndsOnConfirmOrItsFrameLimit) {
  {
    StatementFake f;  // control held: the first frame ends it
    const char text[] = "Hello";
    std::memcpy(f.text.line, text, 5);
    f.text.pending = 5;
    ClassicInput control;
    control.control = 1;
    f.inputs.push_back(control);
    EXPECT_EQ(classic_text_flush_redraw(*f.state), Error::None);
    EXPECT_EQ(f.waits, 1u);
    EXPECT_EQ(f.presents, 1u);
    EXPECT_EQ(f.state->frames, 1u);
    EXPECT_EQ(f.recorder.lines, std::vector<std::string>{"Hello"});
    EXPECT_EQ(f.state->run_state, 0);
  }
  {
    StatementFake f;  // confirm on the third frame
    ClassicInput confirm;
    confirm.confirm = 1;
    f.inputs = {ClassicInput{}, ClassicInput{}, confirm};
    EXPECT_EQ(classic_text_flush_redraw(*f.state), Error::None);
    EXPECT_EQ(f.waits, 3u);
  }
  {
    StatementFake f;  // a latched confirm is taken
    f.state->latches[0] = 1;
    EXPECT_EQ(classic_text_flush_redraw(*f.state), Error::None);
    EXPECT_EQ(f.waits, 1u);
    EXPECT_EQ(f.state->latches[0], 0);
  }
  {
    StatementFake f;  // frame limit 3: stop reason 1
    f.state->frame_limit = 3;
    f.state->frames = 100;
    EXPECT_EQ(classic_text_flush_redraw(*f.state), Error::None);
    EXPECT_EQ(f.waits, 3u);
    EXPECT_EQ(f.state->frames, 103u);
    EXPECT_EQ(f.state->run_state, 1);
  }
  {
    StatementFake f;  // a hook error passes through
    f.wait_error = Error::HostStopRequested;
    EXPECT_EQ(classic_text_flush_redraw(*f.state), Error::HostStopRequested);
  }
}

TEST(ClassicPageWait, LayersStepEveryFrame) {
  StatementFake f;
  ClassicMemory& m = *f.memory;
  classic_write_system_var(m, 2, 0x8000);
  m.bytes[0x8000] = 1;
  put_word(m, 0x8001, 3);
  m.bytes[0x8003] = 0x00;  // a step that only moves on
  classic_layer_command(f.layer_span(), m, f.planes.p, 0, 0, 0, 0);
  classic_layer_command(f.layer_span(), m, f.planes.p, 1, 0, 0, 0);
  f.state->frame_limit = 5;
  EXPECT_EQ(classic_text_flush_redraw(*f.state), Error::None);
  EXPECT_EQ(f.layers[0].position, 0x8003 + 5);
}

}  // namespace
}  // namespace kz3::testing
