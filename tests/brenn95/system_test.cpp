// The system commands the statement executor serves itself: the event loop
// and its key dispatch, menus, bitmaps and raw loads, rectangle copies,
// palettes, and moving to and calling other scripts.
#include <gtest/gtest.h>

#include "brenn95/brenn95_fixture.h"

namespace kz3::b95test {
namespace {

using kz3::tools::b95_number;

// Variable n's guest word: 1,952 + 2n.
constexpr uint8_t var_of(uint64_t address) { return static_cast<uint8_t>((address - 1952) / 2); }

// One assignment statement: byte 12, the variable's number, then the value in the script's own
// number encoding, whose length is left to b95_number. The number is a single byte, so the highest
// word it reaches is variable 255.
std::vector<uint8_t> set_var(uint8_t v, uint16_t value) {
  std::vector<uint8_t> s{12, v};
  const std::vector<uint8_t> n = b95_number(value);
  s.insert(s.end(), n.begin(), n.end());
  return s;
}

// The event loop with empty set-up and round handlers and a handler for
// key 3 that ends the loop and marks variable 200.
std::vector<uint8_t> event_loop_script(uint16_t flags) {
  Brenn95Mes m;
  // The flags go in before command 19 starts the loop, as do the three procedures; nothing after
  // that command runs until the loop has ended.
  m.raw(set_var(var_of(2152), flags));
  m.define_procedure(38, {});
  m.define_procedure(39, {});
  // Clearing the word at 2188 is what ends the loop. Variable 200 is the proof that this handler
  // ran, since the loop ending does not show why.
  m.define_procedure(34, cat({set_var(var_of(2188), 0), set_var(200, 34)}));
  m.system(19);
  m.end();
  return m.finish();
}

TEST(Brenn95System, TheEventLoopDispatchesAKeyAfterItsReleaseOrAtOnce) {
  struct Case {
    uint16_t flags;
    uint32_t left_in_ring;
  };
  // Bit 8 clear: procedure 34 runs once the release (7) arrives; set: at
  // once, and the 7 still waits.
  const Case cases[] = {{0x7E00, 0}, {0x7F00, 7}};
  for (const Case& c : cases) {
    Brenn95Rig rig;
    fake().events = {key_event(true, SDLK_UP)};
    // The key press arrives 10 ms after the start, so the loop is already waiting when it comes.
    fake().events_from = fake().now + 10;
    ASSERT_EQ(rig.play(event_loop_script(c.flags)), Error::None) << c.flags;
    EXPECT_EQ(rig.word(1952 + 400), 34);
    EXPECT_EQ(rig.word(2188), 0);
    // Reading the ring after the script shows whether the loop took the 7 itself: 0 means that
    // nothing is left.
    EXPECT_EQ(brenn95_read_key(rig.rt()), c.left_in_ring) << c.flags;
  }
}

// Procedure 40 as a menu of items, then `rest`'s statements.
std::vector<uint8_t> menu_script(const std::vector<uint8_t>& items, Brenn95Mes& rest) {
  // The builder has no call for menu items, so the procedure is made with an empty block and its
  // bytes are replaced. The items must carry their own end byte, the final 0. This function ends
  // rest itself, so callers must not.
  Brenn95Mes m;
  m.raw({18});
  m.raw(kz3::tools::b95_params({b95_num(40), b95_block({})}));
  std::vector<uint8_t> script = m.finish();
  script.resize(script.size() - 2);  // the empty block: the items instead
  script.insert(script.end(), items.begin(), items.end());
  rest.end();
  script.insert(script.end(), rest.code().begin(), rest.code().end());
  return script;
}

// With 1 to skip and 2 as the last index, entries 0 to 2 get items 2, 3 and 4. Hiding the third
// item moves the later ones up, to 2, 4 and 5, and each keeps its own number. The count covers all
// visible items, the skipped one too: 5, then 4.
TEST(Brenn95System, MenusRecordTheVisibleItemsAfterTheSkipped) {
  struct Case {
    const char* what;
    std::vector<uint8_t> items;
    uint16_t want[4];
    uint16_t count;
  };
  const Case cases[] = {
      {"five items", {1, 6, 'a', 6, 2, 6, 'b', 6, 2, 6, 'c', 6, 2, 6, 'd', 6, 2, 6, 'e', 6, 0},
       {2, 3, 4, 0}, 5},
      {"the third hidden",
       {1, 6, 'a', 6, 2, 6, 'b', 6, 2, 15, 0x30, 3, 6, 'c', 6, 2, 6, 'd', 6, 2, 6, 'e', 6, 0},
       {2, 4, 5, 0}, 4},
  };
  for (const Case& c : cases) {
    Brenn95Mes rest;
    rest.raw(set_var(var_of(2184), 2)).raw(set_var(var_of(2182), 1));
    rest.system(20, {b95_num(0)});
    rest.system(20, {b95_num(1)});
    // Looks up the item at index 1. No variable is named, so the result goes to the word at 2118;
    // the next statement names 'E' and its result goes to that variable.
    rest.system(20, {b95_num(3), b95_num(1)});
    rest.system(20, {b95_num(3), b95_num(2), b95_str("E")});
    Brenn95Rig rig;
    ASSERT_EQ(rig.play(menu_script(c.items, rest)), Error::None) << c.what;
    // The item number is the word at offset 4 of each 6-byte entry. The fourth one stays 0,
    // because nothing is recorded after the last index.
    for (uint32_t j = 0; j < 4; ++j) EXPECT_EQ(rig.word(8716 + 6 * j), c.want[j]) << c.what << j;
    EXPECT_EQ(rig.word(8712), 1);  // handles from 1
    EXPECT_EQ(rig.word(8718), 2);
    EXPECT_EQ(rig.word(2186), c.count) << c.what;
    EXPECT_EQ(rig.word(2118), c.want[1]) << c.what;
    EXPECT_EQ(rig.word(1952 + 2 * 'E'), c.want[2]) << c.what;
  }

  Brenn95Rig full;
  Brenn95Mes over;
  // Indices 0 to 30 would need 31 entries. The procedure is empty, so the refusal comes from this
  // word and not from the number of items.
  over.raw(set_var(var_of(2184), 30));
  over.define_procedure(40, {});
  over.system(20, {b95_num(0)});
  over.end();
  EXPECT_EQ(full.play(over.finish()), Error::Brenn95MenuCapacityExceeded);
  Brenn95Rig index;
  Brenn95Mes bad;
  // Index 30 is the first one outside the table.
  bad.system(20, {b95_num(2), b95_num(30)});
  bad.end();
  EXPECT_EQ(index.play(bad.finish()), Error::Brenn95MenuIndexOutOfBounds);
}

uint8_t two_colours(uint32_t col, uint32_t) { return col < 8 ? 1 : 2; }
// A single pixel in the middle has the value 16, one above the highest of the 16 colours, so a
// check of the first pixel or row alone would miss it.
uint8_t colour_16(uint32_t col, uint32_t row) { return col == 3 && row == 2 ? 16 : 5; }

TEST(Brenn95System, BitmapsAreDrawnAtTheirResolutionFields) {
  Brenn95Rig rig;
  rig.game_file("CG/P.BMP", bitmap(16, 4, 64, 32, 3, two_colours));
  Brenn95Mes m;
  // The script gives the name in lower case; the file is found and both names are recorded in
  // capitals.
  m.system(29, {b95_str("p.bmp")});
  m.end();
  ASSERT_EQ(rig.play(m.finish()), Error::None);
  const Brenn95Surface& s = rig.rt().raster->surfaces[0];
  EXPECT_EQ(s.pixels[32 * s.stride + 64], 1);
  EXPECT_EQ(s.pixels[35 * s.stride + 79], 2);
  EXPECT_EQ(s.pixels[36 * s.stride + 64], 15);
  // Horizontal values are in columns of 8 pixels and vertical ones in rows: x 64 gives 8 and width
  // 16 gives 2, while y 32 and height 4 stay as they are.
  EXPECT_EQ(rig.word(2322), 8);
  EXPECT_EQ(rig.word(2324), 32);
  EXPECT_EQ(rig.word(2326), 2);
  EXPECT_EQ(rig.word(2328), 4);
  // Entry 2's colours (blue 2, green 4, red 6) stored blue, red, green;
  // entry 0, the key colour, left out.
  EXPECT_EQ(rig.rt().guest[7160 + 8], 2);
  EXPECT_EQ(rig.rt().guest[7160 + 9], 6);
  EXPECT_EQ(rig.rt().guest[7160 + 10], 4);
  EXPECT_EQ(rig.rt().guest[7160 + 0], 0xFF);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rig.rt().guest + 22604)), "P.BMP");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rig.rt().guest + 24164)), "CG/P.BMP");

  Brenn95Rig bad;
  bad.game_file("CG/P.BMP", bitmap(16, 4, 0, 0, 16, colour_16));
  Brenn95Mes b;
  b.system(29, {b95_str("P.BMP")});
  b.end();
  EXPECT_EQ(bad.play(b.finish()), Error::InvalidBrenn95PaletteIndex);
  EXPECT_EQ(bad.rt().raster->surfaces[0].pixels[0], 15);  // the screen unchanged

  struct Case {
    const char* what;
    std::string file;
    Error want;
  };
  std::string four_bit = bitmap(4, 4, 0, 0, 2, two_colours);
  // Byte 28 of a BMP file is its bits-per-pixel field.
  four_bit[28] = 4;
  std::string truncated = bitmap(4, 4, 0, 0, 2, two_colours);
  truncated.resize(truncated.size() - 1);
  std::string offset = bitmap(4, 4, 0, 0, 2, two_colours);
  // Byte 10 starts the offset of the pixel data; 20 lies before the end of the palette.
  offset[10] = 20;
  const Case cases[] = {
      {"short", "BM", Error::TruncatedBrenn95Bitmap},
      {"not BM", "XX" + std::string(60, '\0'), Error::InvalidBrenn95Bitmap},
      {"four bits", four_bit, Error::UnsupportedBrenn95Bitmap},
      {"pixels past the end", truncated, Error::TruncatedBrenn95Bitmap},
      {"pixels inside the palette", offset, Error::InvalidBrenn95Bitmap},
      {"off the surface", bitmap(16, 4, 630, 0, 3, two_colours), Error::RasterRectangleOutOfBounds},
  };
  for (const Case& c : cases) {
    Brenn95Rig one;
    one.game_file("CG/P.BMP", c.file);
    EXPECT_EQ(one.play(b.finish()), c.want) << c.what;
  }
}

TEST(Brenn95System, RawLoadsRectanglesAndPalettes) {
  Brenn95Rig rig;
  rig.game_file("CG/R.DAT", "raw bytes");
  Brenn95Mes m;
  m.system(28, {b95_str("R.DAT"), b95_num(0x1000)});
  m.raw(set_var(var_of(2146), 1));  // draw on surface 1
  m.raw(set_var(var_of(2172), 0x0300));  // fill colour 3
  m.system(23, {b95_num(1), b95_num(10), b95_num(2), b95_num(11)});  // x 8-23, y 10-11
  // Copies column 1, row 10 of surface 1 to column 4, row 50 of surface 2, so the filled colour
  // must appear at x 4 x 8 = 32.
  m.system(25, {b95_num(1), b95_num(10), b95_num(1), b95_num(10), b95_num(1), b95_num(4),
                b95_num(50), b95_num(2)});
  m.system(22, {b95_num(2), b95_num(0x0F00)});
  m.end();
  ASSERT_EQ(rig.play(m.finish()), Error::None);
  Brenn95Runtime& r = rig.rt();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.banks.banks[0].data + 0x1000), 9),
            "raw bytes");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.guest + 22864)), "CG/R.DAT");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.guest + 24424)), "CG/R.DAT");
  const Brenn95Surface& one = r.raster->surfaces[1];
  EXPECT_EQ(one.pixels[10 * one.stride + 8], 3);
  EXPECT_EQ(one.pixels[11 * one.stride + 23], 3);
  // The bottom row given to the fill, 11, is included; row 12 keeps its old value.
  EXPECT_EQ(one.pixels[12 * one.stride + 8], 15);
  const Brenn95Surface& two = r.raster->surfaces[2];
  EXPECT_EQ(two.pixels[50 * two.stride + 32], 3);
  // Selector 2 sets green 15; the target comes back (bit 4 clear), the
  // applied palette keeps the colour.
  EXPECT_EQ(r.guest[8892 + 2], 15);
  EXPECT_EQ(r.guest[7160 + 2], 0xFF);

  Brenn95Rig over;
  over.game_file("CG/R.DAT", std::string(100, 'x'));
  Brenn95Mes o;
  // The condition is true, so the offset is 65,535, the largest a 16-bit word holds.
  o.system(28, {b95_str("R.DAT"), b95_num(131072 - 99 > 65535 ? 65535 : 0)});
  o.end();
  // 100 bytes fit at 65,535 of a 131,072-byte bank; the whole bank does not.
  EXPECT_EQ(over.play(o.finish()), Error::None);
  Brenn95Rig whole;
  whole.game_file("CG/R.DAT", std::string(131072, 'x'));
  Brenn95Mes w;
  // Offset 1 and 131,072 bytes end one byte past the bank.
  w.system(28, {b95_str("R.DAT"), b95_num(1)});
  w.end();
  EXPECT_EQ(whole.play(w.finish()), Error::Brenn95RawAssetExceedsBank);

  // Command 27 without parameters and L = W = 0: corners (0, T) and (-9, ...).
  Brenn95Rig corners;
  Brenn95Mes c;
  c.system(27);
  c.end();
  EXPECT_EQ(corners.play(c.finish()), Error::RasterRectangleOutOfBounds);
}

TEST(Brenn95System, OtherScriptsAreGoneToAndCalled) {
  Brenn95Rig rig;
  Brenn95Mes sub;
  sub.raw(set_var(10, 111));
  sub.end();
  rig.game_file("MES/SUB.MES", bytes_text(sub.finish()));
  Brenn95Mes next;
  next.raw(set_var(12, 333));
  next.end();
  rig.game_file("MES/NEXT.MES", bytes_text(next.finish()));
  Brenn95Mes start;
  // Defined before the other script is called and used after it returns, so the procedure must
  // survive the call.
  start.define_procedure(5, {});
  // Command 31 comes back to the next statement, while command 30 below does not. Each script
  // marks its own variable, so the words show which parts ran.
  start.system(31, {b95_str("SUB.MES")});
  start.raw(set_var(11, 222));
  start.call_procedure(5);
  start.system(30, {b95_str("NEXT.MES")});
  start.raw(set_var(13, 444));  // never reached
  start.end();
  ASSERT_EQ(rig.play(start.finish()), Error::None);
  EXPECT_EQ(rig.word(1952 + 20), 111);
  EXPECT_EQ(rig.word(1952 + 22), 222);
  EXPECT_EQ(rig.word(1952 + 24), 333);
  EXPECT_EQ(rig.word(1952 + 26), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rig.rt().guest)), "NEXT.MES");
  EXPECT_EQ(rig.word(2152) & 4, 0);
  // The second START is the return from SUB: the calling script is loaded again rather than kept.
  EXPECT_EQ(rig.launcher.events("asset-load").size(), 4u);  // START, SUB, START, NEXT
}

}  // namespace
}  // namespace kz3::b95test
