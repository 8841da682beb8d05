// ostrel/system_test.cpp: the System families over the recording executor,
// the engine's recorded commands, a fake clock and the real save backend
// in a temporary folder.
#include <gtest/gtest.h>

#include "gfx/gfx_command.h"
#include "ostrel/ostrel_fixture.h"

namespace kz3::testing {
namespace {

using OstrelSystemTest = OstrelTest;

// Commands are recorded with an untyped payload, so P must be the type that matches the command's
// number. The tests therefore check the number or the type list first wherever the kind is in
// doubt.
template <class P>
P payload(const EngineCommand& c) {
  return engine_command_payload<P>(c);
}

// The first parameter of a System call is the sub-command, and an unhandled one raises a single
// diagnostic that carries it in `a`. The fixture's hook answers None, that is, it returns to the
// caller. For the fatal kinds that return becomes FatalCallbackReturned, while kind 19 of family
// 22 lets the call succeed.
TEST_F(OstrelSystemTest, FamiliesWithoutOperationsReportEverySubCommand) {
  struct Case {
    uint32_t n, sub;
    Error want;
    uint16_t kind;
  };
  const Case cases[] = {
      {6, 0, Error::FatalCallbackReturned, 113},  {6, 5, Error::FatalCallbackReturned, 113},
      {9, 0, Error::FatalCallbackReturned, 114},  {22, 0, Error::None, 19},
      {22, 7, Error::None, 19},                   {2, 4, Error::FatalCallbackReturned, 108},
      {3, 11, Error::FatalCallbackReturned, 110}, {3, 14, Error::FatalCallbackReturned, 110},
      {4, 9, Error::FatalCallbackReturned, 111},  {5, 11, Error::FatalCallbackReturned, 112},
      {10, 8, Error::FatalCallbackReturned, 115}, {19, 6, Error::FatalCallbackReturned, 116},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.n << ":" << k.sub);
    // Cleared per row, because the size check below expects exactly one report from this call.
    diags.clear();
    EXPECT_EQ(sys(k.n, Params().num(k.sub)), k.want);
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_EQ(diags[0].kind, k.kind);
    EXPECT_EQ(diags[0].a, k.sub);
  }
  // The console is not cleared between rows, so the text printed for the row {22, 7} can still be
  // found after the loop.
  EXPECT_NE(printed().find("System.Overlay.function[7] not implemented"), std::string::npos);
}

// A missing sub-command is reported once and the call still goes on to send command 27. With
// parameters present, 3 is the sub-command and 7 and 9 travel on as the pair.
TEST_F(OstrelSystemTest, CursorWithoutParametersWarnsAndShows) {
  ASSERT_EQ(sys(2, Params()), Error::None);
  ASSERT_EQ(rig.missing.size(), 1u);
  EXPECT_EQ(rig.missing[0].first, "ostrel_cursor");
  EXPECT_EQ(engine_types(), (std::vector<uint8_t>{27}));
  ASSERT_EQ(sys(2, Params().num(3).num(7).num(9)), Error::None);
  EXPECT_EQ(payload<CmdPair>(rig.commands.back()).a, 7u);
  EXPECT_EQ(payload<CmdPair>(rig.commands.back()).b, 9u);
}

// An animation number is built from two parameters as group * 10 + member, so 3 and 4 give 34,
// which sub-command 0 sends in both halves of the pair.
TEST_F(OstrelSystemTest, AnimationNumbersAndQueries) {
  ASSERT_EQ(sys(3, Params().num(0).num(3).num(4)), Error::None);
  ASSERT_EQ(engine_types(), (std::vector<uint8_t>{29}));
  EXPECT_EQ(payload<CmdPair>(rig.commands[0]).a, 34u);
  EXPECT_EQ(payload<CmdPair>(rig.commands[0]).b, 34u);

  // A group of 100, or a number past 32 bits, is the stream index error.
  for (uint32_t member : {4u, 0xFFFFFFF0u}) {
    diags.clear();
    // With member 4 the group is 100, one past the last accepted. Otherwise it is 99, and 990 +
    // 4,294,967,280 = 4,294,968,270 does not fit 32 bits; wrapped, it would be 974 and look like a
    // valid number, so the sum has to be checked before it is narrowed.
    const uint32_t group = member == 4 ? 100 : 99;
    EXPECT_EQ(sys(3, Params().num(0).num(group).num(member)), Error::FatalCallbackReturned);
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_EQ(diags[0].kind, 109);
    EXPECT_EQ(diags[0].a, group);
    EXPECT_EQ(diags[0].b, member);
  }
  // Still only the command from the first call: a refused number sends nothing to the engine.
  EXPECT_EQ(rig.commands.size(), 1u);

  // 0, 9 and 10 read the number twice: without its parameters, each of
  // the two is reported twice; 4 reads it once.
  struct Missing {
    uint32_t sub;
    size_t reports;
  };
  for (const Missing& k : {Missing{0, 4}, Missing{9, 4}, Missing{10, 5}, Missing{4, 2}}) {
    rig.missing.clear();
    // With 0 here the fixture's next_frame hook marks slot `watched` (0) as stopped on its first
    // call, so a sub-command that runs frames until that slot ends cannot loop forever.
    stop_after = 0;
    EXPECT_EQ(sys(3, Params().num(k.sub)), Error::None) << k.sub;
    ASSERT_EQ(rig.missing.size(), k.reports) << k.sub;
    // Reports come in pairs for parameters 1 and 2, hence i % 2 + 1 giving 1, 2, 1, 2. Only the
    // first four are examined, so the fifth report of sub-command 10 is counted but its name is
    // not checked.
    for (size_t i = 0; i < 4 && i < k.reports; ++i) {
      EXPECT_EQ(rig.missing[i].first, "vm_anim_param") << k.sub;
      EXPECT_EQ(rig.missing[i].second, i % 2 + 1) << k.sub;
    }
  }
  rig.commands.resize(1);

  // 9 starts the slot at the base of 32-bit variable 2.
  ASSERT_EQ(vm_mem_write32(rig.memory, vm_var32_offset(rig.memory, 2), 0x4000), Error::None);
  // The loop above also went through the recording executor, so the list is emptied to make
  // sent[0] the start command of the next call.
  sent.clear();
  ASSERT_EQ(sys(3, Params().num(9).num(0).num(5)), Error::None);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tag, 4);
  // Group 0 and member 5 give number 5, which serves as both slot and stream.
  EXPECT_EQ(sent[0].slot, 5u);
  EXPECT_EQ(sent[0].stream, 5u);
  EXPECT_EQ(sent[0].offset, 0x4000u);

  // 12 answers 1 for a finished slot; 13 whether any runs.
  anim.slots[6].state = AnimSlotState::Running;
  ASSERT_EQ(sys(3, Params().num(12).num(0).num(6)), Error::None);
  // The answer goes to 16-bit variable 18. Slot 6 was just set running, so it reads 0; slot 7 was
  // not started and reads 1.
  EXPECT_EQ(rig.var16(18), 0);
  ASSERT_EQ(sys(3, Params().num(12).num(0).num(7)), Error::None);
  EXPECT_EQ(rig.var16(18), 1);
  ASSERT_EQ(sys(3, Params().num(13)), Error::None);
  EXPECT_EQ(rig.var16(18), 1);
}

TEST_F(OstrelSystemTest, AudioFlagsAndCommands) {
  // Flags are one byte each from VM offset 128. Starting from 7 shows that the call stores exactly
  // 1 instead of leaving the byte or merely finding it non-zero.
  vm(128 + 4020)[0] = 7;
  ASSERT_EQ(sys(5, Params().num(2)), Error::None);
  EXPECT_EQ(flag(4020), 1);
  ASSERT_EQ(engine_types(), (std::vector<uint8_t>{22}));
  const CmdVolumeChange f = payload<CmdVolumeChange>(rig.commands[0]);
  EXPECT_EQ(f.channel, 0u);
  EXPECT_EQ(f.volume, -5000);
  EXPECT_EQ(f.duration, 3000u);
  EXPECT_EQ(f.selector, 0);
  EXPECT_EQ(f.flag_a, 1);
  EXPECT_EQ(f.flag_b, 0);
  ASSERT_EQ(sys(5, Params().num(0).str("BGM01")), Error::None);
  EXPECT_EQ(flag(4020), 0);
  EXPECT_EQ(payload<CmdText>(rig.commands.back()).value, 1u);

  // 9: the music level clamped to 0..4.
  for (auto [level, want] : {std::pair{7, 0}, std::pair{-1, -4000}, std::pair{3, -1000}}) {
    // The level is read from the mirror's current value as a signed number and becomes (level - 4)
    // * 1000 after clamping: 7 is taken as 4 and gives 0, -1 is taken as 0 and gives -4000, and 3
    // gives -1000.
    s.mirror.values[kOstrelMusic].current = static_cast<uint32_t>(level);
    ASSERT_EQ(sys(5, Params().num(9)), Error::None);
    ASSERT_EQ(rig.commands.back().number, EngineCommandKind::ChannelVolume);
    EXPECT_EQ(payload<CmdVolume>(rig.commands.back()).channel, 0u);
    EXPECT_EQ(payload<CmdVolume>(rig.commands.back()).volume, want) << level;
  }

  // 10: channel 0's activity at 16-bit variable 18 (VM 4,264).
  playing[0] = 1;
  ASSERT_EQ(sys(5, Params().num(10)), Error::None);
  // The fixture counts `playing` down on each ask, so the single ask left here answers 1 and the
  // next call finds the channel silent. The offset is 4,228 + 2 * 18 = 4,264.
  EXPECT_EQ(vm(4264)[0], 1);
  ASSERT_EQ(sys(5, Params().num(10)), Error::None);
  EXPECT_EQ(vm(4264)[0], 0);

  // 6: flag 4021 and the fade through the executor.
  ASSERT_EQ(sys(5, Params().num(6).num(1)), Error::None);
  EXPECT_EQ(flag(4021), 1);
  ASSERT_EQ(audio.size(), 1u);
  // Sound effect channel 1 is audio channel 2: the script's number is shifted by one because
  // channel 0 carries the music.
  EXPECT_EQ(audio[0].channel, 2u);
  EXPECT_EQ(audio[0].duration, 3000u);
}

// Each wait is a loop that asks the audio channel first and the input second. `playing` sets how
// many asks find the channel active, and `activity_asks` shows how many were made.
TEST_F(OstrelSystemTest, AudioWaitsEndOnSilenceOrInput) {
  // 7 with channel 3 warns and does not wait.
  playing[4] = 100;
  EXPECT_EQ(sys(5, Params().num(7).num(3)), Error::None);
  // Channel 3 would map to audio channel 4, which is set up as playing for 100 asks; no ask at all
  // proves the number was refused before the loop.
  EXPECT_EQ(activity_asks, 0u);
  EXPECT_NE(printed().find("Invalid SE channel: 3"), std::string::npos);
  // Channel 1 (audio channel 2) plays for three asks.
  playing[2] = 3;
  EXPECT_EQ(sys(5, Params().num(7).num(1)), Error::None);
  // Three asks find the channel active and the fourth finds it silent, which ends the wait.
  EXPECT_EQ(activity_asks, 4u);
  // CTRL held ends the wait at once.
  playing[2] = 100;
  rig.held.insert(7);
  EXPECT_EQ(sys(5, Params().num(7).num(1)), Error::None);
  // Exactly one ask was used up: the channel is queried before the input, so even a held key costs
  // one query.
  EXPECT_EQ(playing[2], 99u);
  // 3 fades, then stops channel 0 when the input says so.
  rig.commands.clear();
  playing[0] = 100;
  EXPECT_EQ(sys(5, Params().num(3)), Error::None);
  // The volume change (22) must come before the stop (20). CTRL is still held from the step above,
  // so the wait between them is cut short although channel 0 would play on.
  EXPECT_EQ(engine_types(), (std::vector<uint8_t>{22, 20}));
  // A stop reported through the input ends the wait with its error.
  rig.held.clear();
  // The channel has to be active here, since the wait only goes on to the input while something is
  // playing.
  playing[1] = 5;
  rig.t.input_state = [](void*, uint32_t) -> Result<uint8_t> { return Error::ExitRequested; };
  EXPECT_EQ(sys(5, Params().num(7).num(0)), Error::ExitRequested);
}

// The rectangle is given by inclusive corners, so (0,0)-(9,4) is 10 x 5, and the second image
// takes the same size from its own origin. The leading 11 is the sub-command, not part of the
// geometry.
TEST_F(OstrelSystemTest, CrossfadeRunsThirtyTwoPacedFramesThenTheSecondImage) {
  // p1..p11: (0,0)-(9,4) of 5; second at (20,30) of 6; onto (100,200) of 0.
  Params p;
  p.num(11);
  for (uint32_t v : {0u, 0u, 9u, 4u, 5u, 20u, 30u, 6u, 100u, 200u, 0u}) p.num(v);
  const uint32_t start = rig.clock;
  ASSERT_EQ(sys(10, p), Error::None);
  // Three commands per frame and the closing copy make 97.
  ASSERT_EQ(rig.commands.size(), 32u * 3 + 1);
  for (uint32_t f = 0; f < 32; ++f) {
    SCOPED_TRACE(f);
    const EngineCommand& copy = rig.commands[3 * f];
    const EngineCommand& blend = rig.commands[3 * f + 1];
    const EngineCommand& sleep = rig.commands[3 * f + 2];
    ASSERT_EQ(copy.number, EngineCommandKind::Copy);
    // The first image is copied again in every frame, so each blend starts from it and not from
    // the result of the previous blend.
    EXPECT_EQ(payload<CmdCopy>(copy).src, 5u);
    EXPECT_EQ(payload<CmdCopy>(copy).r.w, 10);
    EXPECT_EQ(payload<CmdCopy>(copy).r.h, 5);
    ASSERT_EQ(blend.number, EngineCommandKind::Blend);
    // The weight runs from 0 to 8 * 31 = 248 and does not reach 256, so the second image is not
    // fully opaque after the last blend. That is why a plain copy of it has to follow the loop.
    EXPECT_EQ(payload<CmdBlend>(blend).value, 8 * f);
    EXPECT_EQ(payload<CmdBlend>(blend).r.x, 20);
    EXPECT_EQ(payload<CmdBlend>(blend).p.x, 100);
    ASSERT_EQ(sleep.number, EngineCommandKind::Sleep);
    EXPECT_EQ(payload<CmdValue>(sleep).value, 33u);
  }
  const CmdCopy last = payload<CmdCopy>(rig.commands.back());
  EXPECT_EQ(last.src, 6u);
  EXPECT_EQ(last.r.x, 20);
  EXPECT_EQ(last.r.y, 30);
  EXPECT_EQ(last.p.y, 200);
  EXPECT_EQ(rig.frames(), 32u);
  // The sleeps pace the effect: 32 frames of 33 ms move the fake clock by 1,056 ms.
  EXPECT_EQ(rig.clock - start, 32u * 33);
}

TEST_F(OstrelSystemTest, MaskedBlendReadsTheMaskRowsFromVmMemory) {
  // A 4 x 2 mask at VM 5,000.
  const uint16_t wh[2] = {4, 2};
  std::memcpy(vm(5000), wh, 4);
  const uint8_t mask[8] = {0, 8, 4, 0, 8, 8, 8, 8};
  std::memcpy(vm(5004), mask, 8);
  auto params = [](uint32_t at) {
    Params p;
    p.num(10);
    for (uint32_t v : {0u, 0u, 3u, 1u, 1u, 0u, 0u, 2u, 0u, 0u, 3u, at}) p.num(v);
    return p;
  };
  ASSERT_EQ(sys(10, params(5000)), Error::None);
  ASSERT_EQ(sent.size(), 1u);
  const OstrelCommand& c = sent[0];
  EXPECT_EQ(c.tag, 7);
  // The command points into VM memory and does not own a copy of the mask, so the image must stay
  // in place while the command is in use.
  EXPECT_EQ(c.mask, vm(5004));
  EXPECT_EQ(c.mask_length, 8u);
  EXPECT_EQ(c.rect.w, 4);
  EXPECT_EQ(c.rect.h, 2);
  EXPECT_EQ(c.p_slot, 1u);
  EXPECT_EQ(c.q_slot, 2u);
  EXPECT_EQ(c.r_slot, 3u);
  EXPECT_EQ(c.mask_width, 4);
  // A mask whose bytes run past VM memory is refused before anything is sent.
  const uint32_t end = static_cast<uint32_t>(rig.image.size() - 6);
  const uint16_t big[2] = {0xFFFF, 0xFFFF};
  std::memcpy(vm(end), big, 4);
  EXPECT_EQ(sys(10, params(end)), Error::OutOfBounds);
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(OstrelSystemTest, BacklogCountGoesToThirtyTwoBitVariableEighteen) {
  // The fixture gave this test its own copy of the mask table, so changing entries here does not
  // touch the table the rig started with.
  masks.masks[kFlagBacklogEnabled] = kFlagUndefined;
  masks.masks[kFlagBacklogOpen] = 0x0200;
  set_flags(0);
  for (uint32_t sub : {0u, 1u, 2u, 1u, 2u}) ASSERT_EQ(sys(19, Params().num(sub)), Error::None);
  ASSERT_EQ(sys(19, Params().num(3)), Error::None);
  // The two rounds of sub-commands 1 and 2 leave a count of 2. Variable 18 of the 32-bit area lies
  // at 4,328 + 4 * 18 = 4,400.
  EXPECT_EQ(vm_mem_read32(rig.memory, 4400).value, 2u);
  ASSERT_EQ(sys(19, Params().num(4).num(1)), Error::None);
  // Sub-command 4 overwrites the same variable with a VM address: index 1 is one buffer size past
  // the first buffer.
  EXPECT_EQ(vm_mem_read32(rig.memory, 4400).value, kVmBacklogBuffers + kVmBacklogBufferSize);
}

// ---- Save data ----------------------------------------------------------------------

class OstrelSaveTest : public OstrelTest {
 public:
  // Every source gets its own filler: 0x33 for VM memory, 0x11 for the slot file and, in the
  // tests, 0x22 for FLAG00. After a load, each byte then tells where it came from. The slot begins
  // with a zero-terminated script name, which the load passes to set_mes.
  void SetUp() override {
    OstrelTest::SetUp();
    std::memset(vm(0), 0x33, 8192);
    slot = std::string(8192, '\x11');
    std::memcpy(slot.data(), "START.MES\0", 10);
  }
  // After a load with FLAG00 all 0x22: its kept ranges, and `other` (the
  // slot's bytes, or VM memory's own) between them.
  void expect_kept_ranges(uint8_t other) {
    // Bounds are VM offsets and `last` is inclusive. With flags starting at 128, the kept ranges
    // are flags 200..999, 1200..1999, 2030..2041 and 2100..3999. The last one ends at 4,127, which
    // is why FLAG00 must hold 4,128 bytes.
    struct Range {
      uint32_t first, last;
      bool kept;
    };
    const Range ranges[] = {{200, 327, false},  {328, 1127, true}, {1128, 1327, false},
                            {1328, 2127, true}, {2128, 2142, false}, {2158, 2169, true},
                            {2170, 2227, false}, {2228, 4127, true}};
    for (const Range& r : ranges)
      for (uint32_t i = r.first; i <= r.last; ++i) ASSERT_EQ(vm(i)[0], r.kept ? 0x22 : other) << i;
    // None of the fillers is 1, so this value can only have been written by the load itself, after
    // the copies. Offset 2,143 is 128 + 2,015.
    EXPECT_EQ(vm(2143)[0], 1) << "flag 2015";
  }
  std::string slot;
};

// Both files have to be checked before anything is copied: a failure found halfway would leave VM
// memory mixed from two states. The third row shows that a missing slot does not excuse a missing
// FLAG00.
TEST_F(OstrelSaveTest, LoadKeepsFlag00sRangesOnlyWhenBothFilesAreWhole) {
  struct Case {
    const char* what;
    bool has_slot;
    size_t slot_bytes, flags_bytes;
    Error want;
  };
  const Case cases[] = {
      {"FLAG00 one byte short", true, 8192, 4127, Error::IndeterminateSavedFlags},
      {"no FLAG00", true, 8192, 0, Error::IndeterminateSavedFlags},
      {"no slot and no FLAG00", false, 0, 0, Error::IndeterminateSavedFlags},
      {"short slot", true, 8191, 4128, Error::IndeterminateSaveData},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ::unlinkat(saves.fd(), "FLAG00", 0);
    ::unlinkat(saves.fd(), "FLAG01", 0);
    if (k.has_slot) saves.put("FLAG01", slot.substr(0, k.slot_bytes));
    // A size of 0 means that the file is not created at all, not that it is empty.
    if (k.flags_bytes) saves.put("FLAG00", std::string(k.flags_bytes, '\x22'));
    const std::vector<uint8_t> before = rig.image;
    EXPECT_EQ(sys(4, Params().num(0).num(1)), k.want);
    EXPECT_TRUE(rig.image == before) << "VM memory changed";
    // A failed load must not ask for a script either, or the game would restart on unchanged
    // memory.
    EXPECT_TRUE(next_script.empty());
  }
}

TEST_F(OstrelSaveTest, AWholeLoadAppliesSlotRangesFlagAndScript) {
  saves.put("FLAG01", slot);
  saves.put("FLAG00", std::string(4128, '\x22'));
  ASSERT_EQ(sys(4, Params().num(0).num(1)), Error::None);
  // The bytes outside the kept ranges come from the slot, and the script name is the one at the
  // start of the slot file, since VM memory held only filler there.
  expect_kept_ranges(0x11);
  EXPECT_EQ(next_script, "START.MES");
}

// A missing slot file reads nothing: VM memory keeps its own bytes, and
// FLAG00's ranges, the loaded flag, the set-up and the restart still apply.
TEST_F(OstrelSaveTest, AMissingSlotStillAppliesFlag00AndRestarts) {
  // With no slot to overwrite it, the name already at VM offset 0 is the one that is restarted, so
  // the test has to place a proper one over the filler.
  std::memcpy(vm(0), "MAIN.MES\0", 9);
  saves.put("FLAG00", std::string(4128, '\x22'));
  ASSERT_EQ(sys(4, Params().num(0).num(7)), Error::None);
  expect_kept_ranges(0x33);
  EXPECT_EQ(next_script, "MAIN.MES");
  // The set-up ran: the `heap` system variable holds its initial value.
  EXPECT_EQ(vm_sysvar_read(rig.memory, SysVar::Heap).value, rig.memory.layout->heap_initial);
  // The interrupt restarts the script.
  EXPECT_TRUE(vm_flag_test(rig.memory, kFlagInterrupt).value);
  // Nothing was created in the slot's place.
  EXPECT_EQ(saves.names().count("FLAG07"), 0u);
}

// The heap occupies VM offsets 4,676 to 8,191, which is 3,516 bytes. A transfer must have a start
// of at least 0, a count above 0 and an end within that size; otherwise it is reported and moves
// nothing, yet the call still returns None so the script goes on.
TEST_F(OstrelSaveTest, HeapTransfersStayInsideTheHeap) {
  std::string file(8192, '\0');
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7);
  saves.put("FLAG02", file);
  struct Case {
    int32_t start, count;
    bool moves;
  };
  // The rows sit on the edges: one byte too many, a start exactly at the end, a negative start and
  // an empty count. In the fifth row the sum would wrap to -2 in signed 32 bits and pass a simple
  // end check. The last row is the whole heap.
  const Case cases[] = {{0, 3517, false}, {3516, 1, false}, {-1, 5, false}, {4, 0, false},
                        {0x7FFFFFFF, 0x7FFFFFFF, false}, {0, 3516, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.start << "+" << k.count);
    // Refilled for every row. The file's byte at 4,676 is 0xDC, so 0xEE in that place means
    // nothing was copied.
    std::memset(vm(4676), 0xEE, 3516);
    EXPECT_EQ(sys(4, Params().num(7).num(2).num(static_cast<uint32_t>(k.start))
                          .num(static_cast<uint32_t>(k.count))),
              Error::None);
    EXPECT_EQ(std::memcmp(vm(4676), file.data() + 4676, 3516) == 0, k.moves);
    if (!k.moves) EXPECT_EQ(vm(4676)[0], 0xEE);
  }
  EXPECT_NE(printed().find("Invalid heap load: 0+3517"), std::string::npos);
  EXPECT_NE(printed().find("Invalid heap load: 3516+1"), std::string::npos);
}

TEST_F(OstrelSaveTest, PointerAndFlagAreas) {
  std::string file(8192, '\0');
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 3 + 1);
  saves.put("FLAG03", file);
  ASSERT_EQ(sys(4, Params().num(4).num(3)), Error::None);
  EXPECT_EQ(std::memcmp(vm(4476), file.data() + 4476, 200), 0);
  // The bytes on either side of the 200 keep their filler, while the file holds different values
  // there, so a range that is off by one would show.
  EXPECT_EQ(vm(4475)[0], 0x33);
  EXPECT_EQ(vm(4676)[0], 0x33);
  // 6 clears the flag area.
  ASSERT_EQ(sys(4, Params().num(6)), Error::None);
  // The flag area is 4,096 bytes, 128 to 4,223, and the two checks after the loop pin down both of
  // its ends.
  for (uint32_t i = 128; i < 4224; ++i) ASSERT_EQ(vm(i)[0], 0) << i;
  EXPECT_EQ(vm(127)[0], 0x33);
  EXPECT_EQ(vm(4224)[0], 0x33);
  // 1 writes the save length.
  ASSERT_EQ(sys(4, Params().num(1).num(4)), Error::None);
  EXPECT_EQ(saves.get("FLAG04").size(), 8192u);
}

}  // namespace
}  // namespace kz3::testing
