// The prefixed statements for pictures, files and sound: palette set, fade
// and restore; fills, XOR fills, copies and swaps of plane rectangles; file
// loads into memory; the image display and its fallbacks; audio commands;
// data files; the present.
#include <cstring>

#include "runtimes/classic/classic_hooks.h"
#include "statement_support.h"

namespace kz3::testing {
namespace {

// Runs prefixed statement `code` with the operand bytes placed at 0x100.
ExecResult media(StatementFake& f, uint8_t code, const Bytes& operands) {
  place_code(f, operands);
  // The statement takes the position by reference and moves it through the operand list, so p must
  // start where place_code put the bytes.
  uint16_t p = 0x100;
  const ExecResult r = classic_mes_statement_media(*f.state, code, p, 0);
  // Checked on each call through this helper, so a statement that reads one operand too few or too
  // many fails here, whatever it draws or loads.
  EXPECT_EQ(p, 0x100 + operands.size()) << "the list ends at the end byte";
  return r;
}

// Fills the sixteen words from 0xE294 to 0xE2B2, the memory palette while the mode byte is 0. With
// the mode byte at 1 the palette starts at 0xE2A4 instead, so tests of that layout must write
// their own words.
void set_mode_palette(StatementFake& f, uint16_t word) {
  for (uint32_t i = 0; i < 16; ++i) put_word(*f.memory, 0xE294 + 2 * i, word);
}
uint16_t mode_word(const StatementFake& f, uint32_t i) { return word_at(*f.memory, 0xE294 + 2 * i); }

// Every pixel of plane 0's line `y` from x0 to x1 has `v`, and its
// neighbours outside do not.
void expect_run(const StatementFake& f, uint32_t plane, int y, int x0, int x1, uint8_t v) {
  // A failed ASSERT leaves this helper only; the calling test goes on with its next check.
  for (int x = x0; x <= x1; ++x) ASSERT_EQ(f.planes.at(plane, x, y), v) << "x " << x << " y " << y;
  // The checks on the neighbours are skipped at pixels 0 and 639, where the line ends. They need a
  // `v` that differs from whatever surrounds the run.
  if (x0 > 0) EXPECT_NE(f.planes.at(plane, x0 - 1, y), v) << "x " << x0 - 1;
  if (x1 < 639) EXPECT_NE(f.planes.at(plane, x1 + 1, y), v) << "x " << x1 + 1;
}

// Operands are x0, y0, x1, y1. With x1 below 80 on a 400-line screen they count columns of 8
// pixels, so x1 79 ends at 79 * 8 + 7 = 639. From x1 80 up, or in 480-line mode, they are plain
// pixels.
TEST(ClassicMedia, FillPicksColumnsOrPixelsAndTheColour) {
  struct Case {
    const char* what;
    std::vector<Operand> ops;
    // The fill colour is the high nibble of the low byte: 0x47 gives 4. In full colour the high
    // byte is used if it is not 0 (0x1247 gives 0x12); otherwise the nibble is combined with 0xF0
    // (0x0047 gives 0xF4).
    uint16_t colours;  // system variable 19
    uint8_t full_colour, line_480;
    uint16_t plane;  // system variable 6
    // The expected area in pixels, both ends included, even where the operands are columns.
    int x0, x1, y0, y1;
    uint8_t want;
  };
  const Case cases[] = {
      {"x1 79: columns to pixel 639", {0, 10, 79, 12}, 0x47, 0, 0, 0, 0, 639, 10, 12, 4},
      {"x1 80: pixels x0..80", {10, 10, 80, 10}, 0x47, 0, 0, 0, 10, 80, 10, 10, 4},
      {"480 lines: pixels", {3, 5, 20, 5}, 0x30, 0, 1, 0, 3, 20, 5, 5, 3},
      {"full colour: the high byte", {1, 1, 1, 1}, 0x1247, 1, 0, 0, 8, 15, 1, 1, 0x12},
      {"full colour, high byte 0", {1, 1, 1, 1}, 0x0047, 1, 0, 0, 8, 15, 1, 1, 0xF4},
      {"plane 9 counts as 3", {2, 0, 2, 0}, 0x50, 0, 0, 9, 16, 23, 0, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StatementFake f;
    classic_write_system_var(*f.memory, 19, c.colours);
    classic_write_system_var(*f.memory, 6, c.plane);
    f.planes.p.full_colour = c.full_colour;
    f.planes.p.line_480 = c.line_480;
    EXPECT_EQ(media(f, 0x17, operand_list(c.ops)).error, Error::None);
    // Mirrors the statement's limit on the plane number, so that the case with plane 9 looks at
    // plane 3.
    const uint32_t plane = c.plane > 3 ? 3 : c.plane;
    for (int y = c.y0; y <= c.y1; ++y) expect_run(f, plane, y, c.x0, c.x1, c.want);
    // The line under the last one must still be empty, which shows that y1 is included and nothing
    // beyond it.
    EXPECT_EQ(f.planes.at(plane, c.x0, c.y1 + 1), 0);
  }
}

TEST(ClassicMedia, FillOfTheWrittenForm) {
  // Columns 10-20, lines 100-149 in colour 4, as a script writes it.
  StatementFake f;
  classic_write_system_var(*f.memory, 19, 0x40);
  // 0x07 starts a number of one six-bit digit and 0x08 one of two; each digit is stored shifted
  // left by 2. So 0x28 is 10, 0x04 0x90 is 1 * 64 + 36 = 100, 0x50 is 20, and 0x08 0x54 is 2 * 64
  // + 21 = 149. 0x03 ends a value and 0x02 announces the next operand.
  const Bytes ops = {0x07, 0x28, 0x03, 0x02, 0x08, 0x04, 0x90, 0x03, 0x02,
                     0x07, 0x50, 0x03, 0x02, 0x08, 0x08, 0x54, 0x03};
  EXPECT_EQ(media(f, 0x17, ops).error, Error::None);
  // Column 10 starts at pixel 80 and column 20 ends at 20 * 8 + 7 = 167.
  expect_run(f, 0, 100, 80, 167, 4);
  expect_run(f, 0, 149, 80, 167, 4);
  EXPECT_EQ(f.planes.at(0, 120, 99), 0);
  EXPECT_EQ(f.planes.at(0, 120, 150), 0);
}

// The XOR fill chooses its units differently from 0x17: full colour makes it count pixels even for
// a small x1, and in both pixel cases the value is 7 whatever system variable 19 holds.
TEST(ClassicMedia, XorFill) {
  struct Case {
    const char* what;
    // In the column form a low byte below 16 has an empty high nibble and counts as 15, since XOR
    // with 0 would change nothing; 0x5A gives 5.
    uint16_t colours;
    uint8_t full_colour;
    uint16_t x1;
    int px0, px1;
    uint8_t want;
  };
  const Case cases[] = {
      {"columns, low byte below 16: 15", 0x07, 0, 2, 8, 23, 15},
      {"columns, the high nibble", 0x5A, 0, 2, 8, 23, 5},
      {"x1 80: pixels and 7", 0x5A, 0, 80, 1, 80, 7},
      {"full colour: pixels and 7", 0x07, 1, 2, 1, 2, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StatementFake f;
    classic_write_system_var(*f.memory, 19, c.colours);
    f.planes.p.full_colour = c.full_colour;
    // One pixel starts at 1 so that an XOR can be told from a plain fill: with 15 it must become
    // 14.
    f.planes.set(0, c.px0, 3, 0x01);
    media(f, 0x18, operand_list({1, 3, c.x1, 3}));
    EXPECT_EQ(f.planes.at(0, c.px0, 3), c.want ^ 0x01);
    // The run starts one pixel later because the first pixel holds want ^ 1; that also makes it a
    // valid differing neighbour for expect_run.
    expect_run(f, 0, 3, c.px0 + 1, c.px1, c.want);
  }
}

// Plane 1 holds the line index in columns 0-1 of lines 0-3.
void mark_plane(StatementFake& f, uint32_t plane) {
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x) f.planes.set(plane, x, y, static_cast<uint8_t>(y + 1));
}

TEST(ClassicMedia, RectangleCopiesAndSwaps) {
  {  // 0x19: columns 0-1 of plane 1 to column 5, line 10 of plane 2
    StatementFake f;
    mark_plane(f, 1);
    f.planes.set(1, 3, 0, 8);  // the key colour is copied too
    // The operands are x0, y0, x1, y1, source plane, destination column, destination line,
    // destination plane. Column 5 is pixel 40, so source pixel (3, 0) lands on (43, 10) and the
    // last one, (15, 3), on (55, 13).
    media(f, 0x19, operand_list({0, 0, 1, 3, 1, 5, 10, 2}));
    EXPECT_EQ(f.planes.at(2, 40, 10), 1);
    EXPECT_EQ(f.planes.at(2, 55, 13), 4);
    EXPECT_EQ(f.planes.at(2, 43, 10), 8);
    // Pixel 56 is the first one right of the two copied columns.
    EXPECT_EQ(f.planes.at(2, 56, 10), 0);
  }
  {  // 0x1B: keyed, key colour 8 leaves the destination
    StatementFake f;
    mark_plane(f, 1);
    f.planes.set(1, 3, 0, 8);
    // The destination needs a value of its own here: with an empty pixel, a skipped copy would
    // look the same as a copied 0.
    f.planes.set(2, 43, 10, 9);
    media(f, 0x1B, operand_list({0, 0, 1, 3, 1, 5, 10, 2}));
    EXPECT_EQ(f.planes.at(2, 43, 10), 9);
    EXPECT_EQ(f.planes.at(2, 40, 10), 1);
  }
  {  // 0x1A: the two rectangles trade places
    StatementFake f;
    mark_plane(f, 1);
    for (int x = 0; x < 16; ++x) f.planes.set(3, 80 + x, 0, 7);
    media(f, 0x1A, operand_list({0, 0, 1, 0, 1, 10, 0, 3}));
    EXPECT_EQ(f.planes.at(1, 0, 0), 7);
    EXPECT_EQ(f.planes.at(3, 80, 0), 1);
    EXPECT_EQ(f.planes.at(3, 95, 0), 1);
  }
  {  // 0x1B without operands: the last picture's rectangle, plane 1 to 2
    StatementFake f;
    mark_plane(f, 1);
    f.planes.set(1, 9, 2, 8);
    f.planes.set(2, 9, 2, 6);
    const uint16_t rect[4] = {1, 1, 1, 2};  // column 1, lines 1-2
    std::memcpy(f.state->image_rect, rect, sizeof rect);
    media(f, 0x1B, {});
    EXPECT_EQ(f.planes.at(2, 8, 1), 2);
    EXPECT_EQ(f.planes.at(2, 15, 2), 3);
    EXPECT_EQ(f.planes.at(2, 9, 2), 6) << "keyed";
    // The last three checks look just above, left and right of the rectangle, where plane 1 may
    // hold marks that must not come across.
    EXPECT_EQ(f.planes.at(2, 8, 0), 0);
    EXPECT_EQ(f.planes.at(2, 7, 1), 0);
    EXPECT_EQ(f.planes.at(2, 16, 1), 0);
  }
}

// The natural order ends with source plane, destination x, destination y, destination plane; the
// shifted one with destination x, destination y, source plane, destination plane. The statement
// must tell them apart by the values alone.
TEST(ClassicMedia, CopyWithTwoOperandOrders) {
  // Both orders copy columns 0-39 of plane 0 to column 40 of plane 1.
  for (const bool shifted : {false, true}) {
    SCOPED_TRACE(shifted ? "shifted" : "natural");
    StatementFake f;
    for (int y = 0; y < 200; y += 50) f.planes.set(0, 5, y, static_cast<uint8_t>(1 + y / 50));
    f.planes.set(0, 319, 199, 9);
    media(f, 0x25, shifted ? operand_list({0, 0, 39, 199, 40, 0, 0, 1})
                           : operand_list({0, 0, 39, 199, 0, 40, 0, 1}));
    for (int y = 0; y < 200; y += 50) EXPECT_EQ(f.planes.at(1, 325, y), 1 + y / 50) << y;
    EXPECT_EQ(f.planes.at(1, 639, 199), 9);
    EXPECT_EQ(f.planes.at(0, 325, 0), 0) << "plane 0 is untouched";
  }
  {  // p5 = x0 and p6 = y0 but p7 other than y0: the shifted order (source p7)
    StatementFake f;
    f.planes.set(3, 8, 2, 5);
    f.planes.set(1, 8, 2, 6);
    media(f, 0x25, operand_list({1, 2, 1, 2, 1, 2, 3, 0}));
    EXPECT_EQ(f.planes.at(0, 8, 2), 5);
    EXPECT_EQ(f.planes.at(0, 16, 3), 0);
  }
  {  // x1 80 or more: a copy in pixels (pixels 0-99 to pixel 200, plane 2)
    StatementFake f;
    f.planes.set(0, 99, 3, 5);
    // Just outside the source. Read as pixels, the list sends 99 to 299 and must leave 300 empty.
    f.planes.set(0, 100, 3, 6);
    media(f, 0x25, operand_list({0, 0, 99, 3, 0, 200, 0, 2}));
    EXPECT_EQ(f.planes.at(2, 299, 3), 5);
    EXPECT_EQ(f.planes.at(2, 300, 3), 0);
  }
  {  // the expanded system's pixel copy: p6 = x0 and p7 = y0 keep the natural order
    StatementFake f;
    // On the expanded system the comparison uses p6 and p7. The first list has p6 = 10 = x0 and p7
    // = 2 = y0 and takes plane 1 as its source; the second has p6 = 20, so it is read as shifted:
    // to (1, 20) from plane 2.
    f.state->expanded = 1;
    f.planes.set(1, 10, 2, 5);
    f.planes.set(2, 10, 2, 6);
    media(f, 0x25, operand_list({10, 2, 90, 2, 1, 10, 2, 3}));
    EXPECT_EQ(f.planes.at(3, 10, 2), 5);
    media(f, 0x25, operand_list({10, 2, 90, 2, 1, 20, 2, 3}));  // source 2 to (1, 20)
    EXPECT_EQ(f.planes.at(3, 1, 20), 6);
  }
}

// A present hook that records the first palette word and the brightness.
struct FadeLog {
  std::vector<uint16_t> words;
  std::vector<uint8_t> brightness;
};
// The present hook is a plain function pointer that receives nothing but the machine, so the log
// is reached through this global. It must point to a live log before record_present can run.
FadeLog* g_fade = nullptr;
Error record_present(ClassicMachine* m) {
  StatementFake& f = StatementFake::of(m);
  // This hook replaces the rig's own one, so it has to keep the count of presents itself.
  ++f.presents;
  // Taken during the present, so entry i is what present i + 1 showed, not the state after the
  // whole fade.
  g_fade->words.push_back(f.planes.p.palette16[0]);
  g_fade->brightness.push_back(f.planes.p.brightness);
  return Error::None;
}

TEST(ClassicMedia, FadeTakesSixteenPresents) {
  StatementFake f;
  FadeLog log;
  g_fade = &log;
  f.state->hooks.present = &record_present;
  set_mode_palette(f, 0x0F0);
  // Word 0 gets a target unlike the other fifteen, which shows that each word moves towards its
  // own colour and not a shared one.
  put_word(*f.memory, 0xE294, 0xF0F);
  // The fade starts from the palette in the planes. From 0, each nibble rises by one per present
  // until it meets its target, so the first present shows 0x101 for the target 0xF0F.
  for (uint16_t& w : f.planes.p.palette16) w = 0;
  EXPECT_EQ(media(f, 0x16, operand_list({3})).error, Error::None);
  // An ASSERT, because the indexes 14 and 15 below need sixteen entries in the log.
  ASSERT_EQ(f.presents, 16u);
  // Nibble 0 of green and blue reaches F after 15 steps and stays.
  EXPECT_EQ(log.words[0], 0x101);
  EXPECT_EQ(log.words[14], 0xF0F);
  EXPECT_EQ(log.words[15], 0xF0F);
  for (uint32_t i = 1; i < 16; ++i) EXPECT_EQ(f.planes.p.palette16[i], 0x0F0);
  EXPECT_EQ(mode_word(f, 0), 0xF0F) << "the memory palette stays";
  // The log is a local of this test, so the global must not keep pointing at it.
  g_fade = nullptr;
}

// In full colour the sixteen presents run through the brightness levels 0 to 15, or 15 to 0 when
// the target is black. The first present shows the starting level and the last the final one.
TEST(ClassicMedia, FadeBrightnessInFullColour) {
  for (const bool black : {true, false}) {
    SCOPED_TRACE(black ? "to black" : "to the palette");
    StatementFake f;
    FadeLog log;
    g_fade = &log;
    f.state->hooks.present = &record_present;
    f.planes.p.full_colour = 1;
    set_mode_palette(f, 0x123);
    media(f, 0x16, black ? operand_list({3, 0, 0}) : operand_list({3}));
    ASSERT_EQ(log.brightness.size(), 16u);
    EXPECT_EQ(log.brightness[0], black ? 15 : 0);
    EXPECT_EQ(log.brightness[15], black ? 0 : 15);
    EXPECT_EQ(f.planes.p.brightness, black ? 0 : 15);
    // The palette words must also end at the target: after a fade to black they are 0, not merely
    // shown with brightness 0.
    EXPECT_EQ(f.planes.p.palette16[4], black ? 0 : 0x123);
    g_fade = nullptr;
  }
}

// Types 2 and 0 and the empty list act at once, without presents. For type 2, op2 0 means black
// with brightness 0, 5 takes the memory palette, 16 is itself written as each word, and with op2 1
// the colour comes from op3.
TEST(ClassicMedia, PaletteSetAndRestore) {
  struct Case {
    const char* what;
    std::vector<Operand> ops;
    uint16_t flags;        // system variable 9
    uint16_t want_planes;  // every planes word
    // Differs from the starting 0x456 when bit 4 of system variable 9 is set and the statement
    // filled a colour. A copy of the memory palette leaves it as it was.
    uint16_t want_memory;  // every word of system variable 31 afterwards
    uint8_t want_brightness;
  };
  const Case cases[] = {
      {"type 2, op2 5: the memory palette as it is", {2, 5}, 0, 0x456, 0x456, 15},
      {"type 2, op2 16", {2, 16}, 0, 16, 0x456, 15},
      {"type 2, op2 0: black", {2, 0}, 0, 0, 0x456, 0},
      {"type 2, op3", {2, 1, 0x777}, 0, 0x777, 0x456, 15},
      {"bit 4: the filled target is kept", {2, 1, 0x777}, 0x10, 0x777, 0x777, 15},
      {"bit 4, nothing filled", {2, 5}, 0x10, 0x456, 0x456, 15},
      {"type 0", {0}, 0, 0x456, 0x456, 15},
      {"no operands", {}, 0, 0x456, 0x456, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StatementFake f;
    f.planes.p.full_colour = 1;
    // Neither 0 nor 15, so both possible results show that the statement wrote the brightness.
    f.planes.p.brightness = 7;
    classic_write_system_var(*f.memory, 9, c.flags);
    set_mode_palette(f, 0x456);
    // Cleared after the setup, so that the 1 checked below comes from the statement.
    f.planes.p.changed = 0;
    EXPECT_EQ(media(f, 0x16, operand_list(c.ops)).error, Error::None);
    for (uint32_t i = 0; i < 16; ++i) {
      EXPECT_EQ(f.planes.p.palette16[i], c.want_planes) << i;
      EXPECT_EQ(mode_word(f, i), c.want_memory) << i;
    }
    EXPECT_EQ(f.planes.p.brightness, c.want_brightness);
    EXPECT_EQ(f.planes.p.changed, 1);
    EXPECT_EQ(f.presents, 0u);
  }
  {  // the second layout's palette, and other types do nothing
    StatementFake f;
    // The mode byte moves the memory palette to 0xE2A4; type 2 alone must read it from there,
    // while type 1 must leave the planes at 0.
    f.memory->bytes[kClassicModeByte] = 1;
    for (uint32_t i = 0; i < 16; ++i) put_word(*f.memory, 0xE2A4 + 2 * i, 0x321);
    media(f, 0x16, operand_list({1, 0, 0}));
    EXPECT_EQ(f.planes.p.palette16[0], 0);
    media(f, 0x16, operand_list({2}));
    EXPECT_EQ(f.planes.p.palette16[0], 0x321);
  }
}

// A present hook's error becomes the statement's result and ends the fade. Without a hook the
// present statement answers Unimplemented.
TEST(ClassicMedia, FadeEndsOnAPresentError) {
  StatementFake f;
  f.state->hooks.present = [](ClassicMachine*) { return Error::HostStopRequested; };
  EXPECT_EQ(media(f, 0x16, operand_list({3, 0, 0})).error, Error::HostStopRequested);
  StatementFake g;
  g.state->hooks.present = nullptr;
  EXPECT_EQ(media(g, 0x28, {}).error, Error::Unimplemented);
  EXPECT_EQ(media(f, 0x28, {}).error, Error::HostStopRequested);
}

Bytes counting(size_t n) {
  Bytes b(n);
  // The values run from 1 to 251 and never hold 0, so loaded bytes stand out from cleared memory.
  // The period of 251 makes a shift by 256 bytes visible.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(1 + i % 251);
  return b;
}

TEST(ClassicMedia, LoadIntoMemory) {
  {  // a music extension in capitals names the music and loads the file
    StatementFake f;
    f.files["SE.M2"] = counting(8);
    // System variable 7 picks the bank: 2 with address 0x300 puts the first byte at 0x20300.
    classic_write_system_var(*f.memory, 7, 2);
    // Variable S sits at 0xE220 + 2 * 0x13 = 0xE246. It starts at 9 so that the 0 after a
    // successful load is seen as a write.
    put_word(*f.memory, 0xE220 + 2 * (0x53 - 0x40), 9);
    media(f, 0x1C, operand_list({"SE.M2", 0x300}));
    EXPECT_EQ(std::string(f.state->music_name, f.state->music_length), "SE.M2");
    EXPECT_EQ(f.memory->bytes[0x20300], 1);
    EXPECT_EQ(f.memory->bytes[0x20307], 8);
    EXPECT_EQ(variable(f, 'S'), 0);
  }
  {  // names after the last '/' only; other extensions leave the music name
    StatementFake f;
    // The directory part contains a music extension on purpose; the test for one must look at
    // X.DAT alone.
    f.files["BGM.MDU/X.DAT"] = counting(2);
    media(f, 0x1C, operand_list({"BGM.MDU/X.DAT"}));
    EXPECT_EQ(f.state->music_length, 0u);
    EXPECT_EQ(f.state->code[0], 1) << "bank 0 at address 0: the code copy";
    EXPECT_EQ(f.memory->bytes[1], 2);
  }
  {  // op1 a number, op2 a string: the name is op2, the address op3
    StatementFake f;
    f.files["A.M"] = counting(4);
    classic_write_system_var(*f.memory, 7, 9);  // 8 and above: bank 1
    media(f, 0x1C, operand_list({7, "A.M", 0x40}));
    EXPECT_EQ(f.memory->bytes[0x10040], 1);
    EXPECT_EQ(std::string(f.state->music_name, f.state->music_length), "A.M");
  }
  {  // a name from a bank-0 address
    StatementFake f;
    // Six bytes, so the literal's closing zero is copied too and ends the name in memory.
    std::memcpy(f.memory->bytes + 0x5000, "B.DAT", 6);
    f.files["B.DAT"] = counting(3);
    classic_write_system_var(*f.memory, 7, 3);
    // With no string among the operands, op1 is the address of the name and op2 the load address.
    // The third byte then lands at 0x30012.
    media(f, 0x1C, operand_list({0x5000, 0x10}));
    EXPECT_EQ(f.memory->bytes[0x30012], 3);
  }
  {  // a missing file changes nothing, variable S included
    StatementFake f;
    put_word(*f.memory, 0xE220 + 2 * (0x53 - 0x40), 9);
    EXPECT_EQ(media(f, 0x1C, operand_list({"NONE.DAT", 0x100})).error, Error::None);
    EXPECT_EQ(variable(f, 'S'), 9);
  }
}

TEST(ClassicMedia, LoadsStopAtTheBankAndTheSystemArea) {
  struct Case {
    const char* what;
    uint16_t address;
    size_t size;
    size_t code_bytes;    // into the code copy from the address
    size_t memory_bytes;  // into bank 0 from the address
  };
  // From 0xDFF0, bank 0 takes 0xE000 - 0xDFF0 = 0x10 bytes while the code copy takes all 0x40.
  // From 0xFFF0 the code copy has room for 0x10 before its end.
  const Case cases[] = {
      {"below the system area", 0xDFF0, 0x40, 0x40, 0x10},
      {"from 0xE000: nothing into bank 0", 0xE000, 0x40, 0x40, 0},
      {"near the end: no wrap", 0xFFF0, 0x40, 0x10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StatementFake f;
    f.files["D.DAT"] = Bytes(c.size, 0xAB);
    std::memset(f.memory->bytes, 0x11, kClassicBankBytes);
    // Written after the fill above, because the system variables live in the same memory and the
    // fill could replace the bank number.
    classic_write_system_var(*f.memory, 7, 0);
    std::memset(f.state->code, 0x22, sizeof f.state->code);
    // The operands go in after the code copy is filled, or they would be overwritten before the
    // statement reads them.
    place_code(f, operand_list({"D.DAT", c.address}), 0x100);
    uint16_t p = 0x100;
    classic_mes_statement_media(*f.state, 0x1C, p, 0);
    size_t code = 0, memory = 0;
    // Counting over the whole 64 KB also catches bytes written somewhere unexpected, not just too
    // many or too few at the address.
    for (size_t i = 0; i < kClassicBankBytes; ++i) {
      code += f.state->code[i] == 0xAB;
      memory += f.memory->bytes[i] == 0xAB;
    }
    EXPECT_EQ(code, c.code_bytes);
    EXPECT_EQ(memory, c.memory_bytes);
    EXPECT_EQ(f.state->code[c.address], 0xAB);
    EXPECT_EQ(f.state->code[0], 0x22) << "nothing wrapped to the start";
  }
}

// A 256-colour picture: position, size - 1, a palette with entry 0 set,
// and no colour bits (they read as zeros).
Bytes picture256(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  Bytes b;
  append_be16(b, x);
  append_be16(b, y);
  // Width and height are stored less one, so they must be at least 1.
  append_be16(b, w - 1u);
  append_be16(b, h - 1u);
  // Eight header bytes are followed by 256 palette words of two bytes.
  b.resize(8 + 512, 0);
  b[8] = 0x12;
  b.resize(524, 0);
  return b;
}

TEST(ClassicMedia, ShowImage256SetsTheTallScreen) {
  struct Case {
    const char* what;
    uint16_t x, y, w, h;
    uint8_t want_480;
  };
  const Case cases[] = {
      {"512 x 400", 0, 0, 512, 400, 1},
      {"640 x 400", 0, 0, 640, 400, 0},
      {"below the screen", 16, 380, 64, 40, 1},
      {"inside the screen", 16, 300, 64, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StatementFake f;
    f.files["P.PIC"] = picture256(c.x, c.y, c.w, c.h);
    classic_write_system_var(*f.memory, 6, 2);
    media(f, 0x1D, operand_list({"P.PIC"}));
    EXPECT_EQ(f.planes.p.line_480, c.want_480);
    EXPECT_EQ(f.planes.p.full_colour, 1);
    EXPECT_EQ(f.state->image_plane, 2u);
    // The recorded rectangle has x and width in columns of 8 pixels but y and height in lines: x
    // 16 and width 64 become 2 and 8.
    EXPECT_EQ(word_at(*f.memory, 0xE312), c.x / 8);
    EXPECT_EQ(word_at(*f.memory, 0xE314), c.y);
    EXPECT_EQ(word_at(*f.memory, 0xE316), c.w / 8);
    EXPECT_EQ(word_at(*f.memory, 0xE318), c.h);
  }
}

// A 16-colour picture of the big-endian strip form: one line of `width`
// pixels of colour 5 at (100, 7), palette word 1 0xFFF, the others 0x111.
Bytes picture16(uint16_t width) {
  BitWriter w;
  w.put(0, 1).put(0b111110, 6).put(0, 3);
  w.put(0, 1).put(0, 4);
  Bytes f;
  append_be16(f, 100);
  append_be16(f, 7);
  append_be16(f, width - 1u);
  append_be16(f, 0);
  // Read as three five-bit fields above bit 0, 0x1084 holds 2, 2, 2; dropping the lowest bit of
  // each gives 0x111. In the same way 0xFFFE holds 31 three times and gives 0xFFF.
  for (int i = 0; i < 16; ++i) append_be16(f, i == 1 ? 0xFFFE : 0x1084);
  f.insert(f.end(), w.bytes.begin(), w.bytes.end());
  if (f.size() < 40) f.resize(40, 0);
  return f;
}

TEST(ClassicMedia, ShowImage16AndItsPalette) {
  for (const uint16_t flags : {0, 1}) {
    SCOPED_TRACE(flags);
    StatementFake f;
    f.files["P.PIC"] = picture16(10);
    classic_write_system_var(*f.memory, 9, flags);
    // System variable 1 is the address where the picture file is kept and 7 its bank, so the file
    // starts at 0x43000. Its first word is x, 100, stored with the high byte first.
    classic_write_system_var(*f.memory, 1, 0x3000);
    classic_write_system_var(*f.memory, 7, 4);
    f.layers[3].state = 255;
    media(f, 0x1D, operand_list({"P.PIC"}));
    EXPECT_EQ(f.layers[3].state, 0) << "every layer off";
    EXPECT_EQ(f.planes.at(0, 100, 7), 5);
    EXPECT_EQ(f.planes.at(0, 107, 7), 5);
    // 100 / 8 is rounded down to column 12.
    EXPECT_EQ(word_at(*f.memory, 0xE312), 12);
    EXPECT_EQ(word_at(*f.memory, 0xE316), 1) << "10 pixels: one column";
    EXPECT_EQ(f.memory->bytes[0x43000], 0) << "the file's first byte";
    EXPECT_EQ(f.memory->bytes[0x43001], 100);
    // With bit 0 of system variable 9 set, the picture's 0xFFF reaches neither the memory palette
    // nor the saved one.
    EXPECT_EQ(mode_word(f, 1), flags ? 0 : 0xFFF);
    EXPECT_EQ(f.state->saved_palette[1], flags ? 0x00F : 0xFFF);
  }
  {  // without operands the picture is the bank from the address to its end
    StatementFake f;
    const Bytes pic = picture16(10);
    // Places the picture so that its last byte is the last byte of the bank; the statement gets no
    // size and reads up to there.
    const uint16_t at = static_cast<uint16_t>(kClassicBankBytes - pic.size());
    classic_write_system_var(*f.memory, 1, at);
    classic_write_system_var(*f.memory, 7, 1);
    std::memcpy(f.memory->bytes + kClassicBankBytes + at, pic.data(), pic.size());
    media(f, 0x1D, {});
    EXPECT_EQ(f.planes.at(0, 100, 7), 5);
  }
  {  // bank 0 below the end of the loaded script keeps the script
    StatementFake f;
    f.files["P.PIC"] = picture16(10);
    // The script covers 0x100 to 0x2FF. Address 0x280 lies inside it, so the file is not copied
    // there; 0x300 is the first address that is free.
    f.state->load_position = 0x100;
    f.state->loaded_size = 0x200;
    classic_write_system_var(*f.memory, 1, 0x280);
    // The file's second byte, 100, would land here if the copy were made.
    f.memory->bytes[0x281] = 0x77;
    media(f, 0x1D, operand_list({"P.PIC"}));
    EXPECT_EQ(f.memory->bytes[0x281], 0x77);
    classic_write_system_var(*f.memory, 1, 0x300);
    media(f, 0x1D, operand_list({"P.PIC"}));
    EXPECT_EQ(f.memory->bytes[0x301], 100);
    classic_write_system_var(*f.memory, 1, 0xDFF0);  // the system area stays
    media(f, 0x1D, operand_list({"P.PIC"}));
    EXPECT_EQ(f.memory->bytes[0xDFF1], 100);
    // Sixteen bytes fit below 0xE000. The next file byte is the high byte of a palette word, 0x10,
    // so a 0 here shows that the copy stopped.
    EXPECT_EQ(f.memory->bytes[0xE000], 0);
    classic_write_system_var(*f.memory, 1, 0xE100);
    media(f, 0x1D, operand_list({"P.PIC"}));
    EXPECT_EQ(f.memory->bytes[0xE101], 0) << "nothing from 0xE000 up";
    EXPECT_EQ(f.planes.at(0, 100, 7), 5) << "the picture is shown all the same";
  }
  {  // fewer than 40 bytes show nothing
    StatementFake f;
    // One byte short of the smallest picture the statement accepts.
    f.files["P.PIC"] = Bytes(39, 1);
    media(f, 0x1D, operand_list({"P.PIC"}));
    EXPECT_EQ(f.planes.at(0, 0, 0), 0);
  }
}

TEST(ClassicMedia, ShowImageThroughTheDecodeHook) {
  struct Hook {
    static Error decode(ClassicMachine* m, const ClassicImageRequest& r, ClassicImageResult* out) {
      StatementFake& f = StatementFake::of(m);
      EXPECT_EQ(r.name, "H.BMP");
      EXPECT_EQ(r.plane, 1u);
      EXPECT_EQ(r.take_palette, 1);
      EXPECT_EQ(r.planes, &f.planes.p);
      out->x = 17;
      out->y = 3;
      out->width = 7;
      out->height = 9;
      // The wait counter serves as a switch for this test: while it is 0 the hook claims to have
      // drawn the picture, and afterwards it declines.
      out->drawn = f.waits == 0 ? 1 : 0;
      return Error::None;
    }
  };
  StatementFake f;
  f.state->hooks.decode_image = &Hook::decode;
  // A real picture under this name lets the built-in decoders succeed once the hook declines.
  f.files["H.BMP"] = picture16(10);
  classic_write_system_var(*f.memory, 6, 1);
  media(f, 0x1D, operand_list({"H.BMP"}));
  // The rectangle comes from the hook's result: x 17 is column 2, and width 7 would round down to
  // 0 but is raised to 1.
  EXPECT_EQ(word_at(*f.memory, 0xE312), 2);
  EXPECT_EQ(word_at(*f.memory, 0xE316), 1) << "7 pixels: at least one column";
  EXPECT_EQ(word_at(*f.memory, 0xE318), 9);
  // The hook reported a drawing without touching the plane, so an empty pixel shows that the
  // decoders did not run as well.
  EXPECT_EQ(f.planes.at(1, 100, 7), 0) << "the hook drew it";
  f.waits = 1;  // now the hook draws nothing: the decoders take over
  media(f, 0x1D, operand_list({"H.BMP"}));
  EXPECT_EQ(f.planes.at(1, 100, 7), 5);
}

TEST(ClassicMedia, MissingImageFallbacks) {
  {  // an all-zero memory palette: the saved one comes back
    StatementFake f;
    f.state->saved_palette[3] = 0xABC;
    set_mode_palette(f, 0);
    // Records a rectangle that is not empty, so the width of 0 afterwards comes from the failed
    // load.
    classic_record_image_rect(*f.state, 1, 2, 3, 4);
    media(f, 0x1D, operand_list({"NONE"}));
    EXPECT_EQ(mode_word(f, 3), 0xABC);
    EXPECT_EQ(f.planes.p.palette16[3], 0xABC);
    EXPECT_EQ(word_at(*f.memory, 0xE316), 0) << "an empty rectangle";
  }
  {  // plane 0: cleared; a highlighted upper half is reset
    StatementFake f;
    set_mode_palette(f, 0xF00);
    // The last image must be on a plane other than 0 for the reset; the next block shows that
    // plane 0 keeps the palette. Words 9 to 15 are zeroed and word 8 stays.
    f.state->image_plane = 2;
    f.planes.set(0, 10, 10, 3);
    f.planes.p.changed = 0;
    media(f, 0x1D, operand_list({"NONE"}));
    EXPECT_EQ(f.planes.at(0, 10, 10), 0);
    EXPECT_EQ(f.planes.p.changed, 1);
    EXPECT_EQ(mode_word(f, 8), 0xF00);
    EXPECT_EQ(mode_word(f, 9), 0);
    EXPECT_EQ(mode_word(f, 15), 0);
  }
  {  // four highlighted words, or the image on plane 0: kept
    for (const uint64_t image_plane : {0, 2}) {
      StatementFake f;
      set_mode_palette(f, 0xF00);
      // Changes words 9 to 11, which leaves 12 to 15, just four, at 0xF00. The run with image
      // plane 0 keeps all seven, so there the plane alone prevents the reset.
      if (image_plane == 2)
        for (uint32_t i = 9; i < 12; ++i) put_word(*f.memory, 0xE294 + 2 * i, 1);
      f.state->image_plane = image_plane;
      media(f, 0x1D, operand_list({"NONE"}));
      EXPECT_EQ(mode_word(f, 15), 0xF00) << image_plane;
    }
  }
  {  // another plane: nothing cleared
    StatementFake f;
    // Not zero, so the saved palette is not brought back and the choice of plane decides the
    // outcome.
    set_mode_palette(f, 0x111);
    classic_write_system_var(*f.memory, 6, 1);
    f.planes.set(0, 10, 10, 3);
    media(f, 0x1D, operand_list({"NONE"}));
    EXPECT_EQ(f.planes.at(0, 10, 10), 3);
  }
}

struct AudioLog {
  std::vector<ClassicAudioTag> tags;
  std::vector<uint16_t> values;
  std::vector<std::string> files;
  static AudioLog* current;
  static void play(ClassicMachine*, AudioCommand& c) {
    current->tags.push_back(c.tag);
    current->values.push_back(c.value);
    // Makes a string of its own from the name, so the log stays valid after the command is gone.
    // The three vectors grow together, and one index describes one command.
    current->files.emplace_back(c.file);
  }
};
AudioLog* AudioLog::current = nullptr;

TEST(ClassicMedia, SoundCommands) {
  struct Case {
    const char* what;
    std::vector<Operand> ops;
    // When false, the log must be empty and the tag, value and file of the case are not compared.
    bool sent;
    ClassicAudioTag tag;
    uint16_t value;
    const char* file;
  };
  const Case cases[] = {
      {"0 without op2: the remembered music", {0}, true, ClassicAudioTag::PlayFile, 0, "OP.M"},
      {"no operands", {}, true, ClassicAudioTag::PlayFile, 0, "OP.M"},
      {"0 with op2 0", {0, 0}, true, ClassicAudioTag::PlayFile, 0, "OP.M"},
      {"0 with op2 3: a track", {0, 3}, true, ClassicAudioTag::PlayTrack, 3, ""},
      {"1 stops", {1}, true, ClassicAudioTag::Stop, 0, ""},
      {"2 fades out", {2, 9}, true, ClassicAudioTag::FadeOut, 0, ""},
      {"3 sets the volume", {3, 80}, true, ClassicAudioTag::SetVolume, 80, ""},
      {"3 alone: volume 0", {3}, true, ClassicAudioTag::SetVolume, 0, ""},
      {"4 sends nothing", {4, 1}, false, ClassicAudioTag::Nothing, 0, ""},
      {"6: the nothing command", {6, 12}, true, ClassicAudioTag::Nothing, 12, ""},
      {"8 and above send nothing", {8, 1}, false, ClassicAudioTag::Nothing, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StatementFake f;
    AudioLog log;
    AudioLog::current = &log;
    f.state->hooks.play_audio = &AudioLog::play;
    // Four characters without a closing zero; music_length alone tells where the name ends.
    std::memcpy(f.state->music_name, "OP.M", 4);
    f.state->music_length = 4;
    media(f, 0x24, operand_list(c.ops));
    ASSERT_EQ(log.tags.size(), c.sent ? 1u : 0u);
    if (!c.sent) continue;
    EXPECT_EQ(log.tags[0], c.tag);
    EXPECT_EQ(log.values[0], c.value);
    EXPECT_EQ(log.files[0], c.file);
  }
  {  // 14 counts a frame without a hook
    StatementFake f;
    // The next frame carries past 16 bits, which shows that the counter is wider than a script
    // variable.
    f.state->frames = 0x1FFFF;
    media(f, 0x24, operand_list({14}));
    EXPECT_EQ(f.state->frames, 0x20000u);
    EXPECT_EQ(variable(f, 'S'), 0);
    media(f, 0x24, operand_list({0}));  // no hook: nothing to send to
  }
}

TEST(ClassicMedia, DataFilesAndThePresent) {
  StatementFake f;
  f.files["D.DAT"] = counting(4);
  classic_write_system_var(*f.memory, 7, 5);
  // Two of the four bytes fit before the end of bank 5. The load is cut there, neither wrapping to
  // 0x50000 nor reported as a failure in S.
  media(f, 0x27, operand_list({0, "D.DAT", 0xFFFE}));
  EXPECT_EQ(f.memory->bytes[0x5FFFE], 1);
  EXPECT_EQ(f.memory->bytes[0x5FFFF], 2);
  EXPECT_EQ(f.memory->bytes[0x50000], 0) << "no wrap";
  EXPECT_EQ(variable(f, 'S'), 0);
  media(f, 0x27, operand_list({0, "NONE", 0}));
  EXPECT_EQ(variable(f, 'S'), 1);
  // S was left at 1 by the failed load, so the 0 that follows shows that this form clears it even
  // though it loads nothing.
  media(f, 0x27, operand_list({1, "D.DAT", 0x10}));
  EXPECT_EQ(variable(f, 'S'), 0);
  EXPECT_EQ(f.memory->bytes[0x50010], 0) << "op1 not 0 loads nothing";
  EXPECT_EQ(f.presents, 0u);
  // Every other form presents, as 0x28 does.
  f.planes.p.changed = 0;
  // Without the address operand the list is not a load, so it presents and marks the planes as
  // changed.
  media(f, 0x27, operand_list({0, "D.DAT"}));
  EXPECT_EQ(f.presents, 1u);
  EXPECT_EQ(f.planes.p.changed, 1);
  media(f, 0x28, {});
  EXPECT_EQ(f.presents, 2u);
}

TEST(ClassicMedia, PaletteBytesOfTheAlternateNumbering) {
  // The alternate numbering need not be switched on here: the helper calls the media statement
  // directly, and that setting matters when the walker chooses what code 0x2A means.
  StatementFake f;
  // The operands are a byte index and a value. Index 63 is the last one accepted and the value
  // keeps its low byte, 0x34; index 64 writes nothing.
  media(f, 0x2A, operand_list({63, 0x1234}));
  EXPECT_EQ(f.memory->bytes[0xE294 + 63], 0x34);
  media(f, 0x2A, operand_list({64, 9}));
  EXPECT_EQ(f.memory->bytes[0xE294 + 64], 0);
  // Set beforehand to show that a value left out counts as 0. The same holds below for a list
  // without an index, which clears byte 0.
  f.memory->bytes[0xE294 + 5] = 9;
  media(f, 0x2A, operand_list({5}));
  EXPECT_EQ(f.memory->bytes[0xE294 + 5], 0);
  f.memory->bytes[0xE294] = 7;
  media(f, 0x2A, {});
  EXPECT_EQ(f.memory->bytes[0xE294], 0);
}

TEST(ClassicMedia, OperandErrorsEndTheStatement) {
  StatementFake f;
  // Gives the fill a visible colour, so the empty pixel at the end shows that nothing was drawn.
  classic_write_system_var(*f.memory, 19, 0x40);
  place_code(f, {0x31, 0x20, 0x03});  // a sum of one value
  uint16_t p = 0x100;
  // Called without the helper, which would also require the position to reach the end of the list.
  // The sum finds one value where it needs two, and that error becomes the statement's result.
  EXPECT_EQ(classic_mes_statement_media(*f.state, 0x17, p, 0).error, Error::StackUnderflow);
  EXPECT_EQ(f.planes.at(0, 8, 0), 0);
}

}  // namespace
}  // namespace kz3::testing
