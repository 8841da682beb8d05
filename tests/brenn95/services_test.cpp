// The native services past the statement executor on a real runtime: the
// unbound line, the cursor, hitbox tables, pointer and button areas and the
// selectors of core 25.
#include <gtest/gtest.h>


#include "brenn95/brenn95_fixture.h"

namespace kz3::b95test {
namespace {

// Runs `m` (ended here) on the rig's runtime.
Error run(Brenn95Rig& rig, Brenn95Mes& m) {
  // Callers leave the end to this function; running the same m again merely adds another end
  // behind the first. A rig without a runtime gets one from run_script, so tests call create
  // themselves where memory or fakes must be set beforehand.
  m.end();
  return rig.run_script(m.finish());
}

TEST(Brenn95Services, UnboundCallsWriteOneLineAndAnswerNotYetBound) {
  struct Case {
    uint8_t group;
    uint8_t number;
    const char* name;
  };
  const Case cases[] = {{kBrenn95Core, 18, "core/18"}, {kBrenn95System, 40, "system/40"},
                        {kBrenn95System, 3, "system/3"}, {kBrenn95Core, 200, "core/200"}};
  for (const Case& c : cases) {
    Brenn95Rig rig;
    ASSERT_EQ(rig.create(), Error::None);
    MesParamList p;
    // 70000 does not fit in 16 bits; cut to a word it would print as 4464.
    p.entries[0] = {70000, MesParamKind::Number};  // the raw value is printed
    p.count = 1;
    const std::vector<uint8_t> code(40, 0);
    // The cursor stands inside the 40 bytes at 33, the position that the line must print as pc.
    brenn95_set_cursor(rig.rt().interp, code, 33);
    // A copy of the whole guest memory, since an unbound call must leave it unchanged.
    const std::vector<uint8_t> before(rig.rt().guest, rig.rt().guest + kBrenn95GuestSize);
    ::testing::internal::CaptureStderr();
    // Calls the service directly, not through a script, so nothing but the call itself can touch
    // guest memory.
    const Error e = rig.rt().modules->native_service(rig.rt(), rig.rt().interp,
                                                     Brenn95Command{c.group, c.number}, p);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(e, Error::NativeServiceNotYetBound) << c.name;
    EXPECT_EQ(err, "unbound ruzaviva95 native command " + std::string(c.name) +
                       " selector=70000, pc=33\n");
    EXPECT_TRUE(std::equal(before.begin(), before.end(), rig.rt().guest));
  }
}

TEST(Brenn95Services, Core25SelectorsOutsideItsListChangeNothing) {
  Brenn95Rig rig;
  Brenn95Mes m;
  m.core(25, {b95_num(2), b95_num(7), b95_num(9)});
  ASSERT_EQ(rig.create(), Error::None);
  // Taken after create, because setting up the runtime may itself fill guest memory.
  std::vector<uint8_t> before(rig.rt().guest, rig.rt().guest + 8192);
  ASSERT_EQ(run(rig, m), Error::None);
  // Words 2080-2200 (results, pointer, text window) are untouched.
  EXPECT_TRUE(std::equal(before.begin() + 2080, before.begin() + 2200, rig.rt().guest + 2080));
}

TEST(Brenn95Services, PointerAndButtonAreas) {
  struct Case {
    std::vector<kz3::tools::B95Param> params;
    Error error;
    uint16_t result, x, y;  // words 2118, 2128, 2130 (sentinel 0xEEEE: unchanged)
  };
  // Written into the three words before the run, so a word that still holds it was not written by
  // the service.
  constexpr uint16_t kSame = 0xEEEE;
  // Selector 1 looks up the area under a point: it answers the area's number and top-left corner,
  // and a miss writes zeros. Row 305 still hits, row 306 does not. Selectors 2 and 3 take a number
  // and write its position without touching the result word; a number out of range changes none of
  // the three words.
  const Case cases[] = {
      {{b95_num(1), b95_num(20), b95_num(260)}, Error::None, 1, 16, 256},
      {{b95_num(1), b95_num(624), b95_num(305)}, Error::None, 10, 576, 256},
      {{b95_num(1), b95_num(300), b95_num(260)}, Error::None, 0, 0, 0},
      {{b95_num(1), b95_num(20), b95_num(306)}, Error::None, 0, 0, 0},
      {{b95_num(2), b95_num(6)}, Error::None, kSame, 352, 256},
      {{b95_num(2), b95_num(0)}, Error::Brenn95UiRectangleOutOfBounds, kSame, kSame, kSame},
      {{b95_num(2), b95_num(11)}, Error::Brenn95UiRectangleOutOfBounds, kSame, kSame, kSame},
      {{b95_num(3), b95_num(5)}, Error::None, kSame, 30, 302},
      {{b95_num(3), b95_num(13)}, Error::None, kSame, 0, 350},
      {{b95_num(3), b95_num(14)}, Error::Brenn95UiPointOutOfBounds, kSame, kSame, kSame},
      {{b95_num(4), b95_num(1)}, Error::None, kSame, kSame, kSame},
      {{b95_num(3), b95_str("x")}, Error::InvalidNumericParameter, kSame, kSame, kSame},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Brenn95Rig rig;
    Brenn95Mes m;
    m.system(49, c.params);
    ASSERT_EQ(rig.create(), Error::None);
    // After create, so that the set-up cannot overwrite the marks.
    for (uint64_t at : {2118, 2128, 2130}) store_le16(rig.rt().guest + at, kSame);
    EXPECT_EQ(run(rig, m), c.error) << i;
    EXPECT_EQ(rig.word(2118), c.result) << i;
    EXPECT_EQ(rig.word(2128), c.x) << i;
    EXPECT_EQ(rig.word(2130), c.y) << i;
  }
}

TEST(Brenn95Services, ThePointerIsClampedAndButtonsAreReadByMode) {
  struct Case {
    int32_t x, y;
    uint16_t mode;
    uint32_t buttons;
    uint32_t key;  // posted before the call (0: none)
    uint16_t result, wx, wy;
  };
  // Mode 1 reads the held buttons: bit 1 adds 1 and bit 4 adds 256, so both give 257, even with
  // the pointer off the screen. In the other modes posted code 1 gives 1, code 2 gives 256 and
  // code 3 gives 0. Positions are clamped to 0..640 and 0..400, both ends included.
  const Case cases[] = {
      {700, 500, 1, 0, 0, 0, 640, 400},
      {-5, 100, 1, 1 | 4, 0, 257, 0, 100},
      {10, 20, 1, 4, 0, 256, 10, 20},
      {10, 20, 0, 1, 1, 1, 10, 20},   // another mode reads the posted code
      {10, 20, 0, 0, 2, 256, 10, 20},
      {10, 20, 0, 0, 3, 0, 10, 20},
      {700, 20, 0, 0, 1, 0, 640, 20},  // outside the screen: 0
      {10, 20, 0xFFFF, 1, 2, 256, 10, 20},  // a string mode is another mode
  };
  for (const Case& c : cases) {
    Brenn95Rig rig;
    Brenn95Mes m;
    // 0xFFFF in the table is a mark for passing the mode as a string, not a mode number that is
    // sent.
    m.system(49, {b95_num(0), c.mode == 0xFFFF ? b95_str("1") : b95_num(c.mode)});
    ASSERT_EQ(rig.create(), Error::None);
    // The runtime's position and the fake mouse agree, so the outcome does not depend on which of
    // them the service reads.
    rig.rt().pointer_x = c.x;
    rig.rt().pointer_y = c.y;
    fake().mouse_x = c.x;
    fake().mouse_y = c.y;
    fake().buttons = c.buttons;
    if (c.key) brenn95_push_key(rig.rt(), c.key);
    ASSERT_EQ(run(rig, m), Error::None);
    EXPECT_EQ(rig.word(2118), c.result) << c.x << " " << c.mode;
    EXPECT_EQ(rig.word(2128), c.wx);
    EXPECT_EQ(rig.word(2130), c.wy);
  }
}

TEST(Brenn95Services, CursorModesLoadTheirFramesAndRecordTheMode) {
  Brenn95Rig rig;
  rig.game_file("MES/KZ3WIN.EXE", cursor_exe({202, 204, 205, 237, 238}));
  Brenn95Mes m;
  m.system(21, {b95_num(4), b95_num(15)});
  ASSERT_EQ(run(rig, m), Error::None);
  const Brenn95CursorState& c = rig.rt().cursor_state;
  EXPECT_EQ(c.mode, 15u);
  EXPECT_EQ(c.frames_loaded, 1);
  const CursorSet& set = rig.rt().cursors;
  // Finds the resource id of a loaded frame by its cursor pointer. A frame that is not in the set
  // gives 0, which matches none of the expected ids.
  auto id_of = [&](FacadeCursor* f) -> uint32_t {
    for (uint64_t i = 0; i < set.count; ++i)
      if (set.cursors[i].cursor == f) return set.cursors[i].group_id;
    return 0;
  };
  EXPECT_EQ(id_of(c.frames[0]), 237u);
  EXPECT_EQ(id_of(c.frames[1]), 238u);

  // Mode 16 fails and stays recorded; asked again it does nothing.
  Brenn95Mes again;
  again.system(21, {b95_num(4), b95_num(16)});
  // The mode is recorded before its range is checked. The second request therefore finds the mode
  // unchanged and returns early without an error.
  EXPECT_EQ(run(rig, again), Error::Brenn95CursorModeOutOfBounds);
  EXPECT_EQ(rig.rt().cursor_state.mode, 16u);
  EXPECT_EQ(run(rig, again), Error::None);

  // Mode 1 needs 204 and 205; mode 2 needs 206, which is not there.
  Brenn95Mes one;
  // Leaving mode 16 for a valid mode works as usual, so the earlier failure does not stick.
  one.system(21, {b95_num(4), b95_num(1)});
  EXPECT_EQ(run(rig, one), Error::None);
  EXPECT_EQ(id_of(rig.rt().cursor_state.frames[0]), 204u);
  Brenn95Mes two;
  two.system(21, {b95_num(4), b95_num(2)});
  EXPECT_EQ(run(rig, two), Error::UnboundBrenn95CursorResource);
}

TEST(Brenn95Services, CursorBaseHotRectangleAndPointerWords) {
  Brenn95Rig rig;
  Brenn95Mes m;
  // Selector 5 sets the hot rectangle, 1 switches the cursor off and 2 writes the pointer's
  // position into guest words.
  m.system(21, {b95_num(5), b95_num(10), b95_num(20), b95_num(30), b95_num(40)});
  m.system(21, {b95_num(1)});
  m.system(21, {b95_num(2)});
  ASSERT_EQ(rig.create(), Error::None);
  // Wider than a guest word: just the low 16 bits, 0x2345, arrive at 2154.
  rig.rt().pointer_x = 0x12345;
  rig.rt().pointer_y = 77;
  ASSERT_EQ(run(rig, m), Error::None);
  const Brenn95CursorState& c = rig.rt().cursor_state;
  EXPECT_EQ(c.hot[0], 10);
  EXPECT_EQ(c.hot[3], 40);
  EXPECT_EQ(c.active, 0);  // selector 1 cleared it
  ASSERT_NE(c.base, nullptr);
  EXPECT_EQ(rig.word(2154), 0x2345);
  EXPECT_EQ(rig.word(2156), 77);
  Brenn95Mes start;
  start.system(21, {b95_num(0)});
  ASSERT_EQ(run(rig, start), Error::None);
  EXPECT_EQ(rig.rt().cursor_state.active, 1);
}

// Hitbox records: id, left, top, right, bottom; 0xFFFF ends the table.
std::string hitbox_table(std::initializer_list<std::array<uint16_t, 5>> records) {
  std::string out;
  // Words are written low byte first, so a table of n records takes 10 * n + 2 bytes.
  auto put = [&](uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  };
  for (const auto& r : records)
    for (uint16_t v : r) put(v);
  put(0xFFFF);
  return out;
}

TEST(Brenn95Services, HitboxTablesLoadLookUpAndFree) {
  Brenn95Rig rig;
  // The point 15,15 lies in record 7 alone, and 3,3 in record 9 alone.
  rig.game_file("CG/HIT.DAT", hitbox_table({{{7, 10, 10, 20, 20}}, {{9, 0, 0, 5, 5}}}));
  Brenn95Mes m;
  m.system(35, {b95_num(15), b95_num(15)});  // no table yet
  ASSERT_EQ(rig.create(), Error::None);
  // Seven bytes, so that the NUL after "MES;CG" is copied too; the load reads the search path from
  // here.
  std::memcpy(rig.rt().guest + 21292, "MES;CG", 7);
  ASSERT_EQ(run(rig, m), Error::None);
  // A lookup with no table loaded is a miss, not an error.
  EXPECT_EQ(rig.word(2118), 0xFFFF);

  Brenn95Mes load;
  load.system(35, {b95_str("HIT.DAT")});
  load.system(35, {b95_num(15), b95_num(15)});
  ASSERT_EQ(run(rig, load), Error::None);
  EXPECT_EQ(rig.word(2118), 7);
  EXPECT_EQ(rig.rt().hitbox.has_table, 1);

  Brenn95Mes free_it;
  free_it.system(35, {b95_str("")});
  // This point would give 9 if the table were still loaded, so 0xFFFF shows that it is gone and
  // not that the point missed.
  free_it.system(35, {b95_num(3), b95_num(3)});
  ASSERT_EQ(run(rig, free_it), Error::None);
  EXPECT_EQ(rig.rt().hitbox.has_table, 0);
  EXPECT_EQ(rig.word(2118), 0xFFFF);

  // A search path without its NUL.
  std::memset(rig.rt().guest + 21292, 'A', 1024);
  EXPECT_EQ(run(rig, load), Error::UnterminatedBrenn95AssetSearchPath);
}

TEST(Brenn95Services, HitboxLookupsInABank) {
  struct Case {
    uint16_t offset, x, y;
    Error error;
    uint16_t result;
  };
  // The bank holds exactly 22 bytes: records at 0 and 10, the end mark at 20. Offset 20 meets the
  // end mark and is a plain miss, while 21 and 22 leave fewer than the two bytes an id needs. On
  // an error the result word keeps its 0.
  const Case cases[] = {
      {0, 1, 1, Error::None, 9},
      {10, 1, 1, Error::None, 0xFFFF},  // from the second record on
      {10, 4, 4, Error::None, 3},
      {20, 1, 1, Error::None, 0xFFFF},
      {22, 1, 1, Error::UnterminatedBrenn95HitboxTable, 0},  // the bank's end
      {21, 1, 1, Error::UnterminatedBrenn95HitboxTable, 0},
  };
  for (const Case& c : cases) {
    Brenn95Rig rig;
    Brenn95Mes m;
    m.system(35, {b95_num(c.offset), b95_num(c.x), b95_num(c.y)});
    ASSERT_EQ(rig.create(), Error::None);
    const std::string t = hitbox_table({{{9, 0, 0, 5, 5}}, {{3, 4, 4, 4, 4}}});
    ASSERT_EQ(brenn95_alloc_bank(rig.rt().banks, 5, t.size()), Error::None);
    std::memcpy(rig.rt().banks.banks[5].data, t.data(), t.size());
    // The word at 2148 chooses the bank in which the lookup reads.
    store_le16(rig.rt().guest + 2148, 5);
    EXPECT_EQ(run(rig, m), c.error) << c.offset;
    EXPECT_EQ(rig.word(2118), c.result) << c.offset << " " << c.x;
  }
  // An offset past a small bank, and a bank never allocated.
  Brenn95Rig rig;
  ASSERT_EQ(rig.create(), Error::None);
  ASSERT_EQ(brenn95_alloc_bank(rig.rt().banks, 5, 8), Error::None);
  store_le16(rig.rt().guest + 2148, 5);
  Brenn95Mes past;
  past.system(35, {b95_num(9), b95_num(0), b95_num(0)});
  // Offset 9 lies beyond the 8 bytes and is an offset error; an offset equal to the size, as 22
  // above, is reported as an unterminated table instead.
  EXPECT_EQ(run(rig, past), Error::Brenn95HitboxOffsetOutOfBounds);
  store_le16(rig.rt().guest + 2148, 9);
  Brenn95Mes none;
  none.system(35, {b95_num(0), b95_num(0), b95_num(0)});
  EXPECT_EQ(run(rig, none), Error::UnallocatedBrenn95Bank);
}

TEST(Brenn95Services, VariablesMoveToAndFromTheValueStack) {
  // Variables 1 and 2 pushed; three popped into 10, 11, 12: two move, then
  // StackUnderflow.
  Brenn95Rig rig;
  Brenn95Mes m;
  m.set_variable(1, 111).set_variable(2, 222);
  // The string lists variable numbers, one byte for each. The second number picks the direction: 0
  // pushes, 1 pops.
  m.core(25, {b95_num(64), b95_num(0), b95_str("\x01\x02")});
  m.core(25, {b95_num(64), b95_num(1), b95_str("\x0A\x0B\x0C")});
  EXPECT_EQ(run(rig, m), Error::StackUnderflow);
  // The last value pushed comes off first, so 222 lands in variable 10 and 111 in 11. The moves
  // made before the underflow stay, and variable 12 keeps its 0.
  EXPECT_EQ(rig.word(1952 + 20), 222);
  EXPECT_EQ(rig.word(1952 + 22), 111);
  EXPECT_EQ(rig.word(1952 + 24), 0);

  Brenn95Rig bad;
  Brenn95Mes n;
  n.core(25, {b95_num(64), b95_num(0), b95_num(3)});
  EXPECT_EQ(run(bad, n), Error::InvalidLiteralStringParameter);

  // A full stack refuses the next push.
  Brenn95Rig full;
  Brenn95Mes f;
  f.core(25, {b95_num(64), b95_num(0), b95_str("\x01")});
  ASSERT_EQ(full.create(), Error::None);
  // Setting the count directly makes the stack full without pushing that many values.
  full.rt().interp.expr.stack_count = kMesStackSize;
  EXPECT_EQ(run(full, f), Error::StackOverflow);
}

TEST(Brenn95Services, Core25TickPaletteBankSurfaceAndExit) {
  Brenn95Rig rig;
  Brenn95Mes m;
  m.core(25, {b95_num(4), b95_num(2), b95_num(1)});
  m.core(25, {b95_num(1)});
  // The size comes in two words, low then high: 16 + 1 * 65536 = 65552 bytes for bank 3.
  m.core(25, {b95_num(65), b95_num(0), b95_num(3), b95_num(16), b95_num(1)});
  // Makes surface 4, 32 wide and 8 high.
  m.core(25, {b95_num(66), b95_num(0), b95_num(4), b95_num(32), b95_num(8)});
  // The position is read as signed words: 0xFFF6 is 65526 - 65536 = -10. It must show up both in
  // guest memory and at the fake window.
  m.core(25, {b95_num(7), b95_num(1), b95_num(0xFFF6), b95_num(5)});
  ASSERT_EQ(rig.create(), Error::None);
  store_le32(rig.rt().guest + 14032, 24);
  ASSERT_EQ(run(rig, m), Error::None);
  EXPECT_EQ(rig.dword(14108), 2u);
  EXPECT_EQ(rig.word(2118), 1);
  EXPECT_EQ(rig.rt().banks.banks[3].size, 65536u + 16u);
  EXPECT_EQ(rig.rt().raster->surfaces[4].width, 32u);
  EXPECT_EQ(rig.rt().raster->surfaces[4].height, 8u);
  EXPECT_EQ(rig.dword(8380), 1u);
  EXPECT_EQ(rig.dword(8384), 1u);
  EXPECT_EQ(static_cast<int32_t>(rig.dword(8388)), -10);
  EXPECT_EQ(rig.dword(8392), 5u);
  EXPECT_EQ(fake().window_x, -10);
  EXPECT_EQ(fake().window_y, 5);

  Brenn95Mes reset;
  reset.core(25, {b95_num(4), b95_num(2), b95_num(0)});
  reset.core(25, {b95_num(7), b95_num(0), b95_num(0), b95_num(0)});
  ASSERT_EQ(run(rig, reset), Error::None);
  EXPECT_EQ(rig.dword(8380), 0u);

  Brenn95Mes release;
  release.core(25, {b95_num(65), b95_num(1), b95_num(3)});
  // Asking to release bank 3 answers this error, which ends the script.
  EXPECT_EQ(run(rig, release), Error::NativeBankReleaseRequiresBorrowReview);
  Brenn95Mes exit;
  exit.core(25, {b95_num(32767)});
  // Leaving the game is reported as an error value, so it stops the run in the way that a failure
  // does.
  EXPECT_EQ(run(rig, exit), Error::NativeScriptExit);
}

TEST(Brenn95Services, ThePendingPaletteIsAppliedByFrameSteps) {
  Brenn95Rig rig;
  Brenn95Mes m;
  // Reads whether a palette is pending into word 2118. The answer 1 shows that ordinary statements
  // do not apply it.
  m.core(25, {b95_num(4), b95_num(1)});
  m.set_variable(100, 0);
  ASSERT_EQ(rig.create(), Error::None);
  rig.rt().palette_pending = 1;
  ASSERT_EQ(run(rig, m), Error::None);
  EXPECT_EQ(rig.word(2118), 1);
  Brenn95Mes apply;
  // This step has the pending palette applied, so the query after it answers 0.
  apply.core(25, {b95_num(4), b95_num(3)});
  apply.core(25, {b95_num(4), b95_num(1)});
  // Set again, so this half does not depend on what the first run left.
  rig.rt().palette_pending = 1;
  store_le32(rig.rt().guest + 8324, 0x10000000);  // running: the animation tick applies it
  // Lets the fake clock move on while the script runs.
  fake().tick_step = 1;
  ASSERT_EQ(run(rig, apply), Error::None);
  EXPECT_EQ(rig.rt().palette_pending, 0);
  EXPECT_EQ(rig.word(2118), 0);
}

}  // namespace
}  // namespace kz3::b95test
