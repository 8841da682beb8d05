// The animation channels on a real runtime: programs from a record table
// built in the test or from a code bank, the instructions' timing and loops,
// draw records narrow and wide, the composite, palette commands, stale
// points after a table is replaced, and the channel services (define, start,
// run to the end, finish, surfaces and delay), through core 26 as well.
#include <gtest/gtest.h>

#include "brenn95/brenn95_fixture.h"
#include "runtimes/brenn95/brenn95_anim.h"

namespace kz3::b95test {
namespace {

// The program index takes bytes 1 to 20, two for each of programs 0 to 9, so record 0 begins right
// behind it.
constexpr uint64_t kRecords = 21;
constexpr uint64_t kProgramAt = 200;  // where the tables below put program 0

// Stores little-endian and first grows the buffer with zeros when needed, so a caller may write
// past the current end.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2, 0);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A narrow (17-byte) record.
std::vector<uint8_t> narrow(uint8_t kind, std::initializer_list<uint16_t> words) {
  // Byte 0 is the kind and bytes 1 to 16 hold up to eight words. A ninth would stretch the record
  // to 19 bytes and shift the ones after it.
  std::vector<uint8_t> r(17, 0);
  r[0] = kind;
  size_t at = 1;
  for (uint16_t w : words) {
    put16(r, at, w);
    at += 2;
  }
  return r;
}

// A record table: records 0.. at 21, program 0 at 200 (program p at the
// offsets given after it).
std::vector<uint8_t> table(const std::vector<std::vector<uint8_t>>& records,
                           const std::vector<uint8_t>& program) {
  std::vector<uint8_t> t(kRecords, 0);
  for (const auto& r : records) t.insert(t.end(), r.begin(), r.end());
  // Ten records fit, as 21 + 10 * 17 = 191. An eleventh would end at 208 and be cut by the resize
  // below.
  if (t.size() > kProgramAt) ADD_FAILURE() << "records overlap the program";
  t.resize(kProgramAt, 0);
  put16(t, 1, kProgramAt);
  t.resize(kProgramAt);
  t.insert(t.end(), program.begin(), program.end());
  return t;
}

// A runtime with ANIM.DAT loaded as the record table, narrow records,
// S0 = 1 and S1 = 2 (off screen), the run state set.
struct AnimRig : Brenn95Rig {
  explicit AnimRig(const std::vector<uint8_t>& anim = {}) {
    // Written before create(), because a file added to the game folder afterwards is not found;
    // the stale table test relies on that.
    if (!anim.empty()) game_file("CG/ANIM.DAT", bytes_text(anim));
    EXPECT_EQ(create(), Error::None);
    Brenn95AnimHooks& a = rt().anim_hooks;
    if (!anim.empty()) EXPECT_EQ(brenn95_animation_load_table(rt(), 0, "ANIM.DAT"), Error::None);
    a.wide_records = 0;
    a.surfaces[0] = 1;
    a.surfaces[1] = 2;
  }
  Brenn95AnimationChannel& ch(uint32_t c = 0) { return rt().anim_hooks.channels[c]; }
  Error tick(uint16_t flags = 0) { return brenn95_animation_tick(rt(), flags); }
  // The channel's place relative to program 0.
  int64_t at(uint32_t c = 0) {
    // Meaningful only for programs placed at kProgramAt. Tests that use a code bank compare the
    // raw position instead.
    return static_cast<int64_t>(ch(c).current.position) - static_cast<int64_t>(kProgramAt);
  }
  uint8_t& px(uint32_t surface, uint32_t x, uint32_t y) {
    const Brenn95Surface& s = rt().raster->surfaces[surface];
    // Rows lie stride bytes apart. The result is a reference, so tests also set pixels through it;
    // x and y must lie inside the surface.
    return s.pixels[uint64_t{y} * s.stride + x];
  }
  // Define comes first, since starting an undefined channel is an error. A failed ASSERT here
  // leaves only run(), not the test that called it.
  void run(uint32_t c = 0) {
    ASSERT_EQ(brenn95_channel_define(rt(), c, 0), Error::None);
    ASSERT_EQ(brenn95_channel_start(rt(), c), Error::None);
  }
};

TEST(Brenn95Anim, InstructionsMoveOneStepATick) {
  // Record 0 exchanges pixel (0, 0) of S1 with pixel (1, 0).
  const std::vector<uint8_t> swap = narrow(0x23, {0, 0, 1, 1, 1, 0});
  struct Case {
    const char* what;
    std::vector<uint8_t> program;
    std::vector<int64_t> places;  // after each tick
    // 255 is running and 0 stopped; 1, used in the finish test, is running until the next
    // instruction 1.
    uint8_t state;                // after the last
  };
  // In loop A, instruction 5 sets the count to 2 and 6 jumps back while it is not 0: draw, 6 (2 to
  // 1), draw, 6 (1 to 0), draw, 6 passes on. That is one draw more than the count. A wait of 3
  // holds for three ticks after the one that read it, so the nop runs on the fifth.
  const Case cases[] = {
      {"a wait of 3 runs the nop four ticks later", {2, 3, 0, 255}, {2, 2, 2, 2, 3, 4}, 0},
      {"loop A: 5 2, draw, 6 draws three times",
       {5, 2, 20, 6, 255},
       {2, 3, 2, 3, 2, 3, 4, 5},
       0},
      {"loop B likewise", {7, 1, 20, 8, 4}, {2, 3, 2, 3, 4, 5}, 0},
      {"restart goes back to the start", {0, 3}, {1, 0, 1, 0}, 255},
      {"instruction 1 leaves a started channel running", {1, 1, 4}, {1, 2, 3}, 0},
  };
  for (const Case& c : cases) {
    AnimRig rig(table({swap}, c.program));
    rig.run();
    std::vector<int64_t> places;
    for (size_t i = 0; i < c.places.size(); ++i) {
      ASSERT_EQ(rig.tick(), Error::None) << c.what;
      places.push_back(rig.at());
    }
    EXPECT_EQ(places, c.places) << c.what;
    EXPECT_EQ(rig.ch().state, c.state) << c.what;
  }
  // The loop of three draws swapped the pixels (an odd count).
  AnimRig rig(table({swap}, {5, 2, 20, 6, 255}));
  rig.run();
  // Three exchanges turn 5, 9 into 9, 5, back into 5, 9 and again into 9, 5. An even number of
  // draws would look like none.
  rig.px(2, 0, 0) = 5;
  rig.px(2, 1, 0) = 9;
  for (int i = 0; i < 8; ++i) ASSERT_EQ(rig.tick(), Error::None);
  EXPECT_EQ(rig.px(2, 0, 0), 9);
  EXPECT_EQ(rig.px(2, 1, 0), 5);
  // The last instruction 6 finds the count at 0 and still takes one off, so the byte wraps to 255.
  EXPECT_EQ(rig.ch().loop_a_count, 255);
}

TEST(Brenn95Anim, FinishStopsRunningChannelsAtTheirNextInstructionOne) {
  AnimRig rig(table({}, {0, 1, 3}));
  rig.run(0);
  ASSERT_EQ(brenn95_channel_define(rig.rt(), 1, 0), Error::None);  // defined, stopped
  // Finishing only marks a running channel, 255 to 1, and leaves it to stop itself; the stopped
  // channel 1 stays at 0.
  ASSERT_EQ(brenn95_channels_finish(rig.rt()), Error::None);
  EXPECT_EQ(rig.ch(0).state, 1);
  EXPECT_EQ(rig.ch(1).state, 0);
  ASSERT_EQ(rig.tick(), Error::None);  // the nop
  EXPECT_EQ(rig.ch(0).state, 1);
  ASSERT_EQ(rig.tick(), Error::None);  // instruction 1 stops it
  EXPECT_EQ(rig.ch(0).state, 0);
  EXPECT_EQ(rig.at(0), 2);
}

TEST(Brenn95Anim, TickErrorsLeaveTheChannelInPlace) {
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> records;
    std::vector<uint8_t> program;
    Error error;
  };
  // Opcode n draws record n - 20, at 21 + 17 * (n - 20). For 18 that is 21 - 34 = -13, before the
  // table; for 220 it is 21 + 3400 = 3421, past the table's 201 bytes. The composite's source
  // would end at x 639 + 2 = 641.
  const Case cases[] = {
      {"opcode 18 lies before the records", {}, {18}, Error::InvalidBrenn95AnimationRecord},
      {"opcode 9 too", {}, {9}, Error::InvalidBrenn95AnimationRecord},
      {"a record past the table", {}, {20 + 200}, Error::TruncatedBrenn95Animation},
      {"a wait without its operand", {}, {2}, Error::TruncatedBrenn95Animation},
      {"a palette past the table", {}, {150, 0, 0}, Error::TruncatedBrenn95Animation},
      {"a fill on surface 99",
       {narrow(0x60, {0, 0, 1, 1, 3})},
       {20},
       Error::None},  // S0 = 99 set below
      {"x + width = 0", {narrow(0x60, {0, 0, 0, 1, 3})}, {20}, Error::RasterRectangleOutOfBounds},
      {"a composite reaching past its source",
       {narrow(0x50, {639, 0, 2, 1, 0, 0, 0, 0})},
       {20},
       Error::RasterRectangleOutOfBounds},
  };
  for (const Case& c : cases) {
    AnimRig rig(table(c.records, c.program));
    rig.run(0);
    rig.run(1);
    Error want = c.error;
    // Error::None only marks the surface case: S0 can be given its bad number once the rig exists,
    // and the expected error is put in with it.
    if (c.error == Error::None) {
      rig.rt().anim_hooks.surfaces[0] = 99;
      want = Error::InvalidRasterSurface;
    }
    EXPECT_EQ(rig.tick(), want) << c.what;
    EXPECT_EQ(rig.at(0), 0) << c.what;
    EXPECT_EQ(rig.at(1), 0) << c.what << ": the channels after it wait";
  }
  // A loop end whose counter is left but whose begin was never seen.
  AnimRig rig(table({}, {8}));
  rig.run();
  // Set by hand, so there is a count to spend but no place to jump back to. The failed tick must
  // not spend it.
  rig.ch().loop_b_count = 1;
  EXPECT_EQ(rig.tick(), Error::UndefinedBrenn95AnimationLoop);
  EXPECT_EQ(rig.ch().loop_b_count, 1);
}

TEST(Brenn95Anim, RecordsSitAtBasePlus21AndOpcode19ReadsBasePlus4) {
  // Narrow: record 19 - 20 = -1 at 21 - 17 = 4, inside the program index.
  std::vector<uint8_t> t = table({}, {19, 255});
  const std::vector<uint8_t> fill = narrow(0x60, {3, 4, 2, 1, 7});
  // The copy fills bytes 4 to 20. It overwrites the index from the high byte of program 1's entry
  // on and ends just before record 0.
  std::copy(fill.begin(), fill.end(), t.begin() + 4);
  put16(t, 1, kProgramAt);  // program 0's entry survives (bytes 1-2)
  AnimRig rig(t);
  rig.run();
  ASSERT_EQ(rig.tick(), Error::None);
  EXPECT_EQ(rig.px(1, 3, 4), 7);
  EXPECT_EQ(rig.px(1, 4, 4), 7);
  EXPECT_EQ(rig.px(1, 5, 4), 15);  // surfaces start filled with 15
}

TEST(Brenn95Anim, WideRecordsFromTheCodeBankAtItsBase) {
  // The bank: record base 100, program 0 at base + 120, record 0 at base + 21:
  // a wide copy (type 1, key off) of x 8..23, rows 2..3 of S0 onto S1 at x 16,
  // row 5; program 0 draws it and restarts.
  AnimRig rig;
  Brenn95Runtime& r = rig.rt();
  ASSERT_EQ(brenn95_alloc_bank(r.banks, 0, 512), Error::None);
  uint8_t* bank = r.banks.banks[0].data;
  store_le16(r.guest + 2148, 0);
  store_le16(r.guest + 2138, 100);
  // Index entries count from the record base, so 120 leads to 100 + 120 = 220 in the bank, where
  // the two program bytes go.
  store_le16(bank + 100 + 1, 120);
  // The x values are single bytes in columns of 8 pixels and the y values little-endian words:
  // column 1 starts at x 8, column 2 ends at 2 * 8 + 7 = 23, rows 2 and 3 follow their columns,
  // and the target is column 2, x 16, at row 5.
  const uint8_t rec[10] = {0x11, 1, 2, 0, 2, 3, 0, 2, 5, 0};
  std::memcpy(bank + 100 + 21, rec, sizeof rec);
  bank[220] = 20;
  bank[221] = 3;
  r.anim_hooks.code_bank_records = 1;
  r.anim_hooks.wide_records = 1;
  ASSERT_EQ(brenn95_channel_define(r, 0, 0), Error::None);
  EXPECT_EQ(rig.ch().start.position, 220u);
  EXPECT_EQ(rig.ch().start.flags, 0);
  ASSERT_EQ(brenn95_channel_start(r, 0), Error::None);
  // Each source pixel holds its own x, so a copied value tells its column: 8 arrives at x 16 and
  // 23 at x 31, while the neighbours keep the initial 15.
  for (uint32_t x = 0; x < 32; ++x) rig.px(1, x, 2) = rig.px(1, x, 3) = static_cast<uint8_t>(x);
  ASSERT_EQ(rig.tick(), Error::None);
  EXPECT_EQ(rig.px(2, 16, 5), 8);
  EXPECT_EQ(rig.px(2, 31, 6), 23);
  EXPECT_EQ(rig.px(2, 32, 5), 15);
  EXPECT_EQ(rig.px(2, 15, 5), 15);
  // A base past the bank.
  ASSERT_EQ(rig.tick(), Error::None);
  // The restart has just brought the channel back to 220. The base is read again by the next tick,
  // so a change made under a running channel is caught there.
  store_le16(r.guest + 2138, 600);
  EXPECT_EQ(rig.tick(), Error::InvalidBrenn95AnimationBank);
  EXPECT_EQ(rig.ch().current.position, 220u);
}

TEST(Brenn95Anim, DefinePicksTheProgramFromTheIndexAtItsBase) {
  AnimRig rig;
  Brenn95Runtime& r = rig.rt();
  ASSERT_EQ(brenn95_alloc_bank(r.banks, 0, 400), Error::None);
  uint8_t* bank = r.banks.banks[0].data;
  struct Case {
    uint16_t base;
    uint32_t channel, program;
    uint16_t entry;
    Error error;
    uint64_t start;
  };
  // A start is base + entry, as in 100 + 0x40 = 164. 100 + 300 = 400 is the first byte past the
  // 400-byte bank and is refused. Base 399 lies inside, but its index entry would begin at 400;
  // base 401 is outside and has an error of its own.
  const Case cases[] = {
      {0, 0, 3, 0x0040, Error::None, 64},
      {100, 0, 3, 0x0040, Error::None, 164},
      {100, 9, 9, 2, Error::None, 102},
      {100, 10, 0, 2, Error::InvalidBrenn95AnimationChannel, 0},
      {100, 0, 10, 2, Error::InvalidBrenn95AnimationProgram, 0},
      {100, 0, 3, 300, Error::TruncatedBrenn95Animation, 0},  // start past the bank
      {399, 0, 0, 0, Error::TruncatedBrenn95Animation, 0},    // the index past the bank
      {401, 0, 0, 0, Error::InvalidBrenn95AnimationBank, 0},
  };
  for (const Case& c : cases) {
    store_le16(r.guest + 2138, c.base);
    // Writes the entry only when both its bytes fit in the bank, which leaves out bases 399 and
    // 401.
    if (c.base + 2 * c.program + 3 <= 400) store_le16(bank + c.base + 1 + 2 * c.program, c.entry);
    EXPECT_EQ(brenn95_channel_define(r, c.channel, c.program), c.error) << c.base << " " << c.program;
    if (c.error == Error::None) EXPECT_EQ(rig.ch(c.channel).start.position, c.start);
  }
  // The record table as the source.
  r.anim_hooks.code_bank_records = 0;
  // The source is now the table and none is loaded, so define has nothing to read.
  EXPECT_EQ(brenn95_channel_define(r, 0, 0), Error::MissingBrenn95AnimationAsset);
  EXPECT_EQ(brenn95_channel_start(r, 5), Error::UndefinedBrenn95AnimationChannel);
}

TEST(Brenn95Anim, AReplacedTableMakesItsPointsStale) {
  std::vector<uint8_t> t = table({}, {0, 0, 0, 3});
  AnimRig rig(t);
  rig.game_file("CG/OTHER.DAT", bytes_text(t));
  rig.run();
  ASSERT_EQ(rig.tick(), Error::None);
  // OTHER.DAT came after create() and is not found, yet the old table is dropped all the same: a
  // failed load does not keep the previous one.
  ASSERT_EQ(brenn95_animation_load_table(rig.rt(), 0, "OTHER.DAT"), Error::Brenn95AssetNotFound);
  EXPECT_EQ(rig.rt().anim_hooks.has_table, 0);
  // The source stays the table, so channels do not fall back to the code bank after a failed load.
  EXPECT_EQ(rig.rt().anim_hooks.code_bank_records, 0);
  EXPECT_EQ(rig.ch().state, 1);  // the load finished the channels
  EXPECT_EQ(rig.tick(), Error::StaleBrenn95AnimationPointer);
  EXPECT_EQ(rig.at(), 1);
  // A table loaded again is new as well; the empty name drops it.
  EXPECT_EQ(brenn95_animation_load_table(rig.rt(), 0, "ANIM.DAT"), Error::None);
  // The file and its bytes are the same, but the channel still points into the earlier load, so it
  // has to be defined anew.
  EXPECT_EQ(rig.tick(), Error::StaleBrenn95AnimationPointer);
  EXPECT_EQ(rig.rt().guest[22864], 'A');  // the names were recorded
  EXPECT_EQ(brenn95_animation_load_table(rig.rt(), 0, std::nullopt), Error::None);
  EXPECT_EQ(rig.rt().anim_hooks.code_bank_records, 1);
}

TEST(Brenn95Anim, PausedByTheScriptFlagsAndHeldByTheDelay) {
  AnimRig rig(table({}, {0, 0, 0, 0, 255}));
  rig.run();
  const uint16_t v[3] = {1, 2, 2};
  ASSERT_EQ(brenn95_animation_set_params(rig.rt(), v, 3), Error::None);
  // A paused tick does not count the delay down either. The next two ticks take it from 2 to 0,
  // and the third moves the channel.
  ASSERT_EQ(rig.tick(2), Error::None);
  EXPECT_EQ(rig.rt().anim_hooks.delay, 2u);
  EXPECT_EQ(rig.at(), 0);
  ASSERT_EQ(rig.tick(), Error::None);
  ASSERT_EQ(rig.tick(), Error::None);
  EXPECT_EQ(rig.at(), 0);
  ASSERT_EQ(rig.tick(), Error::None);
  EXPECT_EQ(rig.at(), 1);
  const uint16_t w[3] = {4, 5, 9};
  // With a count of 2 only the surfaces are taken; the 9 must not reach the delay.
  ASSERT_EQ(brenn95_animation_set_params(rig.rt(), w, 2), Error::None);
  EXPECT_EQ(rig.rt().anim_hooks.surfaces[0], 4u);
  EXPECT_EQ(rig.rt().anim_hooks.surfaces[1], 5u);
  EXPECT_EQ(rig.rt().anim_hooks.delay, 0u);
}

TEST(Brenn95Anim, CompositeShowsBThroughTheTransparentPixelsOfA) {
  // Type 5, K = 0x52: A = S1 (bit 1), B = S0 (bit 0 clear), C = S0 (bit 2 clear).
  AnimRig rig(table({narrow(0x52, {0, 0, 3, 1, 10, 0, 20, 1})}, {20, 255}));
  // Static, so that the callback can use it without a capture, and cleared because it outlives a
  // single run of the test.
  static std::vector<Brenn95Rect> presents;
  presents.clear();
  rig.rt().raster->ops.present = [](void*, const Brenn95Surface&, uint8_t, const uint8_t*,
                                    Brenn95Rect r) {
    presents.push_back(r);
    return Error::None;
  };
  rig.run();
  rig.px(2, 0, 0) = 4;
  rig.px(2, 1, 0) = 0;  // the transparent index
  rig.px(2, 2, 0) = 6;
  for (uint32_t x = 10; x < 13; ++x) rig.px(1, x, 0) = 50 + static_cast<uint8_t>(x);
  ASSERT_EQ(rig.tick(), Error::None);
  // A holds 4, 0, 6 and B holds 60, 61, 62, so C gets 4, 61, 6: only the middle pixel of A lets B
  // through.
  EXPECT_EQ(rig.px(1, 20, 1), 4);
  EXPECT_EQ(rig.px(1, 21, 1), 61);
  EXPECT_EQ(rig.px(1, 22, 1), 6);
  EXPECT_TRUE(presents.empty()) << "C is not the display surface";

  // Onto the display surface it needs an applied palette.
  Brenn95DrawCommand c;
  c.tag = Brenn95DrawTag::Composite;
  // A direct command names surfaces by number: A is 2, B is 1 and C is 0, the display. The pixels
  // set above are still there, so x 31 shows 61 again.
  c.source = 2;
  c.destination = 1;
  c.third = 0;
  c.rect = {0, 0, 3, 1};
  rig.rt().raster->palette_applied = 1;
  c.x = 10;
  c.third_x = 30;
  c.third_y = 2;
  ASSERT_EQ(brenn95_draw_command(rig.rt(), c), Error::None);
  ASSERT_EQ(presents.size(), 1u);
  EXPECT_EQ(presents[0].x, 30u);
  EXPECT_EQ(presents[0].y, 2u);
  EXPECT_EQ(presents[0].width, 3u);
  EXPECT_EQ(rig.px(0, 31, 2), 61);
  rig.rt().raster->palette_applied = 0;
  EXPECT_EQ(brenn95_draw_command(rig.rt(), c), Error::Brenn95PaletteNotApplied);
  // The palette is still not applied, yet the surface number is what gets refused.
  c.third = 16;
  EXPECT_EQ(brenn95_draw_command(rig.rt(), c), Error::InvalidRasterSurface);
}

TEST(Brenn95Anim, PaletteCommandsKeepTheTargetsTransparentEntry) {
  struct Case {
    const char* what;
    Brenn95DrawCommand command;
    uint32_t entry;           // an entry the command sets
    uint8_t applied[4];       // its applied bytes afterwards
  };
  std::vector<uint8_t> rgb(768);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i);
  Brenn95DrawCommand one;
  one.tag = Brenn95DrawTag::PaletteEntry;
  one.entry = 3;
  // Each nibble becomes the high half of one byte, lowest nibble first: 0x4321 gives 10, 20, 30,
  // 40 in hex, and 0x0F00 gives 0, 0, F0, 0.
  one.value = 0x4321;
  Brenn95DrawCommand sixteen;
  sixteen.tag = Brenn95DrawTag::Palette16;
  for (uint16_t i = 0; i < 16; ++i) sixteen.values[i] = 0x0F00;
  Brenn95DrawCommand all;
  all.tag = Brenn95DrawTag::Palette256;
  // The command refers to these bytes through a span, so rgb must outlive the command and its copy
  // in cases. Entry 7 reads bytes 21 to 23.
  all.palette = rgb;
  const Case cases[] = {
      {"one entry", one, 3, {0x10, 0x20, 0x30, 0x40}},
      {"sixteen", sixteen, 7, {0, 0, 0xF0, 0}},
      {"256 from 768 bytes", all, 7, {21, 22, 23, 0}},
  };
  for (const Case& c : cases) {
    AnimRig rig;
    Brenn95Runtime& r = rig.rt();
    // The transparent entry must differ from the entry checked below, or the marker bytes and the
    // new colour would contradict each other.
    r.raster->key_colour = 7 == c.entry ? 5 : 7;
    const uint32_t key = r.raster->key_colour;
    std::memset(r.guest + 7160 + 4 * key, 0xAA, 4);
    std::memset(r.guest + 8892 + 4 * key, 0xBB, 4);
    ASSERT_EQ(brenn95_draw_command(r, c.command), Error::None) << c.what;
    EXPECT_EQ(0, std::memcmp(r.guest + 8892 + 4 * c.entry, c.applied, 4)) << c.what;
    EXPECT_EQ(0, std::memcmp(r.guest + 7160 + 4 * c.entry, c.applied, 4)) << c.what;
    EXPECT_EQ(r.guest[7160 + 4 * key], 0xAA) << c.what;
    // The raster's palette must match the guest's applied one in full: 256 entries of 4 bytes.
    EXPECT_EQ(0, std::memcmp(r.raster->applied_palette, r.guest + 8892, 1024)) << c.what;
  }
  AnimRig rig;
  all.palette = std::span<const uint8_t>(rgb).first(767);
  EXPECT_EQ(brenn95_draw_command(rig.rt(), all), Error::InvalidBrenn95AnimationPalette);
}

TEST(Brenn95Anim, Instruction150LoadsAPaletteFromTheTableUnlessRecordsAreWide) {
  std::vector<uint8_t> t = table({}, {150, 0, 1, 255});
  for (size_t i = 0; i < 768; ++i) t.push_back(0x40);
  // The operand is an offset from the start of the table. The four program bytes end at 204, where
  // the 768 palette bytes begin, so 204 replaces the placeholder 0, 1.
  put16(t, kProgramAt + 1, static_cast<uint16_t>(kProgramAt + 4));
  for (uint8_t wide : {0, 1}) {
    AnimRig rig(t);
    rig.rt().anim_hooks.wide_records = wide;
    rig.run();
    const uint8_t before = rig.rt().guest[8892 + 4 * 9];
    ASSERT_EQ(rig.tick(), Error::None);
    // Narrow, the instruction takes its two operand bytes and moves 3. Wide, it moves past the
    // opcode alone and leaves the palette as it was.
    EXPECT_EQ(rig.at(), wide ? 1 : 3);
    EXPECT_EQ(rig.rt().guest[8892 + 4 * 9], wide ? before : 0x40);
  }
}

TEST(Brenn95Anim, RunToEndDrivesTheChannelUntilItStopsOrSkipIsHeld) {
  {
    AnimRig rig(table({}, {0, 0, 0, 255}));
    // The call keeps going until the channel stops, so the test cannot move the fake clock by hand
    // meanwhile. The step is set back to 0 afterwards because fake() is shared.
    fake().tick_step = 1;
    ASSERT_EQ(brenn95_channel_define(rig.rt(), 0, 0), Error::None);
    ASSERT_EQ(brenn95_channel_run_to_end(rig.rt(), 0), Error::None);
    EXPECT_EQ(rig.ch().state, 0);
    EXPECT_EQ(rig.at(), 4);
    EXPECT_EQ(rig.rt().lock_count, 0u);
    fake().tick_step = 0;
  }
  {
    AnimRig rig(table({}, {0, 3}));
    // This program restarts for ever, so only the held key can end the call. The channel is left
    // running, not stopped.
    rig.launcher.keys.insert(224);  // left Ctrl
    ASSERT_EQ(brenn95_channel_define(rig.rt(), 0, 0), Error::None);
    ASSERT_EQ(brenn95_channel_run_to_end(rig.rt(), 0), Error::None);
    EXPECT_EQ(rig.ch().state, 255);
    EXPECT_EQ(rig.at(), 0);
  }
}

TEST(Brenn95Anim, Core26DrivesTheChannelsThroughTheFrameStep) {
  // Record 0 fills 2 x 1 of S0 with 9; program 0 waits one tick, fills, stops.
  AnimRig rig(table({narrow(0x60, {5, 6, 2, 1, 9})}, {2, 1, 20, 255}));
  Brenn95Mes m;
  m.core(26, {b95_num(8), b95_str("ANIM.DAT")});
  m.core(26, {b95_num(9), b95_num(1)});  // narrow records
  // Makes surface 2 S0 and surface 1 S1, the reverse of the rig's own setting, so the fill below
  // must land on surface 2.
  m.core(26, {b95_num(10), b95_num(2), b95_num(1)});
  m.core(26, {b95_num(0), b95_num(4), b95_num(0)});
  m.core(26, {b95_num(1), b95_num(4)});
  m.end();
  ASSERT_EQ(rig.run_script(m.finish()), Error::None);
  EXPECT_EQ(rig.ch(4).state, 255);
  store_le32(rig.rt().guest + 8324, 0x10000);
  // The first step reads the wait, the second is held by it and the third draws. The closing 255
  // is not reached.
  for (int i = 0; i < 3; ++i) {
    fake().now += 15;
    ASSERT_EQ(brenn95_frame_step(rig.rt(), 0), Error::None);
  }
  EXPECT_EQ(rig.px(2, 5, 6), 9);
  EXPECT_EQ(rig.px(2, 6, 6), 9);
  EXPECT_EQ(rig.px(2, 7, 6), 15);
  // Selector 7 stops every channel.
  Brenn95Mes stop;
  // Starts channel 4 again right before selector 7, so there is a running channel to stop.
  stop.core(26, {b95_num(1), b95_num(4)});
  stop.core(26, {b95_num(7)});
  stop.end();
  ASSERT_EQ(rig.run_script(stop.finish()), Error::None);
  EXPECT_EQ(rig.ch(4).state, 0);
}

}  // namespace
}  // namespace kz3::b95test
