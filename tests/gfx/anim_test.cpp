// The animation player: slot set-up over data blocks built in VM memory, the
// control instructions, the three draw call layouts, faults of the reader
// and the menu-number service.
#include <gtest/gtest.h>

#include <vector>

#include "gfx/anim.h"
#include "gfx/anim_reader.h"
#include "support/memory_console.h"

namespace kz3 {
namespace {

// What the player emits ends up here and what it asks for is answered from here: the callbacks
// append to the vectors, now is the clock, and sysvars is indexed by the value of an AnimSysvar.
// In the tests below entry 0 supplies the flags, 1 the destination surface, 2 the colour of a
// direct call and 3 the data offset.
struct Recorder {
  std::vector<AnimDrawOp> draws;
  std::vector<AnimWarning> warnings;
  std::vector<AnimParseDiag> parse;
  std::vector<uint8_t> errors;
  uint32_t now = 0;
  int frames = 0;
  uint32_t sysvars[5] = {0, 0, 0x1F, 0, 0};
};

Error read_sysvar(void* ctx, AnimSysvar which, uint32_t* out) {
  *out = static_cast<Recorder*>(ctx)->sysvars[static_cast<int>(which)];
  return Error::None;
}

class AnimTest : public ::testing::Test {
 protected:
  // Binds format, memory and callbacks, but leaves the memory bytes, the slots and the recorder as
  // they were, so a test that calls it twice has to clear whatever it counts. A failed ASSERT in
  // here returns from setup, not from the test that called it.
  void setup(GameId game, uint32_t slot_limit = 100) {
    const GameDescriptor* d = game_descriptor(game);
    ASSERT_NE(d, nullptr);
    a.format = anim_format_for(*d);
    a.layout.slot_limit = slot_limit;
    a.vm.memory = memory.data();
    a.vm.size = memory.size();
    a.vm.ctx = &rec;
    a.vm.read_sysvar = read_sysvar;
    a.cb.service = &rec;
    a.cb.warn = [](void* s, const AnimWarning& w) {
      static_cast<Recorder*>(s)->warnings.push_back(w);
    };
    a.cb.parse_diag = [](void* s, const AnimParseDiag& p) {
      static_cast<Recorder*>(s)->parse.push_back(p);
      return Error::None;
    };
    a.cb.error = [](void* s, const AnimSysDiagnostic& e) {
      static_cast<Recorder*>(s)->errors.push_back(e.kind);
      return Error::None;
    };
    a.cb.next_frame = [](void* s) {
      ++static_cast<Recorder*>(s)->frames;
      return Error::None;
    };
    a.cb.clock = [](void* s) { return static_cast<Recorder*>(s)->now; };
    a.cb.draw = [](void* s, const AnimDrawOp& op) {
      static_cast<Recorder*>(s)->draws.push_back(op);
      return Error::None;
    };
  }
  void put(size_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) memory[at++] = b;
  }
  // Low byte first: 13 is stored as 0D 00. put32 builds on this and stores the low half first.
  void put16(size_t at, uint16_t v) { put(at, {uint8_t(v), uint8_t(v >> 8)}); }
  void put32(size_t at, uint32_t v) { put16(at, uint16_t(v)), put16(at + 2, uint16_t(v >> 16)); }
  // Steps slot `n` `count` times, each as its own tick.
  void steps(uint32_t n, int count) {
    // A failed ASSERT leaves this helper, and the test body still goes on to its own checks.
    for (int i = 0; i < count; ++i) ASSERT_EQ(anim_slot_step(a, n), Error::None);
  }

  // Zero-filled, so operands a test does not write are read as 0. The VM holds a raw pointer and a
  // size, so a resize has to be followed by setting both again.
  std::vector<uint8_t> memory = std::vector<uint8_t>(0x10000, 0);
  Recorder rec;
  AnimContext a;
};

// Columns count in eights and the end corner is inclusive. Bytes 02 and 03 give x = 2 * 8 = 16 and
// w = (3 - 2 + 1) * 8 = 16; rows 10 to 19 give h = 10; the target is 4 * 8 = 32, 100. In the
// stream, 20 runs draw call 0 and 4 stops the slot, hence two steps.
TEST_F(AnimTest, S4CopyOfEightPixelColumns) {
  setup(GameId::Tavernoki);
  // One stream at 13; one 10-byte draw call at 3.
  put(0, {1});
  put16(1, 13);
  put(3, {0x13, 0x02, 0x0A, 0x00, 0x03, 0x13, 0x00, 0x04, 0x64, 0x00});
  put(13, {20, 4});
  ASSERT_EQ(anim_slot_init(a, 0, 0, 0), Error::None);
  // Set by hand so that anim_slot_step can be driven directly, without anim_start or the clock.
  a.slots[0].state = AnimSlotState::Running;
  steps(0, 2);
  ASSERT_EQ(rec.draws.size(), 1u);
  const AnimDrawOp& op = rec.draws[0];
  EXPECT_EQ(op.type, 1);
  EXPECT_EQ(op.src, 1u);
  EXPECT_EQ(op.dst, 1u);
  EXPECT_EQ(op.rect.x, 16);
  EXPECT_EQ(op.rect.y, 10);
  EXPECT_EQ(op.rect.w, 16);
  EXPECT_EQ(op.rect.h, 10);
  EXPECT_EQ(op.point.x, 32);
  EXPECT_EQ(op.point.y, 100);
  EXPECT_EQ(a.slots[0].state, AnimSlotState::Stopped);
}

// A blocks: the draw call count, the stream table, the draw calls from 402.
class ABlockTest : public AnimTest {
 protected:
  // Stream offsets count from base, not from the start of memory. The table holds 100 entries of 4
  // bytes after the 2-byte count, which puts the first draw call at 2 + 400 = 402; the calls lie
  // 17 bytes apart.
  void block(size_t base, uint32_t stream, uint32_t stream_at, uint16_t calls) {
    put16(base, calls);
    put32(base + 2 + 4 * stream, stream_at);
  }
  void stream(size_t at, std::initializer_list<uint16_t> words) {
    for (uint16_t w : words) put16(at, w), at += 2;
  }
};

// Word 2 waits for the count after it and word 4 stops. With a count of 3 the slot takes one step
// to read the wait, 3 idle steps and one to stop; the persistent flag makes it 6 idle steps.
TEST_F(ABlockTest, WaitsIdleTheirCountAndDoubleWithThePersistentFlag) {
  for (bool persistent : {false, true}) {
    SCOPED_TRACE(persistent);
    setup(GameId::Vorimel);
    a.layout.persistent = persistent;
    block(0, 0, 1000, 1);
    stream(1000, {2, 3, 4});
    put(402, {0x10});
    ASSERT_EQ(anim_slot_init(a, 0, 0, 0), Error::None);
    a.slots[0].state = AnimSlotState::Running;
    steps(0, 1);  // the wait
    const int idle = persistent ? 6 : 3;
    steps(0, idle);
    EXPECT_EQ(a.slots[0].state, AnimSlotState::Running);
    steps(0, 1);
    EXPECT_EQ(a.slots[0].state, AnimSlotState::Stopped);
  }
}

// Word 5 opens a loop with its count and word 6 closes it. The body has run by the time the count
// matters, so 0 draws once, while 2 draws twice and not three times.
TEST_F(ABlockTest, LoopBodiesRunOnceForZeroAndTwiceForTwo) {
  for (uint16_t n : {0, 2}) {
    setup(GameId::Vorimel);
    // setup keeps the recorder, so the draws of the first count would be added to those of the
    // second.
    rec.draws.clear();
    block(0, 0, 1000, 1);
    // loop n { draw 0 } stop
    stream(1000, {5, n, 20, 6, 4});
    put(402, {0x10});
    ASSERT_EQ(anim_slot_init(a, 0, 0, 0), Error::None);
    a.slots[0].state = AnimSlotState::Running;
    // The cap of 20 steps ends the test with a failure if the loop never closes, instead of
    // hanging it.
    for (int i = 0; i < 20 && a.slots[0].state != AnimSlotState::Stopped; ++i) steps(0, 1);
    EXPECT_EQ(rec.draws.size(), n == 0 ? 1u : 2u) << n;
  }
}

// Word 1 is the point where a requested halt takes effect. The tick at 110 comes 10 after the last
// one that ran and does nothing, while gaps of 20 do run. The tick at 120 reaches word 1 and
// halts, 140 passes the halted slot over, and after the unhalt 160 makes the second draw.
TEST_F(ABlockTest, TickRunsOncePerIntervalAndSkipsHaltedSlots) {
  setup(GameId::Vorimel);
  block(0, 0, 1000, 1);
  stream(1000, {20, 1, 20, 3});
  put(402, {0x10});
  ASSERT_EQ(anim_slot_init(a, 0, 0, 0), Error::None);
  ASSERT_EQ(anim_start(a, 0), Error::None);
  rec.now = 100;
  ASSERT_EQ(anim_tick(a), Error::None);
  rec.now = 110;
  ASSERT_EQ(anim_tick(a), Error::None);
  EXPECT_EQ(rec.draws.size(), 1u);
  ASSERT_EQ(anim_halt(a, 0), Error::None);
  rec.now = 120;
  ASSERT_EQ(anim_tick(a), Error::None);  // the halt point
  EXPECT_EQ(a.slots[0].state, AnimSlotState::Halted);
  rec.now = 140;
  ASSERT_EQ(anim_tick(a), Error::None);
  EXPECT_EQ(rec.draws.size(), 1u);
  ASSERT_EQ(anim_unhalt(a, 0), Error::None);
  rec.now = 160;
  ASSERT_EQ(anim_tick(a), Error::None);
  EXPECT_EQ(rec.draws.size(), 2u);
}

// The flags must share a bit with the mask. The second tick draws although the clock still reads
// 100, so a tick held back by the mask does not use up its interval.
TEST_F(ABlockTest, TheAnimationMaskGatesTheTick) {
  setup(GameId::Vorimel);
  block(0, 0, 1000, 1);
  stream(1000, {20, 3});
  put(402, {0x10});
  ASSERT_EQ(anim_slot_init(a, 0, 0, 0), Error::None);
  ASSERT_EQ(anim_start(a, 0), Error::None);
  a.vm.animation_mask = 0x4;
  rec.now = 100;
  ASSERT_EQ(anim_tick(a), Error::None);
  EXPECT_TRUE(rec.draws.empty());
  rec.sysvars[0] = 0x4;  // flags
  ASSERT_EQ(anim_tick(a), Error::None);
  EXPECT_EQ(rec.draws.size(), 1u);
}

// Slot 170 lies in group 170 / 20 = 8, and needs the limit of 400 to be accepted. The base is
// 0x100 + 0x10 + 8192 = 0x2110, entry 80 sits at 0x2110 + 2 + 320 = 0x2252, and the stream starts
// at 0x2610.
TEST_F(ABlockTest, PersistentGroupEightReadsTheShiftedBlockFromEntryEighty) {
  setup(GameId::Ivra, 400);
  a.layout.persistent = 1;
  a.layout.group_size = 20;
  a.layout.file_data_start = 0x100;
  const size_t base = 0x100 + 0x10 + 8192;
  put32(base + 2 + 4 * 80, 0x500);
  ASSERT_EQ(anim_slot_init(a, 170, 0, 0x10), Error::None);
  EXPECT_EQ(a.slots[170].file_base, base);
  EXPECT_EQ(a.slots[170].stream_start, base + 0x500);
}

// The bad opcode is reported twice: by the parser with the opcode itself, and by the stream with
// the word that asked for the call, 20 and not call index 0. The step still succeeds, so word 21
// draws call 1 and word 4 stops.
TEST_F(AnimTest, A8InvalidOpcodeWarnsAndTheStreamGoesOn) {
  setup(GameId::Morivanta);
  put16(1, 100);  // stream 0 at 100, after the two draw calls at 21 and 38
  put(21, {0x7F});
  put(21 + 17, {0x10});
  put(100, {20, 21, 4});
  ASSERT_EQ(anim_slot_init(a, 0, 0, 0), Error::None);
  a.slots[0].state = AnimSlotState::Running;
  steps(0, 3);
  ASSERT_EQ(rec.parse.size(), 1u);
  EXPECT_EQ(rec.parse[0].kind, 1);
  EXPECT_EQ(uint32_t(rec.parse[0].value), 0x7Fu);
  ASSERT_EQ(rec.warnings.size(), 1u);
  EXPECT_EQ(rec.warnings[0].kind, 1);
  EXPECT_EQ(rec.warnings[0].value, 20u);
  EXPECT_EQ(rec.draws.size(), 1u);
  char line[200];
  anim_format_parse(rec.parse[0], line, sizeof line);
  EXPECT_STREQ(line, "*WARNING*(lib/anim:parse_a8_draw_call:207): Invalid draw call opcode: 7f");
}

// Call 1 starts at 21 + 17 = 38. The opcode and one operand byte fit below 40, so the next 16-bit
// read fails. The stream byte at 30 lies inside call 0, which does no harm because that call is
// not run.
TEST_F(AnimTest, ARecordCutByTheEndOfMemoryEndsTheStep) {
  setup(GameId::Morivanta);
  memory.resize(40);
  a.vm.memory = memory.data();
  a.vm.size = memory.size();
  put16(1, 30);
  put(30, {21});
  put(38, {0x10, 1});  // call 1 starts at 38: two bytes are left
  ASSERT_EQ(anim_slot_init(a, 0, 0, 0), Error::None);
  a.slots[0].state = AnimSlotState::Running;
  // The parse callback returned None, yet the step ends with an error: after a fatal report, a
  // callback that comes back is itself a failure.
  EXPECT_EQ(anim_slot_step(a, 0), Error::FatalCallbackReturned);
  ASSERT_EQ(rec.parse.size(), 1u);
  EXPECT_EQ(rec.parse[0].kind, 17);
  char line[200];
  anim_format_parse(rec.parse[0], line, sizeof line);
  EXPECT_NE(std::string(line).find("buffer_peek_u16"), std::string::npos);
}

// Each channel is one nibble times 17, so that 15 becomes 255. Red and green are the high and low
// nibble of the second byte, 5 * 17 = 85 and 10 * 17 = 170; blue is the low nibble of the first,
// 12 * 17 = 204. The two bytes are then used up.
TEST(AnimReader, ColourOperands) {
  const uint8_t bytes[2] = {0x0C, 0x5A};
  AnimReader r;
  r.data = bytes;
  r.len = 2;
  uint8_t c[3];
  ASSERT_EQ(anim_read_colour(r, c), Error::None);
  EXPECT_EQ(c[0], 85);
  EXPECT_EQ(c[1], 170);
  EXPECT_EQ(c[2], 204);
  EXPECT_EQ(anim_read_colour(r, c), Error::EndOfBuffer);
}

// With a limit of 100 the last valid slot and stream are 99. A bad number goes to the error
// callback, while a bad range is answered by a plain error code.
TEST_F(AnimTest, SlotNumbersAtTheLimitAreRuntimeDiagnostics) {
  setup(GameId::Vorimel);
  EXPECT_EQ(anim_start(a, 100), Error::FatalCallbackReturned);
  EXPECT_EQ(anim_init_stream(a, 0, 100), Error::FatalCallbackReturned);
  EXPECT_EQ(rec.errors, (std::vector<uint8_t>{kAnimDiagSlot, kAnimDiagInitStream}));
  EXPECT_EQ(anim_halt_range(a, 0, 101), Error::InvalidAnimationRange);
  ASSERT_EQ(anim_halt_range(a, 0, 10), Error::None);  // all stopped: one frame
  EXPECT_EQ(rec.frames, 1);
}

// No slot is involved: the data offset picks the block at 0x200, entry 7 its stream, and word 21
// asks for call 1, at 512 + 402 + 17 = 931. Here the six operands are x, y, w, h and the target
// point as they stand, without the inclusive end corner of the column layout.
TEST_F(ABlockTest, DirectCopyCallReadsTheRecordAfterItsOpcode) {
  setup(GameId::Selvarinth);
  rec.sysvars[3] = 0x200;  // data_offset
  rec.sysvars[1] = 4;      // dst_surface
  block(0x200, 7, 0x300, 2);
  stream(0x200 + 0x300, {21});
  const size_t rec1 = 0x200 + 402 + 17;
  put(rec1, {0x20});
  for (int i = 0; i < 6; ++i) put16(rec1 + 1 + 2 * i, uint16_t(10 * (i + 1)));
  ASSERT_EQ(anim_exec_draw_call(a, 7), Error::None);
  ASSERT_EQ(rec.draws.size(), 1u);
  const AnimDrawOp& op = rec.draws[0];
  EXPECT_EQ(op.type, 2);
  EXPECT_EQ(op.src, 1u);
  EXPECT_EQ(op.dst, 4u);
  EXPECT_EQ(op.rect.x, 10);
  EXPECT_EQ(op.rect.h, 40);
  EXPECT_EQ(op.point.y, 60);
  EXPECT_EQ(op.colour, 0x1Fu);
  EXPECT_EQ(anim_exec_draw_call(a, 100), Error::FatalCallbackReturned);
}

// The surface depends on the format row as well as on the argument, so the second setup, which
// replaces a.format, has to come before the last check.
TEST_F(AnimTest, MaskColourFollowsTheRow) {
  setup(GameId::Pallowen);
  EXPECT_EQ(anim_surface_f(a.format, 9), 6u);
  EXPECT_EQ(anim_surface_f(a.format, 10), 7u);
  EXPECT_TRUE(a.format.has_mask_override);
  EXPECT_EQ(a.format.mask_override, 10u);
  setup(GameId::Selvarinth);
  EXPECT_EQ(anim_surface_f(a.format, 0), 9u);
}

// The result is the index that holds the position. The filler matches no position asked for, and a
// position that is missing yields the table size, 200.
TEST(MenuNumber, FirstEntryWithThePosition) {
  std::vector<uint32_t> positions(200, 0xFFFFFFFF);
  positions[5] = 0;
  positions[2] = 1;
  positions[9] = 2;
  EXPECT_EQ(anim_menu_number(positions, 1), 2);
  EXPECT_EQ(anim_menu_number(positions, 3), 200);
}

}  // namespace
}  // namespace kz3

namespace kz3 {
namespace {

TEST(AnimSinks, LinesAndAnswers) {
  testing::MemoryConsole console;
  PlatformContext pc;
  pc.console = &console.console;
  anim_warn_sink(pc, {1, 20});
  EXPECT_EQ(anim_parse_diag_sink(pc, {uint64_t{3} << 32, 17}), Error::None);
  EXPECT_EQ(console.err(),
            "*WARNING*(anim:anim_stream_draw:329): Failed to parse draw call 20\n"
            "*ERROR*(qolib/include/qolib/buffer:buffer_peek_u16:67): Out of bounds buffer read\n");
  // Runtime diagnostics need an attached context.
  EXPECT_EQ(anim_diag_sink(pc, AnimSysDiagnostic{}), Error::AppPolicyNotBound);
  // The context is still not attached, so this shows that a sticky error is answered ahead of
  // AppPolicyNotBound.
  platform_context_set_sticky(pc, Error::OutOfBounds);
  EXPECT_EQ(anim_diag_sink(pc, AnimSysDiagnostic{}), Error::OutOfBounds);
}

// The same call fails until the context is attached; then position 1 is found at index 2, and that
// index goes through the target's write function.
TEST(MenuNumber, ServiceWritesMenuNoOnlyWhenAttached) {
  std::vector<uint32_t> positions(200, 0xFFFFFFFF);
  positions[2] = 1;
  uint16_t written = 0;
  MenuNumberTarget t{positions, &written, [](void* c, uint16_t v) {
                       *static_cast<uint16_t*>(c) = v;
                       return Error::None;
                     }};
  PlatformContext pc;
  EXPECT_EQ(vm_store_code_index(pc, t, 1), Error::AppPolicyNotBound);
  platform_context_set_attached(pc, true);
  ASSERT_EQ(vm_store_code_index(pc, t, 1), Error::None);
  EXPECT_EQ(written, 2);
}

}  // namespace
}  // namespace kz3
