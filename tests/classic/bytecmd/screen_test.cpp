// The menu of 0xA1, the grid cursor of 0xB8 and the packed images of 0xAD:
// choices and their places, keys, pointer and wait limit; the cursor's key
// repeat, pointer cells, answers and idle limit; the image header checks,
// the cell stream with its escapes, and drawing an image on the page.
#include "bytecmd_support.h"

namespace kz3::testing {
namespace {

// The other members keep ClassicInput's defaults, so each call stands for exactly one key in one
// input.
ClassicInput key(uint8_t ClassicInput::*k) {
  ClassicInput in;
  in.*k = 1;
  return in;
}
// Sets a position without a button. A test that needs a click sets confirm on the returned input
// itself.
ClassicInput pointer(uint16_t x, uint16_t y) {
  ClassicInput in;
  in.x = x;
  in.y = y;
  return in;
}

// Three choices of three letters each (blanks, which draw nothing).
Bytes menu(std::string_view a = "Yes", std::string_view b = "No", std::string_view c = "May") {
  // The drawn "k" after the list gives the tests a trace of whether the run went on once the menu
  // had its answer.
  return Bytes{0xA1, '{'} + quote(a) + Bytes{','} + quote(b) + Bytes{','} + quote(c) +
         Bytes{'}', 0xA8, 0x11, ',', 0x11} + quote("k") + Bytes{0};  // "k" at (0, 0)
}

// The choice table at `@` + 20: every entry at its default place.
void default_places(ByteRig& r) {
  // 0x1C5D + 20 is 0x1C71, where choice i has its column at 0x1C71 + 4i and its row two bytes
  // later, both little-endian. Filling with 0xFF makes each word 0xFFFF, which is out of range, so
  // the menu falls back to its defaults.
  std::memset(r.state->data + 0x1C5D + 20, 0xFF, 64);
}

// Each row feeds one input per wait, so `waits` equals the number of inputs, except in the last
// row, where no input comes and the limit of 3 ends the run. Answers count from 1, which leaves 0
// free for cancel.
TEST(ByteCommandMenu, KeysAnswersAndTheWaitLimit) {
  struct Case {
    const char* what;
    std::vector<ClassicInput> inputs;
    uint32_t limit;
    uint16_t result;
    uint8_t status;
    uint32_t waits;
  };
  const ClassicInput confirm = key(&ClassicInput::confirm);
  const Case cases[] = {
      {"confirm on the first choice", {confirm}, 0, 1, 0, 1},
      {"up on the first choice selects the last", {key(&ClassicInput::up), confirm}, 0, 3, 0, 2},
      {"down from the last wraps to the first",
       {key(&ClassicInput::down), key(&ClassicInput::right), key(&ClassicInput::down), confirm},
       0, 1, 0, 4},
      {"left goes back", {key(&ClassicInput::down), key(&ClassicInput::left), confirm}, 0, 1, 0, 3},
      {"confirm on choice 2", {key(&ClassicInput::down), key(&ClassicInput::down), confirm}, 0,
       3, 0, 3},
      {"control confirms too", {key(&ClassicInput::down), key(&ClassicInput::control)}, 0, 2, 0,
       2},
      {"cancel answers 0", {key(&ClassicInput::down), key(&ClassicInput::cancel)}, 0, 0, 0, 2},
      {"the wait limit gives up", {}, 3, 0x7777, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ByteRig r;
    default_places(r);
    // 0x7777 is no valid answer. It shows that cancel really writes 0 and that giving up at the
    // wait limit leaves the old result alone.
    store_le16(r.state->data + kByteCommandResult, 0x7777);
    r.inputs.assign(c.inputs.begin(), c.inputs.end());
    r.state->wait_limit = c.limit;
    const MesRunResult res = r.run(menu("   ", "  ", "   "));
    EXPECT_EQ(res.completion, c.status == 3 ? kMesStop : kMesEnd);
    EXPECT_EQ(r.result(), c.result);
    EXPECT_EQ(r.state->status, c.status);
    EXPECT_EQ(r.waits, c.waits);
    if (c.status == 0) {
      EXPECT_EQ(r.line(), "k") << "the run goes on after the list";
    }
    // The highlight is gone: the page is as before.
    for (int y = 160; y < 180; ++y)
      for (int x = 0; x < 640; x += 4) ASSERT_EQ(r.planes.at(0, x, y), 0) << x << "," << y;
  }
}

// A choice that passes the step limit stops the run there: the later
// choices do not step on past the limit, and no wait follows.
TEST(ByteCommandMenu, StepLimitInAChoiceStopsTheRun) {
  // Passes: 1 the menu, 2 and 3 the first choice, 4 and 5 the second.
  for (const uint64_t limit : {2u, 4u}) {
    // Limit 2 is passed inside the first choice and limit 4 inside the second. The pass that
    // crosses the limit is still counted, so step_count ends at 3 and 5.
    SCOPED_TRACE(limit);
    ByteRig r;
    default_places(r);
    r.state->step_limit = limit;
    // Bounds the test should the menu reach its input loop after all: no inputs are queued, so
    // only this limit would end it.
    r.state->wait_limit = 2;
    const MesRunResult res = r.run(menu());
    EXPECT_EQ(res.completion, kMesStop);
    EXPECT_EQ(r.state->status, 4);
    EXPECT_EQ(r.state->step_count, limit + 1);
    EXPECT_EQ(r.waits, 0u);
  }
}

TEST(ByteCommandMenu, PlacesWidthsAndThePointer) {
  ByteRig r;
  default_places(r);
  r.inputs = {pointer(0, 0)};
  r.state->wait_limit = 1;
  r.run(menu());
  // Defaults: choice i at column 2 + 16 (i mod 3), row 160; widths of 8.
  EXPECT_EQ(r.presents, 1u);

  ByteRig p;  // places from the table; the pointer's y is halved
  // Choice 0 gets column 10, row 100; choice 1 column 30, row 100; choice 2 a row beyond the page,
  // so that its default row applies.
  store_le16(p.state->data + 0x1C71, 10);
  store_le16(p.state->data + 0x1C73, 100);
  store_le16(p.state->data + 0x1C75, 30);
  store_le16(p.state->data + 0x1C77, 100);
  store_le16(p.state->data + 0x1C79, 50);
  store_le16(p.state->data + 0x1C7B, 500);  // default row: 160
  p.inputs = {pointer(30 * 8 + 63, 2 * 117), key(&ClassicInput::confirm)};
  p.run(menu());
  EXPECT_EQ(p.result(), 2) << "(303, 117) lies in choice 1's 8 columns and 18 lines";
  ByteRig q;
  store_le16(q.state->data + 0x1C71, 10);
  store_le16(q.state->data + 0x1C73, 100);
  store_le16(q.state->data + 0x1C75, 30);
  store_le16(q.state->data + 0x1C77, 100);
  q.inputs = {pointer(30 * 8 + 64, 2 * 117), pointer(2 * 8, 2 * 10),
              key(&ClassicInput::confirm)};
  q.run(Bytes{0xA1, '{'} + quote("A") + Bytes{','} + quote("B") + Bytes{','} + quote("C") +
        Bytes{'}', 0});
  EXPECT_EQ(q.result(), 3) << "x 304 is past choice 1; choice 2 sits at (0, 0) of the table";

  ByteRig wide;  // a choice wider than 8 columns keeps its width
  store_le16(wide.state->data + 0x1C71, 40);
  store_le16(wide.state->data + 0x1C73, 0);
  store_le16(wide.state->data + 0x1C75, 0);
  store_le16(wide.state->data + 0x1C77, 0);
  // x 88 is column 11, beyond the minimum of 8 columns (x 0 to 63) but within the label's 12
  // letters (x 0 to 95). The first choice is placed at column 40 to keep it out of the way.
  wide.inputs = {pointer(8 * 11, 4), key(&ClassicInput::confirm)};
  wide.run(Bytes{0xA1, '{'} + quote("B") + Bytes{','} + quote("ABCDEFGHIJKL") + Bytes{'}', 0});
  EXPECT_EQ(wide.result(), 2) << "column 11 lies in the second choice's 12 columns";

  // An empty list must answer at once: with no choice to confirm and no input queued, a wait would
  // have nothing to end it.
  ByteRig empty;
  empty.run({0xA1, '{', '}', 0});
  EXPECT_EQ(empty.result(), 1) << "no choice: S = 1";
  EXPECT_EQ(empty.waits, 0u);
  EXPECT_EQ(empty.end, 0x3004);
}

TEST(ByteCommandMenu, Highlight) {
  TestPlanes t;
  // Eight columns from 78 would run to column 85, and the lines would run past 399, so this call
  // exercises both clips.
  classic_highlight_cells(t.p, 78, 390, 8);
  EXPECT_EQ(t.at(0, 78 * 8, 390), 7);
  EXPECT_EQ(t.at(0, 639, 399), 7) << "clipped to column 79 and line 399";
  EXPECT_EQ(t.at(0, 78 * 8 - 1, 390), 0);
  // Drawing the same cells again must undo the first call, so the highlight has to toggle pixels
  // rather than set them.
  classic_highlight_cells(t.p, 78, 390, 8);
  EXPECT_EQ(t.at(0, 639, 399), 0) << "twice restores";
  classic_highlight_cells(t.p, 0, 0, 0);
  EXPECT_EQ(t.at(0, 7, 15), 7) << "width 0 at column 0 covers column 0";
  EXPECT_EQ(t.at(0, 8, 0), 0);
}

// One grid step with the given input; the cursor's cell afterwards.
struct Step {
  uint16_t column, row;
};
// Replaces the queue with a single input and runs one pass. The cursor's cell and the key-repeat
// state live in r.state, so successive calls on the same rig behave like successive passes of a
// script.
Step step(ByteRig& r, ClassicInput in) {
  r.inputs = {in};
  classic_bytecmd_grid(*r.state, 3);
  return {r.state->grid_column, r.state->grid_row};
}

TEST(ByteCommandGrid, HeldKeyRepeats) {
  ByteRig r;
  std::vector<int> moves;
  uint16_t column = r.state->grid_column;
  for (int pass = 1; pass <= 22; ++pass) {
    const Step s = step(r, key(&ClassicInput::right));
    if (s.column != column) moves.push_back(pass);
    column = s.column;
  }
  // The first press moves at once, the first repeat comes 8 passes later and further ones every 6.
  // Four moves take the cursor from its start column 8 to 12.
  EXPECT_EQ(moves, (std::vector<int>{1, 9, 15, 21}));
  EXPECT_EQ(column, 12);
  // A pass without keys ends the hold. Without it the next press would still be counted as part of
  // the repeat.
  step(r, ClassicInput{});
  EXPECT_EQ(step(r, key(&ClassicInput::right)).column, 13) << "a release moves again at once";
  EXPECT_EQ(step(r, key(&ClassicInput::up)).row, 3) << "a new direction moves at once";
}

TEST(ByteCommandGrid, PointerCellsAndAnswers) {
  struct Case {
    uint16_t x, y;
    uint8_t doubled;
    Step cell;
  };
  // The board has 15 by 9 cells of 32 by 16 pixels, starting at (80, 16), so x 80 to 559 and y 16
  // to 159 hit it. A miss leaves the cursor on its start cell (8, 4). With doubling, y is halved
  // first: (112, 64) becomes (112, 32), which is cell (1, 1).
  const Case cases[] = {
      {80, 16, 0, {0, 0}},   {559, 159, 0, {14, 8}}, {560, 16, 0, {8, 4}},
      {79, 16, 0, {8, 4}},   {80, 15, 0, {8, 4}},    {80, 160, 0, {8, 4}},
      {80, 32, 1, {0, 0}},   {559, 318, 1, {14, 8}}, {112, 64, 1, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " doubled " << int(c.doubled));
    ByteRig r;
    r.planes.p.line_double = c.doubled;
    const Step s = step(r, pointer(c.x, c.y));
    EXPECT_EQ(s.column, c.cell.column);
    EXPECT_EQ(s.row, c.cell.row);
    // No row points at the start cell itself, so a cell other than (8, 4) means a move. A move
    // costs a second present; pointing alone gives the answer 0.
    const bool moved = s.column != 8 || s.row != 4;
    EXPECT_EQ(r.presents, moved ? 2u : 1u);
    EXPECT_EQ(r.result(), 0);
  }
  ByteRig r;
  ClassicInput click = pointer(80, 16);
  click.confirm = 1;
  // The click's y of 16 must count as it is. Halved to 8 it would lie above the board and there
  // would be no move.
  r.planes.p.line_double = 0;
  step(r, click);
  EXPECT_EQ(r.result(), 0xFFFF) << "a move with confirm";
  step(r, key(&ClassicInput::cancel));
  EXPECT_EQ(r.result(), 0xFFFF) << "cancel without a move";
  struct Selector {
    Bytes code;
    uint16_t result;
  };
  // The forms that contain 0x10, 19 answer 0xFFFF, whether the pair comes first or after a quoted
  // string; the others answer 0. None of them waits for input.
  for (const Selector& s : {Selector{{0xB8, '}'}, 0}, Selector{{0xB8, 0x13, '}'}, 0},
                            Selector{{0xB8, 0x10, 19, ',', 0x12, 0}, 0xFFFF},
                            Selector{{0xB8, 0x22, 'x', 0x22, ',', 0x10, 19, '}'}, 0xFFFF},
                            Selector{{0xB8, 0x18, 0x01, 0x03, '}'}, 0}}) {
    ByteRig g;
    // 0x1234 is neither expected answer, so each form has to write the result itself.
    store_le16(g.state->data + kByteCommandResult, 0x1234);
    g.run(s.code);
    EXPECT_EQ(g.result(), s.result);
    EXPECT_EQ(g.waits, 0u);
  }
}

TEST(ByteCommandGrid, IdleLimitAndDrawing) {
  ByteRig r;
  r.state->wait_limit = 3;
  // Three separate commands each wait once without input, and the third reaches the limit: idle
  // waits add up across commands. The idle count is back at 0 after the stop.
  const MesRunResult a = r.run({0xB8, 0x14, 0xB8, 0x14, 0xB8, 0x14, '}'});
  EXPECT_EQ(a.completion, kMesStop);
  EXPECT_EQ(r.waits, 3u);
  EXPECT_EQ(r.state->status, 3);
  EXPECT_EQ(r.state->grid_idle, 0u);

  ByteRig d;
  classic_draw_grid_cursor(*d.state);
  auto at = [&](int x, int y) { return d.planes.at(0, x, y); };
  // Points are written as board origin, plus cell times 32 or 16, plus an offset within the cell.
  // Cell (7, 4) is the middle of the 15 by 9 board.
  EXPECT_EQ(at(80 + 32 * 7 + 4, 16 + 16 * 4 + 4), 6) << "the centre cell";
  EXPECT_EQ(at(80 + 32 * 7 + 4, 16 + 4), 1) << "column 7";
  EXPECT_EQ(at(80 + 32 * 2 + 4, 16 + 16 * 2 + 4), 3);
  EXPECT_EQ(at(80 + 32 * 1 + 4, 16 + 4), 4);
  EXPECT_EQ(at(80 + 32 * 1 + 4, 16), 0) << "the top edge";
  EXPECT_EQ(at(80 + 32 * 1, 16 + 4), 0) << "the left edge";
  EXPECT_EQ(at(80 + 10, 16 + 4), 0) << "cell (0, 0)'s mark";
  EXPECT_EQ(at(80 + 12, 16 + 5), 4);
  // Here the cell and origin parts are merged: 64 + 92 is 2 x 32 + 80 + 12 and 64 + 21 is 4 x 16 +
  // 16 + 5, the point (12, 5) within cell (2, 4).
  EXPECT_EQ(at(64 + 92, 64 + 21), 7) << "marker (2, 4)'s centre";
  EXPECT_EQ(at(64 + 88, 64 + 19), 5);
  EXPECT_EQ(at(384 + 92, 64 + 21), 6) << "marker (12, 4)'s centre";
  // The two frame checks sit at (1, 1) and (30, 14) within cell (8, 4), opposite corners of the
  // frame.
  EXPECT_EQ(at(256 + 81, 64 + 17), 7) << "the cursor's frame at (8, 4)";
  EXPECT_EQ(at(256 + 110, 64 + 30), 7);
  EXPECT_EQ(at(79, 20), 0) << "nothing left of the board";
}

// A packed image: header, then the cells.
Bytes packed(uint8_t x, uint8_t y, uint8_t w, uint8_t h, const Bytes& cells) {
  // x and w count columns of 8 pixels, y and h count lines: an x of 3 becomes pixel 24.
  return Bytes{x, y, w, h} + cells;
}

TEST(ByteCommandImage, HeaderChecks) {
  struct Case {
    uint8_t w, h;
    Error error;
  };
  for (const Case& c : {Case{0, 1, Error::InvalidDimensions}, Case{81, 1, Error::InvalidDimensions},
                        Case{1, 0, Error::InvalidDimensions}, Case{80, 1, Error::None},
                        Case{1, 255, Error::None}}) {
    // The three bytes fill just one cell, yet 80 x 1 and 1 x 255 must still decode: a short stream
    // is no error, only a bad header is.
    const Bytes b = packed(0, 0, c.w, c.h, {0xFF, 0, 0});
    const ClassicImage img = classic_decode_packed_image(Allocator{}, b.data(), b.size());
    EXPECT_EQ(img.error, c.error) << int(c.w) << "x" << int(c.h);
    if (c.error == Error::None) {
      EXPECT_EQ(img.width, c.w * 8);
      EXPECT_EQ(img.height, c.h);
      EXPECT_EQ(img.pixels.size(), size_t{c.w} * 8 * c.h);
    }
  }
}

TEST(ByteCommandImage, CellsAndEscapes) {
  // Two columns of two rows: column 0 from literal cells, column 1 copied
  // from row 0 of the column to the left.
  const Bytes b = packed(3, 7, 2, 2, {0xFF, 0x00, 0x00, 0x0F, 0xF0, 0x00, 0xE9, 0x00, 0x41});
  // A cell is three bytes, one per plane, for 8 pixels with the high bit leftmost, and cells run
  // down a column before moving right. 0x0F, 0xF0, 0x00 therefore gives four pixels of 2, then
  // four of 1. The escape 0xE9, 0x00, 0x41 fills both cells of column 1.
  const ClassicImage img = classic_decode_packed_image(Allocator{}, b.data(), b.size());
  ASSERT_EQ(img.error, Error::None);
  EXPECT_EQ(img.x, 24);
  EXPECT_EQ(img.y, 7);
  const uint8_t* p = img.pixels.data();
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(p[8], 1) << "column 1, row 0 copies column 0, row 0";
  EXPECT_EQ(p[16 + 0], 2) << "row 1: bits of plane 1 in the left half";
  EXPECT_EQ(p[16 + 4], 1);
  EXPECT_EQ(p[16 + 8], 2);
  EXPECT_EQ(img.palette[1], kClassicStartPalette[1]);
  // Entry 9 takes start colour 1, eight below it, not start colour 9.
  EXPECT_EQ(img.palette[9], kClassicStartPalette[1]);

  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<uint8_t> first_pixels;  // pixel 0 of each cell, column by column
  };
  // Pixel 0 adds the top bits of the three bytes with weights 1, 2 and 4, so the literal 0xE9,
  // 0x00, 0xFF gives 1 + 0 + 4 = 5. In the overlapping copy, rows 1 to 3 each read the row above,
  // so the decoder has to copy cell by cell, going downwards.
  const Case cases[] = {
      {"0xE9 0xE9 is a literal cell", packed(0, 0, 1, 1, {0xE9, 0xE9, 0x00, 0xFF}), {5}},
      {"a short stream leaves zero cells", packed(0, 0, 2, 1, {0xFF, 0xFF}), {3, 0}},
      {"a lone 0xE9 at the end stops", packed(0, 0, 2, 1, {0x80, 0x00, 0x00, 0xE9}), {1, 0}},
      {"a copy from rows past the height gives zeros",
       packed(0, 0, 2, 1, {0x80, 0x80, 0x80, 0xE9, 0x05, 0x40}), {7, 0}},
      {"a copy may read cells it has just written",
       packed(0, 0, 1, 4, {0x80, 0x00, 0x00, 0xE9, 0x00, 0x02}), {1, 1, 1, 1}},
      {"a copy stops at the last column",
       packed(0, 0, 1, 1, {0x80, 0x00, 0x00, 0xE9, 0x00, 0x3F}), {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ClassicImage img = classic_decode_packed_image(Allocator{}, c.bytes.data(),
                                                         c.bytes.size());
    ASSERT_EQ(img.error, Error::None);
    const uint32_t w = img.width / 8;
    std::vector<uint8_t> got;
    // Walks column by column to match the stream's order, although the pixels are stored row by
    // row.
    for (uint32_t col = 0; col < w; ++col)
      for (uint32_t row = 0; row < img.height; ++row)
        got.push_back(img.pixels.data()[row * img.width + col * 8]);
    EXPECT_EQ(got, c.first_pixels);
  }
}

TEST(ByteCommandImage, ShowOnThePage) {
  const Bytes image = packed(2, 10, 1, 2, {0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00});
  ByteRig named;
  named.files["P"] = image;
  // A value that differs from the start palette, so the check below proves that showing the image
  // loads its palette.
  named.planes.p.palette16[3] = 0x123;
  const MesRunResult r = named.run(Bytes{0xAD} + quote("P") + Bytes{0});
  EXPECT_EQ(r.error, Error::None);
  EXPECT_EQ(named.planes.at(0, 16, 10), 7);
  EXPECT_EQ(named.planes.at(0, 23, 10), 7);
  EXPECT_EQ(named.planes.at(0, 16, 11), 1);
  EXPECT_EQ(named.planes.at(0, 17, 11), 0);
  EXPECT_EQ(named.planes.p.palette16[3], kClassicStartPalette[3]);
  EXPECT_EQ(named.presents, 1u);
  EXPECT_EQ(named.state->data[0x9000], 2) << "the file is copied to the image offset";

  ByteRig memory;  // from the data memory at the image offset
  std::copy(image.begin(), image.end(), memory.state->data + 0x9000);
  memory.run({0xAD, 0});
  EXPECT_EQ(memory.planes.at(0, 16, 10), 7);
  EXPECT_EQ(memory.presents, 1u);

  ByteRig offset;  // `@` element 2 with a high byte of 0x20 or more moves it
  // 0x1C61 is 0x1C5D + 4, the third 16-bit element. The image is stored only at 0x4000, so the
  // pixel can appear only if the moved offset is used.
  store_le16(offset.state->data + 0x1C61, 0x4000);
  std::copy(image.begin(), image.end(), offset.state->data + 0x4000);
  offset.run({0xAD, 0});
  EXPECT_EQ(offset.planes.at(0, 16, 10), 7);

  // A refused header, a missing file and a short file draw nothing; each
  // load is a poll point all the same: the pass after it presents.
  ByteRig bad;
  // A valid 1 x 1 header with two of its cell's three bytes. Decoded like a short stream it would
  // put colour 3 at (0, 0), so the 0 expected there shows that the file is refused before drawing.
  bad.files["SHORT"] = {0, 0, 1, 1, 0xFF, 0xFF};
  // Offset 2 of the header is the width, and 81 columns is one over the limit. This serves the
  // first 0xAD, which has no name and reads the data memory.
  bad.state->data[0x9002] = 81;
  bad.run(Bytes{0xAD, 0xAD} + quote("NONE") + Bytes{0xAD} + quote("SHORT") + quote("k") +
          Bytes{0});
  EXPECT_EQ(bad.presents, 2u);
  EXPECT_EQ(bad.planes.at(0, 0, 0), 0);
  EXPECT_EQ(bad.line(), "k");
}

}  // namespace
}  // namespace kz3::testing
