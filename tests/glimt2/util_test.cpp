// glimt2/util_test.cpp: the Util calls 90..125, over the recording executor
// and engine of the System tests.
#include <gtest/gtest.h>

#include "gfx/gfx_command.h"
#include "glimt2/glimt2_fixture.h"
#include "saves/save_fixture.h"

namespace kz3::testing {
namespace {

// Makes Util calls on a driver whose memory is the test image, then checks the bytes, reports,
// frames and sleeps they leave. SetUp gives the driver writable palette tables and a recording
// executor; util() packs the arguments and calls, and the helpers read the image at fixed offsets.
// Commands with tag 0 are reports: they are recorded and answered with None, while the others also
// go on to glimt2_exec_command. Recordings pile up during a test, so tests that count per case
// clear them in between.
class Glimt2UtilTest : public Glimt2Test {
 public:
  void SetUp() override {
    Glimt2Test::SetUp();
    saves.backend.memory = &rig.memory;
    glimt2_driver_init(d, &rig.t, &s, &saves.backend);
    tables = std::make_unique<Glimt2PaletteTables>();
    d.tables = tables.get();
    d.exec = [](Glimt2State& st, const Glimt2Command& c) {
      // The lambda captures nothing, so it reaches the fixture through `current`, which must point
      // to a Glimt2UtilTest for this cast to be valid.
      auto& self = static_cast<Glimt2UtilTest&>(*current);
      self.sent.push_back(c);
      if (c.tag == 0) return Error::None;
      return glimt2_exec_command(st, c);
    };
  }
  // Parameter 0 is the Util number; the arguments follow.
  Error util(uint32_t n, std::initializer_list<uint32_t> args = {}) {
    Params q;
    q.num(n);
    for (uint32_t a : args) q.num(a);
    return glimt2_util_call(d, n, q.p);
  }
  uint8_t* vm(uint64_t at) { return rig.image.data() + at; }
  // An entry takes four bytes, so entry 16 is at 0x802040, and the 256 entries end at 0x802400,
  // where the saved copy begins.
  uint8_t* entry(uint32_t i) { return vm(0x802000 + 4 * i); }
  uint8_t* saved(uint32_t i) { return vm(0x802400 + 4 * i); }
  std::vector<uint16_t> reports() const {
    std::vector<uint16_t> out;
    for (const auto& c : sent)
      if (c.tag == 0) out.push_back(c.diag.kind);
    return out;
  }
  std::vector<uint32_t> sleeps() const {
    std::vector<uint32_t> out;
    for (const auto& c : rig.commands)
      if (c.number == EngineCommandKind::Sleep) out.push_back(engine_command_payload<CmdValue>(c).value);
    return out;
  }

  SaveDir saves;
  Glimt2Driver d;
  std::unique_ptr<Glimt2PaletteTables> tables;
  std::vector<Glimt2Command> sent;
};

TEST_F(Glimt2UtilTest, SavePaletteClipsWarnsAndRefuses) {
  struct Case {
    int32_t start, count;
    Error want;
    size_t warnings;
    uint32_t first_copied, end_copied;  // [first, end) copied
  };
  // 250 + 10 would reach 260, so the copy stops at 256 with one warning. A start of 257 is refused
  // even with nothing to copy, and 0x7FFFFFFF + 1 does not fit a signed 32-bit number, which has
  // its own error.
  const Case cases[] = {
      {250, 10, Error::None, 1, 250, 256},
      {250, -1, Error::None, 0, 0, 0},
      {257, 0, Error::InvalidPaletteRange, 1, 0, 0},
      {-1, 1, Error::InvalidPaletteRange, 0, 0, 0},
      {0x7FFFFFFF, 1, Error::PaletteRangeOverflow, 0, 0, 0},
      {3, 2, Error::None, 0, 3, 5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.start);
    sent.clear();
    // Both areas are reset for each case, or entries copied by an earlier case could pass for this
    // one's.
    for (uint32_t i = 0; i < 256; ++i) {
      entry(i)[0] = 0xAA;
      saved(i)[0] = 0;
    }
    EXPECT_EQ(util(94, {static_cast<uint32_t>(k.start), static_cast<uint32_t>(k.count)}),
              k.want);
    EXPECT_EQ(reports().size(), k.warnings);
    if (k.warnings) EXPECT_EQ(reports()[0], 45);
    for (uint32_t i = 0; i < 256; ++i) {
      const bool in = i >= k.first_copied && i < k.end_copied;
      ASSERT_EQ(saved(i)[0], in ? 0xAA : 0) << i;
    }
  }
}

TEST_F(Glimt2UtilTest, RestoreMemoryTakesOnlyItsThreeRanges) {
  EXPECT_EQ(util(91), Error::UninitializedSavedMemory);
  std::memset(vm(0), 0x11, 4096);
  ASSERT_EQ(util(90), Error::None);
  std::memset(vm(0), 0x22, 4096);
  ASSERT_EQ(util(91), Error::None);
  for (uint32_t i = 0; i < 4096; ++i) {
    // The ranges hold 29, 36 and 1 bytes. A neighbour such as 2105 or 2135 must keep the 0x22
    // written after the save.
    const bool kept = (i >= 2106 && i <= 2134) || (i >= 3832 && i <= 3867) || i == 2158;
    ASSERT_EQ(*vm(i), kept ? 0x11 : 0x22) << i;
  }
}

TEST_F(Glimt2UtilTest, WaitRunsPacedFrames) {
  for (uint32_t p1 : {0u, 0xFFFFFFFFu}) {
    ASSERT_EQ(util(116, {p1}), Error::None);
    EXPECT_EQ(rig.frames(), 0u);
  }
  ASSERT_EQ(util(116, {3}), Error::None);
  EXPECT_EQ(rig.frames(), 3u);
  EXPECT_EQ(sleeps(), (std::vector<uint32_t>{15, 15, 15}));
}

TEST_F(Glimt2UtilTest, MapWaitSleepsTheRestOfTheStep) {
  struct Case {
    bool shift;
    uint32_t since;  // ms since the last step
    std::vector<uint32_t> sleeps;
  };
  // A step lasts 54 ms, or 27 ms with 6 held, so 10 ms after the last one 44 or 17 are left. At 60
  // ms, or exactly 27 with 6 held, no Sleep is sent at all.
  const Case cases[] = {{false, 10, {44}}, {true, 10, {17}}, {false, 60, {}}, {true, 27, {}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.since);
    rig.commands.clear();
    rig.held.clear();
    if (k.shift) rig.held.insert(6);
    d.last_map_step = rig.clock - k.since;
    const uint32_t before = rig.clock;
    ASSERT_EQ(util(103), Error::None);
    EXPECT_EQ(sleeps(), k.sleeps);
    const uint32_t slept = k.sleeps.empty() ? 0 : k.sleeps[0];
    EXPECT_EQ(d.last_map_step, before + slept);
  }
}

TEST_F(Glimt2UtilTest, LowPaletteKeepsTenOnlyForFlagOne) {
  for (uint32_t i = 0; i < 16; ++i) tables->low[i][0] = static_cast<uint8_t>(i + 1);
  const uint64_t flag = uint64_t{rig.memory.layout->flag_area_offset} + 2024;
  for (uint8_t v : {uint8_t{1}, uint8_t{2}, uint8_t{0}}) {
    SCOPED_TRACE(int{v});
    std::memset(vm(0x802000), 0, 64);
    *vm(flag) = v;
    ASSERT_EQ(util(96), Error::None);
    // Only the value 1 selects ten entries; 2 copies all 16 as 0 does, so a nonzero test would be
    // wrong here.
    const uint32_t n = v == 1 ? 10 : 16;
    EXPECT_EQ(entry(n - 1)[0], n);
    if (n == 10) EXPECT_EQ(entry(10)[0], 0);
  }
}

TEST_F(Glimt2UtilTest, BlockNumbersPastTheTablesReport) {
  tables->blocks[15][0][0] = 7;
  // The block number is 4 * first + second: {3, 3} is 15, the last grey block, and {4, 0} is 16,
  // the first past the table.
  ASSERT_EQ(util(110, {3, 3}), Error::None);
  EXPECT_EQ(entry(16)[0], 7);
  EXPECT_EQ(util(110, {4, 0}), Error::FatalCallbackReturned);
  EXPECT_EQ(reports(), (std::vector<uint16_t>{146}));
  EXPECT_EQ(sent.back().diag.payload.u32(0), 16u);
  sent.clear();
  tables->sepia[63][219][1] = 9;
  ASSERT_EQ(util(112, {15, 3}), Error::None);
  EXPECT_EQ(entry(235)[1], 9);
  // Unlike the grey blocks, a sepia or colour number past its table (4 * 16 = 64) is reported but
  // the call still answers None.
  EXPECT_EQ(util(112, {16, 0}), Error::None);
  EXPECT_EQ(util(113, {16, 0}), Error::None);
  EXPECT_EQ(reports(), (std::vector<uint16_t>{46, 47}));
}

TEST_F(Glimt2UtilTest, EffectSwitches) {
  d.update.sparkle_count = 5;
  rig.clock = 7000;
  ASSERT_EQ(util(92), Error::None);
  EXPECT_EQ(d.update.sparkles_active, 1);
  EXPECT_EQ(d.update.sparkle_spawn, 1);
  EXPECT_EQ(d.update.sparkle_ms, 7000u);
  EXPECT_EQ(d.update.sparkle_count, 0u);
  for (uint32_t n : {93u, 124u}) {
    d.update.sparkles_active = 1;
    d.update.sparkle_count = 3;
    ASSERT_EQ(util(n), Error::None);
    EXPECT_EQ(d.update.sparkles_active, 0);
    EXPECT_EQ(d.update.sparkle_count, 3u);
  }
  // 125 switches the sparkles on again and keeps the count of 3, where 92 starts over from 0.
  ASSERT_EQ(util(125), Error::None);
  EXPECT_EQ(d.update.sparkles_active, 1);
  EXPECT_EQ(d.update.sparkle_count, 3u);
  ASSERT_EQ(util(118), Error::None);
  EXPECT_EQ(d.update.petals_active, 1);
  EXPECT_EQ(d.update.petal_spawn, 1);
  ASSERT_EQ(util(119), Error::None);
  EXPECT_EQ(d.update.petals_active, 0);
}

// The engine's own fixed palettes give a visible picture: grey ramps for
// the low, middle, end and block tables, sepia and 256-colour cube blocks
// whose brightness rises with the block number.
TEST_F(Glimt2UtilTest, TheEnginesFixedPalettesAreVisibleRamps) {
  d.tables = &kGlimt2PaletteTables;
  auto bgr = [&](uint32_t i) { return std::vector<uint8_t>(entry(i), entry(i) + 4); };
  using V = std::vector<uint8_t>;
  ASSERT_EQ(util(96), Error::None);  // the low table, 16 entries
  EXPECT_EQ(bgr(0), (V{0, 0, 0, 0}));
  EXPECT_EQ(bgr(15), (V{255, 255, 255, 0}));
  EXPECT_EQ(bgr(5), (V{85, 85, 85, 0}));
  ASSERT_EQ(util(104), Error::None);  // the middle table at 16..63
  EXPECT_EQ(bgr(16), (V{0, 0, 0, 0}));
  EXPECT_EQ(bgr(63), (V{255, 255, 255, 0}));
  ASSERT_EQ(util(110, {3, 3}), Error::None);  // grey block 15: the full ramp
  EXPECT_EQ(bgr(187), (V{255, 255, 255, 0}));
  ASSERT_EQ(util(110, {0, 1}), Error::None);  // grey block 1: up to 2 / 16
  // 255 * 2 / 16 is 31.875, cut down to 31.
  EXPECT_EQ(bgr(187), (V{31, 31, 31, 0}));
  ASSERT_EQ(util(112, {15, 3}), Error::None);  // sepia block 63
  EXPECT_EQ(bgr(16), (V{0, 0, 0, 0}));
  EXPECT_EQ(bgr(235), (V{153, 204, 255, 0}));
  ASSERT_EQ(util(113, {15, 3}), Error::None);  // the cube's own entries
  EXPECT_EQ(bgr(16), (V{0, 0, 0, 0}));
  // A cube colour sits at 16 + 36 * red + 6 * green + blue: (0, 0, 5) gives 21 and (5, 0, 0) gives
  // 196.
  EXPECT_EQ(bgr(21), (V{255, 0, 0, 0}));     // cube (0, 0, 5): blue
  EXPECT_EQ(bgr(196), (V{0, 0, 255, 0}));    // cube (5, 0, 0): red
  EXPECT_EQ(bgr(235), (V{38, 38, 38, 0}));   // the grey ramp's entry 3
  ASSERT_EQ(util(113, {7, 3}), Error::None);  // colour block 31: half as bright
  EXPECT_EQ(bgr(196), (V{0, 0, 127, 0}));
  ASSERT_EQ(util(114), Error::None);  // the end table
  EXPECT_EQ(bgr(15), (V{255, 255, 255, 0}));
}

TEST_F(Glimt2UtilTest, UnservedNumbersAnswerUnimplemented) {
  // 89 and 126 lie just outside the served range; 98 and 121 are gaps within it.
  for (uint32_t n : {89u, 98u, 121u, 126u}) EXPECT_EQ(util(n), Error::UnimplementedUtil) << n;
}

TEST_F(Glimt2UtilTest, SaveFileSpanIsWholeOrNothing) {
  std::string file(3940, '\0');
  saves.put("flag06", file);  // ends inside the 14 bytes
  std::memset(vm(3932), 0x33, 14);
  // The file covers only 8 of the 14 bytes at 3932..3945. The 0x33 must survive, so nothing may be
  // copied before the whole span is known to be there.
  EXPECT_EQ(util(107), Error::IndeterminateSaveData);
  EXPECT_EQ(*vm(3932), 0x33);
  file.assign(4096, '\x44');
  saves.put("flag06", file);
  ASSERT_EQ(util(107), Error::None);
  EXPECT_EQ(*vm(3932), 0x44);
  EXPECT_EQ(*vm(3945), 0x44);
  EXPECT_EQ(*vm(3946), 0);
}

}  // namespace
}  // namespace kz3::testing
