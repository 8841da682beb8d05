// The opcode-loop dialect's other opcodes: text in its two forms, stores and
// assignments, the text window and cursor, waits, palettes and fades,
// pictures, plane drawing with rectangles in 64 bits, hit tests, flag blocks
// and audio.
#include "opcode_support.h"

namespace kz3::testing {
namespace {

// System variables live in the memory image rather than in the loop state's small memory, so this
// goes through the runtime's own reader; `small16` is the way to see the script's variables.
uint16_t sysvar(const OpcodeRig& r, uint32_t i) { return classic_read_system_var(*r.memory, i); }

// Both corners are inclusive and one nonzero pixel is enough, so the text tests can say which
// character cell was drawn on without depending on the shape of a glyph.
bool band_drawn(const OpcodeRig& r, int plane, int x0, int y0, int x1, int y1) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      if (r.planes.at(plane, x, y) != 0) return true;
  return false;
}

TEST(OpcodeText, PlainFormNewLines) {
  OpcodeRig r;
  // `exec` puts the code at 0x100 and runs one opcode, so the 0xEE at 0x106 is never executed; it
  // marks where pc must rest once the closing 0x00 is consumed.
  const ClassicOpcodeResult res = r.exec({'J', 0x02, 0x41, 0x0D, 0x42, 0x00, 0xEE});
  EXPECT_EQ(res.go_on, 1);
  EXPECT_EQ(r.pc, 0x106);
  // The line start moves the cursor but adds nothing to the pending text, so both characters stay
  // in one line to publish.
  EXPECT_EQ(r.pending(), "AB");
  EXPECT_EQ(sysvar(r, 17), 1) << "one narrow advance on the second line";
  EXPECT_EQ(sysvar(r, 18), 16);
  EXPECT_TRUE(band_drawn(r, 0, 0, 0, 7, 15));
  EXPECT_TRUE(band_drawn(r, 0, 0, 16, 7, 31));
  EXPECT_FALSE(band_drawn(r, 0, 8, 0, 15, 31));

  // 0x04 and 0x0A start lines too; a lone lead byte prints nothing but
  // advances half-width.
  OpcodeRig lead;
  // Two line starts move the cursor 2 x 16 = 32 lines down. The final column of 2 is one
  // half-width step for the lone 0x82 and one for `C`.
  lead.exec({'J', 0x02, 0x04, 0x0A, 0x82, 0x43, 0x00});
  EXPECT_EQ(lead.pending(), "C");
  EXPECT_EQ(sysvar(lead, 18), 32);
  EXPECT_EQ(sysvar(lead, 17), 2);
}

TEST(OpcodeText, CompressedForm) {
  OpcodeRig r;
  // Dictionary entry 1 at code positions 2 and 3, entry 0x49 (byte 0x80 - 55
  // is not one: 0x80 starts a pair) at 2 x 105 for byte 0xA0.
  r.state->code[2] = 0x82;
  r.state->code[3] = 0xA0;  // あ
  // 0xA0 is 160, and 160 - 55 = 105, so its pair is at 210 and 211. The opcode under test goes at
  // 0x100 (256), which leaves these dictionary bytes intact.
  r.state->code[2 * 105] = 0x82;
  r.state->code[2 * 105 + 1] = 0xA2;  // い
  // 0x01 selects the compressed form. 0x18 and 0xA0 each expand to a dictionary pair, 0x04 starts
  // a line, and 0x82 0xA4 is a pair written out in full, so only the last character counts towards
  // the new line's column.
  r.exec({'J', 0x01, 0x18, 0xA0, 0x04, 0x82, 0xA4, 0x00, 0xEE});
  EXPECT_EQ(r.pending(), "あいう");
  EXPECT_EQ(r.state->code[r.pc], 0xEE);
  EXPECT_EQ(sysvar(r, 18), 16);
  EXPECT_EQ(sysvar(r, 17), 2) << "one wide character on the new line";
}

TEST(OpcodeStores, StoreListsAndTheirForms) {
  OpcodeRig r;
  // Three words from 0x1010 on (kind 0x0C).
  r.exec(cat({{'C', 0x0C, 0x10, 0x00}, imm(0x1111), imm(0x2222), imm(0x3333), {0x00, 0xEE}}));
  EXPECT_EQ(r.small16(0x1010), 0x1111);
  EXPECT_EQ(r.small16(0x1012), 0x2222);
  EXPECT_EQ(r.small16(0x1014), 0x3333);
  EXPECT_EQ(r.state->code[r.pc], 0xEE);
  // 0x00 right after the variable: nothing; 0x0E: skipped through the 0x00.
  r.exec({'C', 0x0B, 0x20, 0x00, 0x00, 0xEE});
  EXPECT_EQ(r.state->code[r.pc], 0xEE);
  // Had the 0x05 after 0x0E been taken as a value, byte 0x20 could have changed; the two checks
  // below want it still 0 and pc on the 0xEE.
  r.exec({'C', 0x0B, 0x20, 0x00, 0x0E, 0x01, 0x05, 0x00, 0xEE});
  EXPECT_EQ(r.state->code[r.pc], 0xEE);
  EXPECT_EQ(r.state->small[0x20], 0);

  // `D`: a reference word or a code position, then a jump.
  r.set_small16(0x1B88 + 8, 0x4321);
  r.exec(cat({{'D', 0x0C, 0x30, 0x00}, at16(0x600), {0x0F, 0x08, 0x00}}));
  EXPECT_EQ(r.small16(0x1030), 0x4321);
  EXPECT_EQ(r.pc, 0x600);
  // With a 0x11 string the stored value is where its text begins: the opcode is at 0x100, its
  // variable at 0x101 to 0x103, the jump target at 0x104, the 0x11 at 0x106, and so `X` is at
  // 0x107.
  r.exec(cat({{'D', 0x0C, 0x30, 0x00}, at16(0x600), {0x11, 'X', 0x00}}));
  EXPECT_EQ(r.small16(0x1030), 0x107);
  // 0x22 is neither a reference nor a string, so the variable keeps 0x107 from the step before,
  // yet the jump is still taken.
  r.exec(cat({{'D', 0x0C, 0x30, 0x00}, at16(0x600), {0x22}}));
  EXPECT_EQ(r.small16(0x1030), 0x107);
  EXPECT_EQ(r.pc, 0x600);

  // `E` stores nothing; `q` stores 4 when its condition is 0 and a variable
  // follows.
  r.exec(cat({{'E', 0x0B, 0x20, 0x00}, imm(9), {0xEE}}));
  EXPECT_EQ(r.state->small[0x20], 0);
  EXPECT_EQ(r.state->code[r.pc], 0xEE);
  // The 0xEE check after this also fixes the operand length: both zero bytes behind the variable
  // have to be consumed along with it.
  r.exec(cat({{'q'}, imm(0), {0x0B, 0x21, 0x00, 0x00, 0x00, 0xEE}}));
  EXPECT_EQ(r.state->small[0x21], 4);
  EXPECT_EQ(r.state->code[r.pc], 0xEE);
  r.exec(cat({{'q'}, imm(1), {0x0B, 0x22, 0x00, 0x00}}));
  EXPECT_EQ(r.state->small[0x22], 0);
}

TEST(OpcodeWindow, WindowCursorAndColours) {
  OpcodeRig r;
  // The four items are left, top, right and bottom, with left and right in columns of 8 pixels and
  // top and bottom in lines. Setting the window also moves the cursor to its top left corner, here
  // 5 and 40.
  r.exec(cat({{'F'}, imm(5), imm(40), imm(60), imm(300), {0x00}}));
  EXPECT_EQ(sysvar(r, 13), 5);
  EXPECT_EQ(sysvar(r, 14), 40);
  EXPECT_EQ(sysvar(r, 15), 60);
  EXPECT_EQ(sysvar(r, 16), 300);
  EXPECT_EQ(sysvar(r, 17), 5);
  EXPECT_EQ(sysvar(r, 18), 40);
  // The cursor position is relative to the window's corner: 5 + 3 = 8 and 40 + 16 = 56.
  r.exec(cat({{'G'}, imm(3), imm(16), {0x00}}));
  EXPECT_EQ(sysvar(r, 17), 8);
  EXPECT_EQ(sysvar(r, 18), 56);
  r.exec(cat({{'H'}, imm(9), {0x00}}));
  EXPECT_EQ(sysvar(r, 17), 8) << "one item moves nothing";
  r.exec(cat({{'M'}, imm(0x0C), {0x00}}));
  EXPECT_EQ(sysvar(r, 19), 0x0C);
  // With an empty list the colour set by `M` has to survive.
  r.exec({'N', 0x00});
  EXPECT_EQ(sysvar(r, 19), 0x0C);
  r.exec(cat({{'I'}, imm(0x77), {0x00}}));
  EXPECT_EQ(sysvar(r, 8), 0x77);
  r.exec(cat({{'Y'}, imm(6), {0x00}}));
  EXPECT_EQ(sysvar(r, 6), 2);
  r.exec(cat({{'L'}, imm(42), {0x00}}));
  EXPECT_EQ(r.pending(), "４２") << "in the number format of system variable 20";
  // `O` clears the window in colour a0 AND 15.
  r.exec(cat({{'O'}, imm(0x13), {0x00}}));
  EXPECT_EQ(r.planes.at(2, 5 * 8, 40), 3) << "on the text page";
  EXPECT_EQ(r.planes.at(2, 5 * 8 - 1, 40), 0);
}

TEST(OpcodeWaits, ConfirmWaitsAndPointer) {
  struct Case {
    const char* what;
    uint8_t op;
    // How many frames may pass without a confirm before the opcode gives up with status 1 and
    // go_on 0. With 0 it does not give up at once: the third case waits two frames under it.
    uint32_t limit;
    std::vector<ClassicInput> inputs;
    uint8_t go_on;
    uint8_t status;
    uint32_t waits;
  };
  ClassicInput confirm;
  confirm.confirm = 1;
  ClassicInput control;
  control.control = 1;
  const Case cases[] = {
      {"P, limit 3, no confirm", 'P', 3, {}, 0, 1, 3},
      {"f, limit 3, no confirm", 'f', 3, {}, 0, 1, 3},
      {"P, confirmed on the second", 'P', 0, {ClassicInput{}, confirm}, 1, 0, 2},
      {"f, control", 'f', 5, {control}, 1, 0, 1},
  };
  for (const Case& c : cases) {
    OpcodeRig r;
    r.state->wait_limit = c.limit;
    // Once this queue is used up the rig answers with empty inputs, so a case that has no confirm
    // or control needs a nonzero limit to come to an end.
    r.inputs.assign(c.inputs.begin(), c.inputs.end());
    // Text is left pending on purpose: the wait has to publish it and present once, however many
    // frames it then waits.
    r.text.line[0] = 'Z';
    r.text.pending = 1;
    const ClassicOpcodeResult res = r.exec({c.op, 0x00});
    EXPECT_EQ(res.error, Error::None) << c.what;
    EXPECT_EQ(res.go_on, c.go_on) << c.what;
    EXPECT_EQ(r.state->status, c.status) << c.what;
    EXPECT_EQ(r.waits, c.waits) << c.what;
    EXPECT_EQ(r.recorder.lines, std::vector<std::string>{"Z"}) << c.what << ": published first";
    EXPECT_EQ(r.presents, 1u) << c.what;
  }
  // `P` ending its run through the byte loop.
  OpcodeRig run;
  // The first `P` reaches its limit and ends the run. Had the second one run as well, the count
  // would be 6 waits instead of 3.
  run.files["START.MES"] = opcode_script({'P', 0x00, 'P', 0x00, 0x00});
  run.state->wait_limit = 3;
  ASSERT_EQ(run.run(), Error::None);
  EXPECT_EQ(run.state->status, 1);
  EXPECT_EQ(run.waits, 3u);

  // `=` stores the pointer after one frame.
  OpcodeRig p;
  ClassicInput at;
  at.x = 321;
  at.y = 123;
  p.inputs.push_back(at);
  p.exec({'='});
  EXPECT_EQ(p.small16(0x287C), 321);
  EXPECT_EQ(p.small16(0x287E), 123);
  EXPECT_EQ(p.waits, 1u);
}

TEST(OpcodePalette, TargetSavedAndShown) {
  OpcodeRig r;
  r.exec({'Q', 0x00});
  EXPECT_EQ(r.state->target_palette[0], 0);
  // Colours keep 12 bits, four to a channel: 0x1ABC AND 0x0FFF is 0x0ABC.
  r.exec(cat({{'Q'}, imm(3), imm(0x1ABC), {0x00}}));
  EXPECT_EQ(r.state->target_palette[3], 0x0ABC);
  const uint16_t before = r.state->target_palette[15];
  // Index 16 is one past the palette. Entry 15 shows that it is not clamped, and entry 0 that it
  // does not wrap round.
  r.exec(cat({{'Q'}, imm(16), imm(0x123), {0x00}}));
  EXPECT_EQ(r.state->target_palette[15], before);
  EXPECT_EQ(r.state->target_palette[0], 0);
  // `V` keeps a copy of the target palette before `R` overwrites all 16 entries; `W` further down
  // brings that copy back, which is why entry 3 is 0x0ABC again. Swapping `V` and `R` would save
  // the flat colour instead.
  r.exec({'V'});
  r.exec(cat({{'R'}, imm(0xF555), {0x00}}));
  for (const uint16_t w : r.state->target_palette) EXPECT_EQ(w, 0x555);
  // Without an item `S` shows the target palette and presents; with one, as in the last call, it
  // shows that single colour in all 16 entries.
  r.exec(cat({{'S'}, {0x00}}));
  for (const uint16_t w : r.planes.p.palette16) EXPECT_EQ(w, 0x555);
  EXPECT_EQ(r.presents, 1u);
  r.exec({'W'});
  EXPECT_EQ(r.state->target_palette[3], 0x0ABC);
  r.exec(cat({{'S'}, imm(0x1F0F), {0x00}}));
  for (const uint16_t w : r.planes.p.palette16) EXPECT_EQ(w, 0xF0F);
}

TEST(OpcodePalette, Fades) {
  struct Case {
    const char* what;
    Bytes args;
    uint16_t goal;  // 0xFFFF: the target palette
  };
  const Case cases[] = {
      {"to black", cat({imm(0), {0x00}}), 0x000},
      {"to the target", cat({imm(5), {0x00}}), 0xFFFF},
      {"no item: the target", {0x00}, 0xFFFF},
      {"to a colour", cat({imm(0x1234), {0x00}}), 0x234},
  };
  for (const Case& c : cases) {
    OpcodeRig r;
    // The start and target values make channels move both ways or not at all. Entry 0 rises from
    // 0x000 to 0xFFF, while entry 15 goes from 0xFFF to 0x0F0, its middle channel staying at 15.
    for (uint32_t i = 0; i < 16; ++i) {
      r.planes.p.palette16[i] = static_cast<uint16_t>(i * 0x111);
      r.state->target_palette[i] = static_cast<uint16_t>(0xFFF - i * 0x101);
    }
    r.exec(cat({{'T'}, c.args}));
    // The count is the same for every goal. Sixteen steps are enough, as a channel is never more
    // than 15 from where it must end.
    EXPECT_EQ(r.presents, 16u) << c.what;
    for (uint32_t i = 0; i < 16; ++i)
      EXPECT_EQ(r.planes.p.palette16[i], c.goal == 0xFFFF ? r.state->target_palette[i] : c.goal)
          << c.what << " " << i;
  }
  // One step a present: halfway, each channel has moved 8.
  OpcodeRig half;
  half.planes.p.palette16[1] = 0xFFF;
  // The eighth present answers with the stop, which the opcode must hand back at once. Each step
  // is applied before its present, so the channels stand at 15 - 8 = 7.
  half.stop_at_present = 8;
  const ClassicOpcodeResult res = half.exec(cat({{'T'}, imm(0), {0x00}}));
  EXPECT_EQ(res.error, Error::HostStopRequested);
  EXPECT_EQ(half.planes.p.palette16[1], 0x777);
}

// A 16-colour picture of the second layout: column x, line y, one column of
// 8 pixels, `height` lines, its palette, and one line of colour 15 on the
// left half.
Bytes strip_picture(uint16_t column, uint16_t y, uint16_t height) {
  Bytes f;
  append_le16(f, column);
  append_le16(f, y);
  append_le16(f, 1);
  append_le16(f, height);
  // Entry i holds 0x100 + i, so the picture's palette can be told from another by one entry: entry
  // 7 reads 0x107.
  for (int i = 0; i < 16; ++i) append_le16(f, 0x100 + i);
  BitWriter w;
  w.put(0, 1).put(0xFFFF, 16);
  f.insert(f.end(), w.bytes.begin(), w.bytes.end());
  return f;
}

TEST(OpcodeImage, ShowsAPicture) {
  for (const uint16_t page : {0, 2}) {
    OpcodeRig r;
    r.files["PIC.GDT"] = strip_picture(2, 5, 3);
    // System variable 6 chooses the plane the picture is drawn on. The target palette takes the
    // picture's colours for both pages, but the shown palette changes only for page 0.
    classic_write_system_var(*r.memory, 6, page);
    r.exec(cat({{'Z'}, str("PIC.GDT"), {0x00}}));
    // The opcode leaves the picture's inclusive bounds here, columns across and lines down: left
    // 2, top 5, right 2 + 1 - 1 = 2, bottom 5 + 3 - 1 = 7.
    EXPECT_EQ(r.small16(0x48), 2);
    EXPECT_EQ(r.small16(0x4A), 5);
    EXPECT_EQ(r.small16(0x4C), 2);
    EXPECT_EQ(r.small16(0x4E), 7);
    // Column 2 starts at pixel 16, so colour 15 covers pixels 16 to 19 and pixel 20 is the first
    // of the empty right half.
    EXPECT_EQ(r.planes.at(page, 16, 5), 15) << page;
    EXPECT_EQ(r.planes.at(page, 20, 5), 0) << page;
    EXPECT_EQ(r.state->target_palette[7], 0x107);
    EXPECT_EQ(r.planes.p.palette16[7], page == 0 ? 0x107 : kClassicStartPalette[7]) << page;
    EXPECT_EQ(r.presents, 1u);
  }
  // The name at a code position given as a value; a missing file, a bad
  // picture and an empty name do nothing.
  OpcodeRig r;
  r.files["PIC.GDT"] = strip_picture(0, 0, 1);
  r.files["BAD"] = Bytes(10, 0);
  const char name[] = "PIC.GDT";
  // `sizeof` takes in the closing zero that ends the name in code memory. 0x900 is well clear of
  // the opcode bytes that `exec` writes from 0x100 on.
  std::memcpy(r.state->code + 0x900, name, sizeof name);
  r.exec(cat({{'Z'}, imm(0x900), {0x00}}));
  EXPECT_EQ(r.small16(0x4E), 0);
  EXPECT_EQ(r.presents, 1u);
  for (const char* n : {"NONE", "BAD", ""}) {
    r.exec(cat({{'Z'}, str(n), {0x00}}));
    EXPECT_EQ(r.presents, 1u) << n;
  }
  r.exec({'Z', 0x00});
  EXPECT_EQ(r.presents, 1u);
}

TEST(OpcodeDrawing, FillsAndXorInColumns) {
  OpcodeRig r;
  r.exec(cat({{'['}, imm(1), imm(10), imm(2), imm(12), imm(0x15), {0x00}}));
  EXPECT_EQ(r.planes.at(0, 8, 10), 5);
  EXPECT_EQ(r.planes.at(0, 23, 12), 5);
  EXPECT_EQ(r.planes.at(0, 24, 12), 0);
  EXPECT_EQ(r.planes.at(0, 7, 10), 0);
  EXPECT_EQ(r.planes.at(0, 8, 13), 0);
  // The exclusive or flips all four bits, 5 to 10, in column 1 only; pixel 16 belongs to column 2
  // and keeps 5.
  r.exec(cat({{'\\'}, imm(1), imm(10), imm(1), imm(10), {0x00}}));
  EXPECT_EQ(r.planes.at(0, 8, 10), 10);
  EXPECT_EQ(r.planes.at(0, 16, 10), 5);
  // Fewer than three items: the right edge is pixel 7.
  classic_write_system_var(*r.memory, 6, 9);  // plane 3
  r.exec(cat({{'['}, imm(0), imm(0), {0x00}}));
  EXPECT_EQ(r.planes.at(3, 0, 0), 0);
}

// Rectangles far outside the planes clip: nothing wraps into them.
TEST(OpcodeDrawing, LargeRectanglesDrawNothing) {
  // A column is multiplied by 8 to get pixels, and 0x20000000 x 8 is exactly 2 to the 32nd: in 32
  // bits it would become 0 and the rectangle would land on the left edge.
  const Bytes big = {0x04, 0x00, 0x00, 0x00, 0x20, 0x00};  // 0x20000000
  // 0xFFFFFFFF x 8 cut to 32 bits is 0xFFFFFFF8, which reads as -8 when signed, so this one covers
  // wrapping to just left of the planes.
  const Bytes huge = {0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  const Bytes ops[] = {
      cat({{'['}, big, imm(0), imm(2), imm(10), imm(5), {0x00}}),
      cat({{'\\'}, big, imm(0), huge, imm(10), {0x00}}),
      cat({{']'}, huge, imm(0), huge, imm(10), imm(0), imm(0), imm(0), imm(1), {0x00}}),
      cat({{'^'}, imm(0), imm(0), imm(2), imm(10), imm(0), big, imm(0), imm(1), {0x00}}),
      cat({{'_'}, imm(0), imm(0), imm(2), imm(10), imm(0), huge, huge, imm(1), {0x00}}),
  };
  for (size_t i = 0; i < std::size(ops); ++i) {
    OpcodeRig r;
    r.planes.set(0, 3, 3, 9);
    r.exec(ops[i]);
    for (int plane = 0; plane < 4; ++plane)
      for (int y = 0; y < 400; y += 3)
        for (int x = 0; x < 640; x += 5)
          if (!(plane == 0 && x == 3 && y == 3)) ASSERT_EQ(r.planes.at(plane, x, y), 0) << i;
  }
  // A right edge past the planes fills up to the screen's edge.
  OpcodeRig r;
  r.exec(cat({{'['}, imm(0), imm(0), big, imm(1), imm(5), {0x00}}));
  EXPECT_EQ(r.planes.at(0, 639, 1), 5);
}

TEST(OpcodeDrawing, CopiesAndSwapsInColumns) {
  OpcodeRig r;
  r.planes.set(0, 8, 4, 6);
  r.planes.set(1, 24, 6, 8);  // the key colour
  // `]` copies column 1, lines 4..6 of plane 0 to column 3, line 20 of plane 1.
  r.exec(cat({{']'}, imm(1), imm(4), imm(1), imm(6), imm(0), imm(3), imm(20), imm(1), {0x00}}));
  EXPECT_EQ(r.planes.at(1, 24, 20), 6);
  // The source pixel now has the key colour, so the 6 copied before has to survive the next
  // opcode.
  r.planes.set(0, 8, 4, 8);
  // `^` skips the key colour.
  r.exec(cat({{'^'}, imm(1), imm(4), imm(1), imm(4), imm(0), imm(3), imm(20), imm(1), {0x00}}));
  EXPECT_EQ(r.planes.at(1, 24, 20), 6);
  // `_` exchanges the two places: the 6 goes to column 5 (pixel 40) of plane 2, and the 0 that was
  // there comes back to plane 1.
  r.exec(cat({{'_'}, imm(3), imm(20), imm(3), imm(20), imm(1), imm(5), imm(0), imm(2), {0x00}}));
  EXPECT_EQ(r.planes.at(2, 40, 0), 6);
  EXPECT_EQ(r.planes.at(1, 24, 20), 0);
}

TEST(OpcodeHitTest, Tables) {
  struct Case {
    const char* what;
    // Five words an entry: the number to report, then left, top, right and bottom, all inclusive.
    // 0xFFFF in place of a number ends the table and is also the answer when nothing holds the
    // point.
    std::vector<uint16_t> table;
    uint16_t x, y, found;
  };
  const Case cases[] = {
      {"empty", {0xFFFF}, 5, 5, 0xFFFF},
      {"inside the second", {1, 0, 0, 4, 4, 2, 5, 5, 9, 9, 0xFFFF}, 5, 9, 2},
      {"first of two that hold it", {1, 0, 0, 9, 9, 2, 5, 5, 9, 9, 0xFFFF}, 5, 5, 1},
      {"outside all", {1, 0, 0, 4, 4, 0xFFFF}, 5, 0, 0xFFFF},
  };
  for (const Case& c : cases) {
    OpcodeRig r;
    for (size_t i = 0; i < c.table.size(); ++i) {
      // The table starts 16 bytes before the end of the 64K area, so its ninth word lies at
      // position 0. The opcode has to wrap its reads the same way to find the later entries and
      // the end mark.
      r.state->large[(0xFFF0 + 2 * i) & 0xFFFF] = static_cast<uint8_t>(c.table[i]);
      r.state->large[(0xFFF1 + 2 * i) & 0xFFFF] = static_cast<uint8_t>(c.table[i] >> 8);
    }
    // A value that no case expects, so a result that was never stored shows up, even where the
    // answer is 0xFFFF.
    r.set_small16(0x1000, 0x1234);
    r.exec(cat({{'{', 0x0C, 0x00, 0x00, 0x99}, imm(0xFFF0), imm(c.x), imm(c.y), {0x00}}));
    EXPECT_EQ(r.small16(0x1000), c.found) << c.what;
  }
}

TEST(OpcodeFlags, SaveAndLoadBlocks) {
  OpcodeRig r;
  r.memory->bytes[0xE000] = 'S';
  // The saved block starts at 0xE000, so this byte must turn up at offset 0x220 (544) of what the
  // hook receives.
  r.memory->bytes[0xE220] = 0x56;
  r.exec(cat({{'t'}, imm(2), {0x00}}));
  ASSERT_EQ(r.saved_flags.size(), 1u);
  EXPECT_EQ(r.saved_flags[0].first, 2);
  EXPECT_EQ(r.saved_flags[0].second[0], 'S');
  EXPECT_EQ(r.saved_flags[0].second[0x220], 0x56);

  // A whole block replaces the area; a short one applies only the name and
  // flags it holds whole; none leaves everything.
  Bytes whole(kClassicFlagBlock, 0);
  whole[0] = 'W';
  whole[544] = 1;
  whole[700] = 0x77;
  // 600 bytes reach past offset 544 but not to 700, so the 0x77 left there by the whole block
  // tells whether bytes beyond the short one were touched.
  Bytes short_block(600, 0);
  short_block[0] = 'H';
  short_block[544] = 1;
  r.flag_files[1] = whole;
  r.flag_files[3] = short_block;
  r.exec(cat({{'u'}, imm(1), {0x00}}));
  EXPECT_EQ(r.memory->bytes[0xE000], 'W');
  EXPECT_EQ(r.memory->bytes[0xE000 + 700], 0x77);
  r.exec(cat({{'u'}, imm(3), {0x00}}));
  EXPECT_EQ(r.memory->bytes[0xE000], 'H');
  EXPECT_EQ(r.memory->bytes[0xE000 + 700], 0x77) << "past the short block: kept";
  // Block 4 has no entry in the rig, whose hook then returns without an error and without filling
  // in its result; the opcode must take that as nothing to load.
  r.exec(cat({{'u'}, imm(4), {0x00}}));
  EXPECT_EQ(r.memory->bytes[0xE000], 'H');
}

TEST(OpcodeAudio, Commands) {
  struct Case {
    Bytes args;
    std::vector<ClassicAudioTag> tags;
  };
  // An empty list counts as command 0, and 3 sends nothing to the audio hook.
  const Case cases[] = {
      {{0x00}, {ClassicAudioTag::PlayFile}},
      {cat({imm(0), {0x00}}), {ClassicAudioTag::PlayFile}},
      {cat({imm(1), {0x00}}), {ClassicAudioTag::Stop}},
      {cat({imm(2), {0x00}}), {ClassicAudioTag::FadeOut}},
      {cat({imm(3), {0x00}}), {}},
  };
  for (const Case& c : cases) {
    OpcodeRig r;
    r.exec(cat({{'z'}, c.args}));
    EXPECT_EQ(r.audio, c.tags);
  }
}

// The opcodes that only skip their operands leave everything else as it was.
TEST(OpcodeSkips, OperandsOnly) {
  struct Case {
    Bytes code;  // ended by 0xEE
  };
  // The operand shapes differ: `<` passes six raw bytes and `>` two, `U` and `k` read expressions
  // up to a closing 0x00, and `v` takes two expressions and one more byte with no closing 0x00.
  // The 0x77 bytes stand for such single operands, so a length wrong by one leaves pc off the
  // 0xEE.
  const Case cases[] = {
      {{'0', 0xEE}},
      {{'6', 0xEE}},
      {{'B', 0xEE}},
      {{'p', 0xEE}},
      {{0x7C, 0xEE}},
      {{0x7F, 0xEE}},
      {cat({{':', 0x99}, imm(1), {0x00, 0xEE}})},
      {{'<', 1, 2, 3, 4, 5, 6, 0xEE}},
      {{'>', 1, 2, 0xEE}},
      {{'K', 0x05, 0x00, 0x00, 0x01, 0x01, 0x00, 1, 2, 0xEE}},
      {cat({{'U'}, imm(1), {0x00, 0xEE}})},
      {cat({{'X'}, {0x00, 0xEE}})},
      {cat({{0x60}, imm(1), imm(2), {0x00, 0xEE}})},
      {cat({{'a'}, str("NAME"), {0x00, 0xEE}})},
      {cat({{'}'}, {0x00, 0xEE}})},
      {cat({{'k'}, imm(1), imm(2), {0x00, 0xEE}})},
      {cat({{'r'}, imm(1), {0x0C, 0x00, 0x00, 0x77}, imm(2), {0x77, 0xEE}})},
      {cat({{'s'}, imm(1), {0x05, 0x00, 0x00}, imm(3), {0x77}, imm(2), {0x77, 0xEE}})},
      {cat({{'v'}, imm(1), imm(2), {0x77, 0xEE}})},
  };
  for (const Case& c : cases) {
    OpcodeRig r;
    // Copied before the opcode runs; `exec` itself writes only code memory and pc, so a difference
    // afterwards comes from the opcode.
    const Bytes before(r.state->small, r.state->small + kOpcodeSmallMemory);
    const ClassicOpcodeResult res = r.exec(c.code);
    EXPECT_EQ(res.go_on, 1) << c.code[0];
    EXPECT_EQ(r.state->code[r.pc], 0xEE) << c.code[0];
    EXPECT_EQ(r.presents + r.waits, 0u) << c.code[0];
    EXPECT_EQ(Bytes(r.state->small, r.state->small + kOpcodeSmallMemory), before) << c.code[0];
  }
}

}  // namespace
}  // namespace kz3::testing
